// Which deals model losses: a deal whose loans take losses (a loan-level
// deal, on a WHOLE_LOAN or asset-backed first record) and that has a class
// tree to write them down through. Either alone is not enough.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "support/thin_variant.h"

namespace {

std::string fixture_cdi(const std::string &folder)
{
    return testsupport::slurp(std::string(TEST_DATA_DIR) + "/" + folder + "/cdi/test1.cdi");
}

// The class-tree thin deal on a WHOLE_LOAN first record, its tranches named
// by kind and rank as whole-loan tranches are.
std::string thincls_whole_loan()
{
    std::string cdi = testsupport::with_line(fixture_cdi("thincls"), "! TEST1.CDI\n", "! TEST1.CDI WHOLE_LOAN\n");
    cdi = testsupport::with_line(cdi, "\"A\" SEQ", "\"A\" FIX_SEN");
    return testsupport::with_line(cdi, "\"B\" SEQ", "\"B\" FIX_JUN");
}

const std::string kPoolLine = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360";

TEST(DealLossModel, LoanLevelLoansUnderAClassTree)
{
    struct Row {
        const char *what;
        std::string cdi;
        int loan_level;
        int losses;
    } rows[] = {
        {"pass-through, no classes", fixture_cdi("thin"), 0, 0},
        {"class tree, pass-through loans", fixture_cdi("thincls"), 0, 0},
        {"class tree, whole-loan loans", thincls_whole_loan(), 1, 1},
        {"asset-backed loans, no class tree", fixture_cdi("drs"), 1, 0},
        {"whole-loan loans, SUBORD tree", fixture_cdi("thinloss"), 1, 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::ThinVariant v(r.cdi, "", {}, 0, 20200130);
        ASSERT_NE(v.h, nullptr) << (v.misc.qelmmisc_errmsg[0] ? v.misc.qelmmisc_errmsg[0] : "");
        EXPECT_EQ(v.h->qelm_cmop->cmo_loan_adj_on, r.loan_level);
        EXPECT_EQ(v.h->qelm_cmop->cmo_has_loss_model, r.losses);
    }
}

// The collateral lines follow the classes in a deal file: a pool line of a
// deal that models losses may carry forbearance; one of a loan-level deal
// without a class tree may not.
TEST(DealLossModel, ForbearanceOnTheDealsOwnPoolLines)
{
    const std::string forborne = kPoolLine + " FORBEARANCE_AMOUNT 1000";
    {
        testsupport::ThinVariant v(testsupport::with_line(fixture_cdi("thinloss"), kPoolLine, forborne), "", {}, 0,
                                   20200130);
        ASSERT_NE(v.h, nullptr) << (v.misc.qelmmisc_errmsg[0] ? v.misc.qelmmisc_errmsg[0] : "");
        EXPECT_EQ(v.h->qelm_cmop->cmo_has_loss_model, 1);
        EXPECT_NE(v.h->qelm_cmop->cmo_has_forbearance, 0);
    }
    {
        testsupport::ThinVariant v(testsupport::with_line(fixture_cdi("drs"), kPoolLine, forborne), "", {}, 0,
                                   20200130);
        EXPECT_EQ(v.h, nullptr);
        const std::string err = v.misc.qelmmisc_errmsg[0] ? v.misc.qelmmisc_errmsg[0] : "";
        EXPECT_NE(err.find("deal without loss can't have FORBEARANCE_AMOUNT"), std::string::npos) << err;
    }
}

} // namespace
