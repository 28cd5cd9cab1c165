/*
** Rating agencies, footnotes and tranche type words of the deal
** environment, loaded once from their IDL files of the CDI directory.
*/
#include "engine/reftab/cmoreftab.h"

#include <cstring>
#include <string>

#include "engine/reftab/cmocurrency.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_int.h"
#include "recfile/datapipe.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_vect.h"
#include "sys/porttext_path.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// Start sizes handed to norvasys_extend_vect_loc. Each vector is grown and released here with the
// same constant and entry size, so a change of either has to reach the teardown too.
enum { AGENCY_VECT_START = 20, FOOTNOTE_VECT_START = 50 };

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

/* The environment a loader works on: NULL means the one in force. */
CMOENV *env_of(CMOENV *envp, CMO *cmop) { return envp ? envp : cm_cmoenvp(cmop); }

/* A thread's copy, not the environment the deal tree shares. */
bool is_copy(CMOENV *envp, CMO *cmop) { return envp != cmop->cmo_cmoenvp; }

// A missing text stays NULL, which the look-ups and the teardown test for. Any other text is
// copied, because the record file's own text does not last past the next read.
char *own(CMO *cmop, const char *text) { return text ? norvasys_cpymalloc(text, sysp(cmop), nullptr) : nullptr; }

// Clears the pointer along with the memory, so releasing the same field twice does nothing. NULL
// is accepted, which lets the teardown run over records whose texts were only partly filled.
void release_text(CMO *cmop, char **textp)
{
    if (*textp) norvasys_free(*textp, 0, sysp(cmop), nullptr);
    *textp = nullptr;
}

/* A field read as text: a text field as it is, a one-character field as
** its text; any other kind gives nothing (the record file reports it). */
const char *text_of(DATAPIPE *dpp, int fldno) { return dp_get_strval(dpp, fldno); }

bool non_empty(const char *text) { return text && *text; }

void graded(CMO *cmop, int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); }

std::string idl_path(CMO *cmop, const char *table) { return cm_idl_table_path(cmop, table); }

/* Appends one pointer to a growable vector of n entries (keeping `extra`
** entries past the count). */
template <class T>
void push(CMO *cmop, T ***vpp, int n, int extra, T *value)
{
    void *vp = *vpp;
    // The routine may return another block, so *vpp is written back before the slot is filled. A
    // vector not made yet counts as 0 old entries, not n + extra. With n = 2 and extra = 1 it
    // grows from 3 to 4 entries, the value lands in [2] and the end mark moves to [3].
    vp = norvasys_extend_vect_loc(&vp, *vpp ? n + extra : 0, n + 1 + extra, sizeof(T *), AGENCY_VECT_START, sysp(cmop),
                                  nullptr);
    *vpp = static_cast<T **>(vp);
    (*vpp)[n] = value;
    for (int i = 1; i <= extra; i++) (*vpp)[n + i] = nullptr;
}

/* ---- Rating agencies ---- */

struct BuiltinAgency {
    const char *code, *fullname, *copnames;
};
// The order here gives the positions a look-up reports when these stand in for the file: MD 0, SP
// 1, DP 2, FT 3.
constexpr BuiltinAgency kBuiltinAgencies[] = {
    {"MD", "Moody's Investors Service", "RATING_MOODY"},
    {"SP", "Standard & Poor's Ratings Services", "RATING_S&P"},
    {"DP", "Duff & Phelps Credit Rating Co.", "RATING_DCR"},
    {"FT", "Fitch IBCA", "RATING_FITCH"},
};
constexpr const char *kBuiltinAddlNames[] = {"IRATING_DCR",   "IRATING_FITCH", "IRATING_MOODY",
                                             "IRATING_S&P",   "CRATING_MOODY", "CRATING_S&P"};

// The environment keeps the vector as untyped pointers. A slot can be NULL when the record's
// allocation failed in add_agency, so users test it before reading.
RATING_AGENCY **agencies(CMOENV *envp) { return reinterpret_cast<RATING_AGENCY **>(envp->cmoenv_rating_agencies); }

/* Appends an agency; the rating name is "RATING_" and the code, built
** without a cut whatever the code's length. */
RATING_AGENCY *add_agency(CMO *cmop, CMOENV *envp, const char *code, const char *fullname, const char *shortname,
                          const char *copnames, bool rating_name)
{
    /* The slot first, then the record, then its texts: a failing
    ** allocation leaves nothing the teardown cannot reach. */
    void **vp = envp->cmoenv_rating_agencies;
    const int n = envp->cmoenv_n_rating_agencies;
    push(cmop, &vp, n, 0, static_cast<void *>(nullptr));
    // The old block may be gone after the growth, so the new one is stored at once, and the count
    // then covers the still empty slot.
    envp->cmoenv_rating_agencies = vp;
    envp->cmoenv_n_rating_agencies = n + 1;
    auto *ap = static_cast<RATING_AGENCY *>(norvasys_sizemalloc_exact(sizeof(RATING_AGENCY), sysp(cmop), nullptr));
    vp[n] = ap;
    ap->ragency_code = own(cmop, code);
    ap->ragency_fullname = own(cmop, fullname);
    ap->ragency_shortname = own(cmop, shortname);
    // "MD" gives "RATING_MD". The temporary string lives until own has copied it.
    ap->ragency_rating_name = rating_name ? own(cmop, (std::string("RATING_") + code).c_str()) : nullptr;
    ap->ragency_copnames = own(cmop, copnames);
    // The longest code is the look-up's first filter: a longer code is not even compared. An
    // agency added without raising it could be missed. With the two-letter built-ins the limit is
    // 2; adding "ABC" makes it 3.
    const int len = (int)strlen(code);
    if (len > envp->cmoenv_n_rating_further) envp->cmoenv_n_rating_further = len;
    return ap;
}

void add_copname(CMO *cmop, CMOENV *envp, const char *name)
{
    const int n = envp->cmoenv_n_rating_copnames;
    // The slot is made as NULL and filled afterwards. If copying the text fails, the counted entry
    // is a NULL that the look-up and the teardown both pass over.
    push(cmop, &envp->cmoenv_rating_copnames, n, 1, static_cast<char *>(nullptr));
    envp->cmoenv_n_rating_copnames = n + 1;
    envp->cmoenv_rating_copnames[n] = own(cmop, name);
}

/* The additional names always end with a NULL entry, even when empty. */
void end_copnames(CMO *cmop, CMOENV *envp)
{
    // Once there is a name, push has already placed the end mark, so only a vector not yet made
    // needs work here. The count stays 0, and the teardown's count + 1 entries fits this case too.
    if (envp->cmoenv_rating_copnames) return;
    void *vp = nullptr;
    vp = norvasys_extend_vect_loc(&vp, 0, 1, sizeof(char *), AGENCY_VECT_START, sysp(cmop), nullptr);
    envp->cmoenv_rating_copnames = static_cast<char **>(vp);
    envp->cmoenv_rating_copnames[0] = nullptr;
}

void load_builtin_agencies(CMO *cmop, CMOENV *envp)
{
    for (const BuiltinAgency &b : kBuiltinAgencies) add_agency(cmop, envp, b.code, b.fullname, nullptr, b.copnames, true);
    for (const char *name : kBuiltinAddlNames) add_copname(cmop, envp, name);
    end_copnames(cmop, envp);
}

/* ---- Footnotes ---- */

FOOTNOTE_IDL *footnote_rows(CMOENV *envp) { return static_cast<FOOTNOTE_IDL *>(envp->cmoenv_footnotep); }

} // namespace

void cm_load_rating_agency_idl_info_TS(CMOENV *envp, CMO *cmop)
{
    envp = env_of(envp, cmop);
    // The vector pointer, not the count, is the sign of a loaded table, since a table may hold no
    // agency at all.
    if (envp->cmoenv_rating_agencies) return;
    if (is_copy(envp, cmop)) {
        cm_thread_load_rating_agency_idl_info(envp, cmop);
        return;
    }
    const std::string path = idl_path(cmop, "RAT_AGCY");
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) {
        // If this report returns, the deal goes on with the built-in agencies, and later calls
        // find a loaded table instead of trying the file again.
        graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Missing or bad IDL file: \"%s\"", path.c_str()));
        if (!envp->cmoenv_rating_agencies) load_builtin_agencies(cmop, envp);
        return;
    }
    const int f_code = dp_fldname_to_fldno(dpp, "AGENCY_CODES");
    const int f_full = dp_fldname_to_fldno(dpp, "AGENCY_FULLNAME");
    const int f_short = dp_fldname_to_fldno(dpp, "AGENCY_SHORTNAME");
    const int f_cop = dp_fldname_to_fldno(dpp, "AGENCY_COPNAMES");
    const int f_addl = dp_fldname_to_fldno(dpp, "AGENCY_ADDL_COPNAMES");
    // A number below 0 means the file lacks the field. All five must exist as fields, though a row
    // may leave them blank.
    if (f_code < 0 || f_full < 0 || f_short < 0 || f_cop < 0 || f_addl < 0) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "RAT_AGCY.IDL does not have one of the mandatory fields: \"AGENCY_CODES\", \"AGENCY_FULLNAME\", "
                  "\"AGENCY_SHORTNAME\", \"AGENCY_COPNAMES\" or \"AGENCY_ADDL_COPNAMES\"",
                  "", "");
        return;
    }
    /* The record file is cached: its texts are copied before the next read. */
    while (dp_read_datapipe(dpp) == 0) {
        const char *code = text_of(dpp, f_code);
        // One row can feed both tables, and the two halves do not depend on each other: a row with
        // a blank code but an additional name adds the name and no agency.
        if (non_empty(code)) {
            const std::string c = code;
            // A missing full name becomes an empty text, while a missing short name or list of
            // rating field names stays NULL in the record.
            const std::string full = non_empty(text_of(dpp, f_full)) ? text_of(dpp, f_full) : "";
            const char *s = text_of(dpp, f_short);
            const std::string shortname = s ? s : "";
            const char *cp = text_of(dpp, f_cop);
            const std::string copnames = cp ? cp : "";
            add_agency(cmop, envp, c.c_str(), full.c_str(), s ? shortname.c_str() : nullptr, cp ? copnames.c_str() : nullptr,
                       true);
        }
        const char *addl = text_of(dpp, f_addl);
        if (non_empty(addl)) add_copname(cmop, envp, std::string(addl).c_str());
    }
    end_copnames(cmop, envp);
    /* A file without agencies still counts as loaded. */
    if (!envp->cmoenv_rating_agencies) {
        void *vp = nullptr;
        envp->cmoenv_rating_agencies = static_cast<void **>(
            norvasys_extend_vect_loc(&vp, 0, 1, sizeof(void *), AGENCY_VECT_START, sysp(cmop), nullptr));
    }
}

RATING_AGENCY *cm_get_rating_agencyp_choice_TS(CMOENV *envp, CMO *cmop, const char *code, int *indexp, int add,
                                               const char *fullname, const char *copnames)
{
    // Set before anything else, so that a miss leaves -1. An addition leaves it too: the caller
    // then gets a record together with index -1.
    if (indexp) *indexp = -1;
    envp = env_of(envp, cmop);
    // Loading comes before the test of code, so a call with a NULL code still has the table loaded
    // and then gives NULL.
    if (!envp->cmoenv_rating_agencies) cm_load_rating_agency_idl_info_TS(nullptr, cmop);
    if (!code) return nullptr;
    if ((int)strlen(code) <= envp->cmoenv_n_rating_further)
        for (int i = 0; i < envp->cmoenv_n_rating_agencies; i++) {
            RATING_AGENCY *ap = agencies(envp)[i];
            if (ap && ap->ragency_code && strcmp(ap->ragency_code, code) == 0) {
                if (indexp) *indexp = i;
                return ap;
            }
        }
    // On the shared environment the scan above is the full answer. A thread's copy may lag behind
    // it, so that case goes on below.
    if (!is_copy(envp, cmop)) {
        if (!add) return nullptr;
        return add_agency(cmop, envp, code, fullname, nullptr, copnames, false);
    }
    CMOENV *sharedp = cmop->cmo_cmoenvp;
    // A miss in the copy is taken to the shared table only when that can change the answer: to
    // add, or when the shared table has grown. With 4 agencies in the copy and 5 in the shared
    // table the search is repeated there; with 4 and 4 the miss stands. Comparing counts is enough
    // because agencies are appended and not replaced.
    if (add || sharedp->cmoenv_n_rating_agencies > envp->cmoenv_n_rating_agencies)
        return cm_thread_get_rating_agencyp_choice(envp, cmop, code, indexp, add, fullname, copnames);
    return nullptr;
}

int cm_find_addl_rating_copname(CMOENV *envp, CMO *cmop, const char *name, int add)
{
    // Unlike the agency look-up, this one does not load the table: with no names there yet and add
    // not set, the answer is 0.
    envp = env_of(envp, cmop);
    if (!name) return 0;
    for (int i = 0; i < envp->cmoenv_n_rating_copnames; i++) {
        const char *known = envp->cmoenv_rating_copnames[i];
        if (known && strcmp(known, name) == 0) return 1;
    }
    if (!add) return 0;
    // The copy only borrows its vector and must not grow it, so the name is added to the shared
    // environment under the lock.
    if (is_copy(envp, cmop)) return cm_thread_find_addl_rating_copname(envp, cmop, name, add);
    add_copname(cmop, envp, name);
    return 1;
}

namespace {
// Arguments and result of one locked agency look-up, packed together because cmoth_locked_load
// hands its loader a single untyped pointer.
struct AgencyArg {
    const char *code;
    int *indexp;
    int add;
    const char *fullname, *copnames;
    RATING_AGENCY *result;
};
int ld_agency(CMOENV *s, CMO *d, void *a)
{
    auto *g = static_cast<AgencyArg *>(a);
    // Runs the ordinary look-up again, now on the shared environment. There is_copy is false, so
    // it scans or adds directly instead of coming back to the locked route.
    g->result = cm_get_rating_agencyp_choice_TS(s, d, g->code, g->indexp, g->add, g->fullname, g->copnames);
    return 0;
}
} // namespace

RATING_AGENCY *cm_thread_get_rating_agencyp_choice(CMOENV *copyp, CMO *cmop, const char *code, int *indexp, int add,
                                                   const char *fullname, const char *copnames)
{
    // The pack lives in this stack frame and its result is read right after the call. The result
    // starts as NULL, so a loader that did not run yields no agency.
    AgencyArg a{code, indexp, add, fullname, copnames, nullptr};
    cmoth_locked_load(cmop, copyp, CMOTH_PART_RATING, ld_agency, &a, nullptr, nullptr);
    return a.result;
}

/* ---- Footnotes ---- */

void cm_load_footnote_idl(CMOENV *envp, CMO *cmop, int flag)
{
    envp = env_of(envp, cmop);
    if (envp->cmoenv_n_footnotes > 0) return;
    if (is_copy(envp, cmop)) {
        cm_thread_load_footnote_idl(envp, cmop, flag);
        return;
    }
    if (envp->cmoenv_footnotep) return;
    const std::string path = idl_path(cmop, "FOOTNOTE");
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) {
        graded(cmop, CM_ERRLEVEL_EXTENDED, cmopars_fmt("Missing or bad file: \"%s\"", path.c_str()));
        return;
    }
    // Both fields are checked before the first read, so a file lacking either one adds no rows.
    // The report names the first one missing.
    for (const char *field : {"FT_NAME", "FT_DESCRIPTION"})
        if (dp_fldname_to_fldno(dpp, field) < 0) {
            graded(cmop, CM_ERRLEVEL_SERIOUS,
                   cmopars_fmt("Missing field \"%s\" in file \"%s\"", field, dpp->datapipe_data_name));
            return;
        }
    const int f_name = dp_fldname_to_fldno(dpp, "FT_NAME");
    const int f_descr = dp_fldname_to_fldno(dpp, "FT_DESCRIPTION");
    /* The count is 32-bit: a table of more than 32767 rows keeps them all. */
    int n = 0;
    void *vp = nullptr;
    while (dp_read_datapipe(dpp) == 0) {
        vp = norvasys_extend_vect_loc(&vp, n, n + 1, sizeof(FOOTNOTE_IDL), FOOTNOTE_VECT_START, sysp(cmop), nullptr);
        // Growth may move the rows, so the environment's pointer is renewed on each pass and no
        // row pointer is kept from one read to the next.
        envp->cmoenv_footnotep = vp;
        FOOTNOTE_IDL *rowp = static_cast<FOOTNOTE_IDL *>(vp) + n;
        memset(rowp, 0, sizeof *rowp);
        // The row is zeroed and counted before its texts are copied. If a copy fails, the teardown
        // reaches the row and finds NULL in the fields not yet filled.
        envp->cmoenv_n_footnotes = ++n;
        rowp->footnote_idl_name = own(cmop, text_of(dpp, f_name));
        rowp->footnote_idl_descr = own(cmop, text_of(dpp, f_descr));
    }
}

void cmo_free_footnote_list(CMO *cmop, FOOTNOTE **listpp)
{
    if (!listpp) return;
    // The head moves on before its node is released, so *listpp is a valid list at each step and
    // ends as NULL. Nodes that do not own their description point into the footnote table, whose
    // texts stay.
    while (FOOTNOTE *np = *listpp) {
        *listpp = np->footnote_nextp;
        if (np->footnote_owns_descr) release_text(cmop, &np->footnote_descr);
        norvasys_free(np, sizeof(FOOTNOTE), sysp(cmop), nullptr);
    }
}

void cm_add_footnote_from_idl_to_list(CMO *cmop, const char *name, FOOTNOTE **listpp)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp->cmoenv_n_footnotes == 0) cm_load_footnote_idl(envp, cmop, 0);
    // A NULL name skips the search and is reported like an unknown one, as "". When several rows
    // share a name, the first one wins.
    for (int i = 0; name && i < envp->cmoenv_n_footnotes; i++) {
        FOOTNOTE_IDL *rowp = footnote_rows(envp) + i;
        if (!rowp->footnote_idl_name || strcmp(rowp->footnote_idl_name, name) != 0) continue;
        auto *np = static_cast<FOOTNOTE *>(norvasys_sizemalloc_exact(sizeof(FOOTNOTE), sysp(cmop), nullptr));
        // Borrowed, not copied, and footnote_owns_descr is not set, or freeing the list would
        // release the table's text. Neither that flag nor footnote_nextp is written here, so the
        // node has to come zeroed from the allocation for the list to end at it.
        np->footnote_descr = rowp->footnote_idl_descr;
        np->footnote_name = rowp->footnote_idl_name;
        FOOTNOTE **endpp = listpp;
        while (*endpp) endpp = &(*endpp)->footnote_nextp;
        *endpp = np;
        return;
    }
    // Below this level an unknown name passes silently and the list stays as it was.
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    // The nodes are released before the raise, so the caller is left with an empty list whatever
    // the raise does with control.
    cmo_free_footnote_list(cmop, listpp);
    cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
              cmopars_fmt("FOOTNOTE \"%s\" not found in FOOTNOTE.IDL", name ? name : "").c_str(), "", "");
}

/* ---- Tranche types ---- */

int cm_load_trtypes_idl(CMOENV *envp, CMO *cmop)
{
    envp = env_of(envp, cmop);
    if (envp->cmoenv_trtypesp) return 0;
    if (is_copy(envp, cmop)) return cm_thread_load_trtypes_idl(envp, cmop);
    std::string path = idl_path(cmop, "TRTYPES");
    DATAPIPE *dpp = cmo_open_datapipe(cmop, path.data());
    if (!dpp) {
        cm_set_error(cmop, cmopars_fmt("Missing or bad file: %s", path.c_str()).c_str());
        return 1;
    }
    /* The file is opened uncached and closed on every way out. */
    struct Closer {
        // A reference, so that the close works on the loader's own handle when the scope ends,
        // after any message that still reads from it has been built.
        DATAPIPE *&dpp;
        ~Closer() { dp_close_datapipe(&dpp); }
    } closer{dpp};
    const int f_type = dp_fldname_to_fldno(dpp, "TYPENAME");
    if (f_type < 0) {
        cm_set_error(cmop, cmopars_fmt("Missing field %s in file: %s", "TYPENAME", dpp->datapipe_data_name).c_str());
        return 1;
    }
    // This length is the divisor below, so zero must be turned away first.
    if (dpp->datapipe_min_reclen <= 0) {
        cm_set_error(cmop, cmopars_fmt("Missing =MIN_RECORD_LENGTH in file: %s", dpp->datapipe_data_name).c_str());
        return 1;
    }
    // An upper bound on the rows, since none is shorter than the minimum: data ending at 1000 with
    // a minimum of 50 gives 20 + 2 = 22. The vector gets one entry more, 23, to leave a NULL after
    // a full list. No line writes that end mark, so the memory has to come zeroed.
    const int64_t max = dpp->datapipe_data_end / dpp->datapipe_min_reclen + 2;
    auto **list = static_cast<char **>(norvasys_sizemalloc_exact((max + 1) * (int64_t)sizeof(char *), sysp(cmop), nullptr));
    envp->cmoenv_trtypesp = list;
    int64_t n = 0;
    for (int64_t i = 0; dp_read_datapipe(dpp) == 0; i++) {
        // i counts the rows read, blank ones included, and n the words kept. As n cannot pass i,
        // this test also keeps the writes to the list below max.
        if (i == max) {
            cm_set_error(cmop, "max_n_valid_tranche_types reached!");
            return 1;
        }
        /* A row without a type word holds no entry: a null in the list
        ** would end it there, hiding (and never releasing) the words after. */
        if (const char *word = text_of(dpp, f_type)) list[n++] = own(cmop, word);
    }
    return 0;
}

/* ---- Teardown ---- */

void cm_free_env_reftables(CMO *cmop, CMOENV *envp)
{
    if (!envp) return;
    for (int i = 0; envp->cmoenv_rating_agencies && i < envp->cmoenv_n_rating_agencies; i++) {
        RATING_AGENCY *ap = agencies(envp)[i];
        // An empty slot is what add_agency leaves when the record itself could not be allocated.
        if (!ap) continue;
        for (char **tp : {&ap->ragency_code, &ap->ragency_fullname, &ap->ragency_shortname, &ap->ragency_rating_name,
                          &ap->ragency_copnames})
            release_text(cmop, tp);
        norvasys_free(ap, sizeof(RATING_AGENCY), sysp(cmop), nullptr);
    }
    if (envp->cmoenv_rating_agencies) {
        void *vp = envp->cmoenv_rating_agencies;
        // A new size of -1 gives the whole vector back. It comes last, because the records can
        // only be reached through it.
        norvasys_extend_vect_loc(&vp, envp->cmoenv_n_rating_agencies, -1, sizeof(void *), AGENCY_VECT_START, sysp(cmop),
                                 nullptr);
    }
    envp->cmoenv_rating_agencies = nullptr;
    envp->cmoenv_n_rating_agencies = envp->cmoenv_n_rating_further = 0;
    if (envp->cmoenv_rating_copnames) {
        for (int i = 0; i < envp->cmoenv_n_rating_copnames; i++) release_text(cmop, &envp->cmoenv_rating_copnames[i]);
        void *vp = envp->cmoenv_rating_copnames;
        // One more than the count: the NULL end mark is an entry of the vector too.
        norvasys_extend_vect_loc(&vp, envp->cmoenv_n_rating_copnames + 1, -1, sizeof(char *), AGENCY_VECT_START,
                                 sysp(cmop), nullptr);
    }
    envp->cmoenv_rating_copnames = nullptr;
    envp->cmoenv_n_rating_copnames = 0;
    if (envp->cmoenv_footnotep) {
        for (int i = 0; i < envp->cmoenv_n_footnotes; i++) {
            release_text(cmop, &footnote_rows(envp)[i].footnote_idl_name);
            release_text(cmop, &footnote_rows(envp)[i].footnote_idl_descr);
        }
        void *vp = envp->cmoenv_footnotep;
        norvasys_extend_vect_loc(&vp, envp->cmoenv_n_footnotes, -1, sizeof(FOOTNOTE_IDL), FOOTNOTE_VECT_START, sysp(cmop),
                                 nullptr);
    }
    envp->cmoenv_footnotep = nullptr;
    envp->cmoenv_n_footnotes = 0;
    if (auto **list = static_cast<char **>(envp->cmoenv_trtypesp)) {
        // No count is stored for the words, so the first NULL ends the walk.
        for (int i = 0; list[i]; i++) release_text(cmop, &list[i]);
        norvasys_free(list, 0, sysp(cmop), nullptr);
    }
    envp->cmoenv_trtypesp = nullptr;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_REFTABLES, cm_free_env_reftables); /* released with its environment (cmo_free_cmoenvp) */

/* ---- Currency pairs ---- */

int cm_forexname_no(CMO *cmop, const char *name)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    const int n = envp->cmoenv_n_forex;
    auto *first = static_cast<const CURRENCY *>(envp->cmoenv_first_currency);
    if (!name || !first || !envp->cmoenv_forex_table || n <= 0) return -1;
    /* The entry at row A, column B is the pair named B's code first; an
    ** entry holds its forex number first, below 0 when it has no pair. */
    for (const CURRENCY *a = first; a; a = a->currency_next) {
        // A currency's number is its row and column in the table, so it is checked against n
        // before it is used as an index. A row may also be absent.
        if (a->currency_no < 0 || a->currency_no >= n || !envp->cmoenv_forex_table[a->currency_no]) continue;
        for (const CURRENCY *b = first; b; b = b->currency_next) {
            if (b == a || b->currency_no < 0 || b->currency_no >= n) continue;
            const void *entryp = envp->cmoenv_forex_table[a->currency_no][b->currency_no];
            if (!entryp) continue;
            int32_t number = 0;
            // Only the leading 32 bits of the entry are needed, and copying them out asks nothing
            // of its type or alignment.
            memcpy(&number, entryp, sizeof number);
            if (number < 0 || !a->currency_code || !b->currency_code) continue;
            // "EUR_USD" is answered by row USD, column EUR, while row EUR, column USD answers to
            // "USD_EUR". Number 0 is a valid pair; only negative ones are passed over.
            if (std::string(b->currency_code) + "_" + a->currency_code == name) return number;
        }
    }
    return -1;
}
