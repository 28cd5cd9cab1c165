/*
** Raw pool records into the pool-data connection (see pool_rpi.h): the
** merge of one record's keywords into the current pool. A keyword the
** record does not give leaves the connection's value as it is, so base
** records and then override files build the pool up.
*/
#include "engine/pooldata/pool_rpi.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/runtime/qelm_types.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_kvr.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/pooldata/pool_rpi_int.h"
#include "engine/pooldata/pool_wlutil.h"
#include "engine/pooldata/poolpipe.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"

namespace pool_rpi {

// errdie is handed over as the error routine, and the callers in this file use the block without a
// null test.
void *take(int64_t bytes) { return norvasys_sizemalloc_exact(bytes, nullptr, errdie); }

// The size must be the one the block was taken with, because it goes back to the allocator with
// the pointer. A null pointer is ignored.
void drop(void *p, int64_t bytes)
{
    if (p) norvasys_free(p, bytes, nullptr, nullptr);
}

// The block size is worked out again as text length plus one, so an owned text must keep its
// terminator where it was when the block was taken. Writing a shorter text into the same block
// would give back the wrong size.
void drop_text(char **textp)
{
    if (*textp) drop(*textp, (int64_t)strlen(*textp) + 1);
    *textp = nullptr;
}

// Takes exactly length plus one bytes, the size drop_text counts on when it frees the copy. Null
// gives null, so a missing text stays missing.
char *dup_text(const char *s)
{
    if (!s) return nullptr;
    const size_t n = strlen(s) + 1;
    char *d = (char *)take((int64_t)n);
    memcpy(d, s, n);
    return d;
}

// Ownership passes without a copy: the old destination text is freed and the source pointer is
// cleared, so the record can no longer free or reuse the text. A null source would leave the
// destination empty, which is why merge tests the source before each call.
void move_text(char **dstp, char **srcp)
{
    drop_text(dstp);
    *dstp = *srcp;
    *srcp = nullptr;
}

// Cuts the text to size - 1 characters and terminates it; null is stored as an empty text. The
// size must be that of the real buffer, so a caller holding just a pointer has to know it.
void copy_fixed(char *dst, size_t size, const char *src) { snprintf(dst, size, "%s", src ? src : ""); }

// Replaces a formula slot that owns its expression. The old expression is freed first, so a text
// that starts with REMOVE leaves the slot empty when remove_rule is set. Without remove_rule the
// same text goes to the parser like any other.
void set_formula(EXPR *slotp, const char *text, int remove_rule)
{
    if (*slotp) free_expr_unlink(*slotp);
    *slotp = nullptr;
    std::string t(text);
    // Blanks and semicolons may alternate at the end, so trimming repeats until neither is left:
    // "A + B ; ;" loses a semicolon, a blank, the other semicolon and the last blank, and "A + B"
    // is parsed.
    for (;;) {
        while (!t.empty() && ((unsigned char)t.back() <= ' ')) t.pop_back();
        if (!t.empty() && t.back() == ';') {
            while (!t.empty() && t.back() == ';') t.pop_back();
            continue;
        }
        break;
    }
    // Compares six characters, so a longer word that begins with REMOVE also counts as the removal
    // request.
    if (remove_rule && strncmp(t.c_str(), "REMOVE", 6) == 0) return;
    *slotp = expr_dummy_parser(t.c_str());
    // A null result from the parser ends in errdie with the out-of-memory message, whatever the
    // parser's reason was.
    if (!*slotp) errdie("pool_rpi_to_mpl_maybe_ovr: out of memory");
}

int months_from_date(const MPL *m, int64_t date) { return modiff_yyyymmdd(date, m->mpl_date); }

// Gives the messages a printable name: without pool information the result is an empty text, not
// null. The text belongs to the pool information and must not be freed.
const char *pool_name(const MPL *m)
{
    const POOL_INFO *pip = static_cast<const POOL_INFO *>(m->mpl_pip);
    return pip ? pip->pi_pnum : "";
}

static const CMO *deal_of(const MPL *m)
{
    const QELM *q = static_cast<const QELM *>(m->mpl_qelmp);
    return q ? q->qelm_cmop : nullptr;
}

// Gives 0 when the connection has no deal handle or the handle has no deal, so a caller can't tell
// a missing deal from one whose stored type is 0. deal_kind works the same way.
int deal_type(const MPL *m)
{
    const CMO *c = deal_of(m);
    return c ? c->cmo_deal_type : 0;
}

int deal_kind(const MPL *m)
{
    const CMO *c = deal_of(m);
    return c ? c->cmo_deal_kind : 0;
}

} // namespace pool_rpi

using namespace pool_rpi;

namespace {

/* Agencies whose pool files give the original balance the factors refer to. */
bool agency_keeps_origbal(int a) { return a == 0 || a == 1 || a == 2 || a == 7 || (a >= 94 && a <= 97); }

// Both the original-balance step of merge and pool_adjust_gnma_const_proj choose by this list, so
// a change here affects the two together. The closing null ends the list for cmpclist.
bool gnma_project_type(const char *t)
{
    static const char *const types[] = {"LM", "LS", "PL", "PN", "RX", nullptr};
    return cmpclist(t, types) >= 0;
}

// Months are running numbers, so subtracting two of them gives a count of months. The terms and
// ages below rest on this, for example maturity month less issue month as the term.
int month_of(int64_t date) { return yyyymmdd_calc(date); }

/* INHERIT_CDH_INFO: a flag already forced off (2) stays so. */
void inherit_on(int *flagp)
{
    if (*flagp != 2) *flagp = 1;
}

/* The three forbearance texts: 1 AS_LOSS, 2 AS_NONPBAL; 0 after the error. */
int forbearance_code(MPL *m, const char *kw, const char *text, int *fieldp)
{
    // On an unknown text the field keeps its old value and a message names the keyword and pool.
    // The caller turns the 0 into merge's error return of 1.
    if (strcmp(text, "AS_LOSS") == 0) *fieldp = 1;
    else if (strcmp(text, "AS_NONPBAL") == 0) *fieldp = 2;
    else {
        pool_mpl_msgf(m, "ERROR: Invalid value for %s on pool %s: %s", kw, pool_name(m), text);
        return 0;
    }
    return 1;
}

/* The deal's master-servicing (kind 1) or trustee (kind 0) fee rate for
** the pool: the deal's own entry (group 0) when it gives a non-zero fee,
** else the entry of the pool's group. False without a handle or an entry. */
bool deal_fee_rate(const MPL *m, int kind, double *ratep)
{
    const QELM *q = static_cast<const QELM *>(m->mpl_qelmp);
    const CMO *c = q ? q->qelm_cmop : nullptr;
    if (!c || !c->cmo_vgroupp) return false;
    // The lookup fails for a group number outside 0 to cmo_max_groupno (both ends allowed), for an
    // empty slot, and for a group without the flag of the wanted fee. The output is then left as
    // it was.
    auto entry = [&](int g, double *out) {
        if (g < 0 || g > c->cmo_max_groupno || !c->cmo_vgroupp[g]) return false;
        const GROUP *gp = c->cmo_vgroupp[g];
        if (!(kind == 1 ? gp->group_has_master_serv_fee : gp->group_has_trustee_fee)) return false;
        *out = kind == 1 ? gp->group_master_serv_fee : gp->group_trustee_fee;
        return true;
    };
    double r = 0.0;
    // An own entry of zero doesn't settle the question: with a trustee fee of 0 in group 0 and
    // 0.02 in the pool's group 3, the result is 0.02. The pool's group entry, in contrast, is
    // accepted even when it is zero.
    if (entry(0, &r) && r != 0.0) {
        *ratep = r;
        return true;
    }
    const POOL_INFO *pip = static_cast<const POOL_INFO *>(m->mpl_pip);
    if (pip && pip->pi_groupno > 0 && entry(pip->pi_groupno, &r)) {
        *ratep = r;
        return true;
    }
    return false;
}

/* Step 21: a CURSERV that includes the deal's master-servicing or trustee
** fee is cut to the pool's own servicing fee. */
void deal_fees_out_of_curserv(const MPL *m, RPI *r)
{
    double fee = 0.0;
    // With a servicing rate of 0.50, a master fee of 0.03 and a trustee fee of 0.02, both flagged
    // as included, the record is left with 0.45. The cut is made in the record itself, before
    // merge derives the net coupon and stores the servicing fee, so both see the reduced rate.
    if (gi(r->rpi_curserv_incl_master) && r->rpi_curserv_incl_master != 0 && deal_fee_rate(m, 1, &fee))
        r->rpi_curserv -= fee;
    if (!gd(r->rpi_curserv)) return;
    if (gi(r->rpi_curserv_incl_trustee) && r->rpi_curserv_incl_trustee != 0) {
        // The result of the lookup is ignored below, so the fee must start at zero; otherwise the
        // master fee found above would be subtracted a second time when there is no trustee entry.
        fee = 0.0;
        deal_fee_rate(m, 0, &fee);
        r->rpi_curserv -= fee;
    }
}

/* Steps 12-17: the monthly arrays of sources 4 and 31. */
void monthly_values(MPL *m, RPI *r)
{
    if (m->mpl_source != 4 && m->mpl_source != 31) return;
    // Source 31 starts from December. Source 4 starts from the month of the connection's date:
    // 19970315 / 100 is 199703, and the remainder by 100 is 3. A month outside 1 to 12 ends the
    // step with nothing stored.
    int start = 12;
    if (m->mpl_source == 4) {
        start = (int)(m->mpl_date / 100 % 100);
        if (start < 1 || start > 12) return;
    }
    int filled = 0;
    // The record's arrays are indexed by calendar month, the connection's by age with the newest
    // in slot 0. Starting at 3, months 3, 2 and 1 go to slots 0, 1 and 2.
    for (int mo = start; mo >= 1 && filled < MPL_N_FACTORS; mo--) {
        double f = r->rpi_factor_annual[mo];
        // A missing month ends the history instead of being skipped, so the filled slots stay
        // contiguous and older months can't move up into the wrong slot.
        if (!gd(f)) break;
        // Factors above 2 are stored as 1, and exactly 1e-08 becomes 1e-20, which is still above
        // zero but has almost no balance. The record's own array keeps the raw value.
        if (f > 2.0) f = 1.0;
        else if (f == 1e-08) f = 1e-20;
        if (m->mpl_v_factor) m->mpl_v_factor[filled] = f;
        // The other histories share the factor's slot number. A value the month lacks leaves the
        // slot's old content in place, and the slot still counts as filled.
        if (m->mpl_hist_detail) {
            if (m->mpl_v_wac && gd(r->rpi_curwac_annual[mo])) m->mpl_v_wac[filled] = r->rpi_curwac_annual[mo];
            if (m->mpl_v_net && gd(r->rpi_curnet_annual[mo])) m->mpl_v_net[filled] = r->rpi_curnet_annual[mo];
            if (m->mpl_v_wam && gi(r->rpi_curwam_annual[mo])) m->mpl_v_wam[filled] = r->rpi_curwam_annual[mo];
            if (m->mpl_v_wala && gi(r->rpi_curwala_annual[mo])) m->mpl_v_wala[filled] = r->rpi_curwala_annual[mo];
        }
        filled++;
    }
    // The count can grow but not shrink here, so a shorter annual record doesn't cut off a longer
    // history already on the connection.
    if (filled > m->mpl_n_factors) m->mpl_n_factors = filled;
    // For source 4 the starting month also supplies current values the record lacks. This has to
    // happen before merge sets its given flags, which then treat these values like ones stated in
    // the record.
    if (m->mpl_source == 4 && gd(r->rpi_factor_annual[start]) && r->rpi_factor_annual[start] > 0) {
        if (!gd(r->rpi_curwac)) r->rpi_curwac = r->rpi_curwac_annual[start];
        if (!gd(r->rpi_curnet)) r->rpi_curnet = r->rpi_curnet_annual[start];
        if (!gi(r->rpi_curwala)) r->rpi_curwala = r->rpi_curwala_annual[start];
        // Adds the months since issue back to the remaining term: 350 months left on a pool issued
        // 10 months ago gives 360.
        if (!gi(r->rpi_curwam_iss) && gi(r->rpi_curwam_annual[start]))
            r->rpi_curwam_iss = (int32_t)(r->rpi_curwam_annual[start] - m->mpl_issue_mo + m->mpl_month);
    }
}

/* Step 45: the balloon extensions replace the connection's. */
void balloon_extensions(MPL *m, RPI *r)
{
    // The balloon term tested here is the one merge has just updated, so a record that sets the
    // term to 0 and also lists extensions leaves the old extensions alone. A record without a list
    // does the same.
    if (!m->mpl_balloon || !r->rpi_balloon_ext_list) return;
    pool_free_balloon_extensionp(&m->mpl_balloon_ext);
    // The tail pointer refers to the link to be filled next, so entries keep the record's order
    // and the first one needs no special case.
    MPL_BALLOON_EXT **tailp = &m->mpl_balloon_ext;
    int n = 0;
    for (const RPI_BALLOON_EXT *e = r->rpi_balloon_ext_list; e; e = e->rpi_next) {
        MPL_BALLOON_EXT *x = (MPL_BALLOON_EXT *)take(sizeof(MPL_BALLOON_EXT));
        x->mplbx_month = e->rpi_balloon_ext_month;
        x->mplbx_coup_inc = gd(e->rpi_balloon_ext_coup_inc) ? e->rpi_balloon_ext_coup_inc : 0.0;
        // REGULAR becomes 0 and NONE becomes 2. Another text is no error here but is kept as 99.
        if (strcmp(e->rpi_balloon_ext_amort, "REGULAR") == 0) x->mplbx_amort = 0;
        else if (strcmp(e->rpi_balloon_ext_amort, "NONE") == 0) x->mplbx_amort = 2;
        else x->mplbx_amort = 99;
        *tailp = x;
        tailp = &x->mplbx_next;
        n++;
    }
    m->mpl_n_balloon_ext = n;
}

/* Step 64: the geographic lines replace the connection's. */
void geo_lines(MPL *m, RPI *r)
{
    // No list in the record means the old lines stay. Once there is one, the whole old list is
    // freed, so lines are not merged state by state.
    if (!r->rpi_geo_list) return;
    pool_free_geop(&m->mpl_geo);
    MPL_GEO **tailp = &m->mpl_geo;
    for (const RPI_GEO *g = r->rpi_geo_list; g; g = g->rpi_next) {
        MPL_GEO *x = (MPL_GEO *)take(sizeof(MPL_GEO));
        x->mplgeo_type = g->rpi_geo_type;
        x->mplgeo_orig_year = g->rpi_geo_orig_year;
        copy_fixed(x->mplgeo_state, sizeof x->mplgeo_state, g->rpi_geo_state);
        x->mplgeo_loan_count = g->rpi_geo_loan_count;
        x->mplgeo_loan_count_pct = g->rpi_geo_loan_count_pct;
        if (gd(g->rpi_geo_curbal)) {
            x->mplgeo_curbal = g->rpi_geo_curbal;
            // Slot 0 is the current month and keeps the record's balance unchanged. For an older
            // month inside the array, the balance is scaled by face over that month's factor: face
            // 1, factor 0.5 and balance 200 give 400.
            if (m->mpl_hist_mo >= 1 && m->mpl_v_factor && m->mpl_hist_mo < MPL_N_FACTORS) {
                const double f = m->mpl_v_factor[m->mpl_hist_mo];
                // The test also guards the division. With a factor below 1e-20 the balance comes
                // from the percentage instead: face 1, original balance 1000 and 25 percent give
                // 250. Without a percentage the record's balance stands.
                if (f >= 1e-20) x->mplgeo_curbal = m->mpl_face_amt / f * g->rpi_geo_curbal;
                else if (gd(g->rpi_geo_curbal_pct))
                    x->mplgeo_curbal = m->mpl_face_amt * m->mpl_origbal * g->rpi_geo_curbal_pct / 100.0;
            }
        }
        if (gd(g->rpi_geo_curbal_pct)) x->mplgeo_curbal_pct = g->rpi_geo_curbal_pct;
        *tailp = x;
        tailp = &x->mplgeo_next;
    }
}

/* Step 66: losses, prepayments and shortfalls against the original balance. */
void losses_and_shortfalls(MPL *m, RPI *r, int ovr)
{
    // Amounts are turned into fractions of this balance, so the whole function does nothing when
    // it isn't above zero. merge must have updated both it and factor slot 0 before the call.
    const double b0 = m->mpl_factor_origbal;
    if (!(b0 > 0)) return;
    const double f0 = m->mpl_v_factor ? m->mpl_v_factor[0] : 0.0;
    // The default is written back into the record and steers the switch below: 0 for an override
    // or a listed agency, otherwise 1.
    if (!gi(r->rpi_loss_is_carryover)) {
        static const int carry0[] = {11, 12, 18, 21, 27, 64, 83};
        bool zero = ovr != 0;
        for (int a : carry0) zero = zero || m->mpl_agency == a;
        r->rpi_loss_is_carryover = zero ? 0 : 1;
    }
    const POOL_INFO *pip = static_cast<const POOL_INFO *>(m->mpl_pip);
    // The pool's own payment is used in place of the record's when the schedule comes from the
    // pool information, the loan isn't an ARM, a balloon or in a no-amortization period, and the
    // payment is above 1.
    const bool pip_pmt = pip && m->mpl_sched_from_pip == 1 && m->mpl_armkind == 0 && pip->pi_noamort_mos == 0 &&
                         pip->pi_balloon < 1 && pip->pi_curpmt > 1.0;
    if (!gd(r->rpi_schedamt) && !gd(r->rpi_prepamt) && gd(r->rpi_curwac) && r->rpi_assume_partial_prepay == 1 &&
        (gd(r->rpi_curpmt) || pip_pmt)) {
        const double b = b0 * m->mpl_prev_factor;
        const double p = pip_pmt ? pip->pi_curpmt : r->rpi_curpmt;
        // Scheduled principal is the payment less one month's interest on last month's balance;
        // 1200 turns a yearly percentage into a monthly fraction. At 6 percent on 100000 the
        // interest is 500, so a payment of 600 leaves 100. The minimum keeps it from exceeding the
        // balance.
        r->rpi_schedamt = std::fmin(b, p - b * r->rpi_curwac / 1200.0);
    }
    if (gd(r->rpi_netloss)) m->mpl_loss_frac = r->rpi_netloss / b0;
    if (gd(r->rpi_serv_reimbursement)) m->mpl_serv_reimb_frac = r->rpi_serv_reimbursement / b0;
    if (gd(r->rpi_trust_adjustment)) m->mpl_trust_adj_frac = r->rpi_trust_adjustment / b0;
    // Codes 2 and 3 turn a running total into this month's loss: a total of 0.005 less a previous
    // 0.003 gives 0.002. Code 2 subtracts when the record gives a loss, code 3 regardless. Code 1
    // drops the loss of a pool that had no balance last month.
    switch (r->rpi_loss_is_carryover) {
    case 2:
        if (gd(r->rpi_netloss)) m->mpl_loss_frac -= m->mpl_prev_loss;
        break;
    case 3: m->mpl_loss_frac -= m->mpl_prev_loss; break;
    case 1:
        if (!(m->mpl_prev_factor > 0)) m->mpl_loss_frac = 0;
        break;
    default: break;
    }
    if (gd(r->rpi_schedamt)) {
        // Prepayment is the fall in balance beyond scheduled principal. With an original balance
        // of 100000, factors 0.99 and 0.97 and 500 scheduled, it is 2000 - 500 = 1500, stored as
        // 0.015. A difference under one cent either way is taken as rounding and becomes 0.
        const double d = (m->mpl_prev_factor - f0) * b0 - r->rpi_schedamt;
        m->mpl_prepay_frac = std::fabs(d) < 0.01 ? 0.0 : d / b0;
        if (r->rpi_adjust_prepay_with_loss == 1) m->mpl_prepay_frac -= m->mpl_loss_frac;
    }
    // Applies when the factor fell to zero this month. It has to follow the derived prepayment and
    // precede the next line, so that a prepayment stated in the record has the last word.
    if ((m->mpl_assume_sched == 1 || r->rpi_assume_sched_prin == 1) && f0 == 0 && m->mpl_prev_factor > 0)
        pool_assume_sched_princ(m);
    if (gd(r->rpi_prepamt)) m->mpl_prepay_frac = r->rpi_prepamt / b0;
    if (gd(r->rpi_intpmt)) m->mpl_intpmt = r->rpi_intpmt;
    // Without a positive net coupon the shortfalls can't be expressed in months of interest, so
    // they stay amounts. They also stay amounts when the record states the interest payment
    // itself.
    if (!(m->mpl_curnet > 0) || gd(r->rpi_intpmt)) {
        if (gd(r->rpi_intshort)) m->mpl_intshort = r->rpi_intshort;
        if (gd(r->rpi_intloss)) m->mpl_intloss = r->rpi_intloss;
        if (gd(r->rpi_ssrashort)) m->mpl_ssrashort = r->rpi_ssrashort;
    } else {
        // One month's interest per unit of balance. At a 6 percent net coupon it is 0.005, so a
        // shortfall of 250 on 100000 is 0.0025 / 0.005, or half a month.
        const double month_int = m->mpl_curnet / 1200.0;
        if (gd(r->rpi_intshort)) m->mpl_intshort_mos = r->rpi_intshort / b0 / month_int;
        if (gd(r->rpi_intloss)) m->mpl_intloss_mos = r->rpi_intloss / b0 / month_int;
        if (gd(r->rpi_ssrashort)) m->mpl_ssrashort_mos = r->rpi_ssrashort / b0 / month_int;
    }
    // The shortfall of a full payoff is calculated from the payoff day when the record doesn't
    // state one; a stated shortfall, even of zero, is kept.
    if (!gd(r->rpi_intshort) && gi(r->rpi_payoff_day) && f0 == 0) pool_calc_fullprep_intshort(m, r->rpi_payoff_day);
    if (gd(r->rpi_ym)) m->mpl_ym = r->rpi_ym;
    if (gd(r->rpi_ym_factor)) m->mpl_ym_factor = r->rpi_ym_factor;
    if (gd(r->rpi_preppen)) m->mpl_preppen = r->rpi_preppen;
    if (gd(r->rpi_fc_profit)) m->mpl_fc_profit = r->rpi_fc_profit;
}

/* Positions of loanstat_namelist. */
enum { DQ_30 = 1, DQ_60 = 2, DQ_90 = 3, DQ_FC = 4, DQ_REO = 5, DQ_SOLD_FC = 6, DQ_SOLD_REO = 7, DQ_REPURCH = 8,
       DQ_BANKRUPT = 9, DQ_PASTDUE = 10, DQ_30M = 11 };

// Clearing the pointer matters because the rest of the code takes a non-null pointer as an
// existing status. Local copies of the pointer are dead after this call.
void release_delinq(MPL *m)
{
    drop(m->mpl_delinq, sizeof(MPL_DELINQ));
    m->mpl_delinq = nullptr;
}

/* Step 68: the delinquency status from the status letter. */
void delinquency(MPL *m, RPI *r, int ovr)
{
    const double b0 = m->mpl_factor_origbal;
    const double f0 = m->mpl_v_factor ? m->mpl_v_factor[0] : 0.0;
    // Without a status letter no status is created or changed. An override may still have altered
    // the factor or loss, so an existing non-zero balance is brought into line with it.
    if (!r->rpi_delinq) {
        MPL_DELINQ *d = m->mpl_delinq;
        if (ovr && d && gd(d->mpldq_balance) && d->mpldq_balance != 0) {
            if (f0 > 0) d->mpldq_balance = f0 * b0;
            else if (gd(r->rpi_netloss)) d->mpldq_balance = r->rpi_netloss;
        }
        return;
    }
    m->mpl_delinq_given = 1;
    int mos;
    // The record's own count comes first, then the last payment date, and 1 month is assumed when
    // both are missing.
    if (gi(r->rpi_mosdelinq)) mos = r->rpi_mosdelinq;
    else if (gdt(r->rpi_lastpaydt)) {
        // The month right after the last payment isn't late yet: last paid in month 3 and now in
        // month 6 gives 2. Dates in the present or future are held at 0, and bit 0x80 of the
        // availability flags takes one more month off a positive count.
        mos = (int)(m->mpl_month - month_of(r->rpi_lastpaydt) - 1);
        if (mos < 0) mos = 0;
        else if (mos > 0 && (m->mpl_delinq_avail & 0x80)) mos--;
    } else mos = 1;
    if (!m->mpl_delinq) m->mpl_delinq = (MPL_DELINQ *)take(sizeof(MPL_DELINQ));
    MPL_DELINQ *d = m->mpl_delinq;
    d->mpldq_set = 1;
    // For a live loan already two or more months behind, the assumed count of 1 must not overwrite
    // the better stored one. A count or date given in the record does replace it.
    if (!(f0 > 0 && d->mpldq_months >= 2 && !gi(r->rpi_mosdelinq) && !gdt(r->rpi_lastpaydt))) d->mpldq_months = mos;
    const char c = r->rpi_delinq;
    // A positive factor means the loan still has a balance, so the letters name a current status.
    // Below this block the loan is gone and the same letters describe how it ended.
    if (f0 > 0) {
        d->mpldq_balance = f0 * b0;
        switch (c) {
        case 'B': d->mpldq_status = DQ_BANKRUPT; break;
        case 'D':
            // Letter D is graded by the stored months, not the freshly computed ones, since the
            // line above may have kept an older count. Zero months means the loan is current, and
            // the status is released.
            if (d->mpldq_months >= 3) d->mpldq_status = DQ_90;
            else if (d->mpldq_months == 2) d->mpldq_status = DQ_60;
            else if (d->mpldq_months == 1) d->mpldq_status = DQ_30;
            else release_delinq(m);
            break;
        case 'F': d->mpldq_status = DQ_FC; break;
        case 'M':
            d->mpldq_status = DQ_30M;
            d->mpldq_months = 0;
            break;
        case 'O':
            d->mpldq_status = DQ_PASTDUE;
            d->mpldq_months = 0;
            break;
        case 'R': d->mpldq_status = DQ_REO; break;
        // An unknown letter removes the status, but mpl_delinq_given stays set: the record did
        // report on delinquency.
        default: release_delinq(m); break;
        }
        return;
    }
    d->mpldq_mos_since_sale = 0;
    d->mpldq_balance = r->rpi_netloss;
    // Reads the loss fraction set by losses_and_shortfalls, so that step must run first. A
    // modified loan whose fraction is below 1e-9 counts as having no loss even if the record
    // states a net loss.
    const bool no_loss = (m->mpl_loanmod && std::fabs(m->mpl_loss_frac) < 1e-9) || !gd(r->rpi_netloss) ||
                         r->rpi_netloss == 0;
    if (no_loss) {
        switch (c) {
        case 'F': d->mpldq_status = DQ_SOLD_FC; break;
        // A late loan that ends without loss is treated as an ordinary payoff, so here the given
        // flag is withdrawn too, unlike in the default case.
        case 'D':
            m->mpl_delinq_given = 0;
            release_delinq(m);
            return;
        case 'R': d->mpldq_status = DQ_SOLD_REO; break;
        case 'U': d->mpldq_status = DQ_REPURCH; break;
        default: release_delinq(m); return;
        }
    } else {
        // A loan that ended with a loss is treated as sold property whatever its letter said. The
        // record's letter is changed as well, so later readers of the record see R.
        r->rpi_delinq = 'R';
        d->mpldq_status = DQ_SOLD_REO;
    }
    if (d->mpldq_status == DQ_SOLD_REO && gi(r->rpi_mos_since_sale) && r->rpi_mos_since_sale > 0)
        d->mpldq_mos_since_sale = r->rpi_mos_since_sale;
}

/* Step 76: the accrual days of the first payment period, spread from the
** month of the next payment downwards. */
void accrual_days(MPL *m, RPI *r)
{
    const int days = r->rpi_nextpay_accrue_ndays;
    const int k = m->mpl_nmon2nextpay;
    // The next payment may lie from -1 to 12 months away. Outside that range, or without a day
    // count, the array keeps its earlier content.
    if (!gi(days) || k < -1 || k > 12) return;
    for (double &v : m->mpl_accrue_ndays) v = 0;
    const int freq = m->mpl_paymfreq;
    // A period of regular length needs no spread: with 4 payments a year and 90 days, 360 / 4
    // matches, and the array is left all zero.
    if (freq >= 1 && 360 / freq == days) return;
    // Slot 0 holds no days; 1.0 marks that the month slots below are in use.
    m->mpl_accrue_ndays[0] = 1.0;
    if (k < 1) {
        m->mpl_accrue_ndays[1] = days;
        return;
    }
    const int period = freq < 1 ? 1 : 12 / freq;
    int left = days;
    for (int i = 0, mo = k; i < period && mo >= 1 && left > 0; i++, mo--) {
        // Months get 30 days each and the last one takes the rest, so the total stays equal to the
        // given days. With quarterly payments, 92 days and the next payment 3 months off, slots 3,
        // 2 and 1 get 30, 30 and 32.
        const int give = (left < 31 || mo == 1 || i == period - 1) ? left : 30;
        m->mpl_accrue_ndays[mo] = give;
        left -= give;
    }
}

/* Step 71: the record's loan data. */
int loan_data(MPL *m, RPI *r)
{
    if (!r->rpi_loandata || !r->rpi_loandata_dpp) return 0;
    const int src = m->mpl_source;
    if (src == 32 || src == 36 || (src >= 38 && src <= 45)) {
        // For these sources the data goes to the end of the connection's own list, so entries from
        // earlier records stay. The other sources store it with the pool information instead, and
        // without pool information they skip it and report success.
        LOANDATA **tailp = &m->mpl_ldp;
        while (*tailp) tailp = &(*tailp)->ld_next;
        return pool_dpp_to_ldp(m, r->rpi_loandata_dpp, r->rpi_loandata, tailp, data_adjustment_callback_fcn);
    }
    POOL_INFO *pip = static_cast<POOL_INFO *>(m->mpl_pip);
    if (!pip) return 0;
    if (!pip->pi_loanattrp) pip->pi_loanattrp = (LOANATTR *)take(sizeof(LOANATTR));
    LOANATTR *la = pip->pi_loanattrp;
    if (pool_dpp_to_ldp(m, r->rpi_loandata_dpp, r->rpi_loandata, &la->loanattr_loandata, nullptr)) return 1;
    for (const LOANDATA *ld = la->loanattr_loandata; ld; ld = ld->ld_next) {
        // Two attributes are also copied to the connection. The index name needs its own copy
        // because the loan data keeps its text and the connection frees its own through drop_text.
        if (strcmp(ld->ld_name, "EXT_INDEX_NAME") == 0 && ld->ld_text) {
            drop_text(&m->mpl_ext_index_name);
            m->mpl_ext_index_name = dup_text(ld->ld_text);
            m->mpl_index_given = 1;
        } else if (strcmp(ld->ld_name, "COLLAT_ASOF_DATE") == 0) {
            m->mpl_collat_asof_date = (long)ld->ld_value;
        }
    }
    return 0;
}

// The order of the steps matters, since later ones read fields and given flags set earlier. The
// record is working space: rates, defaults and flags are written back into it and owned texts are
// moved out, so one record can't be merged twice. Returns 1 at the first failure, with the changes
// made so far left in place.
int merge(MPL *m, RPI *r, int ovr)
{
    /* 1-2 inheritance */
    if (gt(r->rpi_inherit_cdh_info)) {
        const char *t = r->rpi_inherit_cdh_info;
        if (strcmp(t, "TERM_INFO") == 0) inherit_on(&m->mpl_inherit_term);
        else if (strcmp(t, "ATTR_INFO") == 0) inherit_on(&m->mpl_inherit_attr);
        else if (strcmp(t, "TERM_ATTR_INFO") == 0) {
            inherit_on(&m->mpl_inherit_term);
            inherit_on(&m->mpl_inherit_attr);
        } else if (strcmp(t, "FORCE_OFF") == 0) m->mpl_inherit_term = m->mpl_inherit_attr = 2;
    }
    if (gt(r->rpi_balloonsched)) {
        static const char *const scheds[] = {"AMORT", "REMAIN", "AMORT_REMAIN", "ZERO", "ALL", nullptr};
        const int k = cmpclist(r->rpi_balloonsched, scheds);
        if (k >= 0) m->mpl_balloon_sched = (unsigned char)k;
    }
    if (m->mpl_source == 8) {
        inherit_on(&m->mpl_inherit_term);
        inherit_on(&m->mpl_inherit_attr);
    }
    // Inherited values are filled in before the record's own keywords, so that the record can
    // overwrite them. mpl_cdh_done keeps a later record of the same pool from repeating this.
    if (m->mpl_inherit_term == 1 && !m->mpl_cdh_done) pool_initialize_mpl_from_cdh_info(m);

    /* 3-11 identity */
    if (gt(r->rpi_poolnum)) m->mpl_poolnum_value = strtol(r->rpi_poolnum, nullptr, 10);
    POOL_INFO *pip = static_cast<POOL_INFO *>(m->mpl_pip);
    // The substitution flag and month tested here come from earlier records; this record's own
    // values for them are stored further down.
    if (gt(r->rpi_groupno) && pip && m->mpl_subst_flag == 2 && m->mpl_subst_month == m->mpl_month)
        pip->pi_groupno = (int32_t)strtol(r->rpi_groupno, nullptr, 10);
    if (gt(r->rpi_taxpoolnum)) copy_fixed(m->mpl_taxpoolnum, sizeof m->mpl_taxpoolnum, r->rpi_taxpoolnum);
    if (gdt(r->rpi_issuedate)) {
        m->mpl_issue_mo = month_of(r->rpi_issuedate);
        m->mpl_issue_given = 1;
    }
    if (gdt(r->rpi_maturdate)) m->mpl_mature_mo = month_of(r->rpi_maturdate);
    if (m->mpl_agency == 2) {
        // Without an original issue date the issue month is taken once and then kept, so a later
        // change of the issue date doesn't move it.
        if (gdt(r->rpi_orig_issuedate)) m->mpl_orig_issue_mo = month_of(r->rpi_orig_issuedate);
        else if (m->mpl_orig_issue_mo == 0) m->mpl_orig_issue_mo = m->mpl_issue_mo;
    }
    if (gt(r->rpi_cusip)) snprintf(m->mpl_cusip, sizeof m->mpl_cusip, "%.9s", r->rpi_cusip);
    if (gt(r->rpi_pooltype)) snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%.2s", r->rpi_pooltype);
    if (gi(r->rpi_payment_delay)) m->mpl_payment_delay = r->rpi_payment_delay;
    // For agency 2 a six-character pool id overrides the record's pool type. With no payment
    // delay, an id starting with a letter gives GO and otherwise its first two characters count,
    // so 360123 gives 36. A delay of 45 gives GO; other delays keep the type.
    if (m->mpl_agency == 2 && m->mpl_poolid && strlen(m->mpl_poolid) == 6) {
        if (m->mpl_payment_delay == 0) {
            if (isalpha((unsigned char)m->mpl_poolid[0])) copy_fixed(m->mpl_pooltype, sizeof m->mpl_pooltype, "GO");
            else snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%.2s", m->mpl_poolid);
        } else if (m->mpl_payment_delay == 45) copy_fixed(m->mpl_pooltype, sizeof m->mpl_pooltype, "GO");
    }
    if (m->mpl_state) {
        if (gt(r->rpi_state)) snprintf(m->mpl_state, 6, "%.2s", r->rpi_state);
        // Blanks the state that was just copied, for base records alone; an override can still set
        // it.
        if (m->mpl_source == 3 && deal_type(m) == 2 && deal_kind(m) == 9 && !ovr) m->mpl_state[0] = '\0';
    }
    if (r->rpi_cmxcode) {
        m->mpl_property[0] = r->rpi_cmxcode;
        m->mpl_property[1] = '\0';
    }
    // Agency 10 is replaced by the one the record names, if the name is known. This comes before
    // the steps that choose by agency, and the pool information is updated with it so that the two
    // agree.
    if (m->mpl_agency == 10 && strlen(r->rpi_agency) >= 2) {
        const int a = cmpclist(r->rpi_agency, qelmagency_name_mbs);
        if (a >= 0) {
            m->mpl_agency = a;
            if (pip) pip->pi_agency = a;
        }
    }

    /* 12-18 monthly values */
    monthly_values(m, r);
    if (gi(r->rpi_mbspool_asof_mm)) m->mpl_asof_mm = r->rpi_mbspool_asof_mm;
    if (gi(r->rpi_mbspool_encrypted)) m->mpl_encrypted = r->rpi_mbspool_encrypted;
    if (gi(r->rpi_mbspool_format_version)) m->mpl_format_version = r->rpi_mbspool_format_version;

    /* 19-22 coupons and fees */
    if (gi(r->rpi_curwala)) m->mpl_curwala_given = 1;
    if (gi(r->rpi_curwam)) m->mpl_curwam_given = 1;
    if (gd(r->rpi_curwac)) m->mpl_curwac_given = 1;
    if (gdt(r->rpi_issuedate)) m->mpl_issuedate_given = 1;
    // Unless the connection allows it, a negative rate is replaced by NA_D and its given flag
    // isn't set, so it can't reach the connection or the derivations below. The net coupon gets
    // the same treatment.
    if (gd(r->rpi_curserv) && r->rpi_curserv < 0 && !m->mpl_allow_neg_serv) r->rpi_curserv = NA_D;
    else if (gd(r->rpi_curserv)) m->mpl_curserv_given = 1;
    if (gd(r->rpi_curnet) && r->rpi_curnet < 0 && !m->mpl_allow_neg_net) r->rpi_curnet = NA_D;
    else if (gd(r->rpi_curnet)) m->mpl_curnet_given = 1;
    if (gd(r->rpi_curserv)) deal_fees_out_of_curserv(m, r);
    if (!m->mpl_curnet_given) {
        if (gd(r->rpi_curserv) && gd(r->rpi_curwac) && !gd(r->rpi_curnet)) r->rpi_curnet = r->rpi_curwac - r->rpi_curserv;
        else if (m->mpl_source == 8) {
            // Source 8 fills in the missing half from the connection. A new gross coupon is
            // reduced by the stored fee. With a new fee alone the gross is rebuilt: 6.00 + 0.50
            // less a new 0.75 gives 5.75. This must run before the connection's net rate and fee
            // are overwritten.
            if (gd(r->rpi_curwac) && !gd(r->rpi_curserv)) r->rpi_curnet = r->rpi_curwac - m->mpl_servfee;
            else if (gd(r->rpi_curserv) && !gd(r->rpi_curwac))
                r->rpi_curnet = (m->mpl_netrate + m->mpl_servfee) - r->rpi_curserv;
        }
    }

    /* 23-24 original balance */
    if (gd(r->rpi_origbal) && !agency_keeps_origbal(m->mpl_agency)) {
        // When an override changes the base, the factor and fractions are rescaled so that the
        // amounts stay the same. From 200000 to 250000 the ratio is 0.8: a factor of 0.5 becomes
        // 0.4, and both mean a balance of 100000.
        if (m->mpl_factor_origbal != r->rpi_origbal && m->mpl_factor_origbal != 0 && r->rpi_origbal != 0 &&
            m->mpl_v_factor && ovr) {
            const double k = m->mpl_factor_origbal / r->rpi_origbal;
            m->mpl_v_factor[0] *= k;
            m->mpl_prepay_frac *= k;
            m->mpl_loss_frac *= k;
        }
        m->mpl_factor_origbal = r->rpi_origbal;
    }
    if (gd(r->rpi_origbal)) {
        // For these types of agency 0, an override changes the base of the factors and leaves
        // mpl_origbal alone. The block above has skipped agency 0, so this is where its base is
        // set from the record.
        if (m->mpl_agency == 0 && gnma_project_type(m->mpl_pooltype) && ovr) m->mpl_factor_origbal = r->rpi_origbal;
        else m->mpl_origbal = r->rpi_origbal;
    }
    if (gd(r->rpi_last_sched_bal)) m->mpl_last_sched_bal = r->rpi_last_sched_bal;

    /* 25-33 terms and coupons */
    if (gd(r->rpi_origwac)) m->mpl_origwac = r->rpi_origwac;
    if (gi(r->rpi_origwam)) m->mpl_origwam = r->rpi_origwam;
    if (gi(r->rpi_origwala)) m->mpl_origwala = r->rpi_origwala;
    if (gi(r->rpi_origterm)) m->mpl_origterm = r->rpi_origterm;
    if (gi(r->rpi_balloonterm)) {
        // Turning a balloon into a loan without one makes the old remaining term at issue invalid.
        // The test needs the old balloon term, so it stands before the assignment.
        if (m->mpl_balloon > 0 && r->rpi_balloonterm == 0) m->mpl_wam_iss = 0;
        m->mpl_balloon = r->rpi_balloonterm;
        m->mpl_origterm = r->rpi_balloonterm;
        m->mpl_balloon_given = 1;
    }
    if (gi(r->rpi_amortterm)) m->mpl_amort_term = m->mpl_amortterm = r->rpi_amortterm;
    if (gi(r->rpi_giant)) m->mpl_giant = r->rpi_giant;
    if (gd(r->rpi_curnet)) m->mpl_curnet = m->mpl_netrate = r->rpi_curnet;
    if (gd(r->rpi_curwac)) m->mpl_curwac = r->rpi_curwac;
    if (gd(r->rpi_curserv)) m->mpl_servfee = r->rpi_curserv;
    // Of gross, net and servicing, the one not given is worked out from the other two: a net of
    // 6.0 and a fee of 0.5 give a gross of 6.5. When all three are given, none is changed, even if
    // they don't add up.
    if (!m->mpl_curwac_given && m->mpl_curnet_given && m->mpl_curserv_given)
        m->mpl_curwac = m->mpl_curnet + m->mpl_servfee;
    else if (m->mpl_curwac_given && m->mpl_curnet_given && !m->mpl_curserv_given && m->mpl_curwac > 0)
        m->mpl_servfee = m->mpl_curwac - m->mpl_curnet;
    if (gi(r->rpi_curwam)) m->mpl_curwam = r->rpi_curwam;
    if (gi(r->rpi_curwam_iss)) m->mpl_wam_iss = r->rpi_curwam_iss;
    if (gi(r->rpi_no_check)) m->mpl_no_check = r->rpi_no_check;
    if (gi(r->rpi_curwala)) {
        m->mpl_curwala = r->rpi_curwala;
        if (m->mpl_agency != 0 && m->mpl_agency != 7) m->mpl_wala = r->rpi_curwala;
    }
    if (gd(r->rpi_curpmt)) m->mpl_curpmt = r->rpi_curpmt;
    if (gd(r->rpi_post_io_curpmt)) m->mpl_post_io_curpmt = r->rpi_post_io_curpmt;
    if (gi(r->rpi_daycount)) m->mpl_daycount = r->rpi_daycount;
    if (gi(r->rpi_businessday)) m->mpl_businessday = r->rpi_businessday;
    if (gi(r->rpi_businessday_pmt)) m->mpl_businessday_pmt = r->rpi_businessday_pmt;
    if (gi(r->rpi_businessday_offset)) m->mpl_businessday_offset = r->rpi_businessday_offset;
    if (gi(r->rpi_businessday_pmt_offset)) m->mpl_businessday_pmt_offset = r->rpi_businessday_pmt_offset;
    if (gi(r->rpi_paymfreq)) m->mpl_paymfreq = r->rpi_paymfreq;
    if (gi(r->rpi_subst_flag)) m->mpl_subst_flag = r->rpi_subst_flag;
    if (gdt(r->rpi_subst_date)) m->mpl_subst_month = month_of(r->rpi_subst_date);
    if (gt(r->rpi_subst_loan)) copy_fixed(m->mpl_subst_loan, sizeof m->mpl_subst_loan, r->rpi_subst_loan);
    if (gt(r->rpi_alt_poolnum)) copy_fixed(m->mpl_alt_poolnum, sizeof m->mpl_alt_poolnum, r->rpi_alt_poolnum);

    /* 34-37 IO period and further transfers */
    if (gd(r->rpi_wamtam) && r->rpi_wamtam > 0) {
        char buf[64];
        snprintf(buf, sizeof buf, "%.0f", r->rpi_wamtam);
        // The value is rounded to whole months, lowered by 1 for agency 2 and kept in that form,
        // then the loan's age is added. With 24 months, agency 2 and an age of 5,
        // mpl_ioperiod_wamtam is 23 and the IO period 28. The age may have been updated just
        // above.
        r->rpi_ioperiod = (int32_t)strtol(buf, nullptr, 10) - (m->mpl_agency == 2 ? 1 : 0);
        m->mpl_ioperiod_wamtam = r->rpi_ioperiod;
        r->rpi_ioperiod += m->mpl_wala;
    }
    if (gi(r->rpi_ioperiod)) m->mpl_ioperiod = r->rpi_ioperiod;
    if (gi(r->rpi_amorttype)) m->mpl_amorttype = r->rpi_amorttype;
    if (gd(r->rpi_constant_pmt)) m->mpl_constant_pmt = r->rpi_constant_pmt;
    if (gi(r->rpi_constant_pmt_no_negam)) m->mpl_constant_pmt_no_negam = r->rpi_constant_pmt_no_negam;
    if (gi(r->rpi_constant_pmt_cur_remterm)) m->mpl_constant_pmt_cur_remterm = r->rpi_constant_pmt_cur_remterm;
    if (gd(r->rpi_amort_io_amt)) m->mpl_amort_io_amt = r->rpi_amort_io_amt;
    if (gd(r->rpi_amort_io_pct)) m->mpl_amort_io_pct = r->rpi_amort_io_pct;
    if (gi(r->rpi_ioperiod)) {
        m->mpl_ioperiod_given = 1;
        if (r->rpi_ioperiod == 0 && r->rpi_amorttype == 2) m->mpl_is_io = 1;
    }
    if (gi(r->rpi_paydd)) m->mpl_paydd = r->rpi_paydd;
    if (gi(r->rpi_int_reset_day)) m->mpl_int_reset_day = r->rpi_int_reset_day;
    if (gi(r->rpi_nmon2nextpay)) m->mpl_nmon2nextpay = r->rpi_nmon2nextpay;
    if (gi(r->rpi_nonperforming)) m->mpl_nonperforming = r->rpi_nonperforming;
    if (gd(r->rpi_mega_avg_wac)) m->mpl_mega_avg_wac = r->rpi_mega_avg_wac;
    if (gd(r->rpi_mega_avg_net)) m->mpl_mega_avg_net = r->rpi_mega_avg_net;
    if (gi(r->rpi_mega_avg_wam)) m->mpl_mega_avg_wam = r->rpi_mega_avg_wam;
    if (gi(r->rpi_mega_avg_wala)) m->mpl_mega_avg_wala = r->rpi_mega_avg_wala;
    if (gd(r->rpi_mega_avg_factor)) m->mpl_mega_avg_factor = r->rpi_mega_avg_factor;
    if (gd(r->rpi_servfee)) m->mpl_servfee_amt = r->rpi_servfee;
    if (gd(r->rpi_xrs_curnet)) m->mpl_xrs_curnet = r->rpi_xrs_curnet;
    if (gi(r->rpi_prefundtype)) m->mpl_prefund_type = r->rpi_prefundtype;
    if (gi(r->rpi_prefundterm)) m->mpl_prefund_term = r->rpi_prefundterm;
    if (gd(r->rpi_prefundrate)) m->mpl_prefund_rate = r->rpi_prefundrate;
    if (gi(r->rpi_prefundnetused)) m->mpl_prefund_netused = r->rpi_prefundnetused;
    if (gi(r->rpi_drawterm_to_maturity)) m->mpl_drawterm_to_maturity = r->rpi_drawterm_to_maturity;
    if (gd(r->rpi_forbearance_amount)) m->mpl_forbearance_amount = r->rpi_forbearance_amount;
    if (gdt(r->rpi_forbearance_date)) m->mpl_forbearance_date = (long)r->rpi_forbearance_date;

    /* 38 forbearance */
    if (gt(r->rpi_forbearance_treatment) &&
        !forbearance_code(m, "FORBEARANCE_TREATMENT", r->rpi_forbearance_treatment, &m->mpl_forbearance_treatment))
        return 1;
    if (gd(r->rpi_forbearance2_amount)) m->mpl_forbearance2_amount = r->rpi_forbearance2_amount;
    if (gt(r->rpi_forbearance2_treatment) &&
        !forbearance_code(m, "FORBEARANCE2_TREATMENT", r->rpi_forbearance2_treatment, &m->mpl_forbearance2_treatment))
        return 1;
    if (gt(r->rpi_addl_forbearance_method) &&
        !forbearance_code(m, "ADDL_FORBEARANCE_METHOD", r->rpi_addl_forbearance_method,
                          &m->mpl_addl_forbearance_method))
        return 1;

    /* 39-44 modifications, verified data, GNMA codes, prefunding */
    if (gi(r->rpi_loanmod)) m->mpl_loanmod = r->rpi_loanmod;
    if (gdt(r->rpi_loanmod_date)) m->mpl_loanmod_date = (long)r->rpi_loanmod_date;
    if (gd(r->rpi_premod_rate)) m->mpl_premod_rate = r->rpi_premod_rate;
    if (gi(r->rpi_premod_origterm)) m->mpl_premod_origterm = r->rpi_premod_origterm;
    if (gi(r->rpi_premod_ioperiod)) m->mpl_premod_ioperiod = r->rpi_premod_ioperiod;
    if (gi(r->rpi_premod_amorttype)) m->mpl_premod_amorttype = r->rpi_premod_amorttype;
    if (gi(r->rpi_premod_balloonterm)) m->mpl_premod_balloonterm = r->rpi_premod_balloonterm;
    if (gd(r->rpi_arm_premod_wac)) m->mpl_arm_premod_wac = r->rpi_arm_premod_wac;
    if (gi(r->rpi_data_verified) && r->rpi_data_verified != 0) {
        m->mpl_data_verified = 1;
        // Verified dates outrank the stated terms, so the term is measured from issue to maturity.
        // The amortization term follows when there is no balloon, as a balloon matures before it
        // has amortized.
        const int span = (int)(m->mpl_mature_mo - m->mpl_issue_mo);
        if (m->mpl_balloon == 0) m->mpl_amort_term = span;
        m->mpl_wam_iss = m->mpl_origwam = span;
        if (gd(r->rpi_curpmt)) m->mpl_curpmt_verified = r->rpi_curpmt;
    }
    if (m->mpl_loanmod && m->mpl_balloon == 0 && gdt(r->rpi_maturdate))
        m->mpl_origterm = (int)(m->mpl_mature_mo - m->mpl_issue_mo);
    if (strcmp(r->rpi_premod_fix_flt, "FLOAT") == 0) m->mpl_premod_fix_flt = 2;
    else if (strcmp(r->rpi_premod_fix_flt, "FIX") == 0) m->mpl_premod_fix_flt = 1;
    // The cast drops the fraction, so a rate from 99 up to just under 100 is a marker and not a
    // coupon. The property code and the rate are both passed on to be rewritten.
    if ((m->mpl_agency == 0 || m->mpl_agency == 7) && (int)m->mpl_origwac == 99)
        kvrcnn_code_gnma_type(m, m->mpl_property, sizeof m->mpl_property, &m->mpl_origwac, 0);
    if ((m->mpl_agency == 27 || m->mpl_agency == 55) && m->mpl_prefund_date &&
        month_of(m->mpl_prefund_date) < m->mpl_issue_mo) {
        m->mpl_prefund_term = (int)(m->mpl_issue_mo - month_of(m->mpl_prefund_date));
        m->mpl_curwala = (int)(m->mpl_month - m->mpl_issue_mo);
        m->mpl_prefund_type = 4;
        // The pool isn't past its issue month yet, so the age is 0 or negative. An age of -2
        // lowers a remaining term at issue from 360 to 358, after which the ages are set to 0 and
        // the full amortization term remains.
        if (m->mpl_curwala < 1) {
            m->mpl_wam_iss += m->mpl_curwala;
            m->mpl_curwala = m->mpl_wala = 0;
            m->mpl_curwam = m->mpl_amort_term;
        }
    }

    /* 45-47 balloon extensions, asset type, day counts, owned texts */
    balloon_extensions(m, r);
    if (gt(r->rpi_assettype)) {
        static const char *const names[] = {"DEAL", "POOL", "LOAN", "BOND", "EQUITY", "REF", "TERMLOAN", "SWAP", nullptr};
        // Parallel to the names above: LOAN is at position 2 and gives 1. A new name needs its
        // code at the same position and must come before the closing null.
        static const int cats[] = {2, 0, 1, 5, 10, 7, 11, 8};
        const int k = cmpclist(r->rpi_assettype, names);
        if (k >= 0) m->mpl_assettype = cats[k];
    }
    // An unknown name gives a negative position and falls back to code 0, replacing a numeric day
    // count stored earlier from the same record.
    if (gt(r->rpi_daycountname)) m->mpl_daycount = std::max(0, cmpclist(r->rpi_daycountname, blk_daycount_list));
    if (gt(r->rpi_servdaycountname))
        m->mpl_serv_daycount = std::max(0, cmpclist(r->rpi_servdaycountname, blk_daycount_list));
    if (r->rpi_poolname) move_text(&m->mpl_poolname, &r->rpi_poolname);
    if (r->rpi_amortsched) move_text(&m->mpl_amortsched, &r->rpi_amortsched);
    if (r->rpi_intsched) move_text(&m->mpl_intsched, &r->rpi_intsched);
    if (r->rpi_callsched) move_text(&m->mpl_callsched, &r->rpi_callsched);
    if (r->rpi_callprot) move_text(&m->mpl_callprot, &r->rpi_callprot);
    if (r->rpi_addl_asset_string) move_text(&m->mpl_addl_asset_string, &r->rpi_addl_asset_string);
    if (r->rpi_mosdelinq_table) {
        move_text(&m->mpl_mosdelinq_table, &r->rpi_mosdelinq_table);
        m->mpl_delinq_given = 1;
    }
    if (r->rpi_drawlockout) move_text(&m->mpl_drawlockout, &r->rpi_drawlockout);
    if (r->rpi_stepupsched) move_text(&m->mpl_stepupsched, &r->rpi_stepupsched);
    if (r->rpi_stepupschedmonths) move_text(&m->mpl_stepupschedmonths, &r->rpi_stepupschedmonths);
    if (r->rpi_city) move_text(&m->mpl_city, &r->rpi_city);
    if (r->rpi_street) move_text(&m->mpl_street, &r->rpi_street);

    /* 49-57 defaults, ages, terms, net coupon, factors, master fee */
    if (m->mpl_agency > 9 && !gi(r->rpi_age_iss)) r->rpi_age_iss = 0;
    if (!ovr && m->mpl_source == 8 && !gi(r->rpi_assume_partial_prepay)) r->rpi_assume_partial_prepay = 1;
    // The age runs on from the age at issue: 2 months at issue and 10 months since give 12. It
    // replaces a current age taken from the record above.
    if (gi(r->rpi_age_iss) && gd(r->rpi_curbal) && r->rpi_curbal > 0 && m->mpl_issue_mo != 0)
        m->mpl_wala = m->mpl_curwala = (int)(r->rpi_age_iss + m->mpl_month - m->mpl_issue_mo);
    // The remaining term comes from the maturity date when the record doesn't state it. A balloon
    // loan qualifies if its balloon term equals the pool's original term.
    if ((m->mpl_source == 8 || m->mpl_source == 9) && m->mpl_agency >= 10 && !gi(r->rpi_curwam) && gd(r->rpi_curbal) &&
        r->rpi_curbal > 0 && (m->mpl_balloon == 0 || (pip && m->mpl_balloon == pip->pi_origterm)))
        m->mpl_remterm = m->mpl_curwam = (int)(m->mpl_mature_mo - m->mpl_month);
    if (m->mpl_balloon == 0 && gi(r->rpi_amortterm)) m->mpl_origterm = r->rpi_amortterm;
    if (gd(r->rpi_orignet)) {
        // The original net coupon stands in for a missing current one. mpl_netrate is likewise
        // filled when it isn't positive but otherwise kept.
        if (!(m->mpl_curnet > 0)) m->mpl_curnet = r->rpi_orignet;
        if (m->mpl_netrate > 0) m->mpl_orignet = r->rpi_orignet;
        else m->mpl_netrate = m->mpl_orignet = r->rpi_orignet;
    }
    if (m->mpl_servfee == MPL_NOT_SET_DBL && m->mpl_orignet > 0) m->mpl_servfee = m->mpl_origwac - m->mpl_orignet;
    if (m->mpl_v_factor) {
        if (gd(r->rpi_factor)) m->mpl_v_factor[0] = r->rpi_factor;
        // A balance outranks a stated factor: 75000 on a base of 100000 stores 0.75 even if the
        // record also gives a factor. The base has to be updated before this line.
        if (gd(r->rpi_curbal) && m->mpl_factor_origbal > 0)
            m->mpl_v_factor[0] = r->rpi_curbal / m->mpl_factor_origbal;
        if (m->mpl_n_factors < 1) m->mpl_n_factors = 1;
        if (gd(r->rpi_begbal) && m->mpl_factor_origbal > 0) {
            // The opening balance is last month's closing one, so it fills slot 1 and the history
            // must then count at least two entries.
            m->mpl_v_factor[1] = r->rpi_begbal / m->mpl_factor_origbal;
            if (m->mpl_n_factors < 2) m->mpl_n_factors = 2;
        }
    }
    // A new servicing rate or gross coupon voids the old master fee rate. The reset stands before
    // the next line so that a rate given in the same record survives.
    if (gd(r->rpi_curserv) || gd(r->rpi_curwac)) m->mpl_mastfee_rate = 0;
    if (gd(r->rpi_mastfee_rate)) m->mpl_mastfee_rate = r->rpi_mastfee_rate;
    if (gd(r->rpi_mastfee_amt)) {
        m->mpl_mastfee_amt = r->rpi_mastfee_amt;
        m->mpl_mastfee_amt_given = 1;
    }
    // A stated current remaining term takes precedence over the one at issue, including a value
    // set earlier in this merge, so this must stay after those steps.
    if (gi(r->rpi_curwam)) m->mpl_wam_iss = -1;

    /* 58-62 ARM stages */
    if (gi(r->rpi_armflag)) {
        // Flag 0 is stored as kind 5, not 0. A non-zero flag hands the record to merge_arm, whose
        // failure ends the merge.
        if (r->rpi_armflag == 0) m->mpl_armkind = 5;
        else if (merge_arm(m, r, ovr)) return 1;
    }

    /* 63 formulas */
    if (pip) {
        // A positive constant payment takes precedence over a payment formula, which is then
        // ignored. The formulas for payment and gross rate can be removed with REMOVE; the one for
        // servicing can't.
        if (gt(r->rpi_curpmt_formula) && !(m->mpl_constant_pmt > 0))
            set_formula(&pool_alloc_pi_servp(m)->cmpiserv_expr_curpmt, r->rpi_curpmt_formula, 1);
        if (gt(r->rpi_curserv_formula))
            set_formula(&pool_alloc_pi_servp(m)->cmpiserv_expr_servfee, r->rpi_curserv_formula, 0);
        if (gt(r->rpi_curwac_formula))
            set_formula(&pool_alloc_pi_servp(m)->piserv_expr_grossrate, r->rpi_curwac_formula, 1);
    }

    /* 64-69 geography, losses, delinquency, attributes */
    geo_lines(m, r);
    if (gd(r->rpi_cfshort)) m->mpl_cfshort = r->rpi_cfshort;
    losses_and_shortfalls(m, r, ovr);
    // The availability flags must be stored before the call below, which reads bit 0x80 from them.
    if (gi(r->rpi_delinq_avail)) m->mpl_delinq_avail = r->rpi_delinq_avail;
    delinquency(m, r, ovr);
    if (gd(r->rpi_orig_ltv)) m->mpl_orig_ltv = r->rpi_orig_ltv;
    if (gd(r->rpi_cur_ltv)) m->mpl_cur_ltv = r->rpi_cur_ltv;
    if (gd(r->rpi_actfactor)) m->mpl_actfactor = r->rpi_actfactor;
    if (gd(r->rpi_actbal)) m->mpl_actbal = r->rpi_actbal;
    if (gt(r->rpi_zipcode) && m->mpl_zip) snprintf(m->mpl_zip, 11, "%.10s", r->rpi_zipcode);
    if (gt(r->rpi_property)) copy_fixed(m->mpl_property, sizeof m->mpl_property, r->rpi_property);
    struct Code {
        char *dst;
        const char *src;
    };
    const Code codes[] = {{m->mpl_occupancy, r->rpi_occupancy},     {m->mpl_loantype, r->rpi_loantype},
                          {m->mpl_purpose, r->rpi_purpose},         {m->mpl_loansource, r->rpi_source},
                          {m->mpl_feature, r->rpi_feature},         {m->mpl_doc, r->rpi_doc},
                          {m->mpl_recourse, r->rpi_recourse},       {m->mpl_lendertype, r->rpi_lendertype},
                          {m->mpl_buydown, r->rpi_buydown},         {m->mpl_insurance, r->rpi_insurance},
                          {m->mpl_insurcode, r->rpi_insurcode},     {m->mpl_capitalized, r->rpi_capitalized},
                          {m->mpl_lien, r->rpi_lien},               {m->mpl_times30, r->rpi_times30},
                          {m->mpl_grade, r->rpi_grade}};
    // The table holds bare pointers, which no longer know their array sizes, so 6 is written out
    // here. A field added to the table needs at least 6 bytes.
    for (const Code &c : codes)
        if (gt(c.src)) copy_fixed(c.dst, 6, c.src);
    if (gi(r->rpi_drawterm)) m->mpl_drawterm = r->rpi_drawterm;
    if (gd(r->rpi_curdraw)) m->mpl_curdraw = r->rpi_curdraw;
    if (gd(r->rpi_maxdraw)) m->mpl_maxdraw = r->rpi_maxdraw;
    if (pip) {
        const double psa[6] = {r->rpi_psa_1mo, r->rpi_psa_3mo, r->rpi_psa_6mo,
                               r->rpi_psa_9mo, r->rpi_psa_12mo, r->rpi_psa_life};
        const double cpr[6] = {r->rpi_cpr_1mo, r->rpi_cpr_3mo, r->rpi_cpr_6mo,
                               r->rpi_cpr_9mo, r->rpi_cpr_12mo, r->rpi_cpr_life};
        for (int i = 0; i < 6; i++) {
            if (gd(psa[i])) pip->pi_prephist_psa[i] = (float)psa[i];
            if (gd(cpr[i])) pip->pi_prephist_cpr[i] = (float)cpr[i];
        }
    }

    /* 71 loan data */
    if (loan_data(m, r)) return 1;

    /* 72-75 deal-kind terms */
    if (m->mpl_qelmp && merge_deal_kind(m, r)) return 1;

    /* 76-77 */
    accrual_days(m, r);
    if (gd(r->rpi_collect_int_adj)) m->mpl_collect_int_adj = r->rpi_collect_int_adj;
    if (gd(r->rpi_collect_princ_adj)) m->mpl_collect_princ_adj = r->rpi_collect_princ_adj;
    if (gd(r->rpi_accreted_factor)) m->mpl_accreted_factor = r->rpi_accreted_factor;
    if (gi(r->rpi_cdocollat_use_intsched)) m->mpl_cdocollat_use_intsched = r->rpi_cdocollat_use_intsched;
    if (gd(r->rpi_pik_rate)) m->mpl_pik_rate = r->rpi_pik_rate;
    if (gd(r->rpi_pik_startbal)) m->mpl_pik_startbal = r->rpi_pik_startbal;
    if (gi(r->rpi_cdo_curbal_incl_pik)) m->mpl_cdo_curbal_incl_pik = r->rpi_cdo_curbal_incl_pik;
    if (gi(r->rpi_cdo_curbal_is_stale)) m->mpl_cdo_curbal_is_stale = r->rpi_cdo_curbal_is_stale;
    if (gi(r->rpi_cdo_curbal_use_norva)) m->mpl_cdo_curbal_use_norva = r->rpi_cdo_curbal_use_norva;
    if (gd(r->rpi_deferint)) m->mpl_deferint = r->rpi_deferint;
    return 0;
}

} // namespace

// Failure is both returned and left in mpl_err, so code that sees just the connection can notice
// it. The connection may be partly updated by then.
int pool_rpi_to_mpl_maybe_ovr(MPL *mplp, RPI *rpip, int ovr)
{
    if (merge(mplp, rpip, ovr)) {
        mplp->mpl_err = 1;
        return 1;
    }
    return 0;
}

void pool_adjust_gnma_const_proj(MPL *m)
{
    if (m->mpl_agency != 0) return;
    static const char *const construction[] = {"CL", "CS", nullptr};
    // These types have their coupons, terms and dates zeroed, and both ages set to 999, a marker
    // and not a real age. Project types lose just their prefunding type, and other pools are
    // unchanged.
    if (cmpclist(m->mpl_pooltype, construction) >= 0) {
        m->mpl_curwac = 0;
        m->mpl_wam_iss = m->mpl_curwam = m->mpl_origterm = 0;
        m->mpl_issue_mo = m->mpl_mature_mo = 0;
        m->mpl_curnet = m->mpl_netrate = 0;
        m->mpl_curwala = m->mpl_wala = 999;
    } else if (gnma_project_type(m->mpl_pooltype)) {
        m->mpl_prefund_type = 0;
    }
}
