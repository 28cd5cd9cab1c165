// The commercial operating items, properties and pay-day token of a pool
// line, from records made in code. Expected texts are the deal language's
// own, written out by hand.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm_handle_min.h"
#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/groups/cmoplgrp_defvar.h"
#include "engine/lang/cmodefine.h"
#include "engine/symbols/cmosymbl.h"
#include "support/deal_record.h"
#include "support/collat_fixture.h"
#include "support/formula_deal.h"

namespace {

// Builds commercial items, properties, pay-day attributes and loan values in memory, has the
// writers turn them into deal text, and compares that text character for character. The writers
// get a null file and a string, and they append to it, so several records can be collected in one
// string. Two fixtures hold the deal and a handle that borrows its pointer; calls that may raise
// an error go through the deal's trap, where 0 means none was raised. The last test closes the
// loop by feeding written text to the reader and comparing the two record lists.
void no_hook(const char *, void *, void *) {}

// Owns the item list that tests hang on properties or write directly. The destructor body runs
// before the members are destroyed, so the deal pointer is still usable when the list is freed; a
// property that borrows the list must not free it too.
struct SubrecDeal {
    SubrecDeal() : deal("") { handle.qelm_cmop = deal.cmop; }
    ~SubrecDeal() { cm_free_loandata_list(deal.cmop, &items); }
    // A new item at the front of the list.
    LOANDATA *item(const char *name)
    {
        cm_add_loandata(deal.cmop, nullptr, &items, name, 0, 0.0);
        // Cleared so that each test states the kind of value itself; an item with neither a number
        // nor a text is one of the cases.
        items->ld_isnum = 0;
        return items;
    }
    std::string op(const LOANDATA *ldp, CDU_LABEL_FCN hook = nullptr)
    {
        std::string out;
        EXPECT_EQ(deal.trapped([&] { qelm_write_1commercialop(&handle, nullptr, &out, ldp, hook); }), 0) << deal.msg();
        return out;
    }
    testsupport::OneRecordDeal deal;
    QELM handle{};
    LOANDATA *items = nullptr;
};

// The number flag decides first: 7.25 wins over the text SEVEN, and a number of 0 is still
// written. With no number the text is written in quotes, and with neither the value is NA. A date
// goes between name and value. The _V31B ending suppresses the whole item, while the same letters
// at the front do not.
TEST(WcduCommercialOp, Items)
{
    struct Row {
        const char *what, *name;
        int isnum;
        double value;
        const char *text;
        long asof;
        const char *expected;
    } rows[] = {
        {"number 2.5", "NOI", 1, 2.5, nullptr, 0, " \"NOI\" 2.5"},
        {"number 3", "NOI", 1, 3.0, nullptr, 0, " \"NOI\" 3"},
        {"number 0", "NOI", 1, 0.0, nullptr, 0, " \"NOI\" 0"},
        {"a number with a text writes the number", "NOI", 1, 7.25, "SEVEN", 0, " \"NOI\" 7.25"},
        {"text", "TENANT", 0, 0.0, "ACME", 0, " \"TENANT\" \"ACME\""},
        {"nothing, with a date", "DSCR", 0, 0.0, nullptr, 20240131, " \"DSCR\" ASOF 20240131 NA"},
        {"a name ending in _V31B", "DSCR_V31B", 1, 1.0, nullptr, 0, ""},
        {"V31B inside the name", "V31B_DSCR", 1, 1.0, nullptr, 0, " \"V31B_DSCR\" 1"},
        {"CBSA_CODE without hook or offset", "CBSA_CODE", 1, 35620.0, nullptr, 0, " \"CBSA_CODE\" 35620"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SubrecDeal d;
        LOANDATA *ldp = d.item(r.name);
        ldp->ld_isnum = (unsigned char)r.isnum;
        ldp->ld_value = r.value;
        ldp->ld_text = r.text;
        ldp->ld_asof = r.asof;
        EXPECT_EQ(d.op(ldp), r.expected);
    }
}

// Either condition alone brings the version guard: first a hook with offset 0, then offset 2 with
// no hook. The hook does nothing, so its mere presence is what counts. With neither, the Items
// test expects the plain form.
TEST(WcduCommercialOp, CbsaCodeGuardedForAHookOrAnOffset)
{
    SubrecDeal d;
    LOANDATA *ldp = d.item("CBSA_CODE");
    ldp->ld_isnum = 1;
    ldp->ld_value = 35620.0;
    EXPECT_EQ(d.op(ldp, no_hook), " {#VERCOMP}{3.3f1}{\"CBSA_CODE\" 35620}{}");
    d.handle.qelm_collat_write_offset = 2;
    EXPECT_EQ(d.op(ldp), " {#VERCOMP}{3.3f1}{\"CBSA_CODE\" 35620}{}");
    // Other items stay unguarded.
    LOANDATA *other = d.item("NOI");
    other->ld_isnum = 1;
    other->ld_value = 1.5;
    // The offset is still 2 here, so both conditions hold and the item is nevertheless written
    // plain: the guard depends on the name as well.
    EXPECT_EQ(d.op(other, no_hook), " \"NOI\" 1.5");
}

// CURBAL appears only when the current balance is not negative and differs from the balance: 90
// against 100 is written, 100 against 100 and -1 are not. The state controls the whole STATE
// piece, so a one-letter state also drops a good address and zip. A four-character zip is left
// out, but the space after NY stays.
TEST(WcduProperty, Pieces)
{
    struct Row {
        const char *what, *state, *zip, *address;
        double bal, curbal;
        const char *expected;
    } rows[] = {
        {"full", "NY", "10001", "5 MAIN ST", 100.0, 90.0,
         "\nPROPERTY P1 \"TOWER\" OFFICE 100.00 CURBAL 90.00 STATE \"5 MAIN ST\" NY 10001"},
        {"same current balance, no address", "NY", "10001", nullptr, 100.0, 100.0,
         "\nPROPERTY P1 \"TOWER\" OFFICE 100.00 STATE NY 10001"},
        {"negative current balance, short zip", "NY", "1000", nullptr, 100.0, -1.0,
         "\nPROPERTY P1 \"TOWER\" OFFICE 100.00 STATE NY "},
        {"one-letter state: no STATE", "N", "10001", "5 MAIN ST", 100.0, -1.0,
         "\nPROPERTY P1 \"TOWER\" OFFICE 100.00"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        SubrecDeal d;
        CMO_PROPERTY prop{};
        snprintf(prop.prop_id, sizeof prop.prop_id, "P1");
        snprintf(prop.prop_type, sizeof prop.prop_type, "OFFICE");
        snprintf(prop.prop_state, sizeof prop.prop_state, "%s", r.state);
        snprintf(prop.prop_zip, sizeof prop.prop_zip, "%s", r.zip);
        // Name and address are pointers, unlike the fixed arrays filled above, so the record only
        // borrows these literals; the casts do not make them writable.
        prop.prop_name = const_cast<char *>("TOWER");
        prop.prop_address = const_cast<char *>(r.address);
        prop.prop_bal = r.bal;
        prop.prop_curbal = r.curbal;
        std::string out;
        EXPECT_EQ(d.deal.trapped([&] { qelm_write_1property(&d.handle, nullptr, &out, &prop, 1, nullptr); }), 0);
        EXPECT_EQ(out, r.expected);
    }
}

// Items are added at the front, so OCC is made first to come out after NOI. The list is closed by
// a semicolon.
TEST(WcduProperty, ItemsAndNoHeading)
{
    SubrecDeal d;
    LOANDATA *b = d.item("OCC");
    b->ld_isnum = 1;
    b->ld_value = 0.95;
    LOANDATA *a = d.item("NOI");
    a->ld_isnum = 1;
    a->ld_value = 12.0;
    CMO_PROPERTY prop{};
    snprintf(prop.prop_id, sizeof prop.prop_id, "P2");
    snprintf(prop.prop_type, sizeof prop.prop_type, "RETAIL");
    prop.prop_bal = 50.0;
    // A negative value keeps CURBAL out; the zero left by the braces would not be negative and
    // would differ from 50.
    prop.prop_curbal = -1.0;
    prop.prop_loandata = d.items;
    std::string out;
    // The 0 before the hook argument drops the line break and the word PROPERTY, so the text
    // starts with a space and the id.
    EXPECT_EQ(d.deal.trapped([&] { qelm_write_1property(&d.handle, nullptr, &out, &prop, 0, nullptr); }), 0);
    EXPECT_EQ(out, " P2 RETAIL 50.00 COMMERCIAL_OP \"NOI\" 12 \"OCC\" 0.95 ;");
}

// The return value tells whether anything was written. A reset day of 5 with no pay day writes
// PAY_DAY 1 first, so the reset day always follows a pay day here. A reset day equal to the pay
// day, as in 5 and 5, is not written, nor is one of 0 or below; pay day 1 with reset day -3
// therefore gives nothing.
TEST(WcduPayDay, Tokens)
{
    struct Row {
        int pay_day, reset_day, written;
        const char *expected;
    } rows[] = {
        {0, 0, 0, ""},
        {1, -3, 0, ""},
        {15, 0, 1, " PAY_DAY 15"},
        {0, 5, 1, " PAY_DAY 1 {#VERCOMP}{3.4_p2}{INT_RESET_DAY 5}{}"},
        {5, 5, 1, " PAY_DAY 5"},
        {10, 25, 1, " PAY_DAY 10 {#VERCOMP}{3.4_p2}{INT_RESET_DAY 25}{}"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(testing::Message() << "pay day " << r.pay_day << ", reset day " << r.reset_day);
        SubrecDeal d;
        LOANATTR la{};
        la.loanattr_pay_day = r.pay_day;
        la.loanattr_int_reset_day = r.reset_day;
        POOL_INFO pi{};
        pi.pi_loanattrp = &la;
        std::string out;
        EXPECT_EQ(qelm_write_cdu_1pool_maybe_pay_dd(&d.handle, &pi, nullptr, &out), r.written);
        EXPECT_EQ(out, r.expected);
    }
    SubrecDeal d;
    // The braces leave the attribute pointer null, and a loan without attributes must give 0 and
    // no text.
    POOL_INFO bare{};
    std::string out;
    EXPECT_EQ(qelm_write_cdu_1pool_maybe_pay_dd(&d.handle, &bare, nullptr, &out), 0);
    EXPECT_EQ(out, "");
}

// A loan-value variable #LV (static) holding 2.5 for one loan and 0 for
// another, and a collateral LOANVAL variable #CV neither lagged nor
// standard.
double g_supplied = 0.0;
// Compares just the 12 characters of the prefix, so whichever variable the key names gets the same
// number. For such keys the item must point to a double; for others it is left alone.
void supply_hook(const char *key, void *item, void *)
{
    if (strncmp(key, "GET_LOANVAL:", 12) == 0) *static_cast<double *>(item) = g_supplied;
}

// Creates the static variable before the collateral one, an order the hook test relies on when it
// reaches the second through dv_next. Each definition holds its symbol number and each symbol
// points back to its definition, so both links must be set.
struct LoanvalDeal : testsupport::FormulaDeal {
    LoanvalDeal()
    {
        handle.qelm_cmop = cmop;
        lv = cm_addnew_symvar(cmop, "#LV", 0.0);
        DEFINEVAR *dvp = cm_addnew_definevar(cmop, nullptr);
        dvp->dv_kind = DV_KIND_STATIC;
        dvp->dv_mode = DV_MODE_LOANVAL;
        dvp->dv_varno = lv;
        dvp->dv_stdvar_type = -1;
        cm_symvar_entry(cmop, lv)->symvar_definevarp = dvp;
        cv = cm_addnew_symvar(cmop, "#CV", 0.0);
        DEFINEVAR *cvp = cm_addnew_definevar(cmop, nullptr);
        cvp->dv_kind = DV_KIND_COLLAT;
        cvp->dv_mode = 7; // LOANVAL aggregation
        cvp->dv_varno = cv;
        cvp->dv_stdvar_type = -1;
        cm_symvar_entry(cmop, cv)->symvar_definevarp = cvp;
        EXPECT_EQ(trapped([&] {
            cm_addto_definevar_loanval_anchor(cmop, &cmop->definevar_staticloanval_anchor, 1);
            // The result of the first call is dropped and the second one's is kept, and it is
            // stored before the definition is used to set loan values.
            dvp->dv_n_slots = cm_addto_definevar_loanval_anchor(cmop, &cmop->definevar_staticloanval_anchor, 1);
            double x = 2.5;
            cm_set_static_loanval_definevar(cmop, &loans[0], dvp, &x, 0);
            // The same local is reused for the second loan, so the 2.5 expected later for the
            // first loan holds only if the value was taken during the call above.
            x = 0.0;
            cm_set_static_loanval_definevar(cmop, &loans[1], dvp, &x, 0);
        }), 0) << msg();
    }
    ~LoanvalDeal()
    {
        for (POOL_INFO &p : loans) cmo_free_piservp(cmop, &p.pi_servp);
    }
    std::string write(POOL_INFO *pip, CDU_LABEL_FCN hook = nullptr)
    {
        std::string out;
        EXPECT_EQ(trapped([&] { qelm_write_loanvals(&handle, nullptr, &out, pip, hook); }), 0) << msg();
        return out;
    }
    QELM handle{};
    POOL_INFO loans[2]{};
    int lv = -1, cv = -1;
};

TEST(WcduLoanvals, StaticValuesWrittenAndLeftInTheTable)
{
    LoanvalDeal d;
    // A marker value: if the writer set this symbol, the 7 would be gone.
    cm_symvar_entry(d.cmop, d.cv)->symvar_value = 7.0;
    EXPECT_EQ(d.write(&d.loans[0]), " LOANVAL #LV = 2.5 ;");
    EXPECT_EQ(cm_symvar_entry(d.cmop, d.lv)->symvar_value, 2.5);
    // The collateral variable is neither lagged nor standard: untouched.
    EXPECT_EQ(cm_symvar_entry(d.cmop, d.cv)->symvar_value, 7.0);
    // A value of 0 writes nothing but is left in the table.
    EXPECT_EQ(d.write(&d.loans[1]), "");
    // The first loan left 2.5 here, so the 0 can only come from writing the second loan. Swapping
    // the two writes would lose that proof.
    EXPECT_EQ(cm_symvar_entry(d.cmop, d.lv)->symvar_value, 0.0);
}

// One deal goes through both states, so the order of the steps matters: the hook is passed while
// the type is still unset, then again after it is set to 6.
TEST(WcduLoanvals, HookSuppliesValuesInAnEecolUpdate)
{
    LoanvalDeal d;
    g_supplied = 1.0 / 3.0;
    // Outside EECOL the hook is not asked.
    EXPECT_EQ(d.write(&d.loans[0], supply_hook), " LOANVAL #LV = 2.5 ;");
    d.handle.qelm_cduqa_type = 6;
    // Twelve significant digits; a lagged collateral variable is written too.
    d.cmop->cmo_first_definevarp->dv_next->dv_lagged = 1;
    // The hook's number replaces the stored 2.5, and 1/3 has no finite decimal form, so the output
    // shows where the digits are cut. Both variables get the same number because the hook ignores
    // the name.
    EXPECT_EQ(d.write(&d.loans[0], supply_hook), " LOANVAL #LV = 0.333333333333 ; LOANVAL #CV = 0.333333333333 ;");
}

// Properties read from a loan's lines, written and read again: the reader
// gets the same ids, names, types, balances, states, addresses and items.
// The balances add up to the loan's 1000, so the reader keeps them unscaled.
TEST(WcduProperty, WrittenPropertiesReadBack)
{
    const std::string line = "M L WL 00 7 1 1000 0.5 0.5 300 300 360";
    collattest::CollatDeal first;
    auto e = first.section(line + "\nPROPERTY P1 \"Tower\" OFFICE 600 CURBAL 550 STATE \"1 Main St\" NY 10001 "
                                  "COMMERCIAL_OP NOI 100.5 TENANT \"ACME\"\n"
                                  "PROPERTY P2 RETAIL 400 CURBAL 450\n");
    ASSERT_FALSE(e.raised) << e.msg;
    QELM handle{};
    handle.qelm_cmop = first.cmop;
    std::string out;
    e = first.trapped([&] {
        // Both properties go into one string. The heading flag of 1 starts each with a line break,
        // so the result can be put straight after the pool line below. P2 shows that a current
        // balance above the balance, 450 against 400, is written too.
        for (const CMO_PROPERTY *p = first.pool(0)->pi_loanattrp->loanattr_properties; p; p = p->prop_nextp)
            qelm_write_1property(&handle, nullptr, &out, p, 1, nullptr);
    });
    ASSERT_FALSE(e.raised) << e.msg;
    EXPECT_EQ(out, "\nPROPERTY P1 \"Tower\" OFFICE 600.00 CURBAL 550.00 STATE \"1 Main St\" NY 10001 COMMERCIAL_OP "
                   "\"NOI\" 100.5 \"TENANT\" \"ACME\" ;\nPROPERTY P2 RETAIL 400.00 CURBAL 450.00");

    collattest::CollatDeal second;
    e = second.section(line + out + "\n");
    ASSERT_FALSE(e.raised) << e.msg;
    const CMO_PROPERTY *a = first.pool(0)->pi_loanattrp->loanattr_properties;
    const CMO_PROPERTY *b = second.pool(0)->pi_loanattrp->loanattr_properties;
    // Stops at the end of the shorter list; the null checks after the loop then fail if the two
    // deals hold different numbers of properties.
    for (; a && b; a = a->prop_nextp, b = b->prop_nextp) {
        SCOPED_TRACE(a->prop_id);
        EXPECT_STREQ(b->prop_id, a->prop_id);
        EXPECT_STREQ(b->prop_type, a->prop_type);
        EXPECT_EQ(b->prop_name == nullptr, a->prop_name == nullptr);
        if (a->prop_name && b->prop_name) {
            EXPECT_STREQ(b->prop_name, a->prop_name);
        }
        EXPECT_EQ(b->prop_bal, a->prop_bal);
        EXPECT_EQ(b->prop_curbal, a->prop_curbal);
        EXPECT_STREQ(b->prop_state, a->prop_state);
        EXPECT_STREQ(b->prop_zip, a->prop_zip);
        EXPECT_EQ(b->prop_address == nullptr, a->prop_address == nullptr);
        if (a->prop_address && b->prop_address) {
            EXPECT_STREQ(b->prop_address, a->prop_address);
        }
        const LOANDATA *x = a->prop_loandata, *y = b->prop_loandata;
        for (; x && y; x = x->ld_next, y = y->ld_next) {
            EXPECT_STREQ(cm_loandata_name(y), cm_loandata_name(x));
            EXPECT_EQ(y->ld_isnum, x->ld_isnum);
            EXPECT_EQ(y->ld_value, x->ld_value);
            EXPECT_EQ(y->ld_text == nullptr, x->ld_text == nullptr);
        }
        // Both item lists must run out together, otherwise an item was lost or added on the way.
        EXPECT_EQ(x == nullptr, y == nullptr);
    }
    EXPECT_EQ(a, nullptr);
    EXPECT_EQ(b, nullptr);
}

} // namespace
