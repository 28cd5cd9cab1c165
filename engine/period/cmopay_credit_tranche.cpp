/*
** The tranche credit support of a deal tree, as far as built: a deal whose
** credit-support pass is off, or without classes and credit enhancements,
** has no support to set; any other deal raises
** "cm_set_tranche_credit_support: not yet supported".
*/
#include "engine/load/cmorecords.h"

void cm_set_tranche_credit_support(CMO *cmop, int)
{
    for (CMO *c = cmop; c; c = c->cmo_next_tree_cmop)
        if (c->cmo_support_enabled && (c->cmo_nclasses > 0 || c->cmo_ncredits > 0))
            cm_not_yet_supported(c, "cm_set_tranche_credit_support");
}
