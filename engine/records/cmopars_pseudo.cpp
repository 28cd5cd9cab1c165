/*
** DEFINE PSEUDO_TRANCHE COLLAT, CLASS, HEDGE_NET and EXPENSE: the blocks
** through which a group's collateral, a class, the net of a hedge or an
** expense are viewed as tranches, with the block keywords of each form; and
** the class pseudo tranches the deal makes at its CROSSOVER record.
**
** A COLLAT block belongs to its group (group_collat_pseudo_blkp, outside
** the deal's block list); CLASS and EXPENSE blocks are blocks of the
** deal's block list; HEDGE_NET writes into the hedge's net block, or reads
** into a temporary block that is released at once.
*/
#include <string>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/cmobts.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/cmoexpense.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/records/cmopars_pseudo.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoutil.h"

using namespace cmopars2;

namespace {

// Returns a string of its own, so the name stays usable in lookups and error texts after the
// reader has gone on to other names.
std::string read_name(CMO *cmop)
{
    char field[CMO_NAME_FIELD_SIZE] = {0};
    cm_pars_Xtrname(cmop, field);
    std::string name = cm_longname(field);
    /* The long copy stays the reader's temporary name (freed with its next read). */
    return name;
}

/* A zero-filled block with the defaults the keyword reader expects. */
BLOCK *new_block(CMO *cmop)
{
    BLOCK *blkp = cmopars_zalloc<BLOCK>(cmop);
    blkp->pb_origbal_sched = -1e20;
    return blkp;
}

/* A new block at the end of the deal's block list, numbered. */
BLOCK *append_block(CMO *cmop)
{
    BLOCK *blkp = new_block(cmop);
    cmopars_append(&cmop->cmo_first_blkp, blkp, &BLOCK::pb_next);
    cmop->cmo_last_blkp = blkp;
    // Numbers start at 1 and the newest always equals cmo_nblocks; make_class_tranche relies on
    // that range when it checks a member's number.
    blkp->pb_blockno = ++cmop->cmo_nblocks;
    return blkp;
}

// Frees what the block holds before the block itself. Meant for blocks outside the deal's list,
// and whoever points to the block must drop that pointer first.
void release_block(CMO *cmop, BLOCK *blkp)
{
    cmo_free_blkp_elements(cmop, blkp);
    norvasys_free(blkp, sizeof(BLOCK), cmopars_sysp(cmop), nullptr);
}

// For newly made blocks only: the defaults are laid down before the keywords and would wipe values
// already set. Code that adds keywords to an existing block calls cmo_pars_blk_keys directly.
void read_keys(CMO *cmop, BLOCK *blkp, const int *allowed)
{
    cm_init_block_keyword_defaults(cmop, blkp);
    cmo_pars_blk_keys(cmop, blkp, allowed, nullptr, BLKKEYS_TO_END);
}

/* COLLAT [GROUP g | CLASS g] keywords */
void define_collat(CMO *cmop)
{
    const int g = cm_pars_maybe_group(cmop);
    GROUP *gp = cm_groupp_or_die(cmop, g);
    // A second definition is reported and, if reading goes on, replaces the first instead of
    // adding to it.
    if (gp->group_collat_pseudo_blkp) {
        graded(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("PSEUDO_TRANCHE COLLAT already defined for group %d", g));
        BLOCK *old = gp->group_collat_pseudo_blkp;
        // Cleared before the release, so the group does not point at freed memory if a later step
        // stops the definition.
        gp->group_collat_pseudo_blkp = nullptr;
        release_block(cmop, old);
    }
    // copy_basic_block_info below needs a block of the deal to copy from.
    if (!cmop->cmo_first_blkp) fatal(cmop, "PSEUDO_TRANCHE COLLAT can only be defined after first real tranche declaration");
    BLOCK *blkp = new_block(cmop);
    // Attached before the keywords are read, so the group already owns the block if one of them is
    // in error.
    gp->group_collat_pseudo_blkp = blkp;
    copy_basic_block_info(cmop, blkp, nullptr);
    blkp->pb_is_collat_pseudo = 1;
    blkp->pb_groupno = (int16_t)g;
    read_keys(cmop, blkp, pseudo_collat_blk_keys);
}

/* CLASS name keywords */
void define_class(CMO *cmop)
{
    const std::string name = read_name(cmop);
    CLASS *cp = get_class_classp_choice(cmop, name.c_str());
    if (!cp) fatal(cmop, cmopars_fmt("class \"%s\" not defined yet", name.c_str()));
    // A class can be known by name and still have no members. The first member is needed here
    // because the payment clock and dates are copied from it.
    if (cp->class_nblocks < 1 || !cp->class_vblkp || !cp->class_vblkp[0])
        fatal(cmop, cmopars_fmt("class \"%s\" not declared yet", name.c_str()));
    if (cp->class_pseudo_blkp) fatal(cmop, cmopars_fmt("PSEUDO_TRANCHE CLASS \"%s\" already defined", name.c_str()));
    if (cp->class_no_build_tranche)
        fatal(cmop, cmopars_fmt("PSEUDO_TRANCHE CLASS \"%s\" could not be defined for class with NO_BUILD_TRANCHE",
                                name.c_str()));
    const BLOCK *first = cp->class_vblkp[0];
    BLOCK *blkp = append_block(cmop);
    // Linked at once; this pointer is what makes a second definition of the same class fail above.
    cp->class_pseudo_blkp = blkp;
    blkp->pb_classp = cp;
    /* The payment clock of the class's first member. */
    const BLOCK_STAGE &src = first->pb_stage;
    // The stage is copied field by field rather than as a whole, because it also holds pointers
    // that must not be shared between two blocks.
    BLOCK_STAGE &dst = blkp->pb_stage;
    dst.stage_freq_mos = src.stage_freq_mos;
    dst.stage_cycle_per = src.stage_cycle_per;
    dst.stage_first_pay_per = src.stage_first_pay_per;
    dst.stage_anchor_per = src.stage_anchor_per;
    dst.stage_anchor_date = src.stage_anchor_date;
    dst.stage_next_date = src.stage_next_date;
    dst.stage_pay_dd = src.stage_pay_dd;
    blkp->pb_delay_days = first->pb_delay_days;
    blkp->pb_dated_date = first->pb_dated_date;
    blkp->pb_settle_date = first->pb_settle_date;
    blkp->pb_last_intpay_date = first->pb_last_intpay_date;
    blkp->pb_cdu_last_intpay_date = first->pb_cdu_last_intpay_date;
    blkp->pb_daycount_method = first->pb_daycount_method;
    // The business-day and day-count records are duplicated, so each block has its own. A member
    // without them leaves the new block's pointers null.
    if (src.stage_businessdayp) dst.stage_businessdayp = cm_cpymalloc_businessday(cmop, src.stage_businessdayp);
    if (src.stage_daycountp) dst.stage_daycountp = cm_cpymalloc_daycount(cmop, src.stage_daycountp);
    cm_init_current_stagep(cmop, blkp);
    // Read after the copying, so a keyword can replace what was taken over from the first member.
    read_keys(cmop, blkp, pseudo_class_blk_keys);
    // Has to follow the keywords, since it depends on the notional kind they may set. It
    // overwrites any original balance: 0.001 for a notional block, 0 for the rest.
    blkp->pb_origbal = blkp->pb_notional_kind ? 0.001 : 0.0;
    cm_set_block_lag_months(cmop, blkp);
}

/* HEDGE_NET name keywords */
void define_hedge_net(CMO *cmop)
{
    const std::string name = read_name(cmop);
    HEDGE *hp = cm_hedge_namep(cmop, name.c_str());
    if (!hp) fatal(cmop, cmopars_fmt("hedge \"%s\" not defined yet", name.c_str()));
    BLOCK *net = nullptr;
    // The sign tells what the reference is: 12 is tranche number 12, -7 is block number 7. Zero
    // and HEDGE_NO_BUILD mean there is no net block.
    if (hp->hedge_pseudo_ref > 0) {
        TRANCHE *trp = cmo_trancheno_p(cmop, hp->hedge_pseudo_ref);
        // Takes the first block of the tranche, by pointer when the entry has one and by its
        // number otherwise.
        if (trp && trp->t_block_list)
            net = trp->t_block_list->trblk_blkp ? trp->t_block_list->trblk_blkp
                                                : cmo_blockno_p(cmop, trp->t_block_list->trblk_blockno);
    } else if (hp->hedge_pseudo_ref < 0 && hp->hedge_pseudo_ref != HEDGE_NO_BUILD) {
        net = cmo_blockno_p(cmop, -hp->hedge_pseudo_ref);
    }
    if (net) {
        // The block already carries its values, so no defaults are set and only the keywords given
        // change it.
        cmo_pars_blk_keys(cmop, net, pseudo_hedgenet_blk_keys, nullptr, BLKKEYS_TO_END);
        return;
    }
    /* No net block: the keywords are checked and dropped. */
    BLOCK *tmp = new_block(cmop);
    // An error in a keyword leaves through the trap, whose cleanup releases the temporary block;
    // the release after the call serves the normal way out. Without the trap the block would leak,
    // as nothing else points to it.
    cm_run_trapped(
        cmop,
        [&] {
            // With no block in the deal yet there is nothing to copy, so only the stage is set up.
            if (cmop->cmo_first_blkp) copy_basic_block_info(cmop, tmp, nullptr);
            else cm_init_current_stagep(cmop, tmp);
            read_keys(cmop, tmp, pseudo_hedgenet_blk_keys);
        },
        [&] { release_block(cmop, tmp); });
    release_block(cmop, tmp);
}

/* EXPENSE name keywords */
void define_expense(CMO *cmop)
{
    const std::string name = read_name(cmop);
    EXPENSE *expp = (EXPENSE *)cm_name_expp(cmop, name.c_str(), 0);
    if (!expp) fatal(cmop, cmopars_fmt("expense \"%s\" not defined yet", name.c_str()));
    if (!expp->exp_declared) fatal(cmop, cmopars_fmt("expense \"%s\" not declared yet", name.c_str()));
    if (expp->exp_no_build_tranche)
        fatal(cmop, cmopars_fmt("PSEUDO_TRANCHE EXPENSE \"%s\" could not be defined for expense with NO_BUILD_TRANCHE",
                                name.c_str()));
    // The block is built at the first need and reused afterwards, so keywords of a later
    // definition add to it and no defaults are laid over it.
    BLOCK *blkp = expp->exp_blkp ? expp->exp_blkp : cm_build_expense_blkp(cmop, expp);
    cmo_pars_blk_keys(cmop, blkp, pseudo_expense_blk_keys, nullptr, BLKKEYS_TO_END);
    cm_set_block_lag_months(cmop, blkp);
}

BLOCK_REF *append_entry(CMO *cmop, TRANCHE *trp, BLOCK *blkp, int32_t code)
{
    // t_nblocks must stay within 16 bits: a tranche with 32767 blocks takes no more. The test
    // comes before the allocation, so a refused entry leaves nothing behind.
    if (trp->t_nblocks >= INT16_MAX)
        fatal(cmop, cmopars_fmt("Tranche %s has more blocks than a tranche can hold (%d)", cm_longname(trp->t_name),
                                INT16_MAX));
    BLOCK_REF *ep = cmopars_zalloc<BLOCK_REF>(cmop);
    ep->trblk_blockno = blkp->pb_blockno;
    ep->trblk_blkp = blkp;
    ep->trblk_code = code;
    ep->trblk_prin_share = ep->trblk_int_share = 1.0;
    cmopars_append(&trp->t_block_list, ep, &BLOCK_REF::trblk_next);
    trp->t_nblocks++;
    return ep;
}

bool takes_part(const CLASS *cp)
{
    // NO_BUILD_TRANCHE overrules everything else. Otherwise a class qualifies by having a parent,
    // the pseudo mark or subclasses; a plain class with none of these gets no tranche.
    if (cp->class_no_build_tranche) return false;
    return cp->class_parentp || (cp->class_markbits & CLASS_MARK_PSEUDO) || cp->class_n_subclasses > 0;
}

void make_class_tranche(CMO *cmop, CLASS *cp)
{
    std::string name = cm_longname(cp->class_name);
    // A tranche that already has the name stands. This is silent for a class without a
    // PSEUDO_TRANCHE definition; with one it is reported, and the defined block is left without a
    // tranche.
    if (get_tranche_trp_choice(cmop, name.c_str())) {
        if (!cp->class_pseudo_blkp) return;
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("class \"%s\" has duplicate name with another tranche and used in define PSEUDO_TRANCHE "
                           "CLASS",
                           name.c_str()));
        cp->class_pseudo_blkp->pb_trp = nullptr;
        return;
    }
    TRANCHE *trp = cm_make_pseudo_tranche(cmop);
    cm_trname_cpy(cmop, trp->t_name, cp->class_name, 1);
    trp->t_kind = TRANCHE_KIND_CLASS_PSEUDO;
    trp->t_classno = (int16_t)cp->class_no;
    trp->t_flags |= cp->class_support_flags;
    // Starts as unknown and is worked out in the loop below, one member block at a time.
    trp->t_notional_type = TRANCHE_NOTIONAL_UNKNOWN;
    trp->t_no_principal = 1;
    // The defined block goes in ahead of the members. The index is taken after the append, so it
    // counts from 1 and is 1 here.
    if (cp->class_pseudo_blkp) {
        append_entry(cmop, trp, cp->class_pseudo_blkp, 0);
        cp->class_pseudo_blkp->pb_trp = trp;
        cp->class_pseudo_blkp->pb_tr_blockidx = trp->t_nblocks;
    }
    for (int i = 0; i < cp->class_nblocks; i++) {
        BLOCK *blkp = cp->class_vblkp[i];
        const int blockno = blkp ? blkp->pb_blockno : 0;
        // The number is checked against the deal's range before the entry copies it; an empty
        // member counts as block 0 and fails the same way.
        if (!blkp || blockno < 1 || blockno > cmop->cmo_nblocks) cm_block_errdieno(cmop, blockno);
        // Members marked as negated enter with code -1, the others with 0; a class without the
        // marks has no negated members.
        const int32_t code = cp->class_vblk_negated && cp->class_vblk_negated[i] ? -1 : 0;
        BLOCK_REF *ep = append_entry(cmop, trp, blkp, code);
        update_tranche_notional_type_from_block(trp, blkp, ep);
    }
    // If the name leads to a different tranche number, the new tranche takes over that tranche's
    // release date and unreleased state. Finding itself changes nothing.
    const int other = get_tranche_int_choice(cmop, name.data());
    if (other > 0 && other != trp->t_trancheno) {
        if (TRANCHE *op = cmo_trancheno_p(cmop, other)) {
            trp->t_release_date = op->t_release_date;
            trp->t_unreleased = op->t_unreleased;
        }
    }
}

} // namespace

void cm_pars_define_pseudo_collat(CMO *cmop) { define_collat(cmop); }
void cm_pars_define_pseudo_class(CMO *cmop) { define_class(cmop); }
void cm_pars_define_pseudo_hedge_net(CMO *cmop) { define_hedge_net(cmop); }
void cm_pars_define_pseudo_expense(CMO *cmop) { define_expense(cmop); }

void make_class_pseudo_tranches(CMO *cmop)
{
    if (cmop->cmo_class_pseudo_tranches_made) return;
    // Set before the loop, so a second call does nothing, even when classes were refused in the
    // first.
    cmop->cmo_class_pseudo_tranches_made = 1;
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp) {
        if (!takes_part(cp)) continue;
        // Once the tranche vector exists no tranche is added. The test is inside the loop, so the
        // message appears once for each class that would have taken part and not at all for a deal
        // without one.
        if (cmop->cmo_vtranches) {
            graded(cmop, CM_ERRLEVEL_SERIOUS, "CROSSOVER statement is required before TRANCHE CUSIP Section");
            continue;
        }
        make_class_tranche(cmop, cp);
    }
}
