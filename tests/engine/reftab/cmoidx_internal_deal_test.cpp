// Index histories kept in the update files (DEFINE IDXFILE
// USE_INTERNAL_IDX_INFO), through a deal opened from its update: the
// floating deal of tests/data/thinflt with A paying LIBOR_1MO("X") + 0.5
// and B LIBOR_1MO("Y") + 1.0, and an update of June 2020 whose
// INTERNAL_IDX_INFO section carries X alone (May 2020 1.85, June 1.9).
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "support/thin_variant.h"

namespace {

std::string internal_cdi()
{
    std::string cdi = testsupport::slurp(std::string(TEST_DATA_DIR) + "/thinflt/cdi/test1.cdi");
    cdi = testsupport::with_line(cdi, "! SETTLEMENT DATE: 20200130\n",
                                 "! SETTLEMENT DATE: 20200130\nDEFINE IDXFILE USE_INTERNAL_IDX_INFO\n");
    cdi = testsupport::with_line(cdi, "1 * LIBOR_1MO + 1.0", "1 * LIBOR_1MO(\"Y\") + 1.0");
    cdi = testsupport::with_line(
        cdi, "   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n",
        "   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225  FLOAT\n"
        "1 * LIBOR_1MO(\"X\") + 0.5\n20200101 0 5.5 5.0\n9999\n");
    return cdi;
}

std::string internal_cdu()
{
    return testsupport::with_line(testsupport::thin_text("cdu/2006/test1.cdu"), "! COLLATERAL\n",
                                  " INTERNAL_IDX_INFO\n"
                                  "    LIBOR_1MO(\"X\") ASOF 20200601 [2] 1.9 1.85\n"
                                  "!\n! COLLATERAL\n");
}

// A subname the sections do not carry has no history of its own: asked
// for exactly, it answers that it had no column (-1004); X reads the
// update's values. The date asked is a payment date: it is moved back by
// the deal's index lag (one month) to the month whose value it reads.
TEST(InternalIndexDeal, ASubnameTheSectionsLeaveOutHasNoColumnOfItsOwn)
{
    testsupport::ThinVariant v(internal_cdi(), internal_cdu());
    ASSERT_NE(v.h, nullptr) << v.msg();
    EXPECT_DOUBLE_EQ(qelm_get_idx_val(v.h, 0, "X", 20200701, 1), 1.9);
    EXPECT_DOUBLE_EQ(qelm_get_idx_val(v.h, 0, "X", 20200601, 1), 1.85);
    EXPECT_DOUBLE_EQ(qelm_get_idx_val(v.h, 0, "Y", 20200601, 1), -1004.0);
}

} // namespace
