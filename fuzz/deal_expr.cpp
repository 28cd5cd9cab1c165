/*
** Fuzz target: the parse entry of deal formulas (pre-processing, argument
** binding, the formula engine's parse and the mapping of the end back to
** the written text) on one record.
**
** The first input byte picks the error-checking level, the vintage, the
** end check and whether the formula is read as a number field; the rest,
** up to the first line end, is the record (upper-cased, with its
** written-case copy). The deal has the full symbol and function lists,
** tranches "A1", "A2" and "A", the #vars #X and #T[3], group 0, trigger
** "T1" with the miscellaneous value "M1", the 2x2 table "TB" (columns "K"
** and "V"), hedge "H" with legs "P" and "R", the CDO test "MY" of group 0
** and the additional bond-value name "BV1". A parse error is
** the expected outcome of most inputs; a crash, a leak, a sanitizer report,
** a cursor outside the record or a record that grew past its limit is a
** find. A parsed formula also goes through the shape analyses and the six
** symbol-use checks (bit 7 of the first byte: with a watch list).
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/groups/cmoplgrp.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_analyze.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "tests/support/deal_text.h"

namespace {

const int kLevels[] = {0, 1, 10, 12, 50, -1, 11, 999};

struct Deal {
    CMO *cmop = nullptr;
    TRANCHE tr[3]{};
    BLOCK blk[3]{};
    BLOCK_REF ent[3]{};

    Deal(unsigned char flags, const std::string &record)
    {
        cmop = fuzzdeal::new_deal(kLevels[flags & 7], (flags & 8) ? 1 : 0);
        cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
        cmop->cmo_cmoenvp->cmoenv_refcount = 1;
        cmop->cmo_constant_number = (flags & 64) ? 1 : 0;
        cmop->cmo_no_optimize = 1;
        cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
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
        cmop->cmo_nblocks = 3;
        fuzzdeal::load(cmop, "#X, #T[3]");
        fuzzdeal::trapped(cmop, [&] { cm_pars_define_varnames(cmop); });
        fuzzdeal::trapped(cmop, [&] { cm_setup_group(cmop, 0); });
        declare("\"T1\"", cm_pars_define_trigger);
        declare("\"H\" TYPE SWAP LEG \"R\" DEAL_RECEIVES INTPMT \"A\" LEG \"P\" DEAL_PAYS FORMULA 1", cm_pars_hedge);
        declare("\"MY\" = 1", cm_pars_define_cdotest);
        if (TRIGGER *t1 = cm_trigname_p(cmop, "T1")) fuzzdeal::trapped(cmop, [&] { cm_trigmiscval_entry(cmop, t1, "M1", 1); });
        cmop->cmo_addl_bvinfo_names = norvasys_strv_init(2, &cmop->cmo_sys);
        norvasys_strv_add(cmop->cmo_addl_bvinfo_names, norvasys_cpymalloc("BV1", &cmop->cmo_sys, nullptr), &cmop->cmo_sys);
        static const char table[] = "\"TB\" (2,2) = \"K\" \"V\"\n0 1\n12 2\n";
        fuzzdeal::trapped(cmop, [&] {
            testsupport::start_memory_text(cmop, table, sizeof table - 1);
            if (cm_rdrec_v3(cmop, 1, 3, nullptr) == 0) cm_pars_define_table(cmop);
        });
        fuzzdeal::load(cmop, record);
    }
    void declare(const char *text, void (*parser)(CMO *))
    {
        fuzzdeal::load(cmop, text);
        fuzzdeal::trapped(cmop, [&] { parser(cmop); });
    }
    ~Deal()
    {
        /* blocks the hedge's legs added after the deal's own are the deal's */
        for (BLOCK *added = blk[2].pb_next; added;) {
            BLOCK *next = added->pb_next;
            cmo_free_blkp_elements(cmop, added);
            norvasys_free(added, sizeof(BLOCK), &cmop->cmo_sys, nullptr);
            added = next;
        }
        blk[2].pb_next = nullptr;
        cmop->cmo_first_trp = nullptr;
        cmop->cmo_first_blkp = nullptr;
        cm_free_pi_cmop(nullptr, &cmop);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const std::string text = fuzzdeal::first_line(data, size, CMO_MAX_RECLEN - 2);
    Deal deal(data[0], text);
    CMO *cmop = deal.cmop;
    const int endcheck = (data[0] & 16) ? 1 : 0;
    EXPR exprp = nullptr;
    fuzzdeal::trapped(cmop, [&] {
        if (data[0] & 32)
            cm_pars_eval_free_expr(cmop);
        else
            exprp = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, endcheck);
    });
    if (exprp) {
        /* the shape analyses and the symbol-use checks other readers run
        ** on parsed formulas */
        fuzzdeal::trapped(cmop, [&] {
            int kind = 0, ints[2] = {0, 0}, count = 2;
            double dbls[2] = {0, 0};
            char *copy = nullptr;
            cm_analyze_expr(cmop, exprp, &kind, ints, dbls, &count, &copy);
            if (copy) norvasys_free(copy, 0, &cmop->cmo_sys, nullptr);
        });
        fuzzdeal::trapped(cmop, [&] {
            int group = 0;
            double a = 0, b = 0;
            cm_is_linear_coll_netrate_expr(cmop, exprp, &group, &a, &b);
        });
        static const char *const watch[] = {"GROSSRATE", "CURBAL", nullptr};
        for (int kind = 1; kind <= 6; kind++) {
            cmop->cmo_symbl_check_list = (data[0] & 128) ? watch : nullptr;
            fuzzdeal::trapped(cmop, [&] { cm_symbl_check_in_expr(cmop, kind, exprp); });
            cmop->cmo_symbl_check_list = nullptr;
            cmop->cmo_symbl_check_found = nullptr;
        }
    }
    free_expr_unlink(exprp);
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    const char *p = ps->cmo_pars_cursorp;
    const size_t len = strlen(ps->cmo_pars_recbuf);
    if (len > 16382 && len > text.size()) abort();
    if (p < ps->cmo_pars_recbuf || p > ps->cmo_pars_recbuf + len) abort();
    return 0;
}
