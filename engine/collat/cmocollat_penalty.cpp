/*
** The penalty periods of a balloon loan: a prepayment penalty that falls on
** the balloon payment, or after it, needs EXTENDED_PENALTY_PERIOD or
** PENALTIES_ON_BALLOON_AMT. Deals of an older vintage are not checked.
*/
#include <algorithm>

#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"

namespace {

/* The first deals checked: control lines created from this date, else
** settled after the vintage cut of their kind of base file. */
constexpr int64_t kPenaltyCheckCutoff = 20070426;

bool penalty_kind(int code)
{
    switch (code) {
    case YM_KIND_POINTS: case YM_KIND_ORIGBAL: case YM_KIND_YM: case YM_KIND_NRM: case YM_KIND_MAX_YM_OR:
    case YM_KIND_MIN_YM_OR: case YM_KIND_RULE78: return true;
    default: return false;
    }
}

} // namespace

void cm_check_balloon_penalty_period(CMO *cmop, PoolKwCtx &k)
{
    POOL_INFO *pip = k.pip;
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED || pip->pi_balloon_sched == 5) return;
    if (pip->pi_balloon == PI_NOT_SET_INT) pip->pi_balloon = 0;
    const YM *ym = static_cast<const YM *>(pip->pi_ymp);
    if (!ym || pip->pi_balloon <= 0 || !k.defines_pool || ym->ym_nflags <= 0 || !ym->ym_vflags) return;
    const int flags = pip->pi_servp ? pip->pi_servp->cmpiserv_flags : 0;
    if (flags & (PISERV_EXTENDED_PENALTY_PERIOD | PISERV_PENALTIES_ON_BALLOON_AMT)) return;
    if (!cmopars_is_recent_deal(cmop, kPenaltyCheckCutoff)) return;
    const int balloon = pip->pi_balloon;
    const int kk = std::min(balloon, ym->ym_nflags);
    int j = -1;
    if (penalty_kind(ym->ym_vflags[kk])) {
        j = kk;
    } else {
        for (int i = kk + 1; i <= ym->ym_nflags; i++)
            if (penalty_kind(ym->ym_vflags[i])) {
                j = i;
                break;
            }
    }
    if (j < 0) return;
    const int period = j < balloon ? balloon : j;
    const char *label = j > balloon ? "extended balloon" : "balloon";
    const int64_t date = cm_loan_date_convert(cmop, pip, LOANDATE_ORIGTERM, period, 0, 1, 1, LOANDATE_PARSE);
    const std::string when = cmopars_fmt("%ld", (long)date);
    cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED,
                  cmopars_fmt("For deal %.200s %s loan %s PREPAY_FLAG is setting penalty for %s period %d (%s). Allowed "
                              "only with EXTENDED_PENALTY_PERIOD or PENALTIES_ON_BALLOON_AMT",
                              cm_pool_dealname(cmop), cmop->cmo_real_collat ? "with REAL_COLLAT" : "", cm_pip_name(pip),
                              label, period, when.c_str()));
}
