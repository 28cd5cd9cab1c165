/*
** Debug-output settings and the clean-up log of a deal. The debug output
** is not built yet: each of its entries raises its "not yet supported"
** error rather than leaving a setting unapplied. The log file belongs to
** the deal that opened it; a child deal given it only shares it.
*/
#include "engine/api/cmoi_talk.h"

#include "engine/load/cmorecords.h"

#include <cstdio>
#include <string>

#include "engine/load/cmodealref.h"
#include "engine/runtime/cmotraverse.h"
#include "sys/porttext_path.h"

void cmo_talk_a_lot(CMO *cmop, int, int, long, long) { cm_not_yet_supported(cmop, "cmo_talk_a_lot", "debug output"); }

void cmoi_show_clock(CMO *cmop) { cm_not_yet_supported(cmop, "cmoi_show_clock", "debug output"); }

void cmo_propagate_talk_a_lot(CMO *cmop, int) { cm_not_yet_supported(cmop, "cmo_propagate_talk_a_lot", "debug output"); }

namespace {

const char kLogHeader1[] = "Deal        Action    Per      Date       Speed      $Amount    Bond\n";
const char kLogHeader2[] = "----        ------    ---      ----       -----      -------    ----\n";

/* The walks of the log over the deal tree. */
const char kHandOutWalk = 0;
const char kTakeBackWalk = 0;

bool walked(const DEALREF *r) { return !r->dr_inactive && !r->dr_dropped && r->dr_child; }

void walk_children(CMO *cmop, const void *tag, int open)
{
    int k = 0, g = 0;
    if (!cm_traverse_in_walk(cmop, tag, &k, &g)) {
        cm_traverse_open(cmop, tag, [&] { walk_children(cmop, tag, open); });
        return;
    }
    if (cmop->cmo_traverse_entered[k] >= g || cmop->cmo_traverse_finished[k] >= g) return;
    cmop->cmo_traverse_entered[k] = g;
    for (DEALREF *r = cmop->cmo_dealrefp; r; r = r->dr_next) {
        if (!walked(r)) continue;
        CMO *c = r->dr_child;
        c->cmo_logfp = open ? cmop->cmo_logfp : nullptr;
        c->cmo_log_threshold = open ? cmop->cmo_log_threshold : 0.0;
        walk_children(c, tag, open);
    }
    cmop->cmo_traverse_finished[k] = g;
    cmop->cmo_traverse_entered[k] = 0;
}

} // namespace

void cmoi_default_log_name(const char *dealname, char *buf, size_t bufsize)
{
    /* The deal name may come from a host or a deal file: a name that is a
    ** path must not place the log outside the working directory. */
    std::string name = dealname ? dealname : "";
    for (size_t p; (p = name.find("..")) != std::string::npos;) name.erase(p, 2);
    std::string safe;
    for (char c : name)
        if (c != '/' && c != '\\') safe += c;
    snprintf(buf, bufsize, "%.30s.log", safe.c_str());
}

int cmoi_open_log(CMO *cmop, const char *fname, int, int propagate, int, long long, double threshold)
{
    cmoi_close_log(cmop);
    char name[64];
    if (!fname) {
        cmoi_default_log_name(cmop->cmo_dealname, name, sizeof name);
        fname = name;
    }
    FILE *fp = locase_fopen(fname, "w");
    if (!fp) return 1;
    cmop->cmo_logfp = fp;
    cmop->cmo_log_threshold = threshold;
    if (propagate) propagate_open_log(cmop, 1);
    fputs(kLogHeader1, fp);
    fputs(kLogHeader2, fp);
    return 0;
}

void cmoi_close_log(CMO *cmop)
{
    if (cmop->cmo_logfp) fclose(cmop->cmo_logfp);
    cmop->cmo_logfp = nullptr;
    propagate_open_log(cmop, 0);
}

void propagate_open_log(CMO *cmop, int open) { walk_children(cmop, open ? &kHandOutWalk : &kTakeBackWalk, open); }

void cmoi_log_cleanup(CMO *cmop, const char *blockname, double amount)
{
    if (!cmop->cmo_logfp || amount < cmop->cmo_log_threshold) return;
    fprintf(cmop->cmo_logfp, "%8.8s   %8.8s   %3d  %8ld  %f   %10.2f    %s\n", cmop->cmo_dealname ? cmop->cmo_dealname : "",
            "CLEANUP", (int)cmop->cmo_curper, (long)cmop->cmo_curdate, cmop->cmo_speed_vect[1], amount,
            blockname ? blockname : "");
}
