/*
** Deal teardown: the heap copies of long names held in name fields, and
** what the value and name readers keep in the deal record.
*/
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"

void cmo_free_embed_longname(CMO *cmop, char *field)
{
    char *whole = nullptr;
    if (!field || !cmopars_long_form_ref(field, &whole) || !whole) return;
    norvasys_free(whole, 0, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    cmopars_set_long_form_ref(field, nullptr);
}

void cm_free_value_reader_fields(CMO *cmop)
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
