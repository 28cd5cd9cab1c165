/*
** IDX index-history files: one column per index and subname, one row per
** month. The file is found by the options' name, DEFINE IDXFILE or the
** deal's default name, in the IDX directory or the deal's update-file
** directory; it is read once per environment into the cross-deal cache and
** each deal parses the cached lines into the histories of the subnames it
** uses (slot i of a history is the file's first month + i months).
**
** A column starts where its title starts in the header line and ends
** where the next starts; the last is max(10, length of its index's name)
** wide. A missing cell is 0.0 in the first row and -1007.0 (no value)
** after it; a cell read as 0 is kept as 1e-20, so 0.0 always means unset.
*/
#include "engine/reftab/cmoidxfile.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"
#include "sys/porttext_sig.h"

namespace {

// Cells are tested against this marker with ==, so store and compare this constant itself, never a
// computed value.
constexpr double kNA = -1007.0;
constexpr double kZeroValue = 1e-20;
// Held in cmih_col while the header line has no title for the history's index. A history whose
// index has a title but whose subname was not matched has a real column number and
// cmih_col_missing still 1.
constexpr int kNoColumn = -999;
// Checked only when titles are looked up by name; in mode 1 the index parser reads the title
// instead.
constexpr int kMaxTitle = 20;
constexpr int kLineStep = 30;

/* Subnames whose missing column is not reported. */
const char *const norva_index_subnames_list[] = {"0DELAY", "RDELAY", "IAC", "NONAME"};

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }
const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }
// Dates are yyyymmdd integers, so dropping the last two digits and adding day 1 gives the month:
// 20240315 / 100 * 100 + 1 = 20240301.
int64_t month01(int64_t date) { return date / 100 * 100 + 1; }

// Gives "" and not null for a number out of range or a slot without a name, so callers can pass
// the result straight to strlen or a message.
const char *index_name(CMO *cmop, int k)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_names || k < 0 || k >= envp->cmoenv_index_names_cap) return "";
    const char *name = envp->cmoenv_index_names[k];
    return name ? name : "";
}

// The result points into the deal's cmo_v_index_info array and is good only while that array stays
// where it is. The code below fetches it again after calls that report or register something,
// rather than keep the old pointer.
INDEX_INFO *info(CMO *cmop, int k) { return k >= 0 && k < cmop->cmo_n_index_info ? &cmop->cmo_v_index_info[k] : nullptr; }

void graded(CMO *cmop, int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); }

bool standard_subname(const char *s)
{
    for (const char *n : norva_index_subnames_list)
        if (!strcmp(s, n)) return true;
    // LOOKBK counts only with something after it: "LOOKBK5" is standard, "LOOKBK" alone is not.
    return strncmp(s, "LOOKBK", 6) == 0 && strlen(s) > 6;
}

/* The environment mutex of the deal tree, held while the IDX cache is used:
** child-parse threads share it while entries are added and replaced. */
class EnvLock {
public:
    explicit EnvLock(CMO *cmop)
    {
        // Without an active thread control or a mutex nothing is locked; mutexp_ then stays null
        // and the destructor has nothing to undo.
        CMOTH_CTRL *ctrlp = cmop->cmo_thread_ctrlp;
        if (ctrlp && ctrlp->cmoth_ctrl_active && ctrlp->cmoth_env_mutex) {
            mutexp_ = ctrlp->cmoth_env_mutex;
            pthread_mutex_lock(mutexp_);
        }
    }
    ~EnvLock()
    {
        if (mutexp_) pthread_mutex_unlock(mutexp_);
    }
    // A copy would unlock the same mutex a second time.
    EnvLock(const EnvLock &) = delete;
    EnvLock &operator=(const EnvLock &) = delete;

private:
    pthread_mutex_t *mutexp_ = nullptr;
};

/* The record reader's record, cursor, current file and line, kept while
** stored lines are parsed through it and put back on every exit. */
class ReaderState {
public:
    // Saves the reader's state first, then makes sure both buffers exist so that put() can write
    // without checking. Buffers allocated here stay with the reader afterwards; the destructor
    // only empties the record.
    explicit ReaderState(CMO *cmop) : cmop_(cmop)
    {
        PARS_STATUS *ps = cmopars_ps(cmop);
        had_rec_ = ps->cmo_pars_recbuf != nullptr;
        had_asread_ = ps->cmo_pars_asread_buf != nullptr;
        if (had_rec_) rec_ = ps->cmo_pars_recbuf;
        if (had_asread_) asread_ = ps->cmo_pars_asread_buf;
        // The cursor is kept as an offset from the buffer start, which lets it be set again
        // relative to the buffer found at restore time. -1 stands for no cursor or no buffer.
        cursor_off_ = ps->cmo_pars_cursorp && ps->cmo_pars_recbuf ? ps->cmo_pars_cursorp - ps->cmo_pars_recbuf : -1;
        asreadp_set_ = ps->cmo_pars_asreadp != nullptr;
        fname_ = ps->cmo_pars_fname;
        lineno_ = ps->cmo_pars_lineno;
        norec_ = ps->cmo_pars_norec;
        /* A deal set up by hand may have no record buffers yet. */
        if (ps->cmo_pars_reccap <= 0) ps->cmo_pars_reccap = CMO_MAX_RECLEN;
        // One byte more than the record capacity, for the closing zero that put() writes at index
        // n even when n equals the capacity.
        if (!had_rec_)
            ps->cmo_pars_recbuf = (char *)norvasys_sizemalloc_exact(ps->cmo_pars_reccap + 1, sysp(cmop), nullptr);
        if (!had_asread_) {
            ps->cmo_pars_asread_buf = (char *)norvasys_sizemalloc_exact(ps->cmo_pars_reccap + 1, sysp(cmop), nullptr);
            ps->cmo_pars_asread_cap = ps->cmo_pars_reccap + 1;
        }
    }
    ~ReaderState()
    {
        PARS_STATUS *ps = cmopars_ps(cmop_);
        if (had_rec_) memcpy(ps->cmo_pars_recbuf, rec_.c_str(), rec_.size() + 1);
        else ps->cmo_pars_recbuf[0] = 0;
        if (had_asread_) memcpy(ps->cmo_pars_asread_buf, asread_.c_str(), asread_.size() + 1);
        // A reader that came without a cursor leaves with one at the start of the record, not with
        // a null pointer.
        ps->cmo_pars_cursorp = cursor_off_ >= 0 ? ps->cmo_pars_recbuf + cursor_off_ : ps->cmo_pars_recbuf;
        ps->cmo_pars_asreadp = asreadp_set_ ? ps->cmo_pars_asread_buf : nullptr;
        ps->cmo_pars_fname = fname_;
        ps->cmo_pars_lineno = lineno_;
        ps->cmo_pars_norec = norec_;
    }
    ReaderState(const ReaderState &) = delete;
    ReaderState &operator=(const ReaderState &) = delete;

    /* Puts text into the reader as its record (upper-cased, the as-read
    ** copy beside it), cursor at its start, named by file and line. */
    void put(const std::string &text, char *fname, int lineno)
    {
        PARS_STATUS *ps = cmopars_ps(cmop_);
        // Text beyond the record capacity is cut off; both copies get the same n characters, so an
        // offset in one is the same offset in the other.
        const size_t n = std::min(text.size(), (size_t)ps->cmo_pars_reccap);
        memcpy(ps->cmo_pars_asread_buf, text.data(), n);
        ps->cmo_pars_asread_buf[n] = 0;
        for (size_t i = 0; i < n; i++) {
            const char c = text[i];
            ps->cmo_pars_recbuf[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
        }
        ps->cmo_pars_recbuf[n] = 0;
        ps->cmo_pars_asreadp = ps->cmo_pars_asread_buf;
        ps->cmo_pars_cursorp = ps->cmo_pars_recbuf;
        ps->cmo_pars_norec = 0;
        // Only the pointer is kept, so the name must outlive its use by the reader. Callers pass
        // the cache entry's full name, and the destructor puts the old pointer back.
        ps->cmo_pars_fname = fname;
        ps->cmo_pars_lineno = lineno;
    }

private:
    CMO *cmop_;
    bool had_rec_ = false, had_asread_ = false;
    std::string rec_, asread_;
    long cursor_off_ = -1;
    bool asreadp_set_ = false;
    char *fname_ = nullptr;
    int lineno_ = 0;
    unsigned char norec_ = 0;
};

/* The title's index number: the name list, then the alternate titles; -1 none. */
int title_index(CMO *cmop, const std::string &title)
{
    // Titles must match a name exactly, case included. The environment's list is searched first,
    // so it wins when a title is in both lists, and the lowest number wins within a list.
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && envp->cmoenv_index_names)
        for (int k = 0; k < envp->cmoenv_index_names_cap; k++)
            if (envp->cmoenv_index_names[k] && title == envp->cmoenv_index_names[k]) return k;
    /* The alternate titles: the index number is the position. */
    for (int k = 0; k < CMO_N_INDEX2 && index2_list[k]; k++)
        if (title == index2_list[k]) return k;
    return -1;
}

// Only a '!' in the first position makes a comment; one after leading blanks does not.
bool is_comment(const std::string &line) { return !line.empty() && line[0] == '!'; }

bool blank(const std::string &line) { return line.find_first_not_of(" \t") == std::string::npos; }

/* The file's records: physical lines, a line ending in "_" continued on
** the next; each with its first physical line number. */
void split_records(const std::string &text, std::vector<std::string> &recs, std::vector<int> &linenos)
{
    // For the lines "A_", "B", "C" the records are "AB" with line number 1 and "C" with line
    // number 3. recs and linenos grow together, so an index into one fits the other.
    size_t pos = 0;
    int lineno = 0;
    std::string cur;
    int first = 0;
    bool cont = false;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // Steps over the newline. When the last line has none, pos goes past the end and the loop
        // stops; a final newline adds no empty record.
        pos = end + 1;
        lineno++;
        // The carriage return has to go before the "_" test, or a continued line in a CRLF file
        // would not be seen as continued.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!cont) {
            cur.clear();
            first = lineno;
        }
        cont = !line.empty() && line.back() == '_';
        if (cont) line.pop_back();
        cur += line;
        if (!cont) {
            recs.push_back(cur);
            linenos.push_back(first);
        }
    }
    // A text that ends on a continued line still yields what was gathered so far as its last
    // record.
    if (cont) {
        recs.push_back(cur);
        linenos.push_back(first);
    }
}

/* Opens and reads the file whole into a new cache entry; NULL when it
** cannot be opened. */
IDXFILE *read_idx_file(CMO *cmop, char *path, const char *name)
{
    NORVAFILE *nfp = cmo_norvafile_fopen(cmop, path, "rb");
    if (!nfp) return nullptr;
    std::string text;
    {
        // The inner block limits how long the file is open: Closer frees it on every way out,
        // before the text is parsed.
        std::vector<char> buf((size_t)CMO_QBUFF_READ + 1);
        struct Closer {
            CMO *c;
            NORVAFILE **f;
            ~Closer() { cmo_norvafile_free(c, f); }
        } closer{cmop, &nfp};
        int n;
        while ((n = cmo_norvafile_fread(cmop, nfp, buf.data())) > 0) text.append(buf.data(), (size_t)n);
    }
    std::vector<std::string> recs;
    std::vector<int> linenos;
    split_records(text, recs, linenos);
    // i moves to the header record. A first '!' record is skipped; a second one right after it is
    // taken as the control number record, and then further '!' and blank records are passed over.
    // With only one '!' record, just blank ones are skipped after it.
    size_t i = 0;
    int64_t ctrlno = 0;
    int32_t seqno = 0;
    if (!recs.empty() && is_comment(recs[0])) {
        i = 1;
        if (recs.size() > 1 && is_comment(recs[1])) {
            FILE_CTRLNO rec;
            memset(&rec, 0, sizeof rec);
            // The parser is given a writable copy, which leaves recs[1] as it was read.
            std::string line = recs[1];
            ctrlno = parse_norva_file_ctrlno_record(line.data(), &rec);
            if (ctrlno > 0) {
                seqno = rec.fctrl_seqno;
            } else {
                // Any result that is not positive is stored as 0 and the sequence number stays 0;
                // the file is still read on.
                ctrlno = 0;
                if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
                    graded(cmop, CM_ERRLEVEL_EXTENDED,
                           cmopars_fmt("In IDX file %s line #2 must be a FileCtrlno record ", path));
            }
            i = 2;
            while (i < recs.size() && (is_comment(recs[i]) || blank(recs[i]))) i++;
        }
    }
    while (i < recs.size() && blank(recs[i])) i++;
    auto *fp = (IDXFILE *)norvasys_sizemalloc_exact(sizeof(IDXFILE), sysp(cmop), nullptr);
    // Guard depends on this: until lines and names are filled in, it must find a zero line count
    // and null pointers.
    memset(fp, 0, sizeof *fp);
    struct Guard {
        CMO *c;
        IDXFILE *f;
        // Frees a half-built entry if the function is left before guard.f is cleared, for instance
        // by an exception out of a report.
        ~Guard()
        {
            if (!f) return;
            for (int j = 0; j < f->idxf_nlines; j++) norvasys_free(f->idxf_lines[j], 0, &c->cmo_sys, nullptr);
            norvasys_free(f->idxf_lines, 0, &c->cmo_sys, nullptr);
            norvasys_free(f->idxf_name, 0, &c->cmo_sys, nullptr);
            norvasys_free(f->idxf_full_name, 0, &c->cmo_sys, nullptr);
            norvasys_free(f, sizeof(IDXFILE), &c->cmo_sys, nullptr);
        }
    } guard{cmop, fp};
    fp->idxf_ctrlno = ctrlno;
    fp->idxf_seqno = seqno;
    // Base for later line numbers: stored line n is reported as this value + n. With no header
    // record it is one past the number of records.
    fp->idxf_header_lineno = i < recs.size() ? linenos[i] : (int)recs.size() + 1;
    const std::string header = i < recs.size() ? recs[i] : std::string();
    // Lines are kept up to 10 characters past the header's length, which leaves room for the last
    // column's cells. With an 80 character header the width is 90: a row of 90 is reported at the
    // extended error level but kept whole, one of 95 is cut to 90.
    fp->idxf_width = (int32_t)header.size() + 10;
    for (size_t j = i; j < recs.size(); j++) {
        // Blank rows are dropped here because the parse counts every stored data line as one
        // month.
        if (j > i && blank(recs[j])) continue;
        std::string line = recs[j];
        if (j > i && (int)line.size() >= fp->idxf_width && cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED)
            graded(cmop, CM_ERRLEVEL_EXTENDED,
                   cmopars_fmt("In IDX file %s line %d is longer than header line %d ", path,
                               fp->idxf_header_lineno + fp->idxf_nlines, fp->idxf_header_lineno));
        if ((int)line.size() > fp->idxf_width) line.resize((size_t)fp->idxf_width);
        // The count is a multiple of 30 exactly when the array is full: at 0, 30 and 60 lines it
        // is replaced by one of 30, 60 and 90 slots, and the old pointers are moved over.
        if (fp->idxf_nlines % kLineStep == 0) {
            auto **v = (char **)norvasys_sizemalloc_exact((int64_t)(fp->idxf_nlines + kLineStep) * (int64_t)sizeof(char *),
                                                          sysp(cmop), nullptr);
            if (fp->idxf_lines) {
                memcpy(v, fp->idxf_lines, sizeof(char *) * (size_t)fp->idxf_nlines);
                norvasys_free(fp->idxf_lines, 0, sysp(cmop), nullptr);
            }
            fp->idxf_lines = v;
        }
        fp->idxf_lines[fp->idxf_nlines++] = norvasys_cpymalloc(line.c_str(), sysp(cmop), nullptr);
    }
    fp->idxf_name = norvasys_cpymalloc(name, sysp(cmop), nullptr);
    fp->idxf_full_name = norvasys_cpymalloc(path, sysp(cmop), nullptr);
    // The entry is complete; clearing the guard hands it to the caller, who now owns it.
    guard.f = nullptr;
    return fp;
}

/* Stores a new entry in a free slot of the cache (or a new one, the
** vector growing by 2). */
void cache_store(CMO *cmop, XENV *xenvp, int slot, IDXFILE *fp)
{
    if (slot < 0) {
        // An append raises the count by one, so an even count means the vector is full: at 0 it
        // gets 2 slots, at 2 it gets 4. Filling a free slot does not touch the count or the
        // vector.
        if (xenvp->xenv_nidx % 2 == 0) {
            auto **v = (void **)norvasys_sizemalloc_exact((int64_t)(xenvp->xenv_nidx + 2) * (int64_t)sizeof(void *),
                                                          sysp(cmop), nullptr);
            // Slots past the count start as null instead of holding stray pointers.
            memset(v, 0, sizeof(void *) * (size_t)(xenvp->xenv_nidx + 2));
            if (xenvp->xenv_vidx) {
                memcpy(v, xenvp->xenv_vidx, sizeof(void *) * (size_t)xenvp->xenv_nidx);
                norvasys_free(xenvp->xenv_vidx, 0, sysp(cmop), nullptr);
            }
            xenvp->xenv_vidx = v;
        }
        slot = xenvp->xenv_nidx++;
    }
    xenvp->xenv_vidx[slot] = fp;
}

// One title of the header line. Titles the deal does not use keep indexno -1 but still have an
// entry, because their start ends the column before them.
struct Column {
    int indexno = -1;
    int start = 0;
};

/* One deal's parse of a cached file. */
class IdxParse {
public:
    // Building reader_ saves the deal's reader state and destroying the object restores it, so the
    // object should live no longer than the parse. Mode 1 only registers the indexes and subnames
    // named by the file; other modes fill the histories, and mode 2 takes the file's own first
    // month as the month needed.
    IdxParse(CMO *cmop, IDXFILE *fp, int mode) : cmop_(cmop), fp_(fp), mode_(mode), reader_(cmop) {}
    void run();

private:
    void header();
    void subname_line(int i);
    void data_row(int i, int r);
    void checks();
    std::string field(const std::string &line, size_t c) const;
    void put(int i) { reader_.put(fp_->idxf_lines[i], fp_->idxf_full_name, fp_->idxf_header_lineno + i); }
    const char *path() const { return fp_->idxf_full_name; }

    CMO *cmop_;
    IDXFILE *fp_;
    int mode_;
    ReaderState reader_;
    // A position in this vector is the column number stored in cmih_col.
    std::vector<Column> cols_;
    // The month of each data row, by row number; its size is the row count that checks() works
    // from.
    std::vector<int64_t> row_dates_;
    // All first-of-month dates. needed_ is the month the data must reach back to, with 0 for no
    // such demand.
    int64_t first_ = 0, last_ = 0, needed_ = 0;
};

std::string IdxParse::field(const std::string &line, size_t c) const
{
    // With titles starting at 10 and 20, the first cell is characters 10 to 19, whatever the width
    // of the title. Values must therefore stand under their titles; blanks do not separate them.
    const int start = cols_[c].start;
    int end;
    if (c + 1 < cols_.size()) {
        end = cols_[c + 1].start;
    } else {
        const int k = cols_[c].indexno;
        end = start + std::max(10, (int)strlen(index_name(cmop_, k >= 0 ? k : 0)));
    }
    // A row that ends before this column gives an empty string, which data_row() handles like a
    // blank cell.
    if ((size_t)start >= line.size()) return std::string();
    return line.substr((size_t)start, (size_t)(std::min<int>(end, (int)line.size()) - start));
}

// Sets up cols_ from the titles and points each history of a used index at a column.
// subname_line() and data_row() depend on both, so this runs first.
void IdxParse::header()
{
    put(0);
    pars_exact(cmop_, "DATE");
    // Titles are cut from the stored line in its own case and not from the reader's upper-cased
    // record.
    const std::string line = fp_->idxf_lines[0];
    // Limit on the number of titles read: a width of 90 allows 90 / 10 + 1 = 10 columns, and the
    // title loop stops there.
    const size_t max_cols = (size_t)(fp_->idxf_width / 10 + 1);
    for (int k = 0; k < cmop_->cmo_n_index_info; k++) {
        INDEX_INFO *ip = info(cmop_, k);
        if (!ip->cmi_used) continue;
        for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next) {
            // Clears what an earlier parse may have left. A history then moves from no column, to
            // the first column of its index (still flagged missing), to its own column once
            // subname_line() finds its subname.
            hp->cmih_col = kNoColumn;
            hp->cmih_col_missing = 1;
            hp->cmih_first_value_row = 0;
        }
    }
    std::vector<int> closed;
    // Index number of the last used title. Unused titles do not change it, so they do not break a
    // run of columns of the same index.
    int prev = -1;
    // Starts behind the word DATE, which has just been checked.
    size_t pos = 4;
    while (pos < line.size() && cols_.size() < max_cols) {
        pos = line.find_first_not_of(" \t", pos);
        if (pos == std::string::npos) break;
        size_t end = line.find_first_of(" \t", pos);
        if (end == std::string::npos) end = line.size();
        const std::string title = line.substr(pos, end - pos);
        Column col;
        col.start = (int)pos;
        int k = -1;
        if (mode_ == 1) {
            // Puts the title alone into the reader, replacing the header record, so the index
            // parser cannot run on into the next title.
            reader_.put(title, fp_->idxf_full_name, fp_->idxf_header_lineno);
            k = cm_pars_index_force(cmop_, nullptr, 0, 0, nullptr);
            if (k >= 0) {
                cm_set_index_used2(cmop_, k, CMO_SUBNAME_NONAME, nullptr, 2, 0, nullptr);
            } else {
                graded(cmop_, CM_ERRLEVEL_SERIOUS,
                       cmopars_fmt("Unrecognized index name in column %ld in %s file", (long)pos + 1, path()));
            }
        } else {
            if (title.size() > kMaxTitle)
                cm_errdie(cmop_, CM_ERRLEVEL_FATAL, nullptr, " Exceeded maximum allowed word length ", "", "");
            k = title_index(cmop_, title);
            // Numbers above CMO_INDEX_UNKNOWN count only for deals that accept the extended list;
            // otherwise the title is treated like an unknown one.
            if (k > CMO_INDEX_UNKNOWN && !cmop_->cmo_accept_extended_index_list) k = -1;
        }
        INDEX_INFO *ip = k >= 0 ? cm_deal_index_info(cmop_, k) : nullptr;
        if (ip && ip->cmi_used) {
            col.indexno = k;
            if (k != prev) {
                // The first column of a run becomes the default for all subnames of the index;
                // later columns of the run leave it alone and are picked only by name in
                // subname_line().
                for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next) hp->cmih_col = (int)cols_.size();
                if (mode_ == 1) {
                    // closed holds the indexes whose run has ended. For titles A, B, A the third
                    // finds A there and is reported as not adjacent.
                    if (prev >= 0) closed.push_back(prev);
                    if (cmopars_errlevel(cmop_) > 0) {
                        if (std::find(closed.begin(), closed.end(), k) != closed.end())
                            graded(cmop_, CM_ERRLEVEL_SERIOUS,
                                   cmopars_fmt("In IDX file %s columns for %s should be adjacent", path(), title.c_str()));
                        ip = info(cmop_, k);
                        if (k < CMO_INDEX_UNKNOWN && !ip->cmi_needs_history)
                            graded(cmop_, CM_ERRLEVEL_SERIOUS,
                                   cmopars_fmt("IDX file %s should not have %s column ", path(), title.c_str()));
                    }
                }
            }
            prev = k;
        }
        // Done for unused titles too; skipping them would shift the column numbers and widen the
        // cell before them.
        cols_.push_back(col);
        pos = end;
    }
}

// Matches the names on line i with the histories of each column's index. It is called for the
// SUBNAME line and then for the SUBTYPE line, so a history can be matched by either.
void IdxParse::subname_line(int i)
{
    put(i);
    const std::string line = fp_->idxf_lines[i];
    for (size_t c = 0; c < cols_.size(); c++) {
        const int k = cols_[c].indexno;
        if (k < 0) continue;
        PARS_STATUS *ps = cmopars_ps(cmop_);
        // On a line shorter than the column's start the cursor goes to the closing zero instead of
        // past it.
        const size_t at = std::min((size_t)cols_[c].start, strlen(ps->cmo_pars_recbuf));
        ps->cmo_pars_cursorp = ps->cmo_pars_recbuf + at;
        while (*ps->cmo_pars_cursorp == ' ' || *ps->cmo_pars_cursorp == '\t') ps->cmo_pars_cursorp++;
        char name[CMO_MAX_INDEXSUBNAME_CHARS + 1] = "";
        pars_name_expand(cmop_, name, ' ', 1, CMO_MAX_INDEXSUBNAME_CHARS, "Incorrect SUBNAME in IDX file");
        // A name starting with '*' is not registered as a used subname.
        if (mode_ == 1 && name[0] != '*') cm_set_index_used2(cmop_, k, name, nullptr, 2, 0, nullptr);
        INDEX_INFO *ip = info(cmop_, k);
        // Only a history still flagged missing is taken, so the leftmost matching column wins and
        // the SUBTYPE line cannot move what the SUBNAME line has settled.
        for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next)
            if (!strcmp(hp->cmih_subname, name) && hp->cmih_col_missing == 1) {
                hp->cmih_col = (int)c;
                hp->cmih_col_missing = 0;
            }
    }
}

// Handles stored line i as data row r. The date must be parsed first, because reading the cells
// replaces the reader's record.
void IdxParse::data_row(int i, int r)
{
    put(i);
    const int64_t m = month01(pars_date_chk_errlevel(cmop_, 0));
    if (r == 0) {
        first_ = last_ = m;
        cmop_->cmo_idx_hist_start_month = m;
        cmop_->cmo_idx_hist_end_month = m;
        // The earlier of the two dates that are set: 20240325 and 20240225 give 20240225, hence a
        // needed month of 20240201. A date of 0 is unset and never wins.
        int64_t need = cmop_->cmo_latest_cdu_date;
        if (cmop_->cmo_settle_cdu_date && (!need || cmop_->cmo_settle_cdu_date < need)) need = cmop_->cmo_settle_cdu_date;
        needed_ = mode_ == 2 ? first_ : (need ? month01(need) : 0);
        if (cmopars_errlevel(cmop_) > 0 && !cmop_->cmo_use_vindex0 && needed_ && first_ > needed_)
            graded(cmop_, CM_ERRLEVEL_SERIOUS,
                   cmopars_fmt("IDX file start date %ld is later than needed %ld", (long)first_, (long)needed_));
    } else {
        // A month out of step is reported, but the row still goes into slot r; the slot follows
        // the row count and not the date.
        if (cmopars_errlevel(cmop_) > 0 && m != addmo_yyyymmdd(last_, 1))
            graded(cmop_, CM_ERRLEVEL_SERIOUS, "IDX file dates out of order");
        last_ = m;
        cmop_->cmo_idx_hist_end_month = m;
    }
    row_dates_.push_back(m);
    const std::string line = fp_->idxf_lines[i];
    /* The history reaches 9 months past the current month. */
    const int64_t today = month01(today_yyyymmdd());
    // With a first month of 20240101 and a current month of 20240301 this is 2 + 10 = 12 slots,
    // January to December. At least one slot is made even for a file that starts far in the
    // future.
    const int slots = std::max(1, modiff_yyyymmdd(today, first_) + 10);
    for (size_t c = 0; c < cols_.size(); c++) {
        const int k = cols_[c].indexno;
        if (k < 0) continue;
        // The cell is parsed once for the column, and its value is shared by all histories that
        // point at it.
        bool have = false;
        double value = 0.0;
        for (INDEX_HIST *hp = info(cmop_, k)->cmi_subnamep; hp; hp = hp->cmih_next) {
            if (!cm_index_hist_active(hp)) continue;
            // This comes before the column test on purpose: each active history of an index with a
            // column gets its array, zeroed, at the first row that is parsed.
            if (!hp->cmih_vindexhist) {
                hp->cmih_vindexhist = (double *)norvasys_sizemalloc_exact((int64_t)slots * (int64_t)sizeof(double),
                                                                          sysp(cmop_), nullptr);
                memset(hp->cmih_vindexhist, 0, sizeof(double) * (size_t)slots);
                hp->cmih_max_nindexhist = slots;
                hp->cmih_start_date = first_;
            }
            if (hp->cmih_col != (int)c) continue;
            if (!have) {
                const std::string f = field(line, c);
                const size_t b = f.find_first_not_of(" \t");
                std::string cell = b == std::string::npos ? std::string() : f.substr(b);
                const size_t e = cell.find_last_not_of(" \t");
                if (e != std::string::npos) cell.resize(e + 1);
                // The cell has its original case here, so just these two spellings count as
                // missing; other text goes to the number parser.
                if (cell.empty() || cell == "NA" || cell == "na") {
                    value = r == 0 ? 0.0 : kNA;
                } else {
                    reader_.put(cell, fp_->idxf_full_name, fp_->idxf_header_lineno + i);
                    value = pars_dbl(cmop_);
                    if (value == 0.0) value = kZeroValue;
                }
                have = true;
            }
            /* Rows past the history's slots (a file reaching further than
            ** nine months past today) are not kept. */
            if (r < hp->cmih_max_nindexhist) hp->cmih_vindexhist[r] = value;
            // First row after row 0 that has a value. 0 means none found yet, which is why row 0
            // itself is never recorded.
            if (value != kNA && r > 0 && hp->cmih_first_value_row == 0) hp->cmih_first_value_row = r;
        }
    }
}

// Runs after all rows are in: reports subnames and indexes without a column, sets each history's
// end date and then the deal's end month and state.
void IdxParse::checks()
{
    const int nrows = (int)row_dates_.size();
    const int L = nrows - 1;
    // The longest stretch of missing months at the end of any column that has values.
    int maxn = 0;
    for (int k = 0; k < cmop_->cmo_n_index_info; k++) {
        INDEX_INFO *ip = info(cmop_, k);
        if (!ip->cmi_used) continue;
        const std::string iname = index_name(cmop_, k);
        for (INDEX_HIST *hp = ip->cmi_subnamep; hp; hp = hp->cmih_next) {
            if (!cm_index_hist_active(hp)) continue;
            if (hp->cmih_col != kNoColumn && hp->cmih_col_missing == 1) {
                // The old message is freed first, so an index keeps one message, for the last of
                // its subnames that was not matched.
                if (ip->cmi_missing_col_msg) norvasys_free(ip->cmi_missing_col_msg, 0, sysp(cmop_), nullptr);
                ip->cmi_missing_col_msg = norvasys_cpymalloc(
                    cmopars_fmt(" For index %s, %s column in IDX file is missing. 1st column used", iname.c_str(),
                                hp->cmih_subname)
                        .c_str(),
                    sysp(cmop_), nullptr);
                if (cmopars_errlevel(cmop_) >= CM_ERRLEVEL_MODERATE && !standard_subname(hp->cmih_subname) &&
                    cmop_->cmo_deal_mode != 5)
                    graded(cmop_, CM_ERRLEVEL_MODERATE,
                           cmopars_fmt("For deal %.200s subname %s(\"%s\") not found in IDX file %s", deal_name(cmop_),
                                       iname.c_str(), hp->cmih_subname, path()));
                ip = info(cmop_, k);
            }
            if (hp->cmih_col == kNoColumn) {
                const int by = ip->cmi_referenced_by_flag;
                const bool rule = cmopars_errlevel(cmop_) >= CM_ERRLEVEL_EXTENDED && ip->cmi_needs_history &&
                                  !ip->cmi_referenced_late && by != 4 && by != 16 && by != 20 && by != 32 && by != 64 &&
                                  by != 96 && cmop_->cmo_deal_mode != 0 && cmop_->cmo_deal_mode != 5 &&
                                  !cmop_->cmo_dbg_evaluating && (!cmop_->cmo_parent_cmop || !cmop_->cmo_new_deal_mode);
                if (rule) {
                    std::string where = path();
                    if (k > CMO_INDEX_UNKNOWN) where += " or by using \"DEFINE IDXFILE  USE_INTERNAL_IDX_INFO \" ";
                    graded(cmop_, CM_ERRLEVEL_EXTENDED,
                           cmopars_fmt("For deal %.200s index %s(\"%s\") required but not filled in IDX file: %s "
                                       "cmip->cmi_referenced_by_flag %d",
                                       deal_name(cmop_), iname.c_str(), hp->cmih_subname, where.c_str(), by));
                    ip = info(cmop_, k);
                }
                // A history without a column may have no array, so the value checks below are
                // skipped.
                continue;
            }
            const double *v = hp->cmih_vindexhist;
            // The file may have more rows than the history has slots; the search must start inside
            // the array.
            const int top = std::min(L, hp->cmih_max_nindexhist - 1);
            int last_v = -1;
            for (int r = top; r >= 0 && v; r--)
                if (v[r] != kNA) {
                    last_v = r;
                    break;
                }
            // A blank cell in row 0 is stored as 0.0 and not as the marker, so the search stops at
            // row 0 even in an empty column. A column therefore counts as filled only with a value
            // in a later row.
            if (last_v > 0) {
                // With six rows ending 20240601 and the last value in row 3, n is 5 - 3 = 2 and
                // the history ends 20240401.
                const int n = L - last_v;
                hp->cmih_end_date = addmo_yyyymmdd(last_, -n);
                maxn = std::max(maxn, n);
                const int by = ip->cmi_referenced_by_flag;
                if (cmopars_errlevel(cmop_) > 0 && by != 32 && by != 64 && by != 96 && !cmop_->cmo_use_vindex0) {
                    // Row of the needed month: needed 20240301 with a first month of 20240101 is
                    // row 2. A needed month before the file starts gives row 0.
                    const int need_row = needed_ ? std::max(0, modiff_yyyymmdd(needed_, first_)) : 0;
                    // In mode 2 the months before a column's first value are not reported as gaps.
                    const int stop = mode_ == 2 ? std::max(need_row, hp->cmih_first_value_row) : need_row;
                    for (int r = last_v; r >= stop; r--)
                        if (v[r] == kNA)
                            graded(cmop_, CM_ERRLEVEL_SERIOUS,
                                   cmopars_fmt("For IDX file %s: need %s(\"%s\") for %ld in deal %.200s. IDX data is 0.",
                                               path(), iname.c_str(), hp->cmih_subname, (long)row_dates_[(size_t)r],
                                               deal_name(cmop_)));
                    // Compares the last two rows only if a value was found after row 0 and before
                    // the last one; a column with a single later value is left out.
                    if (hp->cmih_first_value_row < last_v && std::fabs(v[last_v] - v[last_v - 1]) > 5.0)
                        graded(cmop_, CM_ERRLEVEL_SERIOUS,
                               cmopars_fmt("For IDX file %s: inconsistent last value %f vs previous value %f  of %s(\"%s\") "
                                           "for %ld. ",
                                           path(), v[last_v], v[last_v - 1], iname.c_str(), hp->cmih_subname,
                                           (long)row_dates_[(size_t)L]));
                    ip = info(cmop_, k);
                }
            } else {
                if (cmopars_errlevel(cmop_) > 0)
                    graded(cmop_, CM_ERRLEVEL_SERIOUS,
                           cmopars_fmt("For IDX file %s: Empty column for %s(\"%s\"). ", path(), iname.c_str(),
                                       hp->cmih_subname));
                ip = info(cmop_, k);
                // Without usable values the history is still given the file's last month as its
                // end.
                hp->cmih_end_date = last_;
            }
        }
    }
    // The deal's end month goes back to where the shortest filled column ends: with maxn 2,
    // 20240601 becomes 20240401.
    if (maxn) cmop_->cmo_idx_hist_end_month = addmo_yyyymmdd(cmop_->cmo_idx_hist_end_month, -maxn);
    cmop_->cmo_idx_end_nmos = maxn;
    cmop_->cmo_idx_hist_state = 2;
    cmop_->cmo_idx_hist_ready = 1;
    cmop_->cmo_idx_hist_source = 1;
}

void IdxParse::run()
{
    if (fp_->idxf_nlines < 1) {
        reader_.put("", fp_->idxf_full_name, fp_->idxf_header_lineno);
        pars_exact(cmop_, "DATE");
        return;
    }
    header();
    int i = 1;
    // Tested on the stored line, so SUBNAME has to be in capitals at the very start. Without it
    // the next line is already data; with it a SUBTYPE line is expected to follow.
    if (i < fp_->idxf_nlines && strncmp(fp_->idxf_lines[i], "SUBNAME", 7) == 0) {
        subname_line(i);
        i++;
        put(std::min(i, fp_->idxf_nlines - 1));
        if (i >= fp_->idxf_nlines) reader_.put("", fp_->idxf_full_name, fp_->idxf_header_lineno + i);
        pars_exact(cmop_, "SUBTYPE");
        subname_line(i);
        i++;
    }
    // Mode 1 ends here, before histories are allocated or the deal's history state is set.
    if (mode_ == 1) return;
    // r counts data rows from 0, whatever number of heading lines came before.
    for (int r = 0; i < fp_->idxf_nlines; i++, r++) data_row(i, r);
    if (row_dates_.empty()) last_ = first_ = 0;
    checks();
}

} // namespace

// The host file name goes before the plain one. Null means neither is set, and the caller then
// uses the default name.
const char *cm_idx_given_name(const CMO *cmop)
{
    return cmop->cmo_idx_host_filename ? cmop->cmo_idx_host_filename : cmop->cmo_idx_filename;
}

// The tests run in order and the first match wins: category, agency code, then the prefix of the
// deal name, with "POR" when nothing fits. A result is either a literal or the deal's own name
// string, so the caller must not free it.
const char *cm_default_idx_fn(CMO *cmop)
{
    const char *cat = cmo_category_list[cmop->cmo_category];
    if (!strcmp(cat, "SWAP") || !strcmp(cat, "DEBENTURE")) return deal_name(cmop);
    if (cmop->cmo_agency_code == 1 || cmop->cmo_agency_code == 2) return "FHL";
    if (cmop->cmo_agency_code == 3) return "FHLG";
    std::string name = deal_name(cmop);
    // Prefixes are compared in capitals on a local copy: a WL deal "nmb1" with no such agency code
    // and asset type 0 gives "PHM".
    for (char &c : name) c = (char)toupper((unsigned char)c);
    auto starts = [&](std::initializer_list<const char *> prefixes) {
        for (const char *p : prefixes)
            if (name.compare(0, strlen(p), p) == 0) return true;
        return false;
    };
    if (!strcmp(cat, "WL") && cmop->cmo_assetback_type == 0) {
        if (starts({"PHM", "NMB", "SASI"})) return "PHM";
        if (starts({"CMF"})) return "CMF";
        if (starts({"RFC"})) return "RFC";
        if (starts({"SMS", "PNC"})) return "SMS";
        if (starts({"CWF", "CWC", "RAS", "INM"})) return "CWF";
        if (starts({"RYL", "SAX", "PWM", "SMA"})) return "RYL";
        if (starts({"GEC"})) return "GEC";
        if (starts({"CAP", "LMF", "CMC"})) return "CAP";
        return "POR";
    }
    if (starts({"GTMH", "MLMH"})) return "GTMH";
    if (starts({"FNM"})) return "FNM";
    if (starts({"GNM"})) return "GNM";
    return "POR";
}

void cm_pars_idx_file(CMO *cmop, int mode)
{
    // A set full name means the file was handled before, so a second call does nothing.
    if (cmop->cmo_idx_full_name || cmop->cmo_instruct_index_fcn) return;
    if (cmop->cmo_use_internal_idx_info) {
        if (!cmop->cmo_has_cdu || cmop->cmo_use_internal_idx_info == 2) {
            cm_process_internal_idx_info(cmop);
            return;
        }
        // Internal data is used once the latest update date has reached its start date; the value
        // 2 makes later calls take it straight away. Otherwise the option is switched off and the
        // file is read.
        if (cmop->cmo_internal_idx_since <= cmop->cmo_latest_cdu_date) {
            cmop->cmo_use_internal_idx_info = 2;
            cm_process_internal_idx_info(cmop);
            return;
        }
        cmop->cmo_use_internal_idx_info = 0;
    }
    /* Every index record is there before the histories are pointed at. */
    CMOENV *envp = cm_cmoenvp(cmop);
    cm_deal_index_info(cmop, envp ? envp->cmoenv_last_indexno : 0);
    const char *name = cm_idx_given_name(cmop) ? cm_idx_given_name(cmop) : cm_default_idx_fn(cmop);
    const std::string chosen = name;
    /* The directory string may be mended in place (its slash added). */
    char *none = nullptr;
    // The address of the deal's own directory pointer is passed, so a changed string stays with
    // the deal. With no directory set, a local pointer takes its place and is freed below if it
    // was filled.
    char **dirpp = cmop->cmo_idx_directory ? &cmop->cmo_idx_directory
                   : cmop->cmo_cdu_dir    ? &cmop->cmo_cdu_dir
                                          : &none;
    char *path = norvasys_make_filename(dirpp, chosen.c_str(), "IDX", nullptr, 0, 0, sysp(cmop));
    if (none) norvasys_free(none, 0, sysp(cmop), nullptr);
    // The deal owns the path from here on, and having it set is what stops a repeated read.
    cmop->cmo_idx_full_name = path;
    /* The cache is the tree's shared environment's, also on a child-parse
    ** thread (whose own environment copy keeps no cache). */
    XENV *xenvp = cmop->cmo_cmoenvp ? cmop->cmo_cmoenvp->cmoenv_xenvp : nullptr;
    // Held until the function returns, since the parse uses lines that belong to the cache entry,
    // not just while the cache is searched.
    EnvLock lock(cmop);
    IDXFILE *fp = nullptr;
    // The search can put the number of a free slot here; if it stays -1, cache_store() appends.
    int slot = -1;
    const int found = xenvp ? cm_get_xenv_v_file_cache(cmop, xenvp, 0, path, &slot) : -1;
    if (found >= 0) {
        fp = (IDXFILE *)xenvp->xenv_vidx[found];
    } else {
        fp = read_idx_file(cmop, path, chosen.c_str());
        if (!fp) {
            // Such deals go on without the file. The full name stays set, so later calls do not
            // try again.
            if (cmop->cmo_use_vindex0) return;
            char *missing = cm_missed_init_indexes_msg(cmop);
            const std::string msg =
                cmopars_fmt("Can't find index rates reset file %s. %s", path, missing ? missing : "");
            if (missing) norvasys_free(missing, 0, sysp(cmop), nullptr);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
            return;
        }
        if (xenvp) {
            cache_store(cmop, xenvp, slot, fp);
        }
    }
    struct Owner {
        CMO *c;
        IDXFILE *f;
        // Without a cache this call owns the entry. It is wrapped as the one element of a
        // temporary XENV so that the cache's own free routine can release it.
        ~Owner()
        {
            if (!f) return;
            XENV x{};
            void *one[1] = {f};
            x.xenv_vidx = one;
            x.xenv_nidx = 1;
            cmo_free_idxfile(c, &x, 0);
        }
    } owner{cmop, xenvp ? nullptr : fp};
    // The temporary is destroyed at the end of this statement, which takes the entry's file name
    // out of the reader before Owner can free the entry.
    IdxParse(cmop, fp, mode).run();
    // The first pass only registered names; clearing the path lets a later call in another mode
    // get past the test at the top and read the values.
    if (mode == 1) {
        norvasys_free(cmop->cmo_idx_full_name, 0, sysp(cmop), nullptr);
        cmop->cmo_idx_full_name = nullptr;
    }
}
