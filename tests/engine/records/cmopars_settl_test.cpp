// SETTLEMENT and DEAL_SETTLEMENT_INFO records (read after their first word).
#include <gtest/gtest.h>

#include <string>

#include "engine/load/cmorecords.h"
#include "support/deal_record.h"

namespace {

// Reads rec under a trap and returns 0 when nothing was raised. Mode 0 takes the rest of a
// SETTLEMENT line, which starts with DATE:, and mode 1 the keywords of a DEAL_SETTLEMENT_INFO
// line.
int settle(testsupport::OneRecordDeal &deal, const std::string &rec, int mode)
{
    deal.set_record(rec);
    return deal.trapped([&] { cmo_pars_settl(deal.cmop, mode); });
}

TEST(SettlementRecord, DatesAndKeywords)
{
    testsupport::OneRecordDeal deal("X", 12);
    // Zero means no settlement date yet; with a date in place the first record would already count
    // as a second one.
    deal.cmop->cmo_deal_settle_date = 0;
    ASSERT_EQ(settle(deal, "DATE: 20200130 EFFECTIVE 20200115 CUTOFF 20200101", 0), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_deal_settle_date, 20200130);
    EXPECT_EQ(deal.cmop->cmo_effective_date, 20200115);
    EXPECT_EQ(deal.cmop->cmo_cutoff_date, 20200101);
    EXPECT_EQ(deal.cmop->cmo_settle_from_record, 1);

    // A second date is refused in either mode, so the two kinds of record share one settlement
    // date.
    EXPECT_NE(settle(deal, "DATE: 20200131", 0), 0);
    EXPECT_NE(deal.msg().find("Multiple deal settlement dates"), std::string::npos) << deal.msg();
    EXPECT_NE(settle(deal, "SETTLEMENT 20200131", 1), 0);
    EXPECT_NE(deal.msg().find("Multiple deal settlement dates"), std::string::npos) << deal.msg();

    // One TERMINATE sets three dates of the deal, and it is still accepted after the two errors
    // above.
    ASSERT_EQ(settle(deal, "TERMINATE 20300115", 1), 0) << deal.msg();
    EXPECT_EQ(deal.cmop->cmo_terminate_date, 20300115);
    EXPECT_EQ(deal.cmop->cmo_deal_terminate_date, 20300115);
    EXPECT_EQ(deal.cmop->cmo_payrule_terminate_date, 20300115);
}

TEST(SettlementRecord, RepeatsAndLeftoversAreGradedAtLevel12)
{
    // Level 11 is the last one at which both findings pass: the unknown word is skipped, and the
    // later CUTOFF replaces the earlier.
    testsupport::OneRecordDeal low("X", 11);
    low.cmop->cmo_deal_settle_date = 0;
    EXPECT_EQ(settle(low, "DATE: 20200130 JUNK", 0), 0) << low.msg();
    EXPECT_EQ(settle(low, "CUTOFF 20200101", 1), 0);
    EXPECT_EQ(settle(low, "CUTOFF 20200102", 1), 0) << low.msg();
    EXPECT_EQ(low.cmop->cmo_cutoff_date, 20200102);

    testsupport::OneRecordDeal high("X", 12);
    high.cmop->cmo_deal_settle_date = 0;
    EXPECT_NE(settle(high, "DATE: 20200130 JUNK", 0), 0);
    EXPECT_NE(high.msg().find("unknown info on SETTLEMENT DATE: line"), std::string::npos) << high.msg();
    // The cutoff is stored before the leftover word is reported, so the next CUTOFF counts as a
    // repeat although this record raised an error.
    EXPECT_NE(settle(high, "CUTOFF 20200101 JUNK", 1), 0);
    EXPECT_NE(high.msg().find("unknown info on DEAL_SETTLEMENT_INFO line"), std::string::npos) << high.msg();
    EXPECT_NE(settle(high, "CUTOFF 20200102", 1), 0);
    EXPECT_NE(high.msg().find("multiple CUTOFF dates"), std::string::npos) << high.msg();
}

// The top deal's revision dates against the base file's creation, a check of
// level 12 for deals from 2003-08-01 by the control line's creation date,
// else by a settlement after 1998-04-30 (2000-04-30 for an encoded base
// file); without a control line the day of reading is the creation date.
TEST(SettlementRecord, RevisionDatesAgainstTheCreation)
{
    struct Row {
        const char *what;
        int ctrlno;
        long created;
        int encoded;
        const char *record;
        long revised;
        const char *error; // nullptr: no report
    } rows[] = {
        {"control line, created after the revision", 5, 20050101, 0, "DATE: 20050130", 20040101,
         "Revised date 20040101 is earlier than CDI create date 20050101"},
        {"control line, created before the revision", 5, 20040101, 0, "DATE: 20050130", 20050101, nullptr},
        {"control line of 2002: no check", 5, 20020101, 0, "DATE: 20050130", 20010101, nullptr},
        {"no control line, settled in 1999", 0, 0, 0, "DATE: 19990115", 20000101,
         "Revised date 20000101 is earlier than CDI create date "},
        {"no control line, encoded, settled in 1999: no check", 0, 0, 1, "DATE: 19990115", 20000101, nullptr},
        {"no control line, encoded, settled in 2001", 0, 0, 1, "DATE: 20010115", 20000101,
         "Revised date 20000101 is earlier than CDI create date "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Each row needs a fresh deal, because a settlement date left from the row before would be
        // reported as a multiple date.
        testsupport::OneRecordDeal deal("X", 12);
        deal.cmop->cmo_deal_settle_date = 0;
        // Number 0 stands for a deal without a control line.
        deal.cmop->cmo_cdi_ctrlno = r.ctrlno;
        deal.cmop->cmo_cdi_created_date = r.created;
        deal.cmop->cmo_cdi_encoded = (unsigned char)r.encoded;
        deal.cmop->cmo_last_revision_date = r.revised;
        // Settled on 1999-01-15, a plain base file is past 1998-04-30 and gets checked, while an
        // encoded one is before 2000-04-30 and does not. With a control line the creation date
        // decides: 2005 is checked, 2002 is not.
        const int rc = settle(deal, r.record, 0);
        if (r.error) {
            EXPECT_NE(rc, 0);
            // The text is searched for as a part of the message, since without a control line it
            // ends in the day of the run, which the table cannot hold.
            EXPECT_NE(deal.msg().find(r.error), std::string::npos) << deal.msg();
        } else {
            EXPECT_EQ(rc, 0) << deal.msg();
        }
    }
}

} // namespace
