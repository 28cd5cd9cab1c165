/*
** Fuzz target: the parse entry of deal formulas (pre-processing, argument
** binding, the formula engine's parse and the mapping of the end back to
** the written text) on one record.
**
** The first input byte picks the error-checking level, the vintage, the
** end check and whether the formula is read as a number field; the rest,
** up to the first line end, is the record (upper-cased, with its
** written-case copy). The deal has the full symbol and function lists,
** tranches "A1", "A2" and "A", and the #vars #X and #T[3]. A parse error is
** the expected outcome of most inputs; a crash, a leak, a sanitizer report,
** a cursor outside the record or a record that grew past its limit is a
** find.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/model/cmosymbl.h"
#include "engine/parse/cmodefine.h"
#include "engine/parse/cmopars.h"
#include "engine/parse/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "sys/commutil_mem.h"

namespace {

const int kLevels[] = {0, 1, 10, 12, 50, -1, 11, 999};

struct Deal {
    CMO *cmop = nullptr;
    TRANCHE tr[3]{};
    BLOCK blk[3]{};
    TR_BLKENTRY ent[3]{};
    std::string record;

    Deal(unsigned char flags, const std::string &text) : record(text)
    {
        cmop = cmo_allocate_cmop();
        if (!cmop) abort();
        cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
        cmop->cmo_cmoenvp->cmoenv_refcount = 1;
        cmop->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
        cmop->cmo_cmoerrp->cmoerr_errchk_level = kLevels[flags & 7];
        cmop->cmo_cdi_ctrlno = (flags & 8) ? 1 : 0;
        cmop->cmo_cdi_created_date = 20200101;
        cmop->cmo_deal_settle_date = 19950101;
        cmop->cmo_constant_number = (flags & 64) ? 1 : 0;
        cmop->cmo_no_optimize = 1;
        cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
        PARS_STATUS *ps = &cmop->cmo_pars_status;
        ps->cmo_pars_reccap = CMO_MAX_RECLEN;
        ps->cmo_pars_state = CMO_PARS_CDI;
        ps->cmo_pars_recbuf = (char *)norvasys_sizemalloc_exact(CMO_MAX_RECLEN + 1, &cmop->cmo_sys, nullptr);
        ps->cmo_pars_asread_buf = (char *)norvasys_sizemalloc_exact(CMO_MAX_RECLEN + 1, &cmop->cmo_sys, nullptr);
        cm_init_cmosymbl(cmop);
        const char *names[3] = {"A1", "A2", "A"};
        for (int i = 0; i < 3; i++) {
            strcpy(tr[i].t_name, names[i]);
            tr[i].t_trancheno = (int16_t)(i + 1);
            tr[i].t_nblocks = 1;
            tr[i].t_block_list = &ent[i];
            blk[i].pb_blockno = i + 1;
            blk[i].pb_trp = &tr[i];
            ent[i].trblk_blockno = i + 1;
            ent[i].trblk_blkp = &blk[i];
            if (i) {
                tr[i - 1].t_next = &tr[i];
                blk[i - 1].pb_next = &blk[i];
            }
        }
        cmop->cmo_first_trp = &tr[0];
        cmop->cmo_first_blkp = &blk[0];
        load("#X, #T[3]");
        trapped([&] { cm_pars_define_varnames(cmop); });
        load(record);
    }
    ~Deal()
    {
        cmop->cmo_first_trp = nullptr;
        cmop->cmo_first_blkp = nullptr;
        cm_free_pi_cmop(nullptr, &cmop);
    }

    void load(const std::string &text)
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

    template <class F>
    void trapped(F fn)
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
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    text = text.substr(0, text.find_first_of(std::string("\n\r\0", 3)));
    if (text.size() > CMO_MAX_RECLEN - 2) text.resize(CMO_MAX_RECLEN - 2);
    Deal deal(data[0], text);
    CMO *cmop = deal.cmop;
    const int endcheck = (data[0] & 16) ? 1 : 0;
    EXPR exprp = nullptr;
    deal.trapped([&] {
        if (data[0] & 32)
            cm_pars_eval_free_expr(cmop);
        else
            exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, endcheck);
    });
    free_expr_unlink(exprp);
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    const char *p = ps->cmo_pars_cursorp;
    const size_t len = strlen(ps->cmo_pars_recbuf);
    if (len > 16382 && len > text.size()) abort();
    if (p < ps->cmo_pars_recbuf || p > ps->cmo_pars_recbuf + len) abort();
    return 0;
}
