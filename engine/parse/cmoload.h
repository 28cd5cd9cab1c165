/*
** The loading driver of a deal. This far: cm_deal_close, which releases
** the record reader's files and buffers.
**
** Ownership: the reader's record and as-read buffers, its record log, its
** copy of the merge text and its text buffer belong to the deal and are
** released here; the file names are cleared, not released (their owners
** are the file access and the error path).
*/
#ifndef CMOLOAD_H
#define CMOLOAD_H

#include "engine/runtime/cmo.h"

/* ---- Closing the reader ---- */

/* Releases the reader's buffers, closes its files and clears its file
** names; the parse state becomes 0. */
void cm_deal_close(CMO *cmop);

#endif
