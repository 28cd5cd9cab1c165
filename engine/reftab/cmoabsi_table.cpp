/*
** The environment's ABS summary item table: ABSSUMID.IDL of the deal's CDI
** directory, or the built-in names when the file is missing; in QA mode
** the file is checked against the built-in names. While the table loads,
** each row may be evaluated for the deal being read (DEALTYPES,
** MARKET_CATEGORIES, COUNTRIES), and the deal gets the value-less records
** of every item kind that applies.
**
** Records of every deal sharing the environment borrow the entries' names:
** a table replaced by a reload is retired, not freed, and goes with the
** environment (cm_free_env_abssumid).
*/
#include <cstring>
#include <string>

#include "engine/records/cmoabsi.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "recfile/datapipe.h"
#include "sys/commutil_hash.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/commutil_vect.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// The three MAX_ limits bound the words of one cell. Cells are split with room for one word more,
// so that a full result shows the limit was passed.
enum {
    ABSSUMID_HASH_BITS = 9,
    ABSSUMID_VECT_START = CMO_N_ABSI_TYPES_DEFINED,
    QA_MAX_ROWS = 750,
    MAX_DEALTYPES = 80,
    MAX_MARKET_CATEGORIES = 49,
    MAX_COUNTRIES = 399
};

// The position of a word is the code stored in abssumid_applicable_to, for instance TRANCHE 0 and
// TRIGGER 5, so reordering the list changes what stored codes mean.
const char *const abssumid_applicable_to_list[] = {"TRANCHE", "GROUP",    "CREDIT",  "CLASS", "SYMVAR", "TRIGGER",
                                                   "INDEX",   "HEDGELEG", "FOREX",   "EXPENSE", "HEDGE", "CLAIMBUCKET",
                                                   nullptr};

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

// A null text becomes an empty string, so a table entry's names can be compared without a null
// test. The copy belongs to the entry and is freed by free_entries.
char *own(CMO *cmop, const char *text) { return norvasys_cpymalloc(text ? text : "", sysp(cmop), nullptr); }

// The match is exact, including case. The list must end with a null; a null word or an unlisted
// one gives -1.
int list_pos(const char *const *list, const char *word)
{
    for (int i = 0; word && list[i]; i++)
        if (strcmp(list[i], word) == 0) return i;
    return -1;
}

ABSSUMID_IDL *entries(CMOENV *envp) { return static_cast<ABSSUMID_IDL *>(envp->cmoenv_abssumidp); }

/* A retired table: its entries stay until the environment goes. */
struct RETIRED_ABSSUMID {
    // Newest first: cmo_free_v_abssumid_idl pushes at the head.
    RETIRED_ABSSUMID *next;
    ABSSUMID_IDL *entries;
    // The entry count at the time of retiring, needed later to free each entry's strings and the
    // vector.
    int32_t n;
};

void free_entries(CMO *cmop, ABSSUMID_IDL *ep, int32_t n)
{
    if (!ep) return;
    for (int32_t i = 0; i < n; i++) {
        // The strings are reachable only through the entries, so they are freed before the vector
        // is given up below.
        if (ep[i].abssumid_name) norvasys_free(ep[i].abssumid_name, 0, sysp(cmop), nullptr);
        if (ep[i].abssumid_fullname) norvasys_free(ep[i].abssumid_fullname, 0, sysp(cmop), nullptr);
    }
    void *vp = ep;
    norvasys_extend_vect_loc(&vp, n, -1, sizeof(ABSSUMID_IDL), ABSSUMID_VECT_START, sysp(cmop), nullptr);
}

/* One more entry at the end of the table; its type number. */
int add_entry(CMO *cmop, CMOENV *envp, const char *name, const char *fullname, int applicable_to, int datatype)
{
    // The old count is both the index of the new entry and its type number, so types run from 0
    // without gaps in the order of the calls.
    const int32_t n = envp->cmoenv_n_abssumid;
    void *vp = envp->cmoenv_abssumidp;
    vp = norvasys_extend_vect_loc(&vp, n, n + 1, sizeof(ABSSUMID_IDL), ABSSUMID_VECT_START, sysp(cmop), nullptr);
    // Growing may move the vector, so the new address is stored before the entry pointer is taken
    // from it.
    envp->cmoenv_abssumidp = vp;
    ABSSUMID_IDL *ep = entries(envp) + n;
    memset(ep, 0, sizeof *ep);
    envp->cmoenv_n_abssumid = n + 1;
    ep->abssumid_name = own(cmop, name);
    ep->abssumid_fullname = own(cmop, fullname);
    ep->abssumid_applicable_to = applicable_to;
    ep->abssumid_datatype = datatype;
    // Maps the name to its type number, which is what cm_abssumid_type looks up.
    norvasys_add_to_hash_table(envp->cmoenv_abssumid_hashp, ep->abssumid_name, n, sysp(cmop));
    return n;
}

/* A check of a level: inside the checking bracket when the deal's level
** reaches it; level 0 runs unless the level is negative. */
void check(CMO *cmop, int level, const std::string &msg)
{
    CmoCheck bracket(cmop, level);
    // Control can come back from here, so callers carry on with a fallback value or the next test
    // after reporting.
    if (bracket.active()) cm_errdie(cmop, level, nullptr, msg.c_str(), "", "");
}

/* The words of a cell, split at blanks and commas, at most max. */
struct Words {
    CMO *cmop;
    char **v = nullptr;
    int n = 0;
    Words(CMO *c, const char *text, int max) : cmop(c)
    {
        // Sets n to the number of words found; blank or comma-only text is handled by callers as n
        // of zero.
        v = norvasys_split_string2(" ,", text, max, &n, sysp(cmop), nullptr);
    }
    ~Words() { Norvasys_free_vector_of_strings(&v, n, sysp(cmop)); }
    // A copy would share the vector, and both destructors would free it.
    Words(const Words &) = delete;
    Words &operator=(const Words &) = delete;
};

const char *deal_type_word(CMO *cmop)
{
    // Deals of category WL are known by their asset type, the others by the category itself, so a
    // DEALTYPES cell may mix words from both lists.
    if (cmop->cmo_category == CMO_CATEGORY_WL) return cmo_assetkey_list[cmop->cmo_assetback_type];
    return cmo_category_list[cmop->cmo_category];
}

struct RowContext {
    bool qa;
    // Both names are borrowed: the context must not outlive the row's strings in load_file.
    const char *fname;
    const char *absname;
};

/* Whether a row of the table applies to the deal being read. */
bool row_applies(CMO *cmop, const RowContext &rc, const char *dealtypes, const char *market, const char *countries,
                 bool has_countries)
{
    // Starts as not applicable. A matching deal type or, failing that, a matching market category
    // turns it on; the country cell can then turn it either way.
    bool applies = false;
    {
        Words w(cmop, dealtypes, MAX_DEALTYPES + 1);
        // With a limit of 80 the split stops at 81 words, so a count of 81 means the cell holds
        // too many.
        if (rc.qa && w.n == MAX_DEALTYPES + 1)
            check(cmop, CM_ERRLEVEL_FATAL,
                  cmopars_fmt("Exceed max allowed number of DEALTYPES=%d for %s in file \"%s\" ", MAX_DEALTYPES,
                              rc.absname, rc.fname));
        const char *mine = deal_type_word(cmop);
        for (int i = 0; i < w.n; i++) {
            if (mine && strcmp(w.v[i], mine) == 0) {
                applies = true;
                // In QA mode the loop goes on after a match, so that the remaining words are
                // checked as well.
                if (!rc.qa) break;
            }
            if (rc.qa && list_pos(cmo_category_list, w.v[i]) < 0 && list_pos(cmo_assetkey_list, w.v[i]) < 0)
                check(cmop, CM_ERRLEVEL_FATAL,
                      cmopars_fmt("Incorrect dealtype \"%s\" for %s in file \"%s\" ", w.v[i], rc.absname, rc.fname));
        }
    }
    // Consulted only when no deal type matched, as either list is enough to make the row apply.
    if (!applies && market && *market) {
        Words w(cmop, market, MAX_MARKET_CATEGORIES + 1);
        if (rc.qa && w.n == MAX_MARKET_CATEGORIES + 1)
            check(cmop, CM_ERRLEVEL_FATAL,
                  cmopars_fmt("Exceed max allowed number of MARKET_CATEGORIES=%d for %s in file \"%s\" ",
                              MAX_MARKET_CATEGORIES, rc.absname, rc.fname));
        const char *category = cm_get_deal_market_category(cmop, nullptr, nullptr, nullptr);
        for (int i = 0; i < w.n && !applies; i++)
            if (category && strcmp(w.v[i], category) == 0) applies = true;
    }
    // Without a country column or cell, the answer from deal type and market stands.
    if (!has_countries || !countries || !*countries) return applies;
    // Upcased in a copy, because the comparisons below are exact and the caller's text is const.
    std::string upper(countries);
    upcasestr(upper.data());
    Words w(cmop, upper.c_str(), MAX_COUNTRIES + 1);
    /* A cell of blanks and commas names no keyword: it counts as absent. */
    if (w.n == 0) return applies;
    if (rc.qa && w.n == MAX_COUNTRIES + 1)
        check(cmop, CM_ERRLEVEL_FATAL,
              cmopars_fmt("Exceed max allowed number of MAX_COUNTRIES=%d for %s in file \"%s\" ", MAX_COUNTRIES,
                          rc.absname, rc.fname));
    // A deal without a country code is treated as a USA deal.
    const char *country = cmop->cmo_country_code ? cmop->cmo_country_code : "USA";
    bool found = false;
    // Starts at 1 because word 0 is the keyword that says how to use the countries.
    for (int i = 1; i < w.n; i++) {
        if (rc.qa) {
            cmo_qa_with_idl_file(cmop, "COUNTRY", "COUNTRY_CODE", w.v[i]);
        } else if (strcmp(w.v[i], country) == 0) {
            found = true;
            break;
        }
    }
    const char *kw = w.v[0];
    // For a deal of country CAN outside QA mode, "INCLUDE USA GBR" drops the row, "EXCLUDE CAN"
    // drops it too, and "ADDL CAN" makes it apply even if neither deal type nor market matched.
    // INCLUDE with a listed country only keeps the earlier answer; it does not turn the row on.
    if (strcmp(kw, "INCLUDE") == 0) {
        if (!found) applies = false;
    } else if (strcmp(kw, "EXCLUDE") == 0) {
        if (found) applies = false;
    } else if (strcmp(kw, "ADDL") == 0) {
        if (found) applies = true;
    } else if (rc.qa) {
        check(cmop, CM_ERRLEVEL_FATAL,
              cmopars_fmt("Incorrect first keyword in COUNTRIES column \"%s\" for %s in file \"%s\" ", upper.c_str(),
                          rc.absname, rc.fname));
    }
    return applies;
}

void load_builtin(CMO *cmop, CMOENV *envp)
{
    // The table must be empty here, so that index i in abs_info_list becomes type number i. The
    // built-in names carry no deal types or countries, so no records are added to the deal on this
    // path.
    for (int i = 0; i < CMO_N_ABSI_TYPES_DEFINED; i++)
        add_entry(cmop, envp, abs_info_list[i], " ", cm_abs_summary_trancheno_type(i), 0);
}

void load_file(CMO *cmop, CMOENV *envp, DATAPIPE *dpp, bool qa)
{
    const char *fname = dpp->datapipe_data_name ? dpp->datapipe_data_name : "";
    // Finds a column and reports it when missing. The negative result makes load_file return
    // before it reads a row, which leaves the table empty.
    auto field = [&](const char *name) {
        const int f = dp_fldname_to_fldno(dpp, name);
        if (f < 0) check(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("Missing field \"%s\" in file \"%s\"", name, fname));
        return f;
    };
    int f_type = -1;
    // The type number column is needed only for the QA comparison; a normal load numbers the rows
    // by position.
    if (qa && (f_type = field("ABS_TYPE")) < 0) return;
    const int f_applies = field("APPLICABLE_TO");
    if (f_applies < 0) return;
    const int f_datatype = field("DATATYPE");
    if (f_datatype < 0) return;
    const int f_name = field("ABS_NAME");
    if (f_name < 0) return;
    const int f_fullname = field("ABS_FULL_NAME");
    if (f_fullname < 0) return;
    const QELMMISC_ALTEROPT *op = cmop->cmo_alteroptp;
    // Outside QA mode the rows are evaluated only if the deal asks to keep value-less records and
    // has lists to hold them. Otherwise the three applicability columns are not even looked up.
    const bool evaluate = qa || (op && op->alto_keep_valueless_abs_summary_infos && cmop->cmo_v_absi_refs);
    int f_dealtypes = -1, f_market = -1, f_countries = -1;
    if (evaluate) {
        if ((f_dealtypes = field("DEALTYPES")) < 0) return;
        if ((f_market = field("MARKET_CATEGORIES")) < 0) return;
        if (qa) {
            if ((f_countries = field("COUNTRIES")) < 0) return;
        } else {
            // Optional outside QA mode, so it is looked up directly and its absence is not
            // reported; -1 then makes row_applies ignore countries.
            f_countries = dp_fldname_to_fldno(dpp, "COUNTRIES");
        }
    }
    int32_t rows = 0; /* rows read; the table keeps types 0 .. 799 */
    for (; dp_read_datapipe(dpp) == 0; rows++) {
        const int32_t t = rows;
        if (qa) {
            int32_t v = 0;
            dp_get_intval(dpp, f_type, &v);
            // The number in the file must equal the row's position counted from 0; v starts at
            // zero in case the read leaves it unset.
            if (v != t)
                check(cmop, CM_ERRLEVEL_FATAL,
                      cmopars_fmt("Rows in \"%s\" should have continuously increasing numbers ", fname));
        }
        /* Type numbers from 800 on have no record lists: the rows go. */
        if (t >= CMO_N_ABSI_TYPES) continue;
        const char *name = dp_get_strval(dpp, f_name);
        const std::string absname = name ? name : "";
        const char *applies_text = dp_get_strval(dpp, f_applies);
        const std::string applies_to = applies_text ? applies_text : "";
        const char *datatype_text = dp_get_strval(dpp, f_datatype);
        const std::string datatype = datatype_text ? datatype_text : "";
        // May be null here; add_entry copies it through own, which stores an empty string instead.
        const char *fullname = dp_get_strval(dpp, f_fullname);
        int code = list_pos(abssumid_applicable_to_list, applies_to.c_str());
        if (code < 0) {
            check(cmop, CM_ERRLEVEL_MODERATE,
                  cmopars_fmt("Incorrect \"Applicable to\" field \"%s\" for type #%d %s in file \"%s\" ",
                              applies_to.c_str(), t, absname.c_str(), fname));
            // The row is kept under code 0 (TRANCHE) instead of being dropped, since leaving it
            // out would shift the type numbers of the rows after it.
            code = 0;
        }
        int dtype = list_pos(qelm_datatype_list, datatype.c_str());
        if (dtype < 0) {
            check(cmop, CM_ERRLEVEL_MODERATE,
                  cmopars_fmt("Incorrect datatype \"%s\" for type #%d %s in file \"%s\" ", datatype.c_str(), t,
                              absname.c_str(), fname));
            // Kept for the same reason, with the first datatype of the list.
            dtype = 0;
        }
        // One entry per kept row on a table that started empty, so the new type number equals t,
        // the number used for the deal's records below.
        add_entry(cmop, envp, absname.c_str(), fullname, code, dtype);
        if (!evaluate) continue;
        const char *dt = dp_get_strval(dpp, f_dealtypes);
        const std::string dealtypes = dt ? dt : "";
        const char *mk = dp_get_strval(dpp, f_market);
        const std::string market = mk ? mk : "";
        // Null when the column is absent, which is passed on as null and not as an empty cell.
        const char *co = f_countries >= 0 ? dp_get_strval(dpp, f_countries) : nullptr;
        const std::string countries = co ? co : "";
        const RowContext rc{qa, fname, absname.c_str()};
        // row_applies stands first so that its QA checks run even for a deal without record lists;
        // the records themselves are added only if the deal has them.
        if (row_applies(cmop, rc, dealtypes.c_str(), market.c_str(), co ? countries.c_str() : nullptr,
                        f_countries >= 0) &&
            cmop->cmo_v_absi_refs)
            cm_add_all_valueless_absi_for_abstype(envp, cmop, t);
    }
    const int32_t n = envp->cmoenv_n_abssumid;
    if (qa) {
        if (rows < CMO_N_ABSI_TYPES_DEFINED)
            check(cmop, CM_ERRLEVEL_FATAL,
                  cmopars_fmt("Number of elements %d in file %s is smaller than QELMABSI_N_TYPES_DEFINED %d value in "
                              "subs",
                              rows, fname, CMO_N_ABSI_TYPES_DEFINED));
        for (int32_t i = 0; i < n; i++) {
            const char *name = entries(envp)[i].abssumid_name;
            // Code finds the built-in kinds by position, so the file's first rows must repeat
            // those names in the same order; later rows are free to add names.
            if (i < CMO_N_ABSI_TYPES_DEFINED && strcmp(name, abs_info_list[i]) != 0)
                check(cmop, CM_ERRLEVEL_FATAL,
                      cmopars_fmt("For element %d name \"%s\" should match hardcoded in subs name \"%s\" in file "
                                  "\"%s\" ",
                                  i, name, abs_info_list[i], fname));
            // Compares with earlier entries only, so each pair is tested once and the later entry
            // is the one reported.
            for (int32_t j = 0; j < i; j++)
                if (strcmp(entries(envp)[j].abssumid_name, name) == 0)
                    check(cmop, CM_ERRLEVEL_FATAL,
                          cmopars_fmt("For element %d name \"%s\" is duplicated with the name of element %d in file "
                                      "\"%s\" ",
                                      i, name, j, fname));
        }
        // Warns while there is still room: 751 rows trigger it, though the table can hold 800.
        if (rows > QA_MAX_ROWS)
            check(cmop, CM_ERRLEVEL_FATAL,
                  cmopars_fmt("Number of elements %d in file %s approaching max supported number QELMABSI_N_TYPES= %d. "
                              "Need to increase QELMABSI_N_TYPES in subs",
                              rows, fname, CMO_N_ABSI_TYPES));
    }
    if (rows > CMO_N_ABSI_TYPES - 1)
        check(cmop, CM_ERRLEVEL_SERIOUS,
              cmopars_fmt("Number of elements in file %s exceeds max supported number QELMABSI_N_TYPES= %d", fname,
                          CMO_N_ABSI_TYPES));
}

} // namespace

void cm_load_abssumid_idl(CMOENV *envp, CMO *cmop, int qa_mode)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    // Already loaded: calling again is cheap and does not add records for the new deal.
    if (envp->cmoenv_n_abssumid >= 1) return;
    // An environment that is not the deal's own is handed to the threaded loader.
    if (envp != cmop->cmo_cmoenvp) {
        cm_thread_load_abssumid_idl(envp, cmop, qa_mode);
        return;
    }
    if (envp->cmoenv_abssumidp) return;
    // Made only when there is none, since retiring a table leaves the hash table in place for the
    // reload.
    if (!envp->cmoenv_abssumid_hashp) {
        norvasys_make_hash_table(nullptr, 0, ABSSUMID_HASH_BITS, sysp(cmop), &envp->cmoenv_abssumid_hashp);
        // With copied keys the hash table does not depend on the entries' name strings, which
        // cm_free_env_abssumid frees before it.
        if (envp->cmoenv_abssumid_hashp) envp->cmoenv_abssumid_hashp->hasht_copy_keys = 1;
    }
    const std::string path = cm_idl_table_path(cmop, "ABSSUMID");
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) {
        check(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Missing or bad file: \"%s\"", path.c_str()));
        // The missing file is reported only at the extended level; the load still succeeds with
        // the built-in names.
        load_builtin(cmop, envp);
        return;
    }
    load_file(cmop, envp, dpp, qa_mode != 0);
}

int cm_abssumid_type(CMO *cmop, const char *name)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    // Gives -1 when nothing has been loaded yet; this lookup does not start a load itself.
    if (!name || !envp->cmoenv_abssumid_hashp) return -1;
    return norvasys_hash_lookup(name, (int)strlen(name), envp->cmoenv_abssumid_hashp);
}

void cmo_free_v_abssumid_idl(CMO *cmop, CMOENV *envp)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    if (!envp->cmoenv_abssumidp) {
        envp->cmoenv_n_abssumid = 0;
        return;
    }
    // Only this small node is allocated; the entries themselves are handed over without copying,
    // so names borrowed by deals stay valid.
    auto *rp = static_cast<RETIRED_ABSSUMID *>(norvasys_sizemalloc_exact(sizeof(RETIRED_ABSSUMID), sysp(cmop), nullptr));
    rp->entries = entries(envp);
    rp->n = envp->cmoenv_n_abssumid;
    rp->next = static_cast<RETIRED_ABSSUMID *>(envp->cmoenv_abssumid_retired);
    envp->cmoenv_abssumid_retired = rp;
    // Both the pointer and the count must be cleared, because cm_load_abssumid_idl returns early
    // if either is set.
    envp->cmoenv_abssumidp = nullptr;
    envp->cmoenv_n_abssumid = 0;
}

void cm_free_env_abssumid(CMO *cmop, CMOENV *envp)
{
    if (!envp) return;
    // Nothing may borrow the names after this point. A null table, as left by a retire without
    // reload, is accepted.
    free_entries(cmop, entries(envp), envp->cmoenv_n_abssumid);
    envp->cmoenv_abssumidp = nullptr;
    envp->cmoenv_n_abssumid = 0;
    while (auto *rp = static_cast<RETIRED_ABSSUMID *>(envp->cmoenv_abssumid_retired)) {
        // Unlinked before its memory is freed, because next is read from the node itself.
        envp->cmoenv_abssumid_retired = rp->next;
        free_entries(cmop, rp->entries, rp->n);
        norvasys_free(rp, sizeof(RETIRED_ABSSUMID), sysp(cmop), nullptr);
    }
    Norvasys_free_hash_table(&envp->cmoenv_abssumid_hashp, sysp(cmop), nullptr);
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_ABSSUMID, cm_free_env_abssumid); /* released with its environment (cmo_free_cmoenvp) */
