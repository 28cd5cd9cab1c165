/*
** Stored tranche cash flows for statistics: the tranche-period records of
** the selected scenario's result store become the deal's utility MB, one
** element per period from the tranche's as-of period (element 0, no
** flows, its balance the current face) to the run's last period, or from
** the first period of the host's result vectors.
**
** Plain, stripped and combination tranches, of a top deal or of a child
** deal (whose statistics the standard child override hands to its
** parent), in the deal's currency or converted into another, from the
** tranche's as-of period, from the run's start or from the host vectors'
** first period. Combination records are built from their components by
** field rule (summed, weighted by balance or notional, or the maximum).
** Each element's record also goes into the host's result vectors of the
** selected scenario. A known period paid in several events, or one whose
** principal changed with a balance reduction, gets a list of dated
** sub-payments (cmo_utilmb_subpayments). A single-bond deal's tranche
** takes its principal, interest, cash flow and balance from the bond's
** flows in the deal's pool block, element by element. Inside a statistics
** call an extraction of the same flows from unchanged results gives back
** the block the last one built, kept in the deal's statistics cache
** (engine/results/cmostats_cache.h).
*/
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/results/cmostats.h"
#include "engine/results/cmostats_cache.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs.h"
#include "engine/results/qelm_stats.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/cmobts.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/compdate.h"

MB *cmomb_alloc_realloc(CMO *cmop, MB *mbp, int alloc_code, int new_flag);

namespace {

const char *kFn = "cmo_make_tranche_utilmb";

/* The mark of a reported value not given. */
constexpr double kNotReported = 8888888.0;

bool collat_like(const TRANCHE *trp)
{
    return trp->t_kind == TRANCHE_KIND_COLLAT || trp->t_kind == TRANCHE_KIND_XRS_COLLAT || trp->t_kind > 99;
}

/* Kinds whose stored cash flow is taken as it stands. */
bool cashflow_as_stored(int kind)
{
    return (kind >= 4 && kind <= 8) || kind == 10 || kind == 14 || kind > 99;
}

/* The pool block a single-bond deal's bond flows are laid out in: the
** thread's while the deal's threads run, else the deal's own (or its top
** deal's). */
const MB *single_bond_block(CMO *cmop)
{
    if (MB *mbp = cm_thread_get_pool_mbp(cmop)) return mbp;
    return cm_collat_pool_mbp(cmop, kFn);
}

/* Element i of a vector of the bond's block; past the block's vectors the
** bond pays nothing and has no balance. */
double block_at(const MB *mbp, const double *v, int i)
{
    return v && i >= 0 && i <= mbp->mb_nper + 20 ? v[i] : 0.0;
}

/* The run's storage mode allows statistics of tranche t. */
void check_storage(CMO *cmop, TRANCHE *trp, int t)
{
    switch (cmop->cmo_dskio_mode) {
    case DSKIO_MEMSTORE:
        return;
    case DSKIO_SINGLE_TRANCHE: {
        const int kept = cmop->cmo_dskio_single_tranche;
        if (kept == t) return;
        const TRANCHE *keptp = kept >= 0 && kept <= cmop->cmo_ntranches ? cmop->cmo_vtranches[kept] : nullptr;
        char msg[600];
        snprintf(msg, sizeof msg, "QELM_STAT for tranche %s (#%d) when QELM_CASHFLOWS for scenario %d done for tranche %s (#%d)",
                 trp->t_name, t, cmop->cmo_dskio_ith_scenario, keptp ? keptp->t_name : "", kept);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return;
    }
    case DSKIO_NO_STATS:
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_STATS: not allowed if qelm_cashflows run with QELMCFS_NOWHERE ",
                  "", "");
        return;
    default:
        cm_errdieno(cmop, "MAKE_TRANCHE_UTILMB: where", cmop->cmo_dskio_mode);
    }
}

/* The period after which a tranche's own flows stop (0: none). No record
** of the deal language gives a tranche a stop period of its own, so every
** tranche runs to the run's last period. */
int tranche_stop_period(const TRANCHE *) { return 0; }

/* The result-vector slots of the selected scenario's store that are real:
** neither empty nor the shared zero vector, which is never written. */
struct HostVectors {
    double *const *fields = nullptr;
    int n = 0;      /* entries of each vector */
    int lo = 0, hi = -1;
    bool real[DSKIOT_NFIELDS] = {};
};

void find_host_vectors(CMO *cmop, HostVectors &hv)
{
    const int s = cmop->cmo_dskio_ith_scenario;
    SCEN_DSKIO *sp = cmop->cmo_v_scen_dskiop && s >= 0 && s < cmop->cmo_v_scen_dskio_cap
                         ? cmop->cmo_v_scen_dskiop[s]
                         : nullptr;
    if (!sp) return;
    hv.fields = sp->sdsk_vfields;
    hv.n = sp->sdsk_vfield_n;
    hv.lo = DSKIOT_NFIELDS;
    for (int f = 0; f < DSKIOT_NFIELDS; f++) {
        hv.real[f] = sp->sdsk_vfields[f] && sp->sdsk_vfields[f] != CMO_ZEROVECT;
        if (!hv.real[f]) continue;
        hv.lo = std::min(hv.lo, f);
        hv.hi = f;
    }
}

/* The tranche's business-day adjusted payment date of utility-MB element
** i, counted from its as-of period. */
int64_t element_paydate(CMO *cmop, int t, int i)
{
    const int forecast_nper = cmop->cmo_assoc_qelmp ? cmop->cmo_assoc_qelmp->qelmt_forecast_nper : 0;
    return cm_tr_coupdate(cmop, t, i - forecast_nper, 0);
}

/* The loan calculator's vectors run to the deal's longest vector and a
** margin of 20; the payment dates of the utility MB cover as many. */
void size_utilmb(CMO *cmop, int n)
{
    cmop->cmo_util_mbp = cmomb_alloc_realloc(cmop, cmop->cmo_util_mbp, 3, 0);
    const int want = cmo_utilmb_vect_n(cmop);
    if (n + 1 > want || n > cmop->cmo_util_mbp->mb_nper + 20)
        cm_errdieno(cmop, "MAKE_TRANCHE_UTILMB: periods beyond the vectors", n);
    if (cmop->cmo_utilmb_vpaydate && cmop->cmo_utilmb_vsurplus && cmop->cmo_utilmb_vpaydate_n >= want) return;
    const size_t had = (size_t)cmop->cmo_utilmb_vpaydate_n;
    if (cmop->cmo_utilmb_vpaydate)
        norvasys_free(cmop->cmo_utilmb_vpaydate, had * sizeof(int64_t), &cmop->cmo_sys, nullptr);
    if (cmop->cmo_utilmb_vsurplus)
        norvasys_free(cmop->cmo_utilmb_vsurplus, had * sizeof(double), &cmop->cmo_sys, nullptr);
    cmop->cmo_utilmb_vpaydate = nullptr;
    cmop->cmo_utilmb_vsurplus = nullptr;
    cmop->cmo_utilmb_vpaydate_n = 0;
    cmop->cmo_utilmb_vpaydate =
        (int64_t *)norvasys_sizemalloc_exact((size_t)want * sizeof(int64_t), &cmop->cmo_sys, nullptr);
    cmop->cmo_utilmb_vsurplus =
        (double *)norvasys_sizemalloc_exact((size_t)want * sizeof(double), &cmop->cmo_sys, nullptr);
    cmop->cmo_utilmb_vpaydate_n = want;
}

/* The block of the tranche's first entry, or NULL. */
BLOCK *first_block(CMO *cmop, const TRANCHE *trp)
{
    const BLOCK_REF *ep = trp->t_block_list;
    if (!ep) return nullptr;
    return ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
}

/* A present-value computation of the payment engine reads the flows of
** its own sub-run; reported history does not belong to it. */
bool pv_running(const CMO *cmop) { return cmop->cmo_class_pv_mode == 2 || cmop->cmo_side_calc; }

/* The tranche's reported chain of a history index: NULL when the index has
** none or nothing was reported for it (the records are zero-filled). */
const HIST_VREPORTED *reported_chain(const TRANCHE *trp, int k)
{
    if (!trp->t_hist_vreported || k < 0 || k >= trp->t_n_hist_pmts) return nullptr;
    const HIST_VREPORTED *r = &trp->t_hist_vreported[k];
    if (r->hvr_next) return r;
    for (double v : r->hvr_vals)
        if (v != kNotReported && v != 0) return r;
    return nullptr;
}

bool reported(double v) { return v != kNotReported; }

/* The dated sub-payments of one element of a known period. */
struct SubPayments {
    CMO *cmop;
    TRANCHE *trp;
    int t, flags;
    double extra;    /* the reduction's extra principal, at the record's scale, times the principal share */
    double s_i, s_p; /* interest and principal shares times the scale, for the tranche's reported amounts */

    /* An amount of a tranche-level report on the model's basis: divided by
    ** the reduction in force at the update month and multiplied by the one
    ** applied to the original balance. */
    double rescale(double v) const
    {
        if (v == 0 || (flags & MAKE_UTILMB_UNIT_FRACTION) || !trp->t_pbbr_structure) return v;
        if (trp->t_pbbr_structure == 2) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "For deal %.200s tranche %s, blocks have different ORIGBAL_REDUCED_TO structure, CDU can't have "
                     "tranche level reported info",
                     cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_longname(trp->t_name));
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        const BLOCK *bp = first_block(cmop, trp);
        return bp ? cm_pbbr_scale_amount(bp, v, 1) : v;
    }

    void add(QELMTPMT *qp, int kind, double amount) const
    {
        if (qp->qtp_n >= QELMTPMT_MAX_ENTRIES)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "Internal error (MAKE_TRANCHE_UTILMB): more than 4 entries in a dated sub-payment", "", "");
        qp->qtp_kind[qp->qtp_n] = kind;
        qp->qtp_amount[qp->qtp_n] = rescale(amount);
        qp->qtp_n++;
    }

    /* Builds the list of element i (record rec, payment date paydate,
    ** regular date D) and makes it the element's. */
    void build(int i, const double *rec, int64_t paydate, int64_t D, const HIST_VREPORTED *R) const
    {
        const bool has_extra = extra != 0;
        if ((!R || !R->hvr_next) && (!has_extra || D == paydate)) return;
        const int forecast_nper = cmop->cmo_assoc_qelmp ? cmop->cmo_assoc_qelmp->qelmt_forecast_nper : 0;
        QELMTPMT *head = nullptr;
        int nlist = 0;
        double running = rec[3];
        bool pending = has_extra;
        const HIST_VREPORTED *r = R;
        while (r || pending) {
            QELMTPMT *qp = cm_get_qelmtpmtp(cmop);
            const HIST_VREPORTED *use = nullptr; /* the reported record this step takes */
            bool with_extra = false, has_i = false, has_p = false;
            int64_t date = D;
            if (r) {
                const double d = r->hvr_vals[5];
                date = reported(d) && d != 0 ? (int64_t)d : cm_tr_coupdate(cmop, t, i - forecast_nper, 0);
                if (pending && D == date) {
                    use = r;
                    with_extra = true;
                } else if (pending && D > date) {
                    date = D; /* the extra alone, before this report */
                    with_extra = true;
                } else {
                    use = r;
                }
            } else {
                with_extra = true;
            }
            if (with_extra) {
                pending = false;
                has_p = true;
            }
            if (use) {
                has_i = reported(use->hvr_vals[0]);
                has_p = has_p || reported(use->hvr_vals[1]);
                r = use->hvr_next;
            }
            const HIST_VREPORTED *next = use ? use->hvr_next : nullptr;
            const double ex = with_extra ? extra : 0.0;
            qp->qtp_date = date;
            double interest = 0, principal = 0;
            if (has_i) {
                interest = (use->hvr_vals[0] - (next && reported(next->hvr_vals[0]) ? next->hvr_vals[0] : 0.0)) * s_i;
                add(qp, QELMTPMT_INTEREST, interest);
            }
            if (has_p) {
                /* The reported amounts are the whole tranche's; the extra
                ** comes from the element's record, already at the
                ** holding's scale and principal share. */
                if (use && reported(use->hvr_vals[1]))
                    principal =
                        (use->hvr_vals[1] - (next && reported(next->hvr_vals[1]) ? next->hvr_vals[1] : 0.0)) * s_p + ex;
                else
                    principal = ex;
                add(qp, QELMTPMT_PRINCIPAL, principal);
            }
            if (!has_i && !has_p) continue; /* nothing paid: the record is not linked */
            add(qp, QELMTPMT_TOTAL, interest + principal);
            if (running != rec[3]) add(qp, QELMTPMT_BALANCE, running);
            running += principal;
            qp->qtp_next = head;
            head = qp;
            nlist++;
        }
        /* Only the extra was dated: the regular payment joins it. */
        if (!R && nlist == 1) {
            QELMTPMT *qp = cm_get_qelmtpmtp(cmop);
            qp->qtp_date = paydate;
            /* The record is read at the holding's scale and shares. */
            add(qp, QELMTPMT_PRINCIPAL, rec[0] - extra);
            add(qp, QELMTPMT_TOTAL, rec[1] + rec[0] - extra);
            if (running != rec[3]) add(qp, QELMTPMT_BALANCE, running);
            if (D <= paydate) {
                head->qtp_next = qp;
            } else {
                qp->qtp_next = head;
                head = qp;
            }
            nlist++;
        }
        /* One payment on its own date needs no list. */
        if (nlist > 1) head->qtp_element = i;
    }
};

/* The first n elements of v into a kept vector, and back. */
template <class T>
void keep_elements(std::vector<T> &to, const T *from, int n)
{
    to.assign(from, from + n);
}
template <class T>
void give_elements(T *to, const std::vector<T> &from)
{
    std::copy(from.begin(), from.end(), to);
}

/* Keeps the flow block just built (elements 0 .. span) under key. */
void keep_flows(CMO *cmop, CMOSTATS_FLOWS &k, const CMOSTATS_FLOWS_KEY &key, const MB *mbp, int span, int n,
                bool notional, bool basis, bool surplus)
{
    k.fl_key = key;
    k.fl_span = span;
    keep_elements(k.fl_prin, mbp->mb_vprincipal, span + 1);
    keep_elements(k.fl_int, mbp->mb_vinterest, span + 1);
    keep_elements(k.fl_cf, mbp->mb_vcashflow, span + 1);
    keep_elements(k.fl_bal, mbp->mb_vbalance, span + 1);
    keep_elements(k.fl_paydate, (const int64_t *)cmop->cmo_utilmb_vpaydate, span + 1);
    k.fl_n = n;
    k.fl_have_notional = notional;
    k.fl_have_basis = basis;
    if (notional) keep_elements(k.fl_notional, mbp->mb_vnotional, n);
    if (basis) keep_elements(k.fl_basis, mbp->mb_vpy_basis_bal, n);
    k.fl_have_surplus = surplus;
    if (surplus) keep_elements(k.fl_surplus, (const double *)cmop->cmo_utilmb_vsurplus, span + 1);
    keep_elements(k.fl_rec, (const double *)cmop->cmo_dskiot, DSKIOT_NFIELDS);
    k.fl_utilmb_start = cmop->cmo_utilmb_start;
    k.fl_utilmb_length = cmop->cmo_utilmb_length;
    k.fl_utilmb_first_period = cmop->cmo_utilmb_first_period;
    k.fl_freq = mbp->mb_freq;
    k.fl_delay_days = mbp->mb_delay_days;
    k.fl_balance = mbp->mb_balance;
    k.fl_factor = mbp->mb_factor;
    k.fl_used = true;
}

/* The kept flow block back into the utility MB, as its build left it. */
void give_flows(CMO *cmop, const CMOSTATS_FLOWS &k, MB *mbp)
{
    give_elements(mbp->mb_vprincipal, k.fl_prin);
    give_elements(mbp->mb_vinterest, k.fl_int);
    give_elements(mbp->mb_vcashflow, k.fl_cf);
    give_elements(mbp->mb_vbalance, k.fl_bal);
    give_elements(cmop->cmo_utilmb_vpaydate, k.fl_paydate);
    if (k.fl_have_notional) give_elements(mbp->mb_vnotional, k.fl_notional);
    if (k.fl_have_basis) give_elements(mbp->mb_vpy_basis_bal, k.fl_basis);
    if (k.fl_have_surplus) give_elements(cmop->cmo_utilmb_vsurplus, k.fl_surplus);
    give_elements(cmop->cmo_dskiot, k.fl_rec);
    cmop->cmo_utilmb_start = k.fl_utilmb_start;
    cmop->cmo_utilmb_length = k.fl_utilmb_length;
    cmop->cmo_utilmb_first_period = k.fl_utilmb_first_period;
    mbp->mb_freq = k.fl_freq;
    mbp->mb_delay_days = (int16_t)k.fl_delay_days;
    mbp->mb_balance = k.fl_balance;
    mbp->mb_factor = k.fl_factor;
}

} // namespace

int cmo_utilmb_vect_n(CMO *cmop)
{
    const int longest = cmop->cmo_max_cf_vectsize > 0 ? cmop->cmo_max_cf_vectsize : 0;
    return longest + 21 > CMOSTATS_VECT_N ? longest + 21 : CMOSTATS_VECT_N;
}

double cmo_face_to_frac_of_tranche(CMO *cmop, TRANCHE *trp, int origbal_switch, double face)
{
    /* The child cash-flow worker prices a child's tranche on its original
    ** balance. */
    const bool by_origbal = origbal_switch != 0 || cmop->cmo_run_by_child_worker;
    const bool zero_start = cm_tr_reduced_to_zero_start(cmop, trp) != 0;
    /* The price/yield basis as of the original face comes from the handle's
    ** tranche table; a deal without one has the original balance. */
    QELM *qelmp = cmop->cmo_assoc_qelmp;
    if (!by_origbal && !zero_start && qelmp && qelmp->qelm_vtr_origbal && trp->t_trancheno >= 0 &&
        trp->t_trancheno < qelmp->qelm_vtr_n) {
        const double basis = cmo_get_tranche_py_basis(qelmp, cmop, trp, 1, 0, 1.0);
        return basis > 0 ? face / basis : 1.0;
    }
    return cm_face_to_frac_of_tranche_origbal(cmop, trp, face);
}

MB *cmo_make_tranche_utilmb(CMO *cmop, int t, int flags, CURRENCY *currencyp, double *fracp, double face,
                            double pct_princ, double pct_int)
{
    /* 1: the shares; an interest-only strip keeps the whole balance. */
    const bool strip = !(pct_princ == 100.0 && pct_int == 100.0);
    double pshare = 1.0, ishare = 1.0, bshare = 1.0;
    if (strip) {
        pshare = pct_princ / 100.0;
        ishare = pct_int / 100.0;
        bshare = pct_princ == 0.0 ? 1.0 : pshare;
    }
    if (t < 0 || t > cmop->cmo_ntranches || !cmop->cmo_vtranches || !cmop->cmo_vtranches[t]) {
        cm_tranche_errdieno(cmop, t);
        return nullptr;
    }
    TRANCHE *trp = cmop->cmo_vtranches[t];
    /* A single-bond deal's flows are its bond's, in the deal's pool block. */
    const MB *bond_mbp = cmop->cmo_deal_kind == 6 ? single_bond_block(cmop) : nullptr;

    /* 3: the last priced period. With the tranche-stop flag the flows end
    ** at the tranche's own stop period, when it has one. */
    int last = cmop->cmo_run_last_period;
    /* 4: collateral-only runs. */
    if (cmop->cmo_dskio_only_collat && !collat_like(trp)) {
        char msg[300];
        snprintf(msg, sizeof msg, "QELM_STAT for tranche %s  when QELMCFS_ONLYCOLLAT mode", trp->t_name);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    /* 5: the as-of period; from the run's start the periods before the
    ** tranche's entitlement are rolled into element 1. */
    const int entitled = trp->t_entitled_per > 0 ? trp->t_entitled_per : cmop->cmo_run_first_period;
    int per0 = entitled - 1;
    int shift = 0;
    int nper = last >= per0 ? last - per0 : 0;
    const int stop = tranche_stop_period(trp);
    if ((flags & MAKE_UTILMB_TRANCHE_STOP) && stop > 0 && last > stop) {
        nper = std::max(stop - (entitled - 1), 0);
        last = stop;
    }
    /* From the host vectors' first period the periods before the as-of
    ** period lead the vectors: element i is period S + i. The host's
    ** periods count from the deal's date-0 period, moved on by the output
    ** offset. */
    const int first_uservect = std::max(cmo_date0_curper(cmop) + cmop->cmo_output_offset_period, 0);
    if ((flags & MAKE_UTILMB_RUN_START) && per0 > cmop->cmo_run_first_period - 1) {
        shift = per0 - (cmop->cmo_run_first_period - 1);
        per0 = cmop->cmo_run_first_period - 1;
    } else if (flags & MAKE_UTILMB_USERVECT_START) {
        /* Known months the statistics asked for lead the forecast: the
        ** elements start that many periods (less the as-of one) earlier. */
        const int lead = std::max(cmop->cmo_stats_known_nmon - 1, 0);
        shift = per0 - (first_uservect - lead);
        nper += shift;
        per0 = first_uservect - lead;
    }
    /* Only the statistics' own extraction (from the host vectors' first
    ** period) asks for known months: another caller's extraction is not
    ** excused from the check by a count an earlier statistics call left. */
    const bool known_asked = (flags & MAKE_UTILMB_USERVECT_START) && cmop->cmo_stats_known_nmon > 0;
    if (per0 < first_uservect && !known_asked && cmop->cmo_class_pv_mode != 2)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "trp->t_entitled_per-1 < INIT_START_USERVECT_PER", "", "");
    /* 6: the holding's fraction. */
    double frac = 1.0;
    if (flags & MAKE_UTILMB_UNIT_FRACTION)
        frac = 1.0;
    else if (face > 0.01)
        frac = cmo_face_to_frac_of_tranche(cmop, trp, 0, face);
    else if (cm_tr_reduced_to_zero_start(cmop, trp)) {
        /* No face of a tranche reduced to zero from the start: the holding
        ** is the last positive original balance of the elements. */
        double held = 0.0;
        for (int e = 0; per0 + e <= last; e++) {
            const int64_t d = cm_tr_coupdate(cmop, t, e - shift, 1);
            const int64_t cdu = cm_deal_paydate_to_cdu_date(cmop, d);
            const double ob = cm_get_tr_orig_bal(cmop, trp, 1, cdu, cdu, nullptr);
            if (!(ob > 0)) break;
            held = ob;
        }
        frac = held > 0.01 ? cmo_face_to_frac_of_tranche(cmop, trp, 0, held) : 0.0;
    }
    *fracp = frac;
    /* 7: the store. */
    check_storage(cmop, trp, t);

    /* 8: preparations. */
    cm_release_qelmtpmts(cmop);
    const int span = last >= per0 ? last - per0 : 0;
    size_utilmb(cmop, span);
    MB *mbp = cmop->cmo_util_mbp;
    /* The same flows extracted again by a statistics call from unchanged
    ** results are the block the last extraction built: a statistics call
    ** prices one tranche's flows over and over (a solve, a grid of yields),
    ** and reading every period's record again is most of its time. Flows in
    ** another currency, a single bond's block, a side calculation's own
    ** results and dated sub-payments are built each time. The host's result
    ** vectors already hold what that extraction wrote into them. An
    ** extraction outside the statistics (an IRR during the run) keeps
    ** nothing and drops what was kept. */
    QELM *const assocp = cmop->cmo_assoc_qelmp;
    const SCEN_DSKIO *storep = cmop->cmo_v_scen_dskiop && cmop->cmo_dskio_ith_scenario >= 0 &&
                                       cmop->cmo_dskio_ith_scenario < cmop->cmo_v_scen_dskio_cap
                                   ? cmop->cmo_v_scen_dskiop[cmop->cmo_dskio_ith_scenario]
                                   : nullptr;
    const bool keepable = cmop->cmo_in_stats && !currencyp && !bond_mbp && !pv_running(cmop) && storep;
    CMOSTATS_FLOWS *keptp = nullptr;
    CMOSTATS_FLOWS_KEY key{};
    if (!cmop->cmo_in_stats) {
        cm_stats_cache_results_changed(cmop);
    } else {
        keptp = cm_stats_cache_flows(cmop);
        if (keepable) {
            key.t = t;
            key.flags = flags;
            key.frac = frac;
            key.pshare = pshare;
            key.ishare = ishare;
            key.bshare = bshare;
            key.per0 = per0;
            key.last = last;
            key.nper = nper;
            key.shift = shift;
            key.storep = storep;
            key.scenario = cmop->cmo_dskio_ith_scenario;
            key.dskio_mode = cmop->cmo_dskio_mode;
            key.single_tranche = cmop->cmo_dskio_single_tranche;
            key.run_first_period = cmop->cmo_run_first_period;
            key.dskio_last_coup = cmop->cmo_dskio_last_coup;
            key.forecast_nper = assocp ? assocp->qelmt_forecast_nper : 0;
            key.basis_type = assocp ? assocp->qelm_py_basis_use_bal : -1;
            key.forced_dc = assocp ? assocp->qelm_stats_force_daycount_method : -1;
            key.forced_bd = assocp ? assocp->qelm_stats_force_businessday_method : -1;
            key.settle_date = cmop->cmo_settle_date;
            if (keptp->fl_used && keptp->fl_key == key && keptp->fl_span == span) {
                give_flows(cmop, *keptp, mbp);
                return mbp;
            }
        }
        /* Whatever this extraction writes replaces what was kept. */
        keptp->fl_used = false;
    }
    int ncomp = 0;
    for (const TR_COMPONENT *cp = trp->t_components; cp; cp = cp->trc_next) ncomp++;
    std::vector<double> comp_prev_bal((size_t)ncomp), comp_prev_notional((size_t)ncomp);
    double combo_prev_bal = 0.0, combo_prev_notional = 0.0;
    double combo_rec[DSKIOT_NFIELDS];
    HostVectors hv;
    find_host_vectors(cmop, hv);
    /* The deal's surplus beside the flows of the surplus tranche (and of a
    ** collateral tranche), element by element as the tranche's vectors:
    ** element i holds the surplus of its period, scaled as the tranche's
    ** interest. The scenario's store keeps it by deal period. */
    const double *surplus_store = storep && storep->sdsk_surplus && cmop->cmo_cur_surplus_vect == storep->sdsk_surplus
                                      ? storep->sdsk_surplus
                                      : nullptr;
    const int surplus_n = surplus_store ? storep->sdsk_surplus_n : 0;
    double *surplus_v =
        surplus_store && (t == cm_surplus_trancheno(cmop) || collat_like(trp)) ? cmop->cmo_utilmb_vsurplus : nullptr;
    if (surplus_v) std::fill(surplus_v, surplus_v + cmop->cmo_utilmb_vpaydate_n, 0.0);
    /* The balance-like fields, which a merge of elements takes from the
    ** later period instead of adding: those the partial action copy moves. */
    bool balance_like[DSKIOT_NFIELDS] = {};
    if (flags & MAKE_UTILMB_RUN_START) {
        double ones[DSKIOT_NFIELDS], marks[DSKIOT_NFIELDS] = {};
        std::fill(ones, ones + DSKIOT_NFIELDS, 1.0);
        cm_cpy_action_cfs(cmop, trp, marks, ones, 1);
        for (int f = 0; f < DSKIOT_NFIELDS; f++) balance_like[f] = marks[f] != 0.0;
    }

    /* The amounts in another currency: the tranche's own (the deal's when
    ** it names none) converted at each element's date. */
    FOREX_DATA *forexp = nullptr;
    if (currencyp) {
        CURRENCY *dealcurp = cm_tranche_get_currency(cmop, t);
        if (!dealcurp && cmop->cmo_currency[0]) dealcurp = cmo_get_currency(cmop, nullptr, cmop->cmo_currency, 1, 1);
        if (!dealcurp) {
            char msg[200];
            snprintf(msg, sizeof msg, "MAKE_TRANCHE_UTILMB: deal currency \"%.8s\" unknown, no conversion to %.20s",
                     cmop->cmo_currency, currencyp->currency_code ? currencyp->currency_code : "");
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        forexp = cmo_forex_get_data(cmop, nullptr, dealcurp, currencyp, 0);
    }

    /* 10: one element per period. */
    double *rec = cmop->cmo_dskiot;
    double scale = frac;
    SubPayments subs{cmop, trp, t, flags, 0.0, 0.0, 0.0};
    int i = 0;
    for (int j = 0; per0 + j <= last; j++, i++) {
        const int p = per0 + j;
        /* a: the scale. */
        if (forexp) {
            int64_t d = cmop->cmo_settle_date;
            if (i != 0 || (flags & (MAKE_UTILMB_USERVECT_START | MAKE_UTILMB_RUN_START))) {
                d = cm_tr_coupdate(cmop, t, j - shift, 1);
                d = cmo_adjust_terminate_date(cmop, d, d);
            }
            scale = frac * cm_forex_exchange_rate(cmop, forexp, d, 1);
        }
        /* b: the payment date. */
        int64_t paydate =
            i == 0 && !(flags & (MAKE_UTILMB_USERVECT_START | MAKE_UTILMB_RUN_START)) ? cmop->cmo_settle_date
                                                                                       : element_paydate(cmop, t, i);
        /* A known period paid on the date its update file reported. */
        if (p < cmop->cmo_run_first_period && i > 0) cmo_use_reported_hist_payment_date(cmop, trp, p, &paydate);
        cmop->cmo_utilmb_vpaydate[i] = paydate;
        int64_t regular_date = paydate;
        double extra = 0.0;
        /* c: the record. */
        if (trp->t_components) {
            cmo_recalc_combo_tranche(cmop, trp, p, i, &combo_prev_bal, &combo_prev_notional, comp_prev_bal.data(),
                                     comp_prev_notional.data(), combo_rec, scale);
            memcpy(rec, combo_rec, sizeof combo_rec);
        } else {
            cm_read_tranche_extended(cmop, t, p, 0, scale);
            /* On the unit basis a known period's record is taken back to the
            ** balances before the reductions. */
            if (trp->t_pbbr_structure == 1 && (flags & MAKE_UTILMB_UNIT_FRACTION)) {
                int64_t reduced_on = 0;
                cm_read_tr_unscale_pbbr_frac(cmop, trp, rec, p, &extra, &reduced_on,
                                             i > 0 ? mbp->mb_vbalance[i - 1] : 0.0);
                if (reduced_on) regular_date = reduced_on;
            }
        }
        /* d: the as-of element carries no flows. */
        if (i == 0) cm_cpy_action_cfs(cmop, trp, rec, nullptr, 0);
        /* e: the vectors. */
        if (bond_mbp) {
            mbp->mb_vprincipal[i] = pshare * block_at(bond_mbp, bond_mbp->mb_vprincipal, i) * scale;
            mbp->mb_vinterest[i] = ishare * block_at(bond_mbp, bond_mbp->mb_vinterest, i) * scale;
            mbp->mb_vcashflow[i] = cashflow_as_stored(trp->t_kind)
                                       ? block_at(bond_mbp, bond_mbp->mb_vcashflow, i) * scale
                                       : mbp->mb_vprincipal[i] + mbp->mb_vinterest[i];
            mbp->mb_vbalance[i] = bshare * block_at(bond_mbp, bond_mbp->mb_vbalance, i) * scale;
        } else {
            mbp->mb_vprincipal[i] = pshare * rec[0];
            mbp->mb_vinterest[i] = ishare * rec[1];
            mbp->mb_vcashflow[i] =
                cashflow_as_stored(trp->t_kind) ? rec[2] : mbp->mb_vprincipal[i] + mbp->mb_vinterest[i];
            mbp->mb_vbalance[i] = bshare * rec[3];
        }
        /* f: the stripped record. */
        if (strip) cmo_strip_dskiot_cf(cmop, trp, rec, pshare, ishare, bshare, bshare);
        /* g: the surplus of the element's period. */
        if (surplus_v)
            surplus_v[i] = i > 0 && p <= cmop->cmo_run_last_period && p < surplus_n ? scale * surplus_store[p] * ishare
                                                                                      : 0.0;
        /* h: the as-of notional of ordinary tranches. */
        if (i == 0 && ((trp->t_kind >= 0 && trp->t_kind <= 2) || trp->t_kind == 9 || trp->t_kind == 15)) rec[15] = rec[11];
        /* i: the host's result vectors of the tranche. */
        if (i < hv.n)
            for (int f = hv.lo; f <= hv.hi; f++)
                if (hv.real[f]) hv.fields[f][i] = rec[f];
        /* j: the dated sub-payments of a known period. */
        if (i > 0 && p < cmop->cmo_run_first_period && !pv_running(cmop)) {
            bool before = false;
            const int k = cm_hist_index(cmop, p, &before);
            if (!before) {
                subs.extra = extra * pshare;
                subs.s_i = ishare * scale;
                subs.s_p = pshare * scale;
                subs.build(i, rec, paydate, regular_date, reported_chain(trp, k));
            }
        }
        /* k: periods before the entitlement join element 1. */
        if ((flags & MAKE_UTILMB_RUN_START) && i == 2 && shift > j - 2) {
            mbp->mb_vprincipal[1] += mbp->mb_vprincipal[2];
            mbp->mb_vinterest[1] += mbp->mb_vinterest[2];
            mbp->mb_vcashflow[1] += mbp->mb_vcashflow[2];
            mbp->mb_vbalance[1] = mbp->mb_vbalance[2];
            if (surplus_v) surplus_v[1] += surplus_v[2];
            if (hv.n > 2)
                for (int f = hv.lo; f <= hv.hi; f++) {
                    if (!hv.real[f]) continue;
                    double *v = hv.fields[f];
                    v[1] = balance_like[f] ? v[2] : v[1] + v[2];
                }
            i--;
        }
    }
    /* 11: the basis, notional and averaged vectors of the elements. */
    int kept_n = 0;
    bool kept_notional = false, kept_basis = false;
    if (per0 <= last) {
        const int n = last - per0 + 1;
        auto host = [&](int f) -> double * { return hv.real[f] && n <= hv.n ? hv.fields[f] : nullptr; };
        auto copy = [n](double *to, const double *from) {
            if (to && from) std::copy(from, from + n, to);
        };
        if (cmop->cmo_asset_types_declared)
            if (double *v = host(86)) v[n - 1] = 0.0;
        /* A group's or another tranche's balance as the basis is a
        ** formula too: the run's basis of each period is kept. */
        if (trp->t_py_basis == PY_BASIS_FORMULA)
            copy(mbp->mb_vpy_basis_bal, host(91));
        else if (double *v = host(91))
            copy(v, trp->t_py_basis_kind == 2 ? host(11) : mbp->mb_vbalance);
        QELM *qelmp = cmop->cmo_assoc_qelmp;
        const int basis_type = qelmp ? cmo_get_tranche_py_basis_type(qelmp, cmop, trp, 0) : trp->t_py_basis;
        if (basis_type == PY_BASIS_NOTIONAL_BAL) copy(mbp->mb_vnotional, host(11));
        kept_n = n;
        kept_notional = basis_type == PY_BASIS_NOTIONAL_BAL && mbp->mb_vnotional && host(11);
        kept_basis = trp->t_py_basis == PY_BASIS_FORMULA && mbp->mb_vpy_basis_bal && host(91);
    }

    /* 12: element 0 carries no flows. */
    mbp->mb_vprincipal[0] = mbp->mb_vinterest[0] = mbp->mb_vcashflow[0] = 0;
    if (scale > 0 ? mbp->mb_vbalance[0] / scale < 0.0005 : mbp->mb_vbalance[0] < 0.0005) mbp->mb_vbalance[0] = 0;

    /* 13: the scalars. */
    cmop->cmo_utilmb_start = 0;
    cmop->cmo_utilmb_length = nper;
    cmop->cmo_utilmb_first_period = per0 + 1;
    mbp->mb_freq = 12;
    mbp->mb_delay_days = (int16_t)trp->t_delay;
    mbp->mb_balance = mbp->mb_vbalance[0];
    const double base = frac * trp->t_origbal * bshare;
    const double alt = frac * trp->t_orig_notional_bal * bshare;
    mbp->mb_factor = base > 0.01 ? mbp->mb_balance / base : alt > 0.01 ? mbp->mb_balance / alt : 0.0;
    if (keptp && keepable && !cmop->cmo_qelmtpmt_inuse)
        keep_flows(cmop, *keptp, key, mbp, span, kept_n, kept_notional, kept_basis, surplus_v != nullptr);
    return mbp;
}

void cmo_recalc_combo_tranche(CMO *cmop, TRANCHE *trp, int period, int element, double *prev_balp,
                              double *prev_notionalp, double *vprev_bal, double *vprev_notional, double *outp,
                              double scale)
{
    std::fill(outp, outp + DSKIOT_NFIELDS, 0.0);
    double prev_bal = *prev_balp, prev_notional = *prev_notionalp;
    const double *rec = cmop->cmo_dskiot;
    const bool read_prev = period > 0 && element < 0;
    if (read_prev) {
        cm_read_tranche_extended(cmop, trp->t_trancheno, period - 1, 0, scale);
        prev_bal = rec[3];
        prev_notional = rec[11];
    }
    int k = 0;
    for (TR_COMPONENT *cp = trp->t_components; cp; cp = cp->trc_next, k++) {
        TRANCHE *ctp = cp->trc_trp;
        if (!ctp) continue;
        /* The shares weight the balance and the notional: no principal
        ** share keeps the whole balance; no interest share drops the
        ** notional unless neither share is given. */
        const double a = cp->trc_prin_factor, b = cp->trc_int_factor;
        double wb = a == 0.0 ? 1.0 : a;
        const double wn = b != 0.0 ? b : a != 0.0 ? 0.0 : 1.0;
        if (trp->t_notional_type == TRANCHE_NOTIONAL_PART && ctp->t_notional_type == TRANCHE_NOTIONAL_ALL) wb = 0.0;
        if (read_prev) {
            cm_read_tranche_extended(cmop, ctp->t_trancheno, period - 1, 0, scale);
            cmo_strip_dskiot_cf(cmop, ctp, cmop->cmo_dskiot, a, b, wb, wn);
            vprev_bal[k] = rec[3];
            vprev_notional[k] = rec[11];
        }
        cm_read_tranche_extended(cmop, ctp->t_trancheno, period, 0, scale);
        cmo_strip_dskiot_cf(cmop, ctp, cmop->cmo_dskiot, a, b, wb, wn);
        if (element == 0 || period == 0) {
            vprev_bal[k] = rec[3];
            vprev_notional[k] = rec[11];
        }
        for (int f = 0; f < DSKIOT_NFIELDS; f++)
            cmo_accum_comp_dskiofld(cmop, 0, f, outp, rec, vprev_bal[k], vprev_notional[k]);
        vprev_bal[k] = rec[3];
        vprev_notional[k] = rec[11];
    }
    if (trp->t_kind != TRANCHE_KIND_SYMVAR) outp[2] = outp[0] + outp[1];
    if (element == 0 || period == 0) {
        prev_bal = outp[3];
        prev_notional = outp[11];
    }
    cmo_waccum_dskioflds(cmop, 0, outp, prev_bal, prev_notional);
    *prev_balp = outp[3];
    *prev_notionalp = outp[11];
}

/* ---- Entries of later forms ---- */

void cmo_accum_comp_dskiofld(CMO *, int mode, int field, double *accp, const double *compp, double wb, double wn)
{
    const double x = compp[field];
    if (field == 23) {
        if (x > accp[23]) accp[23] = x;
        return;
    }
    if (mode == 1) {
        accp[field] += field == 19 || field == 22 ? wb * x : x;
        return;
    }
    switch (field) {
    case 86: accp[86] += compp[3] * x; return;
    case 89:
    case 90:
    case 92: accp[field] += wn * x; return;
    case 22: accp[22] += wb * x; return;
    default: accp[field] += x; return;
    }
}

void cmo_waccum_dskioflds(CMO *, int mode, double *accp, double total_bal, double total_notional)
{
    if (mode == 0 && accp[3] != 0) accp[86] /= accp[3];
    if (total_bal == 0) return;
    if (mode == 1) {
        accp[19] /= total_bal;
        accp[22] /= total_bal;
        return;
    }
    accp[22] /= total_bal;
    /* Without a combined notional the notional-weighted sums are 0 and
    ** stay so. */
    if (total_notional != 0) {
        accp[90] /= total_notional;
        accp[89] /= total_notional;
        accp[92] /= total_notional;
    }
    accp[90] = std::trunc(accp[90] + 0.49999);
}

namespace {

/* Fields each share scales, by tranche class; -1 ends a list. */
struct StripClass {
    const int *p, *i, *b, *n;
};

const int kEnd[] = {-1};
const int kRegP[] = {0, 4, 6, 12, 13, 14, 16, 17, 18, 26, 27, 28, 33, 87, 88, -1};
const int kRegI[] = {1, 5, 7, 8, 9, 10, 19, 20, 24, 25, 29, 30, 31, 32, 34, 35, 37, 38, -1};
const int kRegB[] = {3, 85, -1};
const int kRegN[] = {11, 15, -1};
const int kColP[] = {0,  4,  8,  9,  12, 15, 16, 17, 27, 38, 40, 43, 44, 45, 46, 47, 48, 49, 50, 51,
                     53, 54, 55, 56, 57, 59, 61, 62, 63, 65, 67, 74, 75, 79, 80, 81, 82, -1};
const int kColI[] = {1,  5,  6,  7,  10, 18, 19, 20, 21, 22, 23, 24, 25, 26, 28, 29, 30, 31, 33, 34,
                     35, 37, 39, 41, 42, 58, 60, 64, 66, 68, 69, 70, 72, 73, 76, 78, 83, 84, -1};
const int kColB[] = {3, 11, 13, 14, 36, 52, 85, -1};
const int kCrdI[] = {0, 1, 2, 4, 6, 7, 8, 9, 12, 13, 16, 18, 19, 20, 37, 38, -1};
const int kCrdB[] = {3, 11, 14, 17, -1};
const int kExpI[] = {1, 4, 6, -1};
const int kExpB[] = {3, -1};

const StripClass kRegular = {kRegP, kRegI, kRegB, kRegN};
const StripClass kCollat = {kColP, kColI, kColB, kEnd};
const StripClass kCredit = {kEnd, kCrdI, kCrdB, kEnd};
const StripClass kExpense = {kEnd, kExpI, kExpB, kEnd};
const StripClass kNone = {kEnd, kEnd, kEnd, kEnd};

const StripClass &strip_class(const TRANCHE *trp)
{
    if (collat_like(trp)) return kCollat;
    if (trp->t_credit) return kCredit;
    if (trp->t_expensep) return kExpense;
    if (trp->t_kind == TRANCHE_KIND_SYMVAR) return kNone;
    return kRegular;
}

void scale_fields(double *recp, const int *fields, double factor)
{
    for (; *fields >= 0; fields++) recp[*fields] *= factor;
}

} // namespace

void cmo_strip_dskiot_cf(CMO *, TRANCHE *trp, double *recp, double pfactor, double ifactor, double bfactor,
                         double nfactor)
{
    const StripClass &c = strip_class(trp);
    scale_fields(recp, c.p, pfactor);
    scale_fields(recp, c.i, ifactor);
    scale_fields(recp, c.b, bfactor);
    scale_fields(recp, c.n, nfactor);
}

void cm_read_tr_unscale_pbbr_frac(CMO *cmop, TRANCHE *trp, double *recp, int period, double *extrap, int64_t *datep,
                                  double prev_bal)
{
    if (extrap) *extrap = 0.0;
    if (period >= cmop->cmo_run_first_period) return;
    if (collat_like(trp) || trp->t_credit || trp->t_expensep || trp->t_kind == TRANCHE_KIND_SYMVAR) return;
    const BLOCK *bp = first_block(cmop, trp);
    if (!bp) return;
    /* The reductions in force at the period and the period before. */
    const PBBR *e1 = cm_get_pbbrp(cmop, bp, cm_curper_to_deal_paydate(cmop, period));
    const PBBR *e0 = cm_get_pbbrp(cmop, bp, cm_curper_to_deal_paydate(cmop, period - 1));
    const PBBR *startp = bp->pb_pbbr_start;
    const double base = startp && startp->pbbr_balance > 0 ? 1.0 / startp->pbbr_factor : 1.0;
    const double f_end = e1 && e1->pbbr_factor > 0 ? e1->pbbr_factor * base : base;
    /* An entry that applies from the period before pays the period's flows
    ** on the earlier reduction. */
    double f_flow = f_end;
    if (e1 && e1->pbbr_when == 1) f_flow = e0 && e0->pbbr_factor > 0 ? e0->pbbr_factor * base : base;
    cmo_strip_dskiot_cf(cmop, trp, recp, f_flow, f_flow, f_flow, f_flow);
    recp[2] *= f_flow;
    if (f_end != f_flow) {
        static const int kPeriodEnd[] = {3, 9, 11, 18, 26, 29, 31, 34, 35, 87, 91};
        for (int f : kPeriodEnd) recp[f] *= f_end / f_flow;
    }
    /* A reduction taking effect in the period pays the difference out as
    ** principal. */
    if (e1 != e0) {
        const double extra = e1->pbbr_balance > 0 ? (e0->pbbr_balance / e1->pbbr_balance - 1.0) * recp[3] : prev_bal;
        recp[0] += extra;
        if (extrap) *extrap = extra;
        if (datep && e1->pbbr_date) *datep = e1->pbbr_date;
    }
}

void cmo_use_reported_hist_payment_date(CMO *cmop, TRANCHE *trp, int period, int64_t *datep)
{
    if (!trp || !datep || !trp->t_hist_paydates || period >= cmop->cmo_run_first_period) return;
    bool before = false;
    const int k = cm_hist_index(cmop, period, &before);
    if (before || k < 0 || k >= trp->t_n_hist_pmts) return;
    if (trp->t_hist_paydates[k] != 0) *datep = trp->t_hist_paydates[k];
}

QELMTPMT *cm_get_qelmtpmtp(CMO *cmop)
{
    QELMTPMT *qp = cmop->cmo_qelmtpmt_free;
    if (qp)
        cmop->cmo_qelmtpmt_free = qp->qtp_pool_next;
    else
        qp = (QELMTPMT *)norvasys_sizemalloc_exact(sizeof(QELMTPMT), &cmop->cmo_sys, nullptr);
    /* A record comes back cleared: a list built by an earlier call must not
    ** show through. */
    memset(qp, 0, sizeof *qp);
    qp->qtp_element = -1;
    qp->qtp_pool_next = cmop->cmo_qelmtpmt_inuse;
    cmop->cmo_qelmtpmt_inuse = qp;
    return qp;
}

void cm_release_qelmtpmts(CMO *cmop)
{
    while (QELMTPMT *qp = cmop->cmo_qelmtpmt_inuse) {
        cmop->cmo_qelmtpmt_inuse = qp->qtp_pool_next;
        qp->qtp_pool_next = cmop->cmo_qelmtpmt_free;
        cmop->cmo_qelmtpmt_free = qp;
    }
}

void cm_free_qelmtpmt_pool(CMO *cmop)
{
    cm_release_qelmtpmts(cmop);
    while (QELMTPMT *qp = cmop->cmo_qelmtpmt_free) {
        cmop->cmo_qelmtpmt_free = qp->qtp_pool_next;
        norvasys_free(qp, sizeof(QELMTPMT), &cmop->cmo_sys, nullptr);
    }
}

QELMTPMT *cmo_utilmb_subpayments(CMO *cmop, int element)
{
    if (element <= 0) return nullptr;
    for (QELMTPMT *qp = cmop->cmo_qelmtpmt_inuse; qp; qp = qp->qtp_pool_next)
        if (qp->qtp_element == element) return qp;
    return nullptr;
}
