/*
** The row writers of an update file: one distribution-table row, the lines
** of one payment block, and the line of one credit enhancement. The whole
** writer calls them for each row of its sections; the in-memory update
** text calls them with records filled from the host's update data.
**
** Each row is composed in a growable text, so that a long name or any
** number of claim buckets is written whole, and then goes to the sink: the
** stream (when given) and the text (when given), appended.
*/
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

/* Appends printf-formatted text. */
__attribute__((format(printf, 2, 3))) void add(std::string &out, const char *fmt, ...)
{
    // The first pass only measures the text and uses up its argument list, so the second pass,
    // which writes, needs the copy.
    va_list ap, ap2;
    va_start(ap, fmt);
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    if (n > 0) {
        const size_t at = out.size();
        // The extra character is room for the terminator vsnprintf writes; the second resize drops
        // it again. A failed or empty format appends nothing.
        out.resize(at + (size_t)n + 1);
        vsnprintf(&out[at], (size_t)n + 1, fmt, ap2);
        out.resize(at + (size_t)n);
    }
    va_end(ap2);
}

/* Appends a number formatted with fmt, its trailing zeros and then a
** trailing point removed. */
void add_trimmed(std::string &out, const char *fmt, double v)
{
    // The format may carry its keyword, since trimming works on the end of the piece: "
    // COUPON_MULTIPLIER %f" with 1.5 gives " COUPON_MULTIPLIER 1.5". Appending from the C string
    // stops at the shortened end.
    std::string piece;
    add(piece, fmt, v);
    std::vector<char> buf(piece.begin(), piece.end());
    buf.push_back('\0');
    trim_float_decimals(buf.data(), 0);
    out += buf.data();
}

// Writing to a stream needs a handle with a deal; the text alone does not.
void emit(QELM *qelmp, FILE *fp, std::string *textp, const std::string &row)
{
    if (fp) norvasys_fm_printf(fp, nullptr, row.c_str(), &qelmp->qelm_cmop->cmo_sys, nullptr);
    if (textp) textp->append(row);
}

// These deal categories take the wide distribution rows.
bool full_category(const QELM *qelmp)
{
    const int c = qelmp->qelm_deal_category;
    return c == 2 || c == 8 || c == 9 || c == 10;
}

bool couponcap_columns(const QELM *qelmp) { return qelmp->qelm_cmop && qelmp->qelm_cmop->cmo_has_couponcap_tranche; }

// Slots are listed one by one because the column order of the file is not the order of the array.
// A number wider than sixteen characters lengthens the row and is not cut.
void add_values(std::string &out, const double *v, std::initializer_list<int> slots)
{
    for (int s : slots) add(out, " %16.2f", v[s]);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Distribution rows                                                   */
/* ------------------------------------------------------------------ */

void qelm_write_cdu_1dst(QELM *qelmp, FILE *fp, std::string *textp, const WCDUDST *dstp, int version)
{
    // The kind picks the columns, whose order and count make up the row's format. An unknown kind
    // returns before anything is sent, so not even its name is written.
    const double *v = dstp->wcdudst_value;
    const char *name = dstp->wcdudst_name ? dstp->wcdudst_name : "";
    const bool full = full_category(qelmp);
    std::string row;
    add(row, "  %-15s", name);
    switch (dstp->wcdudst_kind) {
    case 0: case 1: case 2: case 3: case 9: case 15:
        if (full) {
            // The wide row has 21 columns: sixteen amounts, slot 18 with eight decimals, then four
            // more amounts. Slot 7 is held back until after slot 19.
            add_values(row, v, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15, 16});
            add(row, " %16.8f", v[18]);
            add_values(row, v, {19, 7, 17, 20});
        } else {
            add_values(row, v, {0, 1, 2, 3, 4, 5, 6});
        }
        // Three more columns follow only for this group of kinds, and only if the deal has a
        // coupon cap tranche and the caller's version is at least 4.
        if (couponcap_columns(qelmp) && version >= 4) add_values(row, v, {21, 22, 23});
        row += "\n";
        break;
    case 4:
        if (full) {
            // NA fills columns this kind has no value for, which keeps the row at the same 21
            // columns as the wide row above. Here the figure with eight decimals is slot 14.
            add_values(row, v, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13});
            add(row, " %16.8f", v[14]);
            add(row, " %16s", "NA");
            add_values(row, v, {16, 18, 19, 7});
            add(row, " %16s", "NA");
            add_values(row, v, {20});
        } else {
            add_values(row, v, {0, 1});
            // The two NA columns stand where kinds 5 to 7 write slots 2 and 3, so both rows have
            // ten columns.
            add(row, " %16s %16s", "NA", "NA");
            add_values(row, v, {4, 5, 6, 8, 9, 10});
        }
        row += "\n";
        break;
    case 5: case 6: case 7:
        add_values(row, v, {0, 1, 2, 3, 4, 5, 6, 8, 9, 10});
        row += "\n";
        break;
    case 10:
        add_values(row, v, {0, 1, 2});
        row += "\n";
        break;
    case 12: case 13:
        add_values(row, v, {0, 6});
        row += "\n";
        break;
    default:
        return;
    }
    emit(qelmp, fp, textp, row);
}

/* ------------------------------------------------------------------ */
/* Block lines                                                         */
/* ------------------------------------------------------------------ */

const char *format_freq(int per_year)
{
    switch (per_year) {
    case 1: return "A";
    case 2: return "S";
    case 4: return "Q";
    case 6: return "B";
    case 12: return "M";
    default: return "??";
    }
}

namespace {

const char *list_name(const char *const *list, int code)
{
    int n = 0;
    while (list[n]) n++;
    return code >= 0 && code < n ? list[code] : "??";
}

/* The name of schedule n, where n must be a schedule of the deal. */
const char *schedule_name(CMO *cmop, int n)
{
    // Schedules are numbered from 1. The line after this check relies on the error call not
    // returning, as it would otherwise use a missing entry.
    if (n < 1 || n > cmop->cmo_nschedules || !cmop->cmo_vschedules || !cmop->cmo_vschedules[n])
        cm_sched_errdieno(cmop, n);
    return cm_longname(cmop->cmo_vschedules[n]->sched_name);
}

std::string expr_text(CMO *cmop, EXPR exprp)
{
    char buf[4096];
    // Makes the result an empty string should nothing be written to the buffer.
    buf[0] = '\0';
    cm_write_expr(cmop, exprp, buf, (int)sizeof buf);
    return buf;
}

// Appends a stage's dates, frequency, day count and business day rule, then its coupon terms. The
// caller adds the closing END_STAGE_INFO, since triggered stages may come in between.
void add_stage(CMO *cmop, std::string &out, const BLOCK_STAGE *sp)
{
    const int64_t anchor = cm_curper_to_deal_paydate(cmop, sp->stage_anchor_per);
    const int64_t asof = sp->stage_start;
    // With a negative month difference the as-of date goes into a version guard whose other branch
    // is the anchor date. Start 20200115 and anchor 20200615 then give ASOF
    // {#VERCOMP}{3.3i}{20200115}{20200615} ANCHOR 20200615.
    const bool guarded = modiff_yyyymmdd(asof, anchor) < 0;
    // Turns months between payments into payments per year, so 3 months gives 4, written as Q. The
    // test keeps a stage without a frequency from dividing by zero.
    const int per_year = sp->stage_freq_mos ? 12 / sp->stage_freq_mos : 0;
    // A missing day count record counts as code 0, and an unset method is also written as 0, so
    // both get the first name of the list.
    const int dc = sp->stage_daycountp ? (unsigned char)sp->stage_daycountp->daycount_method : 0;
    const int bd = sp->stage_businessdayp ? sp->stage_businessdayp->bday_method : 0;
    std::string anchor_text = guarded ? std::to_string(anchor) : std::string();
    /* A stage read without a frequency has none to write: "FREQ ??" is no
    ** frequency a reader takes, and the file could not be opened again. */
    const std::string freq = sp->stage_freq_mos ? std::string(" FREQ ") + format_freq(per_year) : std::string();
    add(out, " _\n       STAGE_INFO ASOF %s%ld%s%s%s ANCHOR %ld%s DAYCOUNT %s BUSINESS_DAY %s ",
        guarded ? "{#VERCOMP}{3.3i}{" : "", (long)asof, guarded ? "}{" : "", anchor_text.c_str(), guarded ? "}" : "",
        (long)anchor, freq.c_str(), list_name(blk_daycount_list, dc == DAYCOUNT_UNSET ? 0 : dc),
        list_name(blk_businessday_list, bd));
    // Only these business day rules are followed by a number of days.
    if (bd == BDAY_ABSOLUTE || bd == BDAY_OFFSET || bd == BDAY_CD_OFFSET || bd == BDAY_CD_OFFSET_30360 ||
        bd == BDAY_FOLLOWING_OFFSET)
        add(out, "%d ", sp->stage_businessdayp->bday_ndays);
    // A coupon formula wins over an index. With neither (index -1), the multiplier, margin, index
    // ceiling and index floor are all left out, while the coupon ceiling and floor below are still
    // considered.
    if (sp->stage_coupon_exprp) {
        add(out, " COUPON_FORMULA %s;", expr_text(cmop, sp->stage_coupon_exprp).c_str());
    } else if (sp->stage_indexno != -1) {
        if (sp->stage_indexno == 9999) {
            out += " COUPON_INDEX DUMMY";
        } else {
            const char *iname = cmoi_index_name(cmop, sp->stage_indexno, 0);
            add(out, " COUPON_INDEX %s", iname ? iname : "");
        }
        const char *sub = sp->stage_index_subname;
        if (sub && *sub && strcmp(sub, "NONAME") != 0) add(out, "(\"%s\")", sub);
        add_trimmed(out, " COUPON_MULTIPLIER %f", sp->stage_multiplier);
        // The margin has three forms: a formula with its present value as INIT, a schedule number
        // added to 1e7, or a plain number. 10000003 therefore means schedule 3, and a plain zero
        // is not written.
        const double margin = sp->stage_margin.exprdbl_value;
        if (sp->stage_margin.exprdbl_exprp) {
            const std::string f = expr_text(cmop, sp->stage_margin.exprdbl_exprp);
            std::string piece;
            // A formula that already begins with a parenthesis is not wrapped again. Trimming
            // touches only the INIT number, as it stands last.
            add(piece, f[0] == '(' ? " COUPON_MARGIN %s; INIT %f" : " COUPON_MARGIN (%s); INIT %f", f.c_str(), margin);
            std::vector<char> buf(piece.begin(), piece.end());
            buf.push_back('\0');
            trim_float_decimals(buf.data(), 0);
            out += buf.data();
        } else if (margin > 1e7) {
            add(out, " COUPON_MARGIN SCHEDULE \"%s\" ", schedule_name(cmop, (int)(margin - 1e7)));
        } else if (margin != 0.0) {
            add_trimmed(out, " COUPON_MARGIN %f", margin);
        }
        // Uses the same 1e7 coding for a schedule as the margin. Zero or a negative number means
        // no index ceiling.
        const double icap = sp->stage_index_ceiling;
        if (icap > 1e7)
            add(out, " COUPON_INDEX_CEILING SCHEDULE \"%s\" ", schedule_name(cmop, (int)(icap - 1e7)));
        else if (icap > 0.0)
            add_trimmed(out, " COUPON_INDEX_CEILING %f", icap);
        // Unlike the ceiling, a negative index floor is written.
        if (sp->stage_index_floor != 0.0) add_trimmed(out, " COUPON_INDEX_FLOOR %f", sp->stage_index_floor);
    }
    // A formula comes first; otherwise 9999 stands for no ceiling, just as 0 stands for no floor
    // further down.
    if (sp->stage_ceiling.exprdbl_exprp)
        add(out, " COUPON_CEILING %s;", expr_text(cmop, sp->stage_ceiling.exprdbl_exprp).c_str());
    else if (sp->stage_ceiling.exprdbl_value != 9999.0)
        add_trimmed(out, " COUPON_CEILING %f", sp->stage_ceiling.exprdbl_value);
    if (sp->stage_floor.exprdbl_exprp)
        add(out, " COUPON_FLOOR %s;", expr_text(cmop, sp->stage_floor.exprdbl_exprp).c_str());
    else if (sp->stage_floor.exprdbl_value != 0.0)
        add_trimmed(out, " COUPON_FLOOR %f", sp->stage_floor.exprdbl_value);
}

} // namespace

void qelm_write_cdu_1block(QELM *qelmp, FILE *fp, std::string *textp, const WCDUBLK *bp)
{
    CMO *cmop = qelmp->qelm_cmop;
    std::string out;
    add(out, " Block %d %s\n", bp->wcdublk_blockno, bp->wcdublk_label);
    const double f = bp->wcdublk_factor;
    // An amount below 5e-5 is not written as AMT but falls through to the start balance keyword or
    // the plain factor. NaN fails every comparison, so it is tested by name to stay in the AMT
    // form.
    if (bp->wcdublk_amount_mode && (f >= 5e-5 || std::isnan(f)))
        add(out, " AMT %.12f", f);
    else if (bp->wcdublk_startbal_expr)
        out += " STARTBAL_EXPR";
    else
        add(out, "  %.12f", f);
    if (bp->wcdublk_accrete_rate != 0.0)
        add(out, " ACCRETING %.5f  %.12f", bp->wcdublk_accrete_rate, bp->wcdublk_accrete_factor);
    // Added as it is with no separator, so the text must bring its own leading space.
    out += bp->wcdublk_shortfalls;
    if (bp->wcdublk_int_on_bal_reduction > 0.0)
        add(out, " ACCUM_INT_ON_BALANCE_REDUCTION %.2f", bp->wcdublk_int_on_bal_reduction);
    const double pf = bp->wcdublk_prev_factor;
    // The previous figure follows the same AMT rule. A previous figure of exactly zero beside a
    // positive current one is written as 1e-20, so the line does not show a zero there.
    if (bp->wcdublk_amount_mode && (pf >= 5e-5 || std::isnan(pf)))
        add(out, "  PREV AMT %.12f", pf);
    else if (f > 0.0 && pf == 0.0)
        out += "  PREV 1e-20";
    else
        add(out, "  PREV %.12f", pf);
    // A negative coupon means none is given; a zero coupon is written. The cap rate below follows
    // the same rule.
    if (bp->wcdublk_coupon >= 0.0) add_trimmed(out, " COUPON %.9f", bp->wcdublk_coupon);
    if (bp->wcdublk_couponcap_rate >= 0.0)
        add(out, " {#VERCOMP}{3.3h}{COUPONCAPRATE %.9f}{ }", bp->wcdublk_couponcap_rate);
    if (bp->wcdublk_last_intpay_date) add(out, "  LAST_INTPAY_DATE %d", bp->wcdublk_last_intpay_date);
    if (bp->wcdublk_stagep) {
        add_stage(cmop, out, bp->wcdublk_stagep);
        // Triggered stages are written only within a stage's text, so a block without a stage
        // loses them.
        if (bp->wcdublk_triggered_stages) add(out, " _\n       TRIGGERED_STAGES %s ", bp->wcdublk_triggered_stages);
        out += " END_STAGE_INFO ";
    }
    if (bp->wcdublk_comments) out += "   !  Current and previous factors ";
    add(out, "\n  %ld", bp->wcdublk_next_paydate);
    // The block's own pay date follows only when it is set: zero, negative and 99999999 all count
    // as not set.
    if (bp->wcdublk_blk_paydate > 0 && bp->wcdublk_blk_paydate != 99999999) add(out, "  %ld", bp->wcdublk_blk_paydate);
    out += bp->wcdublk_comments ? "     !  Next payment date \n" : "\n";
    emit(qelmp, fp, textp, out);
}

/* ------------------------------------------------------------------ */
/* Credit enhancement line                                             */
/* ------------------------------------------------------------------ */

void qelm_write_cdu_1credit(QELM *qelmp, FILE *fp, std::string *textp, const WCDUCRED *cp)
{
    static const char *const kinds[] = {"RESERVE_FUND", "LETTER_OF_CREDIT", "FINANCIAL_GUARANTY"};
    const int kind = cp->wcducred_kind;
    // The kind indexes the table of names, so it must be checked before the line is built.
    if (kind < 0 || kind > 2)
        cm_errdie(qelmp->qelm_cmop, CM_ERRLEVEL_FATAL, nullptr, "QELM_WRITE_CDU: bad credit enhancement kind", "",
                  "");
    std::string line;
    add(line, "%c %s %s STARTING_BALANCE %.2f TOTAL_PAYOUT_ACCUM %.2f", ' ', kinds[kind],
        cp->wcducred_name ? cp->wcducred_name : "", cp->wcducred_start_bal, cp->wcducred_total_payout);
    // Ends inside an open brace. Each bucket that uses it must add "}{}" exactly once, which
    // closes the guard and gives it an empty other branch.
    static const char *const open = " {#VERCOMP}{3.3g}{CLAIM_BUCKET ";
    for (const CLAIM_BUCKET *b = cp->wcducred_buckets; b; b = b->cbt_next) {
        const char *bname = b->cbt_name ? b->cbt_name : "";
        bool opened = false;
        // Amounts up to 1e-20 count as zero, and a bucket with neither amount leaves nothing on
        // the line.
        if (b->cbt_accum_deferclaim > 1e-20) {
            add(line, "%s%c%s%c ACCUM_DEFERCLAIM %.2f", open, '"', bname, '"', b->cbt_accum_deferclaim);
            opened = true;
        }
        if (b->cbt_accum_deferclaim_int > 1e-20) {
            if (opened)
                add(line, "%s%c%s%c ACCUM_DEFERCLAIM_INT %.2f", "", ' ', "", ' ', b->cbt_accum_deferclaim_int);
            else
                add(line, "%s%c%s%c ACCUM_DEFERCLAIM_INT %.2f", open, '"', bname, '"', b->cbt_accum_deferclaim_int);
            line += "}{}";
        } else if (opened) {
            line += "}{}";
        }
    }
    line += "\n";
    emit(qelmp, fp, textp, line);
}
