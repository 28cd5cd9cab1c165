// The walk through the update files on the first fixture deal's two blocks:
// what it does not carry out yet is refused for the deals that need it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/model/cmosettle.h"
#include "engine/parse/cmodeal_drive_svc.h"
#include "engine/parse/cmotranche.h"
#include "sys/commutil_mem.h"
#include "support/cdu_fixture.h"
#include "support/deal_record.h"

namespace {

const std::string kThinCdu = std::string(TEST_DATA_DIR) + "/thin/cdu";

struct WalkDeal {
    testsupport::OneRecordDeal deal{"X"};
    QELMMISC_ALTERUSE altu{};
    testsupport::TwoBlockDeal two;
    BLOCK_STAGE second_stage{};
    char *saved_cdu_dir = nullptr;

    WalkDeal()
    {
        CMO *c = deal.cmop;
        altu.altu_limit_hist_lookback = 999;
        c->cmo_alterusep = &altu;
        c->cmo_deal_mode = 1;
        c->cmo_requested_settle_date = 20200630;
        c->cmo_deal_settle_date = 20200130;
        c->cmo_deal_pay_dd = 25;
        c->cmo_category = 1; /* PRIVATE */
        if (c->cmo_dealname) norvasys_free(c->cmo_dealname, 0, &c->cmo_sys, nullptr);
        c->cmo_dealname = norvasys_cpymalloc("TEST1", &c->cmo_sys, nullptr);
        saved_cdu_dir = c->cmo_cdu_dir;
        c->cmo_cdu_dir = norvasys_cpymalloc(kThinCdu.c_str(), &c->cmo_sys, nullptr);
        two.attach(c);
    }
    ~WalkDeal()
    {
        CMO *c = deal.cmop;
        cm_release_cdu_file(c);
        testsupport::TwoBlockDeal::detach(c);
        c->cmo_alterusep = nullptr;
        norvasys_free(c->cmo_cdu_dir, 0, &c->cmo_sys, nullptr);
        c->cmo_cdu_dir = saved_cdu_dir;
    }
};

// The update's settlement information is refused for every kind of block
// whose balances, factors or coupons it would change; a month before the
// latest skips the latest month's finishing, so only the block walk runs.
TEST(UpdateFileWalk, SettlementInformationOfSpecialBlocksIsRefused)
{
    struct Row {
        const char *what;
        void (*make)(BLOCK &, BLOCK_STAGE &);
    };
    const Row rows[] = {
        {"floating coupon", [](BLOCK &b, BLOCK_STAGE &) { b.pb_is_floater = 1; }},
        {"coupon reset", [](BLOCK &b, BLOCK_STAGE &) { b.pb_is_floater = 2; }},
        {"stages", [](BLOCK &b, BLOCK_STAGE &s) { b.pb_stage.stage_nextp = &s; }},
        {"created by an update", [](BLOCK &b, BLOCK_STAGE &) { b.pb_creation_date = 20200301; }},
        {"IRR entry's block", [](BLOCK &b, BLOCK_STAGE &) { b.pb_ownerp = &b; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        WalkDeal d;
        CMO *c = d.deal.cmop;
        r.make(d.two.blocks[1], d.second_stage);
        c->cmo_latest_cdu_date = 20200601;
        c->cmo_base_cdu_date = 20200601;
        c->cmo_current_cdu_date = 20200501;
        EXPECT_NE(d.deal.trapped([&] { cmo_parse_next_cdu_file(c); }), 0);
        EXPECT_NE(d.deal.msg().find("cmo_parse_next_cdu_file: update settlement information of resetting, staged, "
                                    "created or IRR blocks: not yet supported"),
                  std::string::npos)
            << d.deal.msg();
        d.two.blocks[1].pb_stage.stage_nextp = nullptr;
    }
}

// At the latest month the update's copies of credit enhancements, classes,
// expenses and schedules are refused.
TEST(UpdateFileWalk, LatestCopiesOfDealRecordsAreRefused)
{
    struct Row {
        const char *what;
        void (*make)(CMO *);
    };
    const Row rows[] = {
        {"credit enhancement", [](CMO *c) { c->cmo_ncredits = 1; }},
        {"class", [](CMO *c) { c->cmo_nclasses = 1; }},
        {"expense", [](CMO *c) { c->cmo_nexpenses = 1; }},
        {"schedule", [](CMO *c) { c->cmo_nschedules = 1; }},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        WalkDeal d;
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_set_clock(c); }), 0) << d.deal.msg();
        ASSERT_EQ(c->cmo_current_cdu_date, c->cmo_latest_cdu_date);
        r.make(c);
        EXPECT_NE(d.deal.trapped([&] { cmo_parse_next_cdu_file(c); }), 0);
        EXPECT_NE(d.deal.msg().find("cmo_parse_next_cdu_file: latest-update copies of credit enhancements, classes, "
                                    "expenses and schedules: not yet supported"),
                  std::string::npos)
            << d.deal.msg();
        c->cmo_ncredits = c->cmo_nclasses = c->cmo_nexpenses = 0;
        c->cmo_nschedules = 0;
    }
}

} // namespace
