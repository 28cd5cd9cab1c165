// LOAN() arguments as a deal meets them: the thin deal TEST1
// (tests/data/thin) with a DEFINE COLLAT variable added before its payment
// rules, opened from its June 2020 update at a given error-checking level.
#include <gtest/gtest.h>

#include <string>

#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

using testsupport::thin_text;
using testsupport::ThinVariant;
using testsupport::with_line;

// CONTRIBUTED_AMT asks for a loan's amount scaled by its ownership and
// currency: a balance or a flow of the period (CURBAL, INT) can be asked
// so, a rate (NETRATE) or a term (REMTERM) cannot, which level 12 reports.
TEST(LoanArgsInDeal, AContributedAmountMustNameAnAmount)
{
    const ThinVariant::Files types = {{"trtypes.idl", testsupport::slurp(std::string(TEST_DATA_DIR) + "/surplus/cdi/trtypes.idl")}};
    struct Row {
        const char *field;
        int level;
        const char *want; // "" opens
    } rows[] = {
        {"CURBAL", 12, ""},
        {"INT", 12, ""},
        {"NETRATE", 12, "ASSET( CONTRIBUTED_AMT, \"NETRATE\" ) not supported"},
        {"REMTERM", 12, "ASSET( CONTRIBUTED_AMT, \"REMTERM\" ) not supported"},
        {"NETRATE", 11, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.field << " level " << r.level);
        // Level 12 also asks real tranches for their CUSIPs: these have none.
        std::string cdi = with_line(with_line(thin_text("cdi/test1.cdi"), "! Tranche \"A\" SEQ", "! Tranche \"A\" SEQ NO_CUSIP_OK"),
                                    "! Tranche \"B\" SEQ", "! Tranche \"B\" SEQ NO_CUSIP_OK");
        cdi = with_line(cdi, "! CMO Block Payment Rules",
                        std::string("DEFINE COLLAT SUM #CX = LOAN(CONTRIBUTED_AMT, \"") + r.field +
                            "\")\n! CMO Block Payment Rules");
        ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"), [&](QELMMISC &m) { m.qelmmisc_error_checking_level = r.level; },
                      1, 20200630, types);
        if (*r.want) {
            EXPECT_EQ(v.h, nullptr);
            EXPECT_EQ(v.msg(), r.want);
        } else {
            EXPECT_NE(v.h, nullptr) << v.msg();
        }
    }
}

} // namespace
