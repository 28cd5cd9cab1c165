/*
** The parts of a loan that belong to the deal: its principal and interest
** percentages, the fractions of its interest that go to the excess-
** servicing bands of its group, and its conversion into the currency of
** the deal's first group (LOAN("PO_PCT"), LOAN("XRS_FRAC", k) ...), and
** its book value and book-value factor.
**
** A loan's band fractions are one vector of 11 entries, shared with its
** calculator block while the block projects the loan; a group has at most
** 10 bands, and every read is bounded by that.
*/
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collatrun/cmobondval.h"
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_frame.h"
#include "engine/symbols/cmosymbl_loan.h"

namespace {

constexpr int kMaxGroupXrs = 10;

void plain_fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* The band fractions in force: the block's while it projects the loan
** with a vector, else the loan's own. */
const double *band_fracs(const LOANSYM_CTX *cp)
{
    const double *v = cp->ls_pip->pi_xrs_frac;
    if (cp->ls_mbp && cp->ls_mbp->mb_xrs_frac) return cp->ls_mbp->mb_xrs_frac;
    return v;
}

double band_entry(const LOANSYM_CTX *cp, int i, double none)
{
    cm_loansym_sell_collat_guard(cp);
    if (!cp->ls_pip->pi_xrs_frac) return none;
    return band_fracs(cp)[i];
}

/* Entry i of a factor vector by period, within its CMO_BV_NPER entries. */
double factor_at(const double *v, int i) { return v[i < 0 ? 0 : i >= CMO_BV_NPER ? CMO_BV_NPER - 1 : i]; }

} // namespace

double cmsymbl_get_loan_bond_value(CMO *cmop, POOL_INFO *pip, MB_WORK *wp, int offset, int factor_only, int item)
{
    int q = 0;
    if (wp) q = offset + wp->w_per > 0 ? offset + wp->w_per : 0;
    const int at = q + cmop->cmo_first_curper - 1;
    double f = 1.0;
    if (item >= 1) {
        const PI_BVADDL *ap = pip->pi_bv_addl && item <= pip->pi_n_bv_addl ? &pip->pi_bv_addl[item - 1] : nullptr;
        if (ap) f = ap->bva_vect ? factor_at(ap->bva_vect, at) : ap->bva_factor;
    } else {
        f = pip->pi_vbondvals ? factor_at(pip->pi_vbondvals, at) : pip->pi_bv_factor;
    }
    if (factor_only) return f;
    double b;
    if (!wp) {
        b = pip->pi_origbal == 0.0 && pip->pi_category != PI_CATEGORY_CASH ? pip->pi_factors[0]
                                                                           : pip->pi_origbal * pip->pi_factors[0];
    } else if (!wp->w_wadp) {
        CmoCheck check(cmop, CM_ERRLEVEL_FATAL);
        if (check.active())
            plain_fatal(cmop, "CMSYMBL_GET_LOAN_BOND_VALUE:  POOL()/LOAN() used outside mb_user_1per_fcn().");
        return 0.0;
    } else if (offset != 0) {
        b = wp->w_wadp->wad_bal + wp->w_wadp->wad_pipeline;
    } else {
        b = wp->w_bal + cm_loansym_defaulted_part(wp);
    }
    return f * b;
}

double cmsymbl_loan_strip_value(LOANSYM_CTX *cp, const double *args, int nargs, int *donep)
{
    *donep = 1;
    CMO *cmop = cp->ls_cmop;
    const POOL_INFO *pip = cp->ls_pip;
    switch (cp->ls_sym) {
    case LS_PO_PCT: return pip->pi_pct_princ;
    case LS_IO_PCT: return pip->pi_pct_int;
    case LS_XRS_FRAC: {
        const int k = nargs > 0 ? cm_deal_int(args[0]) : 0;
        if (k < 1 || k > kMaxGroupXrs) {
            plain_fatal(cmop, "XRS ordinal out of range");
            return 0.0;
        }
        if (!pip->pi_xrs_frac) return 0.0;
        if (!cp->ls_mbp || !cp->ls_mbp->mb_xrs_frac) return pip->pi_xrs_frac[k - 1];
        cm_loansym_sell_collat_guard(cp);
        if (cp->ls_mbp->mb_xrs_frac != pip->pi_xrs_frac) {
            plain_fatal(cmop, "INTERNAL ERROR: Improperly initialized xrs_vfrac");
            return 0.0;
        }
        return cp->ls_mbp->mb_xrs_frac[k - 1];
    }
    case LS_XRS_PO_FRAC: return band_entry(cp, 0, 0.0);
    case LS_AMB_FRAC: return band_entry(cp, 1, 1.0);
    case LS_XRS_IO_FRAC: return band_entry(cp, 2, 0.0);
    case LS_CURRENCY_FRAC: return cm_loansym_currency_frac(cmop, pip);
    case LS_BV_FACTOR: return cmsymbl_get_loan_bond_value(cmop, cp->ls_pip, cp->ls_wp, 0, 1, 0);
    case LS_PREV_BV_FACTOR: return cmsymbl_get_loan_bond_value(cmop, cp->ls_pip, cp->ls_wp, -1, 1, 0);
    default: *donep = 0; return 0.0;
    }
}
