/*
** Business centres: the environment's table of centres by name and number
** with their holiday files, and the environment's list of combined
** business-day rules.
**
** Worker threads read the shared table through their copies without the
** lock: a new centre's slots are filled before the count is published
** (release), and readers take the count (acquire) before they read slots.
*/
#include "engine/reftab/cmobdcenter.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

const char *deal_name(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

int load_count(CMOENV *envp) { return std::atomic_ref<int>(envp->cmoenv_n_bdcenters).load(std::memory_order_acquire); }
void store_count(CMOENV *envp, int n)
{
    std::atomic_ref<int>(envp->cmoenv_n_bdcenters).store(n, std::memory_order_release);
}
void *load_ptr(void *&p) { return std::atomic_ref<void *>(p).load(std::memory_order_acquire); }
void store_ptr(void *&p, void *v) { std::atomic_ref<void *>(p).store(v, std::memory_order_release); }

char **names_of(CMOENV *envp) { return (char **)load_ptr(envp->cmoenv_bdcenter_p1); }
BDCENTER **recs_of(CMOENV *envp) { return (BDCENTER **)load_ptr(envp->cmoenv_bdcenter_p2); }

bool is_thread_copy(CMO *cmop, CMOENV *envp) { return cmop->cmo_cmoenvp && envp != cmop->cmo_cmoenvp; }

/* A centre name becomes part of a file name: only letters, digits, "_"
** and "-" may stand in it, so that no name reaches another directory. */
bool safe_centre_name(const char *name)
{
    if (!*name) return false;
    for (const char *p = name; *p; p++) {
        const unsigned char c = (unsigned char)*p;
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    }
    return true;
}

/* The slot of the name among slots 0 .. n, or -1. */
int find_name(char **names, int n, const char *name)
{
    for (int i = 0; i <= n && i < BDCENTER_SLOTS; i++)
        if (names[i] && names[i][0] == name[0] && strcmp(names[i], name) == 0) return i;
    return -1;
}

/* The holiday file's directory: the deal's base-file directory. */
std::string hol_file_name(CMO *cmop, const char *name)
{
    std::string dir = cmop->cmo_cdi_dir ? cmop->cmo_cdi_dir : "";
    if (!dir.empty() && dir.back() != '/') dir += '/';
    return cmopars_fmt("%sHOL_%s.IDL", dir.c_str(), name);
}

} // namespace

int cm_bdcno_from_bdcname(CMO *cmop, CMOENV *envp, const char *name)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    if (!envp) return -1;
    if (!name) name = "";
    int n;
    if (is_thread_copy(cmop, envp)) {
        CMOENV *sharedp = cmop->cmo_cmoenvp;
        n = load_count(sharedp);
        if (!envp->cmoenv_bdcenter_p1) {
            envp->cmoenv_bdcenter_p2 = recs_of(sharedp);
            envp->cmoenv_bdcenter_p1 = names_of(sharedp);
        }
        envp->cmoenv_n_bdcenters = n;
    } else {
        n = load_count(envp);
    }
    char **names = (char **)envp->cmoenv_bdcenter_p1;
    if (!names || n < 0 || !names[0]) return -1;
    return find_name(names, n, name);
}

BDCENTER *cm_setup_bdcenter_shared(CMOENV *s, CMO *cmop, const char *name, int mode)
{
    if (!name) name = "";
    /* Another thread may have made it while this one waited for the lock. */
    if (names_of(s)) {
        const int no = find_name(names_of(s), load_count(s), name);
        if (no >= 0) return recs_of(s)[no];
    }
    if (!names_of(s)) {
        auto **recs = (BDCENTER **)norvasys_sizemalloc_exact(BDCENTER_SLOTS * (int64_t)sizeof(BDCENTER *),
                                                              &cmop->cmo_sys, nullptr);
        store_ptr(s->cmoenv_bdcenter_p2, recs);
        auto **names =
            (char **)norvasys_sizemalloc_exact(BDCENTER_SLOTS * (int64_t)sizeof(char *), &cmop->cmo_sys, nullptr);
        /* The name table goes back when its first name cannot be had. */
        struct Pending {
            CMO *cmop;
            char **names;
            ~Pending()
            {
                if (names) norvasys_free(names, 0, &cmop->cmo_sys, nullptr);
            }
        } pending{cmop, names};
        names[0] = norvasys_cpymalloc("", &cmop->cmo_sys, nullptr);
        pending.names = nullptr;
        store_ptr(s->cmoenv_bdcenter_p1, names);
    }
    if (mode == SETUP_BDCENTER_MUST_EXIST) {
        fatal(cmop, cmopars_fmt("Business center %s is not used by deal %.200s ", name, deal_name(cmop)));
        return nullptr;
    }
    if (mode == SETUP_BDCENTER_ALLOW_NEW && !safe_centre_name(name)) {
        fatal(cmop, cmopars_fmt("Business center name \"%.200s\" is not allowed: a name has only letters, digits, "
                                "\"_\" and \"-\"",
                                name));
        return nullptr;
    }
    const int count = load_count(s);
    if (count >= BDCENTER_MAX_NUMBER) {
        fatal(cmop, cmopars_fmt("Can't add business center name %s  - max number(%d) exceeded", name, BDCENTER_SLOTS - 1));
        return nullptr;
    }
    const int no = count + 1;
    char **names = names_of(s);
    BDCENTER **recs = recs_of(s);
    if (!recs[no]) {
        recs[no] = cmopars_zalloc<BDCENTER>(cmop);
    } else {
        /* A slot made before without advancing the count (mode 3) is
        ** taken again. */
        memset(recs[no]->bdcenter_daymap, 0, sizeof recs[no]->bdcenter_daymap);
    }
    if (names[no]) norvasys_free(names[no], 0, &cmop->cmo_sys, nullptr);
    names[no] = norvasys_cpymalloc(name, &cmop->cmo_sys, nullptr);
    BDCENTER *centrep = recs[no];
    centrep->bdcenter_no = no;
    if (!cmop->cmo_parent_cmop && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI) centrep->bdcenter_cdi_mark = 1;
    switch (mode) {
    case SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS: store_count(s, no); break;
    case SETUP_BDCENTER_ALLOW_NEW_NO_COUNT: break;
    case SETUP_BDCENTER_ALLOW_NEW: {
        if (!centrep->bdcenter_hol_fname)
            centrep->bdcenter_hol_fname = norvasys_cpymalloc(hol_file_name(cmop, name).c_str(), &cmop->cmo_sys, nullptr);
        /* The count publishes the centre to lookups that take no lock: it
        ** is advanced once the holidays are in the record, so another
        ** thread never finds the centre without them. */
        char msg[CMO_HOL_MSG_SIZE] = "";
        const int rc = cm_pars_hol_idl_file(cmop, centrep, msg);
        store_count(s, no);
        if (rc < 0) fatal(cmop, msg);
        break;
    }
    default:
        store_count(s, no);
        fatal(cmop, "unknown SETUP_BDCENTER_ALLOW_NEW_xxx value");
        break;
    }
    return centrep;
}

BDCENTER *cm_setup_bdcenter_TS(void *envarg, CMO *cmop, const char *name, int mode)
{
    CMOENV *envp = envarg ? (CMOENV *)envarg : cm_cmoenvp(cmop);
    if (!name) name = "";
    const int no = cm_bdcno_from_bdcname(cmop, envp, name);
    if (no >= 0) return ((BDCENTER **)envp->cmoenv_bdcenter_p2)[no];
    if (is_thread_copy(cmop, envp)) return cm_thread_setup_bdcenter(envp, cmop, name, mode);
    return cm_setup_bdcenter_shared(envp, cmop, name, mode);
}

void cm_free_env_bdcenters(CMO *cmop, CMOENV *envp)
{
    auto **names = (char **)envp->cmoenv_bdcenter_p1;
    auto **recs = (BDCENTER **)envp->cmoenv_bdcenter_p2;
    NORVASYS *sysp = &cmop->cmo_sys;
    for (int i = 0; i < BDCENTER_SLOTS; i++) {
        if (names && names[i]) norvasys_free(names[i], 0, sysp, nullptr);
        BDCENTER *centrep = recs ? recs[i] : nullptr;
        if (!centrep) continue;
        if (centrep->bdcenter_hol_fname) norvasys_free(centrep->bdcenter_hol_fname, 0, sysp, nullptr);
        if (centrep->bdcenter_holidays) norvasys_free(centrep->bdcenter_holidays, 0, sysp, nullptr);
        if (centrep->bdcenter_v_comp_bdcenter) norvasys_free(centrep->bdcenter_v_comp_bdcenter, 0, sysp, nullptr);
        norvasys_free(centrep, sizeof(BDCENTER), sysp, nullptr);
    }
    if (names) norvasys_free(names, BDCENTER_SLOTS * (int64_t)sizeof(char *), sysp, nullptr);
    if (recs) norvasys_free(recs, BDCENTER_SLOTS * (int64_t)sizeof(BDCENTER *), sysp, nullptr);
    envp->cmoenv_bdcenter_p1 = envp->cmoenv_bdcenter_p2 = nullptr;
    envp->cmoenv_n_bdcenters = 0;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_BDCENTERS, cm_free_env_bdcenters); /* released with its environment (cmo_free_cmoenvp) */

/* ---- Combined business-day rules ---- */

/* The environment outlives the records that hold business-day rules (a
** TERMINATE rule is released once applied, a child deal goes while its
** tree lives): its list holds copies of its own, released with it. */

int cm_addto_shared_comb_bdp(CMOENV *envp, CMO *cmop, BUSINESSDAY *bdp)
{
    enum { STEP = 8 };
    /* The rule is the environment's from here: released when it cannot be
    ** stored. */
    struct Taken {
        CMO *cmop;
        BUSINESSDAY *bdp;
        ~Taken()
        {
            if (bdp) cmo_free_businessdayp(cmop, &bdp);
        }
    } taken{cmop, bdp};
    const int n = envp->cmoenv_n_comb_bdps;
    if (n % STEP == 0) {
        auto **v = (void **)norvasys_sizemalloc_exact((int64_t)(n + STEP) * (int64_t)sizeof(void *), &cmop->cmo_sys,
                                                      nullptr);
        if (envp->cmoenv_comb_bdps) {
            memcpy(v, envp->cmoenv_comb_bdps, (size_t)n * sizeof(void *));
            norvasys_free(envp->cmoenv_comb_bdps, (int64_t)n * (int64_t)sizeof(void *), &cmop->cmo_sys, nullptr);
        }
        envp->cmoenv_comb_bdps = v;
    }
    bdp->bday_ndays = n;
    envp->cmoenv_comb_bdps[n] = bdp;
    envp->cmoenv_n_comb_bdps = n + 1;
    taken.bdp = nullptr;
    return n;
}

int cm_addto_env_v_comb_bdp(CMO *cmop, CMOENV *envp, BUSINESSDAY *bdp)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    BUSINESSDAY *copyp = cm_cpymalloc_businessday(cmop, bdp);
    if (is_thread_copy(cmop, envp)) return cm_thread_addto_env_v_comb_bdp(envp, cmop, copyp);
    return cm_addto_shared_comb_bdp(envp, cmop, copyp);
}

BUSINESSDAY *cm_findin_env_v_comb_bdp(CMO *cmop, int number)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    if (number < 0 || !envp) return nullptr;
    /* A rule another thread added since the copy was made: the copy's
    ** combined-rule part is refreshed under the lock. */
    if (number >= envp->cmoenv_n_comb_bdps && is_thread_copy(cmop, envp))
        cm_thread_update_cmoth_env_cmoenv(cmop, envp, cmop->cmo_cmoenvp, CMOTH_PART_COMB_BDP, 0);
    if (number >= envp->cmoenv_n_comb_bdps) return nullptr;
    return (BUSINESSDAY *)envp->cmoenv_comb_bdps[number];
}

/* ---- Centres defined as unions of others ---- */

namespace {

enum { BDCENTER_MAX_COMPONENTS = 20, HOLIDAY_MERGE_STEP = 300 };

int n_components(BDCENTER *const *v)
{
    int n = 0;
    while (v && v[n]) n++;
    return n;
}

bool has_component(BDCENTER *const *v, const BDCENTER *c)
{
    for (int i = 0; v && v[i]; i++)
        if (v[i] == c) return true;
    return false;
}

const char *centre_name(CMOENV *envp, const BDCENTER *c)
{
    char **names = names_of(envp);
    return names && c && c->bdcenter_no >= 0 && c->bdcenter_no < BDCENTER_SLOTS && names[c->bdcenter_no]
               ? names[c->bdcenter_no]
               : "";
}

/* The environment's highest defined number is at least the centre's. */
void raise_count(CMOENV *envp, const BDCENTER *c)
{
    if (load_count(envp) < c->bdcenter_no) store_count(envp, c->bdcenter_no);
}

/* The union of the components' ascending lists (each ending with the end
** mark), without repeats, ending with the end mark. */
void merge_holidays(CMO *cmop, BDCENTER *centrep, BDCENTER *const *comps)
{
    const int n = n_components(comps);
    int most = 0;
    for (int i = 0; i < n; i++) {
        for (size_t b = 0; b < sizeof centrep->bdcenter_daymap; b++)
            centrep->bdcenter_daymap[b] |= comps[i]->bdcenter_daymap[b];
        most = std::max(most, comps[i]->bdcenter_nholidays);
    }
    int64_t cap = 2 * (int64_t)most + 1;
    auto *out = (int64_t *)norvasys_sizemalloc_exact(cap * (int64_t)sizeof(int64_t), &cmop->cmo_sys, nullptr);
    std::vector<int> at(n, 0);
    auto current = [&](int i) {
        const int64_t *h = comps[i]->bdcenter_holidays;
        return h ? h[at[i]] : (int64_t)BDCENTER_HOLIDAY_END;
    };
    int64_t written = 0;
    for (;;) {
        int from = -1;
        int64_t least = BDCENTER_HOLIDAY_END;
        for (int i = 0; i < n; i++) {
            const int64_t d = current(i);
            if (from < 0 || d < least) {
                from = i;
                least = d;
            } else if (d == least && d != BDCENTER_HOLIDAY_END) {
                at[i]++; /* a later component at the same date moves past it */
            }
        }
        if (written == cap) {
            auto *grown = (int64_t *)norvasys_sizemalloc_exact((cap + HOLIDAY_MERGE_STEP) * (int64_t)sizeof(int64_t),
                                                               &cmop->cmo_sys, nullptr);
            memcpy(grown, out, (size_t)cap * sizeof(int64_t));
            norvasys_free(out, cap * (int64_t)sizeof(int64_t), &cmop->cmo_sys, nullptr);
            out = grown;
            cap += HOLIDAY_MERGE_STEP;
        }
        if (written == 0 || out[written - 1] != least) out[written++] = least;
        if (least == BDCENTER_HOLIDAY_END || from < 0) break;
        at[from]++;
    }
    if (written == 0 || out[written - 1] != BDCENTER_HOLIDAY_END) out[written++] = BDCENTER_HOLIDAY_END;
    if (centrep->bdcenter_holidays) norvasys_free(centrep->bdcenter_holidays, 0, &cmop->cmo_sys, nullptr);
    centrep->bdcenter_holidays = out;
    centrep->bdcenter_nholidays = 2 * most; /* a defined centre keeps twice its largest component's count */
}

BDCENTER **copy_components(CMO *cmop, BDCENTER *const *comps)
{
    const int n = n_components(comps);
    auto **v = (BDCENTER **)norvasys_sizemalloc_exact((BDCENTER_MAX_COMPONENTS + 1) * (int64_t)sizeof(BDCENTER *),
                                                      &cmop->cmo_sys, nullptr);
    for (int i = 0; i < n && i < BDCENTER_MAX_COMPONENTS; i++) v[i] = comps[i];
    return v;
}

} // namespace

void cm_qa_defined_bd_center(CMO *cmop, BDCENTER *centrep, BDCENTER *nodep)
{
    for (int i = 0; nodep && nodep->bdcenter_v_comp_bdcenter && nodep->bdcenter_v_comp_bdcenter[i]; i++) {
        BDCENTER *c = nodep->bdcenter_v_comp_bdcenter[i];
        if (c == centrep)
            fatal(cmop, cmopars_fmt("recursive definition of BUSINESS CENTER %s not allowed",
                                    centre_name(cmop->cmo_cmoenvp, centrep)));
        cm_qa_defined_bd_center(cmop, centrep, c);
    }
}

BDCENTER *cm_define_bd_center_shared(CMOENV *s, CMO *cmop, const char *name, BDCENTER *const *comps)
{
    BDCENTER *centrep = cm_setup_bdcenter_shared(s, cmop, name, SETUP_BDCENTER_ALLOW_NEW_NO_COUNT);
    if (!centrep) return nullptr;
    BDCENTER **old = centrep->bdcenter_v_comp_bdcenter;
    if (!old) {
        if (centrep->bdcenter_hol_fname && cmopars_errlevel(cmop) > 0)
            cmopars_graded_errdie(
                cmop, CM_ERRLEVEL_SERIOUS,
                cmopars_fmt("Can't define BUSINESS_CENTER %s - already used as standard center", name).c_str());
    } else {
        bool same = true;
        for (int i = 0; old[i] && same; i++) same = has_component(comps, old[i]);
        for (int i = 0; comps[i] && same; i++) same = has_component(old, comps[i]);
        if (!same) fatal(cmop, cmopars_fmt("Duplicated definition for BUSINESS_CENTER %s", name));
    }
    /* A centre among its own components is refused before the list is
    ** stored, so that the shared table never holds a cycle. */
    BDCENTER node{};
    node.bdcenter_v_comp_bdcenter = const_cast<BDCENTER **>(comps);
    cm_qa_defined_bd_center(cmop, centrep, &node);
    BDCENTER **v = copy_components(cmop, comps);
    if (old) norvasys_free(old, 0, &cmop->cmo_sys, nullptr);
    centrep->bdcenter_v_comp_bdcenter = v;
    if (!centrep->bdcenter_holidays) merge_holidays(cmop, centrep, v);
    raise_count(s, centrep);
    return centrep;
}

BDCENTER *cm_define_bd_center_TS(CMOENV *envp, CMO *cmop, const char *name, BDCENTER *const *comps)
{
    if (!envp) envp = cm_cmoenvp(cmop);
    if (is_thread_copy(cmop, envp)) return cm_thread_define_bd_center(envp, cmop, name, comps);
    return cm_define_bd_center_shared(envp, cmop, name, comps);
}

void cm_pars_define_bd_center(CMO *cmop)
{
    /* Only the latest update file (or a simulated paid-down one) defines
    ** centres; older months' records are passed over. */
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDU && cmop->cmo_pars_cdu_date != cmop->cmo_latest_cdu_date &&
        !cmop->cmo_simulating_paiddown) {
        cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
        return;
    }
    char name[BDCENTER_NAME_MAX + 1] = "";
    cm_pars_item_name(cmop, name, BDCENTER_NAME_MAX, 0, "BUSINESS_CENTER");
    pars_exact_char(cmop, '=');
    BDCENTER *comps[BDCENTER_MAX_COMPONENTS + 1] = {};
    int n = 0;
    do {
        char comp[BDCENTER_NAME_MAX + 1] = "";
        cm_pars_item_name(cmop, comp, BDCENTER_NAME_MAX, 0, "BUSINESS_CENTER");
        if (n == BDCENTER_MAX_COMPONENTS) fatal(cmop, "too many component BUSINESS_CENTERs");
        comps[n++] = cm_setup_bdcenter_TS(nullptr, cmop, comp, SETUP_BDCENTER_ALLOW_NEW);
    } while (pars_maybe_char(cmop, '&'));
    comps[n] = nullptr;
    cm_define_bd_center_TS(nullptr, cmop, name, comps);
}
