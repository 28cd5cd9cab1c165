/*
** Index requests of the additional-information interface.
**
** Code 145 gives an index's proxy, code 146 changes it (another standard
** index plus a spread, or the constant DUMMY), code 220 sets whether an
** index is forecast as a whole or per subname, code 221 adds an index
** reference after the deal was read, code 42 names the IDX files and code
** 114 gives an index's determination date for a month. An index number is
** refused only after the deal's index records were extended to the
** environment's list. A host text is read as deal language from its own
** buffer, never from a fixed-size scratch buffer.
*/
#include "engine/addlinfo/cmoaddlinfo_index.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/collat/cmocollat_link.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoidxfile.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmoutil.h"
#include "sys/porttext_path.h"

namespace {

// An inpval_dbl equal to this number leaves the proxy's spread as it is; any other value, 0
// included, becomes the new spread.
constexpr double kKeepNumber = 9999999.0;
// The constant proxy shares the negative range with failed name reads (-1), so each test for a bad
// number has to except it, and it must never be used to look up an index record.
constexpr int kDummyIndex = -999;

// With no records this is -1, so the loops that run up to and including it do nothing.
int last_indexno(const CMO *cmop) { return cmop->cmo_n_index_info - 1; }

/* The deal's record of an index number, after the records were extended to
** the environment's list; NULL when the number is still out of range. */
INDEX_INFO *valid_index(CMO *cmop, int indexno)
{
    // A negative number is refused before the records are extended, since no extension could make
    // it valid.
    if (indexno < 0) return nullptr;
    // The range is tested twice: a number beyond the deal's records may still be known to the
    // environment, so only the second test, after the extension, refuses it.
    if (indexno > last_indexno(cmop)) cm_fill_deal_extended_index_info(cmop);
    if (indexno > last_indexno(cmop)) return nullptr;
    return &cmop->cmo_v_index_info[indexno];
}

/* Reads an index reference from text (upper-cased) as deal language; the
** reader's cursor is put back also when the read raises. */
int read_index_reference(CMO *cmop, const char *text, int must_exist, char *subname)
{
    // The reader's cursor is a writable pointer, so it gets a private copy; the host's text stays
    // unchanged and may have any length.
    std::string buf(text);
    for (char &c : buf) c = (char)toupper((unsigned char)c);
    char *saved = cmopars_cursor(cmop);
    // The buffer dies when this function is left, so a cursor still pointing into it would dangle.
    // The keeper covers the way out by a raise, the plain assignment below the normal return.
    CmoKeep<char *> keep(cmopars_cursor(cmop));
    cmopars_cursor(cmop) = buf.data();
    const int no = cm_pars_index_force(cmop, subname, must_exist, 0, nullptr);
    cmopars_cursor(cmop) = saved;
    return no;
}

bool is_child(const CMO *cmop) { return cmop->cmo_parent_cmop != nullptr; }
bool is_pool_copy(const CMO *cmop) { return cmop->cmo_poolworker_origp != nullptr; }
// A deal with no matriarch recorded counts as its own top, so the result is null only for a null
// deal.
CMO *top_deal(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* The body of code 146 once the trap is set. */
int set_proxy(CMO *cmop, int addl_info_no, QELM_ADDL_INFO *infop)
{
    const int indexno = infop->inpval_int;
    INDEX_INFO *ip = valid_index(cmop, indexno);
    if (!ip) return cm_addlinfo_fail(cmop, infop, "inpval_int (%d) must be ith_index referenced in the deal", indexno);
    INDEX_PROXY *pp = ip->cmi_proxyp;
    if (!pp) return cm_addlinfo_fail(cmop, infop, " inpval_int (%d) index does not have proxy info ", indexno);
    // Request 0 undoes earlier changes: index and spread both return to the saved values, and
    // inpval_str and inpval_dbl are not looked at.
    if (addl_info_no == 0) {
        pp->proxy_indexno = pp->proxy_saved_indexno;
        pp->proxy_spread = pp->proxy_saved_spread;
        return 0;
    }
    if (addl_info_no != 1) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0 or 1 - (%d)", addl_info_no);
    // Without a text the proxy index stays as it is and only the spread below can change.
    if (const char *text = infop->inpval_str) {
        std::string up(text);
        for (char &c : up) c = (char)toupper((unsigned char)c);
        int proxyno;
        // Three outcomes: "dummy" in any case gives -999, a name starting with "_" gives -1
        // without being read, and anything else goes to the deal-language reader, which may raise
        // into the caller's trap.
        if (up == "DUMMY")
            proxyno = kDummyIndex;
        else if (up[0] == '_')
            proxyno = -1;
        else {
            // The reader needs room for a subname, but the proxy is kept by index number alone, so
            // the subname is dropped.
            char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
            proxyno = read_index_reference(cmop, up.c_str(), 0, subname);
        }
        // The record is looked up again instead of reusing the earlier pointer, because the read
        // in between works on the deal and its index records.
        pp = cm_deal_index_info(cmop, indexno)->cmi_proxyp;
        if (proxyno < 0 && proxyno != kDummyIndex) {
            // A refused name does not keep the previous setting. If the saved index is 5 and an
            // earlier request chose 7, a bad name puts 5 back; the spread is left alone, as the
            // request ends here.
            pp->proxy_indexno = pp->proxy_saved_indexno;
            const std::string shown = cm_addlinfo_cut(text, 100);
            return cm_addlinfo_fail(cmop, infop,
                                    "QELMADDLINFO_SET_INDEX_PROXY inpval_str (%s) must be valid standard index name "
                                    "or DUMMY",
                                    shown.c_str());
        }
        pp->proxy_indexno = proxyno;
        // DUMMY has no index record, so np stays null and the whole marking step is skipped.
        INDEX_INFO *np = proxyno >= 0 ? valid_index(cmop, proxyno) : nullptr;
        // An index the deal already uses needs no marking; only a proxy that is new to the deal
        // must be set up as used, or it would be missing from the deal's used indexes.
        if (np && !np->cmi_used) {
            const int declared = pp->proxy_saved_indexno;
            np = cm_set_index_used2(cmop, proxyno, "PROXY", nullptr, INDEX_USE_EXPR, 0, nullptr);
            np->cmi_has_inherited_val = 1;
            // The new proxy index takes over the cmi_aux1 of the index the deal first declared, as
            // its cmi_aux2. A declared DUMMY has no record to take it from.
            if (declared != kDummyIndex) {
                INDEX_INFO *dp = valid_index(cmop, declared);
                // Taken again after valid_index, which may have extended the records since np was
                // set.
                np = cm_deal_index_info(cmop, proxyno);
                if (dp) np->cmi_aux2 = dp->cmi_aux1;
            }
            cm_refresh_qelm_vindex_info(cmop);
            // A child deal's new index must also be known to the top deal. Pool cash-flow copies
            // do not report upwards.
            if (is_child(cmop) && !is_pool_copy(cmop)) {
                CMO *topp = top_deal(cmop);
                // The top deal has its own index records; they are extended first so that the
                // proxy's number can be found there.
                cm_fill_deal_extended_index_info(topp);
                INDEX_INFO *tp = cm_deal_index_info(topp, proxyno);
                if (tp && !tp->cmi_used) {
                    INDEX_INFO *cp = cm_deal_index_info(cmop, proxyno);
                    inherit_daughters_indexes(topp, proxyno, tp, cmop, cp, cp->cmi_referenced_by_flag + INDEX_USE_CHILD);
                    // Looked up again after the inheriting call, which works on the top deal's
                    // records, before the mark is written.
                    tp = cm_deal_index_info(topp, proxyno);
                    tp->cmi_has_inherited_val = 1;
                    if (declared != kDummyIndex)
                        if (INDEX_INFO *dp = valid_index(cmop, declared)) tp->cmi_aux2 = dp->cmi_aux1;
                }
                cm_refresh_qelm_vindex_info(topp);
            }
        }
    }
    // Fetched again because the steps above may have extended the records; this point is also
    // reached when no text was given.
    pp = cm_deal_index_info(cmop, indexno)->cmi_proxyp;
    if (infop->inpval_dbl != kKeepNumber) pp->proxy_spread = infop->inpval_dbl;
    return 0;
}

int set_referenced(CMO *cmop, const char *text)
{
    // This must be read before the count below, which itself extends the records. Taken
    // afterwards, growth by that extension would go unnoticed and the refresh would not extend the
    // top deal.
    const int last = last_indexno(cmop);
    const int before = cmo_calc_nindexes_referenced(cmop);
    CmoTrap trap(cmop);
    try {
        char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
        const int no = read_index_reference(cmop, text, 1, subname);
        cm_set_index_used2(cmop, no, subname, nullptr, INDEX_USE_EXPR, 0, nullptr);
        // A reference to an index already in use leaves the count unchanged, and the refresh of
        // the deal and its top is then skipped.
        if (cmo_calc_nindexes_referenced(cmop) != before) cm_refresh_matriarch_new_qelm_vindex_info(cmop, last);
        trap.end();
    } catch (const norva::CmoJump &) {
        // A raise ends here as result 1, without a message; the code 221 handler words the error
        // with the host's text.
        trap.restore();
        return 1;
    }
    // The copies follow only after the deal itself succeeded. The first copy that fails ends the
    // run, and the deal and the copies before it keep the reference.
    const int n = cm_thread_n_poolscf_copies(cmop);
    for (int k = 0; k < n; k++)
        if (set_referenced(cm_thread_poolscf_copy(cmop, k), text)) return 1;
    return 0;
}

/* ---- Forecast resolution ----
** An index forecast per subname keeps one entry per subname on the index's
** resolved list; an entry named "NONAME" is the placeholder that stands for
** every subname without an entry of its own. */

bool is_placeholder(const INDEX_FCAST_SUBNAME *fp) { return strcmp(fp->ifs_name, CMO_SUBNAME_NONAME) == 0; }

/* The resolved entries go, and the forecasts made for them. */
void release_subname_fcasts(CMO *cmop, INDEX_INFO *ip)
{
    for (INDEX_FCAST_SUBNAME *fp = ip->cmi_resolved_subnamep; fp;) {
        // The link is read before the entry is freed, as it lies inside the entry.
        INDEX_FCAST_SUBNAME *next = fp->ifs_next;
        norvasys_free(fp, sizeof(INDEX_FCAST_SUBNAME), &cmop->cmo_sys, nullptr);
        fp = next;
    }
    ip->cmi_resolved_subnamep = nullptr;
    // Forecasts made for the old entries must not outlive them, so every change that clears the
    // list also drops the index's forecasts.
    cmo_free_cmifcasts(cmop, ip);
}

INDEX_FCAST_SUBNAME *append_subname_fcast(CMO *cmop, INDEX_INFO *ip, const char *name)
{
    // Walking the address of the link rather than the entry lets an empty list and a filled one be
    // extended by the same assignment.
    INDEX_FCAST_SUBNAME **linkp = &ip->cmi_resolved_subnamep;
    while (*linkp) linkp = &(*linkp)->ifs_next;
    auto *fp = (INDEX_FCAST_SUBNAME *)norvasys_sizemalloc_exact(sizeof(INDEX_FCAST_SUBNAME), &cmop->cmo_sys, nullptr);
    snprintf(fp->ifs_name, sizeof fp->ifs_name, "%s", name);
    *linkp = fp;
    return fp;
}

/* The resolution on one deal: 1 applied or already in place, 0 nothing
** done; *pass_onp tells whether the deals of the tree follow. */
int set_forecast_by_subname(CMO *cmop, int resolution, int indexno, const char *subname, bool *pass_onp)
{
    *pass_onp = false;
    INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
    if (!ip) {
        cm_index_errdieno(cmop, indexno);
        return 0;
    }
    // Forecasting the index as a whole is expressed by an empty resolved list, so clearing the
    // list is all that is needed.
    if (resolution == QELMINDEX_DEFAULT_RESOLUTION) {
        release_subname_fcasts(cmop, ip);
        *pass_onp = true;
        return 1;
    }
    if (!subname) {
        // No subname means all of them: the list is rebuilt from the index's subname records, one
        // entry for each, and so needs no placeholder.
        release_subname_fcasts(cmop, ip);
        if (!ip->cmi_subnamep) return 0;
        for (const INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next) append_subname_fcast(cmop, ip, hp->cmih_subname);
        *pass_onp = true;
        return 1;
    }
    *pass_onp = true;
    // The request is already met here, but pass_onp stays true so that the other deals of the tree
    // still get the setting.
    for (const INDEX_FCAST_SUBNAME *fp = ip->cmi_resolved_subnamep; fp; fp = fp->ifs_next)
        if (strcmp(fp->ifs_name, subname) == 0) return 1;
    int nsub = 0;
    bool known = false;
    // The loop goes on after a match because nsub must count all subnames for the placeholder test
    // further down.
    for (const INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next, nsub++)
        if (strcmp(hp->cmih_subname, subname) == 0) known = true;
    // A subname the index does not have changes nothing on this deal and is not handed to the
    // others.
    if (!known) {
        *pass_onp = false;
        return 0;
    }
    // The placeholder, if there is one, stands last. With subnames A, B and C, asking for A gives
    // A, NONAME; asking for B renames the placeholder and adds a new one, giving A, B, NONAME;
    // asking for C gives A, B, C.
    INDEX_FCAST_SUBNAME *lastp = ip->cmi_resolved_subnamep;
    while (lastp && lastp->ifs_next) lastp = lastp->ifs_next;
    if (lastp && is_placeholder(lastp))
        snprintf(lastp->ifs_name, sizeof lastp->ifs_name, "%s", subname);
    else
        append_subname_fcast(cmop, ip, subname);
    int nent = 0;
    for (const INDEX_FCAST_SUBNAME *fp = ip->cmi_resolved_subnamep; fp; fp = fp->ifs_next) nent++;
    // The placeholder is needed only while some subname lacks its own entry; once there are as
    // many entries as subnames it is not added again.
    if (nent < nsub) append_subname_fcast(cmop, ip, CMO_SUBNAME_NONAME);
    return 1;
}

/* Code 220. */
int index_forecast_resolution(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, 2 | 8 | 16 | 32)) return 1;
    // The setting is spread from the top deal down through its tree, so a request on a child is
    // refused.
    if (is_child(cmop))
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION: attempt to use \"rump\" qelm;  may only use "
                                "topmost deal qelm ");
    const int own = cmop->cmo_index_forecast_resolution;
    if (own != QELMINDEX_DEFAULT_RESOLUTION && own != QELMINDEX_BY_SUBNAME_RESOLUTION)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION supported only for "
                                "qelmmisc_index_forecast_resolution= QELMINDEX_BY_SUBNAME_RESOLUTION or "
                                "QELMINDEX_DEFAULT_RESOLUTION ");
    int resolution = addl_info_no;
    const char *subname = infop->inpval_str;
    // Request -1 goes back to the deal's own option and ignores the host's subname. If that option
    // is by subname, each subname gets an entry; if it is the default, the entries are cleared.
    if (resolution == -1) {
        resolution = own;
        subname = nullptr;
    }
    const int indexno = infop->inpval_int;
    // A number of 0 or more must name an index in use, -1 stands for all indexes in use, and any
    // other negative number is refused.
    if (indexno >= 0) {
        const INDEX_INFO *ip = valid_index(cmop, indexno);
        if (!ip || !ip->cmi_used)
            return cm_addlinfo_fail(cmop, infop, "inpval_int (%d) must be ith_index referenced in the deal", indexno);
    } else if (indexno != -1) {
        return cm_addlinfo_fail(cmop, infop, "inpval_int (%d) must be ith_index referenced or -1", indexno);
    }
    if (resolution != QELMINDEX_DEFAULT_RESOLUTION && resolution != QELMINDEX_BY_SUBNAME_RESOLUTION)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION supported only for parameters "
                                "QELMINDEX_BY_SUBNAME_RESOLUTION or QELMINDEX_DEFAULT_RESOLUTION ");
    // This test follows the replacement of -1, which has already cleared the subname, so a return
    // to the deal's own option cannot fail here.
    if (resolution == QELMINDEX_DEFAULT_RESOLUTION && subname)
        return cm_addlinfo_fail(cmop, infop, "QELMINDEX_DEFAULT_RESOLUTION required inpval_str = NULL");
    if (indexno >= 0) {
        (void)cm_set_index_forecast_by_subname(cmop, resolution, indexno, subname);
        return 0;
    }
    // Results are dropped, so with a given subname the indexes that do not have it are left as
    // they are and the request still succeeds.
    for (int i = 0; i <= last_indexno(cmop); i++)
        if (cmop->cmo_v_index_info[i].cmi_used) (void)cm_set_index_forecast_by_subname(cmop, resolution, i, subname);
    return 0;
}

/* Code 146 on the deal and then on each pool cash-flow copy; settings
** already made stay when a copy fails. */
int index_proxy(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    // The deal goes first; when it refuses the request, no copy has been touched.
    if (cm_addlinfo_set_index_proxy(cmop, addl_info_no, infop)) return 1;
    const int n = cm_thread_n_poolscf_copies(cmop);
    for (int k = 0; k < n; k++) {
        CMO *copyp = cm_thread_poolscf_copy(cmop, k);
        // An error on a copy is reported as the deal's own, and the copies after it keep their old
        // proxy.
        if (cm_addlinfo_set_index_proxy(copyp, addl_info_no, infop))
            return cm_addlinfo_fail(cmop, infop, "%s", infop->retval_errmsg ? infop->retval_errmsg : "");
    }
    return 0;
}

/* Code 221. */
int index_referenced(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, 2 | 8 | 16 | 32)) return 1;
    if (addl_info_no != 0) return cm_addlinfo_fail(cmop, infop, "addl_info_no must be 0");
    // A missing text is accepted as nothing to do, not as an error.
    if (!infop->inpval_str) return 0;
    if (cm_set_index_referenced(cmop, infop->inpval_str))
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_SET_INDEX_REFERENCED unable to parse index in inpval_str= %s ",
                                infop->inpval_str);
    return 0;
}

/* A name made into an IDX path in the IDX directory, else the deal's
** update-file directory; the path goes to the string result. */
void idx_path(CMO *cmop, QELM_ADDL_INFO *infop, const char *name)
{
    // Without a name the string result is not set, and the request still succeeds.
    if (!name || !name[0]) return;
    // An empty IDX directory counts the same as none.
    char *dir = cmop->cmo_idx_directory && cmop->cmo_idx_directory[0] ? cmop->cmo_idx_directory : cmop->cmo_cdu_dir;
    char *path = norvasys_make_filename(&dir, name, "IDX", nullptr, 0, 0, &cmop->cmo_sys);
    cm_addlinfo_str(cmop, infop, path);
    if (path) norvasys_free(path, 0, &cmop->cmo_sys, nullptr);
}

const char *options_idx_name(const CMO *cmop)
{
    return cmop->cmo_qelmmiscp ? cmop->cmo_qelmmiscp->qelmmisc_idx_filename : nullptr;
}

/* Code 42. */
int idx_file_name(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    // Selector 0 gives the full name as stored; 1 to 3 build a path from the name in the options,
    // the deal's name or the default one. Other selectors give no string, but the integer result
    // below is set for them too.
    switch (addl_info_no) {
    case 0:
        if (cmop->cmo_idx_full_name) cm_addlinfo_str(cmop, infop, cmop->cmo_idx_full_name);
        break;
    case 1: idx_path(cmop, infop, options_idx_name(cmop)); break;
    case 2: idx_path(cmop, infop, cmop->cmo_idx_filename); break;
    case 3: idx_path(cmop, infop, cm_default_idx_fn(cmop)); break;
    default: break;
    }
    infop->retval_int = cmop->cmo_use_internal_idx_info ? 1 : 0;
    return 0;
}

int days_in_month(int64_t yyyymm)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int y = (int)(yyyymm / 100), m = (int)(yyyymm % 100);
    // A month outside 1 to 12 gives 31, which keeps the table index in range and leaves a day up
    // to 31 uncut.
    if (m < 1 || m > 12) return 31;
    // The full Gregorian rule: 202402 and 200002 give 29, 190002 gives 28.
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
    return days[m - 1];
}

/* Code 92: the environment's record of the index, else its INDEXES.IDL row. */
int index_description(CMO *cmop, QELM_ADDL_INFO *infop)
{
    if (!infop->inpval_str) return 0;
    std::string name(infop->inpval_str);
    for (char &ch : name) ch = (char)toupper((unsigned char)ch);
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp) return 0;
    const int no = cm_index_name_to_no(cmop, name.c_str(), (int)name.size());
    if (no >= 0 && no < envp->cmoenv_index_recs_cap && envp->cmoenv_index_recs) {
        // The host gets a pointer into the environment's own array, not a copy.
        infop->retval_ptr = &envp->cmoenv_index_recs[no];
        return 0;
    }
    const int pos = cm_index_from_indexes_idl_file(cmop, name.c_str());
    // The environment is fetched again because the lookup in the file comes between; its row count
    // and rows are read only afterwards.
    envp = cm_cmoenvp(cmop);
    if (pos >= 0 && pos < envp->cmoenv_n_index2) infop->retval_ptr = envp->cmoenv_index2_recs[pos];
    return 0;
}

/* Code 114. The day is held to the month's last day before the business-day
** rules move it. */
int determination_date(CMO *cmop, QELM_ADDL_INFO *infop)
{
    // A result of 0 means no date. Missing input, an unknown index or subname, and a subname
    // without a determination day all end that way with return code 0.
    infop->retval_long = 0;
    if (!infop->inpval_str || !infop->inpval_ptr) return 0;
    std::string name(infop->inpval_str);
    for (char &c : name) c = (char)toupper((unsigned char)c);
    const int no = cm_index_name_to_no(cmop, name.c_str(), (int)name.size());
    if (no < 0) return 0;
    INDEX_INFO *ip = cm_deal_index_info(cmop, no);
    if (!ip) {
        cm_index_errdieno(cmop, no);
        return 1;
    }
    std::string sub(static_cast<const char *>(infop->inpval_ptr));
    for (char &c : sub) c = (char)toupper((unsigned char)c);
    const INDEX_HIST *hp = ip->cmi_subnamep;
    while (hp && strcmp(hp->cmih_subname, sub.c_str()) != 0) hp = hp->cmih_next;
    if (!hp || !hp->cmih_determ_day) return 0;
    // Only year and month of the host's date count: 20240215 becomes 202402, and its day is
    // replaced by the determination day.
    const int64_t yyyymm = infop->inpval_date / 100;
    int day = hp->cmih_determ_day;
    // A determination day of 31 in 202402 is cut to 29, which makes the date 20240229.
    if (day > days_in_month(yyyymm)) day = days_in_month(yyyymm);
    int64_t date = yyyymm * 100 + day;
    // The order matters: the lookback rule starts from the date the determination rule has already
    // moved. A rule that is not set is skipped.
    if (hp->cmih_determ_bdp) date = cmo_adjust_bday(cmop, date, hp->cmih_determ_bdp, nullptr, nullptr, nullptr);
    if (hp->cmih_lookback_bdp) date = cmo_adjust_bday(cmop, date, hp->cmih_lookback_bdp, nullptr, nullptr, nullptr);
    infop->retval_long = date;
    return 0;
}

} // namespace

int cm_addlinfo_set_index_proxy(CMO *cmop, int addl_info_no, QELM_ADDL_INFO *infop)
{
    CmoTrap trap(cmop);
    try {
        const int r = set_proxy(cmop, addl_info_no, infop);
        // The trap is closed on every normal return, also when set_proxy returned a failure it has
        // reported itself.
        trap.end();
        return r;
    } catch (const norva::CmoJump &) {
        trap.restore();
        // The raised message goes through "%s", so that a percent sign in it is not taken as a
        // format.
        return cm_addlinfo_fail(cmop, infop, "%s", cm_cmoerrp(cmop)->cmoerr_msgbuf);
    }
}

int cm_set_index_referenced(CMO *cmop, const char *text) { return set_referenced(cmop, text); }

int cm_set_index_forecast_by_subname(CMO *cmop, int resolution, int indexno, const char *subname)
{
    bool pass_on = false;
    // The returned result is that of this deal alone; what happens on the deals it is passed to
    // does not change it.
    const int r = set_forecast_by_subname(cmop, resolution, indexno, subname, &pass_on);
    // Only a top deal spreads the setting, and only when the call above asked for it; a child or a
    // pool copy changes just itself.
    if (!pass_on || is_child(cmop) || is_pool_copy(cmop)) return r;
    /* The deals of the tree and their pool cash-flow copies take the same
    ** setting; none of them is a top, so none passes it on again. */
    for (CMO *dp = cmop; dp; dp = dp->cmo_next_tree_cmop) {
        bool ignored = false;
        // The deal itself is in the tree walk for its pool copies, but its own setting was made
        // above and is not repeated.
        if (dp != cmop) (void)set_forecast_by_subname(dp, resolution, indexno, subname, &ignored);
        const int n = cm_thread_n_poolscf_copies(dp);
        for (int k = 0; k < n; k++)
            if (CMO *copyp = cm_thread_poolscf_copy(dp, k); copyp != cmop)
                (void)set_forecast_by_subname(copyp, resolution, indexno, subname, &ignored);
    }
    return r;
}


int cmo_calc_nindexes_referenced(CMO *cmop)
{
    // The extension comes first so that the count covers the environment's whole list. Callers
    // must expect the number of records to grow even though they only ask for a count.
    cm_fill_deal_extended_index_info(cmop);
    int n = 0;
    for (int i = 0; i <= last_indexno(cmop); i++)
        if (cmop->cmo_v_index_info[i].cmi_used) n++;
    return n;
}

// last is the deal's highest index number from before the new reference; comparing it with the
// present one shows whether the records have grown.
void cm_refresh_matriarch_new_qelm_vindex_info(CMO *cmop, int last)
{
    cm_refresh_qelm_vindex_info(cmop);
    if (!is_child(cmop)) return;
    CMO *topp = top_deal(cmop);
    if (last_indexno(cmop) != last) cm_fill_deal_extended_index_info(topp);
    if (last_indexno(topp) < last_indexno(cmop)) (void)cm_deal_index_info(topp, last_indexno(cmop));
    // With a cutoff date set that is not after the latest update, the top deal takes over nothing
    // and is not refreshed; a cutoff of 0 does not stop the step.
    if (cmop->cmo_asof_cutoff_date && cmop->cmo_asof_cutoff_date <= cmop->cmo_latest_cdu_date) return;
    for (int i = 0; i <= last_indexno(cmop); i++) {
        INDEX_INFO *cp = &cmop->cmo_v_index_info[i];
        INDEX_INFO *tp = cm_deal_index_info(topp, i);
        // Only indexes the child uses and the top does not yet use are handed up, so repeating the
        // refresh does not inherit an index twice.
        if (!cp->cmi_used || !tp || tp->cmi_used) continue;
        inherit_daughters_indexes(topp, i, tp, cmop, cp, cp->cmi_referenced_by_flag + INDEX_USE_CHILD);
        // The index is new to the top deal, so every tranche there is given a dependency on it.
        for (TRANCHE *trp = topp->cmo_first_trp; trp; trp = trp->t_next)
            cmo_push_index_dependency(topp, trp, i, CMO_SUBNAME_IAC);
        cm_deal_index_info(topp, i)->cmi_has_inherited_val = 1;
    }
    cm_refresh_qelm_vindex_info(topp);
}

// A result of -1 says that the code belongs to another handler; handled codes give 0 for success
// and 1 or the failure helper's result otherwise.
int cm_addlinfo_index_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    (void)qelmp;
    switch (code) {
    case QELMADDLINFO_GET_INDEX_PROXY: {
        INDEX_INFO *ip = valid_index(cmop, infop->inpval_int);
        if (!ip)
            return cm_addlinfo_fail(cmop, infop, "inpval_int (%d) must be ith_index referenced in the deal",
                                    infop->inpval_int);
        // This is the deal's own proxy record, not a copy. It may be null for an index without
        // proxy info, which is no error here, while code 146 refuses such an index.
        infop->retval_ptr = ip->cmi_proxyp;
        return 0;
    }
    case QELMADDLINFO_SET_INDEX_PROXY: return index_proxy(cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION: return index_forecast_resolution(cmop, infop, addl_info_no);
    case QELMADDLINFO_SET_INDEX_REFERENCED: return index_referenced(cmop, infop, addl_info_no);
    case QELMADDLINFO_IDX_FILE_NAME: return idx_file_name(cmop, infop, addl_info_no);
    case QELMADDLINFO_INDEX_DETERMINATION_DATE: return determination_date(cmop, infop);
    case QELMADDLINFO_GET_INDEX_DESCRIPTION: return index_description(cmop, infop);
    default: return -1;
    }
}
