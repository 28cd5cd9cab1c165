/*
** The additional-information interface: the request frame over numbered
** request codes. Answered here: code 181 (the deal's loan-history file),
** code 194 (a tranche's part of the deal) and code 210 (deal-tree
** partitions). Every other known code raises
** "cm_get_addl_info: request code N: not yet supported", which the frame
** turns into a failed request; an unknown code fails with "Unknown
** QELMADDLINFO type - N".
*/
#ifndef CMOADDLINFO_H
#define CMOADDLINFO_H
#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

/* Answers one request of the deal from the block: 0 done, 1 failed (the
** message in retval_errmsg: the deal's message buffer, or the loan-history
** file's own error text). An error raised while the request runs is caught
** and answered as a failed request with its message. */
int cm_get_addl_info(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* Releases the deal's message and result buffers (the deal's teardown). */
void cm_free_addl_info_bufs(CMO *cmop);

#endif
