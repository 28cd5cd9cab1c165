/*
** Code 148: how much of a pool counts, within its deal, as a principal
** fraction, or as the part of it that reaches the top deal through the
** child tranches backing parent pools; and the walk of the deal tree that
** computes the groups' contributions to the top deal once.
**
** The walk starts at the top deal, whose groups count whole, and goes down
** each deal's references to the parent pools a child backs. A child group
** collects one increment per parent pool reaching it; a group keeps in its
** dealtree list every descendant group with the fraction of it that flows
** in, so an increment that comes late reaches them all without a second
** walk. A raise during the walk frees the tree's records, so the next
** request starts afresh rather than adding the increments again.
**
** A child tranche in another currency than its deal's reports through the
** tranche its currency exchange gives in the deal's currency; the child is
** asked for the currencies and the exchange through its own handle, as a
** host asks it.
*/
#include "engine/addlinfo/cmoaddlinfo_contrib.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/collat/cmocollat.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmofree_groups.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/reftab/cmocurrency.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kAgencyCPS = 92;
constexpr int kCategoryCash = 9;
constexpr int kGroupKindHMBS = 7;

/* The group lookup: an empty slot or a number out of range raises the
** group error; where the error-checking level lets that error return, the
** caller gets NULL. */
GROUP *group_of(CMO *cmop, int g)
{
    GROUP *gp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) gp = static_cast<GROUP *>(cm_group_errdieno(cmop, g));
    return gp;
}

/* The deal keeps its collateral in more than one group. */
bool several_groups(const CMO *cmop) { return cmop->cmo_max_groupno > 0; }

bool references_currencies(const CMO *cmop) { return cmop->cmo_n_currency_ids > 0; }

CONTRIBFRAC *new_record(CMO *cmop)
{
    return static_cast<CONTRIBFRAC *>(norvasys_sizemalloc_exact((int64_t)sizeof(CONTRIBFRAC), &cmop->cmo_sys, nullptr));
}

/* The weight of a pool in its deal: +1, -1 for SHORT, 0 for FOR_REF_ONLY,
** times the rate of its CURRENCY ... AT. */
double pool_weight(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const double sign = sp->cmpiserv_ref_kind == 0 ? 1.0 : sp->cmpiserv_ref_kind == 2 ? -1.0 : 0.0;
    return sign * (sp->cmpiserv_currency ? sp->cmpiserv_swap_rate : 1.0);
}

double pool_currency_rate(const POOL_INFO *pip)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    return sp && sp->cmpiserv_currency ? sp->cmpiserv_swap_rate : 1.0;
}

double pool_curbal(const POOL_INFO *pip)
{
    if (pip->pi_origbal == 0.0 && pip->pi_category != kCategoryCash) return pip->pi_factors[0];
    return pip->pi_origbal * pip->pi_factors[0];
}

/* The fraction drops to 0 for a pool that does not count under the
** weighted-pools rules and for a CPS pool. */
double counted(const CMO *cmop, const POOL_INFO *pip, double frac)
{
    if (cmop->cmo_has_special_swap_positions && pip->pi_servp && pool_weight(pip) == 0.0) frac = 0.0;
    if (pip->pi_agency == kAgencyCPS) frac = 0.0;
    return frac;
}

bool interest_only_group(const GROUP *gp) { return gp->group_io_kind == 2 || gp->group_wacio == 2; }

BLOCK *link_block(CMO *cmop, const BLOCK_REF *ep)
{
    if (ep->trblk_blkp) return ep->trblk_blkp;
    const int n = ep->trblk_blockno;
    BLOCK *bp = n >= 1 && n <= cmop->cmo_nblocks ? cmo_blockno_p(cmop, n) : nullptr;
    if (!bp) bp = static_cast<BLOCK *>(cm_block_errdieno(cmop, n));
    return bp;
}

double block_curbal(const BLOCK *bp) { return bp->pb_origbal < 0.0005 ? bp->pb_factor : bp->pb_origbal * bp->pb_factor; }

/* A block whose class earns interest on its interest shortfalls AS_BALANCE
** pays that interest in kind: the shortfall accumulated is the amount paid
** in kind so far, carried in the block's balance. */
constexpr uint8_t kEarnIntAsBalance = 4;

bool pays_in_kind(const BLOCK *bp)
{
    return bp->pb_classp && bp->pb_classp->class_shortfalls_earn_int[BLOCK_SHORTFALL_INTEREST] == kEarnIntAsBalance;
}

/* The current balance less the unrealised writedown accumulated and, for a
** block that pays in kind, the amount paid in kind. */
double block_netbal(const BLOCK *bp)
{
    const double auw = bp->pb_auw == 1e-20 ? 0.0 : bp->pb_auw;
    double net = block_curbal(bp) - auw;
    if (pays_in_kind(bp)) net -= bp->pb_accum_shortfall[BLOCK_SHORTFALL_INTEREST];
    return net > 0.0 ? net : 0.0;
}

bool pays_interest(const BLOCK *bp) { return bp->pb_is_floater || bp->pb_coupon != 0.0; }

bool principal_only(const TRANCHE *trp)
{
    return strstr(trp->t_name, "_PO") || strstr(trp->t_name, "PO_") || strcmp(trp->t_name, "PO") == 0;
}

/* A block's group; a block that names none belongs to group 0. */
int block_group(const BLOCK *bp) { return bp->pb_groupno > 0 ? bp->pb_groupno : 0; }

/* The common group of a tranche's blocks: the first block's, 0 once a
** later block is of group 0, -1 once one is of another group. */
int common_group(CMO *cmop, const TRANCHE *trp)
{
    int common = 0;
    bool first = true;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = link_block(cmop, ep);
        if (!bp) continue;
        const int bg = block_group(bp);
        if (first) {
            common = bg;
            first = false;
        } else if (bg == 0) {
            common = 0;
        } else if (bg != common && common != 0) {
            common = -1;
        }
    }
    return common;
}

/* The groups of the child K that feed its tranche T. */
std::vector<char> feeding_groups(CMO *k, const TRANCHE *trp)
{
    const int n = k->cmo_max_groupno >= 0 ? k->cmo_max_groupno + 1 : 1;
    std::vector<char> marks((size_t)n, 0);
    /* The groups joined to g in an association set of COLLAT_GROUPS. */
    auto mark_assoc = [&](int g) {
        GROUP *gp = group_of(k, g);
        if (!gp || !gp->group_assoc_set) return;
        for (int i = 0; i < gp->group_n_assoc_set; i++)
            if (const int j = gp->group_assoc_set[i]; j >= 0 && j < n) marks[(size_t)j] = 1;
    };
    auto none = [&]() {
        for (char m : marks)
            if (m) return false;
        return true;
    };
    if (!several_groups(k) || !trp->t_block_list) {
        marks[0] = 1;
        return marks;
    }
    const int common = common_group(k, trp);
    if (common > 0) {
        mark_assoc(common);
    } else {
        for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
            if (const BLOCK *bp = link_block(k, ep)) mark_assoc(block_group(bp));
    }
    if (none()) marks[0] = 1;
    return marks;
}

/* The balances of a reporting tranche: principal, net principal, interest
** and net interest, and the common group of its blocks. */
struct TrBalances {
    double princ = 0, net_princ = 0, intr = 0, net_intr = 0;
    int common = 0;
};

/* The original balance of a tranche of the child k, as of the child's
** settlement update. */
double child_orig_bal(CMO *k, TRANCHE *trp) { return cm_get_tr_orig_bal(k, trp, 1, 0, k->cmo_base_cdu_date, nullptr); }

/* po: the reporting tranche is a principal-only tranche, which counts no
** interest balance on either side. A tranche without block links counts
** its own original balance at its factor. */
TrBalances tranche_balances(CMO *k, TRANCHE *rtp, bool po)
{
    TrBalances b;
    if (!rtp->t_block_list) {
        if (rtp->t_notional_type != TRANCHE_NOTIONAL_ALL) b.princ = b.net_princ = child_orig_bal(k, rtp) * rtp->t_factor;
        if (!po) b.intr = b.net_intr = rtp->t_orig_notional_bal * rtp->t_factor;
        return b;
    }
    b.common = common_group(k, rtp);
    for (const BLOCK_REF *ep = rtp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *bp = link_block(k, ep);
        if (!bp) continue;
        if (!bp->pb_notional_kind) {
            b.princ += block_curbal(bp) * ep->trblk_prin_share;
            b.net_princ += block_netbal(bp) * ep->trblk_prin_share;
        }
        if (!po && pays_interest(bp)) {
            b.intr += block_curbal(bp) * ep->trblk_int_share;
            b.net_intr += block_netbal(bp) * ep->trblk_int_share;
        }
    }
    return b;
}

TrBalances tranche_balances(CMO *k, TRANCHE *rtp) { return tranche_balances(k, rtp, principal_only(rtp)); }

/* Questions put to the child deal k through its handle, on a request
** block of the walk's own: the host's block of that handle (which may be
** the one the walk's own request answers on) keeps its inputs and
** results. The answers' buffers stay the child's; the last answer's
** pointers are let go when the walk is done with the child. */
struct ChildAsk {
    CMO *k;
    QELM_ADDL_INFO block{};

    explicit ChildAsk(CMO *kp) : k(kp) {}
    ChildAsk(const ChildAsk &) = delete;
    ChildAsk &operator=(const ChildAsk &) = delete;
    ~ChildAsk() { cm_addlinfo_release(k, &block); }

    /* The question with every input zero but inpval_int: 0 answered, 1 failed. */
    int operator()(int code, int addl_info_no, int inpval_int)
    {
        QELM *kh = k->cmo_assoc_qelmp;
        if (!kh) return 1;
        block.inpval_pip = nullptr;
        block.inpval_date = 0;
        block.inpval_int = inpval_int;
        block.inpval_dbl = 0;
        block.inpval_str = nullptr;
        block.inpval_ptr = nullptr;
        return cm_addlinfo_frame(kh, k, &block, code, addl_info_no);
    }
    /* The currency code the last answer gave, "" for none. */
    std::string text() const { return block.retval_str ? block.retval_str : ""; }
};

/* The tranche that reports child tranche tn: tn itself, except for a
** tranche in another currency than its child deal's, whose first currency
** exchange of one tranche for one tranche into the deal's currency names
** it. The child is asked for its currency (43), the tranches' currencies
** (60) and tn's exchanges (179); a question it cannot answer leaves tn. */
int reporting_tranche(CMO *k, int tn)
{
    constexpr int kCurrencyExchange = 2;
    if (!references_currencies(k)) return tn;
    ChildAsk ask(k);
    if (ask(QELMADDLINFO_DEAL_CURRENCY, 0, 0) != 0) return tn;
    const std::string deal_cur = ask.text();
    if (ask(QELMADDLINFO_TR_CURRENCY, tn, 0) != 0) return tn;
    if (ask.text() == deal_cur) return tn;
    if (ask(QELMADDLINFO_TR_EXCHANGES, tn, 0) != 0) return tn;
    const QELM_ADDL_INFO *bp = &ask.block;
    if (bp->retval_int <= 0 || !bp->retval_vptr) return tn;
    /* The answer's buffer is the child's and the next question reuses it. */
    std::vector<const EXCHANGE *> list;
    for (int i = 0; i < bp->retval_int; i++) list.push_back(static_cast<const EXCHANGE *>(bp->retval_vptr[i]));
    for (const EXCHANGE *eg : list) {
        if (!eg || eg->eg_type != kCurrencyExchange || eg->eg_nreceived != 1 || eg->eg_ngiven != 1) continue;
        const int other = eg->eg_received[0] == tn ? eg->eg_given[0] : eg->eg_received[0];
        if (ask(QELMADDLINFO_TR_CURRENCY, other, 0) != 0) continue;
        if (ask.text() == deal_cur) return other;
    }
    return tn;
}

/* The pool's share of the child tranche. The anchor of a split pool
** stands for its parts, which follow it in the pool list. */
double pool_share(const POOL_INFO *pip, double orig_bal)
{
    if (orig_bal == 0.0) return 0.0;
    if (!pip->pi_servp || pip->pi_servp->cmpiserv_split_anchorp != pip) return pip->pi_origbal / orig_bal;
    double parts = 0.0;
    for (const POOL_INFO *q = pip->pi_nextp; q && q != pip && q->pi_servp && q->pi_servp->cmpiserv_split_anchorp == pip;
         q = q->pi_nextp)
        parts += q->pi_origbal;
    return parts / orig_bal;
}

/* The collateral amounts of the child: principal and interest. */
void child_amounts(CMO *k, const std::vector<char> &marks, int common, double *princp, double *intp)
{
    auto add = [&](const POOL_INFO *x) {
        if (!x) return;
        *princp += x->pi_origbal * x->pi_factors[0] * x->pi_pct_princ / 100.0;
        *intp += x->pi_origbal * x->pi_factors[0] * x->pi_pct_int / 100.0;
    };
    *princp = *intp = 0.0;
    bool any = false;
    for (char m : marks) any = any || m;
    if (several_groups(k) && common != 0 && any) {
        if (k->cmo_max_groupno < 0) return;
        for (int j = 0; j <= k->cmo_max_groupno && j < (int)marks.size(); j++)
            if (marks[(size_t)j])
                if (GROUP *gp = group_of(k, j)) add(gp->group_wavg_pip);
        return;
    }
    GROUP *xg = group_of(k, 0);
    if (k->cmo_hmbs_groupp)
        for (int j = 1; j <= k->cmo_max_groupno; j++)
            if (GROUP *gp = k->cmo_vgroupp[j]; gp && gp->group_is_pseudo == kGroupKindHMBS) {
                xg = gp;
                break;
            }
    if (xg) add(xg->group_wavg_pip);
}

void make_records(CMO *cmop, CMO *allocp, double value, bool top)
{
    const int last = several_groups(cmop) ? cmop->cmo_max_groupno : 0;
    for (int i = 0; i <= last; i++) {
        GROUP *gp = group_of(cmop, i);
        if (!gp) continue;
        if (!gp->group_contribfrac) gp->group_contribfrac = new_record(allocp);
        cm_init_contribfrac(gp->group_contribfrac, top && i != 0 && get_parsed_grp_info(cmop, i) ? 0.0 : value);
    }
}

/* Frees the contribution records of every deal of the tree. */
void free_tree_records(CMO *topp)
{
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop)
        for (int g = 0; d->cmo_vgroupp && g <= d->cmo_max_groupno; g++)
            if (GROUP *gp = d->cmo_vgroupp[g]) cm_free_group_contribfrac(d, gp);
}

/* The child tranche backing a parent pool: its own name, else the type
** word of its collateral line. */
const char *child_trname(const POOL_INFO *pip) { return pip->pi_child_trname ? pip->pi_child_trname : pip->pi_type; }

/* One parent pool P of deal D, backed by a tranche of child K: the
** increments it brings to K's groups. */
void distribute_parent_pool(CMO *d, int g, CMO *k, POOL_INFO *pip)
{
    double conv = 1.0;
    if (references_currencies(d))
        conv = cm_group_currency_convert_frac_collatper(d, group_of(d, pip->pi_groupno), group_of(d, 0), -1);
    TRANCHE *trp = cmo_child_trname_to_trp(d, k, child_trname(pip), 1);
    if (!trp) return;
    const std::vector<char> marks = feeding_groups(k, trp);
    const int tn = trp->t_trancheno;
    /* A tranche in the child's own currency reports itself; one in another
    ** currency reports through its exchange into the child's currency. */
    const int r = reporting_tranche(k, tn);
    const double ob = child_orig_bal(k, trp);
    const double share = pool_share(pip, ob);
    TRANCHE *rtp = r >= 0 && r <= k->cmo_ntranches ? cmo_trancheno_p(k, r) : nullptr;
    if (!rtp) rtp = static_cast<TRANCHE *>(cm_tranche_errdieno(k, r));
    if (!rtp) return;
    const TrBalances rb = tranche_balances(k, rtp);
    /* The reporting tranche's measure of the pool's tranche: principal
    ** balances where the reporting tranche has one, else interest. */
    double ratio = 1.0;
    if (r != tn && (rb.princ != 0.0 || rb.intr != 0.0)) {
        const TrBalances tb = tranche_balances(k, trp, principal_only(rtp));
        ratio = rb.princ != 0.0 ? tb.princ / rb.princ : tb.intr / rb.intr;
    }
    double princ_amt = 0, int_amt = 0;
    child_amounts(k, marks, rb.common, &princ_amt, &int_amt);

    CONTRIBFRAC f{};
    if (princ_amt > 0.01) {
        f.contrib_princ = rb.net_princ / princ_amt * share * pip->pi_pct_princ / 100.0;
        f.contrib_princ_conv = f.contrib_princ * conv * ratio;
    }
    if (int_amt > 0.01) {
        f.contrib_int = rb.net_intr / int_amt * share * pip->pi_pct_int / 100.0;
        f.contrib_int_conv = f.contrib_int * conv * ratio;
    }

    GROUP *gp = group_of(d, g);
    for (int j = 0; j < (int)marks.size(); j++) {
        if (!marks[(size_t)j]) continue;
        GROUP *gc = group_of(k, several_groups(k) ? j : 0);
        if (!gc) continue;
        if (!gc->group_contribfrac) gc->group_contribfrac = new_record(k);
        cm_add_scaled_contribfrac(gc->group_contribfrac, gp->group_contribfrac, &f);
        if (gc->group_contribfrac_done) {
            CONTRIBFRAC s{};
            cm_add_scaled_contribfrac(&s, gp->group_contribfrac, &f);
            for (DEALTREE *n = gc->group_dealtree_list; n; n = n->dt_next) {
                GROUP *dg = group_of(n->dt_cmop, n->dt_groupno);
                if (!dg) continue;
                if (!dg->group_contribfrac) dg->group_contribfrac = new_record(n->dt_cmop);
                cm_add_scaled_contribfrac(dg->group_contribfrac, &n->dt_contrib, &s);
            }
        }
        set_contribfrac_to_matriarch(k, gc->group_no);
        cm_add_to_dealtree_list(d, g, k, gc->group_no, &f);
        for (DEALTREE *n = gc->group_dealtree_list; n; n = n->dt_next) {
            CONTRIBFRAC s{};
            cm_add_scaled_contribfrac(&s, &n->dt_contrib, &f);
            cm_add_to_dealtree_list(d, g, n->dt_cmop, n->dt_groupno, &s);
        }
    }
}

} // namespace

void cm_init_contribfrac(CONTRIBFRAC *cfp, double value)
{
    cfp->contrib_int = cfp->contrib_princ = cfp->contrib_int_conv = cfp->contrib_princ_conv = value;
}

void cm_add_scaled_contribfrac(CONTRIBFRAC *targetp, const CONTRIBFRAC *sourcep, const CONTRIBFRAC *scalep)
{
    if (!scalep) {
        targetp->contrib_int += sourcep->contrib_int;
        targetp->contrib_princ += sourcep->contrib_princ;
        targetp->contrib_int_conv += sourcep->contrib_int_conv;
        targetp->contrib_princ_conv += sourcep->contrib_princ_conv;
        return;
    }
    targetp->contrib_int += sourcep->contrib_int * scalep->contrib_int;
    targetp->contrib_princ += sourcep->contrib_princ * scalep->contrib_princ;
    targetp->contrib_int_conv += sourcep->contrib_int_conv * scalep->contrib_int_conv;
    targetp->contrib_princ_conv += sourcep->contrib_princ_conv * scalep->contrib_princ_conv;
}

void cm_add_to_dealtree_list(CMO *cmop, int groupno, CMO *dtcmop, int dtgroupno, const CONTRIBFRAC *fracp)
{
    GROUP *gp = group_of(cmop, groupno);
    if (!gp) return;
    DEALTREE **tailp = &gp->group_dealtree_list;
    for (DEALTREE *n = gp->group_dealtree_list; n; n = n->dt_next) {
        if (n->dt_cmop == dtcmop && n->dt_groupno == dtgroupno) {
            cm_add_scaled_contribfrac(&n->dt_contrib, fracp, nullptr);
            return;
        }
        tailp = &n->dt_next;
    }
    auto *n = static_cast<DEALTREE *>(norvasys_sizemalloc_exact((int64_t)sizeof(DEALTREE), &cmop->cmo_sys, nullptr));
    n->dt_cmop = dtcmop;
    n->dt_groupno = dtgroupno;
    cm_add_scaled_contribfrac(&n->dt_contrib, fracp, nullptr);
    *tailp = n;
}

void cm_free_group_contribfrac(CMO *cmop, GROUP *gp)
{
    if (gp->group_contribfrac) norvasys_free(gp->group_contribfrac, (int64_t)sizeof(CONTRIBFRAC), &cmop->cmo_sys, nullptr);
    gp->group_contribfrac = nullptr;
    gp->group_contribfrac_done = 0;
    for (DEALTREE *n = gp->group_dealtree_list; n;) {
        DEALTREE *next = n->dt_next;
        norvasys_free(n, (int64_t)sizeof(DEALTREE), &cmop->cmo_sys, nullptr);
        n = next;
    }
    gp->group_dealtree_list = nullptr;
}
CM_GROUP_RELEASE_HOOK(CMO_GRPREL_CONTRIBFRAC, cm_free_group_contribfrac); /* released with its group (cm_free_group) */

void set_contribfrac_to_matriarch(CMO *cmop, int groupno)
{
    GROUP *gp = group_of(cmop, groupno);
    if (!gp) return;
    if (!cmop->cmo_parent_cmop && !gp->group_contribfrac) {
        make_records(cmop, cmop, 1.0, true);
        gp = group_of(cmop, groupno);
        if (!gp) return;
    }
    if (gp->group_contribfrac_done) return;
    for (DEALREF *e = cmop->cmo_dealrefp; e; e = e->dr_next) {
        if (e->dr_inactive || !e->dr_child) continue;
        CMO *k = e->dr_child;
        if (GROUP *k0 = group_of(k, 0); k0 && !k0->group_contribfrac) make_records(k, k, 0.0, false);
        for (int i = 0; i < DEALREF_N_PARENT_PIPS && e->dr_parent_pips[i]; i++) {
            POOL_INFO *pip = e->dr_parent_pips[i];
            const int pg = several_groups(cmop) ? pip->pi_groupno : 0;
            if (pg != groupno && cmop->cmo_parent_cmop) continue;
            distribute_parent_pool(cmop, groupno, k, pip);
        }
    }
    gp->group_contribfrac_done = 1;
}

/* ---- The request ---- */

namespace {

/* The deal of the tree whose pool list holds the pool; the asking deal
** when none does (a pool the host made). */
CMO *pool_owner(CMO *cmop, const POOL_INFO *pip)
{
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    for (CMO *d = topp; d; d = d->cmo_next_tree_cmop)
        for (const POOL_INFO *p = d->cmo_mpip; p; p = p->pi_nextp)
            if (p == pip) return d;
    return cmop;
}

int pip_contrib_frac(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    auto *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (!pip) return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)", code);
    int fr = 0;
    if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, addl_info_no, &fr)) return fr;
    /* A pool of a child deal without a handle of its own is answered here,
    ** from the deal that holds it. */
    CMO *ownerp = pool_owner(cmop, pip);
    double frac = pip->pi_pct_princ * 0.01;
    const int bits = infop->inpval_int;
    if (bits & QELMADDLINFO_INPVAL_CONTRIB_ZERO_PCT_AS_ONE) {
        if (frac == 0.0) frac = 1.0;
    } else if ((bits & QELMADDLINFO_INPVAL_CONTRIB_NOTIONAL_IF_SETTING) && frac == 0.0 &&
               ownerp->cmo_include_notional_in_support_basis) {
        frac = 1.0;
    }
    if (bits & QELMADDLINFO_INPVAL_CONTRIB_EXCLUDE_PIK) {
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        const double bal = pool_curbal(pip);
        if (sp && sp->cmpiserv_pikp && sp->cmpiserv_pikp->pik_start_bal > 0.0 && bal >= 0.0005)
            frac *= 1.0 - sp->cmpiserv_pikp->pik_start_bal / bal;
    }
    switch (addl_info_no) {
    case QELMADDLINFO_CONTRIB_IN_DEAL:
        infop->retval_dbl = ownerp->cmo_has_special_swap_positions && pip->pi_servp ? pool_weight(pip) * frac : frac;
        break;
    case QELMADDLINFO_CONTRIB_PRINC_FRAC:
        frac = counted(ownerp, pip, frac);
        infop->retval_dbl = ownerp->cmo_has_special_swap_positions ? frac * pool_currency_rate(pip) : frac;
        break;
    case QELMADDLINFO_CONTRIB_TO_TOP_DEAL: {
        CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        GROUP *m0 = group_of(topp, 0);
        if (!m0) return 1;
        if (!m0->group_contribfrac_done) {
            try {
                set_contribfrac_to_matriarch(topp, 0);
            } catch (const norva::CmoJump &) {
                free_tree_records(topp);
                throw;
            }
        }
        const bool io = interest_only_group(m0);
        if (io) frac = 1.0;
        frac = counted(ownerp, pip, frac);
        GROUP *gp = group_of(ownerp, several_groups(ownerp) ? pip->pi_groupno : 0);
        if (!gp) return 1;
        const CONTRIBFRAC *cf = gp->group_contribfrac;
        if (!cf)
            return cm_addlinfo_fail(cmop, infop, " can't find contribution to top deal from asset %s ",
                                    cm_pip_name(pip));
        infop->retval_dbl = frac * (io ? cf->contrib_int : cf->contrib_princ);
        auto *v = static_cast<double *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VDBL, 4 * sizeof(double)));
        v[0] = io ? cf->contrib_int : cf->contrib_princ;
        v[1] = cf->contrib_int;
        v[2] = io ? cf->contrib_int_conv : cf->contrib_princ_conv;
        v[3] = cf->contrib_int_conv;
        cm_addlinfo_show(cmop, infop, ADDL_SLOT_VDBL, v);
        infop->retval_int = 4;
        break;
    }
    default: return cm_addlinfo_fail(cmop, infop, "unknown addl_info_no value");
    }
    if (references_currencies(ownerp))
        infop->retval_dbl *=
            cm_group_currency_convert_frac_collatper(ownerp, group_of(ownerp, pip->pi_groupno), group_of(ownerp, 0), -1);
    return 0;
}

} // namespace

int cm_addlinfo_contrib_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    if (code != QELMADDLINFO_PIP_CONTRIB_FRAC) return -1;
    return pip_contrib_frac(qelmp, cmop, infop, code, addl_info_no);
}
