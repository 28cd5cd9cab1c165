/*
** ARM terms: the chain of rate stages of a loan (ARM, STEPUP, NEXTARM and
** NEXTSTAGE ... ARM), the ARM keyword body and the term sub-parsers that
** the single-term pool keywords share.
*/
#include "engine/collat/loanterms/cmopiserv.h"

#include <cmath>
#include <cstring>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/collat/loanterms/cmopiserv_int.h"
#include "engine/load/cmorecords.h"

namespace {

/* Number-or-formula codes of the ARM terms. */
enum {
    // These numbers are handed to cm_pars_loan_number to say which term is being read, so they
    // must agree with the codes it expects; renumbering them here alone would ask for a different
    // term.
    EXPR_NETMARGIN = 1,
    EXPR_RESETPER = 2,
    EXPR_PAYM_RESETPER = 3,
    EXPR_CAPLIFE = 4,
    EXPR_CAPRESETPER = 5,
    EXPR_FLRRESETPER = 6,
    EXPR_FLRLIFE = 7,
    EXPR_INDEX_MULT = 15
};
/* Loan-date modes of the start and reset months. */
enum { MODE_ISSUE = 0, MODE_INTRESET = 1, MODE_PAYRESET = 2 };
/* altc_clear_arm_params: an update may make an ARM of a loan that was none. */
enum { CLEAR_ARM_ALLOW_NEW = 0x1000 };

constexpr double ARM_DBL_NOT_SET = PI_NOT_SET_DBL;
constexpr double ARM_NO_CAP = 99999.0;

void fatal(CMO *cmop, const std::string &msg) { cm_piterm_raise(cmop, CM_ERRLEVEL_FATAL, msg); }

// The last argument is appended as it is and not treated as a format, so a percent sign in it is
// harmless. Callers with numbers to show format them first and append the result.
std::string loan_msg(CMO *cmop, POOL_INFO *pip, const char *fmt_rest)
{
    return cmopars_fmt("For deal %.200s loan %s ", cm_deal_name(cmop), cm_pip_name(pip)) + fmt_rest;
}

/* A graded check at level 1 that runs only above checking level 0. */
void serious(CMO *cmop, const std::string &msg)
{
    if (cmopars_errlevel(cmop) > 0) cm_piterm_raise(cmop, CM_ERRLEVEL_SERIOUS, msg);
}

// The allocation gives zeroed memory and cm_init_armp then sets the defaults that are not zero, so
// both are needed before a stage is linked in.
PI_ARM *new_stage(CMO *cmop)
{
    PI_ARM *ap = cmopars_zalloc<PI_ARM>(cmop);
    cm_init_armp(ap);
    return ap;
}

// An empty chain gives null, which callers must handle before they link to the result.
PI_ARM *last_stage(PI_ARM *ap)
{
    while (ap && ap->arm_next) ap = ap->arm_next;
    return ap;
}

/* Deal data dated before the date (the update file being read, else the
** deal's issue). */
bool data_before(CMO *cmop, int64_t date)
{
    // The > 0 test means that a missing date does not count as old: such a deal gets the rules for
    // current data.
    const int64_t d = cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU ? cmop->cmo_pars_cdu_date : cmop->cmo_issue_cdu_date;
    return d > 0 && d < date;
}

/* The set-twice rule on an ARM term: the check runs when the deal's level
** reaches level. */
template <class T>
void arm_term(CMO *cmop, T &field, T value, T unset, int level, const char *what)
{
    cm_set_loan_term(cmop, field, value, unset, level, what);
}

/* A months-till-reset value: a date of a later stage counts from its start.
** *datep receives the date written, or 0. */
int32_t reset_months(CMO *cmop, POOL_INFO *pip, PI_ARM *armp, int first_mode, int64_t *datep)
{
    int64_t &date = *datep;
    date = 0;
    // On the pool's first ARM record the months come back as read, using the interest or payment
    // mode. A later stage reads in issue mode instead, because its date has to be measured against
    // its own start.
    if (armp == pip->pi_armp) return cm_pars_loan_months(cmop, pip, first_mode, &date);
    const int32_t m = cm_pars_loan_months(cmop, pip, MODE_ISSUE, &date);
    // A plain number is already a count of months from the stage's start and needs no conversion.
    if (!date) return m;
    // A date before the stage begins would give a negative count. It is reported as serious, and 0
    // is used if reading goes on.
    if (m < armp->arm_start_month) {
        serious(cmop, loan_msg(cmop, pip, "")
                          .append(cmopars_fmt("ARM NEXTSTAGE NEXT RESETdate %ld (month %d) can't be earlier than "
                                              "NEXTSTAGE start month %d ",
                                              (long)date, m, armp->arm_start_month)));
        return 0;
    }
    // For a stage starting in month 61, a date that falls in month 73 gives 12 months till reset.
    return m - armp->arm_start_month;
}

} // namespace

/* ---- Records ---- */

void cm_init_armp(PI_ARM *armp)
{
    // Sets just the defaults that differ from zero and leaves other fields alone, so it expects a
    // zeroed record.
    armp->arm_next_amort_type = ARM_NO_NEXT_AMORT;
    armp->arm_minpmt_pct = 100.0;
    snprintf(armp->arm_index_subname, sizeof armp->arm_index_subname, "%s", "NONAME");
}

// Frees a whole chain of stages with what hangs from each one: rounding rules, step-ups and
// servicing record. The caller's pointer is cleared first, and a null chain is a plain no-op.
void cmo_free_pi_armp(CMO *cmop, PI_ARM **armpp)
{
    PI_ARM *ap = *armpp;
    *armpp = nullptr;
    while (ap) {
        // The link is read before the stage is freed, since the record that holds it is gone at
        // the end of the pass; the rounding list below follows the same pattern.
        PI_ARM *next = ap->arm_next;
        for (ARM_ROUNDING *r = (ARM_ROUNDING *)ap->arm_rounding_list; r;) {
            ARM_ROUNDING *rn = r->round_next;
            norvasys_free(r, sizeof(ARM_ROUNDING), &cmop->cmo_sys, nullptr);
            r = rn;
        }
        ap->arm_rounding_list = nullptr;
        STEPUP_INFO *up = (STEPUP_INFO *)ap->arm_stepupp;
        cm_free_stepup_info(cmop, &up);
        ap->arm_stepupp = nullptr;
        cmo_free_piservp(cmop, &ap->arm_servp);
        norvasys_free(ap, sizeof(PI_ARM), &cmop->cmo_sys, nullptr);
        ap = next;
    }
}

// Finds or makes the stage that an ARM keyword fills. With defines_pool set, a keyword creates a
// record: at the head, in the separate stage list or at the chain's end. Without it the line
// updates an existing loan, and the head record is reused when its kind matches.
PI_ARM *cm_malloc_pi_armp(CMO *cmop, POOL_INFO *pip, int defines_pool, int mode)
{
    PI_ARM *ap = nullptr;
    const bool own_kind = mode == ARM_MODE_ARM || mode == ARM_MODE_STEPUP;
    if (defines_pool && own_kind) {
        if (pip->pi_armp) {
            // If checking lets the repeated keyword pass, the later one wins: the old chain is
            // freed whole before the new head is made, so nothing of it leaks or stays linked.
            serious(cmop, loan_msg(cmop, pip, "has multiple ARM and/or STEPUP keywords "));
            cmo_free_pi_armp(cmop, &pip->pi_armp);
        }
        ap = pip->pi_armp = new_stage(cmop);
        // The group setup runs once per deal, with its first ARM or STEPUP loan; later loans find
        // the flag set.
        if (!cmop->cmo_has_arm) {
            cmop->cmo_has_arm = 1;
            cm_setup_existing_groups(cmop);
        }
    } else if (defines_pool && mode == ARM_MODE_NEXTSTAGE) {
        if (pip->pi_armp) fatal(cmop, loan_msg(cmop, pip, "NEXTSTAGE without ARM could not be used for ARM or STEPUP loan "));
        /* A plain stage of a loan that is no ARM: kept apart from the ARM
        ** chain, in the stage list of the pool's own internal record. */
        CMO_PI_INTERNAL *ip = cm_pi_own_internalp(cmop, pip);
        // Walking the links rather than the records lets an empty list and a filled one be
        // extended by the same assignment.
        PI_ARM **tailp = &ip->piinternal_stagep;
        while (*tailp) tailp = &(*tailp)->arm_next;
        ap = *tailp = new_stage(cmop);
    } else if (defines_pool) {
        // An existing head is required here, since the next statement writes through the result of
        // last_stage, which is null for an empty chain.
        if (!pip->pi_armp)
            fatal(cmop, loan_msg(cmop, pip, "NEXTARM or NEXTSTAGE with ARM could be used only for ARM or STEPUP loan "));
        ap = last_stage(pip->pi_armp)->arm_next = new_stage(cmop);
    } else if (own_kind) {
        const std::string real =
            cmopars_fmt("For REAL_COLLAT deal %.200s loan %s ", cm_deal_name(cmop), cm_pip_name(pip));
        if (pip->pi_armp) {
            const bool stepup = pip->pi_armp->arm_stepupp != nullptr;
            // The presence of a step-up record tells which kind the loan already is. ARM on ARM or
            // STEPUP on STEPUP keeps the record, along with any later stages; a mixed pair is
            // reported and the old chain replaced.
            if (stepup == (mode == ARM_MODE_STEPUP)) {
                ap = pip->pi_armp;
            } else {
                serious(cmop, real + "can't combine STEPUP and regular ARM ");
                cmo_free_pi_armp(cmop, &pip->pi_armp);
                ap = pip->pi_armp = new_stage(cmop);
            }
        } else {
            // An update may turn a loan without ARM into one just when the deal's alteration
            // settings carry the allowing bit. Without such settings the mask is 0 and ARM is
            // refused. STEPUP is not held to this.
            const int clear = cmop->cmo_altercollatp ? cmop->cmo_altercollatp->altc_clear_arm_params : 0;
            if (mode == ARM_MODE_ARM && !(clear & CLEAR_ARM_ALLOW_NEW))
                fatal(cmop, real + "not an ARM in CDI, but ARM in CDU ");
            ap = pip->pi_armp = new_stage(cmop);
        }
    } else {
        fatal(cmop, cmopars_fmt("For REAL_COLLAT deal %.200s loan %s NEXTSTAGE or NEXTARM in CDU is not supported ",
                                cm_deal_name(cmop), cm_pip_name(pip)));
        return nullptr;
    }
    // For a new stage this repeats the default; it matters for a reused record, whose index name
    // from the earlier reading would otherwise remain.
    snprintf(ap->arm_index_subname, sizeof ap->arm_index_subname, "%s", "NONAME");
    return ap;
}

/* ---- The ARM keyword body ---- */

namespace {

/* The level of the set-twice checks of ARM terms. */
int arm_level(CMO *cmop)
{
    // Terms set twice are serious while the deal's own collateral is read or when they come from a
    // user instruction line. In other reading states the level is light.
    return cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI || cmop->cmo_user_instr_line ? CM_ERRLEVEL_SERIOUS
                                                                                           : CM_ERRLEVEL_LIGHT;
}

void reset_body(PI_ARM *ap)
{
    // Marking the terms as not set lets the set-twice rule accept the first value of this reading
    // in silence, even on a reused record. A caller that stops right after this gets a stage whose
    // terms are still marked so.
    ap->arm_indexno = ARM_INDEX_NOT_SET;
    ap->arm_index_mult = ap->arm_margin = ARM_DBL_NOT_SET;
    ap->arm_nmos_till_reset = ap->arm_resetper = PI_NOT_SET_INT;
    ap->arm_nmos_till_pmt_reset = ap->arm_pmt_resetper = PI_NOT_SET_INT;
    ap->arm_init_resetper = PI_NOT_SET_INT;
    ap->arm_life_cap = ap->arm_reset_cap = ap->arm_life_floor = ap->arm_reset_floor = ARM_DBL_NOT_SET;
    ap->arm_max_negam = ARM_DBL_NOT_SET;
    ap->arm_lookback = PI_NOT_SET_INT;
}

/* The start month and servicing record of the stage before a new one. */
void previous_stage(CMO *cmop, POOL_INFO *pip, PI_ARM *prevp, int *startp, CMO_PISERV_INFO **servpp)
{
    // Without an earlier stage the loan itself counts as the predecessor: start month 1 and the
    // pool's servicing record.
    if (!prevp) {
        *startp = 1;
        *servpp = pip->pi_servp;
        return;
    }
    if (prevp != pip->pi_armp) {
        *startp = prevp->arm_start_month;
        *servpp = prevp->arm_servp;
        return;
    }
    /* The pool's own record: it starts at month 1 and lasts through its
    ** step-ups. */
    (void)cmop;
    // Step-ups at months 12, 24 and 36 make the first record last to 36, so the next stage must
    // start at 37 or later. A record without step-ups counts as starting in month 1.
    const STEPUP_INFO *up = (const STEPUP_INFO *)prevp->arm_stepupp;
    *startp = up && up->stepup_nsteps > 0 && up->stepup_vmonths ? up->stepup_vmonths[up->stepup_nsteps - 1] : 1;
    *servpp = pip->pi_servp;
    // This is a write to the pool's head record, not just a result for the caller.
    // cm_get_current_armp later compares against this start month.
    prevp->arm_start_month = 1;
}

/* A NEXTSTAGE stage takes over its predecessor's frequency and rules. */
void copy_stage_terms(CMO *cmop, PI_ARM *ap, const CMO_PISERV_INFO *prev)
{
    if (!prev) return;
    // A predecessor with neither a frequency nor day-count or business-day rules has nothing to
    // pass on, so the new stage gets no servicing record on its account.
    if (prev->cmpiserv_pmts_per_year < 1 && !prev->cmpiserv_daycountp && !prev->cmpiserv_bday_pay &&
        !prev->cmpiserv_bday_reset)
        return;
    CMO_PISERV_INFO *sp = cm_malloc_arm_piservp(cmop, ap);
    /* A frequency below 1 counts as monthly: 12 / 0 has no months. */
    const int f = prev->cmpiserv_pmts_per_year >= 1 && prev->cmpiserv_pmts_per_year <= 12 ? prev->cmpiserv_pmts_per_year : 12;
    // The months between payments come from whole-number division: frequency 4 gives 3 months and
    // 12 gives 1. A frequency above 12 was also replaced by 12, since the division would otherwise
    // give 0.
    sp->cmpiserv_pmts_per_year = f;
    sp->cmpiserv_freq_mos = (unsigned char)(12 / f);
    // Old values are freed before being replaced, and the new ones are copies rather than shared
    // pointers, because cmo_free_pi_armp frees the servicing record of every stage by itself.
    cmo_free_daycountp(cmop, &sp->cmpiserv_daycountp);
    sp->cmpiserv_daycountp = cm_cpymalloc_daycount(cmop, prev->cmpiserv_daycountp);
    cmo_free_businessdayp(cmop, &sp->cmpiserv_bday_pay);
    sp->cmpiserv_bday_pay = cm_cpymalloc_businessday(cmop, prev->cmpiserv_bday_pay);
    cmo_free_businessdayp(cmop, &sp->cmpiserv_bday_reset);
    sp->cmpiserv_bday_reset = cm_cpymalloc_businessday(cmop, prev->cmpiserv_bday_reset);
}

/* Caps and floors of the body. */
void caps_and_floors(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    // One keyword stands for the whole group, including negative amortization, so none of those
    // terms is read after it. The reset floor takes 99999 like the caps, while the life floor is
    // 0.
    if (pars_maybe_word(cmop, "NO_CAPFLRS")) {
        ap->arm_life_cap = ap->arm_reset_cap = ap->arm_reset_floor = ARM_NO_CAP;
        ap->arm_life_floor = ap->arm_init_percap = ap->arm_max_negam = 0.0;
        return;
    }
    cm_pars_life_cap(cmop, pip, ap, level);
    // The start of the cap's text is kept here because the floor may have to read it again; after
    // the cap is parsed it could not be recovered.
    char *cap_at = cmopars_skip_space(cmop);
    const bool cap_formula = *cap_at == '(';
    cm_pars_reset_cap(cmop, pip, ap, level);
    if (pars_maybe_char(cmop, ':')) {
        cm_pars_reset_floor(cmop, pip, ap, level);
    } else if (cap_formula) {
        /* A cap formula without ":" is the floor's as well: its text is
        ** read a second time as the floor, into the pool's own record, and
        ** the reader goes on after the cap. */
        char *after = cmopars_cursor(cmop);
        cmopars_cursor(cmop) = cap_at;
        // The destructor puts the reader back after the cap at the end of this block, before the
        // life floor is read, and does so too if reading the floor leaves the block early.
        // Otherwise the life floor would be read from the cap's text.
        struct Restore {
            CMO *c;
            char *at;
            ~Restore() { cmopars_cursor(c) = at; }
        } restore{cmop, after};
        ap->arm_reset_floor = cm_pars_loan_number(cmop, pip, nullptr, EXPR_FLRRESETPER);
    }
    cm_pars_life_floor(cmop, pip, ap, level);
    cm_pars_negam(cmop, pip, ap, level);
}

} // namespace

// Reads one stage in the fixed order of the text: start month, index, margin, interest reset,
// payment reset, caps and floors, lookback. STEPUP and ARM begin at the index. The order matters
// beyond the text, since payment reset terms may be taken from the interest reset terms already
// stored.
PI_ARM *cm_pars_loan_arm(CMO *cmop, POOL_INFO *pip, int defines_pool, int, int mode, int letter)
{
    /* 1. A stage's start month, and which stage keyword the loan uses. */
    PI_ARM *prevp = nullptr;
    int32_t new_start = 0;
    if (mode == ARM_MODE_NEXTSTAGE || mode == ARM_MODE_NEXTARM) {
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        new_start = cm_pars_loan_months(cmop, pip, MODE_ISSUE, nullptr);
        const bool nextstage = mode == ARM_MODE_NEXTSTAGE;
        // The loan's flags remember which stage keyword it has used, so a mix is refused even when
        // the two appear on separate stages.
        if (sp->cmpiserv_flags & (nextstage ? PISERV_USES_NEXTARM : PISERV_USES_NEXTSTAGE))
            fatal(cmop, loan_msg(cmop, pip, "NEXTARM could not be combined with NEXTSTAGE"));
        sp->cmpiserv_flags |= nextstage ? PISERV_USES_NEXTSTAGE : PISERV_USES_NEXTARM;
        // NEXTSTAGE followed by ARM becomes a mode of its own: its stage joins the ARM chain and
        // reads a full body, while a plain NEXTSTAGE goes to the separate list and ends at its
        // start month.
        if (nextstage && pars_maybe_word(cmop, "ARM")) mode = ARM_MODE_NEXTSTAGE_ARM;
        // The predecessor has to be looked up before the new stage is linked in; afterwards the
        // search would find the new stage itself.
        prevp = last_stage(cm_pi_stage_list(pip));
    }
    /* 2. */
    if (cmopars_errlevel(cmop) > 0 && pip->pi_servp && pip->pi_servp->piserv_expr_grossrate &&
        mode != ARM_MODE_NEXTSTAGE)
        cm_piterm_raise(cmop, CM_ERRLEVEL_SERIOUS, "Couldn't combine ARM with grossrate formula.");
    /* 3 to 5. */
    PI_ARM *ap = cm_malloc_pi_armp(cmop, pip, defines_pool, mode);
    if (!ap) return nullptr;
    const int level = arm_level(cmop);
    reset_body(ap);
    // For this letter the stage is returned with its terms marked as not set, and neither the
    // start-month checks nor the body are reached.
    if (letter == 'U') return ap;
    /* 6 and 7. */
    if (mode != ARM_MODE_ARM && mode != ARM_MODE_STEPUP) {
        ap->arm_start_month = new_start;
        int prev_start = 1;
        CMO_PISERV_INFO *prev_servp = nullptr;
        previous_stage(cmop, pip, prevp, &prev_start, &prev_servp);
        // Frequency and calendar rules are inherited by loans that use NEXTSTAGE; the stages of a
        // NEXTARM loan are left without this copy.
        if (pip->pi_servp->cmpiserv_flags & PISERV_USES_NEXTSTAGE) copy_stage_terms(cmop, ap, prev_servp);
        // Start months must rise strictly: after a stage at 60 another 60 raises, and 61 is the
        // earliest accepted.
        if (prev_start >= new_start)
            fatal(cmop, loan_msg(cmop, pip, "").append(cmopars_fmt(
                            "NEXTSTAGE or NEXTARM start month (%d) is not increasing (previous=%d)", new_start,
                            prev_start)));
        // At higher checking levels, and while the deal's own collateral is read, a stage that
        // starts at or before the loan's age is reported: with age 24, a start of 24 raises and 25
        // does not.
        if (cmopars_errlevel(cmop) > 11 && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI &&
            new_start <= pip->pi_wala)
            cm_piterm_raise(cmop, CM_ERRLEVEL_EXTENDED,
                            cmopars_fmt("For deal %.200s loan %s  NEXTSTAGE or NEXTARM start month (%d) should be "
                                        "greater than loan age(%d) in CDI ",
                                        cm_deal_name(cmop), cm_pip_name(pip), new_start, pip->pi_wala));
    }
    /* 8. */
    if (mode == ARM_MODE_NEXTSTAGE) return ap;
    /* 9. Index. */
    if (pars_maybe_len(cmop, "DUMMY")) {
        // The semicolon after DUMMY may be there or not; either way the margin is read next.
        pars_maybe_char(cmop, ';');
        ap->arm_indexno = ARM_INDEX_DUMMY;
    } else {
        cm_pars_arm_index(cmop, pip, ap, level);
    }
    /* 10. */
    cm_pars_margin(cmop, pip, ap, level);
    /* 11. Interest reset. */
    if (pars_maybe_word(cmop, "SYNC_PAYDATE")) {
        // The same marker goes into both fields in place of a count and a frequency, so code that
        // computes with them has to test for it first.
        ap->arm_nmos_till_reset = ap->arm_resetper = ARM_SYNC_PAYDATE;
    } else {
        cm_pars_ntillreset(cmop, pip, ap, level);
        cm_pars_resetper(cmop, pip, ap, level);
        // A plain ARM cannot reset before its first month, so 0 or less becomes 1. Later stages
        // and STEPUP keep the value they read.
        if (mode == ARM_MODE_ARM && ap->arm_nmos_till_reset < 1) ap->arm_nmos_till_reset = 1;
    }
    /* 12. Payment reset. */
    if (pars_maybe_word(cmop, "SYNC_INT")) {
        // The values are copied after the interest reset terms are final, so a first reset raised
        // to 1 above, or the paydate marker, is carried over as well.
        ap->arm_nmos_till_pmt_reset = ap->arm_nmos_till_reset;
        ap->arm_pmt_resetper = ap->arm_resetper;
    } else {
        cm_pars_paym_ntillreset(cmop, pip, ap, level);
        cm_pars_paym_resetper(cmop, pip, ap, level);
    }
    /* 13 and 14. */
    caps_and_floors(cmop, pip, ap, level);
    cm_pars_lookback(cmop, ap, level);
    /* 15. */
    if (mode == ARM_MODE_NEXTARM && prevp && ap->arm_lookback != prevp->arm_lookback && cmopars_errlevel(cmop) >= 0)
        fatal(cmop, loan_msg(cmop, pip, "").append(cmopars_fmt(
                        "NEXTSTAGE with ARM or NEXTARM lookback (%d) could not change (previous=%d)", ap->arm_lookback,
                        prevp->arm_lookback)));
    return ap;
}

/* ---- Term sub-parsers ---- */

void cm_pars_margin(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    arm_term(cmop, ap->arm_margin, cm_pars_loan_number(cmop, pip, ap, EXPR_NETMARGIN), ARM_DBL_NOT_SET, level,
             "ARM MARGIN");
}

/* A reset frequency in whole months: a number past the 32-bit range is no
** frequency and is refused rather than converted. */
static int32_t reset_freq_months(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int exprtype, const char *what)
{
    const double v = cm_pars_loan_number(cmop, pip, ap, exprtype);
    // The test is written as a negated range so that a NaN, which fails both comparisons, is
    // refused too. Inside the range the cast drops the fraction: 6.9 becomes 6.
    if (!(v > -2147483648.0 && v < 2147483648.0))
        fatal(cmop, loan_msg(cmop, pip, cmopars_fmt("%s %g is out of range ", what, v).c_str()));
    return (int32_t)v;
}

void cm_pars_resetper(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    const int32_t v = reset_freq_months(cmop, pip, ap, EXPR_RESETPER, "ARM INTEREST RESET FREQ");
    arm_term(cmop, ap->arm_resetper, v, (int32_t)PI_NOT_SET_INT, level, "ARM INTEREST RESET FREQ");
}

void cm_pars_paym_resetper(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    const int32_t v = reset_freq_months(cmop, pip, ap, EXPR_PAYM_RESETPER, "ARM PAYMENT RESET FREQ");
    arm_term(cmop, ap->arm_pmt_resetper, v, (int32_t)PI_NOT_SET_INT, level, "ARM PAYMENT RESET FREQ");
}

void cm_pars_life_cap(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    double v = cm_pars_loan_number(cmop, pip, ap, EXPR_CAPLIFE);
    // A life cap of zero or less stands for no cap. It is replaced before the set-twice rule, so
    // repeating 0 compares 99999 with 99999 and stays silent.
    if (v <= 0.0) v = ARM_NO_CAP;
    arm_term(cmop, ap->arm_life_cap, v, ARM_DBL_NOT_SET, level, "ARM LIFE CAP");
    // This looks at the value after the replacement, so a loan without a cap is reported too when
    // the deal has the bit set. Data dated before 20040401 is raised at level 999 instead of the
    // extended one; undated data is not.
    if (v > 50.0 && (cmop->cmo_coll_need_bits & 1u)) {
        const int check = data_before(cmop, 20040401) ? 999 : CM_ERRLEVEL_EXTENDED;
        cm_piterm_raise(cmop, check,
                        cmopars_fmt("Loan %s lifecap %.2f is too high for a deal using COLL_NET_LIFECAP. The limit is "
                                    "50. Please check if collateral should have lower lifecaps.",
                                    cm_pip_name(pip), v));
    }
}

void cm_pars_reset_cap(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    arm_term(cmop, ap->arm_reset_cap, cm_pars_loan_number(cmop, pip, ap, EXPR_CAPRESETPER), ARM_DBL_NOT_SET, level,
             "ARM RESET CAP");
}

void cm_pars_reset_floor(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    // The second reading of a formula looks at the pool's servicing record, not the stage's, which
    // matches caps_and_floors storing the copied floor formula there. With such a formula present
    // the value is assigned without the set-twice rule.
    const double v = cm_pars_loan_number(cmop, pip, ap, EXPR_FLRRESETPER);
    /* A floor copied from a cap formula may be restated. */
    if (pip->pi_servp && pip->pi_servp->cmpiserv_expr_flrresetper) ap->arm_reset_floor = v;
    else arm_term(cmop, ap->arm_reset_floor, v, ARM_DBL_NOT_SET, level, "ARM RESET FLOOR");
}

void cm_pars_life_floor(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    arm_term(cmop, ap->arm_life_floor, cm_pars_loan_number(cmop, pip, ap, EXPR_FLRLIFE), ARM_DBL_NOT_SET, level,
             "ARM LIFE FLOOR");
}

void cm_pars_negam(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    const double v = pars_dbl(cmop);
    arm_term(cmop, ap->arm_max_negam, v, ARM_DBL_NOT_SET, level, "ARM MAX NEGAM");
    // Accepted values are 0 or less, 100 to 9999, and exactly 99999. So 110 passes, 1.1 looks like
    // a factor instead of a percentage and is wrong, and so is 10000.
    const bool wrong = (v > 0.0 && v < 100.0) || (v > 9999.0 && v != 99999.0);
    if (!wrong) return;
    // In an update file dated before 19950801 a wrong value is replaced by 0 without a message.
    // The value was already stored above, so it has to be overwritten here.
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU && data_before(cmop, 19950801)) {
        ap->arm_max_negam = 0.0;
        return;
    }
    serious(cmop, loan_msg(cmop, pip, "").append(
                      cmopars_fmt("ARM's max negam (%.5f) should be a percentage >= 100.", v)));
}

void cm_pars_lookback(CMO *cmop, PI_ARM *ap, int level)
{
    const int64_t v = pars_longint(cmop);
    arm_term(cmop, ap->arm_lookback, (int32_t)v, (int32_t)PI_NOT_SET_INT, level, "ARM LOOKBACK");
}

void cm_pars_ntillreset(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    int64_t date = 0;
    // The date is required by the call but not needed afterwards; the payment counterpart uses it
    // to tell a written 0 from a computed one.
    const int32_t m = reset_months(cmop, pip, ap, MODE_INTRESET, &date);
    arm_term(cmop, ap->arm_nmos_till_reset, m, (int32_t)PI_NOT_SET_INT, level, "ARM #MONTHS TILL NEXT RESET");
}

void cm_pars_paym_ntillreset(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    int64_t date = 0;
    // A date that falls in the stage's start month also gives 0, and that 0 is kept. Just a 0
    // written as a number borrows the interest reset, which must therefore have been read before.
    int32_t m = reset_months(cmop, pip, ap, MODE_PAYRESET, &date);
    /* 0 written as a number: the month of the interest reset. */
    if (m == 0 && !date) m = ap->arm_nmos_till_reset;
    arm_term(cmop, ap->arm_nmos_till_pmt_reset, m, (int32_t)PI_NOT_SET_INT, level,
             "ARM #MONTHS TILL NEXT PAYMENT RESET");
}

void cm_pars_arm_index(CMO *cmop, POOL_INFO *pip, PI_ARM *ap, int level)
{
    cmopars_skip_space(cmop);
    // The first attempt may fail quietly with a negative number, which means that the text does
    // not open with an index and may open with a multiplier, as in 1.5 * index.
    int indexno = cm_pars_index_force(cmop, ap->arm_index_subname, 0, 0, nullptr);
    if (indexno < 0) {
        char *p = cmopars_skip_space(cmop);
        const bool formula = *p == '(';
        if (formula || (*p >= '0' && *p <= '9') || *p == '.') {
            double mult;
            if (formula) {
                mult = cm_pars_loan_number(cmop, pip, ap, EXPR_INDEX_MULT);
                // A multiplier given as a formula passes through the set-twice rule, while a
                // literal number is stored directly.
                arm_term(cmop, ap->arm_index_mult, mult, ARM_DBL_NOT_SET, level, "ARM INDEX MULTIPLIER");
            } else {
                mult = pars_dbl(cmop);
                ap->arm_index_mult = mult;
            }
            // A zero multiplier would remove the index from the rate. It is reported at checking
            // levels above 9; below that it is kept as read.
            if (mult == 0.0 && cmopars_errlevel(cmop) > 9)
                cm_piterm_raise(cmop, CM_ERRLEVEL_MODERATE, "ARM Index Multiplier 0. is not allowed ");
            pars_exact(cmop, "*");
        }
        // After an optional multiplier an index has to follow, so this attempt passes 1 where the
        // first passed 0.
        indexno = cm_pars_index_force(cmop, ap->arm_index_subname, 1, 0, nullptr);
    }
    arm_term(cmop, ap->arm_indexno, (int32_t)indexno, (int32_t)ARM_INDEX_NOT_SET, level, "ARM INDEX");
}

// Finds the stage in force at age plus period. With starts 1, 61 and 121, age 50 and period 20
// give month 70 and the second stage. The last match in list order wins, which relies on rising
// start months. Before the first start the first stage is returned, and an empty chain gives null.
PI_ARM *cm_get_current_armp(CMO *, PI_ARM *first, int age, int period)
{
    const int at = age + period;
    if (!first || at < first->arm_start_month) return first;
    PI_ARM *in_force = first;
    for (PI_ARM *a = first; a; a = a->arm_next)
        if (a->arm_start_month <= at) in_force = a;
    return in_force;
}
