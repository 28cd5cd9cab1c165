/*
** Fuzz target: a deal opened through the host interface. The input is the
** deal's base file, written into a temporary directory and opened with
** qelm_deal at issue (settlement mode 0); an opened handle is freed.
**
** A refused deal is the expected outcome (its message stays in the options
** block, which is emptied after each run); a crash, a leak or a sanitizer
** report is a find. Allocations are capped (at 1 MiB, above the reader's
** buffers), so that a huge count ends on the out-of-memory path.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "engine/api/qelm.h"
#include "fuzz/fuzz_bounds.h"
#include "sys/commutil_mem.h"

namespace {

const std::string &work_dir()
{
    static const std::string dir = [] {
        char tmpl[] = "/tmp/qelmfuzz_deal_open_XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (!d) abort();
        return std::string(d);
    }();
    return dir;
}

void empty_block(QELMMISC *miscp)
{
    for (char *&p : miscp->qelmmisc_errmsg)
        if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
    if (miscp->qelmmisc_err_file) norvasys_free(miscp->qelmmisc_err_file, 0, nullptr, nullptr);
    miscp->qelmmisc_err_file = nullptr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024) return 0;
    const std::string file = work_dir() + "/fuzzdeal.cdi";
    FILE *fp = fopen(file.c_str(), "wb");
    if (!fp) abort();
    if (size && fwrite(data, 1, size, fp) != size) abort();
    fclose(fp);

    /* The temporary directory's name is mixed case: only the file names
    ** are folded to lower case, or the deal file is never found. */
    qelm_use_case_sensitive_path = 1;
    /* The reader's buffers are larger than the formula targets' cap. */
    fuzzbound::AllocCap cap(1024 * 1024);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_hide_errmsgs = 1;
    const std::string dirs = work_dir() + " " + work_dir();
    QELM *qelmp = qelm_deal(&misc, dirs.c_str(), "FUZZDEAL", 0, 0, 0, 0, nullptr, nullptr);
    if (qelmp) qelm_free(&qelmp);
    empty_block(&misc);
    return 0;
}
