/*
** Fuzz target: requests of information code 96 that change a pool's terms,
** applied to the one pool of a small level-pay deal opened through the host
** interface. The input is a chain of requests: per request a header of 16
** bytes (the selector, the integer input, the double input, the record
** flags, the lengths of the array and of the text) followed by the array
** and the text. The record flags give the pool rate stages (one marked as
** a step-up record) or a student-loan record before the request. The array
** holds 32-bit integers for the selectors that read integers and doubles
** otherwise; its count never exceeds what the input holds, as the host
** contract asks. Pointers of benefit programs are the deal's own or NULL.
** After the requests the collateral list is replaced and the deal run.
**
** A refused request is the expected outcome. A crash, a leak, a sanitizer
** report or a fatal exit is a find. Work is bounded: inputs above 16 KiB
** are skipped, at most 16 requests are applied, allocations above a cap
** fail.
*/
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmo.h"
#include "fuzz/fuzz_bounds.h"
#include "fuzz/fuzz_dealfile.h"

namespace {

constexpr size_t kAllocCap = 1024 * 1024;
constexpr int kMaxRequests = 16;

const char kDeal[] = "! FUZZDEAL.CDI\n"
                     "FULL_DEALNAME: FUZZ PASS-THROUGH\n"
                     "! ISSUE DATE: 20200101\n"
                     "! SETTLEMENT DATE: 20200130\n"
                     "!\n"
                     "! Tranche \"A\" SEQ\n"
                     "   Block  $ 6000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                     "! Tranche \"B\" SEQ\n"
                     "   Block  $ 4000000.00 at 5.500000000  Delay 24  Dated 20200101  Next 20200225\n"
                     "! CMO Block Payment Rules\n"
                     "pay : PRINCIPAL SEQUENTIAL ( \"A\", \"B\" )\n"
                     "! Collateral\n"
                     "   FNMA    20200101        24       24  FALSE\n"
                     "M POOL1 FNMA 00 6.000 1.0 10000000 0.5 0.5 360 360 360\n";

/* Selectors whose array holds 32-bit integers. */
bool int_array(int s) { return s == SET_PI_ARM_INDEX || s == SET_PI_STL_NMON_TO_STATUS; }

int selector_of(uint8_t b)
{
    if (b == 0xff) return SET_PI_UNMODIFIED_GROSSRATE;
    if (b == 0xfe) return -1;
    const int s = b % 30;
    /* Forbearance and lease selectors are answered by a later subsystem. */
    if (s == SET_PI_FORBEARANCE_AMT || s == SET_PI_WB_INFO_LEASE || s == SET_PI_FORBEARANCE_AMT_BY_TREATMENT ||
        s == SET_PI_FORBEARANCE_TREATMENT)
        return SET_PI_SERVFEE;
    return s;
}

void give_stages(CMO *cmop, POOL_INFO *pip, int n, bool stepup_second)
{
    if (pip->pi_armp || n <= 0) return;
    PI_ARM **at = &pip->pi_armp;
    for (int i = 0; i < n; i++) {
        PI_ARM *a = cmopars_zalloc<PI_ARM>(cmop);
        a->arm_indexno = stepup_second && i == 1 ? -1 : ARM_INDEX_DUMMY;
        a->arm_life_cap = 99999.0;
        *at = a;
        at = &a->arm_next;
    }
}

struct Reader {
    const uint8_t *p;
    size_t left;
    bool take(void *out, size_t n)
    {
        if (left < n) return false;
        if (n) memcpy(out, p, n);
        p += n;
        left -= n;
        return true;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16 * 1024) return 0;
    fuzzdealfile::write_deal(reinterpret_cast<const uint8_t *>(kDeal), sizeof kDeal - 1);
    qelm_use_case_sensitive_path = 1;
    fuzzbound::AllocCap cap(kAllocCap);
    QELMMISC misc{};
    qelm_setup_qelmmiscp(&misc, QELMMISC_SETUP_MINIMAL);
    misc.qelmmisc_hide_errmsgs = 1;
    const std::string dirs = fuzzdealfile::work_dir() + " " + fuzzdealfile::work_dir();
    QELM *qelmp = qelm_deal(&misc, dirs.c_str(), "FUZZDEAL", 0, 0, 0, 0, nullptr, nullptr);
    if (qelmp) {
        qelmp->qelm_return_if_error = 1;
        CMO *cmop = qelmp->qelm_cmop;
        POOL_INFO *pip = cmop ? cmop->cmo_mpip : nullptr;
        Reader in{data, size};
        for (int r = 0; pip && r < kMaxRequests; r++) {
            uint8_t sel = 0, flags = 0, nbytes = 0, nstr = 0;
            int32_t ival = 0;
            double dval = 0;
            if (!in.take(&sel, 1) || !in.take(&ival, 4) || !in.take(&dval, 8) || !in.take(&flags, 1) ||
                !in.take(&nbytes, 1) || !in.take(&nstr, 1))
                break;
            std::vector<uint8_t> arr(nbytes);
            std::string text(nstr, '\0');
            if (!in.take(arr.data(), nbytes) || !in.take(text.data(), nstr)) break;
            if (flags & 1) give_stages(cmop, pip, 1 + (flags >> 4) % 3, flags & 2);
            if ((flags & 4) && !cm_pip_stlp(pip)) cm_malloc_pistlp(cmop, pip);
            const int s = selector_of(sel);
            std::vector<int32_t> ints(nbytes / 4 + 1);
            std::vector<double> dbls(nbytes / 8 + 1);
            std::vector<CMOBP *> programs(nbytes + 1);
            if (nbytes) {
                memcpy(ints.data(), arr.data(), nbytes / 4 * 4);
                memcpy(dbls.data(), arr.data(), nbytes / 8 * 8);
            }
            void *ptr = nullptr;
            int n = ival;
            if (s == SET_PI_BENEFIT_PROGRAM) {
                for (size_t i = 0; i < nbytes; i++) programs[i] = arr[i] & 1 ? cmop->cmo_bp_list : nullptr;
                if (n > (int)nbytes) n = nbytes;
                ptr = (flags & 8) ? nullptr : programs.data();
            } else if (int_array(s)) {
                if (n > (int)(nbytes / 4)) n = nbytes / 4;
                ptr = (flags & 8) ? nullptr : ints.data();
            } else {
                if (n > (int)(nbytes / 8)) n = nbytes / 8;
                ptr = (flags & 8) ? nullptr : dbls.data();
            }
            if (s == SET_PI_STL_STATUS_TO_REPAY || (s >= SET_PI_REMTERM && s <= SET_PI_NOAMORT_MOS)) {
                n = ival;
                if (!(flags & 8)) ptr = nullptr;
            }
            QELM_ADDL_INFO &b = *qelmp->qelm_addl_infop;
            b.inpval_pip = pip;
            b.inpval_int = n;
            b.inpval_dbl = dval;
            b.inpval_date = 0;
            b.inpval_str = (flags & 64) ? nullptr : text.data();
            b.inpval_ptr = ptr;
            qelm_addl_info(qelmp, QELMADDLINFO_SET_PI_INFO, s);
            b.inpval_str = nullptr;
            b.inpval_ptr = nullptr;
        }
        /* A run only for terms of an ordinary loan: the flows stay short. */
        const bool short_terms = pip && pip->pi_remterm >= 0 && pip->pi_remterm <= 480 && pip->pi_wala_raw >= 0 &&
                                 pip->pi_wala_raw <= 480 && pip->pi_noamort_mos <= 480;
        if (short_terms && cmop->cmo_max_cf_vectsize <= 600 && !(size & 1)) {
            qelm_replace_collat_list(qelmp, cmop->cmo_mpip, 0, 0);
            double cpr[2] = {0.0, 6.0};
            qelm_cashflows(qelmp, 0, QELMSPDT_CPR, 1, cpr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
        }
        qelm_free(&qelmp);
    }
    fuzzdealfile::empty_block(&misc);
    return 0;
}
