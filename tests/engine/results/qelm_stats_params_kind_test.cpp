// The statistics parameters of a tranche carry the tranche's kind, on
// tests/data/addexp (the thin deal with the manager fees SEN_MGT and SUB_MGT
// as pseudo tranches): a bond is kind 0, a fee's pseudo tranche kind 10
// (an expense). The kind goes out with the parameters' text, and parameters
// of an expense priced per 100 of a face compute nothing, as the expense
// itself does when it is tied to no tranche.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm_handle.h"
#include "engine/results/cmostats.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/fixture_run.h"

namespace {

void fee_tranches(QELMMISC *m) { m->qelmmisc_make_collat_tranche = 1; }

int trancheno(CMO *c, const char *name)
{
    for (int t = 1; t <= c->cmo_ntranches; t++)
        if (c->cmo_vtranches[t] && strcmp(c->cmo_vtranches[t]->t_name, name) == 0) return t;
    return -1;
}

TEST(QelmStatsParameters, TheyCarryTheTranchesKind)
{
    testsupport::FixtureDeal d("addexp", "TEST1", 0, 20200130, nullptr, nullptr, fee_tranches);
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_EQ(d.run_cpr(6.0), 0) << d.msg();
    struct Row {
        const char *name;
        int kind;
        bool priced_per_100;
    } rows[] = {
        {"A", 0, true},
        {"SEN_MGT", 10, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        const int t = trancheno(d.c, r.name);
        ASSERT_GT(t, 0);
        ASSERT_EQ(qelm_stats(d.h, t, 0.0, QELMPY_FILL_STATSPARAM, 0.0), 0) << d.msg();
        QELMSPSTR w{QELMSPSTR_WRITE, 0, nullptr};
        ASSERT_EQ(qelm_spstr(d.h, &w), 0) << d.msg();
        ASSERT_NE(w.spstr_text, nullptr);
        const std::string line = "=ENV PSEUDOTYPE " + std::to_string(r.kind) + "\n";
        EXPECT_NE(std::string(w.spstr_text).find(line), std::string::npos) << w.spstr_text;
        ASSERT_EQ(qelm_stats(d.h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_PRICE, 100.0), 0) << d.msg();
        EXPECT_EQ(d.h->qelmt_yield != 9999999.0, r.priced_per_100);
        EXPECT_EQ(d.h->qelmt_moddur != 9999999.0, r.priced_per_100);
    }
}

} // namespace
