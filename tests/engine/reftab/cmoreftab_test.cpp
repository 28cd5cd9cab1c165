// Reference tables of the environment: the IDL-file cache, rating agencies
// (RAT_AGCY.IDL and the built-in four), footnotes and tranche type words.
// Fixtures: tests/data/reftables/{one,two,bad}/.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/reftab/cmocurrency.h"
#include "engine/lang/cmodeclare.h"
#include "engine/reftab/cmoreftab.h"
#include "engine/load/cmorecords.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_later.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "recfile/datapipe.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"
#include "support/fileio.h"
#include "support/tempdir.h"

namespace {

const std::string kDir = TEST_DATA_DIR "/reftables/";

// A deal whose CDI directory is one of the fixture directories (or none).
struct RefDeal {
    explicit RefDeal(const std::string &dir, int level = 0) : deal("", level)
    {
        if (!dir.empty()) deal.cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &deal.cmop->cmo_sys, nullptr);
    }
    CMOENV *env() const { return deal.cmop->cmo_cmoenvp; }
    RATING_AGENCY *agency(int i) const { return static_cast<RATING_AGENCY *>(env()->cmoenv_rating_agencies[i]); }
    std::vector<std::string> copnames() const
    {
        std::vector<std::string> v;
        for (int i = 0; i < env()->cmoenv_n_rating_copnames; i++) v.push_back(env()->cmoenv_rating_copnames[i]);
        EXPECT_EQ(env()->cmoenv_rating_copnames[env()->cmoenv_n_rating_copnames], nullptr);
        return v;
    }
    template <class F>
    int trapped(F fn)
    {
        return deal.trapped(fn);
    }
    testsupport::OneRecordDeal deal;
};

std::string str(const char *p) { return p ? p : "(null)"; }

// ---- The IDL-file cache ----

TEST(IdlCache, MissingFileLeavesNoEntryAndCaseFoldsTheKey)
{
    RefDeal d(kDir + "one/");
    CMO *cmop = d.deal.cmop;
    EXPECT_EQ(setup_idl_dpp(cmop, (kDir + "one/ABSENT.IDL").c_str()), nullptr);
    EXPECT_EQ(d.env()->cmoenv_xenvp->xenv_nidl, 1); // the slot made for it is free again
    EXPECT_EQ(d.env()->cmoenv_xenvp->xenv_vidl[0], nullptr);
    // Upper and lower case of one path: one entry (the file layer opens
    // files under their lower-cased names).
    DATAPIPE *a = setup_idl_dpp(cmop, (kDir + "one/RAT_AGCY.IDL").c_str());
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(setup_idl_dpp(cmop, (kDir + "one/rat_agcy.idl").c_str()), a);
    EXPECT_EQ(d.env()->cmoenv_xenvp->xenv_nidl, 1);
}

// A look-up may free the record file another caller got before: the same
// base name from another directory replaces it. The caller asks again (run
// under ASan this shows the old file is really gone and the new one sound).
TEST(IdlCache, ReReadAfterALookUpFreedTheCachedFile)
{
    RefDeal d(kDir + "one/");
    CMO *cmop = d.deal.cmop;
    DATAPIPE *first = setup_idl_dpp(cmop, (kDir + "one/RAT_AGCY.IDL").c_str());
    ASSERT_NE(first, nullptr);
    ASSERT_EQ(dp_read_datapipe(first), 0);
    DATAPIPE *second = setup_idl_dpp(cmop, (kDir + "two/RAT_AGCY.IDL").c_str());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(d.env()->cmoenv_xenvp->xenv_nidl, 1); // the same slot
    DATAPIPE *again = setup_idl_dpp(cmop, (kDir + "one/RAT_AGCY.IDL").c_str());
    ASSERT_NE(again, nullptr);
    ASSERT_EQ(dp_read_datapipe(again), 0);
    EXPECT_STREQ(dp_get_strval(again, dp_fldname_to_fldno(again, "AGENCY_CODES")), "MD");
}

// An error raised between opening the file and naming the entry (here a
// failing allocation of the name) leaves no nameless entry behind, and
// every failure of a table load leaves nothing the deal's teardown misses.
TEST(IdlCache, FailuresLeaveNoHalfMadeEntryAndNoLeak)
{
    int failures = 0;
    for (long n = 1; n < 400; n++) {
        SCOPED_TRACE(n);
        testsupport::CountdownAlloc alloc;
        int rc = 0;
        {
            RefDeal d(kDir + "one/", 12);
            alloc.fail_at(n);
            rc = d.trapped([&] {
                cm_load_rating_agency_idl_info_TS(nullptr, d.deal.cmop);
                FOOTNOTE *list = nullptr;
                cm_add_footnote_from_idl_to_list(d.deal.cmop, "COLLAT", &list);
                cmo_free_footnote_list(d.deal.cmop, &list);
            });
            XENV *xp = d.env()->cmoenv_xenvp;
            for (int i = 0; i < xp->xenv_nidl; i++) {
                auto *e = static_cast<IDLFILE *>(xp->xenv_vidl[i]);
                if (e) {
                    EXPECT_NE(e->idlfile_name, nullptr) << "slot " << i;
                }
            }
            alloc.fail_at(0);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        if (rc == 0) break;
        failures++;
    }
    EXPECT_GT(failures, 10);
}

// With a cache shared by several deals, a file marked for a check is
// reused only while its control line says the same: a new control number
// or sequence number reopens it; a file without a control line stays. An
// entry not marked is reused without reading the file.
TEST(IdlCache, SharedCacheRechecksTheControlLine)
{
    testsupport::TempDir dir;
    const std::string table = testsupport::slurp(kDir + "one/rat_agcy.idl");
    auto write = [&](const std::string &ctrl, const std::string &first_code) {
        std::string text = table;
        text.replace(text.find("\nMD|"), 4, "\n" + first_code + "|");
        dir.write("rat_agcy.idl", ctrl + text);
    };
    write("! FILECTRLNO: 41 SEQNO: 1\n", "MD");
    dir.write("country.idl", testsupport::slurp(kDir + "one/country.idl"));
    RefDeal d(dir.path() + "/");
    CMO *cmop = d.deal.cmop;
    d.env()->cmoenv_xenv_shared = 1;
    XENV *xp = d.env()->cmoenv_xenvp;
    const std::string agcy = dir.path() + "/RAT_AGCY.IDL", country = dir.path() + "/COUNTRY.IDL";
    auto first_code = [&] {
        DATAPIPE *dpp = setup_idl_dpp(cmop, agcy.c_str());
        EXPECT_NE(dpp, nullptr);
        if (!dpp || dp_read_datapipe(dpp) != 0) return std::string("(none)");
        return str(dp_get_strval(dpp, dp_fldname_to_fldno(dpp, "AGENCY_CODES")));
    };
    auto entry = [&](int i) { return static_cast<IDLFILE *>(xp->xenv_vidl[i]); };
    auto mark_all = [&] {
        for (int i = 0; i < xp->xenv_nidl; i++)
            if (entry(i)) entry(i)->idlfile_check_pending = 1;
    };
    EXPECT_EQ(first_code(), "MD");
    ASSERT_NE(setup_idl_dpp(cmop, country.c_str()), nullptr);
    EXPECT_EQ(entry(0)->idlfile_ctrlno, 41);
    EXPECT_EQ(entry(0)->idlfile_seqno, 1);
    EXPECT_EQ(entry(1)->idlfile_ctrlno, 0); // no control line
    EXPECT_EQ(entry(1)->idlfile_seqno, 0);
    DATAPIPE *country_dpp = entry(1)->idlfile_dpp;

    struct Step {
        const char *ctrl, *code;
        bool mark;
        const char *seen; // the first code the cache gives
        int64_t ctrlno;
        int seqno;
    } steps[] = {
        {"! FILECTRLNO: 41 SEQNO: 1\n", "MA", true, "MD", 41, 1},  // the control line unchanged: kept
        {"! FILECTRLNO: 42 SEQNO: 1\n", "MB", true, "MB", 42, 1},  // a new control number: reopened
        {"! FILECTRLNO: 43 SEQNO: 1\n", "MC", false, "MB", 42, 1}, // not marked: the file is not read
        {"! FILECTRLNO: 43 SEQNO: 2\n", "ME", true, "ME", 43, 2},  // a new sequence number: reopened
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(std::string(s.ctrl) + s.code);
        write(s.ctrl, s.code);
        if (s.mark) mark_all();
        EXPECT_EQ(first_code(), s.seen);
        ASSERT_NE(entry(0), nullptr);
        EXPECT_EQ(entry(0)->idlfile_ctrlno, s.ctrlno);
        EXPECT_EQ(entry(0)->idlfile_seqno, s.seqno);
        EXPECT_EQ(entry(0)->idlfile_check_pending, 0);
        // The file without a control line stays cached throughout.
        EXPECT_EQ(setup_idl_dpp(cmop, country.c_str()), country_dpp);
    }
    d.env()->cmoenv_xenv_shared = 0; // the environment frees its cache
}

// An alternative-path hook that maps one name to another file.
struct AltPath {
    std::string from, to, result;
    static char *fcn(void *userp, char *path, const char *, int)
    {
        auto *a = static_cast<AltPath *>(userp);
        a->result = a->from == path ? a->to : std::string(path);
        return a->result.data();
    }
};

// Two keys that resolve to the same file: at level 12 and above an
// internal error, and no half-made entry stays; below it both are cached.
TEST(IdlCache, OpenTwiceCheck)
{
    for (int level : {11, 12}) {
        SCOPED_TRACE(level);
        RefDeal d(kDir + "one/", level);
        CMO *cmop = d.deal.cmop;
        AltPath alt{kDir + "one/ALIAS.IDL", kDir + "one/RAT_AGCY.IDL", ""};
        cmop->cmo_alterusep =
            (QELMMISC_ALTERUSE *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTERUSE), &cmop->cmo_sys, nullptr);
        cmop->cmo_alterusep->altu_altfile_fcn = (QELM_HOOK_FCN)(void (*)(void))AltPath::fcn;
        cmop->cmo_alterusep->altu_altfile_userp = &alt;
        DATAPIPE *direct = setup_idl_dpp(cmop, (kDir + "one/RAT_AGCY.IDL").c_str());
        ASSERT_NE(direct, nullptr);
        DATAPIPE *alias = nullptr;
        const int rc = d.trapped([&] { alias = setup_idl_dpp(cmop, alt.from.c_str()); });
        XENV *xp = d.env()->cmoenv_xenvp;
        int used = 0;
        for (int i = 0; i < xp->xenv_nidl; i++)
            if (auto *e = static_cast<IDLFILE *>(xp->xenv_vidl[i])) {
                used++;
                EXPECT_NE(e->idlfile_name, nullptr);
            }
        if (level < 12) {
            EXPECT_EQ(rc, 0) << d.deal.msg();
            EXPECT_NE(alias, nullptr);
            EXPECT_NE(alias, direct);
            EXPECT_EQ(used, 2);
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.deal.msg(), "For deal TESTDEAL IDL file " + kDir + "one/RAT_AGCY.IDL open twice - internal error ");
            EXPECT_EQ(used, 1);
        }
        // The direct entry is still sound.
        EXPECT_EQ(setup_idl_dpp(cmop, (kDir + "one/RAT_AGCY.IDL").c_str()), direct);
        cmop->cmo_alterusep->altu_altfile_fcn = nullptr;
    }
}

TEST(IdlCache, QaCheckGradesItsMessages)
{
    struct Row {
        const char *table, *field, *value;
        int level;
        std::string msg; // empty: silent
    } rows[] = {
        {"RAT_AGCY", "AGENCY_CODES", "MD", 20, ""},
        {"RAT_AGCY", "AGENCY_CODES", "ZZ", 9, ""},
        {"RAT_AGCY", "AGENCY_CODES", "ZZ", 10,
         "Can't find field \"AGENCY_CODES\" = \"ZZ\" in file:  \"" + kDir + "one/RAT_AGCY.IDL\""},
        {"RAT_AGCY", "NO_FIELD", "MD", 10, "Missing field \"NO_FIELD\" in file \"" + kDir + "one/RAT_AGCY.IDL\""},
        {"COUNTRY", "COUNTRY_CODE", "GB", 20, ""},
        {"COUNTRY", "COUNTRY_CODE", "FR", 10,
         "Can't find field \"COUNTRY_CODE\" = \"FR\" in file:  \"" + kDir + "one/COUNTRY.IDL\""},
        {"DEALSTAT", "STATS_NAME", "X", 19, ""},
        {"DEALSTAT", "STATS_NAME", "X", 20, "Missing or bad IDL file: \"" + kDir + "one/DEALSTAT.IDL\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.table) + " " + r.field + " " + r.value + " level " + std::to_string(r.level));
        RefDeal d(kDir + "one/", r.level);
        const int rc = d.trapped([&] { cmo_qa_with_idl_file(d.deal.cmop, r.table, r.field, r.value); });
        if (r.msg.empty()) {
            EXPECT_EQ(rc, 0) << d.deal.msg();
        } else {
            EXPECT_NE(rc, 0);
            EXPECT_EQ(d.deal.msg(), r.msg);
        }
    }
}

// ---- Rating agencies ----

TEST(RatingAgencies, BuiltInTableWithoutTheFile)
{
    RefDeal d(TEST_DATA_DIR "/calendar/"); // a directory without RAT_AGCY.IDL
    ASSERT_EQ(d.trapped([&] { cm_load_rating_agency_idl_info_TS(nullptr, d.deal.cmop); }), 0) << d.deal.msg();
    ASSERT_EQ(d.env()->cmoenv_n_rating_agencies, 4);
    const char *expect[4][3] = {{"MD", "Moody's Investors Service", "RATING_MOODY"},
                                {"SP", "Standard & Poor's Ratings Services", "RATING_S&P"},
                                {"DP", "Duff & Phelps Credit Rating Co.", "RATING_DCR"},
                                {"FT", "Fitch IBCA", "RATING_FITCH"}};
    for (int i = 0; i < 4; i++) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(d.agency(i)->ragency_code, expect[i][0]);
        EXPECT_STREQ(d.agency(i)->ragency_fullname, expect[i][1]);
        EXPECT_STREQ(d.agency(i)->ragency_copnames, expect[i][2]);
        EXPECT_EQ(d.agency(i)->ragency_shortname, nullptr);
        EXPECT_EQ(str(d.agency(i)->ragency_rating_name), std::string("RATING_") + expect[i][0]);
    }
    EXPECT_EQ(d.copnames(), (std::vector<std::string>{"IRATING_DCR", "IRATING_FITCH", "IRATING_MOODY", "IRATING_S&P",
                                                      "CRATING_MOODY", "CRATING_S&P"}));
    EXPECT_EQ(cm_find_addl_rating_copname(nullptr, d.deal.cmop, "IRATING_X", 0), 0);
    EXPECT_EQ(cm_find_addl_rating_copname(nullptr, d.deal.cmop, "CRATING_S&P", 0), 1);
}

TEST(RatingAgencies, MissingFileAtLevel12IsReportedThenBuiltIn)
{
    RefDeal d(TEST_DATA_DIR "/calendar/", 12);
    d.deal.collect();
    cm_load_rating_agency_idl_info_TS(nullptr, d.deal.cmop);
    ASSERT_EQ(d.deal.messages.size(), 1u);
    EXPECT_EQ(d.deal.messages[0], "Missing or bad IDL file: \"" TEST_DATA_DIR "/calendar/RAT_AGCY.IDL\"");
    EXPECT_EQ(d.deal.levels[0], 12);
    EXPECT_EQ(d.env()->cmoenv_n_rating_agencies, 4);
}

TEST(RatingAgencies, FromTheFileWithLookUpsAndAdditions)
{
    RefDeal d(kDir + "one/");
    CMO *cmop = d.deal.cmop;
    cm_load_rating_agency_idl_info_TS(nullptr, cmop);
    ASSERT_EQ(d.env()->cmoenv_n_rating_agencies, 2);
    EXPECT_STREQ(d.agency(0)->ragency_shortname, "MOODY");
    EXPECT_STREQ(d.agency(1)->ragency_rating_name, "RATING_SP");
    // The third row has no code: only its additional name counts.
    EXPECT_EQ(d.copnames(), (std::vector<std::string>{"IRATING_MOODY", "CRATING_TEST"}));

    struct Row {
        const char *code;
        int index; // -1: not found
    } rows[] = {{"MD", 0}, {"SP", 1}, {"sp", -1}, {"S", -1}, {"SPX", -1}, {"", -1}};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.code);
        int index = 99;
        RATING_AGENCY *ap = cm_get_rating_agencyp_choice_TS(nullptr, cmop, r.code, &index, 0, nullptr, nullptr);
        EXPECT_EQ(index, r.index);
        EXPECT_EQ(ap, r.index < 0 ? nullptr : d.agency(r.index));
    }
    // A code added by deal text: no short name, no rating name, index -1
    // on the call that adds it; found at its position afterwards. A long
    // code is kept whole (no cut at 32 characters).
    const std::string longcode(40, 'Q');
    int index = 99;
    RATING_AGENCY *added = cm_get_rating_agencyp_choice_TS(nullptr, cmop, longcode.c_str(), &index, 1, "Long", "RATING_Q");
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(index, -1);
    EXPECT_EQ(added->ragency_shortname, nullptr);
    EXPECT_EQ(added->ragency_rating_name, nullptr);
    EXPECT_EQ(cm_get_rating_agencyp_choice_TS(nullptr, cmop, longcode.c_str(), &index, 0, nullptr, nullptr), added);
    EXPECT_EQ(index, 2);
    EXPECT_EQ(cm_get_rating_agencyp_choice_TS(nullptr, cmop, longcode.substr(0, 32).c_str(), &index, 0, nullptr, nullptr),
              nullptr);
    // An additional name added by deal text.
    EXPECT_EQ(cm_find_addl_rating_copname(nullptr, cmop, "XRATING_NEW", 1), 1);
    EXPECT_EQ(d.copnames().back(), "XRATING_NEW");
}

TEST(RatingAgencies, MissingMandatoryFieldIsFatal)
{
    RefDeal d(kDir + "bad/");
    EXPECT_NE(d.trapped([&] { cm_load_rating_agency_idl_info_TS(nullptr, d.deal.cmop); }), 0);
    EXPECT_EQ(d.deal.msg(), "RAT_AGCY.IDL does not have one of the mandatory fields: \"AGENCY_CODES\", "
                            "\"AGENCY_FULLNAME\", \"AGENCY_SHORTNAME\", \"AGENCY_COPNAMES\" or \"AGENCY_ADDL_COPNAMES\"");
}

// ---- Footnotes ----

TEST(Footnotes, ListsFromTheTable)
{
    RefDeal d(kDir + "one/", 12);
    CMO *cmop = d.deal.cmop;
    FOOTNOTE *list = nullptr;
    cm_add_footnote_from_idl_to_list(cmop, "COLLAT", &list);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->footnote_descr, "Collateral as of the cut-off date"); // the first COLLAT row wins
    EXPECT_EQ(list->footnote_owns_descr, 0);
    cm_add_footnote_from_idl_to_list(cmop, "CPR_CDR_DIFF", &list);
    ASSERT_NE(list->footnote_nextp, nullptr);
    EXPECT_STREQ(list->footnote_nextp->footnote_name, "CPR_CDR_DIFF");
    EXPECT_EQ(d.env()->cmoenv_n_footnotes, 3);
    const char *descr = list->footnote_descr;

    // An unknown name (case counts) at level 12 empties the list first.
    EXPECT_NE(d.trapped([&] { cm_add_footnote_from_idl_to_list(cmop, "collat", &list); }), 0);
    EXPECT_EQ(d.deal.msg(), "FOOTNOTE \"collat\" not found in FOOTNOTE.IDL");
    EXPECT_EQ(list, nullptr);

    // Freeing a list leaves the table: the same name gives the same text.
    cm_add_footnote_from_idl_to_list(cmop, "COLLAT", &list);
    EXPECT_EQ(list->footnote_descr, descr);
    cmo_free_footnote_list(cmop, &list);
    EXPECT_EQ(list, nullptr);

    // Below level 12 an unknown name is dropped and the list kept.
    d.deal.set_level(11);
    cm_add_footnote_from_idl_to_list(cmop, "COLLAT", &list);
    cm_add_footnote_from_idl_to_list(cmop, "NOPE", &list);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->footnote_nextp, nullptr);
    cmo_free_footnote_list(cmop, &list);
}

TEST(Footnotes, MissingFileAndMissingColumn)
{
    // Level 11: every look-up quietly adds nothing; level 12 reports the
    // missing file on each look-up.
    RefDeal quiet(TEST_DATA_DIR "/calendar/", 11);
    FOOTNOTE *list = nullptr;
    ASSERT_EQ(quiet.trapped([&] { cm_add_footnote_from_idl_to_list(quiet.deal.cmop, "COLLAT", &list); }), 0);
    EXPECT_EQ(list, nullptr);

    RefDeal loud(TEST_DATA_DIR "/calendar/", 12);
    loud.deal.collect();
    cm_add_footnote_from_idl_to_list(loud.deal.cmop, "COLLAT", &list);
    cm_add_footnote_from_idl_to_list(loud.deal.cmop, "COLLAT", &list);
    const std::string missing = "Missing or bad file: \"" TEST_DATA_DIR "/calendar/FOOTNOTE.IDL\"";
    EXPECT_EQ(loud.deal.messages,
              (std::vector<std::string>{missing, "FOOTNOTE \"COLLAT\" not found in FOOTNOTE.IDL", missing,
                                        "FOOTNOTE \"COLLAT\" not found in FOOTNOTE.IDL"}));

    RefDeal bad(kDir + "bad/", 1);
    EXPECT_NE(bad.trapped([&] { cm_load_footnote_idl(nullptr, bad.deal.cmop, 0); }), 0);
    EXPECT_EQ(bad.deal.msg(), "Missing field \"FT_DESCRIPTION\" in file \"" + kDir + "bad/FOOTNOTE.IDL\"");
    EXPECT_EQ(bad.env()->cmoenv_n_footnotes, 0);
}

// ---- Tranche types ----

TEST(TrancheTypes, LoadBoundAndMessages)
{
    struct stat st;
    ASSERT_EQ(stat((kDir + "one/trtypes.idl").c_str(), &st), 0);
    // The bound: data file size / minimum record length (40) + 2.
    const long bound = (long)st.st_size / 40 + 2;
    ASSERT_LT(bound, 16); // the fixture has 16 short rows

    RefDeal one(kDir + "one/");
    EXPECT_EQ(cm_load_trtypes_idl(nullptr, one.deal.cmop), 1);
    EXPECT_EQ(one.deal.msg(), "max_n_valid_tranche_types reached!");
    auto **list = static_cast<char **>(one.env()->cmoenv_trtypesp);
    ASSERT_NE(list, nullptr); // the partial list stays
    long n = 0;
    while (list[n]) n++;
    EXPECT_EQ(n, bound);
    EXPECT_STREQ(list[0], "AS");
    EXPECT_EQ(cm_load_trtypes_idl(nullptr, one.deal.cmop), 0); // loaded: not read again

    RefDeal two(kDir + "two/");
    EXPECT_EQ(cm_load_trtypes_idl(nullptr, two.deal.cmop), 1);
    EXPECT_EQ(two.deal.msg(), "Missing =MIN_RECORD_LENGTH in file: " + kDir + "two/TRTYPES.IDL");
    EXPECT_EQ(two.env()->cmoenv_trtypesp, nullptr);

    RefDeal bad(kDir + "bad/");
    EXPECT_EQ(cm_load_trtypes_idl(nullptr, bad.deal.cmop), 0);
    list = static_cast<char **>(bad.env()->cmoenv_trtypesp);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list[2], "SENIOR");
    EXPECT_EQ(list[3], nullptr);

    RefDeal none(TEST_DATA_DIR "/calendar/");
    EXPECT_EQ(cm_load_trtypes_idl(nullptr, none.deal.cmop), 1);
    EXPECT_EQ(none.deal.msg(), "Missing or bad file: " TEST_DATA_DIR "/calendar/TRTYPES.IDL");
    EXPECT_EQ(none.env()->cmoenv_trtypesp, nullptr);
}

// The type check of expenses (and tranches) against the words of TRTYPES.IDL.
TEST(TrancheTypes, ExpenseTypeWords)
{
    struct Row {
        const char *dir, *type;
        int level;
        std::vector<std::string> msgs;
    } rows[] = {
        {"bad/", "FIXED_SENIOR", 12, {}},
        {"bad/", "FIXED_", 12, {}}, // a trailing "_" ends the check
        {"bad/", "FIX_SENIOR_JUNK", 12, {"expense E1 has bad expense type FIX", "expense E1 has bad expense type JUNK"}},
        {"bad/", "FIX", 11, {}},
        {"bad/", "", 12, {"expense E1 missing expense type"}},
        {"two/", "FIXED", 12, {"Missing =MIN_RECORD_LENGTH in file: " + kDir + "two/TRTYPES.IDL"}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.dir) + r.type);
        RefDeal d(kDir + r.dir, r.level);
        d.deal.collect();
        cm_validate_tranche_types(d.deal.cmop, nullptr, "E1", r.type);
        EXPECT_EQ(d.deal.messages, r.msgs);
    }
}

// Without currencies no pair name is known (the caller then reports
// "ABS_SUMMARY_INFO forex combo not in CDI - %s").
TEST(ForexNames, NoCurrenciesNoPair)
{
    RefDeal d("");
    EXPECT_EQ(cm_forexname_no(d.deal.cmop, "USD_EUR"), -1);
    EXPECT_EQ(cm_forexname_no(d.deal.cmop, ""), -1);
}

// The entry at row A, column B is the pair "B_A"; an entry starts with its
// forex number, below 0 for an entry without a pair.
TEST(ForexNames, PairsOfTheForexTable)
{
    RefDeal d("");
    CMOENV *envp = d.env();
    CURRENCY cur[4] = {};
    const char *codes[4] = {"USD", "EUR", "GBP", "JPY"};
    for (int i = 0; i < 4; i++) {
        cur[i].currency_code = const_cast<char *>(codes[i]);
        cur[i].currency_no = i; // JPY's index is beyond the table's 3
        cur[i].currency_next = i < 3 ? &cur[i + 1] : nullptr;
    }
    int32_t eur_usd = 4, usd_usd = 7, usd_gbp = -1, eur_gbp = 0;
    void *rows[3][3] = {};
    rows[0][1] = &eur_usd; // row USD, column EUR
    rows[0][0] = &usd_usd; // a currency with itself
    rows[2][0] = &usd_gbp; // no pair
    rows[2][1] = &eur_gbp;
    void **table[3] = {rows[0], rows[1], rows[2]};
    envp->cmoenv_first_currency = &cur[0];
    envp->cmoenv_n_currencies = 4;
    envp->cmoenv_forex_table = table;
    envp->cmoenv_n_forex = 3;
    struct Row {
        const char *name;
        int number;
    } cases[] = {{"EUR_USD", 4}, {"USD_EUR", -1}, {"USD_USD", -1}, {"USD_GBP", -1}, {"EUR_GBP", 0},
                 {"GBP_EUR", -1}, {"JPY_USD", -1}, {"eur_usd", -1}, {"EUR_US", -1}};
    for (const Row &r : cases) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(cm_forexname_no(d.deal.cmop, r.name), r.number);
    }
    envp->cmoenv_n_forex = 0;
    EXPECT_EQ(cm_forexname_no(d.deal.cmop, "EUR_USD"), -1);
    envp->cmoenv_first_currency = nullptr;
    envp->cmoenv_n_currencies = 0;
    envp->cmoenv_forex_table = nullptr;
}

// ---- Loan attributes ----

// A deal with pools of the given agencies, each with the given codes
// (attribute word -> raw code), its latest update on 2024-01-10.
struct LoanattrDeal : RefDeal {
    LoanattrDeal(const std::string &dir, const std::vector<std::pair<int, std::vector<std::pair<int, const char *>>>> &pools,
                 int level = 0)
        : RefDeal(dir, level)
    {
        CMO *cmop = deal.cmop;
        cmop->cmo_latest_cdu_date = 20240110;
        POOL_INFO **tailp = &cmop->cmo_mpip;
        for (const auto &[agency, codes] : pools) {
            auto *pip = static_cast<POOL_INFO *>(norvasys_sizemalloc_exact(sizeof(POOL_INFO), &cmop->cmo_sys, nullptr));
            pip->pi_agency = agency;
            pip->pi_loanattrp = cm_alloc_loanattrp(cmop);
            for (const auto &[i, code] : codes) snprintf(pip->pi_loanattrp->loanattr_codes[i], 6, "%s", code);
            *tailp = pip;
            tailp = &pip->pi_nextp;
        }
    }
    std::string code(int pool, int i) const
    {
        POOL_INFO *pip = deal.cmop->cmo_mpip;
        while (pool--) pip = pip->pi_nextp;
        return pip->pi_loanattrp->loanattr_codes[i];
    }
};

enum { PT = 0, OC = 1, LP = 3, LS = 4, CA = 13, YM = 17 };

TEST(Loanattr, TranslatesByAgencyDateAndShelf)
{
    LoanattrDeal d(kDir + "loanattr/",
                   {{10, {{PT, "SF"}, {OC, "O"}, {LP, "CASH"}, {LS, "ABCDE"}, {CA, "X"}, {YM, "Y"}}},
                    {16, {{PT, "SF"}, {OC, "S"}}}});
    cm_trans_loanattr_info(d.deal.cmop);
    struct Row {
        int pool, field;
        const char *code;
    } rows[] = {
        {0, PT, "SF1"},   {0, OC, "OWN"}, // the end date's month is the as-of month
        {0, LP, "CO"},    {0, LS, "~ABCD"}, // not found: "~" and the code, 5 characters in all
        {0, CA, "X"},     {0, YM, "Y"},     // never translated
        {1, PT, "SFR"},                    // agency 16 uses the keys of 17 (INM)
        {1, OC, "~S"},                     // WL's mapping starts next month, and this is INM
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.pool) + " " + std::to_string(r.field));
        EXPECT_EQ(d.code(r.pool, r.field), r.code);
    }
    EXPECT_EQ(d.deal.cmop->cmo_mpip->pi_loanattrp->loanattr_rawp, nullptr); // formulas read no attributes
}

TEST(Loanattr, ShelfRawCodesUnsortedAndMissingTable)
{
    {
        LoanattrDeal d(kDir + "loanattr/", {{10, {{PT, "SF"}, {OC, "O"}}}, {16, {{PT, "SF"}}}});
        d.deal.cmop->cmo_shelf_for_loanattr = norvasys_cpymalloc("MYSHELF", &d.deal.cmop->cmo_sys, nullptr);
        d.deal.cmop->cmo_formulas_use_loanattr = 1;
        cm_trans_loanattr_info(d.deal.cmop);
        EXPECT_EQ(d.code(0, PT), "SHELF");
        EXPECT_EQ(d.code(0, OC), "~O"); // the shelf's keys have no OC
        EXPECT_EQ(d.code(1, PT), "SHELF");
        LOANATTR *rawp = d.deal.cmop->cmo_mpip->pi_loanattrp->loanattr_rawp;
        ASSERT_NE(rawp, nullptr);
        EXPECT_STREQ(rawp->loanattr_codes[PT], "SF");
        EXPECT_STREQ(rawp->loanattr_codes[OC], "O");
    }
    {
        // The search assumes byte order: a present key is missed.
        LoanattrDeal d(kDir + "unsorted/", {{10, {{PT, "SF"}, {LP, "CASH"}}}});
        cm_trans_loanattr_info(d.deal.cmop);
        EXPECT_EQ(d.code(0, PT), "~SF");
    }
    {
        LoanattrDeal d(TEST_DATA_DIR "/calendar/", {{10, {{PT, "SF"}}}}, 20);
        EXPECT_NE(d.trapped([&] { cm_trans_loanattr_info(d.deal.cmop); }), 0);
        EXPECT_EQ(d.deal.msg(), "Missing or bad file: \"" TEST_DATA_DIR "/calendar/loanattr.IDL\"");
        EXPECT_EQ(d.code(0, PT), "SF");
    }
    {
        LoanattrDeal d(kDir + "one/", {{10, {{PT, "SF"}}}}, 19); // no file, below level 20: silent
        EXPECT_EQ(d.trapped([&] { cm_trans_loanattr_info(d.deal.cmop); }), 0);
        EXPECT_EQ(d.code(0, PT), "SF");
    }
}

} // namespace

// A row without a type word holds no entry: the words after it are still
// in the list (and released with it).
TEST(TrancheTypes, RowWithoutAWordIsPassedOver)
{
    testsupport::TempDir dir;
    dir.write("trtypes.idl", "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=MIN_RECORD_LENGTH 1\n=FORMAT\n"
                             " SNAME_______________ SPOSMARK EPOSMARK LENGTH REPTYPE\n"
                             " TYPENAME             \"\"       \"|\"          60 CHAR\n"
                             " OTHER                \"|\"      \"|\"          60 CHAR\n=END\nFIXED|X\n\nSENIOR|Y\n");
    RefDeal d(dir.path() + "/");
    ASSERT_EQ(cm_load_trtypes_idl(nullptr, d.deal.cmop), 0) << d.deal.msg();
    auto **list = static_cast<char **>(d.env()->cmoenv_trtypesp);
    ASSERT_NE(list, nullptr);
    std::vector<std::string> words;
    for (int i = 0; list[i]; i++) words.push_back(list[i]);
    EXPECT_EQ(words, (std::vector<std::string>{"FIXED", "SENIOR"}));
}
