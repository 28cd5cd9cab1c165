/*
** INTERNAL: the forms of DEFINE PSEUDO_TRANCHE read in cmopars_pseudo.cpp,
** each with the cursor behind its form word.
*/
#ifndef CMOPARS_PSEUDO_H
#define CMOPARS_PSEUDO_H

#include "engine/runtime/cmo.h"

void cm_pars_define_pseudo_collat(CMO *cmop);
void cm_pars_define_pseudo_class(CMO *cmop);
void cm_pars_define_pseudo_hedge_net(CMO *cmop);
void cm_pars_define_pseudo_expense(CMO *cmop);

#endif
