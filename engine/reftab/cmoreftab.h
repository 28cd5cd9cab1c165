/*
** Reference tables of the deal environment: the rating agencies
** (RAT_AGCY.IDL or the built-in four), the footnotes (FOOTNOTE.IDL), the
** tranche type words (TRTYPES.IDL) and the names of currency pairs.
**
** Each table is loaded once into the environment a deal tree shares; a
** thread's copy of the environment gets it through the locked loaders of
** the thread runtime (engine/runtime/cmothread.h), which run these same
** loaders on the shared environment. The environment owns every record and
** text of a table and frees them with cm_free_env_reftables; a thread's
** copy only borrows them. Footnote nodes borrow the table's texts and must
** not outlive the environment.
*/
#ifndef CMOREFTAB_H
#define CMOREFTAB_H

#include <cstdint>

#include "engine/runtime/qelm_types.h"

struct CMO;
struct CMOENV;

/* ---- Rating agencies ---- */

typedef struct RATING_AGENCY {
    char *ragency_code;        /* AGENCY_CODES, owned */
    char *ragency_fullname;    /* AGENCY_FULLNAME, owned */
    char *ragency_shortname;   /* AGENCY_SHORTNAME, owned; NULL for built-in and deal-added agencies */
    char *ragency_rating_name; /* "RATING_" + code, owned; NULL for deal-added agencies */
    char *ragency_copnames;    /* AGENCY_COPNAMES, owned */
} RATING_AGENCY;

/* The environment's table lives in cmoenv_rating_agencies (RATING_AGENCY
** pointers, cmoenv_n_rating_agencies of them), the longest code in
** cmoenv_n_rating_further and the additional rating field names in
** cmoenv_rating_copnames (cmoenv_n_rating_copnames names, then NULL). */

/* Loads the table once (NULL: the deal's environment in force). Without
** RAT_AGCY.IDL the built-in agencies MD, SP, DP and FT take its place. */
void cm_load_rating_agency_idl_info_TS(CMOENV *envp, CMO *cmop);
/* The agency of that code (exact comparison), its position in *indexp (-1
** when not found or just added); with add set an unknown code is added
** with the given full name and rating field names. */
RATING_AGENCY *cm_get_rating_agencyp_choice_TS(CMOENV *envp, CMO *cmop, const char *code, int *indexp, int add,
                                               const char *fullname, const char *copnames);
/* 1 when the name is an additional rating field name (with add set, an
** unknown name is added and 1 returned), else 0. */
int cm_find_addl_rating_copname(CMOENV *envp, CMO *cmop, const char *name, int add);
/* The locked look-up of a thread's copy: the look-up (or addition) is made
** on the shared environment under its lock, then the copy is refreshed. */
RATING_AGENCY *cm_thread_get_rating_agencyp_choice(CMOENV *copyp, CMO *cmop, const char *code, int *indexp, int add,
                                                   const char *fullname, const char *copnames);

/* ---- Footnotes ---- */

/* One row of FOOTNOTE.IDL; both texts owned by the table, either may be NULL. */
typedef struct FOOTNOTE_IDL {
    char *footnote_idl_name;
    char *footnote_idl_descr;
} FOOTNOTE_IDL;

/* One node of a footnote list: FOOTNOTE, in engine/api/qelm.h (hosts read
** the footnotes of ABS summary records). */

/* Loads FOOTNOTE.IDL once (NULL: the environment in force); the flag is
** only handed on to the locked loader. */
void cm_load_footnote_idl(CMOENV *envp, CMO *cmop, int flag);
/* Appends the footnote of that name (exact) to the list. An unknown name
** at error-checking level 12 empties the list, then raises. */
void cm_add_footnote_from_idl_to_list(CMO *cmop, const char *name, FOOTNOTE **listpp);
/* Frees the nodes (a comment's text too, never the table's) and clears
** the list pointer. */
void cmo_free_footnote_list(CMO *cmop, FOOTNOTE **listpp);

/* ---- Tranche types ---- */

/* Loads TRTYPES.IDL into cmoenv_trtypesp (a NULL-terminated vector of
** texts); 0 loaded (or already), 1 failed with the message in the deal's
** error block, nothing raised. */
int cm_load_trtypes_idl(CMOENV *envp, CMO *cmop);

/* ---- Currency pairs ---- */

/* The forex number of the pair named "%s_%s" (column currency first), or -1. */
int cm_forexname_no(CMO *cmop, const char *name);

/* ---- Map legends and asset information ---- */

/* One row of MAPLEGND.IDL, in file order; texts owned by the table, NULL
** for a value the file did not give as text. A lookup uses only the first
** run of rows of a (COMM_OP, MAP_LEGEND) pair. */
typedef struct MAPLEGND_IDL {
    char *maplegnd_comm_op;     /* the loan-data name the row translates */
    char *maplegnd_raw_code;    /* one raw value, as text */
    char *maplegnd_map_legend;  /* the legend the row belongs to */
    char *maplegnd_description; /* what the raw code stands for */
} MAPLEGND_IDL;

/* The clustering rule of an asset-information field (GRP_CALC). */
enum { ASSETINF_GRP_CALC_NONE = 0, ASSETINF_GRP_CALC_SUM = 1, ASSETINF_GRP_CALC_WAVG = 2 };

/* One loaded row of ASSETINF.IDL (LEVEL "ASSET" only; the first row of a
** name wins). */
typedef struct ASSETINF_IDL {
    char *assetinf_name;     /* ASSET_INFO, owned */
    char *assetinf_datatype; /* DATATYPE, owned, or NULL */
    int assetinf_grp_calc;   /* ASSETINF_GRP_CALC_* */
} ASSETINF_IDL;

/* The loaders, cm_load_maplegnd_idl and cm_load_assetinf_idl, are declared
** with the thread runtime's locked loaders (engine/runtime/cmothread_svc.h).
** The row of a field name in the asset-information table, or -1 (not
** loaded, or not there). NULL: the environment in force. */
int cm_assetinf_row(CMOENV *envp, CMO *cmop, const char *name);
/* Frees both tables of the environment; the map-legend half alone. */
void cm_free_env_legend_tables(CMO *cmop, CMOENV *envp);
void cm_free_env_legend_tables_maplegnd(CMO *cmop, CMOENV *envp);

/* ---- Deal statistics ---- */

struct GROUP;
struct FOOTNOTE;

/* One statistic of a DEALSTATS or CDOSTATS record. */
typedef struct DEALSTATS {
    struct DEALSTATS *dealstats_nextp;
    char *dealstats_name;          /* owned */
    char *dealstats_text;          /* owned, or NULL */
    double dealstats_value;        /* 999999 NR; 8888888 made by a query */
    struct FOOTNOTE *dealstats_footnotes;
} DEALSTATS;

/* Reads one DEALSTATS or CDOSTATS record at the reader's cursor. */
void cm_pars_dealstats(CMO *cmop);
/* The first statistic of that name (exact) in the list; with create set a
** new one is appended when there is none (value 8888888). */
DEALSTATS *cmo_name_to_dealstp(CMO *cmop, DEALSTATS **listpp, const char *name, int create);
/* The footnote items at the cursor (mode 1 a name in "<>", 2 a comment). */
struct FOOTNOTE *cm_pars_footnote_list(CMO *cmop, const char *owner, int mode);
/* A DEALSTATS list: per node its two texts, its footnote list, the node;
** the head is cleared. */
void cm_free_dealstats_info(CMO *cmop, DEALSTATS **listpp);
/* Frees a group's statistic lists (cm_free_dealstats_info on each). */
void cm_free_group_dealstats(CMO *cmop, struct GROUP *gp);

/* ---- Teardown ---- */

/* Frees the tables an environment owns (a thread's copy owns none of them
** once its shared parts are cleared). */
void cm_free_env_reftables(CMO *cmop, CMOENV *envp);

#endif
