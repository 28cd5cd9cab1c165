// The loan step's end-of-period collection in a side projection: the thin
// PV deal (tests/data/thinpv/) calls PV_POOL("WOULDBE_CF", ...) in its
// prepayment script, which projects POOL1's scheduled cash flows from the
// current period on. The script's cash-flow debug line is written for the
// side projection's periods too, while the groups take nothing from them.
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"

namespace {

std::string thinpv_text(const std::string &rel) { return testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinpv/" + rel); }

size_t count_of(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) n++;
    return n;
}

// The deal of cdi and cdu run from its update month at the script speed,
// its script's debug file at path; row: period 1's row of that file.
void period1_debug_row(const std::string &cdi, const std::string &cdu, const std::string &path, std::string &row)
{
    {
        testsupport::ThinVariant v(cdi, cdu,
                                   [&](QELMMISC &m) { m.qelmmisc_prepayscript_dbg_fn = const_cast<char *>(path.c_str()); },
                                   1, 20200630);
        ASSERT_NE(v.h, nullptr) << v.msg();
        v.h->qelm_return_if_error = 1;
        double speeds[2] = {0.0, 100.0};
        qelm_cashflows(v.h, 0, QELMSPDT_VSCRIPT, 1, speeds, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        ASSERT_EQ(cm_cmoerrp(v.h->qelm_cmop)->cmoerr_errflag, 0) << v.msg();
    } // the deal's release closes the debug file
    const std::string text = testsupport::slurp(path);
    const size_t a = text.find("\n  1  "), b = text.find("\n  2  ");
    ASSERT_NE(a, std::string::npos) << text.substr(0, 300);
    ASSERT_NE(b, std::string::npos);
    row = text.substr(a, b - a);
}

// The deal with "DEBUG = 4" at the top of its script, run at the script's
// speed (a run at a host speed never runs the script, so no debug file is
// written). Read from its update month: POOL1 9,500,000 at 6.0 gross / 5.5
// net with 355 months left. The debug file keeps one row per period of the
// pool; PV_POOL runs inside period 1's script, so period 1's row holds the
// side projection's 355 months, then the period's own line.
// Side month k (hand, no prepayment): payment = 9,500,000 r / (1 - (1 +
// r)^-355) = 57,245.10 with r = 6/1200; principal = payment - B r, the
// interest shown B 5.5/1200:
//   k = 1: B 9,500,000.00  I 43,541.67  P 9,745.10  end 9,490,254.90
//   k = 2: B 9,490,254.90  I 43,497.00  P 9,793.83  end 9,480,461.07
//   k = 3: B 9,480,461.07  I 43,452.11  P 9,842.80  end 9,470,618.27
// Period 1's own line: 6 % CPR (PV below 0.95 of the balance, see the
// fixture's expected_figures.py), principal 9,745.10 + (9,500,000 -
// 9,745.10) (1 - 0.94^(1/12)) = 58,553.61, end 9,441,446.39.
TEST(SideProjection, WritesTheScriptsCashFlowDebugLine)
{
    testsupport::TempDir out;
    const std::string path = out / "dbg.txt";
    const std::string cdi =
        testsupport::with_line(thinpv_text("cdi/test1.cdi"), "DO_SCALE = 0", "DEBUG = 4\nDO_SCALE = 0");
    std::string row;
    ASSERT_NO_FATAL_FAILURE(period1_debug_row(cdi, thinpv_text("cdu/2006/test1.cdu"), path, row));
    EXPECT_EQ(count_of(row, "BegBal="), 355u + 1u);
    const char *const side[] = {
        "BegBal=  9500000.00  Int=  43541.67  Princ=     9745.10  Liq=        0.00  Recov=        0.00  EndBal=  9490254.90",
        "BegBal=  9490254.90  Int=  43497.00  Princ=     9793.83  Liq=        0.00  Recov=        0.00  EndBal=  9480461.07",
        "BegBal=  9480461.07  Int=  43452.11  Princ=     9842.80  Liq=        0.00  Recov=        0.00  EndBal=  9470618.27",
    };
    std::string want = "\n  1";
    for (const char *s : side) want += std::string("    ") + s;
    EXPECT_EQ(row.substr(0, want.size()), want);
    EXPECT_EQ(row.substr(row.rfind("BegBal=")),
              "BegBal=  9500000.00  Int=  43541.67  Princ=    58553.61  Liq=        0.00  Recov=        0.00  EndBal=  "
              "9441446.39");
}

// The projection behind PV_POOL holds the pool's servicing as it stands
// when it starts: the servicing terms are not worked again in its months.
// With a fee of the pool's own on top of its 0.5 (MASTER_SERV ACTUAL360
// 0.1, 0.6 in all) the whole 0.6 accrues in the projection as the
// servicing fee does, on 30/360; the side months keep the principal and
// balances of the deal without the fee (hand values above) and take net
// interest B (6.0 - 0.6)/1200 (hand):
//   k = 1: 9,500,000.00 x 5.4/1200 = 42,750.00
//   k = 2: 9,490,254.90 x 5.4/1200 = 42,706.15
//   k = 3: 9,480,461.07 x 5.4/1200 = 42,662.07
// Working the fee's own ACTUAL360 in each month would take 31/30 of its
// 0.1 in the 31-day months 2 and 3 (42,679.79 and 42,635.74).
TEST(SideProjection, HoldsTheServicingInForceWhenItStarts)
{
    testsupport::TempDir out;
    const std::string path = out / "dbg.txt";
    const std::string fee = " MASTER_SERV ACTUAL360 0.1";
    std::string cdi = testsupport::with_line(
        testsupport::with_line(thinpv_text("cdi/test1.cdi"), "DO_SCALE = 0", "DEBUG = 4\nDO_SCALE = 0"),
        "0.5 0.5 360 360 360", "0.5 0.5 360 360 360" + fee);
    // The fee leaves the bonds less than their 5.5: they pay 5.0 here.
    for (int i = 0; i < 2; i++) cdi = testsupport::with_line(cdi, "at 5.500000000", "at 5.000000000");
    const std::string cdu =
        testsupport::with_line(thinpv_text("cdu/2006/test1.cdu"), "0.5 0.5 355 355 360", "0.5 0.5 355 355 360" + fee);
    std::string row;
    ASSERT_NO_FATAL_FAILURE(period1_debug_row(cdi, cdu, path, row));
    EXPECT_EQ(count_of(row, "BegBal="), 355u + 1u);
    const char *const side[] = {
        "BegBal=  9500000.00  Int=  42750.00  Princ=     9745.10  Liq=        0.00  Recov=        0.00  EndBal=  9490254.90",
        "BegBal=  9490254.90  Int=  42706.15  Princ=     9793.83  Liq=        0.00  Recov=        0.00  EndBal=  9480461.07",
        "BegBal=  9480461.07  Int=  42662.07  Princ=     9842.80  Liq=        0.00  Recov=        0.00  EndBal=  9470618.27",
    };
    std::string want = "\n  1";
    for (const char *s : side) want += std::string("    ") + s;
    EXPECT_EQ(row.substr(0, want.size()), want);
}

} // namespace
