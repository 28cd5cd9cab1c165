#include "support/group_double.h"

#include "engine/workers/cmoisubs_groups.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/clock/cmoshare.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/cmogroup.h"
#include "engine/records/cmotranche.h"
#include "sys/commutil_mem.h"

namespace {
int g_adds = 0;
}

namespace testsupport {
int subset_adds() { return g_adds; }
void reset_subset_adds() { g_adds = 0; }
} // namespace testsupport

void cm_add_pip_to_subset_group(CMO *cmop, POOL_INFO *pip, int g, int flag)
{
    g_adds++;
    PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
    if (!p || p == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP || p == &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP) {
        p = (PI_SUBSET_GROUPS *)norvasys_sizemalloc_exact(sizeof *p, &cmop->cmo_sys, nullptr);
        pip->pi_subset_groups = p;
    }
    if (p->psg_n < 0) p->psg_n = 0;
    for (int i = 1; i <= p->psg_n; i++)
        if (p->psg_groupnos[i] == g) return;
    if (p->psg_n + 2 > p->psg_cap) {
        const int cap = p->psg_cap ? 2 * p->psg_cap : 8;
        auto *v = (uint16_t *)norvasys_sizemalloc_exact((int64_t)cap * 2, &cmop->cmo_sys, nullptr);
        auto *f = (unsigned char *)norvasys_sizemalloc_exact(cap, &cmop->cmo_sys, nullptr);
        for (int i = 0; i <= p->psg_n; i++) v[i] = p->psg_groupnos ? p->psg_groupnos[i] : 0, f[i] = p->psg_flags ? p->psg_flags[i] : 0;
        if (p->psg_groupnos) norvasys_free(p->psg_groupnos, 0, &cmop->cmo_sys, nullptr);
        if (p->psg_flags) norvasys_free(p->psg_flags, 0, &cmop->cmo_sys, nullptr);
        p->psg_groupnos = v, p->psg_flags = f, p->psg_cap = cap;
    }
    p->psg_groupnos[0] = 65535;
    p->psg_n++;
    p->psg_groupnos[p->psg_n] = (uint16_t)g;
    p->psg_flags[p->psg_n] = (unsigned char)flag;
}

PI_PNOTE_ASSOC *cm_find_pnote_pip(CMO *, POOL_INFO *pip, STRV *, int *posp)
{
    if (*posp > 0) return nullptr;
    *posp = 1;
    return pip->pi_pnote_assoc;
}

