/*
** MISCVARS: the deal's loose values (miscellaneous accounts of the deal and
** its groups, student-loan accounts, carried class shortfalls, price/yield
** basis, collateral cash-flow history, #var values and a positional list of
** amounts); the per-period values of EXPORT #vars; and the update file's
** CDU VARIANCE record. One record text sets the base-file copy of a value
** in the CDI and the update copy in a CDU.
*/
#include <cstring>
#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmothread_svc.h"
#include "engine/runtime/cmoutil.h"

// The position of a word here is its KEY_ number, and cm_pars_miscvars switches on it, so this
// list and that enum must keep the same order.
const char *const miscvars_keylist[] = {"ACCOUNT",     "RESERVE",    "INTEREST_SHORTFALL", "ALLOC_SHORTFALL",
                                        "WDBALINT_SHORTFALL", "COLLAT_CF", "PY_BASIS",      "STL_ACCOUNT",
                                        nullptr};
// The index found here is also the slot in the deal's and the group's account arrays. PRINCIPAL
// must stay at 2, because only ACCOUNT_PRINCIPAL may be followed by DUE.
const char *const miscvar_account_types[] = {"TOTAL", "INTEREST", "PRINCIPAL", nullptr};
// The index is the slot in group_stl_accounts.
const char *const miscvar_stl_account_names[] = {"ISP", "SAP", nullptr};
// The order is fixed by group_cf_vector: entry 0 is a #var, 1 to 5 pick a vector of the group, 6
// to 20 one of its MB. A new type needs a matching place in the member tables there, and
// CF_OPTIMALINTEREST must follow the last entry if that one moves.
const char *const collat_cf_type_list[] = {"DEFINEVAR",
                                           "GP_VBONDVALS",
                                           "GP_VEXCESSINTCASH",
                                           "GP_VSERVCASH",
                                           "GP_VNEGAM",
                                           "GP_VDRAWS",
                                           "MB_VPRINCIPAL",
                                           "MB_VINTEREST",
                                           "MB_VCASHFLOW",
                                           "MB_VBALANCE",
                                           "MB_VSCHEDPRINCIPAL",
                                           "MB_VLOSSPRINCIPAL",
                                           "MB_VRECOVPRINCIPAL",
                                           "MB_VLOSSINTEREST",
                                           "MB_VPREPAYPENALTY",
                                           "MB_VPREPAYPENALTY_POINTS",
                                           "MB_VDRAWS",
                                           "MB_VSERVFEEAMT",
                                           "MB_VDEFAULTAMT",
                                           "MB_VDEFERINT",
                                           "MB_VOPTIMALINTEREST",
                                           nullptr};
// The index is stored in cmo_cduqa_type as a signed char, so reordering the words changes the
// meaning of the stored number.
const char *const cduqa_type_list[] = {"OK", "AUTO", "FLASH", "NOTIONAL", "COLLAT_SCALED", "NORULE", "EECOL", nullptr};

namespace {

enum { MATCH_PREFIX_TOKEN = 1, MATCH_WORD = 2 };
enum { KEY_ACCOUNT, KEY_RESERVE, KEY_INTSHORT, KEY_ALLOC, KEY_WDBALINT, KEY_COLLAT_CF, KEY_PY_BASIS, KEY_STL };
enum { ACCOUNT_TOTAL = 0, ACCOUNT_PRINCIPAL = 2 };
enum { CF_DEFINEVAR = 0, CF_OPTIMALINTEREST = 20 };
// HISTORY_EXTRA is HISTORY_OFFSET plus MAX_HISTORY, 5 + 16 = 21: a history of 16 values starting 5
// past the vector size ends exactly at the last extra slot. Change the three together.
enum { WDBALINT_SLOT = 11, PY_BASIS_ITEM = 22, MAX_HISTORY = 16, HISTORY_OFFSET = 5, HISTORY_EXTRA = 21 };
// Stored in place of a zero that was given, so that it does not compare equal to a plain 0 in the
// slot.
constexpr double kGivenZero = 1e-20;
// Passed as the value to cm_fill_export_val_for_cdu to read a slot instead of setting it. It is
// tested by exact equality, so callers must pass this very number.
constexpr double kAskStored = -1e20;

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Every parse state other than CMO_PARS_CDU counts as the base file.
bool reading_cdi(CMO *cmop) { return cmopars_ps(cmop)->cmo_pars_state != CMO_PARS_CDU; }

/* The value of the #var after its MISCVARS number: the base-file value in
** the CDI, the update value in a CDU. */
void read_symvar_value(CMO *cmop, SYMVAR_INFO *ep)
{
    // Only one of the two copies is written, by the kind of file being read, while symvar_value
    // below takes the number in both cases.
    const double v = cm_pars_cdi_cdu_dbl(cmop, &ep->symvar_cdi_value, &ep->symvar_cdu_value);
    ep->symvar_value = v;
}

/* The class named by the quoted name at the cursor, or the level-0 error. */
CLASS *named_class(CMO *cmop)
{
    char name[CMO_NAME_FIELD_SIZE * 4] = {0};
    cm_pars_Xtrname(cmop, name);
    CLASS *classp = get_class_classp_choice(cmop, name);
    if (!classp) {
        char *longp = nullptr;
        // The name field may hold a reference to a longer name; the message shows the long text
        // when there is one and the field itself otherwise.
        const char *shown = cmopars_long_form_ref(name, &longp) && longp ? longp : name;
        fatal(cmop, cmopars_fmt("class undeclared %s", shown));
    }
    // Still NULL here if the error report comes back, so callers test the result before they read
    // the amount.
    return classp;
}

/* The history depth of COLLAT_CF values. */
int history_depth(CMO *cmop)
{
    const int lag = cmop->cmo_max_lagmon;
    const int interval = cmop->cmo_min_pay_interval;
    // Two periods more than the lag, capped at MAX_HISTORY, when that exceeds the payment
    // interval. Lag 3 with interval 1 gives 5, lag 15 or more with interval 1 gives 16, and lag 3
    // with interval 12 falls through to 12.
    if (lag > 0 && lag + 2 > interval) return lag >= MAX_HISTORY - 1 ? MAX_HISTORY : lag + 2;
    return interval;
}

double *alloc_history(CMO *cmop, double **vpp)
{
    // Made at first use and kept in the caller's field, so a later record for the same #var fills
    // the same vector. The 21 extra entries hold the history that pars_collat_cf writes past the
    // cash-flow periods.
    if (!*vpp)
        *vpp = (double *)norvasys_sizemalloc_exact((int64_t)(cmop->cmo_max_cf_vectsize + HISTORY_EXTRA) *
                                                       (int64_t)sizeof(double),
                                                   cmopars_sysp(cmop), nullptr);
    return *vpp;
}

void pars_account(CMO *cmop)
{
    // Without GROUP the account is the deal's own, handled as group 0, which still needs a group
    // record for the base-file copy below.
    const int g = pars_maybe_word(cmop, "GROUP") ? cm_pars_group(cmop) : 0;
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (!gp) return;
    const int type = pars_ith_name_from_list2(cmop, miscvar_account_types, 0, 0, MATCH_PREFIX_TOKEN, ACCOUNT_TOTAL);
    const bool due = type == ACCOUNT_PRINCIPAL && pars_maybe_word(cmop, "DUE");
    double cdi = 0, cdu = 0;
    // Both copies go to locals because the sign has to be checked first; the fields are set below
    // from the corrected number.
    double v = cm_pars_cdi_cdu_dbl(cmop, &cdi, &cdu);
    // A DUE amount is held as a negative number in the PRINCIPAL slot: -500 is kept as it is,
    // while 500 is an error and becomes 0. Zero passes with or without DUE.
    if (due && v > 0) {
        // Below checking level 0 the wrong sign is not reported, but the value is still replaced
        // by 0.
        if (cmopars_errlevel(cmop) >= 0)
            fatal(cmop, cmopars_fmt("MISCVAR ACCOUNT %s DUE value must be negative", miscvar_account_types[type]));
        v = 0;
    } else if (!due && v < 0) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("MISCVAR ACCOUNT %s value must be positive", miscvar_account_types[type])
                                  .c_str());
        v = 0;
    }
    if (g == 0) {
        cmop->cmo_misc_accounts[type] = v;
    } else {
        gp->group_misc_accounts[type] = v;
        // Set only for a real group; an account of the deal leaves this flag alone.
        cmop->cmo_has_group_misc_accounts = 1;
    }
    if (reading_cdi(cmop)) {
        // The group record keeps the base-file copy for group 0 too, so a deal account read in the
        // CDI is stored both here and in cmo_misc_accounts_cdi.
        gp->group_misc_accounts_cdi[type] = v;
        if (g == 0) cmop->cmo_misc_accounts_cdi[type] = v;
    }
}

void pars_wdbalint_shortfall(CMO *cmop)
{
    CLASS *classp = named_class(cmop);
    if (!classp) return;
    const double amt = pars_dbl(cmop);
    // The class keeps the whole amount even when it has no blocks to spread it over.
    classp->class_wdbalint_shortfall_amt = amt;
    const int n = classp->class_nblocks;
    if (n <= 0 || !classp->class_vblkp) return;
    double sum = 0;
    for (int i = 0; i < n; i++)
        if (classp->class_vblkp[i]) sum += classp->class_vblkp[i]->pb_balance;
    for (int i = 0; i < n; i++) {
        BLOCK *blkp = classp->class_vblkp[i];
        // Blocks share the amount by balance: balances 300 and 100 with an amount of 40 get 30 and
        // 10. When the balances add up to 0 the division is impossible, and each of two blocks
        // gets an even 20. The share replaces what the slot held, so reading the record again does
        // not add up.
        if (blkp) blkp->pb_accum_shortfall[WDBALINT_SLOT] = sum > 0 ? blkp->pb_balance / sum * amt : amt / n;
    }
}

/* The group's vector of a GP_ or MB_ type of collat_cf_type_list, NULL when
** it is not made to the deal's vector length (its history slots would lie
** past its end). */
double *group_cf_vector(CMO *cmop, GROUP *gp, int type)
{
    // Both tables follow collat_cf_type_list: type 1 is group_vbondvals, type 6 is mb_vprincipal
    // and type 20 is mb_voptimalinterest.
    static double *GROUP::*const group_vects[] = {&GROUP::group_vbondvals, &GROUP::group_vexcessintcash,
                                                  &GROUP::group_vservcash, &GROUP::group_vnegam,
                                                  &GROUP::group_vdraws};
    static double *MB::*const mb_vects[] = {
        &MB::mb_vprincipal,      &MB::mb_vinterest,       &MB::mb_vcashflow,      &MB::mb_vbalance,
        &MB::mb_vschedprincipal, &MB::mb_vlossprincipal,  &MB::mb_vrecovprincipal, &MB::mb_vlossinterest,
        &MB::mb_vprepaypenalty,  &MB::mb_vprepaypenalty_points, &MB::mb_vdraws,  &MB::mb_vservfeeamt,
        &MB::mb_vdefaultamt,     &MB::mb_vdeferint,       &MB::mb_voptimalinterest};
    const int m = cmop->cmo_max_cf_vectsize > 0 ? cmop->cmo_max_cf_vectsize : 0;
    if (type >= 1 && type <= 5)
        return gp->group_nvect >= m + HISTORY_EXTRA ? gp->*group_vects[type - 1] : nullptr;
    if (type >= 6 && type <= CF_OPTIMALINTEREST)
        return gp->group_mb.mb_nper >= m ? gp->group_mb.*mb_vects[type - 6] : nullptr;
    return nullptr;
}

/* The vector a COLLAT_CF entry fills, NULL when it does not exist. */
double *collat_cf_target(CMO *cmop, GROUP *gp, int type)
{
    if (type == CF_DEFINEVAR) {
        const int varno = cm_pars_varname2(cmop, 1, 0, 0);
        // A name that is no #var gives a negative number, which must not reach the lookup; it ends
        // in the same error as a #var of another kind.
        DEFINEVAR *dvp = varno >= 0 ? cm_definevarp_from_bucketno(cmop, varno, nullptr, nullptr) : nullptr;
        if (!dvp || dvp->dv_kind != DV_KIND_COLLAT) {
            const SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno);
            fatal(cmop, cmopars_fmt("%s must be a define COLLAT #var", ep && ep->symvar_name ? ep->symvar_name : ""));
            return nullptr;
        }
        // One #var has two separate histories, and the word WAVG_BASIS after its name selects the
        // second. Each is made when first named.
        return alloc_history(cmop,
                             pars_maybe_word(cmop, "WAVG_BASIS") ? &dvp->definevar_collat_cf_wavg_basis
                                                                 : &dvp->definevar_collat_cf);
    }
    if (type == CF_OPTIMALINTEREST) {
        // The request is recorded on the top deal, or on this deal when it has none above it.
        CMO *topp = cm_thread_get_matriarch_cmop(cmop);
        if (!topp) topp = cmop;
        topp->cmo_want_optimal_interest = 1;
        // These vectors are made on demand and before the lookup below, which would otherwise
        // return NULL for this type.
        if (!gp->group_mb.mb_voptimalinterest) cmomb_alloc_free_optimalinterest_vects(cmop, 1);
    }
    return group_cf_vector(cmop, gp, type);
}

void pars_collat_cf(CMO *cmop)
{
    const int g = cm_pars_maybe_group(cmop);
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (!gp) return;
    cmop->cmo_has_collat_cf = 1;
    // Decides only whether numbers are stored. They are parsed in any case, since the cursor has
    // to reach the next type of the record.
    const bool store = cmopars_reading_latest_update(cmop);
    const int depth = history_depth(cmop);
    while (pars_data_remains(cmop)) {
        const int type = pars_ith_name_from_list2(cmop, collat_cf_type_list, 0, 0, MATCH_WORD, -1);
        if (type < 0) {
            fatal(cmop, "Not a valid keyword");
            // The rest of the record is given up, because the cursor is not at a known entry.
            return;
        }
        double *vp = collat_cf_target(cmop, gp, type);
        // A missing vector does not stop the record: its values are read and dropped, with a
        // message only above checking level 0.
        if (!vp && cmopars_errlevel(cmop) > 0)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("MISCVAR vector %s not malloced", collat_cf_type_list[type]).c_str());
        pars_exact_char(cmop, '[');
        const int64_t n = pars_longint(cmop);
        pars_exact_char(cmop, ']');
        for (int64_t i = 0; i < n; i++) {
            const double v = pars_dbl(cmop);
            // The count in brackets may exceed the depth; the surplus is read but not stored. With
            // a vector size of 480 the first value goes to slot 485 and the third to 487.
            if (store && vp && i < depth) vp[cmop->cmo_max_cf_vectsize + HISTORY_OFFSET + i] = v == 0 ? kGivenZero : v;
        }
    }
}

void pars_py_basis(CMO *cmop)
{
    char name[CMO_NAME_FIELD_SIZE * 4] = {0};
    cm_pars_trname(cmop, name);
    const int trno = get_tranche_int_choice(cmop, name);
    // An unknown tranche name is passed over without a message, and the amounts after it stay
    // unread.
    if (trno < 0) return;
    TRANCHE *trp = cmo_trancheno_p(cmop, trno);
    if (!trp) {
        fatal(cmop, cmopars_fmt("can't find TRANCHE# %d ", trno));
        return;
    }
    const double v = pars_dbl(cmop);
    trp->t_py_basis_amt = v;
    trp->t_dist[PY_BASIS_ITEM] = v;
    // Leaving out PREV resets the previous amount to 0 rather than keeping the earlier one.
    trp->t_py_basis_prev = pars_maybe_word(cmop, "PREV") ? pars_dbl(cmop) : 0;
}

void pars_stl_account(CMO *cmop)
{
    const int which = pars_ith_name_from_list2(cmop, miscvar_stl_account_names, 0, 0, MATCH_WORD, -1);
    if (which < 0) {
        fatal(cmop, "Not a valid keyword");
        return;
    }
    GROUP *gp = cm_groupp_or_die(cmop, cm_pars_maybe_group(cmop));
    if (!gp) return;
    const double v = pars_dbl(cmop);
    // The base file and the latest update set the account; the value of any other update is read
    // and dropped.
    if (reading_cdi(cmop) || cmopars_reading_latest_update(cmop)) {
        gp->group_stl_accounts[which] = v;
        cmop->cmo_has_stl_accounts = 1;
    }
}

/* Amounts and #var values by position. */
void pars_positional(CMO *cmop)
{
    // Takes the base-file value of the third and fourth amounts, which have no CDI field of their
    // own.
    double dropped = 0;
    if (!pars_data_remains(cmop)) return;
    // The returned number goes to the live total as well, so a base file sets both copies. The
    // second amount below differs: a base file sets only cmo_misc_amt2_cdi.
    cmop->cmo_misc_accounts[ACCOUNT_TOTAL] =
        cm_pars_cdi_cdu_dbl(cmop, &cmop->cmo_misc_accounts_cdi[ACCOUNT_TOTAL], &cmop->cmo_misc_accounts[ACCOUNT_TOTAL]);
    if (!pars_data_remains(cmop)) return;
    cm_pars_cdi_cdu_dbl(cmop, &cmop->cmo_misc_amt2_cdi, &cmop->cmo_misc_amt2);
    if (!pars_data_remains(cmop)) return;
    cm_pars_cdi_cdu_dbl(cmop, &dropped, &cmop->cmo_misc_amt3);
    if (!pars_data_remains(cmop)) return;
    cm_pars_cdi_cdu_dbl(cmop, &dropped, &cmop->cmo_misc_amt4);
    if (!pars_data_remains(cmop)) return;
    // The fifth number is not kept, but it must be read so that the #var values after it line up.
    pars_dbl(cmop);
    for (int slot = 0; slot < cmop->cmo_n_definevars && pars_data_remains(cmop); slot++) {
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, slot);
        // A skipped slot uses up no number. With slots #A, X and #B, the values 5 and 7 go to #A
        // and #B.
        if (!ep || !ep->symvar_name || ep->symvar_name[0] != '#') continue;
        read_symvar_value(cmop, ep);
    }
}

} // namespace

double cm_pars_cdi_cdu_dbl(CMO *cmop, double *cdip, double *cdup)
{
    const double v = pars_dbl(cmop);
    double *dstp = reading_cdi(cmop) ? cdip : cdup;
    // Either target may be NULL when the caller has no place for that copy; the number is returned
    // all the same.
    if (dstp) *dstp = v;
    return v;
}

double cm_fill_export_val_for_cdu(CMO *cmop, DEFINEVAR *dvp, int64_t cdu_date, double value)
{
    // For a #var of another kind the value comes back unchanged, kAskStored included.
    if (!dvp || dvp->dv_kind != DV_KIND_EXPORT) return value;
    if (!dvp->definevar_export_vals)
        dvp->definevar_export_vals = (double *)norvasys_sizemalloc_exact((int64_t)DV_EXPORT_NPER * (int64_t)sizeof(double),
                                                                        cmopars_sysp(cmop), nullptr);
    // Update dates start at 1, so the 0 passed while the base file is read makes the vector but
    // fills no period.
    if (cdu_date < 1) return value;
    const int period = cm_deal_paydate_to_curper(cmop, cm_cdu_date_to_deal_paydate(cmop, cdu_date));
    if (period < 0 || period >= DV_EXPORT_NPER) {
        /* The vector has one slot per period 0 .. 1236: a period outside
        ** them is reported, never stored. */
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("EXPORT #var %s: period %d of update date %lld is outside 0 to %d",
                                          dvp->dv_varname ? dvp->dv_varname : "", period, (long long)cdu_date,
                                          DV_EXPORT_NPER - 1)
                                  .c_str());
        // A query outside the range answers 0, so that kAskStored never comes back as if it were a
        // value.
        return value == kAskStored ? 0 : value;
    }
    double &slot = dvp->definevar_export_vals[period];
    if (value == kAskStored) return slot;
    slot = value == 0 ? kGivenZero : value;
    return slot;
}

void cm_pars_miscvars(CMO *cmop)
{
    /* A #var that exists takes the value. */
    const int varno = cm_pars_varname2(cmop, 0, 0, 0);
    // The #var test comes first, then the placeholder, then the keywords; only what matches none
    // of them is read by position.
    if (varno >= 0) {
        SYMVAR_INFO *ep = cm_symvar_entry(cmop, varno);
        if (!ep) return;
        read_symvar_value(cmop, ep);
        DEFINEVAR *dvp = cm_definevarp_from_bucketno(cmop, varno, nullptr, nullptr);
        if (dvp && dvp->dv_kind == DV_KIND_EXPORT)
            cm_fill_export_val_for_cdu(cmop, dvp, reading_cdi(cmop) ? 0 : cmop->cmo_pars_cdu_date, ep->symvar_value);
        // The constant value is refreshed only while dv_n_slots is not negative.
        if (dvp && dvp->dv_n_slots >= 0) dvp->dv_const_value = ep->symvar_value;
        return;
    }
    /* An unknown #var or a placeholder. */
    const char c = *cmopars_skip_space(cmop);
    if (c == '#' || c == '?') return;

    switch (pars_ith_name_from_list2(cmop, miscvars_keylist, 0, 0, MATCH_PREFIX_TOKEN, -1)) {
    case KEY_ACCOUNT: pars_account(cmop); return;
    // Accepted without reading or storing anything.
    case KEY_RESERVE: return;
    case KEY_INTSHORT: fatal(cmop, "CMOPARS: syntax for interest shortfall has changed"); return;
    case KEY_ALLOC:
        if (CLASS *classp = named_class(cmop)) classp->class_alloc_shortfall_amt = pars_dbl(cmop);
        return;
    case KEY_WDBALINT: pars_wdbalint_shortfall(cmop); return;
    case KEY_COLLAT_CF: pars_collat_cf(cmop); return;
    case KEY_PY_BASIS: pars_py_basis(cmop); return;
    case KEY_STL: pars_stl_account(cmop); return;
    default: pars_positional(cmop); return;
    }
}

void cm_pars_cdu_variance(CMO *cmop)
{
    cmop->cmo_cdu_variance = pars_dbl(cmop);
    const int qa = pars_ith_name_from_list2(cmop, cduqa_type_list, 0, 0, MATCH_WORD, -1);
    // Without one of the listed words the type set earlier stays.
    if (qa >= 0) cmop->cmo_cduqa_type = (signed char)qa;
    // The tranche name and its percentage are parsed to get past them, but neither is kept.
    if (pars_maybe_word(cmop, "MAX_TRANCHE_PCT")) {
        char name[CMO_NAME_FIELD_SIZE * 4] = {0};
        cm_pars_trname(cmop, name);
        pars_dbl(cmop);
    }
}
