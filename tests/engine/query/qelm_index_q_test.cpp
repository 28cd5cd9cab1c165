// Index and speed queries through the call interface: index names by
// number (the two fixed names, an outsourced handle's slot, an empty slot),
// historical index values with the codes the interface gives instead of a
// value, and the speed measurement's refusals and its start balances. The
// index deal reads tests/data/idx/deal1.idx (LIBOR_1MO under subnames A to
// D, its window 2023-01 to 2023-06 for A).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/reftab/idx_deal.h"
#include "engine/runtime/cmoerr.h"
#include "support/tempdir.h"

namespace {

using idxtest::FixedToday;
using idxtest::IdxDeal;
using idxtest::kLibor1;
using testsupport::TempDir;

struct IndexHost {
    FixedToday today;
    TempDir dir;
    std::unique_ptr<IdxDeal> d;
    QELM handle{};
    OUTSRC_FCNS table{};
    IndexHost()
    {
        dir.write("deal1.idx", idxtest::fixture_text("deal1.idx"));
        d = std::make_unique<IdxDeal>(dir, 0);
        EXPECT_EQ(d->read(), 0) << d->msg();
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = d->cmop;
        handle.qelm_return_if_error = 1;
    }
    std::string msg() const { return cm_cmoerrp(d->cmop)->cmoerr_msgbuf; }
    bool failed() const { return cm_cmoerrp(d->cmop)->cmoerr_errflag != 0; }
};

void host_index_name(QELM *, int indexno, int, const char **resultp)
{
    *resultp = indexno == 7 ? "HOST_SEVEN" : "HOST_OTHER";
}

TEST(QelmIndexName, FixedNamesOutsourcingAndTheDealsNames)
{
    IndexHost host;
    EXPECT_STREQ(qelm_index_name(&host.handle, -1, 0), "STEPUP");
    EXPECT_STREQ(qelm_index_name(&host.handle, -999, 1), "DUMMY");
    const char *name = qelm_index_name(&host.handle, kLibor1, 0);
    ASSERT_NE(name, nullptr) << host.msg();
    EXPECT_STREQ(name, "LIBOR_1MO");
    // An outsourced handle asks its slot; an empty slot fails.
    host.handle.qelm_outsrcp = &host.table;
    host.handle.qelm_use_outsrc = 1;
    EXPECT_EQ(qelm_index_name(&host.handle, 7, 0), nullptr);
    EXPECT_EQ(host.msg(), "OUTSRC function is null in qelm_index_name");
    host.table.outsrc_fcns[OUTSRC_QELM_INDEX_NAME] =
        reinterpret_cast<QELM_HOOK_FCN>(reinterpret_cast<void (*)(void)>(host_index_name));
    EXPECT_STREQ(qelm_index_name(&host.handle, 7, 0), "HOST_SEVEN");
    host.handle.qelm_outsrcp = nullptr;
}

TEST(QelmGetIdxVal, ValuesAndCodes)
{
    IndexHost host;
    const std::string long30(30, 'A');
    const struct {
        const char *name;
        int k;
        const char *subname;
        long date;
        int strict;
        double want;
    } rows[] = {
        {"value", kLibor1, "A", 20230315, 0, 1.20},
        {"lower-case sub-index", kLibor1, "a", 20230315, 1, 1.20},
        {"out of range", 400, nullptr, 20230301, 0, -1001.0},
        {"not used", 2, nullptr, 20230301, 0, -1001.0},
        {"30-character sub-index", kLibor1, long30.c_str(), 20230301, 0, -1003.0},
        {"strict, unknown sub-index", kLibor1, "ZZ", 20230301, 1, -1003.0},
        {"before the history", kLibor1, "A", 20221215, 0, -1005.0},
        {"a month after the last", kLibor1, "A", 20230715, 0, -1006.0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_DOUBLE_EQ(qelm_get_idx_val(&host.handle, row.k, row.subname, row.date, row.strict), row.want);
        EXPECT_FALSE(host.failed()) << host.msg();
    }
    // Closed to outsourcing.
    host.handle.qelm_use_outsrc = 1;
    EXPECT_DOUBLE_EQ(qelm_get_idx_val(&host.handle, kLibor1, "A", 20230315, 0), 0.0);
    EXPECT_EQ(host.msg(), "OUTSRC_FCNS: this Norva function (qelm_get_idx_val) is presently not outsourced");
}

TEST(QelmPrepaySpeed, RefusalsAndStartBalances)
{
    IndexHost host;
    // No months: the marker at once, nothing touched.
    POOL_INFO pools[2]{};
    pools[0].pi_nextp = &pools[1];
    pools[0].pi_origbal = 1000.0;
    pools[0].pi_factors[0] = 0.8;
    pools[0].pi_factors[1] = 0.9;
    pools[1].pi_origbal = 0.0;
    pools[1].pi_factors[0] = 250.0;
    pools[1].pi_factors[1] = 0.5;
    pools[0].pi_curbal = pools[1].pi_curbal = -1.0;
    EXPECT_DOUBLE_EQ(qelm_prepay_speed(&host.handle, QELMSPDT_CPR, 0, pools), 9999999.0);
    EXPECT_DOUBLE_EQ(pools[0].pi_curbal, -1.0);
    // A unit outside SMM .. CPP is refused by the call itself.
    EXPECT_DOUBLE_EQ(qelm_prepay_speed(&host.handle, 20, 3, pools), 0.0);
    EXPECT_EQ(host.msg(), "QELM_PREPAY_SPEED: speed_type not supported!");
    // CPY and CPP pass the call's check and are refused by the solver as
    // its codes 8 and 9; the start balances are the balances at the
    // earlier factor.
    for (int type : {18, 19}) {
        SCOPED_TRACE(type);
        EXPECT_DOUBLE_EQ(qelm_prepay_speed(&host.handle, type, 3, pools), 0.0);
        EXPECT_EQ(host.msg(), "CM_CALC_POOLS_PREP_RATE:  only SMM/CPR/PSA prepay speeds are supported (" +
                                  std::to_string(type - 10) + ")");
    }
    EXPECT_DOUBLE_EQ(pools[0].pi_curbal, 900.0);
    EXPECT_DOUBLE_EQ(pools[1].pi_curbal, 0.0);
    // A child handle is refused.
    QELM parent{};
    host.handle.qelm_parent_qelmp = &parent;
    EXPECT_DOUBLE_EQ(qelm_prepay_speed(&host.handle, QELMSPDT_CPR, 3, pools), 0.0);
    EXPECT_EQ(host.msg(), "QELM_PREPAY_SPEED: attempt to use \"rump\" qelm;  may only use topmost deal qelm.");
    host.handle.qelm_parent_qelmp = nullptr;
}

} // namespace
