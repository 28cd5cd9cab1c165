/*
** Student loans at the end of a period: the period's MB vectors corrected
** for pending and capitalised interest, interest subsidy and special
** allowance with their delay queues, the consolidation, repayment and
** servicing fees and the IBR payoff; the cohorts under the term stretch;
** the loan kept open while subsidies are owed; the nine student-loan
** amounts into the loan's group and its status stages (see cmostl_run.h).
*/
#include "engine/loanstep/cmostl_run.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/loanstep/cmombs_user_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"

namespace {

/* The deal's special-allowance haircut variable type. */
constexpr int kStdvarStlSapHaircut = 52;

void add(double *v, int p, double x)
{
    if (v) v[p] += x;
}

/* Passes a payment through a delay queue of lag + 1 slots: the new amount
** goes into the last slot, the first slot is paid now, and the rest moves
** one slot forward. Returns the amount paid. */
double through_queue(CMO *cmop, double *q, int lag, double amount, const char *what)
{
    if (lag < 0 || lag > STL_MAX_LAG)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_STL_CURPER_END: ", what, " lag outside 0 .. 12");
    if (lag == 0) return amount;
    q[lag] = amount;
    const double paid = q[0];
    for (int i = 1; i <= lag; i++) q[i - 1] = q[i];
    q[lag] = 0;
    return paid;
}

/* The pending balances the period's delinquency base counts. */
double pending_balances(const MB_WORK *wp)
{
    if (wp->w_no_pipeline_info == 1) return 0;
    double b = wp->w_def_pipeline + wp->w_delinq_bal;
    if (wp->w_forb_has_b) b += wp->w_forb_b + wp->w_forb_liq_b;
    return b;
}

/* The nine student-loan amounts of a state, in the order of the groups'
** student-loan vectors; the deferred interest (0) and the units (7) are
** balances, the others flows of the period. */
std::array<double, 9> nine_amounts(const STL_STATE *st)
{
    return {st->stl_defint_bal, st->stl_capint,        st->stl_cons_fee_amt,
            st->stl_isp_pmt,    st->stl_sap_pmt,       st->stl_repay_fee_amt,
            st->stl_extra_amt,  st->stl_units_amt,     st->stl_capint_short};
}

/* A state's nine amounts into the loan's subset groups of the kinds given,
** while the loan's own group collects. */
void to_subset_groups(CMO *cmop, POOL_INFO *pip, MB *mbp, GROUP *own, int p, int kinds, bool open,
                      const STL_STATE *st)
{
    const std::array<double, 9> amt = nine_amounts(st);
    mbu_subset_distribute(cmop, pip, mbp, own, p, kinds, [&](GROUP *sg, double flow_share, double bal_share) {
        if (!open) return;
        for (int i = 0; i < 9; i++) add(sg->group_vstl_misc[i], p, (i == 0 || i == 7 ? bal_share : flow_share) * amt[i]);
    });
}

/* The pool's membership codes and the deal's current cohort, kept while
** each cohort reaches the subset groups by its own codes, and put back on
** every way out. A record the pool lacks is made first, so that the
** cohorts share it; one made here is freed at the end. */
class CohortMembership {
public:
    CohortMembership(CMO *cmop, POOL_INFO *pip, bool active) : cmop_(cmop), pip_(pip), cohort_(cmop->cmo_stl_cohortp)
    {
        if (!active) return;
        PI_SUBSET_GROUPS *r = pip->pi_subset_groups;
        if (!r || r == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP) {
            if (GROUP *own = cm_groupp_or_die(cmop, pip->pi_groupno)) cmo_setup_pip_subset_groups(cmop, own, pip, 1, 1);
            r = pip->pi_subset_groups;
            made_ = r && r != &CMO_PI_INTERNAL_DUMMY_NOT_SETUP && !cm_subset_groups_shared(r);
        }
        if (!r || r == &CMO_PI_INTERNAL_DUMMY_NOT_SETUP || cm_subset_groups_shared(r) || !r->psg_groupnos) return;
        rec_ = r;
        codes_.assign((size_t)std::max((int)r->psg_n, 0) + 1, 0);
        cm_save_subsetg_belong(cmop, pip, r, &marker_, codes_.data(), (int)codes_.size());
    }
    ~CohortMembership()
    {
        cmop_->cmo_stl_cohortp = cohort_;
        if (rec_) cm_restore_subsetg_belong(cmop_, pip_, rec_, marker_, codes_.data(), (int)codes_.size());
        if (made_) cm_free_pi_subset_groups(cmop_, pip_);
    }
    CohortMembership(const CohortMembership &) = delete;
    CohortMembership &operator=(const CohortMembership &) = delete;
    PI_SUBSET_GROUPS *record() const { return rec_; }

private:
    CMO *cmop_;
    POOL_INFO *pip_;
    void *cohort_;
    PI_SUBSET_GROUPS *rec_ = nullptr;
    bool made_ = false;
    int16_t marker_ = -1;
    std::vector<unsigned char> codes_;
};

} // namespace

void cm_stl_curper_end(CMO *cmop, POOL_INFO *pip, MB *mbp, MB_WORK *wp, WAD *wadp)
{
    PI_STL *stlp = cm_pip_stlp(pip);
    if (!stlp) return;
    STL_STATE *st = &stlp->stl_state;
    const int p = wp->w_per;

    /* 1. Interest waiting to be capitalised. */
    if (st->stl_capint_pending > 0) {
        const double c = st->stl_capint_pending * (wadp ? wadp->wad_smm : 0);
        if (c > 0) {
            add(mbp->mb_vprincipal, p, -c);
            add(mbp->mb_vcashflow, p, -c);
            if (mbp->mb_vprepaypenalty && wadp && wadp->wad_prepay != 0) {
                const double q = mbp->mb_vprepaypenalty[p] * c / wadp->wad_prepay;
                mbp->mb_vprepaypenalty[p] -= q;
                add(mbp->mb_vinterest, p, -q);
                add(mbp->mb_vcashflow, p, -q);
            }
            if (wadp) wadp->wad_prepay -= c;
        }
        const double d = st->stl_capint_sched;
        if (d > 0) {
            add(mbp->mb_vprincipal, p, -d);
            add(mbp->mb_vcashflow, p, -d);
            if (mbp->mb_vschedprincipal) {
                const double e = wadp ? std::min(d, std::max(wadp->wad_final_pmt, 0.0)) : 0.0;
                if (wadp) wadp->wad_final_pmt -= e;
                mbp->mb_vschedprincipal[p] -= e;
                if (mbp->mb_vballoonext) mbp->mb_vballoonext[p] = std::max(mbp->mb_vballoonext[p] - e, 0.0);
            }
        }
        st->stl_capint_pending *= wp->w_surv_frac;
        if (wp->w_bal - st->stl_capint_pending < 0.0005) {
            add(mbp->mb_vbalance, p, -wp->w_bal);
            add(mbp->mb_vperf_balance, p, -wp->w_bal);
            const double x = st->stl_capint_pending - wp->w_bal;
            if (x >= 0.0005) {
                add(mbp->mb_vprincipal, p, -x);
                add(mbp->mb_vschedprincipal, p, -x);
                add(mbp->mb_vcashflow, p, -x);
            }
            st->stl_capint_pending = 0;
            wp->w_bal = 0;
        }
    }

    /* 2. Capitalised interest. */
    if (wp->w_capint_bal < st->stl_capint) {
        const double d = st->stl_capint - wp->w_capint_bal;
        add(mbp->mb_vinterest, p, d);
        add(mbp->mb_vprincipal, p, -d);
        add(mbp->mb_vschedprincipal, p, -d);
    }

    /* 3, 4. Interest subsidy. */
    st->stl_isp_pmt = st->stl_isp_new = st->stl_isp_pending = st->stl_cohort_isp_accrued = 0;
    if (stlp->pistl_isp) {
        bool earns = true;
        const int s = st->stl_status;
        if (s >= STL_SCHOOL && s <= STL_DEFERRAL) {
            st->stl_isp_new = st->stl_first_fee_per < p ? (mbp->mb_vinterest ? mbp->mb_vinterest[p] : 0) +
                                                              (mbp->mb_vservfeeamt ? mbp->mb_vservfeeamt[p] : 0)
                                                        : 0;
        } else if (s == STL_IN_IBR && p <= st->stl_status5_per + 36) {
            st->stl_isp_new = st->stl_isp_base;
        } else {
            earns = false;
        }
        if (earns) {
            const bool irregular = wp->w_accr_frac > 0 && wp->w_accr_frac != wp->w_accr_frac_pmt;
            if (p == 1 && !cmop->cmo_no_isp_catchup && !irregular &&
                (st->stl_isp_start_per < p || st->stl_isp_start_frac < 0) && stlp->pistl_isp_pay_period > 0) {
                const double a =
                    (stlp->pistl_isp_pay_period - std::max(st->stl_isp_to_next_pay, 1)) * st->stl_isp_new;
                st->stl_isp_new += a;
                add(mbp->mb_vinterest, 1, a);
                add(mbp->mb_vcashflow, 1, a);
            }
            st->stl_isp_accrued += st->stl_isp_new;
            add(mbp->mb_vinterest, p, -st->stl_isp_new);
            add(mbp->mb_vcashflow, p, -st->stl_isp_new);
            if (p <= st->stl_isp_start_per && st->stl_isp_start_frac >= 0) {
                const double target = p < st->stl_isp_start_per ? 0 : st->stl_isp_base * st->stl_isp_start_frac;
                if (target != st->stl_isp_new) {
                    st->stl_isp_accrued += target - st->stl_isp_new;
                    st->stl_isp_new = target;
                }
            }
        }
        cm_stl_process_isp_pmt(cmop, pip, stlp, st, mbp, p);
    }

    /* 5. Special allowance. */
    double sap_queue_sum = 0;
    st->stl_sap_pmt = 0;
    if (stlp->pistl_sap) {
        if (--st->stl_sap_to_next_pay <= 0) {
            st->stl_sap_to_next_pay = stlp->pistl_sap_pay_period;
            st->stl_sap_pmt = st->stl_sap_accrued;
            st->stl_sap_accrued = 0;
        }
        if (st->stl_sap_lag >= 1) {
            st->stl_sap_pmt = through_queue(cmop, st->stl_sap_queue, st->stl_sap_lag, st->stl_sap_pmt, "special-allowance");
            for (int i = 0; i <= st->stl_sap_lag; i++) sap_queue_sum += std::fabs(st->stl_sap_queue[i]);
        }
        const int k = cmop->cmo_stdvar_vars ? cmop->cmo_stdvar_vars[kStdvarStlSapHaircut] : 0;
        if (st->stl_sap_pmt > 0 && k > 0) st->stl_sap_pmt *= 1.0 - cm_eval_stdvar(cmop, k, cmop->cmo_collatper, pip) * 0.01;
        add(mbp->mb_vinterest, p, st->stl_sap_pmt);
        add(mbp->mb_vcashflow, p, st->stl_sap_pmt);
    }

    /* 6. Consolidation fee. */
    double cons_queue_sum = 0;
    st->stl_cons_fee_amt = 0;
    if (stlp->pistl_cons_fee > 0) {
        double fee = 0;
        if (st->stl_first_fee_per < p) {
            fee = (wp->w_bal + pending_balances(wp) + wp->w_defint_bal) * stlp->pistl_cons_fee / 1200.0;
            if (p <= st->stl_cons_start_per && st->stl_cons_start_frac >= 0)
                fee = p < st->stl_cons_start_per ? 0 : fee * st->stl_cons_start_frac;
        }
        if (st->stl_cons_fee_lag >= 1) {
            fee = through_queue(cmop, st->stl_cons_fee_queue, st->stl_cons_fee_lag, fee, "consolidation-fee");
            for (int i = 0; i <= st->stl_cons_fee_lag; i++) cons_queue_sum += st->stl_cons_fee_queue[i];
        }
        st->stl_cons_fee_amt = fee;
        if (fee > 0) {
            add(mbp->mb_vinterest, p, -fee);
            add(mbp->mb_vcashflow, p, -fee);
        }
    }

    /* 7. Repayment fee, capitalised once. */
    st->stl_repay_fee_amt = 0;
    if (stlp->pistl_repayment_fee > 0 && st->stl_repay_fee_per == p && stlp->pistl_status != STL_REPAY) {
        const double f = stlp->pistl_repayment_fee * wp->w_bal * 0.01;
        wp->w_bal += f;
        add(mbp->mb_vinterest, p, f);
        add(mbp->mb_vprincipal, p, -f);
        add(mbp->mb_vbalance, p, f);
        add(mbp->mb_vperf_balance, p, f);
        st->stl_repay_fee_amt = f;
    }

    /* 8. The loan's servicing fee. */
    if (mbp->mb_vservfeeamt) {
        double &fee = mbp->mb_vservfeeamt[p];
        const double before = fee;
        switch (stlp->pistl_servfee_method) {
        case 1: fee = std::min(fee, st->stl_servfee_amt); break;
        case 2: fee = std::max(fee, st->stl_servfee_amt); break;
        default: fee += st->stl_servfee_amt; break;
        }
        const double d = fee - before;
        if (d != 0) {
            add(mbp->mb_vinterest, p, -d);
            add(mbp->mb_vcashflow, p, -d);
            /* The accrual follows the optimal interest it was made from. */
            if (mbp->mb_voptimalinterest) mbp->mb_voptimalinterest[p] -= d;
            if (mbp->mb_vaccrual) mbp->mb_vaccrual[p] -= d;
        }
    }

    /* 9. IN_IBR and POST_IBR end 300 months after IBR began. */
    if ((st->stl_status == STL_IN_IBR || st->stl_status == STL_POST_IBR) && p == st->stl_status5_per + 300) {
        add(mbp->mb_vprincipal, p, wp->w_bal);
        add(mbp->mb_vcashflow, p, wp->w_bal);
        if (mbp->mb_vbalance) mbp->mb_vbalance[p] = 0;
        if (mbp->mb_vperf_balance) mbp->mb_vperf_balance[p] = 0;
        if (wadp) wadp->wad_prepay += wp->w_bal;
        wp->w_bal = wp->w_surv_frac = wp->w_bal_mult = 0;
        mbp->mb_unpaid_at_maturity = 0;
        add(mbp->mb_vinterest, p, wp->w_defint_bal);
        add(mbp->mb_vcashflow, p, wp->w_defint_bal);
        wp->w_defint_bal = 0;
    }

    /* 10, 11. */
    st->stl_defint_bal = wp->w_defint_bal;
    st->stl_units_amt = stlp->pistl_units * wp->w_bal_mult;
    if (st->stl_model == 2) cm_stl_cohorts_curper_end(cmop, pip, mbp, wp, stlp);

    /* 12. Open while subsidies are owed. */
    if (!(p < wp->w_remterm && wp->w_bal >= 1e-10)) {
        if (wp->w_bal < 1e-10) wp->w_bal = 0;
        const double owed = std::max({st->stl_isp_accrued, std::fabs(st->stl_sap_accrued), st->stl_cohort_isp_accrued,
                                      st->stl_isp_pending, sap_queue_sum, cons_queue_sum});
        if (owed > 0.01) {
            if (p >= wp->w_remterm) wp->w_remterm = (int16_t)std::min((int)wp->w_remterm + 1, (int)wp->w_max_per);
            if (wp->w_bal == 0) wp->w_bal = 1e-10;
        }
    }

    /* 13. The nine amounts into the loan's group. */
    GROUP *g = cm_groupp_or_die(cmop, pip->pi_groupno);
    if (!g) return; /* quiet error mode: the loan's groups are skipped */
    const bool open = (g->group_paid_down_cap == 0 || p <= g->group_paid_down_cap) && !(wadp && wadp->wad_status == 2);
    if (open)
        for (int i = 0; i < 9; i++) add(g->group_vstl_misc[i], p, nine_amounts(st)[i]);

    /* 14. Subset groups and status stages. */
    const bool stopped = cmop->cmo_collat_stop && p >= cmop->cmo_collat_stop_per;
    auto stage = [&](int s, double bal, double defint) {
        if (!cmop->cmo_has_stl_stages || !open || s < 0 || s >= STL_N_STATUS) return;
        if (!stopped) add(g->group_vstl_stage[s][0], p, bal);
        add(g->group_vstl_stage[s][1], p, defint);
    };
    const bool subsets = cmop->cmo_n_subset_groups > 0;
    if (st->stl_model != 2) {
        if (subsets) to_subset_groups(cmop, pip, mbp, g, p, MBU_SUBSET_ALL, open, st);
        const STL_STCHG *c = cm_get_cur_stchgp(cmop, stlp, st, p + 1);
        stage(c ? c->stchg_status : st->stl_status, wp->w_bal, st->stl_defint_bal);
        return;
    }
    /* Under the term stretch the strip, WAC IO and PNOTE groups take the
    ** loan's amounts; the plain subset groups take each cohort's, by the
    ** cohort's own membership, with the cohort current for the deal's
    ** formulas. */
    if (subsets) to_subset_groups(cmop, pip, mbp, g, p, MBU_SUBSET_SHARED, open, st);
    CohortMembership saved(cmop, pip, subsets);
    for (STL_COHORT *c : st->stl_cohortp) {
        if (!c) continue;
        if (subsets) {
            cm_restore_subsetg_belong(cmop, pip, saved.record(), c->stlc_belong_n, c->stlc_belong, c->stlc_belong_cap);
            cmop->cmo_stl_cohortp = c;
            to_subset_groups(cmop, pip, mbp, g, p, MBU_SUBSET_PLAIN, open, &c->stlc_state);
        }
        stage(c->stlc_state.stl_status, c->stlc_bal, c->stlc_state.stl_defint_bal);
        if (subsets)
            cm_save_subsetg_belong(cmop, pip, saved.record(), &c->stlc_belong_n, c->stlc_belong, c->stlc_belong_cap);
    }
}
