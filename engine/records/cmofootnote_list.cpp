/*
** Footnote lists in front of a DEALSTATS or ABS_SUMMARY_INFO value: named
** footnotes "<NAME>" of FOOTNOTE.IDL and comments "<COMMENT:text>", in any
** mix. Named nodes borrow the footnote table's texts; a comment node owns
** its text. The caller owns the list it gets back.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

enum { FOOTNOTE_MAX_WORD = 100 };

void append_comment(CMO *cmop, FOOTNOTE **listpp, const std::string &text)
{
    auto *np = static_cast<FOOTNOTE *>(norvasys_sizemalloc_exact(sizeof(FOOTNOTE), &cmop->cmo_sys, nullptr));
    FOOTNOTE **endpp = listpp;
    while (*endpp) endpp = &(*endpp)->footnote_nextp;
    *endpp = np;
    np->footnote_owns_descr = 1;
    np->footnote_descr = norvasys_cpymalloc(text.c_str(), &cmop->cmo_sys, nullptr);
}

/* One comment at the cursor (its opening consumed); false when it has no
** closing '>' in the rest of the record (the cursor then stays). */
bool read_comment(CMO *cmop, const char *owner, FOOTNOTE **listpp)
{
    char *p = cmopars_cursor(cmop);
    char *end = strchr(p, '>');
    if (!end) {
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_EXTENDED,
            cmopars_fmt("For ABS_SUMMARY_INFO or DEALSTAT \"%s\"  <COMMENT: has no ending \">\" ", owner).c_str());
        return false;
    }
    /* The comment keeps its case as written. */
    const std::string text(cmopars_asread_at(cmop, p), (size_t)(end - p));
    append_comment(cmop, listpp, text);
    if (text.find('<') != std::string::npos)
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_EXTENDED,
            cmopars_fmt("For ABS_SUMMARY_INFO or DEALSTAT \"%s\"  <COMMENT: can't have \"<\" ", owner).c_str());
    cmopars_cursor(cmop) = end + 1;
    return true;
}

} // namespace

FOOTNOTE *cm_pars_footnote_list(CMO *cmop, const char *owner, int mode)
{
    if (!owner) owner = "";
    FOOTNOTE *list = nullptr;
    cm_run_trapped(
        cmop,
        [&] {
            for (;;) {
                if (mode == 2) {
                    if (!read_comment(cmop, owner, &list)) return;
                } else {
                    char word[FOOTNOTE_MAX_WORD + 1];
                    cm_pars_word(cmop, word, FOOTNOTE_MAX_WORD, 1);
                    upcasestr(word);
                    cm_add_footnote_from_idl_to_list(cmop, word, &list);
                    if (mode == 1) pars_exact(cmop, ">");
                }
                if (pars_maybe_len(cmop, "<COMMENT:"))
                    mode = 2;
                else if (pars_maybe_char(cmop, '<'))
                    mode = 1;
                else
                    return;
            }
        },
        [&] { cmo_free_footnote_list(cmop, &list); });
    return list;
}
