/*
** REMIC tax information: completing and checking the trusts and the
** tranche records once the deal is read (the host's validators over them
** are engine/query/qelm_collat_q.cpp).
**
** Issue figures that are missing are derived by pricing the deal as of its
** settlement date: a second handle on the same deal (cmo_tax_issue_qelmp),
** made on first need and freed at the end of validation.
*/
#include <cstring>
#include <string>

#include "engine/accounting/cmotax.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

void tax_fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The tranche of the number, or NULL: asking whether a deal has one raises nothing. */
TRANCHE *tranche_if_any(CMO *cmop, int n)
{
    // Tranche numbers run from 0 to cmo_ntranches inclusive, 0 being the one setup_default_trust
    // takes as the residual. A number inside the range can still be unused, so the list is
    // searched as well.
    if (n < 0 || n > cmop->cmo_ntranches) return nullptr;
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_trancheno == n) return trp;
    return nullptr;
}

// One slot more than cmo_ntranches, so a list of tranche numbers fits even if it holds each number
// from 0 up. The slots are cleared to 0; a trust's count, not a marker in the list, tells how many
// are in use.
int32_t *tranche_vect(CMO *cmop)
{
    const size_t n = (size_t)cmop->cmo_ntranches + 1;
    int32_t *v = (int32_t *)norvasys_sizemalloc_exact((int64_t)(sizeof(int32_t) * n), &cmop->cmo_sys, nullptr);
    memset(v, 0, sizeof(int32_t) * n);
    return v;
}

/* The trust "UPTIER" of a deal without TAXINFO TRUST records: the residual,
** the "COLLAT" tranche and every real tranche. */
void setup_default_trust(CMO *cmop)
{
    TAX_TRUST *tp = (TAX_TRUST *)norvasys_sizemalloc_exact((int64_t)sizeof(TAX_TRUST), &cmop->cmo_sys, nullptr);
    memset(tp, 0, sizeof *tp);
    tp->taxtrust_kind = TAX_TRUST_REMIC;
    // The cleared record would otherwise name tranche 0, a valid number, as its residual; a value
    // below 0 is what validate_taxinfo reads as "no residual".
    tp->taxtrust_residual = -1;
    tp->taxtrust_name = norvasys_cpymalloc("UPTIER", &cmop->cmo_sys, nullptr);
    cmop->cmo_tax_trusts = tp; /* the teardown frees it if a check below fails */

    if (!tranche_if_any(cmop, 0)) {
        tax_fatal(cmop, "Failed to setup default TAX_TRUST, deal has no residual tranche");
        return;
    }
    tp->taxtrust_residual = 0;
    // A local array gives the lookup a modifiable char pointer, which a string literal cannot.
    char collat[] = "COLLAT";
    const int c = get_tranche_int_choice(cmop, collat);
    // 0 is refused along with negative answers, since tranche 0 is already the residual.
    if (c < 1) {
        tax_fatal(cmop, "Failed to setup default TAX_TRUST, need collat tranche");
        return;
    }
    tp->taxtrust_collat = tranche_vect(cmop);
    tp->taxtrust_collat[tp->taxtrust_ncollat++] = c;
    tp->taxtrust_regular = tranche_vect(cmop);
    // Starting at 1 keeps the residual out of the regular list. Gaps in the numbering are skipped:
    // with cmo_ntranches 4 and ordinary tranches 1, 2 and 4, the list is 1, 2, 4 and its count 3.
    // The tranche's kind alone decides what is a real tranche; the number found for COLLAT is not
    // compared.
    for (int t = 1; t <= cmop->cmo_ntranches; t++) {
        const TRANCHE *trp = tranche_if_any(cmop, t);
        if (trp && trp->t_kind == TRANCHE_KIND_ORDINARY && tp->taxtrust_nregular < cmop->cmo_ntranches + 1)
            tp->taxtrust_regular[tp->taxtrust_nregular++] = t;
    }
    if (tp->taxtrust_nregular < 1) tax_fatal(cmop, "Failed to setup default TAX_TRUST, deal has no real tranches");
}

/* A tranche a trust names; a number the deal lacks raises "Bad tranche#". */
TRANCHE *trust_tranche(CMO *cmop, int n) { return cmo_trancheno_p(cmop, n); }

// A record already present is kept, so figures read with the deal survive and a tranche named by
// several trusts gets a single record.
void give_default_record(CMO *cmop, int n)
{
    TRANCHE *trp = trust_tranche(cmop, n);
    if (trp && !trp->t_taxp) trp->t_taxp = cm_setup_default_tax_tranche(cmop, n);
}

// One block with an accrual target is enough. A reference not yet resolved to a block is looked up
// by its number.
bool tranche_accretes(CMO *cmop, const TRANCHE *trp)
{
    for (const BLOCK_REF *e = trp->t_block_list; e; e = e->trblk_next) {
        const BLOCK *bp = e->trblk_blkp ? e->trblk_blkp : cmo_blockno_p(cmop, e->trblk_blockno);
        if (bp && bp->pb_accrue_target) return true;
    }
    return false;
}

// TAX_NOT_GIVEN is the only value that means missing, so a price or yield of 0 counts as given.
bool given(double v) { return v != TAX_NOT_GIVEN; }

/* The options block of a tax deal, with what it borrowed given back. */
void free_options(QELMMISC *miscp)
{
    // The merge text belongs to the deal that lent it, and the self pointer may lead to another
    // options block. Both are reset first so that freeing this block cannot reach either.
    miscp->qelmmisc_merge_into_cdi = nullptr;
    miscp->qelmmisc_selfp = miscp;
    void *block = miscp;
    cm_host_calls(nullptr)->cmohost_free_struct(nullptr, 0, &block);
}

} // namespace

TRTAX *cm_setup_default_tax_tranche(CMO *cmop, int trancheno)
{
    TRTAX *taxp = (TRTAX *)norvasys_sizemalloc_exact((int64_t)sizeof(TRTAX), &cmop->cmo_sys, nullptr);
    memset(taxp, 0, sizeof *taxp);
    taxp->trtax_trancheno = trancheno;
    // All three figures start as missing because a cleared 0 would pass as given. The tranche's
    // own data can then fill the price per 100 and the yield, but not trtax_issue_price, which is
    // left for cm_calc_tr_issue_yield to derive.
    taxp->trtax_issue_price = taxp->trtax_issue_price100 = taxp->trtax_issue_yield = TAX_NOT_GIVEN;
    if (const TRANCHE *trp = tranche_if_any(cmop, trancheno)) {
        if (trp->t_issue_price > 0) taxp->trtax_issue_price100 = trp->t_issue_price;
        if (trp->t_issue_yield > 0 && trp->t_issue_yield != 9999999.0) taxp->trtax_issue_yield = trp->t_issue_yield;
    }
    return taxp;
}

QELM *cm_pars_tax_deal(CMO *cmop, long date)
{
    const CMOHOST_CALLS *hostp = cm_host_calls(cmop);
    QELMMISC *miscp = hostp->cmohost_setup_qelmmiscp(nullptr, QELMMISC_SETUP_NONE);
    if (!miscp) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Failed to pars deal for TAX PV calc", "", "");
    miscp->qelmmisc_make_collat_tranche = 1;
    miscp->qelmmisc_seek_cdi_collat_assumption = 2;
    miscp->qelmmisc_index_forecast_resolution = 1;
    const MERGETEXT *mp = cmop->cmo_merge_textp[0];
    if (mp && mp->mergetext_text) miscp->qelmmisc_merge_into_cdi = mp->mergetext_text; /* borrowed for the open */
    // The settings come from the top deal of the tree when there is one, so the second handle is
    // read under the same checks and accepted currencies and indices as the first.
    const CMO *topp = cmop->cmo_where_is_matriarch ? cmop->cmo_where_is_matriarch : cmop;
    if (const QELMMISC *fromp = topp->cmo_qelmmiscp) {
        miscp->qelmmisc_trading_accuracy_not_required = fromp->qelmmisc_trading_accuracy_not_required;
        miscp->qelmmisc_error_checking_level = fromp->qelmmisc_error_checking_level;
        miscp->qelmmisc_accept_currency = fromp->qelmmisc_accept_currency;
        miscp->qelmmisc_accept_extended_index_list = fromp->qelmmisc_accept_extended_index_list;
        // A source block that points to itself must become a copy that points to itself; copying
        // the pointer as it stands would tie the new block to the source. A pointer to some other
        // block is shared.
        miscp->qelmmisc_selfp = fromp->qelmmisc_selfp == fromp ? miscp : fromp->qelmmisc_selfp;
    }
    QELM *h = hostp->cmohost_deal(miscp, cmop->cmo_deal_dir, cmop->cmo_dealname, 1, date, 0, 0, nullptr, nullptr);
    if (h) {
        /* The opened deal goes on reading its options block: the block
        ** lives as long as the handle (cm_free_tax_deal frees both). */
        h->qelm_return_if_error = 1;
        return h;
    }
    // The message is reached through the options block, so it is copied before that block is
    // freed.
    const std::string why = miscp->qelmmisc_errmsg[0] ? miscp->qelmmisc_errmsg[0] : "";
    free_options(miscp);
    tax_fatal(cmop, why.empty() ? std::string("Failed to pars deal for TAX PV calc") : "Failed to pars deal for TAX PV calc " + why);
    return nullptr;
}

void cm_free_tax_deal(QELM **hpp)
{
    if (!*hpp) return;
    // The options are found through the handle, so the pointer is taken before the handle is
    // freed; the block itself goes last because the open deal reads from it.
    QELMMISC *miscp = (*hpp)->qelm_cmop ? (*hpp)->qelm_cmop->cmo_qelmmiscp : nullptr;
    cm_host_calls(nullptr)->cmohost_free(hpp);
    if (miscp) free_options(miscp);
}

void cm_calc_tr_issue_yield(CMO *cmop, TRANCHE *trp)
{
    TRTAX *r = trp->t_taxp;
    if (!r) return;
    // A yield and a full price are enough to stop here, even if the price per 100 is missing. A
    // price per 100 alone is not, and goes on to pricing.
    if (given(r->trtax_issue_yield) && given(r->trtax_issue_price)) return;
    if (!given(r->trtax_issue_yield) && !given(r->trtax_issue_price) && !given(r->trtax_issue_price100)) {
        tax_fatal(cmop, cmopars_fmt("Tr \"%s\" need issue_yield or issue_price", cm_longname(trp->t_name)));
        return;
    }
    /* The missing figures come from pricing the deal as of its settlement. */
    if (!cmop->cmo_tax_issue_qelmp) {
        QELM *h = cm_pars_tax_deal(cmop, (long)cmop->cmo_deal_settle_date);
        // Kept on the deal before the run, so that later tranches reuse it and the cleanup in
        // cm_validate_taxinfo can find it if the run fails.
        cmop->cmo_tax_issue_qelmp = h;
        cm_run_pricing_cf(h);
        if (cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag)
            tax_fatal(cmop, std::string("Failed to pars deal for TAX PV calc ") + cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf);
    }
    QELM *h = cmop->cmo_tax_issue_qelmp;
    const auto stats = cm_host_calls(cmop)->cmohost_stats;
    int rc;
    // One given figure drives the calculation, in the order yield, full price, price per 100. A
    // tranche with only a price per 100 of 98.5 is priced from 98.5, and its yield and full price
    // are then taken from the handle. Given figures are not overwritten.
    if (given(r->trtax_issue_yield)) rc = stats(h, trp->t_trancheno, 0, QELMPY_YIELD, r->trtax_issue_yield);
    else if (given(r->trtax_issue_price)) rc = stats(h, trp->t_trancheno, 0, QELMPY_FULL_PRINCIPAL, r->trtax_issue_price);
    else rc = stats(h, trp->t_trancheno, 0, QELMPY_PRICE, r->trtax_issue_price100);
    if (rc != 0) tax_fatal(cmop, cm_cmoerrp(h->qelm_cmop)->cmoerr_msgbuf);
    if (!given(r->trtax_issue_yield)) r->trtax_issue_yield = h->qelmt_yield;
    if (!given(r->trtax_issue_price)) r->trtax_issue_price = h->qelmt_fullprice;
    if (!given(r->trtax_issue_price100)) r->trtax_issue_price100 = h->qelmt_price100;
}

void cm_validate_tax_tranche(CMO *cmop, int trancheno)
{
    TRANCHE *trp = trust_tranche(cmop, trancheno);
    if (!trp || !trp->t_taxp) return;
    cm_calc_tr_issue_yield(cmop, trp);
    TRTAX *r = trp->t_taxp;
    // A type set with the deal stands; only a missing one is chosen here. Accreting and notional
    // tranches get TAXCF_OID_ALL, others TAXCF_OID_PART.
    if (r->trtax_taxcf_type == TAXCF_NONE) {
        const bool notional =
            trp->t_notional_type == TRANCHE_NOTIONAL_ALL || trp->t_wac_io || trp->t_xrs_kind == -2;
        r->trtax_taxcf_type = tranche_accretes(cmop, trp) || notional ? TAXCF_OID_ALL : TAXCF_OID_PART;
    }
}

namespace {

void validate_taxinfo(CMO *cmop)
{
    if (!cmop->cmo_tax_trusts) setup_default_trust(cmop);

    // Records are handed out for all trusts before any is checked, because the loop below uses
    // t_taxp without testing it.
    for (TAX_TRUST *tp = cmop->cmo_tax_trusts; tp; tp = tp->taxtrust_next) {
        for (int i = 0; i < tp->taxtrust_nregular; i++) give_default_record(cmop, tp->taxtrust_regular[i]);
        if (tp->taxtrust_residual >= 0) give_default_record(cmop, tp->taxtrust_residual);
        for (int i = 0; i < tp->taxtrust_ncollat; i++) give_default_record(cmop, tp->taxtrust_collat[i]);
    }

    for (TAX_TRUST *tp = cmop->cmo_tax_trusts; tp; tp = tp->taxtrust_next) {
        // These checks come before the lists are used: the code below reads taxtrust_collat[0] and
        // looks up the residual by number.
        if (tp->taxtrust_kind != TAX_TRUST_REMIC) return tax_fatal(cmop, "can only handle REMIC trust");
        if (tp->taxtrust_ncollat != 1) return tax_fatal(cmop, "REMIC trust must have ONE collat tranche");
        if (tp->taxtrust_nregular < 1) return tax_fatal(cmop, "REMIC trust must have at least one bond tranche");
        if (tp->taxtrust_residual < 0) return tax_fatal(cmop, "REMIC trust must have residual tranche");

        for (int i = 0; i < tp->taxtrust_nregular; i++) cm_validate_tax_tranche(cmop, tp->taxtrust_regular[i]);

        TRTAX *res = trust_tranche(cmop, tp->taxtrust_residual)->t_taxp;
        // The residual is not priced in this loop; a missing price becomes 0 so that it can be
        // added into the collateral's price below.
        if (res->trtax_issue_price == TAX_NOT_GIVEN) res->trtax_issue_price = 0;
        res->trtax_trustp = tp;

        TRANCHE *ctrp = trust_tranche(cmop, tp->taxtrust_collat[0]);
        TRTAX *col = ctrp->t_taxp;
        if (!given(col->trtax_issue_yield)) {
            if (!given(col->trtax_issue_price) && !given(col->trtax_issue_price100)) {
                // With no figure of its own, the collateral is taken to cost what the trust's
                // tranches were issued for. Regular tranches at 60,000,000 and 39,500,000 with a
                // residual at 500,000 give 100,000,000, from which its yield is then solved. The
                // regular tranches must already be validated, since that fills in their full
                // prices.
                double sum = res->trtax_issue_price;
                for (int i = 0; i < tp->taxtrust_nregular; i++)
                    sum += trust_tranche(cmop, tp->taxtrust_regular[i])->t_taxp->trtax_issue_price;
                col->trtax_issue_price = sum;
            }
            cm_calc_tr_issue_yield(cmop, ctrp);
        }
        // Unlike the regular tranches, the collateral gets this default without a test for
        // accretion or a notional balance.
        if (col->trtax_taxcf_type == TAXCF_NONE) col->trtax_taxcf_type = TAXCF_OID_PART;
    }

}

} // namespace

void cm_validate_taxinfo(CMO *cmop)
{
    /* The handle that priced the issue yields goes at the end, also when a
    ** check fails. */
    cm_run_trapped(
        cmop, [&] { validate_taxinfo(cmop); }, [&] { cm_free_tax_deal(&cmop->cmo_tax_issue_qelmp); });
    // If no tranche needed pricing, the pointer is null and this does nothing.
    cm_free_tax_deal(&cmop->cmo_tax_issue_qelmp);
}
