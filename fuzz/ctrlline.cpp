/*
** Fuzz target: the file control line parser and its writer. The input is
** one line of text; it is parsed with and without a record, and a parsed
** record is written back and parsed again, which must give the same values.
*/
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "sys/porttext_sig.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 20000) return 0;
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    std::vector<char> copy = text;

    FILE_CTRLNO rec;
    const int64_t ctrlno = parse_norva_file_ctrlno_record(text.data(), &rec);
    if (parse_norva_file_ctrlno_record(copy.data(), nullptr) != ctrlno) abort();
    if (ctrlno == 0) return 0;

    char line[NORVA_FILE_CTRLNO_LINE_MAX];
    const int n = format_norva_file_ctrlno_record(line, &rec);
    if (n <= 0 || n >= (int)sizeof line) abort();
    FILE_CTRLNO back;
    if (parse_norva_file_ctrlno_record(line, &back) != ctrlno) abort();
    /* The written line reads back to the same values. */
    if (back.fctrl_seqno != rec.fctrl_seqno || back.fctrl_created_before != rec.fctrl_created_before ||
        back.fctrl_created != rec.fctrl_created || back.fctrl_modified != rec.fctrl_modified ||
        back.fctrl_signature != rec.fctrl_signature)
        abort();
    return 0;
}
