// The raw collateral text a deal keeps of each pool (the records of its
// loan joined by newlines), from which a loan bought during a run is read
// again: which records go into it, and that it reads back as the same loan.
#include <gtest/gtest.h>

#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmopars_internal_pip.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

const char kLoan1[] = "M L1 WL 00 7 1 1000 0.5 0.5 3 3 13 AMORT SCHEDULE;";
const char kLoan2[] = "M L2 WL 00 6 1 2000 0.5 0.5 240 240 240";

std::string raw_of(const POOL_INFO *pip)
{
    if (!pip || !pip->pi_servp || !pip->pi_servp->cmpiserv_raw_collat) return "<none>";
    return pip->pi_servp->cmpiserv_raw_collat;
}

TEST(RawCollatText, KeepsEachLoansOwnRecords)
{
    const std::string sched = "SCHEDULE AMORT\n100\n200\n700";
    struct Row {
        const char *name;
        std::string section;
        std::string want0, want1;
    };
    const Row rows[] = {
        {"two plain lines", std::string(kLoan2) + "\n" + kLoan2 + "\n", kLoan2, kLoan2},
        // The record that ends the rows is the next loan's line: it is the
        // next loan's text, not the scheduled loan's.
        {"a schedule, then a loan", std::string(kLoan1) + "\n" + sched + "\n" + kLoan2 + "\n",
         std::string(kLoan1) + "\n" + sched, kLoan2},
        {"a PRESET line and its loan line", std::string("M PRESET PAY_DAY 15\n") + kLoan2 + "\n",
         std::string("M PRESET PAY_DAY 15\n") + kLoan2, "<none>"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        d.cmop->cmo_save_raw_collat_string = 1;
        auto e = d.section(r.section);
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(raw_of(d.pool(0)), r.want0);
        EXPECT_EQ(raw_of(d.pool(1)), r.want1);
    }
}

TEST(RawCollatText, NoneWhenTheDealKeepsNoRawText)
{
    CollatDeal d;
    auto e = d.section(std::string(kLoan1) + "\nSCHEDULE AMORT\n100\n200\n700\n" + kLoan2 + "\n");
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_EQ(d.npools(), 2);
    EXPECT_EQ(raw_of(d.pool(0)), "<none>");
    EXPECT_EQ(raw_of(d.pool(1)), "<none>");
}

// A loan's raw text read into a new pool gives the same loan and schedule
// (remaining term 3 at age 10: the rows fill ages 11, 12 and 13).
TEST(RawCollatText, ReadsBackAsTheSameLoan)
{
    CollatDeal d;
    d.cmop->cmo_save_raw_collat_string = 1;
    auto e = d.section(std::string(kLoan1) + "\nSCHEDULE AMORT\n100\n200\n700\n" + kLoan2 + "\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const std::string raw = raw_of(d.pool(0));
    d.cmop->cmo_save_raw_collat_string = 0;
    POOL_INFO *pip = cm_alloc_pip(d.cmop);
    ASSERT_EQ(d.run([&] { cm_pars_internal_string_to_pip(d.cmop, &pip, raw.c_str(), 0); }), 0) << d.msg();
    EXPECT_STREQ(pip->pi_pnum, "L1");
    EXPECT_EQ(pip->pi_remterm, 3);
    EXPECT_DOUBLE_EQ(pip->pi_origbal, 1000);
    ASSERT_NE(pip->pi_servp, nullptr);
    const CMO_PISERV_INFO *sp = pip->pi_servp;
    ASSERT_NE(sp->cmpiserv_amort_sched, nullptr);
    EXPECT_EQ(sp->cmpiserv_amort_sched_n, 13);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_amort_sched[11], 100);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_amort_sched[12], 200);
    EXPECT_DOUBLE_EQ(sp->cmpiserv_amort_sched[13], 700);
    cm_free_pip(d.cmop, &pip);
}

} // namespace
