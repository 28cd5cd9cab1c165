/*
** Questions about one pool (information code 155): the selector in
** addl_info_no picks the question. Selectors run through a table of 268
** entries; a selector outside it, taken unsigned, and an entry without a
** question of its own succeed with nothing set.
** Only reads the pool; the deal keeps the amortisation phase records and
** the DEFERINT copy it hands to the host. The income and lease records of
** a whole-business asset (25, 26) are copies made once per entry, owned by
** the entry (freed with the asset) and handed out again by later requests;
** code 96 takes the lease copies back.
*/
#include <cstddef>
#include <algorithm>
#include <array>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs_pipinfo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

enum { N_SELECTORS = 268 };

using Selector = int (*)(CMO *, QELM_ADDL_INFO *, POOL_INFO *, int);

static_assert(QELM_PI_STL_N_STATUS == STL_N_STATUS, "one column per student-loan status");

/* The host reads the entries' copies through the public records: their
** leading fields must lie where the public layout puts them. */
static_assert(offsetof(PI_WB_INCOME, inc_next) == offsetof(QELM_PI_WB_INCOME, income_next) &&
                  offsetof(PI_WB_INCOME, inc_name) == offsetof(QELM_PI_WB_INCOME, income_name) &&
                  offsetof(PI_WB_INCOME, inc_kind) == offsetof(QELM_PI_WB_INCOME, income_type) &&
                  offsetof(PI_WB_INCOME, inc_expr) == offsetof(QELM_PI_WB_INCOME, income_formula),
              "income record layout");
static_assert(offsetof(PI_WB_LEASE, lease_next) == offsetof(QELM_PI_WB_LEASE, lease_next) &&
                  offsetof(PI_WB_LEASE, lease_origterm) == offsetof(QELM_PI_WB_LEASE, lease_origterm) &&
                  offsetof(PI_WB_LEASE, lease_remterm) == offsetof(QELM_PI_WB_LEASE, lease_remterm) &&
                  offsetof(PI_WB_LEASE, lease_offterm) == offsetof(QELM_PI_WB_LEASE, lease_offterm) &&
                  offsetof(PI_WB_LEASE, lease_pmtcalc_period) == offsetof(QELM_PI_WB_LEASE, lease_pmtcalc_period) &&
                  offsetof(PI_WB_LEASE, lease_curpmt) == offsetof(QELM_PI_WB_LEASE, lease_curpmt) &&
                  offsetof(PI_WB_LEASE, lease_pmt_expr) == offsetof(QELM_PI_WB_LEASE, lease_pmtcalc),
              "lease record layout");

enum : int { IN_INT = 1, IN_PTR = 2, IN_STR = 4 };
constexpr int kIncomeLease = 2;         /* LEASE in piwb_income_type_namelist */
constexpr double kNoAccruedInt = 9999999.0;

/* A formula's text: a formula is the address of its stored text. */
char *expr_text(EXPR e) { return e ? const_cast<char *>(reinterpret_cast<const char *>(e)) : nullptr; }

/* 0: the pool's currency. */
int currency(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    CURRENCY *cp = cm_get_pip_currency(cmop, pip);
    infop->retval_ptr = cp;
    if (cp) {
        cm_addlinfo_str(cmop, infop, cp->currency_code);
        infop->retval_int = cp->currency_number;
    }
    return 0;
}

/* 6: a child-deal asset's stated maturity, 0 otherwise. */
int stated_maturity(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_long = cm_get_pip_stated_maturity(cmop, pip);
    return 0;
}

/* 1 and 22: the pool's CUSIP and BBGID. */
int cusip(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (const char *t = cm_get_pip_cusip(cmop, pip)) cm_addlinfo_str(cmop, infop, t);
    return 0;
}

int bbgid(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (const char *t = cm_get_pip_bbgid(cmop, pip)) cm_addlinfo_str(cmop, infop, t);
    return 0;
}

/* 2 and 3. */
int is_paid_down(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_int = cm_get_pip_is_paid_down(cmop, pip);
    return 0;
}

int next_paydate(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_long = cm_get_pip_next_paydate(pip);
    return 0;
}

/* 4 and 5: what a child-deal asset's deal is. */
int assetback_type(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    const int t = cm_get_pip_reremic_assetback_type(cmop, pip);
    if (t == PI_NOT_SET_INT)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_GET_PI_INFO: GET_PI_ASSETBACK_TYPE could be called only for re-remic "
                                "POOL_INFO with REREMIC_CATEGORY=QELMDEALCAT_WHOLE_LOAN");
    infop->retval_int = t;
    return 0;
}

int reremic_category(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    const int c = cm_get_pip_reremic_category(cmop, pip);
    if (c == PI_NOT_SET_INT)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_GET_PI_INFO: GET_PI_REREMIC_CATEGORY could be called only for re-remic "
                                "POOL_INFO ");
    infop->retval_int = c;
    return 0;
}

/* 7 and 135: the gross rate of the pool, or of the copy of its terms as
** they stood before changes, and the text of its gross-rate formula. */
void gross_rate_of(QELM_ADDL_INFO *infop, const POOL_INFO *rp)
{
    if (rp->pi_coupon != PI_NOT_SET_DBL) {
        infop->retval_dbl = rp->pi_coupon;
        if (rp->pi_servfee != PI_NOT_SET_DBL) infop->retval_dbl = rp->pi_coupon + rp->pi_servfee;
    }
    if (rp->pi_servp && rp->pi_servp->piserv_expr_grossrate)
        infop->retval_str = expr_text(rp->pi_servp->piserv_expr_grossrate);
}

int grossrate(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    gross_rate_of(infop, pip);
    return 0;
}

int unmodified_grossrate(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (!pip->pi_servp) return 0;
    if (const POOL_INFO *up = cm_get_unmodified_pip(cmop, pip, 0)) gross_rate_of(infop, up);
    return 0;
}

/* 8: whether some pool gave LOANSTAT 90 or 180 (not 90P or 180P). */
int loanstat_90_180(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *, int)
{
    infop->retval_int = cmop->cmo_loanstat_style == 1 ? 1 : 0;
    return 0;
}

/* 10: the pool's forbearance treatment, else the deal's. */
int forbearance_treatment(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    const int own = pip->pi_servp ? pip->pi_servp->cmpiserv_forbear_method : 0;
    infop->retval_int = own ? own : cmop->cmo_forbearance_treatment;
    return 0;
}

/* 11 and 12: the servicing fee and the special-servicing fee rate, with
** their formulas' texts. */
int servfee(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_dbl = pip->pi_servfee - cm_addl_serv_fee(cmop, pip);
    if (pip->pi_servp && pip->pi_servp->cmpiserv_expr_servfee)
        infop->retval_str = expr_text(pip->pi_servp->cmpiserv_expr_servfee);
    return 0;
}

int special_servfee(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_dbl = 0;
    if (const INTRATE *rp = cm_get_pi_special_serv_intratep(cmop, pip, pip->pi_servp)) {
        infop->retval_dbl = rp->intrate_rate;
        if (rp->intrate_expr) infop->retval_str = expr_text(rp->intrate_expr);
    }
    return 0;
}

/* 13: the rate stage in force inpval_int months after the loan's age at
** the deal's start. */
int current_arm(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    PI_ARM *first = pip->pi_armp;
    if (!first) return 0;
    infop->retval_ptr = first->arm_next ? cm_get_current_armp(cmop, first, cm_cur_age_at_pars(cmop, pip), infop->inpval_int)
                                        : first;
    return 0;
}

/* 14, 15 and 17: marks of the terms as read. */
int wala_seasoned(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_int = pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_SEASONED) ? 1 : 0;
    return 0;
}

int sold_reo_amt(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    constexpr int kSoldReo = 7; /* SOLD_REO in loanstat_namelist */
    const PI_LOANSTAT *lp = static_cast<const PI_LOANSTAT *>(pip->pi_loanstatp);
    infop->retval_dbl = lp ? lp->pls_slots[kSoldReo].lss_pct * lp->pls_slots[kSoldReo].lss_balance * 0.01 : 0.0;
    return 0;
}

int tba_term_type(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    const bool tba = pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba != 0;
    infop->retval_int = !tba ? 0 : pip->pi_servp && (pip->pi_servp->cmpiserv_flags & PISERV_REMTERM_AS_DATE) ? 2 : 1;
    return 0;
}

/* 16: the original term; a child-deal asset's that of its child tranche's
** weighted-average pool, unless the deal takes its child-deal information
** from the child and the tranche states a maturity date: then, as when
** the term found is not positive, the pool's own. */
int origterm(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_int = pip->pi_origterm;
    if (!(pip->pi_cmop && pip->pi_child_trname)) return 0;
    TRANCHE *trp = cmo_child_trname_to_trp(cmop, pip->pi_cmop, pip->pi_child_trname, 0);
    if (trp && cm_get_reremic_info_from(cmop) == 1 && trp->t_maturity_date > 0) return 0;
    const POOL_INFO *wp = cm_get_tranche_wavg_pip(pip->pi_cmop, pip->pi_child_trname, nullptr);
    if (wp && wp->pi_origterm > 0) infop->retval_int = wp->pi_origterm;
    return 0;
}

/* 21: what became of a MEGA, GIANT or FULL pool of a deal that turns them
** into references to their underlying deals: 1 turned, else the reason
** recorded (2 group outside the partial groups, 3 balance at or below the
** threshold, 4 an update file of the underlying deal missing), 99 none. */
int mega_reremic_status(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    /* The conversion's marks in the servicing record's second flags. */
    enum { OUTSIDE_PARTIAL = 0x10, BELOW_MIN = 0x20, CDU_INCOMPLETE = 0x40, UNDERLYING_CFTYPE = 32 };
    infop->retval_int = 0;
    if (!(cmop->cmo_deal_mode == 4 || cmop->cmo_explode_pools == 1) || pip->pi_full_pool != 1) return 0;
    if (pip->pi_cftype == UNDERLYING_CFTYPE || pip->pi_child_trname) {
        infop->retval_int = 1;
        return 0;
    }
    infop->retval_int = 99;
    if (const CMO_PISERV_INFO *sp = pip->pi_servp) {
        if (sp->cmpiserv_flags2 & OUTSIDE_PARTIAL) infop->retval_int = 2;
        else if (sp->cmpiserv_flags2 & BELOW_MIN) infop->retval_int = 3;
        else if (sp->cmpiserv_flags2 & CDU_INCOMPLETE) infop->retval_int = 4;
    }
    return 0;
}

/* 27: the DEFERINT terms, in the deal's record buffer. */
int deferint(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    const PI_DEFERINT *dp = pip->pi_servp ? static_cast<const PI_DEFERINT *>(pip->pi_servp->cmpiserv_deferintp) : nullptr;
    if (!dp || dp->deferint_kind == 0) {
        infop->retval_int = 0;
        infop->retval_dbl = 0;
        return 0;
    }
    auto *rp = static_cast<QELM_PI_DEFERINT *>(cm_addlinfo_slot(cmop, ADDL_SLOT_PTR, sizeof(QELM_PI_DEFERINT)));
    rp->deferint_sacterm = dp->deferint_sacterm;
    rp->deferint_curamt = dp->deferint_curamt;
    infop->retval_int = 1;
    infop->retval_dbl = dp->deferint_curamt;
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_PTR, rp);
    return 0;
}

/* 9: the forbearance amounts, scaled. */
int forbearance_amt(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    double *v = static_cast<double *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VDBL, sizeof(double) * 4));
    if (const CMO_PISERV_INFO *sp = pip->pi_servp) {
        v[0] = sp->cmpiserv_forbear_total * sp->cmpiserv_forbear_factor;
        v[1] = sp->cmpiserv_forbear_as_loss * sp->cmpiserv_forbear_factor;
        v[2] = sp->cmpiserv_forbear_as_nonpbal * sp->cmpiserv_forbear_factor;
    }
    infop->retval_dbl = v[0];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VDBL, v);
    return 0;
}

/* 18: the student loan's months to each status, one column per status and
** one row per change of that status. */
int stl_nmon_to_status(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    const PI_STL *stl = cm_pip_stlp(pip);
    if (!stl)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_GET_PI_INFO: GET_PI_STL_NMON_TO_STATUS can only be called on student loan "
                                "asset");
    auto counts = [](const STL_STCHG *c) { return c->stchg_nmon >= 0 && c->stchg_status >= 0 && c->stchg_status < STL_N_STATUS; };
    int per_status[STL_N_STATUS] = {};
    for (const STL_STCHG *c = stl->pistl_wstl.wstl_changes; c; c = c->stchg_next)
        if (counts(c)) per_status[c->stchg_status]++;
    const int rows = std::max(1, *std::max_element(per_status, per_status + STL_N_STATUS));
    const int cells = rows * STL_N_STATUS;
    int32_t *v = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)(cells + 1)));
    std::fill(v, v + cells, -1);
    int next_row[STL_N_STATUS] = {};
    for (const STL_STCHG *c = stl->pistl_wstl.wstl_changes; c; c = c->stchg_next) {
        if (!counts(c)) continue;
        v[next_row[c->stchg_status]++ * STL_N_STATUS + c->stchg_status] =
            c->stchg_nmon == 0 ? QELM_PI_STL_NMON_AT_ONCE : c->stchg_nmon;
    }
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
    infop->retval_int = cells;
    return 0;
}

const AMORT_INFO *amort_of(const POOL_INFO *pip)
{
    return pip->pi_servp ? pip->pi_servp->cmpiserv_amortinfop : nullptr;
}

/* 19: the interest-only amount. */
int amort_io_amt(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (const AMORT_INFO *ap = amort_of(pip)) infop->retval_dbl = ap->amort_io_amt;
    return 0;
}

/* 20: the remaining term; a CONSTANT_PMT loan's own with its payment. */
int remterm(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_int = pip->pi_remterm;
    const AMORT_INFO *ap = amort_of(pip);
    if (ap && pip->pi_amort_type == AMORT_CONSTANT_PMT) {
        infop->retval_int = ap->amort_const_remterm;
        infop->retval_dbl = ap->amort_const_pmt;
    }
    return 0;
}

/* The deal's phase records grown to n: when it holds fewer, every old
** record goes and n new ones are made. */
QELM_PI_AMORT_PHASE **phase_records(CMO *cmop, int n)
{
    if (cmop->cmo_addl_n_amort_phases < n) {
        cm_free_addl_amort_phases(cmop);
        cmop->cmo_addl_amort_phases = static_cast<QELM_PI_AMORT_PHASE **>(
            norvasys_sizemalloc_exact((int64_t)sizeof(QELM_PI_AMORT_PHASE *) * n, &cmop->cmo_sys, nullptr));
        for (int i = 0; i < n; i++) cmop->cmo_addl_amort_phases[i] = nullptr;
        cmop->cmo_addl_n_amort_phases = n;
        for (int i = 0; i < n; i++)
            cmop->cmo_addl_amort_phases[i] = static_cast<QELM_PI_AMORT_PHASE *>(
                norvasys_sizemalloc_exact((int64_t)sizeof(QELM_PI_AMORT_PHASE), &cmop->cmo_sys, nullptr));
    }
    return cmop->cmo_addl_amort_phases;
}

/* 28: the amortisation phases. */
int amort_types(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    const AMORT_INFO *ap = amort_of(pip);
    const LOAN_AMSTAGE *stages = ap ? ap->amort_stages : nullptr;
    int n = 0;
    if (stages)
        for (const LOAN_AMSTAGE *s = stages; s; s = s->amstage_next) n++;
    else
        n = pip->pi_amort_type == AMORT_NONE && pip->pi_noamort_mos > 0 ? 2 : 1;
    const int room = std::max(n, 2);
    void **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(room + 1)));
    QELM_PI_AMORT_PHASE **recs = phase_records(cmop, room);
    for (int i = 0; i < n; i++) v[i] = recs[i];
    if (stages) {
        int i = 0;
        for (const LOAN_AMSTAGE *s = stages; s; s = s->amstage_next, i++) {
            recs[i]->amortph_start_month = s->amstage_start;
            recs[i]->amortph_amort_type = s->amstage_type;
        }
    } else {
        recs[0]->amortph_start_month = 1;
        recs[0]->amortph_amort_type = pip->pi_amort_type;
        if (n == 2) {
            recs[1]->amortph_start_month = pip->pi_noamort_mos + 1;
            recs[1]->amortph_amort_type = AMORT_REGULAR;
        }
    }
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
    infop->retval_int = n;
    return 0;
}

/* 23: the benefit programs: a student loan's own, else the servicing
** record's, when the program array is there. */
int benefit_program(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_ptr = nullptr;
    infop->retval_int = 0;
    const PI_STL *stl = cm_pip_stlp(pip);
    LOAN_BP_LIST *lp = stl ? stl->pistl_bplist
                           : pip->pi_servp ? static_cast<LOAN_BP_LIST *>(pip->pi_servp->cmpiserv_bp_list) : nullptr;
    if (!lp || !lp->lbp_programs) return 0;
    int n = 0;
    while (lp->lbp_programs[n]) n++;
    infop->retval_ptr = lp;
    infop->retval_int = n;
    return 0;
}

/* 24: the pool's accrued interest, asked from inside the host's pool
** cash-flow callback (the mark is on the deal that runs it, which may be
** a parent of the pool's deal). */
int accruedint(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    bool inside = false;
    for (const CMO *d = cmop; d && !inside; d = d->cmo_parent_cmop) inside = d->cmo_in_pool_cf_callback != 0;
    if (!inside)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_GET_PI_INFO,GET_PI_ACCRUEDINT can only be called within a pool_cf "
                                "callback function used by qelm_get_collat_cf()");
    const double a = cm_get_pip_accruedint(cmop, pip);
    if (a != kNoAccruedInt) infop->retval_dbl = a;
    return 0;
}

PI_WB *wb_of(const POOL_INFO *pip)
{
    return pip->pi_servp ? static_cast<PI_WB *>(pip->pi_servp->cmpiserv_wbp) : nullptr;
}

/* A shallow copy of a record, owned by its entry: the copy shares the
** texts and formulas and carries none of the entry's own links. */
template <class T>
T *copy_of(CMO *cmop, const T *own)
{
    auto *c = static_cast<T *>(norvasys_sizemalloc_exact((int64_t)sizeof(T), &cmop->cmo_sys, nullptr));
    *c = *own;
    return c;
}

/* 25: the income records, one copy per income made on first use and
** chained in list order; later requests hand the same copies out again. */
int wb_info(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_PTR | IN_STR)) return 1;
    infop->retval_ptr = nullptr;
    PI_WB *wb = wb_of(pip);
    if (!wb) return 0;
    for (PI_WB_INCOME *in = wb->wb_incomes; in; in = in->inc_next)
        if (!in->inc_handed_outp) {
            PI_WB_INCOME *c = copy_of(cmop, in);
            c->inc_leases = c->inc_cur_lease = nullptr;
            c->inc_handed_outp = nullptr;
            in->inc_handed_outp = c;
        }
    for (PI_WB_INCOME *in = wb->wb_incomes; in; in = in->inc_next)
        in->inc_handed_outp->inc_next = in->inc_next ? in->inc_next->inc_handed_outp : nullptr;
    if (wb->wb_incomes) infop->retval_ptr = wb->wb_incomes->inc_handed_outp;
    return 0;
}

/* 26: the lease records of the income record given, one copy per lease
** made on first use and chained in list order. Entries that an install of
** code 96 added already hand out the host's own record. */
int wb_info_lease(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_INT | IN_STR)) return 1;
    PI_WB *wb = wb_of(pip);
    if (!wb)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_GET_PI_INFO: GET_PI_WB_INFO_LEASE can only be used on WB asset");
    PI_WB_INCOME *in = wb->wb_incomes;
    while (in && !(infop->inpval_ptr && in->inc_handed_outp == infop->inpval_ptr)) in = in->inc_next;
    if (!in)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_GET_PI_INFO: GET_PI_WB_INFO_LEASE can't find matching INCOME in "
                                "inpval_ptr");
    if (in->inc_kind != kIncomeLease)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_GET_PI_INFO: GET_PI_WB_INFO_LEASE can only be called on lease type "
                                "INCOME");
    for (PI_WB_LEASE *e = in->inc_leases; e; e = e->lease_next)
        if (!e->lease_handed_outp) {
            PI_WB_LEASE *c = copy_of(cmop, e);
            c->lease_handed_outp = c->lease_in_forcep = nullptr;
            c->lease_added = 0;
            e->lease_handed_outp = c;
        }
    for (PI_WB_LEASE *e = in->inc_leases; e; e = e->lease_next)
        e->lease_handed_outp->lease_next = e->lease_next ? e->lease_next->lease_handed_outp : nullptr;
    infop->retval_ptr = in->inc_leases ? in->inc_leases->lease_handed_outp : nullptr;
    return 0;
}

/* 263 and 267: the rates before a modification, when given. */
int premod_wac(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (pip->pi_servp && pip->pi_servp->cmpiserv_premod_wac != 0) infop->retval_dbl = pip->pi_servp->cmpiserv_premod_wac;
    return 0;
}

int premod_servfee(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (pip->pi_servp && pip->pi_servp->cmpiserv_premod_servfee != 0)
        infop->retval_dbl = pip->pi_servp->cmpiserv_premod_servfee;
    return 0;
}

const std::array<Selector, N_SELECTORS> selectors = [] {
    std::array<Selector, N_SELECTORS> t{};
    t[GET_PI_CURRENCY] = currency;
    t[GET_PI_CUSIP] = cusip;
    t[GET_PI_IS_PAID_DOWN] = is_paid_down;
    t[GET_PI_NEXT_PAYDATE] = next_paydate;
    t[GET_PI_ASSETBACK_TYPE] = assetback_type;
    t[GET_PI_REREMIC_CATEGORY] = reremic_category;
    t[GET_PI_STATED_MATURITY] = stated_maturity;
    t[GET_PI_GROSSRATE] = grossrate;
    t[GET_PI_LOANSTAT_90_180] = loanstat_90_180;
    t[GET_PI_FORBEARANCE_TREATMENT] = forbearance_treatment;
    t[GET_PI_SERVFEE] = servfee;
    t[GET_PI_SPECIAL_SERVICING_FEE_RATE] = special_servfee;
    t[GET_PI_CURRENT_ARM] = current_arm;
    t[GET_PI_WALA_SEASONED] = wala_seasoned;
    t[GET_PI_LOANSTAT_SOLD_REO_AMT] = sold_reo_amt;
    t[GET_PI_ORIGTERM] = origterm;
    t[GET_PI_TBA_TERM_TYPE] = tba_term_type;
    t[GET_PI_MEGA_REREMIC_STATUS] = mega_reremic_status;
    t[GET_PI_BBGID] = bbgid;
    t[GET_PI_DEFERINT] = deferint;
    t[GET_PI_UNMODIFIED_GROSSRATE] = unmodified_grossrate;
    t[GET_PI_FORBEARANCE_AMT] = forbearance_amt;
    t[GET_PI_STL_NMON_TO_STATUS] = stl_nmon_to_status;
    t[GET_PI_AMORT_IO_AMT] = amort_io_amt;
    t[GET_PI_REMTERM] = remterm;
    t[GET_PI_BENEFIT_PROGRAM] = benefit_program;
    t[GET_PI_ACCRUEDINT] = accruedint;
    t[GET_PI_WB_INFO] = wb_info;
    t[GET_PI_WB_INFO_LEASE] = wb_info_lease;
    t[GET_PI_AMORT_TYPES] = amort_types;
    t[GET_PI_ARM_PREMOD_WAC] = premod_wac;
    t[GET_PI_ARM_PREMOD_SERVFEE] = premod_servfee;
    return t;
}();

} // namespace

int cm_addlinfo_get_pi_info(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (!pip)
        return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)",
                                QELMADDLINFO_GET_PI_INFO);
    int fr = 0;
    if (cm_addlinfo_forward(qelmp, cmop, infop, pip, QELMADDLINFO_GET_PI_INFO, addl_info_no, &fr)) return fr;
    const unsigned int s = (unsigned int)addl_info_no;
    if (s >= (unsigned int)N_SELECTORS || !selectors[s]) return 0;
    return selectors[s](cmop, infop, pip, (int)s);
}

void cm_free_addl_amort_phases(CMO *cmop)
{
    if (!cmop->cmo_addl_amort_phases) return;
    for (int i = 0; i < cmop->cmo_addl_n_amort_phases; i++)
        if (cmop->cmo_addl_amort_phases[i])
            norvasys_free(cmop->cmo_addl_amort_phases[i], (int64_t)sizeof(QELM_PI_AMORT_PHASE), &cmop->cmo_sys, nullptr);
    norvasys_free(cmop->cmo_addl_amort_phases, (int64_t)sizeof(QELM_PI_AMORT_PHASE *) * cmop->cmo_addl_n_amort_phases,
                  &cmop->cmo_sys, nullptr);
    cmop->cmo_addl_amort_phases = nullptr;
    cmop->cmo_addl_n_amort_phases = 0;
}
