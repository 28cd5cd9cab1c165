/*
** The forbearance and lease selectors of QELMADDLINFO_SET_PI_INFO.
*/
#ifndef CMOADDLINFO_SETPI_FORB_H
#define CMOADDLINFO_SETPI_FORB_H

#include "engine/addlinfo/cmoaddlinfo.h"

struct POOL_INFO;

/* Selectors 19, 27 and 28 on the pool; the frame of code 96 has run.
** 0 done, 1 failed. */
int cm_addlinfo_set_pi_forb(CMO *cmop, QELM_ADDL_INFO *infop, struct POOL_INFO *pip, int selector);
/* Selector 25 (SET_PI_WB_INFO_LEASE): inpval_int 0 puts the host's chain of
** lease records headed by inpval_ptr in force for the income whose first
** handed-out record it is, 1 puts the income's own leases back. The host
** keeps an installed chain alive and unchanged while the deal may run.
** 0 done, 1 failed (nothing switched). */
int cm_addlinfo_set_pi_lease(CMO *cmop, QELM_ADDL_INFO *infop, struct POOL_INFO *pip);

#endif
