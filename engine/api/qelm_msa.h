/*
** INTERNAL: the environment's MSA code and zip-code tables
** (engine/api/qelm_msa.cpp). The public lookups are in qelm.h.
*/
#ifndef QELM_MSA_H
#define QELM_MSA_H

#include "engine/runtime/cmo.h"

/* Loads the MSA code table ("MSACODE.IDL" of the deal's reference-table
** directory) into the calling thread's environment when it has none. */
void cm_load_msa_codes(CMO *cmop);
/* Stores 0 in *msanump, then: modes 1 and below the zip's MSA number; mode
** 2 also fills the handle's zip-code value list (qelm_zip_ldp); mode 3
** reads the text as an MSA or CBSA number and lists its description, rank
** and area type. 1 when the handle is NULL or a table it needs cannot be
** loaded, else 0. */
int cm_conv_zipcode_to_msa(QELM *qelmp, const char *zipcode, int mode, int *msanump);
/* Frees the environment's tables and value records. */
void cm_free_env_msa_tables(CMO *cmop, CMOENV *envp);

#endif
