// CLASS records and the default class tree on deals whose tranches are read
// from TRANCHE records: members, characteristics, ranges, the limits of the
// class vector and the errors of the record.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/records/cmoentity_name.h"
#include "engine/waterfall/cmorules.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"
#include "support/deal_text.h"
#include "support/records_deal.h"
#include "sys/commutil_mem.h"

namespace {

using testsupport::OneRecordDeal;

// A deal read from TRANCHE and CLASS records, whole-loan unless told.
struct ClassDeal : testsupport::RecordsDeal {
    explicit ClassDeal(int category = 2) : RecordsDeal(category) {}
    // A name that no class carries gives nullptr, which the subordinate-only test relies on, so a
    // test that reads fields through the result needs the class to exist first.
    CLASS *cls(const char *name) { return get_class_classp_choice(cmop, name); }
};

// Builds one TRANCHE record with a single Block line. The closing newline lets records be joined
// with +, and a further Block line can be appended to the same tranche. Passing rest replaces the
// whole default, so "$ 500000 at 5" also drops the delay and the next date.
std::string tranche(const char *name, const char *type, const char *rest = "$ 1000000 at 5 Delay 24 Next 20200225")
{
    return std::string("! TRANCHE \"") + name + "\" " + type + "\n   Block " + rest + "\n";
}

// Joins the subclass names with commas in the order they are stored, so one string comparison
// checks members, count and order together. A class without subclasses gives "".
std::string names(const CLASS *cp)
{
    std::string s;
    for (int i = 0; i < cp->class_n_subclasses; i++) s += std::string(s.empty() ? "" : ",") + cm_longname(cp->class_vsubp[i]->class_name);
    return s;
}

TEST(DefaultClassTree, SeniorAndSubordinateBlocksGiveSeniorSubAndRoot)
{
    ClassDeal d;
    ASSERT_EQ(d.load(tranche("A", "FIX_SEN") + tranche("B", "FIX_SEN", "$ 500000 at 5") + tranche("C", "FIX_MEZ")), 0)
        << d.msg();
    // The trapped call gives 0 when the code inside raises no error; otherwise it gives a nonzero
    // code and the text is read through msg(). The 1 asks for the default tree to be generated.
    ASSERT_EQ(d.deal.trapped([&] { make_vclasses(d.cmop, 1); }), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_class_tree_auto, 1);
    // SENIOR (1), the ground class of C (2), SUB (3), ROOT (4).
    ASSERT_EQ(d.cmop->cmo_nclasses, 4);
    // A and B hang directly on SENIOR as blocks and get no class of their own, while C gets one
    // because SUB holds classes. That is why two senior tranches and one mezzanine tranche end in
    // four classes.
    CLASS *senior = d.cls("SENIOR"), *sub = d.cls("SUB"), *root = d.cls("ROOT"), *c = d.cls("C");
    ASSERT_TRUE(senior && sub && root && c);
    EXPECT_EQ(senior->class_nblocks, 2);
    EXPECT_EQ(senior->class_origbal, 1500000.0); // 1,000,000 + 500,000
    EXPECT_EQ(senior->class_vblkp[0]->pb_classp, senior);
    EXPECT_EQ(names(sub), "C");
    EXPECT_EQ(names(root), "SENIOR,SUB");
    // ROOT has two subclasses but counts the blocks beneath them: 2 from SENIOR plus 1 from SUB.
    // Its balance adds up the same way, 1,500,000 + 1,000,000.
    EXPECT_EQ(root->class_nblocks, 3);
    EXPECT_EQ(root->class_origbal, 2500000.0);
    EXPECT_EQ(c->class_parentp, sub);
    // The class vector is indexed by class number, counted from 1, so the last of four classes
    // sits at index 4.
    EXPECT_EQ(d.cmop->cmo_vclasses[4], root);
    // After the generation a CLASS record is refused.
    d.deal.set_record("\"LATE\" = \"A\"");
    EXPECT_NE(d.deal.trapped([&] { pars_class(d.cmop); }), 0);
    // Searching backwards from position 0 can match at the very start and nowhere else, so this is
    // a prefix test: whatever the engine adds after the expected text is not compared. The other
    // message checks use the same form.
    EXPECT_EQ(d.msg().rfind("Class tree already automatically declared. Use  ! CLASS  earlier in CDI file.", 0), 0u)
        << d.msg();
}

TEST(DefaultClassTree, OnlySeniorOrOnlySubordinate)
{
    {
        ClassDeal d;
        ASSERT_EQ(d.load(tranche("A", "FIX_SEN")), 0) << d.msg();
        ASSERT_EQ(d.deal.trapped([&] { make_vclasses(d.cmop, 1); }), 0) << d.msg();
        // SENIOR and ROOT: with no subordinate block, no empty SUB is created.
        ASSERT_EQ(d.cmop->cmo_nclasses, 2);
        EXPECT_EQ(names(d.cls("ROOT")), "SENIOR");
    }
    {
        ClassDeal d;
        ASSERT_EQ(d.load(tranche("M", "FIX_MEZ") + tranche("J", "FIX_JUN")), 0) << d.msg();
        ASSERT_EQ(d.deal.trapped([&] { make_vclasses(d.cmop, 1); }), 0) << d.msg();
        // Both subordinate tranches become members of the one SUB class, in the order of the deal,
        // whatever their kind (mezzanine or junior).
        EXPECT_EQ(names(d.cls("SUB")), "M,J");
        EXPECT_EQ(names(d.cls("ROOT")), "SUB");
        EXPECT_EQ(d.cls("SENIOR"), nullptr);
    }
}

TEST(DefaultClassTree, InterestOnlyPartnerOfAPrincipalOnlyBlockComesFirst)
{
    ClassDeal d;
    // Two pairs with the same layout, a paying block followed by a notional block on it. They
    // differ in the coupon of the first block, 0 for P and 5 for F, and that alone decides the
    // order within each pair.
    ASSERT_EQ(d.load(tranche("P", "FIX_JUN", "$ 1000000 at 0 Delay 24") +
                     tranche("X", "FIX_JUN", "$ 0 at 5 NOTIONAL WITH BLOCK \"P\"") +
                     tranche("F", "FIX_JUN", "$ 1000000 at 5 Delay 24") +
                     tranche("Y", "FIX_JUN", "$ 0 at 5 NOTIONAL WITH BLOCK \"F\"")),
              0)
        << d.msg();
    ASSERT_EQ(d.deal.trapped([&] { make_vclasses(d.cmop, 1); }), 0) << d.msg();
    // P pays no coupon: its interest-only partner X first; F pays 5: F first.
    EXPECT_EQ(names(d.cls("SUB")), "X,P,F,Y");
    EXPECT_EQ(d.cls("SUB")->class_origbal, 2000000.0); // the notional blocks add nothing
}

TEST(DefaultClassTree, ANotionalBlockFollowingTwoSubordinatesFails)
{
    ClassDeal d;
    // X is notional on both P and Q, and each of these is a subordinate block that X would
    // accompany. The generation therefore stops on a second class named X.
    ASSERT_EQ(d.load(tranche("P", "FIX_JUN", "$ 1000000 at 5 Delay 24") + tranche("Q", "FIX_JUN") +
                     tranche("X", "FIX_JUN", "$ 0 at 5 NOTIONAL WITH BLOCK \"P\", \"Q\"")),
              0)
        << d.msg();
    EXPECT_NE(d.deal.trapped([&] { make_vclasses(d.cmop, 1); }), 0);
    EXPECT_EQ(d.msg().rfind("Duplicated CLASS \"X\" declaration", 0), 0u) << d.msg();
}

TEST(ClassRecord, CharacteristicsMembersAndTheShortfallKinds)
{
    ClassDeal d;
    // SEN mixes two paying blocks with a notional one and is marked PSEUDO INFO. UPPER is then
    // built on SEN, which shows that a pseudo class can still be named as a subclass by a later
    // record.
    ASSERT_EQ(d.load(tranche("A", "FIX_SEN") + tranche("B", "FIX_SEN", "$ 250000 at 5") +
                     tranche("IO", "FIX_SEN", "$ 0 at 1 NOTIONAL WITH BLOCK \"A\"") +
                     "! CLASS \"SEN\" WATERFALL PRORATA SHORTFALL_PAYBACK NSINT TRUE WRITEDOWN_BAL PRORATA_BY_GROUP "
                     "PSEUDO INFO = \"A\" \"B\" \"IO\"\n"
                     "! CLASS \"UPPER\" WATERFALL UP = \"SEN\"\n"),
              0)
        << d.msg();
    CLASS *sen = d.cls("SEN");
    ASSERT_NE(sen, nullptr);
    EXPECT_EQ(sen->class_waterfall, 3);
    EXPECT_EQ(d.cls("UPPER")->class_waterfall, 3); // PRORATA is stored as UP
    EXPECT_EQ(sen->class_writedown_type, 17);
    EXPECT_EQ(sen->class_pseudo_kind, 2);
    // The single keyword NSINT switches on the five kinds 5 to 9 together. Kind 1, checked next,
    // must stay off.
    for (int k : {5, 6, 7, 8, 9}) EXPECT_EQ(sen->class_shortfalls_payback[k], 1) << k;
    EXPECT_EQ(sen->class_shortfalls_payback[1], 0);
    // The notional IO counts as a block even though it adds no balance: 3 blocks, but 1,000,000 +
    // 250,000 = 1,250,000.
    EXPECT_EQ(sen->class_nblocks, 3);
    EXPECT_EQ(sen->class_origbal, 1250000.0); // the notional IO adds nothing
    EXPECT_EQ(sen->class_notional_kind, 0);
    // PSEUDO INFO attaches no block and parents no class.
    EXPECT_EQ(sen->class_vblkp[0]->pb_classp, nullptr);
    EXPECT_EQ(d.cmop->cmo_n_pseudo_classes, 1);
    EXPECT_EQ(d.cmop->cmo_last_classp, d.cls("UPPER"));
}

TEST(ClassRecord, RangeOfBlocksGroundClassAndExplicitNumber)
{
    ClassDeal d;
    ASSERT_EQ(d.load(tranche("B2", "FIX_SEN") + tranche("B3", "FIX_SEN") + tranche("B4", "FIX_SEN") +
                     tranche("B5", "FIX_SEN") + "! CLASS \"R\" = \"B2\" .. \"B5\"\n" + "! CLASS #3 \"LAST\" = \"R\"\n"),
              0)
        << d.msg();
    CLASS *r = d.cls("R");
    ASSERT_EQ(r->class_nblocks, 4);
    // The range takes in both ends and everything between. Block numbers follow the order of the
    // tranches in the deal, not the digits in their names, so "B2" is block 1 and "B5" is block 4.
    for (int i = 0; i < 4; i++) EXPECT_EQ(r->class_vblkp[i]->pb_blockno, i + 1);
    // #3 on the second class leaves place 2 open.
    EXPECT_EQ(d.cls("LAST")->class_no, 3);
    // The gap is accepted while the records are read and reported when the class vector is made.
    // The 0 leaves the tree as declared, so R keeps number 1, LAST number 3, and nothing fills 2.
    EXPECT_NE(d.deal.trapped([&] { make_vclasses(d.cmop, 0); }), 0);
    EXPECT_EQ(d.msg().rfind("Explicit Class not filled #2", 0), 0u) << d.msg();
}

TEST(ClassRecord, RecordErrors)
{
    // The state every row starts from: A is free, B already belongs to CA. A row can therefore
    // reach a taken block, an existing class or a usable block just by its choice of name.
    const std::string deal = tranche("A", "FIX_SEN") + tranche("B", "FIX_SEN") + "! CLASS \"CA\" = \"B\"\n";
    // Small differences pick the error. After a comma a keyword is expected, so SURPLUS is an
    // unknown keyword; without the comma it is read as one more member and is undeclared. A bare
    // (1.5) is a fraction, 150%, and exceeds the limit, while (50) PCT is 50% and fails for
    // lacking COMBINE_CLASSES MACR.
    struct Row {
        const char *record;
        const char *msg;
    } rows[] = {
        {"\"X\" SHORTFALL_PAYBACK PRINCIPAL AS_INTEREST = \"B\"", "SHORTFALL_PAYBACK AS_INTEREST is not allowed on PRINCIPAL"},
        {"\"A\" = \"A\" \"B\"", "Unknown keyword in class definition A"},
        {"\"X\" = \"A\" \"CA\"", "Can't mix block/subclass dependencies for class X CA"},
        {"\"X\" = \"NOPE\"", "Undeclared tree element for class X NOPE"},
        {"\"CA\" = \"B\"", "Duplicated CLASS \"CA\" declaration"},
        {"\"X\" = \"B\"", "Block already attached to a class B CA"},
        {"\"X\" = \"A\", SURPLUS", "Unknown keyword in class definition X"},
        {"\"X\" = \"A\" SURPLUS", "Undeclared tree element for class X SURPLUS"},
        {"\"X\" = \"X\"", "Not a block nor an already-declared class name: X (Likely a misspelled block name.)"},
        {"\"X\" = (1.5) \"B\"", "Subclass pct can't exceed 100%"},
        {"\"X\" = (50) PCT OF \"A\"", "Subclass percentages are allowed only with COMBINE_CLASSES MACR"},
        {"\"X\" = \"A\", SUPPORT_CLASSES = \"X\"", "Class X cannot support itself"},
        {"\"X\" = \"A\", SUPPORT_CLASSES = \"CA\", SUPPORT_BALANCE = (1) ORIG 1",
         "Class can't have both SUPPORT_BALANCE and SUPPORT_CLASSES keyword X"},
        {"\"X\" = \"CA\", COMBINE_CLASSES = (0.5) \"CA\"",
         "EXCHANGE tranche pct are allowed only with COMBINE_CLASSES .. MACR"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        // Each row gets a fresh deal, so nothing that a refused record left behind can influence
        // the next row.
        ClassDeal d;
        ASSERT_EQ(d.load(deal), 0) << d.msg();
        d.deal.set_record(r.record);
        EXPECT_NE(d.deal.trapped([&] { pars_class(d.cmop); }), 0);
        EXPECT_EQ(d.msg().rfind(r.msg, 0), 0u) << d.msg();
    }
}

TEST(ClassRecord, PrincipalLossAsInterestAndMacrCombination)
{
    ClassDeal d;
    ASSERT_EQ(d.load(tranche("A", "FIX_SEN") + tranche("B", "FIX_SEN") + "! CLASS \"CA\" = \"A\"\n" +
                     "! CLASS \"CB\" SHORTFALL_PAYBACK PRINCIPAL_LOSS AS_INTEREST = \"B\"\n" +
                     "! CLASS \"M\" = \"CA\" \"CB\", COMBINE_CLASSES MACR = (50) PCT \"CA\" WRAPPED INT \"CB\"\n"),
              0)
        << d.msg();
    // The flag is kept on the deal, not on class CB that asked for it. AS_INTEREST is accepted
    // here with PRINCIPAL_LOSS, whereas the error rows show it refused with PRINCIPAL.
    EXPECT_EQ(d.cmop->cmo_ploss_payback_as_interest, 1);
    CLASS *m = d.cls("M");
    EXPECT_EQ(m->class_is_macr, 1);
    ASSERT_EQ(m->class_ncombine, 2);
    // With PCT the number is divided by 100, so (50) is stored as 0.5. CB is given no percentage
    // and takes the whole, 1.0.
    EXPECT_DOUBLE_EQ(m->class_vcombine_pct[0], 0.5);
    EXPECT_EQ(m->class_vcombine_pct[1], 1.0);
    EXPECT_EQ(m->class_wrapped, 1);
    // The link is kept in both directions: M lists its combined classes, and the member points
    // back to M.
    EXPECT_EQ(d.cls("CA")->class_combined_intop, m);
}

// The vector size bounds subclasses (size - 1), blocks (size) and the
// COMBINE_CLASSES list (size).
TEST(ClassRecord, VectorSizeLimits)
{
    std::string deal;
    for (const char *n : {"A", "B", "C", "D"}) deal += tranche(n, "FIX_SEN");
    // A, B and C are taken by CA, CB and CC; D stays free so that a row can attach a block
    // directly.
    deal += "! CLASS \"CA\" = \"A\"\n! CLASS \"CB\" = \"B\"\n! CLASS \"CC\" = \"C\"\n";
    // With a vector of 3, two subclasses pass and a third is refused, while COMBINE_CLASSES takes
    // three and refuses the fourth. Its fourth entry repeats CA, which shows that the list counts
    // entries and not distinct classes.
    struct Row {
        const char *record;
        const char *msg; // "" accepted
    } rows[] = {
        {"\"X\" = \"CA\" \"CB\"", ""},
        {"\"X\" = \"CA\" \"CB\" \"CC\"", "too many subclasses under class X"},
        {"\"X\" = \"D\"", ""},
        {"\"X\" = \"CA\", COMBINE_CLASSES = \"CA\" \"CB\" \"CC\"", ""},
        {"\"X\" = \"CA\", COMBINE_CLASSES = \"CA\" \"CB\" \"CC\" \"CA\"", "too many COMBINE_CLASSES under class X"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.record);
        ClassDeal d;
        // Set before the load, so that the CLASS records in the deal text are read under the same
        // limit as the record under test.
        d.cmop->cmo_max_class_vectsize = 3;
        ASSERT_EQ(d.load(deal), 0) << d.msg();
        d.deal.set_record(r.record);
        const int code = d.deal.trapped([&] { pars_class(d.cmop); });
        if (!*r.msg) {
            EXPECT_EQ(code, 0) << d.msg();
        } else {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.msg().rfind(r.msg, 0), 0u) << d.msg();
        }
    }
    // Three blocks fill a vector of three; a fourth, of a block or of a
    // subclass, is refused.
    ClassDeal d;
    d.cmop->cmo_max_class_vectsize = 3;
    std::string four;
    for (const char *n : {"A", "B", "C", "D"}) four += tranche(n, "FIX_SEN");
    ASSERT_EQ(d.load(four), 0) << d.msg();
    d.deal.set_record("\"X\" = \"A\" \"B\" \"C\" \"D\"");
    EXPECT_NE(d.deal.trapped([&] { pars_class(d.cmop); }), 0);
    EXPECT_EQ(d.msg().rfind("With block, too many blocks underly class X D", 0), 0u) << d.msg();
    ClassDeal e;
    e.cmop->cmo_max_class_vectsize = 3;
    ASSERT_EQ(e.load(four + "! CLASS \"ABC\" = \"A\" .. \"C\"\n! CLASS \"CD\" = \"D\"\n"), 0) << e.msg();
    // Two subclasses stay within the limit of size - 1, so the block count is what fails here: 3
    // from ABC plus 1 from CD makes 4 against a vector of 3. The message names 4 as the size to
    // set.
    e.deal.set_record("\"X\" = \"ABC\" \"CD\"");
    EXPECT_NE(e.deal.trapped([&] { pars_class(e.cmop); }), 0);
    EXPECT_EQ(e.msg().rfind("too many (4) blocks under class X, use (3.1e and later) DEFINE SETTINGS MAX_CLASS_VECTSIZE 4", 0), 0u)
        << e.msg();
}

// SUPPORT_CREDITS fills a list one class vector long: a longer list is
// refused, and the credits named are marked.
TEST(ClassRecord, SupportCreditsWithinTheVector)
{
    for (int ncredits : {3, 4}) {
        SCOPED_TRACE(ncredits);
        ClassDeal d;
        d.cmop->cmo_max_class_vectsize = 3;
        ASSERT_EQ(d.load(tranche("A", "FIX_SEN")), 0) << d.msg();
        CMO *cmop = d.cmop;
        // The deal text declares no credits, so the vector and its entries are built by hand
        // through the engine's own allocator, with the deal's cmo_sys.
        cmop->cmo_vcredp = (CREDIT_ENHANCEMENT **)norvasys_sizemalloc_exact(4 * sizeof(CREDIT_ENHANCEMENT *), &cmop->cmo_sys, nullptr);
        std::string record = "\"X\" = \"A\", SUPPORT_CREDITS =";
        for (int i = 0; i < 4; i++) {
            auto *cp = (CREDIT_ENHANCEMENT *)norvasys_sizemalloc_exact(sizeof(CREDIT_ENHANCEMENT), &cmop->cmo_sys, nullptr);
            snprintf(cp->cred_name, sizeof cp->cred_name, "C%d", i + 1);
            // Numbers count from 0 while names count from 1, so "C3" is number 2 and sits at index
            // 2 of the vector.
            cp->cred_no = i;
            cmop->cmo_vcredp[i] = cp;
            // All four credits exist in the deal whichever case runs; just the first ncredits are
            // named. With three named, C4 is the control that must stay unmarked.
            if (i < ncredits) record += std::string(" \"") + cp->cred_name + "\"";
        }
        cmop->cmo_ncredits = 4;
        d.deal.set_record(record);
        const int code = d.deal.trapped([&] { pars_class(cmop); });
        if (ncredits == 3) {
            ASSERT_EQ(code, 0) << d.msg();
            EXPECT_EQ(d.cls("X")->class_nsupport_cred, 3);
            EXPECT_EQ(cmop->cmo_vcredp[2]->cred_is_support_credit, 1);
            EXPECT_EQ(cmop->cmo_vcredp[3]->cred_is_support_credit, 0);
        } else {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.msg().rfind("too many SUPPORT_CREDITS under class X", 0), 0u) << d.msg();
        }
    }
}

TEST(ClassRecord, PortionFormulaBeyondTheByteIsRefused)
{
    ClassDeal d;
    ASSERT_EQ(d.load(tranche("A", "FIX_SEN")), 0) << d.msg();
    d.cmop->cmo_n_arg_exprs = 255; // the deal's formula list is full as far as a byte reaches
    d.deal.set_record("\"X\" SHORTFALL_PAYBACK INTEREST PORTION (0.5) = \"A\"");
    EXPECT_NE(d.deal.trapped([&] { pars_class(d.cmop); }), 0);
    EXPECT_NE(d.msg().find("PORTION formula beyond the 255 formulas"), std::string::npos) << d.msg();
    // The count was set by hand with no formulas behind it. It goes back to 0 before the deal is
    // destroyed, so that nothing reading it later expects 255 entries.
    d.cmop->cmo_n_arg_exprs = 0;
}

// Every allocation failure inside a class of long member names reaches the
// out-of-memory path with nothing leaked (the members' long names included).
TEST(ClassRecord, AllocationFailuresLeakNothing)
{
    const std::string deal = tranche("A_TRANCHE_WITH_A_LONG_NAME", "FIX_SEN") + tranche("B_TRANCHE_WITH_A_LONG_NAME", "FIX_SEN");
    const char *record = "\"CLASS_WITH_A_LONG_NAME_TOO\" = \"A_TRANCHE_WITH_A_LONG_NAME\" \"B_TRANCHE_WITH_A_LONG_NAME\"";
    // A first run without failures counts the allocation requests of the record. The loop below
    // then repeats the record once per request, failing a different one each time.
    long total = 0;
    {
        ClassDeal d;
        ASSERT_EQ(d.load(deal), 0) << d.msg();
        d.deal.set_record(record);
        // Created after the load, so that the requests counted are those of the CLASS record and
        // not those of reading the tranches.
        testsupport::CountdownAlloc alloc;
        ASSERT_EQ(d.deal.trapped([&] { pars_class(d.cmop); }), 0) << d.msg();
        total = alloc.requests();
        EXPECT_EQ(d.cls("CLASS_WITH_A_LONG_NAME_TOO")->class_nblocks, 2);
    }
    // With a total of 0 the loop would not run at all and the test would pass without checking
    // anything.
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total; n++) {
        SCOPED_TRACE(n);
        ClassDeal d;
        ASSERT_EQ(d.load(deal), 0) << d.msg();
        d.deal.set_record(record);
        testsupport::CountdownAlloc alloc;
        alloc.fail_at(n);
        EXPECT_NE(d.deal.trapped([&] { pars_class(d.cmop); }), 0);
        // The deal is released by hand while the counter is still alive. Its own destructor runs
        // after the counter is gone, since d is declared first, and would be too late for the
        // check on outstanding memory.
        cm_free_declared_tranches(d.cmop);
        cm_free_declarations(d.cmop);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(ClassServices, EntityNamesBlockNamesAndPrincipalOnly)
{
    ClassDeal d;
    // The second Block line gives tranche A two blocks, the first with coupon 0 and the second
    // with coupon 5. PO takes just the first through the name "A#1", which is what makes it
    // principal-only.
    ASSERT_EQ(d.load(tranche("A", "FIX_SEN", "$ 100 at 0 Delay 24") + "   Block $ 100 at 5\n" +
                     "! CLASS \"PO\" = \"A#1\"\n"),
              0)
        << d.msg();
    char buf[CMO_MAX_BLOCK_NAME_LEN];
    cm_sprintf_block_name(d.cmop, 2, buf);
    EXPECT_STREQ(buf, "A#2");
    cm_sprintf_block_name(d.cmop, 9, buf);
    // A number with no block behind it still gets a printable name here, while the tranche lookup
    // below raises an error for the same 9.
    EXPECT_STREQ(buf, "Block 9");
    int pos = 0;
    // The second block has its own entry in the tranche list, right after the first. The position
    // handed back counts from 1 within the tranche, and the caller may pass nullptr for it, as the
    // failing lookup does.
    EXPECT_EQ(trp_from_blockno(d.cmop, 2, 1, &pos), d.cmop->cmo_first_trp->t_next);
    EXPECT_EQ(pos, 2);
    EXPECT_NE(d.deal.trapped([&] { trp_from_blockno(d.cmop, 9, 1, nullptr); }), 0);
    EXPECT_EQ(class_is_pure_po(d.cls("PO")), 1);
    EXPECT_STREQ(cm_entity_name(d.cmop, CMO_ENTITY_BLOCK, 2), "BLOCK \"A#2\"");
    EXPECT_STREQ(cm_entity_name(d.cmop, CMO_ENTITY_TRANCHE, 1), "TRANCHE \"A\"");
    EXPECT_STREQ(cm_entity_name(d.cmop, CMO_ENTITY_CLASS, 1), "CLASS \"PO\"");
    // An entity type outside the known kinds raises an error instead of returning a placeholder
    // name.
    EXPECT_NE(d.deal.trapped([&] { cm_entity_name(d.cmop, 7, 1); }), 0);
    EXPECT_EQ(d.msg().rfind("CM_ENTITY_NAME: bad entity_type!", 0), 0u) << d.msg();
}

} // namespace
