/*
** Pool clustering: the deal's pool list cut, one dimension after another,
** into runs of pools that behave alike, each run then made into one
** weighted-average pool (cmoclust_pool.cpp).
**
** The pools that cannot be merged at all are set aside first and come back
** after the cluster pools, in their order. The work arrays live for the
** call only; the new list replaces cmo_mpip only once it is complete.
*/
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/clustering/cmoclust_accum.h"
#include "engine/clustering/cmoclust_id.h"
#include "engine/clustering/cmoclust_pool.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoinfo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl_analyze.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_num.h"
#include "sys/commutil_sort.h"
#include "sys/commutil_vect.h"

namespace {

/* One pool's work record: its key in the dimension at hand. */
struct ClWork {
    // The integer dimensions store their keys here too: an int32_t fits a double exactly, so one
    // record layout and one split call serve both kinds. split finds this field by its offset and
    // passes CLUSTER_KEY_DOUBLE, so its type and that constant must change together.
    double key;
    POOL_INFO *pip;
    int32_t pos;       /* place in the incoming list */
    bool excluded;     /* left out by the partial-groups rule */
};

/* The servicing formulas that separate pools, in the order they do. */
EXPR CMO_PISERV_INFO::*const kFormulaDims[] = {
    &CMO_PISERV_INFO::piserv_expr_grossrate,     &CMO_PISERV_INFO::cmpiserv_expr_servfee,
    &CMO_PISERV_INFO::cmpiserv_expr_netmargin,   &CMO_PISERV_INFO::cmpiserv_expr_resetper,
    &CMO_PISERV_INFO::cmpiserv_expr_paym_resetper, &CMO_PISERV_INFO::cmpiserv_expr_caplife,
    &CMO_PISERV_INFO::cmpiserv_expr_capresetper, &CMO_PISERV_INFO::cmpiserv_expr_flrresetper,
    &CMO_PISERV_INFO::cmpiserv_expr_flrlife,     &CMO_PISERV_INFO::cmpiserv_expr_pmtcap,
    &CMO_PISERV_INFO::cmpiserv_expr_minpmt_pct,  &CMO_PISERV_INFO::cmpiserv_expr_curpmt,
    &CMO_PISERV_INFO::cmpiserv_expr_amort,       &CMO_PISERV_INFO::cmpiserv_expr_addl_balred,
    &CMO_PISERV_INFO::cmpiserv_expr_addl_pmt,    &CMO_PISERV_INFO::cmpiserv_expr_maxdraw,
};
// The count also sizes FirstPass::formula, so slot i of the flags and entry i of the table mean
// the same formula in first_pass and in dims_servicing. A member added to the table needs no
// further code there.
constexpr int kNFormulaDims = (int)(sizeof kFormulaDims / sizeof kFormulaDims[0]);

/* Gross-rate refinement: k*k/2 for k = 0 to 6 below a leading -1. */
const double kRefineBounds[8] = {-1.0, 0.0, 0.5, 2.0, 4.5, 8.0, 12.5, 18.0};

/* What the first pass learns of the clusterable pools. */
struct FirstPass {
    // The diff flags compare with the first clusterable pool only. That is enough: if no pool
    // differs from the first, all are equal and the cut can be skipped.
    bool diff_category = false, diff_agency = false, diff_gtpm = false, diff_amort = false;
    bool has_none = false, has_constpmt = false, has_balloon = false, has_termloan = false;
    bool has_pct = false, has_first_accrual = false, has_payday = false;
    // Entry i is set when some pool's servicing record has the formula kFormulaDims[i];
    // dims_servicing writes out no texts for an entry left false.
    bool formula[kNFormulaDims] = {};
    bool default_lockout = false, draw_lockout = false, maxdraw = false;
    bool daycounts = false, freq = false, nonperf = false, master_bday = false, prefund = false;
    bool forbear = false, master_daycount = false, premod_wac = false, premod_servfee = false;
    bool stepup = false, rml = false, pik = false, pik_formula = false, deferint = false;
    bool ym = false, draw_term = false, no_negam_int = false, constpmt_noneg = false;
    // Two flags, because a cut on this schedule is of use only when both kinds of pool are
    // present.
    bool balloon_sched5 = false, balloon_sched_other = false;
    // The last chain position dims_arm looks at, counted from 0 and inclusive.
    int32_t longest_arm = 0;
    bool have_rate = false;
    // Taken over coupon plus servicing fee. rate_max does not go below 0, and a zero rate does not
    // pull rate_min down once a positive rate has been seen. dims_rates_terms decides from the
    // pair whether to refine by rate.
    double rate_min = 0.0, rate_max = 0.0;
};

/* The text of a pool's formula (empty for none); long texts are cut. The
** pool is the deal's current pool while its text is written: writing a
** loan function's call takes its value in the pool's context. */
std::string formula_text(CMO *cmop, POOL_INFO *pip, EXPR e)
{
    if (!e) return std::string();
    CmoKeep<void *> keep_pool(cmop->cmo_cur_pip);
    cmop->cmo_cur_pip = pip;
    // The zero fill leaves a terminated string even where nothing was written. A failed write
    // returns the empty text, which text_key still passes to the string table, while a null
    // formula gets key 0 without a call.
    std::vector<char> buf(8192, '\0');
    if (cm_write_expr(cmop, e, buf.data(), (int)buf.size()) != 0) return std::string();
    return std::string(buf.data());
}

// Cuts the pool list by repeated refinement. first_pass sorts the pools into setaside_ and work_
// and notes which dimensions can matter; each dims method then fills ClWork::key and calls split,
// which works on items_, starts_ and nclusters_ together; build turns the final runs into pools.
// The state carries over from one dimension to the next, so run's order of calls must hold.
class Clusterer {
public:
    // The settings are held by reference, so the CLUSTER must outlive this object.
    Clusterer(CMO *cmop, const CLUSTER &cl) : cmop_(cmop), cl_(cl) {}
    ~Clusterer()
    {
        // The size is worked out again from work_.size(), so work_ must keep the length it had
        // when run allocated the array. The members are destroyed after this body, so work_ can
        // still be read here.
        if (starts_) norvasys_free(starts_, ((int64_t)work_.size() + 1) * (int64_t)sizeof(int64_t), &cmop_->cmo_sys, nullptr);
    }
    // A copy would free starts_ a second time, and its items_ would point into the other object's
    // work_.
    Clusterer(const Clusterer &) = delete;
    Clusterer &operator=(const Clusterer &) = delete;

    void run();

private:
    void first_pass();
    bool outside_partial_groups(const POOL_INFO *pip) const;
    template <class F> void int_dim(bool partial_rule, F key);
    template <class F> void dbl_dim(F key, double tol, int max_groups, const double *bounds, double step);
    void split(double tol, int max_groups, const double *bounds, double step);
    // Once there are as many clusters as pools, no further cut can change anything, and run goes
    // straight to build.
    bool all_alone() const { return nclusters_ >= (int64_t)work_.size(); }
    // Called before a dimension whose keys come from the string table. Keys are compared within
    // one dimension only, so the numbers need not agree from one to the next.
    void text_reset() { cm_init_cluster_strid(cmop_); }
    // The callers also give 0 to a pool without the record that holds the formula, so such a pool
    // stays with those whose record has no formula.
    int32_t text_key(POOL_INFO *pip, EXPR e)
    {
        return e ? cm_cluster_strid(cmop_, formula_text(cmop_, pip, e).c_str(), 1) : 0;
    }
    void dims_group_to_gtpm();
    void dims_loandata();
    void dims_arm();
    void dims_amort();
    void dims_loanvals();
    void dims_servicing();
    void dims_rates_terms();
    void dims_ym();
    void build();

    CMO *cmop_;
    const CLUSTER &cl_;
    FirstPass fp_;
    std::vector<POOL_INFO *> setaside_;
    // items_ holds pointers to these elements, so nothing may be added or removed once run has
    // filled items_.
    std::vector<ClWork> work_;
    // The records in their current cluster order; split works on this array while work_ keeps the
    // incoming order.
    std::vector<void *> items_;
    // starts_[k] is the index in items_ where cluster k begins. The array has room for one entry
    // more than there are pools, as there can be no more clusters than pools.
    int64_t *starts_ = nullptr;
    int64_t nclusters_ = 0;
    bool ignore_vgross_ = false;
};

// True only in a deal with independent groups under the partial status, with the keep option off,
// for a pool whose non-zero group is missing from the partial list. Such a pool is still
// clustered; it only may not supply the reference key in int_dim, and does not switch on the
// percentage cuts.
bool Clusterer::outside_partial_groups(const POOL_INFO *pip) const
{
    const bool keep_independent = cmop_->cmo_alteroptp && cmop_->cmo_alteroptp->alto_keep_independent_groups;
    return cmop_->cmo_has_indep_groups && cmop_->cmo_dealpart_status == 1 && !keep_independent &&
           pip->pi_groupno != 0 &&
           !cm_group_in_partial_groups_list(cmop_, pip->pi_groupno, cmop_->cmo_dealpart_vgroupnos,
                                            cmop_->cmo_n_dealpart_groups);
}

// Refines the current clusters by the keys now in work_. The group limit and the tolerance go down
// by pointer, so they are copied to locals first and the deal's settings stay out of reach.
void Clusterer::split(double tol, int max_groups, const double *bounds, double step)
{
    int mg = max_groups;
    double t = tol;
    // The old cluster count goes in and the new one comes back, so each cut builds on those before
    // it.
    nclusters_ = norvasys_cluster_new_dim(items_.data(), (int64_t)items_.size(), &starts_, nclusters_,
                                          (int64_t)offsetof(ClWork, key), CLUSTER_KEY_DOUBLE, &mg, &t, bounds, 0,
                                          &cmop_->cmo_sys, step);
}

/* An integer dimension: applied only when some pool's key differs from the
** reference key, the first pool's that may supply it. */
template <class F> void Clusterer::int_dim(bool partial_rule, F key)
{
    // Keys are worked out in the incoming order and once per pool, whatever order items_ has by
    // now. Key functions that hand out numbers as they meet new values rely on this.
    for (ClWork &w : work_) w.key = (double)key(w.pip);
    bool have_ref = false, differ = false;
    double ref = 0.0;
    for (void *it : items_) {
        const ClWork *w = static_cast<const ClWork *>(it);
        if (!have_ref) {
            // Excluded pools are passed over only until a reference is found. With keys 7
            // (excluded), 3, 3 the reference is 3 and no cut is made; with 3, 7 (excluded), 3 the
            // 7 differs and the cut is made for all. If every pool is excluded there is no
            // reference and no cut.
            if (partial_rule && w->excluded) continue;
            ref = w->key;
            have_ref = true;
        } else if (w->key != ref) {
            differ = true;
            break;
        }
    }
    // Equal whole-number keys are 0 apart and different ones at least 1, so 0.5 tells them apart.
    // Key functions that return double must therefore still return whole numbers.
    if (differ) split(0.5, 0, nullptr, 0.0);
}

/* A double dimension: applied whenever there are two pools. */
template <class F>
void Clusterer::dbl_dim(F key, double tol, int max_groups, const double *bounds, double step)
{
    // A single pool has nothing to be cut from. There is no test for differing keys as in int_dim,
    // since here the tolerance, the bounds and the group limit decide what counts as different.
    if (work_.size() < 2) return;
    for (ClWork &w : work_) w.key = key(w.pip);
    split(tol, max_groups, bounds, step);
}

// Walks the list once, filling setaside_ and work_ in list order and the flags that let later
// methods skip dimensions in which the pools cannot differ. It moves no pool and changes no pool's
// data.
void Clusterer::first_pass()
{
    cm_free_v_picmop(cmop_);
    const POOL_INFO *first = nullptr;
    int64_t count = 0;
    // A deal with adjustable rates starts at 1, so dims_arm looks at positions 0 and 1 at least.
    fp_.longest_arm = cmop_->cmo_has_arm ? 1 : 0;
    /* A deal with collateral on an amortisation schedule clusters nothing
    ** while aggregate schedules are asked for: they are built by amortising
    ** each member, which such a pool does not do. */
    bool sched_collat = false;
    if (cl_.cluster_with_amort_sched)
        for (const POOL_INFO *pip = cmop_->cmo_mpip; pip && !sched_collat; pip = pip->pi_nextp)
            sched_collat = pip->pi_amort_type == AMORT_SCHEDULE;
    for (POOL_INFO *pip = cmop_->cmo_mpip; pip; pip = pip->pi_nextp) {
        // With sched_collat set, every pool goes this way, work_ stays empty, and run leaves the
        // list as it stands.
        if (sched_collat || cm_cluster_set_aside(cmop_, pip)) {
            setaside_.push_back(pip);
            continue;
        }
        // Tested before the record is added, so the place below and the later int32_t cluster
        // starts cannot overflow.
        if (++count > INT32_MAX)
            cm_errdie(cmop_, CM_ERRLEVEL_FATAL, nullptr, "CM_CLUSTER_POOLS:  integer ovfl (too many pools)", "", "");
        ClWork w{};
        w.pip = pip;
        w.pos = (int32_t)(count - 1);
        w.excluded = outside_partial_groups(pip);
        work_.push_back(w);
        if (!first) first = pip;
        if (pip->pi_category != first->pi_category) fp_.diff_category = true;
        if (pip->pi_agency != first->pi_agency) fp_.diff_agency = true;
        if (pip->pi_gtpm_type != first->pi_gtpm_type) fp_.diff_gtpm = true;
        if (pip->pi_amort_type != first->pi_amort_type) fp_.diff_amort = true;
        if (pip->pi_amort_type == 2) fp_.has_none = true;
        if (pip->pi_amort_type == 11) fp_.has_constpmt = true;
        if (pip->pi_balloon != 0) fp_.has_balloon = true;
        if (pip->pi_category == 11) fp_.has_termloan = true;
        if (pip->pi_balloon_sched == 5) fp_.balloon_sched5 = true;
        else fp_.balloon_sched_other = true;
        int32_t arms = 0;
        for (const PI_ARM *a = pip->pi_armp ? pip->pi_armp->arm_next : nullptr; a; a = a->arm_next) arms++;
        // The head record is not counted: a chain of three records gives 2, and the loop in
        // dims_arm, which includes its upper end, then runs over positions 0, 1 and 2.
        if (arms > fp_.longest_arm) fp_.longest_arm = arms;
        if (pip->pi_armp && pip->pi_armp->arm_stepupp) fp_.stepup = true;
        // Percentages within 1e-8 of 100 count as whole. A pool left out by the partial-groups
        // rule does not switch the cut on, though it is cut like the rest if another pool does.
        if (!w.excluded && (std::fabs(pip->pi_pct_princ - 100.0) > 1e-8 || std::fabs(pip->pi_pct_int - 100.0) > 1e-8))
            fp_.has_pct = true;
        if (const LOANATTR *la = pip->pi_loanattrp) {
            if (la->loanattr_accrual_mode != 0) fp_.has_first_accrual = true;
            if (la->loanattr_pay_day > 0) fp_.has_payday = true;
            if (la->loanattr_draw_term != 0) fp_.draw_term = true;
        }
        if (pip->pi_ymp) fp_.ym = true;
        if (const CMO_PISERV_INFO *sp = pip->pi_servp) {
            for (int i = 0; i < kNFormulaDims; i++)
                if (sp->*kFormulaDims[i]) fp_.formula[i] = true;
            if (sp->cmpiserv_expr_default_lockout) fp_.default_lockout = true;
            if (sp->cmpiserv_expr_draw_lockout) fp_.draw_lockout = true;
            if (sp->cmpiserv_expr_maxdraw) fp_.maxdraw = true;
            if (sp->cmpiserv_daycountp || sp->cmpiserv_serv_daycountp || sp->cmpiserv_master_daycountp)
                fp_.daycounts = true;
            if (sp->cmpiserv_master_daycountp) fp_.master_daycount = true;
            // Twelve payments a year is the ordinary case; dims_servicing likewise takes 12 for a
            // pool without a servicing record when it works out the payment phase.
            if (sp->cmpiserv_pmts_per_year != 12) fp_.freq = true;
            if (sp->cmpiserv_nonperf_type != 0) fp_.nonperf = true;
            if (sp->cmpiserv_master_bday_method != 0) fp_.master_bday = true;
            if (sp->cmpiserv_prefund_nmos != 0) fp_.prefund = true;
            if (sp->cmpiserv_forbear_method != 0) fp_.forbear = true;
            if (sp->cmpiserv_premod_wac != 0.0) fp_.premod_wac = true;
            if (sp->cmpiserv_premod_servfee != 0.0) fp_.premod_servfee = true;
            if (sp->cmpiserv_rmlp) fp_.rml = true;
            if (sp->cmpiserv_pikp) {
                fp_.pik = true;
                if (sp->cmpiserv_pikp->pik_expr_rate) fp_.pik_formula = true;
            }
            if (sp->cmpiserv_deferintp) fp_.deferint = true;
            if (const AMORT_INFO *ai = sp->cmpiserv_amortinfop) {
                if (ai->amort_const_no_negam != 0) fp_.no_negam_int = true;
            }
        }
        /* The rate range of the pools that are not paid down. */
        if (!cm_pip_is_paiddown(pip)) {
            // The same sum as the key of the gross-rate dimension, so the range describes what
            // that cut would see.
            const double r = pip->pi_coupon + pip->pi_servfee;
            if (!fp_.have_rate) {
                fp_.have_rate = true;
                fp_.rate_min = r;
                // The floor of 0 keeps the square root of rate_max in dims_rates_terms defined.
                fp_.rate_max = r < 0.0 ? 0.0 : r;
            } else {
                // Rates 0, 5, 0 give a range of 5 to 5: the 5 replaces the starting zero, and the
                // later zero is passed over. A negative rate still becomes the minimum, as with 0,
                // -1, which gives -1 to 0.
                if (fp_.rate_min == 0.0 && fp_.rate_max == 0.0 && r > 0.0) fp_.rate_min = r;
                else if (r != 0.0 && r < fp_.rate_min) fp_.rate_min = r;
                if (r > fp_.rate_max) fp_.rate_max = r;
            }
        }
    }
}

void Clusterer::dims_group_to_gtpm()
{
    // The one dimension here without the partial rule: an excluded pool may supply the reference,
    // so a difference in group number counts from the first pool on.
    if (cmop_->cmo_max_groupno > 0) int_dim(false, [&](POOL_INFO *p) { return cm_cluster_groupno(cmop_, p); });
    const bool ignore_paiddown = cmop_->cmo_alteroptp && cmop_->cmo_alteroptp->alto_ignore_paiddown_collat;
    if (!ignore_paiddown && !cl_.cluster_dont_separate_paiddown)
        int_dim(true, [](POOL_INFO *p) { return cm_pip_is_paiddown(p); });
    if (fp_.diff_category) int_dim(true, [](POOL_INFO *p) { return (int32_t)p->pi_category; });
    if (fp_.diff_agency) int_dim(true, [](POOL_INFO *p) { return p->pi_agency; });
    // The key is the user's callback result if there is one. Otherwise types 27, 28 and 29 all
    // become 45, so they are not kept apart from each other or from a pool whose own type is 45.
    int_dim(true, [&](POOL_INFO *p) -> int32_t {
        if (cl_.cluster_user_cftype_fcn) {
            // The stored pointer is cast back to the signature it is called with, so the function
            // supplied must have exactly this one. The result is held in t so that frame.done()
            // runs after the callback and before the return.
            auto fn = reinterpret_cast<int (*)(void *, POOL_INFO *)>(reinterpret_cast<void (*)()>(cl_.cluster_user_cftype_fcn));
            CmoCallbackFrame frame(cmop_);
            const int t = fn(cmop_->cmo_assoc_qelmp, p);
            frame.done();
            return t;
        }
        return p->pi_cftype >= 27 && p->pi_cftype <= 29 ? 45 : p->pi_cftype;
    });
    if (fp_.diff_gtpm) int_dim(true, [](POOL_INFO *p) { return (int32_t)p->pi_gtpm_type; });
}

void Clusterer::dims_loandata()
{
    int32_t to_visit = 0;
    // Counts the fields of mode 2 and above so that the loop below can stop after the last of
    // them. Mode 2 fields are counted but not cut on here; only mode 3 is.
    for (int32_t f = 0; f < cmop_->cmo_n_loandata; f++)
        if (cmop_->cmo_v_loandata_names[f].ldn_cluster_sep >= 2) to_visit++;
    for (int32_t f = 0; f < cmop_->cmo_n_loandata && to_visit > 0; f++) {
        const int sep = cmop_->cmo_v_loandata_names[f].ldn_cluster_sep;
        if (sep < 2) continue;
        to_visit--;
        if (sep != 3) continue;
        text_reset();
        int_dim(true, [&](POOL_INFO *p) { return p->pi_internalp ? cm_cluster_loandata_id(cmop_, p, f) : 0; });
    }
    if (fp_.has_first_accrual) {
        text_reset();
        int_dim(true, [&](POOL_INFO *p) -> int32_t {
            const LOANATTR *la = p->pi_loanattrp;
            // -1 puts the pools without an accrual mode together, and they need no vector.
            if (!la || la->loanattr_accrual_mode == 0) return -1;
            double v[LOANATTR_ACCRUAL_SLOTS];
            // The mode leads the vector, so equal day lists under different modes still differ.
            // Slots from 1 on hold the day list, except that mode 3 puts its start in slot 1, so
            // for that mode the day stored there does not count.
            v[0] = la->loanattr_accrual_mode;
            for (int i = 1; i < LOANATTR_ACCRUAL_SLOTS; i++) v[i] = la->loanattr_accrual_days[i];
            if (la->loanattr_accrual_mode == 3) v[1] = (double)la->loanattr_accrual_start;
            return cm_cluster_vectid(cmop_, v, nullptr, LOANATTR_ACCRUAL_SLOTS);
        });
    }
}

void Clusterer::dims_arm()
{
    // Comes before the return below because pay days can also separate pools in a deal without
    // adjustable rates.
    if (fp_.has_payday) int_dim(true, [&](POOL_INFO *p) { return cm_cluster_pay_dd_ID(cmop_, p); });
    if (!cmop_->cmo_has_arm) return;
    const bool detail = cl_.cluster_arm_reset_detail != 0;
    if (detail) int_dim(true, [](POOL_INFO *p) { return p->pi_armp ? p->pi_armp->arm_teaser : 0; });
    for (int32_t pos = 0; pos <= fp_.longest_arm; pos++) {
        // The key of a pool whose chain has no record at this position, such as -2 at position 2.
        // Pools with equally missing stages thus stay together.
        const int32_t d = -pos;
        auto at = [pos](const POOL_INFO *p) { return nextarm(p, pos); };
        /* The reset periods of a lone DUMMY stage do not count. */
        auto lone_dummy = [pos](const PI_ARM *r) { return pos == 0 && r->arm_indexno == ARM_INDEX_DUMMY && !r->arm_next; };
        int_dim(true, [&](POOL_INFO *p) { const PI_ARM *r = at(p); return r ? r->arm_indexno : d; });
        if (detail) int_dim(true, [&](POOL_INFO *p) { const PI_ARM *r = at(p); return r ? r->arm_nmos_till_reset : d; });
        // Two pools with a lone DUMMY stage and reset periods 6 and 12 both get ARM_INDEX_DUMMY
        // and stay together. If another stage follows, or the position is above 0, the keys are 6
        // and 12. The two payment-reset dimensions below do the same.
        int_dim(true, [&](POOL_INFO *p) {
            const PI_ARM *r = at(p);
            return r ? (lone_dummy(r) ? ARM_INDEX_DUMMY : r->arm_resetper) : d;
        });
        int_dim(true, [&](POOL_INFO *p) {
            const PI_ARM *r = at(p);
            return r ? (lone_dummy(r) ? ARM_INDEX_DUMMY : r->arm_nmos_till_pmt_reset) : d;
        });
        int_dim(true, [&](POOL_INFO *p) {
            const PI_ARM *r = at(p);
            return r ? (lone_dummy(r) ? ARM_INDEX_DUMMY : r->arm_pmt_resetper) : d;
        });
        int_dim(true, [&](POOL_INFO *p) { const PI_ARM *r = at(p); return r ? (int32_t)r->arm_next_amort_type : d; });
        int_dim(true, [&](POOL_INFO *p) { const PI_ARM *r = at(p); return r ? (int32_t)r->arm_negam_limit_action : d; });
        /* Margins, in at most the wanted number of groups; a pool whose
        ** chain ends before this stage keeps apart by its own key. */
        if (cl_.cluster_nmargins > 1)
            dbl_dim([&](POOL_INFO *p) { const PI_ARM *r = at(p); return r ? r->arm_margin : d * 100.0; }, 0.0,
                    cl_.cluster_nmargins, nullptr, 5e-5);
        if (pos > 0) int_dim(true, [&](POOL_INFO *p) { const PI_ARM *r = at(p); return r ? r->arm_start_month : d; });
    }
    // Only the presence of a current payment separates pools, not its amount.
    int_dim(true, [](POOL_INFO *p) { return p->pi_curpmt > 0.0 ? 1 : 0; });
}

void Clusterer::dims_amort()
{
    if (fp_.diff_amort) int_dim(true, [](POOL_INFO *p) { return (int32_t)p->pi_amort_type; });
    if (fp_.has_none)
        int_dim(true, [](POOL_INFO *p) -> int32_t {
            if (p->pi_amort_type != 2) return -2;
            // The non-amortising months, at most the remaining term, rounded up to half-years.
            // With a term of 100 and 20 such months the key is 25 / 6 - 1000 = -996. The shift by
            // 1000 keeps these keys clear of the plain term buckets on the next line, where a term
            // of 100 gives 105 / 6 = 17.
            if (p->pi_noamort_mos > 0) return (std::min(p->pi_remterm, p->pi_noamort_mos) + 5) / 6 - 1000;
            if (p->pi_balloon == 0) return (p->pi_remterm + 5) / 6;
            // A balloon pool without non-amortising months; its term is not looked at here. Pools
            // of other amortisation types have -2 and so stay apart from it.
            return -1;
        });
    auto amort_info = [](const POOL_INFO *p) -> const AMORT_INFO * {
        return p->pi_servp ? p->pi_servp->cmpiserv_amortinfop : nullptr;
    };
    // Here the setting counts only as zero or not, and only for type 11. The cut after it compares
    // its full value over pools of every type.
    if (fp_.has_constpmt)
        int_dim(true, [&](POOL_INFO *p) -> int32_t {
            const AMORT_INFO *ai = amort_info(p);
            if (p->pi_amort_type != 11 || !ai) return -1;
            return ai->amort_const_no_negam != 0 ? 1 : 0;
        });
    if (fp_.no_negam_int)
        int_dim(true, [&](POOL_INFO *p) { const AMORT_INFO *ai = amort_info(p); return ai ? ai->amort_const_no_negam : 0; });
    if (fp_.has_termloan) int_dim(true, [](POOL_INFO *p) { return p->pi_category == 11 ? 1 : 0; });
    if (fp_.balloon_sched5 && fp_.balloon_sched_other)
        int_dim(true, [](POOL_INFO *p) { return p->pi_balloon_sched == 5 ? 1 : 0; });
    // The principal and the interest percentage are cut one after the other, so pools must agree
    // in both to stay together.
    if (fp_.has_pct && cl_.cluster_pct_detail) {
        dbl_dim([](POOL_INFO *p) { return p->pi_pct_princ; }, 1e-6, 0, nullptr, 1e-6);
        dbl_dim([](POOL_INFO *p) { return p->pi_pct_int; }, 1e-6, 0, nullptr, 1e-6);
    }
}

/* The deal's loan values declared CLUSTER SEPARATE, each keeping pools of
** other values apart: the static ones in declaration order, then the
** collateral LOANVAL #vars in declaration order (the value the pool's
** LOANVAL keyword stored, 0 without one). */
void Clusterer::dims_loanvals()
{
    for (DEFINEVAR *dvp = cmop_->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if ((dvp->dv_kind != DV_KIND_STATIC && dvp->dv_kind != DV_KIND_STANDARDSTATIC) ||
            dvp->dv_mode != DV_MODE_LOANVAL || dvp->dv_cluster_mode != 2)
            continue;
        // The tolerance is so small that in practice any difference in value separates, as the
        // declaration asks.
        dbl_dim([&](POOL_INFO *p) { return cm_get_static_loanval_definevar(cmop_, p, dvp); }, 9e-32, 0, nullptr, 0.0);
    }
    constexpr int kCollatLoanval = 7; /* the COLLAT mode LOANVAL */
    for (DEFINEVAR *dvp = cmop_->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (dvp->dv_kind != DV_KIND_COLLAT || dvp->dv_mode != kCollatLoanval || dvp->dv_cluster_mode != 2) continue;
        dbl_dim([&](POOL_INFO *p) { return cm_access_pip_collat_loanval_definevar(cmop_, p, 0, dvp->dv_n_slots); },
                9e-32, 0, nullptr, 0.0);
    }
}

void Clusterer::dims_servicing()
{
    if (!cmop_->cmo_has_piserv) return;
    auto serv = [](const POOL_INFO *p) { return p->pi_servp; };
    // A placeholder record gets 0, the same key as no record at all.
    int_dim(true, [&](POOL_INFO *p) { return serv(p) && !(serv(p)->cmpiserv_flags2 & PISERV2_PLACEHOLDER) ? 1 : 0; });
    if (cmop_->cmo_has_special_swap_positions) {
        /* A short position never joins a long one, nor an asset in one
        ** currency one in another (currencies numbered in order met). */
        int_dim(true, [&](POOL_INFO *p) { return serv(p) ? (int32_t)serv(p)->cmpiserv_ref_kind : 0; });
        // Currencies are told apart by their pointers. The first one met gets 1, the next 2, and 0
        // stays for pools that name none. The list must live outside the key function so that the
        // numbers last for the whole dimension.
        std::vector<const void *> currencies;
        int_dim(true, [&](POOL_INFO *p) -> int32_t {
            const void *c = serv(p) ? serv(p)->cmpiserv_currency : nullptr;
            if (!c) return 0;
            auto it = std::find(currencies.begin(), currencies.end(), c);
            if (it == currencies.end()) it = currencies.insert(currencies.end(), c);
            return (int32_t)(it - currencies.begin()) + 1;
        });
    }
    for (int i = 0; i < kNFormulaDims; i++) {
        if (!fp_.formula[i]) continue;
        text_reset();
        int_dim(true, [&](POOL_INFO *p) { return serv(p) ? text_key(p, serv(p)->*kFormulaDims[i]) : 0; });
    }
    if (fp_.default_lockout) {
        text_reset();
        int_dim(true, [&](POOL_INFO *p) { return serv(p) ? text_key(p, serv(p)->cmpiserv_expr_default_lockout) : 0; });
    }
    // True through the deal's flag bit alone or through a formula on some pool. The text cut below
    // needs the formula as well, while the draw-percentage cut further down needs only this.
    const bool maxdraw_deal = (cmop_->cmo_draw_flags & 2) || fp_.maxdraw;
    if (maxdraw_deal && cl_.cluster_draw != 2 && fp_.maxdraw) {
        text_reset();
        int_dim(true, [&](POOL_INFO *p) { return serv(p) ? text_key(p, serv(p)->cmpiserv_expr_maxdraw) : 0; });
    }
    if (fp_.draw_lockout) {
        text_reset();
        int_dim(true, [&](POOL_INFO *p) { return serv(p) ? text_key(p, serv(p)->cmpiserv_expr_draw_lockout) : 0; });
    }
    // Going through unsigned char keeps a method from turning negative when it is widened, which
    // would upset the packing below. No day count gives 0.
    auto method = [](const DAYCOUNT *dc) { return dc ? (int32_t)(unsigned char)dc->daycount_method : 0; };
    if (fp_.daycounts)
        int_dim(true, [&](POOL_INFO *p) -> int32_t {
            const CMO_PISERV_INFO *sp = serv(p);
            if (!sp) return 0;
            // Three methods packed into one key, four bits each for the first two: methods 1, 2
            // and 3 give 1 + 32 + 768 = 801. Different triples keep different keys as long as the
            // methods stay below 16.
            return method(sp->cmpiserv_daycountp) | (method(sp->cmpiserv_serv_daycountp) * 16) |
                   (method(sp->cmpiserv_master_daycountp) * 256);
        });
    if (fp_.freq) int_dim(true, [&](POOL_INFO *p) { return serv(p) ? serv(p)->cmpiserv_pmts_per_year : 0; });
    if (fp_.nonperf) int_dim(true, [&](POOL_INFO *p) { return serv(p) ? serv(p)->cmpiserv_nonperf_type : 0; });
    if (fp_.master_bday)
        int_dim(true, [&](POOL_INFO *p) { return serv(p) ? (int32_t)(signed char)serv(p)->cmpiserv_master_bday_method : 0; });
    if (fp_.prefund) int_dim(true, [&](POOL_INFO *p) { return serv(p) ? serv(p)->cmpiserv_prefund_nmos : 0; });
    if (fp_.forbear) int_dim(true, [&](POOL_INFO *p) { return serv(p) ? (int32_t)serv(p)->cmpiserv_forbear_method : 0; });
    if (fp_.freq) {
        /* The payment phase against the deal's period. */
        const int32_t per = cmop_->cmo_clock_step_mos > 0 ? cmop_->cmo_clock_step_mos : 1;
        int32_t q = 0;
        if (cmop_->cmo_latest_cdu_date > 0) {
            // Where the latest date falls within the deal's period, in months from 0 to per - 1.
            // The % operator can give a negative remainder, so per is added back. Without such a
            // date q stays 0.
            q = (cm_cdu_date_to_curper(cmop_, cmop_->cmo_latest_cdu_date) - cmop_->cmo_period_base - 1) % per;
            if (q < 0) q += per;
        }
        int_dim(true, [&](POOL_INFO *p) -> int32_t {
            const CMO_PISERV_INFO *sp = serv(p);
            const int k = sp ? sp->cmpiserv_pmts_per_year : 12;
            // Pools without a record, monthly payers and pools with no usable frequency share -1.
            // This also keeps the division below from meeting a zero k.
            if (!sp || k == 12 || k < 1) return -1;
            // Months between payments, at least 1: four payments a year give 3, and 24 a year
            // would give 0 without the lower limit.
            const int m = 12 / k > 0 ? 12 / k : 1;
            int h = sp->cmpiserv_nextpay_mos;
            if (h == 0) {
                // Without a stated next payment, the months to it follow from the term counted
                // back from its end. With m = 3, a term of 100 and no prefunding, the remainder is
                // 1 and h is 1; a term of 99 leaves 0, which stands for a full interval, so h is
                // 3.
                const int r = (p->pi_remterm + sp->cmpiserv_prefund_nmos) % m;
                h = r != 0 ? r : m;
            }
            return (h + q) / gcd(m, per);
        });
    }
    if (fp_.master_daycount) int_dim(true, [&](POOL_INFO *p) { return serv(p) ? method(serv(p)->cmpiserv_master_daycountp) : 0; });
    if (maxdraw_deal && cl_.cluster_draw != 2) {
        int_dim(true, [&](POOL_INFO *p) { return serv(p) && (serv(p)->cmpiserv_flags & PISERV_DRAW_PCT) ? 1 : 0; });
        // In this draw mode the raw age must match exactly, so pools one month apart are
        // separated.
        if (cl_.cluster_draw == 1) int_dim(true, [&](POOL_INFO *p) { return serv(p) ? p->pi_wala_raw : 0; });
    }
    // Only whether a pre-modification rate is present matters here; different non-zero rates stay
    // together. The servicing-fee cut below works the same way.
    if (fp_.premod_wac) int_dim(true, [&](POOL_INFO *p) { return serv(p) && serv(p)->cmpiserv_premod_wac != 0.0 ? 1 : 0; });
    if (fp_.premod_servfee)
        int_dim(true, [&](POOL_INFO *p) { return serv(p) && serv(p)->cmpiserv_premod_servfee != 0.0 ? 1 : 0; });
}

void Clusterer::dims_rates_terms()
{
    if (fp_.stepup) int_dim(true, [](POOL_INFO *p) { return p->pi_armp && p->pi_armp->arm_stepupp ? 1 : 0; });
    if (cmop_->cmo_has_stl_accounts) {
        /* Student loans: a cluster's student-loan record takes its status,
        ** flags, index choices and texts from its first loan, so loans that
        ** differ in them stay apart; the month counts are averaged and only
        ** bucketed here (the square root of a count, a negative count by
        ** sixths). */
        auto stl = [](const POOL_INFO *p) {
            return p->pi_servp ? static_cast<const PI_STL *>(p->pi_servp->cmpiserv_stlp) : nullptr;
        };
        int_dim(true, [&](POOL_INFO *p) { return stl(p) ? 1 : 0; });
        int32_t PI_STL::*const settings[] = {&PI_STL::pistl_force_reset,   &PI_STL::pistl_isp,
                                             &PI_STL::pistl_sap,           &PI_STL::pistl_sap_rebate,
                                             &PI_STL::pistl_status,        &PI_STL::pistl_guar,
                                             &PI_STL::pistl_paym_reset_when, &PI_STL::pistl_ffelp};
        for (auto f : settings) int_dim(true, [&](POOL_INFO *p) { return stl(p) ? stl(p)->*f : 0; });
        for (int j = 0; j < STL_N_STATUS; j++) {
            int_dim(true, [&](POOL_INFO *p) { return stl(p) ? stl(p)->pistl_indextype[j] : 0; });
            int_dim(true, [&](POOL_INFO *p) { return stl(p) ? stl(p)->pistl_sap_indextype[j] : 0; });
            // The deferral counts only as present or absent, unlike the two index choices above,
            // which must match exactly.
            int_dim(true, [&](POOL_INFO *p) { return stl(p) && stl(p)->pistl_int_defer[j] > 0 ? 1 : 0; });
        }
        // The buckets widen as the count grows: 4 to 8 months give 2, while 36 to 48 give 6. A
        // count of -13 gives -2. Testing the sign first keeps a negative number out of the square
        // root.
        auto bucket = [](int32_t c) -> int32_t { return c >= 0 ? (int32_t)std::sqrt((double)c) : c / 6; };
        int_dim(true, [&](POOL_INFO *p) { return stl(p) ? bucket(stl(p)->pistl_nmon_to_repay) : 0; });
        int_dim(true, [&](POOL_INFO *p) { return stl(p) ? bucket(stl(p)->pistl_nmon_to_reset) : 0; });
        int_dim(true, [&](POOL_INFO *p) { return stl(p) ? stl(p)->pistl_loan_type : 0; });
        // A null text and an empty one both get 0 without entering the string table, the same key
        // as a pool with no student-loan record.
        auto text = [&](const char *t) { return t && *t ? cm_cluster_strid(cmop_, t, 1) : 0; };
        text_reset();
        int_dim(true, [&](POOL_INFO *p) { return stl(p) ? text(stl(p)->pistl_descr) : 0; });
        text_reset();
        int_dim(true, [&](POOL_INFO *p) { return stl(p) ? text(stl(p)->pistl_school_type) : 0; });
    }
    if (cmop_->cmo_has_reverse_mortgages || fp_.rml) {
        auto rml = [](const POOL_INFO *p) { return p->pi_servp ? p->pi_servp->cmpiserv_rmlp : nullptr; };
        int_dim(true, [&](POOL_INFO *p) { return rml(p) ? 1 : 0; });
        int_dim(true, [&](POOL_INFO *p) { return rml(p) ? rml(p)->rml_type : 0; });
        int_dim(true, [&](POOL_INFO *p) { return rml(p) ? rml(p)->rml_init_per_len : 0; });
        dbl_dim(
            [&](POOL_INFO *p) {
                if (!rml(p)) return 0.0;
                const double b = cm_pip_balance(p);
                // The available line as a share of the balance. A balance that is not positive
                // gets 999 instead of a division, which puts such pools together and far from
                // ordinary ratios.
                return b > 0.0 ? rml(p)->rml_avail_loc / b : 999.0;
            },
            0.1, 0, nullptr, 0.0);
        // Half-year buckets of the remaining term: 120 to 125 months all give 20. This applies to
        // every pool of the deal once the branch is entered, not only to reverse mortgages.
        int_dim(true, [](POOL_INFO *p) { return p->pi_remterm / 6; });
    }
    if (fp_.pik) {
        auto pik = [](const POOL_INFO *p) { return p->pi_servp ? p->pi_servp->cmpiserv_pikp : nullptr; };
        int_dim(true, [&](POOL_INFO *p) { return pik(p) ? 1 : 0; });
        if (fp_.pik_formula) {
            text_reset();
            int_dim(true, [&](POOL_INFO *p) { return pik(p) ? text_key(p, pik(p)->pik_expr_rate) : 0; });
        }
    }
    if (fp_.deferint) {
        auto di = [](const POOL_INFO *p) {
            return p->pi_servp ? static_cast<const PI_DEFERINT *>(p->pi_servp->cmpiserv_deferintp) : nullptr;
        };
        int32_t PI_DEFERINT::*const ints[] = {&PI_DEFERINT::deferint_kind, &PI_DEFERINT::deferint_repay,
                                              &PI_DEFERINT::deferint_next_repay, &PI_DEFERINT::deferint_compound,
                                              &PI_DEFERINT::deferint_sacterm};
        for (auto f : ints) int_dim(true, [&](POOL_INFO *p) { return di(p) ? di(p)->*f : -1; });
        // An amount of exactly -1.0 is a marker and gets its own key, -2. Other amounts are not
        // compared and share 0, while pools without the record have -1.
        int_dim(true, [&](POOL_INFO *p) { return di(p) ? (di(p)->deferint_curamt == -1.0 ? -2 : 0) : -1; });
    }

    /* Gross rates, terms, ages and net rates. */
    const double *vgross = ignore_vgross_ ? nullptr : cl_.cluster_vgrossrates;
    // When bounds come with a single group, run has set ignore_vgross_, so vgross is null, both
    // halves of the test fail, and no gross-rate cut is made here.
    if (cl_.cluster_ngrossrates > 1 || (vgross && cl_.cluster_ngrossrates >= 1))
        dbl_dim([](POOL_INFO *p) { return p->pi_coupon + p->pi_servfee; }, 0.0, cl_.cluster_ngrossrates,
                cl_.cluster_ngrossrates >= 1 ? vgross : nullptr, 5e-5);
    if (cl_.cluster_nremterms > 1 || (cl_.cluster_vremterms && cl_.cluster_nremterms >= 1)) {
        std::vector<double> bounds;
        // The setting is read from its last entry to its first, so 300, 180, 60 becomes 60, 180,
        // 300. That is the rising order of the other bound lists in this method, kRefineBounds and
        // the balloon buckets.
        if (cl_.cluster_vremterms && cl_.cluster_nremterms >= 1)
            for (int i = cl_.cluster_nremterms - 1; i >= 0; i--) bounds.push_back(cl_.cluster_vremterms[i]);
        dbl_dim([](POOL_INFO *p) { return (double)p->pi_remterm; }, 0.0, cl_.cluster_nremterms,
                bounds.empty() ? nullptr : bounds.data(), 0.05);
    }
    if (cl_.cluster_nwalas > 1)
        dbl_dim([&](POOL_INFO *p) { return (double)cm_clamp_loan_age(cmop_, p); }, 0.0, cl_.cluster_nwalas, nullptr,
                0.05);
    if (cl_.cluster_nnetrates > 1)
        dbl_dim([](POOL_INFO *p) { return p->pi_coupon; }, 0.0, cl_.cluster_nnetrates, nullptr, 5e-5);
    // The refinement bounds are k * k / 2, so sqrt(2 * rate) is a rate's place on the k scale, and
    // the test asks whether the pools span more than one step. Rates 4.5 to 9 give 3 to 4.24 and
    // switch it on; 6 to 8 give 3.46 to 4 and do not. A negative minimum is tested first and so
    // does not reach the square root. The choice is stored in the deal and outlasts this pass.
    if (!cmop_->cmo_cluster_refine_rates && cl_.cluster_ngrossrates <= 1 && cl_.cluster_nnetrates <= 1 &&
        fp_.rate_max > 0.0 &&
        (fp_.rate_min < 0.0 || std::sqrt(2.0 * fp_.rate_max) - std::sqrt(2.0 * fp_.rate_min) > 1.0))
        cmop_->cmo_cluster_refine_rates = 1;
    if (cmop_->cmo_cluster_refine_rates)
        dbl_dim([](POOL_INFO *p) { return p->pi_coupon + p->pi_servfee; }, 0.0, 8, kRefineBounds, 5e-5);
    // With a count of -1 the first entry is a width in months, not a bound.
    if (cl_.cluster_nremterms == -1 && cl_.cluster_vremterms && cl_.cluster_vremterms[0] > 0) {
        // Taking 0.1 off makes a full width count as a difference: for a width of 12 the tolerance
        // is 11.9, which a gap of 12 months exceeds and a gap of 11 does not.
        dbl_dim([](POOL_INFO *p) { return (double)p->pi_remterm; }, cl_.cluster_vremterms[0] - 0.1, 0, nullptr, 0.05);
        // A tolerance could leave a pool in its last month with longer ones; this cut takes terms
        // of 1 or less out.
        int_dim(true, [](POOL_INFO *p) { return p->pi_remterm > 1 ? 1 : 0; });
    }
    /* Subset strips: the pools are cut at every distinct strip rate of the
    ** deal's ordinary groups, so that no cluster straddles a strip. */
    if ((cmop_->cmo_xrs_flags & 1) && cmop_->cmo_max_groupno >= 0 && cmop_->cmo_vgroupp) {
        std::vector<double> rates(1, 0.0); /* 0.0 is never a strip rate here */
        for (int32_t g = 0; g <= cmop_->cmo_max_groupno; g++) {
            const GROUP *gp = cmop_->cmo_vgroupp[g];
            if (!gp || gp->group_is_pseudo != 0 || gp->group_n_xrs <= 0 || !gp->group_v_xrsp) continue;
            for (int32_t i = 0; i < gp->group_n_xrs; i++) {
                const XRS *x = gp->group_v_xrsp[i];
                if (!x) continue;
                const double rate = x->xrs_rate;
                // Each distinct rate needs one cut only, however many groups carry it.
                if (std::find(rates.begin(), rates.end(), rate) != rates.end()) continue;
                rates.push_back(rate);
                // For strip rates 5 and 6, coupons 4.5, 5.5 and 6.5 get keys 1, 0, 0 and then 1,
                // 1, 0, which leaves three clusters. A coupon equal to the strip rate gets 0, with
                // the coupons above it.
                int_dim(true, [rate](POOL_INFO *p) { return rate > p->pi_coupon ? 1 : 0; });
            }
        }
    }
    if (fp_.has_balloon) {
        double buckets[32];
        buckets[0] = -10000.0;
        buckets[1] = 0.0;
        // The bounds from here run 5, 17, 29 and so on to 353, a year apart. The two entries
        // before them and these 30 fill the array exactly; its length is repeated as the group
        // count in the call below.
        for (int k = 0; k < 30; k++) buckets[2 + k] = 5.0 + 12.0 * k;
        // The key is the months left to the balloon: a balloon at 84 and an age of 20 give 64,
        // between the bounds 53 and 65. Pools without a balloon get -10000, the lowest bound, far
        // below a balloon that has just passed.
        dbl_dim([](POOL_INFO *p) { return p->pi_balloon > 0 ? (double)(p->pi_balloon - p->pi_wala_raw) : -10000.0; },
                0.0, 32, buckets, 0.1);
    }
    if (cmop_->cmo_negative_factor) int_dim(true, [](POOL_INFO *p) { return p->pi_factors[0] >= 0.0 ? 1 : 0; });
}

// Cuts on prepayment penalties and draw terms. Besides setting keys, it can remove an ended
// penalty record from a pool, which does not happen when run leaves the cutting early.
void Clusterer::dims_ym()
{
    if (fp_.ym && cl_.cluster_prepaypenalty != 2) {
        auto ymp = [](const POOL_INFO *p) { return static_cast<YM *>(p->pi_ymp); };
        auto active = [&](const POOL_INFO *p) {
            // A schedule end of 0 or less means no end. Otherwise the end must lie more than one
            // month past the raw age: at age 24 an end of 26 is active and 25 is not.
            const YM *y = ymp(p);
            return y && (y->ym_sched_end <= 0 || y->ym_sched_end > p->pi_wala_raw + 1);
        };
        bool any_active = false, lockout = false, origtext = false, lim_bal = false, lim_amt = false;
        for (ClWork &w : work_) {
            YM *y = ymp(w.pip);
            if (!y) continue;
            // An ended record is dropped only when nothing can still refer to it: no lockout or
            // limit formula, no penalty setting, and no request for details.
            if (!active(w.pip) && !y->ym_expr_lockout_when && !y->ym_expr_limit[0] && !y->ym_expr_limit[1] &&
                cl_.cluster_prepaypenalty == 0 && !cl_.cluster_with_details) {
                YM *gone = y;
                // The pool's pointer is cleared before the record is freed through the copy, so
                // the pool does not keep a pointer to freed memory. The loop then goes on to the
                // next pool without touching y again.
                w.pip->pi_ymp = nullptr;
                cm_free_ymp(cmop_, &gone);
                continue;
            }
            if (y->ym_expr_limit[0]) lim_bal = true;
            if (y->ym_expr_limit[1]) lim_amt = true;
            if (y->ym_expr_lockout_when) {
                lockout = true;
                if (expr_get_origexpr(y->ym_expr_lockout_when)) origtext = true;
            }
            if (active(w.pip)) any_active = true;
        }
        // Pools whose penalty has ended get 0, the key of an active pool without that formula, so
        // leftover texts do not separate them.
        auto act_text = [&](POOL_INFO *p, EXPR YM::*f) { return active(p) ? text_key(p, ymp(p)->*f) : 0; };
        if (lockout) {
            text_reset();
            int_dim(true, [&](POOL_INFO *p) { return act_text(p, &YM::ym_expr_lockout_when); });
        }
        if (origtext) {
            text_reset();
            // A second cut on the lockout condition, this time by the expression expr_get_origexpr
            // returns, so pools must agree in both texts to stay together.
            int_dim(true, [&](POOL_INFO *p) {
                return active(p) && ymp(p)->ym_expr_lockout_when
                           ? text_key(p, expr_get_origexpr(ymp(p)->ym_expr_lockout_when))
                           : 0;
            });
        }
        for (int i = 0; i < 2; i++) {
            if (!(i == 0 ? lim_bal : lim_amt)) continue;
            text_reset();
            int_dim(true, [&](POOL_INFO *p) { return active(p) ? text_key(p, ymp(p)->ym_expr_limit[i]) : 0; });
        }
        // With a penalty setting but no active record, all keys below are 0, and int_dim makes no
        // cut.
        if (any_active || cl_.cluster_prepaypenalty != 0) {
            text_reset();
            int_dim(true, [&](POOL_INFO *p) { return active(p) ? (double)ym_clusterid(cmop_, p) : 0.0; });
            text_reset();
            int_dim(true, [&](POOL_INFO *p) {
                if (!active(p) || !ymp(p)->ym_expr_formula) return 0;
                /* every LOANYM("MOS_GROSS_INT", m, r) shares one key: the
                ** cluster averages m and r */
                int fcnno = 0;
                // The negative keys from -1000 down are picked by function number alone, so
                // formulas that differ only in the averaged arguments stay together. Other
                // formulas go by their text.
                if (cm_expr_is_clusterable(cmop_, ymp(p)->ym_expr_formula, &fcnno, nullptr, nullptr))
                    return -1000 - fcnno;
                return cm_cluster_ym_formula(cmop_, formula_text(cmop_, p, ymp(p)->ym_expr_formula).c_str(), 0);
            });
        }
    }
    if (fp_.draw_term && cl_.cluster_draw != 2)
        int_dim(true, [&](POOL_INFO *p) -> double {
            const LOANATTR *la = p->pi_loanattrp;
            if (!la) return 0.0;
            // A pool whose age equals its draw term still counts as drawing.
            const bool drawing = la->loanattr_draw_term >= p->pi_wala_raw;
            // Term and age share one number: a term of 120 at age 30 gives 491520 + 30 = 491550.
            // Ages from 0 to 4095 cannot run into the next term. The key function returns double,
            // so a long term does not overflow an int.
            if (cl_.cluster_draw == 1) return drawing ? (double)la->loanattr_draw_term * 4096.0 + p->pi_wala_raw : 0.0;
            return drawing ? 1.0 : 0.0;
        });
}

void Clusterer::build()
{
    /* Back into list order within each cluster. */
    for (ClWork &w : work_) w.key = w.pos;
    // Positions differ by at most the number of pools less 1, so a tolerance above that number
    // makes no new cut and the call only reorders. The order matters because a merged record can
    // take settings from the first loan of its cluster.
    split((double)work_.size() + 1.0, 0, nullptr, 0.0);
    std::vector<POOL_INFO *> pools;
    pools.reserve(items_.size());
    for (void *it : items_) pools.push_back(static_cast<ClWork *>(it)->pip);
    std::vector<int32_t> starts((size_t)nclusters_ + 1);
    for (int64_t k = 0; k < nclusters_; k++) starts[(size_t)k] = (int32_t)starts_[k];
    // The closing entry lets cluster k be read as the pools from starts[k] up to but not including
    // starts[k + 1], the last cluster included.
    starts[(size_t)nclusters_] = (int32_t)pools.size();
    cm_cluster_make_pools(cmop_, pools.data(), starts.data(), (int32_t)nclusters_, setaside_.data(),
                          (int32_t)setaside_.size());
}

void Clusterer::run()
{
    /* A gross-rate bound vector needs two gross-rate groups at least: given
    ** with one it is refused before anything changes (ignored when the
    ** deal goes on). */
    if (cl_.cluster_vgrossrates && cl_.cluster_ngrossrates == 1) {
        // Comes before first_pass so that nothing has been touched if the error ends the run. The
        // flag below is set only when cm_errdie returns.
        cm_errdie(cmop_, CM_ERRLEVEL_SERIOUS, nullptr,
                  "CM_CLUSTER_POOLS: gross-rate bounds need two gross-rate groups or more; the bounds are ignored", "",
                  "");
        ignore_vgross_ = true;
    }
    if (!cmop_->cmo_mpip) {
        cm_free_v_picmop(cmop_);
        return;
    }
    first_pass();
    if (work_.empty()) return; /* every pool set aside: the list stands */
    items_.reserve(work_.size());
    // The addresses stay valid because work_ has its final size by now.
    for (ClWork &w : work_) items_.push_back(&w);
    // One entry per pool and one more, for the case where every pool ends up alone. The destructor
    // frees the same size, so the two expressions must stay alike.
    starts_ = (int64_t *)norvasys_sizemalloc_exact(((int64_t)work_.size() + 1) * (int64_t)sizeof(int64_t),
                                                   &cmop_->cmo_sys, nullptr);
    if (!starts_) return; /* reported by the allocator */
    // The cutting starts from one cluster that holds every pool; split needs this state to be in
    // place before the first dimension.
    starts_[0] = 0;
    nclusters_ = 1;

    // The lambda lets an early return leave the cutting only, so build still runs. Leaving early
    // also skips the side effects of the later steps: storing the refinement choice in the deal
    // and dropping ended penalty records.
    [&] {
        dims_group_to_gtpm();
        if (all_alone()) return;
        dims_loandata();
        if (all_alone()) return;
        dims_arm();
        if (all_alone()) return;
        dims_amort();
        if (all_alone()) return;
        dims_loanvals();
        if (all_alone()) return;
        dims_servicing();
        dims_rates_terms();
        if (all_alone()) return;
        dims_ym();
    }();
    build();
}

} // namespace

// The entry point. A deal without cluster settings is still clustered, with every option at zero:
// the cuts that need no setting apply, while those that need a group count, such as margins, do
// not.
void cm_cluster_pools(CMO *cmop)
{
    // Static, because the Clusterer keeps a reference to the settings it is given.
    static const CLUSTER none = {};
    /* The string table serves only the text dimensions of this pass: it
    ** goes with the pass, so no later reset of the deal can lose it. */
    struct StridRelease {
        CMO *cmop;
        // release is declared before the Clusterer and so destroyed after it, which keeps the
        // string table in place for as long as the Clusterer exists. As a destructor it also runs
        // when an exception leaves the function.
        ~StridRelease() { cm_free_cluster_strid(cmop); }
    } release{cmop};
    Clusterer c(cmop, cmop->cmo_clusterp ? *cmop->cmo_clusterp : none);
    c.run();
}
