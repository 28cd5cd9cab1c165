/*
** The credit-enhancement records: RESERVE_FUND, LETTER_OF_CREDIT and
** FINANCIAL_GUARANTY (pars_credit_enhancement, kinds 0, 1 and 2), their
** claim buckets (cm_get_cred_cbtp), the marks they leave on the blocks they
** cover (cm_set_1block_has_cred) and the obsolete RESERVE record
** (cm_pars_resfund). The enhancement owns what its record fills (ON list,
** covers, FOR lists, formulas, claim buckets); cm_free_credit_record_fields
** releases it with the declarations.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

// Reads one credit enhancement record and leaves its terms on the enhancement and on the blocks it
// covers. pars_credit_enhancement finds or creates the enhancement and passes the keywords one by
// one to one_keyword, with a CredRecord carrying the state of the record between the handlers.
// Base-file (CDI) records declare enhancements, while update records change known ones, and
// several keywords act differently in the two. record_end runs last, because default covers,
// conflicts between keywords and the marking of blocks depend on the whole record. An ON list has
// to come before a COVERS list with FOR, which is checked against it.
const char *const credit_keylist[] = {"STARTING_BALANCE",
                                      "FUNDING_AT",
                                      "FUNDING_AMOUNT",
                                      "FUNDING_BAL",
                                      "FUNDING_FROM",
                                      "FUNDING_RULE",
                                      "COVERS",
                                      "BALANCE_CAP",
                                      "PAYMENT_CAP",
                                      "REINVEST_AT",
                                      "EXCESS_TO",
                                      "TOTAL_PAYOUT_CAP",
                                      "TOTAL_PAYOUT_ACCUM",
                                      "BY",
                                      "CROSSOVER_WHEN_EXHAUSTED",
                                      "PAYOUT_WHEN",
                                      "EXCESS_RELEASE_WHEN",
                                      "FULL_NAME",
                                      "NO_BUILD_TRANCHE",
                                      "DESCRIPTION",
                                      "CURRENCY",
                                      "SUBTYPE",
                                      "ON",
                                      "FULL_COVERAGE_TERMINATED",
                                      "CLAIM_BUCKET",
                                      nullptr};
// The position is stored in cred_subtype, so CASH is kept as 9. A name inserted in the middle
// would renumber those behind it.
const char *const cm_credit_subtype_namelist[] = {"unknown",
                                                  "AGENCY_WRAP",
                                                  "GOVERNMENT_WRAP",
                                                  "INSURANCE_WRAP",
                                                  "ISSUER_GUARANTY",
                                                  "LIQUIDITY_FACILITY",
                                                  "POOL_POLICY",
                                                  "PRINCIPAL_ACCUMULATION",
                                                  "DISCOUNT_MARGIN",
                                                  "CASH",
                                                  "INTEREST_SMOOTHING",
                                                  "CDS",
                                                  "ROUNDING",
                                                  "FUNDING_RESERVE",
                                                  "PRINCIPAL_FACILITY",
                                                  nullptr};
// The order must match the COV_ values, which are compared with positions in this list.
const char *const cred_covers_list[] = {"LOSSES",     "SHORTFALLS", "ROUNDING", "MATURITY_BAL", "MATURITY_WRITEDOWNS",
                                        "COLLECTION", "RULES",      "MATURITY_INT", nullptr};
// The position picks the flag and the FOR list in CRED_COVERS: HAZARD uses cc_loss[1] and
// cc_loss_blocks[1].
const char *const cred_loss_list[] = {"DELINQ", "HAZARD", "BANKRP", "FRAUD", nullptr};
const char *const cred_collection_list[] = {"TOTAL", "INTEREST", "PRINCIPAL", nullptr};
// claim_bucket switches on the bare positions, 0 for AT through 4 for the last name, so a change
// of order here needs the same change in its cases.
const char *const cbt_keyword_list[] = {"AT", "FOR", "ACCUM_DEFERCLAIM_INT", "ACCUM_DEFERCLAIM",
                                        "DEFERCLAIM_INT_PAYAS_WITHDRAW", nullptr};

namespace {

// The values are positions in credit_keylist and must keep its order: COVERS is 6 in both. A
// keyword added to one belongs at the same place in the other.
enum {
    KW_STARTING_BALANCE,
    KW_FUNDING_AT,
    KW_FUNDING_AMOUNT,
    KW_FUNDING_BAL,
    KW_FUNDING_FROM,
    KW_FUNDING_RULE,
    KW_COVERS,
    KW_BALANCE_CAP,
    KW_PAYMENT_CAP,
    KW_REINVEST_AT,
    KW_EXCESS_TO,
    KW_TOTAL_PAYOUT_CAP,
    KW_TOTAL_PAYOUT_ACCUM,
    KW_BY,
    KW_CROSSOVER,
    KW_PAYOUT_WHEN,
    KW_EXCESS_RELEASE_WHEN,
    KW_FULL_NAME,
    KW_NO_BUILD_TRANCHE,
    KW_DESCRIPTION,
    KW_CURRENCY,
    KW_SUBTYPE,
    KW_ON,
    KW_FULL_COVERAGE_TERMINATED,
    KW_CLAIM_BUCKET
};
enum { COV_LOSSES, COV_SHORTFALLS, COV_ROUNDING, COV_MATURITY_BAL, COV_MATURITY_WRITEDOWNS, COV_COLLECTION, COV_RULES,
       COV_MATURITY_INT };
enum { MATCH_PREFIX_TOKEN = 1, MATCH_WORD = 2, FAMILY_BLOCK = 1 };
// Positions in shortfall_name_list, which also index cred_covers_shortfalls. Slots 5 to 8 are the
// single kinds that slot 9, NSINT, takes in as a whole.
enum { SHORT_INTEREST_LOSS = 0, SHORT_INTEREST = 1, SHORT_NSINT_FIRST = 5, SHORT_NSINT = 9 };
// Start value of the claim bucket accumulators. It is not zero, yet too small to show in an
// amount: 0.01 + 1e-20 is still 0.01 in a double.
constexpr double kTiny = 1e-20;

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }
const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }
void fatal3(CMO *cmop, const char *a, const char *b, const char *c)
{
    fatal(cmop, cmopars_fmt("%s %s %s", a, b, c));
}
const char *cname(const CREDIT_ENHANCEMENT *credp) { return cm_longname(credp->cred_name); }
bool in_cdi(CMO *cmop) { return cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI; }
// True only for the update file that carries the deal's latest update date; figures of earlier
// updates are read past by the callers that ask.
bool reading_latest_update(CMO *cmop)
{
    return cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU && cmop->cmo_pars_cdu_date == cmop->cmo_latest_cdu_date;
}
// Block numbers start at 1, and the codes from CRED_BLK_COLLAT up stand for the pseudo blocks. 0
// means that no block was found or given.
bool is_real_block(int n) { return n >= 1 && n < CRED_BLK_COLLAT; }

// The slot is taken by reference and cleared, so a later free or a test for an earlier formula
// finds null.
void free_expr(EXPR &exprp)
{
    if (exprp) free_expr_unlink(exprp);
    exprp = nullptr;
}
void free_vec(CMO *cmop, int32_t *&vp)
{
    norvasys_free(vp, 0, sysp(cmop), nullptr);
    vp = nullptr;
}
void free_text(CMO *cmop, char *&p)
{
    norvasys_free(p, 0, sysp(cmop), nullptr);
    p = nullptr;
}

// Creates the zeroed cover record on first use, so the handlers can write to the result without a
// test. It shares its name with the COVERS keyword handler, which takes a CredRecord.
CRED_COVERS *covers(CMO *cmop, CREDIT_ENHANCEMENT *credp)
{
    if (!credp->cred_covers_list) credp->cred_covers_list = cmopars_zalloc<CRED_COVERS>(cmop);
    return (CRED_COVERS *)credp->cred_covers_list;
}

/* The block vector of a COVERS ... FOR list grows by the deal's block count
** ahead of each reference, as a tranche reference adds all its blocks. */
struct BlockList {
    // Only the first n entries hold data; the rest of the cap entries are not cleared.
    int32_t n = 0;
    int32_t *v = nullptr;
    int64_t cap = 0;
    void reserve(CMO *cmop)
    {
        // With 10 blocks in the deal the first call makes room for 12 entries. After one block is
        // stored, want is 13 and the vector grows again, so a full tranche always fits behind what
        // is there.
        const int64_t want = (int64_t)n + cmop->cmo_nblocks + 2;
        if (want <= cap) return;
        v = (int32_t *)norvasys_realloc(v, cap * (int64_t)sizeof(int32_t), want * (int64_t)sizeof(int32_t), sysp(cmop),
                                        nullptr);
        cap = want;
    }
};

/*
** The record's formula frame: while the keywords are read the expression
** context is "IAC" and the zone-index references the formulas collect go to
** a list of this record. finish() hands them to the deal's list (and to the
** enhancement's index dependencies); on a raise the destructor releases the
** record's list and puts the deal's list and context back.
*/
class CreditFormulaFrame : public CmoIacZoneFrame {
public:
    using CmoIacZoneFrame::CmoIacZoneFrame;
    void finish(CREDIT_ENHANCEMENT *credp)
    {
        // The enhancement's index dependencies are taken first, before the base class hands the
        // collected references over to the deal.
        cmo_check_zone_index_dependency(cmop_, &credp->cred_n_indexnos, &credp->cred_indexnos);
        CmoIacZoneFrame::finish();
    }
};

// The state of one record while it is read. It owns nothing: the enhancement belongs to the deal,
// and duplicated points into credit_keylist.
struct CredRecord {
    CMO *cmop;
    CREDIT_ENHANCEMENT *credp;
    bool cdi;
    // Stays false when the record has no COVERS at all, in which case record_end gives a base-file
    // record the default covers.
    bool covers_seen = false;
    // Set by the covers that leave marks on blocks. The marking waits for the end of the record,
    // when the ON list and the funding block are known.
    bool need_marking = false;
    const char *duplicated = nullptr; /* the last formula keyword given twice */
};

/* A number or a formula; a formula given again replaces the earlier one and
** the keyword is remembered as duplicated. */
void num_or_expr(CredRecord &r, int kw, double *valuep, EXPR *exprp, int given, unsigned char *given_flagp = nullptr)
{
    // A separate flag is needed because 0 is a valid amount, so the value alone cannot tell
    // whether the keyword was given.
    if (given_flagp) *given_flagp = 1;
    // The earlier formula is released before its slot is overwritten. A plain number given twice
    // is not noticed here, as it leaves no formula behind.
    if (*exprp) {
        free_expr(*exprp);
        r.duplicated = credit_keylist[kw];
    }
    *exprp = cm_pars_num_or_expr(r.cmop, valuep);
    // The symbols are checked only for a formula; a plain number leaves *exprp null and sits in
    // *valuep.
    if (*exprp) cm_symbl_check_in_expr(r.cmop, 3, *exprp);
    if (given >= 0) r.credp->cred_given[given] = 1;
}

void starting_balance(CredRecord &r)
{
    CMO *cmop = r.cmop;
    CREDIT_ENHANCEMENT *credp = r.credp;
    // Kinds 1 and 2 are turned away in base-file records only; an update may still set their
    // current balance.
    if (r.cdi && credp->cred_kind == 1)
        fatal3(cmop, "Credit enhancement parameter only valid for", "RESERVE_FUND", "Probably want BALANCE_CAP");
    if (r.cdi && credp->cred_kind == 2)
        fatal3(cmop, "Credit enhancement parameter only valid for", "RESERVE_FUND", "Probably want TOTAL_PAYOUT_CAP");
    // A balance in parentheses is evaluated on the spot and its formula released, unlike the other
    // amounts, which keep theirs. A result of 0 raises, while a plain 0 is accepted.
    const bool formula = *cmopars_skip_space(cmop) == '(';
    double v = 0.0;
    if (formula) {
        v = cm_pars_eval_free_expr(cmop);
        if (v == 0.0) fatal(cmop, cmopars_fmt("RESERVE_FUND init balance formula evaluates to $0 %s", cname(credp)));
    } else {
        v = pars_dbl(cmop);
    }
    // An update moves only the current balance. After a base file with 1000000 and an update with
    // 750000 the two fields hold 1000000 and 750000.
    if (r.cdi) credp->cred_starting_balance = v;
    credp->cred_starting_bal_cur = v;
}

void funding_from(CredRecord &r)
{
    CMO *cmop = r.cmop;
    CREDIT_ENHANCEMENT *credp = r.credp;
    int kind = pars_ith_name_from_list2(cmop, paywhat_list, 0, 0, MATCH_WORD, -1);
    if (kind < 0) kind = 2; /* INTEREST */
    int32_t block = 0;
    // The null count asks for one block, so a tranche with several blocks raises instead of
    // filling a list.
    pars_cred_fromto_blks(cmop, nullptr, &block);
    credp->cred_funding_blockno = block;
    // A pseudo block has no tranche to check or mark, so the stored code is all that is needed.
    if (!is_real_block(block)) return;
    // paywhat_list is not bound to the size of the flag array, so a kind beyond it is not flagged.
    if (kind < CRED_N_PAYWHAT) credp->cred_funding_paywhat[kind] = 1;
    // REAL says that the source is a real tranche, so the notional test and the marks on block and
    // tranche are skipped.
    if (pars_maybe_word(cmop, "REAL")) {
        credp->cred_funding_real = 1;
        return;
    }
    BLOCK *blkp = cmo_blockno_p(cmop, block);
    TRANCHE *trp = blkp ? blkp->pb_trp : nullptr;
    // The source must be the only block of its tranche and either be notional or have no original
    // balance. A block with a notional kind passes whatever its balance.
    if (!blkp || !trp || trp->t_nblocks != 1 || (!blkp->pb_notional_kind && blkp->pb_origbal > 0.0)) {
        fatal(cmop, cmopars_fmt("Bad ECE funding from real tranche %s %s", trp ? cm_longname(trp->t_name) : "",
                                "Tranche must be single notional block"));
        return;
    }
    // Stored one higher than the kind, so that 0 still means no funding: INTEREST, kind 2, becomes
    // 3.
    blkp->pb_funding_code = (uint8_t)(kind + 1);
    trp->t_funds_credit = 1;
}

void excess_to(CredRecord &r)
{
    CMO *cmop = r.cmop;
    // Unlike STARTING_BALANCE, this is refused for the other kinds in update records as well.
    if (r.credp->cred_kind != 0)
        fatal3(cmop, "Credit enhancement parameter only valid for", "RESERVE_FUND", "Keyword should probably be removed");
    int32_t block = 0;
    pars_cred_fromto_blks(cmop, nullptr, &block);
    r.credp->cred_excess_to = block;
    if (!is_real_block(block)) return;
    BLOCK *blkp = cmo_blockno_p(cmop, block);
    if (!blkp) return;
    // The level is raised to 3 but never lowered, so a higher level set elsewhere survives.
    if (blkp->pb_rule_level < 3) blkp->pb_rule_level = 3;
    blkp->pb_rule_flags |= 2;
    // The flag belongs to the deal at the top, so a deal held inside another one sets it there.
    CMO *top = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    top->cmo_credit_excess_to_blocks = 1;
}

bool in_on_list(const CREDIT_ENHANCEMENT *credp, int32_t block)
{
    // Only items of type 2 can match. Tranches of an ON list are already split into their blocks,
    // so they are found as well, while classes and collateral groups are not.
    for (int i = 0; i < credp->cred_on_n_items; i++)
        if (credp->cred_on_v_item_types[i] == 2 && credp->cred_on_v_items[i] == block) return true;
    return false;
}

/* COVERS ... type FOR blocks: each must be a block of the ON list. */
void covers_for(CredRecord &r, const char *type, BlockList &list)
{
    CMO *cmop = r.cmop;
    CREDIT_ENHANCEMENT *credp = r.credp;
    // This looks at what has been read so far, so an ON list further on in the record does not
    // help. Only the first item's type is tested here; the blocks are tested one by one below.
    if (credp->cred_on_n_items < 1 || credp->cred_on_v_item_types[0] != 2)
        fatal(cmop, cmopars_fmt("For Credit enhancement %s Tranche list in COVERS %s FOR requires ON TRANCHE list",
                                cname(credp), type));
    do {
        // The reader stores without a bounds check, so the room has to be there before each
        // reference.
        list.reserve(cmop);
        // One reference can add several blocks, so the check covers all entries from first on and
        // not just the last.
        const int32_t first = list.n;
        pars_cred_fromto_blks(cmop, &list.n, list.v);
        for (int32_t i = first; i < list.n; i++)
            if (!in_on_list(credp, list.v[i]))
                fatal(cmop, cmopars_fmt("For Credit enhancement %s Tranche %s referenced by COVERS %s FOR should be "
                                        "presented in ON TRANCHE list",
                                        cname(credp), cm_longname(cmop->cmo_tmp_trname), type));
    } while (pars_block_separator(cmop));
}

/* Moves a FOR list into the enhancement's slot (an earlier list released). */
void keep_for(CMO *cmop, BlockList &list, int32_t *np, int32_t **vp)
{
    // The vector changes owner: once list.v is null the caller's guard has nothing to free, and
    // the test at the end of covers sees that the list was taken.
    free_vec(cmop, *vp);
    *vp = list.v;
    *np = list.n;
    list.v = nullptr;
    list.n = 0;
}

void covers(CredRecord &r)
{
    CMO *cmop = r.cmop;
    CREDIT_ENHANCEMENT *credp = r.credp;
    r.covers_seen = true;
    // LOSSES with no item in front has to be tried before the general form, which would take the
    // word as an item. Losses leave no mark on blocks, so need_marking stays as it is.
    if (pars_maybe_word(cmop, "LOSSES")) {
        covers(cmop, credp)->cc_loss[0] = 1;
        credp->cred_covers_any = 1;
        return;
    }
    if (pars_maybe_word(cmop, "INTEREST_SHORTFALL")) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              "INTEREST_SHORTFALL is deprecated. Use NSINT SHORTFALLS or INTEREST SHORTFALLS.");
        // The old keyword counts as NSINT SHORTFALLS: slots 5 to 9 are set, the same ones that the
        // current spelling sets.
        for (int k = SHORT_NSINT_FIRST; k <= SHORT_NSINT; k++) credp->cred_covers_shortfalls[k] = 1;
        credp->cred_covers_any = 1;
        r.need_marking = true;
        return;
    }
    if (pars_maybe_word(cmop, "COLLECTION")) {
        credp->cred_covers_collection[1] = 1;
        credp->cred_covers_any = 1;
        return;
    }
    /* COVERS item type [amount] [FOR blocks]: the item is read against the
    ** list of its type once the type is known. */
    char *item = cmopars_skip_space(cmop);
    // For COVERS INTEREST ROUNDING 1000 the cursor passes INTEREST, reads ROUNDING as type and
    // 1000 as amount, returns to INTEREST to look it up in paywhat_list, and is then put back
    // behind 1000.
    skip_past_end_of_tkn(cmop);
    const int type = pars_ith_name_from_list2(cmop, cred_covers_list, 0, 1, MATCH_PREFIX_TOKEN, -1);
    const char *tname = cred_covers_list[type];
    double amount = 0.0;
    if (type == COV_ROUNDING) amount = pars_dbl(cmop);
    BlockList list;
    // Frees the list on each way out, including a raise in the middle of it, unless keep_for has
    // passed it on to the enhancement.
    struct ListGuard {
        CMO *c;
        BlockList &l;
        ~ListGuard() { norvasys_free(l.v, 0, cmopars_sysp(c), nullptr); }
    } guard{cmop, list};
    const bool has_for = pars_maybe_word(cmop, "FOR");
    if (has_for) covers_for(r, tname, list);
    // The end is saved before the cursor goes back to the item; without it the type, the amount
    // and the FOR list would be read again as keywords.
    char *end = cmopars_cursor(cmop);
    cmopars_cursor(cmop) = item;
    int k = -1;
    // The maturity types and RULES have no item list. Their k stays -1, and the range test below
    // leaves them alone.
    switch (type) {
    case COV_LOSSES: k = pars_ith_name_from_list2(cmop, cred_loss_list, 0, 1, MATCH_WORD, -1); break;
    case COV_SHORTFALLS: k = pars_ith_name_from_list2(cmop, shortfall_name_list, 0, 1, MATCH_WORD, -1); break;
    case COV_ROUNDING: k = pars_ith_name_from_list2(cmop, paywhat_list, 0, 1, MATCH_WORD, -1); break;
    case COV_COLLECTION: k = pars_ith_name_from_list2(cmop, cred_collection_list, 0, 1, MATCH_WORD, -1); break;
    default: break;
    }
    cmopars_cursor(cmop) = end;
    // The sizes of the flag arrays that k indexes. The name lists may be longer, so a name that is
    // found can still have no slot.
    const int kmax = type == COV_LOSSES ? 4 : type == COV_SHORTFALLS ? 12 : type == COV_ROUNDING ? CRED_N_PAYWHAT
                   : type == COV_COLLECTION ? 3 : 1;
    if ((k < 0 || k >= kmax) &&
        (type == COV_LOSSES || type == COV_SHORTFALLS || type == COV_ROUNDING || type == COV_COLLECTION))
        return; /* a miss has raised; an amount kind beyond the flags is not kept */
    switch (type) {
    case COV_LOSSES:
        covers(cmop, credp)->cc_loss[k] = 1;
        // The blocks belong to this one kind of loss; other kinds keep their own list, and a later
        // FOR for the same kind replaces this one.
        if (has_for) keep_for(cmop, list, &covers(cmop, credp)->cc_n_loss_blocks[k], &covers(cmop, credp)->cc_loss_blocks[k]);
        credp->cred_covers_any = 1;
        break;
    case COV_SHORTFALLS:
        credp->cred_covers_shortfalls[k] = 1;
        // The whole includes its parts, so slots 5 to 8 are set too. A FOR list is kept for slot 9
        // alone, which is the slot cm_set_1block_has_cred looks at.
        if (k == SHORT_NSINT)
            for (int j = SHORT_NSINT_FIRST; j < SHORT_NSINT; j++) credp->cred_covers_shortfalls[j] = 1;
        if (has_for) keep_for(cmop, list, &credp->cred_short_for_n[k], &credp->cred_short_for_v[k]);
        // Slots 0, 1 and 9 pass without a message. The others are reported at moderate level, with
        // their flag already stored.
        if (k != SHORT_INTEREST_LOSS && k != SHORT_INTEREST && k != SHORT_NSINT)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt(" For deal %.200s Credit enhancement %s : COVERS %s SHORTFALLS is not "
                                              "implemented ",
                                              dealname(cmop), cname(credp), shortfall_name_list[k])
                                      .c_str());
        credp->cred_covers_any = 1;
        r.need_marking = true;
        break;
    case COV_ROUNDING:
        /* The rounding base divides the payment: 0 or less cannot round it. */
        if (!(amount > 0))
            fatal(cmop, cmopars_fmt("For deal %.200s Credit enhancement %s : COVERS %s ROUNDING needs a rounding "
                                    "amount above 0",
                                    dealname(cmop), cname(credp), paywhat_list[k]));
        // Each kind of payment has its own flag and base amount, so one enhancement can round
        // interest and principal to different amounts.
        credp->cred_rounding[k] = 1;
        credp->cred_rounding_amt[k] = amount;
        cmop->cmo_credit_covers_rounding = 1;
        credp->cred_covers_any = 1;
        r.need_marking = true;
        break;
    case COV_MATURITY_BAL:
    case COV_MATURITY_WRITEDOWNS:
        // The bits add up: BAL gives 1, WRITEDOWNS gives 2, and a record with both ends at 3.
        covers(cmop, credp)->cc_flags |= type == COV_MATURITY_BAL ? 1 : 2;
        // MATURITY_WRITEDOWNS does not take the list, so a FOR behind it reaches the error at the
        // end of the function.
        if (has_for && type == COV_MATURITY_BAL)
            keep_for(cmop, list, &covers(cmop, credp)->cc_n_maturity_blocks, &covers(cmop, credp)->cc_maturity_blocks);
        cmop->cmo_credit_covers_maturity = 1;
        credp->cred_covers_any = 1;
        r.need_marking = true;
        break;
    case COV_MATURITY_INT:
        credp->cred_covers_maturity_int = 1;
        if (has_for) keep_for(cmop, list, &credp->cred_matint_for_n, &credp->cred_matint_for_v);
        credp->cred_covers_any = 1;
        r.need_marking = true;
        break;
    case COV_COLLECTION:
        credp->cred_covers_collection[k] = 1;
        credp->cred_covers_any = 1;
        break;
    case COV_RULES: credp->cred_covers_rules = 1; break;
    default: break;
    }
    // A list still held here was not taken by any case, which means that the type has no place for
    // one, such as ROUNDING or COLLECTION.
    if (has_for && list.v)
        fatal(cmop, cmopars_fmt("For Credit enhancement %s  COVERS %s FOR is not supported ", cname(credp), tname));
}

/* REINVEST_AT PSEUDO_BLOCK [keywords]: the block that dates the
** reinvestment rate, made on first use with the clock of the deal's first
** block; only its payment-clock keywords are read. The enhancement owns it
** from the start, so a raise below leaves nothing behind. */
void reinvest_block(CMO *cmop, CREDIT_ENHANCEMENT *credp)
{
    // The pseudo block starts as a copy of basic data from the first block, so one must exist by
    // now.
    if (!cmop->cmo_first_blkp)
        fatal(cmop, "REINVEST_AT PSEUDO_BLOCK can only be defined after first real tranche declaration");
    // A second PSEUDO_BLOCK in the same enhancement works on the block that is already there and
    // changes only the keywords it gives.
    if (!credp->cred_reinvest_blkp) {
        BLOCK *blkp = cmopars_zalloc<BLOCK>(cmop);
        credp->cred_reinvest_blkp = blkp;
        blkp->pb_origbal_sched = -1e20;
        cm_init_block_keyword_defaults(cmop, blkp);
        copy_basic_block_info(cmop, blkp, nullptr);
    }
    // The brackets are optional, but an opened one has to be closed.
    const bool bracket = pars_maybe_char(cmop, '[');
    cmo_pars_blk_keys(cmop, credp->cred_reinvest_blkp, cred_reinv_blk_keys, nullptr, BLKKEYS_UNTIL_OTHER);
    if (bracket) pars_exact_char(cmop, ']');
}

void reinvest_at(CredRecord &r)
{
    CMO *cmop = r.cmop;
    CREDIT_ENHANCEMENT *credp = r.credp;
    if (credp->cred_reinvest_expr) {
        free_expr(credp->cred_reinvest_expr);
        r.duplicated = credit_keylist[KW_REINVEST_AT];
    }
    if (pars_maybe_word(cmop, "AS_COLLECTION")) {
        // The group number is stored one higher, so group 0 becomes 1 and group 3 becomes 4. -1
        // means no particular group, and 0 is left for an enhancement that does not use
        // AS_COLLECTION.
        credp->cred_reinvest_groupno = pars_maybe_word(cmop, "GROUP") ? cm_pars_group(cmop) + 1 : -1;
        cmop->cmo_credit_reinvest_collected = 1;
        return;
    }
    if (pars_maybe_word(cmop, "PSEUDO_BLOCK")) reinvest_block(cmop, credp);
    const bool assumed = pars_maybe_word(cmop, "ASSUMED");
    // The present rate and day count go in as start values, so what the text leaves out can keep
    // its earlier setting.
    INTRATE rate = {credp->cred_reinvest, nullptr, credp->cred_reinvest_daycountp, nullptr};
    // The day count moves into rate and comes back after the call. Clearing the slot keeps the
    // enhancement from pointing at a day count that the rate reader may have replaced.
    credp->cred_reinvest_daycountp = nullptr;
    EXPR e = cm_pars_intrate(cmop, &rate, 1);
    credp->cred_reinvest_daycountp = rate.intrate_daycountp;
    credp->cred_reinvest = rate.intrate_rate;
    // The formula can come back as the result or in the rate record; either way the enhancement
    // ends up owning it.
    credp->cred_reinvest_expr = e ? e : rate.intrate_expr;
    if (credp->cred_reinvest_expr) {
        cm_symbl_check_in_expr(cmop, 3, credp->cred_reinvest_expr);
        // ASSUMED is kept only with a formula; for a fixed rate the word is read and has no
        // effect.
        if (assumed) credp->cred_reinvest_assumed = 1;
    }
}

/* FULL_NAME duplicates among the deal's enhancements, for recent deals. */
void full_name_check(CredRecord &r)
{
    CMO *cmop = r.cmop;
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED || !cmopars_is_recent_deal(cmop, 20060617)) return;
    const char *full = r.credp->cred_full_name;
    if (!full) return;
    for (int i = 0; i < cmop->cmo_ncredits; i++) {
        const CREDIT_ENHANCEMENT *o = cmop->cmo_vcredp[i];
        // The enhancement is already in the deal's vector, so it must skip itself. The comparison
        // is exact, including upper and lower case.
        if (!o || o == r.credp || !o->cred_full_name || strcmp(o->cred_full_name, full) != 0) continue;
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("Duplicated full name \"%s\" for Credit enhancements \"%s\" and \"%s\"", full,
                                          cname(r.credp), cname(o))
                                  .c_str());
    }
}

/* FOR of a claim bucket: classes (all their blocks) or blocks. */
void bucket_for(CMO *cmop, CLAIM_BUCKET *cbtp)
{
    // Adds one block and marks both it and its tranche. The bucket keeps pointers only, and a
    // block named twice is entered twice.
    auto add = [&](BLOCK *blkp) {
        cbtp->cbt_for = (BLOCK **)norvasys_realloc(cbtp->cbt_for, (int64_t)cbtp->cbt_nfor * (int64_t)sizeof(BLOCK *),
                                                   ((int64_t)cbtp->cbt_nfor + 1) * (int64_t)sizeof(BLOCK *),
                                                   sysp(cmop), nullptr);
        cbtp->cbt_for[cbtp->cbt_nfor++] = blkp;
        blkp->pb_in_claim_bucket = 1;
        if (blkp->pb_trp) blkp->pb_trp->t_in_claim_bucket = 1;
    };
    do {
        cm_pars_tmp_trname(cmop);
        char *name = cmop->cmo_tmp_trname;
        // Class names are tried first, so a name shared by a class and a tranche means the class.
        if (CLASS *cp = get_class_classp_choice(cmop, cm_longname(name))) {
            if (cp->class_nblocks < 1 || !cp->class_vblkp)
                fatal(cmop, cmopars_fmt("class \"%s\" not declared yet", cm_longname(name)));
            for (int i = 0; i < cp->class_nblocks; i++) add(cp->class_vblkp[i]);
            // In a do loop this goes on to the separator test, so further names are still read.
            continue;
        }
        // This adds a single block for a name, where an ON list would take in all blocks of the
        // tranche.
        const int blockno = trblkname_trno_blockno(cmop, name, FAMILY_BLOCK);
        if (BLOCK *blkp = cmo_blockno_p(cmop, blockno)) add(blkp);
    } while (pars_block_separator(cmop));
}

void claim_bucket(CredRecord &r)
{
    CMO *cmop = r.cmop;
    CREDIT_ENHANCEMENT *credp = r.credp;
    if (credp->cred_kind != 2)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("CLAIM_BUCKET not allowed on \"%s\", which is not a FINANCIAL_GUARANTY",
                                          cname(credp))
                                  .c_str());
    char *name = nullptr;
    // The guard holds a reference to the pointer, so it frees the name on a raise or when the
    // bucket existed before, and nothing once the bucket has taken the name over.
    struct NameGuard {
        CMO *c;
        char *&p;
        ~NameGuard() { norvasys_free(p, 0, cmopars_sysp(c), nullptr); }
    } guard{cmop, name};
    cm_pars_quoted_string(cmop, &name, 1, 1, "CLAIM_BUCKET", cname(credp));
    const char *bname = name ? name : "";
    CLAIM_BUCKET *cbtp = cm_get_cred_cbtp(cmop, credp, bname, 0);
    // A base-file record declares a bucket and an update refers to one, so a known name is an
    // error in the first and an unknown name in the second.
    if (cbtp && r.cdi)
        fatal(cmop, cmopars_fmt("CLAIM_BUCKET \"%s\" for \"%s\" already declared", bname, cname(credp)));
    if (!cbtp && !r.cdi) fatal(cmop, cmopars_fmt("CLAIM_BUCKET \"%s\" for \"%s\" unknown", bname, cname(credp)));
    if (!cbtp) {
        cbtp = cm_get_cred_cbtp(cmop, credp, bname, 1);
        // The bucket takes ownership of the text. bname still points to it and stays valid,
        // because the bucket keeps it.
        cbtp->cbt_name = name;
        name = nullptr;
    }
    while (pars_data_remains(cmop)) {
        char *start = cmopars_skip_space(cmop);
        const int kw = pars_ith_name_from_list2(cmop, cbt_keyword_list, 0, 0, MATCH_WORD, -1);
        // A word that is no bucket keyword belongs to the enhancement. In CLAIM_BUCKET "A" AT 5
        // PAYMENT_CAP 100 the cursor goes back to PAYMENT_CAP, which one_keyword then handles.
        if (kw < 0) {
            cmopars_cursor(cmop) = start;
            return;
        }
        switch (kw) {
        case 0:
            free_expr(cbtp->cbt_at_expr);
            cbtp->cbt_at_expr = cm_pars_num_or_expr(cmop, &cbtp->cbt_at);
            break;
        case 1: bucket_for(cmop, cbtp); break;
        case 2:
        case 3: {
            // The number is read in any case to move the cursor past it, but stored only from the
            // latest update. Position 2 is the interest amount and 3 the other one.
            const double v = pars_dbl(cmop);
            if (reading_latest_update(cmop)) (kw == 2 ? cbtp->cbt_accum_deferclaim_int : cbtp->cbt_accum_deferclaim) = v;
            break;
        }
        default: cbtp->cbt_deferclaim_int_payas_withdraw = 1; break;
        }
    }
}

void one_keyword(CredRecord &r, int kw)
{
    CMO *cmop = r.cmop;
    CREDIT_ENHANCEMENT *credp = r.credp;
    switch (kw) {
    case KW_STARTING_BALANCE: starting_balance(r); break;
    case KW_FUNDING_AT:
        num_or_expr(r, kw, &credp->cred_funding_at, &credp->cred_funding_at_expr, CRED_GIVEN_FUNDING_AT, &credp->cred_funding_at_given);
        break;
    case KW_FUNDING_AMOUNT:
        num_or_expr(r, kw, &credp->cred_funding_amount, &credp->cred_funding_amount_expr, CRED_GIVEN_FUNDING_AMOUNT, &credp->cred_funding_amount_given);
        break;
    case KW_FUNDING_BAL:
        num_or_expr(r, kw, &credp->cred_funding_bal, &credp->cred_funding_bal_expr, CRED_GIVEN_FUNDING_BAL, &credp->cred_funding_bal_given);
        break;
    case KW_FUNDING_FROM: funding_from(r); break;
    case KW_FUNDING_RULE: break;
    case KW_COVERS: covers(r); break;
    case KW_BALANCE_CAP:
        // The refusal holds for base-file records only; an update of a guaranty may carry the
        // keyword.
        if (r.cdi && credp->cred_kind == 2)
            fatal3(cmop, "Credit enhancement parameter only valid for", "RESERVE_FUND or LETTER_OF_CREDIT",
                   "Probably want TOTAL_PAYOUT_CAP");
        num_or_expr(r, kw, &credp->cred_balance_cap, &credp->cred_balance_cap_expr, CRED_GIVEN_BALANCE_CAP, &credp->cred_balance_cap_given);
        break;
    case KW_PAYMENT_CAP:
        num_or_expr(r, kw, &credp->cred_payment_cap, &credp->cred_payment_cap_expr, CRED_GIVEN_PAYMENT_CAP, &credp->cred_payment_cap_given);
        break;
    case KW_REINVEST_AT: reinvest_at(r); break;
    case KW_EXCESS_TO: excess_to(r); break;
    case KW_TOTAL_PAYOUT_CAP:
        num_or_expr(r, kw, &credp->cred_total_payout_cap, &credp->cred_total_payout_cap_expr, CRED_GIVEN_TOTAL_PAYOUT_CAP, &credp->cred_total_payout_cap_given);
        break;
    case KW_TOTAL_PAYOUT_ACCUM: {
        double v = pars_dbl(cmop);
        // If the report lets reading go on, the total starts at 0 and not below: -250.00 is stored
        // as 0.
        if (v < 0.0) {
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("TOTAL_PAYOUT_ACCUM (%.2f) can't be negative", v).c_str());
            v = 0.0;
        }
        credp->cred_total_payout_accum = v;
        break;
    }
    case KW_BY:
        // A quoted string is read straight into the slot, while a bare name goes through a local
        // field and is copied, after the old text has been released.
        if (*cmopars_skip_space(cmop) == '"') {
            cm_pars_quoted_string(cmop, &credp->cred_by, 1, 1, "BY", cname(credp));
        } else {
            char field[CMO_NAME_FIELD_SIZE] = {0};
            cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 0, "Cred_by");
            free_text(cmop, credp->cred_by);
            credp->cred_by = norvasys_cpymalloc(field, sysp(cmop), nullptr);
        }
        break;
    case KW_CROSSOVER:
        credp->cred_crossover_when_exhausted = 1;
        credp->cred_given[CRED_GIVEN_CROSSOVER] = 1;
        break;
    case KW_PAYOUT_WHEN:
        // A second condition replaces the first and is reported at the end of the record.
        // EXCESS_RELEASE_WHEN below is stricter and raises at once.
        if (credp->cred_payout_when) {
            free_expr(credp->cred_payout_when);
            r.duplicated = credit_keylist[kw];
        }
        credp->cred_payout_when = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
        cm_pars_end_expr(cmop);
        if (credp->cred_payout_when) cm_symbl_check_in_expr(cmop, 3, credp->cred_payout_when);
        break;
    case KW_EXCESS_RELEASE_WHEN:
        if (credp->cred_excess_release_when)
            fatal(cmop, cmopars_fmt("%s duplicated for \"%s\"", credit_keylist[kw], cname(credp)));
        credp->cred_excess_release_when = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
        if (credp->cred_excess_release_when) cm_symbl_check_in_expr(cmop, 3, credp->cred_excess_release_when);
        break;
    case KW_FULL_NAME:
        cm_pars_quoted_string(cmop, &credp->cred_full_name, 1, 1, "FULL_NAME", cname(credp));
        // The check runs after the name is stored, since it compares the stored name with those of
        // the other enhancements.
        full_name_check(r);
        break;
    case KW_NO_BUILD_TRANCHE: credp->cred_no_build_tranche = 1; break;
    case KW_DESCRIPTION: cm_pars_quoted_string(cmop, &credp->cred_description, 1, 1, "DESCRIPTION", cname(credp)); break;
    case KW_CURRENCY: credp->cred_currency = cm_pars_currency(cmop); break;
    case KW_SUBTYPE:
        // A position in cm_credit_subtype_namelist, small enough for the unsigned char it is kept
        // in.
        credp->cred_subtype = (unsigned char)pars_ith_name_from_list2(cmop, cm_credit_subtype_namelist, 0, 1, MATCH_WORD, 0);
        break;
    // ON may stand among the other keywords or right behind the name, but a second list with the
    // first one already filled raises.
    case KW_ON: pars_cred_on_items(cmop, credp); break;
    case KW_FULL_COVERAGE_TERMINATED: credp->cred_full_coverage_terminated = pars_date_chk_errlevel(cmop, 0); break;
    case KW_CLAIM_BUCKET: claim_bucket(r); break;
    default: break;
    }
}

/* Marks the blocks of the ON items (classes by their blocks, tranches by
** their block lists). */
void mark_on_blocks(CMO *cmop, CREDIT_ENHANCEMENT *credp)
{
    make_vblocks(cmop);
    bool classes_built = false;
    // A class vector built only for this marking is released on each way out, and the pointer and
    // count are reset. One that was there before is left alone, as others may rely on it.
    struct ClassVectorGuard {
        CMO *c;
        bool &built;
        ~ClassVectorGuard()
        {
            if (!built) return;
            norvasys_free(c->cmo_vclasses, 0, cmopars_sysp(c), nullptr);
            c->cmo_vclasses = nullptr;
            c->cmo_vclasses_n = 0;
        }
    } guard{cmop, classes_built};
    for (int i = 0; i < credp->cred_on_n_items; i++) {
        const int n = credp->cred_on_v_items[i];
        switch (credp->cred_on_v_item_types[i]) {
        case 2:
            // Codes from CRED_BLK_COLLAT up are pseudo blocks without a record to mark. Collateral
            // groups, type 1, fall to the default case and mark no block either.
            if (n >= CRED_BLK_COLLAT) break;
            if (BLOCK *blkp = cmo_blockno_p(cmop, n)) cm_set_1block_has_cred(cmop, credp, blkp);
            break;
        case 3: {
            // The vector is built at most once, for the first class item, and only when the deal
            // does not have it yet.
            if (!cmop->cmo_vclasses) {
                make_vclasses(cmop, 0);
                classes_built = cmop->cmo_vclasses != nullptr;
            }
            CLASS *cp = cmo_classno_p(cmop, n);
            if (!cp) break;
            for (int b = 0; b < cp->class_nblocks; b++)
                if (cp->class_vblkp[b]) cm_set_1block_has_cred(cmop, credp, cp->class_vblkp[b]);
            break;
        }
        case 4: {
            make_vtranches(cmop);
            TRANCHE *trp = cmo_trancheno_p(cmop, n);
            if (!trp) break;
            for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
                if (BLOCK *blkp = cmo_blockno_p(cmop, ep->trblk_blockno)) cm_set_1block_has_cred(cmop, credp, blkp);
            break;
        }
        default: break;
        }
    }
}

/* The enhancement of a CDI record: an earlier declaration, or a new one. */
CREDIT_ENHANCEMENT *cdi_enhancement(CMO *cmop, CREDIT_ENHANCEMENT *credp, const char *field, int kind)
{
    if (credp) {
        // An enhancement of kind 'c' may still be declared, and pars_credit_enhancement then gives
        // it its real kind. With another kind it has had its record, and a second one raises.
        if (credp->cred_kind != 'c')
            fatal(cmop, cmopars_fmt("Credit_enhancement \"%s\" already declared", cname(credp)));
        return credp;
    }
    // The vectors must have room before the new pointer is stored in them.
    cm_chk_malloc_cmo_credit_vectors(cmop);
    credp = cmopars_zalloc<CREDIT_ENHANCEMENT>(cmop);
    // The number is the index in cmo_vcredp, so the first enhancement of a deal is 0.
    credp->cred_no = cmop->cmo_ncredits;
    // The enhancement is entered before its name is copied, so if that fails the deal already
    // holds it and nothing is lost.
    cmop->cmo_vcredp[cmop->cmo_ncredits++] = credp;
    /* A failed copy of a long name leaves the reader's reference in the
    ** field: clear it, the reader releases its own. */
    cm_run_trapped(
        cmop, [&] { cm_trname_cpy(cmop, credp->cred_name, field, 1); },
        [&] { memset(credp->cred_name, 0, sizeof credp->cred_name); });
    credp->cred_kind = (unsigned char)kind;
    return credp;
}

void record_end(CredRecord &r)
{
    CMO *cmop = r.cmop;
    CREDIT_ENHANCEMENT *credp = r.credp;
    // Only the last keyword given twice is reported, once for the record.
    if (r.duplicated)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("%s duplicated for \"%s\"", r.duplicated, cname(credp)).c_str());
    if (r.cdi) {
        // A base-file record without COVERS covers losses and the NSINT shortfalls, slots 5 to 9.
        // An update without COVERS leaves the covers as they were.
        if (!r.covers_seen) {
            covers(cmop, credp)->cc_loss[0] = 1;
            for (int k = SHORT_NSINT_FIRST; k <= SHORT_NSINT; k++) credp->cred_covers_shortfalls[k] = 1;
            r.need_marking = true;
        }
        // The conflicts are tested here because FUNDING_FROM, FUNDING_AT and FUNDING_AMOUNT can
        // come in any order.
        if (credp->cred_funding_blockno == CRED_BLK_RULES &&
            (credp->cred_funding_at_given || credp->cred_funding_amount_given))
            fatal(cmop, "Credit enhancement: FUND_FROM RULES can't have FUND_AT or FUND_AMOUNT");
        if (credp->cred_funding_at_given && credp->cred_funding_amount_given)
            fatal(cmop, "Credit enhancement: can't use both FUND_AT and FUND_AMOUNT");
    }
    /* Covers given in an update file mark the blocks of the ON items as
    ** those of the base file do: the run reads the blocks' marks. */
    if (r.need_marking) mark_on_blocks(cmop, credp);
}

} // namespace

// Finds a bucket by name or, with create set, appends a new one. A known name is returned even
// with create set, and a null name matches none. A new bucket has no name yet; the caller has to
// give it one.
CLAIM_BUCKET *cm_get_cred_cbtp(CMO *cmop, CREDIT_ENHANCEMENT *credp, const char *name, int create)
{
    if (!credp) return nullptr;
    // The walk holds the address of the link and not the bucket, so after the loop it is the very
    // place where a new bucket is attached, for an empty list as well.
    CLAIM_BUCKET **linkp = (CLAIM_BUCKET **)&credp->cred_claim_buckets;
    int last = 0;
    for (; *linkp; linkp = &(*linkp)->cbt_next) {
        if (name && (*linkp)->cbt_name && strcmp((*linkp)->cbt_name, name) == 0) return *linkp;
        last = (*linkp)->cbt_index;
    }
    if (!create) return nullptr;
    CLAIM_BUCKET *cbtp = cmopars_zalloc<CLAIM_BUCKET>(cmop);
    // Numbers start at 1 and follow the order of declaration: behind buckets 1 and 2 the new one
    // gets 3.
    cbtp->cbt_index = last + 1;
    cbtp->cbt_accum_deferclaim = kTiny;
    cbtp->cbt_accum_deferclaim_int = kTiny;
    *linkp = cbtp;
    credp->cred_ncbt++;
    cmop->cmo_n_claim_buckets++;
    return cbtp;
}

// Turns the covers of the enhancement into marks on one block. Marks are only added, never taken
// back, so calling it again for the same block does no harm.
void cm_set_1block_has_cred(CMO *cmop, CREDIT_ENHANCEMENT *credp, BLOCK *blkp)
{
    auto listed = [&](int32_t n, const int32_t *v) {
        // No vector means that the cover was given without FOR and holds for each block of the ON
        // items. With a vector only the blocks in it count.
        if (!v) return true;
        for (int32_t i = 0; i < n; i++)
            if (v[i] == blkp->pb_blockno) return true;
        return false;
    };
    if (credp->cred_covers_shortfalls[SHORT_NSINT] &&
        listed(credp->cred_short_for_n[SHORT_NSINT], credp->cred_short_for_v[SHORT_NSINT]))
        blkp->pb_nsint_covered = 1;
    bool rounding = false;
    // One kind of payment with rounding is enough; the mark does not say which kind it is.
    for (int k = 0; k < CRED_N_PAYWHAT; k++) rounding = rounding || credp->cred_rounding[k];
    if (rounding) {
        const int f = credp->cred_funding_blockno;
        if (is_real_block(f)) {
            blkp->pb_round_fund_blockno = (int16_t)f;
            // The funding block points back to the enhancement. If two enhancements use the same
            // one, the later call wins.
            if (BLOCK *fundp = cmo_blockno_p(cmop, f)) fundp->pb_round_fund_credp = credp;
        } else {
            // Rounding funded from a pseudo block such as CASH, or from no block, is entered as
            // funded by the collateral.
            blkp->pb_round_fund_blockno = CRED_BLK_COLLAT;
        }
    }
    const CRED_COVERS *cv = (const CRED_COVERS *)credp->cred_covers_list;
    // Both maturity bits share one list, so blocks given for MATURITY_BAL also limit where
    // MATURITY_WRITEDOWNS leaves its mark.
    if (cv && (cv->cc_flags & 3) && listed(cv->cc_n_maturity_blocks, cv->cc_maturity_blocks)) {
        blkp->pb_maturity_code = 9999;
        blkp->pb_maturity_flags |= (uint8_t)(cv->cc_flags & 3);
    }
}

// Releases what the record filled and clears the vector and formula slots as it goes. The
// enhancement itself, its name and its texts, such as cred_full_name, are not touched here.
void cm_free_credit_record_fields(CMO *cmop, CREDIT_ENHANCEMENT *credp)
{
    free_vec(cmop, credp->cred_on_v_item_types);
    free_vec(cmop, credp->cred_on_v_items);
    credp->cred_on_n_items = 0;
    norvasys_free(credp->cred_v_impwtr_action, 0, cmopars_sysp(cmop), nullptr); /* slots only: the deal owns the nodes */
    credp->cred_v_impwtr_action = nullptr;
    if (CRED_COVERS *cv = (CRED_COVERS *)credp->cred_covers_list) {
        // The FOR lists hang on the cover record, so they have to go before it does.
        for (int32_t *&v : cv->cc_loss_blocks) free_vec(cmop, v);
        free_vec(cmop, cv->cc_maturity_blocks);
        norvasys_free(cv, sizeof(CRED_COVERS), sysp(cmop), nullptr);
        credp->cred_covers_list = nullptr;
    }
    for (int32_t *&v : credp->cred_short_for_v) free_vec(cmop, v);
    free_vec(cmop, credp->cred_matint_for_v);
    free_vec(cmop, credp->cred_indexnos);
    for (EXPR *e : {&credp->cred_funding_at_expr, &credp->cred_funding_amount_expr, &credp->cred_funding_bal_expr,
                    &credp->cred_balance_cap_expr, &credp->cred_payment_cap_expr, &credp->cred_total_payout_cap_expr,
                    &credp->cred_reinvest_expr, &credp->cred_payout_when, &credp->cred_excess_release_when})
        free_expr(*e);
    cmo_free_daycountp(cmop, &credp->cred_reinvest_daycountp);
    if (BLOCK *blkp = credp->cred_reinvest_blkp) {
        // The parts hanging on the block are released while the block can still be read.
        cmo_free_blkp_elements(cmop, blkp);
        norvasys_free(blkp, sizeof(BLOCK), sysp(cmop), nullptr);
        credp->cred_reinvest_blkp = nullptr;
    }
    for (CLAIM_BUCKET *cbtp = (CLAIM_BUCKET *)credp->cred_claim_buckets; cbtp;) {
        // The link is read before the bucket holding it is released.
        CLAIM_BUCKET *next = cbtp->cbt_next;
        free_text(cmop, cbtp->cbt_name);
        free_expr(cbtp->cbt_at_expr);
        // Only the array of pointers goes; the blocks in it belong to the deal.
        norvasys_free(cbtp->cbt_for, 0, sysp(cmop), nullptr);
        norvasys_free(cbtp, sizeof(CLAIM_BUCKET), sysp(cmop), nullptr);
        cbtp = next;
    }
    credp->cred_claim_buckets = nullptr;
}

void cm_pars_resfund(CMO *cmop)
{
    // The old record is passed over by reading ahead a fixed eight times and keeping nothing.
    for (int i = 0; i < 8; i++) cm_rdrec_v3(cmop, 1, 3, nullptr);
}

// Reads one record from name to last keyword. The order counts: the enhancement is found or made,
// old covers are cleared, a leading ON is read, then the keywords inside the formula frame, and
// last the closing checks.
void pars_credit_enhancement(CMO *cmop, int kind)
{
    char field[CMO_NAME_FIELD_SIZE] = {0};
    // A long name is kept outside the field, and the guard releases it on each way out. This is
    // why cdi_enhancement clears its copy of the field when the copying fails.
    struct FieldGuard {
        CMO *c;
        char *f;
        ~FieldGuard() { cmo_free_embed_longname(c, f); }
    } field_guard{cmop, field};
    cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 1, "Credit");
    // The name is copied, so it does not depend on the field while the record is read.
    const std::string name = cm_longname(field);
    CREDIT_ENHANCEMENT *credp = get_credit_credp_choice(cmop, name.c_str());
    CredRecord r{cmop, nullptr, in_cdi(cmop)};
    if (!r.cdi && !credp) return; /* an update of an enhancement the deal does not have */
    if (r.cdi) {
        credp = cdi_enhancement(cmop, credp, field, kind);
        credp->cred_kind = (unsigned char)kind;
        // An enhancement declared earlier may carry loss and shortfall covers; they are cleared so
        // that this record alone decides them.
        if (CRED_COVERS *cv = (CRED_COVERS *)credp->cred_covers_list) memset(cv->cc_loss, 0, sizeof cv->cc_loss);
        memset(credp->cred_covers_shortfalls, 0, sizeof credp->cred_covers_shortfalls);
        // Funding comes from CASH unless a FUNDING_FROM in the record says otherwise.
        credp->cred_funding_blockno = CRED_BLK_CASH;
        // The test takes the first three letters, so LOC, LOC1 and LOCAL all raise for a reserve
        // fund or a guaranty.
        if ((kind == 0 || kind == 2) && name.size() >= 3 && name.compare(0, 3, "LOC") == 0)
            fatal(cmop, "Credit enhancement named \"LOC\" should be LETTER_OF_CREDIT");
    }
    r.credp = credp;
    // Reading ON first lets a later COVERS with FOR check its blocks. In an update ON is read only
    // as one of the keywords.
    if (r.cdi && pars_maybe_word(cmop, "ON")) pars_cred_on_items(cmop, credp);
    {
        CreditFormulaFrame frame(cmop);
        while (pars_data_remains(cmop)) one_keyword(r, pars_ith_name_from_list2(cmop, credit_keylist, 0, 1, MATCH_WORD, -1));
        // Reached only when all keywords were read; on a raise the frame's destructor does the
        // clearing up.
        frame.finish(credp);
    }
    // This runs after the frame is closed, because the checks and the marking read no further
    // formulas.
    record_end(r);
}
