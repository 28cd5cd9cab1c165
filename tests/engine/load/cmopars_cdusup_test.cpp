// Supplementary texts of update files: kept by month in record order and
// replayed only into an update file whose control number is lower.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/load/cmorecords.h"
#include "tests/support/dispatch_fixture.h"

namespace {

struct SupDeal : dispatchtest::DispatchDeal {
    readertest::Raised add(const std::string &record)
    {
        set_record(record, 0);
        return trapped([&] { cm_pars_cdu_sup_info(cmop); });
    }
    // The records the replay dispatched, for an update file of the date and
    // control number.
    std::vector<std::string> replay(int64_t date, int64_t ctrlno, readertest::Raised *rp = nullptr)
    {
        dispatchtest::calls().clear();
        cmop->cmo_pars_cdu_date = date;
        cmop->cmo_cdu_ctrlno = ctrlno;
        readertest::Raised r = trapped([&] { cm_replay_cdu_sup_infos(cmop); });
        if (rp) *rp = r;
        else EXPECT_FALSE(r.raised) << r.msg;
        return dispatchtest::calls();
    }
};

const std::vector<std::string> kVariance = {"cm_pars_cdu_variance"};

TEST(CduSupInfo, ReplayedWhenTheFileIsOlderThanTheSupplement)
{
    // YYMM 1905 is the update file of May 2019; its supplement has control
    // number 7: a file with control number 5 gets it, one with 7 or 8 not,
    // nor the file of another month.
    SupDeal d;
    ASSERT_FALSE(d.add("1905 7 CDU VARIANCE = 0.25").raised);
    EXPECT_EQ(d.replay(20190501, 5), kVariance);
    EXPECT_TRUE(d.replay(20190501, 7).empty());
    EXPECT_TRUE(d.replay(20190501, 8).empty());
    EXPECT_TRUE(d.replay(20190601, 0).empty());
}

TEST(CduSupInfo, SupplementsOfAMonthAreReplayedInRecordOrder)
{
    SupDeal d;
    ASSERT_FALSE(d.add("1905 3 CDU VARIANCE = 1.5").raised);
    ASSERT_FALSE(d.add("1905 9 CDU VARIANCE = 2.5").raised);
    EXPECT_EQ(d.replay(20190501, 0), (std::vector<std::string>{"cm_pars_cdu_variance", "cm_pars_cdu_variance"}));
    EXPECT_EQ(d.replay(20190501, 5), kVariance); // only the second is newer
}

TEST(CduSupInfo, MonthsOutsideTheTableAreRefused)
{
    for (const char *rec : {"10000 1 CDU VARIANCE = 0", "-1 1 CDU VARIANCE = 0"}) {
        SupDeal d;
        const readertest::Raised r = d.add(rec);
        EXPECT_TRUE(r.raised) << rec;
        EXPECT_NE(r.msg.find("incorrect YYMM"), std::string::npos) << r.msg;
        EXPECT_NE(r.msg.find("in CDU_SUP_INFO"), std::string::npos) << r.msg;
    }
    // An update file of 2100 has no month in the table of a deal with supplements.
    SupDeal d;
    ASSERT_FALSE(d.add("1905 1 CDU VARIANCE = 0").raised);
    readertest::Raised r;
    d.replay(21000101, 0, &r);
    EXPECT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("incorrect for CDU 21000101"), std::string::npos) << r.msg;
}

} // namespace
