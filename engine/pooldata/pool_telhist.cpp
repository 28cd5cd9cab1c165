/*
** Pool history files: version lines, the header and history record
** readers and their writers (see pool_telhist.h).
*/
#include "engine/pooldata/pool_telhist.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/pooldata/pool_conn.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_kvr.h"
#include "engine/pooldata/pool_rpi.h"
#include "engine/pooldata/poolpipe.h"
#include "engine/pooldata/pool_ldp.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"
#include "sys/sys_internal.h"

// A record is a 6-byte pool number, twelve cells and 2 further bytes, which is why cell arithmetic
// takes 8 off the length and starts at offset 6. Format 0 gives 8 + 12 * 17 = 212 and format 1
// gives 8 + 12 * 20 = 248.
const int TELHIST__LRECL[3] = {212, 248, -1};
const int TELHIST__OFFSET[3] = {0, 0, -1};
// The 50 bytes are the sum of the field widths that the header reader and writer walk through: 6 +
// 5 + 4 + 4 + 5 + 3 + 12 + 9 + 2.
const int TELHIST_HEADER_LRECL[2] = {50, -1};
const int TELHIST_HEADER_OFFSET[2] = {0, -1};

namespace {

enum { AG_GNMA = 0, AG_FHLMC = 2, AG_GNM2 = 7 };

// Turns the YYYYMMDD as-of date into an absolute month, year * 12 plus a zero-based month, so
// months compare and subtract as plain integers. 19920115 gives 1992 * 12 + 1 - 1 = 23904.
long asof_abs(const MPL *m)
{
    const long d = m->mpl_asof_date;
    return (d / 10000) * 12 + (d / 100) % 100 - 1;
}

/* Cell width of a data format. */
int cell_width(int format) { return (TELHIST__LRECL[format] - 8) / 12; }

bool dir_absent_text(const char *d) { return !d || !*d; }

// A null slot and any version other than 1 are read as format 0, so the result is a valid argument
// for cell_width.
int slot_format(const MPL_FILE *f) { return f && f->mplf_version == 1 ? 1 : 0; }

/* Writes text into a fixed field: cut at the width, the point dropped. */
void put_digits(char *dst, int width, const char *text)
{
    // No terminator is written and a short text leaves the rest of the field untouched, so callers
    // blank the buffer first. The readers imply the decimal point by position: 7.5 printed with
    // %6.3f is " 7.500" and is stored as " 7500".
    int k = 0;
    for (const char *p = text; *p && k < width; p++)
        if (*p != '.') dst[k++] = *p;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Version lines                                                       */
/* ------------------------------------------------------------------ */

int telhist_parse_version(const char *rec, size_t len, int *formatp, int *flagp, int *month_countp)
{
    // The zeros stand where a pool number would be. "000000001012" parses as format 1, flag 0 and
    // 12 months. When the test fails the outputs are left as they were.
    if (len < 12 || memcmp(rec, "000000", 6) != 0) return 1;
    const char *cur = rec + 6;
    *formatp = (int)pool_parse_long(&cur, 3);
    *flagp = (int)pool_parse_long(&cur, 1);
    *month_countp = (int)pool_parse_long(&cur, 2);
    return 0;
}

int telhist_version_from_file(MPL *m, MPL_FILE *f)
{
    char path[MPL_DATADIR_SIZE + 128];
    FILE *fp = pool_mplfile_path(f, path, sizeof path) ? nullptr : pool_mpl_fopen(m, path, f->mplf_mode);
    if (!fp) {
        pool_mpl_msgf(m, "can't open file %s", path);
        return 1;
    }
    char head[31];
    const size_t got = pool_fread(head, 1, 30, fp, 0);
    norvasys_io()->io_fclose(fp);
    // A file shorter than 30 bytes gets a text that matches neither the POOLPIPE mark nor a
    // version record, so it ends up as format 0 even if its few bytes were a version record.
    if (got < 30) snprintf(head, sizeof head, "XXXXXXX");
    head[30] = '\0';
    if (memcmp(head, "! POOLPIPE: ", 12) == 0) {
        f->mplf_poolpipe = 1;
        return 0;
    }
    // A slot already marked as POOLPIPE keeps that mark when the file's opening text does not show
    // it, and its version fields are not touched.
    if (f->mplf_poolpipe) return 0;
    int format = 0, flag = 0, count = 0;
    // The length is taken with strlen, so a NUL byte among the first 12 makes the text too short
    // to count as a version record.
    if (telhist_parse_version(head, strlen(head), &format, &flag, &count) == 0) {
        f->mplf_version = format;
        f->mplf_scrambled = (unsigned char)flag;
        f->mplf_month_count = (unsigned char)count;
    } else {
        // Only the version is reset here; the scrambling flag and month count keep the values the
        // slot had.
        f->mplf_version = 0;
    }
    return 0;
}

int telhist_format_version(MPL *m, MPL_FILE *f)
{
    if (telhist_version_from_file(m, f) != 0) return 1;
    if (f->mplf_poolpipe) return 0;
    // The as-of date decides only when no version was found or it was 0, so a file that states a
    // nonzero format is believed. Without this step the 20-byte cells would be cut at 17 bytes and
    // every cell after the first would be misaligned.
    if (f->mplf_version == 0 && f->mplf_agency == AG_FHLMC && asof_abs(m) >= 1992 * 12) f->mplf_version = 1;
    if (f->mplf_version == 0 || f->mplf_version == 1) return 0;
    pool_mpl_msgf(m, "MBSPOOL data format %d not supported in this version", f->mplf_version);
    return 1;
}

int telhist_header_format_version(MPL *m, MPL_FILE *f)
{
    if (telhist_version_from_file(m, f) != 0) return 1;
    // A POOLPIPE file has no fixed header records, so its version is not checked.
    if (f->mplf_poolpipe || f->mplf_version == 0) return 0;
    pool_mpl_msgf(m, "MBSPOOL header format %d not supported in this version", f->mplf_version);
    return 1;
}

/* ------------------------------------------------------------------ */
/* Readers                                                             */
/* ------------------------------------------------------------------ */

void pool_read_mpl_telhist_header(MPL *m, const char *rec)
{
    // The fields have no separators: each parse moves the cursor by its width, so the order and
    // widths of these calls are the record layout and must match pool_write_telhist_header.
    const char *cur = rec;
    m->mpl_poolnum_value = pool_parse_long(&cur, 6);
    // Two integer digits and three decimals with the point implied: "07500" is 7.5.
    m->mpl_curnet = pool_parse_dbl(&cur, 2, 3);
    m->mpl_issue_mo = month_calc_yymm((int)pool_parse_long(&cur, 4));
    m->mpl_mature_mo = month_calc_yymm((int)pool_parse_long(&cur, 4));
    m->mpl_origwac = pool_parse_dbl(&cur, 2, 3);
    m->mpl_origwam = (int)pool_parse_long(&cur, 3);
    m->mpl_factor_origbal = pool_parse_dbl(&cur, 10, 2);
    pool_read_str(&cur, m->mpl_cusip, 9);
    char type[3];
    pool_read_str(&cur, type, 2);
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%s", type);
    // For FHLMC the pool type comes from the pool number rather than the record: "360123" gives
    // "36", while "A12345" gives "A1" and, starting with a letter, becomes "GO". The record's own
    // type serves only to set the state to "GG", so that test must come before the type is
    // overwritten.
    if (m->mpl_agency == AG_FHLMC) {
        if (strcmp(type, "GG") == 0 && m->mpl_state) snprintf(m->mpl_state, 6, "GG");
        snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%.2s", m->mpl_poolnum);
        if (isalpha((unsigned char)m->mpl_pooltype[0])) snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "GO");
    }
}

int pool_get_telhist_header(MPL *m, MPL_FILE *f)
{
    char *rec = pool_ffsearch_mplfile(m, f);
    if (!rec) return 2;
    pool_read_mpl_telhist_header(m, rec);
    // The search hands over an allocated record. The parsed values have been copied into the
    // connection, so it can be released here.
    norvasys_free(rec, 0, nullptr, errdie);
    return 0;
}

void pool_read_telhist_cell(MPL *, MPL_FILE *f, const char *cell, double *factorp, double *wacp, int *wamp,
                            int *walap)
{
    // The factor is one integer digit and eight decimals, so "098765432" is 0.98765432. A format-0
    // cell ends after the WAM, and reading a WALA there would take digits of the next cell; 999
    // marks it as not given.
    const char *cur = cell;
    *factorp = pool_parse_dbl(&cur, 1, 8);
    *wacp = pool_parse_dbl(&cur, 2, 3);
    *wamp = (int)pool_parse_long(&cur, 3);
    *walap = slot_format(f) == 1 ? (int)pool_parse_long(&cur, 3) : 999;
}

void pool_read_telhist_rec(MPL *m, MPL_FILE *f, const char *rec, int n, int update)
{
    const int format = slot_format(f);
    const int width = cell_width(format);
    // The record has twelve cells, so a larger count would read past its end; a count of zero or
    // less reads nothing and leaves the vectors alone.
    if (n > 12) n = 12;
    if (n < 0) n = 0;
    const bool gnma = (m->mpl_agency == AG_GNMA || m->mpl_agency == AG_GNM2) && format == 0;
    /* Format-0 GNMA files carry the age in one cell: WAC 99.xxx. */
    int coded = -1;
    double code_wac = 0.0;
    if (gnma)
        for (int j = 0; j < 12 && coded < 0; j++) {
            // Skips the pool number, the earlier cells and this cell's 9-digit factor to land on
            // its WAC. All twelve cells are scanned, not just the first n, because the code may
            // sit in a later month.
            const char *cur = rec + 6 + j * width + 9;
            const double wac = pool_parse_dbl(&cur, 2, 3);
            /* A cell of any other value (out of range or not a number) is
            ** no age code. */
            if (wac >= 99.0 && wac < 100.0) {
                coded = j;
                code_wac = wac;
            }
        }
    // Without a slot there is no month count, and zero factors then stay zero.
    const int month_count = f ? f->mplf_month_count : 0;
    double factor = 0, wac = 0;
    int wam = 0, wala = 999;
    for (int i = 0; i < n; i++) {
        pool_read_telhist_cell(m, f, rec + 6 + i * width, &factor, &wac, &wam, &wala);
        // A factor above 2 is replaced by 1. The stored minimum 0.00000001 becomes 1e-20,
        // practically nothing but still distinct from the zero of an empty cell. A zero also
        // becomes 1e-20 when a later month is covered: with a count of 5, cells 0 to 3 are changed
        // and cell 4 keeps its zero.
        if (factor > 2.0) factor = 1.0;
        else if (factor == 0.00000001) factor = 1e-20;
        else if (factor < 0.00000001 && month_count > i + 1) factor = 1e-20;
        // Undoes the coding of pool_write_patched_wala and moves the age to this cell's month.
        // With 99.038 in cell 0, cell 4 gets 38 + 4 - 0 - 12 = 30. Adding 0.5 before the
        // truncation absorbs the binary error of the WAC.
        if (gnma)
            wala = coded < 0 ? 999 : (int)std::trunc((code_wac - 99.0) * 1000.0 + 0.5) + i - coded - 12;
        // The record runs from January forward and the vectors from the latest month back: with n
        // = 5, January lands at index 4 and May at index 0.
        const int at = n - 1 - i;
        if (m->mpl_v_factor) m->mpl_v_factor[at] = factor;
        if (m->mpl_hist_detail) {
            if (m->mpl_v_wac) m->mpl_v_wac[at] = wac;
            if (m->mpl_v_wam) m->mpl_v_wam[at] = wam;
            if (m->mpl_v_wala) m->mpl_v_wala[at] = wala;
        }
    }
    // The locals still hold the last cell read, which is the latest month. With no cells read, the
    // current values stay unchanged.
    if (update && n > 0) {
        m->mpl_curwac = wac;
        m->mpl_curwam = wam;
        m->mpl_curwala = wala;
        // A positive WAM is restated as of its reference month, or the issue month if none is set,
        // by adding back the months elapsed: 340 read 20 months after the reference becomes 360.
        const long ref = m->mpl_wam_mon ? m->mpl_wam_mon : m->mpl_issue_mo;
        if (m->mpl_curwam > 0) m->mpl_curwam = (int)(wam + m->mpl_asof_mon - ref);
    }
    m->mpl_n_factors = n;
}

void pool_read_telhist(MPL *m, MPL_FILE *f, const char *rec)
{
    // The month of the as-of date is the number of cells to read: 20240531 reads January to May,
    // so May supplies the current values.
    pool_read_telhist_rec(m, f, rec, (int)((m->mpl_asof_date / 100) % 100), 1);
}

/* ------------------------------------------------------------------ */
/* Writers                                                             */
/* ------------------------------------------------------------------ */

int pool_write_telhist_header(MPL *m, int format, char *buf, size_t size)
{
    // The size must include the terminator, so 51 bytes is the least that passes. Testing the
    // format first keeps the -1 table end from being used as a length.
    if (format != 0 || size < (size_t)TELHIST_HEADER_LRECL[0] + 1) return 1;
    const int len = TELHIST_HEADER_LRECL[format];
    // Blanks the whole record first, so a missing or short field stays as spaces.
    memset(buf, ' ', (size_t)len);
    buf[len] = '\0';
    char t[64];
    put_digits(buf, 6, m->mpl_poolnum);
    snprintf(t, sizeof t, "%6.3f", m->mpl_curnet);
    put_digits(buf + 6, 5, t);
    // Padding to four digits keeps the leading zero of the years 00 to 09: May 2003 is "0305", not
    // "305", which would shift within the field.
    snprintf(t, sizeof t, "%4.4ld", (long)conv_mon_yymm((int)m->mpl_issue_mo));
    put_digits(buf + 11, 4, t);
    snprintf(t, sizeof t, "%4.4ld", (long)conv_mon_yymm((int)m->mpl_mature_mo));
    put_digits(buf + 15, 4, t);
    snprintf(t, sizeof t, "%6.3f", m->mpl_origwac);
    put_digits(buf + 19, 5, t);
    snprintf(t, sizeof t, "%3.3d", m->mpl_origwam);
    put_digits(buf + 24, 3, t);
    // Thirteen characters less the point fill the 12-byte field exactly, which leaves room for ten
    // integer digits.
    snprintf(t, sizeof t, "%13.2f", m->mpl_factor_origbal);
    put_digits(buf + 27, 12, t);
    // The CUSIP is copied only at its full nine characters and the type only from two up, so the
    // memcpy calls never read past a shorter string.
    if (strlen(m->mpl_cusip) == 9) memcpy(buf + 39, m->mpl_cusip, 9);
    if (strlen(m->mpl_pooltype) >= 2) memcpy(buf + 48, m->mpl_pooltype, 2);
    return 0;
}

int pool_write_telhist_cell(MPL *m, int format, char *cell, size_t size, int wam, int wala, double factor, double wac)
{
    // Must come before cell_width, which uses the format as a table index.
    if (format != 0 && format != 1) {
        pool_mpl_msgf(m, "HISTORY data format %d not supported in this version", format);
        return 1;
    }
    const int width = cell_width(format);
    if (size < (size_t)width + 1) return 1;
    memset(cell, ' ', (size_t)width);
    cell[width] = '\0';
    // A negative factor is stored as zero, while zero and tiny positive factors are stored as
    // 0.00000001. The cell thus stays nonzero, and a reader that takes a zero factor as the end of
    // the data still counts the month.
    if (factor < 0) factor = 0;
    else if (factor < 0.00000001) factor = 0.00000001;
    char t[64];
    snprintf(t, sizeof t, "%10.8f", factor);
    put_digits(cell, 9, t);
    snprintf(t, sizeof t, "%6.3f", wac);
    put_digits(cell + 9, 5, t);
    snprintf(t, sizeof t, "%3.3d", wam);
    put_digits(cell + 14, 3, t);
    if (format == 1) {
        // A negative WALA is written as 999, the value the reader also returns when a cell has no
        // WALA.
        snprintf(t, sizeof t, "%3.3d", wala < 0 ? 999 : wala);
        put_digits(cell + 17, 3, t);
    }
    return 0;
}

void pool_write_patched_wala(MPL *, char *rec, int month, int age)
{
    // The layout is fixed to 17-byte cells, so the record must be a format-0 one of full length;
    // it is changed in place.
    const int width = cell_width(0);
    for (int k = 1; k <= 12; k++) {
        char *wacp = rec + 6 + (k - 1) * width + 9;
        const char *cur = wacp;
        const double wac = pool_parse_dbl(&cur, 2, 3);
        // Cells with an ordinary WAC are passed over so that no real rate is overwritten. If all
        // twelve hold one, the record stays unchanged. A value that is not a number is passed over
        // too.
        if (!(wac > 90 || wac <= 0)) continue;
        // The code is the age at cell k plus 12, which keeps it from going negative for a young
        // pool coded in an early cell. Age 30 at month 5, coded in cell 1, gives 30 + 1 - 5 + 12 =
        // 38, stored as "99038".
        const int code = age + k - month + 12;
        /* The code is three digits of the WAC field: an age it cannot
        ** carry leaves the record as it is. */
        if (code < 0 || code > 999) return;
        char t[8];
        snprintf(t, sizeof t, "99%03d", code);
        // Copies the five digits without the terminator, which would overwrite the first digit of
        // the WAM.
        memcpy(wacp, t, 5);
        return;
    }
}

/* ------------------------------------------------------------------ */
/* Multi-year history                                                  */
/* ------------------------------------------------------------------ */

namespace {

enum { AG_FNMA = 1, AG_FNEY = 94, AG_FHEY = 95 };

bool history_agency(int ag)
{
    return ag == AG_GNMA || ag == AG_GNM2 || ag == AG_FNMA || ag == AG_FHLMC || ag == AG_FNEY || ag == AG_FHEY;
}

std::string upper_unless_case_sensitive(std::string s)
{
    // Changes letters one byte at a time, so the length is kept and positions found in the result
    // also fit the original string.
    if (qelm_use_case_sensitive_path == 0)
        for (char &c : s) c = (char)toupper((unsigned char)c);
    return s;
}

std::string year_dir(const std::string &root, int year)
{
    char y[16];
    snprintf(y, sizeof y, "%4.4d", year);
    // Adds the slash only when the root lacks one; an empty root gives "/2024".
    return root + (!root.empty() && root.back() == '/' ? "" : "/") + y;
}

/* Applies the pool's record of a POOLPIPE slot, or reads the fixed record. */
void read_year_record(MPL *m, MPL_FILE *f, char *rec)
{
    // For a POOLPIPE slot the last entry of the pipe chain is applied and rec is not looked at, so
    // callers may pass null.
    if (f->mplf_poolpipe) {
        POOLPIPE *pp = f->mplf_pipes;
        while (pp && pp->pp_next) pp = pp->pp_next;
        if (pp) pool_rpi_to_mpl_maybe_ovr(m, pp->pp_rpip, 0);
        return;
    }
    // Reads the full year without update: January is then at index 11 and December at 0, whatever
    // the as-of month, and the current WAC, WAM and WALA are kept.
    pool_read_telhist_rec(m, f, rec, 12, 0);
}

} // namespace

void telhist_read_kvr_arm_info(MPL *m, int yymm)
{
    // mpl_arm_access is the state of the request: 1 is pending and 2 in progress. It goes back to
    // 1 when the month has no file, and a POOLPIPE file ends it at 3 when the pool is found or 0
    // when it is not.
    if (m->mpl_arm_access != 1) return;
    const int source = m->mpl_source;
    const std::string dir = m->mpl_datadir ? m->mpl_datadir : "";
    m->mpl_arm_access = 2;
    m->mpl_source = 3;
    /* The directory ends with the year: it becomes the month's folder. */
    const int year = month_calc_yymm(yymm) / 12;
    char tail[32];
    snprintf(tail, sizeof tail, "%4.4d/%4.4d", year, yymm);
    // The last four characters are taken for a year without a check. A directory ending in "/2023"
    // with month 2405 becomes one ending in "/2024/2405".
    const std::string month_dir = (dir.size() >= 4 ? dir.substr(0, dir.size() - 4) : std::string()) + tail;
    pool_mpl_set_datadir(m, month_dir.c_str());
    // Releases the terms already held, so a caller that wants to keep its list must detach it
    // first, as telhist does.
    pool_free_armp(&m->mpl_armp);
    MPL_FILE *f = pool_get_mplfile(m, 1);
    if (!f) {
        m->mpl_arm_access = 1;
    } else if (f->mplf_poolpipe) {
        m->mpl_arm_access = 0;
        if (pool_ffsearch_mplfile(m, f)) {
            read_year_record(m, f, nullptr);
            m->mpl_arm_access = 3;
        }
    } else {
        pool_get_kvr_arm(m, f);
    }
    pool_mpl_set_datadir(m, dir.c_str());
    m->mpl_source = source;
}

int telhist(MPL *m, long date, int k, int s)
{
    const long first = (date / 10000) * 12 + (date / 100) % 100 - 1;
    // Nothing is read when even the last requested month is not after the issue month; the output
    // vectors are then left untouched.
    if (k <= 0 || first + k - 1 <= m->mpl_issue_mo) return 0;
    if (dir_absent_text(m->mpl_hist_dir)) return 5;
    const std::string root = m->mpl_hist_dir; /* the host's directory, as written */

    // These fields steer the file lookup and are changed for each year, so they are saved here and
    // put back after the loop.
    const int source = m->mpl_source, access = m->mpl_access_flag;
    const long asof_mon = m->mpl_asof_mon, asof_date = m->mpl_asof_date;
    const char tape = m->mpl_tape;
    const std::string dir = m->mpl_datadir ? m->mpl_datadir : "";
    const bool had_dir = m->mpl_datadir != nullptr;
    m->mpl_source = 31;
    m->mpl_access_flag = 0;
    m->mpl_tape = 'C';

    /* The output vectors hold mpl_n_hist + 12 entries: a position outside
    ** them is not written. */
    const int cap = m->mpl_h_factor ? m->mpl_n_hist + 12 : 0;
    // Output runs downwards while time runs forwards. For five months from November 2022 with s =
    // 5, the 2022 file fills indexes 4 and 3 and the 2023 file 2, 1 and 0.
    int pos = s - 1, left = k, result = 0;
    long mon = first;
    while (left > 0) {
        const int year = (int)(mon / 12);
        pool_mpl_set_datadir(m, year_dir(root, year).c_str());
        m->mpl_asof_mon = mon;
        m->mpl_asof_date = (long)year * 10000 + (mon % 12 + 1) * 100 + 1;
        // Months taken from this year's file: from November (mon % 12 = 10) at most 12 - 10 = 2,
        // and never more than are still wanted.
        const int in_year = std::min(left, (int)(12 - mon % 12));
        MPL_FILE *f = pool_get_mplfile(m, 1);
        if (!f) {
            // A missing year does not stop the loop. Its output entries are skipped unchanged, the
            // later years still land at their right indexes, and the call returns 5.
            pool_mpl_msgf(m, "ERROR: telerate hist file for %d not found\n", year);
            left -= in_year;
            pos -= in_year;
            result = 5;
            mon += in_year;
            continue;
        }
        // Clears the previous year's factors, so a pool that is absent from this year's file
        // yields zeros instead of repeating them.
        if (m->mpl_v_factor) memset(m->mpl_v_factor, 0, MPL_N_FACTORS * sizeof(double));
        if (char *rec = pool_ffsearch_mplfile(m, f)) {
            if (history_agency(m->mpl_agency)) read_year_record(m, f, rec);
            norvasys_free(rec, 0, nullptr, errdie);
        }
        if (m->mpl_want[0] == 2 && m->mpl_hist_detail && m->mpl_agency == AG_GNM2) {
            MPL_ARM *arm = m->mpl_armp;
            const int arm_access = m->mpl_arm_access;
            // Detaches the caller's ARM terms, because telhist_read_kvr_arm_info frees whatever
            // list the connection holds. What the loop leaves behind is freed before the saved
            // pointer is put back.
            m->mpl_armp = nullptr;
            for (int mm = (int)(mon % 12) + in_year - 1; mm >= (int)(mon % 12); mm--) {
                // Set again for each month, since the call ignores any other state and leaves a
                // different one behind.
                m->mpl_arm_access = 1;
                telhist_read_kvr_arm_info(m, conv_mon_yymm(year * 12 + mm));
            }
            pool_free_armp(&m->mpl_armp);
            m->mpl_armp = arm;
            m->mpl_arm_access = arm_access;
        }
        for (int i = 0; i < in_year; i++, pos--, left--) {
            const int mm = (int)(mon % 12) + i;
            // The loop header still moves pos and left, so skipping an entry outside the vectors
            // does not shift the ones after it.
            if (pos < 0 || pos >= cap) continue;
            // Index 11 - mm picks calendar month mm from the latest-first vector: January (0) is
            // at 11 and December (11) at 0.
            m->mpl_h_factor[pos] = m->mpl_v_factor[11 - mm];
            if (m->mpl_hist_detail && m->mpl_v_wac) {
                m->mpl_h_wac[pos] = m->mpl_v_wac[11 - mm];
                m->mpl_h_net[pos] = m->mpl_v_net[11 - mm];
                m->mpl_h_wam[pos] = m->mpl_v_wam[11 - mm];
                m->mpl_h_wala[pos] = m->mpl_v_wala[11 - mm];
            }
        }
        mon += in_year;
    }
    m->mpl_source = source;
    m->mpl_access_flag = access;
    m->mpl_asof_mon = asof_mon;
    m->mpl_asof_date = asof_date;
    m->mpl_tape = tape;
    // If there was no directory at the start, the buffer allocated since is emptied rather than
    // freed.
    if (had_dir) pool_mpl_set_datadir(m, dir.c_str());
    else if (m->mpl_datadir) m->mpl_datadir[0] = '\0';
    return result;
}

int pool_latest_telhist_yymm(int agency, const char *dir, int year, char tape)
{
    // Answers for the early years without opening a connection or a file.
    if (year < 1995) return 12;
    MPL *m = pool_init_conn(nullptr);
    if (!m) return 0;
    // The search needs some pool number, though no particular pool is wanted.
    snprintf(m->mpl_poolnum, sizeof m->mpl_poolnum, "123456");
    std::string d = dir ? dir : "";
    char y[16];
    snprintf(y, sizeof y, "%4.4d", year);
    d += (!d.empty() && d.back() == '/' ? "" : "/") + std::string(y);
    for (char &c : d) c = (char)toupper((unsigned char)c);
    pool_mpl_set_datadir(m, d.c_str());
    m->mpl_source = 4;
    m->mpl_agency = agency;
    m->mpl_access_flag = 3;
    m->mpl_asof_mon = (long)year * 12;
    m->mpl_asof_date = (long)year * 10000 + 101;
    m->mpl_tape = tape == 'A' || tape == 'B' || tape == 'C' ? tape : 'C';
    int result = 0;
    MPL_FILE *f = pool_get_mplfile(m, 1);
    char *rec = f ? pool_ffsearch_mplfile(m, f) : nullptr;
    if (rec && f->mplf_poolpipe) {
        /* A POOLPIPE history file carries its cells as POOLPIPE fields. */
        norvasys_free(rec, 0, nullptr, errdie);
        rec = nullptr;
        read_year_record(m, f, nullptr);
    }
    bool counted = false;
    // The search may return the version record itself. Its month count, already in the slot, is
    // then the answer; with a count of zero a second search asks for a record whose cells can be
    // counted.
    if (rec && strncmp(rec, "000000", 6) == 0) {
        result = f->mplf_month_count;
        counted = result != 0;
        if (!counted) {
            norvasys_free(rec, 0, nullptr, errdie);
            rec = pool_ffsearch_mplfile(m, f);
        }
    }
    if (rec && !counted) {
        const int width = cell_width(slot_format(f));
        result = 0;
        for (int i = 0; i < 12; i++) {
            double factor, wac;
            int wam, wala;
            pool_read_telhist_cell(m, f, rec + 6 + i * width, &factor, &wac, &wam, &wala);
            // The first zero factor ends the covered months. The cells are read raw here, so a
            // stored 0.00000001 still counts as a month.
            if (factor == 0.0) break;
            result++;
        }
    }
    if (rec || counted) {
        if (year == 1995 && result < 5) result = 5;
    }
    if (rec) norvasys_free(rec, 0, nullptr, errdie);
    pool_fini_conn(&m);
    return result;
}

/* ------------------------------------------------------------------ */
/* One pool's terms and history                                        */
/* ------------------------------------------------------------------ */

namespace {

/* Applies the pool's record of a POOLPIPE slot: false when the slot is a
** fixed-record one. */
bool apply_pipe_record(MPL *m, MPL_FILE *f)
{
    // Returning true means the slot is POOLPIPE, even if its chain is empty; callers use false as
    // the cue to parse the fixed record.
    if (!f->mplf_poolpipe) return false;
    POOLPIPE *pp = f->mplf_pipes;
    while (pp && pp->pp_next) pp = pp->pp_next;
    if (pp) pool_rpi_to_mpl_maybe_ovr(m, pp->pp_rpip, 0);
    return true;
}

/* Searches the slot for the pool: the record (the caller frees it), none. */
char *search_pool(MPL *m, MPL_FILE *f) { return f ? pool_ffsearch_mplfile(m, f) : nullptr; }

void drop_rec(char **recp)
{
    // The pointer is cleared after the release, so dropping the same record twice does no harm.
    if (*recp) norvasys_free(*recp, 0, nullptr, errdie);
    *recp = nullptr;
}

/* An ARM stage with its terms read (the connection always has a first,
** empty one). */
bool has_arm_terms(const MPL *m) { return m->mpl_armp && m->mpl_armp->mplarm_margin != 8888888.0; }

std::string with_year(const std::string &root, long absmon)
{
    char t[32];
    // The slash is always added, so the root must not end in one. Month 24293 gives "/2024",
    // because 24293 / 12 is 2024.
    snprintf(t, sizeof t, "/%4.4ld", absmon / 12);
    return root + t;
}

/* The ".HD3" supplement of the pool, applied from its POOLPIPE file. */
void read_hd3(MPL *m)
{
    const int source = m->mpl_source, access = m->mpl_access_flag;
    m->mpl_source = 38;
    m->mpl_access_flag = 0;
    MPL_FILE *f = pool_get_mplfile(m, 1);
    char *rec = search_pool(m, f);
    // A non-null record serves as the sign that the pool was found; a record from a fixed-record
    // file is released without being applied.
    if (rec) apply_pipe_record(m, f);
    drop_rec(&rec);
    m->mpl_source = source;
    m->mpl_access_flag = access;
}

void read_loandata_items(MPL *m)
{
    // For these three items the first usable entry wins. One with a zero value or no text does not
    // set its flag, so a later entry of the same name can still supply it.
    bool paid = false, ext = false, multi = false;
    for (LOANDATA *ld = m->mpl_ldp; ld; ld = ld->ld_next) {
        const char *name = ld->ld_name;
        if (!paid && strcmp(name, "PAIDDOWNDATE") == 0 && ld->ld_isnum && ld->ld_value > 0) {
            m->mpl_paiddown_date = (long)ld->ld_value;
            paid = true;
        } else if (!ext && strcmp(name, "EXT_INDEX_NAME") == 0 && ld->ld_text) {
            // The connection owns this name, so the old copy is freed before the new one takes its
            // place.
            if (m->mpl_ext_index_name) norvasys_free(m->mpl_ext_index_name, 0, nullptr, errdie);
            m->mpl_ext_index_name = norvasys_cpymalloc(ld->ld_text, nullptr, errdie);
            ext = true;
        } else if (!multi && strcmp(name, "MULTIFAMILY") == 0 && ld->ld_isnum && ld->ld_value > 0) {
            m->mpl_multifamily = (int)ld->ld_value;
            multi = true;
        } else if (strcmp(name, "UMBS") == 0 && ld->ld_text && strcmp(ld->ld_text, "Y") == 0) {
            m->mpl_umbs = 1;
        }
    }
}

/* The monthly supplement passes, geographic, QTL, BO, PRG and WWW. */
void supplement_passes(MPL *m, const std::string &root)
{
    struct Pass {
        int want;
        int *state, *back;
        // The first source number is used when the month tried is the issue month, the second for
        // other months.
        int src_issue, src_month;
        bool geo, www;
    } passes[] = {
        {m->mpl_want[1], &m->mpl_geo_access, &m->mpl_geo_back, 42, 3, true, false},
        {m->mpl_want[3], &m->mpl_qtl_access, &m->mpl_qtl_lag, 43, 39, false, false},
        {m->mpl_want[4], &m->mpl_bo_access, &m->mpl_bo_lag, 41, 40, false, false},
        {m->mpl_want[5], &m->mpl_prg_access, &m->mpl_prg_lag, 45, 44, false, false},
        {m->mpl_want[6], &m->mpl_www_access, nullptr, 0, 46, false, true},
    };
    const int source = m->mpl_source;
    for (Pass &p : passes) {
        // A supplement that is not wanted ends in state 4 if it was still pending, else 0, so the
        // request can be told from one never made.
        if (p.want != 2) {
            *p.state = *p.state == 1 ? 4 : 0;
            continue;
        }
        if (*p.state != 1) continue;
        // Most passes step back from the as-of month to the issue month until one has a file; the
        // WWW pass tries the as-of month alone.
        const long last = p.www ? m->mpl_asof_mon : m->mpl_issue_mo;
        for (long mon = m->mpl_asof_mon; mon >= last && *p.state != 3; mon--) {
            *p.state = 1;
            const bool at_issue = mon == m->mpl_issue_mo;
            if (p.www && at_issue) break;  /* no issue-month form */
            *p.state = 2;
            char t[32];
            snprintf(t, sizeof t, "/%4.4ld/%4.4d", mon / 12, conv_mon_yymm((int)mon));
            pool_mpl_set_datadir(m, (root + t).c_str());
            m->mpl_source = at_issue ? p.src_issue : p.src_month;
            MPL_FILE *f = pool_get_mplfile(m, 1);
            if (!f) {
                *p.state = 1;
                // Counts the months stepped back: if the as-of month has no file and the month
                // before it does, the counter goes up by one.
                if (p.back) ++*p.back;
                continue;
            }
            // A fixed-record geographic file ends the walk only when the read returns a positive
            // result; otherwise the month counts as missing and the walk goes on.
            if (p.geo && !f->mplf_poolpipe) {
                *p.state = pool_get_kvr_geo(m, f) > 0 ? 3 : 2;
                if (*p.state != 3) {
                    *p.state = 1;
                    if (p.back) ++*p.back;
                }
                continue;
            }
            *p.state = 3;
            // The state is already 3 at this point, so a file that exists ends the walk even when
            // the pool is not in it.
            char *rec = search_pool(m, f);
            if (rec) apply_pipe_record(m, f);
            drop_rec(&rec);
        }
    }
    // Only the source is put back; the directory still points at the last month tried, and the
    // caller restores it.
    m->mpl_source = source;
}

} // namespace

int pool_get_telhist(MPL *m, MPL_FILE *)
{
    const int source = m->mpl_source, access = m->mpl_access_flag;
    const bool had_dir = m->mpl_datadir != nullptr;
    const std::string dir = had_dir ? m->mpl_datadir : "";
    char *rec = nullptr;
    // Each return from here on goes through this step, which frees the record in hand and restores
    // the connection's lookup fields. A new exit must use it too.
    auto finish = [&](int rc) {
        drop_rec(&rec);
        m->mpl_source = source;
        m->mpl_access_flag = access;
        if (had_dir) pool_mpl_set_datadir(m, dir.c_str());
        else if (m->mpl_datadir) m->mpl_datadir[0] = '\0';
        return rc;
    };
    m->mpl_source = 32;

    /* The history root: the directory cut after its pool-data folder. */
    const std::string up = upper_unless_case_sensitive(dir);
    size_t cut = std::string::npos;
    // The names are tried in this order and the last occurrence of the first one found decides, so
    // "/d/HISTORY/2024" is cut to "/d/HISTORY". "O:" counts only when none of them occurs.
    for (const char *name : {"MBSPOOLS", "mbspools", "HISTORY", "TELHIST"}) {
        const size_t at = up.rfind(name);
        if (at != std::string::npos) {
            cut = at + strlen(name);
            break;
        }
    }
    if (cut == std::string::npos) {
        const size_t at = up.find("O:");
        if (at != std::string::npos) cut = at + 2;
    }
    if (cut == std::string::npos) {
        pool_mpl_msgf(m, "ERROR: bad path for HISTORY, %s\n", dir.c_str());
        return finish(27);
    }
    const std::string root = dir.substr(0, cut); /* the host's directory keeps its case */
    pool_mpl_set_datadir(m, root.c_str());

    MPL_FILE *f = pool_get_mplfile(m, 1);
    if (!f) return finish(13);
    int result = 0;
    bool header_missing = false, supplement = false;
    rec = search_pool(m, f);
    if (rec) {
        if (!apply_pipe_record(m, f)) pool_read_mpl_telhist_header(m, rec);
        drop_rec(&rec);
        // Without an as-of month the pool is taken at issue, which also leads to the supplement
        // branch below.
        if (m->mpl_asof_mon == 0) {
            m->mpl_asof_mon = m->mpl_issue_mo;
            m->mpl_asof_date = (long)conv_yyyymmdd((int)m->mpl_issue_mo);
        }
        if (m->mpl_want[2] == 2) read_hd3(m);
        read_loandata_items(m);
        // At the issue month there is no history to look up yet, so the pool is completed from the
        // supplement file.
        if (m->mpl_asof_mon == m->mpl_issue_mo) {
            m->mpl_source = 36;
            m->mpl_access_flag = 0;
            supplement = true;
        }
    } else {
        result = 12;
        header_missing = true;
        if (m->mpl_access_flag == 4) m->mpl_access_flag = 3;
        supplement = true;
    }

    if (supplement) {
        m->mpl_source = 36;
        f = pool_get_mplfile(m, 0);
        if (!f) return finish(12);
        // At issue the full balance is outstanding, so the latest factor is 1; it is set before
        // the search and holds even if the pool is not found.
        if (m->mpl_v_factor) m->mpl_v_factor[0] = 1.0;
        if (m->mpl_h_factor) m->mpl_h_factor[0] = 1.0;
        rec = search_pool(m, f);
        if (rec) {
            // The pipe data hangs on the slot and not on the returned record, so the record can be
            // freed before the data is applied.
            drop_rec(&rec);
            apply_pipe_record(m, f);
            if (m->mpl_agency == AG_FHLMC) {
                if (strcmp(m->mpl_pooltype, "GG") == 0 && m->mpl_state) snprintf(m->mpl_state, 6, "GG");
                if ((m->mpl_payment_delay == 0 && isalpha((unsigned char)m->mpl_pooltype[0])) ||
                    m->mpl_payment_delay == 45)
                    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "GO");
            }
            // The supplement describes a pool at issue, so for any other as-of month its terms are
            // applied but the result stays 2.
            if (m->mpl_asof_mon != m->mpl_issue_mo) {
                result = 2;
            } else {
                result = 0;
                // The pool had no header at first but is in the supplement, so the header file is
                // looked up once more: finding the pool there now gives 2, still not finding it
                // gives 0.
                if (header_missing) {
                    m->mpl_source = 32;
                    m->mpl_access_flag = 0;
                    MPL_FILE *h = pool_get_mplfile(m, 0);
                    if (!h) result = 13;
                    else if ((rec = search_pool(m, h)) != nullptr) result = 2;
                    drop_rec(&rec);
                }
            }
        }
        if (m->mpl_want[2] == 2) read_hd3(m);
        if (result != 0) return finish(result);
        m->mpl_geo_access = m->mpl_qtl_access = m->mpl_bo_access = m->mpl_prg_access = m->mpl_www_access = 1;
        pool_mpl_set_datadir(m, with_year(root, m->mpl_asof_mon).c_str());
        m->mpl_access_flag = 0;
        supplement_passes(m, root);
        return finish(result);
    }

    /* The year's history file. */
    m->mpl_source = source;
    if (m->mpl_v_factor) memset(m->mpl_v_factor, 0, MPL_N_FACTORS * sizeof(double));
    // A date before issue is moved up to the issue month, because the pool has no earlier cells.
    if (m->mpl_asof_mon < m->mpl_issue_mo) {
        m->mpl_asof_mon = m->mpl_issue_mo;
        m->mpl_asof_date = (long)conv_yyyymmdd((int)m->mpl_issue_mo);
    }
    pool_mpl_set_datadir(m, with_year(root, m->mpl_asof_mon).c_str());
    m->mpl_access_flag = 0;
    f = pool_get_mplfile(m, 1);
    if (!f && m->mpl_hist_fallback > 0) {
        // Steps back year by year, taking December as the as-of month, while that December is not
        // before the issue month. For March 2024 and an issue in June 2023, only December 2023 is
        // tried.
        for (long y = m->mpl_asof_mon / 12 - 1; !f && y * 12 + 11 >= m->mpl_issue_mo; y--) {
            m->mpl_asof_mon = y * 12 + 11;
            m->mpl_asof_date = y * 10000 + 1201;
            pool_mpl_set_datadir(m, with_year(root, m->mpl_asof_mon).c_str());
            f = pool_get_mplfile(m, 1);
        }
    }
    if (!f) return finish(3);
    rec = search_pool(m, f);
    if (!rec) {
        result = 2;
        // An absent pool with a known paydown date goes on to the supplements, and the call still
        // returns 2.
        if (m->mpl_paiddown_date <= 0) return finish(result);
    }
    // Cleared before the agency is checked, so an unsupported agency leaves no request pending.
    m->mpl_arm_access = m->mpl_geo_access = 0;
    m->mpl_qtl_access = m->mpl_bo_access = m->mpl_prg_access = m->mpl_www_access = 0;
    switch (m->mpl_agency) {
    case AG_GNMA:
    case AG_GNM2:
    case AG_FNMA:
    case AG_FHLMC:
        if (rec && !apply_pipe_record(m, f)) pool_read_telhist(m, f, rec);
        if (pool_is_arm_type(m->mpl_agency, m->mpl_pooltype) || has_arm_terms(m)) m->mpl_arm_access = 1;
        m->mpl_pooltype_idx = pool_type_index(m->mpl_agency, m->mpl_pooltype);
        if (m->mpl_tape == 'A' || m->mpl_tape == 'B') m->mpl_n_factors = 1;
        break;
    case AG_FNEY:
    case AG_FHEY:
        if (rec && !apply_pipe_record(m, f)) pool_read_telhist(m, f, rec);
        if (has_arm_terms(m)) m->mpl_arm_access = 1;
        break;
    default:
        return finish(22);
    }
    m->mpl_geo_access = m->mpl_qtl_access = m->mpl_bo_access = m->mpl_prg_access = m->mpl_www_access = 1;
    // Relies on the directory still ending with the four-digit year set above, because the call
    // cuts those characters off. It must therefore run before supplement_passes, which changes the
    // directory.
    if (m->mpl_arm_access == 1 && m->mpl_want[0] != 1)
        telhist_read_kvr_arm_info(m, conv_mon_yymm((int)m->mpl_asof_mon));
    supplement_passes(m, root);
    return finish(result);
}
