/*
** The asset-formula scaling check: a loan formula shared by several loans
** must scale linearly with the loan balance, or clustering the loans would
** give wrong cash flows.
*/
#ifndef ENGINE_PARSE_CMOASSETEXPR_H
#define ENGINE_PARSE_CMOASSETEXPR_H

#include <functional>
#include <string>

/* The report on a formula of that kind, used by n loans, whose balance
** powers are lo (lowest, mode 4) and hi (highest, mode 8); -100 is an
** undecided power. mode20 gives the lowest power with the LOANVAL-cluster
** variant and is asked only when a constant part stands beside a linear
** one. Empty when the formula scales linearly. */
std::string cm_asset_expr_BO_verdict(double lo, double hi, const std::function<double()> &mode20, const char *kind,
                                     int n, const char *text);

#endif
