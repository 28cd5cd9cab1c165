/*
** Collateral allocated to classes by CALCULATE: a group's cash of the
** period, by type (negative amortisation, each interest type, each
** principal type), given to a class as an amount ("A"), a fraction ("F")
** or a percentage ("P") of what the group collected of the type.
**
** The class keeps what it was allocated per type and in total; the deal
** keeps, per principal type, what all classes were allocated, so that
** PAY can check the allocation against the collateral. A principal
** allocation never exceeds the room below the class's balance.
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/waterfall/cmorules.h"
#include "engine/waterfall/cmorules_run.h"
#include "engine/clock/cmoclock.h"

namespace {

enum { ALLOC_PRINCIPAL = 0, ALLOC_INTEREST = 1, ALLOC_NEGAM = 2 };
enum { CP_LIQUIDATED = 3, CP_RECOVERED = 4, CP_TYPES = 16 };
constexpr int kIntTypes = 10; /* the interest types CALCULATE can name */

const char *const coll_i_names[] = {"TOTAL",       "COUPON",      "SHORTFALLS", "PREPAYPENALTY_POINTS",
                                    "PREPAYPENALTY_YM", "PREPAYPENALTY", "TOTSHORT", "NEGAM",
                                    "DEFERINT",    "DEFINTBAL",   "ACCRUED_UNPAID_INT", "LOSSINT",
                                    "BLNEXTFEE",   "EXCESS_I_CARVEOUT", "MASTTRUST_FEE", "FLOAT"};

/* The principal types in the order of the reader's list. */
const char *const coll_p_names[] = {"SCHEDULED", "PREPAID",  "PRINC_TOT",          "LIQUIDATED",   "RECOVERED",
                                    "NET_LOSS",  "COLL_BAL", "COLL_ENDBAL",        "EXCESS_SUB_AMT", "CUSTOM",
                                    "DRAWS",     "PRIORITY_RECOVERED", "REC_PREVLOSS", "FC_PROFIT", "LOSS_PREVLIQ",
                                    "EXCESS_P_CARVEOUT"};

const char *cname(const CLASS *cp) { return cm_longname(cp->class_name); }

PAY_RULE_ARG *first_arg(PAY_RULE_PART *partp)
{
    return partp->prp_nsegs > 0 && partp->prp_segs ? partp->prp_segs[0] : nullptr;
}

/* The head of the allocation trace lines: the CALCULATE title, with the
** part's line number when the debugger shows lines. */
struct Title {
    char text[40];
    Title(CMO *cmop, const PAY_RULE_PART *partp)
    {
        if (cmop->cmo_dbg_show_lines)
            snprintf(text, sizeof text, "wlwl Calculate(%4d)", partp->prp_line);
        else
            snprintf(text, sizeof text, "wlwl Calculate");
    }
};

/* The level of the allocation checks: 12 in a child deal, else 10; 0 when
** the checks do not run (class present-value mode 2, or once the host has
** given the collateral's flows through qelm_override_coll_cf). */
int check_level(CMO *cmop)
{
    const int level = cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < level || cmop->cmo_class_pv_mode == 2 ||
        cmop->cmo_override_coll_remterm > 0)
        return 0;
    return level;
}

void trace_share(CMO *cmop, PAY_RULE_PART *partp, const CLASS *cp, const char *what, double amount, double fraction)
{
    if (cm_payrule_tracing(cmop))
        cm_dbg_printf(cmop, "%s: %s share of %-10.10s grp#%d => $ %.2f  (%f%%)\n", Title(cmop, partp).text, cname(cp), what,
                      partp->prp_groupno, amount, fraction * 100.0);
}

void graded(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

const char *dealname(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void alloc_negam(CMO *cmop, PAY_RULE_PART *partp, CLASS *cp, double v)
{
    double fraction = 0, amount = 0;
    cmo_calc_convert_pct(cmop, cp, partp, &fraction, &amount, cm_coll_i_misc(cmop, 7, partp->prp_groupno, 1), v);
    if (!cmop->cmo_first_period_run) {
        const bool wide = cmop->cmo_closing_sched_case == 12;
        const double slack = wide ? 1000.0 : 0.01, floor = wide ? 1000.0 : 1.0;
        const bool unusual = (!cmop->cmo_negam_princ_only && amount > cp->class_int_due + slack && amount > floor) ||
                             amount < -floor;
        const int level = cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
        if (unusual && cm_cmoerrp(cmop)->cmoerr_errchk_level >= level) {
            char msg[300];
            snprintf(msg, sizeof msg,
                     "Unusual negam amt allocated for class %s (line #%d), negam = %.2f, opt. int. = %.2f", cname(cp),
                     partp->prp_line, amount, cp->class_int_due);
            graded(cmop, level, msg);
        }
    }
    cp->class_alloc_negam += amount;
    trace_share(cmop, partp, cp, "NEGAM", amount, fraction);
}

void alloc_interest(CMO *cmop, PAY_RULE_PART *partp, CLASS *cp, double v)
{
    for (int t = 0; t < kIntTypes; t++) {
        if (!partp->prp_int_items[t]) continue;
        const double base = cm_coll_i_misc(cmop, t, partp->prp_groupno, 1);
        double fraction = 0, amount = 0;
        cmo_calc_convert_pct(cmop, cp, partp, &fraction, &amount, base, v);
        cp->class_alloc_int[t] += amount;
        cp->class_int_due += amount;
        trace_share(cmop, partp, cp, coll_i_names[t], amount, fraction);
        const int level = check_level(cmop);
        if (level && (amount <= -1000.0 || amount >= base + 1000.0)) {
            char msg[400];
            snprintf(msg, sizeof msg, "Deal %.200s Bad CDI \"%s\" allocation rule: allocated $%.2f out of $%.2f on %ld",
                     dealname(cmop), coll_i_names[t], amount, base, (long)cmop->cmo_curdate);
            graded(cmop, level, msg);
        }
    }
}

/* The flagged principal types of the part in the order written (a part
** built without its written order takes them by code). */
std::vector<int> principal_types(const PAY_RULE_PART *partp)
{
    std::vector<int> v;
    for (int i = 0; i < partp->prp_n_coll_order; i++) v.push_back(partp->prp_coll_order[i]);
    if (v.empty())
        for (int p = 0; p < CP_TYPES; p++)
            if (partp->prp_coll_types[p]) v.push_back(p);
    return v;
}

/* An AMOUNT over several principal types is one amount in all: the types
** give it in the order written, each up to what it holds (a negative
** amount each down to minus what the class was allocated of it), and the
** last type takes what is left. */
std::vector<double> split_amount(const CLASS *cp, const std::vector<int> &types, const std::vector<double> &bases,
                                 double total)
{
    std::vector<double> amounts(types.size(), 0.0);
    double left = total;
    for (size_t i = 0; i + 1 < types.size(); i++) {
        const double a = left >= 0 ? std::min(left, std::max(0.0, bases[i]))
                                   : std::max(left, -std::max(0.0, cp->class_alloc_princ[types[i]]));
        amounts[i] = a;
        left -= a;
    }
    if (!amounts.empty()) amounts.back() = left;
    return amounts;
}

/* The principal allocation; returns the settled value. A limit (LIMIT
** entries; below 0 none) caps the period's amount in all, after the value
** is converted and after the class's room. */
double alloc_principal(CMO *cmop, PAY_RULE_PART *partp, CLASS *cp, double v, double limit)
{
    const int g = partp->prp_groupno;
    const std::vector<int> types = principal_types(partp);
    const bool one_amount = partp->prp_calc_kind == 'A' && types.size() > 1;
    std::vector<double> bases;
    double bases_sum = 0, total = 0;
    for (int p : types) {
        const double base = cm_coll_p_misc(cmop, p, g, 1);
        double fraction = 0, amount = 0;
        cmo_calc_convert_pct(cmop, cp, partp, &fraction, &amount, base, v);
        bases.push_back(base);
        bases_sum += base;
        total += amount;
    }
    if (one_amount) total = v;
    const double room = std::max(0.0, cp->class_bal - cp->class_optimal_alloc);
    bool recompute = false;
    if (total >= 0 && room < total) {
        total = room;
        recompute = true;
    } else if (total < 0 && !cmop->cmo_shiftint_limit_allow_negative) {
        if (!(cp->class_optimal_alloc > 0)) total = 0;
        else if (-total > cp->class_optimal_alloc) total = -cp->class_optimal_alloc;
        recompute = true;
    }
    if (limit >= 0 && total > limit) {
        total = limit;
        recompute = true;
    }
    if (recompute) {
        const double ratio = bases_sum > -5e-5 && bases_sum < 5e-5 ? 0.0 : total / bases_sum;
        v = partp->prp_calc_kind == 'A' ? total : partp->prp_calc_kind == 'F' ? ratio : ratio * 100.0;
    }
    const std::vector<double> split = one_amount ? split_amount(cp, types, bases, v) : std::vector<double>();
    const bool to_deal = cp->class_n_subclasses == 0 ||
                         (cp->class_vsubp && cp->class_vsubp[0] && (cp->class_vsubp[0]->class_markbits & CLASS_MARK_DUMMY));
    for (size_t i = 0; i < types.size(); i++) {
        const int p = types[i];
        const double base = bases[i];
        double fraction = 0, amount = 0;
        if (one_amount) {
            amount = split[i];
            fraction = base < 0.0005 ? 0.0 : amount / base;
        } else {
            cmo_calc_convert_pct(cmop, cp, partp, &fraction, &amount, base, v);
        }
        if (amount != 0) {
            /* The allocated principal is what the class is due this period. */
            cp->class_optimal_alloc += amount;
            cp->class_alloc_in += amount;
            cp->class_alloc_princ[p] += amount;
            if (to_deal) cmop->cmo_alloc_princ_amts[p] += amount;
        }
        cmop->cmo_alloc_princ_flags[p] = 1;
        trace_share(cmop, partp, cp, coll_p_names[p], amount, fraction);
        const int level = check_level(cmop);
        /* NEG_OK (2) excuses the type; NO_CHECK (1) only spares it the check in PAY. */
        if (!level || (cmop->cmo_shiftint_coll_flags[p] & 2)) continue;
        const double avail = p == CP_RECOVERED ? std::max(base, cm_coll_p_misc(cmop, CP_LIQUIDATED, g, 1)) : base;
        const bool bad = avail >= 0 ? amount <= -1000.0 || amount >= avail + 1000.0
                                    : amount >= 1000.0 || amount <= avail - 1000.0;
        if (bad) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "Deal %.200s Bad CDI \"%s\" allocation rule at line #%d: allocated $%.2f out of $%.2f on %ld",
                     dealname(cmop), coll_p_names[p], partp->prp_line, amount, avail, (long)cmop->cmo_curdate);
            graded(cmop, level, msg);
        }
    }
    return v;
}

} // namespace

void cmo_calc_convert_pct(CMO *cmop, CLASS *, PAY_RULE_PART *partp, double *fractionp, double *amountp, double base,
                          double value)
{
    switch (partp->prp_calc_kind) {
    case 'F':
        *amountp = base * value;
        *fractionp = value;
        return;
    case 'P':
        *fractionp = value * 0.01;
        *amountp = base * *fractionp;
        return;
    case 'A':
        *amountp = value;
        *fractionp = base < 0.0005 ? 0.0 : value / base;
        return;
    default:
        *amountp = *fractionp = 0;
        cm_prap_errdie(cmop, first_arg(partp), partp->prp_line, "CMO_CALC: Bad Calculate Shiftint type of senior/sub %");
    }
}

void cm_class_alloc_prepare(CMO *cmop, PAY_RULE_PART *partp)
{
    if (!cmop->cmo_first_classp) {
        cm_prap_errdie(cmop, first_arg(partp), partp->prp_line, "Calculate Shiftint: needs classes");
        return;
    }
    if (!cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr)) {
        cm_prap_errdie(cmop, first_arg(partp), partp->prp_line, "Allocation not allowed in non_paymonth_section");
        return;
    }
    if (cmop->cmo_rule_stage == 0) {
        cm_refresh_class_trees(cmop, 0, 3);
        for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
            cp->class_int_due = cm_class_sum_blks2(cmop, cp, CM_BLKSUM_INT_TOPAY, 0);
        cmop->cmo_rule_stage = 1;
    } else if (cmop->cmo_rule_stage == 2 && cm_cmoerrp(cmop)->cmoerr_errchk_level > 9) {
        graded(cmop, CM_ERRLEVEL_MODERATE, "Allocation after tip of bucket not allowed");
    }
}

double cm_class_alloc(CMO *cmop, PAY_RULE_PART *partp, double v, double limit)
{
    CLASS *cp = cmo_classno_p(cmop, partp->prp_classno);
    if (!cp) {
        cm_class_errdieno(cmop, partp->prp_classno);
        return v;
    }
    cp->class_alloc_set = 1;
    const bool passes_down = cp->class_n_subclasses > 0 && cp->class_vsubp && cp->class_vsubp[0] &&
                             (cp->class_vsubp[0]->class_markbits & CLASS_MARK_DUMMY);
    if (v == 0) {
        if (cm_payrule_tracing(cmop))
            cm_dbg_printf(cmop, "%s: %s shares of ??? (skipped for speed up: value is 0) grp#%d => $ 0.00  (0%%)\n",
                          Title(cmop, partp).text, cname(cp), partp->prp_groupno);
    } else {
        if (!cm_groupp(cmop, partp->prp_groupno)) {
            cm_group_errdieno(cmop, partp->prp_groupno);
            return v;
        }
        if (partp->prp_negam_alloc) alloc_negam(cmop, partp, cp, v);
        if (partp->prp_shiftint_kind == ALLOC_INTEREST) alloc_interest(cmop, partp, cp, v);
        if (partp->prp_shiftint_kind == ALLOC_PRINCIPAL) v = alloc_principal(cmop, partp, cp, v, limit);
    }
    /* The statement's last part completes the period's allocation: the
    ** rules pay principal in class-principal mode from now on (a rule
    ** without a source pays from its block's class allocation, and the
    ** principal a block is paid is held to its class's allocation), and
    ** the first PAY of the rules checks the allocation against the
    ** collateral while the bonds have a balance left. */
    if (partp->prp_shiftint_state == 2) {
        cmop->cmo_class_princ_mode = 1;
        double dbal;
        {
            CmMainDealScope scope(cmop);
            dbal = scope.deal()->cmo_deal_curbal;
        }
        if (dbal > 5.0) cmop->cmo_alloc_check_pending = 1;
    }
    if (passes_down) cm_do_dummy_subclasses(cmop, cp);
    return v;
}
