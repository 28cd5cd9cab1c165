/*
** Record files: whole-file operations, what they share, and merge.
**
** Each operation runs under one trap on its source. Outputs share that
** trap (DpTrapShare), so an error of either ends in it; the operation then
** closes its outputs, frees what it holds, puts the source's position back
** (all but merge) and returns 1. Sort and convert are in
** datapipe_ops_sort.cpp, split in datapipe_ops_split.cpp, cluster in
** datapipe_ops_cluster.cpp.
**
** No operation writes to a file it reads: an output whose name designates
** the source's data file or a format file the operation reads is refused
** before it is opened (opening an output truncates it).
*/
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/datapipe_int.h"
#include "recfile/datapipe_ops.h"
#include "sys/porttext_path.h"

/* ------------------------------------------------------------------ */
/* Shared by the operations                                             */
/* ------------------------------------------------------------------ */

namespace {

/* 1 when both names designate one existing file. */
bool ops_same_file(const char *a, const char *b)
{
    if (!a || !b || !*a || !*b) return false;
    struct stat sa, sb;
    if (locase_stat(a, &sa) != 0 || locase_stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

} // namespace

/* The name of the file a handle reads its records from, or NULL (texts in
** memory, databases). */
const char *dp_ops_data_file(const DATAPIPE *dpp)
{
    if (!dpp || dpp->datapipe_dbconn || dpp->datapipe_data_mode == DP_DATA_STRING) return nullptr;
    return dpp->datapipe_data_name;
}

/* The format file a handle was read from, or NULL. */
const char *dp_ops_fmt_file(const DATAPIPE *dpp)
{
    if (!dpp || dpp->datapipe_fmt_mode != DP_FMT_FILE) return nullptr;
    return (const char *)dpp->datapipe_fmt_source;
}

void dp_ops_refuse_input(DATAPIPE *srcp, const char *opname, const char *out_fname,
                         std::initializer_list<const char *> inputs)
{
    for (const char *in : inputs) {
        if (ops_same_file(out_fname, in))
            dp_raisef(srcp, "ERROR: %s: output file \"%s\" is an input file", opname, out_fname);
    }
}

DATAPIPE *dp_ops_open_output(DATAPIPE *srcp, const char *opname, const char *out_fname, const char *fmt_fname,
                             std::initializer_list<const char *> inputs)
{
    dp_ops_refuse_input(srcp, opname, out_fname, inputs);
    return dp_open_datapipe(out_fname, DP_DATA_WRITE_HDR, fmt_fname, DP_FMT_FILE, srcp->datapipe_msg_fcn,
                            srcp->datapipe_user_ptr);
}

int dp_ops_copy_and_write(DATAPIPE *srcp, DATAPIPE *outp)
{
    dp_clear_datavals(outp);
    if (dp_cpy_datavals(srcp, outp, 1) != 0) return 1;
    return dp_write_datapipe(outp) != 0 ? 1 : 0;
}

int dp_ops_short_record(const DATAPIPE *dpp)
{
    if (dpp->datapipe_min_reclen <= 0 || dpp->datapipe_dbconn) return 0;
    int64_t len = dpp->datapipe_cur_reclen;
    if (dpp->datapipe_end_with_newline && dpp->datapipe_var_reclen_fldno < 0 && dpp->datapipe_rec_buff) {
        len = (int64_t)strlen(dpp->datapipe_rec_buff);
        if (len > 0 && dpp->datapipe_rec_buff[len - 1] == '\n') len--;
    }
    return len < dpp->datapipe_min_reclen;
}

/* ------------------------------------------------------------------ */
/* Merge                                                               */
/* ------------------------------------------------------------------ */

namespace {

void merge_cmp_int(DATAPIPE *dpp, const char *what, int a, int b)
{
    if (a != b) dp_raisef(dpp, "ERROR: format mismatch: %s %d <> %d", what, a, b);
}

void merge_cmp_fld_int(DATAPIPE *dpp, int k, const char *what, int a, int b)
{
    if (a != b) dp_raisef(dpp, "ERROR: format mismatch(%d): %s %d <> %d", k, what, a, b);
}

/* Texts that must be present in both (required) or absent in both, and
** equal. */
void merge_cmp_text(DATAPIPE *dpp, const char *what, const char *a, const char *b, bool required)
{
    if (!a && (required || b)) dp_raisef(dpp, "ERROR: format mismatch: null %s (1)", what);
    if (!b && (required || a)) dp_raisef(dpp, "ERROR: format mismatch: null %s (2)", what);
    if (a && b && strcmp(a, b) != 0) dp_raisef(dpp, "ERROR: format mismatch: %s \"%s\" <> \"%s\"", what, a, b);
}

void merge_cmp_formats(DATAPIPE *ap, DATAPIPE *bp)
{
    merge_cmp_int(ap, "VAR/FIX RECORD", ap->datapipe_end_with_newline, bp->datapipe_end_with_newline);
    merge_cmp_int(ap, "SOFT/HARD FLDPOS", ap->datapipe_soft_fldpos, bp->datapipe_soft_fldpos);
    merge_cmp_int(ap, "MAXRECLEN", ap->datapipe_max_reclen, bp->datapipe_max_reclen);
    merge_cmp_int(ap, "MINRECLEN", ap->datapipe_min_reclen, bp->datapipe_min_reclen);
    merge_cmp_int(ap, "N_DATAFIELDS", ap->datapipe_n_fields, bp->datapipe_n_fields);
    merge_cmp_int(ap, "PRIME SORTED FIELD", ap->datapipe_sort_fldno, bp->datapipe_sort_fldno);
    merge_cmp_int(ap, "VAR_REC_LEN FIELD", ap->datapipe_var_reclen_fldno, bp->datapipe_var_reclen_fldno);
    merge_cmp_int(ap, "SUBSETNO FIELD", ap->datapipe_subsetno_fldno, bp->datapipe_subsetno_fldno);
    for (int i = 0; i < ap->datapipe_n_fields; i++) {
        const DATAFLDFMT *fa = &ap->datapipe_fldfmts[i];
        const DATAFLDFMT *fb = &bp->datapipe_fldfmts[i];
        const int k = i + 1;
        merge_cmp_text(ap, "FLDNAME", fa->datafldfmt_sname, fb->datafldfmt_sname, true);
        merge_cmp_fld_int(ap, k, "FLDTYPE", fa->datafldfmt_reptype, fb->datafldfmt_reptype);
        merge_cmp_fld_int(ap, k, "SPOS", fa->datafldfmt_spos, fb->datafldfmt_spos);
        merge_cmp_fld_int(ap, k, "LENGTH", fa->datafldfmt_length, fb->datafldfmt_length);
        merge_cmp_fld_int(ap, k, "DECIMALS", fa->datafldfmt_decimals, fb->datafldfmt_decimals);
        merge_cmp_fld_int(ap, k, "SORTED", fa->datafldfmt_is_sorted, fb->datafldfmt_is_sorted);
        if (ap->datapipe_soft_fldpos) {
            merge_cmp_text(ap, "SPOSMARK", fa->datafldfmt_sposmark, fb->datafldfmt_sposmark, true);
            merge_cmp_text(ap, "EPOSMARK", fa->datafldfmt_eposmark, fb->datafldfmt_eposmark, true);
        }
        merge_cmp_text(ap, "CALCEXPR", fa->datafldfmt_calcexpr_text, fb->datafldfmt_calcexpr_text, false);
        merge_cmp_text(ap, "QAEXPR", fa->datafldfmt_qaexpr_text, fb->datafldfmt_qaexpr_text, false);
    }
}

/* One source of a merge. */
struct MergeSrc {
    DATAPIPE *dpp;
    bool done; /* exhausted */
};

/* The key of the record last written, kept as its own value. */
struct MergeLast {
    DATAPIPE *ownerp = nullptr; /* the handle whose allocator holds the text */
    DP_DATAVAL val{};
    bool have = false;
    void set(DATAPIPE *dpp, const DP_DATAVAL *v)
    {
        clear();
        ownerp = dpp;
        memcpy(&val, v, sizeof val);
        val.dpval_str_owned = val.dpval_bin_owned = 0;
        if (v->dpval_type == DPVAL_STR && v->dpval_value.dpval_str) {
            val.dpval_value.dpval_str = dp_strdup(dpp, v->dpval_value.dpval_str);
            val.dpval_str_owned = 1;
        } else if (v->dpval_type == DPVAL_BIN) {
            val.dpval_value.dpval_bin = nullptr; /* a key is never binary */
        }
        have = true;
    }
    void clear()
    {
        if (ownerp && val.dpval_str_owned) dp_free_str(ownerp, &val.dpval_value.dpval_str);
        val.dpval_str_owned = 0;
        have = false;
    }
    ~MergeLast() { clear(); }
};

} // namespace

/* Reads a merge source's next record; at the end of data the source drops
** its values and counts as exhausted. */
static void dp_merge_readnext(MergeSrc *sp)
{
    if (sp->done) return;
    if (dp_chk_read_datapipe(sp->dpp) != 0) {
        dp_free_datavals(sp->dpp);
        sp->done = true;
    }
}

/* The text of a key for messages. */
static std::string merge_key_text(DATAPIPE *dpp, int fldno)
{
    DATAFLDFMT *f = &dpp->datapipe_fldfmts[fldno];
    int64_t room = (int64_t)(f->datafldfmt_length > 0 ? f->datafldfmt_length : 0) + 512;
    std::string t((size_t)room, '\0');
    if (!dp_put_fldval_buff(dpp, f, &dpp->datapipe_datavals[fldno], &t[0], room, 1)) return std::string();
    t.resize(strlen(t.c_str()));
    return t;
}

/* Skips the source's records whose key equals the key last written. A key
** below it, or any comparison failure, ends the merge. An empty key equals
** an empty last key; a key above an empty last key is greater. */
static void dp_merge_skipnext(DATAPIPE *msgp, MergeSrc *sp, int fldno, const MergeLast &last)
{
    while (!sp->done) {
        int c = dp_cmp_dataval(sp->dpp, &sp->dpp->datapipe_datavals[fldno], &last.val);
        if (c == DP_CMP_EQ || c == DP_CMP_EMPTY_BOTH) {
            dp_merge_readnext(sp);
            continue;
        }
        if (c == DP_CMP_GT || c == DP_CMP_EMPTY_2) return;
        std::string kt = merge_key_text(sp->dpp, fldno);
        dp_raisef(msgp, "ERROR: DP_MERGE_DATAFILE failed because of: %s on value %s", dp_cmp_fail_msg(msgp, c),
                  kt.c_str());
    }
}

int dp_merge_datafile(DATAPIPE *src1p, DATAPIPE *src2p, int mode, const char *out_fname)
{
    if (!src1p) return 1;
    if (!src2p) {
        dp_send_msg(src1p, "ERROR: DP_MERGE_DATAFILE: null src_dpp");
        return 1;
    }
    DpOutGuard out;
    int rc = dp_guard<int>(src1p, 1, [&]() -> int {
        DpTrapShare share2(src2p, src1p);
        merge_cmp_formats(src1p, src2p);
        const int fldno = src1p->datapipe_sort_fldno;
        if (fldno < 0) dp_raisef(src1p, "ERROR: DP_MERGE_DATAFILE: missing sorted field");

        dp_ops_refuse_input(src1p, "DP_MERGE_DATAFILE", out_fname,
                            {dp_ops_data_file(src1p), dp_ops_data_file(src2p), dp_ops_fmt_file(src1p),
                             dp_ops_fmt_file(src2p)});
        out.outp = dp_ops_open_output(src1p, "DP_MERGE_DATAFILE", out_fname, src1p->datapipe_data_name, {});
        if (!out.outp) dp_ops_fail_quiet(src1p);
        DpTrapShare shareo(out.outp, src1p);

        MergeSrc s[2] = {{src1p, false}, {src2p, false}};
        for (MergeSrc &m : s) {
            dp_rewind(m.dpp);
            dp_init_datavals(m.dpp);
            dp_merge_readnext(&m);
            m.dpp->datapipe_key_cmp_len = 0;
        }
        MergeLast last;
        for (;;) {
            if (mode != 0 && last.have) {
                for (MergeSrc &m : s) dp_merge_skipnext(src1p, &m, fldno, last);
            }
            MergeSrc *chosen = nullptr;
            if (!s[0].done && !s[1].done) {
                int c = dp_cmp_dataval(src1p, &src1p->datapipe_datavals[fldno], &src2p->datapipe_datavals[fldno]);
                switch (c) {
                case DP_CMP_LT:
                case DP_CMP_EMPTY_BOTH:
                case DP_CMP_EMPTY_1: chosen = &s[0]; break;
                case DP_CMP_GT:
                case DP_CMP_EMPTY_2: chosen = &s[1]; break;
                case DP_CMP_EQ: chosen = (mode == 1) ? &s[1] : &s[0]; break;
                default: dp_raisef(src1p, "ERROR: DP_MERGE_DATAFILE failed because of: %s", dp_cmp_fail_msg(src1p, c));
                }
            } else if (!s[0].done) {
                chosen = &s[0];
            } else if (!s[1].done) {
                chosen = &s[1];
            } else {
                break;
            }
            if (dp_ops_copy_and_write(chosen->dpp, out.outp) != 0) dp_ops_fail_quiet(src1p);
            if (mode != 0) last.set(src1p, &chosen->dpp->datapipe_datavals[fldno]);
            dp_merge_readnext(chosen);
        }
        shareo.restore();
        dp_close_datapipe(&out.outp);
        return 0;
    });
    return rc;
}

