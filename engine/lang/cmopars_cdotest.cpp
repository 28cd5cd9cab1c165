/*
** CDO tests: ten built-in portfolio tests and the deal's own (DEFINE
** CDOTEST, one formula per group), each group with a slot per test number.
** A formula naming a test marks the group's slot used; the tests used are
** what the test calculation computes.
*/
#include <cstring>
#include <string>

#include "engine/records/tranches/cmocdotest_detail.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"

namespace {

// Gives each group an array of CDO test slots indexed by test number, and turns test references
// and DEFINE CDOTEST records into marks and formulas on those slots. cm_group_cdotestp makes the
// array on first need, with the built-in tests already named. A slot counts as defined once
// cdot_name is set, so cm_pars_define_cdotest must set the name before it calls
// cm_set_cdotest_ref, which stops on a nameless slot. Marking a slot used also raises the
// deal-wide flags and, for built-in tests, requests their loan data.
enum { N_BUILTIN = 10, MD_DIVERSITY = 0, MD_DIVERSITY_NP = 4 };

/* Loan data each built-in test needs, by test number. */
const char *const *builtin_loandata(int testno)
{
    static const char *const diversity[] = {"INDUSTRY_MOODY", "ISSUER_CODE", "COUNTRY", "TIER2FLAG", "ASSET_TYPE", nullptr};
    static const char *const md_rating[] = {"DEFAULT_FLAG", "ADJ_RATING_MOODY", nullptr};
    static const char *const sp_rec[] = {"DEFAULT_FLAG", "PRIORITY", nullptr};
    static const char *const none[] = {nullptr};
    static const char *const md_rating_np[] = {"ADJ_RATING_MOODY", nullptr};
    static const char *const sp_rec_np[] = {"PRIORITY", nullptr};
    static const char *const ft_rating[] = {"DEFAULT_FLAG", "RATING_FITCH", nullptr};
    static const char *const ft_rating_np[] = {"RATING_FITCH", nullptr};
    // The position is the test number. Test 4 shares the list of test 0, while 5, 6 and 9 are the
    // lists of 1, 2 and 8 without DEFAULT_FLAG.
    static const char *const *const table[N_BUILTIN] = {diversity, md_rating,    sp_rec,   none,      diversity,
                                                        md_rating_np, sp_rec_np, none,  ft_rating, ft_rating_np};
    // The index is not checked here: cm_set_cdotest_ref calls this for numbers below N_BUILTIN,
    // after negatives have been turned away.
    return table[testno];
}

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

// Returns a slot to the undefined state but leaves the name's text alone, since cdot_name points
// into the deal's name table or the built-in list.
void clear_slot(CMO *cmop, CDOTEST_SLOT *slotp)
{
    if (slotp->cdot_formula) free_expr_unlink(slotp->cdot_formula);
    norvasys_free(slotp->cdot_extra, 0, &cmop->cmo_sys, nullptr);
    cm_free_cdotest_detail(cmop, slotp);
    memset(slotp, 0, sizeof *slotp);
    slotp->cdot_no = -1;
}

} // namespace

CDOTEST_SLOT *cm_group_cdotestp(CMO *cmop, GROUP *groupp, int testno, int require_used, int create)
{
    if (!groupp || testno < 0 || testno >= CMO_MAX_CDOTEST_KINDS) return nullptr;
    if (!groupp->group_cdotests) {
        if (!create) return nullptr;
        // Just the number and name are filled in below, so the memory has to come back zeroed:
        // cdot_used and cdot_formula are read later without being set first.
        auto *v = (CDOTEST_SLOT *)norvasys_sizemalloc_exact(CMO_MAX_CDOTEST_KINDS * (int64_t)sizeof(CDOTEST_SLOT),
                                                            &cmop->cmo_sys, nullptr);
        /* the built-in tests stand defined for every group */
        for (int i = 0; i < CMO_MAX_CDOTEST_KINDS; i++) {
            v[i].cdot_no = i < N_BUILTIN ? i : -1;
            v[i].cdot_name = i < N_BUILTIN ? lcl_cdotest_name_list[i] : nullptr;
        }
        groupp->group_cdotests = v;
    }
    CDOTEST_SLOT *slotp = &groupp->group_cdotests[testno];
    if (require_used && !slotp->cdot_used) return nullptr;
    return slotp;
}

void cm_set_cdotest_ref(CMO *cmop, GROUP *groupp, int testno)
{
    CDOTEST_SLOT *slotp = cm_group_cdotestp(cmop, groupp, testno, 0, 1);
    if (!slotp) return;
    if (!slotp->cdot_name) {
        const char *name = testno < cmop->cmo_ncdotest_names ? cmop->cmo_cdotest_names[testno] : "";
        fatal(cmop, cmopars_fmt("CDOTEST \"%s\" for group %d not defined yet.", name, groupp->group_no));
    }
    // A repeated reference stops here, so the flags and loan data requests are made once per group
    // slot.
    if (slotp->cdot_used) return;
    // When test 0 has flag 2, using test 4 also marks test 0 used in the same group. The recursion
    // is one level deep, because test 0 does not meet this condition.
    if (testno == MD_DIVERSITY_NP && cmop->cmo_cdotest_flags[MD_DIVERSITY] == 2)
        cm_set_cdotest_ref(cmop, groupp, MD_DIVERSITY);
    slotp->cdot_used = 1;
    cmop->cmo_uses_cdotests = 1;
    // Raises 0 to 1 but leaves other values alone, so a flag of 2 survives the reference.
    if (cmop->cmo_cdotest_flags[testno] == 0) cmop->cmo_cdotest_flags[testno] = 1;
    if (testno < N_BUILTIN)
        for (const char *const *p = builtin_loandata(testno); *p; p++) cmo_add_req_loandata(cmop, *p, 2);
}

void cm_free_group_cdotests(CMO *cmop, GROUP *groupp)
{
    if (!groupp->group_cdotests) return;
    for (int i = 0; i < CMO_MAX_CDOTEST_KINDS; i++) clear_slot(cmop, &groupp->group_cdotests[i]);
    norvasys_free(groupp->group_cdotests, 0, &cmop->cmo_sys, nullptr);
    groupp->group_cdotests = nullptr;
}

void cm_pars_define_cdotest(CMO *cmop)
{
    cmopars_skip_space(cmop);
    char *name = pars_string2(cmop, '"');
    int testno = -1;
    for (int i = 0; i < cmop->cmo_ncdotest_names; i++)
        if (strcmp(cmop->cmo_cdotest_names[i], name) == 0) testno = i;
    if (testno >= 0) {
        norvasys_free(name, 0, &cmop->cmo_sys, nullptr);
    } else {
        if (cmop->cmo_ncdotest_names >= CMO_MAX_CDOTEST_KINDS) {
            norvasys_free(name, 0, &cmop->cmo_sys, nullptr);
            fatal(cmop, cmopars_fmt("too many CDOTEST defined, CDOTEST_MAX_N_TYPES (%d) exceeded.", CMO_MAX_CDOTEST_KINDS));
        }
        // The number belongs to the deal and the slot to the group: the same name defined for a
        // second group finds this number again and fills that group's own slot.
        testno = cmop->cmo_ncdotest_names++;
        cmop->cmo_cdotest_names[testno] = name; /* the deal's own copy */
    }
    const int g = cm_pars_maybe_group(cmop);
    GROUP *groupp = g >= 0 && g <= cmop->cmo_max_groupno && cmop->cmo_vgroupp ? cmop->cmo_vgroupp[g] : nullptr;
    if (!groupp) {
        cm_group_errdieno(cmop, g);
        return;
    }
    CDOTEST_SLOT *slotp = cm_group_cdotestp(cmop, groupp, testno, 0, 1);
    // Built-in slots are named from the start, so a definition that lands on a number below
    // N_BUILTIN is also reported here.
    if (slotp->cdot_name) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("CDOTEST \"%s\" for group %d already defined", cmop->cmo_cdotest_names[testno], g)
                                  .c_str());
        // If parsing goes on after the error, the later definition replaces the earlier one,
        // including its formula and used mark.
        clear_slot(cmop, slotp);
    }
    slotp->cdot_no = testno;
    slotp->cdot_name = cmop->cmo_cdotest_names[testno];
    cm_set_cdotest_ref(cmop, groupp, testno);
    pars_exact_char(cmop, '=');
    slotp->cdot_formula = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
}
