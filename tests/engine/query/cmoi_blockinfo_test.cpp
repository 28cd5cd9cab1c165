// Block descriptions: the margin and index-ceiling entries (values above
// 1e7 are references), the index entries of a block, and the XRS bands
// collected below an XRS pseudo group, whose fill never runs past the
// count it was sized by.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "engine/query/cmoi_blockinfo.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/lang/cmopars.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmobdcenter.h"
#include "support/formula_deal.h"

using testsupport::FormulaDeal;

namespace {

TEST(BlockInfo, MarginAndCeilingReferences)
{
    FormulaDeal d;
    struct Row {
        double value;
        double entry;
        int ref;
    } rows[] = {{10000003.0, 0.0, 3}, {0.5, 0.5, 0}, {10000000.0, 10000000.0, 0}, {10000012.75, 0.0, 12}, {-1.25, -1.25, 0}};
    for (const Row &r : rows) {
        BLOCK blk{};
        BLOCKINFO bi{};
        blk.pb_stage.stage_margin.exprdbl_value = r.value;
        blk.pb_stage.stage_index_ceiling = r.value;
        cm_coupon_margin_to_blockinfo(d.cmop, &bi, &blk);
        cm_coupon_index_ceiling_to_blockinfo(d.cmop, &bi, &blk);
        EXPECT_DOUBLE_EQ(bi.bi_margin, r.entry) << r.value;
        EXPECT_EQ(bi.bi_margin_ref, r.ref) << r.value;
        EXPECT_DOUBLE_EQ(bi.bi_index_ceiling, r.entry) << r.value;
        EXPECT_EQ(bi.bi_ceiling_ref, r.ref) << r.value;
    }
    // The stage in force is read, not the block's own stage.
    BLOCK blk{};
    BLOCK_STAGE later{};
    later.stage_margin.exprdbl_value = 10000007.0;
    blk.pb_stage.stage_margin.exprdbl_value = 0.25;
    blk.pb_curstagep = &later;
    BLOCKINFO bi{};
    cm_coupon_margin_to_blockinfo(d.cmop, &bi, &blk);
    EXPECT_EQ(bi.bi_margin_ref, 7);
}

TEST(BlockInfo, BlockWithoutIndexIsNoname)
{
    FormulaDeal d;
    for (int indexno : {STAGE_INDEX_DUMMY, STAGE_INDEX_NONE}) {
        BLOCK blk{};
        blk.pb_stage.stage_indexno = indexno;
        blk.pb_stage.stage_multiplier = 2.0;
        BLOCKINFO *bip = static_cast<BLOCKINFO *>(calloc(1, sizeof(BLOCKINFO)));
        cm_coupon_index_to_blockinfo(d.cmop, bip, &blk, 0);
        EXPECT_EQ(bip->bi_indexno, -1);
        EXPECT_STREQ(bip->bi_index_name, "NONAME");
        EXPECT_DOUBLE_EQ(bip->bi_index_factor, 0.0);
        // A second fill replaces the owned name.
        cm_coupon_index_to_blockinfo(d.cmop, bip, &blk, 0);
        EXPECT_STREQ(bip->bi_index_name, "NONAME");
        BLOCKINFO *head = bip;
        cmo_free_tranche_block_list(d.cmop, &head);
        EXPECT_EQ(head, nullptr);
    }
}

// With the linear-formula switch an anchored block whose coupon formula is
// linear in the collateral net rate is index 9991, its multiplier the
// factor and its constant the margin; without an anchor, without the
// switch, or with a formula of another shape the index stays its own.
TEST(BlockInfo, LinearNetRateFormula)
{
    struct Row {
        const char *formula;
        bool anchored;
        int linear;
        int indexno;
        double factor, margin;
    } rows[] = {
        {"0.5 * COLL_NETRATE + 1.25", true, 1, 9991, 0.5, 1.25},
        {"COLL_NETRATE - 0.25", true, 1, 9991, 1.0, -0.25},
        {"2 * COLL_NETRATE_MTGDUE + 1", true, 1, 9991, 2.0, 1.0},
        {"0.5 * COLL_NETRATE + 1.25", false, 1, -1, 0.0, 0.0},
        {"0.5 * COLL_NETRATE + 1.25", true, 0, -1, 0.0, 0.0},
        {"0.5 * CURDATE + 1", true, 1, -1, 0.0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << r.formula << " anchored " << r.anchored << " switch " << r.linear);
        FormulaDeal d;
        FormulaDeal::Parse p = d.parse(std::string(r.formula) + ";");
        ASSERT_EQ(p.jump, 0) << d.msg();
        BLOCK blk{};
        blk.pb_stage.stage_indexno = STAGE_INDEX_DUMMY;
        blk.pb_stage.stage_coupon_exprp = p.exprp;
        if (r.anchored) blk.pb_stage.stage_anchor_date = 20200125;
        BLOCKINFO *bip = static_cast<BLOCKINFO *>(calloc(1, sizeof(BLOCKINFO)));
        ASSERT_EQ(d.trapped([&] { cm_coupon_index_to_blockinfo(d.cmop, bip, &blk, r.linear); }), 0) << d.msg();
        EXPECT_EQ(bip->bi_indexno, r.indexno);
        EXPECT_DOUBLE_EQ(bip->bi_index_factor, r.factor);
        EXPECT_DOUBLE_EQ(bip->bi_margin, r.margin);
        BLOCKINFO *head = bip;
        cmo_free_tranche_block_list(d.cmop, &head);
        d.release(p);
    }
}

struct XrsDeal : FormulaDeal {
    XrsDeal() { cmop->cmo_category = CMO_CATEGORY_WL; }
    GROUP *make(int n, unsigned char pseudo)
    {
        GROUP *gp = cm_setup_group(cmop, n);
        gp->group_is_pseudo = pseudo;
        return gp;
    }
    int dummy_formula = 0;
};

TEST(BlockInfo, XrsBandsOfGroundGroups)
{
    XrsDeal d;
    XRS band_a{}, band_b{};
    XRS *va[] = {&band_a}, *vb[] = {&band_b};
    GROUP *top = d.make(3, 2);
    GROUP *a = d.make(1, 2);
    GROUP *b = d.make(2, 2);
    a->group_formula_expr = &d.dummy_formula;
    b->group_formula_expr = &d.dummy_formula;
    a->group_v_xrsp = va;
    a->group_n_xrs = 1;
    b->group_v_xrsp = vb;
    b->group_n_xrs = 1;
    cm_add_subgroup(d.cmop, top, a);
    cm_add_subgroup(d.cmop, top, b);

    EXPECT_EQ(count_xrs_ground_groups(d.cmop, top), 2);
    std::vector<void *> vec(2, nullptr);
    EXPECT_EQ(fill_xrs_pointer_vec(d.cmop, top, 0, vec.data()), 2);
    EXPECT_EQ(vec[0], &band_a);
    EXPECT_EQ(vec[1], &band_b);

    // A ground group counts once, whatever lies below it.
    EXPECT_EQ(count_xrs_ground_groups(d.cmop, a), 1);

    // A group that is not an XRS pseudo group is refused with a fatal
    // error, not an assertion.
    b->group_is_pseudo = 0;
    EXPECT_NE(d.trapped([&] { count_xrs_ground_groups(d.cmop, top); }), 0);
    EXPECT_NE(d.msg().find("not an XRS pseudo group"), std::string::npos) << d.msg();
    EXPECT_NE(d.trapped([&] { fill_xrs_pointer_vec(d.cmop, top, 0, vec.data()); }), 0);
    for (GROUP *gp : {a, b}) {
        gp->group_v_xrsp = nullptr;
        gp->group_n_xrs = 0;
        gp->group_formula_expr = nullptr;
    }
}

TEST(BlockInfo, IndexLagToReport)
{
    FormulaDeal d;
    struct Row {
        int base;
        int lag;      // the block's, -999 not given
        int freq;     // payment months
        int64_t dates[2];
        int dflt;     // the block's default lag
        int want;
    } rows[] = {
        {1, 10002, 3, {0, 0}, 0, -1},        // coded: 10002 - 10000 - 3 + 1 - 1
        {2, 10005, 1, {0, 0}, 0, 5},         // coded, monthly
        {1, 3, 1, {0, 0}, 0, 2},             // plain: lag - 1 - (1 - base)
        {0, 3, 1, {0, 0}, 0, 1},
        {1, 8799, 1, {0, 0}, 0, 8798},       // not yet coded
        {1, -999, 1, {20200101, 20200201}, 4, 0}, // index dates differ: base - 1
        {1, -999, 1, {0, 0}, 0, 0},          // no default lag: base - 1
        {1, -999, 1, {0, 0}, 4, 3},          // the default lag, plain
        {1, -999, 6, {0, 0}, 10001, -5},     // the default lag, coded
    };
    for (const Row &r : rows) {
        BLOCK blk{};
        d.cmop->cmo_index_lag_base = r.base;
        blk.pb_index_lag = r.lag;
        blk.pb_freq_mos = (uint8_t)r.freq;
        blk.pb_index_date_vals[0] = r.dates[0];
        blk.pb_index_date_vals[1] = r.dates[1];
        blk.pb_default_index_lag = r.dflt;
        EXPECT_EQ(cmo_block_index_lag_to_report(d.cmop, &blk), r.want) << r.base << " " << r.lag << " " << r.dflt;
    }
    d.cmop->cmo_index_lag_base = 0;
}

TEST(BlockInfo, BusinessDayRuleAndCentre)
{
    FormulaDeal d;
    BUSINESSDAY own{}, reset{};
    own.bday_method = BDAY_FOLLOWING;
    own.bday_ndays = 2;
    BLOCK blk{};
    blk.pb_stage.stage_businessdayp = &own;
    BLOCKINFO bi{};
    cm_businessdayp_to_blockinfo(d.cmop, &bi, &blk);
    EXPECT_EQ(bi.bi_busday_rule[0], BDAY_FOLLOWING);
    EXPECT_EQ(bi.bi_busday_rule[1], 2);
    EXPECT_STREQ(bi.bi_busi_center, ""); // no centre: not listed
    EXPECT_EQ(bi.bi_center_pos, 3);
    // A listed centre by its position (NYC, LON, TKB), another at 3.
    for (auto [name, pos] : {std::pair<const char *, int>{"LON", 1}, {"TKB", 2}, {"PAR", 3}}) {
        ASSERT_EQ(d.trapped([&] {
            own.bday_bdcp = cm_setup_bdcenter_TS(nullptr, d.cmop, name, SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
        }),
                  0)
            << d.msg();
        cm_businessdayp_to_blockinfo(d.cmop, &bi, &blk);
        EXPECT_STREQ(bi.bi_busi_center, name);
        EXPECT_EQ(bi.bi_center_pos, pos) << name;
    }
    own.bday_bdcp = nullptr;
    // The reset rule wins over the block's own; an empty one does not.
    reset.bday_method = BDAY_PRECEDING;
    blk.pb_accrual_businessdayp = &reset;
    cm_businessdayp_to_blockinfo(d.cmop, &bi, &blk);
    EXPECT_EQ(bi.bi_busday_rule[0], BDAY_PRECEDING);
    reset.bday_method = BDAY_NONE;
    cm_businessdayp_to_blockinfo(d.cmop, &bi, &blk);
    EXPECT_EQ(bi.bi_busday_rule[0], BDAY_FOLLOWING);
    // No rule at all leaves the record alone.
    BLOCK bare{};
    BLOCKINFO untouched{};
    untouched.bi_center_pos = 7;
    cm_businessdayp_to_blockinfo(d.cmop, &untouched, &bare);
    EXPECT_EQ(untouched.bi_center_pos, 7);
}

} // namespace
