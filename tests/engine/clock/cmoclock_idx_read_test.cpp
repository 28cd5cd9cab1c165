// The index set-up of a deal whose indices need history: the IDX file
// tests/data/treeclock/idx/deal1.idx (see its README) is read, the filled
// month is the earliest last month of the used histories, the index date
// and period follow it, a filled month two months short of the latest
// update 20230601 is reported at level 10, and every history takes its
// values at the settlement and at the index date from the file (a month
// without a value, below -1000, as 0). The deal: anchor 20230125,
// IDX_DEAL_OFFSET 1, settled 20230215 (its own settlement 20230110).
#include <gtest/gtest.h>

#include <string>

#include "engine/load/cmodeal_drive_svc.h"
#include "engine/reftab/idx_deal.h"
#include "support/tempdir.h"

namespace {

using idxtest::IdxDeal;
using idxtest::kCmt1;
using idxtest::kLibor1;
using idxtest::kLibor3;

std::string fixture()
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/treeclock/idx/deal1.idx", std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void set_clock(CMO *c)
{
    c->cmo_clock_anchor_date = c->cmo_curper_anchor_date = 20230125;
    c->cmo_dealclock.dealclock_idx_deal_offset = 1;
    c->cmo_deal_settle_date = 20230110;
    c->cmo_requested_settle_date = c->cmo_settle_date = 20230215;
    c->cmo_startper = 2;
}

// Worked by hand from the file. With LIBOR_3MO in use the filled month is
// its last, 20230401: the index period is 1 + 3 + 2 = 6 and the month is
// two short of 20230601 (the message). Without it every history reaches
// 20230601: period 1 + 5 + 2 = 8, no message. Values at the settlement
// month 20230201 and at the index date.
TEST(IndexSetupFromIdx, HistoriesReadCheckedAndValued)
{
    const struct {
        bool libor3;
        int64_t index_date;
        int indexper;
        bool message;
        double a_index_val;
    } rows[] = {{true, 20230401, 6, true, 1.30}, {false, 20230601, 8, false, 1.50}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.libor3);
        idxtest::FixedToday today;
        testsupport::TempDir dir;
        dir.write("deal1.idx", fixture());
        IdxDeal d(dir);
        set_clock(d.cmop);
        if (!r.libor3) {
            d.info(kLibor3)->cmi_used = 0;
            d.info(kLibor3)->cmi_subnamep->cmih_use = 0;
        }
        ASSERT_EQ(d.trapped([&] {
            cm_setup_idx_info(d.cmop);
            cmo_fill_cmih_vals(d.cmop);
        }), 0) << d.msg();
        CMO *c = d.cmop;
        EXPECT_EQ(c->cmo_idx_hist_state, 2);
        EXPECT_EQ(c->cmo_index_date, r.index_date);
        EXPECT_EQ(c->cmo_indexper, r.indexper);
        const std::string want = "Deal DEAL1: IDX file DEAL1 has to be filled up to the month preceding latest cdu "
                                 "month (20230601).  Currently it's filled to 20230401.";
        bool seen = false;
        for (const std::string &m : d.messages) seen = seen || m.find(want) != std::string::npos;
        EXPECT_EQ(seen, r.message);
        ASSERT_NE(d.hist(kLibor1, "A"), nullptr);
        EXPECT_DOUBLE_EQ(d.hist(kLibor1, "A")->cmih_settle_val, 1.10);
        EXPECT_DOUBLE_EQ(d.hist(kLibor1, "A")->cmih_index_date_val, r.a_index_val);
        EXPECT_DOUBLE_EQ(d.hist(kLibor1, "B")->cmih_settle_val, 0.0); // no value for 20230201
        EXPECT_DOUBLE_EQ(d.hist(kLibor1, "C")->cmih_settle_val, 3.10);
        EXPECT_DOUBLE_EQ(d.info(kLibor1)->cmi_settle_val, 1.10); // its first history's
        EXPECT_DOUBLE_EQ(d.hist(kCmt1, CMO_SUBNAME_NONAME)->cmih_settle_val, 6.10);
        if (r.libor3) {
            EXPECT_DOUBLE_EQ(d.hist(kLibor3, CMO_SUBNAME_NONAME)->cmih_settle_val, 5.10);
            EXPECT_DOUBLE_EQ(d.hist(kLibor3, CMO_SUBNAME_NONAME)->cmih_index_date_val, 5.30);
        }
    }
}

// Where the histories come from, as the set-up marks it: a deal without
// USE_INTERNAL_IDX_INFO reads its IDX file; one that declared it takes the
// update files' INTERNAL_IDX_INFO, unless its SINCE date lies after the
// latest update (20230601), which sends it to the IDX file after all.
TEST(IndexSetupFromIdx, TheHistoryFromTheUpdateFilesIsMarked)
{
    const struct {
        const char *what;
        unsigned char internal;
        int64_t since;
        int from_cdu, source;
    } rows[] = {
        {"no declaration", 0, 0, 0, 1},
        {"declared since an earlier month", 1, 20230101, 1, 2},
        {"declared since a later month", 1, 20230701, 0, 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        idxtest::FixedToday today;
        testsupport::TempDir dir;
        dir.write("deal1.idx", fixture());
        IdxDeal d(dir, 0);
        set_clock(d.cmop);
        d.cmop->cmo_has_cdu = 1;
        d.cmop->cmo_use_internal_idx_info = r.internal;
        d.cmop->cmo_internal_idx_since = r.since;
        ASSERT_EQ(d.trapped([&] { cm_setup_idx_info(d.cmop); }), 0) << d.msg();
        EXPECT_EQ(d.cmop->cmo_idx_from_cdu, r.from_cdu);
        EXPECT_EQ(d.cmop->cmo_idx_hist_source, r.source);
    }
}

// A deal that reads its IDX file whole registers every index of the file,
// also one it does not use (CMT_1YR here), and fills its history (under
// the subname the file's lines leave it, its settlement value that of
// 20230201). So does a
// deal whose SINCE date (20230701) lies after its latest update: its
// history does not come from the update files, and its IDX file is read
// whole as well.
TEST(IndexSetupFromIdx, AWholeFileReadRegistersEveryIndexOfTheFile)
{
    const struct {
        const char *what;
        unsigned char internal;
        int64_t since;
    } rows[] = {
        {"no declaration", 0, 0},
        {"declared since a later month", 1, 20230701},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        idxtest::FixedToday today;
        testsupport::TempDir dir;
        dir.write("deal1.idx", fixture());
        IdxDeal d(dir, 0);
        set_clock(d.cmop);
        d.info(kCmt1)->cmi_used = 0;
        d.info(kCmt1)->cmi_subnamep->cmih_use = 0;
        d.cmop->cmo_read_whole_idx_file = 1;
        d.cmop->cmo_has_cdu = 1;
        d.cmop->cmo_use_internal_idx_info = r.internal;
        d.cmop->cmo_internal_idx_since = r.since;
        ASSERT_EQ(d.trapped([&] {
            cm_setup_idx_info(d.cmop);
            cmo_fill_cmih_vals(d.cmop);
        }), 0) << d.msg();
        EXPECT_EQ(d.cmop->cmo_idx_from_cdu, 0);
        EXPECT_NE(d.info(kCmt1)->cmi_used, 0);
        const INDEX_HIST *h = d.info(kCmt1)->cmi_subnamep;
        ASSERT_NE(h, nullptr);
        EXPECT_DOUBLE_EQ(h->cmih_settle_val, 6.10); // 20230201 in the file
    }
}

} // namespace
