/*
** Call recording and playback: placeholders until the recorder is built.
*/
#include "engine/recording/qelmisr.h"

#include "engine/runtime/cmoerr.h"

void isr_record_runtime_error(CMO *topp, const char *msg)
{
    (void)topp;
    (void)msg;
    /* Reached from inside a raise: a fatal raise of the deal would come
    ** back here, so the placeholder ends on the dead path. */
    cm_dead_errdie("isr_record_runtime_error: not yet supported");
}

void isr_record_one_line(QELM *qelmp, int kind, const char *keyword, const char *value)
{
    (void)qelmp;
    (void)kind;
    (void)keyword;
    (void)value;
    cm_dead_errdie("isr_record_one_line: not yet supported");
}

int isr_start_recording(QELMMISC *, QELM *qelmp)
{
    cm_not_yet_supported(qelmp->qelm_cmop, "isr_start_recording");
    return 1;
}
