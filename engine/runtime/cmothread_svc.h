/*
** INTERNAL: the services of other subsystems that the thread runtime
** calls, declared here until their own modules' headers exist. Each is
** defined in the source file of its owner; those not built yet raise
** "<function>: not yet supported" (see docs/ARCHITECTURE.md).
*/
#ifndef CMOTHREAD_SVC_H
#define CMOTHREAD_SVC_H

#include <cstdint>

#include "engine/runtime/cmorelease.h"
#include "engine/runtime/qelm_types.h"

struct CMO;
struct CMOENV;
struct MB;
struct CFASSUM;

/* ---- Pool calculator bridge (engine/calcbridge/cmotrmb.cpp; calculator memory
** in engine/collatrun/cmombs_mem.cpp) ---- */
/* A block sized to the deal's vector length: code 1 pool, 2 group, 3
** utility; with no block or new_flag a new block (shaped like the given
** one), else the given block grown in place. */
MB *cmomb_alloc_realloc(CMO *cmop, MB *mbp, int alloc_code, int new_flag);
void cmomb_alloc_addlvects(CMO *cmop, MB *template_mbp, MB *mbp, int flag);
/* 1 makes the deal's optimal-interest vectors, 0 frees them. */
void cmomb_alloc_free_optimalinterest_vects(CMO *cmop, int alloc);
/* A copy of the assumptions srcp that owns its vectors (engine/calcbridge/cmotrmb_cfassum.cpp): old_copyp
** (an earlier copy) refilled, or a new record when NULL; old_copyp a record that lends its vectors (the
** handle's) takes the values into the vectors it lends. With one_entry, an earlier copy that has room for
** the source takes only entry `entry` of each vector (its last when it has fewer; the vectors by lag month
** and the recovery fractions whole): the per-period update of a pool's copy. snapshotp is not read. */
CFASSUM *cm_cpymalloc_cfassump_length(CMO *cmop, CFASSUM *old_copyp, CFASSUM *srcp, int one_entry, int entry, void *snapshotp);
/* Releases the vectors of a copy (a record that lends its vectors has them cleared only); the record stays. */
void cm_cfassum_vects_free(CMO *cmop, CFASSUM *cfap);

/* ---- Deal destructors (engine/runtime/cmofree.cpp) ---- */
/* Releases a copy of the assumptions (its vectors, its rate-modification block, the record); clears *cfassumpp. */
void cm_cfassum_free(CMO *cmop, CFASSUM **cfassumpp);
/* Frees what a block owns (engine/collatrun/cmombs_mem.cpp); flag 0 frees the
** block too, 1 keeps it (a block embedded in its group). */
void cmo_mb_free(CMO *cmop, MB *mbp, int flag);

/* Releases a calculator record of the thread runtime and clears the
** pointer (engine/runtime/cmothread.cpp). */
void cmoth_free_mbp(CMO *cmop, MB **mbpp);

/* The assumptions in force for a deal (engine/runtime/cmothread.cpp). */
CFASSUM *cmo_cfassum_in_force(CMO *cmop);

/* ---- Reference tables and declarations (engine/reftab/cmoparsu.cpp) ---- */
void cm_load_rating_agency_idl_info_TS(CMOENV *envp, CMO *cmop);
int cm_find_addl_rating_copname(CMOENV *envp, CMO *cmop, const char *name, int add);
void cm_load_footnote_idl(CMOENV *envp, CMO *cmop, int flag);
void cm_load_abssumid_idl(CMOENV *envp, CMO *cmop, int flag);
void cm_load_maplegnd_idl(CMOENV *envp, CMO *cmop);
void cm_load_assetinf_idl(CMOENV *envp, CMO *cmop, int flag);
int cm_find_standardize_typename(CMOENV *envp, CMO *cmop, const char *name, int add);
void cm_pars_setup_rate_curve(CMOENV *envp, CMO *cmop, const char *curve_name);
int cm_load_trtypes_idl(CMOENV *envp, CMO *cmop);
void cm_pars_indexes_idl_file_TS(CMOENV *envp, CMO *cmop);
int cm_index_define_with_misc(CMOENV *envp, CMO *cmop, int number, const char *name);
void cm_fill_deal_extended_index_info(CMO *cmop);

#endif
