/*
** Deal loading and the deal-language parsers.
**
** Deal text reading: every deal text (base, update and include files, merge
** text, text in memory) is found and opened through the file layer (name
** mapping with the file-name cache, alternate paths, the host's file hook
** and torpedo files; plain and LZ4-framed files read alike), read record by
** record by the record reader, and scanned by the record parsers with the
** scanning primitives at the reader's cursor. Parse-file slots park the
** reader's position while another file is read with the same deal record.
**
** Records: the three small records that govern interest accrual and
** payment dates: the day-count rule (DAYCOUNT), the business-day rule
** (BUSINESSDAY) and the business centre with its holiday list (BDCENTER).
** The date arithmetic that applies them is in sys/cmodates.h.
**
** Ownership: a NORVAFILE is made in the deal's memory by
** cmo_norvafile_fopen and released, file closed, by cmo_norvafile_free
** (a destructor of the deal teardown). Text buffers (QBUFF) belong to the
** environment's list and are lent with cm_alloc_qbuff and given back with
** cm_free_qbuff; the environment's release frees the list. The reader's
** record, as-read and log buffers and the merge and kept texts belong to
** the deal and are freed by cm_deal_close; a parse-file slot owns the
** buffers parked in it until they are restored. Paths returned by
** cmo_maybe_altfile live in the deal's returned-path buffer until the next
** lookup for the same deal. Texts from cm_pars_word_malloc and
** cm_pars_quoted_string are the caller's, freed with the deal's memory
** context.
**
** A DAYCOUNT or BUSINESSDAY rule belongs to the record that holds it (pool
** servicing record, stage, block, expense, hedge leg, deal clock) and is
** freed with it; a rule's method vector and its COMBINATION component list
** belong to the rule. A BDCENTER belongs to the shared environment; rules
** only point to it. All are plain records, allocated zero-filled through
** the system allocator.
*/
#ifndef CMOPARS_H
#define CMOPARS_H

#include <cstdint>
#include <cstdio>

#include <string>

#include "engine/runtime/cmo.h"
#include "sys/commutil_hash.h"
#include "sys/porttext_lz4.h"

struct DATAPIPE;

/* ---- Payment-rule argument keywords ---- */

/* The argument keywords of payment rules, PRIOR .. DRF_SCHED, then NULL; an
** argument's item number 9601 + i stands for entry i. */
enum { ARGKEY_COUNT = 33 };
extern const char *const argkey_list[];

/* ---- The number reader's character classes ---- */

/* Class codes: a digit is its value 0 .. 9; the others are single bits. */
enum {
    CHRTYPE_OTHER = 16,
    CHRTYPE_PLUS = 32,
    CHRTYPE_MINUS = 64,
    CHRTYPE_PERCENT = 128,
    CHRTYPE_OPEN = 256,
    CHRTYPE_TERMINATOR = 512,
    CHRTYPE_BLANK = 1024,
    CHRTYPE_END = 2048,
    CHRTYPE_POINT = 4096,
    CHRTYPE_EXPONENT = 8192,
    CHRTYPE_COMMA = 16384
};

/* Fills the 256 entries of the table, one per byte value. */
void cm_init_char_types(uint16_t *types);

/* ---- Day-count rules ---- */

/* Day-count methods (blk_daycount_list); the value is the index. */
enum {
    DAYCOUNT_30360 = 0,
    DAYCOUNT_ACTUAL360 = 1,
    DAYCOUNT_ACTUAL365 = 2,
    DAYCOUNT_ACTUALACTUAL = 3,
    DAYCOUNT_30365 = 4,
    DAYCOUNT_ACTUALCY360 = 5,
    DAYCOUNT_ACTUALCY365 = 6,
    DAYCOUNT_VECTOR = 7,
    DAYCOUNT_SCEN_VECTOR = -999, /* VECTOR named inside a scenario: no method of a period */
    DAYCOUNT_UNSET = 0xFF /* the method byte read unsigned: no method of its own */
};

/* The method names by code: "30360" .. "VECTOR", then NULL. */
extern const char *const blk_daycount_list[];

/* A day-count rule; no rule means 30/360. */
typedef struct DAYCOUNT {
    signed char daycount_method; /* DAYCOUNT_*; 0xFF (-1 read signed): unset */
    unsigned char daycount_bond; /* 1 when the phrase began with BOND */
    int daycount_nvect;          /* VECTOR: the last index n, else 0 */
    int *daycount_vmethods;      /* VECTOR: n + 1 methods, one per period from
                                 ** period 0, the last serving every later
                                 ** one; or NULL */
} DAYCOUNT;

/* ---- Business centres ---- */

enum {
    BDCENTER_MAX_HOLIDAYS = 2000,
    BDCENTER_HOLIDAY_END = 99999999, /* the entry after the last holiday */
    BDCENTER_DAYMAP_SIZE = 13 * 32   /* month 0..12 by day 0..31 */
};

/* A business centre: a holiday calendar of the environment. */
typedef struct BDCENTER {
    int bdcenter_no;                 /* its slot in the environment's table */
    char *bdcenter_hol_fname;        /* "%sHOL_%s.IDL" */
    int64_t *bdcenter_holidays;      /* YYYYMMDD, strictly ascending, then
                                     ** BDCENTER_HOLIDAY_END */
    int bdcenter_nholidays;          /* without the end entry */
    unsigned char bdcenter_cdi_mark; /* set up while a top deal read its base file */
    /* Index month * 32 + day: bit (year mod 8) is set when that month and
    ** day is a holiday in some year with that remainder. */
    unsigned char bdcenter_daymap[BDCENTER_DAYMAP_SIZE];
    struct BDCENTER **bdcenter_v_comp_bdcenter; /* components of a combined centre */
} BDCENTER;

/* ---- Business-day rules ---- */

/* Business-day methods (blk_businessday_list); the value is the index. */
enum {
    BDAY_NONE = 0,
    BDAY_FOLLOWING = 1,
    BDAY_PRECEDING = 2,
    BDAY_MFOLLOWING = 3,
    BDAY_MFEOM = 4,
    BDAY_PREV_EOM = 5,
    BDAY_ABSOLUTE = 6,
    BDAY_OFFSET = 7,
    BDAY_CD_OFFSET = 8,
    BDAY_CD_OFFSET_30360 = 9,
    BDAY_EOM_NONE = 10,
    BDAY_EOM_FOLLOWING = 11,
    BDAY_FOLLOWING_OFFSET = 12,
    BDAY_COMBINATION = 13
};

/* Kinds of COMBINATION components (businessday_comb_list). */
enum { BDAY_COMB_SEQ = 0, BDAY_COMB_LATER_OF = 1, BDAY_COMB_EARLIER_OF = 2 };

/* The method names by code: "NONE" .. "COMBINATION", then NULL. */
extern const char *const blk_businessday_list[];

/* The component kinds by code: "SEQ", "LATER_OF", "EARLIER_OF", then NULL. */
extern const char *const businessday_comb_list[];

struct BUSINESSDAY;

/* One component of a COMBINATION rule. */
typedef struct BDAY_COMP {
    struct BDAY_COMP *bdcomp_next;
    struct BUSINESSDAY *bdcomp_bdayp; /* the component's own rule */
    int bdcomp_kind;                  /* BDAY_COMB_*; the first is SEQ */
} BDAY_COMP;

/* A business-day rule; no rule means NONE. */
typedef struct BUSINESSDAY {
    signed char bday_method; /* BDAY_* */
    int bday_ndays;          /* the day or offset of ABSOLUTE, OFFSET,
                             ** CD_OFFSET, CD_OFFSET_30360, FOLLOWING_OFFSET;
                             ** for COMBINATION the number of the combined
                             ** rule in the environment's list */
    BDAY_COMP *bday_comps;   /* COMBINATION: the components in order */
    BDCENTER *bday_bdcp;     /* the centre whose calendar applies, or NULL */
    int bday_hol_hint;       /* where the last holiday search ended; written
                             ** by the business-day routines */
    unsigned char bday_extra[8]; /* copied with the record */
} BUSINESSDAY;

/* ---- Day-count and business-day phrases ---- */

/* A day-count phrase at the cursor ([BOND] method). NULL for none and for
** 30360 without BOND; *foundp (when given) is 1 when a method word was
** read. report: an unknown word is a syntax error. The caller owns the
** rule. A scenario (method FOR n method ...) gives DAYCOUNT_VECTOR with
** its methods by period; with a pool its counts may be loan dates. */
DAYCOUNT *cmo_pars_daycount(CMO *cmop, void *poolp, int report, int *foundp);
/* A business-day phrase at the cursor ([BUSINESS_DAY] method [n], or a
** COMBINATION of rules in parentheses). NULL for none and for NONE;
** *foundp is 1 when a method (NONE included) was read. */
BUSINESSDAY *cmo_pars_businessday(CMO *cmop, int report, int *foundp);
/* Deep copies (NULL for NULL); a copied rule shares its centre. */
DAYCOUNT *cm_cpymalloc_daycount(CMO *cmop, const DAYCOUNT *srcp);
BUSINESSDAY *cm_cpymalloc_businessday(CMO *cmop, const BUSINESSDAY *srcp);
/* Appends a copy of a combined rule to the environment's list (NULL: the
** deal's), which owns the copy; returns its number. The caller keeps its
** rule. */
int cm_addto_env_v_comb_bdp(CMO *cmop, CMOENV *envp, BUSINESSDAY *bdp);

/* ---- Deal file access ---- */

/* An open deal text file, plain or LZ4-framed. */
typedef struct NORVAFILE {
    FILE *norvafile_fp;            /* opened with the caller's mode ("rb") */
    unsigned char norvafile_lz4;   /* 0 plain, 1 LZ4-framed */
    NORVASYS_LZ4 *norvafile_lz4p;  /* the LZ4 reader when norvafile_lz4 is 1 */
} NORVAFILE;

/* Bucket bits of the environment's file-name cache (hash slot 9). */
#define CMO_FILENAME_CACHE_SLOT 9
#define CMO_FILENAME_CACHE_BITS 10
/* The cache's path vector grows by this many entries. */
#define CMO_FILENAME_CACHE_STEP 64

/* The path to use for a file name, or NULL when the file is absent. mode
** NULL asks for an existence test; torpedo 1 makes a torpedo file absent.
** The name may be upper-cased in place by the alternate-path table. The
** path lives in the deal's returned-path buffer (a cached existence test
** returns the cached copy) until the next lookup. */
char *cmo_maybe_altfile(CMO *cmop, char *name, int torpedo, const char *mode);
/* 0 when the file exists, 1 when not (torpedo files count as absent). */
int cmo_access(CMO *cmop, char *name);
FILE *cmo_fopen(CMO *cmop, char *name, const char *mode);
NORVAFILE *cmo_norvafile_fopen(CMO *cmop, char *name, const char *mode);
/* Bytes placed in buf (room for CMO_QBUFF_READ), 0 at the end. */
int cmo_norvafile_fread(CMO *cmop, NORVAFILE *nfp, char *buf);
/* fseek on the file. An LZ4 file can only be put back to its start (its
** stream starts again); any other seek of one raises a fatal error. */
int cmo_norvafile_fseek(CMO *cmop, NORVAFILE *nfp, long offset, int origin);
DATAPIPE *cmo_open_datapipe(CMO *cmop, char *name);
/* Closes the file, frees its LZ4 reader and the record, clears *nfpp. */
void cmo_norvafile_free(CMO *cmop, NORVAFILE **nfpp);
/* The environment's file-name cache: every cached path, the path vector
** and the cache's hash table; the count becomes 0
** (engine/load/cmofree_reader.cpp). */
void cmo_free_filename_cache(CMO *cmop, CMOENV *envp);
/* 1 for a file of 100 to 199 bytes whose first line holds "TORPEDO". */
int cm_is_torpedo_file(const char *path);
/* 1 when the first line (first 79 characters) holds "TORPEDO", else 0. */
int cm_verify_torpedo_file(CMO *cmop, const char *path);

/* ---- Record reader ---- */

/* Text buffers (QBUFF, engine/runtime/cmo.h) and their states. */
enum { QBUFF_STATE_OWNED = 0, QBUFF_STATE_INUSE = 1, QBUFF_STATE_FREE = 2 };

/* The reader's three text positions (cmo_pars_pos, cmo_pars_fill). */
enum { CMO_POS_BASE = 0, CMO_POS_MERGE = 1, CMO_POS_CUR = 2 };

/* Source kinds and merge states of the reader. */
enum { CMO_SRC_FILE = 0, CMO_SRC_MEMORY = 1 };
enum { CMO_MERGE_NONE = 0, CMO_MERGE_READING = 1, CMO_MERGE_ENDED = 2, CMO_MERGE_BLOCK_MACRO = 3 };
/* Record character flags. */
enum { CMO_RECFLAG_LOWER = 1, CMO_RECFLAG_BRACE = 2 };
/* Character classes of the line reader. */
enum { CMO_CHR_OTHER = 0, CMO_CHR_ORDINARY = 1, CMO_CHR_LOWER = 2, CMO_CHR_LINECTRL = 4, CMO_CHR_MACRO = 8 };

/* Capture of the record text before macro expansion (record types). */
typedef struct CMO_RDREC_CAPTURE {
    int capture_serial_limit;
    int capture_flag;
    char *capture_buf; /* room for a whole record */
} CMO_RDREC_CAPTURE;

/* 0 when a record is ready, 1 at the end of the input. macro_mode: 0
** expands nothing, 2 leaves block macros, 3 expands everything. */
int cm_rdrec_v3(CMO *cmop, int skip_blanks, int macro_mode, CMO_RDREC_CAPTURE *capp);
void cm_initialize_rdrec_from_body(CMO *cmop);
/* keep 0: nothing kept; 1: the whole record; 2: the record from the cursor. */
void cm_initialize_rdrec_from_merge(CMO *cmop, int keep);
QBUFF *cm_alloc_qbuff(CMO *cmop);
void cm_free_qbuff(CMO *cmop, QBUFF **qbuffpp);
/* Allocates the 256-entry table when *tablepp is NULL and fills it. */
void cm_init_fget_chrs(CMO *cmop, unsigned char **tablepp);
void skip_comment_recs(CMO *cmop);
/* Typed one-record readers: each reads the next record and returns the
** value at its cursor (the end-of-input result of the read is not looked
** at: an input that has ended gives an empty record, which the value
** reader refuses). */
int cm_freq_rdrec(CMO *cmop);
int cm_imethod_rdrec(CMO *cmop);
int cm_true_false_rdrec(CMO *cmop);
int64_t cm_date_rdrec(CMO *cmop);
double cm_dbl_rdrec(CMO *cmop);
long cm_int_rdrec(CMO *cmop);

/* ---- Internal string parsing (cmopars_internal.cpp) ---- */

/* The reader's state kept while it reads a text in memory. */
typedef struct CMO_INTERNAL_PARSE CMO_INTERNAL_PARSE;
/* Switches the reader over to the text (NULL: the merge text in force);
** the caller then calls cm_initialize_rdrec_from_merge and reads records.
** Internal parsing does not nest. */
void cm_start_internal_string_parsing(CMO *cmop, CMO_INTERNAL_PARSE **save_ref, const char *text);
/* Gives the reader back what it had before, frees the text's macros and
** the save record, and clears *save_ref. Never raises. */
void cmo_finish_internal_string_parsing(CMO *cmop, CMO_INTERNAL_PARSE **save_ref);
/* Internal parsing for the guard's lifetime: the reader comes back on a
** raise as on a normal exit. */
class CmoInternalParse {
public:
    CmoInternalParse(CMO *cmop, const char *text);
    ~CmoInternalParse();
    CmoInternalParse(const CmoInternalParse &) = delete;
    CmoInternalParse &operator=(const CmoInternalParse &) = delete;

private:
    CMO *cmop_;
    CMO_INTERNAL_PARSE *savep_ = nullptr;
};
/* A scenario text longer than a record, cut into records: each piece ends
** at its last white space at or before character 16,380 and goes on after
** " @\n ". */
std::string cm_cut_scenario_text(const char *text);
/* Reads a scenario vector given as a string into result; -1 when the text
** raised a parse or run-time error. */
int cmo_scenario_vect(CMO *cmop, const char *text, int kind, void *result);
void cm_free_internal_parse_fields(CMO *cmop);

/* ---- Scanning primitives (at the reader's cursor) ---- */
int pars_peek_char(CMO *cmop, int c);
int pars_maybe_char(CMO *cmop, int c);
int cm_pars_starting_expr(CMO *cmop);
int pars_data_remains(CMO *cmop);
int pars_exact_char(CMO *cmop, int c);
int pars_maybe_len(CMO *cmop, const char *keyword);
int pars_peek_len(CMO *cmop, const char *keyword);
int pars_maybe_word(CMO *cmop, const char *keyword);
int pars_exact(CMO *cmop, const char *keyword);
int pars_exact_word(CMO *cmop, const char *keyword);
int cm_scan_word(CMO *cmop);
char *cm_pars_word_malloc(CMO *cmop);
int pars_name_from_hash(CMO *cmop, const HASH_TABLE *tablep, int errflag, int dflt);
/* mode 0/1: first prefix match (cursor past the entry / at the token
** end); 2: the word equals an entry; 3: as 2 by bisection of a sorted list
** of n entries (counted when n <= 0). */
int pars_ith_name_from_list2(CMO *cmop, const char *const *list, int n, int errflag, int mode, int dflt);
int cm_pars_pattern_matches(CMO *cmop, const char *const *words);
char *cm_skip_past_end_of_quoted_string(CMO *cmop);
int cm_pars_quoted_string(CMO *cmop, char **textpp, int free_first, int as_read, const char *item1,
                          const char *item2);

/* ---- Tokens and syntax errors ---- */
void skip_past_end_of_tkn(CMO *cmop);
/* Raises "Incorrect syntax at "%s". %s" for the token at pos (fatal). */
int cm_errdie_with_syntax_at_msg(CMO *cmop, char *pos, const char *msg);

/* ---- Parse-file slots ---- */

#define CMO_MAX_PFILE_NUMBER CMO_N_PFILES
enum { PFILE_STATE_FREE = 0, PFILE_STATE_PARSER = 1, PFILE_STATE_SAVED = 2 };

/* One parse-file slot: a parked reader position or a parser handle's file. */
typedef struct PFILE {
    int pfile_state;
    int pfile_lineno;
    int pfile_reccap;
    int pfile_pos;
    int pfile_fill;
    char *pfile_recbuf;   /* owned while parked */
    char *pfile_recp;
    char *pfile_fname;
    QBUFF *pfile_qbuffp;  /* owned while parked */
    char *pfile_merge_text; /* owned while parked */
    char *pfile_textp;
    NORVAFILE *pfile_nfp;
    void *pfile_parser_datap;
    int pfile_upcase;
    int pfile_source_kind;
    int pfile_merge_state;
    int pfile_hide_errmsgs;
    int pfile_pars_state;
    void *pfile_errfcn;   /* the parser handle's error callback (QELM_PARSER_ERRFCN) */
    alignas(8) char pfile_item[208]; /* a parser handle's type word, then the value read */
    int pfile_base_pos;   /* the base text's position and fill while merge text is read */
    int pfile_base_fill;
} PFILE;

int cm_get_open_pfile(CMO *cmop);
/* NULL asks for a new slot ("CMO_MAX_PFILE_NUMBER exceeded" when none). */
PFILE *cm_save_pars_status(CMO *cmop, PFILE *pfilep);
/* A saved position gives back its file only while it is open: whoever
** closes a file first has the parked positions that share it forget it
** (cm_forget_parked_file), so a position parked over the close comes back
** without a file instead of with a closed one. */
void cm_restore_pars_status(CMO *cmop, PFILE *pfilep, int release);
/* The saved positions (state 2) that share nfp forget it; for a file about
** to be closed. */
void cm_forget_parked_file(CMO *cmop, const NORVAFILE *nfp);

/* ==== Deal-language value readers ====
**
** Every reader works at the record reader's cursor: it skips the white
** space in front of its value, consumes what it reads, leaves the cursor
** behind it and raises its message through the deal's error path when the
** text does not fit. Syntax errors read "Incorrect syntax at \"%s\". %s"
** with the token where the value began.
*/

struct CMO;
struct TRANCHE;
struct PAY_RULE_ARG;
struct PAY_RULE_PART;
struct CURRENCY;

/* Deal category of whole-loan deals ("WL"), as cmo_category holds it. */
enum { CMO_CATEGORY_WL = 2 };

/* ---- Numbers ---- */

double pars_dbl(struct CMO *cmop);
/* The legacy grammar with 32nds (99-16); pars_dbl hands it a number at
** error-checking level 0. */
double old_pars_dbl(struct CMO *cmop);
int64_t pars_longint(struct CMO *cmop);
double pars_dbl_pctfrac(struct CMO *cmop);
/* 0.0 at the end of the record, at a comment or at "NA" (consumed). */
double pars_dblna(struct CMO *cmop);
/* pars_dblna; a following "COLLARS" and its two numbers are read and dropped. */
double pars_dblna_collars(struct CMO *cmop);
double pars_dbl_noneg(struct CMO *cmop);
/* Blanks every "%" from the cursor to the end of the record. */
void pars_remove_pct_sign(struct CMO *cmop);

/* ---- Tokens and separators ---- */

/* skip_past_end_of_tkn, then white space. */
void pars_on_to_next_tkn(struct CMO *cmop);
/* Consumes one "+", "," or "&"; 1 when one stood there. */
int pars_block_separator(struct CMO *cmop);
/* Consumes "," or ";" or "XEND"; 1 when one stood there. */
int cm_pars_end_expr(struct CMO *cmop);
/* 1 at "!" or at the end marker of the kind ("99" for 0, "999" for 1). */
int cm_pars_end_of_datelist(struct CMO *cmop, int kind);

/* ---- Keywords ---- */

extern const char *const im_list[];     /* "SIMPLE", "COMPOUND" */
extern const char *const tf_list[];     /* "FALSE", "TRUE" */
extern const char *const yes_no_list[]; /* "NO", "YES" */
extern const char *const freq_list[];   /* "M" .. "YEARLY" */
extern const int freq_vals[];           /* payments per year of each freq_list entry */
extern const char *const nine_enders[]; /* "99", "999" */
extern const int nine_strlens[];
/* Month abbreviations: cap_mons of sys/compdate.h. */

int pars_imethod(struct CMO *cmop);
int pars_true_false(struct CMO *cmop);
int pars_yes_no(struct CMO *cmop);
/* Payments per year, or with as_months the months between payments. */
int pars_freq_mos(struct CMO *cmop, int as_months);
int pars_agency(struct CMO *cmop);

/* ---- Words and strings ---- */

/* The word at the cursor into buffer (which holds max_length + 1 bytes;
** it is always terminated). Its length, or -1 when it is longer than
** max_length (cursor not moved; a fatal message when report is set). */
int cm_pars_word(struct CMO *cmop, char *buffer, int max_length, int report);
/* Text between two delimiters (at most 500 characters), in deal memory. */
char *pars_string2(struct CMO *cmop, int delimiter);
/* pars_string2 with '"' when a double quote follows; else NULL. */
char *pars_maybe_string(struct CMO *cmop);
/* The rest of the record after an optional ":", written case when kept;
** the cursor is not moved. In deal memory. */
char *pars_cpymalloc_str(struct CMO *cmop);

/* ---- Value kinds and dates ---- */

enum { PARS_TYP_DOUBLE = -9991, PARS_TYP_DATE = -9992, PARS_TYP_EXPR = -9993 };

/* An integer, or the kind of value that follows (PARS_TYP_*). */
int pars_typint(struct CMO *cmop, int consume);
/* A date as YYYYMMDD, 0 when none can be read; its checks run only when
** check_level is at most the deal's error-checking level. */
int64_t pars_date_chk_errlevel(struct CMO *cmop, int check_level);
/* The MON-YY part of a dd-MON-YY date at text; the date or -1. */
int64_t pars_date_mon_yy(struct CMO *cmop, char *text, int day, int check_level);
void cm_pars_validate_yyyy(struct CMO *cmop, int year);

/* ---- Currencies ---- */

struct CURRENCY *cm_pars_currency(struct CMO *cmop);

/* ---- Item names and long names ---- */

extern const char *const special_char_in_trname_list[]; /* "\\", "/", ":", ",", "." */

/* Copies the text up to the delimiter (white space when the delimiter is
** white space) into buffer (max_length + 1 bytes); returns its length. */
int pars_name_expand(struct CMO *cmop, char *buffer, int delimiter, int min_length, int max_length,
                     const char *label);
/* long_mode: 0 refuse long names, 1 embed with a heap copy, 2 short form
** only. A label equal to field marks a loan identifier. */
void cm_pars_item_name(struct CMO *cmop, char *field, int max_length, int long_mode, const char *label);
/* 0 when the long form was written, 1 when not. */
int cm_embed_longname_in_shortname(struct CMO *cmop, char *field, int field_size, const char *name,
                                   int name_length, int long_mode);
int cm_glue_itemname(struct CMO *cmop, char *field, int max_length, int long_mode, const char *first,
                     const char *second);
int cm_not_allowed_char_in_item_name(struct CMO *cmop, const char *name, int allow_brackets);
int cm_varname_len(struct CMO *cmop, const char *text);
int skip_next_name_tkn(struct CMO *cmop);
const char *cm_show_varname(struct CMO *cmop, int n);
/* Frees the long-name copy a field in long-name form refers to and clears
** the reference; nothing for a plain name. */
void cmo_free_embed_longname(struct CMO *cmop, char *field);
/* A day-count rule with its method vector; clears the pointer
** (engine/lang/cmofree_names.cpp). */
void cmo_free_daycountp(struct CMO *cmop, DAYCOUNT **dcpp);
/* A business-day rule with its COMBINATION components (each component
** rule first, then its node); clears the pointer. */
void cmo_free_businessdayp(struct CMO *cmop, BUSINESSDAY **bdpp);

/* ---- Tranche, block and rule-argument names ---- */

/* Copies a name field; with duplicate, a long name gets a copy of its own. */
void cm_trname_cpy(struct CMO *cmop, char *destination, const char *source, int duplicate);
void cm_pars_tmp_trname(struct CMO *cmop);
/* The copied long-name reference lives until the next tranche-name read. */
void cm_pars_Xtrname(struct CMO *cmop, char *field);
void cm_pars_trname(struct CMO *cmop, char *field);
int cm_pars_trno(struct CMO *cmop);
int trblkname_ith_bpct(struct CMO *cmop, char *name, int cut);
/* family 2: tranche number; 1 and 74: block number; negative: try mode. */
int trblkname_trno_blockno(struct CMO *cmop, char *name, int family);
void cm_pars_pra_trname(struct CMO *cmop, struct PAY_RULE_ARG *prap, const char *label);
void cm_pra_trname_cpy(struct CMO *cmop, struct PAY_RULE_ARG *prap, const char *source);
int cm_convert_possible_oldcdi_mezjun_trname(struct CMO *cmop, const char *name);
/* chain_kind: 2 WHEN, 4 FROM, 5 SUBJECT TO, 6 PAY. */
void expand_pra_trname(struct CMO *cmop, struct PAY_RULE_PART *chain, int chain_kind);
void expand_pra_trname_go(struct CMO *cmop, struct PAY_RULE_ARG **linkp, struct TRANCHE *trp, int hash_position,
                          int block_index, int include_all, int insert_new);

/* ---- Name-to-number lookups ---- */

struct TRANCHE *get_tranche_trp_choice(struct CMO *cmop, const char *name);
/* -1001 no name, -1002 unknown; 0 for "RESID". Upper-cases and trims name. */
int get_tranche_int_choice(struct CMO *cmop, char *name);
struct CLASS *get_class_classp_choice(struct CMO *cmop, const char *name);
struct CREDIT_ENHANCEMENT *get_credit_credp_choice(struct CMO *cmop, const char *name);
int get_group_int_choice(struct CMO *cmop, const char *name);
int get_sched_int_choice(struct CMO *cmop, const char *name);

struct GROUP;
struct STRV;

/* ---- Lookups, group and schedule references, expression names ---- */

/* The group reference at the cursor: a number, or a quoted name (declared
** with the next number when new). */
int cm_pars_group(struct CMO *cmop);
/* cm_pars_group after "GROUP" or "CLASS" at the cursor; else 0. */
int cm_pars_maybe_group(struct CMO *cmop);
/* As cm_pars_maybe_group; an unknown quoted name is, with register_name,
** listed as obsolete. The number, or -1. */
int cm_pars_maybe_obsolete_group(struct CMO *cmop, int register_name);
/* Appends a copy of the name to the deal's obsolete group names (a
** NULL-terminated vector, room for 10 at first). */
void cm_add_obsolete_group_name(struct CMO *cmop, const char *name);
/* Makes a group for each obsolete name that names none; *prev_modep (may be
** NULL) receives the group-creation mode before the call. */
void cm_setup_obsolete_groups(struct CMO *cmop, int *prev_modep = nullptr);
int pars_schedno(struct CMO *cmop);
/* Kinds of cm_pars_sym_fcn. */
enum { SYMFCN_SYMBOL = 0, SYMFCN_FUNCTION = 1, SYMFCN_INDEX = 2, SYMFCN_INDEX_CALL = 3, SYMFCN_VAR = 4, SYMFCN_NONE = 5 };
/* The number of the name at the cursor (cursor behind it) and its kind;
** -1 with kind SYMFCN_NONE and the cursor unmoved. */
int cm_pars_sym_fcn(struct CMO *cmop, const char *const *symnames, int nsym, const char *const *fcnnames, int nfcn,
                    int *kindp, int sorted);
/* After LOAN("ID": collects the compared loan identifier; cursor unmoved. */
void cm_add_to_vref_loan_ids(struct CMO *cmop);

/* ---- Deal formulas ---- */

/* The largest value a deal formula returns. */
#define CMO_DBL_MAX 1e30

/* The formula at the cursor (lists NULL: the deal's own). The caller owns
** the EXPR; the cursor ends behind the formula. */
EXPR cm_pars_expr_full(struct CMO *cmop, const char *const *symnames, const char *const *fcnnames, int preprocess,
                       int optimize, int endcheck);
EXPR cm_pars_expr_str(struct CMO *cmop, const char *text);
/* Parses the formula at the cursor, evaluates it once and frees it. */
double cm_pars_eval_free_expr(struct CMO *cmop);
EXPR cm_pars_stdvar_active_when_expr(struct CMO *cmop);
/* 0 written, 1 no buffer or formula, or the writer failed. */
int cm_write_expr(struct CMO *cmop, EXPR exprp, char *buffer, int buffer_size);
/* The stored text of the formula at the cursor, old names accepted; the
** caller frees it with the deal's memory context. */
char *cm_pars_expr_as_str(struct CMO *cmop);

/* Pre-processing: rewrites the formula text from the cursor in place. */
int cm_pars_expr_pre_process(struct CMO *cmop, const char *const *symnames, const char *const *fcnnames, char *copy,
                             struct STRV *mapp);
void cm_updt_tkn_map_strv(struct CMO *cmop, struct STRV *mapp, int offset, int change);
int cm_get_orig_tkn_len(struct CMO *cmop, struct STRV *mapp, int rewritten_len, int written_len, int offset);
void cm_pars_replace_tknp(struct CMO *cmop, char *start, char *end, const char *text, int n);
void cm_replace_arg(struct CMO *cmop, char *start, char **cursorp, int value);
extern const char *const old_sym_list[];
extern const char *const conv_sym_list[];
extern const char *const old_fcn_list[];
extern const char *const conv_fcn_list[];

/* Argument binding: the family of the next argument, 0, 30, or -1 (try
** mode, argument left as it was). mode 1 raises, 0 tries. */
int cm_pars_args(struct CMO *cmop, int family, int mode);
/* Stores an argument expression in the deal's table; its number (from 1). */
int cm_store_arg_expr(struct CMO *cmop, EXPR exprp);
extern const char *const cmo_coll_symnames[];

/* ---- Evaluation and the number-or-formula pair ---- */

/* A plain number, or a formula (shared by its link count). */
typedef struct EXPRDBL {
    double exprdbl_value;
    EXPR exprdbl_exprp;
} EXPRDBL;

double cm_eval_expr(struct CMO *cmop, EXPR exprp);
/* The value of a script's formula, CMO_SCRIPT_EVAL_ERRVAL when it fails. */
inline constexpr double CMO_SCRIPT_EVAL_ERRVAL = 9999999.0;
double cm_eval_script_expr(struct CMO *cmop, void *hostp, EXPR exprp, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn);
double cm_eval_pool_expr_collatper(struct CMO *cmop, void *pip, void *loanp, EXPR exprp, int collat_per);
double cm_force_curper_eval_expr(struct CMO *cmop, int period, EXPR exprp);
/* The current date of a deal period: period 1 is the anchor date, moved by
** months; the day is the deal's payment day when the deal has clock
** sections. */
int64_t cm_period_curdate(struct CMO *cmop, int period);
double cm_float_sticky_eval_expr(struct CMO *cmop, EXPR exprp);
int cm_eval_subset_group_exclude(struct CMO *cmop, void *pip, struct GROUP *groupp, int collat_per, int previous);
void cm_expr_force_eval_float_sticky(struct CMO *cmop, EXPR *exprpp);
void cm_setup_exprnoise_check(struct CMO *cmop, EXPR exprp, int force);
void cm_expr_noisechk_fcn(EXPR exprp, const char *msg);
EXPR cm_pars_num_or_expr(struct CMO *cmop, double *valuep);
void cm_pars_exprdbl(struct CMO *cmop, EXPRDBL *pairp, int evaluate_now);
void cm_clear_exprdbl(struct CMO *cmop, EXPRDBL *pairp);
void cm_cpy_exprdbl(struct CMO *cmop, EXPRDBL *destp, const EXPRDBL *srcp);
double cm_eval_exprdbl(struct CMO *cmop, const EXPRDBL *pairp);
double cm_eval_num_or_expr(struct CMO *cmop, EXPR exprp, double number);

/* ---- Tranche and schedule vectors ---- */

/* Rebuilds the schedule vector (cmo_vschedules) from the schedule list. */
void make_vschedules(struct CMO *cmop);

/* Rebuild the tranche vector (slot 0 the residual tranche) and the block
** vector (slot 0 empty) from their lists, unless built for the current
** count; make_vblocks then fills the empty block pointers of the
** tranches' block lists. */
void make_vtranches(struct CMO *cmop);
void make_vblocks(struct CMO *cmop);

/* The collateral group of tranche t's blocks: 0 when none has a group,
** -999 when they lie in several. */
int cm_tranche_groupno(struct CMO *cmop, int t);

/* Releases a tranche with what it owns and clears the pointer (NULL does
** nothing); reset-forecast requests that name the tranche are emptied. */
void cmo_free_tranche(struct CMO *cmop, struct TRANCHE **trpp);

#endif
