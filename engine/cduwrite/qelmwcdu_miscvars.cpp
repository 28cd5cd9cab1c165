/*
** The MISCVARS lines of an update file from a filled miscellaneous-values
** record: the short positional line, the deal's accounts (also per group),
** the student-loan accounts, the define-variable values, the classes'
** allocation and write-down interest shortfalls, the prior-year basis of
** the tranches, the trigger and shortfall schedules and the indexes whose
** initial value is a trigger.
**
** Lines whose amounts only a deal of an amount category carries live
** begin with a blank there and with "!" (a comment) elsewhere. Every line
** is composed whole in a growable text, so a long variable name is never
** cut.
*/
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cduwrite/qelmwcdu.h"
#include "engine/cduwrite/qelmwcdu_int.h"
#include "engine/cfrun/cmoi_indexfc.h"
#include "engine/clock/cmosettle.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/cmoentity_name.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

namespace {

/* The account names as the MISCVARS reader knows them. */
const char *const miscvar_account_types[] = {"TOTAL", "INTEREST", "PRINCIPAL", nullptr};
const char *const miscvar_stl_account_names[] = {"ISP", "SAP", nullptr};

struct Sink {
    QELM *qelmp;
    FILE *fp;
    std::string *textp;
    void put(const std::string &text) const
    {
        if (fp) norvasys_fm_printf(fp, nullptr, text.c_str(), &qelmp->qelm_cmop->cmo_sys, nullptr);
        if (textp) textp->append(text);
    }
};

enum { ACCOUNT_TOTAL = 0, ACCOUNT_INTEREST = 1, ACCOUNT_PRINCIPAL = 2 };

std::string tranche_name(const QELM *qelmp, CMO *cmop, int t)
{
    if (qelmp->qelm_vtr_name && t >= 0 && t < qelmp->qelm_vtr_n && qelmp->qelm_vtr_name[t])
        return cm_longname(qelmp->qelm_vtr_name[t]);
    const TRANCHE *trp = cmo_trancheno_p(cmop, t);
    return trp ? cm_longname(trp->t_name) : "";
}

} // namespace

std::string wcdu_misc_var_value_text(double value)
{
    std::string num = str_printf("%.15f", value);
    std::vector<char> buf(num.begin(), num.end());
    buf.push_back('\0');
    trim_float_decimals(buf.data(), 0);
    return buf.data();
}

void qelm_write_cdu_miscvars(QELM *qelmp, FILE *fp, std::string *textp, WCDUMISC *mp, int cda_file)
{
    (void)cda_file;
    CMO *cmop = qelmp->qelm_cmop;
    const Sink out{qelmp, fp, textp};
    const char pre = wcdu_amount_category(qelmp->qelm_deal_category) ? ' ' : '!';
    /* 1: a forecasted update carries no zero-valued variables. */
    if (qelmp->qelm_months_ahead != 0)
        for (int i = 0; i < mp->wcdumisc_nvars; i++)
            if (mp->wcdumisc_varvalues[i] == 0.0 && mp->wcdumisc_varnames[i]) mp->wcdumisc_varnames[i][0] = '\0';
    /* 2: the short line. */
    const double *sv = mp->wcdumisc_short_values;
    if (mp->wcdumisc_accounts[ACCOUNT_TOTAL] >= 0.005 || sv[0] >= 0.005 || sv[1] >= 0.005 || sv[2] >= 0.005)
        out.put(str_printf("%c MISCVARS %.2f %.2f %.2f %.2f 0.00\n", pre, mp->wcdumisc_accounts[ACCOUNT_TOTAL], sv[0], sv[1],
                    sv[2]));
    /* 3: the deal's accounts. */
    const bool marks = (cmop->cmo_deal_mode == 1 || cmop->cmo_deal_mode == 2) &&
                       cm_is_payrule_cdu_date(cmop, norvasys_date_convert(qelmp->qelm_cdu_yymm, 5, 2));
    for (int a = ACCOUNT_TOTAL; a <= ACCOUNT_PRINCIPAL; a++) {
        const double v = mp->wcdumisc_accounts[a];
        if (v > 0.005) {
            out.put(str_printf(" MISCVARS ACCOUNT %s %.2f\n", miscvar_account_types[a], v));
            if (marks && a == ACCOUNT_TOTAL) mp->wcdumisc_total_written = 1;
            if (marks && a == ACCOUNT_INTEREST) mp->wcdumisc_interest_written = 1;
        }
        if (a == ACCOUNT_PRINCIPAL && v < -0.005) out.put(str_printf(" MISCVARS ACCOUNT %s DUE %.2f\n", "PRINCIPAL", v));
    }
    /* 4: the groups' INTEREST and PRINCIPAL accounts. */
    for (int a = ACCOUNT_INTEREST; a <= ACCOUNT_PRINCIPAL; a++) {
        const double *vect = mp->wcdumisc_group_accounts[a];
        if (!vect || qelmp->qelm_ngroups <= 0) continue;
        for (int g = 1; g <= qelmp->qelm_ngroups; g++) {
            if (!(vect[g] > 0.005)) continue;
            const std::string name = wcdu_group_entity_name(cmop, g);
            out.put(str_printf("  MISCVARS ACCOUNT %s %s %.2f\n", name.c_str(), miscvar_account_types[a], vect[g]));
        }
    }
    /* 5: the student-loan accounts. */
    for (int a = 0; a < 2; a++) {
        const double *vect = mp->wcdumisc_stl_accounts[a];
        if (!vect || cmop->cmo_max_groupno < 0) continue;
        for (int g = 0; g <= cmop->cmo_max_groupno; g++)
            if (cm_groupp(cmop, g) && vect[g] != 0.0)
                out.put(str_printf("  MISCVARS STL_ACCOUNT %s GROUP %d %.2f\n", miscvar_stl_account_names[a], g, vect[g]));
    }
    /* 6: the define variables, reserved system names left out. */
    for (int i = 0; i < mp->wcdumisc_nvars; i++) {
        const char *name = mp->wcdumisc_varnames[i];
        if (!name || !*name || cmpmemclist(name, define_system_varnames_list) >= 0) continue;
        out.put(str_printf("%c MISCVARS %s ", pre, name) + wcdu_misc_var_value_text(mp->wcdumisc_varvalues[i]));
        out.put("\n");
    }
    /* 7, 8: the classes' shortfalls. */
    if (mp->wcdumisc_nalloc_short > 0) {
        out.put("!\n");
        for (int i = 0; i < mp->wcdumisc_nalloc_short; i++) {
            const CLASS *c = mp->wcdumisc_alloc_short[i];
            out.put(str_printf("%c MISCVARS ALLOC_SHORTFALL \"%s\" %.2f\n", pre, cm_longname(c->class_name),
                        c->class_alloc_shortfall_amt));
        }
        out.put("!\n");
    }
    if (mp->wcdumisc_nwdbalint_short > 0) {
        out.put("!\n");
        for (int i = 0; i < mp->wcdumisc_nwdbalint_short; i++) {
            const CLASS *c = mp->wcdumisc_wdbalint_short[i];
            out.put(str_printf("  MISCVARS WDBALINT_SHORTFALL \"%s\" %.2f\n", cm_longname(c->class_name),
                        c->class_wdbalint_shortfall_amt));
        }
        out.put("!\n");
    }
    /* 9: the prior-year basis of the tranches. */
    if (cmop->cmo_has_py_basis && mp->wcdumisc_py_basis) {
        out.put("!\n");
        out.put("ifdef #_CMOVER_3.1a2 _\n");
        for (int t = qelmp->qelm_tranche0 ? 0 : 1; t <= qelmp->qelm_ntranches; t++) {
            const double basis = mp->wcdumisc_py_basis[t];
            if (!(basis > 0.0)) continue;
            std::string line = str_printf("MISCVARS PY_BASIS \"%s\" %.2f", tranche_name(qelmp, cmop, t).c_str(), basis);
            const double prev = mp->wcdumisc_prev_py_basis ? mp->wcdumisc_prev_py_basis[t] : 0.0;
            if (prev > 0.0) line += str_printf(" PREV %.2f", prev);
            out.put(line + "\n");
        }
        out.put("!\n");
    }
    /* 10: the schedules' two-line forms. */
    for (int i = 0; i < mp->wcdumisc_nscheds; i++) {
        const WCDUMISC_SCHED &s = mp->wcdumisc_scheds[i];
        if (s.wms_trigger) out.put(str_printf("%c  Schedule %d\nTRIGGER\n", pre, s.wms_schedno));
        if (s.wms_shortfall > 0.0) out.put(str_printf("%c  Schedule %d\nSHORTFALL %.2f\n", pre, s.wms_schedno, s.wms_shortfall));
    }
    /* 11: the indexes whose initial value is a trigger. */
    for (int i = 0; i < mp->wcdumisc_nindex_triggers; i++)
        out.put(str_printf("%c INITIAL INDEX %s TRIGGER\n", pre, cmoi_index_name(cmop, mp->wcdumisc_index_triggers[i], 0)));
}
