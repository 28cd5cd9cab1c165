/*
** A tranche's alternate identifiers as the deal database's identifier
** tables give them (code 213), and the matching of the identifiers a host
** set on a tranche (code 202's delayed settings) against those tables.
*/
#ifndef CMOADDLINFO_ALTIDS_H
#define CMOADDLINFO_ALTIDS_H

#include "engine/addlinfo/cmoaddlinfo.h"

struct TRANCHE;

/* Code 213; -1 for another code. */
int cm_addlinfo_altid_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* Matches the tranche's delayed setting `which` (SET_TR_CUSIP .. SET_TR_BBGTK)
** against the table of the kind (QELMADDLINFO_INPVAL_TR_ALTIDS_*): the
** listed record it names, else the tranche's own record carrying it,
** becomes the tranche's current record of the kind. Reads the table at its
** first use; does nothing when the table cannot be used. */
void cmo_set_t_altidp(CMO *cmop, struct TRANCHE *trp, int kind, int which);

/* Applies the delayed settings that belong to the kind: the ISIN to kind 1,
** the CUSIP to kind 2, the Bloomberg identifier and then the ticker to
** kind 0. The settings stay, so each later request applies them again. */
void cmo_process_delayed_set_tr_info(CMO *cmop, struct TRANCHE *trp, int kind);

#endif
