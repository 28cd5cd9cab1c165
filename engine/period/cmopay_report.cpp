/*
** The run report file of a deal: "<deal>.<ext>" opened for writing, with a
** one-line header of the scenario's prepayment and loss assumptions. The
** caller owns the stream and closes it.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/accounting/cmoacct_period.h"
#include "engine/calc/cmbs.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmothread.h"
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
