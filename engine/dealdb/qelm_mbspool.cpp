/*
** Public pool loops of the deal database over a month's agency pool-data
** files, and the loop the collateral reader runs for one pool of a deal.
**
** qelm_mbspool_loop walks one agency, or (agency -1) FNMA, FHLMC, GNMA and
** GNMA II in that order until the host's callback asks to stop;
** qelm_run_mbspool_loop checks an as-of date first and passes its YYMM
** month on (0 and 9999 pass unchanged).
**
** cm_collat_mbspool_loop reads the agency pool record of the pool a loop
** context names, for one month, through the deal's pool-data connection
** (the history files of the deal's "mbspools" folder with their monthly
** supplements), and hands it to the callback as a pool record of the deal
** whose loan attributes hold the record's loan-data values and geographic
** lines; the record is freed after the callback. (Weak: the test double in
** tests/support/mbspool_double.cpp may stand in front of it and reaches it
** through cm_collat_mbspool_read.)
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/dealdb/cmombs_pooldeal.h"
#include "engine/dealdb/qelm_mbspool.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_getdata.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

CMO *top_of(CMO *cmop)
{
    while (cmop->cmo_parent_cmop) cmop = cmop->cmo_parent_cmop;
    return cmop;
}

/* The connection's loan-data values and geographic lines as the deal's
** own, in the connection's order. */
void take_values(CMO *cmop, MPL *m, LOANATTR *la)
{
    LOANDATA **tail = &la->loanattr_pooldata_list;
    while (*tail) tail = &(*tail)->ld_next;
    for (const LOANDATA *src = m->mpl_ldp; src; src = src->ld_next) {
        LOANDATA *one = nullptr;
        cm_add_loandata(cmop, nullptr, &one, src->ld_name, src->ld_asof, src->ld_isnum ? src->ld_value : 0.0);
        if (!one) continue;
        one->ld_isnum = src->ld_isnum;
        one->ld_flags = src->ld_flags;
        /* Linked before its text is stored, so that the list owns it should
        ** storing the text fail. */
        *tail = one;
        tail = &one->ld_next;
        /* The reader gave the text to the deal already; the deal's own copy
        ** is the one kept. */
        one->ld_text = src->ld_text ? cm_store_loandata_text(cmop, src->ld_text) : nullptr;
    }
    for (const MPL_GEO *g = m->mpl_geo; g; g = g->mplgeo_next) {
        POOLDATA_GEO *d = cm_append_pooldata_geo(cmop, &la->loanattr_pooldata_info);
        d->pdgeo_type = g->mplgeo_type;
        d->pdgeo_orig_year = g->mplgeo_orig_year;
        snprintf(d->pdgeo_state, sizeof d->pdgeo_state, "%s", g->mplgeo_state);
        d->pdgeo_loan_count = g->mplgeo_loan_count;
        d->pdgeo_curbal = g->mplgeo_curbal;
        d->pdgeo_curbal_pct = g->mplgeo_curbal_pct;
        d->pdgeo_loan_count_pct = g->mplgeo_loan_count_pct;
    }
}

} // namespace

int cm_collat_mbspool_read(void *ctxp, void *pooldatap, int agency, int yymm, int (*callback)(void *, void *, void *))
{
    auto *ctx = static_cast<CMO_MBSLOOP_CTX *>(ctxp);
    auto *m = static_cast<MPL *>(pooldatap);
    if (!ctx || !m || !callback || !ctx->mbsloop_cmop || !ctx->mbsloop_poolnum[0]) return 0;
    CMO *cmop = ctx->mbsloop_cmop;
    const long asof = yymm > 0 ? (long)conv_yymm_to_yyyymmdd(yymm) : 0;
    /* Without a month there is no month of pool data to read. */
    if (asof <= 0) return 0;

    /* The read: the pool by its number in the agency's history files of
    ** the month, with every monthly supplement and no ARM pass; the
    ** connection owns what it reads and lets it go on its next read. */
    pool_clean_mpl_all(m);
    m->mpl_deal = cmop;
    POOL_INFO *pip = ctx->mbsloop_pip;
    m->mpl_qelmp = pip && pip->pi_qelmp ? pip->pi_qelmp : cmop->cmo_assoc_qelmp;
    m->mpl_own_ldp = 1;
    m->mpl_asof_date = asof;
    m->mpl_tape = ctx->mbsloop_gnma_tape_id == 'A' || ctx->mbsloop_gnma_tape_id == 'B' ? ctx->mbsloop_gnma_tape_id : 'C';
    m->mpl_dealname = "#99";
    if (!m->mpl_h_factor) pool_mpl_set_hist(m, 1, 0);
    m->mpl_n_hist = 1;
    m->mpl_want[0] = 1;
    for (int i = 1; i < 7; i++) m->mpl_want[i] = 2;
    const std::string root = cm_mbspool_data_root(top_of(cmop));
    char *dir = cm_mbspool_path(cmop, root.c_str(), 0);
    int code = 0;
    try {
        code = pool_get_data(m, nullptr, 4, agency, dir, ctx->mbsloop_poolnum, 0);
    } catch (...) {
        norvasys_free(dir, (int64_t)strlen(dir) + 1, &cmop->cmo_sys, nullptr);
        throw;
    }
    norvasys_free(dir, (int64_t)strlen(dir) + 1, &cmop->cmo_sys, nullptr);
    m->mpl_qelmp = nullptr;
    switch (code) {
    case 0: break;
    /* The pool has no record in the month's files (not in the header, no
    ** month of its own, no history or data file): no agency record. */
    case 2: case 3: case 12: case 13: case 15: return 0;
    default: cm_mbspool_read_result(cmop, code, 0, yymm, 1, m->mpl_msg); return 0;
    }

    POOL_INFO *rec = cm_alloc_pip(cmop);
    int result = 0;
    try {
        snprintf(rec->pi_pnum, sizeof rec->pi_pnum, "%.*s", (int)sizeof rec->pi_pnum - 1, ctx->mbsloop_poolnum);
        rec->pi_agency = (unsigned char)agency;
        take_values(cmop, m, cm_pars_make_loanattrp(cmop, rec));
        pool_free_ldp_list(&m->mpl_ldp);
        pool_free_geop(&m->mpl_geo);
        result = callback(ctx, nullptr, rec);
    } catch (...) {
        cm_free_pip(cmop, &rec);
        throw;
    }
    cm_free_pip(cmop, &rec);
    (void)result;
    return 1;
}

__attribute__((weak)) int cm_collat_mbspool_loop(void *ctxp, void *pooldatap, int agency, int yymm,
                                                 int (*callback)(void *, void *, void *))
{
    return cm_collat_mbspool_read(ctxp, pooldatap, agency, yymm, callback);
}

int qelm_mbspool_loop(QELMMISC *miscp, const char *dirs, int agency, int yymm, QELM_MBSPOOL_CALLBACK callback)
{
    return qelm_entry_guard("QELM_MBSPOOL_LOOP", [&] {
        int stop = 0;
        if (agency != -1) return cm_mbspool_loop(miscp, dirs, agency, yymm, callback, &stop);
        /* FNMA, FHLMC, GNMA, GNMA II. */
        static const int order[] = {1, 2, 0, 7};
        int total = 0;
        for (int a : order) {
            total += cm_mbspool_loop(miscp, dirs, a, yymm, callback, &stop);
            if (stop) break;
        }
        return total;
    });
}

int qelm_run_mbspool_loop(QELMMISC *miscp, const char *dirs, int agency, int64_t asof, QELM_MBSPOOL_CALLBACK callback)
{
    int yymm = (int)asof;
    if (asof != 0 && asof != 9999) {
        if (!valid_yyyymmdd(asof))
            cm_errdie(nullptr, CM_ERRLEVEL_FATAL, nullptr, "QELM_RUN_MBSPOOL_LOOP: Invalid asof date", "", "");
        yymm = conv_yyyymmdd_to_yymm(asof);
    }
    return qelm_mbspool_loop(miscp, dirs, agency, yymm, callback);
}
