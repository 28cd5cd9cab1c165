/*
** Record files: reading a format (keyword lines and the field table).
**
** A format is read once, while a handle is opened, through a second,
** temporary handle (the format reader) that reads the format lines and
** decodes each row of the field table by the column positions of the
** table's header line, as fixed-position fields of its own.
*/
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "recfile/cryptool.h"
#include "recfile/datapipe_int.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

// A type's position here is its number: the row reader stores the position cmpclist finds straight
// into datafldfmt_reptype, and update_colwidths turns it back into text. Reordering or inserting a
// name changes the meaning of stored numbers and must go with the DP_REP_ constants.
const char *const dp_reptype_list[DP_N_REPTYPES + 1] = {
    "CHAR",   "INT", "FLOAT",    "YYYYMMDD", "IDFLOAT", "YYMM",    "YYMMDD", "MMYYDD",     "MMYY",   "MMDDYY",
    "YYYYMM", "MMDDYYYY", "BIN", "IDSFLOAT", "SINT",    "JULIAN",  "XLJULIAN", "YYYY_MM_DD", "MMYYYY", nullptr};

// Positions must match the KW_ constants below one for one, because the position found here is
// what keyword_line switches on. "=FORMAT" at position 16, for example, has to be KW_FORMAT. A new
// keyword goes into both lists at the same place.
const char *const dp_keyword_list[DP_N_KEYWORDS + 1] = {
    "=DATAPIPE_VERSION", "=N_DATA_FIELDS",    "=MAX_RECORD_LENGTH", "=MIN_RECORD_LENGTH", "=END_WITH_NEWLINE",
    "=SOFT_FLDPOS",      "=HNAME_DELIM",      "=NUM_WITH_CHAR_IS_NA", "=CLASSIC_CALCEXPR_FLDVAL", "=DB_TYPE",
    "=DB_SERVER",        "=DB_USER",          "=DB_PASSW",         "=DB_DATA",          "=DB_TABLE",
    "=DB_SELECT",        "=FORMAT",           "=SORT_FIELD",       "=SKIPIF",           "=SKIPLABEL",
    "=MAX_INSTNO",       "=VAR_RECLEN_FIELD", "=SUBSETNO_FIELD",   "=ENCRYKEY",         "=ENV",
    "=LOAD_LOOKUP_FILE", "=INDEX_FIELD",      "=FMT_ENCRYKEY",     "=END",              nullptr};

// Positions are used as plain numbers elsewhere: end_checks treats 2 and 3 (WAVG, DDWAVG) as
// needing a weight field, and 1 (SUM) as what that weight field must be. Position 0, MIX, is what
// a blank cell means.
const char *const dp_cl_accum_list[9] = {"MIX", "SUM", "WAVG", "DDWAVG", "STRCAT", "MAX", "MIN", "SAME", nullptr};
// Positions again serve as numbers: update_colwidths tests 1, 2 and 3 for BUCKET, SPREAD and GRID.
// A blank cell leaves 0, NONE.
const char *const dp_cl_by_list[5] = {"NONE", "BUCKET", "SPREAD", "GRID", nullptr};

namespace {

// Counted from 0 in the order of dp_keyword_list. No table ties the two together, so a shift in
// one of them would make a keyword act as its neighbour.
enum {
    KW_DATAPIPE_VERSION,
    KW_N_DATA_FIELDS,
    KW_MAX_RECORD_LENGTH,
    KW_MIN_RECORD_LENGTH,
    KW_END_WITH_NEWLINE,
    KW_SOFT_FLDPOS,
    KW_HNAME_DELIM,
    KW_NUM_WITH_CHAR_IS_NA,
    KW_CLASSIC_CALCEXPR_FLDVAL,
    KW_DB_TYPE,
    KW_DB_SERVER,
    KW_DB_USER,
    KW_DB_PASSW,
    KW_DB_DATA,
    KW_DB_TABLE,
    KW_DB_SELECT,
    KW_FORMAT,
    KW_SORT_FIELD,
    KW_SKIPIF,
    KW_SKIPLABEL,
    KW_MAX_INSTNO,
    KW_VAR_RECLEN_FIELD,
    KW_SUBSETNO_FIELD,
    KW_ENCRYKEY,
    KW_ENV,
    KW_LOAD_LOOKUP_FILE,
    KW_INDEX_FIELD,
    KW_FMT_ENCRYKEY,
    KW_END
};

/* The state of one format reading. */
struct FmtReader {
    // Receives the fields and settings, and is also the handle most errors are raised on.
    DATAPIPE *dpp = nullptr;    /* the handle being opened */
    // Holds the source position and the decoded cells of the current row. Its fields are the
    // columns of the table, so one field here is one property of a field in dpp.
    DATAPIPE *fmtdpp = nullptr; /* the format reader */
    const char *srcname = "";   /* the source's name in messages */
    const char *const *lines = nullptr; /* in-memory lines, or NULL */
    // Moves on only when the whole of a line has been delivered; until then line_off marks the
    // place inside it.
    size_t line_idx = 0;
    size_t line_off = 0; /* read so far of an in-memory line longer than the buffer */
    // 1 when the format stands at the top of the data itself, so that the data begin where the
    // format ends.
    int hdr_in_data = 0;
    // Set once the column header has been read. Before that, a line that is neither keyword nor
    // comment is an error; after it, such a line is a field row.
    int table_mode = 0;
    int n_fields_kw = 0; /* =N_DATA_FIELDS */
    int capacity = 0;    /* of the field table once made */
    // For each format column, the number of the reader's field that decodes it, or -1 when the
    // header line lacks the column. It has no initial value: read_column_header fills it before a
    // row is decoded.
    int colfld[DP_MAX_FMTNAMES];
    // Keys are in upper case, as the rows' names are stored that way, so lookups must use an
    // upper-cased word. Repeated names keep pointing at the first field.
    std::unordered_map<std::string, int> names; /* first field of each name */
    // True until the first line that is not a comment; "!" lines are kept as header comments only
    // while it holds.
    bool leading = true;
    // True between an =SKIPIF that held and the =SKIPLABEL carrying the same label.
    bool skipping = false;
    std::string skip_label;
    bool index_defined = false;
    char buf[DP_FMT_LINE_SIZE + 2];
    // Scratch space shared by the keyword parsers. The next parsed word overwrites it, so a word
    // needed for longer is copied out first.
    char word[DP_FMT_LINE_SIZE + 2];
};

// Columns the reader decodes as INT. This must agree with the columns asked for through cell_int,
// which gives its default for a value of another type.
bool col_is_int(int c)
{
    return c == DP_COL_SPOS || c == DP_COL_LENGTH || c == DP_COL_DECIMALS || c == DP_COL_VECTOR ||
           c == DP_COL_CL_BUCKET;
}

// The same agreement for cell_dbl: a column left out here would be decoded as text, and its number
// would silently become the default.
bool col_is_dbl(int c)
{
    return c == DP_COL_CL_SPREAD || c == DP_COL_CL_GRID_LO || c == DP_COL_CL_GRID_HI || c == DP_COL_CL_GRID_STEP;
}

/* Whole number as the standard conversion reads it (an optional sign and
** digits, the rest ignored), cut to 32 bits like atoi. */
int whole_number(const char *text) { return (int)strtol(text ? text : "", nullptr, 10); }

/* The leading decimal number of a text (an optional sign, digits and one
** point), 0 when there is none. Hex, exponent, "inf" and "nan" forms are
** no decimal numbers, so the standard conversion is given the prefix only. */
double leading_decimal(const char *text)
{
    std::string num;
    const char *s = text ? text : "";
    if (*s == '+' || *s == '-') num += *s++;
    bool point = false;
    // The scan stops at the second point or at the first other character: "1.1.3" gives 1.1 and
    // "1e5" gives 1.
    for (; (*s >= '0' && *s <= '9') || (*s == '.' && !point); s++) {
        if (*s == '.') point = true;
        num += *s;
    }
    // With no digits collected, as for an empty text or a lone sign, the conversion finds no
    // number and returns 0.
    return strtod(num.c_str(), nullptr);
}

/* ---- Physical and logical format lines ---- */

/* Reads one physical line (at most size - 1 bytes, through its line end)
** into buf. Returns its length, or -1 at the end of the source. */
int64_t read_physical(FmtReader &r, char *buf, int64_t size)
{
    // One character and the closing zero byte are the least that can be delivered.
    if (size < 2) return -1;
    if (r.lines) {
        // The array of lines ends with a NULL pointer. The index stays on it, so asking again
        // after the end gives -1 again.
        const char *line = r.lines[r.line_idx];
        if (!line) return -1;
        /* Each line is read as if it ended with a newline. A line longer
        ** than the buffer is read in parts, as from a file: the next read
        ** goes on with the rest of the same line. */
        const char *rest = line + r.line_off;
        size_t n = strlen(rest);
        // The line needs room for its text, a newline and the zero byte. With size 10, a line of 8
        // characters fits; one of 9 is delivered as 9 characters without a newline, and the next
        // call returns just the newline.
        if ((int64_t)n + 1 <= size - 1) {
            memcpy(buf, rest, n);
            buf[n] = '\n';
            buf[n + 1] = '\0';
            r.line_idx++;
            r.line_off = 0;
            return (int64_t)n + 1;
        }
        memcpy(buf, rest, (size_t)(size - 1));
        buf[size - 1] = '\0';
        // The index is left alone, so the next call goes on in the same line. The missing newline
        // is how the caller sees that the line was cut.
        r.line_off += (size_t)(size - 1);
        return size - 1;
    }
    DATAPIPE *f = r.fmtdpp;
    if (f->datapipe_fp) return dp_fgets_data(f, buf, size) > 0 ? (int64_t)strlen(buf) : -1;
    if (f->datapipe_data_mode == DP_DATA_STRING && f->datapipe_data_name) {
        /* A header at the top of a data text: the text's lines, read like a
        ** file's, unscrambled once a format key is set. */
        const char *text = f->datapipe_data_name;
        int64_t len = (int64_t)strlen(text);
        // The position lives in the reader handle between calls; dp_setup_datafmt takes it as the
        // start of the data once the format has been read.
        int64_t pos = f->datapipe_pos;
        if (pos >= len) return -1;
        int64_t n = 0;
        while (n < size - 1 && pos + n < len) {
            unsigned char c = (unsigned char)text[pos + n];
            // The byte's offset in the whole text goes into the transformation, not its place in
            // the line, so the position must stay exact. The newline test below has to look at the
            // byte after this step.
            if (f->datapipe_encrykey) cryp_transf(&c, 1, f->datapipe_crypt_tables, pos + n);
            buf[n++] = (char)c;
            if (c == '\n') break;
        }
        buf[n] = '\0';
        f->datapipe_pos = pos + n;
        return n;
    }
    return -1;
}

} // namespace

/* Reads one logical format line into r.buf: trimmed, continued over
** backslashes, ended by one newline. 1 when read, 0 at the end. */
static int dp_rdrec_fmtfile(FmtReader &r)
{
    // Counts logical lines: one continued over three physical lines adds 1. The call that finds
    // the end of the source adds 1 as well.
    r.dpp->datapipe_fmt_lineno++;
    char *buf = r.buf;
    const int64_t cap = DP_FMT_LINE_SIZE;
    int64_t n = read_physical(r, buf, cap);
    if (n < 0) return 0;
    int64_t len = (int64_t)strlen(buf);
    for (;;) {
        // The missing newline is left for the caller to judge: a full buffer means the line was
        // too long, a shorter one that the source ended without a newline.
        if (len == 0 || buf[len - 1] != '\n') return 1; /* too long, or the last line: as read */
        len = (int64_t)dp_trim_trailing(buf);
        if (len > 0 && buf[len - 1] == '\\') {
            buf[--len] = '\0';
            // Trimmed a second time, so blanks before the backslash are lost as well: "AB \"
            // followed by "CD" becomes "ABCD". Blanks at the start of the next line are kept.
            len = (int64_t)dp_trim_trailing(buf);
            // At least two bytes must be free, the least read_physical accepts. Without room, or
            // at the end of the source, the line is closed as it stands.
            if (len < cap - 1) {
                int64_t m = read_physical(r, buf + len, cap - len);
                if (m >= 0) {
                    len = (int64_t)strlen(buf);
                    // The joined text goes through the loop again, so the appended line may itself
                    // end with a backslash.
                    continue;
                }
            }
        }
        // Trimming took the line end away. It is put back because dp_pars_datafmt_file tells a
        // complete line from a cut one by it.
        buf[len] = '\n';
        buf[len + 1] = '\0';
        return 1;
    }
}

// Takes the next word between spaces and moves the cursor behind it. Only the space character
// separates words, not a tab. Returns the length kept, and 0 when no word is left, which is what
// ends the callers' loops.
int dp_pars_word(DATAPIPE *dpp, const char **cursorp, char *word, size_t wordsize)
{
    (void)dpp;
    const char *s = *cursorp;
    while (*s == ' ') s++;
    size_t n = 0;
    while (s[n] && s[n] != ' ') {
        // Characters that do not fit are counted but not stored, so the cursor passes the whole
        // word and its tail is not taken for the next one.
        if (n + 1 < wordsize) word[n] = s[n];
        n++;
    }
    // With wordsize 4, the word "ABCDEF" is kept as "ABC" and 3 is returned. A size of 0 stores
    // nothing at all.
    size_t kept = n < wordsize ? n : (wordsize ? wordsize - 1 : 0);
    if (wordsize) word[kept] = '\0';
    *cursorp = s + n;
    return (int)kept;
}

int dp_pars_word_upcase(DATAPIPE *dpp, const char **cursorp, char *word, size_t wordsize)
{
    int n = dp_pars_word(dpp, cursorp, word, wordsize);
    // Needs a terminated word, so wordsize must be at least 1 here, unlike in dp_pars_word.
    dp_upcase(word);
    return n;
}

namespace {

/* The rest of a line after its keyword, trimmed at both ends. */
std::string rest_of_line(const char *cursor)
{
    while (*cursor && dp_is_space_or_cntrl((unsigned char)*cursor)) cursor++;
    // Blanks inside the text stay as they are, unlike with dp_pars_word, so a delimiter or an
    // expression may contain spaces.
    std::string s(cursor);
    while (!s.empty() && dp_is_space_or_cntrl((unsigned char)s.back())) s.pop_back();
    return s;
}

// Gives the first field of that name, or -1. Under =HNAME_DELIM later fields may share the name,
// and they cannot be reached this way.
int field_of(FmtReader &r, const char *name)
{
    auto it = r.names.find(name);
    return it == r.names.end() ? -1 : it->second;
}

// The result is a valid field number, since dp_raisef does not return. Keywords that name a field
// must therefore come after that field's row in the table.
int defined_field(FmtReader &r, const char *name)
{
    int k = field_of(r, name);
    if (k < 0) dp_raisef(r.dpp, "ERROR: \"%s\" is not defined as a field name yet", name);
    return k;
}

/* ---- Cells of the current row, from the format reader's values ---- */

DP_DATAVAL *cell(FmtReader &r, int col)
{
    // Valid only after read_column_header has filled colfld. The value returned belongs to the
    // reader and is overwritten when the next row is decoded.
    int k = r.colfld[col];
    return k < 0 ? nullptr : &r.fmtdpp->datapipe_datavals[k];
}

/* The cell's text, trimmed; empty for a blank (NA) cell. */
std::string cell_text(FmtReader &r, int col)
{
    // A missing column and a blank cell both give an empty text, and so does a column decoded as a
    // number.
    DP_DATAVAL *v = cell(r, col);
    if (!v) return std::string();
    if (v->dpval_type == DPVAL_STR) return v->dpval_value.dpval_str ? std::string(v->dpval_value.dpval_str) : std::string();
    // A text value can also be held as a single character, which needs turning into a string; a
    // zero character counts as blank.
    if (v->dpval_type == DPVAL_CHR) return v->dpval_value.dpval_chr ? std::string(1, v->dpval_value.dpval_chr) : std::string();
    return std::string();
}

std::string cell_upper(FmtReader &r, int col)
{
    std::string s = cell_text(r, col);
    for (char &c : s) c = dp_toupper(c);
    return s;
}

// Gives dflt when the column is missing, the value is of another type or it is NA. Callers cannot
// tell these cases apart, so dflt must suit them all.
int cell_int(FmtReader &r, int col, int dflt)
{
    DP_DATAVAL *v = cell(r, col);
    if (!v || v->dpval_type != DPVAL_INT || v->dpval_value.dpval_int == DP_NA_INT) return dflt;
    return v->dpval_value.dpval_int;
}

// Works as cell_int does. The default may itself be DP_NA_DBL, for a caller that must tell "not
// given" from 0.
double cell_dbl(FmtReader &r, int col, double dflt)
{
    DP_DATAVAL *v = cell(r, col);
    if (!v || v->dpval_type != DPVAL_DBL || v->dpval_value.dpval_dbl == DP_NA_DBL) return dflt;
    return v->dpval_value.dpval_dbl;
}

// An empty cell becomes NULL, so later code tests "was this given" by the pointer alone.
char *dup_or_null(DATAPIPE *dpp, const std::string &s) { return s.empty() ? nullptr : dp_strdup(dpp, s.c_str()); }

} // namespace

/* ------------------------------------------------------------------ */
/* Header widths                                                       */
/* ------------------------------------------------------------------ */

void dp_widen_colwidth(DATAPIPE *dpp, int colno, int64_t n)
{
    // A column number outside the table is ignored without an error.
    if (colno < 0 || colno >= DP_MAX_FMTNAMES) return;
    int64_t w = dpp->datapipe_fmt_colwidths[colno];
    // Once a column has a value to show, it is at least as wide as its own name. A width of 0 thus
    // means that no value was measured for it.
    int64_t namelen = dpp->datapipe_fmtnames[colno] ? (int64_t)strlen(dpp->datapipe_fmtnames[colno]) : 0;
    if (namelen > w) w = namelen;
    if (n > w) w = n;
    // Held to the largest 32-bit value before the cast below, which would otherwise change the
    // number.
    if (w > INT32_MAX) w = INT32_MAX;
    dpp->datapipe_fmt_colwidths[colno] = (int32_t)w;
}

namespace {

/* Brings the header widths up to date for a new field. */
void update_colwidths(DATAPIPE *dpp, DATAFLDFMT *f, int fldno)
{
    // The first field starts a new measurement, so widths from earlier do not carry over. Later
    // fields can only widen the columns.
    if (fldno == 0)
        for (int i = 0; i < DP_MAX_FMTNAMES; i++) dpp->datapipe_fmt_colwidths[i] = 0;
    // A NULL text does not even count the column's name, so a column that no field uses keeps
    // width 0.
    auto text = [&](int col, const char *t) {
        if (t) dp_widen_colwidth(dpp, col, (int64_t)strlen(t));
    };
    auto num = [&](int col, long v) {
        char b[32];
        // snprintf returns the length of the printed number, and that is the width needed.
        dp_widen_colwidth(dpp, col, snprintf(b, sizeof b, "%ld", v));
    };
    auto dbl = [&](int col, double v) {
        char b[64];
        // Measured in the "%g" form, with at most six significant digits: 0.25 needs 4 characters
        // and 1234567 becomes 1.23457e+06, which needs 11.
        dp_widen_colwidth(dpp, col, snprintf(b, sizeof b, "%g", v));
    };
    text(DP_COL_SNAME, f->datafldfmt_sname);
    text(DP_COL_LNAME, f->datafldfmt_lname);
    text(DP_COL_HNAME, f->datafldfmt_hname);
    text(DP_COL_SUBSETNO, f->datafldfmt_subsetno);
    text(DP_COL_DBFLDNAME, f->datafldfmt_dbfldname);
    text(DP_COL_SPOSMARK, f->datafldfmt_sposmark);
    text(DP_COL_EPOSMARK, f->datafldfmt_eposmark);
    text(DP_COL_CALCEXPR, f->datafldfmt_calcexpr_text);
    text(DP_COL_QAEXPR, f->datafldfmt_qaexpr_text);
    text(DP_COL_CL_WTBY, f->datafldfmt_cl_wtby);
    text(DP_COL_CL_NAVAL, f->datafldfmt_cl_naval);
    // Extra columns are numbered after the core ones but stored from 0, hence the subtraction here
    // and where the row is read.
    for (int i = DP_N_CORE_FMTNAMES; i < dpp->datapipe_n_fmtnames; i++)
        text(i, f->datafldfmt_extra[i - DP_N_CORE_FMTNAMES]);
    text(DP_COL_REPTYPE, dp_reptype_list[f->datafldfmt_reptype]);
    // Starts are kept counted from 0 and shown counted from 1: a stored 99 is measured as "100",
    // three characters.
    num(DP_COL_SPOS, (long)f->datafldfmt_spos + 1);
    num(DP_COL_LENGTH, f->datafldfmt_length);
    // From here on a value equal to its default is not measured, so a column holding nothing but
    // defaults stays at width 0.
    if (f->datafldfmt_decimals != 0) num(DP_COL_DECIMALS, f->datafldfmt_decimals);
    if (f->datafldfmt_cl_accum != 0) text(DP_COL_CL_ACCUM, dp_cl_accum_list[f->datafldfmt_cl_accum]);
    if (f->datafldfmt_cl_by != 0) text(DP_COL_CL_BY, dp_cl_by_list[f->datafldfmt_cl_by]);
    if (f->datafldfmt_cl_bucket != 1) num(DP_COL_CL_BUCKET, f->datafldfmt_cl_bucket);
    const int dcols[4] = {DP_COL_CL_SPREAD, DP_COL_CL_GRID_LO, DP_COL_CL_GRID_HI, DP_COL_CL_GRID_STEP};
    const double dvals[4] = {f->datafldfmt_cl_spread, f->datafldfmt_cl_grid_lo, f->datafldfmt_cl_grid_hi,
                             f->datafldfmt_cl_grid_step};
    for (int i = 0; i < 4; i++)
        if (dvals[i] != DP_NA_DBL && dvals[i] != 0) dbl(dcols[i], dvals[i]);
    // The chosen CL_BY kind needs its own columns even when their values are defaults that were
    // passed over above. Measuring a 1 or 0 brings them to at least the width of their names.
    if (f->datafldfmt_cl_by == 1) num(DP_COL_CL_BUCKET, 1);
    if (f->datafldfmt_cl_by == 2) dbl(DP_COL_CL_SPREAD, 0);
    if (f->datafldfmt_cl_by == 3) {
        dbl(DP_COL_CL_GRID_LO, 0);
        dbl(DP_COL_CL_GRID_HI, 0);
        dbl(DP_COL_CL_GRID_STEP, 0);
    }
}

/* ------------------------------------------------------------------ */
/* Rows of the field table                                             */
/* ------------------------------------------------------------------ */

/* Adds exactly one field from the current row; returns its number.
** spos_from_row: take the row's SPOS (else the field follows the previous). */
int dp_fmtdpp_to_dpp_1(FmtReader &r, const char *name, bool spos_from_row)
{
    DATAPIPE *dpp = r.dpp;
    // The capacity is a hard limit, set from =N_DATA_FIELDS or the default; each element of a
    // vector counts as a field.
    if (dpp->datapipe_n_fields >= r.capacity) dp_raisef(dpp, "ERROR: max_datafield exceeded - %d", r.capacity);
    if (dpp->datapipe_n_fields >= dpp->datapipe_fldfmts_cap) {
        // Doubles up to the capacity: with a capacity of 40 the table grows 16, 32, 40. The check
        // above ensures there is still room to grow.
        int64_t newcap = dpp->datapipe_fldfmts_cap ? (int64_t)dpp->datapipe_fldfmts_cap * 2 : 16;
        if (newcap > r.capacity) newcap = r.capacity;
        // The table may move, so a pointer to a field taken before this call is no longer valid.
        // That is why f is fetched only afterwards.
        dpp->datapipe_fldfmts = (DATAFLDFMT *)dp_realloc(dpp, dpp->datapipe_fldfmts,
                                                         (int64_t)sizeof(DATAFLDFMT) * dpp->datapipe_fldfmts_cap,
                                                         (int64_t)sizeof(DATAFLDFMT) * newcap);
        dpp->datapipe_fldfmts_cap = (int32_t)newcap;
    }
    dp_drop_read_plan(dpp);
    int fldno = dpp->datapipe_n_fields++;
    DATAFLDFMT *f = &dpp->datapipe_fldfmts[fldno];
    // Many checks below can raise with the field half filled. Zeroing first makes its pointers
    // either NULL or set, and gives blank cells their meaning of 0: CHAR, MIX and NONE.
    memset(f, 0, sizeof *f);
    // 0 is a real field number, so "no weight field" has to be -1. end_checks fills in the number.
    f->datafldfmt_cl_wtby_fldno = -1;

    f->datafldfmt_sname = name ? dp_strdup(dpp, name) : nullptr;
    f->datafldfmt_lname = dup_or_null(dpp, cell_text(r, DP_COL_LNAME));
    {
        std::string h = cell_upper(r, DP_COL_HNAME);
        if (!h.empty()) {
            // str_compress changes a C string in place, so it gets a writable copy with its zero
            // byte. The result is read up to its new end, and an empty one is stored as NULL.
            std::vector<char> tmp(h.begin(), h.end());
            tmp.push_back('\0');
            str_compress(tmp.data());
            f->datafldfmt_hname = dup_or_null(dpp, std::string(tmp.data()));
        }
    }
    std::string rep = cell_text(r, DP_COL_REPTYPE);
    if (!rep.empty()) {
        int k = cmpclist(rep.c_str(), dp_reptype_list);
        if (k < 0) dp_raisef(dpp, "ERROR: bad %s field - %s", "REPTYPE", rep.c_str());
        f->datafldfmt_reptype = k;
    }
    // Only noted here; end_checks refuses the combination with =END_WITH_NEWLINE when the whole
    // format is known.
    if (f->datafldfmt_reptype == DP_REP_BIN) dpp->datapipe_has_binary_data = 1;
    // The cell counts from 1, so 0 can stand for "not given": the field then follows the one
    // before it.
    int spos = spos_from_row ? cell_int(r, DP_COL_SPOS, 0) : 0;
    f->datafldfmt_length = cell_int(r, DP_COL_LENGTH, 0);
    /* A binary value keeps its length in 16 bits. */
    if (f->datafldfmt_reptype == DP_REP_BIN && f->datafldfmt_length > 65535)
        dp_raisef(dpp, "ERROR: BIN field %s longer than 65535 bytes - %d", name ? name : "", f->datafldfmt_length);
    f->datafldfmt_decimals = cell_int(r, DP_COL_DECIMALS, 0);
    f->datafldfmt_sposmark = dup_or_null(dpp, cell_upper(r, DP_COL_SPOSMARK));
    f->datafldfmt_eposmark = dup_or_null(dpp, cell_upper(r, DP_COL_EPOSMARK));
    for (const char *m : {f->datafldfmt_sposmark, f->datafldfmt_eposmark})
        if (m && m[0] == ':' && m[1] == ' ')
            dp_raisef(dpp, "ERROR: bad delimiter for (%s) (space after ':')", name ? name : "");
    struct {
        int col;
        const char *const *list;
        int32_t *dst;
    } lists[2] = {{DP_COL_CL_ACCUM, dp_cl_accum_list, &f->datafldfmt_cl_accum},
                  {DP_COL_CL_BY, dp_cl_by_list, &f->datafldfmt_cl_by}};
    for (auto &l : lists) {
        std::string t = cell_text(r, l.col);
        // A blank cell keeps the 0 set by memset, the first name of the list.
        if (t.empty()) continue;
        int k = cmpclist(t.c_str(), l.list);
        if (k < 0) dp_raisef(dpp, "ERROR: bad %s field - %s", datapipe_core_fmtname_list[l.col], t.c_str());
        *l.dst = k;
    }
    f->datafldfmt_cl_bucket = cell_int(r, DP_COL_CL_BUCKET, 1);
    f->datafldfmt_cl_spread = cell_dbl(r, DP_COL_CL_SPREAD, 0);
    f->datafldfmt_cl_grid_lo = cell_dbl(r, DP_COL_CL_GRID_LO, 0);
    // Unlike the other grid values, a missing one stays NA, so it can be told from a 0 in the
    // cell.
    f->datafldfmt_cl_grid_hi = cell_dbl(r, DP_COL_CL_GRID_HI, DP_NA_DBL);
    f->datafldfmt_cl_grid_step = cell_dbl(r, DP_COL_CL_GRID_STEP, 0);
    f->datafldfmt_cl_wtby = dup_or_null(dpp, cell_upper(r, DP_COL_CL_WTBY));
    std::string naval = cell_upper(r, DP_COL_CL_NAVAL);
    f->datafldfmt_cl_naval = dup_or_null(dpp, naval);
    // A blank cell, or a text that does not start with a number, gives 0; only the exact text "NA"
    // gives the missing value.
    f->datafldfmt_cl_naval_dbl = naval == "NA" ? DP_NA_DBL : strtod(naval.c_str(), nullptr);
    f->datafldfmt_subsetno = dup_or_null(dpp, cell_text(r, DP_COL_SUBSETNO));
    f->datafldfmt_dbfldname = dup_or_null(dpp, cell_upper(r, DP_COL_DBFLDNAME));
    for (int i = DP_N_CORE_FMTNAMES; i < dpp->datapipe_n_fmtnames; i++)
        f->datafldfmt_extra[i - DP_N_CORE_FMTNAMES] = dup_or_null(dpp, cell_text(r, i));

    /* Expressions: parsed now; their texts are kept in any case. */
    struct {
        int col;
        char **exprp;
        char **textp;
    } exprs[2] = {{DP_COL_CALCEXPR, &f->datafldfmt_calcexpr, &f->datafldfmt_calcexpr_text},
                  {DP_COL_QAEXPR, &f->datafldfmt_qaexpr, &f->datafldfmt_qaexpr_text}};
    for (auto &e : exprs) {
        // The whole expression is put into upper case, including any quoted text in it, and blank
        // cells are passed over.
        std::string t = cell_upper(r, e.col);
        if (t.empty()) continue;
        *e.textp = dp_strdup(dpp, t.c_str());
        char pmsg[DP_MSG_SIZE / 2];
        // dp_expr_pars_fld does not write to the message, so it must be a valid empty text
        // beforehand.
        pmsg[0] = '\0';
        if (dp_expr_pars_fld(dpp, fldno, t.c_str(), e.exprp, pmsg, sizeof pmsg))
            dp_raisef(dpp, "ERROR: bad expr (%s) - %s", t.c_str(), pmsg);
    }

    // With soft positions the LENGTH column is not required, so a missing length gets a working
    // value of 16.
    if (dpp->datapipe_soft_fldpos && f->datafldfmt_length <= 0) f->datafldfmt_length = 16;
    // Worked out in 64 bits so that the sums cannot wrap before the limit check. SPOS 11 with
    // length 5 gives start 10 and end 15; a next row without SPOS then starts at 15.
    int64_t start;
    if (spos > 0)
        start = (int64_t)spos - 1;
    else if (fldno > 0)
        start = (int64_t)dpp->datapipe_fldfmts[fldno - 1].datafldfmt_spos + dpp->datapipe_fldfmts[fldno - 1].datafldfmt_length;
    else
        start = 0;
    int64_t end = start + f->datafldfmt_length;
    // Room for the line end: one byte when writing, two when reading, so an end of 15 becomes 16
    // or 17. This counts for the record length only and does not move the next field.
    if (dpp->datapipe_end_with_newline) end += dpp->datapipe_is_write ? 1 : 2;
    /* Positions and record lengths are 32-bit, and the record buffers are
    ** the longest record + 11 bytes: a field that would end past that is
    ** refused instead of wrapping. */
    if (start > DP_RECLEN_LIMIT || end > DP_RECLEN_LIMIT || start < -(int64_t)DP_RECLEN_LIMIT)
        dp_raisef(dpp, "ERROR: field %s ends past the longest record possible (%ld)", name ? name : "",
                  (long)DP_RECLEN_LIMIT);
    f->datafldfmt_spos = (int32_t)start;
    // Must follow the assignment of the start, which is one of the values measured.
    update_colwidths(dpp, f, fldno);
    // The record length only grows here, so a =MAX_RECORD_LENGTH given before the table acts as a
    // lower limit.
    if (dpp->datapipe_max_reclen < end) dpp->datapipe_max_reclen = (int32_t)end;

    // An unnamed field is not entered in the map and keeps -1, so below it takes the same way as a
    // repeated name: marked under =HNAME_DELIM, refused otherwise.
    int first = name ? field_of(r, name) : -1;
    if (name && first < 0) {
        r.names.emplace(name, fldno);
        first = fldno;
    }
    if (first != fldno) {
        if (dpp->datapipe_hname_delim)
            f->datafldfmt_is_dup = 1;
        else
            dp_raisef(dpp, "ERROR: fldname duplicated - %s", name ? name : "");
    }
    return fldno;
}

/* Turns the row held by the format reader into one field or a vector. */
void dp_fmtdpp_to_dpp(FmtReader &r, const char *row)
{
    // Decodes the row into the reader's values, which the cell functions then read. The values
    // stay until the next row, so all elements of a vector are built from the same cells.
    dp_read_rec_buff(r.fmtdpp, row, (int64_t)strlen(row));
    std::string sname = cell_upper(r, DP_COL_SNAME);
    // A missing, blank, zero or negative count means one plain field with the name as written.
    int vector = cell_int(r, DP_COL_VECTOR, 0);
    if (vector > 0) {
        if (sname.empty()) dp_raisef(r.dpp, "ERROR: bad format - blank fldname");
        // A row named X with a count of 3 gives X[1], X[2] and X[3]. Only the first takes the
        // row's SPOS; the others follow it, so with SPOS 1 and length 8 they start at 0, 8 and 16.
        for (int k = 1; k <= vector; k++) {
            std::string nm = sname + "[" + std::to_string(k) + "]";
            dp_fmtdpp_to_dpp_1(r, nm.c_str(), k == 1);
        }
    } else {
        dp_fmtdpp_to_dpp_1(r, sname.empty() ? nullptr : sname.c_str(), true);
    }
}

/* ------------------------------------------------------------------ */
/* "=FORMAT" and the column-header line                                */
/* ------------------------------------------------------------------ */

void read_column_header(FmtReader &r)
{
    DATAPIPE *dpp = r.dpp;
    DATAPIPE *f = r.fmtdpp;
    /* A second table would start the field count at 0 again and drop the
    ** fields read so far (and what refers to them) without a word: refused. */
    if (dpp->datapipe_fldfmts) dp_raisef(dpp, "ERROR: =FORMAT given twice - %s", r.srcname);
    // The very next logical line is taken as the header. It does not go through the line loop, so
    // a "!" comment cannot stand between =FORMAT and it.
    if (!dp_rdrec_fmtfile(r)) dp_raisef(dpp, "ERROR: format record missing, bad fmt file - %s", r.srcname);
    // Removes the line end, so that it does not count in the width of the last column.
    dp_trim_trailing(r.buf);
    const char *line = r.buf;

    int32_t colpos[DP_MAX_FMTNAMES], colwid[DP_MAX_FMTNAMES];
    for (int i = 0; i < DP_MAX_FMTNAMES; i++) colpos[i] = -1, colwid[i] = 0;
    const char *cur = line;
    for (;;) {
        while (*cur == ' ') cur++;
        if (!*cur) break;
        // A word's place and full width define the column, and trailing underscores only widen it.
        // "AB___ CD" gives AB at 0 with width 5 and CD at 6 with width 2, and the rows must line
        // up with that.
        const char *w = cur;
        while (*cur && *cur != ' ') cur++;
        size_t wlen = (size_t)(cur - w);
        std::string name(w, wlen);
        while (!name.empty() && name.back() == '_') name.pop_back();
        int64_t wend = (int64_t)(w - line) + (int64_t)wlen;
        if (f->datapipe_max_reclen < wend) f->datapipe_max_reclen = (int32_t)wend;
        int idx = -1;
        // The comparison is exact, so column names must be written in the case of the list; they
        // are not put into upper case as keywords are.
        for (int i = 0; i < dpp->datapipe_n_fmtnames; i++)
            if (name == dpp->datapipe_fmtnames[i]) {
                idx = i;
                break;
            }
        if (idx < 0) {
            // An unknown name without "#" is passed over and its cells are not read. One with "#"
            // becomes an extra column whose text is kept with each field.
            if (name.empty() || name[0] != '#') continue;
            if (dpp->datapipe_n_fmtnames - DP_N_CORE_FMTNAMES >= DP_MAX_EXTRA_FMTNAMES)
                dp_raisef(dpp, "ERROR: too many #comment fmtnames - %d", DP_MAX_EXTRA_FMTNAMES);
            idx = dpp->datapipe_n_fmtnames;
            dpp->datapipe_fmtnames[idx] = dp_strdup(dpp, name.c_str());
            // Counting the new name at once lets the same "#" word further along the line be found
            // again, and the check below then reports it as a duplicate.
            dpp->datapipe_n_fmtnames++;
        }
        if (colpos[idx] >= 0) dp_raisef(dpp, "ERROR: duplicated fmt name - %s", name.c_str());
        colpos[idx] = (int32_t)(w - line);
        colwid[idx] = (int32_t)wlen;
    }

    // Which columns are needed depends on keywords already read, so =HNAME_DELIM and =SOFT_FLDPOS
    // only count here when they stand before =FORMAT.
    std::vector<int> required = {DP_COL_SNAME, DP_COL_REPTYPE};
    // Tested first because =HNAME_DELIM also switches soft positions on; the other order would
    // demand the position marks instead of the HNAME column.
    if (dpp->datapipe_hname_delim)
        required.push_back(DP_COL_HNAME);
    else if (dpp->datapipe_soft_fldpos) {
        required.push_back(DP_COL_SPOSMARK);
        required.push_back(DP_COL_EPOSMARK);
    } else
        required.push_back(DP_COL_LENGTH);
    for (int c : required)
        if (colpos[c] < 0) dp_raisef(dpp, "ERROR: fmt info missing - %s", datapipe_core_fmtname_list[c]);

    /* The format reader's own fields: one per column present. */
    int n = 0;
    for (int i = 0; i < dpp->datapipe_n_fmtnames; i++)
        if (colpos[i] >= 0) n++;
    f->datapipe_fldfmts = (DATAFLDFMT *)dp_malloc(f, (int64_t)sizeof(DATAFLDFMT) * (n ? n : 1));
    f->datapipe_fldfmts_cap = n ? n : 1;
    // Clears the whole map, so that columns not in the header read as blank in the cell functions.
    for (int i = 0; i < DP_MAX_FMTNAMES; i++) r.colfld[i] = -1;
    for (int i = 0; i < dpp->datapipe_n_fmtnames; i++) {
        if (colpos[i] < 0) continue;
        // The reader's fields follow the order of the column numbers, not of the header line;
        // colfld records which is which.
        int k = f->datapipe_n_fields++;
        DATAFLDFMT *cf = &f->datapipe_fldfmts[k];
        cf->datafldfmt_sname = dp_strdup(f, dpp->datapipe_fmtnames[i]);
        cf->datafldfmt_reptype = col_is_int(i) ? DP_REP_INT : col_is_dbl(i) ? DP_REP_FLOAT : DP_REP_CHAR;
        cf->datafldfmt_spos = colpos[i];
        cf->datafldfmt_length = colwid[i];
        cf->datafldfmt_cl_wtby_fldno = -1;
        r.colfld[i] = k;
    }
    // Comes after the reader's fields are complete and before the first row, since cell() points
    // into the values it sets up.
    dp_init_datavals(f);

    // Without =N_DATA_FIELDS before this point, or with 0 or a negative count, the default limit
    // holds.
    r.capacity = r.n_fields_kw > 0 ? r.n_fields_kw : DP_DEFAULT_N_FIELDS;
    // Only the start of the table is made now, at most 16 fields; dp_fmtdpp_to_dpp_1 enlarges it
    // as rows come in. A non-NULL table also marks that =FORMAT has been seen.
    int first = r.capacity < 16 ? r.capacity : 16;
    dpp->datapipe_fldfmts = (DATAFLDFMT *)dp_malloc(dpp, (int64_t)sizeof(DATAFLDFMT) * first);
    dpp->datapipe_fldfmts_cap = first;
    dpp->datapipe_n_fields = 0;
    r.table_mode = 1;
}

/* ------------------------------------------------------------------ */
/* Keywords                                                            */
/* ------------------------------------------------------------------ */

void set_text(DATAPIPE *dpp, char **dstp, const std::string &value)
{
    // The old text goes first, so a repeated keyword replaces its value. The new value is a string
    // of its own and cannot be the text just freed.
    dp_free_str(dpp, dstp);
    *dstp = dp_strdup(dpp, value.c_str());
}

void make_crypt_tables(DATAPIPE *dpp, const char *key)
{
    // The tables are made once and filled again when a later key replaces the first.
    if (!dpp->datapipe_crypt_tables) dpp->datapipe_crypt_tables = (unsigned char *)dp_malloc(dpp, DP_CRYPT_TABLES_SIZE);
    /* decode table first, then the encode table */
    cryp_basev(key, dpp->datapipe_crypt_tables + 256, dpp->datapipe_crypt_tables);
}

void db_keyword(FmtReader &r, int kw, const char *kwname, const std::string &value)
{
    DATAPIPE *dpp = r.dpp;
    // The first =DB_ keyword creates the connection, and the later ones only fill it in.
    if (!dpp->datapipe_dbconn) {
        // With a header inside the data, the data name is just the file the format came from.
        // Dropping it lets the check below pass and also keeps dp_setup_datafmt from taking that
        // file over as data.
        if (r.hdr_in_data) dp_free_str(dpp, &dpp->datapipe_data_name);
        if (dpp->datapipe_data_name) dp_raisef(dpp, "ERROR: format(%s) is for DBconn only", kwname);
        dp_new_dbconn(dpp);
    }
    DBCONN *dbp = dpp->datapipe_dbconn;
    switch (kw) {
    case KW_DB_TYPE:
        set_text(dpp, &dbp->dbconn_type_name, value);
        // Both forms are kept: the name as written and its place in dbconn_dbtype_list.
        dbp->dbconn_type = cmpclist(value.c_str(), dbconn_dbtype_list);
        break;
    case KW_DB_SERVER: set_text(dpp, &dbp->dbconn_server, value); break;
    case KW_DB_USER: set_text(dpp, &dbp->dbconn_user, value); break;
    case KW_DB_PASSW: set_text(dpp, &dbp->dbconn_password, value); break;
    case KW_DB_DATA: set_text(dpp, &dbp->dbconn_data, value); break;
    case KW_DB_TABLE: set_text(dpp, &dbp->dbconn_table, value); break;
    default: set_text(dpp, &dbp->dbconn_select, value); break;
    }
}

void index_field(FmtReader &r, const char *cur)
{
    DATAPIPE *dpp = r.dpp;
    // A second line is refused, not merged or put in place of the first, unlike =SORT_FIELD.
    if (r.index_defined) dp_raisef(dpp, "ERROR: INDEX_FIELD already defined");
    r.index_defined = true;
    std::vector<int> flds;
    while (dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word) > 0) {
        int k = defined_field(r, r.word);
        // Compares field numbers rather than words, against the few fields collected so far.
        for (int g : flds)
            if (g == k) dp_raisef(dpp, "ERROR: \"%s\" is already declared in INDEX_FIELD", r.word);
        flds.push_back(k);
    }
    if (flds.empty()) dp_raisef(dpp, "ERROR: INDEX_FIELD require at least one field");
    // Only the first field has to be CHAR; the others may be of any type.
    if (dpp->datapipe_fldfmts[flds[0]].datafldfmt_reptype != DP_REP_CHAR)
        dp_raisef(dpp, "ERROR: INDEX_FIELD indexdata field must be CHAR type");
    dpp->datapipe_index_fldnos = (int32_t *)dp_malloc(dpp, (int64_t)sizeof(int32_t) * ((int64_t)flds.size() + 1));
    dpp->datapipe_n_index_flds = (int32_t)flds.size();
    for (size_t i = 0; i < flds.size(); i++) {
        dpp->datapipe_index_fldnos[i] = flds[i];
        // Counted from 1, as the 0 from memset already means "not in the index". For "=INDEX_FIELD
        // A B", A gets 1 and B gets 2.
        dpp->datapipe_fldfmts[flds[i]].datafldfmt_index_order = (int32_t)i + 1;
    }
}

/* Acts on one keyword line. Returns 1 for "=END". */
int keyword_line(FmtReader &r, int kw, const char *kwname, const char *cur)
{
    // The cursor stands just behind the keyword. Settings act when their line is read, so the
    // order of lines matters wherever a later line or row depends on them.
    DATAPIPE *dpp = r.dpp;
    switch (kw) {
    case KW_DATAPIPE_VERSION:
        dp_pars_word(dpp, &cur, r.word, sizeof r.word);
        set_text(dpp, &dpp->datapipe_version, r.word);
        break;
    case KW_N_DATA_FIELDS:
        /* The capacity counts only for a table not made yet. */
        r.n_fields_kw = whole_number(rest_of_line(cur).c_str());
        break;
    case KW_MAX_RECORD_LENGTH: {
        /* The value sizes the record buffers (record length + 11 bytes): a
        ** negative length, or one past what 32-bit field ends can hold, is
        ** refused rather than allocated. */
        int v = whole_number(rest_of_line(cur).c_str());
        if (v < 0 || v > DP_RECLEN_LIMIT) dp_raisef(dpp, "ERROR: bad =MAX_RECORD_LENGTH - %d", v);
        // Sets the length outright: after the table it replaces what the fields added up to,
        // before the table it may still grow.
        dpp->datapipe_max_reclen = v;
        break;
    }
    case KW_MIN_RECORD_LENGTH: dpp->datapipe_min_reclen = whole_number(rest_of_line(cur).c_str()); break;
    case KW_END_WITH_NEWLINE: dpp->datapipe_end_with_newline = 1; break;
    case KW_SOFT_FLDPOS: dpp->datapipe_soft_fldpos = 1; break;
    case KW_HNAME_DELIM: {
        std::string v = rest_of_line(cur);
        if (v.empty()) dp_raisef(dpp, "ERROR: delimiter string expected after %s", "=HNAME_DELIM");
        set_text(dpp, &dpp->datapipe_hname_delim, v);
        // Setting soft positions here as well means later code can test that one flag for both
        // kinds of format.
        dpp->datapipe_soft_fldpos = 1;
        break;
    }
    case KW_NUM_WITH_CHAR_IS_NA: dpp->datapipe_num_with_char_is_na = 1; break;
    // 2 marks an explicit choice; dp_setup_datafmt then leaves it alone instead of deriving the
    // value from the version.
    case KW_CLASSIC_CALCEXPR_FLDVAL: dpp->datapipe_classic_calcexpr = 2; break;
    case KW_DB_TYPE:
    case KW_DB_SERVER:
    case KW_DB_USER:
    case KW_DB_PASSW:
    case KW_DB_DATA:
    case KW_DB_TABLE:
    case KW_DB_SELECT: db_keyword(r, kw, kwname, rest_of_line(cur)); break;
    // Also reads the line after this one from the source, so that line does not reach the line
    // loop.
    case KW_FORMAT: read_column_header(r); break;
    case KW_SORT_FIELD:
        /* A later line replaces what an earlier one said: a file is in
        ** the order of its last sort, not of every sort it went through. */
        for (int i = 0; i < dpp->datapipe_n_fields; i++) dpp->datapipe_fldfmts[i].datafldfmt_is_sorted = 0;
        dpp->datapipe_sort_fldno = -1;
        // All named fields are marked as sorted, but only the last is remembered by number:
        // "=SORT_FIELD A B" leaves B in datapipe_sort_fldno.
        while (dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word) > 0) {
            int k = defined_field(r, r.word);
            dpp->datapipe_fldfmts[k].datafldfmt_is_sorted = 1;
            dpp->datapipe_sort_fldno = k;
        }
        break;
    case KW_SKIPIF: {
        dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word);
        // The first word is the label and the rest of the line the condition. The label is copied
        // because r.word is shared scratch space.
        std::string label = r.word;
        std::string expr = rest_of_line(cur);
        double v = dp_expr_eval_skipif(dpp, expr.c_str());
        // The value is cut to a whole number first, so 0.5 counts as 0 and does not skip.
        if ((long long)v != 0) {
            r.skipping = true;
            r.skip_label = label;
        }
        break;
    }
    case KW_SKIPLABEL: break; /* outside a skip: nothing */
    case KW_MAX_INSTNO: dpp->datapipe_max_instno = whole_number(rest_of_line(cur).c_str()); break;
    case KW_VAR_RECLEN_FIELD:
        dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word);
        dpp->datapipe_var_reclen_fldno = defined_field(r, r.word);
        break;
    case KW_SUBSETNO_FIELD: {
        dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word);
        int k = defined_field(r, r.word);
        DATAFLDFMT *f = &dpp->datapipe_fldfmts[k];
        if (!(f->datafldfmt_reptype == DP_REP_INT || (f->datafldfmt_reptype == DP_REP_CHAR && f->datafldfmt_length >= 2)))
            dp_raisef(dpp, "ERROR: subsetno field \"%s\" must be INT type, or CHAR type with length >= 2", r.word);
        dpp->datapipe_subsetno_fldno = k;
        break;
    }
    case KW_ENCRYKEY:
        // Read without changing case, since another case would be another key. The key ends at the
        // first space.
        dp_pars_word(dpp, &cur, r.word, sizeof r.word);
        set_text(dpp, &dpp->datapipe_encrykey, r.word);
        make_crypt_tables(dpp, dpp->datapipe_encrykey);
        break;
    case KW_ENV: {
        dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word);
        std::string name = r.word;
        dp_expr_set_env(dpp, name.c_str(), rest_of_line(cur).c_str());
        break;
    }
    case KW_LOAD_LOOKUP_FILE: dpp->datapipe_load_lookup_file = 1; break;
    case KW_INDEX_FIELD: index_field(r, cur); break;
    case KW_FMT_ENCRYKEY:
        dp_pars_word(dpp, &cur, r.word, sizeof r.word);
        set_text(dpp, &dpp->datapipe_fmt_encrykey, r.word);
        /* Every later physical line of a file or data text comes through
        ** the scrambler; lines held in memory never do. */
        if (!r.lines) {
            // The reader gets the key too, because it is the handle that read_physical reads
            // through. The current line is already in the buffer, so the change starts with the
            // next physical line.
            set_text(r.fmtdpp, &r.fmtdpp->datapipe_encrykey, r.word);
            make_crypt_tables(r.fmtdpp, r.word);
        }
        break;
    // Makes the line loop stop without reading further, so data after a header inside the data
    // stay unread.
    case KW_END: return 1;
    default: break;
    }
    return 0;
}

/* ------------------------------------------------------------------ */
/* End checks                                                          */
/* ------------------------------------------------------------------ */

void end_checks(FmtReader &r)
{
    DATAPIPE *dpp = r.dpp;
    if (dpp->datapipe_has_binary_data && dpp->datapipe_end_with_newline) {
        /* Binary fields cannot be read as lines. */
        const char *bname = "";
        for (int i = 0; i < dpp->datapipe_n_fields; i++)
            if (dpp->datapipe_fldfmts[i].datafldfmt_reptype == DP_REP_BIN) {
                bname = dpp->datapipe_fldfmts[i].datafldfmt_sname ? dpp->datapipe_fldfmts[i].datafldfmt_sname : "";
                break;
            }
        dp_raisef(dpp, "ERROR: BIN field \"%s\" and \"=END_WITH_NEWLINE\" not compatible", bname);
    }
    int vr = dpp->datapipe_var_reclen_fldno;
    if (vr >= 0) {
        if (dpp->datapipe_end_with_newline)
            dp_raisef(dpp, "ERROR: \"=END_WITH_NEWLINE\" and \"=VAR_RECLEN_FIELD\" not compatible");
        if (dpp->datapipe_soft_fldpos) dp_raisef(dpp, "ERROR: \"=SOFT_FLDPOS\" and \"=VAR_RECLEN_FIELD\" not compatible");
        DATAFLDFMT *f = &dpp->datapipe_fldfmts[vr];
        if (f->datafldfmt_reptype != DP_REP_INT) dp_raisef(dpp, "ERROR: \"=VAR_RECLEN_FIELD\" field must be INT type");
        int64_t end = (int64_t)f->datafldfmt_spos + f->datafldfmt_length;
        // The minimum must reach past the length field itself, or the length could not be read
        // from the first part of a record. With that field at 4 and 4 bytes long, a minimum of 0
        // becomes 8.
        if (dpp->datapipe_min_reclen < end) dpp->datapipe_min_reclen = (int32_t)end;
        /* The first minimum-record-length bytes of every record are read
        ** into the record buffer (the longest record + 11 bytes) before the
        ** length is known: a minimum above the longest record would
        ** overrun it, and no record could have such a length anyway. */
        if (dpp->datapipe_min_reclen > dpp->datapipe_max_reclen)
            dp_raisef(dpp, "ERROR: \"=MIN_RECORD_LENGTH\" (%d) above the record length (%d)", dpp->datapipe_min_reclen,
                      dpp->datapipe_max_reclen);
    }
    dp_expr_prepare_deps(dpp);
    for (int i = 0; i < dpp->datapipe_n_fields; i++) {
        DATAFLDFMT *f = &dpp->datapipe_fldfmts[i];
        const char *nm = f->datafldfmt_sname ? f->datafldfmt_sname : "";
        if (f->datafldfmt_subsetno) {
            int s = dpp->datapipe_subsetno_fldno;
            if (s < 0) dp_raisef(dpp, "ERROR: \"=SUBSETNO_FIELD\" missing");
            // A field may be its own subset field, as only a later position is refused.
            if (s > i) {
                const char *sn = dpp->datapipe_fldfmts[s].datafldfmt_sname;
                dp_raisef(dpp, "ERROR: subsetno field %s must be defined before field %s", sn ? sn : "", nm);
            }
        }
        if (f->datafldfmt_dbfldname && !dpp->datapipe_dbconn) dp_raisef(dpp, "ERROR: format(DBFLDNAME) is for DBconn only");
        // 2 and 3 are WAVG and DDWAVG in dp_cl_accum_list, the kinds that need a weight.
        if (f->datafldfmt_cl_accum == 2 || f->datafldfmt_cl_accum == 3) {
            if (!f->datafldfmt_cl_wtby) dp_raisef(dpp, "ERROR: field \"%s\" missing CL_WTBY", nm);
            // Looked up only now, when the names are complete, so the weight field may stand after
            // the field that uses it.
            int w = field_of(r, f->datafldfmt_cl_wtby);
            if (w < 0) dp_raisef(dpp, "ERROR: field \"%s\" with bad CL_WTBY info", nm);
            if (dpp->datapipe_fldfmts[w].datafldfmt_cl_accum != 1)
                dp_raisef(dpp, "ERROR: field \"%s\" must have CL_ACCUM type SUM", f->datafldfmt_cl_wtby);
            f->datafldfmt_cl_wtby_fldno = w;
        }
    }
}

} // namespace

/* ------------------------------------------------------------------ */
/* The line loop                                                       */
/* ------------------------------------------------------------------ */

static void dp_pars_datafmt_file(FmtReader &r)
{
    DATAPIPE *dpp = r.dpp;
    dpp->datapipe_fmt_lineno = 0;
    while (dp_rdrec_fmtfile(r)) {
        // Measured before trimming, as both the newline test and the length test need the line as
        // it was read.
        size_t len = strlen(r.buf);
        bool has_nl = len > 0 && r.buf[len - 1] == '\n';
        // Tested before the skip state, so comments inside a skipped part are passed over here
        // too.
        if (r.buf[0] == '!') {
            if (r.leading) {
                std::string c(r.buf);
                while (!c.empty() && dp_is_space_or_cntrl((unsigned char)c.back())) c.pop_back();
                if (!dpp->datapipe_header_comments) dpp->datapipe_header_comments = norvasys_strv_init(0, &dpp->datapipe_sys);
                char *copy = dp_strdup(dpp, c.c_str());
                // Covers the copy until the list has taken it; release() comes after the add, so
                // that the copy has one owner at a time.
                DpHold hold(dpp, copy, (int64_t)c.size() + 1);
                norvasys_strv_add(dpp->datapipe_header_comments, copy, &dpp->datapipe_sys);
                hold.release();
            }
            /* A comment longer than the line limit is skipped to its end. */
            while (!has_nl && len >= DP_FMT_LINE_SIZE - 1) {
                if (!dp_rdrec_fmtfile(r)) break;
                len = strlen(r.buf);
                has_nl = len > 0 && r.buf[len - 1] == '\n';
            }
            continue;
        }
        // A full buffer without a newline is a line that was cut. A last line that just lacks its
        // newline is shorter and passes.
        if (!has_nl && len >= DP_FMT_LINE_SIZE - 1)
            dp_raisef(dpp, "ERROR: max record length (%d) exceeded for format file %s", DP_FMT_LINE_SIZE - 2, r.srcname);
        char first = r.buf[0];
        dp_trim_trailing(r.buf);
        r.leading = false;
        const char *cur = r.buf;
        if (r.skipping) {
            // Rows of the table are dropped during a skip; of the keywords, only =SKIPLABEL and
            // =END are looked at.
            if (first != '=') continue;
            dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word);
            if (strcmp(r.word, "=SKIPLABEL") == 0) {
                dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word);
                // Both labels were put into upper case when parsed, so they match in any case. A
                // different label leaves the skip running.
                if (r.skip_label == r.word) r.skipping = false;
            } else if (strcmp(r.word, "=END") == 0) {
                dp_raisef(dpp, "ERROR: format label \"%s\" not found before =END - %s", r.skip_label.c_str(), r.srcname);
            }
            continue;
        }
        if (first == '=') {
            dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word);
            int kw = cmpclist(r.word, dp_keyword_list);
            if (kw < 0) dp_raisef(dpp, "ERROR: bad format file record - %s", r.word);
            // A copy, because keyword_line parses further words into r.word while it still needs
            // the name for messages.
            std::string kwname = r.word;
            if (keyword_line(r, kw, kwname.c_str(), cur)) break;
        } else if (r.table_mode) {
            std::string row(r.buf);
            dp_fmtdpp_to_dpp(r, row.c_str());
        } else {
            dp_pars_word_upcase(dpp, &cur, r.word, sizeof r.word);
            dp_raisef(dpp, "ERROR: bad format file record - %s", r.word);
        }
    }
    // Reached after =END and also when the source simply ends, so a format without =END is checked
    // as well.
    end_checks(r);
}

/* ------------------------------------------------------------------ */
/* Setting up a handle's format                                        */
/* ------------------------------------------------------------------ */

void dp_setup_datafmt(DATAPIPE *dpp)
{
    FmtReader r;
    r.dpp = dpp;
    const char *srcname = nullptr;
    // Stays at file reading unless the header stands in a data text; then the reader works on that
    // text and opens no file.
    int reader_mode = DP_DATA_READ;
    switch (dpp->datapipe_fmt_mode) {
    case DP_FMT_FILE: srcname = (const char *)dpp->datapipe_fmt_source; break;
    case DP_FMT_IN_DATA:
        srcname = dpp->datapipe_data_name;
        r.hdr_in_data = 1;
        dpp->datapipe_is_write_alt = 1;
        if (dpp->datapipe_data_mode == DP_DATA_STRING) reader_mode = DP_DATA_STRING;
        break;
    case DP_FMT_MEMORY:
        // The source is the address of a variable holding the array of lines, hence the extra step
        // through the pointer.
        r.lines = dpp->datapipe_fmt_source ? *(const char *const *const *)dpp->datapipe_fmt_source : nullptr;
        break;
    default: break;
    }
    if (!srcname && !r.lines)
        dp_raisef(dpp, "ERROR: dp_pars_datafmt_file() passed empty (NULL) format file and buffer.");

    /* A database name as format source: its string form is parsed by the
    ** reader's own initialisation. */
    DATAPIPE *fmtdpp = dp_init_datapipe(r.lines ? nullptr : srcname, reader_mode, nullptr, DP_FMT_IN_DATA,
                                        dpp->datapipe_msg_fcn, dpp->datapipe_user_ptr, &dpp->datapipe_sys);
    if (!fmtdpp) dp_raisef(dpp, "ERROR: can't init datapipe format file");
    // Closes the reader when the function is left, whichever way that is. It takes the address of
    // the pointer, so fmtdpp must stay in place until then.
    struct ReaderGuard {
        DATAPIPE **pp;
        ~ReaderGuard() { dp_close_datapipe(pp); }
    } guard{&fmtdpp};
    DpTrapShare share(fmtdpp, dpp);
    r.fmtdpp = fmtdpp;
    // The name goes through dp_mask_data_name before it can appear in a message. r.srcname points
    // into this string, so the string has to live as long as r is in use.
    std::string shown = r.lines ? std::string("FMTMEM") : dp_mask_data_name(srcname);
    r.srcname = shown.c_str();

    // The reader treats format rows as lines, and its record length and buffers are sized for the
    // longest format line, with the same 11 spare bytes as for other handles.
    fmtdpp->datapipe_end_with_newline = 1;
    fmtdpp->datapipe_max_reclen = DP_FMT_LINE_SIZE;
    fmtdpp->datapipe_rec_buff = (char *)dp_malloc(fmtdpp, DP_FMT_LINE_SIZE + 11);
    fmtdpp->datapipe_work_buff = (char *)dp_malloc(fmtdpp, DP_FMT_LINE_SIZE + 11);
    fmtdpp->datapipe_buff_size = DP_FMT_LINE_SIZE + 11;

    if (fmtdpp->datapipe_dbconn) {
        // When the source turned out to name a database, the format comes from there; the line
        // loop and its end checks are not run here.
        dp_setup_dbconn_fmt(dpp, fmtdpp);
    } else {
        if (!r.lines && reader_mode != DP_DATA_STRING) {
            fmtdpp->datapipe_fp = locase_fopen(srcname, "rb");
            if (!fmtdpp->datapipe_fp) dp_raisef(dpp, "ERROR: can't init datapipe format file");
            // Offsets count from the start of the file, as this one later becomes the data start
            // when the header stands in the data.
            fmtdpp->datapipe_file_pos = 0;
        }
        dp_pars_datafmt_file(r);
    }

    if (dpp->datapipe_classic_calcexpr != 2) {
        const char *v = dpp->datapipe_version;
        // Without a version, or up to 1.1, the classic way holds: "1.1" gives 1 and "1.2" gives 0.
        dpp->datapipe_classic_calcexpr = (!v || leading_decimal(v) <= 1.1) ? 1 : 0;
    }

    /* A header inside the data: the handle takes over the open data file
    ** (or the data text) positioned after the header's last line. */
    if (r.hdr_in_data && dpp->datapipe_data_name) {
        if (fmtdpp->datapipe_fp) {
            // Only a handle opened for reading takes the file over; otherwise it stays with the
            // reader and goes when the guard closes it.
            if (dpp->datapipe_data_mode == DP_DATA_READ) {
                dpp->datapipe_fp = fmtdpp->datapipe_fp;
                // The file now belongs to the opened handle. Without this the guard would close it
                // together with the reader.
                fmtdpp->datapipe_fp = nullptr;
                // Start and current position are the same here: just behind the last format line
                // read, where the first record begins.
                dpp->datapipe_data_start = fmtdpp->datapipe_file_pos;
                dpp->datapipe_file_pos = fmtdpp->datapipe_file_pos;
            }
        } else if (reader_mode == DP_DATA_STRING) {
            // A text has no file to pass on, so only the place behind the header is handed over.
            dpp->datapipe_data_start = fmtdpp->datapipe_pos;
        }
    }
}
