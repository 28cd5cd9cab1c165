/*
** The TRANCHE record: the tranche line (name, REPLACE, the residual "R",
** keywords and type word), the type analysis, and the block lines that
** follow it.
*/
#include <cmath>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "engine/records/groups/cmogroup_passthru.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/blocks/cmoblock_notional.h"
#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/records/cmobts.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/load/cmowrmem.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"

using namespace cmopars2;

namespace {

/* The credit-support bits of pb_flags (left out of credit support, both
** forms), and those with the late-creation bit: the bits of t_blk_flags
** that every block of the tranche has. */
constexpr uint16_t kBlkNoCredsupp = BLOCK_FLAG_NO_CREDSUPP | BLOCK_FLAG_NO_CREDSUPP2;
constexpr uint16_t kBlkFlags = kBlkNoCredsupp | BLOCK_FLAG_CREATED_LATE;

const char *const kWholeLoanExamples = "eg: \"FIX_SEN\" \"FIX_MEZ_STP\" \"FLT_JUN\" \"FIX_RES\" \"NPR_NPR\"";

template <class T>
T *zalloc(CMO *cmop)
{
    return (T *)norvasys_sizemalloc_exact(sizeof(T), cmopars_sysp(cmop), nullptr);
}

const char *trname(const TRANCHE *trp) { return cm_longname(trp->t_name); }

bool contains(const char *type, const char *part) { return strstr(type, part) != nullptr; }

/* The residual tranche at the head of the list; made when missing. */
TRANCHE *residual(CMO *cmop)
{
    if (cmop->cmo_first_trp && cmop->cmo_first_trp->t_trancheno == 0) return cmop->cmo_first_trp;
    TRANCHE *trp = zalloc<TRANCHE>(cmop);
    trp->t_next = cmop->cmo_first_trp;
    cmop->cmo_first_trp = trp;
    return trp;
}

TRANCHE *append_tranche(CMO *cmop)
{
    residual(cmop); /* first: a failure there leaves nothing unlinked */
    TRANCHE *trp = zalloc<TRANCHE>(cmop);
    TRANCHE **tailp = &cmop->cmo_first_trp;
    while (*tailp) tailp = &(*tailp)->t_next;
    *tailp = trp;
    trp->t_trancheno = (int16_t)++cmop->cmo_ntranches;
    cm_reset_t_reported(cmop, trp);
    return trp;
}

/* The date moved back by days on the 30/360 calendar. */
int64_t back_days_30_360(int64_t date, int days)
{
    const int64_t y = date / 10000, m = date / 100 % 100, d = date % 100;
    int64_t n = y * 360 + (m - 1) * 30 + ((d > 30 ? 30 : d) - 1) - days;
    return (n / 360) * 10000 + (n % 360 / 30 + 1) * 100 + n % 30 + 1;
}

/* The type word's marks (whole-loan deals: seniority and residual). */
void analyse_type(CMO *cmop, TRANCHE *trp)
{
    const char *t = trp->t_type ? trp->t_type : "";
    if (contains(t, "_OC") || contains(t, "OC_") || !strcmp(t, "OC")) trp->t_special |= 1;
    else if (contains(t, "_PEN") || contains(t, "PEN_") || !strcmp(t, "PEN")) trp->t_special |= 2;
    trp->t_wac_io = contains(t, "WAC_IO");
    const bool is_r = !strcmp(cm_longname(trp->t_name), "R");
    bool wl_modeling = false;
    if (cmop->cmo_category == CMO_CATEGORY_WL &&
        (trp->t_decl_state == TRANCHE_DECL_RECORD || trp->t_kind == TRANCHE_KIND_EXCHANGE)) {
        trp->t_spr = contains(t, "SPR");
        if (trp->t_decl_state == TRANCHE_DECL_RECORD && !*t && !is_r)
            fatal(cmop, cmopars_fmt("Whole loan tranche needs a tranche type: %s", kWholeLoanExamples));
        if (const char *x = strstr(t, "XRS_")) {
            cmop->cmo_xrs_flags |= 1;
            if (contains(x, "PO")) trp->t_xrs_kind = -1;
            else if (contains(x, "IO")) trp->t_xrs_kind = -2;
        } else if (const char *n = strstr(t, "NIM"); n && (n[3] == '_' || (n > t && n[-1] == '_'))) {
            trp->t_special |= 4;
        }
        trp->t_residual = is_r || contains(t, "NPR") || contains(t, "RES");
        if (trp->t_special) trp->t_blk_flags |= kBlkNoCredsupp;
        wl_modeling = contains(t, "MODELING") && strcmp(t, "MODELING") != 0;
        if (contains(t, "SEN")) trp->t_senior = 1;
        else if (contains(t, "MEZ")) trp->t_mezz = trp->t_subord = 1;
        else if (contains(t, "JUN")) trp->t_junior = trp->t_subord = 1;
        else if (trp->t_decl_state == TRANCHE_DECL_RECORD && !trp->t_residual)
            fatal(cmop, cmopars_fmt("Invalid whole loan tranche type. Good examples are: %s", kWholeLoanExamples));
    }
    const int k = trp->t_kind;
    const bool modeling = trp->t_model_kind == 2;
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
    try_cpymalloc_free(cmop, &trp->t_type);
    cmopars_skip_space(cmop);
    if (!pars_data_remains(cmop) || *cmopars_cursor(cmop) == '!') {
        trp->t_type = try_cpymalloc(cmop, trp->t_model_kind == 2                                               ? "MODELING"
                                          : trp->t_kind == 0 || trp->t_kind == TRANCHE_KIND_EXCHANGE ? ""
                                                                                                     : "PSEUDO");
        return;
    }
    char *start = cmopars_cursor(cmop);
    char *end = start;
    while (*end && !cmopars_is_space(*end)) end++;
    trp->t_type = try_cpymalloc(cmop, std::string(start, end).c_str());
    cmopars_cursor(cmop) = end;
    if (strlen(trp->t_type) >= 3 && !strncmp(trp->t_type, "CAB", 3)) trp->t_cab_basis = -1.0;
    pars_any_tranche_keywords(cmop, trp, 1);
}

/* A tranche record that the residual tranche took over. */
void release_tranche(CMO *cmop, TRANCHE *trp) { cmo_free_tranche(cmop, &trp); }

/* The ancient form's name line. The name "R" makes the residual tranche
** take over the record: the new tranche is released. */
TRANCHE *ancient_name_line(CMO *cmop, TRANCHE *trp)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    char field[CMO_NAME_FIELD_SIZE] = {};
    cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 0, "Tranche");
    if (strcmp(field, "R") != 0) {
        if (get_tranche_trp_choice(cmop, field)) fatal(cmop, cmopars_fmt("Tranche declared twice: %s", field));
        memcpy(trp->t_name, field, sizeof field);
        return trp;
    }
    TRANCHE *prevp = nullptr;
    for (TRANCHE *p = cmop->cmo_first_trp; p && p->t_next; p = p->t_next)
        if (p->t_next == trp) prevp = p;
    if (!prevp) fatal(cmop, cmopars_fmt("Ancient syntax, NULL last_trp: %s", field));
    TRANCHE *headp = cmop->cmo_first_trp;
    prevp->t_next = trp->t_next;
    cmop->cmo_ntranches--;
    strcpy(headp->t_name, "R");
    headp->t_delay = trp->t_delay;
    headp->t_decl_state = trp->t_decl_state;
    cm_tranche_initial_values(cmop, headp); /* as the record it takes over */
    try_cpymalloc_free(cmop, &headp->t_type);
    headp->t_type = trp->t_type;
    trp->t_type = nullptr;
    cmop->cmo_resid_declared = 1;
    /* The number the new record took in the display order goes with it;
    ** the residual tranche takes its place. */
    int32_t &nshown = cmop->cmo_ntranches_display_order;
    if (nshown > 0 && cmop->cmo_v_tranches_display_order[nshown - 1] == trp->t_trancheno) nshown--;
    release_tranche(cmop, trp);
    cm_add_to_v_tranches_display_order(cmop, 0, 0);
    return headp;
}

/* A SYMVAR tranche named again: the record goes on with SYMVAR, after an
** optional PSEUDO, and then overwrites the tranche as REPLACE would. The
** cursor is left where it was; the keyword pass reads the words. */
bool symvar_again(CMO *cmop)
{
    char *const start = cmopars_cursor(cmop);
    cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "PSEUDO")) cmopars_skip_space(cmop);
    const bool again = pars_maybe_word(cmop, "SYMVAR") || pars_maybe_word(cmop, "SYMVARS");
    cmopars_cursor(cmop) = start;
    return again;
}

/* Where a block's reduction list first departs from the first block's:
** nullptr when they agree, else the word of the message. Rates are compared
** in money: the difference times the two blocks' original balances. */
const char *reductions_differ(const PBBR *ap, double a_origbal, const PBBR *bp, double b_origbal)
{
    for (; ap && bp; ap = ap->pbbr_nextp, bp = bp->pbbr_nextp) {
        if (ap->pbbr_date != bp->pbbr_date) return "paydates from";
        if (std::fabs(ap->pbbr_factor - bp->pbbr_factor) * (a_origbal + b_origbal) > 0.01) return "reduction rates from";
    }
    return ap || bp ? "structure as" : nullptr;
}

/* The blocks of a tranche reduce their original balances together: each
** block's ORIGBAL_REDUCED_TO list is that of the first block. A combination
** tranche may mix blocks; it is marked (2) and not refused. */
void check_reductions_agree(CMO *cmop, TRANCHE *trp)
{
    const bool combination = trp->t_kind == 2 || trp->t_kind == TRANCHE_KIND_COMBO ||
                             (trp->t_kind == TRANCHE_KIND_PSEUDO && trp->t_type && !strcmp(trp->t_type, "COMBO"));
    trp->t_pbbr_structure = 0;
    const BLOCK *firstp = nullptr;
    int n = 0;
    for (const BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        /* An old block list names blocks whose records may follow: those
        ** not read yet have nothing to compare. */
        const BLOCK *blkp = ep->trblk_blkp;
        if (!blkp && ep->trblk_blockno >= 1 && ep->trblk_blockno <= cmop->cmo_nblocks)
            blkp = cmo_blockno_p(cmop, ep->trblk_blockno);
        n++;
        if (!blkp) continue;
        if (!firstp) {
            firstp = blkp;
            if (blkp->pb_pbbr_list) trp->t_pbbr_structure = 1;
            continue;
        }
        const char *what = reductions_differ(firstp->pb_pbbr_list, firstp->pb_origbal, blkp->pb_pbbr_list, blkp->pb_origbal);
        if (!what) continue;
        if (combination) {
            trp->t_pbbr_structure = 2;
            break;
        }
        fatal(cmop, cmopars_fmt("For deal %.200s tranche %s, %dth block has different ORIGBAL_REDUCED_TO %s first block",
                                cmop->cmo_dealname ? cmop->cmo_dealname : "", trname(trp), n, what));
    }
    trp->t_has_pbbr = trp->t_pbbr_structure;
}

/* ---- Block lines ---- */

bool at_block_line(CMO *cmop)
{
    cmopars_skip_space(cmop);
    return pars_maybe_word(cmop, "BLOCK") != 0;
}

/* The next entry of the tranche's list (REPLACE), or a new one at its end. */
BLOCK_REF *entry_of_line(CMO *cmop, TRANCHE *trp, bool replace, BLOCK_REF **nextpp)
{
    if (replace) {
        BLOCK_REF *ep = *nextpp;
        if (!ep) fatal(cmop, cmopars_fmt("Can't REPLACE more blocks than in original tranche: %s", trname(trp)));
        *nextpp = ep->trblk_next;
        return ep;
    }
    BLOCK_REF *ep = zalloc<BLOCK_REF>(cmop);
    ep->trblk_prin_share = ep->trblk_int_share = 1.0;
    BLOCK_REF **tailp = &trp->t_block_list;
    while (*tailp) tailp = &(*tailp)->trblk_next;
    *tailp = ep;
    trp->t_nblocks++;
    return ep;
}

/* The entry's block: under REPLACE the block it has, its terms released;
** else a new block at the end of the deal's list. */
BLOCK *block_of_entry(CMO *cmop, TRANCHE *trp, bool replace, BLOCK_REF *ep)
{
    if (replace) {
        BLOCK *blkp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        cmo_free_blkp_elements(cmop, blkp);
        return blkp;
    }
    BLOCK *blkp = zalloc<BLOCK>(cmop);
    BLOCK **btailp = cmop->cmo_last_blkp ? &cmop->cmo_last_blkp->pb_next : &cmop->cmo_first_blkp;
    while (*btailp) btailp = &(*btailp)->pb_next;
    *btailp = blkp;
    cmop->cmo_last_blkp = blkp;
    ep->trblk_blockno = blkp->pb_blockno = ++cmop->cmo_nblocks;
    ep->trblk_blkp = blkp;
    blkp->pb_trp = trp;
    blkp->pb_tr_blockidx = trp->t_nblocks;
    return blkp;
}

/* A USE line: a share of an existing block and nothing else. */
void use_line(CMO *cmop, TRANCHE *trp, BLOCK_REF *ep)
{
    ep->trblk_prin_share = ep->trblk_int_share = 1.0;
    pars_blk_use(cmop, ep, 1);
    cmopars_skip_space(cmop);
    if (pars_data_remains(cmop) && *cmopars_cursor(cmop) != '!') fatal(cmop, "Block keyword not allowed in a USE block");
    if (trp->t_kind != 2) return;
    const BLOCK *usedp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
    if (!usedp) return;
    trp->t_spr = usedp->pb_spr, trp->t_senior = usedp->pb_senior, trp->t_mezz = usedp->pb_mezz;
    trp->t_junior = usedp->pb_junior, trp->t_subord = usedp->pb_subord;
    trp->t_blk_flags |= (uint16_t)(usedp->pb_flags & kBlkNoCredsupp);
}

void block_defaults(CMO *cmop, TRANCHE *trp, BLOCK *blkp)
{
    blkp->pb_stage.stage_freq_mos = 1;
    cm_init_current_stagep(cmop, blkp);
    blkp->pb_int_interval = blkp->pb_stage.stage_freq_mos;
    blkp->pb_daycount_bday = 255; /* the block's business-day method, taken after its keywords */
    cm_init_block_keyword_defaults(cmop, blkp);
    blkp->pb_origbal_sched = -1e20;
    blkp->pb_counts_for_support = trp->t_decl_state;
    blkp->pb_tranche_kind = (unsigned char)trp->t_kind;
}

/* A deal opened other than as a new deal is read with its closing figures,
** as its CLOSING sections are. */
bool reads_closing_figures(const CMO *cmop) { return cmop->cmo_deal_mode != 0; }

/* Balance and coupon of a block line; a PCT balance is kept in pb_balance
** until the balance it follows is known (pct_balance). A CLOSING balance or
** coupon replaces the one before it when the deal is read with its closing
** figures. */
void balance_and_coupon(CMO *cmop, BLOCK *blkp)
{
    cmopars_skip_space(cmop);
    blkp->pb_pct_given = pars_maybe_word(cmop, "PCT") ? 1 : 0;
    pars_maybe_char(cmop, '$');
    blkp->pb_balance = blkp->pb_origbal = pars_dbl_noneg(cmop);
    if (blkp->pb_origbal >= CMOPARS_MAX_BALANCE)
        fatal(cmop, cmopars_fmt("Block %d balance (%.2f) exceeds the largest balance (%.0f)", blkp->pb_blockno,
                                blkp->pb_origbal, CMOPARS_MAX_BALANCE));
    cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "CLOSING")) {
        const double closing = pars_dbl(cmop);
        if (reads_closing_figures(cmop)) blkp->pb_balance = blkp->pb_origbal = closing;
    }
    cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "AT")) {
        cmopars_skip_space(cmop);
        if (pars_maybe_len(cmop, "PASS_THRU")) {
            skip_past_end_of_tkn(cmop);
            blkp->pb_orig_coupon = cm_pass_thru_rate(cmop, 0, 0, "! PASS_THRU_RATE needed for  Block AT PASS_THRU");
        } else {
            blkp->pb_orig_coupon = pars_dbl(cmop);
            if (std::fabs(blkp->pb_orig_coupon) >= CMOPARS_MAX_COUPON)
                fatal(cmop, cmopars_fmt("Block %d coupon (%f) exceeds the largest coupon (%.0f)", blkp->pb_blockno,
                                        blkp->pb_orig_coupon, CMOPARS_MAX_COUPON));
            cmopars_skip_space(cmop);
            if (pars_maybe_word(cmop, "CLOSING")) {
                const double closing = pars_dbl(cmop);
                if (reads_closing_figures(cmop)) blkp->pb_orig_coupon = closing;
            }
        }
        blkp->pb_coupon = blkp->pb_initial_coupon = blkp->pb_orig_coupon;
    } else {
        blkp->pb_no_at_coupon = 1;
    }
}

void copy_tranche_marks(CMO *cmop, const TRANCHE *trp, BLOCK *blkp)
{
    blkp->pb_spr = trp->t_spr, blkp->pb_senior = trp->t_senior, blkp->pb_mezz = trp->t_mezz;
    blkp->pb_junior = trp->t_junior, blkp->pb_subord = trp->t_subord, blkp->pb_residual = trp->t_residual;
    blkp->pb_xrs_kind = trp->t_xrs_kind;
    blkp->pb_wac_io = trp->t_wac_io;
    blkp->pb_flags |= (uint8_t)(trp->t_blk_flags & kBlkNoCredsupp);
    if (blkp->pb_senior) cmop->cmo_n_senior_blocks++;
    if (blkp->pb_subord) cmop->cmo_n_subord_blocks++;
    /* A block read again under REPLACE starts without the collection and
    ** fungibility marks of its first reading. */
    blkp->pb_collection = blkp->pb_fungible = blkp->pb_nonfungible = 0;
    blkp->pb_factor = blkp->pb_prev_factor = blkp->pb_accr_factor = blkp->pb_factor_mult = 1.0;
}

/* ---- Floater pairs ---- */

constexpr int kPairBase = 100;

/* The name of the stage's index in the environment's list, or "NONAME". */
const char *index_name(CMO *cmop, const BLOCK_STAGE *sp)
{
    const CMOENV *envp = cmop->cmo_cmoenvp;
    const int i = sp->stage_indexno;
    if (envp && envp->cmoenv_index_names && i >= 0 && i <= envp->cmoenv_last_indexno && envp->cmoenv_index_names[i])
        return envp->cmoenv_index_names[i];
    return "NONAME";
}

/* The block's balance, or its second balance when it has none. */
double pair_balance(const BLOCK *bp) { return bp->pb_balance < 0.0005 ? bp->pb_alt_bal : bp->pb_balance; }

/* B1 (this block, FLOAT PAIR n) takes the multiplier, margin, coupon and
** cap/floor rows that make B1 and B2 together pay the pass-through rate. */
void pair_floater(CMO *cmop, TRANCHE *trp, BLOCK *b1)
{
    BLOCK *b2 = cmo_blockno_p(cmop, b1->pb_is_floater - kPairBase);
    const std::string n1 = blkname(cmop, b1), n2 = blkname(cmop, b2);
    const BLOCK_STAGE *s2 = &b2->pb_stage;
    if (s2->stage_nextp)
        fatal(cmop, cmopars_fmt("For deal %.200s block %s NEXSTAGE could not be used for PAIR block. ", dealname(cmop), n1.c_str()));
    if (s2->stage_margin.exprdbl_value > 1e7)
        fatal(cmop, cmopars_fmt("For deal %.200s block %s COUPON_MARGIN SCHEDULE could not be used for PAIR block. ",
                                dealname(cmop), n1.c_str()));
    if (s2->stage_index_ceiling > 0 || s2->stage_index_floor != 0)
        fatal(cmop, cmopars_fmt("For deal %.200s block %s COUPON_INDEX_CEILING and COUPON_INDEX_FLOOR could not be "
                                "used for PAIR block. ",
                                dealname(cmop), n1.c_str()));
    if (s2->stage_indexno == STAGE_INDEX_DUMMY)
        fatal(cmop, cmopars_fmt("For deal %s block %s COUPON_FIX or COUPON_INDEX DUMMY could not be used for PAIR block. ",
                                dealname(cmop), n1.c_str()));
    copy_basic_block_info(cmop, b1, b2);
    BLOCK_STAGE *s1 = &b1->pb_stage;
    s1->stage_indexno = s2->stage_indexno;
    s1->stage_formula_indexno = s2->stage_formula_indexno;
    s1->stage_multiplier = s2->stage_multiplier;
    try_cpymalloc_free(cmop, &s1->stage_index_subname);
    if (s2->stage_index_subname) s1->stage_index_subname = own_text(cmop, s2->stage_index_subname);
    /* A paired block without an index is refused below with its own message. */
    if (s1->stage_indexno >= 0) use_coupon_index(cmop, b1, s1->stage_indexno, s1->stage_index_subname, trp);
    if (!b2->pb_n_capfloor_rows)
        fatal(cmop, cmopars_fmt("Paired block %s must refer to the block with explicit coupon Ax+B with explicit floor-cap",
                                n2.c_str()));
    if (!b2->pb_is_floater) fatal(cmop, cmopars_fmt("Paired block %s not a floater.", n2.c_str()));
    if (s2->stage_coupon_exprp) fatal(cmop, cmopars_fmt("Paired block %s must not use floater algebraic expression.", n2.c_str()));
    if (b2->pb_orig_coupon == 0) fatal(cmop, cmopars_fmt("Paired block %s must not be PO.", n2.c_str()));
    const double p = cm_pass_thru_rate(cmop, b1->pb_groupno < 0 ? 0 : b1->pb_groupno, 0,
                                       "! PASS_THRU_RATE needed for floater/inv pair calc");
    const double bal1 = pair_balance(b1), bal2 = pair_balance(b2);
    if (bal1 < 0.0005 || bal2 < 0.0005)
        fatal(cmop, cmopars_fmt("Can't calc floater pair. Block %s has $0 orig balance", (bal2 < 0.0005 ? n2 : n1).c_str()));
    const double a2 = s2->stage_multiplier, m2 = s2->stage_margin.exprdbl_value;
    /* The expected coupon divides by B2's multiplier: 0 would give no number. */
    if (a2 == 0)
        fatal(cmop, cmopars_fmt("Paired block %s has COUPON_MULTIPLIER 0: the pair's coupon cannot be calculated", n2.c_str()));
    const double a1 = -(bal2 * a2) / bal1, m1 = ((bal2 + bal1) * p - bal2 * m2) / bal1;
    s1->stage_multiplier = a1;
    cm_clear_exprdbl(cmop, &s1->stage_margin);
    s1->stage_margin.exprdbl_value = m1;
    const double c = pair_expect_coupon(b1, b2, b2->pb_orig_coupon);
    if (!b1->pb_no_at_coupon && std::fabs(b1->pb_orig_coupon - c) > 1e-5)
        fatal(cmop, cmopars_fmt("Expecting original coupon  AT %f as result of  %f * %s + %f  calc for block %s", c, a1,
                                index_name(cmop, s1), m1, n1.c_str()));
    b1->pb_no_at_coupon = 0;
    b1->pb_orig_coupon = b1->pb_initial_coupon = b1->pb_coupon = c;
    if (b1->pb_capfloor_rows)
        norvasys_free(b1->pb_capfloor_rows, (int64_t)b1->pb_n_capfloor_rows * (int64_t)sizeof(CAPFLR), cmopars_sysp(cmop), nullptr);
    b1->pb_n_capfloor_rows = 0;
    b1->pb_capfloor_rows = (CAPFLR *)norvasys_sizemalloc_exact((int64_t)b2->pb_n_capfloor_rows * (int64_t)sizeof(CAPFLR),
                                                               cmopars_sysp(cmop), nullptr);
    b1->pb_n_capfloor_rows = b2->pb_n_capfloor_rows;
    for (int i = 0; i < b2->pb_n_capfloor_rows; i++) {
        CAPFLR row = b2->pb_capfloor_rows[i];
        row.capflr_floor = pair_expect_coupon(b1, b2, b2->pb_capfloor_rows[i].capflr_ceiling);
        row.capflr_ceiling = pair_expect_coupon(b1, b2, b2->pb_capfloor_rows[i].capflr_floor);
        b1->pb_capfloor_rows[i] = row;
        if (a1 < 0 && (row.capflr_floor < -1e-6 || row.capflr_ceiling > m1))
            fatal(cmop, cmopars_fmt("Calc floor of %f%%  and cap of %f%% as result of  %f * %s + %f  calc.  Check block %s",
                                    row.capflr_floor, row.capflr_ceiling, a1, index_name(cmop, s1), m1, n2.c_str()));
    }
    b1->pb_is_floater = 1;
}

/* A PCT balance is that share of the balance the block follows. */
void pct_balance(CMO *cmop, BLOCK *blkp)
{
    if (!blkp->pb_pct_given) return;
    if (!blkp->pb_notional_kind && !blkp->pb_coupon_bal_notional_kind) fatal(cmop, "Block PCT must be used with NOTIONAL WITH");
    if (blkp->pb_coupon_bal_notional_kind) fatal(cmop, "Can't use BLOCK PCT with NOTIONAL COUPON_BAL. Use WITH");
    const double pct = blkp->pb_balance;
    const double followed = cm_notional_blkbal2(cmop, blkp, 0, 0, 0, blkp->pb_notional_kind);
    blkp->pb_origbal = blkp->pb_balance = followed * 0.01 * pct;
}

/* The business-day method of the block's rule: its own, else the stage's. */
uint8_t businessday_method(const BLOCK *blkp)
{
    const BUSINESSDAY *bdp = blkp->pb_accrual_businessdayp ? blkp->pb_accrual_businessdayp
                                                           : blkp->pb_stage.stage_businessdayp;
    return bdp ? (uint8_t)bdp->bday_method : 0;
}

/* The deal-level updates after a block line. */
void after_block(CMO *cmop, TRANCHE *trp, BLOCK *blkp)
{
    if (cmop->cmo_selected_blockno > 0 && blkp->pb_blockno == cmop->cmo_selected_blockno)
        cmop->cmo_selected_trancheno = trp->t_trancheno;
    cm_note_block_first_paydate(cmop, blkp);
    if (blkp->pb_eval_coupon_with_cf) cmop->cmo_eval_coupon_with_cf = blkp->pb_eval_coupon_with_cf;
    blkp->pb_paid_down_when_exprp = trp->t_paid_down_when_exprp;
    blkp->pb_period_coupons[0] = blkp->pb_period_coupons[1] = blkp->pb_orig_coupon;
    const int interval = blkp->pb_stage.stage_freq_mos;
    if (cmop->cmo_dealclock.dealclock_payfreq <= 0) {
        cmop->cmo_dealclock.dealclock_payfreq = interval;
        cmop->cmo_deal_payrule_freq = interval;
        if (interval > cmop->cmo_max_pay_interval) cmop->cmo_max_pay_interval = interval;
    }
    cm_set_block_lag_months(cmop, blkp);
    if (blkp->pb_no_at_coupon && !blkp->pb_is_floater)
        fatal(cmop, "Block must FLOAT for calculated initial coupon. Otherwise specify AT explicit rate.");
    const int g = blkp->pb_groupno < 0 ? 0 : blkp->pb_groupno;
    if (blkp->pb_subord && !blkp->pb_is_floater) {
        GROUP *gp = cm_setup_group(cmop, g);
        if (gp && !gp->group_has_pending_ptr) {
            gp->group_has_pending_ptr = 1;
            gp->group_pending_ptr = blkp->pb_orig_coupon;
        }
    }
    if (blkp->pb_xrs_kind) {
        GROUP *gp = cm_setup_group(cmop, g);
        if (gp && gp->group_n_xrs == 0) {
            gp->group_n_xrs = GROUP_N_XRS_NEEDED;
            cmop->cmo_xrs_flags |= 2;
        }
    }
    const DAYCOUNT *dcp = blkp->pb_stage.stage_daycountp ? blkp->pb_stage.stage_daycountp : blkp->pb_cur_daycountp;
    if (!blkp->pb_int_daycountp && dcp) blkp->pb_int_daycountp = cm_cpymalloc_daycount(cmop, dcp);
    if (blkp->pb_daycount_bday == 255) blkp->pb_daycount_bday = businessday_method(blkp);
}

/* One block line; the cursor past BLOCK. The block read, or NULL for USE. */
BLOCK *block_line(CMO *cmop, TRANCHE *trp, bool replace, BLOCK_REF **nextpp, bool first_entry)
{
    cmopars_skip_space(cmop);
    BLOCK_REF *ep = entry_of_line(cmop, trp, replace, nextpp);
    if (pars_maybe_word(cmop, "USE")) {
        use_line(cmop, trp, ep);
        return nullptr;
    }
    BLOCK *blkp = block_of_entry(cmop, trp, replace, ep);
    block_defaults(cmop, trp, blkp);
    balance_and_coupon(cmop, blkp);
    copy_tranche_marks(cmop, trp, blkp);
    BLOCK *firstp = cmop->cmo_first_blkp;
    const bool deal_first = blkp == firstp;
    if (!deal_first) {
        if (firstp->pb_counts_for_support == TRANCHE_DECL_DEFINED)
            fatal(cmop, "Tranche defined first must also be declared first");
        copy_basic_block_info(cmop, blkp, firstp);
    } else {
        blkp->pb_delay_days = -1;
    }
    blkp->pb_settle_date = cmop->cmo_deal_settle_date;
    cmo_pars_blk_keys(cmop, blkp, nullptr, trp, BLKKEYS_TO_END);
    blkp->pb_factor_mult = blkp->pb_factor; /* the FACTOR keyword writes the block's factor */
    if (blkp->pb_factor_mult != 1.0) blkp->pb_balance = blkp->pb_factor_mult * blkp->pb_origbal;
    const uint16_t flags = (uint16_t)(blkp->pb_flags & kBlkFlags);
    trp->t_blk_flags =
        first_entry ? (uint16_t)(trp->t_blk_flags | flags) : (uint16_t)(trp->t_blk_flags & (flags | ~kBlkFlags));
    if (deal_first && blkp->pb_delay_days < 0) fatal(cmop, "First block needs explicit DELAY");
    if (blkp->pb_is_floater >= kPairBase) pair_floater(cmop, trp, blkp);
    else pars_blk_floater(cmop, blkp, trp);
    pct_balance(cmop, blkp);
    /* A block of no original balance that follows no other balance has
    ** nothing to pay: factor 0, as the base file's BLOCK record and the
    ** update files make it, so that its balance is 0 and not its factor. */
    if (blkp->pb_origbal < 0.0005 && !blkp->pb_notional_kind && !blkp->pb_coupon_bal_notional_kind &&
        !blkp->pb_notional_if_no_bal)
        blkp->pb_factor = blkp->pb_prev_factor = blkp->pb_accr_factor = 0;
    after_block(cmop, trp, blkp);
    return blkp;
}

/* After the lines: a tranche made only of zero-balance COUPON_BAL notional
** blocks takes their coupon balances as its blocks' original balances. */
void coupon_bal_blocks(CMO *cmop, TRANCHE *trp, BLOCK *lastp)
{
    if (!lastp || !lastp->pb_coupon_bal_notional_kind) return;
    std::vector<BLOCK *> blocks;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        BLOCK *bp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        if (!bp || !bp->pb_coupon_bal_notional_kind || bp->pb_origbal >= 0.0005) return;
        blocks.push_back(bp);
    }
    struct Flag {
        unsigned char &f, saved;
        explicit Flag(unsigned char &x) : f(x), saved(x) { f = 1; }
        ~Flag() { f = saved; }
    } in_calc(cmop->cmo_in_notional_calc);
    bool first = true;
    for (BLOCK *bp : blocks) {
        bp->pb_origbal = cm_notional_blkbal2(cmop, bp, 0, 1, 0, -1);
        if (!bp->pb_notional_kind) {
            bp->pb_flags |= BLOCK_FLAG_NO_CREDSUPP;
            if (first) trp->t_blk_flags |= BLOCK_FLAG_NO_CREDSUPP;
            else trp->t_blk_flags &= BLOCK_FLAG_NO_CREDSUPP;
            first = false;
        }
        bp->pb_notional_kind = bp->pb_coupon_bal_notional_kind;
        bp->pb_coupon_bal_notional_kind = 0;
        bp->pb_factor = bp->pb_prev_factor = bp->pb_accr_factor = 1.0;
    }
}

/* The old block list: a date, a number, the delay, then lines of block
** number, principal and interest percent. */
int old_block_list(CMO *cmop, TRANCHE *trp)
{
    (void)pars_date_chk_errlevel(cmop, 0);
    (void)cm_dbl_rdrec(cmop);
    trp->t_delay = (int32_t)cm_int_rdrec(cmop);
    for (;;) {
        if (cm_rdrec_v3(cmop, 1, 3, nullptr)) fatal(cmop, "EOF in block% list");
        if (cm_pars_end_of_datelist(cmop, 0)) {
            if (!trp->t_block_list) fatal(cmop, cmopars_fmt("Tranche has no block list %s", trname(trp)));
            break;
        }
        /* The entry joins the tranche's list before its fields are read,
        ** so that a field that raises leaves it owned by the tranche. */
        BLOCK_REF *ep = zalloc<BLOCK_REF>(cmop);
        BLOCK_REF **tailp = &trp->t_block_list;
        while (*tailp) tailp = &(*tailp)->trblk_next;
        *tailp = ep;
        trp->t_nblocks++;
        ep->trblk_blockno = (int32_t)pars_longint(cmop);
        ep->trblk_prin_share = pars_dbl(cmop) * 0.01;
        ep->trblk_int_share = pars_dbl(cmop) * 0.01;
    }
    if (!trp->t_block_list) fatal(cmop, "No block dependencies for tranche");
    return 0;
}

} // namespace

void cm_set_block_lag_months(CMO *cmop, BLOCK *blkp)
{
    const int interval = blkp->pb_stage.stage_freq_mos;
    const int64_t first = blkp->pb_stage.stage_next_date;
    int lag = interval;
    if (blkp->pb_delay_days != 0 && first > 0)
        lag += modiff_yyyymmdd(first, back_days_30_360(first, blkp->pb_delay_days));
    blkp->pb_lag_months = lag;
    if (lag > cmop->cmo_max_lag_months) cmop->cmo_max_lag_months = lag;
}

void cm_note_block_first_paydate(CMO *cmop, const BLOCK *blkp)
{
    const int64_t date = blkp->pb_stage.stage_next_date;
    if (date <= 0) return;
    int64_t &earliest = cmop->cmo_first_block_paydate;
    if (earliest > 0 && earliest != 99999999 && earliest <= date) return;
    earliest = date;
    if (!cmop->cmo_dealclock_defined)
        cmop->cmo_block_clock_date = addmo_yyyymmdd(date, -cmop->cmo_dealclock.dealclock_cdu_deal_offset);
}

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
    /* Every "_"-separated part must be a word of the environment's TRTYPES
    ** list; an empty part (a trailing "_") ends the check. */
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp->cmoenv_trtypesp && cm_load_trtypes_idl(envp, cmop) != 0) {
        graded(cmop, CM_ERRLEVEL_EXTENDED, std::string(cm_cmoerrp(cmop)->cmoerr_msgbuf));
        return;
    }
    const std::string_view all(type);
    for (size_t at = 0; at <= all.size();) {
        const size_t end = std::min(all.find('_', at), all.size());
        const std::string part(all.substr(at, end - at));
        if (part.empty()) return;
        bool known = false;
        for (char **wp = static_cast<char **>(envp->cmoenv_trtypesp); wp && *wp && !known; wp++) known = part == *wp;
        if (!known) graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("%s %s has bad %s type %s", label, name ? name : "", label, part.c_str()));
        at = end + 1;
    }
}

int cm_pars_tranche_blocks(CMO *cmop, TRANCHE *trp, int replace)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    if (!at_block_line(cmop)) return old_block_list(cmop, trp);
    BLOCK_REF *nextp = trp->t_block_list;
    bool first_entry = true;
    BLOCK *lastp = nullptr;
    do {
        lastp = block_line(cmop, trp, replace != 0, &nextp, first_entry);
        first_entry = false;
        if (cm_rdrec_v3(cmop, 1, 3, nullptr)) break;
    } while (at_block_line(cmop));
    if (replace && nextp) fatal(cmop, cmopars_fmt("Didn't REPLACE enough blocks of tranche %s", trname(trp)));
    coupon_bal_blocks(cmop, trp, lastp);
    return 1;
}

int cm_pars_tranche(CMO *cmop, TRANCHE **slotp)
{
    cmop->cmo_tranche_record_seen = 1;
    /* Tranches handed over by the host are read in place of the
    ** placeholder record. */
    if (cm_wrmem_reads_instruct_tranches(cmop)) {
        cm_wrmem_tranche_records(cmop);
        return 0;
    }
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
            if (trp->t_name[0] && strcmp(trp->t_name, "R") != 0)
                fatal(cmop, cmopars_fmt("Tranche declared twice: %s", name.c_str()));
            if (!trp->t_name[0]) strcpy(trp->t_name, "R");
            cmop->cmo_resid_declared = 1;
            cm_add_to_v_tranches_display_order(cmop, 0, 0);
        } else if (TRANCHE *found = get_tranche_trp_choice(cmop, name.c_str()); found && !replace) {
            if (found->t_decl_state == TRANCHE_DECL_DEFINED) {
                /* Declared ahead by DEFINE TRANCHE: this record completes it,
                ** filling the blocks declared with it. */
                replace = found->t_block_list != nullptr;
            } else if (found->t_kind == TRANCHE_KIND_SYMVAR && symvar_again(cmop)) {
                replace = true;
            } else {
                fatal(cmop, cmopars_fmt("Tranche declared twice: %s", name.c_str()));
            }
            trp = found;
            cm_add_to_v_tranches_display_order(cmop, trp->t_trancheno, 0);
        } else if (replace) {
            if (!found) fatal(cmop, cmopars_fmt("Can't REPLACE unknown tranche: %s", name.c_str()));
            trp = found;
            cm_add_to_v_tranches_display_order(cmop, trp->t_trancheno, 0);
        } else {
            trp = append_tranche(cmop);
            memcpy(trp->t_name, field, sizeof field); /* takes over the long copy */
            guard.owned = false;
            cm_add_to_v_tranches_display_order(cmop, trp->t_trancheno, 1);
        }
    } else {
        /* The ancient form: a tranche number (dropped); the name follows on
        ** the next line. */
        (void)pars_longint(cmop);
        trp = append_tranche(cmop);
        cm_add_to_v_tranches_display_order(cmop, trp->t_trancheno, 1);
    }
    trp->t_delay = cmop->cmo_cur_delay;
    if (trp->t_kind != TRANCHE_KIND_SYMVAR) trp->t_decl_state = TRANCHE_DECL_RECORD;
    cm_tranche_initial_values(cmop, trp);

    pars_any_tranche_keywords(cmop, trp, 0);
    read_type(cmop, trp);
    if (trp->t_cab_basis < 0) fatal(cmop, "CAB bonds must have CAB_BASIS after tranche type");
    if (trp->t_cab_basis > 0) {
        /* A CAB tranche's price/yield basis is its CAB_BASIS: a PY_BASIS
        ** given beside it is reported and dropped. */
        if (trp->t_py_basis != PY_BASIS_NONE) {
            if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
                graded(cmop, CM_ERRLEVEL_EXTENDED,
                       cmopars_fmt("Incompatible tranche keywords: PY_BASIS and CAB_BASIS for deal %.200s tranche %s",
                                   dealname(cmop), trname(trp)));
            if (trp->t_py_basis_exprp) free_expr_unlink(trp->t_py_basis_exprp);
            trp->t_py_basis_exprp = nullptr;
            trp->t_py_basis = PY_BASIS_NONE;
            trp->t_py_basis_given = PY_BASIS_NONE;
        }
        trp->t_py_set = 1;
    }
    if (trp->t_py_basis_given == PY_BASIS_FORMULA && !trp->t_orig_py_bal_given &&
        cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
        graded(cmop, CM_ERRLEVEL_EXTENDED,
               cmopars_fmt("For deal %.200s tranche \"%s\" ORIG_PY_BAL is required when the PY_BASIS is FORMULA",
                           dealname(cmop), trname(trp)));
    if (trp->t_component && trp->t_decl_state == TRANCHE_DECL_PSEUDO) trp->t_kind = 2;
    if (!trp->t_name[0]) trp = ancient_name_line(cmop, trp);
    analyse_type(cmop, trp);
    if (trp->t_kind == TRANCHE_KIND_SYMVAR) {
        if (slotp) *slotp = trp;
        return 0;
    }
    cm_validate_tranche_types(cmop, trp, nullptr, nullptr);
    if ((trp->t_kind == TRANCHE_KIND_ORDINARY || trp->t_kind == TRANCHE_KIND_EXCHANGE) && !trp->t_paid_down_when_exprp &&
        cmop->cmo_tranche_paid_down_when) {
        trp->t_paid_down_when_exprp = cmop->cmo_tranche_paid_down_when;
        trp->t_paid_down_when_linked = 1;
    }
    const int r = cm_pars_tranche_blocks(cmop, trp, replace);
    check_reductions_agree(cmop, trp);
    if (trp->t_type && contains(trp->t_type, "REV"))
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
            if (ep->trblk_blkp) ep->trblk_blkp->pb_flags &= (uint8_t)~3;
    if (trp->t_disc_margin_indexno >= 0) {
        /* The kind follows the delay of the tranche's last block. */
        const BLOCK *lastp = nullptr;
        for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next)
            lastp = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno);
        const char *kind = !lastp ? CMO_SUBNAME_IAC : delay_kind(lastp);
        cm_set_index_used2(cmop, trp->t_disc_margin_indexno, kind, trname(trp), INDEX_USE_EXPR, 0, nullptr);
    }
    if (slotp) *slotp = trp;
    return r;
}
