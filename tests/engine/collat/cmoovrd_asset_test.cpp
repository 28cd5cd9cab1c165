// The host's override-asset callback: the codes asked for and their order,
// answers applied and checked, scaling to the pool's face, the answer
// modes, a callback returning non-zero, and whether the host may supply a
// pool's cash flows.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/load/cmodealref.h"
#include "engine/load/cmodomain.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/load/cmorectype.h"
#include "engine/runtime/cmo.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "tests/support/deal_trap.h"
#include "support/deal_tree.h"
#include "support/fileio.h"
#include "support/tempdir.h"
#include "support/thin_variant.h"
#include "sys/commutil_mem.h"

namespace {

// What the host callback saw and answers: answers by code; the mode it
// writes (-1 leaves the engine's); its return value.
struct Host {
    std::vector<int> codes;
    int n_req = -1, kind = -1, not_allowed = -1, mode_seen = -1;
    double answer[QELMOVRDPS_N_SLOTS];
    int mode = -1;
    int rc = 0;
    int calls = 0;
    void *userp = nullptr;
} host;

int host_fcn(QELM *qelmp, void *)
{
    QELM_OVRD_ASSET_REQ *rq = qelmp->qelm_ovrd_asset_reqp;
    ++host.calls;
    host.codes.assign(rq->ovrdps_req_codes, rq->ovrdps_req_codes + rq->ovrdps_n_req);
    host.n_req = rq->ovrdps_n_req;
    host.kind = rq->ovrdps_asset_kind;
    host.not_allowed = rq->ovrdps_not_allowed;
    host.mode_seen = rq->ovrdps_answer_mode;
    host.userp = rq->ovrdps_userp;
    for (int i = 0; i < rq->ovrdps_n_req; ++i) {
        EXPECT_EQ(rq->ovrdps_answers[i], QELMOVRDPS_UNANSWERED);
        rq->ovrdps_answers[i] = host.answer[rq->ovrdps_req_codes[i]];
    }
    if (host.mode >= 0) rq->ovrdps_answer_mode = host.mode;
    return host.rc;
}

struct Ovrd : ::testing::Test {
    void SetUp() override
    {
        host = Host{};
        for (double &a : host.answer) a = QELMOVRDPS_UNANSWERED;
        top = testsupport::make_top_deal();
        top->cmo_dealname = norvasys_cpymalloc("PARENT", &top->cmo_sys, nullptr);
        top->cmo_cmoerrp->cmoerr_hide_errmsgs = 1;
        top->cmo_cmoerrp->cmoerr_errchk_level = 1;
        top->cmo_curdate = 20200225;
        top->cmo_curper_anchor_date = 20200225;
        top->cmo_deal_paydd = top->cmo_deal_pay_dd = 25;
        memset(&qelm, 0, sizeof qelm);
        top->cmo_assoc_qelmp = &qelm;
        altu = QELMMISC_ALTERUSE{};
        altu.altu_override_asset_parse_fcn = (QELM_HOOK_FCN)(void (*)(void))host_fcn;
        altu.altu_override_asset_parse_userp = &altu;
        top->cmo_alterusep = &altu;
        pip = cm_alloc_pip(top);
        top->cmo_mpip = pip;
        snprintf(pip->pi_pnum, sizeof pip->pi_pnum, "CHILD");
        snprintf(pip->pi_type, sizeof pip->pi_type, "A");
        pip->pi_category = 2;
        pip->pi_origbal = 1000000.0;
        pip->pi_pct_princ = pip->pi_pct_int = 100.0;
        cm_set_pip_placeholder_link(pip);
    }
    void TearDown() override
    {
        cm_free_ovrd_asset_req(top, &qelm);
        top->cmo_assoc_qelmp = nullptr;
        top->cmo_alterusep = nullptr;
        cm_free_pi_cmop(nullptr, &top);
    }
    int call(int action, int *resultp = nullptr)
    {
        int r = -1;
        const int rc = run_trapped(top, [&] { r = cm_call_override_asset_parse_fcn(top, pip, action); });
        if (resultp) *resultp = r;
        return rc;
    }
    int allowed() { return cm_is_override_asset_cf_allowed(top, pip); }
    std::string msg() const { return top->cmo_cmoerrp->cmoerr_msgbuf; }
    const PI_OVRD_ASSET *ovrd() const { return pip->pi_internalp ? pip->pi_internalp->piinternal_ovrdp : nullptr; }

    CMO *top = nullptr;
    POOL_INFO *pip = nullptr;
    QELM qelm;
    QELMMISC_ALTERUSE altu{};
};

// Always 0, 1 and 11; then each code under its deal flag, in the order
// 2, 3, 4, 7, then 9, 10, 8 (losses), then 5, 6.
TEST_F(Ovrd, CodesAskedForInTheirOrder)
{
    int served = -1;
    ASSERT_EQ(call(0, &served), 0) << msg();
    EXPECT_EQ(host.codes, (std::vector<int>{0, 1, 11}));
    EXPECT_EQ(host.kind, 1); // a REMIC pool
    EXPECT_EQ(host.not_allowed, 0);
    EXPECT_EQ(host.mode_seen, 0);
    EXPECT_EQ(host.userp, &altu);
    EXPECT_EQ(served, 0); // mode 0 and action 0: the ordinary way

    top->cmo_ovrd_req_payday = top->cmo_ovrd_req_freq = top->cmo_ovrd_req_maturity = 1;
    top->cmo_ovrd_req_princ_marker = 1;
    top->cmo_has_loss_model = 1;
    ASSERT_EQ(call(0), 0) << msg();
    EXPECT_EQ(host.codes, (std::vector<int>{0, 1, 11, 2, 3, 4, 7, 9, 10, 8, 5, 6}));

    top->cmo_ovrd_req_payday = top->cmo_ovrd_req_freq = top->cmo_ovrd_req_maturity = 0;
    top->cmo_ovrd_req_princ_marker = top->cmo_has_loss_model = 0;
    top->cmo_ovrd_req_balance = 1;
    pip->pi_category = 5;
    ASSERT_EQ(call(0), 0) << msg();
    EXPECT_EQ(host.codes, (std::vector<int>{0, 1, 11, 5, 6}));
    EXPECT_EQ(host.kind, 3);

    // Action 2 (already an override) asks for nothing, mode preset 2.
    ASSERT_EQ(call(2, &served), 0) << msg();
    EXPECT_EQ(host.n_req, 0);
    EXPECT_EQ(host.mode_seen, 2);
    EXPECT_EQ(served, 1);
}

// Mode 1 serves the asset only when every requested code is answered; the
// answers are applied either way.
TEST_F(Ovrd, ModeOneServesWhenEveryCodeIsAnswered)
{
    host.mode = 1;
    host.answer[QELMOVRDPS_ASSET_MAX_CF_LENGTH] = 240;
    host.answer[QELMOVRDPS_ASSET_NOTIONAL_FLAG] = 0;
    int served = -1;
    ASSERT_EQ(call(0, &served), 0) << msg();
    EXPECT_EQ(served, 0); // the coupon (11) was left unanswered
    EXPECT_EQ(pip->pi_remterm, 240);
    EXPECT_EQ(top->cmo_max_remterm, 240);
    ASSERT_NE(ovrd(), nullptr);
    EXPECT_EQ(ovrd()->ovrd_answered, 1);
    EXPECT_EQ(ovrd()->ovrd_ready, 0);
    EXPECT_EQ(ovrd()->ovrd_face, -1e-20);
    EXPECT_EQ(top->cmo_tree_has_ovrd_assets, 0);

    host.answer[QELMOVRDPS_ASSET_COUPON] = 4.25;
    ASSERT_EQ(call(0, &served), 0) << msg();
    EXPECT_EQ(served, 1);
    EXPECT_EQ(pip->pi_coupon, 4.25);
    EXPECT_EQ(ovrd()->ovrd_answered, 2);
    EXPECT_EQ(ovrd()->ovrd_ready, 1);
    EXPECT_EQ(top->cmo_tree_has_ovrd_assets, 1);
    EXPECT_EQ((void *)pip->pi_cmop, (void *)pip->pi_pnum); // the link is put back as it was

    // Every code answered but a remaining term of 0 is refused.
    host.answer[QELMOVRDPS_ASSET_MAX_CF_LENGTH] = 0;
    EXPECT_EQ(call(0), 2);
    EXPECT_EQ(msg(), " altu_override_asset_parse_fcn: Incorrect value 0 for QELMOVRDPS_ASSET_MAX_CF_LENGTH");
}

// Mode 2 serves even an asset the host may not supply (a negative face:
// nothing is asked for).
TEST_F(Ovrd, ModeTwoServesWithoutChecks)
{
    host.mode = 2;
    pip->pi_origbal = -1.0;
    int served = -1;
    ASSERT_EQ(call(0, &served), 0) << msg();
    EXPECT_EQ(host.not_allowed, 1);
    EXPECT_EQ(host.n_req, 0);
    EXPECT_EQ(served, 1);
    EXPECT_EQ(ovrd()->ovrd_ready, 1);
}

// Answers out of their ranges are fatal; the accepted ones take effect.
TEST_F(Ovrd, AnswersOutsideTheirRangesAreFatal)
{
    top->cmo_ovrd_req_payday = top->cmo_ovrd_req_freq = 1;
    struct Row {
        int code;
        double v;
        const char *err; // nullptr: accepted
    } rows[] = {
        {QELMOVRDPS_ASSET_PAY_DAY, 31, nullptr},
        {QELMOVRDPS_ASSET_PAY_DAY, 32, " altu_override_asset_parse_fcn: Incorrect value 32 for QELMOVRDPS_ASSET_PAY_DAY"},
        {QELMOVRDPS_ASSET_PAY_DAY, 0.5, " altu_override_asset_parse_fcn: Incorrect value 0 for QELMOVRDPS_ASSET_PAY_DAY"},
        {QELMOVRDPS_ASSET_FREQ, 12, nullptr},
        {QELMOVRDPS_ASSET_FREQ, 24, nullptr},
        {QELMOVRDPS_ASSET_FREQ, 25, " altu_override_asset_parse_fcn: Incorrect value 25 for QELMOVRDPS_ASSET_FREQ"},
        {QELMOVRDPS_ASSET_NOTIONAL_FLAG, 0, nullptr},
        {QELMOVRDPS_ASSET_NOTIONAL_FLAG, 1, nullptr},
        {QELMOVRDPS_ASSET_NOTIONAL_FLAG, 2, nullptr},
        {QELMOVRDPS_ASSET_NOTIONAL_FLAG, 3,
         " altu_override_asset_parse_fcn: Incorrect value 3.00 for QELMOVRDPS_ASSET_NOTIONAL_FLAG"},
        {QELMOVRDPS_ASSET_NOTIONAL_FLAG, -1,
         " altu_override_asset_parse_fcn: Incorrect value -1.00 for QELMOVRDPS_ASSET_NOTIONAL_FLAG"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(std::to_string(row.code) + " " + std::to_string(row.v));
        for (double &a : host.answer) a = QELMOVRDPS_UNANSWERED;
        host.answer[row.code] = row.v;
        pip->pi_pct_princ = 100.0;
        const int rc = call(0);
        if (row.err) {
            EXPECT_EQ(rc, 2);
            EXPECT_EQ(msg(), row.err);
            continue;
        }
        ASSERT_EQ(rc, 0) << msg();
        if (row.code == QELMOVRDPS_ASSET_PAY_DAY) {
            EXPECT_EQ(pip->pi_loanattrp->loanattr_pay_day, 31);
        }
        if (row.code == QELMOVRDPS_ASSET_FREQ && row.v == 12) {
            EXPECT_EQ(pip->pi_servp, nullptr); // unchanged
        }
        if (row.code == QELMOVRDPS_ASSET_FREQ && row.v == 24) {
            ASSERT_NE(pip->pi_servp, nullptr);
            EXPECT_EQ(pip->pi_servp->cmpiserv_pmts_per_year, 24);
            EXPECT_EQ(pip->pi_servp->cmpiserv_freq_mos, 0); // 12 / 24 in whole months
        }
        if (row.code == QELMOVRDPS_ASSET_NOTIONAL_FLAG) {
            EXPECT_EQ(ovrd()->ovrd_notional, (int)row.v);
            EXPECT_EQ(pip->pi_pct_princ, row.v == 2 ? 0.0 : 100.0);
        }
    }
}

// Balances refer to the reference face: a face of 0.01 scales nothing, 0.02
// scales by pi_origbal / 0.02. Face 1,000,000, balance answer 0.01 and
// losses 0.002 / 0.004 at reference face 0.02 give 500,000 (factor 0.5),
// 100,000 and 200,000.
TEST_F(Ovrd, BalancesScaledToThePoolsFace)
{
    top->cmo_has_loss_model = 1;
    host.answer[QELMOVRDPS_ASSET_CURRENT_BALANCE] = 0.01;
    host.answer[QELMOVRDPS_ASSET_FIRST_LOSS] = 0.002;
    host.answer[QELMOVRDPS_ASSET_SECOND_LOSS] = 0.004;
    host.answer[QELMOVRDPS_ASSET_REFERENCE_FACE] = 0.01;
    ASSERT_EQ(call(0), 0) << msg();
    EXPECT_EQ(pip->pi_curbal, 0.01);
    EXPECT_EQ(ovrd()->ovrd_loss1, 0.002);

    host.answer[QELMOVRDPS_ASSET_REFERENCE_FACE] = 0.02;
    ASSERT_EQ(call(0), 0) << msg();
    EXPECT_DOUBLE_EQ(pip->pi_curbal, 500000.0);
    EXPECT_DOUBLE_EQ(pip->pi_factors[0], 0.5);
    EXPECT_DOUBLE_EQ(ovrd()->ovrd_loss1, 100000.0);
    EXPECT_DOUBLE_EQ(ovrd()->ovrd_loss2, 200000.0);
}

// A callback returning 1 after answering has its answers applied, then the
// call is fatal.
TEST_F(Ovrd, NonZeroReturnIsFatalAfterTheAnswers)
{
    host.answer[QELMOVRDPS_ASSET_MAX_CF_LENGTH] = 120;
    host.answer[QELMOVRDPS_ASSET_COUPON] = 3.5;
    host.rc = 1;
    EXPECT_EQ(call(0), 2);
    EXPECT_EQ(msg(), "For altu_override_asset_parse_fcn() only return value 0 is allowed ");
    EXPECT_EQ(pip->pi_remterm, 120);
    EXPECT_EQ(pip->pi_coupon, 3.5);
    EXPECT_EQ(host.calls, 1);
}

// Whether the host may supply the pool's cash flows.
TEST_F(Ovrd, PermissionToSupplyCashFlows)
{
    EXPECT_EQ(allowed(), 1);
    pip->pi_origbal = -5.0;
    EXPECT_EQ(allowed(), 0);
    pip->pi_origbal = 1000000.0;
    top->cmo_credit_support_basis = 16; // POOL_REMIC
    EXPECT_EQ(allowed(), 0);
    top->cmo_credit_support_basis = 0;

    // A CHILD record for the deal (or "*") decides by #CDOCOLLAT_PLUG.
    CMO_CHILDTEXT star{}, own{};
    snprintf(star.childtext_dealname, sizeof star.childtext_dealname, "*");
    star.childtext_text = (char *)"#CDOCOLLAT_PLUG = 1;";
    snprintf(own.childtext_dealname, sizeof own.childtext_dealname, "CHILD");
    own.childtext_text = (char *)"ERRCHECK 1";
    own.childtext_next = &star;
    top->cmo_child_texts = &own;
    EXPECT_EQ(allowed(), 0); // the first of either, in record order
    top->cmo_child_texts = &star;
    EXPECT_EQ(allowed(), 1);
    top->cmo_child_texts = nullptr;

    // A reference of an IMPORT variable to the pool's deal.
    DEALREF ref{};
    ref.dr_dealname = (char *)"CHILD";
    ref.dr_kinds = DEALREF_KIND_IMPORT;
    top->cmo_dealrefp = &ref;
    EXPECT_EQ(allowed(), 0);
    ref.dr_inactive = 1;
    EXPECT_EQ(allowed(), 1);
    top->cmo_dealrefp = nullptr;

    pip->pi_cmop = nullptr; // not backed by a deal
    EXPECT_EQ(allowed(), 0);
}

// A fresh collateral line backed by a deal's tranche (no child link yet)
// goes to the host through process_underlying_cmo. While the host looks at
// it the line stands as a placeholder, so it may supply the asset and is
// asked for its attributes. A host that serves it (mode 1, every code
// answered) leaves no reference to the child, and the line keeps what the
// host answered: the remaining term 240, the balance 400,000 of a
// reference face 800,000 scaled to the face 1,000,000 (500,000, factor
// 0.5). A host that declines (mode 0) leaves the line to the child deal.
TEST_F(Ovrd, LineServedByTheHostKeepsItsAnswers)
{
    top->cmo_ovrd_req_balance = 1;
    host.answer[QELMOVRDPS_ASSET_MAX_CF_LENGTH] = 240;
    host.answer[QELMOVRDPS_ASSET_NOTIONAL_FLAG] = 0;
    host.answer[QELMOVRDPS_ASSET_COUPON] = 4.25;
    host.answer[QELMOVRDPS_ASSET_CURRENT_BALANCE] = 400000.0;
    host.answer[QELMOVRDPS_ASSET_REFERENCE_FACE] = 800000.0;
    const struct Row {
        int mode;
        bool served;
    } rows[] = {{1, true}, {0, false}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.mode);
        host.mode = row.mode;
        pip->pi_cmop = nullptr;
        pip->pi_curbal = 0.0;
        pip->pi_factors[0] = 0.0;
        pip->pi_remterm = pip->pi_origterm = 0;
        ASSERT_EQ(run_trapped(top, [&] { process_underlying_cmo(top, pip, 0); }), 0) << msg();
        EXPECT_EQ(host.not_allowed, 0);
        EXPECT_EQ(host.codes, (std::vector<int>{0, 1, 11, 5, 6}));
        EXPECT_EQ(pip->pi_remterm, 240);
        EXPECT_DOUBLE_EQ(pip->pi_coupon, 4.25);
        if (row.served) {
            EXPECT_EQ(top->cmo_dealrefp, nullptr);
            EXPECT_EQ((void *)pip->pi_cmop, (void *)pip->pi_pnum);
            EXPECT_DOUBLE_EQ(pip->pi_curbal, 500000.0);
            EXPECT_DOUBLE_EQ(pip->pi_factors[0], 0.5);
            EXPECT_EQ(pip->pi_origterm, 0);
        } else {
            ASSERT_NE(top->cmo_dealrefp, nullptr);
            EXPECT_STREQ(top->cmo_dealrefp->dr_dealname, "CHILD");
            EXPECT_STREQ(top->cmo_dealrefp->dr_trnames[0], "A");
            EXPECT_EQ(pip->pi_cmop, nullptr);
        }
    }
}

// A formula of the deal that reads an asset's pay date, frequency, terms,
// balances or no-writedown marker has the host asked for that attribute
// when it may override the deal's child-backed line: the tree of
// tests/data/contribpik (CONTRIB3 backed by tranche B of PIKCHILD) with one
// DEFINE line of the parent reading the field, opened with a host callback
// that declines (mode 0), so the line goes on to the child. Nothing set the
// request flags before, so every row asked for 0, 1 and 11 alone.
TEST(OvrdDeal, FormulaFieldsAskTheHostForTheirAttributes)
{
    struct Row {
        const char *field; // "" no formula
        std::vector<int> codes;
    } rows[] = {
        {"", {0, 1, 11}},
        {"PAYDATE", {0, 1, 11, 2}},
        {"FREQ", {0, 1, 11, 3}},
        {"REMTERM", {0, 1, 11, 4}},
        {"ORIGTERM", {0, 1, 11, 4}},
        {"NO_WRITEDOWN", {0, 1, 11, 7}},
        {"CURBAL", {0, 1, 11, 5, 6}},
        {"PERFBAL", {0, 1, 11, 5, 6}},
    };
    const std::string data = std::string(TEST_DATA_DIR) + "/contribpik/";
    for (const Row &row : rows) {
        SCOPED_TRACE(row.field);
        host = Host{};
        for (double &a : host.answer) a = QELMOVRDPS_UNANSWERED;
        host.mode = 0;
        testsupport::TempDir dir;
        std::filesystem::create_directories(dir / "cdi");
        std::filesystem::create_directories(dir / "cdu/2006");
        std::string parent = testsupport::slurp(data + "cdi/contrib3.cdi");
        if (*row.field)
            parent = testsupport::with_line(parent, "DEFINE DEALREF",
                                            std::string("DEFINE COLLAT SUM #X = LOAN(\"") + row.field +
                                                "\")\nDEFINE DEALREF");
        dir.write("cdi/contrib3.cdi", parent);
        for (const char *f : {"cdi/pikchild.cdi", "cdu/2006/contrib3.cdu", "cdu/2006/pikchild.cdu"})
            dir.write(f, testsupport::slurp(data + f));
        QELMMISC misc{};
        qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
        misc.qelmmisc_hide_errmsgs = 1;
        misc.qelmmisc_alteruse.altu_override_asset_parse_fcn = (QELM_HOOK_FCN)(void (*)(void))host_fcn;
        const std::string dirs = dir / "cdi" + " " + dir / "cdu";
        QELM *h = qelm_deal(&misc, dirs.c_str(), "CONTRIB3", 1, 20200630, 0, 0, nullptr, nullptr);
        EXPECT_NE(h, nullptr) << (misc.qelmmisc_errmsg[0] ? misc.qelmmisc_errmsg[0] : "");
        EXPECT_GE(host.calls, 1);
        EXPECT_EQ(host.codes, row.codes);
        if (h) qelm_free(&h);
        for (char *&m : misc.qelmmisc_errmsg)
            if (m) norvasys_free(m, 0, nullptr, nullptr), m = nullptr;
        if (misc.qelmmisc_err_file) norvasys_free(misc.qelmmisc_err_file, 0, nullptr, nullptr);
    }
}

} // namespace
