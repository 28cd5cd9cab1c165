/*
** Classification of a deal formula for the host: the loan-field and
** collateral calls the interface can describe, with up to two values of
** each kind and a text.
*/
#ifndef CMOEXPR_ANALYZE_H
#define CMOEXPR_ANALYZE_H

#include <cstdint>

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

/* Classifies the formula: *kindp its kind, vint and vdbl up to *countp
** values each (*countp: the room given, then the values filled), *textp a
** text of the deal's or NULL. 0 done, non-zero: a formula the analysis
** does not describe. */
int cm_analyze_expr(CMO *cmop, EXPR exprp, int64_t *kindp, int32_t *vint, double *vdbl, int *countp,
                    const char **textp);

#endif
