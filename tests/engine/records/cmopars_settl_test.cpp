// SETTLEMENT and DEAL_SETTLEMENT_INFO records (read after their first word).
#include <gtest/gtest.h>

#include <string>

#include "engine/load/cmorecords.h"
#include "support/deal_record.h"

namespace {

int settle(testsupport::OneRecordDeal &deal, const std::string &rec, int mode)
{
    deal.set_record(rec);
    return deal.trapped([&] { cmo_pars_settl(deal.cmop, mode); });
}

TEST(SettlementRecord, DatesAndKeywords)
{
    testsupport::OneRecordDeal deal("X", 12);
    deal.cmop->cmo_deal_settle_date = 0;
    ASSERT_EQ(settle(deal, "DATE: 20200130 EFFECTIVE 20200115 CUTOFF 20200101", 0), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_deal_settle_date, 20200130);
    EXPECT_EQ(deal.cmop->cmo_effective_date, 20200115);
    EXPECT_EQ(deal.cmop->cmo_cutoff_date, 20200101);
    EXPECT_EQ(deal.cmop->cmo_settle_from_record, 1);

    EXPECT_NE(settle(deal, "DATE: 20200131", 0), 0);
    EXPECT_NE(deal.msg().find("Multiple deal settlement dates"), std::string::npos) << deal.msg();
    EXPECT_NE(settle(deal, "SETTLEMENT 20200131", 1), 0);
    EXPECT_NE(deal.msg().find("Multiple deal settlement dates"), std::string::npos) << deal.msg();

    ASSERT_EQ(settle(deal, "TERMINATE 20300115", 1), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_terminate_date, 20300115);
    EXPECT_EQ(deal.cmop->cmo_deal_terminate_date, 20300115);
    EXPECT_EQ(deal.cmop->cmo_payrule_terminate_date, 20300115);
}

TEST(SettlementRecord, RepeatsAndLeftoversAreGradedAtLevel12)
{
    testsupport::OneRecordDeal low("X", 11);
    low.cmop->cmo_deal_settle_date = 0;
    EXPECT_EQ(settle(low, "DATE: 20200130 JUNK", 0), 0) << low.msg();
    EXPECT_EQ(settle(low, "CUTOFF 20200101", 1), 0);
    EXPECT_EQ(settle(low, "CUTOFF 20200102", 1), 0) << low.msg();
    EXPECT_EQ(low.cmop->cmo_cutoff_date, 20200102);

    testsupport::OneRecordDeal high("X", 12);
    high.cmop->cmo_deal_settle_date = 0;
    EXPECT_NE(settle(high, "DATE: 20200130 JUNK", 0), 0);
    EXPECT_NE(high.msg().find("unknown info on SETTLEMENT DATE: line"), std::string::npos) << high.msg();
    EXPECT_NE(settle(high, "CUTOFF 20200101 JUNK", 1), 0);
    EXPECT_NE(high.msg().find("unknown info on DEAL_SETTLEMENT_INFO line"), std::string::npos) << high.msg();
    EXPECT_NE(settle(high, "CUTOFF 20200102", 1), 0);
    EXPECT_NE(high.msg().find("multiple CUTOFF dates"), std::string::npos) << high.msg();
}

} // namespace
