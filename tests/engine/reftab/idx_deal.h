// A deal of the index-history tests (tests/data/idx/deal1.idx): the index
// deal of index_deal.h using LIBOR_1MO under subnames A, B, C and D,
// LIBOR_3MO and CMT_1YR plainly, its IDX directory a temporary copy of the
// fixture directory, today 2023-07-15 through the clock seam, the latest
// update 2023-06-01 and the settlement update 2023-01-01.
#ifndef TESTS_REFTAB_IDX_DEAL_H
#define TESTS_REFTAB_IDX_DEAL_H

#include <fstream>
#include <sstream>
#include <string>

#include "engine/reftab/cmoidx_ref.h"
#include "engine/reftab/cmoidxfile.h"
#include "engine/reftab/index_deal.h"
#include "support/tempdir.h"
#include "sys/sys_internal.h"

namespace idxtest {

// 2023-07-15 12:00 UTC: 19358 days to 2023-01-01 (53 years, 13 leap
// days), then 181 + 14 days.
inline time_t today_20230715() { return (time_t)19553 * 86400 + 12 * 3600; }

inline std::string fixture_text(const std::string &name)
{
    std::ifstream in(std::string(TEST_DATA_DIR) + "/idx/" + name, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Today fixed for the object's life.
struct FixedToday {
    FixedToday() : saved(norvasys_set_now(today_20230715)) {}
    ~FixedToday() { norvasys_set_now(saved); }
    NORVASYS_NOWFCN saved;
};

enum { kLibor1 = 0, kLibor3 = 1, kCmt1 = 5 };

struct IdxDeal : indextest::IndexDeal {
    explicit IdxDeal(const testsupport::TempDir &dir, int level = 12, CMOENV *shared = nullptr)
        : indextest::IndexDeal(level, true, indextest::kIndexDir, shared)
    {
        cmop->cmo_idx_directory = norvasys_cpymalloc(dir.path().c_str(), &cmop->cmo_sys, nullptr);
        cmop->cmo_idx_filename = norvasys_cpymalloc("DEAL1", &cmop->cmo_sys, nullptr);
        cmop->cmo_latest_cdu_date = 20230601;
        cmop->cmo_settle_cdu_date = 20230101;
        cmop->cmo_deal_mode = 1;
        for (const char *s : {"A", "B", "C", "D"}) use(kLibor1, s);
        use(kLibor3, CMO_SUBNAME_NONAME);
        use(kCmt1, CMO_SUBNAME_NONAME);
    }
    void use(int k, const char *subname)
    {
        trapped([&] { cm_set_index_used2(cmop, k, subname, nullptr, INDEX_USE_COUPON, 0, nullptr); });
    }
    INDEX_HIST *hist(int k, const char *subname)
    {
        for (INDEX_HIST *hp = info(k)->cmi_subnamep; hp; hp = hp->cmih_next)
            if (std::string(hp->cmih_subname) == subname) return hp;
        return nullptr;
    }
    int read(int mode = 0)
    {
        return trapped([&] { cm_pars_idx_file(cmop, mode); });
    }
    std::string path() const { return cmop->cmo_idx_full_name ? cmop->cmo_idx_full_name : ""; }
};

} // namespace idxtest

#endif
