/*
** Servicing-record sums of a cluster record: the fee rates, formulas,
** amortisation schedule, payment months, rules, arrearage, student-loan,
** reverse-mortgage and rate records of the pools' servicing records are
** gathered while pools are added, and one servicing record is built from
** them for the pool that stands for the cluster.
**
** Formulas are kept as further holders (links) of the first servicing
** pool's parsed formulas rather than as texts parsed again: the result is
** the same formula, without a second parse.
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/clustering/cmoclust_accum_int.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"

namespace {

constexpr double kTiny = 0.0005;
constexpr int kLastSchedSlot = PCL_SERV_SCHED_SLOTS - 1;

/* The formula slots carried through the sums, in the record's order: the
** rate and term formulas ending with the current payment, the three amount
** formulas, and two more. */
EXPR CMO_PISERV_INFO::*const kExprSlots[PCL_SERV_NEXPRS] = {
    &CMO_PISERV_INFO::piserv_expr_grossrate,      &CMO_PISERV_INFO::cmpiserv_expr_servfee,
    &CMO_PISERV_INFO::cmpiserv_expr_index_mult,   &CMO_PISERV_INFO::cmpiserv_expr_netmargin,
    &CMO_PISERV_INFO::cmpiserv_expr_resetper,     &CMO_PISERV_INFO::cmpiserv_expr_paym_resetper,
    &CMO_PISERV_INFO::cmpiserv_expr_caplife,      &CMO_PISERV_INFO::cmpiserv_expr_capresetper,
    &CMO_PISERV_INFO::cmpiserv_expr_flrresetper,  &CMO_PISERV_INFO::cmpiserv_expr_flrlife,
    &CMO_PISERV_INFO::cmpiserv_expr_pmtcap,       &CMO_PISERV_INFO::cmpiserv_expr_minpmt_pct,
    &CMO_PISERV_INFO::cmpiserv_expr_curpmt,       &CMO_PISERV_INFO::cmpiserv_expr_amort,
    &CMO_PISERV_INFO::cmpiserv_expr_addl_balred,  &CMO_PISERV_INFO::cmpiserv_expr_addl_pmt,
    &CMO_PISERV_INFO::cmpiserv_expr_maxdraw,      &CMO_PISERV_INFO::cmpiserv_expr_intrateswap,
};
/* The amount formulas: a constant one scales with the number of pools. */
constexpr int kFirstAmountSlot = 13, kLastAmountSlot = 15;

using BucketIndex = std::unordered_map<std::string, int32_t>;

void unlink(EXPR &e)
{
    if (e) free_expr_unlink(e);
    e = nullptr;
}

EXPR link(EXPR e) { return e ? expr_add_link(e) : nullptr; }

/* Months to the next payment a pool adds, unweighted (see the step). */
double nextpay_months(const POOL_INFO *pip, const CMO_PISERV_INFO *sp)
{
    if (sp->cmpiserv_nextpay_mos >= 1) return sp->cmpiserv_nextpay_mos;
    const int f = sp->cmpiserv_pmts_per_year;
    if (f < 1 || f == 12) return 0.0;
    const int p = 12 / f;
    /* More than twelve payments a year: no whole months between them. */
    if (p < 1) return 0.0;
    const int r = pip->pi_remterm % p;
    return r ? r : p;
}

void add_rml(CMO *cmop, PCL *c, const PI_RML *rp, double w, bool first_serv)
{
    if (!c->pcl_rml) c->pcl_rml = static_cast<PCL_RML *>(cm_cluster_zalloc(cmop, sizeof(PCL_RML)));
    PCL_RML *s = c->pcl_rml;
    if (first_serv) s->pclrml_type = rp->rml_type;
    s->pclrml_sched_pmt += rp->rml_sched_pmt;
    s->pclrml_servfee += rp->rml_servfee;
    s->pclrml_principal_limit += rp->rml_principal_limit;
    s->pclrml_avail_loc += rp->rml_avail_loc;
    s->pclrml_tot_mi_rate += w * rp->rml_mi_rate;
    s->pclrml_tot_growth_rate += w * rp->rml_growth_rate;
    s->pclrml_tot_sched_pmt_term += w * rp->rml_sched_pmt_term;
    s->pclrml_tot_init_per_len += w * rp->rml_init_per_len;
    if (w > 0.0) {
        s->pclrml_max_claim += rp->rml_max_claim;
        if (s->pclrml_type == 1 && c->pcl_mca_buckets && w >= kTiny) {
            const double ratio = rp->rml_max_claim / w;
            char key[sizeof s->pclrml_buckets->pclmca_key];
            if (ratio > 100.0) snprintf(key, sizeof key, "%s", "100.");
            else if (ratio <= 0.0) snprintf(key, sizeof key, "%s", "0.");
            else snprintf(key, sizeof key, "%.3f", ratio);
            if (!s->pclrml_bucket_index) s->pclrml_bucket_index = new BucketIndex;
            auto &index = *static_cast<BucketIndex *>(s->pclrml_bucket_index);
            auto it = index.find(key);
            if (it == index.end()) {
                /* Room first, so that the index never names a missing bucket. */
                if (s->pclrml_nbuckets == s->pclrml_bucket_cap) {
                    const int32_t cap = s->pclrml_bucket_cap ? 2 * s->pclrml_bucket_cap : 8;
                    auto *grown = static_cast<PCL_MCA_BUCKET *>(cm_cluster_zalloc(cmop, cap * (int64_t)sizeof(PCL_MCA_BUCKET)));
                    if (s->pclrml_nbuckets) memcpy(grown, s->pclrml_buckets, s->pclrml_nbuckets * sizeof *grown);
                    cm_cluster_release(cmop, s->pclrml_buckets, s->pclrml_bucket_cap * (int64_t)sizeof(PCL_MCA_BUCKET));
                    s->pclrml_buckets = grown;
                    s->pclrml_bucket_cap = cap;
                }
                it = index.emplace(key, s->pclrml_nbuckets).first;
                snprintf(s->pclrml_buckets[s->pclrml_nbuckets].pclmca_key, sizeof key, "%s", key);
                s->pclrml_nbuckets++;
            }
            PCL_MCA_BUCKET &b = s->pclrml_buckets[it->second];
            b.pclmca_tot_claim += rp->rml_max_claim;
            b.pclmca_tot_wt += w;
        }
    }
    if (rp->rml_initp && !c->pcl_rml_init) {
        c->pcl_rml_init = static_cast<PCL_RML_INIT *>(cm_cluster_zalloc(cmop, sizeof(PCL_RML_INIT)));
        c->pcl_rml_init->pclrmli_sched_pmt = s->pclrml_sched_pmt - rp->rml_sched_pmt;
        c->pcl_rml_init->pclrmli_avail_loc = s->pclrml_avail_loc - rp->rml_avail_loc;
    }
    if (c->pcl_rml_init) {
        const PI_RML *ip = rp->rml_initp ? rp->rml_initp : rp;
        c->pcl_rml_init->pclrmli_sched_pmt += ip->rml_sched_pmt;
        c->pcl_rml_init->pclrmli_avail_loc += ip->rml_avail_loc;
    }
}

void put_rml(CMO *cmop, PCL *c, POOL_INFO *pip, double W)
{
    const PCL_RML *s = c->pcl_rml;
    PI_RML *rp = cm_malloc_pirmlp(cmop, pip, 0);
    if (W > 0.0) {
        rp->rml_sched_pmt_term = int_dbldiv(s->pclrml_tot_sched_pmt_term, W);
        rp->rml_init_per_len = int_dbldiv(s->pclrml_tot_init_per_len, W);
        rp->rml_mi_rate = s->pclrml_tot_mi_rate / W;
        rp->rml_growth_rate = s->pclrml_tot_growth_rate / W;
    }
    rp->rml_type = s->pclrml_type;
    rp->rml_sched_pmt = s->pclrml_sched_pmt;
    rp->rml_servfee = s->pclrml_servfee;
    rp->rml_max_claim = s->pclrml_max_claim;
    rp->rml_principal_limit = s->pclrml_principal_limit;
    rp->rml_avail_loc = s->pclrml_avail_loc;
    if (s->pclrml_nbuckets > 0) {
        const int32_t n = s->pclrml_nbuckets;
        double T = 0.0;
        for (int32_t i = 0; i < n; i++) {
            PCL_MCA_BUCKET &b = s->pclrml_buckets[i];
            b.pclmca_ratio = b.pclmca_tot_claim / b.pclmca_tot_wt;
            T += b.pclmca_tot_wt;
        }
        std::sort(s->pclrml_buckets, s->pclrml_buckets + n, [](const PCL_MCA_BUCKET &a, const PCL_MCA_BUCKET &b) {
            return cm_cluster_waccum_MCA_qwiksort_cmpfcn(&a, &b) < 0;
        });
        if (rp->rml_strat_vals) norvasys_free(rp->rml_strat_vals, 0, &cmop->cmo_sys, nullptr);
        if (rp->rml_strat_fracs) norvasys_free(rp->rml_strat_fracs, 0, &cmop->cmo_sys, nullptr);
        rp->rml_strat_vals = rp->rml_strat_fracs = nullptr;
        rp->rml_strat_n = rp->rml_strat_cap = 0;
        rp->rml_strat_vals = static_cast<double *>(cm_cluster_zalloc(cmop, n * (int64_t)sizeof(double)));
        rp->rml_strat_fracs = static_cast<double *>(cm_cluster_zalloc(cmop, n * (int64_t)sizeof(double)));
        for (int32_t i = 0; i < n; i++) {
            rp->rml_strat_vals[i] = T * s->pclrml_buckets[i].pclmca_ratio;
            rp->rml_strat_fracs[i] = s->pclrml_buckets[i].pclmca_tot_wt / T;
        }
        rp->rml_strat_n = rp->rml_strat_cap = n;
    }
    if (c->pcl_rml_init) {
        PI_RML *ip = cm_malloc_pirmlp(cmop, pip, 1);
        ip->rml_sched_pmt = c->pcl_rml_init->pclrmli_sched_pmt;
        ip->rml_avail_loc = c->pcl_rml_init->pclrmli_avail_loc;
    }
}

/* The amortisation schedule summed into the pool's record: slots 0 ..
** nsched from the averaged raw loan age on. */
void put_schedule(CMO *cmop, const PCL *c, POOL_INFO *pip, CMO_PISERV_INFO *sp, double W)
{
    const PCL_PISERV *s = c->pcl__piservp;
    const int32_t n = s->pclpiserv_nsched;
    const int32_t a = pip->pi_wala_raw;
    const int32_t last = std::max(n + a, 0);
    auto *v = static_cast<double *>(cm_cluster_zalloc(cmop, (last + 1) * (int64_t)sizeof(double)));
    for (int32_t i = 0; i <= n; i++)
        if (a + i >= 0 && a + i <= last) v[a + i] = s->pclpiserv_sched_tot[i];
    if (sp->cmpiserv_amort_sched) norvasys_free(sp->cmpiserv_amort_sched, 0, &cmop->cmo_sys, nullptr);
    sp->cmpiserv_amort_sched = v;
    sp->cmpiserv_amort_sched_n = last;
    if (W > 0.0 && pip->pi_remterm < n) {
        pip->pi_remterm = n;
        if (pip->pi_origterm < n) pip->pi_origterm = n;
    }
}

/* A copy of a text in the deal's memory (none for none). */
char *copy_text(CMO *cmop, const char *t)
{
    if (!t) return nullptr;
    const size_t n = strlen(t) + 1;
    auto *c = static_cast<char *>(cm_cluster_zalloc(cmop, (int64_t)n));
    memcpy(c, t, n);
    return c;
}

/* The part of the first servicing pool's amortisation information that
** the cluster carries: its texts, the schedule it refers to and whether
** its CUR_REMTERM is still to be worked out. */
AMORT_INFO *copy_amortinfo(CMO *cmop, const AMORT_INFO *from)
{
    auto *ai = static_cast<AMORT_INFO *>(cm_cluster_zalloc(cmop, sizeof(AMORT_INFO)));
    ai->amort_schedno = from->amort_schedno;
    ai->amort_sched_type = from->amort_sched_type;
    ai->amort_const_remterm = from->amort_const_remterm;
    return ai;
}

/* The summed amounts and month counts of the amortisation information:
** the IO amount when the pools had one; the constant payment with the
** first servicing pool's NO_NEGAM setting, the balance-weighted
** CUR_REMTERM and payment interval when the pools had a payment or an
** interval. A CUR_REMTERM that no pool stated stays as the first servicing
** pool's (-1: worked out from the payment). */
void put_amort_sums(CMO *cmop, const PCL_PISERV *s, CMO_PISERV_INFO *sp, double W)
{
    if (s->pclpiserv_tot_amort_amt1 > 0.0) cm_pars_make_amortinfop(cmop, sp)->amort_io_amt = s->pclpiserv_tot_amort_amt1;
    if (!(s->pclpiserv_tot_amort_amt2 > 0.0) && !(s->pclpiserv_tot_amort_mos2 > 0.0)) return;
    AMORT_INFO *ai = cm_pars_make_amortinfop(cmop, sp);
    ai->amort_const_pmt = s->pclpiserv_tot_amort_amt2;
    ai->amort_const_no_negam = s->pclpiserv_amort_code;
    if (!(W > 0.0)) return;
    if (s->pclpiserv_tot_amort_mos1 > 0.0) ai->amort_const_remterm = (int32_t)(s->pclpiserv_tot_amort_mos1 / W + 0.4999);
    ai->amort_freq_mos = (int32_t)(s->pclpiserv_tot_amort_mos2 / W + 0.4999);
}

template <class T>
void move_into(T *&to, T *&from, void (*release)(CMO *, T **), CMO *cmop)
{
    if (!from) return;
    release(cmop, &to);
    to = from;
    from = nullptr;
}

} // namespace

DAYCOUNT *cm_cluster_set_pclp_piserv_daycountp(CMO *cmop, const DAYCOUNT *dcp)
{
    if (!dcp) return nullptr;
    DAYCOUNT *copy = cm_cpymalloc_daycount(cmop, dcp);
    if (copy->daycount_vmethods) {
        cm_release(cmop, &copy->daycount_vmethods, ((int64_t)std::max(copy->daycount_nvect, 0) + 1) * (int64_t)sizeof(int));
    }
    copy->daycount_nvect = 0;
    if (copy->daycount_method == DAYCOUNT_VECTOR) copy->daycount_method = DAYCOUNT_30360;
    return copy;
}

namespace {

/* The student-loan sums: the terms balance-weighted, accrued interest and
** units as they stand, the first servicing pool's status, flags and index
** choices, and the first description and special-allowance formula met. */
void add_stl(CMO *cmop, PCL *c, const PI_STL *st, double w, bool first_serv)
{
    if (!c->pcl_stl) c->pcl_stl = static_cast<PCL_STL *>(cm_cluster_zalloc(cmop, sizeof(PCL_STL)));
    PCL_STL *t = c->pcl_stl;
    t->pclstl_nmon_to_repay += w * st->pistl_nmon_to_repay;
    t->pclstl_repay_term += w * st->pistl_repay_term;
    t->pclstl_reset_period += w * st->pistl_reset_period;
    t->pclstl_nmon_to_reset += w * st->pistl_nmon_to_reset;
    t->pclstl_indexval += w * st->pistl_indexval;
    t->pclstl_isp_pay_period += w * st->pistl_isp_pay_period;
    t->pclstl_isp_to_next_pay += w * st->pistl_isp_to_next_pay;
    t->pclstl_sap_pay_period += w * st->pistl_sap_pay_period;
    t->pclstl_sap_to_next_pay += w * st->pistl_sap_to_next_pay;
    t->pclstl_intcap_period += w * st->pistl_intcap_period;
    t->pclstl_nmon_to_intcap += w * st->pistl_nmon_to_intcap;
    t->pclstl_guar_int_pct += w * st->pistl_guar_pct2;
    t->pclstl_guar_prn_pct += w * st->pistl_guar_pct1;
    t->pclstl_cons_fee += w * st->pistl_cons_fee;
    t->pclstl_repayment_fee += w * st->pistl_repayment_fee;
    t->pclstl_paym_reset_period += w * st->pistl_paym_reset_period;
    t->pclstl_paym_nmon_to_reset += w * st->pistl_paym_nmon_to_reset;
    for (int i = 0; i < PCL_NSTL_STATUS; i++) {
        t->pclstl_margin[i] += w * st->pistl_margin[i];
        t->pclstl_ratecap[i] += w * st->pistl_ratecap[i];
        t->pclstl_sap_margin[i] += w * st->pistl_sap_margin[i];
        t->pclstl_nmon_to_status[i] += w * st->pistl_status_start[i];
        t->pclstl_per_unit_serv_fee[i] += w * st->pistl_per_unit_serv_fee[i];
    }
    t->pclstl_accruedint += st->pistl_accruedint;
    t->pclstl_units += st->pistl_units;
    if (first_serv) {
        t->pclstl_has_first = 1;
        t->pclstl_status = st->pistl_status;
        t->pclstl_guar = st->pistl_guar;
        t->pclstl_force_reset = st->pistl_force_reset;
        t->pclstl_isp = st->pistl_isp;
        t->pclstl_sap = st->pistl_sap;
        t->pclstl_paym_reset_when = st->pistl_paym_reset_when;
        t->pclstl_sap_rebate = st->pistl_sap_rebate;
        t->pclstl_servfee_method = st->pistl_servfee_method;
        t->pclstl_ffelp = st->pistl_ffelp;
        t->pclstl_loan_type = st->pistl_loan_type;
        t->pclstl_disbursement = st->pistl_disbursement;
        for (int i = 0; i < PCL_NSTL_STATUS; i++) {
            t->pclstl_indextype[i] = st->pistl_indextype[i];
            t->pclstl_index_lookback[i] = st->pistl_index_lookback[i];
            t->pclstl_sap_indextype[i] = st->pistl_sap_indextype[i];
            t->pclstl_sap_index_lookback[i] = st->pistl_sap_index_lookback[i];
            t->pclstl_int_defer[i] = st->pistl_int_defer[i];
            t->pclstl_prn_defer[i] = st->pistl_prn_defer[i];
        }
    }
    if (!t->pclstl_descr && st->pistl_descr) t->pclstl_descr = copy_text(cmop, st->pistl_descr);
    if (!t->pclstl_sap_rate_expr && st->pistl_sap_rate_expr) t->pclstl_sap_rate_expr = link(st->pistl_sap_rate_expr);
}

/* The pool's student-loan record made from the sums; its status changes
** are the averaged months to each status. */
void put_stl(CMO *cmop, PCL *c, POOL_INFO *pip, CMO_PISERV_INFO *sp, double W)
{
    PCL_STL *t = c->pcl_stl;
    if (sp->cmpiserv_stlp) {
        PI_STL *old = static_cast<PI_STL *>(sp->cmpiserv_stlp);
        sp->cmpiserv_stlp = nullptr;
        cm_free_pistlp(cmop, &old);
    }
    PI_STL *st = cm_malloc_pistlp(cmop, pip);
    if (W > 0.0) {
        st->pistl_nmon_to_repay = int_dbldiv(t->pclstl_nmon_to_repay, W);
        st->pistl_repay_term = int_dbldiv(t->pclstl_repay_term, W);
        st->pistl_reset_period = int_dbldiv(t->pclstl_reset_period, W);
        st->pistl_nmon_to_reset = int_dbldiv(t->pclstl_nmon_to_reset, W);
        st->pistl_indexval = t->pclstl_indexval / W;
        st->pistl_isp_pay_period = int_dbldiv(t->pclstl_isp_pay_period, W);
        st->pistl_isp_to_next_pay = int_dbldiv(t->pclstl_isp_to_next_pay, W);
        st->pistl_sap_pay_period = int_dbldiv(t->pclstl_sap_pay_period, W);
        st->pistl_sap_to_next_pay = int_dbldiv(t->pclstl_sap_to_next_pay, W);
        st->pistl_intcap_period = int_dbldiv(t->pclstl_intcap_period, W);
        st->pistl_nmon_to_intcap = int_dbldiv(t->pclstl_nmon_to_intcap, W);
        st->pistl_guar_pct2 = t->pclstl_guar_int_pct / W;
        st->pistl_guar_pct1 = t->pclstl_guar_prn_pct / W;
        st->pistl_cons_fee = t->pclstl_cons_fee / W;
        st->pistl_repayment_fee = t->pclstl_repayment_fee / W;
        st->pistl_paym_reset_period = int_dbldiv(t->pclstl_paym_reset_period, W);
        st->pistl_paym_nmon_to_reset = int_dbldiv(t->pclstl_paym_nmon_to_reset, W);
        for (int i = 0; i < PCL_NSTL_STATUS; i++) {
            st->pistl_margin[i] = t->pclstl_margin[i] / W;
            st->pistl_ratecap[i] = t->pclstl_ratecap[i] / W;
            st->pistl_sap_margin[i] = t->pclstl_sap_margin[i] / W;
            st->pistl_status_start[i] = int_dbldiv(t->pclstl_nmon_to_status[i], W);
            st->pistl_per_unit_serv_fee[i] = t->pclstl_per_unit_serv_fee[i] / W;
        }
    }
    st->pistl_accruedint = t->pclstl_accruedint;
    st->pistl_units = t->pclstl_units;
    st->pistl_units_int = (int32_t)t->pclstl_units;
    /* The first servicing pool's fields; 0 when it had no student-loan
    ** record. */
    st->pistl_status = t->pclstl_status;
    st->pistl_guar = t->pclstl_guar;
    st->pistl_force_reset = t->pclstl_force_reset;
    st->pistl_isp = t->pclstl_isp;
    st->pistl_sap = t->pclstl_sap;
    st->pistl_paym_reset_when = t->pclstl_paym_reset_when;
    st->pistl_sap_rebate = t->pclstl_sap_rebate;
    st->pistl_servfee_method = t->pclstl_servfee_method;
    st->pistl_ffelp = t->pclstl_ffelp;
    st->pistl_loan_type = t->pclstl_loan_type;
    st->pistl_disbursement = t->pclstl_disbursement;
    for (int i = 0; i < PCL_NSTL_STATUS; i++) {
        st->pistl_indextype[i] = t->pclstl_indextype[i];
        st->pistl_index_lookback[i] = t->pclstl_index_lookback[i];
        st->pistl_sap_indextype[i] = t->pclstl_sap_indextype[i];
        st->pistl_sap_index_lookback[i] = t->pclstl_sap_index_lookback[i];
        st->pistl_int_defer[i] = t->pclstl_int_defer[i];
        st->pistl_prn_defer[i] = t->pclstl_prn_defer[i];
    }
    st->pistl_descr = t->pclstl_descr;
    t->pclstl_descr = nullptr;
    st->pistl_sap_rate_expr = t->pclstl_sap_rate_expr;
    t->pclstl_sap_rate_expr = nullptr;
    for (int i = 0; i < PCL_NSTL_STATUS; i++)
        if (st->pistl_status_start[i] > 0)
            cm_addto_stl_status_change_list(cmop, &st->pistl_wstl, st->pistl_status_start[i], i);
    /* Averaged months may not order the changes: the check repairs them
    ** silently. */
    cm_check_stl_nmon_to_status(cmop, pip, nullptr, 0, 1, 1);
}

void free_stl_sums(CMO *cmop, PCL *c)
{
    PCL_STL *t = c->pcl_stl;
    if (!t) return;
    c->pcl_stl = nullptr;
    if (t->pclstl_descr) norvasys_free(t->pclstl_descr, 0, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    unlink(t->pclstl_sap_rate_expr);
    cm_cluster_release(cmop, t, sizeof *t);
}

} // namespace

int cm_cluster_waccum_MCA_qwiksort_cmpfcn(const PCL_MCA_BUCKET *a, const PCL_MCA_BUCKET *b)
{
    if (a->pclmca_ratio < b->pclmca_ratio) return -1;
    if (a->pclmca_ratio > b->pclmca_ratio) return 1;
    return 0;
}

void cmo_cluster_accum_pclp_piserv(CMO *cmop, POOL_INFO *pip, PCL *c, double w)
{
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    const bool first_serv = !c->pcl__piservp;
    if (first_serv) c->pcl__piservp = static_cast<PCL_PISERV *>(cm_cluster_zalloc(cmop, sizeof(PCL_PISERV)));
    PCL_PISERV *s = c->pcl__piservp;
    /* 1. Fees on the interest share, and the balance with records. */
    const double x = w * pip->pi_pct_int;
    s->pclpiserv_tot_fee1 += x * sp->cmpiserv_master_serv;
    s->pclpiserv_tot_fee2 += x * sp->cmpiserv_trustee;
    s->pclpiserv_tot_bal += w;
    /* 2. Amortisation information: the IO amounts and constant payments as
    ** they stand (the cluster's balance is the sum of its pools'), the
    ** payment's remaining term and the payment interval with weight; a
    ** CUR_REMTERM still to be worked out from the payment (-1) is no month
    ** count. */
    if (const AMORT_INFO *ai = sp->cmpiserv_amortinfop) {
        s->pclpiserv_tot_amort_amt1 += ai->amort_io_amt;
        s->pclpiserv_tot_amort_amt2 += ai->amort_const_pmt;
        if (ai->amort_const_remterm > 0) s->pclpiserv_tot_amort_mos1 += w * ai->amort_const_remterm;
        s->pclpiserv_tot_amort_mos2 += w * ai->amort_freq_mos;
    }
    /* 3. Amortisation schedule, by month after the pool's raw age (the
    ** slots hold 1,236 months). */
    if (sp->cmpiserv_amort_sched && sp->cmpiserv_amort_sched_n > 0) {
        const int32_t L = sp->cmpiserv_amort_sched_n;
        const int32_t a = pip->pi_wala_raw;
        const int32_t m = std::min(L - a, kLastSchedSlot);
        if (m > s->pclpiserv_nsched) s->pclpiserv_nsched = m;
        if (m > 0 && !s->pclpiserv_sched_tot)
            s->pclpiserv_sched_tot =
                static_cast<double *>(cm_cluster_zalloc(cmop, PCL_SERV_SCHED_SLOTS * (int64_t)sizeof(double)));
        for (int32_t i = 1; i <= m; i++)
            if (a + i >= 0) s->pclpiserv_sched_tot[i] += sp->cmpiserv_amort_sched[a + i];
    }
    /* 4. Months to the next payment. */
    s->pclpiserv_tot_nextpay += (float)(w * nextpay_months(pip, sp));
    /* 5. Formulas and flags. */
    if (!s->pclpiserv_exprs[0]) s->pclpiserv_exprs[0] = link(sp->*kExprSlots[0]);
    s->pclpiserv_flags_seen |= sp->cmpiserv_flags;
    /* 6. The first servicing pool's formulas and rules. */
    if (first_serv) {
        for (int i = 1; i < PCL_SERV_NEXPRS; i++) s->pclpiserv_exprs[i] = link(sp->*kExprSlots[i]);
        s->pclpiserv_daycounts[0] = cm_cluster_set_pclp_piserv_daycountp(cmop, sp->cmpiserv_master_daycountp);
        s->pclpiserv_daycounts[1] = cm_cluster_set_pclp_piserv_daycountp(cmop, sp->cmpiserv_daycountp);
        s->pclpiserv_daycounts[2] = cm_cluster_set_pclp_piserv_daycountp(cmop, sp->cmpiserv_serv_daycountp);
        s->pclpiserv_freq = sp->cmpiserv_pmts_per_year;
        s->pclpiserv_nonperforming = (unsigned char)sp->cmpiserv_nonperf_type;
        s->pclpiserv_ref_kind = sp->cmpiserv_ref_kind;
        s->pclpiserv_businessday_method = sp->cmpiserv_master_bday_method;
        s->pclpiserv_accrual_lag = sp->cmpiserv_accrual_lag;
        if (sp->cmpiserv_bday_pay) s->pclpiserv_businessday = cm_cpymalloc_businessday(cmop, sp->cmpiserv_bday_pay);
        if (const AMORT_INFO *ai = sp->cmpiserv_amortinfop) {
            if (s->pclpiserv_amortinfop)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "pcl__piservp->pclpiserv_amortinfop==((void *)0)", "", "");
            /* The record is linked before its texts are copied: a failed
            ** copy leaves nothing unowned. */
            s->pclpiserv_amortinfop = copy_amortinfo(cmop, ai);
            s->pclpiserv_amort_code = ai->amort_const_no_negam;
            s->pclpiserv_amortinfop->amort_text = copy_text(cmop, ai->amort_text);
            s->pclpiserv_amortinfop->amort_formula_text = copy_text(cmop, ai->amort_formula_text);
        }
    }
    /* 7. Loan values answer 0 until the loan-value variables land, so their
    ** sums stay empty. 8. Arrearage. */
    if (const auto *ar = static_cast<const PI_ARREARAGE *>(sp->cmpiserv_arrearagep); ar && ar->arrear_curbal > 0.0) {
        if (!c->pcl_arrearage) c->pcl_arrearage = static_cast<PI_ARREARAGE *>(cm_cluster_zalloc(cmop, sizeof(PI_ARREARAGE)));
        PI_ARREARAGE *t = c->pcl_arrearage;
        t->arrear_curbal += ar->arrear_curbal;
        t->arrear_orig_pi += ar->arrear_orig_pi;
        t->arrear_curpmt += ar->arrear_curpmt;
        t->arrear_remterm = std::max(t->arrear_remterm, ar->arrear_remterm);
    }
    /* 9. Student loan. */
    if (const auto *st = static_cast<const PI_STL *>(sp->cmpiserv_stlp)) add_stl(cmop, c, st, w, first_serv);
    /* 10. Reverse mortgage. */
    if (sp->cmpiserv_rmlp) add_rml(cmop, c, sp->cmpiserv_rmlp, w, first_serv);
    /* 11. Rate record. */
    if (const INTRATE *ip = sp->cmpiserv_special_servfeep) {
        s->pclpiserv_rate_rec_seen = 1;
        s->pclpiserv_tot_rate_rec_rate += w * ip->intrate_rate;
        if (first_serv) {
            s->pclpiserv_rate_rec_expr = link(ip->intrate_expr);
            s->pclpiserv_rate_rec_daycount = cm_cluster_set_pclp_piserv_daycountp(cmop, ip->intrate_daycountp);
            if (ip->intrate_bdayp) s->pclpiserv_rate_rec_businessday = cm_cpymalloc_businessday(cmop, ip->intrate_bdayp);
        }
    }
    /* 13. Whole business. */
    if (sp->cmpiserv_wbp) s->pclpiserv_has_wb = 1;
}

void cm_cluster_waccum_piserv(CMO *cmop, PCL *c, POOL_INFO *pip)
{
    const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    PCL_PISERV *s = c->pcl__piservp;
    if (!top->cmo_assoc_qelmp || !s) return;
    cm_malloc_piservp(cmop, pip);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    const double W = c->pcl_tot_bal;
    /* 1. */
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    /* 2. Fees, per unit of the averaged interest share. */
    if (W > 0.0) {
        const bool has_int = pip->pi_pct_int > 1e-15;
        sp->cmpiserv_master_serv = has_int ? s->pclpiserv_tot_fee1 / W / pip->pi_pct_int : 0.0;
        sp->cmpiserv_trustee = has_int ? s->pclpiserv_tot_fee2 / W / pip->pi_pct_int : 0.0;
    }
    /* 4. Formulas: a constant amount formula scales with the pools. */
    const int32_t n = c->pcl_npools;
    for (int i = 0; i < PCL_SERV_NEXPRS; i++) {
        EXPR &from = s->pclpiserv_exprs[i];
        if (!from) continue;
        EXPR &to = sp->*kExprSlots[i];
        unlink(to);
        to = from;
        from = nullptr;
        if (i >= kFirstAmountSlot && i <= kLastAmountSlot && n > 1 && expr_is_constant(to)) {
            const double v = cm_eval_pool_expr_collatper(cmop, pip, nullptr, to, -1);
            char text[64];
            snprintf(text, sizeof text, "(%f);", v * n);
            unlink(to);
            to = cm_pars_expr_str(cmop, text);
        }
    }
    /* 5. Amortisation information: the first servicing pool's replaces the
    ** pool's own (a loan written from its phases keeps its own when the
    ** first phase with servicing terms has none). */
    if (s->pclpiserv_amortinfop) {
        cm_free_amort_info(cmop, &sp->cmpiserv_amortinfop);
        sp->cmpiserv_amortinfop = s->pclpiserv_amortinfop;
        s->pclpiserv_amortinfop = nullptr;
    }
    put_amort_sums(cmop, s, sp, W);
    /* 6. Amortisation schedule. */
    if (!c->pcl_mixed_amort && c->pcl_amort_type == AMORT_SCHEDULE && s->pclpiserv_sched_tot)
        put_schedule(cmop, c, pip, sp, W);
    /* 7. Rules and settings of the first servicing pool. */
    move_into(sp->cmpiserv_master_daycountp, s->pclpiserv_daycounts[0], cmo_free_daycountp, cmop);
    move_into(sp->cmpiserv_daycountp, s->pclpiserv_daycounts[1], cmo_free_daycountp, cmop);
    move_into(sp->cmpiserv_serv_daycountp, s->pclpiserv_daycounts[2], cmo_free_daycountp, cmop);
    move_into(sp->cmpiserv_bday_pay, s->pclpiserv_businessday, cmo_free_businessdayp, cmop);
    sp->cmpiserv_pmts_per_year = s->pclpiserv_freq;
    sp->cmpiserv_nonperf_type = s->pclpiserv_nonperforming;
    sp->cmpiserv_ref_kind = s->pclpiserv_ref_kind;
    sp->cmpiserv_master_bday_method = s->pclpiserv_businessday_method;
    sp->cmpiserv_accrual_lag = s->pclpiserv_accrual_lag;
    sp->cmpiserv_flags = s->pclpiserv_flags_seen;
    /* 8. Months to the next payment (a frequency below 1 counts as
    ** monthly). */
    if (W > 0.0 && s->pclpiserv_tot_nextpay != 0.0f) {
        const int32_t m = int_dbldiv(s->pclpiserv_tot_nextpay, W);
        const int f = s->pclpiserv_freq < 1 ? 12 : s->pclpiserv_freq;
        const int p = std::max(12 / f, 1);
        if (m > p) sp->cmpiserv_nextpay_mos = m;
        if (f != 12 && !cmop->cmo_making_wavg_pips) cmo_adjust_remterm_by_nextpay(cmop, pip, nullptr, m, p, 1);
    }
    /* 10. Arrearage. */
    if (c->pcl_arrearage) {
        if (sp->cmpiserv_arrearagep) norvasys_free(sp->cmpiserv_arrearagep, sizeof(PI_ARREARAGE), &cmop->cmo_sys, nullptr);
        sp->cmpiserv_arrearagep = c->pcl_arrearage;
        c->pcl_arrearage = nullptr;
    }
    /* 11. Student loan. */
    if (c->pcl_stl) put_stl(cmop, c, pip, sp, W);
    /* 12. Reverse mortgage. */
    if (c->pcl_rml) put_rml(cmop, c, pip, W);
    /* 13. Rate record. */
    if (s->pclpiserv_rate_rec_seen) {
        if (!sp->cmpiserv_special_servfeep)
            sp->cmpiserv_special_servfeep = static_cast<INTRATE *>(cm_cluster_zalloc(cmop, sizeof(INTRATE)));
        INTRATE *ip = sp->cmpiserv_special_servfeep;
        if (W > 0.0) ip->intrate_rate = s->pclpiserv_tot_rate_rec_rate / W;
        if (s->pclpiserv_rate_rec_expr) {
            unlink(ip->intrate_expr);
            ip->intrate_expr = s->pclpiserv_rate_rec_expr;
            s->pclpiserv_rate_rec_expr = nullptr;
        }
        move_into(ip->intrate_daycountp, s->pclpiserv_rate_rec_daycount, cmo_free_daycountp, cmop);
        move_into(ip->intrate_bdayp, s->pclpiserv_rate_rec_businessday, cmo_free_businessdayp, cmop);
    }
    /* 15. Whole business. */
    if (s->pclpiserv_has_wb && !sp->cmpiserv_wbp) sp->cmpiserv_wbp = cm_cluster_zalloc(cmop, sizeof(PI_WB));
}

void cm_cluster_free_serv_sums(CMO *cmop, PCL *c)
{
    if (PCL_PISERV *s = c->pcl__piservp) {
        for (EXPR &e : s->pclpiserv_exprs) unlink(e);
        unlink(s->pclpiserv_rate_rec_expr);
        for (DAYCOUNT *&d : s->pclpiserv_daycounts) cmo_free_daycountp(cmop, &d);
        cmo_free_daycountp(cmop, &s->pclpiserv_rate_rec_daycount);
        cmo_free_businessdayp(cmop, &s->pclpiserv_businessday);
        cmo_free_businessdayp(cmop, &s->pclpiserv_rate_rec_businessday);
        cm_cluster_release(cmop, s->pclpiserv_sched_tot, PCL_SERV_SCHED_SLOTS * (int64_t)sizeof(double));
        cm_free_amort_info(cmop, &s->pclpiserv_amortinfop);
        cm_cluster_release(cmop, s, sizeof *s);
        c->pcl__piservp = nullptr;
    }
    if (PCL_RML *r = c->pcl_rml) {
        delete static_cast<BucketIndex *>(r->pclrml_bucket_index);
        cm_cluster_release(cmop, r->pclrml_buckets, r->pclrml_bucket_cap * (int64_t)sizeof(PCL_MCA_BUCKET));
        cm_cluster_release(cmop, r, sizeof *r);
        c->pcl_rml = nullptr;
    }
    cm_cluster_release(cmop, c->pcl_rml_init, sizeof(PCL_RML_INIT));
    c->pcl_rml_init = nullptr;
    cm_cluster_release(cmop, c->pcl_arrearage, sizeof(PI_ARREARAGE));
    c->pcl_arrearage = nullptr;
    free_stl_sums(cmop, c);
}
