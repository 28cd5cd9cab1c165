/*
** The exp functions of index values, dates, pass-through rates, block
** numbers, payment months and exchange rates: INDEX, DC_DAYS_DIFF,
** PASS_THRU_RATE, BLOCKNO, IS_PAYMONTH and EXCHANGE_RATE; and
** cmsymblfunc_index_val, the index value that INDEX and the make-whole
** amount look up (as of the loan date of the current collateral period
** when a pool is current).
*/
#include <climits>
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/records/groups/cmogroup_passthru.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_tables.h"
#include "engine/symbols/cmosymbl_trblk.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/reftab/cmoindex_sub.h"
#include "sys/compdate.h"

namespace {

/* The most an explicit index lag may look ahead, in months. */
constexpr int kExplicitIndexLagNegLimit = -1200;
/* A lag argument that asks for the index's own lag. */
constexpr int kDefaultLag = -999;
constexpr int kLagCodeOwn = 1;
constexpr int kLagCodeBase = 10000;
constexpr int kSubIndexBase = 400;

[[noreturn]] void plain_fatal(CMO *cmop, const char *msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

/* The collateral pay date of collateral period p: period 0's date moved
** by p months (no table of them is kept). */
int64_t coll_paydate(const CMO *cmop, int p) { return addmo_yyyymmdd(cmop->cmo_latest_coll_paydate, p); }

} // namespace

double cmsymblfunc_index_val(CMO *cmop, int indexno, int subno, int lagcode)
{
    const char *sub = cmo_index_no_to_subname(cmop, indexno, subno);
    if (!sub) sub = cmop->cmo_cur_subname;
    CmoKeep<int64_t> keep(cmop->cmo_idx_need_date);
    if (cmop->cmo_cur_pip) {
        const POOL_INFO *pip = (const POOL_INFO *)cmop->cmo_cur_pip;
        const int day = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0 ? pip->pi_loanattrp->loanattr_pay_day
                                                                                      : 1;
        cmop->cmo_idx_need_date = cm_coll_paydate_to_loandate(cmop, coll_paydate(cmop, cmop->cmo_collat_per), day);
    }
    return cm_get_index_val2(cmop, indexno, sub, nullptr, nullptr, lagcode - 1);
}

int cm_index_lag_code(CMO *cmop, const double *args, int nargs, int *subp)
{
    int sub = 0;
    bool has_lag = false;
    int lag = kDefaultLag;
    double lag_arg = 0;
    if (nargs >= 2) {
        const int v = cm_deal_int(args[1]);
        if (v < kSubIndexBase) {
            has_lag = true;
            lag = v;
            lag_arg = args[1];
        } else {
            sub = v - kSubIndexBase;
            if (nargs >= 3) {
                has_lag = true;
                lag = cm_deal_int(args[2]);
                lag_arg = args[2];
            }
        }
    }
    *subp = sub;
    if (!has_lag || lag == kDefaultLag) return kLagCodeOwn;
    if (lag < kExplicitIndexLagNegLimit) {
        char msg[128];
        snprintf(msg, sizeof msg, "Negative index lag %d exceeds EXPLICIT_INDEX_LAG_NEG_LIMIT %d", lag,
                 kExplicitIndexLagNegLimit);
        plain_fatal(cmop, msg);
    }
    /* A lag no lag code holds (NaN, 1e300, near INT_MAX) is no number of
    ** months to look back. */
    if (lag > INT_MAX - kLagCodeBase) {
        char msg[128];
        snprintf(msg, sizeof msg, "Index lag %g is out of range", lag_arg);
        plain_fatal(cmop, msg);
    }
    cmop->cmo_uses_index_lags = 1;
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
    return lag + kLagCodeBase;
}

double cm_eval_index(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 1, 3, fcnno);
    if (nargs < 1) return 0.0;
    int sub = 0;
    const int code = cm_index_lag_code(cmop, args, nargs, &sub);
    return cmsymblfunc_index_val(cmop, cm_deal_int(args[0]), sub, code);
}

double cm_eval_dc_days_diff(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs != 3) {
        cmsym_args_chk(cmop, nargs, 3, 3, fcnno);
        return 0.0;
    }
    const int method = cm_deal_int(args[0]);
    /* A date is a yyyymmdd day; anything outside that range (or not a
    ** number at all) is refused, not cast to a day. */
    for (int i = 1; i <= 2; i++) {
        if (!(args[i] >= 0 && args[i] <= 99991231)) {
            char msg[96];
            snprintf(msg, sizeof msg, "DC_DAYS_DIFF: bad date (%g)", args[i]);
            plain_fatal(cmop, msg);
        }
    }
    const int64_t d1 = (int64_t)args[1], d2 = (int64_t)args[2];
    if (method < 0) return (double)days_diff_yyyymmdd(d1, d2);
    if (method == 0) return (double)cm_daycount(nullptr, nullptr, 0, d1, d2);
    if (method > DAYCOUNT_VECTOR - 1) {
        cm_errdieno(cmop, "DC_DAYS_DIFF: bad daycount method", method);
        return 0.0;
    }
    DAYCOUNT rule;
    memset(&rule, 0, sizeof rule);
    rule.daycount_method = (signed char)method;
    return (double)cm_daycount(nullptr, &rule, 0, d1, d2);
}

double cm_eval_pass_thru_rate(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
    if (nargs < 1) return 0.0;
    return cm_pass_thru_rate(cmop, cm_deal_int(args[0]), nargs > 1 ? cm_deal_int(args[1]) : 0,
                             "Expr function PASS_THRU_RATE not yet defined");
}

double cm_eval_blockno(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
    return nargs < 1 ? 0.0 : (double)cm_deal_int(args[0]);
}

double cm_eval_is_paymonth(CMO *cmop, const double *args, int nargs)
{
    for (int i = 0; i < nargs; i++) {
        const int n = cm_deal_int(args[i]);
        BLOCK *blkp = n >= 1 && n <= cmop->cmo_nblocks ? cmo_blockno_p(cmop, n) : nullptr;
        if (!blkp) {
            cm_block_errdieno(cmop, n);
            continue;
        }
        if (cm_trblk_block_pays_interest(cmop, blkp, cmop->cmo_curper)) return 1.0;
    }
    return 0.0;
}

double cm_eval_exchange_rate(CMO *cmop, int fcnno, const double *args, int nargs)
{
    cmsym_args_chk(cmop, nargs, 2, 3, fcnno);
    if (nargs < 2) return 0.0;
    const int from = cm_deal_int(args[0]), to = cm_deal_int(args[1]);
    if (from == to) return 1.0;
    const bool has_default = nargs > 2;
    const double dflt = has_default ? args[2] : 0.0;
    CMOENV *envp = cm_cmoenvp(cmop);
    /* currency numbers come from deal text: check them before they index
    ** the matrix */
    const int n = envp && envp->cmoenv_forex_table ? envp->cmoenv_n_forex : 0;
    for (int c : {from, to})
        if (n > 0 && (c < 0 || c >= n)) {
            cm_errdieno(cmop, "EXCHANGE_RATE: bad currency#", c);
            return has_default ? dflt : 0.0;
        }
    FOREX_DATA *forexp = n > 0 && envp->cmoenv_forex_table[from] ? (FOREX_DATA *)envp->cmoenv_forex_table[from][to]
                                                                  : nullptr;
    if (!forexp) {
        if (has_default) return dflt;
        plain_fatal(cmop, "EXCHANGE_RATE info missing");
    }
    if (forexp->forex_stale) {
        CURRENCY *fromp = cm_currencyno_p(cmop, from, 1), *top = cm_currencyno_p(cmop, to, 1);
        FOREX_DATA *fedp = cmo_forex_get_data(cmop, nullptr, fromp, top, 0);
        if (fedp) forexp = fedp;
    }
    const double rate = cm_forex_exchange_rate(cmop, forexp, cmop->cmo_curdate, has_default ? 0 : 1);
    return rate == 0.0 && has_default ? dflt : rate;
}
