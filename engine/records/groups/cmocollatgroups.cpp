/*
** COLLAT_GROUPS: declares the deal's collateral groups ahead of their use
** and marks groups with deal-wide roles (INDEPENDENT association sets,
** VIRTUAL_REREMIC deals, INTEREST_ONLY groups); the group-list reader also
** serves DEFINE PROSPECTUS_GROUPS.
**
** An INDEPENDENT association set is gathered in a buffer that grows with
** the list, and a group named twice in one set is refused, so a list of
** repeated references can never overrun it.
*/
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_vect.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *const collatgroups_list[] = {"DECLARE", "INDEPENDENT", "VIRTUAL_REREMIC", "INTEREST_ONLY", nullptr};

void mark(CMO *cmop, int g, int mode)
{
    if (mode == 0) return;
    GROUP *gp = cm_groupp(cmop, g);
    if (!gp) cm_group_errdieno(cmop, g);
    if (mode == 1) gp->group_io_kind = 2;
    else gp->group_is_prospectus = 1;
}

/* One association set in deal memory, released on every way out. */
struct AssocSet {
    explicit AssocSet(CMO *cmop) : cmop_(cmop) {}
    ~AssocSet()
    {
        if (v) norvasys_free(v, 0, &cmop_->cmo_sys, nullptr);
    }
    AssocSet(const AssocSet &) = delete;
    AssocSet &operator=(const AssocSet &) = delete;
    void add(int g)
    {
        for (int i = 0; i < n; i++)
            if (v[i] == g) fatal(cmop_, cmopars_fmt("COLLAT_GROUPS INDEPENDENT names group %d twice in one set", g));
        if (n == cap) {
            const int ncap = cap ? cap * 2 : 8;
            auto *nv = (int32_t *)norvasys_sizemalloc_exact(ncap * (int64_t)sizeof(int32_t), &cmop_->cmo_sys, nullptr);
            if (!nv) fatal(cmop_, "Out of memory for an INDEPENDENT group set");
            if (v) {
                memcpy(nv, v, n * sizeof(int32_t));
                norvasys_free(v, 0, &cmop_->cmo_sys, nullptr);
            }
            v = nv;
            cap = ncap;
        }
        v[n++] = g;
    }
    /* Hands the set over and starts an empty one. */
    void close()
    {
        if (n > 0) cm_set_assoc_groups(cmop_, n, v);
        n = 0;
    }
    int32_t *v = nullptr;
    int n = 0;
    int cap = 0;

private:
    CMO *cmop_;
};

void independent(CMO *cmop)
{
    AssocSet set(cmop);
    int sets = 0;
    while (pars_data_remains(cmop)) {
        const bool joins = pars_maybe_char(cmop, '+');
        pars_maybe_word(cmop, "GROUP");
        const int g = cm_pars_group(cmop);
        if (!joins || sets == 0) {
            set.close();
            sets++;
        }
        set.add(g);
    }
    set.close();
    /* Two or more sets make groups independent of one another: the run may
    ** then leave out the groups a one-tranche run does not need. */
    if (sets >= 2) cmop->cmo_indep_group_sets = cmop->cmo_deal_has_independent_groups = 1;
    else cmop->cmo_indep_group_single = 1;
    cmop->cmo_has_indep_groups = 1;
}

void virtual_reremic(CMO *cmop)
{
    while (pars_data_remains(cmop)) {
        char name[9] = {0};
        cmopars_skip_space(cmop);
        pars_name_expand(cmop, name, ' ', 1, 8, "dealname expected");
        pars_exact_char(cmop, '=');
        do {
            pars_maybe_word(cmop, "GROUP");
            const int g = cm_pars_group(cmop);
            GROUP *gp = cm_groupp(cmop, g);
            if (!gp) cm_group_errdieno(cmop, g);
            if (gp->group_reremic_dealname) norvasys_free(gp->group_reremic_dealname, 0, &cmop->cmo_sys, nullptr);
            gp->group_reremic_dealname = norvasys_cpymalloc(name, &cmop->cmo_sys, nullptr);
        } while (pars_maybe_char(cmop, '+') || pars_maybe_char(cmop, ',') || pars_maybe_char(cmop, '&'));
    }
}

void interest_only(CMO *cmop)
{
    const bool base = cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI;
    if (!pars_data_remains(cmop)) {
        if (cmopars_errlevel(cmop) > 9)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                                  "COLLAT_GROUPS INTEREST_ONLY requires list of groups or \"NONE\" ");
        return;
    }
    if (cmop->cmo_has_io_groups) {
        if (base && cmopars_errlevel(cmop) > 9)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "COLLAT_GROUPS INTEREST_ONLY defined twice in CDI ");
        return;
    }
    cmop->cmo_has_io_groups = 1;
    if (pars_maybe_word(cmop, "NONE")) return;
    cm_pars_collatg_declare(cmop, 1);
}

} // namespace

void cm_pars_collatg_declare(CMO *cmop, int mode)
{
    cmopars_skip_space(cmop);
    int last = 0;
    while (pars_data_remains(cmop)) {
        if (pars_maybe_len(cmop, "..")) {
            const int m = (int)pars_longint(cmop);
            for (int g = last + 1; g <= m; g++) {
                cm_setup_group(cmop, g);
                mark(cmop, g, mode);
            }
            if (m > last) last = m;
            continue;
        }
        pars_maybe_word(cmop, "GROUP");
        last = cm_pars_group(cmop);
        mark(cmop, last, mode);
    }
}

void cm_pars_collatgroups(CMO *cmop)
{
    if (cmop->cmo_pars_status.cmo_pars_state == CMO_PARS_CDI && cmop->cmo_rules_started && cmopars_errlevel(cmop) > 0)
        cmopars_graded_errdie(
            cmop, CM_ERRLEVEL_SERIOUS,
            cmopars_fmt("For deal %.200s: COLLAT_GROUPS... should be declared before payment rules ",
                        cmop->cmo_dealname ? cmop->cmo_dealname : "")
                .c_str());
    cm_setup_group(cmop, 0);
    cmopars_skip_space(cmop);
    const int kind = pars_ith_name_from_list2(cmop, collatgroups_list, 0, 0, 0, 0);
    switch (kind) {
    case 1: independent(cmop); break;
    case 2: virtual_reremic(cmop); break;
    case 3: interest_only(cmop); break;
    default: cm_pars_collatg_declare(cmop, 0); break;
    }
}
