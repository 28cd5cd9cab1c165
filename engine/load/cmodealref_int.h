/*
** INTERNAL: small helpers shared by the child-deal sources.
*/
#ifndef CMODEALREF_INT_H
#define CMODEALREF_INT_H

#include <cstdio>
#include <string>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"

namespace dealref {

inline void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* A message with up to three texts. */
inline std::string fmt(const char *f, const char *a, const char *b = "", const char *c = "")
{
    char buf[1200];
    snprintf(buf, sizeof buf, f, a, b, c);
    return buf;
}

inline CMO *top_of(CMO *cmop) { return cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop; }

/* Calls fn with each name of a list split at blanks and commas, until fn
** answers false. */
template <class Fn>
void for_each_name(const char *list, Fn &&fn)
{
    const std::string text(list ? list : "");
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find_first_of(" ,", pos);
        const std::string tok = text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
        pos = end == std::string::npos ? text.size() : end + 1;
        if (!tok.empty() && !fn(tok)) return;
    }
}

} // namespace dealref

#endif
