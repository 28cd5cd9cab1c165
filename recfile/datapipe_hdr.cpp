/*
** Record files: writing a handle's format back as text.
**
** The header is written at the top of a data file opened with its format
** inside (data mode 2), into a file of its own (dp_dump_format), or into
** the in-memory form DPFMTINFO. Everything written reads back, through the
** format reader, to the same fields, positions, types and settings. The
** table's columns are laid out so that every cell lies under its header
** word, which is how the reader finds it.
**
** Every byte written to a file is checked: a failed write (a full disk)
** raises on the handle with the file's name and the system's reason, so
** that no header is lost while the caller is told it was written.
*/
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/cryptool.h"
#include "recfile/datapipe_int.h"
#include "sys/commutil_str.h"
#include "sys/sys_internal.h"

/* ------------------------------------------------------------------ */
/* Checked output                                                      */
/* ------------------------------------------------------------------ */

std::string dp_errno_text(int err)
{
    char buf[256];
    buf[0] = '\0';
    /* The GNU form returns the text, which may or may not be buf. */
    const char *t = strerror_r(err, buf, sizeof buf);
    return t ? std::string(t) : std::string();
}

void dp_write_bytes(DATAPIPE *dpp, FILE *fp, unsigned char *buf, int64_t n, const unsigned char *enctable,
                    int64_t pos, const char *shown_name)
{
    if (n <= 0) return;
    if (enctable) cryp_transf(buf, n, enctable, pos);
    errno = 0;
    size_t k = norvasys_io()->io_fwrite(buf, 1, (size_t)n, fp);
    if (k != (size_t)n) {
        int err = errno ? errno : EIO;
        std::string why = dp_errno_text(err);
        dp_raisef(dpp, "ERROR: failed to write file \"%s\" - %s", shown_name ? shown_name : "", why.c_str());
    }
}

namespace {

/* ------------------------------------------------------------------ */
/* The writer of one header                                            */
/* ------------------------------------------------------------------ */

/* Kinds of cell. */
enum { CELL_TEXT, CELL_INT, CELL_DBL };

struct HdrWriter {
    DATAPIPE *dpp = nullptr;
    FILE *fp = nullptr;
    std::string shown;       /* the file's name in messages */
    int64_t pos = 0;         /* file position of the next byte */
    bool scrambled = false;  /* lines from here on go through the format key */
    unsigned char enc[256];  /* encode table of the format key */
    unsigned char dec[256];
    std::string items;       /* keyword items of the in-memory form */
    bool want_items = false;

    /* Writes one complete line to the file, scrambled when the format key
    ** is in force. */
    void put_line(const std::string &line)
    {
        if (!fp) return;
        std::vector<unsigned char> b(line.begin(), line.end());
        dp_write_bytes(dpp, fp, b.data(), (int64_t)b.size(), scrambled ? enc : nullptr, pos, shown.c_str());
        pos += (int64_t)b.size();
    }

    /* A keyword line "%s %s\n" and its item "|%s=%s" (name without "="). */
    void keyword(const char *kw, const std::string &value, bool item = true)
    {
        put_line(std::string(kw) + " " + value + "\n");
        if (item && want_items) items += "|" + std::string(kw + 1) + "=" + value;
    }
};

/* The text of a column's cell for one field; false when the cell is blank. */
bool cell_of(DATAPIPE *dpp, const DATAFLDFMT *f, int col, std::string *out, int *kindp)
{
    auto text = [&](const char *t) {
        *kindp = CELL_TEXT;
        if (!t || !*t) return false;
        *out = t;
        return true;
    };
    auto whole = [&](long v) {
        *kindp = CELL_INT;
        if (v == -1) return false;
        char b[32];
        snprintf(b, sizeof b, "%ld", v);
        *out = b;
        return true;
    };
    auto number = [&](double v) {
        *kindp = CELL_DBL;
        if (v == -1.0) return false;
        char b[64];
        snprintf(b, sizeof b, "%g", v);
        *out = b;
        return true;
    };
    if (col >= DP_N_CORE_FMTNAMES) return text(f->datafldfmt_extra[col - DP_N_CORE_FMTNAMES]);
    switch (col) {
    case DP_COL_SNAME: return text(f->datafldfmt_sname);
    case DP_COL_LNAME: return text(f->datafldfmt_lname);
    case DP_COL_HNAME: return text(f->datafldfmt_hname);
    case DP_COL_SPOSMARK: return text(f->datafldfmt_sposmark);
    case DP_COL_EPOSMARK: return text(f->datafldfmt_eposmark);
    case DP_COL_SUBSETNO: return text(f->datafldfmt_subsetno);
    case DP_COL_DBFLDNAME: return text(f->datafldfmt_dbfldname);
    case DP_COL_CALCEXPR:
        return text(f->datafldfmt_calcexpr_text ? f->datafldfmt_calcexpr_text : f->datafldfmt_calcexpr);
    case DP_COL_QAEXPR: return text(f->datafldfmt_qaexpr_text ? f->datafldfmt_qaexpr_text : f->datafldfmt_qaexpr);
    case DP_COL_CL_WTBY: return text(f->datafldfmt_cl_wtby);
    case DP_COL_CL_NAVAL: return text(f->datafldfmt_cl_naval);
    case DP_COL_REPTYPE:
        return text(f->datafldfmt_reptype >= 0 && f->datafldfmt_reptype < DP_N_REPTYPES
                        ? dp_reptype_list[f->datafldfmt_reptype]
                        : nullptr);
    case DP_COL_CL_ACCUM:
        return text(f->datafldfmt_cl_accum >= 0 && f->datafldfmt_cl_accum < 8 ? dp_cl_accum_list[f->datafldfmt_cl_accum]
                                                                               : nullptr);
    case DP_COL_CL_BY:
        return text(f->datafldfmt_cl_by >= 0 && f->datafldfmt_cl_by < 4 ? dp_cl_by_list[f->datafldfmt_cl_by] : nullptr);
    case DP_COL_SPOS: return whole((long)f->datafldfmt_spos + 1);
    case DP_COL_LENGTH: return whole(f->datafldfmt_length);
    case DP_COL_DECIMALS: return whole(f->datafldfmt_decimals);
    case DP_COL_CL_BUCKET: return whole(f->datafldfmt_cl_bucket);
    case DP_COL_CL_SPREAD: return number(f->datafldfmt_cl_spread);
    case DP_COL_CL_GRID_LO: return number(f->datafldfmt_cl_grid_lo);
    case DP_COL_CL_GRID_HI: return number(f->datafldfmt_cl_grid_hi);
    case DP_COL_CL_GRID_STEP: return number(f->datafldfmt_cl_grid_step);
    default: *kindp = CELL_TEXT; return false;
    }
    (void)dpp;
}

/* The columns written, in the header's order: those whose width is above 0. */
std::vector<int> written_columns(DATAPIPE *dpp)
{
    std::vector<int> order;
    order.push_back(DP_COL_SNAME);
    if (dpp->datapipe_hname_delim) {
        order.push_back(DP_COL_HNAME);
    } else if (dpp->datapipe_soft_fldpos) {
        order.push_back(DP_COL_SPOSMARK);
        order.push_back(DP_COL_EPOSMARK);
    } else {
        order.push_back(DP_COL_SPOS);
    }
    const int rest[] = {DP_COL_LENGTH,     DP_COL_DECIMALS,   DP_COL_REPTYPE,    DP_COL_SUBSETNO, DP_COL_DBFLDNAME,
                        DP_COL_LNAME,      DP_COL_CALCEXPR,   DP_COL_QAEXPR,     DP_COL_CL_ACCUM, DP_COL_CL_BY,
                        DP_COL_CL_BUCKET,  DP_COL_CL_SPREAD,  DP_COL_CL_GRID_LO, DP_COL_CL_GRID_HI,
                        DP_COL_CL_GRID_STEP, DP_COL_CL_WTBY,  DP_COL_CL_NAVAL};
    for (int c : rest) order.push_back(c);
    for (int i = DP_N_CORE_FMTNAMES; i < dpp->datapipe_n_fmtnames && i < DP_MAX_FMTNAMES; i++) order.push_back(i);
    std::vector<int> out;
    for (int c : order)
        if (dpp->datapipe_fmt_colwidths[c] > 0) out.push_back(c);
    return out;
}

/* Sets the "=FMT_ENCRYKEY" tables of the writer. */
void start_scrambling(HdrWriter &w, const char *key)
{
    cryp_basev(key, w.enc, w.dec);
    w.scrambled = true;
}

/* Appends text to a string owned by the handle (freed with dp_free_str). */
void append_owned(DATAPIPE *dpp, char **dstp, const std::string &add)
{
    std::string s = *dstp ? std::string(*dstp) : std::string();
    s += add;
    char *n = dp_strdup(dpp, s.c_str());
    dp_free_str(dpp, dstp);
    *dstp = n;
}

} // namespace

/* ------------------------------------------------------------------ */
/* The header                                                          */
/* ------------------------------------------------------------------ */

void dp_write_fmt_info(DATAPIPE *dpp, FILE *fp, DPFMTINFO *dhp, const char *fname)
{
    HdrWriter w;
    w.dpp = dpp;
    w.fp = fp;
    w.want_items = dhp != nullptr;
    if (fp) {
        w.shown = fname ? std::string(fname) : dp_msg_name(dpp);
        off_t at = norvasys_io()->io_ftello(fp);
        w.pos = at >= 0 ? (int64_t)at : 0;
    }

    /* 1. Leading comments, never scrambled. */
    STRV *comments = dpp->datapipe_header_comments;
    if (comments)
        for (int i = 0; i < comments->strv_n; i++)
            if (comments->strv_v[i]) w.put_line(std::string(comments->strv_v[i]) + " \n");

    /* 2. The format key; every later line is scrambled with it. */
    if (dpp->datapipe_fmt_encrykey) {
        w.keyword("=FMT_ENCRYKEY", dpp->datapipe_fmt_encrykey);
        start_scrambling(w, dpp->datapipe_fmt_encrykey);
    }

    /* 3. to 5. Version, sizes and flags. */
    char num[32];
    if (dpp->datapipe_version) w.keyword("=DATAPIPE_VERSION", dpp->datapipe_version);
    snprintf(num, sizeof num, "%d", dpp->datapipe_n_fields);
    w.keyword("=N_DATA_FIELDS", num);
    snprintf(num, sizeof num, "%d", dpp->datapipe_max_reclen);
    w.keyword("=MAX_RECORD_LENGTH", num);
    snprintf(num, sizeof num, "%d", dpp->datapipe_min_reclen);
    w.keyword("=MIN_RECORD_LENGTH", num);
    if (dpp->datapipe_end_with_newline) w.keyword("=END_WITH_NEWLINE", "");
    if (dpp->datapipe_num_with_char_is_na) w.keyword("=NUM_WITH_CHAR_IS_NA", "");
    if (dpp->datapipe_soft_fldpos) w.keyword("=SOFT_FLDPOS", "");
    if (dpp->datapipe_hname_delim) w.keyword("=HNAME_DELIM", dpp->datapipe_hname_delim);
    if (dpp->datapipe_max_instno > 0) {
        snprintf(num, sizeof num, "%d", dpp->datapipe_max_instno);
        w.keyword("=MAX_INSTNO", num);
    }
    if (dpp->datapipe_classic_calcexpr == 2) w.keyword("=CLASSIC_CALCEXPR_FLDVAL", "");

    /* 6. The database connection; the password is never written. */
    if (DBCONN *db = dpp->datapipe_dbconn) {
        const char *tname = db->dbconn_type >= 0 && db->dbconn_type < 4 ? dbconn_dbtype_list[db->dbconn_type]
                                                                        : db->dbconn_type_name;
        w.keyword("=DB_TYPE", tname ? tname : "");
        if (db->dbconn_server) w.keyword("=DB_SERVER", db->dbconn_server);
        if (db->dbconn_user) w.keyword("=DB_USER", db->dbconn_user);
        if (db->dbconn_data) w.keyword("=DB_DATA", db->dbconn_data);
        if (db->dbconn_table) w.keyword("=DB_TABLE", db->dbconn_table);
        if (db->dbconn_select) w.keyword("=DB_SELECT", db->dbconn_select);
    }

    /* 7. Environment values that came with a formula text. */
    for (DATAENV *e = dpp->datapipe_envs; e; e = e->dataenv_next) {
        if (!e->dataenv_text || !e->dataenv_name) continue;
        w.put_line(std::string("=ENV ") + e->dataenv_name + " " + e->dataenv_text + "\n");
        if (w.want_items) w.items += std::string("|ENV:") + e->dataenv_name + "=" + e->dataenv_text;
    }

    /* 8. and 9. The field table. */
    w.put_line("=FORMAT \n");
    std::vector<int> cols = written_columns(dpp);
    int nf = dpp->datapipe_n_fields;
    /* A column is as wide as its kept width, and never narrower than a cell
    ** it holds, so that no cell runs into the next column. */
    std::vector<int64_t> width(cols.size());
    for (size_t j = 0; j < cols.size(); j++) {
        width[j] = dpp->datapipe_fmt_colwidths[cols[j]];
        for (int i = 0; i < nf; i++) {
            std::string t;
            int kind;
            if (cell_of(dpp, &dpp->datapipe_fldfmts[i], cols[j], &t, &kind) && (int64_t)t.size() > width[j])
                width[j] = (int64_t)t.size();
        }
    }
    std::string hdr;
    for (size_t j = 0; j < cols.size(); j++) {
        std::string name = dpp->datapipe_fmtnames[cols[j]] ? dpp->datapipe_fmtnames[cols[j]] : "";
        hdr += " " + name;
        if ((int64_t)name.size() < width[j]) hdr.append((size_t)(width[j] - (int64_t)name.size()), '_');
    }
    w.put_line(hdr + "\n");

    for (int i = 0; i < nf; i++) {
        const DATAFLDFMT *f = &dpp->datapipe_fldfmts[i];
        std::string row, fitems;
        for (size_t j = 0; j < cols.size(); j++) {
            std::string t;
            int kind = CELL_TEXT;
            bool has = cell_of(dpp, f, cols[j], &t, &kind);
            size_t wd = (size_t)width[j];
            row += ' ';
            if (!has)
                row.append(wd, ' ');
            else if (kind == CELL_TEXT) {
                row += t;
                if (t.size() < wd) row.append(wd - t.size(), ' ');
            } else {
                if (t.size() < wd) row.append(wd - t.size(), ' ');
                row += t;
            }
            const char *cname = dpp->datapipe_fmtnames[cols[j]] ? dpp->datapipe_fmtnames[cols[j]] : "";
            if (has)
                fitems += std::string("|") + cname + "=" + t;
            else if (cols[j] == DP_COL_HNAME)
                fitems += std::string("|") + cname + "= ";
        }
        w.put_line(row + "\n");
        if (dhp) {
            STRV *lines = dhp->dpfmtinfo_lines;
            if (!lines) {
                lines = norvasys_strv_init(nf > 0 ? nf : 1, &dpp->datapipe_sys);
                if (!lines) dp_errdie(dpp, NORVA_OUT_OF_MEMORY_MSG);
                dhp->dpfmtinfo_lines = lines;
            }
            if (i < lines->strv_n) {
                append_owned(dpp, &lines->strv_v[i], fitems);
            } else {
                while (lines->strv_n < i) {
                    char *empty = dp_strdup(dpp, "");
                    if (norvasys_strv_add(lines, empty, &dpp->datapipe_sys) < 0) {
                        dp_free_str(dpp, &empty);
                        dp_errdie(dpp, NORVA_OUT_OF_MEMORY_MSG);
                    }
                }
                char *s = dp_strdup(dpp, fitems.c_str());
                if (norvasys_strv_add(lines, s, &dpp->datapipe_sys) < 0) {
                    dp_free_str(dpp, &s);
                    dp_errdie(dpp, NORVA_OUT_OF_MEMORY_MSG);
                }
            }
        }
    }

    /* 10. Record-length and subset fields. */
    auto fname_of = [&](int k) -> const char * {
        const char *n = k >= 0 && k < nf ? dpp->datapipe_fldfmts[k].datafldfmt_sname : nullptr;
        return n ? n : "";
    };
    if (dpp->datapipe_var_reclen_fldno >= 0) w.keyword("=VAR_RECLEN_FIELD", fname_of(dpp->datapipe_var_reclen_fldno));
    if (dpp->datapipe_subsetno_fldno >= 0) w.keyword("=SUBSETNO_FIELD", fname_of(dpp->datapipe_subsetno_fldno));

    /* 11. Sorted fields on one line (a later line would replace the
    ** marks of an earlier one), the sort field last so that it is the sort
    ** field again when read back. */
    if (dpp->datapipe_sort_fldno >= 0) {
        std::string names;
        for (int i = 0; i < nf; i++)
            if (i != dpp->datapipe_sort_fldno && dpp->datapipe_fldfmts[i].datafldfmt_is_sorted)
                names += std::string(fname_of(i)) + " ";
        w.keyword("=SORT_FIELD", names + fname_of(dpp->datapipe_sort_fldno));
    }

    /* 12. The data key. */
    if (dpp->datapipe_encrykey) w.keyword("=ENCRYKEY", dpp->datapipe_encrykey);

    /* 13. Index fields, which a reader older than 1.1 skips. */
    if (dpp->datapipe_n_index_flds > 0 && dpp->datapipe_index_fldnos) {
        w.keyword("=SKIPIF", "SKIP_INDEX_FIELD (DATAPIPE_VERSION < \"1.1\")");
        std::string names;
        for (int i = 0; i < dpp->datapipe_n_index_flds; i++) {
            if (i) names += ' ';
            names += fname_of(dpp->datapipe_index_fldnos[i]);
        }
        w.keyword("=INDEX_FIELD", names);
        w.keyword("=SKIPLABEL", "SKIP_INDEX_FIELD");
    }

    /* 14. The end. */
    w.keyword("=END", "");

    if (fp && fp == dpp->datapipe_fp) dpp->datapipe_file_pos = w.pos;
    if (dhp && !w.items.empty()) append_owned(dpp, &dhp->dpfmtinfo_text, w.items);
}

int dp_create_dhp(DATAPIPE *dpp)
{
    if (!dpp) return 1;
    if (dpp->datapipe_dhp) return 0;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        DPFMTINFO *dhp = (DPFMTINFO *)dp_malloc(dpp, (int64_t)sizeof(DPFMTINFO));
        dpp->datapipe_dhp = dhp; /* freed with the handle, also when writing fails */
        dp_write_fmt_info(dpp, nullptr, dhp, nullptr);
        return 0;
    });
}

int dp_dump_format(DATAPIPE *dpp, const char *fname)
{
    if (!dpp) return 1;
    FILE *fp = nullptr;
    int rc = dp_guard<int>(dpp, 1, [&]() -> int {
        fp = dp_fopen(dpp, fname, 1);
        dp_write_fmt_info(dpp, fp, nullptr, fname);
        FILE *f = fp;
        fp = nullptr;
        dp_fclose_checked(dpp, f, fname, 1);
        return 0;
    });
    if (fp) dp_fclose_checked(dpp, fp, fname, 0);
    return rc;
}
