/*
** Record files: reading records, from the block cache, the file or a data
** text in memory, cutting them into fields and converting each field.
**
** Positions are byte positions in the data. datapipe_pos is where the next
** record starts; datapipe_file_pos is where the file stream stands, which
** is also the position that keys the scrambler of a keyed file.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/cryptool.h"
#include "recfile/datapipe_int.h"
#include "sys/sys_internal.h"

/* ------------------------------------------------------------------ */
/* The file                                                            */
/* ------------------------------------------------------------------ */

int64_t dp_fread_data(DATAPIPE *dpp, unsigned char *buf, int64_t n)
{
    if (!dpp->datapipe_fp || n <= 0) return 0;
    int64_t k = (int64_t)norvasys_io()->io_fread(buf, 1, (size_t)n, dpp->datapipe_fp);
    if (k > 0 && dpp->datapipe_encrykey && dpp->datapipe_crypt_tables)
        cryp_transf(buf, k, dpp->datapipe_crypt_tables, dpp->datapipe_file_pos);
    if (k > 0) dpp->datapipe_file_pos += k;
    return k;
}

int64_t dp_fgets_data(DATAPIPE *dpp, char *buf, int64_t size)
{
    if (!dpp->datapipe_fp || size < 2) return 0;
    const NORVASYS_IO *io = norvasys_io();
    if (!(dpp->datapipe_encrykey && dpp->datapipe_crypt_tables)) {
        /* The system library's line reader. The buffer is pre-filled with
        ** a non-zero byte, so that the terminator is the last zero byte
        ** even when the line holds zero bytes of its own. */
        /* The line is read in pieces of growing size, each pre-filled only
        ** over its own span, so that the cost follows the line's length and
        ** not the buffer's; the pieces read exactly what one call over the
        ** whole buffer would. */
        if (size > INT32_MAX) {
            buf[0] = '\0';
            return 0;
        }
        int64_t len = 0;
        int64_t piece = 256;
        for (;;) {
            int64_t room = size - len; /* this call's size, terminator included */
            if (room > piece) room = piece;
            memset(buf + len, '\n', (size_t)room);
            if (!io->io_fgets(buf + len, (int)room, dpp->datapipe_fp)) {
                buf[len] = '\0';
                if (len == 0) return 0;
                break;
            }
            /* The piece's length: strlen when the text before its first
            ** zero byte ends with the line feed (nothing follows a line feed
            ** in one call), else the last zero byte of the pre-filled span. */
            int64_t k = (int64_t)strlen(buf + len);
            if (k == 0 || buf[len + k - 1] != '\n') {
                k = room - 1;
                while (k > 0 && buf[len + k] != '\0') k--;
            }
            len += k;
            /* Done at a line feed, at the end of the file (a short piece) or
            ** when the buffer is full. */
            if (k < room - 1 || (k > 0 && buf[len - 1] == '\n') || len >= size - 1) break;
            piece *= 2;
        }
        dpp->datapipe_file_pos += len;
        return len;
    }
    /* Keyed: read what may be a line, unscramble it, cut it after its line
    ** feed and put the stream right after that. */
    int64_t k = dp_fread_data(dpp, (unsigned char *)buf, size - 1);
    if (k <= 0) {
        buf[0] = '\0';
        return 0;
    }
    int64_t cut = k;
    for (int64_t i = 0; i < k; i++)
        if (buf[i] == '\n') {
            cut = i + 1;
            break;
        }
    if (cut < k) {
        dpp->datapipe_file_pos -= k - cut;
        io->io_fseeko(dpp->datapipe_fp, (off_t)dpp->datapipe_file_pos, SEEK_SET);
    }
    buf[cut] = '\0';
    return cut;
}

namespace {

/* Every byte c of buf[0..n) becomes a blank; memchr finds them. */
void blank_out(char *buf, int64_t n, char c)
{
    char *end = buf + n;
    for (char *p = buf; p < end && (p = (char *)memchr(p, c, (size_t)(end - p))) != nullptr; p++) *p = ' ';
}

} // namespace

int64_t dp_read_from_file(DATAPIPE *dpp, char *buf, int64_t pos, int64_t n, int pad, int line)
{
    if (!dpp->datapipe_fp || n <= 0) return 0;
    if (dpp->datapipe_file_pos != pos) {
        if (norvasys_io()->io_fseeko(dpp->datapipe_fp, (off_t)pos, SEEK_SET) != 0) return 0;
        dpp->datapipe_file_pos = pos;
    }
    if (!line) {
        int64_t k = dp_fread_data(dpp, (unsigned char *)buf, n);
        if (pad && !dpp->datapipe_has_binary_data)
            for (int64_t i = 0; i < k; i++)
                if (buf[i] == '\0') buf[i] = ' ';
        if (pad && k > 0 && k < n) {
            if (k < dpp->datapipe_min_reclen) return 0; /* too short to be a record */
            memset(buf + k, ' ', (size_t)(n - k));
            k = n;
        }
        return k;
    }
    int64_t k = dp_fgets_data(dpp, buf, n + 1);
    if (k <= 0) return 0;
    blank_out(buf, k, '\r');
    blank_out(buf, k, '\0');
    if (buf[k - 1] != '\n') {
        /* the last line without line end, or a line cut after n characters */
        buf[k++] = '\n';
        buf[k] = '\0';
    }
    return k;
}

/* ------------------------------------------------------------------ */
/* The cache                                                           */
/* ------------------------------------------------------------------ */

void dp_default_file_cache(DATAPIPE *dpp)
{
    int64_t b = (int64_t)dpp->datapipe_max_reclen * 10;
    if (b < 1024) b = 1024;
    if (b > 8192) b = 8192;
    dpp->datapipe_cache_blksize = b;
    dpp->datapipe_cache_maxblks = 1000;
}

int dp_set_data_cache(DATAPIPE *dpp, int64_t blksize, int64_t maxblks)
{
    if (!dpp) return 0;
    dpp->datapipe_cache_blksize = blksize;
    /* A block of no bytes would never hold a position: the cache is off. */
    dpp->datapipe_cache_maxblks = blksize >= 1 ? maxblks : 0;
    return 0;
}

void dp_free_one_datacache(DATAPIPE *dpp, DATACACHE *blkp)
{
    if (!blkp) return;
    if (!blkp->datacache_borrowed) dp_free(dpp, blkp->datacache_data, blkp->datacache_alloc);
    dp_free(dpp, blkp, (int64_t)sizeof(DATACACHE));
}

void dp_free_cache(DATAPIPE *dpp)
{
    DATACACHE *b = dpp->datapipe_cache_head;
    while (b) {
        DATACACHE *next = b->datacache_next;
        dp_free_one_datacache(dpp, b);
        b = next;
    }
    dpp->datapipe_cache_head = dpp->datapipe_cache_cur = nullptr;
    dpp->datapipe_cache_nblks = 0;
}

namespace {

/* The largest data part held in memory whole. */
constexpr int64_t kWholeDataMax = (int64_t)512 << 20;

} // namespace

DpWholeDataCache::DpWholeDataCache(DATAPIPE *dpp) : dpp_(dpp)
{
    int64_t size = dpp->datapipe_data_end - dpp->datapipe_data_start;
    if (!dpp->datapipe_fp || dpp->datapipe_data_mode == DP_DATA_STRING || size <= 0 || size > kWholeDataMax) return;
    for (DATACACHE *b = dpp->datapipe_cache_head; b; b = b->datacache_next)
        if (b->datacache_borrowed) return;
    blksize_ = dpp->datapipe_cache_blksize;
    maxblks_ = dpp->datapipe_cache_maxblks;
    dp_free_cache(dpp);
    dpp->datapipe_cache_blksize = size + 10;
    dpp->datapipe_cache_maxblks = 1;
    active_ = true;
}

DpWholeDataCache::~DpWholeDataCache()
{
    if (!active_) return;
    dp_free_cache(dpp_);
    dpp_->datapipe_cache_blksize = blksize_;
    dpp_->datapipe_cache_maxblks = maxblks_;
}

namespace {

/* The block that holds position p, or NULL; *predp receives the last block
** that ends at or before p (NULL when none). */
DATACACHE *find_block(DATAPIPE *dpp, int64_t p, DATACACHE **predp)
{
    DATACACHE *b = dpp->datapipe_cache_cur ? dpp->datapipe_cache_cur : dpp->datapipe_cache_head;
    *predp = nullptr;
    if (!b) return nullptr;
    while (p >= b->datacache_end && b->datacache_next) b = b->datacache_next;
    while (b->datacache_start > p && b->datacache_prev) b = b->datacache_prev;
    if (b->datacache_start <= p && p < b->datacache_end) return b;
    /* Not held: find the predecessor by position. */
    if (b->datacache_end <= p) {
        *predp = b;
    } else {
        *predp = b->datacache_prev; /* b starts after p */
        while (*predp && (*predp)->datacache_end > p) *predp = (*predp)->datacache_prev;
    }
    return nullptr;
}

/* Makes and links a block for position p; NULL when none can be made. */
DATACACHE *make_block(DATAPIPE *dpp, int64_t p, DATACACHE *pred)
{
    if (dpp->datapipe_cache_nblks >= dpp->datapipe_cache_maxblks || !dpp->datapipe_fp) return nullptr;
    int64_t bs = dpp->datapipe_cache_blksize;
    if (bs < 1) return nullptr;
    int64_t start = pred ? pred->datacache_end : dpp->datapipe_data_start;
    /* The distance from the block before is kept in 64 bits, so that files
    ** of 2 GiB and more place their blocks where they belong. */
    if (p > start) start += ((p - start) / bs) * bs;
    DATACACHE *next = pred ? pred->datacache_next : dpp->datapipe_cache_head;
    int64_t size = bs;
    if (next && next->datacache_start - start < size) size = next->datacache_start - start; /* blocks never overlap */
    if (size <= 0) return nullptr;
    unsigned char *data = (unsigned char *)dp_malloc(dpp, size + 3);
    DpHold hold(dpp, data, size + 3);
    int64_t k = dp_read_from_file(dpp, (char *)data, start, size, 0, 0);
    if (k <= 0) return nullptr;
    DATACACHE *b = (DATACACHE *)dp_malloc(dpp, (int64_t)sizeof(DATACACHE));
    hold.release();
    b->datacache_data = data;
    b->datacache_alloc = size + 3;
    b->datacache_start = start;
    b->datacache_end = start + k;
    b->datacache_prev = pred;
    b->datacache_next = next;
    if (pred)
        pred->datacache_next = b;
    else
        dpp->datapipe_cache_head = b;
    if (next) next->datacache_prev = b;
    dpp->datapipe_cache_nblks++;
    return b;
}

} // namespace

int64_t dp_read_from_cache(DATAPIPE *dpp, char *buf, int64_t p, int64_t n, int line)
{
    int64_t total = 0;
    if (n <= 0) return 0;
    for (;;) {
        DATACACHE *pred = nullptr;
        DATACACHE *b = find_block(dpp, p, &pred);
        if (!b) b = make_block(dpp, p, pred);
        if (!b && line && total > 0 && p >= dpp->datapipe_data_end) {
            /* The last line without a line end: a record as a file's is
            ** (a text in memory has no file to read it from). */
            buf[total] = '\n';
            buf[total + 1] = '\0';
            return total + 1;
        }
        if (!b) return 0;
        /* A new block can end before p (the file ends inside its span) or
        ** start after it (p lies before the data start): such a position
        ** has no cached bytes, and the file is asked directly. */
        if (p < b->datacache_start || p >= b->datacache_end) return 0;
        int64_t avail = b->datacache_end - p;
        int64_t want = n - total;
        int64_t k = want < avail ? want : avail;
        const unsigned char *src = b->datacache_data + (p - b->datacache_start);
        dpp->datapipe_cache_cur = b;
        /* A data text in memory is its bytes as stored: under a data key
        ** they are unscrambled here, by their offset in the text, as the
        ** bytes of a file are when they are read. */
        const unsigned char *dec = (b->datacache_borrowed && dpp->datapipe_encrykey) ? dpp->datapipe_crypt_tables : nullptr;
        if (line && !dec) {
            /* The line end by memchr, then one pass over the line's bytes. */
            const void *nl = memchr(src, '\n', (size_t)k);
            int64_t m = nl ? (const unsigned char *)nl - src : k;
            char *out = buf + total;
            memcpy(out, src, (size_t)m);
            blank_out(out, m, '\r');
            blank_out(out, m, '\0');
            if (nl) {
                out[m] = '\n';
                out[m + 1] = '\0';
                return total + m + 1;
            }
        } else if (line) {
            for (int64_t i = 0; i < k; i++) {
                unsigned char u = src[i];
                if (dec) cryp_transf(&u, 1, dec, p + i);
                char c = (char)u;
                if (c == '\n') {
                    buf[total + i] = '\n';
                    buf[total + i + 1] = '\0';
                    return total + i + 1;
                }
                buf[total + i] = (c == '\r' || c == '\0') ? ' ' : c;
            }
        } else {
            memcpy(buf + total, src, (size_t)k);
            if (dec) cryp_transf((unsigned char *)buf + total, k, dec, p);
            if (!dpp->datapipe_has_binary_data)
                for (int64_t i = 0; i < k; i++)
                    if (buf[total + i] == '\0') buf[total + i] = ' ';
        }
        total += k;
        p += k;
        if (total >= n) {
            if (line) {
                /* No line end in n bytes: the record holds n - 1 of them and
                ** the next read starts with the n-th. */
                buf[n - 1] = '\n';
                buf[n] = '\0';
                return n - 1;
            }
            return n;
        }
    }
}

int64_t dp_read_raw_record(DATAPIPE *dpp, char *buf, int64_t n, int line)
{
    if (n < 0) n = 0;
    if (dpp->datapipe_cache_maxblks > 0) {
        int64_t k = dp_read_from_cache(dpp, buf, dpp->datapipe_pos, n, line);
        if (k > 0) {
            dpp->datapipe_pos += k;
            buf[n] = '\0';
            return k;
        }
    }
    int64_t k = dp_read_from_file(dpp, buf, dpp->datapipe_pos, n, 1, line);
    if (k > 0) {
        dpp->datapipe_pos = dpp->datapipe_file_pos;
        buf[n] = '\0';
        return k;
    }
    buf[0] = '\0';
    return 0;
}

/* ------------------------------------------------------------------ */
/* One record's bytes                                                  */
/* ------------------------------------------------------------------ */

int dp_read_one_record(DATAPIPE *dpp)
{
    int reclen = dpp->datapipe_max_reclen;
    if (dpp->datapipe_dbconn) {
        if (reclen <= 0 || dpp->datapipe_pos >= dpp->datapipe_data_end) return 0;
        int64_t row = (dpp->datapipe_pos - dpp->datapipe_data_start) / reclen;
        dpp->datapipe_dbconn->dbconn_cur = row;
        int64_t arg = reclen;
        dp_dbconn_call(dpp, 5, 0, &arg);
        if (dpp->datapipe_dbconn->dbconn_result != 0) return 0;
        dpp->datapipe_pos = (row + 1) * reclen;
        dpp->datapipe_rec_seqnum = row + 1;
        dpp->datapipe_cur_reclen = reclen;
        return 1;
    }
    dpp->datapipe_cur_reclen = reclen;
    int64_t d = dpp->datapipe_end_with_newline ? (dpp->datapipe_min_reclen > 1 ? dpp->datapipe_min_reclen : 1) : reclen;
    if (d < 1) d = 1;
    dpp->datapipe_rec_seqnum = (dpp->datapipe_pos - dpp->datapipe_data_start) / d + 1;

    int vr = dpp->datapipe_var_reclen_fldno;
    if (vr >= 0) {
        int64_t start = dpp->datapipe_pos;
        int minlen = dpp->datapipe_min_reclen;
        dpp->datapipe_cur_reclen = minlen;
        if (dp_read_raw_record(dpp, dpp->datapipe_rec_buff, minlen, 0) <= 0) return 0;
        DATAFLDFMT *lf = &dpp->datapipe_fldfmts[vr];
        const char *lname = lf->datafldfmt_sname ? lf->datafldfmt_sname : "";
        int64_t cursor = 0;
        if (!dpp->datapipe_soft_fldpos && dpp->datapipe_subsetno_fldno < 0 && !lf->datafldfmt_calcexpr_text) {
            dp_read_one_field(dpp, dpp->datapipe_rec_buff, vr, 0, &cursor);
        } else {
            dp_clear_datavals(dpp);
            int waits = 0;
            for (int i = 0; i <= vr; i++) waits = dp_read_one_field(dpp, dpp->datapipe_rec_buff, i, 0, &cursor);
            if (waits)
                dp_raisef(dpp, "ERROR: VAR_REC_LEN field \"%s\" has bad CALCEXPR that depends on field not read yet", lname);
        }
        DP_DATAVAL *lv = &dpp->datapipe_datavals[vr];
        int32_t len = lv->dpval_type == DPVAL_INT ? lv->dpval_value.dpval_int : DP_NA_INT;
        if (len == DP_NA_INT) dp_raisef(dpp, "ERROR: VAR_REC_LEN field \"%s\" has no value!", lname);
        /* The length comes from the file and sizes a read into the record
        ** buffer: it must lie between the shortest and the longest record. */
        if (len < 1 || len < minlen || len > reclen) {
            std::string nm = dp_msg_name(dpp);
            dp_raisef(dpp, "ERROR: VAR_REC_LEN field \"%s\" has bad value %d (allowed %d to %d) - %s", lname, (int)len,
                      minlen > 1 ? minlen : 1, reclen, nm.c_str());
        }
        dpp->datapipe_pos = start;
        dpp->datapipe_cur_reclen = len;
        return dp_read_raw_record(dpp, dpp->datapipe_rec_buff, len, 0) > 0 ? 1 : 0;
    }
    return dp_read_raw_record(dpp, dpp->datapipe_rec_buff, reclen, dpp->datapipe_end_with_newline) > 0 ? 1 : 0;
}

/* ------------------------------------------------------------------ */
/* Fields                                                              */
/* ------------------------------------------------------------------ */

namespace {

/* The marks of one soft field as decoded, with the mark texts they were
** decoded from: a field whose mark pointers differ is decoded again. */
struct DpFieldMarks {
    const char *smark_src = nullptr, *emark_src = nullptr;
    bool decoded = false;
    DpPosMark smark, emark;
    /* Both texts of at most one character and no quoted start: the span
    ** is found by a byte loop (single_char_span). */
    bool single_chars = false;
};

/* The reader's side table of a handle: the position marks of its soft
** fields, decoded once instead of for every field of every record. */
struct DpReadPlan {
    std::vector<DpFieldMarks> marks;
};

} // namespace

void dp_drop_read_plan(DATAPIPE *dpp)
{
    delete (DpReadPlan *)dpp->datapipe_read_plan;
    dpp->datapipe_read_plan = nullptr;
}

namespace {

/* Field fldno's decoded marks (both marks set). */
const DpFieldMarks &field_marks(DATAPIPE *dpp, const DATAFLDFMT *f, int fldno)
{
    DpReadPlan *plan = (DpReadPlan *)dpp->datapipe_read_plan;
    if (!plan) dpp->datapipe_read_plan = plan = new DpReadPlan;
    if (plan->marks.size() <= (size_t)fldno)
        plan->marks.resize((size_t)(dpp->datapipe_n_fields > fldno ? dpp->datapipe_n_fields : fldno + 1));
    DpFieldMarks &m = plan->marks[(size_t)fldno];
    if (!m.decoded || m.smark_src != f->datafldfmt_sposmark || m.emark_src != f->datafldfmt_eposmark) {
        m.decoded = false;
        m.smark = dp_strip_posmark(f->datafldfmt_sposmark);
        m.emark = dp_strip_posmark(f->datafldfmt_eposmark);
        m.smark_src = f->datafldfmt_sposmark;
        m.emark_src = f->datafldfmt_eposmark;
        m.single_chars = !m.smark.quote && m.smark.text().size() <= 1 && m.emark.text().size() <= 1;
        m.decoded = true;
    }
    return m;
}

/* dp_next_softfld_epos for marks of at most one character each and no
** quoted start, in line: the first start mark from the cursor (usually
** the next byte; a run of it counts as one unless the mark is exact), then
** the first end mark from there (none: the record's end; no end mark: the
** start). */
inline void single_char_span(const DpFieldMarks &m, const char *rec, int64_t len, int64_t *cursorp, int64_t *startp,
                             int64_t *endp)
{
    const std::string_view st = m.smark.text(), et = m.emark.text();
    int64_t c = *cursorp;
    if (c > len) c = len;
    if (c < 0) c = 0;
    int64_t start = c;
    if (!st.empty()) {
        const char s0 = st[0];
        int64_t f = c;
        while (f < len && rec[f] != s0) f++;
        if (f < len) {
            start = f + 1;
            if (!m.smark.exact)
                while (start < len && rec[start] == s0) start++;
        }
    }
    int64_t end = start;
    if (!et.empty() && end < len) {
        const void *hit = memchr(rec + end, et[0], (size_t)(len - end));
        end = hit ? (const char *)hit - rec : len;
    }
    *startp = start;
    *endp = end;
    *cursorp = end;
}

/* dp_clear_dataval_fld, with a FLOAT value that owns nothing cleared in
** line. */
inline void clear_field_value(DATAPIPE *dpp, DP_DATAVAL *v)
{
    if (v->dpval_type == DPVAL_DBL && !v->dpval_str_owned && !v->dpval_bin_owned) {
        v->dpval_set = 0;
        v->dpval_value.dpval_dbl = DP_NA_DBL;
        return;
    }
    dp_clear_dataval_fld(dpp, v);
}

} // namespace

int dp_read_one_field(DATAPIPE *dpp, const char *rec, int fldno, int64_t len, int64_t *cursorp)
{
    DATAFLDFMT *f = &dpp->datapipe_fldfmts[fldno];
    DP_DATAVAL *v = &dpp->datapipe_datavals[fldno];
    clear_field_value(dpp, v);
    if (dpp->datapipe_dbconn) {
        dpp->datapipe_dbconn->dbconn_cur = fldno;
        dp_dbconn_call(dpp, 6, 0, nullptr);
        v->dpval_set = 1;
        dp_setval_with_calcexpr(dpp, fldno);
        return 0;
    }
    if (f->datafldfmt_subsetno && !dp_subset_reads_field(dpp, f)) return 0;
    int64_t reclen = dpp->datapipe_end_with_newline ? (len > 0 ? len : (int64_t)strlen(rec)) : dpp->datapipe_cur_reclen;
    if (f->datafldfmt_length > 0) {
        int64_t start = 0, end = 0;
        bool have = true;
        if (dpp->datapipe_soft_fldpos) {
            if (!f->datafldfmt_sposmark || !f->datafldfmt_eposmark)
                dp_raisef(dpp, "ERROR: Bad datapipe format. No SPOSMARK/EPOSMARK for field %s",
                          f->datafldfmt_sname ? f->datafldfmt_sname : "");
            if (f->datafldfmt_hname_skip < 0) {
                have = false; /* not in the data file */
            } else {
                const DpFieldMarks &m = field_marks(dpp, f, fldno);
                const int64_t spans = (int64_t)f->datafldfmt_hname_skip + 1;
                if (m.single_chars)
                    for (int64_t i = 0; i < spans; i++) single_char_span(m, rec, reclen, cursorp, &start, &end);
                else
                    for (int64_t i = 0; i < spans; i++)
                        dp_next_softfld_epos(m.smark, m.emark, rec, reclen, cursorp, &start, &end);
            }
        } else {
            start = f->datafldfmt_spos;
            end = start + f->datafldfmt_length;
        }
        if (have) {
            if (end > reclen) end = reclen;
            if (start < 0) start = 0;
            if (end - start > dpp->datapipe_buff_size - 1) end = start + dpp->datapipe_buff_size - 1;
            int64_t n = end > start ? end - start : 0;
            /* The conversion reads the field's n bytes alone: they are taken
            ** where they stand in the record. */
            dp_word_buff_to_dataval(dpp, f, v, rec + start, n);
            if (!dpp->datapipe_soft_fldpos) *cursorp = end;
        }
    }
    v->dpval_set = 1;
    /* A field without dependencies, computation or check is done: the two
    ** calls below would do nothing for it. */
    if (f->datafldfmt_vdepflds && dp_has_unset_depflds(dpp, fldno)) {
        v->dpval_set = 0;
        return 1;
    }
    if (f->datafldfmt_calcexpr || f->datafldfmt_qaexpr) dp_setval_with_calcexpr(dpp, fldno);
    return 0;
}

void dp_read_rec_buff(DATAPIPE *dpp, const char *rec, int64_t len)
{
    if (!dpp->datapipe_datavals) dp_init_datavals(dpp);
    for (int i = 0; i < dpp->datapipe_n_fields; i++) dpp->datapipe_datavals[i].dpval_set = 0;
    /* A line's length is measured once for all its fields. */
    if (len <= 0 && dpp->datapipe_end_with_newline) len = (int64_t)strlen(rec);
    int64_t cursor = 0;
    int waits = 0;
    for (int i = 0; i < dpp->datapipe_n_fields; i++) waits |= dp_read_one_field(dpp, rec, i, len, &cursor);
    if (waits) dp_complete_read_all_fields(dpp);
}

/* ------------------------------------------------------------------ */
/* Public reads                                                        */
/* ------------------------------------------------------------------ */

int dp_read_datapipe(DATAPIPE *dpp)
{
    if (!dpp) return DP_READ_ERRDIE;
    return dp_guard<int>(dpp, DP_READ_ERRDIE, [&]() -> int {
        if (!dpp->datapipe_is_read) {
            std::string nm = dp_msg_name(dpp);
            dp_raisef(dpp, "ERROR: file not opened for READ - %s", nm.c_str());
        }
        if (!dpp->datapipe_datavals) dp_init_datavals(dpp);
        if (!dp_read_one_record(dpp)) return DP_READ_EOF;
        dp_read_rec_buff(dpp, dpp->datapipe_rec_buff, 0);
        return DP_READ_OK;
    });
}

int dp_chk_read_datapipe(DATAPIPE *dpp)
{
    int r = dp_read_datapipe(dpp);
    if (r == DP_READ_OK) return 0;
    if (r == DP_READ_EOF) return 1;
    std::string nm = dp_msg_name(dpp);
    dp_raisef(dpp, "ERROR: failed to read file \"%s\" - %s", nm.c_str(),
              (r >= 0 && r <= 3) ? datapipe_reterr_msg[r] : "UNKNOWN");
}

int dp_alt_read_datapipe(DATAPIPE *dpp, void *parmp)
{
    if (!dpp) return DP_READ_ERRDIE;
    return dp_guard<int>(dpp, DP_READ_ERRDIE, [&]() -> int {
        if (!dpp->datapipe_is_read) {
            std::string nm = dp_msg_name(dpp);
            dp_raisef(dpp, "ERROR: file not opened for READ - %s", nm.c_str());
        }
        int last = parmp ? ((DP_ALT_READ_PARM *)parmp)->dpar_last_fldno : 0;
        if (last < 1 || last > dpp->datapipe_n_fields)
            dp_raisef(dpp, "ERROR: bad field number for a partial read - %d", last);
        if (!dpp->datapipe_datavals) dp_init_datavals(dpp);
        if (!dp_read_one_record(dpp)) return DP_READ_EOF;
        const char *rec = dpp->datapipe_rec_buff;
        int k = last - 1;
        int64_t cursor = 0;
        if (!dpp->datapipe_soft_fldpos && !dpp->datapipe_fldfmts[k].datafldfmt_calcexpr_text &&
            dpp->datapipe_subsetno_fldno < 0 && !dpp->datapipe_dbconn) {
            dp_read_one_field(dpp, rec, k, 0, &cursor);
            return DP_READ_OK;
        }
        dp_clear_datavals(dpp);
        int waits = 0;
        for (int i = 0; i <= k; i++) waits = dp_read_one_field(dpp, rec, i, 0, &cursor);
        if (waits) {
            for (int i = k + 1; i < dpp->datapipe_n_fields; i++) dp_read_one_field(dpp, rec, i, 0, &cursor);
            dp_complete_read_all_fields(dpp);
        }
        return DP_READ_OK;
    });
}

int dp_load_all_data_in_cache(DATAPIPE *dpp)
{
    if (!dpp) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        for (DATACACHE *b = dpp->datapipe_cache_head; b; b = b->datacache_next) {
            if (!b->datacache_borrowed) continue;
            int64_t size = b->datacache_end - b->datacache_start;
            unsigned char *copy = (unsigned char *)dp_malloc(dpp, size + 3);
            memcpy(copy, b->datacache_data, (size_t)size);
            /* The block's own bytes are kept plain, as blocks read from a
            ** file are. */
            if (dpp->datapipe_encrykey && dpp->datapipe_crypt_tables)
                cryp_transf(copy, size, dpp->datapipe_crypt_tables, b->datacache_start);
            b->datacache_data = copy;
            b->datacache_alloc = size + 3;
            b->datacache_borrowed = 0;
        }
        int64_t q = dpp->datapipe_data_start;
        for (DATACACHE *b = dpp->datapipe_cache_head; b; b = b->datacache_next)
            if (b->datacache_end > q) q = b->datacache_end;
        if (dpp->datapipe_data_end > q && dpp->datapipe_fp) {
            dpp->datapipe_cache_blksize = dpp->datapipe_data_end + 10 - q;
            dpp->datapipe_cache_maxblks = dpp->datapipe_cache_nblks + 1;
            int64_t saved = dpp->datapipe_pos;
            dpp->datapipe_pos = q;
            int r = dp_read_datapipe(dpp);
            dpp->datapipe_pos = saved;
            if (r == DP_READ_ERRDIE) dp_errdie(dpp, nullptr);
            norvasys_io()->io_fclose(dpp->datapipe_fp);
            dpp->datapipe_fp = nullptr;
        }
        return 0;
    });
}

int64_t dp_getpos_datapipe(DATAPIPE *dpp) { return dpp ? dpp->datapipe_pos : 0; }

void dp_setpos_datapipe(DATAPIPE *dpp, int64_t pos)
{
    if (dpp) dpp->datapipe_pos = pos;
}
