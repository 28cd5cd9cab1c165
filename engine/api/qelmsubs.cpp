/*
** The library version check and the reader of the version-information
** file "qelmsubs.inf".
*/
#include "engine/api/qelmsubs.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_num.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

const char *const kLibraryVersion = "3.4e";
const char *const kVersionInfoFile = "qelmsubs.inf";

/* Longest line of the version-information file that counts. */
constexpr size_t kMaxInfoLine = 255;

/* Reads one line, without its line end. Characters past kMaxInfoLine are
** read and dropped, so that an overlong line never spills into the next.
** Returns false at the end of the file with nothing read. */
bool read_info_line(FILE *fp, std::string &line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = getc(fp)) != EOF) {
        // Set for a bare line end too: an empty line gives true with empty text, and only a real
        // end of input gives false.
        any = true;
        if (c == '\n') break;
        if (line.size() < kMaxInfoLine) line.push_back((char)c);
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return any;
}

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/* The first word of a line (blanks or tabs separate words). */
std::string first_word(const std::string &line)
{
    size_t b = 0;
    while (b < line.size() && is_blank(line[b])) b++;
    size_t e = b;
    while (e < line.size() && !is_blank(line[e])) e++;
    return line.substr(b, e - b);
}

std::string upcased(std::string s)
{
    std::string out = s;
    upcasestr(out.data());
    return out;
}

/* Appends text to the message buffer, cut to its capacity. */
void msg_append(char *msgbuf, int msgcap, const char *text)
{
    if (!msgbuf || msgcap <= 0) return;
    // The search stops at msgcap - 1, so a full buffer without a terminator just gets one in its
    // last byte. With msgcap 8 and "abcde" held, used is 5 and two more characters fit.
    size_t used = strnlen(msgbuf, (size_t)msgcap - 1);
    snprintf(msgbuf + used, (size_t)msgcap - used, "%s", text);
}

void status_form(FILE *fp, int *statusp, char *msgbuf, int msgcap)
{
    std::string line1, line2, line3;
    if (!read_info_line(fp, line1) || !read_info_line(fp, line2)) return;

    /* Line 2: latest version, a lone '-', a word, and the file's date. */
    char latest[kMaxInfoLine + 1], dash[kMaxInfoLine + 1], word[kMaxInfoLine + 1];
    long date = 0;
    // The widths of 255 leave one byte for the terminator in each array and must change together
    // with kMaxInfoLine. All four fields have to convert: a line holding just "3.6 -" is reported
    // as stale, like one with an old date.
    bool parsed = sscanf(line2.c_str(), "%255s %255s %255s %ld", latest, dash, word, &date) == 4 &&
                  strcmp(dash, "-") == 0;
    if (!parsed || modiff_yyyymmdd(today_yyyymmdd(), (int64_t)date) > 9) {
        *statusp = 3;
        if (msgbuf && msgcap > 0) msgbuf[0] = '\0';
        msg_append(msgbuf, msgcap, "WARNING: The qelmsubs.inf file in provided CDU directory is stale!\n");
        return;
    }
    std::string latest_up = upcased(first_word(line2));
    bool have3 = read_info_line(fp, line3);
    if (norvasys_version_cmp(kLibraryVersion, latest_up.c_str()) >= 0) {
        *statusp = 0;
    } else {
        // For library 3.4e and latest 3.6, an oldest version of 3.5 gives 2 and one of 3.2 gives
        // 1. With no oldest version the status keeps the caller's preset value.
        std::string oldest = have3 ? first_word(line3) : std::string();
        if (!oldest.empty())
            *statusp = norvasys_version_cmp(kLibraryVersion, upcased(oldest).c_str()) < 0 ? 2 : 1;
    }
    msg_append(msgbuf, msgcap, line2.c_str());
    msg_append(msgbuf, msgcap, "|");
    msg_append(msgbuf, msgcap, line3.c_str());
}

void report_form(FILE *fp, int verbose, FILE *rptfp)
{
    std::string line1, line2, line3;
    if (!read_info_line(fp, line1) || first_word(line1).empty()) return;
    if (!read_info_line(fp, line2)) return;
    std::string latest = first_word(line2);
    if (latest.empty()) return;
    // Just the compared copy is upper-cased; the messages print the version as the file spells it.
    int vs_latest = norvasys_version_cmp(kLibraryVersion, upcased(latest).c_str());
    /* A file without a third line names no oldest supported version. */
    std::string oldest = read_info_line(fp, line3) ? upcased(first_word(line3)) : std::string();
    // Zero counts as still supported, so a file naming no oldest version can lead to the warning
    // below but not to the error.
    int vs_oldest = oldest.empty() ? 0 : norvasys_version_cmp(kLibraryVersion, oldest.c_str());

    /* A library at least as new as the latest version is never reported,
    ** whatever the third line says. */
    if (vs_latest >= 0) return;
    if (vs_oldest < 0) {
        if (verbose)
            printf("\n\n ERROR: You are using UNSUPPORTED (earlier than %s) version of NORVA CMO SUBROUTINES: ",
                   oldest.c_str());
        if (rptfp)
            fprintf(rptfp, "\n!\n! ERROR: You are using UNSUPPORTED (earlier than %s) version of NORVA CMO SUBROUTINES: ",
                    oldest.c_str());
    } else {
        if (verbose) printf("\n\n WARNING:  Latest version of NORVA CMO SUBROUTINES is not used: ");
        if (rptfp) fprintf(rptfp, "\n!\n! WARNING:  Latest version of NORVA CMO SUBROUTINES is not used: ");
    }
    printf("\n\n You Should Use: Version == %s ==  You Are Using: Version == %s ==\n", latest.c_str(), kLibraryVersion);
    if (rptfp)
        fprintf(rptfp, "\n! You Should Use: Version == %s ==  You Are Using: Version == %s ==", latest.c_str(),
                kLibraryVersion);
}

} // namespace

const char *cmoi_version(void) { return kLibraryVersion; }

void qelm_use_case_sensitive_dir(void) { qelm_use_case_sensitive_path = 1; }

void qelm_worker(void)
{
    cm_errdie(nullptr, 0, nullptr, "qelm_worker cannot be called in library compiled without MPI support", "", "");
}

const char *qelm_version_chk(const char *hdr_version) { return qelm_version_validate(hdr_version, nullptr, nullptr, nullptr, 0); }

const char *qelm_version_validate(const char *hdr_version, const char *cdu_dir, int *statusp, char *msgbuf,
                                  int msgcap)
{
    return qelm_entry_guard("QELM_VERSION_VALIDATE", [&]() -> const char * {
        if (msgbuf && msgcap > 0) msgbuf[0] = '\0';
        // This value reaches the host unchanged when no directory is given.
        int status = 3;
        // A null header version counts as a mismatch and is shown as empty. The comparison is
        // exact, case included, so "3.4E" is refused as well.
        if (!hdr_version || strcmp(hdr_version, kLibraryVersion) != 0) {
            char msg[400];
            snprintf(msg, sizeof msg,
                     "Your version of qelm.h (%.100s) doesn't match the version of the Norva CMO Subroutines library "
                     "(%s)",
                     hdr_version ? hdr_version : "", kLibraryVersion);
            qelm_entry_fatal(msg);
        }
        if (cdu_dir) {
            // Directory, separator, file name and terminator: "cdu" needs 3 + 1 + 12 + 1 = 17
            // bytes. The same n is handed back when the block is freed.
            const size_t n = strlen(cdu_dir) + 1 + strlen(kVersionInfoFile) + 1;
            /* The file name is the entry's own: released on every way out. */
            auto free_name = [n](char *p) { norvasys_free(p, (int64_t)n, nullptr, nullptr); };
            std::unique_ptr<char, decltype(free_name)> fname(
                (char *)norvasys_sizemalloc_exact((int64_t)n, nullptr, nullptr), free_name);
            if (!fname) qelm_entry_fatal("QELM_VERSION_VALIDATE: Unable to allocate memory.");
            snprintf(fname.get(), n, "%s%c%s", cdu_dir, '/', kVersionInfoFile);
            cm_pars_version_info_file(fname.get(), 1, 0, &status, msgbuf, msgcap, nullptr);
        }
        if (statusp) *statusp = status;
        return kLibraryVersion;
    });
}

// A file that cannot be opened is reported in form 1 only, with status 3 and a warning text; form
// 0 returns without a word.
void cm_pars_version_info_file(const char *fname, int form, int verbose, int *statusp, char *msgbuf, int msgcap,
                               FILE *rptfp)
{
    FILE *fp = locase_fopen(fname, "r");
    if (!fp) {
        if (form == 1) {
            if (statusp) *statusp = 3;
            if (msgbuf && msgcap > 0) msgbuf[0] = '\0';
            msg_append(msgbuf, msgcap, "WARNING: The qelmsubs.inf file in provided CDU directory not found!!!\n");
        }
        return;
    }
    try {
        if (form == 1) {
            // status_form writes through its status pointer without a null test, so it needs a
            // target even when the caller wants no status.
            int dummy = 3;
            status_form(fp, statusp ? statusp : &dummy, msgbuf, msgcap);
        } else {
            report_form(fp, verbose, rptfp);
        }
    } catch (...) {
        // Unwinding does not close a plain FILE pointer, and the strings used by both parsers can
        // throw when they grow.
        chkfclose(&fp);
        throw;
    }
    chkfclose(&fp);
}
