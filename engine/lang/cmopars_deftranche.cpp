/*
** Tranches declared ahead of their records: DEFINE TRANCHE (names, block
** counts name[n] and single blocks name#k, or the DISPLAY_ORDER), DEFINE
** PSEUDO_TRANCHE COMBO, the pseudo tranches the deal makes for itself, and
** the tranche display order.
**
** Tranches, blocks, block entries and COMBO components made here are
** records of the deal's tranche and block lists (engine/records/tranches/cmotranche.h);
** the display-order vectors and the declared names are the deal's, freed by
** cm_free_tranche_display_order.
*/
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/cmobts.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/cmopars_pseudo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_vect.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// Builds tranche records, with their blocks, before the statements that describe them are read,
// and keeps the vector of tranche numbers that gives the display order. A declared name either
// creates a tranche at the end of the deal's list or extends one that is still only declared,
// while pseudo tranches take their number from the same counter and enter the display order at
// once. A COMBO borrows the blocks of its components through scaled copies of their block entries.
// Names given in DISPLAY_ORDER are only stored at first;
// cm_pars_process_define_tranche_display_order later resolves them and rebuilds the vector. Errors
// may leave a parser midway, so steps that hold temporary memory run under cm_run_trapped with a
// release function.
enum { DISPLAY_ORDER_STEP = 16, DISPLAY_NAMES_STEP = 2 };

// Callers rely on this not returning: define_combo, for one, uses cp straight after the test that
// reports it as null.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }


const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* A new tranche at the end of the deal's list with the next number. */
TRANCHE *append_tranche(CMO *cmop)
{
    TRANCHE *trp = cmopars_zalloc<TRANCHE>(cmop);
    trp->t_cdu_presence = 1.0; /* set from the deal's update file after the base file */
    // The counter is raised first, so ordinary tranches start at 1 and number 0 stays free for the
    // residual.
    trp->t_trancheno = (int16_t)++cmop->cmo_ntranches;
    cmopars_append(&cmop->cmo_first_trp, trp, &TRANCHE::t_next);
    return trp;
}

// Returns null for an empty list, which add_blocks takes as the sign to write the list head
// instead of a next link.
template <class T> T *last_of(T *headp, T *T::*next)
{
    if (headp)
        while (headp->*next) headp = headp->*next;
    return headp;
}

/* n more blocks for the tranche: for each, a block entry at the end of its
** list and a block at the end of the deal's, both numbered by the new block
** count. The ends are found once, so a tranche declared with many blocks is
** made in linear time. */
void add_blocks(CMO *cmop, TRANCHE *trp, long long n)
{
    BLOCK_REF *etail = last_of(trp->t_block_list, &BLOCK_REF::trblk_next);
    BLOCK *btail = last_of(cmop->cmo_first_blkp, &BLOCK::pb_next);
    for (long long i = 0; i < n; i++) {
        // Checked for each block, because the tranche may already own some when more are added;
        // t_nblocks can therefore never pass INT16_MAX here.
        if (trp->t_nblocks >= INT16_MAX)
            fatal(cmop, cmopars_fmt("Tranche %s has more blocks than a tranche can hold (%d)", cm_longname(trp->t_name),
                                    INT16_MAX));
        BLOCK_REF *ep = cmopars_zalloc<BLOCK_REF>(cmop);
        BLOCK *blkp = cmopars_zalloc<BLOCK>(cmop);
        ep->trblk_prin_share = ep->trblk_int_share = 1.0;
        (etail ? etail->trblk_next : trp->t_block_list) = ep;
        etail = ep;
        trp->t_nblocks++;
        (btail ? btail->pb_next : cmop->cmo_first_blkp) = blkp;
        btail = blkp;
        cmop->cmo_last_blkp = blkp;
        // Entry and block are tied by this shared number; trblk_blkp is not filled in here. For a
        // tranche with 2 blocks in a deal with 5, the next block gets number 6 in the deal and
        // index 3 in the tranche.
        ep->trblk_blockno = blkp->pb_blockno = ++cmop->cmo_nblocks;
        cm_init_current_stagep(cmop, blkp);
        blkp->pb_trp = trp;
        blkp->pb_tr_blockidx = trp->t_nblocks;
        blkp->pb_index_lag = PB_INDEX_LAG_NONE;
        blkp->pb_origbal_sched = -1e20;
        // Copied from the tranche at this moment, so t_decl_state has to be set before add_blocks
        // is called, as declare_item does.
        blkp->pb_counts_for_support = trp->t_decl_state;
    }
}

/* The residual tranche, number 0 at the head of the list; made when the
** deal has none yet. */
TRANCHE *residual_tranche(CMO *cmop)
{
    // Looking at the head is enough, since the residual is always inserted there.
    if (cmop->cmo_first_trp && cmop->cmo_first_trp->t_trancheno == 0) return cmop->cmo_first_trp;
    // The number is left at its zero from allocation and cmo_ntranches is not raised. Code that
    // compares counts must add the residual itself, as the display-order check does.
    TRANCHE *trp = cmopars_zalloc<TRANCHE>(cmop);
    trp->t_cdu_presence = 1.0;
    trp->t_next = cmop->cmo_first_trp;
    cmop->cmo_first_trp = trp;
    return trp;
}

void add_display_order_name(CMO *cmop, const char *name)
{
    void *vp = cmop->cmo_display_order_names;
    // The extend call works on a local void pointer, and the deal's field is replaced only once
    // the result is known not to be null.
    vp = norvasys_extend_vect_loc(&vp, cmop->cmo_n_display_order_names, cmop->cmo_n_display_order_names + 1,
                                  sizeof(char *), DISPLAY_NAMES_STEP, cmopars_sysp(cmop), nullptr);
    if (!vp) fatal(cmop, "Out of memory for the tranche display order");
    cmop->cmo_display_order_names = (char **)vp;
    // The name is copied because the caller releases its own field as soon as the item is done.
    cmop->cmo_display_order_names[cmop->cmo_n_display_order_names++] =
        norvasys_cpymalloc(name, cmopars_sysp(cmop), nullptr);
}

/* One item of DEFINE TRANCHE that declares a tranche. field holds the name
** as read (and owns its long copy). */
void declare_item(CMO *cmop, char *field)
{
    std::string full = cm_longname(field);
    std::string after_hash;
    const size_t hash = full.find('#');
    const bool has_hash = hash != std::string::npos;
    long long nblocks = 1;
    if (has_hash) {
        after_hash = full.substr(hash + 1);
        full.resize(hash);
        // The long copy must be released before the field is cleared, because clearing wipes the
        // field's only link to it. The field is then refilled with the name up to the hash, as
        // t_name is taken from it below.
        cmo_free_embed_longname(cmop, field);
        memset(field, 0, CMO_NAME_FIELD_SIZE);
        cm_glue_itemname(cmop, field, CMO_NAME_MAX_LEN, 1, full.c_str(), "");
    } else if (pars_maybe_char(cmop, '[')) {
        nblocks = pars_longint(cmop);
        pars_exact_char(cmop, ']');
    }

    TRANCHE *trp = get_tranche_trp_choice(cmop, full.c_str());
    if (!trp) {
        // "R" is reserved for the residual, which goes to the head of the list and receives no
        // blocks here.
        if (full == "R") {
            residual_tranche(cmop);
            return;
        }
        if (nblocks > INT16_MAX)
            fatal(cmop, cmopars_fmt("Tranche %s: block count %lld exceeds %d", full.c_str(), nblocks, INT16_MAX));
        trp = append_tranche(cmop);
        cm_trname_cpy(cmop, trp->t_name, field, 1);
        trp->t_decl_state = TRANCHE_DECL_DEFINED;
        add_blocks(cmop, trp, nblocks);
        return;
    }
    // A plain repeat of a name is reported and then ignored, so the first declaration and its
    // blocks stay as they were.
    if (!has_hash) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("Tranche defined more than once - %s", cm_longname(trp->t_name)).c_str());
        return;
    }
    // Only a tranche still in the declared state can grow block by block; a pseudo tranche, for
    // example, is refused.
    if (trp->t_decl_state != TRANCHE_DECL_DEFINED)
        fatal(cmop, cmopars_fmt("Tranche already defined - %s", cm_longname(trp->t_name)));
    char *end = nullptr;
    const long k = strtol(after_hash.c_str(), &end, 10);
    // Single blocks must arrive in sequence without gaps. With three blocks present only #4
    // passes; #3, #5 and #4x all stop the parse.
    if (after_hash.empty() || *end || k != trp->t_nblocks + 1L)
        fatal(cmop, cmopars_fmt("Bad block# (#%s), (#%d) expected", after_hash.c_str(), trp->t_nblocks + 1));
    add_blocks(cmop, trp, 1);
}

/* Appends without check of repeats. */
void display_order_push(CMO *cmop, int32_t trno)
{
    void *vp = cmop->cmo_v_tranches_display_order;
    vp = norvasys_extend_vect_loc(&vp, cmop->cmo_ntranches_display_order, cmop->cmo_ntranches_display_order + 1,
                                  sizeof(int32_t), DISPLAY_ORDER_STEP, cmopars_sysp(cmop), nullptr);
    if (!vp) fatal(cmop, "Out of memory for the tranche display order");
    cmop->cmo_v_tranches_display_order = (int32_t *)vp;
    cmop->cmo_v_tranches_display_order[cmop->cmo_ntranches_display_order++] = trno;
}

// Governs only the complaints about the display order, not the reordering. They wait until the
// pseudo tranches are built, because those still add to both counts, and bit 0x08 of the alter
// option turns them off.
bool display_checks_apply(CMO *cmop)
{
    if (!cmop->cmo_pseudo_tranches_built) return false;
    return !(cmop->cmo_alteroptp && (cmop->cmo_alteroptp->alto_ignore_descriptive_info & 0x08));
}

/* COMBO name [PY-basis keywords] = [PCT p i OF] component, ... */
void define_combo(CMO *cmop)
{
    char field[CMO_NAME_FIELD_SIZE] = {0};
    cm_pars_Xtrname(cmop, field);
    const std::string name = cm_longname(field);
    if (get_tranche_trp_choice(cmop, name.c_str())) fatal(cmop, cmopars_fmt("TRANCHE \"%s\" already defined", name.c_str()));
    // The tranche is created before its components are read, so its own name can already be found.
    // That is why the loop has to test for a component equal to combop.
    TRANCHE *combop = cm_make_pseudo_tranche(cmop);
    cm_trname_cpy(cmop, combop->t_name, field, 1);
    combop->t_kind = TRANCHE_KIND_COMBO;
    combop->t_model_kind = 4;
    cmop->cmo_has_combo_tranches = 1;
    while (cm_pars_maybe_py_basis_info(cmop, combop, 0)) {
    }
    pars_exact_char(cmop, '=');
    do {
        // Declared inside the loop, so a component without PCT counts in full and does not inherit
        // the factors of the one before it.
        double prin = 1.0, intr = 1.0;
        if (pars_maybe_len(cmop, "PCT")) {
            prin = pars_dbl_pctfrac(cmop);
            intr = pars_dbl_pctfrac(cmop);
            pars_exact(cmop, "OF");
        }
        char cfield[CMO_NAME_FIELD_SIZE] = {0};
        cm_pars_Xtrname(cmop, cfield);
        const std::string cname = cm_longname(cfield);
        TRANCHE *cp = get_tranche_trp_choice(cmop, cname.c_str());
        if (!cp) fatal(cmop, cmopars_fmt("TRANCHE \"%s\" not defined", cname.c_str()));
        if (cp == combop) fatal(cmop, cmopars_fmt("TRANCHE \"%s\" can't be component of itself", cname.c_str()));
        // A tranche that is only declared has its blocks but not yet its own record, so it can't
        // serve as a component.
        if (cp->t_decl_state == TRANCHE_DECL_DEFINED)
            fatal(cmop,
                  cmopars_fmt("Tranche \"%s\" must be declared prior to being used in DEFINE PSEUDO_TRANCHE COMBO",
                              cname.c_str()));
        int extra = 0;
        for (BLOCK_REF *ep = cp->t_block_list; ep; ep = ep->trblk_next) extra++;
        // The entries are counted in advance so that the limit is tested before any is added. With
        // 32000 present and 1000 to come, 33000 exceeds 32767 and the parse stops.
        if (combop->t_nblocks + extra > INT16_MAX)
            fatal(cmop, cmopars_fmt("TRANCHE \"%s\": COMBO components exceed %d blocks", name.c_str(), INT16_MAX));
        TR_COMPONENT *compp = cmopars_zalloc<TR_COMPONENT>(cmop);
        compp->trc_trp = cp;
        compp->trc_prin_factor = prin;
        compp->trc_int_factor = intr;
        cmopars_append(&combop->t_components, compp, &TR_COMPONENT::trc_next);
        // The entries are copied, but the blocks they name are shared and stay owned by the deal's
        // block list. Shares multiply through nesting: a component that is itself a COMBO with
        // share 0.5, taken at factor 0.5, contributes 0.25.
        for (BLOCK_REF *ep = cp->t_block_list; ep; ep = ep->trblk_next) {
            BLOCK_REF *np = cmopars_zalloc<BLOCK_REF>(cmop);
            np->trblk_blockno = ep->trblk_blockno;
            np->trblk_blkp = ep->trblk_blkp;
            np->trblk_code = ep->trblk_code;
            np->trblk_prin_share = ep->trblk_prin_share * prin;
            np->trblk_int_share = ep->trblk_int_share * intr;
            cmopars_append(&combop->t_block_list, np, &BLOCK_REF::trblk_next);
            combop->t_nblocks++;
        }
    } while (pars_block_separator(cmop));
}

// The positions must agree with the PSEUDO_ constants below, whose last member is passed as the
// length of this list.
const char *const pseudo_tranche_type_list[] = {"COLLAT", "CLASS", "HEDGE_NET", "COMBO", "EXPENSE", nullptr};
enum { PSEUDO_COLLAT, PSEUDO_CLASS, PSEUDO_HEDGE_NET, PSEUDO_COMBO, PSEUDO_EXPENSE, PSEUDO_NTYPES };

} // namespace

void cm_pars_define_tranche(CMO *cmop)
{
    const bool display = pars_maybe_len(cmop, "DISPLAY_ORDER") != 0;
    // Stored names can only come from an earlier DISPLAY_ORDER statement, so a deal may have just
    // one.
    if (display && cmop->cmo_n_display_order_names > 0) fatal(cmop, "Duplicated DEFINE TRANCHE DISPLAY_ORDER.");
    do {
        if (!pars_peek_char(cmop, '"')) fatal(cmop, "Tranche name with quote expected");
        char field[CMO_NAME_FIELD_SIZE] = {0};
        cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 1, "Tranche");
        // A long name lives in memory attached to field. The second function gives it back if the
        // item fails; the call after the trap does so on the normal path.
        cm_run_trapped(
            cmop,
            [&] {
                if (display)
                    add_display_order_name(cmop, cm_longname(field));
                else
                    declare_item(cmop, field);
            },
            [&] { cmo_free_embed_longname(cmop, field); });
        cmo_free_embed_longname(cmop, field);
    } while (pars_block_separator(cmop));
    if (pars_data_remains(cmop))
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_SERIOUS,
            cmopars_fmt("Unexpected info after define tranche statement: %.200s", cmopars_cursor(cmop)).c_str());
}

void cm_pars_define_pseudo_tranche(CMO *cmop)
{
    const int kind = pars_ith_name_from_list2(cmop, pseudo_tranche_type_list, PSEUDO_NTYPES, 1, 2, -1);
    switch (kind) {
    case PSEUDO_COMBO: define_combo(cmop); break;
    case PSEUDO_COLLAT: cm_pars_define_pseudo_collat(cmop); break;
    case PSEUDO_CLASS: cm_pars_define_pseudo_class(cmop); break;
    case PSEUDO_HEDGE_NET: cm_pars_define_pseudo_hedge_net(cmop); break;
    case PSEUDO_EXPENSE: cm_pars_define_pseudo_expense(cmop); break;
    default: break;
    }
}

// Returns a tranche that is numbered, listed and in the display order but has no name and no
// blocks; the caller adds those, as define_combo does.
TRANCHE *cm_make_pseudo_tranche(CMO *cmop)
{
    TRANCHE *trp = append_tranche(cmop);
    trp->t_decl_state = TRANCHE_DECL_PSEUDO;
    snprintf(trp->t_type_text, sizeof trp->t_type_text, "%s", "PSEUDO");
    // Takes the delay in force at this point of the parse; a later change of cmo_cur_delay does
    // not reach this tranche.
    trp->t_delay = cmop->cmo_cur_delay;
    cm_tranche_initial_values(cmop, trp);
    // Forced, because a number just issued can't be in the vector yet and the search for a repeat
    // would be wasted.
    cm_add_to_v_tranches_display_order(cmop, trp->t_trancheno, 1);
    return trp;
}

// Without force a number already present is left where it stands, so its first position wins.
// Growing may move the vector, so callers should use the returned pointer and drop any older one.
int32_t *cm_add_to_v_tranches_display_order(CMO *cmop, int trno, int force)
{
    if (!force && int_in_list(trno, cmop->cmo_ntranches_display_order, cmop->cmo_v_tranches_display_order))
        return cmop->cmo_v_tranches_display_order;
    display_order_push(cmop, trno);
    return cmop->cmo_v_tranches_display_order;
}

// Puts the named tranches first and the rest behind them in their former order. With 1, 2, 3 in
// the vector and names that resolve to 3 and 1, the result is 3, 1, 2. The names are kept, so
// another call gives the same order, with tranches added since then after the named ones.
void cm_pars_process_define_tranche_display_order(CMO *cmop)
{
    if (cmop->cmo_n_display_order_names > 0) {
        int32_t *previous = cmop->cmo_v_tranches_display_order;
        const int32_t nprevious = cmop->cmo_ntranches_display_order;
        // The old vector is detached, not cleared: the new one has to start empty for the repeat
        // test to work, while the old numbers are still needed for the second pass.
        cmop->cmo_v_tranches_display_order = nullptr;
        cmop->cmo_ntranches_display_order = 0;
        // Serves both the error path and the normal end. Clearing previous makes a second call
        // harmless.
        auto release = [&] {
            void *vp = previous;
            if (vp) norvasys_extend_vect_loc(&vp, nprevious, -1, sizeof(int32_t), DISPLAY_ORDER_STEP, cmopars_sysp(cmop), nullptr);
            previous = nullptr;
        };
        cm_run_trapped(
            cmop,
            [&] {
                for (int i = 0; i < cmop->cmo_n_display_order_names; i++) {
                    // A copy is passed because the lookup takes a writable buffer, and the stored
                    // name must survive for the message and for later calls.
                    std::string name = cmop->cmo_display_order_names[i];
                    const int trno = get_tranche_int_choice(cmop, name.data());
                    if (trno < 0) {
                        if (display_checks_apply(cmop))
                            cmopars_graded_errdie(
                                cmop, CM_ERRLEVEL_EXTENDED,
                                cmopars_fmt("For deal %.200s tranche \"%s\" from DEFINE/AMENDED TRANCHE DISPLAY ORDER "
                                            "is not declared ",
                                            dealname(cmop), cmop->cmo_display_order_names[i])
                                    .c_str());
                        continue;
                    }
                    cm_add_to_v_tranches_display_order(cmop, trno, 0);
                }
                // Adds whatever was not named; numbers placed by the first pass are skipped by the
                // repeat test.
                for (int32_t i = 0; i < nprevious; i++) cm_add_to_v_tranches_display_order(cmop, previous[i], 0);
            },
            release);
        release();
    }
    if (display_checks_apply(cmop)) {
        // cmo_ntranches leaves out the residual, so 10 tranches with a declared residual must give
        // 11 entries.
        const int expected = cmop->cmo_ntranches + (cmop->cmo_resid_declared ? 1 : 0);
        if (cmop->cmo_ntranches_display_order != expected)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("Internal error: For deal %.200s ntranches_display_order(%d) != "
                                              "cmo_ntranches(%d) ",
                                              dealname(cmop), cmop->cmo_ntranches_display_order, cmop->cmo_ntranches)
                                      .c_str());
    }
}

void cm_free_tranche_display_order(CMO *cmop)
{
    for (int i = 0; i < cmop->cmo_n_display_order_names; i++)
        if (cmop->cmo_display_order_names[i]) norvasys_free(cmop->cmo_display_order_names[i], 0, cmopars_sysp(cmop), nullptr);
    void *vp = cmop->cmo_display_order_names;
    // A new size of -1 releases the vector. The current count and the step used for growing are
    // passed along, so the count may be reset only afterwards.
    if (vp) norvasys_extend_vect_loc(&vp, cmop->cmo_n_display_order_names, -1, sizeof(char *), DISPLAY_NAMES_STEP, cmopars_sysp(cmop), nullptr);
    cmop->cmo_display_order_names = nullptr;
    cmop->cmo_n_display_order_names = 0;
    vp = cmop->cmo_v_tranches_display_order;
    if (vp) norvasys_extend_vect_loc(&vp, cmop->cmo_ntranches_display_order, -1, sizeof(int32_t), DISPLAY_ORDER_STEP, cmopars_sysp(cmop), nullptr);
    cmop->cmo_v_tranches_display_order = nullptr;
    cmop->cmo_ntranches_display_order = 0;
}

// Returns the deal to the state before any tranche was declared. The display order is not touched
// here; cm_free_tranche_display_order handles it.
void cm_free_declared_tranches(CMO *cmop)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    // These vectors are separate from the linked lists, so freeing them first leaves no index to
    // records that are about to go.
    for (auto **vp : {(void **)&cmop->cmo_vtranches, (void **)&cmop->cmo_vblocks, (void **)&cmop->cmo_vclasses}) {
        norvasys_free(*vp, 0, sysp, nullptr);
        *vp = nullptr;
    }
    cm_free_vtop_classes(cmop);
    /* The blocks first: a tranche's block entries only name them. */
    while (BLOCK *blkp = cmop->cmo_first_blkp) {
        cmop->cmo_first_blkp = blkp->pb_next;
        cmo_free_blkp(cmop, &blkp);
    }
    cmop->cmo_last_blkp = nullptr;
    while (TRANCHE *trp = cmop->cmo_first_trp) {
        cmop->cmo_first_trp = trp->t_next;
        cmo_free_tranche(cmop, &trp);
    }
    cm_free_deal_ident_fields(cmop);
    // With the counters back at zero, a tranche or block made afterwards is numbered from 1 again.
    cmop->cmo_ntranches = cmop->cmo_nblocks = 0;
}

CM_RELEASE_HOOK(CMO_REL_DECLARED_TRANCHES, cm_free_declared_tranches); /* released with the deal (cm_free) */
