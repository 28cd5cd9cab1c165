// Performance-data databases: the scope of a search (DEALNAME_SCOPE,
// ENTITY_TYPE_SCOPE, DEALNAME :=), the loading of a deal's files in their
// row forms, the dated values of the records, and the USER() bands of the
// files' formulas.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/dealdb/cmodbinf_int.h"
#include "formula/parseval.h"
#include "tests/support/tempdir.h"

namespace {

const std::string kDir = std::string(TEST_DATA_DIR) + "/dealdb";

QELMDB *open_pd(const std::string &dir, int all_deals = 0)
{
    QELMDBINIT init;
    memset(&init, 0, sizeof init);
    init.qelmdbinit_mode = QELMDB_INIT_PERFDATA;
    init.qelmdbinit_path = (char *)dir.c_str();
    init.qelmdbinit_pd_all_deals = all_deals;
    QELMDB *db = qelmdb_init(&init, 0, QELMDB_INIT_PARMS);
    free(init.qelmdbinit_errmsg);
    return db;
}

struct Found {
    std::string deal, item, etype, ename;
    int type;
    std::vector<double> vals;
    std::vector<long long> dates;
    long long earliest, latest;
};

double value_at(const QELMDBREC &r, int i)
{
    switch (r.datahist_datatype) {
    case 1: return ((const char *)r.datahist_vals)[i];
    case 2:
    case 5: return (double)((const int64_t *)r.datahist_vals)[i];
    case 3: return ((const double *)r.datahist_vals)[i];
    default: return 0.0;
    }
}

std::vector<Found> run(QELMDB *db, const char *criteria, int *rcp = nullptr, std::string *msgp = nullptr)
{
    char msg[200] = "x";
    const int rc = qelmdb_find_init(db, criteria, msg);
    if (rcp) *rcp = rc;
    if (msgp) *msgp = msg;
    std::vector<Found> out;
    QELMDBREC rec;
    memset(&rec, 0, sizeof rec);
    if (rc == 0) {
        while (qelmdb_find(db, &rec)) {
            Found f{rec.DEALNAME, rec.qelmdbrec_u.ITEMNAME, rec.qelmdbrec_u.qelmdbrec_pd.ENTITY_TYPE,
                    rec.qelmdbrec_u.qelmdbrec_pd.ENTITY_NAME, rec.datahist_datatype, {}, {},
                    rec.EARLIESTDATE, rec.LATESTDATE};
            for (int i = 0; i < rec.DATAVAL_N; ++i) {
                f.vals.push_back(value_at(rec, i));
                f.dates.push_back(rec.datahist_dates[i]);
            }
            out.push_back(f);
        }
    }
    qelmdbrec_datahist_clean(&rec);
    return out;
}

const CMODB_PD *pd_of(QELMDB *db) { return (const CMODB_PD *)db->qelmdb_infop->cmodbinf_pdp; }

// The fixture's DEALSTAT file of TEST1, read with the format lines of
// PD_FIELD.INF. By the row rules: row 1 (1903, X, group 1, NUMBER 5,
// BALANCE 100) gives BAL_X and X; row 2 (1904, NUMBER 6, PERCENT 2.5,
// BALANCE 90) adds to both and makes PCT_X at the tail; row 3 (group 2)
// makes X/2 right after X/1; row 4 makes Y at the tail.
TEST(CmodbPd, DealstatRowsOfTheFixture)
{
    QELMDB *db = open_pd(kDir);
    ASSERT_NE(db, nullptr);
    int rc = -1;
    std::string msg;
    const auto got = run(db, "DEALNAME_SCOPE(\"TEST1\") AND ENTITY_TYPE_SCOPE(\"DS\")", &rc, &msg);
    EXPECT_EQ(rc, 0) << msg;
    struct Want {
        const char *item, *ename;
        std::vector<double> vals;
        std::vector<long long> dates;
    } want[] = {
        {"BAL_X", "1", {100.0, 90.0}, {20190301, 20190401}},
        {"X", "1", {5.0, 6.0}, {20190301, 20190401}},
        {"X", "2", {7.0}, {20190301}},
        {"PCT_X", "1", {2.5}, {20190401}},
        {"Y", "1", {1.0}, {20190301}},
    };
    ASSERT_EQ(got.size(), sizeof want / sizeof *want);
    for (size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].deal, "TEST1");
        EXPECT_EQ(got[i].item, want[i].item);
        EXPECT_EQ(got[i].ename, want[i].ename);
        EXPECT_EQ(got[i].etype, "DEALSTAT");
        EXPECT_EQ(got[i].type, 3);
        EXPECT_EQ(got[i].vals, want[i].vals);
        EXPECT_EQ(got[i].dates, want[i].dates);
        EXPECT_EQ(got[i].earliest, want[i].dates.front());
        EXPECT_EQ(got[i].latest, want[i].dates.back());
    }
    // Criteria on the record's fields select among the loaded records.
    const auto x = run(db, "DEALNAME_SCOPE(\"TEST1\") AND ITEMNAME == \"X\" AND DATAVAL > 5.5", &rc, &msg);
    ASSERT_EQ(x.size(), 1u) << msg;
    EXPECT_EQ(x[0].ename, "2");
    // Without an entity scope every file type is tried: TEST1 has no STDVAR
    // file, which the file look-up reports absent, and that is no error.
    const auto all = run(db, "DEALNAME := \"TEST1\"", &rc, &msg);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(all.size(), 5u);
    EXPECT_EQ(msg, "");
    qelmdb_free(&db);
}

TEST(CmodbPd, ScopeOfTheCriteria)
{
    QELMDB *db = open_pd(kDir);
    ASSERT_NE(db, nullptr);
    struct Row {
        const char *criteria;
        int rc;
        const char *msg; // a part of the message, or "" for none
        int n_deals;
        int n_entities;
    } rows[] = {
        {"DEALNAME_SCOPE(\"TEST1\",\"TEST1\")", 0, "", 2, 2},
        {"DEALNAME_SCOPE(\"TEST1\") AND ENTITY_TYPE_SCOPE(\"*\")", 0, "", 1, 2},
        {"DEALNAME_SCOPE(\"TEST1\") AND ENTITY_TYPE_SCOPE(\"STDVAR\",\"DS\",\"STDVAR\")", 0, "", 1, 2},
        {"DEALNAME_SCOPE(\"TEST1\") AND ENTITY_TYPE_SCOPE(\"NOPE\")", 1,
         "Ignoring unknown entity type of NOPE given in ENTITY_TYPE_SCOPE", 1, 0},
        {"DEALNAME_SCOPE(\"TEST1\") AND DEALNAME_SCOPE(\"OTHER\") AND ENTITY_TYPE_SCOPE(\"DS\")", 0,
         "DEALNAME scope has already been specified. Ignoring additional use of DEALNAME_SCOPE()", 1, 1},
        {"DEALNAME_SCOPE(\"TEST1\") AND (DEALNAME := \"OTHER\") AND ENTITY_TYPE_SCOPE(\"DS\")", 0,
         "Assignment ( i.e. := ) is ignored for all fields except for DEALNAME. ", 1, 1},
        {"ITEMNAME == \"X\"", 1,
         "Must provide a dealname in DEALNAME_SCOPE(dealname_1,dealname_2,etc) or DEALNAME:=dealname", 0, 2},
        // Deal names become path parts: these are refused.
        {"DEALNAME_SCOPE(\"../TEST1\")", 1, "Unable to load history for Unknown dealname", 1, 2},
        {"DEALNAME_SCOPE(\"data/0000/TEST1\")", 1, "Unable to load history for Unknown dealname", 1, 2},
        {"DEALNAME_SCOPE(\"..\") AND ENTITY_TYPE_SCOPE(\"DS\")", 1, "Unable to load history for Unknown dealname", 1,
         1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.criteria);
        int rc = -1;
        std::string msg;
        run(db, r.criteria, &rc, &msg);
        EXPECT_EQ(rc, r.rc) << msg;
        if (r.msg[0]) {
            EXPECT_NE(msg.find(r.msg), std::string::npos) << msg;
        }
        const CMODB_PD *pdp = pd_of(db);
        EXPECT_EQ(pdp->cmodb_pd_n_deals, r.n_deals);
        EXPECT_EQ(pdp->cmodb_pd_n_entities, r.n_entities);
    }
    // A repeated deal name leaves a null entry in its place.
    run(db, "DEALNAME_SCOPE(\"TEST1\",\"TEST1\")");
    ASSERT_EQ(pd_of(db)->cmodb_pd_n_deals, 2);
    EXPECT_STREQ(pd_of(db)->cmodb_pd_deals[0], "TEST1");
    EXPECT_EQ(pd_of(db)->cmodb_pd_deals[1], nullptr);
    // The refused names never reach the file system as paths.
    run(db, "DEALNAME_SCOPE(\"../TEST1\")");
    EXPECT_EQ(pd_of(db)->cmodb_pd_deals[0], nullptr);
    qelmdb_free(&db);
}

// A database of its own: an entity file that carries its own format (read
// with it although PD_FIELD.INF exists), a file without entities, the
// STANDARD_VARS display types, and two deals searched in turn.
TEST(CmodbPd, RowFormsAndDeals)
{
    for (int all_deals = 0; all_deals <= 1; ++all_deals) {
        SCOPED_TRACE(all_deals);
        testsupport::TempDir dir;
        dir.write("pd_file.inf", "=END_WITH_NEWLINE\n=ENV N_FILE_TYPES 3\n=FORMAT\n SNAME__________ LENGTH REPTYPE\n"
                                 " FILE_TYPE           13 CHAR\n FILE_TYPE_ALIAS      4 CHAR\n=END\n"
                                 "TRANCHE      TR\nSTANDARD_VARSSV\nPOOL\n");
        std::string fld;
        {
            std::FILE *f = std::fopen((kDir + "/pd_field.inf").c_str(), "rb");
            ASSERT_NE(f, nullptr);
            char buf[4096];
            const size_t n = std::fread(buf, 1, sizeof buf, f);
            std::fclose(f);
            fld.assign(buf, n);
        }
        dir.write("pd_field.inf", fld);
        // The files lie where the lower-cased paths of the loader point.
        auto where = [&](const char *deal, const char *type) {
            std::string sub = all_deals ? "data/0000/all_deals_path" : std::string("data/0000/") + deal;
            std::string rel = sub + "/" + deal + ".pd_" + type + ".dat";
            for (char &c : rel) c = (char)tolower((unsigned char)c);
            for (char &c : sub) c = (char)tolower((unsigned char)c);
            for (const std::string &d : {std::string("data"), std::string("data/0000"), sub}) mkdir((dir / d).c_str(), 0700);
            return rel;
        };
        // Tranche entities: rows grouped by TRNAME; CDU_ASOF_DATE 0 falls
        // back to CDU_YYMM ("7512": December 1975); an int of -32761 is kept
        // as -33332761.
        dir.write(where("DEALA", "TRANCHE"),
                  "! PERFDATA tranche figures\n=END_WITH_NEWLINE\n=ENV ENTITY_NAME_FIELD \"TRNAME\"\n=FORMAT\n"
                  " SNAME________ LENGTH REPTYPE_\n DEALNAME           6 CHAR\n CDU_YYMM           5 CHAR\n"
                  " CDU_ASOF_DATE      9 YYYYMMDD\n TRNAME             3 CHAR\n FACTOR             6 FLOAT\n"
                  " COUNT              7 INT\n=END\n"
                  "DEALA 1903 20190315 A    0.9     12\n"
                  "DEALA 7512 0        B    0.5 -32761\n"
                  "DEALA 1904 20190415 A    0.8     11\n");
        // Standard variables: the display type says how the value is kept.
        dir.write(where("DEALA", "STANDARD_VARS"),
                  "! PERFDATA standard variables\n=END_WITH_NEWLINE\n=ENV ENTITY_NAME_FIELD \"VAR\"\n=FORMAT\n"
                  " SNAME__________________________ LENGTH REPTYPE\n DEALNAME                             6 CHAR\n"
                  " CDU_YYMM                             5 CHAR\n VAR                                  4 CHAR\n"
                  " STANDARD_VARS_DISPLAY_DATA_TYPE      8 CHAR\n STANDARD_VARS_DISPLAY_VALUES        10 FLOAT\n"
                  "=END\n"
                  "DEALA 1903 DT  DATE    20190301.0\n"
                  "DEALA 1903 N   INTEGER      42.7\n"
                  "DEALA 1903 R   DOUBLE       1.25\n");
        // A file without entities for the second deal.
        dir.write(where("DEALB", "POOL"), "! PERFDATA pool figures\n=END_WITH_NEWLINE\n=FORMAT\n"
                                          " SNAME___ LENGTH REPTYPE\n CDU_YYMM      5 CHAR\n WAC           6 FLOAT\n"
                                          "=END\n1903    6.5\n1904    6.4\n");
        QELMDB *db = open_pd(dir.path(), all_deals);
        ASSERT_NE(db, nullptr);
        int rc = -1;
        std::string msg;
        const auto got = run(db, "DEALNAME_SCOPE(\"DEALA\",\"DEALB\")", &rc, &msg);
        EXPECT_EQ(rc, 0) << msg;
        std::vector<std::string> names;
        for (const Found &f : got) names.push_back(f.deal + "/" + f.etype + "/" + f.ename + "/" + f.item);
        const std::vector<std::string> want_names = {
            "DEALA/TRANCHE/A/FACTOR",      "DEALA/TRANCHE/A/COUNT",     "DEALA/TRANCHE/B/FACTOR",
            "DEALA/TRANCHE/B/COUNT",       "DEALA/STANDARD_VARS/DT/STANDARD_VARS_DISPLAY_DATA_TYPE",
            "DEALA/STANDARD_VARS/DT/STANDARD_VARS_DISPLAY_VALUES",
            "DEALA/STANDARD_VARS/N/STANDARD_VARS_DISPLAY_DATA_TYPE",
            "DEALA/STANDARD_VARS/N/STANDARD_VARS_DISPLAY_VALUES",
            "DEALA/STANDARD_VARS/R/STANDARD_VARS_DISPLAY_DATA_TYPE",
            "DEALA/STANDARD_VARS/R/STANDARD_VARS_DISPLAY_VALUES", "DEALB/POOL//WAC"};
        ASSERT_EQ(names, want_names) << msg;
        EXPECT_EQ(got[0].vals, (std::vector<double>{0.9, 0.8}));
        EXPECT_EQ(got[0].dates, (std::vector<long long>{20190315, 20190415}));
        EXPECT_EQ(got[1].type, 2);
        EXPECT_EQ(got[1].vals, (std::vector<double>{12, 11}));
        EXPECT_EQ(got[3].vals, (std::vector<double>{-33332761.0}));
        EXPECT_EQ(got[3].dates, (std::vector<long long>{19751201}));
        EXPECT_EQ(got[5].type, 5); // DATE: long
        EXPECT_EQ(got[5].vals, (std::vector<double>{20190301}));
        EXPECT_EQ(got[7].type, 2); // INTEGER: int, truncated
        EXPECT_EQ(got[7].vals, (std::vector<double>{42}));
        EXPECT_EQ(got[9].type, 3);
        EXPECT_EQ(got[9].vals, (std::vector<double>{1.25}));
        EXPECT_EQ(got[10].vals, (std::vector<double>{6.5, 6.4}));
        EXPECT_EQ(got[10].dates, (std::vector<long long>{20190301, 20190401}));
        EXPECT_STREQ(pd_of(db)->cmodb_pd_cur_dealname, "DEALB");
        qelmdb_free(&db);
    }
}

TEST(CmodbPd, DatedValues)
{
    // The 101st value doubles the capacity of 100.
    QELMDBREC rec;
    memset(&rec, 0, sizeof rec);
    rec.datahist_nalloc = (int *)malloc(sizeof(int));
    *rec.datahist_nalloc = 100;
    rec.datahist_dates = (long long *)calloc(100, sizeof(long long));
    ASSERT_EQ(cmodb_pd_alloc_qelmdbrec_mem(&rec, DPVAL_INT, 0, 100), 1);
    DP_DATAVAL v{};
    v.dpval_type = DPVAL_INT;
    for (int i = 0; i < 101; ++i) {
        v.dpval_value.dpval_int = i;
        ASSERT_EQ(cmodb_pd_update_datahist_record(&rec, 20190101 + i, &v, 0), 1);
    }
    EXPECT_EQ(*rec.datahist_nalloc, 200);
    EXPECT_EQ(rec.DATAVAL_N, 101);
    EXPECT_EQ(((int64_t *)rec.datahist_vals)[100], 100);
    EXPECT_EQ(rec.datahist_dates[100], 20190201);
    EXPECT_EQ(rec.EARLIESTDATE, 20190101);
    EXPECT_EQ(rec.LATESTDATE, 20190201);
    // A double goes into an int record only for standard variables; the
    // missing double becomes the stored missing int.
    DP_DATAVAL d{};
    d.dpval_type = DPVAL_DBL;
    d.dpval_value.dpval_dbl = -1e29;
    EXPECT_EQ(cmodb_pd_update_datahist_record(&rec, 20190301, &d, 0), 0);
    EXPECT_EQ(cmodb_pd_update_datahist_record(&rec, 20190301, &d, 1), 1);
    EXPECT_EQ(((int64_t *)rec.datahist_vals)[101], -33332761);
    EXPECT_EQ(cmodb_pd_update_datahist_record(nullptr, 0, &d, 1), 0);
    EXPECT_EQ(cmodb_pd_update_datahist_record(&rec, 0, nullptr, 1), 0);
    qelmdbrec_datahist_clean(&rec);
    EXPECT_EQ(rec.datahist_vals, nullptr);
    EXPECT_EQ(rec.DATAVAL_N, 0);
    qelmdbrec_datahist_clean(nullptr);
}

TEST(CmodbPd, UserFunctionBands)
{
    char err[PARSEVAL_ERRMSG_LEN] = "";
    int pos = 0;
    EXPR exprp = pars_expr_full("1", nullptr, nullptr, err, &pos, nullptr, nullptr, nullptr);
    ASSERT_NE(exprp, nullptr) << err;
    const double dbl = parseval_qword2num(exprp, "DBL", 1);
    const double intt = parseval_qword2num(exprp, "INT", 1);
    struct Row {
        double v, type, want;
    } rows[] = {
        {9.99e20, dbl, -1e29},     {9.9906e20, dbl, -1e29}, {9.98e20, dbl, 9.98e20}, {9.9907e20, dbl, 9.9907e20},
        {32000.0, intt, -32761.0}, {32006.0, intt, -32761.0}, {31999.0, intt, 31999.0}, {32006.5, intt, 32006.5},
        {32003.0, dbl, 32003.0},   {9.99e20, intt, 9.99e20},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.v);
        double args[2] = {r.v, r.type};
        EXPECT_EQ(cmodb_pd_dpp_user_fcn(nullptr, exprp, args, 2), r.want);
    }
    double one[1] = {5.0};
    EXPECT_EQ(cmodb_pd_dpp_user_fcn(nullptr, exprp, one, 1), -1e29);
    free_expr_unlink(exprp);
}

} // namespace
