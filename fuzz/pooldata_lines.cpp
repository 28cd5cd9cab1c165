/*
** Fuzz target: the fixed-column lines of whole-loan and trustee-factor
** data.
**
** Input: one line (at most 4,096 bytes are used). It goes through the
** collateral-line reader in both layouts and without a connection, the
** loan chooser under each kind of deal name, the trustee-factor line
** reader for each deal-name kind (before and after May 1997) with the
** CUSIP maker, the deal-name table scan at the key and value columns, the
** table word reader, the line chooser of one CUSIP and the text helpers.
**
** The readers take any bytes: a crash, a leak or a sanitizer report is a
** find.
*/
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_deals.h"
#include "engine/pooldata/pool_phm.h"
#include "engine/pooldata/pool_wlutil.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static MPL *m = pool_init_conn(nullptr);
    static FILE *sink = fopen("/dev/null", "w");
    if (!m) return 0;
    std::string line((const char *)data, size < 4096 ? size : 4096);
    line = std::string(line.c_str()); // the readers take a C text

    PHM_COLL_REC rec;
    for (long mon : {1996L * 12 + 4, 1996L * 12 + 6}) {
        m->mpl_asof_mon = mon;
        phm_read_coll_record(&rec, m, line.c_str());
    }
    phm_read_coll_record(&rec, nullptr, line.c_str());
    for (const char *deal : {"#99", "#2", "NMB97012", "FUR9700A", "FU97", "PHM97003"}) {
        m->mpl_dealname = deal;
        phm_loan_choice(m, nullptr, line.c_str(), 2);
    }
    m->mpl_dealname = nullptr;

    for (int kind = 0; kind <= 6; kind++) {
        for (int mon : {1997 * 12 + 3, 1997 * 12 + 4}) {
            PHM_TFAC_REC t{};
            t.phmtf_dealkind = kind;
            t.phmtf_month = mon;
            t.phmtf_tfac_dir = "/nonexistent-fuzz-dir";
            phm_read_tfac_record(&t, line.c_str());
            phm_make_cusip(&t);
        }
    }

    char out[WLUTIL_VALUE_MAX + 1];
    for (int col : {0, 43, 78, 88, 4000}) srttfac_get_series_or_dealn(line.c_str(), col, out, sizeof out);
    char word[WLUTIL_KEY_MAX + 1];
    for (int col : {0, 17, 37}) wlutil_read_record_word(word, sizeof word, line.c_str(), col);
    if (sink) srttfac_merg_same_cusip("first\n", line.c_str(), sink);

    std::string t1 = line, t2 = line;
    get_rid_of_special_symbol(t1.data());
    if (char *s = word_get_shorty(t2.data())) {
        char *list[1] = {s};
        find_cross_ref(line.c_str(), 1, list);
    }
    return 0;
}
