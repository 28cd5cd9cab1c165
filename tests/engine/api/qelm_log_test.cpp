// The clean-up log of a deal: the two header lines at open, one row per
// clean-up payment of at least the threshold in the fixed row format, the
// default file name taken from the deal name, and the replacement of the
// file by a second open.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "engine/cfrun/cmoi_talk.h"
#include "engine/api/qelm.h"
#include "support/tempdir.h"
#include "support/thin_open.h"

namespace {

// 68 characters and a newline each.
const std::string kHeader = "Deal        Action    Per      Date       Speed      $Amount    Bond\n"
                            "----        ------    ---      ----       -----      -------    ----\n";

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(QelmLog, HeaderAtOpenAndARowPerCleanupOfAtLeastTheThreshold)
{
    testsupport::ThinDealOpen o;
    ASSERT_NE(o.h, nullptr);
    testsupport::TempDir dir;
    const std::string path = dir / "clean.log";
    EXPECT_EQ(kHeader.size(), 2u * 69u);
    ASSERT_EQ(qelm_open_log(o.h, path.c_str(), 0, 0, 0, 0, 100.0), 0);
    CMO *cmop = o.h->qelm_cmop;
    cmop->cmo_curper = 3;
    cmop->cmo_curdate = 20200825;
    cmop->cmo_speed_vect[0] = cmop->cmo_speed_vect[1] = 6.0;
    cm_log_action(cmop, "CLEANUP", 99.99, "A"); // below the threshold: no row
    cm_log_action(cmop, "CLEANUP", 100.0, "A");
    qelm_close_log(o.h);
    cm_log_action(cmop, "CLEANUP", 500.0, "A"); // closed: nothing
    // "%8.8s   %8.8s   %3d  %8ld  %f   %10.2f    %s\n", field by field.
    const std::string row = std::string("   TEST1") + "   " + " CLEANUP" + "   " + "  3" + "  " + "20200825" + "  " +
                            "6.000000" + "   " + "    100.00" + "    " + "A\n";
    EXPECT_EQ(slurp(path), kHeader + row);
}

TEST(QelmLog, ThresholdZeroLogsEveryCleanupAndASecondOpenReplacesTheFile)
{
    testsupport::ThinDealOpen o;
    ASSERT_NE(o.h, nullptr);
    testsupport::TempDir dir;
    const std::string first = dir / "first.log", second = dir / "second.log";
    ASSERT_EQ(qelm_open_log(o.h, first.c_str(), 0, 1, 0, 0, 0.0), 0);
    CMO *cmop = o.h->qelm_cmop;
    cmop->cmo_curper = 12;
    cmop->cmo_curdate = 20210125;
    cmop->cmo_speed_vect[0] = cmop->cmo_speed_vect[1] = 15.0;
    cm_log_action(cmop, "CLEANUP", 0.0, "BLOCK_NAME_LONG");
    cm_log_action(cmop, "CLEANUP", 1234567.891, "B");
    // The second open closes the first log.
    ASSERT_EQ(qelm_open_log(o.h, second.c_str(), 0, 0, 0, 0, 0.0), 0);
    EXPECT_EQ(slurp(first), kHeader +
                                "   TEST1    CLEANUP    12  20210125  15.000000         0.00    BLOCK_NAME_LONG\n"
                                "   TEST1    CLEANUP    12  20210125  15.000000   1234567.89    B\n");
    ASSERT_EQ(qelm_open_log(o.h, second.c_str(), 0, 0, 0, 0, 0.0), 0);
    qelm_close_log(o.h);
    EXPECT_EQ(slurp(second), kHeader);
    // A file that cannot be opened: 1, and no error on the deal.
    EXPECT_EQ(qelm_open_log(o.h, (dir / "no/such/dir/x.log").c_str(), 0, 0, 0, 0, 0.0), 1);
    EXPECT_EQ(qelm_errinfo(o.h), nullptr);
}

TEST(QelmLog, DefaultNameFromTheDealName)
{
    // Opened without a name: the file lands in the working directory.
    testsupport::ThinDealOpen o;
    ASSERT_NE(o.h, nullptr);
    testsupport::TempDir dir;
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    const int rc = qelm_open_log(o.h, nullptr, 0, 0, 0, 0, 0.0);
    qelm_close_log(o.h);
    ASSERT_EQ(chdir(cwd), 0);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(slurp(dir / "test1.log").empty() ? slurp(dir / "TEST1.log") : slurp(dir / "test1.log"), kHeader);
}

} // namespace
