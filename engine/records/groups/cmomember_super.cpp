/*
** The smallest collateral group that holds a list of groups.
*/
#include <vector>

#include "engine/records/groups/cmomember.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"

int cm_find_smallest_supergroup(CMO *cmop, const int16_t *list, int n, int start)
{
    if (n < 1) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_find_smallest_supergroup: ngroup_list > 0", "", "");
        return start;
    }
    if (n > 256) n = 256;
    auto in = [&](int x, int y) { return cm_group_is_in_groupX(cmop, x, y, 0) != 0; };
    // Group 0 holds everything, so a start of 0 needs no test.
    if (start != 0)
        for (int i = 0; i < n; i++)
            if (!in(list[i], start)) return start;
    std::vector<int> cand;
    // Counting from 1 keeps group 0 out of the candidates, while a start other than 0 can be one
    // itself, being inside itself.
    for (int g = 1; g <= cmop->cmo_max_groupno; g++) {
        if (!cm_groupp(cmop, g) || !in(g, start)) continue;
        bool all = true;
        for (int i = 0; i < n && all; i++) all = in(list[i], g);
        if (all) cand.push_back(g);
    }
    if (cand.empty()) return start;
    if (cand.size() == 1) return cand[0];
    std::vector<int> minimal;
    for (int c : cand) {
        bool has_inner = false;
        // A candidate that holds another candidate is not the smallest. If 2 holds 3 and both hold
        // the list, 2 is dropped and 3 stays.
        for (int o : cand) has_inner = has_inner || (o != c && in(o, c));
        if (!has_inner) minimal.push_back(c);
    }
    // This happens when the candidates lie inside one another, so that each has an inner one; the
    // lowest number is then taken.
    if (minimal.empty()) return cand[0];
    if (minimal.size() == 1) return minimal[0];
    for (int m : minimal) {
        bool only_listed = true;
        for (int g = 0; g <= cmop->cmo_max_groupno && only_listed; g++) {
            if (!cm_groupp(cmop, g) || !in(g, m)) continue;
            bool listed = false;
            for (int i = 0; i < n && !listed; i++) listed = list[i] == g;
            only_listed = listed;
        }
        if (only_listed) return m;
    }
    return minimal[0];
}
