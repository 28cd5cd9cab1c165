/*
** Class defaults, junior links and class expansion (cmoi_classdef.cpp):
** the defaults a class takes when its description leaves a setting open,
** and the tranche list of a class. Read and change only class records the
** deal owns; nothing is allocated here.
*/
#ifndef CMOI_CLASSDEF_H
#define CMOI_CLASSDEF_H

#include "engine/runtime/cmo.h"

struct CLASS;

/* ---- Defaults ---- */
/* Defaults of every class of the deal (top classes, then pseudo classes). */
void cmo_setdef_all_classes(CMO *cmop);
/* Defaults of the class and its subtree, with the junior links. */
void cmo_setdef_tree(CMO *cmop, struct CLASS *classp);
/* Defaults of one class. */
void cmo_setdef_class(CMO *cmop, struct CLASS *classp);
/* The check that a combined class names its WRITEDOWN_BAL (level 12). */
void cm_QA_combined_class_writedown_bal_type(CMO *cmop, const char *name, struct CLASS *classp);

/* ---- Expansion ---- */
/* Writes the class's tranche numbers at *outpp (advancing it); 0, or 1
** when room ran out. Callers pass depth 100 and room 50. */
int cm_expand_class_to_tranches(CMO *cmop, struct CLASS *classp, int **outpp, int depth, int room, int real_only);

#endif
