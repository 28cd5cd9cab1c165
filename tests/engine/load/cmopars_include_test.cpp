// INCLUDE records and the parser handles they read through.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "engine/api/qelm_handle_min.h"
#include "support/countdown_alloc.h"
#include "support/tempdir.h"
#include "tests/support/dispatch_fixture.h"

using dispatchtest::calls;
using dispatchtest::DispatchDeal;

namespace {

// A deal whose CDI and CDU directories lie in a temporary directory.
class IncludeDeal : public DispatchDeal {
public:
    // The body runs after dir is constructed, so the temporary directory already exists here. As a
    // member of the derived class, dir also goes before the DispatchDeal base does.
    IncludeDeal()
    {
        mkdir((dir / "cdi").c_str(), 0755);
        mkdir((dir / "cdu").c_str(), 0755);
        mkdir((dir / "cdu/a").c_str(), 0755);
        mkdir((dir / "cdu/a/b").c_str(), 0755);
        // The CDI directory is given without a closing slash and the CDU directory with one, so
        // the rows below cover both spellings.
        cmop->cmo_cdi_dir = norvasys_cpymalloc((dir / "cdi").c_str(), &cmop->cmo_sys, nullptr);
        cmop->cmo_cdu_dir = norvasys_cpymalloc((dir / "cdu/").c_str(), &cmop->cmo_sys, nullptr);
        // inc1.cdi and inc2.cdi set different flags, so the flag that turns up in the deal tells
        // which file was read.
        dir.write("cdi/inc1.cdi", "MEGA_IS_WAVG\n");
        dir.write("cdu/a/b/inc2.cdi", "FORECASTED_CDU\n");
        // This file includes itself, so only running out of parse-file slots ends the nesting.
        dir.write("cdi/self.cdi", "INCLUDE \"SELF.CDI\"\n");
        // This one lies one level above cdi, where CDIPATH[..] would reach it.
        dir.write("outside.cdi", "MEGA_IS_WAVG\n");
    }
    testsupport::TempDir dir;
};

TEST(Include, RecordsOfTheFileAreDispatchedInPlace)
{
    struct Row {
        const char *text;
        int mega;        // MEGA_IS_WAVG from inc1.cdi
        int forecasted;  // FORECASTED_CDU from cdu/a/b/inc2.cdi
        // Part of the expected message; an empty string means the dispatch must not raise. The two
        // flags are compared only in that case.
        const char *error;
    };
    const Row rows[] = {
        {"INCLUDE \"inc1.cdi\"\nMASTER_TRUST\n", 1, 0, ""},
        {"INCLUDE FILE \"inc1.cdi\"\nMASTER_TRUST\n", 1, 0, ""},
        {"INCLUDE MAYBE_FILE \"missing.cdi\"\nMASTER_TRUST\n", 0, 0, ""},
        {"INCLUDE FILE \"missing.cdi\"\nMASTER_TRUST\n", 0, 0, "Can't open include file \""},
        {"INCLUDE \"CDUPATH[A][B]:inc2.cdi\"\nMASTER_TRUST\n", 0, 1, ""},
        {"INCLUDE \"CDIPATH:inc1.cdi\"\nMASTER_TRUST\n", 1, 0, ""},
        {"INCLUDE \"CDIPATH/inc1.cdi\"\n", 0, 0, "path closing ':' expected in CDIPATH/INC1.CDI"},
        {"INCLUDE \"CDIPATH:SUB/inc1.cdi\"\n", 0, 0, "unexpected info after closing ':' in CDIPATH:SUB/INC1.CDI"},
        {"INCLUDE \"CDIPATH[]:inc1.cdi\"\n", 0, 0, "empty subdir not allowed in CDIPATH[]:INC1.CDI"},
        {"INCLUDE \"CDIPATH[A:inc1.cdi\"\n", 0, 0, "closing ']' expected in CDIPATH[A:INC1.CDI"},
        // Confined to the deal's directories.
        {"INCLUDE \"/etc/passwd\"\n", 0, 0, "lies outside the deal's CDI and CDU directories"},
        {"INCLUDE \"CDIPATH[..]:outside.cdi\"\n", 0, 0, "\"..\" is not allowed in include paths"},
        // Each level holds two slots; ten slots hold five levels.
        {"INCLUDE \"self.cdi\"\n", 0, 0, "CMO_MAX_PFILE_NUMBER exceeded"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.text);
        // Each row needs a fresh deal, because the flags set by one dispatch stay in cmop.
        IncludeDeal deal;
        deal.start_base_text(row.text);
        const auto r = deal.dispatch(0);
        if (*row.error) {
            ASSERT_TRUE(r.raised);
            EXPECT_NE(r.msg.find(row.error), std::string::npos) << r.msg;
            continue;
        }
        ASSERT_FALSE(r.raised) << r.msg;
        EXPECT_EQ(deal.cmop->cmo_mega_is_wavg, row.mega);
        EXPECT_EQ(deal.cmop->cmo_forecasted_cdu, row.forecasted);
        EXPECT_EQ(deal.cmop->cmo_master_trust, 1); // the includer reads on
        // An include parks the includer's position in a slot. Any slot still taken here would
        // leave fewer levels for later includes.
        for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++)
            EXPECT_EQ(deal.ps()->cmo_pars_pfiles[i].pfile_state, PFILE_STATE_FREE);
    }
}

TEST(Include, FullPathInsideTheDealsDirectoriesIsRead)
{
    // The reader upper-cases the record; the file wrappers fold the path.
    IncludeDeal deal;
    // An absolute path passes here because it lies below the CDU directory, unlike /etc/passwd in
    // the table above.
    deal.start_base_text("INCLUDE \"" + (deal.dir / "cdu/a/b/inc2.cdi") + "\"\n");
    const auto r = deal.dispatch(0);
    ASSERT_FALSE(r.raised) << r.msg;
    EXPECT_EQ(deal.cmop->cmo_forecasted_cdu, 1);
}

TEST(Include, HostOptionAllowsAnyPath)
{
    IncludeDeal deal;
    QELMMISC_ALTERUSE alteruse = {};
    alteruse.altu_include_any_path = 1;
    deal.cmop->cmo_alterusep = (QELMMISC_ALTERUSE *)norvasys_sizemalloc_exact(sizeof alteruse, &deal.cmop->cmo_sys, nullptr);
    *deal.cmop->cmo_alterusep = alteruse;
    // The same record is refused in the table above, so the flag from outside.cdi shows that the
    // option lifts the check.
    deal.start_base_text("INCLUDE \"CDIPATH[..]:outside.cdi\"\n");
    const auto r = deal.dispatch(0);
    ASSERT_FALSE(r.raised) << r.msg;
    EXPECT_EQ(deal.cmop->cmo_mega_is_wavg, 1);
}

TEST(Include, StandardTextComesBeforeTheNextRecord)
{
    DispatchDeal deal;
    deal.start_base_text("INCLUDE STANDARD HYPERAM\nMASTER_TRUST\n");
    const auto r = deal.dispatch(0);
    ASSERT_FALSE(r.raised) << r.msg;
    EXPECT_EQ(deal.cmop->cmo_included_standard[0], 1);
    // The HYPERAM text holds 21 define records (counted in its listing).
    EXPECT_EQ(calls(), std::vector<std::string>(21, "cm_pars_define"));
    EXPECT_EQ(deal.cmop->cmo_master_trust, 1);

    // A second deal takes the failing keyword, so nothing the first one included can affect it.
    DispatchDeal bad;
    bad.start_base_text("INCLUDE STANDARD OTHER\n");
    const auto r2 = bad.dispatch(0);
    ASSERT_TRUE(r2.raised);
    EXPECT_NE(r2.msg.find("Not a valid keyword"), std::string::npos) << r2.msg;
}

TEST(ParserHandles, SlotsOpenAndClose)
{
    IncludeDeal deal;
    QELM handle{};
    handle.qelm_magic = QELM_MAGIC;
    handle.qelm_cmop = deal.cmop;
    const std::string path = deal.dir / "cdi/inc1.cdi";
    // A file that cannot be opened gives -2 and takes no slot: the loop below still starts at 0.
    EXPECT_EQ(qelm_parser_open(&handle, (deal.dir / "cdi/none.cdi").c_str(), CMO_MAX_RECLEN, nullptr), -2);
    std::vector<int> opened;
    for (int i = 0; i < CMO_MAX_PFILE_NUMBER; i++) opened.push_back(qelm_parser_open(&handle, path.c_str(), CMO_MAX_RECLEN, nullptr));
    EXPECT_EQ(opened, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(qelm_parser_open(&handle, path.c_str(), CMO_MAX_RECLEN, nullptr), -1);
    // Only slot 3 is free after this, so the next open returns 3, even with a null file name; the
    // -1 before it meant that no slot was left.
    EXPECT_EQ(qelm_parser_close(&handle, 3), 0);
    EXPECT_EQ(qelm_parser_open(&handle, nullptr, CMO_MAX_RECLEN, nullptr), 3);
    // Closing -1 drops the whole slot array, not one slot. The open after it has to set the array
    // up again and starts at 0.
    EXPECT_EQ(qelm_parser_close(&handle, -1), 0);
    EXPECT_EQ(deal.ps()->cmo_pars_pfiles, nullptr);
    EXPECT_EQ(qelm_parser_open(&handle, path.c_str(), CMO_MAX_RECLEN, nullptr), 0);
}

// Every allocation of a dispatch that holds macros, a block macro, the
// dispatcher's own records and an include file fails in turn: each failure
// raises the one out-of-memory message and leaves nothing behind.
TEST(Include, AllocationFailuresOverADispatch)
{
    int failures = 0;
    // n is the allocation that fails. The loop ends at the first n the dispatch never reaches; 400
    // only bounds it.
    for (long n = 1; n < 400; n++) {
        SCOPED_TRACE(n);
        // Declared outside the inner block so that it outlives the deal and can count what is left
        // after the deal's destructor has run.
        testsupport::CountdownAlloc alloc;
        readertest::Raised e;
        int master_trust = 0;
        {
            IncludeDeal deal;
            // Armed only once the deal stands, so the failure falls on the macros, the text or the
            // dispatch and not on the fixture's own setup.
            alloc.fail_at(n);
            e = deal.trapped([&] {
                // #A calls #B, so its expansion to "1 2" goes through two levels.
                deal.macro("#A", {"1 {#B}"});
                deal.macro("#B", {"2"});
                // With the argument Z this block macro yields two records, MEGA_IS_WAVG and "! Z".
                deal.macro("#BL", {"MEGA_IS_WAVG", "! {#1}"}, 1, MACRO_BLOCK);
                deal.start_base_text("UPDATE_RULES: A\nB\n!\nCHILD C1 X\nY\n!\n! X {#A}\n{#BL}{Z}\n"
                                     "INCLUDE \"inc1.cdi\"\nMASTER_TRUST\n");
                // Called directly instead of through deal.dispatch, so that one trap covers the
                // macros, the start of the text and the dispatch.
                cm_pars_cdiu_events(deal.cmop, 0, 1);
            });
            // Copied out because the deal is gone when the value is checked.
            master_trust = deal.cmop->cmo_master_trust;
        }
        EXPECT_EQ(alloc.outstanding(), 0);
        // No raise means n lies past the last allocation. MASTER_TRUST is the last record, so its
        // flag shows that the text was read to the end.
        if (!e.raised) {
            EXPECT_EQ(master_trust, 1);
            break;
        }
        failures++;
        EXPECT_NE(e.msg.find("ERROR: Not enough memory to run."), std::string::npos) << e.msg;
    }
    // Guards against a loop that ends at once because no failure was injected. If a dispatch made
    // 50 allocations, n = 51 would be the first clean run and failures would be 50.
    EXPECT_GT(failures, 10);
}

} // namespace
