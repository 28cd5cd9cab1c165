// The business-centre double's names: which name a centre was set up under.
#ifndef TESTSUPPORT_BDCENTER_DOUBLE_H
#define TESTSUPPORT_BDCENTER_DOUBLE_H

#include <string>
#include <vector>

struct BDCENTER;

namespace testsupport {

// The names asked for, in order, since the test last cleared the list.
std::vector<std::string> &bdcenter_calls();

// Gives the centre of the name (made when new) the number a test expects.
void bdcenter_set_number(const char *name, int number);

// "<none>" for a pointer the double did not hand out (NULL included).
std::string bdcenter_name(const BDCENTER *centrep);

} // namespace testsupport

#endif
