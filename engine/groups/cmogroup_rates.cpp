/*
** A group's rates, fees, cash and excess interest, derived from the
** group's vectors: rates are the month's amount over the period's
** beginning balance, times 1200.
**
** Built this far: net and gross rates, the servicing fee as cash and as a
** rate, the servicing fee paid, group 0's cash, and the answers of a deal
** that declares no master-servicing or trustee fee, no ARM sums, no life
** caps, remaining terms or XRS IO rates and no excess interest. Declared
** master-servicing and trustee fees, additional fee amounts, reinvested
** cash, excess interest and COLL_MIN_RATE raise "<function>: ... not yet
** supported"; COLL_NETRATE_MTGDUE is refused as no deal file declares it.
*/
#include "engine/groups/cmogroup_rates.h"

#include <cstdio>

#include "engine/groups/cmogroup_vect.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/cmogrouptree.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotranche.h"
#include "engine/runtime/cmoerr.h"

namespace {

/* Entry i of a group vector, 0.0 outside it or when the vector is absent. */
double gat(const GROUP *gp, const double *v, int i)
{
    if (!v || i < 0 || i >= gp->group_nvect) return 0.0;
    return v[i];
}

/* The beginning balance of period q. */
double begin_bal(const GROUP *gp, int q) { return gat(gp, gp->group_mb.mb_vbalance, q > 0 ? q - 1 : 0); }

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

bool plain_group(const GROUP *gp) { return cm_group_is_ground(gp) || gp->group_formula_expr || gp->group_nmembers <= 0; }

void graded(CMO *cmop, int level, const char *msg)
{
    CmoCheck check(cmop, level);
    if (check.active()) cm_errdie(cmop, level, nullptr, msg, "", "");
}

} // namespace

double cm_coll_rate_misc_lagmon(CMO *cmop, int g, int add_servfee, int kind, int m)
{
    const GROUP *gp = cm_coll_groupp(cmop, g);
    const int q = cmop->cmo_collatper - m;
    const double b = begin_bal(gp, q);
    if (b < 0.0005) return 0.0;
    double v = 0.0;
    switch (kind) {
    case 0:
        if (m < 0 && cmop->cmo_wavg_pip && cmop->cmo_wavg_pip->pi_armp)
            graded(cmop, CM_ERRLEVEL_MODERATE, "COLL_END_NETRATE cannot be used for floating rate collateral");
        v = gat(gp, gp->group_vnetint, q) / b * 1200.0;
        break;
    case 1: /* no ARM sums are kept */
        return 0.0;
    case 4:
        v = gat(gp, gp->group_vnetint_alt, q) / b * 1200.0;
        break;
    case 5:
    case 6:
        if (m < 0 && !cm_group_is_ground(gp) && !gp->group_formula_expr) {
            char msg[200];
            snprintf(msg, sizeof msg,
                     kind == 5 ? "COLL( \"END_XRS_IO_RATE\" ) for non-ground group %d is not supported"
                               : "COLL_UNMODIFIED( \"END_XRS_IO_RATE\" ) for non-ground group %d is not supported",
                     gp->group_no);
            graded(cmop, CM_ERRLEVEL_SERIOUS, msg);
        }
        break; /* the deal keeps no XRS IO interest */
    default: /* 2, 3: the deal keeps no life caps or remaining terms; 7 on: nothing */
        break;
    }
    if (add_servfee) v += cmo_coll_serv_fee_lagmon(cmop, g, 0, m, kind == 1);
    return v;
}

double cm_coll_rate_lagmon(CMO *cmop, int g, int add_servfee, int margin, int m)
{
    return cm_coll_rate_misc_lagmon(cmop, g, add_servfee, margin ? 1 : 0, m);
}

double cmo_coll_serv_fee_lagmon(CMO *cmop, int g, int cash, int m, int)
{
    const GROUP *gp = need_servcash(cmop, g);
    const int i = cmop->cmo_collatper - m;
    if (cash) {
        const double *v = gp->group_mb.mb_vservfeeamt ? gp->group_mb.mb_vservfeeamt : gp->group_vservcash;
        return gat(gp, v, i);
    }
    /* No partial prepayments from the due date are kept. */
    const double base = cm_coll_bal_lagmon(cmop, g, m + 1);
    if (base < 0.0005) return 0.0;
    return gat(gp, gp->group_vservcash, i) * 1200.0 / base;
}

double cm_coll_serv_fee(CMO *cmop, int g, int cash, int a)
{
    const GROUP *gp = need_servcash(cmop, g);
    if (cash) {
        const double *v = gp->group_mb.mb_vservfeeamt ? gp->group_mb.mb_vservfeeamt : gp->group_vservcash;
        return cm_coll_vectval(cmop, v, cmop->cmo_collatper, a);
    }
    const double base = cm_coll_prev_bal(cmop, g);
    if (base < 0.0005) return 0.0;
    return gat(gp, gp->group_vservcash, cmop->cmo_collatper) * 1200.0 / base;
}

double cm_coll_rate_due(CMO *cmop, int, int)
{
    /* Only a base file that uses COLL_NETRATE_MTGDUE keeps its interest. */
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_COLL_RATE_DUE: To calc COLL_NETRATE_MTGDUE it should be used in CDI file",
              "", "");
    return 0.0;
}

double cm_coll_servfee_paid(CMO *cmop, int g)
{
    GROUP *gp = cm_coll_groupp(cmop, g);
    return cm_coll_serv_fee(cmop, g, 1, 0) + cm_coll_masttrust_addl_fee(cmop, gp, 1) +
           cm_coll_masttrust_addl_fee(cmop, gp, 0);
}

double cm_coll_min_rate(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "cm_coll_min_rate", "COLL_MIN_RATE");
}

namespace {

/* The fee base of a group: its balance before the period's collection
** (the group keeps no partial-prepayment vectors, which read 0.0). */
double fee_base(CMO *cmop, int groupno) { return cm_coll_prev_bal(cmop, groupno); }

/* The group's own master-servicing (kind 1) or trustee (kind 0) rate, or
** -1e20 when it has none. */
double own_fee_rate(const GROUP *gp, int kind)
{
    const bool has = kind == 1 ? gp->group_has_master_serv_fee : gp->group_has_trustee_fee;
    const double r = kind == 1 ? gp->group_master_serv_fee : gp->group_trustee_fee;
    return has && r != -1e20 ? r : -1e20;
}

double fee_rate(CMO *cmop, int groupno, int kind)
{
    const GROUP *gp = cm_coll_groupp(cmop, groupno);
    double r = own_fee_rate(gp, kind);
    if (r != -1e20) return r;
    if (groupno >= 1) {
        r = own_fee_rate(cm_coll_groupp(cmop, 0), kind);
        if (r != -1e20) return r;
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
    return cm_coll_masttrust_addl_fee(cmop, cm_coll_groupp(cmop, groupno), kind) + fee_base(cmop, groupno) * r / 1200.0;
}

double cm_coll_masttrust_addl_fee(CMO *cmop, GROUP *gp, int kind)
{
    if (kind == 1 ? (bool)gp->group_master_serv_addl : (bool)gp->group_trustee_addl)
        cm_not_yet_supported(cmop, "cm_coll_masttrust_addl_fee", "ADDL_AMT");
    if (plain_group(gp)) return 0.0;
    double sum = 0.0;
    for (int i = 0; i < gp->group_nmembers; i++) sum += cm_coll_masttrust_addl_fee(cmop, cm_coll_groupp(cmop, gp->group_members[i]), kind);
    return sum > 0.0 ? sum : 0.0;
}

int cm_has_collnetlifecap_override(CMO *cmop, GROUP *gp, int m)
{
    /* No net life cap is given for a group yet; subgroups may say otherwise. */
    if (plain_group(gp)) return 0;
    for (int i = 0; i < gp->group_nmembers; i++)
        if (cm_has_collnetlifecap_override(cmop, cm_coll_groupp(cmop, gp->group_members[i]), m)) return 1;
    return 0;
}

double cm_grp_cash(CMO *cmop, int g, double *income_out)
{
    if (income_out) *income_out = 0.0; /* no reinvestment rate */
    if (g == 0) return cmop->cmo_coll_cash;
    cm_not_yet_supported(cmop, "cm_grp_cash", "the cash of groups other than 0");
}

double cm_collat_1per_excess_cf(CMO *cmop, POOL_INFO *pip, const MB *, int)
{
    const GROUP *gp = cm_coll_groupp(cmop, pip->pi_groupno);
    if (gp->group_excessint_type == 0) return 0.0;
    cm_not_yet_supported(cmop, "cm_collat_1per_excess_cf", "excess interest");
}

double cm_coll_excessint(CMO *cmop, int n, int)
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
    cm_not_yet_supported(cmop, "cm_coll_excessint", "excess interest");
}
