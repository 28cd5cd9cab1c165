/*
** Balances of the blocks and classes a payment rule's argument list names
** (engine/rules/cmopayrule_agg.cpp): the validator's checks of SUBJECT TO
** limits and the rules' allocation steps read them. Nothing is allocated.
*/
#ifndef CMOPAYRULE_AGG_H
#define CMOPAYRULE_AGG_H

#include "engine/runtime/cmo.h"

struct PAY_RULE_ARG;
/* Sums the original and current balances of the blocks (positive codes)
** and classes (code -n for class n) of an argument list, from argp up to
** THEN; HOLD+, HOLD- and HOLD skip themselves and the #var after them,
** ORIGINAL_RATIO and PRO_RATA are skipped. Returns the argument after
** THEN, or NULL. A COLLECTION block among other arguments is refused; a
** COLLECTION block makes the original sum RULES_COLLECTION_ORIG and ends
** the walk. */
/* The original sum of an argument list that holds a COLLECTION block. */
constexpr double RULES_COLLECTION_ORIG = -9999999.0;
struct PAY_RULE_ARG *agg_arg_blk_bal(CMO *cmop, struct PAY_RULE_ARG *argp, double *origp, double *curp);

#endif
