/*
** Code 96, the student-loan and benefit-program selectors: a student
** loan's status schedule, its move into repayment and back, its IBR
** payment fractions, and a loan's benefit programs. A refused request
** leaves the loan's schedule and programs as they were: every input is
** checked before anything changes.
*/
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/addlinfo/cmoaddlinfo_setpi.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_terms.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/collatrun/cmocollat_setup.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

int fail(CMO *cmop, QELM_ADDL_INFO *infop, const char *text) { return cm_addlinfo_fail(cmop, infop, "%s", text); }

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

/* 13: the status schedule from the months array, entry i a change to
** status i mod 7 (1001 at once, 0 or below none). */
int nmon_to_status(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, PI_STL *stl)
{
    if (!stl)
        return fail(cmop, infop,
                    "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS can only be called on student loan asset");
    const int n = infop->inpval_int;
    if (n <= 0) return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS inpval_int must be positive");
    if (n % STL_N_STATUS)
        return fail(cmop, infop,
                    "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS inpval_int must be multiples of PISTL_N_STATUS");
    if (!infop->inpval_ptr)
        return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS missing inpval_ptr as input");
    const int32_t *months = static_cast<const int32_t *>(infop->inpval_ptr);
    int32_t kept_start[STL_N_STATUS];
    std::copy(stl->pistl_status_start, stl->pistl_status_start + STL_N_STATUS, kept_start);
    std::fill(stl->pistl_status_start, stl->pistl_status_start + STL_N_STATUS, 0);
    const int32_t kept_repay_term = stl->pistl_repay_term;
    STL_STCHG *kept = stl->pistl_wstl.wstl_changes;
    stl->pistl_wstl.wstl_changes = nullptr;
    for (int i = 0; i < n; i++) {
        const int32_t m = months[i];
        if (m == QELM_PI_STL_NMON_AT_ONCE)
            cm_addto_stl_status_change_list(cmop, &stl->pistl_wstl, 0, i % STL_N_STATUS);
        else if (m > 0)
            cm_addto_stl_status_change_list(cmop, &stl->pistl_wstl, m, i % STL_N_STATUS);
    }
    char msg[1024];
    cm_check_stl_nmon_to_status(cmop, pip, msg, sizeof msg, 0, 1);
    if (msg[0]) {
        cm_free_stl_status_change_list(cmop, &stl->pistl_wstl.wstl_changes);
        stl->pistl_wstl.wstl_changes = kept;
        std::copy(kept_start, kept_start + STL_N_STATUS, stl->pistl_status_start);
        char again[1024];
        cm_check_stl_nmon_to_status(cmop, pip, again, sizeof again, 0, 1);
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_NMON_TO_STATUS - %.400s%s", msg,
                                strlen(msg) > 400 ? "..." : "");
    }
    if (!cmop->cmo_stl_interim_no_extend_maturity) {
        if (stl->pistl_repay_term != kept_repay_term) {
            /* The repayment term stays; the remaining term moves with the
            ** months before repayment. */
            const int32_t d = kept_repay_term - stl->pistl_repay_term;
            pip->pi_remterm += d;
            stl->pistl_repay_term += d;
        }
        /* A loan that leaves school earlier than planned keeps its
        ** maturity when the deal asks for it. */
        const bool no_school_benefit = (stl->pistl_int_defer[STL_SCHOOL] == 0 && stl->pistl_isp == 0) ||
                                       stl->pistl_minpmt_amt[STL_SCHOOL] > 0.0;
        const STL_STCHG *now = stl->pistl_wstl.wstl_changes;
        if (cmop->cmo_stl_dropout_keep_maturity && stl->pistl_status == STL_SCHOOL && no_school_benefit && kept && now) {
            const int32_t d = kept->stchg_nmon - now->stchg_nmon;
            if (d > 0) {
                pip->pi_remterm += d;
                stl->pistl_repay_term += d;
            }
        }
    }
    cm_free_stl_status_change_list(cmop, &kept);
    if (cm_set_max_pools_remterm_stl(cmop, pip, stl)) {
        cm_set_max_pools_lifeterm(cmop);
        cm_save_init_max_pools_terms(cmop, 0);
    }
    return 0;
}

/* 18: into repayment (0) or back (1); every other input must be empty. */
int status_to_repay(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, PI_STL *stl)
{
    const char *why = nullptr;
    if (!stl) why = "can only be called on student loan asset";
    else if (infop->inpval_int != 0 && infop->inpval_int != 1) why = "inpval_int must be 0 or 1";
    else if (infop->inpval_date) why = "inpval_date must be 0";
    else if (!(infop->inpval_dbl == 0.0)) why = "inpval_dbl must be 0.";
    else if (infop->inpval_str) why = "inpval_str must be null";
    else if (infop->inpval_ptr) why = "inpval_ptr must be null";
    else if (infop->inpval_int == 0 && stl->pistl_status == STL_REPAY)
        why = "can't be set on student loan already in REPAY";
    if (why) return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO: SET_PI_STL_STATUS_TO_REPAY %s", why);
    cm_set_pi_stl_status_to_repay(cmop, pip, infop->inpval_int);
    return 0;
}

/* 24: the IBR payment-fraction override, kept as the loan's own copy (the
** host's array need not outlive the request). */
int ibr_pmt_frac(CMO *cmop, QELM_ADDL_INFO *infop, PI_STL *stl)
{
    if (!stl) return fail(cmop, infop, "SET_PI_STL_IBR_PMT_FRAC can only be called on student loan asset");
    const int n = infop->inpval_int;
    if (n > 0 && !infop->inpval_ptr) return fail(cmop, infop, "SET_PI_STL_IBR_PMT_FRAC missing inpval_ptr as input");
    if (stl->pistl_ibr_override_fracs) norvasys_free(stl->pistl_ibr_override_fracs, 0, sys_of(cmop), nullptr);
    stl->pistl_ibr_override_fracs = nullptr;
    stl->pistl_ibr_override_n = 0;
    if (n < 0) return 0;
    const int count = n == 0 ? 1 : n;
    double *v = static_cast<double *>(
        norvasys_sizemalloc_exact((int64_t)sizeof(double) * count, sys_of(cmop), nullptr));
    if (n == 0) v[0] = infop->inpval_dbl;
    else memcpy(v, infop->inpval_ptr, sizeof(double) * (size_t)n);
    stl->pistl_ibr_override_fracs = v;
    stl->pistl_ibr_override_n = count;
    return 0;
}

/* The loan's benefit-program record: a student loan's own, else the
** servicing record's (the record then carrying terms of its own). */
struct BpSlot {
    PI_STL *stl;
    CMO_PISERV_INFO *sp;
    BpSlot(POOL_INFO *pip, PI_STL *s) : stl(s), sp(pip->pi_servp)
    {
        if (stl) return;
        sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
        sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    }
    LOAN_BP_LIST *get() const { return stl ? stl->pistl_bplist : static_cast<LOAN_BP_LIST *>(sp->cmpiserv_bp_list); }
    void set(LOAN_BP_LIST *lp)
    {
        if (stl) stl->pistl_bplist = lp;
        else sp->cmpiserv_bp_list = lp;
    }
    void free_lists(CMO *cmop)
    {
        LOAN_BP_LIST *lp = get();
        cm_free_loan_bp_list(cmop, &lp);
        set(nullptr);
    }
    /* Both lists made anew, zero-filled, with room for n entries and the
    ** empty end. */
    LOAN_BP_LIST *new_lists(CMO *cmop, int n)
    {
        free_lists(cmop);
        auto *lp = static_cast<LOAN_BP_LIST *>(
            norvasys_sizemalloc_exact((int64_t)sizeof(LOAN_BP_LIST), sys_of(cmop), nullptr));
        const size_t room = (size_t)n + 1;
        lp->lbp_programs = static_cast<CMOBP **>(
            norvasys_sizemalloc_exact((int64_t)(room * sizeof(CMOBP *)), sys_of(cmop), nullptr));
        lp->lbp_fracs =
            static_cast<double *>(norvasys_sizemalloc_exact((int64_t)(room * sizeof(double)), sys_of(cmop), nullptr));
        memset(lp->lbp_programs, 0, room * sizeof(CMOBP *));
        memset(lp->lbp_fracs, 0, room * sizeof(double));
        set(lp);
        return lp;
    }
};

bool deal_program(const CMO *cmop, const CMOBP *bp)
{
    for (const CMOBP *p = cmop->cmo_bp_list; p; p = p->cmobp_next)
        if (p == bp) return true;
    return false;
}

/* 14: the loan's programs replaced by the host's, each with fraction 1.0.
** Every pointer is checked before the old lists go. */
int benefit_program(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, PI_STL *stl)
{
    if (!infop->inpval_ptr)
        return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO,SET_PI_BENEFIT_PROGRAM: NULL inpval_ptr value passed");
    const int n = infop->inpval_int;
    CMOBP *const *given = static_cast<CMOBP *const *>(infop->inpval_ptr);
    for (int i = 0; i < n; i++) {
        const CMOBP *bp = given[i];
        if (!bp) continue;
        if (!deal_program(cmop, bp))
            return fail(cmop, infop, "SET_PI_BENEFIT_PROGRAM: not a BENEFIT_PROGRAM of the deal");
        if (stl && !bp->cmobp_is_stl)
            return fail(cmop, infop, "SET_PI_BENEFIT_PROGRAM: BENEFIT_PROGRAM can only be applied to non-STL");
        if (!stl && bp->cmobp_is_stl)
            return fail(cmop, infop, "SET_PI_BENEFIT_PROGRAM: STL_BENEFIT_PROGRAM can only be applied to STL");
    }
    if (!pip->pi_servp) cm_malloc_piservp(cmop, pip);
    BpSlot slot(pip, stl);
    if (n <= 0) {
        slot.free_lists(cmop);
        return 0;
    }
    LOAN_BP_LIST *lp = slot.new_lists(cmop, std::max(cmop->cmo_bp_count, n));
    /* A program the host names twice is listed once: the list then holds
    ** no more entries than the deal has programs, which is the room a later
    ** eligibility fraction counts on to add a program of its own. */
    int k = 0;
    for (int i = 0; i < n; i++) {
        if (!given[i] || std::find(lp->lbp_programs, lp->lbp_programs + k, given[i]) != lp->lbp_programs + k) continue;
        lp->lbp_programs[k] = given[i];
        lp->lbp_fracs[k++] = 1.0;
    }
    return 0;
}

/* 15: one program added by name with its eligibility fraction. */
int bp_eligibility_frac(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, PI_STL *stl)
{
    if (!pip->pi_servp) cm_malloc_piservp(cmop, pip);
    BpSlot slot(pip, stl);
    LOAN_BP_LIST *lp = slot.get();
    if (!lp || !lp->lbp_programs || !lp->lbp_fracs) lp = slot.new_lists(cmop, cmop->cmo_bp_count);
    if (cm_fill_loan_benefit_program_vectors(cmop, stl ? 1 : 0, infop->inpval_str, lp->lbp_programs, lp->lbp_fracs,
                                             infop->inpval_dbl))
        return cm_addlinfo_fail(cmop, infop, "%s", cm_cmoerrp(cmop)->cmoerr_msgbuf);
    return 0;
}

} // namespace

int cm_addlinfo_set_pi_stl(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int selector)
{
    PI_STL *stl = cm_pip_stlp(pip);
    switch (selector) {
    case SET_PI_STL_NMON_TO_STATUS: return nmon_to_status(cmop, infop, pip, stl);
    case SET_PI_STL_STATUS_TO_REPAY: return status_to_repay(cmop, infop, pip, stl);
    case SET_PI_STL_IBR_PMT_FRAC: return ibr_pmt_frac(cmop, infop, stl);
    case SET_PI_BENEFIT_PROGRAM: return benefit_program(cmop, infop, pip, stl);
    default: return bp_eligibility_frac(cmop, infop, pip, stl);
    }
}
