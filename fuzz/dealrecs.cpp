/*
** Fuzz target: TRIGGER, EXPENSE, EXPENSES and OPTIONAL REDEMPTION records
** (and whatever else the input holds) read from in-memory deal text into a
** small fixed deal: trigger "T" with a RAW_TRIGVAL MISCVAL, expense "FEE"
** with MISCVAL "M" and redemption "R". The first byte picks the
** error-checking level (value % 6) and how the rest is read (value / 6 %
** 3): as records of the base file, as records of the latest update file
** after the triggers were reset, or as base-file records followed by the
** checks of optional redemptions and exchanges. Errors of the deal engine
** are the expected outcome; a crash, a leak or a sanitizer report is a
** find. The input is at most 64 KB.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/rules/cmotrigger.h"
#include "engine/rules/cmovalidate_items.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/deal_trap.h"
#include "tests/support/deal_text.h"

namespace {

const char kFixedDeal[] = "TRIGGER \"T\" RAW_TRIGVAL (1); TRIGVAL FAIL_PERIODS 2 ORIG_TESTVAL 1\n"
                          "EXPENSE \"FEE\" = (1); MISCVAL \"M\" (2);\n"
                          "OPTIONAL REDEMPTION \"R\" 10\n";

void dispatch_text(CMO *cmop, const char *text, size_t len, int state, int mode)
{
    testsupport::start_memory_text(cmop, text, len);
    cmop->cmo_pars_status.cmo_pars_state = (unsigned char)state;
    run_trapped(cmop, [&] { cm_pars_cdiu_events(cmop, mode, 1); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 16)) return 0;
    CMO *cmop = testsupport::new_fuzz_deal(data[0]);
    if (!cmop) return 0;
    const int how = data[0] / 6 % 3;
    if (run_trapped(cmop, [&] { cm_init_cmosymbl(cmop); }) == 0) {
        cmop->cmo_no_optimize = 1;
        dispatch_text(cmop, kFixedDeal, strlen(kFixedDeal), CMO_PARS_CDI, 0);
        const std::string input((const char *)data + 1, size - 1);
        if (how == 1) {
            cm_reset_triggers_for_update(cmop);
            cmop->cmo_latest_cdu_date = cmop->cmo_pars_cdu_date = 20240101;
            dispatch_text(cmop, input.data(), input.size(), CMO_PARS_CDU, 1);
        } else {
            dispatch_text(cmop, input.data(), input.size(), CMO_PARS_CDI, 0);
            if (how == 2) {
                run_trapped(cmop, [&] { cm_validate_optredeems(cmop); });
                run_trapped(cmop, [&] { cm_validate_exchanges(cmop); });
            }
        }
    }
    cm_deal_close(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
