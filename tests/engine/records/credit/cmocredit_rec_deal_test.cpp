// Credit-enhancement records as a deal meets them: the thin deal with a
// reserve fund (tests/data/thinrf: "RF" ON TRANCHE "A" + "B", covering
// DELINQ LOSSES) opened from the thin deal's June 2020 update, to which a
// line repeating the fund with further covers is added.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

using testsupport::thin_text;
using testsupport::ThinVariant;
using testsupport::with_line;

// Covers given in the update file mark the fund's ON blocks (A's block 1
// and B's block 2) as covers of the base file do: a ROUNDING cover funded
// from the collateral (the fund has no FUNDING_FROM block) gives each block
// the rounding fund 9890; a MATURITY_BAL cover the maturity code 9999 with
// bit 1; a MATURITY_BAL cover FOR "B#1" marks B's block only.
TEST(CreditRecordInDeal, CoversGivenInTheUpdateFileMarkTheBlocks)
{
    const std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinrf/cdi/test1.cdi");
    struct Row {
        const char *line;
        int round_fund[2], maturity_code[2], maturity_flags[2];
    } rows[] = {
        {"", {0, 0}, {0, 0}, {0, 0}},
        {"RESERVE_FUND \"RF\" COVERS PRINCIPAL ROUNDING 1000", {9890, 9890}, {0, 0}, {0, 0}},
        {"RESERVE_FUND \"RF\" COVERS TRANCHE MATURITY_BAL", {0, 0}, {9999, 9999}, {1, 1}},
        {"RESERVE_FUND \"RF\" COVERS TRANCHE MATURITY_BAL FOR \"B#1\"", {0, 0}, {0, 9999}, {0, 1}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        const std::string cdu =
            with_line(thin_text("cdu/2006/test1.cdu"), "! COLLATERAL", std::string(r.line) + "\n!\n! COLLATERAL");
        ThinVariant v(cdi, cdu);
        ASSERT_NE(v.h, nullptr) << v.msg();
        const BLOCK *bp = v.h->qelm_cmop->cmo_first_blkp;
        for (int b = 0; b < 2; b++, bp = bp->pb_next) {
            ASSERT_NE(bp, nullptr);
            EXPECT_EQ(bp->pb_round_fund_blockno, r.round_fund[b]) << b;
            EXPECT_EQ(bp->pb_maturity_code, r.maturity_code[b]) << b;
            EXPECT_EQ(bp->pb_maturity_flags, r.maturity_flags[b]) << b;
        }
    }
}

} // namespace
