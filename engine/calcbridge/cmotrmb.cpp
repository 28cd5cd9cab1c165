/*
** The pool calculator bridge: calculator records of a deal and copies of
** its cash-flow assumptions, the negative-amortisation test of ARM terms
** and the agency ARM pool types. The copies of the assumptions are made in
** cmotrmb_cfassum.cpp.
*/
#include "engine/calc/cmobd.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects_svc.h"
#include "engine/runtime/qelm_types.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>

/* ---- The deal's bond calculator record ---- */

namespace {
/* The seventeen per-period vectors of a bond record (the holiday list is
** not one of them). Every entry is eight bytes: doubles and day numbers. */
void **bond_vect(BOND *bp, int i)
{
    switch (i) {
    case 0: return (void **)&bp->bd_v_cpn;
    case 1: return (void **)&bp->bd_v_reinv;
    case 2: return (void **)&bp->bd_v_step_date;
    case 3: return (void **)&bp->bd_v_step_cash;
    case 4: return (void **)&bp->bd_v_step_pik;
    case 5: return (void **)&bp->bd_v_pik;
    case 6: return (void **)&bp->bd_v_inst_date;
    case 7: return (void **)&bp->bd_v_inst_amt;
    case 8: return (void **)&bp->bd_v_sink;
    case 9: return (void **)&bp->bd_v_index;
    case 10: return (void **)&bp->bd_v_margin;
    case 11: return (void **)&bp->bd_v_time;
    case 12: return (void **)&bp->bd_v_cf;
    case 13: return (void **)&bp->bd_v_prin;
    case 14: return (void **)&bp->bd_v_int;
    case 15: return (void **)&bp->bd_v_bal;
    default: return (void **)&bp->bd_v_paydate;
    }
}
constexpr int kBondVects = 17;
static_assert(sizeof(double) == sizeof(int64_t), "bond vectors hold eight-byte entries");

bool valid_date(const BDDATE &d)
{
    return d.bddate_month >= 1 && d.bddate_month <= 12 && d.bddate_day >= 1 && d.bddate_day <= 31 &&
           d.bddate_year >= 1900 && d.bddate_year <= 2500;
}

/* Entries a record's vectors need: the deal's cash-flow length with the
** usual tail, and never fewer than one per coupon date still to come, one
** per instalment and one more, which a bond with frequent coupons or a
** long life needs beyond the deal's length. */
int bond_capacity(const CMO *cmop, const BOND *bp)
{
    int64_t cap = (int64_t)cmop->cmo_max_cf_vectsize + 21;
    if (bp->bd_freq >= 1 && valid_date(bp->bd_settle) && valid_date(bp->bd_maturity)) {
        const int64_t need = (int64_t)n_coups(bp) + std::max(0, bp->bd_n_inst) + 1;
        cap = std::max(cap, need);
    }
    return (int)std::min<int64_t>(cap, INT32_MAX / (int64_t)sizeof(double));
}

/* Entries the vectors of each live bond record were given (a deal owns
** one record; the calculator's own records never come here). */
std::mutex g_cap_mutex;
std::unordered_map<const BOND *, int> g_caps;

void set_capacity(const BOND *bp, int cap)
{
    std::lock_guard<std::mutex> lock(g_cap_mutex);
    if (cap > 0) g_caps[bp] = cap;
    else g_caps.erase(bp);
}
} // namespace

int cmobd_capacity(const BOND *bp)
{
    std::lock_guard<std::mutex> lock(g_cap_mutex);
    const auto it = g_caps.find(bp);
    return it == g_caps.end() ? 0 : it->second;
}

void cmobd_free(CMO *cmop, BOND *bp)
{
    if (!bp) return;
    const int64_t bytes = (int64_t)cmobd_capacity(bp) * (int64_t)sizeof(double);
    for (int i = 0; i < kBondVects; i++) {
        void **vpp = bond_vect(bp, i);
        if (*vpp) norvasys_free(*vpp, bytes, cmop ? &cmop->cmo_sys : nullptr, nullptr);
        *vpp = nullptr;
    }
    set_capacity(bp, 0);
}

BOND *cmobd_alloc(CMO *cmop, BOND *given)
{
    BOND *bp = given;
    bool made = false;
    cm_run_trapped(
        cmop,
        [&] {
            if (!bp) {
                bp = (BOND *)norvasys_realloc(nullptr, 0, (int64_t)sizeof(BOND), &cmop->cmo_sys, nullptr);
                made = true;
            }
            const int cap = bond_capacity(cmop, bp);
            set_capacity(bp, cap);
            /* A given record comes without vectors: each is made afresh. */
            for (int i = 0; i < kBondVects; i++)
                *bond_vect(bp, i) = norvasys_realloc(nullptr, 0, (int64_t)cap * (int64_t)sizeof(double),
                                                     &cmop->cmo_sys, nullptr);
        },
        [&] {
            if (made && bp) {
                cmobd_free(cmop, bp);
                norvasys_free(bp, (int64_t)sizeof(BOND), &cmop->cmo_sys, nullptr);
                bp = nullptr;
            }
        });
    return bp;
}

int cmobd_calcflows(CMO *cmop, BOND *bp)
{
    if (!bp) return 1;
    /* Terms set after the allocation may need more entries than it made. */
    const int cap = cmobd_capacity(bp);
    if (cap < 1 || bond_capacity(cmop, bp) > cap) return 1;
    return bond__calcflows_cap(bp, cap);
}

void *cmo_realloc_vect_copy_tail(CMO *cmop, void *vectp, int64_t old_bytes, int64_t new_bytes, int64_t tail_bytes)
{
    const int64_t t = std::min({old_bytes, new_bytes, tail_bytes});
    std::vector<unsigned char> saved;
    if (t >= 1 && vectp) saved.assign((unsigned char *)vectp + (old_bytes - t), (unsigned char *)vectp + old_bytes);
    auto *np = (unsigned char *)norvasys_realloc(vectp, old_bytes, new_bytes, &cmop->cmo_sys, nullptr);
    if (np && !saved.empty()) {
        memset(np + (old_bytes - t), 0, (size_t)t);
        memcpy(np + (new_bytes - t), saved.data(), (size_t)t);
    }
    return np;
}

/* ---- Services the pool completion calls on every line ---- */
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmorelease_hooks.h"

int cm_can_negam(CMO *cmop, int nmos_pmt_reset, int nmos_reset, int pmt_resetper, int resetper, int curpmt,
                 double pmtchg_limit1, double pmtchg_limit2, double pmtcap, double cap2)
{
    if (cm_collat_svc_double) {
        cm_collat_svc_double(cmop, "cm_can_negam", nullptr);
        return 0;
    }
    /* A payment fixed or limited apart from the rate lets the balance grow. */
    if (curpmt > 0 || pmtchg_limit1 > 0.0 || pmtchg_limit2 > 0.0) return 1;
    if (!(std::fabs(pmtcap - 100.0) <= 1e-8) || cap2 > 100.00000001) return 1;
    /* Otherwise only a payment that resets off the rate's reset dates can. */
    const int rf = nmos_reset, pf = nmos_pmt_reset, rp = resetper, pp = pmt_resetper;
    if (rf != pf) {
        if (rf < pf) return 1;
        if (pp > 0 && (rf - pf) % pp != 0) return 1;
    }
    if (pp > 0) return rp % pp != 0 ? 1 : 0;
    return 0;
}


namespace {
/* Two-character pool-type prefixes of the agencies' ARM programmes. */
const char *const gnma_arm_types[] = {"AF", "AP", "AQ", "AR", "AS", "AT", "AW", "AX", "AZ", "FB", "TL", "FT", nullptr};
const char *const fnma_arm_types[] = {"AS", "AC", "AM", "A1", "A2", "AF", "AJ", "AK", "LB", "PA", "W1", "W2",
                                      "W3", "W5", "W7", "WA", "WC", "WD", "WE", "WF", "WG", "WH", "WJ", "WK",
                                      "WN", "WP", "WQ", "WS", "WT", "WU", "WX", "AM", "AG", "AU", "AX", "GA",
                                      "MB", "GR", "HA", "HR", "LA", "2R", "LD", "S1", "S2", "WZ", "XA", "XM",
                                      nullptr};
const char *const fhlmc_arm_types[] = {"0E", "31", "34", "35", "37", "39", "40", "41", "42", "5A", "60", "61",
                                       "63", "64", "71", "72", "74", "75", "76", "77", "78", "79", "84", "86",
                                       "87", "94", "96", "97", "1B", "1C", "1D", "1E", "1F", "12", "1H", "1A",
                                       "1G", "1L", "1K", "1J", "1M", "1N", "1P", "1Q", "1R", "2B", nullptr};

bool prefix_in(const char *const *list, const char *text)
{
    for (; *list; ++list)
        if (std::strncmp(*list, text, 2) == 0) return true;
    return false;
}
} // namespace

int cm_is_arm_by_pooltype(const POOL_INFO *pip)
{
    switch (pip->pi_agency) {
    case 1: return prefix_in(fnma_arm_types, pip->pi_type) ? 1 : 0;
    case 2: return prefix_in(fhlmc_arm_types, pip->pi_pnum) ? 1 : 0;
    case 0:
    case 7: return prefix_in(gnma_arm_types, pip->pi_type) ? 1 : 0;
    default: return 0;
    }
}

/* The teardown's step for these records (cm_free). */
static void release_deal_bond_vects(CMO *cmop)
{
    /* The record itself goes with the teardown, which owns the link. */
    cmobd_free(cmop, cmop->cmo_bondp);
}
CM_RELEASE_HOOK(CMO_REL_BOND_VECTS, release_deal_bond_vects);
