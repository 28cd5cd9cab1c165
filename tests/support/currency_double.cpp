// Test double of the interface workers' currency lookup: it knows two
// currencies, "USD" as number 1 and "GBP" as number 2. It stands in for the library's placeholder
// in every test binary (tests link it before the library); it goes when
// the currency files are read for real.
#include <cstring>

#include "engine/api/cmoisubs.h"

CURRENCY *cmo_get_currency(CMO *, const char *code)
{
    static CURRENCY usd{1, "USD"}, gbp{2, "GBP"};
    if (!code) return nullptr;
    if (strcmp(code, "USD") == 0) return &usd;
    return strcmp(code, "GBP") == 0 ? &gbp : nullptr;
}
