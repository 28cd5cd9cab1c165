// The ABS summary information blocks of an update file, on the two-group
// fixture tests/data/twogroup/ with ABS summary lists built in the test.
// Expected texts were formatted with Python's % operator, e.g.
//   '!\n' + 'IFDEF #CMOVER_%s ' % '3.1B1' + 'ABS_SUMMARY_INFO' + ' _\n %-5.35s ' % '3MO_NET_LOSS_RATE' + '0.5' + '\n!\n'
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "engine/reftab/cmocurrency.h"
#include "support/deal_trap.h"
#include "support/fixture_run.h"

namespace {

std::string hook_prefix; // what the CONTEXSEN question leaves at the start of the buffer
int hook_calls = 0;

void hook(const char *key, void *item, void *)
{
    if (std::string(key) != "CONTEXSEN:") return;
    hook_calls++;
    if (!hook_prefix.empty()) memcpy(item, hook_prefix.c_str(), hook_prefix.size() + 1);
}

struct AbsiDeal : testsupport::FixtureDeal {
    AbsiDeal() : FixtureDeal("twogroup", "TEST2G"), line(WCDU_LINE_SIZE, '\0')
    {
        if (!c) return;
        memset(&ws, 0, sizeof ws);
        ws.ws_qelmp = h;
        ws.ws_cmop = c;
        ws.ws_textp = &out;
        ws.ws_hook = hook;
        ws.ws_line = line.data();
        saved = c->cmo_abs_summary_info;
        hook_prefix.clear();
        hook_calls = 0;
        strcpy(c->cmo_vgroupp[2]->group_name, "G2");
    }
    ~AbsiDeal()
    {
        if (c) c->cmo_abs_summary_info = saved;
    }
    // Appends an item with a value to the list the writer reads.
    ABS_SUMMARY_INFO *add(const char *name, int type, double value, int kind = 0, int entity = -1)
    {
        ABS_SUMMARY_INFO a;
        memset(&a, 0, sizeof a);
        a.absi_name = name;
        a.absi_type = type;
        a.absi_value.d = value;
        a.absi_trancheno_type = kind;
        a.absi_entity = entity;
        a.absi_footnote_method = -1;
        a.absi_has_value = 1;
        items.push_back(a);
        for (size_t i = 0; i + 1 < items.size(); i++) items[i].absi_next = &items[i + 1];
        c->cmo_abs_summary_info = &items.front();
        return &items.back();
    }
    std::string write(int advanced = 0)
    {
        out.clear();
        EXPECT_EQ(run_trapped(c, [&] { qelm_write_cdu_abs_summary_info(&ws, 0, advanced); }), 0) << msg();
        return out;
    }
    WCDU_STATE ws;
    std::string out;
    std::vector<char> line;
    std::deque<ABS_SUMMARY_INFO> items;
    ABS_SUMMARY_INFO *saved = nullptr;
};

std::string repeat(const std::string &s, int n)
{
    std::string r;
    for (int i = 0; i < n; i++) r += s;
    return r;
}

TEST(WcduAbsi, BlockOfEachType)
{
    struct Row {
        int type, block;
    };
    // The last version listing the type; above 342 the "3.4D" block; a type
    // no version lists, the base block.
    const Row rows[] = {{34, 0}, {100, 0}, {208, 2}, {68, 7}, {237, 7}, {45, 8}, {184, 11},
                        {342, 22}, {343, 23}, {400, 23}, {283, 24}, {288, 24}};
    for (const Row &r : rows) {
        SCOPED_TRACE("type " + std::to_string(r.type));
        ABS_SUMMARY_INFO a;
        memset(&a, 0, sizeof a);
        a.absi_type = r.type;
        for (int b = 0; b < ABSI_N_BLOCKS; b++) {
            EXPECT_EQ(cm_absi_support(&a, b, absi_cmover_list, absi_cmover_str), b == r.block ? 1 : 0) << "block " << b;
        }
    }
}

TEST(WcduAbsi, BaseBlockOnly)
{
    AbsiDeal d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    d.add("1MO_CPR", 34, 5.25);
    d.add("1MO_CPR", 34, 3.0, 0, 1);
    const std::string tr = d.h->qelm_vtr_name[1];
    EXPECT_EQ(d.write(), "!\nABS_SUMMARY_INFO _\n 1MO_CPR 5.25 _\n 1MO_CPR \"" + tr + "\" 3\n!\n");
    // A forecast update has none.
    d.h->qelm_months_ahead = 1;
    EXPECT_EQ(d.write(), "");
}

TEST(WcduAbsi, SixtyItemsMakeTwoRecords)
{
    AbsiDeal d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    for (int i = 0; i < 60; i++) d.add("1MO_CPR", 34, 1.0);
    // '!\nABS_SUMMARY_INFO' + ' _\n 1MO_CPR 1'*51 + '\nABS_SUMMARY_INFO' + ' _\n 1MO_CPR 1'*9 + '\n!\n'
    EXPECT_EQ(d.write(), "!\nABS_SUMMARY_INFO" + repeat(" _\n 1MO_CPR 1", 51) + "\nABS_SUMMARY_INFO" +
                             repeat(" _\n 1MO_CPR 1", 9) + "\n!\n");
}

TEST(WcduAbsi, GuardedBlocksAndValues)
{
    AbsiDeal d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    d.add("MYITEM", 400, 2.0);
    d.add("3MO_NET_LOSS_RATE", 208, 0.5);
    d.add("3MO_PRIN_LIQ", 283, 7.125);
    ABS_SUMMARY_INFO *phase = d.add("PRINC_PHASE", 72, 0.0);
    phase->absi_value_is_int = 1;
    phase->absi_value.i = 1;
    ABS_SUMMARY_INFO *note = d.add("ABC", 34, 5.0);
    note->absi_footnote_method = 1;
    d.add("1MO_CPR", 34, 9.0)->absi_need_xtf = 1; // made under NEED_XTF: never written
    d.add("1MO_CPR", 34, 9.0)->absi_has_value = 0;
    EXPECT_EQ(d.write(), "!\nABS_SUMMARY_INFO _\n PRINC_PHASE ACCUM _\n ABC    {#VERCOMP}{3.3e}{DIRECT}{} 5\n!\n"
                         "!\nIFDEF #CMOVER_3.1B1 ABS_SUMMARY_INFO _\n 3MO_NET_LOSS_RATE 0.5\n!\n"
                         "!\nIFDEF #CMOVER_3.4D ABS_SUMMARY_INFO _\n MYITEM 2\n!\n"
                         "!\n!!For Norva severity calcs only\nIFDEF #_VODOZIZ _\nIFDEF #_FEATURE_\"QELMABSI_INTERNAL1\" "
                         "ABS_SUMMARY_INFO _\n 3MO_PRIN_LIQ 7.125\n!\n");
}

TEST(WcduAbsi, AdvancedLeavesOutMainListItems)
{
    AbsiDeal d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    d.add("1MO_CPR", 34, 1.0);
    d.add("1MO_CPR", 34, 2.0)->absi_writer_flag = 1;
    EXPECT_EQ(d.write(2), "!\nABS_SUMMARY_INFO ADVANCED 2 _\n 1MO_CPR 1\n!\n");
    EXPECT_EQ(d.write(0), "!\nABS_SUMMARY_INFO _\n 1MO_CPR 1 _\n 1MO_CPR 2\n!\n");
}

TEST(WcduAbsi, GroupItemsAndPrefixes)
{
    AbsiDeal d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    d.add("1MO_CPR", 34, 1.0);
    d.add("1MO_CPR", 34, 2.0, 1, 2);
    d.add("1MO_CPR", 34, 3.0);
    const std::string g2 = " _\n 1MO_CPR GROUP \"G2\" 2";
    // An ordinary group without a prefix shares the record.
    EXPECT_EQ(d.write(), "!\nABS_SUMMARY_INFO _\n 1MO_CPR 1" + g2 + " _\n 1MO_CPR 3\n!\n");
    EXPECT_EQ(hook_calls, 1);
    // A named XRS_IO group: a record of its own behind its guard; the next
    // item starts a new record.
    GROUP *gp = d.c->cmo_vgroupp[2];
    gp->group_is_pseudo = GROUP_PSEUDO_XRS_IO;
    gp->group_named_in_base = 1;
    EXPECT_EQ(d.write(), "!\nABS_SUMMARY_INFO _\n 1MO_CPR 1\n!\nIFDEF #CMOVER_3.2F ABS_SUMMARY_INFO" + g2 +
                             "\n!\nABS_SUMMARY_INFO _\n 1MO_CPR 3\n!\n");
    // The hook's prefix in its place, a blank appended.
    hook_prefix = "IFDEF #X";
    EXPECT_EQ(d.write(), "!\nABS_SUMMARY_INFO _\n 1MO_CPR 1\n!\nIFDEF #X ABS_SUMMARY_INFO" + g2 +
                             "\n!\nABS_SUMMARY_INFO _\n 1MO_CPR 3\n!\n");
    // A hook filling 200 bytes: only the first 118 characters are its prefix.
    hook_prefix = std::string(200, 'X');
    EXPECT_EQ(d.write(), "!\nABS_SUMMARY_INFO _\n 1MO_CPR 1\n!\n" + std::string(118, 'X') + " ABS_SUMMARY_INFO" + g2 +
                             "\n!\nABS_SUMMARY_INFO _\n 1MO_CPR 3\n!\n");
    // Not named in the base description: left out.
    hook_prefix.clear();
    gp->group_named_in_base = 0;
    EXPECT_EQ(d.write(), "!\nABS_SUMMARY_INFO _\n 1MO_CPR 1 _\n 1MO_CPR 3\n!\n");
}

TEST(WcduAbsi, BadEntities)
{
    struct Row {
        int kind, entity;
        const char *message;
    };
    const Row rows[] = {{1, 99, "can't find GROUP# 99"},
                        {6, 0, "QELM_WRITE_CDU_ABS_SUMMARY_INFO: bad trnotype"},
                        {9, 0, "QELM_WRITE_CDU_ABS_SUMMARY_INFO: bad trnotype"},
                        {12, 0, "QELM_WRITE_CDU_ABS_SUMMARY_INFO: bad trnotype"}};
    for (const Row &r : rows) {
        SCOPED_TRACE("kind " + std::to_string(r.kind));
        AbsiDeal d;
        ASSERT_NE(d.c, nullptr) << d.open_msg();
        d.add("1MO_CPR", 34, 1.0, r.kind, r.entity);
        EXPECT_NE(run_trapped(d.c, [&] { qelm_write_cdu_abs_summary_info(&d.ws, 0, 0); }), 0);
        EXPECT_NE(d.msg().find(r.message), std::string::npos) << d.msg();
    }
}

// A currency-pair item names its pair by the pair's number: the second
// currency's code, "_", the first's, as the deal's reader names pairs. A
// number no listed pair carries (here an undated pair's) gets no entity.
TEST(WcduAbsi, CurrencyPairItems)
{
    AbsiDeal d;
    ASSERT_NE(d.c, nullptr) << d.open_msg();
    CMOENV *envp = cm_cmoenvp(d.c);
    ASSERT_NE(envp, nullptr);
    char usd[] = "USD", eur[] = "EUR";
    CURRENCY a{}, b{};
    a.currency_code = usd;
    a.currency_next = &b;
    b.currency_code = eur;
    b.currency_no = 1;
    FOREX_DATA ab{}, ba{};
    ab.forex_serial = 3;
    ab.forex_fromp = &a;
    ab.forex_top = &b;
    ab.forex_known_date = 20200601;
    ba.forex_serial = 4; // no dated rate: not one of the deal's listed pairs
    ba.forex_fromp = &b;
    ba.forex_top = &a;
    void *row0[2] = {nullptr, &ab};
    void *row1[2] = {&ba, nullptr};
    void **table[2] = {row0, row1};
    void *const saved_first = envp->cmoenv_first_currency;
    void ***const saved_table = envp->cmoenv_forex_table;
    const int saved_n = envp->cmoenv_n_forex;
    envp->cmoenv_first_currency = &a;
    envp->cmoenv_forex_table = table;
    envp->cmoenv_n_forex = 2;
    d.add("1MO_CPR", 34, 1.5, 8, 3);
    d.add("1MO_CPR", 34, 2.0, 8, 4);
    const std::string out = d.write();
    envp->cmoenv_first_currency = saved_first;
    envp->cmoenv_forex_table = saved_table;
    envp->cmoenv_n_forex = saved_n;
    EXPECT_EQ(out, "!\nABS_SUMMARY_INFO _\n 1MO_CPR \"EUR_USD\" 1.5 _\n 1MO_CPR 2\n!\n");
}

} // namespace
