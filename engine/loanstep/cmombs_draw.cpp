/*
** Rate modifications and the interest reduction of a loan for a period
** and the draw curves of its work record (see cmombs_draw.h).
*/
#include "engine/loanstep/cmombs_draw.h"

#include <algorithm>
#include <cstring>

#include "engine/calc/cmbs.h"
#include "engine/calcbridge/cmopi_to_mbs_ppc.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/qelm_types.h"
#include "sys/commutil_mem.h"

namespace {

// Turns run settings into per-loan state. cm_setup_wad_ratemod writes one node of a linked list
// that has to be filled front to back, since each call ends the list after its own node.
// cm_calc_cfa_int_reduce_rate works on the interest columns of one period. The draw curve
// functions share an ownership rule: the work record owns w_draw_ppcp and its values array, so a
// copy gets its own array and old values are freed before the record is overwritten.
constexpr double kNoMod = -999.0;
constexpr unsigned char kEnd = 255;
enum { kEveryLoan = 255, kUnknownRate = 1, kOthers = 2 };

/* 1 when the loan's "MOD_TERMS_UNKNOWN_RATE" is "Y", else 2. */
int mod_terms_class(CMO *cmop, POOL_INFO *pip)
{
    const LOANDATA *ld = pip ? cmo_find_pi_loandatap(cmop, pip, -1, "MOD_TERMS_UNKNOWN_RATE") : nullptr;
    // Never 0, because 0 in wad_mod_terms_class means the loan data has not been looked up yet;
    // missing data counts as 2.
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
    if (!m) return nullptr; /* the allocator's error path returned */
    m->ratemod_op = (unsigned char)ratemodp->cfaratemod_method;
    m->ratemod_kind = (unsigned char)ratemodp->cfaratemod_ratebasis;
    m->ratemod_value = kNoMod;
    // Ends the list here. A call for the next node puts its own method in ratemod_op again, so
    // filling an earlier node later cuts off those behind it.
    if (m->ratemod_next) m->ratemod_next->ratemod_op = kEnd;
    if (ratemodp->cfaratemod_nrate < 1 || ratemodp->cfaratemod_applyto == 0 || !ratemodp->cfaratemod_vrate) return m;
    if (ratemodp->cfaratemod_applyto != kEveryLoan) {
        if (wadp->wad_mod_terms_class == 0) wadp->wad_mod_terms_class = mod_terms_class(cmop, pip);
        // The class is a bit tested against cfaratemod_applyto: 1 reaches only loans of class 1, 2
        // only those of class 2, and 3 both.
        if (!(wadp->wad_mod_terms_class & ratemodp->cfaratemod_applyto)) return m;
    }
    m->ratemod_value = cmbs_vect_value(ratemodp->cfaratemod_vrate, ratemodp->cfaratemod_nrate, 0, per);
    return m;
}

double cm_calc_cfa_int_reduce_rate(CMO *, const CFASSUM *cfassump, POOL_INFO *, MB *mbp, MB_WORK *wp, int per,
                                   double *out_amount)
{
    if (out_amount) *out_amount = 0.0;
    if (!cfassump || cfassump->cfa_int_reduce_nrate == 0 || !cfassump->cfa_int_reduce_vrate) return 0.0;
    double r = cmbs_vect_value(cfassump->cfa_int_reduce_vrate, cfassump->cfa_int_reduce_nrate, 0, per);
    /* The cut's share of the period's interest: the interest holds the net
    ** coupon's part of the gross rate's fraction. A loan without a net
    ** coupon loses nothing and keeps the rate as given. */
    double f = 0.0;
    const double net_frac = wp->w_grossrate_frac - wp->w_servrate_frac;
    const bool shares = wp->w_grossrate > 0 && net_frac > 0;
    if (shares) {
        const double net = wp->w_grossrate - wp->w_servrate;
        if (r > 0 && r > net) r = net > 0 ? net : 0.0;
        // The cut as a share of the net interest: gross 6 with fraction 0.005, servicing 0.6 with
        // fraction 0.0005 and a cut of 0.54 give 0.09 * 0.005 / 0.0045 = 0.1. A cut of 7 is first
        // lowered to 5.4, which gives 1.
        f = r / wp->w_grossrate * wp->w_grossrate_frac / net_frac;
    }
    // Without out_amount only the rate is worked out and no column changes; with it the columns
    // below are reduced, so a second call for the same period would take from them again.
    if (!out_amount || !mbp || per < 0) return r;
    double amount = 0.0;
    if (shares && mbp->mb_vinterest) {
        if (mbp->mb_voptimalinterest) {
            amount = mbp->mb_voptimalinterest[per] * f;
            mbp->mb_voptimalinterest[per] -= amount;
        } else {
            amount = f * mbp->mb_vinterest[per];
        }
        if (mbp->mb_vaccrual) mbp->mb_vaccrual[per] = std::max(mbp->mb_vaccrual[per] - amount, 0.0);
        const double interest = mbp->mb_vinterest[per];
        // The cap limits only the amount reported; mb_vinterest itself is left as it was.
        amount = interest < 0 ? 0.0 : std::min(amount, interest);
    }
    *out_amount = amount;
    return r;
}

namespace {

// The size freed is worked out from ppc_nper, so this must run while ppc_nper still describes the
// array.
void free_values(CMO *cmop, PRP_CURVE *c)
{
    if (c->ppc_vrates)
        norvasys_free(c->ppc_vrates, (int64_t)(c->ppc_nper > 0 ? c->ppc_nper : 1) * (int64_t)sizeof(double),
                      &cmop->cmo_sys, nullptr);
    c->ppc_vrates = nullptr;
}

} // namespace

void cm_setup_w_draw_ppc(CMO *cmop, POOL_INFO *pip, MB_WORK *wp, int draw_type)
{
    if (!wp->w_draw_ppcp) wp->w_draw_ppcp = norvasys_sizemalloc_exact(sizeof(PRP_CURVE), &cmop->cmo_sys, nullptr);
    auto *rec = static_cast<PRP_CURVE *>(wp->w_draw_ppcp);
    if (rec->ppc_from_type == draw_type) return;

    /* The pool's curve is built as for a prepayment speed of the draw type,
    ** the draw bit asking for the group's draw curve, with the record as the
    ** curve in force; the two fields are put back afterwards. */
    const unsigned char prep_type = wp->w_prep_type;
    PRP_CURVE *const ppcp = wp->w_ppcp;
    // The destructor puts the fields back on each way out, including the early return and an
    // exception.
    struct Restore {
        MB_WORK *wp;
        unsigned char type;
        PRP_CURVE *ppcp;
        ~Restore()
        {
            wp->w_prep_type = type;
            wp->w_ppcp = ppcp;
        }
    } restore{wp, prep_type, ppcp};
    wp->w_prep_type = (unsigned char)(draw_type | 128);
    wp->w_ppcp = rec;
    double speed = wp->w_prep_speed;
    MBPPC *mbppcp = cmo_ppc_to_mbppc(cmop, pip, nullptr, &wp->w_prep_type, &speed, nullptr);
    if (!mbppcp) return;
    free_values(cmop, rec);
    cmbs_setup_ppc_prp_type(nullptr, mbppcp, wp, 1);
    /* The record keeps the curve's values; the rest goes. */
    if (rec->ppc_vrates != mbppcp->mbppc_vrates) rec->ppc_vrates = nullptr;
    // The array now belongs to the record, so the pointer is cleared before cm_mbppc_free could
    // free it along with the curve.
    mbppcp->mbppc_vrates = nullptr;
    cm_mbppc_free(cmop, &mbppcp);
}

void cm_copy_w_draw_ppc(CMO *cmop, MB_WORK *dst, const MB_WORK *src)
{
    const auto *from = static_cast<const PRP_CURVE *>(src->w_draw_ppcp);
    if (!from) {
        cm_free_w_draw_ppc(cmop, dst);
        return;
    }
    if (!dst->w_draw_ppcp) dst->w_draw_ppcp = norvasys_sizemalloc_exact(sizeof(PRP_CURVE), &cmop->cmo_sys, nullptr);
    auto *to = static_cast<PRP_CURVE *>(dst->w_draw_ppcp);
    free_values(cmop, to);
    *to = *from;
    // The struct copy has just aliased src's array; clearing the pointer before the allocation
    // keeps a failure there from leaving two owners.
    to->ppc_vrates = nullptr;
    if (from->ppc_vrates) {
        const int n = from->ppc_nper > 0 ? from->ppc_nper : 1;
        auto *v = static_cast<double *>(
            norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr));
        std::memcpy(v, from->ppc_vrates, (size_t)n * sizeof(double));
        to->ppc_vrates = v;
    }
}

void cm_free_w_draw_ppc(CMO *cmop, MB_WORK *wp)
{
    if (!wp || !wp->w_draw_ppcp) return;
    auto *rec = static_cast<PRP_CURVE *>(wp->w_draw_ppcp);
    free_values(cmop, rec);
    norvasys_free(rec, sizeof(PRP_CURVE), &cmop->cmo_sys, nullptr);
    wp->w_draw_ppcp = nullptr;
}
