/*
 * Passes REF text to the installed maker. Any code but 1, no maker, or a null asset returns 1.
 */
#include "support/cdx_double.h"

#include <cstdint>

#include "engine/collat/cmocdx.h"

namespace testsupport {
std::function<POOL_INFO *(const char *text)> cdx_asset_maker;
}

int qelm_make_struct(QELM *, int code, const char *text, void **resultp)
{
    if (code != 1 || !testsupport::cdx_asset_maker) return 1;
    *resultp = testsupport::cdx_asset_maker(text);
    return *resultp ? 0 : 1;
}
