/*
** The deal functions of the exp family, by their position in
** lcl_fcnnames_exp. LOAN, POOL and ASSET read the current loan
** (cmosymbl_pool.cpp), LOAN_RMTG its reverse-mortgage values
** (cmosymbl_loan_rml.cpp); the table, calendar, index and exchange-rate
** functions are in cmosymbl_tables.cpp and cmosymbl_index.cpp; the group
** reverse-mortgage and student-loan values are read here. Each other
** function comes with its own evaluator; IRR reads an IRR account here.
*/
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_pv.h"
#include "engine/symbols/cmosymbl_tables.h"
#include "formula/parseval_int.h"

namespace {

/* CONTRIBUTED_AMT as the first argument of LOAN, POOL and ASSET. */
constexpr double kContributedAmt = 9635;
/* The COLL quantity FACTOR_PAYDATE. */
constexpr int kCollFactorPaydate = 30;

// Scans the name table up to its null end marker and compares whole names, so PV_CLASS does not
// match PV_CLASS_GENERIC. A name the table lacks gives -1, which equals no position of zero or
// more, so the branch for that name is then not taken. The callers keep the result in
// function-local statics, so each lookup runs once per process, and the table must not be
// reordered after the first evaluation.
int exp_position(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (strcmp(lcl_fcnnames_exp[i], name) == 0) return i;
    return -1;
}

// Picks out the three names that share one evaluator and one argument layout. They are looked up
// by name rather than by fixed number, so moving them within the table needs no change here.
bool is_loan_function(int pos)
{
    static const int loan = exp_position("LOAN"), pool = exp_position("POOL"), asset = exp_position("ASSET");
    return pos == loan || pos == pool || pos == asset;
}

/* COLL: the collateral-context check (not for FACTOR_PAYDATE once the
** factor pay date is known), then the quantity over its groups. */
double eval_coll(CMO *cmop, EXPR exprp, int fcnno, double *args, int nargs)
{
    // The quantity code is mandatory, with no upper limit on what follows it. The 0.0 matters when
    // the argument check comes back instead of ending the run: args[0] must not be read below.
    if (nargs < 1 || !args) {
        cmsym_args_chk(cmop, nargs, 1, INT_MAX, fcnno);
        return 0.0;
    }
    const int k = cm_deal_int(args[0]);
    // The && short-circuits, so with k = 30 and a factor pay date set the context check is not
    // called at all. With k = 30 and no date, or with another quantity, it runs, and a nonzero
    // answer makes the value 0.0.
    if (!(k == kCollFactorPaydate && cmop->cmo_factor_paydate > 0) && cmsymbl_collat_check(cmop, -fcnno, 0))
        return 0.0;
    // The header can be null, so it is tested before its flags are read. The assigned value is
    // taken only when the assign flag is set, otherwise 0.0 goes along. The evaluator gets the
    // arguments after the quantity code, a count of 0 when the code stood alone.
    const EXPR_HEADER *h = expr_hdr(exprp);
    const bool assign = h && (h->expr_flags & EXPR_FLAG_ASSIGN);
    return cmo_eval_coll_symnames(cmop, k, args + 1, nargs - 1, assign, assign ? h->expr_assign_val : 0.0);
}

void mark_coll_use(CMO *cmop)
{
    // Only a marker of zero or less is raised to 1. A positive value set elsewhere is kept, so
    // repeated calls change nothing.
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
}

/* COLL_RMTG(name [, g]): the group's reverse-mortgage value, summed since
** the last payment-rule period (the balances: the period's own). */
double eval_coll_rmtg(CMO *cmop, int fcnno, const double *args, int nargs)
{
    // The context check comes before the marker, so a refused read does not record collateral use.
    // The marker comes before the argument check, so a call with a bad argument count still
    // records it.
    if (cmsymbl_collat_check(cmop, -fcnno, 0)) return 0.0;
    mark_coll_use(cmop);
    cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
    if (nargs < 1 || !args) return 0.0;
    const int kind = cm_deal_int(args[0]);
    // An omitted group is passed on as 0.
    const int g = nargs > 1 ? cm_deal_int(args[1]) : 0;
    // The value is read from scope.deal(), while the checks above ran on cmop. The scope object
    // has to outlive the read, and it does, because locals are destroyed only after the return
    // expression has been computed.
    CmMainDealScope scope(cmop);
    return cm_coll_rmtg_misc(scope.deal(), kind, g, 1);
}

/* COLL_STUDENT(name [, LAGMON_n] [, g]): the group's student-loan value
** summed since the last payment-rule period, or n months back. The lag is
** the code less 9001 as it stands, so the codes above 9500 read ahead by
** the period reader's own rule. */
double eval_coll_student(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (cmsymbl_collat_check(cmop, -fcnno, 0)) return 0.0;
    mark_coll_use(cmop);
    cmsym_args_chk(cmop, nargs, 1, 3, fcnno);
    if (nargs < 1 || !args) return 0.0;
    const int kind = cm_deal_int(args[0]);
    // The last argument of the reader carries two meanings: 1 asks for the sum since the last
    // payment-rule period, as eval_coll_rmtg always does, while zero or less is a month lag. The
    // default of 1 therefore stands unless a lag code is given.
    int g = 0, a = 1;
    if (nargs > 1) {
        // The second argument is either a lag code or a group, told apart by its range alone, both
        // ends included. A group number must therefore lie outside that range. Code 9004 gives a =
        // -3, three months back, and 9001 gives 0; the group then moves to the third argument, 0
        // if absent.
        if (args[1] >= CM_LAGMON_FIRST_CODE && args[1] <= CM_LAGMON_LAST_CODE) {
            a = -(cm_deal_int(args[1]) - CM_LAGMON_FIRST_CODE);
            g = nargs > 2 ? cm_deal_int(args[2]) : 0;
        } else {
            g = cm_deal_int(args[1]);
        }
    }
    CmMainDealScope scope(cmop);
    return cm_coll_stl_misc(scope.deal(), kind, g, a);
}

/* The items of cmo_irr_symnames. */
enum { IRR_ORIGBAL = 0, IRR_CURBAL = 1, IRR_ACCRUE = 2 };

/* IRR(account [, item]): an IRR account's balance as declared (ORIGBAL),
** as it stands in the run (CURBAL, the default: the balance the run started
** it from, grown by the interest it accreted and less what its blocks'
** payments took), or the interest it accreted in the current period
** (ACCRUE). The account's block carries the running figures. */
double eval_irr(CMO *cmop, int fcnno, const double *args, int nargs)
{
    // Too many arguments are reported but do not stop the evaluation if the check returns: the
    // first two are then used. Too few, or no array, give 0.0 because there is no account number
    // to read.
    if (nargs < 1 || nargs > 2 || !args) {
        cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
        if (nargs < 1 || !args) return 0.0;
    }
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    const int item = nargs > 1 ? cm_deal_int(args[1]) : IRR_CURBAL;
    const IRR *irrp = cm_irrno_irrp(dp, cm_deal_int(args[0]), 1);
    // An account number that finds no record gives 0.0, before the item is looked at, so a bad
    // item on an unknown account is not reported.
    if (!irrp) return 0.0;
    switch (item) {
    case IRR_ORIGBAL: return irrp->irr_balance;
    case IRR_CURBAL: return irrp->irr_block.pb_balance;
    case IRR_ACCRUE: return irrp->irr_block.pb_int_paid;
    default: {
        // Reached for an item outside 0 to 2, for instance IRR(1, 5). The error is raised inside
        // the checking bracket and only while that is active, so the 0.0 below is the value when
        // the deal's rules skip it. The buffer holds the text with the longest int.
        char msg[64];
        snprintf(msg, sizeof msg, "Bad IRR() argument: %d", item);
        CmoCheck check(dp, CM_ERRLEVEL_FATAL);
        if (check.active()) cm_errdie(dp, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    }
}

} // namespace

// Dispatches on pos, the place of the function in the name table, through a chain of comparisons
// where the first match returns. Each static position is looked up when control first reaches its
// line, so a name far down costs nothing until a call gets that far. A new function needs both its
// table entry and a branch here, placed before the two predicate tests near the end; with neither
// a branch nor a predicate that accepts it, it ends in the fatal error.
double cm_eval_fcn_exp(CMO *cmop, EXPR exprp, int pos, double *args, int nargs)
{
    if (is_loan_function(pos)) {
        // CONTRIBUTED_AMT is a prefix that shifts the rest by one. Arguments {9635, 12, 3} give at
        // = 1, sym = 12 and one remaining argument, 3; {12, 3} give the same sym and remainder
        // with at = 0. With no arguments, or the prefix alone, sym is -1 and rest is -1, which is
        // passed on as a null array with count 0.
        const int at = nargs > 0 && args[0] == kContributedAmt ? 1 : 0;
        const int sym = nargs > at ? cm_deal_int(args[at]) : -1;
        const int rest = nargs - at - 1;
        return cmo_eval_pool_symnames(cmop, exprp, cmop->cmo_fcn_start[CMO_FAMILY_EXP] + pos, at, sym,
                                      rest > 0 ? args + at + 1 : nullptr, rest > 0 ? rest : 0);
    }
    static const int sched = exp_position("SCHED_AMOUNT"), control = exp_position("PAYRULE_CONTROL");
    static const int lookup_tbl = exp_position("LOOKUP_TBL"), lookup = exp_position("LOOKUP"),
                     daycount = exp_position("DAYCOUNT"), rating = exp_position("RATING_CODE"),
                     index = exp_position("INDEX"), dc_days = exp_position("DC_DAYS_DIFF"),
                     ptr = exp_position("PASS_THRU_RATE"), blockno = exp_position("BLOCKNO"),
                     paymonth = exp_position("IS_PAYMONTH"), forex = exp_position("EXCHANGE_RATE");
    // The evaluators get the number across all families, the start of the exp family plus pos,
    // while the comparisons here use pos alone. Mixing the two would match the wrong function.
    const int fcnno = cmop->cmo_fcn_start[CMO_FAMILY_EXP] + pos;
    if (pos == sched) return cm_eval_sched_amount(cmop, fcnno, args, nargs);
    if (pos == control) return cm_eval_payrule_control(cmop, fcnno, args, nargs);
    static const int expense = exp_position("EXPENSE");
    if (pos == expense) return cm_eval_expense_fcn(cmop, fcnno, args, nargs);
    static const int credit = exp_position("CREDIT_ENHANCEMENT"), prev_credit = exp_position("PREV_CREDIT_ENHANCEMENT");
    // One evaluator serves both names; the last argument is true for the PREV_ form. The same
    // pattern is used below for COLL_P_MISC, LAGVAR_ACCUM and SCHAM_PV_POOL.
    if (pos == credit || pos == prev_credit)
        return cm_eval_credit_enhancement_fcn(cmop, exprp, fcnno, args, nargs, pos == prev_credit);
    static const int student = exp_position("LOAN_STUDENT"), arrearage = exp_position("LOAN_ARREARAGE");
    if (pos == student) return cm_eval_loan_student(cmop, exprp, fcnno, args, nargs);
    if (pos == arrearage) return cm_eval_loan_arrearage(cmop, fcnno, args, nargs);
    static const int loan_rmtg = exp_position("LOAN_RMTG");
    if (pos == loan_rmtg) {
        /* (name) or (INIT, name): the binder puts 1 for INIT before the name */
        cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
        if (nargs < 1 || !args) return 0.0;
        // With two arguments the name is the second and the first is the INIT flag, so {1, 7}
        // reads item 7 with init = 1. With one argument it is the name itself and init is 0, even
        // though its code may be nonzero.
        const int init = nargs >= 2 && cm_deal_int(args[0]) != 0 ? 1 : 0;
        return cmo_eval_loan_rml_symnames(cmop, exprp, init, cm_deal_int(args[nargs >= 2 ? 1 : 0]));
    }
    if (pos == lookup_tbl) return cm_eval_lookup_tbl(cmop, exprp, fcnno, args, nargs);
    if (pos == lookup) return cm_eval_lookup(cmop, exprp, fcnno, args, nargs);
    if (pos == daycount) return cm_eval_daycount(cmop, exprp, fcnno, args, nargs);
    if (pos == rating) return cm_eval_rating_code(cmop, exprp, fcnno, args, nargs);
    if (pos == index) return cm_eval_index(cmop, fcnno, args, nargs);
    if (pos == dc_days) return cm_eval_dc_days_diff(cmop, fcnno, args, nargs);
    if (pos == ptr) return cm_eval_pass_thru_rate(cmop, fcnno, args, nargs);
    if (pos == blockno) return cm_eval_blockno(cmop, fcnno, args, nargs);
    if (pos == paymonth) return cm_eval_is_paymonth(cmop, args, nargs);
    if (pos == forex) return cm_eval_exchange_rate(cmop, fcnno, args, nargs);
    static const int coll = exp_position("COLL");
    if (pos == coll) return eval_coll(cmop, exprp, fcnno, args, nargs);
    static const int xrs_frac = exp_position("XRS_FRAC"), p_misc = exp_position("COLL_P_MISC"),
                     i_misc = exp_position("COLL_I_MISC"), avg_coll = exp_position("AVG_COLL");
    if (pos == xrs_frac) return cm_eval_xrs_frac_fcn(cmop, exprp, fcnno, args, nargs);
    if (pos == p_misc || pos == i_misc) return cm_eval_coll_misc_fcn(cmop, exprp, fcnno, args, nargs, pos == p_misc);
    if (pos == avg_coll) return cm_eval_avg_coll_fcn(cmop, fcnno, args, nargs);
    static const int coll_rmtg = exp_position("COLL_RMTG"), coll_student = exp_position("COLL_STUDENT");
    if (pos == coll_rmtg) return eval_coll_rmtg(cmop, fcnno, args, nargs);
    if (pos == coll_student) return eval_coll_student(cmop, fcnno, args, nargs);
    static const int prepay_speed = exp_position("PREPAY_SPEED");
    if (pos == prepay_speed) return cm_eval_prepay_speed(cmop, fcnno, args, nargs);
    static const int symvar = exp_position("SYMVAR"), const_symvar = exp_position("CONST_SYMVAR"),
                     phaseval = exp_position("PHASEVAL"), lagvar = exp_position("LAGVAR"),
                     lagvar_accum = exp_position("LAGVAR_ACCUM");
    // Both names pass the same trailing 0, so only fcnno and the expression can tell the evaluator
    // which of them was called.
    if (pos == symvar || pos == const_symvar) return cm_eval_symvar_fcn(cmop, exprp, fcnno, args, nargs, 0);
    if (pos == phaseval) return cm_eval_phaseval_fcn(cmop, exprp, fcnno, args, nargs);
    if (pos == lagvar || pos == lagvar_accum)
        return cm_eval_lagvar_fcn(cmop, exprp, fcnno, args, nargs, pos == lagvar_accum, 0);
    static const int find_stsum = exp_position("FIND_COLLAT_STSUM"), stsum_info = exp_position("STSUM_INFO");
    if (pos == find_stsum) return cm_eval_find_collat_stsum_fcn(cmop, fcnno, args, nargs);
    if (pos == stsum_info) return cm_eval_stsum_info_fcn(cmop, fcnno, args, nargs);
    static const int oc_info = exp_position("OC_INFO"), oc_calc = exp_position("OC_CALC");
    if (pos == oc_info) return cm_eval_oc_info_fcn(cmop, fcnno, args, nargs);
    if (pos == oc_calc) return cm_eval_oc_calc_fcn(cmop, fcnno, args, nargs);
    static const int collat_sum = exp_position("COLLAT_SUM");
    if (pos == collat_sum) return cm_eval_collat_sum_fcn(cmop, fcnno, args, nargs);
    static const int trigger = exp_position("TRIGGER");
    if (pos == trigger) return cm_eval_fcn_trigger_args(cmop, fcnno, args, nargs);
    static const int sub_share = exp_position("SUB_SHARE"), cdotest = exp_position("CDOTEST");
    if (pos == sub_share) return cm_eval_sub_share_fcn(cmop, fcnno, args, nargs);
    static const int entitled = exp_position("ENTITLED_PRINCPMT");
    if (pos == entitled) return cm_eval_entitled_princpmt_fcn(cmop, fcnno, args, nargs);
    static const int support_pct = exp_position("SUPPORT_PCT"), orig_support_pct = exp_position("ORIG_SUPPORT_PCT");
    if (pos == support_pct) return cm_eval_support_pct_fcn(cmop, fcnno, args, nargs);
    if (pos == orig_support_pct) return cm_eval_orig_support_pct_fcn(cmop, fcnno, args, nargs);
    if (pos == cdotest) return cm_eval_cdotest_fcn(cmop, fcnno, args, nargs);
    static const int cdotest_wavg = exp_position("CDOTEST_WAVG_WITH_IDL");
    if (pos == cdotest_wavg) return cm_eval_cdotest_wavg_with_idl_fcn(cmop, exprp, fcnno, args, nargs);
    static const int pv_pool = exp_position("PV_POOL"), scham_pv_pool = exp_position("SCHAM_PV_POOL");
    if (pos == pv_pool || pos == scham_pv_pool)
        return cm_eval_pv_pool_fcn(cmop, fcnno, args, nargs, pos == scham_pv_pool);
    static const int pv_class = exp_position("PV_CLASS"), pv_generic = exp_position("PV_CLASS_GENERIC"),
                     pv_penalty = exp_position("PV_CLASS_PENALTY"), forecast = exp_position("CLASS_FORECAST");
    // The last argument selects the variant within one evaluator: 0 for PV_CLASS, 1 for
    // PV_CLASS_GENERIC, 2 for PV_CLASS_PENALTY. CLASS_FORECAST has its own evaluator.
    if (pos == pv_class) return cm_eval_pv_class_fcn(cmop, fcnno, args, nargs, 0);
    if (pos == pv_generic) return cm_eval_pv_class_fcn(cmop, fcnno, args, nargs, 1);
    if (pos == pv_penalty) return cm_eval_pv_class_fcn(cmop, fcnno, args, nargs, 2);
    if (pos == forecast) return cm_eval_class_forecast_fcn(cmop, fcnno, args, nargs);
    static const int mwa_calc = exp_position("MAKE_WHOLE_AMT_CALC"), mwa = exp_position("MAKE_WHOLE_AMT");
    if (pos == mwa_calc) return cm_eval_make_whole_calc_fcn(cmop, fcnno, args, nargs);
    if (pos == mwa) return cm_eval_make_whole_fcn(cmop, fcnno, args, nargs);
    static const int abssum = exp_position("ABS_SUMMARY_INFO"), optredeem = exp_position("OPTREDEEM"),
                     treas = exp_position("TREAS"), agginfo = exp_position("AGGINFO");
    if (pos == abssum) return cm_eval_abs_summary_info_fcn(cmop, fcnno, args, nargs);
    if (pos == optredeem) return cm_eval_optredeem_fcn(cmop, fcnno, args, nargs);
    if (pos == treas) return cm_eval_treas_fcn(cmop, fcnno, args, nargs);
    if (pos == agginfo) return cm_eval_agginfo_fcn(cmop, fcnno, args, nargs);
    static const int hedge = exp_position("HEDGE");
    if (pos == hedge) return cm_eval_hedge_fcn(cmop, fcnno, args, nargs);
    static const int pv_hedge = exp_position("PV_HEDGE");
    if (pos == pv_hedge) return cm_eval_pv_hedge_fcn(cmop, fcnno, args, nargs);
    static const int prev_intpmt = exp_position("PREV_TR_INTPMT");
    if (pos == prev_intpmt) return cm_eval_prev_tr_intpmt_fcn(cmop, fcnno, args, nargs);
    static const int irr = exp_position("IRR");
    if (pos == irr) return eval_irr(cmop, fcnno, args, nargs);
    static const int xirr = exp_position("XIRR");
    if (pos == xirr) return cm_eval_xirr_fcn(cmop, fcnno, args, nargs);
    // The last two groups are recognised by predicates instead of names, and their evaluators take
    // pos, not fcnno. They are asked after the named branches, so a name handled above never gets
    // here even if a predicate would accept it.
    if (cm_is_eval_ctl_fcn(pos)) return cm_eval_ctl_fcn(cmop, exprp, pos, args, nargs);
    if (cm_is_loan_variant_fcn(pos)) return cm_eval_loan_variant_fcn(cmop, exprp, pos, args, nargs);
    /* Every name a formula can bind has its case above; only the unnamed
    ** slot is left, and no formula reaches it. */
    char msg[96];
    // The number printed includes the start of the family: with a start of 200, position 7 shows
    // as 207. Subtract the start to find the table entry.
    snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad function# %d", fcnno);
    // This raise is made directly, without the checking bracket that eval_irr uses. No value is
    // returned after it, so the function relies on cm_dead_errdie not coming back.
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}
