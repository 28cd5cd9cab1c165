/*
** The servicing record of a pool: making and releasing it, the record in
** force at a loan month with its day-count and business-day rules, the
** servicing keywords, the servicing fee, the interest-rate records and the
** reverse-mortgage record.
*/
#include "engine/runtime/cmofree_refdata.h"
#include "engine/collat/loanterms/cmopiserv.h"

#include <string>

#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/collat/loanterms/cmopiserv_int.h"
#include "engine/load/cmorecords.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"

namespace {

/* Pool keyword numbers of the servicing keywords. */
enum {
    KWS_VAR_SCHEDCF = 31,
    KWS_MASTER_SERV = 38,
    KWS_TRUSTEE = 39,
    KWS_ACCRUAL_LAG = 41,
    KWS_FREQ = 51,
    KWS_LOANVAL = 67,
    KWS_INIT_SURV_FACTOR = 136
};

// Sets the two defaults that are not zero. cmpiserv_freq_mos stays 0, which pars_freq takes to
// mean that no FREQ has been stored yet.
CMO_PISERV_INFO *new_record(CMO *cmop)
{
    auto *sp = cmopars_zalloc<CMO_PISERV_INFO>(cmop);
    sp->cmpiserv_pmts_per_year = 12;
    sp->cmpiserv_init_surv_factor = 1.0;
    return sp;
}

void free_expr(EXPR &e)
{
    if (e) free_expr_unlink(e);
    e = nullptr;
}

void free_rml(CMO *cmop, PI_RML *&rp)
{
    if (!rp) return;
    // The second PI_RML hangs from this one, made by cm_malloc_pirmlp on request, so it has to go
    // before the record that points to it.
    if (rp->rml_initp) norvasys_free(rp->rml_initp, sizeof(PI_RML), &cmop->cmo_sys, nullptr);
    if (rp->rml_strat_vals) norvasys_free(rp->rml_strat_vals, 0, &cmop->cmo_sys, nullptr);
    if (rp->rml_strat_fracs) norvasys_free(rp->rml_strat_fracs, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(rp, sizeof(PI_RML), &cmop->cmo_sys, nullptr);
    rp = nullptr;
}

/* The month a calculator block stands at as a loan age, else the pool's
** raw age. */
int block_month(const POOL_INFO *pip, const MB *mbp)
{
    // Moves the block's period to a loan age: period 10 with an age offset of 5 and a period
    // offset of 2 gives month 13.
    if (mbp) return mbp->mb_curper + mbp->mb_age_offset - mbp->mb_per_offset;
    return pip->pi_wala_raw;
}

} // namespace

/* ---- The record ---- */

CMO_PISERV_INFO *cm_malloc_piservp(CMO *cmop, POOL_INFO *pip)
{
    // Null here means that the pool already has a record, not that memory ran out. A caller that
    // wants the record either way uses cm_pip_servp. With a null pip a free-standing record is
    // made, which the caller owns.
    if (pip && pip->pi_servp) return nullptr;
    CMO_PISERV_INFO *sp = new_record(cmop);
    // Deal defaults go only into records made here. A stage's record from cm_malloc_arm_piservp
    // starts without them.
    for (int i = 0; i < 3; i++) sp->cmpiserv_deal_defaults[i] = cmop->cmo_piserv_deal_defaults[i];
    if (pip) {
        pip->pi_servp = sp;
        cmop->cmo_has_piserv = 1;
    }
    return sp;
}

CMO_PISERV_INFO *cm_pip_servp(CMO *cmop, POOL_INFO *pip)
{
    // The result is ignored on purpose, as it is null for a pool that already has a record;
    // pi_servp is set in both cases. pip itself must not be null.
    cm_malloc_piservp(cmop, pip);
    // Asking for the record through this function turns a placeholder into a real one, so code
    // that only looks should read pi_servp directly.
    pip->pi_servp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    return pip->pi_servp;
}

// Unlike cm_malloc_piservp, this returns the record that exists, so it can be called again for the
// same stage.
CMO_PISERV_INFO *cm_malloc_arm_piservp(CMO *cmop, PI_ARM *armp)
{
    if (!armp->arm_servp) {
        armp->arm_servp = new_record(cmop);
        cmop->cmo_has_stage_piserv = 1;
    }
    return armp->arm_servp;
}

// Releases what the record owns, then the record. Anything stored in the record by pointer must be
// its own copy, as it is released here without asking who else holds it.
void cmo_free_piservp(CMO *cmop, CMO_PISERV_INFO **spp)
{
    CMO_PISERV_INFO *sp = *spp;
    if (!sp) return;
    *spp = nullptr;
    // Must come before cm_free_piserv_exprs, which frees the PIK record and clears the pointer;
    // later these two rules could no longer be reached.
    if (sp->cmpiserv_pikp) {
        cmo_free_daycountp(cmop, &sp->cmpiserv_pikp->pik_daycountp);
        cmo_free_businessdayp(cmop, &sp->cmpiserv_pikp->pik_bdayp);
    }
    cm_free_piserv_exprs(cmop, sp);
    norvasys_free(sp->cmpiserv_per_vect, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(sp->cmpiserv_saved_prin, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(sp->cmpiserv_saved_int, 0, &cmop->cmo_sys, nullptr);
    norvasys_free(sp->cmpiserv_sched_wal, 0, &cmop->cmo_sys, nullptr);
    cm_free_pip(cmop, &sp->cmpiserv_unmod_pip);
    free_expr(sp->cmpiserv_expr_addl_balred);
    free_expr(sp->cmpiserv_expr_addl_pmt);
    // The slot has no type of its own, so it is cast back first. The array goes before the record
    // that points to it.
    if (auto *d = static_cast<PI_DEFERINT *>(sp->cmpiserv_deferintp)) {
        norvasys_free(d->deferint_fracs, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(d, sizeof(PI_DEFERINT), &cmop->cmo_sys, nullptr);
    }
    if (sp->cmpiserv_arrearagep)
        norvasys_free(sp->cmpiserv_arrearagep, sizeof(PI_ARREARAGE), &cmop->cmo_sys, nullptr);
    if (sp->cmpiserv_cash_subacct)
        norvasys_free(sp->cmpiserv_cash_subacct, sizeof(PI_CASH_SUBACCT), &cmop->cmo_sys, nullptr);
    // cm_free_piserv_exprs has already emptied most of these slots, and free_expr skips an empty
    // one. Only the last three, the rate swap and the two lockout formulas, are released for the
    // first time here.
    for (EXPR *e : {&sp->piserv_expr_grossrate, &sp->cmpiserv_expr_servfee, &sp->cmpiserv_expr_index_mult,
                    &sp->cmpiserv_expr_netmargin, &sp->cmpiserv_expr_resetper, &sp->cmpiserv_expr_paym_resetper,
                    &sp->cmpiserv_expr_caplife, &sp->cmpiserv_expr_capresetper, &sp->cmpiserv_expr_flrresetper,
                    &sp->cmpiserv_expr_flrlife, &sp->cmpiserv_expr_pmtcap, &sp->cmpiserv_expr_minpmt_pct,
                    &sp->cmpiserv_expr_curpmt, &sp->cmpiserv_expr_amort, &sp->cmpiserv_expr_maxdraw,
                    &sp->cmpiserv_expr_intrateswap, &sp->cmpiserv_expr_default_lockout,
                    &sp->cmpiserv_expr_draw_lockout})
        free_expr(*e);
    cmo_free_daycountp(cmop, &sp->cmpiserv_master_daycountp);
    cmo_free_daycountp(cmop, &sp->cmpiserv_daycountp);
    cmo_free_daycountp(cmop, &sp->cmpiserv_serv_daycountp);
    cmo_free_businessdayp(cmop, &sp->cmpiserv_bday_pay);
    cmo_free_businessdayp(cmop, &sp->cmpiserv_bday_reset);
    cm_free_intratep(cmop, &sp->cmpiserv_special_servfeep);
    free_rml(cmop, sp->cmpiserv_rmlp);
    cm_free_pistlp(cmop, (PI_STL **)&sp->cmpiserv_stlp);
    cm_free_pi_cds(cmop, &sp->cmpiserv_cdsp);
    cm_free_pi_wb(cmop, &sp->cmpiserv_wbp);
    cm_free_loan_bp_list(cmop, (LOAN_BP_LIST **)&sp->cmpiserv_bp_list);
    if (sp->cmpiserv_raw_collat) norvasys_free(sp->cmpiserv_raw_collat, 0, &cmop->cmo_sys, nullptr);
    if (sp->cmpiserv_ref_id) norvasys_free(sp->cmpiserv_ref_id, 0, &cmop->cmo_sys, nullptr);
    // Needs the servicing record to find the loan values, so it has to run before the record is
    // freed.
    cm_free_pi_loanval_recs(cmop, sp);
    norvasys_free(sp, sizeof(CMO_PISERV_INFO), &cmop->cmo_sys, nullptr);
}

/* ---- The record in force ---- */

PI_ARM *cm_pi_stage_list(const POOL_INFO *pip)
{
    const CMO_PI_INTERNAL *ip = pip->pi_internalp;
    // A stage list in the internal record takes precedence, so the first stage isn't necessarily
    // pi_armp. Code that walks the stages should start from here.
    return ip && ip->piinternal_stagep ? ip->piinternal_stagep : pip->pi_armp;
}

CMO_PISERV_INFO *cmo_current_pi_stage_cmpiservp(CMO *, POOL_INFO *pip, int month)
{
    /* Every stage but the pool's own first ARM record brings its own
    ** record (which may be none). */
    const PI_ARM *first = cm_pi_stage_list(pip);
    CMO_PISERV_INFO *result = pip->pi_servp;
    // Before the first stage starts, or without stages, the pool's own record is in force.
    if (!first || month < first->arm_start_month) return result;
    // The last stage started by the month wins, and the walk stops at the first later one, so the
    // list must be in order of arm_start_month. With stages at 0, 60 and 120, month 75 gives the
    // record of the stage at 60. That may be null, and callers must expect it.
    for (const PI_ARM *ap = first; ap && ap->arm_start_month <= month; ap = ap->arm_next)
        if (ap != pip->pi_armp) result = ap->arm_servp;
    return result;
}

DAYCOUNT *cm_pi_daycountp(CMO *cmop, POOL_INFO *pip, MB *mbp)
{
    const CMO_PISERV_INFO *own = pip->pi_servp;
    if (!own) return nullptr;
    // Without the flag the stages aren't searched, so a rule set in a stage's record has no effect
    // until PISERV_STAGE_DAYCOUNT is set in the pool's record.
    if (!(own->cmpiserv_flags & PISERV_STAGE_DAYCOUNT)) return own->cmpiserv_daycountp;
    const CMO_PISERV_INFO *sp = cmo_current_pi_stage_cmpiservp(cmop, pip, block_month(pip, mbp));
    // The pool's record steps in only when the stage has no record at all. A stage record without
    // a day count gives null, not the pool's rule.
    return (sp ? sp : own)->cmpiserv_daycountp;
}

BUSINESSDAY *cm_pi_businessdayp(CMO *cmop, POOL_INFO *pip, MB *mbp, int which)
{
    const CMO_PISERV_INFO *own = pip->pi_servp;
    if (!own) return nullptr;
    const CMO_PISERV_INFO *sp = own;
    if (own->cmpiserv_flags & PISERV_STAGE_DAYCOUNT) {
        sp = cmo_current_pi_stage_cmpiservp(cmop, pip, block_month(pip, mbp));
        if (!sp) sp = own;
    }
    // A nonzero which asks for the rule for resets, 0 for the one for payments. As with the day
    // count, a stage record without the rule gives null.
    return which ? sp->cmpiserv_bday_reset : sp->cmpiserv_bday_pay;
}

/* ---- Servicing keywords ---- */

namespace {

// Reads an optional day count, an optional business-day rule and then the fee, in that order. For
// a line that defines the pool, a rule left out is taken from the servicing fee, so that fee must
// have been read by then.
void pars_master_serv(CMO *cmop, POOL_INFO *pip, CMO_PISERV_INFO *sp, int defines_pool)
{
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    int found = 0;
    DAYCOUNT *dcp = cmo_pars_daycount(cmop, pip, 0, &found);
    if (found) {
        // Found with a null rule still replaces the old one, leaving the field empty.
        cmo_free_daycountp(cmop, &sp->cmpiserv_master_daycountp);
        sp->cmpiserv_master_daycountp = dcp;
    } else if (defines_pool && sp->cmpiserv_serv_daycountp) {
        // A copy, not a shared pointer: cmo_free_piservp releases both fields, and a shared rule
        // would be freed twice.
        DAYCOUNT *copyp = cm_cpymalloc_daycount(cmop, sp->cmpiserv_serv_daycountp);
        cmo_free_daycountp(cmop, &sp->cmpiserv_master_daycountp);
        sp->cmpiserv_master_daycountp = copyp;
    }
    found = 0;
    BUSINESSDAY *bdp = cmo_pars_businessday(cmop, 0, &found);
    if (found) {
        // Only the method number is kept, so the rule that was read is released at once.
        sp->cmpiserv_master_bday_method = bdp ? (unsigned char)bdp->bday_method : 0;
        cmo_free_businessdayp(cmop, &bdp);
    } else if (defines_pool) {
        sp->cmpiserv_master_bday_method = pip->pi_serv_businessday_method;
    }
    sp->cmpiserv_master_serv = pars_dbl(cmop);
}

void pars_freq(CMO *cmop, POOL_INFO *pip, PI_ARM *stagep)
{
    // Keeps the place of the number, so that the message can point at it after the cursor has
    // moved on.
    char *at = cmopars_skip_space(cmop);
    const int f = pars_freq_mos(cmop, 0);
    /* 12 / f must be a whole number of months of at least 1. */
    if (f < 1 || f > 12) {
        cm_errdie_with_syntax_at_msg(cmop, at,
                                     cmopars_fmt("For deal %.200s loan %s FREQ %d is not 1 to 12 payments a year",
                                                 cm_deal_name(cmop), cm_pip_name(pip), f)
                                         .c_str());
        return;
    }
    CMO_PISERV_INFO *target = nullptr;
    const bool later_stage = stagep && stagep != pip->pi_armp;
    // A later stage gets its own frequency only when the pool is flagged for it; otherwise its
    // FREQ goes to the pool's record like any other.
    if (later_stage && pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_USES_NEXTSTAGE)) {
        target = cm_malloc_arm_piservp(cmop, stagep);
    } else if (f != 12 || pip->pi_servp) {
        target = cm_pip_servp(cmop, pip);
        if (f != 12) target->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    } else {
        return;
    }
    // Months between payments: 4 a year gives 3, 12 a year gives 1.
    const int mos = 12 / f;
    const int before = target->cmpiserv_freq_mos;
    target->cmpiserv_pmts_per_year = f;
    target->cmpiserv_freq_mos = (unsigned char)mos;
    // Repeating the same frequency passes. FREQ 4 and then 12 has 3 stored against a new 1 and is
    // fatal. Stage records aren't checked.
    if (target == pip->pi_servp && before != 0 && before != mos && cmopars_errlevel(cmop) >= 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "FREQ set twice or too late", "", "");
    // The deal keeps the longest gap between payments over its loans and stages.
    if (mos > cmop->cmo_max_freq_mos) cmop->cmo_max_freq_mos = (unsigned char)mos;
}

void pars_loanval(CMO *cmop, POOL_INFO *pip)
{
    const int varno = cm_pars_varname2(cmop, 1, 0, 1);
    pars_exact(cmop, "=");
    // The right side is evaluated here, so the loan keeps a number and no formula.
    double value = cm_pars_eval_free_expr(cmop);
    cm_pars_end_expr(cmop);
    const SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno);
    DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
    const char *name = ep && ep->symvar_name ? ep->symvar_name : "";
    // An unknown variable and one without a definition end in the same message; name is empty when
    // the entry has none.
    if (!dvp) return cm_piterm_raise(cmop, CM_ERRLEVEL_FATAL, cmopars_fmt("\"%s\" is not defined", name));
    const bool loanval = dvp->dv_mode == DV_MODE_LOANVAL;
    // These kinds have their own store and return before a servicing record is made.
    if (loanval && (dvp->dv_kind == DV_KIND_STATIC || dvp->dv_kind == DV_KIND_PAYRULE)) {
        cm_set_static_loanval_definevar(cmop, pip, dvp, &value, 0);
        return;
    }
    /* A collateral LOANVAL #var carries the COLLAT mode LOANVAL (7). */
    constexpr int kCollatLoanval = 7;
    if (dvp->dv_kind != DV_KIND_COLLAT || (!loanval && dvp->dv_mode != kCollatLoanval))
        return cm_piterm_raise(cmop, CM_ERRLEVEL_FATAL, cmopars_fmt("\"%s\" is not defined as LOANVAL", name));
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    auto *lvp = (CMO_PI_LOANVALS *)sp->cmpiserv_collat_loanvalp;
    DEFINEVAR_LOANVAL_ANCHOR *anchorp = cmop->cmo_collat_loanval_anchor;
    if (lvp && lvp->piloanval_first && anchorp) {
        /* The pool's values already have a place: store through it. */
        anchorp->dlva_cur = lvp->piloanval_first;
        // Empties the anchor's cursor on every way out of the block, an exception included, so
        // that a later access through the shared anchor doesn't land in this pool's values.
        struct Clear {
            DEFINEVAR_LOANVAL_ANCHOR *a;
            ~Clear() { a->dlva_cur = nullptr; }
        } clear{anchorp};
        cm_access_collat_loanval_definevar(cmop, anchorp, 0, dvp->dv_n_slots, &value, 0, pip);
        return;
    }
    /* The new record is linked into the pool's records by period (its first among them). */
    cm_access_collat_loanval_definevar(cmop, nullptr, 0, dvp->dv_n_slots, &value, 1, pip);
    cmop->cmo_has_loanvals = 1;
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
}

} // namespace

// Dispatches on the pool keyword's number. stagep matters only to FREQ and defines_pool only to
// MASTER_SERV; the other keywords write to the pool's record.
void pars_piserv(CMO *cmop, POOL_INFO *pip, PI_ARM *stagep, int defines_pool, int kw)
{
    cmopars_skip_space(cmop);
    switch (kw) {
    case KWS_FREQ: return pars_freq(cmop, pip, stagep);
    case KWS_LOANVAL: return pars_loanval(cmop, pip);
    // Reads no value: the keyword itself is the information. It also leaves PISERV_TERMS_GIVEN
    // alone, unlike the trustee, lag and survival-factor keywords.
    case KWS_VAR_SCHEDCF: cm_pip_servp(cmop, pip)->cmpiserv_flags |= PISERV_USES_INDEX; return;
    case KWS_MASTER_SERV: return pars_master_serv(cmop, pip, cm_pip_servp(cmop, pip), defines_pool);
    case KWS_TRUSTEE: {
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
        sp->cmpiserv_trustee = pars_dbl(cmop);
        return;
    }
    case KWS_ACCRUAL_LAG: {
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
        sp->cmpiserv_accrual_lag = (int32_t)pars_longint(cmop);
        return;
    }
    case KWS_INIT_SURV_FACTOR: {
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
        sp->cmpiserv_init_surv_factor = pars_dbl(cmop);
        return;
    }
    default:
        if (cmopars_errlevel(cmop) >= 0)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("For deal %.200s loan %s  Bad PISERV keyword.", cm_deal_name(cmop), cm_pip_name(pip))
                          .c_str(),
                      "", "");
    }
}

/* ---- The servicing fee ---- */

namespace {

/* The fee ahead is written as a plain number: its first character is a
** digit or a point that begins no day-count, business-day or combination
** word (nor BOND or BUSINESS_DAY), so neither rule can be read before it.
** The cursor is left past the white space, as the two looks leave it. */
bool plain_fee_ahead(CMO *cmop)
{
    // Built once, at the first call, from the first character of each word in the lists, which
    // must end in a null pointer.
    static const struct Begins {
        bool b[256] = {};
        Begins()
        {
            for (const char *const *list : {blk_daycount_list, blk_businessday_list, businessday_comb_list})
                for (const char *const *e = list; *e; e++) b[(unsigned char)**e] = true;
            b[(unsigned char)'B'] = true;
        }
    } begins;
    // The cast keeps the index within 0 to 255; a plain char may be negative.
    const unsigned char c = (unsigned char)*cmopars_skip_space(cmop);
    // A digit that begins a rule word is turned away even before a plain number. If 30360 is in
    // the list, 3.5 takes the long way while .25 doesn't; both ways end in the same steps, so only
    // time is lost.
    return ((c >= '0' && c <= '9') || c == '.') && !begins.b[c];
}

} // namespace

void cm_pars_servfee(CMO *cmop, POOL_INFO *pip, POOL_INFO *unmodp, int level)
{
    /* Most loan lines give the fee alone; the looks for its rules are
    ** the largest cost of reading the field. */
    if (plain_fee_ahead(cmop)) {
        // Exprtype 0 is PIEXPR_SERVFEE. No formula can come through here, as an opening
        // parenthesis is not a plain fee.
        const double fee = cm_pars_loan_number(cmop, pip, nullptr, 0);
        cm_set_loan_term(cmop, pip->pi_servfee, fee, PI_NOT_SET_DBL, level, "SERVFEE");
        // Copied from the field, not from fee, so the unmodified loan gets what cm_set_loan_term
        // left there.
        if (unmodp) unmodp->pi_servfee = pip->pi_servfee;
        return;
    }
    int found = 0;
    DAYCOUNT *dcp = cmo_pars_daycount(cmop, pip, 0, &found);
    /* A rule made without the phrase counting as found is not kept either. */
    CmoRuleGuard<DAYCOUNT> guard(cmop, dcp);
    if (found) {
        // A phrase that was found drops the old rule and its method even when it yields no new
        // rule.
        if (pip->pi_servp) cmo_free_daycountp(cmop, &pip->pi_servp->cmpiserv_serv_daycountp);
        pip->pi_serv_daycount_method = 0;
        if (dcp) {
            CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
            sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
            // Ownership passes from the guard to the record. dcp stays valid for the next line
            // because the record now holds the rule.
            sp->cmpiserv_serv_daycountp = guard.release();
            pip->pi_serv_daycount_method = (unsigned char)dcp->daycount_method;
        }
    }
    found = 0;
    BUSINESSDAY *bdp = cmo_pars_businessday(cmop, 0, &found);
    if (found) {
        pip->pi_serv_businessday_method = bdp ? (unsigned char)bdp->bday_method : 0;
        cmo_free_businessdayp(cmop, &bdp);
    }
    // A formula for the fee comes back as -1e20 unless it has an INIT value, so pi_servfee may
    // still read as unset while the servicing record holds the formula.
    const double fee = cm_pars_loan_number(cmop, pip, nullptr, 0);
    cm_set_loan_term(cmop, pip->pi_servfee, fee, PI_NOT_SET_DBL, level, "SERVFEE");
    if (unmodp) unmodp->pi_servfee = pip->pi_servfee;
}

/* ---- Interest rates ---- */

namespace {

// Raises at every error level, unlike the checks in this file that ask cmopars_errlevel first.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* A number into intrate_rate, or a formula returned. */
EXPR rate_value(CMO *cmop, INTRATE *ip, int num_or_expr)
{
    if (num_or_expr) return cm_pars_num_or_expr(cmop, &ip->intrate_rate);
    // Here only a formula is accepted, and intrate_rate isn't written.
    return cm_pars_expr_full(cmop, nullptr, nullptr, 1, 1, 1);
}

} // namespace

// The formula is handed back and not put into intrate_expr, unlike in cm_pars_full_intrate, so the
// caller has to keep or release it. A null result means a plain number, or a null record.
EXPR cm_pars_intrate(CMO *cmop, INTRATE *intratep, int num_or_expr)
{
    if (!intratep) {
        fatal(cmop, "CM_PARS_INTRATE: NULL intratep parameter");
        return nullptr;
    }
    // The word is optional and its presence isn't used; a rule may follow with or without it.
    pars_maybe_word(cmop, "DAYCOUNT");
    int found = 0;
    DAYCOUNT *dcp = cmo_pars_daycount(cmop, nullptr, 0, &found);
    if (found) {
        cmo_free_daycountp(cmop, &intratep->intrate_daycountp);
        intratep->intrate_daycountp = dcp;
    }
    return rate_value(cmop, intratep, num_or_expr);
}

// Reads the day count, the business-day rule and then the rate, each rule with an optional leading
// word. The old rules are released when replaced, but intrate_expr is simply overwritten, so the
// record must hold no formula on entry.
void cm_pars_full_intrate(CMO *cmop, INTRATE *ip)
{
    // Once the word is written, this result tells the reader that a rule has to follow.
    const int dc_required = pars_maybe_word(cmop, "DAYCOUNT");
    int found = 0;
    DAYCOUNT *dcp = cmo_pars_daycount(cmop, nullptr, dc_required, &found);
    if (found) {
        /* An explicit 30360 is a rule of method 0. */
        if (!dcp) dcp = cmopars_zalloc<DAYCOUNT>(cmop);
        cmo_free_daycountp(cmop, &ip->intrate_daycountp);
        ip->intrate_daycountp = dcp;
    }
    const int bd_required = pars_maybe_word(cmop, "BUSINESSDAY");
    found = 0;
    BUSINESSDAY *bdp = cmo_pars_businessday(cmop, bd_required, &found);
    if (found) {
        // As with the day count, a zeroed rule records that one was given, where null would read
        // as none.
        if (!bdp) bdp = cmopars_zalloc<BUSINESSDAY>(cmop);
        cmo_free_businessdayp(cmop, &ip->intrate_bdayp);
        ip->intrate_bdayp = bdp;
    }
    ip->intrate_expr = cm_pars_num_or_expr(cmop, &ip->intrate_rate);
}

// Empties the record but doesn't free it, so it also serves an INTRATE that is part of a larger
// record. The number in intrate_rate stays.
void cm_clean_intratep(CMO *cmop, INTRATE *ip)
{
    if (!ip) return;
    free_expr(ip->intrate_expr);
    ip->intrate_expr = nullptr;
    cmo_free_daycountp(cmop, &ip->intrate_daycountp);
    cmo_free_businessdayp(cmop, &ip->intrate_bdayp);
}

void cm_free_intratep(CMO *cmop, INTRATE **ipp)
{
    if (!ipp || !*ipp) return;
    INTRATE *ip = *ipp;
    *ipp = nullptr;
    cm_clean_intratep(cmop, ip);
    norvasys_free(ip, sizeof(INTRATE), &cmop->cmo_sys, nullptr);
}

void cm_pars_special_servfee_intratep(CMO *cmop, void **slotp, const char *label)
{
    // The first definition stays untouched when the keyword is repeated.
    if (*slotp) return fatal(cmop, cmopars_fmt("%s special servfee already defined", label));
    /* The slot owns the record from the start, so a raise inside the
    ** reader leaves nothing behind. */
    auto *ip = cmopars_zalloc<INTRATE>(cmop);
    *slotp = ip;
    cm_pars_full_intrate(cmop, ip);
    // Known only after the read. The formula stays in the record, which the slot owns, and is
    // released with it.
    if (ip->intrate_expr) return fatal(cmop, cmopars_fmt("%s special servfee not allowed to have formula", label));
    if (ip->intrate_bdayp) {
        // The fallback is stored in the deal, so later uses of the deal's business-day centre see
        // the same one.
        if (!cmop->cmo_deal_bdcenter) cmop->cmo_deal_bdcenter = norvasys_cpymalloc("NYC", &cmop->cmo_sys, nullptr);
        ip->intrate_bdayp->bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, cmop->cmo_deal_bdcenter, 1);
    }
}

/* ---- Reverse-mortgage record ---- */

PI_RML *cm_malloc_pirmlp(CMO *cmop, POOL_INFO *pip, int init_rec)
{
    // Also makes the servicing record when the pool has none, so a reverse-mortgage term can be
    // the first one read for a loan.
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    if (!sp->cmpiserv_rmlp) {
        PI_RML *rp = cmopars_zalloc<PI_RML>(cmop);
        // These marks tell a value that was not given from a true 0, and they are set only when
        // the record is first made, so later calls don't wipe terms already read.
        rp->rml_growth_rate = -1.0;
        rp->rml_principal_limit = rp->rml_avail_loc = RML_NOT_GIVEN;
        sp->cmpiserv_rmlp = rp;
    }
    PI_RML *rp = sp->cmpiserv_rmlp;
    if (!init_rec) return rp;
    // The initial record starts as plain zeros, without the marks set above, so there an unread
    // field looks the same as a 0.
    if (!rp->rml_initp) rp->rml_initp = cmopars_zalloc<PI_RML>(cmop);
    return rp->rml_initp;
}

/* ---- Number-or-formula terms ---- */

double cm_pars_loan_number(CMO *cmop, POOL_INFO *pip, PI_ARM *stagep, int exprtype)
{
    // Callers get every special result unchanged: -1e20 for a formula known only during the run,
    // and 999999.0 for a cleared cap. They must test for these before calculating with the number.
    return pars_dbl_or_piexpr(cmop, pip, stagep, exprtype);
}
