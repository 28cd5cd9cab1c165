/*
** Fuzz target: deal text dispatched as a base file. The input is deal text
** in memory read with parse state 1; the first byte picks the error-checking
** level and the deal mode. Every call of a record parser of another
** subsystem goes to a double that consumes nothing, so the target exercises
** the record kinds, conditional sections, macros, the dispatcher's own
** records and the stop records. The first byte also picks how the text
** is read: dispatched as the records of a base file, read as a whole base
** file (its first record, then the dispatcher), or read as an update file
** (its first line, its AS OF line, then the dispatcher). Errors of the deal engine are the expected
** outcome: the target catches only norva::CmoJump. A dispatch is bounded by
** the input, which is at most 64 KB.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/deal_trap.h"
#include "tests/support/deal_text.h"

namespace {

void consume(CMO *cmop, int, const char *)
{
    char *&p = cmop->cmo_pars_status.cmo_pars_cursorp;
    p += strlen(p);
}

/* A few macros, so that calls in the input are expanded. */
void add_macro(CMO *cmop, const char *name, int type, int nargs, const char *const *lines, int nlines)
{
    MACRO *mp = cm_get_macro_by_name(cmop, name, 1);
    cmo_setup_macro(cmop, mp, nargs, type, nullptr, nullptr);
    char **v = (char **)norvasys_sizemalloc_exact((int64_t)sizeof(char *) * (nlines + 1), &cmop->cmo_sys, nullptr);
    for (int i = 0; i < nlines; i++) v[i] = norvasys_cpymalloc(lines[i], &cmop->cmo_sys, nullptr);
    cm_set_macro_contents(cmop, mp, nlines, v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 16)) return 0;
    CMO *cmop = testsupport::new_fuzz_deal(data[0]);
    if (!cmop) return 0;
    cmop->cmo_deal_mode = (data[0] / 6) % 8;

    static const char *const one[] = {"ONE LINE {#B}"};
    static const char *const two[] = {"MEGA_IS_WAVG", "! {#1}"};
    static const char *const self[] = {"{#S}"};
    static const char *const param[] = {"<{#1}>"};
    run_trapped(cmop, [&] {
        add_macro(cmop, "#A", MACRO_NORMAL, 0, one, 1);
        add_macro(cmop, "#B", MACRO_NORMAL, 0, one, 1);
        add_macro(cmop, "#BL", MACRO_BLOCK, 1, two, 2);
        add_macro(cmop, "#S", MACRO_NORMAL, 0, self, 1);
        add_macro(cmop, "#P", MACRO_NORMAL, 1, param, 1);
    });

    testsupport::start_memory_text(cmop, (const char *)data + 1, size - 1);
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    CMO_ROW_DOUBLE_FCN saved = cm_pars_row_double;
    cm_pars_row_double = consume;
    const int how = data[0] / 48 % 4;
    if (how == 1) {
        cmop->cmo_category = 255;
        run_trapped(cmop, [&] { cm_pars_cdi(cmop, "FUZZ"); });
    } else if (how == 2) {
        cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
        cmop->cmo_pars_cdu_date = 20200601;
        int16_t *groups = nullptr;
        int n = 0;
        run_trapped(cmop, [&] {
            if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) return;
            cmo_pars_cdu_1st_line(cmop, &groups, &n);
            if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0) return;
            if (!pars_maybe_char(cmop, '!')) cm_pars_cdu_asof_line(cmop, 1);
            cm_pars_cdiu_events(cmop, 1, 1);
        });
        if (groups) norvasys_free(groups, ((n + 3) / 4) * 4 * (int64_t)sizeof(int16_t), &cmop->cmo_sys, nullptr);
    } else {
        run_trapped(cmop, [&] { cm_pars_cdiu_events(cmop, 0, 1); });
    }
    cm_pars_row_double = saved;
    cm_deal_close(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
