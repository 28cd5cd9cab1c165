/*
** Fuzz target: the input as the update-file archive of a two-block deal
** (TEST1, dated 20200101, monthly), written as <dir>/history/test1.cda,
** with monthly update files 2003 to 2006 beside it. The first byte picks
** the error-checking level. The archive's months are asked for
** (cm_get_cda_dates with and without the earliest month), the reader is
** positioned on its sections (cm_position_cda) and the as-of dates of the
** monthly files are listed (cm_addlinfo_cdu_asof_dates). Errors of the
** deal engine are the expected outcome. The input is at most 64 KB.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/api/qelm.h"
#include "engine/clock/cmocda.h"
#include "engine/clock/cmosettle.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_cdu.h"
#include "sys/compdate.h"
#include "tests/support/cdu_fixture.h"
#include "tests/support/deal_text.h"
#include "tests/support/deal_trap.h"

namespace {

const std::string &cdu_dir()
{
    static const std::string dir = [] {
        const std::string d = (std::filesystem::temp_directory_path() /
                               ("norvafuzz_cda_" + std::to_string((long)getpid())))
                                  .string();
        std::filesystem::create_directories(d + "/history");
        for (int m = 2003; m <= 2006; m++) {
            const std::string sub = d + "/" + std::to_string(m);
            std::filesystem::create_directories(sub);
            if (FILE *fp = fopen((sub + "/test1.cdu").c_str(), "wb")) {
                fprintf(fp, "! TEST1.CDU\nAS OF 20%d01 (20%d25)\n", m, m);
                fclose(fp);
            }
        }
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 16)) return 0;
    const std::string path = cdu_dir() + "/history/test1.cda";
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return 0;
    fwrite(data + 1, 1, size - 1, fp);
    fclose(fp);
    fuzzcdu::UpdateFileDeal deal(data[0], cdu_dir() + "/");
    CMO *cmop = deal.cmop;
    if (!cmop) return 0;
    int64_t *dates = nullptr;
    int32_t *yymms = nullptr;
    run_trapped(cmop, [&] {
        /* room for the reader's text buffer, larger than the default cap */
        fuzzbound::AllocCap cap(sizeof(QBUFF));
        cm_open_cdu_set_clock(cmop);
        int64_t latest = 0, earliest = 0;
        cm_get_cda_dates(cmop, 20200401, &latest, &earliest);
        cm_get_cda_dates(cmop, 20200401, &latest, nullptr);
        cm_addlinfo_cdu_asof_dates(cmop, &dates, &yymms, 2003, 2006);
        if (!cmop->cmo_cda_fn) return;
        NORVAFILE *nfp = cmo_norvafile_fopen(cmop, cmop->cmo_cda_fn, "r");
        if (!nfp) return;
        char *prev = nullptr;
        cmo_pars_file_start(cmop, cmop->cmo_cda_fn, nfp, 2, &prev);
        int status = 0;
        run_trapped(cmop, [&] {
            for (int64_t m = cm_position_cda(cmop, nullptr, 1, 0, 0, &status), n = 0; m > 0 && n < 64; n++)
                m = cm_position_cda(cmop, nullptr, 1, addmo_yyyymmdd(m, -1), 0, &status);
        });
        cm_pars_file_close(cmop, prev);
        cmo_norvafile_free(cmop, &nfp);
    });
    if (dates) norvasys_free(dates, 0, &cmop->cmo_sys, nullptr);
    if (yymms) norvasys_free(yymms, 0, &cmop->cmo_sys, nullptr);
    return 0;
}
