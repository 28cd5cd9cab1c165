/*
** Record kinds, conditional sections, deal-text macros, the record
** dispatcher and include files.
**
** Every record of a deal text has a kind (RECTYPE), taken from its first
** words by cm_rectype, which also carries out the conditional sections
** (IFDEF, IFNDEF, PRICING, CLOSING, SKIPTO, IFEVAL, TAX, NOT_TAX, ENDSKIP).
** The dispatcher cm_pars_cdiu_events reads records one after another and
** hands each to the parser of its kind, or acts on it itself (control
** numbers, UPDATE_RULES, CHILD blocks, stop records, includes). Macro calls
** ({#NAME} with arguments in braces) are expanded by the record reader
** through cm_macro_expand before a record is upper-cased.
**
** Ownership: macros (MACRO) and their contents (CMO_CONTENT) belong to the
** deal's macro list and are freed with cm_free_macro_list; an entry of the
** block-macro stack owns the copy of its macro's content and is freed when
** its lines are used up or with cm_free_cmo_pars_block_macro_stack. The
** UPDATE_RULES table, the CHILD text blocks and the pending SKIPTO label
** belong to the deal and go with cm_free_dispatch_fields.
*/
#ifndef CMORECTYPE_H
#define CMORECTYPE_H

#include "engine/runtime/cmo.h"

/* ---- Record kinds ---- */

enum {
    RECTYPE_COMMENT = -1,    /* comment, or a context key that was handled */
    RECTYPE_DATA = -2,       /* data line (resolver only) */
    RECTYPE_KEY_READ = -3,   /* context key whose section is read (resolver only) */
    RECTYPE_KEY_SKIP = -4,   /* context key whose section is skipped (resolver only) */
    RECTYPE_EMPTY = -5,      /* empty record (cm_rectype only) */
    RECTYPE_MAX = 130
};

/* Codes the dispatcher and the collateral parsers name. */
enum {
    RECTYPE_BLOCK = 0,
    RECTYPE_PAYRULES = 1,
    RECTYPE_TRANCHE = 2,
    RECTYPE_SCHEDULE = 9,
    RECTYPE_COLLATERAL = 11,
    RECTYPE_CPR = 19,
    RECTYPE_STATE = 20,
    RECTYPE_COLLAT_CONTEXSEN = 58,
    RECTYPE_UPDATE_RULES = 63,
    RECTYPE_INTERNAL_DEAL = 65,
    RECTYPE_INCLUDE = 66,
    RECTYPE_CTRLNO = 77,
    RECTYPE_CDU_START = 100,
    RECTYPE_CDU_END = 101,
    RECTYPE_OUTSTANDING = 105,
    RECTYPE_CHILD = 108
};

/* The keyword tables, NULL-terminated, with the code of each keyword. */
extern const char *const old_rectypes_list[];
extern const int old_rectypes_retval_list[];
extern const char *const new_rectypes_list[];
extern const int new_rectypes_retval_list[];
extern const char *const context_key_list[];  /* "IFDEF" .. "ENDSKIP" */
extern const char *const collatsect_list[];   /* "TAX", "PRICING", "CLOSING" */
extern const char *const collataccu_list[];   /* "UNKNOWN" .. "SCHEDULE" */
enum { CMO_N_OLD_RECTYPES = 74, CMO_N_NEW_RECTYPES = 60 };

/* Environment hash slot of the old keywords (built with the environment). */
enum { CMO_OLD_RECTYPES_HASH_SLOT = 2 };
/* Builds the hash of old_rectypes_list into the slot; NULL when memory is
** short. */
HASH_TABLE *cm_make_old_rectypes_hash(NORVASYS *sysp, HASH_TABLE **slotp);

/* The kind of the record at the cursor: 0 .. 130, -1 or -5. Carries out
** conditional sections; raises for a record of no known kind. */
int cm_rectype(CMO *cmop);
/* The raw kind, -1 .. -4 included; the cursor stays after what was
** recognised. */
int cm_rectype_resolve(CMO *cmop);
/* cm_rectype_resolve with the cursor put back. */
int cm_test_rectype(CMO *cmop);
/* 1 when the record at the cursor is a context key (*skipp: its section is
** skipped), else 0. */
int cm_have_context_sens_key(CMO *cmop, int *skipp);
/* 0: stopped at a comment record (at hand); 1: at the matching ENDSKIP or
** the end of the input. */
int cm_skip_contexsen_section(CMO *cmop);
/* 1 when a record of the kind ends a run of collateral lines (-2: type the
** record at hand first). */
int cmo_test_end_of_collat(CMO *cmop, int kind);
/* With the cursor after COLLATERAL: 0 read the section, 1 it was skipped
** and the record after it is at hand. */
int maybe_skip_to_ok_collat_section(CMO *cmop);

/* ---- Macros ---- */

/* Macro types (cm_macro_type_list); 5 and above are the system's own. */
enum {
    MACRO_NORMAL = 0,
    MACRO_BLOCK = 1,
    MACRO_FORMULA = 2,
    MACRO_INPUT = 3,
    MACRO_DYNAMIC = 4,
    MACRO_QA_CONTEXSEN = 5,
    MACRO_VERCOMP = 8
};
extern const char *const cm_macro_type_list[]; /* "NORMAL" .. "DYNAMIC" */

/* The text of a macro, or of a block being read. */
typedef struct CMO_CONTENT {
    int cc_nlines;
    char **cc_lines;
    int *cc_linenos;
    char **cc_line_trails;
    int cc_delim;
    int cc_cap;        /* slots of the three vectors */
} CMO_CONTENT;

typedef struct MACRO {
    struct MACRO *macro_next;
    char *macro_name;          /* from "#" on; "" marks a free record */
    int macro_namelen;
    int macro_type;
    int macro_nargs;
    struct MACRO **macro_args; /* the parameter macro of each argument, or NULL */
    CMO_CONTENT macro_content;
    char *macro_full_name;
    char *macro_description;
} MACRO;

/* An entry of the block-macro stack (PARS_STATUS cmo_pars_bmacro_stackp). */
typedef struct CMO_BMACRO_ENTRY {
    struct CMO_BMACRO_ENTRY *bme_next;  /* the entry below */
    MACRO *bme_macrop;
    CMO_CONTENT bme_content;            /* copy of the macro's lines */
    int bme_next_line;
    int bme_merge_state;                /* the reader's merge state to return to */
    int bme_serial;
} CMO_BMACRO_ENTRY;

/* Block macros open at once, at most; a deeper opening raises. */
enum { CMO_MAX_BMACRO_DEPTH = 64 };

/* 1 when it ended the text with a "_" of its own (a block macro opened, or
** the text became empty), else 0. The text holds CMO_MAX_RECLEN + 1 bytes. */
int cm_macro_expand(CMO *cmop, char *text, MACRO *para_macrop, int leave_blocks);
void cm_expand_para_macro_only(CMO *cmop, char *text, MACRO *macrop);
int cm_is_associated_para_macro_name(CMO *cmop, const char *name, MACRO *macrop, MACRO **parapp);
/* The text of the evaluated line, in a work buffer just given back: the
** caller copies it before it takes another work buffer. */
const char *cm_eval_dynamic_macro_content(CMO *cmop, MACRO *macrop, int line);
void cm_cpy_content(CMO *cmop, CMO_CONTENT *dstp, const CMO_CONTENT *srcp);
/* Opens a block macro as a call of it does: a stack entry with a copy of
** its lines, read next. */
void cm_push_block_macro(CMO *cmop, MACRO *macrop);
/* Pops the top entry of the block-macro stack (its merge state comes back). */
void cm_pop_block_macro(CMO *cmop);

/* The macro list. name NULL takes the word at the cursor. */
MACRO *cm_get_macro_by_name(CMO *cmop, const char *name, int create);
void cmo_setup_macro(CMO *cmop, MACRO *macrop, int nargs, int type, char *full_name, char *description);
/* Takes over the line vector (nlines texts in the deal's memory). */
void cm_set_macro_contents(CMO *cmop, MACRO *macrop, int nlines, char **lines);
void cm_set_macro_contents_from_ccp(CMO *cmop, MACRO *macrop, CMO_CONTENT *ccp);
/* Appends a copy of the text as a new line of the content. */
void cm_add_pars_tknp_to_ccp(CMO *cmop, CMO_CONTENT *ccp, const char *text);
/* The delimiters of blocks, "{{{{{" .. "{" and "}}}}}" .. "}". */
extern const char *const macro_delim_start_list[];
extern const char *const macro_delim_end_list[];
/* Reads the records of a delimited block into the content (raw: macros
** inside stay unexpanded); name is for messages. 1 when the block closed. */
int cm_pars_block_macro_contents(CMO *cmop, CMO_CONTENT *ccp, int raw, const char *name);
/* Writes the line-number trail of a block-macro stack entry (or of the
** reader, for none) into buffer (room for CMO_LINENUM_TRAIL_MAX + 1);
** the length written. */
enum { CMO_LINENUM_TRAIL_MAX = 32757 };
int cm_append_linenum_buff_msp(CMO *cmop, void *entryp, char *buffer);
/* The rest of a DEFINE MACRO record. */
enum { CMO_MAX_MACRO_ARGS = 1000 };
void cm_pars_define_macro(CMO *cmop);
void cm_free_cmo_content(CMO *cmop, CMO_CONTENT *ccp);
void cm_free_macro_list(CMO *cmop);
void cm_free_cmo_pars_block_macro_stack(CMO *cmop);

/* ---- The dispatcher ---- */

enum { CMO_MAX_UPDATE_RULES = 200, CMO_CTRLNO_MAX_LINE = 5, CMO_CHILD_NAME_MAX = 8 };

/* A CHILD text block. */
typedef struct CMO_CHILDTEXT {
    struct CMO_CHILDTEXT *childtext_next;
    char childtext_dealname[CMO_CHILD_NAME_MAX + 1];
    char *childtext_text;
} CMO_CHILDTEXT;

/* mode: 0 base file, 1 update file, 2 after a collateral section, 3 merge
** or internal text. read_first: read the first record here. */
void cm_pars_cdiu_events(CMO *cmop, int mode, int read_first);
/* The deal-age check level: 12 for recent deal texts, 999 for old ones. */
int cm_deal_age_check_level(CMO *cmop);
void cm_free_dispatch_fields(CMO *cmop);

/* ---- Include files ---- */

extern const char *const include_what_list[];     /* "MAYBE_FILE", "FILE", "STANDARD" */
extern const char *const include_standard_list[]; /* "HYPERAM" */
extern const char *const include_standard_info[];
void cm_pars_include(CMO *cmop, int mode);
void cm_pars_include_file(CMO *cmop, int mode, int maybe);

#endif
