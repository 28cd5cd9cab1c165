// Prepayment lockouts and penalties of one period on a bare block, with a
// test step callback standing in for the loan's YM, rule-of-78 and lockout
// expressions. Points are fractions of the prepaid amount (3 points: 0.03).
#include <gtest/gtest.h>

#include <vector>

#include "engine/calc/cmbs.h"

namespace {

// The answers the test callback gives, and the steps it was asked.
struct Answers {
    double ym = 0.0;
    double rule78 = 0.0;
    int locked = 0;
    double def_factor = 1.0;
    std::vector<int> steps;
};
Answers *g_answers = nullptr;

int test_step(void *, void *, MB *, int step, void *data)
{
    g_answers->steps.push_back(step);
    switch (step) {
    case 10: return g_answers->locked;
    case 12: *(double *)data = g_answers->ym; return 0;
    case 17: *(double *)data = g_answers->rule78; return 0;
    case 18: *(double *)data *= g_answers->def_factor; return 0;
    default: return 0;
    }
}

// A loan with penalty codes and points by period (element 0 unused).
struct Loan {
    MB mb{};
    MB_WORK w{};
    WAD wad{};
    std::vector<int32_t> codes;
    std::vector<double> points, rate, haircuts;
    Answers answers;

    Loan(std::vector<int32_t> c, std::vector<double> p) : codes(std::move(c)), points(std::move(p))
    {
        g_answers = &answers;
        cmbs__init(&mb);
        mb.mb_workp = &w;
        mb.mb_n_penalties = (int16_t)(codes.size() - 1);
        mb.mb_vpenalty_flags = codes.data();
        mb.mb_vpenalty_points = points.empty() ? nullptr : points.data();
        rate.assign(codes.size() + 12, 0.0);
        mb.mb_vpenalty_rate = rate.data();
        mb.mb_n_penalty_rate = (int32_t)rate.size();
        w.w_penalty_flags = 3;
        w.w_user_1per_fcn = test_step;
        w.w_wadp = &wad;
    }
    ~Loan() { g_answers = nullptr; }
    void penalty(int code, int per, double amount, double &ym, double &pts, double bal = 1000.0)
    {
        ym = pts = -1.0;
        mbs_calc_prepaypenalty(&mb, &w, code, per, per, &ym, &pts, amount, bal);
    }
};

TEST(PrepayPenalties, Lockouts)
{
    Loan l({0, 2, 3, 4, 0}, {0, 0, 0, 0.03, 0});
    const struct {
        int per, override_, callback_locks;
        int locked;
        unsigned code;
    } rows[] = {
        {1, 0, 0, 1, 2}, {2, 0, 0, 1, 3}, {3, 0, 0, 0, 4}, {4, 0, 1, 1, 0}, {9, 0, 1, 1, 0},
        {1, 1, 0, 0, 2}, {4, 1, 1, 0, 0}, {0, 0, 0, 0, 0},
    };
    for (const auto &r : rows) {
        l.w.w_pen_override = (unsigned char)r.override_;
        l.answers.locked = r.callback_locks;
        unsigned code = 99;
        EXPECT_EQ(cmbs_check_prepay_lockout(&l.mb, &l.w, r.per, &code), r.locked) << "period " << r.per;
        EXPECT_EQ(code, r.code) << "period " << r.per;
    }
    // The lockout expression is asked through step 10 only in open periods.
    l.answers.steps.clear();
    l.w.w_pen_override = 0;
    unsigned code = 0;
    cmbs_check_prepay_lockout(&l.mb, &l.w, 1, &code);
    EXPECT_TRUE(l.answers.steps.empty());
    cmbs_check_prepay_lockout(&l.mb, &l.w, 4, &code);
    EXPECT_EQ(l.answers.steps, std::vector<int>{10});
    // No code vector: open, code 0.
    l.mb.mb_vpenalty_flags = nullptr;
    l.answers.locked = 0;
    EXPECT_EQ(cmbs_check_prepay_lockout(&l.mb, &l.w, 1, &code), 0);
    EXPECT_EQ(code, 0u);
}

TEST(PrepayPenalties, Points)
{
    Loan l({0, 4, 2, 4, 5}, {0, 0.03, 0, 0.02, 0.01});
    double ym, pts;
    l.penalty(4, 1, 1000.0, ym, pts);
    EXPECT_DOUBLE_EQ(pts, 30.0);
    EXPECT_EQ(ym, 0.0);
    l.penalty(4, 9, 1000.0, ym, pts); // past the described periods: the last, 1 point
    EXPECT_DOUBLE_EQ(pts, 10.0);
    l.penalty(0, 1, 1000.0, ym, pts);
    EXPECT_EQ(pts, 0.0);
    EXPECT_EQ(ym, 0.0);
    l.penalty(4, 1, 0.0, ym, pts);
    EXPECT_EQ(pts, 0.0);
    l.w.w_penalty_flags = 1; // points do not apply
    l.penalty(4, 1, 1000.0, ym, pts);
    EXPECT_EQ(pts, 0.0);
    l.w.w_penalty_flags = 3;
    // A locked period pays nothing, or the next points period's points.
    l.penalty(2, 2, 1000.0, ym, pts);
    EXPECT_EQ(pts, 0.0);
    l.w.w_lockout_next_points = 1;
    l.penalty(2, 2, 1000.0, ym, pts);
    EXPECT_DOUBLE_EQ(pts, 20.0);
    // Points on the original balance: 1 % of 1000 scaled by 0.5 x 4000 / 1000.
    l.w.w_bal_mult = 0.5;
    l.w.w_orig_bal = 4000.0;
    l.penalty(5, 4, 1000.0, ym, pts, 1000.0);
    EXPECT_DOUBLE_EQ(pts, 20.0);
    l.penalty(5, 4, 1000.0, ym, pts, 0.0);
    EXPECT_DOUBLE_EQ(pts, 10.0);
}

// 5 points from period 1, remaining term 60, age 0: Y = 70 / 12 = 5 years,
// so 5 points in periods 1-12, 4 in 13-24, ..., 1 in 49-60.
TEST(PrepayPenalties, DecliningPoints)
{
    Loan l({0, 4}, {0, 0.05});
    l.w.w_points_declining = 1;
    l.w.w_remterm = 60;
    l.w.w_wala = 0;
    const struct {
        int per;
        double points;
    } rows[] = {{1, 5}, {12, 5}, {13, 4}, {24, 4}, {25, 3}, {37, 2}, {49, 1}, {60, 1}};
    for (const auto &r : rows) {
        EXPECT_NEAR(mbs_calc_prepaypenalty_points(&l.mb, r.per, 100.0), r.points, 1e-12) << "period " << r.per;
    }
}

TEST(PrepayPenalties, YieldMaintenance)
{
    Loan l({0, 8, 8, 9, 44, 76}, {0, 2.0, 0.0, 0, 0.03, 0.03});
    l.answers.ym = 25.0;
    double ym, pts;
    l.penalty(8, 1, 1000.0, ym, pts);
    EXPECT_DOUBLE_EQ(ym, 50.0) << "YM times its factor 2";
    l.penalty(8, 2, 1000.0, ym, pts);
    EXPECT_DOUBLE_EQ(ym, 25.0) << "a factor of 0 means 1";
    l.penalty(9, 3, 1000.0, ym, pts);
    EXPECT_DOUBLE_EQ(ym, 25.0);
    EXPECT_EQ(pts, 0.0);
    // YM 25 against points 30.
    l.penalty(44, 4, 1000.0, ym, pts);
    EXPECT_EQ(ym, 0.0);
    EXPECT_DOUBLE_EQ(pts, 30.0);
    l.penalty(76, 5, 1000.0, ym, pts);
    EXPECT_DOUBLE_EQ(ym, 25.0);
    EXPECT_EQ(pts, 0.0);
    l.w.w_maxmin_as_ym = 1;
    l.penalty(44, 4, 1000.0, ym, pts);
    EXPECT_DOUBLE_EQ(ym, 30.0);
    EXPECT_EQ(pts, 0.0);
    // Without the YM option bit the callback is not asked.
    l.w.w_penalty_flags = 2;
    l.answers.steps.clear();
    l.penalty(9, 3, 1000.0, ym, pts);
    EXPECT_EQ(ym, 0.0);
    EXPECT_TRUE(l.answers.steps.empty());
    // Rule of 78: the callback's factor on the amount.
    l.w.w_penalty_flags = 3;
    l.answers.rule78 = 0.04;
    l.penalty(128, 1, 1000.0, ym, pts);
    EXPECT_DOUBLE_EQ(ym, 40.0);
    EXPECT_EQ(l.answers.steps.back(), 17);
}

TEST(PrepayPenalties, Haircuts)
{
    std::vector<double> cuts = {0, 150.0, -20.0, 25.0};
    Loan l({0, 4, 4, 4}, {0, 0.03, 0.03, 0.03});
    l.mb.mb_vpenalty_haircut = cuts.data();
    l.w.w_n_penalty_haircuts = 3;
    const struct {
        int per;
        double points;
    } rows[] = {{1, 0.0}, {2, 30.0}, {3, 22.5}, {7, 22.5}};
    for (const auto &r : rows) {
        double ym, pts;
        l.penalty(4, r.per, 1000.0, ym, pts);
        EXPECT_DOUBLE_EQ(pts, r.points) << "period " << r.per;
    }
}

// Probe mode: no points, the YM and rule-of-78 charges are recorded per
// unit prepaid and not paid.
TEST(PrepayPenalties, ProbeMode)
{
    Loan l({0, 9, 128, 44}, {0, 0, 0, 0.03});
    l.mb.mb_penalty_probe = 1;
    l.wad.wad_prepay = 500.0;
    l.answers.ym = 25.0;
    l.answers.rule78 = 0.04;
    double ym, pts;
    l.penalty(9, 1, 500.0, ym, pts);
    EXPECT_EQ(ym, 0.0);
    EXPECT_DOUBLE_EQ(l.rate[1], 0.05);
    l.penalty(128, 2, 500.0, ym, pts);
    EXPECT_EQ(ym, 0.0);
    EXPECT_DOUBLE_EQ(l.rate[2], 0.04);
    l.penalty(44, 3, 500.0, ym, pts);
    EXPECT_EQ(ym, 0.0);
    EXPECT_EQ(pts, 0.0);
    EXPECT_EQ(mbs_calc_prepaypenalty_points(&l.mb, 3, 500.0), 0.0);
}

// The default lockout question goes to the callback through step 18.
TEST(PrepayPenalties, DefaultLockout)
{
    Loan l({0}, {});
    EXPECT_EQ(cmbs_check_default_lockout(&l.mb, &l.w), 0) << "no lockout option";
    EXPECT_TRUE(l.answers.steps.empty());
    l.w.w_def_lockout_opt = 1;
    EXPECT_EQ(cmbs_check_default_lockout(&l.mb, &l.w), 0);
    EXPECT_EQ(l.answers.steps, std::vector<int>{18});
    l.answers.def_factor = 0.0;
    EXPECT_EQ(cmbs_check_default_lockout(&l.mb, &l.w), 1);
}

} // namespace
