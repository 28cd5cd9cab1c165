/*
** INTERNAL: the HPI appraisal and loan-to-value set-up of a deal that asks
** for HPI loan-to-value values (engine/workers/qelmsubs_hpi.cpp).
*/
#ifndef QELMSUBS_HPI_H
#define QELMSUBS_HPI_H

#include "engine/runtime/cmo.h"

/* Computes each pool's HPI loan-to-value values of the deal and stores them
** under the loan-data names "_HPI_LTV" and "_ZHPI_LTV". */
void cm_setup_hpi_appraisal_ltv(CMO *cmop);

#endif
