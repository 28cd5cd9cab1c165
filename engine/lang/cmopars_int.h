/*
** INTERNAL: what the deal-text reading modules (file access, the record
** reader, the scanning primitives, the parse-file slots) share beyond the
** module header: the way to the reader's state, the deal's memory context,
** the error block and the environment in force, and the guards of host
** calls.
*/
#ifndef CMOPARS_INT_H
#define CMOPARS_INT_H

#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "formula/parseval.h"

/* The reader's state in the deal record. */
inline PARS_STATUS *cmopars_ps(CMO *cmop) { return &cmop->cmo_pars_status; }

/* The deal's memory context. */
inline NORVASYS *cmopars_sysp(CMO *cmop) { return &cmop->cmo_sys; }

/* The error-checking level of the error block in force. */
inline int cmopars_errlevel(CMO *cmop) { return cm_cmoerrp(cmop)->cmoerr_errchk_level; }

/* The table of parse-file slots (NULL until first used). */
inline PFILE *&cmopars_pfiles(CMO *cmop) { return cmop->cmo_pars_status.cmo_pars_pfiles; }

/* The alternate-file hook altu_altfile_fcn: (user pointer, candidate path,
** open mode or NULL for an existence test, 0) gives the path to use, or
** NULL for none. The options block stores it as a QELM_HOOK_FCN. */
typedef char *(*CMO_ALTFILE_FCN)(void *userp, char *path, const char *mode, int reserved);

/* ---- Shared by the value and name readers ---- */

/* The reader's cursor. */
inline char *&cmopars_cursor(CMO *cmop) { return cmop->cmo_pars_status.cmo_pars_cursorp; }

/* An update file is being read and it is the deal's latest. */
inline bool cmopars_reading_latest_update(CMO *cmop)
{
    return cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDU && cmop->cmo_pars_cdu_date == cmop->cmo_latest_cdu_date;
}

/* White space of the value readers: blank, tab, newline, vertical tab,
** form feed, carriage return. */
inline bool cmopars_is_space(int c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

/* Steps the cursor over white space; returns it. */
inline char *cmopars_skip_space(CMO *cmop)
{
    char *&p = cmopars_cursor(cmop);
    while (cmopars_is_space((unsigned char)*p)) p++;
    return p;
}

/* pars_peek_char and pars_data_remains without the call where no white
** space is at the cursor (a printable character or the record's end),
** which most loan lines have between their fields. */
inline int cmopars_peek_char(CMO *cmop, int c)
{
    const char now = *cmopars_cursor(cmop);
    if ((now > ' ' && now < 127) || now == '\0') return now == (char)c;
    return pars_peek_char(cmop, c);
}

inline int cmopars_data_remains(CMO *cmop)
{
    const char now = *cmopars_cursor(cmop);
    if (now > ' ' && now < 127) return now != '!';
    if (now == '\0') return 0;
    return pars_data_remains(cmop);
}

/* pars_maybe_word for a keyword of two characters or more, without the
** call where the word after the blanks begins with printable characters
** other than the keyword's first two: nothing matches and the cursor
** stays, as the call leaves it. */
inline int cmopars_maybe_word(CMO *cmop, const char *keyword)
{
    const char *q = cmopars_cursor(cmop);
    while (*q == ' ') q++;
    if (*q > ' ' && *q < 127 && (*q != keyword[0] || q[1] != keyword[1])) return 0;
    return pars_maybe_word(cmop, keyword);
}

/* The written-case text at the offset of p in the record, or p itself when
** no written-case copy is kept or p lies outside the record buffer. */
char *cmopars_asread_at(CMO *cmop, char *p);

/* Vintage of graded checks: 1 when the deal is of the later vintage for a
** check whose cut-off is cutoff (a control-number creation date at or
** after it; without one, a settlement date after 19980430, after 20000430
** when the base file began with ":"). */
int cmopars_is_recent_deal(CMO *cmop, int64_t cutoff);

/* Cut-offs of vintage-bound checks, as the first date of the later vintage. */
enum : int64_t {
    CMO_CUTOFF_GROUP_RULES_QA = 20130802 /* START_GROUP_RULES membership: deals after 2013-08-01 */
};

/* A graded check of level: raises msg at that level inside the checking
** bracket when the deal's error-checking level reaches it. Returns 1 when
** the check ran. */
int cmopars_graded_errdie(CMO *cmop, int level, const char *msg);

/* A value no deal can hold, which a graded check of level reports: raised
** as that check where the deal's error-checking level reaches it (a host
** that goes on gets the check's fallback), refused as a fatal error where
** the check would not run, instead of being taken silently. */
void cmopars_graded_or_refused(CMO *cmop, int level, const char *msg);

/* The largest balance the readers take: amounts beyond it are held to
** less than a unit by a double and stand for no deal. */
constexpr double CMOPARS_MAX_BALANCE = 1e15;

/* The largest coupon magnitude (percent) the readers take. */
constexpr double CMOPARS_MAX_COUPON = 1e6;

/* printf into a std::string. */
std::string cmopars_fmt(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

/* The long-name form of a name field: at sign, code, zero, at sign and an
** 8-byte reference, inside the field's 21 bytes. 1 when the field holds it,
** with the reference in *refp (NULL when no copy is kept). */
inline int cmopars_long_form_ref(const char *field, char **refp)
{
    if (field[0] != '@') return 0;
    const size_t n = strlen(field);
    if (n + 2 + sizeof(char *) > 21 || field[n + 1] != '@') return 0;
    if (refp) memcpy(refp, field + n + 2, sizeof(char *));
    return 1;
}

/* Stores ref as the reference of a field in long-name form. */
inline void cmopars_set_long_form_ref(char *field, char *ref)
{
    memcpy(field + strlen(field) + 2, &ref, sizeof ref);
}

/* A text in the deal's memory, released when the holder goes, on a raise
** or a failing standard container alike. */
class CmoTextGuard {
public:
    explicit CmoTextGuard(CMO *cmop) : cmop_(cmop) {}
    ~CmoTextGuard()
    {
        if (p) norvasys_free(p, 0, &cmop_->cmo_sys, nullptr);
    }
    CmoTextGuard(const CmoTextGuard &) = delete;
    CmoTextGuard &operator=(const CmoTextGuard &) = delete;
    char *p = nullptr;

private:
    CMO *cmop_;
};

/* A formula a raise may leave behind, released with the holder unless
** handed on with release(). */
struct ExprGuard {
    EXPR e = nullptr;
    ExprGuard() = default;
    ExprGuard(const ExprGuard &) = delete;
    ExprGuard &operator=(const ExprGuard &) = delete;
    ~ExprGuard()
    {
        if (e) free_expr_unlink(e);
    }
    EXPR release()
    {
        EXPR r = e;
        e = nullptr;
        return r;
    }
};

/* A zero-filled record of the deal's memory context. */
template <class T>
T *cmopars_zalloc(CMO *cmop)
{
    return (T *)norvasys_sizemalloc_exact(sizeof(T), cmopars_sysp(cmop), nullptr);
}

/* Appends a record at the end of a list linked through next. */
template <class T>
void cmopars_append(T **headp, T *itemp, T *T::*next)
{
    while (*headp) headp = &((*headp)->*next);
    *headp = itemp;
}

#endif
