// The record dispatcher as a deal reaches it: the thin deal (tests/data/thin,
// TEST1) with lines of its base file changed, opened through qelm_deal.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/collat/cmocollat.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/thin_variant.h"

namespace {

// Triggers are read before the collateral; at the COLLATERAL record a test
// or target value given by a formula must have its ORIG value (a serious
// check, level 1).
TEST(DispatchDeal, TriggerValueByFormulaNeedsItsOrigValue)
{
    const std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    const std::string cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    const std::string head = "! CMO Block Payment Rules\n";
    struct Row {
        const char *trigger; // the TRIGGER record's words after its name
        const char *error;
    } rows[] = {
        {"TESTVAL (1);", "ORIG_TESTVAL statement missing for TRIGGER \"T\""},
        {"TESTVAL (1); ORIG_TESTVAL 0.5 TARGETVAL (2);", "ORIG_TARGETVAL statement missing for TRIGGER \"T\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.trigger);
        const std::string text =
            testsupport::with_line(cdi, head, std::string("TRIGGER \"T\" ") + r.trigger + "\n" + head);
        testsupport::ThinVariant v(text, cdu, [](QELMMISC &m) { m.qelmmisc_error_checking_level = 1; });
        EXPECT_EQ(v.h, nullptr);
        EXPECT_NE(v.msg().find(r.error), std::string::npos) << v.msg();
    }
}

} // namespace

namespace {

// The update file's OUTSTANDING COLLATERAL BALANCE record sets the named
// group's outstanding collateral balance (group 0 when none is named). A
// comment that shares the leading word ("Outstanding deal balance = ...",
// as the update-file writer puts it) is passed over.
TEST(DispatchDeal, OutstandingCollateralBalanceRecord)
{
    const std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    const std::string cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    const std::string tail = "CDU VARIANCE = 0.00";
    struct Row {
        const char *record;
        double bal; // group 0's outstanding balance after the open
    } rows[] = {
        {"OUTSTANDING COLLATERAL BALANCE = 9500000.25", 9500000.25},
        {"! Outstanding Collateral balance = $9500000.00  (1 pools)", 9500000.0},
        {"OUTSTANDING COLLATERAL BALANCE GROUP 0 = 1234.5", 1234.5},
        {"OUTSTANDING COLLATERAL BALANCE 0 = 77", 77.0},
        {"!  Outstanding deal balance = $9500000.00", 0.0},
        {"OUTSTANDING COLLATERAL BALANCE", 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        testsupport::ThinVariant v(cdi, testsupport::with_line(cdu, tail, tail + "\n" + r.record));
        ASSERT_NE(v.h, nullptr) << v.msg();
        EXPECT_DOUBLE_EQ(v.h->qelm_cmop->cmo_vgroupp[0]->group_outstanding_bal, r.bal);
    }
}

TEST(DispatchDeal, OutstandingCollateralBalanceRefusals)
{
    const std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    const std::string cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    const std::string tail = "CDU VARIANCE = 0.00";
    struct Row {
        const char *record;
        const char *error;
    } rows[] = {
        {"OUTSTANDING COLLATERAL BALANCE GROUP 7 = 5", "OUTSTANDING COLLATERAL BALANCE: no group \"7\" in the deal"},
        {"OUTSTANDING COLLATERAL BALANCE \"SENIOR\" = 5",
         "OUTSTANDING COLLATERAL BALANCE: no group \"SENIOR\" in the deal"},
        {"OUTSTANDING COLLATERAL BALANCE \"SENIOR = 5", "group name without its closing quote"},
        {"OUTSTANDING COLLATERAL BALANCE = X5", "Incorrect syntax"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        testsupport::ThinVariant v(cdi, testsupport::with_line(cdu, tail, tail + "\n" + r.record));
        EXPECT_EQ(v.h, nullptr);
        EXPECT_NE(v.msg().find(r.error), std::string::npos) << v.msg();
    }
}

// The update file's collateral record may carry the factor date, with the
// colon directly after the word as the update-file writer's heading has it.
TEST(DispatchDeal, UpdateCollateralRecordWithItsFactorDate)
{
    const std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    const std::string cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    for (const char *line : {"!  Collateral factor date:  20200601", "!  Collateral factor date:   20200601",
                             "! COLLATERAL FACTOR DATE : 20200601", "! COLLATERAL FACTOR DATE 20200601",
                             "! Collateral factor date:  20200601 GNMA_TAPE B"}) {
        SCOPED_TRACE(line);
        testsupport::ThinVariant v(cdi, testsupport::with_line(cdu, "! COLLATERAL", line));
        ASSERT_NE(v.h, nullptr) << v.msg();
        ASSERT_NE(v.h->qelm_cmop->cmo_mpip, nullptr);
        EXPECT_DOUBLE_EQ(v.h->qelm_cmop->cmo_mpip->pi_factors[0], 0.95);
    }
    testsupport::ThinVariant bad(cdi, testsupport::with_line(cdu, "! COLLATERAL", "! Collateral factor dated 20200601"));
    EXPECT_EQ(bad.h, nullptr);
    EXPECT_NE(bad.msg().find("Incorrect syntax"), std::string::npos) << bad.msg();
}

} // namespace

namespace {

// The deal prepayment history of an update file (as the update-file writer
// puts it after the pools): six values a unit, "NA" kept as 99999.
TEST(DispatchDeal, HistoricalPrepaymentValues)
{
    const std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    const std::string cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    const std::string tail = "CDU VARIANCE = 0.00";
    testsupport::ThinVariant v(
        cdi, testsupport::with_line(cdu, tail, tail + "\n! HISTORICAL_PREPAYMENT  CPR 6.5 NA 7 8 9 10.25  PSA NA NA NA NA NA NA"));
    ASSERT_NE(v.h, nullptr) << v.msg();
    const GROUP *gp = v.h->qelm_cmop->cmo_vgroupp[0];
    const double cpr[6] = {6.5, 99999.0, 7.0, 8.0, 9.0, 10.25};
    for (int i = 0; i < 6; i++) {
        EXPECT_DOUBLE_EQ(gp->group_hist_cpr[i], cpr[i]) << i;
        EXPECT_DOUBLE_EQ(gp->group_hist_psa[i], 99999.0) << i;
    }
}

} // namespace
