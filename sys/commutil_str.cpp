/*
** Strings, string lists and string vectors.
*/
#include "sys/commutil_str.h"

#include <cctype>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sys/sys_internal.h"

namespace {

// The ctype functions are defined only for unsigned char values and EOF, so a plain char that may
// be negative has to pass through this cast before each of those calls.
inline unsigned char uc(char c) { return (unsigned char)c; }

/* White space in the trimming sense: any space or control character. */
/* The printable ASCII characters other than the blank are white in no
** locale, and skip the library's two lookups. */
inline bool is_white(char c) { return !(c > ' ' && c < 127) && (isspace(uc(c)) || iscntrl(uc(c))); }
// Narrower than is_white: a control character such as 0x01 is white there but not a space here.
// Word starts in propcasestr and the leading trim of norvasys_split_string2 use this test.
inline bool is_space_char(char c) { return isspace(uc(c)) != 0; }

// The shared scan behind the cmpclist family. The first match wins, and eq receives the list entry
// first and the text second, an order eq_prefix depends on. A NULL text or list gives -1, like a
// miss.
int list_index(const char *text, const char *const *list, bool (*eq)(const char *, const char *))
{
    if (!text || !list) return -1;
    for (int i = 0; list[i]; i++)
        if (eq(list[i], text)) return i;
    return -1;
}

bool eq_exact(const char *entry, const char *text) { return strcmp(entry, text) == 0; }
bool eq_nocase(const char *entry, const char *text) { return norva_samestr_nocase(entry, text) != 0; }
bool eq_prefix(const char *entry, const char *text)
{
    // strncmp over zero characters reports equality, so without this test an empty entry would
    // match every text and hide the entries after it. It matches only an empty text.
    if (!*entry) return !*text;
    return strncmp(entry, text, strlen(entry)) == 0;
}

/* Largest number of decimals the number formatters accept. */
constexpr int kMaxDecimals = 100;

} // namespace

/* ------------------------------------------------------------------ */
/* Comparisons and look-ups                                            */
/* ------------------------------------------------------------------ */

int cmpclist(const char *text, const char *const *list) { return list_index(text, list, eq_exact); }
int cmpclist_nocase(const char *text, const char *const *list) { return list_index(text, list, eq_nocase); }
// The entry has to be a prefix of the text, not the reverse. As the first hit wins, a longer
// keyword must stand before its own prefix: with the list "AB", "ABC" the text "ABCD" yields 0,
// and index 1 is never reached.
int cmpmemclist(const char *text, const char *const *list) { return list_index(text, list, eq_prefix); }

// Finds the last entry that is less than or equal to text in a list sorted ascending by strcmp.
// With "b", "d", "f" the text "e" stops at "f" and gives 1, "a" gives -1, and "z" runs off the end
// and gives 2. So -1 means that text sorts before the first entry or that an argument is NULL.
int cmplelist(const char *text, const char *const *list)
{
    if (!text || !list) return -1;
    int i = 0;
    for (; list[i]; i++) {
        int c = strcmp(list[i], text);
        if (c == 0) return i;
        if (c > 0) return i - 1;
    }
    return i - 1;
}

// Binary search, so the n entries must be non-NULL and sorted ascending by strcmp, in exact case.
// Among equal entries the index returned is whichever one the halving meets first. With n of 0 the
// range starts empty and the result is -1.
int qcmpclist(const char *text, const char *const *arr, int n)
{
    if (!text || !arr) return -1;
    int lo = 0, hi = n - 1;
    while (lo <= hi) {
        int mid = lo + (hi - lo) / 2;
        int c = strcmp(arr[mid], text);
        if (c == 0) return mid;
        if (c < 0)
            lo = mid + 1;
        else
            hi = mid - 1;
    }
    return -1;
}

/* The last found index, kept per thread: deal parsing runs on several
** threads, each with its own choice lists. */
static thread_local int tFindChoiceLast = -1;

// The scan does not stop at a hit, so among duplicates the highest index is returned. On a miss,
// or with a NULL argument, the result is the index found by the previous successful call on this
// thread, or 0 if there was none; the return value alone therefore does not reveal a miss.
int find_choice(const char *text, const char *const *arr, int n)
{
    if (text && arr)
        for (int i = 0; i < n; i++)
            if (arr[i] && strcmp(arr[i], text) == 0) tFindChoiceLast = i;
    if (tFindChoiceLast < 0) tFindChoiceLast = 0;
    return tFindChoiceLast;
}

int norva_samestr_nocase(const char *a, const char *b)
{
    // Two NULL pointers count as the same string, while NULL and an empty string differ. The other
    // comparisons below treat a NULL on either side as a difference.
    if (!a || !b) return a == b;
    for (;; a++, b++) {
        if (tolower(uc(*a)) != tolower(uc(*b))) return 0;
        if (!*a) return 1;
    }
}

int strcmp_upto_len2(const char *a, const char *b)
{
    // Results follow strcmp here, with 0 for a match, unlike norva_samestr_nocase, which returns 1
    // for one. An empty b matches any a. If a is the shorter string, its terminator differs from
    // the current character of b, so the loop never reads past it.
    if (!a || !b) return 1;
    /* b is a prefix of a: one pass, without measuring b first. */
    for (; *b; a++, b++)
        if (*a != *b) return 1;
    return 0;
}

// Compares the first words only, each ending at a blank or at the terminator: "abc def" and "abc
// xyz" give 0, while "ab" and "abc" give 1 because only one of them has ended at index 2.
int strcmp_upto_first_space(const char *a, const char *b)
{
    if (!a || !b) return 1;
    if (!*a || !*b) return *a == *b ? 0 : 1;
    if (*a != *b) return 1; /* a blank in the first position is an ordinary character */
    for (size_t i = 1;; i++) {
        bool ea = !a[i] || a[i] == ' ';
        bool eb = !b[i] || b[i] == ' ';
        if (ea && eb) return 0;
        if (ea || eb || a[i] != b[i]) return 1;
    }
}

namespace {
bool only_blanks(const char *s)
{
    for (; *s; s++)
        if (*s != ' ') return false;
    return true;
}
} // namespace

// Treats a run of blanks as one blank and ignores blanks at the end, so "a  b " equals "a b". A
// leading run still counts as one blank, which makes " a" differ from "a". Tabs and other white
// space are ordinary characters here.
int strcmp_mod_spaces(const char *a, const char *b)
{
    if (!a || !b) return 1;
    for (;;) {
        /* a run of blanks is met at its last blank */
        if (a[0] == ' ' && a[1] == ' ') {
            a++;
            continue;
        }
        if (b[0] == ' ' && b[1] == ' ') {
            b++;
            continue;
        }
        // Once one string has ended, the other may still hold a trailing blank, so its remainder
        // is checked instead of requiring both to end together.
        if (!*b) return only_blanks(a) ? 0 : 1;
        if (!*a) return only_blanks(b) ? 0 : 1;
        if (*a != *b) return 1;
        a++;
        b++;
    }
}

// '*' stands for any run of characters, including none, and '?' for exactly one; there is no
// escape for either. The whole text must match, so an empty pattern matches only an empty text.
int str_match(const char *pattern, const char *text)
{
    if (!pattern || !text) return 0;
    if (pattern == text) return 1;
    /* Backtracking to the last '*' only: the same answer as trying the rest
    ** of the pattern at every position, without the exponential cost. */
    const char *p = pattern, *t = text;
    const char *star = nullptr, *star_t = nullptr;
    while (*t) {
        if (*p == '*') {
            star = p++;
            star_t = t;
        } else if (*p && (*p == '?' || *p == *t)) {
            p++;
            t++;
        } else if (star) {
            // On a mismatch the last '*' takes in one more character and the pattern restarts just
            // after it. For "a*bc" on "abbc" the '*' first takes nothing, 'c' fails against the
            // second 'b', then the '*' takes the first 'b' and the rest matches.
            p = star + 1;
            t = ++star_t;
        } else {
            return 0;
        }
    }
    while (*p == '*') p++;
    return *p ? 0 : 1;
}

/* ------------------------------------------------------------------ */
/* Lengths                                                             */
/* ------------------------------------------------------------------ */

int64_t norvasys_safe_strlen(const char *text) { return text ? (int64_t)strlen(text) : 0; }
int generic_strlen(const char *text) { return text ? (int)strlen(text) : 0; }

/* ------------------------------------------------------------------ */
/* In-place edits and copies                                           */
/* ------------------------------------------------------------------ */

void upcasestr(char *text)
{
    if (!text) return;
    for (; *text; text++) *text = (char)toupper(uc(*text));
}

int upcasestr_len(char *text)
{
    if (!text) return 0;
    int n = 0;
    for (; text[n]; n++) text[n] = (char)toupper(uc(text[n]));
    return n;
}

void locasestr(char *text)
{
    if (!text) return;
    for (; *text; text++) *text = (char)tolower(uc(*text));
}

// Only white space starts a new word, so "o'neil SMITH-jones" becomes "O'neil Smith-jones". The
// first character uses up the word start even if it is not a letter: "3RD" becomes "3rd".
void propcasestr(char *text)
{
    if (!text) return;
    bool word_start = true;
    for (; *text; text++) {
        if (is_space_char(*text)) {
            word_start = true;
            continue;
        }
        if (word_start) {
            if (islower(uc(*text))) *text = (char)toupper(uc(*text));
        } else {
            *text = (char)tolower(uc(*text));
        }
        word_start = false;
    }
}

void upcasecpy(char *dst, size_t dstcap, const char *src)
{
    if (!src || !dst || dstcap == 0) return;
    size_t i = 0;
    for (; src[i] && i + 1 < dstcap; i++) dst[i] = (char)toupper(uc(src[i]));
    dst[i] = '\0';
}

char *norva_strcpy(char *dst, size_t dstcap, const char *src)
{
    // With a NULL source or no room, dst keeps its old content, so the caller cannot rely on it
    // being terminated afterwards.
    if (!dst || !src || dstcap == 0) return dst;
    // Reading stops after dstcap - 1 bytes, so a source without a terminator is fine as long as it
    // has at least that many bytes.
    size_t n = strnlen(src, dstcap - 1);
    memmove(dst, src, n);
    dst[n] = '\0';
    return dst;
}

void truncstr(char *text)
{
    if (!text) return;
    size_t n = strlen(text);
    while (n > 0 && is_white(text[n - 1])) text[--n] = '\0';
}

// Looks at the first n characters only, or at the whole text when n is below 1, and returns the
// length left. "ab  cd" with n = 4 loses both blanks, becomes "ab" and returns 2. With n = 5 the
// last character looked at is 'c', so the text stays whole and 5 is returned: the text is cut only
// where white space is removed.
int truncstr_len(char *text, int n)
{
    if (!text || !*text) return 0;
    size_t len = n < 1 ? strlen(text) : strnlen(text, (size_t)n);
    while (len > 0 && is_white(text[len - 1])) text[--len] = '\0';
    return (int)len;
}

// Moves the pointer and leaves the text alone, so the result points into the caller's buffer and
// cannot be freed in its place. The test for the terminator is needed because iscntrl is true for
// the zero byte, and is_white alone would run past the end.
char *ltrncstr(char *text)
{
    if (!text) return text;
    while (*text && is_white(*text)) text++;
    return text;
}

const char *ltrncstr(const char *text) { return ltrncstr(const_cast<char *>(text)); }

void str_collapse(char *text)
{
    if (!text) return;
    char *w = text;
    for (const char *r = text; *r; r++)
        if (!is_white(*r)) *w++ = *r;
    *w = '\0';
}

// Drops leading and trailing white space and turns each inner run into one blank, so a tab between
// words becomes a blank too. The write position never passes the read position, which is what
// allows working in place.
void str_compress(char *text)
{
    if (!text) return;
    char *w = text;
    const char *r = text;
    while (*r && is_white(*r)) r++;
    while (*r) {
        if (is_white(*r)) {
            while (*r && is_white(*r)) r++;
            // The blank is written only when more text follows the run, so the result never ends
            // in one.
            if (*r) *w++ = ' ';
        } else {
            *w++ = *r++;
        }
    }
    *w = '\0';
}

void str_strip(char *text, const char *set)
{
    if (!text || !set || !*set) return;
    char *w = text;
    for (const char *r = text; *r; r++)
        if (!strchr(set, *r)) *w++ = *r;
    *w = '\0';
}

// Entries are handled in list order, and each search restarts at the beginning of the text, so an
// occurrence formed by a removal goes too: removing "ab" from "aabb" leaves "ab" and then nothing.
// An earlier entry is not tried again after a later one.
void str_strip_substr(char *text, const char *const *list)
{
    if (!text || !list) return;
    for (int i = 0; list[i]; i++) {
        size_t n = strlen(list[i]);
        // strstr finds an empty string in any text, and removing zero characters changes nothing,
        // so an empty entry would loop forever.
        if (n == 0) continue;
        char *p;
        while ((p = strstr(text, list[i])) != nullptr) memmove(p, p + n, strlen(p + n) + 1);
    }
}

int blank_string(char *text, size_t cap, int n)
{
    if (!text || cap == 0) return 0;
    // Negative counts must be cleared before the cast below, where -1 would turn into a huge
    // unsigned value and blank the entire buffer.
    if (n < 0) n = 0;
    if ((size_t)n > cap - 1) n = (int)(cap - 1);
    memset(text, ' ', (size_t)n);
    text[n] = '\0';
    return n;
}

// Cuts the path after its last '/', or after its last ':' if there is no '/'. The result points at
// that separator, not at the start: "/a/b" becomes "/a/" with the second '/' returned. Without a
// separator the text is emptied and NULL returned.
char *truncstr_fn2path(char *path)
{
    if (!path) return nullptr;
    char *sep = strrchr(path, '/');
    if (!sep) sep = strrchr(path, ':');
    if (!sep) {
        path[0] = '\0';
        return nullptr;
    }
    sep[1] = '\0';
    return sep;
}

namespace {
/* Removes at most max trailing '0' of a number with a decimal point among
** its first n characters; with drop_point also a '.' left at the end. */
void trim_decimals(char *numtext, int n, int max, bool drop_point)
{
    if (!numtext) return;
    size_t len = n < 1 ? strlen(numtext) : strnlen(numtext, (size_t)n);
    // Without a decimal point the zeros are significant: "100" must not shrink to "1".
    if (!memchr(numtext, '.', len)) return;
    while (len > 0 && max > 0 && numtext[len - 1] == '0') {
        numtext[--len] = '\0';
        max--;
    }
    if (drop_point && len > 0 && numtext[len - 1] == '.') numtext[--len] = '\0';
}
} // namespace

void trim_float_decimals(char *numtext, int n) { trim_decimals(numtext, n, INT_MAX, true); }
// Keeps the point even when all the decimals go: "2.000" with max 2 becomes "2.0", and with max 3
// it becomes "2.", where trim_float_decimals gives "2".
void trim_float_decimals_limited(char *numtext, int n, int max) { trim_decimals(numtext, n, max, false); }

int digitstr(const char *text)
{
    if (!text || !*text) return 0;
    for (; *text; text++)
        if (!isdigit(uc(*text))) return 0;
    return 1;
}

// Unlike digitstr, accepts NULL and the empty string: it only asks that no character be something
// other than a digit.
int isdigit_str(const char *text)
{
    if (!text) return 1;
    for (; *text; text++)
        if (!isdigit(uc(*text))) return 0;
    return 1;
}

/* ------------------------------------------------------------------ */
/* Substring search                                                    */
/* ------------------------------------------------------------------ */

const char *norvasys_strstr_offset(const char *text, const char *needle, int n, int needle_len, int *countp)
{
    if (!text || !needle) {
        if (countp) *countp = 0;
        return nullptr;
    }
    size_t nlen = needle_len < 0 ? strlen(needle) : strnlen(needle, (size_t)needle_len);
    // An empty needle matches at the start whatever n is, and *countp is left as it was.
    if (nlen == 0) return text;
    auto next = [&](const char *from) -> const char * {
        for (const char *p = from; *p; p++)
            if (strncmp(p, needle, nlen) == 0) return p;
        return nullptr;
    };
    int found = 0;
    if (n >= 0) {
        // The search resumes behind the whole hit, so occurrences are counted without overlap from
        // the left, also when n is negative: in "aaa" the needle "aa" occurs once, at offset 0,
        // and strstr_last returns that place.
        for (const char *p = next(text); p; p = next(p + nlen)) {
            if (found == n) return p;
            found++;
        }
        if (countp) *countp = found;
        return nullptr;
    }
    /* From the end: collect every hit, then count back. */
    const int want = n == INT_MIN ? INT_MAX : -n;
    std::vector<const char *> hits;
    for (const char *p = next(text); p; p = next(p + nlen)) hits.push_back(p);
    found = (int)hits.size();
    if (found < want) {
        if (countp) *countp = found;
        return nullptr;
    }
    return hits[(size_t)(found - want)];
}

char *norvasys_strstr_offset(char *text, const char *needle, int n, int needle_len, int *countp)
{
    return const_cast<char *>(norvasys_strstr_offset((const char *)text, needle, n, needle_len, countp));
}

const char *strstr_last(const char *text, const char *needle)
{
    if (!text || !needle) return nullptr;
    if (!*needle) return text;
    return norvasys_strstr_offset(text, needle, -1, -1, nullptr);
}

char *strstr_last(char *text, const char *needle)
{
    return const_cast<char *>(strstr_last((const char *)text, needle));
}

/* ------------------------------------------------------------------ */
/* Tokens                                                              */
/* ------------------------------------------------------------------ */

char *norva_strtok(const char **cursorp, const char *delims, char *tok, int tokcap, int skip)
{
    if (!tok || tokcap < 1) return nullptr;
    tok[0] = '\0';
    if (!cursorp || !*cursorp || !**cursorp) return nullptr;
    if (!delims) delims = "";
    const char *p = *cursorp;
    if (skip) {
        p += strspn(p, delims);
        if (!*p) {
            *cursorp = p;
            return nullptr;
        }
    } else if (strchr(delims, *p)) {
        p++;
    }
    // The cursor later advances by the full token length, not by the part kept, so the tail of a
    // cut token is dropped and does not appear as the next token.
    size_t len = strcspn(p, delims);
    size_t keep = len < (size_t)tokcap - 1 ? len : (size_t)tokcap - 1;
    memcpy(tok, p, keep);
    tok[keep] = '\0';
    *cursorp = p + len;
    return tok;
}

char *norva_strtok(char **cursorp, const char *delims, char *tok, int tokcap, int skip)
{
    return norva_strtok(const_cast<const char **>(cursorp), delims, tok, tokcap, skip);
}

char *Strtok(const char **cursorp, const char *delims, char *tok, int tokcap)
{
    return norva_strtok(cursorp, delims, tok, tokcap, 1);
}

char *Strtok(char **cursorp, const char *delims, char *tok, int tokcap)
{
    return norva_strtok(cursorp, delims, tok, tokcap, 1);
}

char **norvasys_split_string2(const char *delims, const char *text, int max, int *countp, NORVASYS *sysp,
                              NORVASYS_ERRFCN errfcn)
{
    (void)errfcn;
    if (countp) *countp = 0;
    if (!text) return nullptr;
    if (max < 0) max = 0;
    // The extra slot is for the terminating NULL, which is never written explicitly: it relies on
    // the allocation being zero-filled.
    const int64_t slots = (int64_t)max + 1;
    norva::SysBlock list(norvasys_sizemalloc_exact(slots * (int64_t)sizeof(char *), sysp, nullptr),
                         slots * (int64_t)sizeof(char *), sysp);
    if (!list.get()) return nullptr;
    char **listp = (char **)list.get();
    if (max == 0) return (char **)list.release();

    /* One token can be as long as the text. */
    const int64_t tokcap = (int64_t)strlen(text) + 1;
    // The tokenizer takes its buffer size as an int, so a longer text is refused before the cast
    // can lose bits.
    if (tokcap > INT_MAX) return nullptr;
    norva::SysBlock tok(norvasys_sizemalloc_raw(tokcap, sysp, nullptr), tokcap, sysp);
    if (!tok.get()) return nullptr;
    char *tokp = (char *)tok.get();

    /* The strings made so far are released if a later step fails. */
    struct Strings {
        char **v;
        int n = 0;
        NORVASYS *sysp;
        // This object is declared after the list block and so is destroyed before it: the slots
        // are still valid while the strings are freed.
        ~Strings()
        {
            for (int i = 0; i < n; i++) {
                norvasys_free(v[i], (int64_t)strlen(v[i]) + 1, sysp, nullptr);
                v[i] = nullptr;
            }
        }
    } made{listp, 0, sysp};

    const char *cursor = text;
    // The count is tested first, so no token is consumed once max copies exist. A token of white
    // space only, as in "a, ,b", is kept as an empty string.
    while (made.n < max && Strtok(&cursor, delims, tokp, (int)tokcap)) {
        truncstr(tokp);
        const char *s = tokp;
        while (*s && is_space_char(*s)) s++;
        char *copy = norvasys_cpymalloc(s, sysp, nullptr);
        if (!copy) return nullptr;
        listp[made.n++] = copy;
    }
    int n = made.n;
    made.n = 0; /* the strings now belong to the list */
    if (countp) *countp = n;
    return (char **)list.release();
}

/* ------------------------------------------------------------------ */
/* Numbers as text                                                     */
/* ------------------------------------------------------------------ */

int float_decimals(int min, int max, double value)
{
    if (max < 1) return 0;
    if (max > kMaxDecimals) max = kMaxDecimals;
    // The largest double has 309 digits before the point; with a sign, the point and 100 decimals
    // it still fits.
    char buf[512];
    snprintf(buf, sizeof buf, "%.*f", max, value);
    const char *point = strchr(buf, '.');
    int dec = 0;
    if (point) {
        size_t len = strlen(point + 1);
        while (len > 0 && point[len] == '0') len--;
        dec = (int)len;
    }
    return dec < min ? min : dec;
}

double truncdbl(int decimals, double value)
{
    if (decimals < 0) decimals = 0;
    if (decimals > kMaxDecimals) decimals = kMaxDecimals;
    double half = 0.5;
    for (int i = 0; i < decimals; i++) half /= 10;
    double tol = half / 1000;
    if (value > 1) tol /= value;
    if (tol > 1e-12) tol = 1e-12;
    double d = (value + 1) - value;
    if (fabs(value + 1) * tol > fabs(d) || !(d > 0)) return value + 1;

    char buf[512];
    double x = value;
    snprintf(buf, sizeof buf, "%.*f", decimals, x);
    double r = strtod(buf, nullptr);
    // Printing rounds to nearest, so a result above value is lowered by half a unit of the last
    // decimal and printed again. For 1.239 with 2 decimals, 1.24 is too high and 1.239 - 0.005 =
    // 1.234 prints as 1.23. Negative values also go down: -1.231 becomes -1.24. A value such as
    // 0.29 reads back unchanged and needs no step.
    while (r - value > 0 && r - value > fabs(r) * tol) {
        double nx = x - half;
        if (nx == x) break; /* no progress left at this magnitude */
        x = nx;
        snprintf(buf, sizeof buf, "%.*f", decimals, x);
        r = strtod(buf, nullptr);
    }
    return r;
}

/* ------------------------------------------------------------------ */
/* Argument checks                                                     */
/* ------------------------------------------------------------------ */

int norvasys_enuf_args(int index, int argc, char *const *argv, const char *optname, NORVASYS *sysp,
                       NORVASYS_ERRFCN errfcn)
{
    /* A missing value shows as the next option word ('-' and a letter); an
    ** absolute path or a negative number is a value. */
    const char *v = argv && index >= 0 && index < argc ? argv[index] : nullptr;
    if (v && !(v[0] == '-' && isalpha((unsigned char)v[1]))) return 0;
    char msg[600];
    snprintf(msg, sizeof msg, "\n\nERROR: %s not followed by required parameter\n\n", optname ? optname : "");
    norvasys_errdie(msg, sysp, errfcn);
    return 1;
}

void norvasys_arg_errexit(const char *msg, char *const *argv, int index, NORVASYS *sysp, NORVASYS_ERRFCN errfcn)
{
    // There is no argc to check against, so index must not lie beyond the NULL that ends argv; at
    // that NULL the message says that arguments are missing.
    const char *arg = (argv && index >= 0) ? argv[index] : nullptr;
    char buf[1200];
    snprintf(buf, sizeof buf, "\n\nOAS ERROR:  %s :\n         %s  (argument#%d)\n\n", msg ? msg : "",
             arg ? arg : "(not enough arguments)", index);
    norvasys_errdie(buf, sysp, errfcn);
}

/* ------------------------------------------------------------------ */
/* String vectors and lists                                            */
/* ------------------------------------------------------------------ */

namespace {
constexpr int kStrvGrow = 20;
inline int64_t slot_bytes(int64_t slots) { return slots * (int64_t)sizeof(char *); }
} // namespace

STRV *norvasys_strv_init(int capacity, NORVASYS *sysp)
{
    if (capacity < 0) capacity = 0;
    if (capacity == INT_MAX) return nullptr;
    // The block owner frees the STRV if the slot allocation below fails; release hands it over
    // only once both allocations exist.
    norva::SysBlock v(norvasys_sizemalloc_exact((int64_t)sizeof(STRV), sysp, nullptr), (int64_t)sizeof(STRV), sysp);
    if (!v.get()) return nullptr;
    char **slots = (char **)norvasys_sizemalloc_exact(slot_bytes((int64_t)capacity + 1), sysp, nullptr);
    if (!slots) return nullptr;
    STRV *strvp = (STRV *)v.release();
    strvp->strv_n = 0;
    strvp->strv_max = capacity;
    strvp->strv_grow = kStrvGrow;
    strvp->strv_v = slots;
    return strvp;
}

int norvasys_strv_add(STRV *strvp, const void *str, NORVASYS *sysp)
{
    if (!strvp) return -1;
    if (strvp->strv_n >= strvp->strv_max) {
        // Capacity 0 grows to 20, then 60, then 140. The sum is formed in 64 bits so that it
        // cannot wrap before the limit check. On failure the vector and its strings stay as they
        // were.
        int64_t newmax = 2 * (int64_t)strvp->strv_max + strvp->strv_grow;
        if (newmax <= strvp->strv_n) newmax = (int64_t)strvp->strv_n + 1;
        if (newmax >= INT_MAX) return -1;
        char **slots = (char **)norvasys_sizemalloc_exact(slot_bytes(newmax + 1), sysp, nullptr);
        if (!slots) return -1;
        if (strvp->strv_v) {
            memcpy(slots, strvp->strv_v, (size_t)strvp->strv_n * sizeof(char *));
            // The size is worked out from the old strv_max, so this has to come before strv_max is
            // updated.
            norvasys_free(strvp->strv_v, slot_bytes((int64_t)strvp->strv_max + 1), sysp, nullptr);
        }
        strvp->strv_v = slots;
        strvp->strv_max = (int)newmax;
    }
    strvp->strv_v[strvp->strv_n++] = (char *)const_cast<void *>(str);
    return strvp->strv_n;
}

// Removes the first match only, by address or by text, and returns the stored pointer without
// freeing it, so any duty to free the string passes to the caller. Later entries move down one
// place and keep their order.
char *norvasys_strv_remove(STRV *strvp, const void *str, int by_pointer, void *ignored)
{
    (void)ignored;
    if (!strvp || !str || strvp->strv_n < 1 || !strvp->strv_v) return nullptr;
    for (int i = 0; i < strvp->strv_n; i++) {
        char *e = strvp->strv_v[i];
        bool hit = by_pointer ? (const void *)e == str : (e && strcmp(e, (const char *)str) == 0);
        if (!hit) continue;
        memmove(strvp->strv_v + i, strvp->strv_v + i + 1, (size_t)(strvp->strv_n - i - 1) * sizeof(char *));
        strvp->strv_v[--strvp->strv_n] = nullptr;
        return e;
    }
    return nullptr;
}

void norvasys_strv_free(STRV **strvpp, NORVASYS *sysp)
{
    if (!strvpp || !*strvpp) return;
    STRV *strvp = *strvpp;
    if (strvp->strv_v) norvasys_free(strvp->strv_v, slot_bytes((int64_t)strvp->strv_max + 1), sysp, nullptr);
    norvasys_free(strvp, (int64_t)sizeof(STRV), sysp, nullptr);
    *strvpp = nullptr;
}

// Each held string must come from the same system block, have been allocated at its length plus
// one, and appear only once, since every non-NULL entry is freed.
void norvasys_strv_free_str(STRV **strvpp, NORVASYS *sysp)
{
    if (!strvpp || !*strvpp) return;
    STRV *strvp = *strvpp;
    if (strvp->strv_v)
        for (int i = 0; i < strvp->strv_n; i++)
            if (strvp->strv_v[i]) {
                norvasys_free(strvp->strv_v[i], (int64_t)strlen(strvp->strv_v[i]) + 1, sysp, nullptr);
                strvp->strv_v[i] = nullptr;
            }
    norvasys_strv_free(strvpp, sysp);
}

void Norvasys_free_vector_of_strings(char ***arrpp, int n, NORVASYS *sysp)
{
    if (!arrpp || !*arrpp) return;
    char **arr = *arrpp;
    for (int i = 0; i < n; i++)
        if (arr[i]) {
            norvasys_free(arr[i], (int64_t)strlen(arr[i]) + 1, sysp, nullptr);
            arr[i] = nullptr;
        }
    norvasys_free(arr, slot_bytes((int64_t)(n > 0 ? n : 0) + 1), sysp, nullptr);
    *arrpp = nullptr;
}

char **norvasys_append_strvect(char *const *a, char *const *b, NORVASYS *sysp)
{
    int64_t na = 0, nb = 0;
    if (a)
        while (a[na]) na++;
    if (b)
        while (b[nb]) nb++;
    char **out = (char **)norvasys_sizemalloc_exact(slot_bytes(na + nb + 1), sysp, nullptr);
    if (!out) return nullptr;
    if (na) memcpy(out, a, (size_t)na * sizeof(char *));
    if (nb) memcpy(out + na, b, (size_t)nb * sizeof(char *));
    return out;
}

std::string str_printf(const char *fmt, ...)
{
    va_list ap, ap2;
    va_start(ap, fmt);
    // The measuring pass uses up ap, so the writing pass needs its own copy. A formatting error
    // gives a negative length and an empty string.
    va_copy(ap2, ap);
    const int n = vsnprintf(nullptr, 0, fmt, ap);
    va_end(ap);
    std::string out(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0) vsnprintf(&out[0], (size_t)n + 1, fmt, ap2);
    va_end(ap2);
    return out;
}
