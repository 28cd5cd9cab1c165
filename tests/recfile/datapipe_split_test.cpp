// Splitting a record file by the value of an expression: numeric and text
// values, and the refusal of values that would name files outside the
// output directory.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "recfile/datapipe.h"
#include "recfile/datapipe_ops.h"
#include "support/tempdir.h"
#include "tests/recfile/dp_test_util.h"

using namespace dptest;
using testsupport::TempDir;

namespace {

// A successful stat means the path names something, a directory as well as a file. Any failure
// counts as absent.
bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The values of field fld of every record of a file with its header inside.
std::vector<std::string> ids_of(const std::string &path, const char *fld)
{
    Msgs msgs;
    std::vector<std::string> v;
    DATAPIPE *dpp = open_hdr(path, &msgs);
    // A file that cannot be opened gives a one-element list holding the message, so a comparison
    // with expected ids fails and shows the reason, where an empty list would look like a file
    // without records.
    if (!dpp) return {"<cannot open: " + msgs.last() + ">"};
    int k = dp_fldname_to_fldno(dpp, fld);
    while (dp_read_datapipe(dpp) == DP_READ_OK) v.push_back(str_of(dpp, k));
    dp_close_datapipe(&dpp);
    return v;
}

class DatapipeSplit : public RecfileTest {};

// A record under this header is 4 + 6 + 3 = 13 characters. The tests append their record lines
// directly after =END, so the padding inside each line has to match these widths.
const char *const kGroups = "=END_WITH_NEWLINE\n=FORMAT\n SNAME LENGTH REPTYPE\n ID         4 CHAR\n GRP        6 CHAR\n"
                            " N          3 INT\n=END\n";

TEST_F(DatapipeSplit, ByANumberAndByAText)
{
    TempDir tmp;
    Msgs msgs;
    std::string src = fixture("ops/pools_u.dat");
    DATAPIPE *dpp = open_hdr(src, &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    // KEY is 3, -, 1, 3, 2, - for U001 .. U006; an empty key goes to ".0".
    std::string base = tmp / "bykey";
    // The added 0.7 shows that the fraction is dropped, not rounded: KEY 3 gives 3.7 and goes to
    // ".3". A record without a key takes the ELSE branch, and its 0 names ".0".
    ASSERT_EQ(dp_split_datafile(dpp, base.c_str(), "IF FLDEXIST(\"KEY\") THEN FLDVAL(\"KEY\") + 0.7 ELSE 0"), 0) << msgs.last();
    std::map<std::string, std::vector<std::string>> want = {
        {".0", {"U002", "U006"}}, {".1", {"U003"}}, {".2", {"U005"}}, {".3", {"U001", "U004"}}};
    for (auto &w : want) EXPECT_EQ(ids_of(base + w.first, "ID"), w.second) << w.first;
    // Rounding 3.7 would have made this file.
    EXPECT_FALSE(exists(base + ".4"));
    dp_close_datapipe(&dpp);

    // A text names its file in upper case: "east" and "East" share one.
    tmp.write("g.dat", std::string(kGroups) + "G001east    1\nG002west    2\nG003East    3\n");
    dpp = open_hdr(tmp / "g.dat", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    base = tmp / "bygrp";
    ASSERT_EQ(dp_split_datafile(dpp, base.c_str(), "FLDVAL(\"GRP\")"), 0) << msgs.last();
    EXPECT_EQ(ids_of(base + ".EAST", "ID"), (std::vector<std::string>{"G001", "G003"}));
    EXPECT_EQ(ids_of(base + ".WEST", "ID"), (std::vector<std::string>{"G002"}));
    dp_close_datapipe(&dpp);
}

TEST_F(DatapipeSplit, ValuesThatLeaveTheDirectoryAreRefused)
{
    TempDir tmp;
    struct Case {
        const char *value;
        bool ok;
    } cases[] = {{"../x", false}, {"sub/x", false}, {"sub\\x", false}, {"..", false}, {"a..b", false},
                 {".x", true},    {"a.b", true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.value);
        std::string line = std::string("G001") + c.value;
        // ID and GRP take 4 + 6 = 10 characters. Padding to that width keeps the "  2" that
        // follows in the columns of N, whatever the length of the value.
        line.resize(10, ' ');
        // A harmless record comes first, so that a refusal happens at record 2 with one output
        // already begun.
        tmp.write("g.dat", std::string(kGroups) + "G000ok      1\n" + line + "  2\n");
        Msgs msgs;
        DATAPIPE *dpp = open_hdr(tmp / "g.dat", &msgs);
        ASSERT_NE(dpp, nullptr) << msgs.last();
        // The base lies one directory below the temporary one, so the checks on tmp further down
        // look at the parent of the output directory.
        std::string base = tmp / "out/p";
        int rc = dp_split_datafile(dpp, base.c_str(), "FLDVAL(\"GRP\")");
        dp_close_datapipe(&dpp);
        std::string up = c.value;
        // The value is upper-cased before it is used, so both the file name and the message are
        // expected in upper case. The cast matters because toupper is undefined for a negative
        // char.
        for (char &ch : up) ch = (char)toupper((unsigned char)ch);
        if (c.ok) {
            EXPECT_EQ(rc, 0) << msgs.last();
            // It is the value that is judged, not the finished name: ".x" is accepted and yields
            // "p..X", while "a..b" is refused although it has no separator.
            EXPECT_EQ(ids_of(base + "." + up, "ID"), (std::vector<std::string>{"G001"}));
        } else {
            EXPECT_EQ(rc, 1);
            EXPECT_EQ(msgs.last(), "ERROR: DP_SPLIT_DATAFILE: split value \"" + up +
                                       "\" of 2th record not allowed in a file name");
            // The record before it was written; nothing went elsewhere.
            EXPECT_EQ(ids_of(base + ".OK", "ID"), (std::vector<std::string>{"G000"}));
            EXPECT_FALSE(exists(tmp / "X"));
            EXPECT_FALSE(exists(tmp / "x"));
            EXPECT_FALSE(exists(tmp / "out/p.SUB"));
        }
    }
}

TEST_F(DatapipeSplit, BadExpressionsAndEmptyValues)
{
    TempDir tmp;
    // The second record has six blanks as its GRP.
    tmp.write("g.dat", std::string(kGroups) + "G001east    1\nG002        2\n");
    Msgs msgs;
    DATAPIPE *dpp = open_hdr(tmp / "g.dat", &msgs);
    ASSERT_NE(dpp, nullptr) << msgs.last();
    std::string base = tmp / "p";
    EXPECT_EQ(dp_split_datafile(dpp, base.c_str(), nullptr), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_SPLIT_DATAFILE: null split_expr");
    // The closing parenthesis is missing. Just the start of the message is compared, because the
    // parser's own words follow it.
    EXPECT_EQ(dp_split_datafile(dpp, base.c_str(), "FLDVAL(\"GRP\""), 1);
    EXPECT_EQ(msgs.last().rfind("ERROR: DP_SPLIT_DATAFILE: bad split_expr: ", 0), 0u) << msgs.last();
    // An empty GRP makes the value NA: no file can be named by it.
    EXPECT_EQ(dp_split_datafile(dpp, base.c_str(), "FLDVAL(\"GRP\")"), 1);
    EXPECT_EQ(msgs.last(), "ERROR: DP_SPLIT_DATAFILE: no split value for 2th record");
    dp_close_datapipe(&dpp);
}

} // namespace
