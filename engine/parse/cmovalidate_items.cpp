/*
** Checks after parsing of expenses, optional redemptions and exchanges.
** A deal that declares none of them passes each check untouched.
*/
#include "engine/parse/cmovalidate_items.h"

#include <cstring>
#include <string>

#include "engine/parse/cmocollat_later.h"
#include "engine/parse/cmodeal_forms.h"
#include "engine/parse/cmodeclare.h"
#include "engine/parse/cmoexpense.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoutil.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

enum { CLASS_DISTRIB_ROOTLIST = 4 };

bool root_distributes_by_rootlist(const CMO *cmop)
{
    // A deal without a root class counts as not ROOT_LIST.
    return cmop->cmo_root_classp && cmop->cmo_root_classp->class_distrib_class == CLASS_DISTRIB_ROOTLIST;
}

} // namespace

// Where an expense may stand depends on the deal: group number 0 means deal level and is refused
// under ROOT_LIST, while any other number needs ROOT_LIST. A zero exp_pmtcalc marks an expense
// that was mentioned but not defined.
void cm_validate_expenses(CMO *cmop)
{
    const bool rootlist = root_distributes_by_rootlist(cmop);
    for (EXPENSE *expp = cmop->cmo_first_expp; expp; expp = expp->exp_next) {
        const char *name = cm_longname(expp->exp_name);
        if (expp->exp_pmtcalc == 0) fatal(cmop, cmopars_fmt("EXPENSE \"%s\" used but not fully defined", name));
        if (expp->exp_groupno == 0) {
            if (rootlist) fatal(cmop, cmopars_fmt("ROOT_LIST deal can't have deal level expenses (\"%s\")", name));
            continue;
        }
        if (!rootlist) fatal(cmop, cmopars_fmt("Group level expenses only allowed in ROOT_LIST deals (\"%s\")", name));
        if (cmop->cmo_root_group_kind == 5) {
            /* The group's super-groups come with the group tree's finalisation. */
            cm_not_yet_supported(cmop, "cm_validate_expenses", "group expenses under a ROOT_LIST group");
        }
        // Groups run from 1 to the root class's number of subclasses: with three, group 4 is
        // refused. The root class can be read without a null check because rootlist is false when
        // there is none.
        if (expp->exp_groupno < 1 || expp->exp_groupno > cmop->cmo_root_classp->class_n_subclasses)
            fatal(cmop, cmopars_fmt("Group level expenses only allowed for ROOT_LIST groups (\"%s\")", name));
    }
}

void cm_validate_exchanges(CMO *cmop)
{
    if (cmop->cmo_parent_cmop) return;
    // Stands before the level test, so a deal with exchange declarations stops here at every error
    // level.
    if (cmop->cmo_exchanges) cm_not_yet_supported(cmop, "cm_validate_exchanges", "DEFINE EXCHANGE");
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS) return;
    /* No exchange names a tranche: an EXCHANGE tranche with a full CUSIP
    ** is one that should have been named. */
    for (int i = 0; i < cmop->cmo_vtranches_n; i++) {
        // Empty slots in the vector, or no vector at all, are passed over.
        const TRANCHE *trp = cmop->cmo_vtranches ? cmop->cmo_vtranches[i] : nullptr;
        if (!trp || trp->t_kind != TRANCHE_KIND_EXCHANGE) continue;
        // Only a CUSIP of exactly nine characters counts as full. Modeling tranches are exempt,
        // whether by role here or by type word on the next line.
        if (strlen(trp->t_cusip) != 9 || trp->t_role == TRANCHE_ROLE_MODELING_EXCHANGE) continue;
        if (trp->t_type && strstr(trp->t_type, "MODELING")) continue;
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_SERIOUS,
            cmopars_fmt("EXCHANGE tranche %s is not defined in EXCHANGE", cm_longname(trp->t_name)).c_str());
    }
}
