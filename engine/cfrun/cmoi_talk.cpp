/*
** Debug-output settings and the action log of a deal. Both reach the child
** deals through the guarded walk of engine/runtime/cmotraverse.h: each deal
** of the tree once per walk, also when it stands under two parents.
*/
#include "engine/cfrun/cmoi_talk.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/load/cmodealref.h"
#include "engine/load/cmorecords.h"
#include "engine/runtime/cmotraverse.h"
#include "sys/porttext_path.h"

namespace {

const char kTalkWalk = 0; /* the walk of cmo_propagate_talk_a_lot */
const char kLogWalk = 0;  /* the walk of propagate_open_log */

const char *const kNullDbginfo = "Internal error CMO_TALK_A_LOT: Null cmo_dbginfop";

CMO_DBGINFO *dbginfo_of(CMO *cmop)
{
    if (!cmop->cmo_dbginfop) cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, kNullDbginfo, "", "");
    return cmop->cmo_dbginfop;
}

/* True when pool-worker copies of the deal run its pools. The thread
** runtime makes no such copies yet (engine/collatrun/cmothread_poolscf.cpp),
** so no deal has one. */
bool has_pool_copies(CMO *) { return false; }

} // namespace

void cmo_talk_a_lot(CMO *cmop, int level, int level2, long lower, long upper)
{
    CMO_DBGINFO *d = dbginfo_of(cmop);
    d->dbginfo_level_negative = level < 0;
    if (level < 0) level = -level;
    d->dbginfo_level2_negative = level2 < 0;
    if (level2 < 0) level2 = -level2;
    /* Flag digits: each higher digit is taken off before the next test. */
    d->dbginfo_above_99999 = level > 99999;
    if (d->dbginfo_above_99999) level %= 100000;
    d->dbginfo_above_9999 = level > 9999;
    if (d->dbginfo_above_9999) level %= 10000;
    d->dbginfo_above_999 = level > 999;
    if (d->dbginfo_above_999) level %= 1000;
    d->dbginfo_level2_above_999 = level2 > 999;
    if (d->dbginfo_level2_above_999) level2 %= 1000;
    d->dbginfo_on = 1;
    d->dbginfo_spare = 0;
    d->dbginfo_suppressed = 0;
    d->dbginfo_level = level;
    d->dbginfo_level2 = level2;
    d->dbginfo_lower = lower;
    d->dbginfo_upper = labs(upper);
    d->dbginfo_value3 = 999;
    d->dbginfo_value4 = -1;
    d->dbginfo_last = 0;
    if (upper >= 0 || has_pool_copies(cmop)) cmo_propagate_talk_a_lot(cmop, 0);
}

void cmoi_show_clock(CMO *cmop)
{
    CMO_DBGINFO *d = dbginfo_of(cmop);
    d->dbginfo_level = 0;
    d->dbginfo_level2 = 999;
    d->dbginfo_value3 = 999;
    d->dbginfo_value4 = -1;
    d->dbginfo_level2_negative = 1;
    d->dbginfo_on = 1;
    d->dbginfo_lower = 0;
    d->dbginfo_upper = 99999999;
}

void cmo_propagate_talk_a_lot(CMO *cmop, int sw)
{
    auto visit = [sw](CMO *dealp) {
        const CMO_DBGINFO *p = dbginfo_of(dealp);
        for (DEALREF *r = dealp->cmo_dealrefp; r; r = r->dr_next) {
            if (!r->dr_child) continue;
            CMO_DBGINFO *c = dbginfo_of(r->dr_child);
            if (sw == 0) c->dbginfo_on = p->dbginfo_on;
            c->dbginfo_hookp = p->dbginfo_hookp;
            c->dbginfo_spare = p->dbginfo_spare;
            c->dbginfo_level_negative = p->dbginfo_level_negative;
            c->dbginfo_level2_negative = p->dbginfo_level2_negative;
            c->dbginfo_level = p->dbginfo_level;
            c->dbginfo_level2 = p->dbginfo_level2;
            c->dbginfo_lower = p->dbginfo_lower;
            c->dbginfo_upper = p->dbginfo_upper;
            c->dbginfo_value3 = p->dbginfo_value3;
            c->dbginfo_value4 = p->dbginfo_value4;
            c->dbginfo_above_999 = p->dbginfo_above_999;
            c->dbginfo_above_99999 = p->dbginfo_above_99999;
            c->dbginfo_level2_above_999 = p->dbginfo_level2_above_999;
            c->dbginfo_above_9999 = p->dbginfo_above_9999;
            c->dbginfo_further = p->dbginfo_further;
        }
        return true;
    };
    cm_traverse_tree(cmop, &kTalkWalk, false, visit);
}

int cmoi_open_log(CMO *cmop, const char *fn, int share, double threshold)
{
    if (cmop->cmo_log_owned) chkfclose(&cmop->cmo_logfp);
    cmop->cmo_logfp = nullptr;
    cmop->cmo_log_owned = 0;
    char name[64];
    if (!fn || !*fn) {
        /* The default name comes from the deal name, which must not lead
        ** the file out of the working directory. */
        const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
        const size_t n = strnlen(deal, 30);
        if (memchr(deal, '/', n) || memchr(deal, '\\', n) || memmem(deal, n, "..", 2) || n == 0) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "CMOI_OPEN_LOG: the deal name cannot name a log file; give the log file's name", "", "");
            return 1;
        }
        snprintf(name, sizeof name, "%.30s.log", deal);
        fn = name;
    }
    FILE *fp = locase_fopen(fn, "w");
    if (!fp) return 1;
    cmop->cmo_logfp = fp;
    cmop->cmo_log_owned = 1;
    cmop->cmo_log_threshold = threshold;
    if (share) propagate_open_log(cmop, 1);
    fputs("Deal        Action    Per      Date       Speed      $Amount    Bond\n", fp);
    fputs("----        ------    ---      ----       -----      -------    ----\n", fp);
    return 0;
}

void cmoi_close_log(CMO *cmop)
{
    if (cmop->cmo_log_owned) chkfclose(&cmop->cmo_logfp);
    cmop->cmo_logfp = nullptr;
    cmop->cmo_log_owned = 0;
    propagate_open_log(cmop, 0);
}

void propagate_open_log(CMO *cmop, int open)
{
    auto visit = [open](CMO *dealp) {
        /* A deal the loaders skipped, or one paid down by its current
        ** update, is left alone with everything below it. */
        if (dealp->cmo_pars_skip_collat) return false;
        if (dealp->cmo_paid_down_cdu_date && dealp->cmo_paid_down_cdu_date <= dealp->cmo_latest_cdu_date) return false;
        for (DEALREF *r = dealp->cmo_dealrefp; r; r = r->dr_next) {
            CMO *c = r->dr_child;
            if (!c) continue;
            /* A child never owns a shared stream: it forgets it, never closes it. */
            if (c->cmo_log_owned) chkfclose(&c->cmo_logfp);
            c->cmo_log_owned = 0;
            c->cmo_logfp = open ? dealp->cmo_logfp : nullptr;
            if (open) c->cmo_log_threshold = dealp->cmo_log_threshold;
        }
        return true;
    };
    cm_traverse_tree(cmop, &kLogWalk, false, visit);
}

void cm_log_action(CMO *cmop, const char *action, double amount, const char *bond)
{
    FILE *fp = cmop->cmo_logfp;
    if (!fp || amount < cmop->cmo_log_threshold) return;
    const double speed = cmop->cmo_n_speeds > 0 ? cmop->cmo_speed_vect[1] : cmop->cmo_speed_vect[0];
    fprintf(fp, "%8.8s   %8.8s   %3d  %8ld  %f   %10.2f    %s\n", cmop->cmo_dealname ? cmop->cmo_dealname : "",
            action, (int)cmop->cmo_curper, (long)cmop->cmo_curdate, speed, amount, bond ? bond : "");
}
