/*
** Deal settings: DEFINE SETTINGS, the deal-wide switches that the cash-flow,
** collateral and payment code read, the library-version requirement of a
** deal, the class vector size, and the marking of a deal whose results are
** not at trading accuracy.
**
** Strings and formulas a setting stores belong to the deal and go with
** cm_free_settings_fields.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/runtime/cmo_coll_need.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread_svc.h"
#include "sys/commutil_num.h"
#include "engine/runtime/cmorelease_hooks.h"

// Reads a DEFINE SETTINGS record and stores the result in the deal. The name is looked up in a
// sorted list, its position serves as the code, and a switch on that code sets a flag or lets a
// helper read further words. Conflicts between settings are noticed through fields that earlier
// records left behind, so the order of records in a deal can matter. The remaining functions keep
// the highest language version the deal requires, mark results as not at trading accuracy, and
// release the strings and formulas stored here.
const char *const cm_actualactual_denom_method_list[] = {"WAVG", "ACCRUAL_END", "ACCRUAL_BEGIN", nullptr};
// The position is stored as the group's reinvestment type, from 0 for ALL to 3 for NONE, so the
// order is part of the meaning.
const char *const cf_reinv_type_list[] = {"ALL", "INTEREST_ONLY", "PRINCIPAL_ONLY", "NONE", nullptr};
const char *const stl_inflate_servfee_timing_list[] = {"EVEN", "YEAREND", nullptr};
// Position 0, DEALORIG, is also the answer when the word is left out.
const char *const stl_inflate_servfee_basis_list[] = {"DEALORIG", "FORECASTPER", nullptr};
// Must keep the order of the slots array in truncate_first_payment, which is indexed by the
// position found here.
const char *const stl_truncatecf_list[] = {"ISP", "SAP", "CONSFEE", nullptr};

/* Alphabetical: the list is searched by bisection. */
const char *const setting_list[] = {
    "ACCEPT_USER_CF_REINV_RATE",
    "ACTUALACTUAL_DENOM_METHOD",
    "ALLOW_BANKRUPTCY_FORECASTING",
    "ALLOW_GRP_ADDLCF_FORECASTING",
    "CASHFLOW_REINVESTMENT_ALLOWED",
    "CDOTEST_IGNORE_PRINC_ACCOUNT",
    "CDU_USES_ASOF_DATE",
    "CF_REINV_DAYCOUNT",
    "CF_REINV_NDAYS",
    "CF_REINV_TYPE",
    "CLASSIC_SUBACCOUNT",
    "CLUSTER_INDEPENDENT",
    "CMOVER_COMPATIBLE",
    "CREATE_XRS_GROUPS",
    "CREDIT_SUPPORT_OCY",
    "CREDIT_SUPPORT_PRORATA_BY_GROUP_LOSS",
    "CREDIT_SUPPORT_REPORTING",
    "CURRENCY_KEYWORD_ON_SUBSET_GROUP_IS_INFO_ONLY",
    "CUSTOM_ALLOC_NEGAM_AMOUNT",
    "DEAL_HANDLES_NEGAM",
    "DEAL_HAS_PREPAY_PENALTIES",
    "DEAL_HAS_PROPLEVEL_DEP",
    "DEAL_REQUIRE_PMT2PMT_MODE",
    "EXCLUDE_NONPERF_FROM_SUPPORT_BASIS",
    "GROUP_DIRECTED_CHILD_IMPLIED_WRITEDOWN",
    "INCLUDE_NOTIONAL_IN_SUPPORT_BASIS",
    "INCLUDE_PREPAY_PENALTY",
    "INFLATE_BP_SERVFEE",
    "INFLATE_PER_UNIT_SERVFEE",
    "LOSSSEV_GROSS_RECOV_INTLOSS_AFTER_PRINC",
    "MAX_CLASS_VECTSIZE",
    "MPI_DEPTH",
    "NEGAM_AS_NEGATIVE_SCHEDP",
    "NEGAM_NOT_EXPECTED",
    "NEGAM_PRINC_ONLY",
    "NO_FORECAST_FROM_INFO_ONLY_CDU",
    "NO_MPI",
    "NO_OVERRIDE_ASSET",
    "NO_OVERRIDE_REGULAR_ASSET",
    "PAYRULE_WRITEDOWN_PRORATA_ASIS",
    "RM_COVER_PAYMENTS_BY_RULES",
    "SHELF_FOR_LOANATTR",
    "STL_INTERIM_STATUS_NOT_ELIGIBLE_FOR_BENEFITS",
    "STL_INTERIM_STATUS_NO_EXTEND_MATURITY",
    "STL_SCHOOL_DROPOUT_KEEP_MATURITY",
    "TRANCHE_PAID_DOWN_WHEN_DEFAULT",
    "TREAT_EXCESS_LOSS_AS_NEGATIVE_RECOVERY",
    "TREAT_FORBEARANCE_AS_INCLUDED_IN_BALANCE",
    "TREAT_FORBEARANCE_AS_REALIZED_LOSS",
    "TREAT_FORBEARANCE_RECOVERY_AS",
    "TREAT_MINMAX_POINTS_AS_YM",
    "TREAT_NEGLIQ_AS_RPL",
    "TREAT_NEGLOSS_AS_RPL",
    "TRUNCATE_FIRST_PAYMENT",
    "USE_ASSET_INFO_MAP_LEGEND",
    "USE_MODIFIED_NETRATE_FOR_XRS",
    "USE_OPTIMIZED_PARSING_RULES",
    "USE_OPTIMIZED_PARSING_RULES_IN_CHILD",
    "USE_OPTIMIZED_PARSING_RULES_THIS_DEAL",
    "USE_PNOTE_MAIN_AS_COLLAT",
    "USE_UNMODIFIED_COUPON_FOR_OPTINT",
    "USE_UNMODIFIED_NETRATE_FOR_XRS_WAC_IO",
    "WATERFALL_REPORT_ENABLED",
    "XRS_INTEREST_SEQUENTIAL",
    "ZZZTMP_AVG_COLL_USED_IN_BLOCKSTAGE_WHEN",
    nullptr};

namespace {

// Each code is the position of its name in setting_list: ACCEPT_USER_CF_REINV_RATE is 0,
// ACTUALACTUAL_DENOM_METHOD is 1. A new setting goes into both at the same place. The list is
// sorted by character code, where the underscore follows the capitals; that puts
// STL_INTERIM_STATUS_NOT_ELIGIBLE_FOR_BENEFITS before STL_INTERIM_STATUS_NO_EXTEND_MATURITY.
enum {
    ST_ACCEPT_USER_CF_REINV_RATE, ST_ACTUALACTUAL_DENOM_METHOD, ST_ALLOW_BANKRUPTCY_FORECASTING,
    ST_ALLOW_GRP_ADDLCF_FORECASTING, ST_CASHFLOW_REINVESTMENT_ALLOWED, ST_CDOTEST_IGNORE_PRINC_ACCOUNT,
    ST_CDU_USES_ASOF_DATE, ST_CF_REINV_DAYCOUNT, ST_CF_REINV_NDAYS, ST_CF_REINV_TYPE, ST_CLASSIC_SUBACCOUNT,
    ST_CLUSTER_INDEPENDENT, ST_CMOVER_COMPATIBLE, ST_CREATE_XRS_GROUPS, ST_CREDIT_SUPPORT_OCY,
    ST_CREDIT_SUPPORT_PRORATA_BY_GROUP_LOSS, ST_CREDIT_SUPPORT_REPORTING, ST_CURRENCY_ON_SUBSET_GROUP_INFO_ONLY,
    ST_CUSTOM_ALLOC_NEGAM_AMOUNT, ST_DEAL_HANDLES_NEGAM, ST_DEAL_HAS_PREPAY_PENALTIES, ST_DEAL_HAS_PROPLEVEL_DEP,
    ST_DEAL_REQUIRE_PMT2PMT_MODE, ST_EXCLUDE_NONPERF_FROM_SUPPORT_BASIS, ST_GROUP_DIRECTED_CHILD_IMPLIED_WRITEDOWN,
    ST_INCLUDE_NOTIONAL_IN_SUPPORT_BASIS, ST_INCLUDE_PREPAY_PENALTY, ST_INFLATE_BP_SERVFEE,
    ST_INFLATE_PER_UNIT_SERVFEE, ST_LOSSSEV_GROSS_RECOV_INTLOSS_AFTER_PRINC, ST_MAX_CLASS_VECTSIZE, ST_MPI_DEPTH,
    ST_NEGAM_AS_NEGATIVE_SCHEDP, ST_NEGAM_NOT_EXPECTED, ST_NEGAM_PRINC_ONLY, ST_NO_FORECAST_FROM_INFO_ONLY_CDU,
    ST_NO_MPI, ST_NO_OVERRIDE_ASSET, ST_NO_OVERRIDE_REGULAR_ASSET, ST_PAYRULE_WRITEDOWN_PRORATA_ASIS,
    ST_RM_COVER_PAYMENTS_BY_RULES, ST_SHELF_FOR_LOANATTR, ST_STL_INTERIM_NOT_ELIGIBLE, ST_STL_INTERIM_NO_EXTEND,
    ST_STL_DROPOUT_KEEP_MATURITY, ST_TRANCHE_PAID_DOWN_WHEN_DEFAULT, ST_TREAT_EXCESS_LOSS_AS_NEG_RECOVERY,
    ST_TREAT_FORBEARANCE_INCLUDED, ST_TREAT_FORBEARANCE_REALIZED, ST_TREAT_FORBEARANCE_RECOVERY_AS,
    ST_TREAT_MINMAX_POINTS_AS_YM, ST_TREAT_NEGLIQ_AS_RPL, ST_TREAT_NEGLOSS_AS_RPL, ST_TRUNCATE_FIRST_PAYMENT,
    ST_USE_ASSET_INFO_MAP_LEGEND, ST_USE_MODIFIED_NETRATE_FOR_XRS, ST_USE_OPTIMIZED_PARSING_RULES,
    ST_USE_OPTIMIZED_PARSING_RULES_IN_CHILD, ST_USE_OPTIMIZED_PARSING_RULES_THIS_DEAL, ST_USE_PNOTE_MAIN_AS_COLLAT,
    ST_USE_UNMODIFIED_COUPON_FOR_OPTINT, ST_USE_UNMODIFIED_NETRATE_FOR_XRS_WAC_IO, ST_WATERFALL_REPORT_ENABLED,
    ST_XRS_INTEREST_SEQUENTIAL, ST_ZZZTMP_AVG_COLL_IN_BLOCKSTAGE_WHEN, ST_COUNT
};

// Search modes of pars_ith_name_from_list2. MATCH_SORTED suits setting_list alone here, since the
// short lists are not in alphabetical order.
enum { MATCH_EXACT = 2, MATCH_SORTED = 3 };

// The throw keeps the [[noreturn]] promise even if cm_errdie comes back. Callers depend on it and
// go on as if the bad case were excluded.
[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    throw norva::CmoJump{1};
}

// Gives the messages a string even for a deal without a name, as a null for %s is undefined in
// printf-style formatting.
const char *deal_name(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The group of number g; a number outside the table or of an empty slot
** raises. */
GROUP *group_at(CMO *cmop, int g)
{
    // The highest group number is itself a valid index, hence the > and not >=. The throw after
    // the message ensures that callers never receive a null group.
    if (g < 0 || g > cmop->cmo_max_groupno || !cmop->cmo_vgroupp || !cmop->cmo_vgroupp[g]) {
        cm_group_errdieno(cmop, g);
        throw norva::CmoJump{1};
    }
    return cmop->cmo_vgroupp[g];
}

/* A required word of the list, exactly; "Not a valid keyword" otherwise. */
int required_word(CMO *cmop, const char *const *list) { return pars_ith_name_from_list2(cmop, list, 0, 1, MATCH_EXACT, -1); }

// True only while a CDU is being read whose date is the deal's latest. It lets the latest update
// replace a value or mark the deal where older updates may not.
bool reading_latest_cdu(const CMO *cmop)
{
    return cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDU && cmop->cmo_pars_cdu_date == cmop->cmo_latest_cdu_date;
}

void free_text(CMO *cmop, char *&p)
{
    if (p) norvasys_free(p, 0, &cmop->cmo_sys, nullptr);
    p = nullptr;
}

// Nulls the deal's pointer as well, so the field can be filled again or released a second time.
void free_formula(EXPR &exprp)
{
    if (exprp) free_expr_unlink(exprp);
    exprp = nullptr;
}

/* The new state is stored before the message, so that it holds whether the
** message stops the record or is let pass. */
void cf_reinvestment(CMO *cmop)
{
    // The old state is kept to tell a reversal from a repeat. Going from 1 to yes, or from a state
    // above 2 to no, gives the message; answering yes twice (5 and again 5) gives none.
    const unsigned char was = cmop->cmo_cf_reinvestment_state;
    if (pars_yes_no(cmop)) {
        cmop->cmo_cf_reinvestment_state = 5;
        if (was == 1)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  "Turning on CASHFLOW REINVESTMENT which is already turned of by explicit CDI statement");
    } else {
        cmop->cmo_cf_reinvestment_state = 1;
        if (was > 2)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  "Turning of CASHFLOW REINVESTMENT which is already turned on by explicit CDI statement");
    }
}

// Accepts a test name only if it equals one of four entries of the name list, and marks that
// test's flag. The deal's own names take precedence over the built-in list.
void cdotest_ignore_princ_account(CMO *cmop)
{
    CmoTextGuard name(cmop);
    cm_pars_quoted_string(cmop, &name.p, 1, 0, "parsing CDOTEST_IGNORE_PRINC_ACCOUNT", "");
    const char *text = name.p ? name.p : "";
    // Positions in the name list, and equally in the flag vector, so both need at least ten
    // entries when present.
    static const int accepted[] = {1, 5, 8, 9};
    const char *const *names = cmop->cmo_cdotest_names ? cmop->cmo_cdotest_names : lcl_cdotest_name_list;
    for (int k : accepted) {
        if (names[k] && strcmp(names[k], text) == 0) {
            // A deal without a flag vector accepts the name and records nothing.
            if (cmop->cmo_cdotest_flags) cmop->cmo_cdotest_flags[k] = 3;
            return;
        }
    }
    fatal(cmop, cmopars_fmt("bad CDOTEST name for CDOTEST_IGNORE_PRINC_ACCOUNT: %s", text));
}

// Called from both settings, so the clash is noticed whichever comes first. The message is graded:
// if it is let pass, the later setting is stored as well.
void reinv_conflict(CMO *cmop)
{
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                          cmopars_fmt("For deal %.200s DEFINE SETTINGS CF_REINV_TYPE could not be combined with DEFINE "
                                      "SETTINGS CF_REINV_NDAYS ",
                                      deal_name(cmop))
                              .c_str());
}

// Stores the method for the whole deal, or after GROUP for each group still named on the record. A
// value other than 0 means a method was already given; that is reported, except in a child deal,
// which may override it silently.
void credit_method(CMO *cmop, signed char value)
{
    const bool child = cmop->cmo_parent_cmop != nullptr;
    if (!pars_maybe_len(cmop, "GROUP")) {
        if (cmop->cmo_credit_method && !child)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "Multiple definitions of credit support methodology");
        cmop->cmo_credit_method = value;
        return;
    }
    while (pars_data_remains(cmop)) {
        GROUP *gp = group_at(cmop, cm_pars_group(cmop));
        if (gp->group_credit_method && !child)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "Multiple definitions of group credit support methodology");
        gp->group_credit_method = value;
    }
}

// Shared by the two servicing-fee settings, which pass their own four fields by reference. The
// timing word is required and the basis word optional.
void inflate_servfee(CMO *cmop, double &rate, EXPR &exprp, unsigned char &timing, unsigned char &basis)
{
    // The old formula goes first and leaves a null behind, so an error while reading the new one
    // cannot leave the deal pointing at freed memory.
    free_formula(exprp);
    double value = 0.0;
    exprp = cm_pars_num_or_expr(cmop, &value);
    rate = value;
    timing = (unsigned char)required_word(cmop, stl_inflate_servfee_timing_list);
    if (pars_ith_name_from_list2(cmop, stl_inflate_servfee_basis_list, 0, 0, MATCH_EXACT, 0) == 1) basis = 1;
}

// The first name given is kept and later ones are read but ignored, except in the latest CDU,
// where the new name replaces the old.
void shelf_for_loanattr(CMO *cmop)
{
    char name[32] = "";
    // The limit of 30 characters keeps the name and its terminator within the 32 bytes.
    pars_name_expand(cmop, name, 0, 1, 30, "SHELF_FOR_LOANATTR");
    if (reading_latest_cdu(cmop)) free_text(cmop, cmop->cmo_shelf_for_loanattr);
    if (!cmop->cmo_shelf_for_loanattr) cmop->cmo_shelf_for_loanattr = norvasys_cpymalloc(name, &cmop->cmo_sys, nullptr);
}

void tranche_paid_down_when(CMO *cmop)
{
    // A second formula is reported; if the message is let pass, the old one is freed and the new
    // one takes its place.
    if (cmop->cmo_tranche_paid_down_when) {
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_MODERATE,
            cmopars_fmt("For deal %.200s duplicated TRANCHE_PAID_DOWN_WHEN_DEFAULT ", deal_name(cmop)).c_str());
        free_formula(cmop->cmo_tranche_paid_down_when);
    }
    cmop->cmo_tranche_paid_down_when = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
}

// One of three listed words picks its own start field; without one the general field is set. For
// SAP the position is 1, so cmo_truncate_sap_from is written and the other fields stay as they
// are.
void truncate_first_payment(CMO *cmop)
{
    const int which = pars_ith_name_from_list2(cmop, stl_truncatecf_list, 0, 0, MATCH_EXACT, -1);
    int64_t *slots[] = {&cmop->cmo_truncate_isp_from, &cmop->cmo_truncate_sap_from, &cmop->cmo_truncate_consfee_from};
    int64_t &slot = which < 0 ? cmop->cmo_truncate_first_pmt_from : *slots[which];
    // This value stands when FROM is absent; with FROM the date read replaces it.
    slot = 99999999;
    if (pars_maybe_word(cmop, "FROM")) slot = pars_date_chk_errlevel(cmop, 0);
    // EXCLUDE DEFAULTS is looked for only in the general form, not after ISP, SAP or CONSFEE.
    if (which < 0 && pars_maybe_word(cmop, "EXCLUDE")) {
        pars_exact(cmop, "DEFAULTS");
        cmop->cmo_truncate_excl_defaults = 1;
    }
}

void asset_info_map_legend(CMO *cmop)
{
    // A repeated legend is reported and, if that is let pass, replaced. The old string has to be
    // freed first, because the reader below stores a new pointer in the same field.
    if (cmop->cmo_asset_info_map_legend) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("For deal %.200s duplicated USE_ASSET_INFO_MAP_LEGEND ", deal_name(cmop)).c_str());
        free_text(cmop, cmop->cmo_asset_info_map_legend);
    }
    cm_pars_quoted_string(cmop, &cmop->cmo_asset_info_map_legend, 1, 1, "parsing USE_ASSET_INFO_MAP_LEGEND ", "");
    /* Asset information is asked for through the loan-attribute option. */
    if (cmop->cmo_altercollatp && cmop->cmo_altercollatp->altc_loanattr_info)
        cm_load_maplegnd_idl(nullptr, cmop);
}

// Serves two settings that exclude each other: each passes its own flag as mine and the opposite
// one as other. Whichever comes second therefore raises, and its flag stays unset.
void xrs_interest(CMO *cmop, unsigned char &mine, unsigned char other)
{
    if (other) fatal(cmop, "XRS_INTEREST_SEQUENTIAL setting cannot be used with USE_MODIFIED_NETRATE_FOR_XRS");
    mine = 1;
}

// Installs the host's parse-control callback unless one is already present, and records which
// deals the optimized rules apply to. The bit is set even when there is no options block to hold
// the callback.
void optimized_parsing(CMO *cmop, unsigned char bit)
{
    if (cmop->cmo_alterusep && !cmop->cmo_alterusep->altu_parse_control_fcn) {
        /* A child deal holds its top deal's block: it takes a copy of its
        ** own before installing the callback, so the top deal keeps the
        ** host's (none). */
        const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
        // cmo_alteruse_own guards against a second copy. A top deal writes into the block it
        // already has.
        if (topp != cmop && !cmop->cmo_alteruse_own) {
            auto *up = (QELMMISC_ALTERUSE *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTERUSE), &cmop->cmo_sys, nullptr);
            // The whole block is copied, so the child keeps the host's other options and differs
            // only in the callback.
            memcpy((void *)up, (const void *)cmop->cmo_alterusep, sizeof(QELMMISC_ALTERUSE));
            cmop->cmo_alterusep = up;
            cmop->cmo_alteruse_own = 1;
        }
        cmop->cmo_alterusep->altu_parse_control_fcn =
            (QELM_HOOK_FCN)(void (*)(void))cm_host_calls(cmop)->cmohost_optimized_parse_control_fcn;
    }
    // The bits add up: a deal that names both the general and the THIS_DEAL form ends with 3.
    cmop->cmo_optimized_parsing |= bit;
}

// The need is noted at three levels: this deal, its top deal and group 0. A deal that is its own
// top simply gets both deal flags. Group 0 has to exist by now, or group_at raises.
void unmodified_coupon_for_optint(CMO *cmop)
{
    cmop->cmo_use_unmodified_coupon_for_optint = 1;
    cmop->cmo_coll_need_bits |= CMO_COLL_NEED_UNMODIFIED;
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    topp->cmo_needs_unmodified_coupon = 1;
    cmop->cmo_uses_coll_unmodified = 1;
    group_at(cmop, 0)->group_needs_unmodified = 1;
}

// The cursor stands after the setting's name. Plain switches set their flag and read nothing more,
// so repeating them changes nothing; the others read their arguments here or in a helper. Where
// two settings share a field, the later record wins.
void one_setting(CMO *cmop, int code)
{
    switch (code) {
    // No is stored as 2 and not 0, which keeps an explicit no apart from a setting never given.
    // USE_PNOTE_MAIN_AS_COLLAT does the same.
    case ST_ACCEPT_USER_CF_REINV_RATE: cmop->cmo_accept_user_cf_reinv_rate = pars_yes_no(cmop) ? 1 : 2; break;
    case ST_ACTUALACTUAL_DENOM_METHOD:
        cmop->cmo_actualactual_denom_method = (unsigned char)required_word(cmop, cm_actualactual_denom_method_list);
        break;
    case ST_ALLOW_BANKRUPTCY_FORECASTING: cmop->cmo_allow_bankruptcy_forecasting = 1; break;
    case ST_ALLOW_GRP_ADDLCF_FORECASTING:
        pars_exact(cmop, "RPL");
        cmop->cmo_allow_grp_addlcf_forecasting = 1;
        break;
    case ST_CASHFLOW_REINVESTMENT_ALLOWED: cf_reinvestment(cmop); break;
    case ST_CDOTEST_IGNORE_PRINC_ACCOUNT: cdotest_ignore_princ_account(cmop); break;
    case ST_CDU_USES_ASOF_DATE: cmop->cmo_cdu_uses_asof_date = 1; break;
    case ST_CF_REINV_DAYCOUNT: {
        // The new day count is read before the old one is freed, so a reading error leaves the
        // earlier one in force.
        DAYCOUNT *dcp = cmo_pars_daycount(cmop, nullptr, 1, nullptr);
        cmo_free_daycountp(cmop, &cmop->cmo_cf_reinv_daycount);
        cmop->cmo_cf_reinv_daycount = dcp;
        break;
    }
    case ST_CF_REINV_NDAYS:
        if (cmop->cmo_cf_reinv_type_given) reinv_conflict(cmop);
        // Stored one higher so that zero days still counts as given: 0 becomes 1 and 5 becomes 6,
        // while a field of 0 means the setting was absent. CF_REINV_TYPE relies on this in its
        // test for > 0, and readers of the field must subtract the 1.
        cmop->cmo_cf_reinv_ndays = (int32_t)pars_longint(cmop) + 1;
        break;
    case ST_CF_REINV_TYPE: {
        if (cmop->cmo_cf_reinv_ndays > 0) reinv_conflict(cmop);
        // Noted for the whole deal even when the type is for one group, so a later CF_REINV_NDAYS
        // conflicts with any group's type.
        cmop->cmo_cf_reinv_type_given = 1;
        // Without the word GROUP the type goes to group 0.
        const int g = pars_maybe_word(cmop, "GROUP") ? cm_pars_group(cmop) : 0;
        GROUP *gp = group_at(cmop, g);
        gp->group_cf_reinv_type = (unsigned char)required_word(cmop, cf_reinv_type_list);
        break;
    }
    case ST_CLASSIC_SUBACCOUNT: cmop->cmo_classic_subaccount = 1; break;
    case ST_CLUSTER_INDEPENDENT: cmop->cmo_cluster_independent = 1; break;
    case ST_CMOVER_COMPATIBLE: cm_test_deal_incompatible_with_old_subs(cmop); break;
    case ST_CREATE_XRS_GROUPS: cmop->cmo_create_xrs_groups = 1; break;
    case ST_CREDIT_SUPPORT_OCY: credit_method(cmop, -3); break;
    case ST_CREDIT_SUPPORT_PRORATA_BY_GROUP_LOSS: credit_method(cmop, -4); break;
    case ST_CREDIT_SUPPORT_REPORTING:
        // One of the two words is required: whatever is not LIMITED must be FULL.
        if (pars_maybe_word(cmop, "LIMITED")) {
            cmop->cmo_credsupp_reporting_limited = 1;
        } else {
            pars_exact(cmop, "FULL");
            cmop->cmo_credsupp_reporting_limited = 0;
        }
        break;
    case ST_CURRENCY_ON_SUBSET_GROUP_INFO_ONLY: cmop->cmo_currency_on_subset_group_info_only = 1; break;
    case ST_CUSTOM_ALLOC_NEGAM_AMOUNT: cmop->cmo_custom_alloc_negam_amount = 1; break;
    case ST_DEAL_HANDLES_NEGAM: cmop->cmo_deal_handles_negam = 1; break;
    case ST_DEAL_HAS_PREPAY_PENALTIES: cmop->cmo_deal_has_prepay_penalties = 1; break;
    case ST_DEAL_HAS_PROPLEVEL_DEP: cmop->cmo_deal_has_proplevel_dep = 1; break;
    case ST_DEAL_REQUIRE_PMT2PMT_MODE: cmop->cmo_require_pmt2pmt_mode = 1; break;
    case ST_EXCLUDE_NONPERF_FROM_SUPPORT_BASIS: cmop->cmo_exclude_nonperf_from_support_basis = 1; break;
    case ST_GROUP_DIRECTED_CHILD_IMPLIED_WRITEDOWN: cmop->cmo_group_directed_child_implied_writedown = 1; break;
    case ST_INCLUDE_NOTIONAL_IN_SUPPORT_BASIS: cmop->cmo_include_notional_in_support_basis = 1; break;
    case ST_INCLUDE_PREPAY_PENALTY:
        cmop->cmo_include_prepay_penalty = 1;
        cmop->cmo_prepay_penalty_mode = 268;
        break;
    case ST_INFLATE_BP_SERVFEE:
        inflate_servfee(cmop, cmop->cmo_inflate_bp_servfee_rate, cmop->cmo_inflate_bp_servfee_exprp,
                        cmop->cmo_inflate_bp_servfee_timing, cmop->cmo_inflate_bp_servfee_basis);
        break;
    case ST_INFLATE_PER_UNIT_SERVFEE:
        inflate_servfee(cmop, cmop->cmo_inflate_unit_servfee_rate, cmop->cmo_inflate_unit_servfee_exprp,
                        cmop->cmo_inflate_unit_servfee_timing, cmop->cmo_inflate_unit_servfee_basis);
        break;
    case ST_LOSSSEV_GROSS_RECOV_INTLOSS_AFTER_PRINC: cmop->cmo_losssev_gross_recov_intloss_after_princ = 1; break;
    case ST_MAX_CLASS_VECTSIZE: {
        // The size can be set only once: a nonzero field means it is already fixed, and vectors
        // may have been sized by it.
        if (cmop->cmo_max_class_vectsize)
            fatal(cmop, "MAX_CLASS_VECTSIZE must be set early in CDI before any class definitions");
        const int64_t n = pars_longint(cmop);
        /* A vector of no classes, or a size beyond an int, sizes nothing. */
        if (n < 1 || n > INT32_MAX)
            fatal(cmop, cmopars_fmt("MAX_CLASS_VECTSIZE %lld must be at least 1", (long long)n));
        cmop->cmo_max_class_vectsize = (int32_t)n;
        break;
    }
    case ST_MPI_DEPTH: cmop->cmo_mpi_depth = (unsigned char)pars_longint(cmop); break;
    // This and NEGAM_NOT_EXPECTED write the same field of a group, so for one group the later of
    // the two holds.
    case ST_NEGAM_AS_NEGATIVE_SCHEDP: group_at(cmop, cm_pars_maybe_group(cmop))->group_negam_treatment = 1; break;
    case ST_NEGAM_NOT_EXPECTED: group_at(cmop, cm_pars_maybe_group(cmop))->group_negam_treatment = 2; break;
    case ST_NEGAM_PRINC_ONLY: cmop->cmo_negam_princ_only = 1; break;
    case ST_NO_FORECAST_FROM_INFO_ONLY_CDU:
        cmop->cmo_no_forecast_from_info_only_cdu = pars_maybe_word(cmop, "FALSE") ? 0 : 1;
        break;
    // Clears one bit and keeps the others: flags of 3 become 1.
    case ST_NO_MPI: cmop->cmo_mpi_flags &= (unsigned char)~2u; break;
    case ST_NO_OVERRIDE_ASSET: cmop->cmo_no_override_asset = 1; break;
    // Shares its field with NO_OVERRIDE_ASSET; the values 1 and 2 tell the two apart.
    case ST_NO_OVERRIDE_REGULAR_ASSET: cmop->cmo_no_override_asset = 2; break;
    case ST_PAYRULE_WRITEDOWN_PRORATA_ASIS: cmop->cmo_payrule_writedown_prorata_asis = 1; break;
    case ST_RM_COVER_PAYMENTS_BY_RULES: cmop->cmo_rm_cover_payments_by_rules = 1; break;
    case ST_SHELF_FOR_LOANATTR: shelf_for_loanattr(cmop); break;
    case ST_STL_INTERIM_NOT_ELIGIBLE: cmop->cmo_stl_interim_not_eligible = 1; break;
    case ST_STL_INTERIM_NO_EXTEND: cmop->cmo_stl_interim_no_extend_maturity = 1; break;
    case ST_STL_DROPOUT_KEEP_MATURITY: cmop->cmo_stl_dropout_keep_maturity = 1; break;
    case ST_TRANCHE_PAID_DOWN_WHEN_DEFAULT: tranche_paid_down_when(cmop); break;
    case ST_TREAT_EXCESS_LOSS_AS_NEG_RECOVERY: cmop->cmo_treat_excess_loss_as_neg_recovery = 1; break;
    // Sets the treatment used by the rules together with the general one.
    // TREAT_FORBEARANCE_AS_REALIZED_LOSS writes the same two fields, so both always change as a
    // pair here.
    case ST_TREAT_FORBEARANCE_INCLUDED: cmop->cmo_forbearance_treatment = cmop->cmo_forbearance_rules_treatment = 2; break;
    case ST_TREAT_FORBEARANCE_REALIZED: cmop->cmo_forbearance_treatment = cmop->cmo_forbearance_rules_treatment = 1; break;
    case ST_TREAT_FORBEARANCE_RECOVERY_AS:
        // RPL sets the flag, while REGULAR_RECOVERY is accepted and leaves it as it is. With any
        // other word the flag is also unchanged if the message is let pass.
        if (pars_maybe_word(cmop, "RPL"))
            cmop->cmo_forb_recovery_as_rpl = 1;
        else if (!pars_maybe_word(cmop, "REGULAR_RECOVERY"))
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  "Incorrect SETTINGS TREAT_FORBEARANCE_RECOVERY_AS. Allowed only RPL or REGULAR_RECOVERY ");
        break;
    case ST_TREAT_MINMAX_POINTS_AS_YM: cmop->cmo_minmax_points_as_ym = 1; break;
    // This and TREAT_NEGLOSS_AS_RPL share one field, so they do not add up: the last one read
    // decides.
    case ST_TREAT_NEGLIQ_AS_RPL: cmop->cmo_treat_negative_as_rpl = 2; break;
    case ST_TREAT_NEGLOSS_AS_RPL: cmop->cmo_treat_negative_as_rpl = 1; break;
    case ST_TRUNCATE_FIRST_PAYMENT: truncate_first_payment(cmop); break;
    case ST_USE_ASSET_INFO_MAP_LEGEND: asset_info_map_legend(cmop); break;
    case ST_USE_MODIFIED_NETRATE_FOR_XRS:
        xrs_interest(cmop, cmop->cmo_use_modified_netrate_for_xrs, cmop->cmo_xrs_interest_sequential);
        break;
    case ST_XRS_INTEREST_SEQUENTIAL:
        xrs_interest(cmop, cmop->cmo_xrs_interest_sequential, cmop->cmo_use_modified_netrate_for_xrs);
        break;
    // The general form and the IN_CHILD form have the same effect on the deal that reads them.
    case ST_USE_OPTIMIZED_PARSING_RULES:
    case ST_USE_OPTIMIZED_PARSING_RULES_IN_CHILD: optimized_parsing(cmop, 1); break;
    case ST_USE_OPTIMIZED_PARSING_RULES_THIS_DEAL: optimized_parsing(cmop, 2); break;
    case ST_USE_PNOTE_MAIN_AS_COLLAT: cmop->cmo_use_pnote_main_as_collat = pars_yes_no(cmop) ? 1 : 2; break;
    case ST_USE_UNMODIFIED_COUPON_FOR_OPTINT: unmodified_coupon_for_optint(cmop); break;
    case ST_USE_UNMODIFIED_NETRATE_FOR_XRS_WAC_IO:
        cmop->cmo_use_unmodified_netrate_for_xrs_wac_io = 1;
        // Only the need bit is raised here; unlike USE_UNMODIFIED_COUPON_FOR_OPTINT, neither the
        // top deal nor group 0 is marked.
        cmop->cmo_coll_need_bits |= CMO_COLL_NEED_UNMODIFIED;
        break;
    case ST_WATERFALL_REPORT_ENABLED:
        // Once the payment rules are open the setting has no effect: even if the message is let
        // pass, the break leaves the flag as it was.
        if (cmop->cmo_payrules_open) {
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  "settings WATERFALL_REPORT_ENABLED must be defined before payrule section");
            break;
        }
        cmop->cmo_waterfall_report_enabled = 1;
        break;
    case ST_ZZZTMP_AVG_COLL_IN_BLOCKSTAGE_WHEN: cmop->cmo_avg_coll_in_blockstage_when = 1; break;
    default: break;
    }
}

} // namespace

// The extra entry is the closing null. Only the counts are compared, so two names swapped in just
// one of the tables would still compile and run each other's code.
static_assert(sizeof(setting_list) / sizeof(setting_list[0]) == ST_COUNT + 1, "one code per setting");

// Reads one setting per call. The position found is passed on directly as the code, which is why
// the list and the enum must run in step.
void cm_pars_define_settings(CMO *cmop)
{
    const int code = pars_ith_name_from_list2(cmop, setting_list, ST_COUNT, 1, MATCH_SORTED, -1);
    one_setting(cmop, code);
}

void cm_test_deal_incompatible_with_old_subs(CMO *cmop)
{
    /* At most 20 characters, the room of the deal's required version. */
    char version[sizeof cmop->cmo_required_version] = "";
    // The limit is one below the array size and leaves room for the terminator. As both arrays
    // have the same size, the copy into the deal is not cut short.
    pars_name_expand(cmop, version, ' ', 1, (int)sizeof version - 1, "CMOVER_COMPATIBLE");
    // Only a higher version replaces the stored one: after 3.2 and then 3.4 the deal requires 3.4,
    // and a later 3.1 leaves that unchanged. It is stored before the library is compared, so the
    // requirement is on record even when the deal is refused.
    if (!cmop->cmo_required_version[0] || norvasys_version_cmp(version, cmop->cmo_required_version) > 0)
        snprintf(cmop->cmo_required_version, sizeof cmop->cmo_required_version, "%s", version);
    // An equal version is enough; only a library older than the one asked for goes on to the
    // error.
    if (norvasys_version_cmp(CMO_LIBRARY_LANGUAGE_VERSION, version) >= 0) return;
    // A child deal's message names the top deal too, since that is the deal the user loaded.
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (topp == cmop)
        fatal(cmop, cmopars_fmt("#CMOVER: Deal %.200s is incompatible with your version of the Norva CMO Subroutines. "
                                "You are using version %s.  The deal requires version %s or later",
                                deal_name(cmop), CMO_LIBRARY_LANGUAGE_VERSION, version));
    fatal(cmop, cmopars_fmt("#CMOVER: For deal %.200s child deal %.200s is incompatible with your version of the Norva "
                            "CMO Subroutines.  You are using version %s.  Child deal %.200s requires version %s or later",
                            deal_name(topp), deal_name(cmop), CMO_LIBRARY_LANGUAGE_VERSION, deal_name(cmop), version));
}

// Where the mark goes depends on what is being read. The CDI always marks the deal; a CDU does so
// only if it is the latest and no collateral pricing is under way. In the remaining cases the call
// returns without a mark.
void cm_set_not_at_trading_accuracy(CMO *cmop, const char *reason)
{
    if (!cmop->cmo_trading_accuracy_not_required)
        fatal(cmop, cmopars_fmt("%s %s ", reason ? reason : "", "To access, set qelmmisc_trading_accuracy_not_required = TRUE"));
    if (cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI) {
        cmop->cmo_not_at_trading_accuracy = 1;
        // The reasons are bits, 1 for the CDI and 2 for the latest CDU, so a deal marked by both
        // ends with 3.
        cmop->cmo_not_at_trading_accuracy_why |= 1;
        return;
    }
    if (cmop->cmo_collat_pricing_mode || !reading_latest_cdu(cmop)) return;
    // An option value of 2 gives the separate mark 2, without a reason bit and only on a deal not
    // yet marked, so it does not replace a 1. A later call under another option value can still
    // raise the 2 to 1.
    if (cmop->cmo_trading_accuracy_not_required != 2) {
        cmop->cmo_not_at_trading_accuracy = 1;
        cmop->cmo_not_at_trading_accuracy_why |= 2;
    } else if (!cmop->cmo_not_at_trading_accuracy) {
        cmop->cmo_not_at_trading_accuracy = 2;
    }
}

// Frees what the settings above stored by pointer; plain flags and numbers are not reset. A new
// setting that keeps a string or formula needs its release here as well. Texts and formulas are
// nulled as they go, so empty fields are harmless.
void cm_free_settings_fields(CMO *cmop)
{
    free_text(cmop, cmop->cmo_shelf_for_loanattr);
    free_text(cmop, cmop->cmo_asset_info_map_legend);
    free_formula(cmop->cmo_tranche_paid_down_when);
    free_formula(cmop->cmo_inflate_unit_servfee_exprp);
    free_formula(cmop->cmo_inflate_bp_servfee_exprp);
    cmo_free_daycountp(cmop, &cmop->cmo_cf_reinv_daycount);
}

CM_RELEASE_HOOK(CMO_REL_SETTINGS_FIELDS, cm_free_settings_fields); /* released with the deal (cm_free) */
