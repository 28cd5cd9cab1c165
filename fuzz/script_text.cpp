/*
** Fuzz target: the script parser and the statement grammar on a script
** text in memory, then, when the text parsed, one run of the script when it has
** no loops (the loop budget of a run).
**
** The first input byte picks the script kind the host asks for (any,
** PREPAYMENT, ASSET_QUERY), the syntax check (LOOSE or FORMAL) and the
** error-checking level; the rest, up to its first NUL, is the text (cut to
** 16,384 characters, as the parser reads it). The deal has its symbol and
** function lists and the #vars #X and #T[3]. A list of parse errors is the
** expected outcome of most inputs; a crash, a leak, a sanitizer report, a
** trap hook or parse state left changed, or a run that does not end is a
** find.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/scripts/cmoscript.h"
#include "engine/symbols/cmosymbl.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"

namespace {

const int kLevels[] = {0, 1, 10, 20};

/* The loop budget of a run: scripts may loop without end, so only texts
** without the words WHILE and FOR are run (function calls cannot recurse,
** so such a run ends). */
bool has_loop(const std::string &text)
{
    std::string up = text;
    for (char &c : up) c = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    return up.find("WHILE") != std::string::npos || up.find("FOR") != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    std::string text = fuzzdeal::text_after_flags(data, size, SCRIPT_TEXT_MAX);
    const unsigned char flags = data[0];
    CMO *cmop = fuzzdeal::new_deal(kLevels[flags & 3], 1);
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_no_optimize = 1;
    cm_init_cmosymbl(cmop);
    fuzzdeal::load(cmop, "#X, #T[3]");
    fuzzdeal::trapped(cmop, [&] { cm_pars_define_varnames(cmop); });
    fuzzdeal::load(cmop, "");

    const char *err = nullptr;
    auto *sp = (SCRIPT *)qelm_make_struct(nullptr, QELMMS_SCRIPT, nullptr, &err);
    if (!sp) abort();
    sp->script_buff = text.data();
    const int kinds[] = {0, SCRIPT_KIND_PREPAYMENT, SCRIPT_KIND_ASSET_QUERY, SCRIPT_KIND_ASSET_QUERY};
    sp->script_type = kinds[(flags >> 2) & 3];
    sp->script_syntax_check = (flags >> 4) & 1;

    const unsigned char state = cmop->cmo_pars_status.cmo_pars_state;
    SCRIPT_HANDLE *shp = nullptr;
    fuzzdeal::trapped(cmop, [&] { shp = cm_pars_script(cmop, sp, nullptr); });
    if (cmop->cmo_errdie_trap_fcn || cmop->cmo_pars_status.cmo_pars_state != state) abort();
    if (shp && !sp->script_errmsgs && !has_loop(text) && shp->sh_type == SCRIPT_KIND_ASSET_QUERY) {
        static int pool = 0; /* any pool: deal symbols are not read for it */
        shp->sh_params[0].dv_val.dv_ptr = &pool;
        fuzzdeal::trapped(cmop, [&] { cm_exec_script(cmop, shp); });
    }
    cm_free_script_handle(cmop, &shp);
    void *p = sp;
    qelm_free_struct(nullptr, QELMMS_SCRIPT, &p);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
