/*
** Record files: the whole-file operations that work through a field index:
** the sorted copy and the conversion into another format (which also
** writes the index data of secondary keys).
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "recfile/cryptool.h"
#include "recfile/datapipe_int.h"
#include "recfile/datapipe_ops.h"
#include "sys/porttext_path.h"

/* ------------------------------------------------------------------ */
/* Sort                                                                */
/* ------------------------------------------------------------------ */

namespace {

/* The bytes of a source before its data start (its format header). */
std::string sort_header_bytes(DATAPIPE *srcp)
{
    int64_t n = srcp->datapipe_data_start;
    std::string h;
    if (n <= 0) return h;
    if (srcp->datapipe_data_mode == DP_DATA_STRING) {
        const char *t = srcp->datapipe_data_name ? srcp->datapipe_data_name : "";
        size_t len = strlen(t);
        h.assign(t, (size_t)n < len ? (size_t)n : len);
        return h;
    }
    FILE *fp = srcp->datapipe_fp;
    bool own = false;
    if (!fp) {
        fp = locase_fopen(srcp->datapipe_data_name, "rb");
        if (!fp) {
            std::string nm = dp_msg_name(srcp);
            dp_raisef(srcp, "ERROR: error reading file %s", nm.c_str());
        }
        own = true;
    }
    off_t saved = ftello(fp);
    struct Back {
        FILE *fp;
        off_t pos;
        bool own;
        ~Back()
        {
            if (own)
                fclose(fp);
            else
                fseeko(fp, pos, SEEK_SET);
        }
    } back{fp, saved, own};
    h.resize((size_t)n);
    size_t got = 0;
    if (fseeko(fp, 0, SEEK_SET) == 0) {
        while (got < (size_t)n) {
            size_t want = (size_t)n - got;
            if (want > 2000) want = 2000;
            size_t k = fread(&h[got], 1, want, fp);
            if (k == 0) break;
            got += k;
        }
    }
    if (got < (size_t)n) {
        std::string nm = dp_msg_name(srcp);
        dp_raisef(srcp, "ERROR: error reading file %s", nm.c_str());
    }
    return h;
}

/* The first word of a line, upper-cased. */
std::string first_word_upper(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') i++;
    size_t j = i;
    while (j < line.size() && line[j] != ' ' && line[j] != '\n') j++;
    std::string w = line.substr(i, j - i);
    for (char &c : w) c = dp_toupper(c);
    return w;
}

/* The second word of a line, case kept. */
std::string second_word(const std::string &line)
{
    size_t i = 0;
    while (i < line.size() && line[i] == ' ') i++;
    while (i < line.size() && line[i] != ' ') i++;
    while (i < line.size() && line[i] == ' ') i++;
    size_t j = i;
    while (j < line.size() && line[j] != ' ') j++;
    return line.substr(i, j - i);
}

/* Writes bytes to the raw output, scrambled with table E at the output
** position when E is given; the position advances. */
void sort_put(DATAPIPE *srcp, FILE *fp, const char *out_fname, std::string_view bytes, const unsigned char *E,
              int64_t *posp)
{
    std::string scrambled;
    if (E && !bytes.empty()) {
        scrambled.assign(bytes);
        cryp_transf((unsigned char *)&scrambled[0], (int64_t)scrambled.size(), E, *posp);
        bytes = scrambled;
    }
    if (!bytes.empty() && fwrite(bytes.data(), 1, bytes.size(), fp) != bytes.size())
        dp_raisef(srcp, "ERROR: error writing file %s", out_fname);
    *posp += (int64_t)bytes.size();
}

/*
** Writes the source's header with "=SORT_FIELD" before "=END" in place of
** the source's own "=SORT_FIELD" lines. Lines are
** written without trailing blanks. Lines after "=FMT_ENCRYKEY" are read
** through that key and written through it at their new positions; the
** bytes between the "=END" line and the data start (a header-name line)
** are moved through the data key when the source has one.
*/
void sort_write_header(DATAPIPE *srcp, FILE *fp, const char *out_fname, const char *sort_name, int64_t *posp)
{
    const std::string raw_h = sort_header_bytes(srcp);
    std::string h = raw_h;
    unsigned char fmtE[256], fmtD[256];
    const unsigned char *fE = nullptr;
    size_t at = 0;
    bool ended = false;
    while (at < h.size() && !ended) {
        size_t nl = h.find('\n', at);
        size_t end = nl == std::string::npos ? h.size() : nl + 1;
        std::string line = h.substr(at, end - at);
        std::string trimmed = line;
        {
            size_t n = trimmed.size();
            while (n > 0 && dp_is_space_or_cntrl((unsigned char)trimmed[n - 1])) n--;
            trimmed.resize(n);
        }
        at = end;
        std::string w = first_word_upper(trimmed);
        /* The copy is in the order of the new sort field alone. */
        if (w == "=SORT_FIELD") continue;
        if (w == "=END") {
            sort_put(srcp, fp, out_fname, std::string("=SORT_FIELD ") + sort_name + "\n", fE, posp);
            ended = true;
        }
        sort_put(srcp, fp, out_fname, trimmed + "\n", fE, posp);
        if (!fE && !trimmed.empty() && trimmed[0] == '=' && w == "=FMT_ENCRYKEY") {
            /* The rest of the header is scrambled with the format key. */
            std::string key = second_word(trimmed);
            cryp_basev(key.c_str(), fmtE, fmtD);
            fE = fmtE;
            if (at < h.size()) cryp_transf((unsigned char *)&h[at], (int64_t)(h.size() - at), fmtD, (int64_t)at);
        }
    }
    if (!ended) sort_put(srcp, fp, out_fname, std::string("=SORT_FIELD ") + sort_name + "\n=END\n", fE, posp);
    if (at < h.size()) {
        /* The raw bytes of this part: the format key does not cover them. */
        std::string raw = raw_h.substr(at);
        const unsigned char *dE = nullptr;
        if (srcp->datapipe_encrykey && srcp->datapipe_crypt_tables) {
            cryp_transf((unsigned char *)&raw[0], (int64_t)raw.size(), srcp->datapipe_crypt_tables, (int64_t)at);
            dE = srcp->datapipe_crypt_tables + 256;
        }
        sort_put(srcp, fp, out_fname, raw, dE, posp);
    }
}

} // namespace

int dp_sort_datafile(DATAPIPE *srcp, const char *out_fname, int sort_fldno)
{
    if (!srcp) return 1;
    FILE *fp = nullptr;
    DATAINDEX **index = nullptr;
    int64_t count = 0;
    DpIndexBlock block(srcp);
    DpPosRestore pos(srcp);
    int rc = dp_guard<int>(srcp, 1, [&]() -> int {
        if (sort_fldno < 0 || sort_fldno >= srcp->datapipe_n_fields)
            dp_raisef(srcp, "ERROR: DP_SORT_DATAFILE: bad sort_fldno: %d", sort_fldno);
        if (srcp->datapipe_dbconn) dp_raisef(srcp, "ERROR: DP_SORT_DATAFILE: sorting a database table is not supported");
        dp_ops_refuse_input(srcp, "DP_SORT_DATAFILE", out_fname, {dp_ops_data_file(srcp), dp_ops_fmt_file(srcp)});
        fp = dp_fopen(srcp, out_fname, 1);
        int64_t opos = 0;
        if (srcp->datapipe_fmt_mode == DP_FMT_IN_DATA)
            sort_write_header(srcp, fp, out_fname, srcp->datapipe_fldfmts[sort_fldno].datafldfmt_sname, &opos);

        DpWholeDataCache whole(srcp);
        /* The entries are made and freed together, from one block. */
        index = dp_guard<DATAINDEX **>(srcp, nullptr,
                                       [&]() { return dp_build_index_in(srcp, sort_fldno, &count, &block); });
        if (!index) dp_ops_fail_quiet(srcp);
        if (dp_sort_dataindex(srcp, count, index) != 0) dp_ops_fail_quiet(srcp);

        const bool keyed = srcp->datapipe_encrykey && srcp->datapipe_crypt_tables;
        const unsigned char *E = keyed ? srcp->datapipe_crypt_tables + 256 : nullptr;
        std::string rec;
        /* The records are visited in key order, all over the data: the
        ** entries and the records a few steps ahead are fetched while this
        ** one is written (the data is one cache block when it fits). */
        constexpr int64_t kEntryAhead = 16, kRecordAhead = 8;
        const DATACACHE *blk = srcp->datapipe_cache_nblks == 1 ? srcp->datapipe_cache_head : nullptr;
        for (int64_t i = 0; i < count; i++) {
            if (i + kEntryAhead < count) __builtin_prefetch(index[i + kEntryAhead]);
            if (blk && i + kRecordAhead < count) {
                const int64_t p = index[i + kRecordAhead]->dataindex_pos;
                if (p >= blk->datacache_start && p < blk->datacache_end) {
                    const unsigned char *at = blk->datacache_data + (p - blk->datacache_start);
                    __builtin_prefetch(at);
                    __builtin_prefetch(at + 64);
                }
            }
            dp_setpos_datapipe(srcp, index[i]->dataindex_pos);
            if (!dp_read_one_record(srcp)) {
                std::string nm = dp_msg_name(srcp);
                dp_raisef(srcp, "ERROR: failed when reading file \"%s\"", nm.c_str());
            }
            const char *rb = srcp->datapipe_rec_buff;
            if (srcp->datapipe_end_with_newline && srcp->datapipe_var_reclen_fldno < 0) {
                /* The line as read, up to its terminator, with its line end. */
                const size_t len = strlen(rb);
                if (len > 0 && rb[len - 1] == '\n') {
                    sort_put(srcp, fp, out_fname, std::string_view(rb, len), E, &opos);
                    continue;
                }
                rec.assign(rb, len);
                rec += '\n';
                sort_put(srcp, fp, out_fname, rec, E, &opos);
            } else {
                sort_put(srcp, fp, out_fname, std::string_view(rb, (size_t)srcp->datapipe_cur_reclen), E, &opos);
            }
        }
        if (fclose(fp) != 0) {
            fp = nullptr;
            dp_raisef(srcp, "ERROR: error writing file %s", out_fname);
        }
        fp = nullptr;
        return 0;
    });
    if (index) dp_free_index_array(srcp, &index, &count);
    block.release();
    if (fp) fclose(fp);
    return rc;
}

/* ------------------------------------------------------------------ */
/* Convert                                                             */
/* ------------------------------------------------------------------ */

int dp_convert_datafile(DATAPIPE *srcp, const char *out_fname, const char *out_fmt_fname, const char *skip_expr)
{
    if (!srcp) return 1;
    DpOutGuard out;
    /* The secondary indexes are the source's (made with its allocator) and
    ** are freed by it before the output closes. */
    struct IndexKeep {
        DATAPIPE *srcp;
        std::vector<DP_SEEK_INDEX *> kept;
        void release()
        {
            for (DP_SEEK_INDEX *si : kept) {
                if (si->dsi_entries) dp_free_dataindex_length(srcp, &si->dsi_entries, &si->dsi_n_entries);
                si->dsi_entries = nullptr;
                si->dsi_n_entries = 0;
                si->dsi_ordered = 0;
            }
            kept.clear();
        }
        ~IndexKeep() { release(); }
    } keep{srcp, {}};
    char *exprp = nullptr; /* the skip expression */
    DpPosRestore pos(srcp);
    int rc = dp_guard<int>(srcp, 1, [&]() -> int {
        out.outp = dp_ops_open_output(srcp, "DP_CONVERT_DATAFILE", out_fname, out_fmt_fname,
                                      {dp_ops_data_file(srcp), dp_ops_fmt_file(srcp), out_fmt_fname});
        if (!out.outp) dp_ops_fail_quiet(srcp);
        DATAPIPE *outp = out.outp;
        DpTrapShare share(outp, srcp);
        if (skip_expr) {
            char pmsg[DP_MSG_SIZE / 2];
            pmsg[0] = '\0';
            exprp = dp_pars_expr_pos(srcp, skip_expr, pmsg, sizeof pmsg, nullptr);
            if (!exprp) dp_raisef(srcp, "ERROR: DP_CONVERT_DATAFILE: bad skip_expr: %s", pmsg);
        }

        /* Secondary keys: the source's index of each further listed field,
        ** in key order, kept in the output's field format. */
        const int nidx = outp->datapipe_n_index_flds;
        if (nidx > 1) {
            for (int j = 1; j < nidx; j++) {
                DATAFLDFMT *of = &outp->datapipe_fldfmts[outp->datapipe_index_fldnos[j]];
                int sf = dp_fldname_to_fldno(srcp, of->datafldfmt_sname);
                if (sf < 0) continue;
                int64_t count = 0;
                DATAINDEX **idx = dp_create_dataindex_2(srcp, sf, &count, exprp);
                if (!idx) dp_ops_fail_quiet(srcp);
                of->datafldfmt_seek_index.dsi_entries = idx;
                of->datafldfmt_seek_index.dsi_n_entries = count;
                keep.kept.push_back(&of->datafldfmt_seek_index);
                if (dp_sort_dataindex(srcp, count, idx) != 0) dp_ops_fail_quiet(srcp);
                of->datafldfmt_seek_index.dsi_ordered = 1;
            }
        }

        const int m = srcp->datapipe_max_instno;
        int64_t r = 0;
        dp_rewind(srcp);
        for (long recno = 1; dp_chk_read_datapipe(srcp) == 0; recno++) {
            if (dp_ops_short_record(srcp)) continue;
            if (exprp && dp_eval_expr(srcp, exprp) > 0) continue;
            dp_clear_datavals(outp);
            if (dp_cpy_datavals(srcp, outp, 1) != 0)
                dp_raisef(srcp, "ERROR: DP_CONVERT_DATAFILE: error when converting %ldth record", recno);
            if (nidx > 0) {
                std::string data = "[" + std::to_string((long)r);
                for (int j = 1; j < nidx; j++) {
                    const DP_SEEK_INDEX *si = &outp->datapipe_fldfmts[outp->datapipe_index_fldnos[j]].datafldfmt_seek_index;
                    long o = 0;
                    if (si->dsi_entries && r < si->dsi_n_entries && si->dsi_entries[r])
                        o = (long)si->dsi_entries[r]->dataindex_ordinal;
                    data += "," + std::to_string(o);
                }
                data += "]";
                dp_set_strval(outp, outp->datapipe_index_fldnos[0], data.c_str());
            }
            if (dp_write_datapipe(outp) != 0)
                dp_raisef(srcp, "ERROR: DP_CONVERT_DATAFILE: error when converting %ldth record", recno);
            r++;
            for (int i = 1; i <= m; i++) {
                int c = dp_cpy_datavals(srcp, outp, -i);
                if (c == DP_READ_NO_INSTNO) continue;
                if (c != 0 || dp_write_datapipe(outp) != 0)
                    dp_raisef(srcp, "ERROR: DP_CONVERT_DATAFILE: error when converting %ldth record", recno);
            }
        }
        share.restore();
        keep.release();
        dp_close_datapipe(&out.outp);
        return 0;
    });
    dp_free_expr(srcp, &exprp);
    return rc;
}
