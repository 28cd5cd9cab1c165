/*
** Payment rules of a deal: the rule records, their parts and arguments, and
** the keyword tables whose positions are the codes stored in them.
**
** A rule holds five chains of parts (WHEN, CALCULATE, FROM, SUBJECT TO,
** PAY); a part holds prp_nsegs argument sections, each a chain of
** arguments. Chains keep the order of the deal text.
**
** This far the records hold the fields that the resolution of rule
** arguments (expand_pra_trname) uses; the rule reader adds the rest.
**
** Ownership: rules, parts and arguments are records of the deal, allocated
** zero-filled through the deal's memory context and released with the
** deal; an argument owns its prap_longname copy and its expression.
*/
#ifndef CMOPAYRULE_H
#define CMOPAYRULE_H

#include <cstdint>

#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"

typedef struct CMO CMO;

/* ---- Keyword tables (code = position) ---- */

extern const char *const from_list[];     /* FROM methods */
extern const char *const pay_list[];      /* PAY methods */
extern const char *const paywhat_list[];  /* item kinds of PAY parts */
extern const char *const mainrule_list[]; /* statement keywords */
extern const char *const when_list[];
extern const char *const subject_list[];
extern const char *const action_list[];
extern const char *const rulekey_list[];  /* part modifiers, code 9501 + position */
extern const char *const jumpt_list[];
extern const char *const jumps_list[];
extern const char *const payrule_ok_list[];
extern const char *const cm_cred_claim_bucket_ruletype_list[];
extern const char *const bool_list[];
extern const char *const bool2_list[];
/* index2_list (old index names, position = index number) is in engine/reftab/cmoidx.h. */
/* The argument keywords, argkey_list, are in engine/lang/cmopars.h. */

/* Pay-what codes: positions in paywhat_list. */
enum {
    PW_PRINCIPAL = 0, PW_BALANCE = 1, PW_INTEREST = 2, PW_LOSS_INTEREST = 3, PW_INTSHORT_LOSS = 4,
    PW_INTSHORT_NSINT_FULL = 5, PW_INTSHORT_NSINT_PART = 6, PW_INTSHORT_NSINT_LOSS = 7, PW_INTSHORT_NSINT_SSRA = 8,
    PW_INTSHORT_NSINT = 9, PW_PRINCSHORT_LOSS = 10, PW_ALLOCSHORT = 11, PW_ENTIRETY = 12, PW_NSINTSHORT = 13,
    PW_WRITEDOWN = 14, PW_PREPAYPENALTY = 15, PW_NEGAM = 16, PW_COUPONCAP_SHORT = 17, PW_WRITEUP_PRINCSHORT_LOSS = 18,
    PW_WRITEUP = 19, PW_MORE_INTEREST = 20, PW_DEFERINT = 21, PW_WDBALINT_SHORT = 22, PW_WDBALINT = 23,
    PW_INTSHORT_COMPOUND = 24, PW_INTSHORT = 25, PW_NOTIONAL_BALANCE = 26, PW_UNPIK_BALANCE = 27,
    PW_WDBAL_ENTIRETY = 28
};

/* Rule modifiers (9501 + position in rulekey_list) the payers read. */
enum { RK_CURRENT = 9503, RK_ENFORCE = 9504, RK_ASIS = 9505 };

/* Positions used by the resolution of rule arguments. */
enum {
    FROM_CREDIT_ENHANCEMENT = 7,
    PAY_CONSTANT_RATIO = 0,
    PAY_SEQUENTIAL = 2,
    PAY_PRO_RATA = 4,
    PAY_COUPON = 7,
    PAY_CREDIT_ENHANCEMENT = 8,
    PAY_AS_INTEREST = 11,
    PAY_SERVFEE = 14,
    PAY_CASH_ACCOUNT = 17,
    PAY_BUY_COLLAT = 20,
    PAYWHAT_WDBALINT_SHORT = 22,
    PAYWHAT_WDBALINT = 23
};

/* Item numbers of argument keywords: PRAP_ARGKEY_BASE + position in
** argkey_list (PRIOR 9601 .. DRF_SCHED 9633). */
enum { PRAP_ARGKEY_BASE = 9601, PRAP_ARGKEY_GROUP = 9626 };

/* Chain kinds: the mainrule_list codes of the statements. */
enum { PR_CHAIN_WHEN = 2, PR_CHAIN_FROM = 4, PR_CHAIN_SUBJECT = 5, PR_CHAIN_PAY = 6 };

/* Statement codes: positions in mainrule_list. */
enum {
    PR_STMT_SEP = 0, PR_STMT_SEP2 = 1, PR_STMT_WHEN = 2, PR_STMT_CALCULATE = 3, PR_STMT_FROM = 4,
    PR_STMT_SUBJECT = 5, PR_STMT_PAY = 6, PR_STMT_GOTO = 7, PR_STMT_RECEIVE = 8, PR_STMT_PRINT = 9,
    PR_STMT_ALLOCATE = 10, PR_STMT_SET = 11, PR_STMT_LBRACE = 12, PR_STMT_RBRACE = 13, PR_STMT_ACTION = 14,
    PR_STMT_LABEL = 15, PR_STMT_NONE = 99
};

/* Argument codes. */
enum {
    PRAP_NONE = -1, PRAP_SUPER_ALONE = -9990, PRAP_NUMBER = -9991, PRAP_DATE = -9992, PRAP_EXPR = -9993,
    PRAP_JUMPT_BASE = 990, PRAP_JUMPS_BASE = 9100, PRAP_VAR_BASE = 9700, PRP_MODIFIER_BASE = 9501,
    PR_MAX_NSEGS = 200, PR_LABEL_MAX = 79
};

/* Positions of kinds the readers test. */
enum { WHEN_IS_TRUE = 12, SUBJECT_ORIGINAL_PROPORTION = 4, SUBJECT_PROPORTION = 5, SUBJECT_NON_MONTHLY = 6, SUBJECT_PAYRULE_OK = 8 };

/* ---- Records ---- */

/* One argument of a rule part. */
typedef struct PAY_RULE_ARG {
    struct PAY_RULE_ARG *prap_next;
    int32_t prap_code;                     /* item number or code */
    double prap_number;                    /* value when prap_code is -9991 */
    int64_t prap_date;                     /* YYYYMMDD when prap_code is -9992 */
    void *prap_item;                       /* the resolved record, or NULL */
    EXPR prap_expr;                        /* expression when prap_code is -9993 */
    char prap_name[CMO_NAME_FIELD_SIZE];   /* the name as written, or its long-name form */
    unsigned char prap_super;              /* preceded by SUPER */
    unsigned char prap_sched_by_name;      /* a schedule given by name */
    int16_t prap_trno;                     /* tranche number, -1 otherwise */
    char *prap_longname;                   /* owned copy of the long name, or NULL */
    int32_t prap_line;                     /* line number of the statement */
    int32_t prap_blk_component;            /* the block position written after "#" */
    double prap_remaining;                 /* what a class or NSIS source argument still gives */
    unsigned char prap_selected;           /* working mark of the source walk */
} PAY_RULE_ARG;

/* One #var a part calculates or holds into (several hold variables, or an
** array cell with its index expression). */
typedef struct PR_CALCVAR {
    struct PR_CALCVAR *prcv_next;
    int32_t prcv_varno;
    EXPR prcv_index_expr;            /* owned, or NULL */
} PR_CALCVAR;

/* The label block of a rule: the separator line's text and the four texts
** of LABEL: ACTION(FROM, TO, WHAT, AS). All owned. */
typedef struct PAY_RULE_LABEL {
    char *lbl_text;
    char *lbl_from;
    char *lbl_to;
    char *lbl_what;
    char *lbl_as;
} PAY_RULE_LABEL;

/* One statement of a rule. */
typedef struct PAY_RULE_PART {
    struct PAY_RULE_PART *prp_next;
    int32_t prp_modifier;
    int32_t prp_nsegs;               /* argument sections */
    unsigned char prp_kind;          /* position of the statement's keyword in its table */
    unsigned char prp_class;         /* 1: the part names classes */
    unsigned char prp_paywhat;       /* PAY: position in paywhat_list */
    unsigned char prp_credit_arg;    /* 1: the part names credit enhancements */
    PAY_RULE_ARG **prp_segs;         /* one argument chain per section */
    int32_t prp_line;
    /* -- filled by the statement reader -- */
    int32_t prp_var;                 /* CALCULATE target or first hold #var; -1 PRINT and SET */
    PR_CALCVAR *prp_calcvars;        /* owned chain */
    int32_t prp_print_decimals;      /* PRINT: decimals */
    int32_t prp_aux;                 /* PRINT: 1 percent format; PAY GROUP: the group */
    unsigned char prp_print_width;   /* PRINT: field width */
    char prp_calc_kind;              /* V L D > S ! (A F P shifting interest) */
    unsigned char prp_pay_option;    /* PAY: 1 LOSS, 2 SEQUENTIAL, 4 PRO_RATA */
    unsigned char prp_or_next;       /* WHEN: joined to the next part by OR */
    EXPR prp_expr;                   /* CALCULATE, PRINT, SET: owned */
    void *prp_runtime;               /* clean-up list of the concurrent-rule set-up */
    void *prp_wtrap;                 /* waterfall-report node, not owned */
    char *prp_source;                /* line trail of a macro block, owned */
    int32_t prp_segs_cap;            /* entries allocated in prp_segs */
    /* -- CALCULATE class allocations (shifting interest, cmoshiftint.cpp);
    ** such parts have prp_calc_kind 'A', 'F' or 'P' and prp_var -1 -- */
    int32_t prp_calc_varno;          /* #var that receives the value, -1 none */
    int32_t prp_classno;
    int32_t prp_groupno;             /* 0 when none is named */
    unsigned char prp_shiftint_state; /* 0 first part of the statement, 1 a further part, 2 the last */
    unsigned char prp_shiftint_kind; /* the statement's allocation kind: PRINCIPAL 0, INTEREST 1, NEGAM 2 */
    char prp_pct_type;               /* 'P' PERCENT, 'F' FRACTION, 'A' AMOUNT */
    unsigned char prp_coll_types[16]; /* one flag per coll_p_list type */
    unsigned char prp_coll_order[16]; /* the flagged types in the order written, prp_n_coll_order of them */
    unsigned char prp_n_coll_order;
    unsigned char prp_int_items[10]; /* 5 yield maintenance and penalties, 8 deferred interest */
    unsigned char prp_negam_alloc;
    unsigned char prp_limit;         /* LIMIT: the formula limits the allocation */
} PAY_RULE_PART;


/* One rule. */
typedef struct PAY_RULE {
    struct PAY_RULE *pr_next;
    char *pr_section;
    int32_t pr_groupno;
    PAY_RULE_PART *pr_when;
    PAY_RULE_PART *pr_calc;
    PAY_RULE_PART *pr_from;
    PAY_RULE_PART *pr_subject;
    PAY_RULE_PART *pr_pay;
    /* -- filled by the section and statement readers -- */
    void *pr_script;                 /* parsed script of a script-style rule (SCRIPT_HANDLE) */
    int32_t pr_principal_blockno;    /* derived by validation */
    PAY_RULE_LABEL *pr_label;        /* owned, or NULL */
    char *pr_goto;                   /* owned, at most 79 characters, or NULL */
    unsigned char pr_group_state;
    unsigned char pr_has_amort_sched;
    unsigned char pr_from_spread;
    unsigned char pr_pay_as_hold;
    unsigned char pr_goto_ignore_sched;
    unsigned char pr_after_ignore_sched;
    unsigned char pr_has_writedown_pay;
    unsigned char pr_pays_exchange;
    unsigned char pr_has_notional_pay;
    unsigned char pr_has_payout_pct;  /* a subject to: PAYOUT_PCT part */
} PAY_RULE;

/* One list of rules of the deal (cmo_payrule_lists) or of another owner. */
typedef struct PAYRULE_LIST {
    struct PAYRULE_LIST *prl_next;
    char *prl_name;                  /* owning PAYRULE script's name, owned, or NULL */
    PAY_RULE *prl_rules;
    void *prl_script;                /* the PAYRULE script (SCRIPT_HANDLE) whose section this is, or NULL */
} PAYRULE_LIST;

/* ---- Services ---- */

/* Appends value to the vector of *np 32-bit ints unless it holds it
** already, growing the vector by step entries when full. */
void cmo_add_int_to_vector(CMO *cmop, int32_t value, int32_t **vectp, int32_t *np, int step);

/* Checks a tranche named inside a START_GROUP_RULES section (block
** position k). */
void cmo_start_group_rules_qa(CMO *cmop, TRANCHE *trp, int k);

/* 1 when the two groups belong to different association sets of the
** deal's COLLAT_GROUPS INDEPENDENT declaration. */
int cm_independent_groups(CMO *cmop, int g1, int g2);

/* Prepares a freshly allocated argument (tranche -1, the reader's line). */
void cm_init_prap(CMO *cmop, PAY_RULE_ARG *prap);
/* 1 when the rule has SUBJECT TO PAYRULE_OK naming code. */
int cm_is_payrule_ok(CMO *cmop, PAY_RULE *rulep, int code);
/* Appends a calculated-variable node; marks a #var calculated by the rules. */
void cm_addto_prcalcvar_list(CMO *cmop, PAY_RULE_PART *partp, int varno, EXPR index_exprp);

/* Reads a run of payment-rule records into listp (NULL: the deal's first
** list); in_script: inside a PAYRULE script; required_section: NULL or the
** section every rule must carry. */
void cm_pars_rules(CMO *cmop, PAYRULE_LIST *listp, int in_script, const char *required_section);
/* Reads one statement (cursor after its keyword) into the last rule or a
** new one (stmt_state nonzero) and returns that rule. */
PAY_RULE *pars_rule(CMO *cmop, PAYRULE_LIST *listp, int code, const char *section, int groupno, int stmt_state,
                    char *label, unsigned char *ignore_schedp);
/* Tests put a recording double here: the section reader then calls it in
** place of pars_rule. */
typedef PAY_RULE *(*CMO_PARS_RULE_FCN)(CMO *cmop, PAYRULE_LIST *listp, int code, const char *section, int groupno,
                                       int stmt_state, char *label, unsigned char *ignore_schedp);
extern CMO_PARS_RULE_FCN cm_pars_rule_double;
/* The generic argument reader (mode -1, or 13 for a #var). */
int pars_rule_arg(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp, PAY_RULE_ARG *prap, int code, int mode);
/* An argument of a fixed type 1..23 into *curpp (see the readers). */
int cm_pars_one_rule_arg(CMO *cmop, PAY_RULE_ARG **prevpp, PAY_RULE_ARG **curpp, int argtype);
/* The generic argument-segment loop of a part. */
void cm_pars_rule_segments(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp, int code, int parens);
/* Starts the next argument segment of the part (at most 200) and returns
** its first, empty argument. */
PAY_RULE_ARG *cm_new_rule_segment(CMO *cmop, PAY_RULE_PART *partp);
/* 1 when the rule belongs to the section (the same text, or both none). */
int cm_applicable_rule(CMO *cmop, const char *section, PAY_RULE *rulep);
/* 1 for the pay-whats that PRO_RATA pays block by block. */
int cm_paywhat_use_block_prorata_pay(CMO *cmop, int paywhat);
/* Appends a new part to the chain at *chainp. */
PAY_RULE_PART *cm_new_rule_part(CMO *cmop, PAY_RULE_PART **chainp);
/* Level-1 check of PRO_RATA arguments that name class tranches. */
void disallow_class_tranche(CMO *cmop, PAY_RULE_ARG *prap);

/* PAY, FROM and SUBJECT TO statements (their own readers). */
void pars_rule_pay(CMO *cmop, PAY_RULE *rulep, int code);
void pars_rule_from(CMO *cmop, PAY_RULE *rulep);
void pars_rule_subject(CMO *cmop, PAY_RULE *rulep);

/* Frees a chain of rule lists with all their rules; clears the slot. */
void cm_free_payrules(CMO *cmop, PAYRULE_LIST **listpp);
/* Frees a chain of parts with their arguments; clears the slot. */
void cmo_alloc_free(CMO *cmop, PAY_RULE_PART **partpp);
/* Frees argument segment i of the part. */
void free_prap_list(CMO *cmop, PAY_RULE_PART *partp, int i);
/* Frees every rule list of the deal (cmo_payrule_lists). */
void cm_free_deal_payrules(CMO *cmop);

/* The class of a class pseudo tranche (of the deal validation). */
struct CLASS *cm_get_class_of_tranche(CMO *cmop, TRANCHE *trp, int pick);

/* One node of a pay part's clean-up list (prp_runtime): a block the part
** must pay out in full, as no later pay part pays it. */
typedef struct PRP_CLEANUP {
    struct PRP_CLEANUP *prc_next;
    int32_t prc_blockno;
} PRP_CLEANUP;

/* Empties the part's clean-up list. */
void free_prp_cleanup(CMO *cmop, PAY_RULE_PART *partp);
/* 1 when an argument of any segment of any part of the chain has the block
** number as its code. */
int block_in_prp_chain(CMO *cmop, PAY_RULE_PART *chain, int blockno);
/* Builds the clean-up lists of the rule's enforced CONCURRENT, ORIGINAL_RATIO
** and RATIO pay parts. */
void alter_enforce_conc_rules(CMO *cmop, PAY_RULE *rulep);

/* 1 when group g has entries in a SHIFTINT schedule of its own; with
** fallback, group 0's schedule stands in for a group without one
** (engine/symvalues/cmosymbl_shiftint.cpp). */
int cm_has_shiftint_sched(CMO *cmop, int g, int fallback);

#endif
