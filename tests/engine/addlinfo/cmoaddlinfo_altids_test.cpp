// A tranche's alternate identifiers (code 213) and the matching of the
// identifiers a host set with code 202, on the handle fixture HANDLE1 with
// the identifier tables of support/altid_tables.h in a temporary deal
// directory (tranche A lists BBG000AAA222 primary, BBG000AAA111 and
// BBG000AAA333; its ISINs USHDL1000A11 and USHDL1000A29).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/addl_block.h"
#include "support/altid_tables.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

struct AltIdDeal : testsupport::FixtureDeal {
    testsupport::TempDir dir;
    AltIdDeal() : FixtureDeal("handle", "HANDLE1") {}
    QELM_ADDL_INFO &b() { return *h->qelm_addl_infop; }
    int ask(int code, int tranche, int inpval_int = 0, const char *str = nullptr)
    {
        testsupport::fresh_addl_block(b());
        b().inpval_int = inpval_int;
        b().inpval_str = const_cast<char *>(str);
        return qelm_addl_info(h, code, tranche);
    }
    int set(int tranche, int which, const char *value) { return ask(QELMADDLINFO_SET_TR_INFO, tranche, which, value); }
    int altids(int tranche, int kind) { return ask(QELMADDLINFO_TR_ALTIDS, tranche, kind); }
    std::string err() { return b().retval_errmsg ? b().retval_errmsg : "(none)"; }
    const TR_ALTID *ptr() { return static_cast<const TR_ALTID *>(b().retval_ptr); }
    const TR_ALTID *vptr(int i) { return static_cast<const TR_ALTID *>(b().retval_vptr[i]); }
};

std::string text(const char *t) { return t ? t : "(null)"; }
// The four texts of a record, joined by "|".
std::string rec(const TR_ALTID *ap)
{
    if (!ap) return "(none)";
    return text(ap->tra_ids[0]) + "|" + text(ap->tra_ids[1]) + "|" + text(ap->tra_ids[2]) + "|" + text(ap->tra_ids[3]);
}

TEST(AddlInfoTrancheAltIds, BloombergExactAndNearMatches)
{
    AltIdDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.dir.write("cmobbgid.inf", testsupport::altid_bbgid_table());
    testsupport::CdiDirScope scope(d.c, d.dir.path());

    // No setting: the primary record, and the listed ones in order.
    ASSERT_EQ(d.altids(1, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, -1);
    EXPECT_EQ(rec(d.ptr()), "BBG000AAA222|TICKA2|HDL1DEAL|BBGID");
    ASSERT_EQ(d.b().retval_long, 3);
    EXPECT_EQ(rec(d.vptr(1)), "BBG000AAA111|TICKA1|SECDEAL|BBGX");
    EXPECT_EQ(rec(d.vptr(2)), "BBG000AAA333|TICKA3|(null)|BBGID");
    const TR_ALTID *listed_111 = d.vptr(1);

    // A tranche with no row: the deal-level record.
    ASSERT_EQ(d.altids(3, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, 0);
    EXPECT_EQ(text(d.ptr() ? d.ptr()->tra_ids[2] : nullptr), "HDL1DEAL");
    EXPECT_EQ(d.b().retval_long, 1);
    EXPECT_EQ(d.vptr(0), d.ptr());

    // Exact match, given in lower case: the listed record itself.
    ASSERT_EQ(d.set(1, SET_TR_BBGID, "bbg000aaa111"), 0) << d.err();
    ASSERT_EQ(d.altids(1, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, -1);
    EXPECT_EQ(d.ptr(), listed_111);

    // Same first 11 characters as BBG000AAA111: the tranche's own record,
    // with the new identifier and the near match's ticker, deal name and
    // type. Asked twice: the setting is applied again with the same result.
    ASSERT_EQ(d.set(1, SET_TR_BBGID, "BBG000AAA11X"), 0) << d.err();
    for (int pass = 0; pass < 2; pass++) {
        SCOPED_TRACE(pass);
        ASSERT_EQ(d.altids(1, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, -1);
        EXPECT_EQ(rec(d.ptr()), "BBG000AAA11X|TICKA1|SECDEAL|BBGX");
        EXPECT_EQ(d.b().retval_long, 3); // the listed records are unchanged
        EXPECT_EQ(rec(d.vptr(0)), "BBG000AAA222|TICKA2|HDL1DEAL|BBGID");
    }
    // A ticker that a listed record carries selects that record (the
    // ticker is matched after the identifier).
    ASSERT_EQ(d.set(1, SET_TR_BBGTK, "TICKA3"), 0) << d.err();
    ASSERT_EQ(d.altids(1, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 0) << d.err();
    EXPECT_EQ(rec(d.ptr()), "BBG000AAA333|TICKA3|(null)|BBGID");

    // All tranches: per number, the current record, else the first listed,
    // else the deal-level one; no entry 0 without a tranche "R".
    ASSERT_EQ(d.set(2, SET_TR_BBGID, "BBG000ZZZ999"), 0) << d.err();
    ASSERT_EQ(d.altids(-1, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 0) << d.err();
    ASSERT_EQ(d.b().retval_int, d.c->cmo_ntranches + 1);
    EXPECT_EQ(d.vptr(0), nullptr);
    EXPECT_EQ(rec(d.vptr(1)), "BBG000AAA333|TICKA3|(null)|BBGID");
    // B's own record: from its first listed record, no near match.
    EXPECT_EQ(rec(d.vptr(2)), "BBG000ZZZ999|TICKB1|HDL1DEAL|BBGID");
    EXPECT_EQ(text(d.vptr(3)->tra_ids[2]), "HDL1DEAL");
}

TEST(AddlInfoTrancheAltIds, IsinNearMatchAndUnreadableTable)
{
    AltIdDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.dir.write("cmoisin.inf", testsupport::altid_isin_table());
    testsupport::CdiDirScope scope(d.c, d.dir.path());
    ASSERT_EQ(d.set(1, SET_TR_ISIN, "USHDL1000A29"), 0) << d.err();
    ASSERT_EQ(d.altids(1, QELMADDLINFO_INPVAL_TR_ALTIDS_ISIN), 0) << d.err();
    EXPECT_EQ(d.b().retval_int, -1);
    EXPECT_EQ(d.ptr(), d.vptr(1));
    EXPECT_EQ(rec(d.ptr()), "USHDL1000A29|(null)|(null)|ISIN2");
    // An 11-character near match lends its type to the tranche's own record.
    ASSERT_EQ(d.set(1, SET_TR_ISIN, "USHDL1000A2Z"), 0) << d.err();
    ASSERT_EQ(d.altids(1, QELMADDLINFO_INPVAL_TR_ALTIDS_ISIN), 0) << d.err();
    EXPECT_EQ(rec(d.ptr()), "USHDL1000A2Z|(null)|(null)|ISIN2");
    EXPECT_EQ(d.b().retval_long, 2);

    // No CMOBBGID.INF and no CMOCUSIP.INF: a result text, not a failure.
    const std::vector<std::pair<int, std::string>> missing = {
        {QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID, "Unable to read CMOBBGID.INF file"},
        {QELMADDLINFO_INPVAL_TR_ALTIDS_CUSIP, "Unable to read CMOCUSIP.INF file"},
    };
    for (const auto &[kind, msg] : missing) {
        SCOPED_TRACE(kind);
        ASSERT_EQ(d.altids(1, kind), 0) << d.err();
        EXPECT_EQ(d.b().retval_int, 0);
        EXPECT_EQ(text(d.b().retval_str), msg);
    }
    // The status is kept: the table written later is not read.
    d.dir.write("cmobbgid.inf", testsupport::altid_bbgid_table());
    ASSERT_EQ(d.altids(1, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 0) << d.err();
    EXPECT_EQ(text(d.b().retval_str), "Unable to read CMOBBGID.INF file");
}

TEST(AddlInfoTrancheAltIds, Refusals)
{
    AltIdDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::CdiDirScope scope(d.c, d.dir.path());
    struct Row {
        int tranche, kind;
        const char *str, *msg;
    };
    const std::vector<Row> rows = {
        {1, 3, nullptr, "QELMADDLINFO_TR_ALTIDS incorrect inpval_int = 3 "},
        {1, -1, nullptr, "QELMADDLINFO_TR_ALTIDS incorrect inpval_int = -1 "},
        {-1, QELMADDLINFO_INPVAL_TR_ALTIDS_ISIN, nullptr,
         "QELMADDLINFO_TR_ALTIDS in all tranches mode (-1) supported only for inpval_int = "
         "QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID (0) "},
        {1, 0, "X", "inpval_str must be 0"},
        {99, 0, nullptr, "Invalid trnum passed - 99"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(d.ask(QELMADDLINFO_TR_ALTIDS, r.tranche, r.kind, r.str), 1);
        EXPECT_EQ(d.err(), r.msg);
    }
}

// A Bloomberg identifier of any length is matched whole (no fixed buffer).
TEST(AddlInfoTrancheAltIds, LongDelayedText)
{
    AltIdDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    d.dir.write("cmobbgid.inf", testsupport::altid_bbgid_table());
    testsupport::CdiDirScope scope(d.c, d.dir.path());
    const std::string lower(40000, 'x');
    ASSERT_EQ(d.set(1, SET_TR_BBGID, lower.c_str()), 0) << d.err();
    ASSERT_EQ(d.altids(1, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 0) << d.err();
    ASSERT_NE(d.ptr(), nullptr);
    EXPECT_EQ(text(d.ptr()->tra_ids[0]), std::string(40000, 'X'));
    EXPECT_EQ(text(d.ptr()->tra_ids[1]), "TICKA2"); // from the first listed record
}

} // namespace
