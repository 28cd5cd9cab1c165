/*
** Monthly update files: their names ("<dir>/<yymm>/<deal>.CDU", the CDP
** files of the CDI directory, the "PARTIAL" subdirectory, the flat form of
** a directory ending in '*'), whether a month has one the deal may use
** (instruments, deals given in memory, simulated months, the as-of cut-off,
** information-only and partial files), the search for the latest and the
** earliest usable month with the archive modes, and the opening of the
** latest month's file. Paths returned are the caller's to free.
*/
#include <cstring>
#include <ctime>
#include <string>

#include "engine/runtime/qelm_types.h"
#include "engine/clock/cmocdu_paiddown.h"
#include "engine/clock/cmoclock.h"
#include "engine/clock/cmoshare.h"
#include "engine/clock/cmosettle.h"
#include "engine/records/cmobts.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmorectype.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/clock/cmocda.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmombs_deal.h"
#include "engine/clock/cmocdu_mega.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"
#include "engine/runtime/cmorelease_hooks.h"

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

const char *cm_cdu_file_dealname(CMO *cmop)
{
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    /* The name may come from a child reference of a deal file: it must not
    ** lead the path out of the update directories. */
    if (strpbrk(name, "/\\") || strstr(name, ".."))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("Deal %.200s: the deal name may not hold a path", name).c_str(), "", "");
    return name;
}

char *cm_cdu_dir_filename(CMO *cmop, const char *dir, const char *ext, const char *subdir, int yearflag, int yymm)
{
    const char *name = cm_cdu_file_dealname(cmop);
    /* The builder takes a directory ending in '*' apart and may replace the
    ** text: it works on a copy, so that the deal's directory stays as given. */
    char *copy = norvasys_cpymalloc(dir ? dir : "", sysp(cmop), nullptr);
    char *path = nullptr;
    cm_run_trapped(cmop, [&] { path = norvasys_make_filename(&copy, name, ext, subdir, yearflag, yymm, sysp(cmop)); },
                   [&] { free_text(cmop, &copy); });
    free_text(cmop, &copy);
    return path;
}

char *cm_get_pars_cdu_fn2(CMO *cmop, int yymm, int in_partial, int force_cdu)
{
    const bool cdp = cmop->cmo_uses_cdp && !force_cdu;
    return cm_cdu_dir_filename(cmop, cdp ? cmop->cmo_cdi_dir : cmop->cmo_cdu_dir, cdp ? "CDP" : "CDU",
                               in_partial ? "PARTIAL" : nullptr, 1, yymm);
}

int cm_is_payrule_cdu_date(CMO *cmop, int64_t cdu_date)
{
    return cm_is_payrule_per(cmop, cm_clock_cdu_date_to_curper(cmop, cdu_date), nullptr);
}

int cm_should_simulate_paiddown_cdu(CMO *cmop, int64_t cdu_date)
{
    return cm_paiddown_month_is_simulated(cmop, cdu_date);
}

namespace {

enum { RT_TRANCHE = 2, RT_DEAL = 22, RT_CDU_START = 100, MAX_CDI_GROUPS = 256 };
enum { CAT_AGENCY = 0, CAT_PRIVATE = 1, CAT_MBSPOOL = 3 };

bool is_leaf(CMO *cmop, int g)
{
    const GROUP *gp = cm_groupp(cmop, g);
    return gp && gp->group_nmembers <= 0;
}

int errchk(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *dealname(const CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The as-of test of a month: the deal is no child, a cut-off is set and the
** deal dates its update files by their as-of lines. */
bool asof_applies(const CMO *cmop)
{
    return !cmop->cmo_parent_cmop && cmop->cmo_asof_cutoff_date != 0 && cmop->cmo_cdu_uses_asof_date;
}

bool asof_rejects(CMO *cmop, char *path, int64_t cdu_date)
{
    return asof_applies(cmop) && cm_check_cdu_asof_date_after(cmop, path, cdu_date, cmop->cmo_asof_cutoff_date);
}

/* The month's pay date the as-of cut-off is compared with. */
int64_t asof_paydate(CMO *cmop, int64_t cdu_date)
{
    const int cat = cmop->cmo_category;
    if (cat == CAT_AGENCY || cat == CAT_PRIVATE || cat == CAT_MBSPOOL) return cm_cdu_date_to_coll_paydate(cmop, cdu_date);
    const int64_t pay = cm_cdu_date_to_deal_paydate(cmop, cdu_date);
    BUSINESSDAY *bdp = cmop->cmo_dealclock.dealclock_firstpay_bdayp;
    return bdp ? cmo_adjust_bday(cmop, pay, bdp, nullptr, nullptr, nullptr) : pay;
}

/* The first update month whose payment the as-of cut-off does not know:
** for agency, private and pool deals the month of the next deal pay date
** after the cut-off, moved on while its collateral pays on or before the
** cut-off; for the others the month of the next deal pay date after the
** cut-off, a month later when the deal's pay-date business-day rule
** brings that payment on or before the cut-off. */
int64_t asof_cutoff_month(CMO *cmop, int64_t cutoff)
{
    const int cat = cmop->cmo_category;
    const int64_t pay = cm_next_deal_paydate(cmop, cutoff);
    if (cat == CAT_AGENCY || cat == CAT_PRIVATE || cat == CAT_MBSPOOL) {
        int64_t m = cm_clock_paydate_to_cdu_date(cmop, pay);
        while (cm_clock_cdu_date_to_coll_paydate(cmop, m) <= cutoff) m = addmo_yyyymmdd(m, 1);
        return m;
    }
    int64_t p = pay;
    BUSINESSDAY *bdp = cmop->cmo_dealclock.dealclock_firstpay_bdayp;
    if (bdp && cmo_adjust_bday(cmop, p, bdp, nullptr, nullptr, nullptr) <= cutoff) p = addmo_yyyymmdd(p, 1);
    return cm_clock_paydate_to_cdu_date(cmop, p);
}

/* The record resolved, context keys passed over while the record has text
** left; a pending SKIPTO label is reported through *skiptop. */
int resolve_record(CMO *cmop, bool *skiptop)
{
    for (;;) {
        const int code = cm_rectype_resolve(cmop);
        if (code != -3 && code != -4) return code;
        if (skiptop && cmop->cmo_skipto_label) *skiptop = true;
        if (!pars_data_remains(cmop)) return code;
    }
}

struct AsofScan {
    int64_t cutoff;
    int64_t paydate;
    int answer;
};

void scan_asof(CMO *cmop, void *argp)
{
    auto *a = (AsofScan *)argp;
    a->answer = 1;
    int64_t asof = 0, paren = 0, determ = 0;
    if (cm_rdrec_v3(cmop, 1, 0, nullptr) != 0) return;
    if (cm_rdrec_v3(cmop, 1, 0, nullptr) != 0) return;
    cm_pars_cdu_asof_line_info(cmop, &asof, &paren, &determ);
    if (paren == 0) {
        a->answer = a->paydate > a->cutoff;
        return;
    }
    if (paren <= a->cutoff) {
        a->answer = 0;
        return;
    }
    if (determ > a->cutoff) return;
    /* An earlier section of the same file may carry data up to the cut-off. */
    bool skipto = false, section = false;
    while (cm_rdrec_v3(cmop, 1, 0, nullptr) == 0) {
        const int code = resolve_record(cmop, &skipto);
        if (code == RT_TRANCHE || code == RT_DEAL) {
            if (!section) return;
        } else if (code == RT_CDU_START) {
            pars_exact_char(cmop, ':');
            cm_pars_cdu_asof_line_info(cmop, &asof, &paren, &determ);
            if (paren != 0 && paren <= a->cutoff) {
                a->answer = 0;
                return;
            }
            if (!skipto) return;
            section = true;
        }
    }
}

struct PartialScan {
    char *path;
    int build_list;
    int answer;
    int all_groups; /* the first answer of the whole-deal check, -1 not made */
};

/* Whether a group the partial file names stands with every group that
** depends on it. */
void check_dependent_groups(CMO *cmop, const char *path, int g)
{
    for (int h = 1; h <= cmop->cmo_max_groupno; h++) {
        GROUP *gp = cm_groupp(cmop, h);
        if (!gp || h == g || !is_leaf(cmop, h) || cm_independent_groups(cmop, g, h)) continue;
        if (cm_group_in_partial_groups_list(cmop, h, cmop->cmo_cdu_partial_groups, cmop->cmo_n_cdu_partial_groups))
            continue;
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("For deal %.200s incorrect partial CDU: group %d is listed in partial CDU but "
                                          "depended group %d is not ",
                                          dealname(cmop), g, h)
                                  .c_str());
        (void)path;
    }
}

void scan_partial(CMO *cmop, void *argp)
{
    auto *a = (PartialScan *)argp;
    a->answer = 0;
    const int old_max = cmop->cmo_max_groupno;
    if (cmop->cmo_cdu_partial_groups) norvasys_free(cmop->cmo_cdu_partial_groups, 0, sysp(cmop), nullptr);
    cmop->cmo_cdu_partial_groups = nullptr;
    cmop->cmo_n_cdu_partial_groups = 0;
    if (cm_rdrec_v3(cmop, 1, 0, nullptr) != 0) return;
    int n = 0;
    cmo_pars_cdu_1st_line(cmop, &cmop->cmo_cdu_partial_groups, &n);
    cmop->cmo_n_cdu_partial_groups = n;
    if (errchk(cmop) >= CM_ERRLEVEL_SERIOUS) {
        int raised = 0;
        if (n > 0 && cmop->cmo_max_groupno > old_max)
            raised = cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                           cmopars_fmt("Partial CDU %s has more groups(%d) than declared in CDI(%d). "
                                                       "Probably CDI need explicit COLLAT_GROUPS line ",
                                                       a->path, cmop->cmo_max_groupno, old_max)
                                               .c_str());
        else if (n == 0)
            raised = cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("Non-partial CDU is under \"partial\" directory: %s", a->path).c_str());
        if (raised) return;
    }
    switch (cmop->cmo_dealpart_status) {
    case 2:
        a->answer = a->all_groups = cm_partial_cdu_has_all_groups(cmop);
        return;
    case 3:
        if (!a->build_list) {
            a->answer = 1;
            return;
        }
        cmop->cmo_n_dealpart_groups = 0;
        for (int i = 0; i < n; i++) {
            const int g = cmop->cmo_cdu_partial_groups[i];
            const int rc = cmo_add_to_partial_groups_list(cmop, g, 0, &cmop->cmo_dealpart_vgroupnos,
                                                          &cmop->cmo_n_dealpart_groups);
            if (rc == 1) {
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                      cmopars_fmt("Incorrect partial CDU %s (in USE_ALL_PARTCDU_TRANCHES mode require "
                                                  "WHOLE_DEAL ",
                                                  a->path)
                                          .c_str());
                break;
            }
            if (rc == 2) {
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                      cmopars_fmt("For partial CDU %s - # of groups exceeds allowed max "
                                                  "QELM_MAX_CDI_GROUPS (%d)",
                                                  a->path, MAX_CDI_GROUPS)
                                          .c_str());
                break;
            }
            if (errchk(cmop) >= CM_ERRLEVEL_EXTENDED && cmop->cmo_partial_update_state != 2)
                check_dependent_groups(cmop, a->path, g);
        }
        cmop->cmo_dealpart_status = 1;
        a->answer = 1;
        return;
    case 1: {
        /* The deal's own copy of the request: the set-up clears the one in
        ** the options block it keeps. */
        const char *text = cmop->cmo_single_tranche_only;
        if (!text || !*text || strcmp(text, "*") == 0) {
            a->answer = 1;
            return;
        }
        if (cm_partial_cdu_ok_for_vgroupnos(cmop, cmop->cmo_dealpart_vgroupnos, cmop->cmo_n_dealpart_groups)) {
            a->answer = 1;
            return;
        }
        if (!cmop->cmo_partial_update_state) return;
        int16_t *list = nullptr;
        int16_t nlist = 0;
        int ok = 0;
        cm_run_trapped(cmop, [&] {
            if (cm_make_dealpart_vectors(cmop, 0, text, &list, &nlist) == 1)
                ok = cm_partial_cdu_ok_for_vgroupnos(cmop, list, nlist);
        }, [&] { if (list) norvasys_free(list, 0, sysp(cmop), nullptr); });
        if (list) norvasys_free(list, 0, sysp(cmop), nullptr);
        if (ok) cmop->cmo_partial_update_state = 2;
        a->answer = ok;
        return;
    }
    default:
        if (errchk(cmop) >= CM_ERRLEVEL_SERIOUS)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "CM_PARTIAL_CDU_OK: internal error: incorrect cmo_dealpart_status");
        return;
    }
}

void raise_unopenable(CMO *cmop, const char *fmt, const char *path)
{
    fatal(cmop, cmopars_fmt(fmt, path));
}

} // namespace

void cm_with_cdu_file_read(CMO *cmop, char *path, const char *open_msg, void (*body)(CMO *, void *), void *argp)
{
    NORVAFILE *fp = cmo_norvafile_fopen(cmop, path, "r");
    if (!fp) raise_unopenable(cmop, open_msg, path);
    PFILE *slotp = nullptr;
    auto give_back = [&] {
        if (slotp) cm_restore_pars_status(cmop, slotp, 1);
        slotp = nullptr;
        cm_forget_parked_file(cmop, fp);
        cmo_norvafile_free(cmop, &fp);
    };
    /* The report of an error in the file closes the reader and frees the
    ** file it was reading: the file is then gone unless the reader had
    ** parked it to read an included file (a parked position still holds
    ** it); it is not released a second time. */
    auto give_back_after_error = [&] {
        const PARS_STATUS *ps = &cmop->cmo_pars_status;
        if (fp && !ps->cmo_pars_dealfp && !ps->cmo_pars_recbuf) {
            bool parked = false;
            if (const PFILE *tablep = ps->cmo_pars_pfiles)
                for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++)
                    if (tablep[i].pfile_state == PFILE_STATE_SAVED && tablep[i].pfile_nfp == fp) parked = true;
            if (!parked) fp = nullptr;
        }
        give_back();
    };
    cm_run_trapped(cmop, [&] {
        slotp = cm_save_pars_status(cmop, nullptr);
        cmo_pars_file_start(cmop, path, fp, CMO_PARS_CDU, nullptr);
        body(cmop, argp);
    }, give_back_after_error);
    give_back();
}

int cm_check_cdu_asof_date_after(CMO *cmop, char *path, int64_t cdu_date, int64_t cutoff)
{
    AsofScan a{cutoff, asof_paydate(cmop, cdu_date), 0};
    if (!path) return a.paydate > cutoff;
    cm_with_cdu_file_read(cmop, path,
                          "CM_CHECK_CDU_ASOF_DATE_AFTER: File %s exists but can't be opened. Check file protection.",
                          scan_asof, &a);
    return a.answer;
}

namespace {

enum { RT_SETTLEMENT = 12, MEGA_SETTLE_RECORDS = 15 };

/* The first SETTLEMENT record among the file's first records. */
void scan_mega_settle(CMO *cmop, void *argp)
{
    int *answerp = (int *)argp;
    *answerp = 0;
    for (int n = 0; n < MEGA_SETTLE_RECORDS; n++) {
        if (cm_rdrec_v3(cmop, 1, 0, nullptr) != 0) return;
        if (resolve_record(cmop, nullptr) == RT_SETTLEMENT) {
            cmo_pars_settl(cmop, 0);
            *answerp = 1;
            return;
        }
    }
}

} // namespace

int cm_get_mega_cdu_settle_date(CMO *cmop, char *path, int64_t)
{
    int answer = 0;
    cm_with_cdu_file_read(cmop, path,
                          "CM_GET_MEGA_CDU_SETTLE_DATE: File %s exists but can't be opened. Check file protection.",
                          scan_mega_settle, &answer);
    return answer;
}

int cm_partial_cdu_ok_for_vgroupnos(CMO *cmop, const int16_t *groups, int n)
{
    if (n < 1) return 0;
    int checked = 0;
    for (int i = 0; i < n; i++) {
        const int g = groups[i];
        if (g < 0 || g > cmop->cmo_max_groupno || !cm_groupp(cmop, g)) {
            cm_group_errdieno(cmop, g);
            return 0;
        }
        if (!is_leaf(cmop, g)) continue;
        if (!cm_group_in_partial_groups_list(cmop, g, cmop->cmo_cdu_partial_groups, cmop->cmo_n_cdu_partial_groups))
            return 0;
        checked++;
    }
    return checked > 0;
}

int cm_partial_cdu_has_all_groups(CMO *cmop)
{
    if (cmop->cmo_max_groupno < 0) return 0;
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        if (!cm_groupp(cmop, g)) continue;
        if (cmop->cmo_max_groupno > 0 ? (g == 0 || !is_leaf(cmop, g)) : g != 0) continue;
        if (cm_group_in_partial_groups_list(cmop, g, cmop->cmo_cdu_partial_groups, cmop->cmo_n_cdu_partial_groups))
            continue;
        const bool keep = cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_independent_groups;
        if (cmop->cmo_deal_has_independent_groups && !keep) return 0;
        if (errchk(cmop) >= CM_ERRLEVEL_SERIOUS)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("For deal %.200s without independent groups incorrect partial CDU: group %d "
                                              "is not listed in partial CDU ",
                                              dealname(cmop), g)
                                      .c_str());
        return 0;
    }
    return 1;
}

int cm_partial_cdu_ok(CMO *cmop, char *path, int, int build_list)
{
    if (!path || cmo_access(cmop, path) != 0) return 0;
    PartialScan a{path, build_list, 0, -1};
    cm_with_cdu_file_read(cmop, path, "CM_PARTIAL_CDU: File %s exists but can't be opened. Check file protection.",
                          scan_partial, &a);
    int ok = a.answer;
    if (ok) {
        const QELMMISC_ALTERUSE *aup = alteruse(cmop);
        const bool accept = aup && aup->altu_accept_partial_cdu != 0;
        if (!accept && !cmop->cmo_parent_cmop) {
            const int all = a.all_groups >= 0 ? a.all_groups : cm_partial_cdu_has_all_groups(cmop);
            if (!all) ok = 0;
        }
    }
    if (ok) cmop->cmo_partial_cdu_used = 1;
    return ok;
}

int cm_cdu_exist2(CMO *cmop, int64_t cdu_date, int want_name, char **namep, int check_info_only, int no_sim)
{
    const int yymm = conv_yyyymmdd_to_yymm(cdu_date);
    auto no_file = [&](int code) {
        if (code != CDU_NONE && want_name && namep) free_text(cmop, namep);
        return code;
    };
    if (cmop->cmo_instrument_kind >= 2) {
        if (!cm_host_calls(cmop)->cmohost_mbspool_factor_exist(cmop, yymm, 0) &&
            !(cmop->cmo_paid_down_cdu_date > 0 && cdu_date > cmop->cmo_paid_down_cdu_date))
            return CDU_NONE;
        return asof_rejects(cmop, nullptr, cdu_date) ? CDU_NONE : no_file(CDU_FULL);
    }
    if (cmop->cmo_instrument_kind == 1) return asof_rejects(cmop, nullptr, cdu_date) ? CDU_NONE : no_file(CDU_FULL);
    if (cmop->cmo_qelmmiscp && cmop->cmo_qelmmiscp->qelmmisc_instruct_trblk_updt_fcn) {
        if (cmop->cmo_instruct_latest_cdu_yymm < 1 && !cmop->cmo_uses_cdp) return CDU_NONE;
        return asof_rejects(cmop, nullptr, cdu_date) ? CDU_NONE : no_file(CDU_FULL);
    }
    if (!no_sim && cm_should_simulate_paiddown_cdu(cmop, cdu_date))
        return asof_rejects(cmop, nullptr, cdu_date) ? CDU_NONE : no_file(CDU_FULL);
    if ((cmop->cmo_paid_down_cdu_date > 0 && cdu_date > cmop->cmo_paid_down_cdu_date) || cmop->cmo_mega_master)
        return CDU_NONE;
    const int force = cmop->cmo_uses_cdp && cmop->cmo_cdp_until_date >= 1 && cmop->cmo_cdp_until_date < cdu_date;
    char *name = cm_get_pars_cdu_fn2(cmop, yymm, 0, force);
    int code = CDU_NONE;
    bool asof_rejected = false;
    char *ordinary = nullptr; /* the full file's name while the partial one is examined */
    auto drop = [&] { free_text(cmop, &name); };
    cm_run_trapped(cmop, [&] {
        const int missing = name ? cmo_access(cmop, name) : 1;
        if (missing != 0) {
            drop();
            if (!cm_is_payrule_cdu_date(cmop, cdu_date)) {
                cmop->cmo_missing_nonpay_cdu = 1;
                code = CDU_NO_NEW_DATA;
            }
        } else if (asof_rejects(cmop, name, cdu_date)) {
            asof_rejected = true;
            drop();
        } else if (check_info_only && cm_is_info_only_cdu(cmop, name)) {
            code = CDU_NO_NEW_DATA;
        } else {
            code = CDU_FULL;
        }
        const QELMMISC_ALTERUSE *aup = alteruse(cmop);
        const int accept = aup ? aup->altu_accept_partial_cdu : 0;
        const bool keep = cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_independent_groups;
        if ((cmop->cmo_deal_has_independent_groups || cmop->cmo_deal_allows_partial_cdu) && !asof_rejected && !keep &&
            (code == CDU_NONE || accept == 2) && !cmop->cmo_mega_deal) {
            ordinary = name;
            name = cm_get_pars_cdu_fn2(cmop, yymm, 1, 0);
            char *partial = name;
            if (!cm_partial_cdu_ok(cmop, partial, yymm, 0)) {
                free_text(cmop, &name);
                name = ordinary; /* the earlier result stands */
                ordinary = nullptr;
            } else {
                free_text(cmop, &ordinary);
                if (code == CDU_NONE && !cmop->cmo_parent_cmop && asof_rejects(cmop, name, cdu_date)) {
                    drop();
                    code = CDU_NONE;
                } else {
                    code = CDU_PARTIAL;
                }
            }
        }
    }, [&] {
        drop();
        free_text(cmop, &ordinary);
    });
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
    /* The as-of cut-off of a run that dates the update files by their
    ** months (not by their as-of lines): no month whose payment comes
    ** after the cut-off. The limit may fall below 0, and the search then
    ** starts that many months back. */
    if (cmop->cmo_asof_cutoff_date != 0 && !cmop->cmo_cdu_uses_asof_date && !cmop->cmo_parent_cmop) {
        const int f = modiff_yyyymmdd(asof_cutoff_month(cmop, cmop->cmo_asof_cutoff_date), start) - 1;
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
    /* A deal whose paid-down month is never simulated has no usable month
    ** after it: the walk starts there rather than spend its look-back on
    ** the months between. */
    if (cmop->cmo_simulating_paiddown == 255 && cmop->cmo_paid_down_cdu_date > 0 && cmop->cmo_paid_down_cdu_date < m)
        m = cmop->cmo_paid_down_cdu_date;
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
        const int yymm = cmop->cmo_instruct_latest_cdu_yymm;
        if (yymm != 0) {
            if (cmop->cmo_parent_cmop)
                return cm_cdu_date_parent_to_child(cmop->cmo_parent_cmop, cmop, cmop->cmo_parent_cmop->cmo_latest_cdu_date);
            return conv_yymm_to_yyyymmdd(yymm);
        }
        CMO *topp = cmop;
        while (topp->cmo_parent_cmop) topp = topp->cmo_parent_cmop;
        const bool keep = cmop->cmo_parent_cmop && cmop->cmo_uses_cdp &&
                          cmop->cmo_issue_cdu_date != cm_cdu_date_matriarch_to_child(cmop, topp->cmo_issue_cdu_date);
        if (!keep) {
            cmop->cmo_use_cdu = 0;
            cmop->cmo_at_issue = 1;
        }
        return base;
    }
    if (cmop->cmo_instrument_kind == 6) return base;
    const QELMMISC_ALTERUSE *aup = alteruse(cmop);
    const int cda_mode = hist == 0 || !aup ? 2 : aup->altu_cda_use;
    const int known = aup ? aup->altu_allow_access_known_cf_nmon : 0;
    const bool paid_down = cmop->cmo_paid_down_date != 0;
    int64_t r = 0;
    int64_t a = 0;
    bool from_archive = false;
    if (!cmop->cmo_uses_cdp && cda_mode != 2) {
        const int covers = cm_get_cda_dates(cmop, base, &a, nullptr);
        if (known > 0 && !paid_down && a > 0 && a < base) cmop->cmo_cda_until_date = a;
        if (!covers) a = 0;
        if (a >= 1) {
            int d = modiff_yyyymmdd(a, base);
            if (hist <= d) {
                d = hist - 1;
                a = addmo_yyyymmdd(base, hist - 1);
            }
            r = cm_latest_cdu_search(cmop, a, hist - d);
            if (r <= a) a = addmo_yyyymmdd(r, -1);
            /* Mode 0 reads the monthly files down to the first month
            ** without one; the archive serves from that month on. */
            if (a >= base && cda_mode == 0 && !cmop->cmo_parent_cmop) {
                while (a >= base) {
                    const int code = month_code(cmop, a);
                    if (code != CDU_FULL && code != CDU_NO_NEW_DATA) break;
                    a = addmo_yyyymmdd(a, -1);
                }
            }
            if (a < base && (known == 0 || paid_down)) a = 0;
            cmop->cmo_cda_until_date = a;
            from_archive = true;
        }
    }
    if (!from_archive) {
        a = 0;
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
    }
    cmop->cmo_n_nonpay_after_latest = 0;
    if (cmop->cmo_missing_nonpay_cdu)
        for (int64_t m = addmo_yyyymmdd(r, 1); m <= base && month_code(cmop, m) == CDU_NO_NEW_DATA;
             m = addmo_yyyymmdd(m, 1))
            cmop->cmo_n_nonpay_after_latest++;
    if (cmop->cmo_no_forecast_from_info_only_cdu) {
        while (r > cmop->cmo_issue_cdu_date && cm_cdu_exist2(cmop, r, 0, nullptr, 1, 0) == CDU_NO_NEW_DATA)
            r = addmo_yyyymmdd(r, -1);
        if (a > 0) {
            if (a >= r) a = addmo_yyyymmdd(r, -1);
            if (a < base && (known == 0 || paid_down)) a = 0;
            cmop->cmo_cda_until_date = a;
        }
        if (cmop->cmo_cda_until_date >= r) cmop->cmo_cda_until_date = addmo_yyyymmdd(r, -1);
    }
    if (cmop->cmo_dealpart_status == 3) {
        char *name = nullptr;
        const int code = cm_cdu_exist2(cmop, r, 1, &name, 0, 0);
        cm_run_trapped(cmop, [&] {
            if (code == CDU_PARTIAL && name) cm_partial_cdu_ok(cmop, name, conv_yyyymmdd_to_yymm(r), 1);
            else cmop->cmo_dealpart_status = 2;
        }, [&] { free_text(cmop, &name); });
        free_text(cmop, &name);
    }
    /* A pool-data instrument with its pool read: an adjustable-rate pool
    ** (by its data's terms or by its pool type) starts from a month with
    ** factor data, else from the month before; then its cash-flow type
    ** is set for that start. */
    if (cmop->cmo_instrument_kind >= 2 && cmop->cmo_mpip) {
        POOL_INFO *pip = cmop->cmo_mpip;
        const bool arm = (cmop->cmo_mbspoolp && cmop->cmo_mbspoolp->mbsd_arm_by_data) || cm_is_arm_by_pooltype(pip);
        if (r > cmop->cmo_issue_cdu_date && arm &&
            !cm_host_calls(cmop)->cmohost_mbspool_factor_exist(cmop, conv_yyyymmdd_to_yymm(r), 0)) {
            r = addmo_yyyymmdd(r, -1);
            if (r < base) r = cm_latest_cdu_search(cmop, r, 0);
        }
        for (; pip; pip = pip->pi_nextp) cm_fill_cftype(cmop, pip, 1, 1);
    }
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
    if (cmop->cmo_instrument_kind) {
        /* An instrument has no update file: only a month after its
        ** pay-down is read, as the loading driver simulates it. */
        if (cmop->cmo_paid_down_cdu_date > 0 && cmop->cmo_current_cdu_date > cmop->cmo_paid_down_cdu_date) {
            cmop->cmo_cdu_to_parse = 1;
            cmop->cmo_pars_cdu_date = cmop->cmo_current_cdu_date;
            if (!dont_open) cmop->cmo_has_cdu = 1;
        }
        return;
    }
    if (!cmop->cmo_use_cdu) return;
    const QELMMISC *miscp = cmop->cmo_qelmmiscp;
    if (miscp && miscp->qelmmisc_instruct_trblk_updt_fcn) {
        /* The update is given in memory: the month is read from the host's
        ** records under the name its file would have. */
        if (cmop->cmo_instruct_latest_cdu_yymm > 0 || cmop->cmo_uses_cdp) {
            char *name = cm_get_pars_cdu_fn2(cmop, conv_yyyymmdd_to_yymm(cmop->cmo_current_cdu_date), 0, 0);
            free_text(cmop, &cmop->cmo_cdu_fn);
            cmop->cmo_cdu_fn = name;
            cmop->cmo_cdu_to_parse = 1;
            cmop->cmo_pars_cdu_date = cmop->cmo_current_cdu_date;
            if (!dont_open) cmop->cmo_has_cdu = 1; /* the loading driver reads it after the base file */
        }
    } else if (cm_should_simulate_paiddown_cdu(cmop, cmop->cmo_current_cdu_date)) {
        cmop->cmo_cdu_to_parse = 1;
        /* The loading driver simulates the month in place of reading it. */
        cmop->cmo_pars_cdu_date = cmop->cmo_current_cdu_date;
        if (!dont_open) cmop->cmo_has_cdu = 1;
    } else {
        const int code = cm_cdu_exist2(cmop, cmop->cmo_current_cdu_date, 1, &cmop->cmo_cdu_fn, 0, 0);
        /* The reader of the file checks that a partial file came from there. */
        cmop->cmo_cdu_in_partial_dir = code == CDU_PARTIAL && cmop->cmo_cdu_fn;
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

CM_RELEASE_HOOK(CMO_REL_CDU_FILE, cm_release_cdu_file); /* released with the deal (cm_free) */
