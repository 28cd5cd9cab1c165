/*
** The forbearance of a loan and the leases of a WB asset, set by the host.
** Forbearance: the TOTAL amount (the parts keep their proportions), the
** amount of one treatment, and the loan's treatment. The servicing record keeps stored amounts and a scale; the
** current amount of a part is its stored amount times the scale, and each
** change is kept by rescaling against the stored TOTAL.
**
** The leases of a WB asset's income set by the host: an install puts the
** host's chain of lease records (the copies it was given, then any records
** it chained behind them) in force in place of the income's own; a reset
** puts the own records back, restores the copies the host was given and
** drops the entries an install added. The whole chain is checked, its
** order against the entries and its leases for completeness, before any
** record is switched: a refused install leaves the leases as they were.
*/
#include "engine/addlinfo/cmoaddlinfo_setpi_forb.h"

#include <unordered_set>
#include <vector>

#include "engine/addlinfo/cmoaddlinfo_expr.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/runtime/cmoerr.h"

namespace {

enum : int { IN_PTR = 2, IN_STR = 4, IN_DATE = 8, IN_DBL = 16 };
enum : int { PART_TOTAL = 0, PART_AS_LOSS = 1, PART_AS_NONPBAL = 2 };

CMO_PISERV_INFO *explicit_servp(CMO *cmop, POOL_INFO *pip)
{
    if (!pip->pi_servp) cm_malloc_piservp(cmop, pip);
    CMO_PISERV_INFO *sp = pip->pi_servp;
    sp->cmpiserv_flags2 &= ~PISERV2_PLACEHOLDER;
    sp->cmpiserv_flags |= PISERV_TERMS_GIVEN;
    return sp;
}

int set_amount(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int selector)
{
    const int k = selector == SET_PI_FORBEARANCE_AMT ? PART_TOTAL : infop->inpval_int;
    if (selector == SET_PI_FORBEARANCE_AMT_BY_TREATMENT && cm_addlinfo_fail_inputs(cmop, infop, IN_PTR | IN_STR | IN_DATE))
        return 1;
    if (!cmop->cmo_has_loss_model)
        return cm_addlinfo_fail(cmop, infop, "SET_PI_FORBEARANCE_AMT can't be set on deal without loss");
    const double a = infop->inpval_dbl < 0.0 ? 0.0 : infop->inpval_dbl;
    CMO_PISERV_INFO *sp = explicit_servp(cmop, pip);
    double *stored[3] = {&sp->cmpiserv_forbear_total, &sp->cmpiserv_forbear_as_loss, &sp->cmpiserv_forbear_as_nonpbal};
    double c[3];
    for (int i = 0; i < 3; i++) c[i] = *stored[i] * sp->cmpiserv_forbear_factor;
    const double old_total = *stored[PART_TOTAL];
    auto set_part = [&](int j) {
        c[PART_TOTAL] = c[PART_TOTAL] - c[j] + a;
        c[j] = a;
    };
    if (k == PART_AS_LOSS || k == PART_AS_NONPBAL) {
        set_part(k);
    } else if (k == PART_TOTAL) {
        if (!(c[PART_TOTAL] > 0.0) && old_total > 0.0)
            for (int i = 0; i < 3; i++) c[i] = *stored[i];
        if (c[PART_TOTAL] > 0.0) {
            const double f = a / c[PART_TOTAL];
            for (double &v : c) v *= f;
        } else {
            const int treatment = sp->cmpiserv_forbear_method  ? sp->cmpiserv_forbear_method
                                  : cmop->cmo_forbearance_treatment ? cmop->cmo_forbearance_treatment
                                                                    : (int)PART_AS_NONPBAL;
            set_part(treatment == PART_AS_LOSS ? PART_AS_LOSS : PART_AS_NONPBAL);
        }
    }
    double scale = 1.0;
    if (old_total > 0.0) {
        scale = c[PART_TOTAL] / old_total;
        if (!(scale > 0.0)) {
            sp->cmpiserv_forbear_factor = scale;
            return 0;
        }
    }
    sp->cmpiserv_forbear_factor = scale;
    for (int i = 0; i < 3; i++) *stored[i] = c[i] / scale;
    return 0;
}

int set_treatment(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_PTR | IN_STR | IN_DATE | IN_DBL)) return 1;
    if (!cmop->cmo_has_loss_model)
        return cm_addlinfo_fail(cmop, infop, "SET_PI_FORBEARANCE_TREATMENT can't be set on deal without loss");
    const int t = infop->inpval_int;
    if (t < 0 || t > 2) return cm_addlinfo_fail(cmop, infop, "SET_PI_FORBEARANCE_TREATMENT: bad inpval_int");
    explicit_servp(cmop, pip)->cmpiserv_forbear_method = (unsigned char)t;
    return 0;
}

constexpr const char *kDamaged = "QELMADDLINFO_SET_PI_INFO: SET_PI_WB_INFO_LEASE input LEASE list damaged";

/* Entries an install appends, freed unless they were linked in. */
struct AddedEntries {
    CMO *cmop;
    std::vector<PI_WB_LEASE *> v;
    ~AddedEntries()
    {
        for (PI_WB_LEASE *l : v) norvasys_free(l, sizeof *l, &cmop->cmo_sys, nullptr);
    }
};

int install_leases(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, PI_WB_INCOME *in, PI_WB_LEASE *anchor)
{
    /* The host's chain against the entries, record by record; a record met
    ** twice would make the chain in force endless. */
    std::unordered_set<const PI_WB_LEASE *> seen;
    PI_WB_LEASE *host = anchor;
    for (const PI_WB_LEASE *e = in->inc_leases; e; e = e->lease_next, host = host->lease_next)
        if (!host || e->lease_handed_outp != host || !seen.insert(host).second)
            return cm_addlinfo_fail(cmop, infop, "%s", kDamaged);
    AddedEntries added{cmop, {}};
    for (PI_WB_LEASE *h = host; h; h = h->lease_next) {
        if (!seen.insert(h).second) return cm_addlinfo_fail(cmop, infop, "%s", kDamaged);
        auto *e = static_cast<PI_WB_LEASE *>(norvasys_sizemalloc_exact(sizeof(PI_WB_LEASE), &cmop->cmo_sys, nullptr));
        added.v.push_back(e);
        e->lease_next = e; /* not in the list until every check passed */
        e->lease_added = 1;
        e->lease_handed_outp = e->lease_in_forcep = h;
    }
    /* The leases that would be in force; an incomplete one raises. */
    cm_QA_lease_list(cmop, pip, anchor);
    for (PI_WB_LEASE *e = in->inc_leases; e; e = e->lease_next) e->lease_in_forcep = e->lease_handed_outp;
    PI_WB_LEASE **linkp = &in->inc_leases;
    while (*linkp) linkp = &(*linkp)->lease_next;
    for (PI_WB_LEASE *e : added.v) {
        e->lease_next = nullptr;
        *linkp = e;
        linkp = &e->lease_next;
    }
    added.v.clear();
    return 0;
}

void reset_leases(CMO *cmop, PI_WB_INCOME *in)
{
    /* The added entries go first, so that no restored copy is left
    ** pointing at one of them through its next field. */
    PI_WB_LEASE **linkp = &in->inc_leases;
    while (*linkp && !(*linkp)->lease_added) linkp = &(*linkp)->lease_next;
    PI_WB_LEASE *rest = *linkp;
    *linkp = nullptr;
    while (rest) {
        PI_WB_LEASE *next = rest->lease_next;
        norvasys_free(rest, sizeof *rest, &cmop->cmo_sys, nullptr);
        rest = next;
    }
    for (PI_WB_LEASE *e = in->inc_leases; e; e = e->lease_next) {
        e->lease_in_forcep = nullptr;
        if (PI_WB_LEASE *h = e->lease_handed_outp) {
            /* A PMTCALC the host replaced goes back to its first formula;
            ** a formula it never replaced is refused, and that is fine. */
            const char *msg = nullptr;
            (void)cm_set_expr(cmop, &h->lease_pmt_expr, nullptr, 0, &msg);
            *h = *e;
            h->lease_handed_outp = h->lease_in_forcep = nullptr;
            h->lease_added = 0;
        }
    }
}

} // namespace

int cm_addlinfo_set_pi_lease(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip)
{
    auto *wb = pip->pi_servp ? static_cast<PI_WB *>(pip->pi_servp->cmpiserv_wbp) : nullptr;
    if (!wb)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_PI_INFO: SET_PI_WB_INFO_LEASE can only be called on WB asset");
    const int action = infop->inpval_int;
    if (action != 0 && action != 1)
        return cm_addlinfo_fail(cmop, infop, "QELMADDLINFO_SET_PI_INFO: SET_PI_WB_INFO_LEASE inpval_int must be 0 or 1");
    if (cm_addlinfo_fail_inputs(cmop, infop, IN_STR)) return 1;
    auto *anchor = static_cast<PI_WB_LEASE *>(infop->inpval_ptr);
    PI_WB_INCOME *in = wb->wb_incomes;
    while (in && !(anchor && in->inc_leases && in->inc_leases->lease_handed_outp == anchor)) in = in->inc_next;
    if (!in)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_SET_PI_INFO: SET_PI_WB_INFO_LEASE can't find matching LEASE anchor in "
                                "inpval_ptr");
    if (action == 0) return install_leases(cmop, infop, pip, in, anchor);
    reset_leases(cmop, in);
    return 0;
}

int cm_addlinfo_set_pi_forb(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int selector)
{
    if (selector == SET_PI_FORBEARANCE_TREATMENT) return set_treatment(cmop, infop, pip);
    return set_amount(cmop, infop, pip, selector);
}
