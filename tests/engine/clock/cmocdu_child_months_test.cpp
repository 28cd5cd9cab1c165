// The update months of a named child needed for a parent date, on the
// fixtures of tests/data/treeclock (see its README): TEST2 holds the
// monthly thin deal TEST1; TEST3 pays quarterly (payment-rule months March,
// June, September and December) and belongs to no tree; TEST1 holds no
// child. Every deal was issued in January 2020, pays on the 25th and has
// its collateral pay on the 1st of the update month. Worked by hand:
//   TEST1 at 20200810: the collateral month 20200801, the parent's pay date
//     20200825, the child's month 20200801: 2008.
//   TEST1 at 20200928: the pay date 20200925 falls by the date: 2009.
//   TEST1 at 20200115: the child's month is its issue month: no month.
//   TEST3 (opened apart) at 20200810: its collateral month 20200801, back
//     to the payment-rule month June: 2006; at 20200915 September: 2009.
// A deal that cannot be opened gives none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/clock/cmoclock_child.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"

namespace {

const std::string kDirs = std::string(TEST_DATA_DIR) + "/treeclock/cdi " + TEST_DATA_DIR + "/treeclock/cdu";

struct Open {
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    explicit Open(const char *deal)
    {
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        if (misc) h = qelm_deal(misc, kDirs.c_str(), deal, 1, 20200630, 0, 0, nullptr, nullptr);
        if (h) h->qelm_return_if_error = 1;
    }
    ~Open()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    Open(const Open &) = delete;
    Open &operator=(const Open &) = delete;
    std::string why() const
    {
        std::string s;
        if (misc)
            for (const char *p : misc->qelmmisc_errmsg) s += std::string(p ? p : "") + " | ";
        return s;
    }
    std::vector<int> months(int64_t date, const char *child)
    {
        CMO *c = h->qelm_cmop;
        int32_t *v = nullptr;
        int n = -1;
        EXPECT_EQ(run_trapped(c, [&] { n = cm_child_cduyymm_required(c, &v, date, child); }), 0)
            << cm_cmoerrp(c)->cmoerr_msgbuf;
        std::vector<int> out(v, v + (n > 0 ? n : 0));
        if (v) norvasys_free(v, 0, &c->cmo_sys, nullptr);
        return out;
    }
};

TEST(ChildUpdateMonths, InTheTreeAndOpenedApart)
{
    const struct {
        const char *parent, *child;
        int64_t date;
        std::vector<int> want;
    } rows[] = {
        {"TEST2", "test1", 20200810, {2008}}, {"TEST2", "TEST1", 20200928, {2009}},
        {"TEST2", "test1", 20200115, {}},     {"TEST2", "test3", 20200810, {2006}},
        {"TEST1", "test3", 20200915, {2009}}, {"TEST1", "NOSUCH", 20200810, {}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(std::string(r.parent) + " " + r.child + " " + std::to_string(r.date));
        Open o(r.parent);
        ASSERT_NE(o.h, nullptr) << o.why();
        EXPECT_EQ(o.months(r.date, r.child), r.want);
    }
}

// The name is opened as a deal of the parent's directories: one that leads
// out of them is refused.
TEST(ChildUpdateMonths, NameThatHoldsAPathIsRefused)
{
    for (const char *name : {"../TEST1", "cdi/TEST1", "X\\TEST1"}) {
        SCOPED_TRACE(name);
        Open o("TEST1");
        ASSERT_NE(o.h, nullptr) << o.why();
        CMO *c = o.h->qelm_cmop;
        int32_t *v = nullptr;
        EXPECT_NE(run_trapped(c, [&] { cm_child_cduyymm_required(c, &v, 20200810, name); }), 0);
        EXPECT_NE(std::string(cm_cmoerrp(c)->cmoerr_msgbuf).find("the deal name may not hold a path"), std::string::npos)
            << cm_cmoerrp(c)->cmoerr_msgbuf;
        EXPECT_EQ(v, nullptr);
    }
}

} // namespace
