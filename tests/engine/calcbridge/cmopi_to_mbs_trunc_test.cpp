// TRUNCATE_FIRST_PAYMENT FROM a date: the pool earns only the share of its
// first loan period that falls after the date (interest, scheduled
// principal and prepayment alike), the later periods are whole. The deal
// of tests/data/truncfirst/ at issue against its expected_figures.py at 6 %
// and 0 % CPR; the pool's flows as the host's pool callback receives them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixture_run.h"
#include "support/pool_rows.h"

namespace {

struct Row {
    double prin, intr, bal;
};

// The host's pool callback: a pool projected over the whole run is handed
// over once (period 0) with all its periods in the vectors (index k the
// run's period k), which hold the deal's vector length.
testsupport::PoolRows whole;
int record_whole_pool(QELM *qelmp, void *, int, double *vprinc, double *vint, double *, double *vbalance, int per)
{
    if (per != 0) return 0;
    const int n = qelmp->qelm_cmop->cmo_max_cf_vectsize;
    whole.prin.assign(vprinc, vprinc + n);
    whole.intr.assign(vint, vint + n);
    whole.bal.assign(vbalance, vbalance + n);
    return 0;
}

std::vector<Row> read_rows(const char *file)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/truncfirst/" + file);
    std::vector<Row> rows;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind;
        int k = 0;
        Row r{};
        if (ls >> kind >> k >> r.prin >> r.intr >> r.bal && kind == "pool") rows.push_back(r);
    }
    return rows;
}

TEST(FirstPaymentTruncation, PoolEarnsItsShareOfTheFirstLoanPeriod)
{
    const struct {
        const char *file;
        double cpr;
    } cases[] = {{"figures_cpr6.txt", 6.0}, {"figures_cpr0.txt", 0.0}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Row> want = read_rows(c.file);
        ASSERT_EQ(want.size(), 6u);
        testsupport::FixtureDeal d("truncfirst", "TEST1", 0, 20200130);
        ASSERT_NE(d.h, nullptr) << d.open_msg();
        whole = {};
        qelm_get_collat_cf(d.h, record_whole_pool, nullptr);
        const int rc = d.run_cpr(c.cpr);
        qelm_get_collat_cf(d.h, nullptr, nullptr);
        ASSERT_EQ(rc, 0) << d.msg();
        const testsupport::PoolRows &got = whole;
        ASSERT_GT(got.prin.size(), want.size());
        for (size_t k = 0; k < want.size(); k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            EXPECT_NEAR(got.prin[k + 1], want[k].prin, 0.01);
            EXPECT_NEAR(got.intr[k + 1], want[k].intr, 0.01);
            EXPECT_NEAR(got.bal[k + 1], want[k].bal, 0.01);
        }
    }
}

} // namespace
