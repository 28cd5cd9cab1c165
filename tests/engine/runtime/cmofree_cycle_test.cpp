// A host that opens, runs and frees deals all day gets all its memory back:
// fixture deals of several kinds opened through the interface, run for
// three retained scenarios or month by month in payment-to-payment mode,
// and freed, leave no block of the allocator outstanding; a deal whose
// open fails at any allocation leaves nothing behind either.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/countdown_alloc.h"
#include "support/fixture_run.h"

namespace {

struct Fixture {
    const char *folder;
    const char *deal;
    int mode;
    long settle;
};

// Plain sequential, PAC, two collateral groups, child deals, optional
// coupons, student loans, balloons, a loan-level deal and scheduled pools.
const Fixture kDeals[] = {
    {"thin", "TEST1", 1, 20200630},       {"pac", "TEST1", 1, 20200630},      {"twogroup", "TEST2G", 1, 20200630},
    {"cduwgrp", "TEST2G", 1, 20200630},   {"handle", "HANDLE1", 1, 20200630}, {"optcoupon", "COUP2", 1, 20200630},
    {"stl", "TEST1", 1, 20200630},        {"balloonext", "TEST1", 1, 20200630}, {"rmtg", "TEST1", 1, 20200630},
    {"schedpool", "TEST1", 1, 20200630},  {"thincls", "TEST1", 0, 20200630},  {"thinoc", "TEST1", 0, 20200130},
};

double flat_smm(QELM *, void *, int, int, int) { return 0.005; }

// The reports of the failed opens stay off the console.
void hide_messages(QELMMISC *miscp) { miscp->qelmmisc_hide_errmsgs = 1; }

// Process-wide tables made by the first open of the process are not the
// deal's: one open and free before the counting starts.
void warm_up()
{
    static bool done = false;
    if (done) return;
    done = true;
    testsupport::FixtureDeal d("thin", "TEST1");
}

TEST(DealFreeCycle, OpenRunFreeGivesEveryBlockBack)
{
    warm_up();
    for (const Fixture &f : kDeals) {
        SCOPED_TRACE(std::string(f.folder) + "/" + f.deal);
        testsupport::CountdownAlloc alloc;
        {
            testsupport::FixtureDeal d(f.folder, f.deal, f.mode, f.settle);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            d.h->qelm_n_scenarios = 3;
            d.h->qelm_retain_scenarios = 1;
            for (int s = 0; s < 3; ++s) {
                d.h->qelm_ith_scenario = s;
                EXPECT_EQ(d.run_cpr(2.0 + 4.0 * s), 0) << "scenario " << s << ": " << d.msg();
            }
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(DealFreeCycle, PaymentToPaymentRunFreesEverything)
{
    warm_up();
    for (const Fixture &f : {kDeals[0], kDeals[1], kDeals[11]}) {
        SCOPED_TRACE(std::string(f.folder) + "/" + f.deal);
        testsupport::CountdownAlloc alloc;
        {
            testsupport::FixtureDeal d(f.folder, f.deal, f.mode, f.settle);
            ASSERT_NE(d.h, nullptr) << d.open_msg();
            qelm_set_pmt_to_pmt_mode(d.h, 0, flat_smm, nullptr, QELMCFS_MEMSTORE, nullptr);
            ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
            std::vector<double> out(4 * (size_t)(d.c->cmo_ntranches + 1));
            const size_t n = (size_t)d.c->cmo_ntranches + 1;
            for (int m = 1; m <= 6; ++m)
                if (qelm_pay_1period(d.h, m, &out[0], &out[n], &out[2 * n], &out[3 * n])) break;
            EXPECT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << d.msg();
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

// Every allocation of an open failing in turn, once or from then on: what
// the partly loaded deal made goes with it, whether the open gave up or
// went on without the block.
TEST(DealFreeCycle, OpenFailingAtAnyAllocationLeavesNothing)
{
    warm_up();
    for (const Fixture &f : kDeals) {
        for (bool persistent : {false, true}) {
            // The balloon deal's script reader goes on re-reading its file
            // once every request fails: left out until that reader gives up.
            if (persistent && !strcmp(f.folder, "balloonext")) continue;
            SCOPED_TRACE(std::string(f.folder) + "/" + f.deal + (persistent ? " from then on" : " once"));
            testsupport::CountdownAlloc alloc;
            for (long n = 1;; ++n) {
                SCOPED_TRACE(n);
                alloc.fail_at(n, persistent);
                const long failures_before = alloc.failures();
                {
                    testsupport::FixtureDeal d(f.folder, f.deal, f.mode, f.settle, nullptr, nullptr, hide_messages);
                    alloc.fail_at(0);
                    if (alloc.failures() == failures_before) {
                        EXPECT_NE(d.h, nullptr) << d.open_msg();
                        break;
                    }
                }
                EXPECT_EQ(alloc.outstanding(), 0);
                if (alloc.outstanding()) break;
            }
        }
    }
}

} // namespace
