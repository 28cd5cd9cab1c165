/*
** Whole-loan and trustee-factor helpers (see pool_wlutil.h).
*/
#include "engine/pooldata/pool_wlutil.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_files.h"
#include "engine/pooldata/pool_kvr.h"
#include "engine/pooldata/pool_phm.h"
#include "sys/compdate.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

// Values of mpl_agency that wlhist serves, each through its own month reader. It answers any other
// agency with a message and 6.
enum { AG_RFC = 11, AG_PHM = 31, AG_NMB = 36 };

// The blank is not in this set, so word_get_shorty keeps leading blanks. A series given as " AB"
// therefore never equals the table key "AB", whose leading blanks are skipped.
bool is_wsctl(char c) { return c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

/* A caller's name that becomes part of a path: no separator, no "..". */
bool plain_name(const char *s)
{
    // Null and empty names fail as well, so callers need no test of their own. Two dots are
    // refused anywhere in the name, even in "a..b".
    return s && *s && !strchr(s, '/') && !strchr(s, '\\') && !strstr(s, "..");
}

std::string in_dir(const char *dir, const char *name)
{
    return std::string(dir ? dir : "") + "/" + name;
}

/* Copies a text into a buffer of cap bytes when it fits: true, else the
** buffer is emptied. */
bool put(char *out, size_t cap, const std::string &text)
{
    // The 1 is for the terminator: a text of 8 characters needs a cap of 9. With a cap of 0
    // nothing is written, not even the terminator.
    if (text.size() + 1 > cap) {
        if (cap) out[0] = '\0';
        return false;
    }
    memcpy(out, text.c_str(), text.size() + 1);
    return true;
}

void set_unknown(char *out, size_t cap)
{
    // Unlike put, this cuts the text to the buffer: a cap of 5 yields four question marks.
    if (cap) snprintf(out, cap, "%s", WLUTIL_UNKNOWN_DEAL);
}

/* The request's date and month as both pairs of the connection carry
** them: the file names follow the as-of pair. */
struct SavedRequest {
    long date, month, asof_date, asof_mon;
    // Only the pointer is kept, not the text, so the directory it points to must stay alive and
    // unchanged until restore_request.
    char *datadir;
    unsigned char owned;
    int access;
};

SavedRequest save_request(const MPL *m)
{
    // The values are matched to the fields of SavedRequest by position, so a field added or moved
    // there must be added or moved here too.
    return {m->mpl_date, m->mpl_month, m->mpl_asof_date, m->mpl_asof_mon, m->mpl_datadir, m->mpl_datadir_owned,
            m->mpl_access_flag};
}

void restore_request(MPL *m, const SavedRequest &s)
{
    m->mpl_date = s.date;
    m->mpl_month = s.month;
    m->mpl_asof_date = s.asof_date;
    m->mpl_asof_mon = s.asof_mon;
    m->mpl_datadir = s.datadir;
    m->mpl_datadir_owned = s.owned;
    m->mpl_access_flag = s.access;
}

void set_request_month(MPL *m, long month)
{
    // The date is derived from the month number, and both pairs are set together, so the as-of
    // pair that names the files cannot drift from the request's own month.
    m->mpl_month = m->mpl_asof_mon = month;
    m->mpl_date = m->mpl_asof_date = (long)conv_yyyymmdd((int)month);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Text helpers                                                        */
/* ------------------------------------------------------------------ */

void get_rid_of_special_symbol(char *text)
{
    if (!text) return;
    // k never runs ahead of i, so the text can be packed in place.
    size_t k = 0;
    // The test for the terminator also keeps it away from strchr, which would find it in the list.
    // At most nine characters are looked at.
    for (size_t i = 0; i < 9 && text[i]; i++)
        if (!strchr("-_.,+", text[i])) text[k++] = text[i];
    // Whatever follows the ninth character is lost, even when nothing was removed: "12-345-678X"
    // becomes "1234567", and "ABCDEFGHIJK" becomes "ABCDEFGHI".
    text[k] = '\0';
}

// The result points into the caller's buffer, possibly past its start, so it lives only as long as
// that buffer and must not be freed by itself. "\tAB \n" gives "AB".
char *word_get_shorty(char *text)
{
    if (!text || !*text) return nullptr;
    while (*text && is_wsctl(*text)) text++;
    size_t n = strlen(text);
    while (n > 0 && isspace((unsigned char)text[n - 1])) text[--n] = '\0';
    return n ? text : nullptr;
}

int wlutil_read_record_word(char *word, size_t cap, const char *line, int col)
{
    if (cap) word[0] = '\0';
    // The length test keeps line + col inside the text, since a short record may end before the
    // column.
    if (!line || col < 0 || (size_t)col >= strlen(line)) return 1;
    const char *p = line + col;
    size_t n = 0;
    while (p[n] && !isspace((unsigned char)p[n])) n++;
    // A blank at the column gives n = 0 and counts as no word; the scan does not move on to the
    // next one. A word that fills the buffer without room for its terminator is refused.
    if (n == 0 || n + 1 > cap) return 1;
    memcpy(word, p, n);
    word[n] = '\0';
    return 0;
}

/* ------------------------------------------------------------------ */
/* Trustee-factor tables                                               */
/* ------------------------------------------------------------------ */

int srttfac_get_series_or_dealn(const char *line, int col, char *out, size_t cap)
{
    if (cap) out[0] = '\0';
    if (!line || col < 0) return 0;
    const size_t len = strlen(line);
    // A key may run over the whole line, while a value ends after 8 columns. Skipped leading
    // blanks count towards those 8: three blanks at the column leave at most five characters of
    // value.
    const size_t end = col == 0 ? 300 : (size_t)col + 8;
    std::string text;
    bool begun = false;
    for (size_t i = (size_t)col; i < end && i < len && line[i] != '\n'; i++) {
        const char c = line[i];
        if (!begun) {
            if (isspace((unsigned char)c)) continue;
            // From the first non-blank on, inner blanks are kept, so a key may consist of several
            // words. The bracketed marker that ends the text is looked for only after this point.
            begun = true;
        } else if (c == '(' && strncmp(line + i + 1, "NORVA", 5) == 0) {
            break;
        }
        text += c;
    }
    while (!text.empty() && ((unsigned char)text.back() <= ' ' || text.back() == 127)) text.pop_back();
    // A text that is all blank still fits and returns 0 with out empty, so callers that need a
    // value must also test its first character.
    return put(out, cap, text) ? 0 : 1;
}

void srttfac_find_dealn(const char *dir, char *series, const char *table, char *out, size_t cap)
{
    // Set before anything can fail, so each early return and a search without a match leave the
    // unknown name in out.
    set_unknown(out, cap);
    char *name = word_get_shorty(series);
    if (!name || strlen(name) > WLUTIL_KEY_MAX || !plain_name(table)) return;
    upcasestr(name);
    FILE *fp = locase_fopen(in_dir(dir, table).c_str(), "r");
    if (!fp) return;
    // The table's name decides the column where its deal names start. Only all-upper or all-lower
    // spellings are recognised, and SSE is tried before RYL; "PHPLDEAL.TBL" contains neither and
    // gets 88.
    const int vcol = strstr(table, "SSE") || strstr(table, "sse")   ? 43
                     : strstr(table, "RYL") || strstr(table, "ryl") ? 78
                                                                     : 88;
    char line[300];
    char key[WLUTIL_KEY_MAX + 1], value[WLUTIL_VALUE_MAX + 1];
    while (fgets(line, sizeof line, fp)) {
        if (line[0] == '*') continue;
        // The series was upper-cased too, so the comparison ignores case. The value is cut from
        // the same line and so comes out in upper case.
        upcasestr(line);
        /* A key longer than the key buffer matches no series. */
        if (srttfac_get_series_or_dealn(line, 0, key, sizeof key) != 0) continue;
        if (strcmp(key, name) != 0) continue;
        // An empty value, or one too long for the caller's buffer, leaves the unknown name in
        // place.
        if (srttfac_get_series_or_dealn(line, vcol, value, sizeof value) == 0 && value[0] &&
            strlen(value) + 1 <= cap)
            snprintf(out, cap, "%s", value);
        // The first line with the series decides, even when its value was not usable.
        break;
    }
    chkfclose(&fp);
}

int wlutil_tfac_get_cusip(const char *dir, char *poolid, char *dealname, char *cusip, size_t cap)
{
    if (cap) cusip[0] = '\0';
    char *pool = word_get_shorty(poolid);
    if (!pool || strlen(pool) > WLUTIL_KEY_MAX) return 1;
    upcasestr(pool);
    if (dealname) upcasestr(dealname);
    FILE *fp = locase_fopen(in_dir(dir, "mkcusip.tbl").c_str(), "r");
    if (!fp) return 1;
    int rc = 1;
    char line[300];
    char word[WLUTIL_KEY_MAX + 1];
    while (fgets(line, sizeof line, fp)) {
        if (line[0] == '!') continue;
        upcasestr(line);
        // Columns 0, 17 and 37 hold the deal, the pool and the CUSIP, each read as one word
        // without blanks. Without a deal name no line can match, and the result is 1.
        if (wlutil_read_record_word(word, sizeof word, line, 0) || !dealname || strcmp(word, dealname) != 0)
            continue;
        if (wlutil_read_record_word(word, sizeof word, line, 17) || strcmp(word, pool) != 0) continue;
        if (wlutil_read_record_word(word, sizeof word, line, 37) == 0 && put(cusip, cap, word)) rc = 0;
        // The first line that matches both names ends the search; if its CUSIP is missing or does
        // not fit, rc stays 1.
        break;
    }
    chkfclose(&fp);
    return rc;
}

int srttfac_merg_same_cusip(const char *line1, const char *line2, FILE *out)
{
    const char *p = line2 ? line2 : "";
    std::string last;
    // Reading stops after five words, so on a longer line the fifth decides: "a b c d C e" writes
    // line2.
    for (int i = 0; i < 5 && *p; i++) {
        while (*p && isspace((unsigned char)*p)) p++;
        const char *start = p;
        while (*p && !isspace((unsigned char)*p)) p++;
        last.assign(start, (size_t)(p - start));
    }
    return fputs(last == "C" ? (line2 ? line2 : "") : (line1 ? line1 : ""), out);
}

/* ------------------------------------------------------------------ */
/* Loans                                                               */
/* ------------------------------------------------------------------ */

int pool_wlutil_fix_orig_term(int *tp, long *ip, long *mp, long cur, double rate, double pmt, double bal)
{
    // Months are plain running numbers here, so the difference is the term that the two dates
    // imply.
    const long d = *mp - *ip;
    const long big = std::max(d, (long)*tp);
    // Used when the payment gives no usable term: the issue month stands, and the longer of the
    // two known terms sets both the term and the maturity.
    auto fallback = [&]() {
        *mp = *ip + big;
        *tp = (int)big;
        return 0;
    };
    if (rate < 1e-10 || pmt < 1 || bal < 1) return fallback();
    const double r = rate / 1200.0;
    // x1 is the balance whose monthly interest equals the payment. If the loan's balance reaches
    // it, the payment never repays principal, and the logarithm of x2 below would have no value.
    const double x1 = pmt / r;
    const double x2 = x1 - bal;
    if (x2 <= 1e-30) return fallback();
    // Number of level payments that repay the balance. At 12 percent, a balance of 100000 and a
    // payment of 1028.61, x1 is 102861 and x2 is 2861, which gives about 360, or 360.5 with the
    // added half.
    const double n = (std::log(x1) - std::log(x2)) / std::log(1.0 + r) + 0.5;
    // The stated term wins when it is within 2.5 of n, then the term from the dates. With n =
    // 360.5, a stated 240 and dates 360 months apart, the term becomes 360.
    if (std::fabs(*tp - n) < 2.5) {
    } else if (std::fabs(d - n) < 2.5) {
        *tp = (int)d;
    } else {
        return fallback();
    }
    // A loan that would still be running at cur keeps its issue month; otherwise the maturity is
    // kept and the issue month moves. With term 360, issue 1000 and cur 1200, maturity becomes
    // 1360.
    if (*ip + *tp >= cur) *mp = *ip + *tp;
    else *ip = *mp - *tp;
    return 0;
}

void wl_read_loss_info(MPL *m, const char *stem, int yymm)
{
    if (!plain_name(stem)) return;
    char mon[16];
    // Padded with zeros to four digits, so month 5 of year 0 is written "0005".
    snprintf(mon, sizeof mon, "%4.4d", yymm);
    const char *dir = m->mpl_datadir;
    // Without a directory the file is looked for under its bare name, relative to the current
    // directory.
    const std::string path = dir && *dir ? std::string(dir) + "/" + stem + mon + ".LOS" : std::string(stem) + mon + ".LOS";
    FILE *fp = locase_fopen(path.c_str(), "r");
    if (!fp) return;
    const char *pool = m->mpl_poolid ? m->mpl_poolid : "";
    const size_t plen = strlen(pool);
    char line[200];
    char word[200];
    while (fgets(line, sizeof line, fp)) {
        /* The loss line of the loan (its identifier ends mpl_poolid) is
        ** recognised, but what it should contribute is not settled: nothing
        ** is kept. */
        wlutil_read_record_word(word, sizeof word, line, 0);
        const size_t w = strlen(word);
        [[maybe_unused]] const bool ours = w && w <= plen && strcmp(pool + plen - w, word) == 0;
    }
    chkfclose(&fp);
}

/* ------------------------------------------------------------------ */
/* Terms and histories of a connection                                 */
/* ------------------------------------------------------------------ */

int pool_initialize_mpl_from_cdh_info(MPL *m)
{
    // The flag is only set here, not tested; running once per read is up to the caller.
    m->mpl_cdh_done = 1;
    m->mpl_curwac = m->mpl_netrate + m->mpl_servfee;
    // A balloon term takes precedence over the amortization term, but a stated original term of 1
    // or more is kept.
    if (m->mpl_origterm < 1) m->mpl_origterm = m->mpl_balloon ? m->mpl_balloon : m->mpl_amort_term;
    const POOL_INFO *pip = static_cast<const POOL_INFO *>(m->mpl_pip);
    if (m->mpl_wala >= 1) {
        m->mpl_curwala = m->mpl_wala;
        // With a known age the issue month is counted back from the request's month: month 1200
        // and age 10 give 1190.
        m->mpl_issue_mo = m->mpl_month - m->mpl_wala;
    } else if (pip && pip->pi_gtpm_term >= 1 && pip->pi_servp) {
        m->mpl_curwala = 0;
        // Collateral without an age but with a term is taken as new. With prefunding the term and
        // type are noted and the issue month is left alone; otherwise the pool is issued in the
        // request's month.
        if (pip->pi_servp->cmpiserv_prefund_nmos != 0) {
            m->mpl_prefund_term = pip->pi_gtpm_term;
            m->mpl_prefund_type = pip->pi_gtpm_type;
        } else {
            m->mpl_issue_mo = m->mpl_month;
        }
    }
    // Remaining term: up to the balloon when there is one and the age is not 999, else the current
    // WAM. Balloon 84 at age 10 leaves 74.
    const int r = m->mpl_balloon != 0 && m->mpl_curwala != 999 ? m->mpl_balloon - m->mpl_curwala : m->mpl_curwam;
    // Age plus remaining term gives the original term, here 74 + 10 = 84. An age of 999 or an
    // unknown remaining term stays out of the sum, and the earlier values stand.
    if (m->mpl_curwala != 999 && r != MPL_REMTERM_UNKNOWN) m->mpl_wam_iss = m->mpl_origwam = r + m->mpl_curwala;
    if (m->mpl_wam_iss < 0) m->mpl_wam_iss = 0;
    if (m->mpl_origwam < 0) m->mpl_origwam = 0;
    else if (m->mpl_issue_mo != 0) m->mpl_mature_mo = m->mpl_issue_mo + m->mpl_origwam;
    // An age past the balloon makes r negative; then the stated amortization term is used instead
    // of WAM plus age.
    if (m->mpl_balloon != 0) m->mpl_amortterm = r < 0 ? m->mpl_amort_term : m->mpl_curwam + m->mpl_wala;
    if (m->mpl_remterm <= 0 && m->mpl_curwam != MPL_REMTERM_UNKNOWN) m->mpl_remterm = m->mpl_curwam;
    return 0;
}

int pool_get_kvr_hist(MPL *m, MPL_FILE *f, double *entryp)
{
    // pool_get_kvr is not given entryp, so on success only the value the entry holds after the
    // call is raised to the floor. An entry of exactly 0 thus marks a failed read.
    const int rc = pool_get_kvr(m, f);
    if (rc != 0) *entryp = 0.0;
    else if (*entryp < 1e-20) *entryp = 1e-20;
    return rc;
}

int wlhist(MPL *m, long start, int n, int k)
{
    const int ag = m->mpl_agency;
    if (ag != AG_RFC && ag != AG_PHM && ag != AG_NMB) {
        pool_mpl_msgf(m, "ERROR: %s not supported in WLHIST\n",
                      ag >= 0 && ag < PI_N_AGENCIES && qelmagency_name_mbs[ag] ? qelmagency_name_mbs[ag] : "");
        return 6;
    }
    if (n <= 0 || k < 1) return 0;
    /* Entries k - 1 down to 0 are written. */
    if (k > m->mpl_n_hist + 12 || !m->mpl_h_factor) {
        pool_mpl_msgf(m, "ERROR: history of %d months does not fit in WLHIST\n", k);
        return 1;
    }
    const SavedRequest saved = save_request(m);
    char y0[16];
    // The year and month digits of the as-of date, 19980301 giving "9803". They are taken from the
    // saved request because the month is changed below.
    snprintf(y0, sizeof y0, "%4.4ld", (saved.asof_date / 100) % 10000);
    const std::string root = saved.datadir ? saved.datadir : "";
    /* The working directory lives for the call; it is a full directory
    ** buffer so that nothing that rewrites mpl_datadir can overrun it. */
    char work[MPL_DATADIR_SIZE];
    work[0] = '\0';
    set_request_month(m, yyyymmdd_calc(start));
    m->mpl_datadir = work;
    // work is on the stack, so the connection must not count it as memory of its own.
    m->mpl_datadir_owned = 0;
    m->mpl_access_flag = 0;
    if (k == 1) {
        // Entry 0 is set to 0 rather than read, so a history of one entry needs no file.
        m->mpl_h_factor[0] = 0.0;
        restore_request(m, saved);
        return 0;
    }
    for (int j = 1;; j++) {
        // Entries are filled from k - 1 downwards while the month moves forward. With k = 13 and n
        // = 12, entries 12 to 1 are written and entry 0 is not touched; with n = 13 it is set to 0
        // below.
        const int i = k - j;
        char mon[16];
        snprintf(mon, sizeof mon, "%4.4ld", (m->mpl_asof_date / 100) % 10000);
        // Each month starts again from the request's own directory, since y0 is no longer in a
        // path already rewritten. Every occurrence is replaced: "/d/9803" becomes "/d/9802" for
        // that month. The search resumes behind the new digits, so it ends.
        std::string dir = root;
        for (size_t at = dir.find(y0); at != std::string::npos; at = dir.find(y0, at + 4)) dir.replace(at, 4, mon);
        if (dir.size() > WLUTIL_DIR_MAX) {
            restore_request(m, saved);
            pool_mpl_msgf(m, "ERROR: data directory %s too long in WLHIST\n", dir.c_str());
            return 1;
        }
        memcpy(work, dir.c_str(), dir.size() + 1);
        if (MPL_FILE *f = pool_get_mplfile(m, 1)) {
            if (ag == AG_PHM) pool_get_phm_hist(m, f, &m->mpl_h_factor[i]);
            else if (ag == AG_NMB) pool_get_kvr_hist(m, f, &m->mpl_h_factor[i]);
            else if (m->mpl_source == 3) pool_get_kvrwl_hist(m, f, &m->mpl_h_factor[i]);
        } else {
            // A month without a data file counts as factor 1.
            m->mpl_h_factor[i] = 1.0;
        }
        set_request_month(m, m->mpl_asof_mon + 1);
        if (j == n) break;
        if (j + 1 == k) {
            m->mpl_h_factor[0] = 0.0;
            break;
        }
    }
    // Must come before the return: mpl_datadir still points to work, which ends with this call.
    restore_request(m, saved);
    return 0;
}
