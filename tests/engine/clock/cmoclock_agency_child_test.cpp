// A Fannie Mae deal dates its child deals from the 25th of its anchor month
// unless it names a child first pay date. Fixture: tests/data/treeclock,
// TEST2 holding TEST1's tranche A, both paying on the 25th; the copy here
// moves TEST2's payments to the 18th (delay 17) and, in one row, marks it
// AGENCY_FNM on its first line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/load/cmodealref.h"
#include "engine/runtime/cmo.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"

namespace {

void rewrite(const std::string &path, const std::string &from, const std::string &to)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    std::string body = text.str();
    const size_t at = body.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    body.replace(at, from.size(), to);
    std::ofstream(path, std::ios::trunc) << body;
}

TEST(AgencyChildClock, FannieMaeDealDatesItsChildrenFromThe25th)
{
    // Hand computation: TEST2's anchor is 20200218 (period 1). Dated from
    // the anchor, TEST1's pay date on its day 25 is the last 25th on or
    // before it, 20200125, TEST1's period 0: the child is one period
    // behind. Dated from the 25th of the anchor month, it is 20200225,
    // TEST1's period 1: no offset.
    struct Row {
        bool fnm;
        long child_first;
        int diff;
    } rows[] = {{false, 20200125, -1}, {true, 20200225, 0}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.fnm ? "AGENCY_FNM" : "no agency keyword");
        testsupport::TempDir dir;
        namespace fs = std::filesystem;
        fs::copy(std::string(TEST_DATA_DIR) + "/treeclock/cdi", dir / "cdi", fs::copy_options::recursive);
        fs::copy(std::string(TEST_DATA_DIR) + "/treeclock/cdu", dir / "cdu", fs::copy_options::recursive);
        const std::string cdi = dir / "cdi/test2.cdi";
        rewrite(cdi, "Delay 24  Dated 20200101  Next 20200225", "Delay 17  Dated 20200101  Next 20200218");
        if (r.fnm) rewrite(cdi, "! TEST2.CDI", "! TEST2.CDI AGENCY_FNM");
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = dir / "cdi " + dir / "cdu";
        QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST2", 0, 20200130, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        CMO *parent = h->qelm_cmop;
        EXPECT_EQ(parent->cmo_curper_anchor_date, 20200218);
        EXPECT_EQ(cm_deal_paydate_to_child_paydate(parent, 20200218, "TEST1", 25), r.child_first);
        CMO *child = nullptr;
        for (DEALREF *drp = parent->cmo_dealrefp; drp && !child; drp = drp->dr_next) child = drp->dr_child;
        ASSERT_NE(child, nullptr);
        EXPECT_EQ(cm_diff_curper(parent, child), r.diff);
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
}

} // namespace
