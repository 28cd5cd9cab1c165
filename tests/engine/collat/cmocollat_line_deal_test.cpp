// Checks of a collateral line as a deal meets them: the thin deal TEST1
// (tests/data/thin) with one line of its base or update file changed,
// opened through the interface at a given error-checking level. Its update
// file is dated 20200601, more than a year before any day these tests run.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/cmocollat.h"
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
    ThinVariant::Files files = {};
};

void run_rows(const Row *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const Row &r = rows[i];
        SCOPED_TRACE(r.name);
        ThinVariant v(r.cdi, r.cdu, [&](QELMMISC &m) { m.qelmmisc_error_checking_level = r.level; }, r.mode,
                      r.mode == 1 ? 20200630 : 20200130, r.files);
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

namespace {

// The thin deal read loan by loan (REAL_COLLAT), its pool a twelve-month
// loan that pays by an amortisation schedule of 500,000 a month for eleven
// months and 4,500,000 in the twelfth (10,000,000 in all).
std::string scheduled_loan(int factor_pct, const std::string &remterm, int first_row)
{
    static const int amounts[12] = {500000, 500000, 500000, 500000, 500000, 500000,
                                    500000, 500000, 500000, 500000, 500000, 4500000};
    std::string s = "M POOL1 WL 00 5.500 " + std::to_string(factor_pct / 100.0) + " 10000000 0.5 0.5 " +
                    remterm + " " + remterm.substr(0, remterm.find(':')) + " 12 NO_CHECK AMORT SCHEDULE;\nSCHEDULE AMORT";
    for (int i = first_row; i < 12; i++) s += "\n" + std::to_string(amounts[i]);
    return s;
}

} // namespace

// An update of a loan that pays by its schedule must age it by the months
// since the pool's previous state: the base file gives the loan at the
// deal's issue month (January 2020, age 0), the update file of June 2020
// five months later, so the age must be 0 + 5 = 5 (remaining term 12 - 5 =
// 7). An update file more than a year old is held to that at level 20 only.
TEST(CollatLineInDeal, AScheduledLoansUpdateMustAgeByTheUpdateStep)
{
    std::string cdi = with_line(thin_text("cdi/test1.cdi"), "! TEST1.CDI", "! TEST1.CDI REAL_COLLAT");
    cdi = with_line(with_line(cdi, "Tranche \"A\" SEQ", "Tranche \"A\" NO_CUSIP_OK SEQ"), "Tranche \"B\" SEQ",
                    "Tranche \"B\" NO_CUSIP_OK SEQ");
    cdi = with_line(cdi, kPoolCdi, scheduled_loan(100, "12", 0));
    // Collars, which the latest update of an agency deal gives at level 20.
    const std::string cdu = with_line(thin_text("cdu/2006/test1.cdu"), "CDU VARIANCE", "COLLARS \"A\" 100 300\nCDU VARIANCE");
    // After five payments of 500,000: 7,500,000 left, factor 0.75.
    const std::string aged = with_line(cdu, kPoolCdu, scheduled_loan(75, "7", 5));
    // The same loan said to be of age 4 (REMTERM:AGE), a month short.
    const std::string short_aged = with_line(cdu, kPoolCdu, scheduled_loan(75, "7:4", 5));
    const std::string msg = "Bad CDU wala of 4 for loan POOL1, expected 5 from REAL_COLLAT";
    // From level 12 on the deal's tranche types are checked against the
    // base directory's table (and its tranches are marked as having no
    // CUSIP).
    const ThinVariant::Files types = {{"trtypes.idl", testsupport::slurp(std::string(TEST_DATA_DIR) + "/surplus/cdi/trtypes.idl")}};
    const Row rows[] = {
        {"age 5, level 0", cdi, aged, 1, 0, ""},
        {"age 5, level 1", cdi, aged, 1, 1, ""},
        {"age 5, level 11", cdi, aged, 1, 11, ""},
        {"age 5, level 20", cdi, aged, 1, 20, "", types},
        {"age 4, level 11", cdi, short_aged, 1, 11, ""},
        {"age 4, level 20", cdi, short_aged, 1, 20, msg, types},
    };
    run_rows(rows, std::size(rows));
}

// A matured pool (age equal to its original term, at most one month left)
// can no longer say its age by its terms: an update ages it by the months
// since its previous state. Issued in January 2020 at 359 months of 360, it
// is 359 + 5 = 364 months old in the update of June 2020, whose line says
// 360.
TEST(CollatLineInDeal, AMaturedPoolAgesByTheUpdateStep)
{
    const std::string cdi =
        with_line(with_line(thin_text("cdi/test1.cdi"), "! TEST1.CDI", "! TEST1.CDI REAL_COLLAT"), kPoolCdi,
                  "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 1 1 360");
    const std::string cdu =
        with_line(thin_text("cdu/2006/test1.cdu"), kPoolCdu, "M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 1:360 1 360");
    ThinVariant v(cdi, cdu, [](QELMMISC &m) { m.qelmmisc_error_checking_level = 1; });
    ASSERT_NE(v.h, nullptr) << v.msg();
    const POOL_INFO *pip = v.h->qelm_cmop->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    EXPECT_EQ(pip->pi_wala, 364);
    EXPECT_EQ(pip->pi_wala_raw, 364);
}

// A remaining term written as a maturity date in an update file counts the
// months from the update month to the update month of the collateral pay
// date that the loan's payment falls into. The thin deal's collateral pays
// on the 1st (an agency deal), as its loan (no PAY_DAY: day 1), so the
// loan date 20500101 is the collateral pay date of update month 20500101:
// from the update of 20200601 that is 29 x 12 + 7 = 355 months, the same as
// the fixture's month count. Read against a collateral day of 0 the date
// would fall into the next collateral month (356).
TEST(CollatLineInDeal, ARemainingTermWrittenAsADateCountsToTheCollateralPayDate)
{
    const std::string cdi = thin_text("cdi/test1.cdi");
    const struct {
        const char *line;
        int remterm;
    } rows[] = {
        {"M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 355 355 360", 355},
        {"M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 20500101 355 360", 355},
        // 20500201 is one collateral month later.
        {"M POOL1 FNMA 00 5.500 0.95 10000000 0.5 0.5 20500201 355 360", 356},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.line);
        ThinVariant v(cdi, with_line(thin_text("cdu/2006/test1.cdu"), kPoolCdu, r.line));
        ASSERT_NE(v.h, nullptr) << v.msg();
        const POOL_INFO *pip = v.h->qelm_cmop->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        EXPECT_EQ(pip->pi_remterm, r.remterm);
    }
}

// A balloon above the original term is refused at level 1 in the base
// file, but an update file older than the deal's balloon-check date (the
// update files dated more than a year before the deal was set up, as for
// the other light checks: the thin update of June 2020) need only pass it
// at level 20 (where the thin deal also wants its tranches' CUSIPs); below
// that the balloon is dropped and the deal opens.
TEST(CollatLineInDeal, ABalloonAboveTheOriginalTermIsALightCheckInAnOldUpdateFile)
{
    const std::string cdi = thin_text("cdi/test1.cdi"), cdu = thin_text("cdu/2006/test1.cdu");
    const std::string balloon_cdi = with_line(cdi, kPoolCdi, std::string(kPoolCdi) + " BALLOON 400");
    const std::string balloon_cdu = with_line(cdu, kPoolCdu, std::string(kPoolCdu) + " BALLOON 400");
    const std::string msg = "For pool: POOL1 BALLOON term > original term ";
    const Row rows[] = {
        {"base file, level 1", balloon_cdi, cdu, 0, 1, msg},
        {"base file, level 0", balloon_cdi, cdu, 0, 0, ""},
        {"old update file, level 1", cdi, balloon_cdu, 1, 1, ""},
        {"old update file, level 11", cdi, balloon_cdu, 1, 11, ""},
    };
    run_rows(rows, std::size(rows));
}

// In the base file a remaining term written as a maturity date counts the
// months from the deal's issue month on its clock (January 2020: the month
// before the first payment of 20200225), not from the date of its ISSUE
// DATE record, which may lie in another month or be missing: 20500101 is
// 30 x 12 = 360 months after January 2020 in each case.
TEST(CollatLineInDeal, ABaseFileDateCountsFromTheDealsIssueMonth)
{
    const std::string cdi = thin_text("cdi/test1.cdi"), cdu = thin_text("cdu/2006/test1.cdu");
    const std::string dated = "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 20500101 360 360";
    const struct {
        const char *what, *issue_line;
    } rows[] = {
        {"issue date in the issue month", "! ISSUE DATE: 20200101"},
        {"issue date in the month before", "! ISSUE DATE: 20191215"},
        {"no issue date", "!"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string text = with_line(with_line(cdi, "! ISSUE DATE: 20200101", r.issue_line), kPoolCdi, dated);
        ThinVariant v(text, cdu, {}, 0, 20200130);
        ASSERT_NE(v.h, nullptr) << v.msg();
        const POOL_INFO *pip = v.h->qelm_cmop->cmo_mpip;
        ASSERT_NE(pip, nullptr);
        EXPECT_EQ(pip->pi_remterm, 360);
    }
}
