/*
** Deal-structure helpers about groups: containment in the group tree and
** the deal's support-basis groups.
*/
#include "engine/records/groups/cmomember.h"

#include <cstring>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "sys/commutil_mem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* depth bounds the descent: a group tree with a cycle (3 = 4, then 4 = 3)
** would otherwise never end. */
int in_group(CMO *cmop, int x, int y, int deep, int depth)
{
    // These tests come before the lookups, so y 0 or two equal numbers answer 1 without either
    // number being checked.
    if (y == 0 || x == y) return 1;
    GROUP *xp = cm_groupp_or_die(cmop, x);
    GROUP *yp = cm_groupp_or_die(cmop, y);
    if (!xp || !yp || depth > cmop->cmo_max_groupno + 1) return 0;
    if (!yp->group_subset_exprp) {
        if (xp->group_is_pseudo) {
            // A pseudo group without an expression lies in y when each of its members does; with
            // no members nothing fails and the answer is 1.
            if (!xp->group_subset_exprp) {
                for (int i = 0; i < xp->group_nmembers; i++)
                    if (!in_group(cmop, xp->group_members[i], y, 0, depth + 1)) return 0;
                return 1;
            }
            // For a subset group the member test is a first try. If 3 lists 4 and x draws on 4
            // alone, x is in 3 at once; otherwise y's members are searched for x.
            bool all = true;
            for (int i = 0; i < xp->group_nmembers && all; i++) all = in_group(cmop, xp->group_members[i], y, 0, depth + 1);
            if (all) return 1;
            for (int i = 0; i < yp->group_nmembers; i++) {
                const int s = yp->group_members[i];
                if (s == x || in_group(cmop, x, s, 0, depth + 1)) return 1;
            }
            return 0;
        }
        for (int i = 0; i < yp->group_nmembers; i++) {
            const int s = yp->group_members[i];
            if (s == x || in_group(cmop, x, s, deep, depth + 1)) return 1;
        }
        return yp->group_assoc_map && (yp->group_assoc_map[x] & 2) ? 1 : 0;
    }
    // Without deep, a subset group holds itself and a PNOTE group with the same first name, but
    // nothing from the groups it lists.
    if (deep)
        for (int i = 0; i < yp->group_nmembers; i++)
            if (in_group(cmop, x, yp->group_members[i], 0, depth + 1)) return 1;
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
    auto put = [&](int g) {
        // Writing stops at cap but counting goes on, so a result above cap tells the caller that
        // out is incomplete.
        if (count < cap) out[count] = (int16_t)g;
        count++;
    };
    if (!(cmop->cmo_credit_support_basis & CSB_GROUP)) {
        put(0);
        for (int i = 0; flag && i < n; i++)
            if (list[i]) put(list[i]);
        return count;
    }
    std::vector<int> v;
    // Group 0 is kept out of v because it holds everything and would remove all other entries in
    // the walk below.
    bool had0 = false;
    for (int i = 0; i < n; i++) {
        if (list[i] == 0)
            had0 = true;
        else
            v.push_back(list[i]);
    }
    const size_t before = v.size();
    // With {4, 3, 5} and 4 inside 3, holder 5 removes nothing, then holder 3 at position 1 removes
    // 4. One entry before it went, so pos becomes 0, where 3 now stands, and the walk ends with
    // {3, 5}. A repeated number is inside itself, so its last copy stays.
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
    // A listed 0 covers the rest: {0, 5} loses nothing in the walk and gives group 0 alone.
    if (had0 && v.size() == before) {
        put(0);
        return count;
    }
    for (int g : v) put(g);
    return count;
}

int cm_tr_paid_down_with_bal_report(CMO *, TRANCHE *trp)
{
    const int mode = trp->t_paiddown_mode;
    return mode == 2 || mode == 3 ? mode : 0;
}
