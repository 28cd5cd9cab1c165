// Floater clamping on blocks built in the test: at the end of loading a top
// deal's floaters that read an index stop floating at their own coupon; a
// child deal's floaters are clamped earlier, at their known coupon.
#include <gtest/gtest.h>

#include <string>

#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

struct Floaters {
    testsupport::OneRecordDeal d{""};
    TRANCHE plain{}, noclamp{};
    BLOCK indexed{}, formula_only{}, fixed{}, kept{};
    int32_t index1[1] = {1};
    Floaters()
    {
        noclamp.t_no_clamp = 1;
        indexed.pb_trp = &plain, indexed.pb_is_floater = 1, indexed.pb_coupon = 4.25;
        indexed.pb_indexnos = index1, indexed.pb_n_indexnos = 1;
        formula_only.pb_trp = &plain, formula_only.pb_is_floater = 2, formula_only.pb_coupon = 3.0; // reads no index
        fixed.pb_trp = &plain, fixed.pb_coupon = 5.0;
        kept.pb_trp = &noclamp, kept.pb_is_floater = 1, kept.pb_coupon = 1.5;
        kept.pb_indexnos = index1, kept.pb_n_indexnos = 1;
        indexed.pb_next = &formula_only, formula_only.pb_next = &fixed, fixed.pb_next = &kept;
        d.cmop->cmo_first_blkp = &indexed;
    }
    std::string marks() const
    {
        return std::to_string(indexed.pb_is_floater) + std::to_string(formula_only.pb_is_floater) +
               std::to_string(fixed.pb_is_floater) + std::to_string(kept.pb_is_floater);
    }
};

TEST(ClampFloaters, TopDealAtTheEndOfLoading)
{
    struct Row {
        const char *name;
        bool host_asks, child;
        int mode;
        const char *want_marks;
    } rows[] = {
        {"top deal, end of loading", true, false, 1, "0201"}, // the indexed floater stops floating
        {"host did not ask", false, false, 1, "1201"},
        {"child deal at the end", true, true, 1, "1201"},
        {"top deal, deal information", true, false, 0, "1201"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Floaters t;
        testsupport::OneRecordDeal parent("");
        t.d.cmop->cmo_clamp_floaters = r.host_asks;
        if (r.child) t.d.cmop->cmo_parent_cmop = parent.cmop;
        EXPECT_EQ(t.d.trapped([&] { cm_clamp_floaters(t.d.cmop, r.mode); }), 0) << t.d.msg();
        const std::string want = r.want_marks;
        EXPECT_EQ(t.marks(), want);
        EXPECT_EQ(t.indexed.pb_coupon, 4.25); // the coupon it had
        t.d.cmop->cmo_parent_cmop = nullptr;
    }
}

// A child deal's floater takes its known coupon first: in a new deal the
// coupon it was read with, at which it stops floating.
TEST(ClampFloaters, ChildDealReadsTheKnownCoupon)
{
    Floaters t;
    testsupport::OneRecordDeal parent("");
    parent.cmop->cmo_dealclock.dealclock_firstpay_date = 20200225;
    t.d.cmop->cmo_clamp_floaters = 1;
    t.d.cmop->cmo_parent_cmop = parent.cmop;
    t.d.cmop->cmo_first_blkp = &t.fixed; // a fixed block and a NO_CLAMP floater: nothing to read
    EXPECT_EQ(t.d.trapped([&] { cm_clamp_floaters(t.d.cmop, 0); }), 0) << t.d.msg();
    EXPECT_EQ(t.kept.pb_is_floater, 1);
    t.d.cmop->cmo_first_blkp = &t.indexed;
    EXPECT_EQ(t.d.trapped([&] { cm_clamp_floaters(t.d.cmop, 0); }), 0) << t.d.msg();
    EXPECT_EQ(t.indexed.pb_coupon, 4.25);
    EXPECT_EQ(t.indexed.pb_is_floater, 0);
    t.d.cmop->cmo_parent_cmop = nullptr;
}

} // namespace
