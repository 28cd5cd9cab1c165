// Checks of a collateral line as a deal meets them: the thin deal TEST1
// (tests/data/thin) with one line of its base or update file changed,
// opened through the interface at a given error-checking level. Its update
// file is dated 20200601, more than a year before any day these tests run.
#include <gtest/gtest.h>

#include <string>

#include "support/thin_variant.h"

namespace {

using testsupport::thin_text;
using testsupport::ThinVariant;
using testsupport::with_line;

const char kPoolCdi[] = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360";
const char kPoolCdu[] = "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360";

struct Row {
    const char *name;
    std::string cdi, cdu;
    int mode;
    int level;
    std::string want; // "" opens
};

void run_rows(const Row *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.name);
        ThinVariant v(r.cdi, r.cdu, [&](QELMMISC &m) { m.qelmmisc_error_checking_level = r.level; }, r.mode,
                      r.mode == 1 ? 20200630 : 20200130);
        if (r.want.empty()) {
            EXPECT_NE(v.h, nullptr) << v.msg();
        } else {
            EXPECT_EQ(v.h, nullptr);
            EXPECT_EQ(v.msg(), r.want);
        }
    }
}

// "WAC" in the pool-type place is refused at level 1, but an update file
// more than a year old need only pass it at level 20 (shown on a single
// line in cmocollat_test.cpp: at level 12 and above the thin deal also
// wants reference tables it does not have).
TEST(CollatLineInDeal, WacPoolTypeIsALightCheckInAnOldUpdateFile)
{
    const std::string cdi = thin_text("cdi/test1.cdi"), cdu = thin_text("cdu/2006/test1.cdu");
    const std::string wac_cdi = with_line(cdi, kPoolCdi, "M POOL1 FNMA WAC 5.500 1.0 10000000 0.5 0.5 360 360 360");
    const std::string wac_cdu = with_line(cdu, kPoolCdu, "M POOL1 FNMA WAC 5.500 0.95 10000000 0.5 0.5 355 355 360");
    const std::string msg = "For deal TEST1 pool POOL1 WAC is not allowed as Pool Type (use 00 for generic)";
    const Row rows[] = {
        {"base file, level 1", wac_cdi, cdu, 0, 1, msg},
        {"base file, level 0", wac_cdi, cdu, 0, 0, ""},
        {"old update file, level 1", cdi, wac_cdu, 1, 1, ""},
        {"old update file, level 11", cdi, wac_cdu, 1, 11, ""},
    };
    run_rows(rows, std::size(rows));
}

// A remaining term above 960 months is refused at level 10 only in a US
// deal and for a performing loan: a deal header naming another country, or
// a NON_PERFORMING loan, lets 1000 months through (the hard limit is 1200).
TEST(CollatLineInDeal, TheRemainingTermLimitHoldsForPerformingLoansOfUsDeals)
{
    const std::string cdi = thin_text("cdi/test1.cdi"), cdu = thin_text("cdu/2006/test1.cdu");
    // NO_CHECK: an original term of 1100 months has no cash-flow type.
    const std::string long_term = "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 1000 1000 1100 NO_CHECK";
    const std::string long_cdu = with_line(cdu, kPoolCdu, long_term);
    const std::string nonperf_cdu = with_line(cdu, kPoolCdu, long_term + " NON_PERFORMING");
    const std::string usa_cdi = with_line(cdi, "! TEST1.CDI", "! TEST1.CDI COUNTRY_CODE USA");
    const std::string gbr_cdi = with_line(cdi, "! TEST1.CDI", "! TEST1.CDI COUNTRY_CODE GBR");
    const std::string msg = "For deal TEST1 loan POOL1 remaining term 1000 exceeds allowed max 960";
    const Row rows[] = {
        {"US deal, level 10", cdi, long_cdu, 1, 10, msg},
        {"US deal by its header, level 10", usa_cdi, long_cdu, 1, 10, msg},
        {"US deal, level 9", cdi, long_cdu, 1, 9, ""},
        {"deal of another country, level 10", gbr_cdi, long_cdu, 1, 10, ""},
        // The line passes, with the servicing record NON_PERFORMING makes.
        {"non-performing loan of a US deal, level 10", cdi, nonperf_cdu, 1, 10, ""},
    };
    run_rows(rows, std::size(rows));
}

} // namespace
