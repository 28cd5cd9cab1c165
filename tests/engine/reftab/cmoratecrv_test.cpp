// Rate curves (DEFINE RATE_CURVE, RATECRV.IDL) and Treasury rates read
// from the deal's curve. Fixture: tests/data/refdata/ratecrv.idl.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoratecrv.h"
#include "index_deal.h"
#include "support/tempdir.h"

namespace {

using indextest::IndexDeal;

const std::string kRefDir = TEST_DATA_DIR "/refdata/";

struct CurveDeal : IndexDeal {
    explicit CurveDeal(int level = 0, CMOENV *shared = nullptr) : IndexDeal(level, true, kRefDir, shared)
    {
        run_trapped(cmop, [&] { cmop->cmo_treas_ratecrvp = cm_setup_treas_ratecrv(cmop, cmop->cmo_cmoenvp); });
    }
    int define(const std::string &text)
    {
        record(text);
        return trapped([&] { cm_pars_define_rate_curve(cmop); });
    }
    std::vector<std::pair<double, int>> nodes() const
    {
        std::vector<std::pair<double, int>> v;
        const RATECRV *crvp = cmop->cmo_treas_ratecrvp;
        for (int i = 0; i < crvp->ratecrv_n; i++) v.push_back({crvp->ratecrv_terms[i], crvp->ratecrv_indexnos[i]});
        return v;
    }
};

TEST(RateCurve, NodesOfTheDealText)
{
    CurveDeal d;
    ASSERT_EQ(d.define("3 MO CMT_3MO, 1 YR CMT_1YR"), 0) << d.msg();
    const std::vector<std::pair<double, int>> want = {{0.25, 4}, {1.0, 5}};
    EXPECT_EQ(d.nodes(), want);
    EXPECT_EQ(d.cmop->cmo_cmoenvp->cmoenv_n_ratecrvs, 2); // after the default curve
    EXPECT_EQ(d.cmop->cmo_cmoenvp->cmoenv_ratecrvs[1], d.cmop->cmo_treas_ratecrvp);

    // 100 nodes are accepted, the 101st refused.
    std::string text;
    for (int i = 1; i <= 100; i++) text += std::to_string(i) + " MO CMT_3MO ";
    EXPECT_EQ(d.define(text), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_treas_ratecrvp->ratecrv_n, 100);
    EXPECT_NE(d.define(text + "101 MO CMT_3MO"), 0);
    EXPECT_NE(d.msg().find("DEFINE RATE_CURVE: about to parse 101'th node.  Max # allowed is 100"), std::string::npos)
        << d.msg();
}

TEST(RateCurve, BadNodesAreRefused)
{
    struct Case {
        const char *text;
        const char *message;
    } cases[] = {
        {"12 MO CMT_1YR 1 YR CMT_2YR", "Incorrect node  1 in DEFINE RATE_CURVE. Node terms should increase"},
        {"0 MO CMT_3MO", "Incorrect node  0 in DEFINE RATE_CURVE. Node terms should increase"},
        {"3 DY CMT_3MO", "MO or YR expected"},
        {"3 MO NO_SUCH_INDEX", "Unknown index name"},
        {"\"\"", "DEFINE RATE_CURVE \"\". Incorrect curve name"},
        {"\"ABSENT\"", "unable to find RATE_CURVE name \"ABSENT\" in file"},
        {"\"EMPTY\"", "unable to read RATE_CURVE name \"EMPTY\" in file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        CurveDeal d;
        RATECRV *before = d.cmop->cmo_treas_ratecrvp;
        EXPECT_NE(d.define(c.text), 0);
        EXPECT_NE(d.msg().find(c.message), std::string::npos) << d.msg();
        EXPECT_EQ(d.cmop->cmo_treas_ratecrvp, before);
    }
}

// A named curve is read from RATECRV.IDL once per environment; another deal
// of the environment naming it shares it. The reader comes back to the
// deal's record after reading the curve's text.
TEST(RateCurve, NamedCurveFromTheFileIsShared)
{
    CurveDeal a;
    a.record("\"SHORT\" ! rest");
    ASSERT_EQ(a.trapped([&] { cm_pars_define_rate_curve(a.cmop); }), 0) << a.msg();
    const std::vector<std::pair<double, int>> want = {{0.25, 4}, {2.0, 12}, {10.0, 8}};
    EXPECT_EQ(a.nodes(), want);
    EXPECT_STREQ(a.cmop->cmo_treas_ratecrvp->ratecrv_name, "SHORT");
    EXPECT_NE(a.rest().find("! rest"), std::string::npos) << a.rest();
    CurveDeal b(0, a.cmop->cmo_cmoenvp);
    const int curves = a.cmop->cmo_cmoenvp->cmoenv_n_ratecrvs;
    ASSERT_EQ(b.define("\"SHORT\""), 0) << b.msg();
    EXPECT_EQ(b.cmop->cmo_treas_ratecrvp, a.cmop->cmo_treas_ratecrvp);
    EXPECT_EQ(a.cmop->cmo_cmoenvp->cmoenv_n_ratecrvs, curves); // nothing new
}

// At checking level 10 a second curve, or one after TREAS references, is
// reported and still replaces the curve. The environment's table grows past
// its first 21 curves.
TEST(RateCurve, SecondDefinitionReportedAndTableGrows)
{
    CurveDeal d(10);
    ASSERT_EQ(d.define("1 YR CMT_1YR"), 0) << d.msg();
    EXPECT_TRUE(d.messages.empty());
    d.cmop->cmo_treas_refs_set = 1;
    ASSERT_EQ(d.define("2 YR CMT_2YR"), 0) << d.msg();
    const std::vector<std::string> want = {"RATE_CURVE defined twice in CDI ",
                                           "RATE_CURVE should be defined before any \"TREAS\" references "};
    EXPECT_EQ(d.messages, want);
    EXPECT_EQ(d.nodes(), (std::vector<std::pair<double, int>>{{2.0, 12}}));
    for (int i = 0; i < 30; i++) ASSERT_EQ(d.define("5 YR CMT_5YR"), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_cmoenvp->cmoenv_n_ratecrvs, 33);
}

// Treasury rates on the default curve. Node values are the indexes' initial
// values: 3MO 1.0, 6MO 1.5, 1YR 1.75, 2YR 2.0, 5YR 3.5, 10YR 4.0, 30YR 5.0.
struct TreasDeal : IndexDeal {
    explicit TreasDeal(int yldcrv_bits) : IndexDeal(0, true, "")
    {
        alter.altu_yldcrv_nodes = yldcrv_bits;
        cmop->cmo_alterusep = &alter;
        const std::pair<int, double> values[] = {{4, 1.0}, {13, 1.5}, {5, 1.75}, {12, 2.0},
                                                 {6, 3.5}, {8, 4.0},  {15, 5.0}};
        for (auto [no, v] : values) info(no)->cmi_init_value = v;
        run_trapped(cmop, [&] { cmop->cmo_treas_ratecrvp = cm_setup_treas_ratecrv(cmop, cmop->cmo_cmoenvp); });
    }
    ~TreasDeal() { cmop->cmo_alterusep = nullptr; }
    QELMMISC_ALTERUSE alter{};
};

TEST(TreasuryRate, ByTermAndRoundType)
{
    enum { NEAREST, CEILING, INTERPOLATE, FLOOR, UNROUNDED };
    struct Case {
        int bits;
        double months;
        int round;
        double rate;
        int indexno;
    } cases[] = {
        {0, 36, INTERPOLATE, 2.0 + 1.5 * 12.0 / 36.0, 12}, // one third of the way from 24 to 60 months
        {0, 30.4, INTERPOLATE, 2.0 + 1.5 * 6.0 / 36.0, 12},
        {0, 30.5, INTERPOLATE, 2.0 + 1.5 * 7.0 / 36.0, 12}, // halves round up
        {0, 30.4, UNROUNDED, 2.0 + 1.5 * 6.4 / 36.0, 12},
        {0, 18, FLOOR, 1.5, 13},
        {8, 18, FLOOR, 1.75, 5},
        {0, 18, CEILING, 2.0, 12},
        {0, 18, NEAREST, 2.0, 12},
        {0, 15, NEAREST, 1.5, 13}, // equally far: the lower node
        {0, 24, CEILING, 2.0, 12},  // on a node
        {0, -5, NEAREST, 1.0, 4},
        {0, 2, INTERPOLATE, 1.0, 4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.months << " months, round " << c.round << ", bits " << c.bits);
        TreasDeal d(c.bits);
        int indexno = -1;
        double rate = 0.0;
        ASSERT_EQ(d.trapped([&] { rate = cmo_get_treas_rate(d.cmop, 1, c.round, &indexno, c.months); }), 0) << d.msg();
        EXPECT_NEAR(rate, c.rate, 1e-12);
        EXPECT_EQ(indexno, c.indexno);
    }
    TreasDeal d(0);
    for (int round = NEAREST; round <= UNROUNDED; round++) {
        int indexno = -1;
        double rate = 0.0;
        ASSERT_EQ(d.trapped([&] { rate = cmo_get_treas_rate(d.cmop, 1, round, &indexno, 400); }), 0) << d.msg();
        EXPECT_EQ(rate, 5.0);
        EXPECT_EQ(indexno, 15);
    }
}

TEST(TreasuryRate, ErrorsAndTheClockPutBack)
{
    TreasDeal d(0);
    d.cmop->cmo_first_curper = 1;
    d.cmop->cmo_curper = 3;
    d.cmop->cmo_curdate = 20200301;
    d.cmop->cmo_idx_need_date = 20200215;
    EXPECT_NE(d.trapped([&] { cmo_get_treas_rate(d.cmop, 5, 5, nullptr, 12); }), 0);
    EXPECT_NE(d.msg().find(" CMO_GET_TREAS_RATE: wrong round_type "), std::string::npos) << d.msg();
    EXPECT_EQ(d.cmop->cmo_curper, 3);
    EXPECT_EQ(d.cmop->cmo_curdate, 20200301);
    EXPECT_EQ(d.cmop->cmo_idx_need_date, 20200215);
    d.cmop->cmo_treas_ratecrvp->ratecrv_n = 0;
    EXPECT_NE(d.trapped([&] { cmo_get_treas_rate(d.cmop, 1, 0, nullptr, 12); }), 0);
    EXPECT_NE(d.msg().find("CMO_GET_TREAS_RATE: bad index  #-1"), std::string::npos) << d.msg();
}

// Sets up curve C1 from a curve file holding `text`; gives the message of
// the refusal, or "" when the curve was set up.
std::string refusal_of_curve_file(const std::string &text)
{
    testsupport::TempDir dir;
    dir.write("ratecrv.idl", text);
    IndexDeal d(0, true, dir.path() + "/");
    const int jump = d.trapped([&] {
        cm_alloc_cmo_vindex_info(d.cmop);
        cm_pars_setup_rate_curve(nullptr, d.cmop, "C1");
    });
    return jump == 0 ? std::string() : d.msg();
}

} // namespace

// A curve file whose records are shorter than the deal's: the rewrite of
// the index names (each into its INDEX( form) grows the record past the
// written-case copy made for it, which is dropped rather than written past
// (found by the reference-table fuzz target; its input is in
// fuzz/corpus/legend_tables/). The reader's own check then refuses the
// names it could not convert.
TEST(RateCurve, ACurveRecordTooShortForItsRewriteIsRefusedUnharmed)
{
    std::string curve = "(";
    for (int y = 1; y <= 13; y++) curve += std::to_string(y) + " YR CMT_" + std::to_string(y) + "YR, ";
    curve += ")";
    ASSERT_LE(curve.size(), 200u);
    const std::string text = "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME_______________ SPOSMARK EPOSMARK LENGTH "
                             "REPTYPE\n NAME                 \"\"       \"|\"      *   30 CHAR\n CURVE                "
                             "\"|\"      \"|\"         200 CHAR\n=END\nC1|" +
                             curve + "|\n";
    EXPECT_EQ(refusal_of_curve_file(text), "Internal error CM_PARS_EXPR_PRE_PROCESS:  old index is not converted ");
}

// A curve text that runs on into the next record's text is refused by its
// unknown index, and the table field's buffer stays the field reading's,
// released once with the deal (found by the reference-table fuzz target:
// its input, which reaches the reader's kept-record path, is replayed from
// fuzz/corpus/legend_tables/ in the sanitizer build).
TEST(RateCurve, ACurveRunningIntoTheNextRecordKeepsItsBuffer)
{
    const std::string text = "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME_______________ SPOSMARK EPOSMARK LE,GTH "
                             "REPTYPE\n NAME                 \"\"       \"|\"          30 CHAR\n CURVE                "
                             "\"|\"      \"|\"         200 CHAR\n=END\nC1|3 MO CMT_3 SNAME_______________ SPOSMARK E\n"
                             "EMPTY|\n";
    EXPECT_EQ(refusal_of_curve_file(text), "Unknown index name CMT_3");
}
