/*
** Loan-history files (CDL): per pool and per kind of information, a history
** of up to MAX_N_HIST values from FIRST_DATE on, kept in a record file named
** after the deal with the extension CDL in the deal's CDU directory.
**
** The deal keeps its open file (cmo_cdlp, made on first use) and a hash of
** pool identifiers to pool indexes (cmo_cdl_pool_hash). A missing or
** malformed file is not an error of the deal: the file record carries the
** reason in cdl_errmsg and every later call returns it at once.
**
** Numeric histories are fields separated by "|", one per position; a field
** may begin with a run "^r^" (the value also fills the next r positions)
** and holds an absolute value or a difference ">d" / "<d" to the value at
** the previous position. A text beginning with "!" is packed: four-bit
** codes, two per byte, over seven pages of characters.
**
** Ownership: everything in a CDL_FILE belongs to it and is released by
** cm_cdl_close, which the deal's teardown calls.
*/
#ifndef CMOCDL_H
#define CMOCDL_H
#include <cstdint>

#include "engine/runtime/cmo.h"

struct DATAPIPE;

/* Kinds of information (index in cdl_infotype_namelist, from 1). */
enum { CDL_TYPE_CHR = 1, CDL_TYPE_INT = 2, CDL_TYPE_DBL = 3, CDL_TYPE_STR = 4 };
enum {
    CDL_MAX_INFO = 20,           /* kinds of information of a file */
    CDL_DATAVAL_LENGTH = 5000,   /* longest data text of a record */
    CDL_POOL_HASH_BITS = 16
};
#define CDL_NA_INT ((int64_t)-32761)
#define CDL_NA_DBL (-1e29)

extern const char *const cdl_infotype_namelist[]; /* "", "CHR", "INT", "DBL", "STR", NULL */
extern const char *const v_pr_char_list[];        /* the seven packing pages */

/* One pool's history of one kind. */
typedef struct CDL_ENTRY {
    char *cdlent_text; /* DATAVAL as read (own copy), NULL when none or decoded */
    void *cdlent_vals; /* decoded values by type, NULL until decoded */
} CDL_ENTRY;

/* The answer for one pool and kind (40 bytes). */
typedef struct CDL_ANSWER {
    const char *cdlans_name; /* the information name (the file's) */
    int32_t cdlans_type;     /* CDL_TYPE_* */
    int64_t cdlans_first_date;
    int32_t cdlans_n;        /* MAX_N_HIST, or 0 when there are no values */
    void *cdlans_vals;       /* CHR: char *; INT: int64_t[]; DBL: double[]; STR: char *[] */
} CDL_ANSWER;

typedef struct CDL_FILE {
    char *cdl_errmsg;              /* NULL while usable */
    char *cdl_fname;
    struct DATAPIPE *cdl_dpp;      /* open while validated and loaded */
    int32_t cdl_n_info;
    char **cdl_info_names;
    int32_t *cdl_info_types;
    int32_t cdl_fld_poolnum, cdl_fld_infoindx, cdl_fld_dataval;
    int64_t cdl_first_date;
    int32_t cdl_max_n_hist;
    int32_t cdl_n_entries;
    CDL_ENTRY *cdl_entries;
    CDL_ANSWER **cdl_answers;      /* per kind, made on first use */
    char **cdl_pool_ids;           /* the file's POOLNUM values, first appearance order */
    int32_t cdl_n_pool_ids;
    int32_t cdl_pool_ids_cap;
} CDL_FILE;

/* The deal's file, opened (and validated) on first call; with load the
** file's own pool identifiers become the deal's pool hash and the whole
** file is loaded. The caller tests cdl_errmsg. */
CDL_FILE *cm_cdl_open(CMO *cmop, int load);
/* The same over a record file the caller opened (NULL: not opened); the
** file record takes the handle over. fname names the file in messages. */
CDL_FILE *cm_cdl_open_datapipe(CMO *cmop, struct DATAPIPE *dpp, const char *fname, int load);
/* The deal's file (opened and loaded when needed); for a named kind *ansp
** is that kind's answer for the pool (NULL for a name that is no kind);
** without a name every kind's answer is filled and *ansp stays NULL. */
CDL_FILE *cm_cdl_getdata(CMO *cmop, const char *pool, const char *name, CDL_ANSWER **ansp);
/* Reads every data record into the entries (the first record of a pool
** and kind wins) and closes the record file. */
void cm_cdl_load_all_data(CMO *cmop, CDL_FILE *cdlp);
/* Turns an entry's text into values by the kind's type. */
void cm_cdl_decode_data(CMO *cmop, CDL_FILE *cdlp, CDL_ENTRY *entp, int kind);
/* direction 0 packs plain into packed; 1 unpacks packed into plain. Both
** buffers hold CMOENV_WORKBUF_SIZE bytes (temporary work buffers); a result
** that does not fit is refused with a fatal error. */
void cm_cdl_compress_dbldata(CMO *cmop, char *plain, char *packed, int direction);
/* Writes the file: level 0 absolute values, 1 differences and runs, 2 or
** more also packed. */
void cm_cdl_write_file(CMO *cmop, CDL_FILE *cdlp, const char *fname, int level);
/* Releases the deal's file record and its pool hash. */
void cm_cdl_close(CMO *cmop);

#endif
