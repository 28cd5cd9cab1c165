/*
** Snapshots of a deal's changing state (see cmcpy.h).
**
** The parts are flat buffers from the system allocator, sized when the
** snapshot is made; freezing and thawing copy fixed images into and out of
** them. Only the calculator work-record copies and the loan-status copies
** are the deal's own allocations, so the snapshot keeps its deal to free
** them. A snapshot whose deal has gained or lost records since it was made
** is made again by the next freeze; a thaw into such a deal is refused.
*/
#include "engine/collatrun/cmcpy.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/runtime/cmoholdback_rec.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmocpy.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmodeclare.h"
#include "engine/period/cmopay_aggun.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/qelm_types.h"
#include "engine/waterfall/cmorules_hedge.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmoerr.h"
#include "engine/groups/cmofree_groups.h"
#include "engine/symbols/cmosymbl.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* The deal's scalar period state: what the payment of one month moves on. */
#define CMCPY_DEAL_FIELDS(X)                                                                                           \
    X(cmo_collat_per) X(cmo_curper) X(cmo_collat_per_base) X(cmo_curdate) X(cmo_saved_eval_date) X(cmo_pool_eval_date) \
    X(cmo_curper_date) X(cmo_curmonth) X(cmo_collatper) X(cmo_idx_lookup_curper) X(cmo_collection_acct)                \
    X(cmo_period_intdue_sum) X(cmo_period_couponcap_shortfall_sum) X(cmo_intbal_override) X(cmo_int_paid_by_rules)     \
    X(cmo_period_collat_bal) X(cmo_deal_curbal) X(cmo_deal_nosupp_bal) X(cmo_deal_startbal) X(cmo_collat_only_run)     \
    X(cmo_requested_paiddown_per) X(cmo_blocks_start_later) X(cmo_ncollat_per_run) X(cmo_optredeem_term_per)           \
    X(cmo_optredeem_term_date) X(cmo_optredeem_last_tested) X(cmo_optredeem_saved_term_date1) X(cmo_optredeem_todo)    \
    X(cmo_optredeem_executed) X(cmo_optredeem_per) X(cmo_optr_state) X(cmo_optr_first_trig_date)                       \
    X(cmo_optr_first_redeemable_date) X(cmo_optr_first_exercised_date) X(cmo_nwritedown_at_start)                      \
    X(cmo_run_stop_flags) X(cmo_last_group_reset_per) X(cmo_support_computed) X(cmo_credsupp_per)                      \
    X(cmo_crossover_date) X(cmo_coll_cash) X(cmo_bv_funds) X(cmo_coll_bv) X(cmo_coll_prev_bv) X(cmo_bond_value)        \
    X(cmo_prev_coll_bv) X(cmo_bv_reserve) X(cmo_coll_bv_updated) X(cmo_period_cash_earnings) X(cmo_cf_reinv_income)    \
    X(cmo_collection_after_intake) X(cmo_paid_back_period) X(cmo_payback_due) X(cmo_payback_paid) X(cmo_last_started_per) X(cmo_collar_failed)                \
    X(cmo_bv_payoff_pending) X(cmo_bv_shortfall_total) X(cmo_period_expense) X(cmo_masttrust_fee_total)                \
    X(cmo_collat_coupon) X(cmo_ignore_sched) X(cmo_pmt2pmt_run_flags) X(cmo_speed_cached) X(cmo_pmt2pmt_per)          \
    X(cmo_pmt_to_pmt_per) X(cmo_child_run_thru_per) X(cmo_child_pay_thru_per) X(cmo_child_last_run_per)          \
    X(cmo_child_has_run)                                                                                             \
    X(cmo_dskio_last_coup) X(cmo_accrual_funds) X(cmo_spread_funds) X(cmo_unassigned_accretion) X(cmo_rule_avail)   \
    X(cmo_from_bv) X(cmo_rule_constrained) X(cmo_reinv_factor) X(cmo_reinv_factor_alt) X(cmo_alloc_princ_amts)      \
    X(cmo_group_loanstat_per)

struct DealHead {
#define CMCPY_MEMBER(f) decltype(CMO::f) f;
    CMCPY_DEAL_FIELDS(CMCPY_MEMBER)
#undef CMCPY_MEMBER
};

void head_from_deal(DealHead *h, const CMO *cmop)
{
#define CMCPY_TAKE(f) memcpy(&h->f, &cmop->f, sizeof h->f);
    CMCPY_DEAL_FIELDS(CMCPY_TAKE)
#undef CMCPY_TAKE
}

void head_to_deal(CMO *cmop, const DealHead *h)
{
#define CMCPY_GIVE(f) memcpy(&cmop->f, &h->f, sizeof h->f);
    CMCPY_DEAL_FIELDS(CMCPY_GIVE)
#undef CMCPY_GIVE
}

/* The run state of a trigger and the run amounts of an expense. */
struct TrigValues {
    double orig, cur, start;
};
struct TriggerState {
    TrigValues testval, targetval, trigval;
    int32_t sticky_fail, eval_per, state;
};
TrigValues take(const TRIG_VALUE &v) { return {v.trigval_orig, v.trigval_cur, v.trigval_start}; }
void give(TRIG_VALUE &v, const TrigValues &t)
{
    v.trigval_orig = t.orig;
    v.trigval_cur = t.cur;
    v.trigval_start = t.start;
}
struct ExpenseState {
    double unpaid_amt, cur_unpaid_amt, reported_paid_amt, cur_amt, total_due, paid_amt, last_rate;
};

/* The period state of the deal's further records, field by field in a
** fixed order, into a part of the snapshot or out of it; sizing only
** counts the bytes. A part whose size differs at a thaw was made for
** other records. */
class Stream {
public:
    enum Mode { SIZE, TAKE, GIVE };
    Stream(CMO *cmop, Mode mode, CMCPY_PART *partp) : cmop_(cmop), mode_(mode), partp_(partp) {}
    void bytes(void *x, size_t k)
    {
        if (mode_ == TAKE) memcpy(partp_->cpart_data + n_, x, k);
        else if (mode_ == GIVE) memcpy(x, partp_->cpart_data + n_, k);
        n_ += (int64_t)k;
    }
    template <typename T> void operator()(T &x) { bytes(&x, sizeof x); }
    void doubles(double *v, int n)
    {
        if (v && n > 0) bytes(v, (size_t)n * sizeof(double));
    }
    /* A block outside the deal's block list: its whole image, its
    ** scenario stage table the live one and its later stages dropped as
    ** for the blocks of the list. */
    void block(BLOCK *bp);
    Mode mode() const { return mode_; }
    int64_t size() const { return n_; }

private:
    CMO *cmop_;
    Mode mode_;
    CMCPY_PART *partp_;
    int64_t n_ = 0;
};

void cut_late_stages(CMO *cmop, BLOCK *bp);

void Stream::block(BLOCK *bp)
{
    if (!bp) return;
    BLOCK_STAGE **scen = bp->pb_v_scen_stages;
    const int32_t nscen = bp->pb_n_scen_stages;
    bytes(bp, sizeof(BLOCK));
    if (mode_ != GIVE) return;
    bp->pb_v_scen_stages = scen;
    bp->pb_n_scen_stages = nscen;
    cut_late_stages(cmop_, bp);
}

/* Each schedule's position, its state, its value and the shortfall it
** carries to the next period. */
void walk_schedules(CMO *cmop, Stream &s)
{
    for (SCHED *sp = cmop->cmo_vsched; sp; sp = sp->sched_next) {
        s(sp->sched_shortfall_amt);
        s(sp->sched_cursor);
        s(sp->sched_state);
        s(sp->sched_value);
    }
}

/* The cells of each index in use that the host's callback has filled: a
** thaw asks it again for the later ones. */
void walk_indexes(CMO *cmop, Stream &s)
{
    for (int i = 0; cmop->cmo_v_index_info && i < cmop->cmo_n_index_info; i++) {
        INDEX_INFO *infop = &cmop->cmo_v_index_info[i];
        if (!infop->cmi_used) continue;
        s(infop->cmi_ncells);
        for (INDEX_FCAST *fp = infop->cmi_fcastp; fp; fp = fp->fcast_next) s(fp->fcast_ncells);
    }
}

void walk_optredeems(CMO *cmop, Stream &s)
{
    for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next) {
        s(op->optr_first_trig_date);
        s(op->optr_first_redeemable_date);
        s(op->optr_first_redeemable_nocond_date);
        s(op->optr_first_exercised_date);
        s(op->optr_exec_date);
        s(op->optr_price_p_val);
        s(op->optr_price_i_val);
        s(op->optr_price_fee_val);
        s(op->optr_term_date);
    }
}

/* A credit enhancement's figures of the run (its balance and draws are
** the deal's credit vectors), its claim buckets' and its rate clock. */
void walk_credit_entries(CMO *cmop, Stream &s)
{
    for (int c = 0; cmop->cmo_vcredp && c < cmop->cmo_ncredits; c++) {
        CREDIT_ENHANCEMENT *credp = cmop->cmo_vcredp[c];
        if (!credp) continue;
        s(credp->cred_reinvest);
        s(credp->cred_stated_bal2);
        s(credp->cred_stated_payout2);
        s(credp->cred_per_reinv);
        s(credp->cred_per_deposit);
        s(credp->cred_per_withdrawn);
        s(credp->cred_per_excess_withdrawn);
        s(credp->cred_prev_bal);
        s(credp->cred_prev_payout);
        s(credp->cred_int_drawn);
        s(credp->cred_prin_drawn);
        s(credp->cred_short_payout_accum);
        s(credp->cred_loss_payout_accum);
        s(credp->cred_payout_run_accum);
        s(credp->cred_total_reinv);
        s(credp->cred_ascoll_earned);
        for (auto *bp = static_cast<CLAIM_BUCKET *>(credp->cred_claim_buckets); bp; bp = bp->cbt_next) {
            s(bp->cbt_accum_deferclaim);
            s(bp->cbt_accum_deferclaim_int);
            s(bp->cbt_limit_drawn);
            s(bp->cbt_unlimited_drawn);
            s(bp->cbt_stop);
        }
        s.block(credp->cred_reinvest_blkp);
    }
}

/* Each hedge leg's shortfall and, once the run has made it, its period
** state. */
void walk_hedges(CMO *cmop, Stream &s)
{
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next)
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next) {
            s(lp->hleg_shortfall);
            if (auto *rp = static_cast<HLEG_RUN *>(lp->hleg_runstate)) {
                s(rp->hr_state);
                s(rp->hr_raw_optpmt);
                s(rp->hr_optpmt);
                s(rp->hr_due);
                s(rp->hr_paid);
                s(rp->hr_start_shortfall);
                s(rp->hr_start_kept);
            }
        }
}

/* Each IRR account's figures and the block it accrues on, which is on no
** block list. */
void walk_irrs(CMO *cmop, Stream &s)
{
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) {
        s(irrp->irr_balance);
        s(irrp->irr_cur_balance);
        s(irrp->irr_open_balance);
        s(irrp->irr_accrual_basis);
        s(irrp->irr_rate);
        s(irrp->irr_stop_per);
        s(irrp->irr_regular_factor);
        s(irrp->irr_blocks_princ_paid);
        s.block(&irrp->irr_block);
    }
}

/* A group's account holdbacks (what each will release in the periods to
** come, what it carries, releases and takes in the period) and the
** strip holdback groups of a ground group, which are in no group table;
** the clean-up-call holdback's hold. */
void walk_holdbacks(CMO *cmop, Stream &s)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp) continue;
        for (GROUP_AHB *a : gp->group_ahbps) {
            if (!a) continue;
            s.doubles(a->ahb_held_sched, a->ahb_nshares + 1);
            s.doubles(a->ahb_rem_sched, a->ahb_nshares + 1);
            s(a->ahb_new);
            s(a->ahb_check);
            s(a->ahb_frac);
            s(a->ahb_carry);
            s(a->ahb_released);
            s(a->ahb_remainder_amt);
        }
        for (int i = 0; gp->group_xrs_hbgroups && i < gp->group_n_xrs; i++) {
            GROUP *hb = gp->group_xrs_hbgroups[i];
            if (!hb) continue;
            /* The group's image; its loan-status records are its own. */
            GROUP_LOANSTAT *live[13];
            memcpy(live, hb->group_loanstat, sizeof live);
            s.bytes(hb, sizeof(GROUP));
            memcpy(hb->group_loanstat, live, sizeof live);
        }
    }
    if (CCP_HOLDBACK *hbp = cmop->cmo_ccp_holdbackp) cm_ccp_holdback_state(hbp, [&](auto &f) { s(f); });
}

/* The current values of the triggers' and expenses' MISCVALs. */
void walk_miscvals(CMO *cmop, Stream &s)
{
    for (TRIGGER *trp = cmop->cmo_first_trigp; trp; trp = trp->trig_next)
        for (auto *mvp = static_cast<TRIGMISCVAL *>(trp->trig_miscvals); mvp; mvp = mvp->tmv_next) s(mvp->tmv_val);
    for (EXPENSE *ep = cmop->cmo_first_expp; ep; ep = ep->exp_next)
        for (EXPMISCVAL *mvp = ep->exp_miscval_list; mvp; mvp = mvp->emv_next) s(mvp->emv_cur_val);
}

struct PartWalk {
    CMCPY_PART CMCPY_MOD::*part;
    void (*walk)(CMO *, Stream &);
};
const PartWalk kPartWalks[] = {
    {&CMCPY_MOD::cmcpy_schedules, walk_schedules},         {&CMCPY_MOD::cmcpy_indexes, walk_indexes},
    {&CMCPY_MOD::cmcpy_optredeems, walk_optredeems},       {&CMCPY_MOD::cmcpy_credit_entries, walk_credit_entries},
    {&CMCPY_MOD::cmcpy_hedges, walk_hedges},               {&CMCPY_MOD::cmcpy_irrs, walk_irrs},
    {&CMCPY_MOD::cmcpy_holdbacks, walk_holdbacks},         {&CMCPY_MOD::cmcpy_miscvals, walk_miscvals},
};

int64_t part_size(CMO *cmop, void (*walk)(CMO *, Stream &))
{
    Stream s(cmop, Stream::SIZE, nullptr);
    walk(cmop, s);
    return s.size();
}

/* The further parts into the snapshot, each made again when the deal's
** records need another size. */
void freeze_parts(CMO *cmop, CMCPY_MOD *mod)
{
    for (const PartWalk &w : kPartWalks) {
        CMCPY_PART &part = mod->*w.part;
        const int64_t n = part_size(cmop, w.walk);
        if (n != part.cpart_len) {
            free(part.cpart_data);
            part.cpart_data = nullptr;
            part.cpart_len = 0;
            if (n > 0) {
                part.cpart_data = static_cast<unsigned char *>(calloc(1, (size_t)n));
                if (!part.cpart_data) fatal(cmop, "CMCPY_FREEZE:  out of memory for the snapshot's period state");
                part.cpart_len = n;
            }
        }
        Stream s(cmop, Stream::TAKE, &part);
        w.walk(cmop, s);
    }
}

bool parts_fit(CMO *cmop, const CMCPY_MOD *mod)
{
    for (const PartWalk &w : kPartWalks)
        if (part_size(cmop, w.walk) != (mod->*w.part).cpart_len) return false;
    return true;
}

void thaw_parts(CMO *cmop, CMCPY_MOD *mod)
{
    for (const PartWalk &w : kPartWalks) {
        Stream s(cmop, Stream::GIVE, &(mod->*w.part));
        w.walk(cmop, s);
    }
}

struct Counts {
    int32_t tranches, blocks, classes, groups, pools, symvars, credits, triggers, expenses;
};

Counts deal_counts(const CMO *cmop)
{
    Counts c{};
    for (const TRANCHE *tp = cmop->cmo_first_trp; tp; tp = tp->t_next) c.tranches++;
    for (const BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) c.blocks++;
    for (const CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) c.classes++;
    c.groups = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_max_groupno + 1 : 0;
    for (const POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) c.pools++;
    c.symvars = cmop->cmo_symvars ? cmop->cmo_symvar_cap : 0;
    c.credits = cmop->cmo_ncredits > 0 ? cmop->cmo_ncredits : 0;
    for (const TRIGGER *trp = cmop->cmo_first_trigp; trp; trp = trp->trig_next) c.triggers++;
    for (const EXPENSE *ep = cmop->cmo_first_expp; ep; ep = ep->exp_next) c.expenses++;
    return c;
}

bool same_counts(const CMCPY_MOD *mod, const Counts &c)
{
    return mod->cmcpy_ntranches == c.tranches && mod->cmcpy_nblocks == c.blocks && mod->cmcpy_nclasses == c.classes &&
           mod->cmcpy_ngroups == c.groups && mod->cmcpy_npools == c.pools && mod->cmcpy_nsymvars == c.symvars &&
           mod->cmcpy_ncredits == c.credits && mod->cmcpy_ntriggers == c.triggers && mod->cmcpy_nexpenses == c.expenses;
}

/* A zeroed part of n elements of size bytes; none for n 0. */
template <typename T> T *part(CMO *cmop, int64_t n, size_t size = sizeof(T))
{
    if (n <= 0) return nullptr;
    void *p = calloc((size_t)n, size);
    if (!p) {
        char msg[120];
        snprintf(msg, sizeof msg, "CMCPY_MALLOC_MOD:  out of memory for %lld snapshot entries", (long long)n);
        fatal(cmop, msg);
    }
    return static_cast<T *>(p);
}

/* The deal that frees a snapshot's calculator and loan-status copies: the
** one that made them. */
CMO *owner(CMO *cmop, const CMCPY_MOD *mod) { return mod->cmcpy_cmop ? mod->cmcpy_cmop : cmop; }

void free_parts(CMO *cmop, CMCPY_MOD *mod)
{
    CMO *dealp = owner(cmop, mod);
    if (mod->cmcpy_pool_works) {
        for (int i = 0; i < mod->cmcpy_npools; i++)
            if (mod->cmcpy_pool_works[i] && dealp) cmombwork_free(dealp, &mod->cmcpy_pool_works[i]);
        free(mod->cmcpy_pool_works);
    }
    if (mod->cmcpy_child_mods) {
        /* Each child snapshot frees its own copies through its own deal. */
        for (int i = 0; i < mod->cmcpy_npools; i++) cmcpy_free_mod(nullptr, mod->cmcpy_child_mods[i], 1);
        free(mod->cmcpy_child_mods);
    }
    if (mod->cmcpy_loanstats) {
        for (int i = 0; i < mod->cmcpy_ngroups * 13; i++)
            if (mod->cmcpy_loanstats[i] && dealp) cm_free_group_loanstat(dealp, &mod->cmcpy_loanstats[i]);
        free(mod->cmcpy_loanstats);
    }
    for (void *p : {(void *)mod->cmcpy_deal_head, (void *)mod->cmcpy_tranches, (void *)mod->cmcpy_blocks,
                    (void *)mod->cmcpy_classes, (void *)mod->cmcpy_groups, (void *)mod->cmcpy_group_present,
                    (void *)mod->cmcpy_pool_bals, (void *)mod->cmcpy_symvars, (void *)mod->cmcpy_credit_vects,
                    (void *)mod->cmcpy_triggers, (void *)mod->cmcpy_expenses, (void *)mod->cmcpy_aggunions[0],
                    (void *)mod->cmcpy_aggunions[1], (void *)mod->cmcpy_aggunions[2]})
        free(p);
    for (const PartWalk &w : kPartWalks) free((mod->*w.part).cpart_data);
    const int32_t curmonth = mod->cmcpy_curmonth;
    CMO *keep = mod->cmcpy_cmop;
    memset(mod, 0, sizeof *mod);
    mod->cmcpy_curmonth = curmonth;
    mod->cmcpy_cmop = keep;
}

/* Some pool of the deal is backed by a child deal of its own (a pool
** whose link marks it as backed by a deal not linked has none). */
bool has_child_pools(const CMO *cmop)
{
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp)
        if (cm_pip_has_real_child(pip)) return true;
    return false;
}

void make_parts(CMO *cmop, CMCPY_MOD *mod)
{
    const Counts c = deal_counts(cmop);
    mod->cmcpy_cmop = cmop;
    mod->cmcpy_ntranches = c.tranches;
    mod->cmcpy_nblocks = c.blocks;
    mod->cmcpy_nclasses = c.classes;
    mod->cmcpy_ngroups = c.groups;
    mod->cmcpy_npools = c.pools;
    mod->cmcpy_nsymvars = c.symvars;
    mod->cmcpy_ncredits = c.credits;
    mod->cmcpy_ntriggers = c.triggers;
    mod->cmcpy_nexpenses = c.expenses;
    mod->cmcpy_deal_head = part<DealHead>(cmop, 1);
    mod->cmcpy_tranches = part<unsigned char>(cmop, c.tranches, sizeof(TRANCHE));
    mod->cmcpy_blocks = part<unsigned char>(cmop, c.blocks, sizeof(BLOCK));
    mod->cmcpy_classes = part<unsigned char>(cmop, c.classes, sizeof(CLASS));
    mod->cmcpy_groups = part<unsigned char>(cmop, c.groups, sizeof(GROUP));
    mod->cmcpy_group_present = part<unsigned char>(cmop, c.groups);
    mod->cmcpy_loanstats = part<GROUP_LOANSTAT *>(cmop, (int64_t)c.groups * 13);
    mod->cmcpy_pool_bals = part<double>(cmop, c.pools);
    mod->cmcpy_pool_works = part<MB_WORK *>(cmop, c.pools);
    if (has_child_pools(cmop)) mod->cmcpy_child_mods = part<CMCPY_MOD *>(cmop, c.pools);
    mod->cmcpy_symvars = part<double>(cmop, c.symvars);
    mod->cmcpy_credit_vects = part<double>(cmop, 2 * (int64_t)c.credits);
    mod->cmcpy_triggers = part<unsigned char>(cmop, c.triggers, sizeof(TriggerState));
    mod->cmcpy_expenses = part<unsigned char>(cmop, c.expenses, sizeof(ExpenseState));
}

/* The months the deal has paid: the handle's count in payment-to-payment
** mode, else the periods since the run's first. */
int32_t months_paid(const CMO *cmop)
{
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (topp == cmop && topp->cmo_assoc_qelmp) return topp->cmo_assoc_qelmp->qelm_pmt_to_pmt_last_month;
    return cmop->cmo_curper - cmop->cmo_first_curper;
}

double *bondval_cell(CMO *cmop)
{
    GROUP *g0 = cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 0 ? cmop->cmo_vgroupp[0] : nullptr;
    if (!g0 || !g0->group_vbondvals || cmop->cmo_curper < 0 || cmop->cmo_curper >= g0->group_nvect) return nullptr;
    return &g0->group_vbondvals[cmop->cmo_curper];
}

/* A block's current-scenario stages that start in a month after the
** deal's payment date are dropped; the list's first stage stays. */
void cut_late_stages(CMO *cmop, BLOCK *bp)
{
    const int scen = cmop->cmo_dskio_ith_scenario;
    if (!bp->pb_v_scen_stages || scen < 0 || scen >= bp->pb_n_scen_stages || !bp->pb_v_scen_stages[scen]) return;
    const int64_t pay = cmop->cmo_curdate;
    const int64_t pay_month = pay / 10000 * 12 + pay / 100 % 100;
    BLOCK_STAGE *prev = bp->pb_v_scen_stages[scen];
    for (BLOCK_STAGE *sp = prev->stage_nextp; sp; prev = sp, sp = sp->stage_nextp) {
        const int64_t start_month = sp->stage_start / 10000 * 12 + sp->stage_start / 100 % 100;
        if (sp->stage_start > 0 && start_month > pay_month) {
            prev->stage_nextp = nullptr;
            cmo_free_stages_list(cmop, sp);
            sp = nullptr;
            return;
        }
    }
}

} // namespace

CMCPY_MOD *cmcpy_malloc_mod(CMO *cmop, CMCPY_MOD *mod)
{
    if (!cmop) return nullptr;
    if (mod && mod->cmcpy_cmop && mod->cmcpy_cmop != cmop) fatal(cmop, "CMCPY_FREEZE: the snapshot belongs to another deal");
    CMCPY_MOD *made = nullptr;
    if (!mod) {
        made = static_cast<CMCPY_MOD *>(calloc(1, sizeof(CMCPY_MOD)));
        if (!made) fatal(cmop, "CMCPY_MALLOC_MOD:  out of memory for the snapshot record");
        mod = made;
    }
    try {
        if (cmop->cmo_max_groupno < 0 || !cmop->cmo_vgroupp || !cmop->cmo_vgroupp[0]) cm_group_errdieno(cmop, 0);
        make_parts(cmop, mod);
        cmcpy_freeze(cmop, mod);
    } catch (...) {
        /* A snapshot made here is freed whole; a given record keeps only
        ** its head. */
        free_parts(cmop, mod);
        free(made);
        throw;
    }
    return mod;
}

void cmcpy_freeze(CMO *cmop, CMCPY_MOD *mod)
{
    if (!cmop || !mod) fatal(cmop, "CMCPY_FREEZE needs malloc'ed states");
    if (mod->cmcpy_cmop && mod->cmcpy_cmop != cmop) fatal(cmop, "CMCPY_FREEZE: the snapshot belongs to another deal");
    if (!mod->cmcpy_deal_head || !same_counts(mod, deal_counts(cmop))) {
        /* Records were added or removed since the snapshot was made. */
        free_parts(cmop, mod);
        make_parts(cmop, mod);
    }
    mod->cmcpy_curmonth = months_paid(cmop);
    head_from_deal(static_cast<DealHead *>(mod->cmcpy_deal_head), cmop);
    int i = 0;
    for (const TRANCHE *tp = cmop->cmo_first_trp; tp; tp = tp->t_next, i++)
        memcpy(mod->cmcpy_tranches + (size_t)i * sizeof(TRANCHE), tp, sizeof(TRANCHE));
    i = 0;
    for (const BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next, i++)
        memcpy(mod->cmcpy_blocks + (size_t)i * sizeof(BLOCK), bp, sizeof(BLOCK));
    i = 0;
    for (const CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp, i++)
        memcpy(mod->cmcpy_classes + (size_t)i * sizeof(CLASS), cp, sizeof(CLASS));
    for (int g = 0; g < mod->cmcpy_ngroups; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        mod->cmcpy_group_present[g] = gp ? 1 : 0;
        GROUP_LOANSTAT **saved = mod->cmcpy_loanstats + (size_t)g * 13;
        for (int k = 0; k < 13; k++) cm_free_group_loanstat(cmop, &saved[k]);
        if (!gp) continue;
        memcpy(mod->cmcpy_groups + (size_t)g * sizeof(GROUP), gp, sizeof(GROUP));
        for (int k = 0; k < 13; k++) cm_grp_loanstat_cpy(cmop, gp, &saved[k], gp->group_loanstat[k]);
    }
    for (int s = 0; s < mod->cmcpy_nsymvars; s++)
        mod->cmcpy_symvars[s] = cmop->cmo_symvars[s] ? cmop->cmo_symvars[s]->symvar_value : 0.0;
    i = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp, i++) {
        mod->cmcpy_pool_bals[i] = pip->pi_curbal;
        cmombwork_free(cmop, &mod->cmcpy_pool_works[i]);
        if (pip->pi_mb_workp) mod->cmcpy_pool_works[i] = cmo_cpymalloc_mbworkp(cmop, nullptr, pip->pi_mb_workp, 0);
        if (mod->cmcpy_child_mods && cm_pip_has_real_child(pip)) {
            /* The child deal pays alongside its parent: its state goes
            ** back with the parent's, so that the months after a thaw run
            ** the child again. A pool linked to another child since gets
            ** a snapshot of that one. */
            CMO *childp = cm_pip_child_link(pip);
            CMCPY_MOD *&childmod = mod->cmcpy_child_mods[i];
            if (childmod && childmod->cmcpy_cmop != childp) {
                cmcpy_free_mod(nullptr, childmod, 1);
                childmod = nullptr;
            }
            if (!childmod)
                childmod = cmcpy_malloc_mod(childp, nullptr);
            else
                cmcpy_freeze(childp, childmod);
        }
    }
    for (int k = 0; k < mod->cmcpy_ncredits; k++) {
        mod->cmcpy_credit_vects[k] = cmop->cmo_vcredit_draws ? cmop->cmo_vcredit_draws[k] : 0.0;
        mod->cmcpy_credit_vects[mod->cmcpy_ncredits + k] = cmop->cmo_vcredit_balances ? cmop->cmo_vcredit_balances[k] : 0.0;
    }
    const double *bv = bondval_cell(cmop);
    mod->cmcpy_bondval = bv ? *bv : 0.0;
    for (int k = 0; k < 3; k++) cmcpy_aggunions_freeze(cmop, k, &mod->cmcpy_aggunions[k], &mod->cmcpy_naggunions[k]);
    i = 0;
    for (const TRIGGER *trp = cmop->cmo_first_trigp; trp; trp = trp->trig_next, i++) {
        TriggerState *ts = reinterpret_cast<TriggerState *>(mod->cmcpy_triggers) + i;
        ts->testval = take(trp->trig_testval);
        ts->targetval = take(trp->trig_targetval);
        ts->trigval = take(trp->trig_trigval);
        ts->sticky_fail = trp->trig_sticky_fail;
        ts->eval_per = trp->trig_eval_per;
        ts->state = trp->trig_state;
    }
    i = 0;
    for (const EXPENSE *ep = cmop->cmo_first_expp; ep; ep = ep->exp_next, i++) {
        ExpenseState *es = reinterpret_cast<ExpenseState *>(mod->cmcpy_expenses) + i;
        *es = {ep->exp_unpaid_amt, ep->exp_cur_unpaid_amt, ep->exp_reported_paid_amt, ep->exp_cur_amt,
               ep->exp_total_due,  ep->exp_paid_amt,       ep->exp_last_rate};
    }
    freeze_parts(cmop, mod);
}

namespace {

/* The independent-group switches of the blocks and payment rules after a
** thaw, from whether their group lies outside the groups the run keeps (as
** the run's set-up gives them). The rules' group tests are not part of the
** snapshot: a rule passed over in a month after the frozen one is tested
** again from the restored month. A block the restored state has already
** retired stays retired; its groups' paid-down state came back with it. */
void rederive_independent_group_switches(CMO *cmop)
{
    if (!cmop->cmo_deal_has_independent_groups ||
        (cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_independent_groups))
        return;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        const bool outside = bp->pb_groupno >= 0 && cm_group_not_in_single_tranche_assoc_group(cmop, bp->pb_groupno);
        if (!outside)
            bp->pb_assoc_groups_paiddown = 0;
        else if (bp->pb_assoc_groups_paiddown != 2)
            bp->pb_assoc_groups_paiddown = 1;
    }
    for (int i = 0; cmop->cmo_payrule_lists && i < cmop->cmo_payrule_nlists; i++)
        for (auto *lp = static_cast<PAYRULE_LIST *>(cmop->cmo_payrule_lists[i]); lp; lp = lp->prl_next)
            for (PAY_RULE *rp = lp->prl_rules; rp; rp = rp->pr_next)
                rp->pr_group_state =
                    rp->pr_groupno > 0 && cm_group_not_in_single_tranche_assoc_group(cmop, rp->pr_groupno) ? 1 : 0;
}

} // namespace

void cmcpy_thaw(CMO *cmop, CMCPY_MOD *mod)
{
    if (!cmop || !mod) fatal(cmop, "CMCPY_THAW needs malloc'ed states");
    /* Collateral the run bought after the freeze goes back out first, so
    ** that the pools are those of the frozen state; pools bought before it
    ** stay with their frozen state. */
    if (mod->cmcpy_cmop == cmop && deal_counts(cmop).pools > mod->cmcpy_npools)
        cm_reset_reinv_collat_after(cmop, mod->cmcpy_npools);
    if (!mod->cmcpy_deal_head || mod->cmcpy_cmop != cmop || !same_counts(mod, deal_counts(cmop)) ||
        !parts_fit(cmop, mod))
        fatal(cmop, "CMCPY_THAW: the snapshot was not made from the deal as it is now");
    head_to_deal(cmop, static_cast<const DealHead *>(mod->cmcpy_deal_head));
    if (double *bv = bondval_cell(cmop)) *bv = mod->cmcpy_bondval;
    int i = 0;
    for (TRANCHE *tp = cmop->cmo_first_trp; tp; tp = tp->t_next, i++)
        memcpy(tp, mod->cmcpy_tranches + (size_t)i * sizeof(TRANCHE), sizeof(TRANCHE));
    i = 0;
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next, i++) {
        /* The scenario stage table is the live one; only its lists are cut. */
        BLOCK_STAGE **scen = bp->pb_v_scen_stages;
        const int32_t nscen = bp->pb_n_scen_stages;
        memcpy(bp, mod->cmcpy_blocks + (size_t)i * sizeof(BLOCK), sizeof(BLOCK));
        bp->pb_v_scen_stages = scen;
        bp->pb_n_scen_stages = nscen;
        cut_late_stages(cmop, bp);
    }
    i = 0;
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp, i++)
        memcpy(cp, mod->cmcpy_classes + (size_t)i * sizeof(CLASS), sizeof(CLASS));
    for (int g = 0; g < mod->cmcpy_ngroups; g++) {
        GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp != !mod->cmcpy_group_present[g]) cm_group_errdieno(cmop, g);
        if (!gp) continue;
        for (GROUP_LOANSTAT *&glp : gp->group_loanstat) cm_free_group_loanstat(cmop, &glp);
        /* The group's block makes some of its vectors on first use (the extra
        ** vectors, the balloon extensions ...). One made after the freeze is
        ** not in the image: it is kept with its ownership, so the block still
        ** releases it, instead of being lost under the image's empty pointer. */
        int nextra = 0;
        const CM_MB_VECT *extra = cm_mb_extra_vects(&nextra);
        double *live[16] = {};
        for (int k = 0; k < nextra; k++) live[k] = gp->group_mb.*extra[k];
        const uint16_t live_owned = gp->group_mb.mb_owns_extra_vects;
        memcpy(gp, mod->cmcpy_groups + (size_t)g * sizeof(GROUP), sizeof(GROUP));
        for (int k = 0; k < nextra; k++)
            if (live[k] && !(gp->group_mb.*extra[k])) {
                gp->group_mb.*extra[k] = live[k];
                gp->group_mb.mb_owns_extra_vects |= (uint16_t)(live_owned & (1u << k));
            }
        const GROUP_LOANSTAT *const *saved = mod->cmcpy_loanstats + (size_t)g * 13;
        for (int k = 0; k < 13; k++) cm_grp_loanstat_cpy(cmop, gp, &gp->group_loanstat[k], saved[k]);
    }
    for (int s = 0; s < mod->cmcpy_nsymvars; s++)
        if (cmop->cmo_symvars[s]) cmop->cmo_symvars[s]->symvar_value = mod->cmcpy_symvars[s];
    i = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp, i++) {
        pip->pi_curbal = mod->cmcpy_pool_bals[i];
        if (const MB_WORK *w = mod->cmcpy_pool_works[i]) pip->pi_mb_workp = cmo_cpymalloc_mbworkp(cmop, pip->pi_mb_workp, w, 0);
        if (mod->cmcpy_child_mods && mod->cmcpy_child_mods[i] && cm_pip_has_real_child(pip))
            cmcpy_thaw(cm_pip_child_link(pip), mod->cmcpy_child_mods[i]);
    }
    for (int k = 0; k < mod->cmcpy_ncredits; k++) {
        if (cmop->cmo_vcredit_draws) cmop->cmo_vcredit_draws[k] = mod->cmcpy_credit_vects[k];
        if (cmop->cmo_vcredit_balances) cmop->cmo_vcredit_balances[k] = mod->cmcpy_credit_vects[mod->cmcpy_ncredits + k];
    }
    for (int k = 0; k < 3; k++) cmcpy_aggunions_thaw(cmop, k, mod->cmcpy_aggunions[k], mod->cmcpy_naggunions[k]);
    rederive_independent_group_switches(cmop);
    /* #var values are evaluated afresh from the restored state. */
    cmo_reset_definevar_flags(cmop, 1);
    i = 0;
    for (TRIGGER *trp = cmop->cmo_first_trigp; trp; trp = trp->trig_next, i++) {
        const TriggerState *ts = reinterpret_cast<const TriggerState *>(mod->cmcpy_triggers) + i;
        give(trp->trig_testval, ts->testval);
        give(trp->trig_targetval, ts->targetval);
        give(trp->trig_trigval, ts->trigval);
        trp->trig_sticky_fail = ts->sticky_fail;
        trp->trig_eval_per = ts->eval_per;
        trp->trig_state = ts->state;
    }
    /* Schedules, index cells, redemptions, credit figures, hedge legs, IRR
    ** accounts, holdbacks and MISCVALs. */
    thaw_parts(cmop, mod);
    i = 0;
    for (EXPENSE *ep = cmop->cmo_first_expp; ep; ep = ep->exp_next, i++) {
        const ExpenseState *es = reinterpret_cast<const ExpenseState *>(mod->cmcpy_expenses) + i;
        ep->exp_unpaid_amt = es->unpaid_amt;
        ep->exp_cur_unpaid_amt = es->cur_unpaid_amt;
        ep->exp_reported_paid_amt = es->reported_paid_amt;
        ep->exp_cur_amt = es->cur_amt;
        ep->exp_total_due = es->total_due;
        ep->exp_paid_amt = es->paid_amt;
        ep->exp_last_rate = es->last_rate;
    }
}

void cmcpy_free_mod(CMO *cmop, CMCPY_MOD *mod, int mode)
{
    if (!mod) return;
    free_parts(cmop, mod);
    if (mode == 1) free(mod);
}
