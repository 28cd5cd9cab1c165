/*
** Fuzz target: record files with computed and checked fields. The input is
** a data text that carries its format header (ended by "=END") and its
** records, read in memory with QA checks on: =ENV and =SKIPIF lines and
** the CALCEXPR and QAEXPR cells run through the formula engine with the
** layer's symbols and functions; every record is read twice (around a
** rewind), and the format is then written back in its in-memory form.
**
** File access is switched off for the run (every open and access test
** fails), so LOOKUP and FILEEXIST meet their error paths deterministically
** and the target touches no file. Errors are the expected outcome of most
** inputs; a crash, a leak or a sanitizer report is a find. Work is bounded
** by the input size, a record count and the allocation cap of
** fuzz_bounds.h.
*/
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzz_bounds.h"
#include "recfile/datapipe.h"
#include "sys/sys_internal.h"

namespace {

FILE *no_fopen(const char *, const char *)
{
    errno = EACCES;
    return nullptr;
}
int no_access(const char *, int)
{
    errno = EACCES;
    return -1;
}
int no_stat(const char *, struct stat *)
{
    errno = EACCES;
    return -1;
}

/* Keeps the file system out of reach for its lifetime. */
class NoFiles {
public:
    NoFiles()
    {
        io_ = *norvasys_io_default();
        io_.io_fopen = no_fopen;
        io_.io_access = no_access;
        io_.io_stat = no_stat;
        previous_ = norvasys_set_io(&io_);
    }
    ~NoFiles() { norvasys_set_io(previous_); }
    NoFiles(const NoFiles &) = delete;
    NoFiles &operator=(const NoFiles &) = delete;

private:
    NORVASYS_IO io_;
    const NORVASYS_IO *previous_;
};

void quiet(void *, const char *msg)
{
    if (!msg) abort();
}

double user_fcn(void *, char *, double *args, int nargs) { return nargs > 0 ? args[0] : -1e29; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    std::string text((const char *)data, size);
    text = text.c_str(); /* the data text ends at a NUL */

    NoFiles nofiles;
    fuzzbound::AllocCap cap;
    DATAPIPE *dpp = dp_open_datapipe(text.c_str(), DP_DATA_STRING, text.c_str(), DP_FMT_IN_DATA, quiet, nullptr);
    if (!dpp) return 0;
    dp_set_qa_mode(dpp, 1);
    dp_set_user_expr_fcn(dpp, user_fcn);
    for (int pass = 0; pass < 2; pass++) {
        for (int n = 0; n < 64; n++) {
            int r = dp_read_datapipe(dpp);
            if (r == DP_READ_EOF) break;
            if (r != DP_READ_OK) continue; /* a failed record: on to the next */
        }
        dp_seek_datapipe(dpp, 0, 0);
    }
    /* The format written back as its in-memory form and a header text. */
    dp_create_dhp(dpp);
    dp_set_envval_expr(dpp, "FUZZ", "GETENV(\"FUZZ\") + 1");
    dp_close_datapipe(&dpp);
    return 0;
}
