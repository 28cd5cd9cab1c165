// Loan-data lists: storage on pools made in code, then lists read from
// collateral lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "engine/collat/cmocollat.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "sys/commutil_mem.h"
#include "tests/support/collat_fixture.h"

namespace {

struct Deal : collattest::CollatDeal {
    POOL_INFO *add_pool(const char *id)
    {
        POOL_INFO *pip = cm_alloc_pip(cmop);
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "%s", id);
        POOL_INFO **link = &cmop->cmo_mpip;
        while (*link) link = &(*link)->pi_nextp;
        return *link = pip;
    }
    void optimize(int v)
    {
        if (!cmop->cmo_alteroptp)
            cmop->cmo_alteroptp =
                (QELMMISC_ALTEROPT *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTEROPT), &cmop->cmo_sys, nullptr);
        cmop->cmo_alteroptp->alto_optimize_loandata_access = v;
    }
};

const std::string kLine = "M L WL 00 7 1 100 0.5 0.5 300 300 360";

// Puts the values into the pool through the buffer, as a list does.
void pack(Deal &d, POOL_INFO *pip, const std::vector<std::pair<std::string, double>> &values)
{
    cmo_init_tmpbuff_loandatap(d.cmop);
    int n = 0;
    for (const auto &v : values) {
        LOANDATA_HEAD *h = cmo_set_to_tmpbuff_loandatap(d.cmop, pip, 0, v.first.c_str(), (int)v.first.size(), -1, &n);
        ASSERT_NE(h, nullptr);
        LOANDATA tmp{};
        tmp.ld_value = v.second;
        tmp.ld_isnum = 1;
        memcpy(h->ldh_bytes, (const void *)&tmp, LD_HEAD_SIZE);
    }
    cm_make_pi_loandata_vects(d.cmop, pip, n);
}

} // namespace

TEST(LoanDataStore, NameFormsAndAlignment)
{
    // Names of 7, 8, 40 and 41 characters, with and without the optimised access.
    const std::string n7(7, 'A'), n8(8, 'B'), n40(40, 'C'), n41(41, 'D');
    for (int opt = 0; opt <= 1; opt++) {
        SCOPED_TRACE(opt);
        Deal d;
        d.optimize(opt);
        POOL_INFO *pip = d.add_pool("P");
        ASSERT_EQ(d.run([&] { pack(d, pip, {{n7, 7}, {n8, 8}, {n40, 40}, {n41, 41}, {"X", 1}}); }), 0) << d.last.msg;
        const CMO_PI_INTERNAL *ip = pip->pi_internalp;
        ASSERT_NE(ip, nullptr);
        EXPECT_EQ(ip->piinternal_n_loandata, 5);
        // Every record of the block is aligned to 8 bytes.
        for (const LOANDATA *l = (const LOANDATA *)ip->piinternal_loandata_block; l; l = l->ld_next) {
            EXPECT_EQ((uintptr_t)l % 8, 0u) << cm_loandata_name(l);
            if (l == ip->piinternal_loandata_tail) break;
        }
        struct Row {
            const std::string &name;
            double value;
            bool by_ref;
        } rows[] = {{n7, 7, false}, {n8, 8, opt == 1}, {n40, 40, opt == 1}, {n41, 41, true}};
        for (const Row &r : rows) {
            const LOANDATA *l = cmo_find_pi_loandatap(d.cmop, pip, -1, r.name.c_str());
            ASSERT_NE(l, nullptr) << r.name;
            EXPECT_EQ(l->ld_value, r.value);
            EXPECT_EQ(std::string(cm_loandata_name(l)), r.name);
            EXPECT_EQ(l->ld_name[0] == '@', r.by_ref) << r.name;
        }
        // The loan-attribute list starts at the block.
        ASSERT_NE(pip->pi_loanattrp, nullptr);
        EXPECT_EQ((void *)pip->pi_loanattrp->loanattr_loandata, (void *)ip->piinternal_loandata_block);
    }
}

TEST(LoanDataStore, AddReplaceRemove)
{
    Deal d;
    POOL_INFO *pip = d.add_pool("P");
    ASSERT_EQ(d.run([&] {
        pack(d, pip, {{"NOI", 100}});
        cm_add_loandata(d.cmop, pip, nullptr, "DSCR", 0, 1.25);
        cm_replace_loandata(d.cmop, pip, nullptr, "NOI", 20240101, 150);
        cm_replace_loandata(d.cmop, pip, nullptr, "LTV", 0, 70);
    }),
              0)
        << d.last.msg;
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "NOI")->ld_value, 150);
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "NOI")->ld_asof, 20240101);
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "DSCR")->ld_value, 1.25);
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "LTV")->ld_flags, 1);
    EXPECT_TRUE(d.cmop->cmo_has_loandata_ext);
    // Packed values stay; extension values go.
    EXPECT_EQ(cmo_remove_from_pi_loandata_ext_list(d.cmop, pip, "NOI"), 0);
    EXPECT_EQ(cmo_remove_from_pi_loandata_ext_list(d.cmop, pip, "DSCR"), 1);
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "DSCR"), nullptr);
    EXPECT_EQ(cmo_remove_from_pi_loandata_ext_list(d.cmop, pip, "NEVER"), 0);

    // A plain list: pushed at the head; a long name takes the embedded form.
    LOANDATA *head = nullptr;
    const std::string longname(60, 'Z');
    cm_add_loandata(d.cmop, nullptr, &head, "A", 0, 1);
    cm_add_loandata(d.cmop, nullptr, &head, longname.c_str(), 0, 2);
    cm_replace_loandata(d.cmop, nullptr, &head, "A", 0, 3);
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(std::string(cm_loandata_name(head)), longname);
    EXPECT_EQ(cm_find_list_loandatap(head, "A")->ld_value, 3);
    cm_free_loandata_list(d.cmop, &head);
}

TEST(LoanDataStore, NewListKeepsExtensionValues)
{
    // The completion adds NOI behind a pool's block; a later list (an update
    // line) must not lose it.
    Deal d;
    POOL_INFO *pip = d.add_pool("P");
    ASSERT_EQ(d.run([&] {
        pack(d, pip, {{"DSCR", 1.5}});
        cm_add_loandata(d.cmop, pip, nullptr, "NOI", 0, 120);
        pack(d, pip, {{"LTV", 60}});
    }),
              0)
        << d.last.msg;
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "DSCR")->ld_value, 1.5);
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "LTV")->ld_value, 60);
    ASSERT_NE(cmo_find_pi_loandatap(d.cmop, pip, -1, "NOI"), nullptr);
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "NOI")->ld_value, 120);
}

TEST(LoanDataStore, UniqueIdRanks)
{
    Deal d;
    struct Row {
        const char *name;
        int rank_in, want, rank_out;
        const char *dest;
    } rows[] = {{"CUSIP", 999, 1, 1, "CUX1"},     {"ISIN", 1, 0, 1, ""},
                {"EXPLICIT_UNIQUE_ID", 1, 1, 0, "X1"}, {"SPLIT_LOAN_ID", 999, 1, 7, "SPLIT_LOAN_X1"},
                {"LIN", 4, 0, 4, ""},             {"NOI", 999, 0, 999, ""}};
    for (const Row &r : rows) {
        int rank = r.rank_in;
        char dest[40] = "";
        EXPECT_EQ(cm_update_unique_pip_id(d.cmop, r.name, "X1", dest, sizeof dest, &rank), r.want) << r.name;
        EXPECT_EQ(rank, r.rank_out) << r.name;
        EXPECT_STREQ(dest, r.dest) << r.name;
    }
}

TEST(LoanDataList, FromCollateralLines)
{
    Deal d;
    auto e = d.section(kLine + " COMMERCIAL_OP NOI 100 TENANT_1 \"Acme Corp\" ASOF 20240131 DSCR 1.2 ; GROUP 0\n");
    ASSERT_FALSE(e.raised) << e.msg;
    POOL_INFO *pip = d.pool(0);
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "NOI")->ld_value, 100);
    const LOANDATA *t = cmo_find_pi_loandatap(d.cmop, pip, -1, "TENANT_1");
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->ld_text, "Acme Corp"); // the file's letter case
    EXPECT_EQ(t->ld_isnum, 0);
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "DSCR")->ld_value, 1.2);
    EXPECT_TRUE(d.cmop->cmo_has_tenant_loandata);
    EXPECT_EQ(pip->pi_groupno, 0);
}

// A name that is a rating agency's code marks the deal as carrying rating
// loan data (the built-in agencies MD, SP, DP and FT stand in for
// RAT_AGCY.IDL); a required-only list marks nothing.
TEST(LoanDataList, RatingAgencyNamesMarkTheDeal)
{
    struct Row {
        const char *list;
        bool rating;
    } rows[] = {{" COMMERCIAL_OP MD \"A2\" ;", true},
                {" ASSET_INFO SP \"A\" NOI 5 ;", true},
                {" COMMERCIAL_OP NOI 100 MDX 1 ;", false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.list);
        Deal d;
        auto e = d.section(kLine + row.list + " GROUP 0\n");
        ASSERT_FALSE(e.raised) << e.msg;
        EXPECT_EQ(d.cmop->cmo_has_rating_loandata != 0, row.rating);
    }
}

TEST(LoanDataList, EndsAndNa)
{
    Deal d;
    auto e = d.section(kLine + " ASSET_INFO A 1 B 2 XEND ASSET_INFO A NA B 3\n");
    ASSERT_FALSE(e.raised) << e.msg;
    POOL_INFO *pip = d.pool(0);
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "A")->ld_value, 1); // NA keeps it
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "B")->ld_value, 3);
}

TEST(LoanDataList, UniqueIdsAndEquity)
{
    Deal d;
    auto e = d.section(kLine + " ASSET_INFO SAME \"CUABC\" CUSIP \"12345678\" EXPLICIT_UNIQUE_ID \"CUABC\" "
                               "ASSET_TYPE \"equity\"\n");
    ASSERT_FALSE(e.raised) << e.msg;
    POOL_INFO *pip = d.pool(0);
    ASSERT_NE(pip->pi_internalp, nullptr);
    ASSERT_NE(pip->pi_internalp->piinternal_unique_id, nullptr);
    // The best of any kind is the explicit id, as read; CUSIP never takes the
    // rank without CUSIP.
    EXPECT_STREQ(pip->pi_internalp->piinternal_unique_id, "CUABC");
    ASSERT_NE(pip->pi_internalp->piinternal_explicit_unique_id, nullptr);
    // The rank without CUSIP keeps the masked form ("CU" becomes "CX"), and so
    // does the pool's value; an earlier value with the same text keeps it as read.
    const std::string masked = pip->pi_internalp->piinternal_explicit_unique_id;
    EXPECT_EQ(masked.size(), 5u);
    EXPECT_EQ(masked.substr(0, 2), "CX");
    EXPECT_STREQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "EXPLICIT_UNIQUE_ID")->ld_text, masked.c_str());
    EXPECT_STREQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "SAME")->ld_text, "CUABC");
    EXPECT_EQ(pip->pi_category, PI_CATEGORY_EQUITY);
    EXPECT_STREQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "CUSIP")->ld_text, "12345678");
}

TEST(LoanDataList, DuplicateWithDifferentValue)
{
    for (int level : {CM_ERRLEVEL_MODERATE, CM_ERRLEVEL_EXTENDED}) {
        SCOPED_TRACE(level);
        Deal d;
        d.set_level(level);
        d.collect();
        auto e = d.section(kLine + " ASSET_INFO A 1 A 1 A 2\n");
        ASSERT_FALSE(e.raised) << e.msg;
        int dups = 0;
        for (const std::string &m : d.messages)
            if (m.find("COMMERCIAL_OP: \"A\" duplicated with different value") != std::string::npos) dups++;
        EXPECT_EQ(dups, level >= CM_ERRLEVEL_EXTENDED ? 1 : 0);
        EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, d.pool(0), -1, "A")->ld_value, 2);
    }
}

namespace {

// A commercial whole-loan deal whose completion derives loan data.
struct CommercialDeal : Deal {
    CommercialDeal()
    {
        cmop->cmo_category = CMO_CATEGORY_WL;
        for (int i = 0; cmo_assetkey_list[i]; i++)
            if (std::string(cmo_assetkey_list[i]) == "COMMERCIAL") cmop->cmo_assetback_type = (unsigned char)i;
        set_pool_hook(nullptr)->altc_use_raw_opinfo = 0;
    }
    POOL_INFO *loan(double bal, double coupon, int remterm)
    {
        POOL_INFO *pip = add_pool("L");
        pip->pi_curbal = bal;
        pip->pi_coupon = coupon;
        pip->pi_servfee = 0.0;
        pip->pi_remterm = remterm;
        pip->pi_loanattrp = cm_pars_make_loanattrp(cmop, pip);
        return pip;
    }
    CMO_PROPERTY *property(POOL_INFO *pip, double weight)
    {
        auto *p = (CMO_PROPERTY *)norvasys_sizemalloc_exact(sizeof(CMO_PROPERTY), &cmop->cmo_sys, nullptr);
        p->prop_curbal = weight;
        CMO_PROPERTY **link = &pip->pi_loanattrp->loanattr_properties;
        while (*link) link = &(*link)->prop_nextp;
        return *link = p;
    }
    double value(POOL_INFO *pip, const char *name)
    {
        const LOANDATA *l = cmo_find_pi_loandatap(cmop, pip, -1, name);
        return l && l->ld_isnum ? l->ld_value : -1.0;
    }
};

double prop_value(CMO_PROPERTY *p, const char *name)
{
    const LOANDATA *l = cm_find_list_loandatap(p->prop_loandata, name);
    return l ? l->ld_value : -1.0;
}

} // namespace

TEST(CommercialCompletion, NoiDscrAndPayment)
{
    CommercialDeal d;
    // 100,000 at 6 % over 360 months: r = 0.005, pmt = 100000 r / (1 - 1.005^-360) = 599.55.
    POOL_INFO *a = d.loan(100000, 6.0, 360);
    cm_add_loandata(d.cmop, a, nullptr, "DSCR", 0, 1.25);
    // Two properties with NOI 100 and 50.
    POOL_INFO *b = d.loan(100000, 6.0, 360);
    CMO_PROPERTY *b1 = d.property(b, 60000), *b2 = d.property(b, 40000);
    cm_add_loandata(d.cmop, nullptr, &b1->prop_loandata, "NOI", 0, 100);
    cm_add_loandata(d.cmop, nullptr, &b2->prop_loandata, "NOI", 0, 50);
    // Loan NOI 100, one of two properties with NOI 40: the other gets 60.
    POOL_INFO *c = d.loan(1000, 6.0, 360);
    cm_add_loandata(d.cmop, c, nullptr, "NOI", 0, 100);
    CMO_PROPERTY *c1 = d.property(c, 500), *c2 = d.property(c, 500);
    cm_add_loandata(d.cmop, nullptr, &c1->prop_loandata, "NOI", 0, 40);
    // Zero rates: balance / n; a term of -999 becomes 0 and no payment.
    POOL_INFO *z = d.loan(1200, 0.0, 12);
    cm_add_loandata(d.cmop, z, nullptr, "DSCR", 0, 2.0);
    POOL_INFO *u = d.loan(1200, 6.0, PI_NOT_SET_INT);
    cm_add_loandata(d.cmop, u, nullptr, "DSCR", 0, 2.0);
    ASSERT_EQ(d.run([&] { cm_process_loan_data(d.cmop); }), 0) << d.last.msg;

    const double pmt = 599.5505;
    EXPECT_NEAR(d.value(a, "NOI"), pmt * 12 * 1.25, 0.01);
    EXPECT_NEAR(d.value(b, "NOI"), 150, 1e-9);
    EXPECT_NEAR(d.value(b, "DSCR"), 150 / (pmt * 12), 1e-6);
    EXPECT_NEAR(prop_value(c2, "NOI"), 60, 1e-9);
    EXPECT_NEAR(d.value(z, "NOI"), 100 * 12 * 2.0, 1e-9); // 1200 / 12 a month
    EXPECT_EQ(u->pi_remterm, 0);
    EXPECT_EQ(d.value(u, "NOI"), -1.0);
}

TEST(CommercialCompletion, LtvAndAppraisal)
{
    CommercialDeal d;
    POOL_INFO *a = d.loan(800, 6.0, 360);
    cm_add_loandata(d.cmop, a, nullptr, "APPR_VALUE", 0, 1000);
    POOL_INFO *b = d.loan(600, 6.0, 360);
    b->pi_ltv2 = 60.0f;
    ASSERT_EQ(d.run([&] { cm_process_loan_data(d.cmop); }), 0) << d.last.msg;
    EXPECT_FLOAT_EQ(a->pi_ltv2, 80.0f);
    EXPECT_FLOAT_EQ(a->pi_ltv_derived, 80.0f);
    EXPECT_NEAR(d.value(b, "APPR_VALUE"), 1000, 1e-9);
}

TEST(CommercialCompletion, RawOpinfoDefaults)
{
    CommercialDeal d;
    d.cmop->cmo_altercollatp->altc_use_raw_opinfo = 2;
    POOL_INFO *a = d.loan(800, 0.0, 10); // 80 a month
    ASSERT_EQ(d.run([&] { cm_process_loan_data(d.cmop); }), 0) << d.last.msg;
    EXPECT_NEAR(d.value(a, "NOI"), 80 * 12 * 1.5, 1e-9);
    EXPECT_NEAR(d.value(a, "DSCR"), 1.5, 1e-12);
    EXPECT_NEAR(d.value(a, "APPR_VALUE"), 1000, 1e-9);
    EXPECT_FLOAT_EQ(a->pi_ltv2, 80.0f);
}

TEST(LoanDataList, SeenMarksSizedAtEveryLevel)
{
    // Names registered while the level is low, then a list read at level 12:
    // the seen marks of those names exist and a repeat is found.
    Deal d;
    d.set_level(CM_ERRLEVEL_SERIOUS);
    auto e = d.section(kLine + " ASSET_INFO A 1 B 2 C 3\n");
    ASSERT_FALSE(e.raised) << e.msg;
    d.set_level(CM_ERRLEVEL_EXTENDED);
    d.collect();
    e = d.section(kLine + " ASSET_INFO C 3 C 4\n");
    ASSERT_FALSE(e.raised) << e.msg;
    int dups = 0;
    for (const std::string &m : d.messages) dups += m.find("\"C\" duplicated with different value") != std::string::npos;
    EXPECT_EQ(dups, 1) << ::testing::PrintToString(d.messages);
}

TEST(RequiredLoanData, LevelsOnlyRiseAndAreCounted)
{
    Deal d;
    CMO *c = d.cmop;
    EXPECT_EQ(cmo_add_req_loandata(c, "", 1), -1);
    EXPECT_EQ(cmo_add_req_loandata(c, nullptr, 1), -1);
    const int known = cmo_add_loandata_to_hash(c, "KNOWN"); // level 0: known but not required
    EXPECT_EQ(cmo_is_req_loandata(c, "KNOWN", nullptr), -1);
    EXPECT_EQ(cmo_is_req_loandata(c, "ABSENT", nullptr), -1);
    // Level 1 then 3: level 3, each count raised once.
    const int fico = cmo_add_req_loandata(c, "FICO", 1);
    EXPECT_EQ(fico, known + 1);
    EXPECT_EQ(c->cmo_n_req_loandata, 1);
    EXPECT_EQ(c->cmo_n_req2_loandata, 0);
    EXPECT_EQ(cmo_add_req_loandata(c, "FICO", 3), fico);
    EXPECT_EQ(c->cmo_n_req_loandata, 1);
    EXPECT_EQ(c->cmo_n_req2_loandata, 1);
    // Again at level 2: nothing changes.
    EXPECT_EQ(cmo_add_req_loandata(c, "FICO", 2), fico);
    EXPECT_EQ(c->cmo_v_loandata_names[fico].ldn_req_level, 3);
    EXPECT_EQ(c->cmo_n_req2_loandata, 1);
    LOANDATA_NAME *n = nullptr;
    EXPECT_EQ(cmo_is_req_loandata(c, "FICO", &n), fico);
    ASSERT_NE(n, nullptr);
    EXPECT_STREQ(n->ldn_name, "FICO");
    // A known name raised from 0 counts too.
    EXPECT_EQ(cmo_add_req_loandata(c, "KNOWN", 2), known);
    EXPECT_EQ(c->cmo_n_req_loandata, 2);
    EXPECT_EQ(c->cmo_n_req2_loandata, 2);
}

TEST(RequiredLoanData, RequiredOnlyModeKeepsRequiredNames)
{
    // With the descriptive-only bit a list keeps only required names (and
    // DEF_STAT, PREMOD_ARMINDEX); an unknown name is skipped with its value,
    // a parenthesised one too.
    Deal d;
    cmo_add_req_loandata(d.cmop, "FICO", 1);
    if (!d.cmop->cmo_alteroptp)
        d.cmop->cmo_alteroptp =
            (QELMMISC_ALTEROPT *)norvasys_sizemalloc_exact(sizeof(QELMMISC_ALTEROPT), &d.cmop->cmo_sys, nullptr);
    d.cmop->cmo_alteroptp->alto_ignore_descriptive_info = 2;
    auto e = d.section(kLine + " ASSET_INFO OTHER (3) FICO 700 DEF_STAT \"C\" SKIPPED \"x y\"\n");
    ASSERT_FALSE(e.raised) << e.msg;
    POOL_INFO *pip = d.pool(0);
    EXPECT_EQ(cmo_loandata_index(d.cmop, "OTHER", 5), -1);
    EXPECT_EQ(cmo_loandata_index(d.cmop, "SKIPPED", 7), -1);
    ASSERT_NE(pip->pi_internalp, nullptr);
    EXPECT_EQ(pip->pi_internalp->piinternal_n_loandata, 2); // FICO and DEF_STAT
    EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "FICO")->ld_value, 700);
}

namespace {
int no_override() { return 0; }
} // namespace

TEST(LoanDataList, ReplineCapture)
{
    // Armed on an M line when the host parses override assets: the deal and
    // tranche names go into the pool's repline record; a missing tranche
    // name is the pool type when the pool number's text after its hyphen
    // equals it; a name over 20 characters keeps no record.
    struct Row {
        const char *list;
        int armed, required_only;
        const char *deal, *tranche; // nullptr: no record
    } rows[] = {
        {"NORVA_DEALNAME \"Deal1\" NORVA_TRNAME \"B2\"", 1, 0, "Deal1", "B2"},
        {"NORVA_DEALNAME \"Deal1\" X 1", 1, 0, "Deal1", "A1"},
        {"NORVA_DEALNAME \"Deal1\" NORVA_TRNAME \"B2\"", 1, 1, "Deal1", "B2"}, // dropped values are captured too
        {"NORVA_DEALNAME \"ABCDEFGHIJKLMNOPQRSTU\" NORVA_TRNAME \"B2\"", 1, 0, nullptr, nullptr},
        {"NORVA_DEALNAME \"Deal1\" NORVA_TRNAME \"B2\"", 0, 0, nullptr, nullptr},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.list);
        Deal d;
        QELMMISC_ALTERUSE altu{};
        altu.altu_override_asset_parse_fcn = no_override;
        QELMMISC_ALTERUSE *saved = d.cmop->cmo_alterusep;
        if (r.armed) d.cmop->cmo_alterusep = &altu;
        POOL_INFO *pip = d.add_pool("P-A1");
        snprintf(pip->pi_type, sizeof pip->pi_type, "A1");
        if (r.required_only) cmo_add_req_loandata(d.cmop, "X", 1);
        d.set_record(r.list, 0);
        const int raised = d.run([&] { cm_pars_loandata_list(d.cmop, pip, 1, 'M', r.required_only, nullptr); });
        d.cmop->cmo_alterusep = saved;
        ASSERT_EQ(raised, 0) << d.msg();
        const CMO_PI_REPLINE *rp = pip->pi_internalp ? pip->pi_internalp->piinternal_replinep : nullptr;
        if (!r.deal) {
            EXPECT_EQ(rp, nullptr);
            EXPECT_EQ(d.cmop->cmo_has_repline_ids, 0);
            continue;
        }
        ASSERT_NE(rp, nullptr);
        EXPECT_STREQ(rp->repl_dealname, r.deal);
        EXPECT_STREQ(rp->repl_trname, r.tranche);
        EXPECT_EQ(rp->repl_value, -1e-20);
        EXPECT_EQ(d.cmop->cmo_has_repline_ids, 1);
    }
}

TEST(LoanDataList, PremodArmIndexIsAnIndexReference)
{
    struct Row {
        const char *list;
        const char *error; // nullptr none
    } rows[] = {
        {"PREMOD_ARMINDEX \"libor_1mo\" NEXT 1", nullptr}, // read in the reader's own case
        {"PREMOD_ARMINDEX \"NOSUCH\"", "Unknown index name"},
        {"PREMOD_ARMINDEX 3", nullptr}, // a number is no index text
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.list);
        Deal d;
        POOL_INFO *pip = d.add_pool("L1");
        d.set_record(r.list, 0);
        const int raised = d.run([&] { cm_pars_loandata_list(d.cmop, pip, 1, 'M', 0, nullptr); });
        if (r.error) {
            ASSERT_NE(raised, 0);
            EXPECT_NE(d.msg().find(r.error), std::string::npos) << d.msg();
            continue;
        }
        ASSERT_EQ(raised, 0) << d.msg();
        // The cursor came back from the text: the list went on after it.
        if (std::string(r.list).find("NEXT") != std::string::npos) {
            EXPECT_EQ(cmo_find_pi_loandatap(d.cmop, pip, -1, "NEXT")->ld_value, 1);
        }
    }
}
