/*
** Fuzz target: deal text through the record dispatcher with the real
** parsers of the records it parses in place (deal information records,
** merge text, DEAL_CLOCK_INFO, redemptions, make-whole amounts). The input
** is deal text in memory; the first byte picks the error-checking level and the
** file kind (base file or latest update file). After an error or a stop
** record the dispatcher is started again on the next record, so that the
** records after a refused one are read too. Errors of the deal engine are
** the expected outcome: the target catches only norva::CmoJump. Records and
** dispatcher calls are bounded.
*/
#include <cstdint>

#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/deal_trap.h"
#include "tests/support/deal_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    CMO *cmop = cmo_allocate_cmop();
    if (!cmop) return 0;
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
    static const int kLevels[] = {-1, 0, 1, 10, 12, 20};
    cmop->cmo_cmoerrp->cmoerr_errchk_level = kLevels[data[0] % 6];
    const int mode = (data[0] / 6) % 2;

    testsupport::start_memory_text(cmop, (const char *)data + 1, size - 1);
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    ps->cmo_pars_state = mode == 0 ? CMO_PARS_CDI : CMO_PARS_CDU;
    if (mode == 1) {
        cmop->cmo_pars_cdu_date = 20200301;
        cmop->cmo_latest_cdu_date = 20200301;
        cmop->cmo_cdu_block_count = 1;
    }
    for (int calls = 0; calls < 2000; calls++) {
        int at_end = 1;
        if (run_trapped(cmop, [&] { at_end = cm_rdrec_v3(cmop, 1, 3, nullptr); }) != 0 || at_end) break;
        run_trapped(cmop, [&] { cm_pars_cdiu_events(cmop, mode, 0); });
    }
    cm_deal_close(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
