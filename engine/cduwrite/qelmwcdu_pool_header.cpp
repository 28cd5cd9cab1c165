/*
** The declarations an update file holds before its pool lines: the
** macros the pool lines call, each defined twice under a version guard
** (the full expansion for readers that know the keywords, a reduced one
** for older readers), the business centres the pool lines name, and the
** deal's recent prepayment speeds after the pool lines.
*/
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/cmocollat_special.h"
#include "engine/collat/loandata/cmoloandata.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/collat/loanterms/cmostl.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/reftab/cmobdcenter.h"
#include "engine/runtime/cmothread.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"

namespace {

void emit(QELM *qelmp, FILE *fp, const char *text)
{
    if (fp) norvasys_fm_printf(fp, nullptr, text, &qelmp->qelm_cmop->cmo_sys, nullptr);
}

/* The guarded macro blocks in the order of the file. */
enum {
    HB_SL_REPAYMENT_FEE,
    HB_SL_FRAC_UNITS,
    HB_SL_FFELP,
    HB_SL_LOAN_TYPE,
    HB_SL_DISBURSEMENT,
    HB_INIT_SURV_FACTOR,
    HB_NON_PERFORMING,
    HB_LOANSTAT_P,
    HB_YM_REAL_COLLAT,
    HB_N
};

struct HeaderBlock {
    const char *macro;    /* the name an existing deal macro is looked up by */
    const char *ifdef_line;
    const char *new_text;
    const char *ifndef_line;
    const char *old_text;
};

/* The spacing is part of the format: the student-loan guards have two
** blanks before the continuation mark, the later ones one. */
const HeaderBlock kBlocks[HB_N] = {
    {"#SL_REPAYMENT_FEE", "ifdef #_CMOVER_3.2B2  _\n", "  define MACRO #SL_REPAYMENT_FEE[2] = {#1} {#2}\n!\n",
     "ifndef #_CMOVER_3.2B2  _\n", "  define MACRO #SL_REPAYMENT_FEE[2] = \n!\n"},
    {"#SL_FRAC_UNITS", "ifdef #_CMOVER_3.2E  _\n", "  define MACRO #SL_FRAC_UNITS[3] = {#1} {#2}\n!\n",
     "ifndef #_CMOVER_3.2E  _\n", "  define MACRO #SL_FRAC_UNITS[3] = {#1} {#3}\n!\n"},
    {"#SL_FFELP", "ifdef #_CMOVER_3.2C  _\n", "  define MACRO #SL_FFELP[2] = {#1} {#2}\n!\n", "ifndef #_CMOVER_3.2C  _\n",
     "  define MACRO #SL_FFELP[2] = \n!\n"},
    {"#SL_LOAN_TYPE", "ifdef #_CMOVER_3.2C  _\n", "  define MACRO #SL_LOAN_TYPE[2] = {#1} {#2}\n!\n",
     "ifndef #_CMOVER_3.2C  _\n", "  define MACRO #SL_LOAN_TYPE[2] = \n!\n"},
    {"#SL_DISBURSEMENT", "ifdef #_CMOVER_3.2C  _\n", "  define MACRO #SL_DISBURSEMENT[2] = {#1} {#2}\n!\n",
     "ifndef #_CMOVER_3.2C  _\n", "  define MACRO #SL_DISBURSEMENT[2] = \n!\n"},
    {"#INIT_SURV_FACTOR", "ifdef #_CMOVER_3.2b2 _\n",
     "  define MACRO #INIT_SURV_FACTOR[1] = INIT_SURV_FACTOR {#1}\n  define MACRO #INIT_SURV_SCALE[1] = * {#1}\n!\n",
     "ifndef #_CMOVER_3.2b2 _\n", "  define MACRO #INIT_SURV_FACTOR[1] = \n  define MACRO #INIT_SURV_SCALE[1] = \n!\n"},
    {"#NON_PERFORMING", "ifdef #_CMOVER_3.2f _\n", "  DEFINE MACRO #NON_PERFORMING[1] = NON_PERFORMING {#1}\n!\n",
     "ifndef #_CMOVER_3.2f _\n", "  DEFINE MACRO #NON_PERFORMING[1] = NON_PERFORMING\n!\n"},
    {"#LOANSTAT_P", "ifdef #_CMOVER_3.2d4 _\n", "  DEFINE MACRO #LOANSTAT_P[1] = P {#1}\n!\n", "ifndef #_CMOVER_3.2d4 _\n",
     "  DEFINE MACRO #LOANSTAT_P[1] = \n!\n"},
    {"#YM_REAL_COLLAT", "ifdef #_CMOVER_3.2d _\n", "  DEFINE MACRO #YM_REAL_COLLAT[1] = {#1}\n!\n",
     "ifndef #_CMOVER_3.2d _\n", "  DEFINE MACRO #YM_REAL_COLLAT[1] = \n!\n"},
};

/* Slots of the loan-status record that hold the 90P and 180P counts. */
enum { LOANSTAT_SLOT_90P = 3, LOANSTAT_SLOT_180P = 13 };

bool pool_has_p_count(CMO *cmop, const POOL_INFO *pip)
{
    const auto *ls = static_cast<const PI_LOANSTAT *>(pip->pi_loanstatp);
    if (!ls || !(cmop->cmo_loanstat_style & 2)) return false;
    return ls->pls_slots[LOANSTAT_SLOT_180P].lss_value > 0 || ls->pls_slots[LOANSTAT_SLOT_90P].lss_value > 0;
}

/* The business centre a pool names: the default centre is dropped from
** the pool; another centre is made known to the environment and, when it
** is a union written with underscores, defined. */
void header_bdcenter(QELM *qelmp, FILE *fp, POOL_INFO *pip, std::string *linep, bool *openedp)
{
    CMO *cmop = qelmp->qelm_cmop;
    LOANATTR *la = pip->pi_loanattrp;
    if (!la || !la->loanattr_loandata) return;
    LOANDATA *ldp = cmo_find_pi_loandatap(cmop, pip, -1, "BDCENTER");
    if (!ldp || !ldp->ld_text) return;
    if (!cmop->cmo_default_bdcenter) cmop->cmo_default_bdcenter = norvasys_cpymalloc("NYC", &cmop->cmo_sys, nullptr);
    const char *centre = ldp->ld_text;
    if (strcmp(centre, cmop->cmo_default_bdcenter) == 0) {
        /* An inline name: the long form keeps a reference the record frees. */
        if (ldp->ld_name[0] != '@') ldp->ld_name[0] = '\0';
        return;
    }
    if (!*openedp) {
        emit(qelmp, fp, "!\n");
        *openedp = true;
    }
    CMOENV *envp = cm_thread_get_cmoenvp(cmop);
    const int no = cm_bdcno_from_bdcname(cmop, envp, centre);
    if (no >= 0) {
        const BDCENTER *known = cm_setup_bdcenter_TS(envp, cmop, centre, SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
        if (known && known->bdcenter_cdi_mark) return;
    } else {
        cm_setup_bdcenter_TS(envp, cmop, centre, SETUP_BDCENTER_ALLOW_NEW_NO_HOLIDAYS);
    }
    if (!strchr(centre, '_')) return;
    *linep = str_printf("  define BUSINESS_CENTER %s = ", centre);
    const char *cursor = centre;
    std::string tok(strlen(centre) + 1, '\0');
    while (Strtok(&cursor, "_", tok.data(), (int)tok.size())) {
        linep->append(tok.c_str());
        if (*cursor) linep->append(" & ");
    }
    linep->append("\n");
    emit(qelmp, fp, linep->c_str());
}

bool not_one(double v) { return !(v == 1.0); }

} // namespace

void qelm_write_header_for_generic_version_control_ifdef(QELM *qelmp, FILE *fp, CDU_LABEL_FCN hook,
                                                          std::string *linep, int check_existing)
{
    CMO *cmop = qelmp->qelm_cmop;
    std::string scratch;
    if (!linep) linep = &scratch;
    bool flag[HB_N] = {};
    if (hook) {
        int use_callprot = 0;
        hook("USE_DATACON_CALLPROT:", &use_callprot, nullptr);
        if (use_callprot) flag[HB_YM_REAL_COLLAT] = true;
    }
    bool opened = false;
    for (POOL_INFO *pip = cmop->cmo_mpip; pip; pip = pip->pi_nextp) {
        const CMO_PISERV_INFO *sp = pip->pi_servp;
        if (const PI_STL *stl = cm_pip_stlp(pip)) {
            if (stl->pistl_repayment_fee > 0.0) flag[HB_SL_REPAYMENT_FEE] = true;
            if (stl->pistl_units > 0.0) flag[HB_SL_FRAC_UNITS] = true;
            if (stl->pistl_ffelp != 0) flag[HB_SL_FFELP] = true;
            if (stl->pistl_loan_type != 0) flag[HB_SL_LOAN_TYPE] = true;
            if (stl->pistl_disbursement > 0) flag[HB_SL_DISBURSEMENT] = true;
        }
        header_bdcenter(qelmp, fp, pip, linep, &opened);
        if (sp) {
            if ((sp->cmpiserv_init_surv_factor > 0.0 && not_one(sp->cmpiserv_init_surv_factor)) ||
                (sp->cmpiserv_init_surv_scale > 0.0 && not_one(sp->cmpiserv_init_surv_scale)))
                flag[HB_INIT_SURV_FACTOR] = true;
            if (!flag[HB_NON_PERFORMING] && sp->cmpiserv_nonperf_type > 1) flag[HB_NON_PERFORMING] = true;
        }
        if (!flag[HB_LOANSTAT_P] && pool_has_p_count(cmop, pip)) flag[HB_LOANSTAT_P] = true;
        if (hook) hook("STEP_FEE_SCHED:", fp, pip);
    }
    if (opened) emit(qelmp, fp, "!\n");
    for (int b = 0; b < HB_N; b++) {
        if (b == HB_INIT_SURV_FACTOR) emit(qelmp, fp, "  HISTORICAL_PREPAYMENT DEFAULT NA\n!\n");
        if (!flag[b]) continue;
        if (check_existing) {
            const MACRO *mp = cm_get_macro_by_name(cmop, kBlocks[b].macro, 0);
            if (mp && mp->macro_type <= MACRO_DYNAMIC) continue;
        }
        emit(qelmp, fp, kBlocks[b].ifdef_line);
        emit(qelmp, fp, kBlocks[b].new_text);
        emit(qelmp, fp, kBlocks[b].ifndef_line);
        emit(qelmp, fp, kBlocks[b].old_text);
    }
}

/* ---- The deal's prepayment history ---- */

namespace {

enum { PREPHIST_NA = 99999, PREPAY_UNIT_1MO_SKIP_A = 12, PREPAY_UNIT_1MO_SKIP_B = 13 };

/* A group's recent speeds: six values each of CPR, PSA and the group's own
** unit, and twelve one-month values of each; NULL where not kept. The
** deal keeps the six CPR and PSA values of a group; the others it does not
** keep, and they are written as not there. */
struct GroupPrephist {
    const float *cpr6, *psa6, *speed6;
    int unit;
    const float *cpr12, *psa12, *speed12;
};

GroupPrephist group_prephist(const GROUP *gp)
{
    return {gp->group_cpr, gp->group_psa, nullptr, gp->group_pricing_unit, nullptr, nullptr, nullptr};
}

std::string prephist_values(const float *v, int n, const char *fmt)
{
    std::string out;
    for (int i = 0; i < n; i++) {
        if (!v || v[i] == (float)PREPHIST_NA) out += " NA";
        else out += str_printf(fmt, (double)v[i]);
    }
    return out;
}

bool xrs_group(const GROUP *gp) { return gp->group_is_pseudo == 2 || gp->group_is_pseudo == 3; }

/* The prefix the hook leaves for group g's lines, read up to the end of
** the buffer however much the hook wrote. */
std::string group_prefix(int g, CDU_LABEL_FCN hook)
{
    if (!hook || g <= 0) return "";
    char buf[512];
    memset(buf, 0, sizeof buf);
    snprintf(buf + 1, sizeof buf - 1, "%d", g);
    hook("CONTEXSEN:", buf, nullptr);
    return std::string(buf, strnlen(buf, sizeof buf));
}

} // namespace

void qelm_write_cdu_dealpp(QELM *qelmp, FILE *fp, CDU_LABEL_FCN hook, std::string *linep)
{
    CMO *cmop = qelmp->qelm_cmop;
    std::string scratch;
    if (!linep) linep = &scratch;
    if (cmop->cmo_max_groupno < 0 || !cmop->cmo_vgroupp) return;
    auto group_at = [&](int g) -> GROUP * {
        GROUP *gp = cmop->cmo_vgroupp[g];
        return gp && !gp->group_pnote_names ? gp : nullptr;
    };
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = group_at(g);
        if (!gp) continue;
        const GroupPrephist h = group_prephist(gp);
        if (g == 0) {
            *linep = "\n!\n! HISTORICAL_PREPAYMENT";
        } else {
            const std::string prefix = group_prefix(g, hook);
            const std::string name = wcdu_group_entity_name(cmop, g);
            if (!prefix.empty())
                *linep = str_printf("\n! %s HISTORICAL_PREPAYMENT %s", prefix.c_str(), name.c_str());
            else if (xrs_group(gp))
                *linep = str_printf("\n! %s HISTORICAL_PREPAYMENT %s", "ifdef #_CMOVER_3.2f", name.c_str());
            else
                *linep = str_printf("\n! HISTORICAL_PREPAYMENT %s", name.c_str());
        }
        emit(qelmp, fp, linep->c_str());
        emit(qelmp, fp, ("  CPR" + prephist_values(h.cpr6, 6, " %.2f")).c_str());
        emit(qelmp, fp, ("  PSA" + prephist_values(h.psa6, 6, " %.0f")).c_str());
        if (h.speed6 && h.unit > 0)
            emit(qelmp, fp,
                 (str_printf(" PREPAY %s", cm_prepay_unit_name(cmop, h.unit)) + prephist_values(h.speed6, 6, " %.2f"))
                     .c_str());
    }
    for (int g = 0; g <= cmop->cmo_max_groupno; g++) {
        GROUP *gp = group_at(g);
        if (!gp || xrs_group(gp)) continue;
        const GroupPrephist h = group_prephist(gp);
        if (!h.cpr12 && !h.psa12 && !(h.speed12 && h.unit > 0)) continue;
        const std::string name = wcdu_group_entity_name(cmop, g);
        const std::string prefix = group_prefix(g, hook);
        *linep = prefix.empty() ? str_printf("\n! HISTORICAL_1MO_PREPAYMENT %s", name.c_str())
                                : str_printf("\n! %s HISTORICAL_1MO_PREPAYMENT %s", prefix.c_str(), name.c_str());
        emit(qelmp, fp, linep->c_str());
        emit(qelmp, fp, (" CPR" + prephist_values(h.cpr12, 12, " %.2f")).c_str());
        emit(qelmp, fp, (" PSA" + prephist_values(h.psa12, 12, " %.0f")).c_str());
        if (h.speed12 && h.unit > 0 && h.unit != PREPAY_UNIT_1MO_SKIP_A && h.unit != PREPAY_UNIT_1MO_SKIP_B)
            emit(qelmp, fp,
                 (str_printf(" PREPAY %s", cm_prepay_unit_name(cmop, h.unit)) + prephist_values(h.speed12, 12, " %.2f"))
                     .c_str());
    }
}
