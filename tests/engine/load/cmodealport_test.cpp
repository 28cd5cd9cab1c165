// The portfolio string: decoding its keys and texts into the deal's list,
// the information-only checks, the quote-stripping copy and the deal-record
// accessors. Expected entries follow the key rules of the deal language:
// keys match as prefixes in table order; a key without a closing ">" (or
// text that starts no key) takes the text up to the next "<" or ">".
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/load/cmodealport.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmodeal_drive_svc.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"

namespace {

struct Want {
    int key;
    const char *text; // nullptr: no text
};

std::string shown(const DEALPORTSTR *p)
{
    std::string s;
    for (; p; p = p->dps_next)
        s += "[" + std::to_string(p->dps_key) + (p->dps_text ? "|" + std::string(p->dps_text) : "") + "]";
    return s;
}

std::string shown(const std::vector<Want> &w)
{
    std::string s;
    for (const Want &x : w) s += "[" + std::to_string(x.key) + (x.text ? "|" + std::string(x.text) : "") + "]";
    return s;
}

// A deal with one credit enhancement "FGIC" that carries a description, and
// one "BARE" without.
struct PortDeal {
    testsupport::OneRecordDeal d{""};
    CREDIT_ENHANCEMENT fgic{}, bare{};
    CREDIT_ENHANCEMENT *creds[2] = {&fgic, &bare};
    char descr[32] = "FINANCIAL GUARANTY";
    PortDeal()
    {
        snprintf(fgic.cred_name, sizeof fgic.cred_name, "FGIC");
        fgic.cred_description = descr;
        snprintf(bare.cred_name, sizeof bare.cred_name, "BARE");
        d.cmop->cmo_vcredp = creds, d.cmop->cmo_ncredits = 2;
    }
    ~PortDeal()
    {
        cmo_free_dealportstr_decode(d.cmop, &d.cmop->cmo_dealportstr);
        d.cmop->cmo_vcredp = nullptr, d.cmop->cmo_ncredits = 0;
    }
};

TEST(PortfolioString, Decode)
{
    struct Row {
        const char *text;
        bool below_trading_accuracy;
        std::vector<Want> want;
        int mode; // the information-only state afterwards
    } rows[] = {
        {"CONFIRMED <LOAN LEVEL> INFO_ONLY", false, {{1, nullptr}, {3, nullptr}, {27, nullptr}}, 1},
        {"<COMMENT two words> TIED AT PRICING", false, {{22, " two words"}, {2, nullptr}}, 2},
        {"free text <WAVG POOL>", false, {{0, "free text "}, {4, nullptr}}, 2},
        // The ECE text names a credit enhancement with a description: that text, quoted.
        {"<ORIG ECE 'FGIC' >", false, {{12, " 'FINANCIAL GUARANTY'"}}, 2},
        {"<UPDATED ECE  FGIC>CONFIRMED", false, {{13, " 'FINANCIAL GUARANTY'"}, {1, nullptr}}, 2},
        // Without a description, or naming none, the text stays.
        {"<ORIG ECE 'BARE'>", false, {{12, " 'BARE'"}}, 2},
        {"<ORIG ECE 'NONE'>", false, {{12, " 'NONE'"}}, 2},
        // The key UNDEFINED itself takes a text; a text key at the end has none.
        {"UNDEFINED abc", false, {{0, " abc"}}, 2},
        {"CONFIRMED <COMMENT", false, {{1, nullptr}, {22, nullptr}}, 2},
        {"<ROLLED_FROM DEAL1> <DELINQ INCLUDE FC>", false, {{41, " DEAL1"}, {23, nullptr}}, 2},
        // Keys are case-sensitive: lower case starts no key.
        {"confirmed", false, {{0, "confirmed"}}, 2},
        {"   ", false, {}, 2},
        {"", false, {}, 2},
        // A missing string: "." below trading accuracy, nothing otherwise.
        {nullptr, true, {{0, "."}}, 2},
        {nullptr, false, {}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(null)");
        PortDeal t;
        CMO *c = t.d.cmop;
        c->cmo_not_at_trading_accuracy = r.below_trading_accuracy;
        int info = -1;
        ASSERT_EQ(t.d.trapped([&] { info = cm_dealportstr_decode(c, r.text); }), 0) << t.d.msg();
        EXPECT_EQ(shown(c->cmo_dealportstr), shown(r.want));
        EXPECT_EQ(c->cmo_portstr_mode, r.mode);
        EXPECT_EQ(info, r.mode == 1 ? 1 : 0);
        for (const DEALPORTSTR *p = c->cmo_dealportstr; p; p = p->dps_next)
            EXPECT_EQ(p->dps_description, cm_dealportstr_description(p->dps_key));
    }
}

TEST(PortfolioString, KeyTable)
{
    EXPECT_STREQ(cm_dealportstr_key(0), "UNDEFINED");
    EXPECT_STREQ(cm_dealportstr_key(27), "INFO_ONLY");
    EXPECT_STREQ(cm_dealportstr_key(46), "<ORIG UP_FRONT_FEE>");
    EXPECT_EQ(cm_dealportstr_key(47), nullptr);
    EXPECT_STREQ(cm_dealportstr_description(3), " Collateral data is at a loan level");
    EXPECT_STREQ(cm_dealportstr_description(27),
                 " Model is intended for data purposes only and not for cashflow generation");
    EXPECT_STREQ(cm_dealportstr_description(22), " ");
    // No key is a prefix of a later one (else the later could never match),
    // and every description begins with a blank.
    for (int i = 0; i < DEALPORTSTR_NKEYS; i++) {
        SCOPED_TRACE(cm_dealportstr_key(i));
        EXPECT_EQ(cm_dealportstr_description(i)[0], ' ');
        for (int j = i + 1; j < DEALPORTSTR_NKEYS; j++)
            EXPECT_NE(strncmp(cm_dealportstr_key(j), cm_dealportstr_key(i), strlen(cm_dealportstr_key(i))), 0)
                << cm_dealportstr_key(j);
    }
}

// Decoding again replaces the list; every allocation failure leaves nothing.
TEST(PortfolioString, AllocationFailuresLeaveNothing)
{
    const char *text = "CONFIRMED <COMMENT a b> free <ORIG ECE 'FGIC'> INFO_ONLY";
    long total = 0;
    {
        PortDeal t;
        testsupport::CountdownAlloc alloc;
        ASSERT_EQ(t.d.trapped([&] { cm_dealportstr_decode(t.d.cmop, text); }), 0) << t.d.msg();
        ASSERT_EQ(t.d.trapped([&] { cm_dealportstr_decode(t.d.cmop, text); }), 0) << t.d.msg();
        EXPECT_EQ(shown(t.d.cmop->cmo_dealportstr), "[1][22| a b][0|free ][12| 'FINANCIAL GUARANTY'][27]");
        total = alloc.requests();
        cmo_free_dealportstr_decode(t.d.cmop, &t.d.cmop->cmo_dealportstr);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    ASSERT_GT(total, 0);
    for (long n = 1; n <= total / 2; n++) {
        SCOPED_TRACE(n);
        PortDeal t;
        testsupport::CountdownAlloc alloc;
        alloc.fail_at(n);
        EXPECT_NE(t.d.trapped([&] { cm_dealportstr_decode(t.d.cmop, text); }), 0);
        EXPECT_EQ(t.d.cmop->cmo_dealportstr, nullptr);
        EXPECT_EQ(alloc.outstanding(), 0);
    }
}

TEST(PortfolioString, InformationOnlyChecks)
{
    struct Row {
        const char *name;
        const char *child_text;
        bool child_deal, no_payrules;
        int parent_mode;
        const char *parent_text;
        int parent_kind, parent_type, level;
        const char *want;
        bool skip_qa = false;
    } rows[] = {
        {"child backs a parent that is not", "INFO_ONLY", true, false, 2, "CONFIRMED", 0, 0, 1,
         "INFO_ONLY child CHILD backs non-INFO_ONLY parent PARENT"},
        {"parent decoded INFO_ONLY", "INFO_ONLY", true, false, 1, "INFO_ONLY", 0, 0, 1, ""},
        {"parent's string holds INFO_ONLY, not decoded yet", "INFO_ONLY", true, false, 0, "CONFIRMED INFO_ONLY", 0,
         0, 1, ""},
        {"parent a CDO whole-loan deal", "INFO_ONLY", true, false, 2, "CONFIRMED", 2, 20, 1, ""},
        {"parent a CLN whole-loan deal", "INFO_ONLY", true, false, 2, "CONFIRMED", 2, 19, 1, ""},
        {"a top deal", "INFO_ONLY", false, false, 0, nullptr, 0, 0, 1, ""},
        {"checking off", "INFO_ONLY", true, false, 2, "CONFIRMED", 0, 0, 0, ""},
        {"no payment rules", "CONFIRMED", false, true, 0, nullptr, 0, 0, 1,
         "Deals without payment rules must contain INFO_ONLY in portfolio string"},
        {"no payment rules, INFO_ONLY", "INFO_ONLY", false, true, 0, nullptr, 0, 0, 1, ""},
        // Without "#_NO_SKIPQA_INFO_ONLY" the checks of an information-only deal are skipped.
        {"skipped", "INFO_ONLY", true, false, 2, "CONFIRMED", 0, 0, 1, "", true},
        {"skipped without payment rules", "CONFIRMED", false, true, 0, nullptr, 0, 0, 1, "", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.name);
        PortDeal child;
        testsupport::OneRecordDeal parent("");
        CMO *c = child.d.cmop, *p = parent.cmop;
        char child_name[] = "CHILD", parent_name[] = "PARENT", parent_text[64] = "";
        char *saved_child = c->cmo_dealname, *saved_parent = p->cmo_dealname, *saved_text = p->cmo_portstr;
        c->cmo_dealname = child_name, p->cmo_dealname = parent_name;
        if (r.parent_text) snprintf(parent_text, sizeof parent_text, "%s", r.parent_text), p->cmo_portstr = parent_text;
        p->cmo_portstr_mode = (unsigned char)r.parent_mode;
        p->cmo_deal_kind = (unsigned char)r.parent_kind, p->cmo_deal_type = r.parent_type;
        if (r.child_deal) c->cmo_parent_cmop = p;
        c->cmo_no_payrules = r.no_payrules;
        // Checks of information-only deals run only on request, for a deal read from memory.
        c->cmo_no_skipqa_info_only = !r.skip_qa;
        c->cmo_pars_status.cmo_pars_state = CMO_PARS_MEMORY;
        child.d.set_level(r.level);
        child.d.collect();
        ASSERT_EQ(child.d.trapped([&] { cm_dealportstr_decode(c, r.child_text); }), 0) << child.d.msg();
        EXPECT_EQ(child.d.trapped([&] { cm_validate_portfolio_string(c); }), 0);
        EXPECT_EQ(child.d.messages.empty() ? "" : child.d.messages[0], r.want);
        EXPECT_LE(child.d.messages.size(), 1u);
        if (!child.d.levels.empty()) {
            EXPECT_EQ(child.d.levels[0], 1);
        }
        c->cmo_dealname = saved_child, p->cmo_dealname = saved_parent, p->cmo_portstr = saved_text;
        c->cmo_parent_cmop = nullptr;
    }
}

TEST(PortfolioString, CopyWithoutQuotes)
{
    struct Row {
        const char *src;
        size_t size;
        int want_result;
        const char *want; // what dest holds ("was" when unchanged)
    } rows[] = {
        {"  \"FGIC\"  ", 21, 0, "FGIC"},
        {"\"A\"B\"", 21, 0, "A\"B"},             // inner quotes stay
        {" \" \"\" ", 21, 0, "was"},              // only blanks and quotes: unchanged
        {"", 21, 0, "was"},
        {"12345678901234567890", 21, 0, "12345678901234567890"}, // 20 characters fit 21 bytes
        {"\"123456789012345678901\"", 21, 1, "was"},              // 21 do not: refused
        {"AB", 2, 1, "was"},
        {"A", 2, 0, "A"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.src);
        char dest[32] = "was";
        EXPECT_EQ(strcpy_except_quotes(dest, r.size, r.src), r.want_result);
        EXPECT_STREQ(dest, r.want);
    }
}

TEST(DealAccessors, AliasDealNameAndUpdateRules)
{
    testsupport::OneRecordDeal d("");
    CMO *c = d.cmop;
    EXPECT_EQ(cm_alias_dealname(c), nullptr);
    char other[] = "OTHER", alias[] = "ALIASNAME", later[] = "LATER";
    DEAL_ALIAS a3{nullptr, 0, later}, a2{&a3, 0, alias}, a1{&a2, 1, other};
    c->cmo_aliases = &a1;
    EXPECT_STREQ(cm_alias_dealname(c), "ALIASNAME");
    c->cmo_aliases = nullptr;
    EXPECT_EQ(cm_update_rules(c), nullptr);
    char rule[] = "RULE";
    char *rules[] = {rule, nullptr};
    c->cmo_update_rules = rules;
    EXPECT_EQ(cm_update_rules(c), rules);
    c->cmo_update_rules = nullptr;
    EXPECT_EQ(cm_deal_has_debug_rules(c), 0);
    EXPECT_EQ(cm_pra_accrues(c, nullptr), 0);
}

} // namespace
