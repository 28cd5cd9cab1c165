// Helper structures made and released by the library: the options block
// by name, the refusals of bad codes and of blocks the library did not make.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "support/countdown_alloc.h"

namespace {

TEST(QelmStruct, OptionsBlockByModeName)
{
    const struct {
        const char *name;
        int mode;
    } rows[] = {{nullptr, QELMMISC_SETUP_MINIMAL}, {"typical", QELMMISC_SETUP_TYPICAL}, {"", QELMMISC_SETUP_NONE}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name ? r.name : "(null)");
        const char *err = "unset";
        void *p = qelm_make_struct(nullptr, 0, r.name, &err);
        ASSERT_NE(p, nullptr) << err;
        EXPECT_EQ(err, nullptr);
        QELMMISC *miscp = (QELMMISC *)p;
        EXPECT_EQ(miscp->qelmmisc_selfp, miscp);
        EXPECT_EQ(miscp->qelmmisc_setup_mode, r.mode);
        EXPECT_EQ(qelm_free_struct(nullptr, 0, &p), 0);
        EXPECT_EQ(p, nullptr);
    }
    const char *err = nullptr;
    EXPECT_EQ(qelm_make_struct(nullptr, 0, "FULL", &err), nullptr);
    EXPECT_STREQ(err, "QELM_MAKE_STRUCT: Incorrect parameter ");
}

TEST(QelmStruct, RefusedCodesAndForeignBlocks)
{
    const char *err = nullptr;
    EXPECT_EQ(qelm_make_struct(nullptr, 4, nullptr, &err), nullptr);
    EXPECT_STREQ(err, "QELM_MAKE_STRUCT: Pointer to valid QELM structure required.");
    EXPECT_EQ(qelm_make_struct(nullptr, 31, nullptr, &err), nullptr);
    EXPECT_STREQ(err, "QELM_MAKE_STRUCT: Pointer to valid QELM structure required.");

    void *none = nullptr;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &none), 0);
    EXPECT_EQ(qelm_free_struct(nullptr, 0, nullptr), 0);
    void *made = qelm_make_struct(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(qelm_free_struct(nullptr, 31, &made), 1);
    // A plain copy of a prepared block, and a block the host set up in place,
    // carry no self pointer of their own: nothing is freed.
    QELMMISC copy;
    memcpy(&copy, made, sizeof copy);
    void *copyp = &copy;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &copyp), 2);
    EXPECT_EQ(copyp, &copy);
    QELMMISC in_place{};
    qelm_setup_qelmmiscp(&in_place, QELMMISC_SETUP_MINIMAL);
    void *in_placep = &in_place;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &in_placep), 2);
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &made), 0);
}

// A prepared block set up again after a failed open: the texts the open
// left are the library's and are released before the block is cleared.
TEST(QelmStruct, SettingUpAUsedBlockAgainReleasesItsTexts)
{
    testsupport::CountdownAlloc alloc;
    QELMMISC *miscp = (QELMMISC *)qelm_make_struct(nullptr, 0, "TYPICAL", nullptr);
    ASSERT_NE(miscp, nullptr);
    const long block_only = alloc.outstanding();
    ASSERT_EQ(qelm_deal(miscp, "a b", "TEST1", 1, 20200630, 0, 0, nullptr, nullptr), nullptr);
    ASSERT_STREQ(miscp->qelmmisc_errmsg[0], "CDI file not found");
    ASSERT_GT(alloc.outstanding(), block_only);
    EXPECT_EQ(qelm_setup_qelmmiscp(miscp, QELMMISC_SETUP_MINIMAL), miscp);
    EXPECT_EQ(miscp->qelmmisc_selfp, miscp);
    EXPECT_EQ(miscp->qelmmisc_setup_mode, QELMMISC_SETUP_MINIMAL);
    for (char *p : miscp->qelmmisc_errmsg) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(alloc.outstanding(), block_only);
    void *p = miscp;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &p), 0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

} // namespace
