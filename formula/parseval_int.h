/*
** Internal header of the formula engine: the formula header and tree
** nodes, the evaluation context and dispatch table, the string-table and
** error routines shared by the parser, the evaluators and the built-in
** functions, and the trap helper of the engine's own trap chain.
**
** Every routine here that raises expects to run under a trap of the
** formula (expr_trapped); the public entries of parseval.h set one.
*/
#ifndef NORVA_PARSEVAL_INT_H
#define NORVA_PARSEVAL_INT_H

#include <cstdint>
#include <exception>
#include <new>

#include "formula/parseval.h"
#include "sys/commutil_hash.h"
#include "sys/trap.h"

/* ---- Tree nodes ---- */

/*
** One node. tkn_id says its kind:
**   'N' constant (tkn_val)        'S' symbol (tkn_symno)
**   'F' call (tkn_fcn: built-in number 0..61, or ~index of a user function;
**       tkn_nargs, tkn_args)
**   'I' IF (tkn_cond, tkn_then, tkn_else; tkn_ifkind 0)
**   '=' assignment (tkn_left target, tkn_right value)
**   '+' '-' '*' '/' '^' '&' '|' 'e' 'n' '<' '>' 'L' 'G' operators
**       (tkn_left, tkn_right; a unary + or - has no right operand)
**   '~' NOT (tkn_left)
** tkn_pos is the 0-based column of the token's first character.
*/
struct TKN {
    char tkn_id;
    int32_t tkn_pos;
    double tkn_val;
    uint16_t tkn_symno;
    int16_t tkn_fcn;
    uint16_t tkn_nargs;
    TKN **tkn_args;
    char tkn_ifkind; /* in the tokenizer: 0 IF, 1 THEN, 2 ELSE */
    TKN *tkn_cond, *tkn_then, *tkn_else;
    TKN *tkn_left, *tkn_right;
};

/* ---- String entries ---- */

/* One allocation: the capacity (longest text it takes, without the NUL),
** then the NUL-terminated text. */
typedef struct EXPR_QWORD {
    int64_t qword_cap;
} EXPR_QWORD;

inline char *qword_text(EXPR_QWORD *qp) { return (char *)(qp + 1); }
inline int64_t qword_alloc_size(int64_t cap) { return (int64_t)sizeof(EXPR_QWORD) + cap + 1; }

/* Strings a table may hold without and with its hash. */
#define EXPR_MAX_QWORDS 9999
#define EXPR_MAX_QWORDS_HASHED 99999
/* Past this many slots no spare entries are kept. */
#define EXPR_MAX_QWORD_SLOTS 100099

/* ---- The formula header ---- */

/* expr_flags bit 0: an assignment is being delivered to a callback. */
#define EXPR_FLAG_ASSIGN 1

struct EXPR_HEADER {
    TKN *expr_root;
    uint32_t expr_links;         /* holders; 1 after parsing */
    int32_t expr_n_perm_qwords;  /* strings of the formula itself */
    int32_t expr_qword_cap;      /* slots of the string table */
    int32_t expr_n_qwords;       /* strings in use */
    int32_t expr_n_shared_qwords; /* leading entries that another table owns (a copy's, parseval_copy_qwords): never freed or written here */
    uint16_t expr_flags;         /* EXPR_FLAG_ASSIGN; the writer's and order modes */
    int expr_trap_depth;         /* active traps of this formula */
    EXPR_QWORD **expr_qwords;    /* the string table (a growable vector) */
    EXPR_QWORD *expr_scratch;    /* work entry of string-building evaluators */
    HASH_TABLE *expr_qword_hash; /* over the strings in use, or NULL */
    void *expr_host;             /* host of the current or last evaluation */
    NORVASYS expr_sys;           /* errors jump to expr_trap; creator's memory hook */
    void *expr_trap;             /* innermost active trap */
    double expr_assign_val;
    double expr_tolerance;
    EXPR_NOISE_FCN expr_noise_fcn;
    EXPR expr_origexpr;
    EXPR_ERRDIE_FCN expr_errdie_fcn;
    EXPR_PARSERR_FCN expr_pars_errdie_fcn;
    int32_t expr_warn_ufcn;  /* user function receiving built-ins' warnings; 0 none */
    char *expr_errmsg;       /* last error text, possibly NORVA_OUT_OF_MEMORY_MSG */
    char *expr_write_buf;    /* writer only: text buffer lent to the host */
    char **expr_write_args;  /* writer only: argument texts lent to the host */
    void *expr_flat;         /* the tree's flattened form (evaluator's own), or NULL */
    /* the stored text follows; the handle points at it */
};

inline EXPR_HEADER *expr_hdr(EXPR exprp) { return exprp ? (EXPR_HEADER *)exprp - 1 : nullptr; }
inline EXPR expr_handle(EXPR_HEADER *hdrp) { return hdrp ? (EXPR)(hdrp + 1) : nullptr; }

/* ---- Evaluation ---- */

typedef struct EXPR_EVAL_CTX {
    void *ec_host; /* what callbacks receive: the host, or the formula handle */
    EXPR_HEADER *ec_expr;
    SYMNAME_FCN ec_symname_fcn;
    FCNNAME_FCN ec_fcnname_fcn;
    unsigned char *ec_optim_flags; /* optimiser only */
    EXPR_OPTIM_FCN ec_optim_fcn;   /* optimiser only */
    struct EXPR_WRITE_TEXT *ec_out; /* writer only: the output text */
} EXPR_EVAL_CTX;

typedef double (*EXPR_EVALUATOR)(EXPR_EVAL_CTX *ctxp, TKN *tknp);

/* Evaluators by tkn_id; every id without one leads to badexpr. */
extern const EXPR_EVALUATOR *const evaluators; /* 128 entries */

/* ---- Host callbacks ---- */

/* Each host callback runs in a callback frame: the formula's trap depth is
** 0 for the callback's duration, so that no jump of the formula engine
** enters host code. */
inline double expr_call_sym(EXPR_EVAL_CTX *ctxp, int symno, int lag)
{
    norva::CallbackFrame frame(&ctxp->ec_expr->expr_trap_depth);
    return ctxp->ec_symname_fcn(ctxp->ec_host, symno, lag);
}

inline double expr_call_fcn(EXPR_EVAL_CTX *ctxp, int fcnno, double *args, int nargs)
{
    norva::CallbackFrame frame(&ctxp->ec_expr->expr_trap_depth);
    return ctxp->ec_fcnname_fcn(ctxp->ec_host, fcnno, args, nargs);
}

/* Slot 0 (no node kind) holds badexpr, which also serves ids above 127. */
inline double eval_tkn(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    const unsigned char id = (unsigned char)tknp->tkn_id;
    return evaluators[id < 128 ? id : 0](ctxp, tknp);
}

/* Fills the context, records host and error callback, drops the temporary
** strings and clears expr_flags; NULL for a NULL formula. */
EXPR_HEADER *eval_expr_start(EXPR_EVAL_CTX *ctxp, void *hostp, EXPR exprp, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn,
                             int pass_expr, EXPR_ERRDIE_FCN errfcn);

/* The two full evaluation entries (value and balance order) share these.
** The answer to a NULL formula: "NULL expr" in errbuf and to the error
** callback, and errval. */
double eval_expr_null(EXPR_ERRDIE_FCN errfcn, char *errbuf, int errbuf_size, double errval);
/* Evaluates a started formula from its root with evalp inside the formula's
** trap; on an error its message goes to errbuf and, unless every branch is
** being evaluated, to the formula's error handler, and the result is errval. */
double eval_expr_run(EXPR_EVAL_CTX *ctxp, EXPR exprp, EXPR_HEADER *hdrp, EXPR_EVALUATOR evalp, char *errbuf,
                     int errbuf_size, double errval);

/* Drops the flattened form that evaluation keeps with the tree: whatever
** changes the tree (the optimiser, the release) calls it first. */
void expr_drop_flat(EXPR_HEADER *hdrp);

/* Makes the flattened form of a tree that has none. The parser and the
** optimiser call it as they finish, so that a formula is complete before any
** holder can share it and evaluation only reads the form; a form that
** evaluation must still make (none could be made before) is published
** atomically. */
void expr_build_flat(EXPR_HEADER *hdrp);

/* The evaluator of call nodes (the built-in functions' file). */
double eval_func(EXPR_EVAL_CTX *ctxp, TKN *tknp);

/* The arithmetic of a binary operator ('+' '-' '*' '/' '^' 'e' 'n' '<' '>'
** 'L' 'G') on its evaluated operands, strings and fuzzy comparisons
** included; shared by both sets of evaluators. */
double expr_binop(EXPR_EVAL_CTX *ctxp, char id, double l, double r);

/* a / b when that is safe (b >= 1, |b| >= 1 or |b| x 1e32 > |a|), else
** the fallback. */
double safdiv(double a, double b, double fallback);

/* Group number of a call: its last argument when that is a constant whole
** number in 0..2^31-1, else -1. */
int funcgroupno(const TKN *tknp);

/* ---- Errors ---- */

/* Replaces expr_errmsg with a copy of msg (the static out-of-memory text
** when even the copy fails). */
void expr_set_errmsg(EXPR_HEADER *hdrp, const char *msg);

/* Stores msg as expr_errmsg and jumps to the formula's innermost trap. */
[[noreturn]] void expr_raise(EXPR_HEADER *hdrp, const char *msg);

/* expr_raise for an evaluator or built-in function. */
[[noreturn]] void eval_expr_err(EXPR_EVAL_CTX *ctxp, const char *msg);

/* Calls expr_errdie_fcn(firstp, expr_errmsg), else
** expr_pars_errdie_fcn(expr_errmsg, hdrp), else nothing. */
void expr_err_handler(EXPR firstp, EXPR_HEADER *hdrp);

/* The normal-exit check's report of a formula trap: stores the message
** and jumps to the trap (ctx: the formula header). */
[[noreturn]] void expr_trap_mismatch_report(void *ctx, const char *msg);

/* The message of a failure that is none of the engine's own errors. */
extern const char *const EXPR_UNEXPECTED_FAILURE_MSG; /* "ERROR: unexpected failure in the formula engine" */

/*
** Runs work() under a trap of the formula. Returns 0 on a normal end, 1
** when an error of the formula engine was caught (the message is in
** expr_errmsg). The trap takes the engine's own jump type only: a host's
** own jump passes through, the trap being restored on the way. Standard
** exceptions end in an error of the formula here, as they would end a
** public entry: a container's out of memory as the out-of-memory text,
** anything else as EXPR_UNEXPECTED_FAILURE_MSG.
*/
template <class F>
int expr_trapped(EXPR_HEADER *hdrp, F &&work)
{
    norva::Trap<norva::ExprJump> trap(&hdrp->expr_trap_depth, &hdrp->expr_trap);
    try {
        return trap.run(
            [&] {
                work();
                return 0;
            },
            [](const norva::ExprJump &) { return 1; }, expr_trap_mismatch_report, hdrp);
    } catch (const std::bad_alloc &) {
        expr_set_errmsg(hdrp, NORVA_OUT_OF_MEMORY_MSG);
        return 1;
    } catch (const std::exception &) {
        expr_set_errmsg(hdrp, EXPR_UNEXPECTED_FAILURE_MSG);
        return 1;
    }
}

/* ---- The formula block and its tree ---- */

/* A zero-filled header with room for a text of text_len characters, links
** 1, default tolerance and its system block; NULL when memory ran out
** (reported through sysp). */
EXPR_HEADER *expr_alloc(int64_t text_len, NORVASYS *sysp);

/* A new node copied from the prototype (through expr_sys: raises). */
TKN *treegrow(EXPR_HEADER *hdrp, const TKN *protop);

/* Frees the subtree in *slotp (operands first) and clears the slot. */
void freeexpr(EXPR_HEADER *hdrp, TKN **slotp);

/* Frees tree, strings, hash, scratch, error text and the block. */
void free_exprp(EXPR_HEADER *hdrp);

/* ---- String table ---- */

/* Index of text, adding it when asked (-1: absent, not added). Raises
** "Limit on # of strings exceeded - %d". */
int qword2int(EXPR_HEADER *hdrp, const char *text, int add, int ignore_blanks);

/* Handle of text (mode as parseval_qword2num; absent: 0.0). */
double qword2num(EXPR_HEADER *hdrp, const char *text, int mode);

/* Text of a handle, or NULL. */
const char *num2qword(EXPR_HEADER *hdrp, double value);

/* String handles are the numbers of this narrow range; a value outside it
** (NaN included) is no handle, which the evaluator tests before asking
** num2qword. */
/* Both bounds are tested at once (one branch for the caller). */
inline bool expr_in_handle_range(double value) { return (value >= 4.496e-23) & (value <= 4.49699999e-23); }

/* The scratch entry's text buffer with room for len characters and a NUL
** (replaced by a larger entry when needed; raises on out of memory). */
char *expr_scratch_buf(EXPR_HEADER *hdrp, int64_t len);

/* Drops the strings from n on (their texts leave the hash). */
void expr_drop_qwords(EXPR_HEADER *hdrp, int n);

/* ---- Built-in functions ---- */

#define EXPR_N_BUILTINS 62

/* Names of the built-in functions by number, NULL-terminated. */
extern const char *const funcnames[EXPR_N_BUILTINS + 1];

/*
** Argument bounds the parser checks, by function number; a minimum below 0
** marks a function without an entry (INT), which no formula may call.
** bi_eval computes the function from its evaluated arguments (the node
** gives access to the argument nodes, for MOVAVG); NULL: not built yet.
*/
typedef struct EXPR_BUILTIN {
    int bi_min_args;
    int bi_max_args;
    double (*bi_eval)(EXPR_EVAL_CTX *ctxp, TKN *tknp, double *args, int nargs);
} EXPR_BUILTIN;

extern const EXPR_BUILTIN expr_builtins[EXPR_N_BUILTINS];

/* Built-in number of a name, or -1. */
int expr_builtin_lookup(const char *name);

/* ---- Optimiser ---- */

/* Puts a constant node of the value (at the old node's column) in the slot
** and frees the old subtree. */
void replace_tkn_with_num(EXPR_EVAL_CTX *ctxp, TKN **slotp, double value);

/* ---- The second set of evaluators: write and balance-order modes ---- */

/*
** The mode of the second set lives in expr_flags: bit 2 order mode (every
** value is an order, the power of the asset balance it carries), 4 or 8
** keep the smaller or the larger of two differing orders, 16 is only for
** the host's callbacks, 32 marks the arguments of a user function in order
** mode (ordinary values; user functions inside are not called), and the
** whole word 64 is write mode.
*/
#define EXPR_MODE_ORDER 2
#define EXPR_MODE_SMALLER 4
#define EXPR_MODE_LARGER 8
#define EXPR_MODE_HOST 16
#define EXPR_MODE_UFCN_ARGS 32
#define EXPR_MODE_WRITE 64

/* The order of the constant 0, which fits any order. */
#define EXPR_ORDER_UNDETERMINED (-100.0)

/* What the host may write into the lent expr_write_buf, terminator aside:
** 2,000 characters, and in a user function's call also the length of all
** its argument texts and one separator after each. */
#define EXPR_WRITE_HOST_ROOM 2000

/* A text of the writer: NUL-terminated, growing as it is appended to,
** allocated through the formula's system block (wt_text NULL while empty). */
typedef struct EXPR_WRITE_TEXT {
    char *wt_text;
    int64_t wt_len;
    int64_t wt_cap; /* bytes allocated */
} EXPR_WRITE_TEXT;

/* Appends len characters of text to ec_out (raises when memory runs out). */
void expr_write_append(EXPR_EVAL_CTX *ctxp, const char *text, size_t len);
void expr_write_puts(EXPR_EVAL_CTX *ctxp, const char *text);

/* Releases a text and empties it. */
void expr_write_free(EXPR_HEADER *hdrp, EXPR_WRITE_TEXT *wtp);

/* The text of a constant: a string between double quotes, else "%.12g". */
void expr_write_const(EXPR_EVAL_CTX *ctxp, double value);

/* A symbol in write mode: its callback with expr_write_buf lent, whose text
** is then appended to ec_out. */
double expr_write_sym(EXPR_EVAL_CTX *ctxp, const TKN *tknp);

/* An earlier value of a symbol (MOVAVG's lags): in write mode with a buffer
** lent for the callback, whose text is not written (the symbol's own text
** came with its argument). */
double expr_sym_lag(EXPR_EVAL_CTX *ctxp, int symno, int lag);

/* A user function in write mode: its callback with expr_write_buf and the
** argument texts lent; the text the host writes of its call is appended
** to ec_out while the mode is still write mode. */
double expr_write_ufcn(EXPR_EVAL_CTX *ctxp, int fcnno, double *args, int nargs, char **argtexts);

/* The second set's dispatch table and its evaluator of call nodes. */
extern const EXPR_EVALUATOR *const bo_evaluators;
double bo_eval_func(EXPR_EVAL_CTX *ctxp, TKN *tknp);

inline double bo_eval_tkn(EXPR_EVAL_CTX *ctxp, TKN *tknp)
{
    const unsigned char id = (unsigned char)tknp->tkn_id;
    return bo_evaluators[id < 128 ? id : 0](ctxp, tknp);
}

#endif
