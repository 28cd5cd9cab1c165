// Pool deals opened by name: "FNM#123456" completes the FNMA master deal
// with the pool of the pool-data files of tests/data/mbspool (header and
// 1994 history file) and runs; the flows against the independent figures
// of tests/data/mbspool/expected_flows.py. Names and months without pool
// data give clear errors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>
#include <sys/stat.h>

#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/dealdb/cmombs_pooldeal.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"
#include "support/formula_deal.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

using testsupport::FixtureDeal;

TEST(PoolDealOpen, FnmaPoolOpensAsADealAndRuns)
{
    FixtureDeal d("mbspool", "FNM#123456", 1, 19940715);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    CMO *c = d.c;
    EXPECT_EQ(c->cmo_pool_deal_type, 3);
    EXPECT_EQ(c->cmo_deal_settle_date, 19940701);

    // The pool of July 1994.
    const POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(pip->pi_nextp, nullptr);
    EXPECT_STREQ(pip->pi_pnum, "123456");
    EXPECT_EQ(pip->pi_agency, 1);
    EXPECT_DOUBLE_EQ(pip->pi_origbal, 1000000.0);
    EXPECT_DOUBLE_EQ(pip->pi_factors[0], 0.95);
    EXPECT_NEAR(pip->pi_curbal, 950000.0, 1e-6);
    EXPECT_DOUBLE_EQ(pip->pi_coupon, 7.0);
    EXPECT_NEAR(pip->pi_servfee, 0.75, 1e-9);
    EXPECT_EQ(pip->pi_origterm, 360);
    EXPECT_EQ(pip->pi_remterm, 330);
    EXPECT_EQ(pip->pi_wala, 30);
    EXPECT_EQ(pip->pi_delay_days, 55);
    // The 1-month speeds from June's factor (0.955) to July's.
    EXPECT_NE(pip->pi_prephist_cpr[1], 99999.0f);

    // The tranche passes the pool through; block 1 pays on the 25th.
    const TRANCHE *trp = cmo_trancheno_p(c, 1);
    ASSERT_NE(trp, nullptr);
    EXPECT_STREQ(trp->t_type_text, "MBSPOOL");
    EXPECT_NEAR(trp->t_bal, 950000.0, 1e-6);
    EXPECT_NEAR(trp->t_origbal, 1000000.0, 1e-6);
    EXPECT_STREQ(trp->t_cusip, "31371ABC1");
    EXPECT_EQ(c->cmo_mbspool_pay_day, 25);
    EXPECT_EQ(c->cmo_cur_delay, 24);
    ASSERT_NE(c->cmo_mbspoolp, nullptr);
    EXPECT_EQ(c->cmo_mbspoolp->mbsd_last_yymm, 9407);
    EXPECT_EQ(c->cmo_mbspoolp->mbsd_connp, nullptr); // closed after the read

    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const testsupport::PoolFigures f = testsupport::read_pool_figures("mbspool/figures_cpr6.txt");
    ASSERT_EQ(f.principal.size(), 330u);
    testsupport::expect_tranche_flows(c, 1, f.principal, f.interest, f.balance, 2);
}

// A pool deal is a pool-data instrument: its update months are the months
// of its factor data, from its settlement month on. Hand computation from
// tests/data/mbspool/make_fixtures.py: pool 123456 has factors for every
// month of 1994, January 0.98 falling by 0.005 a month (March 0.97, July
// 0.95). Without history the latest month is the settlement's own; with 3
// months of history the search walks the three months after it (settled
// in July: August to October).
TEST(PoolDealOpen, UpdateMonthsAreTheMonthsOfFactorData)
{
    struct Row {
        long settle;
        int use_hist;
        long latest;
        double balance;
    } rows[] = {
        {19940315, 0, 19940301, 1000000.0 * 0.97},
        {19940715, 0, 19940701, 1000000.0 * 0.95},
        {19940315, 3, 19940601, 1000000.0 * 0.97},
        {19940715, 3, 19941001, 1000000.0 * 0.95},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.settle) + " history " + std::to_string(r.use_hist));
        static int use_hist;
        use_hist = r.use_hist;
        FixtureDeal d("mbspool", "FNM#123456", 1, r.settle, nullptr, nullptr,
                      [](QELMMISC *m) { m->qelmmisc_use_hist = use_hist; });
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        EXPECT_EQ(d.c->cmo_instrument_kind, 3);
        EXPECT_EQ(d.c->cmo_latest_cdu_date, r.latest);
        EXPECT_EQ(d.c->cmo_at_issue, 0);
        EXPECT_NEAR(cmo_trancheno_p(d.c, 1)->t_bal, r.balance, 1e-6);
    }
}

TEST(PoolDealOpen, NamesAndMonthsWithoutPoolData)
{
    struct Row {
        const char *name;
        long settle;
        const char *msg;
    } rows[] = {
        // Not in the header file.
        {"FNM#999999", 19940715, "Pool not found in header file FNM#999999. Check the pool number"},
        // The pool number must have six characters.
        {"FNM#12345", 19940715, "Pool number must be 6 char long"},
        // In the header but not in the 1994 history file.
        {"FNM#123457", 19940715, "No pool data for FNM#123457 in 9407"},
        // No history file for 1995.
        {"FNM#123456", 19950715, "No pool data for FNM#123456 in 9507"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.settle));
        FixtureDeal d("mbspool", r.name, 1, r.settle);
        EXPECT_EQ(d.h, nullptr);
        EXPECT_NE(d.open_msg().find(r.msg), std::string::npos) << d.open_msg();
    }
}

TEST(PoolDealOpen, FactorDataByMonth)
{
    FixtureDeal d("mbspool", "FNM#123456", 1, 19940715);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    MBSPOOL_DEAL *st = d.c->cmo_mbspoolp;
    ASSERT_NE(st, nullptr);
    // The open asked for 13 months back from July 1994; the months of the
    // 1994 file up to July have factors.
    EXPECT_EQ(st->mbsd_tape_lo, 9401);
    EXPECT_EQ(st->mbsd_tape_hi, 9407);
    EXPECT_EQ(st->mbsd_loaded_lo, 9407);
    EXPECT_EQ(st->mbsd_loaded_hi, 9407);
    EXPECT_EQ(cm_mbspool_factor_exist(d.c, 9407, 0), 1); // the deal's month: nothing read
    EXPECT_EQ(cm_mbspool_factor_exist(d.c, 9403, 0), 1);
    // 1995 has no history file: one read (for December) answers for the
    // year, and the connection is closed again.
    EXPECT_EQ(d.c->cmo_data_date, 0) << "the pool's own month dates nothing";
    EXPECT_EQ(cm_mbspool_factor_exist(d.c, 9502, 0), 0);
    EXPECT_EQ(st->mbsd_loaded_hi, 9512);
    // The year's file is missing: the deal's data are dated by that read.
    EXPECT_EQ(d.c->cmo_data_date, 19951201);
    EXPECT_EQ(cm_mbspool_factor_exist(d.c, 9506, 0), 0);
    EXPECT_EQ(st->mbsd_connp, nullptr);
}

TEST(PoolDealOpen, ReadsWithoutTheirFiles)
{
    // A data root without the agency's header file, a bad what-for code
    // and an unknown kind: each fatal with its text; the connection and
    // the directory text go with the error.
    testsupport::TempDir dir;
    mkdir((dir / "mbspools").c_str(), 0700);
    struct Row {
        int kind, what_for;
        const char *msg;
    } rows[] = {
        {3, 1, "Pool header file not found"},
        {3, 7, "CM_DATACONN_MBSPOOL: bad what_for"},
        {10, 1, "Unknown CMO_MBSPOOL_xxx code for deal FNM#123456"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        testsupport::FormulaDeal d;
        std::string name = "FNM#123456", dirs = dir.path();
        char *saved_name = d.cmop->cmo_dealname, *saved_dir = d.cmop->cmo_deal_dir;
        d.cmop->cmo_dealname = name.data();
        d.cmop->cmo_deal_dir = dirs.data();
        d.cmop->cmo_pool_deal_type = r.kind;
        EXPECT_NE(d.trapped([&] { cm_dataconn_mbspool(d.cmop, 9407, r.what_for); }), 0);
        EXPECT_NE(d.msg().find(r.msg), std::string::npos) << d.msg();
        if (d.cmop->cmo_mbspoolp) {
            EXPECT_EQ(d.cmop->cmo_mbspoolp->mbsd_connp, nullptr);
        }
        d.cmop->cmo_dealname = saved_name;
        d.cmop->cmo_deal_dir = saved_dir;
    }
}

} // namespace

namespace {

// An FNMA pool of type HL accrues ACTUAL/360 (the pool data give the
// method by pool type): the pool earns its interest on the calendar days of
// each month and the deal's tranche, which passes the pool through, accrues
// as the pool does. Figures of tests/data/mbspoolact360/expected_figures.py.
TEST(PoolDealOpen, Actual360PoolTypeAccruesOnCalendarDays)
{
    FixtureDeal d("mbspoolact360", "FNM#456789", 1, 19940715);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const POOL_INFO *pip = d.c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    EXPECT_STREQ(pip->pi_type, "HL");
    EXPECT_EQ(pip->pi_daycount_method, DAYCOUNT_ACTUAL360);
    EXPECT_EQ(pip->pi_serv_daycount_method, DAYCOUNT_ACTUAL360);
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    const testsupport::PoolFigures f = testsupport::read_pool_figures("mbspoolact360/figures_cpr6.txt");
    ASSERT_EQ(f.principal.size(), 12u);
    testsupport::expect_tranche_flows(d.c, 1, f.principal, f.interest, f.balance);
}

// A pool deal opened on a mega pool (FNMA pool type GW, tests/data/
// mbspoolmega) is a weighted average of the pools it holds: the deal says
// so to the host (MEGA_IS_WAVG), as a deal carrying the MEGA_IS_WAVG record
// does; a plain pool deal (type CL, tests/data/mbspool) does not.
TEST(PoolDealOpen, MegaPoolDealIsAWeightedAverage)
{
    struct Row {
        const char *fixture, *name;
        int mega;
    } rows[] = {{"mbspoolmega", "FNM#654321", 1}, {"mbspool", "FNM#123456", 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        FixtureDeal d(r.fixture, r.name, 1, 19940715);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
        testsupport::clear_addl_inputs(b);
        b.retval_int = -1;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_MEGA_IS_WAVG, 0), 0) << d.msg();
        EXPECT_EQ(b.retval_int, r.mega);
    }
}

} // namespace

namespace {

std::vector<std::string> g_host_msgs;
int record_msg(void *, int, const char *msg, QELM *)
{
    g_host_msgs.push_back(msg ? msg : "");
    return 0;
}

// An FNMA ARM pool whose ARM record reports a margin of 55 (above 40: no
// margin was reported) is told to the host at error-checking level 12 and
// still opens; below level 12 nothing is told (tests/data/mbspoolarm). The
// deal's block floats with the ARM pool's net rate.
TEST(PoolDealOpen, ArmPoolWithoutReportedMarginIsTold)
{
    static const char kText[] = "Pool has insufficient arm info to amortize.  Margin was probably not reported";
    for (int level : {10, 12}) {
        SCOPED_TRACE(level);
        static int want_level;
        want_level = level;
        g_host_msgs.clear();
        FixtureDeal d("mbspoolarm", "FNM#345678", 1, 19940715, nullptr, nullptr, [](QELMMISC *m) {
            m->qelmmisc_error_checking_level = want_level;
            m->qelmmisc_alteruse.altu_errmsg_fcn = record_msg;
        });
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        ASSERT_NE(d.c->cmo_mpip, nullptr);
        ASSERT_NE(d.c->cmo_mpip->pi_armp, nullptr);
        EXPECT_DOUBLE_EQ(d.c->cmo_mpip->pi_armp->arm_margin, 55.0);
        // The deal's block floats with the pool's net rate.
        const BLOCK *bp = cmo_blockno_p(d.c, 1);
        ASSERT_NE(bp, nullptr);
        EXPECT_EQ(bp->pb_is_floater, 1);
        EXPECT_NE(bp->pb_stage.stage_coupon_exprp, nullptr);
        int told = 0;
        for (const std::string &m : g_host_msgs) told += m.rfind(kText, 0) == 0;
        EXPECT_EQ(told, level >= 12 ? 1 : 0);
    }
}

} // namespace
