/*
** Prepayment speed conventions: the speed type codes, the built-in ramps
** (PSA, MHP, HEP, PSJ), the prepayment curve in force, the start-of-run
** set-up of the work record's speed, the per-period conversion into the
** monthly prepayment rate (SMM) and the CPR/SMM conversion utility.
**
** The curve values of a work record are borrowed from the block's curve
** definition (mb_ppcp); nothing here allocates or frees.
*/
#include <cmath>

#include "engine/calc/cmbs_int.h"
#include "sys/commutil_num.h"

const char *const prep_unit_list[] = {"?NO_PREPAY?", "SMM", "CPR", "PSA", "ABS", "MHP", "HEP",
                                      "PPC", "CPY", "CPP", "?VBASE_PREPAY?", nullptr};

namespace {

/* The CPR rule: the SMM of an annual rate c in percent. */
double cpr_rule(double c)
{
    const double x = c / 100.0;
    if (x > 1.0) return 1.0;
    return 1.0 - x > 0.0 ? 1.0 - std::exp(std::log(1.0 - x) * 0.08333333333333333) : 1.0;
}

/* A built-in ramp: a CPR in percent for age or month k (from 1). */
struct Ramp {
    int nper;
    double start, end, step;
    unsigned char by_age;
};
constexpr Ramp kPsa{30, 0.2, 6.0, 0.2, 1};
constexpr Ramp kMhp{24, 3.7, 6.0, 0.1, 1};
constexpr Ramp kHep{10, 10.0, 100.0, 10.0, 0};
constexpr Ramp kPsj{60, 1.6666666666666667, 100.0, 1.6666666666666667, 0};

double ramp_value(const Ramp &r, int k, const MB_WORK *wp)
{
    double v = k < r.nper ? r.start + (k - 1) * r.step : r.end;
    if (v < 0.0 && wp && wp->w_prep_conv_opt == 3) v = 0.0;
    return v;
}

/* The SPR rule: a rate stated per payment period. */
double spr_rule(const MB_WORK *wp, double s)
{
    if (wp->w_allow_monthly_prepay) return s * 0.01 / 12.0;
    const double x = 1.0 - s / wp->w_freq_x100;
    return x > 0.0 ? 1.0 - std::pow(x, 0.01 * wp->w_freq_x100 / 12.0) : 1.0;
}

bool is_curve_type(int type) { return type == 7 || type == 17 || type == 27 || type == 28 || type == 90; }

/* The SMM of a prepayment curve at index k. A loan not yet seasoned has a
** negative index; values by month are then read at month 0, never before
** the vector. */
double curve_smm(int type, int m, int a, MB_WORK *wp, double s)
{
    if (!wp || !wp->w_ppcp) return 0.0;
    const PRP_CURVE *c = wp->w_ppcp;
    const bool fnmps = type == 90;
    const int k = fnmps ? a : c->ppc_by_per > 0 ? wp->w_per : c->ppc_by_age == 1 ? a : m;
    double v;
    if (c->ppc_vrates) {
        int i = k < c->ppc_nper ? k : c->ppc_nper - 1;
        if (i < 0) i = 0;
        v = c->ppc_vrates[i];
        if (c->ppc_unit != 2 && c->ppc_unit != 12) v *= s / 100.0;
    } else {
        v = k < c->ppc_nper ? c->ppc_start + (k - 1) * c->ppc_step : c->ppc_end;
    }
    if (v < 0.0 && wp->w_prep_conv_opt == 3) v = 0.0;
    if (fnmps || c->ppc_unit == 2 || c->ppc_unit == 12) {
        double cpr = s / 100.0 * v;
        if (!fnmps && c->ppc_cap > 0.0 && cpr > c->ppc_cap) cpr = c->ppc_cap;
        return cpr_rule(cpr);
    }
    /* A curve whose unit is itself a curve would never end. */
    if (is_curve_type(c->ppc_unit)) return 0.0;
    return cmbs__prep_to_smm(c->ppc_unit, m, a, wp, v);
}

void fill_curve(PRP_CURVE *c, int code, const Ramp &r)
{
    c->ppc_from_type = code;
    c->ppc_nper = (int16_t)r.nper;
    c->ppc_start = r.start;
    c->ppc_end = r.end;
    c->ppc_step = r.step;
    c->ppc_by_age = r.by_age;
    c->ppc_vrates = nullptr;
    c->ppc_by_per = 0;
    c->ppc_cap = 0.0;
    c->ppc_unit = 12;
}

void copy_definition(PRP_CURVE *c, int code, const MBPPC *d)
{
    c->ppc_from_type = code;
    c->ppc_nper = (int16_t)d->mbppc_nper;
    c->ppc_start = d->mbppc_start;
    c->ppc_end = d->mbppc_end;
    c->ppc_step = d->mbppc_step;
    c->ppc_vrates = d->mbppc_vrates;
    c->ppc_by_age = 0;
}

bool reset_period(const MB_WORK *wp, int code, int per)
{
    const bool cpb = code == 21 || ((code == 7 || code == 17) && wp->w_ppcp && wp->w_ppcp->ppc_unit == 21);
    if (!cpb || wp->w_rate_class != 2 || wp->w_arm_first_reset_per <= 0) return false;
    const int first = wp->w_arm_first_reset_per;
    if (per == first) return true;
    return wp->w_arm_reset_freq > 0 && per > first && (per - first) % wp->w_arm_reset_freq == 0;
}

bool is_checked_type(int code)
{
    switch (code) {
    case 1: case 2: case 4: case 7: case 8: case 9: case 11: case 12: case 14:
    case 17: case 18: case 19: case 20: case 21: case 22: case 23: case 24: case 26:
        return true;
    default:
        return false;
    }
}

bool has_vector(const MB *mbp) { return mbp->mb_n_speeds >= 1 && mbp->mb_vspeeds; }

double first_vector_speed(const MB *mbp)
{
    return cmbs_vect_value(mbp->mb_vspeeds, mbp->mb_n_speeds, mbp->mb_vect_shift, 1);
}

} // namespace

double cmbs__prep_to_smm(int type, int month, int age, MB_WORK *wp, double speed)
{
    double smm;
    switch (type) {
    case 1: case 11: case 26:
        smm = speed * 0.01;
        break;
    case 22:
        return speed * 0.01;
    case 2: case 8: case 9: case 12: case 18: case 19: case 21: case 23:
        smm = cpr_rule(speed);
        break;
    case 3: case 13:
        smm = cpr_rule(speed / 100.0 * ramp_value(kPsa, age, wp));
        break;
    case 5: case 15:
        smm = cpr_rule(speed / 100.0 * ramp_value(kMhp, age, wp));
        break;
    case 6: case 16:
        smm = cpr_rule(speed / 100.0 * ramp_value(kHep, month, wp));
        break;
    case 25:
        smm = cpr_rule(speed / 100.0 * ramp_value(kPsj, month, wp));
        break;
    case 4: case 14: {
        const double d = 100.0 - speed * (month - 1);
        smm = speed > d ? 1.0 : speed / d;
        break;
    }
    case 20: case 24:
        smm = spr_rule(wp, speed);
        break;
    case 7: case 17: case 27: case 28: case 90:
        smm = curve_smm(type, month, age, wp, speed);
        break;
    default:
        smm = 0.0;
        break;
    }
    return smm > 1.0 ? 1.0 : smm;
}

void cmbs_setup_ppc_prp_type(void *, MBPPC *defp, MB_WORK *wp, int with_def)
{
    const int code = wp->w_prep_type;
    if (code < 3 || code > 28) return;
    PRP_CURVE *c = wp->w_ppcp;
    const Ramp *r = nullptr;
    int new_code = code;
    switch (code) {
    case 3: case 13: r = &kPsa; new_code = code == 3 ? 7 : 17; break;
    case 5: case 15: r = &kMhp; new_code = code == 5 ? 7 : 17; break;
    case 6: case 16: r = &kHep; new_code = code == 6 ? 7 : 17; break;
    case 25: r = &kPsj; new_code = 17; break;
    case 7: case 17:
        if (!with_def) return;
        if (c) {
            if (defp) {
                copy_definition(c, code, defp);
                c->ppc_by_per = (int8_t)defp->mbppc_by_per;
                c->ppc_cap = defp->mbppc_cap;
                c->ppc_unit = (int8_t)defp->mbppc_unit;
            } else {
                fill_curve(c, code, kPsa);
            }
        }
        break;
    case 27: case 28:
        if (!defp) return;
        if (c) {
            copy_definition(c, code, defp);
            c->ppc_by_per = 0;
            c->ppc_unit = 12;
            c->ppc_cap = 0.0;
        }
        new_code = 17;
        break;
    default:
        return;
    }
    if (r && c) fill_curve(c, code, *r);
    if (c && c->ppc_step == 0.0)
        c->ppc_step = c->ppc_nper > 1 ? (c->ppc_end - c->ppc_start) / (c->ppc_nper - 1) : c->ppc_end - c->ppc_start;
    wp->w_prep_type = (unsigned char)new_code;
}

void cmbs_prp_conv(MB_WORK *wp, int per)
{
    const int code = wp->w_prep_type;
    if (code == 70 || code == 80 || code == 100) return;
    const int month = wp->w_wala - wp->w_age_shift + per;
    int age = wp->w_prep_age + per;
    if (is_checked_type(code)) {
        if (age <= 0) {
            /* A loan not yet seasoned prepays at its own speed (option 1
            ** at age 0), never at the reset CPR: it has no reset yet. */
            if (wp->w_prep_conv_opt == 0) {
                wp->w_smm = 0.0;
                return;
            }
            if (wp->w_prep_conv_opt == 1) age = 0;
        } else if (wp->w_fwd_nper > 0 && per <= wp->w_fwd_nper && wp->w_prep_conv_opt == 0) {
            wp->w_smm = 0.0;
            return;
        } else if (reset_period(wp, code, per)) {
            wp->w_smm = cmbs__prep_to_smm(2, month, age, wp, wp->w_cpb_reset_cpr);
            return;
        }
    }
    wp->w_smm = cmbs__prep_to_smm(code, month, age, wp, wp->w_prep_speed);
}

int cmbs_init_prp_type(MB *mbp, MB_WORK *wp)
{
    wp->w_prep_type = wp->w_orig_prep_type = mbp->mb_speed_type;
    wp->w_cpb_reset_cpr = mbp->mb_cpb_reset_cpr;
    if (wp->w_ppcp_ext) {
        wp->w_ppcp = wp->w_ppcp_ext;
    } else {
        wp->w_ppcp = &wp->w_ppc_curve;
        cmbs_setup_ppc_prp_type(nullptr, (MBPPC *)mbp->mb_ppcp, wp, 1);
    }
    int code = wp->w_prep_type;
    switch (code) {
    case 0:
        wp->w_prep_speed = 0.0;
        break;
    case 1: case 2: case 4: case 7: case 8: case 9:
        wp->w_prep_speed = mbp->mb_speed;
        break;
    case 11: case 12: case 14: case 17: case 18: case 19:
        if (has_vector(mbp)) {
            /* A vector of one speed is the constant speed. */
            if (mbp->mb_n_speeds == 1) wp->w_prep_type = (unsigned char)(code -= 10);
            wp->w_prep_speed = first_vector_speed(mbp);
        } else {
            wp->w_prep_speed = 0.0;
        }
        break;
    case 20: case 21: case 22: case 23: case 24: case 26: case 80: case 100:
        wp->w_prep_speed = has_vector(mbp) ? first_vector_speed(mbp) : 0.0;
        break;
    default:
        break;
    }
    cmbs_prp_conv(wp, 1);
    /* A seasoned loan at a constant speed keeps the rate of its first
    ** period for the run; so does a loan past the ramp of a CPR curve. */
    if (wp->w_fwd_nper <= 0 && code <= 9) {
        if (code == 1 || code == 2 || code == 8 || code == 9) {
            if (!(wp->w_prep_age <= 0 && wp->w_prep_conv_opt == 0)) wp->w_prep_type = 70;
        } else if (code == 7 && wp->w_ppcp) {
            const PRP_CURVE *c = wp->w_ppcp;
            const int u = c->ppc_unit;
            if (c->ppc_by_per == 0 && wp->w_prep_age >= c->ppc_nper && (u == 1 || u == 2 || u == 8 || u == 9))
                wp->w_prep_type = 70;
        }
    }
    return 0;
}

double cmbs__eqcpr(int to_monthly, int n, double rate)
{
    if (rate >= 100.0) return 100.0;
    if (rate >= -0.00001 && rate <= 0.00001) return 0.0;
    const double x = 1.0 - rate / 100.0;
    if (to_monthly == 0) return (1.0 - norva_ipow(n, x)) * 100.0;
    return x > 0.0 ? (1.0 - std::pow(x, 1.0 / n)) * 100.0 : 100.0;
}
