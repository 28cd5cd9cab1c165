/*
** The releases of a CDO test slot's detail records.
*/
#include "engine/records/tranches/cmocdotest_detail.h"

#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"

namespace {

// Releases a test slot's detail record from the inside out: texts, then the vectors, then the
// record itself. The slot's status tells which of the two record types its untyped pointer holds,
// and the slot ends up empty.
void free_texts(CMO *cmop, char **v, int n)
{
    if (!v) return;
    // The texts go before the vector that holds their pointers, and n must be the number of
    // entries in it.
    for (int i = 0; i < n; i++) norvasys_free(v[i], 0, &cmop->cmo_sys, nullptr);
    norvasys_free(v, 0, &cmop->cmo_sys, nullptr);
}

void free_vect(CMO *cmop, void *v) { norvasys_free(v, 0, &cmop->cmo_sys, nullptr); }

} // namespace

void cm_free_cdotest_modiv(CMO *cmop, CDOTEST_MODIV *p)
{
    if (!p) return;
    free_vect(cmop, p->modiv_issuer_industry);
    // The counts live in the record, so it has to be released last.
    free_texts(cmop, p->modiv_issuer_keys, p->modiv_n_issuers);
    free_vect(cmop, p->modiv_issuer_par);
    free_vect(cmop, p->modiv_issuer_units);
    free_vect(cmop, p->modiv_industry_codes);
    free_texts(cmop, p->modiv_industry_names, p->modiv_n_industries);
    free_vect(cmop, p->modiv_industry_units);
    free_vect(cmop, p->modiv_industry_scores);
    free_vect(cmop, p);
}

void cm_free_cdotest_debtp(CMO *cmop, CDOTEST_DEBT *p)
{
    if (!p) return;
    free_texts(cmop, p->debt_names, p->debt_n);
    free_vect(cmop, p->debt_values);
    free_vect(cmop, p->debt_weights);
    free_vect(cmop, p);
}

void cm_free_cdotest_detail(CMO *cmop, CDOTEST_SLOT *slotp)
{
    if (slotp->cdot_detail) {
        // The status must match the type stored, since the cast relies on it alone.
        if (slotp->cdot_status == CDOTEST_DETAIL_MODIV)
            cm_free_cdotest_modiv(cmop, static_cast<CDOTEST_MODIV *>(slotp->cdot_detail));
        else if (slotp->cdot_status == CDOTEST_DETAIL_DEBT)
            cm_free_cdotest_debtp(cmop, static_cast<CDOTEST_DEBT *>(slotp->cdot_detail));
    }
    // Clearing both fields makes a second call on the same slot do nothing.
    slotp->cdot_detail = nullptr;
    slotp->cdot_status = CDOTEST_DETAIL_NONE;
}
