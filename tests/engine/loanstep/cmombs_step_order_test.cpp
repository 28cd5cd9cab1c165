// The order in which the loan calculator calls the per-loan steps within
// one period, feature by feature, and which steps get step data: a
// recorder installed as the block's step callback turns each feature on at
// the loan's set-up (step 0) and writes down the steps of period 1. The
// expected orders are those of the period's phases: terms first (1), the
// adjustments after scheduled principal (20), the prepayment speed (8,
// 9), the default-based scaling (29), the additional payment, draw rate
// and adjustment reduction after prepayment (21, 3, 25), the capitalised
// interest cut (30), the balloon (6, then 7 when an extension is granted),
// the close (13) and the finish (27). The deal's own callback, behind a
// recorder, sees the same order and leaves the deal's period fields as
// they were.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/calc/cmbs.h"
#include "engine/lang/cmopars.h"
#include "engine/loanstep/cmombs_user.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"
#include "support/calc_block.h"
#include "support/deal_trap.h"
#include "support/loan_step.h"

namespace {

struct Recorder {
    std::function<void(MB *, MB_WORK *)> setup;
    bool finish = false, extend = false;
    WAD wad{};
    std::vector<int> steps;   // the steps of period 1
    std::vector<int> with_data;
};

int record(void *arg1, void *, MB *mbp, int step, void *data)
{
    auto *r = static_cast<Recorder *>(arg1);
    MB_WORK *wp = mbp->mb_workp;
    if (step == USER_1PER_FCN_LOAN_INIT) {
        wp->w_wadp = nullptr;
        if (r->setup) r->setup(mbp, wp);
        return 0;
    }
    if (wp->w_per != 1) return 0;
    r->steps.push_back(step);
    if (data) r->with_data.push_back(step);
    if (step == USER_1PER_FCN_CURPER_TERMS && r->finish) *static_cast<unsigned char *>(data) = 1;
    if (step == USER_1PER_FCN_BALLOON_EXTEND_FRAC && r->extend) {
        *static_cast<double *>(data) = 0.5;
        return 1;
    }
    return 0;
}

std::string text(const std::vector<int> &v)
{
    std::string s;
    for (int x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
    return s;
}

TEST(LoanStepOrder, StepsOfOnePeriodByFeature)
{
    enum { kUserCfadj = 0x1, kUserAddlPmt = 0x2, kUserScale = 0x8 };
    struct Row {
        const char *what;
        std::function<void(MB *, MB_WORK *, Recorder &)> feature; // on the block before the run
        std::function<void(MB *, MB_WORK *)> setup;                // at the loan's set-up
        std::vector<int> steps;
        std::vector<int> with_data;
    };
    const std::vector<Row> rows = {
        {"a plain loan: terms, then the close", nullptr, nullptr, {1, 13}, {1, 13}},
        {"cash-flow adjustments after scheduled principal", nullptr,
         [](MB *, MB_WORK *wp) { wp->w_user_steps = kUserCfadj; }, {1, 20, 13}, {1, 13}},
        {"an additional payment after the prepayment", nullptr,
         [](MB *, MB_WORK *wp) { wp->w_user_steps = kUserAddlPmt; }, {1, 21, 13}, {1, 13}},
        {"a PrepayScript speed", [](MB *mbp, MB_WORK *, Recorder &) { mbp->mb_speed_type = 80; }, nullptr,
         {1, 8, 13}, {1, 13}},
        {"a host-governed speed", [](MB *mbp, MB_WORK *, Recorder &) { mbp->mb_speed_type = 100; }, nullptr,
         {1, 9, 13}, {1, 13}},
        {"adjustments scaled by the default rate",
         [](MB *mbp, MB_WORK *, Recorder &) {
             mbp->mb_loss_type = 1;
             mbp->mb_loss_default = 1.0;
             mbp->mb_loss_severity = 40.0;
             mbp->mb_loss_recov_lag = 0;
         },
         [](MB *, MB_WORK *wp) { wp->w_user_steps = kUserScale; }, {1, 29, 25, 13}, {1, 29, 25, 13}},
        {"adjustments reduced by the defaulted part",
         [](MB *mbp, MB_WORK *, Recorder &) {
             mbp->mb_loss_type = 1;
             mbp->mb_loss_default = 1.0;
             mbp->mb_loss_severity = 40.0;
             mbp->mb_loss_recov_lag = 0;
         },
         [](MB *, MB_WORK *wp) { wp->w_user_steps = kUserCfadj; }, {1, 20, 25, 13}, {1, 25, 13}},
        {"a line of credit asks its draw rate", nullptr,
         [](MB *, MB_WORK *wp) {
             wp->w_has_draws = 1;
             wp->w_bal_cap = 200000.0;
         },
         {1, 3, 13}, {1, 3, 13}},
        {"a balloon in period 1", [](MB *mbp, MB_WORK *, Recorder &) { mbp->mb_balloon_age = 1; }, nullptr,
         {1, 6, 13}, {1, 6, 13}},
        {"a balloon extended in period 1",
         [](MB *mbp, MB_WORK *, Recorder &r) {
             mbp->mb_balloon_age = 1;
             r.extend = true;
         },
         nullptr, {1, 6, 7, 13}, {1, 6, 13}},
        {"the finish asked at the terms", [](MB *, MB_WORK *, Recorder &r) { r.finish = true; }, nullptr,
         {1, 13, 27}, {1, 13, 27}},
        {"everything together",
         [](MB *mbp, MB_WORK *, Recorder &r) {
             mbp->mb_speed_type = 80;
             mbp->mb_balloon_age = 1;
             r.finish = true;
         },
         [](MB *, MB_WORK *wp) { wp->w_user_steps = kUserCfadj | kUserAddlPmt; }, {1, 20, 8, 21, 6, 13, 27},
         {1, 6, 13, 27}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // A block that keeps what a loss run writes.
        testsupport::CalcBlock b({&MB::mb_vlossprincipal, &MB::mb_vrecovprincipal, &MB::mb_vlossinterest,
                                  &MB::mb_vdefaultamt, &MB::mb_vballoonext, &MB::mb_vperf_balance, &MB::mb_vdraws});
        for (double *&v : b.mb.mb_vaddl) v = b.vect();
        b.standard_loan();
        b.mb.mb_loss_servicer_advances = 0;
        Recorder r;
        b.mb.mb_user_1per_fcn = record;
        b.mb.mb_user_arg1 = &r;
        if (row.feature) row.feature(&b.mb, &b.work, r);
        r.setup = [&](MB *mbp, MB_WORK *wp) {
            wp->w_wadp = &r.wad; // the steps that work on the per-loan record need one
            if (row.setup) row.setup(mbp, wp);
        };
        b.run(1);
        EXPECT_EQ(text(r.steps), text(row.steps));
        EXPECT_EQ(text(r.with_data), text(row.with_data));
    }
}

// The deal's own callback behind a recorder, on the thin deal's pool and a
// servicing record of the test's own: a plain loan runs its terms and its
// close; a curtailment (ADDL_BALRED) and an additional payment (ADDL_PMT)
// add their steps after scheduled principal and after the prepayment. The
// deal's period fields are as they were after every step.
struct Forward {
    CMO *c = nullptr;
    POOL_INFO *pip = nullptr;
    std::vector<int> steps;
    int moved = 0; // steps after which the deal's period fields differed
};

int forward(void *arg1, void *, MB *mbp, int step, void *data)
{
    auto *f = static_cast<Forward *>(arg1);
    if (mbp->mb_workp->w_per == 1) f->steps.push_back(step);
    const int32_t collat_per = f->c->cmo_collat_per, curper = f->c->cmo_curper;
    const int64_t curdate = f->c->cmo_curdate;
    const int r = cm_mb_user_1per_fcn(f->c, f->pip, mbp, step, data);
    if (f->c->cmo_collat_per != collat_per || f->c->cmo_curper != curper || f->c->cmo_curdate != curdate) f->moved++;
    return r;
}

TEST(LoanStepOrder, TheDealsCallbackBehindARecorder)
{
    testsupport::LoanStepCall l;
    ASSERT_NE(l.c, nullptr);
    CMO *c = l.c;
    EXPR curtail = nullptr, addl = nullptr;
    ASSERT_EQ(run_trapped(c, [&] {
        curtail = cm_pars_expr_str(c, "30");
        addl = cm_pars_expr_str(c, "12.5");
    }), 0) << l.msg();
    const struct Row {
        const char *what;
        EXPR curtail, addl;
        const char *steps;
    } rows[] = {
        {"a plain loan", nullptr, nullptr, "1 13"},
        {"a curtailment and an additional payment", curtail, addl, "1 20 21 13"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        l.serv.cmpiserv_expr_addl_balred = r.curtail;
        l.serv.cmpiserv_expr_addl_pmt = r.addl;
        testsupport::CalcBlock b;
        b.standard_loan();
        Forward f;
        f.c = c;
        f.pip = l.pip;
        b.mb.mb_user_1per_fcn = forward;
        b.mb.mb_user_arg1 = &f;
        EXPECT_EQ(run_trapped(c, [&] { b.run(1); }), 0) << l.msg();
        EXPECT_EQ(text(f.steps), r.steps);
        EXPECT_EQ(f.moved, 0);
        cm_free_wadp(c, &b.work.w_wadp, 0);
    }
    l.serv.cmpiserv_expr_addl_balred = nullptr;
    l.serv.cmpiserv_expr_addl_pmt = nullptr;
    for (EXPR e : {curtail, addl}) free_expr_unlink(e);
}

} // namespace
