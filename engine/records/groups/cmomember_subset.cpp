/*
** The explicit subset-group entries of a pool: the entries that the group
** set-up, the group-number updates, re-collateralisation, pool splits and
** the host's added groups write into a pool's membership cache, beside the
** entries that the groups' membership expressions produce.
**
** The cache is owned by the pool (freed by cm_free_pi_subset_groups); the
** two shared markers are never written: a pool carrying one gets its own
** record first.
*/
#include "engine/records/groups/cmomember.h"

#include <cstdint>

#include "engine/collat/cmocollat.h"
#include "sys/commutil_mem.h"

namespace {

/* Room for entries 0 .. need-1 in both arrays, the entries kept. */
void reserve(CMO *cmop, PI_SUBSET_GROUPS *p, int need)
{
    if (need <= p->psg_cap && p->psg_groupnos && p->psg_flags) return;
    int cap = p->psg_cap > 0 ? p->psg_cap : 4;
    while (cap < need) cap *= 2;
    auto *v = (uint16_t *)norvasys_sizemalloc_exact((int64_t)cap * (int64_t)sizeof(uint16_t), &cmop->cmo_sys, nullptr);
    unsigned char *f = nullptr;
    try {
        f = (unsigned char *)norvasys_sizemalloc_exact(cap, &cmop->cmo_sys, nullptr);
    } catch (...) {
        /* the record keeps its old arrays; the new one must not be lost */
        norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
        throw;
    }
    const int keep = p->psg_n >= 0 ? p->psg_n + 1 : 1;
    for (int i = 0; i < keep && i < cap; i++) {
        v[i] = p->psg_groupnos ? p->psg_groupnos[i] : 65535;
        f[i] = p->psg_flags ? p->psg_flags[i] : 0;
    }
    if (p->psg_groupnos) norvasys_free(p->psg_groupnos, 0, &cmop->cmo_sys, nullptr);
    if (p->psg_flags) norvasys_free(p->psg_flags, 0, &cmop->cmo_sys, nullptr);
    p->psg_groupnos = v;
    p->psg_flags = f;
    p->psg_cap = cap;
}

/* The pool's own record, a copy of the evaluated template (its arrays
** copied, never shared). */
PI_SUBSET_GROUPS *own_copy(CMO *cmop)
{
    const PI_SUBSET_GROUPS *t = &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP;
    auto *p = (PI_SUBSET_GROUPS *)norvasys_sizemalloc_exact(sizeof(PI_SUBSET_GROUPS), &cmop->cmo_sys, nullptr);
    p->psg_n = t->psg_n;
    if (t->psg_groupnos && t->psg_flags && t->psg_n >= 0) {
        try {
            reserve(cmop, p, t->psg_n + 1);
        } catch (...) {
            norvasys_free(p, 0, &cmop->cmo_sys, nullptr);
            throw;
        }
        for (int i = 0; i <= t->psg_n; i++) {
            p->psg_groupnos[i] = t->psg_groupnos[i];
            p->psg_flags[i] = t->psg_flags[i];
        }
    }
    return p;
}

} // namespace

void cm_add_pip_to_subset_group(CMO *cmop, POOL_INFO *pip, int g, int flag)
{
    PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
    if (!p) return;
    if (cm_subset_groups_shared(p)) {
        p = own_copy(cmop);
        pip->pi_subset_groups = p;
    }
    if (p->psg_n < 0) p->psg_n = 0;
    for (int i = 1; i <= p->psg_n && p->psg_groupnos; i++)
        if (p->psg_groupnos[i] == (uint16_t)g) {
            p->psg_flags[i] = (unsigned char)flag;
            return;
        }
    reserve(cmop, p, p->psg_n + 2);
    p->psg_n++;
    p->psg_groupnos[p->psg_n] = (uint16_t)g;
    p->psg_flags[p->psg_n] = (unsigned char)flag;
    /* The codes were evaluated without the new entry: the cached period
    ** no longer stands for all of them. */
    p->psg_groupnos[0] = 65535;
}

int cm_remove_pip_from_subset_group(CMO *, POOL_INFO *pip, int g)
{
    PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
    if (!p || cm_subset_groups_shared(p) || p->psg_n < 1 || !p->psg_groupnos || !p->psg_flags) return 0;
    for (int i = 1; i <= p->psg_n; i++) {
        if (p->psg_groupnos[i] != (uint16_t)g) continue;
        for (int k = i; k < p->psg_n; k++) {
            p->psg_groupnos[k] = p->psg_groupnos[k + 1];
            p->psg_flags[k] = p->psg_flags[k + 1];
        }
        p->psg_n--;
        return 1;
    }
    return 0;
}
