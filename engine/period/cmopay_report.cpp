/*
** The run report file of a deal: "<deal>.<ext>" opened for writing, with a
** one-line header of the scenario's prepayment and loss assumptions; the
** per-period collateral lines written into it; and its closing at the end
** of the period loop.
**
** cm_create_report_file hands the stream to its caller. The run set-up and
** a CALCULATE print keep theirs in cmo_report_fp, which the period loop's
** end (cm_close_all_debug_files) and the deal's teardown close.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/groups/cmogroup_vect.h"
#include "engine/period/cmopay_period.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
#include "sys/cmodates.h"
#include "sys/porttext_path.h"

namespace {

/* The deal name and extension become a file name in the working
** directory: neither may lead elsewhere. */
bool plain_name(const char *s) { return s && *s && !strpbrk(s, "/\\") && !strstr(s, ".."); }

double at1(const double *v) { return v ? v[1] : 0.0; }

} // namespace

FILE *cm_create_report_file(CMO *cmop, const char *ext)
{
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (!plain_name(name) || !plain_name(ext))
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("Deal %.200s: the deal name may not hold a path", name).c_str(), "", "");
    char path[512];
    snprintf(path, sizeof path, "%s.%s", name, ext ? ext : "");
    FILE *fp = locase_fopen(path, "w");
    if (!fp) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Unable to open report file", "", "");
        return nullptr;
    }
    const MB *mbp = cm_thread_get_pool_mbp(cmop);
    if (mbp && mbp->mb_vspeeds) fprintf(fp, "%-8.8s --- PSA = %.0f %%", name, mbp->mb_vspeeds[1]);
    if (mbp && mbp->mb_loss_type && mbp->mb_loss_vdefaults) {
        fprintf(fp, " ;   Default= %.1f %%", mbp->mb_loss_vdefaults[1]);
        if (mbp->mb_loss_type == 'Z')
            fprintf(fp, "  Start=%.0f  End=%.0f", mbp->mb_loss_vdefaults[2], mbp->mb_loss_vdefaults[3]);
        fprintf(fp, " ;   Severity= %.0f %%", at1(mbp->mb_loss_vseverity));
    }
    fputc('\n', fp);
    return fp;
}

FILE *cm_open_run_report_file(CMO *cmop)
{
    if (!cmop->cmo_report_fp) cmop->cmo_report_fp = cm_create_report_file(cmop, "dsr");
    return cmop->cmo_report_fp;
}

void cm_close_all_debug_files(CMO *cmop)
{
    if (cmop->cmo_report_fp) chkfclose(&cmop->cmo_report_fp);
    cmop->cmo_report_fp = nullptr;
}

void cm_period_report_line(CMO *cmop)
{
    FILE *fp = cmop->cmo_report_fp;
    /* A present-value sub-run reports nothing. */
    if (!fp || cmop->cmo_class_pv_mode == 2) return;
    const char *name = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (cmop->cmo_curper == cmop->cmo_first_curper) {
        fprintf(fp, "%-8.8s ... :::\n", name);
        fprintf(fp,
                "%-8.8s ... Per       Pay       Beginning      Interest     Principal     Principal     Principal     "
                "Principal     Principal     Principal      Cashflow\n",
                name);
        fprintf(fp,
                "%-8.8s ...  #       Date         Balance           Net           Net     Scheduled       Prepaid    "
                "Liquidated     Recovered     Writedown           Net\n",
                name);
        fprintf(fp,
                "%-8.8s ... ---     -----       ---------     ---------      --------      --------     ---------       "
                "-------     ---------     ---------     ---------\n",
                name);
    }
    char date[FMT_YYYYMMDD_BUFSIZE];
    fmt_yyyymmdd(date, cmop->cmo_curdate, 8);
    fprintf(fp, "%-8.8s ... %3d %11.11s %13.2f %13.2f %13.2f %13.2f %13.2f %13.2f %13.2f %13.2f %13.2f\n", name,
            cmop->cmo_curper, date, cm_coll_prev_bal(cmop, 0), cm_coll_int(cmop, 0, 1), cm_coll_princ(cmop, 0, 1),
            cm_coll_p_misc(cmop, 0, 0, 1), cm_coll_p_misc(cmop, 1, 0, 1), cm_coll_p_misc(cmop, 3, 0, 1),
            cm_coll_p_misc(cmop, 4, 0, 1), cm_coll_p_misc(cmop, 5, 0, 1), cm_coll_cf(cmop, 0, 1));
}
