/*
** The tax run's collateral of a child deal opened at an explicit as-of
** date. A child whose collateral came from its latest update file with
** real collateral is parsed a second time at the dates of the deal that
** owns the run, so that its pools are those of its partial update at
** issue; each of those pools is moved forward to the latest update month,
** takes the update's balance and factor, has its ARM or step-up coupon
** stepped forward, and FORBEAR replines of the update are spread over the
** pools of their group. The rebuilt list replaces the child's; the second
** parse is released with the pools that are not kept.
*/
#include "engine/accounting/cmotax_collat_int.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/collat/cmocdx.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmowavg.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmopassthru.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "sys/compdate.h"

namespace {

/* Cluster modes of the seasoned weighted-average kind. */
constexpr int kSeasonedWavgMode = 3, kSeasonedWavgMode7 = 7;
/* Agency codes of GNMA and GNM2 pools. */
constexpr int kAgencyGnma = 0, kAgencyGnm2 = 7;
constexpr double kBalanceTiny = 0.0005;

CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

std::string fmt_msg(const char *format, const char *a, const char *b, const char *c = "")
{
    char buf[800];
    snprintf(buf, sizeof buf, format, a, b, c);
    return buf;
}

double balance_of(const POOL_INFO *pip) { return pip->pi_origbal * pip->pi_factors[0]; }

bool is_gnma(const POOL_INFO *pip) { return pip->pi_agency == kAgencyGnma || pip->pi_agency == kAgencyGnm2; }

bool is_forbear_repline(const POOL_INFO *pip) { return strncmp(pip->pi_pnum, "FORBEAR_", 8) == 0; }

template <class F> void for_each_group(CMO *cmop, F fn)
{
    for (int g = 0; cmop->cmo_vgroupp && g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g]) fn(gp);
}

/* Step 1: whether the child's collateral needs the rebuild: its update
** with real collateral replaced the base file's list, or the host replaced
** it, and its partial files do not reach its latest update. */
bool rebuild_wanted(const CMO *childp)
{
    const bool replaced = (childp->cmo_real_collat && childp->cmo_has_cdu) || childp->cmo_collat_replaced;
    if (!replaced) return false;
    return !(childp->cmo_cdp_until_date > 0 && childp->cmo_cdp_until_date <= childp->cmo_latest_cdu_date);
}

/* Step 3: the child parsed again with the parent at the top deal's dates:
** at issue, reading partial files, every child reference an own instance,
** no clustering. What the parse changes of the parent is put back. */
CMO *second_parse(CMO *parentp, CMO *childp)
{
    CMO *topp = top_of(parentp);
    const int mode = parentp->cmo_deal_mode;
    const unsigned char backed = parentp->cmo_has_child_backed_collat, at_issue = parentp->cmo_at_issue;
    const int64_t settle = parentp->cmo_settle_date, base = parentp->cmo_base_cdu_date,
                  latest = parentp->cmo_latest_cdu_date;
    auto restore = [&] {
        parentp->cmo_deal_mode = mode;
        parentp->cmo_has_child_backed_collat = backed;
        parentp->cmo_at_issue = at_issue;
        parentp->cmo_settle_date = settle;
        parentp->cmo_base_cdu_date = base;
        parentp->cmo_latest_cdu_date = latest;
    };
    CMO *taxp = nullptr;
    cm_run_trapped(
        parentp,
        [&] {
            parentp->cmo_deal_mode = 1;
            parentp->cmo_has_child_backed_collat = 2;
            parentp->cmo_at_issue = 1;
            parentp->cmo_settle_date = topp->cmo_deal_settle_date;
            parentp->cmo_base_cdu_date = parentp->cmo_latest_cdu_date = topp->cmo_issue_date;
            taxp = cm_pars_ch__cmop(parentp, childp->cmo_dealname, childp->cmo_single_tranche_only, 0, nullptr,
                                    nullptr, nullptr);
        },
        restore);
    restore();
    return taxp;
}

/* Step 6, a step-up stage: the steps passed during the shift are added to
** the coupon and fee; the next step ahead becomes a one-step reset; with
** none ahead the stage goes. */
void step_forward_stepup(CMO *childp, CMO *taxp, POOL_INFO *pip, int d)
{
    PI_ARM *armp = pip->pi_armp;
    const STEPUP_INFO *up = (const STEPUP_INFO *)armp->arm_stepupp;
    const int a = pip->pi_wala_raw;
    const int n = up ? up->stepup_nsteps : 0;
    for (int i = 0; i < n; i++) {
        const int age = up->stepup_vmonths[i];
        if (age >= a) {
            armp->arm_indexno = -1;
            armp->arm_margin = 999.0;
            armp->arm_nmos_till_reset = armp->arm_nmos_till_pmt_reset = 1 - a + age;
            armp->arm_resetper = armp->arm_pmt_resetper = 9999;
            armp->arm_life_cap = 100000.0;
            armp->arm_reset_cap = armp->arm_reset_floor = up->stepup_vincr[i];
            childp->cmo_has_stepup = 1;
            return;
        }
        if (age >= a - d) {
            pip->pi_coupon += up->stepup_vincr[i];
            if (up->stepup_vserv) pip->pi_servfee += up->stepup_vserv[i];
        }
    }
    cmo_free_pi_armp(taxp, &pip->pi_armp);
}

/* Step 6 for a pool paired with its update pool of the same id. */
void bring_forward(CMO *parentp, CMO *childp, CMO *taxp, POOL_INFO *pip, const POOL_INFO *cdup, int d)
{
    pip->pi_remterm = std::max(0, pip->pi_remterm - d);
    pip->pi_bv_remterm = std::max(0, pip->pi_bv_remterm - d);
    for (int32_t *age : {&pip->pi_wala, &pip->pi_wala_raw, &pip->pi_bv_wala_raw})
        if (*age >= 0) *age += d;
    if (PI_ARM *armp = pip->pi_armp) {
        if (armp->arm_indexno != -1) {
            cm_adjust_arm_coupon(top_of(parentp), pip, d);
            cm_adjust_arm_tillreset(parentp, armp, d);
        } else {
            step_forward_stepup(childp, taxp, pip, d);
        }
    }
    pip->pi_factors[1] = pip->pi_origbal * pip->pi_factors[0];
    pip->pi_factors[0] = cdup->pi_factors[0];
    if (is_gnma(pip)) pip->pi_alt_factor = cdup->pi_alt_factor;
    pip->pi_origbal = cdup->pi_origbal;
}

/* Step 7: a FORBEAR repline's balance spread over the kept pools of its
** group that are not backed by a child deal. */
void spread_forbear(CMO *parentp, CMO *childp, const POOL_INFO *fp, const std::vector<POOL_INFO *> &kept)
{
    const double f = balance_of(fp);
    std::vector<POOL_INFO *> group;
    double p = 0.0, q = 0.0;
    for (POOL_INFO *pip : kept)
        if (pip->pi_groupno == fp->pi_groupno && !pip->pi_cmop) {
            group.push_back(pip);
            p += pip->pi_factors[1];
            q += balance_of(pip);
        }
    if (group.empty()) {
        char msg[400];
        snprintf(msg, sizeof msg, "Child deal %s group %d has FORBEAR repline in CDU, but no collat in CDP",
                 childp->cmo_dealname, fp->pi_groupno);
        fatal(parentp, msg);
    }
    for (POOL_INFO *pip : group) {
        const double b = balance_of(pip);
        double nb;
        if (p >= kBalanceTiny)
            nb = b + f / p * pip->pi_factors[1];
        else if (q >= kBalanceTiny)
            nb = b + f / q * b;
        else
            nb = b + f / (double)group.size();
        if (pip->pi_origbal < 1.0) {
            pip->pi_origbal = nb;
            pip->pi_factors[0] = 1.0;
        } else {
            pip->pi_factors[0] = nb / pip->pi_origbal;
        }
    }
}

/* Links a vector of pools into a list. */
POOL_INFO *chain(const std::vector<POOL_INFO *> &v)
{
    for (size_t i = 0; i < v.size(); i++) v[i]->pi_nextp = i + 1 < v.size() ? v[i + 1] : nullptr;
    return v.empty() ? nullptr : v.front();
}

/* Step 11: the child's longest terms over pools that are not paid off,
** each from its own term. */
void raise_child_terms(CMO *childp)
{
    for (const POOL_INFO *pip = childp->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (pip->pi_factors[0] == 0.0) continue;
        childp->cmo_max_remterm = std::max(childp->cmo_max_remterm, pip->pi_remterm);
        childp->cmo_max_alt_remterm = std::max(childp->cmo_max_alt_remterm, pip->pi_bv_remterm);
    }
}

} // namespace

void cm_tax_collat_relist(CMO *parentp, CMO *childp, CMO *taxp)
{
    CMO *topp = top_of(parentp);
    /* 4 */
    for (CMO *d : {childp, taxp}) {
        for_each_group(d, [&](GROUP *gp) { cm_free_group_wavg_pip(d, gp); });
        if (d->cmo_wavg_pip) cm_free_pip(d, &d->cmo_wavg_pip);
        cm_free_domain_pcts(d);
    }
    cm_propagate_collat_flags(taxp, childp);
    cm_propagate_loandata_hash_table(taxp, childp);
    /* 5 */
    const int d = modiff_yyyymmdd(topp->cmo_latest_cdu_date, topp->cmo_issue_date);
    if (d < 0) fatal(parentp, "FIX_TAX_COLLAT: You settled before the deal was issued");

    /* 6: pools are collected first and the lists relinked at the end, so
    ** that a raise on the way leaves both lists as they were. */
    std::vector<POOL_INFO *> kept, dropped;
    POOL_INFO *t = taxp->cmo_mpip, *c = childp->cmo_mpip;
    for (; t && c; t = t->pi_nextp, c = c->pi_nextp) {
        cm_propagate_pi_loandata_hash_info(taxp, childp, t);
        if (t->pi_cmop) {
            kept.push_back(c);
            dropped.push_back(t);
            continue;
        }
        if (strcmp(t->pi_pnum, c->pi_pnum) != 0)
            fatal(parentp, fmt_msg("FIX_TAX_COLLAT: tax loan #(%s) from deal(%s) does not match cdu loan #(%s)",
                                   cm_pip_name(t), taxp->cmo_dealname, cm_pip_name(c)));
        bring_forward(parentp, childp, taxp, t, c, d);
        kept.push_back(t);
        dropped.push_back(c);
    }
    /* 7 */
    for (; c && is_forbear_repline(c); c = c->pi_nextp) {
        if (balance_of(c) >= kBalanceTiny) spread_forbear(parentp, childp, c, kept);
        dropped.push_back(c);
    }
    /* 8 */
    const bool mismatch = t || c;
    for (; t; t = t->pi_nextp) dropped.push_back(t);
    for (; c; c = c->pi_nextp) kept.push_back(c);

    /* 9: group links into pools that leave the child go with them. */
    for_each_group(childp, [&](GROUP *gp) {
        for (POOL_INFO *&cash : gp->group_cash_pools)
            if (std::find(dropped.begin(), dropped.end(), cash) != dropped.end()) cash = nullptr;
        if (gp->group_cash && std::find(dropped.begin(), dropped.end(), gp->group_cash->gcash_pip) != dropped.end())
            gp->group_cash->gcash_pip = nullptr;
    });
    cm_free_v_picmop(childp);
    childp->cmo_mpip = chain(kept);
    for (POOL_INFO *pip : kept) pip->pi_qelmp = childp->cmo_assoc_qelmp;
    cm_free_v_picmop(taxp);
    taxp->cmo_mpip = chain(dropped);
    if (mismatch)
        fatal(parentp, fmt_msg("Number of pools in CDP does not match CDU of deal %.200s which backs %.200s",
                               childp->cmo_dealname, parentp->cmo_dealname));

    /* 10 */
    if (childp->cmo_n_pnote_tranche_assoc > 0 || childp->cmo_n_pnote_pools > 0) {
        for_each_group(childp, [&](GROUP *gp) { cm_remove_group_pnote_assoc(childp, gp); });
        cm_reconnect_group_pnote_assoc(childp);
    }
    /* 11 */
    cm_cluster_collat(childp, childp->cmo_deal_mode, 1);
    raise_child_terms(childp);
    cm_setup_collat_terms(childp, 0);
    cm_alloc_collat_vects(childp);
}

void cm_fix_tax_collat(CMO *parentp, CMO *childp, struct POOL_INFO *)
{
    if (!rebuild_wanted(childp)) return;
    /* 2 */
    if (parentp->cmo_deal_mode == kSeasonedWavgMode || parentp->cmo_deal_mode == kSeasonedWavgMode7)
        fatal(parentp, "CM_FIX_TAX_COLLAT: Can't run in SEASONED_WAVG mode for TAX");
    CMO *taxp = second_parse(parentp, childp);
    if (!taxp) return;
    cm_run_trapped(
        parentp, [&] { cm_tax_collat_relist(parentp, childp, taxp); }, [&] { cm_free_pi_cmop(parentp, &taxp); });
    cm_free_pi_cmop(parentp, &taxp);
}
