// The paid-down month's update: the save areas of the update state and the
// simulation that reads the last real update file into area 2 and leaves
// the month itself paid down. The fixture deal TEST1 (tests/data/thin) has
// its real update file in June 2020 (block A at 0.916666666666667, block B
// at 1.0); the tests take July 2020 as the paid-down month after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "engine/clock/cmocdu_save.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "tests/support/deal_trap.h"
#include "support/thin_open.h"

namespace {

BLOCK *block(CMO *c, int n)
{
    BLOCK *b = c->cmo_first_blkp;
    while (b && b->pb_blockno != n) b = b->pb_next;
    return b;
}

TEST(CduSaveAreas, EachAreaGivesBackItsOwnState)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *a = block(c, 1);
    ASSERT_NE(a, nullptr);
    // Nothing saved in area 2 yet: a restore leaves the deal alone.
    a->pb_factor = 0.25;
    cm_save_restore_cdu_info(c, 0, 2);
    EXPECT_EQ(a->pb_factor, 0.25);

    a->pb_accum_shortfall[0] = 7.0;
    c->cmo_first_trp->t_factor = 0.4;
    cm_save_restore_cdu_info(c, 1, 1);
    a->pb_factor = 0.5;
    a->pb_accum_shortfall[0] = 8.0;
    cm_save_restore_cdu_info(c, 1, 2);
    a->pb_factor = 0.75;
    c->cmo_first_trp->t_factor = 0.9;
    cm_save_restore_cdu_info(c, 0, 1);
    EXPECT_EQ(a->pb_factor, 0.25);
    EXPECT_EQ(a->pb_accum_shortfall[0], 7.0);
    EXPECT_EQ(c->cmo_first_trp->t_factor, 0.4);
    cm_save_restore_cdu_info(c, 0, 2);
    EXPECT_EQ(a->pb_factor, 0.5);
    EXPECT_EQ(a->pb_accum_shortfall[0], 8.0);
    // A second save into an area replaces its state.
    a->pb_factor = 0.125;
    cm_save_restore_cdu_info(c, 1, 1);
    a->pb_factor = 0.0;
    cm_save_restore_cdu_info(c, 0, 1);
    EXPECT_EQ(a->pb_factor, 0.125);
}

TEST(CduPaidDown, TheLastRealUpdateIsKeptAndTheMonthPaidDown)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    BLOCK *a = block(c, 1), *b = block(c, 2);
    ASSERT_TRUE(a && b);
    const int64_t latest = c->cmo_latest_cdu_date;
    // The deal's state before the simulation, kept in area 1.
    a->pb_factor = 0.5;
    a->pb_accum_shortfall[1] = 3.0;
    c->cmo_simulating_paiddown = 0;
    c->cmo_cdu_save2_date = 0;
    c->cmo_paid_down_real_cdu_date = 20200601;
    c->cmo_latest_cdu_date = 20200701;
    // As in the update walk, the loaded collateral is not read again.
    c->cmo_skip_cdu_collat = 1;
    ASSERT_NE(c->cmo_mpip, nullptr);
    const double pool_factor = c->cmo_mpip->pi_factors[0];
    ASSERT_EQ(run_trapped(c, [&] { cm_simulate_paiddown_cdu(c); }), 0) << d.msg();
    EXPECT_EQ(c->cmo_simulating_paiddown, 2);
    EXPECT_EQ(c->cmo_cdu_save2_date, 20200601);
    EXPECT_EQ(c->cmo_pars_cdu_date, 20200701);
    EXPECT_EQ(c->cmo_cdu_variance_mode, 2);
    EXPECT_EQ(c->cmo_cdu_variance, 0.0);
    // The month is paid down: no factor or balance left; the collateral not
    // read again keeps its factor.
    for (BLOCK *p : {a, b}) {
        EXPECT_EQ(p->pb_factor, 0.0);
        EXPECT_EQ(p->pb_cdu_factor, 0.0);
        EXPECT_EQ(p->pb_balance, 0.0);
    }
    EXPECT_EQ(c->cmo_first_trp->t_factor, 0.0);
    EXPECT_EQ(c->cmo_mpip->pi_factors[0], pool_factor);
    // The shortfalls carried are those of the real update file (none), not
    // those of the state before.
    EXPECT_EQ(a->pb_accum_shortfall[1], 0.0);
    // Area 2 holds the real update of June: its factors as the file gives them.
    cm_save_restore_cdu_info(c, 0, 2);
    EXPECT_DOUBLE_EQ(a->pb_factor, 0.916666666666667);
    EXPECT_DOUBLE_EQ(b->pb_factor, 1.0);
    // Area 1 the state before.
    cm_save_restore_cdu_info(c, 0, 1);
    EXPECT_EQ(a->pb_factor, 0.5);

    // A call while a simulation runs does nothing.
    c->cmo_simulating_paiddown = 1;
    a->pb_factor = 0.3;
    ASSERT_EQ(run_trapped(c, [&] { cm_simulate_paiddown_cdu(c); }), 0) << d.msg();
    EXPECT_EQ(a->pb_factor, 0.3);
    // Once simulated, a later month reuses area 2 without reading again.
    c->cmo_simulating_paiddown = 0;
    c->cmo_latest_cdu_date = 20200801;
    ASSERT_EQ(run_trapped(c, [&] { cm_simulate_paiddown_cdu(c); }), 0) << d.msg();
    EXPECT_EQ(c->cmo_pars_cdu_date, 20200701); // not moved: no file was read
    EXPECT_EQ(a->pb_factor, 0.0);
    c->cmo_latest_cdu_date = latest;
}

TEST(CduPaidDown, AMissingLastRealUpdateIsRefused)
{
    testsupport::ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *c = d.h->qelm_cmop;
    const int64_t latest = c->cmo_latest_cdu_date;
    c->cmo_simulating_paiddown = 0;
    c->cmo_cdu_save2_date = 0;
    c->cmo_paid_down_real_cdu_date = 20200501; // no file for May
    c->cmo_latest_cdu_date = 20200701;
    EXPECT_NE(run_trapped(c, [&] { cm_simulate_paiddown_cdu(c); }), 0);
    EXPECT_NE(d.msg().find("CM_SIMULATE_PAIDDOWN: File "), std::string::npos) << d.msg();
    EXPECT_NE(d.msg().find("exists but can't be opened. Check file protection."), std::string::npos) << d.msg();
    EXPECT_EQ(c->cmo_cdu_save2_date, 0);
    c->cmo_latest_cdu_date = latest;
}

// A loan carrying its own actual factor (ACTFACTOR on its update line, a
// loan-attribute record): the paid-down month leaves it no factor, as it
// leaves the pool none; the attribute record itself stays.
TEST(CduPaidDown, ALoanWithItsOwnActualFactorIsPaidDownToo)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / ("paiddown_actfactor_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::copy(fs::path(TEST_DATA_DIR) / "thin", dir, fs::copy_options::recursive);
    const fs::path cdu = dir / "cdu" / "2006" / "test1.cdu";
    std::stringstream text;
    text << std::ifstream(cdu).rdbuf();
    std::string s = text.str();
    const std::string line = "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360";
    const size_t at = s.find(line);
    ASSERT_NE(at, std::string::npos);
    s.insert(at + line.size(), " ACTFACTOR 0.9375");
    std::ofstream(cdu) << s;

    const std::string dirs = (dir / "cdi").string() + " " + (dir / "cdu").string();
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    ASSERT_NE(misc, nullptr);
    QELM *h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    ASSERT_NE(pip->pi_loanattrp, nullptr);
    EXPECT_DOUBLE_EQ(pip->pi_loanattrp->loanattr_actfactor, 0.9375);
    const int64_t latest = c->cmo_latest_cdu_date;
    // A later paid-down month: the real update of June is already kept, so
    // the loaded collateral is paid down without reading a file again.
    c->cmo_simulating_paiddown = 0;
    c->cmo_cdu_save2_date = 20200601;
    c->cmo_paid_down_real_cdu_date = 20200601;
    c->cmo_latest_cdu_date = 20200701;
    c->cmo_skip_cdu_collat = 0;
    EXPECT_EQ(run_trapped(c, [&] { cm_simulate_paiddown_cdu(c); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    for (POOL_INFO *p = c->cmo_mpip; p; p = p->pi_nextp) {
        EXPECT_EQ(p->pi_factors[0], 0.0) << p->pi_pnum;
        EXPECT_EQ(p->pi_curbal, 0.0) << p->pi_pnum;
        if (p->pi_loanattrp) {
            EXPECT_EQ(p->pi_loanattrp->loanattr_actfactor, 0.0) << p->pi_pnum;
        }
    }
    c->cmo_latest_cdu_date = latest;
    qelm_free(&h);
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
    fs::remove_all(dir);
}

} // namespace
