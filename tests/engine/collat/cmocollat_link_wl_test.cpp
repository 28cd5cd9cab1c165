// A whole-loan child deal backing a pool: RESEC1 of tests/data/resec/ over
// the loss-modelling TEST1 of tests/data/thinloss/ (A 6,000,000 FIX_SEN
// over B 4,000,000 FIX_JUN, classes SENIOR and SUB under ROOT; A at factor
// 0.916666666667 in its June 2020 update). TEST1 builds its credit model
// when it is opened, so it computes class-tree support; its blocks carry no
// sub-record that marks the pool for it, so the pool links as over a
// plain child: half of A (3,000,000) at A's factor, 2,750,000, the
// servicing record without the support bit and the parent without the
// class-tree support flag. Run at 6 % CPR without defaults, TEST1's A pays
// as the thin deal's A (its classes are due all the scheduled and prepaid
// principal), so RESEC1's S1 pays as tests/data/resec/expected_figures.py
// computes (figures_cpr6_mode1.txt there).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmodomain.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/fileio.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

TEST(LinkWholeLoanChild, PoolLinksWithoutClassTreeSupportMarks)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    const std::string data = std::string(TEST_DATA_DIR) + "/";
    dir.write("cdi/test1.cdi", testsupport::slurp(data + "thinloss/cdi/test1.cdi"));
    dir.write("cdu/2006/test1.cdu", testsupport::slurp(data + "thinloss/cdu/2006/test1.cdu"));
    dir.write("cdi/resec1.cdi", testsupport::slurp(data + "resec/cdi/resec1.cdi"));
    dir.write("cdu/2006/resec1.cdu", testsupport::slurp(data + "resec/cdu/2006/resec1.cdu"));
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = dir / "cdi" + " " + dir / "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "RESEC1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "no handle");
    CMO *c = h->qelm_cmop;
    EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    POOL_INFO *pip = c->cmo_mpip;
    ASSERT_TRUE(pip && cm_pip_has_real_child(pip));
    CMO *child = pip->pi_cmop;
    EXPECT_TRUE(cm_is_whole_loan(child));
    EXPECT_EQ(child->cmo_support_enabled, 1);
    EXPECT_NEAR(pip->pi_curbal, 2750000.0, 1e-6);
    EXPECT_EQ(c->cmo_child_collat_flags & 4, 0);
    EXPECT_TRUE(!pip->pi_servp || !(pip->pi_servp->cmpiserv_flags & 1));

    double speeds[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    EXPECT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "resec");
    const testsupport::Expected &s1 = fig.tr.at("S1");
    ASSERT_FALSE(s1.interest.empty());
    testsupport::expect_tranche_flows(c, 1, s1.principal, s1.interest, s1.balance);
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}
