/*
** Monthly update files: their names ("<dir>/<yymm>/<deal>.CDU"), whether a
** month has one the deal may use, the search for the latest usable month
** and the opening of the latest month's file.
*/
#include <ctime>
#include <string>

#include "engine/api/cmoisubs.h"
#include "engine/api/qelm.h"
#include "engine/clock/cmocdu_paiddown.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoshare.h"
#include "engine/clock/cmosettle.h"
#include "engine/records/cmobts.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

enum { ALL_HIST = 999 };

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

void free_text(CMO *cmop, char **pp)
{
    if (*pp) norvasys_free(*pp, 0, sysp(cmop), nullptr);
    *pp = nullptr;
}

const QELMMISC_ALTERUSE *alteruse(const CMO *cmop) { return cmop->cmo_alterusep; }

/* Today as a YYYYMM01 date. */
int64_t this_month()
{
    const time_t now = time(nullptr);
    struct tm tmv;
    gmtime_r(&now, &tmv);
    return (int64_t)(tmv.tm_year + 1900) * 10000 + (tmv.tm_mon + 1) * 100 + 1;
}

bool usable(int code) { return code == CDU_FULL || code == CDU_PARTIAL; }

int month_code(CMO *cmop, int64_t month) { return cm_cdu_exist2(cmop, month, 0, nullptr, 0, 0); }

} // namespace

/* ---- Names and existence ---- */

char *cm_get_pars_cdu_fn2(CMO *cmop, int yymm, int in_partial, int force_cdu)
{
    const bool cdp = cmop->cmo_uses_cdp && !force_cdu;
    /* The builder may replace the directory text by one ending in '/'. */
    char **dirpp = cdp ? &cmop->cmo_cdi_dir : &cmop->cmo_cdu_dir;
    char empty[1] = "";
    char *none = empty;
    return norvasys_make_filename(*dirpp ? dirpp : &none, cmop->cmo_dealname ? cmop->cmo_dealname : "", cdp ? "CDP" : "CDU",
                                  in_partial ? "PARTIAL" : nullptr, 1, yymm, sysp(cmop));
}

int cm_is_payrule_cdu_date(CMO *cmop, int64_t cdu_date)
{
    return cm_is_payrule_per(cmop, cm_clock_cdu_date_to_curper(cmop, cdu_date), nullptr);
}

int cm_should_simulate_paiddown_cdu(CMO *cmop, int64_t cdu_date)
{
    return cm_paiddown_month_is_simulated(cmop, cdu_date);
}

int cm_cdu_exist2(CMO *cmop, int64_t cdu_date, int want_name, char **namep, int check_info_only, int no_sim)
{
    const int yymm = conv_yyyymmdd_to_yymm(cdu_date);
    if (cmop->cmo_instrument_kind != 0) {
        cm_not_yet_supported(cmop, "cm_cdu_exist2 (single instruments)");
        return CDU_NONE;
    }
    if (cmop->cmo_qelmmiscp && cmop->cmo_qelmmiscp->qelmmisc_instruct_trblk_updt_fcn) {
        cm_not_yet_supported(cmop, "cm_cdu_exist2 (deals given in memory)");
        return CDU_NONE;
    }
    if (!no_sim && cm_should_simulate_paiddown_cdu(cmop, cdu_date)) {
        if (want_name && namep) free_text(cmop, namep);
        return CDU_FULL;
    }
    if ((cmop->cmo_paid_down_cdu_date > 0 && cdu_date > cmop->cmo_paid_down_cdu_date) || cmop->cmo_mega_master)
        return CDU_NONE;
    const int force = cmop->cmo_uses_cdp && cmop->cmo_cdp_until_date >= 1 && cmop->cmo_cdp_until_date < cdu_date;
    char *name = cm_get_pars_cdu_fn2(cmop, yymm, 0, force);
    int code;
    int missing = 1;
    /* The name is released when the look-up fails. */
    if (name) cm_run_trapped(cmop, [&] { missing = cmo_access(cmop, name); }, [&] { free_text(cmop, &name); });
    if (!name || missing != 0) {
        free_text(cmop, &name);
        if (!cm_is_payrule_cdu_date(cmop, cdu_date)) {
            cmop->cmo_missing_nonpay_cdu = 1;
            code = CDU_NO_NEW_DATA;
        } else {
            code = CDU_NONE;
        }
    } else if (check_info_only) {
        free_text(cmop, &name);
        cm_not_yet_supported(cmop, "cm_is_info_only_cdu");
        return CDU_NONE;
    } else {
        code = CDU_FULL;
    }
    if ((cmop->cmo_deal_has_independent_groups || cmop->cmo_deal_allows_partial_cdu) && !cmop->cmo_mega_deal) {
        free_text(cmop, &name);
        cm_not_yet_supported(cmop, "cm_cdu_exist2 (partial update files)");
        return CDU_NONE;
    }
    if (want_name && namep && code != CDU_NONE) {
        free_text(cmop, namep);
        *namep = name;
    } else {
        free_text(cmop, &name);
    }
    return code;
}

/* ---- The latest and earliest month ---- */

int64_t cm_latest_cdu_search(CMO *cmop, int64_t start, int limit)
{
    const QELMMISC_ALTERUSE *aup = alteruse(cmop);
    int fwd = limit < 0 ? 0 : limit;
    if (aup && aup->altu_ignore_cdu_paydate_after > 0 && !cmop->cmo_parent_cmop) {
        const int64_t m =
            cm_clock_paydate_to_cdu_date(cmop, cm_next_deal_paydate(cmop, aup->altu_ignore_cdu_paydate_after));
        const int f = modiff_yyyymmdd(m, start) - 1;
        if (f < fwd) fwd = f;
    }
    int64_t latest = 0;
    int64_t m = start;
    for (int k = 0; !(k > 0 && cmop->cmo_paid_down_cdu_date > 0 && m > cmop->cmo_paid_down_cdu_date) && k <= fwd;
         m = addmo_yyyymmdd(m, 1)) {
        const int code = month_code(cmop, m);
        if (code == CDU_NONE) break;
        k++;
        if (code != CDU_NO_NEW_DATA) latest = m;
    }
    if (latest) return latest;
    /* Backward walk within the look-back limit. */
    int lim = aup ? aup->altu_limit_hist_lookback : ALL_HIST;
    if (lim < 0) {
        const int after_today = modiff_yyyymmdd(start, this_month());
        lim += ALL_HIST + (after_today > 0 ? after_today : 0);
    }
    int steps = fwd < 0 ? -fwd : 1;
    m = addmo_yyyymmdd(start, fwd < 0 ? fwd : -1);
    if (m <= cmop->cmo_issue_cdu_date || steps > lim) return cmop->cmo_issue_cdu_date;
    for (;;) {
        const int code = month_code(cmop, m);
        if (usable(code)) return m;
        if (code == CDU_NO_NEW_DATA && steps == lim && !cm_is_payrule_cdu_date(cmop, m)) lim++;
        m = addmo_yyyymmdd(m, -1);
        if (m <= cmop->cmo_issue_cdu_date || steps + 1 > lim) return cmop->cmo_issue_cdu_date;
        steps++;
    }
}

int64_t cm_latest_cdu_date_calc(CMO *cmop, int64_t base, int hist)
{
    cmop->cmo_cda_until_date = 0;
    if (cmop->cmo_qelmmiscp && cmop->cmo_qelmmiscp->qelmmisc_instruct_trblk_updt_fcn) {
        cm_not_yet_supported(cmop, "cm_latest_cdu_date_calc (deals given in memory)");
        return base;
    }
    if (cmop->cmo_instrument_kind == 6) return base;
    const QELMMISC_ALTERUSE *aup = alteruse(cmop);
    const int cda_mode = hist == 0 || !aup ? 2 : aup->altu_cda_use;
    if (!cmop->cmo_uses_cdp && cda_mode != 2) {
        cm_not_yet_supported(cmop, "cm_latest_cdu_date_calc (update-file archive)");
        return base;
    }
    int64_t r;
    if (cmop->cmo_issue_cdu_date < base) {
        r = cm_latest_cdu_search(cmop, base, 0);
        if (hist > 0) {
            if (r != base && hist != ALL_HIST) hist += modiff_yyyymmdd(base, r);
            r = r == cmop->cmo_issue_cdu_date ? cm_latest_cdu_search(cmop, addmo_yyyymmdd(r, 1), hist - 1)
                                              : cm_latest_cdu_search(cmop, r, hist);
        }
        if (r <= cmop->cmo_cda_until_date) cmop->cmo_cda_until_date = addmo_yyyymmdd(r, -1);
    } else {
        const int e = hist - modiff_yyyymmdd(cmop->cmo_issue_cdu_date, base);
        r = e > 0 ? cm_latest_cdu_search(cmop, addmo_yyyymmdd(cmop->cmo_issue_cdu_date, 1), e - 1)
                  : cmop->cmo_issue_cdu_date;
        cmop->cmo_cda_until_date = 0;
        base = cmop->cmo_issue_cdu_date;
    }
    cmop->cmo_n_nonpay_after_latest = 0;
    if (cmop->cmo_missing_nonpay_cdu)
        for (int64_t m = addmo_yyyymmdd(r, 1); m <= base && month_code(cmop, m) == CDU_NO_NEW_DATA;
             m = addmo_yyyymmdd(m, 1))
            cmop->cmo_n_nonpay_after_latest++;
    const int code = month_code(cmop, r);
    if (code == CDU_NONE || code == CDU_NO_NEW_DATA) {
        cmop->cmo_use_cdu = 0;
        cmop->cmo_at_issue = 1;
    }
    return r;
}

int64_t cm_earliest_cdu_date(CMO *cmop, int64_t month)
{
    const int64_t issue = cmop->cmo_issue_cdu_date;
    int64_t c = month;
    for (int64_t m = addmo_yyyymmdd(month, -1); m > issue; m = addmo_yyyymmdd(m, -1)) {
        const int code = month_code(cmop, m);
        if (code == CDU_NONE) return c;
        if (code != CDU_NO_NEW_DATA) c = m;
    }
    return issue;
}

/* ---- Making the latest month current ---- */

void cm_release_cdu_file(CMO *cmop)
{
    if (cmop->cmo_cdu_file) {
        if (cmopars_ps(cmop)->cmo_pars_dealfp == cmop->cmo_cdu_file) cmopars_ps(cmop)->cmo_pars_dealfp = nullptr;
        cmo_norvafile_free(cmop, &cmop->cmo_cdu_file);
    }
    free_text(cmop, &cmop->cmo_cdu_fn);
}

void cm_open_latest_cdu(CMO *cmop, int dont_open)
{
    cmop->cmo_current_cdu_date = cmop->cmo_latest_cdu_date;
    cm_apply_block_origbal_reduced_to(cmop, cmop->cmo_current_cdu_date, PBBR_APPLY_CURRENT);
    cm_update_start_deal_clock_info(cmop);
    cmop->cmo_cdu_to_parse = 0;
    if (!cmop->cmo_use_cdu) return;
    if (cm_should_simulate_paiddown_cdu(cmop, cmop->cmo_current_cdu_date)) {
        cmop->cmo_cdu_to_parse = 1;
        /* The loading driver simulates the month in place of reading it. */
        cmop->cmo_pars_cdu_date = cmop->cmo_current_cdu_date;
        if (!dont_open) cmop->cmo_has_cdu = 1;
    } else {
        cm_cdu_exist2(cmop, cmop->cmo_current_cdu_date, 1, &cmop->cmo_cdu_fn, 0, 0);
        if (!cmop->cmo_cdu_fn) {
            cmop->cmo_use_cdu = 0;
            cmop->cmo_at_issue = 1;
        } else {
            if (!dont_open) {
                cmop->cmo_cdu_file = cmo_norvafile_fopen(cmop, cmop->cmo_cdu_fn, "r");
                if (!cmop->cmo_cdu_file) {
                    const std::string msg =
                        "File " + std::string(cmop->cmo_cdu_fn) + " exists,  but can't be opened. Check file protection.";
                    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
                    return;
                }
                if (cm_cmoerrp(cmop)->cmoerr_errchk_level >= CM_ERRLEVEL_SERIOUS) cmop->cmo_cdu_variance = -9999999.0;
            }
            cmop->cmo_cdu_to_parse = 1;
            cmop->cmo_pars_cdu_date = cmop->cmo_current_cdu_date;
            if (!dont_open) cmop->cmo_has_cdu = 1; /* the loading driver reads it after the base file */
        }
    }
    const int64_t lim =
        cmop->cmo_latest_cdu_date < cmop->cmo_base_cdu_date ? cmop->cmo_latest_cdu_date : cmop->cmo_base_cdu_date;
    if (cmop->cmo_current_cdu_date <= lim && cmop->cmo_hist_count < cmop->cmo_n_hist_cdus) cmop->cmo_hist_count++;
}

/* ---- Reader bracket ---- */

void cm_pars_file_close(CMO *cmop, char *prev_fname)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    ps->cmo_pars_fname = prev_fname;
    ps->cmo_pars_dealfp = nullptr;
    ps->cmo_pars_state = 0;
}
