/*
** The additional-information interface: one dispatcher over request codes.
*/
#ifndef CMOADDLINFO_H
#define CMOADDLINFO_H
#include "engine/runtime/cmo.h"

/* Answers one additional-information request of the deal: 0 done. */
int cm_get_addl_info(CMO *cmop, void *requestp);

#endif
