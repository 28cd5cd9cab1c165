/*
** The bond record's defaults and the market conventions: the day-count
** bases and calculation kind of each convention code, the settlement lag
** of a trade, and the rounding of accrued interest.
*/
#include "engine/calc/cmobd.h"

#include <cmath>

#include "engine/calc/cmobd_int.h"

// Puts a bond record into a known starting state, then derives from its convention code the
// accrual basis, yield basis and calculation kind that pricing reads. The defaults leave the yield
// basis negative, so discounting uses bd_daycount until get__calender__basis stores one. That call
// needs the settlement date, frequency, first coupon and maturity filled in beforehand, because
// some codes choose by them. Settlement lag and accrued rounding work on plain arguments and touch
// no record.
void bd__init(BOND *bp)
{
    bp->bd_redval = 100;
    bp->bd_face = 100;
    bp->bd_freq = 2;
    bp->bd_mktconv = 15;
    bp->bd_settle = BDDATE{};
    bp->bd_maturity = BDDATE{};
    bp->bd_n_cpn = 1;
    bp->bd_daycount = 8;
    bp->bd_yld_daycount = -99;
    bp->bd_calc_kind = 0;
    bp->bd_wht = 0;
    bp->bd_cf_mode = 1;
    bp->bd_clean = 1;
    bp->bd_compound = 0;
    bp->bd_fwd_frac = 0;
    bp->bd_day_times = 0;
    bp->bd_durn_clean = 0;
    bp->bd_no_eom = 0;
    bp->bd_exdiv_mode = 0;
    bp->bd_exdiv_date = BDDATE{};
    bp->bd_accr_round = 0;
    bp->bd_n_reinv = 1;
    bp->bd_horizon = BDDATE{};
    bp->bd_issue = BDDATE{};
    bp->bd_first_cpn = BDDATE{};
    bp->bd_last_cpn = BDDATE{};
    bp->bd_odd_mode = 3;
    bp->bd_n_step = 0;
    bp->bd_n_pik = 0;
    bp->bd_n_inst = 0;
    bp->bd_issue_price = 100;
    bp->bd_refund_pct = 0;
    bp->bd_refund_days = 0;
    bp->bd_refund_rate = 0;
    bp->bd_n_sink = 0;
    for (int i = 0; i < 3; i++) bp->bd_sink_start[i] = bp->bd_sink_end[i] = 0;
    bp->bd_sink_final_pct = 0;
    bp->bd_sink_freq = 0;
    bp->bd_accrual_start = BDDATE{};
    bp->bd_wht_all = 0;
    bp->bd_holder_cat = 0;
    bp->bd_bday_adj = 0;
    bp->bd_n_hol = 0;
    bp->bd_n_index = 0;
    bp->bd_first_reset = BDDATE{};
    bp->bd_reset_freq = 0;
    bp->bd_n_margin = 0;
    bp->bd_period_cap = 0;
    bp->bd_life_cap = 0;
    bp->bd_life_floor = 0;
    bp->bd_index_mult = 1.0;
    bp->bd_base_index = 0;
    bp->bd_second_cpn = BDDATE{};
    bp->bd_accrued = 0;
    bp->bd_n_cf = 0;
    bp->bd_accrued_alt = BD_NA;
    bp->bd_refund_cpn = 0;
    bp->bd_is_exdiv = 0;
    bp->bd_subreset = 0;
    bp->bd_accr_cpn = BD_NA;
    bp->bd_orig_face = 100;
}

namespace {

/* Settled on or after 1 November 1998: the actual/actual basis. */
bool settled_after_1998_switch(const BOND *bp) { return !bd::lt(bp->bd_settle, bd::mdy(11, 1, 1998)); }

/* The accrual basis of codes 32 and 47, on the record's current basis. */
int basis_by_coupons_left(const BOND *bp)
{
    const int left = n_coups(bp);
    // The validity test comes first, so a first coupon that was not given cannot decide the basis.
    if ((bd::valid(bp->bd_first_cpn) && bd::lt(bp->bd_settle, bp->bd_first_cpn)) || left == 1) return 8;
    // With two coupons left, 8 days to the next coupon still gives basis 9, while 7 days gives 8.
    if (left == 2) return days_till_nextcoup(bp) > 7 ? 9 : 8;
    return 9;
}

} // namespace

int get__calender__basis(BOND *bp)
{
    const int code = bp->bd_mktconv;
    int basis = 1, kind = -1; /* kind -1: left as it is */
    switch (code) {
    case 15: case 25: case 43: case 48: case 54: basis = 9; kind = 0; break;
    case 16: case 18: case 20: case 22: case 70: basis = 7; kind = 1; break;
    case 17: case 19: case 21: case 51: case 60: basis = 1; kind = 0; break;
    case 23: basis = 1; kind = 2; break;
    case 24: case 50: case 27: case 28: case 29: case 34: case 44: case 46: case 59: basis = 8; kind = 0; break;
    // Settlement on 31 October 1998 gives basis 8, and on 1 November 1998 gives 9.
    case 26: case 30: case 68: case 260: basis = settled_after_1998_switch(bp) ? 9 : 8; kind = 0; break;
    case 31: case 33: case 35: case 36: case 37: case 38: case 40: case 42: case 45: case 55: case 64: case 67:
    case 69: basis = 4; kind = 0; break;
    case 32: case 47: basis = basis_by_coupons_left(bp); kind = 0; break;
    case 39: case 49: basis = 10; kind = 0; break;
    case 41: basis = 9; kind = 0; break;
    case 52: case 61: case 62: case 65: basis = 8; kind = 1; break;
    case 53: basis = bp->bd_freq < 2 ? 5 : 8; kind = 0; break;
    case 56: case 63: basis = 7; kind = 0; break;
    case 57: basis = 13; kind = 0; break;
    case 58: basis = 9; kind = 1; break;
    case 66: basis = 7; kind = 2; break;
    // Code 99 keeps the caller's own day count and calculation kind.
    case 99: basis = bp->bd_daycount; break;
    default: basis = 1; break;
    }
    // Stored only now, because basis_by_coupons_left must see the basis the record came in with;
    // the n_coups call below runs with the new one in place.
    bp->bd_daycount = basis;
    if (kind >= 0) bp->bd_calc_kind = kind;
    // Other codes keep whatever bd_compound the record already holds.
    if (code == 23 || code == 24 || code == 50 || code == 56 || code == 66) bp->bd_compound = 1;

    // Discounting follows the accrual basis except for the codes below. Code 29, for example,
    // accrues on 8 but discounts on 9, unless the maturity is valid and at most one coupon is
    // left.
    int yld = basis;
    if (code == 24 || code == 50)
        yld = 11;
    else if (code == 41 || code == 42)
        yld = 8;
    else if ((code == 29 || code == 59) && !(bd::valid(bp->bd_maturity) && n_coups(bp) <= 1))
        yld = 9;
    bp->bd_yld_daycount = yld;
    return basis;
}

long get_settlement_date(int code, long trade, long maturity, int nhol, const int64_t *holidays)
{
    const long *hol = reinterpret_cast<const long *>(holidays);
    int m, d, y;
    norva_jul2mdy(trade, &m, &d, &y);
    long settle;
    if (code == 33) {
        /* The first Monday at least eight days after the trade. */
        settle = trade + 8;
        while (settle % 7 != 1) settle++;
    } else if (code == 35) {
        // Calendar days, so weekends count here.
        settle = trade + 3;
    } else {
        int n = 1;
        switch (code) {
        case 19: case 24: case 36: case 37: case 38: case 39: case 40: case 42: case 45: case 54: case 55: case 59:
        case 64: case 67: n = 3; break;
        case 21: n = 5; break;
        case 31: case 47: case 58: case 70: n = 2; break;
        case 50: case 69: n = 4; break;
        case 32: {
            int mm, md, my;
            norva_jul2mdy(maturity, &mm, &md, &my);
            // Counts calendar months and ignores the day: a January trade gets 1 day for a July
            // maturity (6 months) and 3 days for an August one (7).
            n = (my - y) * 12 + (mm - m) < 7 ? 1 : 3;
            break;
        }
        // A maturity 1095 days away settles in 2 business days, one 1096 days away in 3.
        case 43: n = maturity - trade < 1096 ? 2 : 3; break;
        default: break;
        }
        settle = add_n_bdays_date(m, d, y, n, nhol, hol, 0);
    }
    norva_jul2mdy(settle, &m, &d, &y);
    // For codes 33 and 35 this is the only step that looks at the holiday list, as their dates
    // were counted in calendar days.
    return date_of_next_bday(m, d, y, nhol, hol, 0);
}

double bd_round_fract(int code, double value)
{
    // Adds a half and cuts: 1.236 becomes 123.6, then 124.1, then 124, giving 1.24. Codes other
    // than 2 and 3 return the value unrounded.
    if (code == 2) return std::trunc(value * 100 + 0.5) / 100;
    if (code == 3) return std::trunc(value * 1000 + 0.5) / 1000;
    return value;
}
