/*
** Scanning primitives: the cursor operations with which every record parser
** reads the current record of the record reader. The record is already
** upper-cased and holds blanks as its only white space; comparisons are
** byte comparisons against upper-case keywords.
**
** Unless noted, an operation first steps over white space and the cursor
** stays past it whether or not the operation matches. The "maybe" and
** "peek" forms never raise; the exact forms raise a fatal syntax error at
** the cursor position the message is about.
*/
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "formula/parseval.h"
#include "sys/commutil_str.h"

namespace {

bool is_white(int c)
{
    /* The printable ASCII characters other than the blank are white in no
    ** locale, and the blank is white in every one: most tests end there,
    ** without the library. */
    if (c > ' ' && c < 127) return false;
    if (c == ' ') return true;
    return c != '\0' && (isspace((unsigned char)c) || iscntrl((unsigned char)c));
}

/* The word equals entry: the same characters, and entry ends with them
** (an entry that stops short meets a character of the word, never '\0'). */
bool same_word(std::string_view word, const char *entry)
{
    for (char c : word)
        if (*entry++ != c) return false;
    return *entry == '\0';
}

/* The length of keyword when the text at p begins with it, else -1 (a
** prefix compare, as strcmp_upto_len2 makes it, that also measures). */
int prefix_len(const char *p, const char *keyword)
{
    const char *k = keyword;
    for (; *k; p++, k++)
        if (*p != *k) return -1;
    return (int)(k - keyword);
}

/* White space or the end of the record: what must follow a whole word. */
bool ends_word(int c) { return c == '\0' || is_white(c); }

char *&cursor(CMO *cmop) { return cmopars_ps(cmop)->cmo_pars_cursorp; }

/* Steps over white space; returns the new cursor. */
char *skip_white(CMO *cmop)
{
    char *&p = cursor(cmop);
    while (is_white(*p)) p++;
    return p;
}

/* A letter, a digit or a symbol character; ASCII letters and digits are
** letters and digits in every locale and skip the library. */
bool is_word_char(unsigned char c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) return true;
    return isalnum(c) || is_other_symchr(c);
}

/* The length of the word at p: its first character, whatever it is, then
** letters, digits and the symbol characters; 0 at the end of the record. */
int word_len(const char *p)
{
    if (*p == '\0') return 0;
    int n = 1;
    while (is_word_char((unsigned char)p[n])) n++;
    return n;
}

/* Moves the cursor from a prefix match of len characters at p on to the
** end of the token in which the match ends (a keyword TRUE read from TRUEX,
** or from TRUE followed by "(", stops before the next token). */
void to_token_end(CMO *cmop, char *p, size_t len)
{
    cursor(cmop) = len ? p + len - 1 : p;
    skip_past_end_of_tkn(cmop);
}

void syntax_error(CMO *cmop, char *pos, const std::string &msg) { cm_errdie_with_syntax_at_msg(cmop, pos, msg.c_str()); }

std::string expecting(const char *what) { return std::string("Expecting: \"") + what + "\""; }

} // namespace

int pars_peek_char(CMO *cmop, int c) { return *skip_white(cmop) == (char)c; }

int pars_maybe_char(CMO *cmop, int c)
{
    char *p = skip_white(cmop);
    if (*p != (char)c || c == '\0') return 0;
    cursor(cmop) = p + 1;
    return 1;
}

int cm_pars_starting_expr(CMO *cmop) { return *skip_white(cmop) == '('; }

int pars_data_remains(CMO *cmop)
{
    const char c = *skip_white(cmop);
    return c != '\0' && c != '!';
}

int pars_exact_char(CMO *cmop, int c)
{
    if (pars_maybe_char(cmop, c)) return 1;
    const char text[2] = {(char)c, '\0'};
    syntax_error(cmop, cursor(cmop), expecting(text));
    return 0;
}

int pars_maybe_len(CMO *cmop, const char *keyword)
{
    if (!keyword) {
        skip_white(cmop);
        return 0;
    }
    /* A printable character other than the keyword's first leaves the
    ** cursor where it is (no white to skip) and matches nothing. */
    const char first = *cursor(cmop);
    if (first > ' ' && first < 127 && first != *keyword) return 0;
    char *p = skip_white(cmop);
    const int n = prefix_len(p, keyword);
    if (n < 0) return 0;
    cursor(cmop) = p + n;
    return n;
}

int pars_peek_len(CMO *cmop, const char *keyword)
{
    const int n = pars_maybe_len(cmop, keyword);
    cursor(cmop) -= n;
    return n;
}

int pars_maybe_word(CMO *cmop, const char *keyword)
{
    char *start = cursor(cmop);
    /* A word that begins, after blanks, with a printable character other
    ** than the keyword's first is turned down before the probe, the cursor
    ** left where it was, as the probe would leave it here. */
    if (keyword) {
        const char *q = start;
        while (*q == ' ') q++;
        if (*q > ' ' && *q < 127) {
            /* Blanks then a printable character: the probe would step over
            ** the same blanks, so the word is matched here at q. */
            if (*q != *keyword) return 0;
            const int n = prefix_len(q, keyword);
            if (n <= 0 || !ends_word(q[n])) return 0;
            cursor(cmop) = start + (q - start) + n;
            return n;
        }
    }
    const int n = pars_maybe_len(cmop, keyword);
    if (n && ends_word(*cursor(cmop))) return n;
    cursor(cmop) = start;
    return 0;
}

int pars_exact(CMO *cmop, const char *keyword)
{
    if (pars_maybe_len(cmop, keyword) || !*keyword) return 1;
    syntax_error(cmop, cursor(cmop), expecting(keyword));
    return 0;
}

int pars_exact_word(CMO *cmop, const char *keyword)
{
    char *start = cursor(cmop);
    if (!pars_exact(cmop, keyword)) return 0;
    if (ends_word(*cursor(cmop))) return 1;
    cursor(cmop) = start;
    syntax_error(cmop, start, std::string("Expecting: whole word of \"") + keyword + "\"");
    return 0;
}

int cm_scan_word(CMO *cmop) { return word_len(cursor(cmop)); }

char *cm_pars_word_malloc(CMO *cmop)
{
    char *p = cursor(cmop);
    const int n = word_len(p);
    char *word = (char *)norvasys_sizemalloc_exact(n + 2, cmopars_sysp(cmop), nullptr);
    if (!word) return nullptr;
    memcpy(word, p, (size_t)n);
    cursor(cmop) = p + n;
    return word;
}

int pars_name_from_hash(CMO *cmop, const HASH_TABLE *tablep, int errflag, int dflt)
{
    char *p = skip_white(cmop);
    const int n = word_len(p);
    const int val = n ? norvasys_hash_lookup_by_len(p, n, tablep) : -1;
    if (val >= 0) {
        cursor(cmop) = p + n;
        return val;
    }
    if (errflag) syntax_error(cmop, p, "Not a valid keyword");
    return dflt;
}

int pars_ith_name_from_list2(CMO *cmop, const char *const *list, int n, int errflag, int mode, int dflt)
{
    char *p = skip_white(cmop);
    int found = -1;
    if (list && (mode == 0 || mode == 1)) {
        int len = -1;
        for (int i = 0; list[i] && found < 0; i++)
            if ((len = prefix_len(p, list[i])) >= 0) found = i;
        if (found >= 0) {
            if (mode == 0)
                cursor(cmop) = p + len;
            else
                to_token_end(cmop, p, (size_t)len);
            return found;
        }
    } else if (list && (mode == 2 || mode == 3)) {
        const std::string_view word(p, (size_t)word_len(p));
        if (mode == 2) {
            for (int i = 0; list[i] && found < 0; i++)
                if (same_word(word, list[i])) found = i;
        } else {
            if (n <= 0)
                for (n = 0; list[n]; n++) {
                }
            const char *const *hit = std::lower_bound(list, list + n, word,
                [](const char *entry, std::string_view w) { return std::string_view(entry) < w; });
            if (hit != list + n && word == *hit) found = (int)(hit - list);
        }
        if (found >= 0) {
            cursor(cmop) = p + word.size();
            return found;
        }
    }
    cursor(cmop) = p;
    if (errflag) syntax_error(cmop, p, "Not a valid keyword");
    return dflt;
}

int cm_pars_pattern_matches(CMO *cmop, const char *const *words)
{
    char *start = cursor(cmop);
    for (int i = 0; words && words[i]; i++) {
        char *p = skip_white(cmop);
        if (strcmp_upto_len2(p, words[i]) != 0) {
            cursor(cmop) = start;
            return 0;
        }
        to_token_end(cmop, p, strlen(words[i]));
    }
    return 1;
}

char *cm_skip_past_end_of_quoted_string(CMO *cmop)
{
    if (!pars_exact_char(cmop, '"')) return cursor(cmop);
    char *open = cursor(cmop);
    char *close = strchr(open, '"');
    if (!close) {
        char msg[300];
        snprintf(msg, sizeof msg, "%.200s has no closing '\"' ", open);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", "");
        return cursor(cmop);
    }
    cursor(cmop) = close + 1;
    return cursor(cmop);
}

int cm_pars_quoted_string(CMO *cmop, char **textpp, int free_first, int as_read, const char *item1,
                          const char *item2)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    if (free_first && *textpp) {
        norvasys_free(*textpp, 0, sysp, nullptr);
        *textpp = nullptr;
    }
    if (!pars_exact_char(cmop, '"')) return 0;
    PARS_STATUS *ps = cmopars_ps(cmop);
    char *open = cursor(cmop);
    char *close = strchr(open, '"');
    if (!close) {
        std::string msg = std::string(item1 ? item1 : "") + " " + (item2 ? item2 : "") + " has no closing '\"' ";
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
        return 0;
    }
    /* The as-read copy keeps the case in which the text was written; it
    ** lies at the same offsets as the record. */
    const char *src = open;
    const ptrdiff_t off = open - ps->cmo_pars_recbuf;
    if (as_read && ps->cmo_pars_asreadp && ps->cmo_pars_recbuf && off >= 0 && off < CMO_MAX_RECLEN) src = ps->cmo_pars_asreadp + off;
    const size_t len = (size_t)(close - open);
    const size_t oldlen = *textpp ? strlen(*textpp) : 0;
    char *text = (char *)norvasys_sizemalloc_exact((int64_t)(oldlen + len + 1), sysp, nullptr);
    if (!text) return 0;
    if (oldlen) memcpy(text, *textpp, oldlen);
    memcpy(text + oldlen, src, len);
    if (*textpp) norvasys_free(*textpp, 0, sysp, nullptr);
    *textpp = text;
    cursor(cmop) = close + 1;
    return (int)(oldlen + len);
}
