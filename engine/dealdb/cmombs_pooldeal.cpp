/*
** Pool deals: the read request of each pool-deal kind, the pool number of
** a deal name, the data directory of the pool files, factor gap filling,
** the latest month that has history data, the pool record filled from
** the pool-data connection, and the deal side: the pool read into the
** deal with its month ranges, completing the master deal from the pool,
** factor existence by month and the GNMA tape switch.
*/
#include "engine/dealdb/cmombs_pooldeal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/accounting/cmoacct.h"
#include "engine/calcbridge/cmopi_to_mbs.h"
#include "engine/calcbridge/cmopi_to_mbs_arm.h"
#include "engine/lang/cmopars.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/load/cmorecords.h"
#include "engine/pooldata/pool_bdc.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_getdata.h"
#include "engine/pooldata/pool_rpi.h"
#include "engine/records/cmobts.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/pooldata/pool_telhist.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "sys/sys_internal.h"
#include "engine/runtime/cmorelease_hooks.h"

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
    /* The history files' header gives the original balance as the
    ** factors' base. */
    pip->pi_origbal = mplp->mpl_origbal > 0.0 ? mplp->mpl_origbal : mplp->mpl_factor_origbal;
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

    /* Day count: a pool whose data give a method other than 30/360 (the
    ** pool type of some agency pools carries ACTUAL/360) accrues by it; an
    ** agency pool's servicing fee accrues by the same rule. */
    if (mplp->mpl_daycount > 0) {
        pip->pi_daycount_method = (unsigned char)mplp->mpl_daycount;
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
        sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
        sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
        DAYCOUNT rule{};
        rule.daycount_method = (signed char)mplp->mpl_daycount;
        cmo_free_daycountp(cmop, &sp->cmpiserv_daycountp);
        sp->cmpiserv_daycountp = cm_cpymalloc_daycount(cmop, &rule);
        const int a = pip->pi_agency;
        if (a == 0 || a == 1 || a == 2 || a == 7) {
            cmo_free_daycountp(cmop, &sp->cmpiserv_serv_daycountp);
            sp->cmpiserv_serv_daycountp = cm_cpymalloc_daycount(cmop, &rule);
            pip->pi_serv_daycount_method = (unsigned char)mplp->mpl_daycount;
        }
    }

    /* A bond's description passes to the pool, which owns it from now on. */
    if (mplp->mpl_pibond) {
        if (pip->pi_pibondp) {
            cm_free_pibond_vects(pip->pi_pibondp);
            free(pip->pi_pibondp);
        }
        pip->pi_pibondp = mplp->mpl_pibond;
        mplp->mpl_pibond = nullptr;
    }

    /* A mega pool is a weighted average of the pools it holds: the deal
    ** carries the MEGA_IS_WAVG mark (written to its update files, told to
    ** the host, and its pass-through coupon taken as it stands). */
    if (mplp->mpl_giant) cmop->cmo_mega_is_wavg = 1;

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

/* ---- The deal's pool-deal state ---- */

MBSPOOL_DEAL *cm_mbspool_state(CMO *cmop)
{
    if (!cmop->cmo_mbspoolp) {
        auto *st = static_cast<MBSPOOL_DEAL *>(calloc(1, sizeof(MBSPOOL_DEAL)));
        if (!st) die(cmop, "CM_DATACONN_MBSPOOL: out of memory");
        st->mbsd_tape = 'C';
        st->mbsd_tape_saved = 'C';
        st->mbsd_pool_factor = -1.0;
        cmop->cmo_mbspoolp = st;
    }
    return cmop->cmo_mbspoolp;
}

namespace {

void free_hist(MBSPOOL_DEAL *st)
{
    free(st->mbsd_factors);
    free(st->mbsd_wacs);
    free(st->mbsd_nets);
    st->mbsd_factors = st->mbsd_wacs = st->mbsd_nets = nullptr;
    st->mbsd_n_hist = 0;
}

/* A copy of n entries of a connection vector (absent entries 0). */
double *copy_hist(const double *v, int n, int have)
{
    if (n <= 0) return nullptr;
    auto *out = static_cast<double *>(calloc((size_t)n, sizeof(double)));
    if (out && v)
        for (int k = 0; k < n && k < have; k++) out[k] = v[k];
    return out;
}

char tape_of(const MBSPOOL_DEAL *st) { return st->mbsd_tape == 'A' || st->mbsd_tape == 'B' ? st->mbsd_tape : 'C'; }

bool gnma_kind(int kind) { return kind == 4 || kind == 5; }

int yymm_of(int64_t date) { return date > 0 ? conv_yyyymmdd_to_yymm(date) : 0; }

/* The deal's base and latest update dates; the issue date without update
** files. */
int64_t base_update_date(const CMO *cmop)
{
    if (cmop->cmo_base_cdu_date > 0) return cmop->cmo_base_cdu_date;
    return cmop->cmo_issue_date > 0 ? cmop->cmo_issue_date : cmop->cmo_deal_settle_date;
}
int64_t latest_update_date(const CMO *cmop)
{
    if (cmop->cmo_latest_cdu_date > 0) return cmop->cmo_latest_cdu_date;
    return cmop->cmo_deal_settle_date > 0 ? cmop->cmo_deal_settle_date : cmop->cmo_issue_date;
}
/* The run's settlement date. */
int64_t run_settle_date(const CMO *cmop)
{
    return cmop->cmo_settle_date > 0 ? cmop->cmo_settle_date : cmop->cmo_requested_settle_date;
}

/* Month after a YYMM, and before. */
int next_yymm(int yymm) { return norvasys_yymm_addmo(yymm, 1); }
int prev_yymm(int yymm) { return norvasys_yymm_addmo(yymm, -1); }
bool after(int a, int b) { return month_calc_yymm(a) > month_calc_yymm(b); }
bool within(int m, int lo, int hi)
{
    return lo > 0 && hi > 0 && month_calc_yymm(m) >= month_calc_yymm(lo) && month_calc_yymm(m) <= month_calc_yymm(hi);
}

void free_pools(CMO *cmop)
{
    while (POOL_INFO *pip = cmop->cmo_mpip) {
        cmop->cmo_mpip = pip->pi_nextp;
        cm_free_pip(cmop, &pip);
    }
}

} // namespace

/* The data root of a pool deal: the update-file directory (the last word
** of the deal's directory text), where the pool-data folders live. */
std::string cm_mbspool_data_root(const CMO *cmop)
{
    std::string dirs = cmop->cmo_deal_dir ? cmop->cmo_deal_dir : "";
    while (!dirs.empty() && (dirs.back() == ' ' || dirs.back() == '\t')) dirs.pop_back();
    const size_t blank = dirs.find_last_of(" \t");
    return blank == std::string::npos ? dirs : dirs.substr(blank + 1);
}

void cm_mbspool_free_state(CMO *cmop)
{
    /* The pool-data connection the deal opened for itself. */
    if (cmop && cmop->cmo_pooldata_conn_owned) {
        pool_fini_conn(&cmop->cmo_pooldata_connp);
        cmop->cmo_pooldata_conn_owned = 0;
    }
    MBSPOOL_DEAL *st = cmop ? cmop->cmo_mbspoolp : nullptr;
    if (!st) return;
    free_hist(st);
    if (st->mbsd_connp) pool_fini_conn(&st->mbsd_connp);
    free(st);
    cmop->cmo_mbspoolp = nullptr;
}

void cm_mbspool_free(CMO *cmop, int code, int what_for, char **pathp)
{
    if (pathp && *pathp) {
        norvasys_free(*pathp, (int64_t)strlen(*pathp) + 1, &cmop->cmo_sys, nullptr);
        *pathp = nullptr;
    }
    MBSPOOL_DEAL *st = cmop->cmo_mbspoolp;
    if (!st || !st->mbsd_connp) return;
    if (st->mbsd_loop_flag == 0) {
        if (st->mbsd_tape_switching) return;
        /* The pool took the loan-data list over unless only the month's
        ** bookkeeping or the ARM terms were read. */
        st->mbsd_connp->mpl_own_ldp = what_for == 0 || what_for == 4 || st->mbsd_connp->mpl_ldp ? 1 : 0;
        pool_fini_conn(&st->mbsd_connp);
    } else if (code == 13) {
        pool_fini_conn(&st->mbsd_connp);
    }
}

namespace {

/* The read's month bookkeeping after codes 0, 2 and 3: the loaded range,
** the tape-file range and, for a GNMA or GNMA II pool on tape 'C' read
** past the tape files, the tape check. */
void month_bookkeeping(CMO *cmop, MBSPOOL_DEAL *st, MPL *m, int yymm, int what_for, int code, int agency)
{
    const int asof_yymm = m->mpl_asof_date > 0 ? conv_yyyymmdd_to_yymm(m->mpl_asof_date) : yymm;
    if (code == 0) {
        if (!(what_for == 4 && m->mpl_arm_access == 1)) {
            const int n = m->mpl_h_factor ? m->mpl_n_hist : 0;
            for (int k = 0; k < n; k++) {
                const int month = norvasys_yymm_addmo(yymm, -k);
                if (cm_mbspool_month_has_factor(agency, tape_of(st), month, m->mpl_h_factor[k]))
                    cm_mbspool_widen_range(&st->mbsd_tape_lo, &st->mbsd_tape_hi, month);
            }
        }
    } else if (code == 2) {
        cm_mbspool_widen_range(&st->mbsd_tape_lo, &st->mbsd_tape_hi, asof_yymm);
    }
    /* A month without the pool's record still dates the deal's data. */
    if (code == 2 || code == 3) cmop->cmo_data_date = m->mpl_asof_date;
    cm_mbspool_widen_range(&st->mbsd_loaded_lo, &st->mbsd_loaded_hi, yymm);
    if (m->mpl_asof_date > 0) cmop->cmo_deal_settle_date = m->mpl_asof_date / 100 * 100 + 1;
    if ((agency == 0 || agency == 7) && tape_of(st) == 'C' && st->mbsd_tape_hi > 0 && after(yymm, st->mbsd_tape_hi) &&
        !after(st->mbsd_loaded_lo, st->mbsd_tape_hi)) {
        st->mbsd_loaded_hi = st->mbsd_tape_hi > 0 ? st->mbsd_tape_hi : prev_yymm(yymm);
        if (!(what_for >= 1 && what_for <= 4)) cm_mbspool_handle_gnma_ab_tapes(cmop);
    }
}

/* The extended index a pool's loan data name (EXT_INDEX_NAME), when the
** environment has extended indexes (numbers past the built-in 0 .. 25)
** and INDEXES.IDL lists the name: its number, added to the catalogue when
** new; else -1. */
int pool_ext_index(CMO *cmop, const MPL *m)
{
    if (!m->mpl_ext_index_name || !m->mpl_ext_index_name[0]) return -1;
    const CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_names || envp->cmoenv_last_indexno <= CMO_INDEX_UNKNOWN) return -1;
    const int idlpos = cm_index_from_indexes_idl_file(cmop, m->mpl_ext_index_name);
    if (idlpos < 0) return -1;
    return cm_add_new_extended_index_if_needed(cmop, idlpos, m->mpl_ext_index_name);
}

/* The index of an agency pool's ARM stages: the extended index its loan
** data name, when there is one (the reset counters as read); else an
** agency index number past the standard ones (26 or more) reads as index
** 22 and the reset counters are kept within one reset period. The index is
** registered under its lookback ("LOOKBK%02d") with the pool's net rate
** less the first stage's margin as its initial value. */
void mbspool_arm_index(CMO *cmop, MPL *m, POOL_INFO *pip)
{
    const int ext = pool_ext_index(cmop, m);
    for (PI_ARM *a = pip->pi_armp; a; a = a->arm_next) {
        if (ext >= 0) {
            a->arm_indexno = ext;
            continue;
        }
        if (a->arm_indexno >= 26) a->arm_indexno = 22;
        cm_adjust_arm_tillreset(cmop, a, 0);
    }
    const PI_ARM *first = pip->pi_armp;
    if (first->arm_indexno == -1) return;
    char subname[16];
    snprintf(subname, sizeof subname, "LOOKBK%02d", first->arm_lookback);
    INDEX_INFO *infop = cm_set_index_used2(cmop, first->arm_indexno, subname, nullptr, 0, 0, nullptr);
    if (infop) {
        infop->cmi_init_value = pip->pi_coupon - first->arm_margin;
        if (infop->cmi_n_init_values < 1) infop->cmi_n_init_values = 1;
    }
}

/* A stage's net rate and servicing spread, where given, become the pool's. */
void take_stage_rates(POOL_INFO *pip, const PI_ARM *a)
{
    if (a->arm_subpool[1] > 0.0) pip->pi_coupon = a->arm_subpool[1];
    if (a->arm_subpool[2] > 0.0) pip->pi_servfee = a->arm_subpool[2];
}

} // namespace

/* An agency ARM pool whose first stage starts at age 0 and has further
** stages is a mix of sub-pools: each stage becomes a pool of its own with
** its share (the stage's fraction) of the balances. Otherwise the pool
** keeps its first stage. Each pool then holds its one stage. */
void cm_mbspool_arm_subpools(CMO *cmop, MPL *m, POOL_INFO *pip)
{
    mbspool_arm_index(cmop, m, pip);
    PI_ARM *first = pip->pi_armp;
    take_stage_rates(pip, first);
    PI_ARM *rest = first->arm_next;
    first->arm_next = nullptr;
    if (first->arm_start_month != 0 || !rest) {
        cmo_free_pi_armp(cmop, &rest);
        cm_fill_cftype(cmop, pip, 1, 1);
        return;
    }
    const double origbal = pip->pi_origbal, curbal = pip->pi_curbal;
    pip->pi_origbal = origbal * first->arm_subpool[0];
    pip->pi_curbal = curbal * first->arm_subpool[0];
    cm_fill_cftype(cmop, pip, 1, 1);
    POOL_INFO *tail = pip;
    while (tail->pi_nextp) tail = tail->pi_nextp;
    while (rest) {
        PI_ARM *a = rest;
        rest = a->arm_next;
        a->arm_next = nullptr;
        POOL_INFO *sub = cm_alloc_pip(cmop);
        cm_mpl_to_pip(cmop, m, sub);
        sub->pi_armp = a;
        take_stage_rates(sub, a);
        sub->pi_origbal = origbal * a->arm_subpool[0];
        sub->pi_curbal = curbal * a->arm_subpool[0];
        cm_fill_cftype(cmop, sub, 1, 1);
        tail->pi_nextp = sub;
        tail = sub;
    }
}

namespace {

/* The pool record of a read for what-for codes 1 .. 3. */
void make_pool(CMO *cmop, MBSPOOL_DEAL *st, MPL *m, int yymm, int speeds)
{
    free_pools(cmop);
    POOL_INFO *pip = cm_alloc_pip(cmop);
    cmop->cmo_mpip = pip;
    const long issue = m->mpl_issue_mo;
    const long month = month_calc_yymm(yymm);
    if (issue > 0 && month <= issue && m->mpl_h_factor) {
        /* Read in its issue month: the terms as issued, one entry 1.0. */
        m->mpl_n_hist = 1;
        m->mpl_h_factor[0] = 1.0;
    }
    const int n = m->mpl_h_factor ? m->mpl_n_hist : 0;
    if (n > 0) cm_mbspool_fill_factor_gaps(cmop, n, m->mpl_h_factor);
    cm_mpl_to_pip(cmop, m, pip);
    st->mbsd_arm_by_data = 1;

    /* ARM terms by the connection's ARM state: 3 read, 1 wanted (a
    ** default stage), 0 none; another state marks ARM collateral. */
    const int arm_state = m->mpl_arm_access;
    if (arm_state == 3) {
        if (!pool_mpl_armp(m))
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_DATACONN_MBSPOOL: null armp for ARM pool %s", pip->pi_pnum, "");
        pool_mplarm_to_piarm(m, pip);
    } else if (arm_state == 1) {
        cm_malloc_pi_armp(cmop, pip, 1, ARM_MODE_ARM)->arm_indexno = -1;
    }
    /* A margin above 40 is no margin: the ARM record did not report one.
    ** Told (outside a pool loop) without stopping the read. */
    if (st->mbsd_loop_flag == 0 && pip->pi_factors[0] > 0.0 && pip->pi_armp && pip->pi_armp->arm_margin > 40.0 &&
        cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_EXTENDED) {
        CMOERR *e = cm_cmoerrp(cmop);
        const int errflag = e->cmoerr_errflag;
        CmoTrap trap(cmop);
        try {
            cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                      "Pool has insufficient arm info to amortize.  Margin was probably not reported", "", "");
            trap.end();
        } catch (const norva::CmoJump &) {
            trap.restore();
        }
        e->cmoerr_errflag = errflag;
    }
    if (pip->pi_armp) cm_mbspool_arm_subpools(cmop, m, pip);
    if (arm_state != 0) cmop->cmo_has_arm = 1;
    else st->mbsd_arm_by_data = 0;
    if (arm_state == 0 && cm_is_arm_by_pooltype(pip)) {
        char text[200];
        snprintf(text, sizeof text, "Pool %s is ARM by type(%s) but we could not find ARM info for %4.4d ",
                 pip->pi_pnum, pip->pi_type, yymm);
        CMOERR *e = cm_cmoerrp(cmop);
        const size_t used = strlen(e->cmoerr_msgbuf);
        snprintf(e->cmoerr_msgbuf + used, sizeof e->cmoerr_msgbuf - used, "%s", text);
    }

    /* Historical speeds. */
    const bool agency_fixed = pip->pi_agency != 1 && pip->pi_agency != 2 ? true : !cm_is_arm_by_pooltype(pip);
    if (speeds && st->mbsd_n_loandata <= 0 && agency_fixed) cm_mbspool_hist_speeds(cmop, pip, m->mpl_h_factor, n);

    /* Deal terms from the pool; the deal keeps the history vectors. */
    cmop->cmo_max_remterm = pip->pi_remterm;
    if (TRANCHE *trp = cmo_trancheno_p(cmop, 1)) {
        snprintf(trp->t_cusip, sizeof trp->t_cusip, "%s", m->mpl_cusip);
        snprintf(trp->t_reported_cusip, sizeof trp->t_reported_cusip, "%s", m->mpl_cusip);
    }
    free_hist(st);
    st->mbsd_n_hist = n;
    st->mbsd_factors = copy_hist(m->mpl_h_factor, n, n);
    st->mbsd_wacs = copy_hist(m->mpl_h_wac, n, m->mpl_hist_detail ? n : 0);
    st->mbsd_nets = copy_hist(m->mpl_h_net, n, m->mpl_hist_detail ? n : 0);
    cmop->cmo_npools = 0;
    for (const POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) cmop->cmo_npools++;
}

} // namespace

int cm_dataconn_mbspool(CMO *cmop, int yymm, int what_for)
{
    MBSPOOL_DEAL *st = cm_mbspool_state(cmop);
    const int kind = cmop->cmo_pool_deal_type;
    MBSPOOL_READ rd{};
    cm_mbspool_read_of_kind(cmop, kind, &rd);
    const char *poolnum = cm_mbspool_poolnum(cmop, cmop->cmo_dealname);

    /* The month of the read: none (8001) reads the file's first month. */
    const long asof_date = yymm != 8001 && yymm > 0 ? (long)conv_yymm_to_yyyymmdd(yymm) : 0;
    if (asof_date == 0) yymm = 8001;

    /* History wanted. */
    MBSPOOL_HIST_IN hin{};
    hin.mbsh_what_for = what_for;
    hin.mbsh_yymm = yymm;
    hin.mbsh_agency = rd.mbsr_agency;
    hin.mbsh_history_ok = rd.mbsr_history_ok;
    hin.mbsh_monthly_files = st->mbsd_monthly_files;
    hin.mbsh_hist_len = st->mbsd_hist_len;
    hin.mbsh_base_update_date = base_update_date(cmop);
    MBSPOOL_HIST h{};
    cm_mbspool_hist_request(cmop, &hin, &h);

    /* The deal's own connection, cleared for the pool. */
    if (!st->mbsd_connp) {
        st->mbsd_connp = pool_init_conn(nullptr);
        if (!st->mbsd_connp) die(cmop, "CM_DATACONN_MBSPOOL: cannot open the pool-data connection");
    }
    MPL *m = st->mbsd_connp;
    pool_clean_mpl_all(m);
    m->mpl_deal = cmop;
    if (!cmop->cmo_temp_mbp) cmop->cmo_temp_mbp = cmo_temp_mb_alloc(cmop);
    m->mpl_asof_date = asof_date;
    if (h.mbsh_remember_tape) st->mbsd_tape_saved = tape_of(st);
    if (!(m->mpl_h_factor && h.mbsh_n < 13 && m->mpl_n_hist >= h.mbsh_n)) pool_mpl_set_hist(m, h.mbsh_n, h.mbsh_hist_mode);
    m->mpl_n_hist = h.mbsh_n;
    if (h.mbsh_arm_request) m->mpl_want[0] = h.mbsh_arm_request;
    if (what_for >= 1 && what_for <= 3) {
        static const int kBits[6] = {1, 2, 4, 8, 32, 64};
        for (int i = 0; i < 6; i++) m->mpl_want[i + 1] = (st->mbsd_options & kBits[i]) ? 2 : 1;
    }

    /* Directory, tape, the connection's deal name. */
    const std::string root = cm_mbspool_data_root(cmop);
    const bool percent = cmop->cmo_dealname && cmop->cmo_dealname[0] == '%';
    char *dir = cm_mbspool_path(cmop, root.c_str(), percent ? yymm : 0);
    m->mpl_tape = tape_of(st);
    m->mpl_dealname = "#99";
    if (kind == 6) m->mpl_settle_date = (long)run_settle_date(cmop);

    /* Access: by key, or in file order in a loop. */
    int access = 0;
    if (st->mbsd_loop_flag == 2) {
        access = 4;
        st->mbsd_loop_flag = 1;
    } else if (st->mbsd_loop_flag == 1) {
        access = 3;
    }

    int code = 0;
    try {
        code = pool_get_data(m, cmop->cmo_temp_mbp, rd.mbsr_source, rd.mbsr_agency, dir, poolnum, access);
        switch (code) {
        case 0: case 2: case 3:
            if (code != 0 && kind == 6) cm_mbspool_read_result(cmop, code, kind, yymm, st->mbsd_loop_flag != 0, m->mpl_msg);
            month_bookkeeping(cmop, st, m, yymm, what_for, code, rd.mbsr_agency);
            break;
        case 15:
            cm_mbspool_read_result(cmop, code, kind, yymm, st->mbsd_loop_flag != 0, m->mpl_msg);
            cm_mbspool_widen_range(&st->mbsd_loaded_lo, &st->mbsd_loaded_hi, yymm);
            cm_mbspool_free(cmop, code, what_for, &dir);
            return 15;
        default:
            code = cm_mbspool_read_result(cmop, code, kind, yymm, st->mbsd_loop_flag != 0, m->mpl_msg);
            cm_mbspool_free(cmop, code, what_for, &dir);
            return code;
        }
        if (what_for >= 1 && what_for <= 3) make_pool(cmop, st, m, yymm, h.mbsh_speeds);
    } catch (...) {
        cm_mbspool_free(cmop, code, what_for, &dir);
        throw;
    }
    cm_mbspool_free(cmop, code, what_for, &dir);
    return code;
}

namespace {

/* A bond's first coupon date after a settlement, stepping back from the
** maturity by the regular period; 0 when it has matured. */
int64_t bond_next_coupon(const PIBOND *b, int mos, int64_t settle)
{
    if (!valid_yyyymmdd(b->pib_maturity) || settle <= 0 || settle >= b->pib_maturity) return 0;
    int64_t next = b->pib_maturity;
    for (int n = 1; n <= 1200; n++) {
        const int64_t d = addmo_yyyymmdd(b->pib_maturity, -n * mos);
        if (d <= settle) return next;
        next = d;
    }
    return next;
}

void bond_block(CMO *cmop, MBSPOOL_DEAL *st, POOL_INFO *first, BLOCK *bp)
{
    st->mbsd_bond_next_cpn = 0;
    if (!bp || !first || !first->pi_pibondp) return;
    const PIBOND *b = first->pi_pibondp;
    const int per_year = b->pib_pay_freq;
    const int mos = per_year >= 1 && per_year <= 12 ? 12 / per_year : 1;
    bp->pb_stage.stage_freq_mos = (uint8_t)mos;
    cm_init_current_stagep(cmop, bp);
    bp->pb_freq_mos = (uint8_t)mos;
    bp->pb_int_interval = mos;
    bp->pb_first_coupon = -1e20;
    bp->pb_first_tr_coupon = 0;
    bp->pb_first_per_delay_days = bp->pb_delay_days;
    if (mos > cmop->cmo_max_pay_interval) cmop->cmo_max_pay_interval = mos;
    if (mos > 1) cmop->cmo_has_slower_blocks = 1;
    st->mbsd_bond_next_cpn = bond_next_coupon(b, mos, run_settle_date(cmop));
}

} // namespace

void cm_pars_mbspool(CMO *cmop, int mode)
{
    MBSPOOL_DEAL *st = cm_mbspool_state(cmop);
    const bool full = mode != 0;
    /* Bonds and the PHM, RFC and NMB loans keep one data file per month. */
    if (cmop->cmo_pool_deal_type >= 6 && cmop->cmo_pool_deal_type <= 9) st->mbsd_monthly_files = 1;
    int64_t asof = cmop->cmo_collat_asof_date > 0 ? cmop->cmo_collat_asof_date : run_settle_date(cmop);
    const int yymm = yymm_of(asof);
    if (yymm <= 0) die(cmop, fmt200("Pool deal %.200s needs a settlement date", cmop->cmo_dealname));

    bool ok = yymm == st->mbsd_last_yymm && !(full && st->mbsd_n_loandata > 0);
    if (!ok) {
        const int code = cm_dataconn_mbspool(cmop, yymm, 1);
        ok = code == 0 || (code == 3 && st->mbsd_n_loandata > 0);
        if (ok) st->mbsd_last_yymm = yymm;
    }
    POOL_INFO *first = cmop->cmo_mpip;
    if (!ok && full && st->mbsd_last_yymm == 0) {
        /* Without a month read the deal would run the master deal's
        ** placeholder balance, or a pool without the month's factor. */
        char text[300];
        snprintf(text, sizeof text, "No pool data for %.200s in %04d", cmop->cmo_dealname ? cmop->cmo_dealname : "", yymm);
        die(cmop, text);
    }
    if (!ok) {
        if (first) cm_adjust_mbs_delay_info(cmop, first->pi_delay_days);
    } else {
        cm_adjust_mbs_delay_info(cmop, first ? first->pi_delay_days : 0);
        st->mbsd_month_data = 1;
        for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
            cm_reset_t_reported(cmop, trp);
            trp->t_delay = cmop->cmo_cur_delay;
        }

        /* Tranche 1 passes the pools through. */
        double cur = 0.0, orig = 0.0, wnet = 0.0;
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            cur += pip->pi_curbal;
            orig += pip->pi_origbal;
            wnet += pip->pi_curbal * pip->pi_coupon;
        }
        const double net = cur > 0.0 ? wnet / cur : 0.0;
        TRANCHE *trp = cmo_trancheno_p(cmop, 1);
        if (trp) {
            snprintf(trp->t_type_text, sizeof trp->t_type_text, "%s", cmop->cmo_pool_deal_type == 6 ? "BOND" : "MBSPOOL");
            trp->t_bal = cur;
            trp->t_balance = cur;
            trp->t_origbal = orig;
            trp->t_orig_coupon = net;
            trp->t_settle_coupon = net;
        }
        BLOCK *bp = cmo_blockno_p(cmop, 1);
        if (bp) {
            bp->pb_origbal = orig;
            bp->pb_coupon = net;
            if (cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5 ||
                cmop->cmo_deal_settle_date == latest_update_date(cmop))
                bp->pb_orig_coupon = net;
            /* The block accrues by the first pool's day count. */
            if (first) {
                const DAYCOUNT *dcp = first->pi_servp ? first->pi_servp->cmpiserv_daycountp : nullptr;
                cmo_free_daycountp(cmop, &bp->pb_stage.stage_daycountp);
                bp->pb_stage.stage_daycountp = dcp ? cm_cpymalloc_daycount(cmop, dcp) : nullptr;
                bp->pb_daycount_method = first->pi_daycount_method;
            }
        }

        /* Stated maturity: the remaining term (or the months to the
        ** balloon) after the latest update, on the pay day. */
        if (first) {
            const int months = first->pi_balloon > 0 ? first->pi_balloon - first->pi_wala : first->pi_remterm;
            const int64_t base = latest_update_date(cmop);
            if (base > 0 && months > 0) {
                const int64_t mat = addmo_yyyymmdd(base / 100 * 100 + 1, months) / 100 * 100 +
                                    (cmop->cmo_cur_delay % 30 + 30) % 30 + 1;
                if (valid_yyyymmdd(mat))
                    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) t->t_legal_maturity = mat;
            }
        }
        /* A bond pays at its own frequency: the block pays every 12 /
        ** frequency months, from the bond's first coupon after the run's
        ** settlement. */
        if (cmop->cmo_pool_deal_type == 6) bond_block(cmop, st, first, bp);

        /* An ARM pool deal pays the pool's net rate: block 1 floats with it,
        ** unless the pool's first stage has no usable index (it is dropped). */
        if (first && first->pi_armp && bp) {
            if (first->pi_armp->arm_indexno < -1) {
                PI_ARM *dropped = first->pi_armp;
                first->pi_armp = dropped->arm_next;
                dropped->arm_next = nullptr;
                cmo_free_pi_armp(cmop, &dropped);
            } else {
                cm_mbspool_float_blkcoupon(cmop, bp);
            }
        }

        /* Block 1's factors from the pool. */
        if (bp && first) {
            const double f = first->pi_factors[0] == 1e-20 ? 0.0 : first->pi_factors[0];
            bp->pb_factor = f;
            bp->pb_cdi_factor = f;
            bp->pb_balance = orig * f;
        }
        /* A new issue: factor 1.0, amortising, not a GNMA construction
        ** pool, not a bond, settling in another month than its data. */
        const int64_t settle = run_settle_date(cmop);
        st->mbsd_new_issue =
            first && first->pi_factors[0] == 1.0 && first->pi_wala >= first->pi_noamort_mos &&
            !(first->pi_agency == 0 && (strcmp(first->pi_type, "CL") == 0 || strcmp(first->pi_type, "CS") == 0)) &&
            cmop->cmo_pool_deal_type != 6 && settle >= cmop->cmo_deal_settle_date &&
            settle / 100 != (cmop->cmo_collat_asof_date > 0 ? cmop->cmo_collat_asof_date : cmop->cmo_deal_settle_date) / 100;
    }

    /* Further blocks follow block 1. */
    if (BLOCK *b1 = cmo_blockno_p(cmop, 1)) {
        for (int n = 2; n <= cmop->cmo_nblocks; n++) {
            BLOCK *bp = cmo_blockno_p(cmop, n);
            if (!bp || bp == b1) continue;
            bp->pb_stage.stage_next_date = b1->pb_stage.stage_next_date;
            bp->pb_factor = b1->pb_factor;
            bp->pb_cdi_factor = b1->pb_cdi_factor;
            bp->pb_origbal = b1->pb_origbal;
            bp->pb_delay_days = b1->pb_delay_days;
            bp->pb_first_per_delay_days = b1->pb_first_per_delay_days;
        }
    }
    if (!full && st->mbsd_n_loandata > 0) {
        free_pools(cmop);
    } else {
        for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) pip->pi_qelmp = cmop->cmo_assoc_qelmp;
    }
}

int cm_mbspool_factor_exist(CMO *cmop, int yymm, int tape_mode)
{
    MBSPOOL_DEAL *st = cm_mbspool_state(cmop);
    if (cmop->cmo_deal_settle_date > 0 && yymm == conv_yyyymmdd_to_yymm(cmop->cmo_deal_settle_date)) return 1;
    const int kind = cmop->cmo_pool_deal_type;
    int read_for = 0, read_month = yymm;
    if (tape_mode) {
        read_for = 4;
        if (st->mbsd_tape_hi > 0 && !after(yymm, st->mbsd_tape_hi))
            st->mbsd_tape_hi = st->mbsd_loaded_hi = prev_yymm(yymm);
    } else if (!st->mbsd_monthly_files && (!gnma_kind(kind) || tape_of(st) == 'C')) {
        read_month = yymm / 100 * 100 + 12;
    }
    bool read = false, retried = false;
    for (;;) {
        if (within(yymm, st->mbsd_tape_lo, st->mbsd_tape_hi)) return 1;
        if (within(yymm, st->mbsd_loaded_lo, st->mbsd_loaded_hi)) {
            if (yymm == st->mbsd_loaded_lo && st->mbsd_tape_hi > 0 && after(yymm, st->mbsd_tape_hi) &&
                tape_of(st) == 'C' && gnma_kind(kind) && !read && !retried) {
                const int saved = st->mbsd_loaded_hi;
                st->mbsd_loaded_hi = prev_yymm(yymm);
                cm_mbspool_handle_gnma_ab_tapes(cmop);
                st->mbsd_loaded_hi = saved;
                retried = true;
                continue;
            }
            return 0;
        }
        if (read || retried) {
            st->mbsd_loaded_hi = yymm;
            return 0;
        }
        cm_dataconn_mbspool(cmop, read_month, read_for);
        read = true;
    }
}

int cm_mbspool_handle_gnma_ab_tapes(CMO *cmop)
{
    MBSPOOL_DEAL *st = cm_mbspool_state(cmop);
    st->mbsd_tape_switching = 1;
    const int saved_hi = st->mbsd_loaded_hi;
    const int month = st->mbsd_loaded_hi > 0 ? next_yymm(st->mbsd_loaded_hi) : 0;
    int found = 0;
    try {
        st->mbsd_tape = 'B';
        found = month > 0 && cm_mbspool_factor_exist(cmop, month, 0);
        if (!found) {
            st->mbsd_loaded_hi = saved_hi;
            st->mbsd_tape = 'A';
            found = month > 0 && cm_mbspool_factor_exist(cmop, month, 0);
        }
        if (!found) st->mbsd_tape = 'C';
    } catch (...) {
        st->mbsd_tape_switching = 0;
        throw;
    }
    if (found && tape_of(st) != 'C') st->mbsd_month_marker = 0;
    st->mbsd_tape_switching = 0;
    return found;
}

CM_RELEASE_HOOK(CMO_REL_MBSPOOL_STATE, cm_mbspool_free_state); /* released with the deal (cm_free) */
