/*
** The run's prepayment speeds: the assumptions' speeds moved onto every
** deal of the tree and onto the calculator blocks that project its pools.
**
** The deal borrows the host's speed vector (1-based, n_speeds entries). A
** block borrows it too, unless the block owns its vectors: then it copies
** the first n_speeds + 1 values into its own vector of the deal's maximum
** vector length + 21 doubles, never more than that vector holds. A run
** with a host prepayment callback hands the collateral driver
** cmo_ipool_speed_fcn, which asks the host before each pool and gives the
** pool's block the speeds the host left in the assumptions in force.
**
** cm_convert_prep_rate converts one rate of a speed type through the
** block's work record and applies the pool's prepayment lockouts.
*/
#include "engine/cfrun/cmoi_speeds.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/cfrun/cmoi_runopts.h"
#include "engine/collatrun/cmoi_misc_scen.h"
#include "engine/cfrun/qelm_cashflows.h"
#include "engine/api/qelm.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/calc/cmbs.h"
#include "engine/calc/cmostats_kernels.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/runtime/cmoerr.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmotraverse.h"
#include "sys/commutil_mem.h"

namespace {

const char kSpeedsWalk = 0;

/* The block takes the deal's speeds. */
void give_block(CMO *cmop, MB *mbp, int block_type)
{
    if (!mbp) return;
    const int n = cmop->cmo_n_speeds;
    const double *src = cmop->cmo_vspeeds;
    mbp->mb_speed_type = (unsigned char)block_type;
    mbp->mb_speed = src && n > 0 ? src[1] : 0.0;
    cm_mb_take_speeds(cmop, mbp, n, src);
}

void check(CMO *cmop, int speed_type, int n_speeds, const double *vspeeds)
{
    if (speed_type == CMO_SPEED_NONE) return;
    if (n_speeds < 1 || !vspeeds) {
        char msg[120];
        snprintf(msg, sizeof msg, "cmo_ispeeds: speed type %d needs a speed vector of one entry or more", speed_type);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    /* A rate speed is a percentage; the curve forms (PSA and the like) are
    ** checked by the calculator that reads them. */
    if (speed_type == CMO_SPEED_SMM || speed_type == CMO_SPEED_CPR || speed_type == CMO_SPEED_VSMM ||
        speed_type == CMO_SPEED_VCPR)
        for (int i = 1; i <= n_speeds; ++i)
            if (!(vspeeds[i] >= 0.0 && vspeeds[i] <= 100.0)) {
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          "cmo_ispeeds: a speed must lie between 0 and 100 percent", "", "");
                return;
            }
}

} // namespace

void cmo_ispeeds(CMO *cmop, int speed_type, int n_speeds, const double *vspeeds, void *speed_fcn)
{
    if (speed_type == CMO_SPEED_NONE) {
        n_speeds = 0;
        vspeeds = nullptr;
    }
    check(cmop, speed_type, n_speeds, vspeeds);
    const int block_type = cm_speed_calc_type(speed_type, n_speeds);
    auto visit = [&](CMO *dealp) {
        dealp->cmo_speed_type = speed_type;
        dealp->cmo_speed_fcn = speed_fcn;
        dealp->cmo_speed_cached = CMO_SPEED_NOT_CACHED;
        dealp->cmo_n_speeds = n_speeds;
        dealp->cmo_vspeeds = const_cast<double *>(vspeeds);
        const double first = vspeeds && n_speeds > 0 ? vspeeds[1] : 0.0;
        dealp->cmo_speed_vect[0] = first;
        dealp->cmo_speed_vect[1] = first;
        give_block(dealp, cm_thread_on(dealp) ? cm_thread_get_pool_mbp(dealp) : dealp->cmo_pool_mbp, block_type);
        if (dealp->cmo_vgroupp && dealp->cmo_max_groupno >= 0 && dealp->cmo_vgroupp[0])
            give_block(dealp, &dealp->cmo_vgroupp[0]->group_mb, block_type);
        return true;
    };
    cm_traverse_tree(cmop, &kSpeedsWalk, true, visit);
}

void *cmo_ipool_speed_fcn(void *handle, MB *mbp, int, int n, POOL_INFO *pip)
{
    QELM *qelmp = static_cast<QELM *>(handle);
    CMO *cmop = qelmp->qelm_cmop;
    qelm_pool_speed_fcn(qelmp, pip, n);
    /* What the host left in the assumptions in force is the pool's speed. */
    const CFASSUM *a = cmo_cfassum_in_force(cmop);
    if (!a) a = &qelmp->qelm_cfassum;
    valid_speed_type(cmop, a->cfa_speed_type, "QELM_SPEED_FCN:");
    int nspeeds = a->cfa_n_speeds;
    double *vspeeds = a->cfa_vspeeds;
    if (CMO_COLLARS_RUN *cr = cmop->cmo_collars_runp) {
        /* A collars trial: the host's speeds up to the first trial
        ** period, the trial speed from it on. */
        const int first = cr->first_trial_period > 1 ? cr->first_trial_period : 1;
        const int len = std::max(nspeeds, first);
        if (len + 1 > cr->cap) {
            /* Made once at the deal's longest vector, so that a block still
            ** reading it is not left with a moved vector. */
            const int cap = std::max(len + 1, std::max(cmop->cmo_max_cf_vectsize, 0) + 22);
            auto *v = static_cast<double *>(realloc(cr->vspeeds, sizeof(double) * (size_t)cap));
            if (!v) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_DEAL_EFFECTIVE_COLLARS: out of memory", "", "");
            cr->vspeeds = v;
            cr->cap = cap;
        }
        const double last = vspeeds && nspeeds > 0 ? vspeeds[nspeeds] : cr->speed;
        for (int i = 1; i <= len; i++) {
            if (i >= first)
                cr->vspeeds[i] = cr->speed;
            else
                cr->vspeeds[i] = vspeeds && i <= nspeeds ? vspeeds[i] : last;
        }
        cr->vspeeds[0] = cr->vspeeds[1];
        nspeeds = len;
        vspeeds = cr->vspeeds;
    }
    const int type = cm_qelm_speed_to_deal(a->cfa_speed_type, nspeeds);
    cmop->cmo_speed_type = type;
    cmop->cmo_n_speeds = nspeeds;
    cmop->cmo_vspeeds = vspeeds;
    give_block(cmop, mbp, cm_speed_calc_type(type, nspeeds));
    cm_set_loan_misc_scenario_info_for_poolcf(cmop, pip, mbp);
    return nullptr;
}

namespace {

/* The prepayment-penalty option the deal was read with. */
/* A penalty kind with this bit (the lockout kind, and the defeasance kind
** that carries it too) locks the loan out of prepayment. */
constexpr int kLockoutBit = YM_KIND_LOCKOUT;

int read_prepaypenalty(const CMO *cmop)
{
    if (cmop->cmo_include_prepay_penalty) return CMO_PREPAYPEN_SETTINGS;
    return cmop->cmo_altercollatp ? cmop->cmo_altercollatp->altc_include_prepaypenalty : 0;
}

/* The lockout rule of the types that honour lockouts (8, 9, 18, 19). */
double apply_lockouts(CMO *cmop, POOL_INFO *pip, MB *mbp, int speed_type, int period, double rate)
{
    const YM *ymp = pip ? static_cast<const YM *>(pip->pi_ymp) : nullptr;
    if (!ymp) return rate;
    const int m = (int16_t)(period + mbp->mb_age_offset);
    if (ymp->ym_vflags && ymp->ym_nflags >= 1 && m >= 1) {
        /* Entry 0 of the codes is never read; past the last the last holds. */
        const int code = ymp->ym_vflags[std::min(m, (int)ymp->ym_nflags)];
        const bool ignore = (read_prepaypenalty(cmop) & CMO_PREPAYPEN_IGNORE_LOCKOUT) != 0;
        if (!ignore && (code & kLockoutBit)) return 0.0;
        if (speed_type == 18 && code != 0 && code != 4 && code != 5) return 0.0;
        if (speed_type == 19 && code != 0) return 0.0;
        return rate;
    }
    if (ymp->ym_expr_lockout_when && rate > 0.0 && mbp->mb_user_1per_fcn) {
        /* The step callback reads the loan through the deal's block. */
        MB *dealmbp = cmop->cmo_pool_mbp;
        MB_WORK *saved_deal = dealmbp ? dealmbp->mb_workp : nullptr;
        void *saved_pool = pip->pi_workp;
        if (dealmbp) dealmbp->mb_workp = static_cast<MB_WORK *>(saved_pool);
        pip->pi_workp = nullptr;
        int locked = 0;
        cm_run_trapped(
            cmop, [&] { locked = mbp->mb_user_1per_fcn(cmop, pip, mbp, 10, nullptr); },
            [&] {
                if (dealmbp) dealmbp->mb_workp = saved_deal;
                pip->pi_workp = saved_pool;
            });
        if (dealmbp) dealmbp->mb_workp = saved_deal;
        pip->pi_workp = saved_pool;
        if (locked) return 0.0;
    }
    return rate;
}

} // namespace

double cm_convert_prep_rate(CMO *cmop, POOL_INFO *pip, void *ppcp, MB *mbp, int speed_type, int period, double rate)
{
    MB_WORK *wp = mbp ? mbp->mb_workp : nullptr;
    if (!wp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CONVERT_PREP_RATE: the calculator block has no work record", "",
                  "");
        return 0.0;
    }
    const unsigned char saved_type = wp->w_prep_type;
    const int16_t saved_per = wp->w_per;
    PRP_CURVE *const saved_ppcp = wp->w_ppcp;
    const double saved_speed = wp->w_prep_speed, saved_smm = wp->w_smm;
    auto restore = [&] {
        wp->w_prep_type = saved_type;
        wp->w_per = saved_per;
        wp->w_ppcp = saved_ppcp;
        wp->w_prep_speed = saved_speed;
        wp->w_smm = saved_smm;
    };
    PRP_CURVE local{};
    double result = 0.0;
    cm_run_trapped(
        cmop,
        [&] {
            wp->w_prep_type = (unsigned char)speed_type;
            wp->w_prep_speed = rate;
            wp->w_per = (int16_t)period;
            wp->w_ppcp = &local;
            /* A curve type takes the pool's curve record (or the standard
            ** ramp without one), as the calculator's run set-up does: a
            ** curve left empty would convert every speed to 0. */
            cmbs_setup_ppc_prp_type(nullptr, static_cast<MBPPC *>(ppcp), wp, 1);
            cmbs_prp_conv(wp, period);
            switch (wp->w_prep_type) {
            case 0: case 1: case 2: case 4: case 7: case 11: case 12: case 14: case 17:
            case 20: case 21: case 22: case 23: case 24: case 26:
                result = wp->w_smm;
                break;
            case 80: result = CMOSTATS_NA; break;
            case 8: case 9: case 18: case 19:
                result = apply_lockouts(cmop, pip, mbp, speed_type, period, wp->w_smm);
                break;
            default: cm_errdieno(cmop, "\nCONVERT_PREP_RATE: unknown prepay type", speed_type); break;
            }
        },
        restore);
    restore();
    return result;
}
