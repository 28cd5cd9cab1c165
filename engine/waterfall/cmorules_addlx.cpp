/*
** Added (addlx) payment rules: see cmorules_addlx.h.
*/
#include "engine/waterfall/cmorules_addlx.h"

#include <string>

#include "engine/records/cmoexpense.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/records/cmoaddlx.h"
#include "engine/records/cmodrf.h"

namespace {

/* Below this the rule has nothing left to pay the added items from. */
constexpr double ADDLX_CASH_ZERO = 5e-5;

/* The line with the name in place of its one "%s", whatever the name's
** length: a cut name would leave the rule naming another item. */
std::string quoted_line(const char *fmt, const char *name)
{
    const std::string f(fmt);
    const size_t at = f.find("%s");
    if (at == std::string::npos) return f;
    return f.substr(0, at) + (name ? name : "") + f.substr(at + 2);
}

void trace_bracket(CMO *cmop, const char *fmt, const char *name)
{
    if (cm_payrule_tracing(cmop)) cm_dbg_printf(cmop, fmt, name);
}

void set_nodes(PAY_RULE *rulep, void *nodep)
{
    for (PAY_RULE_PART *pp = rulep->pr_pay; pp; pp = pp->prp_next) pp->prp_wtrap = nodep;
}

} // namespace

std::string cm_addlx_rule_text(int kind, const char *name)
{
    if (kind == CMO_ADDLX_TRANCHE)
        return quoted_line("PAY : CLASS INTEREST SEQUENTIAL ( \"%s\" )\n", name) +
               quoted_line("PAY : CLASS INTSHORT SEQUENTIAL ( \"%s\" )\n", name) +
               quoted_line("PAY : CLASS BALANCE SEQUENTIAL ( \"%s\", DRF_SCHED )\n", name);
    if (kind == CMO_ADDLX_EXPENSE) return quoted_line("PAY : EXPENSE ( \"%s\" )\n", name);
    return std::string();
}

int cm_exec_addlx_payrules(CMO *cmop, CMO_ADDLX *entryp, PAY_RULE_PART *partp)
{
    PAY_RULE *rulep = entryp ? entryp->cmoaddlx_rules : nullptr;
    if (!rulep) return 0;
    /* What the added rules pay is reported under the calling part; their
    ** own parts carry no node between runs, also when a payment fails. */
    set_nodes(rulep, partp ? partp->prp_wtrap : nullptr);
    try {
        cmo_pay(cmop, rulep);
    } catch (...) {
        set_nodes(rulep, nullptr);
        throw;
    }
    set_nodes(rulep, nullptr);
    return 0;
}

void cm_drf_addlx_pay(CMO *cmop, PAY_RULE_PART *partp)
{
    if (cmop->cmo_rule_avail < ADDLX_CASH_ZERO) return;
    PAY_RULE_ARG *argp = partp && partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
    auto *entryp = argp ? static_cast<CMO_ADDLX *>(argp->prap_item) : nullptr;
    if (!entryp || !entryp->cmoaddlx_rules || !entryp->cmoaddlx_drfp) return;
    const int fcast_per = entryp->cmoaddlx_drfp->cmodrf_per;
    if (cmop->cmo_curper < fcast_per) return;
    const char *name = "";
    const char *start = nullptr, *end = nullptr;
    if (entryp->cmoaddlx_kind == CMO_ADDLX_TRANCHE) {
        /* An added tranche pays only after its forecast's own period. */
        if (cmop->cmo_curper == fcast_per) return;
        if (auto *trp = static_cast<TRANCHE *>(entryp->cmoaddlx_entity)) name = trp->t_name;
        start = "\niiii  START DRF_SUPER_SEN_X_PAY rules for \"%s\"\n\n";
        end = "\niiii  END   DRF_SUPER_SEN_X_PAY rules for \"%s\"\n\n";
    } else if (entryp->cmoaddlx_kind == CMO_ADDLX_EXPENSE) {
        if (auto *expp = static_cast<EXPENSE *>(entryp->cmoaddlx_entity)) name = expp->exp_name;
        start = "\niiii  START DRF_SUB_EXPENSE_PAY rules for \"%s\"\n\n";
        end = "\niiii  END   DRF_SUB_EXPENSE_PAY rules for \"%s\"\n\n";
    } else {
        return;
    }
    trace_bracket(cmop, start, name);
    cm_exec_addlx_payrules(cmop, entryp, partp);
    trace_bracket(cmop, end, name);
}
