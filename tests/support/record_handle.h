// A host handle over a deal record built by hand in a test: the handle and
// the deal name each other, the handle has its defaults and returns on
// errors instead of ending the process.
#pragma once

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"

namespace testsupport {

inline void attach_handle(QELM &h, CMO *c)
{
    c->cmo_assoc_qelmp = &h;
    h.qelm_magic = QELM_MAGIC;
    h.qelm_cmop = c;
    qelm_setup_qelm_defaults(&h, c);
    h.qelm_return_if_error = 1;
}

} // namespace testsupport
