/*
** Internal header of the record-file layer (the datapipe_*.cpp files).
**
** It holds the layer's error path and trap discipline, the allocation
** helpers over the handle's system block, and the routines the files of the
** module call in each other. Nothing here is for callers outside the layer.
**
** Error discipline: internal routines raise with dp_errdie/dp_raisef and
** never set traps; every public operation runs its body through dp_guard,
** which sets the handle's trap, turns the layer's own errors (jump code 1)
** into the operation's failure result and passes other codes on to an outer
** trap of the layer. A handle opened by another operation of the layer (the
** format reader, a LOOKUP table) shares the outer handle's trap chain for
** that time through DpTrapShare, so that its errors end in the same trap.
*/
#ifndef DATAPIPE_INT_H
#define DATAPIPE_INT_H

#include <cstdarg>
#include <cstring>
#include <exception>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "sys/commutil_fatal.h"
#include "formula/parseval.h"
#include "recfile/datapipe.h"
#include "sys/trap.h"

/* Jump code of the layer's own errors. */
#define DP_JUMP_ERRDIE 1
/* Jump code of a value not available inside an expression: the expression
** yields NA (dp_eval_expr). */
#define DP_JUMP_NA 2

/* Longest record the layer accepts: record buffers are this + 11 bytes and
** field ends must fit 32-bit arithmetic. */
#define DP_RECLEN_LIMIT (INT32_MAX - 64)

/* ---- Error path ---- */

/* Hands the message to the callback (when both are set) and jumps to the
** handle's innermost trap with code 1. Without a trap the error belongs to
** no operation and ends on the no-deal fatal path. Never allocates. */
[[noreturn]] void dp_errdie(DATAPIPE *dpp, const char *msg);

/* Formats into datapipe_msg (bounded) and raises it. */
[[noreturn]] void dp_raisef(DATAPIPE *dpp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* Sends a message to the callback without jumping. */
void dp_send_msg(DATAPIPE *dpp, const char *msg);
void dp_send_msgf(DATAPIPE *dpp, const char *fmt, ...) __attribute__((format(printf, 2, 3)));

/* The system block's error function: raises the message on the handle. */
void dp_norvasys_errdie(void *ctx, const char *msg, NORVASYS_ERRFCN errfcn);

/* Report function of the normal-exit check of a trap. */
void dp_trap_mismatch_report(void *ctx, const char *msg);

/* The data name as it may appear in a message: a database password is
** masked; NULL gives "". */
std::string dp_msg_name(const DATAPIPE *dpp);
/* The same masking for any data name. */
std::string dp_mask_data_name(const char *name);

/* Runs body() as a public operation of the handle. The layer's own errors
** give the failure result; a jump with another code goes on to an outer
** trap of the layer, or gives the failure result at the outermost level.
** A failed standard allocation sends the out-of-memory text. */
template <class R, class F>
R dp_guard(DATAPIPE *dpp, R failure, F &&body)
{
    norva::Trap<norva::DpJump> trap(&dpp->datapipe_jmp_depth, &dpp->datapipe_jmpbuf);
    try {
        R r = body();
        trap.end(dp_trap_mismatch_report, dpp);
        return r;
    } catch (const norva::DpJump &j) {
        trap.restore();
        if (j.jmpcode != DP_JUMP_ERRDIE && trap.saved_depth() > 0) throw;
        return failure;
    } catch (const std::bad_alloc &) {
        trap.restore();
        dp_send_msg(dpp, NORVA_OUT_OF_MEMORY_MSG);
        if (trap.saved_depth() > 0) throw norva::DpJump{DP_JUMP_ERRDIE};
        return failure;
    } catch (const std::exception &) {
        /* Nothing of the layer throws these; at the outermost trap such a
        ** failure can only go to the fatal path. */
        trap.restore();
        if (trap.saved_depth() > 0) throw;
        errdie("ERROR: unexpected failure in the record-file layer");
    }
}

/* Owns a block of the handle's system block until released, so that a
** routine that makes several blocks frees what it made when a later step
** raises. */
class DpHold {
public:
    DpHold(DATAPIPE *dpp, void *p, int64_t size) : dpp_(dpp), p_(p), size_(size) {}
    ~DpHold();
    void *release()
    {
        void *p = p_;
        p_ = nullptr;
        return p;
    }
    DpHold(const DpHold &) = delete;
    DpHold &operator=(const DpHold &) = delete;

private:
    DATAPIPE *dpp_;
    void *p_;
    int64_t size_;
};

/* Lets a second handle use the first one's trap chain while it lives. */
class DpTrapShare {
public:
    DpTrapShare(DATAPIPE *childp, const DATAPIPE *parentp)
        : childp_(childp), depth_(childp ? childp->datapipe_jmp_depth : 0), cur_(childp ? childp->datapipe_jmpbuf : nullptr)
    {
        if (childp_ && parentp) {
            childp_->datapipe_jmp_depth = parentp->datapipe_jmp_depth;
            childp_->datapipe_jmpbuf = parentp->datapipe_jmpbuf;
        }
    }
    ~DpTrapShare() { restore(); }
    void restore()
    {
        if (!childp_) return;
        childp_->datapipe_jmp_depth = depth_;
        childp_->datapipe_jmpbuf = cur_;
        childp_ = nullptr;
    }
    DpTrapShare(const DpTrapShare &) = delete;
    DpTrapShare &operator=(const DpTrapShare &) = delete;

private:
    DATAPIPE *childp_;
    int32_t depth_;
    void *cur_;
};

/* ---- Memory over the handle's system block (failures raise) ---- */

void *dp_malloc(DATAPIPE *dpp, int64_t size);
void *dp_realloc(DATAPIPE *dpp, void *p, int64_t old_size, int64_t new_size);
void dp_free(DATAPIPE *dpp, void *p, int64_t size);
char *dp_strdup(DATAPIPE *dpp, const char *text);
char *dp_strndup(DATAPIPE *dpp, const char *text, size_t n);
void dp_free_str(DATAPIPE *dpp, char **textp);

/* ---- Character helpers (C locale, unsigned) ---- */

inline bool dp_is_space_or_cntrl(unsigned char c) { return c == ' ' || (c >= 9 && c <= 13) || c < 32 || c == 127; }
inline char dp_toupper(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }
void dp_upcase(char *text);
/* Trims blanks and control characters at the end (in place); returns the length. */
size_t dp_trim_trailing(char *text);

/* ---- Opening (datapipe_open.cpp) ---- */

void dp_open_datafile(DATAPIPE *dpp);
FILE *dp_fopen(DATAPIPE *dpp, const char *fname, int write);
void dp_free_envs(DATAPIPE *dpp, int only_untexted);

/* ---- Format (datapipe_fmt.cpp) ---- */

void dp_setup_datafmt(DATAPIPE *dpp);
int dp_pars_word(DATAPIPE *dpp, const char **cursorp, char *word, size_t wordsize);
int dp_pars_word_upcase(DATAPIPE *dpp, const char **cursorp, char *word, size_t wordsize);
/* Raises the header width of a column to at least n. */
void dp_widen_colwidth(DATAPIPE *dpp, int colno, int64_t n);

/* ---- Values (datapipe_val.cpp) ---- */

DP_DATAVAL *dp_init_datavalp(DATAPIPE *dpp);
void dp_init_datavals(DATAPIPE *dpp);
void dp_clear_datavalp(DATAPIPE *dpp, DP_DATAVAL *valsp);
void dp_free_datavals(DATAPIPE *dpp);
void dp_word_buff_to_dataval(DATAPIPE *dpp, DATAFLDFMT *fmtp, DP_DATAVAL *valp, const char *text, int64_t len);
void dp_free_one_fldfmt(DATAPIPE *dpp, DATAFLDFMT *fmtp);
void dp_free_datafmts(DATAPIPE *dpp);
int dp_has_unset_depflds(DATAPIPE *dpp, int fldno);
void dp_cleanup_null_char(DATAPIPE *dpp, char *text, int64_t len, int mode);
int dp_qwiksort_cmpval(DATAPIPE *dpp, const DATAINDEX *ap, const DATAINDEX *bp);
void dp_free_dataindex_entries(DATAPIPE *dpp, DP_SEEK_INDEX *indexp);
int dp_value_type_of(const DATAFLDFMT *fmtp);
/* Writes a value's text (fixed width, or natural width when natural is
** set) into out, a buffer of outsize bytes: 1 when written, 0 for NA.
** Raises for the read-only types. */
int dp_put_fldval_buff(DATAPIPE *dpp, DATAFLDFMT *fmtp, DP_DATAVAL *valp, char *out, int64_t outsize, int natural);
/* Length of field n's text at natural width (0 when NA); the text is left
** in the work buffer. Raises like dp_put_fldval_buff. */
int dp_fldval_len(DATAPIPE *dpp, int fldno);
int dp_dataval_is_na(const DP_DATAVAL *valp);

/* ---- Positions (datapipe_pos.cpp) ---- */

/* A position mark decoded: its text (tabs substituted) and flags. It is
** decoded for every soft field of every record, so it allocates nothing:
** a mark without "<TAB>" is a view into the mark's own text (which must
** outlive it), a substituted one is held in the structure itself, or on
** the heap when long. */
struct DpPosMark {
    bool exact = false;
    bool quote = false;
    std::string_view text() const
    {
        if (!substituted_) return plain_;
        return long_.empty() ? std::string_view(short_, short_len_) : std::string_view(long_);
    }
    void set_plain(std::string_view t) { plain_ = t; }
    void append(char c)
    {
        substituted_ = true;
        if (long_.empty() && short_len_ < sizeof short_) {
            short_[short_len_++] = c;
            return;
        }
        if (long_.empty()) long_.assign(short_, short_len_);
        long_ += c;
    }

private:
    std::string_view plain_;
    bool substituted_ = false;
    char short_[32];
    size_t short_len_ = 0;
    std::string long_;
};
DpPosMark dp_strip_posmark(const char *mark);
/* Locates the next soft field from *cursorp in rec[0..len): start and end;
** the cursor is left on the end. */
void dp_next_softfld_epos(const DpPosMark &smark, const DpPosMark &emark, const char *rec, int64_t len,
                          int64_t *cursorp, int64_t *startp, int64_t *endp);
/* 1 when field fldno is read from the current record under the subset rule. */
int dp_subset_reads_field(DATAPIPE *dpp, DATAFLDFMT *fmtp);
void dp_complete_hname_fmt_mapping(DATAPIPE *dpp);

/* ---- Reading (datapipe_read.cpp) ---- */

/* Drops the decoded marks of the handle's read plan: every change of the
** field formats' table or of a field's marks calls it. */
void dp_drop_read_plan(DATAPIPE *dpp);

int dp_read_one_record(DATAPIPE *dpp);
int64_t dp_read_raw_record(DATAPIPE *dpp, char *buf, int64_t n, int line);
int64_t dp_read_from_cache(DATAPIPE *dpp, char *buf, int64_t pos, int64_t n, int line);
int64_t dp_read_from_file(DATAPIPE *dpp, char *buf, int64_t pos, int64_t n, int pad, int line);
int64_t dp_fgets_data(DATAPIPE *dpp, char *buf, int64_t size);
int64_t dp_fread_data(DATAPIPE *dpp, unsigned char *buf, int64_t n);
/* Decodes all fields of a record text; len 0 means the text's length. */
void dp_read_rec_buff(DATAPIPE *dpp, const char *rec, int64_t len);
/* Decodes one field; returns 1 when its CALCEXPR waits for an unset field. */
int dp_read_one_field(DATAPIPE *dpp, const char *rec, int fldno, int64_t len, int64_t *cursorp);
void dp_free_one_datacache(DATAPIPE *dpp, DATACACHE *blkp);
void dp_free_cache(DATAPIPE *dpp);
/* Cache settings for a readable file of this record length. */
void dp_default_file_cache(DATAPIPE *dpp);

/*
** For the life of the object, a readable file's cache becomes one block
** over its whole data part (up to 512 MiB), read with the first record: an
** operation that reads every record and then revisits them by position
** (the sorted copy) reads the file once. A data text in memory, or a data
** part larger than that, is left as it is. The settings come back, and the
** block is released, when the object goes.
*/
class DpWholeDataCache {
public:
    explicit DpWholeDataCache(DATAPIPE *dpp);
    ~DpWholeDataCache();
    DpWholeDataCache(const DpWholeDataCache &) = delete;
    DpWholeDataCache &operator=(const DpWholeDataCache &) = delete;

private:
    DATAPIPE *dpp_;
    int64_t blksize_ = 0, maxblks_ = 0;
    bool active_ = false;
};

/* ---- Seeking (datapipe_seek.cpp) ---- */

/*
** The entries of an index that one operation makes and frees whole (the
** sorted copy): taken from zero-filled chunks of the system allocator
** rather than allocated one by one. release() (and the destructor) clears
** the entries' keys and frees the chunks; the entry pointers die with it.
*/
class DpIndexBlock {
public:
    explicit DpIndexBlock(DATAPIPE *dpp) : dpp_(dpp) {}
    ~DpIndexBlock() { release(); }
    DpIndexBlock(const DpIndexBlock &) = delete;
    DpIndexBlock &operator=(const DpIndexBlock &) = delete;
    /* A zero-filled entry (raises on out of memory). */
    DATAINDEX *take();
    void release();

private:
    static constexpr int64_t kChunk = 4096; /* entries per chunk */
    DATAPIPE *dpp_;
    std::vector<DATAINDEX *> chunks_;
    int64_t used_ = kChunk; /* entries taken from the last chunk */
};

/* dp_create_dataindex_2 without a trap of its own and with the entries
** taken from blockp: only the pointer array is the caller's to free
** (dp_free_index_array); blockp owns the entries. */
DATAINDEX **dp_build_index_in(DATAPIPE *dpp, int fldno, int64_t *countp, DpIndexBlock *blockp);
/* Frees the pointer array of an index whose entries a block owns. */
void dp_free_index_array(DATAPIPE *dpp, DATAINDEX ***indexpp, int64_t *countp);

/* Seek mode 0 without a trap: drops the SETENV values, goes to the data
** start and skips n records (fewer at the end of data). */
void dp_rewind_skip(DATAPIPE *dpp, int64_t n);
inline void dp_rewind(DATAPIPE *dpp) { dp_rewind_skip(dpp, 0); }

/* Key search of seek modes 4 to 7 on field f, raising its errors: 0 found
** (positioned on the record), 1 not found (position unchanged). */
int dp_seek_key(DATAPIPE *dpp, int mode, int f);
/* Binary search from the current position in a file sorted on field f:
** the found record's position, or -1. want: 0 equal, 1 or next greater, 2
** or a smaller one. */
int64_t dp_seek_sort_key(DATAPIPE *dpp, int f, const DP_DATAVAL *keyp, int want);
/* Reads the record at the position up to field f and compares its value
** with the key (dp_cmp_dataval); DP_CMP_ENDFILE when no record is read. */
int dp_read_cmp_keyfld(DATAPIPE *dpp, int f, const DP_DATAVAL *keyp);

/* ---- Database connections (datapipe_db.cpp) ---- */

int dp_init_dbconn(DATAPIPE *dpp);
DBCONN *dp_new_dbconn(DATAPIPE *dpp);
void dp_free_dbconn(DATAPIPE *dpp);
/* Raises "ERROR: database type \"%s\" not supported" unless a driver is
** installed for the handle's type. */
void dp_dbconn_need_driver(DATAPIPE *dpp);
/* Calls the driver (as host code); raises when there is none. */
int dp_dbconn_call(DATAPIPE *dpp, int operation, int flag, void *argp);

/* The SQL side (datapipe_dbdrv.cpp). Table and column names and the
** select condition are checked before the first driver call. */
/* Connects and prepares reading (a select) or writing (the table made
** anew); raises on failure. */
void dp_open_dbconn_data(DATAPIPE *dpp, int write);
/* Inserts the current values as a row of the handle's table. */
void dp_write_to_dbconn(DATAPIPE *dpp);
/* Fields of a pipe whose format comes from its database table. */
void dp_setup_dbconn_fmt(DATAPIPE *dpp, DATAPIPE *fmtdpp);

/* ---- Writing (datapipe_hdr.cpp, datapipe_write.cpp) ---- */

/* Writes the handle's format header to the file (scrambled under the
** format key, every write checked) and/or appends its in-memory form to
** dhp. fname names the file in messages (NULL: the data name). */
void dp_write_fmt_info(DATAPIPE *dpp, FILE *fp, DPFMTINFO *dhp, const char *fname);
/* Writes n bytes (encoded in place with enctable at file position pos when
** given); a short write raises "failed to write file" with the reason. */
void dp_write_bytes(DATAPIPE *dpp, FILE *fp, unsigned char *buf, int64_t n, const unsigned char *enctable,
                    int64_t pos, const char *shown_name);
/* The system's text for an errno value. */
std::string dp_errno_text(int err);
/* Closes fp; 1 when the close or an earlier write of the stream failed.
** report: 1 raises the failure, -1 sends it to the callback, 0 is quiet. */
int dp_fclose_checked(DATAPIPE *dpp, FILE *fp, const char *shown_name, int report);
/* Closes the data file at close; a written file's failure goes to the
** message callback. */
void dp_close_datafile(DATAPIPE *dpp);
/* Writes the current values as one record (raises; dp_write_datapipe is
** the trapped form). */
void dp_write_one_record(DATAPIPE *dpp);

/* ---- Whole-file operations (datapipe_ops*.cpp) ---- */

/* The file a handle reads its records from, or NULL (a text in memory, a
** database); the format file it was read from, or NULL. */
const char *dp_ops_data_file(const DATAPIPE *dpp);
const char *dp_ops_fmt_file(const DATAPIPE *dpp);
/* Raises "ERROR: <opname>: output file \"%s\" is an input file" when
** out_fname designates one of the (existing) input files: an output is
** truncated when it is opened. */
void dp_ops_refuse_input(DATAPIPE *srcp, const char *opname, const char *out_fname,
                         std::initializer_list<const char *> inputs);
/* Opens an output (data mode 2, format file fmt_fname) with the source's
** callback, after dp_ops_refuse_input; NULL when the open failed (its
** message went to the callback). */
DATAPIPE *dp_ops_open_output(DATAPIPE *srcp, const char *opname, const char *out_fname, const char *fmt_fname,
                             std::initializer_list<const char *> inputs);
/* Clears outp's values, copies srcp's current record into them by field
** name and writes it: 0, or 1 after the failure's message. */
int dp_ops_copy_and_write(DATAPIPE *srcp, DATAPIPE *outp);
/* 1 when the record just read is shorter than the minimum record length. */
int dp_ops_short_record(const DATAPIPE *dpp);
/* Ends the operation with its failure result; the message was sent. */
[[noreturn]] inline void dp_ops_fail_quiet(DATAPIPE *dpp) { dp_errdie(dpp, nullptr); }
/* Month-day number of a YYYYMMDD date: months since January 1900 times 32
** plus the day; 0 for a date of 0 or less. */
int64_t dp_cluster_yyyymmdd_to_mdays(int64_t date);

/* Puts a handle's position back on every way out. */
struct DpPosRestore {
    DATAPIPE *dpp;
    int64_t pos;
    explicit DpPosRestore(DATAPIPE *d) : dpp(d), pos(dp_getpos_datapipe(d)) {}
    ~DpPosRestore() { dp_setpos_datapipe(dpp, pos); }
    DpPosRestore(const DpPosRestore &) = delete;
    DpPosRestore &operator=(const DpPosRestore &) = delete;
};

/* Closes an output handle on every way out. */
struct DpOutGuard {
    DATAPIPE *outp = nullptr;
    DpOutGuard() = default;
    ~DpOutGuard() { dp_close_datapipe(&outp); }
    DpOutGuard(const DpOutGuard &) = delete;
    DpOutGuard &operator=(const DpOutGuard &) = delete;
};

/* ---- Computed fields (datapipe_calc.cpp) ---- */

/* Parses a record-file expression with the layer's symbols and functions:
** NULL on a parse error, with the parser's message in msgbuf (which holds
** PARSEVAL_ERRMSG_LEN bytes). */
EXPR dp_pars_expr(DATAPIPE *dpp, const char *text, char *msgbuf);
/* The same with the buffer's size and, in *endposp, -1 when the formula
** took the whole text (else the column where it ended). */
EXPR dp_pars_expr_pos(DATAPIPE *dpp, const char *text, char *msgbuf, size_t msgsize, int *endposp);
/* The value of an expression with the handle as host; -1e29 for NA. Any
** other error has been reported and is raised on to the caller's trap. */
double dp_eval_expr(DATAPIPE *dpp, EXPR exprp);
/* Frees a parsed expression and clears the pointer. */
void dp_free_expr(DATAPIPE *dpp, char **exprp);
/* The formula callbacks of every record-file evaluation (their host is the
** EXPR; the handle is found through it). */
double dp_symname_fcn(void *hostp, int symno, int lag);
double dp_fcnname_fcn(void *hostp, int fcnno, double *args, int nargs);
/* Raises "ERROR: " and the formula engine's message on the handle. */
void dp_expr_errdie_fcn(EXPR exprp, const char *msg);
/* The body of LOOKUP(file, key field, value field, key[, default]). */
double dp_fcn_lookup(DATAPIPE *dpp, EXPR exprp, const char *file, const char *keyfld, const char *valfld,
                     const char *key, const char *dflt);
/* The optimiser's callback while a format is set up: records the fields
** that the CALCEXPR of datapipe_setup_fldno reads; never folds. */
int dp_setup_datafldfmt_vdepflds_optimizable_check_userfuncs(EXPR exprp, int fcnno, double *args, int nargs);
/* Gets (mode 0) or sets (1; 2 also keeps the expression's text) an
** environment value; returns the value. */
double dp_access_envvals(DATAPIPE *dpp, EXPR exprp, int mode, const char *name, double value);

/* Parses a CALCEXPR or QAEXPR cell for field fldno: 0 parsed, 1 with the
** parser's message in msg. */
int dp_expr_pars_fld(DATAPIPE *dpp, int fldno, const char *text, char **exprp, char *msg, size_t msgsize);
/* Prepares the CALCEXPR dependencies of every field (end of format). */
void dp_expr_prepare_deps(DATAPIPE *dpp);
/* Evaluates a =SKIPIF expression: 1 when the lines are skipped, else 0. */
double dp_expr_eval_skipif(DATAPIPE *dpp, const char *text);
/* Evaluates and stores an =ENV line's value under name. */
void dp_expr_set_env(DATAPIPE *dpp, const char *name, const char *text);
/* Applies a field's CALCEXPR and, in QA mode, its QAEXPR. */
void dp_setval_with_calcexpr(DATAPIPE *dpp, int fldno);
/* Computes the fields put off while the record was read. */
void dp_complete_read_all_fields(DATAPIPE *dpp);
/* String handles of an expression's string table. */
double dp_expr_str_to_handle(DATAPIPE *dpp, char *exprp, const char *text);
const char *dp_expr_handle_to_str(DATAPIPE *dpp, char *exprp, double handle);

#endif
