/*
** Fuzz target: a rate file read back by a host into index series and
** yield curves.
**
** Input: one flag byte, then the text of the file, written under a
** temporary folder. The file is read through a handle of a bare deal with
** its environment (no indexes of its own), once asking for every row (LASTUPDATE 9901) and
** once, when the flag byte's low bit is set, for the host's keys only,
** with a LASTUPDATE the flag byte picks. A file the reader refuses is the
** expected outcome (result 1 or 2 with its message); a crash, an overrun,
** a leak or a sanitizer report is a find.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/reftab/cmoratecrv.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "fuzz/fuzz_files.h"

namespace {

void read_once(QELM *qelmp, const std::string &path, long lastupdate, char **keys)
{
    CRF_REQUEST req;
    memset(&req, 0, sizeof req);
    req.crfreq_fname = const_cast<char *>(path.c_str());
    req.crfreq_lastupdate = lastupdate;
    req.crfreq_keys = keys;
    (void)qelm_read_crf(qelmp, &req);
    /* The lists are the host's after a read; on a refusal they are gone. */
    cmo_free_crf_index_list(qelmp->qelm_cmop, (void **)&req.crfreq_indexes);
    cmo_free_crf_yldcrv_list(qelmp->qelm_cmop, (void **)&req.crfreq_yldcrvs);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    /* Record files are opened by lower-case path names. */
    const std::string dir = "/tmp/crfread_" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const std::string path = dir + "/a.crf";
    fuzzfile::write_file(path, text);

    static const int kLevels[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    CMO *cmop = fuzzdeal::new_named_deal(kLevels, 0, false);
    QELM *qelmp = static_cast<QELM *>(calloc(1, sizeof(QELM)));
    if (!qelmp) abort();
    qelmp->qelm_magic = QELM_MAGIC;
    qelmp->qelm_cmop = cmop;
    qelmp->qelm_return_if_error = 1;

    read_once(qelmp, path, CRF_LASTUPDATE_READ_ALL, nullptr);
    if (flags & 1) {
        char k0[] = "LIBOR_1MO", k1[] = "ust", k2[] = "HOST_RATE";
        char *keys[] = {k0, k1, k2, nullptr};
        read_once(qelmp, path, (long)(flags >> 1) * 100000000L, keys);
    }
    free(qelmp);
    cm_free_pi_cmop(nullptr, &cmop);
    unlink(path.c_str());
    rmdir(dir.c_str());
    return 0;
}
