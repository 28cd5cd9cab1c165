/*
** The stages of a block: its own stage and NEXTSTAGE stages (the deal-file
** chain), the history chain of stages in force up to the latest update
** file (extended by the stages update files give), and per result
** scenario the chain of stages triggered in the run; which stage is in
** force at a date, and the periods of each stage.
*/
#include "engine/records/blocks/cmoblock_stage.h"

#include <cstdio>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

/* Whole months from a to b (YYYYMMDD dates). */
int64_t months_from(int64_t a, int64_t b) { return (b / 10000 * 12 + b / 100 % 100) - (a / 10000 * 12 + a / 100 % 100); }

/* The stage, its day count and its business-day rule become the block's
** current ones; the frequency copy stays. */
void make_current(BLOCK *blkp, BLOCK_STAGE *stagep)
{
    blkp->pb_curstagep = stagep;
    blkp->pb_cur_businessdayp = stagep->stage_businessdayp;
    blkp->pb_cur_daycountp = stagep->stage_daycountp;
}

} // namespace

namespace {

/* The chain walked from its start: the current scenario's when it has
** one, else the history chain, else the deal-file chain. */
BLOCK_STAGE *chain_of(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_v_scen_stages && cmop && cmop->cmo_dskio_ith_scenario >= 0 &&
        cmop->cmo_dskio_ith_scenario < blkp->pb_n_scen_stages && blkp->pb_v_scen_stages[cmop->cmo_dskio_ith_scenario])
        return blkp->pb_v_scen_stages[cmop->cmo_dskio_ith_scenario];
    if (blkp->pb_hist_stagep) return blkp->pb_hist_stagep;
    return &blkp->pb_stage;
}

BLOCK_STAGE *alloc_stage(CMO *cmop)
{
    auto *sp = (BLOCK_STAGE *)norvasys_sizemalloc_exact(sizeof(BLOCK_STAGE), cmopars_sysp(cmop), nullptr);
    sp->stage_indexno = STAGE_INDEX_NONE;
    sp->stage_formula_indexno = -1;
    return sp;
}

BLOCK_STAGE *last_of(BLOCK_STAGE *sp)
{
    while (sp && sp->stage_nextp) sp = sp->stage_nextp;
    return sp;
}

/* A full copy of a stage, unlinked. */
BLOCK_STAGE *full_copy(CMO *cmop, const BLOCK_STAGE *srcp)
{
    BLOCK_STAGE *sp = alloc_stage(cmop);
    cm_copy_block_stage(cmop, sp, srcp, STAGECOPY_ALL);
    sp->stage_name = nullptr;
    sp->stage_when_exprp = nullptr;
    sp->stage_hist_state = srcp->stage_hist_state;
    sp->stage_scen_state = srcp->stage_scen_state;
    sp->stage_in_update = srcp->stage_in_update;
    sp->stage_sourcep = srcp->stage_sourcep;
    sp->stage_cycle_per = srcp->stage_cycle_per;
    for (int k = 0; k < STAGEKW_COUNT; k++) sp->stage_kw_given[k] = srcp->stage_kw_given[k];
    return sp;
}

void free_chain(CMO *cmop, BLOCK_STAGE **headp)
{
    cmo_free_stages_list(cmop, *headp);
    *headp = nullptr;
}

int period_of(CMO *cmop, int64_t date) { return cm_deal_paydate_to_curper(cmop, date); }

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

[[noreturn]] void internal_assert(CMO *cmop, const char *what)
{
    const std::string msg = std::string("Internal error: assertion failed: ") + what;
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

/* The stage in force at a date, walking the deal-file chain only (the
** check of the deal-file stages' adjusted dates). */
BLOCK_STAGE *deal_file_stage_at(BLOCK *blkp, int64_t date)
{
    BLOCK_STAGE *cur = &blkp->pb_stage;
    for (BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) {
        if (sp->stage_when_exprp) continue;
        if (sp->stage_start > date && months_from(date, sp->stage_start) > 0) break;
        cur = sp;
    }
    return cur;
}

} // namespace

/* The stage in force at the date: the last dated stage of the chain that
** starts no later than the date's month (a stage starting later in that
** month already counts); WHEN stages come into force only through the
** scenario chain. With from_start 0 the walk goes on from the current
** stage. */
BLOCK_STAGE *cmo_set_current_stagep(CMO *cmop, BLOCK *blkp, int64_t date, int from_start)
{
    if (!blkp->pb_stage.stage_nextp) {
        cm_init_current_stagep(cmop, blkp);
        return blkp->pb_curstagep;
    }
    BLOCK_STAGE *sp = chain_of(cmop, blkp);
    if (!from_start) {
        if (!blkp->pb_curstagep) cm_init_current_stagep(cmop, blkp);
        sp = blkp->pb_curstagep;
        if (!sp->stage_nextp) return sp;
    }
    for (; sp; sp = sp->stage_nextp) {
        if (sp->stage_when_exprp) continue;
        if (sp->stage_start > date && months_from(date, sp->stage_start) > 0) break;
        make_current(blkp, sp);
    }
    return blkp->pb_curstagep;
}

void cm_restore_stagep(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *stagep)
{
    if (!stagep || !blkp->pb_stage.stage_nextp) {
        cm_init_current_stagep(cmop, blkp);
        return;
    }
    make_current(blkp, stagep);
}

/* The anchor period is the last payment period of the previous terms at or
** before the stage's start; the first pay periods follow from it. */
void cm_setup_block_stage_anchor_per(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *stagep, BLOCK_STAGE *prevp)
{
    const int s = period_of(cmop, stagep->stage_start);
    const int l = prevp->stage_start > 0 ? period_of(cmop, prevp->stage_start) : 1;
    const int pfirst = prevp->stage_first_pay_per;
    const int pfreq = prevp->stage_freq_mos;
    stagep->stage_anchor_per = prevp->stage_anchor_per;
    for (int k = s; k >= l; k--) {
        if (k < pfirst) continue;
        if (pfreq < 2 || (k - pfirst) % pfreq == 0) {
            stagep->stage_anchor_per = k;
            break;
        }
    }
    if (stagep->stage_anchor_per > 0) {
        stagep->stage_first_pay_per = stagep->stage_anchor_per;
        stagep->stage_cycle_per = prevp->stage_cycle_per;
    } else {
        const int p = stagep->stage_next_date > 0 ? period_of(cmop, stagep->stage_next_date) : blkp->pb_stage.stage_cycle_per;
        stagep->stage_first_pay_per = stagep->stage_cycle_per = p;
    }
    if (stagep->stage_anchor_date > 0) stagep->stage_first_pay_per = period_of(cmop, stagep->stage_anchor_date);
}

void cm_setup_block_cdi_stages_clock_info(CMO *cmop, BLOCK *blkp)
{
    BLOCK_STAGE *own = &blkp->pb_stage;
    if (!own->stage_nextp) return;
    if (own->stage_cycle_per <= 0) own->stage_cycle_per = blkp->pb_firstpay_curper;
    own->stage_first_pay_per = own->stage_cycle_per;
    BLOCK_STAGE *prevp = own;
    for (BLOCK_STAGE *sp = own->stage_nextp; sp; sp = sp->stage_nextp) {
        if (sp->stage_next_date > 0 && period_of(cmop, sp->stage_next_date) < 1) {
            char msg[160];
            snprintf(msg, sizeof msg, "Block %d stage first paydate %ld earlier than deal first pay date %ld",
                     (int)blkp->pb_blockno, (long)sp->stage_next_date, (long)cmop->cmo_clock_anchor_date);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        if (sp->stage_when_exprp) {
            sp->stage_first_pay_per = sp->stage_cycle_per = own->stage_cycle_per;
            continue;
        }
        cm_setup_block_stage_anchor_per(cmop, blkp, sp, prevp);
        prevp = sp;
        if (cmop->cmo_cmoerrp && cmop->cmo_cmoerrp->cmoerr_errchk_level >= CM_ERRLEVEL_MODERATE) {
            const int64_t d = sp->stage_start / 100 * 100 + (own->stage_pay_dd ? own->stage_pay_dd : blkp->pb_paydd);
            const int64_t dp = addmo_yyyymmdd(d, -1);
            const int64_t a = cmo_adjust_bday(cmop, d, deal_file_stage_at(blkp, d)->stage_businessdayp, nullptr, nullptr, nullptr);
            const int64_t b = cmo_adjust_bday(cmop, dp, deal_file_stage_at(blkp, dp)->stage_businessdayp, nullptr, nullptr, nullptr);
            if (a < b) {
                char msg[512];
                snprintf(msg, sizeof msg,
                         "For deal %.200s tranche/block %s NEXTSTAGE %ld businessday adjusted date %ld is earlier than "
                         "previous month businessday adjusted date %ld ",
                         deal_name(cmop), dbgname_from_blkp(cmop, blkp), (long)sp->stage_start_given, (long)a, (long)b);
                cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
            }
        }
    }
    cmo_set_current_stagep(cmop, blkp, own->stage_next_date, 1);
}

/* The deal-file stages in force by the update date, copied once. */
void cm_init_block_hist_stages(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_hist_stagep) return;
    if (!blkp->pb_stage.stage_nextp) return;
    const int64_t d = cm_cdu_date_to_deal_paydate(cmop, cmop->cmo_has_cdu ? cmop->cmo_latest_cdu_date : cmop->cmo_issue_cdu_date);
    BLOCK_STAGE *tail = nullptr;
    for (BLOCK_STAGE *sp = &blkp->pb_stage; sp; sp = sp->stage_nextp) {
        if (sp->stage_when_exprp) continue;
        if (sp != &blkp->pb_stage && months_from(d, sp->stage_start) > 0) break;
        BLOCK_STAGE *cp = full_copy(cmop, sp);
        cp->stage_nextp = nullptr;
        if (tail) tail->stage_nextp = cp;
        else blkp->pb_hist_stagep = cp;
        tail = cp;
        sp->stage_hist_state = 1;
        cp->stage_hist_state = 1;
    }
}

namespace {

/* A COUPON_FLOOR or COUPON_CEILING the stage does not give: 0 and no formula. */
bool limit_missing(const EXPRDBL &v) { return v.exprdbl_value == 0.0 && !v.exprdbl_exprp; }

} // namespace

/* A stage of an update file goes into the history chain at its start
** month (never before the chain's first stage) and replaces every later
** stage that does not carry ANCHOR. It keeps the limits and the first pay
** date of the stage before it unless it gives its own; an ANCHOR read from
** the update file is its first pay period. */
void cm_add_block_hist_stage(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *np)
{
    np->stage_nextp = nullptr;
    /* Until it is linked the stage is released here on a raise. */
    if (!blkp->pb_hist_stagep)
        cm_run_trapped(cmop, [&] { cm_init_block_hist_stages(cmop, blkp); }, [&] {
                cmo_free_stages_list(cmop, np);
                np = nullptr;
            });
    np->stage_in_update = 1;
    BLOCK_STAGE *prevp = blkp->pb_hist_stagep;
    if (!prevp) {
        blkp->pb_hist_stagep = np;
        prevp = np;
    } else {
        while (prevp->stage_nextp && months_from(np->stage_start, prevp->stage_nextp->stage_start) < 0)
            prevp = prevp->stage_nextp;
        BLOCK_STAGE *rest = prevp->stage_nextp;
        prevp->stage_nextp = np;
        /* Later stages without ANCHOR give way; those with it stay, in order. */
        BLOCK_STAGE *tail = np;
        while (rest) {
            BLOCK_STAGE *sp = rest;
            rest = sp->stage_nextp;
            sp->stage_nextp = nullptr;
            if (sp->stage_kw_given[STAGEKW_ANCHOR]) {
                tail->stage_nextp = sp;
                tail = sp;
                continue;
            }
            if (blkp->pb_curstagep == sp) cm_init_current_stagep(cmop, blkp);
            cmo_free_stages_list(cmop, sp);
            sp = nullptr;
        }
    }
    if (prevp != np) {
        if (limit_missing(np->stage_floor)) cm_cpy_exprdbl(cmop, &np->stage_floor, &prevp->stage_floor);
        if (limit_missing(np->stage_ceiling)) cm_cpy_exprdbl(cmop, &np->stage_ceiling, &prevp->stage_ceiling);
    }
    if (np->stage_first_pay_per < 1 && np->stage_kw_given[STAGEKW_ANCHOR] && np->stage_anchor_per > 0)
        np->stage_first_pay_per = np->stage_anchor_per;
    if (np->stage_next_date <= 0 && prevp != np) {
        if (months_from(prevp->stage_next_date, np->stage_start) < 0) {
            const int p = np->stage_first_pay_per > 0 ? np->stage_first_pay_per : period_of(cmop, np->stage_start);
            const int dd = blkp->pb_stage.stage_pay_dd ? blkp->pb_stage.stage_pay_dd : blkp->pb_paydd;
            np->stage_next_date = cm_curper_to_deal_paydate(cmop, p) / 100 * 100 + dd;
        } else {
            np->stage_next_date = prevp->stage_next_date;
        }
    }
    if (np->stage_first_pay_per < 1) {
        if (prevp != np) cm_setup_block_stage_anchor_per(cmop, blkp, np, prevp);
    } else {
        np->stage_anchor_per = np->stage_first_pay_per;
    }
    cmo_set_current_stagep(cmop, blkp, cmop->cmo_curdate, 1);
}

void cm_mark_first_period_needed(CMO *cmop)
{
    const PARS_STATUS &ps = cmop->cmo_pars_status;
    if (cmop->cmo_first_period_run || ps.cmo_pars_state == CMO_PARS_NONE) return;
    cmop->cmo_first_period_flags[0] = 2;
}

/* Deal-file stages that start between the update and a later distribution
** reported for the block. A block without a reported distribution date
** has none to add. */
void cm_maybe_add_block_addl_hist_stages(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_stage.stage_nextp || blkp->pb_latest_dist_date <= 0) return;
    const int64_t d = cm_cdu_date_to_deal_paydate(cmop, cmop->cmo_has_cdu ? cmop->cmo_latest_cdu_date : cmop->cmo_issue_cdu_date);
    const int64_t r = blkp->pb_latest_dist_date;
    const int64_t gap = months_from(d, r);
    if (gap < 0 || (gap == 0 && cmop->cmo_dealclock.dealclock_cdu_coll_offset >= 1)) return;
    /* A WHEN stage not yet in force may have started meanwhile: the coupon
    ** can only be known from the collateral then. */
    for (BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp)
        if (sp->stage_when_exprp && sp->stage_hist_state == 0) {
            if (blkp->pb_is_floater) {
                blkp->pb_coupon_dependency = 2;
                cmop->cmo_coll_use_marker = 2;
                cm_mark_first_period_needed(cmop);
            }
            return;
        }
    cm_init_block_hist_stages(cmop, blkp);
    for (BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) {
        if (sp->stage_when_exprp) continue;
        if (months_from(r, sp->stage_start) > 0) break;
        if (months_from(d, sp->stage_start) <= 0) continue;
        BLOCK_STAGE *lastp = last_of(blkp->pb_hist_stagep);
        if (!lastp || sp->stage_start <= lastp->stage_start) continue;
        BLOCK_STAGE *cp = full_copy(cmop, lastp);
        cm_copy_block_stage(cmop, cp, sp, STAGECOPY_OVERLAY);
        cp->stage_nextp = nullptr;
        cp->stage_start = sp->stage_start;
        cp->stage_start_given = sp->stage_start_given;
        cp->stage_sourcep = sp;
        cp->stage_hist_state = 2;
        sp->stage_hist_state = 2;
        cm_setup_block_stage_anchor_per(cmop, blkp, cp, lastp);
        lastp->stage_nextp = cp;
    }
}

void cm_cpy_block_stage_info_after_run_first_period_cfs(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_v_scen_stages || blkp->pb_n_scen_stages < 1) return;
    BLOCK_STAGE **nodepp = &blkp->pb_hist_stagep;
    for (const BLOCK_STAGE *sp = blkp->pb_v_scen_stages[0]; sp; sp = sp->stage_nextp) {
        if (months_from(blkp->pb_coupon_date, sp->stage_start) > 0) break;
        BLOCK_STAGE *dstp = *nodepp;
        if (!dstp) {
            /* Linked before it is filled: a raise releases it with the chain. */
            dstp = alloc_stage(cmop);
            dstp->stage_scen_state = 3;
            *nodepp = dstp;
        }
        cm_copy_block_stage(cmop, dstp, sp, STAGECOPY_ALL);
        dstp->stage_in_update = sp->stage_in_update;
        nodepp = &dstp->stage_nextp;
    }
}

/* The current scenario's chain rebuilt from the history chain. */
void cm_init_block_scen_stages(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_stage.stage_nextp) return;
    const int i = cmop->cmo_dskio_ith_scenario > 0 ? cmop->cmo_dskio_ith_scenario : 0;
    if (i >= blkp->pb_n_scen_stages) {
        const int n = i + 1;
        auto **v = (BLOCK_STAGE **)norvasys_sizemalloc_exact((size_t)n * sizeof(BLOCK_STAGE *), cmopars_sysp(cmop), nullptr);
        for (int k = 0; k < n; k++) v[k] = k < blkp->pb_n_scen_stages ? blkp->pb_v_scen_stages[k] : nullptr;
        if (blkp->pb_v_scen_stages) norvasys_free(blkp->pb_v_scen_stages, 0, cmopars_sysp(cmop), nullptr);
        blkp->pb_v_scen_stages = v;
        blkp->pb_n_scen_stages = n;
    }
    const BLOCK_STAGE *cur = blkp->pb_curstagep;
    BLOCK_STAGE **headp = &blkp->pb_v_scen_stages[i];
    for (BLOCK_STAGE *sp = *headp; sp; sp = sp->stage_nextp)
        if (sp == cur) cm_init_current_stagep(cmop, blkp);
    free_chain(cmop, headp);
    blkp->pb_saved_last_scen_stagep = nullptr;
    if (!blkp->pb_hist_stagep) internal_assert(cmop, "blkp->pb_hist_stagep != ((void *)0)");
    BLOCK_STAGE *tail = nullptr;
    for (BLOCK_STAGE *sp = blkp->pb_hist_stagep; sp && sp->stage_scen_state != 3; sp = sp->stage_nextp) {
        BLOCK_STAGE *cp = full_copy(cmop, sp);
        cp->stage_nextp = nullptr;
        if (tail) tail->stage_nextp = cp;
        else *headp = cp;
        tail = cp;
    }
    for (BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) sp->stage_scen_state = sp->stage_hist_state;
}

/* The deal-file stages that come into force at the current pay date join
** the scenario chain; once a stage of an update file is in force, later
** deal-file stages not given in an update file no longer do. */
void cm_add_block_scen_stage(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_stage.stage_nextp) return;
    const int i = cmop->cmo_dskio_ith_scenario > 0 ? cmop->cmo_dskio_ith_scenario : 0;
    if (!blkp->pb_v_scen_stages || i >= blkp->pb_n_scen_stages || !blkp->pb_v_scen_stages[i])
        internal_assert(cmop, "blkp->pb_v_scen_stages[cmop->cmo_dskio_ith_scenario] != ((void *)0)");
    const int64_t now = cmop->cmo_curdate;
    bool upd = false;
    for (BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) {
        if (sp->stage_scen_state != 0) {
            if (sp->stage_in_update) upd = true;
            continue;
        }
        if (upd && !sp->stage_in_update) continue;
        const bool due = sp->stage_when_exprp ? cm_eval_expr(cmop, sp->stage_when_exprp) > 1e-5
                                              : months_from(now, sp->stage_start) <= 0;
        if (!due) continue;
        sp->stage_scen_state = 2;
        if (sp->stage_in_update) upd = true;
        BLOCK_STAGE *lastp = last_of(blkp->pb_v_scen_stages[i]);
        BLOCK_STAGE *cp = full_copy(cmop, lastp);
        cm_copy_block_stage(cmop, cp, sp, STAGECOPY_OVERLAY);
        cp->stage_nextp = nullptr;
        cp->stage_start = now / 100 * 100 + 1;
        cp->stage_start_given = sp->stage_start_given;
        cp->stage_sourcep = sp;
        cp->stage_scen_state = 2;
        cm_setup_block_stage_anchor_per(cmop, blkp, cp, lastp);
        lastp->stage_nextp = cp;
    }
}

BlockStageScope::BlockStageScope(CMO *c, BLOCK *b, int64_t date)
    : cmop(c), blkp(b), saved(b->pb_curstagep), staged(b->pb_stage.stage_nextp != nullptr)
{
    if (staged) cmo_set_current_stagep(cmop, blkp, date, 1);
}

BlockStageScope::~BlockStageScope()
{
    if (staged) cm_restore_stagep(cmop, blkp, saved);
}
