/*
** Paid-down removal: the pools of the collateral list that are paid down
** leave the list and are freed, except that a group whose pools are all
** paid down keeps its first one.
*/
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"

namespace {

/* Group states of the walk. */
enum { kNoneSeen = 0, kKeptPaiddown = 1, kKeptAndLive = 2, kLive = 3 };

bool removable(const POOL_INFO *pip)
{
    if (pip->pi_factors[0] != 0.0 || !cm_pip_is_paiddown(pip)) return false;
    if (pip->pi_category == PI_CATEGORY_EQUITY) return false;
    if (pip->pi_cftype == 32 || pip->pi_cftype == 42 || pip->pi_cftype == 46) return false;
    switch (pip->pi_agency) {
    case 5: case 91: case 92: case 93: return false;
    default: break;
    }
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return !sp || (!sp->cmpiserv_phasep && sp->cmpiserv_ref_pip != pip);
}

/* Raised through the fatal path; should a host's error hook return, the
** removal stops with the list as it stands (consistent at every step). */
void internal_error(CMO *cmop, const POOL_INFO *pip, const char *what)
{
    const std::string msg =
        cmopars_fmt("cm_remove_paiddown_collat: internal error - %s (loan %s)", what, pip ? cm_pip_name(pip) : "");
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}

/* The walk's two vectors in the deal's memory, freed on every way out. */
template <class T>
struct DealVector {
    CMO *c;
    T *v = nullptr;
    size_t n;
    DealVector(CMO *cmop, size_t count) : c(cmop), n(count)
    {
        v = (T *)norvasys_sizemalloc_exact((int64_t)(count * sizeof(T)), &cmop->cmo_sys, nullptr);
    }
    ~DealVector()
    {
        if (v) norvasys_free(v, (int64_t)(n * sizeof(T)), &c->cmo_sys, nullptr);
    }
    DealVector(const DealVector &) = delete;
    DealVector &operator=(const DealVector &) = delete;
};

} // namespace

void cm_remove_paiddown_collat(CMO *cmop)
{
    int maxg = cmop->cmo_max_groupno > 0 ? cmop->cmo_max_groupno : 0;
    for (const POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp)
        if (p->pi_groupno > maxg) maxg = p->pi_groupno;
    const size_t n = (size_t)maxg + 1;
    DealVector<int> state(cmop, n);
    DealVector<POOL_INFO *> kept_prev(cmop, n);
    auto group = [&](const POOL_INFO *p) { return p->pi_groupno > 0 ? (size_t)p->pi_groupno : 0; };

    POOL_INFO *prev = nullptr;
    for (POOL_INFO *p = cmop->cmo_mpip; p;) {
        const size_t g = group(p);
        if (removable(p)) {
            if (state.v[g] == kNoneSeen) {
                state.v[g] = kKeptPaiddown;
                kept_prev.v[g] = prev;
            } else {
                if (!prev) return internal_error(cmop, p, "a removable pool without a predecessor");
                prev->pi_nextp = p->pi_nextp;
                cm_free_pip(cmop, &p);
                p = prev->pi_nextp;
                continue;
            }
        } else if (state.v[g] == kNoneSeen) {
            state.v[g] = kLive;
        } else if (state.v[g] == kKeptPaiddown) {
            state.v[g] = kKeptAndLive;
        }
        prev = p;
        p = p->pi_nextp;
    }

    for (size_t g = 0; g < n; ++g) {
        if (state.v[g] != kKeptAndLive) continue;
        POOL_INFO *before = kept_prev.v[g];
        POOL_INFO *gone = before ? before->pi_nextp : cmop->cmo_mpip;
        if (!gone || !cm_pip_is_paiddown(gone))
            return internal_error(cmop, gone, "the kept pool no longer passes the paid-down test");
        if (before) before->pi_nextp = gone->pi_nextp;
        else cmop->cmo_mpip = gone->pi_nextp;
        for (size_t h = g + 1; h < n; ++h)
            if (state.v[h] == kKeptAndLive && kept_prev.v[h] == gone) kept_prev.v[h] = before;
        cm_free_pip(cmop, &gone);
    }
}
