/*
** The smaller term readers of a collateral line: coupon, original balance,
** step-up schedules, loan phases with their PHASEVAL formulas, the add-on
** fee shift, balloon extensions, loan-status slots and the static loan
** values of a pool.
*/
#include <cstring>
#include <string>
#include <vector>

#include "engine/runtime/cmbs_types.h"
#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmoloanterm_int.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmorecblock.h"
#include "engine/runtime/cmoutil.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

using loanterm::deal_name;
using loanterm::fatal;

std::string too_late(const char *what)
{
    return std::string(what) + " set too late or twice. If referred in the preceding formula, use INIT there";
}

/* The set-twice rule of loan terms: an unset field takes the value, an
** equal one is silent, a different one raises at level and wins. The
** message is made only when it is raised: the rule runs for every loan
** line, the message almost never. */
[[gnu::cold, gnu::noinline]] void raise_late(CMO *cmop, int level, const char *what)
{
    loanterm::raise_at(cmop, level, too_late(what));
}

// The comparison is exact: 5.25 read again after 5.25 is silent, while 5.2500001 after 5.25 counts
// as different and raises. When the raise returns, the assignment below it still runs, which is
// how the later value wins.
inline void set_or_late(CMO *cmop, double &field, double value, int level, const char *what)
{
    if (field != PI_NOT_SET_DBL && field != value) raise_late(cmop, level, what);
    field = value;
}

// The upper side alone is tested: a coupon equal to the tolerance passes, and so does a negative
// one. The caller runs this after the value is stored, so it sees the coupon the pool will keep.
void coupon_within_tolerance(CMO *cmop, POOL_INFO *pip)
{
    const double tol = loanterm::collat_wac_tolerance(cmop);
    if (pip->pi_coupon > tol)
        fatal(cmop, cmopars_fmt("Pool %s's coupon (%f) exceeds tolerance (%f).  To override this error message, set "
                                "TOLERANCE COLLAT_WAC value",
                                cm_pip_name(pip), pip->pi_coupon, tol));
}

} // namespace

/* ---- Coupon and balance ---- */

void cm_pars_wac(CMO *cmop, POOL_INFO *pip, POOL_INFO *unmodp, int level)
{
    // A COMPONENT line gives no coupon of its own. The pool is marked, 99.0 is stored directly
    // without the set-twice rule, and the deal must be of the one category and type tested below
    // and must not use class forecasts.
    if (loanterm::maybe_kw(cmop, "COMPONENT")) {
        pip->pi_component = 1;
        pip->pi_coupon = 99.0;
        if (cmop->cmo_uses_class_forecast) fatal(cmop, "Deal with CLASS_FORECAST()/PV_CLASS() can't use COMPONENT loans.");
        if (!(cmop->cmo_category == 2 && cmop->cmo_abs_type == 9)) fatal(cmop, "Component loan only works in commercial deals");
        cmop->cmo_has_component_loans = 1;
        cmop->cmo_has_special_collat = 1;
    } else {
        // A pool with a nonzero coupon type goes through the formula reader even when the text
        // doesn't open with a parenthesis. For other pools the next character decides between a
        // formula and a plain number.
        const bool formula = pip->pi_coupon_type || cmopars_peek_char(cmop, '(');
        const double v = formula ? pars_dbl_or_piexpr(cmop, pip, nullptr, PIEXPR_WAC) : pars_dbl(cmop);
        set_or_late(cmop, pip->pi_coupon, v, level, "COUPON");
        // The unmodified twin is copied from the field rather than from v, after the set-twice
        // rule has run, so both records end up with the same coupon.
        if (unmodp) unmodp->pi_coupon = pip->pi_coupon;
    }
    coupon_within_tolerance(cmop, pip);
}

void cm_pars_origbal(CMO *cmop, POOL_INFO *pip, POOL_INFO *unmodp, int level)
{
    const double ob = pars_dbl_noneg(cmop);
    // The limit itself is refused too, since the test is >=. It comes before the set-twice rule,
    // so an oversized balance is reported as such and not as a second setting.
    if (ob >= CMOPARS_MAX_BALANCE)
        fatal(cmop, cmopars_fmt("Pool %s's original balance (%.2f) exceeds the largest balance (%.0f)", cm_pip_name(pip),
                                ob, CMOPARS_MAX_BALANCE));
    set_or_late(cmop, pip->pi_origbal, ob, level, "ORIGBAL");
    if (unmodp) unmodp->pi_origbal = pip->pi_origbal;
}

/* ---- Step-ups ---- */

void cm_pars_stepup_info(CMO *cmop, POOL_INFO *pip, STEPUP_INFO *stepupp)
{
    // Steps are gathered in parallel vectors because the record's arrays are allocated at exactly
    // the final count. For example, "0.25 24 NEXTSTEP 0.5 SERV 0.05 36" gives months {24, 36},
    // increments {0.25, 0.5} and servicing {0, 0.05}.
    std::vector<int32_t> months;
    std::vector<double> incrs, servs;
    bool need_serv = false;
    int level = CM_ERRLEVEL_SERIOUS;
    // Subtracting 10000 from a yyyymmdd number steps back one year: if today is 20240615 the bound
    // is 20230615. An update file older than that has its term and order checks raised at the
    // light level; a date of 0 counts as unknown and keeps the serious level.
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU && cmop->cmo_latest_cdu_date > 0 &&
        cmop->cmo_latest_cdu_date < today_yyyymmdd() - 10000)
        level = CM_ERRLEVEL_LIGHT;
    const double tol = loanterm::collat_wac_tolerance(cmop);
    do {
        const double incr = pars_dbl(cmop);
        double serv = 0.0;
        // SERV stands between the increment and the month and is optional per step. A step without
        // it keeps 0.0, so the servicing vector stays aligned with the other two.
        if (loanterm::maybe_kw(cmop, "SERV")) {
            serv = pars_dbl(cmop);
            if (serv != 0.0) need_serv = true;
        }
        const int32_t month = pars_int_or_loan_date(cmop, pip, 0, nullptr);
        // Below this checking level neither test runs, and an unset original term also stays
        // unset. When the tests do run, an unset term is stored in the pool as 0, so a positive
        // step month then exceeds it.
        if (cmopars_errlevel(cmop) >= level) {
            if (pip->pi_origterm == PI_NOT_SET_INT) pip->pi_origterm = 0;
            if (month > pip->pi_origterm)
                loanterm::raise_at(cmop, level, cmopars_fmt("STEPUP term %d can't exceed loan's ORIG TERM %d", month,
                                                             pip->pi_origterm));
            // An equal month raises as well: 24 followed by 24 is refused just as 24 followed by
            // 12 is. The comparison is with the last step kept.
            if (!months.empty() && month <= months.back())
                loanterm::raise_at(cmop, level, "STEPUP month must increase monotonically");
        }
        if (incr > tol)
            fatal(cmop, cmopars_fmt("Pool %s's STEPUP increment (%f) exceeds tolerance (%f).  To override this error "
                                    "message, set TOLERANCE COLLAT_WAC value",
                                    cm_pip_name(pip), incr, tol));
        // Steps beyond the limit have already been read from the text, so the reader stays in
        // place, but they are not stored. With checking level 0 or below they are dropped without
        // a message.
        if ((int)months.size() < STEPUP_MAX_STEPS) {
            months.push_back(month);
            incrs.push_back(incr);
            servs.push_back(serv);
        } else if (cmopars_errlevel(cmop) > 0) {
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_SERIOUS,
                cmopars_fmt("STEPUP loans are currently limited to %d steps", (int)STEPUP_MAX_STEPS).c_str());
        }
    } while (loanterm::maybe_kw(cmop, "NEXTSTEP"));
    // The loop body runs at least once, so n is at least 1 unless STEPUP_MAX_STEPS leaves no room,
    // and the copies below have data to take.
    const size_t n = months.size();
    NORVASYS *sysp = cmopars_sysp(cmop);
    stepupp->stepup_nsteps = (int32_t)n;
    stepupp->stepup_vmonths = (int32_t *)norvasys_sizemalloc_exact(sizeof(int32_t) * n, sysp, nullptr);
    memcpy(stepupp->stepup_vmonths, months.data(), sizeof(int32_t) * n);
    stepupp->stepup_vincr = (double *)norvasys_sizemalloc_exact(sizeof(double) * n, sysp, nullptr);
    memcpy(stepupp->stepup_vincr, incrs.data(), sizeof(double) * n);
    // The servicing array exists when at least one step has a nonzero SERV. Otherwise the pointer
    // is left as the caller passed it, so the record should arrive zeroed: cm_free_stepup_info
    // takes a non-null pointer for an owned array.
    if (need_serv) {
        stepupp->stepup_vserv = (double *)norvasys_sizemalloc_exact(sizeof(double) * n, sysp, nullptr);
        memcpy(stepupp->stepup_vserv, servs.data(), sizeof(double) * n);
    }
}

// Frees the three arrays and then the record that points to them. The caller's pointer is cleared
// before the frees, so a repeated call finds null and returns. A null servicing array is normal
// for steps without SERV.
void cm_free_stepup_info(CMO *cmop, STEPUP_INFO **stepuppp)
{
    STEPUP_INFO *s = *stepuppp;
    if (!s) return;
    *stepuppp = nullptr;
    NORVASYS *sysp = cmopars_sysp(cmop);
    if (s->stepup_vmonths) norvasys_free(s->stepup_vmonths, 0, sysp, nullptr);
    if (s->stepup_vincr) norvasys_free(s->stepup_vincr, 0, sysp, nullptr);
    if (s->stepup_vserv) norvasys_free(s->stepup_vserv, 0, sysp, nullptr);
    norvasys_free(s, sizeof *s, sysp, nullptr);
}

/* ---- Loan phases ---- */

namespace {

/* The fields a phase takes from its main pool. */
void take_main_fields(POOL_INFO *ph, const POOL_INFO *m)
{
    // These assignments replace what the phase's image already holds, including terms that a later
    // phase line set for itself. Pointers such as the servicing record and the ARM chain are left
    // out on purpose of ownership: they stay with the record that has them.
    memcpy(ph->pi_pnum, m->pi_pnum, sizeof ph->pi_pnum);
    memcpy(ph->pi_type, m->pi_type, sizeof ph->pi_type);
    memcpy(ph->pi_state, m->pi_state, sizeof ph->pi_state);
    memcpy(ph->pi_zip, m->pi_zip, sizeof ph->pi_zip);
    ph->pi_agency = m->pi_agency;
    ph->pi_balloon_sched = m->pi_balloon_sched;
    ph->pi_balloon_io = m->pi_balloon_io;
    ph->pi_amort_type = m->pi_amort_type;
    ph->pi_coupon_type = m->pi_coupon_type;
    ph->pi_delay_days = m->pi_delay_days;
    ph->pi_reinv_days = m->pi_reinv_days;
    ph->pi_businessday_method = m->pi_businessday_method;
    ph->pi_serv_businessday_method = m->pi_serv_businessday_method;
    ph->pi_origterm = m->pi_origterm;
    ph->pi_remterm = m->pi_remterm;
    ph->pi_bv_remterm = m->pi_bv_remterm;
    ph->pi_balloon = m->pi_balloon;
    ph->pi_noamort_mos = m->pi_noamort_mos;
    ph->pi_wala_issue = m->pi_wala_issue;
    ph->pi_wala = m->pi_wala;
    ph->pi_wala_raw = m->pi_wala_raw;
    ph->pi_groupno = m->pi_groupno;
    ph->pi_cftype = m->pi_cftype;
    ph->pi_coupon = m->pi_coupon;
    ph->pi_origbal = m->pi_origbal;
    ph->pi_curbal = m->pi_curbal;
    // The first factor is the one taken over; the other entries of the array keep what the image
    // had.
    ph->pi_factors[0] = m->pi_factors[0];
    ph->pi_servfee = m->pi_servfee;
    ph->pi_bv_servfee = m->pi_bv_servfee;
    ph->pi_curpmt = m->pi_curpmt;
    ph->pi_ltv = m->pi_ltv;
    ph->pi_ltv_derived = m->pi_ltv_derived;
    ph->pi_ltv2 = m->pi_ltv2;
    // The shares and the multiplier are not inherited: a phase starts at 100 percent of principal
    // and interest with a multiplier of 1, whatever the main pool has.
    ph->pi_pct_princ = ph->pi_pct_int = 100.0;
    ph->pi_mult = 1.0;
}

} // namespace

// Turns the pool just read into a phase of its loan and returns the phase record. On the loan's
// first phase line pip stays in the list as the main pool. On a later line pip is unlinked and
// freed, so the caller must go on with the returned record and not touch pip.
PI_PHASE *cm_pars_loan_phase(CMO *cmop, POOL_INFO *pip)
{
    cmop->cmo_has_phase_loans = 1;
    /* 1. The last earlier pool of the same loan. */
    POOL_INFO *mainp = nullptr, **linkp = &cmop->cmo_mpip;
    // The walk stops at pip, so linkp ends on the link that leads to it, and the later unlinking
    // needs no second search. Each earlier match overwrites mainp, which is why the last one is
    // kept.
    while (*linkp && *linkp != pip) {
        if (strcmp(cm_pip_name(*linkp), cm_pip_name(pip)) == 0) mainp = *linkp;
        linkp = &(*linkp)->pi_nextp;
    }
    const bool first_line = !mainp;
    if (first_line) mainp = pip;
    /* 3. The phase record, held by a guard until the main pool's list owns
    ** it. */
    cmop->cmo_has_piserv = 1;
    struct Held {
        CMO *cmop;
        PI_PHASE *ph;
        ~Held()
        {
            if (ph) norvasys_free(ph, sizeof *ph, cmopars_sysp(cmop), nullptr);
        }
    } held{cmop, cmopars_zalloc<PI_PHASE>(cmop)};
    PI_PHASE *ph = held.ph;
    POOL_INFO *img = &ph->phase_pool;
    if (first_line) {
        /* 2. The pool stays as the main pool with a record of its own; the
        ** phase takes over its servicing record and ARM chain. */
        auto *own = cmopars_zalloc<CMO_PISERV_INFO>(cmop);
        img->pi_subset_groups = &CMO_PI_INTERNAL_DUMMY_NOT_SETUP;
        // The old servicing record has to move out before the pool gets the fresh one. If both
        // shared it, the phase appended below would hang in the list of its own servicing record.
        img->pi_servp = pip->pi_servp;
        img->pi_armp = pip->pi_armp;
        pip->pi_servp = own;
        pip->pi_armp = nullptr;
    } else if (!mainp->pi_servp) {
        mainp->pi_servp = cmopars_zalloc<CMO_PISERV_INFO>(cmop);
    }
    cmopars_append(&mainp->pi_servp->cmpiserv_phasep, ph, &PI_PHASE::phase_nextp);
    // The main pool's list owns the record from here on. If the guard kept its pointer, it would
    // free a record that is still linked when the function returns.
    held.ph = nullptr;
    ph->phase_main_pip = mainp;
    if (!first_line) {
        /* The pool just read leaves the list and becomes the phase's image;
        ** its names come from the main pool. */
        if (*linkp == pip) *linkp = pip->pi_nextp;
        // The byte copy moves the pool's pointers into the image, so the shell is released without
        // freeing its servicing record or ARM chain. The name buffers are released separately, and
        // take_main_fields then overwrites the copied ones.
        memcpy(img, pip, sizeof(POOL_INFO));
        cmo_free_embed_longname(cmop, pip->pi_pnum);
        cmo_free_embed_longname(cmop, pip->pi_type);
        // The record is freed singly just when cmo_recblock_free reports that it did not take it.
        if (!cmo_recblock_free(pip)) norvasys_free(pip, sizeof(POOL_INFO), cmopars_sysp(cmop), nullptr);
    }
    // The copy of a later line brought along the pool's list link. Left in place, it would lead
    // from the phase's image back into the deal's pool list.
    img->pi_nextp = nullptr;
    /* 4. */
    take_main_fields(img, mainp);
    /* 5. The phase name (a defined PHASE). */
    char *at = cmopars_skip_space(cmop);
    // The quoted name is picked out by looking ahead, without moving the reader, because
    // cm_pars_phase_name must still read the same text. Without a closing quote the name stays
    // empty. The result replaces the type just copied from the main pool, cut to the buffer's
    // size.
    std::string name;
    if (*at == '"') {
        const char *end = strchr(at + 1, '"');
        if (end) name.assign(at + 1, (size_t)(end - at - 1));
    }
    ph->phase_no = cm_pars_phase_name(cmop, 0);
    snprintf(img->pi_type, sizeof img->pi_type, "%s", name.c_str());
    /* 6. */
    if (!img->pi_servp) img->pi_servp = cmopars_zalloc<CMO_PISERV_INFO>(cmop);
    // This back link is set for both kinds of line, after making sure there is a servicing record
    // to hold it.
    img->pi_servp->cmpiserv_main_pip = mainp;
    /* 7. */
    for (;;) {
        // The position is taken before the keyword is consumed, since cm_pars_phaseval has to
        // rewind to the start of the word PHASEVAL.
        char *word = cmopars_skip_space(cmop);
        if (!loanterm::maybe_kw(cmop, "PHASEVAL")) break;
        cm_pars_phaseval(cmop, ph, word);
    }
    return ph;
}

// Stores one formula in the phase and returns its value for the phase's image as it stands now.
// The opening parenthesis and the variable name are checked in a first pass; the reader then goes
// back to wordp so that the expression parser sees the whole PHASEVAL term.
double cm_pars_phaseval(CMO *cmop, PI_PHASE *phasep, char *wordp)
{
    /* The phase has room for CMO_MAX_PHASEVALS formulas. */
    if (phasep->phase_nvals >= CMO_MAX_PHASEVALS)
        fatal(cmop, cmopars_fmt("For deal %.200s loan %s more than %d PHASEVAL values in one phase", deal_name(cmop),
                                cm_pip_name(&phasep->phase_pool), (int)CMO_MAX_PHASEVALS));
    pars_exact_char(cmop, '(');
    cm_pars_varname2(cmop, 1, 0, 0);
    cmopars_cursor(cmop) = wordp;
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
    // The array is made with the first formula at full capacity, so later ones are added without
    // moving it. The count test at the top keeps the index inside it.
    if (!phasep->phase_vals)
        phasep->phase_vals =
            (EXPR *)norvasys_sizemalloc_exact(sizeof(EXPR) * CMO_MAX_PHASEVALS, cmopars_sysp(cmop), nullptr);
    phasep->phase_vals[phasep->phase_nvals++] = e;
    cm_pars_end_expr(cmop);
    return cm_eval_pool_expr_collatper(cmop, &phasep->phase_pool, nullptr, e, -1);
}

/* ---- Add-on fee ---- */

void cm_pars_adjust_pi_addonfee(CMO *cmop, POOL_INFO *pip, int direction, double fee)
{
    /* A term not set is taken at its formula's value now, or 0. */
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    // An absent servicing record or an absent formula both arrive here as a null expression and
    // give 0.
    const auto now = [&](EXPR e) { return e ? cm_eval_pool_expr_collatper(cmop, pip, nullptr, e, -1) : 0.0; };
    if (pip->pi_servfee == PI_NOT_SET_DBL) pip->pi_servfee = now(sp ? sp->cmpiserv_expr_servfee : nullptr);
    if (pip->pi_coupon == PI_NOT_SET_DBL) pip->pi_coupon = now(sp ? sp->piserv_expr_grossrate : nullptr);
    // The fee moves between servicing and coupon. With servicing 0.25, coupon 6.00 and fee 0.05,
    // direction 0 gives 0.30 and 5.95, and a nonzero direction with the same fee takes both back.
    // The sum of the two is unchanged.
    const double d = direction == 0 ? fee : -fee;
    pip->pi_servfee += d;
    pip->pi_bv_servfee += d;
    /* The calculator's work record keeps its own copy of the fee. */
    if (pip->pi_mb_workp) pip->pi_mb_workp->w_servrate += d;
    pip->pi_coupon -= d;
}

/* ---- Balloon extensions ---- */

void cmo_set_default_balloonext_flags(BALLOONEXT *extp)
{
    // The amortization type 99 is what remains when the line says DEFAULT, because
    // cm_pars_loan_balloonext then skips reading a type.
    extp->balloonext_amort_type = 99;
    extp->balloonext_pct_extend = 100.0;
    extp->balloonext_fee_pct = 0.0;
    extp->balloonext_matured_nmonths = -1;
}

void cm_pars_loan_balloonext(CMO *cmop, POOL_INFO *, int index, BALLOONEXT *vextp)
{
    BALLOONEXT *e = &vextp[index];
    // Clearing must come before the defaults, three of which are not zero and would be wiped by
    // the reverse order. The entry is addressed directly, so vextp needs room for index.
    memset(e, 0, sizeof *e);
    cmo_set_default_balloonext_flags(e);
    e->balloonext_nmonths = (int32_t)pars_longint(cmop);
    e->balloonext_coupon_stepup = pars_dbl(cmop);
    if (!loanterm::maybe_kw(cmop, "DEFAULT")) {
        // The text position is kept before the type is parsed so that the message can show the
        // word that failed, along with the list of accepted names.
        char *rest = cmopars_skip_space(cmop);
        const int t = cm_pars_amort_type(cmop, 0, nullptr, nullptr);
        if (t < 0) {
            const std::string msg = cmopars_fmt("Not a valid keyword %.200s correct is DEFAULT or ...", rest);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, pool_amort_namelist, msg.c_str(), "", "");
        }
        e->balloonext_amort_type = t;
    }
    if (loanterm::maybe_kw(cmop, "EXTFEE_PCT")) {
        e->balloonext_fee_pct = pars_dbl(cmop);
        // NOLAG is looked for just after an EXTFEE_PCT value; without that keyword the fee stays 0
        // and the flag stays clear.
        if (loanterm::maybe_kw(cmop, "NOLAG")) e->balloonext_fee_apply = 1;
    }
}

/* ---- Loan-status slots ---- */

void cm_read_loanstat_fields(CMO *cmop, LOANSTAT_SLOT *slotp, int nfields)
{
    // An exhausted line and a written NA have the same effect: the whole slot is zero, including
    // lss_set, and no further field is read.
    if (!pars_data_remains(cmop) || loanterm::maybe_kw(cmop, "NA")) {
        memset(slotp, 0, sizeof *slotp);
        return;
    }
    slotp->lss_set = (int32_t)pars_longint(cmop);
    slotp->lss_value = (int32_t)pars_longint(cmop);
    static const char kVar[] = "#DEAL_WITH_ACTLOANSTAT";
    SYMVAR_INFO *symp = nullptr;
    // The formula form needs three things: fewer than 7 fields, since a longer line carries its
    // own loss balance, an opening parenthesis, and the variable defined in this deal. Otherwise
    // the balance is read by pars_dbl.
    if (nfields < 7 && pars_peek_char(cmop, '(') && cm_has_definedvar(cmop, kVar))
        symp = cm_symvar_entry(cmop, norvasys_hash_lookup(kVar, (int)strlen(kVar), cmop->cmo_definevar_hash));
    if (symp) {
        /* The balance with the variable at 0, the loss balance with it at 1;
        ** the variable is 0 again on every way out. */
        struct Formula {
            SYMVAR_INFO *symp;
            EXPR e = nullptr;
            ~Formula()
            {
                symp->symvar_value = 0.0;
                if (e) free_expr_unlink(e);
            }
        } f{symp};
        // The text is parsed once and evaluated twice. For (100 + 50 * #DEAL_WITH_ACTLOANSTAT) the
        // balance is 100 and the loss balance 150.
        f.e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
        symp->symvar_value = 0.0;
        slotp->lss_balance = cm_eval_expr(cmop, f.e);
        symp->symvar_value = 1.0;
        slotp->lss_loss_balance = cm_eval_expr(cmop, f.e);
        cm_pars_end_expr(cmop);
    } else {
        slotp->lss_balance = slotp->lss_loss_balance = pars_dbl(cmop);
    }
    slotp->lss_amount2 = pars_dbl(cmop);
    slotp->lss_int = (int32_t)pars_longint(cmop);
    slotp->lss_pct = (float)pars_dbl(cmop);
    // The seventh field replaces the loss balance set above. Further fields are read and dropped
    // so that the reader ends after them: with nfields 9, two values are discarded.
    if (nfields >= 7) {
        slotp->lss_loss_balance = pars_dbl(cmop);
        for (int i = 7; i < nfields; ++i) (void)pars_dbl(cmop);
    }
}

// Fills a slot from the loan itself instead of from text. The second amount, the integer and the
// percentage are not written, so they keep what the slot had.
void cm_set_loanstat_fields(POOL_INFO *pip, LOANSTAT_SLOT *slotp, int value)
{
    slotp->lss_set = 1;
    slotp->lss_value = value;
    slotp->lss_balance = loanterm::loan_balance(pip);
    // With a usable factor the loss balance is that share of the original balance, for example 0.9
    // of 200000 gives 180000. Without attributes, or with the factor at 8888888.0, it equals the
    // current balance.
    const LOANATTR *la = pip->pi_loanattrp;
    slotp->lss_loss_balance =
        la && la->loanattr_actfactor != 8888888.0 ? la->loanattr_actfactor * pip->pi_origbal : slotp->lss_balance;
}

/* ---- Static loan values ---- */

void cm_calc_static_loanvals(CMO *cmop, POOL_INFO *pip)
{
    /* The host's loan values come with the interface's loan-value hook;
    ** until then a static LOANVAL #var takes its own formula's value. */
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        // A definition is evaluated when it is a LOANVAL, is static and has a formula; the others
        // are passed over.
        if (dvp->dv_mode != DV_MODE_LOANVAL || dvp->dv_kind != DV_KIND_STATIC || !dvp->dv_formula) continue;
        double value = cm_eval_pool_expr_collatper(cmop, pip, nullptr, dvp->dv_formula, -1);
        // A result of exactly 9999999.0 is not stored, so the variable keeps its earlier state for
        // this loan.
        if (value != 9999999.0) cm_set_static_loanval_definevar(cmop, pip, dvp, &value, 0);
    }
}
