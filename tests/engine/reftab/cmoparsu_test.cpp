// DEFINE INDEX, INITIAL INDEX and TAX_INDEX: a deal's index records
// (fixture tests/data/index/deal_indexes.txt, read record by record), the
// catalogue changes a second deal of the environment sees, and the refusals
// and reports of each record.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/lang/cmodefine_svc.h"
#include "engine/load/cmorecords.h"
#include "engine/reftab/cmoindex_val.h"
#include "engine/reftab/index_deal.h"
#include "engine/runtime/cmothread_svc.h"

namespace {

using indextest::IndexDeal;

// An INDEXES.IDL without the faulty rows of the main fixture, for the
// level-12 tests.
const std::string kCleanDir = indextest::kIndexDir + "clean/";

// The record kinds of the fixture and their readers; the cursor is after
// the record's keywords. A COUPON record stands for a coupon reference: the
// reference read with subname and lag slots and marked used as a coupon.
struct Coupon {
    int indexno = -1;
    std::string subname;
    int32_t lag = -999;
};

int read_index_record(IndexDeal &d, const std::string &line, std::vector<Coupon> *coupons)
{
    struct Kind {
        const char *keyword;
        int code;
    } kinds[] = {{"DEFINE INDEX ", 0}, {"COUPON ", 1}, {"INITIAL INDEX ", 2}, {"TAX_INDEX ", 3}};
    for (const Kind &k : kinds) {
        if (line.rfind(k.keyword, 0) != 0) continue;
        d.record(line);
        d.cmop->cmo_pars_status.cmo_pars_cursorp += strlen(k.keyword);
        return d.trapped([&] {
            switch (k.code) {
            case 0: cm_pars_index_define(d.cmop); break;
            case 1: {
                Coupon c;
                char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
                c.indexno = cm_pars_index_force(d.cmop, subname, 1, 0, &c.lag);
                c.subname = subname;
                cm_set_index_used2(d.cmop, c.indexno, subname, nullptr, INDEX_USE_COUPON, 0, nullptr);
                if (coupons) coupons->push_back(c);
                break;
            }
            case 2: cm_pars_initindex(d.cmop); break;
            default: cm_pars_taxindex(d.cmop); break;
            }
        });
    }
    return 0; // a comment line
}

std::vector<std::string> fixture_lines()
{
    std::ifstream in(indextest::kIndexDir + "deal_indexes.txt");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);)
        if (!l.empty() && l[0] != '!') lines.push_back(l);
    return lines;
}

TEST(IndexRecords, FixtureDealAndASecondDealOfTheEnvironment)
{
    IndexDeal d(1);
    std::vector<Coupon> coupons;
    const std::vector<std::string> lines = fixture_lines();
    ASSERT_EQ(lines.size(), 12u);
    for (const std::string &l : lines) ASSERT_EQ(read_index_record(d, l, &coupons), 0) << l << ": " << d.msg();
    CMOENV *envp = d.cmop->cmo_cmoenvp;

    // DEFINE INDEX _MYIDX: the first extended index, 26.
    EXPECT_STREQ(envp->cmoenv_index_names[26], "_MYIDX");
    EXPECT_EQ(d.info(26)->cmi_defined, 1);
    // ABC = MISC_2: slot 23 takes the name, in the catalogue and the deal.
    EXPECT_STREQ(envp->cmoenv_index_names[23], "ABC");
    EXPECT_EQ(cm_index_name_to_no(d.cmop, "ABC", 3), 23);
    EXPECT_LT(cm_index_name_to_no(d.cmop, "MISC_2", 6), 0);
    EXPECT_STREQ(d.info(23)->cmi_name, "ABC");
    EXPECT_STREQ(d.info(23)->cmi_fullname, "Misc two renamed");
    // _X PROXY LIBOR_1MO + 0.25: number 0, spread 0.25, kind 1.
    EXPECT_STREQ(envp->cmoenv_index_names[27], "_X");
    ASSERT_NE(d.info(27)->cmi_proxyp, nullptr);
    EXPECT_EQ(d.info(27)->cmi_proxyp->proxy_indexno, 0);
    EXPECT_DOUBLE_EQ(d.info(27)->cmi_proxyp->proxy_spread, 0.25);
    EXPECT_EQ(d.info(27)->cmi_proxyp->proxy_saved_indexno, 0);
    EXPECT_EQ(d.info(27)->cmi_proxy_kind, 1);
    // FLOOR: reported at level 1, stored in the catalogue row.
    EXPECT_DOUBLE_EQ(envp->cmoenv_index_recs[1].indexrec_floor, 0.5);
    EXPECT_EQ(d.messages, (std::vector<std::string>{"For deal DEAL1  DEFINE INDEX..  FLOOR is not supported"}));

    // Coupon references: index, subname, lag code (lag + 10000).
    ASSERT_EQ(coupons.size(), 3u);
    EXPECT_EQ(coupons[0].indexno, 26);
    EXPECT_EQ(coupons[0].subname, "A1");
    EXPECT_EQ(coupons[0].lag, 9997);
    EXPECT_EQ(coupons[1].indexno, 23);
    EXPECT_EQ(coupons[1].subname, "B1");
    EXPECT_EQ(coupons[1].lag, 10002);
    EXPECT_EQ(d.info(23)->cmi_max_lag, 2);
    EXPECT_EQ(coupons[2].indexno, 0);
    EXPECT_EQ(coupons[2].lag, -999);
    EXPECT_EQ(d.info(26)->cmi_referenced_by_flag, INDEX_USE_COUPON);

    // INITIAL INDEX and TAX_INDEX.
    EXPECT_DOUBLE_EQ(d.info(0)->cmi_init_value, 5.25);
    ASSERT_NE(d.info(0)->cmi_init_subnamep, nullptr);
    EXPECT_STREQ(d.info(0)->cmi_init_subnamep->cmih_subname, "A1");
    EXPECT_DOUBLE_EQ(d.info(0)->cmi_init_subnamep->cmih_init_val, 5.5);
    EXPECT_EQ(d.info(0)->cmi_init_value_set, 1);
    EXPECT_EQ(d.info(26)->cmi_trigger, 1);
    EXPECT_EQ(d.info(26)->cmi_init_value, CMO_INDEX_INIT_UNSET);
    EXPECT_EQ(d.info(26)->cmi_init_value_set, 0);
    EXPECT_DOUBLE_EQ(d.info(23)->cmi_init_value, 3.0);
    EXPECT_DOUBLE_EQ(d.info(0)->cmi_tax_value, 4.75);
    INDEX_HIST *a1 = d.info(0)->cmi_subnamep;
    ASSERT_NE(a1, nullptr);
    EXPECT_STREQ(a1->cmih_subname, "A1");
    EXPECT_DOUBLE_EQ(a1->cmih_tax_val, 4.75);
    // The used indexes without an initial value: _MYIDX (TRIGGER gives none).
    char *missing = nullptr;
    ASSERT_EQ(d.trapped([&] { missing = cm_missed_init_indexes_msg(d.cmop); }), 0);
    EXPECT_STREQ(missing, " For DEAL_NEW mode need INITIAL INDEX for _MYIDX in topmost deal DEAL1");
    norvasys_free(missing, 0, &d.cmop->cmo_sys, nullptr);

    // A second deal of the environment: it sees ABC in slot 23 and the
    // FLOOR row; its own old-form definition takes the next MISC_ slot.
    IndexDeal second(0, true, indextest::kIndexDir, envp);
    EXPECT_STREQ(second.info(23)->cmi_name, "ABC");
    EXPECT_DOUBLE_EQ(second.cmop->cmo_cmoenvp->cmoenv_index_recs[1].indexrec_floor, 0.5);
    ASSERT_EQ(read_index_record(second, "DEFINE INDEX DEF = MISC_2", nullptr), 0) << second.msg();
    EXPECT_STREQ(envp->cmoenv_index_names[22], "DEF");
    EXPECT_STREQ(envp->cmoenv_index_names[23], "ABC");
    EXPECT_EQ(second.info(22)->cmi_defined, 1);
    EXPECT_EQ(second.info(23)->cmi_defined, 0);
    // ABC was not defined by the second deal: in its text it reads as UNKNOWN.
    std::vector<Coupon> c2;
    ASSERT_EQ(read_index_record(second, "COUPON ABC", &c2), 0);
    EXPECT_EQ(c2.at(0).indexno, 25);
    // With the three slots taken, the old form adds an extended index that
    // inherits the UNKNOWN index's initial value.
    IndexDeal third(0, true, indextest::kIndexDir, envp);
    ASSERT_EQ(read_index_record(third, "DEFINE INDEX GHI = MISC_3", nullptr), 0) << third.msg();
    third.info(25)->cmi_init_value = 4.5;
    ASSERT_EQ(read_index_record(third, "DEFINE INDEX JKL = MISC_1", nullptr), 0) << third.msg();
    const int jkl = cm_index_name_to_no(third.cmop, "JKL", 3);
    EXPECT_GT(jkl, 25);
    EXPECT_EQ(third.info(jkl)->cmi_fallback, 1);
    EXPECT_DOUBLE_EQ(third.info(jkl)->cmi_init_value, 4.5);
}

TEST(IndexRecords, DefineIndexRefusalsAndReports)
{
    struct Row {
        std::vector<std::string> records; // the last one gives the outcome
        int level;
        bool fatal;
        std::string message; // the fatal error, or the reports collected ("" none, "|" between two)
    } rows[] = {
        {{"DEFINE INDEX _MYIDX", "DEFINE INDEX _MYIDX"}, 12, false, "For deal DEAL1: duplicated DEFINE INDEX _MYIDX "},
        {{"DEFINE INDEX _MYIDX", "DEFINE INDEX _MYIDX"}, 11, false, ""},
        {{"DEFINE INDEX ABC = MISC_2", "DEFINE INDEX XYZ = MISC_2"}, 0, true, " MISC_2 index defined twice in deal DEAL1 "},
        {{"DEFINE INDEX ABC = LIBOR_1MO"}, 0, true, "Only MISC_n indexes may be redefined"},
        {{"DEFINE INDEX MISC_9"}, 0, true,
         "Defined index name MISC_9 should not begin with MISC_, please, choose another name"},
        {{"DEFINE INDEX ABC"}, 0, true,
         " DEFINE INDEX ABC could be used only for nonstandard index with name starting with  '_' ( underscore) "},
        {{"DEFINE INDEX SOFR"}, 12, false,
         " INDEX SOFR is a standard index name from INDEXES.IDL file. Should not have DEFINE INDEX "},
        {{"DEFINE INDEX _Y", "DEFINE INDEX _Q PROXY _Y"}, 0, true,
         "For deal DEAL1: DEFINE INDEX _Q PROXY could not use another defined index _Y as a proxy "},
        {{"DEFINE INDEX _R PROXY NOPE"}, 0, true, "For deal DEAL1: Incorrect proxy index name in DEFINE INDEX _R PROXY"},
        {{"DEFINE INDEX _S PROXY LIBOR_1MO", "DEFINE INDEX _S PROXY LIBOR_3MO"}, 12, false,
         "For deal DEAL1: duplicated DEFINE INDEX _S |For deal DEAL1: duplicated DEFINE INDEX _S PROXY. "},
        {{"DEFINE INDEX _T FLOOR 1"}, 0, false, ""},
        {{"DEFINE INDEX ABC = MISC_2"}, 12, false,
         "Old DEFINE INDEX ABC = MISC_n for index redefinition is deprecated. For nonstandard index use DEFINE INDEX "
         "with name starting with '_' ( underscore)."},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.records.back() + " level " + std::to_string(r.level));
        IndexDeal d(r.level, true, kCleanDir);
        // A deal of the later vintage for the deprecation report.
        d.cmop->cmo_cdi_ctrlno = 1;
        d.cmop->cmo_cdi_created_date = 20200101;
        d.cmop->cmo_deal_settle_date = 20200115;
        for (size_t i = 0; i + 1 < r.records.size(); i++) ASSERT_EQ(read_index_record(d, r.records[i], nullptr), 0);
        d.messages.clear();
        const int jump = read_index_record(d, r.records.back(), nullptr);
        if (r.fatal) {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(d.msg(), r.message);
        } else {
            ASSERT_EQ(jump, 0) << d.msg();
            std::vector<std::string> expected;
            for (size_t at = 0; !r.message.empty() && at != std::string::npos;) {
                const size_t bar = r.message.find('|', at);
                expected.push_back(r.message.substr(at, bar == std::string::npos ? bar : bar - at));
                at = bar == std::string::npos ? bar : bar + 1;
            }
            EXPECT_EQ(d.messages, expected);
        }
    }
    // The vintage of the deprecation report: settlements before 19980431
    // (compared as whole numbers) are old.
    for (auto [settle, reported] : {std::pair<int64_t, bool>{19980430, false}, {19980431, true}}) {
        IndexDeal d(12, true, kCleanDir);
        d.cmop->cmo_deal_settle_date = settle;
        ASSERT_EQ(read_index_record(d, "DEFINE INDEX ABC = MISC_2", nullptr), 0);
        EXPECT_EQ(d.messages.size(), reported ? 1u : 0u) << settle;
    }
    // PROXY 5.5: a constant rate.
    IndexDeal d;
    ASSERT_EQ(read_index_record(d, "DEFINE INDEX _C PROXY 5.5", nullptr), 0) << d.msg();
    ASSERT_NE(d.info(26)->cmi_proxyp, nullptr);
    EXPECT_EQ(d.info(26)->cmi_proxyp->proxy_indexno, -999);
    EXPECT_DOUBLE_EQ(d.info(26)->cmi_proxyp->proxy_spread, 5.5);
    // A deal without extended indexes keeps no proxy.
    IndexDeal old(0, false);
    ASSERT_EQ(read_index_record(old, "DEFINE INDEX LIBOR_6MO PROXY LIBOR_1MO - 0.5", nullptr), 0) << old.msg();
    EXPECT_EQ(old.info(2)->cmi_proxyp, nullptr);
}

TEST(IndexRecords, InitialIndexDuplicatesAndTax)
{
    struct Row {
        std::vector<std::string> records;
        bool extended;
        std::vector<std::string> messages;
        double value;      // cmi_init_value of LIBOR_1MO
        double sub_value;  // value of subname A, or 0 none
    } rows[] = {
        {{"INITIAL INDEX LIBOR_1MO 5", "INITIAL INDEX LIBOR_1MO 6"}, true,
         {"For deal DEAL1 duplicated INITIAL INDEX for LIBOR_1MO"}, 6.0, 0.0},
        {{"INITIAL INDEX LIBOR_1MO 5", "INITIAL INDEX LIBOR_1MO 6"}, false, {}, 6.0, 0.0},
        {{"INITIAL INDEX LIBOR_1MO 5", "INITIAL INDEX LIBOR_1MO = 5"}, true, {}, 5.0, 0.0},
        {{"INITIAL INDEX LIBOR_1MO(\"A\") 5", "INITIAL INDEX LIBOR_1MO(\"A\") 7"}, false,
         {"For deal DEAL1 duplicated INITIAL INDEX for LIBOR_1MO(\"A\")"}, CMO_INDEX_INIT_UNSET, 7.0},
        {{"INITIAL INDEX LIBOR_1MO 5 PROXY"}, true, {"Proxy index not allowed for INITIAL INDEX."}, 5.0, 0.0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.records.back() + (r.extended ? " ext" : ""));
        IndexDeal d(12, r.extended, kCleanDir);
        for (const std::string &rec : r.records) ASSERT_EQ(read_index_record(d, rec, nullptr), 0) << d.msg();
        EXPECT_EQ(d.messages, r.messages);
        EXPECT_DOUBLE_EQ(d.info(0)->cmi_init_value, r.value);
        const INDEX_HIST *ip = d.info(0)->cmi_init_subnamep;
        if (r.sub_value) {
            ASSERT_NE(ip, nullptr);
            EXPECT_DOUBLE_EQ(ip->cmih_init_val, r.sub_value);
            EXPECT_EQ(ip->cmih_next, nullptr);
        } else {
            EXPECT_EQ(ip, nullptr);
        }
    }
    // TAX_INDEX with a subname sets the index's value too and registers
    // the subname without marking the index used.
    IndexDeal d;
    ASSERT_EQ(read_index_record(d, "TAX_INDEX CMT_1YR(\"T\") = 3.5", nullptr), 0) << d.msg();
    EXPECT_DOUBLE_EQ(d.info(5)->cmi_tax_value, 3.5);
    ASSERT_NE(d.info(5)->cmi_subnamep, nullptr);
    EXPECT_STREQ(d.info(5)->cmi_subnamep->cmih_subname, "T");
    EXPECT_DOUBLE_EQ(d.info(5)->cmi_subnamep->cmih_tax_val, 3.5);
    EXPECT_EQ(d.info(5)->cmi_used, 0);
    // A deal whose used indexes all have initial values gets the empty text;
    // a fall-back index adds the UNKNOWN part.
    IndexDeal full;
    ASSERT_EQ(read_index_record(full, "COUPON LIBOR_1MO", nullptr), 0);
    ASSERT_EQ(read_index_record(full, "INITIAL INDEX LIBOR_1MO 5", nullptr), 0);
    char *text = nullptr;
    ASSERT_EQ(full.trapped([&] { text = cm_missed_init_indexes_msg(full.cmop); }), 0);
    EXPECT_STREQ(text, "");
    norvasys_free(text, 0, &full.cmop->cmo_sys, nullptr);
    ASSERT_EQ(read_index_record(full, "COUPON CMT_1YR", nullptr), 0);
    ASSERT_EQ(read_index_record(full, "COUPON CMT_3YR", nullptr), 0);
    full.info(11)->cmi_fallback = 1;
    ASSERT_EQ(full.trapped([&] { text = cm_missed_init_indexes_msg(full.cmop); }), 0);
    EXPECT_STREQ(text, " For DEAL_NEW mode need INITIAL INDEX for CMT_1YR, CMT_3YR and INITIAL INDEX UNKNOWN in topmost deal DEAL1");
    norvasys_free(text, 0, &full.cmop->cmo_sys, nullptr);
}

} // namespace
