/*
** INTERNAL: what the loan-term readers (cmoamort, cmoloansched,
** cmoloanterms, cmoyieldmaint, cmoloanid) share: message helpers, keyword
** tests, text copies, and the services of other modules they call.
*/
#ifndef CMOLOANTERM_INT_H
#define CMOLOANTERM_INT_H

#include <string>

#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiexpr.h"
#include "engine/lang/cmoscenvect.h"
#include "engine/records/cmotolerance.h"
#include "engine/lang/cmopars_int.h"

/* ---- Services of other modules ---- */

/* The schedule of that number; with check set, its sum against total. */
struct SCHED *validate_amort_schedule(CMO *cmop, int schedno, const char *label, int unused1, void *unused2,
                                      int check, double total);

namespace loanterm {

inline const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

inline void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* Raises msg at level: fatal at 0, else a graded check. */
inline void raise_at(CMO *cmop, int level, const std::string &msg)
{
    if (level == CM_ERRLEVEL_FATAL) fatal(cmop, msg);
    else cmopars_graded_errdie(cmop, level, msg.c_str());
}

/* The probe of maybe_kw past its first test. */
bool maybe_kw_probe(CMO *cmop, const char *kw);

/* The keyword at the cursor as a whole word (not followed by a letter,
** digit or "_"); consumed when it is. A word that begins, after blanks,
** with a printable character other than the keyword's first is turned
** down here, without the call, the cursor past the blanks, as the probe
** leaves it. */
inline bool maybe_kw(CMO *cmop, const char *kw)
{
    if (kw) {
        char *q = cmopars_cursor(cmop);
        while (*q == ' ') q++;
        if (*q > ' ' && *q < 127 && *q != *kw) {
            cmopars_cursor(cmop) = q;
            return false;
        }
    }
    return maybe_kw_probe(cmop, kw);
}

/* The formula made from a text. */
EXPR expr_from_text(CMO *cmop, const std::string &text);
/* Replaces an owned text by a copy of text. */
void replace_text(CMO *cmop, char **slotp, const std::string &text);
/* Drops a formula link and clears the slot. */
void drop_expr(EXPR &slot);
/* The loan balance original balance x factor, an unset balance stored as
** 0 and an unset factor as 1.0 first. */
double loan_balance(POOL_INFO *pip);
/* A name of list (the names a loan formula must not use) that the formula
** refers to, reported at level 10 with what as the formula's name; nothing
** below checking level 10 or without a list. */
void check_loan_formula_refs(CMO *cmop, POOL_INFO *pip, EXPR exprp, const char *what, const char *const *list);
/* DEFERINT repayment fractions v[1..n] become fractions of what remains
** from each entry on (1.0 where nothing remains). */
void deferint_remaining_fractions(double *v, int32_t n);
/* The COLLAT_WAC tolerance of the deal. */
double collat_wac_tolerance(CMO *cmop);
/* Takes the last record off the pool's raw collateral text again: a
** record read ahead that the collateral section reads once more. */
void drop_last_raw_record(CMO *cmop, POOL_INFO *pip);

} // namespace loanterm

#endif
