// Tranches declared ahead of their records: DEFINE TRANCHE with block
// counts and single blocks, the residual tranche, the display order, and
// DEFINE PSEUDO_TRANCHE COMBO.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/define_fixture.h"
#include "engine/lang/cmodeclare.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

namespace {

// The DEFINE deal without its tranche "A"; frees the tranches and blocks
// the declarations make.
class TrancheDeal {
public:
    // With the list head cleared, the first tranche a test declares gets number 1 and its blocks
    // count from 1, which the expected numbers below rely on.
    explicit TrancheDeal(int level = 0) : d(level) { d.deal.cmop->cmo_first_trp = nullptr; }
    // This body runs before the member d is destroyed, so the deal is still there when its
    // tranches and display order are freed.
    ~TrancheDeal()
    {
        cm_free_declared_tranches(d.deal.cmop);
        cm_free_tranche_display_order(d.deal.cmop);
    }
    int define(const std::string &record) { return d.define(record); }
    std::string msg() const { return d.deal.msg(); }
    CMO *cmop() { return d.deal.cmop; }
    TRANCHE *tranche(const char *name) { return get_tranche_trp_choice(cmop(), name); }
    // The block numbers of the tranche's block list.
    std::vector<int> blocks(const char *name)
    {
        // A name that isn't found gives an empty vector, just as a tranche with no blocks does.
        std::vector<int> v;
        if (TRANCHE *trp = tranche(name))
            for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) v.push_back(ep->trblk_blockno);
        return v;
    }
    std::vector<int> order() const
    {
        CMO *c = d.deal.cmop;
        // Only the first cmo_ntranches_display_order entries are copied; a count of 0 gives an
        // empty vector.
        return std::vector<int>(c->cmo_v_tranches_display_order, c->cmo_v_tranches_display_order + c->cmo_ntranches_display_order);
    }
    DefineDeal d;
};

TEST(DefineTranche, BlockCountsAndSingleBlocksInSequence)
{
    TrancheDeal t;
    // A takes blocks 1 to 3 and B, with no count, takes one block, number 4.
    ASSERT_EQ(t.define("DEFINE TRANCHE \"A\"[3], \"B\""), 0) << t.msg();
    EXPECT_EQ(t.cmop()->cmo_ntranches, 2);
    EXPECT_EQ(t.cmop()->cmo_nblocks, 4);
    EXPECT_EQ(t.blocks("A"), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(t.blocks("B"), (std::vector<int>{4}));
    TRANCHE *ap = t.tranche("A");
    ASSERT_NE(ap, nullptr);
    EXPECT_EQ(ap->t_decl_state, TRANCHE_DECL_DEFINED);
    EXPECT_EQ(ap->t_trancheno, 1);

    // A#4 continues A's blocks with the deal's next block number, 5.
    ASSERT_EQ(t.define("DEFINE TRANCHE \"A#4\""), 0) << t.msg();
    // The number after # is the position within the tranche, while block numbers run across the
    // deal: A's fourth block is block 5 because B already holds 4.
    EXPECT_EQ(t.blocks("A"), (std::vector<int>{1, 2, 3, 5}));
    BLOCK *b5 = cmo_blockno_p(t.cmop(), 5);
    ASSERT_NE(b5, nullptr);
    // ap was fetched before the second declaration, so this also shows that A#4 extended the same
    // TRANCHE and made no new one.
    EXPECT_EQ(b5->pb_trp, ap);
    EXPECT_EQ(b5->pb_tr_blockidx, 4);
    EXPECT_EQ(b5->pb_index_lag, -999);
    EXPECT_EQ(b5->pb_origbal_sched, -1e20);
    EXPECT_EQ(b5->pb_counts_for_support, TRANCHE_DECL_DEFINED);

    // Out of sequence: the fifth block is next.
    EXPECT_NE(t.define("DEFINE TRANCHE \"A#6\""), 0);
    EXPECT_EQ(t.msg(), "Bad block# (#6), (#5) expected");
    // The refused A#6 leaves the count at 5: three blocks from A[3], one from B and one from A#4.
    EXPECT_EQ(t.cmop()->cmo_nblocks, 5);

    // The display order is left to the TRANCHE records.
    EXPECT_EQ(t.cmop()->cmo_ntranches_display_order, 0);
}

TEST(DefineTranche, ErrorsOfTheDeclaration)
{
    struct Row {
        // The level decides whether a repeated name is an error: "A", "A" fails at level 1 but
        // returns 0 at level 0, as the code after the loop shows.
        int level;
        const char *record;
        // An empty message marks a record that must be accepted. DISPLAY_ORDER "A" is one, though
        // no A exists, because names are looked up only when the order is processed.
        const char *message;
    } rows[] = {
        {0, "DEFINE TRANCHE A", "Tranche name with quote expected"},
        {1, "DEFINE TRANCHE \"A\", \"A\"", "Tranche defined more than once - A"},
        {1, "DEFINE TRANCHE \"A\" JUNK", "Unexpected info after define tranche statement: JUNK"},
        {0, "DEFINE TRANCHE \"A\"[40000]", "Tranche A: block count 40000 exceeds 32767"},
        {0, "DEFINE TRANCHE \"A\", \"A#x\"", "Bad block# (#X), (#2) expected"},
        {0, "DEFINE TRANCHE DISPLAY_ORDER \"A\"", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        // Each row gets a fresh deal, so tranches made before an error can't affect the next row.
        // In the "A#x" row, A has one block by then, hence #2 expected.
        TrancheDeal t(r.level);
        const int rc = t.define(r.record);
        EXPECT_EQ(rc != 0, r.message[0] != 0) << t.msg();
        if (r.message[0]) {
            EXPECT_EQ(t.msg(), r.message);
        }
    }
    // A second declaration at level 0 passes unseen and adds nothing.
    TrancheDeal t(0);
    ASSERT_EQ(t.define("DEFINE TRANCHE \"A\", \"A\""), 0) << t.msg();
    EXPECT_EQ(t.cmop()->cmo_ntranches, 1);
    EXPECT_EQ(t.cmop()->cmo_nblocks, 1);
    // [0] makes a tranche without blocks.
    ASSERT_EQ(t.define("DEFINE TRANCHE \"Z\"[0]"), 0) << t.msg();
    EXPECT_TRUE(t.blocks("Z").empty());
    // A tranche its record declared takes no further blocks by name#k.
    t.tranche("A")->t_decl_state = TRANCHE_DECL_RECORD;
    EXPECT_NE(t.define("DEFINE TRANCHE \"A#2\""), 0);
    EXPECT_EQ(t.msg(), "Tranche already defined - A");
}

TEST(DefineTranche, ResidualAndLongNames)
{
    TrancheDeal t;
    ASSERT_EQ(t.define("DEFINE TRANCHE \"R\""), 0) << t.msg();
    ASSERT_NE(t.cmop()->cmo_first_trp, nullptr);
    // The residual gets number 0, takes no block and is left out of cmo_ntranches, though it is
    // linked into the tranche list.
    EXPECT_EQ(t.cmop()->cmo_first_trp->t_trancheno, 0);
    EXPECT_EQ(t.cmop()->cmo_ntranches, 0);
    EXPECT_EQ(t.cmop()->cmo_nblocks, 0);

    // A 24-character name is kept whole, and its #2 continues it.
    const char *name = "LONG_TRANCHE_NAME_ABCDE";
    ASSERT_EQ(t.define(std::string("DEFINE TRANCHE \"") + name + "\", \"" + name + "#2\""), 0) << t.msg();
    // Numbering starts at 1 here because R used no block.
    EXPECT_EQ(t.blocks(name), (std::vector<int>{1, 2}));
    EXPECT_EQ(t.cmop()->cmo_ntranches, 1);
}

TEST(DefineTranche, DeclaredDisplayOrderComesFirst)
{
    TrancheDeal t(12);
    ASSERT_EQ(t.define("DEFINE TRANCHE \"T1\", \"T2\", \"T3\""), 0) << t.msg();
    for (int trno = 1; trno <= 3; trno++) cm_add_to_v_tranches_display_order(t.cmop(), trno, 0);
    cm_add_to_v_tranches_display_order(t.cmop(), 2, 0); // no repeat without force
    // The repeated 2 was dropped, so there are still three entries.
    ASSERT_EQ(t.order(), (std::vector<int>{1, 2, 3}));
    // This only stores the wanted order; the display order changes when
    // cm_pars_process_define_tranche_display_order runs below.
    ASSERT_EQ(t.define("DEFINE TRANCHE DISPLAY_ORDER \"T3\",\"T1\""), 0) << t.msg();
    EXPECT_NE(t.define("DEFINE TRANCHE DISPLAY_ORDER \"T2\""), 0);
    EXPECT_EQ(t.msg(), "Duplicated DEFINE TRANCHE DISPLAY_ORDER.");
    ASSERT_EQ(t.d.deal.trapped([&] { cm_pars_process_define_tranche_display_order(t.cmop()); }), 0) << t.msg();
    // T3 and T1 come first as declared, then T2, which wasn't named, follows. The refused second
    // statement had no effect.
    EXPECT_EQ(t.order(), (std::vector<int>{3, 1, 2}));
}

TEST(DefineTranche, DisplayOrderChecksOncePseudoTranchesAreBuilt)
{
    TrancheDeal t(12);
    t.d.deal.collect();
    ASSERT_EQ(t.define("DEFINE TRANCHE \"T1\", \"T2\""), 0);
    // Only T1 is added by hand; T2 enters the order through the DISPLAY_ORDER declaration.
    cm_add_to_v_tranches_display_order(t.cmop(), 1, 0);
    ASSERT_EQ(t.define("DEFINE TRANCHE DISPLAY_ORDER \"NOPE\", \"T2\""), 0);
    // The checks for unknown names and for the tranche count depend on this flag, so it is set
    // before processing.
    t.cmop()->cmo_pseudo_tranches_built = 1;
    cm_pars_process_define_tranche_display_order(t.cmop());
    EXPECT_EQ(t.order(), (std::vector<int>{2, 1}));
    // Just one message, for NOPE: the order holds two tranches and cmo_ntranches is 2, so the
    // count check stays quiet.
    ASSERT_EQ(t.d.deal.messages.size(), 1u);
    EXPECT_EQ(t.d.deal.messages[0],
              "For deal TESTDEAL tranche \"NOPE\" from DEFINE/AMENDED TRANCHE DISPLAY ORDER is not declared ");
    // Three tranches made, two in the order.
    ASSERT_EQ(t.define("DEFINE TRANCHE \"T3\""), 0);
    // Cleared so that the size below counts only the messages of the second call.
    t.d.deal.messages.clear();
    cm_pars_process_define_tranche_display_order(t.cmop());
    ASSERT_EQ(t.d.deal.messages.size(), 2u);
    EXPECT_EQ(t.d.deal.messages[1], "Internal error: For deal TESTDEAL ntranches_display_order(2) != cmo_ntranches(3) ");
}

TEST(DefinePseudoTranche, ComboSharesAndErrors)
{
    TrancheDeal t;
    ASSERT_EQ(t.define("DEFINE TRANCHE \"A\", \"B\"[2], \"C\""), 0) << t.msg();
    // A combo accepts only components past the DEFINED state, so A and B are moved on by hand. C
    // is left as it is for the last error row.
    t.tranche("A")->t_decl_state = TRANCHE_DECL_RECORD;
    t.tranche("B")->t_decl_state = TRANCHE_DECL_RECORD;
    ASSERT_EQ(t.define("DEFINE PSEUDO_TRANCHE COMBO \"AB\" = PCT 50 100 OF \"A\" & \"B\""), 0) << t.msg();
    TRANCHE *cp = t.tranche("AB");
    ASSERT_NE(cp, nullptr);
    EXPECT_EQ(cp->t_kind, TRANCHE_KIND_COMBO);
    EXPECT_EQ(cp->t_model_kind, 4);
    EXPECT_EQ(cp->t_decl_state, TRANCHE_DECL_PSEUDO);
    EXPECT_STREQ(cp->t_type_text, "PSEUDO");
    EXPECT_EQ(t.cmop()->cmo_has_combo_tranches, 1);
    // A combo joins the display order as it is declared, unlike plain tranches. It is number 4,
    // after A, B and C.
    EXPECT_EQ(t.order(), (std::vector<int>{4}));
    // A's block at half principal and whole interest, then B's two whole.
    struct Share {
        // PCT 50 100 gives A's block 1 the shares 0.5 and 1.0; B has no PCT, so blocks 2 and 3 get
        // 1.0 for both.
        int blockno;
        double prin, intr;
    } want[] = {{1, 0.5, 1.0}, {2, 1.0, 1.0}, {3, 1.0, 1.0}};
    BLOCK_REF *ep = cp->t_block_list;
    for (const Share &w : want) {
        ASSERT_NE(ep, nullptr);
        EXPECT_EQ(ep->trblk_blockno, w.blockno);
        EXPECT_DOUBLE_EQ(ep->trblk_prin_share, w.prin);
        EXPECT_DOUBLE_EQ(ep->trblk_int_share, w.intr);
        ep = ep->trblk_next;
    }
    // The list must end after the three wanted blocks; C's block 4 is not part of the combo.
    EXPECT_EQ(ep, nullptr);
    EXPECT_EQ(cp->t_nblocks, 3);
    ASSERT_NE(cp->t_components, nullptr);
    EXPECT_EQ(cp->t_components->trc_trp, t.tranche("A"));
    EXPECT_DOUBLE_EQ(cp->t_components->trc_prin_factor, 0.5);

    struct Row {
        const char *record, *message;
    } rows[] = {
        {"DEFINE PSEUDO_TRANCHE COMBO \"A\" = \"B\"", "TRANCHE \"A\" already defined"},
        {"DEFINE PSEUDO_TRANCHE COMBO \"X1\" = \"Q\"", "TRANCHE \"Q\" not defined"},
        {"DEFINE PSEUDO_TRANCHE COMBO \"X2\" = \"X2\"", "TRANCHE \"X2\" can't be component of itself"},
        {"DEFINE PSEUDO_TRANCHE COMBO \"X3\" = \"C\"",
         "Tranche \"C\" must be declared prior to being used in DEFINE PSEUDO_TRANCHE COMBO"},
    };
    // These rows share one deal, so each new combo has its own name and can't run into "already
    // defined" from an earlier row.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        EXPECT_NE(t.define(r.record), 0);
        EXPECT_EQ(t.msg(), r.message);
    }
}

} // namespace
