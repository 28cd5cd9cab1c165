/*
** The HPI appraisal and loan-to-value set-up. Not built yet: a deal that
** asks for HPI loan-to-value values reaches the placeholder at open.
*/
#include "engine/workers/qelmsubs_hpi.h"

#include "engine/runtime/cmoerr.h"

void cm_setup_hpi_appraisal_ltv(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_setup_hpi_appraisal_ltv");
}
