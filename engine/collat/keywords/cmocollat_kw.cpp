/*
** Pool keywords: the keyword table pi_addl_list, the agency names, the
** allowed-keyword lists, their hashes and the keyword loop of a collateral
** line with the completion of its balances, terms and ages.
*/
#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"

#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/qelm_alter_bits.h"
#include "sys/commutil_hash.h"

// A keyword's number is its position here, and the KW values, the allowed lists and the hash
// look-up all rest on that. The note at the end of each row gives the number of its first name:
// CURPMT is 19, so NO_CHECK, nine places on, is 28, the value of KW_NO_CHECK. A name put in the
// middle would shift every later number and send keywords to the wrong handler. PI_N_ADDL must
// count the names without the closing null.
const char *const pi_addl_list[PI_N_ADDL + 1] = {
    "FULL", "IO", "PO", "FALSE", "TRUE", "BALLOON", "PCT", "GPM", "TPM", "ARM",                      /* 0 */
    "CLASS", "GROUP", "LTV", "CONV", "TEASER", "NEXTRATE", "ORIGRATE", "PMTCAP", "ROUNDRATE",      /* 10 */
    "CURPMT", "STATE", "CPR", "PSA", "FLRRESET", "RECAST", "MEGA", "GIANT", "LOANSTAT", "NO_CHECK", /* 19 */
    "YM_FLAG", "PREPAY_FLAG", "VAR_SCHEDCF", "MSA", "YM_FORMULA", "REINV_DAYS", "INIT_BV",         /* 29 */
    "PREPAY_GROUP", "SUBPOOL", "MASTER_SERV", "TRUSTEE", "AMORT", "ACCRUAL_LAG", "ACTFACTOR",      /* 36 */
    "CATEGORY", "USERSTR", "NEXT_NETRATE", "ORIG_GROSSRATE", "INIT_PERCAP", "INDEXVAL", "TBA",     /* 43 */
    "BVCAP", "FREQ", "DAYCOUNT", "COMMERCIAL_OP", "MHP", "STEPUP", "PREFUND", "DRAW_TERM",         /* 50 */
    "MAX_DRAW", "CUR_DRAW", "PREPAY_LOCKOUT_WHEN", "PREPAY_LIMIT", "PAY_DAY", "XLINK", "PHASEVAL", /* 58 */
    "STANDARD_HYPERAM", "FIRST_ACCRUAL_DAYS", "LOANVAL", "NEXTARM", "ARREARAGE", "CURRENCY",       /* 65 */
    "STUDENT_LOAN", "INTRATESWAP", "ADDRESS", "CITY", "FIRSTN_ACCRUAL_DAYS", "XEND",               /* 71 */
    "NEXT_PAYDATE", "ASSET_INFO", "INIT_RESETPER", "NON_PERFORMING", "BUSINESS_CENTER",            /* 77 */
    "XPREFUND", "ACCRETED_FACTOR", "ROUNDING", "CASH_SUBACCOUNT_FRAC", "DEFAULT_LOCKOUT_WHEN",     /* 82 */
    "ID", "AGENCY", "TYPE", "WAC", "ORIGBAL", "FACTOR", "SERVFEE", "REMTERM", "WALA", "ORIGTERM",  /* 87 */
    "INDEX_NAME", "GROSS_MARGIN", "NEXT_INTRESET", "INTRESET_FREQ", "NEXT_PMTRESET",               /* 97 */
    "PMTRESET_FREQ", "LIFE_CAP", "LIFE_FLOOR", "INTRESET_CAP", "INTRESET_FLOOR", "MAX_NEGAM",      /* 102 */
    "LOOKBACK", "MATURITY", "ISSUE", "COUPON", "AGE", "DRAW_LOCKOUT_WHEN", "ORIG_BALLOON",         /* 108 */
    "CFMAX", "ADDL_BALRED", "ADDL_PMT", "REF_PNUM", "REF_PCT", "FOR_REF_ONLY", "SHORT", "PIK",     /* 115 */
    "PMTFLOOR", "REDEEM_WITH_ACCRUEDINT", "NEXT_AMORT", "LOAN_ATTR", "INIT_RECAST",                /* 123 */
    "NEGAM_LIMIT_ACTION", "MINPMT_PCT", "REF_ASSET", "REF_ID", "EXTENDED_PENALTY_PERIOD",          /* 128 */
    "PENALTIES_ON_BALLOON_AMT", "REVERSE_MORTGAGE", "FIRST_PAYDATE", "INIT_SURV_FACTOR",           /* 133 */
    "NEXTSTAGE", "FORBEARANCE_AMOUNT", "SPECIAL_SERVICING_FEE_RATE", "ARM_PREMOD_WAC",             /* 137 */
    "ARM_PREMOD_SERVFEE", "MIN_ORIGTERM", "BENEFIT_PROGRAM", "FIRST_ACCRUEDINT_DAYS_AT_PRICING",   /* 141 */
    "DEFERINT", "CLUSTER_INDEPENDENT", "N_UNITS", "ACCRUAL_START_DATE",                            /* 145 */
    nullptr};

// The agency look-up is hashed from this table, so a name's position is its identity, as with the
// keywords. PI_N_AGENCIES counts the names without the closing null and is the count handed to the
// hash builder.
const char *const qelmagency_name_mbs[PI_N_AGENCIES + 1] = {
    "GNMA", "FNMA", "FHLMC", "UST", "CASH", "USER", "SBA", "GNM2", "FHLMG", "BDC", "WL", "RFC", "RYL", "RYF",
    "ADV", "CWF", "CWC", "INM", "CMF", "CAP", "CMC", "GEC", "SMS", "NASC", "PNC", "CMS", "SASI", "GTMH",
    "ABS", "RTC", "BT", "PHM", "FNMF", "CHEM", "TMS", "ASW", "NMB", "CMHE", "FNWL", "VMT", "MOR", "MSC",
    "PHPL", "FNMR", "BSM", "IMCH", "GCA", "ADHE", "FUR", "LAS", "FASI", "PBHE", "AFC", "FBM", "EQHE", "GTHE",
    "FMAC", "AMRS", "GEHE", "CHHE", "HDMS", "DLJ", "BMS", "SPSA", "FHLWL", "PHH", "IMPC", "SAST", "CBS",
    "GSM", "MEGO", "NCC", "KSTN", "MAF", "IMHE", "SASC", "FSC", "FNMWL", "RFHE", "NFHE", "WMM", "BOA",
    "CMFT", "WF", "CWHE", "EMC", "ACLC", "IRHE", "FNT", "FLRT", "LL", "CDS", "CPS", "TRS", "FNEY", "FHEY",
    "FNSPL", "FNMADUS", "GNMA_CP", "FHLMCMF", nullptr};

// Names for positions in pi_addl_list, for the keywords this code refers to by name; others in the
// table, such as BALLOON at 5, have none. The values are not in numeric order, so look for a free
// or used number by value and not by place. Since KW_FULL is 0, zero is a real keyword, and "no
// keyword" has to be a negative number.
enum KW {
    KW_PCT = 6, KW_MSA = 32, KW_PREPAY_GROUP = 36,
    KW_FULL = 0, KW_IO = 1, KW_PO = 2, KW_FALSE = 3, KW_TRUE = 4, KW_CLASS = 10, KW_GROUP = 11, KW_CONV = 13,
    KW_TEASER = 14, KW_NEXTRATE = 15, KW_ORIGRATE = 16, KW_PMTCAP = 17, KW_ROUNDRATE = 18, KW_STATE = 20,
    KW_CPR = 21, KW_PSA = 22, KW_FLRRESET = 23, KW_RECAST = 24, KW_NO_CHECK = 28, KW_SUBPOOL = 37,
    KW_AMORT = 40, KW_CATEGORY = 43, KW_NEXT_NETRATE = 45, KW_ORIG_GROSSRATE = 46, KW_INIT_PERCAP = 47,
    KW_INDEXVAL = 48, KW_TBA = 49, KW_FREQ = 51, KW_DAYCOUNT = 52, KW_COMMERCIAL_OP = 53, KW_MHP = 54,
    KW_PREFUND = 56, KW_PAY_DAY = 62, KW_XLINK = 63, KW_FIRST_ACCRUAL_DAYS = 66, KW_LOANVAL = 67,
    KW_CURRENCY = 70, KW_FIRSTN_ACCRUAL_DAYS = 75, KW_XEND = 76, KW_NEXT_PAYDATE = 77, KW_ASSET_INFO = 78,
    KW_INIT_RESETPER = 79, KW_NON_PERFORMING = 80, KW_BUSINESS_CENTER = 81, KW_XPREFUND = 82,
    KW_ROUNDING = 84, KW_ID = 87, KW_AGENCY = 88, KW_WAC = 90, KW_ORIGBAL = 91, KW_FACTOR = 92,
    KW_SERVFEE = 93, KW_REMTERM = 94, KW_ORIGTERM = 96, KW_INDEX_NAME = 97, KW_GROSS_MARGIN = 98,
    KW_NEXT_INTRESET = 99, KW_INTRESET_FREQ = 100, KW_NEXT_PMTRESET = 101, KW_PMTRESET_FREQ = 102,
    KW_LIFE_CAP = 103, KW_LIFE_FLOOR = 104, KW_INTRESET_CAP = 105, KW_INTRESET_FLOOR = 106,
    KW_MAX_NEGAM = 107, KW_LOOKBACK = 108, KW_MATURITY = 109, KW_COUPON = 111, KW_CFMAX = 115,
    KW_REF_PNUM = 118, KW_REF_PCT = 119, KW_FOR_REF_ONLY = 120, KW_SHORT = 121, KW_PMTFLOOR = 123,
    KW_NEXT_AMORT = 125, KW_INIT_RECAST = 127, KW_NEGAM_LIMIT_ACTION = 128, KW_MINPMT_PCT = 129,
    KW_REF_ASSET = 130, KW_REF_ID = 131, KW_INIT_SURV_FACTOR = 136, KW_NEXTSTAGE = 137,
    KW_ARM = 9, KW_VAR_SCHEDCF = 31, KW_MASTER_SERV = 38, KW_TRUSTEE = 39, KW_ACCRUAL_LAG = 41, KW_NEXTARM = 68,
    KW_SPECIAL_SERVICING_FEE_RATE = 139
};

// Like the lists below, this ends in -1, because the scans stop at the first negative entry; a
// list without it would be read past its end. These are the keywords that may follow UNMODIFIED.
// Any other, COUPON included, draws a fatal error.
const int allowed_unmodified_keyword_list[] = {KW_WAC, KW_ORIGTERM, -1};
const int allowed_collat_keywords_preset_list[] = {KW_XPREFUND, KW_PAY_DAY, -1};
const int allowed_collat_keywords_before_remterm_list[] = {KW_PAY_DAY, KW_XPREFUND, KW_PREFUND, KW_CATEGORY, -1};
const int allowed_reremic_collat_keywords_list[] = {
    KW_IO, KW_PO, KW_PCT, KW_GROUP, KW_CLASS, KW_NO_CHECK, KW_COMMERCIAL_OP, KW_ASSET_INFO, KW_CFMAX, KW_CURRENCY,
    KW_FOR_REF_ONLY, KW_LOANVAL, KW_REF_ID, KW_SHORT, -1};
const int allowed_swap_collat_keywords_list[] = {
    KW_REF_PNUM, KW_REF_ASSET, KW_REF_PCT, KW_GROUP, KW_SHORT, KW_DAYCOUNT, KW_FREQ, KW_PAY_DAY,
    KW_COMMERCIAL_OP, KW_ASSET_INFO, KW_BUSINESS_CENTER, KW_TBA, KW_AMORT, KW_XPREFUND, KW_XEND,
    KW_NEXT_PAYDATE, KW_NO_CHECK, KW_FIRST_ACCRUAL_DAYS, KW_FIRSTN_ACCRUAL_DAYS, KW_PCT, KW_IO, KW_PO, KW_LOANVAL,
    KW_NON_PERFORMING, KW_INIT_SURV_FACTOR, -1};
const int allowed_wb_collat_keywords_list[] = {KW_GROUP, KW_STATE, KW_PAY_DAY, KW_LOANVAL, KW_XEND, KW_ASSET_INFO, -1};
// Checked by check_after_nextstage once NEXTSTAGE or NEXTARM has been met. A loan with an ARM
// record may also use the keywords of the ARM list below.
const int allowed_collat_keywords_after_nextstage_list[] = {
    KW_NEXTSTAGE, KW_FREQ, KW_DAYCOUNT, KW_GROUP, KW_CLASS, KW_NO_CHECK, KW_CFMAX, KW_FOR_REF_ONLY, KW_REF_ID,
    KW_SHORT, KW_XLINK, KW_TBA, KW_XEND, KW_NEXT_PAYDATE, -1};
// Serves two checks: which rate keywords may follow a new stage, and whether each keyword that
// asks cm_pool_kw_arm for its ARM record is listed here. A new ARM term keyword must therefore be
// added to this list as well as to its handler, or the extended error level reports an internal
// error for valid input.
const int allowed_collat_keywords_for_arm_list[] = {
    KW_CONV, KW_TEASER, KW_NEXTRATE, KW_ORIGRATE, KW_NEXT_NETRATE, KW_ORIG_GROSSRATE, KW_PMTCAP, KW_PMTFLOOR,
    KW_ROUNDRATE, KW_ROUNDING, KW_RECAST, KW_INIT_RECAST, KW_NEGAM_LIMIT_ACTION, KW_MINPMT_PCT, KW_SUBPOOL,
    KW_INDEXVAL, KW_INIT_PERCAP, KW_INIT_RESETPER, KW_INDEX_NAME, KW_GROSS_MARGIN, KW_NEXT_INTRESET,
    KW_INTRESET_FREQ, KW_NEXT_PMTRESET, KW_PMTRESET_FREQ, KW_LIFE_CAP, KW_INTRESET_CAP, KW_INTRESET_FLOOR,
    KW_FLRRESET, KW_LIFE_FLOOR, KW_MAX_NEGAM, KW_LOOKBACK, KW_NEXT_AMORT, -1};

// Returns 1 when both tables are made and 0 as soon as one fails; the agency table is not tried
// when the keyword table failed. The hashes must come from these same arrays, since the number a
// look-up yields is used as an index into them.
int cm_make_collat_hashes(NORVASYS *sysp, HASH_TABLE **kw_slotp, HASH_TABLE **agency_slotp)
{
    if (!norvasys_make_hash_table((char **)pi_addl_list, PI_N_ADDL, 9, sysp, kw_slotp)) return 0;
    return norvasys_make_hash_table((char **)qelmagency_name_mbs, PI_N_AGENCIES, 9, sysp, agency_slotp) != nullptr;
}

// Returns 1 for a listed keyword, otherwise reports it and returns 0. The callers in this file
// ignore the result, so below the fatal level a keyword that is not allowed is reported and then
// still carried out. The keyword must be a valid index of pi_addl_list, because its name goes into
// the message.
int cmo_check_keyword_allowed(CMO *cmop, const int *list, int kw, int level, const char *loanid,
                              const char *suffix)
{
    for (const int *p = list; *p >= 0; ++p)
        if (*p == kw) return 1;
    const std::string msg = cmopars_fmt("For deal %.200s %s %s keyword \"%s\" is not allowed %s",
                                        cmop->cmo_dealname ? cmop->cmo_dealname : "", "loan", loanid,
                                        pi_addl_list[kw], suffix ? suffix : "");
    // Only the fatal level goes straight to cm_errdie; the lower levels go through the graded
    // report.
    if (level == CM_ERRLEVEL_FATAL) cm_errdie(cmop, level, nullptr, msg.c_str(), "", "");
    else cmopars_graded_errdie(cmop, level, msg.c_str());
    return 0;
}

namespace {

// Null when the deal has no environment or the environment has no hash record. The keyword loop
// then treats every word as not found in the table.
HASH_TABLE *keyword_hash(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    return envp && envp->cmoenv_hashp ? envp->cmoenv_hashp->cmoenv_hash_slots[CMO_PI_ADDL_HASH_SLOT] : nullptr;
}

/* The handler named in the keyword table for keywords whose own work is
** not built yet. */
const char *handler_name(int kw)
{
    // The bare numbers are positions in pi_addl_list: 9 is ARM, 68 NEXTARM, 31 VAR_SCHEDCF, 38
    // MASTER_SERV, 39 TRUSTEE, 41 ACCRUAL_LAG and 139 SPECIAL_SERVICING_FEE_RATE. The result is
    // only text for a message; null makes the caller use the keyword's own name.
    switch (kw) {
    case 9: case 68: case KW_NEXTSTAGE: return "cm_pars_loan_arm";
    case 31: case 38: case 39: case 41: case KW_LOANVAL: case KW_INIT_SURV_FACTOR: return "pars_piserv";
    case KW_COMMERCIAL_OP: case KW_ASSET_INFO: return "cm_pars_loandata_list";
    case KW_PREFUND: case KW_XPREFUND: return "cm_pars_prefund";
    case KW_FLRRESET: case KW_INTRESET_FLOOR: return "cm_pars_reset_floor";
    case KW_INDEX_NAME: return "cm_pars_arm_index";
    case KW_GROSS_MARGIN: return "cm_pars_margin";
    case KW_NEXT_INTRESET: return "cm_pars_ntillreset";
    case KW_INTRESET_FREQ: return "cm_pars_resetper";
    case KW_NEXT_PMTRESET: return "cm_pars_paym_ntillreset";
    case KW_PMTRESET_FREQ: return "cm_pars_paym_resetper";
    case KW_LIFE_CAP: return "cm_pars_life_cap";
    case KW_LIFE_FLOOR: return "cm_pars_life_floor";
    case KW_INTRESET_CAP: return "cm_pars_reset_cap";
    case KW_MAX_NEGAM: return "cm_pars_negam";
    case KW_LOOKBACK: return "cm_pars_lookback";
    case 139: return "cm_pars_special_servfee_intratep";
    default: return nullptr;
    }
}

/* The stage an ARM term keyword fills: an update line may carry ARM terms
** without ARM. */
} // namespace

// Gives the ARM record that a term keyword fills. It is the one set by the last ARM, NEXTARM or
// NEXTSTAGE on this line; the keyword loop does not take it from a record the pool already had,
// which it keeps apart in arm_at_start. Without one, a term keyword is a fatal error, except on a
// 'U' record.
PI_ARM *cm_pool_kw_arm(CMO *cmop, PoolKwCtx &k, int kw)
{
    // The record is kept in the context, so the first ARM term on a 'U' line obtains it and the
    // later terms of that line fill the same one.
    if (!k.armp && k.letter == 'U')
        k.armp = cm_pars_loan_arm(cmop, k.pip, k.defines_pool, k.xprefund_flag ? *k.xprefund_flag : 0, 0, 'U');
    if (!k.armp)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("For deal %.200s loan %s keyword %s only allowed after ARM",
                              cmop->cmo_dealname ? cmop->cmo_dealname : "", cm_pip_name(k.pip), pi_addl_list[kw])
                      .c_str(),
                  "", "");
    // This tests the program's own list and not the user's input, so it runs only at the extended
    // error level and above.
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
        cmo_check_keyword_allowed(cmop, allowed_collat_keywords_for_arm_list, kw, CM_ERRLEVEL_EXTENDED,
                                  cm_pip_name(k.pip),
                                  "- internal error: ARM keyword not in allowed_collat_keywords_for_arm_list ");
    return k.armp;
}

namespace {

PI_ARM *arm_of(CMO *cmop, PoolKwCtx &k, int kw) { return cm_pool_kw_arm(cmop, k, kw); }

/* A loan described in stages (NEXTSTAGE or NEXTARM). */
bool staged_loan(const POOL_INFO *pip)
{
    // A pool without a servicing record is not staged; either of the two flags is enough.
    return pip->pi_servp && (pip->pi_servp->cmpiserv_flags & (PISERV_USES_NEXTSTAGE | PISERV_USES_NEXTARM));
}

// The silent form of cmo_check_keyword_allowed, for choosing between lists without reporting
// anything.
bool in_list(const int *list, int kw)
{
    for (const int *p = list; *p >= 0; ++p)
        if (*p == kw) return true;
    return false;
}

/* After a stage starts only the keywords that describe a stage may follow;
** the rate-stage keywords too when the loan has an ARM record. */
void check_after_nextstage(CMO *cmop, POOL_INFO *pip, int kw)
{
    const char *suffix = "after NEXTSTAGE";
    // With an ARM record, a keyword missing from the stage list gets a second chance against the
    // ARM list, and the message comes only if it is in neither. LIFE_CAP after NEXTSTAGE thus
    // passes for a loan with an ARM record and is reported for one without, while GROUP passes for
    // both.
    if (pip->pi_armp && !in_list(allowed_collat_keywords_after_nextstage_list, kw))
        cmo_check_keyword_allowed(cmop, allowed_collat_keywords_for_arm_list, kw, CM_ERRLEVEL_MODERATE,
                                  cm_pip_name(pip), suffix);
    else
        cmo_check_keyword_allowed(cmop, allowed_collat_keywords_after_nextstage_list, kw, CM_ERRLEVEL_MODERATE,
                                  cm_pip_name(pip), suffix);
}

/* The rate-stage, servicing and prefund keywords; false for any other. */
bool run_term_keyword(CMO *cmop, PoolKwCtx &k, int kw)
{
    POOL_INFO *pip = k.pip;
    // Read afresh for each keyword, so an ARM that follows XPREFUND on the same line sees the flag
    // already set. A caller that passes no flag counts as 0.
    const int xp = k.xprefund_flag ? *k.xprefund_flag : 0;
    switch (kw) {
    case KW_ARM: k.armp = cm_pars_loan_arm(cmop, pip, k.defines_pool, xp, 0, k.letter); return true;
    case KW_NEXTARM:
        // The returned record replaces the current one, so the rate terms that follow go to it and
        // no longer to the earlier one. Setting nextstage_seen turns on the stage check from the
        // next keyword onward; the keyword that starts the first stage has already passed that
        // point in the loop.
        k.armp = cm_pars_loan_arm(cmop, pip, k.defines_pool, xp, 4, k.letter);
        k.nextstage_seen = 1;
        return true;
    case KW_NEXTSTAGE:
        k.armp = cm_pars_loan_arm(cmop, pip, k.defines_pool, xp, 2, k.letter);
        k.nextstage_seen = 1;
        return true;
    case KW_VAR_SCHEDCF: case KW_MASTER_SERV: case KW_TRUSTEE: case KW_ACCRUAL_LAG: case KW_FREQ: case KW_LOANVAL:
    case KW_INIT_SURV_FACTOR:
        // These keywords do not go through arm_of, so they are accepted without a preceding ARM.
        // FREQ is taken here and never reaches the rate and date handlers tried at the end of
        // run_keyword.
        pars_piserv(cmop, pip, k.armp, k.defines_pool, kw);
        return true;
    case KW_PREFUND: case KW_XPREFUND:
        cm_pars_prefund(cmop, pip, kw == KW_XPREFUND, 1, k.late_level);
        // The flag belongs to the caller and keeps its value after this call. The last of the two
        // keywords decides: XPREFUND sets it to 1 and a later PREFUND puts it back to 0.
        if (k.xprefund_flag) *k.xprefund_flag = kw == KW_XPREFUND;
        return true;
    case KW_SPECIAL_SERVICING_FEE_RATE: {
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
        cm_pars_special_servfee_intratep(cmop, (void **)&sp->cmpiserv_special_servfeep, "asset");
        return true;
    }
    case KW_INDEX_NAME: {
        PI_ARM *a = arm_of(cmop, k, kw);
        cm_pars_arm_index(cmop, pip, a, k.late_level);
        // Read back from the record after parsing, so the context holds the value as stored. The
        // margin, next reset and reset frequency cases below do the same, and the context takes
        // these values on to the completion calls at the end of the line.
        k.index_seen = a->arm_indexno;
        return true;
    }
    case KW_GROSS_MARGIN: {
        PI_ARM *a = arm_of(cmop, k, kw);
        cm_pars_margin(cmop, pip, a, k.late_level);
        k.margin_seen = a->arm_margin;
        return true;
    }
    case KW_NEXT_INTRESET: {
        PI_ARM *a = arm_of(cmop, k, kw);
        cm_pars_ntillreset(cmop, pip, a, k.late_level);
        k.next_reset_seen = a->arm_nmos_till_reset;
        return true;
    }
    case KW_INTRESET_FREQ: {
        PI_ARM *a = arm_of(cmop, k, kw);
        cm_pars_resetper(cmop, pip, a, k.late_level);
        k.reset_freq_seen = a->arm_resetper;
        return true;
    }
    case KW_NEXT_PMTRESET: cm_pars_paym_ntillreset(cmop, pip, arm_of(cmop, k, kw), k.late_level); return true;
    case KW_PMTRESET_FREQ: cm_pars_paym_resetper(cmop, pip, arm_of(cmop, k, kw), k.late_level); return true;
    case KW_LIFE_CAP: cm_pars_life_cap(cmop, pip, arm_of(cmop, k, kw), k.late_level); return true;
    case KW_LIFE_FLOOR: cm_pars_life_floor(cmop, pip, arm_of(cmop, k, kw), k.late_level); return true;
    case KW_INTRESET_CAP: cm_pars_reset_cap(cmop, pip, arm_of(cmop, k, kw), k.late_level); return true;
    case KW_INTRESET_FLOOR: case KW_FLRRESET:
        cm_pars_reset_floor(cmop, pip, arm_of(cmop, k, kw), k.late_level);
        return true;
    case KW_MAX_NEGAM: cm_pars_negam(cmop, pip, arm_of(cmop, k, kw), k.late_level); return true;
    case KW_LOOKBACK: cm_pars_lookback(cmop, arm_of(cmop, k, kw), k.late_level); return true;
    default: return false;
    }
}

/* One keyword of the table. */
void run_keyword(CMO *cmop, PoolKwCtx &k, int kw)
{
    POOL_INFO *pip = k.pip;
    // The term keywords go first, and what they take is finished here. The switch below and then
    // the cm_pool_kw_ handlers see only what is left.
    if (run_term_keyword(cmop, k, kw)) return;
    switch (kw) {
    // Accepted with no effect: nothing is stored and no value is read after the word.
    case KW_FALSE: case KW_TRUE: case KW_XEND: return;
    // An interest-only loan pays no principal, and a principal-only loan, in the next case, no
    // interest. Each clears just the one share and leaves the other as it stood.
    case KW_IO: pip->pi_pct_princ = 0.0; return;
    case KW_PO: pip->pi_pct_int = 0.0; return;
    case KW_PCT:
        // The line gives the principal share first and the interest share second. The two reads
        // stay separate statements because each moves the cursor; as arguments of one call their
        // order would not be fixed.
        pip->pi_pct_princ = pars_dbl(cmop);
        pip->pi_pct_int = pars_dbl(cmop);
        return;
    case KW_CLASS: case KW_GROUP: {
        pip->pi_groupno = cm_pars_group(cmop);
        if (cmop->cmo_groups_finalized) {
            /* Collateral added once the group tree is final joins a group
            ** that holds collateral already: the tree cannot take a new one. */
            GROUP *gp = cm_groupp_or_die(cmop, pip->pi_groupno);
            if (gp && gp->group_is_pseudo == 0 && !(gp->group_collat_flags & GROUP_HOLDS_COLLAT)) {
                // A group without a name is reported by its number.
                const std::string gname =
                    gp->group_name[0] ? std::string(cm_longname(gp->group_name)) : std::to_string(gp->group_no);
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          cmopars_fmt("Loan %.100s with non-GROUND group (%.100s) could not be added to the "
                                      "collateral after parsing",
                                      cm_pip_name(pip), gname.c_str())
                              .c_str(),
                          "", "");
            }
            return;
        }
        // Marks the group as holding collateral, which is what lets loans join it once the groups
        // are final.
        if (GROUP *gp = cm_setup_group(cmop, pip->pi_groupno)) gp->group_collat_flags |= GROUP_HOLDS_COLLAT;
        return;
    }
    case KW_MSA: {
        // Room for 32 characters and the closing null. The name is checked for being there and
        // then dropped; it still has to be read so that the next round starts at the following
        // keyword.
        char name[33];
        if (cm_pars_word(cmop, name, 32, 0) < 1) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Invalid loan MSA", "", "");
        return;
    }
    // The number is read only to move past it and is not stored.
    case KW_PREPAY_GROUP: (void)pars_longint(cmop); return;
    case KW_COMMERCIAL_OP: case KW_ASSET_INFO: {
        // Both keywords share one flag, so a COMMERCIAL_OP and an ASSET_INFO on the same line
        // count as duplicates too. The second list is still read after the report.
        if (k.loandata_seen) cm_pool_check(cmop, CM_ERRLEVEL_EXTENDED, cm_pool_msg(cmop, pip, "duplicated COMMERCIAL_OP list"));
        k.loandata_seen = 1;
        // Without alter options the whole list is wanted, so this is 0.
        const int req_only = cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & ALTO_LOANDATA_REQUIRED_ONLY);
        return cm_pars_loandata_list(cmop, pip, k.defines_pool, k.letter, req_only ? 1 : 0, nullptr);
    }
    case KW_CPR: return pars_prephist(cmop, pip->pi_prephist_cpr, 1);
    // PSA and MHP histories go to the same field with the same last argument, so nothing stored
    // here tells which of the two was given.
    case KW_PSA: case KW_MHP: return pars_prephist(cmop, pip->pi_prephist_psa, 0);
    case KW_ID: return cm_pars_loanid(cmop, pip, k.defines_pool);
    case KW_AGENCY: return cm_pars_agency(cmop, pip);
    case KW_WAC: case KW_COUPON:
        if (k.unmodified) {
            /* The terms as given before a modification: the copy's coupon,
            ** with no servicing fee. */
            POOL_INFO *u = k.unmodified_pip;
            u->pi_coupon_given = 1;
            cm_pars_wac(cmop, u, nullptr, k.late_level);
            // A coupon still unset after parsing becomes zero, so the marker value does not stay
            // in the copy as if it were a rate.
            if (u->pi_coupon == PI_NOT_SET_DBL) u->pi_coupon = 0.0;
            u->pi_servfee = 0.0;
            cmop->cmo_has_unmodified_values = 1;
            return;
        }
        pip->pi_coupon_given = 1;
        cm_pars_wac(cmop, pip, nullptr, k.late_level);
        k.coupon_seen = pip->pi_coupon;
        return;
    case KW_ORIGBAL:
        cm_pars_origbal(cmop, pip, nullptr, k.late_level);
        k.origbal_seen = pip->pi_origbal;
        return;
    case KW_FACTOR: return cm_pars_factor(cmop, pip, k.prior, k.late_level);
    case KW_SERVFEE: return cm_pars_servfee(cmop, pip, nullptr, k.late_level);
    case KW_REMTERM: case KW_MATURITY:
        // REMTERM and MATURITY share one parser. A maturity date is handed back through the
        // context, while the remaining term is read from the pool afterwards.
        cm_pars_remterm(cmop, pip, k.prior, &k.maturity_date, k.late_level);
        k.remterm_seen = pip->pi_remterm;
        return;
    // With WAC, the other keyword that UNMODIFIED allows; it then fills the copy and leaves the
    // pool's own original term as it was.
    case KW_ORIGTERM: return cm_pars_origterm(cmop, k.unmodified ? k.unmodified_pip : pip, nullptr, k.late_level);
    default: break;
    }
    // Tried in turn until one returns true, so a keyword that two of these handlers know goes to
    // the earlier one.
    if (cm_pool_kw_rates(cmop, k, kw) || cm_pool_kw_dates(cmop, k, kw) || cm_pool_kw_swap(cmop, k, kw) ||
        cm_pool_kw_records(cmop, k, kw) || cm_pool_kw_special(cmop, k, kw))
        return;
    const char *name = handler_name(kw);
    // The temporary string lives until the end of this full statement, so its text is valid during
    // the call. Moved into a pointer variable first, it would dangle.
    cm_not_yet_supported(cmop, name ? name : (std::string("pool keyword ") + pi_addl_list[kw]).c_str());
}

} // namespace

// Reads the keywords of one collateral line into the pool and returns the pool, which is also
// written back to *pipp at the normal ends. Mode 0 reads keywords before the fixed fields: it
// stops at a digit or an unknown word and leaves the cursor there for the caller. Mode 1 reads to
// the end of the record, also takes loan attributes, XRS_ and FULL_ words, treats an unknown word
// as fatal and then completes the pool. The allowed list, phase slot and prefund flag may be null.
POOL_INFO *cm_pars_pool_keywords(CMO *cmop, POOL_INFO **pipp, int in_collat_section, int defines_pool,
                                 POOL_INFO *prior_pip, int record_letter, const int *allowed,
                                 POOL_INFO **last_pip_slot, PI_PHASE **phase_slot, int *xprefund_flag,
                                 int keyword_mode)
{
    if (keyword_mode == 0) {
        /* No keyword begins with a digit: before the fixed fields that
        ** follow (a remaining term, most lines), or at the record's end,
        ** the call is over before its context is made. */
        const bool remains = cmopars_data_remains(cmop) != 0;
        const unsigned char first = (unsigned char)*cmopars_skip_space(cmop);
        if (!remains || (first >= '0' && first <= '9')) {
            // Cleared by hand, because the guard that does this for the other ways out is not
            // built yet.
            cmop->cmo_pending_hyperam = nullptr;
            return *pipp;
        }
    }
    PoolKwCtx k;
    /* The deal's pending STANDARD_HYPERAM text points into the context:
    ** it is cleared on every way out of the call. */
    struct PendingHyperam {
        CMO *c;
        // The guard is declared after the context and so is destroyed before it; the deal's
        // pointer is gone while the text it points to still exists.
        ~PendingHyperam() { c->cmo_pending_hyperam = nullptr; }
    } pending_guard{cmop};
    k.in_collat_section = in_collat_section;
    k.keyword_mode = keyword_mode;
    k.phase_slot = phase_slot;
    k.last_pip_slot = last_pip_slot;
    // Taken before any keyword runs, so the later steps can tell what the pool had at the start
    // from what this line added.
    k.arm_at_start = (*pipp)->pi_armp;
    k.loanattrp = (*pipp)->pi_loanattrp;
    k.xprefund_flag = xprefund_flag;
    k.pip = *pipp;
    k.prior = prior_pip;
    k.defines_pool = defines_pool;
    k.letter = record_letter;
    k.late_level = cm_pool_late_level(cmop);
    const HASH_TABLE *tablep = keyword_hash(cmop);
    while (cmopars_data_remains(cmop)) {
        /* No keyword begins with a digit: before the fixed fields that
        ** follow (a remaining term, most lines) the look-up is left out. */
        const unsigned char first = (unsigned char)*cmopars_skip_space(cmop);
        // Only mode 0 stops here. In mode 1 no fixed fields follow, so a word that begins with a
        // digit goes through the look-up like any other.
        if (keyword_mode == 0 && first >= '0' && first <= '9') break;
        // The prefix covers just the keyword right after it, since the result is taken anew in
        // each round.
        const bool unmodified = pars_maybe_len(cmop, "UNMODIFIED") != 0;
        // Keeps the start of the word, for putting the cursor back, for the error text and for the
        // loan term handler.
        char *at = cmopars_skip_space(cmop);
        int kw = tablep ? pars_name_from_hash(cmop, tablep, 0, -1) : -1;
        // Words taken as loan attributes, like the XRS_ words below, go straight to the next round
        // and so pass none of the allowed, UNMODIFIED and stage checks.
        if (kw < 0 && keyword_mode == 1 && cm_pars_maybe_loanattrp(cmop, k.pip)) continue;
        if (kw < 0 && keyword_mode == 1) {
            if (pars_peek_len(cmop, "XRS_")) {
                cm_pars_pool_xrs(cmop, k);
                continue;
            } else if (pars_maybe_len(cmop, "FULL_")) {
                char *p = cmopars_cursor(cmop);
                // Exactly one capital letter must follow, then white space or the end of the text.
                // FULL_A gives the prefix 'A' and goes on as keyword FULL through the checks
                // below; FULL_7 and FULL_AB are fatal.
                if (!(*p >= 'A' && *p <= 'Z'))
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "FULL_ expects a prefix letter between A to Z", "", "");
                if (p[1] && !cmopars_is_space((unsigned char)p[1]))
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                              "FULL_ expects single char prefix letter between A to Z", "", "");
                cmopars_cursor(cmop) = p + 1;
                kw = KW_FULL;
                k.full_prefix = p[0];
            }
        }
        if (kw < 0) {
            // In mode 0 an unknown word is no error. It belongs to whatever the caller reads next,
            // so it is put back unread.
            cmopars_cursor(cmop) = at;
            if (keyword_mode == 0) {
                *pipp = k.pip;
                return k.pip;
            }
            // The word is measured up to white space or the end of the text, and the message shows
            // at most 1900 characters of it.
            size_t n = 0;
            while (at[n] && !cmopars_is_space((unsigned char)at[n])) n++;
            const std::string msg = cmopars_fmt("Not a valid keyword: \"%.*s\" for loan %s", (int)(n < 1900 ? n : 1900),
                                                cmopars_asread_at(cmop, at), cm_pip_name(k.pip));
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
            return k.pip;
        }
        k.unmodified = unmodified;
        if (unmodified) {
            // Checked before the copy is made, and at the fatal level whatever the deal's error
            // level is.
            cmo_check_keyword_allowed(cmop, allowed_unmodified_keyword_list, kw, CM_ERRLEVEL_FATAL,
                                      cm_pip_name(k.pip), "");
            // Made once and kept in the context, so an UNMODIFIED WAC and an UNMODIFIED ORIGTERM
            // on one line fill the same copy.
            if (!k.unmodified_pip) k.unmodified_pip = cm_get_unmodified_pip(cmop, k.pip, 1);
        }
        // The caller's list applies only at the moderate error level and above, and a null list
        // allows everything.
        if (allowed && cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE)
            cmo_check_keyword_allowed(cmop, allowed, kw, CM_ERRLEVEL_MODERATE, cm_pip_name(k.pip), "");
        // Needs both signs: a stage started on this line and a servicing record flagged as staged.
        if (k.nextstage_seen && cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE && staged_loan(k.pip))
            check_after_nextstage(cmop, k.pip, kw);
        // The loan term handler has first refusal; a keyword it takes never reaches run_keyword.
        if (cm_pars_loanterm_keyword(cmop, k.pip, kw, defines_pool, phase_slot ? *phase_slot : nullptr, at)) continue;
        run_keyword(cmop, k, kw);
    }
    if (keyword_mode == 1) {
        // Runs once all keywords are in, since they may come in any order, and the terms are
        // completed before the checks look at them. Mode 0 leaves this out, because the fixed
        // fields of the line are still to be read.
        cm_complete_pool_terms(cmop, k);
        cm_complete_pool_checks(cmop, k);
    }
    *pipp = k.pip;
    return k.pip;
}
