/*
** Checks and repairs of a read pool month (see pool_fix.h).
*/
#include "engine/pooldata/pool_fix.h"

#include <cstring>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/poolpipe.h"
#include "engine/pooldata/pool_telhist.h"
#include "engine/pooldata/pool_wlutil.h"

namespace {

enum { AG_GNMA = 0, AG_FNMA = 1, AG_FHLMC = 2, AG_GNM2 = 7, AG_FNEY = 94, AG_FHEY = 95, AG_FNSPL = 96,
       AG_FNMADUS = 97 };

const long kApril1993 = 1993 * 12 + 3;

bool is_gnma(int ag) { return ag == AG_GNMA || ag == AG_GNM2; }

bool is_agency_code(int ag)
{
    return ag == AG_GNMA || ag == AG_FNMA || ag == AG_FHLMC || ag == AG_GNM2 || (ag >= AG_FNEY && ag <= AG_FNMADUS);
}

const char *poolnum(const MPL *m) { return m->mpl_poolnum; }

bool has_prefix(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

bool any_prefix(const char *s, const char *const *list)
{
    for (; *list; ++list)
        if (has_prefix(s, *list)) return true;
    return false;
}

bool in_list(const char *s, const char *const *list)
{
    for (; *list; ++list)
        if (std::strcmp(s, *list) == 0) return true;
    return false;
}

const char *const kMegaTypes[] = {"070", "124", "190", "303", "310", "313", "323", "458", "535", "545",
                                  "555", "725", "1000", "1001", "1002", nullptr};
const char *const kPlatTypes[] = {"78", nullptr};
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
    if (std::strlen(pn) != 6) return false;
    for (const auto &r : kGiantRanges)
        if (std::strcmp(pn, r[0]) >= 0 && std::strcmp(pn, r[1]) <= 0) return true;
    return false;
}

/* A WALA counts when it is 1 to 480, or 0 for FNMA and FHLMC. */
bool wala_counts(int ag, int wala) { return (wala >= 1 && wala <= 480) || (wala == 0 && (ag == AG_FNMA || ag == AG_FHLMC)); }

}  // namespace

int pool_is_valid_wac(const MPL *m, double wac, double lower, double net)
{
    if (!(wac < net + 20.0)) return 0;
    if (is_agency_code(m->mpl_agency)) return wac > lower ? 1 : 0;
    return wac >= lower ? 1 : 0;
}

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

double pool_fixed_wac(MPL *m, int report, int arm, double net, double wac_rpt, double wac_prev, double wac_orig)
{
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

int pool_fixed_wam(MPL *m, long month, long issue_mon, long matur_mon, int wam_rpt, int wam_prev, int wam_orig,
                   int balloon_gap, int report)
{
    if (month < 1) month = issue_mon;
    const long age = month - issue_mon;
    if (wam_rpt >= 1 && wam_rpt <= 998) return wam_rpt;
    if (report) m->mpl_curwam = 999;
    const bool say = report && m->mpl_agency < 10;
    if (wam_prev >= 1 && wam_prev <= 998) {
        if (say)
            pool_mpl_msgf(m, "SNOTE: update wam for pool (%s) not reported, previous month value of %d used\n",
                          poolnum(m), wam_prev);
        return wam_prev;
    }
    if (wam_orig >= 6 && wam_orig <= 998 && wam_orig + balloon_gap - age > 0) {
        if (say) pool_mpl_msgf(m, "NOTE: update wam for pool (%s) not reported, original wam used\n", poolnum(m));
        return (int)(wam_orig + balloon_gap - age);
    }
    long rem = matur_mon - month + balloon_gap;
    if (rem < 0) rem = 0;
    if (say) pool_mpl_msgf(m, "NOTE: wam for pool (%s) not reported, remain term of %d used\n", poolnum(m), (int)rem);
    return (int)rem;
}

int pool_fixed_wala(MPL *m, long month, long issue_mon, int wala_rpt, int wala_prev, int wala_orig, int origterm,
                    int wam_orig, int wam, int balloon_gap, int report)
{
    if (month < 1) month = issue_mon;
    const int ag = m->mpl_agency;
    const int age = (int)(month - issue_mon);
    bool reported = wala_counts(ag, wala_rpt);
    if (reported && ag == AG_FHLMC) {
        const char *pn = poolnum(m);
        if (!(has_prefix(pn, "HA") || has_prefix(pn, "HB") || has_prefix(pn, "HC") || has_prefix(pn, "HD")))
            return wala_rpt;
        reported = false;
    }
    if (reported) {
        if (!(ag == AG_GNMA || ag == AG_FNMA || ag == AG_GNM2 || ag == AG_FNEY || ag == AG_FNSPL)) return wala_rpt;
        int wala = wala_rpt;
        if (wam + wala > origterm) {
            const int capped = origterm - wam;
            if (report)
                pool_mpl_msgf(m, "NOTE: wala for pool (%s) adjusted for cap on origterm, was %d, now %d\n", poolnum(m),
                              wala, capped);
            wala = capped;
        }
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
        if ((wala_orig >= 0 && wala_orig <= 480) || (wala_orig == -1 && ag == AG_FNMA)) {
            if (report) pool_mpl_msgf(m, "NOTE: wala for pool (%s) not reported, orig_wala used\n", poolnum(m));
            return age + wala_orig;
        }
    }
    /* From the terms: the original term less the remaining term; for FNMA
    ** the age on the original WAM when that does not exceed it. */
    if (ag == AG_FNMA && wam_orig >= 6 && wam_orig <= 480) {
        const int v = origterm - wam_orig - balloon_gap + age;
        if (v <= origterm - wam || month < kApril1993) return v;
    }
    return origterm - wam;
}

namespace {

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

int pool_is_wavg_mega(const RPI *r)
{
    if (!r || !r->rpi_giant) return 0;
    const char *ag = r->rpi_agency, *type = r->rpi_pooltype;
    if (std::strcmp(ag, "FNMA") == 0) return (in_list(type, kMegaMixedCouponTypes) || in_list(type, kFnmaArmTypes)) ? 1 : 0;
    if (std::strcmp(ag, "FHLMC") == 0) {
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
        return (any_prefix(pn, kFhlmcGiantLeads) || in_giant_range(pn)) ? 1 : 0;
    default: return 0;
    }
}

namespace {

/* The first day of an absolute month as YYYYMMDD. */
long first_day(long mon) { return (mon / 12) * 10000 + (mon % 12 + 1) * 100 + 1; }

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

int pool_factors_check(MPL *m)
{
    if (m->mpl_n_hist < 1 || !m->mpl_h_factor) return 0;
    const long asof = m->mpl_asof_mon, issue = m->mpl_issue_mo;
    if (asof < issue)
        m->mpl_n_hist = 1;
    else if (asof - issue < m->mpl_n_hist)
        m->mpl_n_hist = (int)(asof - issue + 1);

    const int n_read = m->mpl_n_factors < m->mpl_n_hist ? m->mpl_n_factors : m->mpl_n_hist;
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
    for (int j = k + 1; j < count; ++j)
        if (f[j] > 0.0 && f[j] < 1.0) {
            pool_mpl_msgf(m, "WARNING: bad factors for pool ( %s )\n", m->mpl_poolnum);
            return result;
        }
    for (int j = k; j < count; ++j) f[j] = POOL_FACTOR_FILLED;
    return result;
}
