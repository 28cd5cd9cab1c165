/*
** Name-to-number lookups: deal objects found by name.
**
** A name of at most 20 characters is compared with each object's name
** field as a string (for a long name that is its short form); a longer name
** is compared with the whole name behind the field. The first match wins.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmoutil.h"

namespace {

bool name_matches(const char *field, const char *name, size_t name_len)
{
    if (name_len <= CMO_NAME_MAX_LEN) return field[0] == name[0] && strcmp(field, name) == 0;
    return strcmp(cm_longname(field), name) == 0;
}

TRANCHE *find_tranche(CMO *cmop, const char *name)
{
    const size_t n = strlen(name);
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (name_matches(trp->t_name, name, n)) return trp;
    return nullptr;
}

bool all_digits(const char *s)
{
    if (!*s) return false;
    for (; *s; s++)
        if (!isdigit((unsigned char)*s)) return false;
    return true;
}

enum { LOOKUP_NO_NAME = -1001, LOOKUP_UNKNOWN = -1002 };

/* Lookups that come with the rest of the name-to-number services: they
** raise, and answer "not found" should the raise return. */
void lookup_not_supported(CMO *cmop, const char *fcn)
{
    std::string msg = std::string(fcn) + ": not yet supported";
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}

} // namespace

TRANCHE *get_tranche_trp_choice(CMO *cmop, const char *name)
{
    if (!name) return nullptr;
    return find_tranche(cmop, name);
}

int get_tranche_int_choice(CMO *cmop, char *name)
{
    if (!name) return LOOKUP_NO_NAME;
    if (cmop->cmo_pars_err_class) return LOOKUP_UNKNOWN; /* the deal has recorded an error */
    while (cmopars_is_space((unsigned char)*name)) name++;
    if (!*name || *name == '*') return LOOKUP_NO_NAME;
    for (char *p = name; *p; p++) *p = (char)toupper((unsigned char)*p);
    for (size_t n = strlen(name); n > 0 && cmopars_is_space((unsigned char)name[n - 1]); n--) name[n - 1] = '\0';

    if (TRANCHE *trp = find_tranche(cmop, name)) return trp->t_trancheno;

    /* COLLAT_n: the collateral tranche named after group n. */
    if (strlen(name) >= 8 && strncmp(name, "COLLAT_", 7) == 0) {
        if (!all_digits(name + 7)) return LOOKUP_UNKNOWN;
        const long n = strtol(name + 7, nullptr, 10);
        if (n >= 0 && n <= cmop->cmo_max_groupno && cmop->cmo_vgroupp && cmop->cmo_vgroupp[n]) {
            const char *gname = cm_longname(cmop->cmo_vgroupp[n]->group_name);
            if (gname[0] && !all_digits(gname)) {
                std::string alt = std::string("COLLAT_") + gname;
                if (alt != name)
                    if (TRANCHE *trp = find_tranche(cmop, alt.c_str())) return trp->t_trancheno;
            }
        }
    }
    if (strcmp(name, "RESID") == 0) return 0;
    return LOOKUP_UNKNOWN;
}

CLASS *get_class_classp_choice(CMO *cmop, const char *)
{
    lookup_not_supported(cmop, "get_class_classp_choice");
    return nullptr;
}

CREDIT_ENHANCEMENT *get_credit_credp_choice(CMO *cmop, const char *)
{
    lookup_not_supported(cmop, "get_credit_credp_choice");
    return nullptr;
}

int get_group_int_choice(CMO *cmop, const char *)
{
    lookup_not_supported(cmop, "get_group_int_choice");
    return -1;
}

int get_sched_int_choice(CMO *cmop, const char *)
{
    lookup_not_supported(cmop, "get_sched_int_choice");
    return LOOKUP_UNKNOWN;
}
