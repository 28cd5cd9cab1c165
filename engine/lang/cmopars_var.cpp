/*
** Define variables: the DEFINEVAR records and lists, and the #var name
** readers (#var names at the cursor, subscripts, DEFINE VARNAMES).
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup_defvar.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "sys/commutil_mem.h"

// Keeps the deal's define variables and resolves #var names to slot numbers in its symbol table.
// DEFINEVAR records hang on one list in order of creation, some also on a list of standard
// variables and in a vector of collateral variables, so a record must leave these before it is
// freed. cm_pars_varname2 is the central name reader: it finds or creates the symbol and checks
// whether it may be stored into. The array readers build on it and rely on the cells of an array
// taking the slots directly after its base.
const char *const cmo_definevar_list[] = {"STATIC",  "STANDARDSTATIC", "COLLAT",   "DYNAMIC", "CONSTANT",
                                          "EXPORT",  "IMPORT",         "PHASEVAL", "PAYRULE", nullptr};

namespace {

NORVASYS *sys_of(CMO *cmop) { return &cmop->cmo_sys; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* Cuts the record text behind a name for the time of a read; the cut
** character goes back on restore() and, should a raise pass, on the way
** out. */
class NameCut {
public:
    // Writes into the record itself, so end must point into writable text that outlives this
    // object.
    NameCut(char *end) : end_(end), saved_(*end) { *end_ = '\0'; }
    ~NameCut() { restore(); }
    NameCut(const NameCut &) = delete;
    NameCut &operator=(const NameCut &) = delete;
    void restore()
    {
        // Clearing end_ makes a second call do nothing; the destructor after an explicit restore()
        // must not write into the text again.
        if (end_) *end_ = saved_;
        end_ = nullptr;
    }

private:
    char *end_;
    char saved_;
};

void free_expr(EXPR *ep)
{
    free_expr_unlink(*ep);
    *ep = nullptr;
}

} // namespace

/* ---- Records and lists ---- */

DEFINEVAR *cm_addnew_definevar(CMO *cmop, DEFINEVAR **dvpp)
{
    auto *dvp = (DEFINEVAR *)norvasys_sizemalloc_exact(sizeof(DEFINEVAR), sys_of(cmop), nullptr);
    // -1 marks these numbers as not set; the group number starts at 0 instead.
    dvp->dv_stdvar_type = dvp->dv_classno = dvp->dv_trancheno = dvp->dv_varno = dvp->dv_accept_override = -1;
    dvp->dv_groupno = 0;
    // Walks to the tail so that the list keeps the order in which the variables were defined.
    DEFINEVAR **linkp = &cmop->cmo_first_definevarp;
    while (*linkp) linkp = &(*linkp)->dv_next;
    *linkp = dvp;
    if (dvpp) *dvpp = dvp;
    return dvp;
}

void cm_free_definevarp(CMO *cmop, DEFINEVAR **dvpp)
{
    // Frees what the record owns and then the record, but takes it off no list: the caller unlinks
    // it first, as cm_remove_definevar and cm_free_definevars do. A null pointer at either level
    // is accepted.
    DEFINEVAR *dvp = dvpp ? *dvpp : nullptr;
    if (!dvp) return;
    NORVASYS *sysp = sys_of(cmop);
    for (char **tp : {&dvp->dv_full_name, &dvp->dv_description, &dvp->dv_base_full_name, &dvp->dv_import_deal,
                      &dvp->dv_import_varname})
        norvasys_free(*tp, 0, sysp, nullptr);
    for (EXPR *ep : {&dvp->dv_active_when, &dvp->dv_formula, &dvp->dv_weight_expr, &dvp->dv_of_expr}) free_expr(ep);
    // The expressions go before the array that holds them, which is freed further down; the slot
    // arrays follow the same order.
    for (int i = 0; dvp->dv_stsum_keys && i < dvp->dv_n_stsum_keys; i++) free_expr(&dvp->dv_stsum_keys[i]);
    cm_free_definevar_stsum_lists(cmop, dvp);
    cm_free_definevar_sticky(cmop, dvp);
    auto *zonep = static_cast<ZONE_INDREF *>(dvp->dv_zone_indrefs);
    cm_free_indref_list(cmop, &zonep);
    while (DEFINEVAR_MADE *mp = dvp->dv_made_list) {
        // The head moves on before its entry is freed, since dvm_next is gone afterwards.
        dvp->dv_made_list = mp->dvm_next;
        norvasys_free(mp->dvm_flags, 0, sysp, nullptr);
        norvasys_free(mp, sizeof(DEFINEVAR_MADE), sysp, nullptr);
    }
    norvasys_free(dvp->dv_stsum_keys, 0, sysp, nullptr);
    for (int i = 0; i < dvp->dv_n_slots; i++) {
        if (dvp->dv_v_slot_values) norvasys_free(dvp->dv_v_slot_values[i], 0, sysp, nullptr);
        if (dvp->dv_v_slot_ofvalues) norvasys_free(dvp->dv_v_slot_ofvalues[i], 0, sysp, nullptr);
    }
    norvasys_free(dvp->dv_v_slot_values, 0, sysp, nullptr);
    norvasys_free(dvp->dv_v_slot_ofvalues, 0, sysp, nullptr);
    norvasys_free(dvp->dv_ref_blocks, 0, sysp, nullptr);
    norvasys_free(dvp->dv_v_values, 0, sysp, nullptr);
    norvasys_free(dvp->dv_v_weights, 0, sysp, nullptr);
    norvasys_free(dvp->dv_period_cache, 0, sysp, nullptr);
    for (double **vp : {&dvp->definevar_export_vals, &dvp->definevar_collat_cf, &dvp->definevar_collat_cf_wavg_basis})
        norvasys_free(*vp, 0, sysp, nullptr);
    auto *expvalsp = (STDVAR_EXPVAL *)dvp->dv_expvals;
    cm_free_stdvar_expval_list(cmop, &expvalsp);
    auto *rangesp = (STDVAR_RANGE *)dvp->dv_ranges;
    cm_free_stdvar_range_list(cmop, &rangesp);
    norvasys_free(dvp, sizeof(DEFINEVAR), sysp, nullptr);
    *dvpp = nullptr;
}

void cm_remove_definevar(CMO *cmop, DEFINEVAR *dvp)
{
    // COLLAT variables stay, because cmo_v_collat_definevars may hold their pointers and nothing
    // here takes them out.
    if (!dvp || dvp->dv_kind == DV_KIND_COLLAT) return;
    for (DEFINEVAR **linkp = &cmop->cmo_first_definevarp; *linkp; linkp = &(*linkp)->dv_next)
        if (*linkp == dvp) {
            *linkp = dvp->dv_next;
            break;
        }
    // The record can be on this second list too; a link left there would point to freed memory.
    for (DEFINEVAR **linkp = &cmop->cmo_first_stdvarp; *linkp; linkp = &(*linkp)->dv_next_stdvar)
        if (*linkp == dvp) {
            *linkp = dvp->dv_next_stdvar;
            break;
        }
    // Only the local pointer is set to null, so the caller must not use its own any more.
    cm_free_definevarp(cmop, &dvp);
}

void cm_addto_cmo_v_collat_definevars(CMO *cmop, DEFINEVAR *dvp)
{
    // The capacity is not stored but worked out from the count: the smallest of 4, 8, 16 and so on
    // that holds n. With n = 4 the array is full and grows to 8; with n = 5 the capacity is
    // already 8. Anything else that resized this array would have to follow the same steps.
    const int n = cmop->cmo_n_collat_definevars;
    int cap = 4;
    while (cap < n) cap *= 2;
    if (!cmop->cmo_v_collat_definevars || n == cap) {
        const int64_t old_bytes = cmop->cmo_v_collat_definevars ? (int64_t)cap * (int64_t)sizeof(void *) : 0;
        const int64_t new_bytes = (int64_t)(cmop->cmo_v_collat_definevars ? 2 * cap : cap) * (int64_t)sizeof(void *);
        cmop->cmo_v_collat_definevars =
            (DEFINEVAR **)norvasys_realloc(cmop->cmo_v_collat_definevars, old_bytes, new_bytes, sys_of(cmop), nullptr);
    }
    cmop->cmo_v_collat_definevars[n] = dvp;
    cmop->cmo_n_collat_definevars = n + 1;
    /* The collateral run accumulates the deal's COLLAT #vars only while
    ** this is set. */
    cmop->cmo_has_collat_definevars = 1;
}

int cm_addto_definevar_loanval_anchor(CMO *cmop, DEFINEVAR_LOANVAL_ANCHOR **anchorpp, int capacity)
{
    // Only the first call's capacity counts, so it must cover all the values to come; later calls
    // just reserve the next place.
    if (!*anchorpp) {
        auto *ap = (DEFINEVAR_LOANVAL_ANCHOR *)norvasys_sizemalloc_exact(sizeof(DEFINEVAR_LOANVAL_ANCHOR),
                                                                         sys_of(cmop), nullptr);
        ap->dlva_n_alloc = capacity;
        ap->dlva_v_loanvals = (void **)norvasys_sizemalloc_exact((int64_t)(capacity > 0 ? capacity : 1) * (int64_t)sizeof(void *),
                                                                 sys_of(cmop), nullptr);
        *anchorpp = ap;
    }
    // Answers the count before it is raised, which is the index of the place just reserved.
    return (*anchorpp)->dlva_n_loanvals++;
}

void cm_free_definevars(CMO *cmop)
{
    NORVASYS *sysp = sys_of(cmop);
    // Unlinks the head before freeing it, so the list never leads to a freed record.
    while (DEFINEVAR *dvp = cmop->cmo_first_definevarp) {
        cmop->cmo_first_definevarp = dvp->dv_next;
        cm_free_definevarp(cmop, &dvp);
    }
    // This list runs through the same records, which are gone by now.
    cmop->cmo_first_stdvarp = nullptr;
    cmop->cmo_cur_definevarp = nullptr;
    norvasys_free(cmop->cmo_v_collat_definevars, 0, sysp, nullptr);
    cmop->cmo_v_collat_definevars = nullptr;
    // Pointer and count are cleared together, because cm_addto_cmo_v_collat_definevars works out
    // the capacity from them.
    cmop->cmo_n_collat_definevars = 0;
    /* The loan-value anchors go later in the teardown (cm_free_loanval_anchor). */
}
CM_RELEASE_HOOK(CMO_REL_DEFINEVARS, cm_free_definevars); /* released with the deal (cm_free) */

/* ---- #var names ---- */

int cm_pars_varname2(CMO *cmop, int required, int create, int index_allowed)
{
    // create 0 only finds a name; other values also make a missing one and mean the caller will
    // store into it. 2 leaves out the system names on creation, 3 marks the origin of a new
    // symbol, and 4 permits storing into loan-value variables.
    char *name = cmopars_skip_space(cmop);
    const int len = cm_varname_len(cmop, name);
    char *end = name + len;
    // The functions below take the name as a terminated string, so the record is cut behind it
    // while they run.
    NameCut cut(end);

    int slot = -1;
    double value = 0.0;
    bool found = false;
    // V0 to V9 own the slots 0 to 9, so V7 is slot 7 without a hash look-up.
    if (len == 2 && name[0] == 'V' && isdigit((unsigned char)name[1])) {
        slot = name[1] - '0';
        found = cm_symvar_entry(cmop, slot) != nullptr;
    } else if (len > 0 && cmop->cmo_definevar_hash) {
        slot = norvasys_hash_lookup(name, len, cmop->cmo_definevar_hash);
        found = slot >= 0;
    }

    if (found) {
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
        // An undefined entry still has its slot: a plain read treats it as unknown, while a
        // creating call brings it back to life in place.
        if (ep && ep->symvar_state == SYMVAR_UNDEFINED) {
            if (create == 0)
                found = false;
            else
                ep->symvar_state = SYMVAR_LIVE;
        }
        if (found && ep) {
            if (cmop->cmo_cur_loanp) cmop->cmo_loan_context = 1;
            if (ep->symvar_sysflag == 2) {
                // A system variable of this sort is evaluated afresh at each read. The handler
                // gets a local mode, so create keeps its value here.
                int mode = 0;
                double v = ep->symvar_value;
                cm_handle_possible_system_varname(cmop, name, end, &mode, &v);
                ep->symvar_value = ep->symvar_init_value = v;
            }
        }
        if (found && len > 0 && ep) {
            cmopars_cursor(cmop) = end;
        } else {
            found = false;
            slot = -1;
        }
    }

    if (!found) {
        int sysflag = 0;
        // The handler receives create itself and may change it, so whether a symbol is made is
        // decided only after this call.
        if (create != 2) sysflag = cm_handle_possible_system_varname(cmop, name, end, &create, &value);
        if (len > 0 && create != 0) {
            slot = cm_addnew_symvar(cmop, name, value);
            SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
            if (cmop->cmo_pars_source_mode == 2)
                ep->symvar_origin = 2;
            else if (create == 3)
                ep->symvar_origin = 1;
            ep->symvar_sysflag = (unsigned char)sysflag;
            cmopars_cursor(cmop) = end;
            found = true;
        } else {
            slot = -1;
        }
    }
    // Has to come before the index is read: the cut may have replaced the opening bracket, and the
    // peek below would see the end of the record.
    cut.restore();

    if (!found) {
        if (required) fatal(cmop, "Not a known symbol var name. Expecting V0..V9 or declared var.");
        return -1;
    }

    if (index_allowed && pars_peek_char(cmop, '[')) {
        pars_exact_char(cmop, '[');
        const int64_t k = pars_longint(cmop);
        pars_exact_char(cmop, ']');
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
        // Index 0 is the base itself and the upper index is allowed too. The cells follow the
        // base, so base slot 20 with index 3 gives slot 23.
        if (k < 0 || !ep || k > ep->symvar_upper_index)
            fatal(cmop, "bad array index value");
        else
            slot += (int)k;
    }

    // Applies to callers that store, and not to V0 to V9. A loan-value variable needs create 4;
    // others must be STATIC, STANDARDSTATIC or EXPORT, and a symbol without a DEFINE record is
    // free.
    if (create != 0 && slot > 9) {
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
        DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
        if (dvp) {
            const bool loanval = dvp->dv_mode == DV_MODE_LOANVAL;
            bool ok = false;
            if (loanval)
                ok = create == 4;
            else
                ok = dvp->dv_kind == DV_KIND_STATIC || dvp->dv_kind == DV_KIND_STANDARDSTATIC ||
                     dvp->dv_kind == DV_KIND_EXPORT;
            if (!ok) {
                const int kind = dvp->dv_kind;
                // The kind is used as a position in cmo_definevar_list, so that list must keep the
                // order of the kind codes.
                const char *kw = kind >= 0 && kind <= DV_KIND_PAYRULE ? cmo_definevar_list[kind] : "?";
                fatal(cmop, cmopars_fmt("Attempt to store into a #var that is already DEFINE %s %s", kw,
                                        ep->symvar_name));
            }
        }
    }
    return slot;
}

void cm_pars_varname_with_array_index(CMO *cmop, int *varnop, EXPR *indexpp, int create)
{
    *varnop = cm_pars_varname2(cmop, 1, create, 0);
    *indexpp = nullptr;
    if (!pars_peek_char(cmop, '[')) return;
    pars_exact_char(cmop, '[');
    // The index stays an expression for the caller instead of being added to the slot, which is
    // why the name was read with index_allowed 0.
    EXPR exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, !cmop->cmo_no_optimize, 0);
    *indexpp = exprp;
    // From here on the expression is owned: a missing bracket or a variable that is not an array
    // must not leave it behind, so the second function frees it and clears the caller's pointer.
    cm_run_trapped(
        cmop,
        [&] {
            pars_exact_char(cmop, ']');
            SYMVAR_INFO *ep = cm_symvar_entry(cmop, *varnop);
            // An upper index of 0 marks a simple variable.
            if (ep && ep->symvar_upper_index == 0)
                fatal(cmop, cmopars_fmt("\"%s\" is not defined as an array", ep->symvar_name));
        },
        [&] {
            free_expr_unlink(exprp);
            *indexpp = nullptr;
        });
}

void cm_pars_define_varnames(CMO *cmop)
{
    for (;;) {
        char *p = cmopars_skip_space(cmop);
        if (*p != '#') {
            fatal(cmop, cmopars_fmt("#var name expected: %.200s", p));
            return;
        }
        const int slot = cm_pars_varname2(cmop, 1, 4, 0);
        if (pars_maybe_char(cmop, '[')) {
            const int64_t n = pars_longint(cmop);
            if (n < 1) fatal(cmop, "array length must be a positive number");
            bool rolling = false;
            if (pars_maybe_char(cmop, ',')) {
                pars_exact(cmop, "ROLLING");
                rolling = true;
            }
            pars_exact_char(cmop, ']');
            SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
            // The cells must take the slots right after the base, so the base has to be the last
            // symbol made. With base slot 12 the count must be 13, and a length of 3 then fills
            // slots 13 to 15.
            if (slot != cmop->cmo_n_definevars - 1) {
                fatal(cmop, cmopars_fmt("can't define \"%s\" as array because it is already defined as simple #var",
                                        ep ? ep->symvar_name : ""));
                return;
            }
            // Copied before the loop below adds symbols, so that the loop does not depend on ep.
            const std::string base = ep->symvar_name;
            ep->symvar_upper_index = (int32_t)n;
            if (rolling) {
                ep->symvar_rolling_base = slot;
                const int m = cmop->cmo_n_rolling_bases;
                // Capacity is worked out from the count as for the collateral vector, but starting
                // at 8.
                int cap = 8;
                while (cap < m) cap *= 2;
                if (!cmop->cmo_rolling_bases || m == cap) {
                    const int64_t old_bytes = cmop->cmo_rolling_bases ? (int64_t)cap * 4 : 0;
                    const int64_t new_bytes = (int64_t)(cmop->cmo_rolling_bases ? 2 * cap : cap) * 4;
                    cmop->cmo_rolling_bases = (int32_t *)norvasys_realloc(cmop->cmo_rolling_bases, old_bytes, new_bytes,
                                                                          sys_of(cmop), nullptr);
                }
                cmop->cmo_rolling_bases[m] = slot;
                cmop->cmo_n_rolling_bases = m + 1;
            }
            // Cells are named from 1, as the base serves as index 0: a length of n makes n + 1
            // slots in all. In a rolling array each cell also records the slot of its base.
            for (int k = 1; k <= n; k++) {
                const int cell = cm_addnew_symvar(cmop, cmopars_fmt("%s[%d]", base.c_str(), k).c_str(), 0.0);
                if (rolling) cm_symvar_entry(cmop, cell)->symvar_rolling_base = slot;
            }
        }
        if (!pars_maybe_char(cmop, ',')) break;
    }
    if (pars_data_remains(cmop))
        fatal(cmop, cmopars_fmt("unexpected info after #var name declaration: %.200s", cmopars_skip_space(cmop)));
}
