/*
** Fuzz target: the block keyword reader on one block line, with the lines
** that follow it as the reader's further records (CONTINUED, floater lines).
**
** The first input byte picks the error-checking level (bits 0-2), the
** reading mode (bits 3-4: 0, 1, 2), the caller's allowed list (bits 5-7: none
** or one of the callers' lists) and whether a tranche is passed; the rest,
** at most 4 KB, is deal text. The first record is read, then
** cmo_pars_blk_keys and, for a floating block, pars_blk_floater run under a
** trap of the deal: a parse error is the expected end of most inputs. A
** crash, a leak or a sanitizer report is a find.
**
** The deal holds tranches "A" (blocks 1 and 2) and "B" (block 3) and the
** 26 built-in index names, so that FLOAT PAIR and COUPON_INDEX resolve.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_text.h"

namespace {

const int kLevels[] = {0, 1, 9, 10, 11, 12, 999, -1};
const int *const kAllowed[] = {nullptr,
                               irr_allow_blk_keys,
                               cred_reinv_blk_keys,
                               pseudo_collat_blk_keys,
                               pseudo_class_blk_keys,
                               pseudo_hedgenet_blk_keys,
                               pseudo_expense_blk_keys,
                               hedge_blk_keys};
constexpr size_t kMaxText = 4096;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const unsigned char flags = data[0];
    const std::string text = fuzzdeal::text_after_flags(data, size, kMaxText);
    CMO *cmop = fuzzdeal::new_named_deal(kLevels, flags, true);

    TRANCHE tr[2]{};
    BLOCK blk[3]{};
    BLOCK_REF ent[3]{};
    for (int i = 0; i < 3; i++) {
        blk[i].pb_blockno = i + 1;
        blk[i].pb_trp = &tr[i < 2 ? 0 : 1];
        cm_init_block_keyword_defaults(cmop, &blk[i]);
        ent[i].trblk_blockno = i + 1;
        ent[i].trblk_blkp = &blk[i];
    }
    ent[0].trblk_next = &ent[1];
    strcpy(tr[0].t_name, "A");
    tr[0].t_trancheno = 1;
    tr[0].t_nblocks = 2;
    tr[0].t_block_list = &ent[0];
    tr[0].t_next = &tr[1];
    strcpy(tr[1].t_name, "B");
    tr[1].t_trancheno = 2;
    tr[1].t_nblocks = 1;
    tr[1].t_block_list = &ent[2];
    cmop->cmo_first_trp = &tr[0];

    testsupport::start_memory_text(cmop, text.data(), text.size());
    const int mode = ((flags >> 3) & 3) % 3;
    const int *allowed = kAllowed[(flags >> 5) & 7];
    TRANCHE *trp = allowed ? nullptr : &tr[0];
    BLOCK *blkp = &blk[0];
    fuzzdeal::trapped(cmop, [&] {
        if (cm_rdrec_v3(cmop, 1, 3, nullptr)) return;
        cmo_pars_blk_keys(cmop, blkp, allowed, trp, mode);
        pars_blk_floater(cmop, blkp, trp);
    });
    for (BLOCK &b : blk) cmo_free_blkp_elements(cmop, &b);
    cmop->cmo_first_trp = nullptr;
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
