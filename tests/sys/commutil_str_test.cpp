// Strings, string lists and string vectors: look-ups, comparisons, in-place
// edits, search, tokens, splitting, numbers as text and STRV growth.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/countdown_alloc.h"
#include "sys/commutil_str.h"

namespace {

// B stands twice so that the look-up shows which one it reports: the first, index 1.
const char *const kABB[] = {"A", "B", "B", nullptr};
const char *const kEmpty[] = {nullptr};
const char *const kEHM[] = {"E", "H", "M", nullptr};

TEST(StrLookup, ListSearches)
{
    EXPECT_EQ(cmpclist("B", kABB), 1);
    EXPECT_EQ(cmpclist("B", kEmpty), -1);
    EXPECT_EQ(cmpclist("C", kABB), -1);
    EXPECT_EQ(cmpclist(nullptr, kABB), -1);
    EXPECT_EQ(cmpclist("B", nullptr), -1);
    EXPECT_EQ(cmpclist_nocase("b", kABB), 1);

    const char *const opt[] = {"OPT", "OPTION", nullptr};
    // An entry matches when the text begins with it: OPTIONAL starts with both OPT and OPTION, and
    // the first in the list wins. OP is shorter than either, so it misses.
    EXPECT_EQ(cmpmemclist("OPTIONAL", opt), 0);
    EXPECT_EQ(cmpmemclist("OP", opt), -1);
    const char *const withEmpty[] = {"", "X", nullptr};
    EXPECT_EQ(cmpmemclist("X", withEmpty), 1); // an empty entry matches only an empty text
    EXPECT_EQ(cmpmemclist("", withEmpty), 0);

    // Gives the index of the last entry that is not greater than the text, in an ascending list: K
    // falls between H and M and gives 1, 0 comes before E and gives -1.
    EXPECT_EQ(cmplelist("K", kEHM), 1);
    EXPECT_EQ(cmplelist("0", kEHM), -1);
    EXPECT_EQ(cmplelist("Z", kEHM), 2);
    EXPECT_EQ(cmplelist("H", kEHM), 1);
    EXPECT_EQ(cmplelist("A", kEmpty), -1);

    const char *const sorted[] = {"ALPHA", "BETA", "DELTA", "GAMMA", "OMEGA"};
    for (int i = 0; i < 5; i++) EXPECT_EQ(qcmpclist(sorted[i], sorted, 5), i);
    EXPECT_EQ(qcmpclist("CHI", sorted, 5), -1);
    EXPECT_EQ(qcmpclist("ALPHA", sorted, 0), -1);
}

TEST(StrLookup, FindChoiceKeepsLastIndexPerThread)
{
    const char *const arr[] = {"X", "Y", "X", "Z"};
    // A fresh thread starts from -1: a miss on the first call gives 0.
    int first_miss = -2, after_hit = -2, later_miss = -2;
    std::thread t([&] {
        first_miss = find_choice("Q", arr, 4);
        after_hit = find_choice("X", arr, 4); // the last equal entry wins
        later_miss = find_choice("Q", arr, 4);
    });
    t.join();
    EXPECT_EQ(first_miss, 0);
    EXPECT_EQ(after_hit, 2);
    EXPECT_EQ(later_miss, 2);
    // This thread's value is its own.
    EXPECT_EQ(find_choice("Z", arr, 4), 3);
    std::thread u([&] { first_miss = find_choice("Q", arr, 4); });
    u.join();
    EXPECT_EQ(first_miss, 0);
    // A miss repeats this thread's own last hit, Z at 3; the miss in the other thread did not
    // disturb it.
    EXPECT_EQ(find_choice("Q", arr, 4), 3);
}

// The results are 0 for equal and 1 for different; they give no order, which is why the swapped
// call below expects the same value.
struct CmpRow {
    const char *a, *b;
    int upto_first_space, mod_spaces;
};

TEST(StrCompare, WordAndBlankComparisons)
{
    const CmpRow rows[] = {
        {"ABC DEF", "ABC XYZ", 0, 1},
        {"ABC", "ABCD", 1, 1},
        {"", "", 0, 0},
        {"", "A", 1, 1},
        {"A  B", "A B", 0, 0},
        {"A B", "AB", 1, 1},
        {"AB  ", "AB", 0, 0},
        {"  A", " A", 1, 0},
        {" A", "A", 1, 1},
        {" A", " B", 1, 1},
        {" A", " A X", 0, 1},
    };
    // A leading blank does not end the first word: ' A' and ' B' differ, while ' A' and ' A X'
    // agree up to the blank after A. For strcmp_mod_spaces a run of blanks counts as one and
    // trailing blanks are ignored, but a blank against none, as in 'A B' and 'AB', is a
    // difference.
    for (const CmpRow &r : rows) {
        SCOPED_TRACE(std::string("a='") + r.a + "' b='" + r.b + "'");
        EXPECT_EQ(strcmp_upto_first_space(r.a, r.b), r.upto_first_space);
        EXPECT_EQ(strcmp_mod_spaces(r.a, r.b), r.mod_spaces);
        EXPECT_EQ(strcmp_mod_spaces(r.b, r.a), r.mod_spaces);
    }
    // The length of the second text decides how much is compared, so an empty one matches and a
    // longer one fails.
    EXPECT_EQ(strcmp_upto_len2("ABCDEF", "ABC"), 0);
    EXPECT_EQ(strcmp_upto_len2("ABC", ""), 0);
    EXPECT_EQ(strcmp_upto_len2("AB", "ABC"), 1);
    EXPECT_EQ(norva_samestr_nocase("Deal", "dEAL"), 1);
    EXPECT_EQ(norva_samestr_nocase("Deal", "Deals"), 0);
    EXPECT_EQ(norva_samestr_nocase(nullptr, "x"), 0);
}

TEST(StrCompare, WildcardMatch)
{
    struct Row {
        const char *pattern, *text;
        int want;
    } rows[] = {
        {"K*M?Q", "KLMNQ", 1}, {"K*M?Q", "KMXQ", 1}, {"K*M?Q", "KMQ", 0}, {"*", "", 1},
        {"A**", "ABC", 1},     {"?", "", 0},         {"A*B*C", "AXBYBC", 1}, {"A*B*C", "AXBYB", 0},
        {"", "", 1},           {"", "A", 0},
    };
    // A star takes zero or more characters and a question mark exactly one: in KMXQ the star is
    // empty and the question mark takes X, while in KMQ it uses up the Q that the pattern still
    // needs.
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.pattern) + " vs " + r.text);
        EXPECT_EQ(str_match(r.pattern, r.text), r.want);
    }
    const char *same = "A?*";
    EXPECT_EQ(str_match(same, same), 1);
    EXPECT_EQ(str_match(nullptr, "A"), 0);
    EXPECT_EQ(str_match("A", nullptr), 0);
    // Many stars against a long miss finish quickly.
    std::string text(2000, 'a');
    EXPECT_EQ(str_match("*a*a*a*a*a*a*a*a*a*a*b", text.c_str()), 0);
}

// The functions edit in place and a string literal must not be written to, so the text is first
// copied, terminator included.
std::string edited(const char *in, void (*fcn)(char *))
{
    std::vector<char> buf(in, in + strlen(in) + 1);
    fcn(buf.data());
    return buf.data();
}

TEST(StrEdit, CaseTrimAndCompress)
{
    EXPECT_EQ(edited("hELLO wORLD", propcasestr), "Hello World");
    EXPECT_EQ(edited("deal 1a\xe9", upcasestr), "DEAL 1A\xe9"); // C locale: bytes above 127 stay
    EXPECT_EQ(edited("DeAL", locasestr), "deal");
    EXPECT_EQ(edited("  a \t b  ", str_compress), "a b");
    EXPECT_EQ(edited("  a \t b  ", str_collapse), "ab");
    EXPECT_EQ(edited("ab \t\r\n\x01", truncstr), "ab");
    EXPECT_EQ(edited("", truncstr), "");
    upcasestr(nullptr);
    truncstr(nullptr);
    str_compress(nullptr);

    char t[] = "ab  cd  ";
    EXPECT_EQ(truncstr_len(t, 4), 2); // only the first 4 characters are looked at
    EXPECT_STREQ(t, "ab");
    char u[] = "x y \n";
    // A length of 0 means the whole text.
    EXPECT_EQ(truncstr_len(u, 0), 3);
    char e[] = "";
    EXPECT_EQ(truncstr_len(e, 5), 0);
    char up[] = "abc";
    EXPECT_EQ(upcasestr_len(up), 3);
    EXPECT_STREQ(up, "ABC");

    const char *lead = " \t x";
    EXPECT_EQ(ltrncstr(lead), lead + 3);

    char dst[8] = "keep";
    upcasecpy(dst, sizeof dst, nullptr);
    EXPECT_STREQ(dst, "keep");
    upcasecpy(dst, sizeof dst, "cdu");
    EXPECT_STREQ(dst, "CDU");
    upcasecpy(dst, sizeof dst, "");
    EXPECT_STREQ(dst, "");
    // Overlong texts are cut to the capacity, terminator kept; the byte
    // past the capacity stays untouched.
    char guard[6] = "#####";
    // Capacity 4 holds CMO and the terminator. The array is compared as six bytes, because a
    // string comparison would stop at the first terminator and miss a write into guard[4].
    upcasecpy(guard, 4, "cmo_cdu");
    EXPECT_EQ(std::string(guard, 6), std::string("CMO\0#\0", 6));
    upcasecpy(guard, 0, "x");
    EXPECT_EQ(guard[0], 'C');

    char ov[] = "abcdef";
    // Source and target share the array, shifted by two, so the copy has to work like memmove, not
    // strcpy.
    norva_strcpy(ov, sizeof ov, ov + 2); // overlapping copy
    EXPECT_STREQ(ov, "cdef");
    char cut[6] = "#####";
    norva_strcpy(cut, 3, "deal");
    EXPECT_EQ(std::string(cut, 6), std::string("de\0##\0", 6));
}

TEST(StrEdit, StripBlankPathAndDigits)
{
    char s[] = "a-b_c-d";
    str_strip(s, "-_");
    EXPECT_STREQ(s, "abcd");

    // Removing "ab" from "aabb" leaves a new "ab", which goes too.
    char t[] = "xaabby";
    // The empty entry has to be passed over: it would be found at every position without removing
    // anything.
    const char *const subs[] = {"", "ab", nullptr};
    str_strip_substr(t, subs);
    EXPECT_STREQ(t, "xy");

    char b[8] = "#######";
    EXPECT_EQ(blank_string(b, sizeof b, 3), 3);
    EXPECT_STREQ(b, "   ");
    EXPECT_EQ(blank_string(b, sizeof b, -2), 0);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(blank_string(nullptr, 8, 3), 0);
    char bc[6] = "#####";
    EXPECT_EQ(blank_string(bc, 4, 10), 3); // cut to the capacity
    EXPECT_EQ(std::string(bc, 6), std::string("   \0#\0", 6));

    char p1[] = "/data/cdu/deal.CDU";
    // Cuts behind the last separator and returns its place, p1 + 9 here. A colon counts as a
    // separator too; with none the text becomes empty and the result is null.
    char *sep = truncstr_fn2path(p1);
    EXPECT_STREQ(p1, "/data/cdu/");
    EXPECT_EQ(sep, p1 + 9);
    char p2[] = "C:deal.CDU";
    EXPECT_EQ(truncstr_fn2path(p2), p2 + 1);
    EXPECT_STREQ(p2, "C:");
    char p3[] = "deal.CDU";
    EXPECT_EQ(truncstr_fn2path(p3), nullptr);
    EXPECT_STREQ(p3, "");

    EXPECT_EQ(digitstr("0123"), 1);
    EXPECT_EQ(digitstr(""), 0);
    EXPECT_EQ(digitstr(nullptr), 0);
    EXPECT_EQ(digitstr("12a"), 0);
    // The two digit checks part ways on empty and null text: digitstr says 0, isdigit_str says 1.
    EXPECT_EQ(isdigit_str(""), 1);
    EXPECT_EQ(isdigit_str(nullptr), 1);
    EXPECT_EQ(isdigit_str("1 2"), 0);
    EXPECT_EQ(norvasys_safe_strlen(nullptr), 0);
    EXPECT_EQ(norvasys_safe_strlen("abc"), 3);
    EXPECT_EQ(generic_strlen("abcd"), 4);
}

TEST(StrEdit, TrimFloatDecimals)
{
    struct Row {
        const char *in;
        // n is how many characters to look at, 0 for the whole text. max is the most zeros the
        // limited form removes: 2.000 loses two with max 2 and three with max 9, and its point
        // stays, whereas the plain form drops the point too.
        int n, max;
        const char *plain, *limited;
    } rows[] = {
        {"1.500", 0, 2, "1.5", "1.5"},
        {"2.000", 0, 2, "2", "2.0"},
        {"2.000", 0, 0, "2", "2.000"},
        {"2.000", 0, 9, "2", "2."},
        {"100", 0, 2, "100", "100"}, // no decimal point: left alone
        {"3.10x", 4, 5, "3.1", "3.1"}, // only the first 4 characters
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        std::vector<char> a(r.in, r.in + strlen(r.in) + 1), b = a;
        trim_float_decimals(a.data(), r.n);
        trim_float_decimals_limited(b.data(), r.n, r.max);
        EXPECT_STREQ(a.data(), r.plain);
        EXPECT_STREQ(b.data(), r.limited);
    }
}

TEST(StrSearch, OffsetsCountedFromBothEnds)
{
    const char *t = "a.b.c";
    // Receives the number of occurrences the search met. Offset 0 is the first from the front and
    // -1 the last, so -2 is the first of the two dots, and -3 fails with a count of 2.
    int count = -1;
    EXPECT_EQ(norvasys_strstr_offset(t, ".", 0, -1, &count), t + 1);
    EXPECT_EQ(norvasys_strstr_offset(t, ".", 1, -1, &count), t + 3);
    EXPECT_EQ(norvasys_strstr_offset(t, ".", -1, -1, &count), t + 3);
    EXPECT_EQ(norvasys_strstr_offset(t, ".", -2, -1, &count), t + 1);
    EXPECT_EQ(norvasys_strstr_offset(t, ".", -3, -1, &count), nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(norvasys_strstr_offset(t, "x", -1, -1, &count), nullptr);
    EXPECT_EQ(count, 0);
    // An explicit needle length takes that many characters of the needle.
    EXPECT_EQ(norvasys_strstr_offset(t, ".bX", 0, 2, nullptr), t + 1);
    // Occurrences do not overlap.
    const char *a = "aaaa";
    // The search goes on behind a hit: in aaaa, aa is found at 0 and 2, in aaa at 0 alone, which
    // is why strstr_last gives b and not b + 1.
    EXPECT_EQ(norvasys_strstr_offset(a, "aa", 1, -1, nullptr), a + 2);
    EXPECT_EQ(norvasys_strstr_offset(a, "aa", 2, -1, nullptr), nullptr);
    const char *b = "aaa";
    EXPECT_EQ(strstr_last(b, "aa"), b);
    EXPECT_EQ(strstr_last(t, ""), t);
    EXPECT_EQ(strstr_last(t, "q"), nullptr);
    EXPECT_EQ(strstr_last((const char *)nullptr, "q"), nullptr);
}

// Collects tokens until norva_strtok returns null. Eight Z bytes behind the stated capacity show a
// write past it, and the stop after more than 20 tokens keeps a cursor that does not advance from
// looping for ever.
std::vector<std::string> tokens(const char *text, const char *delims, int skip, int cap = 64)
{
    std::vector<std::string> out;
    std::vector<char> tok((size_t)cap + 8, 'Z');
    const char *cursor = text;
    while (norva_strtok(&cursor, delims, tok.data(), cap, skip)) {
        out.push_back(tok.data());
        for (size_t i = (size_t)cap; i < tok.size(); i++) EXPECT_EQ(tok[i], 'Z') << "wrote past the capacity";
        if (out.size() > 20) break;
    }
    return out;
}

TEST(StrTokens, SkipFlagAndCapacity)
{
    using V = std::vector<std::string>;
    EXPECT_EQ(tokens("a,,b", ",", 0), (V{"a", "", "b"}));
    EXPECT_EQ(tokens("a,,b", ",", 1), (V{"a", "b"}));
    // Each call skips the one delimiter at its cursor, a leading one too.
    EXPECT_EQ(tokens(",a", ",", 0), (V{"a"}));
    EXPECT_EQ(tokens(",,a", ",", 0), (V{"", "a"}));
    EXPECT_EQ(tokens("a,", ",", 0), (V{"a", ""}));
    EXPECT_EQ(tokens("a,", ",", 1), (V{"a"}));
    EXPECT_EQ(tokens("", ",", 0), V{});
    // A token longer than the buffer is cut, terminator kept, nothing beyond.
    EXPECT_EQ(tokens("abcdefgh,ij", ",", 1, 4), (V{"abc", "ij"}));

    // The cursor is left on the delimiter that ends the token.
    const char *text = "ab cd";
    const char *cursor = text;
    char tok[8];
    ASSERT_NE(Strtok(&cursor, " ", tok, sizeof tok), nullptr);
    EXPECT_EQ(cursor, text + 2);
    char zero[1] = {'x'};
    EXPECT_EQ(norva_strtok(&cursor, " ", zero, 0, 1), nullptr);
    EXPECT_EQ(zero[0], 'x');
}

TEST(StrTokens, SplitTrimsAndLimits)
{
    int n = -1;
    // The limit 2 ends the split after x and y, so z is not returned. The vector is closed by a
    // null that n does not count.
    char **v = norvasys_split_string2(",", " x , y ,,z ", 2, &n, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(v[0], "x");
    EXPECT_STREQ(v[1], "y");
    EXPECT_EQ(v[2], nullptr);
    Norvasys_free_vector_of_strings(&v, n, nullptr);
    EXPECT_EQ(v, nullptr);

    v = norvasys_split_string2(" ,", "a\t, b", 10, &n, nullptr, nullptr);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(v[0], "a"); // trailing white space trimmed
    EXPECT_STREQ(v[1], "b");
    Norvasys_free_vector_of_strings(&v, n, nullptr);

    EXPECT_EQ(norvasys_split_string2(",", nullptr, 3, &n, nullptr, nullptr), nullptr);
    EXPECT_EQ(n, 0);
    // A limit of 0 still gives a vector, holding just the closing null, and it has to be freed; a
    // null text gives no vector.
    v = norvasys_split_string2(",", "a,b", 0, &n, nullptr, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(n, 0);
    EXPECT_EQ(v[0], nullptr);
    Norvasys_free_vector_of_strings(&v, n, nullptr);
}

TEST(StrNumbers, DecimalsAndTruncation)
{
    // The arguments are the least and the most decimals, then the value. 1.25 needs 2; a minimum
    // of 3 raises that to 3, and a maximum of 0 wins over a minimum of 4.
    EXPECT_EQ(float_decimals(0, 6, 1.25), 2);
    EXPECT_EQ(float_decimals(3, 6, 1.25), 3);
    EXPECT_EQ(float_decimals(0, 6, 2.0), 0);
    EXPECT_EQ(float_decimals(4, 0, 1.25), 0);
    EXPECT_EQ(float_decimals(0, 500, 0.5), 1); // beyond the bound of 100 decimals

    EXPECT_DOUBLE_EQ(truncdbl(2, 1.239), 1.23);
    // Cuts towards minus infinity, not towards zero, so -1.231 becomes -1.24.
    EXPECT_DOUBLE_EQ(truncdbl(2, -1.231), -1.24);
    EXPECT_DOUBLE_EQ(truncdbl(1, 1.27), 1.2);
    // A value that already has two decimals must not drop to 1.22 through binary rounding.
    EXPECT_DOUBLE_EQ(truncdbl(2, 1.23), 1.23);
    EXPECT_DOUBLE_EQ(truncdbl(0, 7.9), 7.0);
    // Beyond 2^53 adding 1 changes nothing: the value itself comes back.
    EXPECT_DOUBLE_EQ(truncdbl(2, 1e17), 1e17);
}

std::string gLastMsg;
// Keeps a copy, so the message can be read after the call has returned.
void record_errfcn(const char *msg) { gLastMsg = msg; }

TEST(StrArgs, MissingParameterAndArgumentError)
{
    char a0[] = "vaultchk", a1[] = "-cdi_path", a2[] = "/abs", a3[] = "rel";
    char *argv[] = {a0, a1, a2, a3, nullptr};
    /* Values: an absolute path, a relative one, a negative number, a lone
    ** dash; the next option word is a missing value. */
    char v0[] = "/home/norva/cmo_cdi", v1[] = "rel", v2[] = "-2", v3[] = "-", v4[] = "-cdu_path";
    struct {
        char *arg;
        int want;
    } rows[] = {{v0, 0}, {v1, 0}, {v2, 0}, {v3, 0}, {v4, 1}};
    for (auto &r : rows) {
        SCOPED_TRACE(r.arg);
        char *args[] = {a0, a1, r.arg, nullptr};
        gLastMsg.clear();
        EXPECT_EQ(norvasys_enuf_args(2, 3, args, "-cdi_path", nullptr, record_errfcn), r.want);
        EXPECT_EQ(gLastMsg, r.want ? "\n\nERROR: -cdi_path not followed by required parameter\n\n" : "");
    }
    gLastMsg.clear();
    EXPECT_EQ(norvasys_enuf_args(4, 4, argv, "-qa_fn", nullptr, record_errfcn), 1);
    EXPECT_EQ(gLastMsg, "\n\nERROR: -qa_fn not followed by required parameter\n\n");

    // With a handler passed in the call returns, so the test can look at the message. Index 3
    // quotes rel; index 4 lies past the last argument and gets the text in brackets instead.
    norvasys_arg_errexit("bad value", argv, 3, nullptr, record_errfcn);
    EXPECT_EQ(gLastMsg, "\n\nOAS ERROR:  bad value :\n         rel  (argument#3)\n\n");
    norvasys_arg_errexit("bad value", argv, 4, nullptr, record_errfcn);
    EXPECT_EQ(gLastMsg, "\n\nOAS ERROR:  bad value :\n         (not enough arguments)  (argument#4)\n\n");
}

TEST(Strv, GrowsByDoublingPlusStep)
{
    STRV *v = norvasys_strv_init(0, nullptr);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->strv_n, 0);
    EXPECT_EQ(v->strv_max, 0);
    EXPECT_EQ(v->strv_grow, 20);
    static const char *names[141];
    // Sized at once, so the c_str pointers handed to the vector stay valid. 141 entries go past
    // the capacity of 140, which brings out the growth to 300.
    std::vector<std::string> store(141);
    std::vector<int> caps;
    for (int i = 0; i < 141; i++) {
        store[i] = "s" + std::to_string(i);
        names[i] = store[i].c_str();
        EXPECT_EQ(norvasys_strv_add(v, names[i], nullptr), i + 1);
        if (caps.empty() || caps.back() != v->strv_max) caps.push_back(v->strv_max);
        EXPECT_EQ(v->strv_v[v->strv_n], nullptr); // the slot past the count stays NULL
    }
    // 0 -> 2*0+20 -> 2*20+20 -> 2*60+20 -> 2*140+20
    EXPECT_EQ(caps, (std::vector<int>{20, 60, 140, 300}));
    EXPECT_EQ(v->strv_v[0], names[0]); // pointers, not copies

    std::string equal = "s5";
    // The third argument picks the match: 1 compares pointers, 0 compares text. The result is the
    // stored pointer, and later entries move up by one.
    EXPECT_EQ(norvasys_strv_remove(v, equal.c_str(), 1, nullptr), nullptr); // not the same pointer
    EXPECT_EQ(norvasys_strv_remove(v, equal.c_str(), 0, nullptr), names[5]);
    EXPECT_EQ(v->strv_n, 140);
    EXPECT_EQ(v->strv_v[5], names[6]);
    EXPECT_EQ(norvasys_strv_remove(v, names[7], 1, nullptr), names[7]);
    EXPECT_EQ(norvasys_strv_remove(v, nullptr, 0, nullptr), nullptr);
    norvasys_strv_free(&v, nullptr);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(norvasys_strv_add(nullptr, "x", nullptr), -1);

    STRV *neg = norvasys_strv_init(-5, nullptr);
    ASSERT_NE(neg, nullptr);
    EXPECT_EQ(neg->strv_max, 0);
    EXPECT_EQ(norvasys_strv_remove(neg, "x", 0, nullptr), nullptr); // empty vector
    norvasys_strv_free(&neg, nullptr);
}

TEST(Strv, FreeWithStringsAndAppendLists)
{
    {
        // The strings held (a NULL one skipped), the slots and the vector are
        // all released: nothing stays outstanding.
        testsupport::CountdownAlloc cd;
        STRV *v = norvasys_strv_init(1, nullptr);
        norvasys_strv_add(v, norvasys_cpymalloc("one", nullptr, nullptr), nullptr);
        norvasys_strv_add(v, nullptr, nullptr);
        norvasys_strv_add(v, norvasys_cpymalloc("three", nullptr, nullptr), nullptr);
        EXPECT_EQ(v->strv_n, 3);
        EXPECT_EQ(cd.outstanding(), 4); // vector, slot array (grown once), two strings
        norvasys_strv_free_str(&v, nullptr);
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(cd.outstanding(), 0);

        // Without _str the strings stay with their owner.
        char *keep = norvasys_cpymalloc("kept", nullptr, nullptr);
        v = norvasys_strv_init(0, nullptr);
        norvasys_strv_add(v, keep, nullptr);
        norvasys_strv_free(&v, nullptr);
        EXPECT_EQ(v, nullptr);
        EXPECT_EQ(cd.outstanding(), 1);
        EXPECT_STREQ(keep, "kept");
        // Five bytes: the four letters and the terminator. The vector did not own the string, so
        // the test frees it.
        norvasys_free(keep, 5, nullptr, nullptr);
        EXPECT_EQ(cd.outstanding(), 0);
    }

    char x[] = "x", y[] = "y", z[] = "z";
    char *a[] = {x, y, nullptr};
    char *b[] = {z, nullptr};
    // The new array holds the same pointers, not copies of the strings, so it alone is freed:
    // three entries and the closing null make 4 slots.
    char **ab = norvasys_append_strvect(a, b, nullptr);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(ab[0], x);
    EXPECT_EQ(ab[1], y);
    EXPECT_EQ(ab[2], z);
    EXPECT_EQ(ab[3], nullptr);
    norvasys_free(ab, 4 * sizeof(char *), nullptr, nullptr);
    char **none = norvasys_append_strvect(nullptr, nullptr, nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none[0], nullptr);
    norvasys_free(none, sizeof(char *), nullptr, nullptr);
}

} // namespace
