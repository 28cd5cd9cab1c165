// Test double of the interface workers' currency lookup: it knows one
// currency, "USD", as number 1. It stands in for the library's placeholder
// in every test binary (tests link it before the library); it goes when
// the currency files are read for real.
#include <cstring>

#include "engine/api/cmoisubs.h"

CURRENCY *cmo_get_currency(CMO *, const char *code)
{
    static CURRENCY usd{1, "USD"};
    return code && strcmp(code, "USD") == 0 ? &usd : nullptr;
}
