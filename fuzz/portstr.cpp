/*
** Fuzz target: decoding a deal's portfolio string and its information-only
** checks.
**
** The first input byte picks the error-checking level, whether the deal is
** below trading accuracy, whether it has payment rules and whether it is a
** child of an information-only parent; the rest, up to its first NUL, is
** the string (an empty rest stands for a missing string). The deal has the
** credit enhancements "FGIC" (with a description) and "BARE". A crash, a
** leak, a sanitizer report, an entry with an unknown key or a description
** not of its key is a find.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/load/cmodealport.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/tranches/cmotranche.h"
#include "fuzz/fuzz_deal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    static const int kLevels[] = {0, 1, 10, 12, 50, -1, 11, 999};
    const unsigned char flags = data[0];
    const std::string text = fuzzdeal::text_after_flags(data, size, 4096);
    CMO *cmop = fuzzdeal::new_deal(kLevels[flags & 7], 1);
    CMO *parentp = fuzzdeal::new_deal(0, 1);
    cmop->cmo_not_at_trading_accuracy = (flags & 8) ? 1 : 0;
    cmop->cmo_no_payrules = (flags & 16) ? 1 : 0;
    cmop->cmo_no_skipqa_info_only = (flags & 64) ? 1 : 0;
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_MEMORY;
    if (flags & 32) {
        parentp->cmo_portstr_mode = (flags & 128) ? 1 : 2;
        cmop->cmo_parent_cmop = parentp;
    }
    CREDIT_ENHANCEMENT fgic{}, bare{};
    char descr[] = "FINANCIAL GUARANTY";
    snprintf(fgic.cred_name, sizeof fgic.cred_name, "FGIC");
    fgic.cred_description = descr;
    snprintf(bare.cred_name, sizeof bare.cred_name, "BARE");
    CREDIT_ENHANCEMENT *creds[2] = {&fgic, &bare};
    cmop->cmo_vcredp = creds, cmop->cmo_ncredits = 2;
    fuzzdeal::trapped(cmop, [&] {
        cm_dealportstr_decode(cmop, size > 1 ? text.c_str() : nullptr);
        cm_validate_portfolio_string(cmop);
    });
    for (const DEALPORTSTR *p = cmop->cmo_dealportstr; p; p = p->dps_next)
        if (p->dps_key < 0 || p->dps_key >= DEALPORTSTR_NKEYS || p->dps_description != cm_dealportstr_description(p->dps_key))
            abort();
    cmo_free_dealportstr_decode(cmop, &cmop->cmo_dealportstr);
    cmop->cmo_vcredp = nullptr, cmop->cmo_ncredits = 0;
    cmop->cmo_parent_cmop = nullptr;
    cm_free_pi_cmop(nullptr, &parentp);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
