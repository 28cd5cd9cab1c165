/*
** Fuzz target: the 5-bit digit text that carries a deal's standardized
** variables. The input is read two ways. As digit text it is decoded,
** encoded again and decoded again, which must give the same bytes; as
** bytes it is encoded and decoded, which must give them back exactly.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/cryptool.h"
#include "sys/commutil_mem.h"

namespace {

std::vector<unsigned char> decode(const char *text)
{
    int len = -1;
    unsigned char *data = cryp_str2data(text, &len);
    if (!data || len < 0) abort();
    std::vector<unsigned char> out(data, data + len);
    norvasys_free(data, 0, nullptr, nullptr);
    return out;
}

std::string encode(const std::vector<unsigned char> &bytes)
{
    char *text = cryp_data2str(bytes.data(), (int)bytes.size());
    if (!text) abort();
    std::string out(text);
    norvasys_free(text, 0, nullptr, nullptr);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 40000) return 0;
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.c_str(); /* the digit text ends at its first NUL */

    const std::vector<unsigned char> bytes = decode(text.c_str());
    if (bytes.size() != text.size() * 5 / 8) abort();
    const std::string again = encode(bytes);
    if (again.size() != (bytes.size() * 8 + 4) / 5) abort();
    if (decode(again.c_str()) != bytes) abort();

    const std::vector<unsigned char> raw(data, data + size);
    if (decode(encode(raw).c_str()) != raw) abort();
    return 0;
}
