/*
** Fuzz target: the deal-function callback on a function number, a mode word
** and an argument vector taken from the input.
**
** Byte 0 picks the error-checking level (low three bits) and the mode word
** (bits 3-5: plain, assignment, balance-order pass, writing, the arguments'
** mode 32), bit 6 the symbol callback in place of the function callback
** (the number then a symbol number); bytes 1-2 give the function number (little-endian, as a signed
** 16-bit value, so numbers past the last and negative ones occur); byte 3
** the argument count (up to 8); then each argument is one byte picking a
** telling value or, after 0xff, eight bytes of a raw double. The deal has
** the full name lists and no collateral: a raise is the expected end of
** most inputs; a crash, a leak or a sanitizer report is a find.
*/
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "engine/symbols/cmosymbl.h"
#include "fuzz/fuzz_deal.h"
#include "formula/parseval_int.h"

namespace {

const int kLevels[] = {0, 1, 10, 12, 50, -1, 11, 999};
const uint16_t kModes[] = {0, 1, 2 | 4, 64, 32, 1 | 2, 2 | 8, 64};

double telling_value(uint8_t b)
{
    static const double kValues[] = {0, 1, -1, 2.5, -2.5, 6, 30, 9000, 9001, 9013, 9501, 9514, 9515, 9632, 9635,
                                     1e300, -1e300, std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(), 2147483648.0, 4.496e-23};
    constexpr size_t n = sizeof kValues / sizeof kValues[0];
    return b < n ? kValues[b] : (double)(int8_t)b;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 4) return 0;
    CMO *cmop = fuzzdeal::new_named_deal(kLevels, data[0], false);
    fuzzdeal::attach_expr_parser(cmop);
    cm_init_cmosymbl(cmop);
    const int fcnno = (int16_t)(uint16_t)(data[1] | (data[2] << 8));
    const int nargs = data[3] % 9;
    std::vector<double> args;
    size_t at = 4;
    while ((int)args.size() < nargs && at < size) {
        const uint8_t b = data[at++];
        if (b == 0xff && at + 8 <= size) {
            double v;
            memcpy(&v, data + at, 8);
            at += 8;
            args.push_back(v);
        } else {
            args.push_back(telling_value(b));
        }
    }
    EXPR exprp = nullptr;
    /* The fixed formula takes the deal's first work buffer, larger than the
    ** cap; later calls borrow it again from the cache. */
    fuzzdeal::trapped(cmop, [&] { exprp = cm_pars_expr_str(cmop, "1"); }, sizeof(CMO_TMPBUFF));
    if (exprp) {
        EXPR_HEADER *h = expr_hdr(exprp);
        const uint16_t mode = kModes[(data[0] >> 3) & 7];
        /* writing needs the buffer the formula engine lends */
        std::vector<char> buf(EXPR_WRITE_HOST_ROOM + 1 + 16 * args.size(), '\0');
        std::vector<char *> texts(args.size());
        char argtext[] = "X";
        for (auto &t : texts) t = argtext;
        if (mode == 64) {
            h->expr_write_buf = buf.data();
            h->expr_write_args = texts.data();
        }
        h->expr_flags = mode;
        if (data[0] & 0x40) /* the symbol callback, with the first argument as the lag */
            fuzzdeal::trapped(cmop, [&] { cmo_eval_symnames(exprp, fcnno, args.empty() ? 0 : (int)(int8_t)data[4]); });
        else
            fuzzdeal::trapped(cmop, [&] { cmo_eval_userfuncs(exprp, fcnno, args.data(), (int)args.size()); });
        h->expr_flags = 0;
        h->expr_write_buf = nullptr;
        h->expr_write_args = nullptr;
        free_expr_unlink(exprp);
    }
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
