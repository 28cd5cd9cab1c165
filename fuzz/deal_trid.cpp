/*
** Fuzz target: the tranche identifier section of deal and update files.
**
** The first input byte picks the mode (bits 0-1: MISCINFO, CUSIP, FACTOR,
** an archive's additional payments), the file kind (bit 2: update file;
** modes 2 and 3 are always read as one), the deal's error-checking level
** (bits 3-5), the host's altu_use_musip (bit 6) and MASTER_TRUST (bit 7);
** the rest is the section's lines, read as in-memory deal text after the
** section header. The deal holds the residual tranche, tranche "A" with
** block 1 (paying on the 25th) and tranche "B" without blocks. A message
** is the expected outcome of most inputs; a crash, a leak or a sanitizer
** report is a find.
*/
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/accounting/cmoacct.h"
#include "engine/records/cmobts.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_text.h"

/* The deal clock's stand-ins: every update month is period 1, and the
** reported values are taken and dropped. */
int cm_cdu_date_to_curper(CMO *, int64_t) { return 1; }
void cm_fill_t_hist_vreported(CMO *, TRANCHE *, int, const T_REPORTED *, int) {}

namespace {

const int kLevels[] = {0, 1, 10, 12, 20, 999, -1, 2};

template <class T>
T *zalloc(CMO *cmop)
{
    return (T *)norvasys_sizemalloc_exact(sizeof(T), &cmop->cmo_sys, nullptr);
}

TRANCHE *add_tranche(CMO *cmop, TRANCHE *prevp, const char *name, int no)
{
    TRANCHE *trp = zalloc<TRANCHE>(cmop);
    strcpy(trp->t_name, name);
    trp->t_trancheno = (int16_t)no;
    trp->t_decl_state = TRANCHE_DECL_RECORD;
    cm_reset_t_reported(cmop, trp);
    if (prevp) prevp->t_next = trp;
    return trp;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const unsigned char flags = data[0];
    const int mode = flags & 3;
    const bool update = mode >= 2 || (flags & 4);
    std::string text = "! TRANCHE SECTION\n";
    text.append((const char *)data + 1, size - 1);
    if (text.find('\0') != std::string::npos) return 0;
    text += "\n!\n! END\n";

    CMO *cmop = fuzzdeal::new_deal(kLevels[(flags >> 3) & 7], 1);
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
    cmop->cmo_pars_cdu_date = 20200501;
    cmop->cmo_master_trust = (flags & 0x80) ? 1 : 0;
    QELMMISC_ALTERUSE alteruse{};
    alteruse.altu_use_musip = (flags & 0x40) ? 1 : 0;
    cmop->cmo_alterusep = &alteruse;

    TRANCHE *r = add_tranche(cmop, nullptr, "R", 0);
    TRANCHE *a = add_tranche(cmop, r, "A", 1);
    add_tranche(cmop, a, "B", 2);
    cmop->cmo_first_trp = r, cmop->cmo_ntranches = 2;
    BLOCK *blkp = zalloc<BLOCK>(cmop);
    BLOCK_REF *ep = zalloc<BLOCK_REF>(cmop);
    blkp->pb_blockno = 1, blkp->pb_trp = a, blkp->pb_origbal = 1e6, blkp->pb_delay_days = 24;
    blkp->pb_stage.stage_next_date = 20200225;
    ep->trblk_blockno = 1, ep->trblk_blkp = blkp, ep->trblk_prin_share = ep->trblk_int_share = 1.0;
    a->t_block_list = ep, a->t_nblocks = 1;
    cmop->cmo_first_blkp = cmop->cmo_last_blkp = blkp, cmop->cmo_nblocks = 1;

    testsupport::start_memory_text(cmop, text.data(), text.size());
    cmop->cmo_pars_status.cmo_pars_state = update ? CMO_PARS_CDU : CMO_PARS_CDI;
    fuzzdeal::trapped(cmop, [&] {
        cm_init_current_stagep(cmop, blkp);
        cm_rdrec_v3(cmop, 1, 3, nullptr);
        pars_tranche_cusips_etc(cmop, mode);
    });
    cmop->cmo_alterusep = nullptr;
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
