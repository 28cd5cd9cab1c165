/*
** Releases of what the readers make: the heap copies of long names held in
** name fields, what the value and name readers keep in the deal record,
** and the day-count and business-day rules (with the environment's
** combined rules).
*/
#include <algorithm>

#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmorelease_hooks.h"
#include "sys/commutil_mem.h"

void cmo_free_embed_longname(CMO *cmop, char *field)
{
    char *whole = nullptr;
    if (!field || !cmopars_long_form_ref(field, &whole) || !whole) return;
    norvasys_free(whole, 0, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    cmopars_set_long_form_ref(field, nullptr);
}

/* What the value and name readers keep in the deal record (the temporary
** tranche name's long copy, the currency lists, the added group numbers);
** run by the deal's teardown through its release hook. */
static void cm_free_value_reader_fields(CMO *cmop)
{
    cmo_free_embed_longname(cmop, cmop->cmo_tmp_trname);
    norvasys_free(cmop->cmo_v_currency_ids, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_v_currency_ids = nullptr;
    cmop->cmo_n_currency_ids = 0;
    norvasys_free(cmop->cmo_v_ref_currency_ids, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_v_ref_currency_ids = nullptr;
    cmop->cmo_n_ref_currency_ids = 0;
    norvasys_free(cmop->cmo_v_added_groupnos, 0, &cmop->cmo_sys, nullptr);
    cmop->cmo_v_added_groupnos = nullptr;
    cmop->cmo_n_added_groupnos = 0;
}
CM_RELEASE_HOOK(CMO_REL_VALUE_READER_FIELDS, cm_free_value_reader_fields); /* released with the deal (cm_free) */

void cmo_free_daycountp(CMO *cmop, DAYCOUNT **dcpp)
{
    if (!dcpp || !*dcpp) return;
    DAYCOUNT *dcp = *dcpp;
    if (dcp->daycount_vmethods)
        cm_release(cmop, &dcp->daycount_vmethods, ((int64_t)std::max(dcp->daycount_nvect, 0) + 1) * (int64_t)sizeof(int));
    cm_release(cmop, dcpp, sizeof(DAYCOUNT));
}

void cmo_free_businessdayp(CMO *cmop, BUSINESSDAY **bdpp)
{
    if (!bdpp || !*bdpp) return;
    BUSINESSDAY *bdp = *bdpp;
    while (BDAY_COMP *cp = bdp->bday_comps) {
        bdp->bday_comps = cp->bdcomp_next;
        cmo_free_businessdayp(cmop, &cp->bdcomp_bdayp);
        norvasys_free(cp, sizeof(BDAY_COMP), cmop ? &cmop->cmo_sys : nullptr, nullptr);
    }
    cm_release(cmop, bdpp, sizeof(BUSINESSDAY));
}

/* The environment's combined business-day rules: its own copies, in a
** vector grown by 8 slots; at the release of the environment. */
static void cm_free_env_comb_bdps(CMO *cmop, CMOENV *envp)
{
    for (int i = 0; envp->cmoenv_comb_bdps && i < envp->cmoenv_n_comb_bdps; ++i) {
        auto *bdp = (BUSINESSDAY *)envp->cmoenv_comb_bdps[i];
        cmo_free_businessdayp(cmop, &bdp);
    }
    cm_release(cmop, &envp->cmoenv_comb_bdps, (envp->cmoenv_n_comb_bdps + 7) / 8 * 8 * (int64_t)sizeof(void *));
    envp->cmoenv_n_comb_bdps = 0;
}
CM_ENV_RELEASE_HOOK(CMO_ENVREL_COMB_BDPS, cm_free_env_comb_bdps); /* released with its environment (cmo_free_cmoenvp) */
