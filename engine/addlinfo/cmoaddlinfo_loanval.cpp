/*
** A pool's loan-level values outside the selectors of code 155: its day
** count (31), its rate fractions for a period (36 to 38), its arrearage
** record (39, 40), the collateral period of a pool period (117), its
** product type (132), its reverse-mortgage record (151) and its
** pay-in-kind terms (108, in the deal's one record); the deal's
** currencies (43); and two #var questions (70, 75).
**
** Every pool code runs the pool-input check and pool forwarding before it
** reads the pool. Codes 40 and 151 make the records the host asks for
** when the pool lacks them; those belong to the pool from then on. The
** other codes only read, except that code 75 keeps in a #var's
** declaration whether its formula reads loan-level values, as the symbol
** check does.
**
** Code 70 gives a pool's value of a loan-value #var and code 75 tells
** whether a #var is one value for the whole deal.
*/
#include <cstring>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmocollat_run.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/loanstep/cmombs_accr.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/reftab/cmocurrency.h"
#include "engine/workers/cmoisubs_pipinfo.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

static_assert(sizeof(PI_ARREARAGE_INFO) <= sizeof(PI_ARREARAGE) &&
                  offsetof(PI_ARREARAGE_INFO, piarr_curbal) == offsetof(PI_ARREARAGE, arrear_curbal) &&
                  offsetof(PI_ARREARAGE_INFO, piarr_curpmt) == offsetof(PI_ARREARAGE, arrear_curpmt) &&
                  offsetof(PI_ARREARAGE_INFO, piarr_orig_pi) == offsetof(PI_ARREARAGE, arrear_orig_pi) &&
                  offsetof(PI_ARREARAGE_INFO, piarr_remterm) == offsetof(PI_ARREARAGE, arrear_remterm),
              "the host's arrearage record is the head of the pool's");

namespace {

/* Deal categories and asset keys that have loan product types. */
enum { CATEGORY_WL = 2, CATEGORY_AGENCY_CREDIT = 8, ASSETKEY_WL = 0, ASSETKEY_HOMEEQUITY = 3 };

/* #var facts: the COLLAT aggregation LOANVAL, the DYNAMIC mode
** PERIOD_STICKY, the standardized type COLLAT_PARAM and the per-asset
** standardization, a slot first made by a PREPAYMENT or ASSET_QUERY
** script's assignment, and the symbol check's loan-level kind. */
enum {
    COLLAT_LOANVAL = 7,
    DYNAMIC_PERIOD_STICKY = 2,
    STDVAR_TYPE_COLLAT_PARAM = 35,
    STDVAR_MODE_PER_ASSET = 2,
    SYMVAR_ORIGIN_SCRIPT = 1,
    SYMCHK_LOANLEVEL = 4
};

/* The pool of a pool code after the pool-input check; NULL with the
** request failed. */
POOL_INFO *pool_input(CMO *cmop, QELM_ADDL_INFO *infop, int code)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (!pip) cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)", code);
    return pip;
}

/* A servicing record made for the host carries terms of its own. */
CMO_PISERV_INFO *explicit_servp(CMO *cmop, POOL_INFO *pip)
{
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    return sp;
}

/* The method a servicing record's day-count rule gives for a period: 0
** without a record or a rule, or for a negative period of a VECTOR rule;
** past the vector's end its last entry. */
int rule_method(const CMO_PISERV_INFO *sp, int per)
{
    return sp ? cm_mb_daycount_method_at(sp->cmpiserv_daycountp, per) : DAYCOUNT_30360;
}

/* Code 31. */
int loan_daycount(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int addl_info_no)
{
    if (infop->inpval_date == 0 && addl_info_no == 0)
        return cm_addlinfo_fail(cmop, infop,
                                " LOAN_DAYCOUNT requires qelm_addl_infop->inpval_date or period(last parameter) != %d)",
                                addl_info_no);
    int method = pip->pi_daycount_method;
    if (method == DAYCOUNT_VECTOR) {
        int per = addl_info_no;
        if (infop->inpval_date != 0) {
            const int64_t m =
                cm_loan_date_convert(cmop, pip, LOANDATE_ISSUE, infop->inpval_date, 1, 0, 1, LOANDATE_RUN);
            per = m < 0 ? 0 : (int)m;
        }
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        method = rule_method(sp, per);
        if (sp && (sp->cmpiserv_flags & PISERV_STAGE_DAYCOUNT))
            method = rule_method(cmo_current_pi_stage_cmpiservp(cmop, pip, per), per);
    }
    infop->retval_int = method;
    const char *name = nullptr;
    for (int i = 0; blk_daycount_list[i]; i++)
        if (i == method) {
            name = blk_daycount_list[i];
            break;
        }
    infop->retval_str = const_cast<char *>(name);
    return 0;
}

/* Codes 36, 37 and 38: the period's fraction of the gross rate (mode 1),
** the servicing fee (2) or the additional servicing fee (3). */
int rate_fraction(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int code)
{
    if (infop->inpval_date == 0)
        return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_date  != 0 (%d)", code);
    const int mode = code == QELMADDLINFO_GROSS_FRACPER ? 1 : code == QELMADDLINFO_SERV_FRACPER ? 2 : 3;
    infop->retval_dbl = cm_addlinfo_calc_gross_serv_fracpers(cmop, pip, infop->inpval_date, infop->inpval_dbl, mode);
    return 0;
}

/* Code 40: the host's figures into the head of the pool's arrearage
** record, made (with the servicing record) when missing. A missing input
** is refused before anything is made, so that a refused request leaves no
** empty arrearage record for the next run. */
int set_arrearage(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    const PI_ARREARAGE_INFO *hostp = static_cast<const PI_ARREARAGE_INFO *>(infop->inpval_ptr);
    if (!hostp)
        return cm_addlinfo_fail(cmop, infop, "%s",
                                "QELMADDLINFO_SET_PIARR_INFO: NULL inpval_ptr value passed.  Should point to "
                                "PI_ARREARAGE_INFO structure");
    CMO_PISERV_INFO *sp = explicit_servp(cmop, pip);
    if (!sp->cmpiserv_arrearagep)
        sp->cmpiserv_arrearagep = norvasys_sizemalloc_exact((int64_t)sizeof(PI_ARREARAGE), &cmop->cmo_sys, nullptr);
    PI_ARREARAGE *ap = static_cast<PI_ARREARAGE *>(sp->cmpiserv_arrearagep);
    ap->arrear_curbal = hostp->piarr_curbal;
    ap->arrear_curpmt = hostp->piarr_curpmt;
    ap->arrear_orig_pi = hostp->piarr_orig_pi;
    ap->arrear_remterm = hostp->piarr_remterm;
    return 0;
}

/* Code 132. */
int product_type(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int form)
{
    const bool wl = !cmop->cmo_country_code && cmop->cmo_category == CATEGORY_WL &&
                    (cmop->cmo_assetback_type == ASSETKEY_WL || cmop->cmo_assetback_type == ASSETKEY_HOMEEQUITY);
    if (pip->pi_child_trname) return cm_addlinfo_fail(cmop, infop, "%s", "not supported for structured collateral");
    if (!wl && cmop->cmo_category != CATEGORY_AGENCY_CREDIT)
        return cm_addlinfo_fail(cmop, infop, "%s", "only WL and HE and AGENCY_CREDIT deals supported");
    std::vector<char> text(CMO_TMPBUFF_SIZE, '\0');
    int64_t packed = 0;
    const int has = cm_calc_loan_product_type(cmop, pip, form, text.data(), (int)text.size(), form == 0 ? &packed : nullptr);
    cm_addlinfo_str(cmop, infop, has ? text.data() : nullptr);
    if (form == 0) infop->retval_long = packed;
    return 0;
}

/* Code 151: the pool's reverse-mortgage record, or with 1511 its
** current-values record. Asked for with anything but 0, a missing record
** is made; 1511 also makes a missing current-values record of an existing
** reverse-mortgage record, since its caller writes into one. */
int rml_info(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int addl_info_no)
{
    enum { RML_CURRENT_VALUES = 1511 };
    infop->retval_ptr = nullptr;
    PI_RML *rp = pip->pi_servp ? pip->pi_servp->cmpiserv_rmlp : nullptr;
    if (rp && (addl_info_no != RML_CURRENT_VALUES || rp->rml_initp)) {
        infop->retval_ptr = addl_info_no == RML_CURRENT_VALUES ? rp->rml_initp : rp;
        return 0;
    }
    if (!rp && addl_info_no == 0) return 0;
    explicit_servp(cmop, pip);
    infop->retval_ptr = cm_malloc_pirmlp(cmop, pip, addl_info_no == RML_CURRENT_VALUES);
    return 0;
}

/* Code 108: whether the pool pays in kind, with its terms. */
int asset_pik_info(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    QELM_PIK_INFO *ip = nullptr;
    const int r = cm_get_pip_asset_pik_info(cmop, pip, &ip);
    if (r == -999) return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_ASSET_PIK_INFO: Error getting PIK_INFO  ");
    infop->retval_int = r;
    infop->retval_ptr = ip;
    return 0;
}

bool is_pool_code(int code)
{
    switch (code) {
    case QELMADDLINFO_LOAN_DAYCOUNT:
    case QELMADDLINFO_GROSS_FRACPER:
    case QELMADDLINFO_SERV_FRACPER:
    case QELMADDLINFO_ADDL_SERV_FRACPER:
    case QELMADDLINFO_GET_PIARR_INFO:
    case QELMADDLINFO_SET_PIARR_INFO:
    case QELMADDLINFO_POOL_PER_TO_COLL_PER:
    case QELMADDLINFO_LOAN_PRODUCT_TYPE:
    case QELMADDLINFO_RML_INFO:
    case QELMADDLINFO_ASSET_PIK_INFO: return true;
    default: return false;
    }
}

/* Codes answered for one pool. */
int pool_code(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    POOL_INFO *pip = pool_input(cmop, infop, code);
    if (!pip) return 1;
    int fr = 0;
    if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, addl_info_no, &fr)) return fr;
    switch (code) {
    case QELMADDLINFO_LOAN_DAYCOUNT: return loan_daycount(cmop, infop, pip, addl_info_no);
    case QELMADDLINFO_GROSS_FRACPER:
    case QELMADDLINFO_SERV_FRACPER:
    case QELMADDLINFO_ADDL_SERV_FRACPER: return rate_fraction(cmop, infop, pip, code);
    case QELMADDLINFO_GET_PIARR_INFO:
        infop->retval_ptr = pip->pi_servp ? pip->pi_servp->cmpiserv_arrearagep : nullptr;
        return 0;
    case QELMADDLINFO_SET_PIARR_INFO: return set_arrearage(cmop, infop, pip);
    case QELMADDLINFO_POOL_PER_TO_COLL_PER:
        infop->retval_int = cm_pool_per_to_coll_per(cmop, pip, addl_info_no, nullptr, 0);
        return 0;
    case QELMADDLINFO_LOAN_PRODUCT_TYPE: return product_type(cmop, infop, pip, addl_info_no);
    case QELMADDLINFO_RML_INFO: return rml_info(cmop, infop, pip, addl_info_no);
    case QELMADDLINFO_ASSET_PIK_INFO: return asset_pik_info(cmop, infop, pip);
    default: return -1;
    }
}

/* Code 43: the deal's currency; with 1 or 2 in inpval_int also the
** currencies the deal refers to, in the order of the environment's table. */
int deal_currency(CMO *cmop, QELM_ADDL_INFO *infop)
{
    CURRENCY *cp = cmop->cmo_deal_currencyp;
    infop->retval_ptr = cp;
    cm_addlinfo_str(cmop, infop, cp ? cp->currency_code : nullptr);
    const int which = infop->inpval_int;
    if (which != 1 && which != 2) return 0;
    const int32_t *ids = which == 1 ? cmop->cmo_v_currency_ids : cmop->cmo_v_ref_currency_ids;
    const int n = which == 1 ? cmop->cmo_n_currency_ids : cmop->cmo_n_ref_currency_ids;
    infop->retval_int = n;
    if (n <= 0) return 0;
    void **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(n + 1)));
    int out = 0;
    const CMOENV *envp = cmop->cmo_cmoenvp;
    for (CURRENCY *c = envp ? static_cast<CURRENCY *>(envp->cmoenv_first_currency) : nullptr;
         c && out < n && c->currency_no < envp->cmoenv_n_currencies; c = c->currency_next) {
        bool listed = false;
        for (int i = 0; i < n && !listed; i++) listed = ids && ids[i] == c->currency_no;
        if (listed) v[out++] = c;
    }
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
    return 0;
}

/* The symbol-variable lookup: the #var's entry, or NULL with the request
** failed. */
const SYMVAR_INFO *symvar_of(CMO *cmop, QELM_ADDL_INFO *infop, int varno)
{
    const SYMVAR_INFO *ep = varno >= 0 && varno < cmop->cmo_n_definevars ? cm_symvar_entry(cmop, varno) : nullptr;
    if (!ep) cm_addlinfo_fail(cmop, infop, "Invalid symvar num passed - %d", varno);
    return ep;
}

/* Code 70: a pool's value of a loan-value #var: 1 a LOANVAL #var (its
** static value), 2 a COLLAT LOANVAL #var (its value at the collateral
** period in inpval_int). */
int symvar_loanval(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int varno)
{
    const SYMVAR_INFO *ep = symvar_of(cmop, infop, varno);
    if (!ep) return 1;
    infop->retval_int = 0;
    infop->retval_dbl = QELMADDLINFO_RETVAL_DBL_NA;
    DEFINEVAR *dvp = ep->symvar_definevarp;
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (!dvp) return 0;
    if (pip) {
        int fr = 0;
        if (cm_addlinfo_forward(qelmp, cmop, infop, pip, code, varno, &fr)) return fr;
    }
    if (dvp->dv_mode == DV_MODE_LOANVAL) {
        infop->retval_int = 1;
        if (pip) infop->retval_dbl = cm_get_static_loanval_definevar(cmop, pip, dvp);
    } else if (dvp->dv_kind == DV_KIND_COLLAT && dvp->dv_mode == COLLAT_LOANVAL) {
        infop->retval_int = 2;
        const int per = infop->inpval_int < 0 ? 0 : infop->inpval_int;
        if (pip) infop->retval_dbl = cm_access_pip_collat_loanval_definevar(cmop, pip, per, dvp->dv_n_slots);
    }
    return 0;
}

/* Whether the formula reads loan-level values (the loan names of LOAN,
** POOL and ASSET among them). The answer is kept in the declaration as the
** symbol check keeps it. */
bool formula_reads_loans(CMO *cmop, DEFINEVAR *dvp)
{
    struct ListGuard {
        CMO *c;
        const char *const *list;
        const char *found;
        ~ListGuard()
        {
            c->cmo_symbl_check_list = list;
            c->cmo_symbl_check_found = found;
        }
    } guard{cmop, cmop->cmo_symbl_check_list, cmop->cmo_symbl_check_found};
    cmop->cmo_symbl_check_list = cmo_pool_symnames;
    cmop->cmo_symbl_check_found = nullptr;
    const bool hit = cm_symbl_check_in_expr(cmop, SYMCHK_LOANLEVEL, dvp->dv_formula) != 0 ||
                     cmop->cmo_symbl_check_found != nullptr;
    dvp->dv_symchk_answer = hit ? 1 : 2;
    return hit;
}

/* Code 75: 1 when the #var is one value for the whole deal, 0 when its
** value is the loan's or the asset's. */
int symvar_is_deal_level(CMO *cmop, QELM_ADDL_INFO *infop, int varno)
{
    const SYMVAR_INFO *ep = symvar_of(cmop, infop, varno);
    if (!ep) return 1;
    DEFINEVAR *dvp = ep->symvar_definevarp;
    infop->retval_int = 1;
    if (dvp && dvp->dv_stdvar_type >= 0 &&
        (dvp->dv_stdvar_type == STDVAR_TYPE_COLLAT_PARAM || dvp->dv_stdvar_mode == STDVAR_MODE_PER_ASSET)) {
        infop->retval_int = 0;
        return 0;
    }
    if (ep->symvar_name && cm_not_allowed_char_in_item_name(cmop, ep->symvar_name, 1)) {
        infop->retval_int = 0;
        return 0;
    }
    if (dvp) {
        int r = 1;
        if (dvp->dv_formula &&
            (dvp->dv_kind == DV_KIND_DYNAMIC || dvp->dv_mode == DV_MODE_LOANVAL || dvp->dv_mode == COLLAT_LOANVAL)) {
            if (dvp->dv_kind == DV_KIND_DYNAMIC && dvp->dv_mode == DYNAMIC_PERIOD_STICKY) r = 0;
            else if (formula_reads_loans(cmop, dvp)) r = 0;
        }
        if (dvp->dv_mode == COLLAT_LOANVAL) r = 0;
        else if ((dvp->dv_kind == DV_KIND_STATIC || dvp->dv_kind == DV_KIND_STANDARDSTATIC) &&
                 dvp->dv_mode == DV_MODE_LOANVAL)
            r = 0;
        infop->retval_int = r;
        return 0;
    }
    for (int i = 0; define_system_varnames_list[i]; i++)
        if (ep->symvar_name && std::strcmp(ep->symvar_name, define_system_varnames_list[i]) == 0) {
            infop->retval_int = 0;
            return 0;
        }
    if (ep->symvar_origin == SYMVAR_ORIGIN_SCRIPT) infop->retval_int = 0;
    return 0;
}

} // namespace

double cm_addlinfo_calc_gross_serv_fracpers(CMO *cmop, POOL_INFO *pip, int64_t date, double rate, int mode)
{
    const int per = cm_cdu_date_to_curper(cmop, date);
    /* The loan ages from the latest update of the deal that owns it, as
    ** that deal's handle shows it, whichever deal is asked; a handle not
    ** yet filled stands for its deal's own date. */
    const QELM *ownp = static_cast<const QELM *>(pip->pi_qelmp);
    if (!ownp || ownp->qelm_magic != QELM_MAGIC) ownp = cmop->cmo_assoc_qelmp;
    int64_t latest = ownp ? ownp->qelm_latest_cdu_date : 0;
    if (latest <= 0) latest = (ownp && ownp->qelm_cmop ? ownp->qelm_cmop : cmop)->cmo_latest_cdu_date;
    int age = pip->pi_wala_raw + modiff_yyyymmdd(date, latest);
    if (age < 0) age = 0;
    return cm_calc_gross_serv_fracpers(cmop, pip, nullptr, date, age, per, rate, 0.0, mode);
}

int cm_addlinfo_loanval_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    if (code == QELMADDLINFO_DEAL_CURRENCY) return deal_currency(cmop, infop);
    if (code == QELMADDLINFO_SYMVAR_LOANVAL) return symvar_loanval(qelmp, cmop, infop, code, addl_info_no);
    if (code == QELMADDLINFO_SYMVAR_IS_DEAL_LEVEL) return symvar_is_deal_level(cmop, infop, addl_info_no);
    if (!is_pool_code(code)) return -1;
    return pool_code(qelmp, cmop, infop, code, addl_info_no);
}
