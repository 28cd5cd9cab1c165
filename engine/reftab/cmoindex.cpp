/*
** Index records of the deal text: INITIAL INDEX (the current value of an
** index or of one of its subnames) and TAX_INDEX (the value of tax
** calculations), the list of indexes that lack an initial value in the
** topmost deal, and the merge of dated monthly index histories.
** INTERNAL_IDX_INFO is not built yet and raises "<function>: not yet
** supported".
*/
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoidx.h"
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

constexpr double NA_VALUE = -1007.0;

} // namespace

void cmo_merge_vectors_with_start_dates(CMO *cmop, double **vectp, int32_t *np, int64_t *startp, int64_t *endp,
                                        const double *src, int32_t src_n, int64_t src_start, int64_t src_end,
                                        int gaps_only)
{
    if (!src || src_n <= 0 || src_start <= 0 || src_end < src_start) return;
    if (!*vectp || *np <= 0 || *startp <= 0) {
        /* 1: an empty target takes the source's range. */
        const int32_t n = std::min<int32_t>(src_n, modiff_yyyymmdd(src_end, src_start) + 1);
        if (*vectp) norvasys_free(*vectp, 0, &cmop->cmo_sys, nullptr);
        *vectp = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        memcpy(*vectp, src, (size_t)n * sizeof(double));
        *np = n;
        *startp = src_start;
        *endp = addmo_yyyymmdd(src_start, n - 1);
        return;
    }
    /* 2: the range grows to the earlier start and the later end. */
    const int64_t start = std::min(*startp, src_start), end = std::max(*endp, src_end);
    const int32_t need = modiff_yyyymmdd(end, start) + 1;
    if (start != *startp || need > *np) {
        double *v = (double *)norvasys_sizemalloc_exact((int64_t)need * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
        memset(v, 0, (size_t)need * sizeof(double));
        const int32_t off = modiff_yyyymmdd(*startp, start);
        const int32_t count = std::min(*np, modiff_yyyymmdd(*endp, *startp) + 1);
        if (count > 0) memcpy(v + off, *vectp, (size_t)count * sizeof(double));
        norvasys_free(*vectp, 0, &cmop->cmo_sys, nullptr);
        *vectp = v;
        *np = need;
    }
    /* 3: month by month. */
    double *v = *vectp;
    const int32_t off = modiff_yyyymmdd(src_start, start);
    const int32_t months = std::min(src_n, modiff_yyyymmdd(src_end, src_start) + 1);
    for (int32_t i = 0; i < months && off + i < *np; ++i) {
        double &d = v[off + i];
        const double x = src[i];
        if (gaps_only) {
            if (d == 0.0 || d == NA_VALUE) d = x;
        } else if (x == NA_VALUE && d == 0.0) {
            d = NA_VALUE;
        } else if (d < x) {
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

bool checking12(CMO *cmop) { return cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED; }

} // namespace

void cm_pars_initindex(CMO *cmop)
{
    char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
    const int indexno = cm_pars_index_force(cmop, subname, 1, 0, nullptr);
    INDEX_INFO *infop = record_of(cmop, indexno);
    pars_maybe_char(cmop, '=');
    if (pars_maybe_word(cmop, "TRIGGER")) {
        infop->cmi_trigger = 1;
        return;
    }
    const double value = pars_dbl(cmop);
    infop = record_of(cmop, indexno);
    const char *iname = infop->cmi_name ? infop->cmi_name : "";
    if (!subname[0]) {
        if (checking12(cmop) && infop->cmi_init_value != CMO_INDEX_INIT_UNSET && infop->cmi_init_value != value &&
            cmop->cmo_accept_extended_index_list)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("For deal %.200s duplicated INITIAL INDEX for %s", deal_name(cmop), iname)
                                      .c_str());
        infop = record_of(cmop, indexno);
        infop->cmi_init_value = value;
    } else {
        INDEX_HIST **linkp = &infop->cmi_init_subnamep;
        while (*linkp && strcmp((*linkp)->cmih_subname, subname)) linkp = &(*linkp)->cmih_next;
        if (*linkp) {
            if (checking12(cmop)) {
                const std::string name = iname;
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("For deal %.200s duplicated INITIAL INDEX for %s(\"%s\")",
                                                  deal_name(cmop), name.c_str(), subname)
                                          .c_str());
                infop = record_of(cmop, indexno);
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
    if (infop->cmi_n_init_values < 1) infop->cmi_n_init_values = 1;
    if (pars_maybe_word(cmop, "FOR")) (void)pars_longint(cmop);
    if (checking12(cmop) && pars_peek_len(cmop, "PROXY"))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "Proxy index not allowed for INITIAL INDEX.");
}

void cm_pars_taxindex(CMO *cmop)
{
    char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
    const int indexno = cm_pars_index_force(cmop, subname, 1, 0, nullptr);
    record_of(cmop, indexno);
    cm_set_index_used2(cmop, indexno, subname[0] ? subname : CMO_SUBNAME_NONAME, nullptr, 0, 0, nullptr);
    pars_maybe_char(cmop, '=');
    const double value = pars_dbl(cmop);
    INDEX_INFO *infop = record_of(cmop, indexno);
    infop->cmi_tax_value = value;
    if (subname[0])
        for (INDEX_HIST *hp = infop->cmi_subnamep; hp; hp = hp->cmih_next)
            if (!strcmp(hp->cmih_subname, subname)) hp->cmih_tax_val = value;
}

char *cm_missed_init_indexes_msg(CMO *cmop)
{
    CMO *topp = cm_thread_get_matriarch_cmop(cmop);
    if (!topp) topp = cmop;
    /* The topmost deal's records cover the whole catalogue. */
    if (topp->cmo_accept_extended_index_list) cm_fill_deal_extended_index_info(topp);
    std::string text;
    bool fallback = false;
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        const INDEX_INFO *ip = &cmop->cmo_v_index_info[i];
        const int by = ip->cmi_referenced_by_flag;
        if (!ip->cmi_used || by == 32 || by == 64 || by == 96) continue;
        const INDEX_INFO *tp = cm_deal_index_info(topp, i);
        if (!tp || tp->cmi_init_value != CMO_INDEX_INIT_UNSET) continue;
        text += text.empty() ? " For DEAL_NEW mode need INITIAL INDEX for " : ", ";
        text += tp->cmi_name ? tp->cmi_name : (ip->cmi_name ? ip->cmi_name : "");
        if (tp->cmi_fallback) fallback = true;
    }
    if (!text.empty()) {
        if (fallback) text += " and INITIAL INDEX UNKNOWN";
        text += " in topmost deal ";
        text += deal_name(topp);
    }
    return norvasys_cpymalloc(text.c_str(), &cmop->cmo_sys, nullptr);
}

void cm_pars_internal_idx_info(CMO *cmop)
{
    cm_not_yet_supported(cmop, "cm_pars_internal_idx_info");
}
