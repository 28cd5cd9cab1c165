// The thin floating deal (tests/data/thinflt/) with B's coupon written as a
// formula on a DYNAMIC variable that reads LIBOR_1MO: DEFINE DYNAMIC
// SLIPPERY #BCPN = LIBOR_1MO + 1.0, B: FLOAT COUPON_FORMULA (#BCPN). The
// variable's index is B's index, as if the coupon had named it: a run
// asked for B alone keeps the host's index callback. With the host's
// LIBOR_1MO flat at 3 the coupon after the first period is 4.0, inside the
// written floater's ceiling and periodic cap, so B's flows are those of
// tests/data/thinflt/expected_figures.py --index 3 (figures_flat3_cpr6.txt).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "support/fileio.h"
#include "support/thin_variant.h"

namespace {

void flat_index(QELM *qelmp, int index_no)
{
    double v[1] = {3.0}; // one rate: the forecast of every period
    qelm_index_set(qelmp, index_no, 1, v);
}

struct Flow {
    double interest = 0, principal = 0, balance = 0;
};

std::vector<Flow> b_figures()
{
    std::vector<Flow> rows;
    std::ifstream in(std::string(TEST_DATA_DIR) + "/thinflt/figures_flat3_cpr6.txt");
    EXPECT_TRUE(in.good());
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        std::string kind, name;
        int k = 0;
        long date = 0;
        Flow f;
        ls >> kind >> name >> k >> date >> f.interest >> f.principal >> f.balance;
        if (kind == "flow" && name == "B") rows.push_back(f);
    }
    return rows;
}

std::string dynamic_coupon_deal()
{
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinflt/cdi/test1.cdi");
    cdi = testsupport::with_line(cdi, "FLOAT\n1 * LIBOR_1MO + 1.0\n20200101 0 5.5 5.0\n9999\n",
                                 "FLOAT COUPON_FORMULA (#BCPN)\n");
    return testsupport::with_line(cdi, "! ISSUER", "DEFINE DYNAMIC SLIPPERY #BCPN = LIBOR_1MO + 1.0\n! ISSUER");
}

TEST(DynamicVariableInIndexZone, TheVariablesIndexIsTheCouponsIndex)
{
    const std::vector<Flow> fig = b_figures();
    ASSERT_EQ(fig.size(), 360u);
    struct Row {
        const char *what;
        int storage;
    } rows[] = {
        {"B alone", 2},
        {"every tranche", QELMCFS_MEMSTORE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::ThinVariant deal(dynamic_coupon_deal(), "", {}, 0, 20200130);
        ASSERT_NE(deal.h, nullptr) << deal.msg();
        QELM *h = deal.h;
        h->qelm_return_if_error = 1;
        CMO *c = h->qelm_cmop;
        double v[2] = {0.0, 6.0};
        qelm_cashflows(h, 0, QELMSPDT_CPR, 1, v, nullptr, flat_index, r.storage, nullptr);
        ASSERT_EQ(cm_cmoerrp(c)->cmoerr_errflag, 0) << cm_cmoerrp(c)->cmoerr_msgbuf;
        for (int k = 0; k < 360; k++) {
            SCOPED_TRACE("period " + std::to_string(k + 1));
            cm_read_tranche_extended(c, 2, c->cmo_first_curper + k, 0, 1.0); // B
            const double *o = c->cmo_dskiot;
            EXPECT_NEAR(o[1], fig[(size_t)k].interest, 0.01);
            EXPECT_NEAR(o[0], fig[(size_t)k].principal, 0.01);
            EXPECT_NEAR(o[3], fig[(size_t)k].balance, 0.01);
            if (testing::Test::HasFailure()) return;
        }
    }
}

// A declaration that fails after its formula met an index (its REDUCE_WHEN
// formula does not parse): the open stops with the reader's message, and
// what the declaration collected goes with it.
TEST(DynamicVariableInIndexZone, AFailedDeclarationStopsTheOpen)
{
    std::string cdi = testsupport::with_line(dynamic_coupon_deal(), "#BCPN = LIBOR_1MO + 1.0", "#BCPN = LIBOR_1MO + 1.0; REDUCE_WHEN )");
    testsupport::ThinVariant deal(cdi, "", {}, 0, 20200130);
    EXPECT_EQ(deal.h, nullptr);
    EXPECT_NE(deal.msg().find("Expecting a number, symbolname, or function"), std::string::npos)
        << deal.msg();
}

} // namespace
