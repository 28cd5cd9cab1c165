/*
** A tranche's period record read back from the result store
** (cmotranche_store.cpp): the store's records and its write are in
** engine/runtime/cmodskio_rec.h. The read fills the deal's current record
** (cmo_dskiot) and owns nothing.
*/
#ifndef CMOTRANCHE_STORE_H
#define CMOTRANCHE_STORE_H

#include "engine/runtime/cmo.h"

/* The current record from the store, scaled by scale (extended: past the
** last stored period, its accumulated balances). */
void cm_read_tranche_extended(CMO *cmop, int t, int p, int extended, double scale);

#endif
