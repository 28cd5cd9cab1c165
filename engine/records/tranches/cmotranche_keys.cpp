/*
** The header keywords of a TRANCHE record: the tranche's kind, descriptive
** values, flags, index dependencies, the paid-down condition and the
** overwrites of a single block's balance and coupon.
**
** The reader is called twice on the header line: before the type word,
** where a word that is no keyword ends the reading, and after it. At an
** error-checking level of 0 or below words are matched by prefix.
*/
#include <cstring>
#include <string>

#include "engine/records/tranches/cmotranche_idxdep.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"

namespace {

// The matcher returns a position in this list, and run_keyword switches on it as a TK_ value. A
// new keyword therefore needs its enumerator at the same position in the enum below; the
// static_assert notices a differing count but not a differing order.
const char *const trlist[] = {"!!",
                              "!",
                              "PSEUDO",
                              "COMPONENT",
                              "AGENT",
                              "BALANCE",
                              "SYMVAR",
                              "BLOCK_BALANCE",
                              "BLOCK_COUPON",
                              "PAYDOWN_TOLERANCE",
                              "PASS_THRU",
                              "RELEASE_DATE",
                              "NO_CLAMP",
                              "EXCHANGE",
                              "INDEX_DEPS",
                              "NO_CUSIP_OK",
                              "CURRENCY",
                              "PAID_DOWN_WHEN",
                              "CAB_BASIS",
                              "SYMVARS",
                              "NO_INT_REWRITE",
                              "MODELING",
                              "NO_WRITEDOWN",
                              "SUGGESTED_DISC_MARGIN_INDEX",
                              nullptr};
enum {
    TK_BANGBANG, TK_BANG, TK_PSEUDO, TK_COMPONENT, TK_AGENT, TK_BALANCE, TK_SYMVAR, TK_BLOCK_BALANCE,
    TK_BLOCK_COUPON, TK_PAYDOWN_TOLERANCE, TK_PASS_THRU, TK_RELEASE_DATE, TK_NO_CLAMP, TK_EXCHANGE,
    TK_INDEX_DEPS, TK_NO_CUSIP_OK, TK_CURRENCY, TK_PAID_DOWN_WHEN, TK_CAB_BASIS, TK_SYMVARS, TK_NO_INT_REWRITE,
    TK_MODELING, TK_NO_WRITEDOWN, TK_SUGGESTED_DISC_MARGIN_INDEX, TK_COUNT
};
static_assert(sizeof trlist / sizeof trlist[0] == TK_COUNT + 1, "24 header keywords and the end mark");

/* Matching modes of pars_ith_name_from_list2. */
enum { MATCH_PREFIX_TOKEN = 1, MATCH_WORD = 2 };

// single_block goes on to dereference the list it has just tested, so it counts on this call not
// returning.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *trname(const TRANCHE *trp) { return cm_longname(trp->t_name); }

/* The one block of the tranche, for BLOCK_BALANCE and BLOCK_COUPON. */
BLOCK *single_block(CMO *cmop, TRANCHE *trp)
{
    if (trp->t_nblocks != 1 || !trp->t_block_list)
        fatal(cmop, cmopars_fmt("Can't REPLACE tranche BLOCK_xxx if multiple blocks: %s", trname(trp)));
    return cmo_blockno_p(cmop, trp->t_block_list->trblk_blockno);
}

// Takes nothing from the line: the variable is found by an exact match with the tranche's own
// name, which must therefore be set before the keyword is run.
void read_symvar(CMO *cmop, TRANCHE *trp)
{
    trp->t_kind = TRANCHE_KIND_SYMVAR;
    trp->t_decl_state = 0;
    // -1 means that no defined variable bears the name. It is set before the search so that a
    // second SYMVAR leaves no earlier slot behind.
    trp->t_symvar_slot = -1;
    const char *name = trname(trp);
    for (int i = 0; cmop->cmo_definevar_names && i < cmop->cmo_n_definevars; i++)
        if (cmop->cmo_definevar_names[i] && strcmp(cmop->cmo_definevar_names[i], name) == 0) {
            trp->t_symvar_slot = i;
            break;
        }
    // A full name the tranche already has is kept; the variable's name only fills a gap.
    if (trp->t_symvar_slot < 0 || trp->t_full_name) return;
    DEFINEVAR *dvp = cm_definevarp_from_bucketno(cmop, trp->t_symvar_slot, nullptr, nullptr);
    // The text is copied, so the tranche holds a string of its own and does not share the
    // variable's.
    if (dvp && dvp->dv_stdvar_type >= 0 && dvp->dv_full_name)
        trp->t_full_name = norvasys_cpymalloc(dvp->dv_full_name, cmopars_sysp(cmop), nullptr);
}

// Reads index after index until the line ends, a comment mark comes or a word yields no index.
void read_index_deps(CMO *cmop, TRANCHE *trp)
{
    // ONLY is accepted and passed over; its result is dropped, so the list is handled the same way
    // with or without it.
    pars_maybe_len(cmop, "ONLY");
    for (;;) {
        const char *p = cmopars_skip_space(cmop);
        // The mark stays at the cursor, because the loop in pars_any_tranche_keywords has to tell
        // "!" from "!!" itself.
        if (!*p || *p == '!') return;
        const int indexno = cm_pars_index_force(cmop, nullptr, 0, 0, nullptr);
        if (indexno < 0) return;
        cm_set_index_used2(cmop, indexno, "IAC", nullptr, 2, 0, nullptr);
        // An index named twice is entered once, and its proxy, if it has one, comes in with it.
        cmo_push_index_dependency(cmop, trp, indexno, "IAC");
    }
}

void read_paid_down_when(CMO *cmop, TRANCHE *trp)
{
    // The pointer is dropped without being freed, since the deal still holds that expression.
    // Clearing it also keeps the duplicate test below from taking the default for a formula of
    // this tranche.
    if (trp->t_paid_down_when_linked) { /* the deal's default, not the tranche's own */
        trp->t_paid_down_when_exprp = nullptr;
        trp->t_paid_down_when_linked = 0;
    }
    if (trp->t_paid_down_when_exprp) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("For deal %.200s tranche \"%s\" duplicated PAID_DOWN_WHEN formula ",
                                          cmop->cmo_dealname ? cmop->cmo_dealname : "", trname(trp))
                                  .c_str());
        // Where the graded error lets the reading go on, the later formula replaces the earlier
        // one. The pointer is cleared before the new formula is parsed, so a raise in the parser
        // cannot leave it pointing at freed memory.
        free_expr_unlink(trp->t_paid_down_when_exprp);
        trp->t_paid_down_when_exprp = nullptr;
    }
    trp->t_paid_down_when_exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
}

// Runs with the cursor just behind the keyword; a case that takes a value reads it from there, and
// the plain flags read nothing. PSEUDO, SYMVAR and EXCHANGE all write t_kind, so the last of them
// on the line decides.
void run_keyword(CMO *cmop, TRANCHE *trp, int k)
{
    switch (k) {
    case TK_PSEUDO:
        trp->t_kind = TRANCHE_KIND_PSEUDO;
        trp->t_decl_state = 0;
        break;
    case TK_COMPONENT: trp->t_component = 1; break;
    case TK_AGENT: cm_pars_item_name(cmop, trp->t_agent, CMO_NAME_MAX_LEN, 0, "Agent"); break;
    case TK_BALANCE: trp->t_stated_balance = pars_dbl(cmop); break;
    case TK_SYMVAR:
    case TK_SYMVARS: read_symvar(cmop, trp); break;
    case TK_BLOCK_BALANCE: {
        BLOCK *blkp = single_block(cmop, trp);
        // Both balances take the one number: BLOCK_BALANCE 5000 leaves the block at 5000 of an
        // original 5000.
        blkp->pb_balance = blkp->pb_origbal = pars_dbl(cmop);
        break;
    }
    case TK_BLOCK_COUPON: {
        BLOCK *blkp = single_block(cmop, trp);
        if (blkp->pb_n_capfloor_rows > 0)
            fatal(cmop, cmopars_fmt("Can't REPLACE tranche BLOCK_COUPON if step caps: %s", trname(trp)));
        const double x = pars_dbl(cmop);
        // The four coupon fields change together; setting fewer would leave the block with two
        // different rates.
        blkp->pb_coupon = blkp->pb_period_coupons[0] = blkp->pb_period_coupons[1] = blkp->pb_initial_coupon = x;
        break;
    }
    case TK_PAYDOWN_TOLERANCE: trp->t_paydown_tolerance = pars_dbl(cmop); break;
    case TK_PASS_THRU:
        trp->t_pass_thru = 1;
        cmop->cmo_has_pass_thru_tranches = 1;
        break;
    case TK_RELEASE_DATE:
        // 99999999 is no calendar date, so it is tried as a word before the date parser sees it.
        trp->t_release_date = pars_maybe_len(cmop, "99999999") ? 99999999 : pars_date_chk_errlevel(cmop, 0);
        // The flag is settled against the day of reading. A release date equal to today counts as
        // released, while 99999999 is above every yyyymmdd value and stays unreleased.
        trp->t_unreleased = trp->t_release_date > today_yyyymmdd() ? 1 : 0;
        break;
    case TK_NO_CLAMP: trp->t_no_clamp = 1; break;
    case TK_EXCHANGE:
        trp->t_kind = TRANCHE_KIND_EXCHANGE;
        trp->t_decl_state = 0;
        cmop->cmo_has_exchange_tranches = 1;
        break;
    case TK_INDEX_DEPS: read_index_deps(cmop, trp); break;
    case TK_NO_CUSIP_OK: trp->t_no_cusip_ok = 1; break;
    case TK_CURRENCY: trp->t_currency = cm_pars_currency(cmop); break;
    case TK_PAID_DOWN_WHEN: read_paid_down_when(cmop, trp); break;
    case TK_CAB_BASIS: trp->t_cab_basis = pars_dbl(cmop); break;
    case TK_NO_INT_REWRITE: trp->t_no_int_rewrite = 1; break;
    case TK_MODELING: trp->t_model_kind = 2; break;
    case TK_NO_WRITEDOWN:
        trp->t_no_writedown = 2;
        // The bit is or-ed in so that the deal's other no-writedown flags survive.
        cmop->cmo_no_writedown_flags |= 0x01;
        break;
    case TK_SUGGESTED_DISC_MARGIN_INDEX: trp->t_disc_margin_indexno = cm_pars_index_force(cmop, nullptr, 1, 0, nullptr); break;
    // TK_BANGBANG and TK_BANG alone have no case: the reading loop consumes both marks before it
    // looks up a word.
    default: break;
    }
}

/* The keyword at the cursor, -1 when the reading ends before the word. */
int lookup_keyword(CMO *cmop, bool lenient, int raise)
{
    char *const start = cmopars_cursor(cmop);
    if (lenient) {
        int k = pars_ith_name_from_list2(cmop, trlist, TK_COUNT, raise, MATCH_PREFIX_TOKEN, -1);
        if (k == TK_MODELING) {
            /* A longer word that begins with MODELING is no keyword. */
            cmopars_cursor(cmop) = start;
            k = pars_ith_name_from_list2(cmop, trlist, TK_COUNT, raise, MATCH_WORD, -1);
        }
        // The word is given back untouched, so the caller can read it as something else, such as
        // the type word.
        if (k < 0) cmopars_cursor(cmop) = start;
        return k;
    }
    int k = pars_ith_name_from_list2(cmop, trlist, TK_COUNT, raise, MATCH_WORD, -1);
    // When raise is set, a miss has already been reported by the matcher, and the prefix probe
    // below is not needed.
    if (k >= 0 || raise) return k;
    // The probe is quiet and separates two kinds of miss. A word like PSEUDOX begins with a
    // keyword and is refused by the last call, which raises; a word with no keyword at its start,
    // or one like MODELINGX, just ends the reading.
    k = pars_ith_name_from_list2(cmop, trlist, TK_COUNT, 0, MATCH_PREFIX_TOKEN, -1);
    cmopars_cursor(cmop) = start;
    if (k < 0 || k == TK_MODELING) return -1;
    /* A keyword begins the word: the word itself is refused. */
    return pars_ith_name_from_list2(cmop, trlist, TK_COUNT, 1, MATCH_WORD, -1);
}

} // namespace

// Returns at the end of the line, after "!!", or before the first word that is no keyword. With
// raise set, such a word is an error instead.
void pars_any_tranche_keywords(CMO *cmop, TRANCHE *trp, int raise)
{
    const bool lenient = cmopars_errlevel(cmop) <= 0;
    for (;;) {
        char *p = cmopars_skip_space(cmop);
        if (!*p) return;
        // The double mark has to be tested first, or it would pass as two single ones and the text
        // behind it would be read as keywords.
        if (p[0] == '!' && p[1] == '!') {
            cmopars_cursor(cmop) = p + strlen(p);
            return;
        }
        if (p[0] == '!') {
            cmopars_cursor(cmop) = p + 1;
            // In prefix matching, an unknown word behind a single "!" ends the reading quietly,
            // whatever the caller asked for.
            if (lenient) raise = 0;
            continue;
        }
        // The price-yield basis has no entry in trlist, so it gets its try before the keyword
        // lookup.
        if (cm_pars_maybe_py_basis_info(cmop, trp, 0)) continue;
        const int k = lookup_keyword(cmop, lenient, raise);
        if (k < 0) return;
        run_keyword(cmop, trp, k);
    }
}
