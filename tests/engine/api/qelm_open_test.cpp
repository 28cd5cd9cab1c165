// Opening and freeing a deal through the host interface: the handle of a
// deal the test builds behind the loading driver's services, its tranche
// lists and defaults, failed opens reported in the options block with
// nothing left allocated, and the countdown allocator over the whole open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/countdown_alloc.h"
#include "support/deal_drive_double.h"
#include "support/fatal_child.h"
#include "support/tempdir.h"
#include "tests/support/fileio.h"
#include "sys/commutil_mem.h"

namespace {

// The fixture's directories: the base file exists, its reading is the double's.
const std::string kDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";

template <class T>
T *deal_new(CMO *c)
{
    return (T *)norvasys_sizemalloc_exact(sizeof(T), &c->cmo_sys, nullptr);
}

// The base-file double: a deal with one pool, the residual tranche and
// tranches A and B, made as the reader makes them (the deal releases them).
void two_tranche_cdi(CMO *c, const char *)
{
    TRANCHE *tr[3];
    TRANCHE **linkp = &c->cmo_first_trp; // each linked at once: the deal releases what was made
    for (int i = 0; i < 3; i++) {
        tr[i] = *linkp = deal_new<TRANCHE>(c);
        tr[i]->t_trancheno = (int16_t)i;
        tr[i]->t_release_date = 99999999;
        linkp = &tr[i]->t_next;
    }
    strcpy(tr[1]->t_name, "A");
    strcpy(tr[2]->t_name, "B");
    tr[1]->t_origbal = 1000000.0;
    tr[2]->t_origbal = 0.005; // below 0.01: shown as 0
    tr[2]->t_notional_type = TRANCHE_NOTIONAL_ALL;
    c->cmo_ntranches = 2;
    c->cmo_mpip = deal_new<POOL_INFO>(c);
    c->cmo_has_cdu = 0;
    c->cmo_curper_anchor_date = 20200225; // the deal clock's period 1, on the 25th
    c->cmo_deal_paydd = 25;
    make_vtranches(c);
}

struct Block {
    QELMMISC misc{};
    explicit Block(int mode = QELMMISC_SETUP_MINIMAL) { qelm_setup_qelmmiscp(&misc, mode); }
    ~Block()
    {
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    std::string slot(int i) const { return misc.qelmmisc_errmsg[i] ? misc.qelmmisc_errmsg[i] : "<null>"; }
};

// The driver's services recorded, except the payment-run set-up, which
// runs for real on the hand-made deal.
struct Opened {
    void (*payinit)(CMO *, int) = cm_deal_drive_svc().payinit;
    testsupport::DriveRecorder rec;
    Opened()
    {
        CmDealDriveSvc &s = cm_deal_drive_svc();
        s.pars_cdi = two_tranche_cdi;
        s.payinit = payinit;
    }
};

TEST(QelmOpen, TwoTrancheDealInModes1And0)
{
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        Opened o;
        Block b;
        QELM *h = qelm_deal(&b.misc, kDirs.c_str(), "TEST1", mode, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << b.slot(0) << " | " << b.slot(1);
        EXPECT_EQ(h->qelm_magic, 13579);
        EXPECT_EQ(h->qelm_ntranches, 2);
        EXPECT_STREQ(h->qelm_dealname, "TEST1");
        EXPECT_EQ(h->qelm_settle_mode, mode);
        ASSERT_EQ(h->qelm_vtr_n, 3);
        EXPECT_STREQ(h->qelm_vtr_name[0], "R"); // residual without a name
        EXPECT_STREQ(h->qelm_vtr_name[1], "A");
        EXPECT_STREQ(h->qelm_vtr_name[2], "B");
        EXPECT_EQ(h->qelm_vtr_origbal[1], 1000000.0);
        EXPECT_EQ(h->qelm_vtr_origbal[2], 0.0);
        EXPECT_EQ(h->qelm_vtr_notional[2], 1);
        EXPECT_EQ(h->qelm_vtr_notional_type[2], 2);
        for (int t = 0; t < 3; t++) EXPECT_EQ(h->qelm_vtr_deal_scale[t], 1.0);
        EXPECT_EQ(h->qelm_vtr_not_io[1], 1);
        // The defaults and the settings of the open.
        EXPECT_EQ(h->qelm_do_optredeems[QELM_OPTRTYPE_MANDATORY], 2);
        EXPECT_EQ(h->qelm_stats_pct_int, 100.0);
        EXPECT_EQ(h->qelm_cashflows_force_daycount_method, -1);
        EXPECT_EQ(h->qelm_stats_force_businessday_method, -2);
        EXPECT_EQ(h->qelm_calc_disc_margin_value, 8888888.0);
        EXPECT_EQ(h->qelm_force_use_duebill, -1);
        EXPECT_EQ(h->qelm_cfassum.cfa_n_balloon_extensions, 1);
        for (const BALLOONEXT &e : h->qelm_cfassum.cfa_vballoon_extensions) {
            EXPECT_EQ(e.balloonext_amort_type, 99);
            EXPECT_EQ(e.balloonext_pct_extend, 100.0);
            EXPECT_EQ(e.balloonext_matured_nmonths, -1);
        }
        EXPECT_EQ(h->qelm_run_state, 1);
        EXPECT_EQ(h->qelm_prefund_loan_payint, 1);
        EXPECT_EQ(h->qelm_cfassum.cfa_loss_servicer_advance_p_frac, 1.0);
        EXPECT_NE(h->qelm_addl_infop, nullptr);
        EXPECT_NE(h->qelm_cfassum.cfa_ratemodp, nullptr);
        const CMOENV *envp = h->qelm_cmop->cmo_cmoenvp;
        EXPECT_EQ(h->qelm_n_rating_agencies, envp->cmoenv_rating_agencies ? envp->cmoenv_n_rating_agencies : 0);
        EXPECT_EQ(h->qelm_tree_index, 0);
        EXPECT_EQ(h->qelm_qelmmiscp, &b.misc);
        EXPECT_EQ(b.misc.qelmmisc_qelmp, nullptr); // cleared on return
        EXPECT_EQ(b.misc.qelmmisc_err_class, 0);
        EXPECT_EQ(qelm_find_topmost_qelmp(h), nullptr);
        qelm_free(&h);
        EXPECT_EQ(h, nullptr);
    }
}

TEST(QelmOpen, FreeOfNothingDoesNothing)
{
    qelm_free(nullptr);
    QELM *h = nullptr;
    qelm_free(&h);
    EXPECT_EQ(h, nullptr);
}

TEST(QelmOpen, DummyNameGivesDefaultsWithoutALoad)
{
    testsupport::DriveRecorder rec;
    Block b;
    QELM *h = qelm_deal(&b.misc, "a b", qelm_dummy_dealname(), 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << b.slot(0);
    EXPECT_TRUE(rec.calls.empty()); // the driver never ran
    EXPECT_EQ(h->qelm_ntranches, 0);
    EXPECT_STREQ(h->qelm_dealname, "DUMMY_DEALNAME_STATS");
    EXPECT_EQ(h->qelm_run_state, 1);
    qelm_free(&h);
    // The same text at another address is an ordinary deal name.
    const std::string copy = qelm_dummy_dealname();
    EXPECT_NE(copy.c_str(), qelm_dummy_dealname());
}

TEST(QelmOpen, WithoutAnOptionsBlock)
{
    Opened o;
    QELM *h = qelm_deal(nullptr, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->qelm_qelmmiscp, nullptr);
    qelm_free(&h);
}

// A missing base file, read for real in the fixture's directory.
TEST(QelmOpen, MissingBaseFileIsReportedAndNothingIsLeft)
{
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
    testsupport::CountdownAlloc count;
    {
        Block b;
        QELM *h = qelm_deal(&b.misc, dirs.c_str(), "NOSUCHDEAL", 1, 20200630, 0, 0, nullptr, nullptr);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(b.slot(0), "CDI file not found");
        EXPECT_NE(b.slot(1).find("NOSUCHDEAL"), std::string::npos) << b.slot(1);
        EXPECT_EQ(b.misc.qelmmisc_qelmp, nullptr);
    }
    EXPECT_EQ(count.outstanding(), 0);
}

TEST(QelmOpen, ErrorInsideTheLoadIsCaughtAndReported)
{
    Opened o;
    cm_deal_drive_svc().validate_rules = [](CMO *c) {
        cm_errdie(c, CM_ERRLEVEL_FATAL, nullptr, "bad rule", "", "");
    };
    testsupport::CountdownAlloc count;
    {
        Block b;
        b.misc.qelmmisc_hide_errmsgs = 1;
        QELM *h = qelm_deal(&b.misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(b.slot(0).rfind("bad rule", 0), 0u) << b.slot(0);
        EXPECT_NE(b.misc.qelmmisc_err_class, 0);
    }
    EXPECT_EQ(count.outstanding(), 0);
}

// Opens the thin deal once to count its allocations, then again with each
// one failing in turn: null, a memory message in slot 0, nothing left.
// QELM_OPEN_FAIL_AT=n runs request n alone.
void expect_every_failed_allocation_leaves_nothing()
{
    long total = 0;
    {
        testsupport::CountdownAlloc count;
        Block b;
        b.misc.qelmmisc_hide_errmsgs = 1;
        QELM *h = qelm_deal(&b.misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << b.slot(0);
        total = count.requests();
        qelm_free(&h);
    }
    ASSERT_GT(total, 0);
    long first = 1;
    if (const char *e = getenv("QELM_OPEN_FAIL_AT")) first = total = atol(e);
    for (long n = first; n <= total; ++n) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc count;
        {
            Block b;
            b.misc.qelmmisc_hide_errmsgs = 1;
            count.fail_at(n);
            QELM *h = qelm_deal(&b.misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
            if (h) {
                qelm_free(&h); // the failure fell on a copy the open could do without
                continue;
            }
            const std::string s = b.slot(0);
            SCOPED_TRACE(s);
            EXPECT_TRUE(s == "out of memory" || s.find("ERROR: Not enough memory to run.") != std::string::npos) << s;
        }
        EXPECT_EQ(count.outstanding(), 0);
    }
}

// The open of a hand-made deal (the base-file reader's double).
TEST(QelmOpen, EveryFailedAllocationLeavesNothing)
{
    Opened o;
    expect_every_failed_allocation_leaves_nothing();
}

TEST(QelmLifeCycle, StatesAndAttributes)
{
    // The state word is process-wide: fresh, initialised, finalised for good.
    // Another test of the same process may have finalised it already; then
    // only the last step shows.
    if (!qelm_finalized()) {
        qelm_init();
        EXPECT_EQ(qelm_initialized(), 1);
        EXPECT_EQ(qelm_finalized(), 0);
        qelm_finalize();
    }
    qelm_init();
    EXPECT_EQ(qelm_initialized(), 0);
    EXPECT_EQ(qelm_finalized(), 1);

    int value = 7;
    char buf[64] = "";
    EXPECT_EQ(qelm_env_get_attr(4, &value, buf), 0);
    EXPECT_EQ(value, 0);
    value = 7;
    EXPECT_EQ(qelm_env_get_attr(3, &value, buf), 1);
    EXPECT_EQ(value, 0);
    EXPECT_STREQ(buf, "Error: unknown key value 3");
    EXPECT_EQ(qelm_env_get_attr(3, &value, nullptr), 1);
    EXPECT_EQ(qelm_env_set_attr(4, 99, buf), 0);
    EXPECT_EQ(qelm_env_set_attr(-1, 0, buf), 1);
    EXPECT_STREQ(buf, "Error: unknown key value -1");
}

TEST(QelmLifeCycle, TopmostHandle)
{
    QELM top{}, child{};
    child.qelm_topmost_qelmp = &top;
    EXPECT_EQ(qelm_find_topmost_qelmp(&child), &top);
    child.qelm_use_outsrc = 1;
    EXPECT_EQ(qelm_find_topmost_qelmp(&child), &child);
}

} // namespace

namespace {

// The update file's collateral section ends at the CDU VARIANCE record,
// which is read as its own record (no C collateral line).
TEST(QelmOpen, TheVarianceRecordEndsTheUpdatesCollateralSection)
{
    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    const std::string cdu = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
    const size_t at = cdu.find("CDU VARIANCE = 0.00");
    ASSERT_NE(at, std::string::npos);
    ASSERT_TRUE(at == 0 || cdu[at - 1] == '\n'); // a record, not a comment
    std::string cdu2 = cdu;
    cdu2.replace(at, 19, "CDU VARIANCE = 1.25");
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi", cdi);
    dir.write("cdu/2006/test1.cdu", cdu2);
    const std::string dirs = dir / "cdi" + " " + dir / "cdu";
    Block b;
    QELM *h = qelm_deal(&b.misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << b.slot(0) << " | " << b.slot(3);
    const CMO *c = h->qelm_cmop;
    EXPECT_EQ(c->cmo_cdu_variance, 1.25);
    ASSERT_NE(c->cmo_mpip, nullptr);
    EXPECT_EQ(c->cmo_mpip->pi_nextp, nullptr);
    EXPECT_NEAR(c->cmo_mpip->pi_curbal, 9500000.0, 0.01);
    qelm_free(&h);
}

// Failed opens of the fixture's files read for real: each reports its
// message (and, for a bad keyword, its line) and leaves nothing allocated.
TEST(QelmOpen, FailedOpensOfRealFiles)
{
    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    ASSERT_FALSE(cdi.empty());
    std::string bad = cdi;
    bad.replace(bad.find("FULL_DEALNAME"), 0, "NOSUCHKEYWORD 1\n");
    const std::string cdu = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
    std::string asof = cdu;
    asof.replace(asof.find("AS OF 20200601"), 14, "AS OF 20200501");
    std::string partial = cdu;
    partial.replace(partial.find("VERSION 8"), 9, "VERSION 8 PARTIAL FOR 1 GROUPS");
    struct Row {
        const char *name;
        std::string cdi_text;
        int mode;
        long date;
        std::string want; // a part of slot 1
        int line;         // 0: not checked
        std::string cdu_text = "";
    };
    const Row rows[] = {
        {"unknown keyword", bad, 1, 20200630, "Unknown CDI/CDU record", 2},
        {"the base file's record with the bad keyword in slot 4", bad, 0, 0, "NOSUCHKEYWORD", 2},
        {"an AS OF month unlike its directory's", cdi, 1, 20200630, "CDU/CDA date conflicts with directory", 0, asof},
        {"a partial update file outside the partial directory", cdi, 1, 20200630, "Partial CDU is not under \"partial\" directory: ", 0,
         partial},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", r.cdi_text);
        dir.write("cdu/2006/test1.cdu", r.cdu_text.empty() ? cdu : r.cdu_text);
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        testsupport::CountdownAlloc count;
        {
            Block b;
            b.misc.qelmmisc_hide_errmsgs = 1;
            QELM *h = qelm_deal(&b.misc, dirs.c_str(), "TEST1", r.mode, r.date, 0, 0, nullptr, nullptr);
            EXPECT_EQ(h, nullptr);
            const std::string all = b.slot(0) + " | " + b.slot(1) + " | " + b.slot(2) + " | " + b.slot(3);
            EXPECT_NE(all.find(r.want), std::string::npos) << all;
            EXPECT_NE(b.slot(0), "");
            if (r.line) {
                EXPECT_EQ(b.misc.qelmmisc_err_line, r.line) << all;
                ASSERT_NE(b.misc.qelmmisc_err_file, nullptr);
                EXPECT_NE(std::string(b.misc.qelmmisc_err_file).find("TEST1.CDI"), std::string::npos);
            }
            EXPECT_NE(b.misc.qelmmisc_err_class, 0);
            EXPECT_EQ(b.misc.qelmmisc_qelmp, nullptr);
        }
        EXPECT_EQ(count.outstanding(), 0);
    }
}

// Values no deal can hold, written into one line of the fixture's base or
// update file: the open fails at the default error-checking level (0) with
// the exact message, the record's file and line, and nothing allocated.
// The base file's collateral is read in mode 0 (mode 1 takes the update's).
TEST(QelmOpen, OutOfRangeValuesOfRealFilesAreRefused)
{
    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    const std::string cdu = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
    ASSERT_FALSE(cdi.empty());
    ASSERT_FALSE(cdu.empty());
    const std::string block_a = "Block  $ 6000000.00 at 5.500000000";
    const std::string pool_cdi = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360";
    const std::string pool_cdu = "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360";
    struct Row {
        const char *name;
        bool in_cdu;
        std::string from, to;
        std::string want; // slot 0 up to the file name
        int line;
        int mode = 1;
    };
    const Row rows[] = {
        {"a negative block balance", false, block_a, "Block  $ -6000000 at 5.500000000",
         "Incorrect syntax at \"-6000000\". Illegal negative number", 10},
        {"a block balance of 1e20", false, block_a, "Block  $ 1e20 at 5.500000000",
         "Block 1 balance (100000000000000000000.00) exceeds the largest balance (1000000000000000)", 10},
        {"a coupon of 20 nines", false, block_a, "Block  $ 6000000.00 at 99999999999999999999",
         "Block 1 coupon (100000000000000000000.000000) exceeds the largest coupon (1000000)", 10},
        {"a pool balance of 1e20", false, pool_cdi, "M POOL1 FNMA 00 5.500 1.0 1e20 0.5 0.5 360 360 360",
         "Pool POOL1's original balance (100000000000000000000.00) exceeds the largest balance (1000000000000000)",
         27, 0},
        {"a pool balance of 0", false, pool_cdi, "M POOL1 FNMA 00 5.500 1.0 0 0.5 0.5 360 360 360",
         "Loan POOL1 has zero origbal but non-zero factor", 27, 0},
        {"a remaining term of 0", false, pool_cdi, "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 0 360 360",
         "Loan POOL1 has zero remterm and non-zero factor 1.000000", 27, 0},
        {"a remaining term of -3", false, pool_cdi, "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 -3 360 360",
         "For deal TEST1 loan POOL1 has negative remterm -3", 27, 0},
        {"an update factor of -1 for a block", true, "   0.916666666666667", "   -1",
         "Block 1 has negative factor of (-1.000000000000)", 5},
        {"an update amount of -6000000 for a block", true, "   0.916666666666667", "   AMT -6000000",
         "Block 1 has negative factor of (-1.000000000000)", 5},
        {"an update factor of -1 for the pool", true, pool_cdu, "M POOL1 FNMA 00 5.500 -1 10000000 0.5 0.5 355 355 360",
         "For deal TEST1 loan POOL1 has negative factor -1.000000", 13},
        {"an update pool balance of 0", true, pool_cdu, "M POOL1 FNMA 00 5.500 0.95 0 0.5 0.5 355 355 360",
         "Loan POOL1 has zero origbal but non-zero factor", 13},
        {"an update remaining term of 0", true, pool_cdu, "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 0 355 360",
         "Loan POOL1 has zero remterm and non-zero factor 0.950000", 13},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        std::string base = cdi, update = cdu;
        std::string &text = r.in_cdu ? update : base;
        const size_t at = text.find(r.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, r.from.size(), r.to);
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", base);
        dir.write("cdu/2006/test1.cdu", update);
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        const std::string file = r.in_cdu ? dir / "cdu/2006/TEST1.CDU" : dir / "cdi/TEST1.CDI";
        testsupport::CountdownAlloc count;
        {
            Block b;
            b.misc.qelmmisc_hide_errmsgs = 1;
            QELM *h = qelm_deal(&b.misc, dirs.c_str(), "TEST1", r.mode, r.mode == 1 ? 20200630 : 20200130, 0, 0,
                                nullptr, nullptr);
            EXPECT_EQ(h, nullptr);
            if (h) qelm_free(&h);
            EXPECT_EQ(b.slot(0), r.want + ", (at line " + std::to_string(r.line) + " of file " + file + ")");
            EXPECT_EQ(b.misc.qelmmisc_err_line, r.line);
        }
        EXPECT_EQ(count.outstanding(), 0);
    }
}

// A block line of no balance is a block with nothing to pay: its balance
// is 0 at issue and after the update, not its factor (1.0) read as dollars.
TEST(QelmOpen, ABlockOfNoBalanceHasNoBalance)
{
    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    const std::string cdu = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
    const std::string block_a = "Block  $ 6000000.00 at";
    const char *lines[] = {"Block 0 at", "Block  $ 0 at", "Block  $ 1e-320 at"};
    for (const char *line : lines) {
        for (int mode : {0, 1}) {
            SCOPED_TRACE(std::string(line) + " mode " + std::to_string(mode));
            std::string base = cdi;
            base.replace(base.find(block_a), block_a.size(), line);
            testsupport::TempDir dir;
            std::filesystem::create_directories(dir / "cdi");
            std::filesystem::create_directories(dir / "cdu/2006");
            dir.write("cdi/test1.cdi", base);
            dir.write("cdu/2006/test1.cdu", cdu);
            const std::string dirs = dir / "cdi" + " " + dir / "cdu";
            Block b;
            QELM *h = qelm_deal(&b.misc, dirs.c_str(), "TEST1", mode, mode == 1 ? 20200630 : 20200130, 0, 0, nullptr,
                                nullptr);
            ASSERT_NE(h, nullptr) << b.slot(0);
            const CMO *c = h->qelm_cmop;
            EXPECT_EQ(c->cmo_vblocks[1]->pb_balance, 0.0);
            EXPECT_EQ(c->cmo_vtranches[1]->t_bal, 0.0);
            EXPECT_NEAR(c->cmo_vblocks[2]->pb_balance, 4000000.0, 0.01); // B as in the fixture
            qelm_free(&h);
        }
    }
}

} // namespace

namespace {

TEST(QelmOpen, FreeOfABadHandleTakesTheFatalExit)
{
    const testsupport::ChildEnd end = testsupport::run_in_child(
        [] {
            QELM fake{};
            fake.qelm_magic = 12345;
            QELM *h = &fake;
            qelm_free(&h);
            return 0;
        },
        testsupport::Countdown::SYSTEM_ALLOC, 0);
    ASSERT_TRUE(end.ran);
    EXPECT_TRUE(end.fatal);
    EXPECT_EQ(end.message, "QELM_FREE: bad qelmp");
}

} // namespace

namespace {

// The thin deal opened for real, base and update files read: its two
// tranches, their balances after the update (mode 1) or at issue (mode 0),
// the pool and the settlement; the free leaves nothing.
TEST(QelmOpen, TheThinDealOpensForRealInModes1And0)
{
    struct Row {
        int mode;
        double bal_a, bal_b; // A: 6,000,000 x 0.916666666666667 = 5,500,000 after the update
        double pool_bal, pool_factor;
        int pool_remterm;
        long settle;
        long settle_paydate;            // the pay date the settlement is entitled to
        int settle_curper, startper;    // the period before it, the first forecast period
    };
    const Row rows[] = {
        {1, 5500000.0, 4000000.0, 9500000.0, 0.95, 355, 20200630, 20200725, 5, 6},
        {0, 6000000.0, 4000000.0, 10000000.0, 1.0, 360, 20200130, 20200225, 0, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        testsupport::CountdownAlloc count;
        {
            Block b;
            QELM *h = qelm_deal(&b.misc, kDirs.c_str(), "TEST1", r.mode, 20200630, 0, 0, nullptr, nullptr);
            ASSERT_NE(h, nullptr) << b.slot(0) << " | " << b.slot(1);
            EXPECT_EQ(h->qelm_ntranches, 2);
            ASSERT_EQ(h->qelm_vtr_n, 3);
            EXPECT_STREQ(h->qelm_vtr_name[1], "A");
            EXPECT_STREQ(h->qelm_vtr_name[2], "B");
            CMO *c = h->qelm_cmop;
            ASSERT_EQ(c->cmo_ntranches, 2);
            const TRANCHE *a = c->cmo_vtranches[1], *bt = c->cmo_vtranches[2];
            EXPECT_STREQ(a->t_name, "A");
            EXPECT_STREQ(bt->t_name, "B");
            const BLOCK *ba = c->cmo_vblocks[1], *bb = c->cmo_vblocks[2];
            EXPECT_NEAR(ba->pb_origbal * ba->pb_factor, r.bal_a, 0.01);
            EXPECT_NEAR(bb->pb_origbal * bb->pb_factor, r.bal_b, 0.01);
            // The balances the open leaves: the update's (or the issue's)
            // in the blocks and tranches, the issue's as original balance.
            EXPECT_NEAR(ba->pb_balance, r.bal_a, 0.01);
            EXPECT_NEAR(bb->pb_balance, r.bal_b, 0.01);
            EXPECT_NEAR(a->t_bal, r.bal_a, 0.01);
            EXPECT_NEAR(bt->t_bal, r.bal_b, 0.01);
            EXPECT_NEAR(a->t_origbal, 6000000.0, 0.01);
            EXPECT_NEAR(bt->t_origbal, 4000000.0, 0.01);
            EXPECT_NEAR(a->t_factor, r.bal_a / 6000000.0, 1e-12);
            EXPECT_NEAR(c->cmo_deal_origbal, 10000000.0, 0.01);
            const POOL_INFO *pip = c->cmo_mpip;
            ASSERT_NE(pip, nullptr);
            EXPECT_EQ(pip->pi_nextp, nullptr);
            EXPECT_NEAR(pip->pi_curbal, r.pool_bal, 0.01);
            EXPECT_NEAR(pip->pi_factors[0], r.pool_factor, 1e-12);
            EXPECT_EQ(pip->pi_remterm, r.pool_remterm);
            EXPECT_EQ(c->cmo_settle_date, r.settle); // at issue the deal's own settlement
            EXPECT_EQ(c->cmo_settle_paydate, r.settle_paydate);
            EXPECT_EQ(c->cmo_settle_curper, r.settle_curper);
            EXPECT_EQ(c->cmo_startper, r.startper);
            EXPECT_EQ(c->cmo_settle_to_start_npers, 0);
            qelm_free(&h);
            EXPECT_EQ(h, nullptr);
        }
        EXPECT_EQ(count.outstanding(), 0);
    }
}

} // namespace

namespace {

// The real open of the thin deal's files.
TEST(QelmOpen, EveryFailedAllocationOfTheRealOpenLeavesNothing)
{
    expect_every_failed_allocation_leaves_nothing();
}

} // namespace
