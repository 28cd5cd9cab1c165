// Helper structures made and released by the library: the options block
// by name, the refusals of bad codes and of blocks the library did not make.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "formula/parseval.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmoerr.h"
#include "support/countdown_alloc.h"
#include "support/fixture_run.h"

namespace {

TEST(QelmStruct, OptionsBlockByModeName)
{
    const struct {
        const char *name;
        int mode;
    } rows[] = {{nullptr, QELMMISC_SETUP_MINIMAL}, {"typical", QELMMISC_SETUP_TYPICAL}, {"", QELMMISC_SETUP_NONE}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.name ? r.name : "(null)");
        const char *err = "unset";
        void *p = qelm_make_struct(nullptr, 0, r.name, &err);
        ASSERT_NE(p, nullptr) << err;
        EXPECT_EQ(err, nullptr);
        QELMMISC *miscp = (QELMMISC *)p;
        EXPECT_EQ(miscp->qelmmisc_selfp, miscp);
        EXPECT_EQ(miscp->qelmmisc_setup_mode, r.mode);
        EXPECT_EQ(qelm_free_struct(nullptr, 0, &p), 0);
        EXPECT_EQ(p, nullptr);
    }
    const char *err = nullptr;
    EXPECT_EQ(qelm_make_struct(nullptr, 0, "FULL", &err), nullptr);
    EXPECT_STREQ(err, "QELM_MAKE_STRUCT: Incorrect parameter ");
}

TEST(QelmStruct, RefusedCodesAndForeignBlocks)
{
    const char *err = nullptr;
    EXPECT_EQ(qelm_make_struct(nullptr, 4, nullptr, &err), nullptr);
    EXPECT_STREQ(err, "QELM_MAKE_STRUCT: Pointer to valid QELM structure required.");
    EXPECT_EQ(qelm_make_struct(nullptr, 31, nullptr, &err), nullptr);
    EXPECT_STREQ(err, "QELM_MAKE_STRUCT: Pointer to valid QELM structure required.");

    void *none = nullptr;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &none), 0);
    EXPECT_EQ(qelm_free_struct(nullptr, 0, nullptr), 0);
    void *made = qelm_make_struct(nullptr, 0, nullptr, nullptr);
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(qelm_free_struct(nullptr, 31, &made), 1);
    // A plain copy of a prepared block, and a block the host set up in place,
    // carry no self pointer of their own: nothing is freed.
    QELMMISC copy;
    memcpy(&copy, made, sizeof copy);
    void *copyp = &copy;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &copyp), 2);
    EXPECT_EQ(copyp, &copy);
    QELMMISC in_place{};
    qelm_setup_qelmmiscp(&in_place, QELMMISC_SETUP_MINIMAL);
    void *in_placep = &in_place;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &in_placep), 2);
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &made), 0);
}

// A prepared block set up again after a failed open: the texts the open
// left are the library's and are released before the block is cleared.
TEST(QelmStruct, SettingUpAUsedBlockAgainReleasesItsTexts)
{
    testsupport::CountdownAlloc alloc;
    QELMMISC *miscp = (QELMMISC *)qelm_make_struct(nullptr, 0, "TYPICAL", nullptr);
    ASSERT_NE(miscp, nullptr);
    const long block_only = alloc.outstanding();
    ASSERT_EQ(qelm_deal(miscp, "a b", "TEST1", 1, 20200630, 0, 0, nullptr, nullptr), nullptr);
    ASSERT_STREQ(miscp->qelmmisc_errmsg[0], "CDI file not found");
    ASSERT_GT(alloc.outstanding(), block_only);
    EXPECT_EQ(qelm_setup_qelmmiscp(miscp, QELMMISC_SETUP_MINIMAL), miscp);
    EXPECT_EQ(miscp->qelmmisc_selfp, miscp);
    EXPECT_EQ(miscp->qelmmisc_setup_mode, QELMMISC_SETUP_MINIMAL);
    for (char *p : miscp->qelmmisc_errmsg) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(alloc.outstanding(), block_only);
    void *p = miscp;
    EXPECT_EQ(qelm_free_struct(nullptr, 0, &p), 0);
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Every code made and freed on a live handle without a deal file, nothing
// left behind; the codes whose makers are not built yet (the pools of TBA
// lines) say so.
TEST(QelmStruct, EveryCodeIsMadeAndFreedOnAHandle)
{
    QELMMISC *miscp = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    QELM *h = qelm_deal(miscp, "a b", qelm_dummy_dealname(), 1, 20200630, 0, 0, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    // The formula of code 22 is read through a temporary buffer that the
    // deal's environment keeps for reuse once lent: lend it before counting.
    void *warm = qelm_make_struct(h, QELMMS_EXPR_HOLDER, nullptr, nullptr);
    qelm_free_struct(h, QELMMS_EXPR_HOLDER, &warm);
    {
        testsupport::CountdownAlloc alloc;
        for (int code = 1; code <= QELMMS_LAST; code++) {
            SCOPED_TRACE(code);
            const long before = alloc.outstanding();
            if (code <= 3) continue; // pools from collateral lines: on a real deal below
            const char *err = "unset";
            const char *arg = code == QELMMS_SCRIPT ? "MY_SCRIPT" : nullptr;
            void *p = qelm_make_struct(h, code, arg, &err);
            ASSERT_NE(p, nullptr) << (err ? err : "");
            EXPECT_EQ(err, nullptr);
            EXPECT_EQ(h->qelm_cmop->cmo_make_struct_code, 0);
            if (code == QELMMS_NA_PAIR) {
                EXPECT_EQ(((QELM_NA_PAIR *)p)->qmsna_long, -33332761L);
                EXPECT_EQ(((QELM_NA_PAIR *)p)->qmsna_int, -32761);
            }
            if (code == QELMMS_SCRIPT) {
                EXPECT_STREQ(((SCRIPT *)p)->script_name, "MY_SCRIPT");
            }
            if (code == QELMMS_EXPR_HOLDER) {
                EXPR e = (EXPR)((void **)p)[4];
                ASSERT_NE(e, nullptr);
            }
            if (code >= QELMMS_DRF_MOD_FIRST && code < QELMMS_DRF_MOD_FIRST + 6) {
                EXPECT_EQ(((QELMDRF_MOD *)p)->qelmdrf_mod_type, code - QELMMS_DRF_MOD_FIRST + 1);
            }
            if (code == QELMMS_CFARATEMOD) {
                EXPECT_EQ(((CFA_RATEMOD *)p)->cfaratemod_applyto, 255);
            }
            EXPECT_EQ(qelm_free_struct(h, code, &p), 0);
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(alloc.outstanding(), before);
        }
        EXPECT_EQ(alloc.outstanding(), 0);
    }
    const char *err = nullptr;
    EXPECT_EQ(qelm_make_struct(h, 31, nullptr, &err), nullptr);
    EXPECT_STREQ(err, "QELM_MAKE_STRUCT: Incorrect parameter ");
    qelm_free(&h);
    void *block = miscp;
    qelm_free_struct(nullptr, 0, &block);
}

// Without a handle: codes 0, 6, 7, 11 and 14 only; copies of marked blocks
// are refused and nothing is freed.
TEST(QelmStruct, CodesWithoutAHandleAndCopiesOfMarkedBlocks)
{
    testsupport::CountdownAlloc alloc;
    const struct {
        int code;
        size_t bytes; // of the copy tried
    } rows[] = {{6, 64}, {7, sizeof(SCRIPT)}, {11, 8}, {14, 64}};
    for (const auto &r : rows) {
        SCOPED_TRACE(r.code);
        const char *err = "unset";
        void *p = qelm_make_struct(nullptr, r.code, nullptr, &err);
        ASSERT_NE(p, nullptr) << (err ? err : "");
        EXPECT_EQ(err, nullptr);
        if (r.code == 6 || r.code == 7) {
            alignas(8) unsigned char copy[sizeof(SCRIPT)];
            memcpy(copy, p, r.bytes);
            void *copyp = copy;
            EXPECT_EQ(qelm_free_struct(nullptr, r.code, &copyp), 2);
            EXPECT_EQ(copyp, (void *)copy);
        }
        EXPECT_EQ(qelm_free_struct(nullptr, r.code, &p), 0);
        EXPECT_EQ(p, nullptr);
    }
    EXPECT_EQ(alloc.outstanding(), 0);
}

// Code 1 on the thin deal: a pool read from the text of an M line as the
// deal's collateral section reads one (coupon 6.25, factor 0.8 of an
// original 2,000,000: current 1,600,000), handed to the host and freed with
// nothing left behind; a null text and a line the reader refuses give no
// pool and the deal's own collateral is untouched.
TEST(QelmStruct, PoolFromACollateralLine)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *const pools = d.c->cmo_mpip;
    const int npools = d.c->cmo_npools;
    const char *const line = "M NEWPOOL FNMA 00 6.250 0.8 2000000 0.5 0.5 360 350 360";
    // The reader keeps a buffer for reuse once lent: lend it before counting.
    void *warm = qelm_make_struct(d.h, QELMMS_POOL_INFO, line, nullptr);
    ASSERT_NE(warm, nullptr);
    qelm_free_struct(d.h, QELMMS_POOL_INFO, &warm);
    {
        testsupport::CountdownAlloc alloc;
        const long before = alloc.outstanding();
        const char *err = "unset";
        void *p = qelm_make_struct(d.h, QELMMS_POOL_INFO, line, &err);
        ASSERT_NE(p, nullptr) << (err ? err : "");
        EXPECT_EQ(err, nullptr);
        auto *pip = (POOL_INFO *)p;
        EXPECT_STREQ(cm_pip_name(pip), "NEWPOOL");
        EXPECT_DOUBLE_EQ(pip->pi_coupon, 6.25);
        EXPECT_DOUBLE_EQ(pip->pi_origbal, 2000000.0);
        EXPECT_EQ(pip->pi_nextp, nullptr);
        EXPECT_EQ(d.c->cmo_make_struct_code, 0);
        EXPECT_EQ(qelm_free_struct(d.h, QELMMS_POOL_INFO, &p), 0);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(alloc.outstanding(), before);
    }
    struct Row {
        const char *text;
        const char *msg; // the start of the message
    } rows[] = {
        {nullptr, "QELM_MAKE_STRUCT: Incorrect parameter "},
        {"Q NOT A COLLATERAL LINE", "For loan"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.text ? r.text : "(null)");
        const char *err = nullptr;
        EXPECT_EQ(qelm_make_struct(d.h, QELMMS_POOL_INFO, r.text, &err), nullptr);
        ASSERT_NE(err, nullptr);
        EXPECT_NE(std::string(err).find(r.msg), std::string::npos) << err;
        EXPECT_EQ(d.c->cmo_mpip, pools);
        EXPECT_EQ(d.c->cmo_npools, npools);
        EXPECT_EQ(d.c->cmo_make_struct_code, 0);
    }
}

// Codes 2 and 3 on the thin deal: a current-period TBA line is an M or D
// line, read as code 1 reads it, and one without its balance yet (an
// original balance of 0 at a factor of 1.0) stands for one unit, where
// code 1 refuses it; code 3 reads only the TBA line of one of
// the deal's reinvestment pools (the thin deal has none). The deal's own
// collateral and its reading state are untouched.
TEST(QelmStruct, PoolFromACurrentPeriodTbaLine)
{
    testsupport::FixtureDeal d("thin");
    ASSERT_NE(d.h, nullptr) << d.open_msg();
    POOL_INFO *const pools = d.c->cmo_mpip;
    const char *const whole = "M NEWPOOL FNMA 00 6.250 0.8 2000000 0.5 0.5 360 350 360";
    const char *const unit = "M TBA1 FNMA 00 6.250 1.0 0 0.5 0.5 360 360 360";
    struct Row {
        int code;
        const void *arg;
        double origbal, factor; // of the pool made
        const char *msg;        // the start of the message when none is made
    } const rows[] = {
        {QELMMS_POOL_INFO_CURPER_TBA, whole, 2000000.0, 0.8, nullptr},
        {QELMMS_POOL_INFO_CURPER_TBA, unit, 1.0, 1.0, nullptr},
        {QELMMS_POOL_INFO, unit, 0, 0, "Loan TBA1 has zero origbal but non-zero factor"},
        {QELMMS_POOL_INFO_CURPER_TBA, "B BOND1 FNMA 00 6.250 1.0 1000 0.5 0.5 360 360 360",
         0, 0,
         "Only M or D collateral line allowed in QELMMS_POOL_INFO_CURPER_TBA, buy_collat, replace_buy_collat or after "
         "PRESET collateral line for deal TEST1 "},
        {QELMMS_POOL_INFO_CURPER_TBA, nullptr, 0, 0, "QELM_MAKE_STRUCT: Incorrect parameter "},
        {QELMMS_POOL_INFO_CURPER_TBA_FROM_PIP, pools, 0, 0,
         "QELM_MAKE_STRUCT: QELMMS_POOL_INFO_CURPER_TBA_FROM_PIP should use pip from reinv_collat"},
        {QELMMS_POOL_INFO_CURPER_TBA_FROM_PIP, nullptr, 0, 0,
         "QELM_MAKE_STRUCT: QELMMS_POOL_INFO_CURPER_TBA_FROM_PIP should use pip from reinv_collat"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.code) + " " + (r.code != 3 && r.arg ? (const char *)r.arg : "(pool)"));
        const char *err = "unset";
        void *p = qelm_make_struct(d.h, r.code, r.arg, &err);
        if (r.msg) {
            EXPECT_EQ(p, nullptr);
            ASSERT_NE(err, nullptr);
            EXPECT_EQ(std::string(err).rfind(r.msg, 0), 0u) << err;
        } else {
            ASSERT_NE(p, nullptr) << (err ? err : "");
            const auto *pip = (const POOL_INFO *)p;
            EXPECT_DOUBLE_EQ(pip->pi_origbal, r.origbal);
            EXPECT_DOUBLE_EQ(pip->pi_factors[0], r.factor);
            EXPECT_EQ(qelm_free_struct(d.h, r.code, &p), 0);
        }
        EXPECT_EQ(d.c->cmo_mpip, pools);
        EXPECT_EQ(d.c->cmo_curper_tba_state, 0);
        EXPECT_EQ(d.c->cmo_parsing_tba_line, 0);
        EXPECT_EQ(d.c->cmo_make_struct_code, 0);
    }
}

} // namespace
