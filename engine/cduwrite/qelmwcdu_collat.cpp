/*
** The last body sections of an update file: the index history
** (qelmwcdu_idxhist.cpp), the
** collateral balance of settle-flag deals, the guard block by which a
** parent deal plugs child deals in or out, and the collateral section
** proper (version-control header, heading, one line per pool or ARM
** sub-pool entry, the deal prepayment history and the balances).
**
** The section entry is weak, so that the writer's frame tests can stand
** in for it; wcdu_collat_section is the section itself.
**
** What a pool line changes in the pool for the line (a factor of -999, the
** excess-servicing list kept, a bullet child's link and recent speeds) is
** put back by guards however the line ends. A bullet child pool keeps its
** bullet category and the loan name the host asked for.
*/
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

/* A child-deal tranche's special value that marks it without a cash-flow
** maximum; a recent prepayment speed that is not available. */
constexpr double NO_CFMAX_MARK = -1e-10;
constexpr float PREPHIST_NOT_AVAILABLE = 99999.0f;

bool skipped_name(const POOL_INFO *pip)
{
    return strcmp(pip->pi_pnum, "WAVG") == 0 || strcmp(pip->pi_pnum, "DEAL_PP") == 0;
}

bool has_child_link(const POOL_INFO *pip)
{
    return pip->pi_child_qelmp != nullptr || pip->pi_child_trname != nullptr || pip->pi_cmop != nullptr;
}

int ask_flag(WCDU_STATE *ws, const char *key, int start, void *extra = nullptr)
{
    int flag = start;
    wcdu_hook(ws, key, &flag, extra);
    return flag;
}

/* The pool's balance as the section totals it (before its percentage). */
double pool_balance(const WCDU_STATE *ws, const POOL_INFO *pip)
{
    if (ws->ws_qelmp->qelm_collat_write_offset != 0) return pip->pi_curbal;
    if (pip->pi_origbal == 0.0 && pip->pi_category != 9) return pip->pi_factors[0];
    return pip->pi_origbal * pip->pi_factors[0];
}

/* The collateral balance of a settle-flag deal and the variance against
** the deal balance; the handle's update figures for the others. */
void settle_balance(WCDU_STATE *ws)
{
    QELM *qelmp = ws->ws_qelmp;
    if (ws->ws_settle_flag) {
        double sum = 0.0;
        for (const POOL_INFO *pip = ws->ws_cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            if (skipped_name(pip)) continue;
            sum += pool_balance(ws, pip) * pip->pi_pct_princ / 100.0;
        }
        qelmp->qelm_cdu_variance = fabs(ws->ws_deal_bal - sum);
        ws->ws_collat_bal = 0.0;
        return;
    }
    if (qelmp->qelm_cduqa_type == 2) ws->ws_deal_bal = ws->ws_blocks_bal;
    if (ws->ws_opt.wo_forecasted) {
        qelmp->qelm_cdu_variance = 0.0;
        qelmp->qelm_cdu_max_tranche_pct = 0.0;
    }
}

/* The guard block that lets a parent deal plug child deals in or out. */
void plug_block(WCDU_STATE *ws)
{
    const bool cdo6 = ws->ws_version == 9 && ws->ws_qelmp->qelm_cduqa_type == 6;
    int no_plug = 0;
    if (cdo6) {
        no_plug = ask_flag(ws, "NO_PLUG:", 0);
    } else {
        if (ask_flag(ws, "BULLET_SWITCH:", 0) == 0) return;
        no_plug = ask_flag(ws, "NO_PLUG:", 0);
    }
    wcdu_puts(ws, "!\n!! CDOCOLLAT_IFDEF_START:\n!\n");
    if (!no_plug) {
        wcdu_puts(ws, "ifndef #CDOCOLLAT_PLUG_ME _\n");
        wcdu_puts(ws, " ifndef #CDOCOLLAT_PLUG_CHILD _\n");
        wcdu_puts(ws, "  ifndef #CDOCOLLAT_PLUG_GRAND_CHILD _\n");
        wcdu_puts(ws, "   ifndef #CDOCOLLAT_PLUG_NONE _\n");
        wcdu_puts(ws, "    define #CDOCOLLAT_PLUG_CHILD = 1\n!\n");
        wcdu_puts(ws, "ifdef #CDOCOLLAT_PLUG_ME _\n");
        wcdu_puts(ws, " define #CDOCOLLAT_BULLET_REREMIC = 1\n!\n");
        for (POOL_INFO *pip = ws->ws_cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
            if (!has_child_link(pip)) continue;
            if (ask_flag(ws, "CDOCOLLAT_CHILD_IS_CDO:", 1, pip) == 0) continue;
            const char *n = pip->pi_pnum;
            wcdu_puts(ws, "ifdef #CDOCOLLAT_PLUG_CHILD _\n");
            wcdu_puts(ws, str_printf(" CHILD %s define #CDOCOLLAT_PLUG_ME = 1\n!\n", n).c_str());
            wcdu_puts(ws, "ifdef #CDOCOLLAT_PLUG_GRAND_CHILD _\n");
            wcdu_puts(ws, str_printf(" CHILD %s define #CDOCOLLAT_PLUG_CHILD = 1\n!\n", n).c_str());
            wcdu_puts(ws, "ifdef #CDOCOLLAT_PLUG_NONE _\n");
            wcdu_puts(ws, str_printf(" CHILD %s define #CDOCOLLAT_PLUG_NONE = 1\n!\n", n).c_str());
        }
    }
    for (POOL_INFO *pip = ws->ws_cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (!has_child_link(pip)) continue;
        const int need_31b = ask_flag(ws, "CDOCOLLAT_USE_CHILD_NEED_31B:", 0, pip);
        const char *n = pip->pi_pnum;
        wcdu_puts(ws, "!\nifndef #CDOCOLLAT_BULLET_REREMIC _\n");
        if (need_31b) wcdu_puts(ws, " ifdef #_CMOVER_3.1b _\n");
        wcdu_puts(ws, str_printf(" ifndef #CDOCOLLAT_USE_CHILD_%s _\n", n).c_str());
        wcdu_puts(ws, str_printf("  ifndef #_CDI_MISSING_\"%s\" _\n", n).c_str());
        wcdu_puts(ws, str_printf("   define #CDOCOLLAT_USE_CHILD_%s = 1\n!\n", n).c_str());
    }
    wcdu_puts(ws, "!! CDOCOLLAT_IFDEF_END:\n!\n");
}

/* The ARM-term entries that give a line each: the first with a positive
** sub-pool fraction (the walk from the first entry goes on only through
** entries that do not start a later period), then each following entry of
** the same period with a positive fraction. A pool without ARM terms gives
** one line (a null entry). */
std::vector<PI_ARM *> line_entries(POOL_INFO *pip)
{
    std::vector<PI_ARM *> out;
    PI_ARM *a = pip->pi_armp;
    if (!a) {
        out.push_back(nullptr);
        return out;
    }
    while (a && !(a->arm_subpool[0] > 0.0)) {
        a = a->arm_next;
        if (a && a->arm_start_month > 0) a = nullptr;
    }
    if (!a) {
        /* No entry carries a fraction: the pool's own terms give its line. */
        out.push_back(pip->pi_armp);
        return out;
    }
    out.push_back(a);
    for (PI_ARM *b = a->arm_next; b && b->arm_start_month <= 0; b = b->arm_next)
        if (b->arm_subpool[0] > 0.0) out.push_back(b);
    return out;
}

/* One pool line, inside its group's CONTEXSEN guard when the hook gives
** one. */
void pool_line(WCDU_STATE *ws, POOL_INFO *pip, PI_ARM *armp)
{
    char *buf = ws->ws_line;
    memset(buf, 0, 32);
    snprintf(buf + 1, WCDU_LINE_SIZE - 1, "%d", pip->pi_groupno);
    wcdu_hook(ws, "CONTEXSEN:", buf);
    buf[WCDU_LINE_SIZE - 1] = '\0';
    const std::string guard = buf;
    if (!guard.empty()) wcdu_puts(ws, str_printf("\n! COLLAT_CONTEXSEN %s _", guard.c_str()).c_str());
    qelm_write_cdu_1pool(ws->ws_qelmp, ws->ws_fp, ws->ws_textp, pip, armp, nullptr, ws->ws_opt.wo_no_check, 0,
                         ws->ws_hook);
    if (!guard.empty()) wcdu_puts(ws, "\n!");
}

/* A child pool that is written twice, as a plain pool and as the child's
** line under the matching guards. */
bool bullet_child(WCDU_STATE *ws, POOL_INFO *pip, int running_eecol)
{
    if (!has_child_link(pip)) return false;
    if (ws->ws_version == 9 && ws->ws_qelmp->qelm_cduqa_type == 6 && running_eecol == 0) return true;
    return ask_flag(ws, "BULLET_SWITCH:", 0) != 0;
}

/* The loan name a bullet child pool is given when the host asks for one:
** the pool number and the child tranche's name. */
void name_bullet_pool(WCDU_STATE *ws, POOL_INFO *pip)
{
    CMO *cmop = ws->ws_cmop;
    if (ask_flag(ws, "ASK_CREATE_POOLNAME:", 0) == 0) return;
    if (pip->pi_loanattrp && pip->pi_loanattrp->loanattr_comm_name) return;
    const std::string name = str_printf("%s %s", cm_longname(pip->pi_pnum),
                                        pip->pi_child_trname ? cm_longname(pip->pi_child_trname) : "");
    LOANATTR *la = cm_pars_make_loanattrp(cmop, pip);
    auto *copy = (char *)norvasys_sizemalloc_exact(name.size() + 1, &cmop->cmo_sys, nullptr);
    memcpy(copy, name.c_str(), name.size() + 1);
    la->loanattr_comm_name = copy;
}

/* A bullet child pool: a plain pool line for readers that do not use the
** child, and the child line for those that do, each under its guard. The
** pool keeps its bullet category and loan name; its child link and speeds
** are put back however the plain line ends. The pool record carries no
** prepayment-comment marks and no schedule-record loan values, so there is
** nothing to clear on the plain line or to hide on the child line. */
void bullet_lines(WCDU_STATE *ws, POOL_INFO *pip, PI_ARM *armp)
{
    QELM *qelmp = ws->ws_qelmp;
    if (pip->pi_gtpm_init_coup != NO_CFMAX_MARK && pip->pi_factors[0] <= 1e-12) pip->pi_factors[0] = 1e-20;
    pip->pi_category = PI_CATEGORY_REMIC;
    name_bullet_pool(ws, pip);
    const std::string plain_guard = str_printf("! COLLAT_CONTEXSEN ifndef #CDOCOLLAT_USE_CHILD_%s _", pip->pi_pnum);
    wcdu_puts(ws, ("\n" + plain_guard).c_str());
    {
        CmoKeep<void *> keep_child(pip->pi_child_qelmp);
        CmoKeep<const char *> keep_trname(pip->pi_child_trname);
        CmoKeep<CMO *> keep_link(pip->pi_cmop);
        float cpr[6], psa[6];
        memcpy(cpr, pip->pi_prephist_cpr, sizeof cpr);
        memcpy(psa, pip->pi_prephist_psa, sizeof psa);
        struct SpeedsBack {
            POOL_INFO *pip;
            const float *cpr, *psa;
            ~SpeedsBack()
            {
                memcpy(pip->pi_prephist_cpr, cpr, sizeof pip->pi_prephist_cpr);
                memcpy(pip->pi_prephist_psa, psa, sizeof pip->pi_prephist_psa);
            }
        } speeds_back{pip, cpr, psa};
        pip->pi_child_qelmp = nullptr;
        pip->pi_child_trname = nullptr;
        pip->pi_cmop = nullptr;
        for (int i = 0; i < 6; i++) pip->pi_prephist_cpr[i] = pip->pi_prephist_psa[i] = PREPHIST_NOT_AVAILABLE;
        wcdu_hook(ws, ("AMORTSCHED_IFDEFSTR:" + plain_guard).c_str(), ws->ws_fp, pip);
        qelm_write_cdu_1pool(qelmp, ws->ws_fp, ws->ws_textp, pip, armp, nullptr, ws->ws_opt.wo_no_check, 0,
                             ws->ws_hook);
    }
    wcdu_puts(ws, str_printf("\n! COLLAT_CONTEXSEN ifdef #CDOCOLLAT_USE_CHILD_%s _", pip->pi_pnum).c_str());
    qelm_write_cdu_1pool(qelmp, ws->ws_fp, ws->ws_textp, pip, armp, nullptr, ws->ws_opt.wo_no_check, 0, ws->ws_hook);
    wcdu_puts(ws, "\n!");
}

/* The pools' lines; returns the number of lines. */
int pool_lines(WCDU_STATE *ws, std::vector<double> &group_bal)
{
    CMO *cmop = ws->ws_cmop;
    QELM *qelmp = ws->ws_qelmp;
    const GROUP *g0 = cmop->cmo_vgroupp ? cmop->cmo_vgroupp[0] : nullptr;
    const bool io0 = g0 && g0->group_interest_only;
    int count = 0;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        if (skipped_name(pip) || pip->pi_agency == PI_AGENCY_CASH) continue;
        /* A factor of -999 stands for the deal's blocks balance over its
        ** size while the pool is written. */
        CmoKeep<double> keep_factor(pip->pi_factors[0]);
        if (pip->pi_factors[0] == -999.0)
            pip->pi_factors[0] = qelmp->qelm_deal_size != 0.0 ? ws->ws_blocks_bal / qelmp->qelm_deal_size : 0.0;
        if (!ws->ws_keep_xrs && pip->pi_xrs_frac) {
            norvasys_free(pip->pi_xrs_frac, 11 * sizeof(double), &cmop->cmo_sys, nullptr);
            pip->pi_xrs_frac = nullptr;
        }
        for (PI_ARM *armp : line_entries(pip)) {
            count++;
            const int running_eecol = ask_flag(ws, "ASK_RUNNING_EECOLCDI:", 0);
            if (bullet_child(ws, pip, running_eecol)) bullet_lines(ws, pip, armp);
            else pool_line(ws, pip, armp);
        }
        /* A reference-only position counts nothing, a short one against
        ** the collateral. */
        double bal = pool_balance(ws, pip);
        if (const CMO_PISERV_INFO *sp = pip->pi_servp) {
            if (sp->cmpiserv_ref_kind == 1) bal = 0.0;
            else if (sp->cmpiserv_ref_kind == 2) bal = -fabs(bal);
        }
        const double share = bal * pip->pi_pct_princ / 100.0;
        ws->ws_collat_bal += io0 ? bal : share;
        if (pip->pi_groupno > 0) {
            if ((size_t)pip->pi_groupno >= group_bal.size()) group_bal.resize((size_t)pip->pi_groupno + 1, 0.0);
            group_bal[(size_t)pip->pi_groupno] += share;
        }
    }
    return count;
}

/* The collateral balance line and one line per named collateral group. */
void balance_lines(WCDU_STATE *ws, int count, const std::vector<double> &group_bal)
{
    wcdu_puts(ws, str_printf("\n!\n! Outstanding Collateral balance = $%.2f  (%d pools)\n", ws->ws_collat_bal, count)
                      .c_str());
    CMO *cmop = ws->ws_cmop;
    for (size_t g = 1; g < group_bal.size(); g++) {
        if (!cmop->cmo_vgroupp || (int)g > cmop->cmo_max_groupno) break;
        const GROUP *gp = cmop->cmo_vgroupp[g];
        if (!gp || !gp->group_name[0]) continue;
        wcdu_puts(ws, str_printf("  Outstanding Collateral balance %s = $%.2f\n", cm_longname(gp->group_name),
                                 group_bal[g])
                          .c_str());
    }
}

} // namespace

void wcdu_collat_section(WCDU_STATE *ws)
{
    wcdu_index_history(ws);
    settle_balance(ws);
    wcdu_hook(ws, "LSCHED:", ws->ws_fp);
    wcdu_hook(ws, "PCHTBL:", ws->ws_fp);
    if (ws->ws_opt.wo_cda_file) {
        wcdu_puts(ws, str_printf("!  Collateral factor date:   %ld\n", (long)ws->ws_update_date).c_str());
        ws->ws_collat_bal = ws->ws_blocks_bal;
        return;
    }
    wcdu_puts(ws, "!\n! START_COLLAT:\n");
    plug_block(ws);
    std::string scratch;
    qelm_write_header_for_generic_version_control_ifdef(ws->ws_qelmp, ws->ws_fp, ws->ws_hook, &scratch, 0);
    wcdu_puts(ws, "!\n! START_COLLAT_HEADER:\n");
    qelm_write_cdu_collat_header(ws->ws_qelmp, ws->ws_fp, ws->ws_textp, (long)ws->ws_update_date,
                                 ws->ws_opt.wo_gnma_tape, ws->ws_line);
    std::vector<double> group_bal(1, 0.0);
    const int count = pool_lines(ws, group_bal);
    qelm_write_cdu_dealpp(ws->ws_qelmp, ws->ws_fp, ws->ws_hook, &scratch);
    balance_lines(ws, count, group_bal);
}

__attribute__((weak)) void wcdu_write_collateral(WCDU_STATE *ws) { wcdu_collat_section(ws); }
