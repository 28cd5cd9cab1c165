/*
** Pool keywords for the payment calendar (PAY_DAY, NEXT_PAYDATE,
** FIRST_PAYDATE), business centres, draws, the servicing record's value
** and flag keywords and STANDARD_HYPERAM.
*/
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmoscenvect.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/qelm_alter_bits.h"
#include "formula/parseval.h"

namespace {

// An instrument line returns early with its own reading of the number. Any other line checks the
// day against what was stored or converted earlier, stores it, then takes CASH_DAY and
// INT_RESET_DAY if they follow, in that order only.
void pay_day(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    LOANATTR *la = k.loanattrp = cm_pars_make_loanattrp(cmop, pip);
    const int day = (int)pars_longint(cmop);
    // On a user instrument line the number may exceed a month: it is a payment delay counted from
    // day 1. The full number less one becomes the delay and the remainder by 30 the pay day. So 45
    // gives pay day 15 and delay 44, while 60 leaves remainder 0, which is raised to day 1, with
    // delay 59.
    if (cmop->cmo_user_instr_line) {
        int d = day;
        if (d > 31) d %= 30;
        if (d == 0) d = 1;
        la->loanattr_pay_day = d;
        pip->pi_delay_days = (unsigned char)(day - 1);
        return;
    }
    // A stored day below 1 counts as not given, and repeating the same day passes. If the check
    // lets a different day through, the later one wins.
    if (la->loanattr_pay_day >= 1 && la->loanattr_pay_day != day)
        cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, cm_pool_msg(cmop, pip, "PAY_DAY set twice "));
    /* Dates already converted on this line used the pay day before this one:
    ** they stay right only while the day falls on the same side of the
    ** collateral determination day. */
    if ((k.keyword_mode == 1 || k.keyword_mode == 2) && pip->pi_servp && cmop->cmo_date_term_seen) {
        // The right-hand side is the same test with a pay day of 1, the day in force before this
        // keyword. With a determination day of 15, PAY_DAY 25 changes the answer (15 < 25, but not
        // 15 <= 0) and is reported, while PAY_DAY 10 leaves both sides false and passes.
        const int cdd = cmop->cmo_collat_determ_day;
        if ((cdd < day) != (cdd <= 0))
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cm_pool_msg(cmop, pip,
                                      "PAY_DAY set too late. For proper date conversion when PAY_DAY(%d) > "
                                      "COLLAT_DETERMINATION_DAY(%d) --> PAY_DAY %d should be set before first date "
                                      "format (or before REMTERM:WALA field)",
                                      day, cdd, day));
    }
    la->loanattr_pay_day = day;
    if (pars_maybe_word(cmop, "CASH_DAY")) la->loanattr_cash_day = (unsigned char)pars_longint(cmop);
    if (pars_maybe_word(cmop, "INT_RESET_DAY")) {
        // A reset day equal to the stored one is accepted even after a reset date has been read,
        // because no conversion would change. A negative number is stored as 0.
        const int v = (int)pars_longint(cmop);
        if (v != la->loanattr_int_reset_day) {
            /* An interest-reset date read before took the reset day in force then. */
            if (cmop->cmo_date_term_seen & CMO_DATE_TERM_INTRESET)
                cm_pool_fatal(cmop, cm_pool_msg(cmop, pip, "INT_RESET_DAY must be used before ARM reset date syntax"));
            la->loanattr_int_reset_day = v < 0 ? 0 : v;
        }
    }
}

/* DAYCOUNT rule [payment business days [reset business days]]: the rules
** of the stage being described when the loan is staged, else the pool's
** own. A stage with rules of its own marks the pool's record, so that the
** rules in force are looked up by loan month. */
void daycount(CMO *cmop, PoolKwCtx &k)
{
    // The work runs in three steps: choose the record that owns the rules (target), replace its
    // day count, then read up to two business day rules into it. psp stays the pool's own record
    // throughout, since the stage mark belongs there even when the rules go to a stage.
    POOL_INFO *pip = k.pip;
    CMO_PISERV_INFO *psp = pip->pi_servp;
    const std::string vector_msg = cm_pool_msg(cmop, pip, "DAYCOUNT vector could not be combined with NEXTSTAGE");
    CMO_PISERV_INFO *target = psp;
    bool stage = false;
    // The rules belong to a stage only when the ARM keywords are filling a stage other than the
    // pool's first one and the pool's record says that it uses NEXTSTAGE or NEXTARM. Otherwise
    // target is the pool's record, which may still be null here and is made later only if a rule
    // is actually read.
    if (k.armp && k.armp != pip->pi_armp && psp &&
        (psp->cmpiserv_flags & (PISERV_USES_NEXTSTAGE | PISERV_USES_NEXTARM))) {
        target = cm_malloc_arm_piservp(cmop, k.armp);
        stage = true;
        if (pip->pi_daycount_method == DAYCOUNT_VECTOR) cm_pool_fatal(cmop, vector_msg);
    }
    // Old rules are released before the new ones are parsed, so the slot never holds two. Only a
    // second DAYCOUNT for the pool itself on a defining line is reported; update lines and stages
    // replace theirs silently.
    if (target && target->cmpiserv_daycountp) {
        if (target == psp && k.defines_pool == 1)
            cm_pool_check(cmop, CM_ERRLEVEL_MODERATE, cm_pool_msg(cmop, pip, "DAYCOUNT set twice "));
        pip->pi_daycount_method = 0;
        cmo_free_daycountp(cmop, &target->cmpiserv_daycountp);
    }
    if (DAYCOUNT *dc = cmo_pars_daycount(cmop, pip, 0, nullptr)) {
        /* The update-file writer closes a per-period list with ";". */
        if (dc->daycount_method == DAYCOUNT_VECTOR) pars_maybe_char(cmop, ';');
        // The servicing record may be created here, so target has to be filled in afterwards when
        // the pool had none.
        psp = cm_pool_servp(cmop, pip);
        if (!target) target = psp;
        if (stage) {
            // A per-period list cannot be tied to a stage. The parsed block is not yet owned by
            // any record at this point, so it is freed before the fatal raise.
            if (dc->daycount_method == DAYCOUNT_VECTOR) {
                cmo_free_daycountp(cmop, &dc);
                cm_pool_fatal(cmop, vector_msg);
            }
            psp->cmpiserv_flags |= PISERV_STAGE_DAYCOUNT;
        } else {
            // The pool keeps a copy of the method number beside the record. It describes the
            // pool's own rules, so a stage leaves it alone here.
            pip->pi_daycount_method = (unsigned char)dc->daycount_method;
        }
        // Ownership of the parsed block passes to the record, which frees it when the next
        // DAYCOUNT replaces it.
        target->cmpiserv_daycountp = dc;
    } else if (psp && psp != target && psp->cmpiserv_daycountp) {
        psp->cmpiserv_flags |= PISERV_STAGE_DAYCOUNT;
    }
    // The first pass reads the payment rule and the second the reset rule. They are told apart by
    // position alone, so a reset rule can be given only after a payment rule.
    for (int which = 0; which < 2; which++) {
        int found = 0;
        BUSINESSDAY *bd = cmo_pars_businessday(cmop, 0, &found);
        // Nothing at the cursor ends the list and leaves the remaining slots as they were. A rule
        // that was found but yielded no block goes on, and clears its slot below.
        if (!found && !bd) return;
        psp = cm_pool_servp(cmop, pip);
        if (!target) target = psp;
        // The slot is a reference into the record, so freeing the old block and storing the new
        // one both act on the record itself.
        BUSINESSDAY *&slot = which == 0 ? target->cmpiserv_bday_pay : target->cmpiserv_bday_reset;
        cmo_free_businessdayp(cmop, &slot);
        if (which == 0 && !stage) pip->pi_businessday_method = 0;
        slot = bd;
        if (stage) {
            // The mark is also set when the stage's rule is empty but the pool has a business day
            // rule, since the stage must then not be given the pool's.
            if (bd || psp->cmpiserv_bday_pay || psp->cmpiserv_bday_reset) psp->cmpiserv_flags |= PISERV_STAGE_DAYCOUNT;
        } else if (bd && which == 0) {
            pip->pi_businessday_method = (unsigned char)bd->bday_method;
        }
    }
}

/* "For deal <name> loan <id>: <text>" of the accrual keywords. */
std::string accrual_msg(CMO *cmop, const POOL_INFO *pip, const char *text)
{
    return cmopars_fmt("For deal %.200s loan %s: %s", cm_pool_dealname(cmop), cm_pip_name(pip), text);
}

/* FIRST_ACCRUAL_DAYS, FIRSTN_ACCRUAL_DAYS and ACCRUAL_START_DATE share one
** block; a second of them on a defining line is refused at level 10 and
** the block starts again in any case. */
void accrual(CMO *cmop, PoolKwCtx &k, int kw)
{
    // The block is cleared before the keyword's own values are read, so nothing of an earlier
    // accrual keyword survives. The mode is written last: 1 for days of the loan, 2 for days given
    // with DEAL, 3 for a start date.
    LOANATTR *la = k.loanattrp = cm_pars_make_loanattrp(cmop, k.pip);
    if (la->loanattr_accrual_mode && k.defines_pool == 1)
        cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                      accrual_msg(cmop, k.pip, "could not combine \"FIRST_ACCRUAL_DAYS\", \"FIRSTN_ACCRUAL_DAYS\" and "
                                               "\"ACCRUAL_START_DATE\" is not supported "));
    la->loanattr_accrual_mode = 0;
    for (double &d : la->loanattr_accrual_days) d = 0.0;
    la->loanattr_accrual_start = 0;
    if (kw == PKW_ACCRUAL_START_DATE) {
        la->loanattr_accrual_start = pars_date_chk_errlevel(cmop, 0);
        la->loanattr_accrual_mode = 3;
        return;
    }
    const bool deal = pars_maybe_word(cmop, "DEAL") != 0;
    if (kw == PKW_FIRST_ACCRUAL_DAYS) {
        const double d = pars_dbl(cmop);
        // A written zero is stored as PI_EXPLICIT_ZERO because a plain 0.0, left by the clearing
        // loop, means that no days were given for that period.
        la->loanattr_accrual_days[1] = d == 0.0 ? PI_EXPLICIT_ZERO : d;
    } else {
        /* A deal whose first collateral accrual is FULL cannot also read
        ** the assets' accrual days or gross interest (ASSET("ACCRUAL_DAYS"),
        ** ASSET("GROSSINT") and the like: the deal's gross-interest mark). */
        if (deal && cmop->cmo_first_collat_accrual == 1 && cmop->cmo_uses_gross_interest)
            cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                          accrual_msg(cmop, k.pip, "the combination of \"FIRSTN_ACCRUAL_DAYS DEAL\", \"DEFINE "
                                                   "FIRST_COLLAT_ACCRUAL FULL\" and ASSET(\"ACCRUAL_DAYS\" or "
                                                   "\"GROSSINT\") is not supported "));
        // Entry 0 is unused: periods run from 1 to 12, hence 13 entries. A list of 30, 0, 31 fills
        // entries 1 to 3, the middle one as PI_EXPLICIT_ZERO, and entries 4 to 12 stay 0.0.
        double v[13] = {};
        const int n = cm_pars_scen_vect_full(cmop, 12, v, 0, nullptr, nullptr, nullptr, 0);
        /* The update-file writer closes the list with ";". */
        pars_maybe_char(cmop, ';');
        for (int i = 1; i <= n && i <= 12; i++) la->loanattr_accrual_days[i] = v[i] == 0.0 ? PI_EXPLICIT_ZERO : v[i];
    }
    la->loanattr_accrual_mode = deal ? 2 : 1;
}

/* TBA [BOUGHT]: a loan still to be bought; its terms raise the deal's TBA
** horizons from the settlement period. */
void tba(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    LOANATTR *la = k.loanattrp = cm_pars_make_loanattrp(cmop, pip);
    // A bought loan is only marked: the name limit, the CLASS_FORECAST test and the horizons below
    // do not apply to it.
    if (pars_maybe_word(cmop, "BOUGHT")) {
        la->loanattr_tba = 2;
        return;
    }
    la->loanattr_tba = 1;
    if (!cmop->cmo_reading_tba_collat && cmopars_ps(cmop)->cmo_pars_state != 4) {
        cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                      cmopars_fmt("TBA loan (%s) in normal collateral section must be labeled: TBA BOUGHT",
                                  cm_pip_name(pip)));
        la->loanattr_tba = 2;
    }
    if (std::strlen(cm_pip_name(pip)) > 14 || pip->pi_pnum[0] == '@')
        cm_pool_fatal(cmop, cmopars_fmt("For TBA loan: %s loan_ID should not exceed %d characters", cm_pip_name(pip), 14));
    if (cmop->cmo_uses_class_forecast)
        cm_pool_fatal(cmop, cmopars_fmt("Deal %.200s with CLASS_FORECAST()/PV_CLASS() can't have TBA loans",
                                        cm_pool_dealname(cmop)));
    // The horizons are counted in deal periods from the settlement period, so each term is added
    // to it. Terms not given become 0 first, as the unset marker must not enter the sums.
    // Settlement period 3 with a remaining term of 360 and a bv term of 358 proposes 363. The
    // horizons are shared by the deal's loans and only ever grow.
    const int per = cm_deal_paydate_to_curper(cmop, cmop->cmo_deal_settle_date);
    if (pip->pi_remterm == PI_NOT_SET_INT) pip->pi_remterm = 0;
    if (pip->pi_bv_remterm == PI_NOT_SET_INT) pip->pi_bv_remterm = 0;
    int32_t *h = cmop->cmo_tba_horizons;
    h[0] = std::max(h[0], std::max(per + pip->pi_remterm, per + pip->pi_bv_remterm));
    h[1] = std::max(h[1], std::max(per + pip->pi_remterm, per + pip->pi_bv_remterm));
    // A loan without a balloon gets 0 in place of the unset marker and leaves the two balloon
    // horizons untouched.
    if (pip->pi_balloon == PI_NOT_SET_INT) {
        pip->pi_balloon = 0;
        return;
    }
    if (pip->pi_balloon > 0) {
        if (pip->pi_wala_raw == PI_NOT_SET_INT) pip->pi_wala_raw = 0;
        if (pip->pi_wala_issue == PI_NOT_SET_INT) pip->pi_wala_issue = 0;
        h[2] = std::max(h[2], per + pip->pi_balloon);
        // The span is measured from the smaller of the two ages, and is at least 1 even when the
        // loan is already older than its balloon. A balloon of 84 with ages 2 and 0 gives max(1,
        // 82, 84) = 84.
        const int32_t span = std::max({1, pip->pi_balloon - pip->pi_wala_raw, pip->pi_balloon - pip->pi_wala_issue});
        h[3] = std::max(h[3], per + span);
    }
}

// Both keywords share one slot in the context, so either one after the other counts as a
// duplicate; the later value and kind replace the earlier if the check lets them through. Nothing
// is written to the pool here: the completion takes the months, the written date and the kind from
// the context.
void next_or_first_paydate(CMO *cmop, PoolKwCtx &k, int kw)
{
    if (k.paydate_kind)
        cm_pool_check(cmop, CM_ERRLEVEL_MODERATE, cm_pool_msg(cmop, k.pip, "duplicated NEXT_PAYDATE/FIRST_PAYDATE "));
    k.paydate = pars_int_or_loan_date(cmop, k.pip, LOANDATE_NEXTPAY, &k.paydate_date);
    k.paydate_kind = kw == PKW_NEXT_PAYDATE ? 1 : 2;
}

// The options are read in a fixed order: NON_REVOLVING, then PCT, then the number or formula. The
// limit is stored as an amount in either case, so 50 PCT on an original balance of 200000 is kept
// as 100000.
void max_draw(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    if (pars_maybe_word(cmop, "NON_REVOLVING")) cm_pool_servp(cmop, k.pip)->cmpiserv_flags2 |= PISERV2_MAX_DRAW_NON_REVOLVING;
    const bool pct = pars_maybe_word(cmop, "PCT") != 0;
    // A percentage needs the original balance to be known already. If it is not, 0 replaces the
    // unset marker before the formula is read and the product is taken, and the limit comes out as
    // 0.
    if (pct && pip->pi_origbal == PI_NOT_SET_DBL) pip->pi_origbal = 0.0;
    const double v = pars_dbl_or_piexpr(cmop, pip, nullptr, pct ? 12 : 11);
    LOANATTR *la = k.loanattrp = cm_pars_make_loanattrp(cmop, pip);
    la->loanattr_max_draw = pct ? v * pip->pi_origbal / 100.0 : v;
    // A limit held as a formula is announced to the whole deal through bit 2; bit 1 of the same
    // flags is set by DRAW_TERM.
    if (pip->pi_servp && pip->pi_servp->cmpiserv_expr_maxdraw) cmop->cmo_draw_flags |= 2;
}

} // namespace

// Each handler must consume all its operands, even those it drops, because the keyword loop goes
// on from wherever the cursor is left.
bool cm_pool_kw_dates(CMO *cmop, PoolKwCtx &k, int kw)
{
    POOL_INFO *pip = k.pip;
    switch (kw) {
    case PKW_PAY_DAY: pay_day(cmop, k); return true;
    case PKW_DAYCOUNT: daycount(cmop, k); return true;
    case PKW_TBA: tba(cmop, k); return true;
    case PKW_FIRST_ACCRUAL_DAYS: case PKW_FIRSTN_ACCRUAL_DAYS: case PKW_ACCRUAL_START_DATE: accrual(cmop, k, kw); return true;
    case PKW_NEXT_PAYDATE: case PKW_FIRST_PAYDATE: next_or_first_paydate(cmop, k, kw); return true;
    case PKW_BUSINESS_CENTER: {
        // One byte more than the 32768 limit leaves room for the terminator. The string is then
        // cut to the length returned, with a result of zero or less giving an empty name; the
        // separate flag lets an empty name still count as given.
        std::string name(32769, '\0');
        const int n = pars_name_expand(cmop, name.data(), ' ', 1, 32768, "BUSINESS_CENTER");
        name.resize(n > 0 ? (size_t)n : 0);
        k.business_center = name;
        k.business_center_given = true;
        return true;
    }
    case PKW_DRAW_TERM: {
        LOANATTR *la = k.loanattrp = cm_pars_make_loanattrp(cmop, pip);
        la->loanattr_draw_term = pars_int_or_loan_date(cmop, pip, LOANDATE_ISSUE, nullptr);
        // Bit 1 tells the deal that a loan can still draw, its draw term not being below its age.
        // The age is the one known now, so WALA has to precede DRAW_TERM on the line to count.
        if (la->loanattr_draw_term >= pip->pi_wala_issue) cmop->cmo_draw_flags |= 1;
        // A negative limit means none was given, and 1e20 then stands for no limit. A MAX_DRAW
        // read earlier is kept, and one read later overwrites the 1e20.
        if (la->loanattr_max_draw < 0.0) la->loanattr_max_draw = 1e20;
        return true;
    }
    case PKW_MAX_DRAW: max_draw(cmop, k); return true;
    // The current draw is accepted for its syntax only: the optional PCT and the number are read
    // past and nothing is stored.
    case PKW_CUR_DRAW:
        (void)pars_maybe_word(cmop, "PCT");
        (void)pars_dbl(cmop);
        return true;
    case PKW_XLINK: {
        // The number is read before the option is tested, so the cursor moves on even when
        // descriptive data is ignored.
        const int32_t v = (int32_t)pars_longint(cmop);
        if (!(cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_IGNORE_DESCR_TEXTS)))
            (k.loanattrp = cm_pars_make_loanattrp(cmop, pip))->loanattr_xlink = v;
        return true;
    }
    case PKW_MIN_ORIGTERM: {
        const int32_t v = (int32_t)pars_longint(cmop);
        if (v < 0) cm_pool_fatal(cmop, "MIN_ORIGTERM can't be negative");
        cm_pool_servp(cmop, k.pip)->cmpiserv_min_origterm = v;
        return true;
    }
    case PKW_ARM_PREMOD_WAC: cm_pool_servp(cmop, k.pip)->cmpiserv_premod_wac = pars_dbl(cmop); return true;
    case PKW_ARM_PREMOD_SERVFEE: cm_pool_servp(cmop, k.pip)->cmpiserv_premod_servfee = pars_dbl(cmop); return true;
    case PKW_N_UNITS:
        cm_pool_servp(cmop, k.pip)->cmpiserv_n_units = pars_dbl(cmop);
        // The deal is marked as well, so that unit counts can be detected without going through
        // the pools.
        cmop->cmo_has_unit_counts = 1;
        return true;
    case PKW_CLUSTER_INDEPENDENT: {
        CMO_PISERV_INFO *sp = cm_pool_servp(cmop, k.pip);
        sp->cmpiserv_flags |= PISERV_STANDS_APART;
        sp->cmpiserv_flags2 |= PISERV2_CLUSTER_INDEPENDENT;
        return true;
    }
    case PKW_REDEEM_WITH_ACCRUEDINT: cm_pool_servp(cmop, k.pip)->cmpiserv_flags |= PISERV_REDEEM_WITH_ACCRUEDINT; return true;
    case PKW_EXTENDED_PENALTY_PERIOD: cm_pool_servp(cmop, k.pip)->cmpiserv_flags |= PISERV_EXTENDED_PENALTY_PERIOD; return true;
    case PKW_PENALTIES_ON_BALLOON_AMT:
        cm_pool_servp(cmop, k.pip)->cmpiserv_flags |= PISERV_PENALTIES_ON_BALLOON_AMT;
        return true;
    case PKW_STANDARD_HYPERAM: cm_pars_standard_hyperam(cmop, k); return true;
    case PKW_FIRST_ACCRUEDINT_DAYS_AT_PRICING: {
        /* Only a deal priced itself keeps it: a child deal reads and drops it. */
        const double d = pars_dbl(cmop);
        if (cmop->cmo_parent_cmop) return true;
        CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
        if (!ip->piinternal_pricingp) {
            ip->piinternal_pricingp = cmopars_zalloc<CMO_PI_PRICING>(cmop);
            ip->piinternal_pricingp->pricing_first_accruedint_days = -1e-20;
        }
        // As with the accrual days, a written zero gets its own marker so that it differs from a
        // value never given.
        ip->piinternal_pricingp->pricing_first_accruedint_days = d == 0.0 ? PI_EXPLICIT_ZERO : d;
        return true;
    }
    default: return false;
    }
}

namespace {

/* One formula of STANDARD_HYPERAM: parsed (so that a bad one fails here),
** freed, and its text as written kept. */
std::string hyperam_formula(CMO *cmop)
{
    // Leading blanks are skipped first so that the kept text starts at the formula. The text is
    // the span between the two cursor positions, which must therefore lie in the same buffer.
    const char *from = cmopars_skip_space(cmop);
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 0);
    const char *to = cmopars_cursor(cmop);
    if (e) free_expr_unlink(e);
    std::string text(from, (size_t)(to - from));
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.pop_back();
    return text;
}

std::string agency_name(const POOL_INFO *pip)
{
    // An agency number outside the table gives an empty name instead of reading past its end.
    return pip->pi_agency >= 0 && pip->pi_agency < PI_N_AGENCIES ? qelmagency_name_mbs[pip->pi_agency] : "";
}

} // namespace

/* The text is built in a string: formula sources have any length. */
std::string cm_standard_hyperam_text(const POOL_INFO *pip, const std::string &f1, const std::string &f2)
{
    // The text takes the pool's terms as they stand at the call; a balance, fee, age or group
    // changed afterwards is not reflected in it.
    const char *id = cm_pip_name(pip);
    const std::string ag = agency_name(pip);
    const int rem = pip->pi_remterm, age = pip->pi_wala;
    std::string t = "\"NORM\" PHASEVAL(#__HyperTerm) := LOAN(\"BALLOON\"); PHASEVAL(#HyperWAC) := if (LOAN(\"AGE\") eq "
                    "#__HyperTerm) then (";
    // The first formula is used only in the month when the age equals the hyper term; in other
    // months the phase value keeps what it had. The second is used every month. The brackets
    // around both keep their operators from binding with the surrounding text.
    t += f1;
    t += ") else #HyperWAC; PHASEVAL(#HyperExintAccum) := (";
    t += f2;
    t += "); \n";
    t += cmopars_fmt("M %s %s %s PHASE \"HYPER\" WAC (#__HyperWAC); 0. %.2f %.9f %.9f %d:%d %d:%d %d NO_CHECK GROUP %d "
                     "CURPMT (#__HyperCurpmt); \n",
                     id, ag.c_str(), pip->pi_type, pip->pi_origbal, pip->pi_servfee, pip->pi_bv_servfee, rem, age, rem,
                     age, pip->pi_origterm, pip->pi_groupno);
    // The accumulated excess interest is divided by the original balance to give a factor, and the
    // same balance follows as the phase's size. An accumulation of 5000 on 1000000 gives 0.005,
    // which times the balance is 5000 again.
    t += cmopars_fmt("M %s %s %s PHASE \"EXINT\" WAC (#__HyperWAC); (#HyperExintAccum/%.2f); %.2f 0. 0. %d:%d %d:%d %d "
                     "NO_CHECK GROUP %d CURPMT (#__ExintCurpmt); \n!",
                     id, ag.c_str(), pip->pi_type, pip->pi_origbal, pip->pi_origbal, rem, age, rem, age,
                     pip->pi_origterm, pip->pi_groupno);
    return t;
}

void cm_pars_standard_hyperam(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    const char *id = cm_pip_name(pip);
    // All the conditions are tested before the bracket is read. The balloon is among them, so it
    // must be known by the time this keyword is reached.
    if (k.hyperam_seen) cm_pool_fatal(cmop, "STANDARD_HYPERAM can appear only once for a loan");
    if (!k.in_collat_section) cm_pool_fatal(cmop, "STANDARD_HYPERAM is not supported for Transaction in CDX file");
    if (!cmop->cmo_included_standard[0])
        cm_pool_fatal(cmop, cmopars_fmt("STANDARD_HYPERAM requires \"INCLUDE STANDARD HYPERAM\" - %s", id));
    if (pip->pi_servp && pip->pi_servp->cmpiserv_phasep)
        cm_pool_fatal(cmop, cmopars_fmt("STANDARD_HYPERAM not allowed on PHASE loan - %s", id));
    if (cmopars_ps(cmop)->cmo_pars_merge_state == CMO_MERGE_READING)
        cm_pool_fatal(cmop, "Can't use \"STANDARD_HYPERAM ...\" inside \"merge into cdi\"");
    if (pip->pi_balloon < 1) cm_pool_fatal(cmop, cmopars_fmt("Balloon needed for \"STANDARD_HYPERAM\" - %s", id));
    pars_exact_char(cmop, '(');
    const std::string f1 = hyperam_formula(cmop);
    pars_exact_char(cmop, ',');
    const std::string f2 = hyperam_formula(cmop);
    pars_exact_char(cmop, ')');
    k.hyperam_seen = true;
    k.hyperam_text = cm_standard_hyperam_text(pip, f1, f2);
    // This pointer is borrowed from the context's string. It holds only while the context lives
    // and hyperam_text is not changed, so the pending text has to be consumed before then.
    cmop->cmo_pending_hyperam = k.hyperam_text.c_str();
}
