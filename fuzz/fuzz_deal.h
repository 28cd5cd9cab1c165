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

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "formula/parseval.h"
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

/* Runs fn under a trap of the deal and the allocation cap (kAllocCap
** unless given); a jump of the deal is the expected end of most inputs. */
template <class F>
void trapped(CMO *cmop, F fn, size_t alloc_cap = fuzzbound::kAllocCap)
{
    CmoTrap trap(cmop);
    try {
        fuzzbound::AllocCap cap(alloc_cap);
        fn();
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
    }
}

/* The input after its flag byte, up to its first NUL, cut to limit. */
inline std::string text_after_flags(const uint8_t *data, size_t size, size_t limit)
{
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    if (text.size() > limit) text.resize(limit);
    return text.substr(0, text.find('\0'));
}

/* The first line of the input after its flag byte, cut to limit. */
inline std::string first_line(const uint8_t *data, size_t size, size_t limit)
{
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, text.find_first_of(std::string("\n\r\0", 3)));
    if (text.size() > limit) text.resize(limit);
    return text;
}


/* A deal environment for the readers: character classes and, with
** index_names, the 26 built-in index names so that index references
** resolve. The deal's release frees it. */
inline CMOENV *attach_env(CMO *cmop, bool index_names)
{
    static const char *const kIndexNames[] = {
        "LIBOR_1MO", "LIBOR_3MO", "LIBOR_6MO", "LIBOR_1YR", "CMT_3MO", "CMT_1YR", "CMT_5YR", "CMT_7YR", "CMT_10YR",
        "COFI_11", "PRIME", "CMT_3YR", "CMT_2YR", "CMT_6MO", "YEN", "CMT_30YR", "CONTRACT", "COF", "CD_6MO",
        "MONEY_MKT", "LIBOR_2YR_SWAP", "LIBOR_10YR_SWAP", "MISC_1", "MISC_2", "MISC_3", "UNKNOWN"};
    auto *envp = (CMOENV *)norvasys_sizemalloc_exact(sizeof(CMOENV), &cmop->cmo_sys, nullptr);
    envp->cmoenv_xenvp = (XENV *)norvasys_sizemalloc_exact(sizeof(XENV), &cmop->cmo_sys, nullptr);
    envp->cmoenv_refcount = 1;
    envp->cmoenv_char_types = (uint16_t *)norvasys_sizemalloc_exact(256 * sizeof(uint16_t), &cmop->cmo_sys, nullptr);
    cm_init_char_types(envp->cmoenv_char_types);
    /* The keyword tables are made on first use into the hash block. */
    envp->cmoenv_hashp = (CMOENV_HASH *)norvasys_sizemalloc_exact(sizeof(CMOENV_HASH), &cmop->cmo_sys, nullptr);
    if (index_names) {
        envp->cmoenv_index_names_cap = 27;
        envp->cmoenv_index_names = (char **)norvasys_sizemalloc_exact(27 * sizeof(char *), &cmop->cmo_sys, nullptr);
        for (int i = 0; i < 26; i++)
            envp->cmoenv_index_names[i] = norvasys_cpymalloc(kIndexNames[i], &cmop->cmo_sys, nullptr);
        envp->cmoenv_last_indexno = 25;
    }
    cmop->cmo_cmoenvp = envp;
    return envp;
}

/* A deal of the deal-text targets at the level the selector's low three
** bits pick from levels (8 entries), named FUZZDEAL, with the environment
** of attach_env. */
inline CMO *new_named_deal(const int *levels, unsigned char selector, bool index_names)
{
    CMO *cmop = new_deal(levels[selector & 7], 1);
    attach_env(cmop, index_names);
    cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
    return cmop;
}

/* The environment's expression parser, which deal formulas are read with. */
inline void attach_expr_parser(CMO *cmop)
{
    char err[256] = "";
    int errpos = 0;
    cmop->cmo_cmoenvp->cmoenv_exprp =
        pars_expr_full("1", nullptr, nullptr, err, &errpos, nullptr, nullptr, &cmop->cmo_sys);
}

} // namespace fuzzdeal

#endif
