/*
** Fuzz target: keyed reads of a reference table (cm_idl_lookup) from a
** fuzzed RATINGS.IDL in a temporary reference-table directory.
**
** Input: one flag byte, then the file text. Flag bits 0-1 pick the
** error-checking level (0, 1, 12, -1); bit 2 asks RATING_CODE through the
** built-in agency SP in place of a plain lookup; bit 3 gives the key as a
** number instead of a text. Each input makes two lookups (the second from
** the environment's cache) and one of a field the table may lack.
**
** A malformed table is the expected outcome (a raise of the deal's jump
** type); a crash, a leak or a sanitizer report is a find.
*/
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/lang/cmobind.h"
#include "engine/lang/cmopars.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmorelease.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/symbols/cmosymbl_tables.h"
#include "fuzz/fuzz_deal.h"
#include "formula/parseval.h"
#include "fuzz/fuzz_files.h"

namespace {

const int kLevels[4] = {0, 1, 12, -1};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    char dir[] = "/tmp/idl_lookup_XXXXXX";
    if (!mkdtemp(dir)) return 0;
    const std::string path = std::string(dir) + "/ratings.idl";
    fuzzfile::write_file(path, text);

    CMO *cmop = fuzzdeal::new_named_deal(kLevels, (unsigned char)(flags & 3), false);
    fuzzdeal::attach_expr_parser(cmop);
    cm_init_cmosymbl(cmop);
    cmop->cmo_cdi_dir = norvasys_cpymalloc((std::string(dir) + "/").c_str(), &cmop->cmo_sys, nullptr);
    EXPR exprp = nullptr;
    /* The fixed formula takes the deal's first work buffer, larger than the
    ** cap; later calls borrow it again from the cache. */
    fuzzdeal::trapped(cmop, [&] { exprp = cm_pars_expr_str(cmop, "1"); }, sizeof(CMO_TMPBUFF));
    if (exprp) {
        const double key = (flags & 8) ? 3.0 : parseval_qword2num(exprp, "AA", 1);
        fuzzdeal::trapped(cmop, [&] {
            if (flags & 4) {
                cm_load_rating_agency_idl_info_TS(nullptr, cmop);
                int sp = -1;
                cm_get_rating_agencyp_choice_TS(nullptr, cmop, "SP", &sp, 0, nullptr, nullptr);
                const double args[2] = {(double)(CMOBIND_AGENCY_BASE + sp), key};
                (void)cm_eval_rating_code(cmop, exprp, 0, args, 2);
            } else {
                (void)cm_idl_lookup(cmop, exprp, "RATINGS", "RATING_SP", "RATING_CODE", key);
            }
        });
        fuzzdeal::trapped(cmop, [&] { (void)cm_idl_lookup(cmop, exprp, "RATINGS", "RATING_SP", "RATING_CODE", key); });
        fuzzdeal::trapped(cmop, [&] { (void)cm_idl_lookup(cmop, exprp, "RATINGS", "RATING_MD", "RATING_CODE", key); });
        free_expr_unlink(exprp);
    }
    cm_free_pi_cmop(nullptr, &cmop);
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
