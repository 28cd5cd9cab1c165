// The asset cash-flow file writer on the thin deal of tests/data/thin/: a
// 6 % CPR run priced for tranche A, written and read back by header,
// vectors and cut-off balances against the independent figures of
// tests/data/thin/expected_figures.py (figures_cpr6_mode1.txt); the
// refusals with their messages; the columns a file gets; the record counts;
// a portfolio's aggregate; the periods before the update lag.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelmccf.h"
#include "engine/results/cmodskio.h"
#include "engine/runtime/cmo.h"
#include "recfile/datapipe.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"
#include "support/thin_figures.h"

namespace {

using testsupport::slurp;

// The thin deal run at 6 % CPR and priced for tranche A.
struct PricedThin : testsupport::FixtureDeal {
    PricedThin() : FixtureDeal("thin")
    {
        if (!h) return;
        EXPECT_EQ(run_cpr(6.0), 0) << msg();
        EXPECT_EQ(qelm_stats(h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << msg();
    }
};

struct Texts {
    char comment[MAX_CCF_COMMENT_STR_LENGTH + 1] = {0};
    char deal[MAX_CCF_ID_STR_LENGTH + 1] = {0};
    char tr[MAX_CCF_ID_STR_LENGTH + 1] = {0};
    char err[1200] = {0};
};

ASSET_CCF write_request(const std::string &path, Texts &t, const char *deal = "TEST1", const char *tr = "A",
                        const char *comment = nullptr)
{
    ASSET_CCF w{};
    w.accf_rw_mode = QELMRWCCF_WRITE_FROM_STATS;
    w.accf_fname = const_cast<char *>(path.c_str());
    w.accf_errmsg = t.err;
    w.accf_errmsg_size = sizeof t.err;
    w.accf_id1_dealname = const_cast<char *>(deal);
    w.accf_id2_trname = const_cast<char *>(tr);
    w.accf_comment_str = const_cast<char *>(comment);
    return w;
}

ASSET_CCF read_request(const std::string &path, Texts &t, int mode)
{
    ASSET_CCF r{};
    r.accf_rw_mode = mode;
    r.accf_fname = const_cast<char *>(path.c_str());
    r.accf_errmsg = t.err;
    r.accf_errmsg_size = sizeof t.err;
    r.accf_comment_str = t.comment;
    r.accf_id1_dealname = t.deal;
    r.accf_id2_trname = t.tr;
    return r;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The column names of a written file's format, in file order.
std::vector<std::string> columns_of(const std::string &path)
{
    std::vector<std::string> names;
    DATAPIPE *dpp = dp_open_datapipe(path.c_str(), DP_DATA_READ, path.c_str(), DP_FMT_IN_DATA, nullptr, nullptr);
    EXPECT_NE(dpp, nullptr) << path;
    if (!dpp) return names;
    for (int f = 0;; f++) {
        const char *n = dp_fldno_to_fldname(dpp, f);
        if (!n) break;
        names.push_back(n);
    }
    dp_close_datapipe(&dpp);
    return names;
}

// The comment line at the head of a written file, without trailing blanks.
std::string first_line(const std::string &path)
{
    std::string line = slurp(path);
    line = line.substr(0, line.find('\n'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// Data records of a written file: its lines after the header's "=END".
int data_lines(const std::string &path)
{
    std::istringstream in(slurp(path));
    std::string line;
    int n = -1;
    while (std::getline(in, line)) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        if (n >= 0 && !line.empty()) n++;
        if (n < 0 && line == "=END") n = 0;
    }
    return n;
}

TEST(AssetCashflowFileWriter, WritesTrancheAOfASixPercentRunAndReadsItBack)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A");
    PricedThin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    const std::string path = tmp / "a.ccf";
    Texts t;
    ASSET_CCF w = write_request(path, t, "TEST1", "A", "thin deal, A at 6% CPR");
    ASSERT_EQ(qelm_override_asset_write_ccf(d.h, &w), 0) << t.err << " / " << d.msg();
    EXPECT_EQ(first_line(path), "! Norva CCF file for TEST1,A");

    // Mode 0: the header facts.
    Texts u;
    ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_HEADER);
    ASSERT_EQ(qelm_override_asset_read_ccf(nullptr, &r), 0) << u.err;
    EXPECT_STREQ(u.deal, "TEST1");
    EXPECT_STREQ(u.tr, "A");
    EXPECT_STREQ(u.comment, "thin deal, A at 6% CPR");
    const int n = d.h->qelmt_matures;
    EXPECT_EQ(n, 129); // A retires in run period 129
    EXPECT_EQ(r.accf_cf_length, n);
    EXPECT_EQ(r.accf_base_paydate, 20200625); // a month before month 1 pays (20200725)
    EXPECT_EQ(r.accf_first_forecasted_date, 20200725);
    EXPECT_EQ(r.accf_orig_first_paydate, 20200225);
    EXPECT_EQ(r.accf_freq, 12);
    EXPECT_EQ(r.accf_notional_flag, 0);
    EXPECT_EQ(r.accf_no_writedown_flag, 0);
    EXPECT_EQ(r.accf_princshort_payback_as_int_flag, 0);
    EXPECT_EQ(r.accf_maturity, 0);            // the tranche states no maturity
    EXPECT_DOUBLE_EQ(r.accf_face_amt, 6000000.0);
    EXPECT_DOUBLE_EQ(r.accf_cur_coupon, 5.5); // the coupon of the weighted-average pool

    // Mode 2: the flows of every period against the script's.
    std::vector<double> vp(n + 1), vi(n + 1), vb(n + 1), vd(n + 1);
    int32_t types[4] = {QELMOVRDCF_VPRINCIPAL, QELMOVRDCF_VINTEREST, QELMOVRDCF_VBALANCE, QELMOVRDCF_VPAYDATES};
    double *vects[4] = {vp.data(), vi.data(), vb.data(), vd.data()};
    r = read_request(path, u, QELMRWCCF_READ_VECTORS);
    r.accf_n_vects = 4;
    r.accf_vect_types = types;
    r.accf_vects = vects;
    ASSERT_EQ(qelm_override_asset_read_ccf(d.h, &r), 0) << u.err;
    EXPECT_NEAR(vb[0], a.curface, 0.01);
    EXPECT_EQ(vp[0], 0.0);
    EXPECT_EQ((long)vd[0], 20200625);
    ASSERT_GE(a.principal.size(), (size_t)n);
    for (int k = 1; k <= n; k++) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(vp[k], a.principal[k - 1], 0.01);
        EXPECT_NEAR(vi[k], a.interest[k - 1], 0.01);
        EXPECT_NEAR(vb[k], a.balance[k - 1], 0.01);
        EXPECT_EQ((long)vd[k], a.date[k - 1]);
        if (testing::Test::HasFailure()) break;
    }
    EXPECT_NEAR(vb[n], 0.0, 0.01);

    // Mode 1 needs the unrealized writedown column, which a run that did not
    // select that vector does not write.
    ASSERT_EQ(d.h->qelmt_vresults[35], nullptr);
    r = read_request(path, u, QELMRWCCF_READ_ASOF_BALANCES);
    EXPECT_EQ(qelm_override_asset_read_ccf(d.h, &r), 2);
    EXPECT_EQ(std::string(u.err), "Unable to find \"VUNREALIZED_WRITEDOWNACCUM\" field in file " + path);
}

TEST(AssetCashflowFileWriter, ModeOneBalanceAtTheCutoff)
{
    const testsupport::Figures fig = testsupport::read_figures("figures_cpr6_mode1.txt");
    const testsupport::Expected &a = fig.tr.at("A");
    PricedThin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // The unrealized writedowns of a tranche without any: zeros.
    std::vector<double> zeros(d.h->qelmt_matures + 1, 0.0);
    d.h->qelmt_vresults[35] = zeros.data();
    testsupport::TempDir tmp;
    const std::string path = tmp / "a.ccf";
    Texts t;
    ASSET_CCF w = write_request(path, t);
    ASSERT_EQ(qelm_override_asset_write_ccf(d.h, &w), 0) << t.err;
    struct Case {
        int64_t asof;
        long paydate;
        double balance;
    } cases[] = {
        {20200901, 20200825, a.balance[1]},
        {20200925, 20200925, a.balance[2]},
        {20200701, 20200625, a.curface},
    };
    const int64_t saved = d.c->cmo_collat_asof_date;
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.asof);
        d.c->cmo_collat_asof_date = cs.asof;
        Texts u;
        ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_ASOF_BALANCES);
        ASSERT_EQ(qelm_override_asset_read_ccf(d.h, &r), 0) << u.err;
        EXPECT_EQ(r.accf_paydate, cs.paydate);
        EXPECT_NEAR(r.accf_balance, cs.balance, 0.01);
        EXPECT_EQ(r.accf_unrealized_writedownaccum, 0.0);
    }
    d.c->cmo_collat_asof_date = saved;
    d.h->qelmt_vresults[35] = nullptr;
}

TEST(AssetCashflowFileWriter, RefusalsCarryTheirMessagesAndWriteNothing)
{
    PricedThin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    const std::string path = tmp / "a.ccf";
    const std::string c2001(2001, 'c'), n1001(1001, 'n');
    // A path below a plain file cannot be made.
    std::ofstream(tmp / "plain") << "x";
    const std::string no_dir = tmp / "plain/a.ccf";
    struct Case {
        const char *what;
        bool null_handle;
        int mode;
        const char *deal, *tr, *comment;
        int stats_tranche; // -2: as priced
        std::string file, message;
    } cases[] = {
        {"null handle", true, 3, "TEST1", "A", nullptr, -2, path, "QELM_OVERRIDE_ASSET_WRITE_CCF: Null QELM pointer "},
        {"comment over 2000", false, 3, "TEST1", "A", c2001.c_str(), -2, path,
         "Unable to write into file " + path + " - length of accf_comment_str exceeds MAX_CCF_COMMENT_STR_LENGTH"},
        {"deal name over 1000", false, 3, n1001.c_str(), "A", nullptr, -2, path,
         "Unable to write into file " + path + " - length of id1 (dealname) exceeds MAX_CCF_ID_STR_LENGTH"},
        {"tranche name over 1000", false, 3, "TEST1", n1001.c_str(), nullptr, -2, path,
         "Unable to write into file " + path + " - length id2 (trname) exceeds MAX_CCF_ID_STR_LENGTH"},
        {"mode 0", false, 0, "TEST1", "A", nullptr, -2, path,
         "qelm_override_asset_write_ccf() called with accf_rw_mode= 0.  Only QELMRWCCF_WRITE_FROM_STATS mode is "
         "allowed "},
        {"mode 2", false, 2, "TEST1", "A", nullptr, -2, path,
         "qelm_override_asset_write_ccf() called with accf_rw_mode= 2.  Only QELMRWCCF_WRITE_FROM_STATS mode is "
         "allowed "},
        {"no tranche name", false, 3, "TEST1", nullptr, nullptr, -2, path,
         "Must set the accf_id1_dealname and accf_id2_trname to the appropriate deal/tranche for the CCF write "
         "function"},
        {"another deal", false, 3, "test1", "A", nullptr, -2, path,
         "Write CCF requested for deal test1 which does not match deal TEST1 found in provided QELM pointer"},
        {"no statistics run", false, 3, "TEST1", "A", nullptr, -1, path,
         "Write CCF called prior to running qelm_stats()"},
        {"another tranche", false, 3, "TEST1", "B", nullptr, -2, path,
         "Write CCF requested for tranche B which does not match tranche for which qelm_stats() was called"},
        {"a path below a plain file", false, 3, "TEST1", "A", nullptr, -2, no_dir,
         "Unable to open file " + no_dir + " for writing "},
        {"line break in the comment", false, 3, "TEST1", "A", "x\n=DB_SELECT drop", -2, path,
         "Unable to write into file " + path +
             " - line break in accf_comment_str, id1 (dealname) or id2 (trname)"},
        {"carriage return in the tranche name", false, 3, "TEST1", "A\r", nullptr, -2, path,
         "Unable to write into file " + path +
             " - line break in accf_comment_str, id1 (dealname) or id2 (trname)"},
        {"line break in the deal name", false, 3, "TEST1\n=ENCRYKEY k", "A", nullptr, -2, path,
         "Unable to write into file " + path +
             " - line break in accf_comment_str, id1 (dealname) or id2 (trname)"},
        {"double quote in the comment", false, 3, "TEST1", "A", "a \"quoted\" word", -2, path,
         "Unable to write into file " + path +
             " - double quote in accf_comment_str, id1 (dealname) or id2 (trname)"},
    };
    const int priced = d.h->qelm_stats_trancheno;
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        Texts t;
        ASSET_CCF w = write_request(cs.file, t, cs.deal, cs.tr, cs.comment);
        w.accf_rw_mode = cs.mode;
        d.h->qelm_stats_trancheno = cs.stats_tranche == -2 ? priced : cs.stats_tranche;
        EXPECT_EQ(qelm_override_asset_write_ccf(cs.null_handle ? nullptr : d.h, &w), 2);
        EXPECT_EQ(std::string(t.err), cs.message);
        EXPECT_FALSE(exists(cs.file));
        // Without a message buffer: the same result, no text.
        w.accf_errmsg = nullptr;
        EXPECT_EQ(qelm_override_asset_write_ccf(cs.null_handle ? nullptr : d.h, &w), 2);
    }
    d.h->qelm_stats_trancheno = priced;

    // At the limits: a 2000-character comment and 1000-character names pass
    // the length checks; the record-file layer's header lines hold 1998
    // characters, so a comment line over that is refused by its own message
    // and one within it is stored whole.
    const std::string c2000(2000, 'c'), c1980(1980, 'c');
    Texts t;
    ASSET_CCF w = write_request(path, t, "TEST1", "A", c2000.c_str());
    EXPECT_EQ(qelm_override_asset_write_ccf(d.h, &w), 2);
    EXPECT_EQ(std::string(t.err), "Unable to write into file " + path +
                                      " - header line 6 longer than 1998 characters (accf_comment_str, id1 "
                                      "(dealname) or id2 (trname))");
    EXPECT_FALSE(exists(path));
    w = write_request(path, t, "TEST1", "A", c1980.c_str());
    ASSERT_EQ(qelm_override_asset_write_ccf(d.h, &w), 0) << t.err;
    Texts u;
    ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_HEADER);
    ASSERT_EQ(qelm_override_asset_read_ccf(nullptr, &r), 0) << u.err;
    EXPECT_EQ(std::string(u.comment), c1980);
    const std::string n1000(1000, 'n');
    w = write_request(path, t, n1000.c_str(), "A");
    EXPECT_EQ(qelm_override_asset_write_ccf(d.h, &w), 2);
    EXPECT_EQ(std::string(t.err).find("Write CCF requested for deal nnn"), 0u) << t.err;
}

// A message is cut to the size of the host's buffer (accf_errmsg_size, 0
// standing for QELM_CCF_ERRMSG_DEFAULT_SIZE, 128 bytes) and never runs past
// it: the bytes after the buffer are a guard that must stay as they were.
TEST(AssetCashflowFileWriter, MessagesAreCutToTheHostsBuffer)
{
    PricedThin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    const std::string path = tmp / (std::string(200, 'p') + ".ccf");
    const std::string c2001(2001, 'c');
    const std::string too_long =
        "Unable to write into file " + path + " - length of accf_comment_str exceeds MAX_CCF_COMMENT_STR_LENGTH";
    const std::string null_read =
        "Null QELM pointer can only be used in qelm_override_asset_read_ccf() when the read mode is "
        "QELMRWCCF_READ_HEADER";
    struct Case {
        const char *what;
        int32_t size; // accf_errmsg_size
        size_t room;  // bytes the message may take, its ending zero included
        bool write, null_handle;
        const char *comment;
        int mode;
        std::string message;
    } cases[] = {
        {"writer, 16 bytes", 16, 16, true, false, c2001.c_str(), QELMRWCCF_WRITE_FROM_STATS, too_long},
        {"writer, size 0", 0, 128, true, false, c2001.c_str(), QELMRWCCF_WRITE_FROM_STATS, too_long},
        {"writer, null handle, 1 byte", 1, 1, true, true, nullptr, QELMRWCCF_WRITE_FROM_STATS,
         "QELM_OVERRIDE_ASSET_WRITE_CCF: Null QELM pointer "},
        {"reader, 40 bytes", 40, 40, false, true, nullptr, QELMRWCCF_READ_VECTORS, null_read},
        {"reader, room for the whole text", 113, 113, false, true, nullptr, QELMRWCCF_READ_ASOF_BALANCES, null_read},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.what);
        std::vector<char> buf(cs.room + 512, '#');
        ASSET_CCF rq{};
        rq.accf_rw_mode = cs.mode;
        rq.accf_fname = const_cast<char *>(path.c_str());
        rq.accf_errmsg = buf.data();
        rq.accf_errmsg_size = cs.size;
        rq.accf_id1_dealname = const_cast<char *>("TEST1");
        rq.accf_id2_trname = const_cast<char *>("A");
        rq.accf_comment_str = const_cast<char *>(cs.comment);
        QELM *h = cs.null_handle ? nullptr : d.h;
        EXPECT_EQ(cs.write ? qelm_override_asset_write_ccf(h, &rq) : qelm_override_asset_read_ccf(h, &rq), 2);
        EXPECT_EQ(std::string(buf.data()), cs.message.substr(0, cs.room - 1));
        EXPECT_EQ(std::string(buf.begin() + (long)cs.room, buf.end()), std::string(512, '#'));
    }
}

// The header keeps a comment as a quoted formula text: whatever the writer
// accepts comes back from the reader as it was written, the characters the
// formula language or the layer's lines treat specially included. The
// longest comment is 1983 characters: its header line, =ENV COMMENT "..."
// (15 characters besides the comment), is then 1998, the most a header
// line of the layer holds; one more character is refused.
TEST(AssetCashflowFileWriter, CommentsComeBackAsWritten)
{
    PricedThin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    const std::string path = tmp / "c.ccf";
    const std::string head = "'%s' {#X} \\ !a=b|c ";
    const std::string longest = head + std::string(1983 - head.size(), 'x');
    const std::string cases[] = {
        longest,
        "it's 50% of {#VAR} \\",
        "  blanks at both ends  ",
        "tab\tand ! = | ; , < > # $",
        "caf\xc3\xa9 \xe2\x82\xac",
        "",
    };
    for (const std::string &comment : cases) {
        SCOPED_TRACE(comment.substr(0, 30));
        Texts t;
        ASSET_CCF w = write_request(path, t, "TEST1", "A", comment.c_str());
        ASSERT_EQ(qelm_override_asset_write_ccf(d.h, &w), 0) << t.err;
        Texts u;
        ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_HEADER);
        ASSERT_EQ(qelm_override_asset_read_ccf(nullptr, &r), 0) << u.err;
        EXPECT_EQ(std::string(u.comment), comment);
        EXPECT_STREQ(u.deal, "TEST1");
        EXPECT_STREQ(u.tr, "A");
        EXPECT_EQ(r.accf_cf_length, 129);
    }
    const std::string one_more = longest + "x";
    Texts t;
    const std::string other = tmp / "d.ccf";
    ASSET_CCF w = write_request(other, t, "TEST1", "A", one_more.c_str());
    EXPECT_EQ(qelm_override_asset_write_ccf(d.h, &w), 2);
    EXPECT_EQ(std::string(t.err), "Unable to write into file " + other +
                                      " - header line 6 longer than 1998 characters (accf_comment_str, id1 "
                                      "(dealname) or id2 (trname))");
    EXPECT_FALSE(exists(other));
}

TEST(AssetCashflowFileWriter, ColumnsFollowTheResultVectors)
{
    PricedThin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    double *saved[QELM_N_RESULT_CODES];
    memcpy(saved, d.h->qelmt_vresults, sizeof saved);
    const int kind = d.h->qelm_vtr_kind[1];
    // Without any result vector: the nine columns every file has, seven for
    // a collateral tranche (no loss or recovery columns without their source).
    for (double *&v : d.h->qelmt_vresults) v = nullptr;
    struct Case {
        int kind;
        std::vector<std::string> columns;
    } cases[] = {
        {kind,
         {"NUM", "VPAYDATES", "VLOSSPRINCIPAL", "VRECOVPRINCIPAL", "VLOSSINTEREST", "VDEFINTBAL", "VPIKCURBAL",
          "VPIKCURPMT", "VPIKCURAMT"}},
        {4, {"NUM", "VPAYDATES", "VLOSSINTEREST", "VDEFINTBAL", "VPIKCURBAL", "VPIKCURPMT", "VPIKCURAMT"}},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.kind);
        d.h->qelm_vtr_kind[1] = cs.kind;
        const std::string path = tmp / ("k" + std::to_string(cs.kind) + ".ccf");
        Texts t;
        ASSET_CCF w = write_request(path, t);
        ASSERT_EQ(qelm_override_asset_write_ccf(d.h, &w), 0) << t.err;
        EXPECT_EQ(columns_of(path), cs.columns);
        // Losses without their vectors are 0 in every record.
        Texts u;
        std::vector<double> v(d.h->qelmt_matures + 1, -1.0);
        int32_t types[1] = {QELMOVRDCF_VLOSSINTEREST};
        double *vects[1] = {v.data()};
        ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_VECTORS);
        r.accf_n_vects = 1;
        r.accf_vect_types = types;
        r.accf_vects = vects;
        ASSERT_EQ(qelm_override_asset_read_ccf(d.h, &r), 0) << u.err;
        for (double x : v) EXPECT_EQ(x, 0.0);
    }
    d.h->qelm_vtr_kind[1] = kind;

    // The interest loss: shortfall less payback, the coupon-cap shortfall
    // less its payback, and the lost shortfall; 0 without the payback vector.
    const int n = d.h->qelmt_matures;
    std::vector<double> toaccum(n + 1, 5.0), paidback(n + 1, 2.0), capshort(n + 1, 0.5), cappaid(n + 1, 0.25),
        lost(n + 1, 1.0), wd(n + 1, 3.0);
    d.h->qelmt_vresults[17] = toaccum.data();  // INTSHORTTOACCUM
    d.h->qelmt_vresults[25] = capshort.data(); // COUPONCAPSHORT
    d.h->qelmt_vresults[27] = cappaid.data();  // PAYBACKCPCAPSHORT
    d.h->qelmt_vresults[16] = lost.data();     // INTSHORTLOST
    d.h->qelmt_vresults[12] = wd.data();       // WRITEDOWN
    for (bool with_payback : {false, true}) {
        SCOPED_TRACE(with_payback);
        d.h->qelmt_vresults[15] = with_payback ? paidback.data() : nullptr; // INTSHORTPAIDBACK
        const std::string path = tmp / "loss.ccf";
        Texts t;
        ASSET_CCF w = write_request(path, t);
        ASSERT_EQ(qelm_override_asset_write_ccf(d.h, &w), 0) << t.err;
        Texts u;
        std::vector<double> li(n + 1), lp(n + 1), ns(n + 1);
        int32_t types[3] = {QELMOVRDCF_VLOSSINTEREST, QELMOVRDCF_VLOSSPRINCIPAL, QELMOVRDCF_VNSINTSHORT};
        double *vects[3] = {li.data(), lp.data(), ns.data()};
        ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_VECTORS);
        r.accf_n_vects = 3;
        r.accf_vect_types = types;
        r.accf_vects = vects;
        ASSERT_EQ(qelm_override_asset_read_ccf(d.h, &r), 0) << u.err;
        EXPECT_DOUBLE_EQ(li[1], with_payback ? 5.0 - 2.0 + 0.5 - 0.25 + 1.0 : 0.0);
        EXPECT_DOUBLE_EQ(lp[1], 3.0);
        EXPECT_DOUBLE_EQ(ns[n], 1.0);
    }
    memcpy(d.h->qelmt_vresults, saved, sizeof saved);
}

TEST(AssetCashflowFileWriter, RecordCountsAndTheUpdateLag)
{
    PricedThin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    const int matures = d.h->qelmt_matures;
    // CF_LENGTH 0: one record; negative: the header and no record.
    for (int len : {0, -1, 5}) {
        SCOPED_TRACE(len);
        d.h->qelmt_matures = len;
        const std::string path = tmp / ("n" + std::to_string(len + 1) + ".ccf");
        Texts t;
        ASSET_CCF w = write_request(path, t);
        ASSERT_EQ(qelm_override_asset_write_ccf(d.h, &w), 0) << t.err;
        EXPECT_EQ(data_lines(path), len < 0 ? 0 : len + 1);
        Texts u;
        ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_HEADER);
        ASSERT_EQ(qelm_override_asset_read_ccf(nullptr, &r), 0) << u.err;
        EXPECT_EQ(r.accf_cf_length, len);
    }

    // A deal without payments a year searches one month a period.
    const int ppy = d.h->qelm_pmts_per_year;
    d.h->qelm_pmts_per_year = 0;
    {
        const std::string path = tmp / "ppy0.ccf";
        Texts t;
        ASSET_CCF w = write_request(path, t);
        ASSERT_EQ(qelm_override_asset_write_ccf(d.h, &w), 0) << t.err;
        Texts u;
        ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_HEADER);
        ASSERT_EQ(qelm_override_asset_read_ccf(nullptr, &r), 0) << u.err;
        EXPECT_EQ(r.accf_first_forecasted_date, 20200725);
    }
    d.h->qelm_pmts_per_year = ppy;

    d.h->qelmt_matures = matures;

    // An update three months behind the deal's month: the periods before it
    // carry the unrealized writedown of the third; twelve months behind a
    // ten-period file, every period its own. The thin deal's latest update
    // file is June 2020's; settling 20200915 (first pay date 20200925) its
    // month is September, three months on, and settling 20210615 it is June
    // 2021, twelve months on.
    std::vector<double> uwd(11);
    for (int k = 0; k <= 10; k++) uwd[k] = 100.0 + k;
    const struct {
        int lag;
        long settle;
    } lags[] = {{3, 20200915}, {12, 20210615}};
    for (const auto &l : lags) {
        SCOPED_TRACE(l.lag);
        testsupport::FixtureDeal late("thin", "TEST1", 1, l.settle);
        ASSERT_NE(late.h, nullptr) << late.open_msg();
        ASSERT_EQ(late.run_cpr(6.0), 0) << late.msg();
        ASSERT_EQ(qelm_stats(late.h, 1, 0.0, QELMPY_YIELD, 5.5), 0) << late.msg();
        late.h->qelmt_matures = 10;
        late.h->qelmt_vresults[35] = uwd.data();
        const std::string path = tmp / "lag.ccf";
        Texts t;
        ASSET_CCF w = write_request(path, t);
        const int wrc = qelm_override_asset_write_ccf(late.h, &w);
        late.h->qelmt_vresults[35] = nullptr;
        ASSERT_EQ(wrc, 0) << t.err;
        Texts u;
        std::vector<double> v(11);
        int32_t types[1] = {QELMOVRDCF_VUNREALIZED_WRITEDOWNACCUM};
        double *vects[1] = {v.data()};
        ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_VECTORS);
        r.accf_n_vects = 1;
        r.accf_vect_types = types;
        r.accf_vects = vects;
        ASSERT_EQ(qelm_override_asset_read_ccf(late.h, &r), 0) << u.err;
        for (int k = 0; k <= 10; k++)
            EXPECT_DOUBLE_EQ(v[k], l.lag <= 10 && k < l.lag ? uwd[l.lag] : uwd[k]) << k;
    }
}

TEST(AssetCashflowFileWriter, APortfolioWritesItsAggregate)
{
    PricedThin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    // A portfolio's result handle linked to its internal deal "PORTF" with
    // its one tranche "A", after a portfolio statistics run.
    QELM portf{};
    portf.qelm_portf_base_qelmp = d.h;
    char *saved_name = d.h->qelm_dealname;
    const int saved_tr = d.h->qelm_stats_trancheno;
    char portf_name[] = "PORTF";
    d.h->qelm_dealname = portf_name;
    testsupport::TempDir tmp;
    const std::string path = tmp / "p.ccf";
    Texts t;
    ASSET_CCF w = write_request(path, t, "anything", "else");
    d.h->qelm_stats_trancheno = 1;
    EXPECT_EQ(qelm_override_asset_write_ccf(&portf, &w), 2);
    EXPECT_STREQ(t.err, "Write CCF called prior to running qelm_stats()");
    d.h->qelm_stats_trancheno = -999;
    const int rc = qelm_override_asset_write_ccf(&portf, &w);
    d.h->qelm_dealname = saved_name;
    d.h->qelm_stats_trancheno = saved_tr;
    ASSERT_EQ(rc, 0) << t.err;
    EXPECT_EQ(first_line(path), "! Norva CCF file for PORTFOLIO,AGG");
    Texts u;
    ASSET_CCF r = read_request(path, u, QELMRWCCF_READ_HEADER);
    ASSERT_EQ(qelm_override_asset_read_ccf(nullptr, &r), 0) << u.err;
    EXPECT_STREQ(u.deal, "PORTFOLIO");
    EXPECT_STREQ(u.tr, "AGG");
}

} // namespace
