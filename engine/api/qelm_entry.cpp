/*
** The failure ends of the public entries' outermost guard.
*/
#include "engine/api/qelm_entry.h"

#include <cstdio>
#include <cstring>

#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

void qelm_entry_fatal(const char *msg)
{
    QelmEntryFatal f;
    snprintf(f.qelmentryfatal_msg, sizeof f.qelmentryfatal_msg, "%s", msg ? msg : "");
    throw f;
}

void qelm_entry_errfcn(const char *msg)
{
    if (!msg || msg == NORVA_OUT_OF_MEMORY_MSG || strcmp(msg, NORVA_OUT_OF_MEMORY_MSG) == 0) throw std::bad_alloc();
    qelm_entry_fatal(msg);
}

void qelm_entry_dead_errdie(const char *msg) { cm_dead_errdie(msg); }

void qelm_entry_fail(const char *entry, int kind, const char *msg, QELM_FATAL_FCN fatalfcn)
{
    /* Never allocates: an unexpected failure's text is built on the stack. */
    char text[200];
    if (kind == 1) {
        msg = NORVA_OUT_OF_MEMORY_MSG;
    } else if (kind != 2 || !msg) {
        snprintf(text, sizeof text, "%s: unexpected failure", entry ? entry : "QELM");
        msg = text;
    }
    if (fatalfcn) fatalfcn(msg);
    cm_dead_errdie(msg);
}
