/*
 * Loads a deal at construction and keeps the outcome for tests to read. Setup and drive share one
 * trap, so a raise in setup skips the drive and leaves rc at 0.
 */
#include "support/host_load.h"

#include "engine/load/cmoload.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/deal_trap.h"

namespace testsupport {

HostLoad::HostLoad(const std::string &dirs, const char *name, int mode, long settle)
{
    misc.qelmmisc_hide_errmsgs = 1;
    top = cmo_allocate_cmop();
    if (!top) return;
    jump = run_trapped(top, [&] {
        cm_setup_cmop(nullptr, top, &misc, 0, 0, nullptr, nullptr, dirs.c_str(), name, mode, settle);
        rc = cm_deal_drive(top);
    });
    // Both texts are copied, so they outlive release().
    msg = top->cmo_cmoerrp->cmoerr_msgbuf;
    m1 = top->cmo_pars_errmsg1 ? top->cmo_pars_errmsg1 : "";
}

HostLoad::~HostLoad() { release(); }

void HostLoad::release()
{
    if (top) cm_free_pi_cmop(nullptr, &top);
}

} // namespace testsupport
