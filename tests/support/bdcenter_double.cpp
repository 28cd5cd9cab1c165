// Test double of the business-centre set-up: a centre is registered by name
// without holidays (the holiday tables come with the reference tables), so
// that block readers can attach centres to their business-day rules.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/parse/cmopars.h"
#include "support/bdcenter_double.h"

namespace {

struct Centres {
    std::map<std::string, std::unique_ptr<BDCENTER>> by_name;
    std::map<const BDCENTER *, std::string> names;
};

Centres &centres()
{
    static Centres c;
    return c;
}

} // namespace

BDCENTER *cm_setup_bdcenter_TS(void *, CMO *, const char *name, int)
{
    Centres &c = centres();
    const std::string key = name ? name : "";
    testsupport::bdcenter_calls().push_back(key);
    auto it = c.by_name.find(key);
    if (it != c.by_name.end()) return it->second.get();
    auto centre = std::make_unique<BDCENTER>();
    centre->bdcenter_no = (int)c.by_name.size() + 1;
    BDCENTER *p = centre.get();
    c.names[p] = key;
    c.by_name.emplace(key, std::move(centre));
    return p;
}

namespace testsupport {

std::vector<std::string> &bdcenter_calls()
{
    static std::vector<std::string> calls;
    return calls;
}

void bdcenter_set_number(const char *name, int number)
{
    cm_setup_bdcenter_TS(nullptr, nullptr, name, 1)->bdcenter_no = number;
    bdcenter_calls().pop_back();
}

std::string bdcenter_name(const BDCENTER *centrep)
{
    auto it = centres().names.find(centrep);
    return it == centres().names.end() ? std::string("<none>") : it->second;
}

} // namespace testsupport
