/*
** Fuzz target: the pools of a pool pipe file merged into a connection.
**
** Input: the whole file (its own format header, then records). It is
** written to a temporary file and opened as a pool pipe; every pool read in
** file order is merged into a connection with a pool record attached, once
** as a base record and once as an override, for a few kinds of pool-data
** source; the connection's ARM stages are then handed to the pool record.
** Everything is released at the end.
**
** A merge that stops with its error text is an expected outcome; a crash,
** a leak or a sanitizer report is a find. Work is bounded: the input size,
** and at most a fixed number of pools.
*/
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "engine/collat/cmocollat.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/pooldata/pool_conn.h"
#include "engine/pooldata/pool_rpi.h"
#include "engine/pooldata/poolpipe.h"
#include "formula/parseval.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

constexpr int kMaxPools = 200;

void free_pool_record(POOL_INFO *pip)
{
    for (PI_ARM *a = pip->pi_armp; a;) {
        PI_ARM *next = a->arm_next;
        for (ARM_ROUNDING *r = (ARM_ROUNDING *)a->arm_rounding_list; r;) {
            ARM_ROUNDING *rn = r->round_next;
            norvasys_free(r, sizeof *r, nullptr, nullptr);
            r = rn;
        }
        if (STEPUP_INFO *s = (STEPUP_INFO *)a->arm_stepupp) {
            norvasys_free(s->stepup_vmonths, 0, nullptr, nullptr);
            norvasys_free(s->stepup_vincr, 0, nullptr, nullptr);
            norvasys_free(s, sizeof *s, nullptr, nullptr);
        }
        if (a->arm_servp) {
            if (a->arm_servp->cmpiserv_expr_netmargin) free_expr_unlink(a->arm_servp->cmpiserv_expr_netmargin);
            norvasys_free(a->arm_servp, sizeof(CMO_PISERV_INFO), nullptr, nullptr);
        }
        norvasys_free(a, sizeof(PI_ARM), nullptr, nullptr);
        a = next;
    }
    pip->pi_armp = nullptr;
    if (CMO_PISERV_INFO *s = pip->pi_servp) {
        EXPR *slots[] = {&s->cmpiserv_expr_curpmt,      &s->cmpiserv_expr_servfee,   &s->piserv_expr_grossrate,
                         &s->cmpiserv_expr_capresetper, &s->cmpiserv_expr_netmargin, &s->cmpiserv_expr_caplife,
                         &s->cmpiserv_expr_flrlife};
        for (EXPR *e : slots)
            if (*e) free_expr_unlink(*e);
        norvasys_free(s, sizeof *s, nullptr, nullptr);
        pip->pi_servp = nullptr;
    }
    if (LOANATTR *la = pip->pi_loanattrp) {
        pool_free_ldp_list(&la->loanattr_loandata);
        norvasys_free(la, sizeof *la, nullptr, nullptr);
        pip->pi_loanattrp = nullptr;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 32 * 1024) return 0;
    static unsigned counter = 0;
    char path[64];
    snprintf(path, sizeof path, "/tmp/fuzzpoolmerge_%d_%u.pp", (int)getpid(), counter++);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 0;
    const ssize_t w = write(fd, data, size);
    close(fd);
    if (w == (ssize_t)size) {
        static const int sources[] = {4, 9, 31, 32};
        for (int src : sources) {
            POOLPIPE *ppp = pp_init_poolpipe(path, nullptr, nullptr, nullptr);
            if (!ppp) break;
            MPL *m = pool_init_conn(nullptr);
            if (!m) {
                pp_free_poolpipe(&ppp);
                break;
            }
            POOL_INFO pi{};
            snprintf(pi.pi_pnum, sizeof pi.pi_pnum, "%s", "FUZZ");
            char key[64];
            for (int n = 0; n < kMaxPools && pp_read_one_pool(ppp, key, sizeof key, 0) == 0; n++) {
                pool_clean_mpl_all(m);
                m->mpl_source = src;
                m->mpl_agency = n % 12;
                m->mpl_own_ldp = 1;
                m->mpl_pip = &pi;
                m->mpl_poolid = key;
                m->mpl_date = 20240315;
                m->mpl_month = yyyymmdd_calc(20240315);
                if (pool_rpi_to_mpl_maybe_ovr(m, ppp->pp_rpip, 0) == 0)
                    pool_rpi_to_mpl_maybe_ovr(m, ppp->pp_rpip, 1);
                pool_mplarm_to_piarm(m, &pi);
                free_pool_record(&pi);
            }
            pool_fini_conn(&m);
            pp_free_poolpipe(&ppp);
        }
    }
    unlink(path);
    return 0;
}
