/*
** Information code 96: a pool's terms changed from the host. The frame
** checks the pool, runs the request on the deal that owns the pool, refuses
** pools that stand for a child tranche, component loans and reinvestment
** collateral outside the replace-or-buy step, and marks the matriarch
** deal's collateral list as modified before the selector looks at its
** inputs. The selectors change the pool's records in place.
**
** A formula text is parsed in full (for the pool and for every rate stage
** that gets one) before anything of the pool changes: a text that does not
** parse leaves the pool as it was.
*/
#include "engine/addlinfo/cmoaddlinfo_setpi.h"
#include "engine/addlinfo/cmoaddlinfo_setpi_forb.h"

#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmopars_loanamort.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "formula/parseval.h"

namespace {

constexpr int kCode = QELMADDLINFO_SET_PI_INFO;
constexpr int kStepupRecord = -1; /* arm_indexno of a record of a step-up schedule */
constexpr double kNoLifeCap = 99999.0;

/* The pool's servicing record, made when missing. */
CMO_PISERV_INFO *servp_of(CMO *cmop, POOL_INFO *pip)
{
    if (!pip->pi_servp) cm_malloc_piservp(cmop, pip);
    return pip->pi_servp;
}

/* The servicing record as one that carries terms of its own. */
CMO_PISERV_INFO *explicit_servp(CMO *cmop, POOL_INFO *pip)
{
    CMO_PISERV_INFO *sp = servp_of(cmop, pip);
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    return sp;
}

void drop(EXPR &e)
{
    if (e) free_expr_unlink(e);
    e = nullptr;
}

/* One formula text parsed for the pool and for each rate stage that is
** not a step-up record, before anything is installed; what is not
** installed is freed. */
struct ParsedFormula {
    EXPR pool = nullptr;
    std::vector<EXPR> stages;
    ParsedFormula() = default;
    ParsedFormula(const ParsedFormula &) = delete;
    ParsedFormula &operator=(const ParsedFormula &) = delete;
    ~ParsedFormula()
    {
        drop(pool);
        for (EXPR &e : stages) drop(e);
    }
    void parse(CMO *cmop, const POOL_INFO *pip, const char *text)
    {
        if (!text) return;
        pool = cm_pars_expr_str(cmop, text);
        for (const PI_ARM *a = pip->pi_armp; a; a = a->arm_next) {
            if (a->arm_indexno == kStepupRecord) continue;
            stages.push_back(nullptr);
            stages.back() = cm_pars_expr_str(cmop, text);
        }
    }
};

using FormulaKind = EXPR CMO_PISERV_INFO::*;

/* Installs a parsed formula of one kind: the pool's old one goes; with a
** text, the pool and each stage that is not a step-up record get their
** own copy (a stage's old formula of the kind goes first). */
void install_formula(CMO *cmop, POOL_INFO *pip, FormulaKind kind, const char *text, ParsedFormula &pf)
{
    if (pip->pi_servp) drop(pip->pi_servp->*kind);
    if (!text) return;
    CMO_PISERV_INFO *sp = explicit_servp(cmop, pip);
    sp->cmpiserv_flags |= PISERV_HAS_FORMULAS;
    sp->*kind = pf.pool;
    pf.pool = nullptr;
    size_t i = 0;
    for (PI_ARM *a = pip->pi_armp; a; a = a->arm_next) {
        if (a->arm_indexno == kStepupRecord) continue;
        CMO_PISERV_INFO *asp = cm_malloc_arm_piservp(cmop, a);
        drop(asp->*kind);
        asp->*kind = pf.stages[i];
        pf.stages[i++] = nullptr;
        asp->cmpiserv_flags |= PISERV_HAS_FORMULAS;
    }
}

int fail(CMO *cmop, QELM_ADDL_INFO *infop, const char *text) { return cm_addlinfo_fail(cmop, infop, "%s", text); }

/* The engine's message of a caught error, cut for a request's message. */
std::string caught_message(CMO *cmop)
{
    const char *m = cm_cmoerrp(cmop)->cmoerr_msgbuf;
    if (!m) m = "";
    char buf[420];
    snprintf(buf, sizeof buf, "%.400s%s", m, strlen(m) > 400 ? "..." : "");
    return buf;
}

/* ---- Rates, payment, servicing ---- */

int set_grossrate(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    const char *text = infop->inpval_str;
    if (pip->pi_armp && pip->pi_armp->arm_stepupp && text)
        return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO SET_PI_GROSSRATE: STEPUP loans can't have gross rate formulas");
    ParsedFormula pf;
    pf.parse(cmop, pip, text);
    POOL_INFO *u = cm_get_unmodified_pip(cmop, pip, 1);
    if (u->pi_coupon == PI_NOT_SET_DBL) {
        u->pi_coupon = pip->pi_coupon;
        u->pi_servfee = pip->pi_servfee;
        if (pip->pi_servp && pip->pi_servp->piserv_expr_grossrate) {
            CMO_PISERV_INFO *usp = servp_of(cmop, u);
            usp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
            drop(usp->piserv_expr_grossrate);
            usp->piserv_expr_grossrate = pip->pi_servp->piserv_expr_grossrate;
            pip->pi_servp->piserv_expr_grossrate = nullptr;
        }
    }
    pip->pi_coupon = infop->inpval_dbl - pip->pi_servfee;
    install_formula(cmop, pip, &CMO_PISERV_INFO::piserv_expr_grossrate, text, pf);
    return 0;
}

int set_curpmt(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    ParsedFormula pf;
    pf.parse(cmop, pip, infop->inpval_str);
    pip->pi_curpmt = infop->inpval_dbl;
    install_formula(cmop, pip, &CMO_PISERV_INFO::cmpiserv_expr_curpmt, infop->inpval_str, pf);
    return 0;
}

/* The fee moves the net rate and the stages' net terms, so that the gross
** rate stays as it was. */
int set_servfee(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    ParsedFormula pf;
    pf.parse(cmop, pip, infop->inpval_str);
    const double fee = infop->inpval_dbl + cm_addl_serv_fee(cmop, pip);
    const double d = fee - pip->pi_servfee;
    pip->pi_coupon -= d;
    pip->pi_servfee += d;
    install_formula(cmop, pip, &CMO_PISERV_INFO::cmpiserv_expr_servfee, infop->inpval_str, pf);
    for (PI_ARM *a = pip->pi_armp; a; a = a->arm_next) {
        if (a->arm_indexno == kStepupRecord) continue;
        a->arm_margin -= d;
        if (a->arm_life_cap != kNoLifeCap) a->arm_life_cap -= d;
        if (a->arm_life_floor != 0.0) a->arm_life_floor -= d;
    }
    return 0;
}

int set_non_performing(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    /* Only the types of the non-performing list have a meaning for the
    ** loan projection. */
    if (infop->inpval_int < 0 || infop->inpval_int > 3)
        return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO SET_PI_NON_PERFORMING: inpval_int must be 0, 1, 2 or 3");
    explicit_servp(cmop, pip)->cmpiserv_nonperf_type = infop->inpval_int;
    return 0;
}

int set_unmodified_grossrate(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    POOL_INFO *u = cm_get_unmodified_pip(cmop, pip, 1);
    if (u->pi_servfee == PI_NOT_SET_DBL) u->pi_servfee = pip->pi_servfee;
    u->pi_coupon = infop->inpval_dbl - u->pi_servfee;
    return 0;
}

int set_cluster_independent(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    switch (infop->inpval_int) {
    case 0:
        if (pip->pi_servp) pip->pi_servp->cmpiserv_flags2 &= ~PISERV2_CLUSTER_INDEPENDENT;
        return 0;
    case 1: {
        CMO_PISERV_INFO *sp = servp_of(cmop, pip);
        sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
        sp->cmpiserv_flags2 |= PISERV2_CLUSTER_INDEPENDENT;
        return 0;
    }
    default: return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO SET_PI_CLUSTER_INDEPENDENT: inpval_int must be 0, 1");
    }
}

/* ---- Amortisation ---- */

int set_amort(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    if (infop->inpval_ptr)
        return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO SET_PI_AMORT: Invalid inpval_ptr value passed  ");
    if (infop->inpval_int != 0 && infop->inpval_int != 1)
        return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO SET_PI_AMORT: Invalid inpval_int value passed  ");
    if (!(infop->inpval_dbl == 0.0))
        return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO SET_PI_AMORT: Invalid inpval_dbl value passed  ");
    if (infop->inpval_int == 0) {
        if (cm_set_loan_amort(cmop, pip, infop->inpval_str))
            return cm_addlinfo_fail(cmop, infop, " Unable to SET_PI_AMORT: (%s)", caught_message(cmop).c_str());
        return 0;
    }
    if (cm_reset_loan_amort(cmop, pip))
        return cm_addlinfo_fail(cmop, infop, " Unable to SET_PI_AMORT in RESET mode : (%s)",
                                caught_message(cmop).c_str());
    return 0;
}

/* ---- Term counters ---- */

const char *const term_names[] = {"SET_PI_REMTERM", "SET_PI_WALA", "SET_PI_BALLOON", "SET_PI_NOAMORT_MOS"};

bool is_wb_asset(const POOL_INFO *pip) { return pip->pi_servp && pip->pi_servp->cmpiserv_wbp; }

/* The checks every term selector runs: the reason of the first that
** refuses, or NULL. */
const char *term_refusal(const QELM_ADDL_INFO *infop, const POOL_INFO *pip)
{
    if (infop->inpval_ptr) return "Invalid inpval_ptr value passed ";
    if (!(infop->inpval_dbl == 0.0)) return "Invalid inpval_dbl value passed ";
    if (pip->pi_amort_type != AMORT_REGULAR && pip->pi_amort_type != AMORT_NONE)
        return "is allowed only for loans with pi_amort_type LOAN_AMORT_REGULAR or LOAN_AMORT_NONE ";
    if (pip->pi_servp && pip->pi_servp->cmpiserv_stlp) return "is not allowed for student loans";
    if (pip->pi_category == PI_CATEGORY_TERMLOAN) return "is not allowed for termloans";
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba) return "is not allowed for TBA loans";
    if (pip->pi_servp && pip->pi_servp->cmpiserv_pmts_per_year > 0 && pip->pi_servp->cmpiserv_pmts_per_year != 12)
        return "is not allowed for non-monthly loans";
    return nullptr;
}

/* Sets a term counter with the pool's prefunding shift taken off. */
template <class F>
void without_prefund_shift(CMO *cmop, POOL_INFO *pip, F set)
{
    const bool shifted = pip->pi_servp && pip->pi_servp->cmpiserv_prefund_nmos > 0;
    if (shifted) cm_adjust_pi_for_prefund(cmop, pip, 1);
    set();
    if (shifted) cm_adjust_pi_for_prefund(cmop, pip, 0);
}

int set_term(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int selector)
{
    const char *name = term_names[selector - SET_PI_REMTERM];
    const bool wb = is_wb_asset(pip);
    if (!(wb && (selector == SET_PI_REMTERM || selector == SET_PI_WALA)))
        if (const char *why = term_refusal(infop, pip))
            return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO %s: %s", name, why);
    const int v = infop->inpval_int;
    switch (selector) {
    case SET_PI_REMTERM:
        without_prefund_shift(cmop, pip, [&] { pip->pi_remterm = v; });
        if (wb) {
            pip->pi_bv_remterm = pip->pi_remterm;
            pip->pi_origterm = pip->pi_remterm + pip->pi_wala_raw;
        }
        return 0;
    case SET_PI_WALA:
        without_prefund_shift(cmop, pip, [&] { pip->pi_wala_raw = pip->pi_wala = v; });
        if (wb) {
            pip->pi_bv_wala_raw = pip->pi_wala_raw;
            pip->pi_origterm = pip->pi_remterm + pip->pi_wala_raw;
        }
        return 0;
    case SET_PI_BALLOON:
        if (cmop->cmo_real_collat)
            return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO SET_PI_BALLOON: is not allowed for for deal with REAL_COLLAT ");
        if (pip->pi_wala_raw < pip->pi_balloon && v <= pip->pi_wala_raw)
            return cm_addlinfo_fail(cmop, infop,
                                    "QELMADDLINFO_SET_PI_INFO SET_PI_BALLOON: is not allowed to set pi_balloon = %d <= "
                                    "pi_wala = %d ",
                                    v, pip->pi_wala_raw);
        pip->pi_balloon = v;
        return 0;
    default:
        if (pip->pi_noamort_mos <= 0)
            return fail(cmop, infop,
                        "QELMADDLINFO_SET_PI_INFO SET_PI_NOAMORT_MOS: is not allowed for loans with pi_noamort_mos = 0 ");
        pip->pi_noamort_mos = v;
        return 0;
    }
}

/* ---- Rate stages ---- */

/* The value for the stage at position i: one for all, or one per stage
** (the last element for the stages beyond the array). */
double stage_value(const QELM_ADDL_INFO *infop, int i)
{
    if (infop->inpval_int >= 1 && infop->inpval_ptr) {
        const int k = i < infop->inpval_int ? i : infop->inpval_int - 1;
        return static_cast<const double *>(infop->inpval_ptr)[k];
    }
    return infop->inpval_dbl;
}

/* An index number from the single value, truncated toward zero; a value
** that is no number or lies beyond the integers gives -1 (refused). */
int index_value(const QELM_ADDL_INFO *infop, int i)
{
    if (infop->inpval_int >= 1 && infop->inpval_ptr) {
        const int k = i < infop->inpval_int ? i : infop->inpval_int - 1;
        return static_cast<const int32_t *>(infop->inpval_ptr)[k];
    }
    const double x = infop->inpval_dbl;
    if (!(x > (double)INT_MIN && x < (double)INT_MAX)) return -1;
    return (int)std::trunc(x);
}

/* Whether the deal refers to index number x, after extending its table to
** the environment's indices when x lies beyond it. */
bool index_referenced(CMO *cmop, int x)
{
    if (x < 0 || x > cmop->cmo_n_index_info - 1) cm_fill_deal_extended_index_info(cmop);
    if (x < 0 || x > cmop->cmo_n_index_info - 1 || !cmop->cmo_v_index_info) return false;
    const INDEX_INFO &e = cmop->cmo_v_index_info[x];
    return e.cmi_used || e.cmi_referenced_by_flag;
}

int set_arm_index(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    std::vector<int32_t> noted;
    for (PI_ARM *a = pip->pi_armp; a; a = a->arm_next) noted.push_back(a->arm_indexno);
    int i = 0;
    for (PI_ARM *a = pip->pi_armp; a; a = a->arm_next, i++)
        if (a->arm_indexno != kStepupRecord) a->arm_indexno = index_value(infop, i);
    /* Every stage's number is validated, not only the first one's: a later
    ** stage would otherwise read an index the deal does not know. */
    size_t pos = 0;
    for (PI_ARM *a = pip->pi_armp; a; a = a->arm_next, pos++) {
        const int x = a->arm_indexno;
        /* A step-up record beyond the first keeps its mark unchecked. */
        if (x == ARM_INDEX_DUMMY || (pos > 0 && noted[pos] == kStepupRecord)) continue;
        if (!index_referenced(cmop, x)) {
            size_t k = 0;
            for (PI_ARM *b = pip->pi_armp; b; b = b->arm_next) b->arm_indexno = noted[k++];
            return cm_addlinfo_fail(cmop, infop, " SET_PI_ARM_INDEX: index %d is not referenced ", x);
        }
    }
    pos = 0;
    for (PI_ARM *a = pip->pi_armp; a; a = a->arm_next, pos++) {
        const int x = a->arm_indexno;
        if (x == ARM_INDEX_DUMMY || noted[pos] == kStepupRecord) continue;
        cm_set_index_used2(cmop, x, pip->pi_armp->arm_index_subname, nullptr, INDEX_USE_EXPR, 0, nullptr);
    }
    return 0;
}

struct ArmTerm {
    double PI_ARM::*field;
    bool net_of_servicing;
    FormulaKind formula; /* nullptr: the term has no formula */
};

ArmTerm arm_term(int selector)
{
    switch (selector) {
    case SET_PI_GROSSMARGIN: return {&PI_ARM::arm_margin, true, &CMO_PISERV_INFO::cmpiserv_expr_netmargin};
    case SET_PI_ARM_INTRESET_CAP: return {&PI_ARM::arm_reset_cap, false, &CMO_PISERV_INFO::cmpiserv_expr_capresetper};
    case SET_PI_ARM_INTRESET_FLOOR:
        return {&PI_ARM::arm_reset_floor, false, &CMO_PISERV_INFO::cmpiserv_expr_flrresetper};
    case SET_PI_ARM_LIFE_CAP: return {&PI_ARM::arm_life_cap, true, &CMO_PISERV_INFO::cmpiserv_expr_caplife};
    case SET_PI_ARM_LIFE_FLOOR: return {&PI_ARM::arm_life_floor, true, &CMO_PISERV_INFO::cmpiserv_expr_flrlife};
    case SET_PI_ARM_INIT_PERCAP: return {&PI_ARM::arm_init_percap, false, nullptr};
    default: return {&PI_ARM::arm_max_negam, false, nullptr};
    }
}

int set_arm(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int selector)
{
    if (!pip->pi_armp)
        return fail(cmop, infop,
                    "QELMADDLINFO_SET_PI_INFO: SET_PI_GROSSMARGIN/SET_PI_ARM_xxx could be called only for ARM POOL_INFO ");
    if (selector == SET_PI_ARM_NEXT_INTRESET) {
        pip->pi_armp->arm_nmos_till_reset = infop->inpval_int;
        return 0;
    }
    if (selector == SET_PI_ARM_NEXT_PMTRESET) {
        pip->pi_armp->arm_nmos_till_pmt_reset = infop->inpval_int;
        return 0;
    }
    if (selector == SET_PI_ARM_INDEX) return set_arm_index(cmop, infop, pip);
    const ArmTerm t = arm_term(selector);
    ParsedFormula pf;
    if (t.formula) pf.parse(cmop, pip, infop->inpval_str);
    const double less = t.net_of_servicing ? pip->pi_servfee : 0.0;
    int i = 0;
    for (PI_ARM *a = pip->pi_armp; a; a = a->arm_next, i++)
        if (a->arm_indexno != kStepupRecord) a->*t.field = stage_value(infop, i) - less;
    if (t.formula) install_formula(cmop, pip, t.formula, infop->inpval_str, pf);
    return 0;
}

int dispatch(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int selector)
{
    switch (selector) {
    case SET_PI_GROSSRATE: return set_grossrate(cmop, infop, pip);
    case SET_PI_CURPMT: return set_curpmt(cmop, infop, pip);
    case SET_PI_AMORT: return set_amort(cmop, infop, pip);
    case SET_PI_ARM_INDEX:
    case SET_PI_GROSSMARGIN:
    case SET_PI_ARM_INTRESET_CAP:
    case SET_PI_ARM_INTRESET_FLOOR:
    case SET_PI_ARM_LIFE_CAP:
    case SET_PI_ARM_LIFE_FLOOR:
    case SET_PI_ARM_INIT_PERCAP:
    case SET_PI_ARM_NEXT_INTRESET:
    case SET_PI_ARM_NEXT_PMTRESET:
    case SET_PI_ARM_MAX_NEGAM: return set_arm(cmop, infop, pip, selector);
    case SET_PI_STL_NMON_TO_STATUS:
    case SET_PI_BENEFIT_PROGRAM:
    case SET_PI_STL_BP_ELIGIBILITY_FRAC:
    case SET_PI_STL_STATUS_TO_REPAY:
    case SET_PI_STL_IBR_PMT_FRAC: return cm_addlinfo_set_pi_stl(cmop, infop, pip, selector);
    case SET_PI_SERVFEE: return set_servfee(cmop, infop, pip);
    case SET_PI_NON_PERFORMING: return set_non_performing(cmop, infop, pip);
    case SET_PI_REMTERM:
    case SET_PI_WALA:
    case SET_PI_BALLOON:
    case SET_PI_NOAMORT_MOS: return set_term(cmop, infop, pip, selector);
    case SET_PI_CLUSTER_INDEPENDENT: return set_cluster_independent(cmop, infop, pip);
    case SET_PI_UNMODIFIED_GROSSRATE: return set_unmodified_grossrate(cmop, infop, pip);
    case SET_PI_FORBEARANCE_AMT:
    case SET_PI_FORBEARANCE_AMT_BY_TREATMENT:
    case SET_PI_FORBEARANCE_TREATMENT: return cm_addlinfo_set_pi_forb(cmop, infop, pip, selector);
    case SET_PI_WB_INFO_LEASE: return cm_addlinfo_set_pi_lease(cmop, infop, pip);
    default: return 0;
    }
}

} // namespace

int cm_addlinfo_set_pi_info(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (!pip) return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)", kCode);
    int fr = 0;
    if (cm_addlinfo_forward(qelmp, cmop, infop, pip, kCode, addl_info_no, &fr)) return fr;
    if (pip->pi_child_trname)
        return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO could not be called for re-remic POOL_INFO ");
    if (pip->pi_component)
        return fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO could not be called for component loan ");
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_tba == 1) {
        /* No pool carries a purchase mark of the collateral-purchase step
        ** yet: reinvestment collateral changes only inside that step. */
        if (!cmop->cmo_in_replace_buy_collat_fcn)
            return fail(cmop, infop,
                        "QELMADDLINFO_SET_PI_INFO could be called for POOL_INFO from reinvestment collateral only "
                        "within qelm_replace_buy_collat()");
    } else if (pip->pi_qelmp && !cmop->cmo_mbspool_kind) {
        CMO *matriarchp = cm_thread_get_matriarch_cmop(cmop);
        const unsigned char was = matriarchp->cmo_collat_list_modified;
        matriarchp->cmo_collat_list_modified = 1;
        /* A change of leases is no change of the collateral list. */
        if (addl_info_no == SET_PI_WB_INFO_LEASE) matriarchp->cmo_collat_list_modified = was;
    }
    return dispatch(cmop, infop, pip, addl_info_no);
}
