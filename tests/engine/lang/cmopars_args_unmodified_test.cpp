// The unmodified-loan functions bound in a deal's formulas: COLL_UNMODIFIED
// marks the deal and the group it names as needing the loans' terms before
// modification, which an ARM line of that group cannot give.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/api/qelm.h"
#include "support/qelm_misc.h"
#include "support/thin_variant.h"

namespace {

using testsupport::thin_text;
using testsupport::with_line;

// The thin deal TEST1 with its one pool of group 0 an ARM (LIBOR_6MO plus
// 2, first reset in month 1, then every 12) in the base and the June 2020
// update file, beside the index history of tests/data/armnet, and a #var
// whose formula reads the named function; opened at the error-checking
// level given. The message of a failed open, up to the record's place.
struct ArmDeal {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    std::string msg;
    ArmDeal(const char *formula, int level)
    {
        const std::string arm = " ARM LIBOR_6MO 2 1 12 1 12 5 1 1 125 45";
        std::string cdi = with_line(thin_text("cdi/test1.cdi"), "0.5 0.5 360 360 360", "0.5 0.5 360 360 360" + arm);
        if (formula)
            cdi = with_line(cdi, "! CMO Block Payment Rules",
                            std::string("DEFINE DYNAMIC #UM = ") + formula + "\n! CMO Block Payment Rules");
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", cdi);
        dir.write("cdu/2006/test1.cdu",
                  with_line(thin_text("cdu/2006/test1.cdu"), "355 355 360", "355 355 360" + arm));
        dir.write("cdu/por.idx", testsupport::slurp(std::string(TEST_DATA_DIR) + "/armnet/cdu/por.idx"));
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        misc.qelmmisc_error_checking_level = level;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        msg = misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "";
        msg = msg.substr(0, msg.find(", (at line "));
    }
    ~ArmDeal()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
};

TEST(UnmodifiedLoanInfoInDeal, AnArmLineOfAGroupThatNeedsUnmodifiedTermsIsRefusedAtLevel10)
{
    const std::string want = "For deal TEST1 loan POOL1 ARM not allowed for deal that uses UNMODIFIED loan info";
    struct Row {
        const char *formula; // the #var's formula, or none
        int level;
        bool refused;
    } rows[] = {
        {"COLL_UNMODIFIED(\"GROSSRATE\")", 10, true},
        {"COLL_UNMODIFIED(\"NETRATE\", 0)", 10, true},
        {"COLL_UNMODIFIED(\"GROSSRATE\")", 9, false},
        {"COLL_MODIFIED(\"GROSSRATE\")", 10, false},
        {"LOAN_UNMODIFIED(\"GROSSRATE\")", 10, false},
        {nullptr, 10, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.formula ? r.formula : "no formula") + " at level " + std::to_string(r.level));
        ArmDeal d(r.formula, r.level);
        if (r.refused) {
            EXPECT_EQ(d.h, nullptr);
            EXPECT_EQ(d.msg, want);
        } else {
            EXPECT_NE(d.h, nullptr) << d.msg;
        }
    }
}

} // namespace
