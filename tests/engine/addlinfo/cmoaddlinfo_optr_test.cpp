// The host's look at the deal's optional redemptions: the lookup by
// number, the exercise statuses of the test record, the price source and
// the to-do dates of redemptions as deal termination, on the thin deal
// with redemption records of the test's own.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/load/cmoinfo.h"
#include "engine/period/cmopay_optredeem.h"
#include "support/addl_block.h"
#include "support/tempdir.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

QELM_ADDL_INFO &block(ThinDealOpen &d) { return *d.h->qelm_addl_infop; }

std::string errmsg(ThinDealOpen &d) { return block(d).retval_errmsg ? block(d).retval_errmsg : "(none)"; }

/* Three redemptions 1..3 put in front of the deal's own for a test. */
struct Redemptions {
    OPTREDEEM r[3]{};
    CMO *cmop;
    OPTREDEEM *saved_first;
    int32_t saved_n;
    explicit Redemptions(CMO *c) : cmop(c), saved_first(c->cmo_first_optrp), saved_n(c->cmo_n_optredeems)
    {
        for (int i = 0; i < 3; i++) {
            r[i].optr_no = i + 1;
            r[i].optr_next = i < 2 ? &r[i + 1] : nullptr;
            r[i].optr_targets[0] = -1;
        }
        cmop->cmo_first_optrp = &r[0];
        cmop->cmo_n_optredeems = 3;
    }
    ~Redemptions()
    {
        cmop->cmo_first_optrp = saved_first;
        cmop->cmo_n_optredeems = saved_n;
    }
    Redemptions(const Redemptions &) = delete;
    Redemptions &operator=(const Redemptions &) = delete;
};

int ask(ThinDealOpen &d, int code, int addl_info_no, int optrno)
{
    QELM_ADDL_INFO &b = block(d);
    b.inpval_pip = nullptr;
    b.inpval_date = 0;
    b.inpval_dbl = 0;
    b.inpval_str = nullptr;
    b.inpval_ptr = nullptr;
    b.inpval_int = optrno;
    return qelm_addl_info(d.h, code, addl_info_no);
}

} // namespace

TEST(AddlInfoOptr, LookupExerciseStatusesAndPriceSource)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Redemptions rs(d.h->qelm_cmop);
    rs.r[0].optr_excdate_full = 20200525;
    rs.r[0].optr_excdate_partial = 20200425;
    rs.r[1].optr_excdate_partial = 20200425;
    rs.r[1].optr_pricep_level = 2; // an asset-specific price
    rs.r[2].optr_as_termination = 1;
    rs.r[2].optr_pricep_level = 1;

    EXPECT_EQ(ask(d, QELMADDLINFO_GET_OPTR_INFO, 1, 4), 1);
    EXPECT_EQ(errmsg(d), "inpval_int must be valid optr_optrno");
    EXPECT_EQ(ask(d, QELMADDLINFO_GET_OPTR_INFO, 4, 1), 1);
    EXPECT_EQ(errmsg(d), "unknown QELMADDLINFO_INPVAL_xxx value");

    struct Row {
        int optrno, status;
    };
    for (const Row &row : {Row{1, 3}, Row{2, 2}}) {
        SCOPED_TRACE(row.optrno);
        ASSERT_EQ(ask(d, QELMADDLINFO_GET_OPTR_INFO, 1, row.optrno), 0) << errmsg(d);
        const auto *recp = static_cast<const OPTR_TEST_INFO *>(block(d).retval_ptr);
        ASSERT_NE(recp, nullptr);
        EXPECT_EQ(recp->oti_status, row.status);
        EXPECT_EQ(recp->oti_deal_ratio, 0.0); // cleared, not tested
        EXPECT_EQ(recp->oti_custom_valp, nullptr);
    }

    // Price source: as-termination 0 without text; asset-specific 0; a
    // price of the whole deal 1 with its text.
    rs.r[0].optr_pricep_level = 1;
    struct PriceRow {
        int optrno, retval_int;
        const char *text;
    };
    for (const PriceRow &row : {PriceRow{3, 0, nullptr}, PriceRow{2, 0, nullptr},
                                PriceRow{1, 1, "non-asset specific redemption price"}}) {
        SCOPED_TRACE(row.optrno);
        ASSERT_EQ(ask(d, QELMADDLINFO_GET_OPTR_INFO, 3, row.optrno), 0) << errmsg(d);
        EXPECT_EQ(block(d).retval_int, row.retval_int);
        if (row.text) {
            ASSERT_NE(block(d).retval_str, nullptr);
            EXPECT_STREQ(block(d).retval_str, row.text);
        } else {
            EXPECT_EQ(block(d).retval_str, nullptr);
        }
    }
}

// To-do dates apply only to redemptions as deal termination: another
// redemption answers two first dates of 0 and refuses a to-do date. For one
// as termination the first dates are determination dates of the thin
// deal's clock (pay day 25, determination day 1 without DEAL_CLOCK_INFO,
// update month 2020-06, first run period paying 2020-07-25): before the
// run, the determination date 2020-06-01 lies in the period before the
// first, and 2020-06-26, after the pay day, is the first day whose
// termination falls in the first period; as of the first period, the
// determination date of its collateral pay date, 2020-07-01.
TEST(AddlInfoOptr, ToDoDatesOnlyForRedemptionsAsTermination)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    Redemptions rs(d.h->qelm_cmop);
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_OPTR_TODO_DATE, 1, 0), 1);
    EXPECT_EQ(errmsg(d), "inpval_int must be valid optr_optrno");
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_OPTR_TODO_DATE, 0, 1), 1);
    EXPECT_EQ(errmsg(d), "unknown QELMADDLINFO_INPVAL_xxx value");
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_OPTR_TODO_DATE, 1, 1), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 0);
    ASSERT_EQ(ask(d, QELMADDLINFO_GET_OPTR_INFO, 2, 1), 0) << errmsg(d);
    ASSERT_NE(block(d).retval_vlong, nullptr);
    EXPECT_EQ(block(d).retval_vlong[0], 0);
    EXPECT_EQ(block(d).retval_vlong[1], 0);
    EXPECT_EQ(block(d).retval_long, 0);

    rs.r[0].optr_as_termination = 1;
    ASSERT_EQ(ask(d, QELMADDLINFO_GET_OPTR_INFO, 2, 1), 0) << errmsg(d);
    ASSERT_NE(block(d).retval_vlong, nullptr);
    EXPECT_EQ(block(d).retval_vlong[0], 20200626);
    EXPECT_EQ(block(d).retval_vlong[1], 20200701);
    EXPECT_EQ(block(d).retval_long, 20200626);

    CMO *c = d.h->qelm_cmop;
    struct Row {
        int64_t date;
        int accepted;
        int64_t stored;
    };
    // One day before the first date is refused; the first date is taken;
    // 0 clears it.
    for (const Row &row : {Row{20200625, 0, 0}, Row{20200626, 1, 20200626}, Row{0, 1, 0}}) {
        SCOPED_TRACE(row.date);
        QELM_ADDL_INFO &b = block(d);
        b.inpval_int = 1;
        b.inpval_date = row.date;
        ASSERT_EQ(qelm_addl_info(d.h, QELMADDLINFO_SET_OPTR_TODO_DATE, 1), 0) << errmsg(d);
        EXPECT_EQ(b.retval_int, row.accepted);
        EXPECT_EQ(rs.r[0].optr_term_date, row.stored);
        b.inpval_date = 0;
    }
    EXPECT_EQ(c->cmo_optredeem_todo, 1); // a date was set in the deal
    c->cmo_optredeem_todo = 0;
}

// Where the price of a redemption read from the deal's files comes from: a
// clean-up call priced at the group-0 collateral balance (an asset-specific
// price) answers 0 without a text; once the host has put its own PRICE_P in
// place of the deal's through the formula request, 1 and the text that says
// so; restored, 0 again. A call priced at the bonds' balance is a price of
// the whole deal.
TEST(AddlInfoOptr, PriceSourceOfTheDealsOwnCallAndTheHostsPrice)
{
    const std::string thin = std::string(TEST_DATA_DIR) + "/thin/cdi/test1.cdi";
    std::string text;
    {
        FILE *f = fopen(thin.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        char buf[4096];
        for (size_t n; (n = fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
        fclose(f);
    }
    const std::string rules = "! CMO Block Payment Rules";
    const size_t at = text.find(rules);
    ASSERT_NE(at, std::string::npos);
    struct Case {
        const char *price;
        int before;
        const char *before_text;
    };
    for (const Case &c : {Case{"(COLL(\"CURBAL\"))", 0, nullptr},
                          Case{"(DBAL)", 1, "non-asset specific redemption price"}}) {
        SCOPED_TRACE(c.price);
        testsupport::TempDir dir;
        std::string deal = text;
        deal.insert(at, std::string("OPTIONAL REDEMPTION \"CLEANUP\" DEAL_FRAC 0.10 TARGET DEAL PRICE_P ") + c.price +
                            " DISTR_P PROCEEDS\n!\n");
        dir.write("test1.cdi", deal);
        qelm_init();
        QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        ASSERT_NE(misc, nullptr);
        const std::string dirs = dir.path();
        QELM *h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        ASSERT_NE(h, nullptr);
        h->qelm_return_if_error = 1;
        QELM_ADDL_INFO &b = *h->qelm_addl_infop;
        auto ask_source = [&]() {
            testsupport::clear_addl_inputs(b);
            b.inpval_int = 1;
            return qelm_addl_info(h, QELMADDLINFO_GET_OPTR_INFO, 3);
        };
        auto text_of = [&]() { return std::string(b.retval_str ? b.retval_str : "(none)"); };
        ASSERT_EQ(ask_source(), 0) << (b.retval_errmsg ? b.retval_errmsg : "");
        EXPECT_EQ(b.retval_int, c.before);
        EXPECT_EQ(text_of(), c.before_text ? c.before_text : "(none)");

        OPTREDEEM *optrp = h->qelm_optredeemp;
        ASSERT_NE(optrp, nullptr);
        testsupport::clear_addl_inputs(b);
        b.inpval_ptr = &optrp->optr_price_p;
        b.inpval_str = const_cast<char *>("DBAL * 0.99");
        ASSERT_EQ(qelm_addl_info(h, QELMADDLINFO_SET_EXPR, 1), 0) << (b.retval_errmsg ? b.retval_errmsg : "");
        ASSERT_EQ(ask_source(), 0);
        EXPECT_EQ(b.retval_int, 1);
        EXPECT_EQ(text_of(), c.before ? "non-asset specific redemption price" : "PRICE_P set by user application");

        testsupport::clear_addl_inputs(b);
        b.inpval_ptr = &optrp->optr_price_p;
        ASSERT_EQ(qelm_addl_info(h, QELMADDLINFO_SET_EXPR, 0), 0) << (b.retval_errmsg ? b.retval_errmsg : "");
        ASSERT_EQ(ask_source(), 0);
        EXPECT_EQ(b.retval_int, c.before);
        EXPECT_EQ(text_of(), c.before_text ? c.before_text : "(none)");

        qelm_free(&h);
        void *blockp = misc;
        qelm_free_struct(nullptr, 0, &blockp);
        qelm_finalize();
    }
}
