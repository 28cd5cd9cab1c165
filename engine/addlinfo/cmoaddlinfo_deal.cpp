/*
** Additional information about the deal itself and its update files.
*/
#include "engine/addlinfo/cmoaddlinfo.h"

int cm_addlinfo_deal_codes(QELM *, CMO *, QELM_ADDL_INFO *, int, int) { return -1; }
