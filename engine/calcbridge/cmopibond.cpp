/*
** Bond-type pools (see cmopibond.h).
*/
#include "engine/calcbridge/cmopibond.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/calc/cmobd.h"
#include "engine/calc/cmobd_int.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmovects_svc.h"
#include "sys/cmodates.h"
#include "sys/compdate.h"

namespace {

// Splits a YYYYMMDD number by division: 20240315 becomes month 3, day 15, year 2024. Nothing is
// checked here, so 0 becomes 0/0/0, the same as the "none" date used below; callers test the
// result with bd::valid.
BDDATE ymd(int64_t d) { return BDDATE{(int)(d / 100 % 100), (int)(d % 100), (int)(d / 10000)}; }
int64_t yyyymmdd(const BDDATE &d) { return (int64_t)d.bddate_year * 10000 + d.bddate_month * 100 + d.bddate_day; }
bool valid(int64_t d) { return norva_vaiddat_yyyymmdd(d) != 0; }
// The test for a NUL comes first because strchr also finds the terminator of the set, so an empty
// code would otherwise match every set.
bool in(char c, const char *set) { return c && strchr(set, c); }

/* The country code without its trailing blanks. */
void country_of(const PIBOND *b, char *out, size_t size)
{
    snprintf(out, size, "%s", b->pib_country);
    for (size_t n = strlen(out); n > 0 && out[n - 1] == ' '; n--) out[n - 1] = '\0';
}

// Set in pibond_convert_to_bd from the bond's type codes and read by convention. A bond that is
// neither domestic nor a US "MB" one keeps all of them false.
struct Flags {
    bool inkind = false, step = false, rate = false, atmat = false, disc = false;
};

/* The market-convention code by country and market; sets the odd-coupon
** mode and the convention switches some codes take. */
int convention(BOND *bp, const PIBOND *b, const char *cty, const Flags &fl)
{
    const char *mkt = b->pib_market_code;
    // Tested before the country, so an MB market code decides the convention whatever the country
    // is.
    const bool mb = strncmp(mkt, "MB", 2) == 0;
    if (mb) {
        bp->bd_odd_mode = 1;
        return 21;
    }
    const char m0 = mkt[0];
    if (!strcmp(cty, "USA") || !strcmp(cty, "OUT")) {
        if (fl.disc) return m0 == 'A' ? 20 : 16;
        // Order matters here: a step or rate flag gives 56 even when the description's byte is
        // 'C', and that byte is looked at only when both flags are off.
        if (fl.atmat) return fl.step || fl.rate ? 56 : b->pib_d1_25[0] == 'C' ? 66 : 23;
        return m0 == 'A' ? 19 : 15;
    }
    if (!strcmp(cty, "CAN")) return fl.disc ? 52 : 43;
    if (!strcmp(cty, "AU")) return fl.disc ? 61 : 32;
    if (!strcmp(cty, "AV")) return m0 == 'F' ? 34 : 33;
    if (!strcmp(cty, "BE")) return 37;
    if (!strcmp(cty, "DK")) return 36;
    if (!strcmp(cty, "NE")) return 35;
    if (!strcmp(cty, "NO")) return 29;
    if (!strcmp(cty, "NZ")) return fl.disc ? 62 : 47;
    if (!strcmp(cty, "SA")) {
        bp->bd_fwd_frac = 1;
        return 59;
    }
    if (!strcmp(cty, "FI")) return 45;
    if (!strcmp(cty, "FR")) return 25;
    if (!strcmp(cty, "GE")) {
        if (m0 == 'E') {
            bp->bd_odd_mode = 1;
            return 55;
        }
        return 31;
    }
    if (!strcmp(cty, "HK")) return 46;
    if (!strcmp(cty, "IR")) {
        if (m0 == 'G') {
            bp->bd_fwd_frac = 1;
            return 30;
        }
        return 53;
    }
    if (!strcmp(cty, "IT")) {
        if (fl.disc) return 58;
        bp->bd_bday_adj = 1;
        bp->bd_day_times = 1;
        return 42;
    }
    if (!strcmp(cty, "JA")) return m0 == 'S' ? 50 : 24;
    if (!strcmp(cty, "SH")) return 39;
    if (!strcmp(cty, "SI")) return 48;
    if (!strcmp(cty, "SP")) {
        bp->bd_day_times = bp->bd_no_eom = bp->bd_fwd_frac = 1;
        return 41;
    }
    if (!strcmp(cty, "SW")) return 40;
    if (!strcmp(cty, "TH")) return 49;
    if (!strcmp(cty, "UK")) {
        if (fl.disc) return 65;
        if (m0 == 'G') {
            bp->bd_no_eom = bp->bd_fwd_frac = 1;
            return 26;
        }
        return m0 == 'B' ? 28 : 44;
    }
    // Reached only when no country above matched. The maturity set here is the one the caller
    // checks again right after this call, so a bond that came with no valid maturity can still
    // pass.
    if (b->pib_b2_21 == 'D') {
        /* A perpetual: its maturity is the end of the current coupon period. */
        bp->bd_maturity = ymd(b->pib_accrual_end);
        return 60;
    }
    return 38;
}

/* The day count of the description: 0 when its codes give none. */
int daycount_of(const PIBOND *b)
{
    // The same code can mean different counts at home and abroad: '1' gives 1 for a domestic bond
    // and 4 otherwise, '4' gives 2 or 5. The second byte is consulted only when the first code is
    // not '1' to '5'.
    const bool dom = b->pib_is_domestic;
    switch (b->pib_daycount_code) {
    case '1': return dom ? 1 : 4;
    case '2': return 9;
    case '3': return 7;
    case '4': return dom ? 2 : 5;
    case '5': return 8;
    default: break;
    }
    const char c = b->pib_b0_43;
    if (dom) {
        if (c >= '1' && c <= '8') return 1;
        if (c == 'A') return 8;
        if (c == 'B') return 7;
        if (c == 'C' || c == 'D') return 9;
        return 0;
    }
    switch (c) {
    case '0':
    case '5': return 4;
    case '1': return 12;
    case '2': return 7;
    case '3': return 9;
    case '4': return 8;
    default: return 0;
    }
}

/* Shortens the bond to its first call after settlement (or, once every
** call date has passed, to a call at par the day after settlement when the
** schedule runs on), at face x price / 100. */
void call_bond(BOND *bp, const PIBOND *b, long settle)
{
    int64_t cdate = 0;
    double amount = 0;
    // The first entry later than settlement in array order wins, so the schedule has to be in
    // ascending date order. A call dated on the settlement day itself is passed over.
    for (int i = 0; i < b->pib_n_calls; i++)
        if (b->pib_call_dates[i] > settle) {
            cdate = b->pib_call_dates[i];
            // Prices are per 100 of face: a face of 1,000,000 called at 102 redeems at 1,020,000.
            amount = bp->bd_face * b->pib_call_prices[i] / 100.0;
            break;
        }
    if (!cdate) {
        if (!(strchr(b->pib_c0_75, '0') && strcmp(b->pib_c0_75, "10") != 0)) return;
        cdate = add_yyyymmdd_valid(settle, 1);
        amount = bp->bd_face;
    }
    const BDDATE C = ymd(cdate), none{0, 0, 0};
    // A call on or after maturity changes nothing, and the bond runs to its own end.
    if (!bd::valid(C) || !bd::lt(C, bp->bd_maturity)) return;
    const int old_sink = bp->bd_n_sink;
    /* The schedule's dates around the call, before it is changed. */
    BDDATE next{}, prev{};
    next_coupdate(bp, &next.bddate_month, &next.bddate_day, &next.bddate_year);
    prev_coupdate(bp, C.bddate_month, C.bddate_day, C.bddate_year, &prev.bddate_month, &prev.bddate_day,
                  &prev.bddate_year);
    const bool on_coupon = is_date_a_paydate(bp, C.bddate_month, C.bddate_day, C.bddate_year) != 0;
    bp->bd_maturity = C;
    bp->bd_redval = amount;
    bp->bd_last_cpn = none;
    // A call on a coupon date simply ends the regular schedule. Otherwise a coupon date before the
    // call leaves an odd last period. With none before it, one coupon is paid at the call and
    // accrues from the previous coupon date: with next 15 July, previous 15 January and a call on
    // 1 May, the bond runs from 15 January to 1 May.
    if (!on_coupon) {
        if (bd::lt(next, C)) {
            bp->bd_first_cpn = next;
            bd_odd_last_date(bp);
        } else {
            bp->bd_first_cpn = C;
            bp->bd_issue = prev;
        }
    }
    if (old_sink > 0 && bp->bd_v_sink) {
        const int n = n_coups(bp);
        // The bound keeps the write below inside the sink vector. The schedule is cut to the
        // coupons left, and its last entry becomes the call amount: with 4 coupons left, entry 3
        // holds it.
        if (n > 0 && n <= std::max(old_sink, cmobd_capacity(bp))) {
            bp->bd_n_sink = n;
            bp->bd_v_sink[n - 1] = bp->bd_redval;
        }
    }
}

} // namespace

// Returns 0 when the bond is ready to price and 1 when it cannot be converted. It expects a record
// already initialised by bd__init with its vectors in place, since many fields are set only in
// some cases. It also writes to the description: the discount rate of a discount bond, and the
// in-kind end date, zeroed when invalid.
int pibond_convert_to_bd(CMO *cmop, long settle, PIBOND *b, BOND *bp, int optsink)
{
    char cty[4];
    country_of(b, cty, sizeof cty);
    const bool us = !strcmp(cty, "USA") || !strcmp(cty, "OUT");
    Flags fl;
    bool drop_last = false;
    if (us && strncmp(b->pib_market_code, "MB", 2) == 0) {
        drop_last = true;
        fl.rate = in(b->pib_b2_49, "AEFIKRT");
        fl.step = b->pib_b2_49 == 'N';
    } else if (b->pib_is_domestic) {
        const char t = b->pib_bond_type;
        fl.inkind = in(t, "CGH");
        fl.step = in(t, "DGI");
        fl.rate = in(t, "EHJ");
        fl.atmat = in(t, "FIJ") || b->pib_freq_code[0] == '9';
        fl.disc = t == 'M';
    }

    const BDDATE none{0, 0, 0};
    bp->bd_settle = ymd(settle);
    bp->bd_maturity = ymd(b->pib_maturity);
    bp->bd_issue = ymd(b->pib_dated_date);
    bp->bd_first_cpn = ymd(b->pib_first_pay_date);
    bp->bd_last_cpn = drop_last ? none : ymd(b->pib_last_reg_pay_date);
    if (fl.disc || fl.atmat) bp->bd_first_cpn = bp->bd_last_cpn = none;

    // The maturity is settled first because the coupon and issue dates are then tested against it.
    // A date that fails its test becomes 0/0/0 instead of failing the conversion.
    if (!bd::valid(bp->bd_maturity)) bp->bd_maturity = none;
    const bool mat_ok = bd::valid(bp->bd_maturity);
    if (!bd::valid(bp->bd_last_cpn) || !mat_ok || !bd::lt(bp->bd_last_cpn, bp->bd_maturity)) bp->bd_last_cpn = none;
    if (!(bd::valid(bp->bd_first_cpn) && bd::lt(bp->bd_issue, bp->bd_first_cpn) &&
          bd::le(bp->bd_first_cpn, bp->bd_settle) && mat_ok && bd::le(bp->bd_first_cpn, bp->bd_maturity)))
        bp->bd_first_cpn = none;
    if (bd::valid(bp->bd_issue) && bd::lt(bp->bd_settle, bp->bd_issue)) {
        char msg[200];
        snprintf(msg, sizeof msg,
                 "The bond settled before it's issue date reported by IDC Bond data as %ld. Please review the "
                 "settlement date.",
                 (long)b->pib_dated_date);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    }
    if (!bd::valid(bp->bd_issue) || !mat_ok || !bd::lt(bp->bd_issue, bp->bd_maturity) ||
        (!fl.atmat && bd::valid(bp->bd_first_cpn) && !bd::lt(bp->bd_issue, bp->bd_first_cpn)))
        bp->bd_issue = none;

    bp->bd_freq = b->pib_pay_freq;
    // The issue size is the face unless it is practically zero, when the outstanding amount stands
    // in.
    bp->bd_face = b->pib_issue_size > 0.01 ? b->pib_issue_size : b->pib_outstanding;
    bp->bd_orig_face = bp->bd_redval = bp->bd_face;
    if (!bp->bd_v_cpn || bp->bd_n_cpn < 1) return 1;
    bp->bd_v_cpn[0] = b->pib_coupon;

    // The convention comes before the maturity check because it may replace the maturity, and
    // before the basis lookup, which takes the record with its convention set. The description's
    // own day count is written after that lookup so that it has the last word.
    bp->bd_mktconv = convention(bp, b, cty, fl);
    if (!bd::valid(bp->bd_maturity)) return 1;
    get__calender__basis(bp);

    if (us || bp->bd_mktconv == 38) {
        if (const int dc = daycount_of(b)) bp->bd_daycount = bp->bd_yld_daycount = dc;
    }
    if (b->pib_exdiv_code == 'Y') bp->bd_exdiv_mode = 4;
    else if (b->pib_exdiv_code == 'N') bp->bd_exdiv_mode = 3;

    if (fl.disc) {
        if (bd::valid(bp->bd_issue) && b->pib_issue_price > 0.1) {
            // The discount is worked out as of the issue date, so settlement is moved there for
            // the one call and then put back. An issue price of 98.5 on a face of 1,000,000 passes
            // 985,000.
            const BDDATE s = bp->bd_settle;
            bp->bd_settle = bp->bd_issue;
            b->pib_discount_rate = bill__discount(bp, b->pib_issue_price / 100.0 * bp->bd_face);
            bp->bd_settle = s;
        }
    } else if (fl.step || (fl.inkind && b->pib_pik_end_date >= 19000102)) {
        /* Steps from two years before the issue date (same month and day),
        ** into the step vectors of the deal's bond record; a schedule
        ** longer than they hold fails the conversion. */
        const int64_t start = b->pib_dated_date - 20000;
        std::vector<int64_t> dates;
        std::vector<double> cash, pik;
        if (fl.step) {
            dates.push_back(start);
            cash.push_back(b->pib_coupon);
            pik.push_back(fl.inkind && b->pib_pik_end_date >= 19000102 ? b->pib_pik_rate : 0);
            for (int i = 0; i < b->pib_n_steps; i++) {
                const int64_t d = b->pib_step_dates[i];
                if (!valid(d)) continue;
                dates.push_back(d);
                cash.push_back(b->pib_step_rates[i]);
                pik.push_back(fl.inkind && d <= b->pib_pik_end_date ? b->pib_pik_rate : 0);
            }
        } else {
            // In-kind interest without a step schedule takes two entries: at a rate of 12 ending
            // 20250601, the first pays 0 cash and 12 in kind, the second, from 20250601, 12 cash
            // and 0 in kind.
            dates = {start, b->pib_pik_end_date};
            cash = {0, b->pib_pik_rate};
            pik = {b->pib_pik_rate, 0};
        }
        const int n = (int)dates.size();
        // Checked before the first write, so a failure leaves the step vectors untouched. Entries
        // with invalid dates were already dropped and do not count towards n.
        if (!bp->bd_v_step_date || !bp->bd_v_step_cash || !bp->bd_v_step_pik || n > cmobd_capacity(bp)) return 1;
        for (int i = 0; i < n; i++) {
            bp->bd_v_step_date[i] = bd::jul(ymd(dates[(size_t)i]));
            bp->bd_v_step_cash[i] = cash[(size_t)i];
            bp->bd_v_step_pik[i] = pik[(size_t)i];
        }
        bp->bd_n_step = n;
    }
    if (!valid(b->pib_pik_end_date)) b->pib_pik_end_date = 0;

    // A convention 21 bond with practically no coupon and no real steps is put on two periods a
    // year with no coupon dates of its own. A single step entry is only the starting coupon, hence
    // the test for fewer than two.
    if (bp->bd_mktconv == 21 && b->pib_coupon < 0.001 && bp->bd_n_step < 2) {
        bp->bd_freq = 2;
        bp->bd_first_cpn = bp->bd_last_cpn = none;
    }

    // Mandatory sinks take precedence; the optional schedule is used only when there are none and
    // the caller asks for it.
    const bool sink = b->pib_n_sinks > 0;
    const int n = sink ? b->pib_n_sinks : optsink ? b->pib_n_opt_sinks : 0;
    if (n > 0) {
        const int64_t *dates = sink ? b->pib_sink_dates : b->pib_opt_sink_dates;
        const double *amounts = sink ? b->pib_sink_amounts : b->pib_opt_sink_amounts;
        std::vector<int64_t> jul((size_t)n);
        for (int i = 0; i < n; i++) jul[(size_t)i] = bd::jul(ymd(dates[i]));
        if (bond__sink_sched(bp, n, jul.data(), amounts) < 0) return 1;
    }
    return 0;
}

// Returns the number of periods, 0 when no flows are placed and -1 when the bond cannot be
// converted or priced. Entry 0 is settlement and flows start at entry 1. Each output may be null,
// but those given for principal, interest, cash flow and scheduled principal must hold nper + 21
// entries, as that many are cleared.
int cm_pi_bond_calc(CMO *cmop, PIBOND *b, int nper, double *vprin, double *vint, double *vcf, double *vbal,
                    double *vsched)
{
    BOND *bp = cmop->cmo_bondp;
    if (!bp || !b) return -1;
    bd__init(bp);
    const long settle = (long)cmop->cmo_bond_settle_date;
    if (pibond_convert_to_bd(cmop, settle, b, bp, cmop->cmo_do_optsink)) return -1;

    // A retired bond keeps only a token face and ends at the first usable date: an end date of
    // kind 'A' after settlement, else the outstanding date, else the as-of date. Its calls are not
    // considered.
    if (b->pib_is_retired) {
        bp->bd_face = 0.001;
        int64_t end;
        if (valid(b->pib_end_date) && b->pib_end_date > settle && b->pib_end_kind == 'A') end = b->pib_end_date;
        else if (valid(b->pib_outstanding_date)) end = b->pib_outstanding_date;
        else end = b->pib_asof_date;
        bp->bd_maturity = ymd(end);
        cmop->cmo_to_qelm_deal_paid_down_date = end;
        cmop->cmo_deal_paid_down_date = end;
    } else if (cmop->cmo_bond_do_call && b->pib_n_calls > 0) {
        call_bond(bp, b, settle);
    }

    // The yield is only a workable input, two points over the coupon. Pricing is run for the
    // cash-flow vectors read below; the price itself serves just to detect failure.
    const double y = bp->bd_v_cpn[0] + 2;
    double price;
    if (bp->bd_n_step > 0) price = bpik__price(bp, y);
    else {
        if (bp->bd_n_index > 0) bond__ratecalc(bp);
        price = bond__price(bp, y);
    }
    if (price == BD_NA) return -1;

    const int N = nper + 21;
    const int ncf = bp->bd_n_cf;
    int count = 0;
    if (bp->bd_freq > 0 && ncf > 0 && bp->bd_v_paydate && bp->bd_v_cf && N > ncf) {
        for (double *v : {vprin, vint, vcf, vsched})
            if (v) memset(v, 0, sizeof(double) * (size_t)N);
        std::vector<int> period((size_t)ncf, 0);
        // With twelve or more payments a year, flows take successive periods without looking at
        // the calendar.
        if (bp->bd_freq >= 12) {
            for (int i = 0; i < ncf; i++) period[(size_t)i] = i + 1;
            count = ncf;
        } else {
            const int64_t settle_d = yyyymmdd(bp->bd_settle);
            const int S = yyyymmdd_calc(settle_d);
            std::vector<int> mon((size_t)ncf);
            for (int i = 0; i < ncf; i++) mon[(size_t)i] = yyyymmdd_calc(yyyymmdd(bd::from_jul((long)bp->bd_v_paydate[i])));
            const int64_t last_d = yyyymmdd(bd::from_jul((long)bp->bd_v_paydate[ncf - 1]));
            // Period 1 is the settlement month when the first flow falls in it, else the month
            // after. With settlement in March and flows in June and December, the flows land in
            // periods 3 and 9.
            const bool shift = mon[0] == S;
            count = mon[(size_t)ncf - 1] - S + 1 + (shift ? 1 : 0) + (ncf > 1 && mon[(size_t)ncf - 1] == mon[(size_t)ncf - 2] ? 1 : 0);
            // The count must stay below N because periods index the output vectors directly.
            if (count < 1 || count >= N || last_d < settle_d) return 0;
            int next = 0;
            // Each period takes at most one flow. Comparing with <= lets a second flow of the same
            // month move into the next period; the count above allows one more period when the
            // last two flows share a month.
            for (int k = 0; k < count && next < ncf; k++) {
                const int month = S + k + (shift ? 0 : 1);
                if (mon[(size_t)next] <= month) period[(size_t)next++] = k + 1;
            }
            /* Flows the walk did not reach stay unplaced. */
            for (int i = next; i < ncf; i++) period[(size_t)i] = 0;
        }
        for (int i = 0; i < ncf; i++) {
            const int p = period[(size_t)i];
            if (p <= 0) continue;
            if (vcf) vcf[p] = bp->bd_v_cf[i];
            if (vint) vint[p] = bp->bd_v_int ? bp->bd_v_int[i] : 0;
            const double pr = bp->bd_v_prin ? bp->bd_v_prin[i] : 0;
            if (vprin) vprin[p] = pr;
            if (vsched) vsched[p] = pr;
        }
        // Balances are derived from the principal vector, so they need it. They are skipped for a
        // bond that matured before settlement, except under convention 60. A face of 1000 with
        // principal 0 then 400 gives 1000, 1000, 600.
        if (vbal && vprin && !(bp->bd_mktconv != 60 && bd::lt(bp->bd_maturity, bp->bd_settle))) {
            vbal[0] = bp->bd_face;
            for (int k = 1; k <= count; k++) vbal[k] = vbal[k - 1] - vprin[k];
        }
    }
    bp->bd_cf_mode = 0;
    return count;
}
