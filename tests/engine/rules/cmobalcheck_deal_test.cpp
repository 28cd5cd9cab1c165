// The balance pass of a read deal seen through the thin deal (tests/data/thin,
// TEST1) with one record added and opened with qelm_deal: which tranches get
// a paid-down state from their balance, and when blocks notional with a
// group are checked against the group's original balance.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoutil.h"
#include "support/thin_variant.h"

namespace {

TRANCHE *named(CMO *c, const char *name)
{
    for (TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next)
        if (std::string(cm_longname(trp->t_name)) == name) return trp;
    return nullptr;
}

const char *kAfterB = "   Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n";

// The thin deal with a record after tranche B.
std::string thin_with_record(const std::string &record)
{
    const std::string cdi = testsupport::thin_text("cdi/test1.cdi");
    return testsupport::with_line(cdi, kAfterB, std::string(kAfterB) + record);
}

// A tranche a claim bucket covers keeps its claims once its balance is gone,
// and the pseudo tranche of an IRR account (made with the collateral
// tranches) follows the account: neither gets a paid-down state from its
// balance (0), where B alone is paid down once its balance is gone (2).
TEST(BalancePassInDeal, ClaimedTranchesAndAccountTranchesHaveNoBalanceState)
{
    struct Row {
        const char *record;
        const char *tranche;
        int mode;
    } rows[] = {
        {"", "B", 2},
        {"! FINANCIAL_GUARANTY \"FG\" ON \"B\" CLAIM_BUCKET \"X\" FOR \"B#1\"\n", "B", 0},
        {"IRR \"I1\" OF \"A\" AT 6.5 BALANCE 250000.00\n", "I1", 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        testsupport::ThinVariant v(thin_with_record(r.record), testsupport::thin_text("cdu/2006/test1.cdu"),
                                   [](QELMMISC &m) { m.qelmmisc_make_collat_tranche = 1; });
        ASSERT_NE(v.h, nullptr) << v.msg();
        TRANCHE *trp = named(v.h->qelm_cmop, r.tranche);
        ASSERT_NE(trp, nullptr);
        EXPECT_EQ(trp->t_paiddown_mode, r.mode);
        EXPECT_EQ(trp->t_cdu_paiddown_mode, r.mode);
    }
}

// A block notional with group 0 on 6,000,000, which is not the group's
// original balance (the pool's face of 10,000,000 at factor 1.0): checked
// at level 10
// for a deal whose balances are its issuance balances, whether it is opened
// new (mode 0) or taken at issue by a settlement before the deal's own
// (20200115 before 20200130); a deal taken from its June 2020 update is not
// checked.
TEST(BalancePassInDeal, GroupNotionalBlockIsCheckedWithIssuanceBalances)
{
    const std::string x = "!\n! Tranche \"X\" SEQ\n"
                          "   Block  $ 6000000.00 at 0.500000000  Delay 24  Dated 20200101  Next 20200225 "
                          "NOTIONAL WITH GROUP 0\n";
    const std::string msg = "Block \"X\" has original notional balance 6000000.00 not equal to the corresponding "
                            "group 0 balance ";
    struct Row {
        int mode;
        long settle;
        bool checked;
    } rows[] = {{0, 20200130, true}, {1, 20200115, true}, {1, 20200630, false}};
    for (const Row &r : rows) {
        SCOPED_TRACE("mode " + std::to_string(r.mode) + " settle " + std::to_string(r.settle));
        const std::string cdu = testsupport::with_line(testsupport::thin_text("cdu/2006/test1.cdu"), "! COLLATERAL",
                                                       " Block 3 \"X\"\n   1.000000000000000\n   20200725\n!\n! COLLATERAL");
        testsupport::ThinVariant v(thin_with_record(x), cdu,
                                   [](QELMMISC &m) { m.qelmmisc_error_checking_level = 10; }, r.mode, r.settle);
        if (r.checked) {
            EXPECT_EQ(v.h, nullptr);
            EXPECT_NE(v.msg().find(msg), std::string::npos) << v.msg();
        } else {
            EXPECT_NE(v.h, nullptr) << v.msg();
        }

    }
}

} // namespace
