/*
** INTERNAL: what the loan-term modules (servicing record, rate stages,
** terms and prefunding) share beyond engine/collat/loanterms/cmopiserv.h: message
** helpers, the set-twice rule of loan terms and a guard of a rule being
** stored.
*/
#ifndef CMOPISERV_INT_H
#define CMOPISERV_INT_H

#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmorelease.h"

/* The deal name as loan messages print it. */
inline const char *cm_deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* Raises msg at level: fatal for 0, else as a graded check. */
inline void cm_piterm_raise(CMO *cmop, int level, const std::string &msg)
{
    if (level == CM_ERRLEVEL_FATAL) cm_errdie(cmop, level, nullptr, msg.c_str(), "", "");
    else cmopars_graded_errdie(cmop, level, msg.c_str());
}

/* The set-twice rule of loan terms: an unset field takes the value, an
** equal one is silent, a different one raises "<what> set too late or
** twice ..." at level (when the deal checks at that level) and wins. */
/* The raise of the set-twice rule, kept out of line: the rule runs for
** every term of every loan line, the message almost never. */
[[gnu::cold, gnu::noinline]] inline void cm_piterm_raise_late(CMO *cmop, int level, const char *what)
{
    cm_piterm_raise(cmop, level,
                    std::string(what) + " set too late or twice. If referred in the preceding formula, use INIT there");
}

template <class T>
inline void cm_set_loan_term(CMO *cmop, T &field, T value, T unset, int level, const char *what)
{
    if (field != unset && field != value) cm_piterm_raise_late(cmop, level, what);
    field = value;
}

/* A loan term given as a number or a formula of the loan (exprtype as the
** number-or-formula reader takes it). */
double cm_pars_loan_number(CMO *cmop, POOL_INFO *pip, PI_ARM *stagep, int exprtype);
/* A loan term given as a month count or a loan date under mode; *datep
** receives the date written, or 0. */
int32_t cm_pars_loan_months(CMO *cmop, POOL_INFO *pip, int mode, int64_t *datep);

/* Owns a day-count or business-day rule until it is stored. */
template <class T>
class CmoRuleGuard {
public:
    CmoRuleGuard(CMO *cmop, T *p) : cmop_(cmop), p_(p) {}
    ~CmoRuleGuard() { drop(); }
    CmoRuleGuard(const CmoRuleGuard &) = delete;
    CmoRuleGuard &operator=(const CmoRuleGuard &) = delete;
    T *release()
    {
        T *p = p_;
        p_ = nullptr;
        return p;
    }

private:
    void drop();
    CMO *cmop_;
    T *p_;
};

template <>
inline void CmoRuleGuard<DAYCOUNT>::drop()
{
    cmo_free_daycountp(cmop_, &p_);
}
template <>
inline void CmoRuleGuard<BUSINESSDAY>::drop()
{
    cmo_free_businessdayp(cmop_, &p_);
}

#endif
