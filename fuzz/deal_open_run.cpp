/*
** Fuzz target: a whole deal opened, run and freed through the host
** interface, as a host meets it. The input is the deal's base file,
** written into a temporary directory made once and opened with qelm_deal
** at issue (settlement mode 0). An opened handle asks for failure returns
** and is run twice (6 % CPR keeping every tranche, then a monthly speed
** keeping tranche 1), with the statistics of its first tranches after each
** run, and is then freed.
**
** A refused deal or a refused run is the expected outcome: its message
** stays in the options block or the error block, and the next call goes
** on. A crash, a leak, a sanitizer report or a fatal exit of the process
** is a find. Work is bounded: inputs above 64 KiB are skipped, allocations
** above a cap fail (a huge count ends on the out-of-memory path), a deal
** whose flows would run longer than kMaxPeriods periods is opened and
** freed but not run, and at most kMaxTranches tranches are priced.
*/
#include <cstdint>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_dealfile.h"
#include "sys/commutil_mem.h"

namespace {

/* The longest run priced; the usual thirty-year deal with its margin fits. */
constexpr int kMaxPeriods = 600;
constexpr int kMaxTranches = 4;

/* The largest block the engine may ask for while the input runs: room for
** the reader's buffers and the result store of a few tranches over
** kMaxPeriods periods. */
constexpr size_t kAllocCap = 1024 * 1024;

/* The statistics of the first tranches: a yield and a price each. */
void price_tranches(QELM *qelmp)
{
    const int n = qelmp->qelm_ntranches < kMaxTranches ? qelmp->qelm_ntranches : kMaxTranches;
    for (int t = 1; t <= n; t++) {
        qelm_stats(qelmp, t, 0.0, QELMPY_YIELD, 5.5);
        qelm_stats(qelmp, t, 0.0, QELMPY_PRICE, 100.0);
    }
}

void run_deal(QELM *qelmp)
{
    qelmp->qelm_return_if_error = 1;
    const CMO *cmop = qelmp->qelm_cmop;
    if (!cmop || cmop->cmo_max_cf_vectsize > kMaxPeriods) return;
    double cpr[2] = {0.0, 6.0};
    qelm_cashflows(qelmp, 0, QELMSPDT_CPR, 1, cpr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    price_tranches(qelmp);
    double smm[2] = {0.0, 1.5};
    qelm_cashflows(qelmp, 0, QELMSPDT_SMM, 1, smm, nullptr, nullptr, 1, nullptr);
    qelm_stats(qelmp, 1, 0.0, QELMPY_YIELD, 5.5);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 64 * 1024) return 0;
    fuzzdealfile::write_deal(data, size);

    /* The temporary directory's name is mixed case: only the file names
    ** are folded to lower case. */
    qelm_use_case_sensitive_path = 1;
    fuzzbound::AllocCap cap(kAllocCap);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_hide_errmsgs = 1;
    const std::string dirs = fuzzdealfile::work_dir() + " " + fuzzdealfile::work_dir();
    QELM *qelmp = qelm_deal(&misc, dirs.c_str(), "FUZZDEAL", 0, 0, 0, 0, nullptr, nullptr);
    if (qelmp) {
        run_deal(qelmp);
        qelm_free(&qelmp);
    }
    fuzzdealfile::empty_block(&misc);
    return 0;
}
