/*
 * Each validation call adds one to a file-local counter that nothing resets.
 */
#include "support/orig_bals_double.h"

#include "engine/parse/cmobalcheck.h"

namespace {
int g_calls = 0;
}

void cm_validate_orig_bals(CMO *) { g_calls++; }

namespace testsupport {
int orig_bals_calls() { return g_calls; }
} // namespace testsupport
