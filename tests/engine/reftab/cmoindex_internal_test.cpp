// Index histories carried by update files: INTERNAL_IDX_INFO sections read
// into the subname histories (first value read wins, the window reaching
// back, the end fixed by the first line), their set-up from the sections or
// from INITIAL INDEX values, and the merge of saved child histories.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoidxfile.h"
#include "engine/reftab/index_deal.h"
#include "support/deal_text.h"

namespace {

constexpr double NA = -1007.0;
enum { kLibor1 = 0, kLibor3 = 1 };

struct InternalDeal : indextest::IndexDeal {
    explicit InternalDeal(int level = 12) : indextest::IndexDeal(level)
    {
        cmop->cmo_use_internal_idx_info = 1;
        cmop->cmo_deal_mode = 1;
    }
    // Reads one update file's section: the record that opens it, its lines
    // and the closing "!" line.
    int section(const std::string &lines)
    {
        text_ = "INTERNAL_IDX_INFO\n" + lines + "!\n";
        testsupport::start_memory_text(cmop, text_.data(), text_.size());
        cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDU;
        cmop->cmo_pars_status.cmo_pars_fname = fname_;
        return trapped([&] {
            cm_rdrec_v3(cmop, 1, 0, nullptr);
            cm_pars_internal_idx_info(cmop);
        });
    }
    // The deal text's own use of the index and subname.
    void use(int k, const char *subname)
    {
        trapped([&] { cm_set_index_used2(cmop, k, subname, nullptr, INDEX_USE_COUPON, 0, nullptr); });
    }
    INDEX_HIST *hist(int k, const char *subname)
    {
        for (INDEX_HIST *hp = info(k)->cmi_subnamep; hp; hp = hp->cmih_next)
            if (!strcmp(hp->cmih_subname, subname)) return hp;
        return nullptr;
    }
    std::vector<double> values(int k, const char *subname, int n)
    {
        INDEX_HIST *hp = hist(k, subname);
        std::vector<double> v;
        for (int i = 0; hp && i < n && i < hp->cmih_max_nindexhist; i++) v.push_back(hp->cmih_vindexhist[i]);
        return v;
    }
    std::string text_;
    char fname_[10] = "deal1.cdu";
};

TEST(InternalIndexInfo, ValuesFromTheAsOfMonthBackFirstReadWins)
{
    InternalDeal d;
    ASSERT_EQ(d.section("LIBOR_1MO(\"A\") ASOF 20100301 [3] 5.1 5.0 NA\n"), 0) << d.msg();
    INDEX_HIST *hp = d.hist(kLibor1, "A");
    ASSERT_NE(hp, nullptr);
    EXPECT_EQ(d.values(kLibor1, "A", 3), (std::vector<double>{NA, 5.0, 5.1}));
    EXPECT_EQ(hp->cmih_start_date, 20100101);
    EXPECT_EQ(hp->cmih_end_date, 20100301);
    EXPECT_EQ(hp->cmih_source, 2);
    EXPECT_EQ(d.cmop->cmo_use_internal_idx_info, 2);
    // A later file: March stays, the NA of January is filled, April is
    // added, the end stays the first line's.
    ASSERT_EQ(d.section("LIBOR_1MO(\"A\") ASOF 20100401 [4] 6.2 6.1 6.0 0\n"), 0) << d.msg();
    EXPECT_EQ(d.values(kLibor1, "A", 4), (std::vector<double>{1e-20, 5.0, 5.1, 6.2}));
    EXPECT_EQ(hp->cmih_end_date, 20100301);
}

TEST(InternalIndexInfo, AnEarlierWindowMovesTheValuesUp)
{
    InternalDeal d;
    ASSERT_EQ(d.section("LIBOR_1MO(\"A\") ASOF 20100301 [1] 5.1\n"), 0) << d.msg();
    // A line far ahead grows the vector past the first line's end ...
    ASSERT_EQ(d.section("LIBOR_1MO(\"A\") ASOF 20110301 [1] 7.0\n"), 0) << d.msg();
    INDEX_HIST *hp = d.hist(kLibor1, "A");
    ASSERT_EQ(hp->cmih_max_nindexhist, 13);
    // ... then a window four months earlier: the old 13 slots move up
    // four, and ten spare slots are added (sized from the old vector, not
    // from the first line's end).
    ASSERT_EQ(d.section("LIBOR_1MO(\"A\") ASOF 20100101 [3] 4.2 4.1 4.0\n"), 0) << d.msg();
    EXPECT_EQ(hp->cmih_start_date, 20091101);
    EXPECT_EQ(hp->cmih_max_nindexhist, 4 + 10 + 13);
    EXPECT_EQ(d.values(kLibor1, "A", 5), (std::vector<double>{4.0, 4.1, 4.2, 0.0, 5.1}));
    EXPECT_EQ(hp->cmih_vindexhist[4 + 12], 7.0);
}

TEST(InternalIndexInfo, Refusals)
{
    struct Row {
        const char *line;
        int level;
        const char *msg; // fatal message or graded report
        bool fatal;
    } rows[] = {
        {"LIBOR_1MO ASOF 20100301 [1] 5.1\n", 0,
         "INTERNAL_IDX_INFO in deal1.cdu requires LIBOR_1MO(\"subinfo\") format.", true},
        {"LIBOR_1MO(\"A\") ASOF 20100301 [0]\n", 0, "INTERNAL_IDX_INFO for LIBOR_1MO(\"A\") in CDU deal1.cdu expects positive [0]",
         true},
        {"LIBOR_1MO(\"A\") ASOF 20100301 [1] 5.1 5.2\n", 10,
         "INTERNAL_IDX_INFO for LIBOR_1MO(\"A\") in CDU deal1.cdu expects only 1 index values", false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.line);
        InternalDeal d(r.level);
        const int jump = d.section(r.line);
        if (r.fatal) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(d.msg().rfind(r.msg, 0), 0u) << d.msg();
        } else {
            EXPECT_EQ(jump, 0) << d.msg();
            EXPECT_EQ(d.messages, std::vector<std::string>{r.msg});
        }
    }
    // A deal without USE_INTERNAL_IDX_INFO reads the section over.
    InternalDeal off;
    off.cmop->cmo_use_internal_idx_info = 0;
    ASSERT_EQ(off.section("LIBOR_1MO ASOF 20100301 [1] 5.1\n"), 0) << off.msg();
    EXPECT_EQ(off.cmop->cmo_use_internal_idx_info, 0);
}

TEST(InternalIndexInfo, SetUpFromTheSections)
{
    InternalDeal d;
    d.cmop->cmo_latest_cdu_date = 20100401;
    d.use(kLibor1, "A");
    d.use(kLibor1, "B");
    ASSERT_EQ(d.section("LIBOR_1MO(\"A\") ASOF 20100301 [2] 5.1 5.0\n"
                        "LIBOR_1MO(\"B\") ASOF 20100401 [2] 6.1 6.0\n"),
              0)
        << d.msg();
    int months = -1;
    ASSERT_EQ(d.trapped([&] { months = cm_process_internal_idx_info(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(months, 1);
    EXPECT_EQ(d.cmop->cmo_idx_hist_start_month, 20100201);
    EXPECT_EQ(d.cmop->cmo_idx_hist_end_month, 20100301);
    EXPECT_EQ(d.cmop->cmo_idx_end_nmos, 1);
    EXPECT_EQ(d.cmop->cmo_idx_hist_state, 2);
    EXPECT_EQ(d.cmop->cmo_idx_hist_ready, 1);
    // Called again in state 2: the same window.
    InternalDeal twice;
    EXPECT_NE(twice.trapped([&] { twice.cmop->cmo_use_internal_idx_info = 0; cm_process_internal_idx_info(twice.cmop); }),
              0);
    EXPECT_EQ(twice.msg(), "CM_PROCESS_INTERNAL_IDX_INFO: internal error-incorrect use.");
}

TEST(InternalIndexInfo, SubnameMissingFromTheSectionsFromFebruary2008)
{
    // LIBOR_3MO has history from 1990 in the catalogue; its subname is
    // reported missing when the latest update is 2008-02 or later.
    for (int64_t latest : {20080101, 20080201}) {
        SCOPED_TRACE(latest);
        InternalDeal d;
        d.cmop->cmo_cmoenvp->cmoenv_index_recs[kLibor3].indexrec_start_date = 19900101;
        d.cmop->cmo_latest_cdu_date = latest;
        d.trapped([&] { cm_set_index_used2(d.cmop, kLibor3, "Q", nullptr, INDEX_USE_COUPON, 0, nullptr); });
        ASSERT_EQ(d.section("LIBOR_1MO(\"A\") ASOF 20071201 [1] 5.1\n"), 0) << d.msg();
        ASSERT_EQ(d.trapped([&] { cm_process_internal_idx_info(d.cmop); }), 0) << d.msg();
        const std::vector<std::string> want =
            latest >= 20080201
                ? std::vector<std::string>{"For deal DEAL1 subname LIBOR_3MO(\"Q\") not found in INTERNAL_IDX_INFO in CDU"}
                : std::vector<std::string>{};
        EXPECT_EQ(d.messages, want);
    }
}

TEST(InternalIndexInfo, StartFromInitialIndexWhenNoSectionWasRead)
{
    InternalDeal d(1);
    d.cmop->cmo_first_cdu_month = 20100101;
    for (const char *s : {"A", "B"})
        d.trapped([&] { cm_set_index_used2(d.cmop, kLibor1, s, nullptr, INDEX_USE_COUPON, 0, nullptr); });
    d.trapped([&] { cm_set_index_used2(d.cmop, kLibor3, CMO_SUBNAME_NONAME, nullptr, INDEX_USE_COUPON, 0, nullptr); });
    d.info(kLibor1)->cmi_init_value = 4.0;
    // B has its own INITIAL INDEX.
    auto *ih = (INDEX_HIST *)norvasys_sizemalloc_exact(sizeof(INDEX_HIST), &d.cmop->cmo_sys, nullptr);
    snprintf(ih->cmih_subname, sizeof ih->cmih_subname, "B");
    ih->cmih_init_val = 4.5;
    d.info(kLibor1)->cmi_init_subnamep = ih;
    ASSERT_EQ(d.trapped([&] { cm_process_internal_idx_info(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(d.cmop->cmo_use_internal_idx_info, 3);
    EXPECT_EQ(d.values(kLibor1, "A", 1), std::vector<double>{4.0});
    EXPECT_EQ(d.values(kLibor1, "B", 1), std::vector<double>{4.5});
    EXPECT_EQ(d.values(kLibor3, "NONAME", 1), std::vector<double>{NA});
    EXPECT_EQ(d.hist(kLibor1, "A")->cmih_start_date, 20100101);
    EXPECT_EQ(d.messages,
              std::vector<std::string>{"USE_INTERNAL_IDX_INFO for DEAL1 requires INITIAL INDEX LIBOR_3MO in CDI file "});
    EXPECT_EQ(d.cmop->cmo_idx_hist_start_month, 20100101);
    EXPECT_EQ(d.cmop->cmo_idx_hist_end_month, 20100101);
}

TEST(InternalIndexInfo, SavedChildHistoriesFillOnlyGaps)
{
    InternalDeal d;
    d.use(kLibor1, "A");
    ASSERT_EQ(d.section("LIBOR_1MO(\"A\") ASOF 20100301 [3] 5.1 NA 4.9\n"), 0) << d.msg();
    INDEX_HIST *hp = d.hist(kLibor1, "A");
    hp->cmih_saved_vindexhist = (double *)norvasys_sizemalloc_exact(4 * sizeof(double), &d.cmop->cmo_sys, nullptr);
    const double saved[4] = {9.0, 9.1, 9.2, 9.3};
    memcpy(hp->cmih_saved_vindexhist, saved, sizeof saved);
    hp->cmih_saved_n = 4;
    hp->cmih_saved_start_date = 20100101;
    hp->cmih_saved_end_date = 20100401;
    cmo_process_saved_internal_idx_hist(d.cmop);
    // January and March keep their values; February's NA and April take the saved ones.
    EXPECT_EQ(d.values(kLibor1, "A", 4), (std::vector<double>{4.9, 9.1, 5.1, 9.3}));
    EXPECT_EQ(hp->cmih_end_date, 20100401);
    // Without gaps only the larger value wins.
    double *v = nullptr;
    int32_t n = 0;
    int64_t start = 0, end = 0;
    const double a[2] = {5.0, 0.0}, b[2] = {4.0, NA};
    cmo_merge_vectors_with_start_dates(d.cmop, &v, &n, &start, &end, a, 2, 20100101, 20100201, 0);
    cmo_merge_vectors_with_start_dates(d.cmop, &v, &n, &start, &end, b, 2, 20100101, 20100201, 0);
    EXPECT_EQ(std::vector<double>(v, v + n), (std::vector<double>{5.0, NA}));
    norvasys_free(v, 0, &d.cmop->cmo_sys, nullptr);
}

} // namespace
