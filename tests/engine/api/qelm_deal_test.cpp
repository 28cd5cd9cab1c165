// Opening a deal: the settlement date's form and the refusals of the
// options block, each reported in the block's first message slot.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "engine/api/qelm.h"
#include "sys/commutil_mem.h"
#include "support/countdown_alloc.h"
#include "support/tempdir.h"

namespace {

struct Block {
    QELMMISC misc{};
    explicit Block(int mode) { qelm_setup_qelmmiscp(&misc, mode); }
    ~Block()
    {
        for (char *&p : misc.qelmmisc_errmsg)
            if (p) norvasys_free(p, 0, nullptr, nullptr), p = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
    std::string slot(int i) const { return misc.qelmmisc_errmsg[i] ? misc.qelmmisc_errmsg[i] : "<null>"; }
    QELM *open(int mode, long date) { return qelm_deal(&misc, "a b", "TEST1", mode, date, 0, 0, nullptr, nullptr); }
};

TEST(QelmDeal, SettlementDateFormIsCheckedOutsideModes0And5)
{
    Block b(QELMMISC_SETUP_MINIMAL);
    b.misc.qelmmisc_err_class = 7; /* left alone by this refusal */
    EXPECT_EQ(b.open(1, 20201301), nullptr);
    EXPECT_EQ(b.slot(0), "QELM_DEAL: invalid settlement date format (20201301).  Must be YYYYMMDD");
    EXPECT_EQ(b.misc.qelmmisc_err_class, 7);
    // Modes 0 and 5 give no date; 0 and 99999999 are valid forms: the open
    // goes on to the deal files, which do not exist here.
    for (auto [mode, date] : {std::pair{0, 20201301L}, {5, 1L}, {1, 0L}, {1, 99999999L}, {1, 20200630L}}) {
        EXPECT_EQ(b.open(mode, date), nullptr);
        EXPECT_EQ(b.slot(0), "CDI file not found") << mode << " " << date;
    }
}

// A settlement mode outside 0 to 7 is refused at the call, before any deal
// file is looked for (the directories here do not exist), whatever the date;
// modes 0 and 7, the ends of the range, go on to the files.
TEST(QelmDeal, SettlementModeOutsideTheRangeIsRefusedAtTheCall)
{
    Block b(QELMMISC_SETUP_MINIMAL);
    struct Row {
        int mode;
        long date;
        std::string want;
    } rows[] = {
        {-1, 20200630, "QELM_DEAL: invalid settlement mode (-1).  Must be 0 to 7"},
        {99, 20200630, "QELM_DEAL: invalid settlement mode (99).  Must be 0 to 7"},
        {8, 20201301, "QELM_DEAL: invalid settlement mode (8).  Must be 0 to 7"},
        {0, 20200630, "CDI file not found"},
        {7, 20200630, "CDI file not found"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.mode);
        EXPECT_EQ(b.open(r.mode, r.date), nullptr);
        EXPECT_EQ(b.slot(0), r.want);
        if (r.mode < 0 || r.mode > 7) {
            EXPECT_EQ(b.slot(1), "<null>");
        }
    }
}

TEST(QelmDeal, OptionsBlockRefusals)
{
    const std::string copied = "QELMMISC structure has been a)copied after setup by Norva utility or b)was not setup "
                               "by Norva utility and was not zeroed out initially. ";
    const std::string newfields =
        "You must setup QELMMISC structure by Norva utility to use new fields in QELMMISC "
        "structure(alto_explode_contribution_min, altu_accept_partial_cdu or altu_limit_hist_lookback)";
    struct Row {
        const char *name;
        void (*edit)(QELMMISC *);
        bool zeroed;
        std::string want;
    };
    static char bad_path[] = "X=/data";
    static char *paths[] = {bad_path, nullptr};
    const Row rows[] = {
        {"copied block", [](QELMMISC *m) { m->qelmmisc_selfp = m + 1; }, false, copied},
        {"zeroed block with a newer field", [](QELMMISC *m) { m->qelmmisc_alteruse.altu_limit_hist_lookback = 1; },
         true, newfields},
        {"zeroed block with a NaN minimum", [](QELMMISC *m) { m->qelmmisc_alteropt.alto_explode_contribution_min = NAN; },
         true, newfields},
        {"prepay penalty bit outside the mask",
         [](QELMMISC *m) { m->qelmmisc_altercollat.altc_include_prepaypenalty = 0x40; }, false,
         "Invalid value 64 of qelmmisc_altercollat.altc_include_prepaypenalty "},
        {"override path without A= or R=", [](QELMMISC *m) { m->qelmmisc_alteruse.altu_override_cdu_paths = paths; },
         false, "Invalid qelmmisc_alteruse.altu_override_cdu_paths[0]: must start with \"A=\" or \"R=\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        Block b(QELMMISC_SETUP_MINIMAL);
        if (r.zeroed) b.misc = QELMMISC{};
        r.edit(&b.misc);
        EXPECT_EQ(b.open(1, 20200630), nullptr);
        EXPECT_EQ(b.slot(0), r.want);
        EXPECT_EQ(b.slot(1), "");
        EXPECT_EQ(b.misc.qelmmisc_err_class, 5);
    }
}

// A block that was never set up and not zeroed, and a plain copy of a
// block made by the library that holds the texts of a failed open: the self
// pointer points elsewhere, so the slots are not the block's own. They are
// refused without freeing what the slots held, and the original block
// keeps its texts.
TEST(QelmDeal, ForeignSlotsAreNotFreedBeforeTheRefusal)
{
    const std::string copied = "QELMMISC structure has been a)copied after setup by Norva utility or b)was not setup "
                               "by Norva utility and was not zeroed out initially. ";
    struct Row {
        const char *name;
        long settle_date; // 20201301: the date refusal writes into slot 1 first
        bool garbage;
    } rows[] = {
        {"garbage-filled block", 20200630, true},
        {"garbage-filled block, bad settlement date", 20201301, true},
        {"copy of a block holding texts", 20200630, false},
        {"copy of a block holding texts, bad settlement date", 20201301, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        QELMMISC *original = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        ASSERT_NE(original, nullptr);
        ASSERT_EQ(original->qelmmisc_selfp, original);
        ASSERT_EQ(qelm_deal(original, "a b", "TEST1", 1, 20200630, 0, 0, nullptr, nullptr), nullptr);
        ASSERT_STREQ(original->qelmmisc_errmsg[0], "CDI file not found");
        Block b(QELMMISC_SETUP_MINIMAL);
        if (r.garbage)
            memset(&b.misc, 0xA5, sizeof b.misc);
        else
            memcpy(&b.misc, original, sizeof b.misc);
        EXPECT_EQ(b.open(1, r.settle_date), nullptr);
        if (r.settle_date == 20201301) {
            EXPECT_EQ(b.slot(0), "QELM_DEAL: invalid settlement date format (20201301).  Must be YYYYMMDD");
        } else {
            EXPECT_EQ(b.slot(0), copied);
            EXPECT_EQ(b.slot(1), "");
            EXPECT_EQ(b.misc.qelmmisc_err_class, 5);
        }
        EXPECT_EQ(b.slot(3), "<null>");
        EXPECT_EQ(b.misc.qelmmisc_err_file, nullptr);
        EXPECT_STREQ(original->qelmmisc_errmsg[0], "CDI file not found");
        void *block = original;
        EXPECT_EQ(qelm_free_struct(nullptr, 0, &block), 0);
    }
}

// A refused settlement date on a block that holds the texts of an earlier
// failure: the old texts are released and none of them is left beside the
// new message; without a block nothing is written anywhere.
TEST(QelmDeal, SettlementRefusalReplacesEveryEarlierText)
{
    EXPECT_EQ(qelm_deal(nullptr, "a b", "TEST1", 1, 20201301, 0, 0, nullptr, nullptr), nullptr);
    testsupport::CountdownAlloc alloc;
    {
        Block b(QELMMISC_SETUP_MINIMAL);
        // A refusal of the block fills slots 1 to 3.
        b.misc.qelmmisc_altercollat.altc_include_prepaypenalty = 0x40;
        ASSERT_EQ(b.open(1, 20200630), nullptr);
        b.misc.qelmmisc_errmsg[3] = norvasys_cpymalloc("a fourth text", nullptr, nullptr);
        ASSERT_EQ(b.slot(1), "");
        const long held = alloc.outstanding();
        EXPECT_EQ(b.open(1, 20201301), nullptr);
        EXPECT_EQ(b.slot(0), "QELM_DEAL: invalid settlement date format (20201301).  Must be YYYYMMDD");
        for (int i = 1; i < QELMMISC_N_ERRMSG; i++) EXPECT_EQ(b.slot(i), "<null>") << i;
        EXPECT_EQ(alloc.outstanding(), held - 3); // four texts out, one in
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

// The thin deal copied under a directory whose name has capitals (as a
// host's may): it opens, and an error in its base file is reported as that
// error, not as a missing file. The face is the fixture's own: tranche A's
// one block of $6,000,000.
TEST(QelmDeal, DealUnderMixedCaseDirectory)
{
    namespace fs = std::filesystem;
    testsupport::TempDir tmp;
    const std::string root = tmp / "CaseTest";
    fs::copy(std::string(TEST_DATA_DIR) + "/thin", root, fs::copy_options::recursive);
    const std::string dirs = root + "/cdi " + root + "/cdu";
    Block b(QELMMISC_SETUP_MINIMAL);
    QELM *h = qelm_deal(&b.misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr) << b.slot(0) << " | " << b.slot(1);
    ASSERT_GE(h->qelm_vtr_n, 2);
    EXPECT_STREQ(h->qelm_vtr_name[1], "A");
    EXPECT_EQ(h->qelm_vtr_origbal[1], 6000000.0);
    qelm_free(&h);

    // A misspelt keyword in the base file.
    const std::string cdi = root + "/cdi/test1.cdi";
    std::stringstream text;
    text << std::ifstream(cdi).rdbuf();
    std::string body = text.str();
    const size_t at = body.find("Block  $ 6000000.00");
    ASSERT_NE(at, std::string::npos);
    body.replace(at, 5, "Blokk");
    std::ofstream(cdi, std::ios::trunc) << body;
    EXPECT_EQ(qelm_deal(&b.misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr), nullptr);
    // The report names the line of the fixture's block (line 10).
    EXPECT_NE(b.slot(0).find("(at line 10 of file " + root + "/cdi/TEST1.CDI)"), std::string::npos) << b.slot(0);
}

} // namespace
