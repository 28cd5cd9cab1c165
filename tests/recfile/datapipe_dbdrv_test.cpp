// Database connections: the failure without a driver for every named type,
// the checks of table names, column names and select conditions, the SQL
// texts a driver is given (through a recording driver installed for the
// test), and that no message shows the password.
#include <cstring>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_int.h"
#include "recfile/datapipe_ops.h"
#include "sys/commutil_mem.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;

namespace {

// One call a driver received.
struct Call {
    int op;
    int flag;
    std::string sql;
};

// What the recording driver does and saw. One test at a time uses it.
struct Recorder {
    std::vector<Call> calls;
    int64_t rows = 0;                            // answer to a select
    std::vector<std::vector<std::string>> data;  // rows served by operations 5 and 6
    std::vector<std::string> described;          // "name REPTYPE-number length decimals" per column (operation 4)
    int64_t insert_size = -1;                    // size argument of the last insert
    int64_t row = -1;                            // row of the last fetch
    std::vector<std::string> sql_texts() const
    {
        std::vector<std::string> v;
        for (const Call &c : calls)
            if (c.op == 3) v.push_back(c.sql);
        return v;
    }
} rec;

int recording_driver(DATAPIPE *dpp, int op, int flag, void *argp)
{
    DBCONN *dbp = dpp->datapipe_dbconn;
    rec.calls.push_back({op, flag, dbp->dbconn_sql ? dbp->dbconn_sql : ""});
    switch (op) {
    case 3:
        if (strncmp(dbp->dbconn_sql, "select", 6) == 0) dbp->dbconn_result = rec.rows;
        if (strncmp(dbp->dbconn_sql, "insert", 6) == 0) rec.insert_size = *(int64_t *)argp;
        break;
    case 4: {
        int n = 0;
        for (const std::string &d : rec.described) {
            char name[64];
            int rt = 0, len = 0, dec = 0;
            sscanf(d.c_str(), "%63s %d %d %d", name, &rt, &len, &dec);
            DATAFLDFMT *f = &dpp->datapipe_fldfmts[n++];
            f->datafldfmt_sname = norvasys_cpymalloc(name, &dpp->datapipe_sys, nullptr);
            f->datafldfmt_reptype = rt;
            f->datafldfmt_length = len;
            f->datafldfmt_decimals = dec;
        }
        dpp->datapipe_n_fields = n;
        break;
    }
    case 5:
        rec.row = dbp->dbconn_cur;
        dbp->dbconn_result = (rec.row < (int64_t)rec.data.size()) ? 0 : 1;
        break;
    case 6: {
        const std::string &cell = rec.data[(size_t)rec.row][(size_t)dbp->dbconn_cur];
        int k = (int)dbp->dbconn_cur;
        switch (dpp->datapipe_datavals[k].dpval_type) {
        case DPVAL_INT: dp_set_intval(dpp, k, atoi(cell.c_str())); break;
        case DPVAL_DBL: dp_set_dblval(dpp, k, atof(cell.c_str())); break;
        case DPVAL_LONG: dp_set_longval(dpp, k, atol(cell.c_str())); break;
        default: dp_set_strval(dpp, k, cell.c_str()); break;
        }
        break;
    }
    default: break;
    }
    (void)argp;
    return 0;
}

// Installs the recording driver for one type and empties the table again
// afterwards (the table is process-wide).
class DatapipeDb : public RecfileTest {
protected:
    void SetUp() override
    {
        RecfileTest::SetUp();
        memcpy(saved_, dbconn_fcn_list, sizeof saved_);
        rec = Recorder{};
    }
    void TearDown() override
    {
        memcpy(dbconn_fcn_list, saved_, sizeof saved_);
        RecfileTest::TearDown();
    }
    static void install(int type) { dbconn_fcn_list[type] = recording_driver; }

private:
    DBCONN_FCN saved_[5];
};

const FmtLines &four_fields()
{
    static FmtLines f({"=FORMAT",
                       " SNAME LENGTH DECIMALS REPTYPE_ DBFLDNAME",
                       " NAME       5          CHAR",
                       " QTY        4          INT      QTY_COL",
                       " PRICE      8        2 FLOAT",
                       " DT         8          YYYYMMDD"});
    return f;
}

TEST_F(DatapipeDb, EveryNamedTypeFailsWithoutADriver)
{
    // The system installs no driver: every type, named in a data name (in any
    // case) or by =DB_TYPE, and in every data mode, fails at the connect.
    const char *types[] = {"MYSQL", "ACCESS", "MYSQL51"};
    for (const char *t : types) {
        for (int lower = 0; lower < 2; lower++) {
            std::string tn = t;
            if (lower)
                for (char &c : tn) c = (char)tolower((unsigned char)c);
            std::string name = std::string("*DB/") + tn +
                               (std::string(t) == "ACCESS" ? "/deals/tbl/" : "/srv/usr/pw9x/deals/tbl/");
            for (int mode : {DP_DATA_READ, DP_DATA_WRITE}) {
                SCOPED_TRACE(name + " mode " + std::to_string(mode));
                Msgs msgs;
                DATAPIPE *dpp = dp_open_datapipe(name.c_str(), mode, four_fields().src(), DP_FMT_MEMORY, collect, &msgs);
                EXPECT_EQ(dpp, nullptr);
                EXPECT_EQ(msgs.last(), std::string("ERROR: database type \"") + t + "\" not supported");
                for (auto &m : msgs.all) EXPECT_EQ(m.find("pw9x"), std::string::npos) << m;
            }
        }
        FmtLines dbf({std::string("=DB_TYPE ") + t, "=DB_TABLE tbl", "=FORMAT", " SNAME LENGTH REPTYPE", " ID         3 INT"});
        Msgs msgs;
        EXPECT_EQ(dp_open_datapipe(nullptr, DP_DATA_READ, dbf.src(), DP_FMT_MEMORY, collect, &msgs), nullptr);
        EXPECT_EQ(msgs.last(), std::string("ERROR: database type \"") + t + "\" not supported");
    }
    // A format taken from a table fails the same way.
    Msgs msgs;
    const char *dbname = "*DB/MYSQL/srv/usr/pw9x/deals/tbl";
    EXPECT_EQ(dp_open_datapipe(dbname, DP_DATA_READ, dbname, DP_FMT_FILE, collect, &msgs), nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: database type \"MYSQL\" not supported");
}

TEST_F(DatapipeDb, NameAndConditionChecks)
{
    struct Case {
        const char *text;
        int ok;
    } idents[] = {
        {"tbl", 1}, {"deals.tbl_2", 1}, {"a.b.c", 1}, {"_x$", 1}, {"QTY_COL", 1},
        {"", 0}, {"2tbl", 0}, {"a.b.c.d", 0}, {"a..b", 0}, {".a", 0}, {"a.", 0},
        {"tbl;drop table x", 0}, {"t b", 0}, {"t-b", 0}, {"t`b", 0}, {"t'b", 0}, {"t\"b", 0},
        {"t/*", 0}, {"tbl\xc3\xa9", 0},
        // 64 characters pass, 65 do not
        {"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcd", 1},
        {"abcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcdefghijabcde", 0},
    };
    for (const Case &c : idents) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dp_dbconn_valid_ident(c.text), c.ok);
    }
    EXPECT_EQ(dp_dbconn_valid_ident(nullptr), 0);

    Case selects[] = {
        {"", 1},
        {"where x = 1", 1},
        {"where name = 'a;b -- c /* d # e'", 1},
        {"where name = 'it''s'", 1},
        {"where \"col\" = 2 order by `k`", 1},
        {"where x = 1; drop table t", 0},
        {"where x = 1 -- rest", 0},
        {"where x = 1 # rest", 0},
        {"where x = /* c */ 1", 0},
        {"where x = 1 */", 0},
        {"where name = 'open", 0},
        {"where name = 'a\\' ; drop table t; -- '", 0},
        {"where name = 'it''", 0},
    };
    for (const Case &c : selects) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(dp_dbconn_valid_select(c.text), c.ok);
    }
    EXPECT_EQ(dp_dbconn_valid_select(nullptr), 1);
}

TEST_F(DatapipeDb, BadNamesStopTheOpenBeforeAnyDriverCall)
{
    // Opening for writing drops the table first: a name that fails the check
    // must reach no driver operation, not even the connect (closing the
    // failed handle still says disconnect).
    install(1);
    struct Case {
        const char *name;
        const FmtLines *fmt;
        std::string msg;
    };
    static FmtLines badcol({"=FORMAT", " SNAME LENGTH REPTYPE DBFLDNAME", " A          3 INT     X-Y"});
    Case cases[] = {
        {"*DB/MYSQL/srv/usr/pw9x/deals/tbl;drop table keep", &four_fields(),
         "ERROR: bad table name in DBCONN - \"tbl;drop table keep\""},
        {"*DB/MYSQL/srv/usr/pw9x/deals/", &four_fields(), "ERROR: bad table name in DBCONN - \"\""},
        {"*DB/MYSQL/srv/usr/pw9x/deals/tbl/where 1=1; drop table keep", &four_fields(),
         "ERROR: bad select condition in DBCONN - \"where 1=1; drop table keep\""},
        {"*DB/MYSQL/srv/usr/pw9x/deals/tbl/", &badcol, "ERROR: bad column name in DBCONN - \"X-Y\""},
    };
    for (const Case &c : cases) {
        for (int mode : {DP_DATA_READ, DP_DATA_WRITE}) {
            SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
            rec.calls.clear();
            Msgs msgs;
            EXPECT_EQ(dp_open_datapipe(c.name, mode, c.fmt->src(), DP_FMT_MEMORY, collect, &msgs), nullptr);
            EXPECT_EQ(msgs.last(), c.msg);
            for (const Call &call : rec.calls) EXPECT_EQ(call.op, 2) << call.sql;
            for (auto &m : msgs.all) EXPECT_EQ(m.find("pw9x"), std::string::npos) << m;
        }
    }
}

TEST_F(DatapipeDb, ReadingRunsTheSelectAndFetchesRows)
{
    install(1);
    rec.rows = 2;
    rec.data = {{"ab", "12", "1.5", "20240131"}, {"it's", "7", "-2.25", "0"}};
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe("*DB/mysql/srv/usr/pw9x/deals/deals.pools/where name <> 'x;y'", DP_DATA_READ,
                                     four_fields().src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(rec.calls.size(), 2u);
    EXPECT_EQ(rec.calls[0].op, 1); // connect first
    EXPECT_EQ(rec.calls[1].op, 3);
    EXPECT_EQ(rec.calls[1].sql, "select NAME,QTY_COL,PRICE,DT from deals.pools where name <> 'x;y'");
    EXPECT_EQ(dpp->datapipe_dbconn->dbconn_sql, nullptr); // set only during the call

    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
    EXPECT_EQ(str_of(dpp, 0), "ab");
    int32_t q = 0;
    double p = 0;
    int64_t d = 0;
    EXPECT_EQ(dp_get_intval(dpp, 1, &q), 0);
    EXPECT_EQ(q, 12);
    EXPECT_EQ(dp_get_dblval(dpp, 2, &p), 0);
    EXPECT_EQ(p, 1.5);
    EXPECT_EQ(dp_get_longval(dpp, 3, &d), 0);
    EXPECT_EQ(d, 20240131);
    ASSERT_EQ(dp_read_datapipe(dpp), DP_READ_OK) << msgs.last();
    EXPECT_EQ(str_of(dpp, 0), "it's");
    EXPECT_EQ(dp_read_datapipe(dpp), DP_READ_EOF);
    dp_close_datapipe(&dpp);
    EXPECT_EQ(rec.calls.back().op, 2); // disconnect at close
}

TEST_F(DatapipeDb, WritingMakesTheTableAnew)
{
    install(3);
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe("*DB/MYSQL51/srv/usr/pw9x/deals/pools/", DP_DATA_WRITE, four_fields().src(),
                                     DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    ASSERT_EQ(rec.calls.size(), 3u);
    EXPECT_EQ(rec.calls[0].op, 1);
    // The drop may fail (no such table yet): flag 1.
    EXPECT_EQ(rec.calls[1].op, 3);
    EXPECT_EQ(rec.calls[1].flag, 1);
    EXPECT_EQ(rec.calls[1].sql, "drop table pools");
    EXPECT_EQ(rec.calls[2].flag, 0);
    EXPECT_EQ(rec.calls[2].sql, "create table pools(NAME char(5),QTY_COL int,PRICE decimal(8,2),DT int)");

    // Each record is one insert; texts become literals with their quotes
    // doubled and, for the MySQL types, their backslashes; no value is NULL.
    dp_set_strval(dpp, 0, "it's");
    dp_set_intval(dpp, 1, 12);
    dp_set_dblval(dpp, 2, 1.5);
    dp_set_longval(dpp, 3, 20240131);
    ASSERT_EQ(dp_write_datapipe(dpp), 0) << msgs.last();
    dp_set_strval(dpp, 0, "a\\'");
    dp_set_intval(dpp, 1, DP_NA_INT);
    dp_set_dblval(dpp, 2, DP_NA_DBL);
    dp_set_longval(dpp, 3, 0);
    ASSERT_EQ(dp_write_datapipe(dpp), 0) << msgs.last();
    std::vector<std::string> sql = rec.sql_texts();
    ASSERT_EQ(sql.size(), 4u);
    EXPECT_EQ(sql[2], "insert into pools values ('it''s','12','1.50','20240131')");
    EXPECT_EQ(sql[3], "insert into pools values ('a\\\\''',NULL,NULL,NULL)");
    EXPECT_EQ(rec.insert_size, (int64_t)sql[3].size() + 1);
    dp_close_datapipe(&dpp);

    // ACCESS reads a backslash as itself. (New values are zero-filled: 0 for
    // numbers, which is NA only for dates.)
    install(2);
    rec = Recorder{};
    dpp = dp_open_datapipe("*DB/ACCESS/deals/pools/", DP_DATA_WRITE, four_fields().src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    dp_set_strval(dpp, 0, "a\\'");
    ASSERT_EQ(dp_write_datapipe(dpp), 0) << msgs.last();
    EXPECT_EQ(rec.sql_texts().back(), "insert into pools values ('a\\''','0','0.00',NULL)");
    dp_close_datapipe(&dpp);

    // A representation without an SQL column type.
    FmtLines yymm({"=FORMAT", " SNAME LENGTH REPTYPE", " M          4 YYMM"});
    rec.calls.clear();
    EXPECT_EQ(dp_open_datapipe("*DB/MYSQL51/srv/usr/pw9x/deals/pools/", DP_DATA_WRITE, yymm.src(), DP_FMT_MEMORY,
                               collect, &msgs),
              nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: data type not supported in DBCONN - YYMM");
    // The open failed before the old table was dropped: no SQL ran at all.
    EXPECT_TRUE(rec.sql_texts().empty()) << rec.sql_texts().front();
}

TEST_F(DatapipeDb, FormatTakenFromTheTable)
{
    install(2);
    rec.described = {"POOL_ID 0 9 0", "BAL 2 0 2", "ISSUED 3 8 0"};
    Msgs msgs;
    const char *name = "*DB/ACCESS/deals/pools/";
    DATAPIPE *dpp = dp_open_datapipe(name, DP_DATA_FMT_ONLY, name, DP_FMT_FILE, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    std::vector<std::string> sql = rec.sql_texts();
    ASSERT_FALSE(sql.empty());
    EXPECT_EQ(sql[0], "select * from pools where 0");
    ASSERT_EQ(dpp->datapipe_n_fields, 3);
    EXPECT_STREQ(dpp->datapipe_fldfmts[0].datafldfmt_sname, "POOL_ID");
    EXPECT_EQ(dpp->datapipe_fldfmts[1].datafldfmt_reptype, DP_REP_FLOAT);
    EXPECT_EQ(dpp->datapipe_fldfmts[1].datafldfmt_length, 16); // a width below 1 becomes 16
    EXPECT_EQ(dpp->datapipe_fldfmts[1].datafldfmt_decimals, 2);
    EXPECT_STREQ(dpp->datapipe_fldfmts[2].datafldfmt_sposmark, ":\"<TAB>\"");
    EXPECT_STREQ(dpp->datapipe_fldfmts[2].datafldfmt_eposmark, ":\"<TAB>\"");
    EXPECT_EQ(dpp->datapipe_end_with_newline, 1);
    EXPECT_EQ(dpp->datapipe_soft_fldpos, 1);
    // 9 + (9 + 1) + (16 + 1) + (8 + 1)
    EXPECT_EQ(dpp->datapipe_max_reclen, 45);
    EXPECT_EQ(dpp->datapipe_fmt_colwidths[DP_COL_SNAME], 8);   // at least 8
    EXPECT_EQ(dpp->datapipe_fmt_colwidths[DP_COL_REPTYPE], 8); // "YYYYMMDD"
    dp_close_datapipe(&dpp);

    // A described column name is checked like any other.
    rec.described = {"A;B 1 4 0"};
    EXPECT_EQ(dp_open_datapipe(name, DP_DATA_FMT_ONLY, name, DP_FMT_FILE, collect, &msgs), nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: bad column name in DBCONN - \"A;B\"");
}

} // namespace
