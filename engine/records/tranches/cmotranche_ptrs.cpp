/*
** Finishing the tranches and blocks once the tranche part of a file is
** read: the number vectors, the real-tranche chain, the block marks, the
** tranches' notional types and default price-yield basis, the deal's
** no-principal flags, the share totals of every block, the cleanup
** tolerances, and the check that every block is used and wholly
** allocated.
*/
#include <cstring>

#include "engine/records/cmotolerance.h"
#include "engine/records/cmobts.h"
#include "engine/lang/cmodecl.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_str.h"

using namespace cmopars2;

namespace {

/* Floor of a block's cleanup tolerance. */
constexpr double kMinCleanupTolerance = 0.0051;
/* Index of CLEANUP in the deal's tolerance vectors. */
/* A principal tranche has an original balance of at least this much. */
constexpr double kMinPrincipalBal = 0.0005;
/* Kind code of FORMULA notional blocks. */
constexpr int kNotionalFormula = 5;

const char *trname(const TRANCHE *trp) { return cm_longname(trp->t_name); }
const char *type_text(const TRANCHE *trp) { return trp->t_type ? trp->t_type : ""; }

/* The block of an entry: the cached one, else the block of its number. A
** bad number raises "Bad block# %d "; where the deal's error-checking level
** keeps that quiet, the entry is passed over (NULL). */
BLOCK *entry_block(CMO *cmop, const BLOCK_REF *ep)
{
    if (ep->trblk_blkp) return ep->trblk_blkp;
    if (ep->trblk_blockno >= 1 && ep->trblk_blockno <= cmop->cmo_nblocks)
        if (BLOCK *blkp = cmo_blockno_p(cmop, ep->trblk_blockno)) return blkp;
    cm_block_errdieno(cmop, ep->trblk_blockno);
    return nullptr;
}

/* The class pseudo block of the tranche's class, or NULL. */
const BLOCK *class_pseudo_block(CMO *cmop, const TRANCHE *trp)
{
    if (trp->t_classno == 0) return nullptr;
    if (trp->t_classno < 0 || trp->t_classno > cmop->cmo_nclasses) {
        cm_class_errdieno(cmop, trp->t_classno);
        return nullptr;
    }
    const CLASS *classp = cmo_classno_p(cmop, trp->t_classno);
    return classp ? classp->class_pseudo_blkp : nullptr;
}

bool all_blocks_outside(CMO *cmop, const TRANCHE *trp)
{
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const BLOCK *blkp = entry_block(cmop, ep);
        if (blkp && !blkp->pb_outside_of_deal) return false;
    }
    return true;
}

/* First pass over one tranche: block marks, notional type, the OC checks
** and the deal's no-principal flags. */
void mark_tranche(CMO *cmop, TRANCHE *trp)
{
    trp->t_no_principal = 1;
    trp->t_notional_type = TRANCHE_NOTIONAL_UNKNOWN;
    const BLOCK *pseudop = class_pseudo_block(cmop, trp);
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *blkp = entry_block(cmop, ep);
        if (!blkp) continue;
        blkp->pb_referenced = 1;
        if (blkp->pb_in_claim_bucket) trp->t_in_claim_bucket = 1;
        if (blkp == pseudop) continue;
        if (blkp->pb_outside_of_deal) {
            trp->t_has_outside_block = 1;
            trp->t_flags |= TRANCHE_FLAG_NO_CREDSUPP | TRANCHE_FLAG_NO_XSINT;
        } else if (trp->t_decl_state != TRANCHE_DECL_PSEUDO) {
            blkp->pb_counts_for_support = 1;
        }
        update_tranche_notional_type_from_block(trp, blkp, ep);
    }
    if ((trp->t_special & 1) && trp->t_notional_type == TRANCHE_NOTIONAL_ALL && cmopars_is_recent_deal(cmop, 20070202) &&
        errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("For deal %.200s \"%s\" tranche \"%s\" has type \"OC\" and is purely notional", dealname(cmop),
                           type_text(trp), trname(trp)));
    const char *type = type_text(trp);
    if ((strstr(type, "_OC") || strstr(type, "OC_")) && cmopars_is_recent_deal(cmop, 20070302) &&
        !trp->t_paid_down_when_exprp && errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("For deal %.200s tranche \"%s\" has \"OC\" type but no PAID_DOWN_WHEN syntax", dealname(cmop),
                           trname(trp)));
    if (trp->t_decl_state != TRANCHE_DECL_PSEUDO && !trp->t_no_principal &&
        trp->t_notional_type != TRANCHE_NOTIONAL_ALL && trp->t_origbal >= kMinPrincipalBal) {
        cmop->cmo_no_principal_tranche = 0;
        if (!(trp->t_has_outside_block && all_blocks_outside(cmop, trp))) cmop->cmo_no_inside_principal_tranche = 0;
    }
}

/* The default price-yield basis of a tranche that has none. */
void default_py_basis(CMO *cmop, TRANCHE *trp)
{
    if (trp->t_py_basis != PY_BASIS_NONE) return;
    trp->t_py_basis = PY_BASIS_PRINC_BAL;
    if (!*type_text(trp)) return;
    if (trp->t_wac_io && trp->t_notional_type == TRANCHE_NOTIONAL_PART) {
        trp->t_py_basis = PY_BASIS_NOTIONAL_BAL;
        cmop->cmo_has_notional_py_basis = 1;
    }
    if (!(trp->t_special & 3)) return;
    if (trp->t_notional_type != TRANCHE_NOTIONAL_NONE) {
        trp->t_py_basis = PY_BASIS_NOTIONAL_BAL;
        cmop->cmo_has_notional_py_basis = 1;
        return;
    }
    trp->t_py_basis_given = PY_BASIS_GROUP_BAL;
    int g = cm_tranche_groupno(cmop, trp->t_trancheno);
    if (g == TRANCHE_GROUPNO_SEVERAL) {
        if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s \"%s\" tranche \"%s\" with blocks from different groups requires "
                               "explicit PY_BASIS ",
                               dealname(cmop), type_text(trp), trname(trp)));
        g = 0;
    }
    trp->t_py_basis_ref = (int16_t)g;
    cm_set_group_bal_py_basis(cmop, trp, g);
}

/* The shares of a declared tranche's entries, added to their blocks. */
void add_shares(CMO *cmop, TRANCHE *trp)
{
    if (trp->t_decl_state == TRANCHE_DECL_PSEUDO) return;
    const bool counting = errlevel(cmop) >= CM_ERRLEVEL_EXTENDED;
    int n_formula = 0, n_without_end = 0;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *blkp = entry_block(cmop, ep);
        if (!blkp) continue;
        blkp->pb_prin_share_total += (float)ep->trblk_prin_share;
        blkp->pb_int_share_total += (float)ep->trblk_int_share;
        if (trp->t_pass_thru) blkp->pb_no_cleanup = 1;
        if (counting && (blkp->pb_notional_kind == kNotionalFormula || blkp->pb_coupon_bal_notional_kind == kNotionalFormula)) {
            n_formula++;
            if (!blkp->pb_notional_end_exprp) n_without_end++;
        }
    }
    if (counting && n_without_end >= 1 && n_without_end != n_formula)
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("Deal %.200s tranche \"%s\" with NOTIONAL FORMULA BEGIN but without NOTIONAL FORMULA END "
                           "requires all NOTIONAL FORMULA blocks with the same notation",
                           dealname(cmop), trname(trp)));
}

/* Cleanup tolerance, use and allocation of one block. */
void finish_block(CMO *cmop, BLOCK *blkp, double tolerance)
{
    if (blkp->pb_origbal > 0) {
        blkp->pb_cleanup_tolerance = tolerance * blkp->pb_origbal;
        if (blkp->pb_cleanup_tolerance < kMinCleanupTolerance) blkp->pb_cleanup_tolerance = kMinCleanupTolerance;
    }
    if (blkp->pb_no_cleanup) blkp->pb_cleanup_tolerance = 0;
    if (!blkp->pb_referenced) fatal(cmop, cmopars_fmt("Block %d never referenced by any tranche ", blkp->pb_blockno));
    if (!blkp->pb_counts_for_support) return;
    const double prin = blkp->pb_prin_share_total, interest = blkp->pb_int_share_total;
    if (prin < 0.99 || prin > 1.01)
        fatal(cmop, cmopars_fmt("Bad allocation of blocks to tranches. Total Principal distributed from Block %d = %.1f %%",
                                blkp->pb_blockno, prin * 100));
    if (interest < 0.99 || interest > 1.01)
        fatal(cmop, cmopars_fmt("Bad allocation of blocks to tranches. Total Interest distributed from Block %d = %.1f %%",
                                blkp->pb_blockno, interest * 100));
}

} // namespace

void cm_make_rtranches(CMO *cmop)
{
    TRANCHE *headp = cmop->cmo_first_trp;
    for (TRANCHE *trp = headp; trp; trp = trp->t_next) {
        if (trp->t_trancheno <= 0) continue;
        if (trp->t_trancheno == 1) cmop->cmo_first_real_trp = trp;
        trp->t_real_next = trp->t_trancheno == cmop->cmo_ntranches ? headp : trp->t_next;
    }
}

void cm_bts_ptrs_create(CMO *cmop)
{
    /* Nothing of the record is read past here. */
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (ps->cmo_pars_cursorp) ps->cmo_pars_cursorp += strlen(ps->cmo_pars_cursorp);
    make_vtranches(cmop);
    make_vblocks(cmop);
    cm_make_rtranches(cmop);
    /* The totals count with the no-principal flags as they stood before. */
    cmo_calc_bals(cmop, 10, 1, nullptr, nullptr);
    cmop->cmo_no_principal_tranche = 1;
    cmop->cmo_no_inside_principal_tranche = 1;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) mark_tranche(cmop, trp);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        default_py_basis(cmop, trp);
        add_shares(cmop, trp);
    }
    if (cmop->cmo_resid_declared && cmop->cmo_first_trp && strcmp(cmop->cmo_first_trp->t_name, "R") != 0) {
        cmo_free_embed_longname(cmop, cmop->cmo_first_trp->t_name);
        norva_strcpy(cmop->cmo_first_trp->t_name, sizeof cmop->cmo_first_trp->t_name, "R");
    }
    cmop->cmo_months_per_step = 1;
    if (cmop->cmo_no_payrules) {
        cm_set_not_at_trading_accuracy(cmop, "No pay rules modeled; deal is for info purposes only.");
        return;
    }
    const double tolerance = cm_deal_tolerance_val(cmop, TOL_CLEANUP);
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) finish_block(cmop, blkp, tolerance);
    make_vschedules(cmop);
}
