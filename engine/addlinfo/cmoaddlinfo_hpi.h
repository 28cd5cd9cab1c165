/*
** The deal's forbearance treatments (code 184), the house-price index
** file a host names (code 180) and the deal statistics (codes 72, 124 and
** 169).
**
** Owns: the deal's HPI record (cmo_hpip): the lower-case base name, the
** path, the file's figures and the loaded region's values, released with
** the deal or when another file replaces it. The record file itself stays
** in the shared environment's table cache.
*/
#ifndef CMOADDLINFO_HPI_H
#define CMOADDLINFO_HPI_H

#include "engine/addlinfo/cmoaddlinfo.h"

/* Codes 180 and 184; -1 for another code. */
int cm_addlinfo_hpi_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* The deal statistics, codes 72, 124 and 169 (cmoaddlinfo_dealstats.cpp);
** -1 for another code. */
int cm_addlinfo_dealstats_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* A tranche's ratings by one agency (codes 10-13, 46-49), the identifiers
** a host sets (202) and the tranche facts of code 217
** (cmoaddlinfo_trids.cpp); -1 for another code. */
int cm_addlinfo_trid_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* Frees the deal's HPI record and clears the deal's pointer. */
void cmo_free_hpi(CMO *cmop);

#endif
