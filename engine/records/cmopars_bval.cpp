/*
** BOND VALUE INFORMATION and DEFINE ADDL_BVINFO: a header, then five lines
** of TRUE/FALSE choices with their parameters, for the deal or for one
** collateral group. A later record of the same group and index reads the
** record again; what it leaves out keeps its earlier value, except the
** comparison, the first and last values, the net-rate override and the
** servicing fee, which every reading resets.
*/
#include <cstring>
#include <string>

#include "engine/records/cmobval.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

namespace {

enum { MATCH_WORD = 2 };
const char *const bool_list[] = {"LT", "LE", "GT", "GE", "EQ", "NE", nullptr};

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The next line of the record, which must be there. */
void next_line(CMO *cmop, int line)
{
    if (cm_rdrec_v3(cmop, 1, 3, nullptr) != 0)
        fatal(cmop, cmopars_fmt("Bond Value Information: line %d of 5 is missing", line));
}

int freq_per_year(CMO *cmop) { return pars_maybe_word(cmop, "DAILY") ? 366 : pars_freq_mos(cmop, 0); }

int addl_index(CMO *cmop, const char *name)
{
    STRV *&names = cmop->cmo_addl_bvinfo_names;
    if (!names) names = norvasys_strv_init(4, &cmop->cmo_sys);
    for (int i = 0; i < names->strv_n; ++i)
        if (strcmp(names->strv_v[i], name) == 0) return i + 1;
    norvasys_strv_add(names, norvasys_cpymalloc(name, &cmop->cmo_sys, nullptr), &cmop->cmo_sys);
    return names->strv_n;
}

void line1(CMO *cmop, BVINFO *b)
{
    b->bvi_line1 = pars_true_false(cmop);
    if (!pars_data_remains(cmop)) return;
    b->bvi_freq = freq_per_year(cmop);
    b->bvi_rate = pars_dbl(cmop);
    if (pars_maybe_word(cmop, "PLUS_FEE")) b->bvi_plus_fee = 1;
    if (!pars_data_remains(cmop)) return;
    b->bvi_compare = pars_ith_name_from_list2(cmop, bool_list, 0, 0, MATCH_WORD, -1);
    if (b->bvi_compare >= 0) b->bvi_compare_val = pars_dbl(cmop);
    b->bvi_first_val = pars_asis_dbl(cmop);
    if (!pars_data_remains(cmop) || pars_maybe_word(cmop, "ASIS")) b->bvi_netrate = -1.0;
    else if (pars_maybe_word(cmop, "GROSS")) b->bvi_netrate = -2.0;
    else b->bvi_netrate = pars_dbl(cmop);
    b->bvi_servfee = pars_asis_dbl(cmop);
    b->bvi_last_val = (int32_t)pars_asis_dbl(cmop);
    if (b->bvi_netrate == -2.0 && b->bvi_servfee != 0) fatal(cmop, "BVINFO: netrate override GROSS must use zero servfee");
}

} // namespace

double pars_asis_dbl(CMO *cmop)
{
    if (!pars_data_remains(cmop) || pars_maybe_word(cmop, "ASIS")) return -1.0;
    return pars_dbl(cmop);
}

void cm_pars_bval(CMO *cmop, const char *name)
{
    const int group = cm_pars_maybe_group(cmop);
    /* Group 0 is made with the deal's vectors; any other must be declared. */
    if (group != 0 && !cm_groupp(cmop, group)) cm_group_errdieno(cmop, group);
    int index = 0;
    if (name) {
        if (!cm_get_group_bvip(cmop, group, 0, 0)) {
            if (group > 0)
                fatal(cmop, cmopars_fmt("Bond Value Information must be defined before ADDL_BVINFO \"%s\" for group %d", name, group));
            fatal(cmop, cmopars_fmt("Bond Value Information must be defined before ADDL_BVINFO \"%s\"", name));
        }
        index = addl_index(cmop, name);
    }
    BVINFO *b = cm_get_group_bvip(cmop, group, index, 1);
    if (!b) {
        /* No group to hold the record (the group lookup's report may not
        ** stop a deal read below checking level 0): the record is refused. */
        fatal(cmop, cmopars_fmt("can't find GROUP# %d ", group));
        return;
    }
    cmop->cmo_bval_read = 1;
    b->bvi_compare = -1;
    b->bvi_last_val = -1;
    b->bvi_first_val = b->bvi_netrate = b->bvi_servfee = -1.0;

    next_line(cmop, 1);
    line1(cmop, b);
    next_line(cmop, 2);
    b->bvi_line2 = pars_true_false(cmop);
    if (b->bvi_line2) {
        b->bvi_line2 = 1;
        b->bvi_line2_second = pars_true_false(cmop);
    }
    next_line(cmop, 3);
    b->bvi_line3 = pars_true_false(cmop);
    if (pars_maybe_word(cmop, "BASIS")) b->bvi_basis = pars_dbl(cmop);
    next_line(cmop, 4);
    b->bvi_line4 = pars_true_false(cmop);
    if (pars_maybe_word(cmop, "EXPLICIT")) b->bvi_explicit = pars_dbl(cmop);
    pars_maybe_word(cmop, "PAY_DIFF");
    if (pars_maybe_word(cmop, "PAY_TO")) cmop->cmo_bval_pay_to = 1;
    if (pars_maybe_word(cmop, "POCKET")) cmop->cmo_bval_pocket = pars_dbl(cmop);
    next_line(cmop, 5);
    b->bvi_line5 = pars_true_false(cmop);
    if (pars_maybe_word(cmop, "AMORT_FACT")) {
        b->bvi_amort_fact = 1;
        b->bvi_amort_freq = freq_per_year(cmop);
        b->bvi_amort_val = pars_dbl(cmop);
    }
    if (b->bvi_line1 || b->bvi_line2 || b->bvi_line3 || b->bvi_line4 || b->bvi_line5) {
        cmop->cmo_bval_true[0] = cmop->cmo_bval_true[1] = 1;
        cmop->cmo_has_bv_tables = 1;
    }
}
