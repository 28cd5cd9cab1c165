// Update files: the first line and the AS OF line.
#include <gtest/gtest.h>

#include <string>

#include "engine/load/cmoload.h"
#include "engine/load/cmorecords.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"

namespace {

TEST(CduFirstLine, VersionPartialGroupsAndPortfolio)
{
    testsupport::OneRecordDeal deal("! TEST1.CDU  VERSION 8");
    int16_t *groups = nullptr;
    int n = 0;
    ASSERT_EQ(deal.trapped([&] { cmo_pars_cdu_1st_line(deal.cmop, &groups, &n); }), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_cdu_version, 8);
    EXPECT_EQ(n, 0);

    deal.set_record("! TEST1.CDU VERSION 9 PARTIAL FOR 1 2 1 3 GROUPS PORTFOLIO");
    ASSERT_EQ(deal.trapped([&] { cmo_pars_cdu_1st_line(deal.cmop, &groups, &n); }), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_cdu_version, 9);
    ASSERT_EQ(n, 3); // 1 listed twice counts once
    EXPECT_EQ(groups[0], 1);
    EXPECT_EQ(groups[2], 3);
    EXPECT_EQ(deal.cmop->cmo_cdu_portfolio_level, 1);
    norvasys_free(groups, 4 * (int64_t)sizeof(int16_t), &deal.cmop->cmo_sys, nullptr);

    const struct {
        const char *rec, *msg;
    } bad[] = {
        {"! T.CDU PARTIAL FOR 1 2", "List of groups for PARTIAL CDU should be closed by GROUPS keyword in: "},
        {"! T.CDU PARTIAL FOR GROUPS", "List of groups for PARTIAL CDU should have at least one group: "},
        {"! T.CDU PARTIAL FOR 257 GROUPS", "exceeds max possible # of GROUPS - 256"}, // the group reader refuses it first
    };
    for (const auto &b : bad) {
        int16_t *g = nullptr;
        int m = 0;
        deal.set_record(b.rec);
        EXPECT_NE(deal.trapped([&] { cmo_pars_cdu_1st_line(deal.cmop, &g, &m); }), 0) << b.rec;
        EXPECT_NE(deal.msg().find(b.msg), std::string::npos) << deal.msg();
        if (g) norvasys_free(g, 4 * (int64_t)sizeof(int16_t), &deal.cmop->cmo_sys, nullptr);
    }
}

TEST(CduAsofLine, DatesAndTheMonthOfTheFile)
{
    testsupport::OneRecordDeal deal("AS OF 20200601 (20200525) DETERMINATION 20200615");
    int64_t a = 0, c = 0, d = 0;
    ASSERT_EQ(deal.trapped([&] { cm_pars_cdu_asof_line_info(deal.cmop, &a, &c, &d); }), 0) << deal.msg();
    EXPECT_EQ(a, 20200601);
    EXPECT_EQ(c, 20200525);
    EXPECT_EQ(d, 20200615);

    deal.cmop->cmo_pars_cdu_date = 20200601;
    deal.set_record("AS OF 20200630");
    ASSERT_EQ(deal.trapped([&] { cm_pars_cdu_asof_line(deal.cmop, 1); }), 0) << deal.msg();
    EXPECT_STREQ(deal.cmop->cmo_asof_line_copy, "AS OF 20200630");

    deal.set_record("AS OF 20200701");
    EXPECT_NE(deal.trapped([&] { cm_pars_cdu_asof_line(deal.cmop, 0); }), 0);
    EXPECT_NE(deal.msg().find("line AS OF 20200701 CDU/CDA date conflicts with directory"), std::string::npos)
        << deal.msg();
}

} // namespace
