/*
** Fuzz target: a host's reset-forecast request, decoded from the input,
** validated against a CDO deal and, when accepted, set up and removed.
**
** The deal is tests/data/drs/cdi/test1.cdi (two sequential bonds, the
** trigger BALTEST with a target formula, the SEN_MGT expense with a
** formula), kept below as text, written once into a temporary directory
** and opened at issue for every input. The input decodes as:
**   byte 0: the reset month, 20200100 and on, one month a step (bit 7:
**           the date is not set);
**   byte 1: the number of modifications (0 to 7);
**   then per modification 12 bytes: its type (0 to 7, 1 to 6 valid),
**           three small integers (the item number, the coupon type, the
**           index number; 0x80 is the not-set marker -999) and four
**           16-bit values read as hundredths (0x8000 the not-set marker
**           -1e-20): a balance or rate, a margin, a floor, a target; the
**           expense formula is picked from a short table by the last
**           value's low bits.
** The request is validated, set up (which validates again), and the
** forecast removed. A refusal with its message is the expected outcome;
** a crash, a leak or a sanitizer report is a find. Work is bounded: at
** most 7 modifications, and allocations above a cap fail.
*/
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmo.h"
#include "engine/workers/cmoisubs_drs.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_dealfile.h"
#include "sys/commutil_mem.h"

namespace {

constexpr size_t kAllocCap = 1024 * 1024;
constexpr int kMaxMods = 7;
constexpr size_t kModBytes = 12;

const char kDeal[] = "! TEST1.CDI ASSET_BACKED_CDO\n"
                     "FULL_DEALNAME: TEST CDO DEAL FOR RESET FORECASTS\n"
                     "! ISSUE DATE: 20200101\n"
                     "! SETTLEMENT DATE: 20200130\n"
                     "!\n"
                     "! Tranche \"A\" FIX_SEN\n"
                     "   Block  $ 6000000.00 at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n"
                     "!\n"
                     "! Tranche \"B\" FIX_JUN\n"
                     "   Block  $ 4000000.00 at 5.000000000  Delay 24  Dated 20200101  Next 20200225\n"
                     "!\n"
                     "! Tranche \"R\" FIX_RES\n"
                     "   Block  $ 0.00 at 0.000000000  Delay 24  Dated 20200101  Next 20200225  SURPLUS\n"
                     "!\n"
                     "TRIGGER \"BALTEST\" TYPE CASHFLOW TRANCHE_BAL TESTVAL (TBAL(\"A\") + TBAL(\"B\")); TARGETVAL "
                     "(8000000); TRIGVAL HIPASS ORIG_TESTVAL 10000000 ORIG_TARGETVAL 8000000\n"
                     "!\n"
                     "EXPENSE \"SEN_MGT\" PAY_BY MONTHLY_COLLECTION NO_BUILD_TRANCHE = (TBAL(\"A\") + TBAL(\"B\")) * "
                     "0.04 / 1200\n"
                     "!\n"
                     "! CMO Block Payment Rules\n"
                     "!----------\n"
                     "when : IS_TRUE (TRIGGER(\"BALTEST\",\"TRIGGERED\") < 0.5)\n"
                     "pay : PRINCIPAL PRO_RATA ( \"A\", \"B\" )\n"
                     "!----------\n"
                     "when : IS_TRUE (TRIGGER(\"BALTEST\",\"TRIGGERED\") > 0.5)\n"
                     "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"
                     "!\n"
                     "!----------------------\n"
                     "! Collateral\n"
                     "!\n"
                     "   FNMA    20200101        24       24  FALSE\n"
                     "!\n"
                     "M POOL1 FNMA 00 5.500 1.0 10000000 0.5 0.5 360 360 360\n";

/* Expense formulas a request may carry: plain, empty, unbalanced, with a
** quote and a line end that must not reach the deal text as records. */
const char *const kExprs[] = {"TBAL(\"A\") * 0.01 / 1200", "", "(1 +", "1\nINCLUDE \"X\"", "\"", "0"};

int small_int(uint8_t b) { return b == 0x80 ? QELMDRF_NOTSET_INT : (int)(int8_t)b; }

double hundredths(const uint8_t *p)
{
    const uint16_t v = (uint16_t)(p[0] | (p[1] << 8));
    return v == 0x8000 ? QELMDRF_NOTSET_DBL : (int16_t)v / 100.0;
}

void fill(QELMDRF_MOD *m, const uint8_t *p)
{
    const int a = small_int(p[1]), b = small_int(p[2]), c = small_int(p[3]);
    const double x = hundredths(p + 4), y = hundredths(p + 6), z = hundredths(p + 8), w = hundredths(p + 10);
    switch (m->qelmdrf_mod_type) {
    case QELMDRF_MOD_TYPE_DEAL:
        m->qelmdrf_mod_u.qelmdrf_mod_deal.qelmdrfm_deal_terminate_date = a < 0 ? a : 20200101 + 10000L * a;
        m->qelmdrf_mod_u.qelmdrf_mod_deal.qelmdrfm_deal_reinv_end_date = b < 0 ? b : 20200101 + 100L * (b % 12);
        break;
    case QELMDRF_MOD_TYPE_TRANCHE: {
        QELMDRF_MOD_TRANCHE &t = m->qelmdrf_mod_u.qelmdrf_mod_tranche;
        t.qelmdrfm_tr_trno = a;
        t.qelmdrfm_tr_coupon_type = b;
        t.qelmdrfm_tr_float_indexno = c;
        t.qelmdrfm_tr_fixed_rate = x;
        t.qelmdrfm_tr_float_margin = y;
        t.qelmdrfm_tr_float_floor = z;
        t.qelmdrfm_tr_balance = w < 0 ? w : w * 10000.0;
        break;
    }
    case QELMDRF_MOD_TYPE_COLLAT:
        m->qelmdrf_mod_u.qelmdrf_mod_collat.qelmdrfm_collat_balance = x < 0 ? x : x * 10000.0;
        break;
    case QELMDRF_MOD_TYPE_TRIGGER:
        m->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_trigno = a;
        m->qelmdrf_mod_u.qelmdrf_mod_trigger.qelmdrfm_trigger_targetval = x < 0 ? x : x * 10000.0;
        break;
    case QELMDRF_MOD_TYPE_OPTREDEEM:
        m->qelmdrf_mod_u.qelmdrf_mod_optredeem.qelmdrfm_optredeem_optr_optrno = a;
        m->qelmdrf_mod_u.qelmdrf_mod_optredeem.qelmdrfm_optredeem_optrw_date = b < 0 ? b : 20200101 + 100L * (b % 12);
        break;
    case QELMDRF_MOD_TYPE_EXPENSE:
        m->qelmdrf_mod_u.qelmdrf_mod_expense.qelmdrfm_expense_expno = a;
        m->qelmdrf_mod_u.qelmdrf_mod_expense.qelmdrfm_expense_expr =
            const_cast<char *>(kExprs[p[10] % (sizeof kExprs / sizeof kExprs[0])]);
        break;
    default:
        break;
    }
}

void run_request(CMO *cmop, const uint8_t *data, size_t size)
{
    const long reset = (data[0] & 0x80) ? QELMDRF_NOTSET_INT : 20200100 + 100L * ((data[0] & 0x7f) % 12) +
                                                                   10000L * ((data[0] & 0x7f) / 12);
    int n = data[1] % (kMaxMods + 1);
    if ((size_t)n > (size - 2) / kModBytes) n = (int)((size - 2) / kModBytes);
    std::vector<QELMDRF_MOD *> mods;
    for (int k = 0; k < n; k++) {
        const uint8_t *p = data + 2 + k * kModBytes;
        const int type = p[0] % 8;
        QELMDRF_MOD *m = cm_alloc_qelmdrf_mod_struct(cmop, type >= 1 && type <= 6 ? type : 1, 1);
        if (!m) break;
        m->qelmdrf_mod_type = type;
        fill(m, p);
        mods.push_back(m);
    }
    QELMDRF req{reset, (int)mods.size(), mods.data()};
    char *msg = nullptr;
    /* The host call runs these under its entry trap: a deal error in a
    ** request's formula comes back here, as it would to the host. */
    CmoTrap trap(cmop);
    try {
        if (cm_validate_user_qelmdrfp(cmop, &req, &msg, 0) == 0) {
            std::free(msg);
            msg = nullptr;
            if (cm_setup_drs_fcast(cmop, &req, &msg)) cm_remove_drs_fcast(cmop);
        }
        trap.end();
    } catch (const norva::CmoJump &) {
        trap.restore();
    }
    std::free(msg);
    for (QELMDRF_MOD *m : mods) norvasys_free(m, sizeof *m, &cmop->cmo_sys, nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2 || size > 2 + kMaxMods * kModBytes) return 0;
    static bool written = false;
    if (!written) fuzzdealfile::write_deal((const uint8_t *)kDeal, sizeof kDeal - 1), written = true;
    qelm_use_case_sensitive_path = 1;
    fuzzbound::AllocCap cap(kAllocCap);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_hide_errmsgs = 1;
    const std::string dirs = fuzzdealfile::work_dir() + " " + fuzzdealfile::work_dir();
    QELM *qelmp = qelm_deal(&misc, dirs.c_str(), "FUZZDEAL", 0, 20200130, 0, 0, nullptr, nullptr);
    if (qelmp) {
        qelmp->qelm_return_if_error = 1;
        if (qelmp->qelm_cmop) run_request(qelmp->qelm_cmop, data, size);
        qelm_free(&qelmp);
    }
    fuzzdealfile::empty_block(&misc);
    return 0;
}
