/*
** The index catalogue seen from a deal: the deal's records of the
** catalogue's indexes (names, full names, the history flag of the standard
** indexes), the fall-back on the UNKNOWN index's initial value, and the
** entry points that add extended indexes or read INDEXES.IDL. The
** catalogue holds the 26 built-in indexes (made with the environment);
** extended indexes and the INDEXES.IDL table are not built yet and raise.
*/
#include <cstring>
#include <string>

#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread_svc.h"

namespace {

[[noreturn]] void not_yet(CMO *cmop, const char *what)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
    cm_dead_errdie(what);
}

int env_last(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    return envp && envp->cmoenv_index_names ? envp->cmoenv_last_indexno : CMO_INDEX_UNKNOWN;
}

const char *catalogue_name(CMO *cmop, int i)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && envp->cmoenv_index_names && i < envp->cmoenv_index_names_cap && envp->cmoenv_index_names[i])
        return envp->cmoenv_index_names[i];
    return i < CMOENV_N_BUILTIN_INDEXES ? index_list[i] : nullptr;
}

const char *catalogue_fullname(CMO *cmop, int i)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (envp && envp->cmoenv_index_recs && i < envp->cmoenv_index_recs_cap && envp->cmoenv_index_recs[i].indexrec_name2)
        return envp->cmoenv_index_recs[i].indexrec_name2;
    return catalogue_name(cmop, i);
}

char *copy_or_null(CMO *cmop, const char *s) { return s ? norvasys_cpymalloc(s, cmopars_sysp(cmop), nullptr) : nullptr; }

void free_text(CMO *cmop, char **textp)
{
    if (*textp) norvasys_free(*textp, (int64_t)strlen(*textp) + 1, cmopars_sysp(cmop), nullptr);
    *textp = nullptr;
}

} // namespace

void cm_init_index_info_range(CMO *cmop, int from, int to)
{
    for (int i = from; i <= to && i < cmop->cmo_n_index_info; i++) {
        INDEX_INFO *infop = &cmop->cmo_v_index_info[i];
        if (!infop->cmi_name) infop->cmi_name = copy_or_null(cmop, catalogue_name(cmop, i));
        if (!infop->cmi_fullname) infop->cmi_fullname = copy_or_null(cmop, catalogue_fullname(cmop, i));
        infop->cmi_needs_history = i < 22;
    }
}

void cm_free_index_info_names(CMO *cmop)
{
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        free_text(cmop, &cmop->cmo_v_index_info[i].cmi_name);
        free_text(cmop, &cmop->cmo_v_index_info[i].cmi_fullname);
    }
}

void cm_alloc_cmo_vindex_info(CMO *cmop) { (void)cm_deal_index_info(cmop, env_last(cmop)); }

void cm_fill_deal_extended_index_info(CMO *cmop)
{
    /* Only a deal that accepts extended indexes follows the catalogue
    ** beyond its standard numbers. */
    if (!cmop->cmo_accept_extended_index_list) return;
    if (cmop->cmo_n_index_info - 1 < env_last(cmop)) (void)cm_deal_index_info(cmop, env_last(cmop));
}

int cm_add_index_to_env_TS(CMOENV *envp, CMO *cmop, const char *name, const char *, CMO_INDEXREC *)
{
    if (envp && envp->cmoenv_last_indexno >= CMO_ABS_MAX_INDEX) {
        std::string msg = cmopars_fmt("Can't add index name %s to INDEX_NAME_LIST - CMO_ABS_MAX_INDEX(%d) exceeded",
                                      name ? name : "", (int)CMO_ABS_MAX_INDEX);
        not_yet(cmop, msg.c_str());
    }
    not_yet(cmop, "cm_add_index_to_env_TS: extended indexes: not yet supported");
}

int cm_add_new_extended_index(CMO *cmop, const char *name, const char *fullname, CMO_INDEXREC *rowp)
{
    return cm_add_index_to_env_TS(cm_cmoenvp(cmop), cmop, name, fullname, rowp);
}

void cm_pars_indexes_idl_file_TS(CMOENV *, CMO *cmop)
{
    not_yet(cmop, "cm_pars_indexes_idl_file_TS: the INDEXES.IDL table: not yet supported");
}

int cm_index_from_indexes_idl_file(CMO *cmop, const char *)
{
    not_yet(cmop, "cm_index_from_indexes_idl_file: the INDEXES.IDL table: not yet supported");
}

void cm_add_indexes_idl_to_index_name_list(CMO *, int)
{
    /* The environment never holds an INDEXES.IDL table yet (its reader
    ** raises), so there is nothing to add. */
}

int cm_add_new_extended_index_if_needed(CMO *cmop, int, const char *)
{
    not_yet(cmop, "cm_add_new_extended_index_if_needed: the INDEXES.IDL table: not yet supported");
}

void cm_inherit_unknown_initial_index(CMO *cmop, int indexno)
{
    INDEX_INFO *infop = cm_deal_index_info(cmop, indexno);
    if (!infop) {
        cm_index_errdieno(cmop, indexno);
        return;
    }
    infop->cmi_fallback = 1;
    if (cmop->cmo_parent_cmop || infop->cmi_init_value != CMO_INDEX_INIT_UNSET) return;
    const INDEX_INFO *unknownp = cm_deal_index_info(cmop, CMO_INDEX_UNKNOWN);
    infop = cm_deal_index_info(cmop, indexno); /* the vector may have moved */
    if (unknownp->cmi_init_value != CMO_INDEX_INIT_UNSET) {
        infop->cmi_init_value = unknownp->cmi_init_value;
        infop->cmi_init_value_set = 1;
    }
}
