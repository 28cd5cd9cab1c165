// The collateral heading and the loan-status table of an update file.
// Expected texts were formatted with Python's % operator (the same
// conversions as printf); the values are repeated beside each row.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmodefine.h"
#include "support/formula_deal.h"

namespace {

struct TableDeal {
    explicit TableDeal(bool declares_act)
    {
        handle.qelm_cmop = deal.cmop;
        if (declares_act) {
            deal.set_record("#DEAL_WITH_ACTLOANSTAT");
            EXPECT_EQ(deal.trapped([&] { cm_pars_define_varnames(deal.cmop); }), 0) << deal.msg();
        }
    }
    testsupport::FormulaDeal deal;
    QELM handle{};
};

LOANSTAT_SLOT row(int first, int second, double bal, double amount2, int third, float rate, double act)
{
    LOANSTAT_SLOT s;
    memset(&s, 0, sizeof s);
    s.lss_set = first;
    s.lss_value = second;
    s.lss_balance = bal;
    s.lss_amount2 = amount2;
    s.lss_int = third;
    s.lss_pct = rate;
    s.lss_loss_balance = act;
    return s;
}

// The table with its first row r and 13 all-zero rows.
std::string table_text(bool declares_act, const LOANSTAT_SLOT &r)
{
    TableDeal d(declares_act);
    LOANSTAT_SLOT t[LOANSTAT_TABLE_ROWS];
    memset(t, 0, sizeof t);
    t[0] = r;
    std::string out = "GRP_LOANSTAT x";
    EXPECT_EQ(d.deal.trapped([&] { qelm_write_loanstat_table(&d.handle, t, nullptr, &out); }), 0) << d.deal.msg();
    return out;
}

std::string na13()
{
    std::string s;
    for (int i = 0; i < 13; i++) s += " NA";
    return s;
}

TEST(WcduLoanstat, RowForms)
{
    struct Case {
        const char *what;
        bool declares_act;
        LOANSTAT_SLOT r;
        const char *first_row;
    } cases[] = {
        {"counts 0, balances 0.00001: NA", true, row(0, 0, 0.00001, 0, 0, 0, 0.00001), " NA"},
        {"first count -1, balances 0: NA", false, row(-1, 5, 0, 7, 3, 0.5f, 0), " NA"},
        // ' %d %d %.2f %.2f %d %.8f' % (1, 0, 0.00001, 0.0, 0, 0.0)
        {"first count 1: the numbers", false, row(1, 0, 0.00001, 0, 0, 0, 0.00001), " 1 0 0.00 0.00 0 0.00000000"},
        // an actual balance of 0.0001 is beyond the NA band: ' 0 0 0.00 0.00 0 0.00000000'
        {"actual balance outside the band", false, row(0, 0, 0, 0, 0, 0, 0.0001), " 0 0 0.00 0.00 0 0.00000000"},
        // 1000.01 - 1000.00 is not more than 0.01: the plain form with the balance
        {"difference 0.01, declared", true, row(3, 2, 1000.0, 50, 4, 0.05f, 1000.01), " 3 2 1000.00 50.00 4 0.05000000"},
        // ' %d %d (if %s then %.2f else %.2f); %.2f %d %.8f' % (3, 2, '#DEAL_WITH_ACTLOANSTAT', 1000.02, 1000.0, 50.0, 4, 0.05)
        {"difference 0.02, declared", true, row(3, 2, 1000.0, 50, 4, 0.05f, 1000.02),
         " 3 2 (if #DEAL_WITH_ACTLOANSTAT then 1000.02 else 1000.00); 50.00 4 0.05000000"},
        {"difference 0.02, not declared", false, row(3, 2, 1000.0, 50, 4, 0.05f, 1000.02),
         " 3 2 1000.00 50.00 4 0.05000000"},
        // a negative difference counts by its size
        {"difference -0.02, declared", true, row(3, 2, 1000.02, 50, 4, 0.05f, 1000.0),
         " 3 2 (if #DEAL_WITH_ACTLOANSTAT then 1000.00 else 1000.02); 50.00 4 0.05000000"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Fourteen groups always: the row, then thirteen NA marks, no line end.
        EXPECT_EQ(table_text(c.declares_act, c.r), std::string("GRP_LOANSTAT x") + c.first_row + na13());
    }
}

TEST(WcduLoanstat, AHugeBalanceIsWrittenWhole)
{
    // '%.2f' % 1e300 has 304 characters and begins '1000000000000000052504760255204420248704468581108159'
    const std::string text = table_text(false, row(1, 1, 1e300, 0, 0, 0, 1e300));
    const std::string head = "GRP_LOANSTAT x 1 1 1000000000000000052504760255204420248704468581108159";
    const std::string tail = ".00 0.00 0 0.00000000" + na13();
    ASSERT_EQ(text.size(), std::string("GRP_LOANSTAT x 1 1 ").size() + 304 + tail.size() - 3);
    EXPECT_EQ(text.compare(0, head.size(), head), 0);
    EXPECT_EQ(text.compare(text.size() - tail.size(), tail.size(), tail), 0);
}

TEST(WcduLoanstat, CollateralHeading)
{
    TableDeal d(false);
    const std::string heading =
        "!\n! Pool #  Type      Net    Current       Original       Fee       Maturity  Orig    ARM       Net      "
        "#mos   #mos  P#mos P#mos    Life   Reset   Life    Max  Look \n"
        "!                 Coupon   Factor        Balance     P/Y    BV    P/Y   BV  Term    Index    Margin    "
        "ToRst RstPer ToRst RstPer    Cap   Cap     Floor  Negam  Back ";
    std::string with_tape, without;
    char buffer[64] = "";
    EXPECT_EQ(qelm_write_cdu_collat_header(&d.handle, nullptr, &with_tape, 20261201L, 'B', buffer), 0);
    EXPECT_EQ(qelm_write_cdu_collat_header(&d.handle, nullptr, &without, 20261201L, 0, buffer), 0);
    EXPECT_EQ(with_tape, "!\n!  Collateral factor date:  20261201 GNMA_TAPE B\n" + heading);
    EXPECT_EQ(without, "!\n!  Collateral factor date:  20261201\n" + heading);
}

} // namespace
