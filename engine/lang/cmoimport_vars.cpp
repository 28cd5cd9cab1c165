/*
** Imported and exported define variables: binding a deal's IMPORT
** variables to the EXPORT variables of its child deals, the graded checks
** of the deal's variable names, and the CRR of a CPR and a CDR.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/clock/cmoclock_child.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

// Ties a deal's IMPORT variables to EXPORT variables of its child deals and runs graded checks
// over the declaration list. cm_setup_import_symvars walks the list; for an IMPORT it takes the
// given child entry or has import_entry search for one, and bind then links the two. A bound
// variable keeps pointing at the child's formula and value vector, so the child has to outlive the
// binding. The child's names and declarations must be read before that, since bind looks in both.
// The CRR arithmetic at the end stands apart and uses no deal data.
enum { KIND_COLLAT = 2, KIND_EXPORT = 5, KIND_IMPORT = 6 };

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

bool may_stay_unbound(CMO *cmop, const char *child)
{
    // The first test is needed because a date of 0 would otherwise compare as earlier than the
    // latest update and count as paid down.
    const bool paid = cmop->cmo_paiddown_date && cmop->cmo_paiddown_date <= cmop->cmo_latest_cdu_date;
    return cmop->cmo_children_not_parsed || paid || cmop->cmo_single_tranche_only ||
           cm_is_child_skipped_by_override_asset_parse_fcn(cmop, child) ||
           cmop->cmo_seek_cdi_collat_assumption == 2 || cmop->cmo_seek_cdi_collat_assumption == 3;
}

/* A COLLAT variable is walked for the names it reads; one that nothing
** reads is reported. */
void check_collat_used(CMO *cmop, const DEFINEVAR *dvp)
{
    if (dvp->dv_kind != KIND_COLLAT || !dvp->dv_formula || cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    // The walk reports through these two fields of the deal record, so they are cleared first; the
    // found field is cleared again afterwards so that nothing from this walk stays behind.
    cmop->cmo_symbl_check_list = nullptr;
    cmop->cmo_symbl_check_found = nullptr;
    cm_symbl_check_in_expr(cmop, 3, dvp->dv_formula);
    cmop->cmo_symbl_check_found = nullptr;
    const SYMVAR_INFO *vp = cm_symvar_entry(cmop, dvp->dv_varno);
    if ((vp && vp->symvar_referenced) || cmop->cmo_to_qelm_deal_paid_down_date != 0) return;
    // At levels up to 19 the unused variable is reported only when the closing schedule case is 8;
    // above 19 it is reported in either case.
    if (cmopars_errlevel(cmop) <= 19 && cmop->cmo_closing_sched_case != 8) return;
    char msg[600];
    snprintf(msg, sizeof msg, "For deal %.200s DEFINE COLLAT variable %s calculated, but never used ", cmop->cmo_dealname,
             dvp->dv_varname ? dvp->dv_varname : "");
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, msg);
}

void check_name(CMO *cmop, const DEFINEVAR *dvp)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED || !dvp->dv_varname || !strchr(dvp->dv_varname, '"')) return;
    CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
    if (!check.active()) return;
    char msg[600];
    snprintf(msg, sizeof msg, "For deal %.200s quote should not be used in DEFINE variable name %s ", cmop->cmo_dealname,
             dvp->dv_varname);
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, msg);
}

/* The entry of the child an IMPORT names, searched over the list. */
DEALREF *import_entry(CMO *cmop, const char *child, bool unbound_ok)
{
    // An entry of the right name but without a child deal does not end the search, so a later
    // entry of the same name can still supply one. NULL leaves it to the caller to decide whether
    // a missing child is fatal.
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        if (r->dr_inactive || strcmp(r->dr_dealname, child) != 0) continue;
        // The finding concerns an entry marked for IMPORT but not for collateral. It has no
        // influence on which entry is returned.
        if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && (r->dr_kinds & DEALREF_KIND_IMPORT) &&
            !(r->dr_kinds & DEALREF_KIND_COLLAT) && !unbound_ok &&
            !(cmop->cmo_alteroptp && cmop->cmo_alteroptp->alto_keep_duplicated_reremics)) {
            CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
            if (check.active()) {
                char msg[600];
                snprintf(msg, sizeof msg,
                         "Deal \"%s\" referenced in define IMPORT #var of deal \"%s\", but not in collateral ", child,
                         cmop->cmo_dealname);
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, msg);
            }
        }
        if (r->dr_child) return r;
    }
    return nullptr;
}

void bind(CMO *cmop, DEFINEVAR *dvp, DEALREF *refp, CMO *childp)
{
    char msg[800];
    // A group number given in the declaration wins; only 0 is replaced, by the group of the first
    // parent pip.
    if (refp->dr_parent_pips[0] && dvp->dv_groupno == 0) dvp->dv_groupno = refp->dr_parent_pips[0]->pi_groupno;
    int varno = -1;
    // The position in the child's name table is the variable number, and the same number then
    // finds the declaration through dv_varno.
    for (int i = 0; i < childp->cmo_n_definevars; ++i)
        if (childp->cmo_definevar_names && childp->cmo_definevar_names[i] &&
            strcmp(childp->cmo_definevar_names[i], dvp->dv_import_varname) == 0) {
            varno = i;
            break;
        }
    if (varno < 0) {
        snprintf(msg, sizeof msg,
                 "Symvar \"%s\" referenced in define IMPORT #var of deal \"%s\", but not defined in deal \"%s\"",
                 dvp->dv_import_varname, cmop->cmo_dealname, childp->cmo_dealname);
        return fatal(cmop, msg);
    }
    DEFINEVAR *cvp = childp->cmo_first_definevarp;
    while (cvp && cvp->dv_varno != varno) cvp = cvp->dv_next;
    // A name can have a number and yet no declaration record, so a NULL here gets the same message
    // as a declaration of another kind.
    if (!cvp || cvp->dv_kind != KIND_EXPORT) {
        snprintf(msg, sizeof msg,
                 "Symvar \"%s\" referenced in define IMPORT #var of deal \"%s\", but not defined as EXPORT in deal \"%s\"",
                 dvp->dv_import_varname, cmop->cmo_dealname, childp->cmo_dealname);
        return fatal(cmop, msg);
    }
    dvp->dv_import_expr = cvp->dv_formula;
    /* The child's values by period, which its run writes; made here when the
    ** child has none yet, so that the run keeps this vector. */
    if (!cvp->definevar_export_vals)
        cvp->definevar_export_vals = (double *)norvasys_sizemalloc_exact((int64_t)DV_EXPORT_NPER * (int64_t)sizeof(double),
                                                                        cmopars_sysp(childp), nullptr);
    // Both deals now share one vector of DV_EXPORT_NPER values that belongs to the child.
    // Replacing it in the child later would leave this pointer behind, which is why it is made
    // before the link.
    dvp->dv_import_values = cvp->definevar_export_vals;
    dvp->dv_import_per_offset = cmo_diff_curper_to_child(cmop, childp);
    dvp->dv_import_cmop = childp;
    /* The child's values as the variable's own until it is evaluated. */
    const SYMVAR_INFO *from = cm_symvar_entry(childp, varno);
    if (SYMVAR_INFO *to = cm_symvar_entry(cmop, dvp->dv_varno); from && to) {
        to->symvar_value = from->symvar_value;
        to->symvar_init_value = from->symvar_init_value;
        to->symvar_cdi_value = from->symvar_cdi_value;
        to->symvar_cdu_value = from->symvar_cdu_value;
    }
    // Set last, once the link is complete: 2 when this deal is the child's direct parent, 3 when
    // the importing deal is another one.
    childp->cmo_export_state = childp->cmo_parent_cmop == cmop ? 2 : 3;
}

} // namespace

// With refp given, only the IMPORTs that name that deal are bound; with NULL each IMPORT has its
// child searched for by name.
void cm_setup_import_symvars(CMO *cmop, DEALREF *refp)
{
    const bool imports = (cmop->cmo_dealref_kinds & DEALREF_KIND_IMPORT) != 0;
    // Without imports the walk serves only the name checks, and those do nothing below the
    // extended level.
    if (!imports && cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    for (DEFINEVAR *dvp = cmop->cmo_first_definevarp; dvp; dvp = dvp->dv_next) {
        if (dvp->dv_kind == KIND_IMPORT && dvp->dv_import_deal) {
            // This also passes over the name checks for an IMPORT of some other deal.
            if (refp && strcmp(dvp->dv_import_deal, refp->dr_dealname) != 0) continue;
            const bool unbound_ok = may_stay_unbound(cmop, dvp->dv_import_deal);
            DEALREF *r = refp ? refp : import_entry(cmop, dvp->dv_import_deal, unbound_ok);
            CMO *childp = r ? r->dr_child : nullptr;
            if (!childp) {
                // The link fields are cleared so that the variable does not keep an expression or
                // a deal from an earlier binding.
                if (unbound_ok) {
                    dvp->dv_import_expr = nullptr;
                    dvp->dv_import_cmop = nullptr;
                    dvp->dv_import_per_offset = 0;
                    continue;
                }
                char msg[600];
                snprintf(msg, sizeof msg,
                         "Deal \"%s\" referenced in define IMPORT #var of deal \"%s\", but not in collat or DEFINE DEALREF ",
                         dvp->dv_import_deal, cmop->cmo_dealname);
                fatal(cmop, msg);
            }
            bind(cmop, dvp, r, childp);
        }
        check_collat_used(cmop, dvp);
        check_name(cmop, dvp);
    }
}

// Does nothing; the link between the two sides is made from the importing deal, in bind.
void cm_handle_export_definevars(CMO *) {}

// Turns both yearly percentages into per-period survival factors p and d, takes the default part
// (1 - d) out of the total (1 - p), and compounds what is left over nper periods. With nper 1, cpr
// 10 and cdr 4: p = 0.90, d = 0.96, x = 0.94, result 6. With nper 12 the same rates give about
// 6.23. nper has to be positive.
double cm_calc_crr_from_cpr_cdr(CMO *, int nper, double cpr, double cdr)
{
    auto power = [](double base, double e) { return std::exp(std::log(base) * e); };
    const double n = nper;
    const double pb = 1.0 - cpr / 100.0;
    const double db = 1.0 - cdr / 100.0;
    // The power is computed through a logarithm, which needs a base above 0; a rate of 100 or more
    // therefore gives a factor of 0 directly.
    const double p = pb > 0.0 ? power(pb, 1.0 / n) : 0.0;
    const double d = db > 0.0 ? power(db, 1.0 / n) : 0.0;
    const double x = p + 1.0 - d;
    // With cpr 100 and cdr 0, p is 0 and d is 1, so x is 0 and the result is 100 without taking a
    // logarithm.
    return x > 0.0 ? (1.0 - power(x, n)) * 100.0 : 100.0;
}
