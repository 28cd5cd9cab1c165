/*
** Fuzz target: the records a host hands to an opened deal through the
** additional-information requests. Each input opens the thin deal TEST1
** of tests/data/thin afresh and decodes from its bytes, in this order:
**
**   a flag byte (bit 1 an account holdback, 2 a group's added cash,
**   4 a clean-up-call holdback, 8 a pool split, 16 a cash-flow run after
**   the requests);
**   QELMAHB: the group, the account, the mode, n, n + 1 amounts, the
**   count of release fractions, whether they are given, and m + 1 of them;
**   QELMADC: the group, the type, the mode, the split kind, n and n + 1
**   amounts;
**   QELMCCPHB: the kind, the value, the cap fraction and the periods;
**   the split: a count (negative from the byte's top bit) and as many
**   fractions, given to code 161 and then undone.
**
** Counts come from one signed byte each, cut to 63, and the vectors hold
** exactly the entries a count names, as a host's would; doubles are the
** input's raw bytes, NaN and infinities included. Missing bytes read as 0.
** A refused request is the expected outcome; a crash, a leak or a
** sanitizer report is a find.
*/
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/cfrun/cmoi_holdback.h"
#include "engine/collat/cmocollat.h"
#include "engine/runtime/cmo.h"
#include "fuzz/fuzz_bounds.h"

namespace {

/* The input read byte by byte; past its end every field reads as 0. */
struct Bytes {
    const uint8_t *p;
    size_t n;
    size_t at = 0;
    uint8_t u8() { return at < n ? p[at++] : 0; }
    int i8() { return (int8_t)u8(); }
    /* A count: a signed byte, cut to 63 above. */
    int count()
    {
        const int c = i8();
        return c > 63 ? 63 : c;
    }
    int32_t i32()
    {
        uint32_t v = 0;
        for (int k = 0; k < 4; k++) v |= (uint32_t)u8() << (8 * k);
        return (int32_t)v;
    }
    double dbl()
    {
        uint8_t b[8];
        for (uint8_t &c : b) c = u8();
        double d;
        memcpy(&d, b, sizeof d);
        return d;
    }
    /* n + 1 doubles (one for a negative n): the entries a record names. */
    std::vector<double> vec(int last)
    {
        std::vector<double> v((size_t)(last < 0 ? 1 : last + 1));
        for (double &d : v) d = dbl();
        return v;
    }
};

void fresh(QELM_ADDL_INFO &b)
{
    b.inpval_pip = nullptr;
    b.inpval_date = 0;
    b.inpval_int = 0;
    b.inpval_dbl = 0;
    b.inpval_str = nullptr;
    b.inpval_ptr = nullptr;
}

void holdback(QELM *h, Bytes &in)
{
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    const int group = in.i8();
    const int account = in.u8() % 4;
    QELMAHB rec{};
    rec.qelmahb_mode = in.i8();
    rec.qelmahb_n = in.count();
    std::vector<double> v = in.vec(rec.qelmahb_n);
    rec.qelmahb_v_holdback = v.data();
    rec.qelmahb_n_release = in.count();
    const bool given = in.u8() & 1;
    std::vector<double> r = in.vec(rec.qelmahb_n_release);
    rec.qelmahb_v_release = given ? r.data() : nullptr;
    fresh(b);
    b.inpval_int = account;
    b.inpval_ptr = &rec;
    qelm_addl_info(h, QELMADDLINFO_SET_ACCOUNT_HOLDBACK, group);
}

void added_cash(QELM *h, Bytes &in)
{
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    const int group = in.i8();
    const int type = in.i8();
    QELMADC rec{};
    rec.qelmadc_mode = in.i8();
    rec.qelmadc_split_kind = in.i8();
    rec.qelmadc_n = in.count();
    std::vector<double> v = in.vec(rec.qelmadc_n);
    rec.qelmadc_v_addlcf = v.data();
    /* Added recoveries are allowed, so the record reaches the setter. */
    h->qelm_cmop->cmo_allow_grp_addlcf_forecasting = 1;
    fresh(b);
    b.inpval_int = type;
    b.inpval_ptr = &rec;
    qelm_addl_info(h, QELMADDLINFO_SET_GROUP_ADDLCF, group);
}

void cleanup_holdback(QELM *h, Bytes &in)
{
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    QELMCCPHB rec{};
    rec.qelmccphb_kind = in.i8();
    rec.qelmccphb_value = in.dbl();
    rec.qelmccphb_cap_frac = in.dbl();
    rec.qelmccphb_nper = in.i32();
    fresh(b);
    b.inpval_ptr = &rec;
    qelm_addl_info(h, QELMADDLINFO_SET_CCP_HOLDBACK, 0);
}

void split(QELM *h, Bytes &in)
{
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    POOL_INFO *pip = h->qelm_cmop->cmo_mpip;
    if (!pip) return;
    const int c = in.i8();
    const int n = c < 0 ? c : c % 9;
    std::vector<double> f = in.vec(n - 1);
    fresh(b);
    b.inpval_pip = pip;
    b.inpval_int = n;
    b.inpval_ptr = f.data();
    qelm_addl_info(h, QELMADDLINFO_PIP_SPLIT, QELMADDLINFO_PIP_SPLIT_DO);
    fresh(b);
    b.inpval_pip = pip;
    qelm_addl_info(h, QELMADDLINFO_PIP_SPLIT, QELMADDLINFO_PIP_SPLIT_UNDO);
}

std::string thin_dirs()
{
    const std::string d = FUZZ_DATA_DIR;
    return d + "/thin/cdi " + d + "/thin/cdu";
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096) return 0;
    static const std::string dirs = thin_dirs();
    Bytes in{data, size};
    const unsigned flags = in.u8();
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    if (!misc) return 0;
    misc->qelmmisc_hide_errmsgs = 1;
    QELM *h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
    if (h) {
        h->qelm_return_if_error = 1;
        {
            fuzzbound::AllocCap cap(1024 * 1024);
            if (flags & 1) holdback(h, in);
            if (flags & 2) added_cash(h, in);
            if (flags & 4) cleanup_holdback(h, in);
            if (flags & 8) split(h, in);
            if (flags & 16) {
                double cpr[2] = {0.0, 6.0};
                qelm_cashflows(h, 0, QELMSPDT_CPR, 1, cpr, nullptr, nullptr, QELMCFS_MEMSTORE, nullptr);
            }
        }
        qelm_free(&h);
    }
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
    return 0;
}
