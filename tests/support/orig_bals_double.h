// Test double of the balance checks of a read deal (cm_validate_orig_bals):
// it only counts its calls, so that the post-parse pass can be run through
// on a deal built in code. It replaces the library's weak placeholder in
// every test binary.
#ifndef TESTSUPPORT_ORIG_BALS_DOUBLE_H
#define TESTSUPPORT_ORIG_BALS_DOUBLE_H

namespace testsupport {

int orig_bals_calls();

} // namespace testsupport

#endif
