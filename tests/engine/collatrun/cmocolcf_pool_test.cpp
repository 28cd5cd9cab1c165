// A pool's cash-flow type, payment delay and reinvestment days, as the pool
// completion sets them on every collateral line.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "support/deal_record.h"

namespace {

POOL_INFO plain_pool(int agency, int origterm)
{
    POOL_INFO p{};
    p.pi_agency = agency;
    p.pi_origterm = origterm;
    p.pi_curbal = 1000000.0;
    snprintf(p.pi_pnum, sizeof p.pi_pnum, "%s", "P1");
    return p;
}

// Years = (term + 6) / 12, bucket = (years + 4) / 5: 0-2 FIX_10YR (1), 3 FIX_15YR,
// ... 6 FIX_30YR (5), 8 FIX_40YR (7). Balloon years (b + 6) / 12: 5 BLN_5YR (8),
// 7 BLN_7YR (9), 10 BLN_10YR (39), other BLN_OTHER (41).
TEST(CashflowType, FixedRateTermsAndBalloonYears)
{
    struct Row {
        int term, balloon, nocheck, want;
    };
    const Row rows[] = {
        {360, 0, 0, 5}, {300, 0, 0, 4}, {240, 0, 0, 3}, {480, 0, 0, 7}, {120, 0, 0, 1},
        {60, 0, 1, 1},  {354, 0, 1, 5}, {360, 84, 0, 9}, {360, 66, 0, 41}, {360, 114, 0, 39},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.term * 1000 + r.balloon);
        testsupport::OneRecordDeal d("X");
        POOL_INFO p = plain_pool(1, r.term);
        p.pi_balloon = r.balloon;
        ASSERT_EQ(d.trapped([&] { cm_fill_cftype(d.cmop, &p, r.nocheck, 1); }), 0) << d.msg();
        EXPECT_EQ(p.pi_cftype, r.want);
    }
}

TEST(CashflowType, UnknownTermIsAnErrorUnlessPaidDown)
{
    for (int term : {60, 354}) {
        testsupport::OneRecordDeal d("X");
        POOL_INFO p = plain_pool(1, term);
        p.pi_cftype = 17;
        EXPECT_NE(d.trapped([&] { cm_fill_cftype(d.cmop, &p, 0, 1); }), 0);
        const std::string want = "Pool# P1 in deal " + std::string(d.cmop->cmo_dealname) + " has an unknown cashflow type (pi_cftype). Original term = " +
                                 std::to_string(term) + " months The NO_CHECK keyword overrides this error check.";
        EXPECT_EQ(d.msg().rfind(want, 0), 0u) << d.msg();
        p.pi_curbal = 0.0; // a paid-down pool keeps its type
        EXPECT_EQ(d.trapped([&] { cm_fill_cftype(d.cmop, &p, 0, 1); }), 0);
        EXPECT_EQ(p.pi_cftype, 17);
    }
}

// Delay days by agency: GNMA 45 with a pool (46 without), GNM2 50, FNMA and
// the others 55; FHLMC by settlement type 0 45, 1 75, 2 45, 3 50.
TEST(PoolDelay, ByAgencyAndSettlementType)
{
    struct Row {
        int agency;
        unsigned char settltype;
        bool with_pool;
        int want;
    };
    const Row rows[] = {{0, 0, true, 45}, {0, 0, false, 46}, {7, 0, true, 50}, {1, 0, true, 55}, {27, 0, true, 45},
                        {2, 0, true, 45}, {2, 1, true, 75},  {2, 2, true, 45}, {2, 3, true, 50}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.agency * 10 + r.settltype);
        testsupport::OneRecordDeal d("X");
        d.cmop->cmo_settltype = r.settltype;
        d.cmop->cmo_master_agency = (unsigned char)r.agency;
        POOL_INFO p = plain_pool(r.agency, 360);
        int got = -1;
        ASSERT_EQ(d.trapped([&] { got = cm_pool_delay_days(d.cmop, r.with_pool ? &p : nullptr); }), 0) << d.msg();
        EXPECT_EQ(got, r.want);
    }
}

// The cash day by agency (FNMA 26, FHLMC 16, GNMA 20, GNM2 30), and no wait
// for a deal that does not reinvest pool cash or gives its days.
TEST(PoolReinvestment, CashDayAndDaysGivenByTheDeal)
{
    for (const auto &[agency, day] : {std::pair{1, 26}, std::pair{2, 16}, std::pair{0, 20}, std::pair{7, 30}, std::pair{5, 1}}) {
        POOL_INFO p = plain_pool(agency, 360);
        EXPECT_EQ(cm_pool_dd_receives_cash(&p), day) << agency;
    }
    testsupport::OneRecordDeal d("X");
    POOL_INFO p = plain_pool(1, 360);
    d.cmop->cmo_cf_reinvestment_state = 1;
    EXPECT_EQ(cm_pool_ndays_reinv_pool1(d.cmop, &p, 26, 0), 0);
    d.cmop->cmo_cf_reinvestment_state = 2;
    d.cmop->cmo_cf_reinv_ndays = 11; // CF_REINV_NDAYS 10
    EXPECT_EQ(cm_pool_ndays_reinv_pool1(d.cmop, &p, 26, 0), 10);
}

} // namespace
