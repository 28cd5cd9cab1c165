// A parent's pool backed by a child tranche whose class pays interest in
// kind, opened through the interface: the tree of tests/data/linkpik read
// at its January 2020 update (figures from its expected_figures.py). The
// pool takes the amount the child reported paid in kind as its start
// balance; a credit-default swap on the pool leaves that amount out of the
// balance it covers and asks the child for the tranche results it covers.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "tests/support/edit_deal.h"
#include "tests/support/tempdir.h"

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
