/*
** File names, paths, alternate paths and case-folding file access.
*/
#include "sys/porttext_path.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "sys/commutil_str.h"
#include "sys/sys_internal.h"

extern "C" {
// With 0, a path is folded below the longest host directory that exists as written, and fragments
// of alternate paths match without regard to case. With 1, the directories keep their case and
// folding starts behind the last '/', or at PARTIAL where that comes earlier.
int qelm_use_case_sensitive_path = 0;
}

/* ------------------------------------------------------------------ */
/* The file system as the wrappers reach it.                           */
/* ------------------------------------------------------------------ */

namespace {

FILE *io_fopen_default(const char *path, const char *mode) { return fopen(path, mode); }
int io_fclose_default(FILE *fp) { return fclose(fp); }
size_t io_fread_default(void *buf, size_t size, size_t n, FILE *fp) { return fread(buf, size, n, fp); }
size_t io_fwrite_default(const void *buf, size_t size, size_t n, FILE *fp) { return fwrite(buf, size, n, fp); }
char *io_fgets_default(char *buf, int n, FILE *fp) { return fgets(buf, n, fp); }
int io_fflush_default(FILE *fp) { return fflush(fp); }
int io_fseeko_default(FILE *fp, off_t offset, int whence) { return fseeko(fp, offset, whence); }
off_t io_ftello_default(FILE *fp) { return ftello(fp); }
int io_access_default(const char *path, int mode) { return access(path, mode); }
int io_stat_default(const char *path, struct stat *stp) { return stat(path, stp); }
int io_unlink_default(const char *path) { return unlink(path); }
int io_mkdir_default(const char *path, mode_t mode) { return mkdir(path, mode); }

// The entries are matched by position. io_fclose and io_fflush have the same type, so swapping
// those two would still compile.
const NORVASYS_IO kIoDefault = {io_fopen_default,  io_fclose_default, io_fread_default,  io_fwrite_default,
                                io_fgets_default,  io_fflush_default, io_fseeko_default, io_ftello_default,
                                io_access_default, io_stat_default,   io_unlink_default, io_mkdir_default};
// Never null, because norvasys_set_io puts the default table in for NULL; the wrappers call
// through it without a test.
const NORVASYS_IO *gIop = &kIoDefault;

// tolower and isupper are undefined for negative values other than EOF, which a plain char above
// 127 can be.
inline unsigned char uc(char c) { return (unsigned char)c; }

// from must not lie beyond the terminating NUL; at the NUL itself nothing is changed.
void lower_from(char *s, size_t from)
{
    for (char *p = s + from; *p; p++) *p = (char)tolower(uc(*p));
}

/* Where the case fold of buf begins when directories do not keep their
** case by the switch. The file system may keep the case of the host's
** directories while the names the engine gives (deal, update and table
** files, the directories it names below the host's) are stored in lower
** case: the longest leading directory that exists as written is the host's
** and keeps its case, and everything below it is folded. Where no such
** directory exists (a layout stored wholly in lower case, or a path the
** engine upper-cased itself), the whole path is folded. A prefix without
** an upper-case letter is the same folded or not, so only directories with
** capitals are looked up. */
size_t host_prefix_end(char *buf, bool probe)
{
    size_t first_upper = 0;
    while (buf[first_upper] && !isupper(uc(buf[first_upper]))) first_upper++;
    if (!buf[first_upper]) return 0; /* nothing to fold */
    // The lookups below may fail and set errno, although the access they serve may succeed.
    const int saved_errno = errno;
    /* A test or examination of a directory the host names itself, without
    ** a '/' behind it: the whole path is the host's. */
    const size_t len = strlen(buf);
    if (struct stat st; probe && gIop->io_stat(buf, &st) == 0 && S_ISDIR(st.st_mode)) {
        errno = saved_errno;
        return len;
    }
    size_t from = 0;
    // Goes from the last '/' to the first, so the longest existing directory wins. With
    // "/Data/Deals/ABC/X.TXT" and only "/Data/Deals" present, the lookup at index 15 fails and the
    // one at 11 succeeds; folding from 11 gives "/Data/Deals/abc/x.txt".
    for (size_t i = len; i-- > 0;) {
        if (buf[i] != '/') continue;
        // No capital stands before this '/', so the prefix is the same folded or not and needs no
        // lookup. "/data/ABC.txt" ends here with 5. A leading '/' also ends here, so the path is
        // never cut to an empty string.
        if (i <= first_upper) {
            from = i;
            break;
        }
        // buf is cut at the '/' to name the directory, and the '/' is put back before the loop
        // goes on or ends.
        buf[i] = '\0';
        struct stat st;
        const bool dir = gIop->io_stat(buf, &st) == 0 && S_ISDIR(st.st_mode);
        buf[i] = '/';
        if (dir) {
            from = i;
            break;
        }
    }
    errno = saved_errno;
    // Stays 0 for a name without a '/', which is then folded whole.
    return from;
}

/* The working copy of a path for one access: refused (errno set) when the
** path is NULL or longer than NORVA_MAX_PATH_LEN. probe: the access tests
** or examines the path (access, stat), which may be a directory of the
** host's. */
struct FoldedPath {
    // One byte more than the longest accepted path, for the NUL.
    char buf[NORVA_MAX_PATH_LEN + 1];
    bool ok = false;

    // A caller must test ok before using buf. On refusal errno is already set, so the caller can
    // return its failure value at once.
    explicit FoldedPath(const char *path, bool probe = false)
    {
        buf[0] = '\0';
        if (!path) {
            errno = EINVAL;
            return;
        }
        // Looks at no more than one character past the limit, which is enough to tell that a path
        // is too long.
        size_t n = strnlen(path, NORVA_MAX_PATH_LEN + 1);
        if (n > NORVA_MAX_PATH_LEN) {
            errno = ENAMETOOLONG;
            return;
        }
        memcpy(buf, path, n + 1);
        size_t from = 0;
        if (qelm_use_case_sensitive_path == 1) {
            // "/Data/Deals/ABC.TXT" gives from 12 and becomes "/Data/Deals/abc.txt". A path
            // without a '/' keeps from at 0 and is folded whole.
            if (const char *slash = strrchr(buf, '/')) {
                from = (size_t)(slash - buf) + 1;
                /* the partial-update directory and all below it are ours */
                if (const char *part = strstr(buf, "PARTIAL"); part && (size_t)(part - buf) < from)
                    from = (size_t)(part - buf);
            }
        } else {
            from = host_prefix_end(buf, probe);
        }
        lower_from(buf, from);
        ok = true;
    }
};

// NULL does not count as too long, so the callers deal with it separately.
bool path_too_long(const char *path) { return path && strnlen(path, NORVA_MAX_PATH_LEN + 1) > NORVA_MAX_PATH_LEN; }

// s needs no NUL at n. The block is n + 1 bytes, the size to give when it is freed.
char *copy_n(const char *s, size_t n, NORVASYS *sysp)
{
    char *p = (char *)norvasys_sizemalloc_raw((int64_t)n + 1, sysp, nullptr);
    if (!p) return nullptr;
    memcpy(p, s, n);
    p[n] = '\0';
    return p;
}

// The block size is worked out from the string, so this fits only strings that still fill their
// block exactly, as altp_saved_path does.
void free_str(char *s, NORVASYS *sysp)
{
    if (s) norvasys_free(s, (int64_t)strlen(s) + 1, sysp, nullptr);
}

/* The first occurrence of an alternate-path fragment in a path: matched
** without regard to case unless directories keep their case. The path
** itself is left as the caller wrote it, so that the directories around
** the fragment keep their case in every candidate. */
const char *find_fragment(const char *path, const char *frag)
{
    return qelm_use_case_sensitive_path ? strstr(path, frag) : strcasestr(path, frag);
}

} // namespace

// The table is not copied and must live as long as it is installed. The former table is returned
// so that the caller can put it back; NULL selects the default.
const NORVASYS_IO *norvasys_set_io(const NORVASYS_IO *tablep)
{
    const NORVASYS_IO *old = gIop;
    gIop = tablep ? tablep : &kIoDefault;
    return old;
}

const NORVASYS_IO *norvasys_io(void) { return gIop; }
const NORVASYS_IO *norvasys_io_default(void) { return &kIoDefault; }

/* ------------------------------------------------------------------ */
/* Case-folding access                                                 */
/* ------------------------------------------------------------------ */

FILE *locase_fopen(const char *path, const char *mode)
{
    FoldedPath f(path);
    if (!f.ok) return nullptr;
    if (!mode) {
        errno = EINVAL;
        return nullptr;
    }
    return gIop->io_fopen(f.buf, mode);
}

// Opens directly and not through the table, since fopen has no portable way to ask for O_NOFOLLOW.
// The open fails when the last component is a symbolic link; links among the directories are still
// followed.
FILE *locase_fopen_nofollow_w(const char *path)
{
    FoldedPath f(path);
    if (!f.ok) return nullptr;
    const int fd = open(f.buf, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return nullptr;
    FILE *fp = fdopen(fd, "w");
    // A failed fdopen does not take over the descriptor, which would otherwise stay open.
    if (!fp) close(fd);
    return fp;
}

// Creates a new file beside path and leaves its name in tmp. That name is the unfolded one, so
// later steps such as locase_rename have to fold it again to reach the same file.
FILE *locase_fopen_temp_w(const char *path, char *tmp, size_t tmpsize)
{
    if (!path || !tmp || tmpsize < 1) {
        errno = EINVAL;
        return nullptr;
    }
    // Without capitals, the suffix comes through the case fold unchanged, and two different
    // suffixes cannot fold to the same name.
    static const char kDigits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static unsigned long counter = 0;
    // The seed differs between processes and seconds; the shared counter separates calls within
    // one process and is raised atomically for use from several threads.
    unsigned long seed = (unsigned long)getpid() * 2654435761ul ^ (unsigned long)time(nullptr) ^
                         (unsigned long)(uintptr_t)&counter;
    for (int attempt = 0; attempt < 100; attempt++) {
        unsigned long x = seed + 0x9E3779B9ul * (__atomic_add_fetch(&counter, 1, __ATOMIC_RELAXED) + (unsigned long)attempt);
        char suffix[7];
        for (int i = 0; i < 6; i++, x /= 36) suffix[i] = kDigits[x % 36];
        suffix[6] = '\0';
        // snprintf returns the full length needed, so a value of tmpsize or more means the name
        // was cut. The suffix adds 10 characters: a path of 20 needs a tmp of at least 31 bytes.
        if ((size_t)snprintf(tmp, tmpsize, "%s.tmp%s", path, suffix) >= tmpsize) {
            errno = ENAMETOOLONG;
            return nullptr;
        }
        FoldedPath f(tmp);
        if (!f.ok) return nullptr;
        // O_EXCL lets the open succeed only if this call creates the file, so an existing one is
        // never overwritten.
        const int fd = open(f.buf, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a name already taken is worth another suffix; other errors would come back with
            // the next one too.
            if (errno == EEXIST) continue;
            return nullptr;
        }
        FILE *fp = fdopen(fd, "wb");
        // Removes the file just created, so that a failure leaves no empty temporary behind.
        if (!fp) {
            close(fd);
            unlink(f.buf);
        }
        return fp;
    }
    errno = EEXIST;
    return nullptr;
}

int locase_access(const char *path, int mode)
{
    // Probing lets a host directory with capitals be tested as written, even with no '/' behind
    // it.
    FoldedPath f(path, true);
    return f.ok ? gIop->io_access(f.buf, mode) : -1;
}

int locase_stat(const char *path, struct stat *stp)
{
    FoldedPath f(path, true);
    if (!f.ok) return -1;
    if (!stp) {
        errno = EINVAL;
        return -1;
    }
    return gIop->io_stat(f.buf, stp);
}

int locase_remove(const char *path)
{
    FoldedPath f(path);
    return f.ok ? gIop->io_unlink(f.buf) : -1;
}

int locase_rename(const char *from, const char *to)
{
    // Both names are folded on their own. If only the first is refused its errno survives, because
    // folding the second restores errno after its lookups. The rename itself does not go through
    // the table.
    FoldedPath f(from), t(to);
    return f.ok && t.ok ? rename(f.buf, t.buf) : -1;
}

int locase_fold_path(const char *path, char *out, size_t outsize)
{
    FoldedPath f(path);
    if (!f.ok || !out) return -1;
    // A length equal to outsize is refused as well, since the NUL needs a byte.
    if (strlen(f.buf) >= outsize) {
        errno = ENAMETOOLONG;
        return -1;
    }
    memcpy(out, f.buf, strlen(f.buf) + 1);
    return 0;
}

FILE *norva_fopen(const char *path, const char *mode) { return locase_fopen(path, mode); }
int norva_access(const char *path, int mode) { return locase_access(path, mode); }

/* ------------------------------------------------------------------ */
/* Checked open and close                                              */
/* ------------------------------------------------------------------ */

FILE *norvasys_chkfopen(const char *path, const char *mode, const char *purpose, NORVASYS *sysp,
                        NORVASYS_ERRFCN errfcn)
{
    FILE *fp = locase_fopen(path, mode);
    if (fp) return fp;
    std::string msg;
    // Only the first 200 characters of such a path are quoted. append reads exactly that many
    // without looking for a NUL, and relies on the path being longer than NORVA_MAX_PATH_LEN.
    if (path_too_long(path)) {
        msg = "Unable to open file ";
        msg.append(path, 200);
        msg += "... for ";
        msg += purpose ? purpose : "";
        msg += ": path longer than " + std::to_string(NORVA_MAX_PATH_LEN) + " characters";
    } else {
        msg = std::string("Unable to open file ") + (path ? path : "(null)") + " for " + (purpose ? purpose : "");
    }
    // If the error function returns, so does this call, and the caller has to handle NULL.
    norvasys_errdie(msg.c_str(), sysp, errfcn);
    return nullptr;
}

// Clears the caller's pointer, so a second call does nothing.
void chkfclose(FILE **fpp)
{
    if (!fpp || !*fpp) return;
    gIop->io_fclose(*fpp);
    *fpp = nullptr;
}

/* ------------------------------------------------------------------ */
/* Directory strings                                                   */
/* ------------------------------------------------------------------ */

int norvasys_is_directory_separator(int c) { return c == '/'; }

// The result points into path, at the leftmost '/' when first is nonzero and otherwise at the
// rightmost.
char *norvasys_locate_directory_separator(const char *path, int first)
{
    if (!path) return nullptr;
    return const_cast<char *>(first ? strchr(path, '/') : strrchr(path, '/'));
}

// With add, *dirpp may be replaced by a new block and the old one freed, so it must come from the
// system allocator and other pointers to it become invalid. Without add, the string is changed in
// place.
char *norvasys_fix_directory(char **dirpp, int add, NORVASYS *sysp, void *ignored)
{
    (void)ignored;
    if (!dirpp) return nullptr;
    char *d = *dirpp;
    // An empty directory stays empty; adding a '/' would turn it into the root.
    if (!d || !*d) return d;
    size_t n = strlen(d);
    if (add) {
        if (d[n - 1] == '/' || d[n - 1] == ':') return d;
        char *nd = (char *)norvasys_sizemalloc_raw((int64_t)n + 2, sysp, nullptr);
        // The old string stays in place without its '/'; norvasys_make_filename looks at the last
        // character to notice this.
        if (!nd) return d;
        memcpy(nd, d, n);
        nd[n] = '/';
        nd[n + 1] = '\0';
        norvasys_free(d, (int64_t)n + 1, sysp, nullptr);
        *dirpp = nd;
        return nd;
    }
    if (d[n - 1] == '/') d[n - 1] = '\0';
    return d;
}

// "in out" gives "in" and "out", and "a b c" gives "a" and "b c". Without a blank both results are
// copies of the whole text. The caller gets both strings or neither.
void norvasys_split_directories(char *text, char **firstpp, char **secondpp, NORVASYS *sysp, void *ignored)
{
    (void)ignored;
    if (firstpp) *firstpp = nullptr;
    if (secondpp) *secondpp = nullptr;
    if (!text || !firstpp || !secondpp) return;
    truncstr(text);
    const char *blank = strchr(text, ' ');
    const char *rest = text;
    size_t firstlen = strlen(text);
    if (blank) {
        firstlen = (size_t)(blank - text);
        rest = blank;
        while (*rest == ' ') rest++;
    }
    // The holder frees the first copy if the second cannot be made; release hands it over only
    // once both exist.
    norva::SysBlock first(copy_n(text, firstlen, sysp), (int64_t)firstlen + 1, sysp);
    if (!first.get()) return;
    char *second = norvasys_cpymalloc(rest, sysp, nullptr);
    if (!second) return;
    *firstpp = (char *)first.release();
    *secondpp = second;
}

// Returns text itself when it has no lower-case letter, otherwise a new upper-case copy. The
// caller must compare the pointers to know whether there is a block to free.
char *norvasys_upcase_maybe_cpymalloc(const char *text, NORVASYS *sysp)
{
    if (!text) return nullptr;
    bool lower = false;
    for (const char *p = text; *p; p++)
        if (*p >= 'a' && *p <= 'z') {
            lower = true;
            break;
        }
    if (!lower) return const_cast<char *>(text);
    char *copy = norvasys_cpymalloc(text, sysp, nullptr);
    upcasestr(copy);
    return copy;
}

/* ------------------------------------------------------------------ */
/* File names and directories                                          */
/* ------------------------------------------------------------------ */

char *norvasys_make_filename(char **dirpp, const char *name, const char *ext, const char *subdir, int yearflag,
                             int year, NORVASYS *sysp)
{
    if (!name) name = "";
    if (!ext) ext = "";
    const bool have_sub = subdir && *subdir;
    std::string sub = have_sub ? subdir : "";
    // With the switch on, the later fold leaves directories alone, so the subdirectory has to be
    // lowered here.
    if (qelm_use_case_sensitive_path && have_sub)
        for (char &c : sub) c = (char)tolower(uc(c));

    // A '*' at the end of the directory asks for the year behind the file name instead of a year
    // directory. It is removed from the caller's own string.
    bool star = false;
    if (dirpp && *dirpp && **dirpp) {
        size_t n = strlen(*dirpp);
        if ((*dirpp)[n - 1] == '*') {
            (*dirpp)[n - 1] = '\0';
            star = true;
        }
    }
    const char *dir = dirpp ? norvasys_fix_directory(dirpp, 1, sysp, nullptr) : nullptr;
    if (dir && *dir) {
        char last = dir[strlen(dir) - 1];
        if (last != '/' && last != ':') return nullptr; /* the '/' could not be added */
    }

    std::string dpart = dir ? dir : "";
    if (have_sub) dpart += sub + '/';

    std::string out;
    char yearbuf[16];
    snprintf(yearbuf, sizeof yearbuf, "%04d", year);
    if (!yearflag) {
        out = dpart + name + "." + ext;
    } else if (!star) {
        std::string d = dpart;
        if (!d.empty() && d.back() == '/') d.pop_back();
        if (d.empty()) d = ".";
        out = d + '/' + yearbuf + '/' + name + "." + ext;
    } else {
        out = dpart + name + "." + ext + "." + yearbuf;
    }
    return norvasys_cpymalloc(out.c_str(), sysp, nullptr);
}

int norvasys_try_mkdirs(const char *path, NORVASYS *sysp)
{
    (void)sysp;
    if (!path) return -1;
    if (path_too_long(path)) {
        errno = ENAMETOOLONG;
        return -1;
    }
    /* The chain is made as the wrappers will fold the path that opens the
    ** file in it, so that the two agree. */
    char buf[NORVA_MAX_PATH_LEN + 1];
    snprintf(buf, sizeof buf, "%s", path);
    if (qelm_use_case_sensitive_path != 1) lower_from(buf, host_prefix_end(buf, false));
    // Each '/' ends one directory to make, parents first. "/out/run/x.txt" tries "/out" and then
    // "/out/run"; what follows the last '/' is taken as the file name and not made.
    for (size_t i = 0; buf[i]; i++) {
        if (buf[i] != '/') continue;
        // Passes over a leading '/', which would leave an empty name, and a first component of one
        // character such as '.'.
        if (i > 1) {
            buf[i] = '\0';
            gIop->io_mkdir(buf, 0777); /* existing directories included: ignored */
            buf[i] = '/';
        }
    }
    // Means only that the path was walked; a directory that could not be made shows when the file
    // is opened.
    return 0;
}

// Leaves the file at its start, not where it was, so it belongs before any reading.
int64_t file_length(FILE *fp)
{
    if (!fp) return -1;
    if (gIop->io_fseeko(fp, 0, SEEK_END) != 0) return -1;
    off_t len = gIop->io_ftello(fp);
    if (gIop->io_fseeko(fp, 0, SEEK_SET) != 0 || len < 0) return -1;
    return (int64_t)len;
}

/* ------------------------------------------------------------------ */
/* Output                                                              */
/* ------------------------------------------------------------------ */

int norvasys_fm_printf(FILE *fp, char **cursorp, const char *text, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    if (!text) text = "";
    size_t n = strlen(text);
    int rc = 0;
    if (fp) {
        size_t written = n ? gIop->io_fwrite(text, 1, n, fp) : 0;
        // Flushing on each call brings out a failed write, such as on a full disk, here and not at
        // the close.
        int flushed = gIop->io_fflush(fp);
        if (written != n || flushed != 0 || ferror(fp)) {
            norvasys_errdie("fail to write to a file", sysp, errfcn);
            rc = 1;
        }
    }
    // The room is not known here: the caller must provide strlen(text) + 1 bytes. The cursor stops
    // on the NUL, so the next text overwrites it and "ab" followed by "cd" reads "abcd".
    if (cursorp && *cursorp) {
        memcpy(*cursorp, text, n + 1);
        *cursorp += n;
    }
    return rc;
}

/* ------------------------------------------------------------------ */
/* Alternate paths                                                     */
/* ------------------------------------------------------------------ */

ALT_PATH *norvasys_alt_path_init2(ALT_PATH *altp, char *frag, const char *const *list, int listmode,
                                  NORVASYS *sysp)
{
    // A new block is relied on to be zero-filled: null fragments mark free slots, and the null
    // buffers are allocated when first needed.
    if (!altp) {
        altp = (ALT_PATH *)norvasys_sizemalloc_exact((int64_t)sizeof(ALT_PATH), sysp, nullptr);
        if (!altp) return nullptr;
    }
    altp->altp_listmode = listmode;
    if (!frag) return altp;
    // Changes the caller's string in place. The fragment and its list are stored by pointer, so
    // both must outlive the ALT_PATH, which does not free them.
    if (!qelm_use_case_sensitive_path) upcasestr(frag);
    for (int i = 0; i < NORVA_ALT_PATH_MAX_FRAGS; i++)
        if (!altp->altp_frags[i]) {
            altp->altp_frags[i] = frag;
            altp->altp_lists[i] = list;
            break;
        }
    return altp;
}

// Builds the candidate for one list entry by replacing the first occurrence of frag: "/a/OLD/x"
// with "/OLD/" and "/new/" gives "/a/new/x". The result lies in the work buffer, belongs to altp
// and is overwritten by the next candidate.
char *norvasys_alt_path_one(ALT_PATH *altp, const char *path, const char *frag, const char *const *list, int idx,
                            NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    if (!altp || !path || !frag || !list || idx < 0) return nullptr;
    // idx may lie past the end of the list, so the entries before it are checked for the NULL that
    // ends it.
    for (int i = 0; i < idx; i++)
        if (!list[i]) return nullptr;
    const char *entry = list[idx];
    if (!entry) return nullptr;

    /* A conditional entry is ":" NUL suffix NUL replacement. */
    const char *repl = entry;
    if (entry[0] == ':' && entry[1] == '\0') {
        const char *suffix = entry + 2;
        repl = suffix + strlen(suffix) + 1;
        // List mode passes over the suffix condition and uses the replacement in any case.
        if (!altp->altp_listmode) {
            size_t plen = strlen(path), slen = strlen(suffix);
            // The length test comes first, since a longer suffix would put the comparison before
            // the start of path.
            if (slen > plen || strcmp(path + plen - slen, suffix) != 0) return nullptr;
        }
    }
    const char *at = find_fragment(path, frag);
    if (!at) return nullptr;

    const size_t plen = strlen(path), rlen = strlen(repl);
    // Put together apart from the work buffer, because path may point into that buffer.
    std::string cand(path, (size_t)(at - path));
    cand += repl;
    cand += at + strlen(frag);

    /* Remember the step before the work buffer changes: path may be it. */
    if (altp->altp_listmode) {
        if (path != altp->altp_saved_path) {
            /* the caller's error function serves this routine's allocations */
            char *saved = (char *)norvasys_sizemalloc_raw((int64_t)plen + 1, sysp, errfcn);
            if (!saved) return nullptr;
            memcpy(saved, path, plen + 1);
            free_str(altp->altp_saved_path, sysp);
            altp->altp_saved_path = saved;
        }
        // norvasys_alt_path_fcn2 goes on from these at the next index, always applied to the saved
        // path and not to the last candidate.
        altp->altp_saved_frag = frag;
        altp->altp_saved_list = list;
        altp->altp_saved_idx = idx;
    }

    // The removed fragment is not subtracted, so this is an upper bound. Lengths 50 and 20 ask for
    // 71 bytes and allocate 170; the spare room saves growing again for slightly longer
    // candidates.
    if ((int64_t)plen + (int64_t)rlen + 1 > altp->altp_bufcap) {
        int64_t cap = (int64_t)plen + (int64_t)rlen + 100;
        // altp_bufcap is an int and could not hold a larger size.
        if (cap > INT_MAX) return nullptr;
        char *buf = (char *)norvasys_sizemalloc_raw(cap, sysp, errfcn);
        if (!buf) return nullptr;
        if (altp->altp_buf) norvasys_free(altp->altp_buf, altp->altp_bufcap, sysp, nullptr);
        altp->altp_buf = buf;
        altp->altp_bufcap = (int)cap;
    }
    memcpy(altp->altp_buf, cand.c_str(), cand.size() + 1);
    return altp->altp_buf;
}

// Outside list mode, returns path itself if it exists, else the first candidate that does, else
// NULL. In list mode nothing is tested: each call returns one candidate, and passing that same
// pointer back asks for the next.
char *norvasys_alt_path_fcn2(ALT_PATH *altp, char *path, void *unused1, void *unused2, NORVASYS *sysp,
                             NORVASYS_ERRFCN errfcn)
{
    (void)unused1;
    (void)unused2;
    if (!altp || !path) return nullptr;
    if (!altp->altp_listmode) {
        if (locase_access(path, F_OK) == 0) return path;
    } else if (path == altp->altp_buf && altp->altp_saved_path) {
        // The walk stays in the list where it began and gives NULL at its end; lists of other
        // fragments are not taken up.
        return norvasys_alt_path_one(altp, altp->altp_saved_path, altp->altp_saved_frag, altp->altp_saved_list,
                                     altp->altp_saved_idx + 1, sysp, errfcn);
    }
    // Slots are filled from the front, so the first empty one ends the search.
    for (int i = 0; i < NORVA_ALT_PATH_MAX_FRAGS && altp->altp_frags[i]; i++) {
        const char *frag = altp->altp_frags[i];
        const char *const *list = altp->altp_lists[i];
        if (!list || !find_fragment(path, frag)) continue;
        for (int j = 0; list[j]; j++) {
            char *cand = norvasys_alt_path_one(altp, path, frag, list, j, sysp, errfcn);
            if (!cand) continue;
            if (altp->altp_listmode) return cand;
            if (locase_access(cand, F_OK) == 0) return cand;
        }
    }
    return nullptr;
}

// Frees the work buffer with its recorded capacity and the saved path with its string length,
// before the block that holds both pointers.
void Norvasys_alt_path_free(ALT_PATH **altpp, NORVASYS *sysp)
{
    if (!altpp || !*altpp) return;
    ALT_PATH *altp = *altpp;
    if (altp->altp_buf) norvasys_free(altp->altp_buf, altp->altp_bufcap, sysp, nullptr);
    free_str(altp->altp_saved_path, sysp);
    norvasys_free(altp, (int64_t)sizeof(ALT_PATH), sysp, nullptr);
    *altpp = nullptr;
}
