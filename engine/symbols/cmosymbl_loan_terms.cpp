/*
** The loan's terms and attributes as LOAN() names: identity and terms,
** rates and adjustable-rate terms, prepayment penalties and call
** protection, the book-value factors, and property and rating values.
** None of the groups is built yet: each raises
** "<group>: not yet supported" at its names.
*/
#include "engine/runtime/cmoerr.h"
#include "engine/symbols/cmosymbl_loan.h"

namespace {

const char *group_of(int sym)
{
    if (sym == LS_AMORT_LEVEL_PRINC || (sym >= LS_AGE && sym <= LS_ACCRETED_FACTOR)) return "cmsymbl_loan_ident_value";
    if (sym == LS_INDEXSUBNAME || (sym >= LS_NETRATE && sym <= LS_NEXTARM_MO)) return "cmsymbl_loan_rate_value";
    if (sym >= LS_PREPAYPENALTY_STATUS && sym <= LS_WAL_OPEN) return "cmsymbl_loan_penalty_value";
    if (sym == LS_BV_FACTOR || sym == LS_PREV_BV_FACTOR) return "cmsymbl_get_loan_bond_value";
    if (sym >= LS_COMMERCIAL_OP && sym <= LS_EXPENSE) return "cmsymbl_loan_property_value";
    return "cmsymbl_loan_term_value";
}

} // namespace

double cmsymbl_loan_term_value(LOANSYM_CTX *cp, const double *, int)
{
    cm_not_yet_supported(cp->ls_cmop, group_of(cp->ls_sym), cmo_pool_symnames[cp->ls_sym]);
}
