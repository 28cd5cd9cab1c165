// The deal clock of the first fixture deal (two blocks paying on the 25th
// with a 24-day delay, NEXT 20200225, dated 20200101, deal settlement
// 20200130, no DEAL_CLOCK_INFO), its settlement in modes 0, 1 and 5, the
// update-file look-up of tests/data/thin/cdu, and what the walk through
// the update files refuses.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/runtime/cmolists_min.h"
#include "engine/api/qelm.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoshare.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "support/thin_variant.h"
#include "engine/load/cmoload.h"
#include "tests/support/pseudo_clock_double.h"
#include "engine/clock/cmosettle.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/blocks/cmopars2.h"
#include "sys/commutil_mem.h"
#include "support/cdu_fixture.h"
#include "support/deal_record.h"
#include "support/tempdir.h"

namespace {

const std::string kThinCdu = std::string(TEST_DATA_DIR) + "/thin/cdu";

struct FixtureDeal {
    testsupport::OneRecordDeal deal{"X"};
    QELMMISC_ALTERUSE altu{};
    testsupport::TwoBlockDeal two;
    BLOCK *blocks = two.blocks;
    TRANCHE *tranches = two.tranches;
    char *saved_cdu_dir = nullptr;

    FixtureDeal(int mode, int64_t settle, const std::string &cdu_dir)
    {
        CMO *c = deal.cmop;
        altu.altu_limit_hist_lookback = 999;
        c->cmo_alterusep = &altu;
        c->cmo_deal_mode = mode;
        c->cmo_requested_settle_date = settle;
        c->cmo_deal_settle_date = 20200130;
        c->cmo_deal_pay_dd = 25;
        c->cmo_category = 1; /* PRIVATE */
        c->cmo_use_hist = 0;
        set(&c->cmo_dealname, "TEST1");
        saved_cdu_dir = c->cmo_cdu_dir;
        c->cmo_cdu_dir = norvasys_cpymalloc(cdu_dir.c_str(), &c->cmo_sys, nullptr);
        two.attach(c);
    }
    ~FixtureDeal()
    {
        CMO *c = deal.cmop;
        cm_release_cdu_file(c);
        testsupport::TwoBlockDeal::detach(c);
        c->cmo_alterusep = nullptr;
        norvasys_free(c->cmo_cdu_dir, 0, &c->cmo_sys, nullptr);
        c->cmo_cdu_dir = saved_cdu_dir;
    }
    void set(char **pp, const std::string &text)
    {
        CMO *c = deal.cmop;
        if (*pp) norvasys_free(*pp, 0, &c->cmo_sys, nullptr);
        *pp = norvasys_cpymalloc(text.c_str(), &c->cmo_sys, nullptr);
    }
    int open() { return deal.trapped([&] { cm_open_cdu_file(deal.cmop); }); }
};

TEST(DealClockRun, FixtureDealClockWithoutDealClockInfo)
{
    FixtureDeal d(1, 20200630, kThinCdu);
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_set_clock(c); }), 0) << d.deal.msg();
    // No DEAL_CLOCK_INFO, PRIVATE, pay day 25 (> 14): CDU_DEAL_OFFSET 0,
    // IDX_DEAL_OFFSET 1; period 1 is the pay month after the issue month.
    EXPECT_EQ(c->cmo_curper_anchor_date, 20200225);
    EXPECT_EQ(c->cmo_issue_cdu_date, 20200101);
    EXPECT_EQ(c->cmo_deal_paydd, 25);
    EXPECT_EQ(c->cmo_coll_paydd, 1);
    EXPECT_EQ(c->cmo_dealclock.dealclock_cdu_deal_offset, 0);
    EXPECT_EQ(c->cmo_dealclock.dealclock_idx_deal_offset, 1);
    EXPECT_EQ(c->cmo_firstpay_curper, 1);
    EXPECT_EQ(c->cmo_idx_need_date, 20200125);
    // The anchor's update month 20200201 has collateral pay date 20200201:
    // 30/360 days to 20200225 = 24.
    EXPECT_EQ(c->cmo_coll_to_deal_paydays, 24);
    // Conversions: period 6 pays 20200725; any day of July is period 6;
    // the update month of 20200625 is 20200601 and back; collateral day 1
    // (not after the deal's 25) adds no month.
    EXPECT_EQ(cm_clock_curper_to_paydate(c, 6), 20200725);
    EXPECT_EQ(cm_clock_paydate_to_curper(c, 20200701), 6);
    EXPECT_EQ(cm_clock_paydate_to_curper(c, 20200131), 0);
    EXPECT_EQ(cm_clock_paydate_to_cdu_date(c, 20200625), 20200601);
    EXPECT_EQ(cm_clock_cdu_date_to_paydate(c, 20200601), 20200625);
    EXPECT_EQ(cm_clock_cdu_date_to_curper(c, 20200601), 5);
    EXPECT_EQ(cm_clock_cdu_date_to_coll_paydate(c, 20200601), 20200601);
    EXPECT_EQ(cm_clock_coll_paydate_to_cdu_date(c, 20200601), 20200601);
    EXPECT_EQ(cm_next_paydate(20060125, 25), 20060225);
    EXPECT_EQ(cm_next_paydate(20060124, 25), 20060125);
    // Before period 1 the next deal pay date is the anchor.
    EXPECT_EQ(cm_next_deal_paydate(c, 20190101), 20200225);
    EXPECT_EQ(d.blocks[0].pb_firstpay_curper, 1);
    EXPECT_EQ(d.blocks[1].pb_paydd, 25);
}

TEST(DealClockRun, CollateralDayAfterThePayDayAddsAMonth)
{
    FixtureDeal d(1, 20200630, kThinCdu);
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_set_clock(c); }), 0) << d.deal.msg();
    c->cmo_deal_paydd = 15;
    c->cmo_coll_paydd = 25;
    EXPECT_EQ(cm_clock_cdu_date_to_coll_paydate(c, 20060301), 20060225);
    EXPECT_EQ(cm_clock_coll_paydate_to_cdu_date(c, 20060225), 20060301);
    c->cmo_coll_paydd = 0; /* day 1 for the date, 0 for the comparison */
    EXPECT_EQ(cm_clock_cdu_date_to_coll_paydate(c, 20060301), 20060301);
}

TEST(DealClockRun, UnknownAnchorIsRefused)
{
    FixtureDeal d(1, 20200630, kThinCdu);
    EXPECT_NE(d.deal.trapped([&] { cm_clock_curper_to_paydate(d.deal.cmop, 1); }), 0);
    EXPECT_EQ(d.deal.msg(), "CM_CURPER_TO_DEAL_PAYDATE: cmo_curper_anchor_date unknown yet");
}

struct SettleRow {
    const char *name;
    int mode;
    int64_t settle;
    int64_t want_settle, want_paydate;
    int want_settle_curper, want_startper, want_settle_to_start;
    int64_t want_base, want_latest;
    bool want_use_cdu;
    int want_entitled;
    int64_t want_accr_start;
    int want_accr_days;
    int64_t want_start_date;
};

// Hand computation (30/360): mode 1 settles 20200630, next pay date
// 20200725 (period 6); 20200625's accrual end 20200601 is not after the
// settlement, 20200725's (20200701) is: entitled period 6, accrual start
// 20200725 - 54 days = 20200601, 29 days to 20200630. The base month is the
// earlier of 20200701 (month of the pay date) and 20200601 (collateral pay
// date on or before the settlement); its file exists, so the start is the
// period after 20200625's: 6. Mode 0 settles at the deal's 20200130: pay
// date 20200225 (period 1), accrual start capped at the dated date 20200101,
// 29 days; no update file, start period 1.
const SettleRow kRows[] = {
    {"mode 1", 1, 20200630, 20200630, 20200725, 5, 6, 0, 20200601, 20200601, true, 6, 20200601, 29, 20200725},
    {"mode 0", 0, 0, 20200130, 20200225, 0, 1, 0, 20200101, 20200101, false, 1, 20200101, 29, 20200225},
    {"mode 5", 5, 20200630, 20200130, 20200225, 0, 1, 0, 20200101, 20200101, false, 1, 20200101, 29, 20200225},
    {"before the deal's settlement", 1, 20200115, 20200130, 20200225, 0, 1, 0, 20200101, 20200101, false, 1, 20200101,
     29, 20200225},
};

TEST(DealClockRun, SettlementTableOfTheFixtureDeal)
{
    for (const SettleRow &r : kRows) {
        SCOPED_TRACE(r.name);
        FixtureDeal d(r.mode, r.settle, kThinCdu);
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.open(), 0) << d.deal.msg();
        EXPECT_EQ(c->cmo_settle_date, r.want_settle);
        EXPECT_EQ(c->cmo_settle_paydate, r.want_paydate);
        EXPECT_EQ(c->cmo_settle_paydate_curper, r.want_settle_curper + 1);
        EXPECT_EQ(c->cmo_settle_curper, r.want_settle_curper);
        EXPECT_EQ(c->cmo_startper, r.want_startper);
        EXPECT_EQ(c->cmo_settle_to_start_npers, r.want_settle_to_start);
        EXPECT_EQ(c->cmo_base_cdu_date, r.want_base);
        EXPECT_EQ(c->cmo_latest_cdu_date, r.want_latest);
        EXPECT_EQ(c->cmo_use_cdu != 0, r.want_use_cdu);
        EXPECT_EQ(c->cmo_start_date, r.want_start_date);
        for (int i = 0; i < 2; i++) {
            EXPECT_EQ(d.blocks[i].pb_entitled_per, r.want_entitled);
            EXPECT_EQ(d.blocks[i].pb_accr_start_date, r.want_accr_start);
            EXPECT_EQ(d.blocks[i].pb_settle_accr_days, r.want_accr_days);
            EXPECT_EQ(d.tranches[i].t_entitled_per, r.want_entitled);
            EXPECT_EQ(d.tranches[i].t_settle_accr_days, r.want_accr_days);
        }
        // Collateral period k is deal period settle period + k (start - 1 + k).
        EXPECT_EQ(c->cmo_startper - 1 + 1, r.want_settle_curper + 1);
        if (r.want_use_cdu) {
            ASSERT_NE(c->cmo_cdu_fn, nullptr);
            EXPECT_NE(std::string(c->cmo_cdu_fn).find("2006"), std::string::npos) << c->cmo_cdu_fn;
            EXPECT_NE(c->cmo_cdu_file, nullptr);
            EXPECT_EQ(c->cmo_cdu_to_parse, 1);
        } else {
            EXPECT_EQ(c->cmo_cdu_fn, nullptr);
            EXPECT_EQ(c->cmo_cdu_to_parse, 0);
        }
    }
}

TEST(DealClockRun, MissingUpdateFileStartsAtIssue)
{
    testsupport::TempDir dir;
    FixtureDeal d(1, 20200630, dir.path());
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.open(), 0) << d.deal.msg();
    // The search walks back to the issue month: the deal starts from the base file.
    EXPECT_EQ(c->cmo_base_cdu_date, 20200601);
    EXPECT_EQ(c->cmo_latest_cdu_date, 20200101);
    EXPECT_EQ(c->cmo_use_cdu, 0);
    EXPECT_EQ(c->cmo_at_issue, 1);
    EXPECT_EQ(c->cmo_startper, 1);
    EXPECT_EQ(c->cmo_settle_curper, 5);
    EXPECT_EQ(c->cmo_settle_to_start_npers, -5);
}

TEST(DealClockRun, LatestMonthSearchFindsTheLastFileWithinTheLimits)
{
    testsupport::TempDir dir;
    for (const char *m : {"2003", "2004", "2005"}) {
        std::filesystem::create_directories(dir / m);
        dir.write(std::string(m) + "/test1.cdu", "! TEST1.CDU\n");
    }
    FixtureDeal d(1, 20200630, dir.path());
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_set_clock(c); }), 0) << d.deal.msg();
    int64_t r = 0;
    ASSERT_EQ(d.deal.trapped([&] { r = cm_latest_cdu_search(c, 20200301, 0); }), 0) << d.deal.msg();
    EXPECT_EQ(r, 20200301);
    ASSERT_EQ(d.deal.trapped([&] { r = cm_latest_cdu_search(c, 20200301, 999); }), 0);
    EXPECT_EQ(r, 20200501);
    ASSERT_EQ(d.deal.trapped([&] { r = cm_latest_cdu_search(c, 20200701, 0); }), 0);
    EXPECT_EQ(r, 20200501);
    d.altu.altu_limit_hist_lookback = 1; /* 2007 back to 2006 only */
    ASSERT_EQ(d.deal.trapped([&] { r = cm_latest_cdu_search(c, 20200701, 0); }), 0);
    EXPECT_EQ(r, 20200101);
    ASSERT_EQ(d.deal.trapped([&] { r = cm_earliest_cdu_date(c, 20200501); }), 0);
    EXPECT_EQ(r, 20200301);
}

TEST(DealClockRun, UpdateFileNames)
{
    FixtureDeal d(1, 20200630, "/data/cdu/");
    CMO *c = d.deal.cmop;
    d.set(&c->cmo_cdi_dir, "/data/cdi/");
    d.set(&c->cmo_dealname, "ABC99");
    auto name = [&](int yymm, int partial, int force) {
        char *p = cm_get_pars_cdu_fn2(c, yymm, partial, force);
        std::string s = p ? p : "";
        if (p) norvasys_free(p, 0, &c->cmo_sys, nullptr);
        return s;
    };
    EXPECT_EQ(name(1903, 0, 0), "/data/cdu/1903/ABC99.CDU");
    EXPECT_EQ(name(1903, 1, 0), "/data/cdu/PARTIAL/1903/ABC99.CDU");
    c->cmo_uses_cdp = 1;
    EXPECT_EQ(name(1903, 0, 0), "/data/cdi/1903/ABC99.CDP");
    EXPECT_EQ(name(1904, 0, 1), "/data/cdu/1904/ABC99.CDU");
    // A directory ending in '*' gives the flat form, every time: the
    // deal's directory text is left as given.
    c->cmo_uses_cdp = 0;
    d.set(&c->cmo_cdu_dir, "/data/cdu*");
    EXPECT_EQ(name(1903, 0, 0), "/data/cdu/ABC99.CDU.1903");
    EXPECT_EQ(name(1903, 0, 0), "/data/cdu/ABC99.CDU.1903");
    EXPECT_STREQ(c->cmo_cdu_dir, "/data/cdu*");
    d.set(&c->cmo_cdu_dir, "");
    EXPECT_EQ(name(1903, 0, 0), "./1903/ABC99.CDU");
    // A deal name from a child reference may not lead out of the directory.
    for (const char *bad : {"../ABC99", "A/B", "A\\B"}) {
        SCOPED_TRACE(bad);
        d.set(&c->cmo_dealname, bad);
        EXPECT_NE(d.deal.trapped([&] { name(1903, 0, 0); }), 0);
        EXPECT_NE(d.deal.msg().find("the deal name may not hold a path"), std::string::npos) << d.deal.msg();
    }
}

TEST(DealClockRun, BadSettlementModeIsRefused)
{
    FixtureDeal d(8, 20200630, kThinCdu);
    EXPECT_NE(d.open(), 0);
    EXPECT_EQ(d.deal.msg(), "CMOSETTLE: bad mode");
}

TEST(DealClockRun, SettlementAfter2170IsRefused)
{
    FixtureDeal d(1, 21700102, kThinCdu);
    EXPECT_NE(d.open(), 0);
    EXPECT_NE(d.deal.msg().find("after year 2170"), std::string::npos) << d.deal.msg();
}

} // namespace

namespace {

TEST(DealClockRun, AsOfMonthUnlikeItsDirectoryIsRefused)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "2006");
    dir.write("2006/test1.cdu", "! TEST1.CDU  VERSION 8\nAS OF 20200501\n");
    FixtureDeal d(1, 20200630, dir.path());
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.open(), 0) << d.deal.msg();
    ASSERT_EQ(c->cmo_latest_cdu_date, 20200601);
    EXPECT_NE(d.deal.trapped([&] { testsupport::read_first_two_lines(c); }), 0);
    EXPECT_NE(d.deal.msg().find("CDU/CDA date conflicts with directory"), std::string::npos) << d.deal.msg();
}

TEST(DealClockRun, FixtureUpdateFileReadsItsFirstTwoLines)
{
    FixtureDeal d(1, 20200630, kThinCdu);
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.open(), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { testsupport::read_first_two_lines(c); }), 0) << d.deal.msg();
    EXPECT_EQ(c->cmo_cdu_version, 8);
    EXPECT_STREQ(c->cmo_asof_line_copy, "AS OF 20200601");
}

// ---- The walk through the update files ----

// The latest update's copies. At the latest month (June) a credit
// enhancement keeps its STARTING_BALANCE and TOTAL_PAYOUT_ACCUM, a class its
// MISCVARS ALLOC_SHORTFALL and WDBALINT_SHORTFALL amounts, an expense its
// unpaid and reported paid amounts, a schedule its TRIGGER mark and
// shortfall, an IRR account its balance and accrual basis; the block of the
// IRR account settles at the account's balance (800,000 of an original
// 1,000,000: factor 0.8). A walk that goes on to May finds May's values in
// the records (as May's update file would leave them) and, once it ends,
// puts the June values back. The hand-made blocks carry no payment calendar,
// so the settlement clock of the month's finishing is left out.
TEST(UpdateFileWalk, LatestCopiesOfCreditsClassesAndIrrAccounts)
{
    testsupport::NoSettleClock no_settle_clock;
    FixtureDeal d(1, 20200630, kThinCdu);
    CMO *c = d.deal.cmop;
    ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_set_clock(c); }), 0) << d.deal.msg();
    c->cmo_latest_cdu_date = c->cmo_base_cdu_date = c->cmo_current_cdu_date = 20200601;
    c->cmo_has_cdu = 1;
    // The hand-made tranches have no history records: the walk runs on the
    // blocks alone.
    TRANCHE *const first_trp = c->cmo_first_trp;
    c->cmo_first_trp = nullptr;
    CREDIT_ENHANCEMENT cred{};
    CREDIT_ENHANCEMENT *vcred[1] = {&cred};
    c->cmo_vcredp = vcred;
    c->cmo_ncredits = 1;
    CLASS senior{}, sub{};
    senior.class_nextp = &sub;
    c->cmo_first_classp = &senior;
    c->cmo_nclasses = 2;
    SCHED sched{};
    SCHED *vs[2] = {nullptr, &sched};
    c->cmo_vschedules = vs;
    c->cmo_nschedules = 1;
    IRR irr{};
    // The records are the test's own: the deal lets go of them however the
    // test ends.
    struct LetGo {
        CMO *c;
        TRANCHE *trp;
        ~LetGo()
        {
            c->cmo_vcredp = nullptr;
            c->cmo_ncredits = 0;
            c->cmo_first_classp = nullptr;
            c->cmo_nclasses = 0;
            c->cmo_vschedules = nullptr;
            c->cmo_nschedules = 0;
            c->cmo_first_irrp = nullptr;
            c->cmo_first_trp = trp;
        }
    } let_go{c, first_trp};
    irr.irr_block.pb_ownerp = &irr;
    irr.irr_balance = irr.irr_block.pb_origbal = 1000000.0;
    c->cmo_first_irrp = &irr;
    struct Month {
        double cred_bal, cred_paid, alloc_senior, wdbalint_senior, alloc_sub, irr_bal, irr_basis;
        int trigger;
        double sched_short;
    };
    const Month june{250000.0, 40000.0, 1250.0, 35.5, 375.5, 800000.0, 750000.0, 1, 12.5};
    const Month may{300000.0, 15000.0, 900.0, 0.0, 0.0, 900000.0, 900000.0, 0, 0.0};
    auto put = [&](const Month &m) {
        cred.cred_starting_bal_cur = m.cred_bal, cred.cred_total_payout_accum = m.cred_paid;
        senior.class_alloc_shortfall_amt = m.alloc_senior, senior.class_wdbalint_shortfall_amt = m.wdbalint_senior;
        sub.class_alloc_shortfall_amt = m.alloc_sub, sub.class_wdbalint_shortfall_amt = 0.0;
        irr.irr_cur_balance = irr.irr_block.pb_balance = m.irr_bal, irr.irr_accrual_basis = m.irr_basis;
        sched.sched_trigger = (unsigned char)m.trigger, sched.sched_shortfall_amt = m.sched_short;
    };
    auto expect_current = [&](const Month &m) {
        EXPECT_EQ(cred.cred_starting_bal_cur, m.cred_bal);
        EXPECT_EQ(cred.cred_total_payout_accum, m.cred_paid);
        EXPECT_EQ(senior.class_alloc_shortfall_amt, m.alloc_senior);
        EXPECT_EQ(senior.class_wdbalint_shortfall_amt, m.wdbalint_senior);
        EXPECT_EQ(sub.class_alloc_shortfall_amt, m.alloc_sub);
        EXPECT_EQ(irr.irr_cur_balance, m.irr_bal);
        EXPECT_EQ(irr.irr_accrual_basis, m.irr_basis);
        EXPECT_EQ(irr.irr_block.pb_balance, m.irr_bal);
    };
    put(june);
    ASSERT_EQ(d.deal.trapped([&] { cmo_parse_next_cdu_file(c); }), 0) << d.deal.msg();
    {
        SCOPED_TRACE("the latest month's copies");
        const struct {
            const char *what;
            double got, want;
        } rows[] = {
            {"credit balance", cred.cred_latest_bal, 250000.0},
            {"credit paid out", cred.cred_latest_payout_accum, 40000.0},
            {"SENIOR alloc shortfall", senior.class_latest_alloc_shortfall_amt, 1250.0},
            {"SENIOR wdbalint shortfall", senior.class_latest_wdbalint_shortfall_amt, 35.5},
            {"SUB alloc shortfall", sub.class_latest_alloc_shortfall_amt, 375.5},
            {"SUB wdbalint shortfall", sub.class_latest_wdbalint_shortfall_amt, 0.0},
            {"schedule shortfall", sched.sched_latest_shortfall_amt, 12.5},
            {"schedule trigger", (double)sched.sched_latest_trigger, 1.0},
            {"IRR balance", irr.irr_latest_balance, 800000.0},
            {"IRR accrual basis", irr.irr_latest_accrual_basis, 750000.0},
            {"IRR block balance", irr.irr_block.pb_balance, 800000.0},
            {"IRR block settlement balance", irr.irr_block.pb_settle_bal, 800000.0},
            {"IRR block settlement interest balance", irr.irr_block.pb_settle_int_bal, 750000.0},
            {"IRR block factor", irr.irr_block.pb_cdu_factor, 0.8},
        };
        for (const auto &r : rows) EXPECT_DOUBLE_EQ(r.got, r.want) << r.what;
    }
    expect_current(june);
    // May, read after June: the month is finished without copies, its IRR
    // block settles at May's 900,000, and the end of the walk brings June
    // back. (The latest and base month stay June: the walk ends after May.)
    c->cmo_current_cdu_date = 20200501;
    c->cmo_curper_anchor_date = c->cmo_clock_anchor_date = 20200225;
    c->cmo_deal_paydd = 25;
    put(may);
    ASSERT_EQ(d.deal.trapped([&] { cmo_parse_next_cdu_file(c); }), 0) << d.deal.msg();
    EXPECT_EQ(cred.cred_latest_bal, 250000.0);
    EXPECT_EQ(irr.irr_block.pb_settle_bal, 900000.0);
    {
        SCOPED_TRACE("after the walk");
        expect_current(june);
    }
}

// Settling with the update month by collateral pay dates (2): with the
// deal paying on the 15th and the collateral on the 25th of the month
// before the update month, a request of 20200430 lies after the collateral
// pay date 20200425 of the May update, so the base month is May and the
// settlement its pay date 20200515 (the requested date kept); 20200410
// lies before it: April, 20200415. By the requested month (1) 20200430 is
// April.
TEST(DealClockRun, SettlementByTheCollateralPayDateOfTheUpdateMonth)
{
    const struct {
        int mode;
        int64_t requested, base, settle, requested_after;
    } rows[] = {{2, 20200430, 20200501, 20200515, 20200430},
                {2, 20200410, 20200401, 20200415, 20200410},
                {1, 20200430, 20200401, 20200415, 20200415}};
    for (const auto &r : rows) {
        SCOPED_TRACE(std::to_string(r.mode) + " " + std::to_string(r.requested));
        FixtureDeal d(1, r.requested, kThinCdu);
        CMO *c = d.deal.cmop;
        ASSERT_EQ(d.deal.trapped([&] { cm_open_cdu_set_clock(c); }), 0) << d.deal.msg();
        c->cmo_deal_paydd = 15;
        c->cmo_coll_paydd = 25;
        c->cmo_settle_with_cdu_date = (unsigned char)r.mode;
        c->cmo_requested_settle_date = r.requested;
        ASSERT_EQ(d.deal.trapped([&] { cm_determine_cdu_dates(c, 1); }), 0) << d.deal.msg();
        EXPECT_EQ(c->cmo_base_cdu_date, r.base);
        EXPECT_EQ(c->cmo_settle_date, r.settle);
        EXPECT_EQ(c->cmo_requested_settle_date, r.requested_after);
    }
}

} // namespace

// The shortest payment interval of a deal whose blocks left it unknown is
// the primary clock's frequency, not that of a named clock read later: the
// thin deal with quarterly blocks (its primary clock quarterly by its first
// block) and a named clock that pays monthly from January 2021 has a
// shortest interval of three months and a longest of three.
TEST(DealClockInDeal, ANamedClockLeavesTheShortestIntervalToThePrimary)
{
    std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    for (const char *from : {"6000000.00 at 5.500000000  Delay 24", "4000000.00 at 5.500000000  Delay 24"})
        cdi = testsupport::with_line(cdi, from, std::string(from) + "  FREQ Q");
    cdi = testsupport::with_line(
        cdi, "! CMO Block Payment Rules",
        "DEAL_CLOCK_INFO CDU_DEAL_OFFSET 0\nDEAL_CLOCK_INFO \"MTH\" FROM_DEALPAY_DATE 20210125 DEAL_PAYRULE_FREQ M\n"
        "! CMO Block Payment Rules");
    testsupport::ThinVariant v(cdi, testsupport::thin_text("cdu/2006/test1.cdu"));
    ASSERT_NE(v.h, nullptr) << v.msg();
    EXPECT_EQ(v.h->qelm_cmop->cmo_min_pay_interval, 3);
    EXPECT_EQ(v.h->qelm_cmop->cmo_max_pay_interval, 3);
}

// A base file of old-form blocks paying monthly (A's block 1), then
// quarterly and semi-annually (B's blocks 2 and 3): the shortest interval
// is the first block's month and the longest the last block's six months,
// though neither later block lowers the shortest (before, the longest
// stayed at one month).
TEST(DealClockInDeal, TheLongestIntervalIsTheSlowestBlocksWhicheverComesFirst)
{
    std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    cdi = testsupport::with_line(
        cdi,
        "! Tranche \"A\" SEQ\n   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n",
        "! TRANCHE \"A\" SEQ\n 20200101\n 1\n 24\n 1 100 100\n 99\n"
        "! BLOCK 1\n 5.5\n 6000000\n 1\n C\n M\n M\n 0\n 24\n 20200101\n 20200225\n 20200225\n 0 0\n");
    cdi = testsupport::with_line(
        cdi,
        "! Tranche \"B\" SEQ\n   Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n",
        "! TRANCHE \"B\" SEQ\n 20200101\n 1\n 24\n 2 100 100\n 3 100 100\n 99\n"
        "! BLOCK 2\n 5.5\n 2500000\n 1\n C\n Q\n M\n 0\n 24\n 20200101\n 20200425\n 20200425\n 0 0\n"
        "! BLOCK 3\n 5.5\n 1500000\n 1\n C\n S\n M\n 0\n 24\n 20200101\n 20200725\n 20200725\n 0 0\n");
    testsupport::ThinVariant v(cdi, testsupport::thin_text("cdu/2006/test1.cdu"), {}, 0, 20200130);
    ASSERT_NE(v.h, nullptr) << v.msg();
    EXPECT_EQ(v.h->qelm_cmop->cmo_min_pay_interval, 1);
    EXPECT_EQ(v.h->qelm_cmop->cmo_max_pay_interval, 6);
    EXPECT_EQ(v.h->qelm_cmop->cmo_has_slower_blocks, 1);
}
