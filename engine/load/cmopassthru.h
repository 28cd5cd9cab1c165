/*
** Exploding pass-through child deals into the deals that head their
** domains: which children go, the removal of the pools that the children
** back, and the move of a child's pools (with their loan data, servicing
** balances, host user data and child links) into its domain head.
*/
#ifndef CMOPASSTHRU_H
#define CMOPASSTHRU_H

#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* Whether a deal of the tree that is not its own domain head stays a child
** deal (CDO tests, rated, industry or tenant loan data, collateral #vars,
** a global schedule in its collateral). */
bool cm_pass_thru_kept_as_child(const CMO *d);

/* Whether the deal is exploded into its domain head. */
bool cm_pass_thru_will_explode(const CMO *d);

/* The deal's pools whose child deals will be exploded leave its list, its
** references and memory; the same runs for each such child, so a chain of
** pass-through children loses every link that the explosion replaces. */
void cm_remove_pass_thru_deals_link(CMO *cmop);

/* The child's collateral flags are set in the domain where the child has
** them (never cleared): the lock-out and balloon pairs, the seven kinds of
** collateral, the draw and forbearance bits, forbearance, arrearages,
** default lock-outs and additional balance formulas. Returns 1 when the
** domain gains a kind of collateral it had none of. */
int cm_propagate_collat_flags(CMO *childp, CMO *domainp);

/* Every loan-data name of the child that the domain lacks is added to the
** domain's names. */
void cm_propagate_loandata_hash_table(CMO *childp, CMO *domainp);

/* The pool's loan-data values, numbered by the child's names, are rebuilt
** on the domain's names, and every text value takes the domain's stored
** copy (the child's copies go with the child). */
void cm_propagate_pi_loandata_hash_info(CMO *childp, CMO *domainp, struct POOL_INFO *pip);

/* Explodes every deal of the tree chain that goes into its domain head
** (the pools the explosion replaces removed first) and reports, at level
** 10, the children kept for collateral #vars or a global schedule; the
** domain heads' percentage tables must be in place. */
void cm_explode_pass_thru_deals(CMO *cmop);

#endif
