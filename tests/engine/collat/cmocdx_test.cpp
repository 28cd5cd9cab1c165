// Collateral transaction files: a CDX record file written with the
// record-file writer, applied to a deal made from collateral text, and
// undone again.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "engine/collat/cmocdx.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "recfile/datapipe.h"
#include "support/cdx_double.h"
#include "support/cdx_file.h"
#include "support/countdown_alloc.h"
#include "support/tempdir.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

using Tx = testsupport::CdxRow;
using testsupport::write_cdx;

// Group 1 holds A1 (1,000,000 at 7%), B1 (1,000,000) and its CASH element
// CASH1 with 1,000,000 of principal cash. D0 is 25 January 2024, D1 25
// February.
class Cdx : public ::testing::Test {
protected:
    // Members are destroyed in reverse order of declaration, so standing before d is what keeps
    // the makers alive until d is gone.
    std::vector<std::unique_ptr<CollatDeal>> makers_; // outlive the deal: they made its new assets
    CollatDeal d;
    testsupport::TempDir dir;
    CDX_TRANSACT_SET set{1, nullptr, 0, 0};

    // Builds the deal in two steps: three ordinary loans are parsed from text, then the third is
    // turned by hand into the group's cash element. The later tests rely on the resulting list
    // order A1, B1, CASH1.
    void SetUp() override
    {
        auto e = d.section("M A1 WL 00 7 1 1000000 0 0 120 120 360 GROUP 1\n"
                           "M B1 WL 00 7 1 1000000 0 0 120 120 360 GROUP 1\n"
                           "M CASH1 WL 00 0 1 1000000 0 0 120 120 360 GROUP 1\n");
        ASSERT_FALSE(e.raised) << e.msg;
        CMO *c = d.cmop;
        // The last pay date and the pay day together bound the dates a transaction may have:
        // 20240125 plus day 25 gives 20240225 as the next date. A sale on 20240120 is refused as
        // too early and one on 20240301 as too late.
        c->cmo_latest_coll_paydate = 20240125;
        c->cmo_coll_day = 25;
        POOL_INFO *cash = d.pool(2);
        cash->pi_agency = PI_AGENCY_CASH;
        cash->pi_category = PI_CATEGORY_CASH;
        // This is the starting cash that purchases draw on: buying 200,000 at 100 leaves 800,000,
        // while buying 2,000,000 fails.
        cash->pi_curbal = 1000000.0;
        CMO_PISERV_INFO *sp = cm_pool_servp(c, cash, false);
        auto *fr = (PI_CASH_SUBACCT *)norvasys_sizemalloc_exact(sizeof(PI_CASH_SUBACCT), &c->cmo_sys, nullptr);
        fr->subacct_princ_frac = 1.0; // all principal cash
        sp->cmpiserv_cash_subacct = fr;
        GROUP *gp = c->cmo_vgroupp[1];
        gp->group_cash = (GROUP_CASH *)norvasys_sizemalloc_exact(sizeof(GROUP_CASH), &c->cmo_sys, nullptr);
        gp->group_cash->gcash_pip = cash;
        // The reader gets its new assets through this hook. The text is parsed in a deal of its
        // own, which is kept in makers_ because the returned pool was made there. Null is returned
        // when parsing raises an error or yields no pool.
        testsupport::cdx_asset_maker = [this](const char *text) -> POOL_INFO * {
            makers_.push_back(std::make_unique<CollatDeal>());
            CollatDeal &m = *makers_.back();
            if (m.section(std::string(text) + "\n").raised || !m.cmop->cmo_mpip) return nullptr;
            POOL_INFO *pip = m.cmop->cmo_mpip;
            // The pool is unlinked before it is handed over, otherwise it would stand in the
            // maker's list and in that of the deal under test at once.
            m.cmop->cmo_mpip = pip->pi_nextp;
            pip->pi_nextp = nullptr;
            return pip;
        };
    }
    // The hook is global and captures this fixture, so it must not outlast it.
    void TearDown() override { testsupport::cdx_asset_maker = nullptr; }

    // Writes the rows to a file and applies them as one set. The result is 0 when the set was
    // applied and 2 when it was refused and undone; a raised error fails the test here instead of
    // being returned.
    int apply(const std::vector<Tx> &txs)
    {
        const std::string path = dir / "set.cdx";
        write_cdx(path, txs);
        // The array is a snapshot in list order taken before the call, since applying the set
        // links and unlinks pools in the list itself.
        std::vector<POOL_INFO *> listed;
        for (POOL_INFO *p = d.cmop->cmo_mpip; p; p = p->pi_nextp) listed.push_back(p);
        int rc = -1;
        auto e = d.trapped([&] { rc = cmo_pars_cdx(d.cmop, path.c_str(), nullptr, (int)listed.size(), listed.data(), &set); });
        EXPECT_FALSE(e.raised) << e.msg;
        return rc;
    }
    // Joins the ids in list order, so that one comparison checks both which assets are present and
    // where they stand.
    std::string ids() const
    {
        std::string s;
        for (POOL_INFO *p = d.cmop->cmo_mpip; p; p = p->pi_nextp) s += std::string(s.empty() ? "" : " ") + p->pi_pnum;
        return s;
    }
    // Compares the id exactly, including case, and gives null when no asset has it.
    POOL_INFO *find(const char *id) const
    {
        for (POOL_INFO *p = d.cmop->cmo_mpip; p; p = p->pi_nextp)
            if (std::string(p->pi_pnum) == id) return p;
        return nullptr;
    }
    double cash() const { return d.cmop->cmo_vgroupp[1]->group_cash->gcash_pip->pi_curbal; }
    std::string errmsg() const { return cm_cmoerrp(d.cmop)->cmoerr_msgbuf; }
    // Removes transactions newest first until none is left. The loop ends only because removing
    // one moves cmo_transact_last back to the one before it.
    void undo_all()
    {
        auto e = d.trapped([&] {
            while (d.cmop->cmo_transact_last) cm_remove_last_transact(d.cmop);
        });
        ASSERT_FALSE(e.raised) << e.msg;
    }
};

const char *kNewLoan = "M N1 WL 00 6 1 200000 0 0 120 120 360 GROUP 1";
// It has the id of a listed loan but a coupon of 8, and its 600,000 is what remains of B1 after
// 400,000 has been sold.
const char *kNewB1 = "M B1 WL 00 8 1 600000 0 0 120 120 360 GROUP 1";

TEST_F(Cdx, BuySellChangeAndUndo)
{
    // The interest worked out below uses 7%, which is the coupon and the servicing fee together.
    ASSERT_DOUBLE_EQ(find("A1")->pi_coupon + find("A1")->pi_servfee, 7.0);
    const int rc = apply({
        {"! a comment", "", "", 0, "", ""},
        {"BUY", "20240125", "ALL", 100, "", kNewLoan},
        {"SELL", "20240204", "ALL", 101, "A1", ""},
        {"SELL", "20240210", "400000", 99, "b1", ""},
        {"CHANGE", "20240210", "", 0, "", kNewB1},
    });
    ASSERT_EQ(rc, 0) << errmsg();
    // A1 was sold whole and leaves the list, N1 joins at the end, and B1 keeps its place although
    // its description was replaced.
    EXPECT_EQ(ids(), "B1 CASH1 N1");
    EXPECT_DOUBLE_EQ(find("B1")->pi_coupon, 8.0); // the new description
    EXPECT_EQ(set.cts_first_seqno, 1);
    // Five rows give four numbers because the comment row is not counted.
    EXPECT_EQ(set.cts_last_seqno, 4);
    // BUY: 200,000 at 100 on the pay date, no accrued interest: 800,000.
    // SELL A1: 1,010,000 and 9 days (30/360) at 7%: 1,000,000 x 7 x 9 / 36,000 = 1,750.
    // Part SELL B1: 396,000 and 15 days: 400,000 x 7 x 15 / 36,000 = 1,166.67.
    // CHANGE: no amount, no cash.
    const double interest = 1750.0 + 400000.0 * 7 * 15 / 36000.0;
    EXPECT_NEAR(cash(), 800000.0 + 1010000.0 + 396000.0 + interest, 1e-6);
    const PI_CASH_SUBACCT *f = (PI_CASH_SUBACCT *)find("CASH1")->pi_servp->cmpiserv_cash_subacct;
    ASSERT_NE(f, nullptr);
    // Only accrued interest counts as interest cash; the premium on A1 stays principal. Here
    // 2,916.67 of 2,208,916.67 gives about 0.00132.
    EXPECT_NEAR(f->subacct_int_frac, interest / cash(), 1e-12);
    // Cash days: 10 days at 800,000 then 6 days at 1,811,750 (actual days).
    EXPECT_NEAR(d.cmop->cmo_vgroupp[1]->group_cash->gcash_days_bal, 10 * 800000.0 + 6 * 1811750.0, 1e-6);

    undo_all();
    EXPECT_EQ(ids(), "A1 B1 CASH1");
    EXPECT_DOUBLE_EQ(find("B1")->pi_coupon, 7.0);
    EXPECT_DOUBLE_EQ(find("B1")->pi_origbal, 1000000.0);
    // Compared exactly, not within a tolerance: undoing must bring back the old balance without a
    // rounding remainder.
    EXPECT_EQ(cash(), 1000000.0);
    EXPECT_EQ(f->subacct_int_frac, 0.0);
    EXPECT_EQ(d.cmop->cmo_vgroupp[1]->group_cash->gcash_days_bal, 0.0);
    EXPECT_EQ(d.cmop->cmo_vgroupp[1]->group_last_transact, nullptr);
}

// Each failing set leaves the collateral and the cash as before it; the
// message names the reason, the asset, the set and the line.
TEST_F(Cdx, FailedSetsChangeNothing)
{
    // Some sets fail only after valid transactions. In the Z9 set, N1 has been bought and A1 sold
    // before the unknown asset is met, so both must be rolled back.
    struct Row {
        std::vector<Tx> txs;
        const char *msg;
    } rows[] = {
        {{{"BUY", "20240125", "2000000", 100, "", "M N2 WL 00 6 1 2000000 0 0 120 120 360 GROUP 1"}},
         "not enough for BUY transaction ( 2000000.00 at price 100.00"},
        {{{"BUY", "20240125", "ALL", 100, "", kNewLoan},
          {"SELL", "20240204", "ALL", 101, "A1", ""},
          {"SELL", "20240205", "ALL", 100, "Z9", ""}},
         "APPLY TRANSACTION: For SELL transaction asset is not found in collat list: Z9, transaction set #1"},
        {{{"BUY", "20240125", "ALL", 100, "", kNewLoan}, {"SELL", "20240301", "ALL", 100, "A1", ""}},
         "Transaction DATE(20240301) later than first forecasted payment determination date (20240225) "},
        {{{"SELL", "20240120", "ALL", 100, "A1", ""}},
         "Transaction DATE(20240120) earlier than latest update determination date (20240125)"},
        {{{"BUY", "20240125", "0", 100, "A1", ""}}, "Require non-zero AMOUNT field for additional BUY"},
        {{{"BUY", "20240125", "ALL", 100, "", "M A1 WL 00 6 1 1 0 0 120 120 360 GROUP 1"}},
         "Additional BUY transaction for loan already in collat list should use LOAN_ID field"},
        {{{"BUY", "20240125", "5", 100, "CASH1", ""}}, "Only CHANGE transaction is permitted on CASH collateral"},
        {{{"SELL", "20240204", "ALL", 100, "A1", ""}, {"SELL", "20240130", "ALL", 100, "B1", ""}},
         " Transaction date(20240130) should not be earlier than previous (20240204) "},
        {{{"BUY", "2024", "ALL", 100, "", kNewLoan}}, "Incorrect DATE field "},
        {{{"BUY", "20240125", "ALL", 100, "", "M N3 WL 00 6 1 1 0 0 120 120 360 GROUP 1_"}},
         "Last line in CDX file assumes continuation"},
    };
    // All rows run on the same deal, so anything a failed set left behind would also disturb the
    // rows after it.
    for (const Row &row : rows) {
        SCOPED_TRACE(row.msg);
        ASSERT_EQ(apply(row.txs), 2);
        EXPECT_NE(errmsg().find(row.msg), std::string::npos) << errmsg();
        EXPECT_EQ(ids(), "A1 B1 CASH1");
        EXPECT_EQ(cash(), 1000000.0);
        EXPECT_DOUBLE_EQ(find("A1")->pi_origbal, 1000000.0);
        EXPECT_EQ(d.cmop->cmo_transact_last, nullptr);
        EXPECT_EQ(d.cmop->cmo_vgroupp[1]->group_last_transact, nullptr);
    }
}

TEST_F(Cdx, DateAfterD1MovesToD1InFutureMode1)
{
    // The same sale on 20240301 is refused when this mode is not set.
    d.cmop->cmo_itset_future_mode = 1;
    ASSERT_EQ(apply({{"SELL", "20240301", "ALL", 100, "A1", ""}}), 0) << errmsg();
    ASSERT_NE(d.cmop->cmo_transact_last, nullptr);
    // The date is replaced in the stored transaction itself.
    EXPECT_EQ(d.cmop->cmo_transact_last->ctr_date, 20240225);
    EXPECT_EQ(ids(), "B1 CASH1");
    undo_all();
    EXPECT_EQ(ids(), "A1 B1 CASH1");
}

TEST_F(Cdx, MissingFileAndTextOnly)
{
    // Starting from -1 shows whether the call returned a code at all: a file that does not exist
    // gives 1, text from memory gives 2.
    int rc = -1;
    auto e = d.trapped([&] { rc = cmo_pars_cdx(d.cmop, (dir / "none.cdx").c_str(), nullptr, 0, nullptr, &set); });
    ASSERT_FALSE(e.raised);
    EXPECT_EQ(rc, 1);
    e = d.trapped([&] { rc = cmo_pars_cdx(d.cmop, nullptr, "BUY", 0, nullptr, &set); });
    EXPECT_EQ(rc, 2);
    EXPECT_NE(errmsg().find("from memory is not implemented yet"), std::string::npos);
}

// Every allocation failure while a file is read and applied reaches the
// out-of-memory path with the file closed, the set undone and nothing
// leaked.
TEST_F(Cdx, AllocationFailuresUndoTheSet)
{
    const std::string path = dir / "set.cdx";
    write_cdx(path, {{"SELL", "20240204", "ALL", 101, "A1", ""}, {"SELL", "20240210", "400000", 99, "B1", ""}});
    // The array can serve all rounds because undoing a set puts the same pool objects back, not
    // copies.
    std::vector<POOL_INFO *> listed = {d.pool(0), d.pool(1), d.pool(2)};
    // The file-name cache learns the name first (it keeps what it learns).
    std::string name = path;
    // Done before counting starts, since a name cached inside the counted block would remain
    // allocated and look like a leak.
    ASSERT_EQ(cmo_access(d.cmop, name.data()), 0);
    int failures = 0;
    // Round n lets allocation n fail, moving the failure one step further each time. The first
    // round that completes without an error ends the loop.
    for (long n = 1; n < 200; ++n) {
        SCOPED_TRACE(n);
        readertest::Raised e;
        int rc = -1;
        {
            testsupport::CountdownAlloc alloc;
            alloc.fail_at(n);
            e = d.trapped([&] { rc = cmo_pars_cdx(d.cmop, path.c_str(), nullptr, 3, listed.data(), &set); });
            if (!e.raised && rc == 0) {
                // A set that was applied still holds its transactions, so it is undone before the
                // outstanding allocations are counted.
                undo_all();
                EXPECT_EQ(alloc.outstanding(), 0);
                break;
            }
            EXPECT_EQ(alloc.outstanding(), 0);
        }
        failures++;
        // A failure may surface as a raised error or as a refused set; the collateral must be
        // unchanged in both cases.
        EXPECT_TRUE(e.raised || rc == 2);
        EXPECT_EQ(ids(), "A1 B1 CASH1");
        EXPECT_EQ(cash(), 1000000.0);
        EXPECT_EQ(d.cmop->cmo_transact_last, nullptr);
    }
    // Guards against a loop that ends at once and so tests no failure.
    EXPECT_GT(failures, 3);
}

// Keys with qualifiers: SEQNO counts the listed assets from 1.
TEST_F(Cdx, FindByKey)
{
    std::vector<POOL_INFO *> listed = {d.pool(0), d.pool(1), d.pool(2)};
    POOL_INFO *prevp = nullptr, *foundp = nullptr;
    auto e = d.trapped([&] { cmo_find_in_collat_list(d.cmop, "CASH1::SEQNO=3", 3, listed.data(), 1, &prevp, &foundp, 0); });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(foundp, d.pool(2));
    // The asset's predecessor in the list is returned as well.
    EXPECT_EQ(prevp, d.pool(1));
    // Id and position must both match: A1 is in the list, but at position 1.
    e = d.trapped([&] { cmo_find_in_collat_list(d.cmop, "A1::SEQNO=2", 3, listed.data(), 0, &prevp, &foundp, 0); });
    EXPECT_EQ(foundp, nullptr); // the second listed asset is B1
    e = d.trapped([&] { cmo_find_in_collat_list(d.cmop, "A1::SEQNO=4", 3, listed.data(), 1, &prevp, &foundp, 0); });
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("asset A1 has SEQNO beyond the collateral list of 3."), std::string::npos) << e.msg;
    // A swap asset that references A1 must go first.
    POOL_INFO *swap = d.pool(1);
    // B1 is made a swap that refers to A1, so looking up A1 raises an error that names B1 as the
    // one to sell first.
    swap->pi_category = PI_CATEGORY_SWAP;
    cm_pool_servp(d.cmop, swap, false)->cmpiserv_ref_pip = d.pool(0);
    e = d.trapped([&] { cmo_find_in_collat_list(d.cmop, "A1", 3, listed.data(), 1, &prevp, &foundp, 0); });
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("asset A1 is referenced in another asset B1.  Such synthetic asset should be sold in pair, B1 first"),
              std::string::npos)
        << e.msg;
    // The reference made by hand is removed before the fixture takes the deal down.
    swap->pi_servp->cmpiserv_ref_pip = nullptr;
}

} // namespace
