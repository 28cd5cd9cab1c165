/*
** The record reader: deal text one logical record at a time. A record is
** one line, or several joined by a "_" at the end of a line. Lines come
** from a deal file (plain or LZ4), from deal text in memory, or from merge
** text switched in ahead of the rest of the source. While reading, the
** reader counts lines, turns tabs into blanks, drops carriage returns,
** replaces control characters, joins continued lines, upper-cases the
** record ("a" to "z" only) and keeps the as-read copy of a record that had
** lower-case letters.
*/
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/clock/cmocda.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorectype.h"
#include "sys/commutil_str.h"
#include "sys/sys_internal.h"

namespace {

bool is_white(char c)
{
    /* The printable ASCII characters other than the blank are white in no
    ** locale: most records begin with one, and they skip the library. */
    if (c > ' ' && c < 127) return false;
    return c != '\0' && (isspace((unsigned char)c) || iscntrl((unsigned char)c));
}

/* White space at a record's end, as the string trimmer of the utilities
** takes it off: any blank or control character. */
bool trailing_white(char c) { return !(c > ' ' && c < 127) && (isspace((unsigned char)c) || iscntrl((unsigned char)c)); }

/* Whether any byte of the word is below 32, or above 96 (a word's bytes
** tested at once: each test is exact as a whole, whatever the carries).
** The lowest marked byte is exact too: a borrow or carry between bytes
** starts only at a byte that is marked itself, so none reaches a byte
** below the first marked one. */
inline uint64_t has_byte_below_32(uint64_t w)
{
    return (w - 0x2020202020202020ull) & ~w & 0x8080808080808080ull;
}
inline uint64_t has_byte_above_96(uint64_t w) { return ((w + 0x1F1F1F1F1F1F1F1Full) | w) & 0x8080808080808080ull; }

/* Raises a graded error when the deal's error-checking level reaches the
** error's level; returns when the error was skipped. */
void graded(CMO *cmop, int level, const char *msg)
{
    if (cmopars_errlevel(cmop) >= level) cm_errdie(cmop, level, nullptr, msg, "", "");
}

[[noreturn]] void too_long(CMO *cmop, int room)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    char msg[600];
    snprintf(msg, sizeof msg, "%.400s record %d is too long.  Exceeds max allowed, %d",
             ps->cmo_pars_fname ? ps->cmo_pars_fname : "", ps->cmo_pars_lineno, room);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg); /* a fatal raise does not come back */
}

/* A zero byte would end the record's text wherever it stands and drop the
** rest of the line unseen: it is refused, naming the line and its column. */
[[noreturn]] void nul_in_line(CMO *cmop, int column)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    char msg[600];
    snprintf(msg, sizeof msg, "%.400s record %d holds a NUL byte at column %d",
             ps->cmo_pars_fname ? ps->cmo_pars_fname : "", ps->cmo_pars_lineno, column);
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
    cm_dead_errdie(msg); /* a fatal raise does not come back */
}

char *alloc_text(CMO *cmop, int64_t size) { return (char *)norvasys_sizemalloc_exact(size, cmopars_sysp(cmop), nullptr); }

void free_text(CMO *cmop, char *&p)
{
    if (p) norvasys_free(p, 0, cmopars_sysp(cmop), nullptr);
    p = nullptr;
}

/* A record buffer of capacity + 1 bytes. */
void ensure_recbuf(CMO *cmop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (ps->cmo_pars_reccap <= 0) {
        ps->cmo_pars_reccap = CMO_MAX_RECLEN;
        free_text(cmop, ps->cmo_pars_recbuf);
    }
    if (!ps->cmo_pars_recbuf) ps->cmo_pars_recbuf = alloc_text(cmop, ps->cmo_pars_reccap + 1);
}

const unsigned char *char_classes(CMO *cmop)
{
    unsigned char *&tablep = cm_cmoenvp(cmop)->cmoenv_fget_chrs;
    if (!tablep) cm_init_fget_chrs(cmop, &tablep);
    return tablep;
}

/* Refills the text being read; false when no text comes. The read
** position becomes 0. */
bool fill_qbuffer(CMO *cmop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    ps->cmo_pars_pos[CMO_POS_CUR] = 0;
    if (ps->cmo_pars_merge_state == CMO_MERGE_READING) {
        /* The merge text is used up: back to the base text, whose line
        ** ends here. */
        ps->cmo_pars_merge_state = CMO_MERGE_ENDED;
        ps->cmo_pars_textp = ps->cmo_pars_qbuffp ? ps->cmo_pars_qbuffp->qbuff_text : nullptr;
        ps->cmo_pars_pos[CMO_POS_CUR] = ps->cmo_pars_pos[CMO_POS_BASE];
        ps->cmo_pars_fill[CMO_POS_CUR] = ps->cmo_pars_fill[CMO_POS_BASE];
        free_text(cmop, ps->cmo_pars_merge_textp);
        return false;
    }
    ps->cmo_pars_fill[CMO_POS_CUR] = 0;
    if (ps->cmo_pars_merge_state != CMO_MERGE_NONE || ps->cmo_pars_source_kind != CMO_SRC_FILE) return false;
    if (!ps->cmo_pars_dealfp) {
        if (cmopars_ps(cmop)->cmo_pars_state == 6)
            graded(cmop, -1, "Error while reading script");
        else if (cmopars_errlevel(cmop) >= 0)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Attempt to read from null file pointer", "", "");
        return false;
    }
    if (!ps->cmo_pars_qbuffp) ps->cmo_pars_qbuffp = cm_alloc_qbuff(cmop);
    ps->cmo_pars_textp = ps->cmo_pars_qbuffp->qbuff_text;
    const int n = cmo_norvafile_fread(cmop, ps->cmo_pars_dealfp, ps->cmo_pars_textp);
    ps->cmo_pars_fill[CMO_POS_CUR] = n > 0 ? n : 0;
    return n > 0;
}

/* Reads one physical line into the record buffer at len: its length, or
** -1 at the end of the input. */
int cmo_fgets(CMO *cmop, int len)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    const unsigned char *classes = char_classes(cmop);
    const int room = ps->cmo_pars_reccap - len;
    char *dst = ps->cmo_pars_recbuf + len;
    int copied = 0;
    for (;;) {
        if (copied >= room) too_long(cmop, room);
        if (ps->cmo_pars_pos[CMO_POS_CUR] >= ps->cmo_pars_fill[CMO_POS_CUR] && !fill_qbuffer(cmop)) {
            dst[copied] = '\0';
            return copied ? copied : -1;
        }
        {
            /* The run of plain characters (and lower-case letters) ahead is
            ** copied in one pass, within the room and the text in hand; the
            ** loop above checks both again before the next character. */
            const char *text = ps->cmo_pars_textp;
            const int pos = ps->cmo_pars_pos[CMO_POS_CUR];
            const int avail = ps->cmo_pars_fill[CMO_POS_CUR] - pos;
            const int limit = avail < room - copied ? avail : room - copied;
            int i = 0;
            unsigned char lower = 0;
            for (; i < limit; i++) {
                /* Eight bytes at a time while each is a blank, a digit, an
                ** upper-case letter or punctuation up to "`" (32 to 96): the
                ** table marks every one of them ordinary. */
                while (i + 8 <= limit) {
                    uint64_t w;
                    memcpy(&w, text + pos + i, 8);
                    const uint64_t marked = has_byte_below_32(w) | has_byte_above_96(w);
                    if (marked) {
                        /* The ordinary bytes before the first marked one
                        ** go at once (in memory order, the word's low
                        ** bytes first); the marked byte is looked at
                        ** below. The whole word is stored, within the
                        ** room: the bytes from the marked one on are
                        ** written again as they are read. */
                        if constexpr (std::endian::native == std::endian::little) {
                            memcpy(dst + copied + i, &w, 8);
                            i += std::countr_zero(marked) / 8;
                        }
                        break;
                    }
                    memcpy(dst + copied + i, &w, 8);
                    i += 8;
                }
                if (i >= limit) break;
                const unsigned char c = (unsigned char)text[pos + i];
                const unsigned char cls = classes[c];
                if (c == '\0' || (cls != CMO_CHR_ORDINARY && cls != CMO_CHR_LOWER)) break;
                lower |= cls;
                dst[copied + i] = (char)c;
            }
            if (i > 0) {
                copied += i;
                ps->cmo_pars_pos[CMO_POS_CUR] = pos + i;
                if (lower & CMO_CHR_LOWER) ps->cmo_pars_recflags |= CMO_RECFLAG_LOWER;
                continue;
            }
        }
        const unsigned char c = (unsigned char)ps->cmo_pars_textp[ps->cmo_pars_pos[CMO_POS_CUR]++];
        if (c == '\0') {
            dst[copied] = '\0'; /* the text read so far stays a string */
            nul_in_line(cmop, copied + 1);
        }
        switch (classes[c]) {
        case CMO_CHR_ORDINARY:
            dst[copied++] = (char)c;
            break;
        case CMO_CHR_LOWER:
            dst[copied++] = (char)c;
            ps->cmo_pars_recflags |= CMO_RECFLAG_LOWER;
            break;
        case CMO_CHR_MACRO:
            dst[copied++] = (char)c;
            ps->cmo_pars_recflags |= CMO_RECFLAG_BRACE;
            break;
        case CMO_CHR_LINECTRL:
            if (c == '\t') {
                dst[copied++] = ' ';
            } else if (c == '\n' || c == 26) {
                if (copied) {
                    dst[copied] = '\0';
                    return copied;
                }
                /* An empty line: counted and skipped. */
                if (ps->cmo_pars_contflag == 1)
                    graded(cmop, CM_ERRLEVEL_MODERATE, "Empty line could not follow continuation sign \"_\" ");
                ps->cmo_pars_lineno++;
            }
            break; /* a carriage return is dropped */
        default:
            if (c < 32 || c == 127) {
                if (cmopars_errlevel(cmop) >= 1) {
                    dst[copied] = '\0'; /* the text read so far stays a string */
                    char msg[40];
                    snprintf(msg, sizeof msg, "bad char (%d)", c);
                    cm_errdie(cmop, CM_ERRLEVEL_SERIOUS, nullptr, msg, "", "");
                }
                dst[copied++] = ' ';
            } else {
                dst[copied++] = (char)c;
                if (islower(c)) ps->cmo_pars_recflags |= CMO_RECFLAG_LOWER;
            }
            break;
        }
    }
}

bool same_name(const char *a, const char *b) { return a == b || (a && b && strcmp(a, b) == 0); }

/* Appends a physical line to the record at len: the record's new length
** (trailing white space removed), or -1 at the end of the input. */
int cm_rdrec_from_file(CMO *cmop, int len)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (++ps->cmo_pars_lineno == 1 && !same_name(ps->cmo_pars_fname, ps->cmo_pars_prepared_fname))
        cm_initialize_rdrec_from_body(cmop);
    const int n = cmo_fgets(cmop, len);
    if (n >= 0) {
        /* The record ends at len + n (a zero byte inside is refused as it
        ** is read): only its trailing white space is taken off. */
        char *rec = ps->cmo_pars_recbuf;
        int end = len + n;
        while (end > 0 && trailing_white(rec[end - 1])) rec[--end] = '\0';
        return end;
    }
    ps->cmo_pars_recbuf[len] = '\0';
    if (ps->cmo_pars_source_kind == CMO_SRC_MEMORY || !ps->cmo_pars_dealfp || !ps->cmo_pars_dealfp->norvafile_fp) return -1;
    FILE *fp = ps->cmo_pars_dealfp->norvafile_fp;
    if (ferror(fp))
        graded(cmop, -1, "Read error");
    else if (!feof(fp))
        graded(cmop, CM_ERRLEVEL_EXTENDED, "Read error - EOF is not reached.");
    return -1;
}

/* Appends the record kept across a merge text, and gives back the line
** number and capacity kept with it. */
int append_kept_record(CMO *cmop, int len)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    ps->cmo_pars_merge_state = CMO_MERGE_NONE;
    if (ps->cmo_pars_kept_reccap > 0) {
        ps->cmo_pars_lineno = ps->cmo_pars_kept_lineno;
        if (ps->cmo_pars_kept_reccap != ps->cmo_pars_reccap) {
            ps->cmo_pars_reccap = ps->cmo_pars_kept_reccap;
            /* The buffer of a text read in place (a reference table's
            ** field) belongs to that reading and holds any record: it is
            ** kept. Any other buffer is remade at the kept capacity. */
            const bool internal = ps->cmo_pars_recbuf && ps->cmo_pars_recbuf == cmop->cmo_internal_recbuf;
            if (!internal || ps->cmo_pars_reccap > CMO_MAX_RECLEN) {
                char *grown = alloc_text(cmop, ps->cmo_pars_reccap + 1);
                memcpy(grown, ps->cmo_pars_recbuf, (size_t)len);
                free_text(cmop, ps->cmo_pars_recbuf);
                ps->cmo_pars_recbuf = grown;
                if (internal) cmop->cmo_internal_recbuf = grown;
            }
        }
        ps->cmo_pars_kept_reccap = 0;
    }
    if (ps->cmo_pars_kept_rec) {
        const int n = (int)strlen(ps->cmo_pars_kept_rec);
        if (len + n >= ps->cmo_pars_reccap) too_long(cmop, ps->cmo_pars_reccap - len);
        memcpy(ps->cmo_pars_recbuf + len, ps->cmo_pars_kept_rec, (size_t)n + 1);
        len += n;
        free_text(cmop, ps->cmo_pars_kept_rec);
    }
    ps->cmo_pars_recbuf[len] = '\0';
    return len;
}

/* The serial of the block macro on top of the stack, -1 for none. */
int top_block_macro_serial(CMO *cmop)
{
    const auto *ep = (const CMO_BMACRO_ENTRY *)cmopars_ps(cmop)->cmo_pars_bmacro_stackp;
    return ep ? ep->bme_serial : -1;
}

/* Appends the next line of the block macro on top of the stack; when its
** lines are used up, a "_" of the reader's own, and the macro is left. */
int append_block_macro_line(CMO *cmop, int len)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    ps->cmo_pars_recflags |= CMO_RECFLAG_LOWER;
    auto *ep = (CMO_BMACRO_ENTRY *)ps->cmo_pars_bmacro_stackp;
    if (ep && ep->bme_next_line < ep->bme_content.cc_nlines) {
        const char *line = ep->bme_content.cc_lines[ep->bme_next_line++];
        const int n = line ? (int)strlen(line) : 0;
        if (len + n >= ps->cmo_pars_reccap) too_long(cmop, ps->cmo_pars_reccap - len);
        memcpy(ps->cmo_pars_recbuf + len, line ? line : "", (size_t)n + 1);
        return truncstr_len(ps->cmo_pars_recbuf, len + n);
    }
    ps->cmo_pars_recbuf[len] = '_';
    ps->cmo_pars_recbuf[len + 1] = '\0';
    ps->cmo_pars_contflag = 255;
    if (ep)
        cm_pop_block_macro(cmop);
    else
        ps->cmo_pars_merge_state = CMO_MERGE_NONE;
    return len + 1;
}

void log_record(CMO *cmop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (ps->cmo_pars_reclog_cap <= 0) return;
    NORVASYS *sysp = cmopars_sysp(cmop);
    if (!ps->cmo_pars_reclog) ps->cmo_pars_reclog = alloc_text(cmop, ps->cmo_pars_reclog_cap);
    const int64_t loglen = (int64_t)strlen(ps->cmo_pars_reclog);
    const int64_t reclen = (int64_t)strlen(ps->cmo_pars_recbuf);
    if (loglen + reclen + 2 >= ps->cmo_pars_reclog_cap) {
        const int64_t cap = ps->cmo_pars_reclog_cap + 1000 + reclen;
        ps->cmo_pars_reclog = (char *)norvasys_realloc(ps->cmo_pars_reclog, ps->cmo_pars_reclog_cap, cap, sysp, nullptr);
        ps->cmo_pars_reclog_cap = (int)cap;
    }
    memcpy(ps->cmo_pars_reclog + loglen, ps->cmo_pars_recbuf, (size_t)reclen);
    ps->cmo_pars_reclog[loglen + reclen] = '\n';
    ps->cmo_pars_reclog[loglen + reclen + 1] = '\0';
}

void echo_record(CMO *cmop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    FILE *fp = cmop->cmo_instruct_outfp;
    if (!fp || (ps->cmo_pars_source_kind != CMO_SRC_MEMORY && ps->cmo_pars_merge_state == CMO_MERGE_NONE)) return;
    char head[32];
    snprintf(head, sizeof head, "#%4d: ", ps->cmo_pars_lineno);
    const std::string line = head + std::string(ps->cmo_pars_recbuf) + "\n";
    norvasys_io()->io_fwrite(line.data(), 1, line.size(), fp);
    norvasys_io()->io_fflush(fp);
}

} // namespace

namespace {

/* A line of the update-file archive that opens the next month's section:
** while a section is read, it ends the section like the end of a file. */
bool cda_section_header(CMO *cmop, const char *line)
{
    if (cmop->cmo_archive_start_flag != 1 || strncmp(line, "!!!", 3) != 0) return false;
    char hdr[64];
    cmo_build_cda_header(cmop, hdr, sizeof hdr, 0);
    return strncasecmp(line, hdr, strlen(hdr)) == 0;
}

} // namespace

int cm_rdrec_v3(CMO *cmop, int skip_blanks, int macro_mode, CMO_RDREC_CAPTURE *capp)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    ensure_recbuf(cmop);
    /* The buffer is about to be written over: a record refused on the way
    ** must not leave the cursor where it stood in the record before. */
    ps->cmo_pars_cursorp = ps->cmo_pars_recbuf;
    ps->cmo_pars_contflag = 0;
    ps->cmo_pars_recflags = 0;
    const int entry_merge_state = ps->cmo_pars_merge_state;
    const int entry_serial = top_block_macro_serial(cmop);
    int len = 0;
    /* A record read from the file alone and left unexpanded holds its
    ** length already, trailing white space taken off: it is not measured
    ** and trimmed a second time. */
    bool measured = false;
    for (;;) {
        measured = false;
        if (ps->cmo_pars_merge_state == CMO_MERGE_ENDED) {
            len = append_kept_record(cmop, len);
        } else if (ps->cmo_pars_merge_state == CMO_MERGE_BLOCK_MACRO) {
            len = append_block_macro_line(cmop, len);
        } else {
            const int n = cm_rdrec_from_file(cmop, len);
            if (n < 0 || (len == 0 && cda_section_header(cmop, ps->cmo_pars_recbuf))) {
                ps->cmo_pars_asreadp = nullptr;
                ps->cmo_pars_cursorp = ps->cmo_pars_recbuf;
                while (is_white(*ps->cmo_pars_cursorp)) ps->cmo_pars_cursorp++;
                return 1;
            }
            len = n;
            measured = true;
        }
        if (len > 0 && ps->cmo_pars_recbuf[len - 1] == '_') {
            ps->cmo_pars_contflag = ps->cmo_pars_contflag == 255 ? 0 : 1;
            len--; /* the next text is written over the "_" */
            continue;
        }

        /* Capture of the text before expansion, for the section check. */
        const bool from_block = ps->cmo_pars_merge_state == CMO_MERGE_BLOCK_MACRO;
        if (capp) {
            const int top = top_block_macro_serial(cmop);
            if (capp->capture_buf && (!from_block || (entry_merge_state == CMO_MERGE_BLOCK_MACRO && top <= entry_serial)))
                memcpy(capp->capture_buf, ps->cmo_pars_recbuf, (size_t)len + 1);
            if (!from_block || capp->capture_serial_limit >= top) capp->capture_flag = 0;
        }

        const char *start = ps->cmo_pars_recbuf;
        while (is_white(*start)) start++;
        const bool expand = ((ps->cmo_pars_recflags & CMO_RECFLAG_BRACE) || from_block) &&
                            ps->cmo_pars_macros != nullptr && macro_mode != 0 && strncmp(start, "!!", 2) != 0;
        if (expand) measured = false;
        if (expand && cm_macro_expand(cmop, ps->cmo_pars_recbuf, nullptr, macro_mode == 2)) {
            /* The expansion ended the text with a "_" of its own: a block
            ** macro opened, or the record became empty. */
            len = (int)strlen(ps->cmo_pars_recbuf) - 1;
            ps->cmo_pars_contflag = 0;
            continue;
        }
        break;
    }
    if (!measured) len = truncstr_len(ps->cmo_pars_recbuf, (int)strlen(ps->cmo_pars_recbuf));

    if ((ps->cmo_pars_recflags & CMO_RECFLAG_LOWER) && ps->cmo_pars_upcase) {
        if (!ps->cmo_pars_asread_buf || ps->cmo_pars_asread_cap != ps->cmo_pars_reccap + 1) {
            free_text(cmop, ps->cmo_pars_asread_buf);
            ps->cmo_pars_asread_cap = 0;
            ps->cmo_pars_asread_buf = alloc_text(cmop, ps->cmo_pars_reccap + 1);
            ps->cmo_pars_asread_cap = ps->cmo_pars_reccap + 1;
        }
        memcpy(ps->cmo_pars_asread_buf, ps->cmo_pars_recbuf, (size_t)len + 1);
        ps->cmo_pars_asreadp = ps->cmo_pars_asread_buf;
        for (int i = 0; i < len; i++)
            if (ps->cmo_pars_recbuf[i] >= 'a' && ps->cmo_pars_recbuf[i] <= 'z') ps->cmo_pars_recbuf[i] = (char)(ps->cmo_pars_recbuf[i] - 'a' + 'A');
    } else {
        ps->cmo_pars_asreadp = nullptr;
    }

    ps->cmo_pars_cursorp = ps->cmo_pars_recbuf;
    if (skip_blanks)
        while (is_white(*ps->cmo_pars_cursorp)) ps->cmo_pars_cursorp++;
    log_record(cmop);
    echo_record(cmop);
    return 0;
}

void cm_initialize_rdrec_from_merge(CMO *cmop, int keep)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    ps->cmo_pars_pos[CMO_POS_MERGE] = 0;
    ps->cmo_pars_fill[CMO_POS_MERGE] = ps->cmo_pars_merge_textp ? (int)strlen(ps->cmo_pars_merge_textp) : 0;
    if (ps->cmo_pars_fill[CMO_POS_MERGE] == 0) {
        free_text(cmop, ps->cmo_pars_merge_textp);
        return;
    }
    ps->cmo_pars_merge_state = CMO_MERGE_READING;
    if (keep == 1 || keep == 2) {
        const char *src = keep == 1 ? ps->cmo_pars_recbuf : ps->cmo_pars_cursorp;
        char *copy = norvasys_cpymalloc(src ? src : "", cmopars_sysp(cmop), nullptr);
        free_text(cmop, ps->cmo_pars_kept_rec);
        ps->cmo_pars_kept_rec = copy;
        ps->cmo_pars_kept_reccap = ps->cmo_pars_reccap > 0 ? ps->cmo_pars_reccap : CMO_MAX_RECLEN;
        ps->cmo_pars_kept_lineno = ps->cmo_pars_lineno;
        ps->cmo_pars_lineno = 0;
    }
    ps->cmo_pars_pos[CMO_POS_BASE] = ps->cmo_pars_pos[CMO_POS_CUR];
    ps->cmo_pars_fill[CMO_POS_BASE] = ps->cmo_pars_fill[CMO_POS_CUR];
    ps->cmo_pars_textp = ps->cmo_pars_merge_textp;
    ps->cmo_pars_pos[CMO_POS_CUR] = ps->cmo_pars_pos[CMO_POS_MERGE];
    ps->cmo_pars_fill[CMO_POS_CUR] = ps->cmo_pars_fill[CMO_POS_MERGE];
}

void cm_initialize_rdrec_from_body(CMO *cmop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    ps->cmo_pars_merge_state = CMO_MERGE_NONE;
    ps->cmo_pars_prepared_fname = ps->cmo_pars_fname;
    if (ps->cmo_pars_source_kind == CMO_SRC_MEMORY) {
        ps->cmo_pars_pos[CMO_POS_BASE] = 0;
        ps->cmo_pars_textp = ps->cmo_pars_qbuffp ? ps->cmo_pars_qbuffp->qbuff_text : nullptr;
        ps->cmo_pars_fill[CMO_POS_BASE] = ps->cmo_pars_textp ? (int)strlen(ps->cmo_pars_textp) : 0;
    } else {
        ps->cmo_pars_pos[CMO_POS_BASE] = CMO_MAX_RECLEN;
        ps->cmo_pars_fill[CMO_POS_BASE] = CMO_MAX_RECLEN;
        if (!ps->cmo_pars_qbuffp) ps->cmo_pars_qbuffp = cm_alloc_qbuff(cmop);
        ps->cmo_pars_textp = ps->cmo_pars_qbuffp->qbuff_text;
    }
    ensure_recbuf(cmop);
    ps->cmo_pars_pos[CMO_POS_CUR] = ps->cmo_pars_pos[CMO_POS_BASE];
    ps->cmo_pars_fill[CMO_POS_CUR] = ps->cmo_pars_fill[CMO_POS_BASE];
}

QBUFF *cm_alloc_qbuff(CMO *cmop)
{
    QBUFF *&headp = cm_cmoenvp(cmop)->cmoenv_qbuff_freep;
    for (QBUFF *qp = headp; qp; qp = qp->qbuff_nextp)
        if (qp->qbuff_state == QBUFF_STATE_FREE) {
            qp->qbuff_state = QBUFF_STATE_INUSE;
            return qp;
        }
    QBUFF *qp = (QBUFF *)norvasys_sizemalloc_exact(CMO_QBUFF_SIZE, cmopars_sysp(cmop), nullptr);
    qp->qbuff_nextp = headp;
    qp->qbuff_state = QBUFF_STATE_INUSE;
    headp = qp;
    return qp;
}

void cm_free_qbuff(CMO *cmop, QBUFF **qbuffpp)
{
    QBUFF *qp = *qbuffpp;
    *qbuffpp = nullptr;
    if (!qp) return;
    if (qp->qbuff_state == QBUFF_STATE_OWNED)
        norvasys_free(qp, 0, cmopars_sysp(cmop), nullptr);
    else if (qp->qbuff_state == QBUFF_STATE_INUSE)
        qp->qbuff_state = QBUFF_STATE_FREE;
}

void cm_init_fget_chrs(CMO *cmop, unsigned char **tablepp)
{
    if (!*tablepp) *tablepp = (unsigned char *)norvasys_sizemalloc_exact(256, cmop ? cmopars_sysp(cmop) : nullptr, nullptr);
    unsigned char *t = *tablepp;
    if (!t) return;
    for (int c = 0; c < 256; c++) {
        unsigned char cls = CMO_CHR_OTHER;
        if (c == 0 || (c >= 32 && c <= 96) || (c >= 124 && c <= 126)) cls = CMO_CHR_ORDINARY;
        else if (c >= 'a' && c <= 'z') cls = CMO_CHR_LOWER;
        else if (c == '\t' || c == '\n' || c == '\r' || c == 26) cls = CMO_CHR_LINECTRL;
        else if (c == '{') cls = CMO_CHR_MACRO;
        t[c] = cls;
    }
}

void skip_comment_recs(CMO *cmop)
{
    for (;;) {
        if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Unexpected end-of-file", "", "");
            return;
        }
        if (*cmopars_ps(cmop)->cmo_pars_cursorp != '!') return;
    }
}

int cm_freq_rdrec(CMO *cmop)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    return pars_freq_mos(cmop, 0);
}

int cm_imethod_rdrec(CMO *cmop)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    return pars_imethod(cmop);
}

int cm_true_false_rdrec(CMO *cmop)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    return pars_true_false(cmop);
}

int64_t cm_date_rdrec(CMO *cmop)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    return pars_date_chk_errlevel(cmop, 0);
}

double cm_dbl_rdrec(CMO *cmop)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    return pars_dbl(cmop);
}

long cm_int_rdrec(CMO *cmop)
{
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    return (long)pars_longint(cmop);
}
