/*
** Record files: the handle, its error path, opening in every data and
** format mode, and closing.
*/
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "recfile/datapipe_int.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"
#include "sys/sys_internal.h"

// Creates, opens and closes record-file handles, and supplies the message, error and memory
// routines that the rest of the layer raises and allocates through. An open first builds the
// handle, then sets up the format, the value slots and the data source in that order, because each
// step needs what the one before it left in the handle. An error goes to the handle's message
// callback and then jumps to the innermost dp_guard, which returns the failure result, after which
// the open closes the half-built handle. Blocks come from the handle's own system block, except
// the handle itself, which a temporary one allocates. Closing therefore has to cope with a handle
// at any stage of construction, and frees the handle's block last.
const char *const datapipe_core_fmtname_list[DP_N_CORE_FMTNAMES + 1] = {
    "SNAME",    "LNAME",      "REPTYPE",    "SPOS",       "LENGTH",       "DECIMALS", "SPOSMARK", "EPOSMARK",
    "CALCEXPR", "VECTOR",     "CL_ACCUM",   "CL_BY",      "CL_BUCKET",    "CL_SPREAD", "CL_GRID_LO", "CL_GRID_HI",
    "CL_GRID_STEP", "CL_WTBY", "CL_NAVAL",  "SUBSETNO",   "DBFLDNAME",    "HNAME",    "QAEXPR",   nullptr};

// The texts stand at indexes 0 to 3 and a null closes the list.
const char *const datapipe_reterr_msg[5] = {"NO_ERROR", "ERRDIE", "END-OF-FILE", "NO_INSTNO", nullptr};

/* ------------------------------------------------------------------ */
/* Error path                                                          */
/* ------------------------------------------------------------------ */

void dp_send_msg(DATAPIPE *dpp, const char *msg)
{
    // Without a callback the message is dropped, but a raising caller still jumps.
    if (!dpp || !msg || !dpp->datapipe_msg_fcn) return;
    /* No jump may enter the host's frames. */
    norva::CallbackFrame frame(&dpp->datapipe_jmp_depth);
    dpp->datapipe_msg_fcn(dpp->datapipe_user_ptr, msg);
}

// The text is cut to the size of datapipe_msg and replaces the message held there. No argument may
// point into that buffer, since vsnprintf must not read what it is writing.
void dp_send_msgf(DATAPIPE *dpp, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dpp->datapipe_msg, sizeof dpp->datapipe_msg, fmt, ap);
    va_end(ap);
    dp_send_msg(dpp, dpp->datapipe_msg);
}

void dp_errdie(DATAPIPE *dpp, const char *msg)
{
    // A null message jumps without a word, for callers such as dp_ops_fail_quiet whose message has
    // already gone out.
    if (msg) dp_send_msg(dpp, msg);
    if (dpp->datapipe_jmp_depth <= 0) {
        /* An error outside every operation of the layer (a raising routine
        ** called without a trap) belongs to nobody: the fatal path. */
        errdie(msg ? msg : "ERROR: record-file error outside any operation");
    }
    // dp_guard turns this code into the operation's failure result, even when an outer trap
    // exists. Other codes may travel further out.
    NORVA_RAISE(norva::DpJump, DP_JUMP_ERRDIE);
}

void dp_raisef(DATAPIPE *dpp, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(dpp->datapipe_msg, sizeof dpp->datapipe_msg, fmt, ap);
    // The argument list is ended here because dp_errdie does not return.
    va_end(ap);
    dp_errdie(dpp, dpp->datapipe_msg);
}

void dp_norvasys_errdie(void *ctx, const char *msg, NORVASYS_ERRFCN errfcn)
{
    (void)errfcn;
    DATAPIPE *dpp = (DATAPIPE *)ctx;
    // An allocator message may already lie in datapipe_msg. Printing the buffer onto itself would
    // be an overlapping copy, so only a foreign text is copied in, and null becomes an empty text.
    if (msg != dpp->datapipe_msg) snprintf(dpp->datapipe_msg, sizeof dpp->datapipe_msg, "%s", msg ? msg : "");
    dp_errdie(dpp, dpp->datapipe_msg);
}

void dp_trap_mismatch_report(void *ctx, const char *msg) { dp_errdie((DATAPIPE *)ctx, msg); }

// Serves a caller that passes it as the callback. dp_init_datapipe does not install it for a null
// one, so such a handle stays silent.
void dp_default_msg_fcn(void *userp, const char *msg)
{
    (void)userp;
    printf("%s\n", msg ? msg : "");
}

/* ------------------------------------------------------------------ */
/* Memory                                                              */
/* ------------------------------------------------------------------ */

void *dp_malloc(DATAPIPE *dpp, int64_t size)
{
    // A request for 0 bytes gets a block of 1. dp_free applies the same minimum, so a caller can
    // hand back the size it asked for, even 0.
    if (size < 1) size = 1;
    void *p = norvasys_sizemalloc_exact(size, &dpp->datapipe_sys, nullptr);
    // Callers rely on this raise and use the result without testing it.
    if (!p) dp_errdie(dpp, NORVA_OUT_OF_MEMORY_MSG);
    return p;
}

void *dp_realloc(DATAPIPE *dpp, void *p, int64_t old_size, int64_t new_size)
{
    if (new_size < 1) new_size = 1;
    void *np = norvasys_realloc(p, old_size, new_size, &dpp->datapipe_sys, nullptr);
    if (!np) dp_errdie(dpp, NORVA_OUT_OF_MEMORY_MSG);
    return np;
}

void dp_free(DATAPIPE *dpp, void *p, int64_t size)
{
    // The size must be the one given at allocation, because the system block is told it again on
    // release.
    if (p) norvasys_free(p, size < 1 ? 1 : size, &dpp->datapipe_sys, nullptr);
}

// Copies exactly n bytes without looking for a terminator, so text must have n readable bytes. A
// null text gives null rather than an empty string.
char *dp_strndup(DATAPIPE *dpp, const char *text, size_t n)
{
    if (!text) return nullptr;
    char *p = (char *)dp_malloc(dpp, (int64_t)n + 1);
    memcpy(p, text, n);
    p[n] = '\0';
    return p;
}

char *dp_strdup(DATAPIPE *dpp, const char *text) { return text ? dp_strndup(dpp, text, strlen(text)) : nullptr; }

DpHold::~DpHold()
{
    // After release() the pointer is null and the block belongs to whoever took it. Otherwise an
    // error that unwinds through the holder frees it here.
    if (p_) dp_free(dpp_, p_, size_);
}

void dp_free_str(DATAPIPE *dpp, char **textp)
{
    if (textp && *textp) {
        // The block size is worked out again from the text's present length. A string shortened in
        // place, for instance by dp_trim_trailing, would give a size other than the allocated one
        // and must not be freed this way.
        dp_free(dpp, *textp, (int64_t)strlen(*textp) + 1);
        *textp = nullptr;
    }
}

// Changes a to z only and leaves other bytes alone, so the length stays the same.
void dp_upcase(char *text)
{
    if (!text) return;
    for (; *text; text++) *text = dp_toupper(*text);
}

size_t dp_trim_trailing(char *text)
{
    // "AB", a blank and a newline has length 4 and comes back as "AB" with 2. A text of blanks
    // alone becomes empty and gives 0. The text must not be null.
    size_t n = strlen(text);
    while (n > 0 && dp_is_space_or_cntrl((unsigned char)text[n - 1])) text[--n] = '\0';
    return n;
}

/* ------------------------------------------------------------------ */
/* Messages naming the data                                            */
/* ------------------------------------------------------------------ */

std::string dp_mask_data_name(const char *name)
{
    if (!name) return std::string();
    std::string s(name);
    /* A database name: "*DB", type, server, user, password, ... (no
    ** server, user or password for ACCESS). The password never appears. */
    size_t len = s.size();
    if (len < 3 || s[0] != '*') return s;
    // The fourth character selects the separator, slash or backslash. With anything else there,
    // such as "*DBX", the name counts as an ordinary file name and is returned unchanged.
    if (len > 3 && s[3] != '/' && s[3] != '\\') return s;
    if (dp_toupper(s[1]) != 'D' || dp_toupper(s[2]) != 'B') return s;
    if (len == 3) return s;
    char sep = s[3];
    std::vector<std::string> toks;
    size_t start = 0;
    for (size_t i = 0; i <= len; i++) {
        if (i == len || s[i] == sep) {
            toks.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    if (toks.size() < 2) return s;
    std::string type = toks[1];
    for (char &c : type) c = dp_toupper(c);
    // For ACCESS, index 4 holds no password, and with fewer than five tokens or an empty one there
    // is nothing to mask.
    if (type == "ACCESS" || toks.size() < 5 || toks[4].empty()) return s;
    toks[4] = "****";
    std::string out;
    for (size_t i = 0; i < toks.size(); i++) {
        if (i) out += sep;
        out += toks[i];
    }
    return out;
}

std::string dp_msg_name(const DATAPIPE *dpp) { return dp_mask_data_name(dpp ? dpp->datapipe_data_name : nullptr); }

/* ------------------------------------------------------------------ */
/* Environment values                                                  */
/* ------------------------------------------------------------------ */

void dp_free_envs(DATAPIPE *dpp, int only_untexted)
{
    // linkp addresses the link that leads to the current entry, so the head and a middle entry are
    // unhooked by the same assignment.
    DATAENV **linkp = &dpp->datapipe_envs;
    while (*linkp) {
        DATAENV *envp = *linkp;
        // With only_untexted set, entries that keep their expression text survive. Closing passes
        // 0 and removes them all.
        if (only_untexted && envp->dataenv_text) {
            linkp = &envp->dataenv_next;
            continue;
        }
        *linkp = envp->dataenv_next;
        // The value is cleared while its entry still exists, since it lies inside the block freed
        // last.
        dp_clear_dataval_fld(dpp, &envp->dataenv_val);
        dp_free_str(dpp, &envp->dataenv_name);
        dp_free_str(dpp, &envp->dataenv_text);
        dp_free(dpp, envp, (int64_t)sizeof(DATAENV));
    }
}

/* ------------------------------------------------------------------ */
/* Initialisation                                                      */
/* ------------------------------------------------------------------ */

namespace {

// Carries the callback for the one allocation made before there is a handle to report through.
struct TmpErrCtx {
    DP_MSG_FCN fcn;
    void *userp;
};

/* Error callback of the temporary system block that allocates a handle. */
void tmp_errfcn(void *ctx, const char *msg, NORVASYS_ERRFCN errfcn)
{
    (void)errfcn;
    TmpErrCtx *c = (TmpErrCtx *)ctx;
    // Returns instead of jumping, as no trap exists yet. The allocation then yields null, which
    // dp_init_datapipe tests.
    if (c->fcn && msg) c->fcn(c->userp, msg);
}

/* Frees whatever a handle holds, in the order of closing, but not the
** handle itself. */
void dp_release_contents(DATAPIPE *dpp);

/* Frees the handle's own block. */
void dp_free_handle_block(DATAPIPE *dpp)
{
    // The system block lives inside the memory being freed, so a copy does the work. Its error
    // function is cleared because its context is the handle that is going away.
    NORVASYS sys = dpp->datapipe_sys;
    sys.norvasys_errfcn = nullptr;
    norvasys_free(dpp, (int64_t)sizeof(DATAPIPE), &sys, nullptr);
}

} // namespace

DATAPIPE *dp_init_datapipe(const char *data_name, int data_mode, const void *fmt_source, int fmt_mode,
                           DP_MSG_FCN msg_fcn, void *user_ptr, NORVASYS *sysp)
{
    TmpErrCtx tctx{msg_fcn, user_ptr};
    NORVASYS tmp;
    tmp.norvasys_errfcn = tmp_errfcn;
    tmp.norvasys_errctx = &tctx;
    // The memory hook is the one later stored in the handle, so the handle's block is allocated
    // and freed under the same hook.
    tmp.norvasys_memhookp = sysp ? sysp->norvasys_memhookp : nullptr;
    // The code below relies on zero-filled memory: dp_guard uses the jump depth at once, and
    // closing tests pointers that a failed start never set.
    DATAPIPE *dpp = (DATAPIPE *)norvasys_sizemalloc_exact((int64_t)sizeof(DATAPIPE), &tmp, nullptr);
    if (!dpp) return nullptr;

    // These fields are set before dp_guard, because the first allocation inside it may already
    // have to report and raise.
    dpp->datapipe_sys.norvasys_errfcn = dp_norvasys_errdie;
    dpp->datapipe_sys.norvasys_errctx = dpp;
    dpp->datapipe_sys.norvasys_memhookp = sysp ? sysp->norvasys_memhookp : nullptr;
    dpp->datapipe_msg_fcn = msg_fcn;
    // With no user pointer given, the callback receives the handle itself.
    dpp->datapipe_user_ptr = user_ptr ? user_ptr : dpp;

    DATAPIPE *res = dp_guard<DATAPIPE *>(dpp, nullptr, [&]() -> DATAPIPE * {
        dpp->datapipe_data_mode = data_mode;
        dpp->datapipe_fmt_mode = fmt_mode;
        // Field numbers start at 0, so -1 stands for no such field.
        dpp->datapipe_sort_fldno = -1;
        dpp->datapipe_subsetno_fldno = -1;
        dpp->datapipe_var_reclen_fldno = -1;
        dpp->datapipe_last_fldno = -1;
        // The core names are borrowed from the static table. Closing frees names from index
        // DP_N_CORE_FMTNAMES upwards only, so these slots must never hold allocated text.
        for (int i = 0; i < DP_N_CORE_FMTNAMES; i++)
            dpp->datapipe_fmtnames[i] = const_cast<char *>(datapipe_core_fmtname_list[i]);
        dpp->datapipe_n_fmtnames = DP_N_CORE_FMTNAMES;
        if (data_name) dpp->datapipe_data_name = dp_strdup(dpp, data_name);
        /* In string mode the data name is the data itself, never a
        ** database name. */
        if (data_mode != DP_DATA_STRING && dp_init_dbconn(dpp)) return nullptr;
        if (fmt_mode == DP_FMT_FILE || fmt_mode == DP_FMT_IN_DATA) {
            if (fmt_source) dpp->datapipe_fmt_source = dp_strdup(dpp, (const char *)fmt_source);
        } else if (fmt_mode == DP_FMT_MEMORY) {
            // Only the caller's pointer is stored, in a small block of its own. What it points to
            // is not copied and must stay alive while the format is read from it.
            const void **blk = (const void **)dp_malloc(dpp, (int64_t)sizeof(void *));
            *blk = fmt_source;
            dpp->datapipe_fmt_source = blk;
        }
        switch (data_mode) {
        case DP_DATA_READ:
        case DP_DATA_STRING:
            dpp->datapipe_is_read = 1;
            break;
        case DP_DATA_WRITE:
            dpp->datapipe_is_write = 1;
            break;
        case DP_DATA_WRITE_HDR:
            dpp->datapipe_is_write = 1;
            dpp->datapipe_is_write_alt = 1;
            break;
        default:
            break;
        }
        return dpp;
    });
    // Runs after the trap has ended. Closing releases whatever was built before the failure.
    if (!res) dp_close_datapipe(&dpp);
    return res;
}

DATAPIPE *dp_open_datapipe_norvasysp(const char *data_name, int data_mode, const void *fmt_source, int fmt_mode,
                                     DP_MSG_FCN msg_fcn, void *user_ptr, NORVASYS *sysp)
{
    DATAPIPE *dpp = dp_init_datapipe(data_name, data_mode, fmt_source, fmt_mode, msg_fcn, user_ptr, sysp);
    if (!dpp) return nullptr;
    DATAPIPE *res = dp_guard<DATAPIPE *>(dpp, nullptr, [&]() -> DATAPIPE * {
        // Such a format would have to be read from the very file about to be written, so the pair
        // is refused before anything is opened.
        if (fmt_mode == DP_FMT_IN_DATA && (data_mode == DP_DATA_WRITE || data_mode == DP_DATA_WRITE_HDR))
            dp_raisef(dpp, "ERROR: format header inside the data file needs a reading data mode - %d", data_mode);
        // The format must come first: it supplies the fields that the values belong to and the
        // record length that sizes the buffers.
        dp_setup_datafmt(dpp);
        if (!dpp->datapipe_fldfmts) {
            dp_send_msg(dpp, "ERROR: bad format info!");
            return nullptr;
        }
        dp_init_datavals(dpp);
        dp_open_datafile(dpp);
        // Only fixed-length records without line ends can be checked by size. With a record length
        // of 80, 960 bytes pass as 12 records, while 1000 leave a remainder of 40 and raise.
        if (!dpp->datapipe_dbconn && dpp->datapipe_is_read && !dpp->datapipe_end_with_newline &&
            dpp->datapipe_var_reclen_fldno < 0) {
            int64_t size = dpp->datapipe_data_end - dpp->datapipe_data_start;
            int reclen = dpp->datapipe_max_reclen;
            /* A record length of 0 (no field in the record) fits only empty data. */
            bool bad = reclen > 0 ? (size % reclen) != 0 : size != 0;
            if (bad) {
                std::string nm = dp_msg_name(dpp);
                dp_raisef(dpp, "ERROR: data file size (%ld) not consistent with record length (%d) - %s", (long)size,
                          reclen, nm.c_str());
            }
        }
        return dpp;
    });
    if (!res) dp_close_datapipe(&dpp);
    return res;
}

DATAPIPE *dp_open_datapipe(const char *data_name, int data_mode, const void *fmt_source, int fmt_mode,
                           DP_MSG_FCN msg_fcn, void *user_ptr)
{
    return dp_open_datapipe_norvasysp(data_name, data_mode, fmt_source, fmt_mode, msg_fcn, user_ptr, nullptr);
}

/* ------------------------------------------------------------------ */
/* The data side                                                       */
/* ------------------------------------------------------------------ */

FILE *dp_fopen(DATAPIPE *dpp, const char *fname, int write)
{
    FILE *fp = nullptr;
    if (fname && *fname) {
        fp = locase_fopen(fname, write ? "wb" : "rb");
        // A failed open for writing is tried again after creating the directories of the path. The
        // result of that creation is not looked at, as the second open decides.
        if (!fp && write) {
            norvasys_try_mkdirs(fname, &dpp->datapipe_sys);
            fp = locase_fopen(fname, "wb");
        }
    }
    if (!fp) dp_raisef(dpp, "ERROR: can't open file for %s - \"%s\"", write ? "WRITE" : "READ", fname ? fname : "");
    return fp;
}

void dp_open_datafile(DATAPIPE *dpp)
{
    int mode = dpp->datapipe_data_mode;
    // The mode is first checked here. dp_init_datapipe stores an unknown one without setting a
    // read or write flag.
    if (mode < 0 || mode > DP_DATA_STRING) dp_raisef(dpp, "ERROR: bad data_mode - %d", mode);

    /* The record and work buffers; a format-only handle gets them too, so
    ** that its values can be written as texts. */
    if (!dpp->datapipe_rec_buff) {
        // A record length of 80 gives two buffers of 91 bytes. The sum is made in 64 bits, and the
        // size is kept because closing needs it to free both.
        int64_t size = (int64_t)dpp->datapipe_max_reclen + 11;
        dpp->datapipe_rec_buff = (char *)dp_malloc(dpp, size);
        dpp->datapipe_work_buff = (char *)dp_malloc(dpp, size);
        dpp->datapipe_buff_size = size;
    }
    if (mode == DP_DATA_FMT_ONLY) return;

    // A database has no stream, size or file cache, so none of the steps below apply to it.
    if (dpp->datapipe_dbconn) {
        dp_open_dbconn_data(dpp, dpp->datapipe_is_write);
        return;
    }

    if (mode == DP_DATA_STRING) {
        if (!dpp->datapipe_data_name) dp_raisef(dpp, "ERROR: null str not accepted - %d", mode);
        // The data ends at the first null byte of the text.
        int64_t len = (int64_t)strlen(dpp->datapipe_data_name);
        dpp->datapipe_data_end = len;
        // The block size exceeds the text, so a single block covers every position: 200 characters
        // give 210.
        dpp->datapipe_cache_blksize = len + 10;
        dpp->datapipe_cache_maxblks = 1;
        DATACACHE *blkp = (DATACACHE *)dp_malloc(dpp, (int64_t)sizeof(DATACACHE));
        /* The block lies over the handle's copy of the text, which lives as
        ** long as the handle. */
        blkp->datacache_data = (unsigned char *)dpp->datapipe_data_name;
        blkp->datacache_start = 0;
        blkp->datacache_end = len;
        // Marks the bytes as not owned by the cache. Closing frees the data name before the cache,
        // so the cache code must leave this pointer alone.
        blkp->datacache_borrowed = 1;
        dpp->datapipe_cache_head = blkp;
        dpp->datapipe_cache_cur = blkp;
        dpp->datapipe_cache_nblks = 1;
    } else {
        // A stream that is already open keeps its data start, which may lie behind a format
        // header.
        if (!dpp->datapipe_fp) {
            dpp->datapipe_fp = dp_fopen(dpp, dpp->datapipe_data_name, dpp->datapipe_is_write);
            dpp->datapipe_data_start = 0;
            dpp->datapipe_file_pos = 0;
        }
        if (dpp->datapipe_is_read) {
            // Stays -1 when either the seek or the position query fails, so one test catches both.
            int64_t end = -1;
            const NORVASYS_IO *io = norvasys_io();
            if (io->io_fseeko(dpp->datapipe_fp, 0, SEEK_END) == 0) end = (int64_t)io->io_ftello(dpp->datapipe_fp);
            if (end < 0) {
                std::string nm = dp_msg_name(dpp);
                dp_raisef(dpp, "ERROR: bad data file - can't get file size - \"%s\"", nm.c_str());
            }
            // This is a file offset, not a length. With a data start of 300 and an end of 1100
            // there are 800 bytes of records.
            dpp->datapipe_data_end = end;
            io->io_fseeko(dpp->datapipe_fp, (off_t)dpp->datapipe_data_start, SEEK_SET);
            // datapipe_file_pos mirrors the stream's position and has to change with every seek.
            dpp->datapipe_file_pos = dpp->datapipe_data_start;
            dp_default_file_cache(dpp);
        }
    }

    // The values are set up again after the mapping, so that they match the fields as it leaves
    // them.
    if (dpp->datapipe_hname_delim) {
        dp_complete_hname_fmt_mapping(dpp);
        dp_init_datavals(dpp);
    }
    // The header goes out before any record can be written. The null name makes messages use the
    // data name.
    if (mode == DP_DATA_WRITE_HDR && dpp->datapipe_fp) dp_write_fmt_info(dpp, dpp->datapipe_fp, nullptr, nullptr);
    // Comes last, so the handle starts at the first record whatever the steps above did to the
    // position.
    dp_rewind(dpp);
}

/* ------------------------------------------------------------------ */
/* Closing                                                             */
/* ------------------------------------------------------------------ */

namespace {

// Also runs for a handle whose opening failed part way, so each step must accept null pointers and
// zero counts.
void dp_release_contents(DATAPIPE *dpp)
{
    /* 1. The database connection. */
    dp_free_dbconn(dpp);
    /* 2. Values, then field formats with their indexes. */
    dp_free_datavals(dpp);
    dp_free_datafmts(dpp);
    /* 3. Environment values. */
    dp_free_envs(dpp, 0);
    /* 5. The data file, closed while its name is there for a message of
    ** a failed close. */
    dp_close_datafile(dpp);
    /* 4. Buffers, names, keys. */
    dp_free(dpp, dpp->datapipe_rec_buff, dpp->datapipe_buff_size);
    dp_free(dpp, dpp->datapipe_work_buff, dpp->datapipe_buff_size);
    dpp->datapipe_rec_buff = dpp->datapipe_work_buff = nullptr;
    dp_free_str(dpp, &dpp->datapipe_data_name);
    dp_free_str(dpp, &dpp->datapipe_hname_delim);
    // In memory mode only the one-pointer block is freed and the caller's format stays untouched.
    // In the other modes the source is an owned string, sized by its length.
    if (dpp->datapipe_fmt_source) {
        if (dpp->datapipe_fmt_mode == DP_FMT_MEMORY)
            dp_free(dpp, dpp->datapipe_fmt_source, (int64_t)sizeof(void *));
        else
            dp_free(dpp, dpp->datapipe_fmt_source, (int64_t)strlen((char *)dpp->datapipe_fmt_source) + 1);
        dpp->datapipe_fmt_source = nullptr;
    }
    dp_free_str(dpp, &dpp->datapipe_version);
    dp_free_str(dpp, &dpp->datapipe_encrykey);
    dp_free_str(dpp, &dpp->datapipe_fmt_encrykey);
    dp_free(dpp, dpp->datapipe_crypt_tables, DP_CRYPT_TABLES_SIZE);
    dpp->datapipe_crypt_tables = nullptr;
    // The array has one entry more than the count, and the freed size must include it.
    dp_free(dpp, dpp->datapipe_index_fldnos, (int64_t)sizeof(int32_t) * (dpp->datapipe_n_index_flds + 1));
    dpp->datapipe_index_fldnos = nullptr;
    /* 6. Comments, cache, "#" column names. */
    if (dpp->datapipe_header_comments) norvasys_strv_free_str(&dpp->datapipe_header_comments, &dpp->datapipe_sys);
    dp_free_cache(dpp);
    for (int i = DP_N_CORE_FMTNAMES; i < dpp->datapipe_n_fmtnames; i++) dp_free_str(dpp, &dpp->datapipe_fmtnames[i]);
    dpp->datapipe_n_fmtnames = DP_N_CORE_FMTNAMES;
    /* 7. LOOKUP tables. */
    while (dpp->datapipe_lookups) {
        // Each table is unlinked before it is closed, so the list never leads to a freed entry.
        // The table is a handle of its own and goes through the full close.
        DP_LOOKUP *lp = dpp->datapipe_lookups;
        dpp->datapipe_lookups = lp->dplookup_next;
        dp_close_datapipe(&lp->dplookup_dpp);
        dp_free_str(dpp, &lp->dplookup_fname);
        dp_free(dpp, lp, (int64_t)sizeof(DP_LOOKUP));
    }
    /* 8. The header-lines block and the handle. */
    if (dpp->datapipe_dhp) {
        dp_free_str(dpp, &dpp->datapipe_dhp->dpfmtinfo_text);
        if (dpp->datapipe_dhp->dpfmtinfo_lines) norvasys_strv_free_str(&dpp->datapipe_dhp->dpfmtinfo_lines, &dpp->datapipe_sys);
        dp_free(dpp, dpp->datapipe_dhp, (int64_t)sizeof(DPFMTINFO));
        dpp->datapipe_dhp = nullptr;
    }
}

} // namespace

void dp_close_datapipe(DATAPIPE **dppp)
{
    // A null handle is accepted. The caller's pointer is cleared before the release begins, so
    // closing again through it does nothing.
    if (!dppp || !*dppp) return;
    DATAPIPE *dpp = *dppp;
    *dppp = nullptr;
    /* Releasing raises nothing of its own; the trap keeps a stray error
    ** (a driver's disconnect) inside the layer. It ends before the handle's
    ** own block goes. */
    dp_guard<int>(dpp, 1, [&]() -> int {
        dp_release_contents(dpp);
        return 0;
    });
    dp_free_handle_block(dpp);
}

void dp_set_qa_mode(DATAPIPE *dpp, int on)
{
    // Any nonzero value is stored as 1.
    if (dpp) dpp->datapipe_qa_mode = on ? 1 : 0;
}

int dp_set_user_expr_fcn(DATAPIPE *dpp, DP_USER_EXPR_FCN fcn)
{
    // A null function removes the one set before. The result is 0 even for a null handle.
    if (dpp) dpp->datapipe_user_expr_fcn = fcn;
    return 0;
}
