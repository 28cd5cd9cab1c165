/*
** The completeness check of an installed deal database against its status
** list, its report rows, and the one-call form for hosts.
*/
#include <sys/stat.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <new>
#include <string>

#include "engine/dealdb/cmodbinf.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelmsubs.h"
#include "recfile/datapipe.h"
#include "sys/cmodates.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"
#include "sys/porttext_sig.h"

namespace {

// vltchk_print indexes this table directly with the error code, so its order must follow the
// QELMVLTCHK_ERR_ values. The two signature errors share one label; the text at the end of the
// report row tells them apart.
const char *const kErrTypeNames[] = {"DATETIME", "SIZE", "SIGNATURE", "SIGNATURE", "MISSING", "REMOVE", "UNKNOWN"};

/* The report's own format header; each line exactly so, trailing blanks
** included. */
const char *const kReportHeader[] = {
    "! VAULTCHK.RPT           ",
    "=N_DATA_FIELDS     20     ",
    "=MAX_RECORD_LENGTH 2000   ",
    "=END_WITH_NEWLINE         ",
    "=SOFT_FLDPOS              ",
    "=FORMAT                   ",
    " SNAME_______ SPOSMARK EPOSMARK REPTYPE_    ",
    " FNAME        \"\"       \"|\"      CHAR        ",
    " ERRTYPE      \"|\"      \"|\"      CHAR        ",
    " ERRMESSAGE   \"|\"      \"|\"      CHAR        ",
};

/* A copy of a directory text trimmed of trailing white space, with a
** trailing '/' added (add 1) or one removed (add 0). */
std::string fixed_directory(const char *path, int add)
{
    // A NULL path is handled as an empty text. The work is done on a heap copy because
    // norvasys_fix_directory takes the address of the pointer and may put a new block there.
    char *p = norvasys_cpymalloc(path ? path : "", nullptr, qelm_entry_errfcn);
    if (!p) throw std::bad_alloc();
    auto release = [](char *q) { norvasys_free(q, (int64_t)strlen(q) + 1, nullptr, nullptr); };
    std::unique_ptr<char, decltype(release)> hold(p, release);
    truncstr(p);
    const size_t n = strlen(p);
    // The guard lets go before the call, since the old block may be replaced and freed inside it.
    // Whatever pointer comes back is then put under the guard again.
    p = hold.release();
    norvasys_fix_directory(&p, add, nullptr, nullptr);
    hold.reset(p);
    /* Adding the '/' takes a new block; when that fails the text comes back
    ** unchanged, and the list's name would run into its directory. */
    if (add && n > 0 && p[n - 1] != '/' && p[n - 1] != ':' && strlen(p) == n) throw std::bad_alloc();
    return std::string(p);
}

// Takes its argument by value, so the caller's text keeps its case while the copy is changed in
// place.
std::string lowered(std::string s)
{
    locasestr(s.data());
    return s;
}

/* The text after the first '=', or NULL when there is none. */
const char *after_eq(const char *text)
{
    // Only the first '=' counts. "SIZE=120" gives "120", while "SIZE=" gives an empty text and not
    // NULL; the callers treat these two outcomes differently.
    const char *e = text ? strchr(text, '=') : nullptr;
    return e ? e + 1 : nullptr;
}

/* A relative path below the cdi or cdu directory, as the list gives it after
** "=cmo_cdi" or "=cmo_cdu": a separator, then a path that is not absolute
** and has no ".." segment, so that no listed name reaches outside the
** database. (Separators may be '/' or '\'.) */
bool safe_listed_remainder(const char *rem)
{
    // Expects the text right behind the eight characters of "=cmo_cdi" or "=cmo_cdu". A name such
    // as "cmo_cdux/a" fails here because an 'x' stands where the separator must be.
    if (rem[0] != '/' && rem[0] != '\\') return false;
    rem++;
    // An empty remainder or a second separator is refused, so "/" and "//etc" both fail.
    if (rem[0] == '\0' || rem[0] == '/' || rem[0] == '\\') return false;
    const char *seg = rem;
    for (const char *p = rem;; p++) {
        // The end of the text closes a segment just as a separator does, so a trailing ".." is
        // caught as well. "/a/../b" fails on its second segment, while "/a/..b" passes because
        // that segment has three characters.
        if (*p == '/' || *p == '\\' || *p == '\0') {
            if (p - seg == 2 && seg[0] == '.' && seg[1] == '.') return false;
            if (*p == '\0') break;
            seg = p + 1;
        }
    }
    return true;
}

/* " MM/DD/YY hh:mm " of a time in local time; false when it has none. */
bool format_time(time_t t, char *buf, size_t cap)
{
    struct tm tmv;
    if (!localtime_r(&t, &tmv)) return false;
    // The result is always 16 characters for a four-digit year, which the report columns rely on.
    // tm_year counts from 1900, so 2024 is held as 124 and printed as 24.
    snprintf(buf, cap, " %02d/%02d/%02d %02d:%02d ", tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_year % 100, tmv.tm_hour,
             tmv.tm_min);
    return true;
}

// The progress dots carry no newline, so without a flush they could stay in the output buffer
// until the run is over.
void flush_console() { fflush(stdout); }

// Owns the open status list, so that every return from vltchk_run closes it. It may hold NULL when
// the open failed, and it cannot be copied because two owners would close the same pipe twice.
class ListPipe {
public:
    explicit ListPipe(DATAPIPE *dpp) : dpp_(dpp) {}
    ~ListPipe()
    {
        if (dpp_) dp_close_datapipe(&dpp_);
    }
    ListPipe(const ListPipe &) = delete;
    ListPipe &operator=(const ListPipe &) = delete;
    DATAPIPE *get() const { return dpp_; }

private:
    DATAPIPE *dpp_;
};

// Owns the report stream in the same way. In vltchk_run it is declared after the list, so it is
// closed first.
class ReportFile {
public:
    explicit ReportFile(FILE *fp) : fp_(fp) {}
    ~ReportFile() { chkfclose(&fp_); }
    ReportFile(const ReportFile &) = delete;
    ReportFile &operator=(const ReportFile &) = delete;
    FILE *get() const { return fp_; }

private:
    FILE *fp_;
};

// Checks the installed files against the status list in one pass and writes a report row for each
// finding. Findings alone do not change the return value: 0 means that the list was read through
// to its end mark, and the number of findings is left in qelmvltchk_err_file_cnt. Both counters
// are cleared first, so a return before the record loop leaves them at 0.
int vltchk_run(QELMVLTCHK *vcp)
{
    const int verbose = vcp->qelmvltchk_verbose;
    vcp->qelmvltchk_err_file_cnt = 0;
    vcp->qelmvltchk_remove_cnt = 0;

    /* 1. Cut-off: the first day of the month months-back months ago. */
    int64_t cutoff = addmo_yyyymmdd(today_yyyymmdd(), -vcp->qelmvltchk_months_back);
    // Replaces the day by 01. With one month back, 20240315 becomes 20240215 and then 20240201, so
    // the whole of February stays in the check.
    cutoff = cutoff / 100 * 100 + 1;

    /* 2. The status list, with its format inside. */
    const char *qa_path = vcp->qelmvltchk_qa_path ? vcp->qelmvltchk_qa_path : vcp->qelmvltchk_cdu_path;
    // The directory comes back with its trailing '/', so the file name can be added directly.
    // Without a path of its own the list is looked for in the cdu directory.
    std::string qa_name = fixed_directory(qa_path, 1) + (vcp->qelmvltchk_qa_fn ? vcp->qelmvltchk_qa_fn : "");
    // The list is named as its own format source, since its field layout stands at the top of the
    // same file.
    ListPipe list(dp_open_datapipe(qa_name.c_str(), DP_DATA_READ, qa_name.c_str(), DP_FMT_IN_DATA, nullptr, vcp));
    DATAPIPE *dpp = list.get();
    if (!dpp) {
        if (verbose) printf("\nCannot open %s  \n", qa_name.c_str());
        return QELMVLTCHK_NO_QAFILE;
    }

    /* 3. Its fields. */
    const int fname_fld = dp_fldname_to_fldno(dpp, "FNAME");
    const int size_fld = dp_fldname_to_fldno(dpp, "SIZE");
    const int utc_fld = dp_fldname_to_fldno(dpp, "UTC");
    // These three fields are required. SIGNATURE is looked up later and may be absent; its
    // negative field number then means that no file has a listed signature.
    if (fname_fld < 0 || size_fld < 0 || utc_fld < 0) {
        if (verbose) printf("\nCan't find field FNAME or SIZE or UTC in %s  \n", qa_name.c_str());
        return QELMVLTCHK_BAD_QAFILE;
    }

    /* 4. The list's own signature. */
    if (vcp->qelmvltchk_sig_mode != 0 && norva_validate_file_signature(qa_name.c_str(), 0) != NORVA_SIGNATURE_GOOD) {
        if (verbose) printf("\n\nBad or missing Signature in file %s  \n", qa_name.c_str());
        return QELMVLTCHK_BAD_QAFILE;
    }

    /* 5. */
    const int sig_fld = dp_fldname_to_fldno(dpp, "SIGNATURE");

    /* 6. The database directories. */
    std::string cdi = fixed_directory(vcp->qelmvltchk_cdi_path, 0);
    // Both directories are kept without a trailing '/', because the part taken from the list
    // brings its own separator: "/db/cdu" and "/2402/a.dat" join to "/db/cdu/2402/a.dat".
    std::string cdu = fixed_directory(vcp->qelmvltchk_cdu_path, 0);
    /* The host's directories are taken as written: only the names the
    ** list gives below them are lower-cased (unless the case is kept). */
    for (const std::string *dirp : {&cdi, &cdu}) {
        struct stat st;
        int rc = locase_stat(dirp->c_str(), &st);
        if (rc != 0) {
            if (verbose) printf("\nProblems accessing %s. Return value of %d  \n", dirp->c_str(), rc);
            return QELMVLTCHK_NO_INPDIR;
        }
    }

    /* 7. The report. */
    std::string rpt_name = fixed_directory(vcp->qelmvltchk_rpt_path ? vcp->qelmvltchk_rpt_path : ".", 0) + "/" +
                           (vcp->qelmvltchk_rpt_fn ? vcp->qelmvltchk_rpt_fn : "");
    // Opening for writing empties an earlier report. This comes after the checks on the list and
    // the directories, so a run that fails on those leaves the old report as it was.
    ReportFile report(locase_fopen(rpt_name.c_str(), "w"));
    FILE *rpt = report.get();
    if (!rpt) {
        if (verbose) printf("\nCannot open report file %s.\n", rpt_name.c_str());
        return QELMVLTCHK_NO_RPTFILE;
    }

    /* 8. Its header and titles. */
    for (size_t k = 0; k < sizeof kReportHeader / sizeof kReportHeader[0]; k++)
        fprintf(rpt, k ? "\n%s" : "%s", kReportHeader[k]);
    // From here on the newline stands in front of each line, as in vltchk_print, so the pieces
    // follow one another without blank lines between them.
    fprintf(rpt, "\n!\n!               STATUS REPORT                    \n!         Comparison of Your Norva Database in");
    fprintf(rpt, "\n!       ===> %s <=== & ===> %s <===                    \n!         to ", cdi.c_str(), cdu.c_str());
    fprintf(rpt, "\n!       ===> %s <=== status file.", qa_name.c_str());
    if (verbose) {
        printf("       Norva Database Completeness Checking Program\n");
        printf("       --------------------------------------------\n");
        printf("\n   Comparing  ===> %s <=== and ===> %s <=== to", cdi.c_str(), cdu.c_str());
        printf("\n              ===> %s <===  status file.\n", qa_name.c_str());
        printf("\n   Please wait.  Working...");
        flush_console();
    }

    /* 9. The library version against the distribution's. */
    if (vcp->qelmvltchk_check_ver) {
        // This runs before any record is read, so whatever it writes to the report stands between
        // the titles and the first row.
        std::string vername = cdu + "/" + (vcp->qelmvltchk_verinfo_fn ? vcp->qelmvltchk_verinfo_fn : "");
        cm_pars_version_info_file(vername.c_str(), 0, verbose, nullptr, nullptr, 0, rpt);
    }

    /* 10. */
    dp_seek_datapipe(dpp, 0, 0);
    // rows is both the count of findings and the row number given to vltchk_print, which writes
    // the column titles at row 0. It must therefore start at 0 and go up with each printed row.
    int rows = 0, removes = 0, result = 0;
    bool end_seen = false;
    int64_t recno = 0;

    /* 11. The records. */
    while (dp_read_datapipe(dpp) == DP_READ_OK) {
        // One dot is shown for every 100 records, counting from the first record of the list.
        if (verbose && recno % 100 == 0) {
            printf(".");
            flush_console();
        }
        recno++;
        const char *fname = dp_get_strval(dpp, fname_fld);
        if (!fname) {
            if (verbose) printf("\nBad field format:: (empty):: in %s  \n", qa_name.c_str());
            result = QELMVLTCHK_BAD_QAFILE;
            break;
        }
        const bool is_remove = strncmp(fname, "remove=", 7) == 0;
        // Records of other kinds are passed over without an error. Both accepted prefixes end in
        // '=', so the search for '=' further down cannot come back empty.
        if (!is_remove && strncmp(fname, "file=", 5) != 0) continue;
        // The end mark shows that the list arrived whole. Reading goes on after it; only its
        // absence is reported, once the loop is done.
        if (strncmp(fname, "file=END", 8) == 0) {
            end_seen = true;
            continue;
        }
        if (is_remove && !vcp->qelmvltchk_removals) continue;

        // For "file=cmo_cdu/2402/a.dat", eq points at "=cmo_cdu/2402/a.dat", eq + 8 at
        // "/2402/a.dat" and eq + 9 at "2402/a.dat".
        const char *eq = strchr(fname, '=');
        const bool is_cdi = strncmp(eq, "=cmo_cdi", 8) == 0;
        const bool is_cdu = strncmp(eq, "=cmo_cdu", 8) == 0;
        // The remainder is looked at only when one of the two prefixes matched, which guarantees
        // that eq + 8 lies inside the text. A bad name ends the whole run instead of being
        // skipped.
        if ((!is_cdi && !is_cdu) || !safe_listed_remainder(eq + 8)) {
            if (verbose) printf("\nBad field format:: %s :: in %s  \n", fname, qa_name.c_str());
            result = QELMVLTCHK_BAD_QAFILE;
            break;
        }
        const char *sub = eq + 9; /* past "=cmo_cdu" and one separator */
        if (is_cdu && !vcp->qelmvltchk_flash && strncmp(sub, "flash", 5) == 0) continue;

        std::string listed_rest = eq + 8;
        if (!vcp->qelmvltchk_keep_case) listed_rest = lowered(listed_rest);
        std::string path = (is_cdi ? cdi : cdu) + listed_rest;
        // Stays -1 for names outside mbspools; otherwise it holds the number of separators in the
        // name. "mbspools/1998/a.dat" gives 2. The month filter uses it to tell year directories
        // from month directories.
        int pool_seps = -1;
        if (strncmp(sub, "mbspools", 8) == 0) {
            pool_seps = 0;
            for (const char *p = sub; *p; p++)
                if (*p == '/' || *p == '\\') pool_seps++;
        }
        // Done before the last separator is searched, so that names listed with '\' are split and
        // opened in the same way.
        for (char &c : path)
            if (c == '\\') c = '/';
        const size_t last_sep = path.rfind('/');

        /* Month filter of dated update directories. */
        if (is_cdu && last_sep != std::string::npos && last_sep >= 5 && last_sep - 5 > 0 && path[last_sep - 5] == '/') {
            // d points at the four characters of the directory that directly holds the file. In
            // "/db/cdu/2402/a.dat" that is "2402".
            const char *d = path.c_str() + last_sep - 4;
            bool digits = true;
            for (int k = 0; k < 4; k++) digits = digits && d[k] >= '0' && d[k] <= '9';
            if (digits) {
                int n = (d[0] - '0') * 1000 + (d[1] - '0') * 100 + (d[2] - '0') * 10 + (d[3] - '0');
                // Near the top of mbspools the four digits are a year, taken as its December: 1998
                // becomes 19981201 and then 9812, so a year's directory is kept as long as its
                // last month is in range. Everywhere else, deeper pool directories included, the
                // digits are already YYMM.
                int yymm = pool_seps >= 0 && pool_seps <= 2 ? (int)conv_yyyymmdd_to_yymm((int64_t)n * 10000 + 1201) : n;
                // With a cut-off of 20240201, directory 2401 is skipped and 2402 is checked.
                // Removal records pass through this filter too.
                if (conv_yymm_to_yyyymmdd(yymm) < cutoff) continue;
            }
        }

        const char *size_text = dp_get_strval(dpp, size_fld);
        const char *utc_text = dp_get_strval(dpp, utc_fld);
        if (!size_text || !utc_text) {
            if (verbose) printf("\nBad field format:: (empty):: in %s  \n", qa_name.c_str());
            result = QELMVLTCHK_BAD_QAFILE;
            break;
        }
        const char *size_val = after_eq(size_text);
        const char *utc_val = after_eq(utc_text);
        if (!size_val || !utc_val) {
            // Shows the field that lacks its '='; when both do, the size field is shown.
            if (verbose) printf("\nBad field format:: %s :: in %s  \n", size_val ? utc_text : size_text, qa_name.c_str());
            result = QELMVLTCHK_BAD_QAFILE;
            break;
        }
        const long list_size = strtol(size_val, nullptr, 10);
        const time_t list_time = (time_t)strtoll(utc_val, nullptr, 10);
        bool has_sig = false;
        uint64_t list_sig = 0;
        if (sig_fld >= 0) {
            const char *sig_text = dp_get_strval(dpp, sig_fld);
            if (sig_text) {
                // A missing field value or nothing after the '=' means that the list gives no
                // signature for this file. Only a text without any '=' is a format error.
                const char *sig_val = after_eq(sig_text);
                if (!sig_val) {
                    if (verbose) printf("\nBad field format:: %s :: in %s  \n", sig_text, qa_name.c_str());
                    result = QELMVLTCHK_BAD_QAFILE;
                    break;
                }
                if (*sig_val) {
                    has_sig = true;
                    list_sig = strtoull(sig_val, nullptr, 10);
                }
            }
        }

        // The report shows the name as the list has it, with cmo_cdi or cmo_cdu in front and its
        // case unchanged, not the path that was opened.
        const char *listed = eq + 1;
        struct stat st;
        if (locase_stat(path.c_str(), &st) != 0) {
            // A file listed for removal that is already gone needs no row. For a missing file the
            // time and size on disk are passed as 0.
            if (!is_remove) vltchk_print(rpt, rows++, listed, list_time, 0, list_size, 0, QELMVLTCHK_ERR_MISSING);
            continue;
        }
        const long file_size = (long)st.st_size;
        const time_t file_time = st.st_mtime;
        // A file to be removed that is still there counts in both totals and goes through none of
        // the tests below.
        if (is_remove) {
            vltchk_print(rpt, rows++, listed, list_time, file_time, list_size, file_size, QELMVLTCHK_ERR_REMOVE);
            removes++;
            continue;
        }
        // A value of -1 means no finding so far. Each later test runs only while it stays
        // negative, so a file gets at most one row, for the first failure in the order size,
        // signature, time.
        int err = -1;
        if (vcp->qelmvltchk_check_size && list_size != file_size) err = QELMVLTCHK_ERR_SIZE;
        if (err < 0 && vcp->qelmvltchk_sig_mode == 1 && has_sig) {
            // Mode 1 looks only at files with a listed signature and passes that value to the
            // validation.
            int v = norva_validate_file_signature(path.c_str(), list_sig);
            if (v == NORVA_SIGNATURE_BAD) err = QELMVLTCHK_ERR_BAD_SIGNATURE;
            if (v == NORVA_SIGNATURE_MISSING) err = QELMVLTCHK_ERR_NO_SIGNATURE;
        }
        if (err < 0 && vcp->qelmvltchk_sig_mode == 2) {
            // Mode 2 validates every file without passing the listed value. A file that carries no
            // signature is a finding only when the list says it should have one.
            int v = norva_validate_file_signature(path.c_str(), 0);
            if (v == NORVA_SIGNATURE_BAD) err = QELMVLTCHK_ERR_BAD_SIGNATURE;
            if (v == NORVA_SIGNATURE_MISSING && has_sig) err = QELMVLTCHK_ERR_NO_SIGNATURE;
        }
        // Mode 0 reports only files that are too old, with a slack of two hours and one minute. A
        // file 7200 seconds older than listed passes, one 7261 seconds older does not, and a newer
        // file always passes.
        if (err < 0 && vcp->qelmvltchk_time_mode == 0 && file_time < list_time - 7260) err = QELMVLTCHK_ERR_DATETIME;
        if (err < 0 && vcp->qelmvltchk_time_mode == 1) {
            long long d = llabs((long long)file_time - (long long)list_time);
            // Mode 1 works in both directions and accepts differences within a minute of zero, one
            // or two hours. 3600 seconds passes, while 1800 seconds is reported.
            bool ok = d <= 60 || (d >= 3540 && d <= 3660) || (d >= 7140 && d <= 7260);
            if (!ok) err = QELMVLTCHK_ERR_DATETIME;
        }
        if (err >= 0) vltchk_print(rpt, rows++, listed, list_time, file_time, list_size, file_size, err);
    }

    /* 12. */
    if (result == 0 && !end_seen) {
        if (verbose) printf("\n\nQA File :: %s :: is incomplete - no last line in the file. \n", qa_name.c_str());
        // The missing end mark adds one to the count but writes no row to the report.
        rows++;
        result = QELMVLTCHK_BAD_QAFILE;
    }
    if (verbose) {
        if (rows > 0) {
            printf("\n\nSee results in ===> %s <=== file.\n", rpt_name.c_str());
            printf("\nNumber of missing or outdated files %s: %d\n", removes > 0 ? "or files to be removed" : " ", rows);
        } else {
            printf("\nYou have all the files we have sent.");
        }
        flush_console();
    }

    /* 13. The list and the report close with their guards. */
    vcp->qelmvltchk_err_file_cnt = rows;
    vcp->qelmvltchk_remove_cnt = removes;
    return result;
}

} // namespace

namespace {

/* A new check record with the defaults (raises on out of memory). */
QELMVLTCHK *vltchk_new(const char *cdi_path, const char *cdu_path)
{
    // The record keeps the path pointers it is given and does not copy the texts, so the caller
    // must keep them alive for as long as the record is used. The defaults turn on all the checks,
    // with the strict time comparison.
    QELMVLTCHK *vcp = (QELMVLTCHK *)norvasys_sizemalloc_exact(sizeof(QELMVLTCHK), nullptr, qelm_entry_errfcn);
    if (!vcp) throw std::bad_alloc();
    vcp->qelmvltchk_cdi_path = cdi_path;
    vcp->qelmvltchk_cdu_path = cdu_path;
    vcp->qelmvltchk_qa_path = cdu_path;
    vcp->qelmvltchk_qa_fn = "cmostat.qa";
    vcp->qelmvltchk_verinfo_fn = "qelmsubs.inf";
    vcp->qelmvltchk_rpt_path = ".";
    vcp->qelmvltchk_rpt_fn = "vaultchk.rpt";
    vcp->qelmvltchk_check_size = 1;
    vcp->qelmvltchk_time_mode = 1;
    vcp->qelmvltchk_sig_mode = 1;
    vcp->qelmvltchk_months_back = 1;
    vcp->qelmvltchk_check_ver = 1;
    vcp->qelmvltchk_keep_case = 0;
    vcp->qelmvltchk_flash = 1;
    vcp->qelmvltchk_verbose = 1;
    vcp->qelmvltchk_removals = 1;
    return vcp;
}

void free_text(char *p) { norvasys_free(p, 0, nullptr, nullptr); }
using TextHold = std::unique_ptr<char, void (*)(char *)>;

// Lets a unique_ptr release a record through the public function. Only the local copy of the
// pointer is set to NULL.
void free_record(QELMVLTCHK *vcp) { qelm_vltchk_free(&vcp); }

} // namespace

// The work runs inside qelm_entry_guard because vltchk_new reports a failed allocation by
// throwing.
QELMVLTCHK *qelm_vltchk_init(const char *cdi_path, const char *cdu_path)
{
    return qelm_entry_guard("QELM_VLTCHK_INIT", [&] { return vltchk_new(cdi_path, cdu_path); }, cmodbinf_errdie);
}

int qelm_vltchk_check(QELMVLTCHK *vcp)
{
    // A NULL record gets the same answer as a status list that cannot be opened.
    if (!vcp) return QELMVLTCHK_NO_QAFILE;
    return qelm_entry_guard("QELM_VLTCHK_CHECK", [&] { return vltchk_run(vcp); }, cmodbinf_errdie);
}

// Frees the record alone, not the path and name texts it points to. The caller's pointer is set to
// NULL, so calling again does nothing.
void qelm_vltchk_free(QELMVLTCHK **vcpp)
{
    if (!vcpp || !*vcpp) return;
    norvasys_free(*vcpp, sizeof(QELMVLTCHK), nullptr, nullptr);
    *vcpp = nullptr;
}

// Returns the run's own code when it is not 0, otherwise the number of findings. Flag 1 adds the
// size test to the time test, flag 2 leaves out the version check but only without flag 1, and
// flag 4 keeps the case of listed names. Flags 3 thus work like flags 1.
int qelm_vaultchk(const char *directories, const char *rpt_path, int flags, int verbose)
{
    return qelm_entry_guard(
        "QELM_VAULTCHK",
        [&]() -> int {
            TextHold text(norvasys_cpymalloc(directories ? directories : "", nullptr, qelm_entry_errfcn), free_text);
            if (!text) throw std::bad_alloc();
            char *cdi = nullptr, *cdu = nullptr;
            norvasys_split_directories(text.get(), &cdi, &cdu, nullptr, nullptr);
            // Both parts get their guards before the NULL check, so if only one was made it is
            // still freed.
            TextHold cdi_hold(cdi, free_text), cdu_hold(cdu, free_text);
            text.reset();
            if (!cdi || !cdu) throw std::bad_alloc();

            // Declared after the two path guards, so the record goes before the texts it points
            // to.
            std::unique_ptr<QELMVLTCHK, void (*)(QELMVLTCHK *)> vc(vltchk_new(cdi, cdu), free_record);
            QELMVLTCHK *vcp = vc.get();
            // A NULL here is allowed; vltchk_run then writes to the current directory.
            vcp->qelmvltchk_rpt_path = rpt_path;
            if (flags & 1) {
                vcp->qelmvltchk_check_size = 1;
                vcp->qelmvltchk_time_mode = 0;
                vcp->qelmvltchk_sig_mode = 0;
            } else {
                vcp->qelmvltchk_check_size = 0;
                vcp->qelmvltchk_time_mode = 0;
                vcp->qelmvltchk_sig_mode = 0;
                if (flags & 2) vcp->qelmvltchk_check_ver = 0;
            }
            vcp->qelmvltchk_keep_case = (flags & 4) ? 1 : 0;
            // Flash directories and removal records are always left out in this form, so the count
            // returned covers only missing and differing files.
            vcp->qelmvltchk_flash = 0;
            vcp->qelmvltchk_removals = 0;
            vcp->qelmvltchk_verbose = verbose;
            // Calls the run directly, since this code is already inside an entry guard.
            const int rc = vltchk_run(vcp);
            return rc != 0 ? rc : vcp->qelmvltchk_err_file_cnt;
        },
        cmodbinf_errdie);
}

void vltchk_print(FILE *rptfp, int rowno, const char *name, time_t list_time, time_t file_time, long list_size,
                  long file_size, int errtype)
{
    if (!rptfp) return;
    // An unknown code is mapped to the last label, which keeps the table lookup within its bounds.
    if (errtype < 0 || errtype > QELMVLTCHK_ERR_UNKNOWN) errtype = QELMVLTCHK_ERR_UNKNOWN;
    // The first row brings the column titles and the "=END" that closes the format header. Rows
    // must therefore be numbered from 0, and a report without findings has neither.
    if (rowno == 0) {
        fprintf(rptfp, "\n!\n!\n!  Files                            |Err.Type | Should Be                On Your Norva Database ");
        fprintf(rptfp, "\n!-----------------------------------------------------------------------------------------");
        fprintf(rptfp, "\n=END ");
    }
    fprintf(rptfp, "\n%-36s|", name ? name : "");
    fprintf(rptfp, "%-9s|", kErrTypeNames[errtype]);
    char tbuf[64];
    // Sizes are printed only when they differ. The ten blanks written otherwise match the width of
    // " %-8ld ", so the right-hand column stays in line for sizes of up to eight digits.
    const bool sizes_differ = list_size != file_size;
    if (errtype != QELMVLTCHK_ERR_REMOVE) {
        if (format_time(list_time, tbuf, sizeof tbuf)) {
            fputs(tbuf, rptfp);
            if (!sizes_differ || errtype == QELMVLTCHK_ERR_MISSING)
                fputs("          ", rptfp);
            else
                fprintf(rptfp, " %-8ld ", list_size);
        } else {
            fputs(" Bad checking UTC         ", rptfp);
        }
        if (errtype == QELMVLTCHK_ERR_MISSING) fputs(" Missing   ", rptfp);
    } else {
        fputs(" Removed                  ", rptfp);
    }
    // The right-hand side describes the file on disk, so a missing file has none. A removal shows
    // its time but never its size.
    if (errtype != QELMVLTCHK_ERR_MISSING) {
        if (format_time(file_time, tbuf, sizeof tbuf)) {
            fputs(tbuf, rptfp);
            if (sizes_differ && errtype != QELMVLTCHK_ERR_REMOVE) fprintf(rptfp, " %-8ld ", file_size);
        } else {
            fputs(" Bad file UTC         ", rptfp);
        }
        if (errtype == QELMVLTCHK_ERR_NO_SIGNATURE) fputs(" Missing Signature ", rptfp);
        if (errtype == QELMVLTCHK_ERR_BAD_SIGNATURE) fputs(" Bad Signature ", rptfp);
    }
}
