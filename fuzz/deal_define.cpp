/*
** Fuzz target: the DEFINE record on one record.
**
** The first input byte picks the deal's error-checking level and vintage,
** and with bit 32 that the record is a HEDGE record (bit 64: of an update
** file) rather than a DEFINE; the rest, up to the first line end, is the
** record after the word DEFINE or HEDGE (upper-cased, with its
** written-case copy), and the lines after it are the deal text that
** follows (the rows of DEFINE TABLE). The parser runs under a trap of the
** deal: a message is the expected outcome of most inputs. A
** crash, a leak, a sanitizer report, or a cursor left outside the record
** (as the formula pre-processor left it, grown or not) is a find.
**
** The deal has its deal symbols, an expression parser, the built-in index
** names, tranche "A", group 0 and a
** CDI directory without reference tables. It runs under the allocation
** cap of fuzz_bounds.h.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_text.h"

namespace {

const int kLevels[] = {0, 1, 10, 12, 20, 999, -1, 2};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const unsigned char flags = data[0];
    const std::string record = fuzzdeal::first_line(data, size, 4000);

    CMO *cmop = fuzzdeal::new_deal(kLevels[flags & 7], 1);
    fuzzdeal::attach_env(cmop, true);
    fuzzdeal::attach_expr_parser(cmop);
    cm_init_cmosymbl(cmop);
    cmop->cmo_cdi_created_date = (flags & 8) ? 20200101 : 19990101;
    cmop->cmo_deal_settle_date = 20200115;
    cmop->cmo_cutoff_date = (flags & 16) ? 20051231 : 0;
    cmop->cmo_cdi_dir = norvasys_cpymalloc("/nonexistent-cdi-dir/", &cmop->cmo_sys, nullptr);
    cmop->cmo_pars_status.cmo_pars_upcase = 1;
    TRANCHE tranche{};
    strcpy(tranche.t_name, "A");
    tranche.t_trancheno = 1;
    cmop->cmo_first_trp = &tranche;

    fuzzdeal::trapped(cmop, [&] { cm_setup_group(cmop, 0); });
    const size_t first_end = 1 + record.size() < size ? 1 + record.size() + 1 : size;
    testsupport::start_memory_text(cmop, (const char *)data + first_end, size - first_end);
    if (flags & 64) cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
    fuzzdeal::load(cmop, record);
    fuzzdeal::trapped(cmop, [&] {
        if (flags & 32)
            cm_pars_hedge(cmop);
        else
            cm_pars_define(cmop);
    });
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    const char *p = ps->cmo_pars_cursorp;
    /* Formula text is rewritten in place, so the record may have grown. */
    if (p < ps->cmo_pars_recbuf || p > ps->cmo_pars_recbuf + strlen(ps->cmo_pars_recbuf)) abort();
    /* The refinancing labels of an exchange may sit on the stack tranche. */
    cm_free_deal_forms(cmop);
    /* Take the stack tranche out; free what DEFINE TRANCHE added behind it. */
    TRANCHE **linkp = &cmop->cmo_first_trp;
    while (*linkp && *linkp != &tranche) linkp = &(*linkp)->t_next;
    if (*linkp) *linkp = tranche.t_next;
    cm_free_declared_tranches(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
