// The record dispatcher as a deal reaches it: the thin deal (tests/data/thin,
// TEST1) with lines of its base file changed, opened through qelm_deal.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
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
