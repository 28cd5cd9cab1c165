// Helpers for tests of business centres: which centres of a deal's
// environment have holiday files, and a centre's name from its file name.
// The holiday files the tests' deals need (HOL_NYC.IDL, HOL_LON.IDL ...)
// are record files under tests/data/calendar/.
#ifndef TESTSUPPORT_HOLIDAY_DOUBLE_H
#define TESTSUPPORT_HOLIDAY_DOUBLE_H

#include <string>
#include <vector>

struct BDCENTER;
struct CMO;

namespace testsupport {

// The standard centres (those with a holiday file) of the deal's
// environment, in the order they were made.
std::vector<std::string> holiday_centres(CMO *cmop);

// The centre name of a centre with a holiday file, from the file name;
// "<none>" for NULL or a centre without one.
std::string bdcenter_name(const BDCENTER *centrep);

// The directory of the tests' holiday files.
const char *holiday_dir();

// Points the deal's reference-table directory at holiday_dir(), for
// tests whose deals set up NYC, LON, TKB or the other test centres.
void use_test_holidays(CMO *cmop);

} // namespace testsupport

#endif
