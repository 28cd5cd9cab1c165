/*
** Index references at the record cursor, zone lists of index references,
** and the deal's record of the indexes and subnames it uses.
*/
#include "engine/reftab/cmoidx_ref.h"

#include <cstring>
#include <string>

#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

void *zalloc(CMO *cmop, int64_t n) { return norvasys_sizemalloc_exact(n, cmopars_sysp(cmop), nullptr); }

/* The number of a name in the environment's index list, or -1. */
int index_no_of(CMO *cmop, const char *name)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (!envp || !envp->cmoenv_index_names) return -1;
    const int last = envp->cmoenv_last_indexno < envp->cmoenv_index_names_cap ? envp->cmoenv_last_indexno
                                                                               : envp->cmoenv_index_names_cap - 1;
    for (int i = 0; i <= last; i++)
        if (envp->cmoenv_index_names[i] && strcmp(envp->cmoenv_index_names[i], name) == 0) return i;
    return -1;
}

/* The names of the environment's index list, for the message's choices. */
const char *const *index_choices(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    return envp ? (const char *const *)envp->cmoenv_index_names : nullptr;
}

bool is_marker_subname(const char *s)
{
    return !strcmp(s, CMO_SUBNAME_NONAME) || !strcmp(s, CMO_SUBNAME_0DELAY) || !strcmp(s, CMO_SUBNAME_RDELAY) ||
           !strcmp(s, CMO_SUBNAME_IAC) || (strlen(s) >= 7 && !strncmp(s, "LOOKBK", 6));
}

/* The deal's record of an index, the vector grown to hold it. */
INDEX_INFO *index_info(CMO *cmop, int indexno)
{
    if (indexno >= cmop->cmo_n_index_info) {
        const int n = indexno + 1;
        auto *v = (INDEX_INFO *)zalloc(cmop, (int64_t)n * (int64_t)sizeof(INDEX_INFO));
        if (cmop->cmo_v_index_info) {
            memcpy(v, cmop->cmo_v_index_info, (size_t)cmop->cmo_n_index_info * sizeof(INDEX_INFO));
            norvasys_free(cmop->cmo_v_index_info, (int64_t)cmop->cmo_n_index_info * (int64_t)sizeof(INDEX_INFO),
                          cmopars_sysp(cmop), nullptr);
        }
        const int from = cmop->cmo_n_index_info;
        for (int i = from; i < n; i++) v[i].cmi_init_value = CMO_INDEX_INIT_UNSET;
        cmop->cmo_v_index_info = v;
        cmop->cmo_n_index_info = n;
        cm_init_index_info_range(cmop, from, n - 1);
    }
    return &cmop->cmo_v_index_info[indexno];
}

/* The environment's highest index number. */
int env_last_indexno(CMO *cmop)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    return envp && envp->cmoenv_index_names ? envp->cmoenv_last_indexno : CMO_INDEX_UNKNOWN;
}

} // namespace

INDEX_INFO *cm_deal_index_info(CMO *cmop, int indexno)
{
    const int last = env_last_indexno(cmop);
    if (indexno < 0 || indexno > last) return nullptr;
    if (indexno >= cmop->cmo_n_index_info) index_info(cmop, last);
    return &cmop->cmo_v_index_info[indexno];
}

/* ---- Reading references ---- */

int cm_pars_index_force(CMO *cmop, char *subname, int must_exist, int add_missing, int32_t *lagp)
{
    char *start = cmopars_skip_space(cmop);
    if (!strncmp(start, "INDEX", 5)) {
        const char *q = start + 5;
        while (*q == ' ' || *q == '\t') q++;
        if (*q == '(') fatal(cmop, "cm_pars_index_force: the INDEX(...) form is not yet supported");
    }
    char name[CMO_INDEX_SUBNAME_LEN + 1];
    const int len = cm_pars_word(cmop, name, CMO_INDEX_SUBNAME_LEN, 0);
    int indexno = len > 0 ? index_no_of(cmop, name) : -1;
    if (indexno < 0 && add_missing && len > 0)
        fatal(cmop, "cm_pars_index_force: extended indexes are not yet supported");
    if (indexno < 0) {
        if (!must_exist) {
            cmopars_cursor(cmop) = start;
            return -1;
        }
        const int level = CM_ERRLEVEL_FATAL;
        if (cmopars_errlevel(cmop) < level) return CMO_INDEX_UNKNOWN;
        std::string word(start, (size_t)(len >= 0 ? len : cm_scan_word(cmop)));
        std::string msg = cmopars_fmt("Unknown index name %s", word.c_str());
        cm_errdie(cmop, level, index_choices(cmop), msg.c_str(), "", "");
        return CMO_INDEX_UNKNOWN;
    }
    if (subname) {
        /* Plain form: "(" introduces the subname; a "," alone ends the
        ** reference without one. */
        char *p = cmopars_skip_space(cmop);
        int has_subname = 0;
        if (*p == '(') {
            cmopars_cursor(cmop) = p + 1;
            char *q = cmopars_skip_space(cmop);
            const bool quoted = *q == '"';
            char field[CMO_INDEX_SUBNAME_LEN + 1] = "";
            cm_pars_item_name(cmop, field, CMO_INDEX_SUBNAME_LEN, 0, "Index subname");
            if (!quoted) {
                std::string msg = cmopars_fmt("Index subname %s should be in quotes", field);
                cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, msg.c_str());
            }
            snprintf(subname, CMO_INDEX_SUBNAME_LEN + 1, "%s", field);
            has_subname = 1;
            cmop->cmo_uses_index_subnames = 1;
            if (pars_peek_char(cmop, ','))
                fatal(cmop, lagp ? "cm_pars_index_force: a lag in the plain form is not yet supported"
                                 : "Lag parameter allowed only for INDEX() function or index within expression formula");
            pars_exact_char(cmop, ')');
        } else if (*p == ',') {
            cmopars_cursor(cmop) = p + 1;
        }
        if (cmop->cmo_checking_zone_index_dependency) cm_set_zone_indref(cmop, indexno, has_subname, 0);
    } else if (cmop->cmo_checking_zone_index_dependency) {
        cm_set_zone_indref(cmop, indexno, 0, 0);
    }
    return indexno;
}

/* ---- Index use ---- */

INDEX_INFO *cm_set_index_used2(CMO *cmop, int indexno, const char *subname, const char *resolution_name, int bits,
                               int, INDEX_HIST **histpp)
{
    if (histpp) *histpp = nullptr;
    const int last = env_last_indexno(cmop);
    if (indexno < 0 || indexno > last) {
        fatal(cmop, cmopars_fmt("CM_SET_INDEX_USED: bad index# %d", indexno));
        return nullptr;
    }
    if (resolution_name && resolution_name[0] && cmop->cmo_index_forecast_resolution == 2)
        fatal(cmop, "cm_set_index_used2: forecast resolution by deal and name is not yet supported");
    INDEX_INFO *infop = index_info(cmop, indexno);
    infop->cmi_referenced_by_flag |= bits;
    if (bits) {
        cmop->cmo_uses_indexes = 1;
        if (subname && !strcmp(subname, "PROXY")) {
            if (infop->cmi_used == 0) infop->cmi_used = 2;
            subname = CMO_SUBNAME_IAC;
        } else {
            infop->cmi_used = 1;
        }
    }
    if (!subname || !subname[0] || !strcmp(subname, CMO_SUBNAME_NONAME)) {
        if (infop->cmi_subnamep) {
            if (histpp) *histpp = infop->cmi_subnamep;
            return infop;
        }
        subname = CMO_SUBNAME_NONAME;
    }
    const size_t n = strlen(subname);
    if (n > CMO_MAX_INDEXSUBNAME_CHARS) {
        fatal(cmop, cmopars_fmt("subname %s has %d characters and exceeds memory allocated for it "
                                "(QELM_MAX_INDEXSUBNAME_CHARS = %d) bytes.  You may need to shorten a deal or bond name.",
                                subname, (int)n, (int)CMO_MAX_INDEXSUBNAME_CHARS));
        return infop;
    }
    INDEX_HIST *histp = nullptr;
    INDEX_HIST *taken = nullptr;
    for (INDEX_HIST **linkp = &infop->cmi_subnamep; *linkp; linkp = &(*linkp)->cmih_next) {
        if (!strcmp((*linkp)->cmih_subname, subname)) {
            histp = *linkp;
            break;
        }
        if (!taken && !strcmp((*linkp)->cmih_subname, CMO_SUBNAME_NONAME) && bits != INDEX_USE_CHILD) {
            taken = *linkp; /* the NONAME record takes the new subname over */
            *linkp = taken->cmih_next;
            if (!*linkp) break;
        }
    }
    if (!histp) {
        histp = taken;
        if (!histp) {
            histp = (INDEX_HIST *)zalloc(cmop, sizeof(INDEX_HIST));
            histp->cmih_no = ++infop->cmi_n_subnames;
            histp->cmih_init_val = CMO_INDEX_INIT_UNSET;
        }
        INDEX_HIST **linkp = &infop->cmi_subnamep;
        while (*linkp && strcmp((*linkp)->cmih_subname, subname) < 0) linkp = &(*linkp)->cmih_next;
        histp->cmih_next = *linkp;
        *linkp = histp;
        snprintf(histp->cmih_subname, sizeof histp->cmih_subname, "%s", subname);
        histp->cmih_ordinary = is_marker_subname(subname) ? 0 : 1;
    }
    histp->cmih_use |= bits;
    if (histpp) *histpp = histp;
    return infop;
}

/* ---- Zones ---- */

void cm_set_zone_indref(CMO *cmop, int indexno, int has_subname, int lag)
{
    if (indexno < 0) return;
    ZONE_INDREF **linkp = &cmop->cmo_zone_indrefp;
    for (; *linkp; linkp = &(*linkp)->zone_next) {
        if ((*linkp)->zone_indexno == indexno) {
            if (has_subname) (*linkp)->zone_has_subname = 1;
            (*linkp)->zone_lag = lag;
            return;
        }
    }
    auto *zp = (ZONE_INDREF *)zalloc(cmop, sizeof(ZONE_INDREF));
    zp->zone_indexno = indexno;
    zp->zone_has_subname = has_subname ? 1 : 0;
    zp->zone_lag = lag;
    *linkp = zp;
}

void cm_free_indref_list(CMO *cmop, ZONE_INDREF **listpp)
{
    ZONE_INDREF *zp = *listpp;
    while (zp) {
        ZONE_INDREF *next = zp->zone_next;
        norvasys_free(zp, sizeof(ZONE_INDREF), cmopars_sysp(cmop), nullptr);
        zp = next;
    }
    *listpp = nullptr;
}

void cm_append_zone_indref(CMO *cmop, ZONE_INDREF *saved)
{
    /* The nested zone is freed on every way out, also when a merge runs
    ** out of memory. */
    struct Nested {
        CMO *cmop;
        ZONE_INDREF *list;
        ~Nested() { cm_free_indref_list(cmop, &list); }
    } nested{cmop, cmop->cmo_zone_indrefp};
    cmop->cmo_zone_indrefp = saved;
    for (ZONE_INDREF *zp = nested.list; zp; zp = zp->zone_next)
        cm_set_zone_indref(cmop, zp->zone_indexno, zp->zone_has_subname, zp->zone_lag);
}

void cm_free_temp_zone_indrefp(CMO *cmop) { cm_free_indref_list(cmop, &cmop->cmo_temp_zone_indrefp); }

void cm_free_index_use(CMO *cmop)
{
    cm_free_indref_list(cmop, &cmop->cmo_zone_indrefp);
    cm_free_temp_zone_indrefp(cmop);
    cm_free_idx_positions(cmop);
    for (int i = 0; i < cmop->cmo_n_index_info; i++) {
        INDEX_INFO *infop = &cmop->cmo_v_index_info[i];
        if (infop->cmi_init_msg) {
            norvasys_free(infop->cmi_init_msg, INDEX_INIT_MSG_SIZE, cmopars_sysp(cmop), nullptr);
            infop->cmi_init_msg = nullptr;
        }
        INDEX_HIST *hp = infop->cmi_subnamep;
        while (hp) {
            INDEX_HIST *next = hp->cmih_next;
            cmo_free_businessdayp(cmop, &hp->cmih_lookback_bdp);
            cmo_free_businessdayp(cmop, &hp->cmih_determ_bdp);
            if (hp->cmih_vindexhist)
                norvasys_free(hp->cmih_vindexhist, (int64_t)hp->cmih_max_nindexhist * (int64_t)sizeof(double),
                              cmopars_sysp(cmop), nullptr);
            norvasys_free(hp, sizeof(INDEX_HIST), cmopars_sysp(cmop), nullptr);
            hp = next;
        }
    }
    cm_free_index_info_names(cmop);
    if (cmop->cmo_v_index_info)
        norvasys_free(cmop->cmo_v_index_info, (int64_t)cmop->cmo_n_index_info * (int64_t)sizeof(INDEX_INFO),
                      cmopars_sysp(cmop), nullptr);
    cmop->cmo_v_index_info = nullptr;
    cmop->cmo_n_index_info = 0;
}
