// SCHEDULE records of an update file, read in a full open of the thin deal
// (one schedule "S1" declared in its base file): the TRIGGER mark and the
// SHORTFALL amount reach the schedule, in the record's own form and in the
// two-line forms the update-file writer puts out, wherever the record
// stands in the file; the run starts from them. A record naming a schedule
// the deal does not have, or a SHORTFALL without an amount, stops the open.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/period/cmopay_credit.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmolists_min.h"
#include "support/deal_trap.h"
#include "support/thin_variant.h"

namespace {

using testsupport::thin_text;
using testsupport::ThinVariant;
using testsupport::with_line;

const char kCollat[] = "! COLLATERAL";
const char kEnd[] = "CDU VARIANCE = 0.00";

std::string cdi_with_schedule()
{
    return with_line(thin_text("cdi/test1.cdi"), "! CMO Block Payment Rules",
                     "! SCHEDULE \"S1\"\nVALUES OK\n20200225 500000\n20200325 500000\n999\n!\n"
                     "! CMO Block Payment Rules");
}

// The update file with the lines put in before the marker.
std::string cdu_with(const char *before, const std::string &lines)
{
    return with_line(thin_text("cdu/2006/test1.cdu"), before, lines + before);
}

TEST(UpdateSchedule, TriggerAndShortfallReachTheSchedule)
{
    struct Row {
        const char *what;
        const char *before; // where the lines go
        const char *lines;
        int trigger;
        double shortfall;
    };
    const Row rows[] = {
        {"one record before the collateral", kCollat, "! SCHEDULE 1\nTRIGGER\nSHORTFALL 12.5\n!\n", 1, 12.5},
        {"the writer's two-line forms", kCollat, "!  Schedule 1\nTRIGGER\n!  Schedule 1\nSHORTFALL 12.50\n!\n", 1, 12.5},
        {"the writer's forms without the mark", kCollat, "   Schedule 1\nSHORTFALL 3.25\n", 0, 3.25},
        {"TRIGGER alone", kCollat, "! SCHEDULE 1\nTRIGGER\n!\n", 1, 0.0},
        {"after the collateral", kEnd, "!\n! SCHEDULE 1\nTRIGGER\nSHORTFALL 12.5\n!\n", 1, 12.5},
        {"after the collateral, two-line forms", kEnd, "!  Schedule 1\nTRIGGER\n!  Schedule 1\nSHORTFALL 7.00\n!\n", 1,
         7.0},
        {"after the collateral, without the mark", kEnd, "   Schedule 1\nSHORTFALL 4.50\n", 0, 4.5},
        {"no record", kEnd, "", 0, 0.0},
    };
    const std::string cdi = cdi_with_schedule();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        ThinVariant v(cdi, cdu_with(r.before, r.lines));
        ASSERT_NE(v.h, nullptr) << v.msg();
        CMO *c = v.h->qelm_cmop;
        ASSERT_TRUE(c->cmo_has_cdu);
        ASSERT_EQ(c->cmo_nschedules, 1);
        SCHED *sp = c->cmo_vschedules[1];
        EXPECT_EQ(sp->sched_trigger, r.trigger);
        EXPECT_EQ(sp->sched_shortfall_amt, r.shortfall);
        // The run starts from the latest update's values.
        ASSERT_EQ(run_trapped(c, [&] { cm_payinit(c, 0); }), 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_EQ(sp->sched_state, r.trigger);
        EXPECT_EQ(sp->sched_value, r.shortfall);
    }
}

TEST(UpdateSchedule, MalformedRecordStopsTheOpen)
{
    struct Row {
        const char *lines;
        const char *msg;
    };
    const Row rows[] = {
        {"! SCHEDULE 2\nTRIGGER\n!\n", "Bad schedule # 2."},
        {"! SCHEDULE 0\nTRIGGER\n!\n", "Bad schedule # 0."},
        {"! SCHEDULE 1\nSHORTFALL\n!\n", "Incorrect syntax"},
    };
    const std::string cdi = cdi_with_schedule();
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lines);
        ThinVariant v(cdi, cdu_with(kCollat, r.lines));
        EXPECT_EQ(v.h, nullptr);
        EXPECT_NE(v.msg().find(r.msg), std::string::npos) << v.msg();
    }
}

} // namespace
