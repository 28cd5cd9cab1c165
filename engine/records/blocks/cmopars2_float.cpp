/*
** Floater terms (the coupon line and the cap/floor lines after a floating
** block's record), coupon formulas and the price-yield basis of tranches,
** and the release of what block keywords give a block.
*/
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/cmobts.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoutil.h"
#include "engine/runtime/cmorelease_hooks.h"

using namespace cmopars2;

// Reads a floating block's coupon line and cap/floor table into its stages and rows, turns
// price-yield basis keywords into parsed expressions, and frees what a block holds.
// pars_blk_floater drives the floater part: the coupon line comes first, the old rows are dropped,
// then the table is read. Balance-type bases are written out as formula text and go through the
// same expression parser as a given formula. State borrowed from the deal record during a parse,
// such as the cursor and formula context, is saved first and put back afterwards, on failure too.
const char *const trpy_list[] = {"PY_BASIS", "ORIG_PY_BAL", nullptr};
// Order matters in both lists, because the parser's position is used as the value. GROUP_BAL is
// found at position 2 when matching starts from PRINC_BAL, and the 1 added back gives 3, its place
// here and the number kept in t_py_basis.
const char *const py_basis_list[] = {"", "PRINC_BAL", "NOTIONAL_BAL", "GROUP_BAL", "TRANCHE_BAL", "FORMULA", nullptr};

namespace {

// Takes the address of the field so that the owner's pointer is cleared along with the release. An
// empty field is accepted, so a second call on the same field does nothing.
void free_expr(EXPR *exprpp)
{
    if (*exprpp) free_expr_unlink(*exprpp);
    *exprpp = nullptr;
}

// The byte size handed to the release is computed from the row count, so the count must still
// match the vector here and is zeroed only afterwards.
void free_rows(CMO *cmop, BLOCK *blkp)
{
    if (blkp->pb_capfloor_rows)
        norvasys_free(blkp->pb_capfloor_rows, (int64_t)blkp->pb_n_capfloor_rows * (int64_t)sizeof(CAPFLR),
                      cmopars_sysp(cmop), nullptr);
    blkp->pb_capfloor_rows = nullptr;
    blkp->pb_n_capfloor_rows = 0;
}

/* "%c expected" at level 10 when the character is not next; consumed when
** it is. */
void expect_char(CMO *cmop, char c)
{
    if (pars_maybe_char(cmop, c)) return;
    // Below this error level a missing character passes silently and parsing goes on from the same
    // place.
    if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE) graded(cmop, CM_ERRLEVEL_MODERATE, cmopars_fmt("%c expected", c));
}

/* The coupon line: a formula in parentheses or one of the linear forms. */
void coupon_line(CMO *cmop, BLOCK *blkp, TRANCHE *trp, IndexZone &zone)
{
    BLOCK_STAGE *own = &blkp->pb_stage;
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    char subname[CMO_INDEX_SUBNAME_LEN + 1];
    // The buffer starts with the block's delay kind and is then lent to the index or formula
    // parser. What it holds after the index is parsed is what the stage keeps as its index
    // subname.
    snprintf(subname, sizeof subname, "%s", delay_kind(blkp));
    zone.begin();
    if (pars_peek_char(cmop, '(')) {
        cm_pars_coupon_formula(cmop, blkp, own, trname_of(trp), subname);
        if (own->stage_nextp) own->stage_multiplier = 1.0;
    } else {
        // The first number is either the margin or the multiplier, and only the next character
        // tells which. "10 - 2 * INDEX" gives margin 10 and multiplier -2, while "2 * INDEX - 3"
        // gives multiplier 2 and margin -3.
        const double x = pars_dbl(cmop);
        double multiplier = 0.0, margin = 0.0;
        int indexno = -1;
        char *p = cmopars_skip_space(cmop);
        if (*p == '-') {
            /* B - A * INDEX */
            cmopars_cursor(cmop) = p + 1;
            const double a = pars_dbl(cmop);
            expect_char(cmop, '*');
            indexno = cm_pars_index_force(cmop, subname, 1, 0, &blkp->pb_index_lag);
            margin = x;
            multiplier = -a;
        } else {
            /* A * INDEX + B, A * INDEX - B */
            expect_char(cmop, '*');
            indexno = cm_pars_index_force(cmop, subname, 1, 0, &blkp->pb_index_lag);
            multiplier = x;
            if (pars_maybe_char(cmop, '-')) {
                margin = -pars_dbl(cmop);
            } else {
                expect_char(cmop, '+');
                margin = pars_dbl(cmop);
            }
            if (margin >= SCHEDULE_MARKER)
                fatal(cmop, cmopars_fmt("For deal %.200s block %s COUPON_MARGIN %.0f exceeds %.0f", dealname(cmop),
                                        blkname(cmop, blkp).c_str(), margin, SCHEDULE_MARKER));
        }
        own->stage_multiplier = multiplier;
        cm_clear_exprdbl(cmop, &own->stage_margin);
        own->stage_margin.exprdbl_value = given_zero(margin);
        use_coupon_index(cmop, blkp, indexno, subname, trp);
        note_index_timing(cmop, blkp);
        if (indexno != -1) {
            if (subname[0]) {
                // The earlier text is released before the pointer is overwritten, since the stage
                // holds its own copy of the subname.
                try_cpymalloc_free(cmop, &own->stage_index_subname);
                own->stage_index_subname = own_text(cmop, subname);
            }
            // An index lag is held once per block, not per stage, so it is refused as soon as the
            // block has further stages.
            if (own->stage_nextp && blkp->pb_index_lag != PB_INDEX_LAG_NONE)
                fatal(cmop, cmopars_fmt("For deal %.200s tranche/block %s INDEX with lag could not be combined with "
                                        "NEXTSTAGE ",
                                        dealname(cmop), blkname(cmop, blkp).c_str()));
        }
    }
    if (errlevel(cmop) >= CM_ERRLEVEL_SERIOUS && pars_data_remains(cmop))
        graded(cmop, CM_ERRLEVEL_SERIOUS, "Nothing should be beyond floater formula");
    // This has to come before the loop below: the loop copies from the block's own stage, so
    // anything settled there afterwards would not reach the later stages.
    zone.derive(blkp, own);
    zone.end();
    /* The terms go down to the dated stages. */
    for (BLOCK_STAGE *sp = own->stage_nextp; sp; sp = sp->stage_nextp) {
        // Stages that start on a condition instead of a date keep their own terms untouched.
        if (sp->stage_when_exprp) continue;
        // Each stage gets the result of a separate parse instead of the same pointer, because
        // stages release their terms one by one.
        if (!sp->stage_coupon_exprp && own->stage_coupon_exprp)
            sp->stage_coupon_exprp = cm_pars_expr_str(cmop, (const char *)own->stage_coupon_exprp);
        if (own->stage_indexno != -1) {
            // A term is inherited only where the stage still holds its unset value: -1 for an
            // index, 0.0 for a multiplier, 0.0 without an expression for a margin. With 2 * INDEX
            // + 3 on the block, a stage that has multiplier 1.5 and no margin keeps 1.5 and takes
            // the margin 3. The subname is copied only together with the index, so the two stay
            // matched.
            if (sp->stage_indexno == -1) {
                sp->stage_indexno = own->stage_indexno;
                try_cpymalloc_free(cmop, &sp->stage_index_subname);
                if (own->stage_index_subname) sp->stage_index_subname = own_text(cmop, own->stage_index_subname);
            }
            if (sp->stage_multiplier == 0.0) sp->stage_multiplier = own->stage_multiplier;
            if (sp->stage_margin.exprdbl_value == 0.0 && !sp->stage_margin.exprdbl_exprp)
                cm_cpy_exprdbl(cmop, &sp->stage_margin, &own->stage_margin);
        }
        if (sp->stage_formula_indexno == -1) sp->stage_formula_indexno = own->stage_formula_indexno;
    }
}

/* A floor or a ceiling: the PREV form, or a number. */
void limit(CMO *cmop, bool floor, CAPFLR &row, bool &prev_used)
{
    // With PREV the offset and the absolute bound go to separate fields. "PREV - 0.5 MIN 2" stores
    // floor offset -0.5 and floor 2. The caller's flag is only ever set here, never cleared, so
    // one PREV in any row marks the whole table.
    if (pars_maybe_word(cmop, "PREV")) {
        prev_used = true;
        if (floor) {
            row.capflr_floor_offset = pars_capflr_prev(cmop, "MIN", &row.capflr_floor);
            row.capflr_floor_prev = 1;
        } else {
            row.capflr_ceiling_offset = pars_capflr_prev(cmop, "MAX", &row.capflr_ceiling);
            row.capflr_ceiling_prev = 1;
        }
        return;
    }
    (floor ? row.capflr_floor : row.capflr_ceiling) = pars_dbl(cmop);
}

void skip_coupon_signs(CMO *cmop)
{
    // The signs and the word are optional and may come in any order, so "2 <= COUPON <= 8" and "2
    // 8" give the same pair. Their direction is not recorded; capfloor_rows puts the two numbers
    // in order later.
    while (pars_maybe_len(cmop, ">=") || pars_maybe_len(cmop, "<=") || pars_maybe_word(cmop, "COUPON")) {
    }
}

void reset_value(CMO *cmop, BLOCK *blkp, CAPFLR &row)
{
    // The reset value is optional; without it the field stays at the zero the row was created
    // with.
    if (!pars_data_remains(cmop)) return;
    row.capflr_reset = pars_dbl(cmop);
    if (blkp->pb_irregular_stages)
        fatal(cmop, cmopars_fmt("For deal %.200s block %s variable frequencies in NEXTSTAGE could not be combined with "
                                "block cap/floor RESET ",
                                dealname(cmop), blkname(cmop, blkp).c_str()));
    // The frequency is taken from the current stage when one is set, otherwise from the block's
    // own stage.
    const BLOCK_STAGE *curp = blkp->pb_curstagep ? blkp->pb_curstagep : &blkp->pb_stage;
    if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE && curp->stage_freq_mos > 1)
        graded(cmop, CM_ERRLEVEL_MODERATE,
               cmopars_fmt("For deal %.200s block %s non-monthly cap/floor reset is not supported ", dealname(cmop),
                           blkname(cmop, blkp).c_str()));
}

bool at_table_end(CMO *cmop)
{
    const char *p = cmopars_skip_space(cmop);
    // A digit after the four nines means a longer number, such as the date 99991231, and not the
    // end marker. The fifth character is read only once four have matched, so the read stays
    // within the terminated record.
    if (strncmp(p, "9999", 4) != 0 || (p[4] >= '0' && p[4] <= '9')) return false;
    cmopars_cursor(cmop) = (char *)p + 4;
    return true;
}

void capfloor_rows(CMO *cmop, BLOCK *blkp)
{
    const BLOCK_STAGE *own = &blkp->pb_stage;
    if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE) {
        for (const BLOCK_STAGE *sp = own; sp; sp = sp->stage_nextp) {
            // A floor of 0 or 1e-20 and a ceiling of 9999 or 0 count as not given. Any other
            // value, or an expression, conflicts with the table; the first such stage is reported
            // and the search stops.
            const double f = sp->stage_floor.exprdbl_value, c = sp->stage_ceiling.exprdbl_value;
            if ((f != 0.0 && f != 1e-20) || (c != 9999.0 && c != 0.0) || sp->stage_floor.exprdbl_exprp ||
                sp->stage_ceiling.exprdbl_exprp) {
                graded(cmop, CM_ERRLEVEL_MODERATE,
                       cmopars_fmt("For deal %.200s tranche/block %s  explicit coupon Ax+B or formula with explicit "
                                   "floor-cap pairs in CDI could not be combined with COUPON_FLOOR or COUPON_CEILING",
                                   dealname(cmop), blkname(cmop, blkp).c_str()));
                break;
            }
        }
    }
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    blkp->pb_period_coupons[0] = blkp->pb_period_coupons[1] = blkp->pb_coupon;
    std::vector<CAPFLR> rows;
    bool prev_used = false;
    cmopars_skip_space(cmop);
    // A table opening with PREV has no date, so it is one undated row and the date probe is
    // skipped.
    const bool starts_prev = pars_peek_len(cmop, "PREV") != 0;
    bool dated = false;
    if (!starts_prev) {
        /* the kind of value only: an integer would be consumed */
        char *at = cmopars_cursor(cmop);
        dated = pars_typint(cmop, 0) == PARS_TYP_DATE;
        cmopars_cursor(cmop) = at;
    }
    if (dated) {
        // Each pass handles one record. The next record must be read before the end marker is
        // looked for, and the table ends either when no further record comes or at the marker.
        for (;;) {
            CAPFLR row{};
            row.capflr_date = pars_date_chk_errlevel(cmop, 0);
            limit(cmop, true, row, prev_used);
            skip_coupon_signs(cmop);
            limit(cmop, false, row, prev_used);
            reset_value(cmop, blkp, row);
            rows.push_back(row);
            if (cm_rdrec_v3(cmop, 1, 3, nullptr)) break;
            if (at_table_end(cmop)) break;
        }
    } else {
        CAPFLR row{};
        if (starts_prev) {
            limit(cmop, true, row, prev_used);
        } else {
            row.capflr_floor = pars_dbl(cmop);
            check_floor(cmop, blkp, row.capflr_floor, "");
        }
        skip_coupon_signs(cmop);
        limit(cmop, false, row, prev_used);
        reset_value(cmop, blkp, row);
        rows.push_back(row);
    }
    if (prev_used) {
        // These checks wait until all rows are in, because PREV may first appear in a later row.
        blkp->pb_reset_anchored = 1;
        if (blkp->pb_irregular_stages)
            fatal(cmop, cmopars_fmt("For deal %.200s block %s variable frequencies in NEXTSTAGE could not be combined "
                                    "with PREV for block cap/floor ",
                                    dealname(cmop), blkname(cmop, blkp).c_str()));
        const BLOCK_STAGE *curp = blkp->pb_curstagep ? blkp->pb_curstagep : own;
        if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE && (curp->stage_freq_mos > 1 || blkp->pb_delay_days > 0))
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s block %s non-monthly or delay>0 cap/floor PREV is not supported ",
                               dealname(cmop), blkname(cmop, blkp).c_str()));
    }
    // A pair written from the top down, as in "8 >= COUPON >= 2", arrives as floor 8 and ceiling 2
    // and is turned round to 2 and 8. Rows with PREV are left alone, since their offsets and flags
    // belong to one side and would no longer fit after a swap.
    for (CAPFLR &row : rows)
        if (!row.capflr_ceiling_prev && !row.capflr_floor_prev && row.capflr_ceiling < row.capflr_floor)
            std::swap(row.capflr_ceiling, row.capflr_floor);
    // Both branches above add at least one row, so the size is never zero. The allocation is exact
    // and the count is stored with it, because free_rows works out the size from that count.
    blkp->pb_capfloor_rows = (CAPFLR *)norvasys_sizemalloc_exact((int64_t)(rows.size() * sizeof(CAPFLR)),
                                                                 cmopars_sysp(cmop), nullptr);
    memcpy(blkp->pb_capfloor_rows, rows.data(), rows.size() * sizeof(CAPFLR));
    blkp->pb_n_capfloor_rows = (int32_t)rows.size();
}

} // namespace

void pars_blk_floater(CMO *cmop, BLOCK *blkp, TRANCHE *trp)
{
    if (!blkp->pb_is_floater) return;
    // Declared outside the trapped call so that the failure handler can still reach it.
    IndexZone zone(cmop);
    cm_run_trapped(
        cmop,
        [&] {
            const BLOCK_STAGE *own = &blkp->pb_stage;
            // Must be worked out before coupon_line runs, since that call fills in the very index
            // or expression tested here. A block whose terms are already set has no coupon line or
            // table read for it.
            const bool read_line = own->stage_indexno < 0 && !own->stage_coupon_exprp;
            if (read_line) coupon_line(cmop, blkp, trp, zone);
            free_rows(cmop, blkp);
            if (!read_line) {
                // The scratch row is allocated once and shared by the whole deal;
                // cm_free_block_terms_deal releases it.
                if (!cmop->cmo_scratch_capflr_row)
                    cmop->cmo_scratch_capflr_row =
                        (CAPFLR *)norvasys_sizemalloc_exact(sizeof(CAPFLR), cmopars_sysp(cmop), nullptr);
                return;
            }
            capfloor_rows(cmop, blkp);
        },
        [&] { zone.abandon(); });
}

double pars_capflr_prev(CMO *cmop, const char *keyword, double *limitp)
{
    // Without a sign after PREV the offset stays 0. "+ 0.5 MAX 8" returns 0.5 and puts 8 in the
    // caller's limit.
    double offset = 0.0;
    if (pars_maybe_char(cmop, '+'))
        offset = pars_dbl(cmop);
    else if (pars_maybe_char(cmop, '-'))
        offset = -pars_dbl(cmop);
    pars_exact(cmop, keyword);
    *limitp = pars_dbl(cmop);
    return offset;
}

double pair_expect_coupon(const BLOCK *blkap, const BLOCK *blkbp, double x)
{
    const BLOCK_STAGE *a = &blkap->pb_stage, *b = &blkbp->pb_stage;
    // Solves the second block's coupon line for the index, then applies the first block's line to
    // it. If b pays INDEX + 0.5 and a pays 12 - 2 * INDEX, then x = 5.5 means an index of 5 and a
    // result of 2. The multiplier of b must not be zero, and margins given as expressions are not
    // evaluated.
    return (x - b->stage_margin.exprdbl_value) / b->stage_multiplier * a->stage_multiplier +
           a->stage_margin.exprdbl_value;
}

/* ---- Coupon formulas and price-yield basis ---- */

void cm_pars_coupon_formula(CMO *cmop, BLOCK *blkp, BLOCK_STAGE *stagep, const char *trname, char *subname)
{
    const char *saved_context = cmop->cmo_expr_context;
    const char *saved_trname = cmop->cmo_cpnfml_trname;
    BLOCK *saved_blkp = cmop->cmo_cpnfml_blkp;
    BLOCK_STAGE *saved_stagep = cmop->cmo_cpnfml_stagep;
    // Used by both the failure path and the normal one. It only assigns saved values, so running
    // it twice does no harm, and an enclosing formula gets its own context back.
    auto restore = [&] {
        cmop->cmo_expr_context = saved_context;
        cmop->cmo_cpnfml_trname = saved_trname;
        cmop->cmo_cpnfml_blkp = saved_blkp;
        cmop->cmo_cpnfml_stagep = saved_stagep;
    };
    cmop->cmo_expr_context = subname;
    cmop->cmo_cpnfml_trname = trname;
    cmop->cmo_cpnfml_blkp = blkp;
    cmop->cmo_cpnfml_stagep = stagep;
    cm_run_trapped(
        cmop,
        [&] {
            // The old expression goes first; overwriting the pointer would lose it.
            free_expr(&stagep->stage_coupon_exprp);
            stagep->stage_coupon_exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
            cm_symbl_check_in_expr(cmop, 2, stagep->stage_coupon_exprp);
        },
        restore);
    restore();
    cm_pars_end_expr(cmop);
}

void pars_internal_py_basis_formula(CMO *cmop, TRANCHE *trp, char *text)
{
    // The parser works on the deal's single cursor, so the place in the current record is kept
    // while the cursor points into the text.
    char *saved = cmopars_cursor(cmop);
    char *saved_buf = cmop->cmo_expr_strbuf;
    const int saved_cap = cmop->cmo_expr_strbuf_cap;
    auto restore = [&] {
        cmopars_cursor(cmop) = saved;
        cmop->cmo_expr_strbuf = saved_buf;
        cmop->cmo_expr_strbuf_cap = saved_cap;
    };
    cm_run_trapped(
        cmop,
        [&] {
            /* The text is a formula given as a string: the rewriting of
            ** its arguments may grow it inside its work buffer. */
            cmop->cmo_expr_strbuf = text;
            // The capacity is taken as given, so the caller must pass a buffer of CMO_TMPBUFF_SIZE
            // bytes and not just a string. Both callers here pass one from cm_alloc_tmpbuff.
            cmop->cmo_expr_strbuf_cap = CMO_TMPBUFF_SIZE;
            cmopars_cursor(cmop) = text;
            cmop->cmo_has_py_basis_formula = 1;
            // The basis becomes a formula whatever keyword was read; t_py_basis_given keeps the
            // keyword's own kind.
            trp->t_py_basis = PY_BASIS_FORMULA;
            free_expr(&trp->t_py_basis_exprp);
            trp->t_py_basis_exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
            cm_pars_end_expr(cmop);
        },
        restore);
    restore();
}

void cm_set_group_bal_py_basis(CMO *cmop, TRANCHE *trp, int g)
{
    GROUP *groupp = cm_setup_group(cmop, g);
    char *bufp = cm_alloc_tmpbuff(cmop);
    // The group's name is used when it has one, otherwise its number. An unnamed group 3 gives
    // COLL_BAL(3) in a pay month and COLL_PREV_BAL(3) in other months.
    if (groupp && groupp->group_name[0])
        snprintf(bufp, CMO_TMPBUFF_SIZE, "(IF IS_PAYMONTH THEN COLL_BAL(\"%s\") ELSE COLL_PREV_BAL(\"%s\"))",
                 groupp->group_name, groupp->group_name);
    else
        snprintf(bufp, CMO_TMPBUFF_SIZE, "(IF IS_PAYMONTH THEN COLL_BAL(%d) ELSE COLL_PREV_BAL(%d))", g, g);
    // The buffer must outlive the parse, so it is given back either by the failure handler or by
    // the call below.
    cm_run_trapped(cmop, [&] { pars_internal_py_basis_formula(cmop, trp, bufp); }, [&] { cm_free_tmpbuff(cmop, &bufp); });
    cm_free_tmpbuff(cmop, &bufp);
}

int cm_pars_maybe_py_basis_info(CMO *cmop, TRANCHE *trp, int must)
{
    // Returns 0 when neither keyword is found, so that the caller can try others, and 1 once a
    // keyword has been handled.
    const int k = pars_ith_name_from_list2(cmop, trpy_list, 0, must, 2, -1);
    if (k < 0) return 0;
    if (k == 1) {
        trp->t_orig_py_bal = pars_dbl(cmop);
        trp->t_orig_py_bal_given = 1;
        return 1;
    }
    if (trp->t_py_basis) {
        if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s tranche \"%s\" duplicated PY_BASIS ", dealname(cmop), trname_of(trp)));
    }
    // Needed for every kind: PRINC_BAL and NOTIONAL_BAL set no expression, so an earlier formula
    // would otherwise stay attached to them.
    free_expr(&trp->t_py_basis_exprp);
    /* The list's empty first entry (no basis) matches only at the end of
    ** the record; as a prefix it would match any word, so the kinds are
    ** matched from PRINC_BAL on. */
    const int kind =
        *cmopars_skip_space(cmop) ? pars_ith_name_from_list2(cmop, py_basis_list + 1, 0, 1, 0, -2) + 1 : PY_BASIS_NONE;
    trp->t_py_basis = (uint8_t)kind;
    char *bufp = nullptr;
    switch (kind) {
    case PY_BASIS_GROUP_BAL: {
        trp->t_py_basis_given = PY_BASIS_GROUP_BAL;
        const int g = cm_pars_group(cmop);
        trp->t_py_basis_ref = (int16_t)g;
        cm_set_group_bal_py_basis(cmop, trp, g);
        break;
    }
    case PY_BASIS_TRANCHE_BAL: {
        cm_pars_tmp_trname(cmop);
        trp->t_py_basis_given = PY_BASIS_TRANCHE_BAL;
        trp->t_py_basis_ref = (int16_t)trblkname_trno_blockno(cmop, cmop->cmo_tmp_trname, 2);
        char *ref = nullptr;
        // For a long-form name with a reference part, the formula uses that part; otherwise it
        // uses the whole name.
        const char *name =
            cmopars_long_form_ref(cmop->cmo_tmp_trname, &ref) && ref ? ref : cmop->cmo_tmp_trname;
        bufp = cm_alloc_tmpbuff(cmop);
        snprintf(bufp, CMO_TMPBUFF_SIZE, "(TBAL(\"%s\"))", name);
        break;
    }
    case PY_BASIS_FORMULA:
        trp->t_py_basis_given = PY_BASIS_FORMULA;
        cmop->cmo_has_py_basis_formula = 1;
        trp->t_py_basis_exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 1);
        cm_pars_end_expr(cmop);
        break;
    case PY_BASIS_NOTIONAL_BAL: cmop->cmo_has_notional_py_basis = 1; break;
    default: break;
    }
    // Only the tranche balance leaves text here. The group balance has already been parsed by its
    // own helper, and a given formula was read straight from the record.
    if (bufp) cm_run_trapped(cmop, [&] { pars_internal_py_basis_formula(cmop, trp, bufp); }, [&] { cm_free_tmpbuff(cmop, &bufp); });
    if (bufp) cm_free_tmpbuff(cmop, &bufp);
    return 1;
}

/* ---- Release ---- */

void cmo_free_blkp_elements(CMO *cmop, BLOCK *blkp)
{
    if (!blkp) return;
    // The first stage is embedded in the block, so the chain behind it is freed as a list while
    // the stage itself only has its terms released.
    cmo_free_stages_list(cmop, blkp->pb_stage.stage_nextp);
    blkp->pb_stage.stage_nextp = nullptr;
    cm_free_stage_terms(cmop, &blkp->pb_stage);
    cmo_free_stages_list(cmop, blkp->pb_hist_stagep);
    blkp->pb_hist_stagep = nullptr;
    // Each entry heads a stage list of its own, so the lists must go before the vector that holds
    // them.
    for (int k = 0; blkp->pb_v_scen_stages && k < blkp->pb_n_scen_stages; k++) {
        cmo_free_stages_list(cmop, blkp->pb_v_scen_stages[k]);
        blkp->pb_v_scen_stages[k] = nullptr;
    }
    if (blkp->pb_v_scen_stages) norvasys_free(blkp->pb_v_scen_stages, 0, cmopars_sysp(cmop), nullptr);
    blkp->pb_v_scen_stages = nullptr;
    blkp->pb_n_scen_stages = 0;
    blkp->pb_saved_last_scen_stagep = nullptr;
    free_businessday(cmop, &blkp->pb_accrual_businessdayp);
    free_daycount(cmop, &blkp->pb_couponcap_daycountp);
    free_daycount(cmop, &blkp->pb_int_daycountp);
    free_expr(&blkp->pb_couponcap_exprp);
    free_expr(&blkp->pb_intpay_when_exprp);
    free_rows(cmop, blkp);
    if (blkp->pb_indexnos)
        norvasys_free(blkp->pb_indexnos, 0, cmopars_sysp(cmop), nullptr);
    blkp->pb_indexnos = nullptr;
    blkp->pb_n_indexnos = 0;
    if (blkp->pb_cpn_ref_blocks) norvasys_free(blkp->pb_cpn_ref_blocks, 0, cmopars_sysp(cmop), nullptr);
    blkp->pb_cpn_ref_blocks = nullptr;
    blkp->pb_n_cpn_ref_blocks = 0;
    if (blkp->pb_reset_datep) norvasys_free(blkp->pb_reset_datep, sizeof(BLOCK_RESET), cmopars_sysp(cmop), nullptr);
    blkp->pb_reset_datep = nullptr;
    // These two are only cleared, not released.
    blkp->pb_cur_businessdayp = nullptr;
    blkp->pb_cur_daycountp = nullptr;
    free_expr(&blkp->pb_intshort_cap_exprp);
    // Taken by reference so that the array entry itself is cleared, not a copy of it.
    for (EXPR &exprp : blkp->pb_shortfall_compound_exprp) free_expr(&exprp);
    free_expr(&blkp->pb_cdu_startbal_toptkn);
    if (blkp->pb_intrinsic_bal_ratio) norvasys_free(blkp->pb_intrinsic_bal_ratio, sizeof(BLOCK_IBR), cmopars_sysp(cmop), nullptr);
    blkp->pb_intrinsic_bal_ratio = nullptr;
    free_expr(&blkp->pb_notional_begin_exprp);
    free_expr(&blkp->pb_notional_end_exprp);
    if (blkp->pb_notional_refs)
        norvasys_free(blkp->pb_notional_refs, CMO_MAX_NOTIONAL_REFS * sizeof(int32_t), cmopars_sysp(cmop), nullptr);
    blkp->pb_notional_refs = nullptr;
    // The three position pointers are dropped without a release; the records go once, through the
    // list.
    blkp->pb_pbbr_cur = blkp->pb_pbbr_prev = blkp->pb_pbbr_start = nullptr;
    cm_free_pbbr_list(cmop, &blkp->pb_pbbr_list);
    cm_free_blk_xrsp_list(cmop, blkp);
}

void cmo_free_blkp(CMO *cmop, BLOCK **blkpp)
{
    if (!blkpp || !*blkpp) return;
    // The contents go first, while the block can still be read. The block is not taken off any
    // list, so a caller walking the deal's blocks must fetch pb_next beforehand.
    cmo_free_blkp_elements(cmop, *blkpp);
    norvasys_free(*blkpp, sizeof(BLOCK), cmopars_sysp(cmop), nullptr);
    *blkpp = nullptr;
}

void cm_free_block_terms_deal(CMO *cmop)
{
    if (cmop->cmo_scratch_capflr_row)
        norvasys_free(cmop->cmo_scratch_capflr_row, sizeof(CAPFLR), cmopars_sysp(cmop), nullptr);
    cmop->cmo_scratch_capflr_row = nullptr;
    try_cpymalloc_free(cmop, &cmop->cmo_default_bdcenter);
}

CM_RELEASE_HOOK(CMO_REL_BLOCK_TERMS, cm_free_block_terms_deal); /* released with the deal (cm_free) */
