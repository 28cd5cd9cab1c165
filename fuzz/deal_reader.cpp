/*
** Fuzz target: deal text read record by record. The input is deal text in
** memory; the first byte picks the error-checking level. Each record is
** scanned with the primitives (words, keywords by every match mode,
** patterns, characters, quoted strings, token ends) from the start of the
** record. Errors of the deal engine are the expected outcome: the target
** catches only norva::CmoJump. Records and scans per record are bounded.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/deal_trap.h"
#include "tests/support/deal_text.h"

namespace {

const char *const kWords[] = {"DEAL", "TRANCHE", "TRAN", "COLLAT", "COLLATERAL", "MERGE", "INTO", nullptr};
const char *const kSorted[] = {"ALPHA", "BETA", "DEAL", "GAMMA", "TRANCHE", nullptr};
const char *const kPattern[] = {"MERGE", "INTO", nullptr};

/* Runs one scan under a trap; a raise ends only that scan. */
template <class F>
void scan(CMO *cmop, char *start, F &&fn)
{
    cmop->cmo_pars_status.cmo_pars_cursorp = start;
    run_trapped(cmop, fn);
}

void scan_record(CMO *cmop)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    char *start = ps->cmo_pars_cursorp;
    for (int mode = 0; mode < 4; mode++)
        scan(cmop, start, [&] {
            while (pars_data_remains(cmop) && pars_ith_name_from_list2(cmop, mode == 3 ? kSorted : kWords, 0, 0, mode, -1) >= 0) {
            }
        });
    scan(cmop, start, [&] { cm_pars_pattern_matches(cmop, kPattern); });
    scan(cmop, start, [&] {
        for (int i = 0; i < 64 && pars_data_remains(cmop); i++) {
            if (pars_peek_char(cmop, '"')) {
                char *text = nullptr;
                cm_pars_quoted_string(cmop, &text, 1, 1, "ITEM", "NAME");
                norvasys_free(text, 0, &cmop->cmo_sys, nullptr);
            } else if (!pars_maybe_word(cmop, "DEAL") && !pars_maybe_char(cmop, '(')) {
                char *w = cm_pars_word_malloc(cmop);
                norvasys_free(w, 0, &cmop->cmo_sys, nullptr);
                skip_past_end_of_tkn(cmop);
            }
        }
    });
    scan(cmop, start, [&] { pars_exact_word(cmop, "TRANCHE"); });
    scan(cmop, start, [&] { cm_skip_past_end_of_quoted_string(cmop); });
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 20)) return 0;
    CMO *cmop = testsupport::new_fuzz_deal(data[0]);
    if (!cmop) return 0;

    testsupport::start_memory_text(cmop, (const char *)data + 1, size - 1);
    run_trapped(cmop, [&] {
        for (int n = 0; n < 20000 && cm_rdrec_v3(cmop, 1, 3, nullptr) == 0; n++) scan_record(cmop);
    });
    cm_deal_close(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
