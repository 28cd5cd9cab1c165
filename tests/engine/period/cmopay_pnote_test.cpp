// A note-backed group's calculator record from the period records of the
// tranche that backs it: the interest-only fixture deal (tests/data/thinio/)
// is run at 6 % CPR and its tranches' stored records are copied into a
// calculator record, against the figures of
// tests/data/thinio/expected_figures.py. The note's rate is its interest
// over its starting balance: each tranche's own coupon.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/calc/cmbs.h"
#include "engine/period/cmopay_pnote.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "support/qelm_misc.h"
#include "tests/support/deal_trap.h"
#include "support/thin_figures.h"

namespace {

constexpr int kNper = 400;

struct Vects {
    std::vector<double> bal, prin, intr, cf, sched, opt, rate;
    Vects() : bal(kNper + 21, -1), prin(kNper + 21, -1), intr(kNper + 21, -1), cf(kNper + 21, -1),
              sched(kNper + 21, -1), opt(kNper + 21, -1), rate(kNper + 21, -1) {}
    void attach(MB &mb)
    {
        mb.mb_nper = kNper;
        mb.mb_vbalance = bal.data();
        mb.mb_vprincipal = prin.data();
        mb.mb_vinterest = intr.data();
        mb.mb_vcashflow = cf.data();
        mb.mb_vschedprincipal = sched.data();
        mb.mb_voptimalinterest = opt.data();
        mb.mb_vrate = rate.data();
    }
};

TEST(NoteBackedGroup, CalculatorRecordFollowsTheTranche)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6.txt", "thinio");
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = std::string(TEST_DATA_DIR) + "/thinio/cdi " + TEST_DATA_DIR + "/thinio/cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;
    // The note's rate needs the tranches' optimal interest in the store.
    c->cmo_want_optimal_interest = 1;
    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;

    struct Row {
        const char *tranche;
        double coupon;
    } rows[] = {{"A", 5.0}, {"B", 5.5}, {"X", 0.5}};
    const int first = c->cmo_first_curper;
    for (int t = 1; t <= 3; t++) {
        const Row &row = rows[t - 1];
        const testsupport::Expected &e = fig.tr.at(row.tranche);
        TRANCHE *trp = cmo_trancheno_p(c, t);
        for (int k : {0, 1, 2, 60, 129, 130, 200}) {
            SCOPED_TRACE(std::string(row.tranche) + " period " + std::to_string(k));
            MB mb{};
            Vects vs;
            vs.attach(mb);
            c->cmo_curper = first - 1 + k;
            c->cmo_collat_per = k;
            ASSERT_EQ(run_trapped(c, [&] { cm_create_pool_mb_cf_from_trp(c, &mb, trp, 0); }), 0)
                << cm_cmoerrp(c)->cmoerr_msgbuf;
            const double start = k == 0 ? 0 : k == 1 ? (t == 2 ? 4000000.0 : 5500000.0) : e.balance[k - 2];
            if (k == 0) {
                // Only the balance: the update month's.
                EXPECT_NEAR(vs.bal[0], t == 2 ? 4000000.0 : 5500000.0, 0.01);
                EXPECT_EQ(vs.prin[0], 0.0);
                EXPECT_EQ(vs.intr[0], 0.0);
                EXPECT_EQ(vs.rate[0], -1.0);
                continue;
            }
            EXPECT_NEAR(vs.prin[k], e.principal[k - 1], 0.01);
            EXPECT_NEAR(vs.intr[k], e.interest[k - 1], 0.01);
            EXPECT_NEAR(vs.cf[k], e.interest[k - 1] + e.principal[k - 1], 0.01);
            EXPECT_NEAR(vs.bal[k], e.balance[k - 1], 0.01);
            EXPECT_NEAR(vs.bal[k - 1], start, 0.01);
            EXPECT_NEAR(vs.opt[k], e.interest[k - 1], 0.01);
            if (start > 0) EXPECT_NEAR(vs.rate[k], row.coupon, 1e-9);
            else EXPECT_EQ(vs.rate[k], -1.0); // no starting balance: no rate
        }
    }
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

} // namespace
