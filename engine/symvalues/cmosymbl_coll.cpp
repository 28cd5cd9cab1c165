/*
** COLL() quantities at parse time: the deal flags and switches a quantity
** needs, and whether it takes a LAGMON argument.
*/
#include <cmath>
#include <cstdio>
#include <string>

#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/waterfall/cmorules.h"
#include "engine/clock/cmoclock.h"
#include "sys/compdate.h"

void cm_setup_parsing_flags_coll(CMO *cmop, int k, int *lag_allowedp)
{
    int lag = 1;
    uint32_t &bits = cmop->cmo_coll_need_bits;
    switch (k) {
    case 39: cmop->cmo_coll_newdef_switch = 1; break;
    case 73: cmop->cmo_coll_forb_newdef_switch = 1; break;
    case 41: cmop->cmo_coll_liq_accum_switch = 1; lag = 0; break;
    case 42:
        cmop->cmo_coll_newdef_switch = 1;
        cmop->cmo_coll_def_accum_switch = 1;
        lag = 0;
        break;
    case 46:
    case 47:
    case 48:
        if (!(bits & CMO_COLL_NEED_DRAWS)) {
            bits |= CMO_COLL_NEED_DRAWS;
            cm_setup_existing_groups(cmop);
        }
        break;
    case 6:
    case 9: cmop->cmo_coll_group_bal_switch = 1; break;
    case 60:
    case 61:
    case 62: bits |= CMO_COLL_NEED_FORBEARANCE; break;
    case 63: bits |= CMO_COLL_NEED_UNADVANCED_INTLOSS; break;
    case 64: bits |= CMO_COLL_NEED_ADVANCED_PRINC; break;
    case 66:
    case 67: bits |= CMO_COLL_NEED_EXTRA_VECTS_56; break;
    case 58: bits |= CMO_COLL_NEED_XRS_IO; lag = 0; break;
    case 59: bits |= CMO_COLL_NEED_XRS_IO | CMO_COLL_NEED_END_XRS_IO; lag = 0; break;
    case 10:
        bits |= CMO_COLL_NEED_WAL_PRINC;
        cm_setup_existing_groups(cmop);
        lag = 0;
        break;
    case 76: bits |= CMO_COLL_NEED_FIXED_FEE; break;
    case 77: bits |= CMO_COLL_NEED_FIXED_FEE; lag = 0; break;
    case 0: case 1: case 3: case 4: case 5: case 7: case 8: case 13: case 14: case 15: case 16: case 21: case 22:
    case 23: case 25: case 26: case 27: case 40: case 49: case 50: case 51: case 52: case 53: case 54: case 55:
    case 56: case 65: case 72: case 74: case 75: break;
    default: lag = 0;
    }
    if (lag_allowedp) *lag_allowedp = lag;
}

/*
** COLL() at run time: the value of one quantity summed (or, for the set
** quantities, taken from the last group) over the groups listed, read at
** the lag a LAGMON argument gives.
*/
namespace {

/* Lag rules of the quantities: flow, point, previous payment-rule period, none. */
enum class Lag { F, P, V, N };

struct CollCall {
    CMO *cmop;
    int k;
    int L;            /* the decoded lag, -1 none; 500 .. 513 look forward */
    bool pending;     /* an assignment request not yet consumed */
    double assign_val;
    double result = 0.0;
};

const char *coll_name(int k) { return k >= 0 && k <= 77 ? cmo_coll_symnames[k] : "?"; }

int errchk(const CMO *cmop) { return cmop->cmo_cmoerrp ? cmop->cmo_cmoerrp->cmoerr_errchk_level : 0; }

void raise_at(CMO *cmop, int level, const std::string &msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg.c_str(), "", "");
}

std::string quoted(const char *fmt_head, int k, const char *tail)
{
    return std::string(fmt_head) + "COLL(\"" + coll_name(k) + "\")" + tail;
}

void mark_use(CMO *cmop)
{
    if (cmop->cmo_coll_use_marker <= 0) cmop->cmo_coll_use_marker = 1;
}

/* The deal period of collateral period q. */
int deal_per(const CMO *cmop, int q) { return cmop->cmo_start_curper - 1 + q; }

/* The distance to the previous payment-rule period, at most 17 periods. */
int prev_payrule_distance(CMO *cmop)
{
    int n = 1;
    for (;;) {
        const int d = deal_per(cmop, cmop->cmo_collatper - n);
        if (d <= 0 || cm_is_payrule_per(cmop, d, nullptr)) break;
        if (++n >= 17) break;
    }
    return n;
}

/* The lag a point read uses under rule r (months back; 500 and above look forward). */
int point_lag(CMO *cmop, Lag r, int L)
{
    switch (r) {
    case Lag::P: return L > 0 ? L : 0;
    case Lag::V: return L >= 0 ? L + 1 : prev_payrule_distance(cmop);
    default: return 0;
    }
}

/* The reader argument of a flow read: -L, or +1 (the interval's sum) without a lag. */
int flow_arg(int L) { return -L; }

double perf_bal(CMO *cmop, GROUP *gp, int g, int lag)
{
    const MB &mb = gp->group_mb;
    if (mb.mb_vperf_balance && cmop->cmo_collatper - lag >= 0)
        return cm_coll_vectval(cmop, mb.mb_vperf_balance, cmop->cmo_collatper, -lag);
    return cm_coll_bal_lagmon(cmop, g, lag);
}

double def_bal(CMO *cmop, GROUP *gp, int g, int lag)
{
    if (gp->group_interest_only) return 0.0;
    return cm_coll_bal_lagmon(cmop, g, lag) - perf_bal(cmop, gp, g, lag);
}

/* A PIK vector of the group's block, lag periods back. The group makes its
** PIK vectors with the first pool that carries them (engine/groups/
** cmogroup_xfer.cpp); a group without them has nothing paid in kind. */
double pik_vect(CMO *cmop, const double *v, int lag) { return cm_coll_vectval(cmop, v, cmop->cmo_collatper, -lag); }

/* The optional vectors of the group's block the forbearance and advancing
** quantities read (FORB_AMT, FORB_RECOV, FORB_ACCUM, UNADVANCED_INTLOSS,
** ADVANCED_PRINC), by their place among the block's additional vectors. */
int addl_vect_of(int k)
{
    switch (k) {
    case 60: return 6;
    case 61: return 7;
    case 62: return 8;
    case 63: return 2;
    default: return 1;
    }
}

void monthly_check(CMO *cmop, int k, int L)
{
    if (errchk(cmop) >= 10 && (cmop->cmo_payrule_freq_mos != 1 || L > 0))
        raise_at(cmop, CM_ERRLEVEL_MODERATE, quoted("", k, " only for monthly payrule deal without LAGMON"));
}

void not_available(CMO *cmop, int k)
{
    char head[300];
    snprintf(head, sizeof head, "Deal %.200s does not use ", cmop->cmo_dealname ? cmop->cmo_dealname : "");
    raise_at(cmop, CM_ERRLEVEL_FATAL, quoted(head, k, " - value is not available"));
}

bool group0_only(CMO *cmop, int k, int g)
{
    if (g == 0) return true;
    raise_at(cmop, CM_ERRLEVEL_FATAL, quoted("", k, " can only be used on group 0"));
    return false;
}

double at_collatper(CMO *cmop, const double *v, int n)
{
    const int p = cmop->cmo_collatper;
    return v && p >= 0 && p < n ? v[p] : 0.0;
}

double intshort(CMO *cmop, const GROUP *gp, int kind)
{
    const GROUP_INTSHORT *isp = gp->group_intshort[kind];
    return isp ? at_collatper(cmop, isp->gis_vshort, isp->gis_nvshort) : 0.0;
}

/*
** The deal's principal due is the "PRINCDUE" expense its rules pay: an
** update file carries what is left of it as that expense's unpaid amount
** (an update of the later form moves it into the DUE principal account,
** which this does not read). Unpaid is what the expense is owed at this
** point of the period, its amount of the period counted in; paid is what
** the rules paid it this period. A deal without the expense owes nothing.
*/
double principal_due(CMO *cmop, bool unpaid)
{
    EXPENSE *expp = cm_name_expp(cmop, "PRINCDUE", 0, nullptr);
    if (!expp) return 0.0;
    return unpaid ? cm_expense_unpaid_now(cmop, expp) : expp->exp_paid_amt;
}

/* The value of quantity k for one group, added to or stored as the running result. */
void one_group(CollCall &c, GROUP *gp, int g)
{
    CMO *cmop = c.cmop;
    const int k = c.k, L = c.L;
    const int a = flow_arg(L);
    MB *mbp = &gp->group_mb;
    double &r = c.result;
    auto p_misc = [&](int sel) { return cm_coll_p_misc_mb(cmop, sel, g, a, mbp); };
    auto i_misc = [&](int sel) { return cm_coll_i_misc_mb(cmop, sel, g, a, mbp); };
    auto snap = [&] {
        const double tol = cmop->cmo_near_zero_tol;
        if (tol > 0 ? fabs(r) < tol : (r > -0.0005 && r < 0.0005)) r = 0.0;
    };
    switch (k) {
    case 0: r += cm_coll_serv_fee(cmop, g, 1, a); break;
    case 1: r += cm_coll_vectval(cmop, gp->group_vbondvals, cmop->cmo_collatper, -(L >= 0 ? L + 1 : 1)); break;
    case 2: r += cm_coll_vectval(cmop, gp->group_vbondvals, cmop->cmo_collatper, 0); break;
    case 3: mark_use(cmop); r += p_misc(2); break;
    case 4:
        mark_use(cmop);
        if (c.pending) {
            cm_set_coll_i_misc_mb(cmop, 0, g, mbp, c.assign_val);
            c.pending = false;
        }
        r += i_misc(0);
        break;
    case 5:
        mark_use(cmop);
        if (c.pending) {
            cm_set_coll_cf(cmop, g, c.assign_val);
            c.pending = false;
        }
        r += cm_coll_cf(cmop, g, a);
        break;
    case 6:
        mark_use(cmop);
        r += cm_coll_bal_lagmon(cmop, g, point_lag(cmop, Lag::P, L));
        snap();
        break;
    case 7: mark_use(cmop); r += p_misc(0); break;
    case 8: mark_use(cmop); r += p_misc(1); break;
    case 9:
        /* A PNOTE group's balance comes from its notes once they are all
        ** associated and the run is past its first collateral period;
        ** before that the group stands at its balance at the start of the
        ** run. */
        if (gp->group_pnote_names && (cmop->cmo_collatper <= 1 || gp->group_fully_associated <= 0))
            r += mbp->mb_vbalance ? mbp->mb_vbalance[0] : 0.0;
        else
            r += p_misc(6);
        snap();
        break;
    case 10: {
        if (!(cmop->cmo_coll_need_bits & CMO_COLL_NEED_WAL_PRINC)) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "For deal %.200s, COLL(\"WAL_PRINC\") could be called only if referenced in the deal model or "
                     "set by SET_EXPR_PREPARSE",
                     cmop->cmo_dealname ? cmop->cmo_dealname : "");
            raise_at(cmop, CM_ERRLEVEL_FATAL, msg);
            break;
        }
        const int q = cmop->cmo_curper + 1 - cmop->cmo_start_curper;
        const double den = cm_coll_vectval(cmop, gp->group_vwal_princ_base, q, 0);
        if (den > 0) r += cm_coll_vectval(cmop, gp->group_vwal_princ, q, 0) / den;
        break;
    }
    case 11: monthly_check(cmop, k, L); r += cm_coll_part_prepay_lagmon(cmop, g, 1, 0); break;
    case 12: monthly_check(cmop, k, L); r += cm_coll_part_prepay_lagmon(cmop, g, 0, 0); break;
    case 13: mark_use(cmop); r += i_misc(3); break;
    case 14: mark_use(cmop); r += i_misc(4); break;
    case 15:
    case 16: mark_use(cmop); r += i_misc(5); break;
    case 17: r += intshort(cmop, gp, 0); break;
    case 18: r += intshort(cmop, gp, 1); break;
    case 19:
    case 20: {
        /* the balance as a fraction of the group's base balance: what its
        ** loans (or its computed subgroups' loans) held when the deal was
        ** read; a pure-IO group has no base to divide by */
        mark_use(cmop);
        const double base = gp->group_interest_only ? 0.0 : gp->group_orig_bal;
        if (base > 0.01) r += cm_coll_bal_lagmon(cmop, g, 0) / base;
        break;
    }
    case 21: r += p_misc(3); break;
    case 22: r += p_misc(5); break;
    case 23: r += p_misc(4); break;
    case 24: r += p_misc(16); break;
    case 25: mark_use(cmop); r += cm_coll_cf(cmop, g, a) + cm_coll_serv_fee(cmop, g, 1, a); break;
    case 26: mark_use(cmop); r += perf_bal(cmop, gp, g, point_lag(cmop, Lag::P, L)); break;
    case 27: mark_use(cmop); r += def_bal(cmop, gp, g, point_lag(cmop, Lag::P, L)); break;
    case 28: {
        mark_use(cmop);
        const int lag = point_lag(cmop, Lag::P, L);
        r += perf_bal(cmop, gp, g, lag) - pik_vect(cmop, mbp->mb_vpikbal, lag) +
             pik_vect(cmop, mbp->mb_vpikbal_def, lag);
        break;
    }
    case 29: {
        mark_use(cmop);
        const int lag = point_lag(cmop, Lag::P, L);
        r += def_bal(cmop, gp, g, lag) - pik_vect(cmop, mbp->mb_vpikbal_def, lag);
        break;
    }
    case 46: mark_use(cmop); r += pik_vect(cmop, mbp->mb_vpikbal, point_lag(cmop, Lag::P, L)); break;
    case 49: mark_use(cmop); r += pik_vect(cmop, mbp->mb_vpikbal, point_lag(cmop, Lag::V, L)); break;
    case 47: mark_use(cmop); r += cm_coll_vectval(cmop, mbp->mb_vpikamt, cmop->cmo_collatper, a); break;
    case 48: mark_use(cmop); r += cm_coll_vectval(cmop, mbp->mb_vpikpmt, cmop->cmo_collatper, a); break;
    case 30: r = (double)cmop->cmo_factor_paydate; break;
    case 31: r = (double)addmo_yyyymmdd(cmop->cmo_factor_paydate, cmop->cmo_collatper); break;
    case 32: r += intshort(cmop, gp, 3); break;
    case 33: r += intshort(cmop, gp, 2); break;
    case 34: {
        const int ym = gp->group_ym_nmonths;
        r = ym > 0 && ym >= cmop->cmo_collatper ? 1.0 : 0.0;
        break;
    }
    case 35: mark_use(cmop); monthly_check(cmop, k, L); r += gp->group_nsints[0]; break;
    case 36: mark_use(cmop); monthly_check(cmop, k, L); r += gp->group_nsints[1]; break;
    case 37: mark_use(cmop); monthly_check(cmop, k, L); r += gp->group_nsints[3]; break;
    case 38: mark_use(cmop); monthly_check(cmop, k, L); r += cm_nsints_total(cmop, gp->group_nsints); break;
    case 39:
        if (!cmop->cmo_coll_newdef_switch) {
            not_available(cmop, k);
            break;
        }
        /* The group's defaults of the period, at default and before the lag. */
        mark_use(cmop);
        r += cm_coll_vectval(cmop, mbp->mb_vdefaultamt, cmop->cmo_collatper, a);
        break;
    case 40: mark_use(cmop); r += i_misc(7); break;
    case 41: r += cm_coll_liquidate_accum(cmop, g); break;
    case 42: r += cm_coll_default_accum(cmop, g); break;
    case 43: mark_use(cmop); r += cm_coll_vectval(cmop, gp->group_vint_reduction, cmop->cmo_collatper, 0); break;
    case 44: mark_use(cmop); r += cm_coll_vectval(cmop, gp->group_vcash_reduction, cmop->cmo_collatper, 0); break;
    case 45:
        if (gp->group_interest_only) r = 1.0;
        break;
    /* The loans' delinquent payments, summed into the group by the loan
    ** step: balance, interest, principal, then the recoveries of interest
    ** and principal. */
    case 50:
        mark_use(cmop);
        r += cm_coll_vectval(cmop, gp->group_vpmt_delinq[0], cmop->cmo_collatper, -point_lag(cmop, Lag::P, L));
        break;
    case 51: mark_use(cmop); r += cm_coll_vectval(cmop, gp->group_vpmt_delinq[3], cmop->cmo_collatper, a); break;
    case 52: mark_use(cmop); r += cm_coll_vectval(cmop, gp->group_vpmt_delinq[4], cmop->cmo_collatper, a); break;
    case 53: mark_use(cmop); r += cm_coll_vectval(cmop, gp->group_vpmt_delinq[1], cmop->cmo_collatper, a); break;
    case 54: mark_use(cmop); r += cm_coll_vectval(cmop, gp->group_vpmt_delinq[2], cmop->cmo_collatper, a); break;
    case 55:
        mark_use(cmop);
        r += cm_coll_vectval(cmop, mbp->mb_vunrealized_writedownaccum, cmop->cmo_collatper,
                             -point_lag(cmop, Lag::P, L));
        break;
    case 56: mark_use(cmop); r += cm_coll_vectval(cmop, mbp->mb_vimplied_writedown, cmop->cmo_collatper, a); break;
    case 57: mark_use(cmop); r += cm_coll_vectval(cmop, gp->group_vsale_gains, cmop->cmo_collatper, 0); break;
    case 58: mark_use(cmop); r = cm_coll_rate_misc_lagmon(cmop, g, 0, 5, 0); break;
    case 59: mark_use(cmop); r = cm_coll_rate_misc_lagmon(cmop, g, 0, 5, -1); break;
    case 60:
    case 61:
    case 62:
    case 63:
    case 64: {
        /* The group's block keeps the vector once the deal asks for it; an
        ** assignment is stored at the current collateral period first, and
        ** is taken without effect while the block has no vector. */
        mark_use(cmop);
        double *v = mbp->mb_vaddl[addl_vect_of(k)];
        const int p = cmop->cmo_collatper;
        if (c.pending && v && p >= 0 && p < mbp->mb_nper + 21) v[p] = c.assign_val;
        c.pending = false;
        r += cm_coll_vectval(cmop, v, p, a);
        break;
    }
    case 65: mark_use(cmop); r += perf_bal(cmop, gp, g, point_lag(cmop, Lag::V, L)); break;
    case 66:
    case 67:
        /* The coupon-cap shortfall and its repayment: the fifth and sixth
        ** extra vectors of the group's block, kept at the deal's request. */
        mark_use(cmop);
        if (cmop->cmo_coll_need_bits & CMO_COLL_NEED_EXTRA_VECTS_56)
            r += cm_coll_vectval(cmop, k == 66 ? mbp->mb_vextra5 : mbp->mb_vextra6, cmop->cmo_collatper, a);
        break;
    case 68:
        if (cmop->cmo_rpl_treated && g >= 0 && g < cmop->cmo_rpl_treated_n) r += cmop->cmo_rpl_treated[g];
        break;
    case 69:
    case 70:
    case 71:
        /* The asset reinvestment amount is what the deal spent on
        ** collateral this period (its purchases and recollateralisations,
        ** counted afresh each period in group 0's currency); the earnings
        ** of its cash are CF_REINV_INCOME. */
        if (group0_only(cmop, k, g)) r = k == 71 ? cmop->cmo_buy_collat_totals[0] : principal_due(cmop, k == 70);
        break;
    case 72: mark_use(cmop); r += def_bal(cmop, gp, g, point_lag(cmop, Lag::V, L)); break;
    case 73:
        if (!cmop->cmo_coll_forb_newdef_switch) {
            not_available(cmop, k);
            break;
        }
        /* The period's pending forbearance; nothing while the vector is absent. */
        mark_use(cmop);
        if (gp->group_vpend_forb) r += cm_coll_vectval(cmop, gp->group_vpend_forb, cmop->cmo_collatper, 0);
        break;
    case 74: mark_use(cmop); r += i_misc(8); break;
    case 75: mark_use(cmop); r += i_misc(9); break;
    case 76:
    case 77:
        if (!(cmop->cmo_coll_need_bits & CMO_COLL_NEED_FIXED_FEE)) {
            not_available(cmop, k);
            break;
        }
        mark_use(cmop);
        {
            /* The loans' units collected into the group at the close of
            ** each loan period; a look back past the first collateral
            ** period reads the current one. */
            int n = k == 76 ? (L > 0 ? L : 0) : prev_payrule_distance(cmop);
            if (n < 500 && cmop->cmo_collatper - n <= 0) n = 0;
            r += cm_coll_vectval(cmop, gp->group_vfixed_fee, cmop->cmo_collatper, -n);
        }
        break;
    default:
        if (errchk(cmop) >= 0) {
            char msg[64];
            snprintf(msg, sizeof msg, "Bad COLL() argument: %d ", k);
            raise_at(cmop, CM_ERRLEVEL_FATAL, msg);
        }
        break;
    }
}

GROUP *coll_group(CMO *cmop, int g)
{
    GROUP *gp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
    if (!gp) cm_group_errdieno(cmop, g);
    return gp;
}

/* A deal file or a host-given expression is being read. */
bool reading_deal_text(const CMO *cmop)
{
    const PARS_STATUS &ps = cmop->cmo_pars_status;
    return ps.cmo_pars_state == CMO_PARS_EXPR || (ps.cmo_pars_dealfp && ps.cmo_pars_state != CMO_PARS_LOADED);
}

/*
** A PNOTE group's flows are its notes', so COLL() may not read it, except
** PREV_BAL while deal text is read or of a group whose notes are all
** associated with tranches, and any value of such a group once the period
** engine has brought its flows of the period in.
*/
void pnote_check(CMO *cmop, int k, const GROUP *gp)
{
    if (!gp->group_pnote_names) return;
    if (k == 9 && (reading_deal_text(cmop) || gp->group_fully_associated > 0)) return;
    if (cmop->cmo_pnote_cfs_updated && gp->group_fully_associated > 0) return;
    char msg[400];
    if (gp->group_name[0] == '\0')
        snprintf(msg, sizeof msg, "PNOTE group #%d is not allowed in COLL() function", gp->group_no);
    else
        snprintf(msg, sizeof msg, "PNOTE group #%d(%.200s) is not allowed in COLL() function", gp->group_no,
                 gp->group_name[0] == '@' ? cm_longname(gp->group_name) : gp->group_name);
    raise_at(cmop, CM_ERRLEVEL_MODERATE, msg);
}

void context_checks(CMO *cmop, int k, const GROUP *gp)
{
    if (errchk(cmop) < 10) return;
    pnote_check(cmop, k, gp);
    const int v = cmop->cmo_cur_collat_sum_varno;
    if (v != 0 && k != 30 && k != 31) {
        const char *var = v > 0 && v < cmop->cmo_n_definevars && cmop->cmo_definevar_names &&
                                  cmop->cmo_definevar_names[v]
                              ? cmop->cmo_definevar_names[v]
                              : "?";
        raise_at(cmop, CM_ERRLEVEL_MODERATE,
                 quoted("Function ", k, " is used within COLLAT SUM variable ") + var);
    }
}

} // namespace

double cmo_eval_coll_symnames(CMO *cmop, int k, const double *args, int nargs, int assign, double value)
{
    CollCall c{cmop, k, -1, assign != 0, value};
    int i = 0;
    if (nargs > 0 && args) {
        const int code = cm_deal_int(args[0]);
        if (code >= CM_LAGMON_FIRST_CODE && code <= CM_LAGMON_LAST_CODE) {
            c.L = code - CM_LAGMON_FIRST_CODE;
            i = 1;
        }
    }
    do {
        int g = 0;
        if (i < nargs && args) {
            if (args[i] == CM_BLK_EXPR_CODE) {
                g = cm_eval_arg_expr(cmop, args, nargs, i);
                i++;
            } else {
                g = cm_deal_int(args[i]);
            }
        }
        GROUP *gp = coll_group(cmop, g);
        if (gp) {
            context_checks(cmop, k, gp);
            CmMainDealScope scope(cmop);
            if (scope.deal() != cmop) {
                /* A pool worker's copy reads the main deal's groups, with the
                ** call's lag; an assignment goes to the first group, as on the
                ** main deal. */
                double sub[2];
                int n = 0;
                if (c.L >= 0) sub[n++] = CM_LAGMON_FIRST_CODE + c.L;
                sub[n++] = g;
                c.result += cmo_eval_coll_symnames(scope.deal(), k, sub, n, c.pending, c.assign_val);
                c.pending = false;
            } else {
                one_group(c, gp, g);
            }
        }
        i++;
    } while (i < nargs);
    if (c.pending && errchk(cmop) >= 0)
        raise_at(cmop, CM_ERRLEVEL_FATAL, std::string("CMOSYMBL: fcn COLL(\"") + coll_name(k) + "\") can not be assigned");
    return c.result;
}
