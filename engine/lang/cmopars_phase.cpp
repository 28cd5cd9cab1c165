/*
** Loan phases: DEFINE PHASE names the phases a deal's loans pass through,
** marks those whose balance counts as interest and gives the formulas that
** move balance from one phase to another. cm_pars_phase_name is the one
** reader of a quoted phase name for every record that names a phase.
**
** Phases are numbered from 0 in the order of their first creating read;
** numbers never change.
*/
#include <cstring>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"

const char *const phase_define_list[] = {"NAME", "TRANSFER", "BALANCE_AS_INTEREST", nullptr};

namespace {

enum { PH_NAME, PH_TRANSFER, PH_BALANCE_AS_INTEREST };

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

} // namespace

int cm_pars_phase_name(CMO *cmop, int create)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    if (!cmop->cmo_phases) {
        cmop->cmo_phases = (PHASE **)norvasys_sizemalloc_exact((CMO_MAX_PHASES + 1) * (int64_t)sizeof(PHASE *), sysp, nullptr);
        cmop->cmo_nphases = 0;
    }
    CmoTextGuard name(cmop);
    name.p = pars_string2(cmop, '"');
    for (int i = 0; i < cmop->cmo_nphases; i++)
        if (strcmp(cmop->cmo_phases[i]->phase_name, name.p) == 0) return i;
    if (!create) fatal(cmop, cmopars_fmt("PHASE name \"%s\" not defined yet", name.p));
    if (cmop->cmo_nphases >= CMO_MAX_PHASES)
        fatal(cmop, cmopars_fmt("Too many PHASES defined, max allowed %d", (int)CMO_MAX_PHASES));
    if (strlen(name.p) > CMO_MAX_PHASE_NAME)
        fatal(cmop, cmopars_fmt("PHASE name too long, max %d char allowed -- \"%s...\"", (int)CMO_MAX_PHASE_NAME, name.p));
    PHASE *php = cmopars_zalloc<PHASE>(cmop);
    php->phase_name = name.p;
    name.p = nullptr;
    php->phase_no = cmop->cmo_nphases;
    cmop->cmo_phases[cmop->cmo_nphases++] = php;
    return php->phase_no;
}

void cm_pars_define_phase(CMO *cmop)
{
    int kind = pars_ith_name_from_list2(cmop, phase_define_list, 0, 0, 0, -1);
    if (kind < 0) kind = PH_NAME;
    switch (kind) {
    case PH_NAME:
        while (pars_data_remains(cmop)) cm_pars_phase_name(cmop, 1);
        return;
    case PH_BALANCE_AS_INTEREST:
        while (pars_data_remains(cmop)) {
            /* The reader makes the table on first use: index it afterwards. */
            const int no = cm_pars_phase_name(cmop, 1);
            cmop->cmo_phases[no]->phase_bal_as_interest = 1;
        }
        return;
    default: break;
    }
    pars_exact(cmop, "FROM");
    const int from = cm_pars_phase_name(cmop, 0);
    pars_exact(cmop, "TO");
    const int to = cm_pars_phase_name(cmop, 0);
    pars_exact_char(cmop, '=');
    EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
    PHASE_TRANSFER *ptp = cmopars_zalloc<PHASE_TRANSFER>(cmop);
    ptp->pt_from = from;
    ptp->pt_to = to;
    ptp->pt_exprp = exprp;
    cmopars_append(&cmop->cmo_phase_transfers, ptp, &PHASE_TRANSFER::pt_next);
    if (pars_data_remains(cmop)) fatal(cmop, "Unknown info in DEFINE PHASE ...");
}
