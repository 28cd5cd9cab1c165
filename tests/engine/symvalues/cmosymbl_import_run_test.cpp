// An IMPORT #var read in a deal tree's run: TEST2 (tests/data/thinimp)
// holds tranche A of the thin deal TEST1 as its collateral; TEST1 exports
// #NETR, which its waterfall sets to COLL_NETRATE - 0.25 every period, and
// TEST2's floating tranche B pays #INR, its IMPORT of #NETR. Opened in mode
// 1 at 20200630 and run at 6 % CPR through qelm_deal, qelm_cashflows and
// qelm_stats, the imported values by period, the tranches' flows and
// their statistics equal those of tests/data/thinimp/expected_figures.py
// (its output in figures_cpr6_mode1.txt). Nothing expected here is
// computed by the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/lang/cmodefine.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace {

// The "import <k> <value>" lines of the script's output.
std::vector<double> read_imports(const std::string &name)
{
    std::vector<double> v;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinimp/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::string line, kind;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        int k = 0;
        double x = 0;
        if (ls >> kind >> k >> x && kind == "import") v.push_back(x);
    }
    return v;
}

// TEST4 and TEST3 are TEST2 and TEST1 with the child's #NETR declared as
// an EXPORT formula, COLL_NETRATE - 0.25, where TEST1 sets it by a rule:
// the child stores the formula's value every period, so the parent reads
// the same rates and pays the same figures.
class ImportTreeRun : public testing::TestWithParam<const char *> {};

TEST_P(ImportTreeRun, TrancheCouponReadsTheChildsExportByPeriod)
{
    testsupport::FixtureDeal d("thinimp", GetParam());
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();

    const DEFINEVAR *imp = nullptr;
    for (const DEFINEVAR *p = d.c->cmo_first_definevarp; p; p = p->dv_next)
        if (p->dv_kind == DV_KIND_IMPORT) imp = p;
    ASSERT_NE(imp, nullptr);
    ASSERT_NE(imp->dv_import_cmop, nullptr);
    ASSERT_NE(imp->dv_import_values, nullptr);
    const std::vector<double> want = read_imports("figures_cpr6_mode1.txt");
    ASSERT_FALSE(want.empty());
    for (size_t k = 0; k < want.size(); k++) {
        SCOPED_TRACE("run period " + std::to_string(k + 1));
        const int q = imp->dv_import_per_offset + d.c->cmo_first_curper + (int)k;
        ASSERT_TRUE(q > 0 && q < DV_EXPORT_NPER);
        EXPECT_NEAR(imp->dv_import_values[q], want[k], 1e-9);
        if (testing::Test::HasFailure()) break;
    }

    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt", "thinimp");
    testsupport::expect_thin_tranches(d, fig);
}

INSTANTIATE_TEST_SUITE_P(ExportSetByARuleOrAFormula, ImportTreeRun, testing::Values("TEST2", "TEST4"));

} // namespace

namespace {

// The child's values from its run's first period on are those of the run:
// TEST1, its waterfall split in two sections, stores #NETR (COLL_NETRATE
// - 0.25 = 5.25, its pool's net rate being 5.5,
// tests/data/thinimp/expected_figures.py) only while its collateral is
// above 9,400,000. Run with the tree at 0 % CPR the 9,500,000 pool pays
// about 9,800 of scheduled principal a month and stays above 9,400,000 for
// the first 8 periods; run again at 6 % CPR (SMM 0.514 %, about 48,800
// prepaid a month) it is below 9,400,000 after its second month, so from
// run period 4 on the child stores nothing and TEST2 reads 0 there, not
// the first run's 5.25.
TEST(ImportTreeRunAgain, ChildsValuesAreThoseOfTheRun)
{
    const std::string src = std::string(TEST_DATA_DIR) + "/thinimp/";
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "cdi");
    std::filesystem::create_directories(dir / "cdu/2006");
    dir.write("cdi/test1.cdi", testsupport::with_line(testsupport::slurp(src + "cdi/test1.cdi"),
                                                      "pay : PRINCIPAL", "!----------\npay : PRINCIPAL"));
    dir.write("cdi/test1.cdi", testsupport::with_line(testsupport::slurp(dir / "cdi/test1.cdi"), "calculate : #NETR",
                                                      "when : IS_TRUE (COLL_BAL > 9400000)\ncalculate : #NETR"));
    dir.write("cdi/test2.cdi", testsupport::slurp(src + "cdi/test2.cdi"));
    for (const char *f : {"test1.cdu", "test2.cdu"}) dir.write(std::string("cdu/2006/") + f, testsupport::slurp(src + "cdu/2006/" + f));
    testsupport::FixtureDeal d(dir.path(), "TEST2");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    const DEFINEVAR *imp = nullptr;
    for (const DEFINEVAR *p = d.c->cmo_first_definevarp; p; p = p->dv_next)
        if (p->dv_kind == DV_KIND_IMPORT) imp = p;
    ASSERT_NE(imp, nullptr);
    auto imported = [&](int k) { return imp->dv_import_values[imp->dv_import_per_offset + d.c->cmo_first_curper + k - 1]; };
    ASSERT_EQ(d.run_cpr(0.0), 0) << d.msg();
    ASSERT_NE(imp->dv_import_values, nullptr);
    for (int k = 1; k <= 8; k++) EXPECT_NEAR(imported(k), 5.25, 1e-9) << "first run, period " << k;
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    EXPECT_NEAR(imported(1), 5.25, 1e-9);
    for (int k = 4; k <= 8; k++) EXPECT_EQ(imported(k), 0.0) << "second run, period " << k;
}

} // namespace
