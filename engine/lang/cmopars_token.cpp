/*
** Token ends and the syntax-error raise that points into the record. Every
** scanning failure and every keyword reader ends in one of these.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"

namespace {

bool is_tkn_end(char c)
{
    return c == '\0' || c == '\t' || c == ' ' || c == '(' || c == ')' || c == '+' || c == ',' || c == ':' ||
           c == ';';
}

bool is_white(char c) { return c != '\0' && (isspace((unsigned char)c) || iscntrl((unsigned char)c)); }

} // namespace

void skip_past_end_of_tkn(CMO *cmop)
{
    char *&p = cmopars_ps(cmop)->cmo_pars_cursorp;
    if (*p == ' ' || *p == '\0') return;
    p++;
    while (!is_tkn_end(*p)) p++;
}

int cm_errdie_with_syntax_at_msg(CMO *cmop, char *pos, const char *msg)
{
    if (!msg) msg = "";
    char *p = pos;
    while (is_white(*p)) p++;
    char *end = p;
    while (*end && !is_white(*end) && end - p < CMO_MAX_RECLEN) end++;
    cmopars_ps(cmop)->cmo_pars_cursorp = end; /* the cursor ends behind the token */
    std::string text;
    if (end == p)
        text = std::string("Incorrect syntax at the end of line. ") + msg;
    else
        text = "Incorrect syntax at \"" + std::string(p, (size_t)(end - p)) + "\". " + msg;
    return cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, text.c_str(), "", "");
}
