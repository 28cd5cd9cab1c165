/*
** Completion of a pool after its keyword list, first half: instrument
** data, balances, terms and ages taken from the line or the kept pool,
** the coupon made net of the servicing fee, the payment date, the
** balloon's reality and the defaults of every rate stage.
*/
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <string>

#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/qelm_alter_bits.h"

// Finishes one parsed loan line by turning marks for values not given into usable balances, terms,
// rates and dates. The entry point at the end runs a fixed series of steps over one shared
// context, which carries the pool being completed, the kept pool it may update, and what the
// keywords saw. A value not given comes from a formula, the kept pool or a plain default, and a
// conflict is reported through the small message helpers. Later steps rely on fields settled by
// earlier ones, and one step can move the context to a different pool record midway.
const char *cm_pool_dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

// Formats in two passes: the first writes into a one-byte buffer just to learn the length, the
// second fills a string of that size. The prefix naming the deal and loan is added in any case,
// even when the formatted part is empty or fails.
std::string cm_pool_msg(CMO *cmop, const POOL_INFO *pip, const char *fmt, ...)
{
    std::string out = cmopars_fmt("For deal %.200s loan %s ", cm_pool_dealname(cmop), cm_pip_name(pip));
    va_list ap;
    va_start(ap, fmt);
    char small[1];
    va_list ap2;
    // The first vsnprintf uses up its argument list, so the second pass needs a copy taken
    // beforehand.
    va_copy(ap2, ap);
    const int n = std::vsnprintf(small, sizeof small, fmt, ap);
    va_end(ap);
    if (n > 0) {
        std::string tail((size_t)n, '\0');
        std::vsnprintf(tail.data(), (size_t)n + 1, fmt, ap2);
        out += tail;
    }
    va_end(ap2);
    return out;
}

// Clears the placeholder mark on the record, since a caller here is about to put real terms in it.
// PISERV_TERMS_GIVEN is set on request and is not cleared when terms_given is false.
CMO_PISERV_INFO *cm_pool_servp(CMO *cmop, POOL_INFO *pip, bool terms_given)
{
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    if (terms_given) sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    return sp;
}

void cm_pool_fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Drops the message when the deal's error level is below the given one. The text is already built
// by then, which is why some callers test the level themselves before formatting.
void cm_pool_check(CMO *cmop, int level, const std::string &msg)
{
    if (cmopars_errlevel(cmop) >= level) cmopars_graded_errdie(cmop, level, msg.c_str());
}

namespace {

// These marks mean "not given" and are compared exactly, so a field must hold the mark itself or a
// real value. Arithmetic on a field still holding the mark would give a number that later tests no
// longer recognise as unset.
constexpr double kUnset = PI_NOT_SET_DBL;
constexpr int32_t kUnsetI = PI_NOT_SET_INT;

std::string late_msg(const char *what)
{
    return std::string("in CDU with real collat ") + what +
           " set too late or twice. If referred in the preceding formula, use INIT there";
}

/* An update's value left unset takes the kept pool's; a value at its
** default against a kept value raises at late_level and takes the kept
** value. */
/* The name of an index number for messages. */
const char *index_name(CMO *cmop, int indexno)
{
    // The environment's name table is tried first. A null table, an index beyond its capacity or
    // an empty slot falls through to the built-in list, and a number outside both gives an empty
    // string, so the result can go straight into a message.
    const CMOENV *envp = cmop->cmo_cmoenvp;
    if (envp && envp->cmoenv_index_names && indexno >= 0 && indexno < envp->cmoenv_index_names_cap &&
        envp->cmoenv_index_names[indexno])
        return envp->cmoenv_index_names[indexno];
    return indexno >= 0 && indexno < CMOENV_N_BUILTIN_INDEXES ? index_list[indexno] : "";
}

/* An update of a kept pool names the index of the base file's ARM record. */
void compare_kept_index(CMO *cmop, const PoolKwCtx &k, const PI_ARM *a)
{
    // The caller makes sure that the kept pool and its ARM record exist. Subnames are compared
    // when the index numbers agree, so one stage gives at most one message; a priced child is
    // excused from the subname comparison but not from the number comparison.
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_LIGHT) return;
    const PI_ARM *was = k.prior->pi_armp;
    if (a->arm_indexno != was->arm_indexno) {
        cm_pool_check(cmop, CM_ERRLEVEL_LIGHT,
                      cmopars_fmt("For REAL_COLLAT deal %.200s loan %s ARM index don't match in CDI(%s) and CDU(%s) ",
                                  cm_pool_dealname(cmop), cm_pip_name(k.pip), index_name(cmop, was->arm_indexno),
                                  index_name(cmop, a->arm_indexno)));
    } else if (std::strcmp(a->arm_index_subname, was->arm_index_subname) != 0 && !cm_priced_child(cmop)) {
        cm_pool_check(cmop, CM_ERRLEVEL_LIGHT,
                      cmopars_fmt("For REAL_COLLAT deal %.200s loan %s ARM index subname don't match in CDI(%s) and "
                                  "CDU(%s) ",
                                  cm_pool_dealname(cmop), cm_pip_name(k.pip), was->arm_index_subname,
                                  a->arm_index_subname));
    }
}

// With a kept balloon of 120, an unset field takes 120 silently, a 0 (the default) is reported and
// replaced by 120, and a 60 stays. An update therefore cannot put a kept value back to its default
// through this path. When the kept value is the default too, nothing is reported.
template <class T>
void take_prior(CMO *cmop, const PoolKwCtx &k, T &field, T prior, T unset, T dflt, const char *what)
{
    if (field == unset) field = prior;
    else if (field == dflt && prior != dflt) {
        cm_pool_check(cmop, k.late_level, late_msg(what));
        field = prior;
    }
}

// A missing formula counts as 0, so callers can pass a null expression without testing it.
double formula_now(CMO *cmop, POOL_INFO *pip, EXPR e)
{
    return e ? cm_eval_pool_expr_collatper(cmop, pip, nullptr, e, -1) : 0.0;
}

/* Resolving the coupon or the servicing fee: an unset value takes its
** formula's value now, or 0. */
void resolve(CMO *cmop, POOL_INFO *pip, double &field, EXPR e)
{
    // A field already resolved is left alone, which lets later steps call this again without
    // changing the result. The field is set to 0 before the formula runs, so a formula that reads
    // the same field meets 0 and not the unset mark.
    if (field != kUnset) return;
    field = 0.0;
    field = formula_now(cmop, pip, e);
}
void resolve_coupon(CMO *cmop, POOL_INFO *pip)
{
    resolve(cmop, pip, pip->pi_coupon, pip->pi_servp ? pip->pi_servp->piserv_expr_grossrate : nullptr);
}
void resolve_servfee(CMO *cmop, POOL_INFO *pip)
{
    resolve(cmop, pip, pip->pi_servfee, pip->pi_servp ? pip->pi_servp->cmpiserv_expr_servfee : nullptr);
}

/* An instrument line names what it is missing. */
void instrument_data(CMO *cmop, PoolKwCtx &k)
{
    // Tests what the keywords saw, not the pool's fields, so a value that would later come from a
    // default or the kept pool still counts as missing. The gaps are gathered into one message.
    if (k.letter != 'U') return;
    std::string missing;
    if (k.remterm_seen == kUnsetI) missing += " Remaining Term ";
    if (k.origbal_seen == kUnset) missing += " Original Balance ";
    if (k.coupon_seen == kUnset) missing += " Gross Coupon ";
    // An ARM with a step-up record is excused from naming an index, margin and reset periods.
    if (k.armp && !k.armp->arm_stepupp) {
        if (k.index_seen == ARM_INDEX_NOT_SET) missing += " Index name for ARM";
        if (k.margin_seen == kUnset) missing += " Gross Margin for ARM";
        if (k.next_reset_seen == kUnsetI) missing += " Next Reset period for ARM";
        if (k.reset_freq_seen == kUnsetI) missing += " Reset Frequency for ARM";
    }
    if (!missing.empty() && cmopars_errlevel(cmop) >= 0)
        cm_pool_fatal(cmop, cmopars_fmt("For Instrument %s: Missing data - %s", cm_pip_name(k.pip), missing.c_str()));
}

/* Steps 2 to 7: balances, coupon, fee, terms and ages. */
void balances_and_terms(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    const POOL_INFO *pr = k.prior;
    // An update may leave out the prefund term once the prefund period is over. With a kept term
    // of 3, a deal age of 2 is fatal and a deal age of 3 passes.
    if (k.letter == 'U' && !k.defines_pool && pr && pip->pi_gtpm_type == PI_GTPM_PREFUND &&
        pip->pi_gtpm_term == kUnsetI && cm_collat_deal_age(cmop) < pr->pi_gtpm_term)
        cm_pool_fatal(cmop, cmopars_fmt("CDU with real collat require explicit PREFUND/XPREFUND in U-line for loan %s",
                                        cm_pip_name(pip)));
    // The other branch reads the kept pool without a null test, so cm_pool_updates_kept must hold
    // only when there is one.
    if (!cm_pool_updates_kept(k)) {
        if (pip->pi_origbal == kUnset) pip->pi_origbal = 0.0;
        if (pip->pi_factors[0] == kUnset) pip->pi_factors[0] = 1.0;
        if (pip->pi_remterm == kUnsetI) pip->pi_remterm = 0;
        if (pip->pi_balloon == kUnsetI) pip->pi_balloon = 0;
    } else {
        take_prior(cmop, k, pip->pi_origbal, pr->pi_origbal, kUnset, 0.0, "ORIGBAL");
        take_prior(cmop, k, pip->pi_factors[0], pr->pi_factors[0], kUnset, 1.0, "FACTOR");
        take_prior(cmop, k, pip->pi_remterm, pr->pi_remterm, kUnsetI, 0, "REMTERM");
        take_prior(cmop, k, pip->pi_balloon, pr->pi_balloon, kUnsetI, 0, "BALLOON");
    }
    // The three factor slots start equal; the current balance below is worked out from the first.
    pip->pi_factors[1] = pip->pi_factors[2] = pip->pi_factors[0];
    /* Coupon and servicing fee. */
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    // A formula has priority over the kept pool's coupon, but a coupon given on the line has
    // priority over both. The fee below follows the same order.
    if (pip->pi_coupon == kUnset && sp && sp->piserv_expr_grossrate) resolve_coupon(cmop, pip);
    else if (!cm_pool_updates_kept(k)) {
        if (pip->pi_coupon == kUnset) pip->pi_coupon = 0.0;
    } else {
        take_prior(cmop, k, pip->pi_coupon, pr->pi_coupon, kUnset, 0.0, "WAC");
    }
    if (pip->pi_servfee == kUnset && sp && sp->cmpiserv_expr_servfee) resolve_servfee(cmop, pip);
    else if (!cm_pool_updates_kept(k)) {
        if (pip->pi_servfee == kUnset) pip->pi_servfee = 0.0;
    } else {
        take_prior(cmop, k, pip->pi_servfee, pr->pi_servfee, kUnset, 0.0, "SERVFEE");
    }
    /* The terms of an instrument line. */
    if (k.letter == 'U') {
        const char *mismatch = "WALA/AGE + REMTERM not equal to ORIGTERM.";
        // Taken before the age arithmetic below, so that an update giving only a remaining term
        // can have its age worked out against the kept original term.
        if (cm_pool_updates_kept(k) && pip->pi_origterm == kUnsetI) pip->pi_origterm = pr->pi_origterm;
        if (k.defines_pool) {
            if (pip->pi_wala == kUnsetI) {
                if (pip->pi_remterm == kUnsetI) pip->pi_remterm = 0;
                if (pip->pi_origterm == kUnsetI) pip->pi_origterm = pip->pi_remterm;
                // With neither an age nor a distinct original term, an age of 30 is assumed: a
                // remaining term of 330 becomes an original term of 360. If the line gave 360 and
                // 330, this is skipped and the age comes out as 30 from the subtraction below.
                if (pip->pi_origterm == pip->pi_remterm && pip->pi_remterm > 0) {
                    pip->pi_wala = 30;
                    pip->pi_origterm = pip->pi_remterm + 30;
                }
            } else if (cmop->cmo_user_instr_line) {
                pip->pi_origterm = pip->pi_remterm + pip->pi_wala;
            } else if (pip->pi_origterm == kUnsetI) {
                pip->pi_origterm = pip->pi_remterm + pip->pi_wala;
            } else if (pip->pi_origterm != pip->pi_remterm + pip->pi_wala) {
                // Remaining term and age win over the original term: 360 given with 300 remaining
                // and an age of 50 is reported and becomes 350.
                cm_pool_check(cmop, k.late_level, mismatch);
                pip->pi_origterm = pip->pi_remterm + pip->pi_wala;
            }
        }
        // A line that defines its pool already agrees here or has its age filled in, so the
        // mismatch message concerns updates. For them the original term wins and the age gives
        // way, the reverse of the rule above.
        if (pip->pi_origterm != kUnsetI) {
            const int32_t age = pip->pi_origterm - pip->pi_remterm;
            if (pip->pi_wala == kUnsetI) pip->pi_wala = age;
            else if (pip->pi_wala != age) {
                cm_pool_check(cmop, k.late_level, mismatch);
                pip->pi_wala = age;
            }
        }
    }
    /* Ages. */
    if (!cm_pool_updates_kept(k)) {
        if (pip->pi_wala == kUnsetI) pip->pi_wala = 0;
        if (pip->pi_wala_raw == kUnsetI) pip->pi_wala_raw = 0;
    } else {
        // Must be worked out before take_prior overwrites pi_wala. It makes the raw age follow the
        // age: when the age comes from the kept pool, the raw age does too, even if the line set
        // one.
        const bool took_prior = pip->pi_wala == kUnsetI || (pip->pi_wala == 0 && pr->pi_wala != 0);
        take_prior(cmop, k, pip->pi_wala, pr->pi_wala, kUnsetI, 0, "WALA");
        if (pip->pi_wala_raw == kUnsetI || took_prior) pip->pi_wala_raw = pr->pi_wala_raw;
    }
    /* Derived terms. */
    if (pip->pi_origterm == kUnsetI) pip->pi_origterm = pip->pi_remterm + pip->pi_wala;
    if (pip->pi_gtpm_term == kUnsetI) pip->pi_gtpm_term = 0;
    if (pip->pi_bv_remterm == kUnsetI) pip->pi_bv_remterm = pip->pi_remterm;
    if (pip->pi_wala_issue == kUnsetI) pip->pi_wala_issue = pip->pi_origterm - pip->pi_bv_remterm;
    if (pip->pi_origbal == kUnset) pip->pi_origbal = 0.0;
    if (pip->pi_factors[0] == kUnset) pip->pi_factors[0] = 1.0;
    // Replaces whatever current balance the line left: a factor of 0.8 on 1,000,000 gives 800,000.
    pip->pi_curbal = pip->pi_factors[0] * pip->pi_origbal;
}

/* Steps 8 to 11. */
void instrument_subpool_reinv_ltv(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    if (k.letter == 'U') {
        resolve_servfee(cmop, pip);
        k.nocheck_flags |= 0x1;
        // The fee is copied here, ahead of the additional fee that rates_and_stages may apply.
        pip->pi_bv_servfee = pip->pi_servfee;
        cm_adjust_gtpm_term(cmop, pip);
    }
    /* SUBPOOL: the fraction is the pool's own ARM record's. When the stage
    ** current at the end of the list is a later one, the fraction is still
    ** applied through the pool's own record, and the loan is named. */
    if (k.subpool_seen && k.armp) {
        PI_ARM *own = pip->pi_armp;
        if (own && k.armp != own)
            cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                          cm_pool_msg(cmop, pip, "SUBPOOL applied through the loan's first ARM stage, not the stage "
                                                 "current at the end of the line "));
        if (own) {
            if (pip->pi_origbal == kUnset) pip->pi_origbal = 0.0;
            // Both balances are scaled, so their ratio still equals the factor. A fraction of 0.25
            // turns 1,000,000 and 800,000 into 250,000 and 200,000. This has to come after the
            // current balance is worked out, or that product would count the fraction twice.
            pip->pi_origbal *= own->arm_subpool[0];
            pip->pi_curbal *= own->arm_subpool[0];
        }
    }
    if (pip->pi_reinv_days == 0)
        pip->pi_reinv_days = (unsigned char)cm_pool_ndays_reinv_pool1(cmop, pip, cm_pool_dd_receives_cash(pip), 0);
    // The ratio is scaled by the share of the balance still outstanding: 80 with 800,000 left of
    // 1,000,000 gives 64. A pool whose original balance is below PI_PAIDDOWN_BAL is left out of
    // the division and keeps the derived value it had.
    if (pip->pi_ltv != 0.0f && pip->pi_origbal >= PI_PAIDDOWN_BAL)
        pip->pi_ltv_derived = (float)(pip->pi_ltv * pip->pi_curbal / pip->pi_origbal);
}

/* The phases STANDARD_HYPERAM made. */
void hyperam_phases(CMO *cmop, PoolKwCtx &k)
{
    if (!k.hyperam_seen || !k.in_collat_section) return;
    const char *pending = cmop->cmo_pending_hyperam ? cmop->cmo_pending_hyperam : "";
    // The text is held in two places, the context and the deal, and they must still agree here; a
    // deal with no pending text compares as empty.
    if (k.hyperam_text != pending)
        cm_pool_fatal(cmop, cmopars_fmt("CMOSUB BUG: delayed hyperam parse buff changed - %s", cm_pip_name(k.pip)));
    /* The line's record is done: the next one is kept for after the phase
    ** text, which the reader reads first; its first record gives the loan's
    ** "NORM" phase, the two lines after it the reader's next records. */
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    PARS_STATUS *ps = cmopars_ps(cmop);
    // The parse status gets its own copy, made before the earlier merge text is released and the
    // deal's pending pointer is cleared.
    char *copy = norvasys_cpymalloc(k.hyperam_text.c_str(), cmopars_sysp(cmop), nullptr);
    if (ps->cmo_pars_merge_textp) norvasys_free(ps->cmo_pars_merge_textp, 0, cmopars_sysp(cmop), nullptr);
    ps->cmo_pars_merge_textp = copy;
    cmop->cmo_pending_hyperam = nullptr;
    cm_initialize_rdrec_from_merge(cmop, 1);
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    PI_PHASE *ph = cm_pars_loan_phase(cmop, k.pip);
    if (k.phase_slot) *k.phase_slot = ph;
    // From here on the context means the pool inside the new phase, not the pool the earlier steps
    // completed. The ARM and loan attribute pointers move with it, and the later steps fetch k.pip
    // afresh for this reason.
    k.pip = &ph->phase_pool;
    cmop->cmo_cur_pip = k.pip;
    k.armp = k.pip->pi_armp;
    k.loanattrp = k.pip->pi_loanattrp;
    // The caller's tail pointer is found again by walking the deal's pool list; an empty list
    // gives null.
    if (k.last_pip_slot) {
        POOL_INFO *last = cmop->cmo_mpip;
        while (last && last->pi_nextp) last = last->pi_nextp;
        *k.last_pip_slot = last;
    }
}

/* Steps 13 to 17. */
void rates_and_stages(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    // The coupon was given gross and becomes net of the fee: 6.5 with a fee of 0.25 is stored as
    // 6.25. Both values must be resolved first, and the step must run once per pool, since a
    // second run would take the fee off again.
    if (pip->pi_coupon_given) {
        resolve_coupon(cmop, pip);
        resolve_servfee(cmop, pip);
        pip->pi_coupon -= pip->pi_servfee;
    }
    const double addl = cm_addl_serv_fee(cmop, pip);
    if (addl != 0.0) cm_pars_adjust_pi_addonfee(cmop, pip, 0, addl);
    // Zero stands for a category not yet assigned, so one chosen on the line is kept.
    if (pip->pi_category == 0) pip->pi_category = (unsigned char)cm_assgn_default_pi_category(cmop);
    if (pip->pi_component && cmop->cmo_abs_type != 9 && pip->pi_noamort_mos >= 0)
        cm_pool_fatal(cmop, "Asset-backed COMPONENT loan must have an AMORT SCHEDULE");
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (sp && (sp->cmpiserv_flags & (PISERV_USES_NEXTSTAGE | PISERV_USES_NEXTARM))) {
        const int ppy = sp->cmpiserv_pmts_per_year < 1 ? 12 : sp->cmpiserv_pmts_per_year;
        // A stage that states a payment count different from the pool's is enough; the first one
        // found settles it. A pool without a count is taken as 12 a year, and stages without one
        // are passed over.
        for (PI_ARM *a = cm_pi_stage_list(pip); a; a = a->arm_next) {
            const CMO_PISERV_INFO *s = a->arm_servp;
            if (s && s->cmpiserv_pmts_per_year > 0 && s->cmpiserv_pmts_per_year != ppy) {
                sp->cmpiserv_flags |= 0x4004;
                // Cleared first so that cm_pi_freqmos does not see the old frequency. An answer of
                // 3 months gives 4 payments a year, and an answer of 0 falls back to 12.
                sp->cmpiserv_freq_mos = 0;
                const int f = cm_pi_freqmos(cmop, pip, nullptr);
                sp->cmpiserv_freq_mos = (unsigned char)f;
                sp->cmpiserv_pmts_per_year = f > 0 ? 12 / f : 12;
                break;
            }
        }
        if (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT) {
            /* The rules in force at the loan's age become the pool's own. */
            const CMO_PISERV_INFO *cur = cmo_current_pi_stage_cmpiservp(cmop, pip, pip->pi_wala_raw);
            // When the stage's record is the pool's own, the rules are already in place, and
            // releasing them before copying would read freed memory.
            if (cur && cur != sp) {
                cmo_free_daycountp(cmop, &sp->cmpiserv_daycountp);
                cmo_free_businessdayp(cmop, &sp->cmpiserv_bday_pay);
                cmo_free_businessdayp(cmop, &sp->cmpiserv_bday_reset);
                sp->cmpiserv_daycountp = cm_cpymalloc_daycount(cmop, cur->cmpiserv_daycountp);
                sp->cmpiserv_bday_pay = cm_cpymalloc_businessday(cmop, cur->cmpiserv_bday_pay);
                sp->cmpiserv_bday_reset = cm_cpymalloc_businessday(cmop, cur->cmpiserv_bday_reset);
            }
            // These bytes mirror the rules held in the record and must be refreshed whenever those
            // are replaced; a missing rule gives 0.
            pip->pi_daycount_method = sp->cmpiserv_daycountp ? (unsigned char)sp->cmpiserv_daycountp->daycount_method : 0;
            pip->pi_businessday_method = sp->cmpiserv_bday_pay ? (unsigned char)sp->cmpiserv_bday_pay->bday_method : 0;
        }
    }
    // A minimum-payment loan with no ARM and no current payment, as a number or a formula, gets
    // its balloon at the original term. The schedule value 5 set here also makes balloon_reality
    // return early and leave that balloon alone.
    if (pip->pi_amort_type == AMORT_MINPMT && !pip->pi_armp && k.curpmt == kUnset &&
        !(sp && sp->cmpiserv_expr_curpmt)) {
        if (pip->pi_origterm == kUnsetI) pip->pi_origterm = 0;
        pip->pi_balloon = pip->pi_origterm;
        pip->pi_balloon_sched = 5;
        pip->pi_noamort_mos = 9999;
    }
}

/* NEXT_PAYDATE / FIRST_PAYDATE. */
void payment_date(CMO *cmop, PoolKwCtx &k)
{
    if (!k.paydate_kind) return;
    POOL_INFO *pip = k.pip;
    const char *name = k.paydate_kind == 1 ? "NEXT_PAYDATE" : "FIRST_PAYDATE";
    const int f = cm_pi_freqmos(cmop, pip, nullptr);
    int32_t m = k.paydate;
    // A date on a user's instrument line that falls before the first month is moved up to month 1
    // without a message.
    if (cmop->cmo_user_instr_line && k.paydate_date && m < 1) m = 1;
    LOANATTR *la = pip->pi_loanattrp;
    if (la && la->loanattr_tba == 1) {
        if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
            cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED,
                          cmopars_fmt("%s is not allowed for TBA loan (%s) ", name, cm_pip_name(pip)));
        // A TBA loan's next payment is not allowed to come before the month already stored in its
        // servicing record.
        if (k.paydate_kind == 1 && pip->pi_servp && m < pip->pi_servp->cmpiserv_nextpay_mos)
            m = pip->pi_servp->cmpiserv_nextpay_mos;
    } else if (k.paydate_kind == 1 && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
        // The normal range is two payment periods, widened when the cut-off date puts the next
        // payment further out. With monthly payments and a cut-off answer of 3, the limit is 2 + 2
        // = 4.
        int limit = 2 * f;
        if (cmop->cmo_cutoff_date) {
            const int32_t from_cutoff = cm_pi_nextpay_from_cutoff_date(cmop, pip, cmop->cmo_cutoff_date, 0);
            if (from_cutoff > f) limit += from_cutoff - f;
        }
        if (m < 1 || m > limit) {
            // The bounds are shown in the form the line used: as dates if it gave a date,
            // otherwise as month counts.
            if (k.paydate_date)
                cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("NEXT_PAYDATE must be between %ld and %ld",
                                          (long)cm_loan_date_convert(cmop, pip, LOANDATE_NEXTPAY, 1, 1, 0, 0, LOANDATE_PARSE),
                                          (long)cm_loan_date_convert(cmop, pip, LOANDATE_NEXTPAY, limit, 1, 0, 0, LOANDATE_PARSE)));
            else
                cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("NEXT_PAYDATE must be between 1 and %d", limit));
        }
    }
    // A payment within the first period needs no entry in the servicing record. With monthly
    // payments 2 is stored and 1 is not, but the remaining term is adjusted for both below.
    if (m > f) {
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        if (k.paydate_kind == 2) sp->cmpiserv_firstpay_mos = m;
        else sp->cmpiserv_nextpay_mos = m;
    }
    cmo_adjust_remterm_by_nextpay(cmop, pip, nullptr, m, f, 0);
}

/* A balloon that does not come before the loan's end is no
** balloon unless the loan's amortisation makes it one. */
void balloon_reality(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    if (pip->pi_balloon == kUnsetI) pip->pi_balloon = 0;
    if (pip->pi_balloon <= 0 || pip->pi_balloon_sched == 5) return;
    // A prefund period pushes the balloon out: 60 months with a prefund term of 3 is compared with
    // the original term as 63.
    int32_t end = pip->pi_balloon;
    if (pip->pi_gtpm_type == PI_GTPM_PREFUND && pip->pi_gtpm_term > 0) end += pip->pi_gtpm_term;
    const AMORT_INFO *ai = pip->pi_servp ? pip->pi_servp->cmpiserv_amortinfop : nullptr;
    const LOANATTR *la = pip->pi_loanattrp;
    const int at = pip->pi_amort_type;
    // A balloon at 120 on a 360-month loan is real by the term test. One at 360 needs another
    // reason: no amortisation type with pi_noamort_mos at 0, a positive interest-only amount, a
    // scheduled or formula amortisation, or a balloon extension in the loan attributes.
    bool real = end < pip->pi_origterm || (at == AMORT_NONE && pip->pi_noamort_mos == 0) ||
                (ai && ai->amort_io_amt > 0.0);
    if (!real && !la) real = at == AMORT_SCHEDULE || at == AMORT_FORMULA;
    if (!real && la) real = la->loanattr_n_balloon_ext > 0 || at == AMORT_SCHEDULE || at == AMORT_FORMULA;
    // pi_real_balloon keeps the schedule as it is even when the tests above fail.
    if (!real && !k.pip->pi_real_balloon) pip->pi_balloon_sched = 5;
    // The bits gather over the deal's pools, so a deal holding both kinds ends with both set.
    cmop->cmo_balloon_flags |= pip->pi_balloon_sched == 5 ? 2 : 1;
}

/* The defaults of every rate stage. */
void arm_stages(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    for (PI_ARM *a = pip->pi_armp; a; a = a->arm_next) {
        if (a->arm_indexno == ARM_INDEX_NOT_SET) a->arm_indexno = ARM_INDEX_DUMMY;
        // 99999.0 stands for "no limit" in these fields, and the tests further down compare with
        // exactly that value. The life floor uses 0 in the same sense.
        for (double *cap : {&a->arm_max_negam, &a->arm_life_cap, &a->arm_reset_cap, &a->arm_reset_floor})
            if (*cap == kUnset) *cap = 99999.0;
        if (a->arm_life_floor == kUnset) a->arm_life_floor = 0.0;
        if (a->arm_lookback == kUnsetI) a->arm_lookback = 0;
        if (a->arm_margin == kUnset) a->arm_margin = formula_now(cmop, pip, sp ? sp->cmpiserv_expr_netmargin : nullptr);
        if (a->arm_index_mult == kUnset) a->arm_index_mult = 1.0;
        if (a->arm_resetper == kUnsetI) a->arm_resetper = 0;
        if (a->arm_init_resetper == kUnsetI) a->arm_init_resetper = 0;
        if (a->arm_nmos_till_reset == ARM_SYNC_PAYDATE) {
            // The first stage follows the pool's own servicing record; a later stage uses its own
            // record when it has one. Four payments a year give a reset every 3 months.
            const CMO_PISERV_INFO *own = a != pip->pi_armp && a->arm_servp ? a->arm_servp : sp;
            const int freq = own && own->cmpiserv_pmts_per_year > 0 ? 12 / own->cmpiserv_pmts_per_year
                                                                    : cm_pi_freqmos(cmop, pip, nullptr);
            a->arm_resetper = freq;
            // The reset falls one month after a payment and moves in whole periods until it
            // reaches the target. With a period of 3, a next payment in month 1 and a stored one
            // in month 6, it goes 2, 5, 8 against a target of 7. The test on freq keeps a zero
            // period from looping forever.
            int32_t r = cm_pi_nextpay(cmop, pip, nullptr) + 1;
            int32_t target = 0;
            if (sp && sp->cmpiserv_nextpay_mos > 0) target = sp->cmpiserv_nextpay_mos + 1;
            else if (cmop->cmo_cutoff_date) target = cm_pi_nextpay_from_cutoff_date(cmop, pip, cmop->cmo_cutoff_date, 0) + 1;
            while (freq > 0 && r < target) r += freq;
            // The prefund months are taken off and the reset is stepped forward again to month 2
            // or later: 8 less 7 is 1, which becomes 4 with a period of 3.
            if (sp && sp->cmpiserv_prefund_nmos > 0 && k.xprefund_flag && *k.xprefund_flag == 1) {
                r -= sp->cmpiserv_prefund_nmos;
                while (freq > 0 && r < 2) r += freq;
            }
            a->arm_nmos_till_reset = r;
            if (a->arm_nmos_till_pmt_reset == ARM_SYNC_PAYDATE) {
                a->arm_nmos_till_pmt_reset = r;
                a->arm_pmt_resetper = a->arm_resetper;
            }
        }
        // The rate reset must have its default before the payment reset, which copies it; the
        // reset periods work the same way.
        if (a->arm_nmos_till_reset == kUnsetI) a->arm_nmos_till_reset = 0;
        if (a->arm_nmos_till_pmt_reset == kUnsetI) a->arm_nmos_till_pmt_reset = a->arm_nmos_till_reset;
        if (a->arm_pmt_resetper == kUnsetI) a->arm_pmt_resetper = a->arm_resetper;
        if (a->arm_life_floor > a->arm_life_cap && a->arm_life_cap > 0.0)
            cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                          cmopars_fmt("Loan (%s) ARM life floor higher than life cap", cm_pip_name(pip)));
        // A missing downward limit takes the upward one: a reset cap of 2 with no floor gives a
        // floor of 2. If neither was given, both stay unlimited. The payment floor follows its cap
        // in the same way.
        if (a->arm_reset_floor == 99999.0) a->arm_reset_floor = a->arm_reset_cap;
        if (a->arm_pmtfloor <= 0.0) a->arm_pmtfloor = a->arm_pmtcap;
        // amortisation_checks reads this flag, so the stages have to be gone through before it
        // runs.
        if (a->arm_minpmt_pct != 100.0) k.has_minpmt_pct_stage = 1;
        const QELMMISC_ALTERCOLLAT *alt = cmop->cmo_altercollatp;
        if (alt && (alt->altc_clear_arm_params & ALTC_CLEAR_MAX_NEGAM)) a->arm_max_negam = 0.0;
        // Needs the lookback default set above, or the unset mark would go into the name. A
        // lookback of 45 gives LOOKBK45, and the index registration and the comparison with the
        // kept pool below use the new name.
        if (std::strcmp(a->arm_index_subname, "NONAME") == 0)
            std::snprintf(a->arm_index_subname, sizeof a->arm_index_subname, "LOOKBK%02d", a->arm_lookback);
        const bool skip_index = (cmop->cmo_real_collat && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI &&
                                 cmop->cmo_real_collat_pass) ||
                                cm_pip_is_paiddown(pip) || (alt && (alt->altc_clear_arm_params & ALTC_CLEAR_ARM_RECORD));
        // Stages without a real index are not registered, nor are paid-down pools, pools whose ARM
        // record is to be cleared, and the base-file pass of a real-collateral deal.
        if (!skip_index && cmop->cmo_index_registration != 1 && a->arm_indexno != ARM_INDEX_DUMMY &&
            a->arm_indexno != -1) {
            cm_set_index_used2(cmop, a->arm_indexno, a->arm_index_subname, nullptr, INDEX_USE_LOAN, 0, nullptr);
            cmop->cmo_uses_indexes = 1;
        }
        // Only the first stage is held against the kept pool's ARM record.
        if (a == pip->pi_armp && cm_pool_updates_kept(k) && k.prior->pi_armp) compare_kept_index(cmop, k, a);
        if (pip->pi_coupon_given) {
            resolve_servfee(cmop, pip);
            const double fee = pip->pi_servfee;
            // With a gross coupon the stage becomes net as well: a fee of 0.25 turns a margin of
            // 2.75 into 2.5 and a life cap of 12 into 11.75. The values meaning "no cap" and "no
            // floor" are left alone, because 99998.75 would then be read as a real cap. Results
            // below 0 are held at 0.
            a->arm_margin -= fee;
            if (a->arm_life_cap != 99999.0) a->arm_life_cap = std::max(0.0, a->arm_life_cap - fee);
            if (a->arm_life_floor != 0.0) a->arm_life_floor = std::max(0.0, a->arm_life_floor - fee);
            if (a->arm_life_cap < 0.0) a->arm_life_cap = 0.0;
            const CMO_PISERV_INFO *ms = a == pip->pi_armp ? sp : a->arm_servp;
            if (ms && ms->cmpiserv_expr_minpmt_pct) a->arm_minpmt_pct = formula_now(cmop, pip, ms->cmpiserv_expr_minpmt_pct);
        }
        // The next two adjustments run in opposite directions: a next rate given gross loses the
        // fee, while an original rate given net gains it.
        if (k.nextrate_gross) {
            resolve_servfee(cmop, pip);
            a->arm_nextrate -= pip->pi_servfee;
        }
        if (k.origrate_net) {
            resolve_servfee(cmop, pip);
            a->arm_origrate += pip->pi_servfee;
        }
        // Comes last because it depends on the reset, payment and negative-amortisation fields
        // settled above.
        a->arm_can_negam = cm_can_negam(cmop, a->arm_nmos_till_pmt_reset, a->arm_nmos_till_reset, a->arm_pmt_resetper,
                                        a->arm_resetper, 0, a->arm_pmtcap, a->arm_pmtfloor, a->arm_minpmt_pct,
                                        a->arm_max_negam);
    }
}

/* Steps 22 to 24. */
void amortisation_checks(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    if (pip->pi_amort_type == AMORT_CONSTANT_PMT) {
        if (k.curpmt != kUnset || (sp && sp->cmpiserv_expr_curpmt))
            cm_pool_fatal(cmop, cmopars_fmt("For deal %.200s loan %s: AMORT CONSTANT_PMT can't have CURPMT",
                                            cm_pool_dealname(cmop), cm_pip_name(pip)));
        if (sp && sp->cmpiserv_expr_amort)
            cm_pool_fatal(cmop, cmopars_fmt("For deal %.200s loan %s: AMORT CONSTANT_PMT can't have AMORT FORMULA",
                                            cm_pool_dealname(cmop), cm_pip_name(pip)));
        AMORT_INFO *ai = sp ? sp->cmpiserv_amortinfop : nullptr;
        // A negative term means it still has to be solved from the constant payment.
        if (ai && ai->amort_const_remterm < 0) {
            const int f = sp->cmpiserv_freq_mos > 0 ? sp->cmpiserv_freq_mos : 1;
            // The fee is added back because pi_coupon is net by now: 5.75 plus 0.25 is 6 a year,
            // or 0.005 a month, and 0.015 for a quarterly loan.
            double rate = (pip->pi_coupon + pip->pi_servfee) / 1200.0;
            if (sp->cmpiserv_freq_mos > 0) rate *= f;
            const double n = cm_calc_pool_remterm(cmop, pip->pi_origbal * pip->pi_factors[0], rate, ai->amort_const_pmt);
            // The count of payments is turned into months and rounded: 39.9 quarterly payments are
            // 119.7 months, stored as 120. A result that is not positive falls back to the pool's
            // remaining term.
            const int32_t months = (int32_t)(n * f + 0.499);
            ai->amort_const_remterm = months > 0 ? months : pip->pi_remterm;
        }
    }
    if (sp && sp->cmpiserv_stlp && sp->cmpiserv_bp_list)
        cm_pool_fatal(cmop, cmopars_fmt("For deal %.200s loan %s: STUDENT loan may not use generic BENEFIT_PROGRAM",
                                        cm_pool_dealname(cmop), cm_pip_name(pip)));
    // The minimum-payment tests concern ARM loans and work in both directions: the amortisation
    // type needs a stage with a percentage, and such a stage needs that type. AMORT_MIXED is
    // excused from the second.
    if (pip->pi_armp && cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
        const bool minpmt = pip->pi_amort_type == AMORT_MINPMT;
        if (minpmt && !k.has_minpmt_pct_stage)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For deal %.200s ARM loan %s: AMORT MINPMT requires ARM with MINPMT_PCT ",
                                      cm_pool_dealname(cmop), cm_pip_name(pip)));
        if (minpmt && sp && sp->cmpiserv_expr_curpmt)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For deal %.200s ARM loan %s: AMORT MINPMT(formula) is not supported ",
                                      cm_pool_dealname(cmop), cm_pip_name(pip)));
        if (k.has_minpmt_pct_stage && !minpmt && pip->pi_amort_type != AMORT_MIXED)
            cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS,
                          cmopars_fmt("For deal %.200s loan %s: ARM with MINPMT_PCT requires AMORT MINPMT ",
                                      cm_pool_dealname(cmop), cm_pip_name(pip)));
    }
}

} // namespace

// The order matters. Balances must exist before the subpool fraction scales them, and the hyperam
// step may replace k.pip for all that follows. payment_date stores the next payment month that
// arm_stages reads to place resets, and rates_and_stages may settle the balloon schedule before
// balloon_reality judges it.
void cm_complete_pool_terms(CMO *cmop, PoolKwCtx &k)
{
    instrument_data(cmop, k);
    balances_and_terms(cmop, k);
    instrument_subpool_reinv_ltv(cmop, k);
    hyperam_phases(cmop, k);
    rates_and_stages(cmop, k);
    payment_date(cmop, k);
    balloon_reality(cmop, k);
    arm_stages(cmop, k);
    amortisation_checks(cmop, k);
}
