/*
** Rate modifications of a loan for a period (see cmombs_draw.h).
*/
#include "engine/loanstep/cmombs_draw.h"

#include <cstring>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

constexpr double kNoMod = -999.0;
constexpr unsigned char kEnd = 255;
enum { kEveryLoan = 255, kUnknownRate = 1, kOthers = 2 };

/* 1 when the loan's "MOD_TERMS_UNKNOWN_RATE" is "Y", else 2. */
int mod_terms_class(CMO *cmop, POOL_INFO *pip)
{
    const LOANDATA *ld = pip ? cmo_find_pi_loandatap(cmop, pip, -1, "MOD_TERMS_UNKNOWN_RATE") : nullptr;
    return ld && ld->ld_text && std::strcmp(ld->ld_text, "Y") == 0 ? kUnknownRate : kOthers;
}

} // namespace

WAD_RATEMOD *cm_setup_wad_ratemod(CMO *cmop, POOL_INFO *pip, WAD *wadp, WAD_RATEMOD **linkp, int per,
                                  const CFA_RATEMOD *ratemodp)
{
    WAD_RATEMOD **slot = linkp ? linkp : &wadp->wad_ratemods;
    if (!ratemodp) {
        if (*slot) {
            (*slot)->ratemod_value = kNoMod;
            (*slot)->ratemod_op = kEnd;
        }
        return nullptr;
    }
    if (!*slot) *slot = static_cast<WAD_RATEMOD *>(norvasys_sizemalloc_exact(sizeof(WAD_RATEMOD), &cmop->cmo_sys, nullptr));
    WAD_RATEMOD *m = *slot;
    m->ratemod_op = (unsigned char)ratemodp->cfaratemod_method;
    m->ratemod_kind = (unsigned char)ratemodp->cfaratemod_ratebasis;
    m->ratemod_value = kNoMod;
    if (m->ratemod_next) m->ratemod_next->ratemod_op = kEnd;
    if (ratemodp->cfaratemod_nrate < 1 || ratemodp->cfaratemod_applyto == 0 || !ratemodp->cfaratemod_vrate) return m;
    if (ratemodp->cfaratemod_applyto != kEveryLoan) {
        if (wadp->wad_mod_terms_class == 0) wadp->wad_mod_terms_class = mod_terms_class(cmop, pip);
        if (!(wadp->wad_mod_terms_class & ratemodp->cfaratemod_applyto)) return m;
    }
    m->ratemod_value = cmbs_vect_value(ratemodp->cfaratemod_vrate, ratemodp->cfaratemod_nrate, 0, per);
    return m;
}

void cm_setup_w_draw_ppc(CMO *cmop, POOL_INFO *, MB_WORK *, int draw_type)
{
    switch (draw_type) {
    case 0:
    case 1:
    case 2:
    case 11:
    case 12: return;
    default: cm_not_yet_supported(cmop, "cm_setup_w_draw_ppc", "draw curves");
    }
}
