// The standardized-variable text: mode 0 writes one DEFINE STANDARDIZE
// record per variable that a host may set (a per-collateral one only with
// its ACTIVE_WHEN condition) and hands the text out as 5-bit digits; mode 1
// drops the deal's per-collateral variables and reads such a text back.
// The digits are decoded here by their definition (0-9 then a-v, five bits
// each, least significant bit first), not by the codec under test.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/lang/cmodefine.h"
#include "engine/lang/cmopars.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/workers/cmoisubs.h"
#include "sys/commutil_mem.h"
#include "tests/support/define_fixture.h"
#include "support/digit_text.h"

namespace {

using testsupport::decode5;
using testsupport::encode5;

// Mode 0 under a trap; the decoded text, or "<raised>".
std::string saved_text(DefineDeal &d)
{
    char *text = nullptr;
    if (d.deal.trapped([&] { text = cm_calc_dummy_qelmp_string(d.deal.cmop, 0, nullptr); }) != 0) return "<raised>";
    if (!text) return "<null>";
    std::string s = decode5(text);
    norvasys_free(text, 0, nullptr, nullptr);
    return s;
}

// The condition of #var name written back as the deal writes formulas.
std::string condition_of(DefineDeal &d, const char *name)
{
    std::string buf(1 << 16, '\0');
    DEFINEVAR *dvp = d.record(name);
    if (!dvp || cm_write_expr(d.deal.cmop, dvp->dv_active_when, buf.data(), (int)buf.size()) != 0) return "<none>";
    return buf.c_str();
}

TEST(StdvarText, SaveWritesSettableVariablesAndPerCollateralOnesWithTheirCondition)
{
    DefineDeal d(12);
    ASSERT_EQ(d.define("DEFINE STANDARDIZE OCT_VAL #OV = 30"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE STANDARDIZE COLLAT_PARAM #BARE = 4"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE STANDARDIZE ASSET TRUST_PORT_YLD ACTIVE_WHEN (#OV > 10); #AW = 7.5"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE STANDARDIZE SEN_PCT #NS = 5"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE #PLAIN = 2"), 0) << d.deal.msg();
    ASSERT_EQ(d.record("#NS")->dv_accept_override, 0);
    ASSERT_EQ(d.record("#BARE")->dv_accept_override, 2);
    ASSERT_EQ(d.record("#AW")->dv_accept_override, 2);
    // #BARE is per collateral without a condition, a host may not set #NS,
    // #PLAIN is no standard variable: none of them is written.
    ASSERT_NE(condition_of(d, "#AW"), "<none>");
    const std::string want = "DEFINE STANDARDIZE UNKNOWN #OV = 30\n"
                             "DEFINE STANDARDIZE UNKNOWN ACTIVE_WHEN (" +
                             condition_of(d, "#AW") + "); #AW = 7.5\n";
    EXPECT_EQ(saved_text(d), want);
}

TEST(StdvarText, SavingADealWithoutStandardVariablesGivesTheEmptyText)
{
    DefineDeal d(12);
    char *text = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { text = cm_calc_dummy_qelmp_string(d.deal.cmop, 0, nullptr); }), 0);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
    norvasys_free(text, 0, nullptr, nullptr);
}

// Seven conditions of about 5,000 bytes each make a text of more than
// 35,000 bytes: a text kept in one buffer of 32,770 bytes that grows only
// when fewer than 2,000 bytes remain would be overrun by the seventh.
TEST(StdvarText, LongConditionsAreWrittenWhole)
{
    DefineDeal d(12);
    std::string cond = "#OV > 0";
    for (int k = 1; cond.size() < 5000; k++) cond += " OR #OV > " + std::to_string(k);
    ASSERT_EQ(d.define("DEFINE STANDARDIZE OCT_VAL #OV = 30"), 0) << d.deal.msg();
    const char *types[] = {"TRUST_PORT_YLD", "PRINC_FUND_YLD", "AMORT_TRIGGER", "HYPERAM_NO_EXCESSINT",
                           "TRIG_EVENT",     "REINVEST_PRICE", "REINV_BOND_PRICE"};
    std::string want = "DEFINE STANDARDIZE UNKNOWN #OV = 30\n";
    for (int i = 0; i < 7; i++) {
        const std::string name = "#L" + std::to_string(i);
        ASSERT_EQ(d.define("DEFINE STANDARDIZE ASSET " + std::string(types[i]) + " ACTIVE_WHEN (" + cond + "); " +
                           name + " = " + std::to_string(i)),
                  0)
            << d.deal.msg();
        const std::string written = condition_of(d, name.c_str());
        ASSERT_GT(written.size(), 4000u);
        want += "DEFINE STANDARDIZE UNKNOWN ACTIVE_WHEN (" + written + "); " + name + " = " + std::to_string(i) + "\n";
    }
    const std::string got = saved_text(d);
    EXPECT_GT(got.size(), 35000u);
    EXPECT_EQ(got, want);
}

TEST(StdvarText, LoadReadsTheRecordsAndDropsThePerCollateralVariables)
{
    DefineDeal from(12);
    ASSERT_EQ(from.define("DEFINE STANDARDIZE OCT_VAL #OV = 30"), 0) << from.deal.msg();
    ASSERT_EQ(from.define("DEFINE STANDARDIZE ASSET TRUST_PORT_YLD ACTIVE_WHEN (#OV > 10); #AW = 7.5"), 0)
        << from.deal.msg();
    char *text = nullptr;
    ASSERT_EQ(from.deal.trapped([&] { text = cm_calc_dummy_qelmp_string(from.deal.cmop, 0, nullptr); }), 0);

    DefineDeal into(12);
    ASSERT_EQ(into.define("DEFINE STANDARDIZE COLLAT_PARAM #OLD = 1"), 0) << into.deal.msg();
    ASSERT_EQ(into.define("DEFINE STANDARDIZE SEN_PCT #KEEP = 3"), 0) << into.deal.msg();
    ASSERT_EQ(into.deal.trapped([&] { cm_calc_dummy_qelmp_string(into.deal.cmop, 1, text); }), 0) << into.deal.msg();
    norvasys_free(text, 0, nullptr, nullptr);
    EXPECT_EQ(into.record("#OLD"), nullptr);
    ASSERT_NE(into.var("#KEEP"), nullptr);
    EXPECT_EQ(into.var("#KEEP")->symvar_value, 3.0);
    ASSERT_NE(into.var("#OV"), nullptr);
    EXPECT_EQ(into.var("#OV")->symvar_value, 30.0);
    EXPECT_EQ(into.var("#OV")->symvar_origin, 2);
    ASSERT_NE(into.record("#AW"), nullptr);
    EXPECT_EQ(into.var("#AW")->symvar_value, 7.5);
    ASSERT_NE(condition_of(from, "#AW"), "<none>");
    EXPECT_EQ(condition_of(into, "#AW"), condition_of(from, "#AW"));
    // The reader is back in its deal-file mode.
    EXPECT_EQ(into.deal.cmop->cmo_pars_source_mode, 0);
    // The stdvar list no longer holds the dropped record.
    for (DEFINEVAR *dvp = into.deal.cmop->cmo_first_stdvarp; dvp; dvp = dvp->dv_next_stdvar)
        EXPECT_STRNE(dvp->dv_varname, "#OLD");
}

TEST(StdvarText, LoadWithoutATextOnlyDropsThePerCollateralVariables)
{
    DefineDeal d(12);
    ASSERT_EQ(d.define("DEFINE STANDARDIZE COLLAT_PARAM #OLD = 1"), 0) << d.deal.msg();
    ASSERT_EQ(d.define("DEFINE STANDARDIZE OCT_VAL #OV = 30"), 0) << d.deal.msg();
    ASSERT_EQ(d.deal.trapped([&] { cm_calc_dummy_qelmp_string(d.deal.cmop, 1, nullptr); }), 0) << d.deal.msg();
    EXPECT_EQ(d.record("#OLD"), nullptr);
    EXPECT_NE(d.record("#OV"), nullptr);
}

// A host text is meant to be what mode 0 wrote: any record other than
// DEFINE STANDARDIZE is refused before the deal changes.
TEST(StdvarText, LoadRefusesRecordsOtherThanStandardizedDefines)
{
    struct Row {
        const char *text;
        const char *shown;
    } rows[] = {
        {"DEFINE #X = 1\n", "DEFINE #X = 1"},
        {"DEFINE STANDARDIZE UNKNOWN #A = 1\nINCLUDE \"OTHER\"\n", "INCLUDE \"OTHER\""},
        {"  TRANCHE \"Z\"\n", "TRANCHE \"Z\""},
        {"DEFINE STANDARDIZEX #A = 1\n", "DEFINE STANDARDIZEX #A = 1"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        DefineDeal d(12);
        ASSERT_EQ(d.define("DEFINE STANDARDIZE COLLAT_PARAM #OLD = 1"), 0) << d.deal.msg();
        const std::string digits = encode5(row.text);
        EXPECT_NE(d.deal.trapped([&] { cm_calc_dummy_qelmp_string(d.deal.cmop, 1, digits.c_str()); }), 0);
        EXPECT_EQ(d.deal.msg(),
                  std::string("cm_calc_dummy_qelmp_string: only DEFINE STANDARDIZE records can be loaded - ") + row.shown);
        EXPECT_NE(d.record("#OLD"), nullptr);
    }
}

TEST(StdvarText, ALoadedRecordThatFailsIsPassedOnWithTheReaderRestored)
{
    DefineDeal d(12);
    ASSERT_EQ(d.define("DEFINE STANDARDIZE SEN_PCT #NS = 5"), 0) << d.deal.msg();
    const std::string digits = encode5("DEFINE STANDARDIZE NO_SUCH_TYPE_AT_ALL #A = 1\n");
    EXPECT_NE(d.deal.trapped([&] { cm_calc_dummy_qelmp_string(d.deal.cmop, 1, digits.c_str()); }), 0);
    EXPECT_NE(d.deal.msg().find("Unknown STANDARDIZE type NO_SUCH_TYPE_AT_ALL"), std::string::npos) << d.deal.msg();
    EXPECT_EQ(d.deal.cmop->cmo_pars_source_mode, 0);
    // The reader reads the deal's own records again.
    EXPECT_EQ(d.define("DEFINE STANDARDIZE OCT_VAL #OV = 30"), 0) << d.deal.msg();
}

} // namespace
