// All known history of a deal paying quarterly: the history fixture deal
// TEST1 (tests/data/hist, monthly update files 2002 to 2006) made a
// quarterly deal (DEAL_PAYRULE_FREQ Q, blocks FREQ Q from 20200225: the
// pay-rule months are February, May, August and November), settled
// 20200630, so that its base and latest month are June. Each update month
// pays in the month after it (update 2004, as of 20200401, names the pay
// date 20200525). By hand: the walk reads 2005 (paying in June, not a
// pay-rule month) and 2004 (paying in May, a pay-rule month), where all
// known history ends: two months of history; without known history none.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"

namespace {

TEST(KnownHistory, AllOfAQuarterlyDealGoesBackToTheFirstPayRuleMonth)
{
    testsupport::TempDir dir;
    namespace fs = std::filesystem;
    fs::copy(std::string(TEST_DATA_DIR) + "/hist", dir.path(), fs::copy_options::recursive);
    const std::string cdi = dir / "cdi/test1.cdi";
    std::stringstream text;
    text << std::ifstream(cdi).rdbuf();
    std::string body = text.str();
    auto replace = [&](const std::string &from, const std::string &to) {
        const size_t at = body.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        body.replace(at, from.size(), to);
    };
    replace("! SETTLEMENT DATE: 20200130\n", "! SETTLEMENT DATE: 20200130\nDEAL_CLOCK_INFO DEAL_PAYRULE_FREQ Q\n");
    replace("Next 20200225\n", "Next 20200225  FREQ Q\n"); // A
    replace("Next 20200225\n", "Next 20200225  FREQ Q\n"); // B
    std::ofstream(cdi, std::ios::trunc) << body;
    struct Row {
        int known;        // altu_allow_access_known_cf_nmon
        int payrule_only; // cmo_hist_payrule_only
        int months;       // months of history read
    } const rows[] = {{0, 0, 0}, {10000, 1, 2}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.known);
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_alteruse.altu_cda_use = 2; // monthly files only
        misc.qelmmisc_use_hist = 999;
        misc.qelmmisc_alteruse.altu_allow_access_known_cf_nmon = r.known;
        const std::string dirs = dir / "cdi " + dir / "cdu";
        QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        const CMO *c = h->qelm_cmop;
        EXPECT_EQ(c->cmo_base_cdu_date, 20200601);
        EXPECT_EQ(c->cmo_latest_cdu_date, 20200601);
        EXPECT_EQ(c->cmo_current_cdu_date, 20200601); // the walk comes back to the base month
        EXPECT_EQ(c->cmo_hist_payrule_only, r.payrule_only);
        EXPECT_EQ(c->cmo_hist_count, r.months);
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
}

} // namespace
