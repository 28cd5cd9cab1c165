/*
** The parts of a loan that belong to the deal: its principal and interest
** percentages, the fractions of its interest that go to the excess-
** servicing bands of its group, and its conversion into the currency of
** the deal's first group (LOAN("PO_PCT"), LOAN("XRS_FRAC", k) ...).
**
** A loan's band fractions are one vector of 11 entries, shared with its
** calculator block while the block projects the loan; a group has at most
** 10 bands, and every read is bounded by that.
*/
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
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

} // namespace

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
    default: *donep = 0; return 0.0;
    }
}
