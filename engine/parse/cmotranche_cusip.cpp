/*
** The tranche identifier section (TRANCHE CUSIP, TRANCHE FACTOR, TRANCHE
** MISCINFO): per tranche its identifiers, issue terms, record-date rule,
** ratings and credit-support options; in update files its factor and
** reported payments.
*/
#include "engine/parse/cmobts.h"
#include "engine/parse/cmopars_int.h"
#include "engine/parse/cmorecords.h"
#include "sys/commutil_vect.h"

namespace {

void free_strings(CMO *cmop, char ***vectp, int n)
{
    if (!*vectp) return;
    for (int i = 0; i < n; i++)
        if ((*vectp)[i]) norvasys_free((*vectp)[i], 0, cmopars_sysp(cmop), nullptr);
    norvasys_extend_vect_loc((void **)vectp, n, -1, sizeof(char *), 1, cmopars_sysp(cmop), nullptr);
    *vectp = nullptr;
}

} // namespace

void pars_tranche_cusips_etc(CMO *cmop, int)
{
    cm_not_yet_supported(cmop, "pars_tranche_cusips_etc");
}

void cm_free_tranche_ident_fields(CMO *cmop, TRANCHE *trp)
{
    free_strings(cmop, &trp->t_alt_cusips, trp->t_n_alt_cusips);
    free_strings(cmop, &trp->t_isins, trp->t_n_isins);
    free_strings(cmop, &trp->t_cinss, trp->t_n_cinss);
    free_strings(cmop, &trp->t_csis, trp->t_n_csis);
    trp->t_n_alt_cusips = trp->t_n_isins = trp->t_n_cinss = trp->t_n_csis = 0;
}

void cm_free_deal_ident_fields(CMO *) {}
