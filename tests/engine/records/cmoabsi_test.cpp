// ABS summary records and the item table: lookups by type and entity, the
// per-type order, value-less records, ABSSUMID.IDL (tests/data/abssum/
// abssumid.idl, written by make_abssumid.py) in and out of QA mode, the
// applicability columns, and names that outlive a reload of the table.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/records/cmoabsi.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmorelease.h"
#include "support/deal_record.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "sys/commutil_mem.h"

using testsupport::OneRecordDeal;

namespace {

const std::string kTable = testsupport::slurp(TEST_DATA_DIR "/abssum/abssumid.idl");

// The table's format header and its rows.
std::string header_of(const std::string &text) { return text.substr(0, text.find("=END\n") + 5); }
// Splits what follows the header into lines. The header ends at =END directly followed by a
// newline, so the =END_WITH_NEWLINE line above it does not count as its end. getline drops the
// newline and it is put back here, so header_of(text) + join(rows_of(text)) is a whole table
// again, and a test can alter, drop or swap single rows in between.
std::vector<std::string> rows_of(const std::string &text)
{
    std::vector<std::string> rows;
    std::istringstream in(text.substr(header_of(text).size()));
    for (std::string line; std::getline(in, line);) rows.push_back(line + "\n");
    return rows;
}
std::string join(const std::vector<std::string> &rows)
{
    std::string s;
    for (const std::string &r : rows) s += r;
    return s;
}

// Lists USA and CAN only, so a row naming another code, such as XYZ in the QA test, fails the
// country lookup.
const char *const kCountries = "! Country codes of the QA check.\n=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n"
                               " SNAME_______ SPOSMARK EPOSMARK LENGTH REPTYPE_\n"
                               " COUNTRY_CODE \"\"       \"|\"          10 CHAR\n=END\nUSA\nCAN\n";

// A deal whose CDI directory is a temporary one holding the given table.
struct TableDeal : OneRecordDeal {
    testsupport::TempDir dir;
    QELMMISC_ALTEROPT alto{};
    // An empty table string means that no abssumid.idl is written at all, which is how a test gets
    // the built-in names. The country file is written in either case.
    explicit TableDeal(const std::string &table, int level = 0) : OneRecordDeal("", level)
    {
        if (!table.empty()) dir.write("abssumid.idl", table);
        dir.write("country.idl", kCountries);
        // The directory needs its closing slash, because the loader puts the file name straight
        // after it; fname() builds the same path for comparing messages.
        cmop->cmo_cdi_dir = norvasys_cpymalloc((dir.path() + "/").c_str(), &cmop->cmo_sys, nullptr);
        cm_setup_group(cmop, 0);
    }
    // alto is a member of this struct and is destroyed before the base class tears the deal down,
    // so the deal must not keep a pointer to it.
    ~TableDeal() { cmop->cmo_alteroptp = nullptr; }
    // Value-less records are made while the table loads.
    void keep_valueless()
    {
        // Call this before load(). The option has to be in place when the table is read, and the
        // per-type lists have to exist by then, since adding a record without them is an internal
        // error.
        alto.alto_keep_valueless_abs_summary_infos = 1;
        cmop->cmo_alteroptp = &alto;
        cm_alloc_v_absi_refs(cmop);
    }
    // Returns 0 when the load runs through and nonzero when it raises an error, whose text msg()
    // then holds. Messages that do not stop the load leave the result at 0 and are seen through
    // collect().
    int load(int qa = 0) { return trapped([&] { cm_load_abssumid_idl(nullptr, cmop, qa); }); }
    CMOENV *env() const { return cmop->cmo_cmoenvp; }
    const ABSSUMID_IDL &entry(int t) const { return static_cast<ABSSUMID_IDL *>(env()->cmoenv_abssumidp)[t]; }
    std::string fname() const { return dir.path() + "/ABSSUMID.IDL"; } // as the loader names it
};

// A missing file is reported once but does not stop the load: the table is filled with 343
// built-in entries, types 0 to 342.
TEST(AbsSummaryTable, WithoutTheFileTheBuiltInNames)
{
    TableDeal deal("", 12);
    deal.collect();
    ASSERT_EQ(deal.load(), 0);
    ASSERT_EQ(deal.messages.size(), 1u);
    // rfind with position 0 matches only at the start, so this is a prefix test and the path after
    // the quote is left open.
    EXPECT_EQ(deal.messages[0].rfind("Missing or bad file: \"", 0), 0u) << deal.messages[0];
    ASSERT_EQ(deal.env()->cmoenv_n_abssumid, 343);
    EXPECT_STREQ(deal.entry(0).abssumid_name, "1MO_GROSS_PORT_YLD");
    EXPECT_STREQ(deal.entry(342).abssumid_name, "1MO_BEGINNING_BALANCE");
    // A built-in entry has one blank as its full name and datatype 0, while the applicability is
    // known. The written table in the next test gives the same type 34 a real full name and
    // datatype 4.
    EXPECT_STREQ(deal.entry(34).abssumid_fullname, " ");
    EXPECT_EQ(deal.entry(34).abssumid_datatype, 0);
    EXPECT_EQ(deal.entry(34).abssumid_applicable_to, ABSI_APPLY_GROUP);
    EXPECT_EQ(deal.entry(17).abssumid_applicable_to, ABSI_APPLY_CLASS);
    EXPECT_EQ(deal.entry(342).abssumid_applicable_to, ABSI_APPLY_TRANCHE);
    int groups = 0;
    for (int t = 0; t < 343; t++) groups += deal.entry(t).abssumid_applicable_to == ABSI_APPLY_GROUP;
    EXPECT_EQ(groups, 277);
    EXPECT_EQ(cm_abssumid_type(deal.cmop, "1MO_CPR"), 34);
    EXPECT_EQ(cm_abssumid_type(deal.cmop, "NO_SUCH_ITEM"), -1);
    // Loaded once: a second call changes nothing.
    ASSERT_EQ(deal.load(), 0);
    EXPECT_EQ(deal.env()->cmoenv_n_abssumid, 343);
}

TEST(AbsSummaryTable, TheWrittenTablePassesQaMode)
{
    TableDeal deal(kTable);
    ASSERT_EQ(deal.load(1), 0) << deal.msg();
    ASSERT_EQ(deal.env()->cmoenv_n_abssumid, 343);
    EXPECT_STREQ(deal.entry(34).abssumid_fullname, "Item 1MO_CPR");
    EXPECT_EQ(deal.entry(34).abssumid_datatype, 4); // PERCENT
    EXPECT_EQ(deal.entry(128).abssumid_applicable_to, ABSI_APPLY_TRIGGER);
}

TEST(AbsSummaryTable, QaModeCountsAndNames)
{
    std::vector<std::string> rows = rows_of(kTable);
    ASSERT_EQ(rows.size(), 343u);
    const std::string head = header_of(kTable);
    // Without the last row the types end at 341, one short of the 343 that QA mode demands.
    std::vector<std::string> r342(rows.begin(), rows.end() - 1);
    // Adds types 343 to 750 to the full table, 751 rows in all: still below the limit of 800, but
    // close enough for QA mode to refuse it.
    std::vector<std::string> r751 = rows;
    for (int t = 343; t < 751; t++)
        r751.push_back(std::to_string(t) + "|GROUP|PERCENT|EXTRA_" + std::to_string(t) + "|Extra|PRIVATE| | \n");
    std::vector<std::string> renamed = rows;
    // The row keeps its number 5 and its place, so the count and the sequence are right and only
    // the name differs from the built-in one.
    renamed[5] = "5|TRANCHE|PERCENT|1MO_KUPON|Item|PRIVATE| | \n";
    struct Row {
        const char *what;
        std::vector<std::string> *rows;
        int qa;
        std::string msg; // "%s" stands for the file name
    } cases[] = {
        {"342 rows", &r342, 1,
         "Number of elements 342 in file %s is smaller than QELMABSI_N_TYPES_DEFINED 343 value in subs"},
        {"751 rows", &r751, 1,
         "Number of elements 751 in file %s approaching max supported number QELMABSI_N_TYPES= 800. Need to increase "
         "QELMABSI_N_TYPES in subs"},
        {"751 rows outside QA mode", &r751, 0, ""},
        {"a renamed row", &renamed, 1,
         "For element 5 name \"1MO_KUPON\" should match hardcoded in subs name \"1MO_COUPON\" in file \"%s\" "},
    };
    for (const Row &c : cases) {
        SCOPED_TRACE(c.what);
        TableDeal deal(head + join(*c.rows));
        const int jump = deal.load(c.qa);
        std::string expect = c.msg;
        if (const size_t at = expect.find("%s"); at != std::string::npos) expect.replace(at, 2, deal.fname());
        // An empty message marks a case that must load. The 751 rows show that the nearness to the
        // limit matters in QA mode only.
        if (expect.empty()) {
            EXPECT_EQ(jump, 0) << deal.msg();
            EXPECT_EQ(deal.env()->cmoenv_n_abssumid, (int)c.rows->size());
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), expect);
        }
    }
    // Rows out of sequence in QA mode.
    std::vector<std::string> swapped = rows;
    // Number and name move together, so the numbers run 0, 1, 2, 4, 3, 5 while the count stays at
    // 343.
    std::swap(swapped[3], swapped[4]);
    TableDeal deal(head + join(swapped));
    EXPECT_NE(deal.load(1), 0);
    EXPECT_EQ(deal.msg(), "Rows in \"" + deal.fname() + "\" should have continuously increasing numbers ");
}

TEST(AbsSummaryTable, RowsFrom800OnAreDroppedAfterTheMessage)
{
    // 40,000 rows: past the range of a 16-bit count.
    std::string text = header_of(kTable);
    // Held in a signed 16-bit count, 40,000 would turn into -25,536, which is below 800 and would
    // slip past the limit.
    for (int t = 0; t < 40000; t++) text += std::to_string(t) + "|GROUP|PERCENT|N" + std::to_string(t) + "|F| | | \n";
    TableDeal deal(text, 1);
    deal.collect();
    ASSERT_EQ(deal.load(), 0);
    // One message covers all 39,200 dropped rows; it is not repeated for them.
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "Number of elements in file " + deal.fname() +
                                    " exceeds max supported number QELMABSI_N_TYPES= 800");
    EXPECT_EQ(deal.env()->cmoenv_n_abssumid, 800);
    // N799 is the last row kept and N800 the first one dropped, which pins the limit from both
    // sides.
    EXPECT_EQ(cm_abssumid_type(deal.cmop, "N799"), 799);
    EXPECT_EQ(cm_abssumid_type(deal.cmop, "N800"), -1);
}

TEST(AbsSummaryTable, UnknownWordsOfARow)
{
    const std::string head = header_of(kTable);
    // The words are case-sensitive, so "group" and "percent" are both unknown. Two rows are enough
    // here because the minimum of 343 is checked in QA mode only.
    TableDeal deal(head + "0|group|PERCENT|A_ITEM|A| | | \n1|GROUP|percent|B_ITEM|B| | | \n", 10);
    deal.collect();
    ASSERT_EQ(deal.load(), 0);
    ASSERT_EQ(deal.messages.size(), 2u);
    EXPECT_EQ(deal.messages[0],
              "Incorrect \"Applicable to\" field \"group\" for type #0 A_ITEM in file \"" + deal.fname() + "\" ");
    EXPECT_EQ(deal.messages[1], "Incorrect datatype \"percent\" for type #1 B_ITEM in file \"" + deal.fname() + "\" ");
    // A row with an unknown word is kept and gets a fallback: TRANCHE for the applicability, 0 for
    // the datatype.
    EXPECT_EQ(deal.entry(0).abssumid_applicable_to, ABSI_APPLY_TRANCHE);
    EXPECT_EQ(deal.entry(1).abssumid_datatype, 0);
}

TEST(AbsSummaryTable, AMissingColumnLeavesTheHashAndAnEmptyTable)
{
    // The format describes APPLICABLE_TO and ABS_NAME but has no DATATYPE column.
    const std::string text = "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME_______________ SPOSMARK EPOSMARK LENGTH "
                             "REPTYPE\n APPLICABLE_TO        \"\"       \"|\"          20 CHAR\n ABS_NAME             "
                             "\"|\"      \"|\"          40 CHAR\n=END\nGROUP|1MO_CPR\n";
    TableDeal deal(text, 1);
    deal.collect();
    ASSERT_EQ(deal.load(), 0);
    ASSERT_EQ(deal.messages.size(), 1u);
    EXPECT_EQ(deal.messages[0], "Missing field \"DATATYPE\" in file \"" + deal.fname() + "\"");
    EXPECT_EQ(deal.env()->cmoenv_n_abssumid, 0);
    EXPECT_NE(deal.env()->cmoenv_abssumid_hashp, nullptr);
    // The file does have a row for 1MO_CPR, so -1 shows that its rows were not taken, and that the
    // built-in names do not step in as they do when the file is missing.
    EXPECT_EQ(cm_abssumid_type(deal.cmop, "1MO_CPR"), -1);
}

TEST(AbsSummaryApplicability, DealTypesMarketCategoriesAndCountries)
{
    // Rows: type 0 for PRIVATE deals; 1 for the market category
    // STUDENTLOANS (a whole-loan deal's primary asset key); 2 for PRIVATE deals in the USA ("include usa", lower case);
    // 3 for PRIVATE deals but not in the USA; 4 for no deal type but also US
    // deals; 5 lower-case dealtype.
    const std::string head = header_of(kTable);
    // Type 6 lists two deal types, parted by a comma, and is limited to Canada. Case is ignored in
    // the country column, so "include usa" works, but not in the deal type column: type 5 with
    // "private" applies in none of the cases.
    const std::string rows = "0|GROUP|PERCENT|R0|F|PRIVATE| | \n"
                             "1|GROUP|PERCENT|R1|F|AGENCY|STUDENTLOANS| \n"
                             "2|GROUP|PERCENT|R2|F|PRIVATE| |include usa\n"
                             "3|GROUP|PERCENT|R3|F|PRIVATE| |EXCLUDE USA\n"
                             "4|GROUP|PERCENT|R4|F|AGENCY| |ADDL USA\n"
                             "5|GROUP|PERCENT|R5|F|private| | \n"
                             "6|GROUP|PERCENT|R6|F|WL,PRIVATE| |INCLUDE CAN\n";
    struct Row {
        int category, assetkey;
        const char *country;
        std::vector<int> applies;
    } cases[] = {
        {1, 1, nullptr, {0, 2, 4}},     // PRIVATE (of asset key CREDITCARD), a US deal: no country code
        {1, 1, "CAN", {0, 3, 6}},       // the same, Canadian
        {1, 7, nullptr, {0, 2, 4}},     // PRIVATE of asset key STUDENTLOANS: its market category is PRIVATE
        {2, 7, nullptr, {1, 4}},        // whole loans of asset key STUDENTLOANS
        {2, 0, nullptr, {4}},           // whole loans of asset key WL: WL only matches with country CAN
    };
    for (const Row &c : cases) {
        SCOPED_TRACE(c.category * 100 + c.assetkey);
        TableDeal deal(head + rows);
        deal.cmop->cmo_category = (unsigned char)c.category;
        deal.cmop->cmo_assetback_type = (unsigned char)c.assetkey;
        if (c.country) deal.cmop->cmo_country_code = norvasys_cpymalloc(c.country, &deal.cmop->cmo_sys, nullptr);
        // Category, asset key and country have to be set before the load, because the load
        // compares the rows with them while it makes the value-less records.
        deal.keep_valueless();
        ASSERT_EQ(deal.load(), 0) << deal.msg();
        std::vector<int> got;
        // A record at deal level (entity -1) means that the type applies to this deal. The last
        // argument is 0 since these records have no value. For the first case, type 3 drops out as
        // the USA is excluded, and type 4 comes in through ADDL USA although its deal type is
        // AGENCY.
        for (int t = 0; t < 7; t++)
            if (cm_find_abs_summary_info(deal.cmop, nullptr, t, -1, 0)) got.push_back(t);
        EXPECT_EQ(got, c.applies);
    }
}

TEST(AbsSummaryApplicability, QaModeValidatesTheWords)
{
    const std::string head = header_of(kTable);
    std::vector<std::string> rows = rows_of(kTable);
    struct Row {
        std::string row0;
        std::string msg;
    } cases[] = {
        {"0|GROUP|PERCENT|1MO_GROSS_PORT_YLD|F|PRIVATE,BOGUS| | \n",
         "Incorrect dealtype \"BOGUS\" for 1MO_GROSS_PORT_YLD in file \"%s\" "},
        {"0|GROUP|PERCENT|1MO_GROSS_PORT_YLD|F|PRIVATE| |ONLY USA\n",
         "Incorrect first keyword in COUNTRIES column \"ONLY USA\" for 1MO_GROSS_PORT_YLD in file \"%s\" "},
        {"0|GROUP|PERCENT|1MO_GROSS_PORT_YLD|F|PRIVATE| |INCLUDE XYZ\n",
         "Can't find field \"COUNTRY_CODE\" = \"XYZ\" in file:  \"%c\""},
    };
    for (const Row &c : cases) {
        SCOPED_TRACE(c.row0);
        std::vector<std::string> r = rows;
        // Row 0 keeps its number and name, so the count, sequence and name checks still hold and
        // the bad word is what stops the load.
        r[0] = c.row0;
        TableDeal deal(head + join(r), 10);
        EXPECT_NE(deal.load(1), 0);
        std::string expect = c.msg;
        if (size_t at = expect.find("%s"); at != std::string::npos) expect.replace(at, 2, deal.fname());
        // An unknown country is reported against the country file, not the item table, hence the
        // second placeholder.
        if (size_t at = expect.find("%c"); at != std::string::npos) expect.replace(at, 2, deal.dir.path() + "/COUNTRY.IDL");
        EXPECT_EQ(deal.msg(), expect);
    }
    // 80 dealtype words pass, 81 are too many.
    for (int n : {80, 81}) {
        std::string words;
        // The words are parted by blanks here and by a comma in the rows above; both work.
        // Repeated words are counted one by one, so the same word 81 times exceeds the limit of
        // 80.
        for (int i = 0; i < n; i++) words += "PRIVATE ";
        std::vector<std::string> r = rows;
        r[0] = "0|GROUP|PERCENT|1MO_GROSS_PORT_YLD|F|" + words + "| | \n";
        TableDeal deal(head + join(r));
        const int jump = deal.load(1);
        if (n == 80) {
            EXPECT_EQ(jump, 0) << deal.msg();
        } else {
            EXPECT_NE(jump, 0);
            EXPECT_EQ(deal.msg(), "Exceed max allowed number of DEALTYPES=80 for 1MO_GROSS_PORT_YLD in file \"" +
                                      deal.fname() + "\" ");
        }
    }
}

// A deal of one environment whose records borrow item names.
struct AbsDeal : OneRecordDeal {
    // The lists are allocated after the load, unlike in keep_valueless(), so they start out empty
    // and hold just the records a test adds.
    AbsDeal() : OneRecordDeal("")
    {
        cm_setup_group(cmop, 0);
        cm_load_abssumid_idl(nullptr, cmop, 0);
        cm_alloc_v_absi_refs(cmop);
    }
};

TEST(AbsSummaryRecords, EntityMatching)
{
    AbsDeal deal;
    ABS_SUMMARY_INFO *grp = cmo_add_absi_link(deal.cmop, ABSI_1MO_CPR, -1, 0, nullptr, nullptr); // a GROUP item
    ABS_SUMMARY_INFO *trn = cmo_add_absi_link(deal.cmop, 5, -3, 0, nullptr, nullptr);            // 1MO_COUPON, TRANCHE
    // For a GROUP item, entity -1 and group 0 both stand for the whole deal, so the record stored
    // under -1 is found by either number, but not by group 1.
    EXPECT_EQ(cm_find_abs_summary_info(deal.cmop, nullptr, ABSI_1MO_CPR, 0, 0), grp);
    EXPECT_EQ(cm_find_abs_summary_info(deal.cmop, nullptr, ABSI_1MO_CPR, -1, 0), grp);
    EXPECT_EQ(cm_find_abs_summary_info(deal.cmop, nullptr, ABSI_1MO_CPR, 1, 0), nullptr);
    // For a TRANCHE item a search for -1 also accepts the record stored under -3. Entity 0 does
    // not stand for -1 here, as it does for groups.
    EXPECT_EQ(cm_find_abs_summary_info(deal.cmop, nullptr, 5, -1, 0), trn);
    EXPECT_EQ(cm_find_abs_summary_info(deal.cmop, nullptr, 5, 0, 0), nullptr);
    // need_value: the first candidate decides, even with a later valued one.
    ABS_SUMMARY_INFO *later = cmo_add_absi_link(deal.cmop, 5, -1, 0, nullptr, nullptr);
    // The list is in entity order, so trn at -3 stands before this record at -1. The search
    // settles on trn, finds no value there and returns null instead of going on to this one.
    later->absi_has_value = 1;
    EXPECT_EQ(cm_find_abs_summary_info(deal.cmop, nullptr, 5, -1, 1), nullptr);
    EXPECT_STREQ(grp->absi_name, "1MO_CPR");
    EXPECT_EQ(grp->absi_unset, -999);
    EXPECT_EQ(grp->absi_trancheno_type, ABSI_APPLY_GROUP);
}

TEST(AbsSummaryRecords, PerTypeListsAreInEntityOrder)
{
    AbsDeal deal;
    std::vector<ABS_SUMMARY_INFO *> made;
    for (int e : {5, 2, 5, 3}) made.push_back(cmo_add_absi_link(deal.cmop, ABSI_1MO_CDR, e, 0, nullptr, nullptr));
    std::vector<ABS_SUMMARY_INFO *> order;
    for (ABSI_LINK *lp = deal.cmop->cmo_v_absi_refs[ABSI_1MO_CDR]; lp; lp = lp->absil_next)
        order.push_back(lp->absil_absip);
    // Entities 5, 2, 5, 3 come out as 2, 3, 5, 5. The two records for entity 5 stay in the order
    // they were added: made[0] before made[2].
    EXPECT_EQ(order, (std::vector<ABS_SUMMARY_INFO *>{made[1], made[3], made[0], made[2]}));
}

TEST(AbsSummaryRecords, AddingWithoutListsAndAfterTheBuild)
{
    OneRecordDeal bare("");
    // Before the build is marked as done, a record has to go into its per-type list, so adding one
    // without the lists raises an error.
    EXPECT_NE(bare.trapped([&] { cmo_add_absi_link(bare.cmop, 3, -1, 0, nullptr, nullptr); }), 0);
    EXPECT_EQ(bare.msg(), "CMO_ADD_ABSI_LINK: internal error cmo_v_absi_refs == NULL");
    // After the build, records go to the added chain, the tail of the flat list.
    bare.cmop->cmo_abs_summary_info_built = 1;
    // Type 900 lies above the table's limit of 800 and is still accepted, because the added chain
    // is not indexed by type.
    ABS_SUMMARY_INFO *a = cmo_add_absi_link(bare.cmop, 900, -1, 0, nullptr, nullptr);
    ABS_SUMMARY_INFO *b = cmo_add_absi_link(bare.cmop, 3, -1, 0, nullptr, "OTHERDEAL");
    EXPECT_EQ(bare.cmop->cmo_abs_summary_info, a);
    EXPECT_EQ(a->absi_next, b);
    EXPECT_STREQ(b->absi_text, "OTHERDEAL");
    EXPECT_EQ(a->absi_name, nullptr); // beyond the (unloaded) table
    EXPECT_EQ(a->absi_unset, 0);
    // The per-type lists were never allocated for this deal, so the search has to get to the
    // record through the flat list.
    EXPECT_EQ(cm_find_abs_summary_info(bare.cmop, nullptr, 900, -1, 0), a);
}

TEST(AbsSummaryRecords, ValuelessRecordsByEntityKind)
{
    AbsDeal deal;
    // With group 0 from the constructor the deal now has groups 0, 1 and 3, and a gap at 2.
    cm_setup_group(deal.cmop, 1);
    cm_setup_group(deal.cmop, 3);
    cm_add_all_valueless_absi_for_abstype(nullptr, deal.cmop, ABSI_1MO_CPR); // GROUP
    std::vector<int> ents;
    for (ABSI_LINK *lp = deal.cmop->cmo_v_absi_refs[ABSI_1MO_CPR]; lp; lp = lp->absil_next) {
        ents.push_back(lp->absil_absip->absi_entity);
        EXPECT_EQ(lp->absil_absip->absi_footnote_method, -2);
    }
    // One record per group that exists: group 0 is stored as the deal level -1, and the gap at 2
    // gets none.
    EXPECT_EQ(ents, (std::vector<int>{-1, 1, 3}));
    cm_add_all_valueless_absi_for_abstype(nullptr, deal.cmop, 29);  // CREDIT: the deal has none
    cm_add_all_valueless_absi_for_abstype(nullptr, deal.cmop, 217); // FOREX: the deal level only
    EXPECT_EQ(deal.cmop->cmo_v_absi_refs[29], nullptr);
    ASSERT_NE(deal.cmop->cmo_v_absi_refs[217], nullptr);
    EXPECT_EQ(deal.cmop->cmo_v_absi_refs[217]->absil_absip->absi_entity, -1);
}

TEST(AbsSummaryRecords, NamesOutliveAReloadOfASharedTable)
{
    // Two deals share one environment; the second reloads the table after
    // freeing its own records. The first deal's record keeps a valid name.
    AbsDeal first;
    ABS_SUMMARY_INFO *ap = cmo_add_absi_link(first.cmop, ABSI_1MO_CPR, -1, 0, nullptr, nullptr);
    OneRecordDeal second("");
    // The second deal's own environment is put aside and put back before the deals are torn down,
    // so that each ends with the one it began with.
    CMOENV *own = second.cmop->cmo_cmoenvp;
    second.cmop->cmo_cmoenvp = first.cmop->cmo_cmoenvp;
    cm_alloc_v_absi_refs(second.cmop);
    cmo_add_absi_link(second.cmop, ABSI_1MO_CPR, -1, 0, nullptr, nullptr);
    // The records go before the table, since they borrow item names from it.
    cmo_v_absi_refs_free(second.cmop);
    // The table must be freed for the next call to read it again, as loading a filled table
    // changes nothing. The environment is shared, so this takes the table away from the first deal
    // too.
    cmo_free_v_abssumid_idl(second.cmop, nullptr);
    cm_load_abssumid_idl(nullptr, second.cmop, 0);
    second.cmop->cmo_cmoenvp = own;
    // Building a string reads the name to its end, so the characters themselves must still be
    // there, not just the pointer.
    EXPECT_EQ(std::string(ap->absi_name), "1MO_CPR");
    EXPECT_EQ(first.cmop->cmo_cmoenvp->cmoenv_n_abssumid, 343);
}

} // namespace
