/*
** The loan's terms and attributes as LOAN() names: identity and terms
** (age, terms, group, state, loan-to-value ratios, identifier, position,
** agency, attribute flags), rates and adjustable-rate terms, and the
** whole-business sums.
**
** Built: the names of an ordinary loan (no child-deal link); the rates of
** every loan; the adjustable-rate terms read from the loan's ARM record in
** force; the top-deal names over the interface's map of child loans to
** the top deal's loans; margins left to the loan's margin formula; the
** remaining term, margin and index names of a re-REMIC asset from its
** child tranche; in a projection the coupon before the rate modifications
** and the interest-reset mark the calculator keeps in the per-loan record.
** Not built yet, each raising "<group>: <name>[ form]: not yet
** supported": the re-REMIC test, the book-value group and the property
** names other than the loan-data fields.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_msa.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/query/qelm_names.h"
#include "engine/load/cmodealref.h"
#include "engine/accounting/cmoacct_period.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/lang/cmodeclare.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl_tables.h"
#include "sys/compdate.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"
#include "engine/symbols/cmosymbl_pv.h"

namespace {

enum { AMORT_NONE_TYPE = 2, AMORT_LEVEL_PRINC_TYPE = 6, AMORT_MIXED_TYPE = 13 };
enum { CATEGORY_HIYLD = 5, CATEGORY_REF = 7, CATEGORY_NO_WRITEDOWN = 13 };
/* Asset types of the deal's first asset record (cmo_assetkey_list). */
enum { ASSET_CLN = 19, ASSET_CDO = 20 };
enum { REREMIC_USE_SAVED_SCHEDULED = 2 };
enum { REF_KIND_FOR_REF_ONLY = 1, REF_KIND_SHORT = 2 };
/* An unset cap, reset floor or life cap of an ARM record. */
constexpr double kUnsetCap = 99999.0;
/* NEXT_INT_RESET of a loan without adjustable-rate terms. */
constexpr double kNoArmNextReset = 999.0;

const char *group_of(int sym)
{
    if (sym == LS_AMORT_LEVEL_PRINC || (sym >= LS_AGE && sym <= LS_ACCRETED_FACTOR)) return "cmsymbl_loan_ident_value";
    if (sym == LS_INDEXSUBNAME || (sym >= LS_NETRATE && sym <= LS_NEXTARM_MO)) return "cmsymbl_loan_rate_value";
    if (sym >= LS_PREPAYPENALTY_STATUS && sym <= LS_WAL_OPEN) return "cmsymbl_loan_penalty_value";
    if (sym == LS_BV_FACTOR || sym == LS_PREV_BV_FACTOR) return "cmsymbl_get_loan_bond_value";
    if (sym >= LS_COMMERCIAL_OP && sym <= LS_EXPENSE) return "cmsymbl_loan_property_value";
    return "cmsymbl_loan_term_value";
}

[[noreturn]] void not_yet(const LOANSYM_CTX *cp, const char *form = "")
{
    const std::string what = std::string(cmo_pool_symnames[cp->ls_sym]) + form;
    cm_not_yet_supported(cp->ls_cmop, group_of(cp->ls_sym), what.c_str());
}

bool linked(const POOL_INFO *pip) { return pip->pi_cmop != nullptr; }

int age(const LOANSYM_CTX *cp) { return cm_cur_age_at_pars(cp->ls_cmop, cp->ls_pip); }

/* An unset integer term reads as 0 and stays 0. */
int term(int32_t &t)
{
    if (t == PI_NOT_SET_INT) t = 0;
    return t;
}

bool marker_asset(const POOL_INFO *pip) { return (const void *)pip->pi_cmop == (const void *)pip->pi_pnum; }

/* A reinvestment loan: its asset record carries the reinvestment marker,
** which the collateral reader sets on every REINV_COLLAT loan and a
** purchase carries onto the pools it builds from one. */
bool is_reinv(const CMO *, const POOL_INFO *pip)
{
    const CMO_PI_REPLINE *rp = pip->pi_internalp ? pip->pi_internalp->piinternal_replinep : nullptr;
    return rp && rp->repl_is_reinv;
}

int loan_pay_day(const POOL_INFO *pip)
{
    return pip->pi_loanattrp && pip->pi_loanattrp->loanattr_pay_day > 0 ? pip->pi_loanattrp->loanattr_pay_day : 1;
}

/* A top deal run on the saved schedules of its re-REMIC assets (bit 2 of
** the host's re-REMIC run option), for an asset that has saved ones. */
bool reremic_prior_run(const CMO *cmop, const POOL_INFO *pip)
{
    return !cmop->cmo_parent_cmop && (cmop->cmo_reremic_cfs_special & REREMIC_USE_SAVED_SCHEDULED) && pip->pi_servp &&
           pip->pi_servp->cmpiserv_saved_nprin > 0;
}

/* A loan that stands for a re-securitised tranche: a REMIC loan, or, in
** a tree whose top deal has the host serve assets backed by other deals,
** an asset the host serves (a pseudo loan, or a loan with a child deal)
** that comes from an underlying deal's repline, or that the collateral
** readers would turn into a repline (a high-yield or reference loan of a
** whole-loan CLN or CDO deal whose override assets the host accepts). */
bool is_reremic_asset(const CMO *cmop, const POOL_INFO *pip)
{
    if (pip->pi_category == PI_CATEGORY_REMIC) return true;
    const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (!top->cmo_tree_has_ovrd_assets) return false;
    const bool own_terms = !linked(pip) || (marker_asset(pip) && reremic_prior_run(cmop, pip));
    if (own_terms && pip->pi_category != CATEGORY_NO_WRITEDOWN) return false;
    const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
    if (!op || !op->ovrd_ready) return false;
    const CMO_PI_REPLINE *rp = pip->pi_internalp->piinternal_replinep;
    if (cmop->cmo_has_repline_ids && rp && rp->repl_dealname && *rp->repl_dealname) return true;
    const QELMMISC_ALTERUSE *up = top->cmo_alterusep;
    const int primary = cmop->cmo_asset_types ? cmop->cmo_asset_types[0] : -1;
    return up && up->altu_override_asset_accepted == 1 && (primary == ASSET_CLN || primary == ASSET_CDO) &&
           cmop->cmo_category == CMO_CATEGORY_WL && (pip->pi_category == CATEGORY_HIYLD || pip->pi_category == CATEGORY_REF);
}

/* The remaining term at the period. A re-REMIC asset backed by a child
** tranche runs to the tranche's stated maturity, counted in months from
** the child's pay date of the deal's current pay date; a marker asset the
** host serves to the maturity the host answered for it. */
double remterm(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    const double r = term(pip->pi_remterm) - cp->ls_per;
    if (!linked(pip)) return r;
    if (marker_asset(pip)) {
        const CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        if (!top->cmo_tree_has_ovrd_assets) return r;
        if (reremic_prior_run(cmop, pip) && pip->pi_category != CATEGORY_NO_WRITEDOWN) return r;
        /* an asset the host serves runs to the maturity the host gave it
        ** (the loan's second remaining term), when it gave one */
        const PI_OVRD_ASSET *op = pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr;
        if (op && op->ovrd_ready && pip->pi_bv_remterm != PI_NOT_SET_INT && pip->pi_bv_remterm >= 1)
            return pip->pi_bv_remterm - cp->ls_per;
        return r;
    }
    CMO *childp = pip->pi_cmop;
    const TRANCHE *trp = cmo_child_trname_to_trp(cmop, childp, pip->pi_type, 1);
    if (!trp) return r;
    if (trp->t_maturity_date <= 0) {
        CmoCheck check(cmop, CM_ERRLEVEL_MODERATE);
        if (check.active()) {
            char msg[700];
            snprintf(msg, sizeof msg,
                     "For deal %.200s use of LOAN/ASSET functions \"REMTERM\", \"ORIGTERM\", \"BALLOON\" or "
                     "\"MATURTERM\" in DEFINE COLLAT statement requires Stated Maturity for re-remic asset %.200s,%.100s ",
                     cmop->cmo_dealname, childp->cmo_dealname, pip->pi_type);
            cm_errdie(cmop, CM_ERRLEVEL_MODERATE, nullptr, msg, "", "");
        }
        return r;
    }
    const int64_t cd = cm_deal_paydate_to_child_paydate(cmop, cmop->cmo_curdate, childp->cmo_dealname, loan_pay_day(pip));
    const int m = modiff_yyyymmdd(trp->t_maturity_date, cd);
    return m > 0 ? m : 0.0;
}

/* The coupon terms of the backing block of a re-REMIC asset, when the
** block is a floater; NULL otherwise. */
const BLOCK_STAGE *floating_child_terms(CMO *cmop, POOL_INFO *pip)
{
    const BLOCK *bp = nullptr;
    const BLOCK_STAGE *sp = cm_loansym_child_terms(cmop, pip, &bp);
    return bp && bp->pb_is_floater ? sp : nullptr;
}

/* NETMARGIN of a re-REMIC asset: the margin of the backing floater, 0 for
** a fixed block, a coupon formula, no index or a margin of 1e7 or more. */
double child_net_margin(CMO *cmop, POOL_INFO *pip)
{
    const BLOCK_STAGE *sp = floating_child_terms(cmop, pip);
    if (!sp || sp->stage_coupon_exprp) return 0.0;
    if (sp->stage_indexno < 0 || sp->stage_indexno == STAGE_INDEX_DUMMY) return 0.0;
    const double m = sp->stage_margin.exprdbl_value;
    return m >= 1e7 ? 0.0 : m;
}

/* The loan's ARM record in force at loan month t: the last record of the
** stage list that has started by then (the first one when none has). */
PI_ARM *arm_at(const POOL_INFO *pip, int t)
{
    PI_ARM *best = pip->pi_armp;
    for (PI_ARM *ap = pip->pi_armp ? pip->pi_armp->arm_next : nullptr; ap; ap = ap->arm_next)
        if (ap->arm_start_month <= t) best = ap;
    return best;
}

/* No ARM: no record, or a record whose index number is -1 (fixed or step up). */
PI_ARM *arm_of(const LOANSYM_CTX *cp)
{
    PI_ARM *ap = arm_at(cp->ls_pip, age(cp) + cp->ls_per);
    return ap && ap->arm_indexno != -1 ? ap : nullptr;
}

/* The net margin of an ARM record: an unset margin comes from the loan's
** margin formula, evaluated once on the loan after 0 is stored (so that a
** formula reading the margin sees 0), or is 0 without a formula. */
double net_margin(LOANSYM_CTX *cp, PI_ARM *ap)
{
    if (ap->arm_margin != PI_NOT_SET_DBL) return ap->arm_margin;
    ap->arm_margin = 0.0;
    const CMO_PISERV_INFO *sp = cp->ls_pip->pi_servp;
    if (sp && sp->cmpiserv_expr_netmargin)
        ap->arm_margin = cm_eval_pool_expr_collatper(cp->ls_cmop, cp->ls_pip, nullptr, sp->cmpiserv_expr_netmargin, -1);
    return ap->arm_margin;
}

double cap_value(double &field, double unset_to)
{
    if (field == PI_NOT_SET_DBL) field = unset_to;
    return field;
}

double servicing_fee(LOANSYM_CTX *cp)
{
    /* the static servicing fee is the gap between the loan's two contract rates */
    return cm_eval_pool_rate(cp->ls_cmop, cp->ls_pip, nullptr, nullptr, 1, 0) -
           cm_eval_pool_rate(cp->ls_cmop, cp->ls_pip, nullptr, nullptr, 0, 0);
}

double period_servicing(LOANSYM_CTX *cp) { return cp->ls_run ? cp->ls_wp->w_servrate : servicing_fee(cp); }

bool arg_matches(const double *args, int nargs, int v)
{
    for (int i = 0; i < nargs; i++)
        if (cm_deal_int(args[i]) == v) return true;
    return false;
}

double amort_level_princ(const POOL_INFO *pip, int stored_age)
{
    double v = 0.0;
    if (pip->pi_amort_type == AMORT_LEVEL_PRINC_TYPE) {
        v = 1.0;
    } else if (pip->pi_amort_type == AMORT_MIXED_TYPE && pip->pi_servp && pip->pi_servp->cmpiserv_amort_mix_n > 0 &&
               pip->pi_servp->cmpiserv_amort_mix) {
        const int n = pip->pi_servp->cmpiserv_amort_mix_n;
        const double code = std::abs(pip->pi_servp->cmpiserv_amort_mix[stored_age < 0 ? 0 : stored_age >= n ? n - 1 : stored_age]);
        v = code >= 30000 && code < 40000 ? 1.0 : 0.0;
    }
    if (pip->pi_noamort_mos > 0 && stored_age < pip->pi_noamort_mos) v = 0.0;
    return v;
}

double loanstat_name(LOANSYM_CTX *cp)
{
    const auto *lsp = (const PI_LOANSTAT *)cp->ls_pip->pi_loanstatp;
    for (int i = 0; lsp && i < PI_LOANSTAT_N_SLOTS; i++)
        if (lsp->pls_slots[i].lss_set != 0) return cm_string_result(cp->ls_exprp, loanstat_namelist[i]);
    return cm_string_result(cp->ls_exprp, "00");
}

double position_in_collateral(CMO *cmop, const POOL_INFO *pip)
{
    int i = 1;
    for (const POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp, i++)
        if (p == pip) return i;
    return 0.0;
}

CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The top deal's loans that the loan backs, through the handle: none for
** a loan of the top deal itself. */
POOL_INFO **topdeal_loans(CMO *cmop, QELM *qelmp, POOL_INFO *pip)
{
    if (!cmop->cmo_parent_cmop || !qelmp) return nullptr;
    return qelm_parent_pips_supported_by_child_pip(qelmp, pip, 0);
}

double topdeal_i(LOANSYM_CTX *cp)
{
    CMO *topp = top_deal(cp->ls_cmop);
    POOL_INFO **list = topdeal_loans(cp->ls_cmop, topp->cmo_assoc_qelmp, cp->ls_pip);
    if (!list || !list[0]) return 0.0;
    /* I on the top deal for its loan; the top deal's current loan is put
    ** back on every way out */
    CmoKeep<void *> keep(topp->cmo_cur_pip);
    topp->cmo_cur_pip = list[0];
    return position_in_collateral(topp, list[0]);
}

double topdeal_groupno(LOANSYM_CTX *cp, const double *args, int nargs)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO **list = topdeal_loans(cmop, top_deal(cmop)->cmo_assoc_qelmp, cp->ls_pip);
    if (!list || !list[0]) return 0.0;
    const int n = nargs > 0 ? cm_deal_int(args[0]) : 0;
    if (n < 0) {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active()) {
            char msg[96];
            snprintf(msg, sizeof msg, "LOAN(\"TOPDEAL_GROUPNO\"): %d - bad nth group selector argument", n);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        }
        return 0.0;
    }
    if (n == 0) {
        for (int i = 1; list[i]; i++)
            if (list[i]->pi_groupno != list[0]->pi_groupno) return -1.0;
        return list[0]->pi_groupno;
    }
    for (int i = 0; list[i]; i++)
        if (i == n - 1) return list[i]->pi_groupno;
    return -2.0;
}

double in_topdeal_groupno_list(LOANSYM_CTX *cp, const double *args, int nargs)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO **list = topdeal_loans(cmop, cmop->cmo_assoc_qelmp, cp->ls_pip);
    for (int i = 0; list && list[i]; i++)
        if (arg_matches(args, nargs, list[i]->pi_groupno)) return 1.0;
    return 0.0;
}

double ident_value(LOANSYM_CTX *cp, const double *args, int nargs)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    const int p = cp->ls_per;
    CMO_PISERV_INFO *sp = pip->pi_servp;
    switch (cp->ls_sym) {
    case LS_AGE: return age(cp) + p;
    case LS_ORIGTERM: return linked(pip) ? remterm(cp) + age(cp) + p : term(pip->pi_origterm);
    case LS_REMTERM: return remterm(cp);
    case LS_MATURTERM:
        if (linked(pip)) return remterm(cp);
        return pip->pi_balloon >= 1 ? pip->pi_balloon - p - age(cp) : remterm(cp);
    case LS_BALLOON: return linked(pip) ? remterm(cp) + age(cp) + p : term(pip->pi_balloon);
    case LS_PREFUND_REMTERM:
        if (cp->ls_run) {
            const int P = cp->ls_wp->w_prefund_per;
            return P < 1 || p > P ? 0.0 : P - p;
        }
        cm_loansym_define_collat_guard(cp);
        if (sp && sp->cmpiserv_prefund_nmos == PI_NOT_SET_INT) sp->cmpiserv_prefund_nmos = 0;
        return sp && sp->cmpiserv_prefund_nmos > 0 ? sp->cmpiserv_prefund_nmos : 0.0;
    case LS_GROUPNO: return pip->pi_groupno;
    case LS_STATE: return arg_matches(args, nargs, cm_state_chars_to_int(pip->pi_state)) ? 1.0 : 0.0;
    case LS_ORIGLTV: return pip->pi_ltv;
    case LS_CURLTV: return pip->pi_ltv2 > 0.0f ? pip->pi_ltv2 : pip->pi_ltv_derived;
    case LS_ID: return cm_string_result(cp->ls_exprp, cm_pip_name(pip));
    case LS_I: return position_in_collateral(cmop, pip);
    case LS_POOLTYPE: return cm_string_result(cp->ls_exprp, pip->pi_type);
    case LS_AGENCY:
        return cm_string_result(cp->ls_exprp, pip->pi_agency >= 0 && pip->pi_agency < PI_N_AGENCIES &&
                                                      qelmagency_name_mbs[pip->pi_agency]
                                                  ? qelmagency_name_mbs[pip->pi_agency]
                                                  : "");
    case LS_IS_FREDDIE_GOLD: return pip->pi_agency == 2 && strcmp(pip->pi_type, "GO") == 0 ? 1.0 : 0.0;
    case LS_DEALNAME: return cm_string_result(cp->ls_exprp, cmop->cmo_dealname ? cmop->cmo_dealname : "");
    case LS_DEAL_CATEGORY: return cmop->cmo_assoc_qelmp ? cmop->cmo_assoc_qelmp->qelm_deal_category : 0.0;
    case LS_DEAL_SUBCAT: return cmop->cmo_assoc_qelmp ? cmop->cmo_assoc_qelmp->qelm_asset_type : 0.0;
    case LS_DRAWTERM: return pip->pi_loanattrp ? pip->pi_loanattrp->loanattr_draw_term : 0.0;
    case LS_CDU_LOANSTAT: return loanstat_name(cp);
    case LS_SHORT:
        return cmop->cmo_has_special_swap_positions && sp && sp->cmpiserv_ref_kind == REF_KIND_SHORT ? 1.0 : 0.0;
    case LS_FOR_REF_ONLY:
        return cmop->cmo_has_special_swap_positions && sp && sp->cmpiserv_ref_kind == REF_KIND_FOR_REF_ONLY ? 1.0
                                                                                                           : 0.0;
    case LS_AMORT_NONE:
        return (pip->pi_amort_type == AMORT_NONE_TYPE && pip->pi_noamort_mos == 0) ||
                       (pip->pi_balloon_io && pip->pi_amort_type != AMORT_MIXED_TYPE)
                   ? 1.0
                   : 0.0;
    case LS_AMORT_LEVEL_PRINC: return amort_level_princ(pip, age(cp));
    case LS_REDEEM_WITH_ACCRUEDINT: return sp && (sp->cmpiserv_flags & PISERV_REDEEM_WITH_ACCRUEDINT) ? 1.0 : 0.0;
    case LS_NON_PERFORMING:
        if (cp->ls_run) return cp->ls_wp->w_nonperf ? 1.0 : 0.0;
        return sp && sp->cmpiserv_nonperf_type != 0 ? 1.0 : 0.0;
    case LS_ACCRETED_FACTOR: {
        const int N = sp ? sp->cmpiserv_accreted_remterm : 0;
        if (N <= 0 || p >= N) return 1.0;
        const double f0 = sp->cmpiserv_accreted_factor;
        return f0 + p * (1.0 - f0) / N;
    }
    case LS_TOPDEAL_I: return topdeal_i(cp);
    case LS_TOPDEAL_GROUPNO: return topdeal_groupno(cp, args, nargs);
    case LS_IN_TOPDEAL_GROUPNO_LIST: return in_topdeal_groupno_list(cp, args, nargs);
    case LS_PHASE:
        return cm_string_result(cp->ls_exprp, cmop->cmo_nphases > 0 && sp && sp->cmpiserv_phasep ? pip->pi_type : "");
    case LS_NO_WRITEDOWN: /* the loan terms carry no writedown exemption of their own */
        return pip->pi_category == CATEGORY_NO_WRITEDOWN ? 1.0 : 0.0;
    case LS_MSA: {
        /* the MSA number of the loan's zip code by the deal's zip-code
        ** table; 0 when the table or the zip code gives none */
        int msa = 0;
        if (cm_conv_zipcode_to_msa(cmop->cmo_assoc_qelmp, pip->pi_zip, 0, &msa) != 0) return 0.0;
        return msa;
    }
    case LS_IS_REINV: return is_reinv(cmop, pip) ? 1.0 : 0.0;
    case LS_IS_REREMIC: return is_reremic_asset(cmop, pip) ? 1.0 : 0.0;
    default: not_yet(cp);
    }
}

/* The name of index n in the environment's list, NULL when it has none. */
const char *env_index_name(CMO *cmop, int n)
{
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_names || n < 0 || n > envp->cmoenv_last_indexno) return nullptr;
    return envp->cmoenv_index_names[n];
}

/* The period that INDEXNAME's second argument gives: the value of its
** argument expression, truncated. */
int period_argument(CMO *cmop, const double *args, int nargs)
{
    if (args[0] != CM_BLK_EXPR_CODE) return cm_deal_int(args[0]);
    const int n = nargs > 1 ? cm_deal_int(args[1]) : 0;
    if (n < 1 || n > cmop->cmo_n_arg_exprs || !cmop->cmo_arg_exprs) {
        char msg[96];
        snprintf(msg, sizeof msg, "CMOSYMBL: bad argument expression# %d", n);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0;
    }
    return (int)cm_eval_expr(cmop, cmop->cmo_arg_exprs[n]);
}

/* INDEXNAME and INDEXSUBNAME of a loan without child-deal link: "NA"
** unless the ARM record in force has an index; an index number of 9999
** (none given) is stored as -999. */
double child_index_name(LOANSYM_CTX *cp)
{
    const char *name = nullptr;
    if (!marker_asset(cp->ls_pip)) {
        const BLOCK_STAGE *sp = floating_child_terms(cp->ls_cmop, cp->ls_pip);
        if (sp && sp->stage_coupon_exprp) {
            name = "FORMULA";
        } else if (sp && sp->stage_indexno >= 0 && sp->stage_indexno != STAGE_INDEX_DUMMY) {
            name = cp->ls_sym == LS_INDEXNAME ? env_index_name(cp->ls_cmop, sp->stage_indexno) : sp->stage_index_subname;
        }
    }
    return cm_string_result(cp->ls_exprp, name && *name ? name : "NA");
}

double index_name(LOANSYM_CTX *cp, const double *args, int nargs)
{
    if (linked(cp->ls_pip)) return child_index_name(cp);
    int p = cp->ls_per;
    if (nargs > 0) p = period_argument(cp->ls_cmop, args, nargs);
    PI_ARM *ap = arm_at(cp->ls_pip, age(cp) + p);
    const char *name = nullptr;
    if (ap && ap->arm_indexno == ARM_INDEX_NOT_SET) ap->arm_indexno = ARM_INDEX_DUMMY;
    if (ap && ap->arm_indexno >= 0)
        name = cp->ls_sym == LS_INDEXNAME ? env_index_name(cp->ls_cmop, ap->arm_indexno) : ap->arm_index_subname;
    return cm_string_result(cp->ls_exprp, name && *name ? name : "NA");
}

double gross_margin(LOANSYM_CTX *cp)
{
    CMO *cmop = cp->ls_cmop;
    PI_ARM *ap = arm_at(cp->ls_pip, age(cp) + cp->ls_per);
    if (!ap) return 0.0;
    if (ap->arm_indexno == -1) {
        if (!cp->ls_run) {
            CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
            if (check.active()) {
                char msg[2400];
                snprintf(msg, sizeof msg,
                         "Step up loans have invalid margin values but loan %s's margin is being used in formula "
                         "(%.2000s).  May need to revise formula to exclude step up loans.",
                         cm_pip_name(cp->ls_pip), cp->ls_exprp ? (const char *)cp->ls_exprp : "");
                cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr, msg, "", "");
            }
        }
        return 0.0;
    }
    /* in a projection: the calculator's net margin of the period */
    return (cp->ls_run ? cp->ls_wp->w_arm_margin : net_margin(cp, ap)) + period_servicing(cp);
}

/* The start month of the n-th ARM record after the first; 0 past the list. */
double nextarm_month(const POOL_INFO *pip, int n)
{
    int i = 0;
    for (const PI_ARM *ap = pip->pi_armp; ap; ap = ap->arm_next, i++)
        if (i == n) return ap->arm_start_month;
    return 0.0;
}

double rate_value(LOANSYM_CTX *cp, const double *args, int nargs)
{
    CMO *cmop = cp->ls_cmop;
    POOL_INFO *pip = cp->ls_pip;
    /* a deal with USE_UNMODIFIED_COUPON_FOR_OPTINT reads the coupons
    ** before rate modifications */
    const int switch_ = cmop->cmo_use_unmodified_coupon_for_optint ? 1 : 0;
    switch (cp->ls_sym) {
    case LS_NETRATE: return cm_eval_pool_rate(cmop, pip, cp->ls_mbp, cp->ls_wp, 0, switch_);
    case LS_GROSSRATE: return cm_eval_pool_rate(cmop, pip, cp->ls_mbp, cp->ls_wp, 1, switch_);
    case LS_SERVRATE:
        if (cp->ls_run) return linked(pip) ? 0.0 : cp->ls_wp->w_servrate;
        return servicing_fee(cp);
    case LS_ORIG_GROSSRATE: {
        PI_ARM *ap = arm_of(cp);
        if (ap) return ap->arm_origrate;
        return cp->ls_run ? cp->ls_wp->w_grossrate : cm_eval_pool_rate(cmop, pip, nullptr, nullptr, 1, 0);
    }
    case LS_COUPON_TYPE: {
        const char *t = pip->pi_servp && pip->pi_servp->piserv_expr_grossrate ? "FORMULA"
                        : !pip->pi_armp                                        ? "FIX"
                        : pip->pi_armp->arm_stepupp                            ? "STEPUP"
                                                                               : "ARM";
        return cm_string_result(cp->ls_exprp, t);
    }
    case LS_ARM_PREMOD_GROSSRATE:
    case LS_ARM_PREMOD_NETRATE: {
        const int gross = cp->ls_sym == LS_ARM_PREMOD_GROSSRATE ? 1 : 0;
        double v = 0.0;
        if (cp->ls_run && cm_eval_loan_arm_premod(cmop, pip, cp->ls_wp, cp->ls_sym, &v)) return v;
        return cm_eval_pool_rate(cmop, pip, cp->ls_mbp, cp->ls_wp, gross, switch_);
    }
    case LS_INDEXNAME:
    case LS_INDEXSUBNAME: return index_name(cp, args, nargs);
    case LS_NEXTARM_MO: return nargs > 0 ? nextarm_month(pip, cm_deal_int(args[0])) : nextarm_month(pip, 0);
    default: break;
    }
    if (cp->ls_sym == LS_NETMARGIN && linked(pip)) return marker_asset(pip) ? 0.0 : child_net_margin(cmop, pip);
    if (cp->ls_sym == LS_GROSSMARGIN) return gross_margin(cp);
    if (cp->ls_sym == LS_INDEXVAL) {
        /* in a projection: the index value the calculator applied last */
        if (cp->ls_run) return pip->pi_armp ? cp->ls_wp->w_arm_index : 0.0;
        cm_loansym_define_collat_guard(cp);
        PI_ARM *rec = arm_at(pip, age(cp));
        return rec ? rec->arm_indexval[0] : 0.0;
    }
    PI_ARM *ap = arm_of(cp);
    /* In a projection the margin, the caps and floors, the multiplier and
    ** the reset periods are the calculator's of the period: its working
    ** copy of the terms, which the run moves (a servicing rate that rises
    ** under a coupon given gross lowers the net margin and the life limits,
    ** a step-up stage sets them, a balloon extension steps them up). */
    const MB_WORK *wp = cp->ls_run ? cp->ls_wp : nullptr;
    switch (cp->ls_sym) {
    case LS_NETMARGIN:
        if (!ap) return 0.0;
        return wp ? wp->w_arm_margin : net_margin(cp, ap);
    case LS_RESET_CAP:
        if (!ap) return 0.0;
        return (wp ? wp->w_arm_per_cap : cap_value(ap->arm_reset_cap, kUnsetCap)) + period_servicing(cp);
    case LS_RESET_FLOOR:
        if (!ap) return 0.0;
        return (wp ? wp->w_arm_per_floor : cap_value(ap->arm_reset_floor, kUnsetCap)) + period_servicing(cp);
    case LS_LIFE_CAP:
        if (!ap) return 0.0;
        return (wp ? wp->w_arm_life_cap : cap_value(ap->arm_life_cap, kUnsetCap)) + period_servicing(cp);
    case LS_LIFE_FLOOR:
        if (!ap) return 0.0;
        return (wp ? wp->w_arm_life_floor : cap_value(ap->arm_life_floor, 0.0)) + period_servicing(cp);
    case LS_INIT_RESET_CAP: return ap ? ap->arm_init_percap : 0.0;
    case LS_PREV_INDEXVAL:
        if (!ap) return 0.0;
        return cp->ls_run ? cp->ls_wp->w_arm_prev_index : ap->arm_indexval[1];
    case LS_INDEX_MULT: {
        if (!ap) return 0.0;
        const double m = wp ? wp->w_arm_index_mult : ap->arm_index_mult == PI_NOT_SET_DBL ? 0.0 : ap->arm_index_mult;
        return m == 0.0 ? 1.0 : m;
    }
    case LS_NEXT_INT_RESET:
        if (!ap) return kNoArmNextReset;
        if (cp->ls_run) return cp->ls_wp->w_rate_reset_cnt;
        return term(ap->arm_nmos_till_reset);
    case LS_INT_RESET1:
        if (!ap) return 0.0;
        if (cp->ls_run) return cp->ls_wadp && cp->ls_wadp->wad_int_reset ? 1.0 : 0.0;
        return term(ap->arm_nmos_till_reset) == 0 ? 1.0 : 0.0;
    case LS_INIT_RESETPER: return ap ? term(ap->arm_init_resetper) : 0.0;
    case LS_INT_RESETPER:
        if (!ap) return 0.0;
        return wp ? wp->w_arm_reset_freq : term(ap->arm_resetper);
    case LS_PMT_RESETPER:
        if (!ap) return 0.0;
        return wp ? wp->w_pay_reset_freq : term(ap->arm_pmt_resetper);
    case LS_TEASER:
        if (!ap) return 0.0;
        /* in a projection: 1 while the first coupon reset is still to come */
        if (cp->ls_run) return cp->ls_wp->w_arm_first_flag ? 1.0 : 0.0;
        return ap->arm_teaser;
    default: not_yet(cp);
    }
}

} // namespace

const BLOCK_STAGE *cm_loansym_child_terms(CMO *cmop, POOL_INFO *pip, const BLOCK **blkpp)
{
    CMO *childp = pip->pi_cmop;
    BLOCK *bp = cmo_child_trname_to_first_blkp(cmop, childp, pip->pi_type, 1);
    if (blkpp) *blkpp = bp;
    if (!bp) return nullptr;
    if (!bp->pb_stage.stage_nextp) return &bp->pb_stage;
    const int64_t cd = cm_deal_paydate_to_child_paydate(cmop, cmop->cmo_curdate, childp->cmo_dealname, bp->pb_paydd);
    const BLOCK_STAGE *sp = cmo_set_current_stagep(childp, bp, cd, 1);
    return sp ? sp : &bp->pb_stage;
}

int cm_eval_loan_arm_premod(CMO *cmop, POOL_INFO *pip, MB_WORK *wp, int sym, double *out)
{
    if (sym != LS_ARM_PREMOD_GROSSRATE && sym != LS_ARM_PREMOD_NETRATE) return 0;
    (void)cmop;
    (void)pip;
    /* a loan whose coupon no rate modification has touched has no
    ** premodification coupon */
    if (!wp || !wp->w_wadp || !wp->w_wadp->wad_premod) return 0;
    const WAD *wadp = wp->w_wadp;
    *out = sym == LS_ARM_PREMOD_GROSSRATE ? wadp->wad_premod_grossrate
                                          : wadp->wad_premod_grossrate - wadp->wad_premod_servfee;
    return 1;
}

/* COMMERCIAL_OP and ASSET_INFO: the loan's value of a loan-data field
** (the sum over its properties for a loan with several), named by the
** field's registry index as the reader binds it or by a string. With a
** second argument (IS_POPULATED) 1 when the loan has the field, else 0;
** without, its text as a string, or its number, 0 when the loan lacks it.
** A closing-schedule run of a loan-level deal also tries the deal's own
** collateral entry of the loan. */
static double loandata_field_value(LOANSYM_CTX *cp, const double *args, int nargs)
{
    if (!args || nargs < 1) return 0.0;
    CMO *cmop = cp->ls_cmop;
    const char *name = cm_arg_string(cp->ls_exprp, args[0]);
    const int slot = name ? -1 : cm_deal_int(args[0]);
    if (!name && slot < 0) return 0.0;
    double v = 0.0;
    const char *text = nullptr;
    int r = cm_property_to_loan_forecast(cmop, cp->ls_pip, nullptr, slot, name, 0, &v, &text, nullptr);
    if (r != 0) {
        POOL_INFO *own = cm_loansym_own_entry(cp);
        if (own != cp->ls_pip) {
            v = 0.0;
            text = nullptr;
            r = cm_property_to_loan_forecast(cmop, own, nullptr, slot, name, 0, &v, &text, nullptr);
        }
    }
    if (nargs >= 2) return r == 0 ? 1.0 : 0.0;
    if (r != 0) return 0.0;
    if (text && *text) return cm_string_result(cp->ls_exprp, text);
    return v;
}

/* RATING_CODE: the loan's rating in the agency's loan-data field (bound
** to its registry index), as a number when the field holds one, else the
** code that the RATINGS table gives for the rating text in the agency's
** column. */
static double rating_code(LOANSYM_CTX *cp, const double *args, int nargs)
{
    CMO *cmop = cp->ls_cmop;
    if (!cp->ls_run) setup_idl_dpp(cmop, cm_idl_table_path(cmop, "RATINGS").c_str());
    const int slot = args && nargs >= 1 ? cm_deal_int(args[0]) : -1;
    if (slot < 0) return 0.0;
    double v = 0.0;
    const char *text = nullptr;
    char msg[QELM_LOANDATA_MSG_SIZE] = {0};
    if (cm_property_to_loan_forecast(cmop, cp->ls_pip, nullptr, slot, nullptr, 0, &v, &text, msg) != 0) return 0.0;
    if (v > 0.0 || !text) return v;
    const char *field =
        slot < cmop->cmo_n_loandata && cmop->cmo_v_loandata_names ? cmop->cmo_v_loandata_names[slot].ldn_name : nullptr;
    const char *column = "";
    const CMOENV *envp = cm_cmoenvp(cmop);
    for (int i = 0; field && envp && envp->cmoenv_rating_agencies && i < envp->cmoenv_n_rating_agencies; i++) {
        const auto *ap = static_cast<const RATING_AGENCY *>(envp->cmoenv_rating_agencies[i]);
        const char *name = ap ? (ap->ragency_rating_name ? ap->ragency_rating_name : ap->ragency_code) : nullptr;
        if (name && strcmp(name, field) == 0) {
            column = name;
            break;
        }
    }
    return cm_idl_lookup(cmop, cp->ls_exprp, "RATINGS", column, "RATING_CODE", cm_string_result(cp->ls_exprp, text));
}

/* NOI or DSCR of the loan's commercial data (summed over its properties);
** the reader's message is a level-1 complaint when the data lack it. */
static double commercial_value(LOANSYM_CTX *cp, const char *name, const LOANDATA_PERIOD *perp, bool complain)
{
    CMO *cmop = cp->ls_cmop;
    double v = 0.0;
    const char *text = nullptr;
    char msg[QELM_LOANDATA_MSG_SIZE] = {0};
    if (cm_property_to_loan_forecast(cmop, cp->ls_pip, perp, -1, name, 1, &v, &text, msg) == 0) return v;
    if (complain && cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_SERIOUS) {
        CmoCheck check(cmop, CM_ERRLEVEL_SERIOUS);
        if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
    }
    return 0.0;
}

/* The period's net operating income in a run: the loan's NOI for the
** period over its properties, 0 when its data give none. */
static double run_noi(LOANSYM_CTX *cp)
{
    const LOANDATA_PERIOD per{cp->ls_per, 1.0};
    return commercial_value(cp, "NOI", &per, false);
}

/* INCOME and EXPENSE in a run: the period's amounts of a whole-business
** asset's income or expense items (all, or those named), on the part of
** the asset that survived to the period's start. */
static double wb_items(LOANSYM_CTX *cp, const double *args, int nargs)
{
    CMO *cmop = cp->ls_cmop;
    const POOL_INFO *pip = cp->ls_pip;
    const bool income = cp->ls_sym == LS_INCOME;
    const auto *wbp = pip->pi_servp ? static_cast<const PI_WB *>(pip->pi_servp->cmpiserv_wbp) : nullptr;
    if (!wbp) {
        char msg[300];
        snprintf(msg, sizeof msg, "ASSET(\"%s\") can only be used on Whole Business asset (%s)",
                 income ? "INCOME" : "EXPENSE", pip->pi_pnum);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return 0.0;
    }
    const auto wanted = [&](const char *name) {
        if (nargs <= 0) return true;
        for (int i = 0; name && args && i < nargs; i++) {
            const char *arg = cm_arg_string(cp->ls_exprp, args[i]);
            if (arg && strcmp(arg, name) == 0) return true;
        }
        return false;
    };
    double sum = 0.0;
    if (income) {
        for (const PI_WB_INCOME *in = wbp->wb_incomes; in; in = in->inc_next)
            if (wanted(in->inc_name)) sum += in->inc_value;
    } else {
        for (const PI_WB_EXPENSE *e = wbp->wb_expenses; e; e = e->exp_next)
            if (wanted(e->exp_name)) sum += e->exp_value;
    }
    /* In a run the items follow the loan's survival of the previous period. */
    const double surv = cp->ls_wadp ? cm_loansym_prev_surv_factor(cp->ls_pip, cp->ls_wadp) : 1.0;
    return surv == 1.0 ? sum : sum * surv;
}

/* The loan's property, rating and whole-business values. */
static double property_value(LOANSYM_CTX *cp, const double *args, int nargs)
{
    CMO *cmop = cp->ls_cmop;
    switch (cp->ls_sym) {
    case LS_RATING_CODE: return rating_code(cp, args, nargs);
    case LS_NOI:
        if (cp->ls_run) return cm_loansym_snap(cmop, run_noi(cp), LS_SNAP_FLOW);
        cm_loansym_define_collat_guard(cp);
        return cm_loansym_snap(cmop, commercial_value(cp, "NOI", nullptr, true), LS_SNAP_FLOW);
    case LS_DSCR: {
        if (!cp->ls_run) {
            cm_loansym_define_collat_guard(cp);
            return commercial_value(cp, "DSCR", nullptr, true);
        }
        if (cmop->cmo_closing_sched_case == 1) return 0.0;
        /* a loan with no scheduled payment in the period covers nothing */
        const double pmt = cp->ls_wp ? cp->ls_wp->w_sched_pmt : 0.0;
        return pmt == 0.0 ? 0.0 : run_noi(cp) / (12.0 * pmt);
    }
    default: /* LS_INCOME, LS_EXPENSE */
        return cp->ls_run ? wb_items(cp, args, nargs) : 0.0;
    }
}

double cmsymbl_loan_term_value(LOANSYM_CTX *cp, const double *args, int nargs)
{
    const int sym = cp->ls_sym;
    if (sym == LS_COMMERCIAL_OP || sym == LS_ASSET_INFO) return loandata_field_value(cp, args, nargs);
    if (sym == LS_AMORT_LEVEL_PRINC || (sym >= LS_AGE && sym <= LS_ACCRETED_FACTOR)) return ident_value(cp, args, nargs);
    if (sym == LS_INDEXSUBNAME || (sym >= LS_NETRATE && sym <= LS_NEXTARM_MO)) return rate_value(cp, args, nargs);
    if (sym >= LS_RATING_CODE && sym <= LS_EXPENSE) return property_value(cp, args, nargs);
    int done = 0;
    const double v = cmsymbl_loan_wal_value(cp, args, nargs, &done);
    if (done) return v;
    const double w = cmsymbl_loan_protection_value(cp, args, nargs, &done);
    if (done) return w;
    not_yet(cp);
}
