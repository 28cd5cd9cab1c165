/*
** Fuzz target: GROUP and GROUP_MISCINFO records on a whole-loan deal made in
** code.
**
** The first input byte picks the record (bit 0: GROUP or GROUP_MISCINFO) and
** the deal's error-checking level (bits 1-3); the rest is the text after the
** record word, one record per line, read as in-memory deal text. The deal
** starts with groups 0 and 1 (group 1 with two pass-through bands) and runs
** the subset-group membership of one pool of group 1 after the records. The
** parsers run under a trap of the deal: a message is the expected outcome of
** most inputs; a crash, a leak or a sanitizer report is a find.
*/
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_text.h"
#include "tests/support/xrs_bands.h"

namespace {

const int kLevels[] = {0, 1, 10, 12, 20, 999, -1, 2};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const unsigned char flags = data[0];
    const char *word = (flags & 1) ? "GROUP_MISCINFO" : "GROUP";
    std::string body((const char *)data + 1, size - 1);
    if (body.find('\0') != std::string::npos) return 0;
    std::string text;
    size_t start = 0;
    int nrec = 0;
    while (start <= body.size() && nrec < 16) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        text += "! " + std::string(word) + " " + body.substr(start, end - start) + "\n";
        nrec++;
        start = end + 1;
    }
    text += "! END\n";

    CMO *cmop = fuzzdeal::new_deal(kLevels[(flags >> 1) & 7], 1);
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
    cmop->cmo_category = CMO_CATEGORY_WL;
    testsupport::start_memory_text(cmop, text.data(), text.size());
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    fuzzdeal::trapped(cmop, [&] {
        cm_setup_group(cmop, 0);
        testsupport::add_xrs_bands(cmop, cm_setup_group(cmop, 1), 2);
        for (int i = 0; i < nrec; i++) {
            cm_rdrec_v3(cmop, 1, 3, nullptr);
            pars_exact_char(cmop, '!');
            pars_maybe_word(cmop, word);
            if (flags & 1)
                pars_group_basic_info(cmop, nullptr);
            else
                pars_group_declaration(cmop);
        }
    });
    fuzzdeal::trapped(cmop, [&] {
        POOL_INFO *pip = cm_alloc_pip(cmop);
        cmop->cmo_mpip = pip;
        pip->pi_groupno = 1;
        pip->pi_origbal = 1000.0;
        pip->pi_factors[0] = 1.0;
        pip->pi_xrs_frac = (double *)norvasys_sizemalloc_exact(11 * sizeof(double), &cmop->cmo_sys, nullptr);
        pip->pi_xrs_frac[0] = 0.5, pip->pi_xrs_frac[1] = 1.0;
        cm_init_collat_definevars_and_subset_groups(cmop);
    });
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
