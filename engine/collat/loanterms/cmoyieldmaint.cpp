/*
** Yield maintenance: the penalty keywords of a collateral line (YM_FLAG,
** PREPAY_FLAG, YM_FORMULA, PREPAY_LOCKOUT_WHEN, PREPAY_LIMIT) into the
** loan's YM record, and the penalty horizons of its group and the deal.
*/
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

namespace {

using loanterm::deal_name;
using loanterm::fatal;

/* The penalty words in matching order, and their values as scenario-vector
** keywords (the three that take a number give the value minus it). */
const char *const ym_words[] = {"NONE", "LOCKOUT", "YM", "MAX_YM_OR_", "MIN_YM_OR_", "DEFEASANCE",
                                "NRM",  "RULE78",  "ORIGBAL_", nullptr};
// Positions match ym_words one for one, leaving out its null end. The words other than NONE are
// negative so that cm_ym_kind_of_value can tell them from plain points, which are positive. The
// -1000 multiples leave the lower digits free for the word's own number: MAX_YM_OR_3 arrives as
// -44003.
const double ym_values[] = {0.0, -2.0, -8.0, -44000.0, -76000.0, -3.0, -9.0, -128.0, -5000.0};
const char *const prepay_limit_words[] = {"BALANCE", "AMOUNT", nullptr};

/* The references a penalty formula must not make: the loan symbols from
** PREPAYPENALTY on. */
void check_refs(CMO *cmop, POOL_INFO *pip, EXPR e, const char *what)
{
    // The list is walked to PREPAYPENALTY and the rest of it is passed on as the forbidden names.
    // Without that name, or without a list, null is passed.
    const char *const *list = cmop->cmo_poolsym_expr_full_err_list;
    while (list && *list && strcmp(*list, "PREPAYPENALTY") != 0) ++list;
    loanterm::check_loan_formula_refs(cmop, pip, e, what, list && *list ? list : nullptr);
}

// Has to run whenever the points change. cm_ym_calc_points compares lengths only, so a new
// schedule of the same length would otherwise get the old fractions.
void drop_calc_points(CMO *cmop, YM *ymp)
{
    if (ymp->ym_vcalc_points) norvasys_free(ymp->ym_vcalc_points, 0, cmopars_sysp(cmop), nullptr);
    ymp->ym_vcalc_points = nullptr;
    ymp->ym_ncalc_points = 0;
}

/* Kinds whose number is points: a percentage of the amount prepaid. */
bool points_kind(int32_t kind)
{
    return kind == YM_KIND_POINTS || kind == YM_KIND_ORIGBAL || kind == YM_KIND_MAX_YM_OR || kind == YM_KIND_MIN_YM_OR;
}

EXPR parse_formula(CMO *cmop)
{
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
    cm_pars_end_expr(cmop);
    return e;
}

/* A pool that counts as paid down leaves the horizons alone. */
bool leaves_horizons(const POOL_INFO *pip)
{
    return cm_pip_is_paiddown(pip) != 0;
}

// Needs ym_nflags and ym_vflags already set. Group 0 is raised along with the loan's own group, so
// it serves as the horizon of the whole deal. Horizons only grow here.
void raise_horizons(CMO *cmop, POOL_INFO *pip, const YM *ymp)
{
    if (ymp->ym_nflags < 1 || leaves_horizons(pip)) return;
    const int g = pip->pi_groupno;
    /* Group 0 is every deal's default group. */
    GROUP *g0 = cm_setup_group(cmop, 0);
    // A group number that is negative, above cmo_max_groupno or without a table gives null, which
    // is reported below.
    GROUP *gp = g == 0 ? g0
                : cmop->cmo_vgroupp && g > 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g]
                                                                           : nullptr;
    if (!gp) {
        cm_group_errdieno(cmop, g);
        return;
    }
    // The entry at index ym_nflags stands for all months after the listed ones. If it is still a
    // penalty, the schedule has no end and the horizon goes to its maximum.
    if (ymp->ym_vflags[ymp->ym_nflags] != YM_KIND_NONE) {
        gp->group_ym_nmonths = YM_MAX_MONTHS;
        if (g0) g0->group_ym_nmonths = YM_MAX_MONTHS;
        return;
    }
    // The schedule counts from the loan's start, so the age already reached is taken off. With 60
    // flags and an age of 12, h is 60 - 1 - 12 = 47; a type 4 loan with a term of 24 gets 71.
    int32_t h = ymp->ym_nflags - 1 - pip->pi_wala_raw;
    if (pip->pi_gtpm_type == 4) h += pip->pi_gtpm_term;
    if (h > gp->group_ym_nmonths) {
        gp->group_ym_nmonths = (int16_t)h;
        if (g0 && h > g0->group_ym_nmonths) g0->group_ym_nmonths = (int16_t)h;
    }
}

void read_flags(CMO *cmop, POOL_INFO *pip, YM *ymp, int kw)
{
    cmop->cmo_deal_has_prepay_penalties = 1;
    cmopars_skip_space(cmop);
    // Zero-filled, so after the empty-schedule error below v[0] still reads as NONE. The room
    // beyond YM_MAX_MONTHS covers the closing entry at index n.
    std::vector<double> v(YM_MAX_MONTHS + 2);
    int n = cm_pars_scen_vect_full(cmop, YM_MAX_MONTHS, v.data(), 0, ym_words, ym_values, pip, 0);
    /* The penalty words match by prefix, so a schedule that other keywords
    ** follow ends with ";". */
    pars_maybe_char(cmop, ';');
    if (kw != KW_YM_FLAG && kw != KW_PREPAY_FLAG) {
        fatal(cmop, cmopars_fmt("For deal %.200s loan %s  Bad YM_FLAG/PREPAY_FLAG keyword.", deal_name(cmop),
                                cm_pip_name(pip)));
        return;
    }
    if (n < 1) {
        fatal(cmop, cmopars_fmt("For deal %.200s loan %s  scenario should follow after YM_FLAG/PREPAY_FLAG keyword",
                                deal_name(cmop), cm_pip_name(pip)));
        n = 0;
    }
    ymp->ym_nflags = n;
    // A repeated schedule replaces the earlier one. The repeat is reported only in the
    // CMO_PARS_CDI state, but the old vector is released in either case.
    if (ymp->ym_vflags) {
        if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("For deal %.200s loan %s YM_FLAG/PREPAY_FLAG defined twice ",
                                              deal_name(cmop), cm_pip_name(pip))
                                      .c_str());
        norvasys_free(ymp->ym_vflags, 0, cmopars_sysp(cmop), nullptr);
        ymp->ym_vflags = nullptr;
        ymp->ym_open_from = 0;
    }
    // CMO_ZEROVECT is a shared vector that stands for "no points" and must not be freed or written
    // to.
    if (ymp->ym_vpoints && ymp->ym_vpoints != CMO_ZEROVECT) norvasys_free(ymp->ym_vpoints, 0, cmopars_sysp(cmop), nullptr);
    ymp->ym_vpoints = CMO_ZEROVECT;
    drop_calc_points(cmop, ymp);
    // The penalty word nearest to zero is LOCKOUT at -2, so a value strictly between -2 and 0 can
    // only be a negative number written in the schedule.
    for (int i = 0; i <= n; ++i)
        if (v[i] < 0.0 && v[i] > -2.0)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_MODERATE,
                cmopars_fmt("Prepay penalty has negative value %f.  Should be positive. ", v[i] * 100.0).c_str());
    // n + 1 entries: the listed months and the closing one that raise_horizons and cm_ym_open_from
    // also read.
    ymp->ym_vflags = (int32_t *)norvasys_sizemalloc_exact(sizeof(int32_t) * (size_t)(n + 1), cmopars_sysp(cmop), nullptr);
    for (int i = 0; i <= n; ++i) {
        double points = 0.0;
        const int kind = cm_ym_kind_of_value(v[i], &points);
        if (kind < 0) {
            fatal(cmop, "Internal error: bad QELMPREPAY_xxx");
            continue;
        }
        ymp->ym_vflags[i] = kind;
        if (points != 0.0 || kind == YM_KIND_POINTS || kind == YM_KIND_ORIGBAL || kind == YM_KIND_MAX_YM_OR ||
            kind == YM_KIND_MIN_YM_OR) {
            // The loan gets its own points vector at the first entry that carries a number. A
            // schedule of words such as LOCKOUT and YM stays on the shared zero vector, and
            // cm_ym_calc_points then returns null.
            if (ymp->ym_vpoints == CMO_ZEROVECT)
                ymp->ym_vpoints =
                    (double *)norvasys_sizemalloc_exact(sizeof(double) * (size_t)(n + 1), cmopars_sysp(cmop), nullptr);
            ymp->ym_vpoints[i] = points;
        }
    }
    // The option's bits toggle the default mask 0x82. With option 0 the mask catches LOCKOUT (2),
    // DEFEASANCE (3, which has bit 2) and RULE78 (128), but not YM (8). Option 8 gives 0x8A, which
    // catches YM as well.
    const int option = cmop->cmo_altercollatp ? cmop->cmo_altercollatp->altc_include_prepaypenalty : 0;
    ymp->ym_open_from = cm_ym_open_from(ymp->ym_vflags, n, option ^ 0x82);
    raise_horizons(cmop, pip, ymp);
}

} // namespace

// Splits one scenario value into a kind and its number. Returns -1 for a value that fits no kind,
// with *pointsp left at 0.
int cm_ym_kind_of_value(double v, double *pointsp)
{
    *pointsp = 0.0;
    if (v > 0.0) {
        *pointsp = v;
        return YM_KIND_POINTS;
    }
    // Plain words are their kind negated: -8 gives 8, and 0 gives 0, which is NONE.
    if (v > -1000.0) return (int)std::trunc(-v);
    // The thousands carry the kind and the remainder the number: -44002.5 gives kind 44 and points
    // 2.5. The number has to stay below 1000, since a larger one would spill into the kind and be
    // refused by the next test.
    const int kind = (int)std::trunc(v / -1000.0);
    if (kind != YM_KIND_MAX_YM_OR && kind != YM_KIND_MIN_YM_OR && kind != YM_KIND_ORIGBAL) return -1;
    *pointsp = -(kind * 1000.0 + v);
    return kind;
}

// Finds where the final stretch without masked kinds begins. Kinds {2, 2, 0, 0} with n = 3 and
// mask 0x82 give 2. The result is 0 when the last entry is still masked. A stretch that begins at
// index 0 is returned as 1, because 0 already means "not open".
int32_t cm_ym_open_from(const int32_t *kinds, int n, int mask)
{
    int32_t from = 0;
    for (int i = 0; i <= n; ++i) {
        if (kinds[i] & mask) from = 0;
        else if (from == 0) from = i > 0 ? i : 1;
    }
    return from;
}

// Builds the calculator's points on first use and keeps them in the record, which owns the vector.
// Callers must not free it, and it is gone once the schedule is read again. Null means there is no
// schedule or it has no points.
double *cm_ym_calc_points(CMO *cmop, YM *ymp)
{
    if (!ymp || !ymp->ym_vflags || !ymp->ym_vpoints || ymp->ym_vpoints == CMO_ZEROVECT) return nullptr;
    const int32_t n = ymp->ym_nflags;
    /* The schedule is only shortened in place (a prefunded loan's shift),
    ** so a vector of the schedule's length holds its numbers. */
    if (ymp->ym_vcalc_points && ymp->ym_ncalc_points == n) return ymp->ym_vcalc_points;
    drop_calc_points(cmop, ymp);
    auto *v = (double *)norvasys_sizemalloc_exact(sizeof(double) * (size_t)(n + 1), cmopars_sysp(cmop), nullptr);
    /* A schedule writes points as percentages ("2.5": 2.5 % of the amount
    ** prepaid); the calculator charges a fraction. A YM month's number is a
    ** factor of the YM amount and stays as it is. */
    for (int32_t i = 0; i <= n; ++i)
        v[i] = points_kind(ymp->ym_vflags[i]) ? ymp->ym_vpoints[i] / 100.0 : ymp->ym_vpoints[i];
    ymp->ym_vcalc_points = v;
    ymp->ym_ncalc_points = n;
    return v;
}

// The phases of one loan share a single record: a phase that is not the main one gets a pointer to
// the main phase's record. A later call for the same phase returns at the first line, so the check
// for a second definition runs only at that phase's first penalty keyword.
YM *cm_pars_make_ymp(CMO *cmop, POOL_INFO *pip)
{
    if (pip->pi_ymp) return (YM *)pip->pi_ymp;
    POOL_INFO *mainp = pip->pi_servp ? pip->pi_servp->cmpiserv_main_pip : nullptr;
    if (mainp && mainp != pip) {
        if (mainp->pi_ymp && cmopars_errlevel(cmop) > 0)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("For deal %.200s loan %s  prepayment penalty or restriction is defined in "
                                              "more than one loan phase.",
                                              deal_name(cmop), cm_pip_name(pip))
                                      .c_str());
        // The recursion makes or fetches the main phase's record, and the phase then aliases it.
        // The record must therefore be released once, not once per phase.
        pip->pi_ymp = cm_pars_make_ymp(cmop, mainp);
        return (YM *)pip->pi_ymp;
    }
    pip->pi_ymp = cmopars_zalloc<YM>(cmop);
    return (YM *)pip->pi_ymp;
}

// Each formula keyword drops the earlier expression before parsing, so the last definition counts.
// Keywords without a case of their own go to read_flags, which rejects those that are not schedule
// keywords after reading the vector.
void cm_pars_yieldmaint(CMO *cmop, POOL_INFO *pip, int kw)
{
    YM *ymp = cm_pars_make_ymp(cmop, pip);
    switch (kw) {
    case KW_YM_FORMULA:
        loanterm::drop_expr(ymp->ym_expr_formula);
        ymp->ym_expr_formula = parse_formula(cmop);
        cmop->cmo_deal_has_prepay_penalties = 1;
        return check_refs(cmop, pip, ymp->ym_expr_formula, "YM_FORMULA");
    case KW_PREPAY_LOCKOUT_WHEN: {
        bool had_orig = false;
        if (ymp->ym_expr_lockout_when) {
            // Has to be read before the old expression is dropped. The mark is then carried over
            // by making the new expression its own original.
            had_orig = expr_get_origexpr(ymp->ym_expr_lockout_when) != nullptr;
            loanterm::drop_expr(ymp->ym_expr_lockout_when);
        }
        ymp->ym_expr_lockout_when = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
        cmop->cmo_has_lockout_formulas = cmop->cmo_has_lockout_formulas2 = 1;
        cm_pars_end_expr(cmop);
        if (had_orig) expr_set_origexpr(ymp->ym_expr_lockout_when, ymp->ym_expr_lockout_when);
        return check_refs(cmop, pip, ymp->ym_expr_lockout_when, "PREPAY_LOCKOUT");
    }
    case KW_PREPAY_LIMIT: {
        // The position in prepay_limit_words is the index into ym_expr_limit: BALANCE 0, AMOUNT 1.
        // Without a match, the existing limits stay untouched.
        const int slot = pars_ith_name_from_list2(cmop, prepay_limit_words, 0, 1, 1, -1);
        if (slot < 0) return;
        loanterm::drop_expr(ymp->ym_expr_limit[slot]);
        ymp->ym_expr_limit[slot] = parse_formula(cmop);
        return check_refs(cmop, pip, ymp->ym_expr_limit[slot], "PREPAY_LIMIT");
    }
    default: return read_flags(cmop, pip, ymp, kw);
    }
}

// Accepts a null record and clears the caller's pointer before releasing. Other phases' pointers
// to the same record are not cleared here.
void cm_free_ymp(CMO *cmop, YM **ympp)
{
    YM *ymp = *ympp;
    if (!ymp) return;
    *ympp = nullptr;
    if (ymp->ym_vflags) norvasys_free(ymp->ym_vflags, 0, cmopars_sysp(cmop), nullptr);
    if (ymp->ym_vpoints && ymp->ym_vpoints != CMO_ZEROVECT) norvasys_free(ymp->ym_vpoints, 0, cmopars_sysp(cmop), nullptr);
    drop_calc_points(cmop, ymp);
    // The penalty schedule may belong to someone else, so it is released only when the record is
    // flagged as its owner.
    if (ymp->ym_vsched_penalty && ymp->ym_sched_penalty_owned)
        norvasys_free(ymp->ym_vsched_penalty, 0, cmopars_sysp(cmop), nullptr);
    loanterm::drop_expr(ymp->ym_expr_formula);
    loanterm::drop_expr(ymp->ym_expr_lockout_when);
    loanterm::drop_expr(ymp->ym_expr_limit[0]);
    loanterm::drop_expr(ymp->ym_expr_limit[1]);
    // The record goes last, since the releases above still read its fields.
    norvasys_free(ymp, sizeof *ymp, cmopars_sysp(cmop), nullptr);
}
