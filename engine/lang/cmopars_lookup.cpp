/*
** Name-to-number lookups: deal objects found by name.
**
** A name of at most 20 characters is compared with each object's name
** field as a string (for a long name that is its short form); a longer name
** is compared with the whole name behind the field. The first match wins.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/records/groups/cmogroup_setup.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/reftab/cmoidx.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_mem.h"

namespace {

// The caller passes the length so that a scan measures the name once. An empty name equals an
// empty field, so callers that must not hit an unnamed object have to rule it out first.
bool name_matches(const char *field, const char *name, size_t name_len)
{
    // The first-character test only spares the strcmp for most fields. A string compare on a
    // long-form field stops at the zero behind the code and so never reaches the reference bytes.
    if (name_len <= CMO_NAME_MAX_LEN) return field[0] == name[0] && strcmp(field, name) == 0;
    return strcmp(cm_longname(field), name) == 0;
}

TRANCHE *find_tranche(CMO *cmop, const char *name)
{
    const size_t n = strlen(name);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (name_matches(trp->t_name, name, n)) return trp;
    return nullptr;
}

// False for an empty string, a sign or a blank, so a strtol after it reads the whole text. A
// number too large for long comes back as LONG_MAX and falls to the callers' range checks.
bool all_digits(const char *s)
{
    if (!*s) return false;
    for (; *s; s++)
        if (!isdigit((unsigned char)*s)) return false;
    return true;
}

// Both are negative because 0 is a real answer of the tranche look-up; callers must test the sign,
// not for zero.
enum { LOOKUP_NO_NAME = -1001, LOOKUP_UNKNOWN = -1002 };


} // namespace

// Takes the name exactly as given: no trimming, no change of case and no COLLAT_ or RESID
// fallback, unlike get_tranche_int_choice.
TRANCHE *get_tranche_trp_choice(CMO *cmop, const char *name)
{
    if (!name) return nullptr;
    return find_tranche(cmop, name);
}

// Normalises the name in the caller's buffer, which must therefore be writable: letters are raised
// and the tail is cut in place, while leading white space is only stepped over.
int get_tranche_int_choice(CMO *cmop, char *name)
{
    if (!name) return LOOKUP_NO_NAME;
    if (cmop->cmo_pars_err_class) return LOOKUP_UNKNOWN; /* the deal has recorded an error */
    while (cmopars_is_space((unsigned char)*name)) name++;
    if (!*name || *name == '*') return LOOKUP_NO_NAME;
    // Name compares are case-sensitive, so the letters are raised before the search.
    for (char *p = name; *p; p++) *p = (char)toupper((unsigned char)*p);
    /* Trailing white space and control characters are cut. */
    for (size_t n = strlen(name); n > 0 && ((unsigned char)name[n - 1] <= ' ' || name[n - 1] == 0x7f); n--)
        name[n - 1] = '\0';

    if (TRANCHE *trp = find_tranche(cmop, name)) return trp->t_trancheno;

    /* COLLAT_n: the collateral tranche named after group n (short names only). */
    const size_t len = strlen(name);
    // At least 8 characters means that something follows the 7 of the prefix. With group 3 named
    // "ABC", "COLLAT_3" that matches no tranche itself is tried again as "COLLAT_ABC".
    if (len >= 8 && len <= CMO_NAME_MAX_LEN && strncmp(name, "COLLAT_", 7) == 0) {
        if (!all_digits(name + 7)) return LOOKUP_UNKNOWN;
        const long n = strtol(name + 7, nullptr, 10);
        // The table is indexed by group number up to and including cmo_max_groupno, and single
        // slots may be empty.
        if (n >= 0 && n <= cmop->cmo_max_groupno && cmop->cmo_vgroupp && cmop->cmo_vgroupp[n]) {
            const char *gname = cm_longname(cmop->cmo_vgroupp[n]->group_name);
            if (gname[0] && !all_digits(gname)) {
                std::string alt = std::string("COLLAT_") + gname;
                if (alt != name)
                    if (TRANCHE *trp = find_tranche(cmop, alt.c_str())) return trp->t_trancheno;
            }
        }
    }
    // Tried last, so a tranche really named RESID gives its own number instead of 0.
    if (strcmp(name, "RESID") == 0) return 0;
    return LOOKUP_UNKNOWN;
}

CLASS *get_class_classp_choice(CMO *cmop, const char *name)
{
    if (!name) return nullptr;
    const size_t n = strlen(name);
    for (CLASS *cp = cmop->cmo_first_classp; cp; cp = cp->class_nextp)
        if (name_matches(cp->class_name, name, n)) return cp;
    return nullptr;
}

// Slots of the credit table may be NULL and are skipped.
CREDIT_ENHANCEMENT *get_credit_credp_choice(CMO *cmop, const char *name)
{
    if (!name || !cmop->cmo_vcredp) return nullptr;
    const size_t n = strlen(name);
    for (int i = 0; i < cmop->cmo_ncredits; i++)
        if (CREDIT_ENHANCEMENT *cp = cmop->cmo_vcredp[i])
            if (name_matches(cp->cred_name, name, n)) return cp;
    return nullptr;
}

// The slot index is the group number. Group 0 is a valid result, so only a negative one means not
// found.
int get_group_int_choice(CMO *cmop, const char *name)
{
    if (!name || !cmop->cmo_vgroupp) return -1;
    const size_t n = strlen(name);
    for (int g = 0; g <= cmop->cmo_max_groupno; g++)
        if (GROUP *gp = cmop->cmo_vgroupp[g])
            if (name_matches(gp->group_name, name, n)) return g;
    return -1;
}

// Leaves the caller's text alone and keeps its case, unlike the tranche look-up.
int get_sched_int_choice(CMO *cmop, const char *name)
{
    if (!name) return LOOKUP_NO_NAME;
    while (cmopars_is_space((unsigned char)*name)) name++;
    if (!*name || *name == '*') return LOOKUP_NO_NAME;
    // Tested after the blank and "*" cases, so those give LOOKUP_NO_NAME even when the deal has
    // recorded an error; get_tranche_int_choice tests in the opposite order.
    if (cmop->cmo_pars_err_class) return LOOKUP_UNKNOWN;
    const size_t n = strlen(name);
    for (SCHED *sp = cmop->cmo_vsched; sp; sp = sp->sched_next)
        if (name_matches(sp->sched_name, name, n)) return sp->sched_no;
    return LOOKUP_UNKNOWN;
}

/* ---- Group and schedule references ---- */

namespace {

// Callers still return a value after this, so that control coming back from the error does not run
// on with a bad reference.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

bool in_obsolete_list(CMO *cmop, const char *name)
{
    for (char **p = cmop->cmo_obsolete_group_names; p && *p; p++)
        if (strcmp(*p, name) == 0) return true;
    return false;
}

} // namespace

// Reads a bare group number or a quoted group name and returns the number, -1 on failure. A quoted
// name not known yet creates its group, so reading a reference can change the deal.
int cm_pars_group(CMO *cmop)
{
    char *p = cmopars_skip_space(cmop);
    const bool in_base = cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI;
    if (isdigit((unsigned char)*p)) {
        const int g = (int)pars_longint(cmop);
        GROUP *gp = cm_setup_group(cmop, g);
        // Only in the base file is a named group barred from access by number; elsewhere the
        // number is taken as it is.
        if (!in_base || !gp || !gp->group_name[0]) return g;
        const char *gname = cm_longname(gp->group_name);
        if (strncmp(gname, "XRS_", 4) == 0)
            fatal(cmop, cmopars_fmt("Group with name (%d) must be declared before any PASS_THRU_RATE declaration", g));
        else
            fatal(cmop, cmopars_fmt("Group with name (\"%s\") may not be accessed by group number (%d)", gname, g));
        return g;
    }
    if (*p != '"') {
        fatal(cmop, "Group name must be quoted by \"\"");
        return -1;
    }
    char field[CMO_NAME_FIELD_SIZE] = "";
    cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 1, "Group");
    const char *name = cm_longname(field);
    // A name in long form is searched by its short form, which name_matches compares directly with
    // the fields.
    int g = get_group_int_choice(cmop, field[0] == '@' ? field : name);
    if (g < 0) {
        // The level decides whether the check below runs at all: deals from the cut-off on get
        // CM_ERRLEVEL_MODERATE, older ones only run it at an error-checking level of 999 or more.
        // Where it does not stop the reading, a quoted "3" goes on to become the name of a new
        // group, even beside an existing group 3.
        const int level = cmopars_is_recent_deal(cmop, 20030102) ? CM_ERRLEVEL_MODERATE : 999;
        if (all_digits(name)) {
            const long n = strtol(name, nullptr, 10);
            if (n >= 0 && n <= cmop->cmo_max_groupno && cmop->cmo_vgroupp && cmop->cmo_vgroupp[n])
                cmopars_graded_errdie(
                    cmop, level,
                    cmopars_fmt("Group with number (%ld) may not be accessed by quoted group name (\"%s\")", n, name)
                        .c_str());
        }
        if (in_obsolete_list(cmop, name)) {
            // The message is built before the release because name may point into the text being
            // released.
            std::string msg = cmopars_fmt("Group name \"%s\" is obsolete and can't be used", name);
            cmo_free_embed_longname(cmop, field);
            fatal(cmop, msg);
            return -1;
        }
        // The new group takes the next number: with a highest number of 4 it becomes 5, and
        // without a table it becomes 0.
        g = cmop->cmo_vgroupp ? cmop->cmo_max_groupno + 1 : 0;
        GROUP *gp = nullptr;
        // Until the field is copied into the group, its long text belongs to this function; the
        // second lambda releases it if the set-up raises.
        cm_run_trapped(
            cmop, [&] { gp = cm_setup_group(cmop, g); }, [&] { cmo_free_embed_longname(cmop, field); });
        if (!gp) {
            cmo_free_embed_longname(cmop, field);
            return -1;
        }
        // Copies the whole field, not just a string, because a long-form field keeps its reference
        // behind a zero byte. The group owns the long text from here on, so this path must not
        // free it.
        memcpy(gp->group_name, field, sizeof field);
    } else {
        // The group already holds its own name, so the one just read is dropped; name must not be
        // used after this.
        cmo_free_embed_longname(cmop, field);
        if (!cmop->cmo_vgroupp[g]) {
            cm_group_errdieno(cmop, g);
            return g;
        }
    }
    // Reached for quoted references only, since numbers have returned above.
    if (in_base) cmop->cmo_vgroupp[g]->group_named_in_base = 1;
    return g;
}

// Without a GROUP or CLASS keyword the result is 0, which a caller cannot tell from an explicit
// group 0.
int cm_pars_maybe_group(CMO *cmop)
{
    if (!pars_maybe_len(cmop, "GROUP") && !pars_maybe_len(cmop, "CLASS")) return 0;
    return cm_pars_group(cmop);
}

// The list ends with NULL and grows by ten names at a time. It stores its own copy of the name and
// does not look for duplicates.
void cm_add_obsolete_group_name(CMO *cmop, const char *name)
{
    if (!cmop->cmo_obsolete_group_names) {
        // Ten names and the closing NULL; the memory comes zero-filled, which the counting loops
        // rely on.
        cmop->cmo_obsolete_group_names = (char **)norvasys_sizemalloc_exact(11 * (int64_t)sizeof(char *), &cmop->cmo_sys, nullptr);
    } else {
        int n = 0;
        while (cmop->cmo_obsolete_group_names[n]) n++;
        // With n = 10 the 11 slots are full, so the list grows to 21. Slot 10 still holds the old
        // NULL and takes the new name, and slots 11 to 20 are cleared to keep the list closed.
        if (n >= 10 && (n % 10) == 0) {
            cmop->cmo_obsolete_group_names = (char **)norvasys_realloc(
                cmop->cmo_obsolete_group_names, (int64_t)(n + 1) * (int64_t)sizeof(char *),
                (int64_t)(n + 11) * (int64_t)sizeof(char *), &cmop->cmo_sys, nullptr);
            memset(cmop->cmo_obsolete_group_names + n + 1, 0, 10 * sizeof(char *));
        }
    }
    int n = 0;
    while (cmop->cmo_obsolete_group_names[n]) n++;
    cmop->cmo_obsolete_group_names[n] = norvasys_cpymalloc(name, &cmop->cmo_sys, nullptr);
}

// Unlike cm_pars_group, an unknown quoted name neither raises an error nor creates a group here:
// it gives -1, or goes on the obsolete list first when register_name is set.
int cm_pars_maybe_obsolete_group(CMO *cmop, int register_name)
{
    if (!pars_maybe_len(cmop, "GROUP") && !pars_maybe_len(cmop, "CLASS")) return 0;
    char *p = cmopars_skip_space(cmop);
    if (*p != '"') return cm_pars_group(cmop);
    char field[CMO_NAME_FIELD_SIZE] = "";
    cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 1, "Group");
    // A copy, because the long text behind the field is released two lines on and the name is
    // needed after that.
    const std::string name = cm_longname(field);
    int g = get_group_int_choice(cmop, field[0] == '@' ? field : name.c_str());
    cmo_free_embed_longname(cmop, field);
    if (g >= 0 || !register_name) return g;
    cm_add_obsolete_group_name(cmop, name.c_str());
    if (cmop->cmo_obsolete_groups_active) cm_setup_obsolete_groups(cmop);
    // Searched again because setting up the obsolete groups may have given the name a group;
    // otherwise this is still -1.
    return get_group_int_choice(cmop, name.c_str());
}

// Reads an optional SCH, then a quoted name or a number, and marks the schedule as referenced. The
// text is kept in shown so that the error can name what was written and not a negative look-up
// code.
int pars_schedno(CMO *cmop)
{
    pars_maybe_len(cmop, "SCH");
    std::string shown;
    int no = 0;
    if (pars_peek_char(cmop, '"')) {
        char field[CMO_NAME_FIELD_SIZE] = "";
        cm_pars_trname(cmop, field);
        shown = cm_longname(field);
        no = get_sched_int_choice(cmop, field);
    } else {
        no = (int)pars_longint(cmop);
        shown = std::to_string(no);
    }
    // Also catches a failed name look-up, as its codes are below 1.
    if (no < 1 || no > cmop->cmo_nschedules) {
        fatal(cmop, cmopars_fmt("Referenced schedule \"%s\" is not declared yet ", shown.c_str()));
        return no;
    }
    // The table by number has to be brought up before it is indexed.
    make_vschedules(cmop);
    SCHED *sp = cmop->cmo_vschedules ? cmop->cmo_vschedules[no] : nullptr;
    if (!sp) {
        cm_sched_errdieno(cmop, no);
        return no;
    }
    sp->sched_referenced = 1;
    return no;
}

/* ---- Names inside expressions ---- */

namespace {

int name_len(const char *p)
{
    int n = 0;
    while (p[n] && (isalnum((unsigned char)p[n]) || is_other_symchr((unsigned char)p[n]))) n++;
    return n;
}

// Matches whole words only: the word is given by pointer and length because it is not
// zero-terminated in the record. With sorted set, the list must be in ascending byte order and
// hold n entries without NULL; the linear search also stops at a NULL.
int find_word(const char *const *list, int n, const char *p, int len, bool sorted)
{
    if (!list) return -1;
    const std::string_view word(p, (size_t)len);
    if (sorted) {
        int lo = 0, hi = n - 1;
        while (lo <= hi) {
            const int mid = (lo + hi) / 2;
            const int c = word.compare(list[mid]);
            if (c == 0) return mid;
            if (c < 0)
                hi = mid - 1;
            else
                lo = mid + 1;
        }
        return -1;
    }
    for (int i = 0; i < n && list[i]; i++)
        if (word == list[i]) return i;
    return -1;
}

char *after_blanks(char *p)
{
    while (cmopars_is_space((unsigned char)*p)) p++;
    return p;
}

} // namespace

// Tries a "#" variable, a symbol, a function and an index, in that order, so a name in several
// lists resolves to the earliest. On a match the cursor moves past the name; on -1 it stays at the
// name, with leading white space already skipped.
int cm_pars_sym_fcn(CMO *cmop, const char *const *symnames, int nsym, const char *const *fcnnames, int nfcn,
                    int *kindp, int sorted)
{
    char *start = cmopars_skip_space(cmop);
    *kindp = SYMFCN_NONE;
    if (*start == '#') {
        const int v = cm_pars_varname2(cmop, 0, 0, 0);
        if (v >= 0) {
            *kindp = SYMFCN_VAR;
            return v;
        }
        // The variable reader may have moved the cursor, so it is put back.
        cmopars_cursor(cmop) = start;
        return -1;
    }
    const int len = name_len(start);
    if (len == 0) return -1;
    char *end = start + len;
    const bool paren = *after_blanks(end) == '(';

    int no = -1;
    // The hash covers the deal's own symbol table only, recognised by its address; other lists are
    // searched word by word.
    if (symnames == cmop->cmo_symnames && cmop->cmo_symname_hash)
        no = norvasys_hash_lookup_by_len(start, len, cmop->cmo_symname_hash);
    else
        no = find_word(symnames, nsym, start, len, sorted != 0);
    // A symbol followed by "(" is not taken, which leaves the name to the functions and indexes
    // below.
    if (no >= 0 && !paren) {
        if (symnames == cmop->cmo_symnames && cmop->cmo_symname_used && cmopars_errlevel(cmop) > 11) {
            CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
            if (check.active()) cmop->cmo_symname_used[no] = 1;
        }
        cmopars_cursor(cmop) = end;
        *kindp = SYMFCN_SYMBOL;
        return no;
    }
    no = find_word(fcnnames, nfcn, start, len, false);
    if (no >= 0) {
        cmopars_cursor(cmop) = end;
        *kindp = SYMFCN_FUNCTION;
        return no;
    }
    no = find_word(index2_list, CMO_N_INDEX2, start, len, false);
    if (no < 0) {
        const int ix = cm_index_name_to_no(cmop, start, len);
        // Indexes beyond the built-in ones count only when the deal has a parent deal.
        if (ix >= 0 && (ix < CMOENV_N_BUILTIN_INDEXES || cmop->cmo_parent_cmop)) no = ix;
    }
    if (no < 0 && len == 13 && strncmp(start, "TREASURY_10YR", 13) == 0) no = CMO_INDEX_CMT_10YR;
    if (no >= 0) {
        cmopars_cursor(cmop) = end;
        *kindp = SYMFCN_INDEX;
        if (paren) {
            // For an index call the "(" is consumed here, whereas after a function name it is left
            // for the caller.
            cmopars_cursor(cmop) = after_blanks(end) + 1;
            *kindp = SYMFCN_INDEX_CALL;
        }
        return no;
    }
    cmopars_cursor(cmop) = start;
    return -1;
}

// Looks ahead past a LOAN("ID") reference and records the id it is compared with. The cursor ends
// where it began, on a normal return as on a raise, so the caller still reads the same text.
void cm_add_to_vref_loan_ids(CMO *cmop)
{
    char *const start = cmopars_cursor(cmop);
    cm_run_trapped(
        cmop,
        [&] {
            for (int i = 0; i < 2; i++) pars_maybe_char(cmop, ')');
            if (pars_peek_char(cmop, '+')) {
                char *p = after_blanks(cmopars_cursor(cmop)) + 1;
                // A "+" before a quoted text is accepted with nothing recorded. This returns from
                // the lambda only, so the cursor is still restored below.
                if (*after_blanks(p) == '"') return;
            }
            if (pars_maybe_len(cmop, "EQ") || pars_maybe_len(cmop, "NE")) {
                pars_maybe_char(cmop, '(');
                char field[CMO_NAME_FIELD_SIZE] = "";
                cm_pars_item_name(cmop, field, CMO_NAME_MAX_LEN, 1, field);
                const std::string id = cm_longname(field);
                cmo_free_embed_longname(cmop, field);
                for (int i = 0; i < cmop->cmo_n_vref_loan_ids; i++)
                    if (id == cmop->cmo_vref_loan_ids[i]) return;
                const int n = cmop->cmo_n_vref_loan_ids;
                // Room is added whenever the count is a multiple of ten: at 0 for ten ids, at 10
                // for twenty. The count must therefore rise by exactly one per stored id.
                if (n % 10 == 0)
                    cmop->cmo_vref_loan_ids = (char **)norvasys_realloc(
                        cmop->cmo_vref_loan_ids, (int64_t)n * (int64_t)sizeof(char *),
                        (int64_t)(n + 10) * (int64_t)sizeof(char *), &cmop->cmo_sys, nullptr);
                cmop->cmo_vref_loan_ids[n] = norvasys_cpymalloc(id.c_str(), &cmop->cmo_sys, nullptr);
                cmop->cmo_n_vref_loan_ids = n + 1;
                return;
            }
            // With nothing left in the record there is no comparison to read, so the variable
            // being defined is flagged as holding the reference.
            if (cmop->cmo_cur_definevarp && !pars_data_remains(cmop)) {
                cmop->cmo_cur_definevarp->dv_loan_id_ref = 1;
                return;
            }
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("For deal %.200s LOAN(\"ID\") must be followed by \"EQ\" or \"NE\" ",
                                              cmop->cmo_dealname ? cmop->cmo_dealname : "")
                                      .c_str());
        },
        [&] { cmopars_cursor(cmop) = start; });
    cmopars_cursor(cmop) = start;
}
