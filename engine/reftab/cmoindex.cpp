/*
** Index records of the deal text: INITIAL INDEX (the current value of an
** index or of one of its subnames) and TAX_INDEX (the value of tax
** calculations), the list of indexes that lack an initial value in the
** topmost deal, and the merge of dated monthly index histories.
** INTERNAL_IDX_INFO sections of update files carry index histories
** themselves: the first value read for a month wins, and the window of
** the deal's histories is worked out when they are set up.
*/
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidxfile.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoreftab.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

// Marks a month whose value is known to be unavailable. It differs from 0.0, which in these
// vectors means that nothing has been stored for the month yet; later code replaces both.
constexpr double NA_VALUE = -1007.0;

} // namespace

// Slot i of a vector holds the month i months after its start date. The target's vector, slot
// count, start and end are all updated in place, so the caller must keep the four together; the
// source is only read. With gaps_only set, existing target values win; otherwise the larger value
// of a month wins.
void cmo_merge_vectors_with_start_dates(CMO *cmop, double **vectp, int32_t *np, int64_t *startp, int64_t *endp,
                                        const double *src, int32_t src_n, int64_t src_start, int64_t src_end,
                                        int gaps_only)
{
    // An empty source, one without a start date, or one that ends before it starts leaves the
    // target untouched.
    if (!src || src_n <= 0 || src_start <= 0 || src_end < src_start) return;
    if (!*vectp || *np <= 0 || *startp <= 0) {
        /* 1: an empty target takes the source's range. */
        const int32_t n = std::min<int32_t>(src_n, modiff_yyyymmdd(src_end, src_start) + 1);
        // A vector can exist here without a usable count or start date; its contents cannot be
        // placed in time, so it is dropped.
        if (*vectp) norvasys_free(*vectp, 0, &cmop->cmo_sys, nullptr);
        *vectp = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        // The copied length is the smaller of the slot count and the date range. A source of 5
        // slots dated January to March gives 3 months; one of 2 slots with the same dates gives 2,
        // and the end date is then set to February.
        memcpy(*vectp, src, (size_t)n * sizeof(double));
        *np = n;
        *startp = src_start;
        *endp = addmo_yyyymmdd(src_start, n - 1);
        return;
    }
    /* 2: the range grows to the earlier start and the later end. */
    const int64_t start = std::min(*startp, src_start), end = std::max(*endp, src_end);
    // Example: a target of 20200301 to 20200601 and a source of 20200101 to 20200401 give the
    // range 20200101 to 20200601, so 6 slots are needed.
    const int32_t need = modiff_yyyymmdd(end, start) + 1;
    // An earlier start forces a new vector even when the old one has room, because every existing
    // value must move to a higher slot.
    if (start != *startp || need > *np) {
        double *v = (double *)norvasys_sizemalloc_exact((int64_t)need * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        // Months that neither range covers must read as 0.0, the unset mark that the month loop
        // tests.
        memset(v, 0, (size_t)need * sizeof(double));
        // In the example above the old values move up 2 slots, from January to March.
        const int32_t off = modiff_yyyymmdd(*startp, start);
        // Copies no more than the dated range and no more than the vector holds; spare slots past
        // the end date are not carried over.
        const int32_t count = std::min(*np, modiff_yyyymmdd(*endp, *startp) + 1);
        if (count > 0) memcpy(v + off, *vectp, (size_t)count * sizeof(double));
        // The old vector may go only now, after its values have been copied.
        norvasys_free(*vectp, 0, &cmop->cmo_sys, nullptr);
        *vectp = v;
        *np = need;
    }
    /* 3: month by month. */
    double *v = *vectp;
    // Slot of the source's first month in the target; it is not negative, since start is the
    // earlier of the two starts.
    const int32_t off = modiff_yyyymmdd(src_start, start);
    const int32_t months = std::min(src_n, modiff_yyyymmdd(src_end, src_start) + 1);
    // The second bound keeps the write inside the target even if the source runs past its slots.
    for (int32_t i = 0; i < months && off + i < *np; ++i) {
        double &d = v[off + i];
        const double x = src[i];
        if (gaps_only) {
            // Only an unset or NA month takes the source's value, so a live value is never
            // overwritten in this mode.
            if (d == 0.0 || d == NA_VALUE) d = x;
        } else if (x == NA_VALUE && d == 0.0) {
            // NA is below 0.0, so the comparison in the next branch would never store it; this
            // case records it in an unset month.
            d = NA_VALUE;
        } else if (d < x) {
            // Also replaces NA by a real value: -1007.0 is less than 5.25, so 5.25 is kept.
            d = x;
        }
    }
    /* 4 */
    *startp = start;
    *endp = end;
}

namespace {

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The deal's record of the index just read; a number out of range is a
** bad index number. */
INDEX_INFO *record_of(CMO *cmop, int indexno)
{
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    if (!infop) cm_index_errdieno(cmop, indexno);
    return infop;
}

// Gate for the extra consistency reports; at lower error levels duplicates and PROXY pass without
// a message.
bool checking12(CMO *cmop) { return cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED; }

} // namespace

// Reads an index with an optional subname, an optional "=", then TRIGGER or a number. A value
// without a subname goes into the index record itself; one with a subname goes into the record's
// separate list of initial values, not into its histories.
void cm_pars_initindex(CMO *cmop)
{
    char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
    const int indexno = cm_pars_index_force(cmop, subname, 1, 0, nullptr);
    INDEX_INFO *infop = record_of(cmop, indexno);
    pars_maybe_char(cmop, '=');
    if (pars_maybe_word(cmop, "TRIGGER")) {
        // TRIGGER carries no number, so the record is not marked as having an initial value and
        // nothing more of the line is read.
        infop->cmi_trigger = 1;
        return;
    }
    const double value = pars_dbl(cmop);
    // The record is looked up again by number after parsing and after reports, rather than relying
    // on a pointer held across those calls.
    infop = record_of(cmop, indexno);
    const char *iname = infop->cmi_name ? infop->cmi_name : "";
    if (!subname[0]) {
        // Repeating the same value is not reported: 5.0 then 5.0 passes, 5.0 then 5.25 is a
        // duplicate. If the report returns, the later value replaces the earlier one.
        if (checking12(cmop) && infop->cmi_init_value != CMO_INDEX_INIT_UNSET && infop->cmi_init_value != value &&
            cmop->cmo_accept_extended_index_list)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("For deal %.200s duplicated INITIAL INDEX for %s", deal_name(cmop), iname)
                                      .c_str());
        infop = record_of(cmop, indexno);
        infop->cmi_init_value = value;
    } else {
        // linkp addresses the link itself, not the record. It stops either at the link to the
        // matching subname or at the empty link at the tail, where a new record can be attached
        // without a special case for an empty list.
        INDEX_HIST **linkp = &infop->cmi_init_subnamep;
        while (*linkp && strcmp((*linkp)->cmih_subname, subname)) linkp = &(*linkp)->cmih_next;
        if (*linkp) {
            // Unlike the case without a subname, a repeated subname is reported even when the
            // value is unchanged.
            if (checking12(cmop)) {
                const std::string name = iname;
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("For deal %.200s duplicated INITIAL INDEX for %s(\"%s\")",
                                                  deal_name(cmop), name.c_str(), subname)
                                          .c_str());
                infop = record_of(cmop, indexno);
                // linkp may point into the record that was just looked up again, so the search is
                // repeated from the new list head before the value is written.
                linkp = &infop->cmi_init_subnamep;
                while (*linkp && strcmp((*linkp)->cmih_subname, subname)) linkp = &(*linkp)->cmih_next;
            }
            (*linkp)->cmih_init_val = value;
        } else {
            auto *hp = static_cast<INDEX_HIST *>(norvasys_sizemalloc_exact(sizeof(INDEX_HIST), &cmop->cmo_sys, nullptr));
            snprintf(hp->cmih_subname, sizeof hp->cmih_subname, "%s", subname);
            hp->cmih_init_val = value;
            *linkp = hp;
        }
    }
    infop = record_of(cmop, indexno);
    infop->cmi_init_value_set = 1;
    // Raises the count to at least 1 but never lowers a larger count set elsewhere.
    if (infop->cmi_n_init_values < 1) infop->cmi_n_init_values = 1;
    // The number after FOR is read to move past it and is then discarded.
    if (pars_maybe_word(cmop, "FOR")) (void)pars_longint(cmop);
    if (checking12(cmop) && pars_peek_len(cmop, "PROXY"))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "Proxy index not allowed for INITIAL INDEX.");
}

// Besides storing the value, this marks the index as used. The value goes into the index record in
// either case, and also into the history of the given subname, if there is one.
void cm_pars_taxindex(CMO *cmop)
{
    char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
    const int indexno = cm_pars_index_force(cmop, subname, 1, 0, nullptr);
    // Called only for its check: a bad index number is reported before the index is marked as
    // used.
    record_of(cmop, indexno);
    // A missing subname is registered under CMO_SUBNAME_NONAME. This must come before the loop
    // below, which looks for the subname among the record's histories.
    cm_set_index_used2(cmop, indexno, subname[0] ? subname : CMO_SUBNAME_NONAME, nullptr, 0, 0, nullptr);
    pars_maybe_char(cmop, '=');
    const double value = pars_dbl(cmop);
    INDEX_INFO *infop = record_of(cmop, indexno);
    infop->cmi_tax_value = value;
    if (subname[0])
        for (INDEX_HIST *hp = infop->cmi_subnamep; hp; hp = hp->cmih_next)
            if (!strcmp(hp->cmih_subname, subname)) hp->cmih_tax_val = value;
}

// Builds one message naming the used indexes of this deal that have no initial value in the
// topmost deal. The text is empty when none is missing.
char *cm_missed_init_indexes_msg(CMO *cmop)
{
    CMO *topp = cm_thread_get_matriarch_cmop(cmop);
    // Without a topmost deal, the deal is checked against its own records.
    if (!topp) topp = cmop;
    /* The topmost deal's records cover the whole catalogue. */
    if (topp->cmo_accept_extended_index_list) cm_fill_deal_extended_index_info(topp);
    std::string text;
    bool fallback = false;
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        const INDEX_INFO *ip = &cmop->cmo_v_index_info[i];
        const int by = ip->cmi_referenced_by_flag;
        // Skips an index whose flag holds nothing but 32, 64 or both (96). A flag such as 36 has
        // another bit set, so that index is still checked.
        if (!ip->cmi_used || by == 32 || by == 64 || by == 96) continue;
        // The same index number is used in both deals; an index that the topmost deal has no
        // record for is passed over.
        const INDEX_INFO *tp = cm_deal_index_info(topp, i);
        if (!tp || tp->cmi_init_value != CMO_INDEX_INIT_UNSET) continue;
        // The lead-in is written once, before the first name; later names follow a comma, as in
        // "need INITIAL INDEX for A, B in topmost deal X".
        text += text.empty() ? " For DEAL_NEW mode need INITIAL INDEX for " : ", ";
        text += tp->cmi_name ? tp->cmi_name : (ip->cmi_name ? ip->cmi_name : "");
        if (tp->cmi_fallback) fallback = true;
    }
    if (!text.empty()) {
        // Added once, however many of the listed indexes have the fallback mark.
        if (fallback) text += " and INITIAL INDEX UNKNOWN";
        text += " in topmost deal ";
        text += deal_name(topp);
    }
    // The local string ends with this function, so the caller receives an allocated copy.
    return norvasys_cpymalloc(text.c_str(), &cmop->cmo_sys, nullptr);
}

namespace {

// Stands in for a true zero read from a section. Stored as 0.0 the month would look unset and a
// later line could overwrite it.
constexpr double kZeroValue = 1e-20;

// Moves a yyyymmdd date to the first of its month: 20240315 becomes 202403, then 20240300, then
// 20240301.
int64_t month01(int64_t date) { return date / 100 * 100 + 1; }

// Gives an empty string for a missing table, an unnamed index or a number out of range, so
// messages can be formatted without a null check.
const char *env_index_name(CMO *cmop, int k)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_names || k < 0 || k >= envp->cmoenv_index_names_cap) return "";
    const char *name = envp->cmoenv_index_names[k];
    return name ? name : "";
}

const char *cur_fname(CMO *cmop)
{
    const char *f = cmopars_ps(cmop)->cmo_pars_fname;
    return f ? f : "";
}

double *new_slots(CMO *cmop, int n)
{
    // At least one slot is allocated, so slot 0 exists even when n is zero or negative.
    auto *v = (double *)norvasys_sizemalloc_exact((int64_t)std::max(n, 1) * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    memset(v, 0, sizeof(double) * (size_t)std::max(n, 1));
    return v;
}

/* Grows the history's vector to n slots, the new ones unset (0.0). */
void grow_hist(CMO *cmop, INDEX_HIST *hp, int n)
{
    // Never shrinks a vector; a request that is already met, including a zero or negative n,
    // changes nothing.
    if (hp->cmih_vindexhist && hp->cmih_max_nindexhist >= n) return;
    double *v = new_slots(cmop, n);
    if (hp->cmih_vindexhist) {
        // The start date does not change here, so the old values keep their slot numbers.
        memcpy(v, hp->cmih_vindexhist, sizeof(double) * (size_t)hp->cmih_max_nindexhist);
        norvasys_free(hp->cmih_vindexhist, 0, &cmop->cmo_sys, nullptr);
    }
    hp->cmih_vindexhist = v;
    hp->cmih_max_nindexhist = n;
}

bool at_section_end(CMO *cmop)
{
    // Looks ahead on a copy of the cursor, so the blanks are still there for the line parser. A
    // line whose first mark is "!" ends the section, as does a null cursor.
    const char *p = cmopars_ps(cmop)->cmo_pars_cursorp;
    while (p && (*p == ' ' || *p == '\t')) p++;
    return !p || *p == '!';
}

/* One line of an INTERNAL_IDX_INFO section. */
void internal_line(CMO *cmop)
{
    // A line has the form index("subname") ASOF date [n] followed by n values, the newest first.
    // The values are put into the subname's history, which starts at its oldest month, so they are
    // stored in reverse order.
    char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
    const int k = cm_pars_index_force(cmop, subname, 1, 0, nullptr);
    const std::string iname = env_index_name(cmop, k);
    if (!subname[0])
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("INTERNAL_IDX_INFO in %s requires %s(\"subinfo\") format.", cur_fname(cmop), iname.c_str())
                      .c_str(),
                  "", "");
    // Registers the subname first, so that the search below can expect to find its history.
    cm_set_index_used2(cmop, k, subname, nullptr, 0, 0, nullptr);
    INDEX_INFO *ip = record_of(cmop, k);
    INDEX_HIST *hp = ip->cmi_subnamep;
    while (hp && strcmp(hp->cmih_subname, subname)) hp = hp->cmih_next;
    if (!hp) {
        // An unnamed subname without a history of its own takes the first history of the index.
        if (!strcmp(subname, CMO_SUBNAME_NONAME) && ip->cmi_subnamep) hp = ip->cmi_subnamep;
        else
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "CM_PARS_INTERNAL_IDX_INFO: internal error-incorrect index subname.", "", "");
    }
    pars_exact(cmop, "ASOF");
    const int64_t asof = month01(pars_date_chk_errlevel(cmop, 0));
    pars_exact_char(cmop, '[');
    const long n = pars_longint(cmop);
    pars_exact_char(cmop, ']');
    if (n < 1)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("INTERNAL_IDX_INFO for %s(\"%s\") in CDU %s expects positive [%d]", iname.c_str(), subname,
                              cur_fname(cmop), (int)n)
                      .c_str(),
                  "", "");
    // Month of the oldest value on the line: ASOF 20240301 with [3] gives 20240101.
    const int64_t first = addmo_yyyymmdd(asof, -(int)(n - 1));
    // Marks the history as read from a section; cm_process_internal_idx_info takes only such
    // histories into the window.
    hp->cmih_source = 2;
    // A history that already has a start date but is not active keeps its values; the rest of the
    // line is left unread.
    if (hp->cmih_start_date && !cm_index_hist_active(hp)) return;
    if (hp->cmih_start_date && hp->cmih_start_date > first && hp->cmih_vindexhist) {
        /* The window starts earlier: the old values move up d slots. The
        ** new vector is sized from the old one's length (later lines may
        ** have grown it past the first line's end). */
        const int d = modiff_yyyymmdd(hp->cmih_start_date, first);
        const int old_n = hp->cmih_max_nindexhist;
        // Ten slots are kept spare for later months. With d 2, 4 old slots and a dated range of 4
        // months, the new size is 16.
        const int new_n = d + 10 + std::max(old_n, modiff_yyyymmdd(hp->cmih_end_date, hp->cmih_start_date) + 1);
        double *v = new_slots(cmop, new_n);
        // The new first month starts as NA; the value loop can still replace it, since NA counts
        // as free there.
        v[0] = NA_VALUE;
        memcpy(v + d, hp->cmih_vindexhist, sizeof(double) * (size_t)old_n);
        norvasys_free(hp->cmih_vindexhist, 0, &cmop->cmo_sys, nullptr);
        hp->cmih_vindexhist = v;
        hp->cmih_max_nindexhist = new_n;
        hp->cmih_start_date = first;
    }
    if (!hp->cmih_start_date || !hp->cmih_vindexhist) {
        if (!hp->cmih_vindexhist) {
            hp->cmih_vindexhist = new_slots(cmop, (int)n);
            hp->cmih_max_nindexhist = (int)n;
        }
        if (!hp->cmih_start_date) hp->cmih_start_date = first;
    }
    const int64_t start = hp->cmih_start_date;
    // Makes room up to the ASOF month: a start of 20240101 and an ASOF of 20240601 need 6 slots.
    // An ASOF before the start asks for none.
    grow_hist(cmop, hp, modiff_yyyymmdd(asof, start) + 1);
    for (long i = 0; i < n; i++) {
        double x;
        if (pars_maybe_word(cmop, "NA")) {
            x = NA_VALUE;
        } else {
            x = pars_dbl(cmop);
            if (x == 0.0) x = kZeroValue;
        }
        // Value 0 belongs to the ASOF month and value n-1 to the oldest one. With a start of
        // 20240101 and an ASOF of 20240301, values 0, 1 and 2 go to slots 2, 1 and 0.
        const int slot = modiff_yyyymmdd(addmo_yyyymmdd(asof, -(int)i), start);
        // The value has already been parsed, so skipping it here does not put the following values
        // out of step.
        if (slot < 0 || slot >= hp->cmih_max_nindexhist) continue;
        double &d = hp->cmih_vindexhist[slot];
        // The first real value of a month stays. Only an unset slot or one below -1000, which
        // includes NA, takes the new value.
        if (d == 0.0 || d < -1000.0) d = x;
    }
    if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_MODERATE && pars_data_remains(cmop))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("INTERNAL_IDX_INFO for %s(\"%s\") in CDU %s expects only %d index values",
                                          iname.c_str(), subname, cur_fname(cmop), (int)n)
                                  .c_str());
    if (!hp->cmih_start_date || hp->cmih_start_date > first) hp->cmih_start_date = first;
    // If the deal's window start is already set, a longer history moves it back; it is never moved
    // forward here.
    if (cmop->cmo_idx_hist_start_month && cmop->cmo_idx_hist_start_month > hp->cmih_start_date)
        cmop->cmo_idx_hist_start_month = hp->cmih_start_date;
    // Only the first line sets the end date. Later lines can fill months beyond it, which is why
    // the vector's own length is used when values are moved above.
    if (!hp->cmih_end_date) hp->cmih_end_date = asof;
    // The message shows the needed date as year and month in four digits: 20050301 is printed as
    // 0503.
    const int64_t need = cmop->cmo_idx_data_need_date;
    if (cmopars_errlevel(cmop) > 0 && need && hp->cmih_start_date > need)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("INTERNAL_IDX_INFO for %s(\"%s\") for %s need data starting from %04d ",
                                          iname.c_str(), subname, cur_fname(cmop), (int)(need / 100 % 10000))
                                  .c_str());
}

/* The INITIAL INDEX value a history starts from when no section was read. */
double initial_value(const INDEX_INFO *ip, const INDEX_HIST *hp)
{
    // Tries the sources from the most specific to the least: the value of the same subname, the
    // value of the index, a value whose subname the index has a history for, then any value that
    // is not NA. NA is returned when all fail.
    for (const INDEX_HIST *ih = ip->cmi_init_subnamep; ih; ih = ih->cmih_next)
        if (!strcmp(ih->cmih_subname, hp->cmih_subname) && ih->cmih_init_val != NA_VALUE) return ih->cmih_init_val;
    if (ip->cmi_init_value != NA_VALUE) return ip->cmi_init_value;
    for (const INDEX_HIST *ih = ip->cmi_init_subnamep; ih; ih = ih->cmih_next) {
        if (ih->cmih_init_val == NA_VALUE) continue;
        for (const INDEX_HIST *h = ip->cmi_subnamep; h; h = h->cmih_next)
            if (!strcmp(h->cmih_subname, ih->cmih_subname)) return ih->cmih_init_val;
    }
    for (const INDEX_HIST *ih = ip->cmi_init_subnamep; ih; ih = ih->cmih_next)
        if (ih->cmih_init_val != NA_VALUE) return ih->cmih_init_val;
    return NA_VALUE;
}

int64_t catalogue_start(CMO *cmop, int k)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    // A result of 0 means no known start date, and the check for missing histories is then skipped
    // for that index.
    if (!envp || !envp->cmoenv_index_recs || k < 0 || k >= envp->cmoenv_index_recs_cap) return 0;
    return envp->cmoenv_index_recs[k].indexrec_start_date;
}

} // namespace

void cm_pars_internal_idx_info(CMO *cmop)
{
    /* The lines are records like any other: a negative value comes in a
    ** {#VERCOMP} guard, which the macro expansion resolves. */
    if (cm_rdrec_v3(cmop, 1, 3, nullptr)) return;
    while (!at_section_end(cmop)) {
        // With the setting at 0 the lines are still read, so the reader reaches the end of the
        // section, but their contents are ignored.
        if (cmop->cmo_use_internal_idx_info != 0) internal_line(cmop);
        if (cm_rdrec_v3(cmop, 1, 3, nullptr)) return;
    }
    // State 2 tells cm_process_internal_idx_info that a section was read through to its end. The
    // early returns above leave the state as it was.
    if (cmop->cmo_use_internal_idx_info == 1) cmop->cmo_use_internal_idx_info = 2;
}

// State 1 means no section was completed, so each history is set up with one month from INITIAL
// INDEX. State 2 works out the window from the histories read. Another state is a fatal error.
int cm_process_internal_idx_info(CMO *cmop)
{
    const int state = cmop->cmo_use_internal_idx_info;
    if (state == 1) {
        // State 3 is not accepted above, so this setup cannot be run a second time for the deal.
        cmop->cmo_use_internal_idx_info = 3;
    } else if (state == 2) {
        cmop->cmo_idx_hist_state = 2;
        cmop->cmo_idx_hist_ready = 1;
    } else {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "CM_PROCESS_INTERNAL_IDX_INFO: internal error-incorrect use.", "", "");
    }
    cmop->cmo_idx_hist_source = 2;
    // Zero means that no date has been found yet.
    int64_t earliest_start = 0, earliest_end = 0, latest_end = 0;
    for (int k = 0; k < cmop->cmo_n_index_info; k++) {
        INDEX_INFO *ip = &cmop->cmo_v_index_info[k];
        if (!ip->cmi_used) continue;
        for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next) {
            if (state == 1) {
                hp->cmih_col_missing = 0;
                // An inactive history that already has values is kept as it is.
                if (!cm_index_hist_active(hp) && hp->cmih_vindexhist) continue;
                const int64_t m = cmop->cmo_first_cdu_month;
                hp->cmih_start_date = hp->cmih_end_date = m;
                // An existing vector is reused; only its slot 0 is overwritten, and both dates are
                // set to the one month.
                if (!hp->cmih_vindexhist) {
                    hp->cmih_vindexhist = new_slots(cmop, 1);
                    hp->cmih_max_nindexhist = 1;
                }
                const double v = initial_value(ip, hp);
                hp->cmih_vindexhist[0] = v;
                if (v == NA_VALUE && cmopars_errlevel(cmop) >= CM_ERRLEVEL_SERIOUS) {
                    const std::string iname = env_index_name(cmop, k);
                    cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                          cmopars_fmt("USE_INTERNAL_IDX_INFO for %s requires INITIAL INDEX %s in CDI file ",
                                                      deal_name(cmop), iname.c_str())
                                              .c_str());
                    // The record is taken from the deal's vector again after the report, before
                    // the loop goes on with it.
                    ip = &cmop->cmo_v_index_info[k];
                }
                earliest_start = earliest_end = latest_end = m;
                continue;
            }
            if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
                // Only slot 0, the history's first month, is tested; NA in later months does not
                // count as missing.
                const bool no_value = !hp->cmih_vindexhist || hp->cmih_vindexhist[0] == NA_VALUE;
                const int64_t known = catalogue_start(cmop, k);
                const int by = ip->cmi_referenced_by_flag;
                const bool iac = !strcmp(hp->cmih_subname, CMO_SUBNAME_IAC);
                // True when the CMO_SUBNAME_IAC history shares the index with other histories,
                // which exempts it from the report. As the index's only history it is checked like
                // the others.
                const bool iac_alone = iac && !(hp == ip->cmi_subnamep && !hp->cmih_next);
                /* Histories kept in the update files from February 2008 on. */
                if (no_value && known && known <= cmop->cmo_latest_cdu_date && cmop->cmo_latest_cdu_date >= 20080201 &&
                    by != 4 && by != 16 && by != 20 && hp->cmih_use != 8 && !iac_alone) {
                    const std::string iname = env_index_name(cmop, k);
                    cmopars_graded_errdie(
                        cmop, CM_ERRLEVEL_EXTENDED,
                        cmopars_fmt("For deal %.200s subname %s(\"%s\") not found in INTERNAL_IDX_INFO in CDU",
                                    deal_name(cmop), iname.c_str(), hp->cmih_subname)
                            .c_str());
                    ip = &cmop->cmo_v_index_info[k];
                }
            }
            // Histories from another source do not affect the deal's window.
            if (hp->cmih_source == 2) {
                hp->cmih_col_missing = 0;
                if (hp->cmih_start_date && (!earliest_start || hp->cmih_start_date < earliest_start))
                    earliest_start = hp->cmih_start_date;
                if (hp->cmih_end_date && (!earliest_end || hp->cmih_end_date < earliest_end))
                    earliest_end = hp->cmih_end_date;
                if (hp->cmih_end_date && hp->cmih_end_date > latest_end) latest_end = hp->cmih_end_date;
            }
        }
    }
    // Sets the one-month window even when the loop met no used index.
    if (state == 1) {
        const int64_t m = cmop->cmo_first_cdu_month;
        earliest_start = earliest_end = latest_end = m;
    }
    // The window runs from the earliest start to the earliest end. Ends of 20240301 and 20240601
    // give the end month 20240301 and a difference of 3 months.
    cmop->cmo_idx_hist_start_month = earliest_start;
    cmop->cmo_idx_hist_end_month = earliest_end;
    // Without any dated history the difference is 0.
    const int nmos = earliest_end && latest_end ? modiff_yyyymmdd(latest_end, earliest_end) : 0;
    cmop->cmo_idx_end_nmos = nmos;
    return nmos;
}

// Live values win over saved ones: a saved value is used only where the live month is unset or NA.
// The merge can also lengthen the live history to cover the saved range, and an empty one takes
// over that range. The saved vector itself is left in place.
void cmo_process_saved_internal_idx_hist(CMO *cmop)
{
    for (int k = 0; k < cmop->cmo_n_index_info; k++) {
        INDEX_INFO *ip = &cmop->cmo_v_index_info[k];
        if (!ip->cmi_used) continue;
        for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next)
            if (hp->cmih_saved_vindexhist)
                cmo_merge_vectors_with_start_dates(cmop, &hp->cmih_vindexhist, &hp->cmih_max_nindexhist,
                                                   &hp->cmih_start_date, &hp->cmih_end_date, hp->cmih_saved_vindexhist,
                                                   hp->cmih_saved_n, hp->cmih_saved_start_date,
                                                   hp->cmih_saved_end_date, 1);
    }
}
