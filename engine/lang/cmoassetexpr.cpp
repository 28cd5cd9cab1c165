/*
** The verdict of the asset-formula scaling check on a formula's balance
** powers. A formula passes when both its lowest and its highest power are 1;
** every other outcome names how it scales.
*/
#include "engine/lang/cmoassetexpr.h"

#include "engine/lang/cmopars_int.h"

namespace {

// This sentinel means that no power was determined. It is compared exactly, so it must come back
// from the evaluation unchanged.
constexpr double kUndecided = -100;

std::string report(const char *kind, int n, const char *text, const std::string &tail)
{
    return cmopars_fmt("Asset %s formula (count %d) (%s) does not scale with asset balance - ", kind, n, text) + tail;
}

std::string whole_power(double p) { return cmopars_fmt("it scales with power %.0f of asset balance", p); }
std::string portion_power(double p) { return cmopars_fmt("portion of it scales with power %.0f of asset balance", p); }

} // namespace

// An empty string means there is nothing to report. The mode20 callback runs only for hi 1 with lo
// 0, so the third evaluation is skipped for every other pair.
std::string cm_asset_expr_BO_verdict(double lo, double hi, const std::function<double()> &mode20, const char *kind,
                                     int n, const char *text)
{
    // One undecided side takes the other's value: lo undecided with hi 2 becomes 2 and 2, reported
    // as the whole formula scaling with power 2. After this line lo can be undecided only if hi is
    // too.
    if (lo == kUndecided) lo = hi;
    if (lo == kUndecided && hi == kUndecided) return "";
    if (hi == kUndecided) hi = lo;
    // Powers 1 and 2 give "portion of it scales with power 2", while 2 and 2 give the
    // whole-formula wording.
    if (hi > 1)
        return report(kind, n, text, lo == hi ? whole_power(hi) : portion_power(hi));
    if (hi == 1 && lo == 0) {
        // Any other result falls through to the plain "portion of it scales as a constant" below.
        if (mode20() == 1)
            return report(kind, n, text, "portion of it scales as a constant - check LOANVAL CLUSTER setting");
    }
    if (lo == 1 && hi == 1) return "";
    if (lo == hi && lo != 0) return report(kind, n, text, whole_power(lo));
    if (lo == hi) return report(kind, n, text, "it scales as a constant");
    if (lo == 0) return report(kind, n, text, "portion of it scales as a constant");
    return report(kind, n, text, portion_power(hi));
}

/* ---- The registry and the check ---- */

#include <cstring>
#include <unordered_map>
#include <vector>

#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "formula/parseval_int.h"

struct CM_ASSET_EXPR_REGISTRY {
    struct Entry {
        std::string kind;
        EXPR formula = nullptr;       /* parsed once from the first registration's text; owned */
        std::vector<POOL_INFO *> loans; /* each loan once, in order of registration */
    };
    // Holds positions rather than pointers, because entries may move its elements as it grows.
    std::unordered_map<std::string, int> index; /* "kind:text" -> entry */
    std::vector<Entry> entries;
};

namespace {

constexpr double kEvalError = 9999999;
constexpr int kAirplaneAssetKey = 16;

SYMNAME_FCN g_symfcn = nullptr;
FCNNAME_FCN g_fcnfcn = nullptr;

bool is_own_note_pool(const POOL_INFO *pip)
{
    const LOANATTR *la = pip->pi_loanattrp;
    return la && la->loanattr_pnotes && la->loanattr_pnotes->pnote_pip == pip;
}

// Only the first asset type is looked at. Level 999 silences the message unless the deal's check
// level is at least that high; the loans are marked regardless.
int report_level(const CMO *cmop)
{
    const bool airplane = cmop->cmo_asset_types && cmop->cmo_asset_types[0] == kAirplaneAssetKey;
    return airplane && cmop->cmo_wl_collat ? 999 : CM_ERRLEVEL_EXTENDED;
}

void report(CMO *cmop, int level, const std::string &msg)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < level) return;
    CmoCheck check(cmop, level);
    if (check.active()) cmopars_graded_errdie(cmop, level, msg.c_str());
}

// Null loans are skipped, and a loan without a service record gets one so that the flag has
// somewhere to live.
void mark_loans(CMO *cmop, POOL_INFO *const *loans, int n)
{
    for (int i = 0; i < n; i++) {
        POOL_INFO *pip = loans[i];
        if (!pip) continue;
        CMO_PISERV_INFO *sp = pip->pi_servp ? pip->pi_servp : cm_malloc_piservp(cmop, pip);
        sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
        sp->cmpiserv_flags2 |= PISERV2_FORMULA_NO_CLUSTER;
    }
}

double bracketed_eval(CMO *cmop, EXPR exprp, int mode)
{
    cmo_reset_definevar_flags(cmop, 6);
    const double v = EVAL_BO_cm_eval_expr(cmop, exprp, mode);
    cmo_reset_definevar_flags(cmop, 8);
    return v;
}

} // namespace

void cm_asset_expr_BO_set_callbacks(SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn)
{
    g_symfcn = symfcn;
    g_fcnfcn = fcnfcn;
}

// Does nothing, so that a failed evaluation comes back as kEvalError and is dealt with by the
// caller below.
void EVAL_BO_cm_eval_expr_errdie_fcn(EXPR, const char *) {}

// The mode is written into the expression's own header and stays there after the call, so each
// evaluation sets it afresh.
double EVAL_BO_cm_eval_expr(CMO *cmop, EXPR exprp, int mode)
{
    expr_hdr(exprp)->expr_flags = (uint16_t)mode;
    CMOERR *errp = cm_cmoerrp(cmop);
    const double v = EVAL_BO_eval_expr_full(cmop, exprp, g_symfcn ? g_symfcn : cmo_eval_symnames,
                                            g_fcnfcn ? g_fcnfcn : cmo_eval_userfuncs, 1,
                                            EVAL_BO_cm_eval_expr_errdie_fcn, errp->cmoerr_msgbuf,
                                            (int)sizeof errp->cmoerr_msgbuf, kEvalError);
    if (v != kEvalError) return v;
    // With a jump target set, the failure becomes an exception that cm_asset_expr_BO_check
    // catches. Otherwise cm_errdie_outermost must not return, as no value follows it.
    if (errp->cmoerr_jmpbufp) NORVA_RAISE(norva::CmoJump, CMO_RETURN_LONGJMP);
    cm_errdie_outermost(cmop);
}

// Here exprp is still formula text: it forms part of the key and is parsed on first sight. Name
// "A" with text "X*2" gives key "A:X*2", so the same text under another name gets its own entry.
void cm_add_asset_expr_BO_check(CMO *cmop, POOL_INFO *pip, EXPR exprp, const char *name)
{
    if (cmop->cmo_asset_expr_reg_freed || !exprp || is_own_note_pool(pip)) return;
    if (pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_STANDS_APART)) return;
    if (cmop->cmo_cluster_independent) return;
    if (!cmop->cmo_asset_expr_reg) cmop->cmo_asset_expr_reg = new CM_ASSET_EXPR_REGISTRY;
    CM_ASSET_EXPR_REGISTRY &reg = *cmop->cmo_asset_expr_reg;
    const std::string key = cmopars_fmt("%s:%s", name, (const char *)exprp);
    const auto found = reg.index.find(key);
    if (found == reg.index.end()) {
        // Parsing comes first, so a parse that raises leaves no index entry without a formula. The
        // position is then taken before push_back, which makes it that of the new entry.
        EXPR parsed = cm_pars_expr_str(cmop, exprp);
        reg.index.emplace(key, (int)reg.entries.size());
        reg.entries.push_back({name, parsed, {pip}});
        return;
    }
    auto &loans = reg.entries[(size_t)found->second].loans;
    // Without this scan a loan registered twice would raise the count to 2 and trigger a check
    // meant for formulas shared by several loans.
    for (const POOL_INFO *p : loans)
        if (p == pip) return;
    loans.push_back(pip);
}

// Mode 4 supplies the lowest power and mode 8 the highest. A formula held by fewer than two loans
// is not checked.
void cm_asset_expr_BO_check(CMO *cmop, EXPR exprp, const char *kind, POOL_INFO *const *loans, int n)
{
    if (n < 2 || !exprp) return;
    const int level = report_level(cmop);
    const char *text = exprp;
    std::string verdict;
    CmoTrap trap(cmop);
    try {
        const double lo = bracketed_eval(cmop, exprp, 4);
        const double hi = bracketed_eval(cmop, exprp, 8);
        // The verdict is built inside the try and before the trap ends, because the callback may
        // evaluate the formula again and raise.
        verdict = cm_asset_expr_BO_verdict(lo, hi, [&] { return bracketed_eval(cmop, exprp, 20); }, kind, n, text);
        trap.end();
    } catch (const norva::CmoJump &j) {
        trap.restore();
        // Only the code raised by EVAL_BO_cm_eval_expr counts as a formula failure; other jumps go
        // on to the outer handler.
        if (j.jmpcode != CMO_RETURN_LONGJMP) trap.pass_on(j);
        const std::string why = cm_cmoerrp(cmop)->cmoerr_msgbuf;
        report(cmop, level, cmopars_fmt("Asset %s formula (count %d) (%s): %s", kind, n, text, why.c_str()));
        mark_loans(cmop, loans, n);
        return;
    }
    if (verdict.empty()) return;
    report(cmop, level, verdict);
    mark_loans(cmop, loans, n);
}

// Works once per registry: it is released at the end, and later registrations are ignored.
void cm_check_asset_exprs(CMO *cmop)
{
    if (CM_ASSET_EXPR_REGISTRY *reg = cmop->cmo_asset_expr_reg)
        for (auto &e : reg->entries)
            cm_asset_expr_BO_check(cmop, e.formula, e.kind.c_str(), e.loans.data(), (int)e.loans.size());
    cm_free_asset_expr_n_hash_info(cmop);
}

void cm_free_asset_expr_n_hash_info(CMO *cmop)
{
    // Set even when nothing was registered, so that cm_add_asset_expr_BO_check cannot create a
    // registry after the release.
    cmop->cmo_asset_expr_reg_freed = 1;
    CM_ASSET_EXPR_REGISTRY *reg = cmop->cmo_asset_expr_reg;
    if (!reg) return;
    // Detached before the entries are freed, so a repeated call, such as the release hook after
    // the check, finds null and returns.
    cmop->cmo_asset_expr_reg = nullptr;
    // Entry has no destructor for its formula, so each one is released here before the registry
    // goes. The loans are only pointed to and stay.
    for (auto &e : reg->entries)
        if (e.formula) free_expr_unlink(e.formula);
    delete reg;
}
CM_RELEASE_HOOK(CMO_REL_ASSET_EXPRS, cm_free_asset_expr_n_hash_info); /* released with the deal (cm_free) */
