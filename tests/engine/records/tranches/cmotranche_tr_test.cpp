// The TRANCHE record read from deal text: the marks a tranche starts with,
// the display order its record gives it, a SYMVAR tranche named again, and
// the agreement of the balance reductions of a tranche's blocks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/records/cmobts.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/records_deal.h"

namespace {

using testsupport::RecordsDeal;

TRANCHE *tranche_named(CMO *c, const char *name)
{
    for (TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next)
        if (std::string(trp->t_name) == name) return trp;
    return nullptr;
}

std::vector<int> display_order(const CMO *c)
{
    if (!c->cmo_v_tranches_display_order) return {};
    return std::vector<int>(c->cmo_v_tranches_display_order, c->cmo_v_tranches_display_order + c->cmo_ntranches_display_order);
}

// Every tranche a TRANCHE record reads starts with the marks of values not
// given yet, whatever the record makes of it: issue price -1, issue yield
// 9999999, the collars 8888888 in PSA (unit 13) as the alternative unit,
// no discount-margin index.
TEST(TrancheRecord, StartsWithTheMarksOfValuesNotGiven)
{
    RecordsDeal d(0);
    ASSERT_EQ(d.load("! TRANCHE \"A\" SEQ\n   Block $ 100 at 5 Delay 24 Next 20200225\n"
                     "! TRANCHE \"V\" SYMVAR\n"
                     "! TRANCHE \"R\"\n   Block $ 10 at 5\n"
                     "! TRANCHE \"P\" PSEUDO\n   Block $ 10 at 5\n"
                     "! TRANCHE \"X\" EXCHANGE\n   Block $ 10 at 5\n"),
              0)
        << d.msg();
    // The residual tranche taking over a record of the ancient form.
    RecordsDeal e(0);
    ASSERT_EQ(e.load("! TRANCHE 1\nR\n   Block $ 10 at 5 Delay 24 Next 20200225\n"), 0) << e.msg();
    for (const char *name : {"A", "V", "R", "P", "X", "ancient R"}) {
        SCOPED_TRACE(name);
        const TRANCHE *trp = std::string(name) == "ancient R" ? e.cmop->cmo_first_trp : tranche_named(d.cmop, name);
        ASSERT_NE(trp, nullptr);
        EXPECT_EQ(trp->t_issue_price, -1.0);
        EXPECT_EQ(trp->t_issue_yield, 9999999.0);
        EXPECT_EQ(trp->t_collar_lo, 8888888.0);
        EXPECT_EQ(trp->t_collar_hi, 8888888.0);
        EXPECT_EQ(trp->t_alt_collar_lo, 8888888.0);
        EXPECT_EQ(trp->t_alt_collar_hi, 8888888.0);
        EXPECT_EQ(trp->t_alt_collar_units, 13);
        EXPECT_EQ(trp->t_disc_margin_indexno, -1);
        EXPECT_EQ(trp->t_reported[0], 8888888.0);
    }
}

// A pseudo tranche starts from the same marks, and enters the display
// order when it is made.
TEST(TrancheRecord, PseudoTrancheStartsWithTheMarksOfValuesNotGiven)
{
    RecordsDeal d(0);
    ASSERT_EQ(d.load("! TRANCHE \"A\" SEQ\n   Block $ 100 at 5 Delay 24 Next 20200225\n"), 0) << d.msg();
    d.deal.set_record("COMBO \"C\" = \"A\"");
    ASSERT_EQ(d.deal.trapped([&] { cm_pars_define_pseudo_tranche(d.cmop); }), 0) << d.msg();
    EXPECT_EQ(display_order(d.cmop), (std::vector<int>{1, 2}));
    const TRANCHE *trp = tranche_named(d.cmop, "C");
    ASSERT_NE(trp, nullptr);
    EXPECT_EQ(trp->t_issue_price, -1.0);
    EXPECT_EQ(trp->t_issue_yield, 9999999.0);
    EXPECT_EQ(trp->t_collar_lo, 8888888.0);
    EXPECT_EQ(trp->t_collar_hi, 8888888.0);
    EXPECT_EQ(trp->t_alt_collar_lo, 8888888.0);
    EXPECT_EQ(trp->t_alt_collar_hi, 8888888.0);
    EXPECT_EQ(trp->t_alt_collar_units, 13);
    EXPECT_EQ(trp->t_disc_margin_indexno, -1);
}

// The display order follows the TRANCHE records: each new tranche at the
// end, the residual tranche (number 0) where its record comes, a REPLACE
// record or a second "R" record adding nothing, and the ancient form's
// record that the residual tranche takes over leaving no number behind.
TEST(TrancheRecord, RecordsEnterTheDisplayOrder)
{
    struct Row {
        const char *name;
        std::string records;
        std::vector<int> want;
        int ntranches;
    };
    const std::string a = "! TRANCHE \"A\" SEQ\n   Block $ 100 at 5 Delay 24 Next 20200225\n";
    const std::string b = "! TRANCHE \"B\" SEQ\n   Block $ 100 at 5\n";
    const std::string r = "! TRANCHE \"R\"\n   Block $ 10 at 5\n";
    const Row rows[] = {
        {"two tranches in record order", a + b, {1, 2}, 2},
        {"the residual tranche between them", a + r + b, {1, 0, 2}, 2},
        {"a second residual record", a + r + r, {1, 0}, 1},
        {"REPLACE keeps the tranche's place", a + b + "! TRANCHE REPLACE \"A\" SEQ\n   Block $ 50 at 5 Delay 24 Next 20200225\n", {1, 2}, 2},
        {"a SYMVAR tranche named again", "! TRANCHE \"V\" SYMVAR\n" + a + "! TRANCHE \"V\" SYMVAR\n", {1, 2}, 2},
        {"the ancient form's residual record", a + "! TRANCHE 2\nR\n   Block $ 50 at 5\n" + b, {1, 0, 2}, 2},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RecordsDeal d(0);
        ASSERT_EQ(d.load(row.records), 0) << d.msg();
        EXPECT_EQ(display_order(d.cmop), row.want);
        EXPECT_EQ(d.cmop->cmo_ntranches, row.ntranches);
    }
}

// A SYMVAR tranche named again by a record that is SYMVAR again (after an
// optional PSEUDO) is that record's tranche once more, as with REPLACE; any
// other record of an existing name is refused.
TEST(TrancheRecord, SymvarTrancheNamedAgain)
{
    struct Row {
        const char *name;
        const char *second;
        bool refused;
    };
    const Row rows[] = {
        {"SYMVAR again", "! TRANCHE \"V\" SYMVAR\n", false},
        {"SYMVARS", "! TRANCHE \"V\" SYMVARS\n", false},
        {"PSEUDO then SYMVAR", "! TRANCHE \"V\" PSEUDO SYMVAR\n", false},
        {"an ordinary record", "! TRANCHE \"V\" SEQ\n   Block $ 10 at 5 Delay 24 Next 20200225\n", true},
        {"SYMVAR after another keyword", "! TRANCHE \"V\" NO_CLAMP SYMVAR\n", true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RecordsDeal d(0);
        const int code = d.load(std::string("! TRANCHE \"V\" SYMVAR\n") + row.second);
        if (row.refused) {
            EXPECT_NE(code, 0);
            EXPECT_EQ(d.msg().rfind("Tranche declared twice: V", 0), 0u) << d.msg();
            continue;
        }
        ASSERT_EQ(code, 0) << d.msg();
        EXPECT_EQ(d.cmop->cmo_ntranches, 1);
        const TRANCHE *v = tranche_named(d.cmop, "V");
        ASSERT_NE(v, nullptr);
        EXPECT_EQ(v->t_kind, TRANCHE_KIND_SYMVAR);
        EXPECT_EQ(v->t_decl_state, 0);
        EXPECT_EQ(v->t_next, nullptr);
    }
    // Only a SYMVAR tranche: an ordinary one named by a SYMVAR record is
    // declared twice.
    RecordsDeal d(0);
    EXPECT_NE(d.load("! TRANCHE \"A\" SEQ\n   Block $ 10 at 5 Delay 24 Next 20200225\n! TRANCHE \"A\" SYMVAR\n"), 0);
    EXPECT_EQ(d.msg().rfind("Tranche declared twice: A", 0), 0u) << d.msg();
}

// The blocks of a tranche must reduce their original balances on the same
// pay dates by the same fractions (the origin entry, a month before the
// first payment, included); a fraction differing by more than 0.01 over the
// two blocks' original balances is a different rate. A combination tranche
// (PSEUDO COMPONENT, or PSEUDO of type COMBO) is marked 2 instead.
TEST(TrancheRecord, BlocksAgreeOnTheirBalanceReductions)
{
    const char *const head = "Delay 24 Next 20200225";
    auto block = [&](const std::string &bal, const std::string &reduce) {
        return "   Block $ " + bal + " at 5 " + head + (reduce.empty() ? "" : " ORIGBAL_REDUCED_TO " + reduce) + "\n";
    };
    struct Row {
        const char *name;
        std::string header;
        std::vector<std::string> blocks;
        int structure; // -1: refused
        std::string message = "";
    };
    const std::string on_may = "500 ON 20200525";
    const Row rows[] = {
        {"no block reduces", "SEQ", {block("1000", ""), block("1000", "")}, 0},
        {"one block that reduces", "SEQ", {block("1000", on_may)}, 1},
        // 500 of 1000 and 1000 of 2000: the fraction 0.5 both.
        {"the same fraction of different balances", "SEQ", {block("1000", on_may), block("2000", "1000 ON 20200525")}, 1},
        {"a later date", "SEQ", {block("1000", on_may), block("1000", "500 ON 20200625")}, -1,
         "tranche A, 2th block has different ORIGBAL_REDUCED_TO paydates from first block"},
        // 0.5 against 0.55, over 3000: 150.
        {"another fraction", "SEQ", {block("1000", on_may), block("2000", "1100 ON 20200525")}, -1,
         "tranche A, 2th block has different ORIGBAL_REDUCED_TO reduction rates from first block"},
        // 0.004 / 1,000,000 over 2,000,000: 0.008, within 0.01.
        {"a fraction within the tolerance", "SEQ",
         {block("1000000", "500000 ON 20200525"), block("1000000", "500000.004 ON 20200525")}, 1},
        // 0.006 / 1,000,000 over 2,000,000: 0.012.
        {"a fraction just beyond the tolerance", "SEQ",
         {block("1000000", "500000 ON 20200525"), block("1000000", "500000.006 ON 20200525")}, -1,
         "tranche A, 2th block has different ORIGBAL_REDUCED_TO reduction rates from first block"},
        {"a later block without reductions", "SEQ", {block("1000", on_may), block("1000", "")}, -1,
         "tranche A, 2th block has different ORIGBAL_REDUCED_TO structure as first block"},
        {"only a later block reduces", "SEQ", {block("1000", ""), block("1000", on_may)}, -1,
         "tranche A, 2th block has different ORIGBAL_REDUCED_TO structure as first block"},
        {"a further reduction", "SEQ", {block("1000", on_may), block("1000", on_may + " THEN 0 ON 20200825")}, -1,
         "tranche A, 2th block has different ORIGBAL_REDUCED_TO structure as first block"},
        {"the third block differs", "SEQ", {block("1000", on_may), block("1000", on_may), block("1000", "400 ON 20200525")},
         -1, "tranche A, 3th block has different ORIGBAL_REDUCED_TO reduction rates from first block"},
        {"a component tranche", "PSEUDO COMPONENT", {block("1000", on_may), block("1000", "")}, 2},
        {"a COMBO pseudo tranche", "PSEUDO COMBO", {block("1000", ""), block("1000", on_may)}, 2},
        {"a pseudo tranche of another type", "PSEUDO SEQ", {block("1000", on_may), block("1000", "")}, -1,
         "tranche A, 2th block has different ORIGBAL_REDUCED_TO structure as first block"},
        {"a combination whose blocks agree", "PSEUDO COMPONENT", {block("1000", on_may), block("3000", "1500 ON 20200525")},
         1},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        std::string text = "! TRANCHE \"A\" " + row.header + "\n";
        for (const std::string &b : row.blocks) text += b;
        RecordsDeal d(0);
        const int code = d.load(text);
        if (row.structure < 0) {
            EXPECT_NE(code, 0);
            EXPECT_NE(d.msg().find(row.message), std::string::npos) << d.msg();
            continue;
        }
        ASSERT_EQ(code, 0) << d.msg();
        const TRANCHE *trp = tranche_named(d.cmop, "A");
        ASSERT_NE(trp, nullptr);
        EXPECT_EQ(trp->t_pbbr_structure, row.structure);
        EXPECT_EQ(trp->t_has_pbbr, row.structure);
    }
}

// A tranche whose block reduces its original balance has the amounts of an
// update file's distribution table brought to its unreduced size: in June
// 2020 the reduction to 500 of 1000 from the May payment is in force, so
// the 10 paid is 10 / 0.5 = 20 of the unreduced block.
TEST(TrancheRecord, ReducedBlocksRescaleTheReportedDistribution)
{
    RecordsDeal d(0);
    ASSERT_EQ(d.load("! TRANCHE \"A\" SEQ\n   Block $ 1000 at 5 Delay 24 Next 20200225 ORIGBAL_REDUCED_TO 500 ON 20200525\n"),
              0)
        << d.msg();
    CMO *c = d.cmop;
    BLOCK *blkp = c->cmo_first_blkp;
    ASSERT_NE(blkp, nullptr);
    ASSERT_EQ(d.deal.trapped([&] { cm_apply_block_origbal_reduced_to(c, 20200601, PBBR_APPLY_CURRENT); }), 0) << d.msg();
    const std::string table = "! TRANCHE_DISTRIBUTIONS VERSION 4\n! NAME Princ$Paid\n\"A\" 10\n! END\n";
    testsupport::start_memory_text(c, table.data(), table.size());
    cmopars_ps(c)->cmo_pars_state = CMO_PARS_CDU;
    c->cmo_pars_cdu_date = c->cmo_latest_cdu_date = 20200601;
    ASSERT_EQ(d.deal.trapped([&] {
        cm_rdrec_v3(c, 1, 3, nullptr);
        pars_exact_char(c, '!');
        pars_distribution(c, 0);
    }),
              0)
        << d.msg();
    EXPECT_EQ(tranche_named(c, "A")->t_dist[0], 20.0);
}

} // namespace

// ---- The thin deal opened through the interface, one line changed ----

#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"
#include "support/tempdir.h"

namespace {

std::string read_text(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The fixture deal TEST1 with its base file and update file edited by
// the callers, opened as tests/support/thin_open.h opens it.
struct EditedThinDeal {
    testsupport::TempDir dir;
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    std::string cdi = read_text(std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi");
    std::string cdu = read_text(std::string(TEST_DATA_DIR) + "/thin/cdu/2006/test1.cdu");
    // Replaces the first occurrence of from in text; false when missing.
    static bool edit(std::string &text, const std::string &from, const std::string &to)
    {
        const size_t at = text.find(from);
        if (at == std::string::npos) return false;
        text.replace(at, from.size(), to);
        return true;
    }
    void open()
    {
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        dir.write("cdi/test1.cdi", cdi);
        dir.write("cdu/2006/test1.cdu", cdu);
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        misc->qelmmisc_hide_errmsgs = 1;
        h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    }
    std::string failure() const { return misc && misc->qelmmisc_errmsg[0] ? misc->qelmmisc_errmsg[0] : ""; }
    ~EditedThinDeal()
    {
        if (h) qelm_free(&h);
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
};

std::vector<std::string> display_names(CMO *c)
{
    std::vector<std::string> names;
    for (int trno : display_order(c))
        for (TRANCHE *trp = c->cmo_first_trp; trp; trp = trp->t_next)
            if (trp->t_trancheno == trno) names.push_back(trp->t_name);
    return names;
}

// The deal's display order: its tranches in record order, and a declared
// order naming B alone puts B first and keeps A after it.
TEST(TrancheRecordOfADeal, DisplayOrderKeepsTheUndeclaredTranches)
{
    struct Row {
        const char *name;
        const char *declared; // inserted before the first TRANCHE record, "" none
        std::vector<std::string> want;
    };
    const Row rows[] = {
        {"no declared order", "", {"A", "B"}},
        {"B declared", "! DEFINE TRANCHE DISPLAY_ORDER \"B\"\n", {"B", "A"}},
        {"both declared", "! DEFINE TRANCHE DISPLAY_ORDER \"B\", \"A\"\n", {"B", "A"}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EditedThinDeal d;
        ASSERT_TRUE(d.edit(d.cdi, "! Tranche \"A\"", std::string(row.declared) + "! Tranche \"A\""));
        d.open();
        ASSERT_NE(d.h, nullptr) << d.failure();
        EXPECT_EQ(display_names(d.h->qelm_cmop), row.want);
    }
}

// Tranche A of the deal with a second block: blocks that reduce on
// different dates refuse the deal; blocks that agree open, their tranche
// history kept like any other.
TEST(TrancheRecordOfADeal, BlocksOfATrancheReduceTogether)
{
    const std::string a_block = "   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n";
    auto with_blocks = [&](const std::string &first, const std::string &second) {
        return "   Block  $ 3000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225" + first +
               "\n   Block  $ 3000000.00 at 5.500000000" + second + "\n";
    };
    struct Row {
        const char *name;
        std::string blocks;
        std::string want;
    };
    const Row rows[] = {
        {"different dates", with_blocks(" ORIGBAL_REDUCED_TO 1500000 ON 20200525", " ORIGBAL_REDUCED_TO 1500000 ON 20200625"),
         "For deal TEST1 tranche A, 2th block has different ORIGBAL_REDUCED_TO paydates from first block"},
        {"the same reduction", with_blocks(" ORIGBAL_REDUCED_TO 1500000 ON 20200525", " ORIGBAL_REDUCED_TO 1500000 ON 20200525"),
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EditedThinDeal d;
        ASSERT_TRUE(d.edit(d.cdi, a_block, row.blocks));
        // A tranche of two blocks: the update names its first block "A#1".
        ASSERT_TRUE(d.edit(d.cdu, "Block 1 \"A\"", "Block 1 \"A#1\""));
        d.open();
        if (row.want.empty()) {
            ASSERT_NE(d.h, nullptr) << d.failure();
            const TRANCHE *a = d.h->qelm_cmop->cmo_first_blkp->pb_trp;
            EXPECT_EQ(a->t_pbbr_structure, 1);
            ASSERT_NE(a->t_hist_pmts, nullptr);
            continue;
        }
        EXPECT_EQ(d.h, nullptr);
        EXPECT_NE(d.failure().find(row.want), std::string::npos) << d.failure();
    }
}

} // namespace
