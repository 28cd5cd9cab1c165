/*
** The deal of the deal-text fuzz targets: a deal record with hidden
** messages and a record buffer with its written-case copy, the loading of
** one record, and the trapped run of a step.
*/
#ifndef FUZZ_FUZZ_DEAL_H
#define FUZZ_FUZZ_DEAL_H

#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "sys/commutil_mem.h"

namespace fuzzdeal {

/* A deal whose reader holds one record: the environment is made by the
** caller; the level and the vintage of graded checks are set here. */
inline CMO *new_deal(int errchk_level, int64_t ctrlno)
{
    CMO *cmop = cmo_allocate_cmop();
    if (!cmop) abort();
    cmop->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
    cmop->cmo_cmoerrp->cmoerr_errchk_level = errchk_level;
    cmop->cmo_cdi_ctrlno = ctrlno;
    cmop->cmo_cdi_created_date = 20200101;
    cmop->cmo_deal_settle_date = 19950101;
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    ps->cmo_pars_reccap = CMO_MAX_RECLEN;
    ps->cmo_pars_state = CMO_PARS_CDI;
    ps->cmo_pars_recbuf = (char *)norvasys_sizemalloc_exact(CMO_MAX_RECLEN + 1, &cmop->cmo_sys, nullptr);
    ps->cmo_pars_asread_buf = (char *)norvasys_sizemalloc_exact(CMO_MAX_RECLEN + 1, &cmop->cmo_sys, nullptr);
    return cmop;
}

/* Puts the record into the reader, upper-cased, with its written-case copy. */
inline void load(CMO *cmop, const std::string &text)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    memcpy(ps->cmo_pars_asread_buf, text.c_str(), text.size() + 1);
    for (size_t i = 0; i <= text.size(); i++) {
        const char c = text[i];
        ps->cmo_pars_recbuf[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    ps->cmo_pars_asreadp = ps->cmo_pars_asread_buf;
    ps->cmo_pars_cursorp = ps->cmo_pars_recbuf;
}

/* Runs fn under a trap of the deal and the allocation cap; a jump of the
** deal is the expected end of most inputs. */
template <class F>
void trapped(CMO *cmop, F fn)
{
    CmoTrap trap(cmop);
    try {
        fuzzbound::AllocCap cap;
        fn();
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
    }
}

/* The first line of the input after its flag byte, cut to limit. */
inline std::string first_line(const uint8_t *data, size_t size, size_t limit)
{
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, text.find_first_of(std::string("\n\r\0", 3)));
    if (text.size() > limit) text.resize(limit);
    return text;
}

} // namespace fuzzdeal

#endif
