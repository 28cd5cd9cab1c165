// Statistics parameters as record-file text: two hand-written texts priced
// through tranche -998 with no run, the write -> read -> price round trip
// per flag set, the layout of a written text, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/results/cmostats.h"
#include "support/deal_record.h"
#include "support/record_handle.h"

namespace {

using testsupport::OneRecordDeal;

std::string read_text(const char *name)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/stats/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A deal with nothing run: the handle alone, asking for failure returns.
struct NoRunDeal {
    OneRecordDeal deal{""};
    CMO *cmop = deal.cmop;
    QELM handle{};
    NoRunDeal()
    {
        testsupport::attach_handle(handle, cmop);
    }
    ~NoRunDeal() { cmop->cmo_assoc_qelmp = nullptr; }
    int read(const std::string &text, int flags)
    {
        std::string copy = text;
        QELMSPSTR req{QELMSPSTR_READ, flags, &copy[0]};
        return qelm_spstr(&handle, &req);
    }
    std::string write(int flags)
    {
        QELMSPSTR req{QELMSPSTR_WRITE, flags, nullptr};
        EXPECT_EQ(qelm_spstr(&handle, &req), 0) << msg();
        return req.spstr_text ? req.spstr_text : "";
    }
    std::string msg() const { return cm_cmoerrp(cmop)->cmoerr_msgbuf; }
};

// spstr_nolag.txt: flows 1, 1, 101 on 20200725, 20200825, 20200925 from a
// settlement on 20200630, 30/360, basis 100. At 6 % semiannual, with t = 25,
// 55, 85 days / 360: sum cf / 1.03^(2t) = 101.5869147202546 (python).
const double kNoLagFullAt6 = 101.5869147202546;

TEST(QelmSpstr, HandWrittenTextsPriceWithoutARun)
{
    NoRunDeal d;
    QELM *h = &d.handle;
    ASSERT_EQ(d.read(read_text("spstr_nolag.txt"), QELMSPSTR_MAIN_RESULTS), 0) << d.msg();
    ASSERT_NE(h->qelmt_statsparam, nullptr);
    EXPECT_EQ(h->qelmt_statsparam->sp_ncashflows, 3);
    EXPECT_EQ(h->qelmt_statsparam->sp_vpaydate[3], 20200925);
    EXPECT_EQ(h->qelmt_statsparam->sp_vprincipal[3], 100.0);
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_YIELD, 6.0), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, kNoLagFullAt6, 1e-9);
    EXPECT_NEAR(h->qelmt_fullprice100, kNoLagFullAt6, 1e-9); // basis 100
    EXPECT_EQ(h->qelmt_lockout, 3);
    EXPECT_EQ(h->qelmt_matures, 3);
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_FULL_PRICE, kNoLagFullAt6), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_yield, 6.0, 1e-7);

    // spstr_lag3.txt: 100 paying 0.5 a month for three months from
    // 20200625 (30/360 months), index lag 3 and one list of deal index 2
    // holding 9 for elements 0 .. 3 and 5 for the three lag elements. The
    // margin skips the lag: index 5 + margin 1 prices the 6 % coupon at par,
    // so the margin at 100 is 100 basis points exactly.
    ASSERT_EQ(d.read(read_text("spstr_lag3.txt"), QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES), 0) << d.msg();
    const STATSPARAM *sp = h->qelmt_statsparam;
    EXPECT_EQ(sp->sp_ncashflows, 6);
    EXPECT_EQ(sp->sp_max_indexlag, 3);
    ASSERT_NE(sp->sp_idxvalp, nullptr);
    EXPECT_EQ(sp->sp_idxvalp->spi_indexno, 2);
    EXPECT_EQ(sp->sp_idxvalp->spi_values[6], 5.0);
    EXPECT_EQ(sp->sp_vcashflow[6], 0.0); // empty fields of the lag records
    EXPECT_EQ(h->qelmt_days_till_nxtpay, 30);
    EXPECT_EQ(h->qelmt_wal, 0.25);
    h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + 2;
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_FULL_PRICE, 100.0), 0) << d.msg();
    EXPECT_EQ(h->qelmt_disc_margin_index, 2);
    EXPECT_NEAR(h->qelmt_disc_margin, 100.0, 1e-5);
    EXPECT_EQ(h->qelmt_matures, 3);
    // Over the parameters' own index type when no deal index is named.
    h->qelm_calc_disc_margin = 1;
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_DISC_MARGIN, 100.0), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, 100.0, 1e-9);
}

// Write -> read -> price gives the same figures for every flag set that
// carries the flows.
TEST(QelmSpstr, WriteReadRoundTripPerFlagSet)
{
    NoRunDeal d;
    QELM *h = &d.handle;
    h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + 2;
    for (int flags : {0, QELMSPSTR_MAIN_RESULTS, QELMSPSTR_ALL_RESULTS, QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES,
                      QELMSPSTR_ALL_RESULTS | QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES}) {
        SCOPED_TRACE(flags);
        ASSERT_EQ(d.read(read_text("spstr_lag3.txt"), QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES), 0) << d.msg();
        const std::string text = d.write(flags);
        ASSERT_EQ(d.read(text, flags), 0) << d.msg() << text;
        const STATSPARAM *sp = h->qelmt_statsparam;
        EXPECT_EQ(sp->sp_ncashflows, 6);
        EXPECT_EQ(sp->sp_settle_date, 20200625);
        EXPECT_EQ(sp->sp_vpaydate[3], 20200925);
        EXPECT_EQ(sp->sp_vidxdate[3], 20200825);
        EXPECT_EQ(sp->sp_vcashflow[3], 100.5);
        EXPECT_EQ(sp->sp_vprincipal ? sp->sp_vprincipal[3] : -1.0, flags & QELMSPSTR_MAIN_RESULTS ? 100.0 : -1.0);
        ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_YIELD, 6.0), 0) << d.msg();
        // 0.5 / 1.005^k + 100 / 1.005^3 at 6 % monthly is 100; at 6 %
        // semiannual the price is a little above par.
        const double want = 0.5 / std::pow(1.03, 2 * 30 / 360.0) + 0.5 / std::pow(1.03, 2 * 60 / 360.0) +
                            100.5 / std::pow(1.03, 2 * 90 / 360.0);
        EXPECT_NEAR(h->qelmt_fullprice, want, 1e-9);
        if (flags & QELMSPSTR_INDEX_VALUES) {
            ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_FULL_PRICE, 100.0), 0) << d.msg();
            EXPECT_NEAR(h->qelmt_disc_margin, 100.0, 1e-5);
        }
    }
}

// The layout: flags 0 give the twelve environment lines, the format block
// and N + 1 records with PRINCIPAL empty; flag 4 the environment and format
// part only; the lag records have five empty fields; an IDXVAL name takes
// 11 characters with its padding.
TEST(QelmSpstr, WrittenLayout)
{
    NoRunDeal d;
    ASSERT_EQ(d.read(read_text("spstr_lag3.txt"), QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES), 0) << d.msg();
    std::string text = d.write(0);
    const char *keys[] = {"SETTLE_DATE",  "SETTLE_DATE_ORIG", "ADJ_NDAYS_PREV", "ADJ_NDAYS_NEXT",
                          "N_CASHFLOWS",  "DAYCOUNT",         "ACTACT_AEND",    "PYBASIS",
                          "ACCRUEDINT",   "PSEUDOTYPE",       "DM_INDEXTYPE",   "MAX_INDEXLAG"};
    std::istringstream in(text);
    std::string line;
    for (const char *k : keys) {
        ASSERT_TRUE(std::getline(in, line));
        EXPECT_EQ(line.rfind(std::string("=ENV ") + k + " ", 0), 0u) << line;
    }
    ASSERT_TRUE(std::getline(in, line));
    EXPECT_EQ(line, "=N_DATA_FIELDS 5");
    const size_t end = text.find("=END\n");
    ASSERT_NE(end, std::string::npos);
    std::vector<std::string> recs;
    std::istringstream data(text.substr(end + 5));
    while (std::getline(data, line)) recs.push_back(line);
    ASSERT_EQ(recs.size(), 7u);
    EXPECT_EQ(recs[3], "100.5||20200925|20200825||");
    EXPECT_EQ(recs[6], "|||||");
    text = d.write(QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES);
    EXPECT_NE(text.find(" IDXVAL_1   :\"|\""), std::string::npos);
    EXPECT_NE(text.find("=ENV IDXVAL_1_TYPE 2\n"), std::string::npos);
    EXPECT_NE(text.find("\n100.5|100|20200925|20200825||9|\n"), std::string::npos);
    EXPECT_NE(text.find("\n|||||5|\n"), std::string::npos);
    text = d.write(QELMSPSTR_FORWARD);
    EXPECT_EQ(text.substr(text.size() - 5), "=END\n");
}

// Refusals: writing without parameters, texts without a needed column or
// with a negative count, too few records; an unknown op does nothing.
TEST(QelmSpstr, RefusedTexts)
{
    NoRunDeal d;
    QELMSPSTR w{QELMSPSTR_WRITE, 0, nullptr};
    EXPECT_EQ(qelm_spstr(&d.handle, &w), 1); // no parameters yet
    const std::string good = read_text("spstr_nolag.txt");
    auto replaced = [&](const std::string &from, const std::string &to) {
        std::string t = good;
        const size_t at = t.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        t.replace(at, from.size(), to);
        return t;
    };
    struct Row {
        const char *name;
        std::string text;
    } rows[] = {
        {"no PAYDATE", replaced(" PAYDATE ", " PAYDAYS ")},
        {"negative count", replaced("N_CASHFLOWS 3", "N_CASHFLOWS -2")},
        {"too few records", replaced("N_CASHFLOWS 3", "N_CASHFLOWS 9")},
        {"day counts per element without the column", replaced("=ENV DAYCOUNT 0", "=ENV DAYCOUNT 7")
                                                          .replace(good.find(" DAYCOUNT   :"), 9, " DAYCOUNX")},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(d.read(r.text, QELMSPSTR_MAIN_RESULTS), 1);
    }
    QELMSPSTR other{7, 0, nullptr};
    EXPECT_EQ(qelm_spstr(&d.handle, &other), 0);
}

} // namespace

namespace {

// A forward record read from text shares the head's flows from the element
// where its own begin; a second read for the same settlement date replaces
// it (and it is no longer the record in force); a record with more flows
// than the head's is refused. Priced in force: flows 1 and 101 on 20200825
// and 20200925 from 20200725, t = 30 and 60 days / 360 at 6 % semiannual:
// 1 / 1.03^(1/6) + 101 / 1.03^(1/3), as computed below.
TEST(QelmSpstr, ForwardRecordsShareTheHeadsFlows)
{
    NoRunDeal d;
    QELM *h = &d.handle;
    const std::string fwd_text = "=ENV SETTLE_DATE 20200725\n=ENV N_CASHFLOWS 2\n=ENV QELMT_DAYS_TILL_NXTPAY 30\n"
                                 "=N_DATA_FIELDS 5\n=MAX_RECORD_LENGTH 60\n=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n"
                                 " SNAME_____ SPOSMARK EPOSMARK REPTYPE_\n CASHFLOW   \"\"       \"|\"      FLOAT\n"
                                 " PRINCIPAL  :\"|\"     \"|\"      FLOAT\n PAYDATE    :\"|\"     \"|\"      YYYYMMDD\n"
                                 " IDXDATE    :\"|\"     \"|\"      YYYYMMDD\n DAYCOUNT   :\"|\"     \"|\"      INT\n=END\n";
    const int fwd = QELMSPSTR_FORWARD | QELMSPSTR_MAIN_RESULTS;
    EXPECT_EQ(d.read(fwd_text, fwd), 1); // no head yet
    ASSERT_EQ(d.read(read_text("spstr_nolag.txt"), QELMSPSTR_MAIN_RESULTS), 0) << d.msg();
    ASSERT_EQ(d.read(fwd_text, fwd), 0) << d.msg();
    STATSPARAM *head = h->qelmt_statsparam;
    ASSERT_NE(head->sp_next, nullptr);
    STATSPARAM *fp = head->sp_next;
    EXPECT_EQ(fp->sp_settle_date, 20200725);
    EXPECT_EQ(fp->sp_orig_settle_date, 20200725);
    EXPECT_EQ(fp->sp_vpaydate[1], 20200825);
    EXPECT_EQ(fp->sp_vcashflow[2], 101.0);
    ASSERT_NE(fp->sp_fwd_cellp, nullptr);
    EXPECT_EQ(*fp->sp_fwd_cellp, 30);
    head->sp_cur_fwdp = fp;
    ASSERT_EQ(d.read(fwd_text, fwd), 0) << d.msg();
    ASSERT_NE(head->sp_next, nullptr);
    EXPECT_EQ(head->sp_next->sp_next, nullptr);
    EXPECT_EQ(head->sp_cur_fwdp, nullptr); // the dropped record was in force
    head->sp_cur_fwdp = head->sp_next;
    const double want = 1 / std::pow(1.03, 2 * 30 / 360.0) + 101 / std::pow(1.03, 2 * 60 / 360.0);
    ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_YIELD, 6.0), 0) << d.msg();
    EXPECT_NEAR(h->qelmt_fullprice, want, 1e-9);
    std::string longer = fwd_text;
    longer.replace(longer.find("N_CASHFLOWS 2"), 13, "N_CASHFLOWS 5");
    EXPECT_EQ(d.read(longer, fwd), 1);
    // Refused before anything is dropped: the record of 20200725 stays in force.
    ASSERT_NE(head->sp_next, nullptr);
    EXPECT_EQ(head->sp_next->sp_ncashflows, 2);
    EXPECT_EQ(head->sp_next->sp_next, nullptr);
    EXPECT_EQ(head->sp_cur_fwdp, head->sp_next);
}

} // namespace

namespace {

// A lag beyond the count (or a lead beyond any int) read from text leaves
// no flows to price: the price is 0 and nothing matures, rather than an
// allocation of a negative count or an index past the lists.
TEST(QelmSpstr, LagsBeyondTheCountLeaveNoFlows)
{
    NoRunDeal d;
    QELM *h = &d.handle;
    h->qelm_calc_disc_margin = QELM_DISC_MARGIN_OVER + 2;
    for (const char *lag : {"2147483647", "-99999999999"}) {
        SCOPED_TRACE(lag);
        std::string t = read_text("spstr_lag3.txt");
        t.replace(t.find("MAX_INDEXLAG 3"), 14, std::string("MAX_INDEXLAG ") + lag);
        ASSERT_EQ(d.read(t, QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES), 0) << d.msg();
        ASSERT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_YIELD, 6.0), 0) << d.msg();
        if (lag[0] != '-') {
            EXPECT_EQ(h->qelmt_fullprice, 0.0);
            EXPECT_EQ(h->qelmt_matures, 0);
        }
        EXPECT_EQ(qelm_stats(h, QELM_TRANCHE_STATSPARAM, 0.0, QELMPY_FULL_PRICE, 100.0), 0) << d.msg();
    }
}

} // namespace

namespace {

// Long records. A host's text whose records are longer than 60 characters
// (five index lists and flows of 20 characters each, as %.14g writes
// residues like -1.4551915228367e-11) is read under its own record length;
// written again, the text declares a record length that holds its longest
// record, so it reads back with every value in its own field (the values
// are the literals of the text, each 14 significant digits). A text whose
// records do not fit its format's record length, and one the record-file
// layer refuses (a line past its limit, a quote inside a quoted value),
// return 1 with a message naming what is wrong.
TEST(QelmSpstr, LongRecordsReadBackOrAreRefusedByName)
{
    const char *lists[5] = {"-1.4551915228367e-11", "-2.9103830456734e-11", "-5.8207660913469e-11",
                            "-1.1641532182694e-10", "-2.3283064365387e-10"};
    auto text = [&](const char *reclen) {
        std::string t = "=ENV SETTLE_DATE 20200625\n=ENV N_CASHFLOWS 2\n=ENV DAYCOUNT 0\n=ENV PYBASIS 100\n"
                        "=ENV N_IDXVALP 5\n";
        for (int i = 1; i <= 5; i++) t += "=ENV IDXVAL_" + std::to_string(i) + "_TYPE " + std::to_string(i) + "\n";
        t += std::string("=N_DATA_FIELDS 10\n=MAX_RECORD_LENGTH ") + reclen +
             "\n=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME_____ SPOSMARK EPOSMARK REPTYPE_\n"
             " CASHFLOW   \"\"       \"|\"      FLOAT\n PRINCIPAL  :\"|\"     \"|\"      FLOAT\n"
             " PAYDATE    :\"|\"     \"|\"      YYYYMMDD\n IDXDATE    :\"|\"     \"|\"      YYYYMMDD\n"
             " DAYCOUNT   :\"|\"     \"|\"      INT\n";
        for (int i = 1; i <= 5; i++) t += " IDXVAL_" + std::to_string(i) + "   :\"|\"     \"|\"      FLOAT\n";
        t += "=END\n0|0|20200625|0||2|2|2|2|2|\n-1.4551915228367e-11|-2.9103830456734e-11|20200725|20200625||";
        for (const char *v : lists) t += std::string(v) + "|"; // 166 characters
        t += "\n100.5|100|20200825|20200725||2.5|2.5|2.5|2.5|2.5|\n";
        return t;
    };
    const int flags = QELMSPSTR_MAIN_RESULTS | QELMSPSTR_INDEX_VALUES;
    NoRunDeal d;
    QELM *h = &d.handle;
    ASSERT_EQ(d.read(text("200"), flags), 0) << d.msg();
    const std::string written = d.write(flags);
    const size_t at = written.find("=MAX_RECORD_LENGTH ");
    ASSERT_NE(at, std::string::npos);
    EXPECT_GE(std::stoi(written.substr(at + 19)), 167) << written; // 166 characters and the line end
    ASSERT_EQ(d.read(written, flags), 0) << d.msg() << written;
    const STATSPARAM *sp = h->qelmt_statsparam;
    ASSERT_EQ(sp->sp_ncashflows, 2);
    EXPECT_EQ(sp->sp_vcashflow[1], -1.4551915228367e-11);
    EXPECT_EQ(sp->sp_vprincipal[1], -2.9103830456734e-11);
    EXPECT_EQ(sp->sp_vpaydate[1], 20200725);
    EXPECT_EQ(sp->sp_vcashflow[2], 100.5);
    EXPECT_EQ(sp->sp_vpaydate[2], 20200825);
    int i = 0;
    for (const STATSPARAM_IDXVAL *ip = sp->sp_idxvalp; ip; ip = ip->spi_next, i++) {
        SCOPED_TRACE(i);
        ASSERT_LT(i, 5);
        EXPECT_EQ(ip->spi_indexno, i + 1);
        EXPECT_EQ(ip->spi_values[1], std::stod(lists[i]));
        EXPECT_EQ(ip->spi_values[2], 2.5);
    }
    EXPECT_EQ(i, 5);

    struct Row {
        const char *name;
        std::string text;
        const char *message;
    } rows[] = {
        {"a record longer than its format allows", text("60"),
         "QELM_SPSTR: data record 2 has 166 characters, more than the 161 its format's record length allows"},
        {"a record length the record-file layer refuses", text("-5"), "ERROR: bad =MAX_RECORD_LENGTH - -5"},
        {"an environment line past the record-file layer's line limit",
         std::regex_replace(text("200"), std::regex("=ENV PYBASIS 100"), "=ENV PYBASIS " + std::string(2500, '1')),
         "ERROR: max record length (1998) exceeded for format file"},
        {"a quoted value with a quote inside", std::regex_replace(text("200"), std::regex("=ENV PYBASIS 100"),
                                                                  "=ENV PYBASIS \"1\"\"23\""),
         "ERROR: bad =ENV variable value - \"1\"\"23\""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        cm_cmoerrp(d.cmop)->cmoerr_msgbuf[0] = '\0';
        EXPECT_EQ(d.read(r.text, flags), 1);
        EXPECT_EQ(d.msg().rfind(r.message, 0), 0u) << d.msg();
    }
}

} // namespace
