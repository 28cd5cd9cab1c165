// One deal handle used from two threads: a call that enters a handle while
// another thread is inside a call on it is refused with a clear error and
// touches nothing of the deal (its parser slots included); the run of the first thread ends with its
// own figures (tests/data/thin/figures_cpr6_mode1.txt, the independent
// script's 6 % CPR flows), and once it has returned the handle serves the
// second thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/qelm_misc.h"
#include "support/thin_figures.h"

namespace {

const std::string kDirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";

// The first thread's prepayment callback waits, inside the run, until the
// second thread has made its call.
std::mutex gMu;
std::condition_variable gCv;
bool gInside = false, gTried = false;
double gSpeeds[2] = {0.0, 6.0};
void waiting_prepay(QELM *q, void *, int, int, int, double *)
{
    std::unique_lock<std::mutex> lock(gMu);
    gInside = true;
    gCv.notify_all();
    gCv.wait(lock, [] { return gTried; });
    q->qelm_cfassum.cfa_speed_type = QELMSPDT_CPR;
    q->qelm_cfassum.cfa_n_speeds = 1;
    q->qelm_cfassum.cfa_vspeeds = gSpeeds;
}

std::string gRefusal;
CMO *gRefusalDeal = reinterpret_cast<CMO *>(1);
void record_refusal(QELM *, ERRINFO *infop, CMO *cmop)
{
    gRefusal = infop && infop->errinfo_errmsg ? infop->errinfo_errmsg : "";
    gRefusalDeal = cmop;
}

TEST(QelmHandleThreads, SecondThreadIsRefusedWhileTheFirstIsInACall)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    QELM *h = qelm_deal(&misc, kDirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    h->qelm_return_if_error = 1;
    qelm_set_deal_errfcn(h, record_refusal);

    std::thread first([&] {
        double v[2] = {0.0, 15.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, waiting_prepay, nullptr, QELMCFS_MEMSTORE, nullptr);
    });
    int stats_rc = -1, addl_rc = -1, open_rc = 0, close_rc = 0;
    const PFILE *slots = h->qelm_cmop->cmo_pars_status.cmo_pars_pfiles;
    const std::string cdi = std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi";
    std::thread second([&] {
        {
            std::unique_lock<std::mutex> lock(gMu);
            gCv.wait(lock, [] { return gInside; });
        }
        stats_rc = qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5);
        // The parser slots are the deal's reader state: neither opened nor
        // released from here.
        open_rc = qelm_parser_open(h, cdi.c_str(), 16384, nullptr);
        close_rc = qelm_parser_close(h, -1);
        addl_rc = qelm_addl_info(h, QELMADDLINFO_TR_PAYMENT_DATE, 1);
        std::lock_guard<std::mutex> lock(gMu);
        gTried = true;
        gCv.notify_all();
    });
    second.join();
    first.join();

    EXPECT_EQ(stats_rc, 1);
    // Refused as any call on a busy handle is: each gives its failure value.
    EXPECT_EQ(open_rc, -1);
    EXPECT_EQ(close_rc, -1);
    EXPECT_EQ(h->qelm_cmop->cmo_pars_status.cmo_pars_pfiles, slots);
    EXPECT_EQ(addl_rc, 1);
    EXPECT_EQ(gRefusal, "QELM_ADDL_INFO: the deal handle is in use by another thread (a handle serves one "
                        "thread at a time)");
    EXPECT_EQ(gRefusalDeal, nullptr);
    // The first thread's run is whole: tranche A's flows are the script's.
    EXPECT_EQ(cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag, 0) << cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf;
    const testsupport::Expected &a = fig.tr.at("A");
    ASSERT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0);
    EXPECT_NEAR(h->qelmt_wal, a.wal, 1e-6);
    EXPECT_NEAR(h->qelmt_fullprice, a.full, 0.01);

    // Once the first thread has returned, another thread may use the handle.
    int later_rc = -1;
    double later_wal = 0;
    std::thread third([&] {
        later_rc = qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5);
        later_wal = h->qelmt_wal;
    });
    third.join();
    EXPECT_EQ(later_rc, 0);
    EXPECT_NEAR(later_wal, a.wal, 1e-6);
    qelm_free(&h);
    testsupport::release_misc_texts(misc);
}

} // namespace
