/*
** Fuzz target: DEAL_AMENDED_ON sections and DEAL_RELATED_TO records.
**
** The first input byte picks the error-checking level (bits 0-2), whether
** the record is DEAL_RELATED_TO (bit 3), whether the run writes an update
** file (bit 4) and the latest update month (bits 5-7: 2019-01 and on, a
** year apart). The rest up to the first line end is the record after its
** keyword; the lines after it are the action records that follow. After
** reading, the amendments are applied twice (a reload applies them again).
** A crash, a leak or a sanitizer report is a find; messages are the
** expected end of most inputs.
**
** The deal has one standardized variable (#OB, CONSTANT), an optional
** redemption "CALL1" and tranche "A". The deal clock's services are the
** recording stand-ins below.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/clock/cmoshare.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_text.h"

/* The deal clock's services, as the amendments apply through them. */
int cm_set_deal_terminate_date(CMO *cmop, int64_t date, int)
{
    cmop->cmo_deal_terminate_date = date;
    return 1;
}
int cm_set_deal_reinv_end_date(CMO *cmop, int64_t date)
{
    cmop->cmo_reinv_end_date = date;
    return 1;
}

namespace {

const int kLevels[] = {0, 1, 10, 12, 20, -1, 2, 12};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const unsigned char flags = data[0];
    const std::string record = fuzzdeal::first_line(data, size, 4000);

    CMO *cmop = fuzzdeal::new_deal(kLevels[flags & 7], 1);
    fuzzdeal::attach_env(cmop, false);
    fuzzdeal::attach_expr_parser(cmop);
    cm_init_cmosymbl(cmop);
    cmop->cmo_pars_status.cmo_pars_upcase = 1;
    cmop->cmo_writing_cdu = (flags & 16) ? 1 : 0;
    cmop->cmo_latest_cdu_date = 20190101 + 10000 * ((flags >> 5) & 7);
    TRANCHE tranche{};
    strcpy(tranche.t_name, "A");
    tranche.t_trancheno = 1;
    cmop->cmo_first_trp = &tranche;
    cmop->cmo_ntranches = 1;

    /* The standardized variable and the redemption the actions may name. */
    DEFINEVAR *dvp = (DEFINEVAR *)norvasys_sizemalloc_exact(sizeof(DEFINEVAR), &cmop->cmo_sys, nullptr);
    static char varname[] = "#OB";
    dvp->dv_varname = varname;
    dvp->dv_varno = -1;
    dvp->dv_kind = DV_KIND_CONSTANT;
    cmop->cmo_first_stdvarp = dvp;
    OPTREDEEM *op = (OPTREDEEM *)norvasys_sizemalloc_exact(sizeof(OPTREDEEM), &cmop->cmo_sys, nullptr);
    strcpy(op->optr_name, "CALL1");
    op->optr_no = 1;
    op->optr_date = 20300101;
    cmop->cmo_first_optrp = op;

    const size_t first_end = 1 + record.size() < size ? 1 + record.size() + 1 : size;
    testsupport::start_memory_text(cmop, (const char *)data + first_end, size - first_end);
    fuzzdeal::load(cmop, record);
    fuzzdeal::trapped(cmop, [&] {
        if (flags & 8)
            cm_pars_deal_related(cmop, 0, &cmop->cmo_related_deals, &cmop->cmo_n_related_deals);
        else
            cm_pars_deal_amended(cmop);
    });
    fuzzdeal::trapped(cmop, [&] { cm_apply_deal_amends(cmop); });
    fuzzdeal::trapped(cmop, [&] { cm_apply_deal_amends(cmop); });

    cmop->cmo_first_stdvarp = nullptr;
    norvasys_free(dvp, sizeof(DEFINEVAR), &cmop->cmo_sys, nullptr);
    cm_free_deal_forms(cmop);
    cmop->cmo_first_trp = nullptr;
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
