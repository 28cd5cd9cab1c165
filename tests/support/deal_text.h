// Deal text held in memory as the record reader's source, the way the
// in-memory deal writer hands its text over: an owned text buffer that
// replaces the reader's, source kind 1, parse state 5. Header-only, so that
// the fuzz targets use it too.
#ifndef TESTSUPPORT_DEAL_TEXT_H
#define TESTSUPPORT_DEAL_TEXT_H

#include <cstddef>
#include <cstring>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmorelease.h"

namespace testsupport {

// Makes the text (len bytes, no terminator needed) the deal's reader source.
inline void start_memory_text(CMO *cmop, const char *text, size_t len)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    cm_free_qbuff(cmop, &ps->cmo_pars_qbuffp);
    const size_t size = offsetof(QBUFF, qbuff_text) + len + 1;
    QBUFF *qp = (QBUFF *)norvasys_sizemalloc_exact((int64_t)(size < sizeof(QBUFF) ? sizeof(QBUFF) : size),
                                                   &cmop->cmo_sys, nullptr);
    qp->qbuff_state = QBUFF_STATE_OWNED;
    memcpy(qp->qbuff_text, text, len);
    qp->qbuff_text[len] = '\0';
    ps->cmo_pars_qbuffp = qp;
    ps->cmo_pars_source_kind = CMO_SRC_MEMORY;
    ps->cmo_pars_state = CMO_PARS_MEMORY;
    ps->cmo_pars_dealfp = nullptr;
    ps->cmo_pars_fname = nullptr;
    cm_initialize_rdrec_from_body(cmop);
    ps->cmo_pars_upcase = 1;
    ps->cmo_pars_lineno = 0;
}

// A deal record with its own environment for the deal-text fuzz targets:
// messages hidden, the error-checking level picked by the selector byte
// (-1, 0, 1, 10, 12 or 20). NULL when no record can be made.
inline CMO *new_fuzz_deal(unsigned char selector)
{
    CMO *cmop = cmo_allocate_cmop();
    if (!cmop) return nullptr;
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
    static const int kLevels[] = {-1, 0, 1, 10, 12, 20};
    cmop->cmo_cmoerrp->cmoerr_errchk_level = kLevels[selector % 6];
    return cmop;
}

// Reads the records of the deal's reader source one at a time, the cursor
// past the record's "!", and hands each to handle(): it returns 0 to stop,
// 1 when its parser left the next record at hand, 2 when the next record is
// still to be read. A line that is no record (left by an old block list)
// is passed over.
template <class F>
void read_records(CMO *cmop, F handle)
{
    bool have = cm_rdrec_v3(cmop, 1, 3, nullptr) == 0;
    while (have) {
        if (*cmop->cmo_pars_status.cmo_pars_cursorp != '!' && cm_rdrec_v3(cmop, 1, 3, nullptr)) break;
        pars_exact_char(cmop, '!');
        const int r = handle();
        if (r == 0) break;
        if (r == 2) have = cm_rdrec_v3(cmop, 1, 3, nullptr) == 0;
    }
}

} // namespace testsupport

#endif
