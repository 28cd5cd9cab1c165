// The base file's first record: categories, asset types, agency and issuer,
// the FHLMC pool kind, the version guard and the comment part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/collatrun/cmocollat_run.h"

#include "engine/records/cmoabsi.h"
#include "engine/load/cmoload.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/reftab/cmoidx_ref.h"
#include "support/cdu_fixture.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "support/thin_variant.h"

namespace {

struct First {
    int rc;
    std::string msg;
};

First first_record(testsupport::OneRecordDeal &deal, const std::string &line, const char *dealfile)
{
    const std::string text = line + "\n";
    testsupport::start_memory_text(deal.cmop, text.data(), text.size());
    deal.cmop->cmo_category = 255;
    First f{deal.trapped([&] { cm_pars_cdi_first_record(deal.cmop, dealfile); }), ""};
    if (f.rc) f.msg = deal.msg();
    return f;
}

struct LineCase {
    const char *line, *dealfile;
    int category, fhlmc_kind, agency;
    const char *issuer;
    int asset0;
};

TEST(CdiFirstRecord, LinesGiveCategoriesAgenciesAndIssuers)
{
    // Categories: 0 AGENCY, 1 PRIVATE, 2 WL, 3 MBSPOOL, 4 SWAP, 6 DEBENTURE,
    // 8 AGENCY_CREDIT, 9 AGENCY_CREDIT_INSURANCE; asset types 0 WL,
    // 2 AUTOLOAN, 9 COMMERCIAL. A SWAP or DEBENTURE deal pays from its issue.
    const LineCase cases[] = {
        {"! FHL123.CDI", "FHL123", 0, 1, 2, "FREDDIE MAC", -1},
        {"! FHL1234.CDI", "FHL1234", 0, 2, 2, "FREDDIE MAC", -1},
        {"! FHLG123.CDI", "FHLG123", 0, 3, 2, "FREDDIE MAC", -1},
        {"! FHLG1234.CDI", "FHLG1234", 0, 0, 2, "FREDDIE MAC", -1},
        {"! GNM1.CDI", "GNM1", 0, 0, 3, "GINNIE MAE", -1},
        {"! GNM1.CDI AGENCY_FNM", "GNM1", 0, 0, 1, "FANNIE MAE", -1},
        {"! TEST1.CDI", "TEST1", 0, 0, 0, "TEST1", -1},
        {"! X.CDI PRIVATE", "X", 1, 0, 0, "X", -1},
        {"! X.CDI WHOLE_LOAN", "X", 2, 0, 0, "X", 0},
        {"! X.CDI COMMERCIAL", "X", 2, 0, 0, "X", 9},
        {"! X.CDI ASSET_BACKED_AUTOLOAN", "X", 2, 0, 0, "X", 2},
        {"! X.CDI SWAP", "X", 4, 0, 0, "X", -1},
        {"! X.CDI DEBENTURE", "X", 6, 0, 0, "X", -1},
        {"! X.CDI AGENCY_CREDIT_INSURANCE", "X", 9, 0, 0, "X", -1},
        {"! X.CDI AGENCY_CREDIT", "X", 8, 0, 0, "X", -1},
        {"! X.CDI FHLMC", "X", 0, 1, 0, "X", -1},
        {"! X.CDI PRIVATE ! RUBBISH RESTRICTED MORE", "X", 1, 0, 0, "X", -1},
    };
    for (const LineCase &c : cases) {
        testsupport::OneRecordDeal deal("X", 12);
        const First f = first_record(deal, c.line, c.dealfile);
        ASSERT_EQ(f.rc, 0) << c.line << ": " << f.msg;
        CMO *cmop = deal.cmop;
        EXPECT_EQ(cmop->cmo_category, c.category) << c.line;
        EXPECT_EQ(cmop->cmo_fhlmc_pool_kind, c.fhlmc_kind) << c.line;
        EXPECT_EQ(cmop->cmo_agency_code, c.agency) << c.line;
        EXPECT_STREQ(cmop->cmo_issuer, c.issuer) << c.line;
        EXPECT_EQ(cmop->cmo_asset_types[0], c.asset0) << c.line;
        EXPECT_EQ(cmop->cmo_firstpay_from_issue, c.category == 4 || c.category == 6 ? 1 : 0) << c.line;
    }
}

TEST(CdiFirstRecord, CommentPartAndValues)
{
    testsupport::OneRecordDeal deal("X", 12);
    ASSERT_EQ(first_record(deal, "! X.CDI PRIVATE COUNTRY_CODE USA MAX_CF_VECTSIZE 5000 ! RESTRICTED", "X").rc, 0)
        << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_country_code, nullptr);
    EXPECT_EQ(deal.cmop->cmo_max_cf_vectsize, 1200);
    EXPECT_EQ(deal.cmop->cmo_restricted, 1);

    testsupport::OneRecordDeal other("X", 12);
    ASSERT_EQ(first_record(other, "! X.CDI COUNTRY_CODE CHN ASSET_TYPE AUTOLOAN, CREDITCARD", "X").rc, 0)
        << other.msg();
    EXPECT_STREQ(other.cmop->cmo_country_code, "CHN");
    ASSERT_EQ(other.cmop->cmo_n_asset_types, 2);
    EXPECT_EQ(other.cmop->cmo_asset_types[0], 2);
    EXPECT_EQ(other.cmop->cmo_asset_types[1], 1);
    EXPECT_EQ(other.cmop->cmo_category, 2);

    // Contributed flows: the pools' cash-flow function is the deal's own,
    // kept across runs.
    testsupport::OneRecordDeal contributed("X", 12);
    ASSERT_EQ(first_record(contributed, "! X.CDI PRIVATE CONTRIBUTED_CF", "X").rc, 0) << contributed.msg();
    EXPECT_EQ(contributed.cmop->cmo_contributed_cf, 1);
    EXPECT_EQ(contributed.cmop->cmo_override_pool_cf_fcn, (void *)&cm_contribute_pool_cf);
    EXPECT_EQ(contributed.cmop->cmo_keep_override_pool_cf_fcn, 1);
}

TEST(CdiFirstRecord, RefusedLines)
{
    const struct {
        const char *line;
        int level;
        const char *msg;
    } bad[] = {
        {"!", 0, "First record of CDI must be of form: ! dealname.CDI  [PRIVATE] [FHLMC]"},
        {"! X.CDI BOGUS", 0, "Not a valid keyword: BOGUS"},
        {"! X.CDI PRIVATE POOL_MBS", 1, "Incorrect setting of deal category as MBSPOOL. Already set as PRIVATE"},
        {"! X.CDI PRIVATE SWAP", 1, "Incorrect setting of deal category as SWAP. Already set as PRIVATE"},
        {"! X.CDI PRIVATE AGENCY_FNM", 0, "AGENCY_xxx keyword can only be used on agency deals"},
        {"! X.CDI ASSET_BACKED_AUTOLOAN ASSET_TYPE CREDITCARD", 1,
         "First explicit ASSET_TYPE in the list should be AUTOLOAN"},
        {"! X.CDI ASSET_TYPE NOSUCH", 0, "Not a valid ASSET_TYPE: NOSUCH"},
        {"! X.CDI #CMOVER_3.4F", 0, "The deal requires version 3.4F or later"},
        {"! X.CDI POOL_MBS", 0, "POOL_MBS requires calling QELM_DEAL in seasoned mode "},
    };
    for (const auto &b : bad) {
        testsupport::OneRecordDeal deal("X", b.level);
        const First f = first_record(deal, b.line, "X");
        EXPECT_NE(f.rc, 0) << b.line;
        EXPECT_NE(f.msg.find(b.msg), std::string::npos) << b.line << ": " << f.msg;
    }
    // POOL_MBS then PRIVATE: PRIVATE in pool-MBS mode, no message.
    testsupport::OneRecordDeal deal("X", 12);
    deal.cmop->cmo_deal_mode = 1;
    ASSERT_EQ(first_record(deal, "! X.CDI POOL_MBS PRIVATE", "X").rc, 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_category, 1);
    EXPECT_EQ(deal.cmop->cmo_pool_deal_type, 1);
}

TEST(CdiFirstRecord, CmoverKeepsTheHighestVersion)
{
    testsupport::OneRecordDeal deal("X", 12);
    ASSERT_EQ(first_record(deal, "! X.CDI #CMOVER_3.3A ! #CMOVER_3.4B", "X").rc, 0) << deal.msg();
    EXPECT_STREQ(deal.cmop->cmo_required_version, "3.4B");
    ASSERT_EQ(first_record(deal, "! X.CDI #CMOVER_3.4D", "X").rc, 0) << deal.msg();
}

// A child deal needing a newer library than its top deal (from 3.4c on)
// asks for the top deal's version to be raised, at level 10; a CDO
// whole-loan top deal and older child versions are exempt.
TEST(CdiFirstRecord, ChildNeedingANewerVersionThanItsTopDeal)
{
    struct Case {
        const char *child_line, *top_version;
        int top_asset, top_category;
        bool message;
    };
    const Case cases[] = {
        {"! CH.CDI #CMOVER_3.4D", "3.4A", -1, 0, true},
        {"! CH.CDI #CMOVER_3.4B", "3.4A", -1, 0, false},  // older than 3.4c
        {"! CH.CDI #CMOVER_3.4D", "3.4D", -1, 0, false},  // not newer than the top deal's
        {"! CH.CDI #CMOVER_3.4D", "3.4A", 20, 2, false},  // CDO whole-loan top deal
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.child_line);
        testsupport::OneRecordDeal top("X", 10), deal("X", 10);
        snprintf(top.cmop->cmo_required_version, sizeof top.cmop->cmo_required_version, "%s", c.top_version);
        int32_t asset = c.top_asset;
        top.cmop->cmo_asset_types = &asset;
        top.cmop->cmo_n_asset_types = 1;
        top.cmop->cmo_category = (unsigned char)c.top_category;
        deal.cmop->cmo_parent_cmop = top.cmop;
        deal.cmop->cmo_where_is_matriarch = top.cmop;
        deal.collect();
        const First f = first_record(deal, c.child_line, "CH");
        deal.cmop->cmo_parent_cmop = nullptr;
        deal.cmop->cmo_where_is_matriarch = nullptr;
        top.cmop->cmo_asset_types = nullptr;
        top.cmop->cmo_n_asset_types = 0;
        ASSERT_EQ(f.rc, 0) << f.msg;
        const std::string want = std::string("Child CDI (TESTDEAL) has #CMOVER_3.4D, please set parent CDI (TESTDEAL) to #CMOVER_3.4D or higher");
        const bool seen = std::find(deal.messages.begin(), deal.messages.end(), want) != deal.messages.end();
        EXPECT_EQ(seen, c.message) << (deal.messages.empty() ? std::string("(none)") : deal.messages[0]) << " / " << deal.cmop->cmo_required_version;
    }
}

} // namespace

namespace {

// The set-up before the records: the default balloon schedule by category
// and the make-all-collateral-tranches option outside pool-MBS mode.
TEST(CdiSetup, BalloonScheduleAndCollatTrancheOption)
{
    struct Case {
        const char *text;
        unsigned char sched; // 4 SCHED_ALL for AGENCY, 3 SCHED_ZERO otherwise
    };
    for (const Case &c : {Case{"! X.CDI\n", 4}, Case{"! X.CDI WHOLE_LOAN\n", 3}}) {
        testsupport::OneRecordDeal deal("X");
        const std::string text = c.text;
        testsupport::start_memory_text(deal.cmop, text.data(), text.size());
        deal.cmop->cmo_category = 255;
        ASSERT_EQ(deal.trapped([&] { cm_pars_cdi(deal.cmop, "X"); }), 0) << deal.msg();
        EXPECT_EQ(deal.cmop->cmo_default_balloon_sched, c.sched) << c.text;
    }
    testsupport::OneRecordDeal deal("X");
    const std::string text = "! X.CDI\n";
    testsupport::start_memory_text(deal.cmop, text.data(), text.size());
    deal.cmop->cmo_category = 255;
    deal.cmop->cmo_make_collat_tranche_7 = 1;
    EXPECT_NE(deal.trapped([&] { cm_pars_cdi(deal.cmop, "X"); }), 0);
    EXPECT_NE(deal.msg().find("Making all collat tranches is only valid in POOL_MBS mode"), std::string::npos) << deal.msg();
}

// The MISCVARS accounts: INTEREST and PRINCIPAL (negatives counted as 0)
// must add up to TOTAL within 0.05.
TEST(CdiChecks, MiscvarAccountsAddUp)
{
    struct Case {
        double total, in, pr;
        const char *msg; // nullptr: passes
    };
    const Case cases[] = {
        {100, 60, 40.04, nullptr},  // d = -0.04
        {100, 0, 0, nullptr},       // no INTEREST or PRINCIPAL: not checked
        {100, 60, 40.06, "INT account $60.00 + PRINC account $40.06 does not match TOTAL account $100.00 in CDI"},
        {100, -5, 40, "INT account $0.00 + PRINC account $40.00 does not match TOTAL account $100.00 in CDI"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pr);
        testsupport::OneRecordDeal deal("X", 12);
        deal.collect();
        deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
        deal.cmop->cmo_misc_accounts[0] = c.total;
        deal.cmop->cmo_misc_accounts[1] = c.in;
        deal.cmop->cmo_misc_accounts[2] = c.pr;
        ASSERT_EQ(deal.trapped([&] { cm_QA_miscvar_accounts(deal.cmop, 10); }), 0) << deal.msg();
        if (!c.msg) {
            EXPECT_TRUE(deal.messages.empty());
        } else {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_EQ(deal.messages[0], c.msg);
            EXPECT_EQ(deal.levels[0], 10);
        }
    }
}

// The host's predefined variables reach a top deal before its records.
TEST(CdiSetup, HostPredefinedVariablesApplyBeforeTheRecords)
{
    testsupport::OneRecordDeal deal("X");
    QELMMISC_ALTERUSE altu{};
    char vars[] = "$_POOL_TO_COLL_SHIFT=YES";
    altu.altu_predefined_vars = vars;
    QELMMISC_ALTERUSE *saved = deal.cmop->cmo_alterusep;
    deal.cmop->cmo_alterusep = &altu;
    const std::string text = "! X.CDI\n";
    testsupport::start_memory_text(deal.cmop, text.data(), text.size());
    deal.cmop->cmo_category = 255;
    const int rc = deal.trapped([&] { cm_pars_cdi(deal.cmop, "X"); });
    deal.cmop->cmo_alterusep = saved;
    ASSERT_EQ(rc, 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_pool_to_coll_shift, 1);
}

// Before the records: a home-equity deal takes collateral-rate state 2, a
// CDO whole-loan deal dates its updates by the AS OF line, the whole-loan
// marker reaches the deal and its top deal, and the primary asset type
// (entry 0 of the list: HOMEEQUITY 3, CDO 20, WL 0) becomes the deal's
// asset-backed type.
TEST(CdiSetup, AssetTypesSetTheDealsModesBeforeTheRecords)
{
    struct Case {
        const char *text;
        int rate_state, asof, wl, assetback;
    };
    const Case cases[] = {{"! X.CDI ASSET_BACKED_HOMEEQUITY\n", 2, 0, 1, 3},
                          {"! X.CDI ASSET_BACKED_CDO\n", 0, 1, 1, 20},
                          {"! X.CDI ASSET_TYPE AUTOLOAN, CREDITCARD\n", 0, 0, 1, 2},
                          {"! X.CDI\n", 0, 0, 0, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        testsupport::OneRecordDeal deal("X");
        const std::string text = c.text;
        testsupport::start_memory_text(deal.cmop, text.data(), text.size());
        deal.cmop->cmo_category = 255;
        ASSERT_EQ(deal.trapped([&] { cm_pars_cdi(deal.cmop, "X"); }), 0) << deal.msg();
        EXPECT_EQ(deal.cmop->cmo_coll_rate_state, c.rate_state);
        EXPECT_EQ(deal.cmop->cmo_cdu_uses_asof_date, c.asof);
        EXPECT_EQ(deal.cmop->cmo_asof_child_link, c.asof);
        EXPECT_EQ(deal.cmop->cmo_wl_collat, c.wl);
        EXPECT_EQ(deal.cmop->cmo_tree_has_wl, c.wl); // a top deal is its own top deal
        EXPECT_EQ(deal.cmop->cmo_assetback_type, c.assetback);
    }
}

// The reset of the #vars' flags: without the full-reset bit only STICKY
// #vars holding a value record change, so a deal with none passes; the full
// reset clears every #var's evaluated flag and the environment's checking
// marker; a #var holding sticky records is refused either way.
TEST(CdiSetup, DefineVariableFlagResets)
{
    testsupport::OneRecordDeal deal("X");
    DEFINEVAR v{}, w{};
    v.dv_next = &w;
    v.dv_evaluated = w.dv_evaluated = 1;
    deal.cmop->cmo_first_definevarp = &v;
    EXPECT_EQ(deal.trapped([&] { cmo_reset_definevar_flags(deal.cmop, 4); }), 0) << deal.msg();
    EXPECT_EQ(v.dv_evaluated, 1);
    CMOENV *envp = cm_cmoenvp(deal.cmop);
    ASSERT_NE(envp, nullptr);
    envp->cmoenv_checking = 1;
    EXPECT_EQ(deal.trapped([&] { cmo_reset_definevar_flags(deal.cmop, 1); }), 0) << deal.msg();
    EXPECT_EQ(v.dv_evaluated, 0);
    EXPECT_EQ(w.dv_evaluated, 0);
    EXPECT_EQ(envp->cmoenv_checking, 0);
    deal.cmop->cmo_first_definevarp = nullptr;
}

// After the records: every tranche's update-presence value follows whether
// the deal has an update file.
TEST(CdiChecks, TranchesUpdatePresence)
{
    for (int has_cdu : {0, 1}) {
        testsupport::OneRecordDeal deal("X");
        const std::string text = "! X.CDI\n";
        testsupport::start_memory_text(deal.cmop, text.data(), text.size());
        deal.cmop->cmo_category = 255;
        deal.cmop->cmo_has_cdu = (unsigned char)has_cdu;
        TRANCHE a{}, b{};
        a.t_next = &b;
        a.t_cdu_presence = b.t_cdu_presence = 0.5; // neither value
        deal.cmop->cmo_first_trp = &a;
        const int rc = deal.trapped([&] { cm_pars_cdi(deal.cmop, "X"); });
        deal.cmop->cmo_first_trp = nullptr;
        ASSERT_EQ(rc, 0) << deal.msg();
        EXPECT_EQ(a.t_cdu_presence, has_cdu ? 1.0 : 0.0);
        EXPECT_EQ(b.t_cdu_presence, has_cdu ? 1.0 : 0.0);
    }
}

// Without a control line the FULL_DEALNAME check applies to deals settling
// after 19980430, or after 20000430 for a base file read in encoded form:
// a deal settling 19990615 is checked in plain form only.
TEST(CdiChecks, EncodedBaseFilesAreCheckedFromALaterSettlement)
{
    for (int encoded : {0, 1}) {
        testsupport::OneRecordDeal deal("X", 12);
        deal.collect();
        const std::string text = "! X.CDI\n";
        testsupport::start_memory_text(deal.cmop, text.data(), text.size());
        deal.cmop->cmo_category = 255;
        deal.cmop->cmo_cdi_ctrlno = 0; // no control line
        deal.cmop->cmo_deal_settle_date = 19990615;
        deal.cmop->cmo_cdi_encoded = (unsigned char)encoded;
        ASSERT_EQ(deal.trapped([&] { cm_pars_cdi(deal.cmop, "X"); }), 0) << deal.msg();
        const bool raised = std::find(deal.messages.begin(), deal.messages.end(), "CDI missing FULL_DEALNAME line") !=
                            deal.messages.end();
        EXPECT_EQ(raised, encoded == 0) << encoded;
    }
}

// Steps of the base file that are not built yet refuse the deals that need
// them, naming what is missing.
// The TOLERANCE records' values are kept after the file: the constant, or
// the larger of the constant and the formula's value.
TEST(CdiChecks, ToleranceValuesAreKeptAfterTheFile)
{
    testsupport::OneRecordDeal deal("X");
    const std::string text = "! X.CDI\n";
    testsupport::start_memory_text(deal.cmop, text.data(), text.size());
    deal.cmop->cmo_category = 255;
    TOLERANCE tol{};
    tol.tol_value = 3.0;
    deal.cmop->cmo_tolerance[TOL_EXCHANGE] = &tol;
    deal.cmop->cmo_curper_anchor_date = 20200125; // the deal clock, set up with the collateral
    const int64_t curdate = deal.cmop->cmo_curdate = 20200315;
    EXPECT_EQ(deal.trapped([&] { cm_pars_cdi(deal.cmop, "X"); }), 0) << deal.msg();
    EXPECT_EQ(tol.tol_last_value, 3.0);
    EXPECT_EQ(deal.cmop->cmo_curdate, curdate); // the period-0 date was lent only
    deal.cmop->cmo_tolerance[TOL_EXCHANGE] = nullptr;
}

// Index-history mode 1 for a deal read at issue: the earliest dated date of
// the blocks, each index's earliest need date (the dated date, or a month
// before the first payment when both fall in one month) and the start
// period, 2 less one per whole 30 days of the largest delay.
TEST(CdiChecks, IndexHistoryOfTheBlocksSettlingWithTheDeal)
{
    testsupport::OneRecordDeal deal("X");
    CMO *c = deal.cmop;
    testsupport::TwoBlockDeal two;
    two.attach(c);
    int32_t idx_a[1] = {3}, idx_b[1] = {3};
    two.blocks[0].pb_indexnos = idx_a;
    two.blocks[0].pb_n_indexnos = 1;
    two.blocks[0].pb_dated_date = 20200115;
    two.blocks[0].pb_firstpay_date = 20200125; // same month: need 20191225
    two.blocks[1].pb_indexnos = idx_b;
    two.blocks[1].pb_n_indexnos = 1;
    two.blocks[1].pb_dated_date = 20200101;
    two.blocks[1].pb_firstpay_date = 20200225;
    two.blocks[1].pb_delay_days = 64; // two whole 30-day spans
    c->cmo_deal_mode = 0;
    ASSERT_EQ(deal.trapped([&] { cm_setup_index_history_mode(c); }), 0) << deal.msg();
    EXPECT_EQ(c->cmo_idx_mode, 1);
    EXPECT_EQ(c->cmo_earliest_dated_date, 20200101);
    EXPECT_EQ(c->cmo_idx_hist_start_per, 0);
    INDEX_INFO *infop = cm_deal_index_info(c, 3);
    ASSERT_NE(infop, nullptr);
    EXPECT_EQ(infop->cmi_earliest_need_date, 20191225);
    two.detach(c);
}

// "$_ABSSUM_IDL_QA_MODE" on a top deal: the deal's ABS summary store is
// made while its base file is read, and the ABSSUMID table is loaded (the
// built-in names when the database has no file).
TEST(CdiChecks, AbsSummaryQaModeMakesTheStoreAndLoadsTheTable)
{
    testsupport::OneRecordDeal deal("X");
    const std::string text = "! X.CDI\n";
    testsupport::start_memory_text(deal.cmop, text.data(), text.size());
    CMO *c = deal.cmop;
    c->cmo_category = 255;
    c->cmo_abssum_idl_qa_mode = 1;
    c->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    ASSERT_EQ(c->cmo_v_absi_refs, nullptr);
    ASSERT_EQ(deal.trapped([&] { cm_pars_cdi(c, "X"); }), 0) << deal.msg();
    EXPECT_NE(c->cmo_v_absi_refs, nullptr);
    EXPECT_GE(cm_cmoenvp(c)->cmoenv_n_abssumid, CMO_N_ABSI_TYPES_DEFINED);
    EXPECT_EQ(cm_abssumid_type(c, "1MO_CPR"), 34);
}

} // namespace

// After the base file, each block notional with tranches is checked for a
// chain that comes back to its own tranche (from level 12): the thin deal's
// tranche B notional with the earlier tranche A is no chain. Level 12 also
// checks the tranche types against the words of the deal's TRTYPES.IDL, and
// then stops at the check of the tranches' CUSIPs, which comes later.
TEST(CdiChecks, NotionalWithAnotherTrancheIsNoChain)
{
    const std::string b_line = "   Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n";
    const std::string cdi = testsupport::with_line(
        testsupport::thin_text("cdi/test1.cdi"), b_line,
        "   Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225 NOTIONAL WITH TRANCHE \"A\"\n");
    struct Row {
        int level;
        const char *want; // "" opens
    } rows[] = {
        {11, ""},
        {12, "Real tranche \"A\" (SEQ) missing CUSIP. If should have no CUSIP, put NO_CUSIP_OK at tranche declaration "
             "line"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.level);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", cdi);
        dir.write("cdu/2006/test1.cdu", testsupport::thin_text("cdu/2006/test1.cdu"));
        dir.write("cdi/trtypes.idl", "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=MIN_RECORD_LENGTH 4\n=FORMAT\n SNAME_______________ SPOSMARK EPOSMARK "
                                     "LENGTH REPTYPE\n TYPENAME             \"\"       \"|\"          60 CHAR\n=END\nSEQ\n");
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        misc.qelmmisc_error_checking_level = r.level;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        std::string msg = misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
        msg = msg.substr(0, msg.find(", (at line "));
        EXPECT_EQ(h != nullptr, !r.want[0]) << msg;
        EXPECT_EQ(msg, r.want);
        if (h) qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
}
