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
** and MERGE_INTO_CDI records, which have their own entries). The caller
** applies the current-state gate of the records that have one. Returns 1
** when the code is one of these records, 0 when it is not. */
int cm_pars_deal_info_record(CMO *cmop, int code);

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
/* MERGE_INTO_CDI: a kind and a quoted string, added with a newline. */
void cm_pars_merge_into_cdi(CMO *cmop);

/* ---- Predefined variables and the parse-control callback ---- */

/* Applies the host's predefined-variable list to the deal. */
void cm_setup_predefined_vars(CMO *cmop, const char *list);
/* Calls the top deal's altu_parse_control_fcn for the stage, once per
** stage and only in rising stage order. */
void cm_call_parse_control_fcn(CMO *cmop, int stage);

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

void cm_pars_optional_redemption(CMO *cmop);
void cm_pars_cdu_optredeem(CMO *cmop);
void cm_pars_irr(CMO *cmop);
void cm_pars_make_whole_amt(CMO *cmop);

/* ---- Services of later subsystems (placeholders until they land) ---- */

/* Deal declarations. */
int cm_pars_varname2(CMO *cmop, int must_exist, int create_mode, int allow_index);
void cm_pars_define_macro(CMO *cmop);
void cm_set_not_at_trading_accuracy(CMO *cmop, const char *reason);
/* Value and predefined mark of a variable the predefined list declares: a
** number (has_value set) as current and previous value, or a string. */
void cm_set_predefined_definevar(CMO *cmop, int varno, int has_value, double value, const char *strval);
/* Collateral and loan-term records. */
struct BUSINESSDAY *cmo_pars_businessday(CMO *cmop, int mode, int *explicit_emptyp);
struct BDCENTER *cm_setup_bdcenter_TS(void *unused, CMO *cmop, const char *name, int load);
int cm_pars_scenario_vect(CMO *cmop, int max_periods, double *vect);
/* Groups. */
int cm_pars_group(CMO *cmop);
int cm_pars_maybe_group(CMO *cmop);
/* Deal formulas. */
EXPR cm_pars_expr_full(CMO *cmop, int a, int b, int c, int check, int d);
double cm_eval_expr(CMO *cmop, EXPR exprp);
/* Symbol evaluation. */
int cm_has_definedvar(CMO *cmop, const char *name);
/* Whether a formula uses the symbols or deal functions a check kind asks
** about (kind 2: a coupon formula). */
int cm_symbl_check_in_expr(CMO *cmop, int kind, EXPR exprp);
/* While the deal collects index dependencies, adds the indexes of the
** current zone to the vector (without repeats). */
void cmo_check_zone_index_dependency(CMO *cmop, int32_t *countp, int32_t **vectp);
/* Deal clock. */
int cm_cdu_date_to_curper(CMO *cmop, int64_t cdu_date);
void cm_setup_deal_abs_clock_info(CMO *cmop);
int cm_deal_paydate_to_curper(CMO *cmop, int64_t paydate);
void cm_fill_t_hist_vreported(CMO *cmop, struct TRANCHE *trp, int period, const T_REPORTED *reportedp, int mode);
/* Interface workers. */
void cm_dealportstr_decode(CMO *cmop);

#endif
