/*
** The index catalogue: the environment's index names by number with one
** catalogue row each, the INDEXES.IDL table read once per environment, the
** extended indexes added above the 26 standard ones, and the deal's
** records of the catalogue's indexes (names, full names, the history flag
** of the standard indexes, the fall-back on the UNKNOWN index's initial
** value).
**
** The environment owns its names, its rows (by value, with owned texts)
** and the INDEXES.IDL table (cmoenv_index2_names / cmoenv_index2_recs,
** cmoenv_n_index2 + 1 entries each, the last NULL; the rows are owned
** records); cm_free_env_indexes_idl releases the table with the
** environment.
*/
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/runtime/cmofree_refdata.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "recfile/datapipe.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Without a name list the answer is 25 (UNKNOWN), so a deal still gets records for the built-in
// indexes.
int env_last(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    return envp && envp->cmoenv_index_names ? envp->cmoenv_last_indexno : CMO_INDEX_UNKNOWN;
}

// The environment's own entry wins over the built-in table. Numbers above 25 have no built-in
// name, so they give NULL when the environment holds none.
const char *catalogue_name(CMO *cmop, int i)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && envp->cmoenv_index_names && i < envp->cmoenv_index_names_cap && envp->cmoenv_index_names[i])
        return envp->cmoenv_index_names[i];
    return i < CMOENV_N_BUILTIN_INDEXES ? index_list[i] : nullptr;
}

// An index without a full name in its catalogue row shows its short name instead, which may itself
// be NULL.
const char *catalogue_fullname(CMO *cmop, int i)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && envp->cmoenv_index_recs && i < envp->cmoenv_index_recs_cap && envp->cmoenv_index_recs[i].indexrec_name2)
        return envp->cmoenv_index_recs[i].indexrec_name2;
    return catalogue_name(cmop, i);
}

char *copy_or_null(CMO *cmop, const char *s) { return s ? norvasys_cpymalloc(s, sysp(cmop), nullptr) : nullptr; }

char *upper_copy(CMO *cmop, const char *s)
{
    char *p = copy_or_null(cmop, s);
    if (p) upcasestr(p);
    return p;
}

void free_text(CMO *cmop, char **textp)
{
    // The size given back is worked out from the text itself, so a text must keep its length
    // between copy and release. Upcasing in place keeps it.
    if (*textp) norvasys_free(*textp, (int64_t)strlen(*textp) + 1, sysp(cmop), nullptr);
    *textp = nullptr;
}

// Releases the texts a row owns and clears their pointers. The row itself stays, since catalogue
// rows live by value inside a vector while INDEXES.IDL rows are allocated one by one.
void free_row_texts(CMO *cmop, CMO_INDEXREC *rp)
{
    for (char **tp : {&rp->indexrec_name, &rp->indexrec_name2, &rp->indexrec_kind, &rp->indexrec_curcode,
                      &rp->indexrec_estimate, &rp->indexrec_variant})
        free_text(cmop, tp);
}

/* Grows a zero-filled vector of cap entries to new_cap entries. */
template <class T>
void grow(CMO *cmop, T **vp, int cap, int new_cap)
{
    auto *nv = static_cast<T *>(norvasys_sizemalloc_exact((int64_t)new_cap * (int64_t)sizeof(T), sysp(cmop), nullptr));
    if (*vp) {
        // The entries move as raw bytes, so the texts they point to change hands without being
        // copied. Pointers into the old vector are dead afterwards, and the caller must raise its
        // own cap only after the call, because the release here needs the old one.
        memcpy(nv, *vp, (size_t)cap * sizeof(T));
        norvasys_free(*vp, (int64_t)cap * (int64_t)sizeof(T), sysp(cmop), nullptr);
    }
    *vp = nv;
}

HASH_TABLE *name_hash(CMOENV *envp)
{
    return envp->cmoenv_hashp ? envp->cmoenv_hashp->cmoenv_hash_slots[CMO_INDEX_HASH_SLOT] : nullptr;
}

/* A whole calendar date of the INDEXES.IDL HISTORY field. */
bool calendar_date(int64_t d)
{
    // The general check runs first, then the day is held against the length of its month. 20230230
    // splits into day 30, month 2 and year 2023 and fails because that February has 28 days.
    return valid_yyyymmdd(d) && d % 100 <= norva_days_in_month((int)(d / 100 % 100), (int)(d / 10000));
}

/* The rows read from INDEXES.IDL while the file is open; released unless
** handed to the environment. */
struct IdlRows {
    CMO *cmop;
    std::vector<char *> names;
    std::vector<CMO_INDEXREC *> rows;
    // Runs on every way out of the reader. After the hand-over the vectors are empty and nothing
    // is freed here; before it, an entry may still be NULL, which both release functions accept.
    ~IdlRows()
    {
        for (char *&n : names) free_text(cmop, &n);
        for (CMO_INDEXREC *&rp : rows) cm_free_indexidlp(cmop, &rp);
    }
};

/* The number of a name in the shared catalogue's name list, or -1. */
int catalogue_no(CMOENV *envp, const char *name)
{
    // Scans from number 0 upward and compares exact case, so the lowest number wins if a name
    // stands in the list twice. A missing environment, list or name gives -1.
    if (!envp || !envp->cmoenv_index_names || !name) return -1;
    for (int i = 0; i <= envp->cmoenv_last_indexno && i < envp->cmoenv_index_names_cap; i++)
        if (envp->cmoenv_index_names[i] && !strcmp(envp->cmoenv_index_names[i], name)) return i;
    return -1;
}

} // namespace

void cm_init_index_info_range(CMO *cmop, int from, int to)
{
    // Stops at the deal's record count, so the vector must have been grown and its count raised
    // before the call. Names already present are kept, which makes a repeated call harmless to
    // them.
    for (int i = from; i <= to && i < cmop->cmo_n_index_info; i++) {
        INDEX_INFO *infop = &cmop->cmo_v_index_info[i];
        if (!infop->cmi_name) infop->cmi_name = copy_or_null(cmop, catalogue_name(cmop, i));
        if (!infop->cmi_fullname) infop->cmi_fullname = copy_or_null(cmop, catalogue_fullname(cmop, i));
        // Numbers 0 to 21, LIBOR_1MO to LIBOR_10YR_SWAP, get the flag; the MISC slots, UNKNOWN and
        // the extended indexes do not.
        infop->cmi_needs_history = i < 22;
    }
}

void cm_free_index_info_names(CMO *cmop)
{
    // The records themselves stay, with both name pointers cleared, so a later
    // cm_init_index_info_range could fill them again.
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        free_text(cmop, &cmop->cmo_v_index_info[i].cmi_name);
        free_text(cmop, &cmop->cmo_v_index_info[i].cmi_fullname);
    }
}

// Asking for the highest number is enough: cm_deal_index_info grows the vector up to it in one
// step and names the new records.
void cm_alloc_cmo_vindex_info(CMO *cmop) { (void)cm_deal_index_info(cmop, env_last(cmop)); }

void cm_fill_deal_extended_index_info(CMO *cmop)
{
    /* Only a deal that accepts extended indexes follows the catalogue
    ** beyond its standard numbers. */
    if (!cmop->cmo_accept_extended_index_list) return;
    // The highest record number is the count less one. With 26 records and a catalogue that ends
    // at 27, 25 is below 27 and the vector grows to 28 records.
    if (cmop->cmo_n_index_info - 1 < env_last(cmop)) (void)cm_deal_index_info(cmop, env_last(cmop));
}

// Gives the name the next free number, stores a copy in the name list, enters it in the hash and
// fills the catalogue row, either from an INDEXES.IDL row or as a "DEFINED" one. It does not look
// for the name first, so callers that must avoid a second number for it check beforehand.
int cm_add_index_to_env_TS(CMOENV *envp, CMO *cmop, const char *name, const char *fullname, CMO_INDEXREC *rowp)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    // An environment other than the deal's own is not changed here; the thread service takes the
    // whole request over.
    if (envp != cmop->cmo_cmoenvp) return cm_thread_add_index_to_env(envp, cmop, name, fullname, rowp);
    if (!name) name = "";
    if (!envp->cmoenv_index_names) {
        /* Only an environment made without its catalogue (a reader's
        ** test harness) lacks the list. */
        fatal(cmop, "cm_add_index_to_env_TS: the environment has no INDEX_NAME_LIST");
        return CMO_INDEX_UNKNOWN;
    }
    // The highest number allowed is 500 itself: a catalogue that ends at 499 can take one more,
    // one that ends at 500 refuses.
    if (envp->cmoenv_last_indexno > CMO_ABS_MAX_INDEX - 1) {
        fatal(cmop, cmopars_fmt("Can't add index name %s to INDEX_NAME_LIST - CMO_ABS_MAX_INDEX(%d) exceeded", name,
                                (int)CMO_ABS_MAX_INDEX));
        return CMO_INDEX_UNKNOWN;
    }
    const int no = envp->cmoenv_last_indexno + 1;
    /* Room for the new highest number plus 2 entries, so the name list
    ** always ends in an empty entry. */
    const int need = no + 2;
    // With the last number at 25, no is 26 and need is 28. A cap of 27 grows to 29, which leaves
    // entries 27 and 28 empty; the following add needs 29 and fits without another growth.
    if (envp->cmoenv_index_names_cap < need) {
        grow(cmop, &envp->cmoenv_index_names, envp->cmoenv_index_names_cap, need + 1);
        envp->cmoenv_index_names_cap = need + 1;
    }
    if (envp->cmoenv_index_recs_cap < need) {
        grow(cmop, &envp->cmoenv_index_recs, envp->cmoenv_index_recs_cap, need + 1);
        envp->cmoenv_index_recs_cap = need + 1;
    }
    envp->cmoenv_index_names[no] = copy_or_null(cmop, name);
    // Growing the list later moves the pointers but not the texts, so the keys held by the hash
    // remain valid.
    if (HASH_TABLE *hp = name_hash(envp))
        if (norvasys_add_to_hash_table(hp, envp->cmoenv_index_names[no], no, sysp(cmop)))
            fatal(cmop, NORVA_OUT_OF_MEMORY_MSG); /* the hash keeps the list's own copy as its key */
    // Taken only now, because the growth above may have replaced the row vector.
    CMO_INDEXREC *rp = &envp->cmoenv_index_recs[no];
    if (rowp) {
        /* The catalogue keeps its own copy of the INDEXES.IDL row. */
        rp->indexrec_name = copy_or_null(cmop, rowp->indexrec_name);
        // The row always gets a full name if a name was given, with the index name standing in for
        // a missing one.
        rp->indexrec_name2 = copy_or_null(cmop, rowp->indexrec_name2 ? rowp->indexrec_name2 : name);
        rp->indexrec_kind = copy_or_null(cmop, rowp->indexrec_kind);
        rp->indexrec_curcode = copy_or_null(cmop, rowp->indexrec_curcode);
        rp->indexrec_estimate = copy_or_null(cmop, rowp->indexrec_estimate);
        rp->indexrec_variant = copy_or_null(cmop, rowp->indexrec_variant);
        rp->indexrec_start_date = rowp->indexrec_start_date;
        rp->indexrec_floor = rowp->indexrec_floor;
        rp->indexrec_spread = rowp->indexrec_spread;
        // Marks the source row in the INDEXES.IDL table as well, while the line after the branch
        // marks the catalogue's copy.
        rowp->indexrec_in_list = 1;
    } else {
        rp->indexrec_name = copy_or_null(cmop, name);
        rp->indexrec_name2 = copy_or_null(cmop, fullname ? fullname : name);
        // cm_pars_index_force looks for this kind: such an index counts in deal text only if the
        // deal itself has defined it.
        rp->indexrec_kind = copy_or_null(cmop, "DEFINED");
    }
    rp->indexrec_in_list = 1;
    // The last number moves up after name, hash entry and row are in place, since the scans of the
    // list use it as their end.
    envp->cmoenv_last_indexno = no;
    return no;
}

int cm_add_new_extended_index(CMO *cmop, const char *name, const char *fullname, CMO_INDEXREC *rowp)
{
    // The catalogue receives the name whether or not the deal accepts extended indexes; the
    // setting decides only what the deal sees. A deal that accepts them gets the new number and a
    // record, another one gets 25.
    const int no = cm_add_index_to_env_TS(cm_cmoenvp(cmop), cmop, name, fullname, rowp);
    if (cmop->cmo_accept_extended_index_list) {
        cm_fill_deal_extended_index_info(cmop);
        return no;
    }
    /* The deal only knows numbers 0 to 25: the new name reads as UNKNOWN. */
    INDEX_INFO *infop = cm_deal_index_info(cmop, CMO_INDEX_UNKNOWN);
    // The old texts must go first, since the record owns them and the pointers are about to be
    // overwritten.
    free_text(cmop, &infop->cmi_name);
    free_text(cmop, &infop->cmi_fullname);
    infop->cmi_name = copy_or_null(cmop, "UNKNOWN");
    infop->cmi_fullname = copy_or_null(cmop, "UNKNOWN");
    return CMO_INDEX_UNKNOWN;
}

void cm_pars_indexes_idl_file_TS(CMOENV *envp, CMO *cmop)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    // The name list doubles as the "already read" mark. A file without usable rows still yields a
    // list holding just the closing NULL, so it is not read again; a file that failed to open
    // leaves no mark and is tried again on the next call.
    if (envp->cmoenv_index2_names) return;
    if (envp != cmop->cmo_cmoenvp) {
        (void)cm_thread_pars_indexes_idl_file(envp, cmop);
        return;
    }
    std::string path = cm_idl_table_path(cmop, "INDEXES");
    DATAPIPE *dpp = cmo_open_datapipe(cmop, path.data());
    if (!dpp) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Missing or bad file: \"%s\"", path.c_str()).c_str());
        return;
    }
    struct Closer {
        DATAPIPE *&dpp;
        // Closes the file on every return below. The rows are declared later and so are released
        // before the file is closed.
        ~Closer() { dp_close_datapipe(&dpp); }
    } closer{dpp};
    const int f_name = dp_fldname_to_fldno(dpp, "NAME"), f_full = dp_fldname_to_fldno(dpp, "FULLNAME"),
              f_hist = dp_fldname_to_fldno(dpp, "HISTORY"), f_est = dp_fldname_to_fldno(dpp, "ESTIMATE"),
              f_floor = dp_fldname_to_fldno(dpp, "FLOOR"), f_type = dp_fldname_to_fldno(dpp, "TYPE"),
              f_spread = dp_fldname_to_fldno(dpp, "SPREAD"), f_cur = dp_fldname_to_fldno(dpp, "CURCODE"),
              f_var = dp_fldname_to_fldno(dpp, "VARIANT");
    // NAME, FULLNAME and HISTORY must exist as columns. The others may be absent, which is why
    // their numbers are tested before each use.
    if (f_name < 0 || f_full < 0 || f_hist < 0) {
        fatal(cmop, cmopars_fmt("Unable to find one of the mandatory fields in file %s", path.c_str()));
        return;
    }
    /* The rows go into growable lists: a file whose records are shorter
    ** than its record length holds more rows than its length suggests. */
    IdlRows rows{cmop, {}, {}};
    // Bad dates and bad ESTIMATE references are looked for only at this error level or above;
    // below it they pass without a message.
    const bool checking = cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED;
    /* A field's text past its leading blanks; NULL when it holds none. */
    auto text = [&](int f) -> const char * {
        // A column the file lacks reads like an empty field. The result points into the field's
        // own text, so it is copied before it is stored.
        const char *t = f >= 0 ? dp_get_strval(dpp, f) : nullptr;
        while (t && (*t == ' ' || *t == '\t')) t++;
        return t && *t ? t : nullptr;
    };
    while (dp_read_datapipe(dpp) == 0) {
        const char *name = text(f_name);
        // A row with a blank NAME, or one that begins with "!", is skipped and takes no position
        // in the table.
        if (!name || !*name || *name == '!') continue;
        // The empty slots are made before the texts are allocated, so each allocation goes
        // straight into a place the destructor covers. Both vectors also stay the same length,
        // which pairs name i with row i.
        rows.names.push_back(nullptr);
        rows.rows.push_back(nullptr);
        rows.names.back() = upper_copy(cmop, name);
        auto *rp = static_cast<CMO_INDEXREC *>(norvasys_sizemalloc_exact(sizeof(CMO_INDEXREC), sysp(cmop), nullptr));
        rows.rows.back() = rp;
        rp->indexrec_name = upper_copy(cmop, name);
        const char *full = text(f_full);
        // The full name keeps its case, unlike the index name, which is stored in capitals for the
        // exact comparisons made later.
        rp->indexrec_name2 = copy_or_null(cmop, full ? full : name);
        if (const char *hist = text(f_hist)) {
            if (!strcasecmp(hist, "YES")) {
                // YES gives no date of its own, so the history is taken to start on 1 January
                // 1980.
                rp->indexrec_start_date = 19800101;
            } else if (isdigit((unsigned char)hist[0])) {
                // Reads the leading digits and stops at the first other character. A date that
                // fails the calendar test leaves the start date unset.
                const int64_t d = strtoll(hist, nullptr, 10);
                if (calendar_date(d))
                    rp->indexrec_start_date = d;
                else if (checking)
                    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                          cmopars_fmt("Incorrect Known History Since date %ld in file %s", (long)d,
                                                      path.c_str())
                                              .c_str());
            }
        }
        rp->indexrec_estimate = upper_copy(cmop, text(f_est));
        rp->indexrec_kind = upper_copy(cmop, text(f_type));
        rp->indexrec_curcode = upper_copy(cmop, text(f_cur));
        // The value is preset to "not available", so a failed read and an empty field both leave
        // the row's spread alone; the floor below works the same way.
        double v = DP_NA_DBL;
        if (f_spread >= 0 && dp_get_dblval(dpp, f_spread, &v) == 0 && v != DP_NA_DBL) rp->indexrec_spread = v;
        v = DP_NA_DBL;
        if (f_floor >= 0 && dp_get_dblval(dpp, f_floor, &v) == 0 && v != DP_NA_DBL) rp->indexrec_floor = v;
        rp->indexrec_variant = upper_copy(cmop, text(f_var));
    }
    /* Hand the table to the environment: NAME list and row list, each
    ** ending in a NULL entry. */
    const int n = (int)rows.rows.size();
    // One entry more than there are rows: the zero left in it ends the list for cmpclist, which is
    // given no length.
    auto **names = static_cast<void **>(norvasys_sizemalloc_exact((int64_t)(n + 1) * (int64_t)sizeof(void *), sysp(cmop), nullptr));
    auto **recs = static_cast<void **>(norvasys_sizemalloc_exact((int64_t)(n + 1) * (int64_t)sizeof(void *), sysp(cmop), nullptr));
    for (int i = 0; i < n; i++) {
        names[i] = rows.names[(size_t)i];
        recs[i] = rows.rows[(size_t)i];
    }
    // From here the environment's lists own the texts and rows. Without the clearing, the
    // destructor would free them as well.
    rows.names.clear();
    rows.rows.clear();
    envp->cmoenv_index2_names = names;
    envp->cmoenv_index2_recs = recs;
    envp->cmoenv_n_index2 = n;
    if (!checking) return;
    for (int i = 0; i < n; i++) {
        const auto *rp = static_cast<const CMO_INDEXREC *>(recs[i]);
        if (!rp->indexrec_estimate) continue;
        // ESTIMATE may name another row of this file or a standard index from 0 to 21. CMT_10YR
        // (8) passes; MISC_1 (22) is reported unless the file has a row of that name.
        const int pos = cmpclist(rp->indexrec_estimate, reinterpret_cast<const char *const *>(names));
        const int std_no = cmpclist(rp->indexrec_estimate, index_list);
        if (pos < 0 && !(std_no >= 0 && std_no <= 21))
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("Incorrect ESTIMATE reference %s for index %s in file %s",
                                              rp->indexrec_estimate, rp->indexrec_name, path.c_str())
                                      .c_str());
        // A start date is set by a valid date in HISTORY as well as by YES, so either one
        // conflicts with ESTIMATE.
        if (rp->indexrec_start_date)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  cmopars_fmt("Index %s could not have both HISTORY=YES and ESTIMATE columns in file %s",
                                              rp->indexrec_name, path.c_str())
                                      .c_str());
    }
}

void cm_free_env_indexes_idl(CMO *cmop, CMOENV *envp)
{
    // A table that was not read, or was already released, is left at once, so a second call does
    // nothing.
    if (!envp || !envp->cmoenv_index2_names) return;
    const int n = envp->cmoenv_n_index2;
    for (int i = 0; i < n; i++) {
        auto *np = static_cast<char *>(envp->cmoenv_index2_names[i]);
        free_text(cmop, &np);
        auto *rp = static_cast<CMO_INDEXREC *>(envp->cmoenv_index2_recs[i]);
        cm_free_indexidlp(cmop, &rp);
        envp->cmoenv_index2_recs[i] = nullptr;
    }
    // The size must match the allocation, closing entry included, which is why n was kept before
    // the count is cleared.
    for (void ***vpp : {&envp->cmoenv_index2_names, &envp->cmoenv_index2_recs}) {
        if (*vpp) norvasys_free(*vpp, (int64_t)(n + 1) * (int64_t)sizeof(void *), sysp(cmop), nullptr);
        *vpp = nullptr;
    }
    envp->cmoenv_n_index2 = 0;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_INDEXES_IDL, cm_free_env_indexes_idl); /* released with its environment (cmo_free_cmoenvp) */

int cm_index_from_indexes_idl_file(CMO *cmop, const char *name)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !name) return -1;
    // The first look-up reads the file. If it cannot be read, the name counts as not found.
    if (!envp->cmoenv_index2_names) cm_pars_indexes_idl_file_TS(envp, cmop);
    if (!envp->cmoenv_index2_names) return -1;
    // This is a position in the INDEXES.IDL table, not an index number;
    // cm_add_new_extended_index_if_needed turns it into one.
    return cmpclist(name, reinterpret_cast<const char *const *>(envp->cmoenv_index2_names));
}

void cm_add_indexes_idl_to_index_name_list(CMO *cmop, int)
{
    /* Names the catalogue knows already are always skipped: a second
    ** number for a name would let the hash (newest first) and the scans
    ** of the name list (oldest first) disagree on it. */
    CMOENV *envp = cm_cmoenvp(cmop);
    // The table is not read here: if none has been loaded, nothing is added.
    if (!envp || !envp->cmoenv_index2_names) return;
    for (int i = 0; i < envp->cmoenv_n_index2; i++) {
        const char *name = static_cast<const char *>(envp->cmoenv_index2_names[i]);
        auto *rp = static_cast<CMO_INDEXREC *>(envp->cmoenv_index2_recs[i]);
        // The name is looked up both in the deal's own environment and in the one now in use, and
        // a hit in either skips it.
        if (catalogue_no(cmop->cmo_cmoenvp, name) >= 0 || catalogue_no(envp, name) >= 0) continue;
        cm_add_new_extended_index(cmop, name, rp->indexrec_name2, rp);
        // The environment is fetched again because the loop goes on to read its count and lists
        // after an add.
        envp = cm_cmoenvp(cmop);
    }
}

int cm_add_new_extended_index_if_needed(CMO *cmop, int idlpos, const char *name)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    // Positions run from 0 to the row count less one; anything else, or a table not loaded, raises
    // the index error and reads as UNKNOWN.
    if (!envp || !envp->cmoenv_index2_names || idlpos < 0 || idlpos >= envp->cmoenv_n_index2) {
        cm_index_errdieno(cmop, idlpos);
        return CMO_INDEX_UNKNOWN;
    }
    const char *idlname = static_cast<const char *>(envp->cmoenv_index2_names[idlpos]);
    const int no = catalogue_no(envp, idlname);
    // A name already in the catalogue keeps its number, even one above 25 on a deal without
    // extended indexes; cm_pars_index_force reduces that to UNKNOWN afterwards.
    if (no >= 0) return no;
    auto *rp = static_cast<CMO_INDEXREC *>(envp->cmoenv_index2_recs[idlpos]);
    return cm_add_new_extended_index(cmop, name ? name : idlname, rp->indexrec_name2, rp);
}

void cm_inherit_unknown_initial_index(CMO *cmop, int indexno)
{
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    if (!infop) {
        cm_index_errdieno(cmop, indexno);
        return;
    }
    // The mark is set in every case, while the value is copied only for a deal without a parent
    // whose index has no initial value yet.
    infop->cmi_fallback = 1;
    if (cmop->cmo_parent_cmop || infop->cmi_init_value != CMO_INDEX_INIT_UNSET) return;
    const INDEX_INFO *unknownp = cm_deal_index_info(cmop, CMO_INDEX_UNKNOWN);
    infop = cm_deal_index_info(cmop, indexno); /* the vector may have moved */
    // If UNKNOWN starts at 5.0 and this index is unset, it starts at 5.0 too and counts as set.
    // With UNKNOWN unset as well, nothing but the mark changes.
    if (unknownp->cmi_init_value != CMO_INDEX_INIT_UNSET) {
        infop->cmi_init_value = unknownp->cmi_init_value;
        infop->cmi_init_value_set = 1;
    }
}

void cm_free_indexidlp(CMO *cmop, CMO_INDEXREC **rowpp)
{
    // Accepts a NULL slot, which the reader's clean-up relies on when a row was never allocated.
    if (!rowpp || !*rowpp) return;
    // The texts go before the row that holds their pointers.
    free_row_texts(cmop, *rowpp);
    norvasys_free(*rowpp, sizeof(CMO_INDEXREC), sysp(cmop), nullptr);
    *rowpp = nullptr;
}
