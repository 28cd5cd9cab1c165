/*
** Deal symbol and function name tables, and the #var table.
*/
#include "engine/symbols/cmosymbl.h"

#include <cstring>
#include <string>

#include "engine/lang/cmodefine.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_mem.h"

// Builds a deal's name tables from static null-ended lists, and keeps the deal's numbered #var
// entries with their name hash. A name's place in its list fixes its number, so reordering a list
// renumbers symbols or functions. cm_init_cmosymbl adds the built-in #vars, then joins the five
// function lists into one numbered range that cm_fcn_family splits again. #vars come and go
// through cm_addnew_symvar and cm_remove_symvar, which hand freed numbers on by way of a state
// byte and a deal flag. Values are read through cmsymbl_get_symvar_value, which brings defined
// variables up to date first. cm_free_cmosymbl undoes it all when the deal is released.
const char *const lcl_symnames[] = {
    "DBAL", "ORIG_DBAL", "COLL_BV", "BOND_VALUE", "ACCRUAL", "SPREAD", "PDA", "CONSTRAINED", "CURDATE",
    "COLLECTION", "COLL_NETRATE", "COLL_GROSSRATE", "COLL_NETMARGIN", "COLL_GROSSMARGIN", "EXCESS_INT_RATE",
    "EXCESS_INT_AMT", "VERY_OLD_EXPENSE", "SUPPORTED_DBAL", "ORIG_SUPPORTED_DBAL", "xxxDELINQ_RECOVER",
    "DELINQ_LOSS_ACCUM", "HAZARD_LIQUIDATE", "HAZARD_NET_LOSS", "HAZARD_RECOVER", "HAZARD_LOSS_ACCUM",
    "BANKRUPT_LIQUIDATE", "BANKRUPT_NET_LOSS", "BANKRUPT_RECOVER", "BANKRUPT_LOSS_ACCUM", "FRAUD_LIQUIDATE",
    "FRAUD_NET_LOSS", "FRAUD_RECOVER", "FRAUD_LOSS_ACCUM", "DBAL_PCT", "CURMONTH", "CREDIT_ENHANCEMENT",
    "CROSSOVER_DATE", "DEAL_AT_PRICING", "COLL_PREV_BV", "SHIFT%", "SHIFTR%", "PASS_THRU_RATE",
    "MASTER_SERV_RATE", "MASTER_SERV_AMT", "COLL_MIN_RATE", "EXCESS_SUB_AMT", "COLL_NETRATE_MTGDUE",
    "DEAL_PURE_IO", "DEAL_NAME", "SCENARIO", "SETTLE_DATE", "CLOSE_DATE", "CF_REINV_INCOME", "IS_PAYMONTH",
    "DEAL_TERMINATE_DATE", "TRIG_EFFECTIVE_NO", "TRIG_EFFECTIVE_YES", "TRIG_EFFECTIVE_ALWAYSPASS",
    "DEAL_SETTLEMENT_DATE", "DEAL_FIRST_PAYDATE", "DEAL_PAYRULE_PER", "CURLINE", "TRIG_EFFECTIVE_ALWAYSFAIL",
    "TRIGVAL_PASS", "TRIGVAL_FAIL", "COLLAT_DETERMINATION_DATE", "COLL_NET_LIFECAP", "COLL_END_NETRATE",
    "REINV_END_DATE", "RUNNING_PARSE_TIME_CF", "PMT2PMT_MODE", "TIMESERIES_MODE", "CF_REINV_RATE", "ORIG_EXPR",
    "COLL_REMTERM", "COLLATPER", "HAZARD_LIMIT", "BANKRUPT_LIMIT", "FRAUD_LIMIT", "LATEST_MATURITY_DATE",
    "PREV_TR_INTPMT_NAVAL", "FIRST_REDEEMABLE_DATE_UNKNOWN", "RESULT_DEFERCLAIM_NA", "PREV_PAYRULE_MONTH",
    "PREV_PAYRULE_DATE", nullptr};

/* Position 75 of the exp family is a slot no formula can name. */
const char *const lcl_fcnnames_exp[] = {
    "SYMVAR", "LOAN", "COLL", "CONST_SYMVAR", "XRS_FRAC", "TRIGGER", "SCHED_AMOUNT", "CREDIT_ENHANCEMENT",
    "COLL_P_MISC", "COLL_I_MISC", "POOL", "ASSET", "PHASEVAL", "LOAN_STUDENT", "LOAN_ARREARAGE", "PREPAY_SPEED",
    "AVG_COLL", "PV_POOL", "SCHAM_PV_POOL", "PV_CLASS", "ABS_SUMMARY_INFO", "OPTREDEEM", "TREAS", "AGGINFO",
    "LOOKUP_TBL", "LOOKUP", "COLLAT_SUM", "CDOTEST", "LAGVAR_ACCUM", "LAGVAR", "SUB_SHARE", "ENTITLED_PRINCPMT",
    "SUPPORT_PCT", "ORIG_SUPPORT_PCT", "PAYRULE_CONTROL", "DAYCOUNT", "RATING_CODE", "EXPENSE", "IRR",
    "CDOTEST_WAVG_WITH_IDL", "FIND_COLLAT_STSUM", "MAKE_WHOLE_AMT_CALC", "MAKE_WHOLE_AMT", "INDEX", "XIRR",
    "OC_INFO", "OC_CALC", "HEDGE", "FEATURE", "STSUM_INFO", "DEAL_EVAL", "PMT2PMT_EVAL", "TIMESERIES_EVAL",
    "CLASS_FORECAST", "DC_DAYS_DIFF", "PASS_THRU_RATE", "BLOCKNO", "IS_PAYMONTH", "DEFINED", "ERRCHK",
    "PV_CLASS_GENERIC", "PV_CLASS_PENALTY", "EXCHANGE_RATE", "LOANYM", "LOAN_RMTG", "COLL_RMTG", "COLL_STUDENT",
    "PV_HEDGE", "LOAN_UNMODIFIED", "COLL_UNMODIFIED", "LOAN_MODIFIED", "COLL_MODIFIED", "EVAL_FLOAT_STICKY",
    "PREV_TR_INTPMT", "EVAL_WITH_RESET_NEAR_ZERO_TOL", "???", "ASSET_LEASE", "ASSET_NEXT_LEASE",
    "PREV_CREDIT_ENHANCEMENT", "LOAN_ADDL_BVINFO", "COLL_ADDL_BVINFO", "DRSF_INFO", "LOAN_ATTR", "CONSTANT",
    "INIT_COLLECTION_ACCOUNT", "EVAL_WITH_ERRVAL", nullptr};

// Runs parallel to lcl_fcnnames_exp: 86 entries in the same order, then a closing 0. LOAN, POOL
// and ASSET at positions 1, 10 and 11 all hold 4, for example. A name added to or moved in that
// list needs the same change here, or every later entry shifts against its name.
const int lcl_explicit_family_types[] = {
    32, 4,  28, 32, 5,   50,  103, 23,  18,  27,  4,   4,   45,  48,  47,  20,  43,  6,  6,   7,  34, 37,
    38, 39, 40, 16, 31,  53,  55,  55,  57,  58,  59,  60,  61,  44,  63,  66,  69,  70, 71,  128, 72, 87,
    76, 78, 79, 82, 88,  89,  91,  93,  94,  77,  95,  96,  74,  74,  97,  100, 101, 102, 104, 105, 106, 107,
    108, 109, 111, 112, 113, 114, 31, 116, 31, 30, 119, 119, 22, 123, 124, 126, 127, 31,  129, 31,  0};

// Follows the 86 exp names, so with the numbering starting at 0 this family covers 86 to 96 and
// PARSEVAL_ERRCHK is 96.
const char *const lcl_fcnnames_num[] = {"U",          "UFCN",       "OPTIMIZER_TEST_CURDATE",
                                        "STD_XRSFRAC_CALC", "xxMINMAX", "RATIO$",
                                        "GET_SYMVAR", "SET_SYMVAR", "SNAME",
                                        "TR_BLOCKNO", "PARSEVAL_ERRCHK", nullptr};

// Eight names, 97 to 104 when the numbering starts at 0.
const char *const lcl_fcnnames_tr[] = {"ORIG_TBAL", "TBAL", "MATURITY_DATE", "TR_NAME", "IMPLIED_WRITEDOWN",
                                       "UNREALIZED_WRITEDOWN_ACCUM", "TRNO", "LEGAL_MATURITY_DATE", nullptr};

// Sixty names, 105 to 164 when the numbering starts at 0. BLOCKNO also stands in the exp list, so
// a search by name over the joined list finds the exp one.
const char *const lcl_fcnnames_blk[] = {
    "ORIG_BBAL", "BBAL", "BBAL_NOPIK", "SUPPORTED_BBAL", "ORIG_SUPPORTED_BBAL", "ACCRUAL_OF", "PRINCPMT", "INTPMT",
    "ORIG_DBAL_PCT", "DBAL_PCT", "PDA", "EXCEED_ORIG_PCT", "OPTIMAL_INTPMT_NON_PAYMONTH", "OPTIMAL_INTPMT",
    "OPTIMAL_PRINCPMT", "COUPON", "SHARE", "MARGIN", "INTSHORT_ACCUM", "PRINCSHORT_ACCUM", "INDEXVAL",
    "xxxORIG_SUPPORT_PCT", "ALLOC_SHORTFALL", "HAS_EXCESS_SUB", "BLOCKNO", "NDAYS_ACCRUE_INT", "CASH_ACCOUNT",
    "COUPONCAP_SHORTFALL", "COUPONCAP_ACCUM_SHORTFALL", "WDBAL_ACCUM", "WDBALINT_ACCUM", "WDBALINT",
    "xxxx_INTERNAL_USE_INTSHORT_LOSS_ACCUM", "INTSHORT_COMPOUND", "INTSHORT_PAYBACK", "INTSHORT_CURRENT",
    "CAPPED_OPTIMAL_INTPMT", "EXCESS_SUB_AMT", "NOTIONAL_BBAL", "NS_INTSHORT_FULL", "NS_INTSHORT_PART",
    "NS_INTSHORT_SSRA", "NS_INTSHORT", "NS_INTSHORT_ACCUM_FULL", "NS_INTSHORT_ACCUM_PART", "NS_INTSHORT_ACCUM_SSRA",
    "NS_INTSHORT_ACCUM", "TOTAL_PAYBACK_DUE", "COUPONCAP_SHORTFALL_PAYBACK", "PRINCSHORT_CURRENT",
    "WDBALINT_PAYBACK", "PREV_BBAL", "AVG_COUPON", "AVG_MARGIN", "PRINCSHORT_PAYBACK", "PREPAYPENALTY_PMT",
    "HAS_EXPLICIT_MORE_INT_PAYRULE", "BBAL_NOWD", "PREV_BBAL_NOWD", "PREV_WDBAL_ACCUM", nullptr};

// The last 38 names, 165 to 202 when the numbering starts at 0. Several spellings, such as
// COLL_NETRATE, are also deal symbols in lcl_symnames; the two lists are numbered separately.
const char *const lcl_fcnnames_grp[] = {
    "GROUPNO", "COLL_NETRATE", "COLL_GROSSRATE", "SHIFT%", "SHIFTR%", "COLL_NETMARGIN", "COLL_GROSSMARGIN",
    "COLL_NETRATE_MTGDUE", "COLL_MIN_RATE", "GROUP_NAME", "MASTER_SERV_RATE", "MASTER_SERV_AMT",
    "EXCESS_INT_RATE", "EXCESS_INT_AMT", "xxxDELINQ_LIQUIDATE", "xxxDELINQ_NET_LOSS", "xxxDELINQ_RECOVER",
    "DELINQ_LOSS_ACCUM", "HAZARD_LIQUIDATE", "HAZARD_NET_LOSS", "HAZARD_RECOVER", "HAZARD_LOSS_ACCUM",
    "BANKRUPT_LIQUIDATE", "BANKRUPT_NET_LOSS", "BANKRUPT_RECOVER", "BANKRUPT_LOSS_ACCUM", "FRAUD_LIQUIDATE",
    "FRAUD_NET_LOSS", "FRAUD_RECOVER", "FRAUD_LOSS_ACCUM", "COLLECTION", "COLL_NET_LIFECAP", "COLL_END_NETRATE",
    "COLL_REMTERM", "HAZARD_LIMIT", "BANKRUPT_LIMIT", "FRAUD_LIMIT", "CF_REINV_INCOME", nullptr};

// Each name here must also stand in one of the five family lists, because cm_init_cmosymbl raises
// a fatal error for one it cannot find.
const char *const lcl_fcnnames_optimizable[] = {"GROUPNO", "FEATURE",    "LOOKUP", "RATING_CODE",
                                                "CONST_SYMVAR", "OPTIMIZER_TEST_CURDATE", "TRNO", "BLOCKNO",
                                                "TR_BLOCKNO", "COLL",   "CONSTANT", nullptr};

// The length of this list also marks where a deal's own CDOTEST names begin, and cm_free_cmosymbl
// relies on that to tell constants from copies.
const char *const lcl_cdotest_name_list[] = {"MD_DIVERSITY",          "MD_AVG_DEBT_RATING",  "SP_MIN_AVG_REC_RATE",
                                             "AVG_LIFE",              "MD_DIVERSITY_NP",     "MD_AVG_DEBT_RATING_NP",
                                             "SP_MIN_AVG_REC_RATE_NP", "AVG_LIFE_NP",        "FT_AVG_DEBT_RATING",
                                             "FT_AVG_DEBT_RATING_NP", nullptr};

const char *const cmo_assign_symnames[] = {"CROSSOVER_DATE", "DELINQ_LOSS_ACCUM", nullptr};
const char *const cmo_assign_fcnnames[] = {"COLL_P_MISC", "XRS_FRAC",    "PHASEVAL",          "COLL",
                                           "DELINQ_LOSS_ACCUM", "COLL_I_MISC", "CREDIT_ENHANCEMENT", nullptr};
const char *const cmo_qa_cf_independent_symnames[] = {"ORIG_DBAL",           "CURDATE",          "CURMONTH",
                                                      "DEAL_PAYRULE_PER",    "DEAL_TERMINATE_DATE",
                                                      "DEAL_FIRST_PAYDATE", "DEAL_SETTLEMENT_DATE", nullptr};
const char *const cmo_qa_cf_independent_fcnnames[] = {"SYMVAR", "INDEX",        "LOOKUP_TBL",
                                                      "LOOKUP", "SCHED_AMOUNT", "DAYCOUNT", nullptr};
// The order gives the numbers: cm_init_cmosymbl adds these to an empty #var table, so V0 becomes 0
// and V9 becomes 9.
const char *const v0_v9_list[] = {"V0", "V1", "V2", "V3", "V4", "V5", "V6", "V7", "V8", "V9", nullptr};
// Position and lag agree only for 0 to 12; position 13 stands for lag -1.
const char *const cmo_lagmon_num_list[] = {"0", "1", "2",  "3",  "4",  "5",  "6", "7",
                                           "8", "9", "10", "11", "12", "-1", nullptr};

namespace {

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

// Takes a count of elements, not bytes. Callers leave some slots unwritten, above all the closing
// null of the name lists, so the memory must come back zeroed.
template <class T>
T *zalloc_n(CMO *cmop, int64_t n)
{
    return (T *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(T), sys_of(cmop), nullptr);
}

// Counts the names without the closing null, so callers that need an ended copy allocate one more.
int count_list(const char *const *list)
{
    int n = 0;
    while (list[n]) n++;
    return n;
}

// Compares exactly, case included, and answers the first match, so a name held by two families
// resolves to the earlier family. The list must end in a null.
int find_in_list(const char *const *list, const char *name)
{
    for (int i = 0; list[i]; i++)
        if (strcmp(list[i], name) == 0) return i;
    return -1;
}

} // namespace

void cm_init_cmosymbl(CMO *cmop)
{
    // Must run while the #var table is empty: cmsymbl_get_symvar_value treats numbers up to 9 as
    // these built-ins. The first call also creates the name hash.
    for (int i = 0; v0_v9_list[i]; i++) cm_addnew_symvar(cmop, v0_v9_list[i], 0.0);

    // A symbol's number is this starting count plus its position in lcl_symnames.
    const int base = cmop->cmo_nsymnames;
    cmop->cmo_nsymnames += count_list(lcl_symnames);
    // One slot more than the names, for the closing null.
    cmop->cmo_symnames = zalloc_n<const char *>(cmop, cmop->cmo_nsymnames + 1);
    cmop->cmo_symname_used = zalloc_n<unsigned char>(cmop, cmop->cmo_nsymnames + 1);
    for (int i = 0; lcl_symnames[i]; i++) cmop->cmo_symnames[base + i] = lcl_symnames[i];
    // Built only after the list is filled, since the hash is made from the names in it.
    if (!norvasys_make_hash_table((char **)cmop->cmo_symnames, cmop->cmo_nsymnames, cmo_hash_table_bits[14],
                                  sys_of(cmop), &cmop->cmo_symname_hash))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");

    const char *const *families[5] = {lcl_fcnnames_exp, lcl_fcnnames_num, lcl_fcnnames_tr, lcl_fcnnames_blk,
                                      lcl_fcnnames_grp};
    // The families are laid end to end. Starting from 0 the starts are 0, 86, 97, 105 and 165 and
    // the total is 203; cm_fcn_family relies on the ranges touching without overlap.
    int total = cmop->cmo_nfcnnames;
    for (int f = 0; f < 5; f++) {
        cmop->cmo_fcn_start[f] = total;
        cmop->cmo_fcn_count[f] = count_list(families[f]);
        total += cmop->cmo_fcn_count[f];
    }
    cmop->cmo_nfcnnames = total;
    // The extra slot is the null at which the find_in_list calls below stop, so they need this
    // list complete.
    cmop->cmo_fcnnames = zalloc_n<const char *>(cmop, total + 1);
    for (int f = 0; f < 5; f++)
        for (int i = 0; i < cmop->cmo_fcn_count[f]; i++) cmop->cmo_fcnnames[cmop->cmo_fcn_start[f] + i] = families[f][i];

    // These numbers are looked up once here so that later code can compare function numbers
    // instead of names.
    cmop->cmo_fcnno_parseval_errchk = find_in_list(cmop->cmo_fcnnames, "PARSEVAL_ERRCHK");
    cmop->cmo_fcnno_index = find_in_list(cmop->cmo_fcnnames, "INDEX");
    cmop->cmo_fcnno_symvar = find_in_list(cmop->cmo_fcnnames, "SYMVAR");
    // -1 is no function's number, so cm_in_loan_function answers 0 until a function is set.
    cmop->cmo_cur_fcnno = -1;

    // One flag for each function number, 1 for the names in lcl_fcnnames_optimizable and 0 for the
    // rest.
    cmop->cmo_fcn_optimizable = zalloc_n<unsigned char>(cmop, total + 2);
    for (int i = 0; lcl_fcnnames_optimizable[i]; i++) {
        const int n = find_in_list(cmop->cmo_fcnnames, lcl_fcnnames_optimizable[i]);
        if (n < 0) {
            std::string msg = std::string("\"") + lcl_fcnnames_optimizable[i] +
                              "\" defined in lcl_fcnnames_optimizable is not in use";
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
            // cm_errdie can return when error checking is turned down; skipping the name then
            // keeps -1 from being used as an index.
            continue;
        }
        cmop->cmo_fcn_optimizable[n] = 1;
    }

    // A single slot, the closing null: this restricted list holds no symbols at all.
    cmop->cmo_stdvar_symnames = zalloc_n<const char *>(cmop, 1);
    const int sv = cmop->cmo_fcnno_symvar < 0 ? 0 : cmop->cmo_fcnno_symvar;
    cmop->cmo_stdvar_fcnnames = zalloc_n<const char *>(cmop, sv + 2);
    for (int i = 0; i < sv; i++) cmop->cmo_stdvar_fcnnames[i] = "???";
    cmop->cmo_stdvar_fcnnames[sv] = "SYMVAR";

    // Sized for the largest number of kinds, so names of the deal's own can be added behind the
    // built-in ones without moving the list.
    cmop->cmo_cdotest_names = zalloc_n<const char *>(cmop, CMO_MAX_CDOTEST_KINDS + 1);
    for (int i = 0; lcl_cdotest_name_list[i]; i++) cmop->cmo_cdotest_names[i] = lcl_cdotest_name_list[i];
    cmop->cmo_ncdotest_names = count_list(lcl_cdotest_name_list);
}

// Each pointer is cleared and each count set to 0 after its release, so nothing later finds a
// freed list through the deal. The lists of names hold borrowed pointers, so for them only the
// array is freed.
void cm_free_cmosymbl(CMO *cmop)
{
    NORVASYS *sysp = sys_of(cmop);
    norvasys_free(cmop->cmo_symnames, 0, sysp, nullptr);
    cmop->cmo_symnames = nullptr;
    norvasys_free(cmop->cmo_symname_used, 0, sysp, nullptr);
    cmop->cmo_symname_used = nullptr;
    Norvasys_free_hash_table(&cmop->cmo_symname_hash, sysp, nullptr);
    norvasys_free(cmop->cmo_fcnnames, 0, sysp, nullptr);
    cmop->cmo_fcnnames = nullptr;
    norvasys_free(cmop->cmo_fcn_optimizable, 0, sysp, nullptr);
    cmop->cmo_fcn_optimizable = nullptr;
    norvasys_free(cmop->cmo_stdvar_symnames, 0, sysp, nullptr);
    cmop->cmo_stdvar_symnames = nullptr;
    norvasys_free(cmop->cmo_stdvar_fcnnames, 0, sysp, nullptr);
    cmop->cmo_stdvar_fcnnames = nullptr;
    /* the built-in names are constants; the deal's own are its copies */
    const int builtin = count_list(lcl_cdotest_name_list);
    // Starts behind the 10 built-in names, because those are string constants and must not be
    // freed. The test of the list covers a deal whose set-up did not get this far.
    for (int i = builtin; cmop->cmo_cdotest_names && i < cmop->cmo_ncdotest_names; i++)
        norvasys_free((void *)cmop->cmo_cdotest_names[i], 0, sysp, nullptr);
    norvasys_free(cmop->cmo_cdotest_names, 0, sysp, nullptr);
    cmop->cmo_cdotest_names = nullptr;
    cmop->cmo_nsymnames = cmop->cmo_nfcnnames = cmop->cmo_ncdotest_names = 0;

    for (int i = 0; cmop->cmo_symvars && i < cmop->cmo_n_definevars; i++) {
        if (SYMVAR_INFO *ep = cmop->cmo_symvars[i]) {
            // The name goes before the entry that points at it. cmo_definevar_names holds the same
            // pointers, so further down only its array is released; freeing its strings would free
            // each name twice.
            norvasys_free(ep->symvar_name, 0, sysp, nullptr);
            norvasys_free(ep, sizeof(SYMVAR_INFO), sysp, nullptr);
        }
    }
    norvasys_free(cmop->cmo_symvars, 0, sysp, nullptr);
    cmop->cmo_symvars = nullptr;
    norvasys_free(cmop->cmo_definevar_names, 0, sysp, nullptr);
    cmop->cmo_definevar_names = nullptr;
    cmop->cmo_n_definevars = cmop->cmo_symvar_cap = 0;
    norvasys_free(cmop->cmo_rolling_bases, 0, sysp, nullptr);
    cmop->cmo_rolling_bases = nullptr;
    cmop->cmo_n_rolling_bases = 0;
}
CM_RELEASE_HOOK(CMO_REL_SYMBOL_TABLE, cm_free_cmosymbl); /* released with the deal (cm_free) */

// Compares with 1, the place of LOAN in lcl_fcnnames_exp with the exp family starting at 0. POOL
// (10) and ASSET (11) answer 0.
int cm_in_loan_function(CMO *cmop) { return cmop->cmo_cur_fcnno == 1 ? 1 : 0; }

// Lag 0 gives 9001, 12 gives 9013 and -1 gives 9501. Lags must stay at or below 499, since 500
// would also give 9501.
int cm_encode_lagmon(CMO *, int lag) { return lag >= 0 ? 9001 + lag : 9500 - lag; }

int cm_decode_lagmon(CMO *, int code)
{
    // Reverses cm_encode_lagmon: 9013 leaves 12, which is the lag itself; 9501 leaves 500, above
    // 499, so the lag is 499 - 500 = -1.
    const int d = code - 9001;
    return d <= 499 ? d : 499 - d;
}

int cm_fcn_family(CMO *cmop, int fcnno)
{
    // Each family owns its start up to, but not including, start plus count. Number 86 is thus the
    // first num function and not an exp one.
    for (int f = 0; f < 5; f++)
        if (fcnno >= cmop->cmo_fcn_start[f] && fcnno < cmop->cmo_fcn_start[f] + cmop->cmo_fcn_count[f]) return f;
    return -1;
}

/* ---- The #var table ---- */

SYMVAR_INFO *cm_symvar_entry(CMO *cmop, int varno)
{
    // Rejects numbers outside the table, so callers may pass a failed lookup's negative number. A
    // freed entry is still returned; callers that care must test symvar_state.
    if (varno < 0 || varno >= cmop->cmo_n_definevars || !cmop->cmo_symvars) return nullptr;
    return cmop->cmo_symvars[varno];
}

// Answers the number of the new #var: the lowest freed number if there is one, else the next
// number at the end. The entry keeps its own copy of the name, and that same copy is the hash key.
// Both value and starting value are set to the given value.
int cm_addnew_symvar(CMO *cmop, const char *name, double value)
{
    NORVASYS *sysp = sys_of(cmop);
    if (!cmop->cmo_definevar_hash && !norvasys_make_hash_table(nullptr, 0, 12, sysp, &cmop->cmo_definevar_hash))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
    // Set by cm_remove_symvar; without it each new #var would cost a scan of the whole table.
    // Every number below cmo_n_definevars has an entry, so the scan need not test for null.
    if (cmop->cmo_symvar_free_flag) {
        for (int i = 0; i < cmop->cmo_n_definevars; i++) {
            SYMVAR_INFO *ep = cmop->cmo_symvars[i];
            if (ep->symvar_state != SYMVAR_FREE) continue;
            char *copy = norvasys_cpymalloc(name, sysp, nullptr);
            // A non-zero answer is a failure. The new name is entered before the old one is
            // released, so on failure the entry is still a valid free one and only the copy has to
            // go.
            if (norvasys_add_to_hash_table(cmop->cmo_definevar_hash, copy, i, sysp)) {
                norvasys_free(copy, 0, sysp, nullptr);
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
                return -1;
            }
            norvasys_free(ep->symvar_name, 0, sysp, nullptr);
            // Clears all that the former #var left behind, such as its array length and rolling
            // base, and with 0 sets the state back to SYMVAR_LIVE.
            memset(ep, 0, sizeof *ep);
            ep->symvar_name = copy;
            // The parallel list still held the name just freed, so it must be pointed at the new
            // copy.
            cmop->cmo_definevar_names[i] = copy;
            ep->symvar_value = ep->symvar_init_value = value;
            return i;
        }
        // The scan found no free entry, so later calls go straight to the end of the table.
        cmop->cmo_symvar_free_flag = 0;
    }
    const int n = cmop->cmo_n_definevars;
    // Both arrays grow together under one capacity: 0, 20, 60, 140 and so on. Each has one slot
    // more than the capacity, so a null follows the last entry even when the table is full.
    if (n >= cmop->cmo_symvar_cap) {
        const int old_cap = cmop->cmo_symvar_cap;
        const int cap = 2 * old_cap + 20;
        // Taken before the first array is replaced, as the test for an existing array would
        // otherwise always succeed. Growing from 20 to 60 keeps 21 pointers and clears the 40 new
        // ones.
        const int64_t old_bytes = cmop->cmo_symvars ? (int64_t)(old_cap + 1) * (int64_t)sizeof(void *) : 0;
        const int64_t new_bytes = (int64_t)(cap + 1) * (int64_t)sizeof(void *);
        cmop->cmo_symvars = (SYMVAR_INFO **)norvasys_realloc(cmop->cmo_symvars, old_bytes, new_bytes, sysp, nullptr);
        memset((char *)cmop->cmo_symvars + old_bytes, 0, (size_t)(new_bytes - old_bytes));
        cmop->cmo_definevar_names =
            (char **)norvasys_realloc(cmop->cmo_definevar_names, old_bytes, new_bytes, sysp, nullptr);
        memset((char *)cmop->cmo_definevar_names + old_bytes, 0, (size_t)(new_bytes - old_bytes));
        cmop->cmo_symvar_cap = cap;
    }
    char *copy = norvasys_cpymalloc(name, sysp, nullptr);
    SYMVAR_INFO *ep = nullptr;
    // Until the entry is put in the table, cm_free_cmosymbl cannot reach it or the name. The
    // second function therefore releases both when an error leaves the first.
    cm_run_trapped(
        cmop,
        [&] {
            ep = zalloc_n<SYMVAR_INFO>(cmop, 1);
            if (norvasys_add_to_hash_table(cmop->cmo_definevar_hash, copy, n, sysp))
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, NORVA_OUT_OF_MEMORY_MSG, "", "");
        },
        [&] {
            norvasys_free(ep, sizeof(SYMVAR_INFO), sysp, nullptr);
            norvasys_free(copy, 0, sysp, nullptr);
        });
    // From here on nothing can fail. The count is raised only after both arrays hold the entry, so
    // no number in range is without one.
    ep->symvar_name = copy;
    ep->symvar_value = ep->symvar_init_value = value;
    cmop->cmo_symvars[n] = ep;
    cmop->cmo_definevar_names[n] = copy;
    cmop->cmo_n_definevars = n + 1;
    if (cmop->cmo_symvar_watch) cmop->cmo_symvar_changed = 1;
    return n;
}

// Frees the number but keeps the entry, so other #vars keep their numbers. An unknown or already
// freed number is ignored.
void cm_remove_symvar(CMO *cmop, int varno)
{
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno);
    if (!ep || ep->symvar_state == SYMVAR_FREE) return;
    // The declaration is removed while the entry still has its name and number, and the pointer is
    // cleared so that no lookup returns it afterwards.
    if (ep->symvar_definevarp) {
        cm_remove_definevar(cmop, ep->symvar_definevarp);
        ep->symvar_definevarp = nullptr;
    }
    // Must come before the name is changed: the hash holds this very string as its key and could
    // not find it once overwritten.
    norvasys_delete_from_hash_table(cmop->cmo_definevar_hash, ep->symvar_name, sys_of(cmop));
    // Overwriting needs two bytes; an empty name has only its closing null and is left alone.
    if (ep->symvar_name[0]) {
        ep->symvar_name[0] = '?';
        ep->symvar_name[1] = '\0';
    }
    ep->symvar_state = SYMVAR_FREE;
    cmop->cmo_symvar_free_flag = 1;
}

// Answers the declaration, or NULL for a number without one. Either output pointer may be NULL;
// those given are cleared first, so they are never left unset. *stdvpp is filled only for a
// standardized variable, one with dv_stdvar_type of 0 or more.
DEFINEVAR *cm_definevarp_from_bucketno(CMO *cmop, int varno, DEFINEVAR **dvpp, DEFINEVAR **stdvpp)
{
    if (dvpp) *dvpp = nullptr;
    if (stdvpp) *stdvpp = nullptr;
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno);
    DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
    if (dvp && dvpp) *dvpp = dvp;
    if (dvp && stdvpp && dvp->dv_stdvar_type >= 0) *stdvpp = dvp;
    return dvp;
}

DEFINEVAR *cm_definevarp_from_name(CMO *cmop, const char *name)
{
    if (!name || !cmop->cmo_definevar_hash) return nullptr;
    const int v = norvasys_hash_lookup(name, (int)strlen(name), cmop->cmo_definevar_hash);
    // Number 0 counts as not found here, so V0 never yields a declaration by name.
    if (v <= 0) return nullptr;
    return cm_definevarp_from_bucketno(cmop, v, nullptr, nullptr);
}

// Answers 1 for a live #var with or without a declaration, despite the name. An undefined or freed
// one gives 0, as does an unknown name through the NULL from cm_symvar_entry.
int cm_has_definedvar(CMO *cmop, const char *name)
{
    if (!name || !cmop->cmo_definevar_hash) return 0;
    const int v = norvasys_hash_lookup(name, (int)strlen(name), cmop->cmo_definevar_hash);
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
    return ep && ep->symvar_state == SYMVAR_LIVE ? 1 : 0;
}

// Turns an element of a rolling array into the slot that holds it in the period, so values stay in
// place while their index ages. With base 20, upper index 2 (3 slots) and cmo_collat_per_base 1,
// element 21 in period 5 is (5 - 1 - 1) % 3 = 0, slot 20; in period 6 the same slot answers to
// element 22. Other #vars keep their number.
int cm_translate_rolling_array(CMO *cmop, int varno, int period)
{
    SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno);
    if (!ep || ep->symvar_rolling_base == 0) return varno;
    const int b = ep->symvar_rolling_base;
    SYMVAR_INFO *bp = cm_symvar_entry(cmop, b);
    const int len = (bp ? bp->symvar_upper_index : 0) + 1;
    int d = (period - cmop->cmo_collat_per_base - (varno - b)) % len;
    // The C++ remainder takes the sign of the dividend: in period 1 of that example element 21
    // gives -1, which becomes 2, slot 22.
    if (d < 0) d += len;
    return b + d;
}

double cmsymbl_get_symvar_value(CMO *cmop, int v, int first, int last, SYMVAR_INFO *entryp, int no_check, int mode)
{
    // The built-in V0 to V9 have no elements, so first and last are ignored and the stored value
    // is the answer.
    if (v <= 9) {
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
        return ep ? ep->symvar_value : 0.0;
    }
    // Without first the range starts at v itself, and without last it is one element. The range
    // may run downwards: first 3 and last 1 add elements 3, 2 and 1.
    const int lo = first >= 0 ? v + first : v;
    const int hi = last >= 0 ? v + last : lo;
    const int step = lo < hi ? 1 : -1;
    double sum = 0.0;
    for (int i = lo;; i += step) {
        int slot = i;
        // The declaration is looked up under element i, but the value is computed into and read
        // from the translated slot.
        if (entryp && entryp->symvar_rolling_base) slot = cm_translate_rolling_array(cmop, i, cmop->cmo_curper);
        SYMVAR_INFO *ei = cm_symvar_entry(cmop, i);
        if (ei && ei->symvar_definevarp)
            cm_eval_dynamic_definevar_full(cmop, slot, ei->symvar_definevarp, cmop->cmo_collat_per, no_check, mode);
        // Read after the evaluation above, which may have just changed it. A number outside the
        // table adds nothing.
        if (SYMVAR_INFO *es = cm_symvar_entry(cmop, slot)) sum += es->symvar_value;
        // Tested at the end of the pass, so a single element is added once and both directions
        // stop on the last one.
        if (i == hi) break;
    }
    return sum;
}

int cmsymbl_credit_info_need_cbtp(CMO *, int selector) { return selector >= 5 && selector <= 7; }
