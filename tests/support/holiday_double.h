// Test double of the holiday-file loader: a holiday file is a small text
// (a "HOLDATE SOFTHOL" header, then one YYYYMMDD date a line, a second
// word marking a soft holiday that is not loaded), read from the file
// name the centre carries. A missing file loads no holidays unless a test
// asks for the files to exist.
#ifndef TESTSUPPORT_HOLIDAY_DOUBLE_H
#define TESTSUPPORT_HOLIDAY_DOUBLE_H

#include <string>
#include <vector>

struct BDCENTER;

namespace testsupport {

// The centre names whose holiday files were loaded, in order.
std::vector<std::string> &holiday_loads();

// true: a missing file fails with -1 and the loader's message.
void holiday_files_required(bool required);

// The centre name of a centre with a holiday file, from the file name;
// "<none>" for NULL or a centre without one.
std::string bdcenter_name(const BDCENTER *centrep);

} // namespace testsupport

#endif
