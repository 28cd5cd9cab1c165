// Loan-data entries of the connection (lookup, append, removal, the name
// bound), the scheduled principal and the fixed-record field readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm_handle.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/cmocollat_svc.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_ldp.h"
#include "engine/pooldata/poolpipe.h"
#include "support/countdown_alloc.h"
#include "support/deal_record.h"
#include "support/tempdir.h"

namespace {

TEST(PoolLdp, EntriesFoundAppendedAndRemoved)
{
    testsupport::CountdownAlloc alloc;
    LOANDATA *head = nullptr;
    EXPECT_EQ(pool_name_to_ldp(&head, "BAL_3", 0), nullptr);
    LOANDATA *a = pool_name_to_ldp(&head, "BAL_3", 1);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->ld_name, "BAL_3");
    EXPECT_EQ(a->ld_flags, 0);
    a->ld_value = 100.0;
    LOANDATA *b = pool_name_to_ldp(&head, "BAL", 1);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(a->ld_next, b);
    EXPECT_EQ(pool_name_to_ldp(&head, "BAL_3", 1), a);

    // Names of 48 characters fit the entry; longer ones are refused, not
    // cut into the name of another entry.
    const std::string n48(48, 'N'), n49(49, 'N');
    LOANDATA *c = pool_name_to_ldp(&head, n48.c_str(), 1);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(std::string(c->ld_name), n48);
    EXPECT_EQ(pool_name_to_ldp(&head, n49.c_str(), 1), nullptr);
    EXPECT_EQ(pool_name_to_ldp(&head, std::string(400, 'N').c_str(), 1), nullptr);
    EXPECT_EQ(pool_name_to_ldp(&head, "", 1), nullptr);

    EXPECT_EQ(pool_name_remove_ldp(&head, "BAL"), 0);
    EXPECT_EQ(a->ld_next, c);
    EXPECT_EQ(pool_name_remove_ldp(&head, "BAL"), 1);
    EXPECT_EQ(pool_name_remove_ldp(&head, "BAL_3"), 0);
    EXPECT_EQ(head, c);
    pool_free_ldp_list(&head);
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(alloc.outstanding(), 0);
}

TEST(PoolLdp, ScheduledPrincipal)
{
    // Balance 600 at 12%: 6 of interest, so a payment of 10 pays 4.
    EXPECT_DOUBLE_EQ(pool_calc_sched_princ(nullptr, 600, 10, 12, 5), 4.0);
    EXPECT_DOUBLE_EQ(pool_calc_sched_princ(nullptr, 600, 10, 12, 3), 3.0);
}

TEST(PoolLdp, FieldReaders)
{
    const char rec[] = "\xFF\xFE" "\x3F\xC0\x00\x00" "\x80" "ABCDE  word1 w2 " "0007750774" "1234567890123456";
    const char *cur = rec;
    EXPECT_EQ(pool_read_int(&cur), -2);
    EXPECT_EQ(pool_read_float(&cur), 1.5f); // 0x3FC00000
    EXPECT_EQ(pool_read_1ch(&cur), -128);
    char buf[16];
    pool_read_str(&cur, buf, 3);
    EXPECT_STREQ(buf, "ABC");
    pool_read_str(&cur, buf, 0);
    EXPECT_STREQ(buf, "");
    const char *end = rec + sizeof rec - 1;
    pool_read_word(&cur, end, buf, sizeof buf);
    EXPECT_STREQ(buf, "DE");
    pool_read_word(&cur, end, buf, sizeof buf);
    EXPECT_STREQ(buf, "word1");
    EXPECT_EQ(*cur, ' ');
    char small[3];
    pool_read_word(&cur, end, small, sizeof small);
    EXPECT_STREQ(small, "w2");
    EXPECT_EQ(*cur++, ' ');
    // "00077" and "50" make 77.50; "774" with no decimals is 774.
    EXPECT_DOUBLE_EQ(pool_parse_dbl(&cur, 5, 2), 77.50);
    EXPECT_DOUBLE_EQ(pool_parse_dbl(&cur, 3, 0), 774.0);
    // At most 15 characters take part in an integer; the cursor moves by n.
    const char *start = cur;
    EXPECT_EQ(pool_parse_long(&cur, 16), 123456789012345L);
    EXPECT_EQ(cur, start + 16);
}

} // namespace

namespace {

struct Conn {
    MPL *m = pool_init_conn(nullptr);
    ~Conn() { pool_fini_conn(&m); }
};

TEST(PoolLdp, IndexNamesWithoutDeal)
{
    Conn c;
    EXPECT_EQ(pool_index_name2no(c.m, "CMT_10YR"), 8);
    EXPECT_EQ(pool_index_name2no(c.m, "LIBOR_1MO"), 0);
    EXPECT_EQ(pool_index_name2no(c.m, "UNKNOWN"), 25);
    EXPECT_EQ(pool_index_name2no(c.m, "DUMMY"), -999);
    EXPECT_EQ(pool_index_name2no(c.m, "NOT_AN_INDEX"), -1);
}

TEST(PoolLdp, FullPrepaymentShortfallAndWholeLoanTerms)
{
    Conn c;
    MPL *m = c.m;
    // Day 1 loses nothing; day 31 of a 0.5 factor: 0.5 (1 - 360 / 365).
    m->mpl_prev_factor = 0.5;
    pool_calc_fullprep_intshort(m, 1);
    EXPECT_DOUBLE_EQ(m->mpl_intshort_mos, 0.5);
    pool_calc_fullprep_intshort(m, 31);
    EXPECT_NEAR(m->mpl_intshort_mos, 0.5 * (5.0 / 365.0), 1e-15);
    EXPECT_EQ(m->mpl_intshort, 0.0); // the amount is left alone

    // Issued at month 1000, maturing at 1360, 24 months old.
    m->mpl_issue_mo = 1000;
    m->mpl_mature_mo = 1360;
    m->mpl_asof_mon = 1024;
    m->mpl_origwam = 84;
    m->mpl_amortterm = 0;
    pool_wlutil_set_update_wam_etc(m, 0);
    EXPECT_EQ(m->mpl_balloon, 0);
    EXPECT_EQ(m->mpl_curwam, 360);
    EXPECT_EQ(m->mpl_curwala, 24);
    EXPECT_EQ(m->mpl_amortterm, 0);
    // A balloon of 84 months seen with 60 to maturity: 24 months old.
    m->mpl_mature_mo = 1060;
    pool_wlutil_set_update_wam_etc(m, 1);
    EXPECT_EQ(m->mpl_balloon, 84);
    EXPECT_EQ(m->mpl_amortterm, 360);
    EXPECT_EQ(m->mpl_curwam, 60);
    EXPECT_EQ(m->mpl_curwala, 24);
}

TEST(PoolLdp, AssumedPaydown)
{
    MPL *m = pool_init_conn(nullptr);
    POOL_INFO pool{};
    pool.pi_curpmt = 10;
    // Original balance 1,000 at factor 0.6: balance 600, interest at 12%
    // is 6, so a payment of 10 pays 4; prepayment 0.6 - 4 / 1000.
    struct Row {
        double curwac, netrate, servspread, curpmt;
        int agency;
        double netloss;
        bool pip;
        double want;
    } rows[] = {
        {12, 0, 0, 10, 1, 0.1, false, 0.596},
        {0, 11, 1, 10, 1, 0.1, false, 0.596},   // rate from net + spread
        {12, 0, 0, 0, 1, 0.1, true, 0.596},     // payment of the deal's pool
        {12, 0, 0, 10, 1, 0.597, false, 0.597}, // cap 1000 (0.6 - 0.597) = 3
        {12, 0, 0, 10, 25, 0.597, false, 0.596}, // agency 25: cap 1000
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.want);
        m->mpl_origbal = 1000;
        m->mpl_prev_factor = 0.6;
        m->mpl_curwac = r.curwac;
        m->mpl_netrate = r.netrate;
        m->mpl_servspread = r.servspread;
        m->mpl_curpmt = r.curpmt;
        m->mpl_agency = r.agency;
        m->mpl_netloss = r.netloss;
        m->mpl_pip = r.pip ? &pool : nullptr;
        pool_assume_sched_princ(m);
        EXPECT_NEAR(m->mpl_prepamt, r.want, 1e-12);
    }
    // Two months: 4, then 10 - 596 * 0.01 = 4.04.
    m->mpl_curpmt = 10;
    m->mpl_curwac = 12;
    pool_assume_2sched_princ(m);
    EXPECT_NEAR(m->mpl_prepamt, 0.6 - 8.04 / 1000, 1e-12);
    m->mpl_origbal = 0;
    m->mpl_prepamt = -1;
    pool_assume_sched_princ(m);
    EXPECT_EQ(m->mpl_prepamt, -1);
    pool_fini_conn(&m);
}

TEST(PoolLdp, LaggingSourceAdjustments)
{
    testsupport::CountdownAlloc alloc;
    MPL *m = pool_init_conn(nullptr);
    m->mpl_source = 39;  // QTL, two months behind
    m->mpl_qtl_lag = 2;
    m->mpl_asof_date = 20240315;
    m->mpl_ref_yymm = 2403;
    m->mpl_ref_factor = 0.4;
    m->mpl_factor_origbal = 1000000;
    LOANDATA *head = nullptr;
    auto entry = [&](const char *name, double v) {
        LOANDATA *ldp = pool_name_to_ldp(&head, name, 1);
        ldp->ld_value = v;
        return ldp;
    };
    auto adjust = [&](LOANDATA *ldp) {
        data_adjustment_callback_fcn(m, &head, ldp);
        return ldp->ld_value;
    };
    EXPECT_EQ(adjust(entry("MIN_WARM", 1)), 0);    // 1 - 2, not below 0
    EXPECT_EQ(adjust(entry("MIN_WALA", 10)), 12);
    EXPECT_EQ(adjust(entry("X_CURR_ISS_WARM", 5)), 3);
    m->mpl_ref_yymm = 2405;                        // two months later again: d = 4
    EXPECT_EQ(adjust(entry("MAX_WALA_Q3", 10)), 14);
    m->mpl_ref_yymm = 2403;

    // With the lag month's factor 0.5: balances to the reference factor.
    m->mpl_v_factor[2] = 0.5;
    EXPECT_DOUBLE_EQ(adjust(entry("A_CURBAL", 100)), 80);
    EXPECT_DOUBLE_EQ(adjust(entry("A_UPB", 100)), 80);
    EXPECT_DOUBLE_EQ(adjust(entry("A_CURBAL_PCT", 7)), 7);

    // Without it: amounts from percentages of 0.4 x 1,000,000.
    m->mpl_v_factor[2] = 0;
    adjust(entry("B_CURBAL_PCT", 10));
    ASSERT_NE(pool_name_to_ldp(&head, "B_CURBAL", 0), nullptr);
    EXPECT_DOUBLE_EQ(pool_name_to_ldp(&head, "B_CURBAL", 0)->ld_value, 40000);
    entry("C_UPB_PCT", 5);
    EXPECT_DOUBLE_EQ(adjust(entry("C_UPB", 1)), 20000);
    EXPECT_DOUBLE_EQ(adjust(entry("D_UPB", 1)), 1);  // no partner

    // Other sources, or no lag: nothing.
    m->mpl_source = 3;
    EXPECT_EQ(adjust(entry("MIN_WALA", 10)), 10);
    m->mpl_source = 39;
    m->mpl_qtl_lag = 0;
    EXPECT_EQ(adjust(entry("MIN_WALA", 10)), 10);
    pool_free_ldp_list(&head);
    pool_fini_conn(&m);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// A POOLPIPE format table: one "name type length decimals" line per field.
std::string fmt(std::initializer_list<const char *> lines)
{
    std::string out = " " + std::string("SNAME") + std::string(55, '_') + " REPTYPE_ LENGTH DECIMALS\n";
    for (const char *l : lines) {
        std::string name = l, rest;
        const size_t sp = name.find(' ');
        rest = name.substr(sp + 1);
        name = name.substr(0, sp);
        char buf[160];
        int len = 0, dec = -1;
        char type[16];
        sscanf(rest.c_str(), "%15s %d %d", type, &len, &dec);
        if (dec >= 0) snprintf(buf, sizeof buf, " %-60s %-8s %6d %8d\n", name.c_str(), type, len, dec);
        else snprintf(buf, sizeof buf, " %-60s %-8s %6d\n", name.c_str(), type, len);
        out += buf;
    }
    return out;
}

// Reads the first pool of a POOLPIPE text and hands its loan-data
// records to pool_dpp_to_ldp.
int read_ldp(MPL *m, const std::string &fields, const std::string &records, LOANDATA **headp)
{
    testsupport::TempDir dir;
    dir.write("ld.pp", "! POOLPIPE: t\n=END_WITH_NEWLINE\n=FORMAT\n" + fields + "=END\n" + records);
    static std::string last;
    auto on_msg = [](POOLPIPE *, const char *msg) { last = msg; };
    POOLPIPE *ppp = pp_init_poolpipe((dir / "ld.pp").c_str(), nullptr, on_msg, nullptr);
    EXPECT_NE(ppp, nullptr) << last;
    if (!ppp) return -1;
    EXPECT_EQ(pp_read_one_pool(ppp, nullptr, 0, 0), 0);
    RPI *r = ppp->pp_rpip;
    const int rc = pool_dpp_to_ldp(m, r->rpi_loandata_dpp, r->rpi_loandata, headp, data_adjustment_callback_fcn);
    pp_free_poolpipe(&ppp);
    return rc;
}

TEST(PoolLdp, LoanDataFieldsOfRecords)
{
    MPL *m = pool_init_conn(nullptr);
    m->mpl_ovr_fileno = -1;
    LOANDATA *head = nullptr;
    pool_name_to_ldp(&head, "OLD", 1);
    LOANDATA *keep = pool_name_to_ldp(&head, "KEEP", 1);
    keep->ld_asof = 20240101;
    const std::string fields = fmt({"POOLNUM CHAR 4", "@LDI INT 2", "@LD_BAL FLOAT 6 0", "@LDX_OLD CHAR 11",
                                    "@LDX_KEEP CHAR 11", "@LD_MOS_EXTENDED_X FLOAT 2 0"});
    // Two records of pool A1: loan indexes 3 and 4; the second has no MOS value.
    ASSERT_EQ(read_ldp(m, fields, "A1   3   100REMOVE     REMOVE_ASOF 7\nA1   4   250OVER_ALL   KEEP_LATEST  \n",
                       &head),
              0)
        << m->mpl_msg;
    EXPECT_EQ(pool_name_to_ldp(&head, "OLD", 0), nullptr);
    EXPECT_EQ(keep->ld_asof, 0);
    LOANDATA *b3 = pool_name_to_ldp(&head, "BAL_3", 0), *b4 = pool_name_to_ldp(&head, "BAL_4", 0);
    ASSERT_NE(b3, nullptr);
    ASSERT_NE(b4, nullptr);
    EXPECT_EQ(b3->ld_value, 100);
    EXPECT_EQ(b4->ld_value, 250);
    EXPECT_EQ(b3->ld_flags, 1 | 64);
    EXPECT_NE(pool_name_to_ldp(&head, "MOS_EXTENDED_X_3", 0), nullptr);
    EXPECT_EQ(pool_name_to_ldp(&head, "MOS_EXTENDED_X_4", 0), nullptr);
    EXPECT_EQ(m->mpl_mos_extended, 1);

    // From override file 5 the entries are not base data.
    m->mpl_ovr_fileno = 5;
    ASSERT_EQ(read_ldp(m, fields, "A1   5   100OVER_ALL   OVER_ALL   7\n", &head), 0);
    EXPECT_EQ(pool_name_to_ldp(&head, "BAL_5", 0)->ld_flags, 1);

    struct Row {
        std::string fields;
        const char *record, *msg;
    } rows[] = {
        {fmt({"POOLNUM CHAR 4", "@LDI CHAR 2", "@LD_BAL FLOAT 2 0"}), "A1   3 1\n",
         "ERROR: LOANDATA field (@LDI) needs to be an Int\n"},
        {fmt({"POOLNUM CHAR 4", "@LDX_BAL CHAR 6"}), "A1  DROP  \n",
         "ERROR: LOANDATA field (@LDX_BAL) holds invalid keyword (use:OVER_ALL,KEEP_LATEST,REMOVE,REMOVE_ASOF)\n"},
        // Data names of 40 characters (the record file's bound) with a
        // loan index of nine digits make entry names of 50.
        {fmt({"POOLNUM CHAR 4", "@LDI INT 9", "@LD_NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN FLOAT 2 0"}),
         "A1  123456789 1\n", "ERROR: LOANDATA field name too long (NNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN_123456789)\n"},
        // A data field named by the prefix alone names no entry.
        {fmt({"POOLNUM CHAR 4", "@LD_ FLOAT 2 0"}), "A1   1\n", "ERROR: LOANDATA field without a name (@LD_)\n"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.msg);
        EXPECT_EQ(read_ldp(m, r.fields, r.record, &head), 1);
        EXPECT_STREQ(m->mpl_msg, r.msg);
    }
    pool_free_ldp_list(&head);
    pool_fini_conn(&m);
}

// A deal behind a handle, for the text values that go to the deal.
struct TextDeal : testsupport::OneRecordDeal {
    TextDeal() : OneRecordDeal("")
    {
        handle.qelm_magic = QELM_MAGIC;
        handle.qelm_cmop = cmop;
        handle.qelm_return_if_error = 1;
    }
    QELM handle{};
};

TEST(PoolLdp, TextValuesGoToTheDeal)
{
    TextDeal deal;
    LOANDATA *head = nullptr;
    LOANDATA *e = pool_name_to_ldp(&head, "SERVICER", 1);
    // The text is the caller's and may go at once: the deal keeps a copy,
    // one for equal texts, and the entry points at it.
    std::string text = "Bank of X";
    e->ld_text = text.c_str();
    e->ld_isnum = 1;
    pool_ldp_set_strval(&deal.handle, e);
    ASSERT_NE(e->ld_text, nullptr);
    EXPECT_NE(e->ld_text, text.c_str());
    const char *kept = e->ld_text;
    text = "overwritten";
    EXPECT_STREQ(kept, "Bank of X");
    EXPECT_EQ(e->ld_isnum, 0); // a text value is no number
    LOANDATA *f = pool_name_to_ldp(&head, "AGENT", 1);
    const std::string again = "Bank of X";
    f->ld_text = again.c_str();
    pool_ldp_set_strval(&deal.handle, f);
    EXPECT_EQ(f->ld_text, kept);
    // Without a deal nothing changes.
    LOANDATA *g = pool_name_to_ldp(&head, "OTHER", 1);
    g->ld_text = "mine";
    pool_ldp_set_strval(nullptr, g);
    EXPECT_STREQ(g->ld_text, "mine");
    g->ld_text = nullptr;
    pool_free_ldp_list(&head);
}

TEST(PoolLdp, TextFieldsOfRecords)
{
    // A text field of a record reaches the deal when the connection has
    // one; without a deal the entry is made but keeps no text (the
    // record's text is gone with the next read).
    const std::string fields = fmt({"POOLNUM CHAR 4", "@LD_SERVICER CHAR 9"});
    for (bool with_deal : {true, false}) {
        SCOPED_TRACE(with_deal);
        TextDeal deal;
        MPL *m = pool_init_conn(nullptr);
        m->mpl_ovr_fileno = -1;
        if (with_deal) m->mpl_qelmp = &deal.handle;
        LOANDATA *head = nullptr;
        ASSERT_EQ(read_ldp(m, fields, "A1  BANK OF X\n", &head), 0) << m->mpl_msg;
        LOANDATA *e = pool_name_to_ldp(&head, "SERVICER", 0);
        ASSERT_NE(e, nullptr);
        if (with_deal) {
            ASSERT_NE(e->ld_text, nullptr);
            EXPECT_STREQ(e->ld_text, "BANK OF X");
        } else {
            EXPECT_EQ(e->ld_text, nullptr);
        }
        EXPECT_EQ(e->ld_flags & 1, 0); // no number was set
        pool_free_ldp_list(&head);
        m->mpl_qelmp = nullptr;
        pool_fini_conn(&m);
    }
}

} // namespace
