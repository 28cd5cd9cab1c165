/*
** The update-file writer's routines that the in-memory deal text calls:
** one collateral pool line, and the distribution, block, credit and
** MISCVARS rows of an update. Each appends to the text.
*/
#ifndef QELMWCDU_H
#define QELMWCDU_H
#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

void qelm_write_cdu_1pool(CMO *cmop, std::string *textp, const INSTRUCT_POOL_INFO *ipip);
void qelm_write_cdu_rows(CMO *cmop, std::string *textp, const INSTRUCT_TRBLKU_INFO *itrup);

/* The update in effect as the handle shows it (called when the handle is
** filled at open). */
void cm_wcdu_fill_handle(QELM *qelmp, CMO *cmop);

#endif
