/*
** The deal's macro list: finding and making macros, their type, arguments
** and contents, and the release of the list and of the block-macro stack.
** DEFINE MACRO and the reading of delimited blocks come with the DEFINE
** records and raise "<function>: not yet supported" until then.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmorectype.h"

// Keeps the deal's macros in a singly linked list headed in the parse status, and block-macro
// entries in a stack beside it. A macro is found or made by name, then given its type and argument
// slots, then its text lines. Text lives in a content record of parallel vectors, which can be
// grown line by line, copied, or moved into a macro. Both the list and the stack release their
// text through the same content routine, so lines and vectors must come from the deal's allocator.
const char *const cm_macro_type_list[] = {"NORMAL", "BLOCK", "FORMULA", "INPUT", "DYNAMIC", nullptr};

namespace {

enum { CONTENT_STEP = 32 };

void *zalloc(CMO *cmop, size_t n) { return norvasys_sizemalloc_exact((int64_t)n, cmopars_sysp(cmop), nullptr); }

void free_mem(CMO *cmop, void *p)
{
    if (p) norvasys_free(p, 0, cmopars_sysp(cmop), nullptr);
}

void free_text(CMO *cmop, char *&p)
{
    free_mem(cmop, p);
    p = nullptr;
}

/* A vector of cap entries holding the first n of old, which is freed. */
template <class T>
void regrow(CMO *cmop, T *&vec, int n, int cap)
{
    T *grown = (T *)zalloc(cmop, sizeof(T) * (size_t)cap);
    if (n && vec) memcpy(grown, vec, sizeof(T) * (size_t)n);
    free_mem(cmop, vec);
    vec = grown;
}

/* Room for one more line in the content's vectors. Each vector is in the
** content as soon as it is made, so a failure leaves nothing unowned. */
void grow_content(CMO *cmop, CMO_CONTENT *ccp)
{
    // One slot beyond the next line stays spare: with a capacity of 32, the call at 31 lines
    // already grows to 64. An empty content starts at 32.
    if (ccp->cc_nlines + 1 < ccp->cc_cap) return;
    const int cap = ccp->cc_cap + CONTENT_STEP;
    regrow(cmop, ccp->cc_lines, ccp->cc_nlines, cap);
    regrow(cmop, ccp->cc_linenos, ccp->cc_nlines, cap);
    if (ccp->cc_line_trails) regrow(cmop, ccp->cc_line_trails, ccp->cc_nlines, cap);
    // Set last, so a failure in a regrow above leaves the old, smaller capacity on record.
    ccp->cc_cap = cap;
}

} // namespace

void cm_free_cmo_content(CMO *cmop, CMO_CONTENT *ccp)
{
    if (!ccp) return;
    for (int i = 0; i < ccp->cc_nlines; i++) {
        if (ccp->cc_lines) free_mem(cmop, ccp->cc_lines[i]);
        if (ccp->cc_line_trails) free_mem(cmop, ccp->cc_line_trails[i]);
    }
    free_mem(cmop, ccp->cc_lines);
    free_mem(cmop, ccp->cc_linenos);
    free_mem(cmop, ccp->cc_line_trails);
    // Zeroing drops the count and capacity too, so the record itself can be filled again at once;
    // it is not freed here.
    memset(ccp, 0, sizeof *ccp);
}

void cm_add_pars_tknp_to_ccp(CMO *cmop, CMO_CONTENT *ccp, const char *text)
{
    grow_content(cmop, ccp);
    ccp->cc_lines[ccp->cc_nlines] = norvasys_cpymalloc(text ? text : "", cmopars_sysp(cmop), nullptr);
    ccp->cc_linenos[ccp->cc_nlines] = cmopars_ps(cmop)->cmo_pars_lineno;
    // Counted only once both slots are filled, because the release walks exactly this many lines.
    ccp->cc_nlines++;
}

void cm_cpy_content(CMO *cmop, CMO_CONTENT *dstp, const CMO_CONTENT *srcp)
{
    // The destination is emptied first, so it must not be the source.
    cm_free_cmo_content(cmop, dstp);
    dstp->cc_delim = srcp->cc_delim;
    dstp->cc_cap = srcp->cc_nlines + 1;
    dstp->cc_lines = (char **)zalloc(cmop, sizeof(char *) * (size_t)dstp->cc_cap);
    dstp->cc_linenos = (int *)zalloc(cmop, sizeof(int) * (size_t)dstp->cc_cap);
    for (int i = 0; i < srcp->cc_nlines; i++) {
        dstp->cc_lines[i] = norvasys_cpymalloc(srcp->cc_lines[i] ? srcp->cc_lines[i] : "", cmopars_sysp(cmop), nullptr);
        // The count follows each copied line, so a failure midway leaves only finished lines
        // counted.
        dstp->cc_nlines = i + 1;
    }
}

// A null name is read from the cursor, which moves past the word. Without create, a miss returns
// null.
MACRO *cm_get_macro_by_name(CMO *cmop, const char *name, int create)
{
    std::string word;
    if (!name) {
        char *p = cmopars_ps(cmop)->cmo_pars_cursorp;
        const int n = cm_scan_word(cmop);
        word.assign(p, (size_t)n);
        cmopars_ps(cmop)->cmo_pars_cursorp = p + n;
        name = word.c_str();
    }
    const int len = (int)strlen(name);
    MACRO *freep = nullptr;
    for (MACRO *mp = cmopars_ps(cmop)->cmo_pars_macros; mp; mp = mp->macro_next) {
        // A zero name length marks a reusable entry. The first is remembered, but the search goes
        // on because a real match may follow.
        if (mp->macro_namelen == 0) {
            if (!freep) freep = mp;
            continue;
        }
        // The first character is not compared: "#AB" and "$AB" find the same macro.
        if (mp->macro_namelen != len || strcmp(mp->macro_name + 1, name + 1) != 0) continue;
        // Names with a digit in second place, such as "#1", may be requested again without an
        // error. If the raise returns, the existing macro is handed back.
        if (create && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI && mp->macro_type <= MACRO_DYNAMIC &&
            !isdigit((unsigned char)name[1]))
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Macro %s already declared", name).c_str());
        return mp;
    }
    if (!create) return nullptr;
    MACRO *mp = freep;
    if (mp) {
        free_text(cmop, mp->macro_name);
    } else {
        mp = (MACRO *)zalloc(cmop, sizeof(MACRO));
        mp->macro_next = cmopars_ps(cmop)->cmo_pars_macros;
        cmopars_ps(cmop)->cmo_pars_macros = mp;
    }
    mp->macro_name = norvasys_cpymalloc(name, cmopars_sysp(cmop), nullptr);
    mp->macro_namelen = len;
    return mp;
}

// Takes ownership of full_name and description when given; null leaves the present text in place.
// A negative nargs counts as 0 and leaves no argument vector.
void cmo_setup_macro(CMO *cmop, MACRO *macrop, int nargs, int type, char *full_name, char *description)
{
    free_mem(cmop, macrop->macro_args);
    macrop->macro_args = nullptr;
    macrop->macro_type = type;
    macrop->macro_nargs = nargs > 0 ? nargs : 0;
    if (macrop->macro_nargs) macrop->macro_args = (MACRO **)zalloc(cmop, sizeof(MACRO *) * (size_t)macrop->macro_nargs);
    if (full_name) {
        free_text(cmop, macrop->macro_full_name);
        macrop->macro_full_name = full_name;
    }
    if (description) {
        free_text(cmop, macrop->macro_description);
        macrop->macro_description = description;
    }
}

// The lines vector and its strings are taken over, not copied, so the caller must not free them.
void cm_set_macro_contents(CMO *cmop, MACRO *macrop, int nlines, char **lines)
{
    cm_free_cmo_content(cmop, &macrop->macro_content);
    macrop->macro_content.cc_nlines = nlines;
    macrop->macro_content.cc_lines = lines;
    macrop->macro_content.cc_cap = nlines;
    macrop->macro_content.cc_linenos = nlines ? (int *)zalloc(cmop, sizeof(int) * (size_t)nlines) : nullptr;
}

void cm_set_macro_contents_from_ccp(CMO *cmop, MACRO *macrop, CMO_CONTENT *ccp)
{
    cm_free_cmo_content(cmop, &macrop->macro_content);
    macrop->macro_content = *ccp;
    // The source is cleared so that the moved vectors have one owner and are not freed twice.
    memset(ccp, 0, sizeof *ccp);
}

int cm_pars_block_macro_contents(CMO *cmop, CMO_CONTENT *, int, const char *)
{
    cm_not_yet_supported(cmop, "cm_pars_block_macro_contents");
    return 0;
}

void cm_pars_define_macro(CMO *cmop) { cm_not_yet_supported(cmop, "cm_pars_define_macro"); }

void cm_free_macro_list(CMO *cmop)
{
    // A reference to the deal's own head, so each entry is unlinked before it is freed.
    MACRO *&headp = cmopars_ps(cmop)->cmo_pars_macros;
    while (MACRO *mp = headp) {
        headp = mp->macro_next;
        free_text(cmop, mp->macro_name);
        // Only the vector goes; the macros it points to are not released through it.
        free_mem(cmop, mp->macro_args);
        cm_free_cmo_content(cmop, &mp->macro_content);
        free_text(cmop, mp->macro_full_name);
        free_text(cmop, mp->macro_description);
        free_mem(cmop, mp);
    }
}

void cm_free_cmo_pars_block_macro_stack(CMO *cmop)
{
    void *&stackp = cmopars_ps(cmop)->cmo_pars_bmacro_stackp;
    while (CMO_BMACRO_ENTRY *ep = (CMO_BMACRO_ENTRY *)stackp) {
        stackp = ep->bme_next;
        cm_free_cmo_content(cmop, &ep->bme_content);
        free_mem(cmop, ep);
    }
}

// Unlike the release of the whole stack, a pop also restores the merge state saved in the entry.
// An empty stack changes nothing.
void cm_pop_block_macro(CMO *cmop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    CMO_BMACRO_ENTRY *ep = (CMO_BMACRO_ENTRY *)ps->cmo_pars_bmacro_stackp;
    if (!ep) return;
    ps->cmo_pars_bmacro_stackp = ep->bme_next;
    ps->cmo_pars_merge_state = (unsigned char)ep->bme_merge_state;
    cm_free_cmo_content(cmop, &ep->bme_content);
    free_mem(cmop, ep);
}
