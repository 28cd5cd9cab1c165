/*
** Credit support of the deal's blocks for one variant (1 at issue, 4 as of
** the latest update, 16 now): the credit enhancements that cover a block
** (by kind, with its pro-rata share for the full-coverage test), its
** overcollateralisation, the subordination of its class, the total and
** the credit-support basis. A block whose support group takes the OC_Y or
** PRORATA_BY_GROUP_LOSS method also gets the group-directed record, seen
** from its class's senior support group, which caps and tops up the
** regular one.
**
** A credit that acts as a principal collection account (COVERS PRINCIPAL
** COLLECTION) counts as a credit only where a class names it in
** SUPPORT_CREDITS; under SHARE_COLLBAL the one that is ON the block's top
** class alone adds its amount to that class's OC instead.
**
** Blocks that carry implied writedowns (those no automatic writedown
** reaches: NO_WRITEDOWN tranches and the blocks the rules write down) then
** measure them: the uncovered loss a block would bear if it were written
** down now, from the support record of the block (or the group-directed
** one where that describes the loss), capped at the block's balance. The
** blocks of a combined class's tree take their measures from the classes
** it combines, spread down the tree as a writedown would be; the
** exchangeable tranches of an exchange take those of their underlying
** tranches, by balance.
*/
#include "engine/period/cmopay_credit.h"

#include <algorithm>
#include <cmath>
#include <functional>

#include "engine/accounting/cmoacct_period.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/period/cmopay_classtree.h"
#include "engine/period/cmopay_credsupp.h"
#include "engine/period/cmopay_period.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

constexpr double kUnlimited = 1e16;
enum { ON_BLOCK = 2, ON_CLASS = 3, ON_TRANCHE = 4 };
enum { CREDIT_RESERVE_FUND = 0, CREDIT_LETTER_OF_CREDIT = 1, CREDIT_FINANCIAL_GUARANTY = 2 };

/* The credit acts as a principal collection account. */
bool collection_account_credit(const CREDIT_ENHANCEMENT *cp) { return cp->cred_covers_collection[2] != 0; }

double block_bal(CMO *cmop, BLOCK *b, int when) { return when == 1 ? cm_get_blk_support_origbal(cmop, b) : b->pb_balance; }

double tranche_bal(CMO *cmop, TRANCHE *t, int when)
{
    double s = 0.0;
    for (BLOCK_REF *e = t ? t->t_block_list : nullptr; e; e = e->trblk_next) {
        if (!e->trblk_blkp) e->trblk_blkp = cmo_blockno_p(cmop, e->trblk_blockno);
        if (e->trblk_blkp) s += block_bal(cmop, e->trblk_blkp, when);
    }
    return s;
}

GROUP *group_of(CMO *cmop, int g)
{
    GROUP *gp = cmop->cmo_vgroupp && g >= 0 && g <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) cm_group_errdieno(cmop, g);
    return gp;
}

/* The record of when, cleared: the method and the query mark stay. */
CREDIT_SUPPORT *clear_record(BLOCK *b, int when)
{
    CREDIT_SUPPORT *r = &b->pb_credsupp[when == 1 ? 1 : when == 4 ? 2 : 0];
    r->cs_tie = 0;
    r->cs_flags = 0;
    r->cs_amount = r->cs_basis = 0.0;
    for (double &v : r->cs_vals) v = 0.0;
    if (r->cs_ints[0] == 0) r->cs_ints[0] = b->pb_credit_method[0];
    return r;
}

/* The basis of the class's support formula (its own, or the nearest
** ancestor's): its stored value at issue, else the formula now. */
double support_formula_source_basis(CMO *cmop, CLASS *cl, int when)
{
    CLASS *src = cmo_get_support_formula_source_class(cmop, cl, 1);
    if (!src) return 0.0;
    if (when == 1) return src->class_orig_support_basis;
    return src->class_support_basis_expr ? cm_eval_expr(cmop, src->class_support_basis_expr) : 0.0;
}

/* A deal whose support groups take the OC_Y or PRORATA_BY_GROUP_LOSS method
** measures the senior groups against group 0, so group 0 must be declared
** ROOT or ROOT_LIST once more than one group would gather under it. */
void check_group_root(CMO *cmop)
{
    if (cm_cmoerrp(cmop)->cmoerr_errchk_level < CM_ERRLEVEL_MODERATE || !cmop->cmo_vgroupp) return;
    if (cmop->cmo_root_group_kind == ROOT_GROUP_ROOT || cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST) return;
    int n = 0;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (cmop->cmo_vgroupp[g] && cm_group_is_ground(cmop->cmo_vgroupp[g])) n++;
    if (n > 1)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              "Deal with OC_Y or PRORATA_BY_GROUP_LOSS methodology must have GROUP 0 ROOT/ROOTLIST "
                              "declaration");
}

/* The class, or one of its ancestors, whose first subclass lies under a
** PRORATA_BY_GROUP class. */
bool first_subclass_by_group(CMO *cmop, CLASS *cl)
{
    for (int n = 0; cl && n <= cmop->cmo_nclasses; cl = cl->class_parentp, n++)
        if (cl->class_n_subclasses > 0 && cl->class_vsubp && cl->class_vsubp[0] &&
            cm_class_belongs_prorata_by_group(cmop, cl->class_vsubp[0]))
            return true;
    return false;
}

/* The OC of the block's group as its member groups would give it when the
** senior group's loss is spread over their shortfalls. */
double member_groups_oc(CMO *cmop, GROUP *gp, double oc_senior, int when)
{
    double neg = 0.0, all = 0.0;
    for (int i = 0; i < gp->group_nmembers && gp->group_members; i++) {
        const double oc = get_group_oc(cmop, gp->group_members[i], when);
        if (oc <= -0.0005) neg += oc;
        all += oc;
    }
    const double ratio = std::fabs(neg) >= 0.0005 ? oc_senior / neg : 1.0;
    return all * ratio;
}

/* The group-directed record of a block whose support group takes the OC_Y
** (-3) or PRORATA_BY_GROUP_LOSS (-4) method: the support seen from the
** senior support group of its class. A loss the senior group does not
** cover caps the block's own OC, and under OC_Y the subordination is topped
** up by what the senior group still lacks. *cappedp tells whether the
** loss capping spread the senior group's loss over the member groups, and
** *scaledp the spread total it used. */
void group_directed(CMO *cmop, BLOCK *b, CLASS *cl, int g, int when, CREDIT_SUPPORT *r, bool *cappedp,
                    double *scaledp)
{
    *cappedp = false;
    *scaledp = 0.0;
    const int sg = cl ? cl->class_support_groupno : b->pb_support_groupno;
    const int S = cl ? cl->class_support_senior_groupno : b->pb_senior_support_groupno;
    if (S == sg) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "cm_set_block_credit_support: a class of the OC_Y or PRORATA_BY_GROUP_LOSS method has its support "
                  "group as its senior support group",
                  "", "");
        return;
    }
    GROUP *sgp = group_of(cmop, S);
    const int method = r->cs_ints[0];
    const double Bs = cm_get_credit_basis(cmop, S, nullptr, when, nullptr);
    const double OCs = get_group_oc(cmop, S, when);
    const double Ps = get_group_block_bal_subord(cmop, S, when);
    const double Pg = g >= 0 ? get_group_block_bal_subord(cmop, g, when) : 0.0;

    CREDIT_SUPPORT *D = r + 3;
    set_credit_support(cmop, D, r);
    D->cs_vals[6] = OCs + Ps;
    D->cs_basis = Bs;
    if (when == 1) {
        D->cs_vals[5] = 0.0;
        D->cs_vals[0] = 0.0;
    } else {
        D->cs_vals[5] = sgp ? sgp->group_per_excess_int : 0.0;
        D->cs_vals[0] = cm_coll_bal_defeased(cmop, S, 0);
    }
    if (cl) D->cs_vals[1] = cl->class_cs_gd_sub[cm_credsupp_column(when)];
    D->cs_amount = D->cs_vals[1] + D->cs_vals[2] + D->cs_vals[3] + D->cs_vals[4] + D->cs_vals[6];

    const double OCb = r->cs_vals[6];
    const bool by_group = cl && cm_class_belongs_prorata_by_group(cmop, cl);
    /* Loss capping: the block's group lost more than its subordinate bonds. */
    if (OCb < -Pg && !by_group && !first_subclass_by_group(cmop, cl)) {
        double oc;
        if (D->cs_vals[6] > -0.0005) {
            oc = -Pg;
        } else {
            GROUP *gp = g >= 0 ? group_of(cmop, g) : nullptr;
            const double scaled = gp ? member_groups_oc(cmop, gp, OCs, when) : 0.0;
            if (scaled < -0.1 && method == -3 && D->cs_vals[6] - scaled > -D->cs_vals[1]) {
                const double add = (D->cs_basis < 1e-9 ? 0.0 : r->cs_basis / D->cs_basis) * (D->cs_vals[6] - scaled);
                r->cs_amount += add;
                r->cs_vals[1] += add;
            }
            const double L = std::fabs(Bs) < 0.0005 ? scaled : scaled * r->cs_basis / Bs;
            oc = std::min(OCb + r->cs_basis, L - Pg);
            if (std::fabs(oc) < 0.0005) oc = 0.0;
            *cappedp = true;
            *scaledp = scaled;
        }
        r->cs_amount += oc - OCb;
        r->cs_vals[6] = oc;
    }
    /* OC_Y top-up of the subordination by the senior group's shortfall. */
    const bool super = cl && (cl->class_support_flags & CLSF_SUPER_SUPPORT_BALANCE) && cl->class_super_support_bal_expr;
    if (when != 1 && !by_group && OCb >= -Pg && !cmop->cmo_credsupp_use_group_directed && method == -3 && !super &&
        r->cs_basis >= 0.0005) {
        const double bb = D->cs_basis, c = r->cs_basis;
        const double t = D->cs_vals[6] - (Pg + OCb) * bb / c;
        if (t < 0) {
            const double m = c - bb >= 1e-9 ? bb / (c - bb) + 1.0 : 1.0;
            const double v = std::max(-D->cs_vals[1], t * m);
            const double k = bb >= 1e-9 ? c / bb - 1.0 : -1.0;
            r->cs_amount += k * v;
            r->cs_vals[1] += k * v;
        }
    }
}
/* What a block's implied writedowns are measured from: its regular record
** or, where the regular OC lies below minus the subordinate bonds of the
** class's support group and the group-directed record describes the loss,
** that one. The capping state of the group-directed record comes along. */
struct ImpliedRef {
    CREDIT_SUPPORT *ref = nullptr;
    CREDIT_SUPPORT *gd = nullptr; /* the group-directed record, when the block has one */
    bool capped = false;
    double scaled = 0.0;
};

CMO *top_deal_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

bool rootlist_child_directed(CMO *cmop)
{
    return cmop->cmo_root_group_kind == ROOT_GROUP_ROOT_LIST &&
           top_deal_of(cmop)->cmo_group_directed_child_implied_writedown;
}

/* The deal is being read: one of its texts is open, or the interface is
** handing it deal text. */
bool deal_being_read(CMO *cmop)
{
    const int s = cmop->cmo_pars_status.cmo_pars_state;
    return s != CMO_PARS_NONE && s != CMO_PARS_LOADED && s != CMO_PARS_SCRIPT;
}

CREDIT_SUPPORT *reference_record(CMO *cmop, CLASS *cl, CREDIT_SUPPORT *r, CREDIT_SUPPORT *D, int when)
{
    if (!D) return r;
    const int sg = cl ? cl->class_support_groupno : -1;
    const double Psg = sg >= 0 ? get_group_block_bal_subord(cmop, sg, when) : 0.0;
    if (!(r->cs_vals[6] < -Psg)) return r;
    if (D->cs_vals[6] > -0.0005 || rootlist_child_directed(cmop) ||
        (cmop->cmo_credsupp_use_group_directed && !deal_being_read(cmop) && D->cs_ints[0] == -3))
        return D;
    return r;
}

/* The class's PRORATA_BY_GROUP support scale factor (exclude: the walk
** stays inside the class's senior support group). */
double scale_factor(CMO *cmop, CLASS *cl, int when, int exclude, double *lossp = nullptr, double loss = 0.0)
{
    double f = 1.0, pbgf = 1.0;
    cm_get_prorata_credsupp_scale_factor(cmop, cl, &f, lossp ? &pbgf : nullptr, lossp, when, exclude, 0, loss);
    return f;
}

/* W as the block's share of its class: a class of several blocks with a
** balance spreads it by the blocks' balances. */
double block_share(const CLASS *cl, const BLOCK *b, double w)
{
    if (cl && cl->class_nblocks > 1 && cl->class_bal >= 0.0005) w *= b->pb_balance / cl->class_bal;
    return w;
}

/* The class tree the block's class belongs to is a combined class's tree
** (not the deal's first) whose top class has subclasses: its blocks take
** their implied writedowns from the classes it combines. */
bool in_combined_tree(CMO *cmop, const CLASS *cl)
{
    if (!cl || cmop->cmo_n_class_tree_roots < 2 || !cmop->cmo_class_tree_roots) return false;
    const CLASS *top = cl;
    for (int n = 0; top->class_parentp && n <= cmop->cmo_nclasses; n++) top = top->class_parentp;
    for (int t = 1; t < cmop->cmo_n_class_tree_roots; t++)
        if (cmop->cmo_class_tree_roots[t] == top) return top->class_vsubp && top->class_n_subclasses > 0;
    return false;
}

/* The implied writedowns of one block for the variant: the first measure
** (the block's accumulated unrealised writedown) and, beside it, the
** second measure from the group-directed record. */
void block_implied_writedown(CMO *cmop, BLOCK *b, CLASS *cl, int when, const ImpliedRef &ir)
{
    b->pb_auw_change = 0.0;
    b->pb_period_wd_total = 0.0;
    if (in_combined_tree(cmop, cl)) {
        cm_update_blk_unrealized_writedown(cmop, b, 0.0, 0.0);
        b->pb_auw_alt = 0.0;
        return;
    }
    const CREDIT_SUPPORT *ref = ir.ref;
    bool insured = false;
    if (ref->cs_tie && !cmop->cmo_ignore_credsupp_fully_insured && b->pb_auw < 0.0005) {
        b->pb_period_wd_total = 0.0;
        insured = true;
        if (when != 4) return;
    }
    /* The cap: the block's balance, less the interest a PIK class's block
    ** has not been paid. */
    double cap = b->pb_balance, deduction = 0.0;
    if (when != 1 && cl && cl->class_int_kind == 4) {
        deduction = b->pb_cs_kind4_reduction[cmop->cmo_collatper > 0 ? 1 : 0];
        cap = std::max(0.0, cap - deduction);
    }
    double second = 0.0;
    if (ir.gd) {
        double w2 = -ir.gd->cs_amount;
        if (w2 < 0.0005) {
            w2 = 0.0;
        } else if (cl) {
            const int sg = cl->class_support_groupno;
            if (sg >= 0 && get_group_block_bal_subord(cmop, sg, when) >= 0.0005) {
                w2 = 0.0;
            } else {
                const double f = scale_factor(cmop, cl, when, 1);
                if (f >= 0.0005) w2 /= f;
                w2 = block_share(cl, b, w2);
            }
        }
        second = std::min(cap, w2);
    }
    double w = 0.0;
    if (ref->cs_amount <= -0.0005) {
        w = -ref->cs_amount;
        if (cl) {
            const int method = ref->cs_ints[0];
            auto divide = [&](int exclude) {
                const double f = scale_factor(cmop, cl, when, exclude);
                if (f >= 0.0005) w /= f;
            };
            if (method == -3 && cmop->cmo_credsupp_use_group_directed) {
                divide(1);
            } else if (method == -3 && rootlist_child_directed(cmop)) {
                divide(1);
            } else if (method == -3 && ir.capped && ir.gd) {
                w = std::max(0.0, -(ir.gd->cs_amount - ir.gd->cs_vals[6] + ir.scaled));
                divide(1);
            } else if (cm_class_belongs_prorata_by_group(cmop, cl)) {
                /* the loss the PRORATA_BY_GROUP scaling leaves to the class */
                double loss = 0.0;
                scale_factor(cmop, cl, when, 0, &loss, w);
                w = loss;
            } else {
                divide(0);
            }
            w = block_share(cl, b, w);
        }
        w = std::min(cap, w);
    }
    cm_update_blk_unrealized_writedown(cmop, b, w, deduction);
    b->pb_auw_alt = ir.gd ? second : b->pb_auw;
    if (insured) b->pb_auw_change = b->pb_period_wd_total = 0.0;
}

double combine_weight(const CLASS *c, int i) { return c->class_vcombine_pct ? c->class_vcombine_pct[i] : 1.0; }

void each_tree_block(CLASS *c, int depth, const std::function<void(BLOCK *)> &fn)
{
    if (!c || depth > 64) return;
    for (int i = 0; c->class_vblkp && i < c->class_nblocks; i++)
        if (c->class_vblkp[i]) fn(c->class_vblkp[i]);
    for (int i = 0; c->class_vsubp && i < c->class_n_subclasses; i++) each_tree_block(c->class_vsubp[i], depth + 1, fn);
}

/* The combined classes' trees: what the classes a combined class combines
** carry as implied writedowns is spread down its tree as a writedown. */
void combined_tree_implied_writedowns(CMO *cmop)
{
    for (int t = 1; t < cmop->cmo_n_class_tree_roots && cmop->cmo_class_tree_roots; t++) {
        CLASS *root = cmop->cmo_class_tree_roots[t];
        if (!root || !root->class_vsubp || root->class_n_subclasses <= 0) continue;
        double A = 0.0, B = 0.0;
        if (root->class_ncombine > 0 && root->class_vcombinep) {
            for (int i = 0; i < root->class_ncombine; i++) {
                CLASS *k = root->class_vcombinep[i];
                if (!k) continue;
                A += combine_weight(root, i) * cm_get_class_auw(cmop, k, 0);
                B += combine_weight(root, i) * cm_get_class_auw(cmop, k, 1);
            }
        } else {
            for (int i = 0; i < root->class_n_subclasses; i++) {
                A += cm_get_class_auw(cmop, root->class_vsubp[i], 0);
                B += cm_get_class_auw(cmop, root->class_vsubp[i], 1);
            }
        }
        if (root->class_combine_scale > 0) A *= root->class_combine_scale, B *= root->class_combine_scale;
        double total = 0.0, a = A;
        cm_writedown_class(cmop, root, &a, 0, nullptr, nullptr, &total);
        if (std::fabs(B - A) > 1.0) {
            double b2 = B;
            cm_writedown_class(cmop, root, &b2, 1, nullptr, nullptr, &total);
        } else {
            each_tree_block(root, 0, [](BLOCK *b) { b->pb_auw_alt = b->pb_auw; });
        }
    }
}

/* The exchangeable tranches of an exchange carry the implied writedowns of
** their underlying tranches, each block by its balance. */
void exchange_implied_writedowns(CMO *cmop, int when)
{
    auto block_of = [&](BLOCK_REF *e) {
        if (!e->trblk_blkp) e->trblk_blkp = cmo_blockno_p(cmop, e->trblk_blockno);
        return e->trblk_blkp;
    };
    for (EXCHANGE *eg = cmop->cmo_exchanges; eg; eg = eg->eg_next) {
        if (eg->eg_type == EXCHANGE_TYPE_REFI) continue;
        double first = 0.0, inc = 0.0, third = 0.0;
        for (int i = 0; i < eg->eg_nreceived && i < MAX_EXCHANGE_TRANCHES; i++) {
            TRANCHE *t = cmo_trancheno_p(cmop, eg->eg_received[i]);
            if (!t) continue;
            const double pct = eg->eg_received_frac[i];
            for (BLOCK_REF *e = t->t_block_list; e; e = e->trblk_next) {
                BLOCK *b = block_of(e);
                if (!b) continue;
                if (when == 4 && b->pb_credsupp[2].cs_tie && !cmop->cmo_ignore_credsupp_fully_insured) continue;
                first += pct * b->pb_auw, inc += pct * b->pb_auw_change, third += pct * b->pb_period_wd_total;
            }
        }
        for (int i = 0; i < eg->eg_ngiven && i < MAX_EXCHANGE_TRANCHES; i++) {
            TRANCHE *t = cmo_trancheno_p(cmop, eg->eg_given[i]);
            if (!t) continue;
            const double tb = tranche_bal(cmop, t, 16);
            const double q = tb >= 0.0005 ? eg->eg_given_frac[i] / tb : 0.0;
            for (BLOCK_REF *e = t->t_block_list; e; e = e->trblk_next) {
                BLOCK *b = block_of(e);
                if (!b) continue;
                const bool zero = when == 16 && b->pb_credsupp[0].cs_tie && !cmop->cmo_ignore_credsupp_fully_insured;
                b->pb_auw = zero ? 0.0 : first * q * b->pb_balance;
                b->pb_auw_change = zero ? 0.0 : inc * q * b->pb_balance;
                b->pb_period_wd_total = zero ? 0.0 : third * q * b->pb_balance;
                if (when == 4) b->pb_auw_start = b->pb_auw;
            }
        }
    }
}

} // namespace

/* The share of the credit that belongs to the block: 1 with one ON item;
** with several, the block's part of the balances of the run of items of
** the leading kind (blocks, or tranches). */
double cm_credit_available_pro_rata_share(CMO *cmop, CREDIT_ENHANCEMENT *credp, int blockno, int when)
{
    const int n = credp->cred_on_n_items;
    if (n <= 1) return 1.0;
    const int kind = credp->cred_on_v_item_types[0];
    if (credp->cred_on_v_item_types[1] != kind && !cmop->cmo_to_qelm_deal_paid_down_date)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "cm_credit_available_pro_rata_share: the first two ON items of a credit differ in kind", "", "");
    BLOCK *b = cmo_blockno_p(cmop, blockno);
    if (!b) return 1.0;
    int run = 0;
    while (run < n && credp->cred_on_v_item_types[run] == kind) run++;
    const bool all = run == n;
    double sum = 0.0;
    if (kind == ON_BLOCK) {
        for (int i = 0; i < run; i++)
            if (BLOCK *x = cmo_blockno_p(cmop, credp->cred_on_v_items[i])) sum += block_bal(cmop, x, when);
        if (!all || sum < 0.0005) return 1.0;
        return block_bal(cmop, b, when) / sum;
    }
    const double tb = tranche_bal(cmop, b->pb_trp, when);
    const double in_tranche = tb < 0.0005 ? 1.0 : block_bal(cmop, b, when) / tb;
    for (int i = 0; i < run; i++) sum += tranche_bal(cmop, cmo_trancheno_p(cmop, credp->cred_on_v_items[i]), when);
    if (!all || sum < 0.0005) return in_tranche;
    return in_tranche * tb / sum;
}

void cm_set_block_credit_support(CMO *cmop, int when)
{
    if (!cmop->cmo_support_enabled) return;
    if (!(when & (1 | 4 | 16))) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_set_block_credit_support: unknown credit-support variant", "", "");
        return;
    }
    const int col = cm_credsupp_column(when);
    bool root_checked = false;
    /* The tranche payment that the update of PNOTE groups re-enters: the
    ** records are computed, the implied writedowns are left as they are. */
    const bool nested = when == 16 && cmop->cmo_paying_pnotes;
    /* Implied writedowns are measured once a period. */
    const bool measured = cmop->cmo_curper <= cmop->cmo_credsupp_per && cmop->cmo_collatper > 1;
    for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
        if (when == 1 && b->pb_creation_date > cmop->cmo_issue_date) continue;
        CLASS *cl = b->pb_classp;
        int g = b->pb_support_groupno;
        /* a combined class (COMBINE_CLASSES) measures on its source group */
        if (cl && cl->class_ncombine > 0) {
            g = cm_get_source_groupno(cmop, cl, 4, 0);
            if (g < 0) g = 0;
        }
        if (g >= 0) group_of(cmop, g);
        CREDIT_SUPPORT *r = clear_record(b, when);

        double covered = 0.0;
        bool pro_rata = false;
        if (b->pb_enhanced_by && cmop->cmo_ncredits > 0) {
            for (int k = 0; k < cmop->cmo_ncredits; k++) {
                CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp ? cmop->cmo_vcredp[k] : nullptr;
                if (!cp) break;
                if (!b->pb_enhanced_by[k]) continue;
                if (collection_account_credit(cp) && !cp->cred_is_support_credit) continue;
                const double avail = cm_credit_available_for_credsupp(cmop, cp, when);
                if (avail < 0.0005) continue;
                if (cp->cred_on_n_items > 0 &&
                    (cp->cred_on_v_item_types[0] == ON_BLOCK || cp->cred_on_v_item_types[0] == ON_TRANCHE)) {
                    covered += cm_credit_available_pro_rata_share(cmop, cp, b->pb_blockno, when) * avail;
                    pro_rata = true;
                }
                if (avail == kUnlimited) {
                    if (cp->cred_kind == CREDIT_LETTER_OF_CREDIT) r->cs_vals[3] += kUnlimited;
                    else r->cs_tie = 1;
                } else if (cp->cred_kind == CREDIT_RESERVE_FUND) {
                    r->cs_vals[4] += avail;
                } else if (cp->cred_kind == CREDIT_LETTER_OF_CREDIT) {
                    r->cs_vals[3] += avail;
                } else if (cp->cred_kind == CREDIT_FINANCIAL_GUARANTY) {
                    r->cs_vals[2] += avail;
                }
            }
        }
        if (pro_rata && covered >= 0.0005 && covered >= block_bal(cmop, b, when) - 0.001) r->cs_tie = 1;

        const bool takes_part = (b->pb_counts_for_support || b->pb_tranche_kind == TRANCHE_KIND_EXCHANGE) &&
                                !(b->pb_flags & BLOCK_FLAG_NO_CREDSUPP);
        if (!takes_part) continue;

        double oc = 0.0;
        if (g >= 0 && !(cmop->cmo_credit_support_basis & CSB_SHARE_COLLBAL)) {
            oc = get_group_oc(cmop, g, when);
        } else if (g >= 0 && cl) {
            CLASS *top = nullptr;
            const double frac = get_share_collbal_fraction(cmop->cmo_root_classp, cl, when, &top);
            if (cl->class_support_flags & CLSF_SUPPORT_BASIS_FORMULA) {
                /* The formula's basis stands for the collateral of the
                ** class's top class: what it holds beyond that class's
                ** bonds is the OC. */
                oc = support_formula_source_basis(cmop, cl, when);
                if (top) oc -= when == 1 ? top->class_origbal : top->class_bal;
            } else {
                oc = frac * get_group_oc(cmop, g, when);
            }
            /* A collection account held for the top class alone is part of
            ** what stands beyond its bonds. */
            for (int k = 0; top && cmop->cmo_vcredp && k < cmop->cmo_ncredits; k++) {
                CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[k];
                if (!cp) break;
                if (collection_account_credit(cp) && cp->cred_on_n_items == 1 &&
                    cp->cred_on_v_item_types[0] == ON_CLASS && cp->cred_on_v_items[0] == top->class_no)
                    oc += cm_credit_available_for_credsupp(cmop, cp, when);
            }
            if (std::fabs(oc) < 0.0005) oc = 0.0;
        }
        r->cs_vals[6] = oc;

        if (cl) r->cs_vals[1] = cl->class_cs_sub[col];
        if (cl && (cl->class_support_flags & CLSF_SUPPORT_BALANCE) && cl->class_support_bal_expr &&
            !((cl->class_support_flags & CLSF_SUPER_SUPPORT_BALANCE) && cl->class_super_support_bal_expr))
            r->cs_amount = r->cs_vals[1];
        else
            r->cs_amount = r->cs_vals[1] + r->cs_vals[2] + r->cs_vals[3] + r->cs_vals[4] + r->cs_vals[5] + r->cs_vals[6];

        if (g >= 0 || cl) cm_get_credit_basis(cmop, g, cl, when, r);
        else r->cs_basis = 0.0;
        if (r->cs_basis < 0.0005 && r->cs_amount > -0.0005 && b->pb_balance >= 0.0005 && cl) r->cs_tie = 1;

        ImpliedRef ir;
        ir.ref = r;
        if (r->cs_ints[0] == -3 || r->cs_ints[0] == -4) {
            if (!root_checked) check_group_root(cmop);
            root_checked = true;
            group_directed(cmop, b, cl, g, when, r, &ir.capped, &ir.scaled);
            ir.gd = r + 3;
            ir.ref = reference_record(cmop, cl, r, ir.gd, when);
        }
        if (b->pb_implied_wd && !nested && !(when == 16 && measured)) block_implied_writedown(cmop, b, cl, when, ir);
    }
    if (nested) return;
    combined_tree_implied_writedowns(cmop);
    /* The measures as of the update are where a run starts from. A block
    ** that measures none keeps the start the update walk gave it (the
    ** latest update's AUW): its own field may hold an earlier month's. */
    if (when == 4)
        for (BLOCK *b = cmop->cmo_first_blkp; b; b = b->pb_next) {
            if (!b->pb_implied_wd) continue;
            b->pb_auw_start = b->pb_auw;
            b->pb_auw_start_alt = b->pb_auw_alt;
        }
    exchange_implied_writedowns(cmop, when);
}
