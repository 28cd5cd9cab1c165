// The prepayment speed conventions on bare work records: the formulas by
// speed type, the curves in force, the start-of-run set-up and the CPR/SMM
// conversion. Expected rates come from the published rules, computed here
// with pow rather than the calculator's exp/log form.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "engine/calc/cmbs.h"

namespace {

double cpr(double c) { return 1.0 - std::pow(1.0 - c / 100.0, 1.0 / 12.0); }

struct Work {
    MB mb{};
    MB_WORK w{};
    Work()
    {
        cmbs__init(&mb);
        w.w_ppcp = &w.w_ppc_curve;
        w.w_freq_x100 = 1200.0;
    }
};

// (code, speed, month, age, option) -> SMM.
TEST(PrepaySpeeds, FormulasByType)
{
    struct Row {
        const char *name;
        int type;
        double speed;
        int month, age, opt;
        double smm;
    };
    const Row rows[] = {
        {"no prepayment", 0, 50.0, 1, 1, 0, 0.0},
        {"vector base", 10, 50.0, 1, 1, 0, 0.0},
        {"unknown code", 99, 50.0, 1, 1, 0, 0.0},
        {"SMM", 1, 1.0, 1, 1, 0, 0.01},
        {"SMM 150 limited", 1, 150.0, 1, 1, 0, 1.0},
        {"ORIGSMM 150 unlimited", 22, 150.0, 1, 1, 0, 1.5},
        {"ORIGAGGSMM", 26, 2.0, 1, 1, 0, 0.02},
        {"CPR 6", 2, 6.0, 1, 1, 0, cpr(6.0)},
        {"CPR 100", 2, 100.0, 1, 1, 0, 1.0},
        {"CPR 150", 2, 150.0, 1, 1, 0, 1.0},
        {"CPY", 8, 6.0, 1, 1, 0, cpr(6.0)},
        {"CPP vector form", 19, 6.0, 1, 1, 0, cpr(6.0)},
        {"ORIGCPR", 23, 6.0, 1, 1, 0, cpr(6.0)},
        {"PSA 100 age 1", 3, 100.0, 99, 1, 0, cpr(0.2)},
        {"PSA 100 age 29", 3, 100.0, 99, 29, 0, cpr(5.8)},
        {"PSA 100 age 30", 3, 100.0, 99, 30, 0, cpr(6.0)},
        {"PSA 150 age 300", 13, 150.0, 1, 300, 0, cpr(9.0)},
        {"PSA 0", 3, 0.0, 1, 10, 0, 0.0},
        {"PSA unseasoned, option 3", 3, 100.0, 1, -2, 3, 0.0},
        {"PSA unseasoned, option 2", 3, 100.0, 1, -2, 2, 1.0 - std::pow(1.004, 1.0 / 12.0)},
        {"MHP age 1", 5, 100.0, 99, 1, 0, cpr(3.7)},
        {"MHP age 23", 5, 100.0, 99, 23, 0, cpr(5.9)},
        {"MHP age 24", 15, 100.0, 99, 24, 0, cpr(6.0)},
        {"HEP month 1", 6, 100.0, 1, 99, 0, cpr(10.0)},
        {"HEP 50 month 9", 16, 50.0, 9, 99, 0, cpr(45.0)},
        {"HEP month 10", 6, 100.0, 10, 1, 0, 1.0},
        {"PSJ month 1", 25, 100.0, 1, 99, 0, cpr(1.6666666666666667)},
        {"PSJ 60 month 30", 25, 60.0, 30, 99, 0, cpr(0.6 * 1.6666666666666667 * 30)},
        {"PSJ 50 month 60", 25, 50.0, 60, 1, 0, cpr(50.0)},
        {"ABS month 1", 4, 2.0, 1, 1, 0, 0.02},
        {"ABS month 10", 14, 2.0, 10, 1, 0, 2.0 / 82.0},
        {"ABS past the pool", 4, 60.0, 2, 1, 0, 1.0},
        {"SPR monthly payer", 20, 6.0, 1, 1, 0, 0.005},
    };
    for (const Row &r : rows) {
        Work k;
        k.w.w_prep_conv_opt = (unsigned char)r.opt;
        const double got = cmbs__prep_to_smm(r.type, r.month, r.age, &k.w, r.speed);
        EXPECT_NEAR(got, r.smm, 1e-14) << r.name << ": type " << r.type << " speed " << r.speed << " month "
                                       << r.month << " age " << r.age << " option " << r.opt;
    }
}

// SPR on a quarterly payer: a rate per payment period, spread over three
// months unless the loan may prepay monthly.
TEST(PrepaySpeeds, SprByFrequency)
{
    Work k;
    k.w.w_freq_x100 = 400.0;
    EXPECT_NEAR(cmbs__prep_to_smm(24, 1, 1, &k.w, 4.0), 1.0 - std::pow(0.99, 1.0 / 3.0), 1e-14);
    EXPECT_NEAR(cmbs__prep_to_smm(20, 1, 1, &k.w, 500.0), 1.0, 0.0); // x <= 0
    k.w.w_allow_monthly_prepay = 1;
    EXPECT_NEAR(cmbs__prep_to_smm(20, 1, 1, &k.w, 4.0), 0.04 / 12.0, 1e-15);
}

// The built-in ramps become curve records; a curve definition with a step
// of 0 derives it; SMM-unit values are scaled by the speed, a ramp without
// values is not.
TEST(PrepaySpeeds, CurveRecords)
{
    {
        Work k;
        k.mb.mb_speed_type = 3;
        k.mb.mb_speed = 100.0;
        ASSERT_EQ(cmbs_init_prp_type(&k.mb, &k.w), 0);
        EXPECT_EQ(k.w.w_prep_type, 7);
        EXPECT_EQ(k.w.w_orig_prep_type, 3);
        EXPECT_EQ(k.w.w_ppc_curve.ppc_from_type, 3);
        EXPECT_EQ(k.w.w_ppc_curve.ppc_nper, 30);
        EXPECT_EQ(k.w.w_ppc_curve.ppc_by_age, 1);
        EXPECT_EQ(k.w.w_ppc_curve.ppc_unit, 12);
        EXPECT_NEAR(k.w.w_smm, cpr(0.2), 1e-15);
        k.w.w_prep_type = 15;
        cmbs_setup_ppc_prp_type(nullptr, nullptr, &k.w, 1);
        EXPECT_EQ(k.w.w_prep_type, 17);
        EXPECT_DOUBLE_EQ(k.w.w_ppc_curve.ppc_start, 3.7);
        k.w.w_prep_type = 25;
        cmbs_setup_ppc_prp_type(nullptr, nullptr, &k.w, 1);
        EXPECT_EQ(k.w.w_prep_type, 17);
        EXPECT_EQ(k.w.w_ppc_curve.ppc_nper, 60);
    }
    struct Row {
        int nper;
        double start, end, step_given, step;
    };
    const Row rows[] = {{5, 1.0, 9.0, 0.0, 2.0}, {1, 1.0, 9.0, 0.0, 8.0}, {5, 1.0, 9.0, 0.5, 0.5}};
    for (const Row &r : rows) {
        Work k;
        MBPPC d{};
        d.mbppc_nper = r.nper;
        d.mbppc_start = r.start;
        d.mbppc_end = r.end;
        d.mbppc_step = r.step_given;
        d.mbppc_unit = 12;
        k.w.w_prep_type = 7;
        cmbs_setup_ppc_prp_type(nullptr, &d, &k.w, 1);
        EXPECT_DOUBLE_EQ(k.w.w_ppc_curve.ppc_step, r.step) << "nper " << r.nper;
        EXPECT_EQ(k.w.w_prep_type, 7);
    }
    {
        // HPC curve (27) with a definition: code 17, CPR per period, no cap.
        Work k;
        MBPPC d{};
        d.mbppc_nper = 3;
        d.mbppc_unit = 1;
        d.mbppc_cap = 5.0;
        k.w.w_prep_type = 27;
        cmbs_setup_ppc_prp_type(nullptr, &d, &k.w, 1);
        EXPECT_EQ(k.w.w_prep_type, 17);
        EXPECT_EQ(k.w.w_ppc_curve.ppc_unit, 12);
        EXPECT_EQ(k.w.w_ppc_curve.ppc_cap, 0.0);
        k.w.w_prep_type = 28;
        cmbs_setup_ppc_prp_type(nullptr, nullptr, &k.w, 1);
        EXPECT_EQ(k.w.w_prep_type, 28) << "no definition: nothing done";
    }
    std::vector<double> vals = {0.5, 1.0, 2.0};
    for (bool with_values : {true, false}) {
        Work k;
        MBPPC d{};
        d.mbppc_nper = 3;
        d.mbppc_start = 1.0;
        d.mbppc_end = 3.0;
        d.mbppc_step = 1.0;
        d.mbppc_unit = 1; // SMM
        d.mbppc_vrates = with_values ? vals.data() : nullptr;
        k.w.w_prep_type = 7;
        cmbs_setup_ppc_prp_type(nullptr, &d, &k.w, 1);
        // month 1: value 1.0 (element 1, or the ramp start); speed 200 %.
        EXPECT_NEAR(cmbs__prep_to_smm(7, 1, 1, &k.w, 200.0), with_values ? 0.02 : 0.01, 1e-15);
        // past the curve: its last element, or the plateau.
        EXPECT_NEAR(cmbs__prep_to_smm(7, 8, 1, &k.w, 200.0), with_values ? 0.04 : 0.03, 1e-15);
    }
    {
        // A CPR curve with a cap, and no work record at all.
        Work k;
        MBPPC d{};
        d.mbppc_nper = 2;
        d.mbppc_start = 4.0;
        d.mbppc_end = 10.0;
        d.mbppc_unit = 2;
        d.mbppc_cap = 7.0;
        k.w.w_prep_type = 7;
        cmbs_setup_ppc_prp_type(nullptr, &d, &k.w, 1);
        EXPECT_NEAR(cmbs__prep_to_smm(7, 1, 1, &k.w, 100.0), cpr(4.0), 1e-15);
        EXPECT_NEAR(cmbs__prep_to_smm(7, 5, 1, &k.w, 100.0), cpr(7.0), 1e-15);
        EXPECT_EQ(cmbs__prep_to_smm(7, 5, 1, nullptr, 100.0), 0.0);
    }
}

// A loan not yet seasoned reads a curve's values at a negative age; the
// first value stands for every age before month 0 (never read before the
// vector). The FNMPS curve is always indexed by age.
TEST(PrepaySpeeds, UnseasonedCurveValues)
{
    std::vector<double> vals = {3.0, 4.0, 5.0};
    Work k;
    k.w.w_ppc_curve.ppc_nper = 3;
    k.w.w_ppc_curve.ppc_unit = 12;
    k.w.w_ppc_curve.ppc_by_age = 1;
    k.w.w_ppc_curve.ppc_vrates = vals.data();
    k.w.w_prep_conv_opt = 2;
    EXPECT_NEAR(cmbs__prep_to_smm(90, 1, -4, &k.w, 100.0), cpr(3.0), 1e-15);
    EXPECT_NEAR(cmbs__prep_to_smm(7, 1, -4, &k.w, 100.0), cpr(3.0), 1e-15);
    EXPECT_NEAR(cmbs__prep_to_smm(90, 1, 2, &k.w, 50.0), cpr(2.5), 1e-15);
}

// Start of a run: seasoning options, vectors, freezing to a fixed rate.
TEST(PrepaySpeeds, StartOfRun)
{
    struct Row {
        const char *name;
        int type;
        double speed;
        std::vector<double> vect;
        int shift, prep_age, opt, fwd;
        int type_after;
        double speed_after, smm;
    };
    const Row rows[] = {
        {"CPR seasoned: frozen", 2, 6.0, {}, 0, 10, 0, 0, 70, 6.0, cpr(6.0)},
        {"CPR unseasoned, option 0", 2, 6.0, {}, 0, -3, 0, 0, 2, 6.0, 0.0},
        {"CPR unseasoned, option 1", 2, 6.0, {}, 0, -3, 1, 0, 70, 6.0, cpr(6.0)},
        {"CPR forward periods, option 0", 2, 6.0, {}, 0, 10, 0, 2, 2, 6.0, 0.0},
        {"CPR forward periods, option 1", 2, 6.0, {}, 0, 10, 1, 2, 2, 6.0, cpr(6.0)},
        {"vector of one speed", 12, 0.0, {0, 6.0}, 0, 10, 0, 0, 70, 6.0, cpr(6.0)},
        {"vector, shift 1", 12, 0.0, {0, 3.0, 6.0, 9.0}, 1, 10, 0, 0, 12, 6.0, cpr(6.0)},
        {"vector, shift past its end", 11, 0.0, {0, 3.0, 6.0}, 5, 10, 0, 0, 11, 6.0, 0.06},
        {"vector, negative shift", 11, 0.0, {0, 3.0, 6.0}, -2, 10, 0, 0, 11, 3.0, 0.03},
        {"vector form without vector", 12, 7.0, {}, 0, 10, 0, 0, 12, 0.0, 0.0},
        {"ORIGSMM from a vector", 22, 0.0, {0, 150.0, 1.0}, 0, 10, 0, 0, 22, 150.0, 1.5},
        {"PSA seasoned past the ramp", 3, 100.0, {}, 0, 40, 0, 0, 7, 100.0, cpr(6.0)},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Work k;
        std::vector<double> v = r.vect;
        k.mb.mb_speed_type = (unsigned char)r.type;
        k.mb.mb_speed = r.speed;
        k.mb.mb_vect_shift = (int16_t)r.shift;
        if (!v.empty()) {
            k.mb.mb_vspeeds = v.data();
            k.mb.mb_n_speeds = (int32_t)v.size() - 1;
        }
        k.w.w_prep_age = (int16_t)r.prep_age;
        k.w.w_prep_conv_opt = (unsigned char)r.opt;
        k.w.w_fwd_nper = (int16_t)r.fwd;
        k.w.w_smm = -1.0;
        ASSERT_EQ(cmbs_init_prp_type(&k.mb, &k.w), 0);
        EXPECT_EQ(k.w.w_prep_type, r.type_after);
        EXPECT_EQ(k.w.w_orig_prep_type, r.type);
        EXPECT_DOUBLE_EQ(k.w.w_prep_speed, r.speed_after);
        EXPECT_NEAR(k.w.w_smm, r.smm, 1e-15);
    }
    {
        // A CPR-unit curve past its ramp keeps its first rate.
        Work k;
        MBPPC d{};
        d.mbppc_nper = 4;
        d.mbppc_start = 1.0;
        d.mbppc_end = 8.0;
        d.mbppc_unit = 2;
        k.mb.mb_speed_type = 7;
        k.mb.mb_speed = 100.0;
        k.mb.mb_ppcp = &d;
        k.w.w_prep_age = 4;
        k.w.w_wala = 10; // month 11: the plateau
        ASSERT_EQ(cmbs_init_prp_type(&k.mb, &k.w), 0);
        EXPECT_EQ(k.w.w_prep_type, 70);
        EXPECT_NEAR(k.w.w_smm, cpr(8.0), 1e-15);
    }
}

// A CPB loan on an indexed rate prepays at the reset CPR in its reset
// periods (the first reset, then every reset interval).
TEST(PrepaySpeeds, ResetPeriods)
{
    Work k;
    EXPECT_EQ(k.mb.mb_cpb_reset_cpr, 100.0);
    k.mb.mb_speed_type = 21;
    k.mb.mb_cpb_reset_cpr = 40.0;
    std::vector<double> v = {0, 6.0};
    k.mb.mb_vspeeds = v.data();
    k.mb.mb_n_speeds = 1;
    k.w.w_prep_age = 10;
    k.w.w_rate_class = 2;
    k.w.w_arm_first_reset_per = 3;
    k.w.w_arm_reset_freq = 6;
    ASSERT_EQ(cmbs_init_prp_type(&k.mb, &k.w), 0);
    EXPECT_EQ(k.w.w_prep_type, 21);
    const struct {
        int per;
        double smm;
    } rows[] = {{1, cpr(6.0)}, {2, cpr(6.0)}, {3, cpr(40.0)}, {4, cpr(6.0)}, {9, cpr(40.0)}, {15, cpr(40.0)}, {16, cpr(6.0)}};
    for (const auto &r : rows) {
        cmbs_prp_conv(&k.w, r.per);
        EXPECT_NEAR(k.w.w_smm, r.smm, 1e-15) << "period " << r.per;
    }
    // A loan not yet seasoned at its reset period (age -15 + 3 <= 0)
    // prepays at its own speed under options 1 and 2, at none under 0.
    k.w.w_prep_age = -15;
    for (const auto &r : {std::pair{0, 0.0}, std::pair{1, cpr(6.0)}, std::pair{2, cpr(6.0)}}) {
        k.w.w_prep_conv_opt = (unsigned char)r.first;
        cmbs_prp_conv(&k.w, 3);
        EXPECT_NEAR(k.w.w_smm, r.second, 1e-15) << "option " << r.first;
    }
    k.w.w_prep_age = 10;
    k.w.w_prep_conv_opt = 0;
    k.w.w_rate_class = 1; // a fixed rate never resets
    cmbs_prp_conv(&k.w, 3);
    EXPECT_NEAR(k.w.w_smm, cpr(6.0), 1e-15);
}

// CPR and SMM: 1 % SMM is 11.3615 % CPR; a grid of monthly rates goes to
// annual and back within 1e-12.
TEST(PrepaySpeeds, EquivalentRates)
{
    EXPECT_NEAR(cmbs__eqcpr(0, 12, 1.0), 11.3615, 5e-5);
    EXPECT_NEAR(cmbs__eqcpr(0, 12, 1.0), (1.0 - std::pow(0.99, 12)) * 100.0, 1e-12);
    EXPECT_NEAR(cmbs__eqcpr(1, 12, cmbs__eqcpr(0, 12, 1.0)), 1.0, 1e-12);
    EXPECT_EQ(cmbs__eqcpr(0, 12, 0.000005), 0.0);
    EXPECT_EQ(cmbs__eqcpr(1, 12, -0.000005), 0.0);
    EXPECT_EQ(cmbs__eqcpr(1, 12, 100.0), 100.0);
    EXPECT_EQ(cmbs__eqcpr(0, 12, 120.0), 100.0);
    for (double r = 0.01; r <= 40.0; r *= 1.37) {
        for (int n : {1, 4, 12}) {
            const double annual = cmbs__eqcpr(0, n, r);
            EXPECT_NEAR(cmbs__eqcpr(1, n, annual), r, 1e-12) << "monthly " << r << " n " << n;
        }
    }
}

} // namespace
