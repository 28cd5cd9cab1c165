// Internal string parsing: the reader switched to a text in memory and back,
// and the cutting of long scenario texts into records.
#include <gtest/gtest.h>

#include <string>

#include "engine/lang/cmodecl.h"
#include "engine/load/cmorecords.h"
#include "tests/support/dispatch_fixture.h"

namespace {

using dispatchtest::DispatchDeal;

// Reads every record of the internal text.
std::vector<std::string> read_internal(DispatchDeal &deal)
{
    std::vector<std::string> recs;
    cm_initialize_rdrec_from_merge(deal.cmop, 0);
    while (cm_rdrec_v3(deal.cmop, 1, 3, nullptr) == 0) recs.push_back(deal.ps()->cmo_pars_cursorp);
    return recs;
}

TEST(InternalParsing, TheReaderComesBackAsItWas)
{
    DispatchDeal deal;
    deal.macro("#OUTER", {"OUT"});
    deal.start_base_text("FIRST RECORD\nSECOND RECORD\n");
    ASSERT_EQ(cm_rdrec_v3(deal.cmop, 1, 3, nullptr), 0);
    deal.ps()->cmo_pars_cursorp += 6;
    PARS_STATUS before = *deal.ps();
    const std::string rec = deal.ps()->cmo_pars_recbuf;

    CMO_INTERNAL_PARSE *savep = nullptr;
    std::vector<std::string> recs;
    const auto r = deal.trapped([&] {
        cm_start_internal_string_parsing(deal.cmop, &savep, "DEFINE MACRO #IN = x\nx {#VERCOMP}{3.3}{OLD}{NEW}\n{#OUTER}\n");
        // The text's records, with the text's own macros only.
        cm_initialize_rdrec_from_merge(deal.cmop, 0);
        ASSERT_EQ(cm_rdrec_v3(deal.cmop, 1, 3, nullptr), 0);
        deal.ps()->cmo_pars_cursorp += strlen("DEFINE ");
        cm_pars_define(deal.cmop);
        while (cm_rdrec_v3(deal.cmop, 1, 3, nullptr) == 0) recs.push_back(deal.ps()->cmo_pars_cursorp);
        EXPECT_NE(cm_get_macro_by_name(deal.cmop, "#IN", 0), nullptr);
        cmo_finish_internal_string_parsing(deal.cmop, &savep);
    });
    (void)r;
    EXPECT_EQ(savep, nullptr);
    EXPECT_EQ(recs, (std::vector<std::string>{"X OLD", "{#OUTER}"}));
    EXPECT_EQ(deal.ps()->cmo_pars_recbuf, before.cmo_pars_recbuf);
    EXPECT_EQ(deal.ps()->cmo_pars_recbuf, rec);
    EXPECT_EQ(deal.ps()->cmo_pars_cursorp, before.cmo_pars_cursorp);
    EXPECT_EQ(deal.ps()->cmo_pars_lineno, before.cmo_pars_lineno);
    EXPECT_EQ(deal.ps()->cmo_pars_macros, before.cmo_pars_macros);
    EXPECT_EQ(cm_get_macro_by_name(deal.cmop, "#IN", 0), nullptr);
    EXPECT_NE(cm_get_macro_by_name(deal.cmop, "#OUTER", 0), nullptr);
    // The base text goes on where it stood.
    ASSERT_EQ(cm_rdrec_v3(deal.cmop, 1, 3, nullptr), 0);
    EXPECT_STREQ(deal.ps()->cmo_pars_cursorp, "SECOND RECORD");
}

TEST(InternalParsing, DoesNotNestAndARaiseLeavesTheReaderAsItWas)
{
    DispatchDeal deal;
    deal.start_base_text("ONE\nTWO\n");
    ASSERT_EQ(cm_rdrec_v3(deal.cmop, 1, 3, nullptr), 0);
    char *recbuf = deal.ps()->cmo_pars_recbuf;
    char *cursor = deal.ps()->cmo_pars_cursorp;
    const auto r = deal.trapped([&] {
        CmoInternalParse outer(deal.cmop, "A\n");
        CmoInternalParse inner(deal.cmop, "B\n");
    });
    ASSERT_TRUE(r.raised);
    EXPECT_NE(r.msg.find("Internal error: recursive call of cm_start_internal_string_parsing"), std::string::npos) << r.msg;
    EXPECT_EQ(deal.ps()->cmo_pars_recbuf, recbuf);
    EXPECT_EQ(deal.ps()->cmo_pars_cursorp, cursor);

    // A syntax error inside the text.
    const auto r2 = deal.trapped([&] {
        CmoInternalParse internal(deal.cmop, "DEFINE MACRO NONAME = 1\n");
        read_internal(deal);
        deal.ps()->cmo_pars_cursorp = deal.ps()->cmo_pars_recbuf + strlen("DEFINE MACRO ");
        cm_pars_define_macro(deal.cmop);
    });
    ASSERT_TRUE(r2.raised);
    EXPECT_EQ(deal.ps()->cmo_pars_recbuf, recbuf);
    EXPECT_EQ(deal.ps()->cmo_pars_cursorp, cursor);
    EXPECT_STREQ(deal.ps()->cmo_pars_cursorp, "ONE");
    ASSERT_EQ(cm_rdrec_v3(deal.cmop, 1, 3, nullptr), 0);
    EXPECT_STREQ(deal.ps()->cmo_pars_cursorp, "TWO");
}

TEST(InternalParsing, ScenarioTextsAreCutAtWhiteSpace)
{
    // 4,000 values "1234" with one blank each: 20,000 characters. The blank
    // at or before character 16,380 is the one at offset 16,379 (the 3,276th
    // blank: 5 * 3,276 - 1), so the first piece holds 3,276 values.
    std::string text;
    for (int i = 0; i < 4000; i++) text += "1234 ";
    const std::string cut = cm_cut_scenario_text(text.c_str());
    const size_t at = cut.find(" @\n ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_EQ(at, 16379u);
    EXPECT_EQ(cut.substr(at + 4), text.substr(16380));
    EXPECT_EQ(cut.find(" @\n ", at + 1), std::string::npos);

    // 40,000 characters need three pieces; a text without white space is
    // taken whole, and a short one is left alone.
    std::string longer;
    for (int i = 0; i < 8000; i++) longer += "9999 ";
    const std::string cut3 = cm_cut_scenario_text(longer.c_str());
    size_t pieces = 1;
    for (size_t p = cut3.find(" @\n "); p != std::string::npos; p = cut3.find(" @\n ", p + 1)) pieces++;
    EXPECT_EQ(pieces, 3u);
    const std::string solid(20000, 'X');
    EXPECT_EQ(cm_cut_scenario_text(solid.c_str()), solid);
    EXPECT_EQ(cm_cut_scenario_text("1 2 3"), "1 2 3");
}

TEST(InternalParsing, ScenarioVectorFromText)
{
    DispatchDeal deal;
    deal.start_base_text("ONE\n");
    double v[8] = {};
    int r = 0;
    // "@" carries the vector on into the next record: 5 5 5 7.
    auto raised = deal.trapped([&] { r = cmo_scenario_vect(deal.cmop, "5 FOR @\n 3 @\n 7", 6, v); });
    ASSERT_FALSE(raised.raised) << raised.msg;
    ASSERT_EQ(r, 4);
    const double want[] = {5, 5, 5, 5, 7};
    for (int i = 0; i <= 4; i++) EXPECT_DOUBLE_EQ(v[i], want[i]) << i;
    // The reader's error is the call's failure; the reader is restored.
    raised = deal.trapped([&] { r = cmo_scenario_vect(deal.cmop, "5 FOR 12", 6, v); });
    EXPECT_FALSE(raised.raised);
    EXPECT_EQ(r, -1);
    EXPECT_STREQ(deal.cmop->cmo_cmoerrp->cmoerr_msgbuf, "Final vector value must be constant");
    EXPECT_STREQ(deal.ps()->cmo_pars_recbuf, "");
}

} // namespace
