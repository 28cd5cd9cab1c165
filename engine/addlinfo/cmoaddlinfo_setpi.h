/*
** Changing a pool's terms from the host (information code 96): the
** request frame, and the selectors of the rates, payment, servicing,
** terms, amortisation, rate stages, student loans and benefit programs.
** The request changes the pool's own records in place and marks the
** matriarch deal's collateral list as modified, so that the deal refuses
** to set up collateral cash flows until the host replaces the list.
*/
#ifndef CMOADDLINFO_SETPI_H
#define CMOADDLINFO_SETPI_H

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

struct POOL_INFO;

/* Code 96: the change of selector addl_info_no to the pool in inpval_pip.
** 0 done (an unknown selector changes nothing), 1 failed. */
int cm_addlinfo_set_pi_info(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no);

/* The student-loan and benefit-program selectors (13, 14, 15, 18, 24)
** (cmoaddlinfo_setpi_stl.cpp); the frame has run. */
int cm_addlinfo_set_pi_stl(CMO *cmop, QELM_ADDL_INFO *infop, struct POOL_INFO *pip, int selector);

#endif
