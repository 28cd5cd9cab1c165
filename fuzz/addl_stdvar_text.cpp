/*
** Fuzz target: the standardized-variable text a host hands back to a deal
** (information code 10001, mode 1). Each input opens the thin deal TEST1
** of tests/data/thin afresh and gives it the text. The first byte chooses
** the form: with bit 1 set the rest of the input is the decoded text and
** is written here in the 5-bit digit form (digits 0-9 then a-v, least
** significant bit first) that mode 0 gives; otherwise the rest goes in as
** it is, up to its first NUL. Inputs are cut to 4 KiB.
**
** A refused text is the expected outcome: the request fails with its
** message. A crash, a leak or a sanitizer report is a find.
*/
#include <cstdint>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "fuzz/fuzz_bounds.h"

namespace {

std::string digits_of(const std::string &text)
{
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    auto digit = [](unsigned v) { return char(v < 10 ? '0' + v : 'a' + v - 10); };
    for (unsigned char c : text) {
        acc |= unsigned(c) << bits;
        for (bits += 8; bits >= 5; bits -= 5, acc >>= 5) out += digit(acc & 31);
    }
    if (bits > 0) out += digit(acc & 31);
    return out;
}

std::string thin_dirs()
{
    const std::string d = FUZZ_DATA_DIR;
    return d + "/thin/cdi " + d + "/thin/cdu";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    static const std::string dirs = thin_dirs();
    std::string rest(reinterpret_cast<const char *>(data + 1), size - 1);
    if (rest.size() > 4096) rest.resize(4096);
    const std::string text = data[0] & 1 ? digits_of(rest) : rest.substr(0, rest.find('\0'));
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    if (!misc) return 0;
    misc->qelmmisc_hide_errmsgs = 1;
    QELM *h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    if (h) {
        h->qelm_return_if_error = 1;
        {
            fuzzbound::AllocCap cap(1024 * 1024);
            QELM_ADDL_INFO &b = *h->qelm_addl_infop;
            b.inpval_str = const_cast<char *>(text.c_str());
            qelm_addl_info(h, QELMADDLINFO_STDVAR_SNAPSHOT, 1);
            b.inpval_str = nullptr;
            /* What the deal now holds, written out again. */
            qelm_addl_info(h, QELMADDLINFO_STDVAR_SNAPSHOT, 0);
        }
        qelm_free(&h);
    }
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
    return 0;
}
