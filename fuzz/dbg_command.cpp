/*
** Fuzz target: lines typed at the payment-rule debugger's pause point
** (commands, watches, SET and expressions) through a scripted host I/O
** function.
**
** The input is split at line ends into at most 32 lines of at most 999
** characters; the pause point reads them one after the other, then an
** empty line. The deal has the #vars V0..V9, a trace window that is open,
** and a record buffer of its own that the pause point must give back. A
** crash, a leak, a sanitizer report, a write to the host beyond its line
** buffer or a record buffer or cursor left changed is a find.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/waterfall/cmorules.h"
#include "fuzz/fuzz_deal.h"

namespace {

std::deque<std::string> gLines;
int gReads = 0;

void scripted_io(QELM *, int mode, char *text, CMO *)
{
    if (mode == 0) {
        if (strlen(text) > 40000) abort();
        return;
    }
    if (++gReads > 200) { /* the script is over: end the pause */
        text[0] = 0;
        return;
    }
    const std::string l = gLines.empty() ? "" : gLines.front();
    if (!gLines.empty()) gLines.pop_front();
    snprintf(text, 1000, "%s\n", l.c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    gLines.clear();
    gReads = 0;
    std::string cur;
    for (size_t i = 0; i < size && gLines.size() < 32; i++) {
        const char c = (char)data[i];
        if (c == '\n' || c == 0) {
            gLines.push_back(cur);
            cur.clear();
        } else if (cur.size() < 999) {
            cur += c;
        }
    }
    if (!cur.empty() && gLines.size() < 32) gLines.push_back(cur);
    CMO *cmop = fuzzdeal::new_deal(0, 0);
    cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
    cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    cmop->cmo_no_optimize = 1;
    fuzzdeal::trapped(cmop, [&] { cm_init_cmosymbl(cmop); });
    cmop->cmo_dbg_io_fcnp = scripted_io;
    cmop->cmo_dbg_host_enabled = 1;
    cmop->cmo_dbg_on = 1;
    cmop->cmo_dbg_last_per = 999;
    cmop->cmo_dbg_last_date = 99999999;
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    fuzzdeal::load(cmop, "KEEP");
    char *buf = ps->cmo_pars_recbuf, *cursor = ps->cmo_pars_cursorp;
    /* Each pause runs until an empty line or a stop command. */
    for (int pass = 0; pass < 4 && !gLines.empty(); pass++) {
        cmop->cmo_dbg_nostop = 0;
        fuzzdeal::trapped(cmop, [&] { cm_dbg_printf(cmop, "trace %d\n", pass); });
        if (!gLines.empty() && gLines.front().empty()) gLines.pop_front();
    }
    if (ps->cmo_pars_recbuf != buf || ps->cmo_pars_cursorp != cursor) abort();
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
