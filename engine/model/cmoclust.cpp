/*
** Pool clustering: the services deal loading calls. Not built yet: each
** function raises the fatal error "<function>: not yet supported".
*/
#include "engine/model/cmoplgrp.h"
#include "engine/parse/cmorecords.h"

void cm_set_init_group_info(CMO *cmop) { cm_not_yet_supported(cmop, "cm_set_init_group_info"); }
