// The ABS summary item lookup and the deal user string line of the update
// file's liability section, on the thin deal TEST1.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/records/cmoabsi.h"
#include "support/thin_open.h"

namespace {

std::string userstr_text(QELM *h)
{
    FILE *fp = tmpfile();
    EXPECT_EQ(qelm_prt_deal_userstr(h, fp, nullptr, nullptr), 0);
    std::string out;
    rewind(fp);
    for (int c; (c = fgetc(fp)) != EOF;) out += (char)c;
    fclose(fp);
    return out;
}

TEST(WcduBlocks, AbsSummaryItemsAndTheDealUserString)
{
    testsupport::ThinDealOpen open;
    ASSERT_NE(open.h, nullptr);
    CMO *cmop = open.h->qelm_cmop;
    // Item 184 of tranche 1: found without a value only when none is asked for.
    ABS_SUMMARY_INFO *ap = cmo_add_absi_link(cmop, 184, 1, -1, nullptr, nullptr);
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(qelm_find_abs_summary_info(open.h, nullptr, 184, 1, 0), ap);
    EXPECT_EQ(qelm_find_abs_summary_info(open.h, nullptr, 184, 1, 1), nullptr);
    ap->absi_value.d = 1234.5;
    ap->absi_has_value = 1;
    EXPECT_EQ(qelm_find_abs_summary_info(open.h, nullptr, 184, 1, 1), ap);
    EXPECT_EQ(qelm_find_abs_summary_info(open.h, nullptr, 184, 2, 0), nullptr);

    EXPECT_EQ(userstr_text(open.h), "");
    char *saved = cmop->cmo_deal_userstr;
    char text[] = "HOST TEXT";
    cmop->cmo_deal_userstr = text;
    EXPECT_EQ(userstr_text(open.h), "!\nDEAL_USERSTR \"HOST TEXT\"\n!\n");
    cmop->cmo_deal_userstr = saved;
}

TEST(WcduBlocksDeath, ABadHandleEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QELM zeroed{};
    EXPECT_EXIT(
        {
            dup2(2, 1);
            qelm_find_abs_summary_info(&zeroed, nullptr, 184, 1, 1);
        },
        ::testing::ExitedWithCode(1), "QELM_FIND_ABS_SUMMARY_INFO: bad qelmp");
}

} // namespace
