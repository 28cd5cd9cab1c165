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
#include <string>

#include "engine/api/qelm.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_dealfile.h"
#include "sys/commutil_mem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024) return 0;
    fuzzdealfile::write_deal(data, size);

    /* The temporary directory's name is mixed case: only the file names
    ** are folded to lower case, or the deal file is never found. */
    qelm_use_case_sensitive_path = 1;
    /* The reader's buffers are larger than the formula targets' cap. */
    fuzzbound::AllocCap cap(1024 * 1024);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_hide_errmsgs = 1;
    const std::string dirs = fuzzdealfile::work_dir() + " " + fuzzdealfile::work_dir();
    QELM *qelmp = qelm_deal(&misc, dirs.c_str(), "FUZZDEAL", 0, 0, 0, 0, nullptr, nullptr);
    if (qelmp) qelm_free(&qelmp);
    fuzzdealfile::empty_block(&misc);
    return 0;
}
