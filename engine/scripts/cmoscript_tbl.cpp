/*
** Deal scripts: PrepayScript table files (TABLE_FILE). A table file holds
** one to ten two-dimensional tables, one per scenario; each gives the value
** of one PREPAYMENT keyword for every combination of a row bucket and a
** column bucket, the buckets classifying the loan by its net rate, gross
** rate, rate incentive, age or a loan expression. The file is read through
** the deal's record reader the first time its statement runs and kept in
** the statement's node.
**
** The file is named by deal text: a name that would reach outside the
** deal's directory is refused unless the deal allows any path
** (cmo_table_file_any_path).
*/
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/runtime/cmbs_types.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_int.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "sys/porttext_path.h"

// Turns the text of a table file into scenario tables held in a script node, then picks one cell
// per evaluation and stores it for the loan. Reading runs in one pass: the records are parsed into
// a Reading, which owns the partial tables, and the node is changed only once the last record has
// been accepted. Evaluation takes the table of the run's scenario, classifies the loan once by row
// and once by column, and passes the cell to cm_store_loancf under the keyword index the table
// carries. Both halves depend on the same row-by-row cell order.
const char *const table_file_keys[] = {"PREPAY_UNITS", "LOSS_UNITS", "TABLE_DATA", "NETRATE", "GROSSRATE",
                                       "RATE_INCENTIVE", "AGE", "SCENARIO", "LOAN", "USER", nullptr};
const char *const table_oper[] = {"<", "<=", "=", "==", ">=", ">", "<>", "ELSE", nullptr};

namespace {

// These values are positions in table_file_keys, as pars_key returns them, so the two must change
// together. Indexes 0 to 2 have no name here because read_tables handles them alike with key <= 2.
enum { TK_NETRATE = 3, TK_GROSSRATE = 4, TK_RATE_INCENTIVE = 5, TK_AGE = 6, TK_SCENARIO = 7, TK_LOAN = 8, TK_USER = 9 };
// Positions in table_oper. Index 3, the "==" spelling, has no constant because the parser returns
// OP_EQ for both "=" and "==".
enum { OP_LT = 0, OP_LE = 1, OP_EQ = 2, OP_GE = 4, OP_GT = 5, OP_NE = 6, OP_ELSE = 7 };
// Index into script_PREPAY_keyword_list that read_tables starts with, so it is what the tables
// carry when the file has no units record.
constexpr int TBL_PSA = 3;
constexpr int CMO_PARS_TABLE_FILE = 5;

// False for a blank record and for one whose next character is "!", which makes "!" start a
// comment, both on its own record and after data.
bool data_remains(CMO *cmop)
{
    const char c = *cmo_script_skip_white(cmop);
    return c != '\0' && c != '!';
}

/* The key whose text the record begins with, or the reader's error. */
int pars_key(CMO *cmop)
{
    char *p = cmo_script_skip_white(cmop);
    for (int i = 0; table_file_keys[i]; i++) {
        const size_t n = strlen(table_file_keys[i]);
        // This is a prefix match with no check for a word end. It gives one answer whatever the
        // list order because no key is the beginning of another; a new key must keep that true.
        if (strncmp(p, table_file_keys[i], n) == 0) {
            cmo_script_cursor(cmop) = p + n;
            return i;
        }
    }
    cm_errdie_with_syntax_at_msg(cmop, p, "Not a valid keyword");
    return -1;
}

void free_dimension_node(CMO *cmop, SCRIPT_NODE **npp)
{
    if (*npp) cm_free_script_nodes(cmop, nullptr, npp);
}

/* The tables being read, released unless the whole file was read. */
struct Reading {
    explicit Reading(CMO *c) : cmop(c) {}
    Reading(const Reading &) = delete;
    Reading &operator=(const Reading &) = delete;
    CMO *cmop;
    std::vector<SCRIPT_TBL> tbls;
    SCRIPT_NODE *cols_node = nullptr;
    SCRIPT_NODE *rows_node = nullptr; /* of the scenario being read */
    ~Reading()
    {
        for (SCRIPT_TBL &t : tbls) {
            if (t.st_cells) norvasys_free(t.st_cells, 0, &cmop->cmo_sys, nullptr);
            // Skips a node that rows_node still refers to, since that one is released just below
            // and must not be freed twice.
            if (t.st_rows.std_node != rows_node) free_dimension_node(cmop, &t.st_rows.std_node);
        }
        free_dimension_node(cmop, &rows_node);
        free_dimension_node(cmop, &cols_node);
    }
};

/* A LOAN or USER dimension: an expression or a SERIES of the record,
** then ";". */
SCRIPT_NODE *pars_dimension_node(CMO *cmop, SCRIPT_HANDLE *shp)
{
    // Goes back to the start of the record because pars_key has already stepped over LOAN or USER,
    // and that word is itself part of the expression to parse.
    cmo_script_cursor(cmop) = cmop->cmo_pars_status.cmo_pars_recbuf;
    SCRIPT_NODE *np = nullptr;
    cm_new_script_node(cmop, &np, SN_EMPTY);
    // A parse error in the middle of the expression would otherwise lose the new node, as no
    // Reading refers to it yet; the second lambda frees it.
    cm_run_trapped(
        cmop,
        [&] {
            if (cmo_script_word_is(cmop, "SERIES", 1)) {
                cm_pars_script_series(cmop, shp, np);
            } else {
                np->sn_expr = cm_pars_expr_full(cmop, (const char *const *)shp->sh_symnames->strv_v,
                                                (const char *const *)shp->sh_funcnames->strv_v, 1, 0, 0);
                if (np->sn_expr) {
                    expr_set_info(np->sn_expr, nullptr, cm_script_expr_errdie, -1.0);
                    parseval_set_sysp(np->sn_expr, shp, nullptr);
                }
                pars_exact_char(cmop, ';');
            }
        },
        [&] { cm_free_script_nodes(cmop, nullptr, &np); });
    return np;
}

} // namespace

// Blanks are allowed inside a two-character operator that starts with "<" or ">", so "< =" reads
// as OP_LE. When no operator is present the cursor stays on the text and the result is OP_EQ,
// which lets callers treat "=" as optional.
int pars_maybe_script_operator(CMO *cmop)
{
    char *p = cmo_script_skip_white(cmop);
    if (strncmp(p, "ELSE", 4) == 0) {
        cmo_script_cursor(cmop) = p + 4;
        return OP_ELSE;
    }
    if (*p == '<') {
        cmo_script_cursor(cmop) = p + 1;
        p = cmo_script_skip_white(cmop);
        if (*p == '=' || *p == '>') {
            cmo_script_cursor(cmop) = p + 1;
            return *p == '=' ? OP_LE : OP_NE;
        }
        return OP_LT;
    }
    if (*p == '>') {
        cmo_script_cursor(cmop) = p + 1;
        p = cmo_script_skip_white(cmop);
        if (*p == '=') {
            cmo_script_cursor(cmop) = p + 1;
            return OP_GE;
        }
        return OP_GT;
    }
    if (*p == '=') cmo_script_cursor(cmop) = p + (p[1] == '=' ? 2 : 1);
    return OP_EQ;
}

int pars_script_tbl_bucket_val(CMO *cmop, int i, int opers[], double bounds[])
{
    // Must come before the writes below, which index the fixed-size arrays of a dimension.
    if (i > SCRIPT_TBL_MAX_BUCKETS - 1) cmo_script_fatal(cmop, "Too many TABLE_FILE range buckets");
    const int op = pars_maybe_script_operator(cmop);
    if (op == OP_LT || op == OP_LE)
        bounds[i] = pars_dbl(cmop);
    else if (op == OP_ELSE)
        bounds[i] = 0.0;
    else
        cmo_script_fatal(cmop, "Bucketing ranges must be of form: \"<x\", \"<=x\", or \"ELSE\" ");
    opers[i] = op;
    return op;
}

namespace {

// Closes scenario k (counted from 1) by copying its dimensions and cells into a new table. The
// cells arrive row by row, so 2 row buckets and 3 column buckets need 6 values; fewer is an error.
// With no row or column buckets the count is 0 and the table gets no cell array.
void store_scenario(CMO *cmop, Reading &rd, int k, int units, const SCRIPT_TBL_DIMENSION &rows,
                    const SCRIPT_TBL_DIMENSION &cols, const std::vector<double> &cells)
{
    if (k > SCRIPT_MAX_TBLS) cmo_script_fatal(cmop, "Too many TABLE_FILE scenarios.");
    SCRIPT_TBL t{};
    t.st_units = units;
    t.st_rows = rows;
    t.st_cols = cols;
    t.st_ncells = rows.std_n * cols.std_n;
    if (t.st_ncells >= 1) {
        if ((int)cells.size() < t.st_ncells)
            cmo_script_fatal(cmop, "PrepayScript TABLE_FILE syntax error: Missing \"AGE\" or \"xxRATExx\" records.");
        t.st_cells = (double *)cmo_script_alloc(cmop, sizeof(double) * (size_t)t.st_ncells);
        std::copy(cells.begin(), cells.begin() + t.st_ncells, t.st_cells);
    }
    rd.tbls.push_back(t);
    rd.rows_node = nullptr; /* the table holds it now */
}

/* The records of the file, by the table format. */
void read_tables(CMO *cmop, SCRIPT_HANDLE *shp, Reading &rd)
{
    int units = TBL_PSA;
    bool cols_pending = true, rows_open = false;
    int nscen = 0;
    SCRIPT_TBL_DIMENSION cols{}, rows{};
    std::vector<double> cells;
    while (cm_rdrec_v3(cmop, 1, 3, nullptr) == 0) {
        if (!data_remains(cmop)) continue;
        // While rows are open a record is read as a bucket and its values, not as a key, so this
        // test has to precede pars_key.
        if (rows_open) {
            const int op = pars_script_tbl_bucket_val(cmop, rows.std_n, rows.std_oper, rows.std_bounds);
            rows.std_n++;
            for (int c = 0; c < cols.std_n; c++) cells.push_back(pars_dbl(cmop));
            if (op == OP_ELSE) rows_open = false;
            continue;
        }
        const int key = pars_key(cmop);
        if (key <= 2) {
            pars_maybe_char(cmop, '=');
            char *p = cmo_script_skip_white(cmop);
            int k = -1;
            for (int i = 0; script_PREPAY_keyword_list[i] && k < 0; i++)
                if (strncmp(p, script_PREPAY_keyword_list[i], strlen(script_PREPAY_keyword_list[i])) == 0) k = i;
            if (k < 0) cm_errdie_with_syntax_at_msg(cmop, p, "Not a valid keyword");
            // A table takes the units in force when it is stored, which is at the next SCENARIO
            // record or at the end of the file.
            units = k;
            continue;
        }
        if (key == TK_SCENARIO && !cols_pending) {
            pars_maybe_script_operator(cmop);
            const int n = (int)pars_longint(cmop);
            // Scenarios must be numbered 1, 2, 3 and so on without gaps, because evaluation finds
            // a table by its position.
            if (n != nscen + 1)
                cmo_script_fatal(cmop, cmo_script_fmt("PrepayScript TABLE_FILE syntax error: Expected scenario# %d, but "
                                                      "you entered scenario # %d.",
                                                      nscen + 1, n));
            // A scenario is stored only when the next one begins, so the first SCENARIO record has
            // nothing to store.
            if (nscen >= 1) store_scenario(cmop, rd, nscen, units, rows, cols, cells);
            nscen++;
            cells.clear();
            rows = SCRIPT_TBL_DIMENSION{};
            continue;
        }
        SCRIPT_TBL_DIMENSION d{};
        d.std_type = key;
        if (key == TK_LOAN || key == TK_USER) {
            SCRIPT_NODE *np = pars_dimension_node(cmop, shp);
            d.std_node = np;
            // The Reading takes the node at once, so an error in the buckets that follow still
            // releases it.
            if (cols_pending)
                rd.cols_node = np;
            else {
                free_dimension_node(cmop, &rd.rows_node);
                rd.rows_node = np;
            }
        }
        if (cols_pending) {
            for (;;) {
                if (!data_remains(cmop))
                    cmo_script_fatal(cmop, "PrepayScript TABLE_FILE syntax error: AGE cases must end terminate with an "
                                           "ELSE keyword on the record");
                const int op = pars_script_tbl_bucket_val(cmop, d.std_n, d.std_oper, d.std_bounds);
                d.std_n++;
                if (op == OP_ELSE) break;
            }
            cols = d;
            cols_pending = false;
            continue;
        }
        rows = d;
        rows_open = true;
    }
    if (rows_open) cmo_script_fatal(cmop, "PrepayScript TABLE_FILE syntax error: Missing \"ELSE\" to terminate RATE rows.");
    // A file without SCENARIO records counts as a single scenario. The store after this line is
    // needed in either case, since no further SCENARIO record comes to close the last table.
    if (nscen == 0) nscen = 1;
    store_scenario(cmop, rd, nscen, units, rows, cols, cells);
}

/* The file's path: beside the deal's files unless the deal allows any. */
std::string table_path(CMO *cmop, const char *name)
{
    if (!cmop->cmo_table_file_any_path) cm_refuse_unsafe_deal_filename(cmop, name, "TABLE_FILE");
    const char *dir = cmop->cmo_cdi_dir && *cmop->cmo_cdi_dir ? cmop->cmo_cdi_dir : cmop->cmo_deal_dir;
    if (!dir || !*dir || name[0] == '/') return name;
    std::string path = dir;
    if (path.back() != '/') path += '/';
    return path + name;
}

} // namespace

void cm_read_script_table_file(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, const char *name)
{
    const std::string path = table_path(cmop, name);
    /* Opened as the deal's other files are: through its alternate paths,
    ** plain or LZ4-compressed. The name may be changed in place. */
    std::vector<char> pathbuf(path.begin(), path.end());
    pathbuf.push_back('\0');
    NORVAFILE *nfp = cmo_norvafile_fopen(cmop, pathbuf.data(), "rb");
    if (!nfp) cmo_script_fatal(cmop, cmo_script_fmt("Unable to open file %s for %s", path.c_str(), "TABLE_FILE"));
    /* The file is closed on every way out. */
    struct Closer {
        CMO *cmop;
        NORVAFILE *&nfp;
        ~Closer() { cmo_norvafile_free(cmop, &nfp); }
    } closer{cmop, nfp};
    std::string text;
    {
        std::vector<char> buf(CMO_QBUFF_READ + 1);
        int n;
        while ((n = cmo_norvafile_fread(cmop, nfp, buf.data())) > 0) text.append(buf.data(), (size_t)n);
    }
    // The text is passed without a length, so a zero byte in the file would end it there.
    cm_read_script_tables_text(cmop, shp, np, name, text.c_str());
}

void cm_read_script_tables_text(CMO *cmop, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, const char *name, const char *text)
{
    // Declared outside the block so that it outlives the nested parse: on an error the reader is
    // restored first and the partial tables are released after that.
    Reading rd(cmop);
    {
        /* The reader comes back, and the file is closed, on every way out. */
        CmoInternalParse internal(cmop, text);
        PARS_STATUS *ps = &cmop->cmo_pars_status;
        CmoKeep<unsigned char> state(ps->cmo_pars_state);
        cm_initialize_rdrec_from_merge(cmop, 0);
        ps->cmo_pars_reccap = CMO_MAX_RECLEN;
        ps->cmo_pars_lineno = 0;
        ps->cmo_pars_state = CMO_PARS_TABLE_FILE;
        read_tables(cmop, shp, rd);
    }
    if (np->sn_tbl_file) norvasys_free(np->sn_tbl_file, 0, &cmop->cmo_sys, nullptr);
    np->sn_tbl_file = cmo_script_strdup(cmop, name);
    // Allocated at the full limit, with sn_ntbls giving the number in use. store_scenario refuses
    // a scenario above SCRIPT_MAX_TBLS, so the copy below fits.
    np->sn_tbls = (SCRIPT_TBL *)cmo_script_alloc(cmop, sizeof(SCRIPT_TBL) * SCRIPT_MAX_TBLS);
    for (size_t i = 0; i < rd.tbls.size(); i++) np->sn_tbls[i] = rd.tbls[i];
    np->sn_ntbls = (int)rd.tbls.size();
    // The script node owns the cells and dimension nodes from here. Without these three resets the
    // destructor of rd would free what the node now points to.
    rd.tbls.clear();
    rd.cols_node = nullptr;
    rd.rows_node = nullptr;
}

// Returns the first bucket whose test the loan's value passes, so bounds are expected in rising
// order; if none passes, the last bucket (ELSE) is taken. The loan block comes from the second
// parameter of the root script, or from the thread's pool when that is absent.
int eval_script_tbl_find_bucket(CMO *cmop, void *, SCRIPT_HANDLE *shp, SCRIPT_TBL_DIMENSION *dp)
{
    if (!dp) cmo_script_fatal(cmop, "EVAL_SCRIPT_TBL_FIND_BUCKET: NULL SCRIPT_TBL_DIMENSION");
    SCRIPT_HANDLE *rootp = cmo_script_root(shp);
    MB *mbp = rootp->sh_nparams >= 2 ? (MB *)rootp->sh_params[1].dv_val.dv_ptr : nullptr;
    if (!mbp) mbp = cm_thread_get_pool_mbp(cmop);
    if (!mbp || !mbp->mb_workp) cmo_script_fatal(cmop, "EVAL_SCRIPT_TBL_FIND_BUCKET: NULL mbp");
    const MB_WORK *wp = mbp->mb_workp;
    double x = 0.0;
    switch (dp->std_type) {
    case TK_NETRATE: x = wp->w_grossrate - wp->w_servrate; break;
    case TK_GROSSRATE: x = wp->w_grossrate; break;
    case TK_RATE_INCENTIVE: x = wp->w_grossrate - 7.99; break;
    case TK_AGE: x = wp->w_per + wp->w_wala; break;
    case TK_LOAN:
        if (!dp->std_node)
            cmo_script_fatal(cmop, "EVAL_SCRIPT_TBL_FIND_BUCKET: Expected LOAN function, but found NULL SCRIPT pointer");
        x = cm_eval_script_expr_or_series(cmop, shp, dp->std_node);
        break;
    case TK_USER: x = 0.0; break;
    default: cm_errdieno(cmop, "EVAL_SCRIPT_TBL_FIND_BUCKET: bad table_type", dp->std_type); return 0;
    }
    if (dp->std_n < 2) return 0;
    for (int b = 0; b < dp->std_n - 1; b++) {
        // The factors absorb rounding near a positive bound. With bound 12, "<" tests against
        // 11.99999988 and "<=" against 12.00000012, so an age of exactly 12 fails the first and
        // passes the second.
        if (dp->std_oper[b] == OP_LT && x < dp->std_bounds[b] * 0.99999999) return b;
        if (dp->std_oper[b] == OP_LE && x < dp->std_bounds[b] * 1.00000001) return b;
    }
    return dp->std_n - 1;
}

void eval_script_tbl(CMO *cmop, void *pip, SCRIPT_HANDLE *shp, SCRIPT_NODE *np, int *dbg_codep)
{
    CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    const int scen = topp->cmo_dskio_ith_scenario;
    if (scen < 0) cmo_script_fatal(cmop, "EVAL_SCRIPT_TABLE: bad scenario#");
    // The run's scenario counts from 0, so scenario 0 uses the table of SCENARIO 1. Runs beyond
    // the last table reuse it: with 3 tables, scenario 5 takes index 2.
    SCRIPT_TBL *tp = &np->sn_tbls[std::min(scen, np->sn_ntbls - 1)];
    const int r = eval_script_tbl_find_bucket(cmop, pip, shp, &tp->st_rows);
    const int c = eval_script_tbl_find_bucket(cmop, pip, shp, &tp->st_cols);
    // Same order as the cells were read: with 3 columns, row 1 and column 2 give cell 5. The range
    // check that follows also stops a table with no cells, whose st_cells is null.
    const int cell = r * tp->st_cols.std_n + c;
    if (cell < 0 || cell >= tp->st_ncells)
        cm_errdieno(cmop, "EVAL_SCRIPT_TABLE: bad data offset into scenario data table", cell);
    cm_store_loancf(cmop, shp, pip, tp->st_units, 0, 0, np, dbg_codep, tp->st_cells[cell]);
}
