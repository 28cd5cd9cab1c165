// Parse-file slots: a reader position parked while another file is read
// comes back at the same record and line; ten slots, and the eleventh save
// is refused.
#include <gtest/gtest.h>

#include "tests/support/reader_fixture.h"

namespace {

using readertest::Deal;
using readertest::fixture;
using readertest::Rec;

TEST(ParseFileSlots, SaveReadAnotherFileRestore)
{
    Deal d;
    d.start_file(fixture("deal.cdi"));
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    const Rec second = d.current();
    ASSERT_EQ(second, (Rec{"DEAL NAME \"TEST1\"", "DEAL NAME \"Test1\"", 2}));
    pars_maybe_len(d.cmop, "DEAL"); // the cursor stands inside the record

    PFILE *slotp = cm_save_pars_status(d.cmop, nullptr);
    ASSERT_NE(slotp, nullptr);
    EXPECT_EQ(slotp->pfile_state, PFILE_STATE_SAVED);
    EXPECT_EQ(d.ps()->cmo_pars_recbuf, nullptr); // moved into the slot

    std::string other = fixture("long_16383.cdi");
    NORVAFILE *nfp = cmo_norvafile_fopen(d.cmop, other.data(), "rb");
    ASSERT_NE(nfp, nullptr);
    char *prev = nullptr;
    cmo_pars_file_start(d.cmop, other.data(), nfp, CMO_PARS_CDU, &prev);
    std::vector<Rec> recs = d.read_all();
    ASSERT_EQ(recs.size(), 2u);
    EXPECT_EQ(recs[1].text, "NEXT");
    cmo_norvafile_free(d.cmop, &nfp);

    cm_restore_pars_status(d.cmop, slotp, 1);
    EXPECT_EQ(slotp->pfile_state, PFILE_STATE_FREE);
    EXPECT_EQ(d.ps()->cmo_pars_state, CMO_PARS_CDI);
    EXPECT_EQ(std::string(d.ps()->cmo_pars_fname), fixture("deal.cdi"));
    EXPECT_EQ(d.ps()->cmo_pars_lineno, 2);
    EXPECT_STREQ(d.ps()->cmo_pars_cursorp, " NAME \"TEST1\"");
    ASSERT_EQ(cm_rdrec_v3(d.cmop, 1, 3, nullptr), 0);
    EXPECT_EQ(d.current(), (Rec{"TRANCHE \"A1\"   BALANCE 1000   COUPON 5.25", "-", 5}));
}

TEST(ParseFileSlots, TenSlotsThenRefused)
{
    Deal d;
    d.start_text("A\n");
    PFILE *slots[CMO_MAX_PFILE_NUMBER];
    for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++) {
        EXPECT_EQ(cm_get_open_pfile(d.cmop), i);
        slots[i] = cm_save_pars_status(d.cmop, nullptr);
        ASSERT_NE(slots[i], nullptr);
    }
    EXPECT_EQ(cm_get_open_pfile(d.cmop), -1);
    readertest::Raised e = d.trapped([&] { cm_save_pars_status(d.cmop, nullptr); });
    EXPECT_NE(e.msg.find("CMO_MAX_PFILE_NUMBER exceeded"), std::string::npos) << e.msg;
    // Given back in reverse order, the first saved position is the text again.
    for (int i = CMO_MAX_PFILE_NUMBER - 1; i >= 0; i--) cm_restore_pars_status(d.cmop, slots[i], 1);
    EXPECT_EQ(cm_get_open_pfile(d.cmop), 0);
    EXPECT_EQ(d.read_all(), (std::vector<Rec>{{"A", "-", 1}}));
}

} // namespace
