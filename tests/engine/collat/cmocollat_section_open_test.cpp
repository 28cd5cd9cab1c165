// What the collateral section does after its lines, seen through the
// fixture deal TEST1 of tests/data/thin opened by the interface with a
// one-line change of its files: full pools and R lines offered to the
// conversion into lines backed by their underlying deal, repline pools
// offered to the host's override-asset hook, and loans read as phases.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/countdown_alloc.h"
#include "support/tempdir.h"
#include "tests/support/fileio.h"
#include "sys/commutil_mem.h"

namespace {

const std::string kCdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
const std::string kCdu = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
// The update file's one collateral line, which gives the deal its pool.
const std::string kCduLine = "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360";

std::string replaced(std::string text, const std::string &from, const std::string &to)
{
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// TEST1 written into a temporary directory (with further files when a
// test adds them) and opened in mode 1 at 20200630, failures returned.
struct ThinVariant {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    ThinVariant()
    {
        qelm_init();
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
    }
    ~ThinVariant()
    {
        if (h) qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
        qelm_finalize();
    }
    ThinVariant(const ThinVariant &) = delete;
    ThinVariant &operator=(const ThinVariant &) = delete;
    void write(const std::string &rel, const std::string &text) { dir.write(rel, text); }
    bool open(const std::string &cdi, const std::string &cdu)
    {
        write("cdi/test1.cdi", cdi);
        write("cdu/2006/test1.cdu", cdu);
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        return h != nullptr;
    }
    std::string msg() const
    {
        std::string all;
        for (int i = 0; i < 4; i++) all += std::string(misc.qelmmisc_errmsg[i] ? misc.qelmmisc_errmsg[i] : "") + " | ";
        return all;
    }
    CMO *deal() const { return h->qelm_cmop; }
};

// ---- Full pools and R lines ----

// A MEGA pool marks the top deal as holding mega lines whether or not
// full pools are exploded; a plain pool is no mega line. Exploded, a MEGA
// pool is offered to the conversion, which looks for the update file of
// the month of the underlying deal M#POOL1 (agency FNMA gives the letter
// M). Without that file the pool keeps its line, marked 0x40 (update
// files incomplete) on a servicing record made for the mark, and the deal
// opens. With it the pool becomes a reference to M#POOL1, whose master
// base file the fixture does not hold.
TEST(CollatSectionOpen, FullPoolOfferedToTheConversion)
{
    const struct Row {
        const char *name;
        const char *keyword; // added to the update file's pool line
        int explode;
        bool underlying_cdu;
        const char *failure; // nullptr: the deal opens
        int full_pools; // counted, and the top deal's mark of mega lines
        bool marked;    // the pool has the servicing record made for the mark
    } rows[] = {
        {"plain pool, exploded", "", 1, false, nullptr, 0, false},
        {"MEGA pool, not exploded", " MEGA", 0, false, nullptr, 1, false},
        {"MEGA pool, exploded, no update file of the underlying deal", " MEGA", 1, false, nullptr, 1, true},
        {"MEGA pool, exploded, update file of the underlying deal", " MEGA", 1, true,
         "Couldn't find deal M#POOL1 which backs TEST1", 1, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ThinVariant d;
        d.misc.qelmmisc_explode_pools = r.explode;
        if (r.underlying_cdu) d.write("cdu/2006/m#pool1.cdu", kCdu);
        const bool opened = d.open(kCdi, replaced(kCdu, kCduLine, kCduLine + r.keyword));
        if (r.failure) {
            EXPECT_FALSE(opened);
            EXPECT_NE(d.msg().find(r.failure), std::string::npos) << d.msg();
            continue;
        }
        ASSERT_TRUE(opened) << d.msg();
        const CMO *c = d.deal();
        EXPECT_EQ(c->cmo_n_full_pools, r.full_pools);
        EXPECT_EQ(c->cmo_has_mega_lines, r.full_pools);
        const POOL_INFO *pip = c->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        EXPECT_STREQ(pip->pi_pnum, "POOL1");
        if (r.marked) {
            EXPECT_NE(pip->pi_servp, nullptr);
        } else {
            EXPECT_EQ(pip->pi_servp, nullptr);
        }
        EXPECT_EQ(c->cmo_dealrefp, nullptr);
    }
}

// An R line is a line backed by the deal its loan id names, through the
// tranche its pool type names: here POOL1, a copy of TEST1 whose first
// tranche is "00" of 10,000,000, at its update factor 0.916666666666667,
// 9,166,666.67 this month.
TEST(CollatSectionOpen, RLineIsBackedByItsDeal)
{
    ThinVariant d;
    std::string child = replaced(kCdi, "! TEST1.CDI", "! POOL1.CDI");
    child = replaced(child, "Tranche \"A\" SEQ\n   Block  $ 6000000.00", "Tranche \"00\" SEQ\n   Block  $ 10000000.00");
    child = replaced(child, "( \"A\", \"B\" )", "( \"00\", \"B\" )");
    d.write("cdi/pool1.cdi", child);
    d.write("cdu/2006/pool1.cdu", replaced(kCdu, "Block 1 \"A\"", "Block 1 \"00\""));
    ASSERT_TRUE(d.open(kCdi, replaced(kCdu, kCduLine, "R" + kCduLine.substr(1)))) << d.msg();
    const POOL_INFO *pip = d.deal()->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(pip->pi_cftype, 32);
    ASSERT_NE(pip->pi_cmop, nullptr);
    EXPECT_STREQ(pip->pi_cmop->cmo_dealname, "POOL1");
    EXPECT_NEAR(pip->pi_curbal, 10000000.0 * 0.916666666666667, 0.01);
}

// ---- Repline pools ----

// "pool number/pool type" of the pool at each call of the hook.
std::vector<std::string> g_seen;

int record_override_asset(QELM *, void *poolp)
{
    const POOL_INFO *pip = (const POOL_INFO *)poolp;
    g_seen.push_back(std::string(pip->pi_pnum) + "/" + pip->pi_type);
    return 0;
}

// Loan data naming the deal and tranche the pool repeats make the pool a
// repline: after the section it is shown to the host's override-asset
// hook under those names, and gets its own back when the host does not
// take it.
TEST(CollatSectionOpen, ReplinePoolShownToTheHost)
{
    g_seen.clear();
    // Loan data load the environment's rating agencies, which the handle
    // takes only when asked for all of them.
    char vars[] = "$_MAKE_ALL_RATING_AGENCIES";
    ThinVariant d;
    d.misc.qelmmisc_alteruse.altu_predefined_vars = vars;
    d.misc.qelmmisc_alteruse.altu_override_asset_parse_fcn = (QELM_HOOK_FCN)(void (*)(void))record_override_asset;
    const std::string line = kCduLine + " ASSET_INFO NORVA_DEALNAME \"RDEAL\" NORVA_TRNAME \"A1\"";
    ASSERT_TRUE(d.open(kCdi, replaced(kCdu, kCduLine, line))) << d.msg();
    EXPECT_EQ(g_seen, std::vector<std::string>{"RDEAL/A1"});
    const POOL_INFO *pip = d.deal()->cmo_mpip;
    EXPECT_STREQ(pip->pi_pnum, "POOL1");
    EXPECT_STREQ(pip->pi_type, "00");
    EXPECT_EQ(pip->pi_cmop, nullptr);
}

// A repline pool whose own name is longer than the pool's name field (held
// in its long form) and that the host takes: the pool keeps the repline's
// names, and the long-name copy of its own name is released, not lost.
int take_override_asset(QELM *q, void *poolp)
{
    const POOL_INFO *pip = (const POOL_INFO *)poolp;
    g_seen.push_back(std::string(pip->pi_pnum) + "/" + pip->pi_type);
    q->qelm_ovrd_asset_reqp->ovrdps_answer_mode = 2; // the host serves the asset
    return 0;
}

TEST(CollatSectionOpen, ReplinePoolTakenByTheHostKeepsNoOldName)
{
    g_seen.clear();
    testsupport::CountdownAlloc alloc;
    const long before = alloc.outstanding();
    {
        char vars[] = "$_MAKE_ALL_RATING_AGENCIES";
        ThinVariant d;
        d.misc.qelmmisc_alteruse.altu_predefined_vars = vars;
        d.misc.qelmmisc_alteruse.altu_override_asset_parse_fcn = (QELM_HOOK_FCN)(void (*)(void))take_override_asset;
        const std::string name = "POOL1_WITH_A_LONG_NAME_01";
        const std::string line =
            replaced(kCduLine, "POOL1", name) + " ASSET_INFO NORVA_DEALNAME \"RDEAL\" NORVA_TRNAME \"A1\"";
        ASSERT_TRUE(d.open(kCdi, replaced(kCdu, kCduLine, line))) << d.msg();
        EXPECT_EQ(g_seen, std::vector<std::string>{"RDEAL/A1"});
        EXPECT_STREQ(d.deal()->cmo_mpip->pi_pnum, "RDEAL");
    }
    EXPECT_EQ(alloc.outstanding(), before);
}

// ---- Loans read as phases ----

// Two phase lines of POOL1 in the update file (each half the balance):
// the phases of one loan must share a group; phases of one group with
// balance make the loan their weighted average, servicing record included,
// and the deal opens. A phase without factor, or one whose balance counts
// as interest, is not averaged: a loan with no other phase leaves the
// section as read, its servicing record holding the phases.
TEST(CollatSectionOpen, LoanOfPhases)
{
    const std::string phases = "DEFINE PHASE \"NORM\" \"HYPER\"\n";
    const std::string as_interest = "DEFINE PHASE BALANCE_AS_INTEREST \"HYPER\"\n";
    const std::string norm = "M POOL1 FNMA 00 PHASE \"NORM\" 5.500 0.95 5000000 0.5 0.5 355 355 360";
    const std::string hyper = "M POOL1 FNMA 00 PHASE \"HYPER\" 5.500 0.95 5000000 0.5 0.5 355 355 360";
    const std::string norm_paid = replaced(norm, " 0.95 ", " 0 ");
    const struct Row {
        const char *name;
        std::string defines, lines;
        const char *failure;
    } rows[] = {
        {"phases of groups 0 and 2", phases, norm + "\n" + hyper + " GROUP 2",
         "All PHASES of a loan must belong to same group -- POOL1"},
        {"phases of one group", phases, norm + "\n" + hyper, nullptr},
        {"a phase without factor and one counted as interest", phases + as_interest, norm_paid + "\n" + hyper,
         nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        ThinVariant d;
        const std::string cdi = replaced(kCdi, "! Tranche \"A\" SEQ", r.defines + "!\n! Tranche \"A\" SEQ");
        const bool opened = d.open(cdi, replaced(kCdu, kCduLine, r.lines));
        if (r.failure) {
            EXPECT_FALSE(opened);
            EXPECT_NE(d.msg().find(r.failure), std::string::npos) << d.msg();
            continue;
        }
        ASSERT_TRUE(opened) << d.msg();
        const POOL_INFO *pip = d.deal()->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        ASSERT_NE(pip->pi_servp, nullptr);
        EXPECT_NE(pip->pi_servp->cmpiserv_phasep, nullptr);
    }
}

} // namespace
