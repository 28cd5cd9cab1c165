/*
** The engine's public call interface for host programs.
**
** C-compatible: C types only, so that C and C++ hosts include it alike.
** Host callbacks are plain function pointers.
*/
#ifndef QELM_H
#define QELM_H

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Fatal errors without a deal ---- */

/* The host's fatal hook: called with the message of an error that belongs
** to no deal. The library carries a default that does nothing, after which
** the library prints its quitting line and ends the process with status 1;
** a host defines its own to take over. */
void qelm_errdie(const char *msg);

/* ---- Process-wide switches ---- */

/* Non-zero: file access keeps the case of directory names and lower-cases
** only the file name (or everything from a "PARTIAL" directory on). */
extern int qelm_use_case_sensitive_path;

#ifdef __cplusplus
}
#endif

#endif
