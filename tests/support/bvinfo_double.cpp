/*
 * Hands out bond-value records that the map owns, so a pointer holds while others are added and
 * dies at the clear. A miss gives null unless make is nonzero. Keys use the deal's address, so
 * clear before another deal reuses it.
 */
#include "support/bvinfo_double.h"

#include <map>
#include <memory>
#include <tuple>

namespace {
std::map<std::tuple<const CMO *, int, int>, std::unique_ptr<BVINFO>> &records()
{
    static std::map<std::tuple<const CMO *, int, int>, std::unique_ptr<BVINFO>> m;
    return m;
}
} // namespace

BVINFO *cm_get_group_bvip(CMO *cmop, int groupno, int index, int make)
{
    auto &m = records();
    const auto key = std::make_tuple((const CMO *)cmop, groupno, index);
    auto it = m.find(key);
    if (it != m.end()) return it->second.get();
    if (!make) return nullptr;
    auto rec = std::make_unique<BVINFO>();
    rec->bvi_index = index;
    BVINFO *p = rec.get();
    m.emplace(key, std::move(rec));
    return p;
}

namespace testsupport {
void bvinfo_double_clear() { records().clear(); }
} // namespace testsupport
