/*
** Deal-language records read by the deal parsers.
**
** This far it holds the three small records that govern interest accrual
** and payment dates: the day-count rule (DAYCOUNT), the business-day rule
** (BUSINESSDAY) and the business centre with its holiday list (BDCENTER).
** The date arithmetic that applies them is in sys/cmodates.h.
**
** Ownership: a DAYCOUNT or BUSINESSDAY rule belongs to the record that
** holds it (pool servicing record, stage, block, expense, hedge leg, deal
** clock) and is freed with it; a rule's method vector and its COMBINATION
** component list belong to the rule. A BDCENTER belongs to the shared
** environment; rules only point to it. All are plain records, allocated
** zero-filled through the system allocator.
*/
#ifndef CMOPARS_H
#define CMOPARS_H

#include <cstdint>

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

/* ---- Character classes of the number reader ---- */

/* Class codes: a digit is its own value 0..9; the others are single bits. */
enum {
    CMO_CT_OTHER = 16,
    CMO_CT_PLUS = 32,
    CMO_CT_MINUS = 64,
    CMO_CT_PERCENT = 128,
    CMO_CT_OPEN = 256,
    CMO_CT_TERM = 512,    /* ; ) [ ] ! : * / */
    CMO_CT_BLANK = 1024,  /* blank, tab, "$" */
    CMO_CT_END = 2048,    /* the zero that ends the record */
    CMO_CT_POINT = 4096,
    CMO_CT_EXP = 8192,    /* E e D d */
    CMO_CT_COMMA = 16384
};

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
extern const char *const cap_mons[];    /* "???", "JAN" .. "DEC" */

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

/* ---- Constant expressions ---- */

/* Parses the formula at the cursor, evaluates it once and frees it. */
double cm_pars_eval_free_expr(struct CMO *cmop);

#endif
