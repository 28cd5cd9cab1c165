/*
** PAC collars: the collar list, the speed search and the forward
** prepayment rate of a deal tree.
*/
#include <cmath>
#include <cstring>

#include "engine/accounting/cmoacct.h"
#include "engine/accounting/cmocollars.h"
#include "engine/api/qelm_analytics.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmotraverse.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

/* Room of a new list: four entries per block of the deal and 10000 more. */
int initial_room(const CMO *cmop)
{
    int n = 0;
    for (const BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) n++;
    return 4 * n + 10000;
}

/* The speed type's start speed, search bound and upper limit. */
bool speed_table(const CMO *cmop, int type, double *s0p, double *mp, double *hp)
{
    switch (type) {
    // Types ten apart share a row. The bound also sets the search's grain: the scan widens by a
    // tenth of it, restarts shift by a hundredth and the bisection steps by a thousandth, here
    // 1.0, 0.1 and 0.01.
    case 1: case 11: *s0p = 1.2, *mp = 10.0, *hp = 100.0; return true;
    case 2: case 12: *s0p = 12.0, *mp = 90.0, *hp = 100.0; return true;
    // The one row whose start comes from the deal, so it may already lie at or above the bound;
    // the scan's restart loop copes with that.
    case 3: case 13: *s0p = cmop->cmo_pricing_speed, *mp = 1000.0, *hp = 1600.0; return true;
    default: return false;
    }
}

/* The nearest integer, halves up. */
long nearest(double x) { return (long)std::floor(x + 0.5); }

// Carries the deal through the untyped context pointer of a trial. It sits on the caller's stack
// and is valid only while that search runs.
struct RealTrial {
    QELM *qelmp;
    CMO *cmop;
};

int real_trial(void *ctxp, double speed)
{
    RealTrial *t = (RealTrial *)ctxp;
    return cmo_pac_collars_check(speed, t->qelmp, t->cmop);
}

// The traversal is given this object's address as its tag; the value is not read here.
const char kFwdTag = 0;

/* Codes of an argument section's token chain. */
enum { ARG_NEXT_ELEMENT = 9603, ARG_SKIP_FIRST = 9617, ARG_SKIP_LAST = 9619, ARG_PASS_A = 9621, ARG_PASS_B = 9622 };

// A null tranche has no blocks and gives false. A block referenced more than once counts as soon
// as one reference has a positive share.
bool tranche_block_with_share(const TRANCHE *trp, int blockno)
{
    for (const BLOCK_REF *ep = trp ? trp->t_block_list : nullptr; ep; ep = ep->trblk_next)
        if (ep->trblk_blockno == blockno && ep->trblk_prin_share > 0) return true;
    return false;
}

void mark_tested(CMO *cmop, int schedno, const char *msg)
{
    // Schedules are numbered from 1 and index the vector directly, so number 0, a number past the
    // last or an empty slot ends in the fatal error below.
    SCHED *sp = schedno > 0 && schedno <= cmop->cmo_nschedules && cmop->cmo_vschedules ? cmop->cmo_vschedules[schedno]
                                                                                     : nullptr;
    if (!sp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    sp->sched_collars_tested = 1;
}

} // namespace

void cmcollars_push_blklist(CMO *cmop, int blockno)
{
    /* The list grows (doubling) when full: a deal with more scheduled
    ** blocks than its first room keeps every one of them. */
    if (cmop->cmo_collars_nblks >= cmop->cmo_collars_room) {
        // With no list yet the room is 0 and doubling would keep it there, hence the separate
        // first size. A deal of 3 blocks starts with 10012 entries and grows to 20024.
        const int room = cmop->cmo_collars_blklist ? 2 * cmop->cmo_collars_room : initial_room(cmop);
        int32_t *v = (int32_t *)norvasys_sizemalloc_exact((int64_t)room * (int64_t)sizeof(int32_t), &cmop->cmo_sys, nullptr);
        if (cmop->cmo_collars_blklist) {
            memcpy(v, cmop->cmo_collars_blklist, (size_t)cmop->cmo_collars_nblks * sizeof(int32_t));
            // The free needs the size the old array was allocated with, so it must come before the
            // room is overwritten.
            norvasys_free(cmop->cmo_collars_blklist, (int64_t)cmop->cmo_collars_room * (int64_t)sizeof(int32_t),
                          &cmop->cmo_sys, nullptr);
        }
        cmop->cmo_collars_blklist = v;
        cmop->cmo_collars_room = room;
    }
    // Duplicates are not filtered: a block reached through two sections is listed twice.
    cmop->cmo_collars_blklist[cmop->cmo_collars_nblks++] = blockno;
    /* The payment rules test the listed blocks' schedules from now on. */
    cmop->cmo_n_collar_blocks = cmop->cmo_collars_nblks;
    cmop->cmo_collars_sched_test = 1;
}

void cmcollars_release_blklist(CMO *cmop)
{
    if (cmop->cmo_collars_blklist)
        norvasys_free(cmop->cmo_collars_blklist, (int64_t)cmop->cmo_collars_room * (int64_t)sizeof(int32_t),
                      &cmop->cmo_sys, nullptr);
    cmop->cmo_collars_blklist = nullptr;
    // The room goes to 0 with the pointer, so a second release does nothing and a later push
    // allocates afresh.
    cmop->cmo_collars_nblks = cmop->cmo_collars_room = 0;
    cmop->cmo_n_collar_blocks = 0;
}

void cmcollars_free_blklist(CMO *cmop)
{
    cmcollars_release_blklist(cmop);
    cmop->cmo_collars_sched_test = 0;
    cmop->cmo_collar_break_sched = 0;
    cmop->cmo_collar_break_partp = nullptr;
    // The bound is inclusive because the schedules count from 1; empty slots are passed over.
    for (int i = 0; i <= cmop->cmo_nschedules && cmop->cmo_vschedules; i++)
        if (SCHED *sp = cmop->cmo_vschedules[i]) sp->sched_collars_tested = 0;
}

// Walks a token chain made of elements, each a schedule number followed by its member blocks.
// Without push it stops at the first match; with push it goes through the whole chain and returns
// 0.
int cmcollars_argsect(CMO *cmop, TRANCHE *trp, PAY_RULE_ARG *argsect, int push, int *schednop, int blockno)
{
    bool head = true;
    int sched = 0;
    for (PAY_RULE_ARG *p = argsect; p;) {
        if (head) {
            sched = p->prap_code;
            // Only numbers above the last schedule are refused here; 0 gets through and is caught
            // by mark_tested when members are pushed.
            if (sched > cmop->cmo_nschedules) cm_sched_errdieno(cmop, sched);
            if (schednop) *schednop = sched;
            head = false;
            p = p->prap_next;
            continue;
        }
        const int code = p->prap_code;
        if (code == ARG_NEXT_ELEMENT) {
            head = true;
            p = p->prap_next;
            continue;
        }
        // These codes swallow the token after them and then start a new element. In the chain 5,
        // 12, 9617, 7, 6, 14, block 12 belongs to schedule 5, the 7 is skipped, and block 14
        // belongs to schedule 6.
        if (code >= ARG_SKIP_FIRST && code <= ARG_SKIP_LAST) {
            p = p->prap_next;
            // The chain may end right after the code.
            if (p) p = p->prap_next;
            head = true;
            continue;
        }
        if (code != ARG_PASS_A && code != ARG_PASS_B) {
            if (push) {
                // Given a blockno, every member token pushes that number instead of its own.
                cmcollars_push_blklist(cmop, blockno ? blockno : code);
                mark_tested(cmop, sched, "TRANCHE_IN_ARGSECT: (A) building sched#0");
            } else if (blockno ? code == blockno : tranche_block_with_share(trp, code)) {
                // The head was read before its members, so *schednop already holds the schedule of
                // the element that matched.
                return 1;
            }
        }
        p = p->prap_next;
    }
    return 0;
}

namespace {

/* The payment rules' sections that name the tranche (or the block): a
** section after the first pushes the first section's members, the first
** pushes the tranche's blocks with a share (or the block). */
void scan_rules(CMO *cmop, TRANCHE *trp, int blockno)
{
    for (int l = 0; cmop->cmo_payrule_lists && l < cmop->cmo_payrule_nlists; l++)
        for (auto *lp = static_cast<PAYRULE_LIST *>(cmop->cmo_payrule_lists[l]); lp; lp = lp->prl_next)
            for (PAY_RULE *r = lp->prl_rules; r; r = r->pr_next)
                for (PAY_RULE_PART *pp = r->pr_subject; pp; pp = pp->prp_next) {
                    if (pp->prp_kind >= 3 || pp->prp_nsegs < 1 || !pp->prp_segs) continue;
                    for (int i = 0; i < pp->prp_nsegs; i++) {
                        int sched = 0;
                        // This pass only tests and adds nothing; sched receives the matching
                        // element's schedule for the mark below.
                        if (!cmcollars_argsect(cmop, trp, pp->prp_segs[i], 0, &sched, blockno)) continue;
                        if (i > 0) {
                            if (!pp->prp_segs[0]) cm_argsect_errdieno(cmop, 0);
                            // A match in a later section, say the third, lists the members of the
                            // first one and marks that section's schedules, not those of the
                            // section that matched.
                            cmcollars_argsect(cmop, trp, pp->prp_segs[0], 1, nullptr, blockno);
                            continue;
                        }
                        if (blockno) {
                            cmcollars_push_blklist(cmop, blockno);
                        } else {
                            for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
                                if (ep->trblk_prin_share > 0) cmcollars_push_blklist(cmop, ep->trblk_blockno);
                        }
                        mark_tested(cmop, sched, "TRANCHE_IN_ARGSECT: (B) building sched#0");
                    }
                }
}

/* The targets of a notional block: its one reference, or its list. */
template <class F>
bool each_notional_target(const BLOCK *bp, F f)
{
    // -1 means there is no single reference. The list then ends at its first negative entry or at
    // its full length, and an empty list counts as success.
    if (bp->pb_notional_ref != -1) return f(bp->pb_notional_ref);
    for (int i = 0; bp->pb_notional_refs && i < CMO_MAX_NOTIONAL_REFS && bp->pb_notional_refs[i] >= 0; i++)
        if (!f(bp->pb_notional_refs[i])) return false;
    return true;
}

} // namespace

// Recursion goes one level deep: mode 0 calls modes 1 and 2 for notional targets, and those go
// straight to the rule scan.
int cmcollars_build_blklist(CMO *cmop, int number, int mode)
{
    // Lets modes 1 and 2 tell whether they added anything to a list that other targets may have
    // filled already.
    const int before = cmop->cmo_collars_nblks;
    TRANCHE *trp = nullptr;
    int blockno = 0;
    if (mode == 0) {
        cmcollars_free_blklist(cmop);
        /* The rules judge a shortfall by the tested tranche from the first
        ** run on, the one before the search included. */
        cmop->cmo_collars_tranche = number;
        trp = cmo_trancheno_p(cmop, number);
        if (!trp) return 1;
        bool plain = false;
        for (BLOCK_REF *ep = trp->t_block_list; ep && !plain; ep = ep->trblk_next) {
            BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
            if (!bp) continue;
            if (bp->pb_notional_kind == 2 || bp->pb_notional_kind == 3) {
                // Kind 2 links lead to tranches and kind 3 links to blocks, which picks the mode
                // of the nested call.
                const int sub = bp->pb_notional_kind == 2 ? 1 : 2;
                // One target that adds nothing ends the whole build with 1.
                if (!each_notional_target(bp, [&](int t) { return cmcollars_build_blklist(cmop, t, sub) == 0; })) return 1;
                continue;
            }
            if (bp->pb_notional_kind != 0) return 1;
            // One block of its own is enough to stop, since the rule scan then covers the tranche
            // as a whole.
            plain = true;
        }
        // A purely notional tranche is judged by its targets' blocks alone; the rules are not
        // scanned for the tranche itself.
        if (!plain) return cmop->cmo_collars_nblks > 0 ? 0 : 1;
    } else if (mode == 1) {
        trp = cmo_trancheno_p(cmop, number);
        if (!trp) return 1;
    } else {
        blockno = number;
    }
    scan_rules(cmop, trp, blockno);
    if (mode == 0) return cmop->cmo_collars_nblks > 0 ? 0 : 1;
    return cmop->cmo_collars_nblks > before ? 0 : 1;
}

int tranche_in_argsect(CMO *cmop, TRANCHE *trp, PAY_RULE_ARG *argsect, int *schednop)
{
    return cmcollars_argsect(cmop, trp, argsect, 0, schednop, 0);
}

// Assumes the trial changes its verdict at most once between low and high, and that low does not
// exceed high: on an empty range no trial runs and the result is no collar.
double cmcollars_bsearch(double low, double high, double step, int direction, CMCOLLARS_TRIAL trial, void *ctxp)
{
    // Bisecting whole step counts keeps rounding errors from building up and puts the result on a
    // multiple of step: 0 to 1.2 by 0.01 becomes 0 to 120.
    long a = nearest(low / step), b = nearest(high / step), m = 0;
    bool ok = false;
    while (a <= b) {
        m = (a + b) / 2;
        ok = trial(ctxp, (double)m * step) != 0;
        if (direction == 1) {
            if (ok) b = m - 1;
            else a = m + 1;
        } else {
            if (ok) a = m + 1;
            else b = m - 1;
        }
    }
    if (ok) return (double)m * step;
    // The last trial failed, so the collar is its neighbour on the meeting side. On a grid of 0 to
    // 4 where 2 and up meet, direction 1 tries 2, 0 and 1, fails at 1 and returns 2.
    return (double)(direction == 1 ? m + 1 : m - 1) * step;
}

int cmcollars_search(CMO *cmop, int type, int trno, double *lowp, double *highp, CMCOLLARS_TRIAL trial, void *ctxp)
{
    *lowp = *highp = CMCOLLARS_NONE;
    if (cmop->cmo_collars_nblks <= 0) return 1;
    double s0 = 0, M = 0, H = 0;
    if (!speed_table(cmop, type, &s0, &M, &H)) {
        /* The list goes with the refused search: a deal left watching its
        ** schedules would cut its later runs short at a missed one. */
        cmcollars_free_blklist(cmop);
        // The error call may not come back, which is why the list is freed before it.
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "COLLARS: Illegal prepayment type\n", "", "");
        return 0;
    }
    cmop->cmo_collars_tranche = trno;
    const signed char saved_mode = cmop->cmo_dskio_mode;
    cmop->cmo_dskio_mode = -3;
    // Can run more than once without harm: freeing an empty list and storing the same saved mode
    // again change nothing.
    auto finish = [&] {
        cmcollars_free_blklist(cmop);
        cmop->cmo_dskio_mode = saved_mode;
    };
    cm_run_trapped(
        cmop,
        [&] {
            double s = s0;
            int n = 0, sign = 1, resets = 0;
            for (;;) {
                // A loop, not a single test, because the shifted start may itself still reach the
                // bound.
                while (s >= M) {
                    // Nine restarts are allowed; the tenth gives up and leaves both collars at
                    // CMCOLLARS_NONE.
                    if (++resets > 9) return;
                    n = 0, sign = 1, s0 += M / 100.0, s = s0;
                }
                if (s > 0) {
                    if (trial(ctxp, s)) {
                        *lowp = trial(ctxp, 0.0) ? 0.0 : cmcollars_bsearch(0.0, s, M / 1000.0, 1, trial, ctxp);
                        // If even the upper limit meets the schedules there is no upper collar to
                        // bisect for, and *highp stays at CMCOLLARS_NONE.
                        if (!trial(ctxp, H)) *highp = cmcollars_bsearch(s, H, M / 1000.0, 0, trial, ctxp);
                        return;
                    }
                    // A failed trial that also raised the abort flag ends the scan with no
                    // collars.
                    if (cmop->cmo_collars_abort) return;
                }
                n++, sign = -sign;
                // Swings ever wider around the start: from 1.2 with a bound of 10 it visits 0.2,
                // 2.2, -0.8, 3.2 and so on. Speeds of 0 or less are stepped over without a trial,
                // and reaching 10.2 restarts the scan from 1.3.
                s += n * (M / 10.0) * sign;
            }
        },
        finish);
    finish();
    // Also returned when no speed met the schedules, so callers must compare the collars with
    // CMCOLLARS_NONE.
    return 0;
}

int cmcollars_calc(QELM *qelmp, CMO *cmop, int type, int trno, double *lowp, double *highp)
{
    RealTrial t{qelmp, cmop};
    return cmcollars_search(cmop, type, trno, lowp, highp, real_trial, &t);
}

double cmo_pac_collars_bsearch(double low, double high, double step, QELM *qelmp, CMO *cmop, int trno, int direction)
{
    // Unlike cmcollars_search, this neither frees the list nor touches the disk mode; both remain
    // with the caller.
    cmop->cmo_collars_tranche = trno;
    RealTrial t{qelmp, cmop};
    return cmcollars_bsearch(low, high, step, direction, real_trial, &t);
}

int cmo_pac_collars_check(double speed, QELM *qelmp, CMO *cmop)
{
    /* A deal whose update lies before its collateral start projects the
    ** months in between at the trial speed too; the rate is cleared
    ** however the run ends. */
    const bool forward = cmop->cmo_cdu_months_after_base < 0;
    // Verdicts of the previous trial must go first, or one failed speed would make every later one
    // fail too.
    cmop->cmo_sched_missed = 0;
    cmop->cmo_collar_failed = 0;
    cmop->cmo_collar_break_sched = 0;
    cmop->cmo_collar_break_partp = nullptr;
    // Has to be set before the run, which projects the early months with it.
    if (forward) set_forward_preprate(speed, cmop);
    cm_run_trapped(
        cmop, [&] { cmo_psa_gencf(qelmp, speed); },
        [&] {
            if (forward) set_forward_preprate(CMCOLLARS_NONE, cmop);
        });
    if (forward) set_forward_preprate(CMCOLLARS_NONE, cmop);
    /* The period loop stops at the end of the period that broke a collar:
    ** the flag left set is the trial's verdict. */
    if (cmop->cmo_collar_failed) cmop->cmo_sched_missed = 1;
    return cmop->cmo_sched_missed ? 0 : 1;
}

void set_forward_preprate(double rate, CMO *cmop)
{
    auto visit = [rate](CMO *dealp) {
        dealp->cmo_fwd_preprate = rate;
        return true;
    };
    // The rate reaches the whole tree because the deals below are run along with this one, and
    // each reads its own copy.
    cm_traverse_tree(cmop, &kFwdTag, false, visit);
}

CM_RELEASE_HOOK(CMO_REL_COLLAR_BLKLIST, cmcollars_release_blklist); /* released with the deal (cm_free) */
