/*
** ARM stage sums of a cluster record: the stages of the pools added are
** summed, balance-weighted, into one record per stage start month met in
** the cluster, and step-up schedules month by month into two vectors; the
** conversion turns each record into one stage of the pool standing for the
** cluster and the vectors into one step-up schedule.
*/
#include <cmath>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/clustering/cmoclust_accum_int.h"

namespace {

// Marks a limit as absent, both in the stages read and in those written: stage_of_record puts it
// where the pools don't all state a cap.
constexpr double kNotSet = 99999.0;

// A cap or floor of 90 or more counts as none, while 0 is a real limit. For payment limits 0 also
// means none, which is why pmt_limit_valid differs.
bool cap_valid(double v) { return v != kNotSet && v < 90.0; }
bool pmt_limit_valid(double v) { return v != 0.0 && v < 90.0; }
// A limit other than 0 counts even when the stage's flag is off, provided it is below 999.
bool maxnegam_valid(const PI_ARM *s)
{
    const double v = s->arm_max_negam;
    return (s->arm_can_negam || std::fabs(v) > 1e-12) && v != kNotSet && v != 0.0 && v < 999.0;
}

// Leaves the head null, so the list can be refilled by copy_rounding or released again.
void free_rounding(CMO *cmop, ARM_ROUNDING **listpp)
{
    for (ARM_ROUNDING *r = *listpp; r;) {
        ARM_ROUNDING *next = r->round_next;
        cm_cluster_release(cmop, r, sizeof *r);
        r = next;
    }
    *listpp = nullptr;
}

/* Entry-by-entry copy of a rounding list (unit, kind, method) into an
** empty list; each entry is linked as it is made, so that the list's owner
** holds what was made when memory runs out. */
void copy_rounding(CMO *cmop, const ARM_ROUNDING *from, ARM_ROUNDING **tailp)
{
    for (; from; from = from->round_next) {
        auto *r = static_cast<ARM_ROUNDING *>(cm_cluster_zalloc(cmop, sizeof(ARM_ROUNDING)));
        r->round_target = from->round_target;
        r->round_method = from->round_method;
        r->round_to = from->round_to;
        *tailp = r;
        tailp = &r->round_next;
    }
}

// An entry matches only when target, method and unit all agree; its position in the list doesn't
// matter.
bool has_same_rounding(const ARM_ROUNDING *list, const ARM_ROUNDING *e)
{
    for (; list; list = list->round_next)
        if (list->round_target == e->round_target && list->round_method == e->round_method &&
            list->round_to == e->round_to)
            return true;
    return false;
}

/* Places the stage start months of a pool with several stages among the
** records: a month not met before gets a record copied from the one before
** it, so that earlier pools keep the stage they had in force there. */
void place_stage_months(CMO *cmop, PCL *c, const PI_ARM *s1)
{
    PCL_ARM *r0 = &c->pcl_arm;
    for (const PI_ARM *s = s1; s; s = s->arm_next) {
        const int32_t m = s->arm_start_month;
        // These months never get a record of their own, because the embedded first record covers
        // them. A stage starting in month 1 moves a first record still at 0 up to 1, so that the
        // accumulation loop picks that stage for it.
        if (m == 0 || m == 1 || m <= r0->pclarm_start) {
            if (m == 1 && r0->pclarm_start == 0) r0->pclarm_start = 1;
            continue;
        }
        // Stops at the last record starting before m. With records at 0, 13 and 37 and m = 25 it
        // stops at 13, and the new record goes between 13 and 37.
        PCL_ARM *prev = r0;
        while (prev->pclarm_next && prev->pclarm_next->pclarm_start < m) prev = prev->pclarm_next;
        if (prev->pclarm_next && prev->pclarm_next->pclarm_start == m) continue;
        auto *r = static_cast<PCL_ARM *>(cm_cluster_zalloc(cmop, sizeof(PCL_ARM)));
        // The copy carries the sums, pool counts and identity of the earlier pools. The current
        // pool is not in them yet, since its stages are placed before they are summed; it is then
        // added to old and new records alike.
        memcpy(r, prev, sizeof *r);
        // The copied pointer still refers to the list owned by prev. Without this reset both
        // records would release the same entries.
        r->pclarm_rounding = nullptr;
        r->pclarm_nextra = 0;
        r->pclarm_start = m;
        r->pclarm_next = prev->pclarm_next;
        prev->pclarm_next = r;
        r0->pclarm_nextra++;
        // Done after the record is linked, so that cm_cluster_free_arm_sums can reach it if the
        // copy runs out of memory.
        copy_rounding(cmop, prev->pclarm_rounding, &r->pclarm_rounding);
    }
}

// Fields that can't be averaged come from a single pool. The old rounding list is released first,
// because the record may already hold one.
void take_identity(CMO *cmop, PCL_ARM *r, const PI_ARM *s)
{
    r->pclarm_index = (int16_t)s->arm_indexno;
    r->pclarm_lookback = s->arm_lookback;
    r->pclarm_roundingmeth = (unsigned char)s->arm_roundrate;
    r->pclarm_mode = s->arm_next_amort_type;
    r->pclarm_negam_limit_action = (char)s->arm_negam_limit_action;
    snprintf(r->pclarm_subindex, sizeof r->pclarm_subindex, "%s", s->arm_index_subname);
    free_rounding(cmop, &r->pclarm_rounding);
    r->pclarm_nident++;
    copy_rounding(cmop, static_cast<const ARM_ROUNDING *>(s->arm_rounding_list), &r->pclarm_rounding);
}

// Adds one stage to one record, each amount times the pool's weight w; stage_of_record later
// divides by the total ARM balance. Limits are also counted, because an average is only meaningful
// if each pool of the record states one.
void add_stage(CMO *cmop, const POOL_INFO *pip, PCL_ARM *r, const PI_ARM *s, double w, double f, bool first,
               bool first_record)
{
    const bool wavg = cmop->cmo_making_wavg_pips != 0;
    r->pclarm_tot_monthtoreset += w * s->arm_nmos_till_reset;
    r->pclarm_tot_resetper += w * s->arm_resetper;
    r->pclarm_tot_monthtopmtreset += w * s->arm_nmos_till_pmt_reset;
    r->pclarm_tot_pmtresetper += w * s->arm_pmt_resetper;
    // A multiplier of 0 or -1e20 means none was given and counts as 1.
    const double mult = (s->arm_index_mult == 0.0 || s->arm_index_mult == -1e20) ? 1.0 : s->arm_index_mult;
    r->pclarm_tot_multiplier += w * mult;
    // For weighted-average pools a DUMMY index brings no margin. Its weight is gathered in
    // pcl_bal_arm_noindex and taken out of the divisor: with 60 of 100 on DUMMY, the margin sum is
    // divided by 40.
    if (!(wavg && s->arm_indexno == ARM_INDEX_DUMMY)) r->pclarm_tot_margin += w * (s->arm_margin - f);
    r->pclarm_tot_recastper += w * s->arm_recast;
    r->pclarm_tot_initrecastper += w * s->arm_init_recast;
    if (cap_valid(s->arm_reset_cap)) {
        r->pclarm_tot_resetcap += w * s->arm_reset_cap;
        r->pclarm_nresetcap++;
    }
    if (cap_valid(s->arm_reset_floor)) {
        r->pclarm_tot_resetflr += w * s->arm_reset_floor;
        r->pclarm_nresetflr++;
    }
    if (cap_valid(s->arm_life_cap)) {
        r->pclarm_tot_lifecap += w * (s->arm_life_cap - f);
        r->pclarm_nlifecap++;
    }
    r->pclarm_tot_lifeflr += w * s->arm_life_floor;
    if (s->arm_can_negam) r->pclarm_negam_seen = 1;
    if (maxnegam_valid(s)) {
        r->pclarm_tot_maxnegam += w * s->arm_max_negam;
        r->pclarm_nmaxnegam++;
        if (s->arm_max_negam != 100.0) r->pclarm_maxnegam_not100 = 1;
    }
    if (pmt_limit_valid(s->arm_pmtcap)) {
        r->pclarm_tot_pmtcap += w * s->arm_pmtcap;
        r->pclarm_npmtcap++;
    }
    if (pmt_limit_valid(s->arm_pmtfloor)) {
        r->pclarm_tot_pmtflr += w * (s->arm_pmtfloor - f);
        r->pclarm_npmtflr++;
    }
    // Without an original rate, the first record falls back on the pool's coupon plus servicing
    // fee.
    if (s->arm_origrate > 0.0) r->pclarm_tot_origrate += w * s->arm_origrate;
    else if (first_record) r->pclarm_tot_origrate += w * (pip->pi_coupon + pip->pi_servfee);
    r->pclarm_tot_indexval += w * s->arm_indexval[0];
    r->pclarm_tot_indexval2 += w * s->arm_indexval[1];
    // Without an initial cap the periodic cap stands in, unless it is 90 or more and so no cap:
    // initial 0 and periodic 2 add w x 2.
    if (s->arm_init_percap > 0.0) r->pclarm_tot_initresetcap += w * s->arm_init_percap;
    else if (s->arm_reset_cap < 90.0) r->pclarm_tot_initresetcap += w * s->arm_reset_cap;
    r->pclarm_tot_initresetper += w * s->arm_init_resetper;
    r->pclarm_tot_minpmt_pct += w * s->arm_minpmt_pct;
    if (w > 0.0) {
        if (s->arm_nextrate > 0.0) r->pclarm_tot_nextrate += w * s->arm_nextrate;
        else if (first) r->pclarm_tot_nextrate = 0.0;
    }
}

void add_stepup(PCL *c, const POOL_INFO *pip, const STEPUP_INFO *up, double w)
{
    // Even if no step is left to come, the count becomes nonzero, and the conversion then still
    // makes a schedule.
    if (c->pcl_arm_nsched < 1) c->pcl_arm_nsched = 1;
    for (int j = 0; j < up->stepup_nsteps; j++) {
        // Steps are stated in loan age but summed by months from now, so that pools of different
        // ages line up. A step at month 36 of a pool aged 12 goes to slot 24; put_stepup adds the
        // resulting pool's age back.
        int64_t k = (int64_t)up->stepup_vmonths[j] - pip->pi_wala_raw;
        // Steps already passed are dropped, and those beyond the last slot are gathered in it.
        if (k < 0) continue;
        if (k > PCL_ARM_SCHED_SLOTS - 1) k = PCL_ARM_SCHED_SLOTS - 1;
        double &slot = c->pcl_arm_sched_tot[k];
        slot += w * up->stepup_vincr[j];
        if (slot == 0.0) slot = 1e-20; /* a touched slot never reads as empty */
        if (up->stepup_vserv) c->pcl_arm_sched2_tot[k] += w * up->stepup_vserv[j];
        if (k + 1 > c->pcl_arm_nsched) c->pcl_arm_nsched = (int32_t)(k + 1);
    }
}

/* The maximum negative amortisation of a stage made from a record; sets
** the stage's flag when negative amortisation was seen. */
void put_maxnegam(const PCL_ARM *r, PI_ARM *a, double b)
{
    const double x = r->pclarm_tot_maxnegam;
    // With neither the flag nor a positive sum, the stage keeps what cm_init_armp gave it.
    if (r->pclarm_negam_seen) a->arm_can_negam = 1;
    else if (!(x > 0.0)) return;
    // The order of the cases matters. If the limits met were all 100 the result is 100, even when
    // some pools state none. Otherwise one pool without a limit makes it not set. Equal weights
    // with limits 110 and 120 give 115, and an average within rounding error of 100 becomes
    // exactly 100.
    double v;
    if (x == 0.0) v = 0.0;
    else if (!r->pclarm_maxnegam_not100) v = 100.0;
    else if (r->pclarm_nmaxnegam == 0 || r->pclarm_nmaxnegam < r->pclarm_npools || x < b - 1.0) v = kNotSet;
    else {
        const double avg = x / b;
        v = (avg == 100.0 || std::fabs(avg - 100.0) < std::fabs(avg) * 1e-8) ? 100.0 : avg;
    }
    a->arm_max_negam = v;
}

/* Fills a new stage, already linked into the pool's chain, from a record. */
void stage_of_record(CMO *cmop, const PCL_ARM *r, PI_ARM *a, double b, double b0)
{
    // Sets the defaults first; the margin and the negative amortisation fields may keep them.
    cm_init_armp(a);
    a->arm_start_month = r->pclarm_start;
    a->arm_indexno = r->pclarm_index;
    snprintf(a->arm_index_subname, sizeof a->arm_index_subname, "%s", r->pclarm_subindex);
    a->arm_roundrate = r->pclarm_roundingmeth;
    a->arm_next_amort_type = r->pclarm_mode;
    a->arm_negam_limit_action = (unsigned char)r->pclarm_negam_limit_action;
    a->arm_lookback = (int32_t)r->pclarm_lookback;
    if (r->pclarm_nteaser == r->pclarm_npools) a->arm_teaser = 1;
    // int_dbldiv rounds to the nearest month with halves going down: 7.6 gives 8, but 7.5 gives 7.
    // The plain divisions further down need b to be nonzero, which the caller checks.
    a->arm_nmos_till_reset = int_dbldiv(r->pclarm_tot_monthtoreset, b);
    a->arm_resetper = int_dbldiv(r->pclarm_tot_resetper, b);
    a->arm_nmos_till_pmt_reset = int_dbldiv(r->pclarm_tot_monthtopmtreset, b);
    a->arm_pmt_resetper = int_dbldiv(r->pclarm_tot_pmtresetper, b);
    a->arm_recast = int_dbldiv(r->pclarm_tot_recastper, b);
    a->arm_init_recast = int_dbldiv(r->pclarm_tot_initrecastper, b);
    a->arm_init_resetper = int_dbldiv(r->pclarm_tot_initresetper, b);
    a->arm_index_mult = r->pclarm_tot_multiplier / b;
    // An average of exactly 0 would be read as "no multiplier" and count as 1 if this pool were
    // accumulated again.
    if (a->arm_index_mult == 0.0) a->arm_index_mult = 1e-20;
    if (cmop->cmo_making_wavg_pips) {
        // When the DUMMY pools make up the whole balance there is nothing to divide by, and the
        // initial margin stays.
        if (b - b0 != 0.0) a->arm_margin = r->pclarm_tot_margin / (b - b0);
    } else {
        a->arm_margin = r->pclarm_tot_margin / b;
    }
    // A cap survives only if each pool counted in the record had one. With a cap of 5 at weight 60
    // and no cap at weight 40, the count is 1 of 2 and the result is not set, rather than a
    // misleading 3.
    auto all = [&](int32_t n) { return n != 0 && n >= r->pclarm_npools; };
    a->arm_reset_cap = all(r->pclarm_nresetcap) ? r->pclarm_tot_resetcap / b : kNotSet;
    a->arm_reset_floor = all(r->pclarm_nresetflr) ? r->pclarm_tot_resetflr / b : kNotSet;
    a->arm_life_cap = all(r->pclarm_nlifecap) ? r->pclarm_tot_lifecap / b : kNotSet;
    a->arm_pmtcap = all(r->pclarm_npmtcap) ? r->pclarm_tot_pmtcap / b : 0.0;
    a->arm_pmtfloor = all(r->pclarm_npmtflr) ? r->pclarm_tot_pmtflr / b : 0.0;
    a->arm_life_floor = r->pclarm_tot_lifeflr / b;
    a->arm_origrate = r->pclarm_tot_origrate / b;
    a->arm_indexval[0] = r->pclarm_tot_indexval / b;
    a->arm_indexval[1] = r->pclarm_tot_indexval2 / b;
    a->arm_init_percap = r->pclarm_tot_initresetcap / b;
    a->arm_nextrate = r->pclarm_tot_nextrate / b;
    a->arm_minpmt_pct = r->pclarm_tot_minpmt_pct / b;
    put_maxnegam(r, a, b);
    // The stage gets its own copies; the record keeps its list and releases it itself.
    copy_rounding(cmop, r->pclarm_rounding, reinterpret_cast<ARM_ROUNDING **>(&a->arm_rounding_list));
}

/* The step-up schedule made from the two vectors into the pool's first
** stage (made when the pool has none). */
void put_stepup(CMO *cmop, PCL *c, POOL_INFO *pip, double bs)
{
    // Uses the first stage the pool has by now, which may be one just made from the stage sums.
    PI_ARM *a = pip->pi_armp;
    if (!a) {
        a = static_cast<PI_ARM *>(cm_cluster_zalloc(cmop, sizeof(PI_ARM)));
        cm_init_armp(a);
        pip->pi_armp = a;
        a->arm_indexno = -1;
        a->arm_margin = 999.0;
        a->arm_resetper = a->arm_pmt_resetper = 9999;
        a->arm_life_cap = kNotSet;
        // The age is used in the subtraction below, so the not-set marker must be replaced first.
        // An age of 10 gives -9 months to reset.
        if (pip->pi_wala == PI_NOT_SET_INT) pip->pi_wala = 0;
        /* A stage made from nothing: no caps, and months to reset from the
        ** loan age until the first step says otherwise. */
        a->arm_reset_cap = 0.0;
        a->arm_reset_floor = 0.0;
        a->arm_nmos_till_reset = a->arm_nmos_till_pmt_reset = 1 - pip->pi_wala;
    }
    cmop->cmo_has_stepup = 1;
    const int32_t n = c->pcl_arm_nsched;
    int32_t used = 0, first_k = -1;
    bool fees = false;
    // A first pass counts the touched slots and looks for servicing amounts, so that the vectors
    // get their exact size and the fee vector exists only when needed.
    for (int32_t k = 0; k < n; k++)
        if (c->pcl_arm_sched_tot[k] != 0.0 || c->pcl_arm_sched2_tot[k] != 0.0) {
            if (first_k < 0) first_k = k;
            used++;
            if (c->pcl_arm_sched2_tot[k] != 0.0) fees = true;
        }
    STEPUP_INFO *old = static_cast<STEPUP_INFO *>(a->arm_stepupp);
    // Detached before the release, so the stage never points to a freed schedule.
    a->arm_stepupp = nullptr;
    cm_free_stepup_info(cmop, &old);
    auto *up = static_cast<STEPUP_INFO *>(cm_cluster_zalloc(cmop, sizeof(STEPUP_INFO)));
    a->arm_stepupp = up;
    if (used > 0) {
        up->stepup_vmonths = static_cast<int32_t *>(cm_cluster_zalloc(cmop, used * (int64_t)sizeof(int32_t)));
        up->stepup_vincr = static_cast<double *>(cm_cluster_zalloc(cmop, used * (int64_t)sizeof(double)));
        if (fees) up->stepup_vserv = static_cast<double *>(cm_cluster_zalloc(cmop, used * (int64_t)sizeof(double)));
    }
    int32_t j = 0;
    for (int32_t k = 0; k < n; k++) {
        if (c->pcl_arm_sched_tot[k] == 0.0 && c->pcl_arm_sched2_tot[k] == 0.0) continue;
        up->stepup_vmonths[j] = k + pip->pi_wala_raw;
        // bs is the weight of all step-up pools, including those without a step in this month. A
        // step of 0.5 at weight 60 beside 40 without one gives 0.3.
        up->stepup_vincr[j] = c->pcl_arm_sched_tot[k] / bs;
        if (fees) up->stepup_vserv[j] = c->pcl_arm_sched2_tot[k] / bs;
        j++;
    }
    // Set after the vectors are filled; until then the linked schedule reads as having no steps.
    up->stepup_nsteps = used;
    // Slot 0 is one month away, so a first step in slot 24 means 25 months to reset.
    if (first_k >= 0) a->arm_nmos_till_reset = a->arm_nmos_till_pmt_reset = first_k + 1;
}

} // namespace

// The pool must have at least one stage. A step-up schedule is looked for on the first stage only,
// and its presence decides which of the two balances the weight joins.
void cm_cluster_accum_arm(CMO *cmop, POOL_INFO *pip, PCL *c, double w, double f, bool first)
{
    const PI_ARM *s1 = pip->pi_armp;
    const STEPUP_INFO *up = static_cast<const STEPUP_INFO *>(s1->arm_stepupp);
    /* 1. Balances. */
    if (up) c->pcl_bal_arm_sched += w;
    else c->pcl_bal_arm += w;
    if (s1->arm_indexno == ARM_INDEX_DUMMY && cmop->cmo_making_wavg_pips) c->pcl_bal_arm_noindex += w;
    /* 2. Records for the pool's stage months. */
    if (s1->arm_next) place_stage_months(cmop, c, s1);
    /* 3. Stage sums, each record with the stage in force at its month. */
    const PI_ARM *cur = s1;
    // Records and stages are both in increasing start month, so one forward walk pairs them. A
    // pool with stages at 0 and 25, met by records at 0, 13 and 25, gives its first stage to the
    // first two records and its second to the last. A pool with one stage is added to each record.
    for (PCL_ARM *r = &c->pcl_arm; r; r = r->pclarm_next) {
        const int32_t m = r->pclarm_start;
        if (cur->arm_start_month < m && cur->arm_next && cur->arm_next->arm_start_month == m) cur = cur->arm_next;
        if (first || r->pclarm_nident == 0) {
            take_identity(cmop, r, cur);
        } else if (w != 0.0) {
            // A disagreement sets the method to 0 for good, since a later pool can't restore it.
            // Pools without weight have no say here.
            if (r->pclarm_roundingmeth != 0 && r->pclarm_roundingmeth != cur->arm_roundrate)
                r->pclarm_roundingmeth = 0;
            const auto *own = static_cast<const ARM_ROUNDING *>(cur->arm_rounding_list);
            // Entries this pool doesn't share stay in the list with method 0 rather than being
            // unlinked.
            for (ARM_ROUNDING *e = r->pclarm_rounding; e; e = e->round_next)
                if (!has_same_rounding(own, e)) e->round_method = 0;
        }
        // Step-up pools and pools of zero weight are counted too. As a step-up pool adds no
        // limits, a record it shares with ordinary ARM pools ends with its caps not set.
        r->pclarm_npools++;
        if (cur->arm_teaser) r->pclarm_nteaser++;
        if (!up) add_stage(cmop, pip, r, cur, w, f, first, r == &c->pcl_arm);
    }
    /* 4. Step-up sums. */
    if (up) add_stepup(c, pip, up, w);
}

void cm_cluster_waccum_arm(CMO *cmop, PCL *c, POOL_INFO *pip, double b, double bs, double b0)
{
    // With no ARM balance the pool's present stages are left alone, and a step-up schedule may
    // still be attached to them below.
    if (c->pcl_arm.pclarm_nident != 0 && b != 0.0) {
        /* A loan of phases may hold stages of its own: the stages of its
        ** phases replace them. */
        cmo_free_pi_armp(cmop, &pip->pi_armp);
        PI_ARM **tailp = &pip->pi_armp;
        for (const PCL_ARM *r = &c->pcl_arm; r; r = r->pclarm_next) {
            *tailp = static_cast<PI_ARM *>(cm_cluster_zalloc(cmop, sizeof(PI_ARM)));
            stage_of_record(cmop, r, *tailp, b, b0);
            tailp = &(*tailp)->arm_next;
        }
    }
    // Must follow the stage conversion, which would otherwise release the stage holding the new
    // schedule.
    if (c->pcl_arm_nsched != 0 && bs != 0.0) put_stepup(cmop, c, pip, bs);
}

// The first record is embedded in the cluster record, so only its rounding list is released; the
// chained ones go entirely. Clearing the pointers makes a second call harmless.
void cm_cluster_free_arm_sums(CMO *cmop, PCL *c)
{
    free_rounding(cmop, &c->pcl_arm.pclarm_rounding);
    for (PCL_ARM *r = c->pcl_arm.pclarm_next; r;) {
        PCL_ARM *next = r->pclarm_next;
        free_rounding(cmop, &r->pclarm_rounding);
        cm_cluster_release(cmop, r, sizeof *r);
        r = next;
    }
    c->pcl_arm.pclarm_next = nullptr;
}
