// The deal's pool-data connection and its sharing through the deal-database
// record: deals that parse on worker threads never take or store the
// shared connection, which has no lock.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "engine/pooldata/pool_conn.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmothread.h"

namespace {

struct BareDeal {
    CMO *cmop = static_cast<CMO *>(calloc(1, sizeof(CMO)));
    CMOTH_CTRL *ctrlp = static_cast<CMOTH_CTRL *>(calloc(1, sizeof(CMOTH_CTRL)));
    explicit BareDeal(int active)
    {
        ctrlp->cmoth_ctrl_active = (unsigned char)active;
        if (active) cmop->cmo_thread_ctrlp = ctrlp;
    }
    ~BareDeal()
    {
        if (cmop->cmo_pooldata_connp) pool_fini_conn(&cmop->cmo_pooldata_connp);
        free(ctrlp);
        free(cmop);
    }
};

TEST(PoolConnShare, DealThenSharedThenNew)
{
    MPL *shared = nullptr;
    BareDeal a(CMOTH_OFF), b(CMOTH_OFF), c(CMOTH_OFF);
    MPL *m = pool_deal_conn(a.cmop, &shared, 1);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(shared, m);                          // kept by the record with sharing on
    EXPECT_EQ(pool_deal_conn(a.cmop, &shared, 1), m); // the deal's own first
    EXPECT_EQ(pool_deal_conn(b.cmop, &shared, 1), m); // then the record's
    b.cmop->cmo_pooldata_connp = nullptr;          // the record holds it: not the deal's to close
    a.cmop->cmo_pooldata_connp = nullptr;
    MPL *unshared = nullptr;
    MPL *own = pool_deal_conn(c.cmop, &unshared, 0);
    EXPECT_NE(own, nullptr);
    EXPECT_EQ(unshared, nullptr); // sharing off: not kept by the record
    pool_fini_conn(&shared);
}

// Deals parsing on threads at once: each gets a connection of its own and
// the record's slot stays as it was.
TEST(PoolConnShare, ThreadedDealsDoNotShare)
{
    MPL *shared = nullptr;
    constexpr int kDeals = 4;
    std::vector<BareDeal *> deals;
    for (int i = 0; i < kDeals; i++) deals.push_back(new BareDeal(CMOTH_PARSING));
    std::vector<std::thread> workers;
    for (BareDeal *d : deals)
        workers.emplace_back([d, &shared] {
            MPL *m = pool_deal_conn(d->cmop, &shared, 1);
            if (m) pool_clean_mpl_all(m); // each reading uses its own
        });
    for (std::thread &t : workers) t.join();
    EXPECT_EQ(shared, nullptr);
    for (int i = 0; i < kDeals; i++) {
        ASSERT_NE(deals[i]->cmop->cmo_pooldata_connp, nullptr);
        for (int j = 0; j < i; j++) EXPECT_NE(deals[i]->cmop->cmo_pooldata_connp, deals[j]->cmop->cmo_pooldata_connp);
    }
    for (BareDeal *d : deals) delete d;
}

} // namespace
