/*
** Item names of deal objects and their long-name form.
**
** A name field holds at most 20 characters. A longer name is kept in
** long-name form: the at sign, 7 characters of the name's CRC-32, a zero,
** the at sign and an 8-byte reference to a heap copy of the whole name.
** Equal long names give equal short forms, so fields compare as strings;
** cm_longname reaches the whole text.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_sig.h"

const char *const special_char_in_trname_list[] = {"\\", "/", ":", ",", ".", nullptr};

namespace {

/* Characters of the CRC text and the bytes of the long-name form. */
enum { LONGNAME_CRC_CHARS = 7, LONGNAME_FORM_SIZE = LONGNAME_CRC_CHARS + 3 + 8 };

/* Vintage cut-off of the item-name character check (creation dates after
** 20060816). */
constexpr int64_t kNameCharCheckCutoff = 20060817;

bool item_name_char_ok(unsigned char c, bool brackets)
{
    /* ASCII letters and digits are letters and digits in every locale. */
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z')) return true;
    if (isalnum(c)) return true;
    if (c && strchr("#$%_@&*+-./", c)) return true;
    return brackets && (c == '[' || c == ']');
}

void replace_special_chars(char *text)
{
    for (char *p = text; *p; p++)
        for (int i = 0; special_char_in_trname_list[i]; i++)
            if (*p == special_char_in_trname_list[i][0]) *p = '_';
}

/* The text after a name begins, after an optional PSEUDO, with SYMVAR. */
bool symvar_follows(const char *p)
{
    while (cmopars_is_space((unsigned char)*p)) p++;
    if (strncmp(p, "PSEUDO", 6) == 0) {
        p += 6;
        while (cmopars_is_space((unsigned char)*p)) p++;
    }
    return strncmp(p, "SYMVAR", 6) == 0;
}

/* The first character of the n at name that no item name may hold (a
** blank included), or 0: what cm_not_allowed_char_in_item_name says of
** their copy, the text left where it stands. */
int first_bad_item_name_char(const char *name, int n, bool brackets)
{
    for (int i = 0; i < n && name[i]; i++) {
        if (name[i] == ' ') return ' ';
        if (!item_name_char_ok((unsigned char)name[i], brackets)) return (unsigned char)name[i];
    }
    return 0;
}

} // namespace

int pars_name_expand(CMO *cmop, char *buffer, int delimiter, int min_length, int max_length, const char *label)
{
    char *p = cmopars_skip_space(cmop);
    char *end = p;
    if (cmopars_is_space(delimiter)) {
        while (*end && !cmopars_is_space((unsigned char)*end)) end++;
    } else {
        while (*end && *end != (char)delimiter) end++;
    }
    int len = (int)(end - p);
    cmopars_cursor(cmop) = end;
    int copied = len > max_length ? max_length : len;
    if (copied < 0) copied = 0;
    /* The text as copied, made only for a message. */
    const auto text = [p, copied] { return std::string(p, (size_t)copied); };
    if (buffer) {
        memcpy(buffer, p, (size_t)copied);
        buffer[copied] = '\0';
    }
    if (len > max_length) {
        if (label) {
            std::string msg =
                cmopars_fmt(" %s \"%s...\" identifier is too long (max length=%d)", label, text().c_str(), max_length);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
        }
        return copied;
    }
    if (len < min_length && label) {
        std::string msg =
            cmopars_fmt(" %s \"%s\" identifier is too short (min length=%d)", label, text().c_str(), min_length);
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    }
    return len;
}

int cm_embed_longname_in_shortname(CMO *cmop, char *field, int field_size, const char *name, int name_length,
                                   int long_mode)
{
    if (field_size < LONGNAME_FORM_SIZE || name_length < 0) return 1;
    char *copy = (char *)norvasys_sizemalloc_raw((int64_t)name_length + 1, &cmop->cmo_sys, nullptr);
    if (!copy) return 1;
    memcpy(copy, name, (size_t)name_length);
    copy[name_length] = '\0';
    /* The CRC in 5-bit groups from its least significant bit. */
    uint32_t crc = cryp_getcrc(name, name_length);
    field[0] = '@';
    for (int i = 0; i < LONGNAME_CRC_CHARS; i++) {
        unsigned g = (crc >> (5 * i)) & 31u;
        field[1 + i] = (char)(g < 10 ? '0' + g : 'A' + (g - 10));
    }
    field[LONGNAME_CRC_CHARS + 1] = '\0';
    field[LONGNAME_CRC_CHARS + 2] = '@';
    if (long_mode != 1) {
        norvasys_free(copy, (int64_t)name_length + 1, &cmop->cmo_sys, nullptr);
        copy = nullptr;
    }
    cmopars_set_long_form_ref(field, copy);
    return 0;
}

void cm_pars_item_name(CMO *cmop, char *field, int max_length, int long_mode, const char *label)
{
    const bool loanid = label == field;
    const char *const lbl = loanid ? "LOANID" : (label ? label : "");
    field[0] = '\0';
    char *p = cmopars_skip_space(cmop);
    const bool quoted = *p == '"';
    if (quoted) p++;
    char *name = p;
    char *q = p;
    /* ASCII letters and digits, most of a name, end it at no form. */
    while ((unsigned)(unsigned char)*q - '0' <= 9 || (unsigned)((unsigned char)*q | 0x20) - 'a' <= 25) q++;
    while (*q && *q != '"' && !cmopars_is_space((unsigned char)*q) && (loanid || (*q != '(' && *q != '!'))) q++;
    const int len = (int)(q - name);
    /* The name as written, made only for a check or a message. */
    auto full_name = [name, len] { return std::string(name, (size_t)len); };

    /* Quote checks. */
    if (quoted && *q != '"') {
        if (*q == '\0')
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("\" expected after name (%s)", full_name().c_str()).c_str());
        else
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("Invalid character, '%c', in quoted name: %.*s", *q, len, name).c_str());
    } else if (!quoted && *q == '"') {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("\" expected before name (%s)", name).c_str());
    }
    if (*q == '"') q++;
    cmopars_cursor(cmop) = q;
    if (len == 0) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("%s name missing", lbl).c_str(), "", "");
        return;
    }

    const int copied = len > max_length ? max_length : len;
    memcpy(field, name, (size_t)copied);
    field[copied] = '\0';
    if (copied < max_length) field[copied + 1] = '\0'; /* never taken for a long-name form */

    /* Character check, graded by vintage. */
    const int level = cmopars_is_recent_deal(cmop, kNameCharCheckCutoff) ? CM_ERRLEVEL_EXTENDED : 999;
    if (cmopars_errlevel(cmop) >= level) {
        const bool brackets = loanid || symvar_follows(q);
        if (int c = first_bad_item_name_char(name, len, brackets))
            cmopars_graded_errdie(
                cmop, level,
                cmopars_fmt(" incorrect character \"%c\" in %s name \"%s\" ", c, lbl, full_name().c_str()).c_str());
    }

    if (len > max_length) {
        if (!long_mode || cm_embed_longname_in_shortname(cmop, field, max_length, name, len, long_mode) != 0) {
            std::string msg = cmopars_fmt("%s name, %s, exceeds max length, %d", lbl, field, max_length);
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
            return;
        }
    }

    if (cmop->cmo_convert_special_char_in_trname) {
        if (cmopars_long_form_ref(field, nullptr)) {
            const char *whole = cm_longname(field);
            if (whole != field) replace_special_chars(const_cast<char *>(whole)); /* the deal's heap copy */
        } else {
            replace_special_chars(field);
        }
    }
}

int cm_glue_itemname(CMO *cmop, char *field, int max_length, int long_mode, const char *first, const char *second)
{
    std::string joined = std::string(first ? first : "") + (second ? second : "");
    if ((int)joined.size() <= max_length) {
        memcpy(field, joined.c_str(), joined.size() + 1);
        return 0;
    }
    if (!long_mode) return 1;
    return cm_embed_longname_in_shortname(cmop, field, max_length + 1, joined.c_str(), (int)joined.size(), long_mode);
}

int cm_not_allowed_char_in_item_name(CMO *, const char *name, int allow_brackets)
{
    for (const char *p = name; *p; p++) {
        if (*p == ' ') return ' ';
        if (!item_name_char_ok((unsigned char)*p, allow_brackets != 0)) return (unsigned char)*p;
    }
    return 0;
}

int cm_varname_len(CMO *, const char *text)
{
    if (!text) return 0;
    int n = 0;
    while (isalnum((unsigned char)text[n]) || (text[n] && strchr(".\"#$%&_~@", text[n]))) n++;
    return n;
}

int skip_next_name_tkn(CMO *cmop)
{
    char *p = cmopars_skip_space(cmop);
    if (*p) {
        p++;
        while (*p && *p != ';' && !cmopars_is_space((unsigned char)*p)) p++;
    }
    cmopars_cursor(cmop) = p;
    return (unsigned char)*p;
}

const char *cm_show_varname(CMO *cmop, int n)
{
    if (n < 0 || n >= cmop->cmo_n_definevars || !cmop->cmo_definevar_names) return nullptr;
    return cmop->cmo_definevar_names[n];
}
