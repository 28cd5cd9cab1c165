// Field values: every representation type read from its record text (and
// written back where the writer allows), NA values, numeric access,
// comparing, sorting index entries, copying between handles and the
// checked access by number and name. Expected dates are worked out by hand
// from the layouts (two-digit years below 71 are 20yy).
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_int.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;

namespace {

class DatapipeVal : public RecfileTest {};

/* One field of the given type read from one fixed record. */
struct OneField {
    // The handle is opened with pointers to fmt and msgs. It is closed in the destructor's body,
    // which runs before the members are destroyed, so both still exist during the close.
    std::unique_ptr<FmtLines> fmt;
    DATAPIPE *dpp = nullptr;
    Msgs msgs;
    OneField(const std::string &rep, int len, int dec, const std::string &text, bool na_flag = false)
    {
        // REPTYPE___ is ten characters wide, as wide as the longest type name used here,
        // YYYY_MM_DD.
        Table t({"SNAME", "LENGTH", "REPTYPE___", "DECIMALS"});
        std::vector<std::string> lines;
        // The option line has to be in the list before =FORMAT, ahead of the field table.
        if (na_flag) lines.push_back("=NUM_WITH_CHAR_IS_NA");
        lines.push_back("=FORMAT");
        lines.push_back(t.head);
        lines.push_back(t.row({"F", std::to_string(len), rep, std::to_string(dec)}));
        fmt = std::make_unique<FmtLines>(lines);
        // A failed open leaves dpp null and its reason in msgs, so a test checks dpp before it
        // calls val().
        dpp = dp_open_datapipe(text.c_str(), DP_DATA_STRING, fmt->src(), DP_FMT_MEMORY, collect, &msgs);
    }
    ~OneField() { dp_close_datapipe(&dpp); }
    // The pointer leads into the handle's own value array. It must not be used after the OneField
    // is gone.
    DP_DATAVAL *val() { return &dpp->datapipe_datavals[0]; }
};

TEST_F(DatapipeVal, EveryRepresentationTypeReadsItsText)
{
    enum Kind { CHR, INT, DBL, LONG, STR };
    // In the IDFLOAT rows the decimals scale the digits: 12345 with 2 decimals is 123.45. In the
    // SINT and IDSFLOAT rows the last character carries both a digit and the sign: "12J" is -121,
    // "12R" is -129, "12S" is 122, and "{" and "}" stand for a positive and a negative 0. IDSFLOAT
    // then scales as well, so "12J" with 1 decimal is -12.1.
    struct Case {
        // Date rows are read as one number and split by layout: " 503" as YYMM is year 5, month 3,
        // hence 20050301, and "051931" as MMYYDD is 20190531. JULIAN and XLJULIAN count days from
        // starting points one day apart, so 1 in the first and 2 in the second are both 19000101.
        const char *rep;
        // In each row len equals the length of text, so the record holds the one field and nothing
        // else.
        int len, dec;
        const char *text;
        Kind kind;
        // A double holds these expected integers exactly: the largest, 123456808012301, is far
        // below 2^53, so the cast back to int64_t loses nothing.
        double expect; // numbers
        const char *sexpect;
    } cases[] = {
        {"CHAR", 1, 0, "x", CHR, 'x', nullptr},
        {"CHAR", 8, 0, "  ab cd ", STR, 0, "ab cd"},
        {"INT", 6, 0, "  42  ", INT, 42, nullptr},
        {"INT", 5, 0, "4,200", INT, 4, nullptr},         // the integer ends at the comma
        {"INT", 5, 0, "  -17", INT, -17, nullptr},
        {"INT", 4, 0, "  NA", INT, DP_NA_INT, nullptr},
        {"FLOAT", 8, 0, " 4,200.5", DBL, 4200.5, nullptr}, // commas dropped
        {"FLOAT", 6, 0, "   1e3", DBL, 1000, nullptr},
        {"FLOAT", 6, 2, "-0.125", DBL, -0.125, nullptr},
        {"YYYYMMDD", 8, 0, "20190131", LONG, 20190131, nullptr},
        {"IDFLOAT", 5, 2, "12345", DBL, 12345 * 0.01, nullptr},
        {"IDFLOAT", 4, 0, "0042", DBL, 42, nullptr},
        {"YYMM", 4, 0, "7005", LONG, 20700501, nullptr},
        {"YYMM", 4, 0, "7105", LONG, 19710501, nullptr},
        {"YYMM", 4, 0, " 503", LONG, 20050301, nullptr},
        {"YYMMDD", 6, 0, "190531", LONG, 20190531, nullptr},
        {"MMYYDD", 6, 0, "051931", LONG, 20190531, nullptr},
        {"MMYY", 4, 0, "0519", LONG, 20190501, nullptr},
        {"MMDDYY", 6, 0, "053199", LONG, 19990531, nullptr},
        {"YYYYMM", 6, 0, "201905", LONG, 20190501, nullptr},
        {"MMDDYYYY", 8, 0, "05312019", LONG, 20190531, nullptr},
        {"IDSFLOAT", 3, 1, "12J", DBL, -12.1, nullptr},
        {"IDSFLOAT", 3, 2, "12{", DBL, 1.2, nullptr},
        {"SINT", 3, 0, "12J", INT, -121, nullptr},
        {"SINT", 3, 0, "12{", INT, 120, nullptr},
        {"SINT", 3, 0, "12}", INT, -120, nullptr},
        {"SINT", 3, 0, "12S", INT, 122, nullptr},
        {"SINT", 3, 0, "12R", INT, -129, nullptr},
        {"SINT", 3, 0, "127", INT, 127, nullptr},
        {"JULIAN", 5, 0, "    1", LONG, 19000101, nullptr},
        {"JULIAN", 5, 0, "43465", LONG, 20190101, nullptr},
        {"XLJULIAN", 5, 0, "    2", LONG, 19000101, nullptr},
        {"YYYY_MM_DD", 10, 0, "2019-05-31", LONG, 20190531, nullptr},
        {"MMYYYY", 6, 0, "052019", LONG, 20190501, nullptr},
        // Numbers whose date does not fit 64 bits are NA (found by the fuzzer:
        // converting them overflowed); a long number that fits converts as
        // its layout says. YYMM by hand: year = v / 100 = 12345678901,
        // month = v mod 100 = 23, day 1; the year is not below 71, so the
        // century is 19 and YYYY = 1900 + 12345678901 = 12345680801; no field
        // is checked for range, so the date is YYYY x 10000 + MM x 100 + DD
        // = 123456808010000 + 2300 + 1 = 123456808012301.
        {"YYYYMM", 19, 0, "9223372036854775807", LONG, DP_NA_LONG, nullptr},
        {"XLJULIAN", 20, 0, "-9223372036854775808", LONG, DP_NA_LONG, nullptr},
        {"JULIAN", 19, 0, "9223372036854775807", LONG, DP_NA_LONG, nullptr},
        {"YYYYMMDD", 13, 0, "1234567890123", LONG, 1234567890123.0, nullptr},
        {"YYMM", 13, 0, "1234567890123", LONG, 123456808012301.0, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rep) + " [" + c.text + "]");
        // Each row gets a handle of its own, so no value or message is carried over from the row
        // before.
        OneField f(c.rep, c.len, c.dec, c.text);
        ASSERT_NE(f.dpp, nullptr) << f.msgs.last();
        ASSERT_EQ(dp_read_datapipe(f.dpp), DP_READ_OK) << f.msgs.last();
        DP_DATAVAL *v = f.val();
        // The flag says that the field was filled by the read, not that it has a usable value: it
        // is 1 for the rows that expect NA too.
        EXPECT_EQ(v->dpval_set, 1);
        switch (c.kind) {
        case CHR: EXPECT_EQ(v->dpval_type, DPVAL_CHR); EXPECT_EQ(v->dpval_value.dpval_chr, (char)c.expect); break;
        case INT: EXPECT_EQ(v->dpval_type, DPVAL_INT); EXPECT_EQ(v->dpval_value.dpval_int, (int32_t)c.expect); break;
        // Scaling by a power of ten may differ in the last bits from the expected product, so
        // doubles are compared with a tolerance of a few units in the last place.
        case DBL: EXPECT_EQ(v->dpval_type, DPVAL_DBL); EXPECT_DOUBLE_EQ(v->dpval_value.dpval_dbl, c.expect); break;
        case LONG: EXPECT_EQ(v->dpval_type, DPVAL_LONG); EXPECT_EQ(v->dpval_value.dpval_long, (int64_t)c.expect); break;
        case STR: EXPECT_EQ(v->dpval_type, DPVAL_STR); EXPECT_STREQ(v->dpval_value.dpval_str, c.sexpect); break;
        }
    }

    // BIN keeps its bytes, zero bytes included.
    FmtLines bf({"=FORMAT", " SNAME LENGTH REPTYPE", " B          4 BIN"});
    Msgs msgs;
    // The explicit length is needed: without it the string would end at the zero byte after "a".
    std::string bytes("a\0b ", 4);
    // With DP_DATA_FMT_ONLY the handle has fields and values but no records to read, so the test
    // fills the value itself.
    DATAPIPE *dpp = dp_open_datapipe("unused", DP_DATA_FMT_ONLY, bf.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    EXPECT_EQ(dpp->datapipe_has_binary_data, 1);
    // This is the conversion of field text to a value, called directly with the length of the
    // bytes. The final blank has to survive as well, unlike in a CHAR field, where "  ab cd "
    // becomes "ab cd".
    dp_word_buff_to_dataval(dpp, &dpp->datapipe_fldfmts[0], &dpp->datapipe_datavals[0], bytes.data(), 4);
    int n = 0;
    const unsigned char *b = dp_get_binval(dpp, 0, &n);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(0, memcmp(b, bytes.data(), 4));
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeVal, BlankFieldsAreNaOfTheirKind)
{
    struct Case {
        const char *rep;
        int len;
        int type;
    } cases[] = {{"CHAR", 1, DPVAL_CHR}, {"CHAR", 4, DPVAL_STR}, {"INT", 4, DPVAL_INT},    {"FLOAT", 4, DPVAL_DBL},
                 {"YYMM", 4, DPVAL_LONG}, {"SINT", 4, DPVAL_INT}, {"IDSFLOAT", 4, DPVAL_DBL}, {"JULIAN", 4, DPVAL_LONG}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rep);
        OneField f(c.rep, c.len, 0, std::string((size_t)c.len, ' '));
        ASSERT_NE(f.dpp, nullptr) << f.msgs.last();
        ASSERT_EQ(dp_read_datapipe(f.dpp), DP_READ_OK) << f.msgs.last();
        DP_DATAVAL *v = f.val();
        EXPECT_EQ(v->dpval_type, c.type);
        // Whatever the field's kind, numeric access reports a missing value as the one number
        // DP_NA_DBL, so a caller need not know the marker of each kind.
        EXPECT_EQ(dp_fld_dblval(f.dpp, 0, nullptr), DP_NA_DBL);
        // The markers are written out as plain values, so a change to one of the constants fails
        // here. A zero character and a zero long mean NA, so neither kind can hold 0 as a real
        // value.
        switch (c.type) {
        case DPVAL_CHR: EXPECT_EQ(v->dpval_value.dpval_chr, 0); break;
        case DPVAL_INT: EXPECT_EQ(v->dpval_value.dpval_int, -32761); break;
        case DPVAL_DBL: EXPECT_EQ(v->dpval_value.dpval_dbl, -1e29); break;
        case DPVAL_LONG: EXPECT_EQ(v->dpval_value.dpval_long, 0); break;
        case DPVAL_STR: EXPECT_EQ(v->dpval_value.dpval_str, nullptr); break;
        }
    }
}

TEST_F(DatapipeVal, NumbersWithCharactersReadAsNa)
{
    // With the flag on, a character that is not part of a plain number makes the value NA. Leading
    // blanks, a minus sign and a decimal point are accepted, but the "e" of "  1e3" is not,
    // although a FLOAT without the flag reads "   1e3" as 1000. Without the flag, "  12A" is read
    // up to the letter and gives 12.
    struct Case {
        const char *rep;
        const char *text;
        bool flag;
        double expect;
    } cases[] = {
        {"INT", "4,200", true, DP_NA_INT}, {"INT", "  12A", true, DP_NA_INT}, {"INT", "  12A", false, 12},
        {"INT", "   -5", true, -5},        {"FLOAT", "  1e3", true, DP_NA_DBL}, {"FLOAT", "4,200", true, 4200}, // commas are dropped before the check
        {"FLOAT", " 2.50", true, 2.5},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rep) + " " + c.text + (c.flag ? " flag" : ""));
        OneField f(c.rep, 5, 0, c.text, c.flag);
        ASSERT_NE(f.dpp, nullptr) << f.msgs.last();
        ASSERT_EQ(dp_read_datapipe(f.dpp), DP_READ_OK);
        // The rows use just INT and FLOAT, so any value that is not an int is a double.
        if (f.val()->dpval_type == DPVAL_INT)
            EXPECT_EQ(f.val()->dpval_value.dpval_int, (int32_t)c.expect);
        else
            EXPECT_EQ(f.val()->dpval_value.dpval_dbl, c.expect);
    }
}

TEST_F(DatapipeVal, BadSignCharacters)
{
    // The last character must be one of the known sign characters. Another one ends the read with
    // DP_READ_ERRDIE instead of giving NA, and the message names both the type and the character.
    struct Case {
        const char *rep, *text, *msg;
    } cases[] = {{"SINT", "12#", "ERROR: unknown signed character (SINT) - #"},
                 {"IDSFLOAT", "12a", "ERROR: unknown signed character (IDSFLOAT) - a"}};
    for (const Case &c : cases) {
        OneField f(c.rep, 3, 0, c.text);
        ASSERT_NE(f.dpp, nullptr) << f.msgs.last();
        EXPECT_EQ(dp_read_datapipe(f.dpp), DP_READ_ERRDIE);
        EXPECT_EQ(f.msgs.last(), c.msg);
    }
}

TEST_F(DatapipeVal, ValuesWriteBackAsRecordText)
{
    // Dates are written as numbers, so a leading zero comes out as a blank: "050301" is 50301 and
    // is written " 50301". IDFLOAT is written without its point, 123.45 as 12345, and YYYY_MM_DD
    // without its dashes.
    struct Case {
        const char *rep;
        int len, dec;
        const char *text;   // read from this
        const char *fixed;  // written at fixed width
        // This is the text written when the last argument is 1: the padding to the field's width
        // is left out, so "   42" becomes "42". Two-digit-year dates keep the width of their
        // layout, as in " 503".
        const char *natural;
    } cases[] = {
        {"CHAR", 5, 0, "ab   ", "ab   ", "ab"},
        {"CHAR", 1, 0, "q", "q", "q"},
        {"INT", 5, 0, "   42", "   42", "42"},
        {"FLOAT", 8, 2, "     1.5", "    1.50", "1.50"},
        {"IDFLOAT", 7, 2, "  12345", "  12345", "12345"},
        {"YYYYMMDD", 8, 0, "20190531", "20190531", "20190531"},
        {"YYYY_MM_DD", 10, 0, "2019-05-31", "20190531", "20190531"},
        {"YYMM", 4, 0, " 503", " 503", " 503"},       // the blank is part of the layout's width
        {"YYMMDD", 6, 0, "050301", " 50301", " 50301"},
        {"MMDDYY", 6, 0, "053119", " 53119", " 53119"},
        {"MMYY", 4, 0, "0519", " 519", " 519"},
        {"YYYYMM", 6, 0, "201905", "201905", "201905"},
        {"MMDDYYYY", 8, 0, "05312019", " 5312019", " 5312019"},
        {"MMYYYY", 6, 0, "052019", " 52019", " 52019"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.rep) + " " + c.text);
        OneField f(c.rep, c.len, c.dec, c.text);
        ASSERT_NE(f.dpp, nullptr) << f.msgs.last();
        ASSERT_EQ(dp_read_datapipe(f.dpp), DP_READ_OK) << f.msgs.last();
        char out[64];
        // The result is 1 when a value was written. The last argument chooses between the fixed
        // width (0) and the natural width (1).
        EXPECT_EQ(dp_put_fldval_buff(f.dpp, &f.dpp->datapipe_fldfmts[0], f.val(), out, sizeof out, 0), 1);
        EXPECT_STREQ(out, c.fixed);
        EXPECT_EQ(dp_put_fldval_buff(f.dpp, &f.dpp->datapipe_fldfmts[0], f.val(), out, sizeof out, 1), 1);
        EXPECT_STREQ(out, c.natural);
        // The written text reads back to the same value.
        DP_DATAVAL back;
        // The order matters: back is an uninitialised local, so it is zeroed before the clear can
        // look at its text pointer, and it is given its type before it is cleared to the NA of
        // that type.
        memset(&back, 0, sizeof back);
        back.dpval_type = f.val()->dpval_type;
        dp_clear_dataval_fld(f.dpp, &back);
        // The buffer holds the natural form from the check above, so the fixed form is written
        // again before it is read back.
        dp_put_fldval_buff(f.dpp, &f.dpp->datapipe_fldfmts[0], f.val(), out, sizeof out, 0);
        // The length is that of the written text, not the field's: YYYY_MM_DD is a field of 10 but
        // is written as 8 characters, and the reader must accept both forms.
        dp_word_buff_to_dataval(f.dpp, &f.dpp->datapipe_fldfmts[0], &back, out, (int64_t)strlen(out));
        EXPECT_EQ(dp_cmp_dataval(f.dpp, &back, f.val()), 0);
        dp_clear_dataval_fld(f.dpp, &back);
    }
    // An absurd DECIMALS is cut to the buffer at once (no formatting of two
    // thousand million digits).
    {
        OneField big("FLOAT", 8, 2000000000, "     1.5");
        ASSERT_NE(big.dpp, nullptr) << big.msgs.last();
        ASSERT_EQ(dp_read_datapipe(big.dpp), DP_READ_OK);
        EXPECT_EQ(dp_fldval_len(big.dpp, 0), 8 + 11 - 1); // the work buffer's capacity
        EXPECT_EQ(std::string(big.dpp->datapipe_work_buff).substr(0, 6), "1.5000");
    }
    // NA writes nothing; the read-only types refuse to be written.
    OneField na("INT", 3, 0, "   ");
    ASSERT_EQ(dp_read_datapipe(na.dpp), DP_READ_OK);
    // The buffer starts with other text, so the empty string checked below proves that the writer
    // ended the buffer even though it returned 0.
    char out[16] = "zz";
    EXPECT_EQ(dp_put_fldval_buff(na.dpp, &na.dpp->datapipe_fldfmts[0], na.val(), out, sizeof out, 0), 0);
    EXPECT_STREQ(out, "");
    for (const char *rep : {"SINT", "IDSFLOAT", "JULIAN", "XLJULIAN"}) {
        OneField ro(rep, 3, 0, "  1");
        ASSERT_EQ(dp_read_datapipe(ro.dpp), DP_READ_OK);
        // The refusal does not come back as an ordinary result of the call. dp_guard catches it
        // and returns its second argument, so -1 here means that the error was raised.
        int r = dp_guard<int>(ro.dpp, -1, [&]() {
            return dp_put_fldval_buff(ro.dpp, &ro.dpp->datapipe_fldfmts[0], ro.val(), out, sizeof out, 0);
        });
        EXPECT_EQ(r, -1) << rep;
        // The message holds the type's numeric code, so the expected text is built from the
        // field's format rather than from the name in rep.
        EXPECT_EQ(ro.msgs.last(), "ERROR: unknown datafldfmt_reptype - " + std::to_string(ro.dpp->datapipe_fldfmts[0].datafldfmt_reptype));
    }
}

TEST_F(DatapipeVal, DoubleAccess)
{
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE_", " C          1 CHAR", " I          3 INT", " L          8 YYYYMMDD",
                " D          4 FLOAT", " S          4 CHAR"});
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe("x", DP_DATA_FMT_ONLY, f.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    // Each set converts the double to the field's own kind, so what is read back shows the loss:
    // 65.9 is stored in the CHAR field as the character 65, and -7.9 in the INT field as -7.
    dp_set_fld_dblval(dpp, 0, nullptr, 65.9);
    dp_set_fld_dblval(dpp, 1, nullptr, -7.9);
    dp_set_fld_dblval(dpp, 2, nullptr, 20190531.0);
    dp_set_fld_dblval(dpp, 3, nullptr, 2.25);
    EXPECT_EQ(dp_fld_dblval(dpp, 0, nullptr), 65); // truncated toward zero
    EXPECT_EQ(dp_fld_dblval(dpp, 1, nullptr), -7);
    EXPECT_EQ(dp_fld_dblval(dpp, 2, nullptr), 20190531);
    EXPECT_EQ(dp_fld_dblval(dpp, 3, nullptr), 2.25);
    EXPECT_EQ(dp_fld_dblval(dpp, 4, nullptr), DP_NA_DBL); // a string without text
    dp_set_strval(dpp, 4, "abc");
    EXPECT_EQ(dp_fld_dblval(dpp, 4, nullptr), 0); // a string without an expression
    // The NA double is translated to the field's own marker. A plain conversion would not do,
    // because -1e29 does not fit an int.
    dp_set_fld_dblval(dpp, 1, nullptr, DP_NA_DBL);
    EXPECT_EQ(dpp->datapipe_datavals[1].dpval_value.dpval_int, DP_NA_INT);
    // A field number past the end reads as NA.
    EXPECT_EQ(dp_fld_dblval(dpp, 99, nullptr), DP_NA_DBL);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeVal, CompareResults)
{
    // Zeroing the whole value first gives its text pointer and flags a known state before the type
    // is set.
    auto mk = [](int type) {
        DP_DATAVAL v;
        memset(&v, 0, sizeof v);
        v.dpval_type = (uint8_t)type;
        return v;
    };
    DP_DATAVAL i5 = mk(DPVAL_INT), i7 = mk(DPVAL_INT), ina = mk(DPVAL_INT), ina2 = mk(DPVAL_INT), d5 = mk(DPVAL_DBL);
    i5.dpval_value.dpval_int = 5;
    i7.dpval_value.dpval_int = 7;
    ina.dpval_value.dpval_int = DP_NA_INT;
    ina2.dpval_value.dpval_int = DP_NA_INT;
    d5.dpval_value.dpval_dbl = 5;
    DP_DATAVAL sa = mk(DPVAL_STR), sb = mk(DPVAL_STR), bin = mk(DPVAL_BIN), bin2 = mk(DPVAL_BIN);
    // The texts are writable arrays because string literals cannot initialise a plain char
    // pointer. They differ in the fourth character alone, which the prefix comparison at the end
    // of this test relies on.
    char t1[] = "abcX", t2[] = "abcY";
    sa.dpval_value.dpval_str = t1;
    sb.dpval_value.dpval_str = t2;
    // Results from -1 to 1 give an order; those from -11 down say why there is none. A caller that
    // just tests for a negative result would take a type mismatch (-12) for "less than". Two NA
    // values are not equal either: they give -15.
    struct Case {
        const DP_DATAVAL *a, *b;
        int expect;
        const char *text;
    } cases[] = {
        {&i5, &i7, -1, "UNEXPECTED_LT"}, {&i7, &i5, 1, nullptr},          {&i5, &i5, 0, nullptr},
        {&ina, &i5, -13, "EMPTY_CMPVAL(1)"}, {&i5, &ina, -14, "EMPTY_CMPVAL(2)"}, {&ina, &ina2, -15, "EMPTY_CMPVAL(BOTH)"},
        {&i5, &d5, -12, "MISMATCH_DATATYPE"}, {&bin, &bin2, -11, "BAD_DATATYPE"}, {&sa, &sb, -1, "UNEXPECTED_LT"},
    };
    for (const Case &c : cases) {
        // The comparison works without a handle, and then the whole texts count: "abcX" against
        // "abcY" is -1.
        EXPECT_EQ(dp_cmp_dataval(nullptr, c.a, c.b), c.expect);
        if (c.text) {
            EXPECT_STREQ(dp_cmp_fail_msg(nullptr, c.expect), c.text);
        }
    }
    // Code -16 is checked for having some text; the exact words of the others follow.
    for (int code : {-16, -17, -18, -19, 42})
        EXPECT_STRNE(dp_cmp_fail_msg(nullptr, code), "");
    EXPECT_STREQ(dp_cmp_fail_msg(nullptr, -17), "ENDFILE");
    EXPECT_STREQ(dp_cmp_fail_msg(nullptr, -18), "BADFLD");
    EXPECT_STREQ(dp_cmp_fail_msg(nullptr, -19), "NULL_DATAPIPE_POINTER");
    EXPECT_STREQ(dp_cmp_fail_msg(nullptr, 42), "UNKNOWN_ERROR");
    // A prefix comparison looks at the first k characters only.
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " S          4 CHAR"});
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe("x", DP_DATA_FMT_ONLY, f.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr);
    // The limit belongs to the handle. With 3 the texts are both "abc" and compare equal, where
    // the table above expects -1 for the same two values.
    dpp->datapipe_key_cmp_len = 3;
    EXPECT_EQ(dp_cmp_dataval(dpp, &sa, &sb), 0);
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeVal, SortingIndexEntries)
{
    // Keys 3, NA, 1, NA with ordinals 1 to 4 order as 2, 4, 3, 1.
    std::vector<DATAINDEX> entries(4);
    // NA keys go first and equal keys follow their ordinals, so the two NA entries, 2 and 4, come
    // before key 1 (ordinal 3) and key 3 (ordinal 1).
    const int32_t keys[4] = {3, DP_NA_INT, 1, DP_NA_INT};
    for (int i = 0; i < 4; i++) {
        memset(&entries[i], 0, sizeof entries[i]);
        entries[i].dataindex_ordinal = i + 1;
        entries[i].dataindex_key.dpval_type = DPVAL_INT;
        entries[i].dataindex_key.dpval_value.dpval_int = keys[i];
    }
    std::vector<DATAINDEX *> ptrs;
    for (auto &e : entries) ptrs.push_back(&e);
    // std::sort does not keep the order of equal elements, so the ordinal as a tie-breaker is what
    // makes the result certain. The sort comparison also has to turn the NA codes into an order:
    // dp_cmp_dataval gives -14 for 3 against NA, yet 3 must sort after it.
    std::sort(ptrs.begin(), ptrs.end(), [](const DATAINDEX *a, const DATAINDEX *b) { return dp_qwiksort_cmpval(nullptr, a, b) < 0; });
    const int64_t order[4] = {2, 4, 3, 1};
    for (int i = 0; i < 4; i++) EXPECT_EQ(ptrs[i]->dataindex_ordinal, order[i]);

    // Keys of different kinds cannot be sorted.
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " S          4 CHAR"});
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe("x", DP_DATA_FMT_ONLY, f.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr);
    // The kind is changed in the second entry alone, so an INT key meets a DBL key. The comparison
    // code for that is -12, and its text ends the message checked below.
    entries[1].dataindex_key.dpval_type = DPVAL_DBL;
    // This call needs a real handle, unlike the sort above, because the error is reported through
    // the handle's message function and caught by dp_guard.
    int r = dp_guard<int>(dpp, -1, [&]() { return dp_qwiksort_cmpval(dpp, &entries[0], &entries[1]); });
    EXPECT_EQ(r, -1);
    EXPECT_EQ(msgs.last(), "ERROR: failed to sort because of: MISMATCH_DATATYPE");
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeVal, CopyingValuesBetweenHandles)
{
    // The calls below use field numbers, and these differ between the handles. In the source A is
    // 0, A.NA 1, B 2, C[2] 3 and D 4; in the destination A is 0, B 1, C 2 and D 3.
    FmtLines sf({"=FORMAT", " SNAME LENGTH REPTYPE", " A          3 INT", " A.NA       1 INT", " B          5 CHAR", " C[2]       3 INT",
                 " D          3 INT"});
    FmtLines df({"=FORMAT", " SNAME LENGTH REPTYPE", " A          3 INT", " B          5 CHAR", " C          3 INT", " D          3 FLOAT"});
    Msgs msgs;
    DATAPIPE *src = dp_open_datapipe("s", DP_DATA_FMT_ONLY, sf.src(), DP_FMT_MEMORY, collect, &msgs);
    DATAPIPE *dst = dp_open_datapipe("d", DP_DATA_FMT_ONLY, df.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(src, nullptr) << msgs.last();
    ASSERT_NE(dst, nullptr) << msgs.last();
    // Both sides start with all values NA, so whatever the destination holds later was set or
    // copied here.
    dp_clear_datavals(src);
    dp_clear_datavals(dst);
    // Positive mode: an NA source value is copied only when A.NA is 1.
    dp_set_intval(dst, 0, 9);
    dp_set_strval(src, 2, "hello");
    dp_set_intval(src, 1, 0);
    EXPECT_EQ(dp_cpy_datavals(src, dst, 1), 0);
    int32_t a = 0;
    dp_get_intval(dst, 0, &a);
    EXPECT_EQ(a, 9);
    EXPECT_EQ(str_of(dst, 1), "hello");
    // With A.NA at 1 the missing value counts as intended, and it replaces the 9.
    dp_set_intval(src, 1, 1);
    EXPECT_EQ(dp_cpy_datavals(src, dst, 1), 0);
    dp_get_intval(dst, 0, &a);
    EXPECT_EQ(a, DP_NA_INT);
    // The copied text is the destination's own.
    dp_set_strval(src, 2, "other");
    EXPECT_EQ(str_of(dst, 1), "hello");
    // Mode 0 fills only NA values.
    dp_set_intval(src, 0, 4);
    dp_set_intval(dst, 0, 3);
    dp_set_strval(dst, 1, nullptr);
    EXPECT_EQ(dp_cpy_datavals(src, dst, 0), 0);
    dp_get_intval(dst, 0, &a);
    EXPECT_EQ(a, 3);
    EXPECT_EQ(str_of(dst, 1), "other");
    // Instance 2: C[2] into C; a kind mismatch (D) is passed over.
    dp_set_intval(src, 3, 22);
    dp_set_intval(src, 4, 5);
    // A negative mode selects an instance by its absolute value: -2 takes the source fields marked
    // [2] and stores them under the name without the index.
    EXPECT_EQ(dp_cpy_datavals(src, dst, -2), 0);
    int32_t c = 0;
    dp_get_intval(dst, 2, &c);
    EXPECT_EQ(c, 22);
    EXPECT_EQ(dp_fld_dblval(dst, 3, nullptr), DP_NA_DBL);
    // No source field is marked [3], which is reported by a code of its own rather than as a copy
    // of nothing.
    EXPECT_EQ(dp_cpy_datavals(src, dst, -3), DP_READ_NO_INSTNO);
    dp_close_datapipe(&src);
    dp_close_datapipe(&dst);
}

TEST_F(DatapipeVal, CheckedAccessSendsItsMessagesWithoutJumping)
{
    FmtLines f({"=FORMAT", " SNAME LENGTH REPTYPE", " I          3 INT", " S          4 CHAR", " C          1 CHAR"});
    Msgs msgs;
    DATAPIPE *dpp = dp_open_datapipe("x", DP_DATA_FMT_ONLY, f.src(), DP_FMT_MEMORY, collect, &msgs);
    ASSERT_NE(dpp, nullptr);
    // The variable starts with a recognisable value, so the check after the failed get shows that
    // the caller's variable was left alone.
    double d = 1.5;
    int32_t i = 7;
    // These calls are made without dp_guard, since a failure must come back as 1 with its message
    // already sent. An error that jumped would not return here.
    EXPECT_EQ(dp_get_dblval(dpp, 0, &d), 1);
    EXPECT_EQ(d, 1.5);
    EXPECT_EQ(msgs.last(), "ERROR: DP_GET_DATAVAL: data type mismatch");
    // The handle has fields 0 to 2, so 3 is the first number past the end.
    EXPECT_EQ(dp_get_intval(dpp, 3, &i), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_GET_DATAVAL: bad fldno - 3");
    // Names are matched with their case: the field is "I", so "i" is not found.
    EXPECT_EQ(dp_get_intval_byname(dpp, "i", &i), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_GET_DATAVAL: bad fldname - i");
    // This getter returns the text itself and has no status, so failure shows as a null pointer
    // together with the message.
    EXPECT_EQ(dp_get_strval(dpp, 0), nullptr);
    EXPECT_EQ(msgs.last(), "ERROR: DP_GET_DATAVAL: data type mismatch");
    EXPECT_EQ(dp_set_dblval(dpp, 0, 2.0), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_SET_DATAVAL: data type mismatch");
    EXPECT_EQ(dp_set_intval(dpp, -1, 2), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_SET_DATAVAL: bad fldno - -1");
    EXPECT_EQ(dp_set_strval_byname(dpp, "NOPE", "x"), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_SET_DATAVAL: bad fldname - NOPE");
    // A set first clears: a mismatching set leaves the value NA.
    EXPECT_EQ(dp_set_intval(dpp, 0, 5), 0);
    // The handle remembers the number of the field that was just set.
    EXPECT_EQ(dpp->datapipe_last_fldno, 0);
    EXPECT_EQ(dp_set_strval(dpp, 0, "x"), 1);
    EXPECT_EQ(dpp->datapipe_datavals[0].dpval_value.dpval_int, DP_NA_INT);
    EXPECT_EQ(dp_set_chrval_byname(dpp, "C", 'z'), 0);
    EXPECT_EQ(str_of(dpp, 2), "z");
    EXPECT_EQ(std::string(dp_fldno_to_fldname(dpp, 1)), "S");
    EXPECT_EQ(dp_fldno_to_fldname(dpp, 3), nullptr);
    dp_close_datapipe(&dpp);
}

} // namespace
