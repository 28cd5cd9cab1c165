// The collateral section, one collateral line, the pool record and the
// pool keyword table.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmodealref.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/countdown_alloc.h"
#include "tests/support/collat_fixture.h"
#include "support/thin_variant.h"

namespace {

using collattest::CollatDeal;
using collattest::fixture_text;

// The fixed fields every keyword row starts from: coupon 7, factor 1,
// original balance 100, fees 0.5 and 0.5, terms 300 300 360.
const std::string kLine = "M L WL 00 7 1 100 0.5 0.5 300 300 360";

TEST(CollatSection, FixtureWithMasterLine)
{
    CollatDeal deal;
    deal.cmop->cmo_category = CMO_CATEGORY_WL; // W7 reads as an agency word
    deal.set_pool_hook([](void *, long, void *, int, int, double, void *) -> void * {
        dispatchtest::calls().push_back("pool hook");
        return nullptr;
    });
    auto e = deal.master_and_section(fixture_text("section.cdi"));
    ASSERT_FALSE(e.raised) << e.msg;
    CMO *c = deal.cmop;
    EXPECT_EQ(c->cmo_master_agency, 10);
    EXPECT_EQ(c->cmo_pay_delay_days, 24);
    EXPECT_EQ(c->cmo_bv_collat, 2); // TRUE FALSE
    ASSERT_EQ(deal.npools(), 2);    // W7 makes no pool
    EXPECT_EQ(c->cmo_npools, 2);
    EXPECT_EQ(c->cmo_nactive_pools, 2);

    const POOL_INFO *p = deal.pool(0);
    EXPECT_STREQ(p->pi_pnum, "LOAN1");
    EXPECT_STREQ(p->pi_type, "00");
    EXPECT_EQ(p->pi_agency, 10);
    EXPECT_DOUBLE_EQ(p->pi_coupon, 7.5);
    EXPECT_DOUBLE_EQ(p->pi_factors[0], 0.85);
    EXPECT_DOUBLE_EQ(p->pi_factors[2], 0.85);
    EXPECT_DOUBLE_EQ(p->pi_origbal, 1000000.0);
    EXPECT_DOUBLE_EQ(p->pi_servfee, 0.5);
    EXPECT_DOUBLE_EQ(p->pi_bv_servfee, 0.25);
    EXPECT_EQ(p->pi_remterm, 300);
    EXPECT_EQ(p->pi_bv_remterm, 355);
    EXPECT_EQ(p->pi_origterm, 360); // none given
    EXPECT_EQ(p->pi_wala, 60);      // 360 - 300
    EXPECT_EQ(p->pi_wala_raw, 60);
    EXPECT_EQ(p->pi_wala_issue, 5); // 360 - 355
    EXPECT_DOUBLE_EQ(p->pi_pct_princ, 100.0);
    EXPECT_DOUBLE_EQ(p->pi_mult, 1.0);
    EXPECT_EQ(p->pi_subset_groups, &CMO_PI_INTERNAL_DUMMY_NOT_SETUP);
    const float cpr[6] = {6.5f, 99999.0f, 7, 8, 9, 10}, psa[6] = {100, 99999.0f, 120, 130, 140, 150};
    for (int i = 0; i < 6; i++) {
        EXPECT_FLOAT_EQ(p->pi_prephist_cpr[i], cpr[i]) << i;
        EXPECT_FLOAT_EQ(p->pi_prephist_psa[i], psa[i]) << i;
    }

    const POOL_INFO *q = deal.pool(1);
    EXPECT_EQ(q->pi_wala, 12); // "300:12", whatever the original term
    EXPECT_EQ(q->pi_origterm, 360);
    EXPECT_EQ(q->pi_wala_issue, 60); // 360 - 300
    EXPECT_EQ(c->cmo_max_origterm, 360);
    EXPECT_EQ(c->cmo_max_remterm, 355);
    ASSERT_NE(c->cmo_vgroupp, nullptr);
    EXPECT_TRUE(c->cmo_vgroupp[0]->group_collat_flags & GROUP_HAS_COLLAT);

    // Each pool is checked when the next line starts; the ending record runs
    // the dispatcher over the rest first, so the last check comes after it.
    // The completion of each line reaches the services of later work in its
    // fixed order first; then the check hands each pool to the pool hook.
    const std::vector<std::string> completion = {"cm_pool_ndays_reinv_pool1", "cm_addl_serv_fee", "cm_fill_cftype"};
    std::vector<std::string> want = completion;
    want.insert(want.end(), {"cm_pool_delay_days", "pool hook"});
    want.insert(want.end(), completion.begin(), completion.end());
    want.insert(want.end(), {"cm_pool_delay_days", "cm_pars_tranche", "pool hook"});
    EXPECT_EQ(dispatchtest::calls(), want);
}

TEST(CollatSection, RealCollatUpdateCounts)
{
    struct Row {
        const char *cdu;
        const char *msg; // "" when none
        int npools;
    } rows[] = {
        {"", "REAL_COLLAT: No loans found in CDU", 2},
        {"M LOAN1 WL 00 7.5 0.80 1000000 0.5 0.25 299 354\n", "REAL_COLLAT: CDI loan count > CDU loan count", 2},
        {"M LOAN1 WL 00 7.5 0.8 1000000 0.5 0.25 299 354\nM LOAN2 WL 00 6 1 500000 0.25 0.25 299:13 299 360\n", "", 2},
        {"M LOAN1 WL 00 7.5 0.8 1000000 0.5 0.25 299 354\nM LOAN2 WL 00 6 1 500000 0.25 0.25 299:13 299 360\n"
         "M LOAN3 WL 00 6 1 500000 0.25 0.25 299 299 360\n",
         "REAL_COLLAT: CDU loan count > CDI loan count", 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.cdu);
        CollatDeal deal;
        deal.cmop->cmo_real_collat = 1;
        deal.cmop->cmo_category = CMO_CATEGORY_WL;
        ASSERT_FALSE(deal.master_and_section(fixture_text("section.cdi")).raised);
        deal.set_level(1);
        deal.collect();
        auto e = deal.section(row.cdu, 0);
        ASSERT_FALSE(e.raised) << e.msg;
        if (*row.msg) {
            ASSERT_EQ(deal.messages.size(), 1u);
            EXPECT_NE(deal.messages[0].find(row.msg), std::string::npos) << deal.messages[0];
            EXPECT_EQ(deal.levels[0], 1);
        } else {
            EXPECT_TRUE(deal.messages.empty());
        }
        EXPECT_EQ(deal.npools(), row.npools);
        if (*row.cdu) {
            EXPECT_DOUBLE_EQ(deal.pool(0)->pi_factors[0], 0.8);
            EXPECT_EQ(deal.pool(0)->pi_wala, 61); // 360 - 299
        }
    }
}

TEST(CollatSection, ShortUpdateFixture)
{
    CollatDeal deal;
    deal.cmop->cmo_real_collat = 1;
    deal.cmop->cmo_category = CMO_CATEGORY_WL;
    ASSERT_FALSE(deal.master_and_section(fixture_text("section.cdi")).raised);
    deal.set_level(1);
    auto e = deal.section(fixture_text("section_short.cdu"), 0);
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("REAL_COLLAT: CDI loan count > CDU loan count"), std::string::npos) << e.msg;
}

// The first pool of the road: a base file and its first update.
TEST(CollatSection, RoadRows)
{
    CollatDeal deal;
    deal.cmop->cmo_real_collat = 1;
    ASSERT_FALSE(deal.section(fixture_text("road.cdi"), 1).raised);
    POOL_INFO *p = deal.pool(0);
    EXPECT_EQ(p->pi_agency, 1); // FNMA
    EXPECT_DOUBLE_EQ(p->pi_coupon, 5.5);
    EXPECT_DOUBLE_EQ(p->pi_servfee, 0.5);
    EXPECT_DOUBLE_EQ(cm_pip_balance(p), 10000000.0);
    EXPECT_EQ(p->pi_wala, 0);
    auto e = deal.section(fixture_text("road.cdu"), 0);
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_EQ(deal.npools(), 1);
    p = deal.pool(0);
    EXPECT_DOUBLE_EQ(p->pi_coupon, 5.5);
    EXPECT_DOUBLE_EQ(p->pi_servfee, 0.5);
    EXPECT_DOUBLE_EQ(cm_pip_balance(p), 9500000.0); // 0.95 x 10,000,000
    EXPECT_EQ(p->pi_wala, 5);                       // 360 - 355
}

// The first character of a line decides what it is.
TEST(CollatSection, LineDispatch)
{
    struct Row {
        std::string text;
        const char *msg; // "" when nothing is raised
        int npools;
    } rows[] = {
        {"{LOANRULE\n", "LOANRULE is broken since 3.0d", 0},
        {"X 1 2\n", "Bad collateral record", 0},
        {"S 1 2\n", "unexpected CDI/CDU collat info", 0},
        {(kLine + "\nM L2 WL 00 7 1 100 0.5 0.5 300 300 360 GROUP 3\n")  , "", 2},
        {(kLine + " GROUP 3\nSCHEDULE AMORT\n1000\n"), "amort SCHEDULE is not expected for loan (L)", 1},
        {(kLine + " GROUP 3\nSTRAT RML_MAX_CLAIM_AMOUNT\n"), "Loan STRAT RML_MAX_CLAIM_AMOUNT only allowed for REVERSE MORTGAGE loan", 1},
        {"WL\nFNMA\nGNMA other words\nFHLMC\n", "", 0},
        {"W7\n", "Incorrect syntax at \"W7\". Not a valid keyword", 0}, // outside a WL deal
        {"W LOAN1 1 100 300 360 INCOME LEASE ( ORIGTERM 1 )\n", "asset LOAN1: current lease missing REMTERM", 1},
        {"B BOND1 UST 00 5 1 1000 0 0 120 120 120\n", "", 1},
        {"B BOND1 FNMA 00 5 1 1000 0 0 120 120 120\n", "UST", 1},
        {"C T1 FNMA A1 USE_ALL\n", "", 1},
        {"D D1 SWAP\n", "\"SWAP\" is not a valid Derivative Asset type", 1},
        {"!CPR 1 2 3 4 5 6 PSA 1 2 3 4 5 6\n!STATE CA\n", "", 0}, // before any pool: ignored
        {(kLine + "\nPROPERTY X\n")  , "Propertype", 1}, // no property type
        {(kLine + "\nPLOT\n")  , "PROPERTY or PNOTE expected", 1},
        {(kLine + "\n\n! a comment\n" + kLine + "\n")  , "", 2},
        {"R L WL 00 7 1 100 0.5 0.5 300 300 360\nT L WL 00 7 1 100 0.5 0.5 300 300 360\n", "", 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        CollatDeal deal;
        auto e = deal.section(row.text);
        if (*row.msg) {
            ASSERT_TRUE(e.raised);
            EXPECT_NE(e.msg.find(row.msg), std::string::npos) << e.msg;
        } else {
            EXPECT_FALSE(e.raised) << e.msg;
        }
        EXPECT_EQ(deal.npools(), row.npools);
    }
}

// A B line is a Treasury bond: agency UST, pool type 00 and a bond record
// of two coupons a year unless FREQ says otherwise; its fixed fields are
// those of an M line from the coupon on.
TEST(CollatLine, BondLines)
{
    struct Row {
        const char *line;
        int freq;
    } rows[] = {
        {"B BOND1 UST 00 5.5 0.8 1000 0 0 110 110 120", 2},
        {"B BOND1 UST 00 FREQ A 5.5 0.8 1000 0 0 110 110 120", 1},
        {"B BOND1 UST 00 FREQ M 5.5 0.8 1000 0 0 110 110 120", 12},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        CollatDeal deal;
        auto e = deal.line(row.line);
        ASSERT_FALSE(e.raised) << e.msg;
        const POOL_INFO *pip = deal.pool(0);
        ASSERT_NE(pip, nullptr);
        EXPECT_EQ(pip->pi_agency, 3);
        EXPECT_STREQ(pip->pi_type, "00");
        EXPECT_STREQ(pip->pi_pnum, "BOND1");
        ASSERT_NE(pip->pi_bondp, nullptr);
        EXPECT_EQ(pip->pi_bondp->bd_freq, row.freq);
        EXPECT_EQ(pip->pi_bondp->bd_mktconv, 1);
        EXPECT_DOUBLE_EQ(pip->pi_coupon, 5.5);
        EXPECT_DOUBLE_EQ(pip->pi_factors[0], 0.8);
        EXPECT_DOUBLE_EQ(pip->pi_origbal, 1000.0);
        EXPECT_EQ(pip->pi_remterm, 110);
        EXPECT_EQ(pip->pi_origterm, 120);
        EXPECT_EQ(pip->pi_wala, 10);
        // A bond line does not make the deal one of regular pools.
        EXPECT_EQ(deal.cmop->cmo_regular_pool, 0);
    }
}

// A host that opens a deal with its top deal only (-1) reads no collateral
// line: each group that needs a pool gets one stand-in pool of the group's
// original balance, factor 1, coupon 15 and one month left, from the
// highest group down. Group 2 has a subgroup (4) and needs none, so its
// pool goes; group 1's name is obsolete and it is left alone; group 0 needs
// none once a higher group has a pool. Tolerances that such collateral
// could break are set out of reach.
TEST(CollatSection, TopDealOnlyMode)
{
    CollatDeal deal;
    CMO *c = deal.cmop;
    QELMMISC_ALTERUSE use{};
    use.altu_pars_topdeal_only = -1;
    c->cmo_alterusep = &use;
    GROUP *g[5];
    for (int i = 0; i < 5; i++) g[i] = cm_setup_group(c, i);
    for (int i = 0; i < 5; i++) ASSERT_NE(g[i], nullptr);
    cm_add_subgroup(c, g[2], g[4]);
    g[3]->group_orig_coll_bal = 300000.0;
    g[4]->group_orig_coll_bal = 400000.0;
    snprintf(g[1]->group_name, sizeof g[1]->group_name, "%s", "OLD");
    char old_name[] = "OLD";
    char *obsolete[] = {old_name, nullptr};
    c->cmo_obsolete_group_names = obsolete;
    POOL_INFO *stale = cm_alloc_pip(c);
    stale->pi_groupno = 2;
    c->cmo_mpip = stale;
    deal.start_text("M L WL 00 7 1 100 0.5 0.5 300 300 360\n");
    auto e = deal.trapped([&] { cm_pars_collat(c, 1); });
    c->cmo_alterusep = nullptr;
    c->cmo_obsolete_group_names = nullptr;
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = c->cmo_mpip;
    const int groups[] = {3, 4};
    const double balances[] = {300000.0, 400000.0};
    for (int i = 0; i < 2; i++, p = p->pi_nextp) {
        SCOPED_TRACE(i);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->pi_groupno, groups[i]);
        EXPECT_DOUBLE_EQ(p->pi_origbal, balances[i]);
        EXPECT_DOUBLE_EQ(p->pi_factors[0], 1.0);
        EXPECT_DOUBLE_EQ(p->pi_coupon, 15.0);
        EXPECT_EQ(p->pi_remterm, 1);
        EXPECT_EQ(p->pi_bv_remterm, 1);
        EXPECT_DOUBLE_EQ(p->pi_pct_princ, 100.0);
        EXPECT_DOUBLE_EQ(p->pi_pct_int, 100.0);
    }
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(c->cmo_npools, 2);
    EXPECT_EQ(g[2]->group_needs_pool, 0);
    EXPECT_EQ(g[0]->group_needs_pool, 0);
    EXPECT_EQ(c->cmo_topdeal_only_mark, 1);
    EXPECT_EQ(c->cmo_max_remterm, 1);
    EXPECT_EQ(c->cmo_max_balloon_span, 1);
    for (int key : {TOL_WRITEDOWN_0LOSS, TOL_XRS_BAL, TOL_INTEREST, TOL_ROOT_WATERFALL_CLEANUP, TOL_GROUP_BALANCE_TARGET,
                    TOL_ORIG_COLL_BAL, TOL_ORIG_COLL_AUW, TOL_ORIG_EXCESS_CAPACITY}) {
        ASSERT_NE(c->cmo_tolerance[key], nullptr) << key;
        EXPECT_EQ(c->cmo_tolerance[key]->tol_value, 1e20) << key;
    }

    // A deal of group 0 alone: one pool for it.
    CollatDeal alone;
    QELMMISC_ALTERUSE use0{};
    use0.altu_pars_topdeal_only = -1;
    alone.cmop->cmo_alterusep = &use0;
    cm_setup_group(alone.cmop, 0)->group_orig_coll_bal = 5000.0;
    e = alone.trapped([&] { cm_pars_collat(alone.cmop, 1); });
    alone.cmop->cmo_alterusep = nullptr;
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_NE(alone.cmop->cmo_mpip, nullptr);
    EXPECT_EQ(alone.cmop->cmo_mpip->pi_nextp, nullptr);
    EXPECT_EQ(alone.cmop->cmo_mpip->pi_groupno, 0);
    EXPECT_DOUBLE_EQ(alone.cmop->cmo_mpip->pi_origbal, 5000.0);
}

// Presets and the fixed fields of M lines.
TEST(CollatLine, FixedFields)
{
    struct Row {
        const char *line;
        int remterm, bv_remterm, origterm, wala, wala_issue;
    } rows[] = {
        {"M L WL 00 7 1 100 0.5 0.5 300 300", 300, 300, 360, 60, 60},
        {"M L WL 00 7 1 100 0.5 0.5 300 290 (350)", 300, 290, 350, 50, 60},
        {"M L WL 00 7 1 100 0.5 0.5 300:20 290:30 360", 300, 290, 360, 20, 30},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 REMTERM 300", 300, 300, 360, 60, 60},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        CollatDeal deal;
        auto e = deal.line(row.line);
        ASSERT_FALSE(e.raised) << e.msg;
        const POOL_INFO *p = deal.pool(0);
        EXPECT_EQ(p->pi_remterm, row.remterm);
        EXPECT_EQ(p->pi_bv_remterm, row.bv_remterm);
        EXPECT_EQ(p->pi_origterm, row.origterm);
        EXPECT_EQ(p->pi_wala, row.wala);
        EXPECT_EQ(p->pi_wala_issue, row.wala_issue);
        EXPECT_EQ(p->pi_balloon, 0);
    }
}

TEST(CollatLine, Errors)
{
    struct Row {
        const char *line;
        int level;
        const char *msg;
        bool refused_below = false; // a value no deal holds: refused where the check does not run
    } rows[] = {
        {"M L WL 00 7 1 100 0.5 0.5 300:12:3 300 360", 10, "explicit WALA_RAW in form REMTERM:WALA:WALA_RAW is not supported"},
        {"M L WL 00 7 1 100 0.5 0.5 300 -5 360", 1, "For deal  loan L has negative BV remterm -5"},
        {"M L WL 00 7 1 100 0.5 0.5 -3 300 360", 1, "For deal  loan L has negative remterm -3", true},
        {"M L WL 00 7 1 100 0.5 0.5 0 300 360", 10, "Loan L has zero remterm and non-zero factor 1.000000", true},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 ORIGTERM -360", 1, "For deal  loan L has negative origterm -360"},
        // Neither a digit nor "(": the original term is 360 and the word a keyword.
        {"M L WL 00 7 1 100 0.5 0.5 300 300 -360", 0, "Not a valid keyword: \"-360\" for loan L"},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 0", 0, "For deal   Asset L Orig.Term = 0  or invalid keyword"},
        {"M L WL WAC 7 1 100 0.5 0.5 300 300 360", 1, "For deal  pool L WAC is not allowed as Pool Type (use 00 for generic)"},
        {"M L WL 0123456789012345678901 7 1 100 0.5 0.5 300 300 360", 0, "Pool type or tranche name is too long."},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 FACTOR 0.5", 1,
         "FACTOR set too late or twice. If referred in the preceding formula, use INIT there"},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 WAC 7.25", 1,
         "COUPON set too late or twice. If referred in the preceding formula, use INIT there"},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 ORIGTERM 240", 1,
         "ORIGTERM set too late or twice. If referred in the preceding formula, use INIT there"},
        {"M L WL 00 7 1 0 0.5 0.5 300 300 360", 12, "Loan L has zero origbal but non-zero factor", true},
        {"M L WL 00 7 1 100 0.5 0.5 1300 300 1400", 0, "For deal  loan L remaining term 1300 exceeds max limit: 1200"},
        {"M L WL 00 7 1 100 0.5 0.5 1000 300 1100", 10, "For deal  loan L remaining term 1000 exceeds allowed max 960"},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 FOO", 0, "Not a valid keyword: \"FOO\" for loan L"},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 UNMODIFIED COUPON 7", 0,
         "For deal  loan L keyword \"COUPON\" is not allowed "},
        {"M L WL 00 7 1 100 0.5 0.5 ORIGBAL 100 300 300 360", 10, "For deal  loan L keyword \"ORIGBAL\" is not allowed "},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 FULL_BC", 0, "FULL_ expects single char prefix letter between A to Z"},
        {"M L WL 00 7 1 100 0.5 0.5 300 300 360 FULL_1", 0, "FULL_ expects a prefix letter between A to Z"},
        // Month 300 is no date: the text is left for the keyword reader.
        {"M L WL 00 7 1 100 0.5 0.5 300/2030 300 360", 0, "Not a valid keyword: \"300/2030\" for loan L"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        CollatDeal deal;
        deal.set_level(row.level);
        auto e = deal.line(row.line);
        ASSERT_TRUE(e.raised);
        EXPECT_NE(e.msg.find(row.msg), std::string::npos) << e.msg;
        if (row.level > 0) {
            // One level below, the check does not run; a value no deal can
            // hold is then refused with the same message.
            CollatDeal quiet;
            quiet.set_level(row.level - 1);
            auto q = quiet.line(row.line);
            if (row.refused_below) {
                EXPECT_TRUE(q.raised);
                EXPECT_NE(q.msg.find(row.msg), std::string::npos) << q.msg;
            } else {
                EXPECT_EQ(q.msg.find(row.msg), std::string::npos) << q.msg;
            }
        }
    }
}

// An update file reads its messages at the light level: the same second
// factor that raises in a base file passes at level 1 in an update.
TEST(CollatLine, LateLevelOfUpdates)
{
    CollatDeal deal;
    deal.cmop->cmo_real_collat = 1;
    ASSERT_FALSE(deal.line(kLine).raised);
    deal.set_level(1);
    auto e = deal.section(kLine + " FACTOR 0.5\n", 0);
    EXPECT_FALSE(e.raised) << e.msg;
    EXPECT_DOUBLE_EQ(deal.pool(0)->pi_factors[0], 0.5);
    deal.set_level(20);
    e = deal.section(kLine + " FACTOR 0.5\n", 0);
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("FACTOR set too late or twice"), std::string::npos) << e.msg;
}

// "WAC" as the pool type of an update line: level 1, or level 20 in an
// update file dated before the cut-off a year before set-up (the update is
// of 20200601; the cut-off 20200701 makes it old, 20200501 recent).
TEST(CollatLine, WacPoolTypeInAnOldUpdate)
{
    const std::string line = "M L WL WAC 7 1 100 0.5 0.5 300 300 360\n";
    struct Row {
        int64_t cutoff;
        int level;
        bool raised;
    } rows[] = {{20200501, 1, true}, {20200501, 0, false}, {20200701, 19, false}, {20200701, 20, true},
                {20200701, 1, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.cutoff) + " level " + std::to_string(r.level));
        CollatDeal deal;
        deal.cmop->cmo_real_collat = 1;
        ASSERT_FALSE(deal.line(kLine).raised);
        deal.cmop->cmo_pars_cdu_date = 20200601;
        deal.cmop->cmo_old_cdu_cutoff_date = r.cutoff;
        deal.set_level(r.level);
        auto e = deal.section(line, 0);
        EXPECT_EQ(e.raised, r.raised) << e.msg;
        if (r.raised) {
            EXPECT_NE(e.msg.find("For deal  pool L WAC is not allowed as Pool Type (use 00 for generic)"),
                      std::string::npos)
                << e.msg;
        }
    }
}

TEST(CollatLine, NotValidKeywordPrintsAtMost1900Characters)
{
    CollatDeal deal;
    const std::string word(3000, 'Q');
    auto e = deal.line(kLine + " " + word);
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("\"" + std::string(1900, 'Q') + "\" for loan L"), std::string::npos);
    EXPECT_EQ(e.msg.find(std::string(1901, 'Q')), std::string::npos);
}

// The built keywords and their effects.
TEST(CollatKeywords, BuiltKeywords)
{
    CollatDeal deal;
    auto e = deal.line(kLine + " IO PCT 40 60 PO GROUP 2 MSA X PREPAY_GROUP 3 FALSE TRUE XEND ID L AGENCY FNMA"
                               " CPR 1 2 3 4 5 6 MHP 7 8 9 10 11 12 ! a comment ends the list");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = deal.pool(0);
    EXPECT_DOUBLE_EQ(p->pi_pct_princ, 40.0);
    EXPECT_DOUBLE_EQ(p->pi_pct_int, 0.0); // PO after PCT
    EXPECT_EQ(p->pi_groupno, 2);
    EXPECT_EQ(p->pi_agency, 1);
    EXPECT_FLOAT_EQ(p->pi_prephist_cpr[5], 6.0f);
    EXPECT_FLOAT_EQ(p->pi_prephist_psa[0], 7.0f);
    ASSERT_NE(deal.cmop->cmo_vgroupp[2], nullptr);
    EXPECT_EQ(deal.cmop->cmo_vgroupp[2]->group_collat_flags, GROUP_HOLDS_COLLAT | GROUP_HAS_COLLAT);
}

TEST(CollatKeywords, CashAgency)
{
    CollatDeal deal;
    auto e = deal.line("M L CASH 00 7 0.5 100");
    ASSERT_FALSE(e.raised) << e.msg;
    const POOL_INFO *p = deal.pool(0);
    EXPECT_EQ(p->pi_category, PI_CATEGORY_CASH);
    EXPECT_DOUBLE_EQ(p->pi_factors[0], 1.0);
    EXPECT_EQ(p->pi_remterm, 1);
    EXPECT_EQ(p->pi_origterm, 1);
}

// One row per keyword number: its name at its position, and the handler a
// line reaches with it (empty: built here).
TEST(CollatKeywords, TableAndHandlers)
{
    struct Row {
        int no;
        const char *name;
        const char *handler;
    } rows[] = {
        {0, "FULL", ""},
        {1, "IO", ""},
        {2, "PO", ""},
        {3, "FALSE", ""},
        {4, "TRUE", ""},
        {5, "BALLOON", ""},
        {6, "PCT", ""},
        {7, "GPM", ""},
        {8, "TPM", ""},
        {9, "ARM", ""},
        {10, "CLASS", ""},
        {11, "GROUP", ""},
        {12, "LTV", ""},
        {13, "CONV", ""},
        {14, "TEASER", ""},
        {15, "NEXTRATE", ""},
        {16, "ORIGRATE", ""},
        {17, "PMTCAP", ""},
        {18, "ROUNDRATE", ""},
        {19, "CURPMT", ""},
        {20, "STATE", ""},
        {21, "CPR", ""},
        {22, "PSA", ""},
        {23, "FLRRESET", ""},
        {24, "RECAST", ""},
        {25, "MEGA", ""},
        {26, "GIANT", ""},
        {27, "LOANSTAT", ""},
        {28, "NO_CHECK", ""},
        {29, "YM_FLAG", ""},
        {30, "PREPAY_FLAG", ""},
        {31, "VAR_SCHEDCF", ""},
        {32, "MSA", ""},
        {33, "YM_FORMULA", ""},
        {34, "REINV_DAYS", ""},
        {35, "INIT_BV", ""},
        {36, "PREPAY_GROUP", ""},
        {37, "SUBPOOL", ""},
        {38, "MASTER_SERV", ""},
        {39, "TRUSTEE", ""},
        {40, "AMORT", ""},
        {41, "ACCRUAL_LAG", ""},
        {42, "ACTFACTOR", ""},
        {43, "CATEGORY", ""},
        {44, "USERSTR", ""},
        {45, "NEXT_NETRATE", ""},
        {46, "ORIG_GROSSRATE", ""},
        {47, "INIT_PERCAP", ""},
        {48, "INDEXVAL", ""},
        {49, "TBA", ""},
        {50, "BVCAP", ""},
        {51, "FREQ", ""},
        {52, "DAYCOUNT", ""},
        {53, "COMMERCIAL_OP", ""},
        {54, "MHP", ""},
        {55, "STEPUP", ""},
        {56, "PREFUND", ""},
        {57, "DRAW_TERM", ""},
        {58, "MAX_DRAW", ""},
        {59, "CUR_DRAW", ""},
        {60, "PREPAY_LOCKOUT_WHEN", ""},
        {61, "PREPAY_LIMIT", ""},
        {62, "PAY_DAY", ""},
        {63, "XLINK", ""},
        {64, "PHASEVAL", ""},
        {65, "STANDARD_HYPERAM", ""},
        {66, "FIRST_ACCRUAL_DAYS", ""},
        {67, "LOANVAL", ""},
        {68, "NEXTARM", ""},
        {69, "ARREARAGE", ""},
        {70, "CURRENCY", ""},
        {71, "STUDENT_LOAN", ""},
        {72, "INTRATESWAP", ""},
        {73, "ADDRESS", ""},
        {74, "CITY", ""},
        {75, "FIRSTN_ACCRUAL_DAYS", ""},
        {76, "XEND", ""},
        {77, "NEXT_PAYDATE", ""},
        {78, "ASSET_INFO", ""},
        {79, "INIT_RESETPER", ""},
        {80, "NON_PERFORMING", ""},
        {81, "BUSINESS_CENTER", ""},
        {82, "XPREFUND", ""},
        {83, "ACCRETED_FACTOR", ""},
        {84, "ROUNDING", ""},
        {85, "CASH_SUBACCOUNT_FRAC", ""},
        {86, "DEFAULT_LOCKOUT_WHEN", ""},
        {87, "ID", ""},
        {88, "AGENCY", ""},
        {89, "TYPE", ""},
        {90, "WAC", ""},
        {91, "ORIGBAL", ""},
        {92, "FACTOR", ""},
        {93, "SERVFEE", ""},
        {94, "REMTERM", ""},
        {95, "WALA", ""},
        {96, "ORIGTERM", ""},
        {97, "INDEX_NAME", ""},
        {98, "GROSS_MARGIN", ""},
        {99, "NEXT_INTRESET", ""},
        {100, "INTRESET_FREQ", ""},
        {101, "NEXT_PMTRESET", ""},
        {102, "PMTRESET_FREQ", ""},
        {103, "LIFE_CAP", ""},
        {104, "LIFE_FLOOR", ""},
        {105, "INTRESET_CAP", ""},
        {106, "INTRESET_FLOOR", ""},
        {107, "MAX_NEGAM", ""},
        {108, "LOOKBACK", ""},
        {109, "MATURITY", ""},
        {110, "ISSUE", ""},
        {111, "COUPON", ""},
        {112, "AGE", ""},
        {113, "DRAW_LOCKOUT_WHEN", ""},
        {114, "ORIG_BALLOON", ""},
        {115, "CFMAX", ""},
        {116, "ADDL_BALRED", ""},
        {117, "ADDL_PMT", ""},
        {118, "REF_PNUM", ""},
        {119, "REF_PCT", ""},
        {120, "FOR_REF_ONLY", ""},
        {121, "SHORT", ""},
        {122, "PIK", ""},
        {123, "PMTFLOOR", ""},
        {124, "REDEEM_WITH_ACCRUEDINT", ""},
        {125, "NEXT_AMORT", ""},
        {126, "LOAN_ATTR", ""},
        {127, "INIT_RECAST", ""},
        {128, "NEGAM_LIMIT_ACTION", ""},
        {129, "MINPMT_PCT", ""},
        {130, "REF_ASSET", ""},
        {131, "REF_ID", ""},
        {132, "EXTENDED_PENALTY_PERIOD", ""},
        {133, "PENALTIES_ON_BALLOON_AMT", ""},
        {134, "REVERSE_MORTGAGE", ""},
        {135, "FIRST_PAYDATE", ""},
        {136, "INIT_SURV_FACTOR", ""},
        {137, "NEXTSTAGE", ""},
        {138, "FORBEARANCE_AMOUNT", ""},
        {139, "SPECIAL_SERVICING_FEE_RATE", ""},
        {140, "ARM_PREMOD_WAC", ""},
        {141, "ARM_PREMOD_SERVFEE", ""},
        {142, "MIN_ORIGTERM", ""},
        {143, "BENEFIT_PROGRAM", ""},
        {144, "FIRST_ACCRUEDINT_DAYS_AT_PRICING", ""},
        {145, "DEFERINT", ""},
        {146, "CLUSTER_INDEPENDENT", ""},
        {147, "N_UNITS", ""},
        {148, "ACCRUAL_START_DATE", ""},
    };
    ASSERT_EQ(sizeof rows / sizeof rows[0], (size_t)PI_N_ADDL);
    EXPECT_EQ(pi_addl_list[PI_N_ADDL], nullptr);
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_STREQ(pi_addl_list[row.no], row.name);
        if (!*row.handler) continue; // built (the loan-term tests read them)
        CollatDeal deal;
        auto e = deal.line(kLine + " " + row.name + " 1");
        ASSERT_TRUE(e.raised);
        EXPECT_NE(e.msg.find(std::string(row.handler) + ": not yet supported"), std::string::npos) << e.msg;
    }
}

// Keyword mode 0 stops before the first word that is no keyword, leaving
// the reader there and the pool uncompleted.
TEST(CollatKeywords, ModeZeroStopsAtAWord)
{
    CollatDeal deal;
    deal.set_record("ORIGBAL 5 300 UNMODIFIED FOO", 0);
    POOL_INFO *pip = cm_alloc_pip(deal.cmop);
    pip->pi_origbal = PI_NOT_SET_DBL;
    pip->pi_remterm = PI_NOT_SET_INT;
    auto e = deal.trapped([&] {
        cm_pars_pool_keywords(deal.cmop, &pip, 1, 1, nullptr, 'M', nullptr, nullptr, nullptr, nullptr, 0);
    });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(deal.cursor(), 10u); // before "300"
    EXPECT_DOUBLE_EQ(pip->pi_origbal, 5.0);
    EXPECT_EQ(pip->pi_remterm, PI_NOT_SET_INT);
    cm_free_pip(deal.cmop, &pip);
}

TEST(CollatKeywords, AllowedListsEndWithMinusOne)
{
    const int *lists[] = {allowed_unmodified_keyword_list, allowed_collat_keywords_preset_list,
                          allowed_collat_keywords_before_remterm_list, allowed_reremic_collat_keywords_list,
                          allowed_swap_collat_keywords_list, allowed_wb_collat_keywords_list,
                          allowed_collat_keywords_after_nextstage_list, allowed_collat_keywords_for_arm_list};
    const size_t sizes[] = {2, 2, 4, 14, 25, 6, 14, 32};
    for (size_t i = 0; i < 8; i++) {
        size_t n = 0;
        while (lists[i][n] >= 0) ASSERT_LT(lists[i][n++], PI_N_ADDL);
        EXPECT_EQ(n, sizes[i]) << i;
    }
    EXPECT_STREQ(pi_addl_list[allowed_wb_collat_keywords_list[5]], "ASSET_INFO");
    EXPECT_STREQ(pi_addl_list[allowed_reremic_collat_keywords_list[2]], "PCT");
}

// DEFINE COMMON_ASSET_VALUES: the deal's default asset with the presets of
// a collateral line; a second one replaces the first after its message.
TEST(CollatKeywords, CommonAssetValues)
{
    CollatDeal deal;
    deal.set_record("IO GROUP 1 WAC 6.5", 0);
    ASSERT_FALSE(deal.trapped([&] { cm_pars_common_asset_values(deal.cmop); }).raised);
    const POOL_INFO *p = deal.cmop->cmo_common_pip;
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->pi_pnum, "000000");
    EXPECT_STREQ(p->pi_type, "MX");
    EXPECT_EQ(p->pi_agency, 10);
    EXPECT_DOUBLE_EQ(p->pi_pct_princ, 0.0);
    EXPECT_EQ(p->pi_groupno, 1);
    EXPECT_DOUBLE_EQ(p->pi_coupon, 6.5);
    EXPECT_EQ(deal.npools(), 0); // not one of the deal's pools
    deal.set_level(12);
    deal.collect();
    deal.set_record("PO", 0);
    ASSERT_FALSE(deal.trapped([&] { cm_pars_common_asset_values(deal.cmop); }).raised);
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_NE(deal.messages[0].find("Duplicated DEFINE COMMON_ASSET_VALUES in deal "), std::string::npos);
    EXPECT_EQ(deal.levels[0], 12);
    EXPECT_DOUBLE_EQ(deal.cmop->cmo_common_pip->pi_pct_princ, 100.0);
    EXPECT_DOUBLE_EQ(deal.cmop->cmo_common_pip->pi_pct_int, 0.0);
}

// The paid-down test of a pool.
TEST(CollatPool, PaidDown)
{
    CollatDeal deal;
    struct Row {
        const char *what;
        double origbal, factor;
        int category, cftype;
        double gtpm_init_coup;
        bool drawing, reverse_mortgage;
        int paiddown;
    } rows[] = {
        {"LOAN, origbal 0, factor 0.3: balance 0.3", 0, 0.3, PI_CATEGORY_LOAN, 0, 0, false, false, 0},
        {"CASH, origbal 0, factor 0.3: balance 0", 0, 0.3, PI_CATEGORY_CASH, 0, 0, false, false, 1},
        {"drawing loan", 0, 0, 0, 0, 0, true, false, 0},
        {"drawing loan with a reverse mortgage", 0, 0, 0, 0, 0, true, true, 1},
        {"EQUITY", 0, 0, PI_CATEGORY_EQUITY, 0, 0, false, false, 0},
        {"re-securitised", 0, 0, 0, 32, 0, false, false, 0},
        {"re-securitised after CFMAX 0", 0, 0, 0, 32, -1e-10, false, false, 1},
        {"balance 0.0004", 1000, 0.0000004, 0, 0, 0, false, false, 1},
        {"balance 0.0006", 1000, 0.0000006, 0, 0, 0, false, false, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        POOL_INFO *pip = cm_alloc_pip(deal.cmop);
        pip->pi_origbal = row.origbal;
        pip->pi_factors[0] = row.factor;
        pip->pi_category = (unsigned char)row.category;
        pip->pi_cftype = row.cftype;
        pip->pi_gtpm_init_coup = row.gtpm_init_coup;
        pip->pi_wala_raw = 12;
        LOANATTR la{};
        CMO_PISERV_INFO serv{};
        PI_RML rml{};
        if (row.drawing) {
            la.loanattr_draw_term = 60;
            la.loanattr_max_draw = 1000;
            pip->pi_loanattrp = &la;
        }
        if (row.reverse_mortgage) {
            serv.cmpiserv_rmlp = &rml;
            pip->pi_servp = &serv;
        }
        EXPECT_EQ(cm_pip_is_paiddown(pip), row.paiddown);
        pip->pi_loanattrp = nullptr;
        pip->pi_servp = nullptr;
        cm_free_pip(deal.cmop, &pip);
    }
}

// Every allocation failure while a section is read reaches the memory
// message, and the deal's release leaves nothing behind.
TEST(CollatSection, AllocationFailures)
{
    int failures = 0;
    for (long n = 1; n < 300; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        readertest::Raised e;
        int npools = 0;
        {
            CollatDeal deal;
            deal.cmop->cmo_real_collat = 1;
            alloc.fail_at(n);
            e = deal.trapped([&] {
                const std::string cdi = "M A WL 00 7 1 100 .5 .5 300 300 GROUP 1\nM B WL 00 7 1 1 .5 .5 1 1\n";
                const std::string cdu = "M A WL 00 7 .5 100 .5 .5 299 299 GROUP 1\n";
                testsupport::start_memory_text(deal.cmop, cdi.data(), cdi.size());
                deal.ps()->cmo_pars_state = CMO_PARS_CDI;
                cm_pars_collat(deal.cmop, 1);
                testsupport::start_memory_text(deal.cmop, cdu.data(), cdu.size());
                deal.ps()->cmo_pars_state = CMO_PARS_CDU;
                cm_pars_collat(deal.cmop, 0);
            });
            npools = deal.npools();
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        if (!e.raised || e.msg.find("CDI loan count") != std::string::npos) {
            EXPECT_EQ(npools, 2);
            break;
        }
        failures++;
        EXPECT_NE(e.msg.find("ERROR: Not enough memory to run."), std::string::npos) << e.msg;
    }
    EXPECT_GT(failures, 3);
}

} // namespace

namespace {

// A remaining term written as a date: 2030-01-01 is 300 months after the
// issue month 2005-01 (loan pay day 1 = collateral day 1).
TEST(CollatLine, RemainingTermAsADate)
{
    collattest::CollatDeal deal;
    deal.cmop->cmo_issue_date = deal.cmop->cmo_issue_cdu_date = 20050101;
    deal.cmop->cmo_coll_day = 1;
    auto e = deal.line("M L WL 00 7 1 100 0.5 0.5 20300101 300 360");
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(deal.pool(0)->pi_remterm, 300);
    EXPECT_EQ(deal.cmop->cmo_date_term_seen, 0); // cleared at the end of the line
}

} // namespace

// A C line names a tranche of another deal: the tranche unquoted into the
// pool type, the held face (USE_ALL -1.0, 0 kept as 1e-20), REMIC category,
// cash-flow type 32, and a reference of kind 1 to the deal with the
// tranche and the pool.
TEST(CollatLine, TrancheOfAnotherDeal)
{
    struct Row {
        const char *line;
        const char *msg; // nullptr: read
        double face;
    } rows[] = {
        {"C CHILD1 FNMA A 6000000", nullptr, 6000000.0},
        {"C CHILD1 FNMA A USE_ALL", nullptr, -1.0},
        {"C CHILD1 FNMA A 0", nullptr, 1e-20},
        {"C CHILD1 FNMA A 6000000 NO_CHECK", nullptr, 6000000.0},
        {"C CHILD1 FNMA \"A\" 6000000", "Tranche name without quote expected", 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.line);
        CollatDeal deal;
        auto e = deal.section(std::string(row.line) + "\n");
        if (row.msg) {
            ASSERT_TRUE(e.raised);
            EXPECT_NE(e.msg.find(row.msg), std::string::npos) << e.msg;
            continue;
        }
        ASSERT_FALSE(e.raised) << e.msg;
        ASSERT_EQ(deal.npools(), 1);
        POOL_INFO *p = deal.pool(0);
        EXPECT_STREQ(p->pi_type, "A");
        EXPECT_EQ(p->pi_origbal, row.face);
        EXPECT_EQ(p->pi_category, PI_CATEGORY_REMIC);
        EXPECT_EQ(p->pi_cftype, 32);
        EXPECT_EQ(deal.cmop->cmo_has_child_backed_collat, 1);
        const DEALREF *r = deal.cmop->cmo_dealrefp;
        ASSERT_NE(r, nullptr);
        EXPECT_STREQ(r->dr_dealname, "CHILD1");
        EXPECT_STREQ(r->dr_trnames[0], "A");
        EXPECT_EQ(r->dr_parent_pips[0], p);
        EXPECT_EQ(r->dr_kinds, DEALREF_KIND_COLLAT);
    }
}

// While the base file of a REAL_COLLAT deal is read and its latest update
// file was found, a C line names no other deal yet (the update will), unless
// the deal is paid down by its latest update date (20240601 here).
TEST(CollatLine, TrancheOfAnotherDealInARealCollatBaseFile)
{
    struct Row {
        const char *name;
        int has_cdu;
        int64_t paid_down_cdu_date;
        bool referenced;
    } rows[] = {
        {"no update file found", 0, 0, true},
        {"update found, not paid down", 1, 0, false},
        {"paid down before the latest update", 1, 20240501, true},
        {"paid down at the latest update", 1, 20240601, true},
        {"paid down after the latest update", 1, 20240701, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        CollatDeal deal;
        deal.cmop->cmo_real_collat = 1;
        deal.cmop->cmo_has_cdu = row.has_cdu;
        deal.cmop->cmo_latest_cdu_date = 20240601;
        deal.cmop->cmo_paid_down_cdu_date = row.paid_down_cdu_date;
        auto e = deal.section("C CHILD1 FNMA A 6000000\n");
        ASSERT_FALSE(e.raised) << e.msg;
        ASSERT_EQ(deal.npools(), 1);
        POOL_INFO *p = deal.pool(0);
        EXPECT_EQ(p->pi_category, PI_CATEGORY_REMIC);
        EXPECT_EQ(p->pi_cftype, 32);
        EXPECT_EQ(deal.cmop->cmo_dealrefp != nullptr, row.referenced);
    }
}

// Lines backed by another deal that no child will back become placeholder
// pools (their child link is the address of their own identifier): a
// "CFMAX 0." line (paid down) with the option to ignore paid-down
// collateral is zeroed; a top deal read alone keeps the face 6000000 at
// factor 1 with terms of 1 and is marked as not processing its collateral.
// A CFMAX 0. line of a top deal otherwise, and a line of group 0 in a deal
// read in part, are references as usual.
TEST(CollatLine, UnderlyingPlaceholderLines)
{
    struct Row {
        const char *what;
        const char *line;
        int dealpart, topdeal_only, ignore_paiddown;
        bool ref;
        double curbal, factor;
        int terms;
    } rows[] = {
        {"CFMAX 0. ignored", "C CHILD1 FNMA A 6000000 CFMAX 0.", 0, 0, 1, false, 0.0, 0.0, 0},
        {"CFMAX 0. of a top deal", "C CHILD1 FNMA A 6000000 CFMAX 0.", 0, 0, 0, true, 0, 0, 0},
        {"deal part, group 0", "C CHILD1 FNMA A 6000000", 1, 0, 0, true, 0, 0, 0},
        {"top deal alone", "C CHILD1 FNMA A 6000000", 0, 1, 0, false, 6000000.0, 1.0, 1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        CollatDeal deal;
        QELMMISC_ALTEROPT alto{};
        QELMMISC_ALTEROPT *saved = deal.cmop->cmo_alteroptp;
        if (saved) alto = *saved;
        alto.alto_ignore_paiddown_collat = row.ignore_paiddown;
        deal.cmop->cmo_alteroptp = &alto;
        deal.cmop->cmo_dealpart_status = (unsigned char)row.dealpart;
        deal.cmop->cmo_pars_topdeal_only = row.topdeal_only;
        auto e = deal.section(std::string(row.line) + "\n");
        deal.cmop->cmo_alteroptp = saved;
        ASSERT_FALSE(e.raised) << e.msg;
        ASSERT_EQ(deal.npools(), 1);
        POOL_INFO *p = deal.pool(0);
        EXPECT_EQ(deal.cmop->cmo_has_child_backed_collat, 1);
        EXPECT_EQ(deal.cmop->cmo_dealrefp != nullptr, row.ref);
        if (row.ref) continue;
        EXPECT_EQ((void *)p->pi_cmop, (void *)p->pi_pnum);
        EXPECT_EQ(p->pi_curbal, row.curbal);
        EXPECT_EQ(p->pi_factors[0], row.factor);
        EXPECT_EQ(p->pi_origterm, row.terms);
        EXPECT_EQ(p->pi_remterm, row.terms);
        EXPECT_EQ(deal.cmop->cmo_collat_not_processed, row.topdeal_only);
    }
}

namespace {

// The thin deal with its pool split into one line per agency word, read
// from the base file; the agency codes of its pools in list order.
struct AgencyLines {
    std::unique_ptr<testsupport::ThinVariant> deal;
    explicit AgencyLines(const std::vector<std::string> &words)
    {
        std::string lines;
        const int n = (int)words.size();
        for (int i = 0; i < n; i++) {
            char line[160];
            std::snprintf(line, sizeof line, "M POOL%d %s 00 5.500 1.0 %.2f 0.5 0.5 360 360 360\n", i + 1,
                          words[(size_t)i].c_str(), 10000000.0 / n);
            lines += line;
        }
        const std::string cdi = testsupport::with_line(
            testsupport::thin_text("cdi/test1.cdi"), "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360\n", lines);
        deal = std::make_unique<testsupport::ThinVariant>(cdi, testsupport::thin_text("cdu/2006/test1.cdu"), nullptr, 0,
                                                          20200130);
    }
    std::vector<int> codes() const
    {
        std::vector<int> v;
        if (deal->h)
            for (const POOL_INFO *p = deal->h->qelm_cmop->cmo_mpip; p; p = p->pi_nextp) v.push_back(p->pi_agency);
        return v;
    }
};

} // namespace

// Lines that name the agency of the line before, another agency, or a
// longer name that begins with it: each pool takes the code of its own
// word, and a word that names no agency is refused as on its own.
TEST(CollatSection, EachLineTakesTheCodeOfItsOwnAgencyWord)
{
    const struct Row {
        std::vector<std::string> words;
        std::vector<int> codes;
    } rows[] = {
        {{"FNMA", "FNMA", "GNMA", "FNMA", "FNMF", "FNMA"}, {1, 1, 0, 1, 32, 1}},
        {{"FNMA", "FNMADUS", "FNMA", "GNM2", "GNMA"}, {1, 97, 1, 7, 0}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.words[1]);
        AgencyLines d(r.words);
        ASSERT_NE(d.deal->h, nullptr) << d.deal->msg();
        EXPECT_EQ(d.codes(), r.codes);
    }
    // FNMAX names no agency: refused after an FNMA line as alone.
    AgencyLines alone({"FNMAX"}), after({"FNMA", "FNMAX"});
    EXPECT_EQ(alone.deal->h, nullptr);
    EXPECT_EQ(after.deal->h, nullptr);
    EXPECT_NE(alone.deal->msg(), "");
    EXPECT_EQ(after.deal->msg(), alone.deal->msg());
}
