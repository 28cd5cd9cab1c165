/*
** Fuzz target: a collateral transaction file applied to a deal made in
** code, then undone. The input is the file's text (a record file with its
** format header on top), written to a temporary file, since the reader takes
** files only. The first byte picks the error-checking level and the mode of
** dates after D1. The deal has A1 and B1 and the CASH element CASH1 in
** group 1; the asset of a REF text is read as a collateral line of a deal of
** its own. Errors of the deal engine are the expected outcome (the target
** catches only norva::CmoJump); whatever a set leaves applied is undone,
** and the list must then hold the three assets again. The input is at most
** 64 KB.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

#include "engine/api/qelm_handle_min.h"
#include "engine/groups/cmoplgrp.h"
#include "engine/collat/cmocdx.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/keywords/cmocollat_kw_int.h"
#include "engine/load/cmoload.h"
#include "engine/lang/cmopars.h"
#include "engine/load/cmorecords.h"
#include "engine/records/cmotolerance.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"
#include "tests/support/deal_trap.h"
#include "tests/support/deal_text.h"

namespace {

void consume(CMO *cmop, int, const char *)
{
    char *&p = cmop->cmo_pars_status.cmo_pars_cursorp;
    p += strlen(p);
}

void service(CMO *, const char *, POOL_INFO *) {}

const char kBase[] = "M A1 WL 00 7 1 1000000 0 0 120 120 360 GROUP 1\n"
                     "M B1 WL 00 7 1 1000000 0 0 120 120 360 GROUP 1\n"
                     "M CASH1 WL 00 0 1 1000000 0 0 120 120 360 GROUP 1\n";

void section(CMO *cmop, const char *text, size_t len)
{
    testsupport::start_memory_text(cmop, text, len);
    cmop->cmo_pars_status.cmo_pars_state = CMO_PARS_CDI;
    run_trapped(cmop, [&] { cm_pars_collat(cmop, 1); });
}

/* The deals that made assets of REF texts; freed after the main deal. */
std::vector<CMO *> g_makers;

void free_deal(CMO *cmop)
{
    cm_deal_close(cmop);
    cm_free_pi_cmop(nullptr, &cmop);
}

} // namespace


int qelm_make_struct(QELM *, int code, const char *text, void **resultp)
{
    if (code != 1) return 1;
    CMO *m = testsupport::new_fuzz_deal(1);
    if (!m) return 1;
    g_makers.push_back(m);
    cm_set_tolerance_defaults(m);
    std::string line = std::string(text) + "\n";
    section(m, line.c_str(), line.size());
    POOL_INFO *pip = m->cmo_mpip;
    if (!pip) return 1;
    m->cmo_mpip = pip->pi_nextp;
    pip->pi_nextp = nullptr;
    *resultp = pip;
    return 0;
}


double cmo_calc_mb_rate_fracper(CMO *, int days, double rate, int, double, int) { return rate * days / 36000.0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > (1u << 16)) return 0;
    CMO *cmop = testsupport::new_fuzz_deal(data[0]);
    if (!cmop) return 0;
    cmop->cmo_itset_future_mode = (data[0] / 6) % 4;
    cm_set_tolerance_defaults(cmop);
    CMO_ROW_DOUBLE_FCN saved = cm_pars_row_double;
    CMO_COLLAT_SVC_FCN saved_svc = cm_collat_svc_double;
    cm_pars_row_double = consume;
    cm_collat_svc_double = service;
    section(cmop, kBase, sizeof kBase - 1);
    POOL_INFO *cash = cmop->cmo_mpip ? cmop->cmo_mpip->pi_nextp ? cmop->cmo_mpip->pi_nextp->pi_nextp : nullptr : nullptr;
    if (cash && cmop->cmo_vgroupp && cmop->cmo_max_groupno >= 1 && cmop->cmo_vgroupp[1]) {
        cmop->cmo_latest_coll_paydate = 20240125;
        cmop->cmo_coll_day = 25;
        cash->pi_agency = PI_AGENCY_CASH;
        cash->pi_category = PI_CATEGORY_CASH;
        cash->pi_curbal = 1000000.0;
        run_trapped(cmop, [&] { cm_pool_servp(cmop, cash, false); });
        GROUP *gp = cmop->cmo_vgroupp[1];
        gp->group_cash = (GROUP_CASH *)norvasys_sizemalloc_exact(sizeof(GROUP_CASH), &cmop->cmo_sys, nullptr);
        gp->group_cash->gcash_pip = cash;

        /* Lower case: the file wrappers lower-case paths. */
        static unsigned counter = 0;
        char path[64];
        snprintf(path, sizeof path, "/tmp/fuzzcdx_%d_%u.cdx", (int)getpid(), counter++);
        const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd >= 0) {
            const ssize_t w = write(fd, data + 1, size - 1);
            close(fd);
            if (w == (ssize_t)(size - 1)) {
                std::vector<POOL_INFO *> listed;
                for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) listed.push_back(p);
                CDX_TRANSACT_SET set{1, nullptr, 0, 0};
                run_trapped(cmop, [&] {
                    cmo_pars_cdx(cmop, path, nullptr, (int)listed.size(), listed.data(), &set);
                });
                run_trapped(cmop, [&] {
                    while (cmop->cmo_transact_last) cm_remove_last_transact(cmop);
                });
                int n = 0;
                for (POOL_INFO *p = cmop->cmo_mpip; p; p = p->pi_nextp) n++;
                if (n != 3 && !cmop->cmo_transact_last) abort(); /* undo lost or added an asset */
            }
            unlink(path);
        }
    }
    cm_pars_row_double = saved;
    cm_collat_svc_double = saved_svc;
    free_deal(cmop);
    for (CMO *m : g_makers) free_deal(m);
    g_makers.clear();
    return 0;
}
