/*
** The forbearance selectors of QELMADDLINFO_SET_PI_INFO.
*/
#ifndef CMOADDLINFO_SETPI_FORB_H
#define CMOADDLINFO_SETPI_FORB_H

#include "engine/addlinfo/cmoaddlinfo.h"

struct POOL_INFO;

/* Selectors 19, 27 and 28 on the pool; the frame of code 96 has run.
** 0 done, 1 failed. */
int cm_addlinfo_set_pi_forb(CMO *cmop, QELM_ADDL_INFO *infop, struct POOL_INFO *pip, int selector);

#endif
