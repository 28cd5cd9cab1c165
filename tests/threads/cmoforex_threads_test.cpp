// Exchange rates on worker threads: two runs share one exchange-rate table.
// Both look up a pair whose record is still stale (the first look-up drops
// its dated rates, a change of the shared record) and define pairs of their
// own while the other reads; every answer is the known rate, and every
// record made gets a serial of its own.
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <set>

#include "engine/reftab/cmocurrency.h"
#include "engine/load/cmoinfo.h"
#include "sys/commutil_mem.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

CURRENCY *currency(CMO *topp, const char *code, int number)
{
    auto *cp = static_cast<CURRENCY *>(norvasys_sizemalloc_exact(sizeof(CURRENCY), &topp->cmo_sys, nullptr));
    cp->currency_code = norvasys_cpymalloc(code, &topp->cmo_sys, nullptr);
    cp->currency_number = number;
    return cp;
}

class ForexThreads : public ThreadsTest {
protected:
    void SetUp() override
    {
        top_ = make_top_deal({4, 0, 0, 0});
        CURRENCY *list = currency(top_, "EUR", 978);
        list->currency_next = currency(top_, "GBP", 826);
        list->currency_next->currency_next = currency(top_, "USD", 840);
        list->currency_next->currency_next->currency_next = currency(top_, "JPY", 392);
        ASSERT_EQ(trapped(top_, [&] { cmo_merge_currency_list(top_, &list); }), 0) << message_of(top_);
        for (int i = 0; i < 4; i++) cur_[i] = cm_currencyno_p(top_, i, 1);
        ASSERT_EQ(trapped(top_, [&] { cm_forex_update_data(top_, cur_[0], cur_[2], 20240101, 1, 0, 0, 1.1); }), 0)
            << message_of(top_);
        set_active(top_, CMOTH_CFRUN);
        attach_main(top_);
    }
    void TearDown() override
    {
        detach_main(top_);
        set_active(top_, CMOTH_OFF);
        for (CMO *k : kids_) free_deal(k);
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    FOREX_DATA *cell(int from, int to) const
    {
        return static_cast<FOREX_DATA *>(top_->cmo_cmoenvp->cmoenv_forex_table[from][to]);
    }
    CMO *top_ = nullptr;
    CURRENCY *cur_[4] = {};
    std::vector<CMO *> kids_;
};

TEST_F(ForexThreads, TwoRunsShareOneTable)
{
    enum { N = 2, PER = 200 };
    std::barrier start(N);
    TestJob jobs[N];
    for (int w = 0; w < N; w++) {
        kids_.push_back(make_child_deal(top_));
        jobs[w].dealp = kids_.back();
        jobs[w].work = [&, w](CMO *k) {
            start.arrive_and_wait();
            for (int i = 0; i < PER; i++) {
                FOREX_DATA *rp = cmo_forex_get_data(k, nullptr, cur_[0], cur_[2], 0);
                if (!rp || cm_forex_exchange_rate(k, rp, 20240101 + i, 1) != 1.1) throw 1;
                if (std::fabs(cm_forex_exchange(k, cur_[2], cur_[0], 20240601, 11.0) - 10.0) > 1e-12) throw 2;
                // Each run defines a pair of its own: GBP or USD against JPY.
                if (!cmo_forex_get_data(k, nullptr, cur_[1 + w], cur_[3], 1)) throw 3;
            }
        };
    }
    for (TestJob &j : jobs) ASSERT_TRUE(start_job(top_, &j));
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    for (TestJob &j : jobs) EXPECT_EQ(j.failed, 0);
    ASSERT_NE(cell(0, 2), nullptr);
    EXPECT_EQ(cell(0, 2)->forex_stale, 0);
    std::set<int> serials;
    for (int i = 0; i < 4; i++)
        for (int j = 0; j < 4; j++)
            if (cell(i, j)) serials.insert(cell(i, j)->forex_serial);
    EXPECT_EQ(serials, (std::set<int>{0, 1, 2, 3})); // EUR/USD both ways, then one pair of each run
    EXPECT_NE(cell(1, 3), nullptr);
    EXPECT_NE(cell(2, 3), nullptr);
}

} // namespace
