// The business-centre double's names: which name a centre was set up under.
#ifndef TESTSUPPORT_BDCENTER_DOUBLE_H
#define TESTSUPPORT_BDCENTER_DOUBLE_H

#include <string>

struct BDCENTER;

namespace testsupport {

// "<none>" for a pointer the double did not hand out (NULL included).
std::string bdcenter_name(const BDCENTER *centrep);

} // namespace testsupport

#endif
