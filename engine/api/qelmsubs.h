/*
** Library version check and the completeness check of an installed deal
** database.
**
** Version check: the library carries its version text; a host hands the
** version its header states to qelm_version_chk, which ends the process
** when the two differ. The cdu directory of a data distribution carries the
** version-information file "qelmsubs.inf" naming the latest library version
** and the oldest one still supported; qelm_version_validate reads it for a
** host (status form), the completeness check writes its warnings into the
** report (report form).
**
** Completeness check: QELMVLTCHK describes one check of the cdi and cdu
** directories of an installed database against its status list; the check
** writes one report row per missing, differing or superfluous file and
** returns counts.
**
** Ownership: a QELMVLTCHK made by qelm_vltchk_init belongs to the caller and
** is freed with qelm_vltchk_free; it points to the caller's texts (or to
** static defaults) and copies none of them. Each entry runs in the outermost
** guard of engine/api/qelm_entry.h: an allocation failure inside it unwinds
** the entry, releasing what it holds, and then ends the process through
** cmodbinf_errdie (the host's fatal hook) with the out-of-memory text.
**
** The public entries are declared in the host's header engine/api/qelm.h;
** this header adds the internal reader of the version file.
*/
#ifndef QELMSUBS_H
#define QELMSUBS_H

#include <stdio.h>

#include "engine/api/qelm.h"

#ifdef __cplusplus

/* Reads a version-information file: form 0 writes warnings to rptfp (and,
** when verbose, the console); form 1 sets the status and the message. */
void cm_pars_version_info_file(const char *fname, int form, int verbose, int *statusp, char *msgbuf, int msgcap,
                               FILE *rptfp);

/* The parser handles of a deal record (qelm_parser_open, qelm_parser_close
** without the handle): the engine's own readers of other files use them. */
int cmoi_parser_open(struct CMO *cmop, const char *fname, int reclen, QELM_PARSER_ERRFCN errfcn);
int cmoi_parser_close(struct CMO *cmop, int handle);
#endif

#endif
