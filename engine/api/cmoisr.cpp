/*
** Call recording and playback. Not built yet: the line writer is a
** placeholder that ends the process with "<function>: not yet supported".
*/
#include "engine/api/cmoisr.h"

#include "engine/runtime/cmoerr.h"

void isr_record_one_line(QELM *qelmp, int kind, const char *keyword, const char *value)
{
    (void)qelmp;
    (void)kind;
    (void)keyword;
    (void)value;
    cm_dead_errdie("isr_record_one_line: not yet supported");
}
