/*
** Special payment-rule sections: DEFINE PAYRULE_SECTION_LAST_PAYRULES and
** PAYRULE_SECTION_NON_PAYMONTH name the sections whose rules run last in a
** period and in months without a payment, and may carry their rules in
** braces on the records that follow; OBSOLETE_PAYRULE_SECTIONS lists
** sections no longer used, which may name neither special section.
**
** Also the copy of a shifting-interest rule's entry for a further group.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/load/cmorecords.h"

namespace {

void fatal(CMO *cmop, const char *msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg, "", ""); }

/* A section name into *fieldp (the earlier one released); its rules when
** "=" follows. */
void section_name(CMO *cmop, char **fieldp)
{
    norvasys_free(*fieldp, 0, cmopars_sysp(cmop), nullptr);
    *fieldp = nullptr;
    *fieldp = pars_string2(cmop, '"');
    cm_validate_obsolete_payrule_section_names(cmop);
    if (pars_maybe_char(cmop, '=')) cm_pars_paysect_rules(cmop, *fieldp);
}

} // namespace

void cm_pars_define_last_payrules_section(CMO *cmop) { section_name(cmop, &cmop->cmo_last_payrules_section); }

void cm_pars_define_non_paymonth_section(CMO *cmop)
{
    if (!cmop->cmo_non_paymonth_section && cmop->cmo_tranche_record_seen)
        fatal(cmop, "DEFINE PAYRULE_SECTION_NON_PAYMONTH must be placed before first tranche/block definition");
    section_name(cmop, &cmop->cmo_non_paymonth_section);
}

void cm_pars_define_obsolete_payrule_sections(CMO *cmop)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    do {
        if (cmop->cmo_n_obsolete_payrule_sections >= cmop->cmo_obsolete_payrule_sections_cap) {
            const int cap = cmop->cmo_obsolete_payrule_sections_cap ? 2 * cmop->cmo_obsolete_payrule_sections_cap : 10;
            auto *v = (char **)norvasys_sizemalloc_exact(cap * (int64_t)sizeof(char *), sysp, nullptr);
            if (cmop->cmo_n_obsolete_payrule_sections)
                memcpy(v, cmop->cmo_obsolete_payrule_sections, cmop->cmo_n_obsolete_payrule_sections * sizeof(char *));
            norvasys_free(cmop->cmo_obsolete_payrule_sections, 0, sysp, nullptr);
            cmop->cmo_obsolete_payrule_sections = v;
            cmop->cmo_obsolete_payrule_sections_cap = cap;
        }
        char *name = pars_string2(cmop, '"');
        cmop->cmo_obsolete_payrule_sections[cmop->cmo_n_obsolete_payrule_sections++] = name;
    } while (pars_maybe_char(cmop, ','));
    cm_validate_obsolete_payrule_section_names(cmop);
}

void cm_validate_obsolete_payrule_section_names(CMO *cmop)
{
    if (!cmop->cmo_last_payrules_section && !cmop->cmo_non_paymonth_section) return;
    for (int i = 0; cmop->cmo_obsolete_payrule_sections && i < cmop->cmo_n_obsolete_payrule_sections; i++) {
        const char *name = cmop->cmo_obsolete_payrule_sections[i];
        if (cmop->cmo_last_payrules_section && strcmp(name, cmop->cmo_last_payrules_section) == 0)
            fatal(cmop, "PAYRULE_SECTION_LAST_PAYRULES name can't be in OBSOLETE_PAYRULE_SECTIONS list");
        if (cmop->cmo_non_paymonth_section && strcmp(name, cmop->cmo_non_paymonth_section) == 0)
            fatal(cmop, "PAYRULE_SECTION_NON_PAYMONTH name can't be in OBSOLETE_PAYRULE_SECTIONS list");
    }
}

/* The rules join the deal's payment rules under the section name, whether
** the payment-rule part of the deal text is being read or not. */
void cm_pars_paysect_rules(CMO *cmop, const char *section)
{
    if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) {
        pars_exact_char(cmop, '{');
        return;
    }
    pars_exact_char(cmop, '{');
    cm_pars_rules(cmop, nullptr, 0, section);
    pars_exact_char(cmop, '}');
}

PAY_RULE_PART *duplicate_pr_shiftint(CMO *cmop, PAY_RULE *prp, PAY_RULE_PART *partp)
{
    PAY_RULE_PART *newp = cm_new_rule_part(cmop, &prp->pr_calc);
    newp->prp_classno = partp->prp_classno;
    newp->prp_groupno = partp->prp_groupno;
    newp->prp_shiftint_kind = partp->prp_shiftint_kind;
    newp->prp_shiftint_state = 1;
    newp->prp_var = -1;
    newp->prp_calc_varno = -1;
    return newp;
}
