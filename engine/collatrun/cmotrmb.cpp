/*
** The pool calculator bridge: calculator records of a deal and copies of
** its cash-flow assumptions, the negative-amortisation test of ARM terms
** and the agency ARM pool types. The bond record's vectors and the
** assumption copies are not built yet: they raise "<function>: not yet
** supported" with the deal.
*/
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmovects_svc.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace {
[[noreturn]] void not_yet(CMO *cmop, const char *what)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
    cm_dead_errdie(what);
}
} // namespace

BOND *cmobd_alloc(CMO *cmop, BOND *) { not_yet(cmop, "cmobd_alloc: not yet supported"); }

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
CFASSUM *cm_cpymalloc_cfassump_length(CMO *cmop, CFASSUM *, CFASSUM *, int, int, void *)
{
    not_yet(cmop, "cm_cpymalloc_cfassump_length: not yet supported");
}

/* ---- Services the pool completion calls on every line ---- */
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/load/cmorecords.h"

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
