/*
** Hedges of a deal: the HEDGE record with its legs, the hedge made by
** DEFINE HEDGE, the written BALANCE with its block, the termination-date
** standard variable, and the lookups by name and number.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/lang/cmopars_int.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

// A word's position here is the number stored in hedge_type, so the order is fixed: SWAP is 3, and
// the HEDGE_TYPE_ constants below repeat the positions of CURRENCY, TRS and CDS. A new type goes
// just before the nullptr that ends the list.
const char *const hedge_type_list[] = {"GENERIC", "CAP", "FLOOR", "SWAP", "CURRENCY", "TRS", "CDS", "CFS", "NEGAM", nullptr};

namespace {

// Runs in step with the HK_ enum below: the parser returns a word's position and cm_pars_hedge
// switches on it. LEG is the ninth word, so it comes back as 8, which is HK_LEG. A word added to
// one and not the other shifts the meaning of those after it.
const char *const hedge_keyword_list[] = {"DESCR", "BY", "PREV_BY", "TYPE", "SWAPRATE", "COVERS", "STARTDATE",
                                          "ENDDATE", "LEG", "FULL_NAME", "BALANCE", "ID", "TRADEDATE",
                                          "DESCRIPTION", "NO_BUILD_TRANCHE", "TERMINATION_DATE",
                                          "ALLOW_TERMINATION_FORECASTING", "ON",
                                          "ALLOCATE_NEGATIVE_OPTPMT_TO_OPPOSITE_LEGS", nullptr};
enum {
    HK_DESCR, HK_BY, HK_PREV_BY, HK_TYPE, HK_SWAPRATE, HK_COVERS, HK_STARTDATE, HK_ENDDATE, HK_LEG, HK_FULL_NAME,
    HK_BALANCE, HK_ID, HK_TRADEDATE, HK_DESCRIPTION, HK_NO_BUILD, HK_TERMDATE, HK_FORECAST, HK_ON, HK_ALLOCATE_NEG
};
const char *const hedge_covers_list[] = {"????", "INT_COLLECTION", nullptr};
// Positions 0, 1 and 2 are the values of forecast in cm_pars_hedge, where -1 stands for a keyword
// that was not written.
const char *const hedge_termdate_forecast_list[] = {"NO", "YES", "USING", nullptr};
// Stored by position in hleg_whopay: 1 when the deal pays, 2 when it receives.
const char *const hleg_whopay_list[] = {"????", "DEAL_PAYS", "DEAL_RECEIVES", nullptr};
// Stored by position in hleg_optpmt. Kinds 1 to 4 are followed by a tranche name, 5 by a formula,
// and 0 by nothing; the range tests on hleg_optpmt further down rest on this order.
const char *const hleg_optpmt_list[] = {"????", "OPTIMAL_INTPMT", "INTPMT", "PRINCPMT", "CASHFLOW", "FORMULA", nullptr};
// The positions are the case numbers in leg_options.
const char *const hleg_keyword_list[] = {"CURRENCY", "UNPAID_INT_RATE", "INCLUDE_SHORTFALLS_IN_OPTIMAL",
                                         "EXCLUDE_FROM_PV", "TERMINATION_LEG", nullptr};
const char *const hleg_cdu_keyword_list[] = {"SHORTFALL", "REPORTED_PAID_AMT", nullptr};
// Positions in hedge_type_list of the types that get no termination-date variable unless the
// record asks for one.
enum { HEDGE_TYPE_CURRENCY = 4, HEDGE_TYPE_TRS = 5, HEDGE_TYPE_CDS = 6 };

// Some callers use a pointer straight after testing it and calling this (base_leg with its
// tranche), so they count on control not coming back.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }
NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }
void free_text(CMO *cmop, char *&p)
{
    norvasys_free(p, 0, sysp(cmop), nullptr);
    p = nullptr;
}

/* A word of list at the cursor (whole word): its position; a miss raises
** "Not a valid keyword". */
int keyword(CMO *cmop, const char *const *list) { return pars_ith_name_from_list2(cmop, list, 0, 1, 2, -1); }

/* A keyword at the cursor, or -1 with the cursor unmoved. */
int maybe_keyword(CMO *cmop, const char *const *list)
{
    char *p = cmopars_skip_space(cmop);
    // The one argument that differs from the call in keyword, 0 in place of 1, is what makes a
    // miss come back as a negative number instead of an error.
    const int k = pars_ith_name_from_list2(cmop, list, 0, 0, 2, -1);
    if (k < 0) cmopars_cursor(cmop) = p;
    return k;
}

void quoted_into(CMO *cmop, char **fieldp) { cm_pars_quoted_string(cmop, fieldp, 1, 1, "HEDGE", ""); }

// The caller must have taken the leg off its hedge's list already, since the record itself is
// freed at the end.
void free_leg(CMO *cmop, HEDGE_LEG *legp)
{
    free_text(cmop, legp->hleg_name);
    if (legp->hleg_formula) free_expr_unlink(legp->hleg_formula);
    norvasys_free(legp->hleg_index_list, 0, sysp(cmop), nullptr);
    cm_free_intratep(cmop, reinterpret_cast<INTRATE **>(&legp->hleg_unpaid_int_rate));
    norvasys_free(legp->hleg_runstate, 0, sysp(cmop), nullptr); /* the payment engine's period state */
    norvasys_free(legp, sizeof *legp, sysp(cmop), nullptr);
}

/* UNPAID_INT_RATE: a rate record (a number, or a formula it owns); a second
** one replaces the first. */
void unpaid_int_rate(CMO *cmop, HEDGE_LEG *legp)
{
    // The field is declared with another pointer type, so it is reached through a cast slot, here
    // and in free_leg.
    auto **slot = reinterpret_cast<INTRATE **>(&legp->hleg_unpaid_int_rate);
    if (*slot) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("For deal %.200s hedge leg \"%s\" has duplicated UNPAID_INT_RATE",
                                          cmop->cmo_dealname ? cmop->cmo_dealname : "", legp->hleg_name)
                                  .c_str());
        // Freed before the slot is overwritten below, or the first rate and its formula would be
        // lost.
        cm_free_intratep(cmop, slot);
    }
    *slot = cmopars_zalloc<INTRATE>(cmop);
    (*slot)->intrate_expr = cm_pars_intrate(cmop, *slot, 1);
}

/* Leg options until a word is not one of them. */
void leg_options(CMO *cmop, HEDGE_LEG *legp)
{
    // The word that ends the loop stays unread, because maybe_keyword puts the cursor back on it;
    // base_leg then reads it as the direction of payment.
    for (;;) {
        switch (maybe_keyword(cmop, hleg_keyword_list)) {
        case 0: legp->hleg_currency = cm_pars_currency(cmop); break;
        case 1: unpaid_int_rate(cmop, legp); break;
        case 2: legp->hleg_flags |= HLEG_SHORTFALLS_IN_OPTIMAL; break;
        case 3: legp->hleg_flags |= HLEG_EXCLUDE_FROM_PV; break;
        case 4:
            // Kinds 0 and 1 pass, so writing TERMINATION_LEG twice on one leg does no harm.
            if (legp->hleg_kind > 1) fatal(cmop, "HEDGE leg already defined as a different type");
            legp->hleg_kind = 1;
            // A termination leg is left out of the present value whether or not EXCLUDE_FROM_PV is
            // written.
            legp->hleg_flags |= HLEG_EXCLUDE_FROM_PV;
            cmop->cmo_has_termination_legs = 1;
            break;
        default: return;
        }
    }
}

/* A block of a hedge appended to the deal's block list and numbered: owned
** by no tranche, of the pseudo kind given, with the clock of the deal's
** first block (which must exist). */
BLOCK *new_pseudo_block(CMO *cmop, int kind)
{
    BLOCK *blkp = cmopars_zalloc<BLOCK>(cmop);
    blkp->pb_origbal_sched = -1e20;
    cmopars_append(&cmop->cmo_first_blkp, blkp, &BLOCK::pb_next);
    cmop->cmo_last_blkp = blkp;
    // Incremented before use, so numbers start at 1 and are never zero. Callers store the number
    // negated to mark a block reference: with 7 blocks in the deal the new one is 8 and is kept as
    // -8.
    blkp->pb_blockno = ++cmop->cmo_nblocks;
    cm_init_block_keyword_defaults(cmop, blkp);
    // With no source block given, the clock comes from the deal's first block; clock_block later
    // replaces it with that of a named tranche.
    copy_basic_block_info(cmop, blkp, nullptr);
    blkp->pb_tranche_kind = kind;
    return blkp;
}

/* A LEG of the base file. */
void base_leg(CMO *cmop, HEDGE *hedgep)
{
    char field[CMO_NAME_FIELD_SIZE + 1] = {0};
    cm_pars_Xtrname(cmop, field);
    const std::string name = cm_longname(field);
    // Names need to be unique only within one hedge; two hedges may each have a leg of the same
    // name.
    if (cm_hedge_leg_namep(cmop, hedgep, name.c_str()))
        fatal(cmop, cmopars_fmt("HEDGE \"%s\" Leg \"%s\" already declared", hedgep->hedge_name, name.c_str()));
    // The flags, the kind and the next pointer are used below without being set first, so this
    // allocation has to come back zeroed.
    auto *legp = (HEDGE_LEG *)norvasys_sizemalloc_exact(sizeof(HEDGE_LEG), sysp(cmop), nullptr);
    // Legs are added at the tail to keep the written order, which matters: default_balance looks
    // at the first leg, and the balance block takes its clock from the first leg that names a
    // tranche.
    HEDGE_LEG **tailp = &hedgep->hedge_legs;
    while (*tailp) tailp = &(*tailp)->hleg_next;
    *tailp = legp; /* the hedge owns the leg from here on */
    legp->hleg_name = norvasys_cpymalloc(name.c_str(), sysp(cmop), nullptr);
    // Numbered from 0 within the hedge, so the third leg is number 2. cm_hedgelegno_p looks legs
    // up by this number.
    legp->hleg_no = hedgep->hedge_nlegs++;
    cmop->cmo_nhedge_legs++;
    legp->hleg_index = -1;
    // The options stand between the leg's name and its direction, as in LEG A TERMINATION_LEG
    // DEAL_PAYS INTPMT followed by a tranche name. The kind must be known before the direction is
    // checked below.
    leg_options(cmop, legp);
    legp->hleg_whopay = keyword(cmop, hleg_whopay_list);
    // The new leg is already last on the list, so the scan stops at it and compares only the
    // earlier ones. This keeps at most one termination leg for each direction, which cm_pars_hedge
    // relies on when it links legs to their termination leg.
    if (legp->hleg_kind == 1)
        for (HEDGE_LEG *p = hedgep->hedge_legs; p != legp; p = p->hleg_next)
            if (p->hleg_kind == 1 && p->hleg_whopay == legp->hleg_whopay)
                fatal(cmop, "more than one TERMINATION leg defined per CF direction");
    legp->hleg_optpmt = keyword(cmop, hleg_optpmt_list);
    // The leg ends here with neither tranche nor formula, and the closing EXCLUDE_FROM_PV is not
    // looked for.
    if (legp->hleg_optpmt == 0) return;
    if (legp->hleg_optpmt <= 4) {
        char trname[CMO_NAME_FIELD_SIZE + 1] = {0};
        cm_pars_Xtrname(cmop, trname);
        TRANCHE *trp = get_tranche_trp_choice(cmop, cm_longname(trname));
        if (!trp) fatal(cmop, cmopars_fmt("\"%s\" is not a valid tranche name", cm_longname(trname)));
        legp->hleg_trancheno = trp->t_trancheno;
        /* A termination leg pays no optimal interest. */
        if (legp->hleg_optpmt == 1 && legp->hleg_kind != 1) {
            // The tranche holds one hedge and one leg, so if two legs name the same tranche for
            // optimal interest the later one replaces the earlier.
            trp->t_optint_hedge = hedgep;
            trp->t_optint_hedge_leg = legp;
        }
        /* Only after a TRANCHE record: blocks that DEFINE TRANCHE made ahead
        ** have no clock yet for the leg's block to take. */
        if (cmop->cmo_tranche_record_seen && cmop->cmo_first_blkp)
            legp->hleg_block_ref = -new_pseudo_block(cmop, TRANCHE_KIND_HEDGE_LEG)->pb_blockno;
        else
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("For deal %.200s HEDGE \"%s\" should be declared after first tranche",
                                              cmop->cmo_dealname, hedgep->hedge_name)
                                      .c_str());
    } else {
        // The formula belongs to the leg and is released in free_leg. It is optimized unless the
        // deal has cmo_no_optimize set.
        legp->hleg_formula = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 0);
        cm_pars_end_expr(cmop);
    }
    // Accepted here as well as among the options before the direction, and both places set the
    // same flag.
    if (pars_maybe_word(cmop, "EXCLUDE_FROM_PV")) legp->hleg_flags |= HLEG_EXCLUDE_FROM_PV;
}

/* A LEG of an update file: SHORTFALL or REPORTED_PAID_AMT of a known leg;
** the value of an unknown leg is read and dropped. */
void update_leg(CMO *cmop, HEDGE *hedgep)
{
    char field[CMO_NAME_FIELD_SIZE + 1] = {0};
    cm_pars_Xtrname(cmop, field);
    HEDGE_LEG *legp = cm_hedge_leg_namep(cmop, hedgep, cm_longname(field));
    int k = -1;
    // Takes any number of keyword and value pairs: SHORTFALL 100 REPORTED_PAID_AMT 50 makes two
    // passes, and the next word is left for the loop in cm_pars_hedge.
    while ((k = maybe_keyword(cmop, hleg_cdu_keyword_list)) >= 0) {
        const double value = pars_dbl(cmop);
        if (!legp) continue;
        if (k == 0) {
            // Kept from whichever update is being read. If the latest file says 100 and an earlier
            // one, read after it, says 80, this field ends at 80 while hleg_shortfall stays at
            // 100.
            legp->hleg_shortfall_read = value;
            /* The latest update is read before the earlier ones: only it
            ** gives the shortfall in force. */
            if (cmopars_reading_latest_update(cmop)) legp->hleg_shortfall = value;
        } else if (legp->hleg_pseudo_ref > 0) {
            /* the leg's pseudo tranche reports it; a leg without one (its
            ** hedge not built) drops the value */
            if (TRANCHE *trp = cmo_trancheno_p(cmop, legp->hleg_pseudo_ref)) trp->t_reported_paid_amt = value;
        }
    }
}

/* The hedge's balance block: in an update file its pseudo tranche's block
** (NULL: none); in the base file the one it has, else a new block of the
** deal's list, owned by no tranche, that takes the first block's clock. */
BLOCK *hedge_balance_block(CMO *cmop, HEDGE *hedgep, bool update)
{
    // The sign of hedge_pseudo_ref tells what it refers to: above zero a pseudo tranche number,
    // below zero the negated number of a balance block, zero nothing yet. HEDGE_NO_BUILD is a
    // reserved value that has to be tested apart from the block numbers.
    if (update) {
        if (hedgep->hedge_pseudo_ref <= 0) return nullptr;
        TRANCHE *trp = cmo_trancheno_p(cmop, hedgep->hedge_pseudo_ref);
        const BLOCK_REF *ep = trp ? trp->t_block_list : nullptr;
        if (!ep) return nullptr;
        // A block reference may carry the pointer or just the number; the number is looked up when
        // the pointer is null. clock_block and default_balance do the same.
        return ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
    }
    // A hedge may have several BALANCE clauses, one for STARTING and one for NOTIONAL, and they
    // must fill the same block. The first stores -8, say, and the next finds block 8 again instead
    // of making another.
    if (hedgep->hedge_pseudo_ref < 0 && hedgep->hedge_pseudo_ref != HEDGE_NO_BUILD)
        return cmo_blockno_p(cmop, -hedgep->hedge_pseudo_ref);
    // new_pseudo_block takes its clock from the first block, so there must be one.
    if (!cmop->cmo_first_blkp) fatal(cmop, "HEDGE with BALANCE can only be defined after first real tranche declaration");
    BLOCK *blkp = new_pseudo_block(cmop, TRANCHE_KIND_HEDGE);
    hedgep->hedge_pseudo_ref = -blkp->pb_blockno;
    return blkp;
}

/* The balance block takes the clock of the first tranche a leg pays on:
** its basic information, copies of its day count and business-day rules,
** and a fresh first stage. */
void clock_block(CMO *cmop, BLOCK *blkp, int trancheno)
{
    const TRANCHE *trp = cmo_trancheno_p(cmop, trancheno);
    // A tranche with no blocks has no clock to give, and the block keeps the one it was made with.
    if (!trp || !trp->t_block_list) return;
    const BLOCK_REF *ep = trp->t_block_list;
    const BLOCK *src = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
    if (!src || !blkp) return;
    copy_basic_block_info(cmop, blkp, src);
    blkp->pb_daycount_method = src->pb_daycount_method;
    // The rule is cloned, so the two blocks do not share one record, and a rule the hedge's block
    // already has is kept. The day count below is treated the same way.
    if (src->pb_stage.stage_businessdayp && !blkp->pb_stage.stage_businessdayp)
        blkp->pb_stage.stage_businessdayp = cm_cpymalloc_businessday(cmop, src->pb_stage.stage_businessdayp);
    if (src->pb_stage.stage_daycountp && !blkp->pb_stage.stage_daycountp)
        blkp->pb_stage.stage_daycountp = cm_cpymalloc_daycount(cmop, src->pb_stage.stage_daycountp);
    cm_init_current_stagep(cmop, blkp);
}

void clock_balance_block(CMO *cmop, HEDGE *hedgep, int trancheno)
{
    // Only a negative reference names a balance block. Without this test HEDGE_NO_BUILD would be
    // negated and looked up as a block number.
    if (hedgep->hedge_pseudo_ref >= 0 || hedgep->hedge_pseudo_ref == HEDGE_NO_BUILD) return;
    clock_block(cmop, cmo_blockno_p(cmop, -hedgep->hedge_pseudo_ref), trancheno);
}

enum { NOTIONAL_KIND_FORMULA = 5 };

/* Reads one balance clause from text, as if written in the record: the
** text lies in a lent work buffer that the rewriting of a formula's
** arguments may grow in; the record cursor is restored afterwards. */
void read_balance_clause(CMO *cmop, HEDGE *hedgep, const std::string &text)
{
    /* A clause longer than the work buffer would be read cut short. */
    if (text.size() >= (size_t)CMO_TMPBUFF_SIZE) {
        fatal(cmop, cmopars_fmt("HEDGE default BALANCE: the notional formula of the hedged tranche is longer than %d "
                                "characters",
                                CMO_TMPBUFF_SIZE - 1));
        return;
    }
    char *bufp = cm_alloc_tmpbuff(cmop);
    snprintf(bufp, CMO_TMPBUFF_SIZE, "%s", text.c_str());
    // The cursor, the expression buffer and its capacity are saved together, because all three are
    // pointed at the work buffer while the clause is read.
    char *const saved = cmopars_cursor(cmop);
    char *const saved_buf = cmop->cmo_expr_strbuf;
    const int saved_cap = cmop->cmo_expr_strbuf_cap;
    // Used on both ways out: handed to cm_run_trapped for an error, and called directly after a
    // normal read. Without it the parser would go on reading from a buffer that has been given
    // back.
    auto restore = [&] {
        cmopars_cursor(cmop) = saved;
        cmop->cmo_expr_strbuf = saved_buf;
        cmop->cmo_expr_strbuf_cap = saved_cap;
        cm_free_tmpbuff(cmop, &bufp);
    };
    cmop->cmo_expr_strbuf = bufp;
    cmop->cmo_expr_strbuf_cap = CMO_TMPBUFF_SIZE;
    cmopars_cursor(cmop) = bufp;
    // Goes through the same function as a written BALANCE, so a default clause meets the same
    // checks and fills the same block.
    cm_run_trapped(cmop, [&] { cm_pars_hedge_balance(cmop, hedgep); }, restore);
    restore();
}

/* Without a written BALANCE, an OPTIMAL_INTPMT first leg gives the hedge
** the notional of the leg's tranche, read as if written. A tranche of one
** block whose notional is a formula passes that block's original balance
** and its formula (the start-of-period one where the block has it, else
** the other), as the formula of the hedge's period start; any other
** tranche is named as the notional target. */
void default_balance(CMO *cmop, HEDGE *hedgep)
{
    // The caller has made sure that there is a first leg and that it is OPTIMAL_INTPMT, so
    // hleg_trancheno was set from a tranche name.
    const TRANCHE *trp = cmo_trancheno_p(cmop, hedgep->hedge_legs->hleg_trancheno);
    if (!trp) return; /* no record of that number: the lookup has reported it */
    const BLOCK_REF *ep = trp->t_block_list;
    const BLOCK *first = ep ? (ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno)) : nullptr;
    // A notional formula belongs to a block, so it can stand for the whole tranche only when there
    // is just one. With t_nblocks at 2 this gives null and the tranche is named instead.
    const EXPR formula = trp->t_nblocks == 1 && first && first->pb_notional_kind == NOTIONAL_KIND_FORMULA
                             ? (first->pb_notional_begin_exprp ? first->pb_notional_begin_exprp
                                                               : first->pb_notional_end_exprp)
                             : nullptr;
    if (formula && *formula) {
        // Two calls are needed because cm_pars_hedge_balance reads one clause and returns. An
        // original balance of 2500000.5 is passed as STARTING 2500000.50; this call makes the
        // block and the next one finds it.
        read_balance_clause(cmop, hedgep, cmopars_fmt("STARTING %.2f ", first->pb_origbal));
        read_balance_clause(cmop, hedgep, std::string("NOTIONAL WITH FORMULA BEGIN ") + formula + " ");
        return;
    }
    read_balance_clause(cmop, hedgep, cmopars_fmt("NOTIONAL WITH TRANCHE \"%s\" ", cm_longname(trp->t_name)));
}

/* The termination-date standard variable "#_TERMDATE_<name>". */
void termdate_variable(CMO *cmop, HEDGE *hedgep)
{
    // A hedge named SWAP1 gets #_TERMDATE_SWAP1.
    const std::string var = std::string("#_TERMDATE_") + hedgep->hedge_name;
    // A variable already defined under this name is left alone, and hedge_termdate_var stays null.
    if (cm_has_definedvar(cmop, var.c_str())) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("can't build default termination_date_stdvar for hedge \"%s\" because %s "
                                          "already used in CDI",
                                          hedgep->hedge_name, var.c_str())
                                  .c_str());
        return;
    }
    // Gives how much of the text can serve as a variable name, so var[len] is the first character
    // that cannot. If a dash is not allowed, hedge A-B gives 12, the 11 characters of the prefix
    // and the A, and the message shows the dash.
    const int len = cm_varname_len(cmop, var.c_str());
    if (len < (int)var.size())
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("Character \"%c\" not allowed in hedge name \"%s\" ", var[(size_t)len],
                                          hedgep->hedge_name)
                                  .c_str());
    // The symbol slot and the definition are linked both ways: dv_varno leads to the slot, and
    // symvar_definevarp leads back. ALLOW_TERMINATION_FORECASTING USING follows the second link to
    // find the definition from a name.
    const int slot = cm_addnew_symvar(cmop, var.c_str(), 0.0);
    DEFINEVAR *dvp = cm_addnew_definevar(cmop, nullptr);
    dvp->dv_kind = DV_KIND_CONSTANT;
    dvp->dv_varno = slot;
    cm_symvar_entry(cmop, slot)->symvar_definevarp = dvp;
    const char *shown = hedgep->hedge_full_name ? hedgep->hedge_full_name : hedgep->hedge_name;
    dvp->dv_full_name = norvasys_cpymalloc(cmopars_fmt("Termination date for hedge %s", shown).c_str(), sysp(cmop), nullptr);
    dvp->dv_description = norvasys_cpymalloc(
        cmopars_fmt("Forecast the date (YYYYMMDD) that hedge %s is terminated", shown).c_str(), sysp(cmop), nullptr);
    // The same type that cm_pars_hedge demands of a variable named with USING.
    cm_add_definevar_as_standardvar(cmop, dvp, STDVAR_HEDGE_TERMINATION_DATE);
    hedgep->hedge_termdate_var = dvp;
}

} // namespace

void cm_pars_hedge_balance(CMO *cmop, HEDGE *hedgep)
{
    const bool update = cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU;
    BLOCK *blkp = hedge_balance_block(cmop, hedgep, update);
    // Moving the cursor to the end of the text also ends the keyword loop in cm_pars_hedge, so
    // nothing after this BALANCE is read.
    if (!blkp) {
        /* an update of a hedge without a balance block: nothing to update */
        cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
        return;
    }
    if (pars_maybe_word(cmop, "STARTING")) {
        const double amount = pars_dbl(cmop);
        // In an update the amount is always read, to get past it, but is stored only if the block
        // has a formula for the start of the period.
        if (!update || blkp->pb_notional_begin_exprp) blkp->pb_origbal = amount;
        return;
    }
    // The cursor is remembered because the test below consumes NOTIONAL even when COUPON_BAL does
    // not follow, and the block key parser needs to see that word itself.
    char *p = cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "NOTIONAL") && pars_maybe_word(cmop, "COUPON_BAL"))
        fatal(cmop, " NOTIONAL COUPON_BAL is not supported for HEDGE BALANCE ");
    cmopars_cursor(cmop) = p;
    // Reads a single block key, so that the words after it go back to the hedge keyword loop.
    cmo_pars_blk_keys(cmop, blkp, hedge_blk_keys, nullptr, BLKKEYS_ONE);
}

// Does not look for an existing hedge of the same name; cm_pars_hedge does that before calling.
HEDGE *cm_add_new_hedge(CMO *cmop, const char *name)
{
    auto *hedgep = (HEDGE *)norvasys_sizemalloc_exact(sizeof(HEDGE), sysp(cmop), nullptr);
    HEDGE **tailp = &cmop->cmo_first_hedgep;
    while (*tailp) tailp = &(*tailp)->hedge_next;
    *tailp = hedgep;
    hedgep->hedge_name = norvasys_cpymalloc(name, sysp(cmop), nullptr);
    hedgep->hedge_no = cmop->cmo_nhedges++;
    if (hedgep->hedge_no > CMO_MAX_N_HEDGES)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("QELM_MAX_N_HEDGES (%d) exceeded", CMO_MAX_N_HEDGES).c_str());
    return hedgep;
}

HEDGE *cm_hedge_namep(CMO *cmop, const char *name)
{
    // The match is exact, including case. A null name finds nothing, and a miss returns null
    // without an error, unlike the lookups by number below.
    for (HEDGE *p = cmop->cmo_first_hedgep; p && name; p = p->hedge_next)
        if (strcmp(p->hedge_name, name) == 0) return p;
    return nullptr;
}

HEDGE_LEG *cm_hedge_leg_namep(CMO *, const HEDGE *hedgep, const char *name)
{
    for (HEDGE_LEG *p = hedgep ? hedgep->hedge_legs : nullptr; p && name; p = p->hleg_next)
        if (strcmp(p->hleg_name, name) == 0) return p;
    return nullptr;
}

HEDGE *cm_hedgeno_p(CMO *cmop, int no)
{
    // Numbers come from records already read, not from the user's text, so a miss is fatal here.
    for (HEDGE *p = cmop->cmo_first_hedgep; p; p = p->hedge_next)
        if (p->hedge_no == no) return p;
    fatal(cmop, cmopars_fmt("bad hedge no - %d", no));
    return nullptr;
}

HEDGE_LEG *cm_hedgelegno_p(CMO *cmop, const HEDGE *hedgep, int no)
{
    for (HEDGE_LEG *p = hedgep ? hedgep->hedge_legs : nullptr; p; p = p->hleg_next)
        if (p->hleg_no == no) return p;
    fatal(cmop, cmopars_fmt("bad hedge legno - %d", no));
    return nullptr;
}

int cm_hedge_origbal_eval_errdie_trap(CMO *cmop, void *ctx, int, const char *msg)
{
    const HEDGE_ORIGBAL_TRAP *trap = (const HEDGE_ORIGBAL_TRAP *)ctx;
    // The previous handler goes back in place before the error is raised again below; otherwise
    // fatal would lead straight back into this function.
    cmop->cmo_errdie_trap_fcn = trap->saved_fcn;
    cmop->cmo_errdie_trap_ctx = trap->saved_ctx;
    const std::string reason = msg ? msg : "";
    fatal(cmop, cmopars_fmt("error in evaluating BALANCE formula for origbal for Hedge \"%s\". use explicit BALANCE "
                            "STARTING val. Reason: %s",
                            trap->hedgep->hedge_name, reason.c_str()));
    return 1;
}

void cm_free_hedges(CMO *cmop)
{
    // Each hedge, and each leg within it, is unlinked before it is freed, so the next pointer is
    // read while the record still exists and the list heads never point at freed memory.
    while (HEDGE *hedgep = cmop->cmo_first_hedgep) {
        cmop->cmo_first_hedgep = hedgep->hedge_next;
        while (HEDGE_LEG *legp = hedgep->hedge_legs) {
            hedgep->hedge_legs = legp->hleg_next;
            free_leg(cmop, legp);
        }
        for (char **tp : {&hedgep->hedge_name, &hedgep->hedge_full_name, &hedgep->hedge_description, &hedgep->hedge_by,
                          &hedgep->hedge_prev_by, &hedgep->hedge_id})
            free_text(cmop, *tp);
        norvasys_free(hedgep->hedge_on_types, 0, sysp(cmop), nullptr);
        norvasys_free(hedgep->hedge_on_items, 0, sysp(cmop), nullptr);
        norvasys_free(hedgep, sizeof *hedgep, sysp(cmop), nullptr);
    }
    // Hedge numbers start from 0 again after this.
    cmop->cmo_nhedges = cmop->cmo_nhedge_legs = 0;
    cmop->cmo_cur_hedgep = nullptr;
}

void cm_pars_hedge(CMO *cmop)
{
    const bool update = cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU;
    char field[CMO_NAME_FIELD_SIZE + 1] = {0};
    cm_pars_Xtrname(cmop, field);
    const std::string name = cm_longname(field);
    HEDGE *hedgep = cm_hedge_namep(cmop, name.c_str());
    if (update && !hedgep) {
        /* a hedge the base file does not have: the record is ignored */
        cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
        return;
    }
    // Only a hedge that already has legs counts as declared. One that exists without legs, as
    // cm_add_new_hedge leaves it, is filled in by this record.
    if (hedgep && hedgep->hedge_legs && !update)
        fatal(cmop, cmopars_fmt("HEDGE \"%s\" already declared", name.c_str()));
    if (!hedgep) hedgep = cm_add_new_hedge(cmop, name.c_str());
    // These are only noted in the loop and acted on after it, since the keywords may come before
    // or after the legs they affect.
    bool no_build = false, allocate_neg = false, balance = false;
    int forecast = -1;
    while (pars_data_remains(cmop)) {
        const int k = keyword(cmop, hedge_keyword_list);
        switch (k) {
        case HK_DESCR:
        case HK_DESCRIPTION: quoted_into(cmop, &hedgep->hedge_description); break;
        case HK_BY: quoted_into(cmop, &hedgep->hedge_by); break;
        case HK_PREV_BY: quoted_into(cmop, &hedgep->hedge_prev_by); break;
        case HK_ID: quoted_into(cmop, &hedgep->hedge_id); break;
        case HK_FULL_NAME:
            quoted_into(cmop, &hedgep->hedge_full_name);
            // The check is made only for deals that pass the recency test. Earlier hedges are
            // already on the list, and this one is skipped so that it does not match itself.
            if (cmopars_is_recent_deal(cmop, 20060617))
                for (HEDGE *p = cmop->cmo_first_hedgep; p; p = p->hedge_next)
                    if (p != hedgep && p->hedge_full_name && strcmp(p->hedge_full_name, hedgep->hedge_full_name) == 0)
                        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                              cmopars_fmt("Duplicated full name \"%s\" for HEDGEs \"%s\" and \"%s\"",
                                                          hedgep->hedge_full_name, p->hedge_name, hedgep->hedge_name)
                                                  .c_str());
            break;
        case HK_TYPE: hedgep->hedge_type = keyword(cmop, hedge_type_list); break;
        case HK_COVERS: hedgep->hedge_covers = keyword(cmop, hedge_covers_list); break;
        case HK_SWAPRATE: hedgep->hedge_swaprate = pars_dbl(cmop); break;
        case HK_STARTDATE: hedgep->hedge_start_date = pars_date_chk_errlevel(cmop, 0); break;
        case HK_ENDDATE: hedgep->hedge_end_date = pars_date_chk_errlevel(cmop, 0); break;
        case HK_TRADEDATE: hedgep->hedge_trade_date = pars_date_chk_errlevel(cmop, 0); break;
        case HK_TERMDATE: hedgep->hedge_termination_date = pars_date_chk_errlevel(cmop, 0); break;
        case HK_NO_BUILD: no_build = true; break;
        case HK_ALLOCATE_NEG: allocate_neg = true; break;
        case HK_FORECAST:
            // USING may be left out: a word that is not on the list stays unread and is taken as
            // the variable's name, so both spellings end at 2.
            forecast = maybe_keyword(cmop, hedge_termdate_forecast_list);
            if (forecast < 0) forecast = 2;
            if (forecast == 2) {
                const int v = cm_pars_varname2(cmop, 1, 0, 0);
                SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
                DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
                if (!dvp || dvp->dv_stdvar_type != STDVAR_HEDGE_TERMINATION_DATE)
                    fatal(cmop, "HEDGE_TERMDATE_STDVAR must be a HEDGE_TERMINATION_DATE type standardvar");
                hedgep->hedge_termdate_var = dvp;
            }
            break;
        case HK_ON:
            if (hedgep->hedge_n_on) fatal(cmop, "HEDGE ON ... duplicated");
            hedgep->hedge_n_on = pars_on_items(cmop, &hedgep->hedge_on_types, &hedgep->hedge_on_items, 0);
            break;
        case HK_BALANCE:
            balance = true;
            cm_pars_hedge_balance(cmop, hedgep);
            break;
        case HK_LEG:
            if (update)
                update_leg(cmop, hedgep);
            else
                base_leg(cmop, hedgep);
            break;
        default: break;
        }
    }
    if (!update) {
        if (!hedgep->hedge_legs) fatal(cmop, cmopars_fmt("HEDGE \"%s\" should have at least one leg", hedgep->hedge_name));
        // Must come before the loop below, because it may create the balance block that
        // clock_balance_block then sets.
        if (!balance && hedgep->hedge_legs->hleg_optpmt == 1) default_balance(cmop, hedgep);
        bool pays = false, receives = false, clocked = false;
        for (HEDGE_LEG *legp = hedgep->hedge_legs; legp; legp = legp->hleg_next) {
            // Only the first leg that names a tranche sets the balance block's clock; formula legs
            // are passed over.
            if (!clocked && legp->hleg_optpmt >= 1 && legp->hleg_optpmt <= 4) {
                clocked = true;
                clock_balance_block(cmop, hedgep, legp->hleg_trancheno);
            }
            // The leg's own block was made with the clock of the deal's first block; here it takes
            // that of the tranche the leg pays on.
            if (legp->hleg_block_ref < 0) clock_block(cmop, cmo_blockno_p(cmop, -legp->hleg_block_ref), legp->hleg_trancheno);
            if (allocate_neg) legp->hleg_flags |= HLEG_NEG_OPTPMT_TO_OPPOSITE;
            (legp->hleg_whopay == 1 ? pays : receives) = true;
            // The whole list is searched, as the termination leg may be written after the legs it
            // serves. A termination leg is linked to itself.
            for (HEDGE_LEG *t = hedgep->hedge_legs; t; t = t->hleg_next)
                if (t->hleg_kind == 1 && t->hleg_whopay == legp->hleg_whopay) legp->hleg_termination_leg = t;
            if (no_build && legp->hleg_optpmt >= 1 && legp->hleg_optpmt <= 4) {
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                      cmopars_fmt("HEDGE \"%s\" has leg \"%s\" which references another tranche and so "
                                                  "the hedge must be built.  Remove the NO_BUILD_TRANCHE keyword",
                                                  hedgep->hedge_name, legp->hleg_name)
                                          .c_str());
                // Cleared so that the assignment after the loop does not overwrite the reference
                // to the balance block, and so that the message comes once, not for each such leg.
                no_build = false;
            }
        }
        if (allocate_neg && !(pays && receives))
            fatal(cmop, "ALLOCATE_NEGATIVE_OPTPMT_TO_OPPOSITE_LEGS setting not allowed on hedge with only one direction");
    }
    if (no_build) hedgep->hedge_pseudo_ref = HEDGE_NO_BUILD;
    // A written date wins: the variable is dropped even if USING named one.
    if (hedgep->hedge_termination_date > 0) {
        hedgep->hedge_termdate_var = nullptr;
    } else if (!hedgep->hedge_termdate_var) {
        const int t = hedgep->hedge_type;
        // Without the keyword, a SWAP goes from -1 to 1 and gets its variable, while a CURRENCY
        // hedge stays at -1 and gets none; a written YES builds one for either. This waits until
        // the record is read because TYPE and FULL_NAME may come anywhere in it.
        if (forecast < 0 && t != HEDGE_TYPE_CURRENCY && t != HEDGE_TYPE_TRS && t != HEDGE_TYPE_CDS) forecast = 1;
        if (forecast == 1 && !update) termdate_variable(cmop, hedgep);
    }
}
