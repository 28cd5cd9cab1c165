/*
** Completion of a pool after its keyword list, second half: loan
** attributes, the pool's group, excess-servicing shares, the months to the
** next payment from the cut-off date, the current payment, the sanity
** checks on terms, balloons and fees, the minimum original term, the
** cash-flow type and the instrument tranches of a USER# deal.
*/
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmobdcenter.h"
#include "sys/commutil_mem.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "sys/commutil_num.h"
#include "engine/records/cmoentity_name.h"

namespace {

// Marks a value that was never given, which is distinct from a given 0. Code below must test for
// it, or turn it into 0, before doing arithmetic with the field.
constexpr double kUnset = PI_NOT_SET_DBL;
constexpr int32_t kUnsetI = PI_NOT_SET_INT;
constexpr int kMaxMonths = 1200;

// Many rules below depend on this state: the same pool fields are filled once from the CDI text
// and may be completed again from a later update, where values already on the pool count.
bool reading_cdi(CMO *cmop) { return cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI; }

/* A group holds at most two CASH pools. */
void cash_pool(CMO *cmop, POOL_INFO *pip)
{
    GROUP *gp = cm_setup_group(cmop, pip->pi_groupno);
    if (!gp) return;
    POOL_INFO **cash = gp->group_cash_pools;
    // The slot test also accepts the pool already stored there, so completing the same pool a
    // second time neither takes the second slot nor reports a clash.
    if (!cash[0] || cash[0] == pip) {
        cash[0] = pip;
        cmop->cmo_has_cash_pools = 1;
        // The vector belongs to the group, not to the pool, so it is allocated and zeroed once and
        // survives a repeated call.
        if (!gp->group_cash_vect) {
            const size_t bytes = sizeof(double) * GROUP_CASH_VECT_N;
            gp->group_cash_vect = (double *)norvasys_sizemalloc_exact(bytes, &cmop->cmo_sys, nullptr);
            std::memset(gp->group_cash_vect, 0, bytes);
        }
    } else if (cash[1] && cash[1] != pip) {
        // Both slots are held by other pools. In mode 2 this third pool is let through without a
        // message, but it is not entered in the group's slots; it still gets its subaccount shares
        // below.
        if (cmop->cmo_cash_pool_mode != 2) {
            const std::string msg = cmopars_fmt("Loan %s marked as CASH, but group %d already has CASH collateral "
                                                "elements (loan %s and loan %s)",
                                                cm_pip_name(pip), pip->pi_groupno, cm_pip_name(cash[0]),
                                                cm_pip_name(cash[1]));
            /* A deal that collects its first error keeps the message for later. */
            if (cmop->cmo_keep_first_error) {
                // Only the first message is kept, cut to the size of the buffer; a later one does
                // not overwrite it.
                if (!cmop->cmo_first_error[0])
                    snprintf(cmop->cmo_first_error, sizeof cmop->cmo_first_error, "%s", msg.c_str());
            } else {
                cm_pool_fatal(cmop, msg);
            }
        }
    } else {
        // Reached when the second slot is empty or already holds this pool, so a repeated call
        // just stores the same pointer again.
        cash[1] = pip;
    }
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    if (!sp->cmpiserv_cash_subacct) sp->cmpiserv_cash_subacct = cmopars_zalloc<PI_CASH_SUBACCT>(cmop);
    PI_CASH_SUBACCT *f = (PI_CASH_SUBACCT *)sp->cmpiserv_cash_subacct;
    // A principal share of 0 counts as not given and takes what interest leaves: interest 0.3
    // gives principal 0.7.
    if (f->subacct_princ_frac == 0.0) {
        f->subacct_princ_frac = 1.0 - f->subacct_int_frac;
    } else {
        // With both shares given they need not fill the whole: 0.3 + 0.6 = 0.9 passes, while 0.5 +
        // 0.6 = 1.1 is an error. The 1e-12 absorbs floating-point rounding in shares meant to add
        // up to exactly 1.
        const double sum = f->subacct_int_frac + f->subacct_princ_frac;
        if (sum > 1.0 + 1e-12)
            cm_pool_fatal(cmop, cmopars_fmt("For CASH pool %s CASH_SUBACCOUNT_FRAC (INTEREST+PRINCIPAL) of %.10f exceeds 1. ",
                                            cm_pip_name(pip), sum));
    }
}

/* Penalty codes against the YM formula and the stages. */
void yield_maintenance(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    const YM *ym = static_cast<const YM *>(pip->pi_ymp);
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    // The two cases exclude each other: without a formula the codes are searched for one that
    // needs it, and with a formula the stages are searched for features that cannot be combined
    // with it.
    if (!ym->ym_expr_formula) {
        // The bound is inclusive because slot 0 is used as well as slots 1 to ym_nflags. One
        // message per loan is enough, hence the break at the first hit.
        for (int i = 0; i <= ym->ym_nflags; i++) {
            const int c = ym->ym_vflags ? ym->ym_vflags[i] : 0;
            if (c == 8 || c == 9 || c == 44 || c == 76) {
                cm_pool_fatal(cmop, "PREPAY_FLAG with YM  requires YM_FORMULA ");
                break;
            }
        }
    } else if (sp) {
        if (sp->cmpiserv_flags & PISERV_NEXTPAY_EXT)
            cm_pool_fatal(cmop, cm_pool_msg(cmop, pip, "NEXTSTAGE with variable frequency could not be combined with "
                                                       "YM_FORMULA"));
        if (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT)
            cm_pool_fatal(cmop, cm_pool_msg(cmop, pip, "NEXTSTAGE with variable daycount could not be combined with "
                                                       "YM_FORMULA"));
    }
    // Runs with or without a formula, for every pool that has penalty data.
    cm_check_balloon_penalty_period(cmop, k);
}

/* Steps 1 to 8. */
void attributes_group_and_nextpay(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    // The attribute record is created here so that the block below has a place to record the
    // original balloon; a loan without a balloon gets none.
    if (pip->pi_balloon > 0 && !pip->pi_loanattrp && cmop->cmo_real_collat && reading_cdi(cmop))
        cm_pars_make_loanattrp(cmop, pip);
    if (LOANATTR *la = pip->pi_loanattrp) {
        // Zeroing during the CDI makes the next test true for a pool being defined, so the
        // original balloon is taken from the current pi_balloon. In an update a non-zero value
        // stays as it is.
        if (reading_cdi(cmop)) la->loanattr_orig_balloon = 0;
        if (k.defines_pool && la->loanattr_orig_balloon == 0) {
            if (!reading_cdi(cmop) && la->loanattr_n_balloon_ext > 0)
                cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("For non- REAL_COLLAT deal %.200s loan %s balloon extension requires "
                                          "ORIG_BALLOON in CDU",
                                          cm_pool_dealname(cmop), cm_pip_name(pip)));
            la->loanattr_orig_balloon = pip->pi_balloon;
        }
        // A separately given address wins; street and city are joined with a comma only when there
        // is none.
        if ((la->loanattr_street || la->loanattr_city) && !la->loanattr_address)
            la->loanattr_address = cpymalloc_glue_strings(cmop, la->loanattr_street, la->loanattr_city, ", ");
    }
    if (pip->pi_ymp) yield_maintenance(cmop, k);
    const QELMMISC_ALTERCOLLAT *alt = cmop->cmo_altercollatp;
    if (alt && alt->altc_ignore_age) {
        // Unset terms must become 0 before the subtraction, or the marker value would end up in
        // the age. With an original term of 360 and 350 remaining, the age since issue becomes 10.
        if (pip->pi_origterm == kUnsetI) pip->pi_origterm = 0;
        if (pip->pi_bv_remterm == kUnsetI) pip->pi_bv_remterm = 0;
        pip->pi_wala_issue = pip->pi_origterm - pip->pi_bv_remterm;
    }
    cmo_update_group_from_pip(cmop, pip);
    // A pool bought during a run (cmo_buy_per not 0) does not take one of the group's two CASH
    // slots.
    if (pip->pi_category == PI_CATEGORY_CASH && !cmop->cmo_buy_per) cash_pool(cmop, pip);
    // The middle share is whatever the outer two leave, so the three add up to 1: 0.2 and 0.3 give
    // 0.5.
    if (k.xrs_syntax == 1 && pip->pi_xrs_frac)
        pip->pi_xrs_frac[1] = 1.0 - pip->pi_xrs_frac[0] - pip->pi_xrs_frac[2];
    CMO_PISERV_INFO *sp = pip->pi_servp;
    const bool nonperf = sp && sp->cmpiserv_nonperf_type > 0;
    if (nonperf && sp->cmpiserv_nextpay_mos > 0)
        cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, "NON_PERFORMING asset can't have advanced NEXT_PAYDATE");
    // A positive next-payment value already on the pool wins over the one derived from the cut-off
    // date, and a non-performing asset gets none.
    if (cmop->cmo_cutoff_date && !nonperf && !(sp && sp->cmpiserv_nextpay_mos > 0)) {
        const int32_t m = cm_pi_nextpay_from_cutoff_date(cmop, pip, cmop->cmo_cutoff_date, 0);
        if (m > 0) cm_pip_servp(cmop, pip)->cmpiserv_nextpay_mos = m;
        // Loans paying less often than monthly also get a second figure, from the same function
        // with its last argument 1. As with the first, a result of 0 or less is dropped and the
        // field keeps its value.
        if (cm_pi_freqmos(cmop, pip, nullptr) > 1) {
            const int32_t m2 = cm_pi_nextpay_from_cutoff_date(cmop, pip, cmop->cmo_cutoff_date, 1);
            if (m2 > 0) cm_pip_servp(cmop, pip)->cmpiserv_nextpay2_mos = m2;
        }
    }
}

/* A reset date moved forward by its period until it is positive. */
void forward_until_positive(int32_t &next, int32_t per)
{
    // With a period of 12, -5 becomes 7 and 0 becomes 12. Without a positive period the loop could
    // not end, so the value is left at 0 or below and the caller has to deal with it.
    if (per > 0)
        while (next <= 0) next += per;
}

/* The penalty codes and values of a prefunded loan start t periods later. */
void shift_penalty_codes(YM *ym, int t)
{
    if (!ym || t <= 0 || !ym->ym_vflags) return;
    // ym_vpoints may point at CMO_ZEROVECT instead of an array of the loan's own; that vector must
    // not be written through, so the values are moved only when the array is the loan's.
    const bool own_points = ym->ym_vpoints && ym->ym_vpoints != CMO_ZEROVECT;
    // The shift passes the end of the schedule, so its last code is the one that remains, as a
    // schedule of one entry.
    if (t >= ym->ym_nflags) {
        ym->ym_vflags[1] = ym->ym_vflags[ym->ym_nflags];
        if (own_points) ym->ym_vpoints[1] = ym->ym_vpoints[ym->ym_nflags];
        ym->ym_nflags = 1;
        if (ym->ym_nextra > 0) ym->ym_nextra = 1;
    } else {
        ym->ym_nflags -= t;
        // The extra count shrinks with the shift but stays at 1 or more once it was positive: 4
        // shifted by 2 gives 2, and 4 shifted by 5 gives 1.
        if (ym->ym_nextra > 0) ym->ym_nextra = t >= ym->ym_nextra ? 1 : ym->ym_nextra - t;
        // Copies within the same array, so the index must rise: each source is read before it is
        // overwritten. With 5 codes and t = 2, codes 3, 4 and 5 move to slots 1 to 3.
        for (int i = 1; i <= ym->ym_nflags; i++) {
            ym->ym_vflags[i] = ym->ym_vflags[i + t];
            if (own_points) ym->ym_vpoints[i] = ym->ym_vpoints[i + t];
        }
    }
    // Slot 0 repeats slot 1, so it has to be refreshed after the move.
    ym->ym_vflags[0] = ym->ym_vflags[1];
    if (own_points) ym->ym_vpoints[0] = ym->ym_vpoints[1];
}

/* Step 9 for a prefunded loan: the terms as seen after the prefund period,
** checked, then shifted. */
void prefund(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    const int p = sp ? sp->cmpiserv_prefund_nmos : 0;
    if (!sp || p <= 0) {
        // A pool of prefund type without prefund months still goes through this adjustment, but
        // nothing is shifted or checked here.
        cm_adjust_pi_for_prefund(cmop, pip, 0);
        return;
    }
    PI_ARM *ap = pip->pi_armp;
    const int xprefund = k.xprefund_flag ? *k.xprefund_flag : 0;
    // Step-up schedules, and loans whose xprefund flag is set, keep their reset dates. Otherwise a
    // reset 3 months away with a prefund of 5 and a period of 6 goes to -2 and then forward to 4.
    if (xprefund == 0 && ap && !ap->arm_stepupp) {
        ap->arm_nmos_till_reset -= p;
        forward_until_positive(ap->arm_nmos_till_reset, ap->arm_resetper);
        ap->arm_nmos_till_pmt_reset -= p;
        forward_until_positive(ap->arm_nmos_till_pmt_reset, ap->arm_pmt_resetper);
    }
    // Resets move by the prefund months alone, but the interest-only period and penalty codes also
    // move by the deal's age. At age 3 with 2 prefund months t is 5: 24 interest-only months
    // become 19, while 4 run out and the loan amortizes regularly.
    const int t = cm_collat_deal_age(cmop) + p;
    if (pip->pi_noamort_mos > 0) {
        pip->pi_noamort_mos -= t;
        if (pip->pi_noamort_mos <= 0) {
            pip->pi_noamort_mos = 0;
            pip->pi_amort_type = AMORT_REGULAR;
        }
    }
    shift_penalty_codes(static_cast<YM *>(pip->pi_ymp), t);
    // This record holds copies of the interest-only months and the amortization type, so it is
    // refreshed after both have been shifted.
    if (AMORT_INFO *ai = sp->cmpiserv_amortinfop) {
        ai->amort_schedno = pip->pi_noamort_mos;
        ai->amort_sched_type = pip->pi_amort_type;
    }
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
        const char *id = cm_pip_name(pip);
        std::string msg;
        // At most one message per loan: a branch is reached only when those above it do not apply,
        // and that includes the ones that set a reset to 0.
        if (pip->pi_remterm != pip->pi_bv_remterm) {
            msg = cmopars_fmt("For loan %s remterm must be equal to bv_remterm ", id);
        } else if (pip->pi_wala != pip->pi_wala_issue) {
            msg = cmopars_fmt("For loan %s age_since_issue must be equal to wala  ", id);
        } else if (ap && ap->arm_nmos_till_reset <= 0) {
            ap->arm_nmos_till_reset = 0;
            msg = cmopars_fmt("For loan %s ARM reset earlier than prefund_end_per and resetper=0 ", id);
        } else if (ap && ap->arm_nmos_till_pmt_reset <= 0) {
            ap->arm_nmos_till_pmt_reset = 0;
            msg = cmopars_fmt("For loan %s ARM paym reset earlier than prefund_end_per and resetper=0  ", id);
        }
        if (!msg.empty()) {
            const LOANATTR *la = pip->pi_loanattrp;
            // A TBA loan is reported whatever its factor; any other loan only while its first
            // factor is positive, and otherwise the message is dropped.
            if (la && la->loanattr_tba == 1) cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, msg + " for TBA loan ( similar to PREFUND ) ");
            else if (pip->pi_factors[0] > 0.0) cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, msg + " for PREFUND loan ");
        }
    }
    // Called after the checks, which compare the terms as they stand before this adjustment.
    cm_adjust_pi_for_prefund(cmop, pip, 0);
    if (sp->cmpiserv_amort_mix_n > 0 && sp->cmpiserv_amort_mix) cm_expand_amort_mix_sched_for_prefund(cmop, pip, sp);
}

/* Steps 9 and 10. */
void prefund_and_curpmt(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    if (pip->pi_gtpm_type == PI_GTPM_PREFUND) {
        // In this pass the prefund shift is skipped, and bit 0x1 is carried in k to cm_fill_cftype
        // at the end of the completion.
        if (cmop->cmo_real_collat && reading_cdi(cmop) && cmop->cmo_real_collat_pass) k.nocheck_flags |= 0x1;
        else prefund(cmop, k);
    }
    CMO_PISERV_INFO *sp = pip->pi_servp;
    // Three cases: no CURPMT given, where a stored expression may supply the payment; a value of 0
    // or more, handled below; and any other negative value, which leaves pi_curpmt alone.
    if (k.curpmt == kUnset) {
        if (sp && sp->cmpiserv_expr_curpmt)
            pip->pi_curpmt = cm_eval_pool_expr_collatper(cmop, pip, nullptr, sp->cmpiserv_expr_curpmt, -1);
    } else if (k.curpmt >= 0.0) {
        const int32_t age = pip->pi_wala == kUnsetI ? 0 : pip->pi_wala;
        const bool cdi = reading_cdi(cmop);
        // The months compared are those left after any prefund shift, and the bound is inclusive:
        // with 24 interest-only months a loan aged 24 is still inside, one aged 25 is not.
        if (pip->pi_noamort_mos > 0 && age <= pip->pi_noamort_mos && k.in_collat_section) {
            /* Inside the interest-only period CURPMT is the payment after it. */
            AMORT_INFO *ai = cm_pars_make_amortinfop(cmop, cm_pip_servp(cmop, pip));
            // A positive post-period payment already stored is kept. From the CDI it is the given
            // CURPMT; from an update it is the payment the pool already carries, if positive,
            // since the update's own figure becomes the current payment below.
            if (!(ai->amort_post_io_curpmt > 0.0)) {
                const double v = cdi ? k.curpmt : (pip->pi_curpmt > 0.0 ? pip->pi_curpmt : kUnset);
                ai->amort_post_io_curpmt = v == 0.0 ? PI_EXPLICIT_ZERO : v;
            }
            ai->amort_post_io_in_cdi = cdi ? 1 : 0;
            if (cdi) {
                // The CDI figure has gone to the post-period field, so the current payment is
                // cleared and the assignment at the end must be skipped.
                pip->pi_curpmt = 0.0;
                return;
            }
        } else if (!cdi && sp && sp->cmpiserv_amortinfop && sp->cmpiserv_amortinfop->amort_post_io_in_cdi) {
            // An update gives a payment that is not an interest-only one, so the post-period
            // payment remembered from the CDI is cleared together with its mark.
            sp->cmpiserv_amortinfop->amort_post_io_curpmt = 0.0;
            sp->cmpiserv_amortinfop->amort_post_io_in_cdi = 0;
        }
        // A given zero is stored as PI_EXPLICIT_ZERO so that it can be told from a field that
        // merely holds 0.0.
        pip->pi_curpmt = k.curpmt == 0.0 ? PI_EXPLICIT_ZERO : k.curpmt;
    }
}

/* A TBA loan bought in a run must fit the deal's vectors. Before a run has
** handed the deal the host's purchase limit (the top deal's limit still 0,
** as the deal record starts; a run copies the host's setting and raises it
** to the longest reinvestment term), the loan's months from the purchase
** are held to that limit. Once it is set, the loan's remaining term plus
** the deal's age must fit the deal's longest vector. The remaining term of
** the text dated at the purchase already counts the run's periods up to
** it, so the age is that of the deal as read (the periods before its first
** forecast period), not the run's current period. */
static void tba_length_limit(CMO *cmop, POOL_INFO *pip)
{
    const int age = cmop->cmo_user_instr_line ? 0 : std::max(0, cmop->cmo_startper - 1);
    // Writes the 0 back to the pool, unlike the checks in sanity_checks, which work on local
    // copies.
    if (pip->pi_remterm == kUnsetI) pip->pi_remterm = 0;
    // The remaining term includes the periods up to the purchase: 400 with a purchase in period 40
    // leaves 360 months from the purchase, the figure shown in the messages.
    const int rem = pip->pi_remterm, from = rem - cmop->cmo_buy_per;
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (topp->cmo_buy_collat_max_remterm == 0) {
        // With a purchase in period 10 and a limit of 360, a remaining term of 370 passes and 371
        // is reported as 361.
        if (rem > cmop->cmo_buy_per + cmop->cmo_buy_collat_max_remterm) {
            const QELM *qp = topp->cmo_assoc_qelmp;
            const bool unset = !qp || qp->qelm_buy_collat_max_remterm == 0;
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For deal %.200s TBA loan %s remaining term (%d) exceeds "
                                      "qelm_buy_collat_max_remterm %s initial setting before calling qelm_cashflows (%d)",
                                      cm_pool_dealname(cmop), cm_pip_name(pip), from, unset ? "default" : "",
                                      cmop->cmo_buy_collat_max_remterm));
        }
        return;
    }
    const int most = std::max(cmop->cmo_default_max_cf_vectsize, cmop->cmo_max_cf_vectsize);
    if (rem + age > most) {
        // The deal's size is raised to the larger of the two limits before the error routine is
        // called. With a limit of 480 and age 4, a remaining term of 476 fits and 477 does not.
        cmop->cmo_max_cf_vectsize = most;
        const std::string what =
            cmopars_fmt("TBA loan %s, starting period (%d) + remaining term (%d) + deal age (%d) = ",
                        cm_pip_name(pip), cmop->cmo_buy_per, from, age);
        cmo_max_cf_vectsize_err(cmop, what.c_str(), 1, rem + age);
    }
}

/* Terms against each other and the 1,200-month limits. */
void sanity_checks(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    /* A bought pool longer than the deal's vectors would be projected past
    ** their end: that limit holds at every error-checking level. */
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba == 1 && cmop->cmo_buy_per && !cmop->cmo_no_length_limit)
        tba_length_limit(cmop, pip);
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS) return;
    // This age comes from the current period, whereas tba_length_limit uses the starting period.
    // It is 0 while the CDI is read and for a USER# deal.
    const int age = reading_cdi(cmop) || cmop->cmo_user_instr_line ? 0 : std::max(0, cmop->cmo_curper - 1);
    // Unset terms count as 0 in the comparisons, and the pool's own fields stay unset.
    const auto v = [](int32_t x) { return x == kUnsetI ? 0 : x; };
    const int rem = v(pip->pi_remterm), bvrem = v(pip->pi_bv_remterm), orig = v(pip->pi_origterm);
    const int wala = v(pip->pi_wala);
    const char *id = cm_pip_name(pip);
    // A pool whose first factor is not positive is not held to its original term.
    if (pip->pi_factors[0] > 0.0) {
        if (rem > orig)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For pool %s remaining term(%d) > original term(%d)", id, rem, orig));
        if ((wala > orig || bvrem > orig) && rem > 1)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For pool %s WALA(%d) > original term(%d) when remterm > 1 ", id, wala, orig));
    }
    // The deal's age is added because a loan's months start at the current period: 1,190 remaining
    // at age 10 just fits in 1,200, at age 11 it does not.
    if (!cmop->cmo_no_length_limit) {
        if (rem + age > kMaxMonths)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For pool: %s remaining term (%d) + deal age (%d) exceeds max limit:  %d", id,
                                      rem, age, kMaxMonths));
        if (bvrem + age > kMaxMonths)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For pool: %s bv-remaining term (%d) + deal age (%d) exceeds max limit: %d", id,
                                      bvrem, age, kMaxMonths));
        if (wala > kMaxMonths)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For pool: %s WALA (%d) exceeds max limit: %d", id, wala, kMaxMonths));
        if (orig > kMaxMonths)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For pool: %s orig term (%d) exceeds max limit: %d", id, orig, kMaxMonths));
    }
    // The unset marker is tested here because balloon_and_min_origterm, which turns it into 0,
    // runs later. A balloon equal to the age is already too early: 60 at age 60 is reported.
    if (pip->pi_balloon != 0 && pip->pi_balloon != kUnsetI && pip->pi_balloon <= wala && !cmop->cmo_real_collat_pass)
        cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                      cmopars_fmt("In CDI file  pool: %s  has BALLOON term <= age ", id));
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp) {
        // Group numbers of 0 or less have no group to look up, so gp can be null and each use
        // below tests it.
        GROUP *gp = pip->pi_groupno > 0 ? cm_setup_group(cmop, pip->pi_groupno) : nullptr;
        // A fee may be set at one level only; a non-zero fee on the pool's group counts as the
        // deal level here. The trustee fee follows the same rule.
        if (sp->cmpiserv_master_serv != 0.0 && (cmop->cmo_has_master_service_fee || (gp && gp->group_master_serv_fee != 0.0)))
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, "Cannot set Master Service Fee at both deal and pool level");
        if (sp->cmpiserv_trustee != 0.0 && (cmop->cmo_has_trustee_fee || (gp && gp->group_trustee_fee != 0.0)))
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, "Cannot set Trustee Fee at both deal and pool level");
        if (pip->pi_category == PI_CATEGORY_TERMLOAN && pip->pi_factors[0] > 0.0 &&
            pip->pi_amort_type != AMORT_NONE && pip->pi_amort_type != AMORT_SCHEDULE)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("Term Loan (%s) must use amort NONE or amort SCHEDULE", id));
        if (sp->cmpiserv_currency) {
            /* The deal's version is the one its first line (or CMOVER_COMPATIBLE) asks for. */
            if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba == 1 &&
                norvasys_version_cmp(cmop->cmo_required_version, "3.1F4") < 0)
                cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("For deal %.200s TBA loan %s CURRENCY AT supported only for CDI with "
                                          "#CMOVER_3.1F4 or later in the first line ",
                                          cm_pool_dealname(cmop), id));
            if (gp && gp->group_currency)
                cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                              cm_pool_msg(cmop, pip, "CURRENCY AT is not allowed for %s with group-level currency exchange ",
                                          cm_entity_name(cmop, CMO_ENTITY_GROUP, pip->pi_groupno)));
        }
        const AMORT_INFO *ai = sp->cmpiserv_amortinfop;
        if (ai && ai->amort_io_amt > 0.0 && pip->pi_balloon <= 0)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For deal %.200s loan %s non-zero AMORT IO_AMT/IO_PCT used but BALLOON term "
                                      "missing",
                                      cm_pool_dealname(cmop), id));
    }
}

const char *bday_name(int method)
{
    if (method == 255) return "QELM_BUSINESSDAY_DEFAULT";
    // The name table is read only for methods 0 to 13; any other number gives an empty name
    // instead of reading past it.
    return method >= 0 && method < 14 ? blk_businessday_list[method] : "";
}

/* The servicing fee's business days are NONE or the loan's. */
void servicing_business_days(CMO *cmop, POOL_INFO *pip)
{
    CMO_PISERV_INFO *sp = pip->pi_servp;
    const bool staged = sp && (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT);
    const auto one = [&](unsigned char &method) {
        // Method 0 passes. When the stages carry their own daycounts, any other method is
        // reported, even one equal to the loan's, because there is no single loan method to match.
        if (method > 0 && (method != pip->pi_businessday_method || staged)) {
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cm_pool_msg(cmop, pip, "SERV businessday method(%s) should be NONE or the same as loan's "
                                                 "DAYCOUNT businessday method(%s)",
                                      bday_name(method), bday_name(pip->pi_businessday_method)));
            // The parameter is a reference, so the loan's method replaces the rejected one in the
            // pool itself.
            method = pip->pi_businessday_method;
        }
    };
    one(pip->pi_serv_businessday_method);
    /* MASTER_SERV's own business-day method follows the same rule. */
    if (sp) one(sp->cmpiserv_master_bday_method);
}


/* Business-day rules take the pool's centre (BUSINESS_CENTER, or
** the deal's, "NYC" when it has none). The centre's set-up checks the name
** before it opens the centre's holiday file. */
void business_centres(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    // The default is stored on the deal at the first pool that needs it, so later pools find it
    // set.
    if (!cmop->cmo_deal_bdcenter) cmop->cmo_deal_bdcenter = norvasys_cpymalloc("NYC", &cmop->cmo_sys, nullptr);
    const char *centre = k.business_center_given ? k.business_center.c_str() : cmop->cmo_deal_bdcenter;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (!sp) return;
    const auto give = [&](BUSINESSDAY *bd) {
        // A centre is set up only for a rule that has a method, so a pool without business-day
        // rules does not ask for one.
        if (bd && bd->bday_method > 0) bd->bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, centre, SETUP_BDCENTER_ALLOW_NEW);
    };
    // The special servicing fee gets a centre only when the pool names one; the deal's default is
    // not applied to it.
    if (k.business_center_given && sp->cmpiserv_special_servfeep) give(sp->cmpiserv_special_servfeep->intrate_bdayp);
    give(sp->cmpiserv_bday_pay);
    give(sp->cmpiserv_bday_reset);
    // The stages after the first have payment and reset rules of their own, so the chain is walked
    // from the second entry.
    if (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT)
        for (PI_ARM *a = pip->pi_armp ? pip->pi_armp->arm_next : nullptr; a; a = a->arm_next)
            if (a->arm_servp) {
                give(a->arm_servp->cmpiserv_bday_pay);
                give(a->arm_servp->cmpiserv_bday_reset);
            }
}

/* Steps 12 to 17. */
void balloon_and_min_origterm(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    servicing_business_days(cmop, pip);
    business_centres(cmop, k);
    // From here on a non-zero balloon means the loan has one.
    if (pip->pi_balloon == kUnsetI) pip->pi_balloon = 0;
    const int32_t orig = pip->pi_origterm == kUnsetI ? 0 : pip->pi_origterm;
    if (pip->pi_balloon > 0 && pip->pi_factors[0] > 0.0 && pip->pi_balloon > orig) {
        /* Update files older than the deal's balloon-check date are only
        ** checked at the light level; a child deal priced from an update
        ** file is not checked. */
        const bool cdu = !reading_cdi(cmop);
        // Only the message is skipped for such a child deal; the balloon beyond the original term
        // is still removed below.
        if (!(cdu && cm_priced_child(cmop))) {
            const bool old_cdu = cdu && cmop->cmo_current_cdu_date < cmop->cmo_balloon_check_date;
            cm_pool_check(cmop, old_cdu ? CM_ERRLEVEL_LIGHT : CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For pool: %s BALLOON term > original term ", cm_pip_name(pip)));
        }
        pip->pi_balloon = 0;
    }
    // Tested after the removal above, so a rejected balloon does not set the deal's balloon flags.
    if (pip->pi_balloon != 0) {
        if (pip->pi_balloon <= pip->pi_wala) cmop->cmo_balloon_before_age = 1;
        cmop->cmo_has_balloons = 1;
    }
    cm_complete_accrual_start(cmop, k);
    if (CMO_PISERV_INFO *sp = pip->pi_servp; sp && sp->cmpiserv_min_origterm > 0) {
        // The minimum is lowered to the original term first and then to the balloon, with a
        // message each time: a minimum of 360 with original term 300 and balloon 120 goes to 300
        // and then to 120.
        if (pip->pi_origterm < sp->cmpiserv_min_origterm) {
            cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                          cmopars_fmt("For pool: %s MIN_ORIGTERM %d > ORIGTERM %d", cm_pip_name(pip),
                                      sp->cmpiserv_min_origterm, pip->pi_origterm));
            sp->cmpiserv_min_origterm = pip->pi_origterm;
        }
        if (pip->pi_balloon > 0 && pip->pi_balloon < sp->cmpiserv_min_origterm) {
            cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                          cmopars_fmt("For pool: %s MIN_ORIGTERM %d > BALLOON %d", cm_pip_name(pip),
                                      sp->cmpiserv_min_origterm, pip->pi_balloon));
            sp->cmpiserv_min_origterm = pip->pi_balloon;
        }
    }
    // When updates are kept against the CDI's loans, a pool that has ARM data now but had none at
    // the start of this text shows that the two disagree.
    if (cm_pool_updates_kept(k) && pip->pi_armp && !k.arm_at_start)
        cm_pool_fatal(cmop, cmopars_fmt("Loan %s is ARM (or STEPUP) in CDI, but not in CDU %s", cm_pip_name(pip),
                                        "Using CDU loans to update the real loans in CDI"));
}

} // namespace

void cm_complete_pool_checks(CMO *cmop, PoolKwCtx &k)
{
    // The order matters: prefunding shifts the terms that the sanity checks compare, those checks
    // see the balloon before it is normalized or removed, and the cash-flow type is filled last,
    // from the finished terms and the flags collected in k.
    attributes_group_and_nextpay(cmop, k);
    prefund_and_curpmt(cmop, k);
    sanity_checks(cmop, k);
    balloon_and_min_origterm(cmop, k);
    POOL_INFO *pip = k.pip;
    // Letter T fixes the type directly and ignores the flags in k.
    if (k.letter == 'T') pip->pi_cftype = 35;
    else cm_fill_cftype(cmop, pip, k.nocheck_flags, 1);
    /* A USER# deal sets up its instrument's tranches from the pool. */
    if (cmop->cmo_user_instr_line) cm_setup_user_instr_tranches(cmop, k);
}
