/*
** Waterfall ledgers: DEFINE WTR_LEDGER gives a ledger name to a collateral
** group's collections, a class of the class tree, a sub-account or a
** notional amount; the waterfall report and the payment rules find ledgers
** by entity with cm_get_ledger_p.
**
** A CLASS ledger standing for a group (the root class, or a direct child of
** a ROOTLIST root) gets a companion COLLECTION ledger of the same name for
** that group, unless the group has a ledger already.
*/
#include <cstring>
#include <string>

#include "engine/records/cmoentity_name.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_vect.h"

const char *const ledger_entity_type_namelist[] = {"COLLECTION", "CLASS", "SUBACCOUNT", "NOTIONAL", nullptr};

namespace {

/* Distribution kinds of a class (codes of distrib_list). */
enum { DISTRIB_RULES = 3, DISTRIB_ROOTLIST = 4 };
enum { MATCH_WORD = 2 };

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

char *copy_text(CMO *cmop, const char *text) { return norvasys_cpymalloc(text, cmopars_sysp(cmop), nullptr); }

CLASS *pars_ledger_class(CMO *cmop) { return cm_pars_forms_class(cmop, "unknown class name \"%s\""); }

/* The group a CLASS ledger's class stands for, -1 none. */
int class_ledger_group(CMO *cmop, const CLASS *cp)
{
    const CLASS *root = cmop->cmo_root_classp;
    if (cp == root) return cmop->cmo_root_groupp ? cmop->cmo_root_groupp->group_no : 0;
    if (root->class_distrib_class != DISTRIB_ROOTLIST || root->class_n_subclasses < 1) return -1;
    for (int i = 0; i < root->class_n_subclasses; i++) {
        if (root->class_vsubp[i] != cp) continue;
        const GROUP *rgp = cmop->cmo_root_groupp;
        if (!rgp || cmop->cmo_root_group_kind != ROOT_GROUP_ROOT_LIST) return i + 1;
        /* A ROOT_LIST group names the group of each position; a position
        ** past its list stands for no group. */
        return i < rgp->group_nmembers && rgp->group_members ? rgp->group_members[i] : -1;
    }
    return -1;
}

/* The distribution checks of a CLASS ledger and its companion ledger. */
void class_ledger(CMO *cmop, WTR_LEDGER *lp, const CLASS *cp)
{
    const CLASS *root = cmop->cmo_root_classp;
    const char *name = cm_longname(cp->class_name);
    if (cp == root || (cp->class_parentp == root && root->class_distrib_class == DISTRIB_ROOTLIST)) {
        if (cp->class_distrib_class != DISTRIB_RULES && cp->class_distrib_class != DISTRIB_ROOTLIST)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  cmopars_fmt("ledger class \"%s\" must be DISTRB_CLASS RULES", name).c_str());
    } else {
        const CLASS *ap = cp->class_parentp;
        while (ap && ap->class_distrib_class != DISTRIB_RULES) ap = ap->class_parentp;
        if (!ap)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_MODERATE,
                cmopars_fmt("parent classes of ledger class \"%s\" must be DISTRB_CLASS RULES", name).c_str());
        return;
    }
    const int g = class_ledger_group(cmop, cp);
    if (g < 0 || cm_get_ledger_p(cmop, LEDGER_COLLECTION, g)) return;
    WTR_LEDGER *cop = cmopars_zalloc<WTR_LEDGER>(cmop);
    cop->ledger_name = copy_text(cmop, lp->ledger_name);
    cop->ledger_entity_type = LEDGER_COLLECTION;
    cop->ledger_entity_no = g;
    cop->ledger_companion = lp;
    cop->ledger_next = lp->ledger_next;
    lp->ledger_next = cop;
    lp->ledger_companion = cop;
}

void add_subaccount(CMO *cmop, WTR_LEDGER *classlp, WTR_LEDGER *lp)
{
    const int n = classlp->ledger_nsubaccounts;
    classlp->ledger_subaccounts = (WTR_LEDGER **)norvasys_extend_vect_loc(
        (void **)&classlp->ledger_subaccounts, n, n + 1, sizeof(WTR_LEDGER *), 4, cmopars_sysp(cmop), nullptr);
    classlp->ledger_subaccounts[n] = lp;
    classlp->ledger_nsubaccounts = n + 1;
    lp->ledger_class_ledger = classlp;
    lp->ledger_is_subaccount = 1;
    lp->ledger_inactive = 1; /* active only while its class ledger is split */
}

} // namespace

CLASS *cm_pars_forms_class(CMO *cmop, const char *unknown_fmt)
{
    char field[CMO_NAME_FIELD_SIZE] = {0};
    cm_pars_Xtrname(cmop, field);
    CLASS *classp = get_class_classp_choice(cmop, cm_longname(field));
    if (!classp) fatal(cmop, cmopars_fmt(unknown_fmt, cm_longname(field)));
    return classp;
}

WTR_LEDGER *cm_get_ledger_p(CMO *cmop, int entity_type, int entity_no)
{
    for (WTR_LEDGER *lp = cmop->cmo_ledgers; lp; lp = lp->ledger_next)
        if (lp->ledger_entity_type == entity_type && lp->ledger_entity_no == entity_no) return lp;
    return nullptr;
}

void cm_pars_define_wtr_ledger(CMO *cmop)
{
    WTR_LEDGER *lp = cmopars_zalloc<WTR_LEDGER>(cmop);
    /* Until its type is read the new ledger must match no look-up. */
    lp->ledger_entity_type = -1;
    cmopars_append(&cmop->cmo_ledgers, lp, &WTR_LEDGER::ledger_next);
    cm_pars_quoted_string(cmop, &lp->ledger_name, 0, 0, "WTR_LEDGER", "name");
    pars_exact_char(cmop, '=');
    const int type = pars_ith_name_from_list2(cmop, ledger_entity_type_namelist, 0, 1, MATCH_WORD, -1);
    std::string entity;
    switch (type) {
    case LEDGER_COLLECTION: {
        const int g = cm_pars_maybe_group(cmop);
        lp->ledger_entity_no = g;
        lp->ledger_entity_type = LEDGER_COLLECTION;
        entity = cm_entity_name(cmop, CMO_ENTITY_GROUP, g);
        break;
    }
    case LEDGER_NOTIONAL:
    case LEDGER_SUBACCOUNT: {
        const int slot = cm_pars_varname2(cmop, 1, 0, 1);
        const char *varname = cm_show_varname(cmop, slot);
        entity = varname ? varname : "";
        if (type == LEDGER_SUBACCOUNT) {
            pars_exact(cmop, "CLASS");
            const CLASS *cp = pars_ledger_class(cmop);
            WTR_LEDGER *classlp = cm_get_ledger_p(cmop, LEDGER_CLASS, cp->class_no);
            if (!classlp) fatal(cmop, cmopars_fmt("class \"%s\" must be a ledger class", cm_longname(cp->class_name)));
            add_subaccount(cmop, classlp, lp);
        }
        lp->ledger_entity_no = slot;
        lp->ledger_entity_type = type;
        break;
    }
    case LEDGER_CLASS: {
        const CLASS *cp = pars_ledger_class(cmop);
        if (!cmop->cmo_root_classp) fatal(cmop, "ledger class definition must come after class tree definition");
        lp->ledger_entity_no = cp->class_no;
        lp->ledger_entity_type = LEDGER_CLASS;
        entity = cm_longname(cp->class_name);
        class_ledger(cmop, lp, cp);
        break;
    }
    default: return; /* the keyword error was dropped */
    }
    const WTR_LEDGER *firstp = cm_get_ledger_p(cmop, lp->ledger_entity_type, lp->ledger_entity_no);
    if (firstp == lp || (firstp->ledger_name && lp->ledger_name && strcmp(firstp->ledger_name, lp->ledger_name) == 0)) return;
    fatal(cmop, cmopars_fmt("%s %s can't be associated with 2 ledgers: \"%s\" and \"%s\"", ledger_entity_type_namelist[type],
                            entity.c_str(), firstp->ledger_name, lp->ledger_name));
}

void cm_free_ledgers(CMO *cmop)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    while (WTR_LEDGER *lp = cmop->cmo_ledgers) {
        cmop->cmo_ledgers = lp->ledger_next;
        if (lp->ledger_name) norvasys_free(lp->ledger_name, 0, sysp, nullptr);
        if (lp->ledger_subaccounts)
            norvasys_extend_vect_loc((void **)&lp->ledger_subaccounts, lp->ledger_nsubaccounts, -1, sizeof(WTR_LEDGER *), 4,
                                     sysp, nullptr);
        norvasys_free(lp, sizeof(WTR_LEDGER), sysp, nullptr);
    }
}
