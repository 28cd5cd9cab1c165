#include "support/mwa_double.h"

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/parse/cmopars.h"
#include "engine/runtime/cmoutil.h"

namespace {
std::map<CMO *, std::vector<std::unique_ptr<MWA>>> &records()
{
    static std::map<CMO *, std::vector<std::unique_ptr<MWA>>> m;
    return m;
}
std::map<CMO *, std::vector<std::unique_ptr<IRR>>> &irrs()
{
    static std::map<CMO *, std::vector<std::unique_ptr<IRR>>> m;
    return m;
}
} // namespace

namespace testsupport {

void mwa_double_release(CMO *cmop)
{
    auto it = records().find(cmop);
    if (it == records().end()) return;
    for (auto &mp : it->second)
        if (mp->mwa_description) norvasys_free(mp->mwa_description, 0, &cmop->cmo_sys, nullptr);
    records().erase(it);
}

void irr_double_release(CMO *cmop)
{
    auto it = irrs().find(cmop);
    if (it == irrs().end()) return;
    for (auto &ip : it->second)
        if (ip->irr_full_name) norvasys_free(ip->irr_full_name, 0, &cmop->cmo_sys, nullptr);
    irrs().erase(it);
}

MWA *mwa_double_find(CMO *cmop, const char *name)
{
    for (auto &mp : records()[cmop])
        if (strcmp(mp->mwa_name, name) == 0) return mp.get();
    return nullptr;
}

} // namespace testsupport

MWA *cm_name_mwap(CMO *cmop, const char *name, int create, int *createdp)
{
    if (MWA *mp = testsupport::mwa_double_find(cmop, name)) return mp;
    if (!create) return nullptr;
    auto &list = records()[cmop];
    auto mp = std::make_unique<MWA>();
    *mp = MWA{};
    snprintf(mp->mwa_name, sizeof mp->mwa_name, "%s", name);
    mp->mwa_no = (int32_t)list.size() + 1;
    list.push_back(std::move(mp));
    if (createdp) *createdp = 1;
    return list.back().get();
}

void valid_schedtype(CMO *, int, int) {}

IRR *cm_name_irrp(CMO *cmop, const char *name, int create, int *createdp)
{
    auto &list = irrs()[cmop];
    for (auto &ip : list)
        if (strcmp(ip->irr_name, name) == 0) return ip.get();
    if (!create) return nullptr;
    auto ip = std::make_unique<IRR>();
    *ip = IRR{};
    snprintf(ip->irr_name, sizeof ip->irr_name, "%s", name);
    ip->irr_no = (int32_t)list.size() + 1;
    list.push_back(std::move(ip));
    if (createdp) *createdp = 1;
    return list.back().get();
}

