/*
** Prepayment speed conventions: the speed type codes, the start-of-run
** set-up of the work record's speed, the per-period conversion into the
** monthly prepayment rate (SMM) and the CPR/SMM conversion utility.
**
** Built this far: no prepayment, constant SMM and constant CPR (the CPR
** rule), with the seasoning and forward-period rules; the ramp, curve,
** ABS, vector and further units raise "...: not yet supported".
*/
#include <cmath>

#include "engine/calc/cmbs_int.h"
#include "sys/commutil_num.h"

const char *const prep_unit_list[] = {"?NO_PREPAY?", "SMM", "CPR", "PSA", "ABS", "MHP", "HEP",
                                      "PPC", "CPY", "CPP", "?VBASE_PREPAY?", nullptr};

namespace {

void *deal_of(MB_WORK *wp) { return wp ? wp->w_user_arg1 : nullptr; }

/* The CPR rule: the SMM of an annual rate c in percent. */
double cpr_rule(double c)
{
    const double x = c / 100.0;
    if (x > 1.0) return 1.0;
    return 1.0 - x > 0.0 ? 1.0 - std::exp(std::log(1.0 - x) * 0.08333333333333333) : 1.0;
}

bool is_constant_rate(int code) { return code == 1 || code == 2; }

} // namespace

double cmbs__prep_to_smm(int type, int, int, MB_WORK *wp, double speed)
{
    double smm;
    switch (type) {
    case 0:
    case 10:
        smm = 0.0;
        break;
    case 1:
        smm = speed * 0.01;
        break;
    case 2:
        smm = cpr_rule(speed);
        break;
    default:
        if ((type >= 3 && type <= 28) || type == 90)
            mbs_not_yet_supported(deal_of(wp), "cmbs__prep_to_smm", "speed types other than SMM and CPR");
        smm = 0.0;
        break;
    }
    return smm > 1.0 ? 1.0 : smm;
}

void cmbs_setup_ppc_prp_type(void *, MBPPC *, MB_WORK *wp, int)
{
    /* The ramps and curves; the other codes keep no curve. */
    switch (wp->w_prep_type) {
    case 3:
    case 5:
    case 6:
    case 7:
    case 13:
    case 15:
    case 16:
    case 17:
    case 25:
    case 27:
    case 28:
        mbs_not_yet_supported(deal_of(wp), "cmbs_setup_ppc_prp_type", "prepayment curves");
    default:
        break;
    }
}

void cmbs_prp_conv(MB_WORK *wp, int per)
{
    const int code = wp->w_prep_type;
    if (code == 70 || code == 80 || code == 100) return;
    const int month = wp->w_wala - wp->w_age_shift + per;
    int age = wp->w_prep_age + per;
    if (!is_constant_rate(code)) {
        if (code != 0) mbs_not_yet_supported(deal_of(wp), "cmbs_prp_conv", "speed types other than SMM and CPR");
        wp->w_smm = cmbs__prep_to_smm(code, month, age, wp, wp->w_prep_speed);
        return;
    }
    if (age <= 0) {
        /* A loan not yet seasoned. */
        if (wp->w_prep_conv_opt == 0) {
            wp->w_smm = 0.0;
            return;
        }
        if (wp->w_prep_conv_opt == 1) age = 0;
    } else if (wp->w_fwd_nper > 0 && per <= wp->w_fwd_nper && wp->w_prep_conv_opt == 0) {
        wp->w_smm = 0.0;
        return;
    }
    wp->w_smm = cmbs__prep_to_smm(code, month, age, wp, wp->w_prep_speed);
}

int cmbs_init_prp_type(MB *mbp, MB_WORK *wp)
{
    wp->w_prep_type = wp->w_orig_prep_type = mbp->mb_speed_type;
    if (wp->w_ppcp_ext) {
        wp->w_ppcp = wp->w_ppcp_ext;
    } else {
        wp->w_ppcp = &wp->w_ppc_curve;
        cmbs_setup_ppc_prp_type(nullptr, (MBPPC *)mbp->mb_ppcp, wp, 1);
    }
    const int code = wp->w_prep_type;
    if (code == 0)
        wp->w_prep_speed = 0.0;
    else if (is_constant_rate(code))
        wp->w_prep_speed = mbp->mb_speed;
    else
        mbs_not_yet_supported(deal_of(wp), "cmbs_init_prp_type", "speed types other than SMM and CPR");
    cmbs_prp_conv(wp, 1);
    /* A seasoned loan keeps the rate of its first period for the run. */
    if (wp->w_fwd_nper <= 0 && is_constant_rate(code) && !(wp->w_prep_age <= 0 && wp->w_prep_conv_opt == 0))
        wp->w_prep_type = 70;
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
