/*
** LZ4-framed file reading.
*/
#include "sys/porttext_lz4.h"

#include <sys/types.h>

#include <algorithm>
#include <cstring>

#include "sys/sys_internal.h"

static_assert(LZ4F_VERSION == 100, "the reader is written against frame API version 100");

namespace {

/* Stream access goes through the file-system table of the file wrappers,
** where tests inject I/O faults. */
size_t read_bytes(void *buf, size_t n, FILE *fp) { return norvasys_io()->io_fread(buf, 1, n, fp); }
off_t tell(FILE *fp) { return norvasys_io()->io_ftello(fp); }
int seek(FILE *fp, off_t offset) { return norvasys_io()->io_fseeko(fp, offset, SEEK_SET); }

/* The first line of a '$' file is looked at up to this many characters. */
constexpr int kMaxPrefixLine = 16383;

/* Reports a failed read through the error path and marks the reader, so
** that nothing more is delivered from it should the error path return. */
void report_failure(NORVASYS_LZ4 *lz4p, const char *reason, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    char msg[256];
    snprintf(msg, sizeof msg, "Error decompressing LZ4 file - %s", reason);
    lz4p->lz4_failed = 1;
    norvasys_errdie(msg, sysp, errfcn);
}

/* Copies pending decompressed bytes into the request; returns how many. */
size_t take_pending(NORVASYS_LZ4 *lz4p, unsigned char *dst, size_t room)
{
    if (lz4p->lz4_outpos >= lz4p->lz4_outfill || room == 0) return 0;
    const size_t n = std::min<size_t>(room, (size_t)(lz4p->lz4_outfill - lz4p->lz4_outpos));
    memcpy(dst, lz4p->lz4_outbuf + lz4p->lz4_outpos, n);
    lz4p->lz4_outpos += n;
    return n;
}

/* Delivers what is left of the '$' line (without the '$') while the file
** position is still inside it; returns the bytes delivered. */
size_t deliver_prefix_line(NORVASYS_LZ4 *lz4p, unsigned char *dst, size_t want, FILE *fp)
{
    size_t delivered = 0;
    off_t p = tell(fp);
    if (p >= 0 && p < lz4p->lz4_frame_start) {
        if (p == 0) {
            unsigned char dollar;
            if (read_bytes(&dollar, 1, fp) != 1) return 0; /* the '$' is dropped */
            p = 1;
        }
        const size_t take = std::min<size_t>(want, (size_t)(lz4p->lz4_frame_start - p));
        delivered = read_bytes(dst, take, fp);
    }
    if (delivered < want) lz4p->lz4_prefix_done = 1;
    return delivered;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Detection                                                           */
/* ------------------------------------------------------------------ */

int lz4_test_header(FILE *fp, unsigned char *buf4)
{
    const off_t here = tell(fp);
    if (here < 0) return 0;
    const size_t got = read_bytes(buf4, 4, fp);
    clearerr(fp);
    seek(fp, here);
    if (got < 4) return 0;
    const uint32_t v = (uint32_t)buf4[0] | (uint32_t)buf4[1] << 8 | (uint32_t)buf4[2] << 16 | (uint32_t)buf4[3] << 24;
    return v == NORVASYS_LZ4_MAGIC ? 1 : 0;
}

int norvasys_lz4_init(FILE *fp, NORVASYS_LZ4 **lz4pp, NORVASYS *sysp)
{
    *lz4pp = nullptr;
    const off_t entry = tell(fp);
    if (entry < 0) return 0;

    unsigned char magic[4] = {0, 0, 0, 0};
    int64_t frame_start = -1;
    if (seek(fp, 0) == 0) {
        if (lz4_test_header(fp, magic)) {
            frame_start = 0;
        } else if (magic[0] == '$') {
            /* The first line, up to and including its line feed. A file
            ** that ends first, or a line longer than we look at, is plain. */
            int64_t len = 0;
            bool ended = false;
            for (unsigned char c; len < kMaxPrefixLine;) {
                if (read_bytes(&c, 1, fp) != 1) break;
                len++;
                if (c == '\n') {
                    ended = true;
                    break;
                }
            }
            if (ended && lz4_test_header(fp, magic)) frame_start = len;
        }
    }
    clearerr(fp);
    seek(fp, entry);
    if (frame_start < 0) return 0;

    NORVASYS_LZ4 *lz4p = (NORVASYS_LZ4 *)norvasys_sizemalloc_exact((int64_t)sizeof(NORVASYS_LZ4), sysp, nullptr);
    if (!lz4p) return 1;
    lz4p->lz4_frame_start = frame_start;
    if (LZ4F_isError(LZ4F_createDecompressionContext(&lz4p->lz4_dctxp, LZ4F_VERSION))) {
        norvasys_free(lz4p, (int64_t)sizeof(NORVASYS_LZ4), sysp, nullptr);
        return 1;
    }
    *lz4pp = lz4p;
    return 1;
}

/* ------------------------------------------------------------------ */
/* Reading                                                             */
/* ------------------------------------------------------------------ */

size_t norvasys_lz4_fread(void *dst, size_t size, size_t count, FILE *fp, NORVASYS_LZ4 *lz4p, NORVASYS *sysp,
                          NORVASYS_ERRFCN errfcn)
{
    size_t want;
    if (!lz4p || lz4p->lz4_failed || __builtin_mul_overflow(size, count, &want) || want == 0) return 0;
    unsigned char *out = (unsigned char *)dst;
    size_t delivered = 0;

    if (lz4p->lz4_frame_start > 0 && !lz4p->lz4_prefix_done) delivered += deliver_prefix_line(lz4p, out, want, fp);
    delivered += take_pending(lz4p, out + delivered, want - delivered);

    int empty_reads = 0;
    while (delivered < want) {
        bool at_end = false;
        if (lz4p->lz4_inpos >= lz4p->lz4_infill) {
            const size_t got = read_bytes(lz4p->lz4_inbuf, NORVASYS_LZ4_BUFSIZE, fp);
            lz4p->lz4_inpos = 0;
            lz4p->lz4_infill = got;
            if (got == 0) {
                if (feof(fp)) {
                    at_end = true; /* the decompressor may still hold output */
                } else {
                    /* A read that yields nothing before the end: try again,
                    ** but not for ever. */
                    if (++empty_reads >= NORVASYS_LZ4_MAX_EMPTY_READS) {
                        report_failure(lz4p, "no data read before the end of the file", sysp, errfcn);
                        return delivered;
                    }
                    continue;
                }
            } else {
                empty_reads = 0;
            }
        }

        size_t src_size = (size_t)(lz4p->lz4_infill - lz4p->lz4_inpos);
        size_t dst_size = NORVASYS_LZ4_BUFSIZE;
        const size_t hint = LZ4F_decompress(lz4p->lz4_dctxp, lz4p->lz4_outbuf, &dst_size,
                                            lz4p->lz4_inbuf + lz4p->lz4_inpos, &src_size, nullptr);
        if (LZ4F_isError(hint)) {
            report_failure(lz4p, LZ4F_getErrorName(hint), sysp, errfcn);
            return delivered;
        }
        lz4p->lz4_inpos += src_size;
        lz4p->lz4_outpos = 0;
        lz4p->lz4_outfill = dst_size;
        /* A call that took and gave nothing says nothing about the frame
        ** (after a frame's end it asks for the next header). */
        if (src_size > 0 || dst_size > 0) lz4p->lz4_frame_open = hint != 0;

        if (dst_size == 0) {
            if (at_end) {
                /* The end of the file: complete only between frames. */
                if (lz4p->lz4_frame_open) report_failure(lz4p, "unexpected end of file", sysp, errfcn);
                break;
            }
            /* Input left that the decompressor neither takes nor turns into
            ** output would spin this loop; counted with the empty reads. */
            if (src_size == 0 && ++empty_reads >= NORVASYS_LZ4_MAX_EMPTY_READS) {
                report_failure(lz4p, "no progress before the end of the file", sysp, errfcn);
                return delivered;
            }
            continue;
        }
        delivered += take_pending(lz4p, out + delivered, want - delivered);
    }
    return delivered;
}

/* ------------------------------------------------------------------ */
/* Release                                                             */
/* ------------------------------------------------------------------ */

void norvasys_lz4_free(NORVASYS_LZ4 **lz4pp, NORVASYS *sysp)
{
    if (!lz4pp || !*lz4pp) return;
    NORVASYS_LZ4 *lz4p = *lz4pp;
    if (lz4p->lz4_dctxp) LZ4F_freeDecompressionContext(lz4p->lz4_dctxp);
    norvasys_free(lz4p, (int64_t)sizeof(NORVASYS_LZ4), sysp, nullptr);
}
