/*
** Tolerances, collars and PPC prepayment curves: the TOLERANCE and COLLARS
** records and the keyword reader of a PPC curve.
*/
#include "engine/records/cmotolerance.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars_int.h"
#include "engine/lang/cmoscenvect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "formula/parseval.h"
#include "engine/runtime/cmorelease_hooks.h"

// Reads the TOLERANCE and COLLARS records and the keywords of a PPC curve into the deal, and
// answers what a tolerance is worth. A tolerance record sits in a deal slot by key, or on a
// tranche for the one tranche-based key; a lookup takes the record if there is one, else the
// default stored at loading. Collars are written straight into the tranches, either as markers on
// the whole list or as number pairs for one tranche. A PPC curve is filled by one keyword loop,
// whether its text is the current record or a string in memory. Defaults must be set before
// lookups, and tranches declared before records that name them.
const char *const tolerancekey_list[] = {"CLEANUP",
                                         "WRITEDOWN_0LOSS",
                                         "XRS_BAL",
                                         "PREPAY_SPEED",
                                         "INTEREST",
                                         "NEGAM",
                                         "SUB_SHARE",
                                         "ROOT_WATERFALL_CLEANUP",
                                         "EXCHANGE",
                                         "WATERFALL_CASH_ROUNDING",
                                         "HEDGE_SWAPRATE",
                                         "COMBINE_CLASS_BALANCE",
                                         "GROUP_BALANCE_TARGET",
                                         "TRANCHE_WRITEDOWN_0LOSS",
                                         "ORIG_COLL_BAL",
                                         "ORIG_COLL_AUW",
                                         "ORIG_EXCESS_CAPACITY",
                                         "COLLAT_WAC",
                                         nullptr};
// Key words, TOL_ numbers and the defaults table are matched by position alone. A new key needs an
// entry in all three; this check catches only a missing word, while a missing default would
// silently be 0.
static_assert(sizeof tolerancekey_list / sizeof tolerancekey_list[0] == TOL_N_KEYS + 1, "18 keys and the end mark");

const char *const cm_builtin_ppc_texts[2] = {
    "RAMP 0 RAMP 12 6 RAMP 13 9.5 RAMP 25 13.5 RAMP 193 37 RAMP 121 43",
    "RAMP 14 9 8 RAMP 4 6 RAMP 13 4 RAMP 19 1.5 RAMP 25 0",
};

namespace {

// Gives an empty string for a deal without a name, so the %s of a message never gets a null
// pointer.
const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Takes the pointer by reference, so the owner's field is null afterwards and a second release
// does nothing.
void free_expr(EXPR &exprp)
{
    if (exprp) free_expr_unlink(exprp);
    exprp = nullptr;
}

/* Clears the evaluation flag on every way out of a tolerance formula. */
struct EvaluatingFlag {
    // The flag is lowered by the destructor, so it also falls when the evaluation leaves by an
    // exception.
    CMO *cmop;
    explicit EvaluatingFlag(CMO *c) : cmop(c) { c->cmo_tolerance_evaluating = 1; }
    ~EvaluatingFlag() { cmop->cmo_tolerance_evaluating = 0; }
};

} // namespace

/* ---- Tolerances ---- */

void cm_set_tolerance_defaults(CMO *cmop)
{
    // Position is the key: the 500 at index 7 belongs to ROOT_WATERFALL_CLEANUP and the 100 at
    // index 17 to COLLAT_WAC.
    static const double defaults[TOL_N_KEYS] = {5e-08, 0.05, 0.01, 0,   0.05, 0, 1e-08, 500, 10,
                                                0,     1,    0.5,  1,   0,    5, 5,     5,   100};
    memcpy(cmop->cmo_tolerance_default, defaults, sizeof defaults);
}

// The constant acts as a floor under the formula: with constant 0, a formula giving -3 yields 0
// and one giving 0.2 yields 0.2. The inner block lowers the evaluation flag before the two are
// compared.
double cm_tolerance_val(CMO *cmop, TOLERANCE *tolp)
{
    if (!tolp->tol_expr) return tolp->tol_value;
    double v;
    {
        EvaluatingFlag flag(cmop);
        v = cm_eval_expr(cmop, tolp->tol_expr);
    }
    return tolp->tol_value > v ? tolp->tol_value : v;
}

double cm_deal_tolerance_val(CMO *cmop, int key)
{
    // A key outside 0 to 17 gives 0 instead of reading past the two arrays.
    if (key < 0 || key >= TOL_N_KEYS) return 0.0;
    TOLERANCE *tolp = cmop->cmo_tolerance[key];
    return tolp ? cm_tolerance_val(cmop, tolp) : cmop->cmo_tolerance_default[key];
}

double cm_tranche_writedown_0loss_tol(CMO *cmop, const TRANCHE *trp)
{
    const double deal = cm_deal_tolerance_val(cmop, TOL_WRITEDOWN_0LOSS);
    if (!trp || !trp->t_tolerance_writedown_0loss) return deal;
    const double own = cm_tolerance_val(cmop, trp->t_tolerance_writedown_0loss);
    return own > deal ? own : deal;
}

void cm_free_toleracep(CMO *cmop, TOLERANCE **tolpp)
{
    if (!tolpp || !*tolpp) return;
    // The formula goes first, since its only pointer lives in the record released next.
    free_expr((*tolpp)->tol_expr);
    norvasys_free(*tolpp, sizeof(TOLERANCE), &cmop->cmo_sys, nullptr);
    *tolpp = nullptr;
}

void cm_free_tolerances(CMO *cmop)
{
    /* A tranche's own record goes with the tranche (cmo_free_tranche). */
    for (TOLERANCE *&tolp : cmop->cmo_tolerance) cm_free_toleracep(cmop, &tolp);
    // The built-in curves are owned by the deal, unlike other PPC records, so the record itself is
    // released here after its name and ramp.
    for (PPC *&ppcp : cmop->cmo_builtin_ppcp) {
        if (!ppcp) continue;
        cm_free_ppc(cmop, ppcp);
        norvasys_free(ppcp, sizeof(PPC), &cmop->cmo_sys, nullptr);
        ppcp = nullptr;
    }
}

// One record may hold several key and value pairs, so the loop runs until the record is used up.
// Each value is either a formula in parentheses or a plain number.
void cm_pars_tolerance(CMO *cmop)
{
    while (pars_data_remains(cmop)) {
        int key = pars_ith_name_from_list2(cmop, tolerancekey_list, 0, 0, 1, -1);
        // A negative key would index before the slots, so it is taken as CLEANUP.
        if (key < 0) key = TOL_CLEANUP;
        TOLERANCE **slotp = &cmop->cmo_tolerance[key];
        std::string trname;
        // The tranche-based key never fills its deal slot here: the slot is switched to the named
        // tranche, and the duplicate test below then looks at that tranche's record.
        if (key == TOL_TRANCHE_WRITEDOWN_0LOSS) {
            cm_pars_Xtrname(cmop, cmop->cmo_tmp_trname);
            trname = cm_longname(cmop->cmo_tmp_trname);
            TRANCHE *trp = get_tranche_trp_choice(cmop, cmop->cmo_tmp_trname);
            if (!trp) {
                fatal(cmop, cmopars_fmt("Tranche %s not declared yet.  Either do a DEFINE TRANCHE \"%s\" or put tranche "
                                        "based tolerance after the tranche declaration section.",
                                        trname.c_str(), trname.c_str()));
                return;
            }
            slotp = &trp->t_tolerance_writedown_0loss;
        }
        if (*slotp) {
            if (key == TOL_TRANCHE_WRITEDOWN_0LOSS)
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("For deal %.200s duplicated TOLERANCE %s %s", deal_name(cmop),
                                                  tolerancekey_list[key], trname.c_str())
                                          .c_str());
            else
                cmopars_graded_errdie(
                    cmop, CM_ERRLEVEL_EXTENDED,
                    cmopars_fmt("For deal %.200s duplicated TOLERANCE %s", deal_name(cmop), tolerancekey_list[key])
                        .c_str());
            // When the raise returns, the later record replaces the earlier one, so both parts are
            // cleared. An old constant of 0.05 would otherwise stay as a floor under a new formula
            // giving 0.01, and an old formula would still be evaluated beside a new constant.
            free_expr((*slotp)->tol_expr);
            (*slotp)->tol_value = 0;
        } else {
            *slotp = cmopars_zalloc<TOLERANCE>(cmop);
        }
        TOLERANCE *tolp = *slotp;
        if (pars_peek_char(cmop, '(')) {
            tolp->tol_expr = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
            cm_pars_end_expr(cmop);
        } else {
            tolp->tol_value = pars_dbl(cmop);
            // Only a CLEANUP constant is checked: 0.002 is reported, 0.001 is not, and a formula's
            // value is not looked at.
            if (key == TOL_CLEANUP && tolp->tol_value > 0.001)
                cmopars_graded_errdie(
                    cmop, CM_ERRLEVEL_EXTENDED,
                    cmopars_fmt("CLEANUP tolerance %f looks suspicious", tolp->tol_value).c_str());
        }
    }
}

/* ---- Collars ---- */

namespace {

// Reaches only the tranches on the list at this moment. The marker replaces numbers read earlier,
// and a later record for one tranche replaces the marker again.
void set_all_collars(CMO *cmop, double mark, int units)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        trp->t_collar_lo = trp->t_collar_hi = trp->t_alt_collar_lo = trp->t_alt_collar_hi = mark;
        trp->t_alt_collar_units = (unsigned char)units;
    }
}

/* The alternative unit of a tranche; never set counts as PSA. */
int alt_units(const TRANCHE *trp) { return trp->t_alt_collar_units ? (int)trp->t_alt_collar_units : (int)PREPAY_UNIT_PSA; }

} // namespace

// Takes three forms: AS_OF with a date, WANTED, or a tranche name followed by low and high pairs.
// The first two apply to the whole deal and return before a tranche name is looked for.
void cm_pars_collars(CMO *cmop)
{
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU) cmop->cmo_cdu_collars_read = 1;
    if (pars_maybe_word(cmop, "AS_OF")) {
        cmop->cmo_collars_asof = (int32_t)pars_longint(cmop);
        int unit;
        // PSA is the main unit, so it is passed over until another unit turns up. A negative
        // result also ends the loop and leaves PSA as the alternative, which means there is none.
        do unit = cm_pars_prepay_units(cmop, 0);
        while (unit == PREPAY_UNIT_PSA);
        set_all_collars(cmop, CMO_COLLAR_ASOF_MARK, unit < 0 ? PREPAY_UNIT_PSA : unit);
        return;
    }
    if (pars_maybe_word(cmop, "WANTED")) {
        cmop->cmo_collars_asof = 0;
        set_all_collars(cmop, CMO_COLLAR_WANTED_MARK, PREPAY_UNIT_PSA);
        return;
    }
    cm_pars_Xtrname(cmop, cmop->cmo_tmp_trname);
    TRANCHE *trp = get_tranche_trp_choice(cmop, cmop->cmo_tmp_trname);
    // An unknown tranche is reported only in this parsing state and above error level 9; otherwise
    // the record is read and dropped.
    if (!trp && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI && cmopars_errlevel(cmop) > 9)
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_MODERATE,
            cmopars_fmt("Not a tranche name %s in COLLARS record", cm_longname(cmop->cmo_tmp_trname)).c_str());
    bool first = true, alt_read = false;
    while (pars_data_remains(cmop)) {
        int unit = cm_pars_prepay_units(cmop, 0);
        // Only the first pair may leave out its unit, and it then counts as PSA. So 100 300
        // followed by a CPR pair 5 20 sets the main collar to 100 and 300 and offers 5 and 20 as
        // the alternative; a later pair without a unit ends the reading.
        if (unit < 0) {
            if (!first) break;
            unit = PREPAY_UNIT_PSA;
        }
        first = false;
        const double lo = pars_dbl(cmop);
        const double hi = pars_dbl(cmop);
        // The numbers are read before this test, so the pairs of an unknown tranche are still
        // consumed.
        if (!trp) continue;
        if (unit == PREPAY_UNIT_PSA) {
            trp->t_collar_lo = lo;
            trp->t_collar_hi = hi;
        } else if (!alt_read) {
            // The alternative unit must already be on the tranche, as AS_OF puts it there. With
            // none set it counts as PSA, so a CPR pair is fatal. Further alternative pairs after
            // the first are read but ignored, whereas a repeated PSA pair overwrites.
            if (unit != alt_units(trp)) {
                fatal(cmop, "Mismatched alternative prepayment speed models in COLLARS record");
                return;
            }
            trp->t_alt_collar_lo = lo;
            trp->t_alt_collar_hi = hi;
            alt_read = true;
        }
    }
    // A tranche with an alternative unit must get an alternative pair from its record; a PSA pair
    // alone is fatal.
    if (trp && !alt_read && alt_units(trp) != PREPAY_UNIT_PSA)
        fatal(cmop, "Alternative collars type specified in COLLARS record not provided for tranche");
}

/* ---- PPC prepayment curves ---- */

namespace {

const char *const ppc_keyword_list[] = {"RISE_PERS", "START_CPR", "END_CPR",    "STEP_CPR", "NAME",
                                        "RAMP",      "SPEED_TYPE", "IGNORE_AGE", "MAX_CPR",  nullptr};
// The order must follow ppc_keyword_list, as the switch below works on the index of the word
// found.
enum { PPC_RISE_PERS, PPC_START_CPR, PPC_END_CPR, PPC_STEP_CPR, PPC_NAME, PPC_RAMP, PPC_SPEED_TYPE, PPC_IGNORE_AGE,
       PPC_MAX_CPR };
enum { PREPAY_UNIT_HPC = 27, PREPAY_UNIT_HDC = 28 };

void read_ppc_keywords(CMO *cmop, PPC *ppcp)
{
    // Name and ramp are not reset but tested below, so the caller must pass a record in which each
    // is null or owned.
    ppcp->ppc_rise_pers = 0;
    ppcp->ppc_start_cpr = ppcp->ppc_end_cpr = ppcp->ppc_step_cpr = PPC_NOT_GIVEN;
    ppcp->ppc_max_cpr = 0;
    ppcp->ppc_speed_type = PREPAY_UNIT_CPR;
    while (pars_data_remains(cmop)) {
        switch (pars_ith_name_from_list2(cmop, ppc_keyword_list, 0, 1, 1, -1)) {
        case PPC_RISE_PERS:
            /* A RAMP read before (a curve continued on a later record) fixes
            ** the count: a larger one would make every reader of the curve
            ** run past the ramp's values. */
            if (ppcp->ppc_ramp) {
                fatal(cmop, "RISE_PERS of a PPC curve must come before its RAMP");
                return;
            }
            ppcp->ppc_rise_pers = pars_longint(cmop);
            break;
        case PPC_START_CPR: ppcp->ppc_start_cpr = pars_dbl(cmop); break;
        case PPC_END_CPR: ppcp->ppc_end_cpr = pars_dbl(cmop); break;
        case PPC_STEP_CPR: ppcp->ppc_step_cpr = pars_dbl(cmop); break;
        case PPC_MAX_CPR: ppcp->ppc_max_cpr = pars_dbl(cmop); break;
        case PPC_NAME: {
            cmopars_skip_space(cmop);
            char *name = pars_string2(cmop, '"');
            // The last NAME wins; the earlier string is released first, as the record holds its
            // only pointer.
            if (ppcp->ppc_name) norvasys_free(ppcp->ppc_name, 0, &cmop->cmo_sys, nullptr);
            ppcp->ppc_name = name;
            break;
        }
        case PPC_RAMP: {
            if (ppcp->ppc_ramp) {
                fatal(cmop, "Duplicated PPC curve for the same group");
                return;
            }
            std::vector<double> work(PPC_RAMP_SCRATCH);
            const int r = cm_pars_scenario_vect(cmop, PPC_RAMP_MAX_PERIODS, work.data(), 0);
            // r is the index of the last value, so r + 1 values are kept and any RISE_PERS given
            // before is overridden. With r = 24, the count is 25, 25 values are copied and there
            // is room for 27.
            ppcp->ppc_rise_pers = r + 1;
            ppcp->ppc_ramp =
                (double *)norvasys_sizemalloc_exact((int64_t)(r + 3) * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
            memcpy(ppcp->ppc_ramp, work.data(), (size_t)(r + 1) * sizeof(double));
            break;
        }
        case PPC_SPEED_TYPE: {
            const int unit = cm_pars_prepay_units(cmop, 1);
            if (unit == PREPAY_UNIT_PPC) {
                fatal(cmop, "PPC curve can't use PPC speed type");
                return;
            }
            // Below level 10 these two types pass silently, and they are stored whenever the raise
            // returns.
            if ((unit == PREPAY_UNIT_HPC || unit == PREPAY_UNIT_HDC) && cmopars_errlevel(cmop) > 9)
                cmopars_graded_errdie(
                    cmop, CM_ERRLEVEL_MODERATE,
                    cmopars_fmt("For deal %.200s PPC curve can't use HPC or HDC speed type ", deal_name(cmop)).c_str());
            ppcp->ppc_speed_type = unit;
            break;
        }
        case PPC_IGNORE_AGE: ppcp->ppc_ignore_age = 1; break;
        default: return; /* the syntax error was dropped */
        }
    }
}

} // namespace

void cm_pars_prepay_ppcp(CMO *cmop, PPC *ppcp, const char *text)
{
    if (!text) return read_ppc_keywords(cmop, ppcp);
    // This object lives until the function returns, so the keywords of the text are read while it
    // is still in place.
    CmoInternalParse internal(cmop, text);
    cm_initialize_rdrec_from_merge(cmop, 1);
    // Counts the end mark too: a text of 10 characters gives 11, with CMO_MAX_RECLEN as the upper
    // limit.
    cmopars_ps(cmop)->cmo_pars_reccap = (int)std::min<size_t>(strlen(text) + 1, CMO_MAX_RECLEN);
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    read_ppc_keywords(cmop, ppcp);
}

PPC *cm_cpymalloc_ppcp(CMO *cmop, const PPC *src)
{
    if (!src) return nullptr;
    NORVASYS *sysp = &cmop->cmo_sys;
    auto *c = (PPC *)norvasys_sizemalloc_exact((int64_t)sizeof(PPC), sysp, nullptr);
    memcpy(c, src, sizeof *c);
    // The plain copy above also took the source's two pointers. They are cleared before the
    // duplicates are made, so the records never share memory that cm_free_ppc would release twice.
    c->ppc_name = nullptr;
    c->ppc_ramp = nullptr;
    if (src->ppc_name) c->ppc_name = norvasys_cpymalloc(src->ppc_name, sysp, nullptr);
    if (src->ppc_ramp) {
        // The source ramp must hold at least ppc_rise_pers values; that is why the reader refuses
        // RISE_PERS after RAMP. A negative count is taken as 0.
        const int64_t n = src->ppc_rise_pers > 0 ? src->ppc_rise_pers : 0;
        c->ppc_ramp = (double *)norvasys_sizemalloc_exact((n + 2) * (int64_t)sizeof(double), sysp, nullptr);
        if (n > 0) memcpy(c->ppc_ramp, src->ppc_ramp, (size_t)n * sizeof(double));
    }
    return c;
}

void cm_free_ppc(CMO *cmop, PPC *ppcp)
{
    if (ppcp->ppc_name) norvasys_free(ppcp->ppc_name, 0, &cmop->cmo_sys, nullptr);
    if (ppcp->ppc_ramp) norvasys_free(ppcp->ppc_ramp, 0, &cmop->cmo_sys, nullptr);
    // Null pointers make a second call harmless and let the record be filled again; a ramp pointer
    // left here would be taken for a duplicate.
    ppcp->ppc_name = nullptr;
    ppcp->ppc_ramp = nullptr;
}

CM_RELEASE_HOOK(CMO_REL_TOLERANCES, cm_free_tolerances); /* released with the deal (cm_free) */
