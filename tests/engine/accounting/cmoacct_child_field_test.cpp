// Single fields of a deal's stored tranche records as a parent reads them
// from a child: the interest-only fixture deal (tests/data/thinio/) run at
// 6 % CPR stands for the child. Read under the child's lock, the read waits
// for the thread that holds it; a field outside the record is refused.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "engine/accounting/cmoacct_period.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "support/qelm_misc.h"
#include "sys/commutil_thlock.h"
#include "tests/support/deal_trap.h"

namespace {

struct RunDeal {
    QELMMISC misc{};
    QELM *h = nullptr;
    CMO *c = nullptr;
    RunDeal()
    {
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = std::string(TEST_DATA_DIR) + "/thinio/cdi " + TEST_DATA_DIR + "/thinio/cdu";
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (!h) return;
        h->qelm_return_if_error = 1;
        c = h->qelm_cmop;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    }
    ~RunDeal()
    {
        qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
};

TEST(ChildRecordField, ReadUnderTheChildsLock)
{
    RunDeal d;
    ASSERT_NE(d.c, nullptr);
    ASSERT_EQ(cm_cmoerrp(d.c)->cmoerr_errflag, 0) << cm_cmoerrp(d.c)->cmoerr_msgbuf;
    CMO *c = d.c;
    THLOCK saved = c->cmo_thlock;
    ASSERT_EQ(norvasys_init_thlock(&c->cmo_thlock), 0);
    const int p1 = c->cmo_first_curper;
    // Period 1: A's interest 5,500,000 x 5.0 / 1200, X's 5,500,000 x 0.5 / 1200.
    double a = 0, x = 0;
    ASSERT_EQ(run_trapped(c, [&] { a = cm_thread_get_child_dskiofld_amt(c, 1, p1, 1); }), 0);
    EXPECT_NEAR(a, 22916.67, 0.005);
    EXPECT_EQ(norva_thlock_count(&c->cmo_thlock), 0);
    // Another thread holds the lock: the read waits until it lets go.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        cm_thread_get_thlock(&c->cmo_thlock, 1, pthread_self());
        stage = 1;
        while (stage.load() == 1) std::this_thread::yield(); // until the reader is about to read
        stage = 3;
        NORVA_RELEASE_THLOCK_QA(c, &c->cmo_thlock);
    });
    while (stage.load() != 1) std::this_thread::yield();
    stage = 2;
    ASSERT_EQ(run_trapped(c, [&] { x = cm_thread_get_child_dskiofld_amt(c, 3, p1, 1); }), 0);
    EXPECT_EQ(stage.load(), 3); // read after the holder released
    holder.join();
    EXPECT_NEAR(x, 2291.67, 0.005);
    // Fields outside the record are refused, with the lock given back.
    for (int field : {-1, 108}) {
        SCOPED_TRACE(field);
        EXPECT_NE(run_trapped(c, [&] { cm_thread_get_child_dskiofld_amt(c, 1, p1, field); }), 0);
        EXPECT_NE(run_trapped(c, [&] { cm_get_child_dskiofld_amt(c, 1, p1, field, 1); }), 0);
        EXPECT_EQ(norva_thlock_count(&c->cmo_thlock), 0);
    }
    norvasys_delete_thlock(&c->cmo_thlock);
    c->cmo_thlock = saved;
}

} // namespace
