// The per-tranche update records that the update-file writer builds for
// the host's INSTRUCT callback (qelm_get_itrup), on the thin deal TEST1.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/load/cmowrmem.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/thin_open.h"
#include "tests/support/deal_trap.h"

namespace {

int chain_length(const INSTRUCT_TRBLKU_INFO *p)
{
    int n = 0;
    for (const INSTRUCT_BLKU_INFO *b = p->itru_blkup; b; b = b->ibu_nextp) n++;
    return n;
}

TEST(WcduItrup, OneRecordPerTrancheWithItsBlocks)
{
    testsupport::ThinDealOpen open;
    ASSERT_NE(open.h, nullptr);
    CMO *cmop = open.h->qelm_cmop;
    TRANCHE *b = cmo_trancheno_p(cmop, 2);
    ASSERT_NE(b, nullptr);
    ASSERT_EQ(b->t_nblocks, 1);
    INSTRUCT_TRBLKU_INFO *list = nullptr;
    INSTRUCT_TRBLKU_INFO *a1 = nullptr, *a2 = nullptr, *b1 = nullptr;
    const int16_t saved = b->t_nblocks;
    ASSERT_EQ(run_trapped(cmop, [&] {
                  a1 = qelm_get_itrup(open.h, 1, &list);
                  a2 = qelm_get_itrup(open.h, 1, &list);
                  // The record of a tranche of three blocks has three block records.
                  b->t_nblocks = 3;
                  b1 = qelm_get_itrup(open.h, 2, &list);
              }),
              0)
        << open.msg();
    b->t_nblocks = saved;
    EXPECT_EQ(a1, a2);
    EXPECT_NE(a1, b1);
    EXPECT_STREQ(a1->itru_name, "A");
    EXPECT_STREQ(b1->itru_name, "B");
    EXPECT_EQ(a1->itru_pseudo_type, 0);
    EXPECT_EQ(chain_length(a1), 1);
    EXPECT_EQ(chain_length(b1), 3);
    EXPECT_EQ(list, b1); // new records go to the front
    EXPECT_EQ(b1->itru_nextp, a1);
    EXPECT_EQ(a1->itru_nextp, nullptr);
    cm_free_itrup(cmop, &list);
    EXPECT_EQ(list, nullptr);
}

} // namespace
