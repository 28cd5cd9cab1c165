// DEALSTATS and CDOSTATS records: the list a record fills, values, texts,
// NR and the reported 999999, and the ADVANCED bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/group_table.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

struct StatsDeal {
    explicit StatsDeal(int level = 0) : deal("", level)
    {
        cm_setup_group(deal.cmop, 0);
        deal.cmop->cmo_latest_cdu_date = 20240101;
        deal.cmop->cmo_previous_cdu_date = 20231201;
    }
    ~StatsDeal() { testsupport::free_group_table(deal.cmop); }
    // Reads the record text after "DEALSTATS"; the jump code.
    int read(const std::string &text)
    {
        deal.set_record(text);
        return deal.trapped([&] { cm_pars_dealstats(deal.cmop); });
    }
    void in_update(int64_t date)
    {
        deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
        deal.cmop->cmo_pars_cdu_date = date;
    }
    GROUP *g0() const { return cm_groupp(deal.cmop, 0); }
    testsupport::OneRecordDeal deal;
};

int length(const DEALSTATS *sp)
{
    int n = 0;
    for (; sp; sp = sp->dealstats_nextp) n++;
    return n;
}

TEST(DealStats, ValuesTextsAndNotReported)
{
    StatsDeal d;
    ASSERT_EQ(d.read(" \"WAC\" 7.25 \"LABEL\" \"Senior notes\" \"MISSING\" NR \"REPORTED\" 999999"), 0) << d.deal.msg();
    DEALSTATS *list = d.g0()->group_dealstats;
    ASSERT_EQ(length(list), 4);
    EXPECT_STREQ(list->dealstats_name, "WAC");
    EXPECT_EQ(list->dealstats_value, 7.25);
    DEALSTATS *label = list->dealstats_nextp;
    EXPECT_EQ(label->dealstats_value, 999999.0); // a text leaves the value at NR
    EXPECT_STREQ(label->dealstats_text, "Senior notes");
    EXPECT_EQ(label->dealstats_nextp->dealstats_value, 999999.0);
    // 999999 as reported: the double just above (bit pattern 412E847E00831267).
    const double reported = label->dealstats_nextp->dealstats_nextp->dealstats_value;
    uint64_t bits;
    memcpy(&bits, &reported, sizeof bits);
    EXPECT_EQ(bits, 0x412E847E00831267ULL);
    EXPECT_EQ(d.deal.cmop->cmo_has_dealstats, 1);

    // The same name again, in place: its new value, its text gone.
    ASSERT_EQ(d.read(" \"LABEL\" 3 \"WAC\" 1 \"WAC\" 2"), 0) << d.deal.msg();
    EXPECT_EQ(length(d.g0()->group_dealstats), 4);
    EXPECT_EQ(label->dealstats_value, 3.0);
    EXPECT_EQ(label->dealstats_text, nullptr);
    EXPECT_EQ(d.g0()->group_dealstats->dealstats_value, 2.0);
    // Names are exact.
    EXPECT_EQ(cmo_name_to_dealstp(d.deal.cmop, &d.g0()->group_dealstats, "wac", 0), nullptr);
}

TEST(DealStats, ListsByFileAndAdvanced)
{
    StatsDeal d;
    d.in_update(20240101);
    ASSERT_EQ(d.read(" \"A\" 1"), 0) << d.deal.msg();
    d.in_update(20231201);
    ASSERT_EQ(d.read(" \"B\" 2"), 0) << d.deal.msg();
    d.in_update(20231101); // neither: ignored
    ASSERT_EQ(d.read(" \"C\" 3"), 0) << d.deal.msg();
    EXPECT_EQ(length(d.g0()->group_dealstats), 0);
    EXPECT_EQ(length(d.g0()->group_dealstats_cur), 1);
    EXPECT_EQ(length(d.g0()->group_dealstats_prev), 1);

    d.in_update(20240101);
    ASSERT_EQ(d.read(" ADVANCED 12 \"X\" 4"), 0) << d.deal.msg();
    ASSERT_NE(d.g0()->group_dealstats_adv, nullptr);
    EXPECT_EQ(length(d.g0()->group_dealstats_adv[11]), 1);
    EXPECT_EQ(d.g0()->group_max_dealstats_adv, 12);
    for (const char *bad : {" ADVANCED 13 \"X\" 1", " ADVANCED 0 \"X\" 1"}) {
        SCOPED_TRACE(bad);
        EXPECT_NE(d.read(bad), 0);
        EXPECT_EQ(d.deal.msg(), "ADVANCED # must be between 1 and 12");
    }
    d.in_update(20231201); // ADVANCED of another update: ignored
    ASSERT_EQ(d.read(" ADVANCED 2 \"Y\" 1"), 0);
    EXPECT_EQ(d.g0()->group_dealstats_adv[1], nullptr);
}

// At level 12 each name is checked against DEALSTAT.IDL; an unknown one is
// reported and stored anyway. A deal with a parent is not checked.
TEST(DealStats, NamesCheckedAgainstDealstatIdlAtLevel12)
{
    StatsDeal d(12);
    d.deal.cmop->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/reftables/stats/", &d.deal.cmop->cmo_sys, nullptr);
    d.deal.collect();
    ASSERT_EQ(d.read(" \"WAC\" 7 \"NOPE\" 1"), 0);
    EXPECT_EQ(d.deal.messages, (std::vector<std::string>{"Can't find field \"STATS_NAME\" = \"NOPE\" in file:  \"" TEST_DATA_DIR
                                                         "/reftables/stats/DEALSTAT.IDL\""}));
    EXPECT_EQ(length(d.g0()->group_dealstats), 2);

    StatsDeal quiet(11);
    quiet.deal.cmop->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/reftables/stats/", &quiet.deal.cmop->cmo_sys, nullptr);
    quiet.deal.collect();
    ASSERT_EQ(quiet.read(" \"NOPE\" 1"), 0);
    EXPECT_TRUE(quiet.deal.messages.empty());
}

// ---- Footnote lists in front of a value ----

// Descriptions of a footnote list, a comment as "#text".
std::vector<std::string> notes(const FOOTNOTE *np)
{
    std::vector<std::string> v;
    for (; np; np = np->footnote_nextp)
        v.push_back(np->footnote_owns_descr ? "#" + std::string(np->footnote_descr) : std::string(np->footnote_name));
    return v;
}

struct NotesDeal : StatsDeal {
    explicit NotesDeal(int level) : StatsDeal(level)
    {
        deal.cmop->cmo_cdi_dir = norvasys_cpymalloc(TEST_DATA_DIR "/reftables/one/", &deal.cmop->cmo_sys, nullptr);
    }
    std::vector<std::string> of(const char *name)
    {
        DEALSTATS *sp = cmo_name_to_dealstp(deal.cmop, &g0()->group_dealstats, name, 0);
        return sp ? notes(sp->dealstats_footnotes) : std::vector<std::string>{"(no statistic)"};
    }
};

TEST(DealStats, FootnotesOfAValue)
{
    NotesDeal d(12);
    // Comments keep their case as written; names are upper-cased; the
    // first FOOTNOTE.IDL row of a name gives its text; an empty comment
    // counts.
    ASSERT_EQ(d.read(" \"WAC\" <COMMENT:Seen by the Trustee><collat> 7.25 \"WAM\" <CPR_CDR_DIFF><COMMENT:> NR"), 0)
        << d.deal.msg();
    EXPECT_EQ(d.of("WAC"), (std::vector<std::string>{"#Seen by the Trustee", "COLLAT"}));
    EXPECT_EQ(d.of("WAM"), (std::vector<std::string>{"CPR_CDR_DIFF", "#"}));
    DEALSTATS *wac = d.g0()->group_dealstats;
    EXPECT_EQ(wac->dealstats_value, 7.25);
    EXPECT_STREQ(wac->dealstats_footnotes->footnote_nextp->footnote_descr, "Collateral as of the cut-off date");
    // A value without footnotes keeps the old list; new ones replace it.
    ASSERT_EQ(d.read(" \"WAC\" 7.5"), 0) << d.deal.msg();
    EXPECT_EQ(d.of("WAC"), (std::vector<std::string>{"#Seen by the Trustee", "COLLAT"}));
    ASSERT_EQ(d.read(" \"WAC\" <CPR_CDR_DIFF> 7.5"), 0) << d.deal.msg();
    EXPECT_EQ(d.of("WAC"), (std::vector<std::string>{"CPR_CDR_DIFF"}));
}

TEST(DealStats, FootnoteErrors)
{
    struct Row {
        int level;
        const char *text;
        std::vector<std::string> msgs; // collected, in order
        std::vector<std::string> list; // the statistic A's footnotes
    } rows[] = {
        // A "<" inside a comment: reported, the comment kept.
        {12, " \"A\" <COMMENT:x < y> 1",
         {"For ABS_SUMMARY_INFO or DEALSTAT \"A\"  <COMMENT: can't have \"<\" "}, {"#x < y"}},
        {11, " \"A\" <COMMENT:x < y> 1", {}, {"#x < y"}},
        // An unknown name drops the footnotes read before it too; below
        // level 12 only the name is dropped.
        {12, " \"A\" <COLLAT><NOPE> 1", {"FOOTNOTE \"NOPE\" not found in FOOTNOTE.IDL"}, {}},
        {11, " \"A\" <COLLAT><NOPE> 1", {}, {"COLLAT"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.level) + r.text);
        NotesDeal d(r.level);
        d.deal.collect();
        d.read(r.text);
        EXPECT_EQ(d.deal.messages, r.msgs);
        EXPECT_EQ(d.of("A"), r.list);
    }
    // A comment without its ">" adds nothing and leaves the cursor at its
    // text; a bracketed name needs its ">".
    NotesDeal d(12);
    EXPECT_NE(d.read(" \"A\" <COMMENT:no end 1"), 0);
    EXPECT_EQ(d.deal.msg(), "For ABS_SUMMARY_INFO or DEALSTAT \"A\"  <COMMENT: has no ending \">\" ");
    d.deal.set_record("<COMMENT:no end");
    d.deal.set_level(11);
    pars_maybe_len(d.deal.cmop, "<COMMENT:");
    FOOTNOTE *list = cm_pars_footnote_list(d.deal.cmop, "A", 2);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(d.deal.rest(), "NO END");
    EXPECT_NE(d.read(" \"A\" <COLLAT 1"), 0);
    EXPECT_NE(d.deal.msg().find("Expecting: \">\""), std::string::npos) << d.deal.msg();
    // A name longer than 100 characters is fatal.
    EXPECT_NE(d.read(" \"A\" <" + std::string(101, 'N') + "> 1"), 0);
    EXPECT_EQ(d.deal.msg(), " Exceeded maximum allowed word length ");
}

// Plain mode: a bare name first, then bracketed items.
TEST(DealStats, FootnoteListInPlainMode)
{
    NotesDeal d(12);
    d.deal.set_record("collat <COMMENT:Mixed Case> rest");
    FOOTNOTE *list = nullptr;
    ASSERT_EQ(d.deal.trapped([&] { list = cm_pars_footnote_list(d.deal.cmop, "X", 0); }), 0) << d.deal.msg();
    EXPECT_EQ(notes(list), (std::vector<std::string>{"COLLAT", "#Mixed Case"}));
    EXPECT_EQ(d.deal.rest(), "REST"); // the blanks before it were skipped
    cmo_free_footnote_list(d.deal.cmop, &list);
}

} // namespace
