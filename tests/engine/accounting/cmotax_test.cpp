// REMIC tax information: the TAXINFO records, the default trust and the
// completion of the tranche tax records.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/accounting/cmotax.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace {

using testsupport::OneRecordDeal;

// A deal with the residual "R" (0), "A" (1), the accrual bond "Z" (2), the
// collateral tranche "COLLAT" (3) and the interest-only "IO" (4), one block
// each (blocks 1 to 5). Which of them exist can be chosen.
struct TaxDeal : OneRecordDeal {
    explicit TaxDeal(std::vector<std::string> names = {"R", "A", "Z", "COLLAT", "IO"}) : OneRecordDeal("", 0)
    {
        TRANCHE *prev = nullptr;
        BLOCK *prevb = nullptr;
        int no = 0;
        for (const std::string &name : names) {
            TRANCHE &t = trs_.emplace_back();
            memset(&t, 0, sizeof t);
            snprintf(t.t_name, sizeof t.t_name, "%s", name.c_str());
            t.t_trancheno = (int16_t)(name == "R" ? 0 : ++no);
            BLOCK &b = blocks_.emplace_back();
            memset(&b, 0, sizeof b);
            b.pb_blockno = (int)blocks_.size();
            b.pb_trp = &t;
            BLOCK_REF &e = entries_.emplace_back();
            memset(&e, 0, sizeof e);
            e.trblk_blockno = b.pb_blockno;
            e.trblk_blkp = &b;
            t.t_block_list = &e;
            t.t_nblocks = 1;
            if (name == "Z") b.pb_accrue_target = 1; // an ACCRUE rule names its block
            if (name == "COLLAT") t.t_kind = TRANCHE_KIND_COLLAT;
            if (name == "IO") t.t_notional_type = TRANCHE_NOTIONAL_ALL;
            (prev ? prev->t_next : cmop->cmo_first_trp) = &t;
            (prevb ? prevb->pb_next : cmop->cmo_first_blkp) = &b;
            prev = &t;
            prevb = &b;
        }
        cmop->cmo_ntranches = no;
        cmop->cmo_nblocks = (int)blocks_.size();
    }
    ~TaxDeal()
    {
        for (TRANCHE &t : trs_) norvasys_free(t.t_taxp, 0, &cmop->cmo_sys, nullptr);
    }
    int read(const std::string &record)
    {
        set_record(record);
        return trapped([&] { cm_pars_taxinfo(cmop); });
    }
    int validate()
    {
        return trapped([&] { cm_validate_taxinfo(cmop); });
    }
    TRANCHE *tr(const char *name)
    {
        for (TRANCHE &t : trs_)
            if (strcmp(t.t_name, name) == 0) return &t;
        return nullptr;
    }
    TRTAX *tax(const char *name) { return tr(name)->t_taxp; }
    // Gives the tranche a record with both issue figures, so that nothing
    // needs pricing.
    void priced(const char *name, double price, double yield)
    {
        ASSERT_EQ(read(std::string("TRANCHE ") + name + " ISSUE_PRICE " + std::to_string(price) + " ISSUE_YIELD " +
                       std::to_string(yield)),
                  0)
            << msg();
    }

private:
    std::deque<TRANCHE> trs_;
    std::deque<BLOCK> blocks_;
    std::deque<BLOCK_REF> entries_;
};

std::vector<int> vect(const int32_t *v, int n) { return std::vector<int>(v, v + n); }

TEST(TaxInfo, TrustRecordBuildsTheTrust)
{
    TaxDeal d;
    ASSERT_EQ(d.read("TRUST REMIC \"Lower\" COLLATS 3 BONDS REGULAR \"A\"+Z+4 RESIDUAL R"), 0) << d.msg();
    const TAX_TRUST *tp = d.cmop->cmo_tax_trusts;
    ASSERT_NE(tp, nullptr);
    EXPECT_STREQ(tp->taxtrust_name, "LOWER");
    EXPECT_EQ(tp->taxtrust_kind, TAX_TRUST_REMIC);
    EXPECT_EQ(vect(tp->taxtrust_collat, tp->taxtrust_ncollat), (std::vector<int>{3}));
    EXPECT_EQ(vect(tp->taxtrust_regular, tp->taxtrust_nregular), (std::vector<int>{1, 2, 4}));
    EXPECT_EQ(tp->taxtrust_residual, 0);
    // A second trust goes behind the first; BONDS groups may come in any order.
    ASSERT_EQ(d.read("TRUST REMIC \"UPPER\" BONDS RESIDUAL 1 REGULAR Z COLLATS COLLAT"), 0) << d.msg();
    ASSERT_NE(tp->taxtrust_next, nullptr);
    EXPECT_STREQ(tp->taxtrust_next->taxtrust_name, "UPPER");
    EXPECT_EQ(tp->taxtrust_next->taxtrust_residual, 1);
    EXPECT_EQ(vect(tp->taxtrust_next->taxtrust_regular, tp->taxtrust_next->taxtrust_nregular), (std::vector<int>{2}));
}

TEST(TaxInfo, TrancheRecordReadsItsFigures)
{
    TaxDeal d;
    ASSERT_EQ(d.read("TRANCHE A ISSUE_PRICE100 99.5 ISSUE_YIELD 5.5"), 0) << d.msg();
    TRTAX *r = d.tax("A");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->trtax_trancheno, 1);
    EXPECT_DOUBLE_EQ(r->trtax_issue_price100, 99.5);
    EXPECT_DOUBLE_EQ(r->trtax_issue_yield, 5.5);
    EXPECT_DOUBLE_EQ(r->trtax_issue_price, TAX_NOT_GIVEN);
    EXPECT_EQ(r->trtax_taxcf_type, TAXCF_NONE);
    // A later record replaces the whole record.
    ASSERT_EQ(d.read("TRANCHE \"A\" ISSUE_PRICE 1000000"), 0) << d.msg();
    r = d.tax("A");
    EXPECT_DOUBLE_EQ(r->trtax_issue_price, 1000000.0);
    EXPECT_DOUBLE_EQ(r->trtax_issue_yield, TAX_NOT_GIVEN);
    EXPECT_DOUBLE_EQ(r->trtax_issue_price100, TAX_NOT_GIVEN);

    struct Row {
        const char *word;
        int code;
    } rows[] = {{"OID_ALL", TAXCF_OID_ALL},     {"OID_PART", TAXCF_OID_PART},
                {"OID_NONE", TAXCF_OID_NONE},   {"PREMIUM", TAXCF_PREMIUM},
                {"EXCLUDE_FROM_REMIC", TAXCF_EXCLUDE_FROM_REMIC}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.word);
        ASSERT_EQ(d.read(std::string("TRANCHE Z TAXCF_TYPE ") + row.word), 0) << d.msg();
        EXPECT_EQ(d.tax("Z")->trtax_taxcf_type, row.code);
    }
}

TEST(TaxInfo, BadRecordsAreFatal)
{
    const std::string long_name(26, 'Q');
    struct Row {
        std::string record;
        std::string msg;
    } rows[] = {
        {"TRUSTEE REMIC \"T\"", "TAXINFO ???"},
        {"TRUST REMIC \"T\" COLLATS COLLAT SERIES 2", "Unknown TAX TRUST INFO"},
        {"TRUST REMIC \"T\" COLLATS COLLAT+A BONDS REGULAR Z RESIDUAL R", "REMIC TRUST must have ONE collat tranche"},
        {"TRUST REMIC \"T\" BONDS REGULAR Z RESIDUAL R", "REMIC TRUST must have ONE collat tranche"},
        {"TRUST REMIC \"T\" COLLATS COLLAT BONDS RESIDUAL R", "REMIC TRUST must have at least ONE regular tranche"},
        // A trust without a residual.
        {"TRUST REMIC \"T\" COLLATS COLLAT BONDS REGULAR A+Z", "REMIC TRUST must have ONE residual tranche"},
        {"TRUST REMIC \"T\" COLLATS COLLAT BONDS REGULAR A+B RESIDUAL R", "Tranche name B not declared yet."},
        {"TRUST REMIC \"T\" COLLATS 9 BONDS REGULAR A RESIDUAL R", "Tranche name 9 not declared yet."},
        {"TRANCHE NOPE ISSUE_YIELD 5", "Tranche name NOPE not declared yet."},
        {"TRANCHE \"" + long_name + "\" ISSUE_YIELD 5", "Tranche name " + long_name + " not declared yet."},
        // The deal has 5 tranches: a list of 6 would overrun the vector.
        {"TRUST REMIC \"T\" COLLATS COLLAT BONDS REGULAR A+A+A+A+A+A RESIDUAL R",
         "TAX TRUST \"T\" lists more tranches than the deal has"},
        {"TRANCHE A TAXCF_TYPE OID_SOME", "TAXINFO ???"},
        {"TRANCHE A ISSUE_COUPON 5", "TAXINFO ???"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.record);
        TaxDeal d;
        EXPECT_NE(d.read(row.record), 0);
        EXPECT_EQ(d.msg(), row.msg);
    }
    // The same trust name twice.
    TaxDeal d;
    ASSERT_EQ(d.read("TRUST REMIC \"T\" COLLATS COLLAT BONDS REGULAR A RESIDUAL R"), 0) << d.msg();
    EXPECT_NE(d.read("TRUST REMIC \"t\" COLLATS COLLAT BONDS REGULAR A RESIDUAL R"), 0);
    EXPECT_EQ(d.msg(), "TAX TRUST \"T\" already defined");
}

TEST(TaxInfo, DefaultTrustTakesTheResidualCollatAndRealTranches)
{
    TaxDeal d;
    for (const char *name : {"A", "Z", "IO", "R"}) d.priced(name, 1000.0, 5.5);
    d.priced("COLLAT", 4000.0, 5.0);
    ASSERT_EQ(d.read("TRANCHE R ISSUE_YIELD 5.5"), 0) << d.msg(); // the residual needs no price
    ASSERT_EQ(d.validate(), 0) << d.msg();
    const TAX_TRUST *tp = d.cmop->cmo_tax_trusts;
    ASSERT_NE(tp, nullptr);
    EXPECT_STREQ(tp->taxtrust_name, "UPTIER");
    EXPECT_EQ(tp->taxtrust_next, nullptr);
    EXPECT_EQ(tp->taxtrust_residual, 0);
    EXPECT_EQ(vect(tp->taxtrust_collat, tp->taxtrust_ncollat), (std::vector<int>{3}));
    // COLLAT is not a real tranche.
    EXPECT_EQ(vect(tp->taxtrust_regular, tp->taxtrust_nregular), (std::vector<int>{1, 2, 4}));
    // Cash-flow types: a plain bond accrues part of its income, an accrual
    // bond and an interest-only bond all of it, the collateral part.
    EXPECT_EQ(d.tax("A")->trtax_taxcf_type, TAXCF_OID_PART);
    EXPECT_EQ(d.tax("Z")->trtax_taxcf_type, TAXCF_OID_ALL);
    EXPECT_EQ(d.tax("IO")->trtax_taxcf_type, TAXCF_OID_ALL);
    EXPECT_EQ(d.tax("COLLAT")->trtax_taxcf_type, TAXCF_OID_PART);
    // The residual: no price given becomes 0, and it points to its trust.
    EXPECT_DOUBLE_EQ(d.tax("R")->trtax_issue_price, 0.0);
    EXPECT_EQ(d.tax("R")->trtax_trustp, tp);
    EXPECT_EQ(d.tax("A")->trtax_trustp, nullptr);
}

TEST(TaxInfo, GivenTypesAreKeptAndDeclaredTrustsAreUsed)
{
    TaxDeal d;
    ASSERT_EQ(d.read("TRUST REMIC \"T\" COLLATS COLLAT BONDS REGULAR Z RESIDUAL A"), 0) << d.msg();
    ASSERT_EQ(d.read("TRANCHE Z ISSUE_PRICE 10 ISSUE_YIELD 4 TAXCF_TYPE PREMIUM"), 0) << d.msg();
    d.priced("COLLAT", 10.0, 4.0);
    ASSERT_EQ(d.validate(), 0) << d.msg();
    EXPECT_STREQ(d.cmop->cmo_tax_trusts->taxtrust_name, "T");
    EXPECT_EQ(d.cmop->cmo_tax_trusts->taxtrust_next, nullptr);
    EXPECT_EQ(d.tax("Z")->trtax_taxcf_type, TAXCF_PREMIUM);
    // The residual A got a default record: no figures, price 0.
    ASSERT_NE(d.tax("A"), nullptr);
    EXPECT_DOUBLE_EQ(d.tax("A")->trtax_issue_price, 0.0);
    EXPECT_EQ(d.tax("A")->trtax_trustp, d.cmop->cmo_tax_trusts);
    // Tranches outside the trust get no record.
    EXPECT_EQ(d.tax("IO"), nullptr);
    EXPECT_EQ(d.tax("R"), nullptr);
}

TEST(TaxInfo, DefaultRecordTakesTheTranchesOwnFigures)
{
    TaxDeal d;
    d.tr("A")->t_issue_price = 99.75;
    d.tr("A")->t_issue_yield = 9999999.0; // not given
    d.tr("Z")->t_issue_yield = 6.25;
    TRTAX *a = cm_setup_default_tax_tranche(d.cmop, 1);
    TRTAX *z = cm_setup_default_tax_tranche(d.cmop, 2);
    EXPECT_EQ(a->trtax_trancheno, 1);
    EXPECT_DOUBLE_EQ(a->trtax_issue_price100, 99.75);
    EXPECT_DOUBLE_EQ(a->trtax_issue_yield, TAX_NOT_GIVEN);
    EXPECT_DOUBLE_EQ(a->trtax_issue_price, TAX_NOT_GIVEN);
    EXPECT_DOUBLE_EQ(z->trtax_issue_price100, TAX_NOT_GIVEN);
    EXPECT_DOUBLE_EQ(z->trtax_issue_yield, 6.25);
    EXPECT_EQ(z->trtax_taxcf_type, TAXCF_NONE);
    norvasys_free(a, 0, &d.cmop->cmo_sys, nullptr);
    norvasys_free(z, 0, &d.cmop->cmo_sys, nullptr);
}

TEST(TaxInfo, ValidationFailures)
{
    struct Row {
        std::vector<std::string> names;
        std::string msg;
    } rows[] = {
        {{"A", "Z", "COLLAT"}, "Failed to setup default TAX_TRUST, deal has no residual tranche"},
        {{"R", "A", "Z"}, "Failed to setup default TAX_TRUST, need collat tranche"},
        {{"R", "COLLAT"}, "Failed to setup default TAX_TRUST, deal has no real tranches"},
        // A bond with no figure at all.
        {{"R", "A", "COLLAT"}, "Tr \"A\" need issue_yield or issue_price"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.msg);
        TaxDeal d(row.names);
        EXPECT_NE(d.validate(), 0);
        EXPECT_EQ(d.msg(), row.msg);
    }
}

TEST(TaxInfo, CollateralPriceDefaultsToTheSumOfItsTrust)
{
    // The collateral's issue price is the bonds' and the residual's; its
    // yield then needs the deal opened again from its directory, which a
    // deal built in memory does not have.
    TaxDeal d;
    d.priced("A", 600.0, 5.0);
    d.priced("Z", 300.0, 6.0);
    d.priced("IO", 50.0, 7.0);
    d.priced("R", 25.0, 8.0);
    EXPECT_NE(d.validate(), 0);
    EXPECT_EQ(d.msg().rfind("Failed to pars deal for TAX PV calc", 0), 0u) << d.msg();
    EXPECT_EQ(d.cmop->cmo_tax_issue_qelmp, nullptr);
    ASSERT_NE(d.tax("COLLAT"), nullptr);
    EXPECT_DOUBLE_EQ(d.tax("COLLAT")->trtax_issue_price, 975.0);
}

} // namespace
