/*
** Index references at the record cursor, zone lists of index references,
** and the deal's record of the indexes and subnames it uses.
*/
#include "engine/reftab/cmoidx_ref.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <string>

#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_str.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Callers count on zero-filled memory: append_resolved, for one, never sets the new entry's next
// pointer.
void *zalloc(CMO *cmop, int64_t n) { return norvasys_sizemalloc_exact(n, cmopars_sysp(cmop), nullptr); }

/* The number of a name in the environment's index list, or -1. */
int index_no_of(CMO *cmop, const char *name)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_names) return -1;
    // The scan ends at the last number or at the end of the vector, whichever comes first, so an
    // entry outside the allocation is not read.
    const int last = envp->cmoenv_last_indexno < envp->cmoenv_index_names_cap ? envp->cmoenv_last_indexno
                                                                               : envp->cmoenv_index_names_cap - 1;
    for (int i = 0; i <= last; i++)
        if (envp->cmoenv_index_names[i] && strcmp(envp->cmoenv_index_names[i], name) == 0) return i;
    return -1;
}

/* The names of the environment's index list, for the message's choices. */
const char *const *index_choices(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    return envp ? (const char *const *)envp->cmoenv_index_names : nullptr;
}

// Names with a meaning of their own rather than a bond's or deal's subname. LOOKBK needs at least
// one more character: LOOKBK5 is a marker, LOOKBK alone is not. A new history record of such a
// name is not marked ordinary.
bool is_marker_subname(const char *s)
{
    return !strcmp(s, CMO_SUBNAME_NONAME) || !strcmp(s, CMO_SUBNAME_0DELAY) || !strcmp(s, CMO_SUBNAME_RDELAY) ||
           !strcmp(s, CMO_SUBNAME_IAC) || (strlen(s) >= 7 && !strncmp(s, "LOOKBK", 6));
}

/* The deal's record of an index, the vector grown to hold it. */
INDEX_INFO *index_info(CMO *cmop, int indexno)
{
    // Grows the vector to just the number asked for and moves the old records over. Any INDEX_INFO
    // pointer taken before is dead after a growth, so callers fetch theirs again. The number is
    // not checked here; callers hold it against the catalogue first.
    if (indexno >= cmop->cmo_n_index_info) {
        const int n = indexno + 1;
        auto *v = (INDEX_INFO *)zalloc(cmop, (int64_t)n * (int64_t)sizeof(INDEX_INFO));
        if (cmop->cmo_v_index_info) {
            memcpy(v, cmop->cmo_v_index_info, (size_t)cmop->cmo_n_index_info * sizeof(INDEX_INFO));
            norvasys_free(cmop->cmo_v_index_info, (int64_t)cmop->cmo_n_index_info * (int64_t)sizeof(INDEX_INFO),
                          cmopars_sysp(cmop), nullptr);
        }
        const int from = cmop->cmo_n_index_info;
        // Zero would read as a real initial value, so the new records get the unset mark; the old
        // ones keep what they have.
        for (int i = from; i < n; i++) v[i].cmi_init_value = CMO_INDEX_INIT_UNSET;
        cmop->cmo_v_index_info = v;
        // The count must rise before the names are filled in, because cm_init_index_info_range
        // stops at it.
        cmop->cmo_n_index_info = n;
        cm_init_index_info_range(cmop, from, n - 1);
    }
    return &cmop->cmo_v_index_info[indexno];
}

/* The environment's highest index number. */
int env_last_indexno(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    return envp && envp->cmoenv_index_names ? envp->cmoenv_last_indexno : CMO_INDEX_UNKNOWN;
}

} // namespace

INDEX_INFO *cm_deal_index_info(CMO *cmop, int indexno)
{
    const int last = env_last_indexno(cmop);
    // A number the catalogue does not have gives NULL, which callers turn into an error or read as
    // "not defined".
    if (indexno < 0 || indexno > last) return nullptr;
    // Grows to the catalogue's end rather than to the number asked for. With 26 records and a last
    // number of 30, a request for 27 makes 31 records, so requests for 28 to 30 do not move the
    // vector again.
    if (indexno >= cmop->cmo_n_index_info) index_info(cmop, last);
    return &cmop->cmo_v_index_info[indexno];
}

/* ---- Reading references ---- */

namespace {

// Tells where a keyword ends, so that INDEX_A is read as a name and not as the INDEX function.
bool is_word_char(char c) { return isalnum((unsigned char)c) || c == '_' || c == '#' || c == '$' || c == '%' || c == '@'; }

/* An update file older than the deal's cut-off is being read. */
bool reading_old_cdu(CMO *cmop)
{
    // Such files are treated more leniently: the standard names are accepted for them even when
    // the name list lacks them, and an unknown name raises a light error rather than a fatal one.
    return cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU && cmop->cmo_pars_cdu_date < cmop->cmo_old_cdu_cutoff_date;
}

/* The reference is read from deal text: a deal file, deal text from
** memory, or a host edit of collateral or expressions. */
bool reading_deal_text(CMO *cmop)
{
    const int state = cmopars_ps(cmop)->cmo_pars_state;
    return state == CMO_PARS_CDI || state == CMO_PARS_CDU || state == CMO_PARS_MEMORY || state == CMO_PARS_EXPR;
}

/* Resolves a name to a catalogue number, adding extended indexes where
** the name calls for one; -1 when nothing matches. */
int resolve_index_name(CMO *cmop, const char *name, int add_missing)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    /* 1: the one-entry cache, checked against the name list so that a
    ** renamed slot is never found under its old name. */
    if (envp && envp->cmoenv_index_cache_name[0] && !strcmp(envp->cmoenv_index_cache_name, name)) {
        // A stale entry costs only time: if the number is out of range or its slot now holds
        // another name, the search goes on with the list.
        const int no = envp->cmoenv_index_cache_no;
        if (no >= 0 && no <= envp->cmoenv_last_indexno && no < envp->cmoenv_index_names_cap &&
            envp->cmoenv_index_names[no] && !strcmp(envp->cmoenv_index_names[no], name))
            return no;
    }
    /* 2: the name list. */
    int no = index_no_of(cmop, name);
    if (no >= 0) {
        if (envp) {
            // A name too long for the cache is cut off and so does not match on the next look-up,
            // which then scans the list again.
            snprintf(envp->cmoenv_index_cache_name, sizeof envp->cmoenv_index_cache_name, "%s", name);
            envp->cmoenv_index_cache_no = no;
        }
        return no;
    }
    /* 3: the old names, as written (the lower-case ones too). */
    no = cmpclist(name, index2_list);
    // The position is the number itself: 1YR_TREASURY stands at 5 and so means CMT_1YR. Hits from
    // this step onward are not cached.
    if (no >= 0) return no;
    /* 4: the standard names, for update files older than the cut-off. */
    if (reading_old_cdu(cmop) && (no = cmpclist(name, index_list)) >= 0) return no;
    /* 5: MISC_n names and INDEXES.IDL. */
    if (name[0] != '_') {
        if (!strncmp(name, "MISC_", 5)) {
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "MISC_n index not allowed");
            const int misc = cmpclist(name, index_list);
            // Just the three names in slots 22 to 24 qualify. Another one, such as MISC_9, goes on
            // to INDEXES.IDL like an ordinary name.
            if (misc >= 22 && misc <= 24) {
                no = cm_add_new_extended_index(cmop, name, name, nullptr);
                // The index just added has no initial value of its own, so it falls back on that
                // of UNKNOWN.
                cm_inherit_unknown_initial_index(cmop, no);
                return no;
            }
        }
        // This may read the file on first use. Names that begin with "_" never get here.
        const int pos = cm_index_from_indexes_idl_file(cmop, name);
        if (pos >= 0) return cm_add_new_extended_index_if_needed(cmop, pos, name);
    }
    /* 6: a new extended index. */
    if (add_missing) return cm_add_new_extended_index(cmop, name, name, nullptr);
    // With add_missing zero an unmatched name leaves the catalogue as it was.
    return -1;
}

const char *const lag_only_msg = "Lag parameter allowed only for INDEX() function or index within expression formula";

} // namespace

int cm_index_resolve_name(CMO *cmop, const char *name, int add_missing)
{
    // The resolver reads the first characters of the name without a test, so NULL and empty names
    // are turned away here.
    return name && name[0] ? resolve_index_name(cmop, name, add_missing) : -1;
}

// Reads one index reference at the cursor, either NAME, NAME("SUB") or INDEX(NAME, "SUB", lag),
// and returns its number. A NULL subname means that none is read, and a NULL lagp that no lag is
// allowed. Both outputs are written only when the text holds the item, so the caller must preset
// them.
int cm_pars_index_force(CMO *cmop, char *subname, int must_exist, int add_missing, int32_t *lagp)
{
    char *start = cmopars_skip_space(cmop);
    bool func = false;
    // INDEX counts as the function only when a "(" follows, with or without blanks; otherwise the
    // cursor stays put and INDEX is read as the name.
    if (!strncmp(start, "INDEX", 5) && !is_word_char(start[5])) {
        const char *q = start + 5;
        while (*q == ' ' || *q == '\t') q++;
        if (*q == '(') {
            cmopars_cursor(cmop) = start + 5;
            pars_exact_char(cmop, '(');
            func = true;
        }
    }
    char name[CMO_INDEX_SUBNAME_LEN + 1] = "";
    char *name_at = cmopars_skip_space(cmop);
    const int len = cm_pars_word(cmop, name, CMO_INDEX_SUBNAME_LEN, 0);
    int indexno = len > 0 ? resolve_index_name(cmop, name, add_missing) : -1;
    if (indexno < 0) {
        if (!must_exist) {
            // Goes back to before INDEX(, not just before the name, so the caller can read the
            // same text as something else.
            cmopars_cursor(cmop) = start;
            return -1;
        }
        const int level = reading_old_cdu(cmop) ? CM_ERRLEVEL_LIGHT : CM_ERRLEVEL_FATAL;
        // When the error level is too low for a message, the unknown name quietly reads as UNKNOWN
        // and the cursor stays after the word.
        if (cmopars_errlevel(cmop) < level) return CMO_INDEX_UNKNOWN;
        /* The message lists every valid choice, INDEXES.IDL included. */
        cm_add_indexes_idl_to_index_name_list(cmop, 1);
        // The cursor returns to the name because cm_scan_word measures the word from there when
        // reading it gave a negative length.
        cmopars_cursor(cmop) = name_at;
        std::string word(name_at, (size_t)(len >= 0 ? len : cm_scan_word(cmop)));
        std::string msg = cmopars_fmt("Unknown index name %s", word.c_str());
        cm_errdie(cmop, level, index_choices(cmop), msg.c_str(), "", "");
        return CMO_INDEX_UNKNOWN;
    }
    // Such a deal has records for the standard numbers alone, so a catalogue number of 30 becomes
    // 25.
    if (indexno > CMO_INDEX_UNKNOWN && !cmop->cmo_accept_extended_index_list) indexno = CMO_INDEX_UNKNOWN;
    if (indexno > CMO_INDEX_UNKNOWN || (indexno >= 22 && indexno <= 24)) {
        /* A MISC slot or a defined index that this deal did not define
        ** reads as UNKNOWN. */
        CMOENV *envp = cm_cmoenvp(cmop);
        const CMO_INDEXREC *rp = envp && envp->cmoenv_index_recs && indexno < envp->cmoenv_index_recs_cap
                                     ? &envp->cmoenv_index_recs[indexno]
                                     : nullptr;
        // The catalogue belongs to the environment and may hold an index this deal never defined.
        // In deal text such an index reads as UNKNOWN. Rows that came from INDEXES.IDL with
        // another TYPE, or with none, are not held to this.
        if (rp && rp->indexrec_kind && !strcmp(rp->indexrec_kind, "DEFINED") && reading_deal_text(cmop)) {
            const INDEX_INFO *ip = cm_deal_index_info(cmop, indexno);
            if (!ip || !ip->cmi_defined) indexno = CMO_INDEX_UNKNOWN;
        }
    }
    // Besides checking the number, the call makes sure the record exists before the lag handling
    // below writes to it.
    if (!cm_deal_index_info(cmop, indexno)) cm_index_errdieno(cmop, indexno);

    int has_subname = 0;
    bool plain_closed = false;
    char *p = cmopars_skip_space(cmop);
    // A ";" or the word XEND ends the statement, so no subname is looked for there.
    const bool at_end = *p == ';' || (!strncmp(p, "XEND", 4) && !is_word_char(p[4]));
    if (subname && !at_end) {
        bool read_it = false;
        if (!func) {
            if (*p == '(') {
                cmopars_cursor(cmop) = p + 1;
                read_it = true;
            } else if (*p == ',') {
                cmopars_cursor(cmop) = p + 1;
            }
        } else if (*p == ',') {
            const char *q = p + 1;
            while (*q == ' ' || *q == '\t') q++;
            // Inside INDEX( a comma may lead to a subname or to a lag, and the quote decides. In
            // INDEX(PRIME, "A", -1) the subname is read first; in INDEX(PRIME, -1) the cursor
            // stays on the comma for the lag step.
            if (*q == '"') {
                cmopars_cursor(cmop) = p + 1;
                read_it = true;
            }
        }
        if (read_it) {
            char *q = cmopars_skip_space(cmop);
            const bool quoted = *q == '"';
            char field[CMO_INDEX_SUBNAME_LEN + 1] = "";
            /* An unquoted subname is one word: the ")" or "," after it
            ** stays for the reference. */
            if (quoted)
                cm_pars_item_name(cmop, field, CMO_INDEX_SUBNAME_LEN, 0, "Index subname");
            else
                cm_pars_word(cmop, field, CMO_INDEX_SUBNAME_LEN, 1);
            // The unquoted form is still accepted after the message, which appears only at the
            // moderate error level or above.
            if (!quoted) {
                std::string msg = cmopars_fmt("Index subname %s should be in quotes", field);
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, msg.c_str());
            }
            // Checked on the local copy, before the text goes into the caller's buffer.
            if (strlen(field) > CMO_MAX_INDEXSUBNAME_CHARS) fatal(cmop, "Index subname too long");
            snprintf(subname, CMO_INDEX_SUBNAME_LEN + 1, "%s", field);
            has_subname = 1;
            cmop->cmo_uses_index_subnames = 1;
            // The plain form without a lag ends here, so its ")" is required at once. plain_closed
            // then keeps the later steps from looking for a comma or a second bracket.
            if (!func && !lagp) {
                if (pars_peek_char(cmop, ',')) fatal(cmop, lag_only_msg);
                pars_exact_char(cmop, ')');
                plain_closed = true;
            }
        }
    }
    // Records the reference without a lag for now. If a lag follows, the second call finds the
    // same entry and replaces the 0.
    if (cmop->cmo_checking_zone_index_dependency) cm_set_zone_indref(cmop, indexno, has_subname, 0);
    // A plain reference from a caller that takes no lag is complete; what follows belongs to the
    // caller.
    if (!func && !lagp) return indexno;
    if (!plain_closed && pars_peek_char(cmop, ',')) {
        if (!lagp) fatal(cmop, lag_only_msg);
        pars_exact_char(cmop, ',');
        const int64_t lag = pars_longint(cmop);
        INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
        // Keeps the largest lag seen for this index. A negative lag can never raise it above a
        // maximum of zero or more.
        if (lag > infop->cmi_max_lag) infop->cmi_max_lag = (int32_t)lag;
        if (lag < CMO_INDEX_MIN_LAG)
            fatal(cmop, cmopars_fmt("Negative index lag %d exceeds limit %d", (int)std::max<int64_t>(lag, INT32_MIN),
                                    (int)CMO_INDEX_MIN_LAG));
        // The zone entry gets the lag moved up by CMO_INDEX_LAG_BASE, the same shifted number the
        // caller receives through lagp.
        if (cmop->cmo_checking_zone_index_dependency)
            cm_set_zone_indref(cmop, indexno, has_subname, (int)lag + CMO_INDEX_LAG_BASE);
        cmop->cmo_uses_index_lags = 1;
        *lagp = (int32_t)lag + CMO_INDEX_LAG_BASE;
    }
    // Applies where a bracket was opened and not yet closed, by INDEX( or before a subname.
    if (!plain_closed && (func || has_subname)) pars_maybe_char(cmop, ')');
    return indexno;
}

/* ---- Index use ---- */

namespace {

INDEX_FCAST_SUBNAME *find_resolved(INDEX_INFO *infop, const char *name)
{
    for (INDEX_FCAST_SUBNAME *fp = infop->cmi_resolved_subnamep; fp; fp = fp->ifs_next)
        if (!strcmp(fp->ifs_name, name)) return fp;
    return nullptr;
}

void append_resolved(CMO *cmop, INDEX_INFO *infop, const char *name)
{
    // Walks to the end so that the names keep the order in which they were added. Nothing here
    // looks for duplicates; the callers run find_resolved first.
    INDEX_FCAST_SUBNAME **linkp = &infop->cmi_resolved_subnamep;
    while (*linkp) linkp = &(*linkp)->ifs_next;
    auto *fp = (INDEX_FCAST_SUBNAME *)zalloc(cmop, sizeof(INDEX_FCAST_SUBNAME));
    snprintf(fp->ifs_name, sizeof fp->ifs_name, "%s", name);
    *linkp = fp;
}

void subname_too_long(CMO *cmop, const char *subname)
{
    fatal(cmop, cmopars_fmt("subname %s has %d characters and exceeds memory allocated for it "
                            "(QELM_MAX_INDEXSUBNAME_CHARS = %d) bytes.  You may need to shorten a deal or bond name.",
                            subname, (int)strlen(subname), (int)CMO_MAX_INDEXSUBNAME_CHARS));
}

/* Bit 1 of cmih_flags: the catalogue row's VARIANT names the subname
** (or begins with "*": every subname is a variant). */
bool is_variant(CMO *cmop, int indexno, const char *subname)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_recs || indexno >= envp->cmoenv_index_recs_cap) return false;
    const char *v = envp->cmoenv_index_recs[indexno].indexrec_variant;
    if (!v || !*v) return false;
    // A text that begins with "*" matches every subname, whatever follows the star.
    if (*v == '*') return true;
    int parts = 0;
    for (const char *q = v; *q && parts < 100;) {
        while (*q == ' ' || *q == ',') q++;
        if (!*q) break;
        const char *e = q;
        while (*e && *e != ' ' && *e != ',') e++;
        // The lengths must agree as well: with VARIANT "AB, CD" the subname CD matches, while C
        // and CDE do not.
        if ((size_t)(e - q) == strlen(subname) && !strncmp(q, subname, (size_t)(e - q))) return true;
        // Counting the words bounds the loop to the first 100 of them; later ones are not
        // compared.
        parts++;
        q = e;
    }
    return false;
}

/* Proxies are marked through at most this many links (a proxy chain of a
** host's making may loop). */
constexpr int kMaxProxyLinks = 8;

INDEX_INFO *set_index_used(CMO *cmop, int indexno, const char *subname, const char *resolution_name, int bits,
                           INDEX_HIST **histpp, int proxy_links);

} // namespace

INDEX_INFO *cm_set_index_used2(CMO *cmop, int indexno, const char *subname, const char *resolution_name, int bits,
                               int, INDEX_HIST **histpp)
{
    // The caller's unnamed argument has no effect. The count of proxy links starts at zero here
    // and rises with each step along a proxy chain.
    return set_index_used(cmop, indexno, subname, resolution_name, bits, histpp, 0);
}

namespace {

// Marks an index as used and finds or makes its history record for a subname. The bits say who
// uses it, and with bits of zero the index is not marked as used, though a record may still be
// made. The index record is returned and the history record goes out through histpp, which stays
// NULL when the call ends early or no record may be made.
INDEX_INFO *set_index_used(CMO *cmop, int indexno, const char *subname, const char *resolution_name, int bits,
                           INDEX_HIST **histpp, int proxy_links)
{
    if (histpp) *histpp = nullptr;
    const int last = env_last_indexno(cmop);
    if (indexno < 0 || indexno > last) {
        fatal(cmop, cmopars_fmt("CM_SET_INDEX_USED: bad index# %d", indexno));
        return nullptr;
    }
    INDEX_INFO *infop = index_info(cmop, indexno);
    CMOENV *envp = cm_cmoenvp(cmop);
    /* A first reference after the deal files were read (not a host edit
    ** of collateral or expressions). */
    const int state = cmopars_ps(cmop)->cmo_pars_state;
    // Tested before any mark is set, because the marks made below would hide that this is the
    // first reference.
    if ((state == CMO_PARS_NONE || state == CMO_PARS_LOADED) && !infop->cmi_used && !infop->cmi_referenced_by_flag)
        infop->cmi_referenced_late = 1;
    /* Inside DEFINE PREPAY SCRIPT every use counts as the script's. */
    const int mark = cmop->cmo_prepay_script_state == 1 ? INDEX_USE_PREPAY : bits;
    const bool one_period = envp && envp->cmoenv_one_period_info;
    if (cmop->cmo_prepay_script_state == 1) {
        infop->cmi_referenced_by_flag |= INDEX_USE_PREPAY;
    } else if (one_period) {
        // The one-period call may ask only for what the deal already uses, so it adds no reference
        // bits of its own.
        if (!infop->cmi_used)
            fatal(cmop, cmopars_fmt("Index %s requested in user 1period info function is not referenced in deal.",
                                    infop->cmi_name ? infop->cmi_name : ""));
    } else {
        infop->cmi_referenced_by_flag |= bits;
    }
    if (bits) {
        cmop->cmo_uses_indexes = 1;
        if (subname && !strcmp(subname, "PROXY")) {
            // Use through a proxy is noted as 2, but only on an index with no use yet. Direct use
            // sets 1 and replaces a 2, so 1 wins in either order.
            if (infop->cmi_used == 0) infop->cmi_used = 2;
            subname = CMO_SUBNAME_IAC;
        } else {
            infop->cmi_used = 1;
        }
        // A proxy index of -999 means that there is none to follow. Two indexes that name each
        // other would recurse without end, so the walk stops after eight links.
        if (infop->cmi_proxyp && infop->cmi_proxyp->proxy_indexno != -999 && proxy_links < kMaxProxyLinks) {
            set_index_used(cmop, infop->cmi_proxyp->proxy_indexno, "PROXY", nullptr, bits, nullptr, proxy_links + 1);
            infop = index_info(cmop, indexno); /* the vector may have moved */
        }
    }
    const int res = cmop->cmo_index_forecast_resolution;
    // Names are resolved individually only with resolution 2 and a name given. Resolution 2
    // without a name behaves mostly like resolution 1 below.
    const bool named_res = res == 2 && resolution_name && resolution_name[0];
    INDEX_HIST *histp = nullptr;
    bool make_record = true;
    if (!subname || !subname[0] || !strcmp(subname, CMO_SUBNAME_NONAME)) {
        // A use without a subname is content with the first record the index has, whatever its
        // name. A NONAME record is made only when the index has none.
        if (infop->cmi_subnamep) {
            histp = infop->cmi_subnamep;
            make_record = false;
        }
        subname = CMO_SUBNAME_NONAME;
    } else if (strlen(subname) > CMO_MAX_INDEXSUBNAME_CHARS) {
        subname_too_long(cmop, subname);
        return infop;
    }
    /* Only the latest update file registers subnames (unless the update
    ** files carry the index histories themselves). */
    if (make_record && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU &&
        cmop->cmo_pars_cdu_date != cmop->cmo_latest_cdu_date && !cmop->cmo_use_internal_idx_info)
        make_record = false;
    if (make_record) {
        INDEX_HIST *taken = nullptr;
        for (INDEX_HIST **linkp = &infop->cmi_subnamep; *linkp; linkp = &(*linkp)->cmih_next) {
            if (!strcmp((*linkp)->cmih_subname, subname)) {
                histp = *linkp;
                break;
            }
            /* (Not in the one-period call, which may only find a record.) */
            if (!taken && !one_period && !strcmp((*linkp)->cmih_subname, CMO_SUBNAME_NONAME) && bits != INDEX_USE_CHILD) {
                taken = *linkp; /* the NONAME record takes the new subname over */
                *linkp = taken->cmih_next;
                if (!*linkp) break;
            }
        }
        if (taken && histp) {
            /* The subname has its record already: the NONAME record goes
            ** back to its place. */
            INDEX_HIST **linkp = &infop->cmi_subnamep;
            while (*linkp && strcmp((*linkp)->cmih_subname, taken->cmih_subname) < 0) linkp = &(*linkp)->cmih_next;
            taken->cmih_next = *linkp;
            *linkp = taken;
            taken = nullptr;
        }
        if (!histp) {
            if (one_period)
                fatal(cmop, cmopars_fmt("Subname %s for index %s requested in user 1period info function is not "
                                        "referenced in deal.",
                                        subname, infop->cmi_name ? infop->cmi_name : ""));
            // A NONAME record that is taken over keeps its number and whatever values it holds;
            // only its name and its place in the list change.
            histp = taken;
            if (histp) {
                // The list of resolved names must follow the change, or it would still hold NONAME
                // for a record that now carries the subname.
                if (res == 1 || (res == 2 && !named_res))
                    for (INDEX_FCAST_SUBNAME *fp = infop->cmi_resolved_subnamep; fp; fp = fp->ifs_next)
                        if (!strcmp(fp->ifs_name, CMO_SUBNAME_NONAME))
                            snprintf(fp->ifs_name, sizeof fp->ifs_name, "%s", subname);
            } else {
                histp = (INDEX_HIST *)zalloc(cmop, sizeof(INDEX_HIST));
                // Numbers start at 1 in order of creation, which leaves 0 free as the "not found"
                // answer of cmo_index_subname_to_no.
                histp->cmih_no = ++infop->cmi_n_subnames;
                histp->cmih_init_val = CMO_INDEX_INIT_UNSET;
                /* No IDX column yet; a subname of an index that needs
                ** history has none of its own until a file or the update
                ** files' index information gives it one. */
                histp->cmih_col = -999;
                // Outside the one-period call the flag already includes this call's bits, so the
                // order of the steps above matters here.
                histp->cmih_col_missing = (infop->cmi_referenced_by_flag & 7) != 0;
                // A child's use does not add a resolved name under resolution 2, but it does under
                // resolution 1.
                if (res == 1 || (res == 2 && !named_res && bits != INDEX_USE_CHILD))
                    if (!find_resolved(infop, subname)) append_resolved(cmop, infop, subname);
            }
            // The list is kept in strcmp order. The record is in no list at this point, so it can
            // be placed by its new name.
            INDEX_HIST **linkp = &infop->cmi_subnamep;
            while (*linkp && strcmp((*linkp)->cmih_subname, subname) < 0) linkp = &(*linkp)->cmih_next;
            histp->cmih_next = *linkp;
            *linkp = histp;
            snprintf(histp->cmih_subname, sizeof histp->cmih_subname, "%s", subname);
            histp->cmih_ordinary = is_marker_subname(subname) ? 0 : 1;
            // The flag is added and never taken away here, so other flags on a record that was
            // taken over survive.
            if (histp->cmih_ordinary && is_variant(cmop, indexno, subname)) histp->cmih_flags |= INDEX_HIST_VARIANT;
        }
        // The use is added to what the record already has. A one-period call leaves it alone,
        // except within a prepay script.
        if (!one_period || cmop->cmo_prepay_script_state == 1) histp->cmih_use |= mark;
    }
    if (named_res) {
        std::string resolved = resolution_name;
        // A plain bond name gets the deal's name in front: A1 in deal D1 becomes D1:A1. A name
        // that already holds a ":" is kept, as are IAC and names that begin with LOOKBK.
        if (!strchr(resolution_name, ':') && strcmp(resolution_name, CMO_SUBNAME_IAC) &&
            !(strlen(resolution_name) > 5 && !strncmp(resolution_name, "LOOKBK", 6)))
            resolved = std::string(cmop->cmo_dealname ? cmop->cmo_dealname : "") + ":" + resolution_name;
        if (!find_resolved(infop, resolved.c_str())) {
            // The length is checked after the deal name has been put in front, so a name short
            // enough alone can still be too long here.
            if (resolved.size() > CMO_MAX_INDEXSUBNAME_CHARS) subname_too_long(cmop, resolved.c_str());
            append_resolved(cmop, infop, resolved.c_str());
        }
    }
    if (histpp) *histpp = histp;
    return infop;
}

} // namespace

int cmo_index_subname_to_no(CMO *cmop, int indexno, const char *subname)
{
    INDEX_HIST *histp = nullptr;
    // Passing zero bits makes this a look-up that does not mark the index as used, yet it can add
    // a record for a subname not seen before.
    INDEX_INFO *infop = cm_set_index_used2(cmop, indexno, subname, nullptr, 0, 0, &histp);
    if (!infop || !subname) return 0;
    for (INDEX_HIST *hp = infop->cmi_subnamep; hp; hp = hp->cmih_next)
        if (!strcmp(hp->cmih_subname, subname)) return hp->cmih_no;
    return 0;
}

/* ---- Zones ---- */

void cm_set_zone_indref(CMO *cmop, int indexno, int has_subname, int lag)
{
    // Keeps one entry per index in the zone's list, in the order of first reference. References
    // without an index number are ignored.
    if (indexno < 0) return;
    ZONE_INDREF **linkp = &cmop->cmo_zone_indrefp;
    for (; *linkp; linkp = &(*linkp)->zone_next) {
        if ((*linkp)->zone_indexno == indexno) {
            // The subname mark, once set, stays, while the lag is that of the latest call. A call
            // with a subname and lag 0 followed by one without and lag 7 leaves the mark at 1 and
            // the lag at 7.
            if (has_subname) (*linkp)->zone_has_subname = 1;
            (*linkp)->zone_lag = lag;
            return;
        }
    }
    auto *zp = (ZONE_INDREF *)zalloc(cmop, sizeof(ZONE_INDREF));
    zp->zone_indexno = indexno;
    zp->zone_has_subname = has_subname ? 1 : 0;
    zp->zone_lag = lag;
    *linkp = zp;
}

void cm_free_indref_list(CMO *cmop, ZONE_INDREF **listpp)
{
    ZONE_INDREF *zp = *listpp;
    while (zp) {
        // The link must be read before the entry is freed. An empty list passes straight through,
        // and the caller's pointer ends up NULL.
        ZONE_INDREF *next = zp->zone_next;
        norvasys_free(zp, sizeof(ZONE_INDREF), cmopars_sysp(cmop), nullptr);
        zp = next;
    }
    *listpp = nullptr;
}

// Folds the list of a nested zone into the outer one that the caller set aside as saved.
void cm_append_zone_indref(CMO *cmop, ZONE_INDREF *saved)
{
    /* The nested zone is freed on every way out, also when a merge runs
    ** out of memory. */
    struct Nested {
        CMO *cmop;
        ZONE_INDREF *list;
        ~Nested() { cm_free_indref_list(cmop, &list); }
    } nested{cmop, cmop->cmo_zone_indrefp};
    // The nested list is already held above, so the outer list can become current again;
    // cm_set_zone_indref then adds to it. Entries are merged by value and the nested ones are
    // freed at the end.
    cmop->cmo_zone_indrefp = saved;
    for (ZONE_INDREF *zp = nested.list; zp; zp = zp->zone_next)
        cm_set_zone_indref(cmop, zp->zone_indexno, zp->zone_has_subname, zp->zone_lag);
}

void cm_free_temp_zone_indrefp(CMO *cmop) { cm_free_indref_list(cmop, &cmop->cmo_temp_zone_indrefp); }

namespace {

/* Frees a per-scenario vector of forecast copies and each copy's arrays. */
} // namespace

void cm_free_v_scen_index_fcastp(CMO *cmop, INDEX_VECT ***vpp, int32_t n)
{
    // A vector that was never made is left alone, and the pointer is cleared at the end, so a
    // repeated call does nothing.
    if (!vpp || !*vpp) return;
    for (int32_t i = 0; i < n; i++) {
        INDEX_VECT *vp = (*vpp)[i];
        // A scenario without a forecast copy has a NULL entry.
        if (!vp) continue;
        if (vp->ivect_values) norvasys_free(vp->ivect_values, 0, cmopars_sysp(cmop), nullptr);
        if (vp->ivect_dates) norvasys_free(vp->ivect_dates, 0, cmopars_sysp(cmop), nullptr);
        norvasys_free(vp, sizeof(INDEX_VECT), cmopars_sysp(cmop), nullptr);
    }
    norvasys_free(*vpp, 0, cmopars_sysp(cmop), nullptr);
    *vpp = nullptr;
}

void cmo_free_cmifcasts(CMO *cmop, INDEX_INFO *infop)
{
    // The loop holds the address of the link rather than the entry, so an owned forecast can be
    // cut out at any place in the list. After a cut the link already shows the next entry and is
    // not advanced.
    for (INDEX_FCAST **linkp = &infop->cmi_fcastp; *linkp;) {
        INDEX_FCAST *fp = *linkp;
        /* A forecast the index only borrows stays with its owner. */
        if (!fp->fcast_owned) {
            // Borrowed forecasts stay linked in the index's list, so the list need not be empty
            // afterwards.
            linkp = &fp->fcast_next;
            continue;
        }
        *linkp = fp->fcast_next;
        cm_free_v_scen_index_fcastp(cmop, &fp->fcast_vscen, fp->fcast_nscen);
        fp->fcast_nscen = 0;
        norvasys_free(fp, sizeof(INDEX_FCAST), cmopars_sysp(cmop), nullptr);
    }
}

// Releases what hangs from one index record and clears those pointers. The names, the use marks
// and the subname counter are not touched, so this alone does not make a record new.
void cmo_index_reset(CMO *cmop, INDEX_INFO *infop)
{
    if (infop->cmi_init_msg) {
        norvasys_free(infop->cmi_init_msg, INDEX_INIT_MSG_SIZE, cmopars_sysp(cmop), nullptr);
        infop->cmi_init_msg = nullptr;
    }
    /* The history entries with their rules, then the resolved names. */
    INDEX_HIST *hp = infop->cmi_subnamep;
    while (hp) {
        // Read first, since the entry is gone by the time the loop moves on.
        INDEX_HIST *next = hp->cmih_next;
        if (hp->cmih_saved_vindexhist) norvasys_free(hp->cmih_saved_vindexhist, 0, cmopars_sysp(cmop), nullptr);
        cmo_free_businessdayp(cmop, &hp->cmih_lookback_bdp);
        cmo_free_businessdayp(cmop, &hp->cmih_determ_bdp);
        // The size comes from the number of entries allocated, so cmih_max_nindexhist must match
        // the vector whenever it is replaced.
        if (hp->cmih_vindexhist)
            norvasys_free(hp->cmih_vindexhist, (int64_t)hp->cmih_max_nindexhist * (int64_t)sizeof(double),
                          cmopars_sysp(cmop), nullptr);
        norvasys_free(hp, sizeof(INDEX_HIST), cmopars_sysp(cmop), nullptr);
        hp = next;
    }
    infop->cmi_subnamep = nullptr;
    for (INDEX_FCAST_SUBNAME *fp = infop->cmi_resolved_subnamep; fp;) {
        INDEX_FCAST_SUBNAME *next = fp->ifs_next;
        norvasys_free(fp, sizeof(INDEX_FCAST_SUBNAME), cmopars_sysp(cmop), nullptr);
        fp = next;
    }
    infop->cmi_resolved_subnamep = nullptr;
    for (INDEX_HIST *ip = infop->cmi_init_subnamep; ip;) {
        INDEX_HIST *next = ip->cmih_next;
        norvasys_free(ip, sizeof(INDEX_HIST), cmopars_sysp(cmop), nullptr);
        ip = next;
    }
    infop->cmi_init_subnamep = nullptr;
    cmo_free_cmifcasts(cmop, infop);
    if (infop->cmi_proxyp) {
        norvasys_free(infop->cmi_proxyp, sizeof(INDEX_PROXY), cmopars_sysp(cmop), nullptr);
        infop->cmi_proxyp = nullptr;
    }
    if (infop->cmi_missing_col_msg) {
        norvasys_free(infop->cmi_missing_col_msg, 0, cmopars_sysp(cmop), nullptr);
        infop->cmi_missing_col_msg = nullptr;
    }
    // The count tells how many copies to release, so it is cleared only afterwards.
    cm_free_v_scen_index_fcastp(cmop, &infop->cmi_vscen_vectp, infop->cmi_n_scen_fcasts);
    infop->cmi_n_scen_fcasts = 0;
}

// Takes the deal's index data apart from the inside out: zone lists and positions, then the
// contents of each record, then the names, and the vector last.
void cm_free_index_use(CMO *cmop)
{
    cm_free_indref_list(cmop, &cmop->cmo_zone_indrefp);
    cm_free_temp_zone_indrefp(cmop);
    cm_free_idx_positions(cmop);
    for (int i = 0; i < cmop->cmo_n_index_info; i++) cmo_index_reset(cmop, &cmop->cmo_v_index_info[i]);
    // Needs both the vector and its count, so it must run before either is cleared.
    cm_free_index_info_names(cmop);
    if (cmop->cmo_v_index_info)
        norvasys_free(cmop->cmo_v_index_info, (int64_t)cmop->cmo_n_index_info * (int64_t)sizeof(INDEX_INFO),
                      cmopars_sysp(cmop), nullptr);
    cmop->cmo_v_index_info = nullptr;
    // With the count at zero a second call finds no records, and a later cm_deal_index_info would
    // build the vector anew from number 0.
    cmop->cmo_n_index_info = 0;
}

CM_RELEASE_HOOK(CMO_REL_INDEX_USE, cm_free_index_use); /* released with the deal (cm_free) */
