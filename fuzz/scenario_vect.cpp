/*
** Fuzz target: the scenario-vector reader and the day-count and
** business-day phrases that use it, on deal text whose later lines are
** the records an "@" carries a vector on into.
**
** The first input byte picks the error-checking level (bits 0-2) and the
** reader (bits 3-5): a plain vector with or without the period limit, a
** vector with keywords and loan-date counts of a pool, a DAYCOUNT phrase
** (with or without a pool) or a BUSINESSDAY phrase; with bit 6 the whole
** text is instead handed to the host's entry qelm_scenario_vect, which
** reads it as one in-memory record of the deal. The rest, at most 4 KB,
** is deal text. A parse error is the expected end of most inputs; a crash,
** a leak, a write past the vector or a sanitizer report is a find.
*/
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/collat/loandata/cmoloandate.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmoscenvect.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_deal.h"
#include "sys/commutil_mem.h"
#include "tests/support/deal_text.h"

namespace {

const int kLevels[] = {0, 1, 9, 10, 11, 12, 20, -1};
constexpr size_t kMaxText = 4096;
/* The vector's room: the reader must write nothing past it. */
constexpr int kMaximum = 64;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1) return 0;
    const unsigned char flags = data[0];
    const std::string text = fuzzdeal::text_after_flags(data, size, kMaxText);
    CMO *cmop = fuzzdeal::new_named_deal(kLevels, flags, false);
    cmop->cmo_issue_date = 20050125;
    cmop->cmo_coll_day = 25;
    cmop->cmo_pars_cdu_date = 20060101;
    POOL_INFO pool{};
    LOANATTR attr{};
    attr.loanattr_pay_day = 1;
    pool.pi_loanattrp = &attr;

    std::vector<double> vect(kMaximum + 1 + 8, -1.0);
    if (flags & 0x40) {
        QELM handle{};
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = cmop;
        handle.qelm_return_if_error = 1;
        const int n = qelm_scenario_vect(&handle, text.c_str(), kMaximum, vect.data());
        if (n > kMaximum) abort(); /* more values than the host's room */
        for (size_t i = (size_t)kMaximum + 1; i < vect.size(); i++)
            if (vect[i] != -1.0) abort(); /* written past the vector */
        cm_free_pi_cmop(nullptr, &cmop);
        return 0;
    }
    testsupport::start_memory_text(cmop, text.data(), text.size());
    const int reader = (flags >> 3) & 7;
    DAYCOUNT *dcp = nullptr;
    BUSINESSDAY *bdp = nullptr;
    fuzzdeal::trapped(cmop, [&] {
        if (cm_rdrec_v3(cmop, 1, 3, nullptr)) return;
        static const char *const words[] = {"NONE", "OPEN", "PEN", nullptr};
        static const double values[] = {-2, -8, -44000};
        switch (reader) {
        case 0: cm_pars_scenario_vect(cmop, kMaximum, vect.data(), 0); break;
        case 1: cm_pars_scenario_vect(cmop, kMaximum, vect.data(), 1); break;
        case 2: cm_pars_scen_vect_full(cmop, kMaximum, vect.data(), 0, words, values, &pool, LOANDATE_ISSUE); break;
        case 3: dcp = cmo_pars_daycount(cmop, nullptr, 1, nullptr); break;
        case 4: dcp = cmo_pars_daycount(cmop, &pool, 0, nullptr); break;
        default: bdp = cmo_pars_businessday(cmop, reader & 1, nullptr); break;
        }
    });
    for (size_t i = (size_t)kMaximum + 1; i < vect.size(); i++)
        if (vect[i] != -1.0) abort(); /* written past the vector */
    cmo_free_daycountp(cmop, &dcp);
    cmo_free_businessdayp(cmop, &bdp);
    cm_free_pi_cmop(nullptr, &cmop);
    return 0;
}
