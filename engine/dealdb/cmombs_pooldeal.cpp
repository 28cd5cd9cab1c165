/*
** Pool deals: the read request of each pool-deal kind, the pool number of
** a deal name, the data directory of the pool files, factor gap filling,
** the latest month that has history data and the pool record filled from
** the pool-data connection.
*/
#include "engine/dealdb/cmombs_pooldeal.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/lang/cmopars.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_telhist.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "sys/sys_internal.h"

namespace {

[[noreturn]] void die(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

std::string fmt200(const char *format, const char *text)
{
    char buf[512];
    snprintf(buf, sizeof buf, format, text ? text : "");
    return buf;
}

/* Kinds 2 .. 12: source, agency, history kind, history allowed. Kind 10
** (FNMF) has no pool-data source. */
struct KindRow {
    int kind, source, agency, hist_kind, history_ok;
};
const KindRow kKinds[] = {
    {2, 4, 2, 2, 1},   {3, 4, 1, 2, 1},   {4, 4, 0, 2, 1},   {5, 4, 7, 2, 1},  {6, 3, 9, 0, 0},
    {7, 5, 31, 4, 0},  {8, 3, 11, 4, 0},  {9, 3, 36, 4, 0},  {11, 4, 95, 2, 1}, {12, 4, 94, 2, 1},
};

} // namespace

void cm_mbspool_read_of_kind(CMO *cmop, int kind, MBSPOOL_READ *readp)
{
    for (const KindRow &r : kKinds) {
        if (r.kind != kind) continue;
        readp->mbsr_source = r.source;
        readp->mbsr_agency = r.agency;
        readp->mbsr_hist_kind = r.hist_kind;
        readp->mbsr_history_ok = r.history_ok;
        return;
    }
    die(cmop, fmt200("Unknown CMO_MBSPOOL_xxx code for deal %.200s", cmop ? cmop->cmo_dealname : ""));
}

const char *cm_mbspool_poolnum(CMO *cmop, const char *dealname)
{
    const char *h = dealname ? strchr(dealname, '#') : nullptr;
    if (!h) die(cmop, fmt200("Poolnum requires a \"#\" char %s", dealname));
    if (strlen(h + 1) > 20) die(cmop, fmt200("Poolnum too long for deal %.200s", dealname));
    return h + 1;
}

char *cm_mbspool_path(CMO *cmop, const char *root, int yymm)
{
    NORVASYS *sysp = cmop ? &cmop->cmo_sys : nullptr;
    const std::string r = root ? root : "";
    const int kind = cmop ? cmop->cmo_pool_deal_type : 0;
    std::string path;
    if (yymm != 0) {
        if (kind == 7 || kind == 8) {
            char month[16];
            snprintf(month, sizeof month, "%4.4d", yymm);
            path = r + "/KVR" + month + "/A";
        } else {
            path = r;
        }
    } else {
        const char *sub = kind == 6 ? "bonds" : "mbspools";
        /* The root may already name the sub-directory: the path ends
        ** after its first occurrence. */
        const size_t at = r.find(sub);
        if (at != std::string::npos) {
            path = r.substr(0, at + strlen(sub));
        } else {
            path = r;
            if (!path.empty() && path.back() != '/') path += '/';
            path += sub;
        }
    }
    return norvasys_cpymalloc(path.c_str(), sysp, nullptr);
}

void cm_mbspool_interp(CMO *, int count, double *factors, int i, int j)
{
    if (!factors || i < 0 || j <= i || j > count) return;
    for (int k = i + 1; k < j; k++)
        factors[k] = j < count ? factors[i] + (k - i) * (factors[j] - factors[i]) / (j - i) : 1.0;
}

void cm_mbspool_fill_factor_gaps(CMO *cmop, int count, double *factors)
{
    if (!factors) return;
    int known = -1;
    for (int k = 0; k < count; k++) {
        if (factors[k] <= 1e-20) continue;
        if (known >= 0 && k > known + 1) cm_mbspool_interp(cmop, count, factors, known, k);
        known = k;
    }
    if (known >= 0 && known + 1 < count) cm_mbspool_interp(cmop, count, factors, known, count);
}

int cm_mbspool_latest_yymm(int agency, const char *dir, char tape)
{
    /* Today's year comes from the system clock seam, so that a run (and a
    ** test) with a fixed clock finds the same month. */
    const time_t now = norvasys_now();
    struct tm tmv {};
    int year = 1970;
    if (now != (time_t)-1 && localtime_r(&now, &tmv)) year = tmv.tm_year + 1900;
    bool stepped_back = false;
    int n = pool_latest_telhist_yymm(agency, dir, year, tape);
    /* Bounded: every year before 1995 answers 12. */
    while (n == 0 || (n == 12 && !stepped_back && year < 9999)) {
        if (n == 0) {
            year--;
            stepped_back = true;
        } else {
            year++;
        }
        n = pool_latest_telhist_yymm(agency, dir, year, tape);
    }
    return (year % 100) * 100 + n;
}

void cm_mpl_to_pip(CMO *cmop, MPL *mplp, POOL_INFO *pip)
{
    /* Identity. */
    std::string id = mplp->mpl_poolnum;
    while (!id.empty() && id.back() == ' ') id.pop_back();
    size_t lead = 0;
    while (lead < id.size() && id[lead] == ' ') lead++;
    id = id.substr(lead);
    snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", id.c_str());
    pip->pi_agency = mplp->mpl_agency;
    snprintf(pip->pi_type, sizeof pip->pi_type, "%s", mplp->mpl_pooltype);
    pip->pi_full_letter = 0;
    pip->pi_pct_princ = 100.0;
    pip->pi_pct_int = 100.0;

    /* Terms. */
    pip->pi_origbal = mplp->mpl_origbal;
    pip->pi_origterm = mplp->mpl_origterm;
    pip->pi_coupon = mplp->mpl_netrate;
    pip->pi_servfee = mplp->mpl_servspread;
    pip->pi_remterm = mplp->mpl_wam;
    pip->pi_bv_remterm = mplp->mpl_wam;
    pip->pi_wala = mplp->mpl_wala;
    pip->pi_bv_wala_raw = mplp->mpl_age;
    pip->pi_balloon = mplp->mpl_balloon;
    pip->pi_noamort_mos = mplp->mpl_ioperiod > 0 ? mplp->mpl_ioperiod : 0;
    pip->pi_ltv = (float)mplp->mpl_orig_ltv;
    pip->pi_ltv2 = (float)mplp->mpl_cur_ltv;
    pip->pi_curpmt = mplp->mpl_curpmt;

    /* Factor and balance. */
    const double f = mplp->mpl_h_factor && mplp->mpl_n_hist > 0 ? mplp->mpl_h_factor[0] : 1.0;
    pip->pi_factors[0] = pip->pi_factors[1] = pip->pi_factors[2] = f;
    pip->pi_curbal = pip->pi_origbal != 0.0 || pip->pi_category == PI_CATEGORY_CASH ? pip->pi_origbal * f : f;

    /* Location ("GG" is no state). */
    if (mplp->mpl_state && strcmp(mplp->mpl_state, "GG") != 0)
        snprintf(pip->pi_state, sizeof pip->pi_state, "%s", mplp->mpl_state);
    if (mplp->mpl_zip) snprintf(pip->pi_zip, sizeof pip->pi_zip, "%s", mplp->mpl_zip);

    /* Terms within the original term; ages from the terms when unknown. */
    if (pip->pi_origterm > 0) {
        if (pip->pi_remterm > pip->pi_origterm) pip->pi_remterm = pip->pi_origterm;
        if (pip->pi_bv_remterm > pip->pi_origterm) pip->pi_bv_remterm = pip->pi_origterm;
        if (pip->pi_wala > pip->pi_origterm) pip->pi_wala = pip->pi_origterm;
    }
    if (pip->pi_wala < 0) pip->pi_wala = pip->pi_origterm - pip->pi_remterm;
    if (pip->pi_bv_wala_raw < 0) pip->pi_bv_wala_raw = pip->pi_origterm - pip->pi_remterm;
    if (pip->pi_origbal < 0.0005) {
        pip->pi_origbal = 1.0;
        if (f == 1.0) pip->pi_curbal = 1.0;
    }
    pip->pi_wala_raw = pip->pi_wala;

    /* Cash-flow type from the terms (no checks, the pool type as a hint). */
    cm_fill_cftype(cmop, pip, 1, 1);

    /* Payment delay: the pool's default; an FHLMC pool whose number starts
    ** with a digit pays after 75 days. */
    int delay = cm_pool_delay_days(cmop, pip);
    if (pip->pi_agency == 2 && pip->pi_pnum[0] >= '0' && pip->pi_pnum[0] <= '9') delay = 75;
    pip->pi_delay_days = (unsigned char)(delay > 0 && delay < 256 ? delay : 0);

    /* Historical speeds: not available until computed. */
    for (int k = 0; k < 6; k++) pip->pi_prephist_cpr[k] = pip->pi_prephist_psa[k] = 99999.0f;
}

void cm_mbspool_hist_speeds(CMO *cmop, POOL_INFO *pip, const double *factors, int n)
{
    static const int kMonths[5] = {1, 3, 6, 9, 12};
    const int age = pip->pi_wala;
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    /* An FHLMC pool numbered with a digit first: a factor of 1.0 is real. */
    const bool fhl_digit = strstr(name, "FHL#") && strlen(name) > 4 && name[4] >= '0' && name[4] <= '9';
    for (int type : {2, 3}) {
        float *out = type == 2 ? pip->pi_prephist_cpr : pip->pi_prephist_psa;
        const double since_issue = cm_calc_prep_rate(cmop, pip, age, type, pip->pi_origbal);
        out[0] = (float)since_issue;
        for (int i = 0; i < 5; i++) {
            const int m = kMonths[i];
            double v = since_issue;
            if (age > m) {
                const double f = factors && m < n ? factors[m] : 0.0;
                if (f == 0.0) v = 99999.0;
                else if (f != 1.0 || fhl_digit) v = cm_calc_prep_rate(cmop, pip, m, type, f * pip->pi_origbal);
                else v = 99999.0;
            }
            out[i + 1] = (float)v;
        }
    }
}

int cm_mbspool_loop_agency(int agency, MBSPOOL_LOOP_AGENCY *outp)
{
    static const MBSPOOL_LOOP_AGENCY kRows[] = {
        {0, "%sGNM#%s", "P#MASTER", 4, 0, "zzzzzz"},      {1, "%sFNM#%s", "M#MASTER", 3, 0, "zzzzzz"},
        {2, "%sFHL#%s", "G#MASTER", 2, 0, "zzzzzz"},      {7, "%sGN2#%s", "P#NASTER", 5, 0, "zzzzzz"},
        {9, "%sBDC#%s", "B#MASTER", 6, 1, "zzzzzz"},      {11, "%sRFC#%s", "M#MASTER", 8, 1, "zzzzzzzzzz"},
        {31, "%sPHM#%s", "M#MASTER", 7, 1, "zzzzzz"},     {32, "%sFNM#%s", "D#MASTER", 10, 0, "zzzzzz"},
        {36, "%sNMB#%s", "M#MASTER", 9, 1, "zzzzzz"},     {94, "%sFNE#%s", "M#MASTER", 12, 0, "zzzzzz"},
        {95, "%sFHE#%s", "G#MASTER", 11, 0, "zzzzzz"},
    };
    for (const MBSPOOL_LOOP_AGENCY &r : kRows) {
        if (r.mbsla_agency != agency) continue;
        *outp = r;
        return 1;
    }
    return 0;
}

int cm_mbspool_month_has_factor(int agency, char tape, int yymm, double factor)
{
    /* The placeholder factor of a month the files do not cover. */
    if (factor == 0.999999999999) return 0;
    if (factor > 1e-20) return 1;
    /* GNMA and GNMA II A and B tapes carry no zero factors; elsewhere a
    ** month up to May 1995 counts even with factor 0 (the older files
    ** wrote 0 for a month they hold). */
    if ((agency == 0 || agency == 7) && tape != 'C') return 0;
    return month_calc_yymm(yymm) <= month_calc_yymm(9505) || factor > 0.0;
}

void cm_mbspool_widen_range(int *lowp, int *highp, int yymm)
{
    if (yymm <= 0) return;
    const int m = month_calc_yymm(yymm);
    if (*lowp <= 0 || m < month_calc_yymm(*lowp)) *lowp = yymm;
    if (*highp <= 0 || m > month_calc_yymm(*highp)) *highp = yymm;
}

void cm_mbspool_hist_request(CMO *cmop, const MBSPOOL_HIST_IN *inp, MBSPOOL_HIST *outp)
{
    *outp = MBSPOOL_HIST{};
    const bool gnma = inp->mbsh_agency == 0 || inp->mbsh_agency == 7;
    switch (inp->mbsh_what_for) {
    case 0:
        outp->mbsh_n = inp->mbsh_monthly_files ? 1 : inp->mbsh_yymm % 100;
        break;
    case 1: {
        const int base = inp->mbsh_base_update_date > 0 ? yyyymmdd_calc(inp->mbsh_base_update_date)
                                                          : month_calc_yymm(inp->mbsh_yymm);
        const int n = month_calc_yymm(inp->mbsh_yymm) - base;
        outp->mbsh_n = (n > 1 ? n : 1) + 1;
        if (inp->mbsh_agency == 7) outp->mbsh_hist_mode = 1;
        if (inp->mbsh_history_ok) {
            if (gnma) outp->mbsh_remember_tape = 1;
            if (outp->mbsh_n < 13) outp->mbsh_n = 13;
            outp->mbsh_speeds = 1;
        }
        break;
    }
    case 2:
        outp->mbsh_n = (inp->mbsh_hist_len > 0 ? inp->mbsh_hist_len : 0) + 1;
        if (outp->mbsh_n < 13) outp->mbsh_n = 13;
        outp->mbsh_speeds = 1;
        break;
    case 3:
        outp->mbsh_n = (inp->mbsh_hist_len > 0 ? inp->mbsh_hist_len : 0) + 1;
        break;
    case 4:
        outp->mbsh_n = 1;
        outp->mbsh_arm_request = 2;
        break;
    default:
        die(cmop, "CM_DATACONN_MBSPOOL: bad what_for");
    }
    if (inp->mbsh_what_for >= 1 && inp->mbsh_what_for <= 3) outp->mbsh_arm_request = 2;
    if (inp->mbsh_yymm == 8001) {
        /* No month: the read reports the file's first month. */
        outp->mbsh_n = 1;
        outp->mbsh_hist_mode = 0;
        outp->mbsh_speeds = 0;
    } else if (inp->mbsh_hist_len > 0) {
        outp->mbsh_hist_mode = 1;
    }
}

int cm_mbspool_arm_indexes(PI_ARM *first)
{
    int mapped = 0;
    for (PI_ARM *a = first; a; a = a->arm_next) {
        /* Index numbers past the catalogue are the pool data's own
        ** indices: they run on index 22, named by the pool data. */
        if (a->arm_indexno >= 26 && a->arm_indexno != ARM_INDEX_NOT_SET) {
            a->arm_indexno = 22;
            mapped++;
        }
    }
    if (first && first->arm_indexno != -1) {
        const int lookback = first->arm_lookback >= 0 && first->arm_lookback <= 99 ? first->arm_lookback : 0;
        snprintf(first->arm_index_subname, sizeof first->arm_index_subname, "LOOKBK%02d", lookback);
    }
    return mapped;
}

int cm_mbspool_read_result(CMO *cmop, int code, int kind, int yymm, int in_loop, const char *msg)
{
    const char *name = cmop && cmop->cmo_dealname ? cmop->cmo_dealname : "";
    switch (code) {
    case 0: return 0;
    case 2:
    case 3:
        if (kind == 6) die(cmop, fmt200("BOND data not available %s", name));
        return code;
    case 13: die(cmop, "Pool header file not found");
    case 15:
        if (yymm > 0 && month_calc_yymm(yymm) < month_calc_yymm(9601)) {
            if (kind == 7) die(cmop, fmt200("PHM loan data not available %s", name));
            if (kind == 8) die(cmop, fmt200("RFC loan data not available %s", name));
            if (kind == 6) die(cmop, fmt200("Bond data not available %s", name));
            die(cmop, "Loan data not available");
        }
        return 15;
    case 12:
        if (in_loop) return 12;
        die(cmop, fmt200("Pool not found in header file %s. Check the pool number", name));
    default: break;
    }
    /* The reader's own message: its first "ERROR:" line without the
    ** prefix, then the deal name. */
    std::string text = "Error in dataconn";
    for (const char *p = msg; p && *p;) {
        const char *end = strchr(p, '\n');
        const size_t n = end ? (size_t)(end - p) : strlen(p);
        if (n >= 6 && strncmp(p, "ERROR:", 6) == 0) {
            size_t skip = 6;
            while (skip < n && p[skip] == ' ') skip++;
            text.assign(p + skip, n - skip);
            break;
        }
        p = end ? end + 1 : p + n;
    }
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, text.c_str(), name, "");
    cm_dead_errdie(text.c_str());
}
