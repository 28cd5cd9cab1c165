/*
** Checks and repairs of a read pool month (see pool_fix.h).
*/
#include "engine/pooldata/pool_fix.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/runtime/cmo.h"
#include "sys/compdate.h"
#include "engine/pooldata/poolpipe.h"
#include "engine/pooldata/pool_telhist.h"
#include "engine/pooldata/pool_wlutil.h"

namespace {

// Repairs the terms of one pool month by fallback chains: a usable reported value wins, then the
// previous month's, then the original one, then a default or a figure derived from the dates.
// pool_fix_data settles the current month in the MPL and copies the result into the MB block.
// pool_fix_hist_data runs the same helpers over the history arrays, oldest month first, and reads
// the net coupon, original term and balloon gap that pool_fix_data settles, so it belongs after
// it. pool_factors_check trims, loads and gap-fills the factor history. All of them work in place
// on the MPL, which also carries the previous month's values in.
enum { AG_GNMA = 0, AG_FNMA = 1, AG_FHLMC = 2, AG_GNM2 = 7, AG_FNEY = 94, AG_FHEY = 95, AG_FNSPL = 96,
       AG_FNMADUS = 97 };

// Months are counted as year * 12 plus a zero-based month, so April 1993 is 23919; first_day turns
// that back into 19930401.
const long kApril1993 = 1993 * 12 + 3;

bool is_gnma(int ag) { return ag == AG_GNMA || ag == AG_GNM2; }

bool is_agency_code(int ag)
{
    return ag == AG_GNMA || ag == AG_FNMA || ag == AG_FHLMC || ag == AG_GNM2 || (ag >= AG_FNEY && ag <= AG_FNMADUS);
}

const char *poolnum(const MPL *m) { return m->mpl_poolnum; }

bool has_prefix(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

// The list must end in a null pointer, which is what stops the loop; the same holds for in_list.
bool any_prefix(const char *s, const char *const *list)
{
    for (; *list; ++list)
        if (has_prefix(s, *list)) return true;
    return false;
}

// Exact match, unlike any_prefix: pool types are looked up here, while pool numbers are mostly
// tested by their leading characters.
bool in_list(const char *s, const char *const *list)
{
    for (; *list; ++list)
        if (std::strcmp(s, *list) == 0) return true;
    return false;
}

const char *const kMegaTypes[] = {"070", "124", "190", "303", "310", "313", "323", "458", "535", "545",
                                  "555", "725", "1000", "1001", "1002", nullptr};
const char *const kPlatTypes[] = {"78", nullptr};
// For FHLMC a match here is only the first gate of pool_is_mega; the pool number must then also
// start with a kFhlmcGiantLeads entry or fall in a kGiantRanges range.
const char *const kGiantTypes[] = {"G",  "S",  "N9", "M1", "M8", "M9", "50", "55", "84", "54", "30", "14", "21",
                                   "20", "17", "36", "53", "89", "80", "82", "90", "92", "95", "1Q", "1R", nullptr};
const char *const kFnmaMegaPoolTypes[] = {"GW", "GQ", "XY", "XN", "XX", "YL", "YT", "YX", "YY", "2Y", nullptr};
const char *const kGnmaPlatPoolTypes[] = {"SP", "JP", nullptr};
const char *const kFhlmcGiantLeads[] = {"G", "S", "80", "82", "84", "90", "92", nullptr};

/* FHLMC giant pools by number: six-character pool numbers, bounds included. */
const char *const kGiantRanges[][2] = {
    {"170226", "170255"}, {"304271", "304320"}, {"306576", "306675"}, {"530932", "531031"},
    {"538223", "538282"}, {"538306", "538365"}, {"546100", "546150"}, {"549811", "549860"},
    {"553867", "553915"}, {"554893", "554942"}, {"200075", "200104"}, {"219720", "219770"},
    {"501708", "501733"}, {"502162", "502211"}, {"503871", "503895"}, {"141824", "141860"},
};

bool in_giant_range(const char *pn)
{
    // The bounds are compared as text, which gives numeric order only for digit strings of equal
    // length. Without this test "1702261" would sort between "170226" and "170255" and be taken
    // for a giant.
    if (std::strlen(pn) != 6) return false;
    for (const auto &r : kGiantRanges)
        if (std::strcmp(pn, r[0]) >= 0 && std::strcmp(pn, r[1]) <= 0) return true;
    return false;
}

/* A WALA counts when it is 1 to 480, or 0 for FNMA and FHLMC. */
bool wala_counts(int ag, int wala) { return (wala >= 1 && wala <= 480) || (wala == 0 && (ag == AG_FNMA || ag == AG_FHLMC)); }

}  // namespace

// Tells whether a gross coupon is plausible against its lower bound and the net coupon. For agency
// codes it must exceed the bound, elsewhere it may equal it: with net and bound both 6.0, a gross
// coupon of 6.0 fails for FNMA and passes for a non-agency pool.
int pool_is_valid_wac(const MPL *m, double wac, double lower, double net)
{
    // The negated comparison also rejects a NaN, which would slip through a plain test for wac >=
    // net + 20.
    if (!(wac < net + 20.0)) return 0;
    if (is_agency_code(m->mpl_agency)) return wac > lower ? 1 : 0;
    return wac >= lower ? 1 : 0;
}

// The spread that pool_fixed_wac adds to the net coupon when no gross coupon is usable. FNMA at
// 6.0 net gives 6.65; an agency not listed gets 0, so its gross coupon equals the net.
double pool_default_servfee(const MPL *, int agency)
{
    switch (agency) {
    case AG_GNMA: return 0.5;
    case AG_FNMA:
    case AG_FHLMC:
    case AG_FNEY:
    case AG_FHEY:
    case AG_FNSPL: return 0.65;
    case AG_GNM2: return 0.75;
    default: return 0.0;
    }
}

// Returns the first plausible gross coupon of reported, previous and original, else net plus the
// default fee. With report zero it stays silent, as the history pass needs. For the GNMA codes the
// notes on the previous month's value and on the default fee are held back.
double pool_fixed_wac(MPL *m, int report, int arm, double net, double wac_rpt, double wac_prev, double wac_orig)
{
    // An ARM pool's gross coupon may lie below the net passed in, so its bound drops to zero; a
    // fixed-rate pool is held to the net coupon. The ceiling of net + 20 applies to both.
    const double lower = arm ? 0.0 : net;
    const bool gn = is_gnma(m->mpl_agency);
    if (pool_is_valid_wac(m, wac_rpt, lower, net)) return wac_rpt;
    if (pool_is_valid_wac(m, wac_prev, lower, net)) {
        if (report && !gn)
            pool_mpl_msgf(m, "SNOTE: update wac for pool (%s) not reported, previous month value used\n", poolnum(m));
        return wac_prev;
    }
    if (pool_is_valid_wac(m, wac_orig, lower, net)) {
        if (report) pool_mpl_msgf(m, "SNOTE: update wac for pool (%s) not reported, original wac used\n", poolnum(m));
        return wac_orig;
    }
    if (report && !gn) pool_mpl_msgf(m, "NOTE: wac for pool (%s) not reported, default pyfee used\n", poolnum(m));
    return net + pool_default_servfee(m, m->mpl_agency);
}

// Finds the remaining months on the amortization scale: balloon_gap is added to terms that run
// only to the balloon date. Values from 1 to 998 count as reported, so callers can pass a larger
// number or zero to mean none.
int pool_fixed_wam(MPL *m, long month, long issue_mon, long matur_mon, int wam_rpt, int wam_prev, int wam_orig,
                   int balloon_gap, int report)
{
    if (month < 1) month = issue_mon;
    const long age = month - issue_mon;
    if (wam_rpt >= 1 && wam_rpt <= 998) return wam_rpt;
    // Besides the messages, report also marks the connection's reported WAM as unusable. The
    // history pass calls with report zero and so leaves mpl_curwam alone.
    if (report) m->mpl_curwam = 999;
    const bool say = report && m->mpl_agency < 10;
    if (wam_prev >= 1 && wam_prev <= 998) {
        if (say)
            pool_mpl_msgf(m, "SNOTE: update wam for pool (%s) not reported, previous month value of %d used\n",
                          poolnum(m), wam_prev);
        return wam_prev;
    }
    // The original WAM is aged to the month and must still be positive. An 84-month balloon
    // amortizing over 360 has a gap of 276, so at age 10 this gives 84 + 276 - 10 = 350.
    if (wam_orig >= 6 && wam_orig <= 998 && wam_orig + balloon_gap - age > 0) {
        if (say) pool_mpl_msgf(m, "NOTE: update wam for pool (%s) not reported, original wam used\n", poolnum(m));
        return (int)(wam_orig + balloon_gap - age);
    }
    // Last resort is the time to maturity plus the gap, held at zero for a month past maturity.
    long rem = matur_mon - month + balloon_gap;
    if (rem < 0) rem = 0;
    if (say) pool_mpl_msgf(m, "NOTE: wam for pool (%s) not reported, remain term of %d used\n", poolnum(m), (int)rem);
    return (int)rem;
}

// Finds the loan age from the reported value, the previous month, the original age plus the pool
// age, or the terms. The caller must have settled wam and origterm first, since both the cap and
// the last fallback subtract one from the other.
int pool_fixed_wala(MPL *m, long month, long issue_mon, int wala_rpt, int wala_prev, int wala_orig, int origterm,
                    int wam_orig, int wam, int balloon_gap, int report)
{
    if (month < 1) month = issue_mon;
    const int ag = m->mpl_agency;
    const int age = (int)(month - issue_mon);
    bool reported = wala_counts(ag, wala_rpt);
    // FHLMC ages are returned as reported without the cap, except for pool numbers starting with
    // HA to HD, whose report is ignored so that the fallbacks below decide.
    if (reported && ag == AG_FHLMC) {
        const char *pn = poolnum(m);
        if (!(has_prefix(pn, "HA") || has_prefix(pn, "HB") || has_prefix(pn, "HC") || has_prefix(pn, "HD")))
            return wala_rpt;
        reported = false;
    }
    if (reported) {
        if (!(ag == AG_GNMA || ag == AG_FNMA || ag == AG_GNM2 || ag == AG_FNEY || ag == AG_FNSPL)) return wala_rpt;
        int wala = wala_rpt;
        // Age and remaining term may not add up to more than the original term: with origterm 360,
        // wam 350 and a reported 15, the age becomes 10.
        if (wam + wala > origterm) {
            const int capped = origterm - wam;
            if (report)
                pool_mpl_msgf(m, "NOTE: wala for pool (%s) adjusted for cap on origterm, was %d, now %d\n", poolnum(m),
                              wala, capped);
            wala = capped;
        }
        // This comes after the cap, so for GNMA the pool age wins: loans cannot be younger than
        // the pool, even if the sum then exceeds the original term.
        if (is_gnma(ag) && wala < age) {
            if (report) pool_mpl_msgf(m, "NOTE: wala for pool (%s) adjusted for pool age (GNM)\n", poolnum(m));
            wala = age;
        }
        if (m->mpl_ioperiod != 0) m->mpl_io_age = wala + m->mpl_ioperiod;
        return wala;
    }
    if (is_agency_code(ag) && ag != AG_FNMADUS) {
        if (wala_counts(ag, wala_prev)) {
            if (report)
                pool_mpl_msgf(m, "SNOTE: wala for pool (%s) not reported, previous month value of %d used\n",
                              poolnum(m), wala_prev);
            return wala_prev;
        }
        // The original age was taken at issue, so the pool age is added. FNMA also accepts -1,
        // meaning loans one month younger than the pool: at pool age 12 the result is 11.
        if ((wala_orig >= 0 && wala_orig <= 480) || (wala_orig == -1 && ag == AG_FNMA)) {
            if (report) pool_mpl_msgf(m, "NOTE: wala for pool (%s) not reported, orig_wala used\n", poolnum(m));
            return age + wala_orig;
        }
    }
    /* From the terms: the original term less the remaining term; for FNMA
    ** the age on the original WAM when that does not exceed it. */
    if (ag == AG_FNMA && wam_orig >= 6 && wam_orig <= 480) {
        // With origterm 360, original WAM 355, no gap and pool age 10 this gives 15. Against a
        // current WAM of 345 the term difference is also 15 and 15 is kept; against 346 the
        // difference is 14 and that is returned, unless the month is before April 1993.
        const int v = origterm - wam_orig - balloon_gap + age;
        if (v <= origterm - wam || month < kApril1993) return v;
    }
    return origterm - wam;
}

namespace {

// FHLMC entries are compared with both the pool type and the first two characters of the pool
// name, so an entry must be two characters long to match a name.
const char *const kGiantMixedCouponTypes[] = {"17", "55", "G8", "G9", nullptr};
const char *const kMegaMixedCouponTypes[] = {"AS", "VL", "WD", "WS", "X2", "XY", "YL", "YT", "YX", "YY", "2Y", "YH",
                                             "YB", "GQ", "GW", "XN", "XX", "XI", "XL", "XS", "XT", "YG", "YI", "YN",
                                             "YS", "JU", nullptr};
const char *const kGnmaArmTypes[] = {"AF", "AP", "AQ", "AR", "AS", "AT", "AW", "AX", "AZ", "FB", "TL", "FT", nullptr};
const char *const kFnmaArmTypes[] = {"AS", "AC", "AM", "A1", "A2", "AF", "AJ", "AK", "LB", "PA", "W1", "W2", "W3",
                                     "W5", "W7", "WA", "WC", "WD", "WE", "WF", "WG", "WH", "WJ", "WK", "WN", "WP",
                                     "WQ", "WS", "WT", "WU", "WX", "AG", "AU", "AX", "GA", "MB", "GR", "HA", "HR",
                                     "LA", "2R", "LD", "S1", "S2", "WZ", "XA", "XM", nullptr};
const char *const kFhlmcArmTypes[] = {"0E", "31", "34", "35", "37", "39", "40", "41", "42", "5A", "60", "61", "63",
                                      "64", "71", "72", "74", "75", "76", "77", "78", "79", "84", "86", "87", "94",
                                      "96", "97", "1B", "1C", "1D", "1E", "1F", "12", "1H", "1A", "1G", "1L", "1K",
                                      "1J", "1M", "1N", "1P", "1Q", "1R", "2B", nullptr};

}  // namespace

// Answers 1 for a giant whose type is on a mixed-coupon or ARM list of its agency; GNMA has only
// the ARM list. The agency is compared as text here, not by code, and a null record or one without
// the giant flag gives 0.
int pool_is_wavg_mega(const RPI *r)
{
    if (!r || !r->rpi_giant) return 0;
    const char *ag = r->rpi_agency, *type = r->rpi_pooltype;
    if (std::strcmp(ag, "FNMA") == 0) return (in_list(type, kMegaMixedCouponTypes) || in_list(type, kFnmaArmTypes)) ? 1 : 0;
    if (std::strcmp(ag, "FHLMC") == 0) {
        // Three zeroed bytes keep the two copied characters terminated. A null name leaves an
        // empty string, which matches no list entry.
        char lead[3] = {0, 0, 0};
        if (r->rpi_poolname) std::strncpy(lead, r->rpi_poolname, 2);
        return (in_list(type, kGiantMixedCouponTypes) || in_list(type, kFhlmcArmTypes) ||
                in_list(lead, kGiantMixedCouponTypes) || in_list(lead, kFhlmcArmTypes))
                   ? 1
                   : 0;
    }
    if (std::strcmp(ag, "GNMA") == 0 || std::strcmp(ag, "GNM2") == 0) return in_list(type, kGnmaArmTypes) ? 1 : 0;
    return 0;
}

// A giant flag that is already set is returned at once, and pool_fix_data stores the answer back
// into that flag, so later calls keep it. Otherwise the agency decides by pool type, pool number
// or both.
int pool_is_mega(const MPL *m)
{
    if (m->mpl_giant) return 1;
    const char *pn = poolnum(m);
    switch (m->mpl_agency) {
    case AG_FNMA:
        return (in_list(m->mpl_pooltype, kFnmaMegaPoolTypes) || any_prefix(pn, kMegaTypes)) ? 1 : 0;
    case AG_GNMA:
    case AG_GNM2:
        return (in_list(m->mpl_pooltype, kGnmaPlatPoolTypes) || any_prefix(pn, kPlatTypes)) ? 1 : 0;
    case AG_FHLMC:
        if (std::strlen(pn) == 4 || (m->mpl_state && std::strcmp(m->mpl_state, "GG") == 0)) return 1;
        if (!any_prefix(pn, kGiantTypes)) return 0;
        // For example 304280 passes the first gate by "30" and counts because it lies in 304271 to
        // 304320, while 300100 passes the gate but has neither a lead nor a range.
        return (any_prefix(pn, kFhlmcGiantLeads) || in_giant_range(pn)) ? 1 : 0;
    default: return 0;
    }
}

namespace {

/* The first day of an absolute month as YYYYMMDD. */
long first_day(long mon) { return (mon / 12) * 10000 + (mon % 12 + 1) * 100 + 1; }

// Picks the reader of older factors by the history kind and hands it the start month as a YYYYMMDD
// date. Here 5 means that no reader was called; other results are the reader's own.
int fetch_older_months(MPL *m, long start, int n, int count)
{
    switch (m->mpl_hist_kind) {
    case 2:
        if (m->mpl_source == 5 || m->mpl_agency >= 10) return 5;
        return telhist(m, first_day(start), n, count);
    case 4: return wlhist(m, first_day(start), n, count);
    case 1: pool_mpl_msg(m, "ERROR: ALMONT factor history file no longer supported\n"); return 5;
    default: return 5;
    }
}

}  // namespace

// Loads the history from the month's own vectors, fetches what they do not cover and fills a
// trailing gap. The return value is the fetch status, or 0 when nothing was fetched; a gap or bad
// factors do not change it.
int pool_factors_check(MPL *m)
{
    if (m->mpl_n_hist < 1 || !m->mpl_h_factor) return 0;
    const long asof = m->mpl_asof_mon, issue = m->mpl_issue_mo;
    // The history may not reach back before issue: an as-of month 10 months after issue allows 11
    // entries, both ends included, so a request for 12 is cut to 11.
    if (asof < issue)
        m->mpl_n_hist = 1;
    else if (asof - issue < m->mpl_n_hist)
        m->mpl_n_hist = (int)(asof - issue + 1);

    const int n_read = m->mpl_n_factors < m->mpl_n_hist ? m->mpl_n_factors : m->mpl_n_hist;
    // Only the gross coupon vectors are tested, so the net, WAM and WALA vectors must exist
    // whenever those two do.
    const bool detail = m->mpl_hist_detail && m->mpl_h_wac && m->mpl_v_wac;
    for (int k = 0; k < n_read; ++k) {
        m->mpl_h_factor[k] = m->mpl_v_factor[k];
        if (detail) {
            m->mpl_h_wac[k] = m->mpl_v_wac[k];
            m->mpl_h_net[k] = m->mpl_v_net[k];
            m->mpl_h_wam[k] = m->mpl_v_wam[k];
            m->mpl_h_wala[k] = m->mpl_v_wala[k];
        }
    }

    int result = 0;
    int count = m->mpl_n_hist;
    if (m->mpl_n_hist > m->mpl_n_factors) {
        long start = asof + 1 - count;
        // The issue month itself is neither fetched nor scanned. With 11 entries, 3 already read
        // and issue 10 months back, start moves to issue + 1, count drops to 10 and 7 older months
        // are requested.
        if (start <= issue) {
            start = issue + 1;
            count = (int)(asof - issue);
        }
        if (count - m->mpl_n_factors > 0) result = fetch_older_months(m, start, count - m->mpl_n_factors, count);
    }

    /* Entry 0 is the as-of month, entry k the month k back: past the
    ** leading zeros (months not yet reported) and the run of positive
    ** factors, a gap is filled unless a read factor lies behind it. */
    double *f = m->mpl_h_factor;
    int k = 0;
    while (k < count && f[k] == 0.0) ++k;
    if (k == count) return result;
    ++k;
    while (k < count && f[k] > 0.0) ++k;
    if (k == count) return result;
    // Only a factor strictly between 0 and 1 behind the gap counts as evidence of bad data; a
    // plain 1.0 does not and is overwritten by the fill. So 0, 0.80, 0, 0.82 draws the warning and
    // stays as it is, while 0, 0.80, 0, 0 has its last two entries filled.
    for (int j = k + 1; j < count; ++j)
        if (f[j] > 0.0 && f[j] < 1.0) {
            pool_mpl_msgf(m, "WARNING: bad factors for pool ( %s )\n", m->mpl_poolnum);
            return result;
        }
    for (int j = k; j < count; ++j) f[j] = POOL_FACTOR_FILLED;
    return result;
}

/* ------------------------------------------------------------------ */
/* Repairs of the month and the history vectors                        */
/* ------------------------------------------------------------------ */

namespace {

// AG_NO_DATES matters only in step 3 of pool_fix_data, where it keeps a missing factor from being
// set to 1.0.
enum { AG_FNMF = 32, AG_CMHE = 37, AG_FNMR = 43, AG_NO_DATES = 217 };

/* The 50 states, DC and the territories. */
const char *const kValidPostalStates[] = {
    "AL", "AK", "AZ", "AR", "CA", "CO", "CT", "DE", "FL", "GA", "HI", "ID", "IL", "IN", "IA", "KS", "KY", "LA",
    "ME", "MD", "MA", "MI", "MN", "MS", "MO", "MT", "NE", "NV", "NH", "NJ", "NM", "NY", "NC", "ND", "OH", "OK",
    "OR", "PA", "RI", "SC", "SD", "TN", "TX", "UT", "VT", "VA", "WA", "WV", "WI", "WY", "DC", "AS", "FM", "GU",
    "MH", "MP", "PR", "PW", "VI", nullptr};

/* Agency pools are reads of GNMA, FNMA, FHLMC and GNMA II, and reads of
** the other agencies up to 9 from a source other than the monthly files. */
bool agency_pool(const MPL *m)
{
    const int ag = m->mpl_agency;
    if (ag == AG_GNMA || ag == AG_FNMA || ag == AG_FHLMC || ag == AG_GNM2) return true;
    return ag <= 9 && m->mpl_source != 5;
}

bool no_date_checks(int ag) { return ag == AG_FNMF || ag == AG_FNMR || ag == AG_FNMADUS; }

// Decides whether pool_fix_hist_data checks past gross coupons by the ARM bound of zero or against
// the net coupon; a first stage with this margin value does not count as ARM data.
bool has_arm_stages(const MPL *m) { return m->mpl_armp && m->mpl_armp->mplarm_margin != 8888888.0; }

long yymm(long mon) { return conv_mon_yymm((int)mon); }

/* The block's terms and the connection's carried values are final. */
void fill_block(MPL *m, MB *mb)
{
    mb->mb_net_coupon = m->mpl_netrate;
    mb->mb_serv_fee = m->mpl_servfee;
    mb->mb_wala = (int16_t)m->mpl_wala;
    mb->mb_orig_term = (int16_t)m->mpl_origterm;
}

}  // namespace

// Repairs the month in numbered steps whose order matters: dates before terms, terms before WAM,
// WAM before WALA. On entry mpl_netrate, mpl_servspread, mpl_wam, mpl_wala, mpl_remterm and
// mpl_age still hold the previous month's values and serve as fallbacks. It returns 0 throughout;
// trouble shows only in the messages.
int pool_fix_data(MPL *m, MB *mb)
{
    const int ag = m->mpl_agency;
    const char *pn = poolnum(m);
    const bool agency = agency_pool(m);
    double *factor0 = m->mpl_v_factor;

    /* 1. The block starts from the pool's dates and the reported coupon. */
    mb->mb_freq = 12;
    mb->mb_prin_pct = 100.0;
    mb->mb_int_pct = 100.0;
    mb->mb_orig_term = (int16_t)(m->mpl_mature_mo - m->mpl_issue_mo);
    mb->mb_net_coupon = m->mpl_curnet;
    mb->mb_serv_fee = 0.0;
    mb->mb_wala = 0;
    mb->mb_balloon_age = 0;

    /* 2. The previous month's coupon is kept for the coupon check below: a
    ** plausible reported coupon replaces it here, and the check must still
    ** see the old value to tell a change or keep it for a bad report. */
    const double prev_net = m->mpl_netrate;
    if (m->mpl_curnet > 1 && m->mpl_curnet < 40) m->mpl_netrate = m->mpl_curnet;
    // The spread is carried rather than the gross coupon, so that step 15 can rebuild a missing
    // gross coupon on the current net: a spread of 0.5 on a net of 5.5 gives 6.0.
    if (m->mpl_curwac > m->mpl_netrate && m->mpl_curwac < m->mpl_netrate + 5)
        m->mpl_servspread = m->mpl_curwac - m->mpl_netrate;

    /* 3. Dates filled on request. */
    if (m->mpl_fill_dates) {
        if (m->mpl_issue_mo < 1) m->mpl_issue_mo = m->mpl_asof_mon;
        if (m->mpl_mature_mo < 1) m->mpl_mature_mo = m->mpl_asof_mon + 360;
        if (factor0 && factor0[0] <= 0 && m->mpl_source != 37 && ag != AG_NO_DATES) factor0[0] = 1.0;
    }
    const double cur_factor = factor0 ? factor0[0] : 0.0;

    /* 4.-6. Date checks. */
    if (m->mpl_mature_mo < 1 || m->mpl_issue_mo < 1) {
        // Without dates and with no live factor, or for agencies exempt from date checks, the
        // remaining steps are skipped and the block gets the carried values as they stand. With a
        // live factor the repair goes on after a warning.
        if (cur_factor <= 0 || no_date_checks(ag)) {
            fill_block(m, mb);
            return 0;
        }
        pool_mpl_msgf(m, "SWARNING: bad matur date or issue date for pool ( %s )\n", pn);
    }
    if (m->mpl_asof_mon > m->mpl_mature_mo && cur_factor > 0 && !no_date_checks(ag))
        pool_mpl_msgf(m, "SWARNING: current date (%4.4ld) > matur date (%4.4ld) for pool (%s) - please investigate\n",
                      yymm(m->mpl_asof_mon), yymm(m->mpl_mature_mo), pn);
    if (m->mpl_asof_mon < m->mpl_issue_mo && m->mpl_forward_ok < 1 && !no_date_checks(ag)) {
        pool_mpl_msgf(m, "WARNING: current date (%4.4ld) < issue date (%4.4ld) for pool (%s) - please investigate\n",
                      yymm(m->mpl_asof_mon), yymm(m->mpl_issue_mo), pn);
        // Moving the as-of month up to issue keeps the pool age used by the later steps from
        // turning negative.
        m->mpl_asof_mon = m->mpl_issue_mo;
    }

    /* 7. The pool type's position in the agency's type list. */
    if (ag == AG_FNMA || ag == AG_GNMA || ag == AG_GNM2 || ag == AG_FHLMC)
        m->mpl_pooltype_idx = pool_type_index(ag, m->mpl_pooltype);

    /* 8.-10. The block's terms. */
    if (!agency || m->mpl_source == 6 || m->mpl_source == 7) {
        if (m->mpl_origwam != 0) mb->mb_orig_term = (int16_t)m->mpl_origwam;
        // For a balloon the term just taken is the time to the balloon, so it moves to the balloon
        // age and the amortization term takes its place: 84 with no amortization term becomes
        // balloon age 84 and original term 360.
        if (m->mpl_balloon != 0) {
            mb->mb_balloon_age = mb->mb_orig_term;
            mb->mb_orig_term = (int16_t)(m->mpl_amortterm ? m->mpl_amortterm : 360);
        }
    } else {
        // No result of pool_info stops the repair; it only selects the message, and the terms then
        // in the block are used.
        const int r = pool_info(m, mb);
        if (r == 1)
            pool_mpl_msgf(m,
                          "WARNING: (POOLINFO) pool #%s (prefix %s) may be wrong.  Using default assumptions for "
                          "ORIGTERM\n",
                          pn, m->mpl_pooltype);
        else if (r == -1)
            pool_mpl_msgf(m, "ERROR: pool #%s (prefix %s) not in NORVA poolinfo\n", pn, m->mpl_pooltype);
        else if (r != 0)
            pool_mpl_msg(m, "ERROR: bad return type from pool_info()\n");
    }
    if (m->mpl_keep_balloon) mb->mb_balloon_age = (int16_t)m->mpl_balloon;
    // A reported term overrides the block: it is the original term of a level pool but the balloon
    // age of a balloon pool, whose original term must stay on the amortization scale.
    if (m->mpl_term_rpt > 0) {
        if (m->mpl_balloon == 0 && mb->mb_balloon_age == 0) {
            mb->mb_orig_term = (int16_t)m->mpl_term_rpt;
        } else {
            if (m->mpl_amortterm > 0) mb->mb_orig_term = (int16_t)m->mpl_amortterm;
            else if (mb->mb_balloon_age == 0) mb->mb_orig_term = 360;
            mb->mb_balloon_age = (int16_t)m->mpl_term_rpt;
        }
    }

    /* 11.-13. Balloon and original terms; a new original term voids the
    ** previous month's values. */
    if (mb->mb_balloon_age < 1) {
        m->mpl_balloon = 0;
        m->mpl_balloon_gap = 0;
    } else {
        m->mpl_balloon = mb->mb_balloon_age;
        m->mpl_origterm = mb->mb_orig_term;
        // The gap turns months to the balloon into months of amortization: 360 - 84 = 276. The WAM
        // and WALA helpers depend on it.
        m->mpl_balloon_gap = mb->mb_orig_term - mb->mb_balloon_age;
    }
    if (m->mpl_deal && m->mpl_deal->cmo_deal_kind == 20 && !m->mpl_keep_gap) m->mpl_balloon_gap = 0;
    if (m->mpl_origterm != mb->mb_orig_term) {
        m->mpl_origterm = mb->mb_orig_term;
        // -100 lies outside the range each later test accepts, so every one of these values is
        // derived anew instead of being carried over from the old term.
        m->mpl_wam = m->mpl_remterm = m->mpl_wala = m->mpl_age = -100;
    }

    /* 14. Net coupon: a report outside 1 to 20 keeps the previous month's. */
    const double net = m->mpl_curnet;
    // Step 2 may already have stored a coupon between 20 and 40, so a rejected report has to put
    // the saved value back.
    if (!(net > 1) || !(net < 20)) {
        pool_mpl_msgf(m, "SNOTE: netrate for pool ( %s ) not reported, previous month value used\n", pn);
        m->mpl_netrate = prev_net;
    } else {
        if (prev_net > 1 && std::fabs(prev_net - net) > 0.5)
            pool_mpl_msgf(m, "SWARNING: netrate for pool ( %s ) changed from %f to %f\n", pn, prev_net, net);
        m->mpl_netrate = net;
    }

    /* 15.-16. Gross coupon and servicing fee. */
    const double wac = pool_fixed_wac(m, 1, m->mpl_arm_pool, m->mpl_netrate, m->mpl_curwac,
                                      m->mpl_netrate + m->mpl_servspread, m->mpl_origwac);
    m->mpl_servspread = wac - m->mpl_netrate;
    // An agency pool takes its fee from the block, which step 1 zeroed and only pool_info could
    // have set since; other pools use the whole spread between gross and net.
    if (!(m->mpl_servfee > 0) || m->mpl_servfee >= 5) m->mpl_servfee = agency ? mb->mb_serv_fee : m->mpl_servspread;

    /* 17.-20. Original term, WAM and remaining term. */
    if (m->mpl_origterm < 1 || m->mpl_origterm > 480) m->mpl_origterm = mb->mb_orig_term;
    // A WAM too small to use becomes 9999 so that it stays above 998 after the ageing below: 24
    // months on it is still 9975, and pool_fixed_wam goes to its fallbacks.
    if (m->mpl_curwam < 6) m->mpl_curwam = 9999;
    const long asof = m->mpl_asof_mon, issue = m->mpl_issue_mo, mature = m->mpl_mature_mo;
    const long base = m->mpl_wam_mon ? m->mpl_wam_mon : issue;
    // The reported WAM is aged from its own month, or from issue when it has none: 340 stated
    // three months before the as-of month becomes 337.
    long cand = m->mpl_curwam - (asof - base);
    if (m->mpl_source != 4) cand += m->mpl_balloon_gap;
    m->mpl_wam = pool_fixed_wam(m, asof, issue, mature, (int)cand, m->mpl_wam, m->mpl_origwam, m->mpl_balloon_gap, 1);
    // An agency pool keeps a plausible carried remaining term; others always derive it from
    // maturity, or take the WAM when there is no maturity date.
    if (!agency || m->mpl_remterm < 1 || m->mpl_remterm > 480)
        m->mpl_remterm = mature != 0 ? (int)(mature - asof + m->mpl_balloon_gap) : m->mpl_wam;
    if (m->mpl_remterm > m->mpl_origterm) m->mpl_remterm = m->mpl_origterm;

    /* 21.-22. WALA and age. */
    m->mpl_wala = pool_fixed_wala(m, asof, issue, m->mpl_curwala, m->mpl_wala, m->mpl_origwala, m->mpl_origterm,
                                  m->mpl_origwam, m->mpl_wam, m->mpl_balloon_gap, 1);
    if (m->mpl_origterm < m->mpl_wala + m->mpl_wam && ag != AG_CMHE)
        pool_mpl_msgf(m, "SWARNING: (POOLINFO) pool #%s origterm(%d)<wam(%d)+wala(%d).  Please investigate.\n", pn,
                      m->mpl_origterm, m->mpl_wam, m->mpl_wala);
    if (!agency || m->mpl_age < 1 || m->mpl_age > m->mpl_origterm) {
        // Without an issue date the loan age just settled stands in for the pool age.
        m->mpl_age = issue != 0 ? (int)(asof - issue) : m->mpl_wala;
        if (m->mpl_age < 0) m->mpl_age = 0;
    }

    /* 23. State from the ZIP code when the state is not a postal code. */
    if (m->mpl_zip && m->mpl_state && std::strlen(m->mpl_zip) == 5 &&
        (m->mpl_state[0] == '\0' || !in_list(m->mpl_state, kValidPostalStates))) {
        const char *st = zipcode_to_state(m->mpl_zip);
        // An unusable ZIP lookup leaves the state empty rather than keeping a code that is not
        // postal. The copy below writes up to 6 bytes, so the state buffer must hold that many.
        if (!st || std::strcmp(st, "XX") == 0 || std::strcmp(st, "YY") == 0) m->mpl_state[0] = '\0';
        else std::snprintf(m->mpl_state, 6, "%s", st);
    }

    /* 24.-26. ARM stages without reset limits, the mega test, the block. */
    for (MPL_ARM *a = m->mpl_armp; a; a = a->mplarm_next)
        if (a->mplarm_resetcap == 0 && a->mplarm_resetflr == 0) a->mplarm_resetcap = a->mplarm_resetflr = 999.0;
    // The mega test reads the state, so it follows the ZIP repair. The block is filled last
    // because it replaces the provisional coupon, fee, age and term of the earlier steps.
    m->mpl_giant = pool_is_mega(m);
    fill_block(m, mb);
    return 0;
}

// Does nothing unless there is at least one entry and all four vectors exist. Reports are off, so
// no messages are added.
int pool_fix_hist_data(MPL *m)
{
    const int n = m->mpl_n_hist;
    if (n < 1 || !m->mpl_h_wac || !m->mpl_h_net || !m->mpl_h_wam || !m->mpl_h_wala) return 0;
    const int arm = has_arm_stages(m) ? 1 : 0;
    const long asof = m->mpl_asof_mon, issue = m->mpl_issue_mo, mature = m->mpl_mature_mo;
    const int gap = m->mpl_balloon_gap;
    double prev_wac = 0.0;
    int prev_wam = 0, prev_wala = POOL_WALA_NONE;
    // Running from the oldest month to the newest makes each repaired entry the previous month of
    // the next one, so one good value carries forward across a run of missing months.
    for (int k = n - 1; k >= 1; --k) {
        const long mon = asof - k;
        m->mpl_h_wac[k] = pool_fixed_wac(m, 0, arm, m->mpl_netrate, m->mpl_h_wac[k], prev_wac, m->mpl_origwac);
        // One month later the remaining term is one shorter and, in the next call, the loan age
        // one higher: a repaired 340 offers 339 to the following month. The initial zero becomes
        // -1, which is out of range, so the oldest entry falls through to the original WAM.
        m->mpl_h_wam[k] = pool_fixed_wam(m, mon, issue, mature, m->mpl_h_wam[k], prev_wam - 1, m->mpl_origwam, gap, 0);
        m->mpl_h_wala[k] = pool_fixed_wala(m, mon, issue, m->mpl_h_wala[k], prev_wala + 1, m->mpl_origwala,
                                           m->mpl_origterm, m->mpl_origwam, m->mpl_h_wam[k], gap, 0);
        prev_wac = m->mpl_h_wac[k];
        prev_wam = m->mpl_h_wam[k];
        prev_wala = m->mpl_h_wala[k];
    }
    /* Entry 0 is taken as of the issue month. */
    double net = m->mpl_netrate;
    // The rate at issue is wanted here, so the first ARM stage's original rate comes first, then
    // the alternative net rate, then the current one.
    if (m->mpl_armp && m->mpl_armp->mplarm_origrate > 0) net = m->mpl_armp->mplarm_origrate;
    else if (m->mpl_netrate_alt > 0) net = m->mpl_netrate_alt;
    m->mpl_h_net[0] = net;
    m->mpl_h_wac[0] = pool_fixed_wac(m, 0, arm, net, 0.0, 0.0, m->mpl_origwac);
    // Passing zero for the reported and previous values leaves the original WAM plus the gap, at
    // age 0, or else the full time from issue to maturity plus the gap.
    m->mpl_h_wam[0] = pool_fixed_wam(m, issue, issue, mature, 0, 0, m->mpl_origwam, gap, 0);
    m->mpl_h_wala[0] = pool_fixed_wala(m, issue, issue, POOL_WALA_NONE, POOL_WALA_NONE, m->mpl_origwala, m->mpl_origterm, m->mpl_origwam,
                                       m->mpl_h_wam[0], gap, 0);
    return 0;
}
