/*
** Fuzz target: a payment-rules section read from memory.
**
** The first input byte picks the deal's error-checking level, vintage and
** waterfall report;
** the rest is the deal text after the section's header record. The deal
** is small and fixed: tranche A (one block), tranche B (two blocks, group
** 1), the classes ROOT, SENIOR and SUB, groups 0 and 1, the hedge SWAP
** with a paying and a receiving leg, the credit enhancements CE1 (with the
** claim bucket BKT) and CE2, the expense FEE, the deal symbols and an
** expression parser. The reader runs under a trap of the deal: a message
** is the expected outcome of most inputs; a crash, a leak or a sanitizer
** report is a find. A section read whole is then validated
** (cm_validate_rules) with every pass, the waterfall report included when
** bit value 16 of the first byte is set; forms not built yet stop with their
** message like any other.
*/
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/cmoexpense.h"
#include "engine/load/cmorecords.h"
#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmovalidate.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "tests/support/payrule_deal.h"
#include "tests/support/deal_text.h"

namespace {

const int kLevels[] = {0, 1, 10, 12, 20, 999, -1, 9};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 8192) return 0;
    const unsigned char flags = data[0];
    CMO *cmop = fuzzdeal::new_deal(kLevels[flags & 7], 1);
    /* A whole environment: the record typing of lines that are no
    ** statement reads its keyword hashes. */
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cm_init_cmosymbl(cmop);
    cmop->cmo_no_optimize = 1;
    cmop->cmo_cdi_created_date = (flags & 8) ? 20200101 : 20100101;
    cmop->cmo_deal_settle_date = 20200115;
    cmop->cmo_pars_status.cmo_pars_upcase = 1;

    TRANCHE trs[2]{};
    BLOCK blocks[3]{};
    BLOCK_REF entries[3]{};
    CLASS classes[3]{};
    strcpy(trs[0].t_name, "A");
    strcpy(trs[1].t_name, "B");
    trs[0].t_trancheno = 1;
    trs[1].t_trancheno = 2;
    trs[0].t_nblocks = 1;
    trs[1].t_nblocks = 2;
    trs[0].t_next = &trs[1];
    for (int i = 0; i < 3; i++) {
        blocks[i].pb_blockno = i + 1;
        blocks[i].pb_trp = &trs[i == 0 ? 0 : 1];
        blocks[i].pb_groupno = i == 0 ? 0 : 1;
        if (i < 2) blocks[i].pb_next = &blocks[i + 1];
        entries[i].trblk_blockno = i + 1;
        entries[i].trblk_blkp = &blocks[i];
    }
    trs[0].t_block_list = &entries[0];
    trs[1].t_block_list = &entries[1];
    entries[1].trblk_next = &entries[2];
    const char *names[] = {"ROOT", "SENIOR", "SUB"};
    for (int i = 0; i < 3; i++) {
        strcpy(classes[i].class_name, names[i]);
        classes[i].class_no = i;
        if (i < 2) classes[i].class_nextp = &classes[i + 1];
    }
    cmop->cmo_first_trp = &trs[0];
    cmop->cmo_first_blkp = &blocks[0];
    cmop->cmo_first_classp = &classes[0];
    cmop->cmo_ntranches = 2;
    cmop->cmo_nblocks = 3;
    payruletest::RuleItems items;
    fuzzdeal::trapped(cmop, [&] {
        cm_setup_group(cmop, 0);
        cm_setup_group(cmop, 1);
        items.add(cmop);
    });

    testsupport::start_memory_text(cmop, (const char *)data + 1, size - 1);
    bool read = false;
    fuzzdeal::trapped(cmop, [&] {
        cm_pars_rules(cmop, nullptr, 0, nullptr);
        read = true;
    });
    if (read) {
        cm_validate_later_svc_reset();
        if (flags & 16) cmop->cmo_waterfall_report_enabled = 1;
        fuzzdeal::trapped(cmop, [&] { cm_validate_rules(cmop); });
    }

    for (TRANCHE &t : trs) cm_free_tranche_index_deps(cmop, &t);
    cmop->cmo_first_trp = nullptr;
    cmop->cmo_first_blkp = nullptr;
    cmop->cmo_first_classp = nullptr;
    items.detach(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
