/*
** Fuzz target: the index and formula texts a host hands to a deal through
** the additional-information request: a new proxy of a deal index (code
** 146), an index reference added after loading (221) and a formula added
** where there was none (128). Each input opens the deal TEST1 of
** tests/data/proxy (B floats on its own index _X, which has a proxy)
** afresh and gives it the input, up to its first NUL and cut to 4 KiB, as
** the text of each request in turn; the proxy is then put back to the
** declared one and an added formula restored away.
**
** A refused text is the expected outcome: the request fails with its
** message. A crash, a leak or a sanitizer report is a find.
*/
#include <cstdint>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "fuzz/fuzz_bounds.h"

namespace {

std::string proxy_dirs()
{
    const std::string d = FUZZ_DATA_DIR;
    return d + "/proxy/cdi " + d + "/proxy/cdu";
}

void clear_inputs(QELM_ADDL_INFO &b)
{
    b.inpval_int = 0;
    b.inpval_dbl = 0.0;
    b.inpval_date = 0;
    b.inpval_str = nullptr;
    b.inpval_ptr = nullptr;
    b.inpval_pip = nullptr;
}

/* The number of the first index with a proxy, -1 when none: the deal's
** own indexes follow the environment's, and code 145 refuses a number
** past the last. */
int proxied_index(QELM *h)
{
    QELM_ADDL_INFO &b = *h->qelm_addl_infop;
    for (int i = 0; i < 10000; i++) {
        clear_inputs(b);
        b.inpval_int = i;
        if (qelm_addl_info(h, QELMADDLINFO_GET_INDEX_PROXY, 0) != 0) return -1;
        if (b.retval_ptr) return i;
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string dirs = proxy_dirs();
    std::string text(reinterpret_cast<const char *>(data), size);
    text = text.substr(0, text.find('\0'));
    if (text.size() > 4096) text.resize(4096);
    qelm_init();
    QELMMISC *misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
    if (!misc) return 0;
    misc->qelmmisc_hide_errmsgs = 1;
    misc->qelmmisc_accept_extended_index_list = 1; /* a deal keeps its proxies only then */
    QELM *h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200130, 0, 0, nullptr, nullptr);
    if (h) {
        h->qelm_return_if_error = 1;
        const int x = proxied_index(h);
        {
            fuzzbound::AllocCap cap(1024 * 1024);
            QELM_ADDL_INFO &b = *h->qelm_addl_infop;
            char *str = const_cast<char *>(text.c_str());
            if (x >= 0) {
                clear_inputs(b);
                b.inpval_int = x;
                b.inpval_str = str;
                b.inpval_dbl = 9999999.0;
                qelm_addl_info(h, QELMADDLINFO_SET_INDEX_PROXY, 1);
                clear_inputs(b);
                b.inpval_int = x;
                qelm_addl_info(h, QELMADDLINFO_SET_INDEX_PROXY, 0);
            }
            clear_inputs(b);
            b.inpval_str = str;
            qelm_addl_info(h, QELMADDLINFO_SET_INDEX_REFERENCED, 0);
            EXPR slot = nullptr;
            clear_inputs(b);
            b.inpval_ptr = &slot;
            b.inpval_str = str;
            if (qelm_addl_info(h, QELMADDLINFO_SET_EXPR, 2) == 0 && slot) {
                clear_inputs(b);
                b.inpval_ptr = &slot;
                qelm_addl_info(h, QELMADDLINFO_SET_EXPR, 0);
            }
        }
        qelm_free(&h);
    }
    void *block = misc;
    qelm_free_struct(nullptr, 0, &block);
    qelm_finalize();
    return 0;
}
