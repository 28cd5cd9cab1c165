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

#include "engine/parse/cmotranche.h"
#include "formula/parseval.h"

typedef struct CMO CMO;

/* ---- Keyword tables (code = position) ---- */

extern const char *const from_list[];     /* FROM methods */
extern const char *const pay_list[];      /* PAY methods */
extern const char *const paywhat_list[];  /* item kinds of PAY parts */
/* The argument keywords, argkey_list, are in engine/parse/cmopars.h. */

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
} PAY_RULE_ARG;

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
} PAY_RULE_PART;

/* One collateral group a shifting-interest rule applies to. */
typedef struct PR_SHIFTINT {
    struct PR_SHIFTINT *si_next;
    int32_t si_classno;
    int32_t si_groupno;
    unsigned char si_state;          /* 0 being read, 1 copied for a further group, 2 complete */
    unsigned char si_options[4];     /* 0: the allocation kind (PRINCIPAL 0, INTEREST 1, NEGAM 2) */
    /* -- CALCULATE class allocations (cmoshiftint.cpp) -- */
    int32_t si_calc_varno;           /* #var that receives the value, -1 none */
    char si_pct_type;                /* 'P' PERCENT, 'F' FRACTION, 'A' AMOUNT */
    unsigned char si_coll_types[16]; /* one flag per coll_p_list type */
    unsigned char si_int_items[10];  /* 5 yield maintenance and penalties, 8 deferred interest */
    unsigned char si_negam_alloc;
    unsigned char si_limit;          /* LIMIT: the formula limits the allocation */
    EXPR si_expr;                    /* the formula after "=", owned */
} PR_SHIFTINT;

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
    PR_SHIFTINT *pr_shiftint;        /* shifting-interest entries, one per group */
} PAY_RULE;

/* ---- Services ---- */

/* Appends value to the vector of *np 32-bit ints unless it holds it
** already, growing the vector by step entries when full. */
void cmo_add_int_to_vector(CMO *cmop, int32_t value, int32_t **vectp, int32_t *np, int step);

/* Checks a tranche named inside a START_GROUP_RULES section (block
** position k). */
void cmo_start_group_rules_qa(CMO *cmop, TRANCHE *trp, int k);

/* The class of a class pseudo tranche (of the deal validation). */
struct CLASS *cm_get_class_of_tranche(CMO *cmop, TRANCHE *trp, int pick);

#endif
