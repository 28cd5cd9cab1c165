/*
** Call recording and playback as the error path reaches it.
**
** Not built yet: a deal whose handle records its calls (a call-recording
** file named in the options) reaches a placeholder.
*/
#ifndef QELMISR_H
#define QELMISR_H

#include "engine/runtime/cmo.h"

/* Writes the RUNTIME ERROR line and the END_CALL lines of the open call
** levels of the top deal's recording. */
void isr_record_runtime_error(CMO *topp, const char *msg);

/* Appends one FUNCTION/KEYWORD/VALUE line to the handle's recording (kind
** 0 is the comment kind, written with an empty FUNCTION). */
void isr_record_one_line(QELM *qelmp, int kind, const char *keyword, const char *value);

/* Opens the call-recording file the options block names (qelmmisc_isr_fn)
** for the handle and writes its header; non-zero on failure. */
int isr_start_recording(QELMMISC *miscp, QELM *qelmp);

#endif
