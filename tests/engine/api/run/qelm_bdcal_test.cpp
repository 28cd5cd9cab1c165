// The business-day fixture (tests/data/bdcal/: the thin deal whose blocks
// pay on the 25th under BUSINESS_DAY FOLLOWING, its centre NYC read from
// the deal directory's hol_nyc.idl) through qelm_deal and qelm_cashflows:
// each period's payment date against tests/data/bdcal/expected_figures.py
// (figures_dates.txt), and the 30/360 flows against the thin deal's own
// independent figures: the regular 30-day count of the first period stands
// for every later one, whatever the rolled accrual dates. Nothing expected
// here is computed by the engine.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/results/cmodskio.h"
#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmoclock.h"
#include "engine/records/cmotranche.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/holiday_double.h"
#include "support/thin_figures.h"
#include "support/qelm_misc.h"
#include "sys/commutil_mem.h"

namespace {

const std::string kDir = std::string(TEST_DATA_DIR) + "/bdcal/";

struct Dates {
    std::vector<long> raw, adjusted; // element k - 1 = priced period k
};

Dates read_dates()
{
    Dates d;
    std::ifstream in(kDir + "figures_dates.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        long raw = 0, adj = 0;
        if (ls >> kind >> k >> raw >> adj && kind == "date") d.raw.push_back(raw), d.adjusted.push_back(adj);
    }
    return d;
}

using testsupport::release_misc_texts;

TEST(QelmBusinessDays, ThinDealPayingOnBusinessDaysOfItsCentre)
{
    const Dates dates = read_dates();
    ASSERT_EQ(dates.adjusted.size(), 355u);
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");

    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    const std::string dirs = kDir + "cdi " + kDir + "cdu";
    QELM *h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
    h->qelm_return_if_error = 1;
    CMO *c = h->qelm_cmop;

    // The blocks' centre is the deal's default, its holidays the file's.
    EXPECT_EQ(testsupport::holiday_centres(c), std::vector<std::string>{"NYC"});
    const int nyc = cm_bdcno_from_bdcname(c, nullptr, "NYC");
    ASSERT_GT(nyc, 0);

    double v[2] = {0.0, 6.0};
    qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
    ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;

    const char *names[2] = {"A", "B"};
    for (int t = 1; t <= 2; t++) {
        const testsupport::Expected &e = fig.tr.at(names[t - 1]);
        for (size_t k = 0; k < e.interest.size(); k++) {
            SCOPED_TRACE(std::string(names[t - 1]) + " period " + std::to_string(k + 1));
            const int p = c->cmo_first_curper + (int)k;
            const int n = p - c->cmo_vtranches[t]->t_entitled_per + 1;
            EXPECT_EQ(cm_tr_coupdate(c, t, n, 1), dates.raw[k]);
            EXPECT_EQ(cm_tr_coupdate(c, t, n, 0), dates.adjusted[k]);
            cm_read_tranche_extended(c, t, p, 0, 1.0);
            const double *r = c->cmo_dskiot;
            EXPECT_NEAR(r[0], e.principal[k], 0.01);
            EXPECT_NEAR(r[1], e.interest[k], 0.01);
            EXPECT_NEAR(r[3], e.balance[k], 0.01);
            if (testing::Test::HasFailure()) break;
        }
    }
    qelm_free(&h);
    release_misc_texts(misc);
}

} // namespace
