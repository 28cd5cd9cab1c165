/*
** The related-tranche queries (cm_get_related_tranches and its five
** wrappers) and the pari-passu and senior amounts of a class
** (get_pari_passu_amount, get_senior_amount).
**
** A query answers for the class the tranche belongs to: the tranches the
** deal's tranche relation marks as supporting or supported, the tranches
** of the classes the class relation marks as pari passu, and those of the
** classes that rank above the class in its tree. The amounts come from the
** classes' balance vectors and, once the class-tree support has stored
** them, from the per-variant pari-passu and senior amounts.
**
** Lists are allocated with the asking deal's allocator; the caller frees
** them. Nothing else outlives a call.
*/
#include "engine/period/cmopay_related.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credit.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/classes/cmoi_classdef.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_vect.h"

namespace {

// Stands in entries 0, 2 and 5 of an answer when a non-notional block of the tranche was created
// after the deal's settle date. It is a marker, not a balance, so a caller has to test for it
// before adding or dividing.
constexpr double kNotAvailable = 8888888.0;
// Bounds both recursions of this unit, with different outcomes: pari_passu stops with 0 and leaves
// the amounts as they are, while related gives up with 1. Two tranches that refer to each other
// end here.
constexpr int kMaxDepth = 1000;
enum { KIND_SUPPORTING = 1, KIND_SUPPORTED = 2, KIND_PARI_PASSU = 3, KIND_SENIOR = 4, KIND_STRUCTURAL = 5 };

/* The class's balance vector (the layout of the amounts). */
void balance_vector(const CLASS *c, double v[8])
{
    // Entries 0, 2 and 5 are balances at issue, entries 1, 3 and 6 their current counterparts, 4
    // is the shortfall and 7 stays zero. The scales in super_support_start and the clean-up at the
    // end of related address the entries by these positions, so a change of order has to be made
    // there too.
    v[0] = c->class_support_origbal;
    v[1] = c->class_support_bal;
    v[2] = c->class_notional_support_origbal;
    v[3] = c->class_notional_support_bal;
    v[4] = c->class_support_shortfall_bal;
    v[5] = c->class_nosupp_origbal;
    v[6] = c->class_nosupp_bal;
    v[7] = 0.0;
}

void add_vector(double *to, const double *from)
{
    for (int k = 0; k < 8; k++) to[k] += from[k];
}

/* The class relation of a and b (1: b supports a, 2: pari passu). */
unsigned char relation(CMO *cmop, const CLASS *a, const CLASS *b)
{
    // The order of the arguments matters: the result is row a, column b. A missing class, a
    // missing matrix or a class number outside it reads as no relation, so callers may pass a null
    // subclass.
    if (!a || !b || !cmop->cmo_class_relation) return REL_NONE;
    const int n = cmop->cmo_class_relation_n;
    if (a->class_no < 0 || a->class_no >= n || b->class_no < 0 || b->class_no >= n) return REL_NONE;
    return cmop->cmo_class_relation[a->class_no][b->class_no];
}

bool has_super_support(const CLASS *c)
{
    // Both parts are required because super_support_start evaluates the expression without testing
    // it again.
    return (c->class_support_flags & CLSF_SUPER_SUPPORT_BALANCE) && c->class_super_support_bal_expr;
}

// An excluded class still adds its balances to the senior amounts, but its tranches are not
// listed.
bool excluded(const CLASS *c) { return (c->class_support_flags & CLSF_NO_CREDSUPP) != 0; }
// Such a class ends the pari-passu climb at itself, is passed over in the senior walk, and gets no
// answer to a supporting query.
bool outside_relations(const CLASS *c) { return (c->class_support_flags & CLSF_PLAIN_SUPPORT_BALANCE) != 0; }

/* A root whose children are the roots of a root list. */
bool is_rootlist_root(const CLASS *c) { return c && !c->class_parentp && c->class_distrib_class == 4; }

/* The stage of the host's period callback in which support is refreshed. */
bool in_refresh_stage(const CMO *cmop) { return cmop->cmo_in_info_1period_fcn == 1; }

/* Every participating block of the tranche lies in one class. */
bool one_class(CMO *cmop, TRANCHE *trp)
{
    const CLASS *seen = nullptr;
    // The block pointer of a reference is looked up on first use and kept in the reference. Blocks
    // that do not take part are passed over, so a tranche without a participating block counts as
    // lying in one class.
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        if (!e->trblk_blkp) e->trblk_blkp = cmo_blockno_p(cmop, e->trblk_blockno);
        const BLOCK *b = e->trblk_blkp;
        if (!b) continue;
        if (!(b->pb_counts_for_support || b->pb_tranche_kind == TRANCHE_KIND_EXCHANGE) ||
            (b->pb_flags & BLOCK_FLAG_NO_CREDSUPP))
            continue;
        if (seen && b->pb_classp != seen) return false;
        seen = b->pb_classp;
    }
    return true;
}

/* Divides the accumulated amounts by the scales; a vanishing scale gives 0. */
void apply_scales(double *acc, const double *scale)
{
    // A scale is parent balance over own balance, so dividing brings an amount found higher in the
    // tree back to the class's share. With 25 in a parent of 100 the scale is 4, and a total of
    // 160 found above gives 40.
    for (int k = 0; k < 8; k++) acc[k] = std::fabs(scale[k]) <= 1e-20 ? 0.0 : acc[k] / scale[k];
}

/* The list of tranche numbers a walk appends to: bounded by its room, and
** each tranche listed once. */
struct TrancheList {
    // The array and the count both belong to the caller, so entries present before a walk take
    // part in the duplicate test and count against the room.
    int *v;
    int *countp;
    int room;
    bool has(int t) const { return std::find(v, v + *countp, t) != v + *countp; }
    void add(int t)
    {
        // Once the room is used up, further tranches are dropped without an error.
        if (*countp < room && !has(t)) v[(*countp)++] = t;
    }
    void add_class(CMO *cmop, CLASS *c)
    {
        // The expansion moves p past what it wrote. It goes to a scratch array first so that add
        // can drop tranches already listed and keep to the room.
        std::vector<int> scratch((size_t)std::max(room, 1) + 100);
        int *p = scratch.data();
        cm_expand_class_to_tranches(cmop, c, &p, 100, (int)scratch.size(), 1);
        for (int *q = scratch.data(); q < p; q++) add(*q);
    }
    void add_pari_passu(CMO *cmop, CLASS *c, int gd)
    {
        std::vector<int> scratch((size_t)std::max(room, 1) + 1);
        int n = 0;
        get_pari_passu_tranches(cmop, c, scratch.data(), &n, (int)scratch.size(), gd);
        for (int i = 0; i < n; i++) add(scratch[(size_t)i]);
    }
};

// Declared ahead because combined_start and pari_passu call each other: a combined class may need
// the amounts of its subclasses, which may be combined themselves.
int pari_passu(CMO *cmop, TRANCHE *trp, CLASS *Q, double *amounts, int gd, int depth);

/* The start of the pari-passu walk of a combined class: its first
** non-notional subclass, a later one, or the class itself; a first
** subclass that other subclasses support makes the amount the sum of the
** subclasses' own (*summedp). */
CLASS *combined_start(CMO *cmop, CLASS *Q, double *acc, int gd, int depth, bool *summedp)
{
    *summedp = false;
    const int n = Q->class_ncombine;
    int g = 0;
    const int f = cm_find_first_nonnotional_comb_class(cmop, Q, &g);
    // With no usable non-notional subclass the combined class stands for itself, and the walk
    // climbs from its own place in the tree.
    if (f < 0 || f >= n || !Q->class_vcombinep[f]) return Q;
    CLASS *F = Q->class_vcombinep[f];
    if (f == n - 1 || !F->class_parentp) return F;
    switch (relation(cmop, F, Q->class_vcombinep[f + 1])) {
    case REL_SENIOR:
        // The subclasses from f on are each walked in full. Their parts come back already scaled
        // and with stored amounts applied, which is why the caller skips its own walk and scaling
        // when summedp is set. The null tranche leaves out the per-tranche replacement in
        // pari_passu.
        for (int i = f; i < n; i++) {
            if (!Q->class_vcombinep[i]) continue;
            double part[8] = {};
            pari_passu(cmop, nullptr, Q->class_vcombinep[i], part, gd, depth + 1);
            add_vector(acc, part);
        }
        *summedp = true;
        return Q;
    case REL_PARI_PASSU: return g >= 0 && g < n && Q->class_vcombinep[g] ? Q->class_vcombinep[g] : Q;
    default:
        // The next subclass neither supports F nor ranks equal to it. F can stand for the
        // combination if all later subclasses are notional; one more non-notional subclass makes
        // the combined class itself the start.
        for (int i = f + 1; i < n; i++)
            if (Q->class_vcombinep[i] && Q->class_vcombinep[i]->class_notional_kind == 0) return Q;
        return F;
    }
}

/* A SUPER_SUPPORT_BALANCE class ranks as the nearest subordinate ancestor
** scaled down by the formula's part of its balance; returns that ancestor,
** or S itself when there is none. */
CLASS *super_support_start(CMO *cmop, CLASS *S, double *scale)
{
    CLASS *A = S->class_parentp;
    while (A && !(A->class_writedown_type & 2)) A = A->class_parentp;
    // The scales are still 1 at this point, so the class is then treated like one without the
    // formula.
    if (!A) return S;
    double scratch = 0.0;
    CLASS *R = cm_get_prorata_credsupp_scale_factor(cmop, S, &scratch, nullptr, nullptr, 16, 1, 0, 0.0);
    if (!R) R = cm_get_prorata_credsupp_scale_factor(cmop, S, &scratch, nullptr, nullptr, 16, 0, 0, 0.0);
    // If the look-up names a class other than A, A moves up through parents without writedown bit
    // 2. It stops below the next parent that has the bit, or below R, so the returned class may
    // lie higher than the nearest marked ancestor.
    if (R != A)
        for (CLASS *P = A->class_parentp; P && !(P->class_writedown_type & 2) && P != R; P = P->class_parentp) A = P;
    const double v = cm_eval_expr(cmop, S->class_super_support_bal_expr);
    // The scale is the balance over what is left after the formula's part. With a balance of 100
    // and a formula value of 20, 80 remain and the scale is 1.25, so an ancestor amount of 400
    // becomes 320. If practically nothing remains the scale is 0, which apply_scales turns into an
    // amount of 0.
    const double dc = S->class_bal - v, d0 = S->class_origbal - S->class_orig_super_support_bal;
    const double cur = dc >= 1e-9 ? S->class_bal / dc : 0.0;
    const double orig = d0 >= 1e-9 ? S->class_origbal / d0 : 0.0;
    for (int k : {1, 3, 6}) scale[k] = cur;
    for (int k : {0, 2, 5}) scale[k] = orig;
    return A;
}

int pari_passu(CMO *cmop, TRANCHE *trp, CLASS *Q, double *amounts, int gd, int depth)
{
    if (depth > kMaxDepth) return 0;
    // The refresh runs at the outermost level, before any balance is read. Nested calls skip it,
    // and senior, which enters at depth 1, does it itself.
    if (depth == 0) cm_maybe_refresh_set_tranche_credit_support(cmop);
    double acc[8] = {}, scale[8];
    std::fill(scale, scale + 8, 1.0);
    CLASS *S = Q;
    bool summed = false;
    if (Q->class_ncombine > 0 && Q->class_vcombinep) S = combined_start(cmop, Q, acc, gd, depth, &summed);
    if (!summed) {
        if (has_super_support(S)) S = super_support_start(cmop, S, scale);
        CLASS *T = S;
        bool scaled_sum = false;
        // The step limit ends the climb even if parent and combination links lead back to a class
        // already visited.
        for (int steps = 0; steps <= cmop->cmo_nclasses + 1; steps++) {
            CLASS *P = S->class_parentp;
            if (!P || outside_relations(S)) {
                T = S;
                break;
            }
            if (P == cmop->cmo_root_classp || is_rootlist_root(P->class_parentp)) {
                // At the top of a tree the amount is the parent's if it has writedown bit 1,
                // otherwise that of the class reached. S keeps pointing to the child in both
                // cases, and the comparison with other trees below relies on that.
                T = (P->class_writedown_type & 1) ? P : S;
                break;
            }
            // With gd set the climb stays below a parent whose two support group numbers are
            // equal, so balances from above it do not enter the amount.
            if (gd && P->class_support_groupno == P->class_support_senior_groupno) {
                T = S;
                break;
            }
            if (P->class_writedown_type & 2) {
                double own[8], par[8];
                balance_vector(S, own), balance_vector(P, par);
                // Entry 1 is compared without the PIK balance on both sides, matching the
                // deduction made from acc[1] after the walk. Taking it off in one place alone
                // would put scale and amount on different bases.
                own[1] -= cm_class_pikbal(cmop, S);
                par[1] -= cm_class_pikbal(cmop, P);
                for (int k = 0; k < 8; k++) {
                    // An own balance near zero would make the ratio meaningless, so its scale
                    // becomes 0 and stays 0 through later factors, giving an amount of 0. Balances
                    // equal to within rounding leave the scale untouched. Factors of successive
                    // levels multiply: 4 and then 2 give 8.
                    if (std::fabs(own[k]) < 0.0005) scale[k] = 0.0;
                    else if (!(std::fabs(par[k] - own[k]) <= 1e-12 * std::fabs(par[k]))) scale[k] *= par[k] / own[k];
                }
            }
            S = P;
            T = S;
            if (P->class_ncombine <= 0 || !P->class_vcombinep) continue;
            // Several subclasses are left to a nested walk of the combined parent. Its result is
            // already complete, so T's own balances must not be added as well, but the scales
            // collected on the way up still apply. A single subclass is simply followed into its
            // own tree.
            if (P->class_ncombine > 1) {
                double part[8] = {};
                pari_passu(cmop, nullptr, P, part, gd, depth + 1);
                add_vector(acc, part);
                scaled_sum = true;
                break;
            }
            if (!P->class_vcombinep[0]) break;
            S = P->class_vcombinep[0];
            T = S;
        }
        if (!scaled_sum) {
            double v[8];
            balance_vector(T, v);
            add_vector(acc, v);
            acc[1] -= cm_class_pikbal(cmop, T);
            CLASS *root = T->class_parentp;
            // Under a root-list root the trees stand side by side, so classes of equal rank may
            // sit in another tree. The children of the other roots are compared with S and added
            // before scaling, so that they are shared out like the rest.
            if (is_rootlist_root(root)) {
                for (int i = 0; i < root->class_n_subclasses && root->class_vsubp; i++) {
                    CLASS *X = root->class_vsubp[i];
                    if (!X || X == T || X->class_n_subclasses <= 0) continue;
                    for (int j = 0; j < X->class_n_subclasses && X->class_vsubp; j++) {
                        CLASS *Y = X->class_vsubp[j];
                        if (!Y || relation(cmop, S, Y) != REL_PARI_PASSU) continue;
                        balance_vector(Y, v);
                        add_vector(acc, v);
                        acc[1] -= cm_class_pikbal(cmop, Y);
                    }
                }
            }
        }
        apply_scales(acc, scale);
    }
    // For such a class the stored amounts replace the result of the walk, provided the tranche's
    // participating blocks lie in one class. Otherwise the walked amounts are returned at once and
    // the stored ones below are not consulted either.
    if (trp && !gd && cm_class_belongs_prorata_by_group(cmop, Q) && !has_super_support(Q)) {
        if (!one_class(cmop, trp)) {
            add_vector(amounts, acc);
            return 0;
        }
        acc[0] = Q->class_cs_pari[0];
        acc[1] = in_refresh_stage(cmop) ? Q->class_cs_pari[2] : Q->class_cs_pari[1];
    }
    if (!gd) {
        // A positive stored total shows that the entry has been filled; without it the walked
        // amount stands. Index 0 is at issue, 2 belongs to the refresh stage and 1 to other times.
        // During the refresh stage an unfilled index 2 falls back to index 1.
        if (Q->class_cs_total[0] > 0.0) acc[0] = Q->class_cs_pari[0];
        if (in_refresh_stage(cmop) && Q->class_cs_total[2] > 0.0) acc[1] = Q->class_cs_pari[2];
        else if (Q->class_cs_total[1] > 0.0) acc[1] = Q->class_cs_pari[1];
    }
    add_vector(amounts, acc);
    return 0;
}

/* The class directly under a root-list root, or the root, above Q; then its
** first child that is neither purely notional nor principal-only. */
CLASS *by_group_reference(CLASS *Q)
{
    CLASS *R = Q;
    for (int n = 0; R->class_parentp && !is_rootlist_root(R->class_parentp) && n < 100000; n++) R = R->class_parentp;
    for (int i = 0; i < R->class_n_subclasses && R->class_vsubp; i++) {
        CLASS *k = R->class_vsubp[i];
        if (!k || class_is_pure_notional(k)) continue;
        // A principal-only class is passed over if it also has a related senior class. If no child
        // qualifies, the class at the top of the climb is the reference.
        if (k->class_po_related_senior && class_is_pure_po(k)) continue;
        return k;
    }
    return R;
}

int senior(CMO *cmop, TRANCHE *trp, CLASS *Q, double *amounts, TrancheList &list, int gd)
{
    cm_maybe_refresh_set_tranche_credit_support(cmop);
    double acc[8] = {};
    CLASS *S = Q;
    for (int steps = 0; steps <= cmop->cmo_nclasses + 1; steps++) {
        CLASS *P = S->class_parentp;
        if (!P || (gd && P->class_support_groupno == P->class_support_senior_groupno)) break;
        if ((P->class_writedown_type & 2) && P->class_n_subclasses > 0 && P->class_vsubp) {
            for (int i = 0; i < P->class_n_subclasses; i++) {
                CLASS *X = P->class_vsubp[i];
                // Children are looked at in list order up to S, so a class placed after S does not
                // count as senior here, whatever the relation matrix says.
                if (X == S) break;
                if (!X || outside_relations(X) || relation(cmop, X, S) != REL_SENIOR) continue;
                double part[8] = {};
                // Under a combined parent the child's own balances are taken. Under an ordinary
                // one its whole pari-passu amount counts, and the tranches listed are those of the
                // same set.
                if (P->class_ncombine > 0) {
                    balance_vector(X, part);
                    if (!excluded(X)) list.add_class(cmop, X);
                } else {
                    pari_passu(cmop, nullptr, X, part, gd, 1);
                    if (!excluded(X)) list.add_pari_passu(cmop, X, gd);
                }
                add_vector(acc, part);
                // A child with a super-support formula ends the scan of this level after it has
                // been added; the climb then goes on with the parent.
                if (!excluded(X) && has_super_support(X)) break;
            }
        }
        if (P->class_ncombine <= 0 || !P->class_vcombinep) {
            if (is_rootlist_root(P->class_parentp) || P == cmop->cmo_root_classp) break;
            S = P;
            continue;
        }
        /* A combined parent goes on in the tree of its first non-notional
        ** subclass; with every subclass notional the walk ends rather than
        ** coming back to P. */
        const int f = cm_find_first_nonnotional_comb_class(cmop, P, nullptr);
        if (f < 0 || f >= P->class_ncombine || !P->class_vcombinep[f] || P->class_vcombinep[f] == S) break;
        S = P->class_vcombinep[f];
    }
    for (CLASS *K = cmop->cmo_first_classp; K; K = K->class_nextp) {
        // This pass finds support classes that rank above Q but lie off the path climbed. Classes
        // with the same parent as Q are left out because they belong to the level the walk began
        // with.
        if (K->class_nsupport_class <= 0 || relation(cmop, K, Q) != REL_SENIOR || K->class_parentp == Q->class_parentp)
            continue;
        const BLOCK *fb = K->class_nblocks > 0 && K->class_vblkp ? K->class_vblkp[0] : nullptr;
        // The first block's tranche serves as the test for a class the walk has already counted.
        // Without it the balance would be added twice, as add filters duplicate tranches but not
        // amounts.
        if (fb && fb->pb_trp && list.has(fb->pb_trp->t_trancheno)) continue;
        double v[8];
        balance_vector(K, v);
        add_vector(acc, v);
        list.add_class(cmop, K);
    }
    if (gd) {
        add_vector(amounts, acc);
        return 0;
    }
    if (cm_class_belongs_prorata_by_group(cmop, Q) && !has_super_support(Q)) {
        if (trp && !one_class(cmop, trp)) {
            add_vector(amounts, acc);
            return 0;
        }
        // Senior is what the reference class has beside and below it, less the same sum for Q.
        // With 100 + 300 for the reference and 50 + 150 for Q, 200 rank above Q. A filled stored
        // total replaces this figure further down.
        const CLASS *Z = by_group_reference(Q);
        const int c = in_refresh_stage(cmop) ? 2 : 1;
        acc[0] = Z->class_cs_pari[0] + Z->class_cs_sub[0] - Q->class_cs_pari[0] - Q->class_cs_sub[0];
        acc[1] = Z->class_cs_pari[c] + Z->class_cs_sub[c] - Q->class_cs_pari[c] - Q->class_cs_sub[c];
    }
    if (Q->class_cs_total[0] > 0.0) acc[0] = Q->class_cs_senior[0];
    if (in_refresh_stage(cmop) && Q->class_cs_total[2] > 0.0) acc[1] = Q->class_cs_senior[2];
    else if (Q->class_cs_total[1] > 0.0) acc[1] = Q->class_cs_senior[1];
    add_vector(amounts, acc);
    return 0;
}

/* ---- The queries ---- */

bool carries_records(const TRANCHE *t) { return t->t_credsupp_recs != nullptr; }
bool has_gd_records(const TRANCHE *t) { return t->t_crossed_credsupp_recs || t->t_credsupp_gd_made; }

/* The tranche's support records as the queries read them: at issue, and
** now (the period's while the host's period callback runs, else as of the
** latest update). */
const CREDIT_SUPPORT *tranche_record(const CMO *cmop, const TRANCHE *t, bool original, int gd)
{
    // Records come in two sets of three: 0 for the period, 1 at issue, 2 for the latest update,
    // and 3 higher for the set chosen by bit 64 of gd. The record at issue with that bit is thus
    // entry 4.
    const bool g = gd & 64;
    if (g ? !has_gd_records(t) : !carries_records(t)) return nullptr;
    const int s = original ? 1 : in_refresh_stage(cmop) ? 0 : 2;
    return &t->t_credsupp[s + (g ? 3 : 0)];
}

bool refused(CMO *cmop, TRANCHE *trp, int gd)
{
    // A refusal makes related return 1 without touching the list or the count, so a caller has to
    // set both before asking.
    if (trp->t_trancheno == 0) return true;
    if (trp->t_kind != TRANCHE_KIND_ORDINARY && trp->t_kind != TRANCHE_KIND_EXCHANGE) return true;
    if (trp->t_notional_type == TRANCHE_NOTIONAL_ALL || trp->t_has_outside_block) return true;
    if (trp->t_flags & TRANCHE_FLAG_NO_CREDSUPP) return true;
    if (cm_is_tranche_before_creation_date(cmop, trp)) return true;
    if (cm_is_tranche_refi_out(cmop, trp, cmop->cmo_latest_cdu_date)) return true;
    if (gd && !has_gd_records(trp)) return true;
    return false;
}

TRANCHE *tranche_no(CMO *cmop, int no)
{
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next)
        if (t->t_trancheno == no) return t;
    return nullptr;
}

/* The class the answer is about: the class itself, or for a combined class
** the subclass that ranks for it. */
CLASS *effective_class(CMO *cmop, CLASS *Y, int kind)
{
    if (Y->class_ncombine <= 0 || !Y->class_vcombinep) return Y;
    const int n = Y->class_ncombine;
    int g = 0;
    const int f = cm_find_first_nonnotional_comb_class(cmop, Y, &g);
    if (f < 0 || f >= n || !Y->class_vcombinep[f]) return Y->class_cs_min_subclass ? Y->class_cs_min_subclass : Y;
    bool later = false;
    // The comparison partner is the next non-notional subclass, which need not be the one directly
    // after f. Without one, f ranks for the whole combination.
    int next = -1;
    for (int i = f + 1; i < n && next < 0; i++)
        if (Y->class_vcombinep[i] && Y->class_vcombinep[i]->class_notional_kind == 0) later = true, next = i;
    if (!later) return Y->class_vcombinep[f];
    switch (relation(cmop, Y->class_vcombinep[f], Y->class_vcombinep[next])) {
    // A senior query starts from the first subclass, since what ranks above the combination ranks
    // above its best part. Other kinds keep the combined class, whose pari-passu amount is then
    // summed over the subclasses.
    case REL_SENIOR: return kind == KIND_SENIOR ? Y->class_vcombinep[f] : Y;
    case REL_PARI_PASSU: return g >= 0 && g < n && Y->class_vcombinep[g] ? Y->class_vcombinep[g] : Y;
    default: return Y->class_cs_min_subclass ? Y->class_cs_min_subclass : Y;
    }
}

CLASS *tree_top(CLASS *c)
{
    for (int n = 0; c && c->class_parentp && n < 100000; n++) c = c->class_parentp;
    return c;
}

bool keeps_class(CLASS *K, CLASS *E, int gd)
{
    if (!K || excluded(K)) return false;
    if (gd && K->class_support_senior_groupno != E->class_support_senior_groupno) return false;
    // Relations that lead into another tree are dropped, so an answer stays within the tree of the
    // class asked about.
    return tree_top(K) == tree_top(E);
}

/* The list sorted by the deal's tranche order. */
void sort_by_tranche_order(CMO *cmop, int *list, int n)
{
    std::vector<int> order;
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) order.push_back(t->t_trancheno);
    norvasys_sort_list1_by_list2(n, list, (int)order.size(), order.data(), &cmop->cmo_sys);
}

void supporting_or_supported(CMO *cmop, TRANCHE *trp, CLASS *E, int kind, double *amounts, int gd, TrancheList &list)
{
    unsigned char **rel = cmop->cmo_tranche_relation;
    const int n = cmop->cmo_tranche_relation_n;
    const int T = trp->t_trancheno;
    for (int i = 0; rel && T >= 0 && T < n && i < n; i++) {
        // Row and column swap with the question: i supports the tranche if the tranche ranks above
        // i, and is supported by it if i ranks above the tranche.
        if ((kind == KIND_SUPPORTING ? rel[T][i] : rel[i][T]) != REL_SENIOR) continue;
        TRANCHE *ti = tranche_no(cmop, i);
        if (!ti || !keeps_class(cm_get_class_of_tranche(cmop, ti, 0), E, gd)) continue;
        list.add(i);
    }
    sort_by_tranche_order(cmop, list.v, *list.countp);
    if (kind != KIND_SUPPORTING || !amounts) return;
    for (CLASS *K = cmop->cmo_first_classp; K; K = K->class_nextp) {
        if (relation(cmop, E, K) != REL_SENIOR || !keeps_class(K, E, gd)) continue;
        // If the parent ranks below E too, the child is passed over, so that nested classes are
        // not added on top of each other.
        if (K->class_parentp && relation(cmop, E, K->class_parentp) == REL_SENIOR) continue;
        double v[8];
        balance_vector(K, v);
        for (int k = 2; k < 8; k++) amounts[k] += v[k];
    }
    // Entries 0 and 1 come from the tranche's own support records and overwrite what was there,
    // which is why the sum above starts at entry 2. Without a record they keep the caller's
    // values.
    if (const CREDIT_SUPPORT *o = tranche_record(cmop, trp, true, gd)) amounts[0] = o->cs_vals[1];
    if (const CREDIT_SUPPORT *c = tranche_record(cmop, trp, false, gd)) amounts[1] = c->cs_vals[1];
}

int *new_list(CMO *alloc_cmop, int room)
{
    return (int *)norvasys_sizemalloc_exact((int64_t)sizeof(int) * std::max(room, 1), &alloc_cmop->cmo_sys, nullptr);
}

bool has_maturity_exchange(const CMO *cmop)
{
    for (const EXCHANGE *eg = cmop->cmo_exchanges; eg; eg = eg->eg_next)
        if (eg->eg_type == EXCHANGE_TYPE_REFI) return true;
    return false;
}

int related(CMO *alloc_cmop, CMO *cmop, TRANCHE *trp, int *countp, int **listp, void **handlep, int depth,
            double *amounts, int kind, int gd)
{
    if (depth > kMaxDepth || !trp || refused(cmop, trp, gd)) return 1;

    /* A tranche that reports another tranche's support answers for it. */
    if (trp->t_flags & TRANCHE_FLAG_CHILD_CREDSUPP) {
        if (trp->t_credsupp_ref_dealref) {
            CMO *child = static_cast<DEALREF *>(trp->t_credsupp_ref_dealref)->dr_child;
            if (!child) return 1;
            // The handle tells the caller that the tranche numbers refer to the child deal. The
            // list itself is still allocated by the asking deal, which stays the one to free it.
            if (handlep) *handlep = child->cmo_assoc_qelmp;
            if (child != cmop && cmop->cmo_in_info_1period_fcn != 0) return 1;
            return related(alloc_cmop, child, tranche_no(child, trp->t_credsupp_ref_trno), countp, listp,
                           handlep, depth + 1, amounts, kind, gd);
        }
        if (kind != KIND_PARI_PASSU)
            return related(alloc_cmop, cmop, tranche_no(cmop, trp->t_credsupp_ref_trno), countp, listp, handlep,
                           depth + 1, amounts, kind, gd);
    }
    if (trp->t_credsupp_ref_trno != 0 && !trp->t_credsupp_ref_dealref)
        return related(alloc_cmop, cmop, tranche_no(cmop, trp->t_credsupp_ref_trno), countp, listp, handlep,
                       depth + 1, amounts, kind, gd);

    // The amounts are added to the array handed in, so it has to be zero on entry to hold this
    // answer alone.
    double scratch[8] = {};
    double *amts = amounts ? amounts : scratch;
    CLASS *Y = cm_get_class_of_tranche(cmop, trp, kind == KIND_SENIOR);
    // Answered before any list is made and without needing a class.
    if (kind == KIND_STRUCTURAL) return get_tranche_structural_balances(cmop, trp, amts);
    if (!Y) {
        *countp = 0;
        // A tranche without a class is still pari passu with itself. For the other kinds the count
        // is 0 and the list pointer may remain null, although the call succeeds.
        if (kind == KIND_PARI_PASSU) {
            if (!*listp) *listp = new_list(alloc_cmop, 1);
            (*listp)[0] = trp->t_trancheno;
            *countp = 1;
        }
        return 0;
    }

    bool cur_low = Y->class_bal < 0.0005, orig_low = Y->class_origbal < 0.0005, created_later = false;
    int plain_blocks = 0;
    for (BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        if (!e->trblk_blkp) e->trblk_blkp = cmo_blockno_p(cmop, e->trblk_blockno);
        const BLOCK *b = e->trblk_blkp;
        if (!b || b->pb_notional_kind != 0) continue;
        // A class balance of zero at issue says nothing reliable about a tranche with several
        // non-notional blocks or with one created later, so the amounts at issue are then not
        // forced to zero.
        if (++plain_blocks > 1 || b->pb_creation_date != 0) orig_low = false;
        if (b->pb_creation_date > cmop->cmo_deal_settle_date) created_later = true;
    }
    if (excluded(Y) || (kind == KIND_SUPPORTING && outside_relations(Y))) return 1;

    CLASS *E = effective_class(cmop, Y, kind);
    const int room = cmop->cmo_ntranches + 1;
    // A list passed in is used as it stands and must have room for one entry more than the deal's
    // tranche count.
    if (!*listp) *listp = new_list(alloc_cmop, room);
    *countp = 0;
    TrancheList list{*listp, countp, room};
    switch (kind) {
    case KIND_SUPPORTING:
    case KIND_SUPPORTED: supporting_or_supported(cmop, trp, E, kind, amounts, gd, list); break;
    case KIND_PARI_PASSU:
        get_pari_passu_amount(cmop, trp, E, amts, gd);
        get_pari_passu_tranches(cmop, E, *listp, countp, room, gd);
        break;
    case KIND_SENIOR: senior(cmop, trp, E, amts, list, gd); break;
    default: cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Unknown type in cm_get_related_tranches", "", ""); return 1;
    }
    // A supported query computes no amounts, so there is nothing to correct. For the others a
    // class balance below 0.0005 clears the matching entries, whatever the walk found.
    if (kind != KIND_SUPPORTED) {
        if (cur_low) amts[1] = amts[3] = amts[6] = 0.0;
        if (orig_low) amts[0] = amts[2] = amts[5] = 0.0;
        else if (created_later) amts[0] = amts[2] = amts[5] = kNotAvailable;
    }
    if (*countp < 0) *countp = 0;
    if (cmop->cmo_has_creation_dates || has_maturity_exchange(cmop)) {
        int kept = 0;
        // The list is compacted in place and keeps its order. Tranches not yet created or already
        // refinanced out disappear from it, but the amounts are not reduced for them.
        for (int i = 0; i < *countp; i++) {
            TRANCHE *t = tranche_no(cmop, (*listp)[i]);
            if (t && (cm_is_tranche_before_creation_date(cmop, t) || cm_is_tranche_refi_out(cmop, t, cmop->cmo_latest_cdu_date)))
                continue;
            (*listp)[kept++] = (*listp)[i];
        }
        *countp = kept;
    }
    return 0;
}

} // namespace

int get_pari_passu_amount(CMO *cmop, TRANCHE *trp, CLASS *classp, double *amounts, int gd)
{
    return pari_passu(cmop, trp, classp, amounts, gd, 0);
}

int get_senior_amount(CMO *cmop, TRANCHE *trp, CLASS *classp, double *amounts, int *tranches, int *countp, int room,
                      int gd)
{
    // Tranches already in the list are kept and appended to. They also influence the amounts,
    // because a support class whose first tranche is listed is taken as counted.
    if (*countp < 0) *countp = 0;
    if (*countp > room) *countp = room;
    TrancheList list{tranches, countp, room};
    return senior(cmop, trp, classp, amounts, list, gd);
}

int cm_get_supported_tranches(CMO *cmop, TRANCHE *trp, int gd, int *countp, int **listp, void **handlep)
{
    double amounts[8] = {};
    return related(cmop, cmop, trp, countp, listp, handlep, 0, amounts, KIND_SUPPORTED, gd);
}

int cm_get_supporting_tranches(CMO *cmop, TRANCHE *trp, int gd, int *countp, int **listp, void **handlep,
                               double *amounts)
{
    return related(cmop, cmop, trp, countp, listp, handlep, 0, amounts, KIND_SUPPORTING, gd);
}

int cm_get_pari_passu_tranches(CMO *cmop, TRANCHE *trp, int gd, int *countp, int **listp, void **handlep,
                               double *amounts)
{
    return related(cmop, cmop, trp, countp, listp, handlep, 0, amounts, KIND_PARI_PASSU, gd);
}

int cm_get_senior_tranches(CMO *cmop, TRANCHE *trp, int gd, int *countp, int **listp, void **handlep,
                           double *amounts)
{
    return related(cmop, cmop, trp, countp, listp, handlep, 0, amounts, KIND_SENIOR, gd);
}

int cm_get_tr_structural_balances(CMO *cmop, TRANCHE *trp, double *amounts)
{
    // These satisfy the shared signature; a structural query returns before a list is allocated,
    // so there is nothing to free.
    int count = 0;
    int *list = nullptr;
    return related(cmop, cmop, trp, &count, &list, nullptr, 0, amounts, KIND_STRUCTURAL, 0);
}
