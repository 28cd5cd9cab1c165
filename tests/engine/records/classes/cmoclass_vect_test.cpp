// The class vector and its size on classes made in code.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

// Three classes numbered 1 to 3 and chained through class_nextp, so c[i] holds class i + 1 and the
// last link is null.
struct ClassDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    CLASS c[3]{};
    ClassDeal()
    {
        const char *names[] = {"SENIOR", "SUB", "ROOT"};
        for (int i = 0; i < 3; i++) {
            strcpy(c[i].class_name, names[i]);
            c[i].class_no = i + 1;
            c[i].class_nextp = i < 2 ? &c[i + 1] : nullptr;
        }
        cmop->cmo_first_classp = &c[0];
        cmop->cmo_nclasses = 3;
    }
    // The classes are members of this struct and are destroyed before deal, which is declared
    // first. Unhooking the list here keeps the deal's own teardown from following pointers into
    // them.
    ~ClassDeal() { cmop->cmo_first_classp = nullptr; }
};

TEST(ClassVector, BuiltOncePerCountAndLookedUpByNumber)
{
    ClassDeal d;
    make_vclasses(d.cmop, 1);
    CLASS **first = d.cmop->cmo_vclasses;
    ASSERT_NE(first, nullptr);
    // The vector is indexed by class number, not from zero: slot 1 holds c[0] and slot 3 holds
    // c[2].
    EXPECT_EQ(first[1], &d.c[0]);
    EXPECT_EQ(first[3], &d.c[2]);
    EXPECT_EQ(cmo_classno_p(d.cmop, 2), &d.c[1]);
    make_vclasses(d.cmop, 1);
    EXPECT_EQ(d.cmop->cmo_vclasses, first); // no new class: the same vector
    EXPECT_EQ(d.cmop->cmo_class_tree_auto, 0);
}

TEST(ClassVector, AnOpenPlaceIsFatal)
{
    ClassDeal d;
    // Class 2 keeps its number and its links; the empty name alone makes it an open place.
    d.c[1].class_name[0] = '\0';
    EXPECT_NE(d.deal.trapped([&] { make_vclasses(d.cmop, 0); }), 0);
    // rfind with position 0 matches only at the start, so the message may go on after the number.
    EXPECT_EQ(d.deal.msg().rfind("Explicit Class not filled #2", 0), 0u) << d.deal.msg();
}

TEST(ClassVector, NoClassesAndNoTieredBlocks)
{
    OneRecordDeal deal("");
    make_vclasses(deal.cmop, 1); // nothing to generate: no tree, no vector
    EXPECT_EQ(deal.cmop->cmo_vclasses, nullptr);
    make_vclasses(deal.cmop, 0); // without generation: an empty vector
    ASSERT_NE(deal.cmop->cmo_vclasses, nullptr);
    EXPECT_EQ(deal.cmop->cmo_vclasses_n, 0);
}

TEST(ClassVector, UnsetSizeIsTwoHundredPlusTheAllowance)
{
    OneRecordDeal deal("");
    EXPECT_EQ(cm_get_max_class_vectsize(deal.cmop), 200);
    EXPECT_EQ(deal.cmop->cmo_max_class_vectsize, 200); // stays so
    // The allowance is set after the first call has stored 200, so 203 shows that it is added on
    // the later call and not fixed with the stored size.
    deal.cmop->cmo_class_vect_extra = 3;
    EXPECT_EQ(cm_get_max_class_vectsize(deal.cmop), 203);
}

} // namespace
