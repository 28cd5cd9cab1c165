/*
** Record files: the SQL side of database connections.
**
** A DATAPIPE whose data name or format names a database stands for a
** table: opening it for reading runs a select, opening it for writing
** re-creates the table, writing a record inserts a row, and a format can
** be taken from the table's columns. The layer builds the SQL texts and
** hands them to the driver installed for the type (dbconn_fcn_list); the
** system installs none, so every connection fails with "ERROR: database
** type \"%s\" not supported" (dp_dbconn_call).
**
** Safety: the SQL texts are made of the table name, the column names, the
** select condition and the row values. Names and the condition come from
** data names and formats, that is from outside, so each is checked before
** any driver call of the open (dp_dbconn_valid_ident,
** dp_dbconn_valid_select): a name that fails ends the open with a message
** before the connect, so a table whose name failed is never dropped; nor is
** one whose new columns cannot all be typed in SQL (the create text is
** built before the drop). Row
** values go into string literals with their quotes doubled, and for the
** MySQL types their backslashes too, so that no value ends its literal.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "recfile/datapipe_int.h"
#include "recfile/datapipe_ops.h"
#include "sys/commutil_str.h"

/* ------------------------------------------------------------------ */
/* Checks of names and conditions                                       */
/* ------------------------------------------------------------------ */

namespace {

const int DBNAME_PART_MAX = 64; /* the longest identifier of the MySQL types */

bool ident_char(unsigned char c, bool first)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$') return true;
    return !first && c >= '0' && c <= '9';
}

} // namespace

int dp_dbconn_valid_ident(const char *text)
{
    if (!text || !*text) return 0;
    int parts = 1, partlen = 0;
    for (const char *p = text;; p++) {
        unsigned char c = (unsigned char)*p;
        if (c == '\0' || c == '.') {
            if (partlen == 0) return 0;
            if (c == '\0') break;
            if (++parts > 3) return 0;
            partlen = 0;
            continue;
        }
        if (!ident_char(c, partlen == 0)) return 0;
        if (++partlen > DBNAME_PART_MAX) return 0;
    }
    return 1;
}

int dp_dbconn_valid_select(const char *text)
{
    if (!text) return 1;
    char quote = 0; /* the quote of the literal or quoted name we are in */
    for (const char *p = text; *p; p++) {
        char c = *p;
        if (c == '\\') return 0; /* the MySQL types read it as an escape */
        if (quote) {
            if (c == quote) {
                if (p[1] == quote)
                    p++; /* a doubled quote stays inside */
                else
                    quote = 0;
            }
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            quote = c;
            continue;
        }
        if (c == ';' || c == '#') return 0;
        if (c == '-' && p[1] == '-') return 0;
        if (c == '/' && p[1] == '*') return 0;
        if (c == '*' && p[1] == '/') return 0;
    }
    return quote ? 0 : 1;
}

namespace {

/* The column name of a field in SQL texts. */
const char *db_colname(const DATAFLDFMT *f)
{
    return f->datafldfmt_dbfldname ? f->datafldfmt_dbfldname : f->datafldfmt_sname;
}

/* Checks the table name, the select condition and (with_fields) every
** column name of the handle; raises on the first that fails. */
void db_check_names(DATAPIPE *dpp, bool with_fields)
{
    DBCONN *dbp = dpp->datapipe_dbconn;
    const char *table = dbp->dbconn_table;
    if (!dp_dbconn_valid_ident(table)) dp_raisef(dpp, "ERROR: bad table name in DBCONN - \"%s\"", table ? table : "");
    if (!dp_dbconn_valid_select(dbp->dbconn_select))
        dp_raisef(dpp, "ERROR: bad select condition in DBCONN - \"%s\"", dbp->dbconn_select);
    if (!with_fields) return;
    for (int i = 0; i < dpp->datapipe_n_fields; i++) {
        const char *col = db_colname(&dpp->datapipe_fldfmts[i]);
        if (!dp_dbconn_valid_ident(col)) dp_raisef(dpp, "ERROR: bad column name in DBCONN - \"%s\"", col ? col : "");
    }
}

/* 1 for the types whose string literals read a backslash as an escape. */
bool db_backslash_escapes(const DBCONN *dbp) { return dbp->dbconn_type == 1 || dbp->dbconn_type == 3; }

/* Appends text as an SQL string literal. */
void db_append_literal(std::string &sql, const char *text, bool backslashes)
{
    sql += '\'';
    for (const char *p = text; *p; p++) {
        if (*p == '\'') sql += '\'';
        if (*p == '\\' && backslashes) sql += '\\';
        sql += *p;
    }
    sql += '\'';
}

/* Runs one SQL text through the driver (operation 3). The text lives in
** dbconn_sql only for the call. */
void db_run_sql(DATAPIPE *dpp, const std::string &sql, int flag, void *argp)
{
    DBCONN *dbp = dpp->datapipe_dbconn;
    dp_free_str(dpp, &dbp->dbconn_sql);
    dbp->dbconn_sql = dp_strdup(dpp, sql.c_str());
    struct Clear {
        DATAPIPE *d;
        ~Clear()
        {
            if (d->datapipe_dbconn) dp_free_str(d, &d->datapipe_dbconn->dbconn_sql);
        }
    } clear{dpp};
    dp_dbconn_call(dpp, 3, flag, argp);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Opening the data side                                               */
/* ------------------------------------------------------------------ */

void dp_open_dbconn_data(DATAPIPE *dpp, int write)
{
    DBCONN *dbp = dpp->datapipe_dbconn;
    dp_dbconn_need_driver(dpp);
    db_check_names(dpp, true);
    dp_dbconn_call(dpp, 1, 0, dpp);

    std::string sql;
    sql.reserve(1000 + 101);
    if (write) {
        /* The create text is built first: a field without an SQL column
        ** type ends the open before the old table is dropped, so a failed
        ** open leaves the table as it was. */
        sql = "create table ";
        sql += dbp->dbconn_table;
        sql += "(";
        char b[64];
        for (int i = 0; i < dpp->datapipe_n_fields; i++) {
            DATAFLDFMT *f = &dpp->datapipe_fldfmts[i];
            sql += db_colname(f);
            switch (f->datafldfmt_reptype) {
            case DP_REP_CHAR:
                snprintf(b, sizeof b, " char(%d),", f->datafldfmt_length);
                break;
            case DP_REP_INT:
            case DP_REP_YYYYMMDD:
                snprintf(b, sizeof b, " int,");
                break;
            case DP_REP_FLOAT:
                snprintf(b, sizeof b, " decimal(%d,%d),", f->datafldfmt_length, f->datafldfmt_decimals);
                break;
            default: {
                int rt = f->datafldfmt_reptype;
                dp_raisef(dpp, "ERROR: data type not supported in DBCONN - %s",
                          (rt >= 0 && rt < DP_N_REPTYPES) ? dp_reptype_list[rt] : "?");
            }
            }
            sql += b;
        }
        if (sql.back() == ',')
            sql.back() = ')';
        else
            sql += ")";

        std::string drop = "drop table ";
        drop += dbp->dbconn_table;
        db_run_sql(dpp, drop, 1, dpp);
        db_run_sql(dpp, sql, 0, dpp);
        return;
    }

    sql = "select ";
    for (int i = 0; i < dpp->datapipe_n_fields; i++) {
        sql += db_colname(&dpp->datapipe_fldfmts[i]);
        sql += ",";
    }
    if (sql.back() == ',') sql.pop_back();
    sql += " from ";
    sql += dbp->dbconn_table;
    if (dbp->dbconn_select && *dbp->dbconn_select) {
        sql += " ";
        sql += dbp->dbconn_select;
    }
    db_run_sql(dpp, sql, 0, dpp);
    if (dbp->dbconn_result >= 1 && dpp->datapipe_max_reclen > 0)
        dpp->datapipe_data_end = (int64_t)dpp->datapipe_max_reclen * dbp->dbconn_result;
    else
        dpp->datapipe_data_end = 2000000000;
}

/* ------------------------------------------------------------------ */
/* Inserting a row                                                     */
/* ------------------------------------------------------------------ */

void dp_write_to_dbconn(DATAPIPE *dpp)
{
    DBCONN *dbp = dpp->datapipe_dbconn;
    dp_dbconn_need_driver(dpp);
    const bool bs = db_backslash_escapes(dbp);
    std::string sql = "insert into ";
    sql += dbp->dbconn_table ? dbp->dbconn_table : "";
    sql += " values (";
    std::string text;
    for (int i = 0; i < dpp->datapipe_n_fields; i++) {
        DATAFLDFMT *f = &dpp->datapipe_fldfmts[i];
        DP_DATAVAL *v = &dpp->datapipe_datavals[i];
        /* Room for the widest natural text of a number: 309 digits of the
        ** largest double, its decimals and the sign. */
        int64_t room = (int64_t)(f->datafldfmt_length > 0 ? f->datafldfmt_length : 0) +
                       (f->datafldfmt_decimals > 0 ? f->datafldfmt_decimals : 0) + 512;
        text.assign((size_t)room, '\0');
        if (dp_put_fldval_buff(dpp, f, v, &text[0], room, 1)) {
            db_append_literal(sql, text.c_str(), bs);
            sql += ",";
        } else {
            sql += "NULL,";
        }
    }
    if (sql.back() == ',')
        sql.back() = ')';
    else
        sql += ")";
    int64_t size = (int64_t)sql.size() + 1;
    db_run_sql(dpp, sql, 0, &size);
}

/* ------------------------------------------------------------------ */
/* A format from the table's columns                                    */
/* ------------------------------------------------------------------ */

void dp_setup_dbconn_fmt(DATAPIPE *dpp, DATAPIPE *fmtdpp)
{
    DBCONN *dbp = fmtdpp->datapipe_dbconn;
    dp_dbconn_need_driver(fmtdpp);
    db_check_names(fmtdpp, false);
    dp_dbconn_call(fmtdpp, 1, 0, fmtdpp);
    std::string sql = "select * from ";
    sql += dbp->dbconn_table;
    sql += " where 0";
    db_run_sql(fmtdpp, sql, 0, fmtdpp);

    /* The driver describes the columns into an empty table of the reader. */
    int cap = DP_DEFAULT_N_FIELDS;
    DATAFLDFMT *tbl = (DATAFLDFMT *)dp_malloc(dpp, (int64_t)sizeof(DATAFLDFMT) * cap);
    dp_free_datafmts(dpp);
    dpp->datapipe_fldfmts = tbl;
    dpp->datapipe_fldfmts_cap = cap;
    dpp->datapipe_n_fields = 0;
    /* The driver fills the reader's table; the reader then hands it over. */
    fmtdpp->datapipe_fldfmts = tbl;
    fmtdpp->datapipe_fldfmts_cap = cap;
    fmtdpp->datapipe_n_fields = 0;
    struct Handover {
        DATAPIPE *dpp, *fmtdpp;
        /* On every way out the table is the handle's alone. */
        ~Handover()
        {
            int n = fmtdpp->datapipe_n_fields;
            fmtdpp->datapipe_fldfmts = nullptr;
            fmtdpp->datapipe_fldfmts_cap = 0;
            fmtdpp->datapipe_n_fields = 0;
            dpp->datapipe_n_fields = (n < 0) ? 0 : (n > dpp->datapipe_fldfmts_cap ? dpp->datapipe_fldfmts_cap : n);
        }
    };
    {
        Handover handover{dpp, fmtdpp};
        dp_dbconn_call(fmtdpp, 4, 0, nullptr);
    }

    if (dpp->datapipe_n_fields < 1) dp_raisef(dpp, "ERROR: no column described for table \"%s\"", dbp->dbconn_table);
    dpp->datapipe_end_with_newline = 1;
    dpp->datapipe_soft_fldpos = 1;
    int64_t reclen = 9;
    for (int i = 0; i < DP_MAX_FMTNAMES; i++) dpp->datapipe_fmt_colwidths[i] = 0;
    for (int i = 0; i < dpp->datapipe_n_fields; i++) {
        DATAFLDFMT *f = &dpp->datapipe_fldfmts[i];
        if (!dp_dbconn_valid_ident(f->datafldfmt_sname))
            dp_raisef(dpp, "ERROR: bad column name in DBCONN - \"%s\"", f->datafldfmt_sname ? f->datafldfmt_sname : "");
        if (f->datafldfmt_reptype < 0 || f->datafldfmt_reptype >= DP_N_REPTYPES)
            dp_raisef(dpp, "ERROR: unknown datafldfmt_reptype - %d", f->datafldfmt_reptype);
        if (f->datafldfmt_reptype == DP_REP_BIN) dpp->datapipe_has_binary_data = 1;
        if (f->datafldfmt_length < 1) f->datafldfmt_length = 16;
        f->datafldfmt_cl_wtby_fldno = -1;
        f->datafldfmt_cl_bucket = 1;
        f->datafldfmt_cl_grid_hi = DP_NA_DBL;
        f->datafldfmt_spos = 0;
        dp_drop_read_plan(dpp);
        dp_free_str(dpp, &f->datafldfmt_sposmark);
        dp_free_str(dpp, &f->datafldfmt_eposmark);
        f->datafldfmt_sposmark = dp_strdup(dpp, ":\"<TAB>\"");
        f->datafldfmt_eposmark = dp_strdup(dpp, ":\"<TAB>\"");
        reclen += (int64_t)f->datafldfmt_length + 1;
        if (reclen > DP_RECLEN_LIMIT) dp_raisef(dpp, "ERROR: record of table \"%s\" too long", dbp->dbconn_table);
        dp_widen_colwidth(dpp, DP_COL_SNAME, (int64_t)strlen(f->datafldfmt_sname));
        dp_widen_colwidth(dpp, DP_COL_SPOSMARK, (int64_t)strlen(f->datafldfmt_sposmark));
        dp_widen_colwidth(dpp, DP_COL_EPOSMARK, (int64_t)strlen(f->datafldfmt_eposmark));
        dp_widen_colwidth(dpp, DP_COL_REPTYPE, (int64_t)strlen(dp_reptype_list[f->datafldfmt_reptype]));
        char b[32];
        dp_widen_colwidth(dpp, DP_COL_LENGTH, snprintf(b, sizeof b, "%d", f->datafldfmt_length));
        if (f->datafldfmt_decimals != 0)
            dp_widen_colwidth(dpp, DP_COL_DECIMALS, snprintf(b, sizeof b, "%d", f->datafldfmt_decimals));
    }
    dpp->datapipe_max_reclen = (int32_t)reclen;
    const int at_least_8[] = {DP_COL_SNAME, DP_COL_REPTYPE, DP_COL_LENGTH, DP_COL_DECIMALS, DP_COL_SPOSMARK,
                              DP_COL_EPOSMARK};
    for (int c : at_least_8) dp_widen_colwidth(dpp, c, 8);
}
