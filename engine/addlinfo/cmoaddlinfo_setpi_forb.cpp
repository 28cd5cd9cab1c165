/*
** The forbearance of a loan set by the host: the TOTAL amount (the parts
** keep their proportions), the amount of one treatment, and the loan's
** treatment. The servicing record keeps stored amounts and a scale; the
** current amount of a part is its stored amount times the scale, and each
** change is kept by rescaling against the stored TOTAL.
*/
#include "engine/addlinfo/cmoaddlinfo_setpi_forb.h"

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"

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

} // namespace

int cm_addlinfo_set_pi_forb(CMO *cmop, QELM_ADDL_INFO *infop, POOL_INFO *pip, int selector)
{
    if (selector == SET_PI_FORBEARANCE_TREATMENT) return set_treatment(cmop, infop, pip);
    return set_amount(cmop, infop, pip, selector);
}
