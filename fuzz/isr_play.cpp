/*
** Fuzz target: a call recording replayed by qelm_isr_play. The input is the
** recording's text (a record file with its format header on top), written
** to a temporary file, since playback reads files only; the status callback
** answers 0 to every report. Refused records and calls are the expected
** outcome; a crash, a leak or a sanitizer report is a find. The seed corpus
** names no deal that exists, so a replayed qelm_deal fails and playback
** stops there. The input is at most 64 KB.
*/
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>

#include "engine/api/qelm.h"
#include "engine/recording/qelmisr_play.h"
#include "fuzz/fuzz_files.h"

namespace {

int answer_go_on(ISR_STATUS *) { return 0; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024) return 0;
    qelm_init();
    char path[64];
    snprintf(path, sizeof path, "/tmp/fuzzisrplay_%d.isr", (int)getpid());
    fuzzfile::write_file(path, std::string(reinterpret_cast<const char *>(data), size));
    (void)qelm_isr_play(path, answer_go_on);
    unlink(path);
    return 0;
}
