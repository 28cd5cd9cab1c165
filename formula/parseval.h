/*
** The formula engine: parsing and evaluating formula text.
**
** A formula ("A + B * 2", "IF X > 0 THEN MAX(X, 1) ELSE 0") is parsed once
** into an EXPR and then evaluated against a host that supplies the values
** of symbols and of its own functions through callbacks. Names are resolved
** at parse time against two lists given by the caller (symbols and user
** functions, NULL-terminated, upper case) and the built-in function table:
** a symbol becomes its index in the symbol list, a user function the
** bitwise complement of its index in the function list, so that the
** callbacks receive those indexes.
**
** Every value is a double. Texts travel as string handles: the handle of
** the string with index i of a formula's string table is
** (i + 4.496e8) x 1e-31; the routines under "String handles" turn texts
** into handles and back.
**
** Errors never return through the evaluators: they jump to the formula's
** innermost trap, and the public entries turn them into the caller's error
** value, a message in the caller's buffer and one call of the formula's
** error callback.
**
** Ownership: an EXPR is the address of its stored text (so it prints as the
** formula); its header lies just before that text in the same block. It
** owns its tree, string table, scratch string and last error text, and is
** shared by holders counted with expr_add_link and released with
** free_expr_unlink. Texts returned by parseval_num2qword belong to the
** formula. An EXPR is evaluated by one thread at a time.
*/
#ifndef NORVA_PARSEVAL_H
#define NORVA_PARSEVAL_H

#include "sys/commutil_mem.h"

/* A parsed formula: the address of its stored text. */
typedef char *EXPR;

/* The header of a formula and a node of its tree (formula/parseval_int.h). */
typedef struct EXPR_HEADER EXPR_HEADER;
typedef struct TKN TKN;

/* Room for any parse error message, terminator included. */
#define PARSEVAL_ERRMSG_LEN 120

/* Most arguments of one function call. */
#define PARSEVAL_MAX_ARGS 200

/* Most values MOVAVG averages: each is one symbol callback, so the count
** bounds the work of a call (a century of monthly periods and more). */
#define PARSEVAL_MAX_MOVAVG_LAGS 1000

/* Relative tolerance of fuzzy comparisons after parsing. */
#define PARSEVAL_DEFAULT_TOLERANCE 1e-12

/* 1 for the characters that symbol names may hold besides letters and
** digits ("#", "$", "%", "_" and "@"), else 0. */
int is_other_symchr(int c);

/* ---- Host callbacks ---- */

/* The value of a symbol (index in the symbol list); lag is 0 except for
** the built-in MOVAVG. During an assignment it receives the value (see
** parseval_assign_val). */
typedef double (*SYMNAME_FCN)(void *hostp, int symno, int lag);

/* The value of a user function (index in the function list) of evaluated
** arguments. */
typedef double (*FCNNAME_FCN)(void *hostp, int fcnno, double *args, int nargs);

/* Called with the formula and the message after an evaluation failed;
** hosts' versions raise the message as their own error. */
typedef void (*EXPR_ERRDIE_FCN)(EXPR exprp, const char *msg);

/* Parse-time fallback for EXPR_ERRDIE_FCN: (message, formula header). */
typedef void (*EXPR_PARSERR_FCN)(const char *msg, EXPR_HEADER *hdrp);

/* Receives the fuzzy-comparison messages. */
typedef void (*EXPR_NOISE_FCN)(void *hostp, const char *msg);

/* The optimiser's question whether a call of a user function with these
** constant arguments may be folded (non-zero: yes). */
typedef int (*EXPR_OPTIM_FCN)(EXPR exprp, int fcnno, double *args, int nargs);

/* ---- Parsing ---- */

/*
** Parses text into a new formula, or returns NULL with the message in
** errbuf (which must hold PARSEVAL_ERRMSG_LEN bytes).
**
** *errposp: on success -1 when the formula ran to the end of the text, else
** the 1-based column of the token that ended it; on a parse error the
** 0-based column of the token that was current; 0 when the text is missing
** or memory ran out.
**
** source: when given, text is its tail (the same pointer or one into it),
** and the formula keeps the source up to the token that ended the formula,
** trailing blanks removed; without it the stored text is empty.
** parserrfcn is only stored (the fallback of expr_err_handler). sysp: the
** system block whose memory hook the formula keeps.
*/
EXPR pars_expr_full(const char *text, const char *const *symnames, const char *const *fcnnames, char *errbuf,
                    int *errposp, const char *source, EXPR_PARSERR_FCN parserrfcn, NORVASYS *sysp);

/* The formula "1" stored with the given text: a placeholder that evaluates
** to 1 and prints as the text. NULL when memory ran out. */
EXPR expr_dummy_parser(const char *text);

/* ---- Holders, origin and settings ---- */

/* One more holder (a count of 0 is first taken as 1); returns the formula. */
EXPR expr_add_link(EXPR exprp);

/* One holder less; at 0 the origin formula is unlinked and the formula
** freed. A NULL formula is ignored. */
void free_expr_unlink(EXPR exprp);

/* The formula this one was derived from; unlinked together with it. */
void expr_set_origexpr(EXPR exprp, EXPR origp);
EXPR expr_get_origexpr(EXPR exprp);

/* Noise and error callbacks (either may be NULL) and the fuzzy-comparison
** tolerance (negative: PARSEVAL_DEFAULT_TOLERANCE). */
void expr_set_info(EXPR exprp, EXPR_NOISE_FCN noisefcn, EXPR_ERRDIE_FCN errfcn, double tolerance);

/* The user function (its index; 0 or less: none) that receives the
** built-ins' consistency warnings at run time. */
void expr_set_warn_ufcn(EXPR exprp, int fcnno);

/* Stores the host for callbacks; with a system block, also its memory hook. */
void parseval_set_sysp(EXPR exprp, void *hostp, NORVASYS *sysp);

/* The host of the current or last evaluation (NULL for a NULL formula). */
void *parseval_ufcn_sysp(EXPR exprp);

/* Inside a callback: 1 while an assignment is being delivered, with the
** value in *valp (else 0 and 0.0); the host in *hostp. Either may be NULL. */
int parseval_assign_val(EXPR exprp, double *valp, void **hostp);

/* ---- Shape of the root ---- */

int expr_is_constant(EXPR exprp);
int expr_is_fcn(EXPR exprp);

/* 1 when the root calls a user function: its index in *indexp and, when
** asked, its argument count and argument nodes. Else 0, nothing stored. */
int expr_is_userfunc(EXPR exprp, int *indexp, int *nargsp, TKN ***argsp);

/* ---- String handles ---- */

/* The handle of text: mode 0 looks up only (absent: 0.0), 1 adds a
** temporary string when absent, 2 adds it and makes it permanent. On an
** error the formula's error callback is called and 0.0 returned. */
double parseval_qword2num(EXPR exprp, const char *text, int mode);

/* The text of a handle of this formula, or NULL when the value is none. */
const char *parseval_num2qword(EXPR exprp, double value);

/* The index of text (-1 when absent and not added); with ignore_blanks,
** runs of blanks count as one and trailing blanks are ignored. On an error
** the error callback is called and 0 returned. */
int parseval_qword2int_extended(EXPR exprp, const char *text, int add, int ignore_blanks);

/* Strings in use, and forgetting the strings from n on (0 <= n <= count;
** other values are ignored). */
int parseval_get_n_qwords(EXPR exprp);
void parseval_set_n_qwords(EXPR exprp, int n);

/* Turns a hash over the strings on (99,999 strings allowed) or off (9,999). */
void expr_set_qword_options(EXPR exprp, int on);

/* Makes target's string table mirror source's (NULL: none) by sharing the
** source's entries; clear a mirror (NULL source) before freeing it. */
void parseval_copy_qwords(EXPR targetp, EXPR sourcep);

/* ---- Evaluation ---- */

/*
** The value of the formula, or errval on failure. pass_expr non-zero hands
** the formula itself to the callbacks as their host pointer (they find the
** host with parseval_ufcn_sysp). errfcn, when given, is stored in the
** formula for later evaluations too. On failure the message is copied into
** errbuf (when given, cut to errbuf_size bytes with the terminator kept)
** and the formula's error callback is called once.
*/
double eval_expr_full(void *hostp, EXPR exprp, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn, int pass_expr,
                      EXPR_ERRDIE_FCN errfcn, char *errbuf, int errbuf_size, double errval);

/* Hosts may turn this on: IF, AND and OR then evaluate their skipped side
** too, and eval_expr_full calls no error callback. */
extern int global_eval_expr_all_branches;

/* ---- Optimiser and analyses ---- */

/*
** Folds the formula in place, once after parsing: every part whose value
** cannot change becomes a constant, constants of sums and products are
** gathered on the right, and calls of user functions are folded when the
** host allows: flags (one byte per user function, non-zero: foldable) and
** then optimfcn must agree; without flags optimfcn alone decides. ERRDIE is
** never folded; TODAY folds to the day of folding. The formula handle is
** the host pointer of ufcn's calls (host kept for parseval_ufcn_sysp). An
** error leaves what was folded so far and calls the error callback.
*/
void optimize_expr2(void *hostp, EXPR exprp, unsigned char *flags, EXPR_OPTIM_FCN optimfcn, FCNNAME_FCN ufcn);

/* Whether a reference counts for sym_in_expr: kind 1 a symbol (no
** arguments), kind 0 a user function with its constant arguments (-1.0 for
** an argument that is not constant). */
typedef int (*EXPR_SYMREF_FCN)(void *hostp, int kind, int number, double *args, int nargs);

/* 1 when the formula refers to symbol symno, to user function fcnno (-1:
** none sought) or to anything fcn (may be NULL) accepts; else 0. */
int sym_in_expr(void *hostp, EXPR exprp, int symno, int fcnno, EXPR_SYMREF_FCN fcn);

/*
** 1 when the formula is a * X + b (X and b each a symbol or a call; also
** a constant, X alone, a * X, X + b, X - b, -b), with the parts stored:
** a, X's symbol or call code, b's symbol or call code and b's factor or
** constant, and the group of a call; else 0. Outputs start as group -1,
** a 0, symbols and codes -1, call flags 0, b 1.
*/
int is_linear_axb_expr(EXPR exprp, int *groupp, double *ap, int *xsymp, int *x_is_callp, int *x_fcnp, int *bsymp,
                       int *b_is_callp, int *b_fcnp, double *bp);

/* ---- Writer and balance-order evaluation ---- */

/*
** Writes the formula back as formula text into out, which holds out_size
** bytes (emptied first; a longer text is cut with the terminator kept, so
** the caller gives room for the whole text). Operators are fully parenthesised
** ("(1 + (2 * 3))"), constants written "%.12g", strings between double
** quotes, equality as " eq "; an IF is written without parentheses, so one
** that is not the last operand of its operator reads back with its
** else-part extended. The tree is evaluated on the way with expr_flags at
** 64 (write mode): the callbacks receive the formula handle. A symbol's
** callback finds a buffer lent in expr_write_buf (2,000 characters) for
** its text, a user function's callback the same (2,000 characters plus the
** length of its argument texts) and the argument texts in expr_write_args;
** what the host writes there is appended to the text. 0 on success; 1 for
** no output (or out_size below 1), no formula, or an error (the formula's
** error callback is called, and out holds the text written so far).
*/
int parseval_expr_write(void *hostp, EXPR exprp, char *out, int out_size, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn);

/*
** eval_expr_full over the balance-order evaluators: the value is the
** formula's order, the power of the asset balance it scales with (-100:
** undetermined, as for the constant 0). The mode set in expr_flags before
** the call stays, with order mode (2) added and, unless 8 (keep the larger
** of two differing orders) is set, 4 (keep the smaller). The symbol
** callback answers a symbol's order, the user-function callback the order
** of a call of evaluated arguments.
*/
double EVAL_BO_eval_expr_full(void *hostp, EXPR exprp, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn, int pass_expr,
                              EXPR_ERRDIE_FCN errfcn, char *errbuf, int errbuf_size, double errval);

/* The shared routines under the names of the balance-order set. */
EXPR EVAL_BO_pars_expr_full(const char *text, const char *const *symnames, const char *const *fcnnames, char *errbuf,
                            int *errposp, const char *source, EXPR_PARSERR_FCN parserrfcn, NORVASYS *sysp);
EXPR EVAL_BO_expr_dummy_parser(const char *text);
EXPR EVAL_BO_expr_add_link(EXPR exprp);
void EVAL_BO_free_expr_unlink(EXPR exprp);
void EVAL_BO_expr_set_origexpr(EXPR exprp, EXPR origp);
EXPR EVAL_BO_expr_get_origexpr(EXPR exprp);
void EVAL_BO_expr_set_info(EXPR exprp, EXPR_NOISE_FCN noisefcn, EXPR_ERRDIE_FCN errfcn, double tolerance);
void EVAL_BO_parseval_set_sysp(EXPR exprp, void *hostp, NORVASYS *sysp);
void *EVAL_BO_parseval_ufcn_sysp(EXPR exprp);
int EVAL_BO_parseval_assign_val(EXPR exprp, double *valp, void **hostp);
int EVAL_BO_expr_is_constant(EXPR exprp);
int EVAL_BO_expr_is_fcn(EXPR exprp);
int EVAL_PO_expr_is_userfunc(EXPR exprp, int *indexp, int *nargsp, TKN ***argsp);
double EVAL_BO_parseval_qword2num(EXPR exprp, const char *text, int mode);
const char *EVAL_BO_parseval_num2qword(EXPR exprp, double value);
int EVAL_BO_parseval_qword2int_extended(EXPR exprp, const char *text, int add, int ignore_blanks);
int EVAL_BO_parseval_get_n_qwords(EXPR exprp);
void EVAL_BO_parseval_set_n_qwords(EXPR exprp, int n);
void EVAL_BO_expr_set_qword_options(EXPR exprp, int on);
void EVAL_BO_parseval_copy_qwords(EXPR targetp, EXPR sourcep);
void EVAL_BO_optimize_expr2(void *hostp, EXPR exprp, unsigned char *flags, EXPR_OPTIM_FCN optimfcn, FCNNAME_FCN ufcn);
int EVAL_BO_sym_in_expr(void *hostp, EXPR exprp, int symno, int fcnno, EXPR_SYMREF_FCN fcn);
int EVAL_BO_is_linear_axb_expr(EXPR exprp, int *groupp, double *ap, int *xsymp, int *x_is_callp, int *x_fcnp,
                               int *bsymp, int *b_is_callp, int *b_fcnp, double *bp);

#endif
