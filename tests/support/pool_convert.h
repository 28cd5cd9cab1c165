// The thin deal's pool and the deal's calculator block it converts into
// (allocated on first use, freed with the deal); the pool's servicing
// record is put back when the test ends.
#ifndef TESTS_SUPPORT_POOL_CONVERT_H
#define TESTS_SUPPORT_POOL_CONVERT_H

#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collatrun/cmombs_mem.h"
#include "engine/runtime/cmo.h"
#include "support/deal_trap.h"
#include "support/thin_open.h"

namespace testsupport {

struct PoolConvert {
    ThinDealOpen d;
    CMO *c = nullptr;
    POOL_INFO *pip = nullptr;
    MB *mbp = nullptr;
    CMO_PISERV_INFO *serv_was = nullptr;
    PoolConvert()
    {
        if (!d.h) return;
        c = d.h->qelm_cmop;
        pip = c->cmo_mpip;
        serv_was = pip->pi_servp;
        if (run_trapped(c, [&] { if (!c->cmo_temp_mbp) c->cmo_temp_mbp = cmo_temp_mb_alloc(c); }) == 0)
            mbp = c->cmo_temp_mbp;
    }
    ~PoolConvert()
    {
        if (pip) pip->pi_servp = serv_was;
    }
    PoolConvert(const PoolConvert &) = delete;
    PoolConvert &operator=(const PoolConvert &) = delete;
};

} // namespace testsupport

#endif
