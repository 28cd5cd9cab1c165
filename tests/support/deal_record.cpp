/*
 * Builds a minimal deal record by hand so that a record parser can run without a deal file. The
 * constructor allocates the record, its environment and two text buffers, then hands over to the
 * three setters, which tests may call again between parses. Each parse moves the cursor that
 * set_record() rewinds, and offset() and rest() read it back.
 */
#include "support/deal_record.h"

#include <cctype>
#include <cstring>
#include <stdexcept>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"

namespace testsupport {

namespace {

int collect_hook(CMO *, void *ctx, int level, const char *msg)
{
    // The context is the object that collect() registered. A null message is stored as empty text,
    // so messages and levels stay the same length and match by index.
    auto *dealp = static_cast<OneRecordDeal *>(ctx);
    dealp->messages.push_back(msg ? msg : "");
    dealp->levels.push_back(level);
    return 1;
}

char *zalloc(CMO *cmop, int64_t n) { return (char *)norvasys_sizemalloc_exact(n, &cmop->cmo_sys, nullptr); }

} // namespace

OneRecordDeal::OneRecordDeal(const std::string &record, int errchk_level, DealVintage vintage)
{
    cmop = cmo_allocate_cmop();
    if (!cmop) throw std::runtime_error("no deal record");
    auto *envp = (CMOENV *)norvasys_sizemalloc_exact(sizeof(CMOENV), &cmop->cmo_sys, nullptr);
    envp->cmoenv_xenvp = (XENV *)norvasys_sizemalloc_exact(sizeof(XENV), &cmop->cmo_sys, nullptr);
    envp->cmoenv_refcount = 1;
    envp->cmoenv_char_types = (uint16_t *)norvasys_sizemalloc_exact(256 * sizeof(uint16_t), &cmop->cmo_sys, nullptr);
    cm_init_char_types(envp->cmoenv_char_types);
    /* The recursion slots of the deal-tree walks, as a full environment has them. */
    for (int i = 0; i < CMOENV_N_RECURSION_SLOTS; ++i) envp->cmoenv_rslots[i].rslot_no = i;
    envp->cmoenv_n_rslots = CMOENV_N_RECURSION_SLOTS;
    cmop->cmo_cmoenvp = envp;
    cmop->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
    cmop->cmo_dealname = norvasys_cpymalloc("TESTDEAL", &cmop->cmo_sys, nullptr);
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    ps->cmo_pars_reccap = CMO_MAX_RECLEN;
    ps->cmo_pars_upcase = 1;
    ps->cmo_pars_state = CMO_PARS_CDI;
    // One byte beyond the record capacity leaves room for the terminator of a record of full
    // length.
    ps->cmo_pars_recbuf = zalloc(cmop, CMO_MAX_RECLEN + 1);
    ps->cmo_pars_asread_buf = zalloc(cmop, CMO_MAX_RECLEN + 1);
    // The setters come last because set_record() writes into the two buffers made above.
    set_level(errchk_level);
    set_vintage(vintage);
    set_record(record);
}

OneRecordDeal::~OneRecordDeal()
{
    cmop->cmo_first_trp = nullptr; // tests own their tranches
    // The blocks are detached as well, and the count is zeroed to agree with the null table before
    // the deal is released.
    cmop->cmo_first_blkp = nullptr;
    cmop->cmo_vblocks = nullptr;
    cmop->cmo_nblocks = 0;
    cm_free_pi_cmop(nullptr, &cmop);
}

void OneRecordDeal::set_record(const std::string &record)
{
    if (record.size() > CMO_MAX_RECLEN) throw std::length_error("record too long");
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    memcpy(ps->cmo_pars_asread_buf, record.c_str(), record.size() + 1);
    // The loop runs through size() itself, so the terminator is copied too.
    for (size_t i = 0; i <= record.size(); i++) {
        char c = record[i];
        // Only a to z change, one byte for one byte, so an offset means the same place in both
        // buffers: "Define a" becomes "DEFINE A".
        ps->cmo_pars_recbuf[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    ps->cmo_pars_asreadp = ps->cmo_pars_asread_buf;
    ps->cmo_pars_cursorp = ps->cmo_pars_recbuf;
    ps->cmo_pars_norec = 0;
}

void OneRecordDeal::set_level(int errchk_level) { cmop->cmo_cmoerrp->cmoerr_errchk_level = errchk_level; }

void OneRecordDeal::set_vintage(DealVintage vintage)
{
    cmop->cmo_cdi_ctrlno = vintage.ctrlno_created ? 1 : 0;
    cmop->cmo_cdi_created_date = vintage.ctrlno_created;
    cmop->cmo_deal_settle_date = vintage.settle_date;
    cmop->cmo_cdi_colon_line = vintage.colon_line ? 1 : 0;
}

long OneRecordDeal::offset() const
{
    // A cursor moved past "DEFINE " gives 7.
    return (long)(cmop->cmo_pars_status.cmo_pars_cursorp - cmop->cmo_pars_status.cmo_pars_recbuf);
}

// The text comes from the upper-cased buffer, not from the written-case copy.
std::string OneRecordDeal::rest() const { return cmop->cmo_pars_status.cmo_pars_cursorp; }

std::string OneRecordDeal::msg() const { return cmop->cmo_cmoerrp->cmoerr_msgbuf; }

void OneRecordDeal::collect()
{
    cmop->cmo_errdie_trap_fcn = collect_hook;
    cmop->cmo_errdie_trap_ctx = this;
}

} // namespace testsupport
