/*
** Fuzz target: the reader of PrepayScript table files (TABLE_FILE) on a
** file's text, then one evaluation of the tables for a loan.
**
** The first input byte picks the loan's age, rates and the run's scenario;
** the rest, up to its first NUL, is the file's text (cut to 64 KiB). The
** tables hold at most 10 scenarios of 30 by 30 buckets, so a read is
** bounded by the text. A format error is the expected outcome of most
** inputs; a crash, a leak, a sanitizer report or a reader left switched
** is a find.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/calc/cmbs.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/scripts/cmoscript.h"
#include "engine/scripts/cmoscript_prepay.h"
#include "engine/symbols/cmosymbl.h"
#include "fuzz/fuzz_deal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const std::string text = fuzzdeal::text_after_flags(data, size, 65536);
    const unsigned char flags = data[0];
    CMO *cmop = fuzzdeal::new_deal(0, 1);
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_no_optimize = 1;
    cm_init_cmosymbl(cmop);
    fuzzdeal::load(cmop, "");
    cmop->cmo_dskio_ith_scenario = flags & 15;

    const char *err = nullptr;
    auto *sp = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
    if (!sp) abort();
    static const char script[] = "{\n}\n";
    sp->script_buff = (char *)script;
    sp->script_type = SCRIPT_KIND_PREPAYMENT;
    SCRIPT_HANDLE *shp = nullptr;
    fuzzdeal::trapped(cmop, [&] { shp = cm_pars_script(cmop, sp, nullptr); });
    if (!shp) abort();

    static MB mb;
    static MB_WORK w;
    static POOL_INFO pool;
    static double defaults[8], severity[8];
    memset(&mb, 0, sizeof mb);
    memset(&w, 0, sizeof w);
    mb.mb_workp = &w;
    mb.mb_loss_vdefaults = defaults;
    mb.mb_loss_n_defaults = 7;
    mb.mb_loss_vseverity = severity;
    mb.mb_loss_n_severity = 7;
    w.w_n_defaults = w.w_n_severity = 7;
    w.w_per = 1;
    w.w_wala = (int16_t)(flags >> 4);
    w.w_grossrate = 3.0 + (flags >> 4);
    shp->sh_params[0].dv_val.dv_ptr = &pool;
    shp->sh_params[1].dv_val.dv_ptr = &mb;

    SCRIPT_NODE *np = nullptr;
    cm_new_script_node(cmop, &np, SN_KIND);
    const unsigned char state = cmop->cmo_pars_status.cmo_pars_state;
    char *recbuf = cmop->cmo_pars_status.cmo_pars_recbuf;
    fuzzdeal::trapped(cmop, [&] { cm_read_script_tables_text(cmop, shp, np, "fuzz.tbl", text.c_str()); });
    if (cmop->cmo_pars_status.cmo_pars_state != state || cmop->cmo_pars_status.cmo_pars_recbuf != recbuf) abort();
    if (np->sn_ntbls > 0) {
        int code = 0;
        fuzzdeal::trapped(cmop, [&] { eval_script_tbl(cmop, &pool, shp, np, &code); });
    }
    cm_free_script_nodes(cmop, shp, &np);
    cm_free_script_handle(cmop, &shp);
    void *p = sp;
    qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
