/*
** Index requests of the additional-information interface: the proxy of a
** deal index, its forecast resolution, index references added by the
** host, the IDX file names and an index's determination date; and the
** index-count and top-deal refresh operations the formula requests share.
*/
#ifndef CMOADDLINFO_INDEX_H
#define CMOADDLINFO_INDEX_H

#include "engine/addlinfo/cmoaddlinfo.h"

/* Codes 42, 92, 114, 145, 146, 220 and 221; -1 for another code. */
int cm_addlinfo_index_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no);

/* Code 146 on one deal: 0 done, 1 failed with retval_errmsg set. */
int cm_addlinfo_set_index_proxy(CMO *cmop, int addl_info_no, QELM_ADDL_INFO *infop);
/* Forecast resolution of one index (QELMINDEX_DEFAULT_RESOLUTION, or
** QELMINDEX_BY_SUBNAME_RESOLUTION for all its subnames or for the one
** named); a top deal passes it on to the deals of its tree and their pool
** cash-flow copies. 1 applied or already in place, 0 nothing done. */
int cm_set_index_forecast_by_subname(CMO *cmop, int resolution, int indexno, const char *subname);
/* Registers the index reference written in text as used by the deal and
** its pool cash-flow copies: 0 done, 1 the text is no index reference. */
int cm_set_index_referenced(CMO *cmop, const char *text);
/* The number of indexes the deal references. */
int cmo_calc_nindexes_referenced(CMO *cmop);
/* Brings the handle's and the top deal's index tables up to date after the
** deal referenced new indexes; last_indexno: the deal's last index number
** before the change. */
void cm_refresh_matriarch_new_qelm_vindex_info(CMO *cmop, int last_indexno);

#endif
