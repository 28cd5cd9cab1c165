/*
** Index subname look-ups, the required-index rule and historical index
** values (see cmoindex_sub.h).
*/
#include "engine/reftab/cmoindex_sub.h"

#include <cctype>
#include <cstring>
#include <string>

#include "engine/runtime/qelm_types.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmowrmem.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/compdate.h"

namespace {

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

// An unset environment, a number outside the name table and an empty table entry all give "", so
// the text can go straight to a %s in the messages.
const char *index_name(CMO *cmop, int indexno)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_names || indexno < 0 || indexno >= envp->cmoenv_index_names_cap) return "";
    const char *name = envp->cmoenv_index_names[indexno];
    return name ? name : "";
}

/* The deal's record of the index; out of range: "Bad index# %d ". */
INDEX_INFO *record_of(CMO *cmop, int indexno)
{
    // The report may return at a quiet level, so the result can still be null.
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    if (!infop) cm_index_errdieno(cmop, indexno);
    return infop;
}

// Compares the whole flag, not single bits: 96 is 32 and 64 together, but 36 (32 plus 4) is not of
// this kind and still needs a history.
bool no_history_kind(const INDEX_INFO *ip)
{
    const int by = ip->cmi_referenced_by_flag;
    return by == 32 || by == 64 || by == 96;
}

bool real_subname(const char *s) { return s && *s && strcmp(s, CMO_SUBNAME_NONAME) != 0; }

// Moves a yyyymmdd date to the first of its month: 20240315 gives 202403, then 20240300, then
// 20240301.
int64_t month01(int64_t date) { return date / 100 * 100 + 1; }

// The thread's own answer goes first; the climb through the parents is the fallback when it has
// none.
CMO *top_of(CMO *cmop)
{
    CMO *topp = cm_thread_get_matriarch_cmop(cmop);
    if (topp) return topp;
    while (cmop->cmo_parent_cmop) cmop = cmop->cmo_parent_cmop;
    return cmop;
}

} // namespace

/* ---- The required-index rule ---- */

int cm_subname_to_cmihist_errdie(CMO *cmop, int indexno, const char *msg)
{
    // Every path answers 1, so the result does not tell a caller whether the message was raised.
    INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
    if (!ip || cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED || cmop->cmo_use_vindex0 || ip->cmi_referenced_late) return 1;
    // As above, whole values are compared: 20 is 4 and 16 together, and any other mix with those
    // bits stays under the rule.
    const int by = ip->cmi_referenced_by_flag;
    if (by == 4 || by == 16 || by == 20 || no_history_kind(ip)) return 1;
    if (cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5 || cmop->cmo_dbg_evaluating) return 1;
    if (cmop->cmo_parent_cmop && cmop->cmo_new_deal_mode) return 1;
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, msg);
    return 1;
}

/* ---- Subname look-ups ---- */

INDEX_HIST *cm_subname_to_cmihist(CMO *cmop, int indexno, const char *subname)
{
    INDEX_INFO *ip = record_of(cmop, indexno);
    if (no_history_kind(ip)) return nullptr;
    if (!ip->cmi_used || !ip->cmi_subnamep) {
        const std::string msg =
            cmopars_fmt("CM_SUBNAME_TO_CMIHIST: Index %s required but not set", index_name(cmop, indexno));
        cm_subname_to_cmihist_errdie(cmop, indexno, msg.c_str());
        return nullptr;
    }
    if (subname)
        for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next)
            if (!strcmp(hp->cmih_subname, subname)) return hp;
    INDEX_HIST *cand = ip->cmi_subnamep;
    for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next)
        if (cm_index_hist_active(hp)) {
            cand = hp;
            break;
        }
    if (!subname || !*subname || !strcmp(subname, CMO_SUBNAME_NONAME) || cmop->cmo_cur_subname) return cand;
    const std::string iname = index_name(cmop, indexno);
    const std::string msg = cmopars_fmt(
        "Index %s(\"%s\") required but not set.If %s used in #define variable put there explicit %s(\"%s\")",
        iname.c_str(), subname, iname.c_str(), iname.c_str(), subname);
    cm_subname_to_cmihist_errdie(cmop, indexno, msg.c_str());
    return nullptr;
}

const char *cmo_index_no_to_subname(CMO *cmop, int indexno, int subnameno)
{
    INDEX_INFO *ip = record_of(cmop, indexno);
    if (!ip) return nullptr; /* no such index: reported, quiet at a quiet level */
    // The text returned lies inside the history record, so the caller must not free it.
    for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next)
        if (hp->cmih_no == subnameno) return hp->cmih_subname;
    return nullptr;
}

int cmo_index_has_subname(CMO *cmop, int indexno, const char *subname)
{
    INDEX_INFO *ip = record_of(cmop, indexno);
    if (!ip) return 0; /* no such index: reported, quiet at a quiet level */
    // Records with an empty or no-name subname are passed over, so an index whose list holds just
    // a no-name record answers 0 even when subname is null.
    for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next)
        if (real_subname(hp->cmih_subname) && (!subname || !strcmp(hp->cmih_subname, subname))) return 1;
    return 0;
}

// Unlike the history look-up, a bad index number or an unknown name gives null without a message,
// and no other record stands in.
INDEX_FCAST *cm_subname_to_cmifcast(CMO *cmop, int indexno, const char *subname)
{
    if (!subname) return nullptr;
    INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
    for (INDEX_FCAST *fp = ip ? ip->cmi_fcastp : nullptr; fp; fp = fp->fcast_next)
        if (!strcmp(fp->fcast_name, subname)) return fp;
    return nullptr;
}

INDEX_VECT *cm_get_arm_index_fcast(CMO *cmop, const PI_ARM *armp, int *pendingp, INDEX_VSTATE **statepp, int *proxyp)
{
    const int k = armp ? armp->arm_indexno : -1;
    INDEX_INFO *ip = k >= 0 ? cm_deal_index_info(cmop, k) : nullptr;
    *pendingp = 0;
    *statepp = nullptr;
    *proxyp = 0;
    // The three outputs are already cleared here, so a caller may read them after a null result.
    if (!ip) return nullptr;
    INDEX_VECT *result = ip->cmi_vectp;
    if (result) {
        *pendingp = ip->cmi_fcast_state;
        *statepp = &ip->cmi_vstate;
        // A subname's own vector replaces the index's, and its pending flag and state come along
        // so that the three describe the same forecast. A record without a vector changes nothing.
        if (ip->cmi_resolved_subnamep)
            if (INDEX_FCAST *fp = cm_subname_to_cmifcast(cmop, k, armp->arm_index_subname); fp && fp->fcast_vectp) {
                result = fp->fcast_vectp;
                *pendingp = fp->fcast_pending;
                *statepp = &fp->fcast_state;
            }
    }
    // A proxy record numbered -999 counts as no proxy. A real one stands in when there is no
    // vector or the chosen vector asks for it.
    const bool has_proxy = ip->cmi_proxyp && ip->cmi_proxyp->proxy_indexno != -999;
    *proxyp = has_proxy && (!result || result->ivect_use_proxy) ? 1 : 0;
    return result;
}

/* ---- Historical values ---- */

double cmo_hist_idx_val(CMO *cmop, int indexno, const char *subname, int64_t date, int zero_after_end)
{
    INDEX_INFO *ip = record_of(cmop, indexno);
    // The INSTRUCT function takes precedence; the override function is called when no INSTRUCT
    // function is set.
    QELM_HOOK_FCN hook = cmop->cmo_instruct_index_fcn ? cmop->cmo_instruct_index_fcn : cmop->cmo_override_index_fcn;
    if (hook) {
        CMO *topp = top_of(cmop);
        QELM *qp = topp->cmo_assoc_qelmp;
        const char *sub = subname;
        // With no subname given, the host is told the one the history look-up would choose, or
        // null when it finds none.
        if (!sub) {
            INDEX_HIST *hp = cm_subname_to_cmihist(cmop, indexno, nullptr);
            sub = hp ? hp->cmih_subname : nullptr;
        }
        const bool swap = qp && (cmop->cmo_parent_cmop || cmop->cmo_collat_replaced);
        // Read before the replacement below, because the restoring call needs the block's earlier
        // deal.
        CMO *saved_cmop = qp ? qp->qelm_cmop : nullptr;
        char *saved_name = swap ? cmo_replace_matriarch_dealname_and_cmop(qp, cmop, deal_name(cmop)) : nullptr;
        double v;
        {
            CmoCallbackFrame frame(cmop);
            // The hook is stored under a general function type and must be cast back before the
            // call. The date goes out as yymm: 20240315 gives 202403, then 2403.
            v = reinterpret_cast<QELM_INSTRUCT_INDEX_FCN>(reinterpret_cast<void (*)(void)>(hook))(qp, indexno, sub, (int)(date / 100 % 10000));
            frame.done();
        }
        if (swap) cmo_restore_matriarch_dealname_and_cmop(qp, saved_cmop, saved_name);
        // A negative value is fatal from the INSTRUCT function; from the override function it is
        // returned as an ordinary value.
        if (v < 0 && cmop->cmo_instruct_index_fcn)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt(" INSTRUCT index function returns: %f for deal %.200s", v, deal_name(cmop)).c_str(), "",
                      "");
        // The comparison is exact: any other number from the host ends the look-up here.
        if (v != CMOI_IDX_HOST_NONE) return v;
        ip = record_of(cmop, indexno);
    }
    // A fixed value of 0 counts as not set and leaves the answer to the history.
    if (ip->cmi_referenced_late && ip->cmi_fixed_val != 0) return ip->cmi_fixed_val;
    INDEX_HIST *hp = cm_subname_to_cmihist(cmop, indexno, subname);
    if (!hp) return CMOI_IDX_NA;
    ip = record_of(cmop, indexno);
    int64_t m = month01(date);
    const int state = cmop->cmo_use_internal_idx_info;
    if (state == 0) {
        if ((!cmop->cmo_idx_hist_start_month || m < cmop->cmo_idx_hist_start_month) && cm_index_hist_active(hp))
            return CMOI_IDX_NA;
        if (!hp->cmih_vindexhist) return CMOI_IDX_NA;
        // Past the end, the last month's value is carried on unless the caller asked for zero.
        // With an end of 20240615, the month 20240701 is moved back to 20240601.
        if (hp->cmih_end_date && m > hp->cmih_end_date) {
            m = month01(hp->cmih_end_date);
            if (zero_after_end) return 0.0;
        }
    } else {
        if (state == 1 && cm_index_hist_active(hp)) return CMOI_IDX_NA;
        // A record without a start date has no month to count slots from, so another record must
        // take over or the answer is no value. The IAC record yields to the head of the list; for
        // CMO_INDEX_UNKNOWN the first dated record serves.
        if (!hp->cmih_start_date) {
            INDEX_HIST *first = ip->cmi_subnamep;
            if (!strcmp(hp->cmih_subname, CMO_SUBNAME_IAC) && hp != first) {
                hp = first;
                if (!hp->cmih_start_date) return CMOI_IDX_NA;
            } else if (!strcmp(hp->cmih_subname, CMO_SUBNAME_IAC) && hp->cmih_next) {
                return CMOI_IDX_NA;
            } else if (indexno != CMO_INDEX_UNKNOWN) {
                return CMOI_IDX_NA;
            } else {
                INDEX_HIST *dated = nullptr;
                for (INDEX_HIST *h = first; h && !dated; h = h->cmih_next)
                    if (h->cmih_start_date) dated = h;
                if (!dated) return cm_get_default_index_val(cmop, ip, indexno, subname);
                hp = dated;
            }
        }
        // State 2 refuses a month before the start; the other states reaching this point use the
        // first month's value.
        if (m < hp->cmih_start_date) {
            m = month01(hp->cmih_start_date);
            if (state == 2) return CMOI_IDX_NA;
        }
        if (hp->cmih_end_date && m > hp->cmih_end_date) {
            m = month01(hp->cmih_end_date);
            if (state == 2 && zero_after_end) return 0.0;
        }
        if (!hp->cmih_vindexhist) return CMOI_IDX_NA;
    }
    // Slots count months from the start: a start of 20200101 and a month of 20200401 give slot 3.
    int slot = modiff_yyyymmdd(m, month01(hp->cmih_start_date));
    if (slot >= hp->cmih_max_nindexhist) return CMOI_IDX_NA;
    // In state 0 a month before the record's start was not moved above, so it takes the first
    // value here.
    if (slot < 0) slot = 0;
    return hp->cmih_vindexhist[slot];
}

double cmoi_get_idx_val(CMO *cmop, int indexno, const char *subname, int64_t date, int exact)
{
    INDEX_INFO *ip = indexno >= 0 ? cm_deal_index_info(cmop, indexno) : nullptr;
    if (!ip || !ip->cmi_used) return CMOI_IDX_BAD_INDEX;
    INDEX_HIST *first = ip->cmi_subnamep;
    if (!first) return CMOI_IDX_NO_HISTORY;
    // In state 0 an active first record answers no history unless the index is marked as needing
    // one.
    if (cmop->cmo_use_internal_idx_info == 0 && !ip->cmi_needs_history && cm_index_hist_active(first))
        return CMOI_IDX_NO_HISTORY;
    if ((indexno >= 22 && indexno <= 24) || !cmop->cmo_idx_hist_ready) return CMOI_IDX_NO_HISTORY;
    INDEX_HIST *hp = nullptr;
    /* The host's text is left as it is: the look-up works on an upper-cased copy. */
    char upper[CMO_MAX_INDEXSUBNAME_CHARS + 1] = "";
    const char *sub = nullptr;
    if (subname) {
        const size_t n = strlen(subname);
        // The length is checked before copying: the buffer holds the longest subname plus the
        // terminator, which the loop copies too.
        if (n > CMO_MAX_INDEXSUBNAME_CHARS) return CMOI_IDX_NO_SUBNAME;
        for (size_t i = 0; i <= n; i++) upper[i] = (char)toupper((unsigned char)subname[i]);
        for (INDEX_HIST *h = first; h && !hp; h = h->cmih_next)
            if (!strcmp(h->cmih_subname, upper)) hp = h;
        // Without exact, an unknown subname falls back to the first record and goes on under that
        // record's name.
        if (hp) {
            if (exact && hp->cmih_col_missing) return CMOI_IDX_NO_COLUMN;
            sub = upper;
        } else {
            if (exact) return CMOI_IDX_NO_SUBNAME;
            hp = first;
            sub = hp->cmih_subname;
        }
    } else {
        if (exact) return CMOI_IDX_NO_SUBNAME;
        hp = first;
    }
    // The lag is taken off before the range checks: 20240315 with a lag of 2 is tested and looked
    // up as 20240101.
    const int64_t m = month01(addmo_yyyymmdd(date, -cmop->cmo_index_lag_mos));
    // With an INSTRUCT function the range checks are skipped, since the host may answer for months
    // outside the history.
    if (!cmop->cmo_instruct_index_fcn) {
        if (m < cmop->cmo_idx_hist_start_month) return CMOI_IDX_BEFORE;
        // A non-zero cmo_idx_end_nmos makes the record's own end date the limit; otherwise the
        // deal-wide end month applies.
        if (cmop->cmo_idx_end_nmos != 0) {
            if (m > hp->cmih_end_date) return CMOI_IDX_AFTER;
        } else if (m > cmop->cmo_idx_hist_end_month) {
            return CMOI_IDX_AFTER;
        }
    }
    return cmo_hist_idx_val(cmop, indexno, sub, m, 0);
}

double cmoi_tax_index_val(CMO *cmop, int indexno)
{
    // Must run before the record is read, as it fills the deal's extended index data.
    cm_fill_deal_extended_index_info(cmop);
    INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
    /* Callers pass valid numbers; an invalid one is a bad index number. */
    if (!ip) cm_index_errdieno(cmop, indexno);
    return ip->cmi_tax_value;
}
