/*
** The payment period engine's services that deal loading calls. Not built
** yet: the cash flows a class keeps for present values.
*/
#include "engine/parse/cmorecords.h"

void cmo_set_class_pvcf(CMO *cmop, int, int, int, double) { cm_not_yet_supported(cmop, "cmo_set_class_pvcf"); }
