/*
** The additional-information interface: one dispatcher over request codes.
** Built so far: code 210 (deal-tree partitions); the others raise
** "cm_get_addl_info: not yet supported".
*/
#ifndef CMOADDLINFO_H
#define CMOADDLINFO_H
#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

/* Answers one request of the deal from the block: 0 done, 1 failed (the
** message in retval_errmsg, the deal's error-message buffer). */
int cm_get_addl_info(CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

#endif
