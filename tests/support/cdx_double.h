// Doubles of the services the collateral transactions call and that later
// work builds: the asset of a REF line (qelm_make_struct hands the text to
// the maker a test installs), a monthly payment frequency for every pool,
// and the rate fraction rate x days / 36,000.
#ifndef TESTSUPPORT_CDX_DOUBLE_H
#define TESTSUPPORT_CDX_DOUBLE_H

#include <functional>

struct POOL_INFO;

namespace testsupport {

// Makes the asset of a REF text; returns null to fail. Unset: every REF fails.
extern std::function<POOL_INFO *(const char *text)> cdx_asset_maker;

} // namespace testsupport

#endif
