/*
** Questions about one pool (information code 155): the selector in
** addl_info_no picks the question. Selectors run through a table of 268
** entries; a selector outside it, taken unsigned, and an entry without a
** question of its own succeed with nothing set. Selectors whose records
** are still to come raise "not yet supported". Only reads the pool; the
** deal keeps the amortisation phase records it hands to the host.
*/
#include <algorithm>
#include <array>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

enum { N_SELECTORS = 268 };

using Selector = int (*)(CMO *, QELM_ADDL_INFO *, POOL_INFO *, int);

static_assert(QELM_PI_STL_N_STATUS == STL_N_STATUS, "one column per student-loan status");

/* A selector whose records are still to come. */
int later(CMO *cmop, QELM_ADDL_INFO *, POOL_INFO *, int selector)
{
    cm_not_yet_supported(cmop, "cm_get_addl_info",
                         ("QELMADDLINFO_GET_PI_INFO selector " + std::to_string(selector)).c_str());
}

/* 9: the forbearance amounts, scaled. */
int forbearance_amt(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    double *v = static_cast<double *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VDBL, sizeof(double) * 4));
    if (const CMO_PISERV_INFO *sp = pip->pi_servp) {
        v[0] = sp->cmpiserv_forbear_total * sp->cmpiserv_forbear_factor;
        v[1] = sp->cmpiserv_forbear_as_loss * sp->cmpiserv_forbear_factor;
        v[2] = sp->cmpiserv_forbear_as_nonpbal * sp->cmpiserv_forbear_factor;
    }
    infop->retval_dbl = v[0];
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VDBL, v);
    return 0;
}

/* 18: the student loan's months to each status, one column per status and
** one row per change of that status. */
int stl_nmon_to_status(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    const PI_STL *stl = cm_pip_stlp(pip);
    if (!stl)
        return cm_addlinfo_fail(cmop, infop,
                                "QELMADDLINFO_GET_PI_INFO: GET_PI_STL_NMON_TO_STATUS can only be called on student loan "
                                "asset");
    auto counts = [](const STL_STCHG *c) { return c->stchg_nmon >= 0 && c->stchg_status >= 0 && c->stchg_status < STL_N_STATUS; };
    int per_status[STL_N_STATUS] = {};
    for (const STL_STCHG *c = stl->pistl_wstl.wstl_changes; c; c = c->stchg_next)
        if (counts(c)) per_status[c->stchg_status]++;
    const int rows = std::max(1, *std::max_element(per_status, per_status + STL_N_STATUS));
    const int cells = rows * STL_N_STATUS;
    int32_t *v = static_cast<int32_t *>(cm_addlinfo_slot(cmop, ADDL_SLOT_VINT, sizeof(int32_t) * (size_t)(cells + 1)));
    std::fill(v, v + cells, -1);
    int next_row[STL_N_STATUS] = {};
    for (const STL_STCHG *c = stl->pistl_wstl.wstl_changes; c; c = c->stchg_next) {
        if (!counts(c)) continue;
        v[next_row[c->stchg_status]++ * STL_N_STATUS + c->stchg_status] =
            c->stchg_nmon == 0 ? QELM_PI_STL_NMON_AT_ONCE : c->stchg_nmon;
    }
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VINT, v);
    infop->retval_int = cells;
    return 0;
}

const AMORT_INFO *amort_of(const POOL_INFO *pip)
{
    return pip->pi_servp ? pip->pi_servp->cmpiserv_amortinfop : nullptr;
}

/* 19: the interest-only amount. */
int amort_io_amt(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (const AMORT_INFO *ap = amort_of(pip)) infop->retval_dbl = ap->amort_io_amt;
    return 0;
}

/* 20: the remaining term; a CONSTANT_PMT loan's own with its payment. */
int remterm(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_int = pip->pi_remterm;
    const AMORT_INFO *ap = amort_of(pip);
    if (ap && pip->pi_amort_type == AMORT_CONSTANT_PMT) {
        infop->retval_int = ap->amort_const_remterm;
        infop->retval_dbl = ap->amort_const_pmt;
    }
    return 0;
}

/* The deal's phase records grown to n: when it holds fewer, every old
** record goes and n new ones are made. */
QELM_PI_AMORT_PHASE **phase_records(CMO *cmop, int n)
{
    if (cmop->cmo_addl_n_amort_phases < n) {
        cm_free_addl_amort_phases(cmop);
        cmop->cmo_addl_amort_phases = static_cast<QELM_PI_AMORT_PHASE **>(
            norvasys_sizemalloc_exact((int64_t)sizeof(QELM_PI_AMORT_PHASE *) * n, &cmop->cmo_sys, nullptr));
        for (int i = 0; i < n; i++) cmop->cmo_addl_amort_phases[i] = nullptr;
        cmop->cmo_addl_n_amort_phases = n;
        for (int i = 0; i < n; i++)
            cmop->cmo_addl_amort_phases[i] = static_cast<QELM_PI_AMORT_PHASE *>(
                norvasys_sizemalloc_exact((int64_t)sizeof(QELM_PI_AMORT_PHASE), &cmop->cmo_sys, nullptr));
    }
    return cmop->cmo_addl_amort_phases;
}

/* 28: the amortisation phases. */
int amort_types(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    const AMORT_INFO *ap = amort_of(pip);
    const LOAN_AMSTAGE *stages = ap ? ap->amort_stages : nullptr;
    int n = 0;
    if (stages)
        for (const LOAN_AMSTAGE *s = stages; s; s = s->amstage_next) n++;
    else
        n = pip->pi_amort_type == AMORT_NONE && pip->pi_noamort_mos > 0 ? 2 : 1;
    const int room = std::max(n, 2);
    void **v = static_cast<void **>(cm_addlinfo_slot(cmop, ADDL_SLOT_VPTR, sizeof(void *) * (size_t)(room + 1)));
    QELM_PI_AMORT_PHASE **recs = phase_records(cmop, room);
    for (int i = 0; i < n; i++) v[i] = recs[i];
    if (stages) {
        int i = 0;
        for (const LOAN_AMSTAGE *s = stages; s; s = s->amstage_next, i++) {
            recs[i]->amortph_start_month = s->amstage_start;
            recs[i]->amortph_amort_type = s->amstage_type;
        }
    } else {
        recs[0]->amortph_start_month = 1;
        recs[0]->amortph_amort_type = pip->pi_amort_type;
        if (n == 2) {
            recs[1]->amortph_start_month = pip->pi_noamort_mos + 1;
            recs[1]->amortph_amort_type = AMORT_REGULAR;
        }
    }
    cm_addlinfo_show(cmop, infop, ADDL_SLOT_VPTR, v);
    infop->retval_int = n;
    return 0;
}

/* 23: the benefit programs: a student loan's own, else the servicing
** record's, when the program array is there. */
int benefit_program(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    infop->retval_ptr = nullptr;
    infop->retval_int = 0;
    const PI_STL *stl = cm_pip_stlp(pip);
    LOAN_BP_LIST *lp = stl ? stl->pistl_bplist
                           : pip->pi_servp ? static_cast<LOAN_BP_LIST *>(pip->pi_servp->cmpiserv_bp_list) : nullptr;
    if (!lp || !lp->lbp_programs) return 0;
    int n = 0;
    while (lp->lbp_programs[n]) n++;
    infop->retval_ptr = lp;
    infop->retval_int = n;
    return 0;
}

/* 263 and 267: the rates before a modification, when given. */
int premod_wac(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (pip->pi_servp && pip->pi_servp->cmpiserv_premod_wac != 0) infop->retval_dbl = pip->pi_servp->cmpiserv_premod_wac;
    return 0;
}

int premod_servfee(CMO *, QELM_ADDL_INFO *infop, POOL_INFO *pip, int)
{
    if (pip->pi_servp && pip->pi_servp->cmpiserv_premod_servfee != 0)
        infop->retval_dbl = pip->pi_servp->cmpiserv_premod_servfee;
    return 0;
}

const std::array<Selector, N_SELECTORS> selectors = [] {
    std::array<Selector, N_SELECTORS> t{};
    for (int s = 0; s <= 28; s++) t[s] = later;
    t[135] = later;
    t[GET_PI_FORBEARANCE_AMT] = forbearance_amt;
    t[GET_PI_STL_NMON_TO_STATUS] = stl_nmon_to_status;
    t[GET_PI_AMORT_IO_AMT] = amort_io_amt;
    t[GET_PI_REMTERM] = remterm;
    t[GET_PI_BENEFIT_PROGRAM] = benefit_program;
    t[GET_PI_AMORT_TYPES] = amort_types;
    t[GET_PI_ARM_PREMOD_WAC] = premod_wac;
    t[GET_PI_ARM_PREMOD_SERVFEE] = premod_servfee;
    return t;
}();

} // namespace

int cm_addlinfo_get_pi_info(QELM *qelmp, CMO *cmop, QELM_ADDL_INFO *infop, int addl_info_no)
{
    POOL_INFO *pip = static_cast<POOL_INFO *>(infop->inpval_pip);
    if (!pip)
        return cm_addlinfo_fail(cmop, infop, " requires qelm_addl_infop->inpval_pip != NULL (%d)",
                                QELMADDLINFO_GET_PI_INFO);
    int fr = 0;
    if (cm_addlinfo_forward(qelmp, cmop, infop, pip, QELMADDLINFO_GET_PI_INFO, addl_info_no, &fr)) return fr;
    const unsigned int s = (unsigned int)addl_info_no;
    if (s >= (unsigned int)N_SELECTORS || !selectors[s]) return 0;
    return selectors[s](cmop, infop, pip, (int)s);
}

void cm_free_addl_amort_phases(CMO *cmop)
{
    if (!cmop->cmo_addl_amort_phases) return;
    for (int i = 0; i < cmop->cmo_addl_n_amort_phases; i++)
        if (cmop->cmo_addl_amort_phases[i])
            norvasys_free(cmop->cmo_addl_amort_phases[i], (int64_t)sizeof(QELM_PI_AMORT_PHASE), &cmop->cmo_sys, nullptr);
    norvasys_free(cmop->cmo_addl_amort_phases, (int64_t)sizeof(QELM_PI_AMORT_PHASE *) * cmop->cmo_addl_n_amort_phases,
                  &cmop->cmo_sys, nullptr);
    cmop->cmo_addl_amort_phases = nullptr;
    cmop->cmo_addl_n_amort_phases = 0;
}
