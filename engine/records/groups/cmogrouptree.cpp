/*
** The collateral group tree once the deal is read: finalisation (one rooted
** tree under group 0, flags and SERVICER_ADVANCE codes passed through it,
** pricing units, association maps, room for added groups) and its
** validation (numbering, a single path from every group to the root,
** ground groups).
*/
#include "engine/records/groups/cmogrouptree.h"

#include <cstring>
#include <string>
#include <vector>

#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/runtime/qelm_types.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/load/cmodealref.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/groups/cmomember.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/runtime/cmoteardown.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Raises the message only while checks of this level are active. In either case a caller must be
// ready to go on afterwards, as pricing_units does when it clears a disputed unit right after its
// call.
void graded(CMO *cmop, int level, const std::string &msg)
{
    CmoCheck chk(cmop, level);
    if (chk.active()) cm_errdie(cmop, level, nullptr, msg.c_str(), "", "");
}

GROUP *grp(CMO *cmop, int g) { return cm_groupp(cmop, g); }

// Messages that need two names copy the first into a std::string before asking for the second, so
// they don't depend on the first pointer staying valid across the second call. Keep to that when
// adding such a message.
const char *ename(CMO *cmop, const GROUP *gp) { return cm_entity_name(cmop, CMO_ENTITY_GROUP, gp->group_no); }

std::string short_name(const GROUP *gp) { return gp->group_name[0] ? cm_longname(gp->group_name) : ""; }

/* The deepest group tree the path count follows before it calls the tree
** circular. */
constexpr int kMaxTreeDepth = 320;

/* Path counts are kept capped at 2: only whether a group has none, one or
** several paths to the root matters, and capping keeps a ladder of groups
** (each under both groups above it) from counting 2^k paths. */
int paths_to_root(CMO *cmop, GROUP *gp, int depth, std::vector<signed char> &memo)
{
    // The root counts as one path to itself, and this test comes before the depth test and the
    // memo. That is why cmo_root_groupp has to be set before anything is counted.
    if (gp == cmop->cmo_root_groupp) return 1;
    if (depth > kMaxTreeDepth)
        fatal(cmop, cmopars_fmt("Maximum group tree depth of %d exceeded at group %s, probably because of circular "
                                "group reference",
                                CMO_MAX_GROUPS, short_name(gp).c_str()));
    const int g = gp->group_no;
    // A memo entry of -1 means not yet counted, while 0, 1 and 2 are finished answers. The range
    // test lets a group numbered outside the memo still be counted, just without being remembered.
    if (g >= 0 && g < (int)memo.size() && memo[g] >= 0) return memo[g];
    int n = 0;
    // The count is the sum over the parents, stopping once two paths are found. A group under
    // groups 1 and 2, which both hang directly under the root, gets 1 + 1 = 2. A group with no
    // parents gets 0.
    for (int i = 0; i < gp->group_n_parents && n < 2; i++)
        if (GROUP *p = grp(cmop, gp->group_parentnos[i])) n += paths_to_root(cmop, p, depth + 1, memo);
    if (n > 2) n = 2;
    // The entry is written after the parents have been counted, so a group met again on its own
    // way up still reads -1. A circular reference is therefore stopped by the depth limit and not
    // by the memo.
    if (g >= 0 && g < (int)memo.size()) memo[g] = (signed char)n;
    return n;
}

// Clearing the pointer together with the size makes the next map_of build a new map for the
// current number of groups, and makes a second release do nothing.
void release_map(CMO *cmop, GROUP *gp)
{
    if (gp->group_assoc_map) norvasys_free(gp->group_assoc_map, gp->group_assoc_map_n, &cmop->cmo_sys, nullptr);
    gp->group_assoc_map = nullptr;
    gp->group_assoc_map_n = 0;
}

// Makes the map on first use, with a byte of CM_ASSOC bits per group number. Bits are only ever
// or-ed in, so this relies on the allocator returning zeroed memory. The size is fixed from
// cmo_max_groupno at that moment; a map made before the table grows must be released before higher
// numbers are used as an index.
unsigned char *map_of(CMO *cmop, GROUP *gp)
{
    if (!gp->group_assoc_map) {
        const int n = cmop->cmo_max_groupno + 2;
        gp->group_assoc_map = (unsigned char *)norvasys_sizemalloc_exact(n, &cmop->cmo_sys, nullptr);
        gp->group_assoc_map_n = n;
        gp->group_assoc_map[gp->group_no] |= CM_ASSOC_SELF;
    }
    return gp->group_assoc_map;
}

/* The walk of the association maps. A group reached again (through the
** subset groups that draw on several constituents, which the path count
** does not follow) is walked again only when its path holds a group that
** none of its earlier paths held: only such a group adds a bit. This keeps
** a lattice of subset groups from being walked once per path. */
struct Walk {
    // Entries 0 to depth are the groups from the start of the walk down to the current one. Deeper
    // entries are leftovers of earlier branches and must not be read.
    std::vector<GROUP *> path;
    std::vector<std::vector<unsigned char>> seen_above; /* by group: groups on an earlier path */
    // Needed beside seen_above because a group at the start of a path has nothing above it, so its
    // first visit could not be told from a repeat by the marks alone.
    std::vector<unsigned char> walked;
};

void walk(CMO *cmop, Walk &w, int depth);

void walk_child(CMO *cmop, Walk &w, int depth, GROUP *child)
{
    /* A path never holds more groups than the deal has; a longer one means
    ** a cycle that validation has not stopped (a negative level). */
    if (depth + 1 >= (int)w.path.size()) return;
    // Siblings reuse the same slot: the next child overwrites this entry, and the entries above it
    // stay as they are.
    w.path[depth + 1] = child;
    walk(cmop, w, depth + 1);
}

// Answers and records in one go, so it must be called once per visit. If group 5 is first reached
// by 0, 2, that visit is new and marks 0 and 2. Reached by 0, 3 it is walked again because 3 is
// new. A later arrival by 0, 2, 3 adds nothing and is cut off.
bool nothing_new(Walk &w, int depth, int g)
{
    std::vector<unsigned char> &above = w.seen_above[(size_t)g];
    bool fresh = !w.walked[(size_t)g];
    w.walked[(size_t)g] = 1;
    // The loop runs on after the first new group is found, because all groups of this path have to
    // be marked for later visits to be judged correctly.
    for (int a = 0; a < depth; a++) {
        unsigned char &m = above[(size_t)w.path[a]->group_no];
        if (!m) m = 1, fresh = true;
    }
    return !fresh;
}

// Enters the current group's relation to the root and to the groups on the path, then goes down to
// the members, then settles a pseudo group, and last follows the subset groups. The pseudo step
// reads the maps of the constituents, so it has to come after they have been walked.
void walk(CMO *cmop, Walk &w, int depth)
{
    std::vector<GROUP *> &path = w.path;
    GROUP *G = path[depth];
    // The range test must come first, since nothing_new indexes its vectors with the group number
    // without checking it.
    if (G->group_no < 0 || G->group_no >= (int)w.walked.size() || nothing_new(w, depth, G->group_no)) return;
    GROUP *root = cmop->cmo_root_groupp;
    unsigned char *gm = map_of(cmop, G);
    // Walks also start at parentless groups other than the root, and their paths don't hold it.
    // This puts the root above such groups all the same. Pseudo groups are left out here and get
    // their place from their constituents further down.
    if (root && G != root && !G->group_is_pseudo) {
        gm[root->group_no] |= CM_ASSOC_ABOVE;
        map_of(cmop, root)[G->group_no] |= CM_ASSOC_BELOW;
    }
    // Relations are entered in both maps. With path 0, 2 and current group 5, the maps of 0 and 2
    // get the below bit at entry 5, and the map of 5 gets the above bit at entries 0 and 2. The
    // bit in an entry says where the indexed group stands as seen from the map's owner.
    for (int a = 0; a < depth; a++) {
        map_of(cmop, path[a])[G->group_no] |= CM_ASSOC_BELOW;
        gm[path[a]->group_no] |= CM_ASSOC_ABOVE;
    }
    // The members of a subset group are the groups it draws on, not children in the tree, so the
    // walk doesn't go down through them. Subset groups are reached the other way, from their
    // constituents, by the last loop.
    if (!G->group_subset_exprp) {
        for (int i = 0; i < G->group_nmembers; i++)
            if (GROUP *s = grp(cmop, G->group_members[i])) walk_child(cmop, w, depth, s);
        if (G->group_is_pseudo && G->group_nmembers > 0) {
            /* A pseudo group stands where all its constituents stand. Its
            ** constituents all have it above them: that says nothing of
            ** where it stands, so its own entry is left alone. */
            for (int x = 0; x <= cmop->cmo_max_groupno; x++) {
                if (G->group_members[0] == x || x == G->group_no) continue;
                // Starts with all bits but the self bit and keeps those that the constituents
                // share. If x is above both constituents, the above bit survives and x is above
                // the pseudo group too; if it is above just one of them, the bit drops out. A
                // constituent that is missing or has no map yet clears everything.
                unsigned char common = 0xff & ~CM_ASSOC_SELF;
                for (int i = 0; i < G->group_nmembers; i++) {
                    if (G->group_members[i] == x) continue;
                    GROUP *s = grp(cmop, G->group_members[i]);
                    common &= s && s->group_assoc_map ? s->group_assoc_map[x] : 0;
                }
                gm[x] |= common;
            }
            // Writes the reverse of the pseudo group's entries into the other groups' maps, so the
            // two sides agree: where x is above the pseudo group, the pseudo group is below x. If
            // an entry has both bits, above wins.
            for (int x = 0; x <= cmop->cmo_max_groupno; x++) {
                GROUP *xp = grp(cmop, x);
                if (!xp || xp == G) continue;
                if (gm[x] & CM_ASSOC_ABOVE) map_of(cmop, xp)[G->group_no] |= CM_ASSOC_BELOW;
                else if (gm[x] & CM_ASSOC_BELOW) map_of(cmop, xp)[G->group_no] |= CM_ASSOC_ABOVE;
            }
        }
    }
    // Walking a subset group with its constituent on the path also puts it below that constituent
    // and below everything above it. The subset bits are added after the call and don't depend on
    // it, so they are set even when the walk was cut short as a repeat.
    for (int i = 0; i < G->group_n_subset_groups; i++) {
        GROUP *X = grp(cmop, G->group_subset_groupnos[i]);
        if (!X) continue;
        walk_child(cmop, w, depth, X);
        gm = map_of(cmop, G);
        gm[X->group_no] |= CM_ASSOC_SUBSET_OF;
        map_of(cmop, X)[G->group_no] |= CM_ASSOC_DRAWS_ON;
    }
}

/* ---- SERVICER_ADVANCE and pricing units ---- */

void servicer_advance(CMO *cmop)
{
    const int n = cmop->cmo_max_groupno;
    // First pass, downwards: a code of 1 or more goes to members that have none, and a member with
    // another code is fatal. It repeats until nothing changes because a parent may have a higher
    // number than its child. If 5 holds 2 and 2 holds 3, the first sweep gives 2 the code of 5 and
    // the second gives it to 3. It ends because a change turns a zero into a non-zero code.
    for (bool changed = true; changed;) {
        changed = false;
        for (int g = 0; g <= n; g++) {
            GROUP *P = grp(cmop, g);
            if (!P || P->group_subset_exprp || P->group_servicer_advance < 1) continue;
            for (int i = 0; i < P->group_nmembers; i++) {
                GROUP *S = grp(cmop, P->group_members[i]);
                if (!S) continue;
                if (S->group_servicer_advance == 0) {
                    S->group_servicer_advance = P->group_servicer_advance;
                    changed = true;
                } else if (S->group_servicer_advance != P->group_servicer_advance)
                    fatal(cmop, cmopars_fmt("SERVICER_ADVANCE flag of %s mismatch with parent group", ename(cmop, S)));
            }
        }
    }
    // Second pass, upwards: a group still at 0 takes the code of its first member that has one. It
    // must follow the downward pass; otherwise a code borrowed from one member would be pushed
    // onto the siblings as if it had been declared on the parent.
    for (bool changed = true; changed;) {
        changed = false;
        for (int g = 0; g <= n; g++) {
            GROUP *P = grp(cmop, g);
            if (!P || P->group_subset_exprp || P->group_servicer_advance != 0) continue;
            for (int i = 0; i < P->group_nmembers; i++) {
                GROUP *S = grp(cmop, P->group_members[i]);
                if (S && S->group_servicer_advance != 0) {
                    P->group_servicer_advance = S->group_servicer_advance;
                    changed = true;
                    break;
                }
            }
        }
    }
    // Third pass: a group whose members don't all share its code becomes -1, meaning mixed. With
    // members at 2 and 0, the second pass gives the parent 2 and this one turns it into -1. That
    // -1 then differs from the code of the group above, so it climbs the tree. Skipping groups
    // already at -1 is what ends the loop.
    for (bool changed = true; changed;) {
        changed = false;
        for (int g = 0; g <= n; g++) {
            GROUP *P = grp(cmop, g);
            if (!P || P->group_subset_exprp || P->group_servicer_advance == -1) continue;
            for (int i = 0; i < P->group_nmembers; i++) {
                GROUP *S = grp(cmop, P->group_members[i]);
                if (S && S->group_servicer_advance != P->group_servicer_advance) {
                    P->group_servicer_advance = -1;
                    changed = true;
                    break;
                }
            }
        }
    }
}

// Gives the receiving group a vector of its own, so that parent and subgroup don't share memory.
// The size is at least one double, so an n of 0 still allocates a block.
double *copy_vals(CMO *cmop, const double *v, int n)
{
    auto *c = (double *)norvasys_sizemalloc_exact((int64_t)(n > 0 ? n : 1) * (int64_t)sizeof(double), &cmop->cmo_sys,
                                                  nullptr);
    if (n > 0) memcpy(c, v, (size_t)n * sizeof(double));
    return c;
}

// Works in two directions: what the parent has is first handed to subgroups that lack it, then a
// parent without a unit takes the one its subgroups agree on. The descent must come first, so that
// subgroups have settled their own units before they are compared.
void pricing_units(CMO *cmop, GROUP *P, int depth)
{
    // A chain of distinct groups can't be longer than the number of groups, so this bound doesn't
    // cut a proper tree short; it ends the recursion if the members form a cycle.
    if (depth > cmop->cmo_max_groupno + 1) return;
    if (cm_group_is_ground(P) || P->group_subset_exprp || P->group_nmembers < 1) return;
    for (int i = 0; i < P->group_nmembers; i++) {
        GROUP *S = grp(cmop, P->group_members[i]);
        if (!S) continue;
        bool change = false;
        if (S->group_pricing_unit == 0) {
            S->group_pricing_unit = P->group_pricing_unit;
            if (!S->group_pricing_vect && P->group_pricing_vect && P->group_pricing_nvals > 0) {
                S->group_pricing_vect = copy_vals(cmop, P->group_pricing_vect, P->group_pricing_nvals);
                S->group_pricing_nvals = P->group_pricing_nvals;
            }
            // Set even when the parent's unit is 0 as well, so a subgroup without a unit is always
            // descended into. It can then gather a unit from its own subgroups before the parent
            // looks for agreement.
            change = true;
        }
        if (P->group_draw_unit >= 1 && S->group_draw_unit == 0) {
            S->group_draw_unit = P->group_draw_unit;
            if (!S->group_draw_vect && P->group_draw_vect && P->group_draw_nvals > 0) {
                S->group_draw_vect = copy_vals(cmop, P->group_draw_vect, P->group_draw_nvals);
                S->group_draw_nvals = P->group_draw_nvals;
            }
            change = true;
        }
        /* The subgroup takes the parent's prepayment curves it lacks. */
        if (P->group_ppc && !S->group_ppc) {
            S->group_ppc = cm_cpymalloc_ppcp(cmop, P->group_ppc);
            change = true;
        }
        if (P->group_draw_ppcp && !S->group_draw_ppcp) {
            S->group_draw_ppcp = cm_cpymalloc_ppcp(cmop, P->group_draw_ppcp);
            change = true;
        }
        // A subgroup that already had a unit and took nothing from the parent isn't descended into
        // here. cm_finalize_groups calls the refresh for every group that is not a subset group,
        // so such a subgroup gets its own turn.
        if (change) pricing_units(cmop, S, depth + 1);
    }
    /* The consensus of the subgroups. */
    GROUP *first = nullptr;
    // Unit and values are agreed on separately. Units 2 and 2 with different vectors give unit 2
    // and no vector; units 2 and 3 give unit 0 and no vector. Once lost, agreement doesn't come
    // back: after 2 and 3, another 2 differs from 0 and leaves it at 0.
    int unit = 0, nvals = 0;
    const double *vals = nullptr;
    for (int i = 0; i < P->group_nmembers; i++) {
        GROUP *S = grp(cmop, P->group_members[i]);
        if (!S) continue;
        if (!first) {
            first = S;
            unit = S->group_pricing_unit, nvals = S->group_pricing_nvals, vals = S->group_pricing_vect;
            continue;
        }
        if (S->group_pricing_unit != unit) {
            unit = 0, nvals = 0, vals = nullptr;
        } else if (S->group_pricing_nvals != nvals || !vals || !S->group_pricing_vect ||
                   memcmp(vals, S->group_pricing_vect, (size_t)nvals * sizeof(double)) != 0) {
            nvals = 0, vals = nullptr;
        }
    }
    // With no subgroup present, or with the subgroups agreeing on -1, the parent keeps what it
    // has.
    if (!first || unit == -1) return;
    if (P->group_pricing_unit != 0) {
        if (P->group_pricing_unit == unit) return;
        graded(cmop, CM_ERRLEVEL_LIGHT, cmopars_fmt("Pricing unit of group %s different from its subgroups", ename(cmop, P)));
        // After a disagreement, a unit that comes with a vector of its own is kept. A bare unit is
        // cleared, whether or not the message was raised.
        if (!(P->group_pricing_vect && P->group_pricing_nvals > 0)) P->group_pricing_unit = 0;
        return;
    }
    P->group_pricing_unit = unit;
    if (!P->group_pricing_vect && vals && nvals > 0) {
        P->group_pricing_vect = copy_vals(cmop, vals, nvals);
        P->group_pricing_nvals = nvals;
    }
}

/* Every group that is not a subset group, or is an XRS subset group, and
** has no INTEREST_SHORTFALL record of its own gets empty records of the
** kinds it lacks: FULL_PREPAY, PART_PREPAY, LOSS, and SSRA when any group
** declared it. */
void add_missing_intshort(CMO *cmop)
{
    // The kinds are numbered in the order of the record array and SSRA comes last, so leaving it
    // out just shortens the loop.
    const int kinds = cmop->cmo_ssra_mark ? 4 : 3;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = grp(cmop, g);
        if (!gp || gp->group_has_intshort) continue;
        if (gp->group_subset_exprp && gp->group_is_pseudo != 2 && gp->group_is_pseudo != 3) continue;
        for (int k = 0; k < kinds; k++) {
            if (gp->group_intshort[k]) continue;
            gp->group_intshort[k] = cmopars_zalloc<GROUP_INTSHORT>(cmop);
            gp->group_intshort[k]->gis_kind = k;
        }
    }
}

// Frees the two auxiliary vectors and leaves group_pricing_vect, which pricing_units fills,
// untouched. Nulling the pointers makes a repeated call harmless.
void release_pricing_vects(CMO *cmop, GROUP *gp)
{
    for (double **v : {&gp->group_pricing_vect1, &gp->group_pricing_vect2}) {
        if (*v) norvasys_free(*v, 0, &cmop->cmo_sys, nullptr);
        *v = nullptr;
    }
}

/* A child deal takes no added groups when its link record is gone or asks
** for none. */
bool cm_child_takes_no_added_groups(CMO *cmop)
{
    if (!cmop->cmo_parent_cmop) return false;
    // The null test has to come first, because the last condition reads through the link record.
    const DEALREF *dr = cmop->cmo_parent_dealrefp;
    return !dr || cm_parent_dealref_released(cmop) || dr->dr_no_addl_groups;
}

/* A name of digits only naming another group's number (new deals). */
bool numeric_name_disagrees(CMO *cmop, const GROUP *gp)
{
    const char *n = gp->group_name;
    if (!n[0] || !cmopars_is_recent_deal(cmop, 20020907)) return false;
    long v = 0;
    for (const char *p = n; *p; p++) {
        // Testing v before the multiplication keeps a long string of digits from overflowing; such
        // a name is simply not treated as a group number.
        if (*p < '0' || *p > '9' || v > 100000) return false;
        v = v * 10 + (*p - '0');
    }
    // In a deal with groups up to 20, the name 12 on group 7 disagrees. The name 500 doesn't,
    // since there is no such group to confuse it with, and 007 on group 7 reads as 7 and agrees.
    return v <= cmop->cmo_max_groupno && v != gp->group_no;
}

/* ---- Checks of single groups ---- */

bool is_cash_deal(CMO *cmop)
{
    const int at = cmop->cmo_asset_types ? cmop->cmo_asset_types[0] : -1;
    return (at == 19 || at == 20) && cmop->cmo_category == CMO_CATEGORY_WL; /* CLN, CDO */
}

/* A group of a deal read for some of its groups that its part does not
** cover (group 0 is always covered). */
bool outside_dealpart(CMO *cmop, int g)
{
    return cmop->cmo_dealpart_status == 1 && g != 0 &&
           !cm_group_in_partial_groups_list(cmop, g, cmop->cmo_dealpart_vgroupnos, cmop->cmo_n_dealpart_groups);
}

bool in_assoc_set(const GROUP *gp, int g)
{
    for (int i = 0; i < gp->group_n_assoc_set; i++)
        if (gp->group_assoc_set[i] == g) return true;
    return false;
}

/* The currency a group goes by in the subset-group check: its own, or the
** deal's when it has none or the setting says a subset group's CURRENCY
** only informs. */
CURRENCY *check_currency(CMO *cmop, const GROUP *gp)
{
    CURRENCY *c = gp->group_currency;
    if (!c || (cmop->cmo_currency_on_subset_group_info_only && gp->group_subset_exprp)) {
        if (!cmop->cmo_deal_currencyp) cm_deal_currency_errdie(cmop);
        c = cmop->cmo_deal_currencyp;
    }
    return c;
}

// For each constituent of the subset group, the ground groups lying in it are looked up and
// compared. The test is on ground groups, so the currency of an intermediate group is not looked
// at here.
void subset_currency(CMO *cmop, GROUP *S)
{
    CURRENCY *sc = check_currency(cmop, S);
    for (int i = 0; i < S->group_nmembers; i++) {
        const int k = S->group_members[i];
        for (int x = 0; x <= cmop->cmo_max_groupno; x++) {
            GROUP *X = grp(cmop, x);
            if (!X || !cm_group_is_ground(X) || !cm_group_is_in_groupX(cmop, x, k, 1)) continue;
            // Currencies are compared by address. This holds as long as a currency has a single
            // record in the deal; two records with the same code would count as different.
            if (check_currency(cmop, X) != sc) {
                const std::string sn = ename(cmop, S);
                fatal(cmop, cmopars_fmt("SUBSET %s and GROUND %s must have same currency designation", sn.c_str(),
                                        ename(cmop, X)));
            }
        }
    }
}

// A ground group must have an association set whether or not a tranche refers to it. Another group
// needs one if an ordinary or exchange tranche refers to it, and then its direct members must be
// in that set too. Subset groups are excused from the member test.
void independent_checks(CMO *cmop, GROUP *gp)
{
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (cm_group_is_ground(gp)) {
        if (gp->group_n_assoc_set == 0)
            graded(cmop, CM_ERRLEVEL_SERIOUS,
                   cmopars_fmt("For deal %.200s ground %s is missing from COLLAT_GROUPS INDEPENDENT list", deal,
                               ename(cmop, gp)));
        return;
    }
    const bool referenced = cm_group_is_referenced_by_tranches(cmop, gp->group_no);
    if (gp->group_n_assoc_set == 0 && referenced)
        graded(cmop, CM_ERRLEVEL_SERIOUS,
               cmopars_fmt("For deal %.200s  %s is missing from COLLAT_GROUPS INDEPENDENT list", deal, ename(cmop, gp)));
    if (gp->group_subset_exprp || !referenced) return;
    for (int i = 0; i < gp->group_nmembers; i++) {
        GROUP *s = grp(cmop, gp->group_members[i]);
        if (!s || in_assoc_set(gp, s->group_no)) continue;
        const std::string pn = ename(cmop, gp);
        graded(cmop, CM_ERRLEVEL_SERIOUS,
               cmopars_fmt("For deal %.200s  %s has a subgroup: %s not marked as an independent in COLLAT_GROUPS "
                           "INDEPENDENT list",
                           deal, pn.c_str(), ename(cmop, s)));
    }
}

// Searches the whole subtree, not just the direct members: if group 1 has the rules and holds 2,
// which holds 3, rules on 3 are found one level further down. Subset groups end the descent, and
// the depth bound ends it in a cycle.
void cf_adjustment_below(CMO *cmop, GROUP *G, int depth)
{
    if (G->group_subset_exprp || depth > cmop->cmo_max_groupno + 1) return;
    for (int i = 0; i < G->group_nmembers; i++) {
        GROUP *S = grp(cmop, G->group_members[i]);
        if (!S) continue;
        if (S->group_has_credit || S->group_has_intshort) {
            const std::string sn = ename(cmop, S);
            fatal(cmop, cmopars_fmt("%s may not %s, because its parent %s %s", sn.c_str(),
                                    S->group_has_credit ? "be a target of an external credit enhancement"
                                                        : "have INTEREST_SHORTFALL rules",
                                    ename(cmop, G),
                                    G->group_has_credit ? "is already a target of an external credit enhancement"
                                                        : "has INTEREST_SHORTFALL rules"));
        }
        if (!cm_group_is_ground(S)) cf_adjustment_below(cmop, S, depth + 1);
    }
}

/* ---- Prospectus groups ---- */

enum { PROSPECTUS_LISTED = 1, PROSPECTUS_VISITED = '@' };

// The cover is the nearest listed group on the way down. With 0 holding a listed 1 and 1 holding
// ground group 3, group 3 is covered by 1. A listed group below another listed one is a conflict,
// and a ground group reached without a cover is reported.
void prospectus_tree(CMO *cmop, GROUP *gp, GROUP *cover, int depth)
{
    if (depth > cmop->cmo_max_groupno + 1) return;
    if (gp->group_is_prospectus == PROSPECTUS_LISTED) {
        if (cover) {
            const std::string a = ename(cmop, gp);
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("conflicting PROSPECTUS_GROUP setting for %s and group %s", a.c_str(), ename(cmop, cover)));
        }
        // Changing the mark shows that the listed group was reached. After the walk, a group still
        // marked as listed lies outside the primary tree. The marks must be put back afterwards,
        // since other code tests for the listed value.
        gp->group_is_prospectus = PROSPECTUS_VISITED;
        cover = gp;
    }
    if (!cm_group_is_ground(gp)) {
        if (gp->group_subset_exprp) return;
        for (int i = 0; i < gp->group_nmembers; i++)
            if (GROUP *s = grp(cmop, gp->group_members[i])) prospectus_tree(cmop, s, cover, depth + 1);
    } else if (!cover) {
        graded(cmop, CM_ERRLEVEL_MODERATE, cmopars_fmt("%s not covered by PROSPECTUS_GROUP list", ename(cmop, gp)));
    }
}

// Has to run on every way out of the prospectus check, or the temporary mark would stay in the
// group records.
void restore_prospectus_marks(CMO *cmop)
{
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = grp(cmop, g); gp && gp->group_is_prospectus == PROSPECTUS_VISITED)
            gp->group_is_prospectus = PROSPECTUS_LISTED;
}

/* ---- Tree refresh visitors ---- */

void reset_nothing(CMO *, int) {}

uint32_t collect_assets(CMO *cmop, int parent, int child)
{
    GROUP *p = grp(cmop, parent), *c = grp(cmop, child);
    if (!p || !c) return 0;
    // Flags are only added and the matching reset visitor does nothing, so whatever a group had
    // before the refresh is kept.
    p->group_has_assets |= c->group_has_assets;
    return c->group_has_assets;
}

/* Collecting cash from a group of another currency needs a known exchange
** rate of the pair. A group without a currency of its own goes with the
** deal's. */
uint32_t collect_currency(CMO *cmop, int parent, int child)
{
    GROUP *p = grp(cmop, parent), *c = grp(cmop, child);
    if (!p || !c) return 0;
    CURRENCY *pc = check_currency(cmop, p), *cc = check_currency(cmop, c);
    if (pc == cc) return 0;
    // A rate of exactly 0.0 stands for unknown. The rate is asked for from the child's currency to
    // the parent's, the direction in which the cash is collected.
    if (cm_deal_forex_exchange_rate_known(cmop, cc, pc, 4) == 0.0) {
        const std::string cn = ename(cmop, c);
        fatal(cmop, cmopars_fmt("CURR_EXCHANGE_RATE [%s,%s] required to collect CF from %s to %s", pc->currency_code,
                                cc->currency_code, cn.c_str(), ename(cmop, p)));
    }
    return 0;
}

} // namespace

void cm_refresh_group_pricing_units(CMO *cmop, GROUP *gp)
{
    if (gp) pricing_units(cmop, gp, 0);
}

void cm_resetg_group_has_assets(CMO *cmop, int g) { reset_nothing(cmop, g); }
uint32_t cm_collectg_group_has_assets(CMO *cmop, int parent, int child) { return collect_assets(cmop, parent, child); }
void cm_resetg_currency_qa(CMO *cmop, int g) { reset_nothing(cmop, g); }
uint32_t cm_collectg_currency_qa(CMO *cmop, int parent, int child) { return collect_currency(cmop, parent, child); }

void cm_validate_prospectus_groups_tree(CMO *cmop, GROUP *gp, GROUP *cover)
{
    if (gp) prospectus_tree(cmop, gp, cover, 0);
}

// A group is ground if it is declared so or carries collateral flags. The answer can change while
// the deal is being finalised: cm_finalize_groups sets the collateral flag from the pools first,
// and its later steps depend on that.
bool cm_group_is_ground(const GROUP *gp)
{
    return gp->group_is_ground ||
           (gp->group_collat_flags & (GROUP_HOLDS_COLLAT | GROUP_HAS_REREMIC | GROUP_HAS_COLLAT | GROUP_HAS_PROPERTIES));
}

bool cm_group_has_formula(const GROUP *gp) { return gp->group_formula_expr || gp->group_subset_exprp; }

/* ---- The association set of COLLAT_GROUPS INDEPENDENT ---- */

void cm_set_assoc_groups(CMO *cmop, int n, const int32_t *groupnos)
{
    // Each group in the list gets its own copy of the whole list, itself included: for 1, 3, 4 all
    // three groups hold the set 1, 3, 4. Separate copies let a group be freed or given a new set
    // without touching the others.
    for (int i = 0; i < n; i++) {
        GROUP *gp = cm_setup_group(cmop, groupnos[i]);
        if (!gp) continue;
        {
            /* Graded: a skipped check records the association anyway, a
            ** second one replacing the first. */
            CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
            if (check.active()) {
                if (gp->group_no == 0)
                    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, "INDEPENDENT GROUP setting not allowed for group 0", "", "");
                else if (gp->group_assoc_set) {
                    char msg[400];
                    if (gp->group_name[0])
                        snprintf(msg, sizeof msg, "Group %.300s appears in multiple INDEPENDENT GROUP associations",
                                 cm_longname(gp->group_name));
                    else
                        snprintf(msg, sizeof msg, "Group %d appears in multiple INDEPENDENT GROUP associations", gp->group_no);
                    cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
                }
            }
        }
        if (gp->group_assoc_set) norvasys_free(gp->group_assoc_set, 0, &cmop->cmo_sys, nullptr);
        gp->group_assoc_set = (int16_t *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(int16_t), &cmop->cmo_sys,
                                                                   nullptr);
        for (int k = 0; k < n; k++) gp->group_assoc_set[k] = (int16_t)groupnos[k];
        gp->group_n_assoc_set = (int16_t)n;
    }
}

// Pointers and counts are cleared along with the memory, so the group can be released again or
// given new fields.
void cm_free_group_tree_fields(CMO *cmop, GROUP *gp)
{
    release_map(cmop, gp);
    release_pricing_vects(cmop, gp);
    if (gp->group_assoc_set) norvasys_free(gp->group_assoc_set, 0, &cmop->cmo_sys, nullptr);
    gp->group_assoc_set = nullptr;
    gp->group_n_assoc_set = 0;
}

/* ---- Association maps ---- */

namespace {

// Sizes everything by the highest group number at this moment, so no group may be added during a
// walk. The marks take a byte for each pair of groups, which grows with the square of the group
// count.
Walk new_walk(CMO *cmop)
{
    const size_t n = (size_t)cmop->cmo_max_groupno + 1;
    return Walk{std::vector<GROUP *>(n, nullptr), std::vector<std::vector<unsigned char>>(n, std::vector<unsigned char>(n, 0)),
                std::vector<unsigned char>(n, 0)};
}

} // namespace

// The caller supplies depth + 1 groups, and depth must not exceed cmo_max_groupno. The record of
// earlier paths starts empty on each call, but existing maps are kept and gain bits.
void cm_walk_group_association_tree(CMO *cmop, GROUP **path, int depth)
{
    Walk w = new_walk(cmop);
    for (int i = 0; i <= depth && i < (int)w.path.size(); i++) w.path[(size_t)i] = path[i];
    walk(cmop, w, depth);
}

void cm_build_group_association_map(CMO *cmop)
{
    if (!cmop->cmo_vgroupp || cmop->cmo_max_groupno < 0) return;
    // All maps are released before the first walk, because a walk writes into the maps of other
    // groups too. Releasing them one by one along the way would throw away bits already entered.
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = grp(cmop, g)) release_map(cmop, gp);
    // One record serves all starting points, so a group reached from several of them isn't walked
    // again without need. Subset groups are not starting points, since their constituents lead to
    // them.
    Walk w = new_walk(cmop);
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = grp(cmop, g);
        if (!gp || gp->group_n_parents > 0 || gp->group_subset_exprp) continue;
        w.path[0] = gp;
        walk(cmop, w, 0);
    }
}

// Marks the group itself and everything below it, intermediate groups as well as ground ones. The
// array needs an entry for each number up to cmo_max_groupno, and marks already set are left in
// place, so calls for several groups add up. A subset group is marked but not opened up.
void cm_expand_group_to_ground_groups(CMO *cmop, int g, int *marks)
{
    std::vector<int> todo{g};
    std::vector<unsigned char> seen((size_t)cmop->cmo_max_groupno + 2, 0);
    while (!todo.empty()) {
        const int x = todo.back();
        todo.pop_back();
        // The range test protects the two writes below, and the seen test keeps shared or circular
        // members from being expanded twice.
        if (x < 0 || x > cmop->cmo_max_groupno || seen[x]) continue;
        seen[x] = 1;
        marks[x] = 1;
        GROUP *gp = grp(cmop, x);
        if (!gp || gp->group_subset_exprp) continue;
        for (int i = 0; i < gp->group_nmembers; i++) todo.push_back(gp->group_members[i]);
    }
}

/* ---- Validation ---- */

int count_paths_to_root(CMO *cmop, GROUP *gp, int depth)
{
    std::vector<signed char> memo((size_t)(cmop->cmo_max_groupno + 1 > 0 ? cmop->cmo_max_groupno + 1 : 0), -1);
    return paths_to_root(cmop, gp, depth, memo);
}

// Expects the root to be set and the members to be linked, as cm_finalize_groups leaves them. It
// is more than a check: it also creates cash pools and fills in prospectus marks.
void cm_validate_group_tree(CMO *cmop)
{
    GROUP *root = cmop->cmo_root_groupp;
    if (!root) {
        fatal(cmop, "ROOT group not defined");
        return;
    }
    const int maxg = cmop->cmo_max_groupno;
    GROUP *g0 = grp(cmop, 0);
    // Collateral on group 0 is fine while it is the only ground group. It is an error once another
    // group holds collateral too, since the items on group 0 then lack a group tag.
    if (g0 && cm_group_is_ground(g0))
        for (int g = 1; g <= maxg; g++)
            if (GROUP *gp = grp(cmop, g); gp && cm_group_is_ground(gp))
                fatal(cmop, "Deal uses GROUPs, so each collateral item must relate to a GROUP. At least one collateral "
                            "item has no GROUP tag.");
    for (int g = 0; g <= maxg; g++) {
        GROUP *gp = grp(cmop, g);
        // The cash pool is made only if the first slot is empty, so a pool read from the deal is
        // kept and a second validation adds none.
        if (gp && cm_group_is_ground(gp) && !gp->group_cash_pools[0] && is_cash_deal(cmop)) cm_make_cash_pip(cmop, gp);
        if (gp && cm_group_is_ground(gp) && gp->group_cash_pools[1])
            fatal(cmop, cmopars_fmt("%s couldn't have two CASH collateral elements (loan %s and loan %s)", ename(cmop, gp),
                                    gp->group_cash_pools[0] ? cm_pip_name(gp->group_cash_pools[0]) : "",
                                    cm_pip_name(gp->group_cash_pools[1])));
    }
    // Shared by the whole loop, so the paths of a group are counted once even if many groups hang
    // below it.
    std::vector<signed char> memo((size_t)(maxg >= 0 ? maxg + 1 : 0), -1);
    for (int g = 0; g <= maxg; g++) {
        GROUP *gp = grp(cmop, g);
        if (!gp) {
            fatal(cmop, cmopars_fmt("GROUP %d is missing in deal %.200s - should have all groups up to GROUP %d ", g,
                                    cmop->cmo_dealname ? cmop->cmo_dealname : "", maxg));
            continue;
        }
        // Gives unlisted groups a value distinct from both the listed and the visited mark, so
        // that 0 no longer occurs in a deal that has a prospectus list.
        if (cmop->cmo_prospectus_groups && gp->group_is_prospectus == 0) gp->group_is_prospectus = 2;
        const int paths = paths_to_root(cmop, gp, 0, memo);
        // Two or more paths would make a group's collateral count twice in the root. No path at
        // all is fatal for a ground group, whose collateral would be left out; other groups,
        // subset groups among them, may stand outside the tree.
        if (paths >= 2)
            fatal(cmop, cmopars_fmt("Multiple paths to root at %s(%d)", short_name(gp).c_str(), g));
        else if (paths == 0 && cm_group_is_ground(gp))
            fatal(cmop, cmopars_fmt("No path from ground group %s(%d) to root", short_name(gp).c_str(), g));
        else if (paths == 0 && cmop->cmo_root_group_kind && !gp->group_subset_exprp &&
                 !(gp->group_pnote_names && gp->group_pnote_names->strv_n > 0) &&
                 gp->group_nmembers == root->group_nmembers &&
                 (gp->group_nmembers == 0 ||
                  memcmp(gp->group_members, root->group_members, (size_t)gp->group_nmembers * sizeof(int16_t)) == 0))
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Group %s(%d) duplicates group 0 and should be removed", short_name(gp).c_str(), g));
        if (numeric_name_disagrees(cmop, gp))
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Group number %d was given the name \"%s\" - groups with numerical names must not "
                               "disagree with their assigned group numbers.",
                               g, gp->group_name));
        if (!cm_group_is_ground(gp)) {
            if (!gp->group_subset_exprp) {
                if (gp->group_nmembers < 1) {
                    /* A deal read for some of its groups runs none of the
                    ** others: an update file for its part carries no loans
                    ** of theirs, and none are needed. */
                    if (outside_dealpart(cmop, g)) continue;
                    if (cmopars_errlevel(cmop) >= 0)
                        fatal(cmop, cmopars_fmt("%s used in deal %.200s, but has no collateral", ename(cmop, gp),
                                                cmop->cmo_dealname ? cmop->cmo_dealname : ""));
                    continue;
                }
                if (!gp->group_is_pseudo && gp->group_n_xrs > 0)
                    for (int i = 0; i < gp->group_nmembers; i++)
                        if (GROUP *s = grp(cmop, gp->group_members[i]); s && !cm_matching_xrs(cmop, gp, s)) {
                            const std::string pn = ename(cmop, gp);
                            fatal(cmop, cmopars_fmt("XRS in group (%s) is different from its subgroup %s", pn.c_str(),
                                                    ename(cmop, s)));
                        }
                if (gp->group_has_intshort || gp->group_has_credit) cm_validate_cf_adjustment(cmop, gp);
                // Group 0 is exempt in this branch, but not when it is itself the ground group:
                // the ground branch below has no such test.
                if (cmop->cmo_has_indep_groups && g >= 1) independent_checks(cmop, gp);
            }
        } else {
            if (gp->group_nmembers > 0) fatal(cmop, cmopars_fmt("(%s) GROUND group may not have subgroups", ename(cmop, gp)));
            if (cmop->cmo_has_indep_groups) independent_checks(cmop, gp);
        }
        /* 5.7 */
        if (cmop->cmo_currency_id == -1 && gp->group_subset_exprp) subset_currency(cmop, gp);
    }
    /* 6. */
    if (cmop->cmo_prospectus_groups && cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE) cm_validate_prospectus_groups(cmop);
}

void cm_validate_prospectus_groups(CMO *cmop)
{
    if (!cmop->cmo_root_groupp) return;
    // The marks are restored at the end of the body and again in the second function, which covers
    // an error raised halfway through the walk.
    cm_run_trapped(cmop, [&] {
        cm_validate_prospectus_groups_tree(cmop, cmop->cmo_root_groupp, nullptr);
        for (int g = 0; g <= cmop->cmo_max_groupno; g++)
            if (GROUP *gp = grp(cmop, g); gp && gp->group_is_prospectus == PROSPECTUS_LISTED)
                graded(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("%s in PROSPECTUS_GROUP list but not in primary group tree", ename(cmop, gp)));
        restore_prospectus_marks(cmop);
    }, [&] { restore_prospectus_marks(cmop); });
}

void cm_validate_cf_adjustment(CMO *cmop, GROUP *gp)
{
    if (gp->group_no == 0 && cmop->cmo_root_classp && cmop->cmo_root_classp->class_distrib_class == 4 &&
        (gp->group_has_credit || gp->group_has_intshort)) {
        const std::string gn = ename(cmop, gp);
        fatal(cmop, cmopars_fmt("%s may not have %s, because its subgroups are ROOT_LIST", gn.c_str(),
                                gp->group_has_credit ? "EXTERNAL CREDIT" : "INTEREST_SHORTFALL Compensate RULES"));
    }
    cf_adjustment_below(cmop, gp, 0);
}

// Only ordinary and exchange tranches count as references. The whole tranche list is scanned when
// none matches.
int cm_group_is_referenced_by_tranches(CMO *cmop, int g)
{
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
        if ((t->t_kind == TRANCHE_KIND_ORDINARY || t->t_kind == TRANCHE_KIND_EXCHANGE) &&
            cm_tranche_groupno(cmop, t->t_trancheno) == g)
            return 1;
    return 0;
}

// Adds a cash pool with no balance to the end of the deal's pool list, so the order of the
// existing pools is unchanged, and enters it in the group's first cash slot.
void cm_make_cash_pip(CMO *cmop, GROUP *gp)
{
    POOL_INFO *pip = cm_alloc_pip(cmop);
    POOL_INFO **tail = &cmop->cmo_mpip;
    while (*tail) tail = &(*tail)->pi_nextp;
    *tail = pip;
    gp->group_cash_pools[0] = pip;
    pip->pi_groupno = gp->group_no;
    pip->pi_category = PI_CATEGORY_CASH;
    pip->pi_origbal = 0.0;
    pip->pi_factors[0] = 1.0;
    pip->pi_pct_princ = pip->pi_pct_int = 100.0;
    cm_pip_servp(cmop, pip);
    std::string name = gp->group_no == 0 ? std::string("CASH")
                       : gp->group_name[0] ? "CASH_" + short_name(gp)
                                           : cmopars_fmt("CASH_%d", gp->group_no);
    // Cut to leave room for the terminating null, which the copy below includes through the + 1.
    if (name.size() > PI_NAME_SIZE - 1) name.resize(PI_NAME_SIZE - 1);
    memcpy(pip->pi_pnum, name.c_str(), name.size() + 1);
}

/* ---- Finalisation ---- */

void cm_finalize_groups(CMO *cmop)
{
    /* 1. */
    GROUP *g0 = cm_setup_group(cmop, 0);
    if (!g0) return;
    /* A group that a pool names holds collateral. */
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (GROUP *gp = grp(cmop, pip->pi_groupno)) gp->group_collat_flags |= GROUP_HOLDS_COLLAT;
    /* 2. */
    if (cmop->cmo_root_groupp != g0) {
        // Group 0 is about to become the parent of the declared root or of the ground groups, so
        // it must not already have members of its own.
        if (g0->group_nmembers > 0) fatal(cmop, "Group 0 declared, but not as ROOT group");
        if (GROUP *r = cmop->cmo_root_groupp) {
            // A root declared under another number becomes a subgroup of group 0. If none was
            // declared, the ground groups are hung directly under group 0, unless group 0 holds
            // the collateral itself.
            cm_add_subgroup(cmop, g0, r);
        } else if (!cm_group_is_ground(g0)) {
            for (int g = 1; g <= cmop->cmo_max_groupno; g++)
                if (GROUP *gp = grp(cmop, g); gp && cm_group_is_ground(gp)) cm_add_subgroup(cmop, g0, gp);
        }
        // Must be in place before the validation below, because the path count ends at
        // cmo_root_groupp.
        cmop->cmo_root_groupp = g0;
    } else if (cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST &&
               !(cmop->cmo_root_classp && cmop->cmo_root_classp->class_distrib_class == 4)) {
        graded(cmop, CM_ERRLEVEL_EXTENDED, "non-ROOT_LIST deal can't have explicit \"GROUP 0 ROOT_LIST\" declaration.");
    }
    /* 3. */
    if (!(cmop->cmo_xrs_flags & 1)) {
        if (cmop->cmo_coll_need_bits & CMO_COLL_NEED_XRS_IO)
            graded(cmop, CM_ERRLEVEL_SERIOUS, "XRS_IO_RATE functions cannot be used in deals without XRS");
    } else {
        cm_setup_delayed_blk_vxrsp(cmop);
    }
    /* 4. */
    if (cmop->cmo_has_intshort_rules) add_missing_intshort(cmop);
    /* 5. */
    cm_validate_group_tree(cmop);
    /* 6. */
    if (cmop->cmo_currency_id == -1) cm_refresh_group_tree(cmop, 0, 0, 0, cm_resetg_currency_qa, cm_collectg_currency_qa);
    /* 7. */
    cm_refresh_group_tree(cmop, 0, 0, 0, cm_resetg_group_has_assets, cm_collectg_group_has_assets);
    // Subset groups gather their flags after the tree refresh, so that they include what the
    // refresh collected in their constituents.
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = grp(cmop, g);
        if (!gp || !gp->group_subset_exprp) continue;
        for (int i = 0; i < gp->group_nmembers; i++)
            if (GROUP *c = grp(cmop, gp->group_members[i])) gp->group_has_assets |= c->group_has_assets;
    }
    /* 9. */
    cm_refresh_group_tree(cmop, 0, 0, 0, nullptr, nullptr);
    /* 10. */
    cm_build_group_association_map(cmop);
    /* 11, 12. */
    servicer_advance(cmop);
    /* 13. */
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = grp(cmop, g); gp && !gp->group_subset_exprp) cm_refresh_group_pricing_units(cmop, gp);
    /* 14. */
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = grp(cmop, g); gp && !gp->group_subset_exprp && gp->group_pricing_unit <= 0)
            release_pricing_vects(cmop, gp);
    /* 15. From here on a reference to a group number above the highest
    ** one is an error, not a new empty group. */
    cmop->cmo_group_stage = 2;
    // A non-zero mode makes cm_setup_group refuse numbers above cmo_max_groupno. An empty slot at
    // or below that number can still be filled.
    cmop->cmo_group_creation_mode = 2;
    /* 16. */
    int a = cmop->cmo_qelmmiscp ? cmop->cmo_qelmmiscp->qelmmisc_alteruse.altu_max_n_addl_groups : 0;
    if (cm_child_takes_no_added_groups(cmop)) a = 0;
    // The highest usable number is CMO_MAX_GROUPS - 1. If 5 more groups are asked for and 3
    // numbers remain, a becomes 3; if none remain it becomes 0 and the function returns below.
    if (cmop->cmo_max_groupno + a > CMO_MAX_GROUPS - 1) a = CMO_MAX_GROUPS - 1 - cmop->cmo_max_groupno;
    if (a < 1) return;
    cmop->cmo_n_addl_groups = a;
    const int want = cmop->cmo_max_groupno + a;
    // Only the pointer table grows. cmo_max_groupno stays as it is, so the reserved slots remain
    // outside the loops and lookups until groups are really added.
    if (cmop->cmo_vgroup_alloc < want) {
        auto *v = (GROUP **)norvasys_sizemalloc_exact((int64_t)(want + 1) * (int64_t)sizeof(GROUP *), &cmop->cmo_sys,
                                                      nullptr);
        // The + 1 is there because cmo_vgroup_alloc is an index and not a count. With alloc and
        // highest number both 4 and 3 groups added, want is 7: eight slots are allocated and five
        // pointers copied, the rest being expected to come zeroed from the allocator.
        memcpy(v, cmop->cmo_vgroupp, (size_t)(cmop->cmo_vgroup_alloc + 1) * sizeof(GROUP *));
        norvasys_free(cmop->cmo_vgroupp, 0, &cmop->cmo_sys, nullptr);
        cmop->cmo_vgroupp = v;
        cmop->cmo_vgroup_alloc = want;
    }
    // Adds to a running total, while cmo_n_addl_groups above is overwritten. It is done even when
    // the table already had enough room.
    cmop->cmo_n_reserved_addl += a;
}
