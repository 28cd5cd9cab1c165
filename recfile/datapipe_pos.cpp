/*
** Record files: where a field stands in a record. Position marks, the
** search of a soft field from a cursor, the subset rule, and the mapping of
** a delimited file's header names onto the fields.
*/
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/datapipe_int.h"
#include "sys/commutil_str.h"

/* ------------------------------------------------------------------ */
/* Position marks                                                      */
/* ------------------------------------------------------------------ */

DpPosMark dp_strip_posmark(const char *mark)
{
    DpPosMark m;
    if (!mark) return m;
    const char *s = mark;
    if (*s == ':') {
        m.exact = true;
        s++;
        if (*s == 'q') {
            m.quote = true;
            s++;
        }
    }
    if (*s == '"') s++;
    /* Up to the closing quote or the end; "<TAB>" stands for one tab
    ** character (a "<TAB>" cut by the quote is kept as written). Without
    ** one the text is the mark's own characters. */
    const char *e = s;
    while (*e && *e != '"' && *e != '<') e++;
    if (*e != '<') {
        m.set_plain(std::string_view(s, (size_t)(e - s)));
        return m;
    }
    while (*s && *s != '"') {
        if (*s == '<' && strncmp(s, "<TAB>", 5) == 0) {
            m.append('\t');
            s += 5;
        } else {
            m.append(*s++);
        }
    }
    return m;
}

namespace {

/* First occurrence of the mark text in rec[from..len), or -1. The search
** looks for the first byte with memchr and compares the rest only there. */
int64_t find_mark(const char *rec, int64_t len, int64_t from, std::string_view t)
{
    if (t.empty() || from < 0 || from >= len) return -1;
    if (t.size() == 1) {
        const void *hit = memchr(rec + from, t[0], (size_t)(len - from));
        return hit ? (const char *)hit - rec : -1;
    }
    size_t at = std::string_view(rec + from, (size_t)(len - from)).find(t);
    return at == std::string_view::npos ? -1 : from + (int64_t)at;
}

} // namespace

void dp_next_softfld_epos(const DpPosMark &smark, const DpPosMark &emark, const char *rec, int64_t len,
                          int64_t *cursorp, int64_t *startp, int64_t *endp)
{
    const std::string_view st = smark.text(), et = emark.text();
    int64_t c = *cursorp;
    if (c > len) c = len;
    if (c < 0) c = 0;
    int64_t start = c;
    int64_t f = find_mark(rec, len, c, st);
    if (f >= 0) {
        start = f + (int64_t)st.size();
        if (!smark.exact) {
            /* A run of a plain mark counts as one. */
            int64_t n = (int64_t)st.size();
            if (n == 1)
                while (start < len && rec[start] == st[0]) start++;
            else
                while (start + n <= len && memcmp(rec + start, st.data(), (size_t)n) == 0) start += n;
        }
    }
    int64_t end = -1;
    if (smark.quote && start < len && rec[start] == '"') {
        start++;
        for (int64_t q = start; q < len; q++) {
            if (rec[q] != '"') continue;
            int64_t n = (int64_t)et.size();
            if (q + 1 + n <= len && memcmp(rec + q + 1, et.data(), (size_t)n) == 0) {
                end = q;
                break;
            }
        }
    } else if (et.empty()) {
        end = start;
    } else {
        end = find_mark(rec, len, start, et);
    }
    if (end < 0) end = len;
    *startp = start;
    *endp = end;
    *cursorp = end;
}

/* ------------------------------------------------------------------ */
/* Subsets                                                             */
/* ------------------------------------------------------------------ */

int dp_subset_reads_field(DATAPIPE *dpp, DATAFLDFMT *f)
{
    if (!f->datafldfmt_subsetno) return 1;
    int s = dpp->datapipe_subsetno_fldno;
    if (s < 0 || s >= dpp->datapipe_n_fields) return 1;
    DP_DATAVAL *sv = &dpp->datapipe_datavals[s];
    if (sv->dpval_type == DPVAL_INT) {
        long want = strtol(f->datafldfmt_subsetno, nullptr, 10);
        if (want == 0) return 1;
        return sv->dpval_value.dpval_int == want;
    }
    if (sv->dpval_type == DPVAL_STR) {
        if (!sv->dpval_value.dpval_str) return 0;
        return strcmp(sv->dpval_value.dpval_str, f->datafldfmt_subsetno) == 0;
    }
    dp_raisef(dpp, "ERROR: bad subsetno fld type! (%d)", sv->dpval_type);
}

/* ------------------------------------------------------------------ */
/* Header-name mapping                                                 */
/* ------------------------------------------------------------------ */

namespace {

const char kHiddenName[] = "\n??\n";

void rename_hidden(DATAPIPE *dpp, DATAFLDFMT *f)
{
    dp_free_str(dpp, &f->datafldfmt_sname);
    f->datafldfmt_sname = dp_strdup(dpp, kHiddenName);
}

/* Remaps a field number through the new order. */
void remap(int32_t *fldnop, const std::vector<int> &newno)
{
    if (*fldnop >= 0 && *fldnop < (int)newno.size()) *fldnop = newno[(size_t)*fldnop];
}

} // namespace

void dp_complete_hname_fmt_mapping(DATAPIPE *dpp)
{
    const int n = dpp->datapipe_n_fields;
    DpPosMark delim = dp_strip_posmark(dpp->datapipe_hname_delim);
    std::vector<int> order; /* new place -> old field number */
    std::vector<int> skip(n > 0 ? (size_t)n : 1, -1);

    if (dpp->datapipe_is_read) {
        /* The header line is the data's first record. */
        dpp->datapipe_pos = dpp->datapipe_data_start;
        std::string header;
        if (dp_read_one_record(dpp)) header.assign(dpp->datapipe_rec_buff, strlen(dpp->datapipe_rec_buff));
        dpp->datapipe_data_start = dpp->datapipe_pos;

        std::vector<char> matched(n > 0 ? (size_t)n : 1, 0);
        int64_t len = (int64_t)header.size();
        int64_t pos = 0;
        int cells_since = 0;
        bool last = false;
        while (!last && len > 0) {
            /* The cell from pos to the next delimiter or the line's end;
            ** repeated delimiters are not collapsed here. */
            int64_t e = find_mark(header.data(), len, pos, delim.text());
            if (e < 0 || delim.text().empty()) {
                e = len;
                last = true;
            }
            std::vector<char> cellbuf(header.begin() + pos, header.begin() + e);
            cellbuf.push_back('\0');
            str_compress(cellbuf.data());
            dp_upcase(cellbuf.data());
            if (cellbuf[0]) {
                for (int i = 0; i < n; i++) {
                    if (matched[(size_t)i]) continue;
                    const char *pat = dpp->datapipe_fldfmts[i].datafldfmt_hname;
                    if (pat && str_match(pat, cellbuf.data())) {
                        matched[(size_t)i] = 1;
                        skip[(size_t)i] = cells_since;
                        order.push_back(i);
                        cells_since = -1;
                        break;
                    }
                }
            }
            cells_since++;
            pos = e + (int64_t)delim.text().size();
        }
        for (int i = 0; i < n; i++)
            if (!matched[(size_t)i]) {
                order.push_back(i);
                skip[(size_t)i] = -1;
                if (dpp->datapipe_fldfmts[i].datafldfmt_is_dup) rename_hidden(dpp, &dpp->datapipe_fldfmts[i]);
            }
    } else {
        for (int i = 0; i < n; i++) {
            order.push_back(i);
            skip[(size_t)i] = 0;
        }
    }

    /* The new table in mapped order; the field formats move, their
    ** members stay owned. Field numbers kept elsewhere follow. */
    int64_t bytes = (int64_t)sizeof(DATAFLDFMT) * (dpp->datapipe_fldfmts_cap > 0 ? dpp->datapipe_fldfmts_cap : 1);
    /* The renumbering first: a failure there leaves no new table behind. */
    std::vector<int> newno(n > 0 ? (size_t)n : 1, -1);
    DATAFLDFMT *nt = (DATAFLDFMT *)dp_malloc(dpp, bytes);
    for (int k = 0; k < n; k++) {
        memcpy(&nt[k], &dpp->datapipe_fldfmts[order[(size_t)k]], sizeof(DATAFLDFMT));
        nt[k].datafldfmt_hname_skip = skip[(size_t)order[(size_t)k]];
        newno[(size_t)order[(size_t)k]] = k;
    }
    dp_drop_read_plan(dpp);
    dp_free(dpp, dpp->datapipe_fldfmts, bytes);
    dpp->datapipe_fldfmts = nt;
    remap(&dpp->datapipe_sort_fldno, newno);
    remap(&dpp->datapipe_subsetno_fldno, newno);
    remap(&dpp->datapipe_var_reclen_fldno, newno);
    for (int i = 0; i < dpp->datapipe_n_index_flds; i++) remap(&dpp->datapipe_index_fldnos[i], newno);
    for (int k = 0; k < n; k++) {
        remap(&nt[k].datafldfmt_cl_wtby_fldno, newno);
        if (int32_t *dep = nt[k].datafldfmt_vdepflds) {
            std::vector<int32_t> old(dep, dep + n);
            for (int i = 0; i < n; i++) dep[newno[(size_t)i]] = old[(size_t)i];
        }
    }

    /* Marks: the delimiter on both sides; the first field starts at the
    ** line's start unless it skips cells. */
    const char *d = dpp->datapipe_hname_delim;
    for (int k = 0; k < n; k++) {
        DATAFLDFMT *f = &nt[k];
        dp_free_str(dpp, &f->datafldfmt_sposmark);
        dp_free_str(dpp, &f->datafldfmt_eposmark);
        if (k == 0 && f->datafldfmt_hname_skip <= 0) {
            f->datafldfmt_sposmark = dp_strdup(dpp, "\"\"");
        } else {
            if (k == 0) f->datafldfmt_hname_skip--;
            f->datafldfmt_sposmark = dp_strdup(dpp, d);
        }
        f->datafldfmt_eposmark = dp_strdup(dpp, d);
        if (!f->datafldfmt_sname) continue;
        int first = dp_fldname_to_fldno(dpp, f->datafldfmt_sname);
        if (first >= 0 && first != k) {
            if (f->datafldfmt_hname_skip >= 0)
                dp_raisef(dpp, "ERROR: SNAME \"%s\" mapped into two HNAME \"%s\" and \"%s\"", f->datafldfmt_sname,
                          f->datafldfmt_hname ? f->datafldfmt_hname : "",
                          nt[first].datafldfmt_hname ? nt[first].datafldfmt_hname : "");
            rename_hidden(dpp, f);
        }
    }
    /* Every mark is now the delimiter (or the empty mark): the widths of
    ** the mark columns are set anew, not kept from the format's marks. */
    for (int col : {DP_COL_SPOSMARK, DP_COL_EPOSMARK}) {
        dpp->datapipe_fmt_colwidths[col] = 0;
        dp_widen_colwidth(dpp, col, (int64_t)strlen(d));
    }
}
