/*
** The host interface's entries for the stages below it: the table the
** interface installs and the one door the lower stages read it through.
*/
#include "engine/runtime/cmohost_hooks.h"

#include "engine/runtime/cmoerr.h"

namespace {
CMOHOST_CALLS host_calls;
bool host_calls_set;
} // namespace

void cm_set_host_calls(const CMOHOST_CALLS *callsp)
{
    if (!callsp) return;
    host_calls = *callsp;
    host_calls_set = true;
}

const CMOHOST_CALLS *cm_host_calls(CMO *cmop)
{
    if (!host_calls_set) {
        const char *what = "CM_HOST_CALLS: internal error: the host interface's entries are not installed";
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, what, "", "");
        cm_dead_errdie(what);
    }
    return &host_calls;
}

const CMOHOST_CALLS *cm_host_calls_installed(void) { return host_calls_set ? &host_calls : nullptr; }

int cm_is_conv2pmt_prepay_fcn(const void *fcn)
{
    /* Without the interface no deal can be in the mode, so nothing is its
    ** callback. */
    return fcn && host_calls_set && fcn == reinterpret_cast<const void *>(host_calls.cmohost_conv2pmt_prepay_fcn);
}
