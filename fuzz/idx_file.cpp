/*
** Fuzz target: an IDX index-history file read into a hand-built deal.
**
** Input: one flag byte, then the IDX text (at most 64 KiB), written to a
** temporary directory as the deal's IDX file. The deal uses LIBOR_1MO under
** the subnames A and B and LIBOR_3MO plainly. Flag bits 0-2 pick the
** error-checking level, bit 3 use-vindex0, bit 4 whether graded reports
** are skipped (reading goes on) or raise, bit 5 the read-whole-file pair
** of calls (mode 1, then mode 2) instead of mode 0. After the read every
** history is looked up month by month through the interface worker.
**
** A malformed file is the expected outcome (a raise of the deal's jump
** type); a crash, a leak or a sanitizer report is a find.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/reftab/cmoindex_sub.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoidxfile.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "sys/compdate.h"

namespace {

const int kLevels[8] = {-1, 0, 1, 10, 12, 20, 0, 12};

int skip_graded(CMO *, void *, int level, const char *) { return level > 0 ? 1 : 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    /* The file layer lower-cases paths: a directory name without capitals. */
    static unsigned serial = 0;
    char dir[64];
    snprintf(dir, sizeof dir, "/tmp/idx_file_%d_%u", (int)getpid(), serial++);
    if (mkdir(dir, 0700) != 0) return 0;
    const std::string path = std::string(dir) + "/fuzzdeal.idx";
    if (FILE *fp = fopen(path.c_str(), "wb")) {
        fwrite(text.data(), 1, text.size(), fp);
        fclose(fp);
    }

    CMO *cmop = fuzzdeal::new_deal(kLevels[flags & 7], 1);
    fuzzdeal::trapped(cmop, [&] {
        cmop->cmo_cmoenvp = cmo_alloc_cmoenvp(cmop, nullptr, 0);
        cmop->cmo_cmoenvp->cmoenv_refcount = 1;
    });
    if (!cmop->cmo_cmoenvp) {
        cm_free_pi_cmop(nullptr, &cmop);
        unlink(path.c_str());
        rmdir(dir);
        return 0;
    }
    cmop->cmo_dealname = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
    cmop->cmo_idx_directory = norvasys_cpymalloc(dir, &cmop->cmo_sys, nullptr);
    cmop->cmo_idx_filename = norvasys_cpymalloc("FUZZDEAL", &cmop->cmo_sys, nullptr);
    cmop->cmo_latest_cdu_date = 20230601;
    cmop->cmo_settle_cdu_date = 20230101;
    cmop->cmo_deal_mode = 1;
    cmop->cmo_use_vindex0 = (flags & 8) ? 1 : 0;
    if (flags & 16) cmop->cmo_errdie_trap_fcn = skip_graded;
    fuzzdeal::trapped(cmop, [&] {
        cm_alloc_cmo_vindex_info(cmop);
        cm_set_index_used2(cmop, 0, "A", nullptr, INDEX_USE_COUPON, 0, nullptr);
        cm_set_index_used2(cmop, 0, "B", nullptr, INDEX_USE_COUPON, 0, nullptr);
        cm_set_index_used2(cmop, 1, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr);
    });
    fuzzdeal::trapped(cmop, [&] {
        if (flags & 32) {
            cm_pars_idx_file(cmop, 1);
            cm_pars_idx_file(cmop, 2);
        } else {
            cm_pars_idx_file(cmop, 0);
        }
    });
    fuzzdeal::trapped(cmop, [&] {
        const int64_t start = cmop->cmo_idx_hist_start_month;
        for (int m = 0; start && m < 48; m++)
            for (const char *s : {"A", "B", (const char *)nullptr})
                (void)cmoi_get_idx_val(cmop, 0, s, addmo_yyyymmdd(start, m - 2), 0);
    });
    cm_free_pi_cmop(nullptr, &cmop);
    unlink(path.c_str());
    rmdir(dir);
    return 0;
}
