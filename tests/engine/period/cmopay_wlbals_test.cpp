// After each payment month of a monthly whole-loan deal whose rules run
// CALCULATE, the deal balance is checked against group 0's collateral
// balance: at an error-checking level above 9 a difference beyond the
// WRITEDOWN_0LOSS tolerance goes to the whole-loan filter with its detail.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

using testsupport::ThinVariant;
using testsupport::with_line;

namespace {

std::string loss_text(const std::string &rel) { return testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinloss/" + rel); }

// tests/data/thinloss opened as a new deal (base-file collateral, 10,000,000
// of pool), B's block cut from 4,000,000.00 to 3,999,512.37: the deal holds
// 9,999,512.37, 487.63 below the collateral. The rules pass on what the
// collateral pays (SCHEDULED+PREPAID; the run at 6 CPR has no losses), so
// the two stay 487.63 apart after every month.
TEST(WholeLoanBalanceCheck, DealAndCollateralBalancesThatPart)
{
    // SENIOR takes all the principal, SUB none (the fixture gives each 100
    // percent, which the allocation check at level 10 refuses).
    const std::string cdi = with_line(loss_text("cdi/test1.cdi"), "\"SUB\" PRINCIPAL SCHEDULED+PREPAID PERCENT = 100",
                                      "\"SUB\" PRINCIPAL SCHEDULED+PREPAID PERCENT = 0"),
                      cdu = loss_text("cdu/2006/test1.cdu");
    const std::string cut = with_line(cdi, "Block  $ 4000000.00", "Block  $ 3999512.37");
    const std::string rules = "! CMO Block Payment Rules";
    const struct {
        const char *what;
        std::string cdi;
        int level;
        bool raised;
    } rows[] = {
        {"balances 487.63 apart, level 10", cut, 10, true},
        {"balances 487.63 apart, level 9", cut, 9, false},
        {"within a WRITEDOWN_0LOSS tolerance of 500", with_line(cut, rules, "TOLERANCE WRITEDOWN_0LOSS 500\n" + rules), 10,
         false},
        {"balances that agree", cdi, 10, false},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const int level = r.level;
        ThinVariant v(r.cdi, cdu,
                      [level](QELMMISC &m) {
                          m.qelmmisc_error_checking_level = level;
                          m.qelmmisc_accept_extended_index_list = 1;
                      },
                      0, 20200130);
        ASSERT_NE(v.h, nullptr) << v.msg();
        v.h->qelm_return_if_error = 1;
        double speed[2] = {0.0, 6.0};
        qelm_cashflows(v.h, 0, QELMSPDT_CPR, 1, speed, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        const std::string msg = cm_cmoerrp(v.h->qelm_cmop)->cmoerr_msgbuf;
        const size_t at = msg.find("After pay period, deal bal = $ ");
        if (!r.raised) {
            EXPECT_EQ(at, std::string::npos) << msg;
            continue;
        }
        ASSERT_NE(at, std::string::npos) << msg;
        double deal = 0, coll = 0;
        ASSERT_EQ(sscanf(msg.c_str() + at, "After pay period, deal bal = $ %lf, but coll bal = $ %lf", &deal, &coll), 2);
        EXPECT_NEAR(coll - deal, 487.63, 0.005);
        EXPECT_NE(msg.find("\n  Currently, ! TOLERANCE WRITEDOWN_0LOSS $ 0.05"), std::string::npos) << msg;
    }
}

} // namespace
