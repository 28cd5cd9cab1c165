/*
** IRR (code 95) and make-whole amount (code 130) records. A make-whole
** amount names its block, end date, the kind of cash flow it replaces and
** how it is discounted; its record is found or made by name through the
** payment-rule records. An IRR names its blocks, its rate, accrual and
** balance options and the payment-clock keywords of its embedded block,
** which takes the basic settings and the NEXTSTAGE stages of its first
** block. A class named among its blocks brings the blocks under it.
*/
#include <cstring>
#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"

// Turns the text of one record at the parser's cursor into fields of an MWA or an IRR, with the
// record code choosing the branch. Both branches get their object from a find-or-create lookup
// whose created flag separates a first definition from a repeat. A repeated MWA is an error, while
// a repeated IRR is either an error or an update, depending on the parse state. For a new IRR the
// order of steps matters: blocks are collected and their balances summed first, the embedded block
// is filled from the first of them, and rate, balance and options are then laid over that.
const char *const cmo_mwa_cftype_list[] = {"????", "BULLET_PRINC", "LEVEL_PRINC", "BALANCE_SCHED", "PMT_SCHED",
                                           nullptr};
const char *const cmo_mwa_disc_type_list[] = {"????", "FLAT", "FWDCURVE", nullptr};

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// MWA names are limited to 20 characters, where IRR names are read with the general
// CMO_NAME_MAX_LEN.
enum { MWA_NAME_MAX = 20, SUBNAME_SIZE = 64 };

void read_cftype(CMO *cmop, MWA *mp)
{
    mp->mwa_cftype = pars_ith_name_from_list2(cmop, cmo_mwa_cftype_list, 0, 1, 2, 0);
    // Only the two schedule kinds go on to read a quoted schedule name; the other kinds are
    // complete after their word.
    if (mp->mwa_cftype != MWA_CF_BALANCE_SCHED && mp->mwa_cftype != MWA_CF_PMT_SCHED) return;
    if (!pars_peek_char(cmop, '"')) {
        fatal(cmop, mp->mwa_cftype == MWA_CF_BALANCE_SCHED ? "schedule name expeced after BALANCE_SCHED"
                                                           : "schedule name expeced after PAYMENT_SCHED");
        return;
    }
    mp->mwa_schedno = pars_schedno(cmop);
    // The schedule's type must fit the kind of cash flow, so the number handed to the check
    // depends on which of the two words was read.
    valid_schedtype(cmop, mp->mwa_schedno, mp->mwa_cftype == MWA_CF_BALANCE_SCHED ? 9150 : 9152);
}

// FLAT is followed by a rate expression. FWDCURVE is followed by a parenthesised list of INDEX and
// MARGIN in either order, for example FWDCURVE (MARGIN 0.5 INDEX ...).
void read_disc_type(CMO *cmop, MWA *mp)
{
    static const char *const mwa_disc_fwdcurve_keyword_list[] = {"INDEX", "MARGIN", nullptr};
    mp->mwa_disc_type = pars_ith_name_from_list2(cmop, cmo_mwa_disc_type_list, 0, 1, 2, 0);
    if (mp->mwa_disc_type == MWA_DISC_FLAT) {
        cm_pars_exprdbl(cmop, &mp->mwa_disc_rate, 0);
    } else if (mp->mwa_disc_type == MWA_DISC_FWDCURVE) {
        pars_exact_char(cmop, '(');
        bool have_index = false;
        char subname[SUBNAME_SIZE] = "NONAME";
        while (!pars_maybe_char(cmop, ')')) {
            switch (pars_ith_name_from_list2(cmop, mwa_disc_fwdcurve_keyword_list, 0, 1, 2, -1)) {
            case 0:
                // The subname is put back to its default before each INDEX, so a name left by an
                // earlier INDEX in the same list cannot carry over to this one.
                snprintf(subname, sizeof subname, "%s", "NONAME");
                mp->mwa_indexno = cm_pars_index_force(cmop, subname, 1, 0, nullptr);
                mp->mwa_subnameno = cmo_index_subname_to_no(cmop, mp->mwa_indexno, subname);
                have_index = true;
                break;
            case 1: cm_pars_exprdbl(cmop, &mp->mwa_margin, 0); break;
            default: return;
            }
        }
        // The index is marked as used only after the closing parenthesis, with the index and
        // subname that were read last. A list with MARGIN alone marks nothing.
        if (have_index) cm_set_index_used2(cmop, mp->mwa_indexno, subname, nullptr, 1, 0, nullptr);
    }
}

void pars_make_whole_amt(CMO *cmop)
{
    static const char *const mwa_keyword_list[] = {"DESCRIPTION", "END_DATE", "CF_TYPE", "DISC_TYPE", "DISC_FREQ",
                                                   nullptr};
    if (!pars_peek_char(cmop, '"')) {
        fatal(cmop, "MWA name expected");
        return;
    }
    char name[CMO_NAME_FIELD_SIZE] = "";
    cm_pars_item_name(cmop, name, MWA_NAME_MAX, 0, "MWA name");
    int created = 0;
    // The third argument asks for the record to be made when the name is new. The created flag is
    // then the only sign of a repeat, because a pointer comes back in both cases.
    MWA *mp = cm_name_mwap(cmop, name, 1, &created);
    if (!mp) return;
    if (!created) {
        fatal(cmop, cmopars_fmt("MAKE_WHOLE_AMT \"%s\" already defined", name));
        return;
    }
    if (pars_maybe_word(cmop, "ON")) {
        cm_pars_tmp_trname(cmop);
        const int blockno = trblkname_trno_blockno(cmop, cmop->cmo_tmp_trname, 74);
        // Block numbers run from 1 to cmo_nblocks, so 0 and negative results of the name lookup
        // are refused here along with numbers past the end.
        if (blockno < 1 || blockno > cmop->cmo_nblocks) {
            cm_block_errdieno(cmop, blockno);
            return;
        }
        BLOCK *bp = cmo_blockno_p(cmop, blockno);
        if (bp && bp->pb_notional_kind) {
            fatal(cmop, "MAKE_WHOLE_AMT on notional block not implemented");
            return;
        }
        // The block number stays 0 when no ON clause is given; the last check of this method
        // relies on that.
        mp->mwa_blockno = blockno;
    }
    // Remembers that DISC_FREQ was written, since the stored frequency alone could not tell a
    // given value from the default.
    bool freq_given = false;
    while (pars_data_remains(cmop)) {
        switch (pars_ith_name_from_list2(cmop, mwa_keyword_list, 0, 1, 2, -1)) {
        case 0:
            cm_pars_quoted_string(cmop, &mp->mwa_description, 1, 1, "parsing MAKE_WHOLE_AMT DESCRIPTION ", "");
            break;
        case 1: mp->mwa_end_date = pars_date_chk_errlevel(cmop, 0); break;
        case 2: read_cftype(cmop, mp); break;
        case 3: read_disc_type(cmop, mp); break;
        case 4:
            mp->mwa_disc_freq = pars_freq_mos(cmop, 0);
            freq_given = true;
            break;
        default: return;
        }
    }
    // The checks that involve several keywords wait until the record is read to its end, because
    // the keywords may come in any order: DISC_FREQ can stand before the DISC_TYPE that forbids
    // it.
    if (mp->mwa_end_date == 0) {
        fatal(cmop, "END_DATE missing");
        return;
    }
    if (freq_given && mp->mwa_disc_type == MWA_DISC_FLAT) {
        fatal(cmop, "DISC_FREQ not allwed for DISC_TYPE FLAT");
        return;
    }
    // Without DISC_FREQ the frequency becomes 1, for FLAT as well.
    if (!freq_given) mp->mwa_disc_freq = 1;
    const int t = mp->mwa_cftype;
    // BULLET_PRINC, LEVEL_PRINC and BALANCE_SCHED need the block named by ON; PMT_SCHED is
    // accepted without one.
    if ((t == MWA_CF_BULLET_PRINC || t == MWA_CF_LEVEL_PRINC || t == MWA_CF_BALANCE_SCHED) && mp->mwa_blockno == 0)
        fatal(cmop, "block name missing");
}

/* Adds a block to the IRR; a block that is not notional adds its balance. */
void add_block(CMO *cmop, IRR *irrp, BLOCK *bp)
{
    // Tested before the store, so irr_nblocks never grows past IRR_MAX_BLOCKS and a block over the
    // limit adds no balance either.
    if (irrp->irr_nblocks >= IRR_MAX_BLOCKS) {
        fatal(cmop, cmopars_fmt("Limit for associated blocks of an IRR exceeded (%d)", (int)IRR_MAX_BLOCKS));
        return;
    }
    irrp->irr_blocks[irrp->irr_nblocks++] = bp->pb_blockno;
    // With a block of 40,000,000 and a notional one of 100,000,000, both are listed but
    // irr_balance ends at 40,000,000.
    if (!bp->pb_notional_kind) irrp->irr_balance += bp->pb_balance;
}

void read_irr_items(CMO *cmop, IRR *irrp)
{
    do {
        cm_pars_tmp_trname(cmop);
        const char *name = cmop->cmo_tmp_trname;
        // Each name is tried as a class, then as a tranche and last as a block, so a name that
        // fits more than one is taken as the first of these.
        if (CLASS *cp = get_class_classp_choice(cmop, name)) {
            /* A class of blocks has its blocks and no subclasses; a class of
            ** classes has both, its subclasses' blocks in member order. */
            if (cp->class_n_subclasses == 0 && (cp->class_nblocks <= 0 || !cp->class_vblkp)) {
                fatal(cmop, cmopars_fmt("class \"%s\" not declared yet", cm_longname(name)));
                return;
            }
            for (int i = 0; i < cp->class_nblocks; i++)
                if (BLOCK *bp = cp->class_vblkp[i]) add_block(cmop, irrp, bp);
            // In a do-while loop this jumps to the loop's condition, so the separator after the
            // name is still consumed and the next name is read.
            continue;
        }
        if (TRANCHE *trp = get_tranche_trp_choice(cmop, name)) {
            // An entry of the tranche's list may hold the block's pointer or just its number; the
            // number is looked up when the pointer is null.
            for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
                if (BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno)) add_block(cmop, irrp, bp);
            continue;
        }
        char copy[CMO_NAME_FIELD_SIZE];
        memcpy(copy, name, sizeof copy);
        const int blockno = trblkname_trno_blockno(cmop, copy, 1);
        if (BLOCK *bp = blockno > 0 ? cmo_blockno_p(cmop, blockno) : nullptr) add_block(cmop, irrp, bp);
    } while (pars_block_separator(cmop));
}

/* An IRR in an update file brings its current balance. */
void update_irr(CMO *cmop, IRR *irrp)
{
    // OF is optional here, while the first definition of an IRR insists on it.
    pars_maybe_word(cmop, "OF");
    if (pars_maybe_word(cmop, "BALANCE")) {
        irrp->irr_cur_balance = pars_dbl(cmop);
        if (irrp->irr_addl_bals) {
            double bal = irrp->irr_cur_balance;
            // When the base file gave dated balances, the one that applies on the update file's
            // date replaces the balance just read; if the lookup finds none, the written balance
            // stays.
            if (cm_get_irrbal_from_addl_bal_list(cmop, irrp, cmop->cmo_pars_cdu_date, &bal)) irrp->irr_cur_balance = bal;
        }
        irrp->irr_block.pb_balance = irrp->irr_cur_balance;
    }
    // The basis follows the current balance unless ACCRUAL_BASIS is given, and it is reset even
    // when the record has no BALANCE.
    irrp->irr_accrual_basis = irrp->irr_cur_balance;
    if (pars_maybe_word(cmop, "ACCRUAL_BASIS")) {
        irrp->irr_accrual_basis = pars_dbl(cmop);
        if (irrp->irr_accrual_basis > irrp->irr_cur_balance) {
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("IRR \"%s\" ACCRUAL_BASIS can't exceed BALANCE", cm_longname(irrp->irr_name))
                                      .c_str());
            // The basis is held to the balance: BALANCE 500000 ACCRUAL_BASIS 600000 is reported
            // and stored as 500000.
            irrp->irr_accrual_basis = irrp->irr_cur_balance;
        }
    }
}

/* AT rate | AT #var: the rate, or a standard variable of IRR_RATE type. */
void read_irr_rate(CMO *cmop, IRR *irrp)
{
    pars_exact_word(cmop, "AT");
    cmopars_skip_space(cmop);
    if (!pars_peek_char(cmop, '#')) {
        irrp->irr_rate = pars_dbl(cmop);
        // A fixed rate is also the embedded block's coupon, original coupon and initial coupon, so
        // block code sees the same rate as the IRR.
        irrp->irr_block.pb_coupon = irrp->irr_block.pb_orig_coupon = irrp->irr_block.pb_initial_coupon = irrp->irr_rate;
        return;
    }
    // The cursor before and after the variable is parsed brackets its written text, which is kept
    // for the error message.
    const char *at = cmopars_cursor(cmop);
    const int v = cm_pars_varname2(cmop, 1, 0, 0);
    const std::string varname(at, (size_t)(cmopars_cursor(cmop) - at));
    irrp->irr_rate_varno = v;
    const SYMVAR_INFO *ep = v >= 0 ? cm_symvar_entry(cmop, v) : nullptr;
    const DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
    // A negative variable number, a variable without a definition and one with another type name
    // all end in the same error.
    if (!dvp || dvp->dv_stdvar_type < 0 || !dvp->dv_stdvar_typename || strcmp(dvp->dv_stdvar_typename, "IRR_RATE") != 0)
        fatal(cmop, cmopars_fmt("%s used as IRR \"%s\" rate - must be a standardvar of IRR_RATE type", varname.c_str(),
                                cm_longname(irrp->irr_name)));
}

/* The IRR's balance, also its current and opening balance and the embedded
** block's. */
void set_irr_balance(IRR *irrp, double balance)
{
    irrp->irr_balance = irrp->irr_cur_balance = irrp->irr_open_balance = balance;
    irrp->irr_block.pb_balance = irrp->irr_block.pb_origbal = balance;
}

/* Dated balances after ASOF_CDU: date (day 01, each later than the one
** before) [EFFECT date] balance, further ones after BALANCE ASOF_CDU. */
void read_dated_balances(CMO *cmop, IRR *irrp)
{
    // Entries are appended through a pointer to the last link, starting at the list's head. The
    // caller must have emptied the list first, or the first store here would drop the old entries.
    IRR_ADDL_BAL **tailpp = &irrp->irr_addl_bals;
    int64_t prev = 0;
    do {
        const int64_t date = pars_date_chk_errlevel(cmop, 0);
        // Dates are yyyymmdd numbers, so the remainder by 100 is the day: 20240301 gives 1 and
        // passes, 20240315 gives 15. The same layout lets the next check compare dates as plain
        // integers.
        if (date % 100 != 1) fatal(cmop, "ASOF_CDU date must have dd = 01");
        if (prev && date <= prev) fatal(cmop, "ASOF_CDU date must increase");
        prev = date;
        // An effect date of 0 means that no EFFECT was written.
        const int64_t effect = pars_maybe_word(cmop, "EFFECT") ? pars_date_chk_errlevel(cmop, 0) : 0;
        const double balance = pars_dbl(cmop);
        IRR_ADDL_BAL *ep = cmopars_zalloc<IRR_ADDL_BAL>(cmop);
        ep->iab_date = (long)date;
        ep->iab_effect_date = (long)effect;
        ep->iab_balance = balance;
        *tailpp = ep;
        tailpp = &ep->iab_next;
    } while (pars_maybe_word(cmop, "BALANCE") && (pars_exact_word(cmop, "ASOF_CDU"), true));
}

/* ANNUM, COMPOUND TRUE|FALSE, ACCRUAL_END formula and BALANCE, until a word
** that is none of them. */
void read_irr_options(CMO *cmop, IRR *irrp)
{
    static const char *const irr_keyword_list[] = {"ANNUM", "BALANCE", "COMPOUND", "ACCRUAL_END", nullptr};
    for (;;) {
        switch (pars_ith_name_from_list2(cmop, irr_keyword_list, 0, 0, 2, -1)) {
        // The accrual kind is 2 for ANNUM, 1 for COMPOUND TRUE and 0 for COMPOUND FALSE. They
        // share one field, so the last word written wins.
        case 0: irrp->irr_accrual_kind = 2; break;
        case 1: {
            // A new BALANCE replaces all dated balances read before it, and leaves the list empty
            // as read_dated_balances needs.
            cm_free_irr_addl_bal_list(cmop, irrp);
            if (pars_maybe_word(cmop, "ASOF_CDU")) {
                read_dated_balances(cmop, irrp);
                break;
            }
            set_irr_balance(irrp, pars_dbl(cmop));
            // A plain balance may be followed by dated ones, as in BALANCE 1000000 BALANCE
            // ASOF_CDU 20240301 900000. A second plain balance directly after the first is refused
            // by the exact-word test.
            if (pars_maybe_word(cmop, "BALANCE")) {
                pars_exact_word(cmop, "ASOF_CDU");
                read_dated_balances(cmop, irrp);
            }
            break;
        }
        case 2: irrp->irr_accrual_kind = pars_true_false(cmop) ? 1 : 0; break;
        case 3:
            if (irrp->irr_accrual_end) free_expr_unlink(irrp->irr_accrual_end);
            // Cleared before the new formula is parsed, so that an error raised by the parser does
            // not leave the field pointing at the freed one.
            irrp->irr_accrual_end = nullptr;
            irrp->irr_accrual_end = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 0);
            cm_pars_end_expr(cmop);
            break;
        default: return;
        }
    }
}

void pars_irr(CMO *cmop)
{
    if (!pars_peek_char(cmop, '"')) {
        fatal(cmop, "IRR name expected");
        return;
    }
    char name[CMO_NAME_FIELD_SIZE] = "";
    cm_pars_item_name(cmop, name, CMO_NAME_MAX_LEN, 1, "IRR");
    int created = 0;
    IRR *irrp = nullptr;
    // The lookup can raise an error, so the name's long-name copy is released by the second
    // function on that path and by the line below on the normal one.
    cm_run_trapped(cmop, [&] { irrp = cm_name_irrp(cmop, name, 1, &created); }, [&] { cmo_free_embed_longname(cmop, name); });
    cmo_free_embed_longname(cmop, name);
    if (!irrp) {
        /* The payment-rule records said why; the rest is read and dropped. */
        pars_maybe_word(cmop, "OF");
        if (pars_maybe_word(cmop, "BALANCE")) (void)pars_dbl(cmop);
        return;
    }
    if (!created) {
        // In the CDI state a known name is a duplicate; in other states the same record is read as
        // an update of the existing IRR.
        if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI) {
            fatal(cmop, cmopars_fmt("IRR \"%s\" definition duplicated in CDI", cm_longname(irrp->irr_name)));
            return;
        }
        update_irr(cmop, irrp);
        return;
    }
    irrp->irr_block.pb_ownerp = irrp;
    // Variable numbers start at 0, so -1 has to be set before the rate is read to mean that no
    // variable gives it.
    irrp->irr_rate_varno = -1;
    if (pars_maybe_word(cmop, "FULL_NAME"))
        cm_pars_quoted_string(cmop, &irrp->irr_full_name, 1, 1, "parsing IRR FULL_NAME", "");
    pars_exact_word(cmop, "OF");
    read_irr_items(cmop, irrp);
    // Defaults come first, then the first block's settings, then the record's own keywords at the
    // end, so each later source overrides the ones before.
    cm_init_block_keyword_defaults(cmop, &irrp->irr_block);
    if (irrp->irr_nblocks > 0) {
        BLOCK *modelp = cmo_blockno_p(cmop, irrp->irr_blocks[0]);
        copy_basic_block_info(cmop, &irrp->irr_block, modelp);
        if (modelp) cm_append_nextstage_copies(cmop, &irrp->irr_block, modelp);
    }
    read_irr_rate(cmop, irrp);
    irrp->irr_accrual_kind = 1;
    // Until now irr_balance is the sum built by add_block. It is copied to the other balance
    // fields before the options are read, so that a written BALANCE can still replace it.
    set_irr_balance(irrp, irrp->irr_balance);
    read_irr_options(cmop, irrp);
    // Set after the options, so that the basis starts from a written BALANCE and not from the
    // blocks' sum.
    irrp->irr_accrual_basis = irrp->irr_cur_balance;
    BLOCK *bp = &irrp->irr_block;
    bp->pb_factor = bp->pb_prev_factor = bp->pb_accr_factor = 1.0;
    cmo_pars_blk_keys(cmop, bp, irr_allow_blk_keys, nullptr, BLKKEYS_TO_END);
}

} // namespace

void cm_pars_irr_record(CMO *cmop, int code)
{
    if (code == RT_MAKE_WHOLE_AMT)
        pars_make_whole_amt(cmop);
    else
        pars_irr(cmop);
}
