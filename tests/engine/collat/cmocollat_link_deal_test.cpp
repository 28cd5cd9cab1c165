// A parent's pool backed by a child tranche whose class pays interest in
// kind, opened through the interface: the tree of tests/data/linkpik read
// at its January 2020 update (figures from its expected_figures.py). The
// pool takes the amount the child reported paid in kind as its start
// balance; a credit-default swap on the pool leaves that amount out of the
// balance it covers and asks the child for the tranche results it covers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/results/cmodskio.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "tests/support/edit_deal.h"
#include "tests/support/pool_rows.h"
#include "tests/support/tempdir.h"
#include "tests/support/thinirr_hist.h"
#include "tests/support/thin_variant.h"

namespace {


std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// LINKPIK with one more collateral line after its pool, in its deal file
// and its update: the tree written into a temporary directory and opened
// at the update with error checking at the given level.
// The parent of another fixture holding the same pool (tests/data/contribpik:
// CONTRIB3 at its June 2020 update) is written the same way.
struct ParentFiles {
    const char *data, *deal, *file, *month;
    long settle;
};
constexpr ParentFiles kLinkpik = {"linkpik", "LINKPIK", "linkpik", "2001", 20200131};
constexpr ParentFiles kContribpik = {"contribpik", "CONTRIB3", "contrib3", "2006", 20200630};

struct SwapTree {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    SwapTree(const std::string &line, int level, const ParentFiles &pf = kLinkpik)
    {
        const std::string data = std::string(TEST_DATA_DIR) + "/" + pf.data;
        const std::string month = std::string("cdu/") + pf.month;
        mkdir((dir / "cdi").c_str(), 0700);
        mkdir((dir / "cdu").c_str(), 0700);
        mkdir((dir / month).c_str(), 0700);
        dir.write("cdi/pikchild.cdi", slurp(data + "/cdi/pikchild.cdi"));
        dir.write(month + "/pikchild.cdu", slurp(data + "/" + month + "/pikchild.cdu"));
        const std::string pool = "C PIKCHILD FNMA B 1250000\n";
        for (const std::string &f : {"cdi/" + std::string(pf.file) + ".cdi", month + "/" + pf.file + ".cdu"}) {
            std::string text = slurp(data + "/" + f);
            const size_t at = text.find(pool);
            EXPECT_NE(at, std::string::npos) << f;
            if (at != std::string::npos) text.insert(at + pool.size(), line + "\n");
            dir.write(f, text);
        }
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_error_checking_level = level;
        const std::string dirs = (dir / "cdi") + " " + (dir / "cdu");
        h = qelm_deal(&misc, dirs.c_str(), pf.deal, 1, pf.settle, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~SwapTree()
    {
        qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    std::string msg() const
    {
        if (h && h->qelm_cmop) return cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
        return misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
    }
    CMO *child() const { return h->qelm_cmop->cmo_dealrefp->dr_child; }
};

} // namespace

// The pool holds 1,250,000 of B (4,000,000 original), which the update
// puts at 4,012,083.33 with 12,083.33 paid in kind: the pool stands at
// 1,253,776.04 and starts with 3,776.04 paid in kind. (The amount was
// refused before: the child's period records were read only from a result
// store, which a child does not have while its parent is read.)
TEST(ChildTranchePik, PoolStartsWithItsShareOfTheAmountPaidInKind)
{
    testsupport::EditDeal d("linkpik", "LINKPIK", 1, 20200131);
    ASSERT_NE(d.h, nullptr) << d.msg();
    const POOL_INFO *pip = d.c()->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    EXPECT_NEAR(pip->pi_curbal, 1253776.040625, 1e-6);
    ASSERT_NE(pip->pi_servp, nullptr);
    EXPECT_TRUE(pip->pi_servp->cmpiserv_flags & PISERV_PIK);
    ASSERT_NE(pip->pi_servp->cmpiserv_pikp, nullptr);
    EXPECT_NEAR(pip->pi_servp->cmpiserv_pikp->pik_start_bal, 3776.040625, 1e-6);
}

// The same child tranche held by CONTRIB3 (tests/data/contribpik), whose
// deal is read at its June 2020 update, an ordinary update month: B stands
// at factor 1.012084375 with 48,337.50 paid in kind, so the pool of
// 1,250,000 stands at 1,265,105.47 and starts with its share 15,105.47 of
// the amount paid in kind (that fixture's expected_figures.py). The parent
// takes the child's period that matches its own settlement period; with
// that period left at 0 the pool started with nothing paid in kind.
TEST(ChildTranchePik, ParentReadAtAnUpdateMonthTakesItsShareOfTheAmountPaidInKind)
{
    testsupport::EditDeal d("contribpik", "CONTRIB3", 1, 20200630);
    ASSERT_NE(d.h, nullptr) << d.msg();
    const POOL_INFO *pip = d.c()->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    EXPECT_NEAR(pip->pi_curbal, 1265105.46875, 1e-6);
    ASSERT_NE(pip->pi_servp, nullptr);
    ASSERT_NE(pip->pi_servp->cmpiserv_pikp, nullptr);
    EXPECT_NEAR(pip->pi_servp->cmpiserv_pikp->pik_start_bal, 15105.46875, 1e-6);
}

// A CDS on the pool covers its balance less what was paid in kind:
// 1,253,776.04 - 3,776.04 = 1,250,000.00. A notional of the whole balance
// is reported against that figure, naming the amount paid in kind.
TEST(ChildTranchePik, SwapOnThePoolLeavesOutTheAmountPaidInKind)
{
    struct Row {
        const char *notional;
        const char *message; // "" none
    } rows[] = {
        {"1250000", ""},
        {"1250001", ""}, // within the 1.0 the check allows
        {"1253776.04", "Inconsistent CDS/TRS balance (1253776.04) vs Ref asset balance minus ref asset PIK (1253776.04 - "
                       "3776.04 = 1250000.00) with REF_PCT = 100.000000 (pnum=S1)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.notional);
        SwapTree t(std::string("D S1 REF_PNUM PIKCHILD REF_PCT 100 CDS ( ") + row.notional + " 1.0 360 )", 1);
        if (!*row.message) {
            ASSERT_NE(t.h, nullptr) << t.msg();
            EXPECT_EQ(t.msg().find("Inconsistent"), std::string::npos) << t.msg();
        } else {
            EXPECT_NE(t.msg().find(row.message), std::string::npos) << t.msg();
        }
    }
}

// At CONTRIB3's June 2020 update the CDS on its pool covers 1,265,105.47
// less the pool's share 15,105.47 of the amount paid in kind: 1,250,000.00
// (contribpik's expected_figures.py). The deduction reads the child's
// period matching the parent's settlement, the one whose record holds the
// update; with the parent's settlement period left at 0 it read the period
// before, with nothing paid in kind, and the whole balance passed.
TEST(ChildTranchePik, SwapAtAnUpdateMonthLeavesOutTheAmountPaidInKind)
{
    struct Row {
        const char *notional;
        const char *message; // "" none
    } rows[] = {
        {"1250000", ""},
        {"1265105.47", "Inconsistent CDS/TRS balance (1265105.47) vs Ref asset balance minus ref asset PIK (1265105.47 - "
                       "15105.47 = 1250000.00) with REF_PCT = 100.000000 (pnum=S1)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.notional);
        SwapTree t(std::string("D S1 REF_PNUM PIKCHILD REF_PCT 100 CDS ( ") + row.notional + " 1.0 360 )", 1, kContribpik);
        if (!*row.message) {
            ASSERT_NE(t.h, nullptr) << t.msg();
            EXPECT_EQ(t.msg().find("Inconsistent"), std::string::npos) << t.msg();
        } else {
            EXPECT_NE(t.msg().find(row.message), std::string::npos) << t.msg();
        }
    }
}

// What the CDS covers decides which of the child's tranche results are
// kept for it: interest shortfalls (INTSHORTTOACCUM 17, INTSHORTPAIDBACK
// 15) or implied writedowns (UNREALIZED_WRITEDOWNACCUM 35,
// IMPLIED_WRITEDOWN 36). The child asks for none of them itself.
TEST(ChildTranchePik, SwapCoverageAsksTheChildForItsResults)
{
    struct Row {
        const char *covers;
        int intshort, loss;
    } rows[] = {
        {"", 0, 0},
        {" COVERS INTSHORT", 2, 0},
        {" COVERS INTSHORT FIXED_CAP", 2, 0},
        {" COVERS LOSS IMPLIED_WRITEDOWN", 0, 2},
        {" COVERS LOSS WRITEDOWN", 0, 0},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.covers);
        SwapTree t(std::string("D S1 REF_PNUM PIKCHILD REF_PCT 100 CDS ( 1250000 1.0 360") + row.covers + " )", 0);
        ASSERT_NE(t.h, nullptr) << t.msg();
        const unsigned char *req = t.child()->cmo_vect_requested;
        EXPECT_EQ(req[17], row.intshort);
        EXPECT_EQ(req[15], row.intshort);
        EXPECT_EQ(req[35], row.loss);
        EXPECT_EQ(req[36], row.loss);
    }
}

// A child tranche's record at a known period, as the parent's link reads
// it while the child has no result store yet, is the record the child's
// run then stores for that period. The tree: the thin deal with the IRR
// account "I1" (tests/data/thinirr) and the update files of May and June
// 2020 of tests/data/hist, which give I1 456,789.12 and 432,109.87, read
// with its collateral tranche COLLAT and four months of known history:
// the walk finds no update before May, so February to April are rebuilt
// from May's record (tests/data/hist/expected_figures.py). There A and B
// stand at their May beginning balances 6,000,000 and 4,000,000 (balance
// and notional balance alike, from the month's beginning balance and
// beginning notional), COLLAT at the collateral's beginning balance
// 9,500,000 (its notional too) and I1 at its balance 456,789.12. The link
// read the month's beginning balance of a bond for every tranche and
// field: 0 for COLLAT and I1, whose records carry no such field. The
// result store keeps the balance, which the run's record of each period
// must match.
TEST(ChildTrancheKnownRecord, LinkReadsTheRecordTheRunStores)
{
    testsupport::ThinirrHistDeal deal;
    QELM *h = deal.h;
    ASSERT_NE(h, nullptr) << deal.open_msg();
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    ASSERT_EQ(c->cmo_v_scen_dskiop, nullptr); // no result store yet, as while a parent links
    int collat = 0, irr = 0;
    for (const TRANCHE *t = c->cmo_first_trp; t; t = t->t_next) {
        if (std::string(t->t_name) == "COLLAT") collat = t->t_trancheno;
        if (t->t_irr) irr = t->t_trancheno;
    }
    ASSERT_GT(collat, 0);
    ASSERT_GT(irr, 0);
    const int may = cm_cdu_date_to_curper(c, 20200501);
    ASSERT_EQ(c->cmo_hist_first_stored, cm_hist_index(c, may, nullptr));
    struct Row {
        int trancheno;
        double bal, notional; // before May; notional < 0: not checked
    } rows[] = {
        {1, 6000000.0, 6000000.0},
        {2, 4000000.0, 4000000.0},
        {collat, 9500000.0, 9500000.0},
        {irr, 456789.12, -1.0},
    };
    auto linked = [c](int t, int p, int f) { return cm_child_tranche_field_at(c, c, c->cmo_vtranches[t], p, f); };
    double at_link[4][4][2];
    for (const Row &r : rows)
        for (int p = may - 3; p <= may; p++) {
            at_link[&r - rows][p - (may - 3)][0] = linked(r.trancheno, p, 3);
            at_link[&r - rows][p - (may - 3)][1] = linked(r.trancheno, p, 11);
        }
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    for (const Row &r : rows)
        for (int p = may - 3; p <= may; p++) {
            SCOPED_TRACE("tranche " + std::to_string(r.trancheno) + " period " + std::to_string(p));
            const double *got = at_link[&r - rows][p - (may - 3)];
            if (p < may) {
                EXPECT_NEAR(got[0], r.bal, 1e-6);
                if (r.notional >= 0) {
                    EXPECT_NEAR(got[1], r.notional, 1e-6);
                }
            }
            cm_read_tranche_extended(c, r.trancheno, p, 0, 1.0);
            EXPECT_NEAR(got[0], c->cmo_dskiot[3], 1e-6);
        }
}

// A pool backed by a child tranche that does not write its losses down
// (NO_WRITEDOWN) keeps the tranche's unrealised writedowns: its servicing
// record carries bit 0x200 (the bit the collateral run, redemption, the
// loan functions and a swap's implied-writedown loss read), the parent
// gets collateral flag 64 and the child keeps the results the pool reads
// (two run levels raised to 2). The tree of tests/data/contribpik read at
// its June 2020 update, B's tranche line as given and with NO_WRITEDOWN;
// nothing set the bit before.
TEST(ChildTrancheWritedowns, PoolBackedByANoWritedownTrancheKeepsItsWritedowns)
{
    struct Row {
        const char *tranche_line;
        bool keeps;
    } rows[] = {
        {"! Tranche \"B\" SEQ", false},
        {"! Tranche \"B\" SEQ NO_WRITEDOWN", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.tranche_line);
        testsupport::TempDir dir;
        const std::string data = std::string(TEST_DATA_DIR) + "/contribpik/";
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/pikchild.cdi",
                  testsupport::with_line(slurp(data + "cdi/pikchild.cdi"), "! Tranche \"B\" SEQ", row.tranche_line));
        for (const char *f : {"cdi/contrib3.cdi", "cdu/2006/contrib3.cdu", "cdu/2006/pikchild.cdu"})
            dir.write(f, slurp(data + f));
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        QELM *h = qelm_deal(&misc, dirs.c_str(), "CONTRIB3", 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        CMO *c = h->qelm_cmop;
        const POOL_INFO *pip = c->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        ASSERT_NE(pip->pi_servp, nullptr); // B pays in kind: the pool has its record either way
        EXPECT_EQ((pip->pi_servp->cmpiserv_flags & PISERV_WRITEDOWN) != 0, row.keeps);
        EXPECT_EQ((c->cmo_child_collat_flags & 64) != 0, row.keeps);
        const CMO *child = c->cmo_dealrefp->dr_child;
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(child->cmo_run_levels[0] >= 2 && child->cmo_run_levels[1] >= 2, row.keeps);
        EXPECT_NEAR(pip->pi_curbal, 1265105.46875, 1e-6); // the balance is B's either way
        qelm_free(&h);
        for (char *&m : misc.qelmmisc_errmsg)
            if (m) norvasys_free(m, 0, nullptr, nullptr), m = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
}

namespace {

// The tree of tests/data/contribpik read at its June 2020 update with a
// credit-default swap S1 on the pool (the line given), B's tranche line
// and B's factor line in the child's update as given, S1's own coupon
// lowered to 0.5 so that the swap's premium covers it (the pool's interest
// is paid in kind), run at 6 % CPR with the pools' flows recorded (the
// run's message kept).
struct SwapRun {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    int err = -1;
    std::string text;
    SwapRun(const std::string &swap, const char *tranche_line, const char *factor_line)
    {
        const std::string data = std::string(TEST_DATA_DIR) + "/contribpik/";
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        const std::string pool = "C PIKCHILD FNMA B 1250000";
        dir.write("cdi/pikchild.cdi",
                  testsupport::with_line(slurp(data + "cdi/pikchild.cdi"), "! Tranche \"B\" SEQ", tranche_line));
        dir.write("cdu/2006/pikchild.cdu",
                  testsupport::with_line(slurp(data + "cdu/2006/pikchild.cdu"), "1.012084375 ACCUM_INTSHORTFALL 48337.50",
                                         factor_line));
        std::string parent = testsupport::with_line(slurp(data + "cdi/contrib3.cdi"), pool, pool + "\n" + swap);
        dir.write("cdi/contrib3.cdi", testsupport::with_line(parent, "at 5.500000000", "at 0.500000000"));
        dir.write("cdu/2006/contrib3.cdu",
                  testsupport::with_line(slurp(data + "cdu/2006/contrib3.cdu"), pool, pool + "\n" + swap));
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_error_checking_level = 1;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "CONTRIB3", 1, 20200630, 0, 0, nullptr, nullptr);
        if (!h) {
            text = misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
            return;
        }
        h->qelm_return_if_error = 1;
        testsupport::seen_pools().clear();
        qelm_get_collat_cf(h, testsupport::record_pool, nullptr);
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        err = cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
        text = cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
        qelm_get_collat_cf(h, nullptr, nullptr);
    }
    ~SwapRun()
    {
        qelm_free(&h);
        for (char *&m : misc.qelmmisc_errmsg)
            if (m) norvasys_free(m, 0, nullptr, nullptr), m = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
};

} // namespace

// A swap on a pool backed by a child tranche reads the pool's period as the
// pool ends it: the pool records its periods for its swaps. The CDS on 100 %
// of the pool keeps the pool's balance each period (it read an unrecorded
// period before, a balance of 0, and the deal ran short by the whole
// notional: "SWAP asset S1 pays before reference asset PIKCHILD"). Covering
// implied writedowns of a reference that carries them (B NO_WRITEDOWN, the
// pool's servicing bit 0x200), it covers the balance less the pool's share
// of the child tranche's unrealised writedowns: the child's update gives B's
// block AUW 23,456.78, the pool holds 1,250,000 of B's 4,000,000, so the
// swap stands 23,456.78 x 0.3125 = 7,330.24375 below the pool. Covering
// writedowns, or with no AUW, it stands at the pool's balance.
TEST(ChildTrancheSwap, SwapOnAChildBackedPoolFollowsThePoolAndItsWritedowns)
{
    const char *plain = "! Tranche \"B\" SEQ", *no_wd = "! Tranche \"B\" SEQ NO_WRITEDOWN";
    const char *factor = "1.012084375 ACCUM_INTSHORTFALL 48337.50";
    const char *factor_auw = "1.012084375 ACCUM_INTSHORTFALL 48337.50 AUW 23456.78";
    struct Row {
        const char *covers, *tranche_line, *factor_line;
        double below; // the swap's balance below the pool's
    } rows[] = {
        {"", plain, factor, 0.0},
        {"", no_wd, factor_auw, 0.0},
        {" COVERS LOSS WRITEDOWN", no_wd, factor_auw, 0.0},
        {" COVERS LOSS IMPLIED_WRITEDOWN", plain, factor_auw, 0.0}, // the pool carries no writedowns
        {" COVERS LOSS IMPLIED_WRITEDOWN", no_wd, factor, 0.0},
        {" COVERS LOSS IMPLIED_WRITEDOWN", no_wd, factor_auw, 7330.24375},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::string(row.covers) + " / " + row.tranche_line + " / " + row.factor_line);
        SwapRun run(std::string("D S1 REF_PNUM PIKCHILD REF_PCT 100 CDS ( 1250000 1.0 360") + row.covers + " )",
                    row.tranche_line, row.factor_line);
        ASSERT_NE(run.h, nullptr) << run.text;
        // The tree runs short in its last periods whatever the swap does:
        // B's balance grows by what it pays in kind beyond what the child's
        // collateral repays. The swap itself raises nothing.
        EXPECT_EQ(run.text.find("SWAP asset"), std::string::npos) << run.text;
        const testsupport::PoolRows &pool = testsupport::seen_pools()["PIKCHILD"];
        const testsupport::PoolRows &swap = testsupport::seen_pools()["S1"];
        ASSERT_GE(pool.bal.size(), 7u);
        ASSERT_GE(swap.bal.size(), 7u);
        for (size_t k = 1; k <= 6; k++) {
            SCOPED_TRACE("period " + std::to_string(k));
            EXPECT_GT(pool.bal[k], 1250000.0); // B grows by what it pays in kind
            EXPECT_NEAR(swap.bal[k], pool.bal[k] - row.below, 1e-6);
        }
    }
}
