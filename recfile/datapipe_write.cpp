/*
** Record files: writing records.
**
** A handle opened in data mode 1 or 2 writes one record per call from the
** values of its current record, laid out by the same format that reading
** uses: fixed positions or position marks, fixed-length records, lines, or
** records that carry their own length in a field. Keyed formats are
** scrambled as they are written, by file position.
**
** Every write, flush and close of the data file is checked. A stream that
** fails (a full disk) makes the operation fail with a message naming the
** file and the system's reason, so that lost records are never reported as
** written.
*/
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "recfile/cryptool.h"
#include "recfile/datapipe_int.h"
#include "sys/sys_internal.h"

/* ------------------------------------------------------------------ */
/* Checked flush and close                                             */
/* ------------------------------------------------------------------ */

int dp_fclose_checked(DATAPIPE *dpp, FILE *fp, const char *shown_name, int report)
{
    if (!fp) return 0;
    bool failed = ferror(fp) != 0;
    errno = 0;
    int err = 0;
    if (norvasys_io()->io_fclose(fp) != 0) {
        failed = true;
        err = errno;
    }
    if (!failed) return 0;
    if (report) {
        std::string why = dp_errno_text(err ? err : EIO);
        snprintf(dpp->datapipe_msg, sizeof dpp->datapipe_msg, "ERROR: failed to close file \"%s\" - %s",
                 shown_name ? shown_name : "", why.c_str());
        if (report > 0)
            dp_errdie(dpp, dpp->datapipe_msg);
        else
            dp_send_msg(dpp, dpp->datapipe_msg);
    }
    return 1;
}

void dp_close_datafile(DATAPIPE *dpp)
{
    FILE *fp = dpp->datapipe_fp;
    if (!fp) return;
    dpp->datapipe_fp = nullptr;
    /* Only a written file can lose data at close; its failure is sent to
    ** the message callback, as close has no result to give. */
    /* The name serves only a message: without memory for it the file is
    ** still closed (and the rest of the handle released). */
    std::string nm;
    try {
        nm = dp_msg_name(dpp);
    } catch (const std::bad_alloc &) {
        nm.clear();
    }
    dp_fclose_checked(dpp, fp, nm.c_str(), dpp->datapipe_is_write ? -1 : 0);
}

namespace {

void check_writable(DATAPIPE *dpp)
{
    if (!dpp->datapipe_is_write) {
        std::string nm = dp_msg_name(dpp);
        dp_raisef(dpp, "ERROR: file not opened for WRITE - %s", nm.c_str());
    }
}

/* The encode table of a keyed handle, or NULL. */
const unsigned char *encode_table(DATAPIPE *dpp)
{
    return dpp->datapipe_encrykey && dpp->datapipe_crypt_tables ? dpp->datapipe_crypt_tables + 256 : nullptr;
}

/* Writes bytes at the data file's stream position. */
void write_data(DATAPIPE *dpp, unsigned char *buf, int64_t n)
{
    if (!dpp->datapipe_fp) {
        std::string nm = dp_msg_name(dpp);
        dp_raisef(dpp, "ERROR: file not opened for WRITE - %s", nm.c_str());
    }
    std::string nm = dp_msg_name(dpp);
    dp_write_bytes(dpp, dpp->datapipe_fp, buf, n, encode_table(dpp), dpp->datapipe_file_pos, nm.c_str());
    dpp->datapipe_file_pos += n;
}

/* The line of header names written before the first record of a file
** with "=HNAME_DELIM". */
void write_hname_line(DATAPIPE *dpp)
{
    DpPosMark delim = dp_strip_posmark(dpp->datapipe_hname_delim);
    std::string line;
    for (int i = 0; i < dpp->datapipe_n_fields; i++) {
        const char *h = dpp->datapipe_fldfmts[i].datafldfmt_hname;
        if (h) line += h;
        line += delim.text();
    }
    line += '\n';
    std::string b(line);
    write_data(dpp, (unsigned char *)b.data(), (int64_t)b.size());
}

/* The room a record's text may fill: a line keeps one byte for its line
** feed. */
int64_t record_room(DATAPIPE *dpp)
{
    int64_t reclen = dpp->datapipe_max_reclen;
    return dpp->datapipe_end_with_newline ? reclen - 1 : reclen;
}

[[noreturn]] void record_too_long(DATAPIPE *dpp, const DATAFLDFMT *f)
{
    std::string nm = dp_msg_name(dpp);
    dp_raisef(dpp, "ERROR: record too long for record length (%d) at field \"%s\" - %s", dpp->datapipe_max_reclen,
              f->datafldfmt_sname ? f->datafldfmt_sname : "", nm.c_str());
}

/* Appends bytes at the cursor of a soft record; a record that would not
** fit its record length is refused rather than cut. */
void append_soft(DATAPIPE *dpp, char *rec, const DATAFLDFMT *f, const char *text, int64_t n, int64_t *cursorp)
{
    if (n <= 0) return;
    if (*cursorp + n > record_room(dpp)) record_too_long(dpp, f);
    memcpy(rec + *cursorp, text, (size_t)n);
    *cursorp += n;
}

} // namespace

/* Puts one field of the current record into the record buffer. */
static void dp_put_fld_in_record(DATAPIPE *dpp, char *rec, DATAFLDFMT *f, DP_DATAVAL *v, int64_t *endp,
                                 int64_t *cursorp, std::string *last_emarkp)
{
    const char *name = f->datafldfmt_sname ? f->datafldfmt_sname : "";
    bool soft = dpp->datapipe_soft_fldpos != 0;
    char *work = dpp->datapipe_work_buff;
    int64_t wsize = dpp->datapipe_buff_size;
    int64_t start = 0, width = 0;
    if (soft) {
        DpPosMark smark = dp_strip_posmark(f->datafldfmt_sposmark);
        if (smark.text() != *last_emarkp)
            append_soft(dpp, rec, f, smark.text().data(), (int64_t)smark.text().size(), cursorp);
        start = *cursorp;
    } else {
        start = f->datafldfmt_spos;
        width = f->datafldfmt_length;
        if (width > dpp->datapipe_max_reclen || start < 0 || start + (width > 0 ? width : 0) > dpp->datapipe_max_reclen)
            dp_raisef(dpp, "ERROR: fld \"%s\" longer than record length (%d)", name, dpp->datapipe_max_reclen);
        if (width > 0) memset(work, ' ', (size_t)width);
        work[width > 0 ? width : 0] = '\0';
    }

    if (dp_put_fldval_buff(dpp, f, v, work, wsize, soft ? 1 : 0)) {
        bool bin = f->datafldfmt_reptype == DP_REP_BIN;
        int64_t len = bin ? (f->datafldfmt_length > 0 ? f->datafldfmt_length : 0) : (int64_t)strlen(work);
        if (soft) width = len;
        if (!bin && len != width)
            dp_raisef(dpp,
                      "ERROR: bad data for field \"%s\" = \"%s\".  Not enough characters may have been assigned (%d) "
                      "in format",
                      name, work, (int)width);
        if (soft) {
            append_soft(dpp, rec, f, work, len, cursorp);
        } else if (width > 0) {
            memcpy(rec + start, work, (size_t)width);
            if (*endp < start + width) *endp = start + width;
        }
    }

    if (soft) {
        DpPosMark emark = dp_strip_posmark(f->datafldfmt_eposmark);
        *last_emarkp = emark.text();
        append_soft(dpp, rec, f, emark.text().data(), (int64_t)emark.text().size(), cursorp);
        if (*endp < *cursorp) *endp = *cursorp;
    }
}

void dp_write_one_record(DATAPIPE *dpp)
{
    check_writable(dpp);
    if (!dpp->datapipe_datavals) {
        std::string nm = dp_msg_name(dpp);
        dp_raisef(dpp, "ERROR: NULL datavals - %s", nm.c_str());
    }
    if (dpp->datapipe_dbconn) {
        dp_write_to_dbconn(dpp);
        dpp->datapipe_rec_seqnum++;
        return;
    }
    if (dpp->datapipe_hname_delim && dpp->datapipe_rec_seqnum == 0) write_hname_line(dpp);

    int64_t reclen = dpp->datapipe_max_reclen;
    char *rec = dpp->datapipe_rec_buff;
    if (!rec || dpp->datapipe_buff_size < reclen + 11) {
        std::string nm = dp_msg_name(dpp);
        dp_raisef(dpp, "ERROR: NULL datavals - %s", nm.c_str());
    }
    memset(rec, ' ', (size_t)reclen);
    rec[reclen] = '\0';
    int64_t end = dpp->datapipe_min_reclen;
    int64_t cursor = 0;
    std::string last_emark;
    for (int i = 0; i < dpp->datapipe_n_fields; i++)
        dp_put_fld_in_record(dpp, rec, &dpp->datapipe_fldfmts[i], &dpp->datapipe_datavals[i], &end, &cursor,
                             &last_emark);
    rec[reclen] = '\0';

    int64_t len;
    int vr = dpp->datapipe_var_reclen_fldno;
    if (vr < 0) {
        if (dpp->datapipe_end_with_newline) {
            int64_t i = reclen - 1;
            while (i >= 0 && (rec[i] == ' ' || rec[i] == '\0' || rec[i] == '\n')) rec[i--] = ' ';
            int64_t e = i + 1;
            if (e < dpp->datapipe_min_reclen) e = dpp->datapipe_min_reclen;
            if (e > reclen - 1) e = reclen - 1;
            if (e < 0) e = 0;
            rec[e] = '\n';
            rec[e + 1] = '\0';
            len = e + 1;
        } else {
            len = reclen;
        }
    } else {
        len = end;
        if (len < reclen) {
            rec[len] = '\n';
            len++;
        }
        /* The record carries its own length. */
        DP_DATAVAL *lv = &dpp->datapipe_datavals[vr];
        dp_clear_dataval_fld(dpp, lv);
        if (lv->dpval_type == DPVAL_INT) {
            lv->dpval_value.dpval_int = (int32_t)len;
            lv->dpval_set = 1;
        }
        int64_t e2 = end, c2 = 0;
        std::string m2;
        dp_put_fld_in_record(dpp, rec, &dpp->datapipe_fldfmts[vr], lv, &e2, &c2, &m2);
    }
    if (!dpp->datapipe_has_binary_data) len = (int64_t)strnlen(rec, (size_t)len);

    write_data(dpp, (unsigned char *)rec, len);
    dpp->datapipe_rec_seqnum++;
}

int dp_write_datapipe(DATAPIPE *dpp)
{
    if (!dpp) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        dp_write_one_record(dpp);
        return 0;
    });
}

int dp_flush_datapipe(DATAPIPE *dpp)
{
    if (!dpp) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        check_writable(dpp);
        if (dpp->datapipe_dbconn || !dpp->datapipe_fp) return 0;
        errno = 0;
        bool failed = norvasys_io()->io_fflush(dpp->datapipe_fp) != 0;
        int err = errno;
        if (failed || ferror(dpp->datapipe_fp)) {
            std::string nm = dp_msg_name(dpp);
            std::string why = dp_errno_text(err ? err : EIO);
            dp_raisef(dpp, "ERROR: failed to flush file \"%s\" - %s", nm.c_str(), why.c_str());
        }
        return 0;
    });
}
