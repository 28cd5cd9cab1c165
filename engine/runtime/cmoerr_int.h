/*
** INTERNAL: what the error module's files share: bounded writes into the
** fixed buffers, the owned copy of the reported file name, and the
** formatting of the parse-error report.
*/
#ifndef CMOERR_INT_H
#define CMOERR_INT_H

#include <cstddef>

#include "engine/runtime/cmo.h"

/* Room of a parse-error report. */
enum { CM_REPORT_SIZE = 8000 };

/* A bounded writer into a fixed buffer: every write is cut to fit, and the
** terminator is kept. */
struct CmBuf {
    char *p;
    size_t cap;
    size_t len = 0;
    void addf(const char *fmt, ...) __attribute__((format(printf, 2, 3)));
    void addc(char c);
    size_t room() const { return cap > len + 1 ? cap - len - 1 : 0; }
};

/* Copies src (NULL: "") into dst of cap bytes, cut to fit. */
void cm_bounded_copy(char *dst, size_t cap, const char *src);

/* Keeps an owned copy of the file name a raise reports (replacing the
** previous one). */
void cm_keep_own_fname(CMO *cmop, const char *fname);

/* The parse-error report into out (cap bytes): keeps the parts and the
** position in the deal, formats and prints the report unless the deal
** hides messages (out is then empty), and for a file error closes the
** reader. It never reads standard input. */
void cm_pars_report(CMO *cmop, const char *const *choices, const char *msg1, const char *msg2, const char *msg3,
                    char *out, size_t cap);

#endif
