// DEFINE SETTINGS, the version requirement and the trading-accuracy marking.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodecl.h"
#include "engine/records/tranches/cmotranche.h"
#include "tests/support/define_fixture.h"

namespace {

// Group 0 is set up in the constructor because several settings store their value in the group,
// and the rows below read it through cmo_vgroupp[0]. settings() gives 0 for an accepted record and
// non-zero for a refused one, whose text msg() then takes from the deal's error block.
struct SettingsDeal : DefineDeal {
    explicit SettingsDeal(int level = 0) : DefineDeal(level) { cm_setup_group(deal.cmop, 0); }
    int settings(const std::string &rest) { return define("DEFINE SETTINGS " + rest); }
    std::string msg() const { return deal.cmop->cmo_cmoerrp->cmoerr_msgbuf; }
};

TEST(DefineSettings, StoredValues)
{
    // The records of a row run in order on one deal, and the check looks at the deal after the
    // last of them. Rows with more than one record show which of several settings wins.
    struct Row {
        std::vector<const char *> records;
        std::function<bool(CMO *)> stored;
    };
    // The version row puts the highest in the middle (3.3, 3.4D, 3.2), so neither keeping the
    // first nor keeping the last would pass. The shelf row has the opposite rule to a plain store:
    // the second name is accepted with return 0 but changes nothing.
    const std::vector<Row> rows = {
        {{"ACCEPT_USER_CF_REINV_RATE NO"}, [](CMO *c) { return c->cmo_accept_user_cf_reinv_rate == 2; }},
        {{"ACTUALACTUAL_DENOM_METHOD ACCRUAL_BEGIN"}, [](CMO *c) { return c->cmo_actualactual_denom_method == 2; }},
        {{"CF_REINV_NDAYS 0"}, [](CMO *c) { return c->cmo_cf_reinv_ndays == 1; }},  // n + 1
        {{"CF_REINV_TYPE PRINCIPAL_ONLY"},
         [](CMO *c) { return c->cmo_cf_reinv_type_given == 1 && c->cmo_vgroupp[0]->group_cf_reinv_type == 2; }},
        {{"INCLUDE_PREPAY_PENALTY"}, [](CMO *c) { return c->cmo_include_prepay_penalty == 1 && c->cmo_prepay_penalty_mode == 268; }},
        {{"INFLATE_BP_SERVFEE 3 YEAREND"},
         [](CMO *c) {
             // A plain number goes into the rate and the formula pointer stays null; YEAREND
             // changes the timing and leaves the basis at 0, while in the next row EVEN changes
             // the basis to 1.
             return c->cmo_inflate_bp_servfee_rate == 3.0 && !c->cmo_inflate_bp_servfee_exprp &&
                    c->cmo_inflate_bp_servfee_timing == 1 && c->cmo_inflate_bp_servfee_basis == 0;
         }},
        {{"INFLATE_PER_UNIT_SERVFEE 2 EVEN FORECASTPER"},
         [](CMO *c) { return c->cmo_inflate_unit_servfee_rate == 2.0 && c->cmo_inflate_unit_servfee_basis == 1; }},
        {{"MAX_CLASS_VECTSIZE 50"}, [](CMO *c) { return c->cmo_max_class_vectsize == 50 && cm_get_max_class_vectsize(c) == 50; }},
        {{"NEGAM_NOT_EXPECTED"}, [](CMO *c) { return c->cmo_vgroupp[0]->group_negam_treatment == 2; }},
        {{"NO_FORECAST_FROM_INFO_ONLY_CDU FALSE"}, [](CMO *c) { return c->cmo_no_forecast_from_info_only_cdu == 0; }},
        {{"NO_OVERRIDE_REGULAR_ASSET"}, [](CMO *c) { return c->cmo_no_override_asset == 2; }},
        {{"TREAT_FORBEARANCE_AS_INCLUDED_IN_BALANCE"},
         [](CMO *c) { return c->cmo_forbearance_treatment == 2 && c->cmo_forbearance_rules_treatment == 2; }},
        {{"TRUNCATE_FIRST_PAYMENT"}, [](CMO *c) { return c->cmo_truncate_first_pmt_from == 99999999; }},
        {{"TRUNCATE_FIRST_PAYMENT SAP FROM 20200115"}, [](CMO *c) { return c->cmo_truncate_sap_from == 20200115; }},
        {{"TRUNCATE_FIRST_PAYMENT EXCLUDE DEFAULTS"}, [](CMO *c) { return c->cmo_truncate_excl_defaults == 1; }},
        {{"CREDIT_SUPPORT_OCY"}, [](CMO *c) { return c->cmo_credit_method == -3; }},
        {{"CREDIT_SUPPORT_PRORATA_BY_GROUP_LOSS GROUP 0"}, [](CMO *c) { return c->cmo_vgroupp[0]->group_credit_method == -4; }},
        {{"CREDIT_SUPPORT_REPORTING LIMITED"}, [](CMO *c) { return c->cmo_credsupp_reporting_limited == 1; }},
        {{"CDOTEST_IGNORE_PRINC_ACCOUNT \"FT_AVG_DEBT_RATING\""}, [](CMO *c) { return c->cmo_cdotest_flags[8] == 3; }},
        {{"USE_UNMODIFIED_COUPON_FOR_OPTINT"},
         [](CMO *c) {
             // This one setting has to switch on four things together: its own flag, the 0x80 bit
             // of the collateral needs, the deal's need for the unmodified coupon and the same
             // need in the group. The check fails if one of them is left out.
             return c->cmo_use_unmodified_coupon_for_optint && (c->cmo_coll_need_bits & 0x80) && c->cmo_needs_unmodified_coupon &&
                    c->cmo_vgroupp[0]->group_needs_unmodified;
         }},
        {{"SHELF_FOR_LOANATTR FIRST", "SHELF_FOR_LOANATTR SECOND"},
         [](CMO *c) { return std::string(c->cmo_shelf_for_loanattr) == "FIRST"; }},  // the first name stays
        {{"TRANCHE_PAID_DOWN_WHEN_DEFAULT 1"}, [](CMO *c) { return c->cmo_tranche_paid_down_when != nullptr; }},
        {{"CMOVER_COMPATIBLE 3.3", "CMOVER_COMPATIBLE 3.4D", "CMOVER_COMPATIBLE 3.2"},
         [](CMO *c) { return std::string(c->cmo_required_version) == "3.4D"; }},  // the highest is kept
    };
    // Each row gets a fresh deal, since many settings react to what was set before.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.records[0]);
        SettingsDeal deal;
        // Where the fixture left this pointer null, the deal is made to point to itself before a
        // record runs, so code that goes through the pointer finds this deal.
        if (!deal.deal.cmop->cmo_where_is_matriarch) deal.deal.cmop->cmo_where_is_matriarch = deal.deal.cmop;
        for (const char *rec : row.records) EXPECT_EQ(deal.settings(rec), 0) << deal.msg();
        EXPECT_TRUE(row.stored(deal.deal.cmop));
    }
}

// Each row runs at its own error-checking level, because part of the conflicts are reported only
// from a certain level on. In rows with two records the first one builds the state that the second
// is refused for.
TEST(DefineSettings, Refusals)
{
    struct Row {
        std::vector<const char *> records;
        int level;
        const char *error;
    };
    // The version row depends on letters being compared without regard to case: the running
    // version is 3.4e, and a plain byte comparison would put "F" before "e" and let 3.4F pass.
    // With 3.4D, one letter lower, the deal is accepted in the test above.
    const std::vector<Row> rows = {
        {{"NO_SUCH_SETTING"}, 0, "Not a valid keyword"},
        {{"CDOTEST_IGNORE_PRINC_ACCOUNT \"MD_DIVERSITY\""}, 0, "bad CDOTEST name for CDOTEST_IGNORE_PRINC_ACCOUNT: MD_DIVERSITY"},
        {{"MAX_CLASS_VECTSIZE 10", "MAX_CLASS_VECTSIZE 20"}, 0,
         "MAX_CLASS_VECTSIZE must be set early in CDI before any class definitions"},
        {{"MAX_CLASS_VECTSIZE 0"}, 0, "MAX_CLASS_VECTSIZE 0 must be at least 1"},
        {{"MAX_CLASS_VECTSIZE -5"}, 0, "MAX_CLASS_VECTSIZE -5 must be at least 1"},
        {{"XRS_INTEREST_SEQUENTIAL", "USE_MODIFIED_NETRATE_FOR_XRS"}, 0,
         "XRS_INTEREST_SEQUENTIAL setting cannot be used with USE_MODIFIED_NETRATE_FOR_XRS"},
        {{"CF_REINV_NDAYS 0", "CF_REINV_TYPE ALL"}, 10,
         "DEFINE SETTINGS CF_REINV_TYPE could not be combined with DEFINE SETTINGS CF_REINV_NDAYS "},
        {{"CASHFLOW_REINVESTMENT_ALLOWED YES", "CASHFLOW_REINVESTMENT_ALLOWED NO"}, 12,
         "Turning of CASHFLOW REINVESTMENT which is already turned on by explicit CDI statement"},
        {{"CREDIT_SUPPORT_OCY", "CREDIT_SUPPORT_OCY"}, 12, "Multiple definitions of credit support methodology"},
        // the default condition is a formula like any other: text behind it
        // wants a ";" from level 1 on
        {{"TRANCHE_PAID_DOWN_WHEN_DEFAULT 1 2"}, 1, "\";\" required after a formula"},
        {{"TREAT_FORBEARANCE_RECOVERY_AS OTHER"}, 12,
         "Incorrect SETTINGS TREAT_FORBEARANCE_RECOVERY_AS. Allowed only RPL or REGULAR_RECOVERY "},
        {{"CMOVER_COMPATIBLE 3.4F"}, 0,
         "#CMOVER: Deal TESTDEAL is incompatible with your version of the Norva CMO Subroutines. You are using version 3.4e.  The "
         "deal requires version 3.4F or later"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.records.back());
        SettingsDeal deal(row.level);
        int r = 0;
        // Only the result of the last record is kept, so the return values of the earlier ones are
        // not checked here.
        for (const char *rec : row.records) r = deal.settings(rec);
        EXPECT_NE(r, 0);
        EXPECT_NE(deal.msg().find(row.error), std::string::npos) << deal.msg();
    }
}

// The counterpart to the level 12 row on credit support above: at level 0 a second method is no
// error and replaces the first, taking the stored value from -3 to -4.
TEST(DefineSettings, GradedMessagesLetPassStoreTheSetting)
{
    SettingsDeal deal(0);
    EXPECT_EQ(deal.settings("CREDIT_SUPPORT_OCY"), 0);
    EXPECT_EQ(deal.settings("CREDIT_SUPPORT_PRORATA_BY_GROUP_LOSS"), 0);
    EXPECT_EQ(deal.deal.cmop->cmo_credit_method, -4);
    // Inside the payment-rule part the waterfall report stays off.
    deal.deal.cmop->cmo_payrules_open = 1;
    // The record is still accepted with 0; only the flag shows that it had no effect.
    EXPECT_EQ(deal.settings("WATERFALL_REPORT_ENABLED"), 0);
    EXPECT_EQ(deal.deal.cmop->cmo_waterfall_report_enabled, 0);
}

TEST(TradingAccuracy, MarkingByFileKind)
{
    struct Row {
        int required;   // cmo_trading_accuracy_not_required
        int state;      // parse state
        bool latest;    // the update being read is the latest
        int marked;
        int why;
    };
    // With the first column at 1, the mark is 1 and the reason tells the file kind: 1 for the base
    // file, 2 for the latest update. With it at 2, the mark is 2 and no reason is kept. An update
    // that is not the latest leaves the deal unmarked.
    const std::vector<Row> rows = {
        {1, CMO_PARS_CDI, false, 1, 1}, {1, CMO_PARS_CDU, true, 1, 2}, {2, CMO_PARS_CDU, true, 2, 0},
        {1, CMO_PARS_CDU, false, 0, 0},
    };
    for (const Row &row : rows) {
        // The trace packs the row into one number: a row with 1 and true shows 101 plus ten times
        // the parse state.
        SCOPED_TRACE(row.required * 100 + row.state * 10 + row.latest);
        SettingsDeal deal;
        CMO *c = deal.deal.cmop;
        c->cmo_trading_accuracy_not_required = (unsigned char)row.required;
        c->cmo_pars_status.cmo_pars_state = (unsigned char)row.state;
        c->cmo_latest_cdu_date = 20200101;
        // An update counts as the latest when its date equals cmo_latest_cdu_date; 20190101 stands
        // for an older one.
        c->cmo_pars_cdu_date = row.latest ? 20200101 : 20190101;
        EXPECT_EQ(deal.deal.trapped([&] { cm_set_not_at_trading_accuracy(c, "why"); }), 0);
        EXPECT_EQ(c->cmo_not_at_trading_accuracy, row.marked);
        EXPECT_EQ(c->cmo_not_at_trading_accuracy_why, row.why);
    }
    // A fresh deal, on which the not-required field has not been set: the same call now raises
    // instead of marking, and the caller's text opens the message.
    SettingsDeal deal;
    EXPECT_NE(deal.deal.trapped([&] { cm_set_not_at_trading_accuracy(deal.deal.cmop, "Reason:"); }), 0);
    EXPECT_NE(deal.msg().find("Reason: To access, set qelmmisc_trading_accuracy_not_required = TRUE "), std::string::npos)
        << deal.msg();
}

} // namespace

namespace {

// The class code fixes the size at 200 on first use; a setting after that
// is refused although the size was only defaulted.
TEST(DefineSettings, MaxClassVectsizeAfterFirstUse)
{
    SettingsDeal deal;
    // This read is what fixes the size, so it must come before the setting. In the StoredValues
    // test the order is reversed, and there 50 is accepted.
    EXPECT_EQ(cm_get_max_class_vectsize(deal.deal.cmop), 200);
    EXPECT_NE(deal.settings("MAX_CLASS_VECTSIZE 300"), 0);
    EXPECT_NE(deal.msg().find("MAX_CLASS_VECTSIZE must be set early in CDI before any class definitions"), std::string::npos);
    // The refused record must not have changed the size on its way to the error.
    EXPECT_EQ(cm_get_max_class_vectsize(deal.deal.cmop), 200);
}

} // namespace

namespace {

// The setting names are found by bisection: the list must be in ascending
// byte order, or names after a misplaced one are never found.
TEST(DefineSettings, NamesAreSortedAndEachIsFound)
{
    // Neighbours are compared from the second name up to the null that ends the list. Strictly
    // less also rules out a name listed twice, of which a search could return either index.
    for (int i = 1; setting_list[i]; i++) EXPECT_LT(strcmp(setting_list[i - 1], setting_list[i]), 0) << setting_list[i];
    for (int i = 0; setting_list[i]; i++) {
        SettingsDeal deal;
        deal.deal.set_record(std::string(setting_list[i]) + " ");
        // -2 is no index in the list and differs from the -1 passed to the lookup, so a lookup
        // that raises before it returns is still seen as a failure for that name.
        int code = -2;
        deal.deal.trapped([&] { code = pars_ith_name_from_list2(deal.deal.cmop, setting_list, 0, 0, 3, -1); });
        EXPECT_EQ(code, i) << setting_list[i];
    }
}

} // namespace
