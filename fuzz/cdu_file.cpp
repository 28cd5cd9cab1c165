/*
** Fuzz target: the input as a month's update file of a two-block deal
** settling 20200630 in mode 1. The first byte picks the error-checking
** level; the rest is written as <dir>/2006/test1.cdu. The month test and
** the opening of the latest month run, then the file's first line and its
** AS OF line are read as the update-file reader does. Errors of the deal
** engine are the expected outcome. The input is at most 64 KB.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

#include "engine/api/qelm.h"
#include "engine/clock/cmoshare.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_cdu.h"
#include "tests/support/deal_trap.h"
#include "tests/support/cdu_fixture.h"
#include "tests/support/deal_text.h"

namespace {

const std::string &cdu_dir()
{
    static const std::string dir = [] {
        const std::string d = (std::filesystem::temp_directory_path() /
                               ("norvafuzz_cdu_" + std::to_string((long)getpid())))
                                  .string();
        std::filesystem::create_directories(d + "/2006");
        return d;
    }();
    return dir;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 16)) return 0;
    const std::string path = cdu_dir() + "/2006/test1.cdu";
    FILE *fp = fopen(path.c_str(), "wb");
    if (!fp) return 0;
    fwrite(data + 1, 1, size - 1, fp);
    fclose(fp);
    fuzzcdu::UpdateFileDeal deal(data[0], cdu_dir());
    CMO *cmop = deal.cmop;
    if (!cmop) return 0;
    run_trapped(cmop, [&] {
        /* room for the reader's text buffer, larger than the default cap */
        fuzzbound::AllocCap cap(sizeof(QBUFF));
        cm_open_cdu_file(cmop);
        testsupport::read_first_two_lines(cmop);
    });
    cm_release_cdu_file(cmop);
    return 0;
}
