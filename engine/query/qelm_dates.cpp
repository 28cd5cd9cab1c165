/*
** The interface's date helpers: plain date arithmetic for the host, day
** counts and year fractions, business-day adjustment against an open
** deal's business centres, and the old business-centre numbers.
**
** The four calls on a deal are standard entries blind to outsourcing: they
** answer on the handle's deal record whatever the handle's switch says.
**
** The deal-free adjustment (qelmutil_YyyyMmDd_bd_adj) reads its holiday
** file itself and keeps the centre in the caller's cache slot, which the
** caller frees.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_wrapper.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/clock/cmoshare.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "sys/cmodates.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *deal_default_centre(CMO *cmop)
{
    if (!cmop->cmo_deal_bdcenter) cmop->cmo_deal_bdcenter = norvasys_cpymalloc("NYC", &cmop->cmo_sys, nullptr);
    return cmop->cmo_deal_bdcenter;
}

/* Steps 1 and 2: the rule of a method and count; COMBINATION takes the
** components of the deal's combined rule n. */
BUSINESSDAY make_rule(CMO *cmop, int method, int n, bool combination)
{
    BUSINESSDAY rule{};
    rule.bday_method = (signed char)(method & 0xFF);
    rule.bday_ndays = n;
    if (combination && (method & 0xFF) == 13)
        if (const BUSINESSDAY *combp = cm_findin_env_v_comb_bdp(cmop, n)) rule.bday_comps = combp->bday_comps;
    return rule;
}

void normalise(BUSINESSDAY *rulep)
{
    if ((rulep->bday_method == 7 && rulep->bday_ndays == 0) || (rulep->bday_method == 6 && rulep->bday_ndays <= 0))
        rulep->bday_method = 1;
}

/* The centre of a name (the deal's default for NULL). */
BDCENTER *centre_by_name(CMO *cmop, const char *name, int mode, const char *toolong)
{
    /* The deal's default is bounded as a given name is. */
    if (!name) name = deal_default_centre(cmop);
    if (strnlen(name, 512) >= 512) fatal(cmop, toolong);
    /* The name becomes part of the holiday file's path: it must stay a
    ** plain name inside the reference-table directory. */
    if (strpbrk(name, "/\\") || strstr(name, "..")) {
        char msg[640];
        snprintf(msg, sizeof msg, "Business center name %.512s is not a plain name ", name);
        fatal(cmop, msg);
    }
    std::string up(name);
    for (char &c : up) c = (char)toupper((unsigned char)c);
    return cm_setup_bdcenter_TS(nullptr, cmop, up.c_str(), mode);
}

int64_t adjust(CMO *cmop, int64_t date, BUSINESSDAY *rulep, BDCENTER *centrep)
{
    rulep->bday_bdcp = centrep;
    return cmo_adjust_bday(cmop, date, rulep, nullptr, nullptr, nullptr);
}

int64_t businessday(QELM *qelmp, const char *entry, const char *fn, int64_t date, int n, int method, int oldno,
                    bool with_count)
{
    if (!qelmp) {
        char msg[200];
        snprintf(msg, sizeof msg,
                 "function %s() with NULL as first parameter is not supported - please use qelmutil_YyyyMmDd_bd_adj()",
                 fn);
        qelm_entry_fatal(msg);
    }
    return qelm_blind_call(qelmp, entry, fn, (int64_t)0, [&](CMO *cmop) -> int64_t {
        BUSINESSDAY rule = make_rule(cmop, method, with_count ? n : 0, with_count);
        if (with_count && date == 0) date = today_yyyymmdd();
        if (method <= 0) return date;
        if (with_count) normalise(&rule);
        return adjust(cmop, date, &rule, cmo_conv_old_bd_centerno(cmop, oldno, 0));
    });
}

/* A centre made by qelmutil_YyyyMmDd_bd_adj: the record and its holiday
** list (the file name is the caller's). */
void free_util_centre(BDCENTER *centrep)
{
    if (centrep->bdcenter_holidays) norvasys_free(centrep->bdcenter_holidays, 0, nullptr, nullptr);
    norvasys_free(centrep, (int64_t)sizeof(BDCENTER), nullptr, nullptr);
}

} // namespace

/* ---- Plain helpers ---- */

long qelm_YyyyMmDd_ddset(long date, int dd)
{
    /* No date comes near the ends of a long: one whose day cannot be set
    ** without overflow gives 0, the answer for no date. */
    long r;
    if (__builtin_add_overflow(date / 100 * 100, (long)dd, &r)) return 0;
    return r;
}
int qelm_YyyyMmDd_day(long date) { return (int)(date % 100); }
int qelm_YyyyMmDd_diffmo(long a, long b) { return modiff_yyyymmdd(a, b); }
long qelm_YyyyMmDd_today(void) { return (long)today_yyyymmdd(); }

char *qelm_YyyyMmDd_fmt(char *buf, long date, int format) { return fmt_yyyymmdd(buf, date, format); }

char *qelm_YyyyMmDd_seqno(long date, char *buf)
{
    /* Four digits and the terminator: the caller's buffer holds 5 bytes. */
    const unsigned yymm = (unsigned)((conv_yyyymmdd_to_yymm(date) % 10000 + 10000) % 10000);
    char text[16];
    snprintf(text, sizeof text, "%04u", yymm);
    memcpy(buf, text, 5);
    return buf;
}

int qelm_YyyyMmDd_conv_to_yymm(long date) { return conv_yyyymmdd_to_yymm(date); }
long qelm_YyyyMmDd_conv_from_yymm(int yymm) { return (long)conv_yymm_to_yyyymmdd(yymm); }

long qelm_YyyyMmDd_conv_from_y_m_d(int year, int month, int day)
{
    if (year < 100) year += year < 71 ? 2000 : 1900;
    return (long)year * 10000 + (long)month * 100 + day; /* in long: no int overflows */
}

int qelm_YyyyMmDd_valid(long date) { return norva_vaiddat_yyyymmdd(date) ? 1 : 0; }

long qelm_YyyyMmDd_addmo(long date, int n, int) { return (long)addmo_yyyymmdd_valid(date, n); }

long qelm_YyyyMmDd_add(long date, int n, int flag)
{
    return (long)(flag ? add_yyyymmdd_valid(date, n) : add_yyyymmdd_cal(date, n));
}

int qelm_daycount(QELM *, int method, long a, long b) { return cmo_daycount_orig(method, a, b); }

/* ---- Business days and year fractions of a deal ---- */

long qelm_YyyyMmDd_bd_adj(QELM *qelmp, long date, int method, int n, const char *centre)
{
    return (long)qelm_blind_call(qelmp, "QELM_YYYYMMDD_BD_ADJ", "qelm_YyyyMmDd_bd_adj", (int64_t)0,
                                    [&](CMO *cmop) -> int64_t {
                                        BUSINESSDAY rule = make_rule(cmop, method, n, true);
                                        if (date == 0) date = today_yyyymmdd();
                                        if (method <= 0) return date;
                                        normalise(&rule);
                                        BDCENTER *cp = centre_by_name(
                                            cmop, centre, SETUP_BDCENTER_ALLOW_NEW,
                                            "qelm_YyyyMmDd_bd_adj: parameter bd_center_name is too long ");
                                        return adjust(cmop, date, &rule, cp);
                                    });
}

long qelm_YyyyMmDd_businessday(QELM *qelmp, long date, int method, int oldno)
{
    return (long)businessday(qelmp, "QELM_YYYYMMDD_BUSINESSDAY", "qelm_YyyyMmDd_businessday", date, 0, method, oldno,
                             false);
}

long qelm_YyyyMmDd_businessday_adj(QELM *qelmp, long date, int n, int method, int oldno)
{
    return (long)businessday(qelmp, "QELM_YYYYMMDD_BUSINESSDAY_ADJ", "qelm_YyyyMmDd_businessday_adj", date, n, method,
                             oldno, true);
}

double qelm_YyyyMmDd_year_frac(QELM *qelmp, long a, long b, int dc_method, int bd_method, int n, const char *centre,
                               int adjust_a, int adjust_b)
{
    return qelm_blind_call(qelmp, "QELM_YYYYMMDD_YEAR_FRAC", "qelm_YyyyMmDd_year_frac", 0.0, [&](CMO *cmop) {
        if (bd_method > 0) {
            BUSINESSDAY rule = make_rule(cmop, bd_method, n, true);
            BDCENTER *cp = centre_by_name(cmop, centre, SETUP_BDCENTER_MUST_EXIST,
                                          "qelm_YyyyMmDd_year_frac: parameter bd_center_name is too long ");
            if (rule.bday_method > 0) {
                if (adjust_b) b = adjust(cmop, b, &rule, cp);
                if (adjust_a) a = adjust(cmop, a, &rule, cp);
            }
        }
        DAYCOUNT dc{};
        dc.daycount_method = (signed char)dc_method;
        const DAYCOUNT *dcp = dc_method == 0 ? nullptr : &dc;
        if (dc_method < 0 || dc_method >= DAYCOUNT_VECTOR) {
            /* A VECTOR rule built here has no methods: refused as a bad method. */
            char msg[96];
            snprintf(msg, sizeof msg, "CMO_DAYCOUNT_DENOM: bad daycount_method (%d)", dc_method);
            fatal(cmop, msg);
        }
        const int days = cm_daycount(nullptr, dcp, 0, a, b);
        return days / cmo_daycount_denom(cmop, dcp, nullptr, 0, a, days);
    });
}

/* ---- Old business-centre numbers ---- */

BDCENTER *cmo_conv_old_bd_centerno(CMO *cmop, int oldno, int mode)
{
    static const char *const kOld[3] = {"NYC", "LON", "TKB"};
    if (oldno >= 0 && oldno < 3) return cm_setup_bdcenter_TS(nullptr, cmop, kOld[oldno], mode);
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_bdcenter_p1 || envp->cmoenv_n_bdcenters <= 0) {
        char msg[320];
        snprintf(msg, sizeof msg,
                 "Attempt to calc with QELM_BUSINESSCENTER_UNKNOWN but no business centers used by deal %.200s ",
                 cmop->cmo_dealname ? cmop->cmo_dealname : "");
        fatal(cmop, msg);
        return nullptr;
    }
    const char *name = deal_default_centre(cmop);
    if (cm_bdcno_from_bdcname(cmop, envp, name) < 0) name = ((char **)envp->cmoenv_bdcenter_p1)[0];
    return cm_setup_bdcenter_TS(nullptr, cmop, name, mode);
}

/* ---- Adjustment against a holiday file, without a deal ---- */

long qelmutil_YyyyMmDd_bd_adj(long date, int method, int n, const char *hol_fname, BDCENTER **cachepp)
{
    if (date == 0) date = (long)today_yyyymmdd();
    else if (!valid_yyyymmdd(date)) return -3;
    if ((unsigned)method > 12) return -4;
    const long y = date / 10000;
    long lo = 1975, hi = 2175;
    if ((method >= 1 && method <= 6) || method == 10 || method == 11) {
        lo = 1976;
        hi = 2174;
    } else if (n > 0) {
        hi = 2175 - (n / 230 + 1); /* 230 business days count as a year */
    } else if (n < 0) {
        lo = 1975 + (-n / 230 + 1);
    }
    if (y < lo || y >= hi) return -3;
    if (method == 0) return date;

    /* The cached centre serves the same file-name pointer only. */
    BDCENTER *centrep = cachepp ? *cachepp : nullptr;
    if (centrep && centrep->bdcenter_hol_fname != hol_fname) {
        free_util_centre(centrep);
        *cachepp = centrep = nullptr;
    }
    BDCENTER temp{};
    bool temporary = false;
    if (!centrep && hol_fname) {
        if (cachepp) {
            centrep = static_cast<BDCENTER *>(norvasys_sizemalloc_exact((int64_t)sizeof(BDCENTER), nullptr, nullptr));
            memset(centrep, 0, sizeof(BDCENTER));
            *cachepp = centrep;
        } else {
            centrep = &temp;
            temporary = true;
        }
        centrep->bdcenter_hol_fname = const_cast<char *>(hol_fname);
        char msg[CMO_HOL_MSG_SIZE] = "";
        const int rc = cm_pars_hol_idl_file(nullptr, centrep, msg);
        if (rc < 0) {
            /* A centre whose file could not be read is not kept. */
            if (temporary) {
                if (temp.bdcenter_holidays) norvasys_free(temp.bdcenter_holidays, 0, nullptr, nullptr);
            } else {
                free_util_centre(centrep);
                *cachepp = nullptr;
            }
            return rc;
        }
    }
    if (!centrep) return -1;
    BUSINESSDAY rule{};
    rule.bday_method = (signed char)method;
    rule.bday_ndays = n;
    normalise(&rule);
    rule.bday_bdcp = centrep;
    const long result = (long)adjust_bday(date, &rule, centrep, -1);
    if (temporary && temp.bdcenter_holidays) norvasys_free(temp.bdcenter_holidays, 0, nullptr, nullptr);
    return result;
}
