// The pool-data connection: creation, the resets, the message rule and
// the release.
#include <gtest/gtest.h>

#include <string>

#include "pooldata/pool_conn.h"
#include "support/countdown_alloc.h"
#include "sys/commutil_mem.h"

namespace {

TEST(PoolConn, CreatedResetAndReleased)
{
    testsupport::CountdownAlloc alloc;
    MPL *m = pool_init_conn(nullptr);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->mpl_n_factors, 60);
    EXPECT_EQ(m->mpl_actfactor, 8888888.0);
    pool_clean_mpl_all(m);
    EXPECT_EQ(m->mpl_wala, 999);
    EXPECT_EQ(m->mpl_wala_fix, 999);
    EXPECT_EQ(m->mpl_force_index, -1);
    EXPECT_EQ(m->mpl_intpmt, -1e29);
    EXPECT_EQ(m->mpl_servfee_amt, -999.0);
    EXPECT_EQ(m->mpl_curwala, 999);
    EXPECT_EQ(m->mpl_nmon2nextpay, -999);
    EXPECT_EQ(m->mpl_ovr_fileno, -1);
    pool_mpl_set_datadir(m, std::string(1024, 'd').c_str());
    EXPECT_EQ(m->mpl_datadir_owned, 1);
    pool_mpl_set_datadir(m, "/data");
    EXPECT_STREQ(m->mpl_datadir, "/data");
    EXPECT_EQ(m->mpl_datadir_owned, 0);
    pool_fini_conn(&m);
    EXPECT_EQ(m, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(PoolConn, SuppliedRecordKeepsItsFields)
{
    MPL rec{};
    rec.mpl_source = 31;
    rec.mpl_agency = 7;
    MPL *m = pool_init_conn(&rec);
    ASSERT_EQ(m, &rec);
    EXPECT_EQ(m->mpl_source, 31);
    EXPECT_EQ(m->mpl_agency, 7);
    EXPECT_NE(m->mpl_msg, nullptr);
    MPL *none = nullptr;
    pool_fini_conn(&none); // a cleared reference is no error
    // The release frees the record too: hand it a heap copy of the caller's.
    auto *heap = (MPL *)norvasys_sizemalloc_exact(sizeof(MPL), nullptr, nullptr);
    *heap = rec;
    pool_fini_conn(&heap);
}

TEST(PoolConn, MessagesNeverOverflowAndErrorsReplaceAFullBuffer)
{
    MPL *m = pool_init_conn(nullptr);
    const std::string chunk(999, 'x');
    for (int i = 0; i < 5; i++) pool_mpl_msg(m, chunk.c_str()); // 4,995 characters
    EXPECT_EQ(std::string(m->mpl_msg).size(), 4995u);
    pool_mpl_msg(m, "more text");
    EXPECT_EQ(std::string(m->mpl_msg).size(), 4995u);
    pool_mpl_msg(m, "ERROR: pool not found");
    EXPECT_STREQ(m->mpl_msg, "ERROR: pool not found");
    pool_fini_conn(&m);
}

} // namespace
