/*
** Fuzz target: GROUP and CLASS declarations, then the group tree's
** finalisation and validation and the class tree's.
**
** The first input byte sets the deal's error-checking level (bits 0-2) and
** whether the deal is whole-loan (bit 3); the rest is one record per line:
** a line starting with "C" is the text of a CLASS record after its record
** word (its first character dropped), any other line the text of a GROUP
** record. The deal holds tranches A and B with one block each (groups 1
** and 2). Each record, the finalisation and the class steps run under
** their own trap of the deal: a message is the expected outcome of most
** inputs; a crash, a leak, a sanitizer report or a timeout is a find.
*/
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/groups/cmoplgrp.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/groups/cmogrouptree.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_text.h"

namespace {

const int kLevels[] = {0, 1, 10, 12, 20, 999, -1, 2};

template <class T>
T *zalloc(CMO *cmop)
{
    return (T *)norvasys_sizemalloc_exact(sizeof(T), &cmop->cmo_sys, nullptr);
}

void add_tranche(CMO *cmop, const char *name, int no, int groupno, TRANCHE **lastp, BLOCK **lastbp)
{
    TRANCHE *t = zalloc<TRANCHE>(cmop);
    strcpy(t->t_name, name);
    t->t_trancheno = (int16_t)no, t->t_decl_state = TRANCHE_DECL_RECORD;
    BLOCK *b = zalloc<BLOCK>(cmop);
    BLOCK_REF *e = zalloc<BLOCK_REF>(cmop);
    b->pb_blockno = no, b->pb_trp = t, b->pb_origbal = 1e6, b->pb_balance = 1e6, b->pb_groupno = (int16_t)groupno;
    e->trblk_blockno = no, e->trblk_blkp = b, e->trblk_prin_share = e->trblk_int_share = 1.0;
    t->t_block_list = e, t->t_nblocks = 1;
    if (*lastp) (*lastp)->t_next = t;
    else cmop->cmo_first_trp = t;
    if (*lastbp) (*lastbp)->pb_next = b;
    else cmop->cmo_first_blkp = b;
    *lastp = t, *lastbp = b;
    cmop->cmo_last_blkp = b;
    cmop->cmo_ntranches = no, cmop->cmo_nblocks = no;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096) return 0;
    const unsigned char flags = data[0];
    std::string body((const char *)data + 1, size - 1);
    if (body.find('\0') != std::string::npos) return 0;
    std::string text;
    std::vector<bool> is_class;
    size_t start = 0;
    while (start <= body.size() && is_class.size() < 32) {
        size_t end = body.find('\n', start);
        if (end == std::string::npos) end = body.size();
        std::string line = body.substr(start, end - start);
        const bool cls = !line.empty() && line[0] == 'C';
        if (cls) line.erase(0, 1);
        text += std::string("! ") + (cls ? "CLASS " : "GROUP ") + line + "\n";
        is_class.push_back(cls);
        start = end + 1;
    }
    text += "! END\n";

    CMO *cmop = fuzzdeal::new_deal(kLevels[flags & 7], 1);
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
    if (flags & 8) cmop->cmo_category = CMO_CATEGORY_WL;
    TRANCHE *last = nullptr;
    BLOCK *lastb = nullptr;
    add_tranche(cmop, "A", 1, 1, &last, &lastb);
    add_tranche(cmop, "B", 2, 2, &last, &lastb);
    testsupport::start_memory_text(cmop, text.data(), text.size());
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    fuzzdeal::trapped(cmop, [&] {
        cm_setup_group(cmop, 0);
        cm_setup_group(cmop, 1)->group_is_ground = 1;
        cm_setup_group(cmop, 2)->group_is_ground = 1;
    });
    for (size_t i = 0; i < is_class.size(); i++) {
        bool read = false;
        fuzzdeal::trapped(cmop, [&] {
            cm_rdrec_v3(cmop, 1, 3, nullptr);
            read = true;
        });
        if (!read) break;
        fuzzdeal::trapped(cmop, [&] {
            pars_exact_char(cmop, '!');
            if (is_class[i]) {
                pars_maybe_word(cmop, "CLASS");
                pars_class(cmop);
            } else {
                pars_maybe_word(cmop, "GROUP");
                pars_group_declaration(cmop);
            }
        });
    }
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
    bool grouped = false;
    fuzzdeal::trapped(cmop, [&] {
        cm_finalize_groups(cmop);
        grouped = true;
    });
    if (grouped) {
        fuzzdeal::trapped(cmop, [&] { make_vclasses(cmop, 1); });
        fuzzdeal::trapped(cmop, [&] {
            if (cmop->cmo_root_classp) cm_attach_groups_to_classes(cmop, nullptr);
        });
        fuzzdeal::trapped(cmop, [&] {
            cm_validate_parser_did_senior_classno(cmop);
            cm_validate_class_tree(cmop);
        });
    }
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
