/*
** What the records tell their readers and the run about classes and
** entities: whether a class is principal-only, and a printable name of a
** group, block, class or tranche.
*/
#ifndef CMOENTITY_NAME_H
#define CMOENTITY_NAME_H

#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"

struct CLASS;

/* 1 when every block of the class has coupon 0 and no floating coupon
** (also for a class without blocks). */
int class_is_pure_po(const struct CLASS *classp);
/* GROUP "name" (its number in quotes when it has none), BLOCK and the block's display
** name, CLASS "name", TRANCHE "name". The text lives in one of two buffers
** of the deal that calls use in turn: it stays valid through the next call,
** so that two names may be held at once. Another kind is fatal; unknown
** numbers raise the lookup errors. */
const char *cm_entity_name(CMO *cmop, int kind, int number);

#endif
