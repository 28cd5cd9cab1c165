/*
** HEDGE(hedge, kind [, leg ...]) in deal formulas: a hedge's net optimal or
** actual payment of the period over its legs, or its termination date.
** Without leg arguments every leg counts, a leg the deal receives as plus
** and any other as minus; listed legs count as plus, in argument order.
**
** The legs' period amounts come from the payment engine's leg computation
** (engine/waterfall/cmorules_hedge.cpp). An evaluation made for an error
** check puts every leg's period state back when it is done with the leg,
** so that a check leaves the period's payments as it found them.
*/
#include <cstring>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/waterfall/cmorules_hedge.h"

namespace {

/* The kinds of cmo_hedge_info_list. */
enum { HEDGE_OPTIMAL_PMT = 0, HEDGE_ACTUAL_PMT = 1, HEDGE_TERMINATION_DATE = 2 };
constexpr int kMaxHedgeArgs = 999;

struct SignedLeg {
    HEDGE_LEG *legp;
    double sign;
};

/* A leg's period state, kept while an error check computes its amounts. */
class LegStateKeep {
public:
    LegStateKeep(CMO *cmop, HEDGE_LEG *legp) : legp_(legp)
    {
        const CMOENV *envp = cm_cmoenvp(cmop);
        if (!envp || !envp->cmoenv_checking) return;
        runp_ = cm_hleg_run(cmop, legp);
        memcpy(&saved_, runp_, sizeof saved_);
        saved_shortfall_ = legp->hleg_shortfall;
    }
    ~LegStateKeep()
    {
        if (!runp_) return;
        memcpy(runp_, &saved_, sizeof saved_);
        legp_->hleg_shortfall = saved_shortfall_;
    }
    LegStateKeep(const LegStateKeep &) = delete;
    LegStateKeep &operator=(const LegStateKeep &) = delete;

private:
    HEDGE_LEG *legp_;
    HLEG_RUN *runp_ = nullptr;
    HLEG_RUN saved_{};
    double saved_shortfall_ = 0.0;
};

} // namespace

double cm_eval_hedge_fcn(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, kMaxHedgeArgs, fcnno);
    if (nargs < 2 || !args) return 0.0;
    CmMainDealScope scope(cmop);
    CMO *dp = scope.deal();
    HEDGE *hp = cm_hedgeno_p(dp, cm_deal_int(args[0]));
    if (!hp) return 0.0;
    const int kind = cm_deal_int(args[1]);
    if (kind == HEDGE_TERMINATION_DATE) return (double)cm_hedge_terminate_date(dp, hp);
    if (kind != HEDGE_OPTIMAL_PMT && kind != HEDGE_ACTUAL_PMT) return 0.0;
    std::vector<SignedLeg> legs;
    if (nargs > 2) {
        for (int i = 2; i < nargs; i++)
            if (HEDGE_LEG *lp = cm_hedgelegno_p(dp, hp, cm_deal_int(args[i]))) legs.push_back({lp, 1.0});
    } else {
        for (HEDGE_LEG *lp = hp->hedge_legs; lp; lp = lp->hleg_next)
            legs.push_back({lp, lp->hleg_whopay == HLEG_PAYER_DEAL_RECEIVES ? 1.0 : -1.0});
    }
    double sum = 0.0;
    for (const SignedLeg &l : legs) {
        LegStateKeep keep(dp, l.legp);
        cm_hedge_amttopay(dp, hp, l.legp, 0);
        const HLEG_RUN *rp = cm_hleg_run(dp, l.legp);
        if (kind == HEDGE_ACTUAL_PMT) {
            sum += l.sign * rp->hr_paid;
        } else if (!cm_hedge_terminated(dp, hp, dp->cmo_curdate) || l.legp->hleg_kind == 1) {
            sum += l.sign * rp->hr_optpmt;
        }
    }
    return sum;
}
