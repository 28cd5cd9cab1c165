/*
** Record files: positioning a handle. Rewinding and skipping records
** forward are here; going back and key searches come with the indexes.
*/
#include "recfile/datapipe_int.h"

namespace {

/* Skips n records forward (fewer at the end of data) without decoding
** their fields. */
void skip_records(DATAPIPE *dpp, int64_t n)
{
    for (int64_t i = 0; i < n; i++)
        if (!dp_read_one_record(dpp)) break;
}

} // namespace

void dp_rewind_skip(DATAPIPE *dpp, int64_t n)
{
    dp_free_envs(dpp, 1); /* values set by SETENV last until a rewind */
    dpp->datapipe_pos = dpp->datapipe_data_start;
    skip_records(dpp, n);
}

int dp_seek_datapipe(DATAPIPE *dpp, int mode, int64_t n)
{
    if (!dpp) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        switch (mode) {
        case 0: dp_rewind_skip(dpp, n); break;
        case 2: skip_records(dpp, n); break;
        case 1:
        case 3:
        case 4:
        case 5:
        case 6:
        case 7: dp_raisef(dpp, "ERROR: seek mode %d not supported yet", mode);
        default: break;
        }
        return 0;
    });
}
