/*
** Deal scripts: the script language of the deal engine. A script is a
** block of typed variable declarations, functions and statements ended by
** ";", read from the deal text (DEFINE PREPAY SCRIPT, a payment rule
** written as a script) or handed in by the host (SCRIPT, structure code 7
** of qelm_make_struct), parsed into a SCRIPT_HANDLE and run against the
** deal with the host's handlers for its own symbols and functions.
**
** Values: DATAVAL (engine/api/qelm.h); texts travel through the formula
** engine as string codes (i + 4.496e8) x 1e-31 of a string table.
**
** Ownership: the owner of a handle frees it with cm_free_script_handle
** (the deal owns its prepay scripts and its rules' scripts, the host the
** handles it parsed). A handle owns its functions, statements, variables,
** name lists, messages, parameters and return value; a FUNCTION shares its
** script's host lists and the values of the script's variables. A STRING
** value set by cm_set_dataval or cm_copy_dataval owns a copy of its text.
**
** Modules: cmoscript.cpp (values, handles, release), cmoscript_pars.cpp
** (sources, header, error collection), cmoscript_gram.cpp (statement
** grammar), cmoscript_exec.cpp (executor and evaluation callbacks),
** cmoscript_list.cpp (lister), cmoscript_prepay.cpp (PrepayScript),
** cmoscript_tbl.cpp (its table files), cmoscript_kinds.cpp (PAYRULE).
*/
#ifndef CMOSCRIPT_H
#define CMOSCRIPT_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/runtime/cmo.h"
#include "engine/runtime/qelm_types.h"
#include "formula/parseval.h"
#include "sys/commutil_str.h"

/* Script kinds (sh_type, script_type). */
enum { SCRIPT_KIND_PREPAYMENT = 1, SCRIPT_KIND_ASSET_QUERY = 2, SCRIPT_KIND_PAYRULE = 3 };

/* Node kinds (sn_kind). */
enum {
    SN_EMPTY = 0, SN_BLOCK = 1, SN_END = 2, SN_IF = 3, SN_SWITCH = 4, SN_CASE = 5, SN_RETURN = 6, SN_FOR = 7,
    SN_WHILE = 8, SN_DEALVAR = 9, SN_LOCAL = 10, SN_CALL = 11, SN_PRINT = 12, SN_KIND = 13, SN_BREAK = 14
};

/* Statement status of the executor. */
enum { SCRIPT_GO_ON = 0, SCRIPT_RETURNED = 1, SCRIPT_BROKE = 2 };

/* Limits. */
enum {
    SCRIPT_TEXT_MAX = 16384,    /* characters of a script text read */
    SCRIPT_NAME_MAX = 20,       /* SCRIPT_NAME and FUNCTION names */
    SCRIPT_VARNAME_MAX = 30,    /* local variable names */
    SCRIPT_SERIES_SIZE = 480,   /* SERIES values 1 .. 479 */
    SCRIPT_NEAR_MAX = 10,       /* characters a parse message quotes */
    SCRIPT_MAX_NESTING = 200,   /* nested statements and functions while parsing */
    SCRIPT_MAX_TBLS = 10,       /* TABLE_FILE scenarios */
    SCRIPT_INDEX_DEPS = 502     /* rate index numbers 0 .. 501 flagged in sh_index_deps */
};

/* Jump codes of the script parser's traps: a construct failed (its
** message is recorded), and the whole parse is abandoned. */
enum { SCRIPT_CONSTRUCT_FAILED = 5, SCRIPT_PARSE_ABANDONED = 4 };

/* The end record placed after a script text in memory. */
#define SCRIPT_RDREC_END "~SCRIPT_RDREC_END;~"

/* "NONE", "ptr", "STRING", "INT", "DOUBLE", "pip", then NULL. */
extern const char *const cm_dataval_type_list[];

struct SCRIPT_HANDLE;
struct SCRIPT_NODE;

enum { SCRIPT_TBL_MAX_BUCKETS = 30 };

/* One dimension of a TABLE_FILE table: what classifies the loan (3
** NETRATE, 4 GROSSRATE, 5 RATE_INCENTIVE, 6 AGE, 8 LOAN, 9 USER) and its
** buckets, each an operator (0 "<", 1 "<=", 7 ELSE) and a bound. */
typedef struct SCRIPT_TBL_DIMENSION {
    int std_type;
    struct SCRIPT_NODE *std_node;   /* LOAN, USER: the expression or SERIES */
    int std_n;
    int std_oper[SCRIPT_TBL_MAX_BUCKETS];
    double std_bounds[SCRIPT_TBL_MAX_BUCKETS];
} SCRIPT_TBL_DIMENSION;

/* One TABLE_FILE scenario: the keyword its cells set and its cells, row
** by row. The column dimension is shared by all scenarios of a file. */
typedef struct SCRIPT_TBL {
    int st_units;
    SCRIPT_TBL_DIMENSION st_rows;
    SCRIPT_TBL_DIMENSION st_cols;
    int st_ncells;
    double *st_cells;
} SCRIPT_TBL;

/* One statement of a parsed script. */
typedef struct SCRIPT_NODE {
    struct SCRIPT_NODE *sn_child;   /* body; then-branch; case list; CASE body */
    struct SCRIPT_NODE *sn_else;    /* else-branch of IF */
    struct SCRIPT_NODE *sn_next;
    int sn_kind;
    int sn_sub;                     /* RETURN form; variable number; keyword */
    EXPR sn_index_expr;             /* element index of a #var assignment */
    EXPR sn_expr;                   /* condition, value or call */
    struct SCRIPT_NODE *sn_for_init;
    struct SCRIPT_NODE *sn_for_step;
    int sn_indent;
    int sn_line;
    void *sn_stmt;                  /* PAYRULE statement record */
    double *sn_series;              /* SCRIPT_SERIES_SIZE values, from index 1 */
    int sn_series_n;
    int64_t sn_series_start;        /* YYYYMMDD, -1 AGE, 0 plain periods */
    char *sn_tbl_file;
    FILE *sn_tbl_fp;
    SCRIPT_TBL *sn_tbls;            /* SCRIPT_MAX_TBLS scenarios */
    int sn_ntbls;
    double sn_arg;                  /* the kind statement's constant argument */
    int sn_shared_body;             /* CASE: the body belongs to a later label of the line */
} SCRIPT_NODE;

/* One VAR declaration. */
typedef struct SCRIPT_VAR {
    int sv_static;
    EXPR sv_init_expr;
    double sv_init;
    DATAVAL sv_val;
} SCRIPT_VAR;

/* The statement parser, executor and lister of a script kind. */
typedef int (*SCRIPT_PARS_FCN)(CMO *cmop, struct SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, SCRIPT_NODE **lastpp,
                               int *statusp);
typedef int (*SCRIPT_EXEC_FCN)(CMO *cmop, struct SCRIPT_HANDLE *shp, SCRIPT_NODE *np);
typedef void (*SCRIPT_LIST_FCN)(CMO *cmop, struct SCRIPT_HANDLE *shp, SCRIPT_NODE *np, char *buf, int bufsize);

/* A parsed script, or a FUNCTION defined in one. */
typedef struct SCRIPT_HANDLE {
    char sh_name[24];
    int sh_type;
    int sh_syntax_loose;
    QELM *sh_qelmp;
    int sh_nparams;
    DATAVAL *sh_params;
    DATAVAL sh_retval;
    char **sh_return_values;        /* NULL-terminated, owned */
    char **sh_symlist;              /* copy of the host's external symbols (texts shared) */
    int sh_nsymlist;
    char **sh_funclist;
    int sh_nfunclist;
    int sh_dbg_mode;
    struct SCRIPT_HANDLE *sh_parent;
    struct SCRIPT_HANDLE *sh_next_function;
    struct SCRIPT_HANDLE *sh_functions;
    struct SCRIPT_HANDLE *sh_outer;
    SCRIPT_NODE *sh_tree;
    unsigned char *sh_index_deps;   /* 502 flags on the root script */
    SCRIPT_SYM_FCN sh_sym_fcn;
    SCRIPT_FUNC_FCN sh_func_fcn;
    STRV *sh_symnames;              /* owned texts */
    STRV *sh_locals;                /* DATAVAL pointers */
    STRV *sh_vars;                  /* SCRIPT_VAR pointers */
    int sh_n_outer_syms;
    STRV *sh_funcnames;             /* owned texts */
    STRV *sh_function_tbl;          /* SCRIPT_HANDLE pointers */
    int sh_n_outer_funcs;
    STRV *sh_errors;                /* owned texts */
    int sh_return_type;
    SCRIPT_PARS_FCN sh_pars_fcn;
    SCRIPT_EXEC_FCN sh_exec_fcn;
    SCRIPT_LIST_FCN sh_list_fcn;
    STRV *sh_breakpoints;
    int sh_loop_depth;
    char *sh_fullname;              /* FULLNAME of a deal's prepay script, owned */
    int sh_nesting;                 /* statement nesting while parsing */
    CMO *sh_cmop;                   /* the deal the script was parsed for */
    int sh_referenced;              /* a named prepay script: named by a deal formula */
    char *sh_source;                /* the records read for the script, one a line; owned */
    int sh_source_len;
    int sh_source_cap;
} SCRIPT_HANDLE;

/* ---- Values ---- */

double cm_get_dataval(CMO *cmop, DATAVAL *dvp, EXPR exprp);
void cm_set_dataval(CMO *cmop, DATAVAL *dvp, EXPR exprp, double v);
void cm_clean_dataval(CMO *cmop, DATAVAL *dvp);
/* 1 for a NULL destination, else 0. */
int cm_copy_dataval(CMO *cmop, DATAVAL *dstp, const DATAVAL *srcp);

/* ---- Handles ---- */

void cm_free_script_handle(CMO *cmop, SCRIPT_HANDLE **handlepp);
void cm_free_script_nodes(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp);

/* ---- Parsing ---- */

/* The parsed script, or NULL with the messages in the SCRIPT's
** script_errmsgs (when one is given). */
SCRIPT_HANDLE *cm_pars_script(CMO *cmop, SCRIPT *sp, SCRIPT_HANDLE *outerp);
/* The script that starts at the deal reader's current record, of kind 1
** or 3; its errors are reported through the deal's error path. */
SCRIPT_HANDLE *cm_pars_cdi_script(CMO *cmop, int kind, SCRIPT_HANDLE *outerp);
void cm_script_parserr(CMO *cmop, SCRIPT_HANDLE *shp, const char *msg);
int cm_script_errdie_trap(CMO *cmop, void *ctx, int level, const char *msg);
void cm_script_rdrec(CMO *cmop, SCRIPT_HANDLE *shp);
int cm_script_maybe_continue_on_next_record(CMO *cmop);
void cm_script_maybe_rdrec(CMO *cmop, SCRIPT_HANDLE *shp);
void pars_exact_script(CMO *cmop, SCRIPT_HANDLE *shp, const char *token);
int cm_pars_dataval_type(CMO *cmop);
int cm_script_properly_returned(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *listp);

/* ---- Grammar ---- */

int cm_pars_script_node(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE **listpp, int read_first, int mode);
EXPR cm_pars_script_expr(CMO *cmop, SCRIPT_HANDLE *shp);
double cm_pars_constant(CMO *cmop, EXPR *exprpp);
/* Reads SERIES values (after the word SERIES) into the node. */
void cm_pars_script_series(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np);
/* Appends a node of the kind at the end of the list; returns it. */
SCRIPT_NODE *cm_new_script_node(CMO *cmop, SCRIPT_NODE **listpp, int kind);

/* ---- Running ---- */

/* The deal a script's expressions resolve against (the calling thread's
** top deal while worker threads run). */
CMO *cmo_script_deal(SCRIPT_HANDLE *shp);
/* 0, or 1 for a NULL handle (the deal's error text then says so). */
int cm_exec_script(CMO *cmop, SCRIPT_HANDLE *shp);
int cm_exec_script_node(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *listp);
double cm_eval_script_expr(CMO *cmop, SCRIPT_HANDLE *shp, EXPR exprp);
double cm_eval_script_expr_or_series(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np);
double cmo_eval_script_symnames(void *hostp, int symno, int lag);
double cmo_eval_script_funcs(void *hostp, int fcnno, double *args, int nargs);
void cm_script_expr_errdie(EXPR exprp, const char *msg);

/* ---- Debugger (cmoscript_list.cpp) ---- */

/* Breakpoints by source line, held by the root script. set 0: 1 when a
** breakpoint is on the line; set 1: toggles it, 1 when it is now set, 0 when
** removed. A line of 0 or below is never a breakpoint. */
int cm_script_dbg_stopline(CMO *cmop, SCRIPT_HANDLE *shp, int line, int set);

/* The pause before a statement of a script being debugged: reads and runs
** debug commands until one sets the mode; 0 to go on, 1 when a typed
** expression failed and the pause is to be called again. */
int cm_script_dbg_pause(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np);
/* Lists the node alone on the debug channel ("(Line nnnn)" and its text)
** when the script is being debugged and the debugger is not quiet; 1 when
** the node is a statement (not ";", "{", "}" or a case label). */
int cm_script_list_node_dbg(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np);

/* ---- Listing (cmoscript_list.cpp) ---- */

/* The text of the parsed script, statement by statement. */
std::string cm_script_list_text(CMO *cmop, SCRIPT_HANDLE *shp);
/* Writes the listing to the file; a file that cannot be opened is a
** fatal error of the deal. */
void cm_script_list(CMO *cmop, SCRIPT_HANDLE *shp, const char *filename);

#endif
