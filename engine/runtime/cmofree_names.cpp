/*
** Deal teardown: the heap copies of long names held in name fields.
*/
#include <cstring>

#include "engine/parse/cmopars.h"
#include "engine/runtime/cmo.h"
#include "sys/commutil_mem.h"

void cmo_free_embed_longname(CMO *cmop, char *field)
{
    if (!field || field[0] != '@') return;
    const size_t n = strlen(field);
    /* The long-name form: at sign, code, zero, at sign, 8-byte reference
    ** within the 21-byte field. */
    if (n + 2 + sizeof(char *) > 21 || field[n + 1] != '@') return;
    char *whole = nullptr;
    memcpy(&whole, field + n + 2, sizeof whole);
    if (!whole) return;
    norvasys_free(whole, 0, cmop ? &cmop->cmo_sys : nullptr, nullptr);
    whole = nullptr;
    memcpy(field + n + 2, &whole, sizeof whole);
}
