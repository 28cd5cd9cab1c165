/*
** The deal of the update-file fuzz targets: TEST1, two blocks, settling
** 20200630 in mode 1 (deal settlement 20200130, pay day 25), looking back
** through all its history, its update files under a directory of the
** target's. The first input byte picks the error-checking level.
*/
#ifndef FUZZ_FUZZ_CDU_H
#define FUZZ_FUZZ_CDU_H

#include <cstdint>
#include <string>

#include "engine/api/qelm.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmoload.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmorelease.h"
#include "sys/commutil_mem.h"
#include "tests/support/cdu_fixture.h"
#include "tests/support/deal_text.h"

namespace fuzzcdu {

class UpdateFileDeal {
public:
    UpdateFileDeal(uint8_t level, const std::string &cdu_dir)
    {
        cmop = testsupport::new_fuzz_deal(level);
        if (!cmop) return;
        altu_.altu_limit_hist_lookback = 999;
        cmop->cmo_alterusep = &altu_;
        cmop->cmo_deal_mode = 1;
        cmop->cmo_requested_settle_date = 20200630;
        cmop->cmo_deal_settle_date = 20200130;
        cmop->cmo_deal_pay_dd = 25;
        cmop->cmo_category = 1;
        cmop->cmo_dealname = norvasys_cpymalloc("TEST1", &cmop->cmo_sys, nullptr);
        cmop->cmo_cdu_dir = norvasys_cpymalloc(cdu_dir.c_str(), &cmop->cmo_sys, nullptr);
        blocks_.attach(cmop);
    }
    ~UpdateFileDeal()
    {
        if (!cmop) return;
        testsupport::TwoBlockDeal::detach(cmop);
        cmop->cmo_alterusep = nullptr;
        cm_deal_close(cmop);
        cm_free_pi_cmop(nullptr, &cmop);
    }
    UpdateFileDeal(const UpdateFileDeal &) = delete;
    UpdateFileDeal &operator=(const UpdateFileDeal &) = delete;

    CMO *cmop = nullptr;

private:
    QELMMISC_ALTERUSE altu_{};
    testsupport::TwoBlockDeal blocks_;
};

} // namespace fuzzcdu

#endif
