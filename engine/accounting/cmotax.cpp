/*
** REMIC tax information: the TAXINFO records and the trust list.
**
**   TAXINFO TRUST REMIC "name" COLLATS t [+ t ...] BONDS REGULAR t [+ t ...] RESIDUAL t ...
**   TAXINFO TRANCHE name [ISSUE_PRICE100 x] [ISSUE_PRICE x] [ISSUE_YIELD x] [TAXCF_TYPE kind]
**
** A tranche is named (quoted or bare) or given by its number.
**
** The taxable run: the deal runs at its pricing speeds and tax index
** levels; every tax tranche's remaining flows are discounted at its issue
** yield and the present values go into the result store (TAXPV); the
** statistics then turn them into taxable interest, accrual of discount and
** total taxable income (TAXQSI, TAXOID, TAXCF), the residual of a trust
** taking its collateral's income less its bonds'.
*/
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/accounting/cmotax.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/reftab/cmodates_deal.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/records/tranches/cmotranche_store.h"
#include "engine/runtime/cmodskio_rec.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

void tax_fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The next name at the cursor: a quoted text, or a bare word that ends at
** white space, "+" or a comment. */
std::string next_name(CMO *cmop)
{
    char *&p = cmopars_cursor(cmop);
    cmopars_skip_space(cmop);
    std::string name;
    if (*p == '"') {
        char *q = p + 1;
        while (*q && *q != '"') q++;
        name.assign(p + 1, (size_t)(q - p - 1));
        p = *q ? q + 1 : q;
        return name;
    }
    char *q = p;
    while (*q && !cmopars_is_space((unsigned char)*q) && *q != '+' && *q != '!') q++;
    name.assign(p, (size_t)(q - p));
    p = q;
    return name;
}

/* A tranche by name or number; an unknown one is fatal. */
int tax_tranche_no(CMO *cmop)
{
    std::string name = next_name(cmop);
    int n = -1;
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos) {
        n = name.size() <= 6 ? std::stoi(name) : -1;
        if (n > cmop->cmo_ntranches) n = -1;
    } else {
        std::string buf = name;
        n = get_tranche_int_choice(cmop, buf.data());
    }
    if (n < 0) tax_fatal(cmop, cmopars_fmt("Tranche name %s not declared yet.", name.c_str()));
    return n;
}

/* A fresh tranche vector of the trust (the old one, if any, is freed). */
int32_t *new_vect(CMO *cmop, int32_t **vpp, int32_t *countp)
{
    norvasys_free(*vpp, 0, &cmop->cmo_sys, nullptr);
    *countp = 0;
    *vpp = (int32_t *)norvasys_sizemalloc_exact((int64_t)sizeof(int32_t) * (cmop->cmo_ntranches + 1), &cmop->cmo_sys,
                                                nullptr);
    memset(*vpp, 0, sizeof(int32_t) * (size_t)(cmop->cmo_ntranches + 1));
    return *vpp;
}

/* Tranches joined by "+" appended to the vector; it holds ntranches + 1. */
void read_tranche_list(CMO *cmop, TAX_TRUST *tp, int32_t *v, int32_t *countp)
{
    do {
        const int n = tax_tranche_no(cmop);
        if (*countp >= cmop->cmo_ntranches + 1) {
            tax_fatal(cmop, cmopars_fmt("TAX TRUST \"%s\" lists more tranches than the deal has", tp->taxtrust_name));
            return;
        }
        v[(*countp)++] = n;
    } while (pars_maybe_char(cmop, '+'));
}

void pars_trust(CMO *cmop)
{
    pars_exact_word(cmop, "REMIC");
    pars_exact_char(cmop, '"');
    char *&p = cmopars_cursor(cmop);
    char *q = p;
    while (*q && *q != '"') q++;
    std::string name(p, (size_t)(q - p));
    p = q;
    pars_exact_char(cmop, '"');
    for (char &c : name) c = (char)toupper((unsigned char)c);

    TAX_TRUST **tailp = &cmop->cmo_tax_trusts;
    for (; *tailp; tailp = &(*tailp)->taxtrust_next)
        if (strcmp((*tailp)->taxtrust_name, name.c_str()) == 0) {
            tax_fatal(cmop, cmopars_fmt("TAX TRUST \"%s\" already defined", name.c_str()));
            return;
        }
    TAX_TRUST *tp = (TAX_TRUST *)norvasys_sizemalloc_exact((int64_t)sizeof(TAX_TRUST), &cmop->cmo_sys, nullptr);
    memset(tp, 0, sizeof *tp);
    tp->taxtrust_kind = TAX_TRUST_REMIC;
    tp->taxtrust_residual = -1;
    tp->taxtrust_name = norvasys_cpymalloc(name.c_str(), &cmop->cmo_sys, nullptr);
    *tailp = tp; /* on the list first: the teardown frees it whatever follows */

    while (pars_data_remains(cmop)) {
        if (pars_maybe_word(cmop, "COLLATS")) {
            int32_t *v = new_vect(cmop, &tp->taxtrust_collat, &tp->taxtrust_ncollat);
            read_tranche_list(cmop, tp, v, &tp->taxtrust_ncollat);
        } else if (pars_maybe_word(cmop, "BONDS")) {
            for (;;) {
                if (pars_maybe_word(cmop, "REGULAR")) {
                    int32_t *v = new_vect(cmop, &tp->taxtrust_regular, &tp->taxtrust_nregular);
                    read_tranche_list(cmop, tp, v, &tp->taxtrust_nregular);
                } else if (pars_maybe_word(cmop, "RESIDUAL")) {
                    tp->taxtrust_residual = tax_tranche_no(cmop);
                } else
                    break;
            }
        } else {
            tax_fatal(cmop, "Unknown TAX TRUST INFO");
            return;
        }
    }
    if (tp->taxtrust_ncollat != 1) tax_fatal(cmop, "REMIC TRUST must have ONE collat tranche");
    else if (tp->taxtrust_nregular < 1) tax_fatal(cmop, "REMIC TRUST must have at least ONE regular tranche");
    else if (tp->taxtrust_residual < 0) tax_fatal(cmop, "REMIC TRUST must have ONE residual tranche");
}

const char *const taxcf_words[] = {"OID_ALL", "OID_PART", "OID_NONE", "PREMIUM", "EXCLUDE_FROM_REMIC"};
const int taxcf_codes[] = {TAXCF_OID_ALL, TAXCF_OID_PART, TAXCF_OID_NONE, TAXCF_PREMIUM, TAXCF_EXCLUDE_FROM_REMIC};

void pars_tranche(CMO *cmop)
{
    const std::string name = next_name(cmop);
    std::string buf = name;
    TRANCHE *trp = nullptr;
    const int n = get_tranche_int_choice(cmop, buf.data());
    for (TRANCHE *p = cmop->cmo_first_trp; p && n >= 0 && !trp; p = p->t_next)
        if (p->t_trancheno == n) trp = p;
    if (!trp) {
        tax_fatal(cmop, cmopars_fmt("Tranche name %s not declared yet.", name.c_str()));
        return;
    }
    norvasys_free(trp->t_taxp, 0, &cmop->cmo_sys, nullptr);
    trp->t_taxp = (TRTAX *)norvasys_sizemalloc_exact((int64_t)sizeof(TRTAX), &cmop->cmo_sys, nullptr);
    TRTAX *taxp = trp->t_taxp;
    memset(taxp, 0, sizeof *taxp);
    taxp->trtax_trancheno = trp->t_trancheno;
    taxp->trtax_issue_price = taxp->trtax_issue_price100 = taxp->trtax_issue_yield = TAX_NOT_GIVEN;
    while (pars_data_remains(cmop)) {
        if (pars_maybe_word(cmop, "ISSUE_PRICE100")) taxp->trtax_issue_price100 = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "ISSUE_PRICE")) taxp->trtax_issue_price = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "ISSUE_YIELD")) taxp->trtax_issue_yield = pars_dbl(cmop);
        else if (pars_maybe_word(cmop, "TAXCF_TYPE")) {
            int k = 0;
            while (k < 5 && !pars_maybe_word(cmop, taxcf_words[k])) k++;
            if (k == 5) {
                tax_fatal(cmop, "TAXINFO ???");
                return;
            }
            taxp->trtax_taxcf_type = taxcf_codes[k];
        } else {
            tax_fatal(cmop, "TAXINFO ???");
            return;
        }
    }
}

} // namespace

void cm_pars_taxinfo(CMO *cmop)
{
    if (pars_maybe_word(cmop, "TRUST")) pars_trust(cmop);
    else if (pars_maybe_word(cmop, "TRANCHE")) pars_tranche(cmop);
    else tax_fatal(cmop, "TAXINFO ???");
}

void cmo_free_tax_trust_list(CMO *cmop, TAX_TRUST **headp)
{
    for (TAX_TRUST *tp = *headp; tp;) {
        TAX_TRUST *next = tp->taxtrust_next;
        norvasys_free(tp->taxtrust_name, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(tp->taxtrust_collat, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(tp->taxtrust_regular, 0, &cmop->cmo_sys, nullptr);
        norvasys_free(tp, 0, &cmop->cmo_sys, nullptr);
        tp = next;
    }
    *headp = nullptr;
}

/* ---- The taxable run ---- */

namespace {

/* The run name of the engine's own pricing runs: no host passes it, so a
** pricing run of a taxable deal takes the ordinary road. */
constexpr long kPricingRunMark = 10291963;

/* Result codes of the tax vectors (qelmtv_name_list). */
enum { TV_TAXPV = 127, TV_TAXQSI = 128, TV_TAXOID = 129, TV_TAXCF = 130 };

/* The store field of TAXPV in a tranche-period record. */
constexpr int kTaxPvField = 85;

double *zeroed_doubles(CMO *cmop, int n)
{
    auto *v = (double *)norvasys_sizemalloc_exact((int64_t)n * (int64_t)sizeof(double), &cmop->cmo_sys, nullptr);
    memset(v, 0, (size_t)n * sizeof(double));
    return v;
}

TAXCF_STATE *taxcf_state(CMO *cmop)
{
    if (!cmop->cmo_taxcfp) {
        auto *sp = (TAXCF_STATE *)norvasys_sizemalloc_exact((int64_t)sizeof(TAXCF_STATE), &cmop->cmo_sys, nullptr);
        memset(sp, 0, sizeof *sp);
        cmop->cmo_taxcfp = sp;
    }
    return cmop->cmo_taxcfp;
}

void free_vects(CMO *cmop, TAXCF_STATE *sp)
{
    for (double **vp : {&sp->taxcf_int, &sp->taxcf_oid, &sp->taxcf_total}) {
        norvasys_free(*vp, 0, &cmop->cmo_sys, nullptr);
        *vp = nullptr;
    }
    sp->taxcf_n = 0;
}

/* The three taxable vectors made anew, zeroed, n entries each. */
void new_vects(CMO *cmop, TAXCF_STATE *sp, int n)
{
    free_vects(cmop, sp);
    sp->taxcf_int = zeroed_doubles(cmop, n);
    sp->taxcf_oid = zeroed_doubles(cmop, n);
    sp->taxcf_total = zeroed_doubles(cmop, n);
    sp->taxcf_n = n;
}

TRANCHE *tranche_of(CMO *cmop, int t)
{
    return t >= 0 && t <= cmop->cmo_ntranches && cmop->cmo_vtranches ? cmop->cmo_vtranches[t] : nullptr;
}

TRTAX *tax_record(CMO *cmop, int t)
{
    TRANCHE *trp = tranche_of(cmop, t);
    return trp ? trp->t_taxp : nullptr;
}

/* The statistics of tranche t in the handle; a caught error is passed on. */
void stats_of(QELM *qelmp, int t, int mode, double value)
{
    if (cm_host_calls(qelmp->qelm_cmop)->cmohost_stats(qelmp, t, 0, mode, value) != 0)
        cm_errdie(qelmp->qelm_cmop, CM_ERRLEVEL_FATAL, nullptr, cm_cmoerrp(qelmp->qelm_cmop)->cmoerr_msgbuf, "", "");
}

/* An error found inside one of the run's callbacks: the callback frame
** raises it once the callback has returned. */
void callback_error(QELM *qelmp, const std::string &msg)
{
    ERRINFO info{};
    info.errinfo_errmsg = const_cast<char *>(msg.c_str());
    cm_host_calls(qelmp->qelm_cmop)->cmohost_raise_errdie(qelmp, &info);
}

const GROUP *group_with_speeds(CMO *cmop, int g)
{
    const GROUP *gp = g >= 0 && g <= cmop->cmo_max_groupno ? cm_groupp(cmop, g) : nullptr;
    return gp && gp->group_pricing_vect && gp->group_pricing_nvals > 0 ? gp : nullptr;
}

/* The per-period records of the current scenario's store. */
SCEN_DSKIO *current_store(CMO *cmop)
{
    const int s = cmop->cmo_dskio_ith_scenario;
    return cmop->cmo_v_scen_dskiop && s >= 0 && s < cmop->cmo_v_scen_dskio_cap ? cmop->cmo_v_scen_dskiop[s] : nullptr;
}

/* The tranche's first result period. */
int first_result_period(CMO *cmop, const TRANCHE *trp)
{
    return trp->t_entitled_per > 0 ? trp->t_entitled_per : cmop->cmo_run_first_period;
}

/* The monthly discount factor of an annual yield compounded twice a year;
** 0 when the base is 0. */
double monthly_factor(double y)
{
    const double base = 1.0 + y * 0.01 * 0.5;
    if (base == 0) return 0;
    return base > 0 ? std::pow(base, 1.0 / 6.0) : -std::pow(-base, 1.0 / 6.0);
}

} // namespace

void cm_pptax_prepay_fcn(QELM *qelmp, void *pool, int, int, int n_speeds, double *vspeeds)
{
    CMO *cmop = qelmp->qelm_cmop;
    auto *pip = (POOL_INFO *)pool;
    POOL_INFO **parents = qelm_parent_pips_supported_by_child_pip(qelmp, pip, 0);
    int g = pip->pi_groupno;
    if (parents && parents[0]) {
        g = parents[0]->pi_groupno;
        for (POOL_INFO **pp = parents + 1; *pp; ++pp)
            if ((*pp)->pi_groupno != g) {
                callback_error(qelmp, cmopars_fmt("Pool %s of deal %.200s supports multiple groups.  I don't know how "
                                                  "to run tax in this case",
                                                  pip->pi_pnum, cmop->cmo_dealname ? cmop->cmo_dealname : ""));
                return;
            }
    }
    const GROUP *gp = group_with_speeds(cmop, g);
    for (int k = 1; !gp && k <= cmop->cmo_max_groupno; ++k)
        if (k != g && group_with_speeds(cmop, k) && cm_host_calls(cmop)->cmohost_pool_is_in_group(qelmp, pip, k))
            gp = group_with_speeds(cmop, k);
    if (!gp) {
        callback_error(qelmp, cmopars_fmt("Can't find pricing speed for pool %s", pip->pi_pnum));
        return;
    }
    qelmp->qelm_cfassum.cfa_speed_type = gp->group_pricing_unit;
    for (int k = 1; k <= n_speeds && vspeeds; ++k)
        vspeeds[k] = gp->group_pricing_vect[std::min(k, (int)gp->group_pricing_nvals) - 1];
}

void cm_pptax_index_subname_fcn(QELM *qelmp, int indexno)
{
    CMO *cmop = qelmp->qelm_cmop;
    const char *sub = qelmp->qelm_index_current_subname;
    const INDEX_HIST *hp = nullptr;
    if (qelmp->qelm_vindex_subnames && indexno >= 0 && indexno <= qelmp->qelm_max_n_index_info) {
        hp = qelmp->qelm_vindex_subnames[indexno];
        const int n = qelmp->qelm_vindex_nsubnames ? qelmp->qelm_vindex_nsubnames[indexno] : 0;
        for (int i = 0; hp && i < n && strcmp(hp->cmih_subname, sub) != 0; ++i) hp = hp->cmih_next;
        if (hp && strcmp(hp->cmih_subname, sub) != 0) hp = nullptr;
    }
    if (!hp) {
        callback_error(qelmp, "When calling for tax cashflows, make sure you are forecasting by subname by doing:"
                              "         qelmmiscp->qelmmisc_index_forecast_resolution = "
                              "QELMINDEX_BY_SUBNAME_RESOLUTION; before qelm_deal()");
        return;
    }
    if (hp->cmih_tax_val < 0.001) {
        const INDEX_INFO *ip = indexno < qelmp->qelm_vindex_info_n && qelmp->qelm_vindex_info
                                   ? qelmp->qelm_vindex_info[indexno]
                                   : nullptr;
        callback_error(qelmp, cmopars_fmt("\nDeal %.200s: No tax index provided: make sure you are providing the "
                                          "\nINITIAL TAX INDEX %s( \"%s\" ) \nin the CDI",
                                          cmop->cmo_dealname ? cmop->cmo_dealname : "", ip ? ip->cmi_name : "", sub));
        return;
    }
    double rates[3] = {hp->cmih_tax_val, hp->cmih_tax_val, hp->cmih_tax_val};
    cm_host_calls(cmop)->cmohost_index_set(qelmp, indexno, 2, rates);
}

void cm_run_pricing_cf(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    const int periods = std::max(cmop->cmo_max_cf_vectsize, 0);
    std::vector<double> speeds((size_t)periods + 3, 0.0);
    cm_host_calls(cmop)->cmohost_cashflows(qelmp, kPricingRunMark, QELMSPDT_PSA, periods + 2, speeds.data(),
                                           cm_pptax_prepay_fcn, cm_pptax_index_subname_fcn, QELMCFS_MEMSTORE,
                                           nullptr);
    if (cm_cmoerrp(cmop)->cmoerr_errflag)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cm_cmoerrp(cmop)->cmoerr_msgbuf, "", "");
}

void qlm_calc_pricing_dskio_pv(QELM *qelmp)
{
    CMO *cmop = qelmp->qelm_cmop;
    TAXCF_STATE *sp = taxcf_state(cmop);
    /* The statistics here only read the flows: the taxable steps wait for
    ** the present values. */
    CmoKeep<unsigned char> keep(sp->taxcf_pv_pass);
    sp->taxcf_pv_pass = 1;
    for (int t = 1; t <= cmop->cmo_ntranches; ++t) {
        TRANCHE *trp = tranche_of(cmop, t);
        if (!trp || !trp->t_taxp) continue;
        stats_of(qelmp, t, QELMPY_NONE, 0);
        const int n = std::max(cmop->cmo_utilmb_length, 0);
        const double *cf = qelmp->qelmt_vcashflow;
        std::vector<double> pv((size_t)n + 1, 0.0);
        const double f = monthly_factor(trp->t_taxp->trtax_issue_yield);
        if (f != 0 && std::fabs(f) >= 1e-9 && cf) {
            const auto tr_month2date = cm_host_calls(cmop)->cmohost_tr_month2date;
            const long settle = tr_month2date(qelmp, t, 0), first = tr_month2date(qelmp, t, 1);
            const double D = cmo_daycount_orig(0, first, settle);
            for (int k = n - 1; k >= 0; --k) {
                const double d = k == 0 ? std::pow(1.0 / f, D / 30.0) : 1.0 / f;
                pv[(size_t)k] = (pv[(size_t)k + 1] + cf[k + 1]) * d;
                if (pv[(size_t)k] > 1e20) break;
            }
        }
        const int p0 = first_result_period(cmop, trp) - 1;
        for (int k = 0; k < n; ++k) {
            cm_read_tranche_extended(cmop, t, p0 + k, 0, 1.0);
            cmop->cmo_dskiot[kTaxPvField] = pv[(size_t)k];
            cm_write_tranche(cmop, t, p0 + k);
        }
    }
}

void qlm_tax_cashflows(QELM *qelmp, long, int speed_type, int n_speeds, double *, void *, void *index_fcn, int, void *)
{
    CMO *cmop = qelmp->qelm_cmop;
    /* The taxable run prices on the deal's own prepayment model only. */
    if (speed_type != QELMSPDT_PPMDL_PRICING || n_speeds != 0 || index_fcn)
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  "QELM_CASHFLOWS: currently, taxable CF must be run with settings: speed_type = "
                  "QELMSPDT_PPMDL_PRICING, n_speeds = 0, index_fcn = NULL",
                  "", "");
    cm_run_pricing_cf(qelmp);
    qlm_calc_pricing_dskio_pv(qelmp);
}

bool cm_deal_runs_taxable_cf(const CMO *cmop)
{
    const QELMMISC_ALTERUSE *up = cmop->cmo_alterusep;
    return up && up->altu_run_taxable_cf && cmop->cmo_tax_section_present;
}

/* ---- Taxable income in the statistics ---- */

namespace {

/* Points the handle's tax result vectors at the taxable vectors. */
void publish(QELM *qelmp, TAXCF_STATE *sp)
{
    qelmp->qelmt_vresults[TV_TAXQSI] = sp->taxcf_int;
    qelmp->qelmt_vresults[TV_TAXOID] = sp->taxcf_oid;
    qelmp->qelmt_vresults[TV_TAXCF] = sp->taxcf_total;
}

/* Adds src (its own n entries) into the taxable vectors, growing them when
** src is the longer. */
void add_into(CMO *cmop, TAXCF_STATE *sp, const std::vector<double> (&src)[3])
{
    const int n = (int)src[0].size();
    if (n > sp->taxcf_n) {
        std::vector<double> keep[3];
        double *mine[3] = {sp->taxcf_int, sp->taxcf_oid, sp->taxcf_total};
        for (int i = 0; i < 3; ++i) keep[i].assign(mine[i], mine[i] + sp->taxcf_n);
        new_vects(cmop, sp, n);
        double *fresh[3] = {sp->taxcf_int, sp->taxcf_oid, sp->taxcf_total};
        for (int i = 0; i < 3; ++i) std::copy(keep[i].begin(), keep[i].end(), fresh[i]);
    }
    double *mine[3] = {sp->taxcf_int, sp->taxcf_oid, sp->taxcf_total};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < n; ++k) mine[i][k] += src[i][(size_t)k];
}

/* Step 3: an ordinary tax tranche's income per period. */
void ordinary_income(QELM *qelmp, CMO *cmop, int t, const TRTAX *r, TAXCF_STATE *sp, int n)
{
    const double *in = qelmp->qelmt_vinterest, *cf = qelmp->qelmt_vcashflow;
    const double *pv = qelmp->qelmt_vresults[TV_TAXPV];
    const TRANCHE *trp = tranche_of(cmop, t);
    const BLOCK_REF *ep = trp->t_block_list;
    const BLOCK *bp = ep ? (ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, ep->trblk_blockno)) : nullptr;
    /* The regular period on the 30/360 basis: 30 days a payment month. */
    const int q = 30 * (bp && bp->pb_freq_mos > 0 ? bp->pb_freq_mos : 1);
    const auto tr_month2date = cm_host_calls(cmop)->cmohost_tr_month2date;
    const long settle = tr_month2date(qelmp, t, 0), first = tr_month2date(qelmp, t, 1);
    const double w = q ? (double)cmo_daycount_orig(0, first, settle) / q : 0.0;
    for (int k = 1; k <= n; ++k) {
        double &ti = sp->taxcf_int[k], &acc = sp->taxcf_oid[k];
        ti = (in ? in[k] : 0.0) * (k == 1 ? w : 1.0);
        const double dpv = pv ? pv[k] - pv[k - 1] : 0.0;
        const double c = cf ? cf[k] : 0.0;
        switch (r->trtax_taxcf_type) {
        case TAXCF_OID_ALL:
            ti = 0;
            acc = c - ti + dpv;
            break;
        case TAXCF_OID_PART: acc = c - ti + dpv; break;
        default: acc = 0; break; /* OID_NONE, PREMIUM, EXCLUDE_FROM_REMIC, not given */
        }
        sp->taxcf_total[k] = ti + acc;
    }
}

} // namespace

void qlm_stats_calc_tr_taxcf(QELM *qelmp, int t)
{
    CMO *cmop = qelmp->qelm_cmop;
    TAXCF_STATE *sp = taxcf_state(cmop);
    const TRTAX *r = tax_record(cmop, t);
    if (!r || sp->taxcf_pv_pass) return;
    const int n = std::max(cmop->cmo_utilmb_length, 0);
    if (!(r->trtax_trustp && r->trtax_trustp->taxtrust_residual == t)) {
        TRANCHE *trp = tranche_of(cmop, t);
        new_vects(cmop, sp, n + 10);
        if (strcmp(trp->t_name, "COLLAT") == 0 && !sp->taxcf_in_collat) {
            /* The income of the trust the surplus tranche is the residual
            ** of: its collateral's, priced at its issue price. */
            const TRTAX *s = tax_record(cmop, cm_surplus_trancheno(cmop));
            const TAX_TRUST *tp = s ? s->trtax_trustp : nullptr;
            if (!tp || tp->taxtrust_ncollat < 1)
                cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                          "Tranche COLLAT: the deal's surplus tranche is the residual of no tax trust", "", "");
            const int c = tp->taxtrust_collat[0];
            const TRTAX *cr = tax_record(cmop, c);
            std::vector<double> got[3];
            {
                CmoKeep<unsigned char> keep(sp->taxcf_in_collat);
                sp->taxcf_in_collat = 1;
                stats_of(qelmp, c, QELMPY_FULL_PRINCIPAL, cr ? cr->trtax_issue_price : 0.0);
                double *v[3] = {sp->taxcf_int, sp->taxcf_oid, sp->taxcf_total};
                for (int i = 0; i < 3; ++i) got[i].assign(v[i], v[i] + sp->taxcf_n);
            }
            /* The nested statistics replaced the vectors: start from zero. */
            new_vects(cmop, sp, n + 10);
            add_into(cmop, sp, got);
        } else {
            ordinary_income(qelmp, cmop, t, r, sp, std::min(n, sp->taxcf_n - 1));
        }
    }
    /* The host's tax rate of the statistics request: they work on after-tax flows. */
    const double rate = qelmp->qelm_stats_tax_rate;
    if (rate != 0 && qelmp->qelmt_vcashflow && sp->taxcf_total)
        for (int k = 1; k <= n && k < sp->taxcf_n; ++k)
            qelmp->qelmt_vcashflow[k] -= rate * 0.01 * sp->taxcf_total[k];
    publish(qelmp, sp);
}

void qlm_stats_prep_res_tr_taxcf(QELM *qelmp, int t)
{
    CMO *cmop = qelmp->qelm_cmop;
    TAXCF_STATE *sp = taxcf_state(cmop);
    const TRTAX *r = tax_record(cmop, t);
    if (!r || !r->trtax_trustp || sp->taxcf_pv_pass) return;
    const TAX_TRUST *tp = r->trtax_trustp;
    TRANCHE *rtrp = tranche_of(cmop, t);
    const int len = std::max(cmop->cmo_max_cf_vectsize, 0) + 21;
    std::vector<double> V((size_t)len, 0.0);
    int longest = 0;
    /* Tranche g's income into V, moved by the days its settlement accrual
    ** differs from the residual's: a share of each period's income falls
    ** into the period before (a) or after (b). */
    auto shift_in = [&](int g, double sign) {
        stats_of(qelmp, g, QELMPY_NONE, 0);
        const int n = std::max(cmop->cmo_utilmb_length, 0);
        longest = std::max(longest, n);
        const TRANCHE *gtrp = tranche_of(cmop, g);
        const double s = (double)gtrp->t_settle_accr_days - rtrp->t_settle_accr_days;
        const double *tot = sp->taxcf_total;
        for (int k = std::min(n, sp->taxcf_n - 1); k >= 1 && tot; --k) {
            double a = s < 0 ? -s / 30.0 : 0.0, b = s > 0 ? s / 30.0 : 0.0;
            if (k == 1) {
                a = 0;
                b = s > 0 && gtrp->t_settle_accr_days > 0 ? s / gtrp->t_settle_accr_days : 0.0;
            }
            const double x = sign * tot[k];
            if (k + 1 < len) {
                V[(size_t)k - 1] += a * x;
                V[(size_t)k] += (1 - a - b) * x;
                V[(size_t)k + 1] += b * x;
            }
        }
    };
    for (int i = 0; i < tp->taxtrust_nregular; ++i) shift_in(tp->taxtrust_regular[i], -1.0);
    shift_in(tp->taxtrust_collat[0], 1.0);

    free_vects(cmop, sp);
    sp->taxcf_int = zeroed_doubles(cmop, longest + 10);
    sp->taxcf_oid = zeroed_doubles(cmop, longest + 10);
    sp->taxcf_total = zeroed_doubles(cmop, len);
    memcpy(sp->taxcf_total, V.data(), (size_t)len * sizeof(double));
    sp->taxcf_n = std::min(longest + 10, len);

    /* The residual's results reach as far as the income moved into it. */
    SCEN_DSKIO *store = current_store(cmop);
    const int last = first_result_period(cmop, rtrp) + longest - 1;
    if (store && store->sdsk_tr_final_period && t < store->sdsk_ntr_entries && last > store->sdsk_tr_final_period[t])
        store->sdsk_tr_final_period[t] = last;
}

void cm_free_taxcf_state(CMO *cmop)
{
    if (!cmop->cmo_taxcfp) return;
    free_vects(cmop, cmop->cmo_taxcfp);
    norvasys_free(cmop->cmo_taxcfp, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_taxcfp = nullptr;
}

/* The teardown's step for these records (cm_free). */
static void release_deal_tax_trusts(CMO *cmop)
{
    cmo_free_tax_trust_list(cmop, &cmop->cmo_tax_trusts);
}
CM_RELEASE_HOOK(CMO_REL_TAX_TRUSTS, release_deal_tax_trusts);

CM_RELEASE_HOOK(CMO_REL_TAXCF_STATE, cm_free_taxcf_state); /* released with the deal (cm_free) */
