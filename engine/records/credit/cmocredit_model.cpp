/*
** The credit model of a whole-loan deal's class tree: the support basis and
** its groups, the class and tranche relation matrices, the per-block support
** settings, the tranche credit-support records and the model's checks.
*/
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/credit/cmocredit_int.h"
#include "engine/load/cmodealref.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/rules/cmopayrule.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_vect.h"
#include "engine/runtime/cmorelease_hooks.h"

using namespace cmocredit;

namespace {

// Grows the list by one slot before storing: the current count is passed as the old size and count
// plus one as the new size, and the count itself only moves after the store. The number is
// narrowed to 16 bits.
void append_basis_group(CMO *cmop, int g)
{
    cmop->cmo_support_basis_groupnos = (int16_t *)norvasys_extend_vect_loc(
        (void **)&cmop->cmo_support_basis_groupnos, cmop->cmo_n_support_basis_groups, cmop->cmo_n_support_basis_groups + 1, sizeof(int16_t), 4, &cmop->cmo_sys, nullptr);
    cmop->cmo_support_basis_groupnos[cmop->cmo_n_support_basis_groups++] = (int16_t)g;
}

bool top_level(CMO *cmop) { return cmop->cmo_mommy_cmop == nullptr; }

/* The support-basis list. */
void build_support_basis_list(CMO *cmop)
{
    // Runs once per deal. Without the CSB_GROUP bit the list stays empty, and
    // cm_build_credit_model then gives the support role to group 0 alone.
    if (cmop->cmo_support_basis_groups_built || !(cmop->cmo_credit_support_basis & CSB_GROUP)) return;
    CLASS *root = cmop->cmo_root_classp;
    if (root && is_rootlist(root)) {
        const int n = root->class_n_subclasses;
        GROUP *r = cmop->cmo_root_groupp;
        // Chooses where the group numbers come from. A ROOT_GROUP_ROOT group whose size differs
        // from ROOT's subclass count supplies its own members. Otherwise there is one entry per
        // subclass: the matching member of a ROOT_LIST group, or plain 1 to n. With three
        // subclasses, a ROOT_LIST of 4, 7, 9 gives 4, 7, 9, and no root group gives 1, 2, 3.
        if (r && r->group_nmembers != n && cmop->cmo_root_group_kind == ROOT_GROUP_ROOT) {
            for (int i = 0; i < r->group_nmembers; i++) append_basis_group(cmop, r->group_members[i]);
        } else {
            /* A ROOT_LIST group too short for ROOT's subclasses would be read
            ** past its end. */
            if (r && cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST && r->group_nmembers < n)
                fatal(cmop, cmopars_fmt("ROOT_LIST group %s has %d subgroups, fewer than the %d subclasses of ROOT",
                                        group_shown(r).c_str(), r->group_nmembers, n));
            // Class positions count from 1 while group_members counts from 0, hence the i - 1.
            // Members of a ROOT_LIST group beyond the n-th are not used.
            for (int i = 1; i <= n; i++)
                append_basis_group(cmop, r && cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST
                                             ? r->group_members[i - 1]
                                             : i);
        }
    } else {
        // A top-level deal asking for a group basis with two or more subclasses but no root list
        // is reported. If the report lets the run go on, the deal is treated as one basis, group
        // 0.
        if (root && root->class_n_subclasses >= 2 && top_level(cmop))
            graded(cmop, cm_credit_paid_down_level(cmop),
                   "CREDIT_SUPPORT_BASIS is CREDIT_BASIS_GROUP_xxx, but support groups are not declared.");
        append_basis_group(cmop, 0);
    }
    cmop->cmo_support_basis_groups_built = 1;
}

/* The graded checks of the list. */
void check_support_basis_list(CMO *cmop)
{
    if (errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    const int n = cmop->cmo_n_support_basis_groups;
    const bool crossed = cmop->cmo_credit_support_basis & CSB_CROSSED;
    if (top_level(cmop) && n >= 2) {
        bool multi_assoc = false;
        for (int i = 0; i < n; i++) {
            const int g = cmop->cmo_support_basis_groupnos[i];
            GROUP *gp = cm_groupp_or_die(cmop, g);
            if (!gp) continue;
            if (cmop->cmo_has_collat_groups && gp->group_n_assoc_set > 1) multi_assoc = true;
            // Counts the later list entries that contain group g, leaving out group 0. In a
            // crossed deal one containing group is accepted: if group 1 lies in both 2 and 3,
            // count reaches 2 and the list is reported.
            int count = 0;
            for (int j = i + 1; j < n; j++) {
                const int h = cmop->cmo_support_basis_groupnos[j];
                GROUP *hp = cm_groupp_or_die(cmop, h);
                if (!hp || !cm_group_is_in_groupX(cmop, g, h, 0)) continue;
                // Without crossing, a contained group is an error at once, unless that group
                // carries pnote names.
                if (!crossed && !gp->group_pnote_names)
                    graded(cmop, CM_ERRLEVEL_EXTENDED,
                           std::string("Support basis groups must be independent: group ") + group_shown(gp) +
                               " is contained in group " + group_shown(hp));
                if (h != 0) count++;
            }
            if (crossed && count >= 2)
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("Invalid support basis group list: group %d is contained in multiple groups", g));
        }
        // When the deal has collateral groups, a crossed basis needs at least one listed group
        // with more than one associated set. This can only be judged after the whole list has been
        // walked.
        if (crossed && cmop->cmo_has_collat_groups && !multi_assoc)
            graded(cmop, CM_ERRLEVEL_EXTENDED, "GROUP_CROSSED support basis is incompatible with independent support basis groups");
    }
    // Sized from the highest group number so that it can hold group 0 to the maximum. The loop
    // below is bounded by the returned count and by the vector size, so a larger count can't read
    // past the end.
    std::vector<int16_t> basis((size_t)cmop->cmo_max_groupno + 2);
    const int nb = cmo_get_support_basis_groups(cmop, basis.data(), (int)basis.size(), 0);
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || !gp->group_excess_interest_stdvar) continue;
        bool in = false;
        for (int i = 0; i < nb && i < (int)basis.size(); i++) in = in || basis[(size_t)i] == g;
        if (!in)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("STANDARDIZE EXCESS_INTEREST not allowed for non-credit-support group %s",
                               group_entity_name(cmop, g).c_str()));
    }
}

// True when the deal has a pay-down date and its latest update falls in the month after the
// pay-down or later, which is the case cm_credit_paid_down_level grades as LIGHT.
bool paid_down_by_latest(CMO *cmop)
{
    return cmop->cmo_deal_paid_down_date && cm_credit_paid_down_level(cmop) == CM_ERRLEVEL_LIGHT;
}

/* Junior chains longer than the class count. */
void check_junior_chains(CMO *cmop)
{
    if (!top_level(cmop) || errlevel(cmop) < CM_ERRLEVEL_SERIOUS) return;
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) {
        int n = 0;
        for (CLASS *j = c->class_next_junior; j; j = j->class_next_junior) {
            // A chain without a loop can't hold more links than there are classes, so passing that
            // count proves a loop. The break is what ends the walk, since a looping chain has no
            // null end. Each class whose chain runs into the loop gets its own report.
            if (++n > cmop->cmo_nclasses) {
                graded(cmop, CM_ERRLEVEL_SERIOUS,
                       cmopars_fmt("Circular reference in class_next_junior chain (at class %s)", c->class_name));
                break;
            }
        }
    }
}

/* The per-block support settings. */
void block_support_settings(CMO *cmop)
{
    const int ncred = cmop->cmo_ncredits;
    // Collects the marks of a block that has no vector of its own, so that storage is only made
    // for blocks that turn out to have a mark. The extra element keeps the vector non-empty when
    // there are no credits.
    std::vector<unsigned char> scratch((size_t)ncred + 1);
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        CLASS *c = b->pb_classp;
        GROUP *g = nullptr;
        if (c) {
            // Both bits of the mask must be present in the ancestors' types; one of them alone
            // doesn't set the flag.
            if ((c->class_ancestor_writedown_types & 10) == 10) b->pb_support_flags |= 2;
            if ((c->class_support_flags & CLSF_SUPPORT_BASIS_FORMULA) && cmo_get_support_formula_source_class(cmop, c, 0)) {
                for (auto &m : b->pb_credit_method) m = -2;
                b->pb_flags |= BLOCK_FLAG_FORMULA_SUPPORT;
            }
        } else if (b->pb_tranche_kind != TRANCHE_KIND_EXCHANGE) {
            // A block with no class takes no part in credit support unless it is an exchange
            // block. class_of_tranche and tranche_credsupp_records both pass over blocks with this
            // flag.
            b->pb_flags |= BLOCK_FLAG_NO_CREDSUPP;
        }
        // A block with an explicitly given support group keeps it. Other blocks take both group
        // numbers from their class, so the class numbers must be final before this runs.
        if (!(b->pb_flags & BLOCK_FLAG_EXPLICIT_SUPPORT_GROUP) && c) {
            g = cm_groupp_or_die(cmop, c->class_support_groupno);
            b->pb_support_groupno = c->class_support_groupno;
            b->pb_senior_support_groupno = c->class_support_senior_groupno;
            // A block is crossed when its senior group is set and differs from its own group.
            // Groups 3 and 1 make it crossed; 3 and 3, or 3 and 0, do not. The deal-wide mark set
            // here is what cm_build_credit_model tests later for a crossed basis without crossed
            // blocks.
            if (b->pb_support_groupno != b->pb_senior_support_groupno && b->pb_senior_support_groupno != 0) {
                b->pb_is_crossed = 1;
                cmop->cmo_has_crossed_blocks = 1;
                const bool support_only = (c->class_support_flags & CLSF_SUPPORT_BALANCE) &&
                                          !(c->class_support_flags & CLSF_SUPER_SUPPORT_BALANCE);
                // The group's own method wins over the deal's. If both are zero, or the class is
                // support-balance only, the block's methods are left as they were.
                const int m = g && g->group_credit_method ? g->group_credit_method : cmop->cmo_credit_method;
                if (!support_only && m)
                    for (auto &cm : b->pb_credit_method) cm = (signed char)m;
            }
        }
        // Reached with no group when the block's group was explicit, when it has no class, or when
        // the first lookup found nothing. The number stored on the block is then the one to use.
        if (!g) g = cm_groupp_or_die(cmop, b->pb_support_groupno);
        if (g && g->group_is_pseudo >= GROUP_PSEUDO_PNOTE && g->group_is_pseudo <= GROUP_PSEUDO_PNOTE_TRUST &&
            g->group_fully_associated <= 0)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("PNOTE group %s is not fully set up, and cannot be used as support basis group",
                               group_shown(g).c_str()));
        if (ncred < 1) continue;
        unsigned char *v = b->pb_enhanced_by ? b->pb_enhanced_by : scratch.data();
        bool any = false;
        for (int k = 0; k < ncred; k++) {
            // The sources are tried in order and the first hit wins: the support group gives 1,
            // the class gives 3, and an exchange class takes the byte of its first combined class.
            // A credit marked on both group and class therefore ends as 1.
            unsigned char byte = 0;
            if (g && g->group_enhanced_by && g->group_enhanced_by[k]) {
                byte = 1;
            } else if (c && c->class_enhanced_by && c->class_enhanced_by[k]) {
                byte = 3;
            } else if (c && c->class_ncombine > 0 && c->class_vcombinep[0]) {
                CLASS *k0 = c->class_vcombinep[0];
                bool taken = false;
                if (k0->class_enhanced_by && k0->class_enhanced_by[k]) {
                    byte = k0->class_enhanced_by[k];
                    taken = true;
                } else if (c->class_ncombine == 1) {
                    // The block of the combined class is consulted only when exactly one class is
                    // combined. If it has no mark either, the byte already held for this block is
                    // kept.
                    const BLOCK *fb = first_block(k0);
                    if (fb && fb->pb_enhanced_by && fb->pb_enhanced_by[k]) {
                        byte = fb->pb_enhanced_by[k];
                        taken = true;
                    } else {
                        byte = v[k];
                    }
                }
                // For these exchange types the mark is also handed back to the first block of the
                // combined class. Only a zero byte is filled, so a mark that block already has is
                // not replaced.
                if (taken && (c->class_exchange_type == 2 || c->class_exchange_type == 4 || c->class_exchange_type == 7))
                    if (BLOCK *fb = k0->class_nblocks > 0 ? k0->class_vblkp[0] : nullptr) {
                        unsigned char *fv = cm_enhanced_by_vect(cmop, &fb->pb_enhanced_by);
                        if (!fv[k]) fv[k] = byte;
                    }
            }
            if (byte) {
                v[k] = byte;
                any = true;
            }
        }
        // The scratch marks become the block's own vector only if at least one was set, so a null
        // pb_enhanced_by means that no credit enhances the block. Readers test the pointer first.
        if (any && !b->pb_enhanced_by) {
            unsigned char *own = cm_enhanced_by_vect(cmop, &b->pb_enhanced_by);
            memcpy(own, scratch.data(), (size_t)ncred);
        }
        // The scratch is shared by all blocks of the walk; without this reset the next block would
        // inherit these marks.
        std::fill(scratch.begin(), scratch.end(), 0);
    }
}

/* Senior tranche types beside subordinate ones under pro rata. */
void check_prorata_seniority(CMO *cmop)
{
    if (!top_level(cmop) || cmop->cmo_deal_paid_down_date || errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    if (cmop->cmo_dealname && strcmp(cmop->cmo_dealname, "HMT05001") == 0) return;
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) {
        if (!is_prorata(c) || c->class_is_subord || c->class_modeling_only || c->class_n_subclasses < 1) continue;
        CLASS *m = nullptr;
        bool modeling = false;
        for (int i = 0; i < c->class_n_subclasses; i++) {
            CLASS *s = c->class_vsubp[i];
            // Ends up as the last subordinate subclass, which is the one named in the message. A
            // single modeling-only subclass excuses the whole class.
            if (s->class_is_subord) m = s;
            if (s->class_modeling_only) modeling = true;
        }
        if (!m || modeling) continue;
        for (int i = 0; i < c->class_nblocks; i++) {
            BLOCK *b = c->class_vblkp[i];
            if (!b || !b->pb_is_senior_type) continue;
            bool delinq_cover = false;
            for (int k = 0; b->pb_enhanced_by && k < cmop->cmo_ncredits; k++)
                if (b->pb_enhanced_by[k] && cm_credit_covers_delinq(cmop, k)) delinq_cover = true;
            if (delinq_cover) continue;
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("Prorata class %s has both subordinate (\"%s\")(MEZ/JUN) and senior subclass tranche types %s(SEN)",
                               c->class_name, m->class_name, dbgname_from_blockno(cmop, b->pb_blockno)));
        }
    }
}

/* The tranche relations from the classes of the tranches. */
void tranche_relations(CMO *cmop)
{
    std::vector<std::pair<int, CLASS *>> trs;
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) {
        if (t->t_trancheno == 0 && !cmop->cmo_resid_declared) continue;
        // The matrix has cmo_ntranches + 1 rows, so numbers 0 to cmo_ntranches are valid indexes
        // and others must be dropped before the pair loop writes.
        if (t->t_trancheno < 0 || t->t_trancheno > cmop->cmo_ntranches) continue;
        if (t->t_kind != TRANCHE_KIND_ORDINARY && t->t_kind != TRANCHE_KIND_EXCHANGE) continue;
        if (!cmop->cmo_credsupp_reporting_limited && (t->t_flags & TRANCHE_FLAG_NO_CREDSUPP)) continue;
        // The class is looked up once per tranche here, not once per pair, since class_of_tranche
        // may walk the whole block list.
        trs.emplace_back(t->t_trancheno, class_of_tranche(cmop, t));
    }
    for (auto &[i, p] : trs)
        for (auto &[j, q] : trs)
            if (i != j && p && q) cmop->cmo_tranche_relation[i][j] = rel(cmop, p, q);
}

/* Relations carried along the exchanges: a column on which every
** qualifying tranche given up agrees passes to the tranches received that
** have none there. */
void exchange_tranche_relations(CMO *cmop)
{
    const int n = cmop->cmo_tranche_relation_n;
    // A given tranche counts only if its number fits the matrix, it exists with blocks, and its
    // kind is accepted. Others are ignored and don't break the agreement of the rest.
    auto qualifies = [&](int trno) -> bool {
        if (trno < 0 || trno >= n || trno > cmop->cmo_ntranches) return false;
        TRANCHE *t = nullptr;
        for (TRANCHE *p = cmop->cmo_first_trp; p && !t; p = p->t_next)
            if (p->t_trancheno == trno) t = p;
        if (!t || !t->t_block_list) return false;
        return t->t_kind == 0 || t->t_kind == 2 || t->t_kind == 3 || t->t_kind == TRANCHE_KIND_EXCHANGE;
    };
    for (const EXCHANGE *egp = cmop->cmo_exchanges; egp; egp = egp->eg_next) {
        int first = -1;
        for (int i = 0; i < egp->eg_ngiven && first < 0; i++)
            if (qualifies(egp->eg_given[i])) first = i;
        if (first < 0) continue;
        // This local is the raw tranche matrix and hides the class relation accessor of the same
        // name within the loop.
        unsigned char **rel = cmop->cmo_tranche_relation;
        const int f = egp->eg_given[first];
        for (int c = 0; c < n; c++) {
            const unsigned char v = rel[f][c];
            if (v == 0) continue;
            // If given tranches 4 and 5 both hold code 2 in column 9, a received tranche with 0
            // there gets 2. If 5 held 0 or another code, nothing would pass for that column.
            bool same = true;
            for (int k = first + 1; k < egp->eg_ngiven && same; k++)
                if (qualifies(egp->eg_given[k]) && rel[egp->eg_given[k]][c] != v) same = false;
            if (!same) continue;
            for (int r = 0; r < egp->eg_nreceived; r++) {
                const int t = egp->eg_received[r];
                // Filled in place, so a tranche received in one exchange can pass its new
                // relations on when it is given up in an exchange further down the list.
                if (t >= 0 && t < n && rel[t][c] == 0) rel[t][c] = v;
            }
        }
    }
}

/* The tranches' credit-support records. */
void tranche_credsupp_records(CMO *cmop)
{
    // Makes one allocation holding three records. cm_free_credit_model releases it with a single
    // free, so the records must not be allocated one by one.
    auto make3 = [&](CREDSUPP_REC **recpp) {
        *recpp = (CREDSUPP_REC *)norvasys_sizemalloc_exact(3 * (int64_t)sizeof(CREDSUPP_REC), &cmop->cmo_sys, nullptr);
    };
    // The first pass takes the tranches flagged CHILD_CREDSUPP and the second the rest, so that a
    // tranche of the second pass referring to one of the first sees its finished flags and crossed
    // records.
    for (int pass = 0; pass < 2; pass++) {
        for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) {
            if (((t->t_flags & TRANCHE_FLAG_CHILD_CREDSUPP) != 0) != (pass == 0)) continue;
            if (!t->t_block_list) continue;
            if (t->t_kind != 0 && t->t_kind != 2 && t->t_kind != 3 && t->t_kind != TRANCHE_KIND_EXCHANGE) continue;
            if (!t->t_credsupp_recs) make3(&t->t_credsupp_recs);
            // The start value 999 remains as the method when no block of the tranche qualifies. G
            // holds the support group of the first block that does, and later blocks are compared
            // with it.
            int m = 999, G = -1;
            bool crossed = false, first = true;
            for (BLOCK_REF *e = t->t_block_list; e; e = e->trblk_next) {
                // A block reference may hold a pointer or just a number; the number is looked up
                // when the pointer is not set.
                BLOCK *b = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
                if (!b || !(b->pb_counts_for_support || t->t_kind == TRANCHE_KIND_EXCHANGE) ||
                    (b->pb_flags & BLOCK_FLAG_NO_CREDSUPP))
                    continue;
                if (b->pb_support_groupno != b->pb_senior_support_groupno && b->pb_senior_support_groupno) crossed = true;
                const int code = b->pb_credit_method[0];
                if (first) {
                    m = code;
                    G = b->pb_support_groupno;
                    first = false;
                } else if (b->pb_support_groupno != G) {
                    if (m == 0 || code != m) m = -1;
                } else if (code != m) {
                    m = -1;
                }
                t->t_blk_flags_or |= b->pb_support_flags;
            }
            CLASS *tc = class_of_tranche(cmop, t);
            // Methods -3 and -4 fall back to 0 for a class pseudo tranche whose class lies in a
            // single group and has the same support and senior group.
            if ((m == -3 || m == -4) && t->t_kind == TRANCHE_KIND_CLASS_PSEUDO && tc &&
                tc->class_support_groupno == tc->class_support_senior_groupno && tc->class_single_group)
                m = 0;
            for (int k = 0; k < 3; k++) t->t_credsupp_recs[k].csr_method = m;
            if (crossed && !t->t_crossed_credsupp_recs) {
                make3(&t->t_crossed_credsupp_recs);
                for (int k = 0; k < 3; k++) t->t_crossed_credsupp_recs[k].csr_method = m;
            }
            /* The referenced tranche: a child deal's tranche, its number
            ** looked up once by name in the child, or one of this deal. */
            TRANCHE *R = nullptr;
            CMO *child = t->t_credsupp_ref_dealref ? static_cast<DEALREF *>(t->t_credsupp_ref_dealref)->dr_child
                                                   : nullptr;
            if (child) {
                // The number found by name is stored on the tranche, so the search in the child
                // deal is not repeated. Zero or less means that it has not been resolved yet.
                if (t->t_credsupp_ref_trno <= 0) {
                    TRANCHE *c = t->t_credsupp_ref_name ? get_tranche_trp_choice(child, t->t_credsupp_ref_name) : nullptr;
                    if (!c || c->t_trancheno <= 0)
                        fatal(cmop, "Improper reference to tranche in credit support calculation");
                    else
                        t->t_credsupp_ref_trno = c->t_trancheno;
                }
                R = cmo_trancheno_p(child, t->t_credsupp_ref_trno);
            } else if (t->t_credsupp_ref_trno) {
                R = cmo_trancheno_p(cmop, t->t_credsupp_ref_trno);
                if (!R) cm_tranche_errdieno(cmop, t->t_credsupp_ref_trno);
            }
            if (R) {
                // Only the bits under the copied mask are replaced by those of the referenced
                // tranche; the others keep this tranche's values. The block flags are added to,
                // not replaced.
                t->t_flags = (uint16_t)((t->t_flags & ~TRANCHE_FLAGS_CREDSUPP_COPIED) |
                                        (R->t_flags & TRANCHE_FLAGS_CREDSUPP_COPIED));
                t->t_blk_flags_or |= R->t_blk_flags_or;
                // The class takes the tranche's flags before the class flags are read back just
                // below, so the order of these two steps matters.
                if (tc) tc->class_support_flags |= t->t_flags;
                if (R->t_crossed_credsupp_recs && !t->t_crossed_credsupp_recs) make3(&t->t_crossed_credsupp_recs);
            }
            if (tc)
                t->t_flags |= (uint16_t)(tc->class_support_flags & TRANCHE_FLAGS_FROM_CLASS);
            else if (t->t_kind != TRANCHE_KIND_EXCHANGE)
                t->t_flags |= TRANCHE_FLAG_NO_CREDSUPP | TRANCHE_FLAG_NO_XSINT;
        }
    }
}

/* Blocks whose support group is not a support-basis group. */
void check_basis_consistency(CMO *cmop)
{
    if (!top_level(cmop) || errlevel(cmop) < CM_ERRLEVEL_EXTENDED || cmop->cmo_deal_paid_down_date) return;
    std::vector<int16_t> basis((size_t)cmop->cmo_max_groupno + 2);
    const int nb = cmo_get_support_basis_groups(cmop, basis.data(), (int)basis.size(), 0);
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        CLASS *c = b->pb_classp;
        TRANCHE *t = b->pb_trp;
        if (!b->pb_counts_for_support || !c || !t || b->pb_notional_kind || b->pb_no_support_coupon ||
            b->pb_outside_of_deal || b->pb_residual)
            continue;
        if (cm_class_is_strip(cmop, c) && cm_class_is_po(cmop, c)) continue;
        if (t->t_role != TRANCHE_ROLE_BOND) continue;
        if (c->class_support_flags & (CLSF_SUPPORT_BALANCE | CLSF_SUPPORT_BASIS_FORMULA)) continue;
        if (b->pb_flags & BLOCK_FLAG_EXPLICIT_SUPPORT_GROUP) continue;
        if (t->t_special & 2) continue;
        // Written as a negated comparison so that a not-a-number balance is skipped along with
        // zero and negative ones.
        if (!(b->pb_origbal > 0.0)) continue;
        bool in = false;
        for (int i = 0; i < nb && i < (int)basis.size(); i++) in = in || basis[(size_t)i] == b->pb_support_groupno;
        if (in) continue;
        // The number may match no group, so this lookup's result is tested and the message falls
        // back to the bare number.
        GROUP *gp = cm_groupp(cmop, b->pb_support_groupno);
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("Support basis group %s for tranche %s is inconsistent with the list of support basis groups, "
                           "probably due to incorrect list of support groups",
                           gp ? group_shown(gp).c_str() : std::to_string(b->pb_support_groupno).c_str(),
                           cm_longname(t->t_name)));
    }
}

/* The exchange classes outside the ROOT tree. */
void exchange_class_relations(CMO *cmop)
{
    if (!cmop->cmo_class_relation || cmop->cmo_n_class_tree_roots < 2) return;
    for (int r = 1; r < cmop->cmo_n_class_tree_roots; r++) {
        CLASS *X = cmop->cmo_class_tree_roots[r];
        if (!X) break;
        if (X->class_exchange_type == 6) continue;
        rel(cmop, X, X) = REL_PARI_PASSU;
        for (int k = 0; k < X->class_ncombine; k++) {
            CLASS *K = X->class_vcombinep[k];
            // The direct write makes the pair pari passu even where the call below returns early
            // on a support flag or a notional class. The call is still needed to carry the
            // relation to the subclasses of both.
            rel(cmop, X, K) = rel(cmop, K, X) = REL_PARI_PASSU;
            set_class_support_matrix_relation(cmop, X, K, REL_PARI_PASSU);
        }
        for (int j = 1; j < cmop->cmo_nclasses; j++) {
            CLASS *cj = cmo_classno_p(cmop, j);
            if (!cj || cm_class_is_io_strip(cmop, cj) || class_pure_notional(cj) || cj->class_tree_top == X) continue;
            // A principal-only class with a related senior class is judged by that senior's
            // relations, but the result is stored for the class itself.
            CLASS *J = cm_class_is_po(cmop, cj) && cj->class_po_related_senior ? cj->class_po_related_senior : cj;
            int down = 0, up = 0;
            bool first = true;
            // Folds the relations over all combined classes, leaving out interest strips and pure
            // notionals. If none remain, both results stay 0 and the pair is skipped.
            for (int k = 0; k < X->class_ncombine; k++) {
                CLASS *K = X->class_vcombinep[k];
                if (cm_class_is_io_strip(cmop, K) || class_pure_notional(K)) continue;
                int d, u;
                if (K == cj)
                    d = u = REL_PARI_PASSU;
                else
                    d = rel(cmop, K, J), u = rel(cmop, J, K);
                // The first class must seed the values: folding into the initial 0 would clear bit
                // 1 for good.
                if (first) {
                    down = d, up = u, first = false;
                } else {
                    // Bit 1 survives only if every combined class has it, while bit 2 is kept if
                    // one has it. So 3 with 1 gives 3, 1 with 2 gives 2, and 1 with 0 gives 0.
                    down = (down & d & 1) | ((down | d) & 2);
                    up = (up & u & 1) | ((up | u) & 2);
                }
            }
            if (!down && !up) continue;
            // A pari passu result is stored only for a subordinate-type class that has no relation
            // with the exchange class yet in either direction. The upward result is not used in
            // this case.
            if (down == REL_PARI_PASSU) {
                if (is_subord_type(cj) && !rel(cmop, X, cj) && !rel(cmop, cj, X))
                    rel(cmop, X, cj) = rel(cmop, cj, X) = REL_PARI_PASSU;
                continue;
            }
            // An existing senior relation is not overwritten. A weaker code against a class that
            // is not pro rata changes one cell only; otherwise the recursive setter is used, which
            // also clears the opposite cell and descends to subclasses.
            if (down && rel(cmop, X, cj) != REL_SENIOR) {
                if (down != REL_SENIOR && !is_prorata(cj))
                    rel(cmop, X, cj) = (unsigned char)down;
                else
                    set_class_support_matrix_relation(cmop, X, cj, down);
            }
            // Must follow the downward step, whose setter clears this cell. If that step made the
            // exchange class senior, the setter called here refuses the opposite senior relation.
            if (up && rel(cmop, cj, X) != REL_SENIOR) {
                if (up == REL_SENIOR)
                    set_class_support_matrix_relation(cmop, cj, X, REL_SENIOR);
                else
                    rel(cmop, cj, X) = (unsigned char)up;
            }
        }
    }
}

/* The order of MACR exchanges' combined classes. */
void check_macr_order(CMO *cmop)
{
    for (int r = 0; r < cmop->cmo_n_class_tree_roots; r++) {
        CLASS *X = cmop->cmo_class_tree_roots[r];
        if (!X) break;
        if (X->class_exchange_type != 1 || X->class_ncombine < 1) continue;
        std::vector<CLASS *> ks;
        for (int k = 0; k < X->class_ncombine; k++)
            if (!class_pure_notional(X->class_vcombinep[k])) ks.push_back(X->class_vcombinep[k]);
        int remembered = -1;
        // Written as i + 1 < size because size() - 1 would wrap to a huge unsigned value for an
        // empty list.
        for (size_t i = 0; i + 1 < ks.size(); i++) {
            CLASS *A = ks[i], *B = ks[i + 1];
            if (rel(cmop, B, A) == REL_SENIOR) {
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("Exchange classes must be ordered by increasing subordination on right hand side of "
                                   "MACR exchange defined by class %s.",
                                   X->class_name));
                break;
            }
            const int ab = rel(cmop, A, B);
            if (ab == 0)
                graded(cmop, CM_ERRLEVEL_LIGHT,
                       cmopars_fmt("Unknown relation between classes %s and %s on right hand side of MACR exchange "
                                   "defined by class %s.",
                                   A->class_name, B->class_name, X->class_name));
            // The first pair's code is the yardstick for the others. Codes 1, 0, 2 report the last
            // pair, as 2 differs from 1 and the unknown 0 is skipped. If the first pair is
            // unknown, the mixed-type test doesn't apply to this exchange.
            if (i == 0) {
                remembered = ab;
            } else if (ab && remembered > 0 && ab != remembered) {
                graded(cmop, cm_credit_vintage_level(cmop),
                       cmopars_fmt("Mixed subordination types on right hand side of MACR exchange defined by class %s.  "
                                   "Remodel in terms of higher level classes if necessary. ",
                                   X->class_name));
                break;
            }
        }
    }
}

} // namespace

// Makes an n by n byte matrix from two allocations: a row table and one run of cells that the rows
// point into. Row 0 points at the start of the cells, which cm_free_matrix relies on, so rows must
// not be swapped. n must be at least 1; callers pass a count plus one.
unsigned char **allocate_matrix(CMO *cmop, int n)
{
    NORVASYS *sysp = cmop ? &cmop->cmo_sys : nullptr;
    auto **rows = (unsigned char **)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(unsigned char *), sysp, nullptr);
    // The product is taken in 64 bits, since n * n overflows a 32-bit int from n = 46341 on.
    auto *cells = (unsigned char *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)n, sysp, nullptr);
    for (int i = 0; i < n; i++) rows[i] = cells + (size_t)i * (size_t)n;
    return rows;
}

void cm_free_matrix(CMO *cmop, unsigned char ***matrixpp)
{
    if (!*matrixpp) return;
    NORVASYS *sysp = cmop ? &cmop->cmo_sys : nullptr;
    // The cells go first because their address is read from the row table. The caller's pointer is
    // then nulled, so a second call returns at once.
    norvasys_free((*matrixpp)[0], 0, sysp, nullptr);
    norvasys_free(*matrixpp, 0, sysp, nullptr);
    *matrixpp = nullptr;
}

// Gives the grade for findings that matter less once a deal has paid down: LIGHT if the latest
// update is in the month after the pay-down or later, otherwise MODERATE. A missing pay-down or
// update date gives MODERATE.
int cm_credit_paid_down_level(CMO *cmop)
{
    if (cmop->cmo_deal_paid_down_date) {
        const int64_t d = cmop->cmo_deal_paid_down_date;
        /* The month after the pay-down, as an update date of that month. */
        int64_t y = d / 10000, m = d / 100 % 100 + 1;
        // A pay-down in month 12 gives 13 above, which becomes month 1 of the next year.
        if (m > 12) m = 1, y++;
        const int64_t month_after = y * 10000 + m * 100 + 1;
        // Dividing by 100 drops the day, so the comparison is by year and month, and an update on
        // any day of the following month is enough.
        if (cmop->cmo_latest_cdu_date && month_after / 100 <= cmop->cmo_latest_cdu_date / 100) return CM_ERRLEVEL_LIGHT;
    }
    return CM_ERRLEVEL_MODERATE;
}

// Grades findings by the deal's age, so that older deals get LIGHT where newer ones get EXTENDED.
// With a control number the creation date decides, otherwise the settlement date does. A date
// equal to the cutoff counts as old.
int cm_credit_vintage_level(CMO *cmop)
{
    if (cmop->cmo_cdi_ctrlno) return cmop->cmo_cdi_created_date > 20180912 ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_LIGHT;
    const int64_t cut = cmop->cmo_cdi_colon_line ? 20000430 : 19980430;
    return cmop->cmo_deal_settle_date > cut ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_LIGHT;
}

// Records the relation of a to b and its reverse, then descends into the subclasses of both. A
// pair turned away by one of the tests is left unchanged and is not descended from. Class numbers
// must fit the matrix, which has to be allocated already.
void set_class_support_matrix_relation(CMO *cmop, CLASS *a, CLASS *b, int code)
{
    CLASS *root = cmop->cmo_root_classp;
    // Direct subclasses of a ROOT list are kept without relations to each other, so neither they
    // nor their subclasses are linked by a call on such a pair.
    if (root && a->class_parentp == root && b->class_parentp == root && is_rootlist(root)) return;
    if (a->class_support_flags & CLSF_PLAIN_SUPPORT_BALANCE) return;
    if (!cmop->cmo_credsupp_reporting_limited &&
        ((a->class_support_flags & CLSF_NO_CREDSUPP) || (b->class_support_flags & CLSF_NO_CREDSUPP)))
        return;
    if (code == REL_PARI_PASSU && (b->class_support_flags & CLSF_PLAIN_SUPPORT_BALANCE)) return;
    if (b->class_notional_kind) return;
    // The first senior relation recorded in either direction stands, so the order of calls
    // matters. It also ends repeat visits, as the double descent below can reach the same pair of
    // subclasses by two routes.
    if (rel(cmop, a, b) == REL_SENIOR || rel(cmop, b, a) == REL_SENIOR) return;
    rel(cmop, a, b) = (unsigned char)code;
    // Pari passu holds both ways; with other codes the reverse cell is cleared, and a caller that
    // wants a value there must write it afterwards.
    rel(cmop, b, a) = code == REL_PARI_PASSU ? REL_PARI_PASSU : REL_NONE;
    for (int i = 0; i < a->class_n_subclasses; i++) set_class_support_matrix_relation(cmop, a->class_vsubp[i], b, code);
    for (int i = 0; i < b->class_n_subclasses; i++) set_class_support_matrix_relation(cmop, a, b->class_vsubp[i], code);
}

// Finds the class that speaks for a tranche: that of the first block that counts for support and
// isn't flagged NO_CREDSUPP, or failing that, the class of its first block. The result is null for
// a tranche without blocks, or if that first block has no class. Exchange tranches need no
// counting block.
CLASS *cmocredit::class_of_tranche(CMO *cmop, TRANCHE *trp)
{
    if (trp->t_kind == TRANCHE_KIND_CLASS_PSEUDO) return cm_get_class_of_tranche(cmop, trp, 0);
    BLOCK *firstb = nullptr;
    int n = 0;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next, n++) {
        BLOCK *b = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
        if (!b) continue;
        if (!firstb) firstb = b;
        if (b->pb_classp && (b->pb_counts_for_support || trp->t_kind == TRANCHE_KIND_EXCHANGE) &&
            !(b->pb_flags & BLOCK_FLAG_NO_CREDSUPP))
            return b->pb_classp;
    }
    return firstb ? firstb->pb_classp : nullptr;
}

// Builds the model in a fixed order, since each step reads what earlier ones stored: basis list,
// matrices, class trees, credit marks, block settings, exchange classes, tranche matrix, then the
// tranche records. A deal that is not a whole loan is left untouched.
void cm_build_credit_model(CMO *cmop)
{
    if (!cm_is_whole_loan(cmop)) return;
    CLASS *root = cmop->cmo_root_classp;
    // The default has to be in place before the list is built, because build_support_basis_list
    // tests its bits.
    if (cmop->cmo_credit_support_basis == 0)
        cmop->cmo_credit_support_basis = root && is_rootlist(root) ? 6 : 5;
    build_support_basis_list(cmop);
    if (cmop->cmo_n_support_basis_groups == 0) {
        if (GROUP *g0 = cm_groupp_or_die(cmop, 0)) g0->group_support_role = 1;
    }
    for (int i = 0; i < cmop->cmo_n_support_basis_groups; i++)
        if (GROUP *gp = cm_groupp_or_die(cmop, cmop->cmo_support_basis_groupnos[i])) gp->group_support_role = 1;
    check_support_basis_list(cmop);
    if (!cmop->cmo_has_deal_collat && !paid_down_by_latest(cmop) &&
        !(top_level(cmop) && cmop->cmo_parse_only_tranches) && cmop->cmo_credit_support_basis == CSB_SHARE_COLLBAL &&
        root && !is_prorata(root))
        graded(cmop, CM_ERRLEVEL_EXTENDED, "CREDIT_SUPPORT_BASIS SHARE_COLLBAL requires class ROOT to be WRITEDOWN_BAL PRORATA");
    // Existing matrices are kept. The extra row and column let class and tranche numbers serve as
    // indexes directly, from 0 up to the count.
    if (!cmop->cmo_class_relation) {
        cmop->cmo_class_relation_n = cmop->cmo_nclasses + 1;
        cmop->cmo_class_relation = allocate_matrix(cmop, cmop->cmo_class_relation_n);
        cmop->cmo_tranche_relation_n = cmop->cmo_ntranches + 1;
        cmop->cmo_tranche_relation = allocate_matrix(cmop, cmop->cmo_tranche_relation_n);
    }
    for (int r = 0; r < cmop->cmo_n_class_tree_roots && cmop->cmo_class_tree_roots[r]; r++)
        cm_build_tree_credit_model(cmop, cmop->cmo_class_tree_roots[r]);
    for (int r = 0; r < cmop->cmo_n_pseudo_classes; r++) cm_build_tree_credit_model(cmop, cmop->cmo_pseudo_classes[r]);
    check_junior_chains(cmop);
    // Credit marks on classes have to be complete before block_support_settings reads
    // class_enhanced_by.
    if (cmop->cmo_ncredits > 0) {
        cm_mark_credit_enhancements(cmop);
        if (root) cm_propagate_support_credits(cmop, root);
    }
    cm_promote_strip_classes(cmop);
    block_support_settings(cmop);
    check_prorata_seniority(cmop);
    // These three must stay in this order: exchange classes complete the class matrix, the tranche
    // matrix is copied from it, and only then can exchanges carry tranche relations on.
    exchange_class_relations(cmop);
    tranche_relations(cmop);
    exchange_tranche_relations(cmop);
    if (errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && (cmop->cmo_credit_support_basis & CSB_CROSSED)) {
        if (!cmop->cmo_has_crossed_blocks && top_level(cmop) && !cmop->cmo_deal_paid_down_date)
            graded(cmop, CM_ERRLEVEL_EXTENDED, "Deal has GROUP_CROSSED or similar support basis, but no crossed blocks detected.");
        if (!(root && is_rootlist(root))) graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Deal has GROUP_CROSSED %s", "NONE"));
    }
    tranche_credsupp_records(cmop);
    check_basis_consistency(cmop);
    check_macr_order(cmop);
    /* The model is what the period engine's support computations read: a
    ** deal has support to compute once it has one. */
    cmop->cmo_support_enabled = 1;
}

// Releases what the model holds on the deal, its classes, blocks and tranches. Each pointer is
// nulled after its release and tested before it, so a repeated call or a deal whose model was
// never built frees nothing twice.
void cm_free_credit_model(CMO *cmop)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    cm_free_matrix(cmop, &cmop->cmo_class_relation);
    cm_free_matrix(cmop, &cmop->cmo_tranche_relation);
    // A new size of -1 releases the list. It must go through the same routine and element size
    // that grew it, and before the count is reset, because the count is passed as the old size.
    if (cmop->cmo_support_basis_groupnos)
        norvasys_extend_vect_loc((void **)&cmop->cmo_support_basis_groupnos, cmop->cmo_n_support_basis_groups, -1,
                                 sizeof(int16_t), 4, sysp, nullptr);
    cmop->cmo_support_basis_groupnos = nullptr;
    cmop->cmo_n_support_basis_groups = 0;
    if (cmop->cmo_credit_support_basis_expr) free_expr_unlink(cmop->cmo_credit_support_basis_expr);
    cmop->cmo_credit_support_basis_expr = nullptr;
    for (CLASS *c = cmop->cmo_first_classp; c; c = c->class_nextp) {
        if (c->class_vrelated_po)
            norvasys_extend_vect_loc((void **)&c->class_vrelated_po, c->class_nrelated_po, -1, sizeof(CLASS *), 4, sysp, nullptr);
        c->class_vrelated_po = nullptr;
        c->class_nrelated_po = 0;
        if (c->class_enhanced_by) norvasys_free(c->class_enhanced_by, 0, sysp, nullptr);
        c->class_enhanced_by = nullptr;
    }
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        if (b->pb_enhanced_by) norvasys_free(b->pb_enhanced_by, 0, sysp, nullptr);
        b->pb_enhanced_by = nullptr;
    }
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) {
        // The plain and the crossed records are separate allocations, and a tranche that isn't
        // crossed may have only the first.
        for (CREDSUPP_REC **rp : {&t->t_credsupp_recs, &t->t_crossed_credsupp_recs}) {
            if (*rp) norvasys_free(*rp, 0, sysp, nullptr);
            *rp = nullptr;
        }
    }
}

CM_RELEASE_HOOK(CMO_REL_CREDIT_MODEL, cm_free_credit_model); /* released with the deal (cm_free) */
