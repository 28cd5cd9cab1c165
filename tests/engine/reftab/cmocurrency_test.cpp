// The environment's currency table: the built-in dollar, the currency files
// (tests/data/reftables/currency/currency.idl: GBP 826, EUR 978, GBP again
// as 999), READ ALL with its merge, the child deal's dollar first, and the
// look-up by position.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/reftab/cmocurrency.h"
#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"
#include "support/deal_record.h"
#include "support/tempdir.h"
#include "sys/commutil_mem.h"

using testsupport::OneRecordDeal;

namespace {

const std::string kCurrencyDir = TEST_DATA_DIR "/reftables/currency/";

struct CurrencyDeal : OneRecordDeal {
    explicit CurrencyDeal(const std::string &dir = "") : OneRecordDeal("")
    {
        if (!dir.empty()) cmop->cmo_cdi_dir = norvasys_cpymalloc(dir.c_str(), &cmop->cmo_sys, nullptr);
    }
    CURRENCY *get(const char *code, int files = 1, int builtin = 1)
    {
        return cmo_get_currency(cmop, nullptr, code, files, builtin);
    }
    std::vector<std::string> table() const
    {
        std::vector<std::string> v;
        CMOENV *envp = cmop->cmo_cmoenvp;
        for (auto *cp = static_cast<CURRENCY *>(envp->cmoenv_first_currency); cp && cp->currency_no < envp->cmoenv_n_currencies;
             cp = cp->currency_next)
            v.push_back(std::to_string(cp->currency_no) + ":" + cp->currency_code);
        return v;
    }
};

TEST(CurrencyTable, TheBuiltInDollar)
{
    CurrencyDeal deal;
    CURRENCY *c = deal.get("USD", 0, 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->currency_number, 840);
    EXPECT_STREQ(c->currency_name, "Dollars");
    EXPECT_STREQ(c->currency_symb_local, "$");
    EXPECT_STREQ(c->currency_symb_intl, "US$");
    EXPECT_EQ(c->currency_symb_precedes, 1);
    EXPECT_EQ(c->currency_no, 0);
    EXPECT_EQ(deal.get("USD", 0, 0), c); // found in the table, no source needed
    EXPECT_EQ(deal.get("GBP", 0, 1), nullptr);
    EXPECT_EQ(deal.get("GBP", 0, 0), nullptr);
}

TEST(CurrencyTable, FilesComeBeforeTheBuiltInRow)
{
    CurrencyDeal deal(kCurrencyDir);
    CURRENCY *gbp = deal.get("GBP");
    ASSERT_NE(gbp, nullptr);
    EXPECT_EQ(gbp->currency_number, 826); // the first GBP row of the file
    EXPECT_STREQ(gbp->currency_name, "Pounds");
    EXPECT_EQ(gbp->currency_symb_precedes, 1);
    // A row after the first: its own fields, not those of the row the file
    // stood on.
    CURRENCY *eur = deal.get("EUR");
    ASSERT_NE(eur, nullptr);
    EXPECT_EQ(eur->currency_number, 978);
    EXPECT_STREQ(eur->currency_name, "Euros");
    EXPECT_EQ(eur->currency_symb_precedes, 0);
    ASSERT_NE(deal.get("USD"), nullptr);
    EXPECT_EQ(deal.get("JPY"), nullptr);
    EXPECT_EQ(deal.table(), (std::vector<std::string>{"0:GBP", "1:EUR", "2:USD"}));
    EXPECT_EQ(cm_currencyno_p(deal.cmop, 2, 1), deal.get("USD"));
    // Position checks: the count is out of range.
    EXPECT_EQ(cm_currencyno_p(deal.cmop, 3, 0), nullptr);
    EXPECT_NE(deal.trapped([&] { cm_currencyno_p(deal.cmop, 3, 1); }), 0);
    EXPECT_EQ(deal.msg(), "CM_CURRENCYNO_P: bad curr_index");
    EXPECT_NE(deal.trapped([&] { deal.get("SET_FIRST_TO_USD"); }), 0);
    EXPECT_EQ(deal.msg(), "Internal error: cmo_get_currency");
}

TEST(CurrencyTable, ReadAllMergesEveryFileByCode)
{
    // A second file lists GBP again (dropped: the first arrival wins) and CHF.
    testsupport::TempDir dir;
    dir.write("more.idl", "=END_WITH_NEWLINE\n=SOFT_FLDPOS\n=FORMAT\n SNAME_______________ SPOSMARK EPOSMARK LENGTH "
                          "REPTYPE\n CURR_CODE            \"\"       \"|\"          10 CHAR\n CURR_NUM             "
                          "\"|\"      \"|\"          10 INT\n=END\nGBP|1\nCHF|756\n");
    CurrencyDeal deal(kCurrencyDir);
    const std::string more = dir.path() + "/more.idl";
    char *files[] = {const_cast<char *>(more.c_str()), nullptr};
    QELMMISC_ALTERUSE use{};
    use.altu_addl_currency_files = files;
    deal.cmop->cmo_alterusep = &use;
    ASSERT_NE(deal.get("EUR"), nullptr); // the table has entries before the merge
    CURRENCY *head = deal.get("READ ALL");
    ASSERT_NE(head, nullptr);
    // Appended in code order after EUR: GBP (first file), then CHF and USD.
    EXPECT_EQ(deal.table(), (std::vector<std::string>{"0:EUR", "1:GBP", "2:CHF", "3:USD"}));
    EXPECT_EQ(deal.get("GBP")->currency_number, 826);
    EXPECT_EQ(deal.get("CHF")->currency_name, nullptr); // the file has no CURR_NAME
    deal.cmop->cmo_alterusep = nullptr;
}

TEST(CurrencyTable, AChildDealStartsWithTheDollar)
{
    CurrencyDeal deal(kCurrencyDir);
    CMO parent{};
    deal.cmop->cmo_parent_cmop = &parent;
    CURRENCY *eur = deal.get("EUR");
    deal.cmop->cmo_parent_cmop = nullptr;
    ASSERT_NE(eur, nullptr);
    EXPECT_EQ(eur->currency_no, 1);
    EXPECT_EQ(deal.table(), (std::vector<std::string>{"0:USD", "1:EUR"}));
    EXPECT_EQ(deal.cmop->cmo_cmoenvp->cmoenv_n_currencies, 2);
}

TEST(CurrencyTable, GetFirstAndTheClosedTableAfterLoading)
{
    CurrencyDeal deal(kCurrencyDir);
    EXPECT_EQ(deal.get("GET FIRST"), nullptr); // empty, and no file read
    EXPECT_EQ(deal.cmop->cmo_cmoenvp->cmoenv_currency_list, nullptr);
    deal.cmop->cmo_accept_currency = 2;
    deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_LOADED;
    EXPECT_EQ(deal.get("GBP"), nullptr);
    EXPECT_EQ(deal.cmop->cmo_cmoenvp->cmoenv_currency_list, nullptr);
    deal.cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_SCRIPT; // later phases look up again
    EXPECT_NE(deal.get("GBP"), nullptr);
}

} // namespace
