/*
** Fuzz target: a pool pipe file opened and read.
**
** Input: the whole file (its own format header, then records). It is
** written to a temporary file, opened as a pool pipe, and every pool is
** read in file order, then each pool number found is looked up by exact
** search and by lower-bound seek, once plainly and once with the deal-name
** and alternate-identifier filters set; then the pool pipe is freed.
**
** A malformed file is the expected outcome (its message goes to the
** callback and the open or the read fails); a crash, a leak or a sanitizer
** report is a find. Work is bounded: single allocations above 1 MB are
** refused, and at most a fixed number of pools is read.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "engine/pooldata/poolpipe.h"
#include "sys/sys_internal.h"

namespace {

constexpr size_t kCap = 1024 * 1024;
constexpr int kMaxPools = 2000;

void *cap_malloc(size_t n) { return n > kCap ? nullptr : malloc(n); }
void *cap_calloc(size_t n, size_t s) { return s && n > kCap / s ? nullptr : calloc(n, s); }
void *cap_realloc(void *p, size_t n) { return n > kCap ? nullptr : realloc(p, n); }
void cap_free(void *p) { free(p); }
const NORVASYS_CLIB kCapTable = {cap_malloc, cap_calloc, cap_realloc, cap_free};

struct CapGuard {
    const NORVASYS_CLIB *prev = norvasys_set_clib(&kCapTable);
    ~CapGuard() { norvasys_set_clib(prev); }
};

void on_msg(POOLPIPE *, const char *msg)
{
    if (!msg) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024) return 0;
    /* Lower case: the file wrappers lower-case paths. */
    static unsigned counter = 0;
    char path[64];
    snprintf(path, sizeof path, "/tmp/fuzzpoolpipe_%d_%u.pp", (int)getpid(), counter++);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    const ssize_t w = write(fd, data, size);
    close(fd);
    if (w == (ssize_t)size) {
        CapGuard cap;
        POOLPIPE *ppp = pp_init_poolpipe(path, nullptr, on_msg, nullptr);
        if (ppp) {
            std::vector<std::string> keys;
            char key[64];
            for (int n = 0; n < kMaxPools && pp_read_one_pool(ppp, key, sizeof key, 0) == 0; n++) keys.push_back(key);
            keys.push_back("");
            keys.push_back("~");
            for (int filtered = 0; filtered < 2; filtered++) {
                ppp->pp_dealname = filtered ? "DEAL1" : nullptr;
                ppp->pp_dealname_prefix = filtered ? "D" : nullptr;
                ppp->pp_alternate_id = filtered ? "X1" : nullptr;
                for (size_t i = 0; i < keys.size() && i < 64; i++) {
                    snprintf(key, sizeof key, "%s", keys[i].c_str());
                    pp_read_one_pool(ppp, key, sizeof key, 1);
                    snprintf(key, sizeof key, "%s", keys[i].c_str());
                    pp_read_one_pool(ppp, key, sizeof key, 2);
                    pp_read_one_pool(ppp, nullptr, 0, 0);
                }
            }
            pp_free_poolpipe(&ppp);
        }
    }
    unlink(path);
    return 0;
}
