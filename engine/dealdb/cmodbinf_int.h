/*
** The deal database: the private state of a handle and the routines its
** modules share (opening, search, identifier tables, bond lookups).
**
** A QELMDB handle owns its CMODBINF state; the state owns the directory,
** the open record file, the field numbers, the identifier tables in their
** fixed slots (the search list only points to them, except user tables,
** which belong to the list) and the private deal record that carries the
** host's alternate-file hook. qelmdb_free releases all of it.
**
** Kept as it is: cmodbinf_curdate is process-wide and unlocked (the index
** opened last sets it), and every allocation failure ends the process
** through qelm_errdie (cmodbinf_errdie).
*/
#ifndef CMODBINF_INT_H
#define CMODBINF_INT_H

#include <cstdint>
#include <string>

#include "engine/api/qelm.h"
#include "engine/dealdb/cmodbinf.h"
#include "recfile/datapipe.h"

struct CMO;

/* Kinds of handle (cmodbinf_kind). */
enum { CMODB_KIND_INDEX = 0, CMODB_KIND_HIST = 1, CMODB_KIND_CMODBID = 2, CMODB_KIND_PERF = 3, CMODB_KIND_UMBS = 4 };

/* Fixed table slots, in the order of the state's fields. */
enum {
    CMODB_SLOT_CUSIP = 0,
    CMODB_SLOT_ISIN,
    CMODB_SLOT_BBGID,
    CMODB_SLOT_MBSCUSIP,
    CMODB_SLOT_MGPCUSIP,
    CMODB_SLOT_DUSCUSIP,
    CMODB_SLOT_BDCCUSIP,
    CMODB_SLOT_CSI,
    CMODB_SLOT_UMBSPOOL,
    CMODB_N_SLOTS
};

/* One opened identifier table. */
typedef struct CSPTB {
    DATAPIPE *csptb_dpp;
    int csptb_fld_id;
    int csptb_fld_dealname, csptb_fld_trname, csptb_fld_bbgid, csptb_fld_bbgticker, csptb_fld_bbgdeal,
        csptb_fld_primary, csptb_fld_idtype;
    int csptb_n_prefixes;
    char **csptb_prefixes;
} CSPTB;

/* The table of file types of the performance data (PD_FILE.INF). */
typedef struct CMODB_PD_SPEC {
    char **pds_types;      /* pds_n_types owned texts, NULL where a record gave none */
    char **pds_aliases;    /* owned texts or NULLs */
    int pds_n_types;
    char *pds_field_fname; /* owned path of PD_FIELD.INF, NULL when absent */
    char **pds_format_lines;
    int pds_n_format_lines;
} CMODB_PD_SPEC;

/* The performance-data state of a handle of kind 3; the loader of the
** performance-data files appends its search state. */
typedef struct CMODB_PD {
    CMODB_PD_SPEC *cmodb_pd_spec;
    int cmodb_pd_all_deals;
    char *cmodb_pd_msg; /* the latest message, owned */
    char **cmodb_pd_deals;     /* the deal scope; NULL where a name repeated an earlier one */
    int cmodb_pd_n_deals;
    char **cmodb_pd_entities;  /* the selected entity types */
    int cmodb_pd_n_entities;   /* 0 all, -1 none valid */
    int *cmodb_pd_entity_types; /* their places in the file-type table */
    char cmodb_pd_cur_dealname[21];
    int cmodb_pd_cur_deal;
    int cmodb_pd_cur_entity;
    QELMDBREC *cmodb_pd_cur_rec;
    QELMDBREC **cmodb_pd_recs; /* loaded records of the current deal, per file type */
    int *cmodb_pd_loaded;      /* -1 until that type's file was read */
} CMODB_PD;

/* The private state of a handle. */
typedef struct CMODBINF {
    int cmodbinf_kind;
    const char *cmodbinf_fname;
    char *cmodbinf_dir;
    int cmodbinf_n_altid_tbls;
    int *cmodbinf_altid_tbl_types;
    CSPTB **cmodbinf_altid_tbls;
    CSPTB *cmodbinf_cusip_tbl, *cmodbinf_isin_tbl, *cmodbinf_bbgid_tbl, *cmodbinf_mbscusip_tbl,
        *cmodbinf_mgpcusip_tbl, *cmodbinf_duscusip_tbl, *cmodbinf_bdccusip_tbl, *cmodbinf_csi_tbl,
        *cmodbinf_umbspool_tbl;
    int cmodbinf_scope_pass;
    int cmodbinf_n_flds;
    const char *const *cmodbinf_fldnames;
    int *cmodbinf_fldnos;
    DATAPIPE *cmodbinf_dpp;
    int cmodbinf_key_fld;
    double cmodbinf_key_val;
    int cmodbinf_cusip_kind;
    char *cmodbinf_bond_cusip, *cmodbinf_bond_dealname, *cmodbinf_bond_trname;
    void *cmodbinf_pdp;
    CMO *cmodbinf_cmop;
    QELMDB *cmodbinf_qelmdbp; /* the handle that owns the state (symbol callbacks reach the criteria) */
} CMODBINF;

/* The database date of the index opened last (YYYYMMDD). */
extern int64_t cmodbinf_curdate;

/* Field-name lists of the file kinds. */
extern const char *const cmodbinf_fld_names[];
extern const char *const datahist_fld_names[];
extern const char *const datahist_perfdata_fld_names[];

/* ---- Shared helpers ---- */

/* Allocation through the system allocator, fatal on failure. */
void *cmodb_zalloc(int64_t size);
char *cmodb_strdup(const char *text);
void cmodb_free(void *p);
void cmodb_free_text(char **textpp);

/* A valid handle: not null, magic 8765 and a state. */
bool cmodb_valid(const QELMDB *qelmdbp);

/* Fatal error without a deal (does not return). */
[[noreturn]] void cmodb_fatal(const char *msg);

/* Replaces the handle's qelmdb_errmsg with a copy of msg (NULL clears). */
void cmodb_set_errmsg(QELMDB *qelmdbp, const char *msg);

/* The path of a file of the database directory, passed through the
** alternate-file hook when the handle has a private deal record; empty when
** the hook reports the file absent. */
std::string cmodb_path(CMODBINF *infop, const char *name);

/* The text of a field of the current record (a char value as its one-
** character text), or NULL for an absent field or an NA value. */
const char *cmodb_fld_text(DATAPIPE *dpp, int fldno, char *chrbuf);

/* ---- Identifier tables ---- */

CSPTB *csptb_init(const char *fname, const char *const *fmt_lines);
void csptb_free(CSPTB **tblpp);
void cmodb_free_csptbls(CMODBINF *infop);
int cmodb_init_cusip_inf(QELMDB *qelmdbp, CMODBINF *infop, int musip);
void cmodb_load_inf_file(CMODBINF *infop, int slot, int type);
int cmo_altid_search(CMODBINF *infop, CSPTB *tblp, int slot, int type, const char *id, int kind, char *dealname,
                     char *trname);
/* ---- Performance data ---- */

/* Reads the performance-data description into a new state of the handle:
** 0, or 1 with the message kept in the state and copied to the block's
** qelmdbinit_errmsg. */
int cmodb_pd_init(CMODBINF *infop, QELMDBINIT *initp);
void cmodb_pd_free(CMODBINF *infop);
/* Loads the files of the deal cmodb_pd_deals[cmodb_pd_cur_deal] for every
** selected entity type: 1 done (messages name missing or bad files), 0 no
** deal at that place. */
int cmodb_pd_load_deal_data(QELMDB *qelmdbp);
/* Appends one dated value: 1, or 0 for a null record or value or a value
** the record cannot hold. */
int cmodb_pd_update_datahist_record(QELMDBREC *recp, int64_t date, const DP_DATAVAL *valp, int stdvars);
/* The USER(value, type) function of the files' formulas. */
double cmodb_pd_dpp_user_fcn(void *userp, char *exprp, double *args, int nargs);
/* The scope functions DEALNAME_SCOPE (0) and ENTITY_TYPE_SCOPE (1); host:
** the handle's state. */
double cmodb_pd_eval_userfuncs(void *hostp, int fcnno, double *args, int nargs);
double cmodb_pd_eval_symnames(void *hostp, int symno, int lag);
void cmodb_pd_add_error_message(CMODB_PD *pdp, const char *text);
void qelmdbrec_datahist_clean(QELMDBREC *recp);
int cmodb_pd_free_scope(CMODB_PD *pdp);
int cmodb_pd_free_deal_data(CMODB_PD *pdp);
/* The performance-data steps of qelmdb_find_init and qelmdb_find. */
int cmodb_pd_find_init(QELMDB *qelmdbp, const char *criteria, char *msgbuf);
int cmodb_pd_find(QELMDB *qelmdbp, QELMDBREC *recp);
extern const char *const cmodb_pd_userfuncs[];

/* Drops the search list (user tables freed, the others unlinked). */
void cmodb_drop_altid_list(CMODBINF *infop);

#endif
