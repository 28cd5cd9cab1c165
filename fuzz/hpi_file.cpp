/*
** Fuzz target: a house-price index file read through the host's request
** for it (code 180).
**
** Input: one flag byte, then the text of the file. The file is written as
** "hpi.hpi" into a temporary update-file directory of a bare deal; the
** request then asks every selector (0 to 5, and 6, which is refused) for
** a few regions and dates, flag bits choosing the order in which base
** names of other case and a missing file are mixed in, so that the
** reuse, the reread of another region and the replacement of the open file
** all run.
**
** A malformed file is the expected outcome (a failed request with its
** message); a crash, a leak or a sanitizer report is a find.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/api/qelm.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "fuzz/fuzz_files.h"

namespace {

const int kLevels[4] = {0, 11, 12, 20};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);

    /* Record files are opened by lower-case path names. */
    const std::string dirname = "/tmp/hpifile_" + std::to_string(getpid());
    if (mkdir(dirname.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const std::string path = dirname + "/hpi.hpi";
    fuzzfile::write_file(path, text);
    CMO *cmop = fuzzdeal::new_named_deal(kLevels, (unsigned char)(flags & 3), true);
    cmop->cmo_cdu_dir = norvasys_cpymalloc((dirname + "/").c_str(), &cmop->cmo_sys, nullptr);
    QELM_ADDL_INFO block;
    memset(&block, 0, sizeof block);
    /* The first region of the file, as a host that read the file would ask. */
    const size_t rec = text.find("\n=END\n");
    const std::string first_region = rec == std::string::npos ? "R1" : text.substr(rec + 6, 6);
    const char *regions[] = {"R1", "R2", first_region.c_str()};
    const long dates[] = {20200101, 20200515, 19000101, 99991231, 20201301};
    const char *bases[] = {"hpi", "HPI", (flags & 4) ? "nosuch" : "hpi"};
    for (const char *base : bases)
        for (int selector = 0; selector <= 6; selector++)
            for (const char *region : regions)
                for (long date : dates) {
                    /* The inputs are set afresh; the result pointers stay, so
                    ** that the deal keeps the buffers it showed. */
                    cm_cmoerrp(cmop)->cmoerr_errflag = 0; /* as the public entry does */
                    block.inpval_int = 0;
                    block.inpval_dbl = 0;
                    block.inpval_pip = nullptr;
                    block.inpval_ptr = const_cast<char *>(base);
                    block.inpval_str = (flags & 8) && selector == 1 ? nullptr : const_cast<char *>(region);
                    block.inpval_date = date;
                    if (cm_get_addl_info(cmop, &block, QELMADDLINFO_GET_HPI_INFO, selector) == 0 && block.retval_str)
                        (void)strlen(block.retval_str);
                    if (selector != 0) break;
                }
    cm_free_pi_cmop(nullptr, &cmop);
    unlink(path.c_str());
    rmdir(dirname.c_str());
    return 0;
}
