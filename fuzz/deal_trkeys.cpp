/*
** Fuzz target: the header keywords of a TRANCHE record, read as the record
** reads them: the keywords before the type word, the type word, then the
** keywords after it.
**
** The first input byte picks the error-checking level (bits 0-2) and
** whether tranche "A" has one block or two (bit 3); the rest, at most 4 KB,
** is the first record. A parse error is the expected end of most inputs; a
** crash, a leak or a sanitizer report is a find.
**
** The deal holds the 26 built-in index names, so that INDEX_DEPS and
** SUGGESTED_DISC_MARGIN_INDEX resolve.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"

namespace {

const int kLevels[] = {0, 1, 9, 10, 11, 12, 999, -1};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const unsigned char flags = data[0];
    const std::string record = fuzzdeal::first_line(data, size, 4000);

    CMO *cmop = fuzzdeal::new_deal(kLevels[flags & 7], 1);
    fuzzdeal::attach_env(cmop, true);
    fuzzdeal::attach_expr_parser(cmop);
    cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
    cmop->cmo_pars_status.cmo_pars_upcase = 1;

    TRANCHE tr{};
    BLOCK blk{};
    BLOCK_REF ent{};
    strcpy(tr.t_name, "A");
    tr.t_trancheno = 1;
    tr.t_nblocks = (flags & 8) ? 2 : 1;
    tr.t_block_list = &ent;
    tr.t_disc_margin_indexno = -1;
    tr.t_decl_state = TRANCHE_DECL_RECORD;
    ent.trblk_blockno = 1;
    ent.trblk_blkp = &blk;
    blk.pb_blockno = 1;
    blk.pb_trp = &tr;
    cmop->cmo_first_trp = &tr;
    cmop->cmo_first_blkp = &blk;
    cmop->cmo_nblocks = 1;

    fuzzdeal::load(cmop, record);
    fuzzdeal::trapped(cmop, [&] {
        pars_any_tranche_keywords(cmop, &tr, 0);
        skip_next_name_tkn(cmop);
        pars_any_tranche_keywords(cmop, &tr, 1);
    });
    if (tr.t_paid_down_when_exprp) free_expr_unlink(tr.t_paid_down_when_exprp);
    if (tr.t_py_basis_exprp) free_expr_unlink(tr.t_py_basis_exprp);
    if (tr.t_full_name) norvasys_free(tr.t_full_name, 0, &cmop->cmo_sys, nullptr);
    cm_free_tranche_index_deps(cmop, &tr);
    cmo_free_blkp_elements(cmop, &blk);
    cmop->cmo_first_trp = nullptr;
    cmop->cmo_first_blkp = nullptr;
    cmop->cmo_nblocks = 0;
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
