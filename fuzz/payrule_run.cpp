/*
** Fuzz target: a payment-rule section from the input, put in place of the
** rules of the thin deal (three tranches and a residual tranche over one
** pool), opened through the host interface and run once at 6 % CPR.
** The deal text around the input is fixed, so the finds are in reading
** and running the rules: jumps, sections, payers and the end-of-rules
** steps. An input whose first line is "! CLASSES" runs instead on three
** tranches A, B and C (8, 1.5 and 0.5 million) in classes SENIOR, MEZZ
** and SUB under a SUBORD root, with no residual tranche, so that class
** payers, class allocations and the class waterfall are reached.
**
** A refused deal or a refused run is the expected outcome. A crash, a
** leak, a sanitizer report, a hang or a fatal exit of the process is a
** find. Work is bounded: inputs above 8 KiB are skipped, allocations above
** a cap fail, the deal's life is fixed by the pool (360 periods), and a
** jump loop is stopped by the rule runner's own cap.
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

constexpr size_t kAllocCap = 1024 * 1024;

const char kHead[] = "! FUZZDEAL.CDI\n"
                     "FULL_DEALNAME: FUZZ RULES DEAL\n"
                     "! ISSUE DATE: 20200101\n"
                     "! SETTLEMENT DATE: 20200130\n"
                     "!\n"
                     "! Tranche \"A\" SEQ\n"
                     "   Block  $ 5000000.00 at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n"
                     "!\n"
                     "! Tranche \"B\" SEQ\n"
                     "   Block  $ 3000000.00 at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n"
                     "!\n"
                     "! Tranche \"C\" SEQ\n"
                     "   Block  $ 2000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                     "!\n"
                     "! Tranche \"R\" RES\n"
                     "   Block  $ 0.00 at 0.000000000  Delay 24  Dated 20200101  Next 20200225  SURPLUS\n"
                     "!\n"
                     "! CMO Block Payment Rules\n"
                     "!----------\n";

const char kClassMark[] = "! CLASSES\n";

const char kClassHead[] = "! FUZZDEAL.CDI\n"
                          "FULL_DEALNAME: FUZZ CLASS RULES DEAL\n"
                          "! ISSUE DATE: 20200101\n"
                          "! SETTLEMENT DATE: 20200130\n"
                          "!\n"
                          "! Tranche \"A\" SEQ\n"
                          "   Block  $ 8000000.00 at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n"
                          "!\n"
                          "! Tranche \"B\" SEQ\n"
                          "   Block  $ 1500000.00 at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n"
                          "!\n"
                          "! Tranche \"C\" SEQ\n"
                          "   Block  $ 500000.00 at 8.000000000  Delay 24  Dated 20200101  Next 20200225\n"
                          "!\n"
                          "! CLASS \"SENIOR\" = \"A\"\n"
                          "! CLASS \"MEZZ\" = \"B\"\n"
                          "! CLASS \"SUB\" = \"C\"\n"
                          "! CLASS \"ROOT\" WRITEDOWN_BAL SUBORD = \"SENIOR\" \"MEZZ\" \"SUB\"\n"
                          "!\n"
                          "! CMO Block Payment Rules\n"
                          "!----------\n";

const char kTail[] = "\n!\n"
                     "!----------------------\n"
                     "! Collateral\n"
                     "!\n"
                     "!           Factor         ---Delay---\n"
                     "!  Type      Date          P/Y      BV    Use BV for 0%PSA\n"
                     "   FNMA    20200101        24       24  FALSE\n"
                     "!\n"
                     "! Pool # Type\n"
                     "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360\n";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 8 * 1024) return 0;
    const std::string input(reinterpret_cast<const char *>(data), size);
    const bool classes = input.rfind(kClassMark, 0) == 0;
    std::string text(classes ? kClassHead : kHead);
    text.append(classes ? input.substr(sizeof kClassMark - 1) : input);
    text += kTail;
    fuzzdealfile::write_deal(reinterpret_cast<const uint8_t *>(text.data()), text.size());

    qelm_use_case_sensitive_path = 1;
    fuzzbound::AllocCap cap(kAllocCap);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_hide_errmsgs = 1;
    const std::string dirs = fuzzdealfile::work_dir() + " " + fuzzdealfile::work_dir();
    QELM *qelmp = qelm_deal(&misc, dirs.c_str(), "FUZZDEAL", 0, 0, 0, 0, nullptr, nullptr);
    if (qelmp) {
        qelmp->qelm_return_if_error = 1;
        double cpr[2] = {0.0, 6.0};
        qelm_cashflows(qelmp, 0, QELMSPDT_CPR, 1, cpr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        qelm_free(&qelmp);
    }
    fuzzdealfile::empty_block(&misc);
    return 0;
}
