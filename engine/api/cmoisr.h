/*
** Call recording and playback: interface calls and settings written to a
** call-recording file, and replayed from one.
**
** This far only the line writer exists, as a placeholder.
*/
#ifndef CMOISR_H
#define CMOISR_H

#include "engine/api/qelm.h"

/* Appends one FUNCTION/KEYWORD/VALUE line to the handle's recording (kind
** 0 is the comment kind, written with an empty FUNCTION). */
void isr_record_one_line(QELM *qelmp, int kind, const char *keyword, const char *value);

#endif
