/*
** A tranche's ratings by one agency (codes 10-13 at issue, 46-49 latest),
** the identifiers a host sets on it (code 202) and its CSI codes, exchange
** dates, balance reductions, original coupon and full name (code 217).
**
** Code 202 changes the tranche's CUSIP, ISIN and CSI lists at once and
** keeps the CUSIP, ISIN, Bloomberg identifier and ticker as delayed
** settings (t_delayed_tr_info, entries 1 to 4), which the alternate
** identifier tables match when the host asks for them.
**
** Owns nothing beyond the tranche's delayed settings (freed with the
** tranche); results live in the deal's result buffers.
*/
#include <cstring>

#include "engine/addlinfo/cmoaddlinfo_hpi.h"
#include "engine/records/cmobts.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

char kNa[] = "NA";

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

/* The position of environment agency number a in the deal's list of used
** agencies; -1 when the deal does not use it. */
int used_position(const CMO *cmop, int a)
{
    for (int j = 0; j < cmop->cmo_n_used_rating_agencies; j++)
        if (cmop->cmo_used_rating_agencies[j] == a) return j;
    return -1;
}

int rating(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp, int code)
{
    static const char *const codes[4] = {"MD", "SP", "DP", "FT"};
    const bool latest = code >= QELMADDLINFO_TR_RATING_MD;
    const char *agency = codes[code - (latest ? QELMADDLINFO_TR_RATING_MD : QELMADDLINFO_TR_ORIG_RATING_MD)];
    char **v = latest ? trp->t_cur_ratings : trp->t_cdi_ratings;
    const char *text = kNa;
    if (cmop->cmo_used_rating_agencies && v) {
        int a = -1;
        const bool found = cm_get_rating_agencyp_choice_TS(cm_cmoenvp(cmop), cmop, agency, &a, 0, nullptr, nullptr) &&
                           a >= 0;
        /* The vectors are indexed by agency number until the handle
        ** renumbers them by position in the used list. */
        const int pos = found ? used_position(cmop, a) : -1;
        const int slot = !found ? -1 : cmop->cmo_ratings_by_position ? pos : a;
        const char *r = slot >= 0 && slot < trp->t_n_rating_agencies ? v[slot] : nullptr;
        const bool used = cmop->cmo_make_all_rating_agencies != 0 || pos >= 0;
        if (r && used) text = r;
    }
    cm_addlinfo_str(cmop, infop, text);
    return 0;
}

/* Puts text first in the list: appended when missing, then swapped with the
** first entry. */
void put_first(CMO *cmop, char ***listp, int32_t *countp, const char *text)
{
    cm_add_unique_string_to_vector(cmop, listp, countp, text, 2); /* the readers' step */
    char **list = *listp;
    for (int i = 1; i < *countp; i++)
        if (list[i] && strcmp(list[i], text) == 0) {
            char *first = list[0];
            list[0] = list[i];
            list[i] = first;
            break;
        }
}

int set_info(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    const int which = infop->inpval_int;
    if (which < 1 || which > 5)
        return cm_addlinfo_fail(cmop, infop, "%s", "QELMADDLINFO_SET_TR_INFO: Invalid inpval_int value passed  ");
    const char *s = infop->inpval_str;
    switch (which) {
    case 1:
        if (!s || strlen(s) > 9)
            return cm_addlinfo_fail(cmop, infop, "%s",
                                    "QELMADDLINFO_SET_TR_INFO/SET_TR_CUSIP: Invalid inpval_str value passed  ");
        snprintf(trp->t_cusip, sizeof trp->t_cusip, "%s", s);
        snprintf(trp->t_used_cusip, sizeof trp->t_used_cusip, "%s", s);
        break;
    case 2:
        if (!s || strlen(s) > 12)
            return cm_addlinfo_fail(cmop, infop, "%s",
                                    "QELMADDLINFO_SET_TR_INFO/SET_TR_ISIN: Invalid inpval_str value passed  ");
        put_first(cmop, &trp->t_isins, &trp->t_n_isins, s);
        break;
    case 5:
        if (!s || strlen(s) > 9)
            return cm_addlinfo_fail(cmop, infop, "%s",
                                    "QELMADDLINFO_SET_TR_INFO/SET_TR_CSI: Invalid inpval_str value passed  ");
        put_first(cmop, &trp->t_csis, &trp->t_n_csis, s);
        return 0;
    default: break;
    }
    if (!s)
        return cm_addlinfo_fail(
            cmop, infop, "%s",
            "QELMADDLINFO_SET_TR_INFO/SET_TR_BBGID|SET_TR_BBGTK|SET_TR_ISIN|SET_TR_CUSIP: Invalid inpval_str value passed  ");
    if (!trp->t_delayed_tr_info) {
        trp->t_delayed_tr_info =
            static_cast<char **>(norvasys_sizemalloc_exact((int64_t)sizeof(char *) * CMO_N_DELAYED_TR_INFO, sys_of(cmop), nullptr));
        memset(trp->t_delayed_tr_info, 0, sizeof(char *) * CMO_N_DELAYED_TR_INFO);
    }
    char *&slot = trp->t_delayed_tr_info[which];
    if (slot) norvasys_free(slot, 0, sys_of(cmop), nullptr);
    slot = norvasys_cpymalloc(s, sys_of(cmop), nullptr);
    return 0;
}

int get_info(CMO *cmop, QELM_ADDL_INFO *infop, TRANCHE *trp)
{
    switch (infop->inpval_int) {
    case 1: {
        const int n = trp->t_csis && trp->t_n_csis > 0 ? trp->t_n_csis : 0;
        infop->retval_int = n;
        if (n > 0) {
            auto **v = static_cast<char **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VSTR, sizeof(char *) * (size_t)(n + 1)));
            for (int i = 0; i < n; i++) v[i] = trp->t_csis[i];
            cm_addlinfo_show(cmop, infop, ADDL_SLOT_VSTR, v);
            cm_addlinfo_str(cmop, infop, trp->t_csis[0]);
        }
        return 0;
    }
    case 2: {
        const int n = trp->t_refi_dates && trp->t_n_refi > 0 ? trp->t_n_refi : 0;
        infop->retval_int = n;
        if (n > 0) {
            auto *dates = static_cast<int64_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VLONG, sizeof(int64_t) * (size_t)(n + 1)));
            auto *roles = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)(n + 1)));
            for (int i = 0; i < n; i++) {
                dates[i] = trp->t_refi_dates[i];
                roles[i] = trp->t_refi_roles ? trp->t_refi_roles[i] : 0;
            }
            cm_addlinfo_show(cmop, infop, ADDL_SLOT_VLONG, dates);
            cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, roles);
        }
        return 0;
    }
    case 3: infop->retval_ptr = trp->t_pbbr_structure ? cm_tr_pbbr_list(cmop, trp) : nullptr; return 0;
    case 4: infop->retval_dbl = trp->t_orig_coupon; return 0;
    case 5: cm_addlinfo_str(cmop, infop, trp->t_full_name); return 0;
    default:
        return cm_addlinfo_fail(cmop, infop, "%s", "QELMADDLINFO_GET_TR_INFO: Invalid inpval_int value passed  ");
    }
}

} // namespace

int cm_addlinfo_trid_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    (void)qelmp;
    const bool ratings = (code >= QELMADDLINFO_TR_ORIG_RATING_MD && code <= QELMADDLINFO_TR_ORIG_RATING_FT) ||
                         (code >= QELMADDLINFO_TR_RATING_MD && code <= QELMADDLINFO_TR_RATING_FT);
    if (!ratings && code != QELMADDLINFO_SET_TR_INFO && code != QELMADDLINFO_GET_TR_INFO) return -1;
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    if (ratings) return rating(cmop, infop, trp, code);
    return code == QELMADDLINFO_SET_TR_INFO ? set_info(cmop, infop, trp) : get_info(cmop, infop, trp);
}
