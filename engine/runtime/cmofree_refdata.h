/*
** Release of reference data parts that have no module header of their own
** to carry them: the rate record's clean-up and an INDEXES.IDL row.
**
** Ownership: a rate record embedded in a larger record is cleaned, never
** released (cm_clean_intratep; cm_free_intratep in
** engine/collat/loanterms/cmopiserv.h releases a record of its own). The
** rows of the environment's INDEXES.IDL table are the environment's.
*/
#ifndef CMOFREE_REFDATA_H
#define CMOFREE_REFDATA_H

#include "engine/runtime/cmo.h"

struct INTRATE;
struct CMO_INDEXREC;

/* What a rate record owns (its formula, day count and business-day rule);
** the record itself stays. NULL does nothing. */
void cm_clean_intratep(CMO *cmop, struct INTRATE *ip);

/* One INDEXES.IDL row: its texts, then the row; clears the pointer. A NULL
** address or row does nothing. */
void cm_free_indexidlp(CMO *cmop, struct CMO_INDEXREC **rowpp);

#endif
