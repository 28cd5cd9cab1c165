// How the payment-rule debugger shows a PAY part of a traced run, through
// the host's debugger switch: a tranche written by name stands for all
// its blocks and is shown once. The thin deal (tests/data/thin/) with A
// split into two blocks.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

std::string g_shown;

void collect(QELM *, int mode, char *text, struct CMO *)
{
    if (mode == 0)
        g_shown += text;
    else
        text[0] = 0;
}

const std::string kTwoBlockA = "   Block  $ 3500000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                               "   Block  $ 2500000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n";

TEST(PayruleDebugger, PayPartsShowAsWritten)
{
    using testsupport::with_line;
    const std::string thin = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    const std::string split =
        with_line(thin, "   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n", kTwoBlockA);
    struct Row {
        std::string cdi;
        const char *shown; // the part's line in the first period's trace
        const char *predef = nullptr; // the deal's predefined variables
    } rows[] = {
        {split, "      Pay : SEQUENTIAL ( \"A\", \"B\" )\n"},
        {with_line(split, "( \"A\", \"B\" )", "( \"B\", \"A\" )"), "      Pay : SEQUENTIAL ( \"B\", \"A\" )\n"},
        // Tracing switched on by the deal's I/O-function switch heads the
        // part with its line in the base file (line 18 with A's second block).
        {split, " (  18)     Pay : SEQUENTIAL ( \"A\", \"B\" )\n", "$_DBG_ON=IO_FCN=0X1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.shown);
        testsupport::ThinVariant deal(r.cdi, "", [&](QELMMISC &m) {
            m.qelmmisc_alteruse.altu_predefined_vars = const_cast<char *>(r.predef);
        }, 0, 20200130);
        ASSERT_NE(deal.h, nullptr) << deal.msg();
        deal.h->qelm_return_if_error = 1;
        g_shown.clear();
        qelm_set_dbg_io_fcn(deal.h, collect, 1, 1, 0, 99999999, r.predef ? 0 : 1);
        double v[2] = {0.0, 6.0};
        qelm_cashflows(deal.h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(deal.h->qelm_cmop)->cmoerr_errflag, 0) << cm_cmoerrp(deal.h->qelm_cmop)->cmoerr_msgbuf;
        EXPECT_NE(g_shown.find(r.shown), std::string::npos) << g_shown.substr(0, 3000);
    }
}

} // namespace
