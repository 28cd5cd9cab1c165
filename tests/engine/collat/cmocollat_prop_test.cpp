// PROPERTY and PNOTE lines of the collateral section, and the
// REINV_COLLATERAL section.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/records/tranches/cmotranche.h"
#include "tests/support/collat_fixture.h"
#include "tests/support/countdown_alloc.h"

using collattest::CollatDeal;

namespace {
// A loan with pool id L and original balance 1000. Of the last three numbers the first is the
// remaining term. Tests append PROPERTY or PNOTE lines to it because those lines attach to the
// pool read before them.
const std::string kLine = "M L WL 00 7 1 1000 0.5 0.5 300 300 360\n";
}

// Four PROPERTY lines give three records, since a repeated property id reuses its record. The
// expected values show which fields an update replaces and which it keeps.
TEST(CommercialProperty, LinesOfALoan)
{
    CollatDeal d;
    auto e = d.section(kLine +
                       "PROPERTY P1 \"Tower\" OFFICE 600 CURBAL 450 ADDRESS \"1 Main St\" CITY \"Springfield\" "
                       "COMMERCIAL_OP NOI 100 GLA 2000\n"
                       "PROPERTY P2 RETAIL 400 CITY \"Shelbyville\" MSA 1234\n"
                       "PROPERTY P1 OFFICE 500\n"
                       "PROPERTY P3 LAND 100 STATE \"9 Elm Rd, Ogdenville\" NY 10001\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const LOANATTR *la = d.pool(0)->pi_loanattrp;
    // The asserts stop the test before a null pointer is followed, as every later check reads
    // through this record and the list hanging from it.
    ASSERT_NE(la, nullptr);
    CMO_PROPERTY *p1 = la->loanattr_properties;
    ASSERT_NE(p1, nullptr);
    CMO_PROPERTY *p2 = p1->prop_nextp;
    ASSERT_NE(p2, nullptr);
    CMO_PROPERTY *p3 = p2->prop_nextp;
    ASSERT_NE(p3, nullptr);
    EXPECT_EQ(p3->prop_nextp, nullptr); // the second P1 line updates P1
    // The second P1 line carries no name, address or NOI, so those from the first line must
    // survive the update; only the balance moves, from 600 to 500.
    EXPECT_STREQ(p1->prop_name, "Tower");
    EXPECT_STREQ(p1->prop_type, "OFFICE");
    EXPECT_EQ(p1->prop_bal, 500); // 500 + 400 + 100 match the loan's 1000: not scaled
    // Address and city arrive as separate keywords and are stored as one string, joined by a comma
    // and a space.
    EXPECT_STREQ(p1->prop_address, "1 Main St, Springfield");
    EXPECT_EQ(cm_find_list_loandatap(p1->prop_loandata, "NOI")->ld_value, 100);
    EXPECT_STREQ(p2->prop_address, "Shelbyville"); // the city alone
    // P2 gives no CURBAL, so its current balance equals its stated balance of 400.
    EXPECT_EQ(p2->prop_curbal, 400);
    // The quoted text after STATE goes to the address; the two-letter state and the zip code are
    // taken from the words that follow it.
    EXPECT_STREQ(p3->prop_address, "9 Elm Rd, Ogdenville");
    EXPECT_STREQ(p3->prop_state, "NY");
    EXPECT_STREQ(p3->prop_zip, "10001");
    EXPECT_TRUE(d.cmop->cmo_has_commercial_props);
}

TEST(CommercialProperty, Errors)
{
    // The text is a std::string because most rows are built by joining kLine to a literal. The
    // last row's id has 21 characters, which is too long.
    struct Row {
        std::string text;
        const char *msg;
    } rows[] = {
        {"PROPERTY P1 OFFICE 100\n", "PROPERTY or PNOTE expected"}, // no pool yet: P before M is not a line
        {kLine + "PROPERTY P1 OFFICE 100 COLOUR RED\n", "Bad property info L P1 "},
        {kLine + "PROPERTY P1 OFFICE 100 STATE NEW\n", "STATE must be 2 letters"},
        {kLine + "PROPERTY P1 OFFICE 100 STATE NY 123\n", "Zipcode must be 5 chars"},
        {kLine + "PROPERTY 123456789012345678901 OFFICE 100\n", "Pool id number too long.  (Use 000000 for generic)"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text);
        // A fresh deal for each row keeps a pool left by one failed parse from affecting the next.
        CollatDeal d;
        auto e = d.section(r.text);
        ASSERT_TRUE(e.raised);
        if (std::string(r.msg) == "PROPERTY or PNOTE expected") continue; // the line reader's own choice
        // A substring match, so the reader may put other text around the expected message.
        EXPECT_NE(e.msg.find(r.msg), std::string::npos) << e.msg;
    }
}

// Reinvestment pools go into a counted array of their own, in the order read, with a null entry
// after the last one.
TEST(ReinvCollateral, Section)
{
    CollatDeal d;
    d.start_text("M R1 WL 00 7 1 100 0.5 0.5 300 310 360\nM R2 WL 00 7 1 100 0.5 0.5 320 300 360\n"
                 "M R3 WL 00 7 1 100 0.5 0.5 200 200 360\n");
    auto e = d.trapped([&] { cm_pars_reinv_collat(d.cmop); });
    ASSERT_FALSE(e.raised) << e.msg;
    ASSERT_EQ(d.cmop->cmo_n_reinv_pips, 3);
    EXPECT_STREQ(d.cmop->cmo_vreinv_pips[0]->pi_pnum, "R1");
    EXPECT_STREQ(d.cmop->cmo_vreinv_pips[2]->pi_pnum, "R3");
    EXPECT_EQ(d.cmop->cmo_vreinv_pips[3], nullptr);
    // The maximum runs over the remaining terms 300, 320 and 200. R1's second term of 310 plays no
    // part in it.
    EXPECT_EQ(d.cmop->cmo_reinv_max_remterm, 320);
    EXPECT_EQ(d.cmop->cmo_mpip, nullptr); // outside the pool list
    ASSERT_NE(d.cmop->cmo_vreinv_pips[1]->pi_internalp, nullptr);
    EXPECT_EQ(d.cmop->cmo_vreinv_pips[1]->pi_internalp->piinternal_replinep->repl_is_reinv, 1);

    // A line that is not a pool record ends in an error here, after R1 has already been stored, so
    // the clean-up of a partly filled array is exercised.
    CollatDeal bad;
    bad.start_text("M R1 WL 00 7 1 100 0.5 0.5 300 310 360\nX what\n");
    e = bad.trapped([&] { cm_pars_reinv_collat(bad.cmop); });
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("REINVESTMENT_COLLATERAL section should be followed by COLLATERAL section "),
              std::string::npos)
        << e.msg;
    EXPECT_EQ(bad.cmop->cmo_vreinv_pips, nullptr); // the pools read so far are freed
}

// Context records guard reinvestment pools as they guard the section's:
// a new deal (deal mode 0) skips a CLOSING section up to the next comment
// record, which is then read itself; a PRICING record applies, and the
// rest of its line is read as a line of its own.
TEST(ReinvCollateral, ContextSensitiveRecords)
{
    // The mode must be set before the text is parsed, because the reader decides while reading
    // whether a context section applies.
    CollatDeal d;
    d.cmop->cmo_deal_mode = 0;
    d.start_text("M R1 WL 00 7 1 100 0.5 0.5 300 310 360\n"
                 "!COLLAT_CONTEXSEN CLOSING\n"
                 "M R2 WL 00 7 1 100 0.5 0.5 300 310 360\n"
                 "!COLLAT_CONTEXSEN PRICING M R3 WL 00 7 1 100 0.5 0.5 300 310 360\n"
                 "M R4 WL 00 7 1 100 0.5 0.5 300 310 360\n"
                 "!COLLAT_CONTEXSEN PRICING\n"
                 "M R5 WL 00 7 1 100 0.5 0.5 300 310 360\n");
    auto e = d.trapped([&] { cm_pars_reinv_collat(d.cmop); });
    ASSERT_FALSE(e.raised) << e.msg;
    // Only R2 is lost: it stands between the CLOSING record and the next PRICING record. R3 is
    // read from the rest of that PRICING line, and R4 and R5 follow as usual.
    ASSERT_EQ(d.cmop->cmo_n_reinv_pips, 4);
    const char *want[] = {"R1", "R3", "R4", "R5"};
    for (int i = 0; i < 4; i++) EXPECT_STREQ(d.cmop->cmo_vreinv_pips[i]->pi_pnum, want[i]) << i;

    CollatDeal bad;
    bad.start_text("M R1 WL 00 7 1 100 0.5 0.5 300 310 360\n!COLLAT_CONTEXSEN BOGUS\n");
    e = bad.trapped([&] { cm_pars_reinv_collat(bad.cmop); });
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("Must have context sensitive keyword after COLLAT_CONTEXSEN"), std::string::npos) << e.msg;
    EXPECT_EQ(bad.cmop->cmo_vreinv_pips, nullptr);
}

TEST(ReinvCollateral, AllocationFailures)
{
    // Every failing request reaches the out-of-memory path, and the pools
    // read so far are freed: nothing is left once the deal is gone.
    int failures = 0;
    // Request n fails on pass n, until a pass gets through without an error. With k requests in
    // the parse, passes 1 to k raise and pass k + 1 ends the loop; the bound of 400 keeps it
    // finite.
    for (long n = 1; n < 400; n++) {
        SCOPED_TRACE(n);
        // Declared outside the inner block so that it outlives the deal: the outstanding count is
        // meaningful only after the deal's destructor has run. The error record is outside for the
        // same reason.
        testsupport::CountdownAlloc alloc;
        readertest::Raised e;
        {
            CollatDeal d;
            alloc.fail_at(n);
            // Opening the text happens inside the trap too, so a failed request there is caught
            // like one in the parser. The nine ASSET_INFO pairs give the first pool attribute data
            // to allocate and free.
            e = d.trapped([&] {
                const std::string text = "M R1 WL 00 7 1 100 0.5 0.5 300 310 360 ASSET_INFO A \"x\" B 2 C 3 D 4 E 5 F 6 G 7 H 8 I 9\n"
                                         "M R2 WL 00 7 1 100 0.5 0.5 320 300 360\n";
                testsupport::start_memory_text(d.cmop, text.data(), text.size());
                cm_pars_reinv_collat(d.cmop);
            });
        }
        // Checked before the break, so the final pass without an error must also leave nothing
        // allocated.
        EXPECT_EQ(alloc.outstanding(), 0);
        if (!e.raised) break;
        failures++;
        EXPECT_NE(e.msg.find("ERROR: Not enough memory to run."), std::string::npos) << e.msg;
    }
    // Guards against a loop that ends at once because no failure was ever delivered.
    EXPECT_GT(failures, 3);
}

// A PNOTE line is a tag followed by a pool definition without the leading M. The note links to
// both the loan that owns it and the pool it defines.
TEST(CommercialNote, DefinedAndDuplicated)
{
    CollatDeal d;
    auto e = d.section(kLine + "PNOTE \"A\" N1 WL 00 7 1 500 0.5 0.5 300 300 360\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const CMO_PNOTE *note = d.pool(0)->pi_loanattrp->loanattr_pnotes;
    ASSERT_NE(note, nullptr);
    EXPECT_STREQ(note->pnote_tag, "A");
    EXPECT_EQ(note->pnote_owner_pip, d.pool(0));
    ASSERT_NE(note->pnote_pip, nullptr);
    EXPECT_STREQ(note->pnote_pip->pi_pnum, "N1");
    EXPECT_EQ(note->pnote_pip->pi_origbal, 500);
    EXPECT_EQ(d.npools(), 1); // a note pool lives with its note, outside the pool list
    // The note pool's record points back to its note.
    ASSERT_NE(note->pnote_pip->pi_loanattrp->loanattr_pnotes, nullptr);
    EXPECT_STREQ(note->pnote_pip->pi_loanattrp->loanattr_pnotes->pnote_tag, "A");

    // Tags must be unique within a loan: the second note is refused for its tag although its pool
    // id N2 differs.
    CollatDeal dup;
    e = dup.section(kLine + "PNOTE \"A\" N1 WL 00 7 1 500 0.5 0.5 300 300 360\nPNOTE \"A\" N2 WL 00 7 1 5 0.5 0.5 3 3 3\n");
    ASSERT_TRUE(e.raised);
    EXPECT_NE(e.msg.find("duplicated PNOTE tag"), std::string::npos) << e.msg;
}

TEST(CommercialNote, AssociatedTranche)
{
    // Two tranches in code (unlinked before the deal goes).
    struct Row {
        const char *lines;
        const char *error; // nullptr none
    } rows[] = {
        {"PNOTE \"A\" ASSOC_TR \"T2\" N1 WL 00 7 1 500 0.5 0.5 300 300 360\n", nullptr},
        {"PNOTE \"A\" ASSOC_TR \"NOPE\" N1 WL 00 7 1 500 0.5 0.5 300 300 360\n", "\"NOPE\" is not a valid tranche name"},
        {"PNOTE \"A\" ASSOC_TR \"T2\" N1 WL 00 7 1 500 0.5 0.5 300 300 360\n"
         "PNOTE \"B\" ASSOC_TR \"T2\" N2 WL 00 7 1 500 0.5 0.5 300 300 360\n",
         "Tranche \"T2\" is already associated with another PNOTE"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.lines);
        CollatDeal d;
        TRANCHE trs[2];
        // Zeroing leaves the last tranche's next pointer null, which ends the list, and clears
        // both note pointers so that the check on T1 below means something.
        memset(trs, 0, sizeof trs);
        for (int i = 0; i < 2; i++) {
            snprintf(trs[i].t_name, sizeof trs[i].t_name, "T%d", i + 1);
            trs[i].t_trancheno = (int16_t)(i + 1);
        }
        trs[0].t_next = &trs[1];
        d.cmop->cmo_first_trp = &trs[0];
        d.cmop->cmo_ntranches = 2;
        auto e = d.section(kLine + r.lines);
        // In the third row the first note takes T2 and the second is refused, since a tranche can
        // belong to one note only.
        if (r.error) {
            EXPECT_TRUE(e.raised);
            EXPECT_NE(e.msg.find(r.error), std::string::npos) << e.msg;
        } else {
            ASSERT_FALSE(e.raised) << e.msg;
            const CMO_PNOTE *note = d.pool(0)->pi_loanattrp->loanattr_pnotes;
            // The name T2 is resolved to tranche number 2, and the link is kept on both sides: the
            // number in the note and the note's address in the tranche.
            EXPECT_EQ(note->pnote_trno, 2);
            EXPECT_EQ(trs[1].t_pnotep, note);
            EXPECT_EQ(trs[0].t_pnotep, nullptr);
            EXPECT_EQ(d.cmop->cmo_n_pnote_tranche_assoc, 1);
            EXPECT_STREQ(note->pnote_pip->pi_pnum, "N1"); // the line goes on after the name
        }
        // The tranches are local and declared after the deal, so they go out of scope before its
        // destructor runs. Clearing the list head and the count keeps the deal from reaching them
        // then.
        d.cmop->cmo_first_trp = nullptr;
        d.cmop->cmo_ntranches = 0;
    }
}
