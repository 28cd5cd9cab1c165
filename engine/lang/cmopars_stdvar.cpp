/*
** Standard variables: the built-in types, the accept-override defaults, the
** environment's list of type names, and the expected-value and range lists
** with the clamping of a value to its HARD limits.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_vect.h"
#include "engine/runtime/cmorelease_hooks.h"

// The position of a name is its type number, so the order must stay in step with the STDVAR_
// constants and with the bare numbers in the two arrays below. A name inserted in the middle would
// shift the types behind it. The closing NULL ends the list for the name matcher.
const char *const qelm_standardvar_type_namelist[] = {
    "OCT_VAL", "OCT_INITVAL", "OCT_STEPDOWN_MONTH", "OCT_STEPDOWN_FRAC", "OCT_FLOOR", "SEN_PCT", "JUN_PCT",
    "SEN_PREP_PCT", "JUN_PREP_PCT", "TRUST_PORT_YLD", "PRINC_FUND_YLD", "AMORT_TRIGGER", "ARREARAGE_PAYRATE",
    "HYPERAM_NO_EXCESSINT", "TRIG_DELINQ_LIMIT", "TRIG_DELINQ_ACTUAL", "TRIG_LOSS_LIMIT", "TRIG_LOSS_ACTUAL",
    "TRIG_EVENT", "STL_ISP_LAG", "STL_SAP_LAG", "STL_SERVREJ_RATE", "ORIG_COLL_BAL", "EXCESS_INTEREST",
    "TERMINATE_PRICE", "REINVEST_PRICE", "REINV_BOND_PRICE", "REINV_LOAN_PRICE", "REINVEST_PCT", "REINV_BOND_PCT",
    "REINV_LOAN_PCT", "STL_PREP_ALL_STATUS", "ARR_FINAL_PAYRATE", "OC_ACTUAL_VAL", "CCFNO", "COLLAT_PARAM",
    "LOANVAL", "REINVEST_END", "PDL", "INFO", "GROUP_INFO", "TRANCHE_INFO", "CLASS_INFO", "RMTG_NEW_BALANCE_TIMING",
    "STL_DEF_ALL_STATUS", "STL_PROGRAM_PARTICIPATE_FRAC", "HEDGE_TERMINATION_DATE", "ORIG_CAPITALIZED_INT",
    "CALC_HEDGE_TERM_PMTS", "STL_CONSFEE_LAG", "RMTG_FHA_PUT_FAIL_PCT", "STL_ISP_HAIRCUT_PCT", "STL_SAP_HAIRCUT_PCT",
    "ORIG_COLL_AUW", "ORIG_EXCESS_CAPACITY", "BENEFIT_PROGRAM_PARTICIPATE_FRAC", "UNKNOWN", nullptr};
// There are 57 names, 0 (OCT_VAL) to 56 (UNKNOWN), plus the NULL, so the array has 58 entries.
// Adding a name without raising STDVAR_N_BUILTIN stops the build here.
static_assert(sizeof qelm_standardvar_type_namelist / sizeof *qelm_standardvar_type_namelist == STDVAR_N_BUILTIN + 1);

/* ARREARAGE_PAYRATE, STL_ISP_LAG, STL_SAP_LAG, STL_CONSFEE_LAG,
** STL_SERVREJ_RATE, TERMINATE_PRICE, STL_PREP_ALL_STATUS, ARR_FINAL_PAYRATE,
** CCFNO, REINVEST_END, RMTG_NEW_BALANCE_TIMING, RMTG_FHA_PUT_FAIL_PCT,
** STL_DEF_ALL_STATUS, CALC_HEDGE_TERM_PMTS, STL_ISP_HAIRCUT_PCT,
** STL_SAP_HAIRCUT_PCT, ORIG_EXCESS_CAPACITY. */
const int uniq_standardize_types[] = {12, 19, 20, 49, 21, 24, 31, 32, 34, 37, 43, 50, 44, 48, 51, 52, 54, -1};

/* COLLAT_PARAM 2; then with 1: TERMINATE_PRICE, OCT_VAL, TRUST_PORT_YLD,
** PRINC_FUND_YLD, AMORT_TRIGGER, ARREARAGE_PAYRATE, HYPERAM_NO_EXCESSINT,
** TRIG_EVENT, STL_ISP_LAG, STL_SAP_LAG, STL_CONSFEE_LAG, STL_SERVREJ_RATE,
** REINVEST_PRICE, REINV_BOND_PRICE, REINV_LOAN_PRICE, REINVEST_PCT,
** REINV_BOND_PCT, REINV_LOAN_PCT, STL_PREP_ALL_STATUS, ARR_FINAL_PAYRATE,
** CCFNO, REINVEST_END, RMTG_NEW_BALANCE_TIMING, RMTG_FHA_PUT_FAIL_PCT,
** STL_DEF_ALL_STATUS, STL_PROGRAM_PARTICIPATE_FRAC, HEDGE_TERMINATION_DATE,
** CALC_HEDGE_TERM_PMTS, STL_ISP_HAIRCUT_PCT, STL_SAP_HAIRCUT_PCT,
** BENEFIT_PROGRAM_PARTICIPATE_FRAC, UNKNOWN. */
const int overridable_standardize_types[] = {
    35, 2, 24, 1, 0, 1, 9, 1, 10, 1, 11, 1, 12, 1, 13, 1, 18, 1, 19, 1, 20, 1, 49, 1, 21, 1, 25, 1, 26, 1,
    27, 1, 28, 1, 29, 1, 30, 1, 31, 1, 32, 1, 34, 1, 37, 1, 43, 1, 50, 1, 44, 1, 45, 1, 46, 1, 48, 1, 51, 1,
    52, 1, 55, 1, 56, 1, -1};

// The index is what a record keeps as its data type. The declaration code also writes 0 (NA) and
// 12 (YYYYMMDD, also reached by the word DATE) as plain numbers, so entries must not be reordered.
const char *const qelm_datatype_list[] = {"NA",      "BOOLEAN", "INTEGER",  "DECIMAL", "PERCENT",
                                          "COUPON",  "YIELD",   "RATIO",    "FACTOR",  "CURRENCY",
                                          "PRICE",   "TRIGVAL", "YYYYMMDD", nullptr};

// Looks the type up in the list of pairs and returns its accept-override value, or 0 for a type
// not listed. For example 35 gives 2, 24 gives 1, and 5 (SEN_PCT) gives 0.
int cm_stdvar_default_override(int type)
{
    // Steps by two so that just the type half of a pair is compared; the override values 1 and 2
    // are also valid type numbers and must not be matched. The lone -1 ends the walk.
    for (const int *p = overridable_standardize_types; *p >= 0; p += 2)
        if (p[0] == type) return p[1];
    return 0;
}

/* ---- The environment's type names ---- */

namespace {

// Room for the built-in names and their NULL, 58 pointers. The allocation, growth and release of
// the vector pass the same value.
enum { TYPENAMES_START = STDVAR_N_BUILTIN + 1 };

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

/* The list starts with copies of the built-in names, NULL behind them. */
void init_typenames(CMO *cmop, CMOENV *envp)
{
    // Allocates from an empty vector. The names are copied instead of pointed to because the
    // release frees each entry in the same way, built-in or added.
    void *vp = nullptr;
    vp = norvasys_extend_vect_loc(&vp, 0, STDVAR_N_BUILTIN + 1, sizeof(char *), TYPENAMES_START, sysp(cmop), nullptr);
    char **names = (char **)vp;
    for (int i = 0; i < STDVAR_N_BUILTIN; i++) names[i] = norvasys_cpymalloc(qelm_standardvar_type_namelist[i], sysp(cmop), nullptr);
    names[STDVAR_N_BUILTIN] = nullptr;
    // The list is published after it is filled. The count leaves out the closing NULL, and a
    // built-in name has the same index here as in the static table, so a type number also works as
    // an index into this list.
    envp->cmoenv_standardize_names = names;
    envp->cmoenv_n_standardize_names = STDVAR_N_BUILTIN;
}

// Returns the index of an exact, case-sensitive match, or -1. A list not yet built gives -1 as
// well, and empty entries are passed over.
int find_typename(const CMOENV *envp, const char *name)
{
    for (int i = 0; envp->cmoenv_standardize_names && i < envp->cmoenv_n_standardize_names; i++)
        if (envp->cmoenv_standardize_names[i] && strcmp(envp->cmoenv_standardize_names[i], name) == 0) return i;
    return -1;
}

} // namespace

// Returns the index of a type name, adding it at the end when add is set and the name is new. A
// name that is absent and not to be added gives -1. The first name added after the built-in ones
// gets index 57.
int cm_find_standardize_typename(CMOENV *envp, CMO *cmop, const char *name, int add)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    // Only the environment held by the deal itself is built or extended in this function. For
    // another one the search runs on the list as it stands, and an addition goes to the thread
    // version.
    const bool shared = envp == cmop->cmo_cmoenvp;
    // Done before the test for a null name, so a call without a name still builds the built-in
    // list and then returns -1.
    if (shared && !envp->cmoenv_standardize_names) init_typenames(cmop, envp);
    if (!name) return -1;
    const int found = find_typename(envp, name);
    if (found >= 0 || !add) return found;
    if (!shared) return cm_thread_find_standardize_typename(envp, cmop, name, add);
    const int n = envp->cmoenv_n_standardize_names;
    char *copy = norvasys_cpymalloc(name, sysp(cmop), nullptr);
    void *vp = envp->cmoenv_standardize_names;
    // The vector holds n names and a NULL, n + 1 entries, and grows by one: with 57 names from 58
    // to 59 entries. The vector may move, but the name strings stay where they are, so records
    // that point at a string keep a good pointer.
    vp = norvasys_extend_vect_loc(&vp, n + 1, n + 2, sizeof(char *), TYPENAMES_START, sysp(cmop), nullptr);
    char **names = (char **)vp;
    // The new name takes the place of the old NULL, and a new NULL goes behind it. The count and
    // the pointer are stored together afterwards.
    names[n] = copy;
    names[n + 1] = nullptr;
    envp->cmoenv_standardize_names = names;
    envp->cmoenv_n_standardize_names = n + 1;
    return n;
}

// Frees the name strings first, then the vector that holds them. Records keep bare pointers to
// these strings, so the names must outlive the records' use of them.
void cm_free_standardize_typenames(CMO *cmop, CMOENV *envp)
{
    if (!envp->cmoenv_standardize_names) return;
    const int n = envp->cmoenv_n_standardize_names;
    for (int i = 0; i < n; i++) norvasys_free(envp->cmoenv_standardize_names[i], 0, sysp(cmop), nullptr);
    void *vp = envp->cmoenv_standardize_names;
    vp = norvasys_extend_vect_loc(&vp, n + 1, -1, sizeof(char *), TYPENAMES_START, sysp(cmop), nullptr);
    // With pointer and count reset, a second release returns at the first test, and a later lookup
    // in the deal's own environment builds the list anew.
    envp->cmoenv_standardize_names = nullptr;
    envp->cmoenv_n_standardize_names = 0;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_STANDARDIZE_TYPENAMES, cm_free_standardize_typenames); /* released with its environment (cmo_free_cmoenvp) */

/* ---- Expected values and ranges ---- */

namespace {

// Indexed by srange_type, so the order must follow the SRANGE_ constants. It also runs from the
// lowest bound to the highest, which is what lets insert_range compare types with < and >.
const char *const range_type_names[] = {"HARD MIN", "SOFT MIN", "SOFT MAX", "HARD MAX"};
// The index is used as a truth value: SOFT is 0 and HARD is 1. The side list below works likewise,
// with MIN as 0 and MAX as 1.
const char *const range_enforcement_list[] = {"SOFT", "HARD", nullptr};
const char *const range_side_list[] = {"MIN", "MAX", nullptr};

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* Reading from a reference-table text: the cursor and the file name point
** at a private copy of the text and "STANDVAR.IDL" until the guard is
** restored, also when the read raises. */
class TextSource {
public:
    TextSource(CMO *cmop, const char *text) : cmop_(cmop)
    {
        // Without a text nothing is swapped and active() stays false; the reader then goes on in
        // the deal's own text at the current cursor.
        if (!text) return;
        PARS_STATUS *ps = cmopars_ps(cmop);
        saved_cursor_ = ps->cmo_pars_cursorp;
        saved_fname_ = ps->cmo_pars_fname;
        // The parser's cursor is a writable pointer, so it gets a copy and the caller's constant
        // text is left alone. The file name is swapped too, so that the parser's state names the
        // table while its text is read.
        copy_ = norvasys_cpymalloc(text, sysp(cmop), nullptr);
        fname_ = norvasys_cpymalloc("STANDVAR.IDL", sysp(cmop), nullptr);
        ps->cmo_pars_cursorp = copy_;
        ps->cmo_pars_fname = fname_;
        active_ = true;
    }
    ~TextSource() { restore(); }
    TextSource(const TextSource &) = delete;
    TextSource &operator=(const TextSource &) = delete;
    bool active() const { return active_; }
    void restore()
    {
        // Makes a second call harmless. The error path and the normal path may call restore
        // themselves, and the destructor calls it again.
        if (!active_) return;
        PARS_STATUS *ps = cmopars_ps(cmop_);
        // The saved pointers go back before the copies are freed, so the parser state is not left
        // pointing at freed text.
        ps->cmo_pars_cursorp = saved_cursor_;
        ps->cmo_pars_fname = saved_fname_;
        norvasys_free(copy_, 0, sysp(cmop_), nullptr);
        norvasys_free(fname_, 0, sysp(cmop_), nullptr);
        active_ = false;
    }

private:
    CMO *cmop_;
    bool active_ = false;
    char *saved_cursor_ = nullptr;
    char *saved_fname_ = nullptr;
    char *copy_ = nullptr;
    char *fname_ = nullptr;
};

/* Inserts the entry into the sorted list; an ordering error frees it and
** raises (FATAL). The checks run while the error-checking level is 0 or
** more. */
void insert_range(CMO *cmop, STDVAR_RANGE **headp, STDVAR_RANGE *newp)
{
    // With checks off the entry is still placed by value, but duplicates, a second HARD bound and
    // bounds in the wrong order are accepted.
    const bool checks = cmopars_errlevel(cmop) >= 0;
    auto fail = [&](const std::string &msg) {
        cm_free_stdvar_range(cmop, &newp);
        fatal(cmop, msg);
    };
    const char *new_name = range_type_names[newp->srange_type];
    STDVAR_RANGE **linkp = headp;
    // Walks the list, kept in rising order of value, with linkp at the link to be changed. With
    // HARD MIN 0 and HARD MAX 10 present, SOFT MAX 8 passes the 0 and is linked before the 10;
    // SOFT MAX 12 fails, since it would exceed the HARD MAX.
    for (STDVAR_RANGE *p = *headp; p; linkp = &p->srange_next, p = p->srange_next) {
        const char *p_name = range_type_names[p->srange_type];
        if (checks) {
            if (p->srange_type == SRANGE_HARD_MIN && newp->srange_type == SRANGE_HARD_MIN)
                return fail("standardized variables can only have one HARD MIN");
            if (p->srange_type == SRANGE_HARD_MAX && newp->srange_type == SRANGE_HARD_MAX)
                return fail("standardized variables can only have one HARD MAX");
            if (newp->srange_type < p->srange_type && newp->srange_value > p->srange_value)
                return fail(cmopars_fmt("%s value (%f) cannot be greater than %s value (%f)", new_name,
                                        newp->srange_value, p_name, p->srange_value));
            if (newp->srange_value == p->srange_value)
                return fail(cmopars_fmt("Duplicate %s value (%f)", new_name, newp->srange_value));
        }
        // The first larger value marks the place. A new entry of a higher type than that one is
        // refused: HARD MAX 5 cannot stand below SOFT MAX 8.
        if (p->srange_value > newp->srange_value) {
            if (checks && newp->srange_type > p->srange_type)
                return fail(cmopars_fmt("%s value (%f) cannot be less than %s value (%f)", new_name,
                                        newp->srange_value, p_name, p->srange_value));
            newp->srange_next = p;
            *linkp = newp;
            return;
        }
    }
    *linkp = newp;
}

/* One clause: [ "description" ] {SOFT|HARD} {MIN|MAX} value. */
void read_range_clause(CMO *cmop, STDVAR_RANGE **headp, bool as_read)
{
    // Stays null when the clause has no quoted text; a description is then made up once the value
    // is known.
    char *description = nullptr;
    if (pars_peek_char(cmop, '"'))
        cm_pars_quoted_string(cmop, &description, 1, as_read ? 1 : 0, "parsing RANGE for STANDARDIZE variable", "");
    auto drop_description = [&] { norvasys_free(description, 0, sysp(cmop), nullptr); };
    const int hard = pars_ith_name_from_list2(cmop, range_enforcement_list, 0, 0, 2, -1);
    if (hard < 0) {
        drop_description();
        return fatal(cmop, "Must specify a valid range enforcement {HARD|SOFT} - RANGE \"description\" {HARD|SOFT} {MIN|MAX} value");
    }
    const int max = pars_ith_name_from_list2(cmop, range_side_list, 0, 0, 2, -1);
    if (max < 0) {
        drop_description();
        return fatal(cmop, "Unknown range type {MIN|MAX} - RANGE \"description\" {HARD|SOFT} {MIN|MAX} value");
    }
    STDVAR_RANGE *rangep = (STDVAR_RANGE *)norvasys_sizemalloc_exact(sizeof(STDVAR_RANGE), sysp(cmop), nullptr);
    // The two answers select one of four types: HARD with MAX gives SRANGE_HARD_MAX, SOFT with MIN
    // gives SRANGE_SOFT_MIN.
    rangep->srange_type = hard ? (max ? SRANGE_HARD_MAX : SRANGE_HARD_MIN) : (max ? SRANGE_SOFT_MAX : SRANGE_SOFT_MIN);
    // From here the entry owns the description, so freeing the entry releases both. This must come
    // before the value is read, because a bad number raises and the cleanup frees just the entry.
    rangep->srange_description = description;
    cm_run_trapped(
        cmop, [&] { rangep->srange_value = pars_dbl(cmop); }, [&] { cm_free_stdvar_range(cmop, &rangep); });
    if (!rangep->srange_description) {
        // A HARD MAX of 10 gives "Forecast value must not be greater than 10.000000"; a SOFT MIN
        // of 2.5 gives "Forecast value normally should not be less than 2.500000".
        const std::string made = cmopars_fmt("Forecast value %s not be %s than %f", hard ? "must" : "normally should",
                                             max ? "greater" : "less", rangep->srange_value);
        rangep->srange_description = norvasys_cpymalloc(made.c_str(), sysp(cmop), nullptr);
    }
    insert_range(cmop, headp, rangep);
}

} // namespace

// Moves the head on before an entry is freed, so the link is not read from freed memory. The
// caller's head ends as null, and an empty list is accepted.
void cm_free_stdvar_expval_list(CMO *cmop, STDVAR_EXPVAL **headp)
{
    while (STDVAR_EXPVAL *p = *headp) {
        *headp = p->sexpval_next;
        norvasys_free(p->sexpval_label, 0, sysp(cmop), nullptr);
        norvasys_free(p, sizeof(STDVAR_EXPVAL), sysp(cmop), nullptr);
    }
}

// Frees one entry without looking at its srange_next, so it must already be unlinked or not yet
// linked. The caller's pointer is nulled.
void cm_free_stdvar_range(CMO *cmop, STDVAR_RANGE **rangep)
{
    if (!*rangep) return;
    norvasys_free((*rangep)->srange_description, 0, sysp(cmop), nullptr);
    norvasys_free(*rangep, sizeof(STDVAR_RANGE), sysp(cmop), nullptr);
    *rangep = nullptr;
}

void cm_free_stdvar_range_list(CMO *cmop, STDVAR_RANGE **headp)
{
    while (STDVAR_RANGE *p = *headp) {
        *headp = p->srange_next;
        cm_free_stdvar_range(cmop, &p);
    }
}

// Reads entries of the form "label" = value, separated by semicolons, from the given text or, with
// a null text, from the deal. At least one entry is expected.
void cm_pars_expvals_list(CMO *cmop, const char *text, STDVAR_EXPVAL **headp)
{
    TextSource source(cmop, text);
    // The new list is built apart from the caller's. If a read raises, the new one is freed and
    // the caller's earlier list is still whole.
    STDVAR_EXPVAL *newp = nullptr;
    cm_run_trapped(
        cmop,
        [&] {
            STDVAR_EXPVAL **tailp = &newp;
            do {
                STDVAR_EXPVAL *entryp = (STDVAR_EXPVAL *)norvasys_sizemalloc_exact(sizeof(STDVAR_EXPVAL), sysp(cmop), nullptr);
                *tailp = entryp;
                // The entry is linked before its label and value are read, so that a raise in the
                // middle finds it in the list and frees it. The code sets no next pointer, which
                // relies on the allocation being zeroed.
                tailp = &entryp->sexpval_next;
                cm_pars_quoted_string(cmop, &entryp->sexpval_label, 1, source.active() ? 0 : 1,
                                      "parsing STANDARDVAR EXPVALS ", "");
                pars_exact_char(cmop, '=');
                entryp->sexpval_value = pars_dbl(cmop);
            } while (pars_maybe_char(cmop, ';'));
        },
        [&] {
            source.restore();
            cm_free_stdvar_expval_list(cmop, &newp);
        });
    source.restore();
    /* A list given again replaces the earlier one, which goes. */
    cm_free_stdvar_expval_list(cmop, headp);
    *headp = newp;
}

// Clauses go straight into the caller's sorted list, so ranges from several RANGE options add up,
// unlike expected values, where a later list replaces the earlier one.
void cm_pars_range_list(CMO *cmop, const char *text, STDVAR_RANGE **headp)
{
    TextSource source(cmop, text);
    cm_run_trapped(
        cmop,
        [&] {
            // In the deal's text the option reader has already taken the first RANGE. In a table
            // text the word may be present or left out, and between clauses it is what continues
            // the loop.
            if (source.active()) pars_maybe_word(cmop, "RANGE");
            do read_range_clause(cmop, headp, !source.active());
            while (pars_maybe_word(cmop, "RANGE"));
        },
        [&] { source.restore(); });
}

// Clamps to the HARD bounds; SOFT entries do not change the value. With HARD MIN 0, SOFT MAX 8 and
// HARD MAX 10, -3 becomes 0, 9 stays 9 and 12 becomes 10. An empty list returns the value as
// given.
double cm_apply_stdvar_range_list(const STDVAR_RANGE *listp, double value)
{
    for (const STDVAR_RANGE *p = listp; p; p = p->srange_next) {
        if (p->srange_type == SRANGE_HARD_MIN) {
            if (p->srange_value >= value) value = p->srange_value;
        } else if (p->srange_type == SRANGE_HARD_MAX) {
            // May return at once because the list is sorted by value and the HARD MAX is its top
            // entry, so no bound that matters lies behind it.
            return value > p->srange_value ? p->srange_value : value;
        }
    }
    return value;
}
