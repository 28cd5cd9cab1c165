// The CDO quality tests of a deal opened through qelm_deal, read by the
// host through qelm_addl_info (group CDO-test records), on
// tests/data/cdoqual/: eight corporate loans of balances that are not
// round, in groups 1 and 2, over three industries, a tier-2 sovereign, two
// sovereign issuers of industry 233, an EQUITY asset and an adjustable-rate
// loan. The deal's formula tests name the built-in tests of each group,
// which the deal's opening then computes. The expected figures are those
// tests/data/cdoqual/expected_figures.py prints; none comes from the engine.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmocdotest.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"

namespace {

const CDOTEST_SLOT *slot(testsupport::FixtureDeal &d, int group, int test)
{
    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    testsupport::fresh_addl_block(b);
    b.inpval_int = group;
    EXPECT_EQ(qelm_addl_info(d.h, QELMADDLINFO_GROUP_CDOTEST, test), 0) << d.msg();
    return static_cast<const CDOTEST_SLOT *>(b.retval_ptr);
}

TEST(QelmCdoQuality, TheBuiltInTestsOfEachGroupAtTheDealsOpening)
{
    testsupport::FixtureDeal d("cdoqual", "TEST1", 0, 20200130);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    constexpr int kFormula = 10; // the deal's own test "QUALITY"
    struct Row {
        int group, test;
        double value, tol;
    } rows[] = {
        {1, CDOTEST_MD_DIVERSITY, 1.9, 1e-12},
        {1, CDOTEST_MD_AVG_DEBT_RATING, 599, 0},
        {1, CDOTEST_SP_MIN_AVG_REC_RATE, 48.1, 1e-12},
        {1, CDOTEST_AVG_LIFE, 15.3405427705, 1e-9},
        {1, CDOTEST_FT_AVG_DEBT_RATING, 599, 0},
        {1, kFormula, 1.9 + 599 + 48.1 + 15.3405427705 + 599, 1e-9},
        // Two sovereign issuers in industry 233: (1.3 - 1) x 0.5 + 1; the
        // tier-2 issuer is an industry of its own.
        {2, CDOTEST_MD_DIVERSITY, 2.825, 1e-12},
        // LOAN5 has no Moody's rating: the row NA.
        {2, CDOTEST_MD_AVG_DEBT_RATING, 1120, 0},
        {2, CDOTEST_SP_MIN_AVG_REC_RATE, 37.1, 1e-12},
        // The adjustable-rate LOAN8 amortises on its rate path (2.75 gross).
        {2, CDOTEST_AVG_LIFE, 12.6889941166, 1e-9},
        {2, CDOTEST_FT_AVG_DEBT_RATING, 564, 0},
        {2, kFormula, 2.825 + 1120 + 37.1 + 12.6889941166 + 564, 1e-9},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "group " << r.group << " test " << r.test);
        const CDOTEST_SLOT *s = slot(d, r.group, r.test);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->cdot_computed, 1);
        EXPECT_NEAR(d.h->qelm_addl_infop->retval_dbl, r.value, r.tol);
    }
    // Group 2's industries in code order with their scores.
    const CDOTEST_SLOT *s = slot(d, 2, CDOTEST_MD_DIVERSITY);
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(s->cdot_status, CDOTEST_DETAIL_MODIV);
    const auto *m = static_cast<const CDOTEST_MODIV *>(s->cdot_detail);
    ASSERT_EQ(m->modiv_n_industries, 3);
    const int codes[] = {7, 210, 233};
    const double scores[] = {1.0, 0.6, 1.225};
    for (int k = 0; k < 3; k++) {
        EXPECT_EQ(m->modiv_industry_codes[k], codes[k]);
        EXPECT_NEAR(m->modiv_industry_scores[k], scores[k], 1e-12);
    }
    EXPECT_STREQ(m->modiv_industry_names[1], "MEX");
    // Group 0 is made of groups 1 and 2: none of its tests is evaluated.
    for (int test : {(int)CDOTEST_MD_DIVERSITY, (int)CDOTEST_MD_AVG_DEBT_RATING, (int)CDOTEST_AVG_LIFE, kFormula}) {
        SCOPED_TRACE(test);
        const CDOTEST_SLOT *g0 = slot(d, 0, test);
        ASSERT_NE(g0, nullptr);
        EXPECT_EQ(g0->cdot_computed, 0);
    }
}

} // namespace
