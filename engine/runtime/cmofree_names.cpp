/*
** Deal teardown: the heap copies of long names held in name fields.
*/
#include "engine/parse/cmopars.h"
#include "engine/parse/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"

void cmo_free_embed_longname(CMO *cmop, char *field)
{
    char *whole = nullptr;
    if (!field || !cmopars_long_form_ref(field, &whole) || !whole) return;
    norvasys_free(whole, 0, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    cmopars_set_long_form_ref(field, nullptr);
}
