/*
** The loan and collateral variants of deal formulas: the yield-maintenance
** amount LOANYM of the current loan, the loan and group coupons before and
** after loan modifications (LOAN_UNMODIFIED, LOAN_MODIFIED,
** COLL_UNMODIFIED, COLL_MODIFIED) and the leases of a whole-business asset
** (ASSET_LEASE, ASSET_NEXT_LEASE), the loan's additional book values
** (LOAN_ADDL_BVINFO) and a group's (COLL_ADDL_BVINFO), its attribute codes (LOAN_ATTR) and the collection
** account the latest update gave the deal (INIT_COLLECTION_ACCOUNT).
**
** Keywords arrive as their positions in the parser's keyword tables:
** LOANYM's "????" 0, MOS_GROSS_INT 1, UNKNOWN 2; the coupon kinds
** GROSSRATE 0, NETRATE 1, OPTINT 2, XRS_IO_RATE 3, END_XRS_IO_RATE 4.
*/
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"
#include "engine/groups/cmogroup_rates.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"

namespace {

enum { YM_MOS_GROSS_INT = 1, YM_UNKNOWN = 2 };
/* The kinds of LOAN_ADDL_BVINFO (cmo_addl_bvinfo_types). */
enum { BV_BV = 0, BV_PREV_BV = 1, BV_FACTOR = 2, BV_PREV_BV_FACTOR = 3 };
enum { UM_GROSSRATE = 0, UM_NETRATE = 1, UM_OPTINT = 2, UM_XRS_IO_RATE = 3, UM_END_XRS_IO_RATE = 4 };
/* Rate kinds of the group rate reader. */
enum { RATE_AFTER_MOD = 0, RATE_BEFORE_MOD = 4, RATE_XRS_IO = 6 };
/* Interest kinds of the group interest reader. */
enum { INT_COUPON = 1, INT_PREMOD_OPTINT = 129 };
/* The parser's mark of a deal that reads values before modification. */
constexpr uint32_t kNeedUnmodifiedBit = 0x80;

int exp_position(const char *name)
{
    for (int i = 0; lcl_fcnnames_exp[i]; i++)
        if (strcmp(lcl_fcnnames_exp[i], name) == 0) return i;
    return -1;
}

int loan_name(const char *name)
{
    for (int i = 0; cmo_pool_symnames[i]; i++)
        if (strcmp(cmo_pool_symnames[i], name) == 0) return i;
    return -1;
}

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

void guarded_fatal(CMO *cmop, const char *msg)
{
    CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
    if (check.active()) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
}

double bad_arg(CMO *cmop, const char *fname, int kind)
{
    char msg[120];
    snprintf(msg, sizeof msg, "Bad %s() argument %d", fname, kind);
    guarded_fatal(cmop, msg);
    return 0.0;
}

double loanym(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs)
{
    if (nargs < 1) {
        fatal(cmop, "LOANYM function not specified");
        return 0.0;
    }
    const int kind = cm_deal_int(args[0]);
    if (kind == YM_MOS_GROSS_INT) {
        if (nargs != 3) cmsym_args_chk(cmop, nargs, 3, 3, fcnno);
        const double m = nargs > 1 ? args[1] : 0.0;
        const double f = nargs > 2 ? args[2] : 1.0;
        static const int prep = loan_name("SCHAM_PREP_AMT"), gross = loan_name("GROSSRATE");
        const int loan = cmop->cmo_fcn_start[CMO_FAMILY_EXP] + exp_position("LOAN");
        const double amt = cmo_eval_pool_symnames(cmop, exprp, loan, 0, prep, nullptr, 0);
        const double rate = cmo_eval_pool_symnames(cmop, exprp, loan, 0, gross, nullptr, 0);
        return m * f * amt * rate / 1200.0;
    }
    if (kind == YM_UNKNOWN) {
        if (nargs > 1) cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
        return 0.0;
    }
    char msg[400];
    snprintf(msg, sizeof msg, "Unknown LOANYM function - %d, %.300s", kind, exprp ? exprp : "");
    fatal(cmop, msg);
    return 0.0;
}

double loan_um(CMO *cmop, int fcnno, const double *args, int nargs, bool unmodified)
{
    const char *fname = unmodified ? "LOAN_UNMODIFIED" : "LOAN_MODIFIED";
    if (nargs != 1) {
        cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
        if (nargs < 1) return 0.0;
    }
    auto *pip = (POOL_INFO *)cmop->cmo_cur_pip;
    if (!pip) {
        char msg[120];
        snprintf(msg, sizeof msg, " %s() can be used only in collateral-context expressions.", fname);
        fatal(cmop, msg);
        return 0.0;
    }
    if (unmodified && pip->pi_armp && pip->pi_armp->arm_indexno != -1) {
        const int level = cmop->cmo_parent_cmop ? CM_ERRLEVEL_EXTENDED : CM_ERRLEVEL_MODERATE;
        CmoCheck check(cmop, level);
        if (check.active()) {
            char msg[200];
            snprintf(msg, sizeof msg, "LOAN_UNMODIFIED(...) can't be used on ARM loan - %.100s", pip->pi_pnum);
            cm_errdie(cmop, level, nullptr, msg, "", "");
        }
    }
    const int kind = cm_deal_int(args[0]);
    MB *mbp = cmop->cmo_pool_mbp;
    MB_WORK *wp = mbp ? mbp->mb_workp : nullptr;
    if (!wp) mbp = nullptr;
    switch (kind) {
    case UM_GROSSRATE:
    case UM_NETRATE: return cm_eval_pool_rate(cmop, pip, mbp, wp, kind == UM_GROSSRATE, unmodified ? 1 : 0);
    case UM_OPTINT:
        /* the loan's optimal interest of the calculator's period, before or
        ** after modifications; nothing without a block projecting the loan */
        if (!mbp || !wp->w_wadp) return 0.0;
        return cm_loansym_snap(cmop, cmsymbl_loan_optint(cmop, mbp, wp, wp->w_per, unmodified ? 1 : 0), LS_SNAP_FLOW);
    default: return bad_arg(cmop, fname, kind);
    }
}

double coll_um(CMO *cmop, int fcnno, const double *args, int nargs, bool unmodified)
{
    const char *fname = unmodified ? "COLL_UNMODIFIED" : "COLL_MODIFIED";
    if (nargs < 1 || nargs > 2) {
        cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
        if (nargs < 1) return 0.0;
    }
    CmMainDealScope scope(cmop);
    CMO *dealp = scope.deal();
    if (unmodified && !(dealp->cmo_coll_need_bits & kNeedUnmodifiedBit) &&
        !dealp->cmo_use_unmodified_coupon_for_optint && !dealp->cmo_use_unmodified_netrate_for_xrs_wac_io) {
        fatal(dealp, "COLL_UNMODIFIED(...) not allowed if not used in CDI/CDU");
        return 0.0;
    }
    const int kind = cm_deal_int(args[0]);
    const int g = nargs > 1 ? cm_deal_int(args[1]) : 0;
    if (unmodified) {
        switch (kind) {
        case UM_GROSSRATE: return cm_coll_rate_misc_lagmon(dealp, g, 1, RATE_BEFORE_MOD, 0);
        case UM_NETRATE: return cm_coll_rate_misc_lagmon(dealp, g, 0, RATE_BEFORE_MOD, 0);
        case UM_OPTINT: return cm_coll_i_misc(dealp, INT_PREMOD_OPTINT, g, 1);
        case UM_XRS_IO_RATE: return cm_coll_rate_misc_lagmon(dealp, g, 0, RATE_XRS_IO, 0);
        case UM_END_XRS_IO_RATE: return cm_coll_rate_misc_lagmon(dealp, g, 0, RATE_XRS_IO, -1);
        default: return bad_arg(dealp, fname, kind);
        }
    }
    switch (kind) {
    case UM_GROSSRATE: return cm_coll_rate_misc_lagmon(dealp, g, 1, RATE_AFTER_MOD, 0);
    case UM_NETRATE: return cm_coll_rate_misc_lagmon(dealp, g, 0, RATE_AFTER_MOD, 0);
    case UM_OPTINT: return cm_coll_i_misc(dealp, INT_COUPON, g, 1);
    default: return bad_arg(dealp, fname, kind);
    }
}

double asset_lease(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs, int next)
{
    if (nargs < 1 || nargs > 2) {
        cmsym_args_chk(cmop, nargs, 1, 2, fcnno);
        if (nargs < 1) return 0.0;
    }
    const char *name = nargs > 1 ? cm_arg_string(exprp, args[1]) : nullptr;
    return cm_eval_asset_lease_fcn(cmop, name, cm_deal_int(args[0]), next);
}

/* LOAN_ADDL_BVINFO(table, kind): the current loan's book value or its
** factor, now or a period back, by an additional book-value table. */
double loan_addl_bvinfo(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs != 2) {
        cmsym_args_chk(cmop, nargs, 2, 2, fcnno);
        if (nargs < 2) return 0.0;
    }
    auto *pip = (POOL_INFO *)cmop->cmo_cur_pip;
    if (!pip) {
        fatal(cmop, "LOAN_ADDL_BVINFO() can be used only in collateral-context expressions.");
        return 0.0;
    }
    const int table = cm_deal_int(args[0]);
    const int kind = cm_deal_int(args[1]);
    if (kind < BV_BV || kind > BV_PREV_BV_FACTOR) {
        char msg[96];
        snprintf(msg, sizeof msg, "Bad LOAN_ADDL_BVINFO() 2nd argument %d", kind);
        guarded_fatal(cmop, msg);
        return 0.0;
    }
    const int offset = kind == BV_PREV_BV || kind == BV_PREV_BV_FACTOR ? -1 : 0;
    const int factor = kind == BV_FACTOR || kind == BV_PREV_BV_FACTOR ? 1 : 0;
    MB *mbp = cmop->cmo_pool_mbp;
    return cmsymbl_get_loan_bond_value(cmop, pip, mbp ? mbp->mb_workp : nullptr, offset, factor, table);
}

/* COLL_ADDL_BVINFO(table, kind [, g]): group g's book value by an
** additional book-value table (the sum of its loans' balances times the
** table's factors) at the current collateral period, or a period back. */
double coll_addl_bvinfo(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs < 2 || nargs > 3) {
        cmsym_args_chk(cmop, nargs, 2, 3, fcnno);
        if (nargs < 2) return 0.0;
    }
    const int table = cm_deal_int(args[0]);
    const int kind = cm_deal_int(args[1]);
    const GROUP *gp = cm_coll_groupp(cmop, nargs > 2 ? cm_deal_int(args[2]) : 0);
    if (!gp) return 0.0;
    if (kind != BV_BV && kind != BV_PREV_BV) {
        char msg[96];
        snprintf(msg, sizeof msg, "Bad COLL_ADDL_BVINFO() 2nd argument %d", kind);
        guarded_fatal(cmop, msg);
        return 0.0;
    }
    if (table > CMO_GROUP_ADDL_BV) {
        char msg[120];
        snprintf(msg, sizeof msg, "COLL_ADDL_BVINFO(): groups keep the book values of the first %d ADDL_BVINFO tables only",
                 (int)CMO_GROUP_ADDL_BV);
        fatal(cmop, msg);
        return 0.0;
    }
    const double *v = table >= 1 ? gp->group_vaddl_bv[table - 1] : nullptr;
    if (!v) return 0.0;
    int c = cmop->cmo_collatper;
    if (kind == BV_PREV_BV) c = c >= 1 ? c - 1 : 0;
    if (c < 0 || c >= gp->group_nvect) return 0.0;
    return v[c];
}

/* LOAN_ATTR(kind): a code of the current loan's attributes as a string.
** The five short codes are read as the collateral file gave them when the
** loan keeps its raw codes (the deal's formulas read attributes), the lien
** as it stands. */
double loan_attr(CMO *cmop, EXPR exprp, int fcnno, const double *args, int nargs)
{
    if (nargs != 1) {
        cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
        if (nargs < 1) return 0.0;
    }
    auto *pip = (POOL_INFO *)cmop->cmo_cur_pip;
    if (!pip) {
        fatal(cmop, "LOAN_ATTR() can be used only in collateral-context expressions.");
        return 0.0;
    }
    /* PROPERTY_TYPE, OCCUPANCY, TYPE, PURPOSE, DOC, LIEN: their places in
    ** the loan's attribute codes (PT, OC, LT, LP, DC, LIEN) */
    static const int code_of[] = {0, 1, 2, 3, 6, 14};
    constexpr int kLien = 5;
    const int kind = cm_deal_int(args[0]);
    if (kind < 0 || kind > kLien) {
        char msg[64];
        snprintf(msg, sizeof msg, "Bad LOAN_ATTR() argument %d", kind);
        guarded_fatal(cmop, msg);
        return 0.0;
    }
    const LOANATTR *lap = pip->pi_loanattrp;
    if (lap && kind != kLien && lap->loanattr_rawp) lap = lap->loanattr_rawp;
    if (!lap) return 0.0;
    char text[sizeof lap->loanattr_codes[0] + 1];
    snprintf(text, sizeof text, "%.*s", (int)sizeof lap->loanattr_codes[0], lap->loanattr_codes[code_of[kind]]);
    return cm_string_result(exprp, text);
}

/* INIT_COLLECTION_ACCOUNT(k): entry k (TOTAL, INTEREST, PRINCIPAL) of the
** collection account the latest update gave group 0. */
double init_collection_account(CMO *cmop, int fcnno, const double *args, int nargs)
{
    if (nargs != 1) {
        cmsym_args_chk(cmop, nargs, 1, 1, fcnno);
        if (nargs < 1) return 0.0;
    }
    const int k = cm_deal_int(args[0]);
    if (k < 0 || k > 2) return 0.0;
    const GROUP *gp = cm_coll_groupp(cmop, 0);
    return gp ? gp->group_lastcdu_accounts[k] : 0.0;
}

} // namespace

int cm_is_loan_variant_fcn(int pos)
{
    static const int names[] = {exp_position("LOANYM"),          exp_position("LOAN_UNMODIFIED"),
                                exp_position("LOAN_MODIFIED"),   exp_position("COLL_UNMODIFIED"),
                                exp_position("COLL_MODIFIED"),   exp_position("ASSET_LEASE"),
                                exp_position("ASSET_NEXT_LEASE"), exp_position("LOAN_ADDL_BVINFO"),
                                exp_position("LOAN_ATTR"),       exp_position("INIT_COLLECTION_ACCOUNT"),
                                exp_position("COLL_ADDL_BVINFO")};
    for (int p : names)
        if (p == pos) return 1;
    return 0;
}

double cm_eval_loan_variant_fcn(CMO *cmop, EXPR exprp, int pos, const double *args, int nargs)
{
    static const int ym = exp_position("LOANYM"), loan_unmod = exp_position("LOAN_UNMODIFIED"),
                     loan_mod = exp_position("LOAN_MODIFIED"), coll_unmod = exp_position("COLL_UNMODIFIED"),
                     coll_mod = exp_position("COLL_MODIFIED"), lease = exp_position("ASSET_LEASE"),
                     next_lease = exp_position("ASSET_NEXT_LEASE");
    const int fcnno = cmop->cmo_fcn_start[CMO_FAMILY_EXP] + pos;
    if (pos == ym) return loanym(cmop, exprp, fcnno, args, nargs);
    if (pos == loan_unmod || pos == loan_mod) return loan_um(cmop, fcnno, args, nargs, pos == loan_unmod);
    if (pos == coll_unmod || pos == coll_mod) return coll_um(cmop, fcnno, args, nargs, pos == coll_unmod);
    if (pos == lease || pos == next_lease) return asset_lease(cmop, exprp, fcnno, args, nargs, pos == next_lease);
    static const int addl_bvinfo = exp_position("LOAN_ADDL_BVINFO"), attr = exp_position("LOAN_ATTR"),
                     init_coll = exp_position("INIT_COLLECTION_ACCOUNT");
    if (pos == addl_bvinfo) return loan_addl_bvinfo(cmop, fcnno, args, nargs);
    static const int coll_addl_bv = exp_position("COLL_ADDL_BVINFO");
    if (pos == coll_addl_bv) return coll_addl_bvinfo(cmop, fcnno, args, nargs);
    if (pos == attr) return loan_attr(cmop, exprp, fcnno, args, nargs);
    if (pos == init_coll) return init_collection_account(cmop, fcnno, args, nargs);
    /* only the positions cm_is_loan_variant_fcn names come here */
    char msg[96];
    snprintf(msg, sizeof msg, "CMOSYMBL: Expr has bad function# %d", fcnno);
    fatal(cmop, msg);
    cm_dead_errdie(msg);
}
