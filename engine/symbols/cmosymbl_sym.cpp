/*
** The deal-symbol callback cmo_eval_symnames: the mode word (balance-order
** pass, assignment, writing), the constant-expression check, the near-zero
** rule, the collateral-use marker, the main-deal redirect of pool-worker
** copies, and the symbols that read the deal record, the deal clock and the
** constants deal formulas compare with. Symbols read through accessors of
** the collateral groups, tranche accounting and the period engine raise
** "cmo_eval_symnames: <name>: not yet supported" until those land.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/cmoisubs.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "formula/parseval_int.h"
#include "sys/compdate.h"

namespace {

CMO *host_of(void *hostp) { return (CMO *)parseval_ufcn_sysp((EXPR)hostp); }

enum Sym {
    S_DBAL = 0, S_ORIG_DBAL = 1, S_DELINQ_LOSS_ACCUM = 20, S_DBAL_PCT = 33, S_CURMONTH = 34, S_CROSSOVER_DATE = 36,
    S_DEAL_AT_PRICING = 37, S_DEAL_NAME = 48, S_SCENARIO = 49, S_SETTLE_DATE = 50, S_CLOSE_DATE = 51, S_IS_PAYMONTH = 53, S_TRIG_EFFECTIVE_NO = 55,
    S_TRIG_EFFECTIVE_YES = 56, S_TRIG_EFFECTIVE_ALWAYSPASS = 57, S_DEAL_SETTLEMENT_DATE = 58, S_DEAL_PAYRULE_PER = 60,
    S_TRIG_EFFECTIVE_ALWAYSFAIL = 62, S_TRIGVAL_PASS = 63, S_TRIGVAL_FAIL = 64, S_REINV_END_DATE = 68,
    S_ORIG_EXPR = 73, S_COLLATPER = 75,
    S_PREV_TR_INTPMT_NAVAL = 80, S_FIRST_REDEEMABLE_DATE_UNKNOWN = 81, S_RESULT_DEFERCLAIM_NA = 82,
    S_PREV_PAYRULE_MONTH = 83, S_PREV_PAYRULE_DATE = 84
};

/* The always-zero loss causes: xxxDELINQ_RECOVER and the liquidations,
** net losses and recoveries of the hazard, bankruptcy and fraud causes. */
bool always_zero(int s) { return s == 19 || (s >= 21 && s <= 31 && s != 24 && s != 28); }

bool assignable(const char *name)
{
    for (int i = 0; cmo_assign_symnames[i]; i++)
        if (strcmp(cmo_assign_symnames[i], name) == 0) return true;
    return false;
}

const CMO *matriarch(const CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* Symbols that read the period's cash mark the deal; a positive mark
** stays. */
void mark_collat_use(CMO *cmop)
{
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
}

/* The ordinal of period p among the payment-rule periods, over the
** sections of the deal clock. */
int deal_payrule_per(CMO *cmop, int p)
{
    const DEALCLOCK *first = &cmop->cmo_dealclock;
    if (p < first->dealclock_first_payrule_curper) return 0;
    if (!first->dealclock_next) return p + 1 - first->dealclock_first_payrule_curper;
    if (first->dealclock_start_curper >= p) return 1;
    int n = 1;
    for (const DEALCLOCK *s = first; s; s = s->dealclock_next) {
        const DEALCLOCK *next = s->dealclock_next;
        const int end = next && next->dealclock_start_curper <= p ? next->dealclock_start_curper : p;
        int g = s->dealclock_first_payrule_curper;
        const int ne = s->dealclock_n_explicit;
        if (ne > 0 && s->dealclock_explicit_curpers) {
            if (s == first) n -= 1;
            const int *per = s->dealclock_explicit_curpers;
            if (end >= per[ne - 1]) {
                n += ne;
                g = per[ne - 1];
            } else {
                for (int i = 0; i < ne; i++)
                    if (per[i] <= end) n++;
                g = end;
            }
        }
        /* a frequency not yet set counts as monthly rather than dividing by 0 */
        const int f = s->dealclock_payfreq > 0 ? s->dealclock_payfreq : 1;
        n += (f + end - 1 - g) / f;
        if (!next || next->dealclock_start_curper >= p) break;
    }
    return n;
}

/* Values strictly inside +-0.0005, or below a positive tolerance, are 0. */
double snap(const CMO *cmop, double v)
{
    const double t = cmop->cmo_near_zero_tol;
    if (t > 0.0) return std::fabs(v) < t ? 0.0 : v;
    return v > -0.0005 && v < 0.0005 ? 0.0 : v;
}

/* The number of periods before the deal period of the current collateral
** period back to the last payment-rule period, at most 17. */
int prev_payrule_back(CMO *cmop)
{
    const int q = cmop->cmo_collat_per_base + cmop->cmo_collat_per - 1;
    int i = 1;
    for (; i <= 16; i++)
        if (q - i <= 0 || cm_is_payrule_per(cmop, q - i, nullptr)) break;
    return i;
}

double symbol_value(CMO *cmop, EXPR exprp, int symno, int lag)
{
    switch (symno) {
    case S_TRIG_EFFECTIVE_NO: return 0.0;
    case S_TRIG_EFFECTIVE_YES: return 1.0;
    case S_TRIG_EFFECTIVE_ALWAYSPASS: return -1.0;
    case S_TRIG_EFFECTIVE_ALWAYSFAIL: return -2.0;
    case S_TRIGVAL_PASS: return 1.0;
    case S_TRIGVAL_FAIL: return -1.0;
    case S_PREV_TR_INTPMT_NAVAL:
    case S_RESULT_DEFERCLAIM_NA: return 1e-20;
    case S_FIRST_REDEEMABLE_DATE_UNKNOWN: return 99999999.0;
    case S_DBAL: {
        double v;
        {
            CmMainDealScope scope(cmop);
            v = scope.deal()->cmo_deal_curbal;
        }
        return snap(cmop, v);
    }
    case S_ORIG_DBAL: return snap(cmop, cmop->cmo_deal_origbal);
    case S_DBAL_PCT: {
        CmMainDealScope scope(cmop);
        const CMO *dp = scope.deal();
        return dp->cmo_deal_origbal > 0.01 ? 100.0 * dp->cmo_deal_curbal / dp->cmo_deal_origbal : 0.0;
    }
    case S_CROSSOVER_DATE: {
        const EXPR_HEADER *h = expr_hdr(exprp);
        if (h && (h->expr_flags & EXPR_FLAG_ASSIGN)) cmop->cmo_crossover_date = cm_deal_int(h->expr_assign_val);
        return cmop->cmo_crossover_date == 0 ? 99999999.0 : (double)cmop->cmo_crossover_date;
    }
    case S_DEAL_AT_PRICING: break;
    case S_DEAL_NAME: return cm_string_result(exprp, cmop->cmo_dealname ? cmop->cmo_dealname : "");
    case S_CLOSE_DATE: return (double)matriarch(cmop)->cmo_deal_settle_date;
    case S_SETTLE_DATE: return (double)matriarch(cmop)->cmo_settle_date;
    case S_SCENARIO:
        mark_collat_use(cmop);
        return (double)matriarch(cmop)->cmo_dskio_ith_scenario + 1.0;
    case S_REINV_END_DATE: return (double)cmop->cmo_reinv_end_date;
    case S_ORIG_EXPR: {
        const EXPR_HEADER *h = expr_hdr(exprp);
        EXPR orig = h ? h->expr_origexpr : nullptr;
        if (!orig || orig == exprp) {
            const char *msg = "CMOSYMBL: \"ORIG_EXPR\" not allowed in original expr from CDI";
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
            cm_dead_errdie(msg);
        }
        return cm_eval_expr(cmop, orig);
    }
    case S_DEAL_SETTLEMENT_DATE: return (double)cmop->cmo_deal_settle_date;
    case S_COLLATPER: return (double)cmop->cmo_collat_per;
    case S_IS_PAYMONTH: return cm_is_payrule_per(cmop, cmop->cmo_curper, nullptr) ? 1.0 : 0.0;
    case S_CURMONTH: {
        if (cmop->cmo_cur_pip) break; /* the loan's own month: a loan value */
        const int m = cmop->cmo_curper - lag;
        return m < 0 ? 0.0 : (double)m;
    }
    case S_DEAL_PAYRULE_PER: return (double)deal_payrule_per(cmop, cmop->cmo_curper);
    case S_PREV_PAYRULE_MONTH: return (double)(cmop->cmo_curper - prev_payrule_back(cmop));
    case S_PREV_PAYRULE_DATE: {
        const int i = prev_payrule_back(cmop);
        if (cmop->cmo_curper - i <= 0) return 0.0;
        const int64_t d = cmop->cmo_curdate > cmop->cmo_start_date ? cmop->cmo_curdate : cmop->cmo_start_date;
        return (double)addmo_yyyymmdd(d, -i);
    }
    default:
        if (always_zero(symno)) return 0.0;
        break;
    }
    cm_not_yet_supported(cmop, "cmo_eval_symnames", lcl_symnames[symno]);
}

} // namespace

double cmo_eval_symnames(void *hostp, int symno, int lag)
{
    EXPR exprp = (EXPR)hostp;
    if (cm_expr_in_balance_order_pass(exprp)) return 0.0;
    CMO *cmop = host_of(hostp);
    EXPR_HEADER *h = expr_hdr(exprp);
    const unsigned mode = h ? h->expr_flags : 0u;
    const bool known = symno >= 0 && symno < CMO_N_SYMNAMES;
    const char *name = known ? lcl_symnames[symno] : "?";

    if ((mode & EXPR_FLAG_ASSIGN) && !assignable(name)) {
        char msg[160];
        snprintf(msg, sizeof msg, "CMOSYMBL: symbol \"%s\" can not be assigned", name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        cm_dead_errdie(msg);
    }
    if (mode == EXPR_MODE_WRITE && h && h->expr_write_buf)
        snprintf(h->expr_write_buf, EXPR_WRITE_HOST_ROOM + 1, "%s", name);
    if (cmop->cmo_constant_number) {
        CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
        if (check.active()) {
            char msg[160];
            snprintf(msg, sizeof msg, "Symbol \"%s\" should not be used in a constant expression ", name);
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
        }
    }
    if (!known) {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) {
            char msg[96];
            snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad symbol# %d", symno);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        return 0.0;
    }
    return symbol_value(cmop, exprp, symno, lag);
}
