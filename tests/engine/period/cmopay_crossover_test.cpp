// The deal's crossover date: the thin deal (tests/data/thin/) with a
// CROSSOVER WHEN expression, run at 6% CPR, records the date of the first
// payment month in which the expression holds, once; and the signal itself
// sets the date only while none is recorded and DBAL is at least 1.0.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/period/cmopay_period.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/deal_record.h"
#include "support/qelm_misc.h"
#include "support/tempdir.h"

namespace {

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The thin deal with `line` before its payment rules, in a temporary folder.
struct CrossoverDeal {
    testsupport::TempDir dir;
    QELMMISC misc{};
    QELM *h = nullptr;
    explicit CrossoverDeal(const std::string &line)
    {
        const std::string thin = std::string(TEST_DATA_DIR) + "/thin/";
        std::string cdi = slurp(thin + "cdi/test1.cdi");
        const size_t at = cdi.find("! CMO Block Payment Rules");
        cdi.insert(at, line + "\n!\n");
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", cdi);
        dir.write("cdu/2006/test1.cdu", slurp(thin + "cdu/2006/test1.cdu"));
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        const std::string dirs = (dir / "cdi") + " " + (dir / "cdu");
        h = qelm_deal(&misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~CrossoverDeal()
    {
        if (h) qelm_free(&h);
        testsupport::release_misc_texts(misc);
    }
    int run()
    {
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        return cm_cmoerrp(h->qelm_cmop)->cmoerr_errflag;
    }
};

// DBAL, the bonds' balance when a payment month's expression is tested,
// falls below 9,000,000 after period 9 (20210325: 8,983,790 by
// tests/data/thin/expected_figures.py), so the date is that of period 10,
// 20210425; the later months, where the expression still holds, leave it.
TEST(Crossover, WhenExpressionRecordsTheFirstDate)
{
    CrossoverDeal d("! CROSSOVER WHEN DBAL < 9000000");
    ASSERT_NE(d.h, nullptr) << (d.misc.qelmmisc_errmsg[0] ? d.misc.qelmmisc_errmsg[0] : "");
    ASSERT_NE(d.h->qelm_cmop->cmo_crossover_when, nullptr);
    ASSERT_EQ(d.run(), 0) << cm_cmoerrp(d.h->qelm_cmop)->cmoerr_msgbuf;
    EXPECT_EQ(d.h->qelm_cmop->cmo_crossover_date, 20210425);
}

TEST(Crossover, SignalSetsTheDateOnce)
{
    testsupport::OneRecordDeal deal("");
    CMO *c = deal.cmop;
    c->cmo_crossover_nocheck = 1;
    c->cmo_curdate = 20210125;
    c->cmo_deal_curbal = 0.99; // below 1.0: nothing
    ASSERT_EQ(deal.trapped([&] { cm_signal_crossover(c); }), 0) << deal.msg();
    EXPECT_EQ(c->cmo_crossover_date, 0);
    c->cmo_deal_curbal = 1.0; // at 1.0 the date is taken
    ASSERT_EQ(deal.trapped([&] { cm_signal_crossover(c); }), 0) << deal.msg();
    EXPECT_EQ(c->cmo_crossover_date, 20210125);
    c->cmo_curdate = 20210225;
    ASSERT_EQ(deal.trapped([&] { cm_signal_crossover(c); }), 0) << deal.msg();
    EXPECT_EQ(c->cmo_crossover_date, 20210125);
}

} // namespace
