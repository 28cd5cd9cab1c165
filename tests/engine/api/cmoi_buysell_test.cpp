// The checks of the host's buy and sell calls on the two-group deal
// (tests/data/twogroup: collecting groups 1 and 2). The trades themselves
// belong to the rule interpreter, not built yet: a call that passes the
// checks reaches its "not yet supported" placeholder.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/api/cmoi_colledit.h"
#include "support/edit_deal.h"

namespace {

using testsupport::EditDeal;

class BuySell : public ::testing::Test {
protected:
    EditDeal d{"twogroup", "TEST2G", 0, 20200130};
    int dummy_fcn = 0;
    void SetUp() override
    {
        ASSERT_NE(d.h, nullptr) << d.msg();
        // Inside the one-period callback of the current period, payment to payment.
        d.c()->cmo_in_info_1period_fcn = 1;
        d.c()->cmo_info_1period_date = d.c()->cmo_curdate;
        d.c()->cmo_pmt_to_pmt_prepay_fcn = &dummy_fcn;
    }
    void TearDown() override
    {
        d.c()->cmo_in_info_1period_fcn = 0;
        d.c()->cmo_pmt_to_pmt_prepay_fcn = nullptr;
    }
    template <class F>
    std::string raised(F &&f)
    {
        CmoTrap trap(d.c());
        try {
            f();
            trap.end();
            return "";
        } catch (const norva::CmoJump &) {
            trap.restore();
            return d.text();
        }
    }
};

TEST_F(BuySell, Refusals)
{
    RBC_INFO hold{};
    hold.rbc_pip_type = RBC_HOLD;
    RBC_INFO fresh{};
    fresh.rbc_pip_type = RBC_PIP_NEW;
    CMO *c = d.c();
    struct Row {
        const char *what;
        std::function<void()> call;
        std::string msg;
    } rows[] = {
        {"sale type 2", [&] { cmoi_sell_collat(c, &fresh, 2, 0, 0); },
         "QELM_SELL_COLLAT supports only SELLTO_COLL and SELLTO_COLL_PRINC_AMT sell_collat_type "},
        {"group 0 is no ground group here", [&] { cmoi_buy_collat(c, &fresh, 0, 0, 100.0); },
         "QELM_BUY_COLLAT fund_from_groupno 0 is not a ground group  "},
        {"fund-from type -1", [&] { cmoi_buy_collat(c, &fresh, -1, 1, 100.0); },
         "QELM_BUY_COLLAT incorrect fund_from_type -1"},
        {"all held with an amount", [&] { cmoi_buy_collat(c, &hold, 3, 1, 100.0); },
         "QELM_BUY_COLLAT with all RBC_HOLD: buy_collat_amt (100.000000) should be 0"},
        // A buy of 0 with an all-held list passes the call's checks; the
        // list's own check refuses a record the library did not make.
        {"all held, amount 0", [&] { cmoi_buy_collat(c, &hold, 3, 1, 0.0); },
         "QELM_BUY_COLLAT should use RBC_INFO structure created by qelm_make_struct()"},
        // The sale list refuses a record without a pool before it sells anything.
        {"sale type 1", [&] { cmoi_sell_collat(c, &fresh, SELLTO_COLL_PRINC_AMT, 0, 0); },
         "QELM_SELL_COLLAT: NULL as rbc_pip in RBC_INFO not allowed for the given rbc_pip_type"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(raised(r.call), r.msg);
    }
    EXPECT_EQ(c->cmo_buy_collat_totals[0], 0.0);
}

TEST_F(BuySell, OnlyInsideTheCallbackOfAPaymentToPaymentRun)
{
    CMO *c = d.c();
    RBC_INFO fresh{};
    c->cmo_info_1period_date = c->cmo_curdate + 1;
    EXPECT_EQ(raised([&] { cmoi_buy_collat(c, &fresh, 0, 1, 0.0); }),
              "QELM_BUY_COLLAT could be called only within qelm_info_1period_fcn() ");
    c->cmo_info_1period_date = c->cmo_curdate;
    c->cmo_pmt_to_pmt_prepay_fcn = nullptr;
    EXPECT_EQ(raised([&] { cmoi_sell_collat(c, &fresh, 0, 0, 0); }),
              "QELM_SELL_COLLAT could be called only in pmt-to-pmt mode. For timeseries mode set "
              "qelm_cashflows_force_conv2pmt flag ");
    // After the host's last buying date.
    c->cmo_pmt_to_pmt_prepay_fcn = &dummy_fcn;
    c->cmo_buy_collat_end_date = 20200101;
    c->cmo_curdate = 20200225;
    c->cmo_info_1period_date = 20200225;
    EXPECT_EQ(raised([&] { cmoi_buy_collat(c, &fresh, 0, 1, 0.0); }),
              "QELM_BUY_COLLAT should not be called after qelm_buy_collat_end_date 20200101");
}

} // namespace
