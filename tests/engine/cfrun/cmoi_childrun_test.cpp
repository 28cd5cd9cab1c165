// A child deal's payment-to-payment run on behalf of its parent.
// - A child without a callback of its own runs whole, once: RESEC1
//   (tests/data/resec/) holds half of TEST1's tranche A; after the parent's
//   run the child's collateral is cleared and its run asked for period 3:
//   group 0 holds the thin pool's flows of every period again
//   (figures_cpr6_mode1.txt, expected_figures.py), and a later request runs
//   nothing.
// - A child with its own callback pays period by period: the thin deal in
//   payment-to-payment mode (a host hook giving the SMM of 6 % CPR), its
//   run asked up to period 3 and then up to its end, gives A's and B's
//   flows of the thin script.
// - After its payments end, a child whose handle asks for the assets'
//   whole run pays its assets alone: on tests/data/thinoc/ (the tranches
//   are paid off in month 276, the pool runs to 360) the pool reaches the
//   script's balance of month 288; without the request it stays put.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_childrun.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fixture_run.h"
#include "support/qelm_misc.h"
#include "support/thin_figures.h"
#include "tests/support/deal_trap.h"

namespace {

using testsupport::Expected;
using testsupport::Figures;
using testsupport::read_figures;

struct Handle {
    QELMMISC misc{};
    QELM *h = nullptr;
    Handle(const std::string &folder, const char *deal)
    {
        const std::string dirs =
            std::string(TEST_DATA_DIR) + "/" + folder + "/cdi " + TEST_DATA_DIR + "/" + folder + "/cdu";
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        h = qelm_deal(&misc, dirs.c_str(), deal, 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Handle()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    CMO *c() const { return h->qelm_cmop; }
    static std::string msg(CMO *c) { return cm_cmoerrp(c)->cmoerr_msgbuf; }
    static int flag(CMO *c) { return cm_cmoerrp(c)->cmoerr_errflag; }
};

// Runs the child to period per in the child's own trap; the jump code, 0 none.
int run_child(CMO *childp, int per)
{
    return run_trapped(childp, [&] { cm_run_pmt_to_pmt_child_cf(childp, per); });
}

void clear_group0(CMO *c)
{
    MB &mb = c->cmo_vgroupp[0]->group_mb;
    for (int k = 0; k <= (int)mb.mb_nper; k++) mb.mb_vprincipal[k] = mb.mb_vbalance[k] = 0.0;
}

TEST(ChildRunPmtToPmt, ChildWithoutCallbackRunsWholeOnce)
{
    Handle d("resec", "RESEC1");
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    double v[2] = {0.0, 6.0};
    qelm_cashflows(d.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(Handle::flag(d.c()), 0) << Handle::msg(d.c());
    ASSERT_NE(d.h->qelm_next_qelmp, nullptr);
    CMO *child = d.h->qelm_next_qelmp->qelm_cmop;
    ASSERT_EQ(child->cmo_pmt_to_pmt_prepay_fcn, nullptr);

    // The child as a parent finds it before its first payment-to-payment run.
    child->cmo_child_has_run = 0;
    child->cmo_reuse_prev_cf_results = 0;
    child->cmo_child_run_thru_per = 0;
    child->cmo_child_last_run_per = 0;
    clear_group0(child);
    ASSERT_EQ(run_child(child, child->cmo_first_curper + 2), 0) << Handle::msg(child);
    EXPECT_EQ(child->cmo_child_run_thru_per, 9999);
    EXPECT_EQ(child->cmo_child_has_run, 1);
    const std::vector<testsupport::PoolLine> pool = testsupport::read_pool_lines("figures_cpr6_mode1.txt");
    ASSERT_GT(pool.size(), 300u);
    const MB &mb = child->cmo_vgroupp[0]->group_mb;
    for (size_t k = 0; k < pool.size(); k++) {
        SCOPED_TRACE("collateral period " + std::to_string(k + 1));
        EXPECT_NEAR(mb.mb_vprincipal[k + 1], pool[k].principal, 0.01);
        EXPECT_NEAR(mb.mb_vbalance[k + 1], pool[k].end, 0.01);
        if (testing::Test::HasFailure()) return;
    }
    // Run through the whole run: a later period asks for nothing more.
    clear_group0(child);
    ASSERT_EQ(run_child(child, child->cmo_first_curper + 10), 0) << Handle::msg(child);
    EXPECT_EQ(mb.mb_vprincipal[1], 0.0);
    EXPECT_EQ(mb.mb_vbalance[5], 0.0);
}

const double kSmm6 = 1.0 - std::pow(0.94, 1.0 / 12.0);
double six_cpr(QELM *, void *, int, int, int) { return kSmm6; }

TEST(ChildRunPmtToPmt, ChildWithCallbackPaysPeriodByPeriod)
{
    const Figures fig = read_figures("figures_cpr6_mode1.txt");
    Handle d("thin", "TEST1");
    ASSERT_NE(d.h, nullptr);
    qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(Handle::flag(d.c()), 0) << Handle::msg(d.c());
    CMO *c = d.c();
    const int first = c->cmo_first_curper;
    const char *names[2] = {"A", "B"};
    // Periods first .. upto of A and B as the store holds them.
    auto expect_store = [&](int upto) {
        for (int t = 1; t <= 2; t++) {
            const Expected &e = fig.tr.at(names[t - 1]);
            for (int k = 0; first + k <= upto && k < (int)e.interest.size(); k++) {
                SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
                cm_read_tranche_extended(c, t, first + k, 0, 1.0);
                const double *r = c->cmo_dskiot;
                EXPECT_NEAR(r[1], e.interest[k], 0.01);
                EXPECT_NEAR(r[0], e.principal[k], 0.01);
                EXPECT_NEAR(r[3], e.balance[k], 0.01);
                if (testing::Test::HasFailure()) return;
            }
        }
    };
    ASSERT_EQ(run_child(c, first + 2), 0) << Handle::msg(c);
    EXPECT_EQ(c->cmo_child_run_thru_per, first + 2);
    EXPECT_EQ(c->cmo_child_last_run_per, first + 2);
    EXPECT_EQ(c->cmo_child_pay_thru_per, first + 3) << "the deal still pays";
    expect_store(first + 2);
    // Period 4 of A is not paid yet.
    const int n = (int)fig.tr.at("A").interest.size();
    ASSERT_GT(n, 10);
    // On to the end: the remaining periods, each once.
    ASSERT_EQ(run_child(c, first + n - 1), 0) << Handle::msg(c);
    EXPECT_EQ(c->cmo_child_run_thru_per, first + n - 1);
    expect_store(first + n - 1);
    // A period already paid pays nothing again.
    const int at = c->cmo_curper;
    ASSERT_EQ(run_child(c, first + 5), 0) << Handle::msg(c);
    EXPECT_EQ(c->cmo_curper, at);
    // A request far past the deal's end moves its clock one period past
    // its last and no further.
    ASSERT_EQ(run_child(c, 9999), 0) << Handle::msg(c);
    EXPECT_EQ(c->cmo_curper, c->cmo_last_curper + 1);
    expect_store(first + n - 1);
    qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_NOWHERE, nullptr);
}

// The deal's payments are taken to have ended with month 276 (its
// paying-until period): the months after it run the assets alone when the
// handle asks for their whole run, and nothing otherwise.
TEST(ChildRunPmtToPmt, AssetsAloneAfterThePaymentsEnd)
{
    for (bool till_end : {true, false}) {
        SCOPED_TRACE(till_end);
        testsupport::FixtureDeal d("thinoc", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        d.h->qelm_run_asset_cf_till_end = till_end ? 1 : 0;
        qelm_set_pmt_to_pmt_mode(d.h, 0, six_cpr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(Handle::flag(d.c), 0) << d.msg();
        const int first = d.c->cmo_first_curper;
        ASSERT_EQ(run_child(d.c, first + 275), 0) << d.msg();
        EXPECT_EQ(d.c->cmo_pmt2pmt_run_flags & 4, 0);
        const double at276 = d.c->cmo_mpip->pi_curbal;
        d.c->cmo_child_pay_thru_per = first + 275;
        ASSERT_EQ(run_child(d.c, first + 287), 0) << d.msg();
        EXPECT_EQ(d.c->cmo_child_run_thru_per, first + 287);
        EXPECT_EQ(d.c->cmo_child_pay_thru_per, first + 275) << "no period paid after the end";
        if (till_end) {
            EXPECT_NE(d.c->cmo_pmt2pmt_run_flags & 4, 0);
            EXPECT_NEAR(d.c->cmo_mpip->pi_curbal, 819400.229978, 0.01);
        } else {
            EXPECT_EQ(d.c->cmo_pmt2pmt_run_flags & 4, 0);
            EXPECT_EQ(d.c->cmo_mpip->pi_curbal, at276);
        }
        qelm_set_pmt_to_pmt_mode(d.h, 0, nullptr, nullptr, QELMCFS_NOWHERE, nullptr);
    }
}

} // namespace
