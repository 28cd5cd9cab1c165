/*
** Declaration checks at the start of a section: items that earlier records
** named before their own record was read carry a mark until that record
** arrives. When the payment rules (section code 1) or the base file's
** collateral (section code 11) begin, every item still marked stops the
** load; the first finding is fatal.
*/
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"

using namespace cmopars2;

namespace {

enum { SECTION_PAYMENT_RULES = 1, SECTION_COLLATERAL = 11 };

void not_declared(CMO *cmop, const char *fmt, const char *name) { fatal(cmop, cmopars_fmt(fmt, name)); }

void check_rule_section_items(CMO *cmop)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_decl_state == TRANCHE_DECL_DEFINED)
            not_declared(cmop, "Tranche \"%s\" used but not fully declared", cm_longname(trp->t_name));
    for (int i = 0; cmop->cmo_vcredp && i < cmop->cmo_ncredits && cmop->cmo_vcredp[i]; i++)
        if (cmop->cmo_vcredp[i]->cred_kind == 'c')
            not_declared(cmop, "Credit Enhancement \"%s\" used but not fully declared",
                         cm_longname(cmop->cmo_vcredp[i]->cred_name));
    for (TRIGGER *tp = cmop->cmo_first_trigp; tp; tp = tp->trig_next)
        if (tp->trig_type == TRIG_TYPE_DECLARED)
            not_declared(cmop, "Trigger \"%s\" used but not fully declared", tp->trig_name ? tp->trig_name : "");
    /* A class is declared once its CLASS record has been read: that record
    ** gives it its member vector. Classes that only hold a place below an
    ** explicit class number have none. */
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
        if (!cp->class_vblkp) not_declared(cmop, "CLASS \"%s\" used but not fully declared", cm_longname(cp->class_name));
    for (BLOCK *bp = cmop->cmo_first_blkp; bp; bp = bp->pb_next)
        if (bp->pb_counts_for_support == TRANCHE_DECL_DEFINED)
            not_declared(cmop, "Block %s defined but not fully declared", blkname(cmop, bp).c_str());
}

void check_collateral_section_items(CMO *cmop)
{
    for (SCHED *sp = cmop->cmo_vsched; sp; sp = sp->sched_next)
        if (sp->sched_decl_state == 'c')
            not_declared(cmop, "SCHEDULE \"%s\" used but not fully declared", cm_longname(sp->sched_name));
    for (HEDGE *hp = cmop->cmo_first_hedgep; hp; hp = hp->hedge_next)
        if (hp->hedge_nlegs < 1)
            not_declared(cmop, "HEDGE \"%s\" defined but not fully declared", hp->hedge_name ? hp->hedge_name : "");
    for (OPTREDEEM *op = cmop->cmo_first_optrp; op; op = op->optr_next)
        if (op->optr_subtype < 0)
            not_declared(cmop, "OPTIONAL REDEMPTION \"%s\" defined but not fully declared", cm_longname(op->optr_name));
}

} // namespace

void cm_validate_defined_but_not_declared(CMO *cmop, int section)
{
    if (section == SECTION_PAYMENT_RULES) check_rule_section_items(cmop);
    else if (section == SECTION_COLLATERAL) check_collateral_section_items(cmop);
}
