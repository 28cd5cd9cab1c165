// Test double of the deal's market category: the name of the deal's asset
// key (what the category is for a deal without a special keyword). It
// replaces the library's weak placeholder in every test binary.
#include "engine/records/cmoabsi.h"
#include "engine/load/cmoinfo.h"

const char *cm_get_deal_market_category(CMO *cmop, const char **, int *, char *)
{
    return cmo_assetkey_list[cmop->cmo_assetback_type];
}
