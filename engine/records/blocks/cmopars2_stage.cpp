/*
** Block stages: the NEXTSTAGE reader, stage copies, the reset of a stage's
** floater terms, the start-month adjustment, and the release of stages.
*/
#include <cstring>
#include <string>

#include "engine/records/blocks/cmoblock_stage.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/cmorelease.h"
#include "sys/compdate.h"
#include "engine/runtime/cmorelease_hooks.h"

using namespace cmopars2;

// Reads NEXTSTAGE clauses into a block's chain of stages, and copies, adjusts and frees such
// chains. cmo_pars_blk_stages runs the reader under a trap: start_stage links a new stage,
// stage_keyword fills it word by word, and complete_stage sets its default when the next stage or
// the end of the text is reached. The block's first stage is embedded in the block as pb_stage,
// while later ones are allocated singly and owned through stage_nextp. The marks in stage_kw_given
// record which keywords were written, and the copy functions use them to decide what to take over.
const char *const blklist_nextstage[] = {"NEXTSTAGE",      "DAYCOUNT",          "BUSINESS_DAY",  "FREQ",
                                         "COUPON_FORMULA", "COUPON_INDEX",      "COUPON_MULTIPLIER",
                                         "COUPON_MARGIN",  "COUPON_CEILING",    "COUPON_FLOOR",
                                         "COUPON_INDEX_CEILING", "COUPON_INDEX_FLOOR", "COUPON_FIX", "WHEN",
                                         "ANCHOR",         "TRIGGERED_STAGES",  "NEXT",          "CONTINUED",
                                         nullptr};
// A keyword's position here is also its STAGEKW_ value and its place in stage_kw_given. The
// assertion checks the count, 18 names and the closing null, but not the order, so a new name has
// to go to the same place in both.
static_assert(sizeof blklist_nextstage / sizeof blklist_nextstage[0] == STAGEKW_COUNT + 1, "18 keywords");

namespace {

BLOCK_STAGE *new_stage(CMO *cmop)
{
    // The reader sets just the two index marks and relies on the allocation being cleared for the
    // rest: the link, the pay day and the keyword marks are tested before anything is written to
    // them.
    auto *sp = (BLOCK_STAGE *)norvasys_sizemalloc_exact(sizeof(BLOCK_STAGE), cmopars_sysp(cmop), nullptr);
    sp->stage_indexno = STAGE_INDEX_NONE;
    sp->stage_formula_indexno = -1;
    return sp;
}

// Dates are yyyymmdd integers: 20240315 / 100 is 202403, and times 100 plus 1 gives 20240301.
int64_t first_of_month(int64_t date) { return date / 100 * 100 + 1; }

void free_expr(EXPR *exprpp)
{
    // The slot is emptied after the release, so freeing it again does nothing.
    if (*exprpp) free_expr_unlink(*exprpp);
    *exprpp = nullptr;
}

/* A formula copied by parsing its stored text again. */
EXPR copy_formula(CMO *cmop, EXPR srcp) { return srcp ? cm_pars_expr_str(cmop, (const char *)srcp) : nullptr; }

void copy_subname(CMO *cmop, BLOCK_STAGE *dstp, const BLOCK_STAGE *srcp)
{
    // The old text goes first, so source and target must be different stages; otherwise the text
    // to copy would already be freed. The target gets its own copy because each stage frees its
    // subname itself.
    try_cpymalloc_free(cmop, &dstp->stage_index_subname);
    if (srcp->stage_index_subname) dstp->stage_index_subname = own_text(cmop, srcp->stage_index_subname);
}

void copy_index_fields(CMO *cmop, BLOCK_STAGE *dstp, const BLOCK_STAGE *srcp)
{
    dstp->stage_indexno = srcp->stage_indexno;
    dstp->stage_formula_indexno = srcp->stage_formula_indexno;
    dstp->stage_formula_index_lag = srcp->stage_formula_index_lag;
    copy_subname(cmop, dstp, srcp);
}

/* The state of one call of the stage reader. */
struct StageReader {
    CMO *cmop;
    BLOCK *blkp;
    TRANCHE *trp;
    // Head of the list that new stages are appended to; it may be empty, and then the new stage
    // becomes the head.
    BLOCK_STAGE **listp;
    // BLKSTAGE_CDU reads one stage with no predecessor, BLKSTAGE_FORECAST inserts stages by date,
    // and another value appends them.
    int mode;
    BLOCK_STAGE *stagep = nullptr; /* the stage being read */
    BLOCK_STAGE *predp = nullptr;  /* its predecessor */
    // Set once a WHEN condition has been read; from then on a stage with a start date is refused.
    bool when_read = false;
    // The zone and the guard live here, outside read_stages, so that the handler for a raise can
    // still undo them.
    IndexZone zone;
    FixGuard fix;
    StageReader(CMO *c, BLOCK *b, TRANCHE *t, BLOCK_STAGE **l, int m) : cmop(c), blkp(b), trp(t), listp(l), mode(m), zone(c) {}
    std::string name() { return blkname(cmop, blkp); }
    BLOCK_STAGE *own() { return &blkp->pb_stage; }
};

/* Step 2 and on: a new stage with its name and start. */
void start_stage(StageReader &r)
{
    // The stage is linked into the chain before its name and date are read, so a raise in the
    // middle leaves it reachable from the block and not lost.
    CMO *cmop = r.cmop;
    BLOCK_STAGE *sp = new_stage(cmop);
    if (r.mode == BLKSTAGE_FORECAST) {
        // The callers leave NEXTSTAGE unread in this mode. The date is read ahead to find the
        // place in the chain, then the cursor goes back so that the common path below reads the
        // name or date again.
        pars_exact(cmop, "NEXTSTAGE");
        char *at = cmopars_skip_space(cmop);
        const int64_t date = pars_date_chk_errlevel(cmop, 0);
        cmopars_cursor(cmop) = at;
        BLOCK_STAGE *afterp = r.own();
        // Moves past dated stages that start before the new stage's month and stops at a WHEN
        // stage or one without a start. With stages at 20240101 and 20240601, a new date of
        // 20240415 counts as 20240401 and goes between them; a stage of the same month ends up
        // after the new one.
        while (afterp->stage_nextp && !afterp->stage_nextp->stage_when_exprp && afterp->stage_nextp->stage_start &&
               afterp->stage_nextp->stage_start < first_of_month(date))
            afterp = afterp->stage_nextp;
        sp->stage_nextp = afterp->stage_nextp;
        afterp->stage_nextp = sp;
        sp->stage_is_override = 1;
        r.predp = afterp;
    } else if (!*r.listp) {
        *r.listp = sp;
    } else {
        BLOCK_STAGE *lastp = *r.listp;
        while (lastp->stage_nextp) lastp = lastp->stage_nextp;
        lastp->stage_nextp = sp;
    }
    r.stagep = sp;
    sp->stage_hist_state = 0;
    /* Name. */
    if (pars_peek_char(cmop, '"')) {
        cm_pars_quoted_string(cmop, &sp->stage_name, 1, 1, "parsing NEXTSTAGE name ", "");
        if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE && sp->stage_name)
            for (BLOCK_STAGE *op = *r.listp; op; op = op->stage_nextp)
                if (op != sp && op->stage_name && !strcmp(op->stage_name, sp->stage_name)) {
                    graded(cmop, CM_ERRLEVEL_MODERATE,
                           cmopars_fmt("For deal %.200s tranche/block %s duplicated NEXTSTAGE name \"%s\" ",
                                       dealname(cmop), r.name().c_str(), sp->stage_name));
                    break;
                }
    }
    /* Start date, unless a WHEN condition follows. */
    if (pars_peek_len(cmop, "WHEN")) return;
    // Dated stages have to precede the conditional ones. A WHEN stage has returned above, without
    // a start date and without values from its predecessor.
    if (r.when_read)
        fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s  NEXTSTAGE WHEN should be after last NEXSTAGE with "
                                "date ",
                                dealname(cmop), r.name().c_str()));
    // The new stage starts as a full copy of its predecessor, and its own keywords then overwrite
    // single terms. The copy includes the start date, so it has to come before the date is stored.
    // The keyword marks are not copied, which keeps inherited terms from counting as duplicates.
    if (r.mode != BLKSTAGE_CDU && r.predp) cm_copy_block_stage(cmop, sp, r.predp, STAGECOPY_ALL);
    if (sp->stage_pay_dd == 0) sp->stage_pay_dd = r.own()->stage_pay_dd;
    const int64_t date = pars_date_chk_errlevel(cmop, 0);
    // The date as written keeps its day for cm_finalize_one_block_nextstage_start_dates;
    // stage_start holds the first of the month.
    sp->stage_start_given = date;
    sp->stage_start = first_of_month(date);
    if (r.mode != BLKSTAGE_CDU && r.predp && sp->stage_start <= r.predp->stage_start &&
        errlevel(cmop) >= CM_ERRLEVEL_MODERATE) {
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("For deal %.200s tranche/block %s  NEXTSTAGE start date (%ld) is not increasing (previous=%ld)",
                           dealname(cmop), r.name().c_str(), (long)sp->stage_start, (long)r.predp->stage_start));
        // Reached when the graded message lets reading go on: the stage then takes its
        // predecessor's start, so the chain does not run backwards.
        sp->stage_start = r.predp->stage_start;
        sp->stage_start_given = r.predp->stage_start_given;
    }
}

/* The multiplier's default. */
void complete_stage(BLOCK_STAGE *sp)
{
    // An index without a multiplier counts in full with 1, and DUMMY gets 0, which leaves the
    // margin as the coupon. The mark 2 tells a default from a written value (1), yet is nonzero,
    // so cm_copy_block_stage copies the multiplier.
    if (sp->stage_kw_given[STAGEKW_COUPON_INDEX] && !sp->stage_kw_given[STAGEKW_COUPON_MULTIPLIER]) {
        sp->stage_multiplier = sp->stage_indexno == STAGE_INDEX_DUMMY ? 0.0 : 1.0;
        sp->stage_kw_given[STAGEKW_COUPON_MULTIPLIER] = 2;
    }
}

void implied_float(StageReader &r)
{
    BLOCK *blkp = r.blkp;
    // A floating term in a later stage turns a fixed block into a floater. Its first stage then
    // has to be stated in floater terms too: it is marked fixed at pb_coupon, with DUMMY where no
    // index was set.
    if (blkp->pb_is_floater) return;
    blkp->pb_is_floater = 1;
    BLOCK_STAGE *own = r.own();
    own->stage_fixed = 1;
    own->stage_fixed_coupon = blkp->pb_coupon;
    if (own->stage_indexno < 0) own->stage_indexno = STAGE_INDEX_DUMMY;
}

void float_check(StageReader &r, const char *kw)
{
    if (errlevel(r.cmop) >= CM_ERRLEVEL_MODERATE && !r.blkp->pb_is_floater)
        graded(r.cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("For deal %.200s tranche/block %s %s requires block keyword FLOAT ", dealname(r.cmop),
                           r.name().c_str(), kw));
}

void formula_check(StageReader &r, const char *kw)
{
    if (errlevel(r.cmop) >= CM_ERRLEVEL_MODERATE && r.stagep->stage_coupon_exprp)
        graded(r.cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("For deal %.200s tranche/block %s %s %s could not be combined with COUPON_FORMULA",
                           dealname(r.cmop), r.name().c_str(), "NEXTSTAGE", kw));
}

void stage_coupon_index(StageReader &r)
{
    CMO *cmop = r.cmop;
    BLOCK *blkp = r.blkp;
    BLOCK_STAGE *sp = r.stagep;
    sp->stage_fixed = 0;
    implied_float(r);
    // The check tests the formula pointer, so it has to run before the formula is freed on the
    // next line.
    formula_check(r, "COUPON_INDEX");
    free_expr(&sp->stage_coupon_exprp);
    try_cpymalloc_free(cmop, &sp->stage_index_subname);
    sp->stage_formula_indexno = -1;
    // DUMMY names no real index, so it needs neither an index zone nor registration with the
    // block.
    if (pars_maybe_word(cmop, "DUMMY")) {
        sp->stage_indexno = STAGE_INDEX_DUMMY;
        sp->stage_index_subname = own_text(cmop, CMO_SUBNAME_NONAME);
        return;
    }
    r.zone.begin();
    char subname[CMO_INDEX_SUBNAME_LEN + 1];
    // Goes in as the default, 0DELAY or RDELAY, and comes back as the subname to store.
    snprintf(subname, sizeof subname, "%s", delay_kind(blkp));
    int32_t lag = PB_INDEX_LAG_NONE;
    const int indexno = cm_pars_index_force(cmop, subname, 1, 0, &lag);
    if (lag != PB_INDEX_LAG_NONE)
        fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s INDEX with lag could not be used in NEXTSTAGE ",
                                dealname(cmop), r.name().c_str()));
    sp->stage_indexno = indexno;
    if (subname[0]) sp->stage_index_subname = own_text(cmop, subname);
    use_coupon_index(cmop, blkp, indexno, subname, r.trp);
    // The zone's indexes are applied while the zone is still open; end() then hands it to the list
    // kept aside.
    r.zone.derive(blkp, sp);
    r.zone.end();
}

void stage_coupon_formula(StageReader &r)
{
    BLOCK *blkp = r.blkp;
    BLOCK_STAGE *sp = r.stagep;
    sp->stage_fixed = 0;
    implied_float(r);
    // Checked while the stage still holds its index terms, which the lines below reset to none.
    check_formula_combination(r.cmop, blkp, sp, "NEXTSTAGE");
    blkp->pb_first_indexno = -1;
    sp->stage_formula_indexno = -1;
    sp->stage_indexno = STAGE_INDEX_NONE;
    coupon_formula_in_zone(r.cmop, r.zone, blkp, sp, r.trp);
}

void stage_business_day(StageReader &r)
{
    CMO *cmop = r.cmop;
    BLOCK *blkp = r.blkp;
    BLOCK_STAGE *sp = r.stagep;
    BUSINESSDAY *newp = cmo_pars_businessday(cmop, 1, nullptr);
    // The old rule is freed after the new one has been parsed, so a raise in the parser leaves the
    // stage with a rule it still owns.
    free_businessday(cmop, &sp->stage_businessdayp);
    sp->stage_businessdayp = newp;
    if (!newp || newp->bday_method <= BDAY_NONE) return;
    // With a payment delay the accrual dates and the payment date differ, so a payment rule alone
    // does not say how accrual dates move; the block must have its own rule after DELAY.
    if (blkp->pb_delay_days != 0 && !blkp->pb_delay_bd_given)
        fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s NEXTSTAGE with delay: non-standard payment business "
                                "day method requires explicit business day method for the accrual period specified "
                                "after DELAY n",
                                dealname(cmop), r.name().c_str()));
    cm_deal_clock_info_deal_paydd_businessdayp_qa(cmop, newp->bday_method);
    if (r.mode == BLKSTAGE_CDU) {
        // Starts from the deal's default centre. The first stage in the chain with a real method
        // then decides: its centre is taken if it has one, and the search ends there either way.
        newp->bday_bdcp = cm_setup_bdcenter_TS(nullptr, cmop, default_bdcenter(cmop), 1);
        for (BLOCK_STAGE *op = r.own(); op; op = op->stage_nextp)
            if (op->stage_businessdayp && op->stage_businessdayp->bday_method > BDAY_NONE) {
                if (op->stage_businessdayp->bday_bdcp) newp->bday_bdcp = op->stage_businessdayp->bday_bdcp;
                break;
            }
    }
}

// Reads the operands of keyword k from the cursor into the current stage. kw_start, the place
// where the keyword begins, is needed by COUPON_FIX, which rewrites the record from there.
void stage_keyword(StageReader &r, int k, char *kw_start)
{
    CMO *cmop = r.cmop;
    BLOCK *blkp = r.blkp;
    BLOCK_STAGE *sp = r.stagep;
    const char *kw = blklist_nextstage[k];
    switch (k) {
    case STAGEKW_DAYCOUNT: {
        DAYCOUNT *dcp = cmo_pars_daycount(cmop, nullptr, 1, nullptr);
        free_daycount(cmop, &sp->stage_daycountp);
        sp->stage_daycountp = dcp;
        break;
    }
    case STAGEKW_BUSINESS_DAY: stage_business_day(r); break;
    case STAGEKW_FREQ: {
        const int m = pars_freq_mos(cmop, 1);
        sp->stage_freq_mos = (uint8_t)m;
        if (m > 1) {
            cmop->cmo_nonmonthly_stages = 1;
            // The block keeps the longest interval of its stages: a monthly block (1) with a
            // quarterly stage (3) goes to 3, and a later monthly stage leaves it there.
            if (m > blkp->pb_freq_mos) blkp->pb_freq_mos = (uint8_t)m;
        }
        // A change of frequency from one stage to the next marks both the block and the deal as
        // irregular.
        if (r.predp && m != r.predp->stage_freq_mos) blkp->pb_irregular_stages = cmop->cmo_irregular_stages = 1;
        break;
    }
    case STAGEKW_COUPON_FORMULA: stage_coupon_formula(r); break;
    case STAGEKW_COUPON_INDEX: stage_coupon_index(r); break;
    case STAGEKW_COUPON_MULTIPLIER:
        float_check(r, kw);
        formula_check(r, kw);
        sp->stage_multiplier = given_zero(pars_dbl(cmop));
        break;
    case STAGEKW_COUPON_MARGIN:
        float_check(r, kw);
        formula_check(r, kw);
        cm_clear_exprdbl(cmop, &sp->stage_margin);
        // A schedule reference shares the field with plain margins and is told apart by its size:
        // SCHEDULE 12 is stored as 10000012.
        if (pars_maybe_word(cmop, "SCHEDULE"))
            sp->stage_margin.exprdbl_value = pars_schedno(cmop) + SCHEDULE_MARKER;
        else
            read_margin(cmop, blkp, &sp->stage_margin);
        break;
    case STAGEKW_COUPON_CEILING:
        float_check(r, kw);
        cm_clear_exprdbl(cmop, &sp->stage_ceiling);
        cm_pars_exprdbl(cmop, &sp->stage_ceiling, 0);
        break;
    case STAGEKW_COUPON_FLOOR:
        float_check(r, kw);
        cm_clear_exprdbl(cmop, &sp->stage_floor);
        cm_pars_exprdbl(cmop, &sp->stage_floor, 0);
        // The limit check sees the value as written, before a zero is replaced by 1e-20; with a
        // formula there is no fixed value to check.
        if (!sp->stage_floor.exprdbl_exprp) check_floor(cmop, blkp, sp->stage_floor.exprdbl_value, "NEXTSTAGE ");
        sp->stage_floor.exprdbl_value = given_zero(sp->stage_floor.exprdbl_value);
        break;
    case STAGEKW_COUPON_INDEX_CEILING:
        float_check(r, kw);
        formula_check(r, kw);
        sp->stage_index_ceiling =
            pars_maybe_word(cmop, "SCHEDULE") ? pars_schedno(cmop) + SCHEDULE_MARKER : pars_dbl(cmop);
        break;
    case STAGEKW_COUPON_INDEX_FLOOR:
        float_check(r, kw);
        formula_check(r, kw);
        // NA stores a true 0, meaning no floor, while a written 0 becomes 1e-20 and stays a floor.
        sp->stage_index_floor = pars_maybe_word(cmop, "NA") ? 0.0 : given_zero(pars_dbl(cmop));
        break;
    case STAGEKW_COUPON_FIX: {
        const double v = pars_dbl(cmop);
        sp->stage_fixed_coupon = v;
        implied_float(r);
        // COUPON_FIX is handled by rewriting the record: COUPON_FIX 5.25 becomes COUPON_INDEX
        // DUMMY COUPON_MARGIN 5.25, and the cursor goes back to its start so that the main loop
        // reads these words as ordinary keywords. The guard has to copy the record before the text
        // is replaced.
        const std::string text = cmopars_fmt("COUPON_INDEX DUMMY COUPON_MARGIN %.12g ", v);
        r.fix.keep(cmop);
        cm_pars_replace_tknp(cmop, kw_start, cmopars_cursor(cmop), text.c_str(), (int)text.size());
        cmopars_cursor(cmop) = kw_start;
        break;
    }
    case STAGEKW_WHEN:
        // TRIGGERED_STAGES refers to stages by name, so a conditional stage must have one, and it
        // has to be written before WHEN.
        if (!sp->stage_name)
            fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s NEXTSTAGE requires \"name\" before WHEN ",
                                    dealname(cmop), r.name().c_str()));
        if (r.mode == BLKSTAGE_CDU)
            fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s NEXTSTAGE WHEN not allowed in CDU ",
                                    dealname(cmop), r.name().c_str()));
        free_expr(&sp->stage_when_exprp);
        sp->stage_when_exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
        cm_pars_end_expr(cmop);
        r.when_read = true;
        break;
    case STAGEKW_ANCHOR: {
        const int64_t date = pars_date_chk_errlevel(cmop, 0);
        // A CDU stage keeps its anchor as a period number worked out from the pay date; in other
        // modes the date itself is kept and the stages count as irregular.
        if (r.mode == BLKSTAGE_CDU) {
            sp->stage_anchor_per = cm_deal_paydate_to_curper(cmop, date);
        } else {
            sp->stage_anchor_date = date;
            blkp->pb_irregular_stages = cmop->cmo_irregular_stages = 1;
        }
        break;
    }
    case STAGEKW_TRIGGERED_STAGES:
        // The names run to the end of the text or to END_STAGE_INFO, with optional commas. Each is
        // looked up among the stages after the block's first one; a name without a match changes
        // nothing. The parsed name is a temporary copy and is freed in each round.
        while (pars_data_remains(cmop) && !pars_peek_len(cmop, "END_STAGE_INFO")) {
            char *name = nullptr;
            cm_pars_quoted_string(cmop, &name, 0, 1, "parsing TRIGGERED_STAGES ", "");
            for (BLOCK_STAGE *op = r.own()->stage_nextp; op && name; op = op->stage_nextp)
                if (op->stage_name && !strcmp(op->stage_name, name)) {
                    op->stage_hist_state = 1;
                    break;
                }
            if (name) norvasys_free(name, 0, cmopars_sysp(cmop), nullptr);
            pars_maybe_char(cmop, ',');
        }
        break;
    case STAGEKW_NEXT: {
        const int64_t date = pars_date_chk_errlevel(cmop, 0);
        sp->stage_next_date = date;
        // 20240715 gives pay day 15. The month, 20240715 / 100 % 100 = 7, is then compared with
        // that of the block's first stage; a different month marks the stages as irregular, and
        // the year plays no part.
        sp->stage_pay_dd = (uint8_t)(date % 100);
        if (date / 100 % 100 != r.own()->stage_next_date / 100 % 100)
            blkp->pb_irregular_stages = cmop->cmo_irregular_stages = 1;
        break;
    }
    default: break;
    }
}

void read_stages(StageReader &r)
{
    CMO *cmop = r.cmop;
    BLOCK *blkp = r.blkp;
    if (blkp->pb_index_lag != PB_INDEX_LAG_NONE)
        fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s INDEX with lag could not be combined with NEXTSTAGE ",
                                dealname(cmop), r.name().c_str()));
    // Outside CDU the head of the list is the first predecessor, so the first new stage inherits
    // from it.
    r.predp = r.mode == BLKSTAGE_CDU ? nullptr : *r.listp;
    start_stage(r);
    while (pars_data_remains(cmop)) {
        if (pars_maybe_word(cmop, "END_STAGE_INFO")) break;
        // Kept so that the cursor can go back to the keyword: COUPON_FIX does so after its
        // rewrite, and a forecast NEXTSTAGE is read again by start_stage.
        char *kw_start = cmopars_skip_space(cmop);
        const int k = pars_ith_name_from_list2(cmop, blklist_nextstage, 0, 0, 2, -1);
        if (k < 0) {
            char word[101];
            if (cm_pars_word(cmop, word, 100, 0) < 0) snprintf(word, sizeof word, "%.100s", kw_start);
            fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s not a valid keyword %s  within NEXTSTAGE ",
                                    dealname(cmop), r.name().c_str(), word));
        }
        if (k == STAGEKW_CONTINUED) {
            r.stagep->stage_kw_given[k] = 1;
            if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE && pars_data_remains(cmop))
                graded(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("For deal %.200s block %s. CONTINUED could be used only as the last keyword on the "
                                   "line",
                                   dealname(cmop), r.name().c_str()));
            // Brings in the next record, and the loop goes on with the same stage; a nonzero
            // result ends the reading.
            if (cm_rdrec_v3(cmop, 1, 3, nullptr)) break;
            continue;
        }
        if (k == STAGEKW_NEXTSTAGE && r.mode != BLKSTAGE_CDU) {
            // The finished stage needs its default multiplier before start_stage runs, because the
            // new stage is copied from it.
            complete_stage(r.stagep);
            r.predp = r.stagep;
            if (r.mode == BLKSTAGE_FORECAST) cmopars_cursor(cmop) = kw_start;
            start_stage(r);
            continue;
        }
        BLOCK_STAGE *sp = r.stagep;
        if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE && sp->stage_kw_given[k]) {
            // COUPON_FIX puts COUPON_INDEX and COUPON_MARGIN into the record itself, so a second
            // one of these on a DUMMY stage is reported as a clash with COUPON_FIX and not as a
            // duplicate.
            if ((k == STAGEKW_COUPON_INDEX || k == STAGEKW_COUPON_MARGIN) && sp->stage_indexno == STAGE_INDEX_DUMMY)
                graded(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("For deal %.200s tranche/block %s %s %s could not be combined with COUPON_FIX ",
                                   dealname(cmop), r.name().c_str(), "NEXTSTAGE", blklist_nextstage[k]));
            else
                graded(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("For deal %.200s tranche/block %s %s has duplicated keyword %s", dealname(cmop),
                                   r.name().c_str(), "NEXTSTAGE", blklist_nextstage[k]));
        }
        sp->stage_kw_given[k] = 1;
        // The guard matters while the rewritten words are being read. Another keyword shows that
        // this text is behind the cursor, and so does a finished COUPON_MARGIN below; a later
        // raise then leaves the record as it stands.
        if (k != STAGEKW_COUPON_INDEX && k != STAGEKW_COUPON_FIX && k != STAGEKW_COUPON_MARGIN) r.fix.pending = false;
        stage_keyword(r, k, kw_start);
        if (k == STAGEKW_COUPON_MARGIN) r.fix.pending = false;
    }
    // No NEXTSTAGE follows the last stage, so its default is set here.
    complete_stage(r.stagep);
}

} // namespace

void cmo_pars_blk_stages(CMO *cmop, BLOCK *blkp, TRANCHE *trp, BLOCK_STAGE **stage_listp, int mode)
{
    StageReader r(cmop, blkp, trp, stage_listp, mode);
    // On a raise the handler puts the deal's zone list back and restores the text COUPON_FIX
    // replaced. Stages linked so far stay in the chain and are freed with it.
    cm_run_trapped(cmop, [&] { read_stages(r); },
                   [&] {
                       r.zone.abandon();
                       r.fix.restore(cmop);
                   });
}

void cm_init_stage_float_parameters(CMO *cmop, BLOCK_STAGE *stagep)
{
    // Puts the floater terms back to their starting values: full multiplier, no margin or floor.
    // The ceiling's 9999 is stored after the clear, which resets the pair. Index, formula and the
    // fixed mark are left to the caller.
    stagep->stage_multiplier = 1.0;
    cm_clear_exprdbl(cmop, &stagep->stage_margin);
    cm_clear_exprdbl(cmop, &stagep->stage_ceiling);
    cm_clear_exprdbl(cmop, &stagep->stage_floor);
    stagep->stage_ceiling.exprdbl_value = 9999.0;
    stagep->stage_index_ceiling = 0.0;
    stagep->stage_index_floor = 0.0;
}

void cm_append_nextstage_copies(CMO *cmop, BLOCK *dstp, const BLOCK *srcp)
{
    // Points at the link to fill and not at a stage, so an empty chain and a filled one are
    // extended the same way. The two blocks must differ: appending a nonempty chain to itself
    // would keep giving the loop below new stages to copy.
    BLOCK_STAGE **tailp = &dstp->pb_stage.stage_nextp;
    while (*tailp) tailp = &(*tailp)->stage_nextp;
    for (const BLOCK_STAGE *sp = srcp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) {
        auto *cp = (BLOCK_STAGE *)norvasys_sizemalloc_exact(sizeof(BLOCK_STAGE), cmopars_sysp(cmop), nullptr);
        /* the allocator has reported the failure; a return of its error path ends here */
        if (!cp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Out of memory for a copy of a block's stages", "", "");
        cp->stage_indexno = STAGE_INDEX_NONE;
        cp->stage_formula_indexno = -1;
        *tailp = cp;
        // The copy joins the chain before it is filled, so a raise during the copying leaves it
        // where the chain's release finds it.
        tailp = &cp->stage_nextp;
        memcpy(cp->stage_kw_given, sp->stage_kw_given, sizeof cp->stage_kw_given);
        cm_copy_block_stage(cmop, cp, sp, STAGECOPY_GIVEN);
        // The condition, the name and the final mark are not handled by cm_copy_block_stage, so
        // they are copied here.
        cp->stage_when_exprp = copy_formula(cmop, sp->stage_when_exprp);
        if (sp->stage_name) cp->stage_name = try_cpymalloc(cmop, sp->stage_name);
        cp->stage_final_mark = sp->stage_final_mark;
    }
}

void cm_copy_block_stage(CMO *cmop, BLOCK_STAGE *dstp, const BLOCK_STAGE *srcp, int mode)
{
    // STAGECOPY_ALL takes the terms whether written or not, to let a new stage inherit;
    // STAGECOPY_OVERLAY takes the terms written in the source; STAGECOPY_GIVEN does the same but
    // brings the next date, pay day, first period and frequency in any case. Link, name, condition
    // and keyword marks are left to the caller. Source and target must differ, since owned parts
    // of the target are freed before the copy.
    const uint8_t *given = srcp->stage_kw_given;
    dstp->stage_start = srcp->stage_start;
    dstp->stage_start_given = srcp->stage_start_given;
    dstp->stage_anchor_per = srcp->stage_anchor_per;
    if (mode != STAGECOPY_OVERLAY || given[STAGEKW_NEXT]) {
        dstp->stage_next_date = srcp->stage_next_date;
        dstp->stage_pay_dd = srcp->stage_pay_dd;
    }
    // An inheriting stage does not take over the anchor date, so ANCHOR holds for the stage it is
    // written in.
    if (mode != STAGECOPY_ALL) dstp->stage_anchor_date = srcp->stage_anchor_date;
    if (mode != STAGECOPY_OVERLAY) {
        dstp->stage_first_pay_per = srcp->stage_first_pay_per;
        dstp->stage_freq_mos = srcp->stage_freq_mos;
    } else if (given[STAGEKW_FREQ]) {
        dstp->stage_freq_mos = srcp->stage_freq_mos;
    }
    auto copy_daycount = [&] {
        free_daycount(cmop, &dstp->stage_daycountp);
        dstp->stage_daycountp = cm_cpymalloc_daycount(cmop, srcp->stage_daycountp);
    };
    auto copy_businessday = [&] {
        free_businessday(cmop, &dstp->stage_businessdayp);
        dstp->stage_businessdayp = cm_cpymalloc_businessday(cmop, srcp->stage_businessdayp);
    };
    auto copy_formula_of = [&] {
        free_expr(&dstp->stage_coupon_exprp);
        dstp->stage_coupon_exprp = copy_formula(cmop, srcp->stage_coupon_exprp);
    };
    if (mode == STAGECOPY_ALL) {
        copy_daycount();
        copy_businessday();
        dstp->stage_fixed = srcp->stage_fixed;
        dstp->stage_fixed_coupon = srcp->stage_fixed_coupon;
        copy_index_fields(cmop, dstp, srcp);
        copy_formula_of();
        dstp->stage_multiplier = srcp->stage_multiplier;
        cm_cpy_exprdbl(cmop, &dstp->stage_margin, &srcp->stage_margin);
        cm_cpy_exprdbl(cmop, &dstp->stage_ceiling, &srcp->stage_ceiling);
        cm_cpy_exprdbl(cmop, &dstp->stage_floor, &srcp->stage_floor);
        dstp->stage_index_ceiling = srcp->stage_index_ceiling;
        dstp->stage_index_floor = srcp->stage_index_floor;
        return;
    }
    if (given[STAGEKW_DAYCOUNT]) copy_daycount();
    if (given[STAGEKW_BUSINESS_DAY]) copy_businessday();
    if (given[STAGEKW_COUPON_FIX]) {
        dstp->stage_fixed = srcp->stage_fixed;
        dstp->stage_fixed_coupon = srcp->stage_fixed_coupon;
    }
    // When a fixed target turns floating, its floater terms return to their defaults. This has to
    // come before the multiplier, margin, ceiling and floor are copied below, or the reset would
    // wipe the values just taken over.
    auto take_fixed = [&] {
        if (dstp->stage_fixed && !srcp->stage_fixed) cm_init_stage_float_parameters(cmop, dstp);
        dstp->stage_fixed = srcp->stage_fixed;
    };
    if (given[STAGEKW_COUPON_INDEX]) {
        copy_index_fields(cmop, dstp, srcp);
        // An index replaces a formula, so the target's old formula goes even though the source has
        // none to give.
        free_expr(&dstp->stage_coupon_exprp);
        take_fixed();
    }
    if (given[STAGEKW_COUPON_FORMULA]) {
        dstp->stage_formula_indexno = srcp->stage_formula_indexno;
        dstp->stage_formula_index_lag = srcp->stage_formula_index_lag;
        copy_formula_of();
        dstp->stage_indexno = srcp->stage_indexno;
        copy_subname(cmop, dstp, srcp);
        take_fixed();
    }
    if (given[STAGEKW_COUPON_MULTIPLIER]) dstp->stage_multiplier = srcp->stage_multiplier;
    if (given[STAGEKW_COUPON_MARGIN]) cm_cpy_exprdbl(cmop, &dstp->stage_margin, &srcp->stage_margin);
    if (given[STAGEKW_COUPON_CEILING]) cm_cpy_exprdbl(cmop, &dstp->stage_ceiling, &srcp->stage_ceiling);
    if (given[STAGEKW_COUPON_FLOOR]) cm_cpy_exprdbl(cmop, &dstp->stage_floor, &srcp->stage_floor);
    if (given[STAGEKW_COUPON_INDEX_CEILING]) dstp->stage_index_ceiling = srcp->stage_index_ceiling;
    if (given[STAGEKW_COUPON_INDEX_FLOOR]) dstp->stage_index_floor = srcp->stage_index_floor;
}

void cm_finalize_one_block_nextstage_start_dates(CMO *cmop, BLOCK *blkp)
{
    for (BLOCK_STAGE *sp = blkp->pb_stage.stage_nextp; sp; sp = sp->stage_nextp) {
        // Stages that begin on a WHEN condition have no date to adjust.
        if (!sp->stage_start_given) continue;
        int pay_dd = cmop->cmo_deal_pay_dd;
        const int64_t start_month = sp->stage_start_given / 100;
        // The pay day in force is that of the last explicit date up to the start month, or the
        // deal's own pay day if there is none. The break relies on ascending dates within a clock,
        // and a later clock's date wins over an earlier one's.
        for (const DEALCLOCK *cp = &cmop->cmo_dealclock; cp; cp = cp->dealclock_next)
            for (int i = 0; i < cp->dealclock_n_explicit; i++) {
                const int64_t d = cp->dealclock_explicit_dates[i];
                if (d / 100 > start_month) break;
                pay_dd = (int)(d % 100);
            }
        // A stage dated after the month's pay day starts a month later: 20240320 with pay day 15
        // moves from 20240301 to 20240401, while 20240310 stays. The shift is added to stage_start
        // itself, so a second run would move the stage again.
        if (pay_dd < sp->stage_start_given % 100) sp->stage_start = addmo_yyyymmdd(sp->stage_start, 1);
    }
}

// Frees what the stage owns but not the stage, so it also suits pb_stage, which is part of its
// block. The link to the next stage is not touched.
void cm_free_stage_terms(CMO *cmop, BLOCK_STAGE *stagep)
{
    try_cpymalloc_free(cmop, &stagep->stage_name);
    free_expr(&stagep->stage_when_exprp);
    free_expr(&stagep->stage_coupon_exprp);
    free_daycount(cmop, &stagep->stage_daycountp);
    free_businessday(cmop, &stagep->stage_businessdayp);
    try_cpymalloc_free(cmop, &stagep->stage_index_subname);
    cm_clear_exprdbl(cmop, &stagep->stage_margin);
    cm_clear_exprdbl(cmop, &stagep->stage_ceiling);
    cm_clear_exprdbl(cmop, &stagep->stage_floor);
}

void cm_free_stage(CMO *cmop, BLOCK_STAGE **stagepp)
{
    // A null address or an empty slot is accepted, and the caller's pointer is null afterwards.
    if (!stagepp || !*stagepp) return;
    cm_free_stage_terms(cmop, *stagepp);
    norvasys_free(*stagepp, sizeof(BLOCK_STAGE), cmopars_sysp(cmop), nullptr);
    *stagepp = nullptr;
}

void cmo_free_stages_list(CMO *cmop, BLOCK_STAGE *firstp)
{
    while (BLOCK_STAGE *sp = firstp) {
        // The link is read before the stage that holds it is freed.
        firstp = sp->stage_nextp;
        cm_free_stage(cmop, &sp);
    }
}

namespace {

/* Every block that may hold per-scenario stage chains: the deal's block
** list, then the blocks embedded in its IRR accounts. */
template <class Fn>
void for_each_scen_block(CMO *cmop, Fn fn)
{
    for (BLOCK *blkp = cmop->cmo_first_blkp; blkp; blkp = blkp->pb_next) fn(blkp);
    // These blocks are members of their accounts and not on the deal's list, so the first loop
    // does not reach them.
    for (IRR *irrp = cmop->cmo_first_irrp; irrp; irrp = irrp->irr_next) fn(&irrp->irr_block);
}

} // namespace

void cm_free_v_scen_stages(CMO *cmop, int scen)
{
    if (!cmop || scen < 0) return;
    for_each_scen_block(cmop, [&](BLOCK *blkp) {
        // Blocks may have fewer scenarios than others or none at all, so the array, its length and
        // the slot are tested in that order.
        if (!blkp->pb_v_scen_stages || blkp->pb_n_scen_stages <= scen || !blkp->pb_v_scen_stages[scen]) return;
        BLOCK_STAGE *firstp = blkp->pb_v_scen_stages[scen];
        // The slot is emptied first, so the block no longer leads to the chain while it is being
        // freed.
        blkp->pb_v_scen_stages[scen] = nullptr;
        cmo_free_stages_list(cmop, firstp);
        // This may point into the freed chain too, so it is dropped before the current stage is
        // chosen again.
        blkp->pb_saved_last_scen_stagep = nullptr;
        /* The current stage may have been one of them. */
        cm_init_current_stagep(cmop, blkp);
    });
}

void cm_free_all_pb_v_scen_stages(CMO *cmop)
{
    if (!cmop) return;
    // The lengths differ from block to block, so the largest one bounds the loop; blocks with
    // fewer scenarios are skipped inside the call.
    int nscen = 0;
    for_each_scen_block(cmop, [&](BLOCK *blkp) {
        if (blkp->pb_v_scen_stages && blkp->pb_n_scen_stages > nscen) nscen = blkp->pb_n_scen_stages;
    });
    for (int k = 0; k < nscen; ++k) cm_free_v_scen_stages(cmop, k);
    // The arrays go after the chains, which are reached through them. Null pointers and zero
    // counts make a second call do nothing.
    for_each_scen_block(cmop, [&](BLOCK *blkp) {
        if (blkp->pb_v_scen_stages) norvasys_free(blkp->pb_v_scen_stages, 0, cmopars_sysp(cmop), nullptr);
        blkp->pb_v_scen_stages = nullptr;
        blkp->pb_n_scen_stages = 0;
    });
}

CM_RELEASE_HOOK(CMO_REL_PB_SCEN_STAGES, cm_free_all_pb_v_scen_stages); /* released with the deal (cm_free) */
