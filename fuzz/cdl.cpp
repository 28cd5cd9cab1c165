/*
** Fuzz target: a loan-history (CDL) file opened and loaded from memory, and
** packed history texts unpacked.
**
** Input: one flag byte, then the file text up to the first zero byte, then
** a history text. Flag bits: 0-1 the write level, 2 open with loading (the
** file's own pools) or without (the deal's pool hash made from no
** collateral), 3 write the loaded file to /dev/null. Every kind of every
** pool is asked for; the history text is unpacked, read as a history, and
** packed and unpacked again, which must give back the unpacked text's
** characters that lie on a page.
**
** A malformed file is the expected outcome (its reason stays in the file
** record); a crash, a leak or a sanitizer report is a find. Only the deal's
** jump type is caught; allocations are capped, so that a large MAX_N_HIST
** ends on the out-of-memory path.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/collat/loandata/cmocdl.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_deal.h"
#include "recfile/datapipe.h"

namespace {

const int kLevels[8] = {0, 0, 0, 0, 0, 0, 0, 0};

void quiet(void *userp, const char *msg)
{
    (void)userp;
    if (!msg) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string all(reinterpret_cast<const char *>(data + 1), size - 1);
    const size_t nul = all.find('\0');
    const std::string file = all.substr(0, nul);
    std::string hist = nul == std::string::npos ? std::string() : all.substr(nul + 1);
    if (hist.size() > 4000) hist.resize(4000);
    hist = hist.substr(0, hist.find('\0'));

    CMO *cmop = fuzzdeal::new_named_deal(kLevels, 0, false);
    fuzzdeal::trapped(cmop, [&] {
        DATAPIPE *dpp =
            dp_open_datapipe_norvasysp(file.c_str(), DP_DATA_STRING, file.c_str(), DP_FMT_IN_DATA, quiet, nullptr,
                                       &cmop->cmo_sys);
        CDL_FILE *cdlp = cm_cdl_open_datapipe(cmop, dpp, "FUZZDEAL.CDL", (flags & 4) ? 1 : 0);
        if (!cdlp || cdlp->cdl_errmsg) return;
        cm_cdl_getdata(cmop, nullptr, nullptr, nullptr);
        for (int i = 0; i < cdlp->cdl_n_pool_ids; i++) {
            CDL_ANSWER *ap = nullptr;
            cm_cdl_getdata(cmop, cdlp->cdl_pool_ids[i], nullptr, nullptr);
            for (int k = 0; k < cdlp->cdl_n_info; k++)
                cm_cdl_getdata(cmop, cdlp->cdl_pool_ids[i], cdlp->cdl_info_names[k], &ap);
        }
        if (flags & 8) cm_cdl_write_file(cmop, cdlp, "/dev/null", flags & 3);
    });
    cm_cdl_close(cmop);

    fuzzdeal::trapped(cmop, [&] {
        std::vector<char> plain(CMOENV_WORKBUF_SIZE), packed(CMOENV_WORKBUF_SIZE), again(CMOENV_WORKBUF_SIZE);
        memcpy(packed.data(), hist.c_str(), hist.size() + 1);
        cm_cdl_compress_dbldata(cmop, plain.data(), packed.data(), 1);
        cm_cdl_compress_dbldata(cmop, plain.data(), again.data(), 0);
        std::vector<char> back(CMOENV_WORKBUF_SIZE);
        cm_cdl_compress_dbldata(cmop, back.data(), again.data(), 1);
        /* Unpacked text holds only page characters, so it round-trips. */
        if (strcmp(back.data(), plain.data()) != 0) abort();
        for (const char *p = again.data(); *p; p++)
            if (*p == '=' || *p == '\n' || *p == '\r') abort();
    });
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
