// The IDX-file cache from child-parse threads: two child deals of one tree
// read the same IDX file at once; the cache shared by the tree's
// environment is used under the environment mutex, so one thread reads the
// file and the other parses the cached lines, and both get the history.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <string>

#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoidxfile.h"
#include "support/tempdir.h"
#include "sys/commutil_mem.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

const char kIdx[] = "DATE      LIBOR_1MO\n"
                    "20230101  1.00\n"
                    "20230201  1.10\n"
                    "20230301  1.20\n";

class IdxThreads : public ThreadsTest {
protected:
    void SetUp() override
    {
        dir_.write("deal1.idx", kIdx);
        top_ = make_top_deal({4, 0, 0, 0});
        ASSERT_EQ(trapped(top_, [&] { cm_alloc_cmo_vindex_info(top_); }), 0) << message_of(top_);
        for (int i = 0; i < 2; i++) {
            CMO *k = make_child_deal(top_);
            kids_.push_back(k);
            k->cmo_idx_directory = norvasys_cpymalloc(dir_.path().c_str(), &k->cmo_sys, nullptr);
            k->cmo_idx_filename = norvasys_cpymalloc("DEAL1", &k->cmo_sys, nullptr);
            k->cmo_use_vindex0 = 1; // no checks against update dates
            ASSERT_EQ(trapped(k, [&] {
                          cm_set_index_used2(k, 0, "A", nullptr, INDEX_USE_COUPON, 0, nullptr);
                          (void)cm_deal_index_info(k, CMO_INDEX_UNKNOWN);
                      }),
                      0)
                << message_of(k);
        }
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
    testsupport::TempDir dir_;
    CMO *top_ = nullptr;
    std::vector<CMO *> kids_;
};

TEST_F(IdxThreads, TwoChildDealsReadOneFile)
{
    std::barrier start(2);
    TestJob jobs[2];
    for (int i = 0; i < 2; i++) {
        jobs[i].dealp = kids_[(size_t)i];
        jobs[i].work = [&](CMO *k) {
            start.arrive_and_wait();
            cm_pars_idx_file(k, 0);
        };
    }
    for (TestJob &j : jobs) ASSERT_TRUE(start_job(top_, &j));
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    for (TestJob &j : jobs) EXPECT_EQ(j.failed, 0);
    for (CMO *k : kids_) {
        const INDEX_HIST *hp = cm_deal_index_info(k, 0)->cmi_subnamep;
        ASSERT_NE(hp, nullptr);
        ASSERT_NE(hp->cmih_vindexhist, nullptr);
        EXPECT_EQ(hp->cmih_vindexhist[2], 1.20);
        EXPECT_EQ(k->cmo_idx_hist_end_month, 20230301);
    }
    XENV *xp = top_->cmo_cmoenvp->cmoenv_xenvp;
    EXPECT_EQ(xp->xenv_nidx, 1);
}

} // namespace
