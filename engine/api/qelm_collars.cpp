/*
** Effective collars of every tranche by flat average lives: the deal is run
** over a scan of flat speeds, each tranche's average life taken from every
** run, and the bands of speeds over which a tranche's average life stays
** within the tolerance (its flat spots) are widened by finer steps, the
** widest band of each tranche kept. Average lives are cached by speed for
** the call, so a speed is run once. The collars the deal's COLLARS records
** stored are handed out as they are.
**
** The collars of one scheduled tranche (qelm_effective_collars): the
** deal's run prepared and the search over trial speeds of tranche
** accounting driven, each trial one run at one speed (cmo_psa_gencf).
*/
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/api/qelm_analytics.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmocollars.h"
#include "engine/api/cmoi_colledit.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/cfrun/cmoi_loancf.h"
#include "engine/cfrun/cmoi_runopts.h"
#include "engine/cfrun/cmoi_speeds.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/clock/cmoclock.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/period/cmopay_period.h"
#include "engine/results/cmodskio.h"
#include "engine/collatrun/cmocpy.h"
#include "sys/commutil_mem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace {

constexpr double kNone = 9999999.0;
constexpr double kNotStored = 8888888.0; /* no stored collars in the unit asked for */
constexpr int kMaxSpots = 600;
constexpr int kScanSpeeds = 1237;

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool has_residual(const CMO *cmop)
{
    return cmop->cmo_vtranches && cmop->cmo_vtranches[0] && cmop->cmo_vtranches[0]->t_block_list;
}

/* The run's assumption-activity record, made on first use, reset. */
void reset_assumption_activity(CMO *cmop)
{
    if (!cmop->cmo_noactivity_savep)
        cmop->cmo_noactivity_savep = norvasys_sizemalloc_exact(sizeof(CMO_NOACT_SAVE), &cmop->cmo_sys, nullptr);
    cmo_reset_assum_no_activity(cmop, nullptr, 1, cmop->cmo_noactivity_savep, nullptr);
}

/* One flat spot. */
struct FlatSpot {
    int trancheno;
    double wal;
    double low, high;
    int open;  /* still flat at the highest speed scanned */
    int merges;
};

/* Average lives of one speed, by tranche number. */
struct WalNode {
    WalNode *next;
    double speed;
    double *wal;
};

struct Search {
    QELM *qelmp;
    CMO *cmop;
    int speed_type;
    QELM_COLLARS_BLOCK *hostp;
    int first, last; /* the tranches */
    double *speeds;  /* the run's flat speed vector, kScanSpeeds + 1 entries */
    WalNode *cache;
    FlatSpot spots[kMaxSpots];
    int nspots;
    CMO_COLLARS_RUN run; /* the deal's record of the run under way, with a host block */
    ~Search()
    {
        if (cmop && cmop->cmo_collars_runp == &run) cmop->cmo_collars_runp = nullptr;
        free(run.vspeeds);
        while (cache) {
            WalNode *n = cache->next;
            free(cache->wal);
            free(cache);
            cache = n;
        }
        free(speeds);
    }
};

bool eligible(const Search &s, int t, double min_bal)
{
    const TRANCHE *trp = s.cmop->cmo_vtranches ? s.cmop->cmo_vtranches[t] : nullptr;
    if (!trp || trp->t_origbal < min_bal) return false;
    if (!(trp->t_kind < 5 || trp->t_kind == 9)) return false;
    const int64_t rel = trp->t_release_date;
    if (rel > 0 && rel != 99999999 && s.cmop->cmo_settle_date < rel) return false;
    return true;
}

/* One run at the speed: every eligible tranche's average life into wal
** (paid off in the first period, or with the host's flag paid in one
** period only: speed + 10000, never flat). */
void run_at(Search &s, double speed, double *wal, double min_bal)
{
    for (int i = 1; i <= kScanSpeeds; i++) s.speeds[i] = speed;
    s.run.speed = speed;
    QELM_PREPAY_FCN fcn = s.hostp ? s.hostp->qlcb_prepay_fcn : nullptr;
    qelm_cashflows(s.qelmp, 0, s.speed_type, kScanSpeeds, s.speeds, fcn, nullptr, QELMCFS_MEMSTORE, nullptr);
    QELM *h = s.qelmp;
    for (int t = s.first; t <= s.last; t++) {
        wal[t] = kNone;
        if (!eligible(s, t, min_bal)) continue;
        qelm_stats(h, t, 0, QELMPY_YIELD, 0);
        double w = h->qelmt_wal;
        bool never_flat = h->qelmt_princ_matures == 1;
        if (!never_flat && s.hostp && s.hostp->qlcb_flag && h->qelmt_vprincipal) {
            int n = 0;
            for (int i = 1; i <= h->qelmt_matures; i++) n += h->qelmt_vprincipal[i] > 0;
            never_flat = n == 1;
        }
        wal[t] = never_flat ? speed + 10000 : w;
    }
}

/* The average life of the tranche at the speed, through the cache. */
double get_wal_collars(Search &s, int t, double speed)
{
    WalNode **pp = &s.cache;
    while (*pp && (*pp)->speed < speed) pp = &(*pp)->next;
    if (*pp && (*pp)->speed == speed) return (*pp)->wal[t];
    WalNode *n = static_cast<WalNode *>(calloc(1, sizeof(WalNode)));
    double *w = static_cast<double *>(calloc((size_t)s.last + 1, sizeof(double)));
    if (!n || !w) {
        free(n);
        free(w);
        fatal(s.cmop, "QELM_DEAL_EFFECTIVE_COLLARS: out of memory");
    }
    n->speed = speed;
    n->wal = w;
    n->next = *pp;
    *pp = n;
    run_at(s, speed, w, 0.009999999999);
    return w[t];
}

/* Moves n bytes from src to dst, overlapping ranges included. */
void memmovex(void *dst, const void *src, size_t n)
{
    unsigned char *d = static_cast<unsigned char *>(dst);
    const unsigned char *p = static_cast<const unsigned char *>(src);
    if (p > d)
        for (size_t i = 0; i < n; i++) d[i] = p[i];
    else
        for (size_t i = n; i-- > 0;) d[i] = p[i];
}

void add_flat_spot(Search &s, int t, double wal, double low, double high, int open)
{
    if (s.nspots >= kMaxSpots) fatal(s.cmop, "qelm_deal_effective_collars: too many flat spots for collars search");
    int at = s.nspots;
    for (int i = 0; i < s.nspots; i++)
        if (s.spots[i].trancheno == t) {
            at = i;
            break;
        }
    memmovex(&s.spots[at + 1], &s.spots[at], sizeof(FlatSpot) * (size_t)(s.nspots - at));
    s.spots[at] = FlatSpot{t, wal, low, high, open, 1};
    s.nspots++;
}

void new_collars(Search &s, double step_arg, double tol, double *vlow, double *vhigh)
{
    double max = 0, step = 0;
    switch (s.speed_type) {
    case 11:
        max = 3.0, step = 0.1;
        break;
    case 12:
        max = 40.0, step = 1.0;
        break;
    case 13:
    case 17:
        max = 1000.0, step = 20.0;
        break;
    default:
        fatal(s.cmop, "QELM_DEAL_EFFECTIVE_COLLARS: bad speed units");
    }
    if (step_arg > 0) step = step_arg < max / 4 ? step_arg : max / 4;
    const double fine = step * 0.25;
    const double finest = s.speed_type == 13 ? 0.3 : step / 20;
    if (tol == 0) tol = 1e-05;
    const int nt = s.last + 1;
    /* 2: the scan, its runs kept in the cache. */
    double *prev = static_cast<double *>(calloc((size_t)nt, sizeof(double)));
    double *start = static_cast<double *>(calloc((size_t)nt, sizeof(double)));
    double *spot_wal = static_cast<double *>(calloc((size_t)nt, sizeof(double)));
    char *in = static_cast<char *>(calloc((size_t)nt, 1));
    struct Release {
        void *a, *b, *c, *d;
        ~Release() { free(a), free(b), free(c), free(d); }
    } release{prev, start, spot_wal, in};
    if (!prev || !start || !spot_wal || !in) fatal(s.cmop, "QELM_DEAL_EFFECTIVE_COLLARS: out of memory");
    for (int t = 0; t < nt; t++) prev[t] = -1;
    for (int k = 0;; k++) {
        const double sp = k * step;
        if (!(sp <= max + step)) break;
        for (int t = s.first; t <= s.last; t++) {
            if (!eligible(s, t, 0.01)) continue;
            const double w = get_wal_collars(s, t, sp);
            if (!in[t]) {
                if (std::fabs(w - prev[t]) < tol) {
                    in[t] = 1;
                    start[t] = sp - step > 0 ? sp - step : 0;
                    spot_wal[t] = prev[t];
                } else {
                    prev[t] = w;
                }
            } else if (std::fabs(w - prev[t]) < tol) {
                prev[t] = w;
            } else {
                add_flat_spot(s, t, spot_wal[t], start[t], sp - step, 0);
                in[t] = 0;
            }
        }
    }
    /* 3. */
    for (int t = s.first; t <= s.last; t++)
        if (in[t]) add_flat_spot(s, t, spot_wal[t], start[t], max + step, 1);
    /* 4: refinement. */
    auto within = [&](const FlatSpot &f, double speed) {
        return std::fabs(get_wal_collars(s, f.trancheno, speed) - f.wal) < tol;
    };
    const double coarse_of[2] = {step, step * 0.25}, move_of[2] = {fine, finest};
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < s.nspots; i++) {
            FlatSpot &f = s.spots[i];
            if (f.low == 0) continue;
            const double bound = f.low - coarse_of[pass] + 1e-5;
            for (double trial = f.low - move_of[pass]; trial > bound && within(f, trial); trial -= move_of[pass])
                f.low = trial;
        }
    for (int pass = 0; pass < 2; pass++)
        for (int i = 0; i < s.nspots; i++) {
            FlatSpot &f = s.spots[i];
            if (f.open) continue;
            const double bound = f.high + coarse_of[pass] - 1e-5;
            double trial = f.high + move_of[pass];
            for (; trial < bound && within(f, trial); trial += move_of[pass]) f.high = trial;
            if ((s.speed_type == 13 || s.speed_type == 17) && std::floor(trial) > f.high &&
                std::floor(trial) != std::floor(f.high)) {
                const double whole = std::floor(trial);
                if (within(f, whole)) f.high = whole;
            }
        }
    /* The host may set how far an open band is followed; else by unit. */
    double limit0 = s.qelmp->qelm_collars_max_speed;
    if (limit0 == 0) limit0 = s.speed_type == 11 || s.speed_type == 12 ? 80.0 : s.speed_type == 13 ? 1600.0 : 0.0;
    for (int i = 0; i < s.nspots; i++) {
        FlatSpot &f = s.spots[i];
        if (!f.open) continue;
        double limit = limit0;
        if (within(f, limit)) {
            f.high = kNone;
            continue;
        }
        double last_mid = limit;
        while (limit - f.high >= finest) {
            const double mid = (f.high + limit) / 2;
            last_mid = mid;
            if (within(f, mid))
                f.high = mid;
            else
                limit = mid;
        }
        f.high = last_mid;
    }
    /* 5: one band per tranche, the widest (the later on a tie). */
    for (bool removed = true; removed;) {
        removed = false;
        for (int i = 0; i + 1 < s.nspots; i++) {
            FlatSpot &a = s.spots[i], &b = s.spots[i + 1];
            if (a.trancheno != b.trancheno) continue;
            const int drop = (a.high - a.low) > (b.high - b.low) ? i + 1 : i;
            s.spots[drop == i ? i + 1 : i].merges++;
            memmovex(&s.spots[drop], &s.spots[drop + 1], sizeof(FlatSpot) * (size_t)(s.nspots - drop - 1));
            s.nspots--;
            removed = true;
            break;
        }
    }
    /* 6. */
    for (int t = s.first; t <= s.last; t++) vlow[t] = vhigh[t] = kNone;
    for (int i = 0; i < s.nspots; i++) {
        const FlatSpot &f = s.spots[i];
        vlow[f.trancheno] = f.low;
        vhigh[f.trancheno] = s.speed_type == 13 && f.high != kNone ? std::trunc(f.high) : f.high;
    }
}

/* The collars the deal's COLLARS records gave: PSA collars for speed type
** PSA, else a tranche's alternative collars when they are in the unit asked
** for, 8888888.0 when not. 0, or for another unit than PSA the last
** tranche's alternative unit when that is not the one asked for. */
int stored_collars(CMO *cmop, int speed_type, double *vlow, double *vhigh)
{
    int last_alt = speed_type;
    for (int t = has_residual(cmop) ? 0 : 1; t <= cmop->cmo_ntranches; t++) {
        const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
        if (!trp) continue;
        const int alt = trp->t_alt_collar_units ? (int)trp->t_alt_collar_units : QELMSPDT_PSA;
        if (speed_type == QELMSPDT_PSA) {
            vlow[t] = trp->t_collar_lo;
            vhigh[t] = trp->t_collar_hi;
        } else if (alt == speed_type) {
            vlow[t] = trp->t_alt_collar_lo;
            vhigh[t] = trp->t_alt_collar_hi;
        } else {
            vlow[t] = vhigh[t] = kNotStored;
        }
        last_alt = alt;
    }
    return speed_type != QELMSPDT_PSA && last_alt != speed_type ? last_alt : 0;
}

int deal_collars_body(QELM *qelmp, CMO *cmop, int method, int speed_type, double step, double tol, int selector,
                      QELM_COLLARS_BLOCK *hostp, double *vlow, double *vhigh)
{
    if (qelmp->qelm_parent_qelmp)
        fatal(cmop, "QELM_DEAL_EFFECTIVE_COLLARS: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    if (method != COLLARS_BY_FLAT_WAL && method != COLLARS_USING_PRECALC)
        fatal(cmop, "QELM_DEAL_EFFECTIVE_COLLARS: supports only COLLARS_BY_FLAT_WAL or COLLARS_USING_PRECALC as calc "
                    "method");
    if (selector != QELMCFS_MEMSTORE)
        fatal(cmop, "QELM_DEAL_EFFECTIVE_COLLARS: currently need QELMCFS_MEMSTORE to calc for all tranches");
    /* The assumption settings saved (the entry's error path puts them
    ** back) and the run's arguments checked, for either method. */
    reset_assumption_activity(cmop);
    cmoi_validate_cashflows_parameters(cmop, selector, "QELM_DEAL_EFFECTIVE_COLLARS:");
    if (method == COLLARS_USING_PRECALC) return stored_collars(cmop, speed_type, vlow, vhigh);
    Search *s = static_cast<Search *>(calloc(1, sizeof(Search)));
    if (!s) fatal(cmop, "QELM_DEAL_EFFECTIVE_COLLARS: out of memory");
    new (s) Search{};
    struct Own {
        Search *s;
        ~Own()
        {
            s->~Search();
            free(s);
        }
    } own{s};
    s->qelmp = qelmp;
    s->cmop = cmop;
    s->speed_type = speed_type;
    s->hostp = hostp;
    s->first = has_residual(cmop) ? 0 : 1;
    s->last = cmop->cmo_ntranches;
    s->speeds = static_cast<double *>(calloc(kScanSpeeds + 1, sizeof(double)));
    if (!s->speeds) fatal(cmop, "QELM_DEAL_EFFECTIVE_COLLARS: out of memory");
    if (hostp) {
        s->run.first_trial_period = hostp->qlcb_first_trial_period > 1 ? hostp->qlcb_first_trial_period : 1;
        cmop->cmo_collars_runp = &s->run;
    }
    new_collars(*s, step, tol, vlow, vhigh);
    return 0;
}

} // namespace

int qelm_deal_effective_collars(QELM *qelmp, int calc_method, int speed_type, double speed_step, double wal_tol,
                                int tranche_selector, QELM_COLLARS_BLOCK *hostp, double *vlow, double *vhigh)
{
    return qelm_standard_call(qelmp, "QELM_DEAL_EFFECTIVE_COLLARS", "qelm_deal_effective_collars", 0, [&](CMO *cmop) {
        return deal_collars_body(qelmp, cmop, calc_method, speed_type, speed_step, wal_tol, tranche_selector, hostp,
                                 vlow, vhigh);
    });
}

namespace {

constexpr const char *kOne = "QELM_EFFECTIVE_COLLARS";

/* The deal's tree pays alongside the top deal, each child keeping the
** tranche that backs its parent. */
void set_up_children(QELM *qelmp, CMO *cmop)
{
    bool any = false;
    for (CMO *dp = cmop->cmo_next_tree_cmop; dp; dp = dp->cmo_next_tree_cmop) {
        if (dp == cmop) continue;
        cmo_set_pay_tranches_for_child(dp, dp->cmo_pay_trancheno);
        cm_init_cmoio(dp, 0, nullptr);
        any = true;
    }
    if (any) qelmp->qelm_ith_scenario = 0;
}

int effective_collars_body(QELM *qelmp, CMO *cmop, int speed_type, int trno, double *lowp, double *highp)
{
    if (qelmp->qelm_parent_qelmp)
        fatal(cmop, "QELM_EFFECTIVE_COLLARS: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    if (cmop->cmo_pars_topdeal_only && cmop->cmo_collat_not_processed) {
        char msg[300];
        snprintf(msg, sizeof msg,
                 "QELM_EFFECTIVE_COLLARS: Not allowed for re-remic deal %.200s with qelmmisc_pars_topdeal_only=%d ",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "", cmop->cmo_pars_topdeal_only);
        fatal(cmop, msg);
    }
    /* 1: the assumption settings saved (the entry's error path puts them
    ** back), the tranche checked, no collars yet. */
    reset_assumption_activity(cmop);
    cmoi_validate_for_single_tranche_only_group(cmop, trno, "QELM_EFFECTIVE_COLLARS: ");
    cmoi_validate_cashflows_parameters(cmop, trno, "QELM_EFFECTIVE_COLLARS:");
    *lowp = *highp = kNone;
    /* 2: the blocks whose schedules the trials test. */
    if (cmcollars_build_blklist(cmop, trno, 0)) {
        cmcollars_free_blklist(cmop);
        return 1;
    }
    /* 3: the run prepared. A tree of one deal, or a deal whose settlement
    ** lies before its first period (forward collars), runs on the
    ** handle's earlier run. */
    if (cmop->cmo_alteroptp) cmop->cmo_alteroptp->alto_dont_optimize_rules = 1;
    cmop->cmo_collars_abort = 0;
    const bool forward = cmop->cmo_settle_curper < 0;
    bool look_at_mark = true;
    cm_run_trapped(
        cmop,
        [&] {
            if (qelmp->qelm_run_state > 3) {
                if (forward) {
                    if (speed_type != qelmp->qelm_cfassum.cfa_speed_type)
                        fatal(cmop, "QELM_EFFECTIVE_COLLARS: for forward effective collars prerequisite is "
                                    "QELM_CASHFLOWS with the same speed_type");
                    look_at_mark = false;
                } else {
                    qelmp->qelm_cfassum.cfa_speed_type = valid_speed_type(cmop, speed_type, "QELM_EFFECTIVE_COLLARS:");
                }
            } else {
                if (forward) fatal(cmop, "QELM_EFFECTIVE_COLLARS: for forward effective collars prerequisite is QELM_CASHFLOWS");
                double zero[2] = {0.0, 0.0};
                qelm_cashflows(qelmp, 0, speed_type, 1, zero, nullptr, dummy_index_fcn, trno, nullptr);
                /* The run's speed vector was this frame's: the trials set
                ** their own. */
                qelmp->qelm_cfassum.cfa_vspeeds = nullptr;
                qelmp->qelm_cfassum.cfa_n_speeds = 0;
            }
        },
        [&] { cmcollars_free_blklist(cmop); });
    /* A schedule broken in the first period of the run: no collars. */
    if (look_at_mark && cmop->cmo_collars_abort) {
        cmcollars_free_blklist(cmop);
        return 0;
    }
    /* 4: the result store of the tranche, then the search. */
    qelmp->qelm_run_state = 1;
    cm_run_trapped(
        cmop,
        [&] {
            cm_qelmio_set(qelmp, trno);
            cm_init_cmoio(cmop, 0, nullptr);
            if (qelmp->qelm_pool_cf_fcn && cmop->cmo_pool_mbp && cm_cmoenvp(cmop))
                cm_set_loancf_vects_mbp(qelmp, cmop, cmop->cmo_pool_mbp, cm_cmoenvp(cmop));
            set_up_children(qelmp, cmop);
            qelm_memstore_ith_scenario(qelmp, 0);
        },
        [&] { cmcollars_free_blklist(cmop); });
    return cmcollars_calc(qelmp, cmop, speed_type, trno, lowp, highp);
}

} // namespace

int qelm_effective_collars(QELM *qelmp, int speed_type, int trancheno, double *lowp, double *highp)
{
    return qelm_standard_call(qelmp, kOne, "qelm_effective_collars", 0, [&](CMO *cmop) {
        return effective_collars_body(qelmp, cmop, speed_type, trancheno, lowp, highp);
    });
}

void cmo_psa_gencf(QELM *qelmp, double speed)
{
    CMO *cmop = qelmp->qelm_cmop;
    CFASSUM *cfa = &qelmp->qelm_cfassum;
    /* The trial's speed lives until the next trial sets its own; the
    ** deal's speed vectors borrow it. */
    cmop->cmo_collars_trial_speeds[0] = 0.0;
    cmop->cmo_collars_trial_speeds[1] = speed;
    cm_date1(cmop);
    if (cmop->cmo_settle_curper >= 0) {
        cmo_ispeeds(cmop, cm_qelm_speed_to_deal(cfa->cfa_speed_type, 1), 1, cmop->cmo_collars_trial_speeds, nullptr);
        cmo_collat_cf(cmop, nullptr, 1);
    } else if (cfa->cfa_prepay_fcn) {
        qelmp->qelm_run_state = 3;
        cmo_collat_cf(cmop, cmo_ipool_speed_fcn, 1);
        qelmp->qelm_run_state = 4;
    } else {
        cmo_collat_cf(cmop, nullptr, 1);
    }
    cm_payloop(cmop, 1);
    cm_payfini(cmop);
}
