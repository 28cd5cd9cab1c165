// One PrepayScript for the loans of two pool workers: the deal's handle
// (its STATIC variable, its expressions) is run by one worker at a time,
// so the count the script keeps across runs is exact and every loan gets
// its own speed.
#include <gtest/gtest.h>

#include <barrier>
#include <cmath>
#include <string>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "threads_fixture.h"

using namespace threadtest;

namespace {

// The fixture owns one parsed script handle, shp_, which the test's workers use together; the deal
// is parsed and attached before a worker starts.
class PrepayScriptThreads : public ThreadsTest {
protected:
    void SetUp() override
    {
        top_ = make_top_deal({4, 0, 0, 0});
        // Static storage, because sp_ keeps this pointer after SetUp returns. The script adds 1 to
        // n on each run, so n ends as the number of runs.
        static const char text[] = "{\nVAR STATIC DOUBLE n = 0;\nn = n + 1\nDO_SCALE = 0\nCPR = 50\n}\n";
        const char *err = nullptr;
        sp_ = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
        sp_->script_buff = (char *)text;
        sp_->script_type = SCRIPT_KIND_PREPAYMENT;
        sp_->script_syntax_check = 1;
        ASSERT_EQ(trapped(top_, [&] { shp_ = cm_pars_script(top_, sp_, nullptr); }), 0) << message_of(top_);
        ASSERT_NE(shp_, nullptr);
        set_active(top_, CMOTH_CFRUN);
        attach_main(top_);
    }
    void TearDown() override
    {
        detach_main(top_);
        set_active(top_, CMOTH_OFF);
        // The handle goes while top_, which the call takes, still exists; the child deals go
        // before their top deal.
        cm_free_script_handle(top_, &shp_);
        // The call takes a void **, so the pointer passes through a local; sp_ itself is not
        // reset.
        void *p = sp_;
        qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
        for (CMO *k : kids_) free_deal(k);
        free_deal(top_);
        ThreadsTest::TearDown();
    }
    CMO *top_ = nullptr;
    std::vector<CMO *> kids_;
    SCRIPT *sp_ = nullptr;
    SCRIPT_HANDLE *shp_ = nullptr;
};

TEST_F(PrepayScriptThreads, TwoWorkersRunTheDealsScriptInTurn)
{
    constexpr int RUNS = 500;
    struct Loan {
        MB mb{};
        MB_WORK w{};
        POOL_INFO pool{};
    } loans[2];
    double smm[2] = {0, 0};
    // Both workers must arrive before either loops, so their runs compete for the handle.
    std::barrier start(2);
    TestJob jobs[2];
    for (int i = 0; i < 2; i++) {
        kids_.push_back(make_child_deal(top_));
        jobs[i].dealp = kids_.back();
        loans[i].mb.mb_workp = &loans[i].w;
        loans[i].w.w_prep_age = 10;
        jobs[i].work = [&, i](CMO *k) {
            start.arrive_and_wait();
            for (int r = 0; r < RUNS; r++) {
                // Gives periods 1, 2, 3, 1 and so on, so consecutive runs of a loan differ in
                // period.
                loans[i].w.w_per = (int16_t)(1 + r % 3);
                cm_eval_prepayscript(k, shp_, &loans[i].pool, &loans[i].mb);
                smm[i] = loans[i].w.w_smm;
            }
        };
    }
    for (TestJob &j : jobs) ASSERT_TRUE(start_job(top_, &j));
    // The jobs hold references to this function's locals, and n and smm are read only after this
    // wait.
    EXPECT_EQ(trapped(top_, [&] { cm_thread_wait_delete_all_threads(top_); }), 0) << message_of(top_);
    for (TestJob &j : jobs) EXPECT_EQ(j.failed, 0);
    const auto *vp = (const SCRIPT_VAR *)shp_->sh_vars->strv_v[0];
    // 2 * 500 runs give 1000, which a double holds exactly; an increment lost to overlapping runs
    // would leave less.
    EXPECT_EQ(vp->sv_val.dv_val.dv_dbl, 2.0 * RUNS);
    // CPR 50: 1 - 0.5^(1/12) (python3).
    for (double s : smm) EXPECT_NEAR(s, 0.05612568731830647, 1e-15);
}

} // namespace
