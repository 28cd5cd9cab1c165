// The asset cash-flow file: its format lines and its reader. Files are made
// through the record-file layer with the format lines the writer uses.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelmccf.h"
#include "engine/runtime/cmo.h"
#include "recfile/datapipe.h"
#include "support/fileio.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

// The test deal opened from the "thin" fixture. The tests that read vectors or as-of balances need
// its handle, because a null handle is accepted for the header mode only.
struct Thin : testsupport::FixtureDeal {
    Thin() : FixtureDeal("thin") {}
};

// Receiving buffers for one read request. Each name or comment buffer has one byte more than its
// limit, for the ending zero, and all start as empty strings, so a text the reader never wrote
// compares equal to "".
struct Texts {
    char comment[MAX_CCF_COMMENT_STR_LENGTH + 1] = {0};
    char deal[MAX_CCF_ID_STR_LENGTH + 1] = {0};
    char tr[MAX_CCF_ID_STR_LENGTH + 1] = {0};
    char err[1200] = {0};
};

// Header facts of a sample file: 20 monthly records from 20200725.
ASSET_CCF sample_facts(const char *comment)
{
    // The texts are borrowed, not copied: the caller's comment must outlive the returned block.
    // The casts are there only because the fields are plain char pointers.
    ASSET_CCF f{};
    f.accf_comment_str = const_cast<char *>(comment);
    f.accf_id1_dealname = const_cast<char *>("TEST1");
    f.accf_id2_trname = const_cast<char *>("A");
    f.accf_base_paydate = 20200625;
    f.accf_first_forecasted_date = 20200725;
    f.accf_orig_first_paydate = 20190125;
    // The number of the last record, not a count of records. A length of 3 covers records 0 to 3,
    // so a complete file needs nrec = 4.
    f.accf_cf_length = 3;
    f.accf_notional_flag = 0;
    f.accf_no_writedown_flag = 1;
    f.accf_princshort_payback_as_int_flag = 0;
    f.accf_freq = 12;
    f.accf_maturity = 20490125;
    f.accf_face_amt = 10000000.0;
    f.accf_cur_coupon = 5.25;
    return f;
}

// Works directly on the digits of the yyyymmdd number: t = 2 gives 20200825 and t = 5, the last
// record written in these tests, gives 20201125.
long paydate(int t) { return 20200625 + (t % 12) * 100 + (t / 12) * 10000 - 0; }

// Writes the header and records 0 .. nrec - 1: VPAYDATES month t after the
// base date, VBALANCE 1000 - t, VPRINCIPAL t, the rest t / 10. Record
// odd_rec, when given, carries odd_date as its pay date.
std::string write_file(const testsupport::TempDir &tmp, const ASSET_CCF &f, const unsigned char *present, int nrec,
                       const char *name = "a.ccf", int odd_rec = -1, double odd_date = 0)
{
    std::string path = tmp / name;
    // Eight entries beyond the limit leave room for a few lines too many, which the check on n
    // below then reports.
    char *lines[MAX_CCF_HEADER_LINES + 8] = {nullptr};
    const int n = cm_ccf_format_lines(nullptr, lines, &f, "3.4e", present);
    EXPECT_LE(n, MAX_CCF_HEADER_LINES);
    DATAPIPE *dpp = dp_open_datapipe(path.c_str(), DP_DATA_WRITE_HDR, lines, DP_FMT_MEMORY, nullptr, nullptr);
    // Released before the null check, so the lines are freed whether or not the open worked. The
    // records below go through the pipe alone.
    cm_free_ccf_header_lines(lines, n);
    EXPECT_NE(dpp, nullptr);
    // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
    // above and the function leaves early here. The path still goes back to the caller, whose read
    // then fails as well.
    if (!dpp) return path;
    for (int t = 0; t < nrec; t++) {
        dp_set_intval_byname(dpp, "NUM", t);
        dp_set_dblval_byname(dpp, "VPAYDATES", t == odd_rec ? odd_date : (double)paydate(t));
        for (int code = 1; code < QELMOVRDCF_N_TYPES; code++) {
            // A column left out of the format lines is not a field of this file, so no value is
            // set for it.
            if (!present[code]) continue;
            double v = t / 10.0;
            // Balance and principal move in opposite directions: record 2 holds 998 and 2, with
            // 0.2 in the other columns. A reader that swaps these two columns or slips by one
            // record gives a visibly wrong number.
            if (code == QELMOVRDCF_VBALANCE) v = 1000.0 - t;
            if (code == QELMOVRDCF_VPRINCIPAL) v = t;
            dp_set_dblval_byname(dpp, qelm_ovrdcf_type_namelist[code], v);
        }
        EXPECT_EQ(dp_write_datapipe(dpp), 0);
    }
    // Closed before the path is returned, so that the tests open a finished file.
    dp_close_datapipe(&dpp);
    return path;
}

std::vector<unsigned char> all_columns()
{
    // One flag for each type code, indexed by the code itself.
    std::vector<unsigned char> p(QELMOVRDCF_N_TYPES, 1);
    return p;
}

TEST(AssetCashflowFile, FormatLinesAreExact)
{
    testsupport::TempDir tmp;
    std::vector<unsigned char> present(QELMOVRDCF_N_TYPES, 0);
    present[QELMOVRDCF_VUNREALIZED_WRITEDOWNACCUM] = 1;
    present[QELMOVRDCF_VDEFINTBAL] = 1;
    // With a null comment the =ENV COMMENT line is left out, which is why 14 =ENV lines are
    // expected here and 15 in the second half of the test.
    ASSET_CCF f = sample_facts(nullptr);
    char *lines[MAX_CCF_HEADER_LINES + 8] = {nullptr};
    const int n = cm_ccf_format_lines(nullptr, lines, &f, "3.4e", present.data());
    // 4 head lines, 14 =ENV lines without a comment, 4 format lines, 2
    // columns, =END and the ending null.
    ASSERT_EQ(n, 26);
    EXPECT_STREQ(lines[0], "! Norva CCF file for TEST1,A");
    EXPECT_STREQ(lines[1], "=MAX_RECORD_LENGTH 20000 ");
    EXPECT_STREQ(lines[4], "=ENV SUBS_VERSION \"3.4e\"");
    EXPECT_STREQ(lines[5], "=ENV ID1_DEALNAME \"TEST1\"");
    EXPECT_STREQ(lines[16], "=ENV FACE_AMT 10000000.000000");
    EXPECT_STREQ(lines[17], "=ENV CUR_COUPON 5.250000");
    EXPECT_STREQ(lines[18], "=FORMAT  ");
    EXPECT_STREQ(lines[21], " VPAYDATES                           \"=\"       \"=\"      FLOAT          0   ");
    // Name at 1, marks at 37 and 47, type at 56, decimals at 71.
    const std::string col = lines[22];
    EXPECT_EQ(col.substr(1, 10), "VDEFINTBAL");
    EXPECT_EQ(col.substr(37, 3), "\"=\"");
    EXPECT_EQ(col.substr(47, 3), "\"=\"");
    EXPECT_EQ(col.substr(56, 5), "FLOAT");
    EXPECT_EQ(col.substr(71, 1), "9");
    // A name longer than 24 characters is not cut and moves the rest right.
    EXPECT_STREQ(lines[23], " VUNREALIZED_WRITEDOWNACCUM            \"=\"       \"=\"      FLOAT          9    ");
    EXPECT_STREQ(lines[24], "=END  ");
    EXPECT_EQ(lines[25], nullptr);
    // The count passed back is the one the maker returned, ending null included. The lines must go
    // before the array is filled again below, or their pointers would be lost.
    cm_free_ccf_header_lines(lines, n);

    // Every column and a comment: 47 entries, within the limit.
    std::vector<unsigned char> all = all_columns();
    f.accf_comment_str = const_cast<char *>("c");
    const int m = cm_ccf_format_lines(nullptr, lines, &f, "3.4e", all.data());
    // 4 head lines, 15 =ENV lines with the comment, 4 format lines, 22 columns, =END and the
    // ending null make 47.
    EXPECT_EQ(m, 47);
    cm_free_ccf_header_lines(lines, m);
}

TEST(AssetCashflowFile, ReadsTheHeaderWithoutAHandle)
{
    testsupport::TempDir tmp;
    std::vector<unsigned char> all = all_columns();
    // Held in a variable because the facts block keeps only a pointer to the text, which must
    // still be valid when the file is written.
    std::string comment = "a comment";
    ASSET_CCF f = sample_facts(comment.c_str());
    const std::string path = write_file(tmp, f, all.data(), 4);
    Texts t;
    ASSET_CCF r{};
    r.accf_rw_mode = QELMRWCCF_READ_HEADER;
    r.accf_fname = const_cast<char *>(path.c_str());
    r.accf_errmsg = t.err;
    r.accf_errmsg_size = sizeof t.err;
    // The reader fills these buffers, so they must be writable memory of the full size; the
    // literals used in the written facts would not do.
    r.accf_comment_str = t.comment;
    r.accf_id1_dealname = t.deal;
    r.accf_id2_trname = t.tr;
    ASSERT_EQ(qelm_override_asset_read_ccf(nullptr, &r), 0) << t.err;
    EXPECT_STREQ(t.comment, "a comment");
    EXPECT_STREQ(t.deal, "TEST1");
    EXPECT_STREQ(t.tr, "A");
    EXPECT_EQ(r.accf_base_paydate, 20200625);
    EXPECT_EQ(r.accf_first_forecasted_date, 20200725);
    EXPECT_EQ(r.accf_orig_first_paydate, 20190125);
    EXPECT_EQ(r.accf_cf_length, 3);
    EXPECT_EQ(r.accf_no_writedown_flag, 1);
    EXPECT_EQ(r.accf_freq, 12);
    EXPECT_EQ(r.accf_maturity, 20490125);
    EXPECT_DOUBLE_EQ(r.accf_face_amt, 10000000.0);
    EXPECT_DOUBLE_EQ(r.accf_cur_coupon, 5.25);

    // Other modes need a handle.
    r.accf_rw_mode = QELMRWCCF_READ_VECTORS;
    // Only the mode has changed since the successful read, so the refusal comes from the missing
    // handle and not from the file.
    EXPECT_EQ(qelm_override_asset_read_ccf(nullptr, &r), 2);
    EXPECT_STREQ(t.err, "Null QELM pointer can only be used in qelm_override_asset_read_ccf() when the read mode is "
                        "QELMRWCCF_READ_HEADER");
    // A missing file: 1 and no message.
    t.err[0] = '\0';
    // The refusal above left its text here. Without clearing it, the check for an empty message
    // could not pass.
    r.accf_rw_mode = QELMRWCCF_READ_HEADER;
    std::string none = tmp / "none.ccf";
    r.accf_fname = none.data();
    EXPECT_EQ(qelm_override_asset_read_ccf(nullptr, &r), 1);
    EXPECT_STREQ(t.err, "");
}

TEST(AssetCashflowFile, ReadsVectorsAndRefusesBadFiles)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    std::vector<unsigned char> all = all_columns();
    ASSET_CCF f = sample_facts(nullptr);
    const std::string path = write_file(tmp, f, all.data(), 4);

    // CF_LENGTH 3 fills entries 0 to 3, so each vector needs at least four places; the fifth is
    // spare.
    double vp[5] = {0}, vb[5] = {0};
    // Types and vectors are matched by position: the first type's values go into the first vector.
    // The request may use an order of its own.
    int32_t types[2] = {QELMOVRDCF_VPRINCIPAL, QELMOVRDCF_VBALANCE};
    double *vects[2] = {vp, vb};
    Texts t;
    ASSET_CCF r{};
    r.accf_rw_mode = QELMRWCCF_READ_VECTORS;
    r.accf_fname = const_cast<char *>(path.c_str());
    r.accf_errmsg = t.err;
    r.accf_errmsg_size = sizeof t.err;
    r.accf_n_vects = 2;
    r.accf_vect_types = types;
    r.accf_vects = vects;
    ASSERT_EQ(qelm_override_asset_read_ccf(d.h, &r), 0) << t.err;
    for (int i = 0; i <= 3; i++) {
        EXPECT_DOUBLE_EQ(vp[i], i);
        EXPECT_DOUBLE_EQ(vb[i], 1000.0 - i);
    }

    // Bad files and requests, each 2 with its message.
    std::vector<unsigned char> nine(QELMOVRDCF_N_TYPES, 0);
    // These seven codes, together with NUM and VPAYDATES, give the nine columns of the file.
    // VBALANCE is not among them, which the first two cases rely on.
    for (int code : {7, 8, 9, 12, 13, 14, 15}) nine[code] = 1;
    const std::string no_balance = write_file(tmp, f, nine.data(), 4, "nine.ccf");
    // The header still promises records up to 3, but only 0 and 1 exist, so the read fails at
    // record 2.
    const std::string short_file = write_file(tmp, f, all.data(), 2, "short.ccf");
    // A stored name over 1000 characters (the record-file layer keeps header
    // lines below 2000 characters, so a longer comment cannot be stored).
    const std::string long_name(1500, 'x');
    // A separate block, so that the files written from f further down keep the short tranche name.
    ASSET_CCF lf = sample_facts(nullptr);
    lf.accf_id2_trname = const_cast<char *>(long_name.c_str());
    const std::string long_file = write_file(tmp, lf, all.data(), 4, "long.ccf");
    // A pay date far past any day (a damaged file) is refused, not compared.
    const std::string huge_date = write_file(tmp, f, all.data(), 4, "huge.ccf", 1, 2.02009e19);
    const std::string neg_date = write_file(tmp, f, all.data(), 4, "neg.ccf", 1, -20200725.0);
    struct Case {
        const char *name;
        std::string file;
        int mode;
        int32_t type;
        std::string message;
    } cases[] = {
        {"a column the file lacks", no_balance, QELMRWCCF_READ_VECTORS, QELMOVRDCF_VBALANCE,
         "Unable to find \"VBALANCE\" field in file " + no_balance},
        {"mode 1 without VBALANCE", no_balance, QELMRWCCF_READ_ASOF_BALANCES, 0,
         "Unable to find \"VBALANCE\" field in file " + no_balance},
        {"a file shorter than CF_LENGTH", short_file, QELMRWCCF_READ_VECTORS, QELMOVRDCF_VPRINCIPAL,
         "Unable to read record 2 of file " + short_file},
        {"a type code past the names", path, QELMRWCCF_READ_VECTORS, 23,
         "Incorrect vector type 23 requested from file " + path},
        {"a negative type code", path, QELMRWCCF_READ_VECTORS, -1,
         "Incorrect vector type -1 requested from file " + path},
        {"a pay date past any day", huge_date, QELMRWCCF_READ_ASOF_BALANCES, 0,
         "Incorrect value in file " + huge_date + " line 1 field VPAYDATES"},
        {"a negative pay date", neg_date, QELMRWCCF_READ_ASOF_BALANCES, 0,
         "Incorrect value in file " + neg_date + " line 1 field VPAYDATES"},
        {"a name over 1000 characters", long_file, QELMRWCCF_READ_HEADER, 0,
         "Text value too long in file " + long_file + " field ID2_TRNAME"},
    };
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.name);
        // New buffers for each case, so a message left by the case before cannot satisfy the
        // comparison.
        Texts u;
        ASSET_CCF q{};
        q.accf_rw_mode = cs.mode;
        q.accf_fname = const_cast<char *>(cs.file.c_str());
        q.accf_errmsg = u.err;
        q.accf_errmsg_size = sizeof u.err;
        q.accf_comment_str = u.comment;
        q.accf_id2_trname = u.tr;
        int32_t ty[1] = {cs.type};
        double v[5] = {0};
        double *vv[1] = {v};
        // The same request is used for all modes. The vector fields matter to the vector cases
        // only; the others carry type 0 as a filler.
        q.accf_n_vects = 1;
        q.accf_vect_types = ty;
        q.accf_vects = vv;
        EXPECT_EQ(qelm_override_asset_read_ccf(d.h, &q), 2);
        EXPECT_EQ(std::string(u.err), cs.message);
    }
}

TEST(AssetCashflowFile, ModeOneStopsAtTheCutoff)
{
    Thin d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir tmp;
    std::vector<unsigned char> all = all_columns();
    ASSET_CCF f = sample_facts(nullptr);
    // Matches the six records, 0 to 5, written next.
    f.accf_cf_length = 5;
    const std::string path = write_file(tmp, f, all.data(), 6);
    // Record t pays on the 25th, t months after 20200625.
    struct Case {
        int64_t asof;
        long paydate;
        double balance;
    } cases[] = {
        {20200901, 20200825, 998.0}, // between records 2 and 3
        {20200825, 20200825, 998.0}, // a payment date equal to the cut-off is taken
        {20200701, 20200625, 1000.0}, // already record 1 is after it: record 0
        {20211231, 20201125, 995.0}, // every record
    };
    // The cut-off is not part of the request: the reader takes it from the deal, so each case sets
    // it there and the old value is put back at the end.
    const int64_t saved = d.c->cmo_collat_asof_date;
    for (const Case &cs : cases) {
        SCOPED_TRACE(cs.asof);
        d.c->cmo_collat_asof_date = cs.asof;
        Texts t;
        // The name and comment pointers stay null here, and the read is still expected to succeed
        // without them.
        ASSET_CCF r{};
        r.accf_rw_mode = QELMRWCCF_READ_ASOF_BALANCES;
        r.accf_fname = const_cast<char *>(path.c_str());
        r.accf_errmsg = t.err;
        r.accf_errmsg_size = sizeof t.err;
        ASSERT_EQ(qelm_override_asset_read_ccf(d.h, &r), 0) << t.err;
        EXPECT_EQ(r.accf_paydate, cs.paydate);
        EXPECT_DOUBLE_EQ(r.accf_balance, cs.balance);
        // Checks that this figure comes from the same record as the balance. The balance is 1000 -
        // t, so t is 1000 - balance, and the column holds t / 10: a balance of 998 means record 2
        // and 0.2.
        EXPECT_DOUBLE_EQ(r.accf_pikcurbal, (cs.balance == 1000.0 ? 0 : 1000.0 - cs.balance) / 10.0);
    }
    d.c->cmo_collat_asof_date = saved;
}

} // namespace
