/*
** Fuzz target: LZ4-framed file reading. The input is written to a scratch
** file, detected and read to its end in blocks of varying size, as the
** deal-file layer reads it. A damaged frame reaches the error function,
** which records it; a failed reader must deliver nothing more. The output
** is capped so that a frame that inflates a lot stays quick.
*/
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "sys/porttext_lz4.h"

namespace {

int gErrors = 0;
void count_error(const char *) { gErrors++; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > (1u << 20)) return 0;
    FILE *fp = tmpfile();
    if (!fp) return 0;
    if (size && fwrite(data, 1, size, fp) != size) {
        fclose(fp);
        return 0;
    }
    rewind(fp);

    NORVASYS_LZ4 *lz4p = nullptr;
    if (norvasys_lz4_init(fp, &lz4p, nullptr) == 1 && lz4p) {
        if (ftell(fp) != 0) abort();
        gErrors = 0;
        static std::vector<char> buf(70000);
        const size_t sizes[] = {65536, 1, 4093, 65537, 17};
        size_t total = 0;
        for (int i = 0; total < (8u << 20); i++) {
            const size_t want = sizes[(size_t)i % 5];
            const size_t n = norvasys_lz4_fread(buf.data(), 1, want, fp, lz4p, nullptr, count_error);
            if (n > want) abort();
            total += n;
            if (n < want) break;
        }
        if (lz4p->lz4_failed) {
            if (gErrors != 1) abort();
            if (norvasys_lz4_fread(buf.data(), 1, 10, fp, lz4p, nullptr, count_error) != 0) abort();
        } else if (gErrors != 0) {
            abort();
        }
        norvasys_lz4_free(&lz4p, nullptr);
    }
    fclose(fp);
    return 0;
}
