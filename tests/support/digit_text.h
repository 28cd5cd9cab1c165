// The 5-bit digit text of the engine's encoded strings, written here from
// its definition so that tests do not check the codec against itself:
// digits 0-9 then a-v, five bits each, least significant bit first.
#ifndef TESTS_SUPPORT_DIGIT_TEXT_H
#define TESTS_SUPPORT_DIGIT_TEXT_H

#include <string>

namespace testsupport {

inline std::string decode5(const std::string &digits)
{
    std::string out;
    unsigned acc = 0;
    int bits = 0;
    for (char c : digits) {
        const unsigned v = c >= '0' && c <= '9' ? unsigned(c - '0') : unsigned(c - 'a' + 10);
        acc |= v << bits;
        bits += 5;
        if (bits >= 8) {
            out += char(acc & 0xff);
            acc >>= 8;
            bits -= 8;
        }
    }
    return out;
}

inline std::string encode5(const std::string &text)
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

} // namespace testsupport

#endif
