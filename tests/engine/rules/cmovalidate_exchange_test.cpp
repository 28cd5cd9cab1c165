// The check of DEFINE EXCHANGE declarations against their tranches and
// COMBINE_CLASSES after parsing.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/lang/cmodeal_forms.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/rules/cmovalidate_items.h"
#include "support/deal_record.h"

using testsupport::OneRecordDeal;

namespace {

// Tranches 1 (X, EXCHANGE) and 2 (O, an original), each with one block in
// group 0; tranche 3 (Y, EXCHANGE, full CUSIP) named by no exchange. Y is
// the deal's highest tranche number, the last entry of the vector: the
// checks must reach it.
struct ExchangeDeal {
    OneRecordDeal deal;
    // Slot 0 stays unused in the three deques so that an index equals a tranche number. They are
    // declared ahead of vect because its initialiser takes the addresses of their elements.
    std::deque<TRANCHE> trs{4};
    std::deque<BLOCK> blks{4};
    std::deque<BLOCK_REF> ents{4};
    std::vector<TRANCHE *> vect{nullptr, &trs[1], &trs[2], &trs[3]};
    // These strings own the text that t_type points at, so they have to live as long as the
    // tranches do.
    std::string type1 = "EXCH", type2 = "SEQ", type3 = "EXCH";
    EXCHANGE eg{};
    // The level goes to the deal record and decides which reports a test can see; the tranches and
    // the exchange are the same at every level.
    explicit ExchangeDeal(int level) : deal("", level)
    {
        const char *names[] = {"", "X", "O", "Y"};
        for (int i = 1; i <= 3; i++) {
            TRANCHE &t = trs[i];
            memset(&t, 0, sizeof t);
            t.t_trancheno = (int16_t)i;
            strcpy(t.t_name, names[i]);
            ents[i].trblk_blkp = &blks[i];
            t.t_block_list = &ents[i];
            t.t_nblocks = 1;
        }
        trs[1].t_kind = trs[3].t_kind = TRANCHE_KIND_EXCHANGE;
        trs[1].t_type = type1.data();
        trs[2].t_type = type2.data();
        trs[3].t_type = type3.data();
        strcpy(trs[3].t_cusip, "123456789");
        deal.cmop->cmo_vtranches = vect.data();
        // The vector has 4 entries with the null one at 0, so this gives 3, the number of Y. A
        // loop over the tranches has to include this value.
        deal.cmop->cmo_vtranches_n = (int32_t)vect.size() - 1; /* the highest tranche number */
        eg.eg_ngiven = 1, eg.eg_given[0] = 1;
        eg.eg_nreceived = 1, eg.eg_received[0] = 2;
        eg.eg_type = EXCHANGE_TYPE_EXCHANGE;
        deal.cmop->cmo_exchanges = &eg;
    }
    // The deal is declared first and so destroyed last, after the arrays and eg. Its pointers to
    // them are cleared here, while they still exist.
    ~ExchangeDeal()
    {
        deal.cmop->cmo_vtranches = nullptr;
        deal.cmop->cmo_vtranches_n = 0;
        deal.cmop->cmo_exchanges = nullptr;
    }
    std::string run()
    {
        // A nonzero result from trapped means the check raised an error, and its text is returned.
        // An empty string means the check ran to its end.
        return deal.trapped([&] { cm_validate_exchanges(deal.cmop); }) ? deal.msg() : std::string();
    }
};

TEST(ValidateExchanges, TheTrancheKindCheckRunsAtEveryLevel)
{
    ExchangeDeal d(0);
    // The exchange still gives tranche 1, so clearing the kind leaves a named tranche that is not
    // an EXCHANGE one.
    d.trs[1].t_kind = 0;
    EXPECT_EQ(d.run(), "tranche X defined in EXCHANGE, but tranche type is not EXCHANGE");
    // A REFI record is not checked at all.
    ExchangeDeal refi(0);
    refi.trs[1].t_kind = 0;
    refi.eg.eg_type = EXCHANGE_TYPE_REFI;
    EXPECT_EQ(refi.run(), "");
}

TEST(ValidateExchanges, GradedReports)
{
    struct Row {
        const char *name;
        int level;
        // Applied after the constructor, so a row states just its difference from the standard
        // deal. A plain function pointer is enough because the lambdas capture nothing.
        void (*set)(ExchangeDeal &);
        const char *error; // "" none
    };
    // Y has a full CUSIP unless a row changes it, and that alone is reported at level 1. Rows that
    // expect no error above level 0 therefore shorten or empty it. The rows that expect a message
    // about X leave it, so X has to be reported ahead of Y.
    const Row rows[] = {
        {"well formed", 1, [](ExchangeDeal &d) { strcpy(d.trs[3].t_cusip, "12345678"); }, ""},
        {"unnamed with a full CUSIP", 1, [](ExchangeDeal &) {}, "EXCHANGE tranche Y is not defined in EXCHANGE"},
        {"only the kind check at level 0", 0, [](ExchangeDeal &) {}, ""},
        {"both sides", 1, [](ExchangeDeal &d) { d.eg.eg_received[0] = 1; },
         "Tranche X appears on both sides of DEFINE EXCHANGE statement"},
        {"no originals", 1, [](ExchangeDeal &d) { d.eg.eg_nreceived = 0; },
         "groupno of EXCHANGE tranche X is not related to groups of original tranches"},
        {"GMC earlier than MATURDATE", 12,
         [](ExchangeDeal &d) {
             d.type1 = "GMC";
             // The pointer is taken again after the assignment, since a string may move its buffer
             // when it gets new text.
             d.trs[1].t_type = d.type1.data();
             // The legal maturity 20300101 lies before the exchange date 20350101, which is the
             // condition reported at level 12.
             d.trs[1].t_legal_maturity = 20300101;
             d.eg.eg_date = 20350101;
         },
         "Stated Maturity for EXCHANGE GMC tranche X is earlier than MATURDATE in related DEFINE EXCHANGE statement"},
        {"GMC below EXTENDED", 10,
         [](ExchangeDeal &d) {
             d.type1 = "GMC";
             d.trs[1].t_type = d.type1.data();
             d.trs[1].t_legal_maturity = 20300101;
             d.eg.eg_date = 20350101;
             // Without this the report on Y would appear in place of the empty result the row
             // expects.
             strcpy(d.trs[3].t_cusip, "");
         },
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ExchangeDeal d(row.level);
        row.set(d);
        EXPECT_EQ(d.run(), row.error);
    }
}

TEST(ValidateExchanges, CombineClassesSidesAreReportedFromExtended)
{
    // Class 1 combines class 2; X is of class 2 (right-hand side), or of
    // class 1 (left-hand side). A tranche used in COMBINE_CLASSES is not
    // reported as unnamed either.
    for (int side : {1, 2}) {
        for (int level : {1, 12}) {
            // Side and level share one number in the trace: side 2 at level 12 shows as 212.
            SCOPED_TRACE(side * 100 + level);
            ExchangeDeal d(level);
            // With an empty CUSIP the unnamed tranche Y stays silent, so any message comes from
            // the COMBINE_CLASSES check.
            strcpy(d.trs[3].t_cusip, "");
            std::deque<CLASS> classes(3);
            for (int i = 1; i <= 2; i++) {
                memset(&classes[i], 0, sizeof(CLASS));
                classes[i].class_no = i;
            }
            // Class 1 is the combining class and class 2 its one member. The class number given to
            // X below then chooses the side: 1 is the left, 2 the right.
            CLASS *combined[1] = {&classes[2]};
            classes[1].class_ncombine = 1;
            classes[1].class_vcombinep = combined;
            CLASS *vclasses[3] = {nullptr, &classes[1], &classes[2]};
            d.deal.cmop->cmo_vclasses = vclasses;
            d.deal.cmop->cmo_nclasses = 2;
            d.trs[1].t_classno = (int16_t)side;
            const std::string want =
                level < 12 ? ""
                           : std::string("Tranche X may not appear on ") + (side == 2 ? "right" : "left") +
                                 "-hand side of COMBINE_CLASSES and in DEFINE EXCHANGE";
            EXPECT_EQ(d.run(), want);
            // The class arrays are locals of this pass and die before d does. The destructor of
            // ExchangeDeal does not clear these two fields, so it is done here.
            d.deal.cmop->cmo_vclasses = nullptr;
            d.deal.cmop->cmo_nclasses = 0;
        }
    }
}

} // namespace
