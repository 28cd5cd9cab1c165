// The alternate identifiers of every tranche of a deal, read from the
// identifier table of one kind in the deal's directory (cmo_get_tr_altid),
// on the handle fixture HANDLE1 with the tables of support/altid_tables.h.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/dealdb/cmodbinf.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmo.h"
#include "support/altid_tables.h"
#include "support/fixture_run.h"
#include "support/tempdir.h"

namespace {

struct HandleDeal : testsupport::FixtureDeal {
    HandleDeal() : FixtureDeal("handle", "HANDLE1") {}
    TRANCHE *tr(int t) { return c->cmo_vtranches[t]; }
};

// The identifiers of a list, in list order, each with "*" when primary.
std::vector<std::string> ids(const TR_ALTID *ap)
{
    std::vector<std::string> out;
    for (; ap; ap = ap->tra_next) out.push_back(std::string(ap->tra_ids[0] ? ap->tra_ids[0] : "(null)") + (ap->tra_primary ? "*" : ""));
    return out;
}

std::string text(const char *t) { return t ? t : "(null)"; }

TEST(DealDbTrancheAltIds, BloombergRowsPrimaryFirst)
{
    HandleDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    ASSERT_STREQ(d.c->cmo_dealname, "HANDLE1");
    testsupport::TempDir dir;
    dir.write("cmobbgid.inf", testsupport::altid_bbgid_table());
    testsupport::CdiDirScope scope(d.c, dir.path());
    ASSERT_EQ(cmo_get_tr_altid(d.c, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 1);
    // A: the row marked "Y" first; the later "Y" row is not primary and goes
    // to the end; the unmarked row is never primary.
    EXPECT_EQ(ids(d.tr(1)->t_altids[0]), (std::vector<std::string>{"BBG000AAA222*", "BBG000AAA111", "BBG000AAA333"}));
    const TR_ALTID *a = d.tr(1)->t_altids[0];
    EXPECT_EQ(text(a->tra_ids[1]), "TICKA2");
    EXPECT_EQ(text(a->tra_ids[2]), "HDL1DEAL");
    EXPECT_EQ(text(a->tra_ids[3]), "BBGID");
    EXPECT_EQ(text(a->tra_next->tra_next->tra_ids[2]), "(null)"); // the row gave no deal name
    EXPECT_EQ(ids(d.tr(2)->t_altids[0]), (std::vector<std::string>{"BBG000BBB111"}));
    EXPECT_EQ(d.tr(3)->t_altids[0], nullptr);
    EXPECT_EQ(d.tr(1)->t_altids[1], nullptr);
    // The deal's Bloomberg deal name: the secondary row's SECDEAL, read
    // first, gives way to the primary row's.
    ASSERT_NE(d.c->cmo_deal_altids[0], nullptr);
    EXPECT_EQ(text(d.c->cmo_deal_altids[0]->tra_ids[2]), "HDL1DEAL");
    // A second load of the kind replaces the lists rather than adding to them.
    ASSERT_EQ(cmo_get_tr_altid(d.c, QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID), 1);
    EXPECT_EQ(ids(d.tr(1)->t_altids[0]).size(), 3u);
}

TEST(DealDbTrancheAltIds, IsinRowsWithoutPrimaryColumn)
{
    HandleDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir dir;
    dir.write("cmoisin.inf", testsupport::altid_isin_table());
    testsupport::CdiDirScope scope(d.c, dir.path());
    ASSERT_EQ(cmo_get_tr_altid(d.c, QELMADDLINFO_INPVAL_TR_ALTIDS_ISIN), 1);
    // Without PRIMARY the first row of each tranche is its primary entry.
    EXPECT_EQ(ids(d.tr(1)->t_altids[1]), (std::vector<std::string>{"USHDL1000A11*", "USHDL1000A29"}));
    EXPECT_EQ(text(d.tr(1)->t_altids[1]->tra_next->tra_ids[3]), "ISIN2");
    EXPECT_EQ(text(d.tr(1)->t_altids[1]->tra_ids[1]), "(null)"); // no ticker outside kind 0
    EXPECT_EQ(ids(d.tr(2)->t_altids[1]), (std::vector<std::string>{"USHDL1000B19*"}));
}

TEST(DealDbTrancheAltIds, TablesThatCannotBeUsed)
{
    HandleDeal d;
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    testsupport::TempDir dir;
    testsupport::CdiDirScope scope(d.c, dir.path());
    struct Row {
        const char *what, *file, *content;
        int kind, result;
    };
    const std::string head = "=END_WITH_NEWLINE\n=FORMAT\n SNAME____ LENGTH REPTYPE\n";
    const std::string no_primary = head +
                                   " BBGID         13 CHAR\n DEALNAME      10 CHAR\n TRNAME         4 CHAR\n"
                                   "=SORT_FIELD BBGID\n=END\nBBG000AAA111 HANDLE1   A\n";
    const std::string no_idtype = head +
                                  " CUSIP         10 CHAR\n DEALNAME      10 CHAR\n TRNAME         4 CHAR\n"
                                  "=SORT_FIELD CUSIP\n=END\nHDL1000A1 HANDLE1   A\n";
    const std::string other_deal = head +
                                   " CUSIP         10 CHAR\n DEALNAME      10 CHAR\n TRNAME         4 CHAR\n"
                                   " IDTYPE         6 CHAR\n=SORT_FIELD CUSIP\n=END\nOTH1000A1 OTHER1    A   CUSIP\n";
    const std::vector<Row> rows = {
        {"no file", nullptr, nullptr, QELMADDLINFO_INPVAL_TR_ALTIDS_CUSIP, 3},
        {"kind 0 without PRIMARY", "cmobbgid.inf", no_primary.c_str(), QELMADDLINFO_INPVAL_TR_ALTIDS_BBGID, 3},
        {"kind 2 without IDTYPE", "cmocusip.inf", no_idtype.c_str(), QELMADDLINFO_INPVAL_TR_ALTIDS_CUSIP, 3},
        {"no row of the deal", "cmocusip.inf", other_deal.c_str(), QELMADDLINFO_INPVAL_TR_ALTIDS_CUSIP, 2},
        {"no such kind", nullptr, nullptr, 3, 3},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        if (r.file) dir.write(r.file, r.content);
        EXPECT_EQ(cmo_get_tr_altid(d.c, r.kind), r.result);
    }
    EXPECT_EQ(d.tr(1)->t_altids[2], nullptr);
}

} // namespace
