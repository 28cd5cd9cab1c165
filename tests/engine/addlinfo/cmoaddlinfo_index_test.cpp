// Index requests on a deal read from tests/data/addl_index/deal_index.txt:
// the proxy of _X (LIBOR_1MO + 0.25) read and changed (codes 145, 146),
// index references added by the host (221), the IDX file names (42) and the
// determination date of LIBOR_3MO("A1") (114).
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/addl_block.h"
#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/addlinfo/cmoaddlinfo_index.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/reftab/index_deal.h"

namespace {

using indextest::IndexDeal;

const std::string kFixture = TEST_DATA_DIR "/addl_index/deal_index.txt";

struct IndexRequestDeal : IndexDeal {
    IndexRequestDeal()
    {
        std::ifstream in(kFixture);
        for (std::string l; std::getline(in, l);) {
            if (l.empty() || l[0] == '!') continue;
            struct Kind {
                const char *keyword;
                int code;
            } kinds[] = {{"DEFINE INDEX ", 0}, {"COUPON ", 1}, {"DETERMINATION ", 2}};
            for (const Kind &k : kinds) {
                if (l.rfind(k.keyword, 0) != 0) continue;
                record(l);
                cmop->cmo_pars_status.cmo_pars_cursorp += strlen(k.keyword);
                const int r = trapped([&] {
                    if (k.code == 0) {
                        cm_pars_index_define(cmop);
                    } else if (k.code == 1) {
                        char subname[CMO_INDEX_SUBNAME_LEN + 1] = "";
                        const int no = cm_pars_index_force(cmop, subname, 1, 0, nullptr);
                        cm_set_index_used2(cmop, no, subname, nullptr, INDEX_USE_COUPON, 0, nullptr);
                    } else {
                        cm_pars_define_index_determination_day(cmop);
                    }
                });
                EXPECT_EQ(r, 0) << l << ": " << msg();
            }
        }
        x = cm_index_name_to_no(cmop, "_X", 2);
        y = cm_index_name_to_no(cmop, "_Y", 2);
    }
    // One request; the inputs not given are cleared.
    int ask(int code, int no, int inpval_int = 0, const char *str = nullptr, double dbl = 0.0, void *ptr = nullptr)
    {
        testsupport::fresh_addl_block(b);
        b.inpval_int = inpval_int;
        b.inpval_str = const_cast<char *>(str);
        b.inpval_dbl = dbl;
        b.inpval_ptr = ptr;
        return cm_get_addl_info(cmop, &b, code, no);
    }
    std::string err() const { return b.retval_errmsg ? b.retval_errmsg : "(none)"; }
    INDEX_PROXY *proxy() { return info(x)->cmi_proxyp; }

    QELM_ADDL_INFO b{};
    int x = -1, y = -1;
};

constexpr double kKeep = 9999999.0;

} // namespace

TEST(AddlInfoIndexProxy, ReadAndSetTheProxy)
{
    IndexRequestDeal d;
    ASSERT_GT(d.x, 25);
    ASSERT_NE(d.proxy(), nullptr);
    EXPECT_EQ(d.proxy()->proxy_indexno, 0);

    // Code 145: the record; none for an index without a proxy; a number
    // beyond the environment's list is refused.
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_INDEX_PROXY, 0, d.x), 0) << d.err();
    EXPECT_EQ(d.b.retval_ptr, d.proxy());
    ASSERT_EQ(d.ask(QELMADDLINFO_GET_INDEX_PROXY, 0, 0), 0) << d.err();
    EXPECT_EQ(d.b.retval_ptr, nullptr);
    EXPECT_EQ(d.ask(QELMADDLINFO_GET_INDEX_PROXY, 0, 5000), 1);
    EXPECT_EQ(d.err(), "inpval_int (5000) must be ith_index referenced in the deal");

    // Code 146, one row a request on the same deal, in order: the result,
    // the message, then the proxy index and number left.
    const std::string long_name(150, 'Q');
    const std::string long_msg = "QELMADDLINFO_SET_INDEX_PROXY inpval_str (" + std::string(100, 'Q') +
                                 "...) must be valid standard index name or DUMMY";
    struct Row {
        int no;
        int indexno;
        const char *str;
        double dbl;
        int result;
        std::string message;
        int proxy_index;
        double proxy_number;
    } rows[] = {
        {1, d.x, nullptr, kKeep, 0, "(none)", 0, 0.25},      // nothing to change
        {1, d.x, "dUmMy", kKeep, 0, "(none)", -999, 0.25},   // constant, number kept
        {1, d.x, nullptr, 5.0, 0, "(none)", -999, 5.0},      // the constant's value
        {0, d.x, nullptr, 0.0, 0, "(none)", 0, 0.25},        // back to the declared proxy
        {1, d.x, "_Y", kKeep, 1,
         "QELMADDLINFO_SET_INDEX_PROXY inpval_str (_Y) must be valid standard index name or DUMMY", 0, 0.25},
        {1, d.x, "NOSUCH", -1.0, 1,
         "QELMADDLINFO_SET_INDEX_PROXY inpval_str (NOSUCH) must be valid standard index name or DUMMY", 0, 0.25},
        {1, d.x, long_name.c_str(), kKeep, 1, long_msg, 0, 0.25},
        {2, d.x, nullptr, 0.0, 1, "addl_info_no must be 0 or 1 - (2)", 0, 0.25},
        {1, 0, "DUMMY", kKeep, 1, " inpval_int (0) index does not have proxy info ", 0, 0.25},
        {1, 5000, "DUMMY", kKeep, 1, "inpval_int (5000) must be ith_index referenced in the deal", 0, 0.25},
        {1, d.x, "libor_3mo", -0.5, 0, "(none)", 1, -0.5},   // an index the deal references
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.str ? r.str : "(no text)") + " no " + std::to_string(r.no));
        EXPECT_EQ(d.ask(QELMADDLINFO_SET_INDEX_PROXY, r.no, r.indexno, r.str, r.dbl), r.result);
        EXPECT_EQ(d.err(), r.message);
        EXPECT_EQ(d.proxy()->proxy_indexno, r.proxy_index);
        EXPECT_DOUBLE_EQ(d.proxy()->proxy_spread, r.proxy_number);
    }
}

// A proxy the deal did not reference is registered as used (as a formula
// reference) and takes the declared proxy's current value.
TEST(AddlInfoIndexProxy, NewProxyIndexIsRegistered)
{
    IndexRequestDeal d;
    ASSERT_EQ(d.info(2)->cmi_used, 0); // LIBOR_6MO
    d.info(0)->cmi_aux1 = 1.75;        // the current value of LIBOR_1MO
    const int before = cmo_calc_nindexes_referenced(d.cmop);
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_INDEX_PROXY, 1, d.x, "LIBOR_6MO", kKeep), 0) << d.err();
    EXPECT_EQ(d.proxy()->proxy_indexno, 2);
    INDEX_INFO *ip = d.info(2);
    EXPECT_NE(ip->cmi_used, 0);
    EXPECT_EQ(ip->cmi_has_inherited_val, 1);
    EXPECT_DOUBLE_EQ(ip->cmi_aux2, 1.75);
    EXPECT_NE(ip->cmi_referenced_by_flag & INDEX_USE_EXPR, 0);
    EXPECT_EQ(cmo_calc_nindexes_referenced(d.cmop), before + 1);
    // DUMMY registers nothing.
    ASSERT_EQ(d.info(3)->cmi_used, 0);
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_INDEX_PROXY, 1, d.x, "DUMMY", kKeep), 0) << d.err();
    EXPECT_EQ(cmo_calc_nindexes_referenced(d.cmop), before + 1);
}

TEST(AddlInfoIndexReferenced, HostReferences)
{
    IndexRequestDeal d;
    const int before = cmo_calc_nindexes_referenced(d.cmop);
    EXPECT_EQ(before, 3); // _X, LIBOR_1MO, LIBOR_3MO
    // No text: nothing is done.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_INDEX_REFERENCED, 0), 0) << d.err();
    EXPECT_EQ(cmo_calc_nindexes_referenced(d.cmop), before);
    // A reference with a subname, written in small letters.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_INDEX_REFERENCED, 0, 0, "cmt_1yr(\"q1\")"), 0) << d.err();
    EXPECT_EQ(cmo_calc_nindexes_referenced(d.cmop), before + 1);
    const INDEX_HIST *hp = d.info(5)->cmi_subnamep;
    ASSERT_NE(hp, nullptr);
    EXPECT_STREQ(hp->cmih_subname, "Q1");
    EXPECT_NE(d.info(5)->cmi_referenced_by_flag & INDEX_USE_EXPR, 0);

    // Refusals. The host's text comes back whole, however long it is.
    const std::string long_text(40000, 'Z');
    struct Row {
        int no;
        const char *str;
        void *ptr;
        std::string message;
    } rows[] = {
        {1, "LIBOR_1MO", nullptr, "addl_info_no must be 0"},
        {0, "LIBOR_1MO", &d, "inpval_ptr must be 0"},
        {0, "NOSUCH", nullptr, "QELMADDLINFO_SET_INDEX_REFERENCED unable to parse index in inpval_str= NOSUCH "},
        {0, long_text.c_str(), nullptr,
         "QELMADDLINFO_SET_INDEX_REFERENCED unable to parse index in inpval_str= " + long_text + " "},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message.substr(0, 80));
        EXPECT_EQ(d.ask(QELMADDLINFO_SET_INDEX_REFERENCED, r.no, 0, r.str, 0.0, r.ptr), 1);
        EXPECT_EQ(d.err(), r.message);
    }
    EXPECT_EQ(cmo_calc_nindexes_referenced(d.cmop), before + 1);
}

TEST(AddlInfoIndexFiles, IdxFileNames)
{
    IndexRequestDeal d;
    d.cmop->cmo_cdu_dir = norvasys_cpymalloc("/tmp/cdudir/", &d.cmop->cmo_sys, nullptr);
    // No file read, no name declared: no path; retval_int is set throughout.
    for (int no : {0, 2, 7}) {
        SCOPED_TRACE(no);
        ASSERT_EQ(d.ask(QELMADDLINFO_IDX_FILE_NAME, no), 0) << d.err();
        EXPECT_EQ(d.b.retval_str, nullptr);
        EXPECT_EQ(d.b.retval_int, 0);
    }
    // DEFINE IDXFILE "MINE": in the update-file directory, then in the IDX
    // directory once one is given.
    d.cmop->cmo_idx_filename = norvasys_cpymalloc("MINE", &d.cmop->cmo_sys, nullptr);
    d.cmop->cmo_use_internal_idx_info = 1;
    ASSERT_EQ(d.ask(QELMADDLINFO_IDX_FILE_NAME, 2), 0) << d.err();
    ASSERT_NE(d.b.retval_str, nullptr);
    EXPECT_STREQ(d.b.retval_str, "/tmp/cdudir/MINE.IDX");
    EXPECT_EQ(d.b.retval_int, 1);
    d.cmop->cmo_idx_directory = norvasys_cpymalloc("/tmp/idxdir/", &d.cmop->cmo_sys, nullptr);
    ASSERT_EQ(d.ask(QELMADDLINFO_IDX_FILE_NAME, 2), 0) << d.err();
    ASSERT_NE(d.b.retval_str, nullptr);
    EXPECT_STREQ(d.b.retval_str, "/tmp/idxdir/MINE.IDX");
    // The file read.
    d.cmop->cmo_idx_full_name = norvasys_cpymalloc("/tmp/idxdir/READ.IDX", &d.cmop->cmo_sys, nullptr);
    ASSERT_EQ(d.ask(QELMADDLINFO_IDX_FILE_NAME, 0), 0) << d.err();
    ASSERT_NE(d.b.retval_str, nullptr);
    EXPECT_STREQ(d.b.retval_str, "/tmp/idxdir/READ.IDX");
}

// The determination day of LIBOR_3MO("A1") is learnt from the first date the
// deal looks the index up for; the test puts it in place.
TEST(AddlInfoIndexFiles, DeterminationDate)
{
    IndexRequestDeal d;
    INDEX_HIST *a1 = d.info(1)->cmi_subnamep;
    while (a1 && strcmp(a1->cmih_subname, "A1") != 0) a1 = a1->cmih_next;
    ASSERT_NE(a1, nullptr);
    ASSERT_EQ(a1->cmih_determ_bdp, nullptr);
    ASSERT_EQ(a1->cmih_lookback_bdp, nullptr);
    char a1_text[] = "a1", b2_text[] = "B2", none_text[] = "C3";
    struct Row {
        const char *index;
        char *subname;
        int day;
        int64_t date;
        int64_t want;
    } rows[] = {
        {"LIBOR_3MO", a1_text, 15, 20240611, 20240615},
        {"libor_3mo", a1_text, 31, 20240205, 20240229}, // held to the month's last day
        {"LIBOR_3MO", a1_text, 31, 20230205, 20230228},
        {"LIBOR_3MO", a1_text, 31, 20240410, 20240430},
        {"LIBOR_3MO", a1_text, 0, 20240611, 0},         // no determination day
        {"LIBOR_3MO", b2_text, 15, 20240611, 0},        // B2 has none
        {"LIBOR_3MO", none_text, 15, 20240611, 0},      // not a subname of the index
        {"NOSUCH", a1_text, 15, 20240611, 0},
        {nullptr, a1_text, 15, 20240611, 0},
        {"LIBOR_3MO", nullptr, 15, 20240611, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.date) + " day " + std::to_string(r.day));
        a1->cmih_determ_day = (uint8_t)r.day;
        testsupport::fresh_addl_block(d.b);
        d.b.inpval_str = const_cast<char *>(r.index);
        d.b.inpval_ptr = r.subname;
        d.b.inpval_date = r.date;
        ASSERT_EQ(cm_get_addl_info(d.cmop, &d.b, QELMADDLINFO_INDEX_DETERMINATION_DATE, 0), 0) << d.err();
        EXPECT_EQ(d.b.retval_long, r.want);
    }
}

// Code 92: the environment's record first (the deal's own index is
// "DEFINED"), then the INDEXES.IDL row of tests/data/index/indexes.idl.
TEST(AddlInfoIndexFiles, IndexDescription)
{
    IndexRequestDeal d;
    struct Row {
        const char *name;
        const char *want_name; // nullptr: no record
        const char *want_kind;
    } rows[] = {
        {"libor_3mo", "LIBOR_3MO", nullptr}, {"_x", "_X", "DEFINED"}, {"sofr", "SOFR", nullptr},
        {"NOSUCH", nullptr, nullptr},        {nullptr, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name ? r.name : "(none)");
        ASSERT_EQ(d.ask(QELMADDLINFO_GET_INDEX_DESCRIPTION, 0, 0, r.name), 0) << d.err();
        if (!r.want_name) {
            EXPECT_EQ(d.b.retval_ptr, nullptr);
            continue;
        }
        const auto *rec = static_cast<const CMO_INDEXREC *>(d.b.retval_ptr);
        ASSERT_NE(rec, nullptr);
        EXPECT_STREQ(rec->indexrec_name, r.want_name);
        if (r.want_kind) {
            EXPECT_STREQ(rec->indexrec_kind, r.want_kind);
        }
    }
}

// A child deal of a tree (sharing its top deal's environment): an index the
// child comes to reference through the host is merged into the top deal's
// records and marked as taking an inherited value there.
TEST(AddlInfoIndexReferenced, ChildReferencePassesToTheTopDeal)
{
    IndexRequestDeal child;
    IndexDeal top(0, true, indextest::kIndexDir, child.cmop->cmo_cmoenvp);
    child.cmop->cmo_parent_cmop = top.cmop;
    child.cmop->cmo_where_is_matriarch = top.cmop;
    ASSERT_EQ(top.info(5)->cmi_used, 0); // CMT_1YR
    ASSERT_EQ(child.ask(QELMADDLINFO_SET_INDEX_REFERENCED, 0, 0, "CMT_1YR"), 0) << child.err();
    EXPECT_NE(child.info(5)->cmi_used, 0);
    EXPECT_NE(top.info(5)->cmi_used, 0);
    EXPECT_EQ(top.info(5)->cmi_has_inherited_val, 1);
    EXPECT_NE(top.info(5)->cmi_referenced_by_flag & INDEX_USE_CHILD, 0);
    // An index the top deal references already is left as it is.
    ASSERT_EQ(top.trapped([&] { cm_set_index_used2(top.cmop, 3, "", nullptr, INDEX_USE_COUPON, 0, nullptr); }), 0);
    ASSERT_EQ(child.ask(QELMADDLINFO_SET_INDEX_REFERENCED, 0, 0, "LIBOR_1YR"), 0) << child.err();
    EXPECT_EQ(top.info(3)->cmi_has_inherited_val, 0);
    EXPECT_EQ(top.info(3)->cmi_referenced_by_flag, INDEX_USE_COUPON);
    child.cmop->cmo_parent_cmop = nullptr;
    child.cmop->cmo_where_is_matriarch = nullptr;
}

namespace {

// The forecast entries of an index by subname, in list order, "|"-joined.
std::string subname_fcasts(IndexDeal &d, int indexno)
{
    std::string s;
    for (const INDEX_FCAST_SUBNAME *fp = d.info(indexno)->cmi_resolved_subnamep; fp; fp = fp->ifs_next)
        s += std::string(s.empty() ? "" : "|") + fp->ifs_name;
    return s;
}

std::string subnames(IndexDeal &d, int indexno)
{
    std::string s;
    for (const INDEX_HIST *hp = d.info(indexno)->cmi_subnamep; hp; hp = hp->cmih_next)
        s += std::string(s.empty() ? "" : "|") + hp->cmih_subname;
    return s;
}

} // namespace

// Code 220 on LIBOR_3MO, referenced with the subnames A1 and B2: one row a
// request on the same deal, in order, with the entries it leaves. A subname
// without an entry of its own is covered by the "NONAME" placeholder.
TEST(AddlInfoIndexForecast, ResolutionBySubname)
{
    IndexRequestDeal d;
    ASSERT_EQ(subnames(d, 1), "A1|B2");
    struct Row {
        int no, indexno;
        const char *subname;
        const char *entries;
    } rows[] = {
        {1, 1, "A1", "A1|NONAME"},
        {1, 1, "A1", "A1|NONAME"}, // in place already
        {1, 1, "a1", "A1|NONAME"}, // subnames compare exactly: not one of the index's
        {1, 1, "ZZ", "A1|NONAME"},
        {1, 1, "B2", "A1|B2"},     // the placeholder takes the name
        {0, 1, nullptr, ""},
        {1, 1, "B2", "B2|NONAME"},
        {1, 1, nullptr, "A1|B2"},  // every subname
        {-1, 1, "B2", ""},         // the deal's own resolution; the subname ignored
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.no) + " " + (r.subname ? r.subname : "(none)"));
        ASSERT_EQ(d.ask(QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION, r.no, r.indexno, r.subname), 0) << d.err();
        EXPECT_EQ(subname_fcasts(d, 1), r.entries);
    }

    // Every referenced index: one entry per subname of each.
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION, 1, -1), 0) << d.err();
    for (int i = 0; i <= d.cmop->cmo_n_index_info - 1; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(subname_fcasts(d, i), d.info(i)->cmi_used ? subnames(d, i) : "");
    }
    EXPECT_EQ(subname_fcasts(d, 1), "A1|B2");
    EXPECT_EQ(subname_fcasts(d, 2), ""); // LIBOR_6MO is not referenced
    ASSERT_EQ(d.ask(QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION, 0, -1), 0) << d.err();
    for (int i = 0; i <= d.cmop->cmo_n_index_info - 1; i++) EXPECT_EQ(subname_fcasts(d, i), "") << i;
}

TEST(AddlInfoIndexForecast, Refusals)
{
    IndexRequestDeal d;
    const std::string bad_deal = "QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION supported only for "
                                 "qelmmisc_index_forecast_resolution= QELMINDEX_BY_SUBNAME_RESOLUTION or "
                                 "QELMINDEX_DEFAULT_RESOLUTION ";
    const std::string bad_no = "QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION supported only for parameters "
                               "QELMINDEX_BY_SUBNAME_RESOLUTION or QELMINDEX_DEFAULT_RESOLUTION ";
    struct Row {
        int no, indexno;
        const char *subname;
        void *ptr;
        unsigned char deal_resolution;
        std::string message;
    } rows[] = {
        {1, 1, nullptr, &d, 0, "inpval_ptr must be 0"},
        {1, 1, nullptr, nullptr, 2, bad_deal},
        {1, 5000, nullptr, nullptr, 0, "inpval_int (5000) must be ith_index referenced in the deal"},
        {1, 2, nullptr, nullptr, 0, "inpval_int (2) must be ith_index referenced in the deal"},
        {1, -2, nullptr, nullptr, 0, "inpval_int (-2) must be ith_index referenced or -1"},
        {2, 1, nullptr, nullptr, 0, bad_no},
        {0, 1, "A1", nullptr, 0, "QELMINDEX_DEFAULT_RESOLUTION required inpval_str = NULL"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.message);
        d.cmop->cmo_index_forecast_resolution = r.deal_resolution;
        EXPECT_EQ(d.ask(QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION, r.no, r.indexno, r.subname, 0.0, r.ptr), 1);
        EXPECT_EQ(d.err(), r.message);
        EXPECT_EQ(subname_fcasts(d, 1), "");
    }
    d.cmop->cmo_index_forecast_resolution = 0;
}

// A top deal passes the setting on to the deals of its tree; a child deal's
// handle is refused before anything else is looked at.
TEST(AddlInfoIndexForecast, TopDealPassesItOn)
{
    IndexRequestDeal top;
    IndexDeal child(0, true, indextest::kIndexDir, top.cmop->cmo_cmoenvp);
    for (const char *sub : {"A1", "B2", "C3"})
        ASSERT_EQ(child.trapped([&] { cm_set_index_used2(child.cmop, 1, sub, nullptr, INDEX_USE_COUPON, 0, nullptr); }),
                  0);
    top.cmop->cmo_next_tree_cmop = child.cmop;
    child.cmop->cmo_parent_cmop = top.cmop;
    child.cmop->cmo_where_is_matriarch = top.cmop;
    ASSERT_EQ(top.ask(QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION, 1, 1, "B2"), 0) << top.err();
    EXPECT_EQ(subname_fcasts(top, 1), "B2|NONAME");
    EXPECT_EQ(subname_fcasts(child, 1), "B2|NONAME");
    // A subname only the child uses: the top deal has nothing to do, so
    // nothing is passed on.
    ASSERT_EQ(top.ask(QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION, 1, 1, "C3"), 0) << top.err();
    EXPECT_EQ(subname_fcasts(child, 1), "B2|NONAME");
    EXPECT_EQ(cm_set_index_forecast_by_subname(child.cmop, 1, 1, "C3"), 1);
    EXPECT_EQ(subname_fcasts(child, 1), "B2|C3|NONAME");
    EXPECT_EQ(subname_fcasts(top, 1), "B2|NONAME");

    QELM_ADDL_INFO b{};
    testsupport::fresh_addl_block(b);
    b.inpval_int = 1;
    b.inpval_str = const_cast<char *>("A1");
    b.inpval_ptr = &b;
    EXPECT_EQ(cm_get_addl_info(child.cmop, &b, QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION, 1), 1);
    EXPECT_STREQ(b.retval_errmsg, "inpval_ptr must be 0");
    b.inpval_ptr = nullptr;
    EXPECT_EQ(cm_get_addl_info(child.cmop, &b, QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION, 1), 1);
    EXPECT_STREQ(b.retval_errmsg, "QELMADDLINFO_SET_INDEX_FORECAST_RESOLUTION: attempt to use \"rump\" qelm;  may only "
                                  "use topmost deal qelm ");
    top.cmop->cmo_next_tree_cmop = nullptr;
    child.cmop->cmo_parent_cmop = nullptr;
    child.cmop->cmo_where_is_matriarch = nullptr;
}
