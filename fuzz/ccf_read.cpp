/*
** Fuzz target: an asset cash-flow file read back by a host, as header,
** cut-off balances and columns.
**
** Input: one flag byte, then the text of the file, written under a
** temporary folder. The header is read without a handle; when it gives a
** record count the target can hold (up to kMaxRecords), the columns that
** the flag byte picks are read into vectors of that many entries, as a host
** that sized them from the header does, and the cut-off balances are read
** through a handle whose collateral as-of date is set (so no date
** conversion is needed). A file the reader refuses is the expected
** outcome (result 1 or 2 with its message); a crash, an overrun, a leak or
** a sanitizer report is a find.
*/
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_files.h"

namespace {

constexpr int kMaxRecords = 2000;

struct Texts {
    char comment[MAX_CCF_COMMENT_STR_LENGTH + 1];
    char deal[MAX_CCF_ID_STR_LENGTH + 1];
    char tr[MAX_CCF_ID_STR_LENGTH + 1];
    char err[1200];
};

void point_at(ASSET_CCF &a, Texts &t, const std::string &path, int mode)
{
    memset(&a, 0, sizeof a);
    memset(&t, 0, sizeof t);
    a.accf_rw_mode = mode;
    a.accf_fname = const_cast<char *>(path.c_str());
    a.accf_errmsg = t.err;
    a.accf_comment_str = t.comment;
    a.accf_id1_dealname = t.deal;
    a.accf_id2_trname = t.tr;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 64 * 1024) return 0;
    const unsigned char flags = data[0];
    const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    /* Record files are opened by lower-case path names. */
    const std::string dir = "/tmp/ccfread_" + std::to_string(getpid());
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return 0;
    const std::string path = dir + "/a.ccf";
    fuzzfile::write_file(path, text);

    ASSET_CCF a;
    Texts t;
    point_at(a, t, path, QELMRWCCF_READ_HEADER);
    if (qelm_override_asset_read_ccf(nullptr, &a) == 0 && a.accf_cf_length >= 0 && a.accf_cf_length < kMaxRecords) {
        const int nrec = a.accf_cf_length + 1;
        CMO *cmop = cmo_allocate_cmop();
        QELM *qelmp = static_cast<QELM *>(calloc(1, sizeof(QELM)));
        if (!cmop || !qelmp) abort();
        cmop->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
        cmop->cmo_collat_asof_date = 20200615;
        qelmp->qelm_cmop = cmop;

        /* Columns: the flag bits pick up to eight type codes, one of them
        ** out of range when bit 7 is set. */
        std::vector<int32_t> types;
        for (int k = 0; k < 7; k++)
            if (flags & (1 << k)) types.push_back((int32_t)((k * 3 + flags) % QELMOVRDCF_N_TYPES));
        if (flags & 0x80) types.push_back(QELMOVRDCF_N_TYPES + (flags & 3));
        std::vector<std::vector<double>> store(types.size(), std::vector<double>((size_t)nrec, 0.0));
        std::vector<double *> vects;
        for (auto &v : store) vects.push_back(v.data());
        point_at(a, t, path, QELMRWCCF_READ_VECTORS);
        a.accf_n_vects = (int32_t)types.size();
        a.accf_vect_types = types.data();
        a.accf_vects = vects.data();
        (void)qelm_override_asset_read_ccf(qelmp, &a);

        point_at(a, t, path, QELMRWCCF_READ_ASOF_BALANCES);
        (void)qelm_override_asset_read_ccf(qelmp, &a);
        free(qelmp);
        cm_free_pi_cmop(nullptr, &cmop);
    }
    unlink(path.c_str());
    rmdir(dir.c_str());
    return 0;
}
