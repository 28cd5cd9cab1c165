// Full pools turned into re-securitised lines and the fraction of a child
// deal that its parent holds.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "engine/collat/cmocollat_special.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmoutil.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "support/tempdir.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

// Parent pools holding parts of a mega child deal of 1,000,000.
TEST(ChildFraction, SumOfParentPoolsOverDealSize)
{
    CollatDeal parent, child;
    auto e = parent.section("M P1 WL 00 7 1 250000 0 0 120 120 360\n"
                            "M P2 WL 00 7 1 100000 0 0 120 120 360\n");
    ASSERT_FALSE(e.raised) << e.msg;
    char name[] = "CHILD";
    DEALREF ref{};
    ref.dr_dealname = name;
    ref.dr_parent_pips[0] = parent.pool(0);
    ref.dr_parent_pips[1] = parent.pool(1);
    parent.cmop->cmo_dealrefp = &ref;
    char *saved_name = child.cmop->cmo_dealname;
    child.cmop->cmo_dealname = name;
    child.cmop->cmo_deal_size = 1000000.0;

    EXPECT_EQ(cm_calc_child_frac_to_parent(parent.cmop, child.cmop), 1.0); // no parent reference
    child.cmop->cmo_parent_dealrefp = &ref;
    EXPECT_EQ(cm_calc_child_frac_to_parent(parent.cmop, child.cmop), 1.0); // neither mega nor pass-through
    child.cmop->cmo_is_mega = 1;
    // Principal percentages 100: (250,000 + 100,000) / 1,000,000.
    EXPECT_DOUBLE_EQ(cm_calc_child_frac_to_parent(parent.cmop, child.cmop), 0.35);
    // No principal percentage above 0: the interest percentages, 50 and 100.
    parent.pool(0)->pi_pct_princ = parent.pool(1)->pi_pct_princ = 0;
    parent.pool(0)->pi_pct_int = 50;
    parent.pool(1)->pi_pct_int = 100;
    EXPECT_DOUBLE_EQ(cm_calc_child_frac_to_parent(parent.cmop, child.cmop), (125000.0 + 100000.0) / 1000000.0);
    // A child with pass-through tranches whose tranche is not there: 1.0.
    child.cmop->cmo_is_mega = 0;
    child.cmop->cmo_has_pass_thru_tranches = 1;
    e = parent.trapped([&] { EXPECT_EQ(cm_calc_child_frac_to_parent(parent.cmop, child.cmop), 1.0); });
    EXPECT_FALSE(e.raised) << e.msg;

    child.cmop->cmo_parent_dealrefp = nullptr;
    child.cmop->cmo_dealname = saved_name;
    parent.cmop->cmo_dealrefp = nullptr;
}

class MegaConversion : public ::testing::Test {
protected:
    CollatDeal d;
    testsupport::TempDir dir;
    std::string cdu_dir;
    void SetUp() override
    {
        auto e = d.section("M 123ABC WL 00 7 1 1000000 0 0 120 120 360\n");
        ASSERT_FALSE(e.raised) << e.msg;
        POOL_INFO *pip = d.pool(0);
        pip->pi_full_pool = 1;
        pip->pi_agency = 1;
        pip->pi_curbal = 1000000.0;
        d.cmop->cmo_deal_mode = 4;
        d.cmop->cmo_top_share = 1.0; // a top deal holds itself whole
        d.cmop->cmo_latest_cdu_date = 20240125;
        cdu_dir = dir / "cdu";
        d.cmop->cmo_cdu_dir = norvasys_cpymalloc(cdu_dir.c_str(), &d.cmop->cmo_sys, nullptr);
    }
    void TearDown() override
    {
        norvasys_free(d.cmop->cmo_cdu_dir, 0, &d.cmop->cmo_sys, nullptr);
        d.cmop->cmo_cdu_dir = nullptr;
    }
};

// Ids that could lead out of the deal directory are refused before any
// file is looked at.
TEST_F(MegaConversion, UnsafeLoanIdsAreRefused)
{
    for (const char *id : {"A/B", "A\\B", "..X"}) {
        SCOPED_TRACE(id);
        snprintf(d.pool(0)->pi_pnum, PI_NAME_SIZE, "%s", id);
        auto e = d.trapped([&] { cm_convert_mega_to_reremic(d.cmop, d.pool(0), 'M'); });
        ASSERT_TRUE(e.raised);
        EXPECT_NE(e.msg.find("loan " + std::string(id) + " underlying deal: file name \"M#" + id + "\" may not hold"),
                  std::string::npos)
            << e.msg;
    }
}

TEST_F(MegaConversion, MissingUpdateFileMarksThePool)
{
    int r = -1;
    auto e = d.trapped([&] { r = cm_convert_mega_to_reremic(d.cmop, d.pool(0), 'M'); });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(r, 0);
    EXPECT_STREQ(d.pool(0)->pi_pnum, "123ABC");
    ASSERT_NE(d.pool(0)->pi_servp, nullptr);
    EXPECT_EQ(d.pool(0)->pi_servp->cmpiserv_flags2 & 0x40, 0x40);
}

// With the month's update file there the pool takes the underlying deal's
// name "M#" + its number (agency 1, no FULL_ letter) and becomes a
// reference of kind 33 to that deal (a collateral line, linked at once).
TEST_F(MegaConversion, PresentUpdateFileConverts)
{
    ASSERT_EQ(mkdir((dir / "cdu").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "cdu/2401").c_str(), 0700), 0);
    dir.write("cdu/2401/m#123abc.cdu", "");
    auto e = d.trapped([&] { cm_convert_mega_to_reremic(d.cmop, d.pool(0), 'M'); });
    EXPECT_STREQ(d.pool(0)->pi_pnum, "M#123ABC");
    EXPECT_STREQ(d.pool(0)->pi_type, "1");
    EXPECT_EQ(d.cmop->cmo_n_mega_to_reremic, 1);
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(d.pool(0)->pi_cftype, 32);
    const DEALREF *r = d.cmop->cmo_dealrefp;
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->dr_dealname, "M#123ABC");
    EXPECT_STREQ(r->dr_trnames[0], "1");
    EXPECT_EQ(r->dr_parent_pips[0], d.pool(0));
    EXPECT_EQ(r->dr_kinds, DEALREF_KIND_COLLAT | DEALREF_KIND_LINK_NOW);
}

// An underlying deal name of 21 characters or more does not fit the loan
// id field: the pool keeps it in the field's long-name form, and the deal
// reference carries it whole. A loan id that was itself a long name gives
// its copy back.
TEST_F(MegaConversion, LongUnderlyingDealNames)
{
    ASSERT_EQ(mkdir((dir / "cdu").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "cdu/2401").c_str(), 0700), 0);
    const std::string ids[] = {"ABCDEFGHIJKLMNOPQR", "ABCDEFGHIJKLMNOPQRS", "LOAN0123456789ABCDEFGHIJ"};
    for (const std::string &id : ids) {
        SCOPED_TRACE(id);
        CollatDeal deal;
        auto e = deal.section("M X WL 00 7 1 1000000 0 0 120 120 360\n");
        ASSERT_FALSE(e.raised) << e.msg;
        POOL_INFO *pip = deal.pool(0);
        pip->pi_full_pool = 1;
        pip->pi_agency = 1;
        pip->pi_curbal = 1000000.0;
        if (id.size() < PI_NAME_SIZE)
            snprintf(pip->pi_pnum, PI_NAME_SIZE, "%s", id.c_str());
        else
            ASSERT_EQ(cm_embed_longname_in_shortname(deal.cmop, pip->pi_pnum, PI_NAME_SIZE, id.c_str(), (int)id.size(), 1), 0);
        deal.cmop->cmo_deal_mode = 4;
        deal.cmop->cmo_top_share = 1.0;
        deal.cmop->cmo_latest_cdu_date = 20240125;
        deal.cmop->cmo_cdu_dir = norvasys_cpymalloc(cdu_dir.c_str(), &deal.cmop->cmo_sys, nullptr);
        std::string lower = "m#" + id;
        for (char &ch : lower) ch = (char)tolower((unsigned char)ch);
        dir.write("cdu/2401/" + lower + ".cdu", "");
        e = deal.trapped([&] { cm_convert_mega_to_reremic(deal.cmop, pip, 'M'); });
        norvasys_free(deal.cmop->cmo_cdu_dir, 0, &deal.cmop->cmo_sys, nullptr);
        deal.cmop->cmo_cdu_dir = nullptr;
        ASSERT_FALSE(e.raised) << e.msg;
        const std::string want = "M#" + id;
        EXPECT_EQ(std::string(cm_longname(pip->pi_pnum)), want);
        EXPECT_EQ(pip->pi_pnum[0] == '@', want.size() >= PI_NAME_SIZE);
        EXPECT_EQ(pip->pi_cftype, 32);
        const DEALREF *r = deal.cmop->cmo_dealrefp;
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::string(r->dr_dealname), want);
    }
}

} // namespace

namespace {

// Only repline pools, and regular pools the host accepts, reach the
// override-asset hook; without the host's callback a repline pool goes the
// ordinary way with its own names back.
TEST(ReremicReplines, OnlyEligiblePoolsReachTheHook)
{
    CollatDeal d;
    auto e = d.section("M L1 WL 00 7 1 1000 0 0 120 120 360\n");
    ASSERT_FALSE(e.raised) << e.msg;
    e = d.trapped([&] { cm_convert_reremic_replines(d.cmop); });
    EXPECT_FALSE(e.raised) << e.msg; // no repline, no accepted override

    CMO_PI_INTERNAL *ip = cm_pi_own_internalp(d.cmop, d.pool(0));
    ip->piinternal_replinep = (CMO_PI_REPLINE *)norvasys_sizemalloc_exact(sizeof(CMO_PI_REPLINE), &d.cmop->cmo_sys, nullptr);
    ip->piinternal_replinep->repl_dealname = norvasys_cpymalloc("RDEAL", &d.cmop->cmo_sys, nullptr);
    ip->piinternal_replinep->repl_trname = norvasys_cpymalloc("A1", &d.cmop->cmo_sys, nullptr);
    d.cmop->cmo_has_repline_ids = 1;
    d.cmop->cmo_nextpay_upd_date = 20240101;
    d.cmop->cmo_latest_cdu_date = 20240125;
    e = d.trapped([&] { cm_convert_reremic_replines(d.cmop); });
    EXPECT_FALSE(e.raised) << e.msg; // the next-payment update is not after the update date
    d.cmop->cmo_nextpay_upd_date = 0;
    e = d.trapped([&] { cm_convert_reremic_replines(d.cmop); });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_STREQ(d.pool(0)->pi_pnum, "L1"); // the pool's own names come back
    EXPECT_STREQ(d.pool(0)->pi_type, "00");
}

} // namespace
