/*
** The TRANCHE record: the tranche line (name, REPLACE, the residual "R",
** keywords and type word), the type analysis, and the block lines that
** follow it.
*/
#include <cstring>
#include <string>

#include "engine/model/cmoacct.h"
#include "engine/parse/cmobts.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars2.h"
#include "engine/parse/cmoinfo.h"
#include "engine/parse/cmopars2_int.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

using namespace cmopars2;

namespace {

// The text is built into two fatal errors of analyse_type: a whole-loan record without a type
// word, and one whose word names no seniority and no residual.
const char *const kWholeLoanExamples = "eg: \"FIX_SEN\" \"FIX_MEZ_STP\" \"FLT_JUN\" \"FIX_RES\" \"NPR_NPR\"";

template <class T>
T *zalloc(CMO *cmop)
{
    // The callers set only some fields, so the memory has to come back zeroed: append_tranche
    // walks to a null t_next, and residual() leaves t_trancheno at 0, the number by which it finds
    // the residual again.
    return (T *)norvasys_sizemalloc_exact(sizeof(T), cmopars_sysp(cmop), nullptr);
}

const char *trname(const TRANCHE *trp) { return cm_longname(trp->t_name); }

bool contains(const char *type, const char *part) { return strstr(type, part) != nullptr; }

/* The residual tranche at the head of the list; made when missing. */
TRANCHE *residual(CMO *cmop)
{
    // Number 0 at the head of the list is what identifies the residual. Named tranches are
    // numbered from 1, and cmo_ntranches does not count the residual.
    if (cmop->cmo_first_trp && cmop->cmo_first_trp->t_trancheno == 0) return cmop->cmo_first_trp;
    TRANCHE *trp = zalloc<TRANCHE>(cmop);
    trp->t_next = cmop->cmo_first_trp;
    cmop->cmo_first_trp = trp;
    return trp;
}

TRANCHE *append_tranche(CMO *cmop)
{
    TRANCHE *trp = zalloc<TRANCHE>(cmop);
    // Makes sure the residual heads the list before the new tranche is linked, so an ordinary
    // tranche can't end up first, where residual() looks.
    residual(cmop);
    TRANCHE **tailp = &cmop->cmo_first_trp;
    while (*tailp) tailp = &(*tailp)->t_next;
    *tailp = trp;
    // Counting up before the assignment gives the first tranche number 1 and leaves 0 to the
    // residual. The number is stored in 16 bits, so 32767 is the highest it can hold.
    trp->t_trancheno = (int16_t)++cmop->cmo_ntranches;
    cm_reset_t_reported(cmop, trp);
    return trp;
}

/* The date moved back by days on the 30/360 calendar. */
int64_t back_days_30_360(int64_t date, int days)
{
    const int64_t y = date / 10000, m = date / 100 % 100, d = date % 100;
    // Turns the date into a count of days from zero, with day 31 taken as day 30, so that
    // borrowing across months and years is plain division. For 20240115 and 24 days, n is 728654 -
    // 24 - 0 = 728630, which is year 2023 with 350 days left: month 12, day 21, so 20231221.
    int64_t n = y * 360 + (m - 1) * 30 + ((d > 30 ? 30 : d) - 1) - days;
    return (n / 360) * 10000 + (n % 360 / 30 + 1) * 100 + n % 30 + 1;
}

/* The type word's marks (whole-loan deals: seniority and residual). */
void analyse_type(CMO *cmop, TRANCHE *trp)
{
    // A missing type word is read as an empty one, so the searches below need no null checks.
    const char *t = trp->t_type ? trp->t_type : "";
    // The underscore keeps OC from matching inside another word: FIX_OC and OC_FIX are marked, DOC
    // is not. OC is tried before PEN, so a word with both gets only bit 1.
    if (contains(t, "_OC") || contains(t, "OC_") || !strcmp(t, "OC")) trp->t_special |= 1;
    else if (contains(t, "_PEN") || contains(t, "PEN_") || !strcmp(t, "PEN")) trp->t_special |= 2;
    trp->t_wac_io = contains(t, "WAC_IO");
    const bool is_r = !strcmp(cm_longname(trp->t_name), "R");
    bool wl_modeling = false;
    // The seniority, residual and band marks are set only in whole-loan deals, for tranches with a
    // TRANCHE record and for EXCHANGE tranches. The two fatal errors inside apply to record
    // tranches only, so an EXCHANGE tranche may have a word without seniority.
    if (cmop->cmo_category == CMO_CATEGORY_WL &&
        (trp->t_decl_state == TRANCHE_DECL_RECORD || trp->t_kind == TRANCHE_KIND_EXCHANGE)) {
        trp->t_spr = contains(t, "SPR");
        if (trp->t_decl_state == TRANCHE_DECL_RECORD && !*t && !is_r)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Whole loan tranche needs a tranche type: %s",
                      kWholeLoanExamples, "");
        // The search for PO and IO starts at XRS_, so earlier letters don't count: PO_XRS_IO gives
        // -2, not -1. The bit set on the deal is the one cm_validate_xrs_init_bal tests before it
        // checks any band.
        if (const char *x = strstr(t, "XRS_")) {
            cmop->cmo_xrs_flags |= 1;
            if (contains(x, "PO")) trp->t_xrs_kind = -1;
            else if (contains(x, "IO")) trp->t_xrs_kind = -2;
        } else if (const char *n = strstr(t, "NIM"); n && (n[3] == '_' || (n > t && n[-1] == '_'))) {
            // Reached only without XRS_ in the word, and only when NIM touches an underscore, as
            // in FLT_NIM; NIMBLE is left unmarked.
            trp->t_special |= 4;
        }
        trp->t_residual = is_r || contains(t, "NPR") || contains(t, "RES");
        // These two low bits travel on to the blocks: copy_tranche_marks puts them into pb_flags.
        if (trp->t_special) trp->t_blk_flags |= 3;
        wl_modeling = contains(t, "MODELING") && strcmp(t, "MODELING") != 0;
        // The first match wins, in the order SEN, MEZ, JUN. FIX_MEZ_STP sets t_mezz and t_subord;
        // FIX_SEN sets t_senior alone. NPR_NPR matches none of them and passes because it was
        // marked residual above.
        if (contains(t, "SEN")) trp->t_senior = 1;
        else if (contains(t, "MEZ")) trp->t_mezz = trp->t_subord = 1;
        else if (contains(t, "JUN")) trp->t_junior = trp->t_subord = 1;
        else if (trp->t_decl_state == TRANCHE_DECL_RECORD && !trp->t_residual)
            fatal(cmop, cmopars_fmt("Invalid whole loan tranche type. Good examples are: %s", kWholeLoanExamples));
    }
    const int k = trp->t_kind;
    const bool modeling = trp->t_model_kind == 2;
    // The role follows the kind first and the type word second. For kind 0, modeling is tested
    // before the fee words, so a modeling tranche with _FEE in its word keeps the modeling role,
    // while a plain FIX_FEE becomes a fee.
    if (k == 4 || k == 5 || k == 6 || k == 7 || k == 10 || k == 12 || k == 13) trp->t_role = TRANCHE_ROLE_FEE;
    else if (k == 0 && (modeling || wl_modeling)) trp->t_role = TRANCHE_ROLE_MODELING;
    else if (k == 0)
        trp->t_role = contains(t, "SUBLOAN_NO") || contains(t, "_FEE") || contains(t, "FEE_") || contains(t, "_RSV") ||
                              contains(t, "RSV_") || !strcmp(t, "FEE") || !strcmp(t, "RSV")
                          ? TRANCHE_ROLE_FEE
                          : TRANCHE_ROLE_BOND;
    else if (k == TRANCHE_KIND_EXCHANGE) trp->t_role = modeling ? TRANCHE_ROLE_MODELING_EXCHANGE : TRANCHE_ROLE_BOND;
    else trp->t_role = TRANCHE_ROLE_OTHER;
}

/* The type word, up to the next blank. */
void read_type(CMO *cmop, TRANCHE *trp)
{
    // A tranche reached by REPLACE, or defined before its record, may already hold a type word;
    // t_type gets a new copy on both paths below.
    try_cpymalloc_free(cmop, &trp->t_type);
    cmopars_skip_space(cmop);
    if (!pars_data_remains(cmop) || *cmopars_cursor(cmop) == '!') {
        // Without a word on the line, model kind 2 is tested first and gets MODELING whatever its
        // kind. The empty word given to kinds 0 and EXCHANGE is the one analyse_type refuses for a
        // whole-loan record not named R.
        trp->t_type = try_cpymalloc(cmop, trp->t_model_kind == 2                                               ? "MODELING"
                                          : trp->t_kind == 0 || trp->t_kind == TRANCHE_KIND_EXCHANGE ? ""
                                                                                                     : "PSEUDO");
        return;
    }
    char *start = cmopars_cursor(cmop);
    char *end = start;
    while (*end && !cmopars_is_space(*end)) end++;
    trp->t_type = try_cpymalloc(cmop, std::string(start, end).c_str());
    // The cursor has to pass the word before the second keyword pass, which reads what follows it.
    cmopars_cursor(cmop) = end;
    // A negative basis means that none has been given yet. It is set before the keywords after the
    // type are read, and cm_pars_tranche raises if it is still negative afterwards.
    if (strlen(trp->t_type) >= 3 && !strncmp(trp->t_type, "CAB", 3)) trp->t_cab_basis = -1.0;
    pars_any_tranche_keywords(cmop, trp, 1);
}

/* ---- Block lines ---- */

bool at_block_line(CMO *cmop)
{
    cmopars_skip_space(cmop);
    // A match leaves the cursor past BLOCK, where block_line expects it. Without a match, the
    // first line goes to old_block_list and a later one ends the block lines.
    return pars_maybe_word(cmop, "BLOCK") != 0;
}

/* The next entry of the tranche's list (REPLACE), or a new one at its end. */
TR_BLKENTRY *entry_of_line(CMO *cmop, TRANCHE *trp, bool replace, TR_BLKENTRY **nextpp)
{
    // Under REPLACE, lines pair with existing entries in list order. With two entries, a third
    // line is fatal here, and a single line leaves *nextpp on the second entry, which
    // cm_pars_tranche_blocks then reports.
    if (replace) {
        TR_BLKENTRY *ep = *nextpp;
        if (!ep) fatal(cmop, cmopars_fmt("Can't REPLACE more blocks than in original tranche: %s", trname(trp)));
        *nextpp = ep->trblk_next;
        return ep;
    }
    TR_BLKENTRY *ep = zalloc<TR_BLKENTRY>(cmop);
    // A new entry holds the whole of its block, for principal and for interest.
    ep->trblk_prin_share = ep->trblk_int_share = 1.0;
    TR_BLKENTRY **tailp = &trp->t_block_list;
    while (*tailp) tailp = &(*tailp)->trblk_next;
    *tailp = ep;
    // Counted before block_of_entry runs, which takes t_nblocks as the block's index within the
    // tranche, starting at 1.
    trp->t_nblocks++;
    return ep;
}

/* The entry's block: under REPLACE the block it has, its terms released;
** else a new block at the end of the deal's list. */
BLOCK *block_of_entry(CMO *cmop, TRANCHE *trp, bool replace, TR_BLKENTRY *ep)
{
    if (replace) {
        // Entries read by old_block_list have only a number and no pointer, so the block is looked
        // up. It keeps its number and its place in the deal's list, and only its terms are read
        // anew.
        BLOCK *blkp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        cm_free_block_terms(cmop, blkp);
        return blkp;
    }
    BLOCK *blkp = zalloc<BLOCK>(cmop);
    // Starts at the last known block to shorten the walk, and still goes on to the true end of the
    // list in case more blocks follow it.
    BLOCK **btailp = cmop->cmo_last_blkp ? &cmop->cmo_last_blkp->pb_next : &cmop->cmo_first_blkp;
    while (*btailp) btailp = &(*btailp)->pb_next;
    *btailp = blkp;
    cmop->cmo_last_blkp = blkp;
    // Blocks are numbered from 1 across the whole deal, and the entry and the block share the
    // number, so a lookup by number and the pointer agree.
    ep->trblk_blockno = blkp->pb_blockno = ++cmop->cmo_nblocks;
    ep->trblk_blkp = blkp;
    blkp->pb_trp = trp;
    blkp->pb_tr_blockidx = trp->t_nblocks;
    return blkp;
}

/* A USE line: a share of an existing block and nothing else. */
void use_line(CMO *cmop, TRANCHE *trp, TR_BLKENTRY *ep)
{
    // Under REPLACE the entry still carries its old shares, so both go back to 1.0 before the new
    // ones are read.
    ep->trblk_prin_share = ep->trblk_int_share = 1.0;
    pars_blk_use(cmop, ep, 1);
    cmopars_skip_space(cmop);
    if (pars_data_remains(cmop) && *cmopars_cursor(cmop) != '!') fatal(cmop, "Block keyword not allowed in a USE block");
    // Only a kind 2 tranche takes its marks from the blocks it uses; others keep those of their
    // own type word. With several USE lines the last block decides the seniority marks, while the
    // two flag bits add up.
    if (trp->t_kind != 2) return;
    const BLOCK *usedp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
    if (!usedp) return;
    trp->t_spr = usedp->pb_spr, trp->t_senior = usedp->pb_senior, trp->t_mezz = usedp->pb_mezz;
    trp->t_junior = usedp->pb_junior, trp->t_subord = usedp->pb_subord;
    trp->t_blk_flags |= (uint16_t)(usedp->pb_flags & 3);
}

// Has to run before the line's balance, coupon and keywords are read, since it writes defaults
// over the block, including one kept by REPLACE.
void block_defaults(CMO *cmop, TRANCHE *trp, BLOCK *blkp)
{
    blkp->pb_stage.stage_freq_mos = 1;
    cm_init_current_stagep(cmop, blkp);
    cm_init_block_keyword_defaults(cmop, blkp);
    blkp->pb_origbal_sched = -1e20;
    // Holds the tranche's declaration state, not a yes or no. block_line compares the first
    // block's value with TRANCHE_DECL_DEFINED.
    blkp->pb_counts_for_support = trp->t_decl_state;
    blkp->pb_tranche_kind = (unsigned char)trp->t_kind;
}

/* Balance and coupon of a block line. */
void balance_and_coupon(CMO *cmop, BLOCK *blkp)
{
    cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "PCT")) fatal(cmop, "cm_notional_blkbal2: not yet supported");
    pars_maybe_char(cmop, '$');
    // Both start equal. Once the keywords are read, block_line scales pb_balance alone: an
    // original balance of 1,000,000 with FACTOR 0.5 leaves pb_balance at 500,000.
    blkp->pb_balance = blkp->pb_origbal = pars_dbl(cmop);
    cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "CLOSING")) (void)pars_dbl(cmop); /* closing balances are not read here */
    cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "AT")) {
        cmopars_skip_space(cmop);
        if (pars_maybe_len(cmop, "PASS_THRU")) fatal(cmop, "cm_pass_thru_rate: not yet supported");
        blkp->pb_orig_coupon = blkp->pb_coupon = blkp->pb_initial_coupon = pars_dbl(cmop);
        cmopars_skip_space(cmop);
        // The value is read only to move the cursor past it, so that the block keywords start at
        // the right place.
        if (pars_maybe_word(cmop, "CLOSING")) (void)pars_dbl(cmop);
    } else {
        // Not an error yet, because FLOAT may still follow among the keywords; after_block decides
        // once they are read.
        blkp->pb_no_at_coupon = 1;
    }
}

// Needs the marks that analyse_type, or a USE line for kind 2, has left on the tranche. It comes
// before the keywords, so the factors set to 1.0 here stand only if no FACTOR is given.
void copy_tranche_marks(CMO *cmop, const TRANCHE *trp, BLOCK *blkp)
{
    blkp->pb_spr = trp->t_spr, blkp->pb_senior = trp->t_senior, blkp->pb_mezz = trp->t_mezz;
    blkp->pb_junior = trp->t_junior, blkp->pb_subord = trp->t_subord, blkp->pb_residual = trp->t_residual;
    blkp->pb_xrs_kind = trp->t_xrs_kind;
    blkp->pb_wac_io = trp->t_wac_io;
    blkp->pb_flags |= (uint8_t)(trp->t_blk_flags & 3);
    if (blkp->pb_senior) cmop->cmo_n_senior_blocks++;
    if (blkp->pb_subord) cmop->cmo_n_subord_blocks++;
    blkp->pb_factor = blkp->pb_prev_factor = blkp->pb_accr_factor = blkp->pb_factor_mult = 1.0;
}

/* The deal-level updates after a block line. */
void after_block(CMO *cmop, BLOCK *blkp)
{
    // The lag is the payment interval plus the months between the first date and that date moved
    // back by the delay. A first date of 20240115 with 24 days of delay is compared with 20231221.
    // Without a delay or a first date, the interval alone counts. The deal keeps the largest lag
    // of its blocks.
    const int interval = blkp->pb_stage.stage_freq_mos;
    const int64_t first = blkp->pb_stage.stage_next_date;
    int lag = interval;
    if (blkp->pb_delay_days != 0 && first > 0)
        lag += modiff_yyyymmdd(first, back_days_30_360(first, blkp->pb_delay_days));
    blkp->pb_lag_months = lag;
    if (lag > cmop->cmo_max_lag_months) cmop->cmo_max_lag_months = lag;
    if (blkp->pb_no_at_coupon && !blkp->pb_is_floater)
        fatal(cmop, "Block must FLOAT for calculated initial coupon. Otherwise specify AT explicit rate.");
    blkp->pb_period_coupons[0] = blkp->pb_period_coupons[1] = blkp->pb_orig_coupon;
}

/* One block line; the cursor past BLOCK. */
void block_line(CMO *cmop, TRANCHE *trp, bool replace, TR_BLKENTRY **nextpp, bool first_entry)
{
    cmopars_skip_space(cmop);
    TR_BLKENTRY *ep = entry_of_line(cmop, trp, replace, nextpp);
    // A USE line makes no block, so the defaults, keywords and deal updates below don't apply to
    // it.
    if (pars_maybe_word(cmop, "USE")) {
        use_line(cmop, trp, ep);
        return;
    }
    BLOCK *blkp = block_of_entry(cmop, trp, replace, ep);
    block_defaults(cmop, trp, blkp);
    balance_and_coupon(cmop, blkp);
    copy_tranche_marks(cmop, trp, blkp);
    // Read after block_of_entry, which may just have made the deal's first block, so the list is
    // not empty here.
    BLOCK *firstp = cmop->cmo_first_blkp;
    const bool deal_first = blkp == firstp;
    if (!deal_first) {
        if (firstp->pb_counts_for_support == TRANCHE_DECL_DEFINED)
            fatal(cmop, "Tranche defined first must also be declared first");
        // Later blocks start from the first block's basic terms. The copy has to come before
        // cmo_pars_blk_keys, so that keywords on this line override it.
        copy_basic_block_info(cmop, blkp, firstp);
    } else {
        // The first block has nothing to copy from. The -1 stands for no delay given, and is
        // tested once the keywords are read.
        blkp->pb_delay_days = -1;
    }
    cmo_pars_blk_keys(cmop, blkp, nullptr, trp, BLKKEYS_TO_END);
    blkp->pb_factor_mult = blkp->pb_factor; /* the FACTOR keyword writes the block's factor */
    if (blkp->pb_factor_mult != 1.0) blkp->pb_balance = blkp->pb_factor_mult * blkp->pb_origbal;
    const uint16_t flags = (uint16_t)(blkp->pb_flags & 0x83);
    // The first entry adds its bits to the tranche's; each later block line can only take bits of
    // 0x83 away. A tranche at 0x03 followed by a block with 0x01 ends at 0x01. Bits outside 0x83
    // are left as they are.
    trp->t_blk_flags = first_entry ? (uint16_t)(trp->t_blk_flags | flags) : (uint16_t)(trp->t_blk_flags & (flags | ~0x83));
    if (deal_first && blkp->pb_delay_days < 0) fatal(cmop, "First block needs explicit DELAY");
    if (blkp->pb_is_floater >= 100) fatal(cmop, "FLOAT PAIR: not yet supported");
    after_block(cmop, blkp);
}

/* The old block list: a date, a number, the delay, then lines of block
** number, principal and interest percent. */
int old_block_list(CMO *cmop, TRANCHE *trp)
{
    (void)pars_date_chk_errlevel(cmop, 0);
    (void)cm_dbl_rdrec(cmop);
    // Replaces the deal's current delay that cm_pars_tranche gave the tranche.
    trp->t_delay = (int32_t)cm_int_rdrec(cmop);
    for (;;) {
        if (cm_rdrec_v3(cmop, 1, 3, nullptr)) fatal(cmop, "EOF in block% list");
        if (cm_pars_end_of_datelist(cmop, 0)) {
            if (!trp->t_block_list) fatal(cmop, cmopars_fmt("Tranche has no block list %s", trname(trp)));
            break;
        }
        /* The entry joins the tranche's list before its fields are read,
        ** so that a field that raises leaves it owned by the tranche. */
        TR_BLKENTRY *ep = zalloc<TR_BLKENTRY>(cmop);
        TR_BLKENTRY **tailp = &trp->t_block_list;
        while (*tailp) tailp = &(*tailp)->trblk_next;
        *tailp = ep;
        trp->t_nblocks++;
        ep->trblk_blockno = (int32_t)pars_longint(cmop);
        // Shares are kept as fractions: 50 percent is stored as 0.5.
        ep->trblk_prin_share = pars_dbl(cmop) * 0.01;
        ep->trblk_int_share = pars_dbl(cmop) * 0.01;
    }
    if (!trp->t_block_list) fatal(cmop, "No block dependencies for tranche");
    return 0;
}

} // namespace

// Serves tranches and expenses: with a null trp, the name and type come from the last two
// arguments. Kinds other than 0 and EXCHANGE, and expenses without a type, pass unchecked. Below
// the EXTENDED level nothing is looked at, so the fatal error at the end can't be reached there.
void cm_validate_tranche_types(CMO *cmop, TRANCHE *trp, const char *expense_name, const char *expense_type)
{
    const char *label = trp ? "tranche" : "expense";
    const char *name = trp ? trname(trp) : expense_name;
    const char *type = trp ? trp->t_type : expense_type;
    if (trp && trp->t_kind != 0 && trp->t_kind != TRANCHE_KIND_EXCHANGE) return;
    if (!trp && !type) return;
    if (errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    if (!type || !*type) {
        graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("%s %s missing %s type", label, name ? name : "", label));
        return;
    }
    /* The parts are looked up in the environment's TRTYPES list. */
    fatal(cmop, "cm_load_trtypes_idl: not yet supported");
}

int cm_pars_tranche_blocks(CMO *cmop, TRANCHE *trp, int replace)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    // The first line alone settles the form, so old lists and BLOCK lines can't be mixed in one
    // tranche.
    if (!at_block_line(cmop)) return old_block_list(cmop, trp);
    TR_BLKENTRY *nextp = trp->t_block_list;
    bool first_entry = true;
    do {
        block_line(cmop, trp, replace != 0, &nextp, first_entry);
        first_entry = false;
        if (cm_rdrec_v3(cmop, 1, 3, nullptr)) break;
    } while (at_block_line(cmop));
    if (replace && nextp) fatal(cmop, cmopars_fmt("Didn't REPLACE enough blocks of tranche %s", trname(trp)));
    // By now the record after the last block line has been read, or the input has ended. The old
    // form returns 0, having stopped on its own end line.
    return 1;
}

// Finds or makes the tranche by name, reads keywords and type, then hands over to the block lines.
// The order matters: the type analysis needs the declaration state and the keywords, and each
// block copies the marks the analysis leaves. On success *slotp, if given, receives the tranche.
int cm_pars_tranche(CMO *cmop, TRANCHE **slotp)
{
    cmop->cmo_tranche_record_seen = 1;
    cmopars_skip_space(cmop);
    bool replace = pars_maybe_word(cmop, "REPLACE") != 0;
    TRANCHE *trp = nullptr;
    cmopars_skip_space(cmop);
    if (pars_peek_char(cmop, '"')) {
        char field[CMO_NAME_FIELD_SIZE] = {};
        cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 1, "Tranche");
        /* The field's long copy is released on every way out, a raise
        ** included, unless a new tranche takes it over. */
        struct FieldGuard {
            CMO *cmop;
            char *field;
            bool owned = true;
            ~FieldGuard()
            {
                if (owned) cmo_free_embed_longname(cmop, field);
            }
        } guard{cmop, field};
        const std::string name = cm_longname(field);
        if (name == "R") {
            trp = residual(cmop);
            // The residual may have been made without a name by append_tranche; that one simply
            // becomes R. A residual already holding another name is a second declaration.
            if (trp->t_name[0] && strcmp(trp->t_name, "R") != 0)
                fatal(cmop, cmopars_fmt("Tranche declared twice: %s", name.c_str()));
            if (!trp->t_name[0]) strcpy(trp->t_name, "R");
            cmop->cmo_resid_declared = 1;
        } else if (TRANCHE *found = get_tranche_trp_choice(cmop, name.c_str()); found && !replace) {
            if (found->t_decl_state != TRANCHE_DECL_DEFINED)
                fatal(cmop, cmopars_fmt("Tranche declared twice: %s", name.c_str()));
            trp = found;
            // A tranche defined earlier that already has blocks is treated as if REPLACE had been
            // written, so its lines rewrite those blocks and don't append to them.
            replace = trp->t_block_list != nullptr;
        } else if (replace) {
            if (!found) fatal(cmop, cmopars_fmt("Can't REPLACE unknown tranche: %s", name.c_str()));
            trp = found;
        } else {
            trp = append_tranche(cmop);
            memcpy(trp->t_name, field, sizeof field); /* takes over the long copy */
            // From here the tranche owns the long copy; releasing it in the guard would leave
            // t_name pointing at freed memory.
            guard.owned = false;
        }
    } else {
        fatal(cmop, "TRANCHE without a quoted name: not yet supported");
        return 0;
    }
    trp->t_delay = cmop->cmo_cur_delay;
    // Set before the type is analysed, because the whole-loan checks ask for the RECORD state, and
    // the blocks copy it too.
    if (trp->t_kind != TRANCHE_KIND_SYMVAR) trp->t_decl_state = TRANCHE_DECL_RECORD;
    trp->t_disc_margin_indexno = -1;

    pars_any_tranche_keywords(cmop, trp, 0);
    read_type(cmop, trp);
    if (trp->t_cab_basis < 0) fatal(cmop, "CAB bonds must have CAB_BASIS after tranche type");
    // Kind 2 must be known before analyse_type, which gives it the role OTHER, and before the USE
    // lines, from which it takes its marks.
    if (trp->t_component && trp->t_decl_state == TRANCHE_DECL_PSEUDO) trp->t_kind = 2;
    analyse_type(cmop, trp);
    if (trp->t_kind == TRANCHE_KIND_SYMVAR) {
        if (slotp) *slotp = trp;
        return 0;
    }
    cm_validate_tranche_types(cmop, trp, nullptr, nullptr);
    const int r = cm_pars_tranche_blocks(cmop, trp, replace);
    // Runs last because the block lines set these two bits again from the tranche and the
    // keywords. Entries that hold only a block number are passed over.
    if (trp->t_type && contains(trp->t_type, "REV"))
        for (TR_BLKENTRY *ep = trp->t_block_list; ep; ep = ep->trblk_next)
            if (ep->trblk_blkp) ep->trblk_blkp->pb_flags &= (uint8_t)~3;
    if (slotp) *slotp = trp;
    return r;
}
