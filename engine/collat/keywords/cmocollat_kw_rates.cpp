/*
** Pool keywords for identity flags, shares, balances, ages, balloons and
** the terms of a loan's rate stage (the ARM record).
*/
#include <cstring>
#include <string>

#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/qelm_alter_bits.h"
#include "sys/commutil_mem.h"

namespace {

constexpr double kUnset = PI_NOT_SET_DBL;
constexpr int32_t kUnsetI = PI_NOT_SET_INT;

// The lookup's result goes straight into pi_category and is compared with PI_CATEGORY_TERMLOAN, so
// the order of the names must stay in step with the category constants. The null entry ends the
// list.
const char *const pool_category_namelist[] = {"POOL",   "LOAN",     "REMIC",     "LEASE",  "TRUST",
                                              "HIYLD",  "RECEIV",   "REF",       "SWAP",   "CASH",
                                              "EQUITY", "TERMLOAN", "REVOLVING", "pseudo", "REVENUE", nullptr};
const char *const balloonsched_list[] = {"SCHED_AMORT", "SCHED_REMAIN", "SCHED_BOTH", "SCHED_ZERO", "SCHED_ALL",
                                         nullptr};
const char *const negam_limit_list[] = {"RECAST", "IO", nullptr};

// The closing hint is there because a formula earlier on the line may already have used the term's
// old value.
std::string set_twice(const char *what)
{
    return std::string(what) + " set too late or twice. If referred in the preceding formula, use INIT there";
}

/* FULL, MEGA, GIANT with the optional (servfee remterm) bracket. */
void full_pool(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    pip->pi_full_pool = 1;
    cmop->cmo_has_full_pools = 1;
    if (pars_maybe_char(cmop, '(')) {
        const double fee = pars_dbl(cmop);
        const int32_t rem = (int32_t)pars_longint(cmop);
        pars_exact_char(cmop, ')');
        /* The options block has no mega-pool option yet: the values are
        ** read and dropped, as for any option value but 2. */
        const bool keep = false;
        if (keep) {
            pip->pi_servfee = fee;
            pip->pi_remterm = rem;
        }
        // The age stands after the closing bracket and is looked for only when the bracket was
        // given.
        const int32_t age = cm_pars_wala(cmop, pip);
        if (keep && age != kUnsetI) pip->pi_wala = pip->pi_wala_raw = age;
    }
    // The prefix is handed over once and cleared, so a later keyword of this kind does not inherit
    // it.
    pip->pi_full_letter = (unsigned char)k.full_prefix;
    k.full_prefix = 0;
}

// Three keywords share one value, so they are checked against each other. WALA 12 followed by AGE
// 14 is raised at the late level and, if let through, leaves 14. A repeat of the same age passes
// silently.
void wala_age_issue(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    const int32_t v = pars_int_or_loan_date(cmop, pip, LOANDATE_AGE, &k.issue_date);
    if (pip->pi_wala == kUnsetI) pip->pi_wala = v;
    else if (pip->pi_wala != v) {
        cm_pool_check(cmop, k.late_level, set_twice("WALA/AGE/ISSUE"));
        pip->pi_wala = v;
    }
    // All three age fields are reset together, also when the age did not change, so that the raw
    // age and the age at issue agree with the current one.
    pip->pi_wala_issue = pip->pi_wala_raw = pip->pi_wala;
}

void ltv(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    const double first = pars_dbl(cmop);
    // An update line fills in a missing ratio but does not replace a positive one. The number has
    // been read by then in either case.
    if (k.defines_pool == 1 || !(pip->pi_ltv > 0.0f)) pip->pi_ltv = (float)first;
    const char *p = cmopars_skip_space(cmop);
    // The second ratio is optional and recognised by its first digit, so a value starting with a
    // point or a sign is not taken as one.
    if (*p >= '0' && *p <= '9') {
        pip->pi_ltv2 = (float)pars_dbl(cmop);
    } else if (!k.defines_pool && cmop->cmo_real_collat && !(cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI) &&
               pip->pi_ltv2 > 0.0f) {
        pip->pi_ltv2 = 0.0f;
    }
}

// The operands come in a fixed order: initial coupon, term, then a third number. The coupon is
// adjusted before the term is read, using the servicing fee known at that moment.
void gpm_tpm(CMO *cmop, PoolKwCtx &k, int kw)
{
    POOL_INFO *pip = k.pip;
    pip->pi_gtpm_type = kw == PKW_GPM ? 1 : 2;
    pip->pi_gtpm_init_coup = pars_dbl(cmop);
    // With a coupon given, the initial rate is made net of servicing: 7.5 with a fee of 0.5 is
    // stored as 7.0. An unset fee becomes 0, or the value of its formula if it has one, so that
    // the unset marker is never subtracted.
    if (pip->pi_coupon_given) {
        if (pip->pi_servfee == kUnset) {
            pip->pi_servfee = 0.0;
            if (pip->pi_servp && pip->pi_servp->cmpiserv_expr_servfee)
                pip->pi_servfee = cm_eval_pool_expr_collatper(cmop, pip, nullptr, pip->pi_servp->cmpiserv_expr_servfee, -1);
        }
        pip->pi_gtpm_init_coup -= pip->pi_servfee;
    }
    const int32_t term = (int32_t)pars_longint(cmop);
    // The first term given is accepted as it is. Only a different one, set before, raises the
    // check, and it is then replaced.
    if (pip->pi_gtpm_term != kUnsetI && pip->pi_gtpm_term != term)
        cm_pool_check(cmop, k.late_level,
                      "GPM/TPM loan can not have a prefund or GPM TERM not set but needed in one of the formulas");
    pip->pi_gtpm_term = term;
    pip->pi_gtpm_param3 = pars_dbl(cmop);
}

void balloon(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    // REAL is tried both before and after the schedule word, so either order on the line works.
    if (pars_maybe_word(cmop, "IO")) pip->pi_balloon_io = 1;
    if (pars_maybe_word(cmop, "REAL")) pip->pi_real_balloon = 1;
    const int sched = pars_ith_name_from_list2(cmop, balloonsched_list, 0, 0, 2, -1);
    // A negative result means that no schedule word was written. Only a defining line then takes
    // the deal's default; an update line keeps the schedule it had.
    if (sched >= 0) pip->pi_balloon_sched = (unsigned char)sched;
    else if (k.defines_pool == 1) pip->pi_balloon_sched = cm_default_balloon_sched(cmop);
    if (pars_maybe_word(cmop, "REAL")) pip->pi_real_balloon = 1;
    const int32_t term = pars_int_or_loan_date(cmop, pip, LOANDATE_ISSUE, nullptr);
    if (pip->pi_balloon != kUnsetI && pip->pi_balloon != term) cm_pool_check(cmop, k.late_level, set_twice("BALLOON"));
    pip->pi_balloon = term;
    // The copy kept from the base file follows the new balloon term, so the two do not differ on
    // it.
    if (k.prior) k.prior->pi_balloon = term;
    // Without EXTEND, extensions stored earlier stay in place; with it, the whole list is
    // replaced.
    if (!pars_maybe_word(cmop, "EXTEND")) return;
    LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
    k.loanattrp = la;
    // CMO_EMPTY_BALLOONEXT is a shared placeholder and must never be freed. The size released is
    // computed from the stored count, so the count may be reset only after this call.
    if (la->loanattr_balloon_ext && la->loanattr_balloon_ext != &CMO_EMPTY_BALLOONEXT)
        norvasys_free(la->loanattr_balloon_ext, sizeof(BALLOONEXT) * (size_t)la->loanattr_n_balloon_ext,
                      &cmop->cmo_sys, nullptr);
    // The record is put back to empty before parsing starts, so a fatal raise in the middle of the
    // list does not leave it pointing at freed memory.
    la->loanattr_balloon_ext = &CMO_EMPTY_BALLOONEXT;
    la->loanattr_n_balloon_ext = 0;
    enum { MAX_EXT = 10 };
    BALLOONEXT ext[MAX_EXT] = {};
    int n = 1;
    cm_pars_loan_balloonext(cmop, pip, 0, ext);
    int total = ext[0].balloonext_nmonths;
    while (pars_maybe_word(cmop, "NEXT_EXTEND")) {
        // The limit is tested before entry n is written. EXTEND uses entry 0, which leaves room
        // for nine NEXT_EXTEND; a tenth arrives with n at 10 and is refused.
        if (n > MAX_EXT - 1)
            cm_pool_fatal(cmop, cmopars_fmt("QELM_MAX_BALLOON_EXTENSIONS (%d) exceeded", MAX_EXT));
        cm_pars_loan_balloonext(cmop, pip, n, ext);
        total += ext[n].balloonext_nmonths;
        n++;
    }
    // The limit applies to the sum, not to one extension: 600 and 660 months are each within it,
    // but together they make 1260 and raise the check.
    if (total > 1200)
        cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED,
                      cmopars_fmt("asset %s has balloon extension months (%d) exceeding max months in deal (%d)",
                                  cm_pip_name(pip), total, 1200));
    // Only the n entries in use are copied from the stack array into a block of exactly that size,
    // which the record then owns.
    auto *copy = static_cast<BALLOONEXT *>(norvasys_sizemalloc_exact((int64_t)(sizeof(BALLOONEXT) * (size_t)n), &cmop->cmo_sys, nullptr));
    std::memcpy(copy, ext, sizeof(BALLOONEXT) * (size_t)n);
    la->loanattr_balloon_ext = copy;
    la->loanattr_n_balloon_ext = n;
    // The deal keeps the longest total extension of its loans, so this value only grows.
    if (total > cmop->cmo_max_balloon_ext) cmop->cmo_max_balloon_ext = total;
}

void category(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    const int cat = pars_ith_name_from_list2(cmop, pool_category_namelist, 0, 1, 0, 0);
    if (cat == PI_CATEGORY_TERMLOAN) {
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        // A pay day of 1 or less, or no attribute record at all, counts as day 1.
        const int pay_day = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 1 ? pip->pi_loanattrp->loanattr_pay_day : 1;
        // A maturity date read before the category was converted without knowing that this is a
        // term loan. Its last two digits are the day, so a date ending in 15 with pay day 1 shows
        // that the keywords came in the wrong order. A pool that already had the category is not
        // tested.
        if (pip->pi_category != PI_CATEGORY_TERMLOAN && sp && sp->cmpiserv_maturity_date &&
            sp->cmpiserv_maturity_date % 100 != pay_day)
            cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                          cm_pool_msg(cmop, pip, "CATEGORY TERMLOAN must be placed before REMTERM date"));
        if (pars_maybe_word(cmop, "ACCRUE_ON_NONPAY_BALRED"))
            cm_pip_servp(cmop, pip)->cmpiserv_flags2 |= PISERV2_ACCRUE_ON_NONPAY_BALRED;
    }
    // A stored 0 counts as no category yet and can be replaced freely; a different category over a
    // nonzero one is a conflict.
    if (pip->pi_category && pip->pi_category != cat) cm_pool_check(cmop, CM_ERRLEVEL_SERIOUS, "conflicting Asset Category");
    pip->pi_category = (unsigned char)cat;
}

void address_or_city(CMO *cmop, PoolKwCtx &k, int kw)
{
    // A keyword with no quoted text after it is accepted and changes nothing.
    if (!pars_peek_char(cmop, '"')) return;
    LOANATTR *la = cm_pars_make_loanattrp(cmop, k.pip);
    k.loanattrp = la;
    // When descriptive texts are ignored, the quoted string still has to be skipped so that the
    // cursor reaches the next keyword.
    if (cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_IGNORE_DESCR_TEXTS)) {
        cm_skip_past_end_of_quoted_string(cmop);
        return;
    }
    const bool is_city = kw == PKW_CITY;
    cm_pars_quoted_string(cmop, is_city ? &la->loanattr_city : &la->loanattr_street, 1, 0,
                          is_city ? "CITY" : "ADDRESS", cm_pip_name(k.pip));
    // The whole address given after STATE and the separate street or city fields exclude each
    // other.
    if (la->loanattr_address)
        cm_pool_check(cmop, CM_ERRLEVEL_MODERATE,
                      cm_pool_msg(cmop, k.pip, "improper combination of %s keyword and address after STATE ",
                                  is_city ? "CITY" : "ADDRESS"));
}

/* The ARM keywords that fill the current stage. */
bool arm_term(CMO *cmop, PoolKwCtx &k, int kw)
{
    // This first switch only decides ownership. It must come before cm_pool_kw_arm, which may
    // insist on an earlier ARM and would otherwise do so for keywords of other families. A new ARM
    // term has to be added to both switches: left out of this one it is never reached, left out of
    // the second its operands stay unread.
    switch (kw) {
    case PKW_CONV: case PKW_TEASER: case PKW_NEXTRATE: case PKW_NEXT_NETRATE: case PKW_ORIGRATE:
    case PKW_ORIG_GROSSRATE: case PKW_PMTCAP: case PKW_PMTFLOOR: case PKW_ROUNDRATE:
    case PKW_RECAST: case PKW_INIT_RECAST: case PKW_NEGAM_LIMIT_ACTION: case PKW_MINPMT_PCT: case PKW_SUBPOOL:
    case PKW_INDEXVAL: case PKW_INIT_PERCAP: case PKW_INIT_RESETPER: case PKW_NEXT_AMORT: break;
    default: return false;
    }
    POOL_INFO *pip = k.pip;
    PI_ARM *a = cm_pool_kw_arm(cmop, k, kw);
    switch (kw) {
    case PKW_CONV: a->arm_conv = 1; break;
    case PKW_TEASER: a->arm_teaser = 1; break;
    case PKW_NEXTRATE:
        a->arm_nextrate = pars_dbl(cmop);
        // NEXTRATE is a gross rate only in a deal of category 2, while NEXT_NETRATE is net in any
        // deal. The flag is set each time, so the last of the two keywords decides.
        k.nextrate_gross = cmop->cmo_category == 2;
        break;
    case PKW_NEXT_NETRATE:
        a->arm_nextrate = pars_dbl(cmop);
        k.nextrate_gross = 0;
        break;
    case PKW_ORIGRATE:
        a->arm_origrate = pars_dbl(cmop);
        // The flag has the opposite sense to the one for the next rate: ORIGRATE is net except in
        // a deal of category 2, and ORIG_GROSSRATE clears it.
        k.origrate_net = cmop->cmo_category != 2;
        break;
    case PKW_ORIG_GROSSRATE:
        a->arm_origrate = pars_dbl(cmop);
        k.origrate_net = 0;
        break;
    case PKW_PMTCAP: a->arm_pmtcap = pars_dbl_or_piexpr(cmop, pip, a, 8); break;
    case PKW_PMTFLOOR: a->arm_pmtfloor = pars_dbl(cmop); break;
    case PKW_ROUNDRATE: a->arm_roundrate = (int32_t)pars_longint(cmop); break;
    case PKW_RECAST: a->arm_recast = (int32_t)pars_longint(cmop); break;
    case PKW_INIT_RECAST: a->arm_init_recast = (int32_t)pars_longint(cmop); break;
    case PKW_NEGAM_LIMIT_ACTION:
        a->arm_negam_limit_action = (unsigned char)pars_ith_name_from_list2(cmop, negam_limit_list, 0, 1, 2, 0);
        break;
    case PKW_MINPMT_PCT: a->arm_minpmt_pct = pars_dbl_or_piexpr(cmop, pip, a, 14); break;
    // Three numbers follow: the fraction, the coupon and the servicing fee. The last two also
    // overwrite the pool's own coupon and fee, so the last SUBPOOL on the line sets those. A
    // fraction of zero or less is fatal.
    case PKW_SUBPOOL: {
        a->arm_subpool[0] = pars_dbl(cmop);
        a->arm_subpool[1] = pip->pi_coupon = pars_dbl(cmop);
        a->arm_subpool[2] = pip->pi_servfee = pars_dbl(cmop);
        k.subpool_seen = 1;
        if (!(a->arm_subpool[0] > 0.0)) cm_pool_fatal(cmop, "ARM subpool frac must be > 0.");
        break;
    }
    case PKW_INDEXVAL: {
        // One number fills both entries, and a second one, recognised by its digit, replaces only
        // the latter: 5.25 alone gives 5.25 twice, 5.25 5.5 gives each its own.
        a->arm_indexval[0] = a->arm_indexval[1] = pars_dbl(cmop);
        const char *p = cmopars_skip_space(cmop);
        if (*p >= '0' && *p <= '9') a->arm_indexval[1] = pars_dbl(cmop);
        break;
    }
    case PKW_INIT_PERCAP: a->arm_init_percap = pars_dbl(cmop); break;
    case PKW_INIT_RESETPER: {
        const int32_t v = (int32_t)pars_longint(cmop);
        if (a->arm_init_resetper != kUnsetI && a->arm_init_resetper != v)
            cm_pool_check(cmop, k.late_level, set_twice("INIT_RESETPER"));
        a->arm_init_resetper = v;
        break;
    }
    case PKW_NEXT_AMORT: {
        // The pool's first stage has no stage before it from which to change amortization, so the
        // keyword is refused there.
        if (a == pip->pi_armp)
            cm_pool_fatal(cmop, cm_pool_msg(cmop, pip, "NEXT_AMORT could be used only for NEXTSTAGE with ARM or NEXTARM "));
        const int t = cm_pars_amort_type(cmop, 1, nullptr, nullptr);
        a->arm_next_amort_type = (unsigned char)t;
        if (t != AMORT_NONE) cm_pool_fatal(cmop, cm_pool_msg(cmop, pip, "only NEXT_AMORT NONE is allowed "));
        break;
    }
    default: break;
    }
    return true;
}

} // namespace

void cm_pars_pool_xrs(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    // The two spellings are told apart by peeking, so the syntax check runs before anything is
    // consumed. The first strip read fixes the spelling for the rest of the keyword list.
    const bool is_new = pars_peek_len(cmop, "XRS_PO") || pars_peek_len(cmop, "XRS_IO");
    if ((is_new && k.xrs_syntax == 2) || (!is_new && k.xrs_syntax == 1))
        cm_pool_fatal(cmop, "old and new syntax of XRS_xx can't be mixed");
    int slot;
    if (is_new) {
        // The named strips map to fixed numbers, PO to 1 and IO to 3. The comma expression
        // consumes XRS_IO and then yields 3.
        slot = pars_maybe_len(cmop, "XRS_PO") ? 1 : (pars_maybe_len(cmop, "XRS_IO"), 3);
        k.xrs_syntax = 1;
    } else {
        pars_maybe_len(cmop, "XRS_");
        slot = (int)pars_longint(cmop);
        k.xrs_syntax = 2;
    }
    if (slot < 1 || slot > 10) cm_pool_fatal(cmop, "invalid XRS no");
    // The array is allocated with the first strip and reused afterwards, so fractions stored
    // earlier are kept. Its 11 entries cover the numbers 1 to 10 admitted above.
    if (!pip->pi_xrs_frac)
        pip->pi_xrs_frac = static_cast<double *>(norvasys_sizemalloc_exact(11 * sizeof(double), &cmop->cmo_sys, nullptr));
    /* Strip n is entry n - 1, as every reader of the fractions takes it. */
    pip->pi_xrs_frac[slot - 1] = pars_dbl(cmop);
}

bool cm_pool_kw_rates(CMO *cmop, PoolKwCtx &k, int kw)
{
    POOL_INFO *pip = k.pip;
    // The ARM terms are tried first; a false result means that nothing was consumed, so the switch
    // below can still handle the keyword.
    if (arm_term(cmop, k, kw)) return true;
    switch (kw) {
    case PKW_FULL: case PKW_MEGA: case PKW_GIANT: full_pool(cmop, k); return true;
    case PKW_NO_CHECK:
        k.nocheck_flags |= 0x1;
        // The mark goes into the field that GPM and TPM use for their third number, so a GPM or
        // TPM read later overwrites it. The full pool flag is tested as it stands now, which means
        // FULL must come before NO_CHECK.
        if (pip->pi_full_pool || k.letter == 'C') pip->pi_gtpm_param3 = 1.234567e-14;
        return true;
    case PKW_CFMAX:
        // Only a zero has an effect: it leaves a mark in the field of the GPM/TPM initial coupon.
        // Any other number is read and dropped.
        if (pars_dbl(cmop) == 0.0) pip->pi_gtpm_init_coup = PI_CFMAX0_MARK;
        return true;
    case PKW_TYPE:
        pars_name_expand(cmop, pip->pi_type, ' ', 1, PI_NAME_SIZE - 1,
                         "Pool type or tranche name is too long.  (Use 00 for generic pool type)");
        return true;
    case PKW_USERSTR: {
        LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
        k.loanattrp = la;
        cm_pars_quoted_string(cmop, &la->loanattr_userstr, 1, 0, "Loan's USERSTR", cm_pip_name(pip));
        return true;
    }
    case PKW_ADDRESS: case PKW_CITY: address_or_city(cmop, k, kw); return true;
    case PKW_CATEGORY: category(cmop, k); return true;
    case PKW_WALA: case PKW_ISSUE: case PKW_AGE: wala_age_issue(cmop, k); return true;
    case PKW_ACTFACTOR: {
        const double v = pars_dbl(cmop);
        // For agencies 0 and 7 the factor is a term of the pool. For the others it is descriptive
        // data, kept with the loan's attributes unless such data is ignored. The agency must be
        // known by now.
        if (pip->pi_agency == 0 || pip->pi_agency == 7) pip->pi_actfactor = v;
        else if (!(cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_IGNORE_DESCR_TEXTS)))
            (k.loanattrp = cm_pars_make_loanattrp(cmop, pip))->loanattr_actfactor = v;
        return true;
    }
    case PKW_LTV: ltv(cmop, k); return true;
    case PKW_REINV_DAYS: pip->pi_reinv_days = (unsigned char)pars_longint(cmop); return true;
    case PKW_INIT_BV: pip->pi_init_bv = pars_dbl(cmop); return true;
    case PKW_BVCAP: pip->pi_bvcap = pars_dbl(cmop); return true;
    case PKW_CURPMT: {
        const double v = pars_dbl_or_piexpr(cmop, pip, nullptr, 9);
        // The payment is parsed in any case but goes only into the context, from where the
        // completion takes it; nothing is written to the pool here.
        if (!(cmop->cmo_altercollatp && cmop->cmo_altercollatp->altc_ignore_curpmt)) k.curpmt = v;
        return true;
    }
    case PKW_GPM: case PKW_TPM: gpm_tpm(cmop, k, kw); return true;
    case PKW_BALLOON: balloon(cmop, k); return true;
    // The original balloon is kept apart from pi_balloon, so giving it neither changes the current
    // balloon nor counts as setting it twice.
    case PKW_ORIG_BALLOON:
        (k.loanattrp = cm_pars_make_loanattrp(cmop, pip))->loanattr_orig_balloon =
            pars_int_or_loan_date(cmop, pip, LOANDATE_ISSUE, nullptr);
        return true;
    default: return false;
    }
}
