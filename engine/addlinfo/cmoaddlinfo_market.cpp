/*
** The additional-information interface's services that deal loading
** reaches. Not built yet: the deal's market category (weak; tests use the
** double in tests/support/market_double.cpp).
*/
#include "engine/records/cmoabsi.h"
#include "engine/load/cmorecords.h"

__attribute__((weak)) const char *cm_get_deal_market_category(CMO *cmop, const char **, int *, char *)
{
    cm_not_yet_supported(cmop, "cm_get_deal_market_category");
    return nullptr;
}
