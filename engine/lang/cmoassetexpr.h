/*
** The asset-formula scaling check: a loan formula shared by several loans
** must scale linearly with the loan balance, or clustering the loans would
** give wrong cash flows.
*/
#ifndef ENGINE_PARSE_CMOASSETEXPR_H
#define ENGINE_PARSE_CMOASSETEXPR_H

#include <functional>
#include <string>

#include "formula/parseval.h"

struct CMO;
struct POOL_INFO;

/* The report on a formula of that kind, used by n loans, whose balance
** powers are lo (lowest, mode 4) and hi (highest, mode 8); -100 is an
** undecided power. mode20 gives the lowest power with the LOANVAL-cluster
** variant and is asked only when a constant part stands beside a linear
** one. Empty when the formula scales linearly. */
std::string cm_asset_expr_BO_verdict(double lo, double hi, const std::function<double()> &mode20, const char *kind,
                                     int n, const char *text);

/* Checks one shared formula of that kind used by the loans (n of them): a
** formula used by fewer than two loans is never checked; one that does not
** scale linearly is reported at level 12 (999 for aircraft whole-loan
** deals) and its loans are kept out of clustering, reported or not. */
void cm_asset_expr_BO_check(CMO *cmop, EXPR exprp, const char *kind, POOL_INFO *const *loans, int n);

/* Checks every registered formula in order of first registration, then
** releases the registry: formulas read later are not registered. */
void cm_check_asset_exprs(CMO *cmop);

/* Releases the registry (with the deal, or after the check). */
void cm_free_asset_expr_n_hash_info(CMO *cmop);

/* The balance power of the formula under the evaluation mode (4 lowest,
** 8 highest, 20 lowest with the LOANVAL-cluster variant). An evaluation
** error jumps to the deal's trap with the quiet-return code. */
double EVAL_BO_cm_eval_expr(CMO *cmop, EXPR exprp, int mode);
void EVAL_BO_cm_eval_expr_errdie_fcn(EXPR exprp, const char *msg);

/* Test seam: the symbol and function callbacks of the balance-order
** evaluation (NULL, NULL: the deal's own). */
void cm_asset_expr_BO_set_callbacks(SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn);

#endif
