// A deal that gives a group's original collateral balance as DEFINE
// STANDARDIZE ORIG_COLL_BAL needs one for every ordinary group whose
// collateral has paid down since issue, checked at level 12 when a new deal
// is opened: the two-group deal of tests/data/twogroup/ (POOL1 6,000,000 in
// group 1, POOL2 4,000,000 in group 2, settled 20200130), with group 1's
// balance declared and POOL2's factor changed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "engine/api/qelm.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"

namespace {

// The fixture's base file with some texts replaced, opened as a new deal at
// the given checking level: "" when it opens, else its first message.
std::string open_changed(const std::vector<std::pair<std::string, std::string>> &edits, int level)
{
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    fs::copy(std::string(TEST_DATA_DIR) + "/twogroup", dir.path(), fs::copy_options::recursive);
    // Checks at level 12 read the tranche type words.
    fs::copy(std::string(TEST_DATA_DIR) + "/surplus/cdi/trtypes.idl", dir / "cdi/trtypes.idl");
    const std::string cdi = dir / "cdi/test2g.cdi";
    std::stringstream text;
    text << std::ifstream(cdi).rdbuf();
    std::string body = text.str();
    // Level 12 also asks the bonds for CUSIPs, which the fixture does not give.
    std::vector<std::pair<std::string, std::string>> all = {{"! Tranche \"A\" SEQ", "! Tranche \"A\" SEQ NO_CUSIP_OK"},
                                                            {"! Tranche \"B\" SEQ", "! Tranche \"B\" SEQ NO_CUSIP_OK"}};
    all.insert(all.end(), edits.begin(), edits.end());
    for (const auto &[from, to] : all) {
        const size_t at = body.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) body.replace(at, from.size(), to);
    }
    std::ofstream(cdi, std::ios::trunc) << body;
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_error_checking_level = level;
    const std::string dirs = dir / "cdi " + dir / "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST2G", 0 /* a new deal */, 20200130, 0, 0, nullptr, nullptr);
    std::string msg;
    if (!h) msg = misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "(no message)";
    if (h) qelm_free(&h);
    testsupport::release_misc_texts(misc);
    return msg;
}

TEST(OrigCollBal, DealThatGivesItNeedsItForEveryPaidDownGroup)
{
    // DEFINE STANDARDIZE ORIG_COLL_BAL of the groups named, with their
    // balances at issue (group 0 holds both pools: 10,000,000).
    auto declare = [](const std::vector<int> &groups) {
        const double bal[3] = {10000000, 6000000, 4000000};
        std::string t;
        for (int g : groups)
            t += "DEFINE STANDARDIZE ORIG_COLL_BAL GROUP " + std::to_string(g) + " CONSTANT #OCB" + std::to_string(g) +
                 " = " + std::to_string((long)bal[g]) + "\n";
        return std::pair<std::string, std::string>{"! CMO Block Payment Rules", t + "!\n! CMO Block Payment Rules"};
    };
    // POOL2 at a factor of 0.95 has paid down 200,000 of its 4,000,000.
    const std::pair<std::string, std::string> paid_down = {"M POOL2 FNMA 00 5.500 1.0 4000000",
                                                           "M POOL2 FNMA 00 5.500 0.95 4000000"};
    // Group 0 without a value of its own nor one from each of its groups.
    const std::string need_0 =
        "Deal requires the cdi to have construct DEFINE STANDARDIZE ORIG_COLL_BAL for group #0  (set to 10000000.00)";
    const std::string need_2 =
        "Deal requires the cdi to have construct DEFINE STANDARDIZE ORIG_COLL_BAL for group #2  (set to 4000000.00)";
    struct Row {
        const char *what;
        std::vector<std::pair<std::string, std::string>> edits;
        int level;
        std::string want; // "" opens
    } const rows[] = {
        {"no group gives it", {paid_down}, 12, ""},
        {"group 1 gives it, nothing paid down", {declare({1})}, 12, ""},
        {"group 1 gives it, group 2 paid down", {declare({1}), paid_down}, 12, need_0},
        {"the same below level 12", {declare({1}), paid_down}, 10, ""},
        {"groups 0 and 1 give it, group 2 paid down", {declare({0, 1}), paid_down}, 12, need_2},
        {"groups 0 and 2 give it, group 1 whole", {declare({0, 2}), paid_down}, 12, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string msg = open_changed(r.edits, r.level);
        if (r.want.empty()) {
            EXPECT_EQ(msg, "");
        } else {
            EXPECT_NE(msg.find(r.want), std::string::npos) << msg;
        }
    }
}

} // namespace
