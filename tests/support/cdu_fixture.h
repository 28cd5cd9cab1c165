// The two-block deal of the first fixture deal, made in code (blocks A and
// B of 6,000,000 and 4,000,000 paying on the 25th with a 24-day delay,
// NEXT 20200225, dated 20200101), and the reading of an opened update
// file's first line and AS OF line as the update-file reader does. Header
// only, so that the fuzz targets use it too.
#ifndef TESTSUPPORT_CDU_FIXTURE_H
#define TESTSUPPORT_CDU_FIXTURE_H

#include <cstdio>

#include "engine/clock/cmoshare.h"
#include "engine/clock/cmosettle.h"
#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/clock/cmotr_hist.h"
#include "engine/records/tranches/cmotranche.h"
#include "sys/commutil_mem.h"

namespace testsupport {

struct TwoBlockDeal {
    BLOCK blocks[2]{};
    TRANCHE tranches[2]{};
    BLOCK_REF entries[2]{};
    // Hangs the blocks and tranches on the deal; detach() before its release.
    void attach(CMO *cmop)
    {
        for (int i = 0; i < 2; i++) {
            BLOCK &b = blocks[i];
            b.pb_blockno = i + 1;
            b.pb_origbal = i == 0 ? 6000000.0 : 4000000.0;
            b.pb_coupon = 5.5;
            b.pb_delay_days = 24;
            b.pb_dated_date = 20200101;
            b.pb_stage.stage_next_date = 20200225;
            b.pb_stage.stage_freq_mos = 1;
            b.pb_trp = &tranches[i];
            b.pb_next = i == 0 ? &blocks[1] : nullptr;
            TRANCHE &t = tranches[i];
            snprintf(t.t_name, sizeof t.t_name, "%s", i == 0 ? "A" : "B");
            t.t_trancheno = (int16_t)(i + 1);
            entries[i].trblk_blkp = &b;
            entries[i].trblk_blockno = i + 1;
            t.t_block_list = &entries[i];
            t.t_next = i == 0 ? &tranches[1] : nullptr;
        }
        cmop->cmo_first_blkp = &blocks[0];
        cmop->cmo_first_trp = &tranches[0];
    }
    static void detach(CMO *cmop)
    {
        // The update walk may have given the tranches their history records.
        for (TRANCHE *t = cmop->cmo_first_trp; t; t = t->t_next) cm_free_hist_pmts(cmop, t);
        cmop->cmo_first_blkp = nullptr;
        cmop->cmo_first_trp = nullptr;
    }
};

// The first line and the AS OF line of the deal's opened update file.
inline void read_first_two_lines(CMO *c)
{
    if (!c->cmo_cdu_file) return;
    char *prev = nullptr;
    cmo_pars_file_start(c, c->cmo_cdu_fn, c->cmo_cdu_file, 2, &prev);
    c->cmo_pars_cdu_date = c->cmo_current_cdu_date;
    int16_t *groups = nullptr;
    int n = 0;
    if (cm_rdrec_v3(c, 1, 0, nullptr) == 0) cmo_pars_cdu_1st_line(c, &groups, &n);
    if (groups) norvasys_free(groups, 0, &c->cmo_sys, nullptr);
    if (cm_rdrec_v3(c, 1, 0, nullptr) == 0) cm_pars_cdu_asof_line(c, 0);
    cm_pars_file_close(c, prev);
}

} // namespace testsupport

#endif
