/*
** Portfolios: the flows of tranches of several deals (or of a host's own
** carriers), each held at a face amount, added on the monthly calendar of
** an internal one-tranche deal and priced there as one bond.
**
** A component's level vectors (balances and the like) keep their last
** value of a portfolio period and carry it into every later period up to
** the component's next payment; every other vector is a flow, summed into
** the portfolio period in which it falls.
**
** Failures are returned values with a message in the portfolio (or in the
** set-up record); every allocation failure ends the process through the
** deal database's error function.
*/
#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_portf.h"
#include "engine/results/cmostats.h"
#include "engine/dealdb/cmodbinf.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/compdate.h"

namespace {

// Marks a source without a price. The accumulation leaves such a source out of the portfolio's
// money total, and a saved copy keeps the mark so that a replay leaves it out as well.
constexpr double kNoMoney = 9999999.0;
constexpr int kNVects = QELM_N_RESULT_CODES;

/* Result vectors that are levels; the rest are flows. */
constexpr int kLevelVects[] = {3,  8,  9,  13, 18, 26, 29, 31,  34,  35,  40,  41,  47,  48,  49,  58,  72,
                               79, 80, 94, 96, 115, 116, 117, 118, 119, 120, 127, 139};
/* Level vectors extended when components end at different periods. */
constexpr int kEndLevelVects[] = {13, 18, 26, 29, 35, 40, 41, 58, 72, 94, 139};
constexpr int kNEndLevels = (int)(sizeof kEndLevelVects / sizeof kEndLevelVects[0]);

// Lookup tables by vector number, built from the lists above. kClass is evaluated at compile time,
// so a listed number outside 0 to kNVects - 1 fails the build instead of writing past the arrays.
// The skippable vectors are levels too, and portf_skip_carry can keep them out of the portfolio.
struct VectClass {
    bool level[kNVects] = {};
    bool skippable[kNVects] = {};
    constexpr VectClass()
    {
        for (int k : kLevelVects) level[k] = true;
        for (int k : {3, 8, 9, 31}) skippable[k] = true;
    }
};
constexpr VectClass kClass;

void *must_calloc(size_t n, size_t size) { return portf_must_calloc(n, size, "QELM_PORTF"); }

char *must_strdup(const char *s) { return portf_must_strdup(s, "QELM_PORTF"); }

// Replaces the message in a slot, which owns its text. The argument is a string of its own, made
// before the old text is freed, so a message may be built from what the slot held.
void set_msg(char **slotp, const std::string &msg)
{
    free(*slotp);
    *slotp = must_strdup(msg.c_str());
}

void clear_msg(char **slotp)
{
    free(*slotp);
    *slotp = nullptr;
}

/* ---- Cash-flow blocks ---- */

void portf_alloc_pfcf_vects(PORTF_CF *cfp, int nper, bool with_reinv)
{
    // Entry 0 is the settlement and periods count from 1, so nper periods need nper + 1 entries.
    // The memory comes zeroed, which the accumulation relies on because it only adds to the
    // vectors.
    const size_t n = (size_t)nper + 1;
    cfp->pfcf_dates = static_cast<int64_t *>(must_calloc(n, sizeof(int64_t)));
    // Only the portfolio's own block carries reinvestment income. A component's saved block has
    // none, and freeing its null pointer does nothing.
    cfp->pfcf_reinv = with_reinv ? static_cast<double *>(must_calloc(n, sizeof(double))) : nullptr;
    for (double *&v : cfp->pfcf_vects) v = static_cast<double *>(must_calloc(n, sizeof(double)));
}

// Frees the vectors but not the block itself, because the portfolio's block is embedded in
// PORTF_BLOCK while a component's is allocated separately. The pointers are nulled, so a second
// call is harmless.
void portf_free_pfcf_vects(PORTF_CF *cfp)
{
    free(cfp->pfcf_dates);
    cfp->pfcf_dates = nullptr;
    free(cfp->pfcf_reinv);
    cfp->pfcf_reinv = nullptr;
    for (double *&v : cfp->pfcf_vects) {
        free(v);
        v = nullptr;
    }
}

void free_component_cf(PORTFOLIO_COMPONENT *xp)
{
    if (!xp->pfc_cfp) return;
    portf_free_pfcf_vects(xp->pfc_cfp);
    free(xp->pfc_cfp);
    xp->pfc_cfp = nullptr;
}

/* ---- Sources: a handle or carrier (mode 0) or saved flows (mode 1) ---- */

struct Source {
    // One view of both kinds of source, so the accumulation needs a single loop. Every pointer is
    // borrowed: the view is good only while the source lives and keeps its vectors. The vectors
    // are read at entries 0 to n, and a null one is absent.
    int mode;
    const void *p;
    int n;
    const double *v[kNVects];
    double accrued, money;
    int64_t settle;
};

Source source_of(int mode, const void *srcp)
{
    Source s{};
    s.mode = mode;
    s.p = srcp;
    if (mode == 1) {
        const auto *cfp = static_cast<const PORTF_CF *>(srcp);
        s.n = cfp->pfcf_nper;
        for (int k = 0; k < kNVects; k++) s.v[k] = cfp->pfcf_vects[k];
        s.accrued = cfp->pfcf_accrued;
        s.money = cfp->pfcf_money;
        s.settle = cfp->pfcf_dates ? cfp->pfcf_dates[0] : 0;
        return s;
    }
    const auto *q = static_cast<const QELM *>(srcp);
    s.n = q->qelmt_matures > 0 ? q->qelmt_matures : 0;
    for (int k = 0; k < kNVects; k++) s.v[k] = q->qelmt_vresults[k];
    /* Vectors 0 to 3 are the handle's four primary slots when not selected. */
    const double *primary[4] = {q->qelmt_vprincipal, q->qelmt_vinterest, q->qelmt_vcashflow, q->qelmt_vbalance};
    // The primary slots are only a fallback, so a selected result vector wins. Vector 47 then
    // falls back on vector 3, which is why its line has to follow this loop.
    for (int k = 0; k < 4; k++)
        if (!s.v[k]) s.v[k] = primary[k];
    if (!s.v[47]) s.v[47] = s.v[3];
    s.accrued = q->qelmt_accrued;
    s.money = q->qelm_magic == QELM_MAGIC_PORTFOLIO ? q->qelm_portf_money : q->qelmt_fullprice;
    s.settle = q->qelm_deal_settle_date;
    return s;
}

// The name is borrowed from the handle and must be copied to be kept. A tranche number outside the
// name table, or a slot without a name, gives an empty string rather than null.
const char *current_trname(const QELM *q)
{
    const int t = q->qelm_stats_trancheno;
    if (t == QELM_TRANCHE_OVERRIDE) return "OVERRIDE";
    if (t >= 0 && t < q->qelm_vtr_n && q->qelm_vtr_name && q->qelm_vtr_name[t]) return q->qelm_vtr_name[t];
    return "";
}

int64_t internal_date(PORTF *pp, int trancheno, int m)
{
    return qelm_tr_month2date(pp->portf_block.pfb_internal_qelmp, trancheno, m);
}

/* 30/360 days from the settlement to the next payment: the payment day in
** the settlement month, or in the next month from that day on. They place
** the internal deal's periods (qelm_tr_month2date of tranche -999). */
int days_to_next_pay(const PORTFMISC *mp)
{
    // With payment day 25, a settlement on 20240110 gives 20240125 and 15 days. A settlement on
    // 20240125 is not before the payment day, so the next payment is 20240225 and the count is 30.
    // The result is therefore never taken from a payment on the settlement date itself.
    const int64_t settle = mp->portfmisc_settle_date;
    int64_t next = settle / 100 * 100 + mp->portfmisc_pay_day;
    if (settle >= next) next = addmo_yyyymmdd(next, 1);
    return cm_daycount(nullptr, nullptr, 0, next, settle);
}

/* ---- The result handle ---- */

QELM *make_result_handle(PORTF *pp)
{
    // The block must already hold the internal deal, the set-up record and the allocated vectors,
    // since all three are read here. The handle gets names of its own but only points at the
    // portfolio's vectors, so later accumulations show through it without copying.
    PORTF_BLOCK *bp = &pp->portf_block;
    auto *q = static_cast<QELM *>(must_calloc(1, sizeof(QELM)));
    q->qelm_dealname = must_strdup("PORTFOLIO");
    q->qelm_portf_base_qelmp = bp->pfb_internal_qelmp;
    q->qelm_deal_settle_date = (long)bp->pfb_misc.portfmisc_settle_date;
    q->qelm_ntranches = 1;
    q->qelm_vtr_n = 2;
    q->qelm_vtr_name = static_cast<char **>(must_calloc(2, sizeof(char *)));
    q->qelm_vtr_name[0] = must_strdup("");
    q->qelm_vtr_name[1] = must_strdup("PORTF");
    q->qelm_stats_trancheno = 1;
    double **v = bp->pfb_cf.pfcf_vects;
    for (int k = 0; k < kNVects; k++) q->qelmt_vresults[k] = v[k];
    q->qelmt_vprincipal = v[0], q->qelmt_vinterest = v[1], q->qelmt_vcashflow = v[2], q->qelmt_vbalance = v[3];
    q->qelm_stats_force_businessday_method = bp->pfb_internal_qelmp->qelm_stats_force_businessday_method;
    q->qelm_stats_force_business_center = bp->pfb_internal_qelmp->qelm_stats_force_business_center;
    return q;
}

// Frees the names and the handle only. The result vectors belong to the portfolio's block and the
// base handle to the portfolio, and qelm_portf_free releases both separately.
void free_result_handle(QELM *q)
{
    if (!q) return;
    free(q->qelm_dealname);
    if (q->qelm_vtr_name) {
        for (int i = 0; i < q->qelm_vtr_n; i++) free(q->qelm_vtr_name[i]);
        free(q->qelm_vtr_name);
    }
    free(q);
}

/* ---- Accumulation ---- */

void portf_accum_component_cfs(PORTF *pp, PORTFOLIO_COMPONENT *xp, int mode, const void *srcp, double m)
{
    // Adds m times the source's vectors to the portfolio. qelm_portf_accum passes the face as m
    // with a live handle, while qelm_portf_adjust passes a change of face with the saved flows.
    // Saved flows are unscaled, so they can be replayed at another multiple. Any call makes
    // earlier statistics stale, hence the cleared portf_stats_done.
    PORTF_BLOCK *bp = &pp->portf_block;
    PORTF_CF *cf = &bp->pfb_cf;
    pp->portf_stats_done = 0;
    const Source s = source_of(mode, srcp);
    const int n = s.n;
    /* 1: the component's own copy, and the portfolio's totals. */
    PORTF_CF *saved = nullptr;
    // Only a live source is saved. In mode 1 the source is xp->pfc_cfp itself, and freeing it here
    // would destroy the flows about to be read.
    if (mode == 0 && bp->pfb_misc.portfmisc_save_cfs) {
        free_component_cf(xp);
        saved = xp->pfc_cfp = static_cast<PORTF_CF *>(must_calloc(1, sizeof(PORTF_CF)));
        portf_alloc_pfcf_vects(saved, n, false);
        saved->pfcf_nper = n;
        saved->pfcf_accrued = s.accrued;
        saved->pfcf_money = s.money;
        // Vectors the source lacks stay zero in the copy, so a replay finds every vector present
        // and adds nothing for those. Vectors filled from a fallback in source_of are saved like
        // the rest.
        for (int k = 0; k < kNVects; k++)
            if (s.v[k]) memcpy(saved->pfcf_vects[k], s.v[k], sizeof(double) * ((size_t)n + 1));
        saved->pfcf_dates[0] = s.settle;
    }
    cf->pfcf_accrued += m * s.accrued;
    if (s.money != kNoMoney) cf->pfcf_money += m * s.money;
    /* 2. */
    const int L = cf->pfcf_nper;
    // The level totals at the portfolio's last period, taken before this call adds anything, even
    // at period 0. Step 6 needs them without this call's share if the component turns out to run
    // longer.
    double endlev[kNEndLevels];
    for (int e = 0; e < kNEndLevels; e++) endlev[e] = cf->pfcf_vects[kEndLevelVects[e]][L];
    /* 3. */
    double carried[kNVects] = {};
    // With the skip on, the skippable vectors get nothing from this call, neither at period 0 nor
    // later. Their carried values are still tracked, but carries keeps them from being added.
    const bool skip = pp->portf_skip_carry == 1;
    auto carries = [&](int k) { return kClass.level[k] && s.v[k] && !(skip && kClass.skippable[k]); };
    for (int k = 0; k < kNVects; k++)
        if (kClass.level[k] && s.v[k]) {
            // Until the first payment a level stands at the source's entry 0. That value fills
            // each portfolio period that ends before the payment date.
            carried[k] = m * s.v[k][0];
            if (carries(k)) cf->pfcf_vects[k][0] += carried[k];
        }
    auto add_carried = [&](int j) {
        for (int k = 0; k < kNVects; k++)
            if (carries(k)) cf->pfcf_vects[k][j] += carried[k];
    };
    /* 4. */
    cf->pfcf_dates[0] = bp->pfb_misc.portfmisc_settle_date;
    // Tranche -999 makes the internal deal place its periods by the days to the next payment, so
    // that setting must be in the handle before anything is accumulated.
    cf->pfcf_dates[1] = internal_date(pp, QELM_TRANCHE_OVERRIDE, 1);
    int j = 1;
    /* 5. */
    for (int i = 1; i <= n; i++) {
        // A payment belongs to the first portfolio period dated on or after it. With periods at
        // 20240125 and 20240225, a payment on 20240215 leaves period 1, which receives the carried
        // levels, and lands in period 2, while one on 20240125 stays in period 1.
        const int64_t d = portf_cf_payment_date(mode, srcp, i);
        if (saved) saved->pfcf_dates[i] = d;
        // The cap keeps j inside the vectors, whose last entry is PORTF_N_PERIODS. Dates are
        // worked out only for periods past the portfolio's current length, as earlier
        // accumulations have set the others.
        while (cf->pfcf_dates[j] < d && j < PORTF_N_PERIODS) {
            add_carried(j);
            j += 1;
            if (j > cf->pfcf_nper) cf->pfcf_dates[j] = internal_date(pp, QELM_TRANCHE_OVERRIDE, j);
        }
        // When two payments fall in one period, the flows add up while the later level replaces
        // the earlier one. A level reaches the portfolio only when the loop leaves the period, or
        // after the loop for the last one, so it is counted once.
        for (int k = 0; k < kNVects; k++) {
            if (!s.v[k]) continue;
            if (kClass.level[k])
                carried[k] = m * s.v[k][i];
            else
                cf->pfcf_vects[k][j] += m * s.v[k][i];
        }
        if (pp->portf_n_reinv_rates > 0 && pp->portf_reinv_rates && s.v[2]) {
            // The rates count from 1, and the last one holds for all later periods. The flow earns
            // simple interest from its own date to the period's date: 1000 at a rate of 6 for 15
            // days gives 1000 * 6 / 1200 * 15 / 30 = 2.5. The income also goes into vector 2, so
            // it is part of the cash flow that is priced.
            const double r = pp->portf_reinv_rates[std::min(j, pp->portf_n_reinv_rates)];
            const int days = cm_daycount(nullptr, nullptr, 0, cf->pfcf_dates[j], d);
            const double amt = m * s.v[2][i] * r / 1200.0 * days / 30.0;
            cf->pfcf_reinv[j] += amt;
            cf->pfcf_vects[2][j] += amt;
        }
    }
    /* 6. */
    add_carried(j);
    // Kept for qelm_portf_adjust, which uses it to find the portfolio's new length when a
    // component's face goes to zero.
    xp->pfc_last_period = j;
    const double F = xp->pfc_face;
    // Here the portfolio outlasts the component, whose final levels must stand in the remaining
    // periods. If it ends in period 3 of a portfolio of 5, periods 4 and 5 each get m times its
    // last entry.
    if (L > j && F != 0.0) {
        double ends[kNEndLevels];
        bool any = false;
        for (int e = 0; e < kNEndLevels; e++) {
            const double *v = s.v[kEndLevelVects[e]];
            ends[e] = v ? m * v[n] : 0.0;
            any = any || ends[e] != 0.0;
        }
        if (any)
            for (int p = j + 1; p <= L; p++)
                for (int e = 0; e < kNEndLevels; e++) cf->pfcf_vects[kEndLevelVects[e]][p] += ends[e];
    } else if (L < j && F != 0.0) {
        // The opposite case: the component runs past the old end, so the earlier totals are
        // extended under it. With L = 3, j = 5 and an old level total of 20, periods 4 and 5 each
        // gain 20. Only then does the portfolio's length become j.
        const bool any = std::any_of(endlev, endlev + kNEndLevels, [](double x) { return x != 0.0; });
        if (any)
            for (int p = L + 1; p <= j; p++)
                for (int e = 0; e < kNEndLevels; e++) cf->pfcf_vects[kEndLevelVects[e]][p] += endlev[e];
        cf->pfcf_nper = j;
    }
}

/* Clears the portfolio's flows and adds every component again from its
** saved flows at its face. */
void reaccumulate(PORTF *pp)
{
    // The whole allocated length is cleared, not just pfcf_nper, because the accumulation adds to
    // whatever it finds. The length restarts at 0 and grows again as components are added in list
    // order.
    PORTF_CF *cf = &pp->portf_block.pfb_cf;
    const size_t n = (size_t)PORTF_N_PERIODS + 1;
    cf->pfcf_accrued = cf->pfcf_money = 0.0;
    cf->pfcf_nper = 0;
    memset(cf->pfcf_dates, 0, n * sizeof(int64_t));
    memset(cf->pfcf_reinv, 0, n * sizeof(double));
    for (double *v : cf->pfcf_vects) memset(v, 0, n * sizeof(double));
    for (PORTFOLIO_COMPONENT *xp = pp->portf_block.pfb_firstp; xp; xp = xp->pfc_nextp)
        if (xp->pfc_cfp) portf_accum_component_cfs(pp, xp, 1, xp->pfc_cfp, xp->pfc_face);
}

/* ---- The internal deal's records, handed over from memory ---- */

PORTFMISC *setup_of(QELM *qelmp)
{
    // The record is the one portf_build_internal_deal stores in qelmmisc_user, through which the
    // hooks below learn the settlement date and payment day. Without a block the result is null,
    // and the hooks fall back on defaults.
    return qelmp && qelmp->qelm_qelmmiscp ? static_cast<PORTFMISC *>(qelmp->qelm_qelmmiscp->qelmmisc_user) : nullptr;
}

int portf_instruct_body_fcn(QELM *qelmp, INSTRUCT_BODY_INFO **outpp)
{
    const PORTFMISC *mp = setup_of(qelmp);
    auto *b = static_cast<INSTRUCT_BODY_INFO *>(must_calloc(1, sizeof(INSTRUCT_BODY_INFO)));
    const long long settle = mp ? mp->portfmisc_settle_date : 0;
    const long long month_start = settle / 100 * 100 + 1;
    b->ibd_dealer = must_strdup("PORTFOLIO");
    // The same 1,000,000 stands as the tranche's balance and as the pool's balance in the two
    // hooks below, and tranche and pool share the 7.5 coupon. Change them together so that the
    // deal stays consistent.
    b->ibd_deal_size = 1000000.0;
    b->ibd_issue_date = month_start;
    b->ibd_settle_date = settle;
    b->ibd_business_center = mp ? must_strdup(mp->portfmisc_business_center) : nullptr;
    b->ibd_record_date_delay = 14;
    b->ibd_optional_redemption = must_strdup("0%");
    b->ibd_payrules = must_strdup("calculate: #force_index_reference = INDEX(LIBOR_1MO)\npay: sequential( \"A\" )\n");
    b->ibd_agency = 2;
    b->ibd_factor_date = month_start;
    b->ibd_pmts_per_year = 45; /* the master collateral's delay */
    *outpp = b;
    return 0;
}

int portf_instruct_trblk_fcn(QELM *qelmp, INSTRUCT_TRBLK_INFO **outpp)
{
    const PORTFMISC *mp = setup_of(qelmp);
    const int64_t settle = mp ? mp->portfmisc_settle_date : 0;
    auto *t = static_cast<INSTRUCT_TRBLK_INFO *>(must_calloc(1, sizeof(INSTRUCT_TRBLK_INFO)));
    snprintf(t->itr_name, sizeof t->itr_name, "A");
    snprintf(t->itr_cusip, sizeof t->itr_cusip, "XXXXXXXXX");
    t->itr_description = must_strdup("SEQ_FIX");
    t->itr_date = qelm_YyyyMmDd_addmo((long)settle, 360, 1);
    auto *b = static_cast<INSTRUCT_BLK_INFO *>(must_calloc(1, sizeof(INSTRUCT_BLK_INFO)));
    b->iblk_balance = 1000000.0;
    b->iblk_coupon = 7.5;
    b->iblk_pmts_per_year = 12;
    const int method = mp ? mp->portfmisc_businessday_method : 0;
    b->iblk_businessday = method;
    if (method && mp->portfmisc_business_center) b->iblk_business_center = must_strdup(mp->portfmisc_business_center);
    // The tranche's dates follow the rule of days_to_next_pay. With payment day 25, a settlement
    // on 20240110 gives a dated date of 20231225 and a next payment on 20240125, while a
    // settlement on 20240125 gives 20240125 and 20240225.
    const int64_t pay = settle / 100 * 100 + (mp ? mp->portfmisc_pay_day : 1);
    if (settle < pay) {
        b->iblk_dated_date = addmo_yyyymmdd(pay, -1);
        b->iblk_next_date = pay;
    } else {
        b->iblk_dated_date = pay;
        b->iblk_next_date = addmo_yyyymmdd(pay, 1);
    }
    t->itr_blkp = b;
    *outpp = t;
    return 0;
}

int portf_instruct_collat_fcn(QELM *, INSTRUCT_POOL_INFO **outpp, int, int, int)
{
    auto *p = static_cast<INSTRUCT_POOL_INFO *>(must_calloc(1, sizeof(INSTRUCT_POOL_INFO)));
    p->ipi_agency = 2;
    p->ipi_cftype = 5;
    snprintf(p->ipi_pnum, sizeof p->ipi_pnum, "TEST");
    snprintf(p->ipi_pnum2, sizeof p->ipi_pnum2, "XX");
    p->ipi_factor = 1.0;
    p->ipi_coupon = 7.5;
    p->ipi_origbal = 1000000.0;
    p->ipi_rates[0] = p->ipi_rates[1] = 0.5;
    p->ipi_origterm = p->ipi_remterm = p->ipi_remterm2 = 360;
    p->ipi_prin_pct = p->ipi_int_pct = 100.0;
    *outpp = p;
    return 0;
}

int portf_instruct_sched_fcn(QELM *, INSTRUCT_SCHED_INFO **outpp)
{
    *outpp = nullptr;
    // A null record with a zero return means there are no schedules, which is not a failure.
    return 0;
}

double portf_instruct_index_fcn(QELM *, int, const char *, int) { return 5.0; }

/* ---- Portfolio set-up ---- */

void copy_misc(PORTFMISC *dst, const PORTFMISC *src)
{
    // Messages are never shared between records: the target's old one is freed and the source
    // keeps its own. Otherwise two owners would free the same text.
    free(dst->portfmisc_errmsg);
    *dst = *src;
    dst->portfmisc_errmsg = nullptr;
}


} // namespace

// Date of payment i of a source. Past the last payment it returns 99999999, which sorts after
// every real date. Saved flows and portfolio carriers read stored dates, while a plain handle
// works the date out for its selected tranche, so that selection must not change while its flows
// are being added.
int64_t portf_cf_payment_date(int mode, const void *srcp, int i)
{
    if (i < 0) return 0;
    if (mode == 1) {
        const auto *cfp = static_cast<const PORTF_CF *>(srcp);
        return i > cfp->pfcf_nper ? 99999999 : cfp->pfcf_dates[i];
    }
    auto *q = const_cast<QELM *>(static_cast<const QELM *>(srcp));
    if (i > q->qelmt_matures) return 99999999;
    if (q->qelm_magic == QELM_MAGIC_PORTFOLIO) return q->qelm_portf_vdates[i];
    return qelm_tr_month2date(q, q->qelm_stats_trancheno, i);
}

void *portf_must_calloc(size_t n, size_t size, const char *caller)
{
    // A request for nothing still allocates one element, because calloc may return null for size
    // zero and that would look like running out of memory.
    void *p = calloc(n ? n : 1, size);
    if (!p) cmodbinf_errdie((std::string(caller) + ": out of memory").c_str());
    return p;
}

char *portf_must_strdup(const char *s, const char *caller)
{
    if (!s) return nullptr;
    const size_t len = strlen(s);
    auto *p = static_cast<char *>(portf_must_calloc(len + 1, 1, caller));
    // The terminator is already there, since the buffer is zeroed and one byte longer than the
    // text.
    memcpy(p, s, len);
    return p;
}

// Returns 0 for a usable record, otherwise 1 with the reason in the record, which then owns the
// text. A message from an earlier call is dropped first.
int portf_validate_portfmisc(PORTFMISC *miscp)
{
    char msg[200];
    clear_msg(&miscp->portfmisc_errmsg);
    if (!valid_yyyymmdd(miscp->portfmisc_settle_date)) {
        snprintf(msg, sizeof msg, "PORTF_VALIDATE_PORTFMISC: Invalid settlement date (%ld)",
                 (long)miscp->portfmisc_settle_date);
        set_msg(&miscp->portfmisc_errmsg, msg);
        return 1;
    }
    if (miscp->portfmisc_pay_day < 1 || miscp->portfmisc_pay_day > 31) {
        snprintf(msg, sizeof msg,
                 "PORTF_VALIDATE_PORTFMISC: Invalid portfolio payment day (%d). Must be between 1 and 31 inclusive.",
                 miscp->portfmisc_pay_day);
        set_msg(&miscp->portfmisc_errmsg, msg);
        return 1;
    }
    return 0;
}

QELM *portf_build_internal_deal(PORTFMISC *miscp, const char *dirs)
{
    // Expects a record that portf_validate_portfmisc has passed. The hooks supply the deal's
    // records from memory, and the deal serves afterwards as the portfolio's calendar and pricing
    // engine. The caller owns the handle returned; a null return leaves a message in the record.
    const char *err = nullptr;
    auto *blk = static_cast<QELMMISC *>(qelm_make_struct(nullptr, QELMMS_QELMMISC, "MINIMAL", &err));
    if (!blk) {
        if (!miscp->portfmisc_errmsg) set_msg(&miscp->portfmisc_errmsg, err ? err : "");
        return nullptr;
    }
    blk->qelmmisc_alteruse.altu_base_cdi_path = miscp->portfmisc_cdi_path;
    blk->qelmmisc_alteruse.altu_base_cdu_path = miscp->portfmisc_cdu_path;
    blk->qelmmisc_hide_errmsgs = 1;
    blk->qelmmisc_use_vindex0 = 1;
    blk->qelmmisc_override_max_cf_vectsize = PORTF_N_PERIODS;
    blk->qelmmisc_instruct_body_fcn = (QELM_HOOK_FCN)(void *)portf_instruct_body_fcn;
    blk->qelmmisc_instruct_collat_fcn = (QELM_HOOK_FCN)(void *)portf_instruct_collat_fcn;
    blk->qelmmisc_instruct_trblk_fcn = (QELM_HOOK_FCN)(void *)portf_instruct_trblk_fcn;
    blk->qelmmisc_instruct_sched_fcn = (QELM_HOOK_FCN)(void *)portf_instruct_sched_fcn;
    blk->qelmmisc_instruct_index_fcn = (QELM_HOOK_FCN)(void *)portf_instruct_index_fcn;
    blk->qelmmisc_user = miscp;
    /* The deal's payment rules store into #force_index_reference, a #var
    ** its text does not declare: the deal is read with it predefined. The
    ** deal keeps a pointer to the list, so the list is never freed. */
    static char predefined[] = "#force_index_reference";
    blk->qelmmisc_alteruse.altu_predefined_vars = predefined;
    QELM *q = qelm_deal(blk, dirs, "PORTF", 1, (long)miscp->portfmisc_settle_date, 0, 0, nullptr, nullptr);
    /* The paths are the set-up record's and the list is ours: the block
    ** must not free them. */
    blk->qelmmisc_alteruse.altu_base_cdi_path = nullptr;
    blk->qelmmisc_alteruse.altu_base_cdu_path = nullptr;
    blk->qelmmisc_alteruse.altu_predefined_vars = nullptr;
    if (!q) {
        if (!miscp->portfmisc_errmsg)
            set_msg(&miscp->portfmisc_errmsg, blk->qelmmisc_errmsg[0] ? blk->qelmmisc_errmsg[0] : "");
        void *vp = blk;
        qelm_free_struct(nullptr, QELMMS_QELMMISC, &vp);
        return nullptr;
    }
    /* The handle and its deal point at the block: they forget it before
    ** it goes. */
    q->qelm_qelmmiscp = nullptr;
    if (q->qelm_cmop) q->qelm_cmop->cmo_qelmmiscp = nullptr;
    void *vp = blk;
    qelm_free_struct(nullptr, QELMMS_QELMMISC, &vp);
    q->qelm_return_if_error = 1;
    // Speeds count from 1, so entry 0 is unused and the single speed is 100 SMM, which pays the
    // whole pool off in the first month. These flows only bring the handle to the state the
    // statistics need; qelm_portf_stats puts the portfolio's flows in their place.
    double speeds[2] = {0.0, 100.0};
    qelm_cashflows(q, 0, QELMSPDT_SMM, 1, speeds, nullptr, nullptr, 1, nullptr);
    q->qelm_stats_force_businessday_method = miscp->portfmisc_businessday_method;
    q->qelm_stats_force_business_center = 3;
    // The error flag is tested first because the return value of qelm_cashflows is not looked at,
    // and the statistics are not run on a failed deal. The message is copied before qelm_free, as
    // it lives in the deal's error record.
    if (cm_cmoerrp(q->qelm_cmop)->cmoerr_errflag || qelm_stats(q, 1, 0.0, QELMPY_NONE, 0.0) != 0) {
        if (!miscp->portfmisc_errmsg) set_msg(&miscp->portfmisc_errmsg, cm_cmoerrp(q->qelm_cmop)->cmoerr_msgbuf);
        qelm_free(&q);
        return nullptr;
    }
    return q;
}

namespace {

/* Steps 2 to 4 of the init on a set-up record already checked. */
PORTF *init_on(PORTFMISC *miscp, const char *dirs, QELM *internalp)
{
    if (!internalp) {
        if (!miscp->portfmisc_errmsg)
            set_msg(&miscp->portfmisc_errmsg, "QELM_PORTF_INIT: Unable to set up internal deal for portfolio analysis.");
        return nullptr;
    }
    auto *pp = static_cast<PORTF *>(must_calloc(1, sizeof(PORTF)));
    PORTF_BLOCK *bp = &pp->portf_block;
    bp->pfb_internal_qelmp = internalp;
    internalp->qelm_stats_settle_to_pay_days = days_to_next_pay(miscp);
    bp->pfb_dirs = must_strdup(dirs);
    portf_alloc_pfcf_vects(&bp->pfb_cf, PORTF_N_PERIODS, true);
    copy_misc(&bp->pfb_misc, miscp);
    // This comes last because the result handle reads the internal deal, the set-up copy and the
    // vectors stored just above.
    pp->portf_qelmp = make_result_handle(pp);
    return pp;
}

} // namespace

PORTF *portf_init_with_internal(PORTFMISC *miscp, const char *dirs, QELM *internalp)
{
    // The portfolio takes over the internal deal. It is freed here on failure too, so the caller
    // must not use or free it after either outcome.
    if (!miscp || portf_validate_portfmisc(miscp)) {
        if (internalp) qelm_free(&internalp);
        return nullptr;
    }
    return init_on(miscp, dirs, internalp);
}

PORTF *qelm_portf_init(PORTFMISC *miscp, const char *dirs)
{
    if (!miscp || portf_validate_portfmisc(miscp)) return nullptr;
    return init_on(miscp, dirs, portf_build_internal_deal(miscp, dirs));
}

PORTFOLIO_COMPONENT *qelm_portf_accum(PORTF *pp, QELM *sp, double face)
{
    // Adds one tranche at a face. All checks come before anything is allocated or linked, so a
    // refused call changes only the message. The component returned stays the portfolio's; the
    // caller keeps it just to pass to qelm_portf_adjust.
    if (!pp) return nullptr;
    clear_msg(&pp->portf_errmsg);
    char msg[400];
    if (!sp || (sp->qelm_magic != QELM_MAGIC && sp->qelm_magic != QELM_MAGIC_PORTFOLIO)) {
        set_msg(&pp->portf_errmsg, "QELM_PORTF_ACCUM: Invalid QELM structure passed");
        return nullptr;
    }
    if (sp->qelm_run_state < 5) {
        snprintf(msg, sizeof msg,
                 "QELM_PORTF_ACCUM: Must call qelm_stats() on %.200s prior to accumulating cashflows to portfolio",
                 sp->qelm_dealname ? sp->qelm_dealname : "");
        set_msg(&pp->portf_errmsg, msg);
        return nullptr;
    }
    PORTF_BLOCK *bp = &pp->portf_block;
    const int64_t settle = bp->pfb_misc.portfmisc_settle_date;
    if (sp->qelm_deal_settle_date < settle) {
        snprintf(msg, sizeof msg,
                 "QELM_PORT_ACCUM: Deal settle date (%ld) must not be earlier than the portfolio settle date (%ld)",
                 (long)sp->qelm_deal_settle_date, (long)settle);
        set_msg(&pp->portf_errmsg, msg);
        return nullptr;
    }
    // Compares the tranche's last payment with the date of the last period the vectors can hold.
    // Without this, the period walk would stop at its cap and pile later payments into the final
    // period.
    if (portf_cf_payment_date(0, sp, sp->qelmt_matures) > internal_date(pp, 1, PORTF_N_PERIODS)) {
        snprintf(msg, sizeof msg,
                 "QELM_PORT_ACCUM: Deal %.200s has cashflows which extend beyond allocated portfolio cashflow vector "
                 "length",
                 sp->qelm_dealname ? sp->qelm_dealname : "");
        set_msg(&pp->portf_errmsg, msg);
        return nullptr;
    }
    auto *xp = static_cast<PORTFOLIO_COMPONENT *>(must_calloc(1, sizeof(PORTFOLIO_COMPONENT)));
    xp->pfc_dealname = must_strdup(sp->qelm_dealname ? sp->qelm_dealname : "");
    xp->pfc_trname = must_strdup(current_trname(sp));
    xp->pfc_face = face;
    // New components go to the tail, so a replay adds them in the order in which they first came.
    PORTFOLIO_COMPONENT **tailp = &bp->pfb_firstp;
    while (*tailp) tailp = &(*tailp)->pfc_nextp;
    *tailp = xp;
    bp->pfb_ncomponents += 1;
    portf_accum_component_cfs(pp, xp, 0, sp, face);
    return xp;
}

int qelm_portf_adjust(PORTF *pp, PORTFOLIO_COMPONENT *xp, double face)
{
    if (!pp) return 1;
    clear_msg(&pp->portf_errmsg);
    if (!xp) {
        set_msg(&pp->portf_errmsg, "QELM_PORTF_ADJUST: Invalid PORTFOLIO_COMPONENT structure passed");
        return 1;
    }
    if (!pp->portf_block.pfb_misc.portfmisc_save_cfs || !xp->pfc_cfp) {
        set_msg(&pp->portf_errmsg, "QELM_PORTF_ADJUST: Component cashflows have not been saved. Cannot adjust.");
        return 1;
    }
    const double old = xp->pfc_face;
    // The new face is stored first because the accumulation reads pfc_face when it settles the end
    // of the vectors. Only the difference is added: going from 100 to 150 adds 50 times the saved
    // flows, and going back subtracts them.
    xp->pfc_face = face;
    portf_accum_component_cfs(pp, xp, 1, xp->pfc_cfp, face - old);
    PORTF_CF *cf = &pp->portf_block.pfb_cf;
    // A removed component that reached the end may have been the longest, so the length becomes
    // the latest end among those still held. Taking out one that ends at 360 beside one ending at
    // 120 leaves 120, and with none held the length is 0.
    if (face == 0.0 && xp->pfc_last_period == cf->pfcf_nper) {
        int last = 0;
        for (const PORTFOLIO_COMPONENT *c = pp->portf_block.pfb_firstp; c; c = c->pfc_nextp)
            if (c->pfc_face != 0.0) last = std::max(last, c->pfc_last_period);
        cf->pfcf_nper = last;
    }
    return 0;
}

int qelm_portf_reset(PORTF *pp, PORTFMISC *rp)
{
    if (!pp) return 1;
    clear_msg(&pp->portf_errmsg);
    if (!rp) return 1;
    // The message moves from the caller's record to the portfolio, and the record's pointer is
    // nulled so that only one of them frees it.
    if (portf_validate_portfmisc(rp)) {
        free(pp->portf_errmsg);
        pp->portf_errmsg = rp->portfmisc_errmsg;
        rp->portfmisc_errmsg = nullptr;
        return 1;
    }
    PORTF_BLOCK *bp = &pp->portf_block;
    // This is a reference to the portfolio's live record, not a copy. The record must stay
    // unchanged until the last comparison, which is why copy_misc runs at the very end.
    const PORTFMISC &old = bp->pfb_misc;
    const bool have = bp->pfb_ncomponents > 0;
    const bool settle_changed = rp->portfmisc_settle_date != old.portfmisc_settle_date;
    const bool payday_changed = rp->portfmisc_pay_day != old.portfmisc_pay_day;
    if (settle_changed && have) {
        set_msg(&pp->portf_errmsg, "QELM_PORTF_RESET: Not allowed to change settlement date of existing portfolio "
                                   "if components have already been added");
        return 1;
    }
    if (rp->portfmisc_save_cfs && !old.portfmisc_save_cfs && have) {
        set_msg(&pp->portf_errmsg, "QELM_PORTF_RESET: Unable to save component cashflows: previously added "
                                   "components were saved without cashflows.");
        return 1;
    }
    if (payday_changed && have && !rp->portfmisc_save_cfs) {
        set_msg(&pp->portf_errmsg, "QELM_PORTF_RESET: Cannot change portfolio payment day: previously added "
                                   "components were saved without cashflows.");
        return 1;
    }
    if (settle_changed || payday_changed) {
        // The replacement is built before the old deal is freed, so a failure here leaves the
        // portfolio with a working deal and its former settings.
        QELM *fresh = portf_build_internal_deal(rp, bp->pfb_dirs);
        clear_msg(&rp->portfmisc_errmsg);
        if (!fresh) {
            set_msg(&pp->portf_errmsg, "QELM_PORTF_RESET: Unable to replace internal deal for portfolio analysis.");
            return 1;
        }
        qelm_free(&bp->pfb_internal_qelmp);
        bp->pfb_internal_qelmp = fresh;
        fresh->qelm_stats_settle_to_pay_days = days_to_next_pay(rp);
        // The result handle borrows the internal deal, so it has to be pointed at the new one once
        // the old one is freed.
        pp->portf_qelmp->qelm_portf_base_qelmp = fresh;
        pp->portf_qelmp->qelm_deal_settle_date = (long)rp->portfmisc_settle_date;
    }
    const bool method_changed = rp->portfmisc_businessday_method != old.portfmisc_businessday_method;
    bp->pfb_internal_qelmp->qelm_stats_force_businessday_method = rp->portfmisc_businessday_method;
    // The replay takes its period dates from the internal deal, so the new deal and its
    // business-day method must be in place. It must also run before the saved flows are released
    // below.
    if (method_changed || (payday_changed && rp->portfmisc_save_cfs && have)) reaccumulate(pp);
    if (!rp->portfmisc_save_cfs)
        for (PORTFOLIO_COMPONENT *xp = bp->pfb_firstp; xp; xp = xp->pfc_nextp) free_component_cf(xp);
    copy_misc(&bp->pfb_misc, rp);
    return 0;
}

int qelm_portf_stats(PORTF *pp)
{
    if (!pp) return 1;
    clear_msg(&pp->portf_errmsg);
    PORTF_BLOCK *bp = &pp->portf_block;
    PORTF_CF *cf = &bp->pfb_cf;
    QELM *q = bp->pfb_internal_qelmp;
    if (pp->portf_stats_py_mode == QELMPY_FORECASTED_CASHFLOWS) {
        set_msg(&pp->portf_errmsg,
                "QELM_PORTF_STATS: portf_stats_py_mode set to invalid value QELMPY_FORECASTED_CASHFLOWS.");
        return 1;
    }
    /* 2: the portfolio's flows into the internal handle. */
    q->qelm_yldcrv_n_nodes = pp->portf_yldcrv_n_nodes;
    q->qelm_yldcrv_spread_method = pp->portf_yldcrv_spread_method;
    q->qelm_yldcrv_explicit = pp->portf_yldcrv_explicit;
    memcpy(q->qelm_yldcrv_nodes, pp->portf_yldcrv_nodes, sizeof q->qelm_yldcrv_nodes);
    memcpy(q->qelm_yldcrv_vals, pp->portf_yldcrv_vals, sizeof q->qelm_yldcrv_vals);
    q->qelmt_matures = cf->pfcf_nper;
    double **v = cf->pfcf_vects;
    for (int k = 0; k < kNVects; k++) q->qelmt_vresults[k] = v[k];
    q->qelmt_vprincipal = v[0], q->qelmt_vinterest = v[1], q->qelmt_vcashflow = v[2], q->qelmt_vbalance = v[3];
    q->qelmt_days_till_nxtpay = q->qelm_stats_settle_to_pay_days = days_to_next_pay(&bp->pfb_misc);
    q->qelmt_days_accrued = -1;
    q->qelmt_accrued = cf->pfcf_accrued;
    /* 3. */
    const int mode = pp->portf_stats_py_mode ? pp->portf_stats_py_mode : QELMPY_FULL_PRINCIPAL;
    const double value = pp->portf_stats_py_mode ? pp->portf_stats_py_value : cf->pfcf_money;
    q->qelm_return_if_error = 1;
    const int rc = qelm_stats(q, QELM_TRANCHE_OVERRIDE, 0.0, mode, value);
    if (rc != 0 || (q->qelm_cmop && cm_cmoerrp(q->qelm_cmop)->cmoerr_errflag)) {
        set_msg(&pp->portf_errmsg, q->qelm_cmop ? cm_cmoerrp(q->qelm_cmop)->cmoerr_msgbuf : "QELM_PORTF_STATS");
        q->qelmt_vprincipal = q->qelmt_vinterest = q->qelmt_vcashflow = q->qelmt_vbalance = nullptr;
        return 1;
    }
    /* 4: the statistics' results into the result handle. */
    const size_t from = offsetof(QELM, qelmt_face), to = offsetof(QELM, qelmt_vprincipal);
    memcpy(reinterpret_cast<char *>(pp->portf_qelmp) + from, reinterpret_cast<const char *>(q) + from, to - from);
    pp->portf_stats_done = 1;
    q->qelmt_vprincipal = q->qelmt_vinterest = q->qelmt_vcashflow = q->qelmt_vbalance = nullptr;
    return 0;
}

void qelm_portf_free(PORTF **ppp)
{
    if (!ppp || !*ppp) return;
    PORTF *pp = *ppp;
    PORTF_BLOCK *bp = &pp->portf_block;
    if (bp->pfb_internal_qelmp) {
        // The statistics left these slots pointing at the portfolio's vectors. They are cleared
        // before the handle is freed, so that the vectors have one owner and are released once, by
        // portf_free_pfcf_vects below.
        for (double *&v : bp->pfb_internal_qelmp->qelmt_vresults) v = nullptr;
        qelm_free(&bp->pfb_internal_qelmp);
    }
    for (PORTFOLIO_COMPONENT *xp = bp->pfb_firstp; xp;) {
        // The link is read before the component is freed, since it is gone afterwards. Component
        // pointers held by the caller end here as well.
        PORTFOLIO_COMPONENT *next = xp->pfc_nextp;
        free(xp->pfc_dealname);
        free(xp->pfc_trname);
        free_component_cf(xp);
        free(xp);
        xp = next;
    }
    portf_free_pfcf_vects(&bp->pfb_cf);
    free(bp->pfb_dirs);
    free(bp->pfb_misc.portfmisc_errmsg);
    free_result_handle(pp->portf_qelmp);
    free(pp->portf_errmsg);
    free(pp);
    *ppp = nullptr;
}
