// The exchange of a COMBINE_CLASSES class: its sides, the type derived when
// none was declared, the cache, and the level-12 checks of the pair.
#include <gtest/gtest.h>

#include <string>

#include "engine/records/classes/cmoi_exchange.h"
#include "engine/lang/cmodeal_forms.h"
#include "support/class_tree_deal.h"

namespace {

struct ExchangeDeal {
    testsupport::ClassTreeDeal deal;
    CLASS *root, *a, *b, *x;
    BLOCK *ba, *bb, *bx;
    explicit ExchangeDeal(int level = 0, int type = 0) : deal(level)
    {
        root = deal.cls("ROOT");
        a = deal.cls("A", 0, root);
        b = deal.cls("B", 0, root);
        x = deal.cls("X");
        ba = deal.block(a);
        bb = deal.block(b);
        bx = deal.block(x);
        for (BLOCK *p : {ba, bb, bx}) p->pb_freq_mos = 1;
        deal.combine(x, type, {a, b});
        deal.finish();
    }
    ~ExchangeDeal()
    {
        for (CLASS &c : deal.classes) cm_free_class_exchange(deal.cmop, &c);
    }
};

TEST(CombineClassExchange, SidesTypeAndCache)
{
    ExchangeDeal d;
    EXCHANGE *egp = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { egp = cm_get_exchange_from_combine_class(d.deal.cmop, d.x); }), 0) << d.deal.msg();
    ASSERT_NE(egp, nullptr);
    // Received: the tranches of A and B (100% each); given: X's own tranche.
    ASSERT_EQ(egp->eg_nreceived, 2);
    EXPECT_EQ(egp->eg_received[0], d.ba->pb_trp->t_trancheno);
    EXPECT_EQ(egp->eg_received[1], d.bb->pb_trp->t_trancheno);
    EXPECT_EQ(egp->eg_received_frac[1], 1.0);
    ASSERT_EQ(egp->eg_ngiven, 1);
    EXPECT_EQ(egp->eg_given[0], d.bx->pb_trp->t_trancheno);
    // Same currency, two tranches against one, no junior link: type 0.
    EXPECT_EQ(egp->eg_type, 0);
    EXPECT_EQ(cm_get_exchange_from_combine_class(d.deal.cmop, d.x), egp); // built once
    EXPECT_EQ(cm_get_exchange_from_combine_class(d.deal.cmop, d.a), nullptr); // A and its parent combine nothing
    EXPECT_EQ(cm_get_exchange_from_combine_class(d.deal.cmop, nullptr), nullptr);
}

TEST(CombineClassExchange, OneAgainstOneOfAnotherFrequency)
{
    ExchangeDeal d;
    d.x->class_ncombine = 1; // X combines A alone
    d.bx->pb_freq_mos = 3;   // quarterly against monthly
    EXCHANGE *egp = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { egp = cm_get_exchange_from_combine_class(d.deal.cmop, d.x); }), 0) << d.deal.msg();
    ASSERT_NE(egp, nullptr);
    EXPECT_EQ(egp->eg_type, 4);
    EXPECT_EQ(d.x->class_exchange_type, 4); // the derived type becomes the class's
}

TEST(CombineClassExchange, ZeroShareIsRefused)
{
    ExchangeDeal d;
    double pcts[2] = {1.0, 0.0}; // B combined at 0 %
    d.x->class_vcombine_pct = pcts;
    EXPECT_NE(d.deal.trapped([&] { cm_get_exchange_from_combine_class(d.deal.cmop, d.x); }), 0);
    EXPECT_EQ(d.deal.msg(), "Incorrect specification of tranche percentages in MACR exchange define with COMBINE_CLASSES");
    d.x->class_vcombine_pct = nullptr;
}

TEST(CombineClassExchange, ChecksAtLevel12)
{
    {
        ExchangeDeal d(12);
        d.ba->pb_trp->t_n_refi = 1;
        EXPECT_NE(d.deal.trapped([&] { cm_get_exchange_from_combine_class(d.deal.cmop, d.x); }), 0);
        EXPECT_EQ(d.deal.msg(), " Class X from COMBINE_CLASSES could not have tranche T1 used in REFI EXCHANGE");
    }
    {
        ExchangeDeal d(11); // below 12 nothing is checked
        d.ba->pb_trp->t_n_refi = 1;
        EXPECT_EQ(d.deal.trapped([&] { cm_get_exchange_from_combine_class(d.deal.cmop, d.x); }), 0) << d.deal.msg();
    }
    {
        // MACR: a right-side tranche with a block outside the combined classes.
        ExchangeDeal d(12, 1);
        BLOCK *extra = d.deal.block(d.root);
        BLOCK_REF second{};
        second.trblk_blkp = extra;
        second.trblk_blockno = extra->pb_blockno;
        d.ba->pb_trp->t_block_list->trblk_next = &second;
        EXPECT_NE(d.deal.trapped([&] { cm_get_exchange_from_combine_class(d.deal.cmop, d.x); }), 0);
        EXPECT_EQ(d.deal.msg(), "MACR COMBINE_CLASSES exchange must contain all blocks of tranches being exchanged.  "
                                "Exchange X does not contain all blocks of T1.");
        d.ba->pb_trp->t_block_list->trblk_next = nullptr;
    }
}

} // namespace
