/*
** Additional information about a tranche's place in the deal's structure:
** the tranches it supports, that support it, that are pari passu with it
** and senior to it, and its structural balances (codes 174, 175, 195, 196,
** 205, 206 and 215); the exchanges it takes part in (179); whether a block
** or a class lies inside a class (188); and the tranches' original and
** current balances as they make up the deal's balance (120 and 121).
**
** Nothing here changes the deal. The lists the queries allocate are freed
** within the request; the results live in the deal's result buffers.
*/
#include <cstring>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/addlinfo/cmoaddlinfo_credit.h"
#include "engine/load/cmoinfo.h"
#include "engine/period/cmopay_related.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "engine/records/groups/cmomember.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kAllButInt = 2 | 4 | 8 | 16 | 32; /* the input check's ptr, str, date, dbl and pip */
constexpr int kAll = 1 | kAllButInt;
constexpr int kPerTranche = 0x20; /* cmo_calc_bals: tranche by tranche */

/* Frees a list a query allocated, on every way out. */
struct QueryList {
    CMO *c;
    int *v = nullptr;
    explicit QueryList(CMO *cmop) : c(cmop) {}
    QueryList(const QueryList &) = delete;
    QueryList &operator=(const QueryList &) = delete;
    ~QueryList()
    {
        if (v) norvasys_free(v, 0, &c->cmo_sys, nullptr);
    }
};

const char *list_word(int code)
{
    switch (code) {
    case QELMADDLINFO_TR_SUPPORTED_TRANCHES:
    case QELMADDLINFO_TR_SUPPORTED_TRANCHES_CHECKED: return "supported";
    case QELMADDLINFO_TR_SUPPORTING_TRANCHES:
    case QELMADDLINFO_TR_SUPPORTING_TRANCHES_CHECKED: return "supporting";
    case QELMADDLINFO_TR_PARI_PASSU_TRANCHES: return "pari-passu";
    default: return "senior";
    }
}

/* Codes 174, 175, 195, 196, 205, 206 and 215. */
int related(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    const bool checked = code == QELMADDLINFO_TR_PARI_PASSU_TRANCHES || code == QELMADDLINFO_TR_SENIOR_TRANCHES ||
                         code == QELMADDLINFO_TR_SUPPORTED_TRANCHES_CHECKED ||
                         code == QELMADDLINFO_TR_SUPPORTING_TRANCHES_CHECKED;
    const bool structural = code == QELMADDLINFO_TR_STRUCTURAL_BALANCES;
    if (checked) {
        if (cm_addlinfo_fail_inputs(cmop, infop, kAllButInt)) return 1;
        if (infop->inpval_int & ~QELMADDLINFO_INPVAL_CREDIT_SUPPORT_GROUP_DIRECTED)
            return cm_addlinfo_fail(cmop, infop, "Invalid inpval_int value passed - %d", infop->inpval_int);
    } else if (structural) {
        if (cm_addlinfo_fail_inputs(cmop, infop, kAll)) return 1;
        if (!cmop->cmo_credsupp_reporting_limited)
            return cm_addlinfo_fail(cmop, infop, "%s",
                                    "Can only be called for deals that have "
                                    "CREDIT_SUPPORT_REPORTING_LIMITED");
    }
    if (!cmop->cmo_has_loss_model)
        return cm_addlinfo_fail(cmop, infop, "%s", "Credit support is not meaningful for deals without losses");
    TRANCHE *trp = cm_addlinfo_tranche(cmop, infop, addl_info_no);
    if (!trp) return 1;
    auto *amounts = static_cast<double *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VDBL, sizeof(double) * 8));
    std::memset(amounts, 0, sizeof(double) * 8);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VDBL, amounts);
    infop->retval_ptr = qelmp;
    if (structural) {
        infop->retval_ptr = nullptr;
        if (cm_get_tr_structural_balances(cmop, trp, amounts) != 0)
            return cm_addlinfo_fail(cmop, infop, "%s", "Structural balances not available");
        return 0;
    }
    const int gd = infop->inpval_int;
    int count = 0;
    QueryList list(cmop);
    int r;
    switch (code) {
    case QELMADDLINFO_TR_SUPPORTED_TRANCHES:
    case QELMADDLINFO_TR_SUPPORTED_TRANCHES_CHECKED:
        r = cm_get_supported_tranches(cmop, trp, gd, &count, &list.v, &infop->retval_ptr);
        break;
    case QELMADDLINFO_TR_SUPPORTING_TRANCHES:
    case QELMADDLINFO_TR_SUPPORTING_TRANCHES_CHECKED:
        r = cm_get_supporting_tranches(cmop, trp, gd, &count, &list.v, &infop->retval_ptr, amounts);
        break;
    case QELMADDLINFO_TR_PARI_PASSU_TRANCHES:
        r = cm_get_pari_passu_tranches(cmop, trp, gd, &count, &list.v, &infop->retval_ptr, amounts);
        break;
    default: r = cm_get_senior_tranches(cmop, trp, gd, &count, &list.v, &infop->retval_ptr, amounts); break;
    }
    if (r != 0) return cm_addlinfo_fail(cmop, infop, "List of %s tranches not available", list_word(code));
    infop->retval_int = count;
    auto *v = static_cast<int32_t *>(
        cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)(count > 0 ? count : 1)));
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
    for (int i = 0; i < count && list.v; i++) v[i] = list.v[i];
    return 0;
}

/* Code 179. */
int exchanges(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    TRANCHE *trp = nullptr;
    if (addl_info_no != -1 && !(trp = cm_addlinfo_tranche(cmop, infop, addl_info_no))) return 1;
    int count = 0;
    EXCHANGE **list = nullptr;
    struct Free {
        CMO *c;
        EXCHANGE **&l;
        ~Free()
        {
            if (l) norvasys_free(l, 0, &c->cmo_sys, nullptr);
        }
    } give{cmop, list};
    if (cm_get_tr_exchanges(cmop, trp, &count, &list) != 0) {
        if (trp) return cm_addlinfo_fail(cmop, infop, "Could not get exchange info for tranche %s", trp->t_name);
        return cm_addlinfo_fail(cmop, infop, "%s", "Could not get exchange info");
    }
    infop->retval_int = count;
    auto *v =
        static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(count > 0 ? count : 1)));
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
    for (int i = 0; i < count && list; i++) v[i] = list[i];
    return 0;
}

/* Code 188. The class asked about must be one of the deal's own: the
** host's pointer is matched against the deal's classes before its number
** is read, so that a stale or foreign pointer is refused, not followed. */
int is_in_class(CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    if (!infop->inpval_ptr) return cm_addlinfo_fail(cmop, infop, "%s", "bad inpval_ptr");
    const CLASS *asked = nullptr;
    for (CLASS *c = cmop->cmo_first_classp; c && !asked; c = c->class_nextp)
        if (c == infop->inpval_ptr) asked = c;
    if (!asked) return cm_addlinfo_fail(cmop, infop, "%s", "bad inpval_ptr");
    const int classno = asked->class_no;
    switch (infop->inpval_int) {
    case 1:
        if (addl_info_no < 1 || addl_info_no > cmop->cmo_nblocks)
            return cm_addlinfo_fail(cmop, infop, "bad blockno %d", addl_info_no);
        infop->retval_int = cm_block_is_in_class(cmop, addl_info_no, classno);
        return 0;
    case 2:
        if (addl_info_no < 1 || addl_info_no > cmop->cmo_nclasses)
            return cm_addlinfo_fail(cmop, infop, "bad classno %d", addl_info_no);
        infop->retval_int = cm_class_is_in_class(cmop, addl_info_no, classno);
        return 0;
    default: return cm_addlinfo_fail(cmop, infop, "bad inpval_int %d", infop->inpval_int);
    }
}

/* Codes 120 and 121: per tranche number whether it counts toward the
** deal's balance and its part of it. */
int balances_by_tranche(CMO *cmop, QELM_ADDL_INFO *infop, int code)
{
    const int n = cmop->cmo_ntranches + 1;
    infop->retval_int = n;
    auto *flags = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)n));
    auto *amounts = static_cast<double *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VDBL, sizeof(double) * (size_t)n));
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, flags);
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VDBL, amounts);
    std::memset(flags, 0, sizeof(int32_t) * (size_t)n);
    std::memset(amounts, 0, sizeof(double) * (size_t)n);
    /* The computation marks and sums by the tranches' places in the deal's
    ** list; they are put at the tranches' numbers here. */
    int places = 0;
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) places++;
    std::vector<double> marks((size_t)places + 1, 0.0), sums((size_t)places + 1, 0.0);
    infop->retval_dbl =
        cmo_calc_bals(cmop, kPerTranche, code == QELMADDLINFO_TR_ORIG_BALS ? 1 : 2, marks.data(), sums.data());
    int i = 0;
    for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next, i++) {
        const int no = t->t_trancheno;
        if (no < 0 || no >= n) continue;
        if (marks[(size_t)i] != 0) flags[no] = 1;
        amounts[no] += sums[(size_t)i];
    }
    return 0;
}

} // namespace

int cm_addlinfo_credit_related_codes(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int code, int addl_info_no)
{
    switch (code) {
    case QELMADDLINFO_TR_SUPPORTED_TRANCHES:
    case QELMADDLINFO_TR_SUPPORTING_TRANCHES:
    case QELMADDLINFO_TR_PARI_PASSU_TRANCHES:
    case QELMADDLINFO_TR_SENIOR_TRANCHES:
    case QELMADDLINFO_TR_SUPPORTED_TRANCHES_CHECKED:
    case QELMADDLINFO_TR_SUPPORTING_TRANCHES_CHECKED:
    case QELMADDLINFO_TR_STRUCTURAL_BALANCES: return related(qelmp, cmop, infop, code, addl_info_no);
    case QELMADDLINFO_TR_EXCHANGES: return exchanges(cmop, infop, addl_info_no);
    case QELMADDLINFO_IS_IN_CLASS: return is_in_class(cmop, infop, addl_info_no);
    case QELMADDLINFO_TR_ORIG_BALS:
    case QELMADDLINFO_TR_CUR_BALS: return balances_by_tranche(cmop, infop, code);
    default: return -1;
    }
}
