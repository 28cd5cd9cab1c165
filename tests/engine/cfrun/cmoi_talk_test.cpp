// The guarded walk over a deal tree, the debug-output settings and the
// action log, on a tree made in code: top deal T over A and B, and C under
// both A and B.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engine/cfrun/cmoi_talk.h"
#include "engine/api/qelm.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmoload.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmotraverse.h"
#include "tests/support/deal_trap.h"
#include "tests/support/walk_tree.h"

namespace {

using WalkTree = testsupport::WalkTree;

// The tree alone, for tests that make it with a name of their own.
struct NamedTree : testsupport::WalkTree {
    void SetUp() override {}
    void TestBody() override {}
};

const char kCountWalk = 0;

// Each deal once per walk, C too although two parents reach it; an error
// inside a walk leaves the slots as they were, and the next walk again
// visits every deal once.
TEST_F(WalkTree, EachDealOncePerWalkAlsoAfterAnError)
{
    std::map<std::string, int> seen;
    CMO *fail_at = nullptr;
    auto visit = [&](CMO *d) {
        ++seen[d->cmo_dealname];
        if (d == fail_at) cm_errdie(d, CM_ERRLEVEL_FATAL, nullptr, "visit failed", "", "");
        return true;
    };
    const std::map<std::string, int> once = {{"TOPDEAL", 1}, {"DEALA", 1}, {"DEALB", 1}, {"DEALC", 1}};
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        seen.clear();
        ASSERT_EQ(run_trapped(top, [&] { cm_traverse_tree(top, &kCountWalk, false, visit); }), 0) << msg();
        EXPECT_EQ(seen, once);
        expect_slots_free();
    }
    // The error in B's visit stops the walk there (T, A, C and B seen) ...
    seen.clear();
    fail_at = b;
    EXPECT_NE(run_trapped(top, [&] { cm_traverse_tree(top, &kCountWalk, false, visit); }), 0);
    EXPECT_EQ(msg(), "visit failed");
    EXPECT_EQ(seen, once);
    expect_slots_free();
    // ... and the next walk works every deal once again.
    seen.clear();
    fail_at = nullptr;
    ASSERT_EQ(run_trapped(top, [&] { cm_traverse_tree(top, &kCountWalk, false, visit); }), 0) << msg();
    EXPECT_EQ(seen, once);
    expect_slots_free();
    // A walk that starts below the top works only its own subtree.
    seen.clear();
    ASSERT_EQ(run_trapped(top, [&] { cm_traverse_tree(b, &kCountWalk, false, visit); }), 0) << msg();
    EXPECT_EQ(seen, (std::map<std::string, int>{{"DEALB", 1}, {"DEALC", 1}}));
}

// Walks nest on their own levels: ten fit on the main thread, an eleventh
// is refused, and the refusal leaves every level free.
TEST_F(WalkTree, TheEleventhNestedWalkIsRefused)
{
    static const char tags[12] = {};
    struct Row {
        int depth;
        bool ok;
    } rows[] = {{1, true}, {10, true}, {11, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.depth);
        int deepest = 0;
        std::function<void(int)> nest = [&](int level) {
            auto visit = [&](CMO *d) {
                if (d != top) return false;
                deepest = std::max(deepest, level);
                if (level < r.depth) nest(level + 1);
                return false;
            };
            cm_traverse_tree(top, &tags[level], false, visit);
        };
        const int rc = run_trapped(top, [&] { nest(1); });
        if (r.ok) {
            EXPECT_EQ(rc, 0) << msg();
            EXPECT_EQ(deepest, r.depth);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(msg(), "Max level of nested TRAVERSE_RECURSION calls exceeded");
            EXPECT_EQ(deepest, 10);
        }
        expect_slots_free();
    }
}

// The flag digits come off the top: a level above 99999, then above 9999,
// then above 999 each sets its switch and keeps the rest.
TEST_F(WalkTree, DebugLevelsAndTheirFlagDigits)
{
    struct Row {
        int level, level2;
        long lower, upper;
        int want_level, want_level2;
        bool neg, neg2, above_99999, above_9999, above_999, level2_above_999;
    } rows[] = {
        {123456, 5, 1, 20, 456, 5, false, false, true, true, true, false},
        {-1500, 7, 0, 10, 500, 7, true, false, false, false, true, false},
        {42, -2001, 3, -9, 42, 1, false, true, false, false, false, true},
        {99999, 999, 0, 0, 999, 999, false, false, false, true, true, false},
        {100000, 1000, 0, 0, 0, 0, false, false, true, false, false, true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.level);
        ASSERT_EQ(run_trapped(top, [&] { cmo_talk_a_lot(top, r.level, r.level2, r.lower, r.upper); }), 0) << msg();
        const CMO_DBGINFO *d = top->cmo_dbginfop;
        EXPECT_EQ(d->dbginfo_level, r.want_level);
        EXPECT_EQ(d->dbginfo_level2, r.want_level2);
        EXPECT_EQ(d->dbginfo_level_negative, r.neg);
        EXPECT_EQ(d->dbginfo_level2_negative, r.neg2);
        EXPECT_EQ(d->dbginfo_above_99999, r.above_99999);
        EXPECT_EQ(d->dbginfo_above_9999, r.above_9999);
        EXPECT_EQ(d->dbginfo_above_999, r.above_999);
        EXPECT_EQ(d->dbginfo_level2_above_999, r.level2_above_999);
        EXPECT_EQ(d->dbginfo_on, 1);
        EXPECT_EQ(d->dbginfo_value3, 999);
        EXPECT_EQ(d->dbginfo_value4, -1);
        EXPECT_EQ(d->dbginfo_lower, r.lower);
        EXPECT_EQ(d->dbginfo_upper, labs(r.upper));
    }
}

// The settings reach every child deal; a negative upper bound keeps them
// on the deal itself.
TEST_F(WalkTree, DebugSettingsSpreadToEveryChildDeal)
{
    top->cmo_dbginfop->dbginfo_hookp = &misc;
    top->cmo_dbginfop->dbginfo_further = 1;
    ASSERT_EQ(run_trapped(top, [&] { cmo_talk_a_lot(top, 1234, 1001, 5, 60); }), 0) << msg();
    for (CMO *d : {a, b, c}) {
        SCOPED_TRACE(d->cmo_dealname);
        EXPECT_EQ(d->cmo_dbginfop->dbginfo_level, 234);
        EXPECT_EQ(d->cmo_dbginfop->dbginfo_level2, 1);
        EXPECT_EQ(d->cmo_dbginfop->dbginfo_above_999, 1);
        EXPECT_EQ(d->cmo_dbginfop->dbginfo_level2_above_999, 1);
        EXPECT_EQ(d->cmo_dbginfop->dbginfo_on, 1);
        EXPECT_EQ(d->cmo_dbginfop->dbginfo_lower, 5);
        EXPECT_EQ(d->cmo_dbginfop->dbginfo_upper, 60);
        EXPECT_EQ(d->cmo_dbginfop->dbginfo_hookp, &misc);
        EXPECT_EQ(d->cmo_dbginfop->dbginfo_further, 1);
    }
    ASSERT_EQ(run_trapped(top, [&] { cmo_talk_a_lot(top, 7, 8, 0, -70); }), 0) << msg();
    EXPECT_EQ(top->cmo_dbginfop->dbginfo_level, 7);
    EXPECT_EQ(top->cmo_dbginfop->dbginfo_upper, 70);
    EXPECT_EQ(c->cmo_dbginfop->dbginfo_level, 234);
    // The clock view sets its own values and stays on the deal.
    ASSERT_EQ(run_trapped(top, [&] { cmoi_show_clock(top); }), 0) << msg();
    EXPECT_EQ(top->cmo_dbginfop->dbginfo_level, 0);
    EXPECT_EQ(top->cmo_dbginfop->dbginfo_level2, 999);
    EXPECT_EQ(top->cmo_dbginfop->dbginfo_level2_negative, 1);
    EXPECT_EQ(top->cmo_dbginfop->dbginfo_upper, 99999999);
    EXPECT_EQ(a->cmo_dbginfop->dbginfo_level2, 1);
}

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A scratch directory made the working directory for the test's length.
class InScratchDir {
public:
    InScratchDir()
    {
        // Lower case throughout: the log is opened through the case-folding
        // file access.
        static int n = 0;
        dir_ = "/tmp/cmoi_talk_" + std::to_string(getpid()) + "_" + std::to_string(++n);
        EXPECT_EQ(mkdir(dir_.c_str(), 0700), 0);
        char buf[4096];
        old_ = getcwd(buf, sizeof buf);
        EXPECT_EQ(chdir(dir_.c_str()), 0);
    }
    ~InScratchDir()
    {
        EXPECT_EQ(chdir(old_.c_str()), 0);
        std::string cmd = "rm -rf '" + dir_ + "'";
        EXPECT_EQ(system(cmd.c_str()), 0);
    }
    const std::string &dir() const { return dir_; }

private:
    std::string dir_, old_;
};

const char kHeader[] = "Deal        Action    Per      Date       Speed      $Amount    Bond\n"
                       "----        ------    ---      ----       -----      -------    ----\n";

TEST(ActionLog, TheDefaultNameTakesThirtyCharactersOfTheDealName)
{
    InScratchDir scratch;
    NamedTree t;
    t.make("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789"); // 36 characters
    ASSERT_EQ(run_trapped(t.top, [&] { EXPECT_EQ(cmoi_open_log(t.top, nullptr, 0, 0.0), 0); }), 0) << t.msg();
    cmoi_close_log(t.top);
    // The case-folding file access writes the name in lower case.
    EXPECT_EQ(slurp("abcdefghijklmnopqrstuvwxyz0123.log"), kHeader);
    EXPECT_EQ(strlen("Deal        Action    Per      Date       Speed      $Amount    Bond\n"), 69u);
    t.TearDown();
}

TEST(ActionLog, ADealNameThatLeavesTheDirectoryIsRefused)
{
    InScratchDir scratch;
    for (const char *name : {"../UP", "SUB/DEAL", "A..B"}) {
        SCOPED_TRACE(name);
        NamedTree t;
        t.make(name);
        int rc = 0;
        EXPECT_NE(run_trapped(t.top, [&] { rc = cmoi_open_log(t.top, nullptr, 1, 0.0); }), 0);
        EXPECT_EQ(t.msg(), "CMOI_OPEN_LOG: the deal name cannot name a log file; give the log file's name");
        EXPECT_EQ(t.top->cmo_logfp, nullptr);
        t.TearDown();
    }
}

// A shared log reaches every child deal; rows below the threshold are not
// written; closing the top deal's log closes it once and leaves the child
// deals without a stream.
TEST_F(WalkTree, ASharedLogReachesTheChildDealsAndClosesOnce)
{
    InScratchDir scratch;
    const std::string path = scratch.dir() + "/run.log";
    int rc = -1;
    ASSERT_EQ(run_trapped(top, [&] { rc = cmoi_open_log(top, path.c_str(), 1, 100.0); }), 0) << msg();
    EXPECT_EQ(rc, 0);
    for (CMO *d : {a, b, c}) {
        EXPECT_EQ(d->cmo_logfp, top->cmo_logfp) << d->cmo_dealname;
        EXPECT_EQ(d->cmo_log_threshold, 100.0);
    }
    c->cmo_curper = 7;
    c->cmo_curdate = 20250325;
    c->cmo_n_speeds = 1;
    c->cmo_speed_vect[1] = 6.5;
    cm_log_action(c, "CLEANUP", 1234.567, "A1");
    cm_log_action(c, "CLEANUP", 99.99, "A2"); // below the threshold
    cmoi_close_log(top);
    for (CMO *d : {top, a, b, c}) EXPECT_EQ(d->cmo_logfp, nullptr) << d->cmo_dealname;
    // "%8.8s   %8.8s   %3d  %8ld  %f   %10.2f    %s\n", worked by hand.
    EXPECT_EQ(slurp(path), std::string(kHeader) + "   DEALC    CLEANUP     7  20250325  6.500000      1234.57    A1\n");
    // A file that cannot be made answers 1 and leaves no log.
    ASSERT_EQ(run_trapped(top, [&] { rc = cmoi_open_log(top, (scratch.dir() + "/no/such/dir.log").c_str(), 1, 0); }), 0);
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(top->cmo_logfp, nullptr);
}

} // namespace
