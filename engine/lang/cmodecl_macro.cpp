/*
** The deal's macro list: finding and making macros, their type, arguments
** and contents, and the release of the list and of the block-macro stack.
** DEFINE MACRO reads a macro's definition; cm_pars_block_macro_contents
** reads the records of a brace-delimited block (a BLOCK macro's body, or a
** block argument of a macro call).
*/
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"

// Keeps the deal's macros as a linked list in the parser state and reads their definitions from
// the cursor. A definition is gathered in a local holder and then moved into the macro, so that a
// failure midway can release it. Lines, their line numbers and optional trails sit in parallel
// vectors of one content record, used by macros, definitions and open block macros alike. The open
// block macros form a stack, from which the trail of a stored line is built. A word's position in
// this list is the macro type, so the order must match the MACRO_ constants.
const char *const cm_macro_type_list[] = {"NORMAL", "BLOCK", "FORMULA", "INPUT", "DYNAMIC", nullptr};

namespace {

enum { CONTENT_STEP = 32 };

// Callers count on zero-filled memory: a new MACRO is linked with most fields unset, and a trail
// entry not yet written has to read as null.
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
    // The new vector is obtained before the old one is freed, so a failed allocation leaves vec as
    // it was. The entries move as raw bytes; strings they point to are not duplicated.
    T *grown = (T *)zalloc(cmop, sizeof(T) * (size_t)cap);
    if (n && vec) memcpy(grown, vec, sizeof(T) * (size_t)n);
    free_mem(cmop, vec);
    vec = grown;
}

/* Room for one more line in the content's vectors. Each vector is in the
** content as soon as it is made, so a failure leaves nothing unowned. */
void grow_content(CMO *cmop, CMO_CONTENT *ccp)
{
    // Room is made one entry early. With a capacity of 32 the 31st line (cc_nlines 30) still fits,
    // while the 32nd (cc_nlines 31) takes the capacity to 64.
    if (ccp->cc_nlines + 1 < ccp->cc_cap) return;
    const int cap = ccp->cc_cap + CONTENT_STEP;
    regrow(cmop, ccp->cc_lines, ccp->cc_nlines, cap);
    regrow(cmop, ccp->cc_linenos, ccp->cc_nlines, cap);
    if (ccp->cc_line_trails) regrow(cmop, ccp->cc_line_trails, ccp->cc_nlines, cap);
    // Changed last: if a regrow fails, the old, smaller capacity still holds for all the vectors.
    ccp->cc_cap = cap;
}

} // namespace

// Releases what the content holds, not the record itself, which may be embedded in its owner. The
// vectors are tested because trails are optional and a content may be half built; the final
// clearing makes it reusable and a second release harmless.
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
    memset(ccp, 0, sizeof *ccp);
}

// Appends a copy of text, with null stored as an empty line, under the reader's present line
// number.
void cm_add_pars_tknp_to_ccp(CMO *cmop, CMO_CONTENT *ccp, const char *text)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    grow_content(cmop, ccp);
    const int i = ccp->cc_nlines;
    ccp->cc_lines[i] = norvasys_cpymalloc(text ? text : "", cmopars_sysp(cmop), nullptr);
    ccp->cc_linenos[i] = ps->cmo_pars_lineno;
    /* A line read from the lines of a block macro keeps the trail that led
    ** to it, for the messages of the reader. */
    if (ps->cmo_pars_merge_state == CMO_MERGE_BLOCK_MACRO && ps->cmo_pars_bmacro_stackp) {
        // Trails are made at the first line that needs one, at full capacity so that index i fits;
        // earlier lines keep null entries.
        if (!ccp->cc_line_trails) ccp->cc_line_trails = (char **)zalloc(cmop, sizeof(char *) * (size_t)ccp->cc_cap);
        std::string trail(CMO_LINENUM_TRAIL_MAX + 1, '\0');
        const int n = cm_append_linenum_buff_msp(cmop, ps->cmo_pars_bmacro_stackp, trail.data());
        trail.resize((size_t)n);
        ccp->cc_line_trails[i] = norvasys_cpymalloc(trail.c_str(), cmopars_sysp(cmop), nullptr);
    }
    ccp->cc_nlines++;
}

int cm_append_linenum_buff_msp(CMO *cmop, void *entryp, char *buffer)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    const CMO_BMACRO_ENTRY *ep = (const CMO_BMACRO_ENTRY *)entryp;
    int len = 0;
    auto put = [&](const std::string &piece) {
        // A piece that would pass the limit is left out whole, so no number is cut in the middle.
        if (len + (int)piece.size() > CMO_LINENUM_TRAIL_MAX) return;
        memcpy(buffer + len, piece.data(), piece.size());
        len += (int)piece.size();
        buffer[len] = '\0';
    };
    buffer[0] = '\0';
    /* The outermost entry was opened from a file or merge text: its trail
    ** starts with the reader's line number there. */
    if (!ep || ep->bme_merge_state != CMO_MERGE_BLOCK_MACRO) {
        put(cmopars_fmt("%d", ps->cmo_pars_lineno));
        if (!ep) return len;
    } else {
        len = cm_append_linenum_buff_msp(cmop, ep->bme_next, buffer);
    }
    const CMO_CONTENT &cc = ep->bme_content;
    // bme_next_line is already past the line in hand, hence the step back. At 0 the index becomes
    // -1 and nothing is added.
    const int line = ep->bme_next_line - 1;
    if (line >= 0 && line < cc.cc_nlines) {
        if (cc.cc_line_trails && cc.cc_line_trails[line])
            put(std::string("->") + cc.cc_line_trails[line]);
        else if (cc.cc_linenos && cc.cc_linenos[line] > 0)
            put(cmopars_fmt("->%d", cc.cc_linenos[line]));
    }
    return len;
}

// Makes a deep copy. dstp must hold a valid or zeroed content, since it is released first, and
// must differ from srcp, which would otherwise be emptied before it is read.
void cm_cpy_content(CMO *cmop, CMO_CONTENT *dstp, const CMO_CONTENT *srcp)
{
    cm_free_cmo_content(cmop, dstp);
    dstp->cc_delim = srcp->cc_delim;
    dstp->cc_cap = srcp->cc_nlines + 1;
    dstp->cc_lines = (char **)zalloc(cmop, sizeof(char *) * (size_t)dstp->cc_cap);
    dstp->cc_linenos = (int *)zalloc(cmop, sizeof(int) * (size_t)dstp->cc_cap);
    if (srcp->cc_line_trails) dstp->cc_line_trails = (char **)zalloc(cmop, sizeof(char *) * (size_t)dstp->cc_cap);
    for (int i = 0; i < srcp->cc_nlines; i++) {
        dstp->cc_lines[i] = norvasys_cpymalloc(srcp->cc_lines[i] ? srcp->cc_lines[i] : "", cmopars_sysp(cmop), nullptr);
        if (srcp->cc_linenos) dstp->cc_linenos[i] = srcp->cc_linenos[i];
        // The count follows each stored line, so after a failure partway cm_free_cmo_content still
        // finds the lines copied so far.
        dstp->cc_nlines = i + 1;
        if (srcp->cc_line_trails && srcp->cc_line_trails[i])
            dstp->cc_line_trails[i] = norvasys_cpymalloc(srcp->cc_line_trails[i], cmopars_sysp(cmop), nullptr);
    }
}

// Finds a macro, or makes one when create is set. A null name is read at the cursor, which then
// moves past it, so a caller that looks twice must put the cursor back. Null comes back only when
// nothing matches and create is 0.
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
        // An undefined macro stays in the list with length 0; the first such record is remembered
        // for reuse.
        if (mp->macro_namelen == 0) {
            if (!freep) freep = mp;
            continue;
        }
        if (mp->macro_namelen != len || strcmp(mp->macro_name + 1, name + 1) != 0) continue;
        // Reports a repeated declaration in the CDI, but not for names such as #1 with a digit in
        // second place. If the message is let pass, the existing macro is returned and gets
        // overwritten.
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
    // Set last, so that the record counts as free, and searches skip it, until its name is stored.
    mp->macro_namelen = len;
    return mp;
}

// Takes ownership of full_name and description when given; a null keeps the macro's earlier text.
// Only the argument vector is freed, not the macros it points to. The contents are left alone.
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

// Takes over lines and the strings in it, so the caller must not free them or pass the macro's own
// vector, which is released first. The line numbers start at 0, and such lines add no number to a
// trail.
void cm_set_macro_contents(CMO *cmop, MACRO *macrop, int nlines, char **lines)
{
    cm_free_cmo_content(cmop, &macrop->macro_content);
    macrop->macro_content.cc_nlines = nlines;
    macrop->macro_content.cc_lines = lines;
    macrop->macro_content.cc_cap = nlines;
    macrop->macro_content.cc_linenos = nlines ? (int *)zalloc(cmop, sizeof(int) * (size_t)nlines) : nullptr;
}

// Moves instead of copying: clearing the source leaves the macro as sole owner of the vectors.
void cm_set_macro_contents_from_ccp(CMO *cmop, MACRO *macrop, CMO_CONTENT *ccp)
{
    cm_free_cmo_content(cmop, &macrop->macro_content);
    macrop->macro_content = *ccp;
    memset(ccp, 0, sizeof *ccp);
}

// Openers and closers share one index, from 0 for five braces to 4 for one; cc_delim records that
// index.
const char *const macro_delim_start_list[] = {"{{{{{", "{{{{", "{{{", "{{", "{", nullptr};
const char *const macro_delim_end_list[] = {"}}}}}", "}}}}", "}}}", "}}", "}", nullptr};

// Starts at the next record: first the opening braces, then one stored line per record up to the
// matching closer. ccp has to come in empty, since only its count is reset. Running out of records
// is a fatal error.
int cm_pars_block_macro_contents(CMO *cmop, CMO_CONTENT *ccp, int raw, const char *name)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    const int mode = raw ? 0 : 3;
    if (cm_rdrec_v3(cmop, 1, mode, nullptr) != 0)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("%s: missing closing %s", name, "}").c_str(), "", "");
    cmopars_skip_space(cmop);
    int depth = pars_ith_name_from_list2(cmop, macro_delim_start_list, 0, 0, 0, -1);
    if (depth < 0) {
        pars_exact_char(cmop, '{');
        depth = 4;
    }
    if (cmop->cmo_cmoerrp->cmoerr_errchk_level >= CM_ERRLEVEL_SERIOUS && pars_data_remains(cmop))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("%s: unexpected info after %s", name, macro_delim_start_list[depth]).c_str());
    const char *close = macro_delim_end_list[depth];
    const size_t closelen = strlen(close);
    ccp->cc_nlines = 0;
    for (;;) {
        if (cm_rdrec_v3(cmop, 1, mode, nullptr) != 0)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("%s: missing closing %s", name, close).c_str(), "", "");
        char *rec = ps->cmo_pars_cursorp;
        // Only the start of a record is tested. In a block opened with {{ a line beginning with a
        // single } is kept as text, while one beginning with }} ends the block. The cursor stops
        // right after the closer, leaving the rest of that record to the caller.
        if (strncmp(rec, close, closelen) == 0) {
            ps->cmo_pars_cursorp = rec + closelen;
            break;
        }
        cm_add_pars_tknp_to_ccp(cmop, ccp, cmopars_asread_at(cmop, rec));
    }
    ccp->cc_delim = depth;
    return 1;
}

namespace {

/* What DEFINE MACRO holds until the macro takes it over. */
struct MacroDefinition {
    char *full_name = nullptr;
    char *description = nullptr;
    CMO_CONTENT content{};
};

// Once a definition is complete the holder is null and zeroed, so a release then frees nothing.
void release_definition(CMO *cmop, MacroDefinition &d)
{
    free_text(cmop, d.full_name);
    free_text(cmop, d.description);
    cm_free_cmo_content(cmop, &d.content);
}

/* The one line of a FORMULA macro: the value of the constant formula at the
** cursor, a word's text or the number printed without decimals. */
std::string formula_macro_line(CMO *cmop)
{
    const double v = cm_pars_eval_free_expr(cmop);
    const char *word = nullptr;
    // Values in this narrow band are looked up as words; without a text they print as a number,
    // which at that size is 0. Other values are rounded, not cut: 2.7 becomes 3.
    if (v >= 4.496e-23 && v <= 4.49699999e-23) word = cm_thread_val2str(cmop, v);
    if (word) return word;
    return cmopars_fmt("%.0f", v);
}

// Reads in fixed order: type, words of that type, REDEFINE or UNDEF, name, argument count in
// brackets, = and the body. The macro enters the list before its body is read, but its old
// contents stay until the new ones are complete.
void read_macro_definition(CMO *cmop, MacroDefinition &d)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    cmopars_skip_space(cmop);
    int type = pars_ith_name_from_list2(cmop, cm_macro_type_list, 0, 0, 2, MACRO_NORMAL);
    if (type == MACRO_FORMULA) {
        // SLIPPERY makes the macro DYNAMIC, so its text is stored as read instead of being
        // evaluated now. STICKY is accepted without effect.
        if (pars_maybe_word(cmop, "SLIPPERY")) type = MACRO_DYNAMIC;
        pars_maybe_word(cmop, "STICKY");
    } else if (type == MACRO_INPUT) {
        if (pars_maybe_word(cmop, "FULLNAME")) cm_pars_quoted_string(cmop, &d.full_name, 1, 1, "DEFINE MACRO", "FULLNAME");
        if (pars_maybe_word(cmop, "DESCRIPTION"))
            cm_pars_quoted_string(cmop, &d.description, 1, 1, "DEFINE MACRO", "DESCRIPTION");
    }
    const int redefine = pars_maybe_word(cmop, "REDEFINE");
    const int undef = redefine ? 0 : pars_maybe_word(cmop, "UNDEF");
    cmopars_skip_space(cmop);
    const int braced = pars_maybe_char(cmop, '{');
    char *namep = cmopars_skip_space(cmop);
    if (*namep != '#') cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "MACRO name must start with #", "", "");
    if (isdigit((unsigned char)namep[1]))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "MACRO name may not start with a numeric char", "", "");
    MACRO *macrop = nullptr;
    if (undef) {
        // Undefining blanks the name but keeps the record, which a later declaration can reuse. An
        // unknown name is passed over.
        if ((macrop = cm_get_macro_by_name(cmop, nullptr, 0)) != nullptr) {
            macrop->macro_name[0] = '\0';
            macrop->macro_namelen = 0;
        }
        if (braced) pars_maybe_char(cmop, '}');
        return;
    }
    if (redefine) {
        // Looking without create first avoids the message about a repeated declaration. If nothing
        // is found, the cursor goes back so that the second call can read the name again.
        macrop = cm_get_macro_by_name(cmop, nullptr, 0);
        if (!macrop) {
            ps->cmo_pars_cursorp = namep;
            macrop = cm_get_macro_by_name(cmop, nullptr, 1);
        }
    } else {
        macrop = cm_get_macro_by_name(cmop, nullptr, 1);
    }
    if (braced) pars_exact_char(cmop, '}');
    int64_t nargs = 0;
    if (pars_maybe_char(cmop, '[')) {
        nargs = pars_longint(cmop);
        /* The count sizes the argument vector: refuse what it cannot hold. */
        if (nargs < 0 || nargs > CMO_MAX_MACRO_ARGS)
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      cmopars_fmt("MACRO %s: argument count %lld outside 0 to %d", macrop->macro_name, (long long)nargs,
                                  (int)CMO_MAX_MACRO_ARGS)
                          .c_str(),
                      "", "");
        pars_exact_char(cmop, ']');
    }
    cmo_setup_macro(cmop, macrop, (int)nargs, type, d.full_name, d.description);
    // The macro owns both texts now; the holder must let go before a later step can fail and
    // release them again.
    d.full_name = d.description = nullptr;
    pars_exact_char(cmop, '=');
    if (type == MACRO_BLOCK) {
        if (cmop->cmo_cmoerrp->cmoerr_errchk_level >= CM_ERRLEVEL_SERIOUS && pars_data_remains(cmop))
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "BLOCK macro definition: unexpected info after =");
        cm_pars_block_macro_contents(cmop, &d.content, 1, "BLOCK macro definition");
    } else {
        char *p = cmopars_skip_space(cmop);
        std::string line;
        if (type == MACRO_FORMULA)
            line = formula_macro_line(cmop);
        else
            line = cmopars_asread_at(cmop, p);
        cm_add_pars_tknp_to_ccp(cmop, &d.content, line.c_str());
        ps->cmo_pars_cursorp += strlen(ps->cmo_pars_cursorp);
    }
    cm_set_macro_contents_from_ccp(cmop, macrop, &d.content);
}

} // namespace

void cm_pars_define_macro(CMO *cmop)
{
    // The holder lives outside the trapped call so that the release function can still reach it
    // when reading raises.
    MacroDefinition d;
    cm_run_trapped(cmop, [&] { read_macro_definition(cmop, d); }, [&] { release_definition(cmop, d); });
}

void cm_free_macro_list(CMO *cmop)
{
    MACRO *&headp = cmopars_ps(cmop)->cmo_pars_macros;
    while (MACRO *mp = headp) {
        // The head moves on before its record is freed, so the parser state does not point at
        // released memory.
        headp = mp->macro_next;
        free_text(cmop, mp->macro_name);
        free_mem(cmop, mp->macro_args);
        cm_free_cmo_content(cmop, &mp->macro_content);
        free_text(cmop, mp->macro_full_name);
        free_text(cmop, mp->macro_description);
        free_mem(cmop, mp);
    }
}

// Drops the whole stack at once. Unlike cm_pop_block_macro it does not restore the merge state.
void cm_free_cmo_pars_block_macro_stack(CMO *cmop)
{
    void *&stackp = cmopars_ps(cmop)->cmo_pars_bmacro_stackp;
    while (CMO_BMACRO_ENTRY *ep = (CMO_BMACRO_ENTRY *)stackp) {
        stackp = ep->bme_next;
        cm_free_cmo_content(cmop, &ep->bme_content);
        free_mem(cmop, ep);
    }
}

void cm_pop_block_macro(CMO *cmop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    CMO_BMACRO_ENTRY *ep = (CMO_BMACRO_ENTRY *)ps->cmo_pars_bmacro_stackp;
    if (!ep) return;
    ps->cmo_pars_bmacro_stackp = ep->bme_next;
    // Returns the reader to the source that was current when this macro was opened; the saved
    // state has to be read before the entry is freed.
    ps->cmo_pars_merge_state = (unsigned char)ep->bme_merge_state;
    cm_free_cmo_content(cmop, &ep->bme_content);
    free_mem(cmop, ep);
}
