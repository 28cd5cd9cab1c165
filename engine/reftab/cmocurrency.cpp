/*
** The environment's currency table: currencies met so far, numbered 0, 1,
** 2 ... in order of arrival, taken from the currency files (record files
** keyed by CURR_CODE) or from the built-in row of the US dollar. A worker
** thread's copy of the environment shares the list and keeps its own count;
** it reaches the table through the locked wrapper.
*/
#include "engine/reftab/cmocurrency.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_int.h"
#include "recfile/datapipe.h"
#include "sys/commutil_mem.h"
#include "sys/porttext_path.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

// Keeps an environment's currencies in one linked list, where a record's number is its position,
// and adds missing ones from record files or the built-in row. cmo_get_currency runs the whole
// lookup under a trap: records being built hang on a private list that is freed on failure, until
// enter or the merge hands them to the table. A copy of the environment is searched up to its own
// count first, and a miss then goes through the locked wrapper, which comes back into
// cmo_get_currency with the shared environment. Whatever raises the currency count must also call
// grow_forex, because the exchange-rate matrix is indexed by currency number.
struct BuiltinCurrency {
    const char *code;
    int32_t number;
    const char *name, *symb_local, *symb_intl;
    unsigned char symb_precedes;
};
const BuiltinCurrency builtin_currencies[] = {{"USD", 840, "Dollars", "$", "US$", 1}};

NORVASYS *sysp(CMO *cmop) { return &cmop->cmo_sys; }

// Null stays null, so optional texts need no test at the call. The copy belongs to the caller and
// goes back through release_text.
char *own(CMO *cmop, const char *text) { return text ? norvasys_cpymalloc(text, sysp(cmop), nullptr) : nullptr; }

void release_text(CMO *cmop, char **textp)
{
    if (*textp) norvasys_free(*textp, 0, sysp(cmop), nullptr);
    *textp = nullptr;
}

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

// Returns a reference, so callers can assign the list head through it as well as read it.
CURRENCY *&head(CMOENV *envp) { return reinterpret_cast<CURRENCY *&>(envp->cmoenv_first_currency); }
CURRENCY_FILE *&files(CMOENV *envp) { return reinterpret_cast<CURRENCY_FILE *&>(envp->cmoenv_currency_list); }

// No caller sets currency_next or clears the text pointers first, so the block has to arrive
// zero-filled: a half-built record is freed through those same pointers.
CURRENCY *new_currency(CMO *cmop)
{
    return static_cast<CURRENCY *>(norvasys_sizemalloc_exact(sizeof(CURRENCY), sysp(cmop), nullptr));
}

CURRENCY *from_builtin(CMO *cmop, const BuiltinCurrency &b)
{
    CURRENCY *cp = new_currency(cmop);
    /* A failed copy releases the record made so far. */
    cm_run_trapped(
        cmop,
        [&] {
            // The literals are copied because cm_free_currencyp frees the texts of every record
            // alike, wherever they came from.
            cp->currency_code = own(cmop, b.code);
            cp->currency_number = b.number;
            cp->currency_name = own(cmop, b.name);
            cp->currency_symb_local = own(cmop, b.symb_local);
            cp->currency_symb_intl = own(cmop, b.symb_intl);
            cp->currency_symb_precedes = b.symb_precedes;
        },
        [&] { cm_free_currencyp(cmop, &cp); });
    return cp;
}

void free_list(CMO *cmop, CURRENCY **listpp)
{
    // The head moves on before the record is freed, as the link is part of the freed block.
    while (CURRENCY *cp = *listpp) {
        *listpp = cp->currency_next;
        cm_free_currencyp(cmop, &cp);
    }
}

/* The table of the environment at the currency count: new rows and
** columns are empty, the records of the old table keep their cells. */
void ***build_forex(CMO *cmop, CMOENV *envp)
{
    const int n = envp->cmoenv_n_currencies;
    void ***oldp = envp->cmoenv_forex_table;
    // Without a table the stored size is ignored, since cm_free_forex_table clears the pointer but
    // leaves the count behind.
    const int old_n = oldp ? envp->cmoenv_n_forex : 0;
    if (oldp && old_n > n && cm_cmoerrp(cmop)->cmoerr_errchk_level >= 0)
        fatal(cmop, "CM_BUILD_FOREX: Attempt to resize FOREX table to a smaller size");
    void ***rows = nullptr;
    // All allocation happens before the old table is touched, so a failure here leaves the
    // environment's table and size as they were.
    cm_run_trapped(
        cmop,
        [&] {
            rows = static_cast<void ***>(
                norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(void **), sysp(cmop), nullptr));
            for (int i = 0; i < n; i++)
                rows[i] = static_cast<void **>(
                    norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(void *), sysp(cmop), nullptr));
        },
        [&] { cmoth_free_forex_rows(cmop, rows, n); });
    // Growing from 2 to 3 currencies keeps 4 cells and leaves 5 of the 9 new ones empty. Shrinking
    // from 3 to 2 keeps 4 and frees the records of the other 5.
    const int kept = std::min(old_n, n);
    for (int i = 0; i < old_n; i++) {
        for (int j = 0; j < old_n; j++) {
            auto *forexp = static_cast<FOREX_DATA *>(oldp[i][j]);
            // The pointer moves, not the record, so a FOREX_DATA address held elsewhere stays
            // valid across growth.
            if (i < kept && j < kept)
                rows[i][j] = forexp;
            else
                cm_free_forex_data(cmop, &forexp); /* a shrinking table under a negative checking level */
        }
    }
    cmoth_free_forex_rows(cmop, oldp, old_n);
    envp->cmoenv_forex_table = rows;
    envp->cmoenv_n_forex = n;
    return rows;
}

/* The table grows: the exchange-rate matrix grows with it once it exists. */
void grow_forex(CMO *cmop, CMOENV *envp)
{
    // Without a matrix nothing is done: a later build takes its size from the count reached by
    // then.
    if (envp->cmoenv_forex_table) build_forex(cmop, envp);
}

void close_file(CURRENCY_FILE *cfp) { dp_close_datapipe(&cfp->currfile_dpp); }

/* Opens a closed currency file and finds its fields; false when the file
** yields nothing. */
bool open_file(CMO *cmop, CURRENCY_FILE *cfp)
{
    if (!cfp->currfile_name) return false;
    if (!cfp->currfile_dpp) {
        // The open call gets a writable copy, so the stored name stays intact for the next
        // opening.
        std::string name(cfp->currfile_name);
        cfp->currfile_dpp = cmo_open_datapipe(cmop, name.data());
        if (!cfp->currfile_dpp) return false;
        dp_load_all_data_in_cache(cfp->currfile_dpp);
        DATAPIPE *dpp = cfp->currfile_dpp;
        cfp->currfile_code_fldno = dp_fldname_to_fldno(dpp, "CURR_CODE");
        cfp->currfile_num_fldno = dp_fldname_to_fldno(dpp, "CURR_NUM");
        cfp->currfile_name_fldno = dp_fldname_to_fldno(dpp, "CURR_NAME");
        cfp->currfile_symb_local_fldno = dp_fldname_to_fldno(dpp, "CURR_SYMB_LOCAL");
        cfp->currfile_symb_intl_fldno = dp_fldname_to_fldno(dpp, "CURR_SYMB_INTL");
        cfp->currfile_symb_precedes_fldno = dp_fldname_to_fldno(dpp, "CURR_SYMB_PRECEDES");
        // The code is the search key, so a file without that field is closed again and skipped.
        // Other missing fields only leave their part of the record empty.
        if (cfp->currfile_code_fldno < 0) {
            close_file(cfp);
            return false;
        }
    }
    // A file kept open from an earlier call stands where that call stopped reading; "READ ALL"
    // needs it back at the start.
    dp_seek_datapipe(cfp->currfile_dpp, 0, 0);
    return true;
}

void add_file(CMO *cmop, CMOENV *envp, const char *name)
{
    auto *cfp = static_cast<CURRENCY_FILE *>(norvasys_sizemalloc_exact(sizeof(CURRENCY_FILE), sysp(cmop), nullptr));
    /* A failed copy of the name must not lose the entry. */
    cm_run_trapped(
        cmop, [&] { cfp->currfile_name = own(cmop, name); },
        [&] { norvasys_free(cfp, sizeof(CURRENCY_FILE), sysp(cmop), nullptr); });
    // Absent is -1 and not 0, because the readers accept any field number from 0 up.
    cfp->currfile_code_fldno = cfp->currfile_num_fldno = cfp->currfile_name_fldno = -1;
    cfp->currfile_symb_local_fldno = cfp->currfile_symb_intl_fldno = cfp->currfile_symb_precedes_fldno = -1;
    // Appending at the end makes list order the search order: for a single code the earliest file
    // that has it wins.
    CURRENCY_FILE **endpp = &files(envp);
    while (*endpp) endpp = &(*endpp)->currfile_next;
    *endpp = cfp;
}

/* Puts a found record into the table after the tail (or as its head). */
CURRENCY *enter(CMO *cmop, CMOENV *envp, CURRENCY *tailp, CURRENCY *newp, bool set_first)
{
    // If a child deal first asks for EUR, the nested call enters USD as number 0 and EUR then
    // becomes 1. A first request for USD needs no such step, and set_first stops the nested call
    // from nesting again.
    if (!tailp && cmop->cmo_parent_cmop && !set_first && strcmp(newp->currency_code, "USD") != 0) {
        /* A child deal's table starts with the dollar. */
        cmo_get_currency(cmop, envp, "SET_FIRST_TO_USD", 0, 1);
        tailp = head(envp);
    }
    if (tailp) {
        newp->currency_no = tailp->currency_no + 1;
        tailp->currency_next = newp;
    } else {
        newp->currency_no = 0;
        head(envp) = newp;
    }
    // An environment copy with an older count stops before the new record until its own count is
    // raised.
    envp->cmoenv_n_currencies++;
    grow_forex(cmop, envp);
    return newp;
}

// Records under construction are reachable from *buildpp, so the caller's cleanup can free them at
// whatever point the lookup fails.
CURRENCY *get_currency(CMO *cmop, CMOENV *envp, const char *code, int read_files, int builtin, CURRENCY **buildpp)
{
    const bool read_all = strcmp(code, "READ ALL") == 0;
    if (strcmp(code, "GET FIRST") == 0) return head(envp);
    const bool set_first = strcmp(code, "SET_FIRST_TO_USD") == 0;
    if (set_first) {
        // The dollar can take number 0 only while the table is empty.
        if (envp->cmoenv_n_currencies > 0 || head(envp)) fatal(cmop, "Internal error: cmo_get_currency");
        code = "USD";
    }
    CURRENCY *tailp = nullptr;
    if (!read_all) {
        // The walk is bounded by this environment's count, as the shared list may already be
        // longer than a copy knows. On a miss tailp is the last counted record, after which enter
        // appends.
        for (CURRENCY *cp = head(envp); cp && cp->currency_no < envp->cmoenv_n_currencies; cp = cp->currency_next) {
            if (cp->currency_code && strcmp(cp->currency_code, code) == 0) return cp;
            tailp = cp;
        }
    }
    // With this setting at 2 a loaded deal gets no new currencies; only those found by the search
    // above are returned.
    if ((cmop->cmo_accept_currency == 2 && cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_LOADED) ||
        (!read_files && !builtin))
        return read_all ? head(envp) : nullptr;
    // Only a miss pays for the lock. The callback repeats the search on the shared environment, so
    // a currency another thread has added meanwhile is found there and not entered twice.
    if (envp != cmop->cmo_cmoenvp) return cm_thread_get_currency(cmop, envp, code, read_files, builtin);
    if (read_files && !files(envp)) cm_setup_currency_files(cmop, envp);
    // An alias of the build list's head. A single code ends the file loop once it is set; under
    // "READ ALL" each merge empties it, so the loop goes on through all files.
    CURRENCY *&foundp = *buildpp;
    for (CURRENCY_FILE *cfp = read_files ? files(envp) : nullptr; cfp && !foundp; cfp = cfp->currfile_next) {
        if (!open_file(cmop, cfp)) continue;
        DATAPIPE *dpp = cfp->currfile_dpp;
        if (read_all) {
            CURRENCY **lastpp = buildpp;
            while (dp_read_datapipe(dpp) == 0) {
                *lastpp = cm_create_currency_from_dp(cmop, cfp, dpp);
                // Each record is linked as soon as it exists, so a failure midway through the file
                // frees those already read.
                lastpp = &(*lastpp)->currency_next;
            }
            cmo_merge_currency_list(cmop, buildpp);
        } else {
            dp_create_seek_index(dpp, cfp->currfile_code_fldno);
            dp_set_strval(dpp, cfp->currfile_code_fldno, code);
            /* The search positions the file on the record; the read makes
            ** it the current one. */
            if (dp_seek_datapipe(dpp, 4, cfp->currfile_code_fldno) == 0 && dp_read_datapipe(dpp) == 0)
                foundp = cm_create_currency_from_dp(cmop, cfp, dpp);
        }
        // Beyond this parse state a file is closed after each use and reopened by the next lookup;
        // up to it, the file stays open for further codes.
        if (cmop->cmo_pars_status.cmo_pars_state > CMO_PARS_IDX) close_file(cfp);
    }
    // For a single code the built-in row is used only when no file had it. Under "READ ALL" the
    // row is always offered, and the merge drops it if USD is already in the table.
    if (builtin && !foundp) {
        CURRENCY **lastpp = buildpp;
        for (const BuiltinCurrency &b : builtin_currencies) {
            if (!read_all && strcmp(b.code, code) != 0) continue;
            *lastpp = from_builtin(cmop, b);
            lastpp = &(*lastpp)->currency_next;
        }
        if (read_all) cmo_merge_currency_list(cmop, buildpp);
    }
    if (read_all) return head(envp);
    if (!foundp) return nullptr;
    CURRENCY *newp = foundp;
    // Cleared before enter, which can still fail while growing the matrix after the record is
    // linked; the cleanup would otherwise free a record the table holds.
    foundp = nullptr;
    return enter(cmop, envp, tailp, newp, set_first);
}

} // namespace

void cm_setup_currency_files(CMO *cmop, CMOENV *envp)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    // A filled list is left alone, so repeated calls do not add the same files twice.
    if (files(envp)) return;
    char *path = norvasys_make_filename(cmop->cmo_cdi_dir ? &cmop->cmo_cdi_dir : nullptr, "CURRENCY", "IDL", nullptr,
                                        0, 0, sysp(cmop));
    cm_run_trapped(
        cmop,
        [&] {
            add_file(cmop, envp, path);
            const QELMMISC_ALTERUSE *up = cmop->cmo_alterusep;
            for (char **np = up ? static_cast<char **>(up->altu_addl_currency_files) : nullptr; np && *np; np++)
                add_file(cmop, envp, *np);
        },
        [&] { release_text(cmop, &path); });
    // add_file made its own copy, so the path is released on success as well as on failure.
    release_text(cmop, &path);
}

CURRENCY *cmo_get_currency(CMO *cmop, CMOENV *envp, const char *code, int read_files, int builtin)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    if (!code) return nullptr;
    // Declared outside the trap so that the cleanup can reach it. On a normal return it is empty,
    // its records having gone to the table.
    CURRENCY *buildp = nullptr;
    CURRENCY *resultp = nullptr;
    cm_run_trapped(
        cmop, [&] { resultp = get_currency(cmop, envp, code, read_files, builtin, &buildp); },
        [&] { free_list(cmop, &buildp); });
    return resultp;
}

namespace {

// Carries the lookup's arguments and its result through the single untyped pointer of the locked
// loader.
struct CurrencyArg {
    const char *code;
    int read_files, builtin;
    CURRENCY *result;
};

int ld_currency(CMOENV *sharedp, CMO *cmop, void *argp)
{
    auto *a = static_cast<CurrencyArg *>(argp);
    a->result = cmo_get_currency(cmop, sharedp, a->code, a->read_files, a->builtin);
    // An unknown code is not an error here; it shows only as a null result.
    return 0;
}

} // namespace

CURRENCY *cm_thread_get_currency(CMO *cmop, CMOENV *envp, const char *code, int read_files, int builtin)
{
    CurrencyArg a{code, read_files, builtin, nullptr};
    cmoth_locked_load(cmop, envp, CMOTH_PART_CURRENCY, ld_currency, &a, nullptr, nullptr);
    return a.result;
}

CURRENCY *cm_create_currency_from_dp(CMO *cmop, CURRENCY_FILE *cfp, DATAPIPE *dpp)
{
    CURRENCY *cp = new_currency(cmop);
    cm_run_trapped(
        cmop,
        [&] {
            // A field the file lacks and a field without a value both give null.
            auto text = [&](int fldno) -> char * {
                const char *v = fldno >= 0 ? dp_get_strval(dpp, fldno) : nullptr;
                return v ? own(cmop, v) : nullptr;
            };
            cp->currency_code = text(cfp->currfile_code_fldno);
            // The code must not be null, because enter passes it straight to strcmp.
            if (!cp->currency_code) cp->currency_code = own(cmop, "");
            cp->currency_name = text(cfp->currfile_name_fldno);
            cp->currency_symb_local = text(cfp->currfile_symb_local_fldno);
            cp->currency_symb_intl = text(cfp->currfile_symb_intl_fldno);
            int32_t v = 0;
            if (cfp->currfile_num_fldno >= 0 && dp_get_intval(dpp, cfp->currfile_num_fldno, &v) == 0)
                cp->currency_number = v;
            v = 0;
            if (cfp->currfile_symb_precedes_fldno >= 0 && dp_get_intval(dpp, cfp->currfile_symb_precedes_fldno, &v) == 0)
                cp->currency_symb_precedes = (unsigned char)v;
        },
        [&] { cm_free_currencyp(cmop, &cp); });
    return cp;
}

int cm_qwiksort_currencyp(const CURRENCY *a, const CURRENCY *b)
{
    return strcmp(a->currency_code ? a->currency_code : "", b->currency_code ? b->currency_code : "");
}

void cmo_merge_currency_list(CMO *cmop, CURRENCY **listpp)
{
    CMOENV *envp = cmop->cmo_cmoenvp ? cmop->cmo_cmoenvp : cm_cmoenvp(cmop);
    // The list is taken from the caller at once, so a later failure cannot make the caller free
    // records already in the table.
    CURRENCY *newp = *listpp;
    *listpp = nullptr;
    if (!newp) return;
    // An empty table adopts the list whole, in file order. Later merges append in code order: with
    // USD as 0, a file listing JPY, EUR, USD adds EUR as 1 and JPY as 2 and drops its USD.
    if (!head(envp)) {
        int n = 0;
        for (CURRENCY *cp = newp; cp; cp = cp->currency_next) cp->currency_no = n++;
        head(envp) = newp;
        envp->cmoenv_n_currencies = n;
        grow_forex(cmop, envp);
        return;
    }
    std::vector<CURRENCY *> fresh, have;
    for (CURRENCY *cp = newp; cp; cp = cp->currency_next) fresh.push_back(cp);
    CURRENCY *tailp = nullptr;
    for (CURRENCY *cp = head(envp); cp && cp->currency_no < envp->cmoenv_n_currencies; cp = cp->currency_next) {
        have.push_back(cp);
        tailp = cp;
    }
    auto less = [](const CURRENCY *a, const CURRENCY *b) { return cm_qwiksort_currencyp(a, b) < 0; };
    /* Stable: of two new records with one code the first in the file wins. */
    std::stable_sort(fresh.begin(), fresh.end(), less);
    // Only this vector of pointers is sorted. The linked list keeps its order, since currency
    // numbers already index the exchange-rate matrix.
    std::sort(have.begin(), have.end(), less);
    bool added = false;
    size_t j = 0;
    const CURRENCY *lastp = nullptr;
    for (CURRENCY *cp : fresh) {
        // The link still follows file order and may lead to a record that is freed as a duplicate,
        // so it is cut before the record is placed.
        cp->currency_next = nullptr;
        while (j < have.size() && cm_qwiksort_currencyp(have[j], cp) < 0) j++;
        // Both vectors ascend, so j never has to move back. Records accepted in this merge are not
        // in have, which is why the last accepted one is compared as well.
        const bool dup = (j < have.size() && cm_qwiksort_currencyp(have[j], cp) == 0) ||
                         (lastp && cm_qwiksort_currencyp(lastp, cp) == 0);
        if (dup) {
            cm_free_currencyp(cmop, &cp);
            continue;
        }
        cp->currency_no = tailp->currency_no + 1;
        tailp->currency_next = cp;
        tailp = cp;
        lastp = cp;
        envp->cmoenv_n_currencies++;
        added = true;
    }
    // The matrix is rebuilt once for the whole merge, not for each added record.
    if (added) grow_forex(cmop, envp);
}

CURRENCY *cm_currencyno_p(CMO *cmop, int index, int must)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    // Numbers ascend along the list, so the walk can stop once it passes the index. An index
    // outside 0 to count - 1 goes straight to the must test.
    if (index >= 0 && index < envp->cmoenv_n_currencies)
        for (CURRENCY *cp = head(envp); cp && cp->currency_no <= index; cp = cp->currency_next)
            if (cp->currency_no == index) return cp;
    if (must) fatal(cmop, "CM_CURRENCYNO_P: bad curr_index");
    return nullptr;
}

void cm_free_currencyp(CMO *cmop, CURRENCY **currpp)
{
    CURRENCY *cp = *currpp;
    if (!cp) return;
    for (char **tp : {&cp->currency_name, &cp->currency_code, &cp->currency_symb_local, &cp->currency_symb_intl})
        release_text(cmop, tp);
    norvasys_free(cp, sizeof(CURRENCY), sysp(cmop), nullptr);
    *currpp = nullptr;
}

void cm_free_env_currencies(CMO *cmop, CMOENV *envp)
{
    if (!envp) return;
    // The list is detached and the count zeroed before the first record is freed, so the
    // environment does not point at freed records meanwhile.
    CURRENCY *listp = head(envp);
    head(envp) = nullptr;
    envp->cmoenv_n_currencies = 0;
    free_list(cmop, &listp);
    while (CURRENCY_FILE *cfp = files(envp)) {
        files(envp) = cfp->currfile_next;
        close_file(cfp);
        release_text(cmop, &cfp->currfile_name);
        norvasys_free(cfp, sizeof(CURRENCY_FILE), sysp(cmop), nullptr);
    }
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_CURRENCIES, cm_free_env_currencies); /* released with its environment (cmo_free_cmoenvp) */

/* ---- The exchange-rate table ---- */

void ***cmo_build_forex(CMO *cmop) { return build_forex(cmop, cmop->cmo_cmoenvp); }

void cm_free_forex_table(CMO *cmop, CMOENV *envp, int release)
{
    if (!envp || !envp->cmoenv_forex_table) return;
    const int n = envp->cmoenv_n_forex;
    // Without release the cells are not visited at all: a copy's rows point at records that the
    // shared table still owns.
    for (int i = 0; release && i < n; i++)
        for (int j = 0; j < n; j++) {
            auto *forexp = static_cast<FOREX_DATA *>(envp->cmoenv_forex_table[i][j]);
            cm_free_forex_data(cmop, &forexp);
        }
    cmoth_free_forex_rows(cmop, envp->cmoenv_forex_table, n);
    envp->cmoenv_forex_table = nullptr;
}

void cm_free_forex(CMO *cmop, CMOENV *envp)
{
    if (!envp) return;
    cm_free_forex_table(cmop, envp, 1);
    // The record serials restart together with the size, because the records that carried them are
    // gone.
    envp->cmoenv_n_forex = 0;
    envp->cmoenv_forex_next_serial = 0;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_FOREX, cm_free_forex); /* released with its environment (cmo_free_cmoenvp) */
