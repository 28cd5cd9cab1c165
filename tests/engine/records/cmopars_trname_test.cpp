// Tranche names, block notation, tranche lookups by name and the
// resolution of payment-rule arguments naming tranches.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/lang/cmopars.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "support/deal_record.h"
#include "support/thin_variant.h"

namespace {

using testsupport::OneRecordDeal;

// A deal's tranches with their blocks, held by the test.
class Tranches {
public:
    explicit Tranches(CMO *cmop) : cmop_(cmop) {}
    // A tranche of the given kind with blocks numbered from first_block.
    TRANCHE *add(const char *name, int nblocks, int first_block, int kind = 0)
    {
        TRANCHE &t = trs_.emplace_back();
        memset(&t, 0, sizeof t);
        snprintf(t.t_name, sizeof t.t_name, "%s", name);
        // The size already counts the new element, so numbers start at 1 and follow the order of
        // the add calls; the expected tranche numbers in the tests rest on this.
        t.t_trancheno = (int16_t)trs_.size();
        t.t_nblocks = (int16_t)nblocks;
        t.t_kind = (signed char)kind;
        // tail holds the address of the link to fill next, first the list head and then an entry's
        // next field, so blocks stay in number order without a special case for the first.
        BLOCK_REF **tail = &t.t_block_list;
        for (int i = 0; i < nblocks; i++) {
            BLOCK &b = blocks_.emplace_back();
            memset(&b, 0, sizeof b);
            b.pb_blockno = first_block + i;
            b.pb_trp = &t;
            BLOCK_REF &e = entries_.emplace_back();
            memset(&e, 0, sizeof e);
            e.trblk_blockno = b.pb_blockno;
            e.trblk_blkp = &b;
            *tail = &e;
            tail = &e.trblk_next;
        }
        if (prev_) prev_->t_next = &t;
        else cmop_->cmo_first_trp = &t;
        prev_ = &t;
        return &t;
    }
    // Returns the k-th block counted from 1, so block(t, 1) has the number given as first_block. k
    // must not exceed the tranche's block count, because the walk does not test for the end of the
    // list.
    BLOCK *block(TRANCHE *t, int k)
    {
        BLOCK_REF *e = t->t_block_list;
        while (--k > 0) e = e->trblk_next;
        return e->trblk_blkp;
    }

private:
    CMO *cmop_;
    TRANCHE *prev_ = nullptr;
    // Deques, because emplace_back leaves the addresses of existing elements valid. The deal, the
    // blocks and the entries hold plain pointers to them, which a growing vector would leave
    // dangling.
    std::deque<TRANCHE> trs_;
    std::deque<BLOCK> blocks_;
    std::deque<BLOCK_REF> entries_;
};

TEST(BlockNotation, TrancheAndBlockNumbers)
{
    OneRecordDeal deal("", 1);
    Tranches trs(deal.cmop);
    trs.add("A", 3, 10); // blocks 10, 11, 12
    trs.add("B", 1, 20);
    const std::string d = "For deal TESTDEAL tranche \"";
    struct Row {
        const char *name;
        int family;
        int result;
        std::string msg;
    };
    // The index after "#" counts from 1: A's blocks are 10 to 12, so A#2 is 10 + 2 - 1 = 11.
    // Family 2 works on whole tranches, so a plain "A" gives its tranche number 1. In family 1 a
    // plain name is enough only for a tranche with a single block, as B gives 20.
    const Row rows[] = {
        {"A#2", 1, 11, ""},
        {"A#3", 74, 12, ""},
        {"A", 1, -1, d + "A\" dependent block #X notation is required for multi-block tranche. Bad block name "
                         "specification (\"trname#X\")"},
        {"A#4", 1, -1, d + "A\" has only 3 dependent blocks. Incorrect block \"A#4\" "},
        {"A#2", 2, -1, "For deal TESTDEAL  Bad block name specification (\"trname#X\") is not allowed in TBAL family "
                       "of functions "},
        {"A", 2, 1, ""},
        // Letters after "#" count as digits ('X' - '0' = 40): 40, 440, ...,
        // 444444440, where the position stops growing.
        {"A#XXXXXXXXXX", 1, -1, d + "A\" has only 3 dependent blocks. Incorrect block \"A#444444440\" "},
        {"B", 1, 20, ""},
        {"B#1", 1, 20, ""},
        {"B#2", 1, -1, d + "B\" has only one dependent block. Incorrect block \"B#2\" "},
        {"Z", 1, -1, d + "Z\" not yet declared. "},
        {"Z#1", 1, -1, d + "Z\" not yet declared. Bad block name specification (\"trname#X\")"},
        {"A", 5, -1, "For deal TESTDEAL tranche (A) Quoted string parameter can only be used within BBAL- or "
                     "TBAL-style functions"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.name) + " family " + std::to_string(r.family));
        char name[32];
        snprintf(name, sizeof name, "%s", r.name);
        int v = 0;
        int code = deal.trapped([&] { v = trblkname_trno_blockno(deal.cmop, name, r.family); });
        if (r.msg.empty()) {
            ASSERT_EQ(code, 0) << deal.msg();
            EXPECT_EQ(v, r.result);
        } else {
            EXPECT_NE(code, 0);
            EXPECT_EQ(deal.msg(), r.msg);
            // Try mode: the same resolution, -1 and no message.
            snprintf(name, sizeof name, "%s", r.name);
            deal.collect();
            EXPECT_EQ(trblkname_trno_blockno(deal.cmop, name, -r.family), -1);
            EXPECT_TRUE(deal.messages.empty());
            deal.cmop->cmo_errdie_trap_fcn = nullptr;
        }
    }

    // Forty nines do not fit an int, so a count that wrapped could land at 3 or below and pass for
    // a real block of A. The buffer must be writable: the call cuts the name at "#", leaving just
    // A.
    char big[64];
    snprintf(big, sizeof big, "A#%s", std::string(40, '9').c_str());
    EXPECT_GT(trblkname_ith_bpct(deal.cmop, big, 1), 3); // bounded, never wrapped below the block count
    EXPECT_STREQ(big, "A");
}

TEST(TrancheLookup, NamesRESIDAndCollateralTranches)
{
    OneRecordDeal deal("", 1);
    Tranches trs(deal.cmop);
    trs.add("A", 1, 1);
    trs.add("COLLAT_SENIOR", 1, 2);
    GROUP g2{};
    g2.group_no = 2;
    strcpy(g2.group_name, "SENIOR");
    // The table is indexed by group number, so slot 2 holds group 2 and slot 1 stays null.
    // COLLAT_2 goes through it: number 2, group name SENIOR, tranche COLLAT_SENIOR, which was
    // added second and has number 2. COLLAT_1 meets the null slot and is unknown.
    GROUP *groups[3] = {nullptr, nullptr, &g2};
    deal.cmop->cmo_vgroupp = groups;
    deal.cmop->cmo_max_groupno = 2;

    struct Row {
        const char *name;
        int result;
        const char *after; // the name as changed in place
    };
    // -1001 stands for no name at all (empty, "*" or null) and -1002 for a name that matches
    // nothing. RESID gives 0 although no such tranche was added. The group number must end the
    // name, so COLLAT_2X is not taken as group 2.
    const Row rows[] = {
        {"  a  ", 1, "A"}, {"RESID", 0, "RESID"},  {"*", -1001, "*"},          {"", -1001, ""},
        {"Q", -1002, "Q"}, {"COLLAT_2", 2, "COLLAT_2"}, {"COLLAT_2X", -1002, "COLLAT_2X"}, {"COLLAT_1", -1002, "COLLAT_1"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        char name[32];
        snprintf(name, sizeof name, "%s", r.name);
        EXPECT_EQ(get_tranche_int_choice(deal.cmop, name), r.result);
        EXPECT_STREQ(name + strspn(name, " "), r.after);
    }
    EXPECT_EQ(get_tranche_int_choice(deal.cmop, nullptr), -1001);
    char a[] = "A";
    deal.cmop->cmo_pars_err_class = 2; // the deal has recorded an error
    EXPECT_EQ(get_tranche_int_choice(deal.cmop, a), -1002);
    deal.cmop->cmo_pars_err_class = 0;
    // g2 and groups are destroyed before deal, which was declared first, so the deal must not keep
    // pointers to them.
    deal.cmop->cmo_vgroupp = nullptr; // the groups above are the test's own
    deal.cmop->cmo_max_groupno = 0;
}

TEST(TrancheLookup, LongNamesByWholeNameAndShortForm)
{
    const std::string name25 = "ABCDEFGHIJKLMNOPQRSTUVWXY";
    OneRecordDeal deal("\"" + name25 + "\"", 1);
    Tranches trs(deal.cmop);
    TRANCHE *t = trs.add("X", 1, 1);
    // Replaces the placeholder X in the tranche's own name field with the 25-character name from
    // the record. The size passed is 20, so the field takes a short form and the full text is kept
    // apart.
    cm_pars_item_name(deal.cmop, t->t_name, 20, 1, "Tranche");
    EXPECT_EQ(get_tranche_trp_choice(deal.cmop, name25.c_str()), t);
    char shortform[CMO_NAME_FIELD_SIZE];
    snprintf(shortform, sizeof shortform, "%s", t->t_name);
    EXPECT_EQ(get_tranche_trp_choice(deal.cmop, shortform), t);
    cmo_free_embed_longname(deal.cmop, t->t_name);
}

TEST(TrancheNames, TemporaryFieldAndDuplicates)
{
    const std::string long1 = "FIRST_LONG_TRANCHE_NAME_1", long2 = "SECOND_LONG_TRANCHE_NAME";
    OneRecordDeal deal("\"" + long1 + "\" \"" + long2 + "\"", 1);
    char kept[CMO_NAME_FIELD_SIZE], lent[CMO_NAME_FIELD_SIZE];
    cm_pars_Xtrname(deal.cmop, lent);
    cm_trname_cpy(deal.cmop, kept, lent, 1); // a copy of its own
    cm_pars_Xtrname(deal.cmop, lent);        // frees the first copy
    // kept must still read as the first name after lent was reused; a plain copy of the bytes
    // would share the text that the second parse freed.
    EXPECT_EQ(cm_longname(kept), long1);
    EXPECT_EQ(cm_longname(lent), long2);
    cmo_free_embed_longname(deal.cmop, kept);

    Tranches trs(deal.cmop);
    trs.add("A", 1, 1);
    // The record needs quotes around a tranche name, so a bare A fails on syntax even though A is
    // declared.
    deal.set_record("A");
    EXPECT_NE(deal.trapped([&] { cm_pars_trno(deal.cmop); }), 0);
    EXPECT_EQ(deal.msg(), "Incorrect syntax at \"A\". Expecting: \"\"\"");
    deal.set_record("\"ZZ\"");
    EXPECT_NE(deal.trapped([&] { cm_pars_trno(deal.cmop); }), 0);
    EXPECT_EQ(deal.msg(), "Tranche ZZ must be declared before use");
    deal.set_record("\"A\"");
    EXPECT_EQ(cm_pars_trno(deal.cmop), 1);
}

// A rule part with one section of arguments named as given.
class RulePart {
public:
    RulePart(int kind, std::vector<std::vector<const char *>> sections)
    {
        part.prp_kind = (unsigned char)kind;
        part.prp_nsegs = (int)sections.size();
        // Sized once before data() is taken; a later resize could move the heads and leave
        // part.prp_segs and tail pointing at freed memory.
        segs.resize(sections.size(), nullptr);
        part.prp_segs = segs.data();
        for (size_t s = 0; s < sections.size(); s++) {
            PAY_RULE_ARG **tail = &segs[s];
            for (const char *name : sections[s]) {
                PAY_RULE_ARG &a = args.emplace_back();
                memset(&a, 0, sizeof a);
                snprintf(a.prap_name, sizeof a.prap_name, "%s", name);
                // Starts as not resolved; an argument in block notation still has -1 after the
                // expansion, as "A#2/-1/11" shows.
                a.prap_trno = -1;
                // A nonzero line, so that the later check for a cmo_cur_lineno of 0 would notice
                // it if it were left in the deal.
                a.prap_line = 7;
                *tail = &a;
                tail = &a.prap_next;
            }
        }
    }
    // The arguments of a section after resolution: name, tranche, code.
    std::vector<std::string> section(size_t s) const
    {
        std::vector<std::string> out;
        for (PAY_RULE_ARG *a = segs[s]; a; a = a->prap_next)
            out.push_back(std::string(a->prap_name) + "/" + std::to_string(a->prap_trno) + "/" +
                          std::to_string(a->prap_code));
        return out;
    }
    // Expansion adds arguments allocated from the deal's memory next to those in args. This frees
    // just the added ones and leaves the links as they were, so section must not be called
    // afterwards, and a second call would free them twice.
    void free_inserted(CMO *cmop)
    {
        for (auto &seg : segs)
            for (PAY_RULE_ARG *a = seg; a;) {
                PAY_RULE_ARG *next = a->prap_next;
                bool ours = false;
                // An argument belongs to the test if its address is that of an element of args;
                // the names can't tell, since inserted ones carry the same name.
                for (auto &mine : args) ours = ours || &mine == a;
                if (!ours) norvasys_free(a, sizeof *a, &cmop->cmo_sys, nullptr);
                a = next;
            }
    }
    PAY_RULE_PART part{};
    std::vector<PAY_RULE_ARG *> segs;
    std::deque<PAY_RULE_ARG> args;
};

TEST(RuleArguments, TrancheExpandsIntoItsBlocks)
{
    OneRecordDeal deal("", 1);
    Tranches trs(deal.cmop);
    TRANCHE *a = trs.add("A", 3, 10);
    trs.add("M", 1, 20);
    trs.add("B", 1, 30);
    RulePart pay(PAY_SEQUENTIAL, {{"A", "MEZZ", "A#2", "JUNIOR"}});
    ASSERT_EQ(deal.trapped([&] { expand_pra_trname(deal.cmop, &pay.part, PR_CHAIN_PAY); }), 0) << deal.msg();
    // A has three blocks, so its one argument becomes three, one per block number. A#2 stays a
    // single argument with its written name and the code 10 + 2 - 1 = 11. MEZZ and JUNIOR were not
    // added as tranches, yet come out as M and B with their numbers 2 and 3.
    EXPECT_EQ(pay.section(0), (std::vector<std::string>{"A/1/10", "A/1/11", "A/1/12", "M/2/20", "A#2/-1/11",
                                                        "B/3/30"}));
    EXPECT_EQ(pay.args[2].prap_blk_component, 2);
    EXPECT_EQ(deal.cmop->cmo_cur_lineno, 0);
    pay.free_inserted(deal.cmop);

    // A class's own pseudo block is left out; a notional block is kept.
    CLASS cls{};
    trs.block(a, 1)->pb_classp = &cls;
    cls.class_pseudo_blkp = trs.block(a, 1);
    trs.block(a, 2)->pb_notional_kind = 1;
    RulePart pay2(PAY_SEQUENTIAL, {{"A"}});
    expand_pra_trname(deal.cmop, &pay2.part, PR_CHAIN_PAY);
    EXPECT_EQ(pay2.section(0), (std::vector<std::string>{"A/1/11", "A/1/12"}));
    pay2.free_inserted(deal.cmop);
}

TEST(RuleArguments, BadNamesAndPseudoTranches)
{
    OneRecordDeal deal("", 10);
    Tranches trs(deal.cmop);
    trs.add("A", 3, 10);
    trs.add("CP", 3, 40, TRANCHE_KIND_CLASS_PSEUDO);
    trs.add("CP1", 1, 50, TRANCHE_KIND_CLASS_PSEUDO);
    trs.add("HP", 1, 60, 13);

    RulePart bad(PAY_SEQUENTIAL, {{"Q"}});
    EXPECT_NE(deal.trapped([&] { expand_pra_trname(deal.cmop, &bad.part, PR_CHAIN_PAY); }), 0);
    EXPECT_EQ(deal.msg(), "Bad tranche name in pay rule argument Q ");
    RulePart badblk(PAY_SEQUENTIAL, {{"A#5"}});
    EXPECT_NE(deal.trapped([&] { expand_pra_trname(deal.cmop, &badblk.part, PR_CHAIN_PAY); }), 0);
    EXPECT_EQ(deal.msg(), "Bad block component index number A#5");

    struct Row {
        int chain;
        int kind;
        std::vector<std::vector<const char *>> sections;
        int refused; // messages expected
    };
    // A class pseudo tranche with several blocks is refused in a sequential rule, but taken with
    // one block or when CP#1 picks one. A constant ratio refuses it as the sole section and
    // accepts it in a second section after A. In a WHEN chain CP passes while HP, of kind 13, does
    // not.
    const Row rows[] = {
        {PR_CHAIN_PAY, PAY_SEQUENTIAL, {{"CP"}}, 1},         {PR_CHAIN_PAY, PAY_SEQUENTIAL, {{"CP1"}}, 0},
        {PR_CHAIN_PAY, PAY_PRO_RATA, {{"CP"}}, 0},           {PR_CHAIN_PAY, PAY_COUPON, {{"CP"}}, 0},
        {PR_CHAIN_PAY, PAY_CONSTANT_RATIO, {{"CP"}}, 1},     {PR_CHAIN_PAY, PAY_CONSTANT_RATIO, {{"A"}, {"CP"}}, 0},
        {PR_CHAIN_WHEN, 0, {{"CP"}}, 0},                     {PR_CHAIN_FROM, 5, {{"CP"}}, 1},
        {PR_CHAIN_WHEN, 0, {{"HP"}}, 1},                     {PR_CHAIN_PAY, PAY_SEQUENTIAL, {{"CP#1"}}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE("chain " + std::to_string(r.chain) + " kind " + std::to_string(r.kind) + " " +
                     r.sections.back()[0]);
        RulePart part(r.kind, r.sections);
        deal.messages.clear();
        deal.collect();
        expand_pra_trname(deal.cmop, &part.part, r.chain);
        ASSERT_EQ((int)deal.messages.size(), r.refused);
        if (r.refused) {
            EXPECT_EQ(deal.messages[0], std::string("Illegal pseudo tranche name in pay rule argument ") +
                                            r.sections.back()[0] + " ");
            EXPECT_EQ(deal.levels[0], 10);
        }
        part.free_inserted(deal.cmop);
        deal.cmop->cmo_errdie_trap_fcn = nullptr;
    }

    // Below level 10 the pseudo check does not run.
    deal.set_level(9);
    deal.collect();
    RulePart part(PAY_SEQUENTIAL, {{"CP"}});
    expand_pra_trname(deal.cmop, &part.part, PR_CHAIN_PAY);
    EXPECT_TRUE(deal.messages.empty());
    part.free_inserted(deal.cmop);
}

TEST(RuleArguments, LongNameArgumentsOwnTheirCopy)
{
    const std::string name = "A_VERY_LONG_TRANCHE_NAME";
    OneRecordDeal deal("\"" + name + "\" \"B\"", 1);
    // Zeroed, so the first parse finds no earlier long name to free.
    PAY_RULE_ARG arg{};
    arg.prap_trno = -1;
    cm_pars_pra_trname(deal.cmop, &arg, "Tranche");
    ASSERT_NE(arg.prap_longname, nullptr);
    EXPECT_EQ(std::string(arg.prap_longname), name);
    cm_pars_pra_trname(deal.cmop, &arg, "Tranche"); // the first copy is freed
    EXPECT_EQ(arg.prap_longname, nullptr);
    EXPECT_STREQ(arg.prap_name, "B");
}

// Block notation where a deal's text gives it: a tranche's PY_BASIS
// TRANCHE_BAL names a tranche, so a block number there is refused, and so
// is a block of a tranche not declared. A plain tranche name is taken and
// the deal opens.
TEST(BlockNotationInDeal, PyBasisTrancheBalanceRefusesBlockNotation)
{
    const std::string cdi = testsupport::thin_text("cdi/test1.cdi"), cdu = testsupport::thin_text("cdu/2006/test1.cdu");
    struct Row {
        const char *ref;
        std::string want; // the open's message
    } rows[] = {
        {"\"A\"", ""},
        {"\"A#1\"", "For deal TEST1  Bad block name specification (\"trname#X\") is not allowed in TBAL family of "
                    "functions "},
        {"\"Z#1\"", "For deal TEST1 tranche \"Z\" not yet declared. Bad block name specification (\"trname#X\")"},
    };
    // A#1 and Z#1 both use block notation, but Z#1 is reported as undeclared: the missing tranche
    // takes precedence over the family's ban on block numbers.
    for (const Row &r : rows) {
        SCOPED_TRACE(r.ref);
        const std::string text = testsupport::with_line(cdi, "! Tranche \"B\" SEQ",
                                                        std::string("! Tranche \"B\" SEQ PY_BASIS TRANCHE_BAL ") + r.ref);
        testsupport::ThinVariant v(text, cdu);
        EXPECT_EQ(v.h == nullptr, !r.want.empty());
        EXPECT_EQ(v.msg(), r.want);
    }
}

} // namespace
