/*
** The tax run's rebuild of a child deal's collateral
** (engine/accounting/cmotax_collat.cpp), the part after the child's second
** parse: the second parse's pools (the tax deal's) are brought forward to
** the child's latest update, take the update's balances and replace the
** child's pool list. The tax deal receives the pools that are not kept and
** is released by its caller; the child owns its new list.
*/
#ifndef CMOTAX_COLLAT_INT_H
#define CMOTAX_COLLAT_INT_H

#include "engine/runtime/cmo.h"

/* Rebuilds childp's pool list from the pools of taxp (the child parsed
** again at the dates of the top deal of parentp's tree) and the child's
** own update pools, then clusters and sizes the child's collateral again.
** Raises through parentp; a count mismatch of the two lists is raised after
** both lists are whole again. */
void cm_tax_collat_relist(CMO *parentp, CMO *childp, CMO *taxp);

#endif
