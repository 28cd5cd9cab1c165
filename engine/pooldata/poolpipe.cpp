/*
** Pool pipe files: the keyword table, opening and freeing.
*/
#include "engine/pooldata/poolpipe.h"

#include <cstring>
#include <string>
#include <unistd.h>

#include "engine/pooldata/poolpipe_int.h"
#include "recfile/datapipe.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_path.h"

/* The pool keywords in table order (position = PPKW_ code). */
const char *const poolpipe_keyword_list[PP_N_KEYWORDS + 1] = {
    "ASSETTYPE", "AGENCY", "POOLNUM", "POOLNAME",
    "CUSIP", "POOLTYPE", "CMXCODE", "STATE",
    "ORIGBAL", "ORIGWAC", "ORIGNET", "ORIGSERV",
    "ISSUEDATE", "MATURDATE", "ORIGTERM", "ORIGWAM",
    "ORIGWALA", "AMORTTERM", "BALLOONTERM", "GIANT",
    "DAYCOUNT", "BUSINESSDAY", "BUSINESSDAY_PMT", "BUSINESSDAY_OFFSET",
    "BUSINESSDAY_PMT_OFFSET", "DAYCOUNTNAME", "SERVDAYCOUNTNAME", "PAYDD",
    "NMON2NEXTPAY", "NONPERFORMING", "AMORTSCHED", "CALLSCHED",
    "STEPUPSCHED", "FACTOR", "CURBAL", "CURWAC",
    "CURNET", "CURSERV", "CURWAM", "CURWAM_ISS",
    "CURWALA", "CURPMT", "DELINQ", "LASTPAYDT",
    "ARMFLAG", "INDEXNAME", "LOOKBACK", "GROSSUSED",
    "MARGIN", "MULTIPLIER", "MONTHTORESET", "NEXTRESETDATE",
    "RESETPER", "RESETCAP", "LIFECAP", "LIFEFLR",
    "MONTHTOPAYMRESET", "NEXTPAYMRESETDATE", "PAYMRESETPER", "PAYMRESETCAP",
    "MAXNEGAM", "MONTHTORECAST", "NEXTRECASTDATE", "RECASTPER",
    "COMPNUM", "COMPCURBAL", "COMPCOUPON", "COMPMARGIN",
    "COMPLIFECAP", "COMPLIFEFLR", "COMPRESETDATE", "NETLOSS",
    "PREPAMT", "INTSHORT", "SSRASHORT", "CFSHORT",
    "INTLOSS", "INTPMT", "PRINPMT", "FACTOR_ANNUAL_1",
    "FACTOR_ANNUAL_2", "FACTOR_ANNUAL_3", "FACTOR_ANNUAL_4", "FACTOR_ANNUAL_5",
    "FACTOR_ANNUAL_6", "FACTOR_ANNUAL_7", "FACTOR_ANNUAL_8", "FACTOR_ANNUAL_9",
    "FACTOR_ANNUAL_10", "FACTOR_ANNUAL_11", "FACTOR_ANNUAL_12", "CURWAC_ANNUAL_1",
    "CURWAC_ANNUAL_2", "CURWAC_ANNUAL_3", "CURWAC_ANNUAL_4", "CURWAC_ANNUAL_5",
    "CURWAC_ANNUAL_6", "CURWAC_ANNUAL_7", "CURWAC_ANNUAL_8", "CURWAC_ANNUAL_9",
    "CURWAC_ANNUAL_10", "CURWAC_ANNUAL_11", "CURWAC_ANNUAL_12", "CURWAM_ANNUAL_1",
    "CURWAM_ANNUAL_2", "CURWAM_ANNUAL_3", "CURWAM_ANNUAL_4", "CURWAM_ANNUAL_5",
    "CURWAM_ANNUAL_6", "CURWAM_ANNUAL_7", "CURWAM_ANNUAL_8", "CURWAM_ANNUAL_9",
    "CURWAM_ANNUAL_10", "CURWAM_ANNUAL_11", "CURWAM_ANNUAL_12", "CURWALA_ANNUAL_1",
    "CURWALA_ANNUAL_2", "CURWALA_ANNUAL_3", "CURWALA_ANNUAL_4", "CURWALA_ANNUAL_5",
    "CURWALA_ANNUAL_6", "CURWALA_ANNUAL_7", "CURWALA_ANNUAL_8", "CURWALA_ANNUAL_9",
    "CURWALA_ANNUAL_10", "CURWALA_ANNUAL_11", "CURWALA_ANNUAL_12", "DEALNAME",
    "GROUPNO", "GROUPNAME", "TAXPOOLNUM", "ORIG_LTV",
    "PROPERTY", "OCCUPANCY", "LOANTYPE", "PURPOSE",
    "DOC", "INSURCODE", "ACTFACTOR", "ZIPCODE",
    "PAYMFREQ", "SOURCE", "FEATURE", "RECOURSE",
    "LENDERTYPE", "BUYDOWN", "INSURANCE", "CAPITALIZED",
    "LIEN", "TIMES30", "GRADE", "YM",
    "PREFUNDTERM", "PREFUNDTYPE", "CUR_LTV", "ARMORIGRATE",
    "ARMORIGSERV", "ARMORIGINDEX", "ARMORIGPMT", "CONVERTABLE",
    "ROUNDINGMETH", "FRSTRESETDATE", "FRSTPAYMRESETDATE", "INTEASER",
    "NEXTWAC", "SUBST_FLAG", "SUBST_DATE", "SUBST_LOAN",
    "SUBST_HIST_NMON", "FNMARM_SUBTYPE", "MOSDELINQ", "RESETCAP_FORMULA",
    "PSA_1MO", "PSA_3MO", "PSA_6MO", "PSA_9MO",
    "PSA_12MO", "PSA_LIFE", "CPR_1MO", "CPR_3MO",
    "CPR_6MO", "CPR_9MO", "CPR_12MO", "CPR_LIFE",
    "PAYOFF_DAY", "ASSUME_SCHED_PRIN", "LOSS_IS_CARRYOVER", "DELINQ_AVAIL",
    "INITRESETCAP", "GEO_TYPE", "GEO_ORIG_YEAR", "GEO_STATE",
    "GEO_CURBAL", "GEO_CURBAL_PCT", "GEO_LOAN_COUNT", "GEO_LOAN_COUNT_PCT",
    "COMPPCT", "BEGBAL", "AGE_ISS", "IOPERIOD",
    "MASTFEE_RATE", "MASTFEE_AMT", "SERVICER_ISSUER_NAME", "SERVICER_ISSUER_NUMBER",
    "SERVICER_ISSUER_CITY", "SERVICER_ISSUER_STATE", "SERVICER_ISSUER_STREET", "SERVICER_ISSUER_ZIP",
    "INITRESETPER", "SL_DESCR", "SL_SCHOOL_TYPE", "SL_STATUS",
    "SL_NMON_TO_REPAY", "SL_REPAY_TERM", "SL_RESET_PERIOD", "SL_NMON_TO_RESET",
    "SL_INDEXTYPE", "SL_MARGIN_INTERIM", "SL_MARGIN_REPAY", "SL_RATECAP_INTERIM",
    "SL_RATECAP_REPAY", "SL_ISP", "SL_ISP_PAY_PERIOD", "SL_ISP_TO_NEXT_PAY",
    "SL_ISP_NEXT_PAY_YYYYMMDD", "SL_SAP", "SL_SAP_INDEXTYPE", "SL_SAP_MARGIN_INTERIM",
    "SL_SAP_MARGIN_REPAY", "SL_SAP_PAY_PERIOD", "SL_SAP_TO_NEXT_PAY", "SL_SAP_NEXT_PAY_YYYYMMDD",
    "SL_SAP_REBATE", "SL_ACCRUEDINT", "SL_HAS_GUAR", "SL_GUAR_INT_PCT",
    "SL_GUAR_PRN_PCT", "SL_INT_DEFER_INTERIM", "SL_INTCAP_PERIOD", "SL_NMON_TO_INTCAP",
    "SL_NMON_SINCE_REPAY", "SL_PAYM_RESET_NEGAM", "SL_PAYM_RESET_PERIOD", "SL_PAYM_NMON_TO_RESET",
    "SL_FORCE_RESET_AT_REPAY", "SL_CONS_FEE", "MEGA_AVG_WAC", "MEGA_AVG_NET",
    "MEGA_AVG_WAM", "MEGA_AVG_WALA", "ARREARAGE_BAL", "ARREARAGE_PMT",
    "INDEXSUBNAME", "CURSERV_INCL_MASTER", "CURSERV_INCL_TRUSTEE", "CALLPROT",
    "STEPUPSCHEDMONTHS", "MAXDRAW", "CURDRAW", "DRAWTERM",
    "DRAWTERM_TO_MATURITY", "INHERIT_CDH_INFO", "SERVFEE", "CHILD_DEALNAME",
    "PCT_PRINCIPAL", "PCT_INTEREST", "NEXTPAY_ACCRUE_NDAYS", "NEXTPAY_ACCRUE_NDAYS_1",
    "NEXTPAY_ACCRUE_NDAYS_2", "NEXTPAY_ACCRUE_NDAYS_3", "COLLECT_INT_ADJ", "COLLECT_PRINC_ADJ",
    "ACCRETED_FACTOR", "CDOCOLLAT_USE_INTSCHED", "CDO_CURBAL_INCL_PIK", "CDO_CURBAL_IS_STALE",
    "CDO_CURBAL_USE_NORVA", "CURSERV_FORMULA", "XRS_CURNET", "SCHEDAMT",
    "BALLOONSCHED", "REPORTED_INT", "ALT_POOLNUM", "PREPPEN",
    "INDEXVAL", "ASSUME_PARTIAL_PREPAY", "FC_PROFIT", "COMPORIGRATE",
    "COMPWAC", "COMPSERV", "RESETFLR", "COMPPAYMRESETDATE",
    "CURWAC_FORMULA", "PIK_RATE", "PIK_STARTBAL", "ROUND_WAC_UNIT",
    "ROUND_WAC_METHOD", "ROUND_INDEX_UNIT", "ROUND_INDEX_METHOD", "PREFUNDRATE",
    "AMORTTYPE", "DRAWLOCKOUT", "CURPMT_FORMULA", "NO_CHECK",
    "COMPINTEASER", "INITRECASTPER", "WAMTAM", "ADDL_ASSET_STRING",
    "NEGAM_LIMIT_ACTION", "ARM_STAGE_START_MO", "MARGIN_FORMULA", "FORBEARANCE_AMOUNT",
    "FORBEARANCE_DATE", "FORBEARANCE_TREATMENT", "RM_TYPE", "RM_SERVICING_FEE",
    "RM_SCHED_PMT", "RM_SCHED_PMT_TERM", "RM_AVAILABLE_LOC", "RM_MIP_RATE",
    "RM_MAX_CLAIM_AMOUNT", "RM_PRINCIPAL_LIMIT", "INTSCHED", "BALLOON_EXT_MONTH",
    "BALLOON_EXT_COUP_INC", "BALLOON_EXT_AMORT", "LOANMOD", "LOANMOD_DATE",
    "PREMOD_RATE", "PREMOD_ORIGTERM", "PREMOD_IOPERIOD", "PREMOD_AMORTTYPE",
    "PREMOD_BALLOONTERM", "PREMOD_FIX_FLT", "SL_REPAYMENT_FEE", "SL_UNIT_FEE_SCHOOL",
    "SL_UNIT_FEE_GRACE", "SL_UNIT_FEE_DEFERMENT", "SL_UNIT_FEE_FORBEARANCE", "SL_UNIT_FEE_REPAY",
    "SL_UNIT_FEE_MATH", "SL_UNITS", "CURNET_ANNUAL_1", "CURNET_ANNUAL_2",
    "CURNET_ANNUAL_3", "CURNET_ANNUAL_4", "CURNET_ANNUAL_5", "CURNET_ANNUAL_6",
    "CURNET_ANNUAL_7", "CURNET_ANNUAL_8", "CURNET_ANNUAL_9", "CURNET_ANNUAL_10",
    "CURNET_ANNUAL_11", "CURNET_ANNUAL_12", "ACTBAL", "MBSPOOL_ASOF_MM",
    "MBSPOOL_ENCRYPTED", "MBSPOOL_FORMAT_VERSION", "SL_FFELP", "SL_LOAN_TYPE",
    "SL_DISBURSEMENT_DATE", "SL_SAP_RATE_EXPR", "SL_BORR_BENEFITS", "SL_MINPMT_AMT_SCHOOL",
    "SL_MINPMT_AMT_GRACE", "SL_MINPMT_AMT_DEFERMENT", "SL_MINPMT_AMT_FORBEARANCE", "SL_MINPMT_AMT_REPAY",
    "NEXTSTAGE_INDEXNAME", "NEXTSTAGE_MARGIN", "NEXTSTAGE_DAYCOUNTNAME", "NEXTSTAGE_BUSINESSDAY",
    "NEXTSTAGE_PAYMFREQ", "NEXTSTAGE_RESETDATE", "NEXTSTAGE_SUBINDEX", "SERV_REIMBURSEMENT",
    "TRUST_ADJUSTMENT", "YM_FACTOR", "ARM_PREMOD_WAC", "DEFERINT",
    "ALTERNATE_ID", "ADJUST_PREPAY_WITH_LOSS", "DATA_VERIFIED", "LIFECAP_FORMULA",
    "LIFEFLR_FORMULA", "LAST_SCHED_BAL", "POST_IO_CURPMT", "STEPUP_RATE_TERM",
    "STEPUP_RATE_DATE", "STEPUP_RATE_VALUE", "STEPUP_RATE_WAC_VALUE", "RM_INIT_PER_LEN",
    "RM_INIT_SCHED_PMT", "RM_INIT_AVAILABLE_LOC", "MOSDELINQ_TABLE", "PROPERTY_POOLNUM",
    "MOS_SINCE_SALE", "CITY", "STREET", "AMORT_IO_AMT",
    "AMORT_IO_PCT", "INT_RESET_DAY", "CONSTANT_PMT", "CONSTANT_PMT_NO_NEGAM",
    "CONSTANT_PMT_CUR_REMTERM", "SL_INDEX_LOOKBACK", "FORBEARANCE2_AMOUNT", "FORBEARANCE2_TREATMENT",
    "ADDL_FORBEARANCE_METHOD", "MEGA_AVG_FACTOR", "WB_CURVAL", "WB_CURVAL_FORMULA",
    "WB_LIQVAL_FRAC", "WB_LIQVAL_FRAC_FORMULA", "WB_EXPENSE_NAME", "WB_EXPENSE_DEAL",
    "WB_EXPENSE_VALUE", "WB_EXPENSE_FORMULA", "WB_INCOME_NAME", "WB_INCOME_FORMULA",
    "WB_INCOME_LEASE_NUM", "WB_INCOME_LEASE_ORIGTERM", "WB_INCOME_LEASE_REMTERM", "WB_INCOME_LEASE_OFFTERM",
    "WB_INCOME_LEASE_CURPMT", "WB_INCOME_LEASE_PMTCALC", "WB_INCOME_LEASE_PMTCALC_PERIOD", "WB_INCOME_NEXT_LEASE_ORIGTERM",
    "WB_INCOME_NEXT_LEASE_REMTERM", "WB_INCOME_NEXT_LEASE_OFFTERM", "WB_INCOME_NEXT_LEASE_CURPMT", "WB_INCOME_NEXT_LEASE_PMTCALC",
    "WB_INCOME_NEXT_LEASE_PMTCALC_PERIOD", "PREFUNDNETUSED", "PAYMENT_DELAY", "ORIG_ISSUEDATE",
    "NEXTSTAGE_STARTDATE", "NEXTSTAGE_MARGIN_FORMULA", "NEXTSTAGE_LIFEFLR", "NEXTSTAGE_RESETPER",
    "NEXTSTAGE_PAYMRESETPER", "NEXTSTAGE_PAYMRESETDATE",
    nullptr};

// errdie is handed over as the failure handler, and callers use the result without testing it.
// They also need zero-filled memory: pp_init_poolpipe_full never sets pp_next, yet
// pp_free_poolpipe follows it.
void *pp_take(int64_t bytes) { return norvasys_sizemalloc_exact(bytes, nullptr, errdie); }

// bytes must be the size the block was taken with, because the allocator is told it again on
// release. Null is accepted, and a size below 1 is passed on as 1.
void pp_drop(void *p, int64_t bytes)
{
    if (p) norvasys_free(p, bytes < 1 ? 1 : bytes, nullptr, nullptr);
}

// The copy belongs to the caller and is released with pp_free_str, which works out its size from
// the text.
char *pp_strdup(const char *text) { return norvasys_cpymalloc(text, nullptr, errdie); }

void pp_free_str(char **textp)
{
    // The size is the current length plus the terminator, 3 bytes for "ab", so a text must not be
    // shortened or lengthened in place between pp_strdup and this call. The pointer is cleared
    // afterwards, which makes a second call do nothing.
    if (*textp) pp_drop(*textp, (int64_t)strlen(*textp) + 1);
    *textp = nullptr;
}

void pp_send_msg(POOLPIPE *ppp, const char *msg)
{
    // Messages are optional: without a pipe, a callback or a text nothing happens, so callers
    // report errors without testing first. The callback gets the pipe itself and can reach the
    // caller's own pointer through pp_user.
    if (ppp && ppp->pp_msg_fcn && msg) ppp->pp_msg_fcn(ppp, msg);
}

// The record file layer knows only an untyped user pointer. The pipe is passed as that pointer at
// opening, so this cast is valid only for files opened with the pipe as their user data.
void pp_dp_msg_trampoline(void *userp, const char *msg) { pp_send_msg(static_cast<POOLPIPE *>(userp), msg); }

namespace {

// Case counts, and a name equal to the prefix also matches, leaving nothing after it. A name
// shorter than the prefix fails, as strncmp stops at its terminator.
bool has_prefix(const char *name, const char *prefix) { return strncmp(name, prefix, strlen(prefix)) == 0; }

/* The message of a field name too long for its family. The name is whole
** in the text, whatever its length. */
std::string too_long_msg(const char *family, const char *name)
{
    // Built as a string rather than in a fixed buffer, since this message is about names whose
    // length has no known limit here.
    return std::string("ERROR: ") + family + " field name too long (" + name + ")\n";
}

} // namespace

// Opens the data file, maps the pool keywords to its fields and checks the field names before
// handing the pipe out. The caller owns the result and releases it with pp_free_poolpipe. On null
// nothing is left to free.
POOLPIPE *pp_init_poolpipe_full(const char *fn, const char *const *fmt_lines, const char *fmt_fn,
                                PP_MSG_FCN msg_fcn, void *userp)
{
    // A null name or a file that does not exist returns null without any message, as no pipe
    // exists yet to send one through.
    if (!fn || locase_access(fn, F_OK) != 0) return nullptr;

    POOLPIPE *ppp = (POOLPIPE *)pp_take(sizeof(POOLPIPE));
    ppp->pp_fn = pp_strdup(fn);
    // The pipe owns this record block from here on; pp_free_poolpipe releases it through
    // pp_free_rpi on the failure paths as well.
    ppp->pp_rpip = (RPI *)pp_take(sizeof(RPI));
    // The callback and the user pointer must be in place before the opening below, whose messages
    // already come back through this pipe.
    ppp->pp_msg_fcn = msg_fcn;
    ppp->pp_user = userp;

    // The record format comes from one of three places: a format file if named, else the lines in
    // memory, else the data file itself. When both fmt_fn and fmt_lines are given, fmt_lines is
    // ignored.
    if (fmt_fn)
        ppp->pp_dpp = dp_open_datapipe(fn, DP_DATA_READ, fmt_fn, DP_FMT_FILE, pp_dp_msg_trampoline, ppp);
    else if (fmt_lines)
        ppp->pp_dpp = dp_open_datapipe(fn, DP_DATA_READ, fmt_lines, DP_FMT_MEMORY, pp_dp_msg_trampoline, ppp);
    else
        ppp->pp_dpp = dp_open_datapipe(fn, DP_DATA_READ, fn, DP_FMT_IN_DATA, pp_dp_msg_trampoline, ppp);
    if (!ppp->pp_dpp) {
        // The pipe is only half built here, but the ordinary release handles it: it skips the
        // record file when pp_dpp is null.
        pp_free_poolpipe(&ppp);
        return nullptr;
    }

    DATAPIPE *dpp = ppp->pp_dpp;
    // The position in poolpipe_keyword_list is the index into pp_fldno, so the table and the PPKW_
    // codes must keep the same order. A keyword the file does not have shows as a negative field
    // number.
    for (int k = 0; k < PP_N_KEYWORDS; k++) ppp->pp_fldno[k] = dp_fldname_to_fldno(dpp, poolpipe_keyword_list[k]);

    // An empty text means no failure so far. Both loops stop as soon as it is filled, so the
    // caller gets one message, about the first bad field, and the clean-up is written only once.
    std::string failure;
    for (int i = 0; i < dpp->datapipe_n_fields && failure.empty(); i++) {
        const char *name = dpp->datapipe_fldfmts[i].datafldfmt_sname;
        // Fields without a name belong to no family and are passed over, which also keeps null
        // away from the prefix tests.
        if (!name) continue;
        size_t after = 0;
        // The control prefix is tried first, so a name that fits both prefixes is measured by what
        // follows the control one. Testing the plain prefix first would count the rest of the
        // control prefix as part of the name.
        if (has_prefix(name, PP_LOANDATA_CTRL_PREFIX)) after = strlen(name) - strlen(PP_LOANDATA_CTRL_PREFIX);
        else if (has_prefix(name, PP_LOANDATA_PREFIX)) after = strlen(name) - strlen(PP_LOANDATA_PREFIX);
        else continue;
        // The limit applies to the part after the prefix and is inclusive: a remainder of exactly
        // PP_LOANDATA_NAME_MAX characters is accepted. One field of either kind is enough to set
        // the flag.
        if (after > PP_LOANDATA_NAME_MAX) failure = too_long_msg("LOANDATA", name);
        else ppp->pp_has_loandata = 1;
    }
    // A second pass for the other family, not entered at all when the first found a name too long.
    for (int i = 0; i < dpp->datapipe_n_fields && failure.empty(); i++) {
        const char *name = dpp->datapipe_fldfmts[i].datafldfmt_sname;
        if (!name || !has_prefix(name, PP_LOANVAL_PREFIX)) continue;
        // Only what follows the prefix is measured, with a limit separate from that of the
        // LOANDATA names.
        if (strlen(name) - strlen(PP_LOANVAL_PREFIX) > PP_LOANVAL_NAME_MAX) failure = too_long_msg("LOANVAL", name);
        else ppp->pp_has_loanval = 1;
    }
    // POOLNUM is the one keyword that must be present; any other may be missing. It is checked
    // last, so a field name that is too long is reported in its place.
    if (failure.empty() && ppp->pp_fldno[PPKW_POOLNUM] < 0) failure = "ERROR: POOLNUM field missing in override file";
    if (!failure.empty()) {
        // The message has to go out before the release, because the callback is reached through
        // the pipe.
        pp_send_msg(ppp, failure.c_str());
        pp_free_poolpipe(&ppp);
        return nullptr;
    }
    return ppp;
}

POOLPIPE *pp_init_poolpipe(const char *fn, const char *const *fmt_lines, PP_MSG_FCN msg_fcn, void *userp)
{
    // Without a format file, the format comes from fmt_lines or, when that is null, from the data
    // file itself.
    return pp_init_poolpipe_full(fn, fmt_lines, nullptr, msg_fcn, userp);
}

// Releases the pipe and all those chained behind it through pp_next, then clears the caller's
// pointer. A pointer to one in the middle of a chain frees only from there on, and the pipe before
// it would keep a stale link.
void pp_free_poolpipe(POOLPIPE **pppp)
{
    // Both a null argument and a pointer to a null pipe are accepted; in the second case the loop
    // does not run.
    if (!pppp) return;
    POOLPIPE *ppp = *pppp;
    while (ppp) {
        // Read before the pipe is dropped, as its memory may not be touched afterwards.
        POOLPIPE *next = ppp->pp_next;
        /* The loan-data rows go before the record file: their texts are
        ** released through its field descriptions. */
        pp_free_rpi(&ppp->pp_rpip);
        // The file is missing when the opening failed, so it is closed only if there is one.
        if (ppp->pp_dpp) dp_close_datapipe(&ppp->pp_dpp);
        pp_free_str(&ppp->pp_fn);
        // The same size as in pp_init_poolpipe_full. The pipe goes last, after all it points to
        // has been released through it.
        pp_drop(ppp, sizeof(POOLPIPE));
        ppp = next;
    }
    *pppp = nullptr;
}
