// Test doubles of the services the make-whole record calls while the
// payment-rule records and the value readers that own them are not built:
// make-whole records and IRRs kept per deal by name, redemptions found by name in
// the deal's list, schedule contexts not recorded.
// They replace the library's weak placeholders in every test binary; they
// go when the owners' own definitions land.
#ifndef TESTSUPPORT_MWA_DOUBLE_H
#define TESTSUPPORT_MWA_DOUBLE_H

#include "engine/parse/cmoinfo.h"

namespace testsupport {

// Releases the make-whole records and the IRRs made for the deal (before
// the deal).
void mwa_double_release(CMO *cmop);
void irr_double_release(CMO *cmop);
// The deal's make-whole record of the name, or nullptr.
MWA *mwa_double_find(CMO *cmop, const char *name);

} // namespace testsupport

#endif
