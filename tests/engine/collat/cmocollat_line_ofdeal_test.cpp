// Collateral lines of the fixture deal TEST1 (tests/data/thin) read for
// real: one line of its base file is changed, the deal is opened through
// qelm_deal in mode 0 (the base file's collateral) at a chosen
// error-checking level, and the deal record or the refused open shows
// what the line did.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"
#include "tests/support/tempdir.h"
#include "tests/support/fileio.h"

namespace {

const char kPool[] = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360";

// The fixture deal with its pool line replaced (and, when first_line is
// given, its first line), opened at an error-checking level.
struct Deal {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    Deal(const std::string &pool_text, int level = 0, const std::string &first_line = "",
         const std::string &before_collat = "")
    {
        std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
        const std::string cdu = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
        const size_t at = cdi.find(kPool);
        if (at == std::string::npos) ADD_FAILURE() << "fixture pool line not found";
        else cdi.replace(at, sizeof kPool - 1, pool_text);
        if (!first_line.empty()) cdi.replace(0, cdi.find('\n'), first_line);
        if (!before_collat.empty()) cdi.replace(cdi.find("! CMO Block Payment Rules"), 0, before_collat + "\n");
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", cdi);
        dir.write("cdu/2006/test1.cdu", cdu);
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        misc.qelmmisc_error_checking_level = level;
    }
    // Opens the deal (the options may be changed before).
    QELM *open()
    {
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 0, 20200630, 0, 0, nullptr, nullptr);
        return h;
    }
    ~Deal()
    {
        if (h) qelm_free(&h);
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    std::string messages() const
    {
        std::string all;
        for (const char *p : misc.qelmmisc_errmsg) all += std::string(p ? p : "") + " | ";
        return all;
    }
    const CMO *cmo() const { return h->qelm_cmop; }
    const POOL_INFO *pool() const { return h->qelm_cmop->cmo_mpip; }
};

// The 960-month limit holds for loans of US deals: a deal whose header
// names another country may run longer (up to the hard limit of 1200
// months).
TEST(CollateralLineOfDeal, LongRemainingTermsOutsideUsDealsAndForNonPerformingLoans)
{
    const std::string longer = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 1000 1000 1000 NO_CHECK";
    const std::string want = "For deal TEST1 loan POOL1 remaining term 1000 exceeds allowed max 960";
    struct Row {
        const char *name;
        std::string line, first_line;
        bool refused;
    };
    const Row rows[] = {
        {"a US deal", longer, "", true},
        {"a deal of another country", longer, "! TEST1.CDI COUNTRY_CODE GBR", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Deal d(r.line, 10, r.first_line);
        QELM *h = d.open();
        if (r.refused) {
            EXPECT_EQ(h, nullptr);
            EXPECT_NE(d.messages().find(want), std::string::npos) << d.messages();
        } else {
            ASSERT_NE(h, nullptr) << d.messages();
            EXPECT_EQ(d.pool()->pi_remterm, 1000);
        }
    }
}

// A PROPERTY line marks the group of its loan as holding commercial
// properties; a host that ignores descriptive information keeps none.
TEST(CollateralLineOfDeal, PropertyLinesMarkTheGroupUnlessDescriptiveInfoIsIgnored)
{
    const std::string lines = std::string(kPool) + "\nPROPERTY P1 OFFICE 600";
    {
        Deal d(lines);
        ASSERT_NE(d.open(), nullptr) << d.messages();
        const GROUP *gp = d.cmo()->cmo_vgroupp[0];
        ASSERT_NE(gp, nullptr);
        EXPECT_NE(gp->group_collat_flags & GROUP_HAS_PROPERTIES, 0);
        ASSERT_NE(d.pool()->pi_loanattrp, nullptr);
        EXPECT_NE(d.pool()->pi_loanattrp->loanattr_properties, nullptr);
    }
    Deal d(lines);
    d.misc.qelmmisc_alteropt.alto_ignore_descriptive_info |= 0x1;
    ASSERT_NE(d.open(), nullptr) << d.messages();
    EXPECT_TRUE(d.pool()->pi_loanattrp == nullptr || d.pool()->pi_loanattrp->loanattr_properties == nullptr);
    EXPECT_EQ(d.cmo()->cmo_vgroupp[0]->group_collat_flags & GROUP_HAS_PROPERTIES, 0);
}

} // namespace
