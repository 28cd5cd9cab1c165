/*
** What the fuzz targets that open whole deals share: the input written as
** the deal's base file into a temporary directory (made on first use,
** removed with its file when the process ends), and the emptying of the
** message slots of the options block after each run.
*/
#ifndef FUZZ_FUZZ_DEALFILE_H
#define FUZZ_FUZZ_DEALFILE_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "engine/api/qelm.h"
#include "sys/commutil_mem.h"

namespace fuzzdealfile {

inline std::string &dir_name()
{
    static std::string dir;
    return dir;
}

inline void remove_work_dir()
{
    unlink((dir_name() + "/fuzzdeal.cdi").c_str());
    rmdir(dir_name().c_str());
}

/* The directory of the deal file. */
inline const std::string &work_dir()
{
    std::string &dir = dir_name();
    if (dir.empty()) {
        char tmpl[] = "/tmp/qelmfuzz_deal_XXXXXX";
        const char *d = mkdtemp(tmpl);
        if (!d) abort();
        dir = d;
        atexit(remove_work_dir);
    }
    return dir;
}

/* Writes the input as the deal's base file "fuzzdeal.cdi". The directory's
** name is mixed case, so only file names may be folded to lower case: the
** caller sets qelm_use_case_sensitive_path. */
inline void write_deal(const uint8_t *data, size_t size)
{
    const std::string file = work_dir() + "/fuzzdeal.cdi";
    FILE *fp = fopen(file.c_str(), "wb");
    if (!fp) abort();
    if (size && fwrite(data, 1, size, fp) != size) abort();
    fclose(fp);
}

/* Frees the messages and the error file name a run left in the block. */
inline void empty_block(QELMMISC *miscp)
{
    for (char *&p : miscp->qelmmisc_errmsg)
        if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
    if (miscp->qelmmisc_err_file) norvasys_free(miscp->qelmmisc_err_file, 0, nullptr, nullptr);
    miscp->qelmmisc_err_file = nullptr;
}

} // namespace fuzzdealfile

#endif
