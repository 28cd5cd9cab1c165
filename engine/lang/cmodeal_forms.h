/*
** INTERNAL: the deal-wide DEFINE forms that fix how the deal treats losses,
** names its loan phases, declares tranche exchanges and names its special
** payment-rule sections, and the deal amendments of DEAL_AMENDED_ON and
** DEAL_RELATED_TO.
**
** Ownership: every record here belongs to the deal and is released with it
** (cm_free_deal_forms, run by the deal's release of its declarations).
*/
#ifndef CMODEAL_FORMS_H
#define CMODEAL_FORMS_H

#include <cstdint>

#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct PAY_RULE;

/* ---- Loss treatment (DEFINE RPL_METHOD, LPL_METHOD, FCP_METHOD) ---- */

/* 0 in every field: not given. */
typedef struct LOSS_METHODS {
    int32_t rpl_net_with_lpl;
    int32_t rpl_turbo_amb;
    int32_t rpl_turbo_non_po;
    int32_t rpl_writeup;                  /* bits: 1 loss blocks, 2 paid-down blocks too, 4 unlimited combine class */
    int32_t rpl_treatment;                /* 1 NEG_LOSS, 2 PREPAY, 3 CASH, 4 SCHED, 5 INTEREST */
    int32_t rpl_always_reduce_loss_accum;
    int32_t lpl_net_with_rpl;
    int32_t lpl_turbo_amb;
    int32_t lpl_treatment;                /* 1 NEG_REC, 2 NEG_PREP, 3 NEG_PREP_AND_ADDL_LOSS */
    int32_t fcp_treat_as_misc_interest;
} LOSS_METHODS;

/* Kinds of deal-determined assumptions (positions in deal_determ_cfassum_list). */
enum { CMODDA_NONE = 0, CMODDA_RECOV_LAG = 1, CMODDA_LOSS_SEVERITY = 2, CMODDA_FORB_RECOV = 3 };

/* One deal-determined assumption (DEFINE DEAL_DETERMINED_ASSUMPTIONS). */
typedef struct CMODDA {
    struct CMODDA *cmodda_next;
    int32_t cmodda_kind;
    int32_t cmodda_lag;                   /* RECOV_LAG: months */
    double cmodda_value;                  /* LOSS_SEVERITY: percent, 999 AGGREGATE; FORB_RECOV: the value */
    double cmodda_severity[2];            /* one period: entry 1 the severity in percent */
    double cmodda_forb_recov[2];          /* one period: entry 1 the forbearance recovery fraction */
} CMODDA;

extern const char *const rpl_method_keyword_list[];
extern const char *const rpl_writeup_keyword_list[];
extern const char *const lpl_method_keyword_list[];
extern const char *const fcp_method_keyword_list[];
extern const char *const deal_determ_cfassum_list[];

void cm_pars_define_rpl_method(CMO *cmop);
void cm_pars_define_lpl_method(CMO *cmop);
void cm_pars_define_fcp_method(CMO *cmop);
void cm_pars_define_deal_determined(CMO *cmop);
/* The deal's entry of that kind; with create set a missing one is made
** (zero-filled, at the tail), else NULL. */
CMODDA *cm_get_cmoddap(CMO *cmop, int kind, int create);

/* ---- Loan phases (DEFINE PHASE) ---- */

enum { CMO_MAX_PHASES = 20, CMO_MAX_PHASE_NAME = 20 };

typedef struct PHASE {
    char *phase_name;                     /* owned */
    int32_t phase_no;                     /* position in cmo_phases, from 0 */
    int32_t phase_bal_as_interest;
} PHASE;

typedef struct PHASE_TRANSFER {
    struct PHASE_TRANSFER *pt_next;
    int32_t pt_from;
    int32_t pt_to;
    EXPR pt_exprp;                        /* owned */
} PHASE_TRANSFER;

extern const char *const phase_define_list[];

void cm_pars_define_phase(CMO *cmop);
/* cm_pars_phase_name (the number of the phase named at the cursor) is
** declared with the other DEFINE services in cmodefine_svc.h. */

/* ---- Tranche exchanges (DEFINE EXCHANGE) ---- */

enum { MAX_EXCHANGE_TRANCHES = 50 };
enum { EXCHANGE_TYPE_EXCHANGE = 1, EXCHANGE_TYPE_REFI = 11 };

typedef struct EXCHANGE {
    struct EXCHANGE *eg_next;
    int32_t eg_nreceived;
    int32_t eg_received[MAX_EXCHANGE_TRANCHES];
    struct QELM *eg_qelmp;                /* the deal's handle when declared */
    int32_t eg_ngiven;
    int32_t eg_given[MAX_EXCHANGE_TRANCHES];
    int64_t eg_date;                      /* MATURDATE or REFI date, 0 none */
    double eg_received_frac[MAX_EXCHANGE_TRANCHES];
    double eg_given_frac[MAX_EXCHANGE_TRANCHES];
    int32_t eg_wrapped;                   /* position in eg_wrapped_list */
    int32_t eg_type;                      /* EXCHANGE_TYPE_* */
} EXCHANGE;

extern const char *const eg_option_list[];
extern const char *const eg_wrapped_list[];

void cm_pars_define_exchange(CMO *cmop);
/* One side of an exchange into trnos and fracs (MAX_EXCHANGE_TRANCHES
** each); the number of entries. */
int cm_pars_exchange_tr_list(CMO *cmop, int32_t *trnos, double *fracs);
/* Records the exchange's date and the roles on the tranches of one side
** (received 1, given 0). */
void cm_label_refi_tranches(CMO *cmop, EXCHANGE *egp, int received);

/* ---- Payment-rule sections ---- */

void cm_pars_define_last_payrules_section(CMO *cmop);
void cm_pars_define_non_paymonth_section(CMO *cmop);
void cm_pars_define_obsolete_payrule_sections(CMO *cmop);
/* Reads the rules that follow a section declaration, in braces. */
void cm_pars_paysect_rules(CMO *cmop, const char *section);
void cm_validate_obsolete_payrule_section_names(CMO *cmop);
/* A further CALCULATE part of a class allocation: class, group and
** allocation kind copied, state 1, at the tail of the rule's CALCULATE chain. */
struct PAY_RULE_PART *duplicate_pr_shiftint(CMO *cmop, struct PAY_RULE *prp, struct PAY_RULE_PART *partp);
/* The class-allocation form of CALCULATE into the rule's CALCULATE part
** (more parts appended per group and allocation); 1 when a REDUCE_WHEN
** clause ended it (engine/rules/cmoshiftint.cpp). */
int pars_shiftint_info(CMO *cmop, struct PAY_RULE *rulep, struct PAY_RULE_PART *partp);

/* ---- Deal amendments (DEAL_AMENDED_ON) and related deals (DEAL_RELATED_TO) ---- */

/* Actions (positions in deal_amend_actions_list). */
enum {
    DA_AMENDED_TERMINATE, DA_AMENDED_REINV_END_DATE, DA_AMENDED_STANDARDIZE, DA_AMENDED_OPTR_DATE,
    DA_AMENDED_COLLAT_BALANCE, DA_AMENDED_TRANCHE_DISPLAY_ORDER, DA_SET_DEAL_REPLACED
};
/* Relations (positions in deal_related_type_list). */
enum {
    DR_RELATED_TO, DR_REISSUE_OF, DR_AMENDS, DR_REPLACES, DR_REISSUED_AS, DR_AMENDED_AS, DR_REPLACED_BY
};
/* Kinds of a parameter's value. */
enum { DAV_NONE = 0, DAV_POINTER = 1, DAV_STRING = 2, DAV_INT = 3, DAV_DOUBLE = 4, DAV_DATE = 6 };

typedef struct CMODA_VALUE {
    int32_t dav_kind;
    int32_t dav_owned;                    /* 1: dav_string belongs to the value */
    void *dav_pointer;
    char *dav_string;
    int32_t dav_int;
    double dav_double;
    int64_t dav_date;
} CMODA_VALUE;

typedef struct CMODA_PARAM {
    struct CMODA_PARAM *cmoda_param_next;
    int32_t cmoda_param_index;
    CMODA_VALUE *cmoda_param_value;       /* NULL for kind 0 */
    CMODA_VALUE *cmoda_param_prev;        /* the value it replaced, filled when applied */
} CMODA_PARAM;

typedef struct CMODA_ACT {
    struct CMODA_ACT *cmoda_act_next;
    int32_t cmoda_act_code;
    CMODA_PARAM *cmoda_act_params;
} CMODA_ACT;

typedef struct CMODA {
    struct CMODA *cmoda_next;
    int64_t cmoda_date;
    int64_t cmoda_cdu_date;
    int32_t cmoda_in_force;
    CMODA_ACT *cmoda_acts;
} CMODA;

typedef struct CMO_RELATED_DEAL {
    char *rd_dealname;                    /* owned */
    int32_t rd_relation;
} CMO_RELATED_DEAL;

/* A vector of display-order names an AMENDED_TRANCHE_DISPLAY_ORDER carries. */
typedef struct CMODA_NAMES {
    int32_t dan_n;
    char **dan_names;
} CMODA_NAMES;

extern const char *const deal_amend_actions_list[];
extern const char *const deal_related_type_list[];

/* Reads a DEAL_AMENDED_ON section (record and action records); the
** record that ended it stays the current record. 1 at the end of input. */
int cm_pars_deal_amended(CMO *cmop);
/* Appends the related deals of the rest of the record to the vector. */
void cm_pars_deal_related(CMO *cmop, int set_deal_replaced, CMO_RELATED_DEAL **vectp, int32_t *countp);
CMODA_PARAM *cm_add_cmoda_act_param(CMO *cmop, CMODA_ACT *actp, int index, int kind, const void *valuep);
/* Decides which amendments are in force and applies them in date order. */
void cm_apply_deal_amends(CMO *cmop);
/* The update month written by an update-file-writing run (YYYYMM01), 0
** when the run writes none. */
int64_t cm_get_vodoziz_cdu_date(CMO *cmop);
void cm_free_cmo_v_related_deals(CMO *cmop, CMO_RELATED_DEAL **vectp, int32_t *countp);
void cm_free_deal_amends(CMO *cmop);

/* ---- Waterfall ledgers (DEFINE WTR_LEDGER, cmopars_ledger.cpp) ---- */

/* Entity types (positions in ledger_entity_type_namelist). */
enum { LEDGER_COLLECTION = 0, LEDGER_CLASS = 1, LEDGER_SUBACCOUNT = 2, LEDGER_NOTIONAL = 3 };

typedef struct WTR_LEDGER {
    char *ledger_name;                    /* owned */
    struct WTR_LEDGER *ledger_next;
    int32_t ledger_entity_type;           /* LEDGER_* */
    int32_t ledger_entity_no;             /* group, class number or #var slot */
    struct WTR_LEDGER *ledger_companion;  /* CLASS <-> its COLLECTION ledger, NULL none */
    struct WTR_LEDGER *ledger_class_ledger; /* SUBACCOUNT: the ledger of its class */
    struct WTR_LEDGER **ledger_subaccounts; /* CLASS: its sub-account ledgers (not owned), vector */
    int32_t ledger_nsubaccounts;
    int32_t ledger_is_subaccount;         /* 1: entered in its class ledger's vector */
    int32_t ledger_inactive;              /* CLASS: split into its sub-ledgers; SUBACCOUNT: not split out */
    int32_t ledger_xfer_mark;             /* CLASS: the ROOT ledger whose sub-ledgers take transfer forecasts */
    int32_t ledger_xfer_no;               /* SUBACCOUNT: its number 1..n among the transfer candidates, 0 none */
    int32_t ledger_xfer_type;             /* its index in cm_ledger_xfer_fcast_type_list */
} WTR_LEDGER;

extern const char *const ledger_entity_type_namelist[];

void cm_pars_define_wtr_ledger(CMO *cmop);
/* The first ledger with that entity type and number, or NULL. */
WTR_LEDGER *cm_get_ledger_p(CMO *cmop, int entity_type, int entity_no);
void cm_free_ledgers(CMO *cmop);
/* The class named at the cursor; an unknown name raises the fatal message
** unknown_fmt (one %s: the name in full). */
struct CLASS *cm_pars_forms_class(CMO *cmop, const char *unknown_fmt);

/* ---- OC structures, XRS fractions, PPC curves, prepay scripts, child-deal
** data (cmopars_ocstruct.cpp) ---- */

typedef struct OC_STRUCTURE {
    int32_t oc_groupno;
    int32_t oc_nclasses;
    struct CLASS **oc_classes;            /* vector, not owning the classes */
    double *oc_init_targpct;              /* one per class, 0.0 when not given */
    EXPR *oc_dynamic_targpct;             /* one per class, owned formulas, NULL none */
    double oc_init_oct;
    double oc_floor_oct;
    int64_t oc_stepdown_month;
    EXPR oc_stepdown_test;                /* owned */
    int32_t oc_stepdown_test_mode;        /* 0 SLIPPERY, 1 STICKY */
    EXPR oc_stepdown_oct;                 /* owned */
    struct TRIGGER *oc_stepup_trigger;    /* the deal's */
    EXPR oc_stepup_oct_init;              /* owned */
    EXPR oc_stepup_oct_stepdown;          /* owned */
} OC_STRUCTURE;

extern const char *const oc_struct_keyword_list[];
extern const char *const sticky_or_slippery[];
extern const char *const define_prepay_list[];

void cm_pars_define_oc_struct(CMO *cmop);
/* Returns the formula stored in the band. */
EXPR cm_pars_define_xrsfrac(CMO *cmop);
void cm_pars_define_prepay(CMO *cmop);
/* draw 0: PPC, 1: DRAW_PPC. */
void cm_pars_define_prepay_ppc(CMO *cmop, int draw);
void cm_pars_define_deal_data_from_child(CMO *cmop);
/* What these forms hung on the group (its band formulas go with the bands). */
void cm_free_group_deal_forms(CMO *cmop, struct GROUP *gp);
/* The deal's prepay scripts and their names. */
void cm_free_prepay_scripts(CMO *cmop);

/* ---- Release ---- */

/* Everything above that the deal owns. */
void cm_free_deal_forms(CMO *cmop);

#endif
