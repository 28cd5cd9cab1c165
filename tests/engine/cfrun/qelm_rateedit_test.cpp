// The thin deal (tranches at 6.5, tests/data/rateedit/) after the host
// changed POOL1's gross rate to 7.0 through information code 96: the deal
// refuses to run until
// the collateral list is replaced, then its tranche flows and statistics
// match tests/data/rateedit/expected_figures.py (level payment at 7.0 gross,
// 6.5 net, 0.5 servicing; figures_cpr6_mode1.txt). Nothing expected here is
// computed by the engine.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/cmocollat.h"
#include "support/fixture_run.h"
#include "support/thin_figures.h"

namespace {

TEST(QelmRateEdit, GrossRateChangedByTheHost)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "rateedit");
    ASSERT_EQ(fig.tr.size(), 2u);
    testsupport::FixtureDeal d("rateedit");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *pip = d.c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    ASSERT_STREQ(pip->pi_pnum, "POOL1");

    QELM_ADDL_INFO &b = *d.h->qelm_addl_infop;
    b = QELM_ADDL_INFO{};
    b.inpval_pip = pip;
    b.inpval_dbl = 7.0;
    ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_PI_INFO, SET_PI_GROSSRATE), 0) << b.retval_errmsg;
    EXPECT_DOUBLE_EQ(pip->pi_coupon, 6.5);
    EXPECT_DOUBLE_EQ(pip->pi_servfee, 0.5);

    EXPECT_NE(d.run_cpr(6.0), 0);
    EXPECT_NE(d.msg().find("QELMADDLINFO_SET_PI_INFO had modified collat_list. Need to call qelm_replace_collat_list()"),
              std::string::npos)
        << d.msg();

    ASSERT_EQ(qelm_replace_collat_list(d.h, d.c->cmo_mpip, 0, 0), 0) << d.msg();
    EXPECT_EQ(d.c->cmo_collat_list_modified, 0);
    cm_cmoerrp(d.c)->cmoerr_errflag = 0;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    testsupport::expect_thin_tranches(d, fig);
}

} // namespace
