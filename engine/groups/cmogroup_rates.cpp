/*
** A group's rates, fees, cash and excess interest, derived from the
** group's vectors: rates are the month's amount over the period's
** beginning balance, times 1200.
**
** Rates (net and gross, margins, life caps, remaining terms, XRS IO
** rates, COLL_NETRATE_MTGDUE, COLL_MIN_RATE), the servicing, master-
** servicing and trustee fees with their additional amounts, a group's
** cash with its reinvestment income, and the excess interest of a loan
** and of a group. Vectors a deal does not ask for are absent and read 0.0.
*/
#include "engine/groups/cmogroup_rates.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/groups/cmogroup_vect.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo_coll_need.h"
#include "engine/runtime/cmoerr.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmodbg.h"

namespace {

/* Entry i of a group vector, 0.0 outside it or when the vector is absent. */
double gat(const GROUP *gp, const double *v, int i)
{
    if (!v || i < 0 || i >= gp->group_nvect) return 0.0;
    return v[i];
}

/* The beginning balance of period q: the notional balance for a group
** whose collateral is interest only (its balance vector holds no
** principal), else the balance. */
double begin_bal(const GROUP *gp, int q)
{
    const MB &mb = gp->group_mb;
    const double *v = gp->group_interest_only && mb.mb_vnotional ? mb.mb_vnotional : mb.mb_vbalance;
    return gat(gp, v, q > 0 ? q - 1 : 0);
}

constexpr double kUnset = -1e20;

[[noreturn]] void fatal_n(CMO *cmop, const char *text, int n)
{
    char msg[2000];
    snprintf(msg, sizeof msg, "%s (%d)", text, n);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg);
}

GROUP *need_servcash(CMO *cmop, int g)
{
    GROUP *gp = cm_coll_groupp(cmop, g);
    if (!gp->group_vservcash) fatal_n(cmop, "CM_COLL_SERV_FEE: vservcash not Malloc'ed", g);
    return gp;
}

bool plain_group(const GROUP *gp) { return cm_group_is_ground(gp) || cm_group_has_formula(gp) || gp->group_nmembers <= 0; }

void graded(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

} // namespace

double cm_coll_rate_misc_lagmon(CMO *cmop, int g, int add_servfee, int kind, int m)
{
    GROUP *gp = cm_coll_groupp(cmop, g);
    /* No such group: the lookup reported it; a quiet level reads 0. */
    if (!gp) return 0.0;
    const int q = cmop->cmo_collatper - m;
    const double b = begin_bal(gp, q);
    if (b < 0.0005) return 0.0;
    const uint32_t need = cmop->cmo_coll_need_bits;
    double v = 0.0;
    switch (kind) {
    case 0:
        if (m < 0) {
            const POOL_INFO *wp = gp->group_wavg_pip ? gp->group_wavg_pip : cmop->cmo_wavg_pip;
            if (wp && wp->pi_armp)
                graded(cmop, CM_ERRLEVEL_MODERATE, "COLL_END_NETRATE cannot be used for floating rate collateral");
            if (wp && wp->pi_servp && wp->pi_servp->piserv_expr_grossrate)
                graded(cmop, CM_ERRLEVEL_MODERATE, "COLL_END_NETRATE cannot be used for collateral with WAC formula");
        }
        v = gp->group_vnetrate_ovr ? gat(gp, gp->group_vnetrate_ovr, q) : gat(gp, gp->group_vnetint, q) / b * 1200.0;
        break;
    case 1: {
        if (!cmop->cmo_arm_sums) return 0.0;
        const double ab = gat(gp, gp->group_varm_bals, q > 0 ? q - 1 : 0);
        if (ab < 0.0005) return 0.0;
        v = gat(gp, gp->group_varm_margin, q) / ab * 1200.0;
        break;
    }
    case 2:
        if (!(need & CMO_COLL_NEED_NET_LIFECAP)) break;
        if (gp->group_vnetlifecap_ovr && gat(gp, gp->group_vnetlifecap_ovr, q) != kUnset) {
            v = gat(gp, gp->group_vnetlifecap_ovr, q);
            break;
        }
        v = gat(gp, gp->group_vnetlifecap, q) / b * 1200.0;
        if (!plain_group(gp) && cm_has_collnetlifecap_override(cmop, gp, m)) {
            /* A subgroup's given cap counts: the subgroups' caps weighted by
            ** their balances. */
            double sum = 0.0, w = 0.0;
            for (int i = 0; i < gp->group_nmembers; i++) {
                const int sub = gp->group_members[i];
                const double wb = cm_coll_bal_lagmon(cmop, sub, m + 1);
                sum += wb * cm_coll_rate_misc_lagmon(cmop, sub, 0, 2, m);
                w += wb;
            }
            if (w > 0.0) v = sum / w;
        }
        break;
    case 3:
        if (need & CMO_COLL_NEED_REMTERM) v = gat(gp, gp->group_vremterm, q) / b;
        break;
    case 5:
    case 6:
        if (m < 0 && !cm_group_is_ground(gp) && !cm_group_has_formula(gp)) {
            char msg[200];
            snprintf(msg, sizeof msg,
                     kind == 5 ? "COLL( \"END_XRS_IO_RATE\" ) for non-ground group %d is not supported"
                               : "COLL_UNMODIFIED( \"END_XRS_IO_RATE\" ) for non-ground group %d is not supported",
                     gp->group_no);
            graded(cmop, CM_ERRLEVEL_SERIOUS, msg);
        }
        if (!(need & CMO_COLL_NEED_XRS_IO)) break;
        if (gp->group_vxrsio_rate_ovr && gat(gp, gp->group_vxrsio_rate_ovr, q) != kUnset)
            v = gat(gp, gp->group_vxrsio_rate_ovr, q);
        else
            v = gat(gp, kind == 5 ? gp->group_vxrsio_int : gp->group_vxrsio_int_unmod, q) / b * 1200.0;
        break;
    case 4:
        v = gat(gp, gp->group_vnetint_alt, q) / b * 1200.0;
        break;
    default: /* 7 on: nothing */
        break;
    }
    if (add_servfee) v += cmo_coll_serv_fee_lagmon(cmop, g, 0, m, kind == 1);
    return v;
}

double cm_coll_rate_lagmon(CMO *cmop, int g, int add_servfee, int margin, int m)
{
    return cm_coll_rate_misc_lagmon(cmop, g, add_servfee, margin ? 1 : 0, m);
}

double cmo_coll_serv_fee_lagmon(CMO *cmop, int g, int cash, int m, int arm)
{
    const GROUP *gp = need_servcash(cmop, g);
    const int i = cmop->cmo_collatper - m;
    if (cash) {
        const double *v = gp->group_mb.mb_vservfeeamt ? gp->group_mb.mb_vservfeeamt : gp->group_vservcash;
        return gat(gp, v, i);
    }
    double base = cm_coll_bal_lagmon(cmop, g, m + 1) - cm_coll_part_prepay_lagmon(cmop, g, 0, m);
    double fee = gat(gp, gp->group_vservcash, i);
    if (arm && gp->group_varm_bals && gp->group_varm_servfee) {
        base = i <= 0 ? 0.0 : gat(gp, gp->group_varm_bals, i - 1);
        fee = i <= 0 ? 0.0 : gat(gp, gp->group_varm_servfee, i);
    }
    if (base < 0.0005) return 0.0;
    return fee * 1200.0 / base;
}

double cm_coll_serv_fee(CMO *cmop, int g, int cash, int a)
{
    const GROUP *gp = need_servcash(cmop, g);
    if (cash) {
        const double *v = gp->group_mb.mb_vservfeeamt ? gp->group_mb.mb_vservfeeamt : gp->group_vservcash;
        return cm_coll_vectval(cmop, v, cmop->cmo_collatper, a);
    }
    const double base = cm_coll_prev_bal(cmop, g) - cm_coll_part_prepay_lagmon(cmop, g, 0, 0);
    if (base < 0.0005) return 0.0;
    return gat(gp, gp->group_vservcash, cmop->cmo_collatper) * 1200.0 / base;
}

double cm_coll_rate_due(CMO *cmop, int g, int add_servfee)
{
    if (!cmop->cmo_uses_netrate_mtgdue) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "CM_COLL_RATE_DUE: To calc COLL_NETRATE_MTGDUE it should be used in CDI file", "", "");
        return 0.0;
    }
    const GROUP *gp = cm_coll_group_or_die(cmop, g);
    const int p = cmop->cmo_collatper;
    double base = gat(gp, gp->group_mb.mb_vbalance, p > 0 ? p - 1 : 0);
    if (base < 0.0005) return 0.0;
    if (gp->group_vpart_prepay_from_dd) base -= gat(gp, gp->group_vpart_prepay_from_dd, p);
    double r = gat(gp, gp->group_vnetint_mtgdue, p) / base * 1200.0;
    if (add_servfee) r += cm_coll_serv_fee(cmop, g, 0, 0);
    return r;
}

double cm_coll_servfee_paid(CMO *cmop, int g)
{
    GROUP *gp = cm_coll_group_or_die(cmop, g);
    if (cmop->cmo_servfee_in_waterfall) return gp->group_servfee_paid;
    return cm_coll_serv_fee(cmop, g, 1, 0) + cm_coll_masttrust_addl_fee(cmop, gp, 1) +
           cm_coll_masttrust_addl_fee(cmop, gp, 0);
}

double cm_coll_min_rate(CMO *cmop, int g)
{
    const double r = cm_pass_thru_rate(cmop, g, 0, "CM_COLL_MIN_RATE: PASS_THRU_RATE not yet defined");
    const double io = cm_pass_thru_rate(cmop, g, -2, "CM_COLL_MIN_RATE: XRS_IO rate not yet defined");
    const int p = cmop->cmo_collatper;
    if (p < 0) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_COLL_MIN_RATE: COLLATPER less than zero", "", "");
        return 0.0;
    }
    const double b = p > 0 ? cm_coll_prev_bal(cmop, g) : cm_coll_bal_lagmon(cmop, g, 0);
    if (b < 0.0005) return 0.0;
    /* The principal-only (255) and interest-only (254) strip blocks of the
    ** group; group 0 owns every block. */
    double po = 0.0, iob = 0.0;
    for (const BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next) {
        if (g != 0 && bp->pb_groupno != g) continue;
        if (bp->pb_xrs_type == 255) po += bp->pb_balance;
        else if (bp->pb_xrs_type == 254) iob += bp->pb_balance;
    }
    return ((b - po - iob) * r + iob * io) / b;
}

namespace {

/* The fee base of a group: its balance before the period's collection less
** its partial prepayments from the due date. */
double fee_base(CMO *cmop, int groupno)
{
    return cm_coll_prev_bal(cmop, groupno) - cm_coll_part_prepay_lagmon(cmop, groupno, 0, 0);
}

/* The group's own master-servicing (kind 1) or trustee (kind 0) rate, or
** -1e20 when it has none. */
double own_fee_rate(const GROUP *gp, int kind)
{
    const bool has = kind == 1 ? gp->group_has_master_serv_fee : gp->group_has_trustee_fee;
    const double r = kind == 1 ? gp->group_master_serv_fee : gp->group_trustee_fee;
    return has && r != kUnset ? r : kUnset;
}

double fee_rate(CMO *cmop, int groupno, int kind)
{
    const GROUP *gp = cm_coll_group_or_die(cmop, groupno);
    double r = own_fee_rate(gp, kind);
    if (r != kUnset) return r;
    if (groupno >= 1) {
        r = own_fee_rate(cm_coll_group_or_die(cmop, 0), kind);
        if (r != kUnset) return r;
    }
    if (plain_group(gp)) return 0.0;
    /* The subgroups' rates weighted by their bases. */
    double sum = 0.0, last = 0.0;
    for (int i = 0; i < gp->group_nmembers; i++) {
        const int sub = gp->group_members[i];
        last = fee_rate(cmop, sub, kind);
        sum += last * fee_base(cmop, sub);
    }
    const double base = fee_base(cmop, groupno);
    return base > 0.0 ? sum / base : last;
}

} // namespace

double cm_coll_masttrust_fee(CMO *cmop, int groupno, int amount, int kind)
{
    const bool declared = kind == 1 ? cmop->cmo_has_master_service_fee : cmop->cmo_has_trustee_fee;
    if (!declared) return 0.0;
    const double r = fee_rate(cmop, groupno, kind);
    if (!amount) return r;
    return cm_coll_masttrust_addl_fee(cmop, cm_coll_group_or_die(cmop, groupno), kind) + fee_base(cmop, groupno) * r / 1200.0;
}

double cm_coll_masttrust_addl_fee(CMO *cmop, GROUP *gp, int kind)
{
    /* The period's value of the group's ADDL_AMT, kept by the period's
    ** evaluation of the expression. */
    if (kind == 1 ? (bool)gp->group_master_serv_addl : (bool)gp->group_trustee_addl) {
        const double x = kind == 1 ? gp->group_master_serv_addl_amt : gp->group_trustee_addl_amt;
        return x > 0.0 ? x : 0.0;
    }
    if (plain_group(gp)) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < gp->group_nmembers; i++) sum += cm_coll_masttrust_addl_fee(cmop, cm_coll_group_or_die(cmop, gp->group_members[i]), kind);
    return sum > 0.0 ? sum : 0.0;
}

int cm_has_collnetlifecap_override(CMO *cmop, GROUP *gp, int m)
{
    if (gp->group_vnetlifecap_ovr && gat(gp, gp->group_vnetlifecap_ovr, cmop->cmo_collatper - m) != kUnset) return 1;
    if (plain_group(gp)) return 0;
    for (int i = 0; i < gp->group_nmembers; i++)
        if (cm_has_collnetlifecap_override(cmop, cm_coll_group_or_die(cmop, gp->group_members[i]), m)) return 1;
    return 0;
}

double cm_grp_cash(CMO *cmop, int g, double *income_out)
{
    if (income_out) *income_out = cmop->cmo_reinv_rate;
    if (g == 0) return cmop->cmo_coll_cash;
    GROUP *gp = cm_coll_group_or_die(cmop, g);
    double k = cm_coll_cf(cmop, g, 1) - gp->group_cash_held;
    if (cmop->cmo_servfee_in_waterfall) k += cm_coll_serv_fee(cmop, g, 1, 1);
    if (gp->group_reinv_income == 0.0) {
        if (cmop->cmo_reinv_rate == 0.0) {
            if (income_out) *income_out = 0.0;
            return k;
        }
        /* The income is computed once a period; an income of 0 is kept as
        ** 1e-20 so that the next call does not compute it again. */
        gp->group_reinv_income = k * cmop->cmo_reinv_factor + gp->group_reinv_carry;
        gp->group_reinv_income_alt = k * cmop->cmo_reinv_factor_alt + gp->group_reinv_carry_alt;
        k += gp->group_reinv_income;
        if (gp->group_reinv_income == 0.0) gp->group_reinv_income = 1e-20;
        if (income_out) *income_out = gp->group_reinv_income;
        return k;
    }
    k += gp->group_reinv_income;
    if (income_out) *income_out = gp->group_reinv_income;
    return k;
}

namespace {

/* Entry i of a loan block's vector, 0.0 outside it. */
double mbat(const MB *mbp, const double *v, int i)
{
    if (!v || i < 0 || i > mbp->mb_nper + 20) return 0.0;
    return v[i];
}

/* A pool counts as plain when no child deal stands behind it, or when it
** stands for itself and the deal lets such a pool count as plain. */
bool plain_pool(const CMO *cmop, const POOL_INFO *pip)
{
    if (!pip->pi_cmop) return true;
    return (const void *)pip->pi_cmop == (const void *)pip->pi_pnum && cmop->cmo_selfref_plain && !cmop->cmo_parent_cmop &&
           pip->pi_servp && pip->pi_servp->cmpiserv_selfref_n >= 1;
}

enum { PI_CATEGORY_GROUP_REF = 13 };

} // namespace

double cm_collat_1per_excess_cf(CMO *cmop, POOL_INFO *pip, const MB *mbp, int k)
{
    const GROUP *gp = cm_coll_group_or_die(cmop, pip->pi_groupno);
    const int method = gp->group_excessint_type;
    if (method == 0) return 0.0;
    const double *v = mbp->mb_vnotional ? mbp->mb_vnotional : mbp->mb_vbalance;
    const double b = mbat(mbp, v, gp->group_excessint_wt_by_curbal || k < 1 ? k : k - 1);
    if (cmop->cmo_payrule_freq_mos != 1) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Can't calc EXCESS INTEREST for non-monthly pay deals", "", "");
        return 0.0;
    }
    const bool plain = plain_pool(cmop, pip) && pip->pi_category != PI_CATEGORY_GROUP_REF;
    double r = 0.0, s = 0.0;
    if (plain) {
        r = pip->pi_coupon;
        if (pip->pi_armp) {
            if (mbp->mb_rate_vects && k >= 1) {
                r = mbat(mbp, mbp->mb_vcoupon, k);
                s = mbat(mbp, mbp->mb_vmargin, k);
            } else {
                s = mbp->mb_arm_margin;
            }
        }
    } else {
        /* Backed by a child deal or a group: the rate its interest pays. */
        if (method != 1) fatal_n(cmop, "Bad EXCESS INTEREST method for re-remic deal", method);
        const double prev = mbat(mbp, v, k > 0 ? k - 1 : 0);
        r = b > 0.01 && prev != 0.0 ? mbat(mbp, mbp->mb_vinterest, k) * 1200.0 / prev : 0.0;
    }
    const double c = mbp->mb_serv_fee, cutoff = gp->group_excessint_val;
    const double rg = r + c, sg = s + c;
    double e = 0.0;
    switch (method) {
    case 1: e = r - cutoff; break;
    case 2: e = r - std::max(0.0, s - cutoff); break;
    case 3: e = cutoff + (r - s); break;
    case 4: e = rg - cutoff; break;
    case 5: e = rg - std::max(0.0, sg - cutoff); break;
    case 6: e = cutoff + (rg - sg); break;
    default: fatal_n(cmop, "Bad EXCESSINT method", method);
    }
    double bb = b;
    if (plain) {
        /* The loan's held share of its interest, and the block's share of
        ** the loan's balance. */
        const double held = pip->pi_pct_int, base = pip->pi_pct_princ;
        if (std::fabs(held - 100.0) > 1e-8) e *= held / 100.0;
        if (std::fabs(base - 100.0) > 1e-8 && base > 0.0) bb /= base / 100.0;
    }
    return bb * e / 1200.0;
}

double cm_coll_excessint(CMO *cmop, int n, int want_rate)
{
    const GROUP *gp = n >= 0 && cmop->cmo_vgroupp && n <= cmop->cmo_max_groupno ? cmop->cmo_vgroupp[n] : nullptr;
    if (!gp || gp->group_excessint_type == 0) {
        const char *text = "CDI needs \"! EXCESS INTEREST [method] cutoffrate";
        char msg[2000];
        if (n == 0)
            snprintf(msg, sizeof msg, "%.1900s", text);
        else
            snprintf(msg, sizeof msg, "%.1900s CLASS %d", text, n);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    const int p = cmop->cmo_collatper;
    const double b = gat(gp, gp->group_mb.mb_vbalance, gp->group_excessint_wt_by_curbal ? p : (p > 0 ? p - 1 : 0));
    const double a = gat(gp, gp->group_vexcessintcash, p);
    const double rate = b >= 0.01 ? a / b * 1200.0 : 0.0;
    if (cm_payrule_tracing(cmop)) {
        char line[200];
        snprintf(line, sizeof line, "      Excess interest Class#%2d = $ %.2f (%.6f%% * $%.2f)\n", n, a, rate, b);
        cmo_dbg_io(cmop, line);
    }
    return want_rate ? rate : a;
}
