// The deal statistics requests (codes 72, 124 and 169): the list each
// chooses, a name looked up or appended (8888888.0, not set), the ADVANCED
// lists and the refusals; first on the thin deal with DEALSTATS records in
// its base and update files, then on lists put together by hand.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/runtime/cmo.h"
#include "support/addl_block.h"
#include "support/thin_variant.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::ThinVariant;
using testsupport::thin_text;
using testsupport::with_line;

struct StatsDeal {
    ThinVariant v;
    StatsDeal(const std::string &cdi, const std::string &cdu, int mode = 1) : v(cdi, cdu, {}, mode)
    {
        if (v.h) v.h->qelm_return_if_error = 1;
    }
    QELM_ADDL_INFO &b() { return *v.h->qelm_addl_infop; }
    int ask(int code, int no, int inpval_int = 0, const char *name = nullptr)
    {
        testsupport::fresh_addl_block(b());
        b().inpval_int = inpval_int;
        b().inpval_str = const_cast<char *>(name);
        return qelm_addl_info(v.h, code, no);
    }
    const DEALSTATS *ptr() { return static_cast<const DEALSTATS *>(b().retval_ptr); }
    std::string err()
    {
        std::string m = b().retval_errmsg ? b().retval_errmsg : "(none)";
        const size_t at = m.find(", (at ");
        return at == std::string::npos ? m : m.substr(0, at);
    }
};

const std::string kBaseMark = "! CMO Block Payment Rules\n";
const std::string kBaseStats = "DEALSTATS \"WAC\" 5.5 \"WAM\" 360\n!\n! CMO Block Payment Rules\n";
const std::string kUpdateMark = "! COLLATERAL\n";
const std::string kUpdateStats = "DEALSTATS \"WAC\" 5.45\n!\n! COLLATERAL\n";

// Statistics in both files: the update's list is the most recent; the
// base list is there on request. Mode 0 reads the base file alone.
TEST(AddlInfoDealStats, BaseAndUpdateFiles)
{
    StatsDeal d(with_line(thin_text("cdi/test1.cdi"), kBaseMark, kBaseStats),
                with_line(thin_text("cdu/2006/test1.cdu"), kUpdateMark, kUpdateStats));
    ASSERT_NE(d.v.h, nullptr) << d.v.msg();
    ASSERT_EQ(d.ask(QELMADDLINFO_DEALSTATS_LATEST, 0, 0, "WAC"), 0) << d.err();
    ASSERT_NE(d.ptr(), nullptr);
    EXPECT_EQ(d.ptr()->dealstats_value, 5.45);
    ASSERT_EQ(d.ask(QELMADDLINFO_DEALSTATS_LIST, 0, 1, "WAM"), 0) << d.err();
    ASSERT_NE(d.ptr(), nullptr);
    EXPECT_EQ(d.ptr()->dealstats_value, 360.0);
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEALSTATS_INFO, 0, 0), 0) << d.err();
    ASSERT_NE(d.ptr(), nullptr);
    EXPECT_STREQ(d.ptr()->dealstats_name, "WAC");
    EXPECT_EQ(d.ptr()->dealstats_nextp, nullptr);
    EXPECT_EQ(d.b().retval_int, 0);
}

// Statistics only in the base file: code 72 falls back on the base list,
// code 124's most recent list and code 169's selector 0 only when the deal
// runs from its base file alone.
TEST(AddlInfoDealStats, BaseOnlyStatistics)
{
    for (int mode : {1, 0}) {
        SCOPED_TRACE(mode);
        StatsDeal d(with_line(thin_text("cdi/test1.cdi"), kBaseMark, kBaseStats),
                    thin_text("cdu/2006/test1.cdu"), mode);
        ASSERT_NE(d.v.h, nullptr) << d.v.msg();
        ASSERT_EQ(d.ask(QELMADDLINFO_DEALSTATS_LATEST, 0), 0) << d.err();
        ASSERT_NE(d.ptr(), nullptr);
        EXPECT_EQ(d.ptr()->dealstats_value, 5.5);
        ASSERT_EQ(d.ask(QELMADDLINFO_DEALSTATS_LIST, 0, 0), 0) << d.err();
        EXPECT_EQ(d.ptr() != nullptr, mode == 0);
        ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEALSTATS_INFO, 0, 0), 0) << d.err();
        EXPECT_EQ(d.ptr() != nullptr, mode == 0);
    }
}

// Hand-made lists on the thin deal's group 0: the add flag, the ADVANCED
// lists, the settlement date rule and the refusals.
TEST(AddlInfoDealStats, AddFlagAdvancedListsAndRefusals)
{
    StatsDeal d(thin_text("cdi/test1.cdi"), thin_text("cdu/2006/test1.cdu"));
    ASSERT_NE(d.v.h, nullptr) << d.v.msg();
    CMO *c = d.v.h->qelm_cmop;
    GROUP *g0 = c->cmo_vgroupp[0];
    cmo_name_to_dealstp(c, &g0->group_dealstats_cur, "CUR", 1);
    c->cmo_has_dealstats = 0;

    // 0x80 appends a missing name to the list chosen; the flag reported is
    // the one before the request.
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEALSTATS_INFO, 0, 0x80, "NEW"), 0) << d.err();
    ASSERT_NE(d.ptr(), nullptr);
    EXPECT_STREQ(d.ptr()->dealstats_name, "NEW");
    EXPECT_EQ(d.ptr()->dealstats_value, 8888888.0);
    EXPECT_EQ(d.b().retval_long, 0);
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEALSTATS_INFO, 0, 0, "NEW"), 0) << d.err();
    EXPECT_NE(d.ptr(), nullptr);
    EXPECT_EQ(d.b().retval_long, 1);
    // Without the flag a missing name is no failure: NULL.
    ASSERT_EQ(d.ask(QELMADDLINFO_DEALSTATS_LATEST, 0, 0, "NONE"), 0) << d.err();
    EXPECT_EQ(d.ptr(), nullptr);

    // Selector 2 without ADVANCED lists: the latest list, no vector.
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEALSTATS_INFO, 0, 2), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 0);
    EXPECT_EQ(d.b().retval_vptr, nullptr);
    ASSERT_NE(d.ptr(), nullptr);
    EXPECT_STREQ(d.ptr()->dealstats_name, "CUR");
    // With ADVANCED 1 and 3: a vector of 3 heads; with a name and the flag
    // every list gains it.
    g0->group_dealstats_adv = static_cast<DEALSTATS **>(
        norvasys_sizemalloc_exact(12 * (int64_t)sizeof(DEALSTATS *), &c->cmo_sys, nullptr));
    g0->group_max_dealstats_adv = 3;
    cmo_name_to_dealstp(c, &g0->group_dealstats_adv[0], "A1", 1);
    cmo_name_to_dealstp(c, &g0->group_dealstats_adv[2], "A3", 1);
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEALSTATS_INFO, 0, 2), 0) << d.err();
    ASSERT_EQ(d.b().retval_int, 3);
    ASSERT_NE(d.b().retval_vptr, nullptr);
    EXPECT_STREQ(static_cast<DEALSTATS *>(d.b().retval_vptr[0])->dealstats_name, "A1");
    EXPECT_EQ(d.b().retval_vptr[1], nullptr);
    EXPECT_STREQ(static_cast<DEALSTATS *>(d.b().retval_vptr[2])->dealstats_name, "A3");
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEALSTATS_INFO, 0, 0x82, "X"), 0) << d.err();
    ASSERT_EQ(d.b().retval_int, 3);
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        ASSERT_NE(d.b().retval_vptr[i], nullptr);
        EXPECT_STREQ(static_cast<DEALSTATS *>(d.b().retval_vptr[i])->dealstats_name, "X");
    }

    // A settlement update before the latest one skips the latest list.
    const int64_t settle = c->cmo_base_cdu_date;
    c->cmo_base_cdu_date = c->cmo_latest_cdu_date - 100;
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_DEALSTATS_INFO, 0, 0), 0) << d.err();
    EXPECT_EQ(d.ptr(), nullptr);
    c->cmo_base_cdu_date = settle;

    struct Row {
        int code, no, inpval_int;
        const char *msg;
    };
    for (const Row &r : {Row{QELMADDLINFO_DEALSTATS_LIST, 0, 2, "Invalid inpval_int value passed - 2"},
                         Row{QELMADDLINFO_GET_DEALSTATS_INFO, 0, 0x83, "Invalid inpval_int value passed - 131"},
                         Row{QELMADDLINFO_GET_DEALSTATS_INFO, 7, 0, "can't find GROUP# 7 "}}) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(d.ask(r.code, r.no, r.inpval_int), 1);
        EXPECT_EQ(d.err().rfind(r.msg, 0), 0u) << d.err();
    }
}

} // namespace
