/*
** Fuzz target: reading statistics parameters from their record-file text
** and pricing them through tranche -998.
**
** The first input byte gives the read's flags (its low four bits), which
** discount margin is asked for (bit 4: over deal index 2) and whether the
** text is read first as the head record (bit 5), so that a forward read
** finds one; the rest,
** up to its first NUL, is the text. The handle asks for failure returns, so
** a refused text returns 1. A crash, a leak or a sanitizer report is a
** find.
*/
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmostats.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const unsigned char flags = data[0];
    std::string text = fuzzdeal::text_after_flags(data, size, 1 << 16);
    CMO *cmop = fuzzdeal::new_deal(0, 1);
    QELM *q = (QELM *)calloc(1, sizeof(QELM));
    if (!q) abort();
    q->qelm_magic = QELM_MAGIC;
    q->qelm_cmop = cmop;
    qelm_setup_qelm_defaults(q, cmop);
    q->qelm_return_if_error = 1;
    cmop->cmo_assoc_qelmp = q;
    if (flags & 32) {
        std::string head = text;
        QELMSPSTR first{QELMSPSTR_READ, flags & 15 & ~QELMSPSTR_FORWARD, &head[0]};
        qelm_spstr(q, &first);
    }
    QELMSPSTR req{};
    req.spstr_op = QELMSPSTR_READ;
    req.spstr_flags = flags & 15;
    req.spstr_text = &text[0];
    if (qelm_spstr(q, &req) == 0 && q->qelmt_statsparam) {
        q->qelm_calc_disc_margin = (flags & 16) ? QELM_DISC_MARGIN_OVER + 2 : 0;
        qelm_stats(q, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_YIELD, 5.5);
        qelm_stats(q, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_PRICE, 100.0);
        QELMSPSTR out{};
        out.spstr_op = QELMSPSTR_WRITE;
        out.spstr_flags = flags & 15 & ~QELMSPSTR_FORWARD;
        qelm_spstr(q, &out);
    }
    cmop->cmo_assoc_qelmp = nullptr;
    free(q);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
