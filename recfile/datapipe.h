/*
** Record files ("datapipe"): self-describing record files and their handle.
**
** A record file describes itself with a format: keyword lines and a field
** table naming each field, its representation type and where it stands in
** a record. The format comes from a format file of its own, from a header
** at the top of the data file (ended by "=END"), or from text lines held in
** memory. A handle, DATAPIPE, joins that format to a data source (a file, a
** text in memory, or a database table through a host-installed driver), the
** typed values of the current record (DP_DATAVAL, one per field), a block
** cache and the layer's error path.
**
** Errors: every error of the layer is formatted into the handle's message
** buffer, handed to the handle's message callback, and the public operation
** returns its failure result (1, or NULL for operations returning a
** handle). The message callback must return. Checked value access never
** jumps: it only sends its message.
**
** Ownership: a handle belongs to whoever opened it and is released with
** dp_close_datapipe, which frees everything the handle holds (field formats,
** values, cache blocks, buffers, keys). In-memory format lines stay the
** caller's; they are read while the handle is opened. A data text held in
** memory is copied into the handle, which reads its records from the copy.
*/
#ifndef DATAPIPE_H
#define DATAPIPE_H

#include <cstdint>
#include <cstdio>

#include "sys/commutil_mem.h"

struct STRV;
struct DATAPIPE;

/* ---- Limits and codes ---- */

#define DP_N_CORE_FMTNAMES 23  /* the =FORMAT columns SNAME .. QAEXPR */
#define DP_MAX_EXTRA_FMTNAMES 20 /* "#" columns after the core ones */
#define DP_MAX_FMTNAMES 43
#define DP_N_REPTYPES 19
#define DP_N_KEYWORDS 29
#define DP_DEFAULT_N_FIELDS 500
#define DP_MSG_SIZE 8000
#define DP_FMT_LINE_SIZE 2000  /* format line buffer; lines hold at most 1998 characters */
#define DP_CRYPT_TABLES_SIZE 513

/* Representation types (index in dp_reptype_list). */
enum {
    DP_REP_CHAR = 0,
    DP_REP_INT = 1,
    DP_REP_FLOAT = 2,
    DP_REP_YYYYMMDD = 3,
    DP_REP_IDFLOAT = 4,
    DP_REP_YYMM = 5,
    DP_REP_YYMMDD = 6,
    DP_REP_MMYYDD = 7,
    DP_REP_MMYY = 8,
    DP_REP_MMDDYY = 9,
    DP_REP_YYYYMM = 10,
    DP_REP_MMDDYYYY = 11,
    DP_REP_BIN = 12,
    DP_REP_IDSFLOAT = 13,
    DP_REP_SINT = 14,
    DP_REP_JULIAN = 15,
    DP_REP_XLJULIAN = 16,
    DP_REP_YYYY_MM_DD = 17,
    DP_REP_MMYYYY = 18
};

/* Kinds of value (dpval_type). */
enum {
    DPVAL_NONE = 0, /* an environment value without a type yet */
    DPVAL_CHR = 1,
    DPVAL_INT = 2,
    DPVAL_LONG = 3, /* also dates, as YYYYMMDD */
    DPVAL_DBL = 4,
    DPVAL_STR = 5,
    DPVAL_BIN = 6
};

/* NA values by kind; strings and binary blocks are NA when NULL. */
#define DP_NA_CHR ((char)0)
#define DP_NA_INT ((int32_t)-32761)
#define DP_NA_LONG ((int64_t)0)
#define DP_NA_DBL (-1e29)

/* Read results (names in datapipe_reterr_msg). */
enum { DP_READ_OK = 0, DP_READ_ERRDIE = 1, DP_READ_EOF = 2, DP_READ_NO_INSTNO = 3 };

/* Compare results of dp_cmp_dataval. */
enum {
    DP_CMP_GT = 1,
    DP_CMP_EQ = 0,
    DP_CMP_LT = -1,
    DP_CMP_BAD_DATATYPE = -11,
    DP_CMP_MISMATCH_DATATYPE = -12,
    DP_CMP_EMPTY_1 = -13,
    DP_CMP_EMPTY_2 = -14,
    DP_CMP_EMPTY_BOTH = -15,
    DP_CMP_UNKNOWN_ERROR = -16,
    DP_CMP_ENDFILE = -17,
    DP_CMP_BADFLD = -18,
    DP_CMP_NULL_DATAPIPE = -19
};

/* The =FORMAT columns (index in datapipe_core_fmtname_list). */
enum {
    DP_COL_SNAME = 0,
    DP_COL_LNAME,
    DP_COL_REPTYPE,
    DP_COL_SPOS,
    DP_COL_LENGTH,
    DP_COL_DECIMALS,
    DP_COL_SPOSMARK,
    DP_COL_EPOSMARK,
    DP_COL_CALCEXPR,
    DP_COL_VECTOR,
    DP_COL_CL_ACCUM,
    DP_COL_CL_BY,
    DP_COL_CL_BUCKET,
    DP_COL_CL_SPREAD,
    DP_COL_CL_GRID_LO,
    DP_COL_CL_GRID_HI,
    DP_COL_CL_GRID_STEP,
    DP_COL_CL_WTBY,
    DP_COL_CL_NAVAL,
    DP_COL_SUBSETNO,
    DP_COL_DBFLDNAME,
    DP_COL_HNAME,
    DP_COL_QAEXPR
};

/* Data modes and format modes of dp_open_datapipe. */
enum { DP_DATA_READ = 0, DP_DATA_WRITE = 1, DP_DATA_WRITE_HDR = 2, DP_DATA_FMT_ONLY = 3, DP_DATA_STRING = 4 };
enum { DP_FMT_FILE = 0, DP_FMT_IN_DATA = 1, DP_FMT_MEMORY = 2 };

/* ---- Callbacks ---- */

/* Message callback: (user pointer, message). Must return. */
typedef void (*DP_MSG_FCN)(void *userp, const char *msg);

/* The host's callback for USER and USEREXIST in expressions: (user
** pointer, EXPR handle, arguments, argument count) -> value. */
typedef double (*DP_USER_EXPR_FCN)(void *userp, char *exprp, double *args, int nargs);

/* A database driver: (handle, operation 1..6, flag, further argument). */
typedef int (*DBCONN_FCN)(struct DATAPIPE *dpp, int operation, int flag, void *argp);

/* ---- Records ---- */

/* One typed field value of the current record. */
typedef struct DP_DATAVAL {
    uint8_t dpval_type;      /* DPVAL_* */
    uint8_t dpval_set;       /* set for the current record */
    uint8_t dpval_str_owned; /* the string belongs to the handle */
    uint8_t dpval_bin_owned; /* the binary block belongs to the handle */
    uint16_t dpval_bin_len;  /* length of a binary block */
    union {
        char dpval_chr;
        int32_t dpval_int;
        int64_t dpval_long;
        double dpval_dbl;
        char *dpval_str;
        unsigned char *dpval_bin;
    } dpval_value;
} DP_DATAVAL;

/* One entry of a field index. */
typedef struct DATAINDEX {
    int64_t dataindex_ordinal; /* record number (built) or rank holder (secondary) */
    int64_t dataindex_pos;     /* byte position of the record; -1 while unknown */
    DP_DATAVAL dataindex_key;  /* the record's value of the field; a text is owned */
} DATAINDEX;

/* A field's seek index: entry pointers (NULL-terminated), their count and
** whether they are in key order. */
typedef struct DP_SEEK_INDEX {
    DATAINDEX **dsi_entries;
    int64_t dsi_n_entries;
    int32_t dsi_ordered;
} DP_SEEK_INDEX;

/* The format of one field: one entry per row of the field table. */
typedef struct DATAFLDFMT {
    char *datafldfmt_sname;       /* SNAME, upper case */
    char *datafldfmt_lname;       /* LNAME */
    char *datafldfmt_hname;       /* HNAME pattern, upper case, blanks compressed */
    int32_t datafldfmt_is_dup;    /* the name repeats an earlier field's (under =HNAME_DELIM) */
    int32_t datafldfmt_reptype;   /* DP_REP_* */
    int32_t datafldfmt_spos;      /* start position, 0-based */
    int32_t datafldfmt_length;    /* LENGTH */
    int32_t datafldfmt_decimals;  /* DECIMALS */
    int32_t datafldfmt_is_sorted; /* named by =SORT_FIELD */
    char *datafldfmt_subsetno;    /* SUBSETNO */
    char *datafldfmt_dbfldname;   /* DBFLDNAME, upper case */
    char *datafldfmt_sposmark;    /* SPOSMARK */
    char *datafldfmt_eposmark;    /* EPOSMARK */
    int32_t datafldfmt_hname_skip; /* header columns skipped before the field; -1 not in the file */
    char *datafldfmt_calcexpr;    /* parsed CALCEXPR (EXPR handle), or NULL */
    char *datafldfmt_qaexpr;      /* parsed QAEXPR (EXPR handle), or NULL */
    int32_t *datafldfmt_vdepflds; /* one flag per field: fields the CALCEXPR reads */
    int32_t datafldfmt_cl_accum;  /* index in dp_cl_accum_list */
    int32_t datafldfmt_cl_by;     /* index in dp_cl_by_list */
    int32_t datafldfmt_cl_bucket;
    double datafldfmt_cl_spread;
    double datafldfmt_cl_grid_lo;
    double datafldfmt_cl_grid_hi;
    double datafldfmt_cl_grid_step;
    char *datafldfmt_cl_wtby;
    int32_t datafldfmt_cl_wtby_fldno;
    char *datafldfmt_cl_naval;
    double datafldfmt_cl_naval_dbl; /* NA for the text "NA" */
    char *datafldfmt_extra[DP_MAX_EXTRA_FMTNAMES]; /* cells of the "#" columns */
    DP_SEEK_INDEX datafldfmt_seek_index;
    int32_t datafldfmt_index_order; /* 1-based place in =INDEX_FIELD; 0 none */
    /* The expression texts as written in the table (upper-cased). They are
    ** kept whether or not the expression could be parsed, so that the
    ** header writer and dp_get_fldfmt_info have them. */
    char *datafldfmt_calcexpr_text;
    char *datafldfmt_qaexpr_text;
} DATAFLDFMT;

/* One block of cached data bytes. */
typedef struct DATACACHE {
    struct DATACACHE *datacache_next;
    struct DATACACHE *datacache_prev;
    unsigned char *datacache_data; /* block size + 3 bytes */
    int64_t datacache_start;       /* data position of the first byte */
    int64_t datacache_end;         /* data position after the last byte */
    int32_t datacache_borrowed;    /* the bytes are the caller's (string mode) */
    int64_t datacache_alloc;       /* bytes allocated for datacache_data (0 when borrowed) */
} DATACACHE;

/* A database connection, described by a data name or by the format. */
typedef struct DBCONN {
    int32_t dbconn_type;    /* index in dbconn_dbtype_list; -1 unknown */
    char *dbconn_type_name; /* upper case */
    char *dbconn_server;
    char *dbconn_user;
    char *dbconn_password;
    char *dbconn_data;
    char *dbconn_table;
    char *dbconn_select;
    char *dbconn_sql; /* SQL text of the current driver call */
    int64_t dbconn_cur;
    int64_t dbconn_result;
} DBCONN;

/* One environment value of a handle (=ENV lines, SETENV). */
typedef struct DATAENV {
    struct DATAENV *dataenv_next;
    char *dataenv_name;
    char *dataenv_text; /* formula text; NULL for values set by SETENV */
    DP_DATAVAL dataenv_val;
} DATAENV;

/* A LOOKUP table opened by a handle. */
typedef struct DP_LOOKUP {
    struct DP_LOOKUP *dplookup_next;
    char *dplookup_fname;
    struct DATAPIPE *dplookup_dpp;
} DP_LOOKUP;

/* The in-memory form of a format header. */
typedef struct DPFMTINFO {
    char *dpfmtinfo_text;
    struct STRV *dpfmtinfo_lines;
} DPFMTINFO;

/* Parameter block of dp_alt_read_datapipe. */
typedef struct DP_ALT_READ_PARM {
    int32_t dpar_last_fldno; /* 1-based number of the last field needed */
} DP_ALT_READ_PARM;

/* An open record file. */
typedef struct DATAPIPE {
    struct DATAPIPE *datapipe_next; /* free link for callers' lists */
    char *datapipe_data_name;       /* file name, database name, or (string mode) the data text */
    void *datapipe_fmt_source;      /* modes 0, 1: name copy; mode 2: block holding the caller's line pointer */
    int32_t datapipe_data_mode;
    int32_t datapipe_fmt_mode;
    DP_MSG_FCN datapipe_msg_fcn;
    DP_USER_EXPR_FCN datapipe_user_expr_fcn;
    void *datapipe_user_ptr; /* the handle itself when the caller gave NULL */
    struct STRV *datapipe_header_comments;
    char *datapipe_version;
    int32_t datapipe_fmt_lineno;
    int32_t datapipe_is_read;
    int32_t datapipe_is_write;
    int32_t datapipe_is_write_alt; /* data mode 2, or the data file carries its header */
    int32_t datapipe_end_with_newline;
    int32_t datapipe_soft_fldpos;
    char *datapipe_hname_delim;
    char *datapipe_encrykey;
    unsigned char *datapipe_crypt_tables; /* decode table, then encode table */
    char *datapipe_fmt_encrykey;
    int32_t datapipe_max_reclen;
    int32_t datapipe_min_reclen;
    int32_t datapipe_n_fields;
    int32_t datapipe_sort_fldno;
    int32_t datapipe_subsetno_fldno;
    int32_t datapipe_max_instno;
    int32_t datapipe_var_reclen_fldno;
    int32_t datapipe_cur_reclen;
    int32_t datapipe_key_cmp_len;
    DATAFLDFMT *datapipe_fldfmts;
    DP_DATAVAL *datapipe_datavals;
    int32_t datapipe_fmt_colwidths[DP_MAX_FMTNAMES];
    char *datapipe_fmtnames[DP_MAX_FMTNAMES]; /* 23 core names (shared), then owned "#" names */
    int32_t datapipe_n_fmtnames;
    int32_t datapipe_load_lookup_file;
    FILE *datapipe_fp;
    char *datapipe_rec_buff;  /* record length + 11 bytes */
    char *datapipe_work_buff; /* record length + 11 bytes */
    int32_t datapipe_last_fldno;
    int64_t datapipe_rec_seqnum;
    int64_t datapipe_cache_blksize;
    int64_t datapipe_cache_maxblks;
    int64_t datapipe_cache_nblks;
    DATACACHE *datapipe_cache_head;
    DATACACHE *datapipe_cache_cur;
    int64_t datapipe_file_pos;
    int64_t datapipe_pos;
    int64_t datapipe_data_start;
    int64_t datapipe_data_end;
    NORVASYS datapipe_sys;
    int32_t datapipe_jmp_depth; /* trap depth of the handle's trap chain */
    void *datapipe_jmpbuf;      /* the innermost trap (a norva::Trap) */
    char datapipe_msg[DP_MSG_SIZE];
    int32_t datapipe_has_binary_data;
    DBCONN *datapipe_dbconn;
    DATAENV *datapipe_envs;
    DP_LOOKUP *datapipe_lookups;
    DPFMTINFO *datapipe_dhp;
    int32_t datapipe_qa_mode;
    int32_t datapipe_num_with_char_is_na;
    int32_t *datapipe_index_fldnos;
    int32_t datapipe_n_index_flds;
    int64_t datapipe_n_index_entries;
    int32_t datapipe_classic_calcexpr;
    int32_t datapipe_setup_fldno;
    /* Allocated sizes of the two record buffers and of the field table. */
    int64_t datapipe_buff_size;
    int32_t datapipe_fldfmts_cap;
    /* The field formats' marks decoded for reading (a DpReadPlan of the
    ** reader, datapipe_read.cpp): made on the first read, dropped whenever
    ** the field formats change. */
    void *datapipe_read_plan;
} DATAPIPE;

/* ---- Constant lists and message texts ---- */

extern const char *const datapipe_core_fmtname_list[DP_N_CORE_FMTNAMES + 1];
extern const char *const dp_reptype_list[DP_N_REPTYPES + 1];
extern const char *const dp_keyword_list[DP_N_KEYWORDS + 1];
extern const char *const dp_cl_accum_list[9];
extern const char *const dp_cl_by_list[5];
extern const char *const datapipe_reterr_msg[5];
extern const char *const dbconn_dbtype_list[5];
extern DBCONN_FCN dbconn_fcn_list[5];

/* Symbols and functions of record-file expressions (CALCEXPR, QAEXPR,
** =ENV, =SKIPIF), by number. */
#define DP_N_SYMNAMES 7
#define DP_N_FCNNAMES 11
extern const char *const datapipe_symname_list[DP_N_SYMNAMES + 1];
extern const char *const datapipe_fcnname_list[DP_N_FCNNAMES + 1];

extern const char *const dp_msg_get_mismatch;
extern const char *const dp_msg_get_bad_fldno;
extern const char *const dp_msg_get_bad_fldname;
extern const char *const dp_msg_set_mismatch;
extern const char *const dp_msg_set_bad_fldno;
extern const char *const dp_msg_set_bad_fldname;

/* ---- Opening and closing ---- */

/* Opens a record file. data_name: file name, database name, or (data mode
** 4) the data text itself. fmt_source: format file name (format mode 0),
** the data file's name again (1), or a NULL-terminated array of lines
** (const char *const *, format mode 2). Returns NULL on failure after the
** message reached the callback. */
DATAPIPE *dp_open_datapipe(const char *data_name, int data_mode, const void *fmt_source, int fmt_mode,
                           DP_MSG_FCN msg_fcn, void *user_ptr);

/* The same with a system block, of which only the memory hook is used. */
DATAPIPE *dp_open_datapipe_norvasysp(const char *data_name, int data_mode, const void *fmt_source, int fmt_mode,
                                     DP_MSG_FCN msg_fcn, void *user_ptr, NORVASYS *sysp);

/* A new initialised handle without format or data, or NULL. */
DATAPIPE *dp_init_datapipe(const char *data_name, int data_mode, const void *fmt_source, int fmt_mode,
                           DP_MSG_FCN msg_fcn, void *user_ptr, NORVASYS *sysp);

/* Closes and frees the handle and sets the pointer to NULL. */
void dp_close_datapipe(DATAPIPE **dppp);

/* Prints the message and a line end on standard output. */
void dp_default_msg_fcn(void *userp, const char *msg);

/* Turns QAEXPR checks on or off (off after open). */
void dp_set_qa_mode(DATAPIPE *dpp, int on);

/* Stores the host's USER/USEREXIST callback; returns 0. */
int dp_set_user_expr_fcn(DATAPIPE *dpp, DP_USER_EXPR_FCN fcn);

/* ---- Reading ---- */

/* Reads the next record into the values: 0 a record, 2 end of data, 1 error. */
int dp_read_datapipe(DATAPIPE *dpp);

/* 0 a record, 1 end of data; any error raises on the handle's trap chain.
** For use inside operations that have a trap of their own. */
int dp_chk_read_datapipe(DATAPIPE *dpp);

/* Reads the next record, decoding only up to the field the block names. */
int dp_alt_read_datapipe(DATAPIPE *dpp, void *parmp);

/* Reads the rest of the data file into the cache and closes the file: 0, 1 on error. */
int dp_load_all_data_in_cache(DATAPIPE *dpp);

/* Sets the cache's block size and most blocks (0 turns it off); returns 0. */
int dp_set_data_cache(DATAPIPE *dpp, int64_t blksize, int64_t maxblks);

/* Position of the next record, and setting it (not checked). */
int64_t dp_getpos_datapipe(DATAPIPE *dpp);
void dp_setpos_datapipe(DATAPIPE *dpp, int64_t pos);

/* ---- Seeking and indexes ---- */

/* Positions the handle so that the next read returns the chosen record:
**   0  rewind (drops SETENV values), then skip n records
**   1  to the end of data, then back n records as mode 3
**   2  skip n records forward (fewer at the end of data)
**   3  back n records; 1 when a record on the way cannot be read
**   4  key search: the first record at or after the position whose field n
**      equals the key, the value of field n in the current values
**   5  as 4, else the first record with a greater key
**   6  as 4, else a record with a smaller key
**   7  as 4, texts compared on their first k characters (the field's
**      LENGTH, or the key's length if shorter)
** A search returns 0 when found, 1 when not (position unchanged); its
** comparison errors give 1 after their message. */
int dp_seek_datapipe(DATAPIPE *dpp, int mode, int64_t n);

/* Builds, once, the index of a field that is not listed in =INDEX_FIELD;
** ordered when the field is sorted. 0, or 1 on an error. */
int dp_create_seek_index(DATAPIPE *dpp, int fldno);

/* The index of a field in file order (entries numbered from 0, NULL-
** terminated), its count in *countp; records for which the skip expression
** is above 0 are left out. NULL on an error. Free with
** dp_free_dataindex_length. */
DATAINDEX **dp_create_dataindex_2(DATAPIPE *dpp, int fldno, int64_t *countp, char *skip_exprp);

/* Orders index entries by key (empty keys first, equal keys by entry
** number). 0, or 1 when a comparison failed (after its message). */
int dp_sort_dataindex(DATAPIPE *dpp, int64_t count, DATAINDEX **index);

/* Frees an index: count entries when *countp is positive, else up to the
** first NULL entry; the pointer becomes NULL and the count 0. */
void dp_free_dataindex_length(DATAPIPE *dpp, DATAINDEX ***indexpp, int64_t *countp);
void dp_free_dataindex(DATAPIPE *dpp, DATAINDEX ***indexpp);

/* Index data "[r,o2,o3...]" of a record: returns r, or -1 when the text is
** not index data; *resultp gets r (fldno -1) or the number for the field's
** place in =INDEX_FIELD (-1 returned when it has none). */
int64_t dp_pars_indexdata(DATAPIPE *dpp, const char *text, int fldno, int64_t *resultp);

/* ---- Fields ---- */

/* Number of the first field of that exact name, or -1. */
int dp_fldname_to_fldno(DATAPIPE *dpp, const char *name);

/* Name of field n, or NULL. */
const char *dp_fldno_to_fldname(DATAPIPE *dpp, int fldno);

/* Text of a format cell; only CALCEXPR is served ("" when none). */
const char *dp_get_fldfmt_info(DATAPIPE *dpp, int fldno, const char *colname);

/* Sets a format cell; only CALCEXPR. 0 done, 1 otherwise. */
int dp_set_fldfmt_info(DATAPIPE *dpp, int fldno, const char *colname, const char *text);

/* ---- Values ---- */

/* The value of a field as a double (NA -1e29); exprp: EXPR handle or NULL. */
double dp_dataval_to_dblval(DATAPIPE *dpp, DP_DATAVAL *valp, char *exprp);
double dp_fld_dblval(DATAPIPE *dpp, int fldno, char *exprp);

/* Stores a double into a value, converted to its kind. */
void dp_dblval_to_dataval(DATAPIPE *dpp, DP_DATAVAL *valp, char *exprp, double val);
void dp_set_fld_dblval(DATAPIPE *dpp, int fldno, char *exprp, double val);

/* Resets one value to its NA value (freeing what it owns). */
void dp_clear_dataval_fld(DATAPIPE *dpp, DP_DATAVAL *valp);
void dp_clear_datavals(DATAPIPE *dpp);

/* For a character value: the one-character text (out holds at least 2). */
void dp_convert_chrval_to_strval(DATAPIPE *dpp, DP_DATAVAL *valp, char *out);

/* Compares two values: DP_CMP_*. */
int dp_cmp_dataval(DATAPIPE *dpp, const DP_DATAVAL *ap, const DP_DATAVAL *bp);

/* The text of a compare result. */
const char *dp_cmp_fail_msg(DATAPIPE *dpp, int code);

/* Copies values between handles by field name: mode 0 fills NA values,
** positive copies all, -k copies instance k. 0, 1 on error, 3 no instance. */
int dp_cpy_datavals(DATAPIPE *srcp, DATAPIPE *dstp, int mode);

/* Checked access by field number or name with an expected kind. A get of
** the wrong kind, or of a bad field, sends its message and yields nothing:
** the result is 1 and *valp is unchanged. A set clears the value first. */
int dp_get_chrval(DATAPIPE *dpp, int fldno, char *valp);
int dp_get_intval(DATAPIPE *dpp, int fldno, int32_t *valp);
int dp_get_longval(DATAPIPE *dpp, int fldno, int64_t *valp);
int dp_get_dblval(DATAPIPE *dpp, int fldno, double *valp);
/* A text value (a character value gives its one-character text, kept in
** the handle's work buffer until the next access); NULL when none. */
const char *dp_get_strval(DATAPIPE *dpp, int fldno);
const unsigned char *dp_get_binval(DATAPIPE *dpp, int fldno, int *lenp);

int dp_get_chrval_byname(DATAPIPE *dpp, const char *name, char *valp);
int dp_get_intval_byname(DATAPIPE *dpp, const char *name, int32_t *valp);
int dp_get_longval_byname(DATAPIPE *dpp, const char *name, int64_t *valp);
int dp_get_dblval_byname(DATAPIPE *dpp, const char *name, double *valp);
const char *dp_get_strval_byname(DATAPIPE *dpp, const char *name);

/* Sets: 0 stored, 1 on a bad field or a kind mismatch (the value is then
** cleared to NA). A string is copied and owned by the handle; NULL stores NA. */
int dp_set_chrval(DATAPIPE *dpp, int fldno, char val);
int dp_set_intval(DATAPIPE *dpp, int fldno, int32_t val);
int dp_set_longval(DATAPIPE *dpp, int fldno, int64_t val);
int dp_set_dblval(DATAPIPE *dpp, int fldno, double val);
int dp_set_strval(DATAPIPE *dpp, int fldno, const char *val);

int dp_set_chrval_byname(DATAPIPE *dpp, const char *name, char val);
int dp_set_intval_byname(DATAPIPE *dpp, const char *name, int32_t val);
int dp_set_longval_byname(DATAPIPE *dpp, const char *name, int64_t val);
int dp_set_dblval_byname(DATAPIPE *dpp, const char *name, double val);
int dp_set_strval_byname(DATAPIPE *dpp, const char *name, const char *val);

/* ---- Environment values ---- */

/* Parses and evaluates text and stores the value as environment value name
** together with the text, as an =ENV line does: 0, or 1 when the text does
** not parse (the parser's message is in datapipe_msg) or fails. */
int dp_set_envval_expr(DATAPIPE *dpp, const char *name, const char *text);

/* The environment value of that name (exact), or NULL. */
DATAENV *dp_envp_from_envname(DATAPIPE *dpp, const char *name);

/* ---- Writing ---- */

/* Writes the current values as one record of a handle opened in data mode
** 1 or 2: 0 written, 1 on error. A failing stream (a full disk) is an
** error. */
int dp_write_datapipe(DATAPIPE *dpp);

/* Flushes the data file: 0, or 1 when the handle is not writable or the
** stream failed. Call it before closing a written file to learn whether
** everything reached the file: close has no result, it only sends a
** failure to the message callback. */
int dp_flush_datapipe(DATAPIPE *dpp);

/* Writes the handle's format header into a file of its own (directories
** made as needed): 0, or 1 on error. */
int dp_dump_format(DATAPIPE *dpp, const char *fname);

/* Makes the in-memory form of the header (datapipe_dhp) once: 0, 1 on error. */
int dp_create_dhp(DATAPIPE *dpp);

#endif
