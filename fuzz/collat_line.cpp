/*
** Fuzz target: a collateral section read into a deal made in code. The
** first byte picks the error-checking level, whether the section is read as
** a base file or as an update under REAL_COLLAT after a fixed base-file
** section, and whether the deal is a whole-loan deal. The record parsers
** and collateral services of later work go to doubles that consume nothing;
** errors of the deal engine are the expected outcome (the target catches
** only norva::CmoJump). The input is at most 64 KB.
*/
#include <cstdint>
#include <cstring>

#include "engine/lang/cmodefine_svc.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotolerance.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "tests/support/deal_trap.h"
#include "tests/support/deal_text.h"

namespace {

void consume(CMO *cmop, int, const char *)
{
    char *&p = cmop->cmo_pars_status.cmo_pars_cursorp;
    p += strlen(p);
}

void service(CMO *, const char *, POOL_INFO *) {}

} // namespace

namespace {

const char kBase[] = "M LOAN1 WL 00 7.5 0.85 1000000 0.5 0.25 300 355\n"
                     "M LOAN2 WL 00 6.0 1.0 500000 0.25 0.25 300:12 300 360\n";

void section(CMO *cmop, const char *text, size_t len, int is_cdi)
{
    testsupport::start_memory_text(cmop, text, len);
    cmop->cmo_pars_status.cmo_pars_state = is_cdi ? CMO_PARS_CDI : CMO_PARS_CDU;
    run_trapped(cmop, [&] {
        fuzzbound::AllocCap cap;
        cm_pars_collat(cmop, is_cdi);
    });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 16)) return 0;
    CMO *cmop = testsupport::new_fuzz_deal(data[0]);
    if (!cmop) return 0;
    const int update = (data[0] / 6) % 2;
    if ((data[0] / 12) % 2) cmop->cmo_category = CMO_CATEGORY_WL;
    cm_set_tolerance_defaults(cmop);
    CMO_ROW_DOUBLE_FCN saved = cm_pars_row_double;
    CMO_COLLAT_SVC_FCN saved_svc = cm_collat_svc_double;
    cm_pars_row_double = consume;
    cm_collat_svc_double = service;
    if (update) {
        cmop->cmo_real_collat = 1;
        section(cmop, kBase, sizeof kBase - 1, 1);
    }
    section(cmop, (const char *)data + 1, size - 1, !update);
    cm_pars_row_double = saved;
    cm_collat_svc_double = saved_svc;
    cm_deal_close(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
