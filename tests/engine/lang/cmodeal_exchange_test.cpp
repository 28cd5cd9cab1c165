// A deal with an exchange opened end to end: TESTX (tests/data/thinx) is the
// thin deal TEST1 with an EXCHANGE tranche X of 6,000,000 and the record
// DEFINE EXCHANGE "X" = "A" (X may be given for A, one for one).
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "support/countdown_alloc.h"

namespace {

const std::string kXDirs = std::string(TEST_DATA_DIR) + "/thinx/cdi " + TEST_DATA_DIR + "/thinx/cdu";

std::string why(const QELMMISC &m)
{
    std::string s;
    for (const char *p : m.qelmmisc_errmsg) s += std::string(p ? p : "<null>") + " | ";
    return s;
}

void free_messages(QELMMISC &m)
{
    for (char *&p : m.qelmmisc_errmsg)
        if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
    if (m.qelmmisc_err_file) norvasys_free(m.qelmmisc_err_file, 0, nullptr, nullptr), m.qelmmisc_err_file = nullptr;
}

// In modes 1 (the June update: A and X at 6,000,000 x 0.916666666666667 =
// 5,500,000) and 0 (at issue), the deal's exchange vector holds the one
// exchange and the exchange tranche keeps its own balance.
TEST(ExchangeDeal, OpensWithItsExchangeInModes1And0)
{
    struct Row {
        int mode;
        double bal_x;
    };
    for (const Row &r : {Row{1, 5500000.0}, Row{0, 6000000.0}}) {
        SCOPED_TRACE(r.mode);
        testsupport::CountdownAlloc count;
        {
            QELMMISC misc{};
            qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
            QELM *h = qelm_deal(&misc, kXDirs.c_str(), "TESTX", r.mode, 20200630, 0, 0, nullptr, nullptr);
            ASSERT_NE(h, nullptr) << why(misc);
            CMO *c = h->qelm_cmop;
            ASSERT_EQ(c->cmo_ntranches, 3);
            const TRANCHE *x = c->cmo_vtranches[3];
            EXPECT_STREQ(x->t_name, "X");
            EXPECT_EQ(x->t_kind, TRANCHE_KIND_EXCHANGE);
            ASSERT_NE(c->cmo_v_exchanges, nullptr);
            ASSERT_NE(c->cmo_v_exchanges[0], nullptr);
            EXPECT_EQ(c->cmo_v_exchanges[0], c->cmo_exchanges);
            EXPECT_EQ(c->cmo_v_exchanges[1], nullptr);
            EXPECT_EQ(c->cmo_exchanges->eg_given[0], 3);
            EXPECT_EQ(c->cmo_exchanges->eg_received[0], 1);
            EXPECT_NEAR(x->t_bal, r.bal_x, 0.01);
            qelm_free(&h);
            free_messages(misc);
        }
        EXPECT_EQ(count.outstanding(), 0);
    }
}

} // namespace
