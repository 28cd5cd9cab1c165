// Printable entity names (two held at once, groups with and without a
// name, blocks named "Block n") and the run report file with its header.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/formula_deal.h"
#include "support/tempdir.h"

namespace {

using testsupport::FormulaDeal;

// Checks the printable names that cm_entity_name gives and the header line that
// cm_create_report_file writes, each against a small in-memory deal. One fixture lends the deal a
// group table for the naming tests and takes it back at teardown. The other moves the process into
// a temporary directory, because the report is opened relative to the working directory. Calls
// expected to raise an engine error go through trapped, whose nonzero code and message the tests
// then inspect.
struct GroupsDeal {
    GroupsDeal()
    {
        // Zeroed records leave group_name empty, so groups 0 and 1 print by number; only group 2
        // gets a name.
        for (GROUP *&gp : gps) gp = (GROUP *)calloc(1, sizeof(GROUP));
        snprintf(gps[2]->group_name, sizeof gps[2]->group_name, "SENIOR");
        vg[0] = gps[0];
        vg[1] = gps[1];
        vg[2] = gps[2];
        d.cmop->cmo_vgroupp = vg;
        d.cmop->cmo_max_groupno = 3; // group 3 is a hole
    }
    ~GroupsDeal()
    {
        // The deal member outlives this destructor body, so its pointer is cleared before the
        // groups are freed.
        d.cmop->cmo_vgroupp = nullptr;
        for (GROUP *gp : gps) free(gp);
    }
    FormulaDeal d;
    GROUP *gps[3] = {};
    GROUP *vg[4] = {};
};

TEST(EntityName, Kinds)
{
    GroupsDeal g;
    CMO *cmop = g.d.cmop;
    struct Row {
        int kind, number;
        const char *want;
    } rows[] = {
        {CMO_ENTITY_GROUP, 1, "GROUP \"1\""},      {CMO_ENTITY_GROUP, -4, "GROUP \"0\""},
        {CMO_ENTITY_GROUP, 2, "GROUP \"SENIOR\""}, {CMO_ENTITY_TRANCHE, 3, "TRANCHE \"A\""},
        {CMO_ENTITY_BLOCK, 2, "BLOCK \"A2\""},
    };
    // Group -4 is accepted and printed as group 0, whereas the hole at 3 raises an error below.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.want);
        const char *got = nullptr;
        ASSERT_EQ(g.d.trapped([&] { got = cm_entity_name(cmop, r.kind, r.number); }), 0) << g.d.msg();
        EXPECT_STREQ(got, r.want);
    }
    // A block outside every tranche is named "Block n" and not prefixed.
    cmop->cmo_first_trp->t_block_list->trblk_blockno = 9;
    // With the tranche's first block reference moved to 9, no tranche lists block 1 any more.
    EXPECT_STREQ(cm_entity_name(cmop, CMO_ENTITY_BLOCK, 1), "\"Block 1\"");
    cmop->cmo_first_trp->t_block_list->trblk_blockno = 1;
    // Unknown numbers raise the lookup errors.
    for (int kind : {CMO_ENTITY_GROUP, CMO_ENTITY_TRANCHE, CMO_ENTITY_CLASS}) {
        SCOPED_TRACE(kind);
        EXPECT_NE(g.d.trapped([&] { cm_entity_name(cmop, kind, kind == CMO_ENTITY_GROUP ? 3 : 7); }), 0);
    }
}

TEST(EntityName, TwoNamesHeldAtOnce)
{
    GroupsDeal g;
    CMO *cmop = g.d.cmop;
    // A message naming two groups takes both names before formatting.
    const char *a = cm_entity_name(cmop, CMO_ENTITY_GROUP, 1);
    const char *b = cm_entity_name(cmop, CMO_ENTITY_GROUP, 2);
    char msg[200];
    snprintf(msg, sizeof msg, "%s and %s", a, b);
    // If both calls returned the same buffer, this would read "SENIOR" twice.
    EXPECT_STREQ(msg, "GROUP \"1\" and GROUP \"SENIOR\"");
}

struct InDir {
    InDir()
    {
        // The old directory must be saved before the move; the destructor returns there before
        // dir, a member, is destroyed.
        EXPECT_NE(getcwd(cwd, sizeof cwd), nullptr);
        EXPECT_EQ(chdir(dir.path().c_str()), 0);
    }
    ~InDir() { EXPECT_EQ(chdir(cwd), 0); }
    // A file that can't be opened reads as an empty string, which matches no expected header,
    // since even the shortest is a newline.
    std::string read(const std::string &name)
    {
        std::ifstream in(dir / name);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
    testsupport::TempDir dir;
    char cwd[4096];
};

TEST(RunReportFile, Header)
{
    // The header takes its values from element 1 on: speed 165, default 2.5, severity 35. Elements
    // 2 and 3 of the defaults, 12 and 48, show as Start and End only for kind 'Z'.
    double speeds[4] = {0, 165, 0, 0}, defaults[4] = {0, 2.5, 12, 48}, severity[2] = {0, 35};
    struct Row {
        bool speed, loss;
        unsigned char kind;
        const char *want;
    } rows[] = {
        {true, false, 0, "TESTDEAL --- PSA = 165 %\n"},
        {true, true, 'C', "TESTDEAL --- PSA = 165 % ;   Default= 2.5 % ;   Severity= 35 %\n"},
        {true, true, 'Z', "TESTDEAL --- PSA = 165 % ;   Default= 2.5 %  Start=12  End=48 ;   Severity= 35 %\n"},
        {false, false, 0, "\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.want);
        FormulaDeal d;
        MB *mbp = (MB *)calloc(1, sizeof(MB));
        mbp->mb_vspeeds = r.speed ? speeds : nullptr;
        mbp->mb_loss_type = r.kind;
        mbp->mb_loss_vdefaults = r.loss ? defaults : nullptr;
        // Set in every row, so the first row also shows that severity is not printed without a
        // defaults vector.
        mbp->mb_loss_vseverity = severity;
        d.cmop->cmo_pool_mbp = mbp;
        InDir in;
        FILE *fp = nullptr;
        ASSERT_EQ(d.trapped([&] { fp = cm_create_report_file(d.cmop, "dsr"); }), 0) << d.msg();
        ASSERT_NE(fp, nullptr);
        // Closing flushes the buffered header, so it must come before the read.
        fclose(fp);
        EXPECT_EQ(in.read("testdeal.dsr"), r.want);
        d.cmop->cmo_pool_mbp = nullptr;
        free(mbp);
    }
}

TEST(RunReportFile, RefusedNamesAndOpenFailure)
{
    FormulaDeal d;
    InDir in;
    char *saved = d.cmop->cmo_dealname;
    for (const char *name : {"../up", "sub/deal", "a\\b", ""}) {
        SCOPED_TRACE(name);
        char buf[32];
        snprintf(buf, sizeof buf, "%s", name);
        d.cmop->cmo_dealname = buf;
        EXPECT_NE(d.trapped([&] { cm_create_report_file(d.cmop, "dsr"); }), 0);
        // Matching the text separates a refused name from a failed open, which "sub/deal" would
        // also cause here.
        EXPECT_NE(d.msg().find("may not hold a path"), std::string::npos) << d.msg();
    }
    // The name pointed into the loop's local buffer, so the saved pointer goes back before the
    // deal is used again.
    d.cmop->cmo_dealname = saved;
    // A directory of the file's name cannot be opened for writing.
    ASSERT_EQ(mkdir((in.dir / "testdeal.dsr").c_str(), 0700), 0);
    EXPECT_NE(d.trapped([&] { cm_create_report_file(d.cmop, "dsr"); }), 0);
    // rfind from position 0 tests only the start of the message.
    EXPECT_EQ(d.msg().rfind("Unable to open report file", 0), 0u) << d.msg();
}

} // namespace
