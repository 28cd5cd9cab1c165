/*
** The pool-data connection: creation, the two resets and the release.
** Memory comes from the system allocator with the no-deal fatal exit, so
** a failed allocation ends the process, except for the record itself.
*/
#include "engine/pooldata/pool_conn.h"

#include "engine/runtime/cmoerr.h"

#include <cstdio>
#include <cstring>

#include "engine/collat/cmoloandata.h"
#include "sys/commutil_fatal.h"
#include "sys/commutil_mem.h"

namespace {

void *take(int64_t bytes) { return norvasys_sizemalloc_exact(bytes, nullptr, errdie); }

void drop(void *p, int64_t bytes)
{
    if (p) norvasys_free(p, bytes, nullptr, nullptr);
}

void drop_datadir(MPL *m)
{
    drop(m->mpl_datadir, m->mpl_datadir_owned ? 0 : MPL_DATADIR_SIZE);
    m->mpl_datadir = nullptr;
    m->mpl_datadir_owned = 0;
}

} // namespace

MPL *pool_init_conn(MPL *mplp)
{
    MPL *m = mplp ? mplp : (MPL *)norvasys_sizemalloc_exact(sizeof(MPL), nullptr, nullptr);
    if (!m) return nullptr;
    m->mpl_msg = (char *)take(MPL_MSG_SIZE);
    m->mpl_datadir = (char *)take(MPL_DATADIR_SIZE);
    m->mpl_datadir_owned = 0;
    m->mpl_v_factor = (double *)take(MPL_N_FACTORS * (int64_t)sizeof(double));
    m->mpl_n_factors = MPL_N_FACTORS;
    m->mpl_state = (char *)take(6);
    m->mpl_zip = (char *)take(11);
    pool_mpl_armp(m);
    m->mpl_files = (MPL_FILE *)take(MPL_N_FILES * (int64_t)sizeof(MPL_FILE));
    m->mpl_actfactor = 8888888.0;
    return m;
}

void pool_clean_mpl(MPL *m)
{
    m->mpl_n_factors = 0;
    if (m->mpl_v_factor) memset(m->mpl_v_factor, 0, MPL_N_FACTORS * sizeof(double));
    m->mpl_origwala = m->mpl_curwala = 999;
    m->mpl_nmon2nextpay = -999;
    m->mpl_prefund_rate = -999.0;
    m->mpl_ovr_fileno = -1;
    m->mpl_actfactor = 8888888.0;
    /* A list the connection does not own is the caller's: only let go. */
    if (m->mpl_own_ldp) pool_free_ldp_list(&m->mpl_ldp);
    m->mpl_ldp = nullptr;
    pool_free_wb_expensep(&m->mpl_wb_expense);
    pool_free_wb_incomep(&m->mpl_wb_income);
}

void pool_clean_mpl_all(MPL *m)
{
    pool_clean_mpl(m);
    m->mpl_alt_poolnum[0] = '\0';
    m->mpl_poolid_starred = 0;
    m->mpl_factor_origbal = 0.0;
    m->mpl_pooltype[0] = '\0';
    m->mpl_wala = m->mpl_wala_fix = 999;
    m->mpl_force_index = -1;
    m->mpl_intpmt = m->mpl_last_sched_bal = -1e29;
    m->mpl_servfee_amt = -999.0;
    m->mpl_is_io = 0;
    m->mpl_daycount = 0;
    m->mpl_businessday = 0;
    m->mpl_qelmp = nullptr;
    pool_free_armp(&m->mpl_armp);
}

void pool_mpl_msg(MPL *m, const char *text)
{
    if (!m->mpl_msg || !text) return;
    const size_t have = strlen(m->mpl_msg);
    const size_t add = strlen(text);
    if (have + add < 5000) {
        memcpy(m->mpl_msg + have, text, add + 1);
        return;
    }
    if (strncmp(text, "ERROR", 5) != 0) return;
    snprintf(m->mpl_msg, MPL_MSG_SIZE, "%s", text);
}

void pool_mpl_set_datadir(MPL *m, const char *dir)
{
    const size_t n = strlen(dir);
    if (n < 1024) {
        if (m->mpl_datadir_owned) drop_datadir(m);
        if (!m->mpl_datadir) m->mpl_datadir = (char *)take(MPL_DATADIR_SIZE);
        memcpy(m->mpl_datadir, dir, n + 1);
        return;
    }
    drop_datadir(m);
    m->mpl_datadir = norvasys_cpymalloc(dir, nullptr, errdie);
    m->mpl_datadir_owned = 1;
}

void pool_fini_conn(MPL **mplpp)
{
    MPL *m = *mplpp;
    if (!m) return;
    if (m->mpl_files)
        for (int i = 0; i < MPL_N_FILES; i++) drop(m->mpl_files[i].mplf_name, 0);
    drop(m->mpl_files, MPL_N_FILES * (int64_t)sizeof(MPL_FILE));
    drop(m->mpl_msg, MPL_MSG_SIZE);
    drop_datadir(m);
    drop(m->mpl_v_factor, MPL_N_FACTORS * (int64_t)sizeof(double));
    drop(m->mpl_state, 6);
    drop(m->mpl_zip, 11);
    pool_free_armp(&m->mpl_armp);
    pool_free_balloon_extensionp(&m->mpl_balloon_ext);
    pool_free_geop(&m->mpl_geo);
    if (m->mpl_own_ldp) pool_free_ldp_list(&m->mpl_ldp);
    pool_free_wb_expensep(&m->mpl_wb_expense);
    pool_free_wb_incomep(&m->mpl_wb_income);
    norvasys_free(m, sizeof(MPL), nullptr, nullptr);
    *mplpp = nullptr;
}

/* ---- The connection's lists ---- */

MPL_ARM *pool_mpl_armp(MPL *m)
{
    if (!m->mpl_armp) {
        m->mpl_armp = (MPL_ARM *)take(sizeof(MPL_ARM));
        m->mpl_armp->mplarm_margin = 8888888.0;
    }
    return m->mpl_armp;
}

namespace {
void free_stepup(MPL_STEPUP *&sp)
{
    if (!sp) return;
    const int64_t n = sp->mplstep_n;
    drop(sp->mplstep_month, n * (int64_t)sizeof(int));
    drop(sp->mplstep_date, (n + 1) * (int64_t)sizeof(long));
    drop(sp->mplstep_wac_step, n * (int64_t)sizeof(double));
    drop(sp->mplstep_spread, (n + 1) * (int64_t)sizeof(double));
    drop(sp, sizeof(MPL_STEPUP));
    sp = nullptr;
}

/* Frees every item of a list through its next link. */
template <class T, class Each>
void free_list(T **headpp, T *T::*next, Each each)
{
    T *p = *headpp;
    while (p) {
        T *n = p->*next;
        each(p);
        drop(p, sizeof(T));
        p = n;
    }
    *headpp = nullptr;
}
} // namespace

void pool_free_armp(MPL_ARM **armpp)
{
    free_list(armpp, &MPL_ARM::mplarm_next, [](MPL_ARM *a) {
        if (a->mplarm_own_text) drop(a->mplarm_text, 0);
        free_stepup(a->mplarm_stepup);
        drop(a->mplarm_subindex, 0);
        drop(a->mplarm_attach, 0);
    });
}

void pool_free_geop(MPL_GEO **geopp)
{
    free_list(geopp, &MPL_GEO::mplgeo_next, [](MPL_GEO *) {});
}

void pool_free_balloon_extensionp(MPL_BALLOON_EXT **bxpp)
{
    free_list(bxpp, &MPL_BALLOON_EXT::mplbx_next, [](MPL_BALLOON_EXT *) {});
}

void pool_free_ldp_item(LOANDATA **ldpp)
{
    LOANDATA *ldp = *ldpp;
    if (!ldp) return;
    ldp->ld_text = nullptr;
    drop(ldp, 0);
    *ldpp = nullptr;
}

void pool_free_ldp_list(LOANDATA **ldpp)
{
    while (LOANDATA *ldp = *ldpp) {
        *ldpp = ldp->ld_next;
        pool_free_ldp_item(&ldp);
    }
}

void pool_free_wb_expensep(MPL_WB_EXPENSE **xpp)
{
    free_list(xpp, &MPL_WB_EXPENSE::mplwbx_next, [](MPL_WB_EXPENSE *x) {
        drop(x->mplwbx_name, 0);
        drop(x->mplwbx_formula, 0);
    });
}

void pool_free_wb_incomep(MPL_WB_INCOME **ipp)
{
    free_list(ipp, &MPL_WB_INCOME::mplwbi_next, [](MPL_WB_INCOME *i) {
        drop(i->mplwbi_name, 0);
        drop(i->mplwbi_formula, 0);
        free_list(&i->mplwbi_leases, &MPL_WB_LEASE::mplwbl_next, [](MPL_WB_LEASE *l) { drop(l->mplwbl_pmtcalc, 0); });
    });
}

void pool_handback_cache(CMO *cmop, void **)
{
    cm_not_yet_supported(cmop, "pool_handback_cache");
}
