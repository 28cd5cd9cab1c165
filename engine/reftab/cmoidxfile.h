/*
** Index histories read into the deal's subname records (INDEX_HIST):
** from IDX index-history files (cmoidxfile.cpp) or from the update files'
** INTERNAL_IDX_INFO sections (cmoindex.cpp).
**
** An IDX file is read once per environment into the cross-deal cache
** (IDXFILE, engine/lang/cmodeclare.h); each deal then parses the cached
** lines into its own histories. The cache is used under the thread
** control block's environment mutex, so child-parse threads never see an
** entry being freed or reused.
**
** Ownership: cached files belong to the environment's cache and are freed
** with it (cmo_free_xenv_v_idx_files, cmo_free_xenvp); the histories and
** the full path of the file read belong to the deal.
*/
#ifndef CMOIDXFILE_H
#define CMOIDXFILE_H

#include "engine/runtime/cmo.h"

/* ---- IDX files ---- */
/* Reads the deal's IDX file into its histories. mode 0: the columns of
** the indexes the deal uses; mode 1: registers every column's index and
** subname, fills nothing; mode 2: every column after a mode-1 call. */
void cm_pars_idx_file(CMO *cmop, int mode);
/* The deal's default IDX name (a constant or the deal's name). */
const char *cm_default_idx_fn(CMO *cmop);
/* The IDX name the deal was given: the host's (options block), else the
** one of its DEFINE IDXFILE; NULL when neither (the default applies). */
const char *cm_idx_given_name(const CMO *cmop);

/* ---- Internal index information ---- */
/* Finishes the histories of a deal that takes them from its update files;
** returns the months between the latest and the earliest subname end. */
int cm_process_internal_idx_info(CMO *cmop);
/* Merges the histories saved from child deals into the live ones (gaps only). */
void cmo_process_saved_internal_idx_hist(CMO *cmop);

#endif
