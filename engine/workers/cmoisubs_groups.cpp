/*
** Deal-structure helpers about groups: containment in the group tree and
** the deal's support-basis groups.
*/
#include "engine/workers/cmoisubs_groups.h"

#include <cstring>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/records/cmogroup.h"
#include "sys/commutil_mem.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* depth bounds the descent: a group tree with a cycle (3 = 4, then 4 = 3)
** would otherwise never end. */
int in_group(CMO *cmop, int x, int y, int deep, int depth)
{
    // This is answered before the lookups, so a number equal to itself counts as inside even when
    // no such group exists.
    if (y == 0 || x == y) return 1;
    GROUP *xp = cm_groupp_or_die(cmop, x);
    GROUP *yp = cm_groupp_or_die(cmop, y);
    // A descent that passes the depth limit ends as "not inside" and raises no error.
    if (!xp || !yp || depth > cmop->cmo_max_groupno + 1) return 0;
    if (!yp->group_subset_exprp) {
        if (xp->group_is_pseudo) {
            if (!xp->group_subset_exprp) {
                // Such an x is inside y only when each of its members is: one member outside
                // settles it as 0, and an empty member list gives 1.
                for (int i = 0; i < xp->group_nmembers; i++)
                    if (!in_group(cmop, xp->group_members[i], y, 0, depth + 1)) return 0;
                return 1;
            }
            // An x with its own subset expression has two ways in: its members all lie in y, or
            // y's member list leads down to x itself.
            bool all = true;
            for (int i = 0; i < xp->group_nmembers && all; i++) all = in_group(cmop, xp->group_members[i], y, 0, depth + 1);
            if (all) return 1;
            for (int i = 0; i < yp->group_nmembers; i++) {
                const int s = yp->group_members[i];
                if (s == x || in_group(cmop, x, s, 0, depth + 1)) return 1;
            }
            return 0;
        }
        // deep is handed on here, so a subset group met on the way down opens its list too. Inside
        // that list the search goes on with deep 0, so a subset group nested in a subset group
        // matches only itself or by note name.
        for (int i = 0; i < yp->group_nmembers; i++) {
            const int s = yp->group_members[i];
            if (s == x || in_group(cmop, x, s, deep, depth + 1)) return 1;
        }
        return yp->group_assoc_map && (yp->group_assoc_map[x] & 2) ? 1 : 0;
    }
    if (deep)
        for (int i = 0; i < yp->group_nmembers; i++)
            if (in_group(cmop, x, yp->group_members[i], 0, depth + 1)) return 1;
    // A subset y still holds a note group when the first names of both are equal, case included.
    if (yp->group_is_pseudo == GROUP_PSEUDO_PNOTE_MAIN && xp->group_is_pseudo == GROUP_PSEUDO_PNOTE &&
        yp->group_pnote_names && xp->group_pnote_names && yp->group_pnote_names->strv_n > 0 &&
        xp->group_pnote_names->strv_n > 0 &&
        strcmp(yp->group_pnote_names->strv_v[0], xp->group_pnote_names->strv_v[0]) == 0)
        return 1;
    return 0;
}

} // namespace

int cm_group_is_in_groupX(CMO *cmop, int x, int y, int deep) { return in_group(cmop, x, y, deep, 0); }

int cmo_get_support_basis_groups(CMO *cmop, int16_t *out, int cap, int flag)
{
    const int n = cmop->cmo_n_support_basis_groups;
    const int16_t *list = cmop->cmo_support_basis_groupnos;
    int count = 0;
    // Counting goes on past cap while writing stops, so the result can exceed cap and a caller
    // must not read more than cap entries.
    auto put = [&](int g) {
        if (count < cap) out[count] = (int16_t)g;
        count++;
    };
    if (!(cmop->cmo_credit_support_basis & CSB_GROUP)) {
        put(0);
        for (int i = 0; flag && i < n; i++)
            if (list[i]) put(list[i]);
        return count;
    }
    // Zeros are kept apart because group 0 holds everything: as a holder in the walk below it
    // would remove all the others.
    std::vector<int> v;
    bool had0 = false;
    for (int i = 0; i < n; i++) {
        if (list[i] == 0)
            had0 = true;
        else
            v.push_back(list[i]);
    }
    const size_t before = v.size();
    // Example: in {3, 5, 7} with 3 inside 7, holder 7 at position 2 removes 3 and leaves {5, 7};
    // pos drops to 1, where 7 now stands, and the loop goes on with 5. Of a number listed twice,
    // the later entry stays.
    for (int pos = (int)v.size() - 1; pos >= 0; pos--) {
        if (pos >= (int)v.size()) continue;
        /* The holder keeps its place while the walk removes what lies inside
        ** it; the positions before it close up afterwards. */
        const size_t at = (size_t)pos;
        const int holder = v[at];
        std::vector<int> kept;
        int removed_before = 0;
        for (size_t i = 0; i < v.size(); i++)
            if (i == at || !cm_group_is_in_groupX(cmop, v[i], holder, 0)) kept.push_back(v[i]);
            else if (i < at) removed_before++;
        pos -= removed_before;
        v.swap(kept);
    }
    // When the walk removed nothing, a listed 0 answers alone: {0, 3, 5} with unrelated 3 and 5
    // gives just 0.
    if (had0 && v.size() == before) {
        put(0);
        return count;
    }
    for (int g : v) put(g);
    return count;
}

/* Adds group g to the pool's subset-group membership with code flag (once),
** making the pool's own record when it has none or one of the shared ones.
** Slot 0 of the group numbers is the period last evaluated: 65535, none. Weak:
** the tests may put a counting double in its place (tests/support/group_double.cpp). */
__attribute__((weak)) void cm_add_pip_to_subset_group(CMO *cmop, struct POOL_INFO *pip, int g, int flag)
{
    PI_SUBSET_GROUPS *p = pip->pi_subset_groups;
    // The two markers are shared between pools and recognised by address, so an entry must never
    // be written into them.
    if (!p || p == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP || p == &CMO_PI_INTERNAL_DUMMY_SUBSET_GROUPS_SETUP) {
        // The counts and array pointers are read below before anything sets them, so this relies
        // on zero-filled memory.
        p = (PI_SUBSET_GROUPS *)norvasys_sizemalloc_exact(sizeof *p, &cmop->cmo_sys, nullptr);
        pip->pi_subset_groups = p;
    }
    if (p->psg_n < 0) p->psg_n = 0;
    // A group already entered keeps its first flag.
    for (int i = 1; i <= p->psg_n; i++)
        if (p->psg_groupnos[i] == g) return;
    // Room is needed for slot 0, the psg_n entries and the new one: with a capacity of 8 the
    // seventh entry still fits, the eighth doubles it to 16.
    if (p->psg_n + 2 > p->psg_cap) {
        const int cap = p->psg_cap ? 2 * p->psg_cap : 8;
        auto *v = (uint16_t *)norvasys_sizemalloc_exact((int64_t)cap * 2, &cmop->cmo_sys, nullptr);
        auto *f = (unsigned char *)norvasys_sizemalloc_exact(cap, &cmop->cmo_sys, nullptr);
        for (int i = 0; i <= p->psg_n; i++) {
            v[i] = p->psg_groupnos ? p->psg_groupnos[i] : 0;
            f[i] = p->psg_flags ? p->psg_flags[i] : 0;
        }
        if (p->psg_groupnos) norvasys_free(p->psg_groupnos, 0, &cmop->cmo_sys, nullptr);
        if (p->psg_flags) norvasys_free(p->psg_flags, 0, &cmop->cmo_sys, nullptr);
        p->psg_groupnos = v;
        p->psg_flags = f;
        p->psg_cap = cap;
    }
    p->psg_groupnos[0] = 65535;
    p->psg_n++;
    p->psg_groupnos[p->psg_n] = (uint16_t)g;
    p->psg_flags[p->psg_n] = (unsigned char)flag;
}

int cmoi_collat_agency_or_cftype(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cmoi_collat_agency_or_cftype");
    return 0;
}

int cm_tr_paid_down_with_bal_report(CMO *, TRANCHE *trp)
{
    // Other modes read as 0, so the result also serves as a plain yes or no, as the pool's
    // paid-down test uses it.
    const int mode = trp->t_paiddown_mode;
    return mode == 2 || mode == 3 ? mode : 0;
}
