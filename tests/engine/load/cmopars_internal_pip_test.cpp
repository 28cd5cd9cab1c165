// Pools from collateral text held in memory: the PRESET test, the text of
// a loan bought during a run (dated from the period of purchase), and the
// parse into a new list or into a pool the caller gives; a failed parse
// frees a list made for it and leaves the caller's place empty.
#include <gtest/gtest.h>

#include <string>

#include "engine/symbols/cmosymbl.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/load/cmopars_internal_pip.h"
#include "tests/support/collat_fixture.h"

namespace {

using collattest::CollatDeal;

std::string xend(int c)
{
    return " XEND NEXT_PAYDATE (" + std::to_string(c) +
           "+(IF MOD(LOAN(\"REMTERM\"),12/LOAN(\"FREQ\")) EQ 0 THEN (12/LOAN(\"FREQ\")) ELSE "
           "MOD(LOAN(\"REMTERM\"),12/LOAN(\"FREQ\")))); NO_CHECK";
}

TEST(PresetRecord, RecognisesOnlyTheWordAfterMAndWhiteSpace)
{
    struct Row {
        const char *text;
        int want;
    };
    const Row rows[] = {
        {"M  PRESET X", 1},    {"\nM PRESET", 1},     {"  M\tPRESET", 1}, {"M PRESET\n", 1},
        {"M PRESETS", 0},      {"MPRESET", 0},        {"m PRESET", 0},    {"M PRESETX", 0},
        {"M L WL 00 7 1", 0},  {"", 0},               {"D PRESET", 0},    {"M \n PRESET", 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(is_preset_record(r.text), r.want);
    }
    EXPECT_EQ(is_preset_record(nullptr), 0);
}

TEST(BuyCollatText, DatesTheLoanFromThePurchasePeriod)
{
    struct Row {
        const char *name;
        std::string in;
        int c;
        std::string want;
    };
    const Row rows[] = {
        {"loan line and a D line", "M L1 WL 00 7 1 100 0.5 0.5 360 360 360\nD X 1\n", 37,
         "M PRESET XPREFUND 37\nM L1 WL 00 7 1 100 0.5 0.5 360 360 360" + xend(37) + "\nD X 1\n"},
        {"a single line", "M L1 WL", 4, "M PRESET XPREFUND 4\nM L1 WL" + xend(4)},
        {"two PRESET lines", "M PRESET A\nM  PRESET B\nM L1 WL\n", 5,
         "M PRESET A XPREFUND 5\nM  PRESET B\nM L1 WL" + xend(5) + "\n"},
        {"PRESET lines only", "M PRESET A\nM PRESET B\n", 5, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(cm_buy_collat_text(r.in.c_str(), r.c), r.want);
    }
}

const char kThreeLoans[] = "M L1 WL 00 7 1 100000 0.5 0.5 360 360 360\n"
                           "! a comment\n"
                           "M L2 WL 00 6 1 200000 0.5 0.5 240 240 240\n"
                           "M L3 WL 00 5 1 300000 0.5 0.5 120 120 120\n";

TEST(ParsInternalStringToPip, ThreeLinesMakeThreeMarkedPools)
{
    CollatDeal d;
    POOL_INFO *list = nullptr;
    ASSERT_EQ(d.run([&] { cm_pars_internal_string_to_pip(d.cmop, &list, kThreeLoans, 0); }), 0) << d.msg();
    const char *names[] = {"L1", "L2", "L3"};
    const int remterms[] = {360, 240, 120};
    int n = 0;
    for (POOL_INFO *p = list; p; p = p->pi_nextp, n++) {
        SCOPED_TRACE(n);
        ASSERT_LT(n, 3);
        EXPECT_STREQ(p->pi_pnum, names[n]);
        EXPECT_EQ(p->pi_remterm, remterms[n]);
        ASSERT_NE(p->pi_internalp, nullptr);
        EXPECT_EQ(p->pi_internalp->piinternal_made_internally, 1);
        EXPECT_EQ(p->pi_internalp->piinternal_scaled_origbal, -1e-20);
    }
    EXPECT_EQ(n, 3);
    // The pools are the caller's; the deal's own list is untouched.
    EXPECT_EQ(d.cmop->cmo_mpip, nullptr);
    while (list) {
        POOL_INFO *next = list->pi_nextp;
        list->pi_nextp = nullptr;
        cm_free_pip(d.cmop, &list);
        list = next;
    }
}

TEST(ParsInternalStringToPip, TextIntoAGivenPoolMakesOnePool)
{
    CollatDeal d;
    POOL_INFO *pip = cm_alloc_pip(d.cmop);
    POOL_INFO *given = pip;
    ASSERT_EQ(d.run([&] { cm_pars_internal_string_to_pip(d.cmop, &pip, "M L1 WL 00 7 1 100000 0.5 0.5 360 360 360\n", 0); }),
              0)
        << d.msg();
    EXPECT_EQ(pip, given);
    EXPECT_EQ(pip->pi_nextp, nullptr);
    EXPECT_STREQ(pip->pi_pnum, "L1");
    EXPECT_EQ(pip->pi_internalp->piinternal_made_internally, 1);
    cm_free_pip(d.cmop, &pip);
}

// During a purchase the text is dated from the purchase period: its PRESET
// line and the loan line make one pool.
TEST(ParsInternalStringToPip, DatedPurchaseTextMakesOnePool)
{
    CollatDeal d;
    cm_init_cmosymbl(d.cmop); // the XEND clause asks LOAN("REMTERM") and LOAN("FREQ")
    d.cmop->cmo_buy_per = 3;
    d.cmop->cmo_collatper = 3;
    POOL_INFO *list = nullptr;
    ASSERT_EQ(d.run([&] { cm_pars_internal_string_to_pip(d.cmop, &list, "M L1 WL 00 7 1 100000 0.5 0.5 360 360 360\n", 0); }),
              0)
        << d.msg();
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->pi_nextp, nullptr);
    EXPECT_STREQ(list->pi_pnum, "L1");
    EXPECT_EQ(list->pi_remterm, 363); // its term runs from the purchase period on
    EXPECT_DOUBLE_EQ(list->pi_origbal, 100000);
    cm_free_pip(d.cmop, &list);
}

TEST(ParsInternalStringToPip, FailedParseFreesTheListMadeForIt)
{
    struct Row {
        const char *name;
        int buy_per;
        const char *text;
        const char *want;
    };
    const Row rows[] = {
        // The second pool's line is broken: the first pool goes as well.
        {"bad second line", 0, "M L1 WL 00 7 1 100000 0.5 0.5 360 360 360\nQ nonsense\n", ""},
        // The line after a PRESET line must be a loan line.
        {"PRESET line before a schedule line", 0, "M PRESET XPREFUND 3\nS 1 2 3\n",
         "Only M or D collateral line allowed in QELMMS_POOL_INFO_CURPER_TBA"},
        {"PRESET line with a word of the loan line", 0, "M PRESET 360\nM L1 WL 00 7 1 100000 0.5 0.5 360 360 360\n",
         "only XPREFUND and PAY_DAY allowed in PRESET collateral line"},
        {"PRESET lines only", 3, "M PRESET A\n", "PRESET lines and no loan line"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        CollatDeal d;
        d.cmop->cmo_buy_per = (int16_t)r.buy_per;
        d.cmop->cmo_collatper = r.buy_per;
        POOL_INFO *list = nullptr;
        EXPECT_NE(d.run([&] { cm_pars_internal_string_to_pip(d.cmop, &list, r.text, 0); }), 0);
        EXPECT_NE(d.msg().find(r.want), std::string::npos) << d.msg();
        EXPECT_EQ(list, nullptr);
        EXPECT_EQ(d.cmop->cmo_in_reinv_collat, 0);
    }
}

} // namespace
