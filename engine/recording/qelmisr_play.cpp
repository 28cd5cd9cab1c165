/*
** Call playback: placeholders until the player is built.
*/
#include "engine/recording/qelmisr.h"
#include "engine/runtime/cmoerr.h"

void isr_add_cmdp(QELM *qelmp, struct ISR_CMD **, const char *, const char *, int)
{
    cm_not_yet_supported(qelmp->qelm_cmop, "isr_add_cmdp");
}
