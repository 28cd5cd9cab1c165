/*
** Partial groups and deal parts: the collateral groups a deal reads when
** only some of its tranches are wanted, and the coverage of groups and
** tranches by such a list.
*/
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/load/cmodealref.h"
#include "engine/load/cmodealref_int.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

// Turns a request for tranches and collateral groups into a list of group numbers without
// duplicates, and tests groups and tranches against such a list. Names are resolved to groups, and
// each group brings in its associated and member groups as it is added. The outcome is kept as the
// deal's status: 1 for a part, 2 for the whole deal, 3 for the request "*". List and count travel
// together through pointers, because an addition may move the array.
enum { MAX_CDI_GROUPS = 256 };

GROUP *group_of(CMO *cmop, int g)
{
    if (g < 0 || g > cmop->cmo_max_groupno || !cmop->cmo_vgroupp || !cmop->cmo_vgroupp[g])
        return (GROUP *)cm_group_errdieno(cmop, g);
    return cmop->cmo_vgroupp[g];
}

bool in_list(const int16_t *v, int n, int g)
{
    for (int i = 0; i < n; ++i)
        if (v[i] == g) return true;
    return false;
}

bool all_digits(const char *s)
{
    // An empty string is no number, so "COLLAT_" with nothing behind it does not reach strtol.
    if (!*s) return false;
    for (; *s; ++s)
        if (!isdigit((unsigned char)*s)) return false;
    return true;
}

} // namespace

int cm_collat_name_to_groupno(CMO *cmop, const char *name)
{
    if (strncmp(name, "COLLAT", 6) != 0) return -1;
    if (!name[6]) return 0;
    if (name[6] != '_') return -1;
    const char *rest = name + 7;
    // A group's name is tried before its number, so a group named with digits wins over the group
    // of that number.
    const int g = get_group_int_choice(cmop, rest);
    if (g >= 0) return g;
    if (!all_digits(rest)) return g;
    const long n = strtol(rest, nullptr, 10);
    // The range is checked while n is still a long: strtol gives LONG_MAX for too many digits,
    // which fails here instead of being cut to a valid index.
    if (n == 0 || n > cmop->cmo_max_groupno || !cmop->cmo_vgroupp || !cmop->cmo_vgroupp[n]) return -1;
    return (int)n;
}

int cmo_add_to_partial_groups_list(CMO *cmop, int g, int with_assoc, int16_t **listp, int16_t *np)
{
    // A listed group ends the recursion. Since g is entered before its relatives are visited,
    // groups that refer to each other cannot loop.
    if (in_list(*listp, *np, g)) return 0;
    if (*np >= MAX_CDI_GROUPS) return 2;
    // The array grows in steps of four and its capacity is not stored: a count of 0, 4 or 8 means
    // it is full. A list passed in must therefore have been grown by this same rule.
    if (*np % 4 == 0)
        *listp = (int16_t *)norvasys_realloc(*listp, *np * (int64_t)sizeof(int16_t), (*np + 4) * (int64_t)sizeof(int16_t),
                                             &cmop->cmo_sys, nullptr);
    (*listp)[(*np)++] = (int16_t)g;
    GROUP *gp = group_of(cmop, g);
    if (!gp) return 1;
    /* The associated groups are the group's INDEPENDENT association set:
    ** the COLLAT_GROUPS reader gives it before the payment rules, where a
    ** top deal's part is chosen. */
    if (gp->group_n_assoc_set <= 0 || !gp->group_assoc_set) return 1;
    bool full = false;
    // Associated groups are added with with_assoc 0, so their own association sets are not
    // followed in turn.
    if (with_assoc)
        for (int i = 0; i < gp->group_n_assoc_set; ++i)
            if (gp->group_assoc_set[i] != g)
                full |= cmo_add_to_partial_groups_list(cmop, gp->group_assoc_set[i], 0, listp, np) == 2;
    if (gp->group_nmembers > 0 && !gp->group_formula_expr)
        for (int i = 0; i < gp->group_nmembers; ++i)
            full |= cmo_add_to_partial_groups_list(cmop, gp->group_members[i], 0, listp, np) == 2;
    return full ? 2 : 0;
}

int cm_group_in_partial_groups_list(CMO *cmop, int g, const int16_t *list, int n)
{
    // A group counts as covered when it is listed itself or when all its members are, at any
    // depth. With members 2 and 3, the list {2, 3} covers it and {2} does not.
    if (in_list(list, n, g)) return 1;
    GROUP *gp = group_of(cmop, g);
    if (!gp || gp->group_nmembers <= 0) return 0;
    /* A subset group with parent groups is covered whatever the list. */
    if (gp->group_is_pseudo || gp->group_formula_expr) return 1;
    for (int i = 0; i < gp->group_nmembers; ++i)
        if (!cm_group_in_partial_groups_list(cmop, gp->group_members[i], list, n)) return 0;
    return 1;
}

/* A tranche's groups are those of its blocks. */
int cm_is_partial_groups_list_ok_for_trp(CMO *cmop, TRANCHE *trp, const int16_t *list, int n)
{
    bool any = false;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
        if (!bp || bp->pb_groupno < 0) continue;
        any = true;
        if (!cm_group_in_partial_groups_list(cmop, bp->pb_groupno, list, n)) return 1;
    }
    // The result is 0 when the groups of all blocks are covered and 1 otherwise; a tranche without
    // any grouped block also gives 1.
    return any ? 0 : 1;
}

int cm_make_dealpart_vectors(CMO *cmop, int with_assoc, const char *names, int16_t **listp, int16_t *np)
{
    if (!cmop->cmo_deal_has_independent_groups || (cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_independent_groups) ||
        !names)
        return 2;
    if (strcmp(names, "*") == 0) return 3;
    int16_t *list = *listp;
    int16_t n = *np;
    int result = 1;
    bool overflow = false;
    int ntranches = 0;
    std::string text(names);
    auto add = [&](int g) {
        const int a = cmo_add_to_partial_groups_list(cmop, g, with_assoc, &list, &n);
        // A group that is missing or has no association set cannot be cut out of the deal, so the
        // whole deal is taken.
        if (a == 1) result = 2;
        if (a == 2) overflow = true;
    };
    cm_run_trapped(
        cmop,
        [&] {
            dealref::for_each_name(text.c_str(), [&](const std::string &tok) {
                if (TRANCHE *trp = get_tranche_trp_choice(cmop, tok.c_str())) {
                    if (++ntranches >= MAX_CDI_GROUPS) overflow = true;
                    if (!trp->t_block_list) result = 2;
                    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
                        BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
                        if (!bp) continue;
                        if (bp->pb_groupno >= 0) add(bp->pb_groupno);
                        // The second test keeps block number 0 from passing as the surplus block
                        // when cmo_surplus_blockno is 0.
                        if (bp->pb_blockno == cmop->cmo_surplus_blockno && cmop->cmo_surplus_blockno) result = 2;
                    }
                    return true;
                }
                const int g = cm_collat_name_to_groupno(cmop, tok.c_str());
                // Both an unknown name (-1) and plain "COLLAT" (0) lead to the whole deal.
                if (g < 1) {
                    result = 2;
                    return false;
                }
                add(g);
                return true;
            });
            if (overflow) {
                char msg[600];
                snprintf(msg, sizeof msg,
                         "qelmmiscp->qelmmisc_alteruse.altu_single_tranche_only = %.400s - # of tranches or related groups "
                         "exceeds allowed max QELM_MAX_CDI_GROUPS (%d)",
                         names, MAX_CDI_GROUPS);
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            }
        },
        [&] {
            /* The list grew through the caller's pointer: hand it back so its
            ** owner releases it. */
            *listp = list;
            *np = n;
        });
    /* All groups listed: the whole deal. The count compared is that of
    ** the list being built, so a first call on the deal's own list sees
    ** its new entries too. */
    if (n == cmop->cmo_max_groupno && cmop->cmo_partial_update_state == 0) result = 2;
    *listp = list;
    *np = n;
    return result;
}

void cm_make_dealpart_vectors(CMO *cmop, int with_assoc)
{
    // The function called below returns 1, 2 or 3, so 0 means not yet decided and the choice is
    // made once for each deal.
    if (cmop->cmo_dealpart_status) return;
    cmop->cmo_dealpart_status = (unsigned char)cm_make_dealpart_vectors(
        cmop, with_assoc, cmop->cmo_single_tranche_only, &cmop->cmo_dealpart_vgroupnos, &cmop->cmo_n_dealpart_groups);
}
