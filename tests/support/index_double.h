// Test doubles of the index records' look-ups that the index-value look-up
// calls while their owners are not built:
// - a forecast entry is found by name in the index's forecast list;
// - an index's history is its subname's record (the first subname without
//   one; none for kinds 32, 64 and 96), holding one value a month from its
//   start month; a month without a slot has no value (-1e29);
// - the list of indexes without initial values is the text set_missed_msg
//   gave ("" until then).
// The counts of the look-ups are kept for tests that show what a path
// consults.
#ifndef TESTSUPPORT_INDEX_DOUBLE_H
#define TESTSUPPORT_INDEX_DOUBLE_H

#include <string>

namespace testsupport {

struct IndexDoubleCalls {
    int fcast = 0;
    int hist = 0;
    int hist_val = 0;
};

IndexDoubleCalls &index_double_calls();
void set_missed_msg(const std::string &text);

} // namespace testsupport

#endif
