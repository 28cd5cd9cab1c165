/*
** Fuzz target: a record file opened and read from memory.
**
** Input: one control byte, then a format part and a data part separated by
** the first zero byte (without one, all of it is the format part). The low
** two bits of the control byte choose how the file is opened:
**   0  format lines in memory (the format part split at line feeds), and
**      the data part as a data text in memory;
**   1  the format part as a data text that carries its own header;
**   2  format lines in memory, format only: every field's value is set and
**      written back as text;
** bit 2 turns the QA checks on. Every record is read and each field fetched
** by checked access; then the handle is rewound past one record, read
** partially, loaded into the cache and read to its end again.
**
** A malformed format or data is the expected outcome (its message goes to
** the callback and the operation fails); a crash, a leak, a sanitizer
** report or an over-long message is a find. The work is bounded: single
** allocations above 1 MB are refused (the layer's out-of-memory path), and
** reading stops after a fixed number of field conversions. Only the
** layer's own jump type is caught; no public operation should let it out.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_int.h"
#include "sys/sys_internal.h"
#include "sys/trap.h"

namespace {

constexpr size_t kCap = 1024 * 1024;
constexpr int64_t kMaxConversions = 400000;

void *cap_malloc(size_t n) { return n > kCap ? nullptr : malloc(n); }
void *cap_calloc(size_t n, size_t s) { return s && n > kCap / s ? nullptr : calloc(n, s); }
void *cap_realloc(void *p, size_t n) { return n > kCap ? nullptr : realloc(p, n); }
void cap_free(void *p) { free(p); }
const NORVASYS_CLIB kCapTable = {cap_malloc, cap_calloc, cap_realloc, cap_free};

struct CapGuard {
    const NORVASYS_CLIB *prev = norvasys_set_clib(&kCapTable);
    ~CapGuard() { norvasys_set_clib(prev); }
};

void on_msg(void *userp, const char *msg)
{
    (void)userp;
    /* Every message is terminated inside the handle's buffer. */
    if (!msg || strlen(msg) >= DP_MSG_SIZE) abort();
}

/* Reads records and fetches every field by its kind, within the budget. */
void read_all(DATAPIPE *dpp, int64_t *budget)
{
    for (;;) {
        if (*budget <= 0) return;
        int r = dp_read_datapipe(dpp);
        if (r != DP_READ_OK) return;
        *budget -= dpp->datapipe_n_fields + 1;
        for (int i = 0; i < dpp->datapipe_n_fields; i++) {
            switch (dpp->datapipe_datavals[i].dpval_type) {
            case DPVAL_CHR: {
                char c;
                dp_get_chrval(dpp, i, &c);
                break;
            }
            case DPVAL_INT: {
                int32_t v;
                dp_get_intval(dpp, i, &v);
                break;
            }
            case DPVAL_LONG: {
                int64_t v;
                dp_get_longval(dpp, i, &v);
                break;
            }
            case DPVAL_DBL: {
                double v;
                dp_get_dblval(dpp, i, &v);
                break;
            }
            case DPVAL_STR: {
                const char *s = dp_get_strval(dpp, i);
                if (s) (void)strlen(s);
                break;
            }
            default: {
                int n = 0;
                dp_get_binval(dpp, i, &n);
                break;
            }
            }
            (void)dp_fld_dblval(dpp, i, nullptr);
        }
    }
}

void exercise(DATAPIPE *dpp, int64_t *budget)
{
    read_all(dpp, budget);
    if (dp_seek_datapipe(dpp, 0, 1) == 0 && dpp->datapipe_n_fields > 0) {
        DP_ALT_READ_PARM parm{dpp->datapipe_n_fields};
        dp_alt_read_datapipe(dpp, &parm);
        parm.dpar_last_fldno = 1;
        dp_alt_read_datapipe(dpp, &parm);
    }
    if (dp_load_all_data_in_cache(dpp) == 0 && dp_seek_datapipe(dpp, 0, 0) == 0) read_all(dpp, budget);
}

/* Format only: set every field from a text and write it back. */
void set_and_write(DATAPIPE *dpp)
{
    for (int i = 0; i < dpp->datapipe_n_fields; i++) {
        switch (dpp->datapipe_datavals[i].dpval_type) {
        case DPVAL_CHR: dp_set_chrval(dpp, i, 'x'); break;
        case DPVAL_INT: dp_set_intval(dpp, i, -12345); break;
        case DPVAL_LONG: dp_set_longval(dpp, i, 20190531); break;
        case DPVAL_DBL: dp_set_dblval(dpp, i, -1234.5678); break;
        case DPVAL_STR: dp_set_strval(dpp, i, "some text"); break;
        default: break;
        }
        dp_guard<int>(dpp, 1, [&]() { return dp_fldval_len(dpp, i); });
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 64 * 1024) return 0;
    const int variant = data[0] & 3;
    const bool qa = (data[0] & 4) != 0;
    const char *body = (const char *)data + 1;
    size_t n = size - 1;
    const char *nul = (const char *)memchr(body, 0, n);
    std::string fmtpart(body, nul ? (size_t)(nul - body) : n);
    std::string datapart = nul ? std::string(nul + 1, (size_t)(body + n - nul - 1)) : std::string();
    datapart = datapart.substr(0, strnlen(datapart.c_str(), datapart.size()));

    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t i = 0; i <= fmtpart.size(); i++)
        if (i == fmtpart.size() || fmtpart[i] == '\n') {
            lines.push_back(fmtpart.substr(start, i - start));
            start = i + 1;
        }
    std::vector<const char *> ptrs;
    for (auto &l : lines) ptrs.push_back(l.c_str());
    ptrs.push_back(nullptr);

    CapGuard cap;
    int64_t budget = kMaxConversions;
    try {
        DATAPIPE *dpp = nullptr;
        switch (variant) {
        case 0: dpp = dp_open_datapipe(datapart.c_str(), DP_DATA_STRING, ptrs.data(), DP_FMT_MEMORY, on_msg, nullptr); break;
        case 1: dpp = dp_open_datapipe(fmtpart.c_str(), DP_DATA_STRING, fmtpart.c_str(), DP_FMT_IN_DATA, on_msg, nullptr); break;
        default: dpp = dp_open_datapipe("fuzz", DP_DATA_FMT_ONLY, ptrs.data(), DP_FMT_MEMORY, on_msg, nullptr); break;
        }
        if (dpp) {
            dp_set_qa_mode(dpp, qa);
            if (variant == 2 || variant == 3)
                set_and_write(dpp);
            else
                exercise(dpp, &budget);
            dp_close_datapipe(&dpp);
        }
    } catch (const norva::DpJump &) {
        /* no public operation lets one out: a find */
        abort();
    }
    return 0;
}
