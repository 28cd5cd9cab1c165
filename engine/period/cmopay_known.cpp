/*
** The fields of a tranche period record that belong to a tranche's kind:
** the copier shared by the known-period replay, the saving of history
** tranche records, the tranche calculator record and the collateral
** holdback.
*/
#include <initializer_list>
#include <utility>

#include "engine/accounting/cmoacct_period.h"
#include "engine/accounting/cmoacct_period_int.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

/* Field numbers as inclusive ranges. */
using Ranges = std::initializer_list<std::pair<int, int>>;

/* Collateral tranches (kinds 4, 14 and above 99). */
const Ranges kCollatFull = {{0, 2},   {4, 8},   {10, 10}, {12, 12}, {15, 27}, {29, 31}, {33, 49},
                            {51, 51}, {53, 62}, {64, 70}, {72, 76}, {78, 84}, {93, 93}};
const Ranges kCollatPartial = {{3, 3},   {9, 9},   {11, 11}, {13, 14}, {28, 28},
                               {50, 50}, {52, 52}, {63, 63}, {77, 77}, {85, 85}};
/* The pseudo tranche of a credit enhancement. */
const Ranges kCreditFull = {{0, 2}, {4, 4}, {7, 7}, {12, 13}, {16, 16}, {18, 20}, {37, 38}, {93, 93}};
const Ranges kCreditPartial = {{3, 3}, {6, 6}, {8, 9}, {11, 11}, {14, 14}, {17, 17}};
/* The pseudo tranche of an expense. */
const Ranges kExpenseFull = {{1, 1}, {6, 6}, {93, 93}};
const Ranges kExpensePartial = {{3, 4}};
/* Every other tranche. */
const Ranges kOtherFull = {{0, 2},   {4, 8},   {10, 10}, {12, 14}, {16, 17}, {19, 25}, {27, 28},
                           {30, 30}, {32, 33}, {37, 38}, {88, 90}, {92, 93}};
const Ranges kOtherPartial = {{3, 3},   {9, 9},   {11, 11}, {15, 15}, {18, 18}, {26, 26},
                              {29, 29}, {31, 31}, {34, 35}, {85, 87}};
const Ranges kNothing = {};

} // namespace

void cm_cpy_action_cfs(CMO *, TRANCHE *trp, double *dst, const double *src, int partial)
{
    const Ranges *set;
    if (acct_collat_kind(trp->t_kind)) set = partial ? &kCollatPartial : &kCollatFull;
    else if (trp->t_credit) set = partial ? &kCreditPartial : &kCreditFull;
    else if (trp->t_expensep) set = partial ? &kExpensePartial : &kExpenseFull;
    else if (trp->t_kind == 8) set = &kNothing;
    else set = partial ? &kOtherPartial : &kOtherFull;
    for (const auto &[lo, hi] : *set)
        for (int f = lo; f <= hi; f++) dst[f] = src ? src[f] : 0.0;
}
