/*
** Lookup tables of a deal (DEFINE TABLE): a named grid of rows and named
** columns; the first row fixes each column as numeric or string. Formulas
** name a table and its columns through the argument binder, which turns
** the names into numbers.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

// Has no throw of its own. The callers are written as if it does not return, so they depend on
// cm_errdie leaving at the fatal level, and they free local strings before the call.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

// Callers count on zeroed memory: the null tests on the column arrays and the clear check bits
// need it.
template <typename T> T *zalloc(CMO *cmop, int64_t n) { return (T *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(T), sysp(cmop), nullptr); }

/* Makes room for one more table in the vectors. */
void grow_tables(CMO *cmop)
{
    // Grows both vectors together by 100 slots, so a deal with no tables gets 100 and the 101st
    // table brings 200. The TABLE records themselves do not move, so pointers to them stay valid.
    if (cmop->cmo_ntables < cmop->cmo_tables_cap) return;
    const int cap = cmop->cmo_tables_cap + 100;
    TABLE **v = zalloc<TABLE *>(cmop, cap);
    unsigned char *checked = nullptr;
    // If the second allocation raises, the first is released and the deal still holds its old
    // vectors unchanged.
    cm_run_trapped(
        cmop, [&] { checked = zalloc<unsigned char>(cmop, cap); }, [&] { norvasys_free(v, 0, sysp(cmop), nullptr); });
    if (cmop->cmo_tables) {
        memcpy(v, cmop->cmo_tables, (size_t)cmop->cmo_ntables * sizeof *v);
        // The check bits move along with their tables, so columns already checked are not checked
        // again.
        memcpy(checked, cmop->cmo_table_checked_cols, (size_t)cmop->cmo_ntables);
        norvasys_free(cmop->cmo_tables, 0, sysp(cmop), nullptr);
        norvasys_free(cmop->cmo_table_checked_cols, 0, sysp(cmop), nullptr);
    }
    cmop->cmo_tables = v;
    cmop->cmo_table_checked_cols = checked;
    cmop->cmo_tables_cap = cap;
}

/* Reads the row records of the table. */
void read_rows(CMO *cmop, TABLE *tblp, int nrows)
{
    for (int row = 0; row < nrows; row++) {
        if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) fatal(cmop, "end-of-file reached before completion of a table");
        char *p = cmopars_skip_space(cmop);
        // A "!" where a row should start means the data ended early. At this point row equals the
        // number of complete rows.
        if (*p == '!')
            fatal(cmop, cmopars_fmt("Table \"%s\" reqires %d rows of data, only %d rows parsed", tblp->tbl_name, nrows,
                                    row));
        for (int c = 0; c < tblp->tbl_ncols; c++) {
            if (row == 0) {
                // The first cell of each column decides its kind, and exactly one of the two
                // arrays gets storage for it. A first row of 1.5 "AA" makes column 0 numeric and
                // column 1 string.
                const bool is_string = *cmopars_skip_space(cmop) == '"';
                if (is_string) {
                    if (!tblp->tbl_strcols) tblp->tbl_strcols = zalloc<char **>(cmop, tblp->tbl_ncols);
                    tblp->tbl_strcols[c] = zalloc<char *>(cmop, nrows);
                } else {
                    if (!tblp->tbl_numcols) tblp->tbl_numcols = zalloc<double *>(cmop, tblp->tbl_ncols);
                    tblp->tbl_numcols[c] = zalloc<double>(cmop, nrows);
                }
            }
            // Later rows follow the kind fixed by the first row, whatever the cell looks like.
            // String cells are read straight into the table, so its release covers them.
            if (tblp->tbl_numcols && tblp->tbl_numcols[c])
                tblp->tbl_numcols[c][row] = pars_dbl(cmop);
            else
                cm_pars_quoted_string(cmop, &tblp->tbl_strcols[c][row], 1, 0, "table cell", "");
        }
        if (pars_data_remains(cmop)) fatal(cmop, cmopars_fmt("Too many columns in table \"%s\"", tblp->tbl_name));
    }
}

} // namespace

// Exact, case-sensitive search that returns the first match, or -1 for no match or a null name.
// While a repeated STRAT table is being read, the earlier table is the one found.
int cm_tblname_to_tblno(CMO *cmop, const char *name)
{
    for (int i = 0; name && i < cmop->cmo_ntables; i++)
        if (cmop->cmo_tables[i] && strcmp(cmop->cmo_tables[i]->tbl_name, name) == 0) return i;
    return -1;
}

// Looks at the first tbl_ncols names, so it also works while the column names are still being
// read.
int cm_colname_to_colno(CMO *, const TABLE *tblp, const char *name)
{
    for (int c = 0; tblp && name && c < tblp->tbl_ncols; c++)
        if (tblp->tbl_colnames[c] && strcmp(tblp->tbl_colnames[c], name) == 0) return c;
    return -1;
}

// Copes with a table at any stage of reading: tbl_ncols covers just the names stored so far, and
// arrays not yet made are null. Cells go before their column, and columns before the arrays that
// hold them.
void cm_free_table(CMO *cmop, TABLE *tblp)
{
    if (!tblp) return;
    for (int c = 0; c < tblp->tbl_ncols; c++) {
        if (tblp->tbl_colnames) norvasys_free(tblp->tbl_colnames[c], 0, sysp(cmop), nullptr);
        if (tblp->tbl_numcols) norvasys_free(tblp->tbl_numcols[c], 0, sysp(cmop), nullptr);
        if (tblp->tbl_strcols && tblp->tbl_strcols[c]) {
            for (int r = 0; r < tblp->tbl_nrows; r++) norvasys_free(tblp->tbl_strcols[c][r], 0, sysp(cmop), nullptr);
            norvasys_free(tblp->tbl_strcols[c], 0, sysp(cmop), nullptr);
        }
    }
    for (void *p : {(void *)tblp->tbl_colnames, (void *)tblp->tbl_numcols, (void *)tblp->tbl_strcols, (void *)tblp->tbl_name})
        norvasys_free(p, 0, sysp(cmop), nullptr);
    norvasys_free(tblp, sizeof *tblp, sysp(cmop), nullptr);
}

void cm_free_tables(CMO *cmop)
{
    for (int i = 0; i < cmop->cmo_ntables; i++) cm_free_table(cmop, cmop->cmo_tables[i]);
    norvasys_free(cmop->cmo_tables, 0, sysp(cmop), nullptr);
    norvasys_free(cmop->cmo_table_checked_cols, 0, sysp(cmop), nullptr);
    cmop->cmo_tables = nullptr;
    cmop->cmo_table_checked_cols = nullptr;
    cmop->cmo_ntables = cmop->cmo_tables_cap = 0;
    // It could point to one of the tables just freed.
    cmop->cmo_cur_tablep = nullptr;
}

void cm_pars_define_table(CMO *cmop)
{
    const bool strat = pars_maybe_len(cmop, "STRAT");
    cmopars_skip_space(cmop);
    char *name = pars_string2(cmop, '"');
    // Must be asked before the new table enters the vector, or the table would find itself.
    const bool repeat = cm_tblname_to_tblno(cmop, name) >= 0;
    if (repeat && !strat) {
        // The message is built first because it needs the name that is freed next.
        const std::string msg = cmopars_fmt("Table \"%s\" defined more than once", name);
        norvasys_free(name, 0, sysp(cmop), nullptr);
        fatal(cmop, msg);
    }
    /* the table is held in the vector from here on, so that the deal's
    ** release frees whatever a raise leaves half read */
    TABLE *tblp = nullptr;
    // Until the table exists nothing else owns the name, so a raise here must release it. After
    // that it belongs to the table.
    cm_run_trapped(
        cmop,
        [&] {
            grow_tables(cmop);
            tblp = zalloc<TABLE>(cmop, 1);
        },
        [&] { norvasys_free(name, 0, sysp(cmop), nullptr); });
    tblp->tbl_name = name;
    tblp->tbl_no = cmop->cmo_ntables;
    tblp->tbl_strat = strat;
    cmop->cmo_tables[cmop->cmo_ntables++] = tblp;

    pars_exact_char(cmop, '(');
    const int64_t nrows = pars_longint(cmop);
    pars_exact_char(cmop, ',');
    const int64_t ncols = pars_longint(cmop);
    pars_exact_char(cmop, ')');
    pars_exact_char(cmop, '=');
    // The sizes are checked as 64-bit numbers, before they are narrowed to int below.
    if (nrows < 1) fatal(cmop, "table must have at least one row");
    if (ncols <= 0) fatal(cmop, "table must have at least one column");
    /* a grid beyond the int range is no table the reader could hold */
    if (nrows > 0x7fffffff || ncols > 0x7fffffff) fatal(cmop, "table must have at least one row");
    tblp->tbl_colnames = zalloc<char *>(cmop, ncols);
    for (int c = 0; c < ncols; c++) {
        cmopars_skip_space(cmop);
        char *col = pars_string2(cmop, '"');
        if (cm_colname_to_colno(cmop, tblp, col) >= 0) {
            const std::string msg = cmopars_fmt("Column \"%s\" in table \"%s\" defined more than once", col, tblp->tbl_name);
            // This name is not in the table yet, so releasing the table would not reach it.
            norvasys_free(col, 0, sysp(cmop), nullptr);
            fatal(cmop, msg);
        }
        tblp->tbl_colnames[c] = col;
        // The count rises after the name is stored, so the duplicate test and the release see
        // filled slots alone.
        tblp->tbl_ncols = c + 1;
    }
    if (pars_data_remains(cmop)) fatal(cmop, "unexpected info in \"define TABLE ...\"");
    // Set before the rows are read, because cm_free_table needs it to release the string cells of
    // a half-read table.
    tblp->tbl_nrows = (int32_t)nrows;
    read_rows(cmop, tblp, (int)nrows);
    // The rows had to be read anyway to move the input past them. The first table of the name
    // stays in force.
    if (repeat) {
        /* a second STRAT table of a name is read and dropped */
        cm_free_table(cmop, tblp);
        cmop->cmo_tables[--cmop->cmo_ntables] = nullptr;
    }
}

void validate_monotone_tbl_col(CMO *cmop, int tblno, int colno)
{
    if (tblno < 0 || tblno >= cmop->cmo_ntables || colno < 0) return;
    TABLE *tblp = cmop->cmo_tables[tblno];
    if (colno >= tblp->tbl_ncols) return;
    // One byte per table holds a bit for each of columns 0 to 7: column 3 is the bit of value 8.
    // Later columns have no bit and are checked at each call.
    if (colno <= 7 && ((cmop->cmo_table_checked_cols[tblno] >> colno) & 1)) return;
    /* a string column has no x values to order */
    const double *x = tblp->tbl_numcols ? tblp->tbl_numcols[colno] : nullptr;
    const int n = tblp->tbl_nrows;
    if (x && n >= 2) {
        /* every pair strictly increasing, the last two may be equal; a
        ** value that is not a number fails no comparison */
        bool bad = false;
        // Stops before the last pair, which has the looser test below. The values 1, 2, 3, 3 pass,
        // while 1, 2, 2, 3 fail at the second pair. With two rows the loop does not run.
        for (int j = 0; j + 2 < n; j++)
            if (x[j] >= x[j + 1]) bad = true;
        if (x[n - 2] > x[n - 1]) bad = true;
        if (bad) cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "CMOSYMBL: LOOKUP tbl's x values not all increasing");
    }
    // Set for bad and string columns too, so if the report returns, the same column is not
    // reported again.
    if (colno <= 7) cmop->cmo_table_checked_cols[tblno] |= (unsigned char)(1u << colno);
}
