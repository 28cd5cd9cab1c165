/*
** The short record kinds that the record dispatcher parses in place, and
** what the host uses to steer the reading of a deal without changing its
** files.
**
**   - Deal information records: parties, comments, dates, sizes, pricing
**     assumptions, credit-support basis, currency and per-group settings
**     (cm_pars_deal_info_record, one entry for every such record code).
**   - Prepayment and pricing units: the unit vocabulary, its readers, the
**     reverse lookup and the pricing-speed unit of a collateral group.
**   - Merge text: the deal's three stores of text merged into the base file
**     at its merge points, and the MERGE_INTO_CDI record that adds to them.
**   - Predefined variables (the host's altu_predefined_vars list) and the
**     host's parse-control callback.
**   - DEAL_CLOCK_INFO, with the keyword check and the first-payment
**     business-day check that the block and pool parsers share.
**   - Optional redemption records (OPTIONAL REDEMPTION, OPTREDEEM), IRR and
**     make-whole amount records.
**
** Every parser works on the record at hand from the record cursor (the
** record's leading words already taken by the record-type layer) and
** raises its errors through the deal's error path.
**
** Ownership: every text, list, vector and record made here belongs to the
** deal and is released with it (cm_free_deal_info). A merge entry whose
** capacity is 0 borrows its text (the host's merge string) and never frees
** it. A named DEAL_CLOCK_INFO record belongs to the deal; the shared
** determination list of the primary record counts its extra holders.
*/
#ifndef CMOINFO_H
#define CMOINFO_H

#include <cstdint>

#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"

struct GROUP;
struct BUSINESSDAY;
struct BDCENTER;

/* ---- Record codes parsed here (RECTYPE) ---- */

enum {
    RT_BOND_VALUE_OPTIONS = 6,
    RT_BOND_VALUE_REINV_RATES = 7,
    RT_UPSIZE = 14,
    RT_RECORD_DATE = 15,
    RT_OPTIONAL_REDEMPTION = 18,
    RT_PRICING_SPEED = 21,
    RT_DEAL_SIZE = 22,
    RT_CROSSOVER = 23,
    RT_CASHFLOW_REINVESTMENT = 24,
    RT_INTEREST_SHORTFALL = 25,
    RT_ISSUER = 26,
    RT_DEALER = 27,
    RT_REVISED = 28,
    RT_SHIFTING_INTEREST = 37,
    RT_HISTORICAL_PREPAYMENT = 38,
    RT_CREDIT_SUPPORT_BASIS = 47,
    RT_DEAL_USERSTR = 55,
    RT_DEAL_CLOCK_INFO = 57,
    RT_PORTFOLIO_STRING = 59,
    RT_CDU_PORT_STR = 60,
    RT_HISTORICAL_1MO_PREPAYMENT = 61,
    RT_OPTREDEEM = 62,
    RT_ISSUE = 64,
    RT_SERVICER_ADVANCE = 68,
    RT_PARTITION_OF = 69,
    RT_FULL_DEALNAME = 70,
    RT_TRUSTEE_DEAL = 71,
    RT_TRUSTEE_INDENTURE = 72,
    RT_TRUSTEE_OWNER = 73,
    RT_SERVICER_SUB = 74,
    RT_SERVICER_MASTER = 75,
    RT_SERVICER_SPECIAL = 76,
    RT_DEAL_COMMENT = 79,
    RT_DELINQ_AVAIL_CODE = 80,
    RT_DEAL_CURRENCY = 81,
    RT_COLLAT_TYPE = 82,
    RT_MODELING_NOTES = 83,
    RT_RATING_AGENCY = 85,
    RT_PREVIOUS_SERVICER_MASTER = 87,
    RT_PREVIOUS_SERVICER_SPECIAL = 88,
    RT_PREVIOUS_TRUSTEE_DEAL = 89,
    RT_MANAGER_COLLATERAL = 90,
    RT_REINV_END_DATE = 92,
    RT_IRR = 95,
    RT_DEAL_BUSINESS_CENTER = 96,
    RT_ADVISOR_COLLATERAL = 99,
    RT_COLLAT_ORIGBAL = 103,
    RT_PREVIOUS_MANAGER_COLLATERAL = 104,
    RT_PRICING_DRAW_RATE = 109,
    RT_CURR_EXCHANGE_RATE = 113,
    RT_MERGE_INTO_CDI = 114,
    RT_SPECIAL_SERVICING_FEE = 117,
    RT_FINANCIAL_ADVISOR = 122,
    RT_DEALER_REFI = 124,
    RT_DEALER_REFI_DATE = 125,
    RT_TRANCHE_ADDLPMT_INFO = 126,
    RT_PREVIOUS_FULL_DEALNAME = 127,
    RT_MAKE_WHOLE_AMT = 130
};

/* ---- Deal information records ---- */

/* Parses the deal information record of the code at hand (every code of
** the list above except DEAL_CLOCK_INFO, the redemption, IRR, make-whole
** and MERGE_INTO_CDI records, which have their own entries); a code of
** another record kind is left alone. The caller applies the current-state
** gate of the records that have one. */
void cm_pars_info_record(CMO *cmop, int code);

/* The deal category list ("AGENCY" .. "AGENCY_REPERFORMING") and the asset
** types of WL deals ("WL" .. "ILS"), NULL-terminated. */
extern const char *const cmo_category_list[];
extern const char *const cmo_assetkey_list[];
enum { CMO_CATEGORY_AGENCY = 0, CMO_CATEGORY_PRIVATE = 1, CMO_CATEGORY_UNSET = 255 };

/* The REMIC flag a deal gets when its ISSUE record names none: 1 not a
** REMIC, 2 a REMIC (0 for an unknown category whose raise came back). */
int cm_default_remic_flag(CMO *cmop);

/* The CREDIT_SUPPORT_BASIS keywords ("??" first) and their basis codes. */
extern const char *const credit_support_basis_list[];
extern const int credit_support_basis_codes[];

/* Releases what the records of this module keep in the deal. */
void cm_free_deal_info(CMO *cmop);
/* Releases what these records keep in a group (pricing vector, collateral
** type); the group's own destructor calls it. */
void cm_free_group_info_fields(CMO *cmop, struct GROUP *gp);

/* Deal modes without a settlement date (cmo_deal_mode). */
enum { CMO_DEALMODE_NEW = 0, CMO_DEALMODE_SEASONED_SCHED = 5 };

/* The values of a TRANCHE_ADDLPMT_INFO record. */
typedef struct T_REPORTED {
    int64_t treported_paydate;
    double treported_intpmt;
    double treported_prinpmt;
    double treported_writedown;      /* the identifier section's further values */
    double treported_intshort;
    double treported_couponcapshort;
} T_REPORTED;

/* ---- Prepayment and pricing units ---- */

extern const char *const prepay_units_list[]; /* "PSA" .. "HDC", then NULL */
extern const int prepay_units[];              /* their codes, then -1 */
enum {
    PREPAY_UNIT_SMM = 11,
    PREPAY_UNIT_CPR = 12,
    PREPAY_UNIT_PSA = 13,
    PREPAY_UNIT_PPC = 17,
    PREPAY_UNIT_SCRIPT = 80
};

/* Position of the unit word at the cursor (prefix match in table order,
** the cursor then past the whole token); -1 when none matches, a syntax
** error "Not a valid keyword" with errflag set. */
int cm_pars_prepay_units_index(CMO *cmop, int errflag);
/* The unit's code, or the negative result of the index reader. */
int cm_pars_prepay_units(CMO *cmop, int errflag);
/* The name of the first entry with the code, or "NONE". */
const char *cm_prepay_unit_name(CMO *cmop, int code);
/* The pricing-speed unit code that applies to group groupno; 0 or less
** when none does. An unknown group raises "can't find GROUP# %d ". */
int cm_group_pricing_units(CMO *cmop, int groupno);

/* ---- Merge text ---- */

enum { CMO_MERGE_BEFORE_PAYRULE = 0, CMO_MERGE_AS_PAYRULE = 1, CMO_MERGE_AFTER_PAYRULE = 2 };
/* "BEFORE_PAYRULE", "AS_PAYRULE", "AFTER_PAYRULE", then NULL. */
extern const char *const cm_merge_into_cdi_type_names[];

/* Appends a copy of text to the merge text of the kind; fatal "too late to
** add merge string for %s" once the kind's merge point has passed. */
void cm_addto_cmomerge(CMO *cmop, int kind, const char *text);
/* 1 when the reader was switched to the kind's merge text (keep: 0
** nothing, 1 the whole record, 2 its rest from the cursor, read again
** afterwards); 0 when there was nothing to merge. A text of line ends
** only counts as nothing to merge. */
int cm_start_merge_into_cdi(CMO *cmop, int kind, int keep);

/* ---- Predefined variables and the parse-control callback ---- */

/* Applies the host's predefined-variable list to the deal. The #vars it
** declares are listed in cmo_predefined_vars, which the update-file reset
** leaves alone. */
void cm_setup_predefined_vars(CMO *cmop, const char *list);
/* Calls the top deal's altu_parse_control_fcn for the stage, once per
** stage and only in rising stage order. */
void cm_call_parse_control_fcn(CMO *cmop, int stage);
/* Offers the pool to the host's override-asset hook (action 0: the line
** would be registered, 2: it is already an override); non-zero when the
** host supplies the pool's asset (engine/collat/cmoovrd_asset.cpp). */
int cm_call_override_asset_parse_fcn(CMO *cmop, struct POOL_INFO *pip, int flag);
/* 1 when the host may supply the pool's cash flows, else 0. */
int cm_is_override_asset_cf_allowed(CMO *cmop, struct POOL_INFO *pip);
/* Releases the handle's override-asset request record. */
void cm_free_ovrd_asset_req(CMO *cmop, QELM *qelmp);

/* The parse-control callback: (handle, stage, control record of three
** ints: deal mode, alto_ignore_descriptive_info, 0; user pointer);
** non-zero when it changed the control record. */
typedef int (*CMO_PARSE_CONTROL_FCN)(QELM *qelmp, int stage, int *ctrlp, void *userp);

/* ---- DEAL_CLOCK_INFO ---- */

/* One entry of the determination-date adjustment list. */
typedef struct DETERM_DATA_ADJ {
    struct BUSINESSDAY *determ_bdayp; /* may be NULL */
    int32_t determ_from_day;
    struct DETERM_DATA_ADJ *determ_next;
    int32_t determ_comb;              /* 0 first; 1 LATER_OF, 2 EARLIER_OF */
    int32_t determ_extra_holders;     /* kept in the first entry */
} DETERM_DATA_ADJ;

/* DEALCLOCK, the DEAL_CLOCK_INFO record, is in engine/runtime/cmo.h. */

/* "CDU_DEAL_OFFSET" .. "DEAL_PAYRULE_EXPLICIT_DATES", then NULL. */
extern const char *const settle_info_list[];
/* {3, 8, 7, -1}: what a named record allows. */
extern const int non_primary_allow_keys[];

void cm_pars_deal_clock_info(CMO *cmop);
/* 0 when code is in the allowed list (ended by a negative value), else 1,
** raising "For deal %.200s %s %s keyword "%s" is not allowed %s" at level
** when raise is set. loanname NULL: no loan. */
int cmo_check_keyword_allowed(CMO *cmop, const char *loanname, int code, const char *keyword,
                              const int *allowed, int level, int raise, const char *context);
void cm_deal_clock_info_deal_paydd_businessdayp_qa(CMO *cmop, int block_bday_method);
/* Releases the named records and what the primary record owns. */
void cm_free_deal_clock(CMO *cmop);
/* Releases a determination list (one holder only when shared). */
void cm_free_determ_data_adj(CMO *cmop, DETERM_DATA_ADJ **listpp);

/* ---- Optional redemptions, IRR and make-whole amounts ---- */

/* A make-whole amount on a block (MAKE_WHOLE_AMT), a shared record of the
** payment rules; the fields this record fills. */
enum { MWA_CF_BULLET_PRINC = 1, MWA_CF_LEVEL_PRINC = 2, MWA_CF_BALANCE_SCHED = 3, MWA_CF_PMT_SCHED = 4 };
enum { MWA_DISC_FLAT = 1, MWA_DISC_FWDCURVE = 2 };
typedef struct MWA {
    struct MWA *mwa_next;
    int32_t mwa_no;
    char mwa_name[21];
    int32_t mwa_blockno;        /* 0 when none */
    char *mwa_description;
    int64_t mwa_end_date;
    int32_t mwa_cftype;         /* cmo_mwa_cftype_list index */
    int32_t mwa_schedno;        /* BALANCE_SCHED, PMT_SCHED */
    int32_t mwa_disc_type;      /* cmo_mwa_disc_type_list index */
    EXPRDBL mwa_disc_rate;  /* FLAT */
    int32_t mwa_indexno;        /* FWDCURVE */
    int32_t mwa_subnameno;
    EXPRDBL mwa_margin;
    int32_t mwa_disc_freq;      /* payments per year; 1 when not given */
    unsigned char mwa_default_mark;
    EXPR mwa_exprp;             /* a default record's amount formula (MAKE_WHOLE_AMT()); owned */
} MWA;

extern const char *const cmo_mwa_cftype_list[];   /* "????", "BULLET_PRINC" .. "PMT_SCHED" */
extern const char *const cmo_mwa_disc_type_list[]; /* "????", "FLAT", "FWDCURVE" */

/* An optional redemption (OPTIONAL REDEMPTION, OPTREDEEM), a shared record
** of the payment rules; the fields these records fill. The deal keeps its
** redemptions in declaration order (cmo_first_optrp, cmo_n_optredeems). */
enum { OPTR_MAX_TARGETS = 258, OPTRWTF_MAX_TRANCHES = 256, OPTR_TARGET_SLOTS = 260 };
enum { OPTR_OWNER_ISSUER = 0, OPTR_OWNER_TRANCHE = 1, OPTR_OWNER_EXTERNAL = 2 };
enum { OPTR_TARGET_DEAL = 0, OPTR_TARGET_GROUP = 1, OPTR_TARGET_TRANCHE = 2 };
enum { OPTR_DISTR_P_PROCEEDS, OPTR_DISTR_P_PAR, OPTR_DISTR_P_RULES, OPTR_DISTR_P_WATERFALL, OPTR_DISTR_P_WATERFALL_ALL };
enum { OPTR_SUBTYPE_TERMINATE = 7 };

typedef struct OPTR_TRFRAC {
    double trfrac_frac;
    int32_t trfrac_trnos[OPTR_MAX_TARGETS]; /* tranche numbers, ended by -1 */
} OPTR_TRFRAC;

typedef struct OPTR_GRPFRAC {
    unsigned char grpfrac_begin;            /* 1 for BEGIN_GROUP_FRAC */
    int32_t *grpfrac_groups;                /* group numbers, ended by -1 */
    double grpfrac_frac;
} OPTR_GRPFRAC;

typedef struct OPTR_CUSTOMFRAC {
    char *customfrac_name;
    EXPR customfrac_expr;
    double customfrac_frac;
} OPTR_CUSTOMFRAC;

typedef struct OPTREDEEM {
    struct OPTREDEEM *optr_next;
    int32_t optr_no;                        /* 1, 2, ... in order of creation */
    char optr_name[21];                     /* long names embedded */
    int32_t optr_subtype;                   /* optr_subtype_keylist index; negative: declared by name only */
    int32_t optr_owner_kind;
    int32_t optr_owner_trno;
    int64_t optr_date;
    double optr_deal_frac;
    double optr_supported_deal_frac;
    double optr_coll_frac;
    double optr_begin_coll_frac;
    EXPR optr_when_expr;
    int32_t optr_target_kind;
    unsigned char optr_as_termination;
    int32_t optr_targets[OPTR_TARGET_SLOTS]; /* numbers, ended by -1 */
    EXPR optr_price_p;
    EXPR optr_price_i;
    EXPR optr_price_fee;
    int32_t optr_distr_p;
    char *optr_distr_rules;                 /* DISTR_P RULES text, upper-cased */
    int32_t optr_distr_i;                   /* 0 NONE, 1 ACCRUE, 2 set by DISTR_P */
    unsigned char optr_mandatory;
    char *optr_full_name;
    char *optr_description;
    unsigned char optr_before_payrules;
    int32_t optr_paymonth_only;             /* 1, or 1000 + tranche number */
    int32_t optr_conditions;                /* 0 ANY, 1 ALL */
    OPTR_TRFRAC *optr_trfrac;
    EXPR optr_addl_cond;
    char *optr_addl_cond_name;
    OPTR_GRPFRAC *optr_grpfrac;
    OPTR_CUSTOMFRAC *optr_customfrac;
    int64_t optr_fstdate;                   /* OPTREDEEM update fields */
    int64_t optr_excdate_partial;
    int64_t optr_excdate_full;
    double optr_price_p_paid;
    double optr_price_i_paid;
    double optr_price_fee_paid;
    int32_t optr_pricep_level;              /* PRICE_P analysis: 0 not analysed, 1 other, 2 a SUM variable, 3 the balance */
    int32_t optr_pricep_symvar;             /* level 2: the define variable PRICE_P reads */
    /* -- Run state of the payment engine (engine/period/cmopay_optredeem_exec.cpp); 0 none -- */
    int64_t optr_first_trig_date;           /* first date its conditions held */
    int64_t optr_first_redeemable_date;     /* first date it was redeemable */
    int64_t optr_first_redeemable_nocond_date; /* first date it was, its additional condition left aside */
    int64_t optr_first_exercised_date;      /* first date it was exercised */
    int64_t optr_exec_date;                 /* date of its execution */
    double optr_price_p_val;                /* PRICE_P, PRICE_I and PRICE_FEE at the execution */
    double optr_price_i_val;
    double optr_price_fee_val;
    int64_t optr_term_date;                 /* termination date of a redemption as termination */
} OPTREDEEM;

extern const char *const optredeem_keylist[];
extern const char *const cduoptredeem_keylist[];

/* An internal-rate-of-return item (IRR), a shared record of the payment
** rules; the fields this record fills. */
enum { IRR_MAX_BLOCKS = 30 };
typedef struct IRR {
    struct IRR *irr_next;
    int32_t irr_no;
    char irr_name[21];                   /* long names embedded */
    char *irr_full_name;
    int32_t irr_blocks[IRR_MAX_BLOCKS];  /* the associated blocks */
    int32_t irr_nblocks;
    BLOCK irr_block;                     /* the embedded block */
    double irr_balance;                  /* of the associated blocks that are not notional */
    double irr_cur_balance;
    double irr_open_balance;
    double irr_accrual_basis;
    double irr_rate;
    int32_t irr_rate_varno;              /* a standard variable of IRR_RATE type, or -1 */
    int32_t irr_accrual_kind;
    EXPR irr_accrual_end;
    struct IRR_ADDL_BAL *irr_addl_bals;  /* the dated balances (BALANCE ASOF_CDU), ascending dates; owned */
    /* -- Accrual of the embedded block (engine/accounting/cmoacct_int.cpp) -- */
    int32_t irr_stop_per;                /* period at which the accrual-end formula first held, 0 not yet */
    double irr_regular_factor;           /* compounding factor of a regular period, 0 or less not known */
    double irr_blocks_princ_paid;        /* principal paid to the associated blocks so far in the period */
    /* -- The latest update's values, kept while earlier updates are read (engine/accounting/cmoclock_hist.cpp) -- */
    double irr_latest_balance;           /* BALANCE */
    double irr_latest_accrual_basis;     /* ACCRUAL_BASIS */
} IRR;
typedef IRR IRR_ACCOUNT;

/* One dated balance of an IRR account. */
typedef struct IRR_ADDL_BAL {
    struct IRR_ADDL_BAL *iab_next;
    double iab_balance;
    long iab_date;                       /* YYYYMMDD */
    long iab_effect_date;                /* EFFECT date, YYYYMMDD; 0 when not given */
} IRR_ADDL_BAL;

/* OPTIONAL REDEMPTION (code 18) and OPTREDEEM (62). */
void cm_pars_optredeem_record(CMO *cmop, int code);
/* IRR (95) and MAKE_WHOLE_AMT (130). */
void cm_pars_irr_record(CMO *cmop, int code);

/* ---- Services of later subsystems (placeholders until they land) ---- */

/* Deal declarations. */
void cm_force_calc_latest_cdu_date(CMO *cmop, int flag);
/* Collateral and loan-term records. */
struct BUSINESSDAY *cmo_pars_businessday(CMO *cmop, int mode, int *explicit_emptyp);
/* Six (pars_prephist) or twelve (pars_1moprephist) history values, "NA"
** stored as 99999. */
void pars_prephist(CMO *cmop, double *values, int flag);
void pars_1moprephist(CMO *cmop, double *values, int flag);
/* Payment-rule records: the redemption of the name (long names in full),
** or NULL; the rest of an old-syntax OPTIONAL REDEMPTION record. */
OPTREDEEM *cm_name_to_optrp(CMO *cmop, const char *name);
void cm_pars_old_optredeem(CMO *cmop, OPTREDEEM *optrp);
/* Releases the deal's redemptions. */
void cm_free_optredeems(CMO *cmop);
/* Payment-rule records: the IRR of the name (created, with *createdp set,
** when create is set; NULL when none can be made); the dated balance of an
** update date. */
IRR *cm_name_irrp(CMO *cmop, const char *name, int create, int *createdp);
IRR_ADDL_BAL *cm_get_irrbal_from_addl_bal_list(CMO *cmop, IRR *irrp, int64_t date, double *balancep);
/* The IRR account of a number (1, 2, ...); with report set a missing one
** is fatal "bad IRR no: %d". */
IRR *cm_irrno_irrp(CMO *cmop, int no, int report);
/* The make-whole record of a number, or NULL. */
MWA *cm_mwano_p(CMO *cmop, int no);
/* Releases an account's dated balances; the deal's IRR accounts and
** make-whole records (cmopayrule_irr.cpp). */
void cm_free_irr_addl_bal_list(CMO *cmop, IRR *irrp);
void cm_free_irrs_and_mwas(CMO *cmop);
/* Block records: the basic settings of a block copied into another. */
void copy_basic_block_info(CMO *cmop, BLOCK *destp, const BLOCK *srcp);
/* Payment-rule records: the make-whole record of the name (created, with
** *createdp set, when create is set), schedule rule contexts. */
MWA *cm_name_mwap(CMO *cmop, const char *name, int create, int *createdp);
void valid_schedtype(CMO *cmop, int schedno, int context);
/* Reference tables: the number of an index's subname (the index reference
** and its use are in engine/reftab/cmoidx_ref.h). */
int cmo_index_subname_to_no(CMO *cmop, int indexno, const char *subname);
/* Reference tables: the subname of an index's subname number. */
const char *cmo_index_no_to_subname(CMO *cmop, int indexno, int subnameno);
/* Interface workers: the exchange rate from one currency to another of the
** deal's list (selector 1 issue, 2 current, other latest), or 1 over that
** of the reverse pair; exactly 0.0 when it knows none. */
double cm_deal_forex_exchange_rate_known(CMO *cmop, struct CURRENCY *fromp, struct CURRENCY *top, int selector);
/* Interface workers: enters one known exchange rate (from, to, date, weight
** = count of entries, a further argument not read, selector: 0 the
** environment's table, 1, 2 or 4 one of the deal's lists; rate). */
void cm_forex_update_data(CMO *cmop, struct CURRENCY *fromp, struct CURRENCY *top, int64_t date, int weight,
                          int unused, int selector, double rate);
/* Tranche and group records: interest-shortfall rule n of a group. */
void cm_pars_group_intshort(CMO *cmop, int groupno, int ruleno);
/* Collateral and loan-term records: a special-servicing fee rate into the
** group's rate record. */
void cm_pars_special_servfee_intratep(CMO *cmop, void **ratepp, const char *item);
/* Groups. */
int cm_pars_group(CMO *cmop);
int cm_pars_maybe_group(CMO *cmop);
/* Symbol evaluation. */
/* Whether a formula uses the symbols or deal functions a check mode asks
** about (1: registers the rate indices and answers whether it calls INDEX;
** 2: a coupon formula; 3 and 4: looks for the names of
** cmo_symbl_check_list, the name found left in cmo_symbl_check_found). */
int cm_symbl_check_in_expr(CMO *cmop, int kind, EXPR exprp);
/* While the deal collects index dependencies, adds the indexes of the
** current zone to the vector (without repeats); the zone's first index
** number, or the first that is 0 or more after a negative one, -1 for an
** empty zone (cmosymbl_check.cpp). */
int cmo_check_zone_index_dependency(CMO *cmop, int32_t *countp, int32_t **vectp);
/* Deal clock. */
int cm_cdu_date_to_curper(CMO *cmop, int64_t cdu_date);
void cm_setup_deal_abs_clock_info(CMO *cmop);
int cm_deal_paydate_to_curper(CMO *cmop, int64_t paydate);
/* Sets the deal's termination date (also for the payment rules with the
** flag); 1 when it changed. */
int cm_set_deal_terminate_date(CMO *cmop, int64_t date, int also_payrule);
/* Sets the reinvestment end date; 1 when it changed. */
int cm_set_deal_reinv_end_date(CMO *cmop, int64_t date);
void cm_fill_t_hist_vreported(CMO *cmop, struct TRANCHE *trp, int period, const T_REPORTED *reportedp, int mode);
/* The deal pay date of an update month, the update month of a deal pay
** date, the deal pay date of a period. */
int64_t cm_cdu_date_to_deal_paydate(CMO *cmop, int64_t cdu_date);
int64_t cm_deal_paydate_to_cdu_date(CMO *cmop, int64_t paydate);
int64_t cm_curper_to_deal_paydate(CMO *cmop, int period);
/* The tranche's original balance as of the dates (the sum over its blocks);
** the factor-weighted sum goes to the last argument when given. */
double cm_get_tr_orig_bal(CMO *cmop, struct TRANCHE *trp, int flag, int64_t date1, int64_t date2, double *factor_sump);
/* The deal's balance totals; selector 10 with basis 1 gives the tranches'
** original balances at the first and the latest update dates. */
double cmo_calc_bals(CMO *cmop, int selector, int basis, double *out1p, double *out2p);

#endif
