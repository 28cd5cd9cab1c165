// The PNOTE associations of a pool, looked up by the names of a subset
// group: the pool's own notes first, else those of the deal's pool of the
// same identifier; the position moves past the name that matched.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/clock/cmoshare.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "sys/commutil_str.h"
#include "support/deal_record.h"

namespace {

CMO_PNOTE make_note(const char *tag, POOL_INFO *note_pool, int trno)
{
    CMO_PNOTE n{};
    n.pnote_tag = const_cast<char *>(tag);
    n.pnote_pip = note_pool;
    n.pnote_trno = trno;
    return n;
}

TEST(PnoteLookup, ByNameFromThePosition)
{
    testsupport::OneRecordDeal deal("X");
    CMO *cmop = deal.cmop;
    POOL_INFO loan{}, note_a{}, note_b{}, twin{};
    strcpy(loan.pi_pnum, "L1");
    strcpy(twin.pi_pnum, "L1");
    LOANATTR la{};
    CMO_PNOTE a = make_note("A", &note_a, 2), b = make_note("B", &note_b, 0);
    CMO_PNOTE back = make_note("A", &loan, 2);
    back.pnote_is_backref = 1; // a note pool's copy pointing back is no association
    a.pnote_nextp = &back;
    back.pnote_nextp = &b;
    la.loanattr_pnotes = &a;
    loan.pi_loanattrp = &la;

    STRV *names = norvasys_strv_init(4, &cmop->cmo_sys);
    for (const char *s : {"B", "NONE", "A"}) norvasys_strv_add(names, s, &cmop->cmo_sys);
    int pos = 0;
    PI_PNOTE_ASSOC *first = cm_pnote_assoc_lookup(cmop, &loan, names, &pos);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->ppa_name, "B");
    EXPECT_EQ(first->ppa_pip, &note_b);
    EXPECT_EQ(first->ppa_trancheno, 0);
    EXPECT_EQ(pos, 1);
    PI_PNOTE_ASSOC *second = cm_pnote_assoc_lookup(cmop, &loan, names, &pos);
    ASSERT_NE(second, nullptr);
    EXPECT_STREQ(second->ppa_name, "A");
    EXPECT_EQ(second->ppa_pip, &note_a);
    EXPECT_EQ(second->ppa_trancheno, 2);
    EXPECT_EQ(pos, 3);
    EXPECT_EQ(cm_pnote_assoc_lookup(cmop, &loan, names, &pos), nullptr);
    EXPECT_EQ(pos, 3);

    // A pool without notes of its own takes the deal's pool of its identifier.
    cmop->cmo_mpip = &loan;
    loan.pi_nextp = nullptr;
    pos = 2;
    PI_PNOTE_ASSOC *via = cm_pnote_assoc_lookup(cmop, &twin, names, &pos);
    ASSERT_NE(via, nullptr);
    EXPECT_EQ(via->ppa_pip, &note_a);
    strcpy(twin.pi_pnum, "L2");
    pos = 0;
    EXPECT_EQ(cm_pnote_assoc_lookup(cmop, &twin, names, &pos), nullptr);
    EXPECT_EQ(pos, 3);
    cmop->cmo_mpip = nullptr;
    norvasys_strv_free(&names, &cmop->cmo_sys);
}

} // namespace
