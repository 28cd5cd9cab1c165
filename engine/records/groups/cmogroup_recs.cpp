/*
** The short records that attach collateral settings to one group (group 0
** when none is named): MASTER_SERVICE_FEE and TRUSTEE_FEE, the loss limits
** of SPECIAL_HAZARD, BANKRUPTCY and FRAUD TERMINATION, DELINQUENCY_LOSS,
** GRP_LOANSTAT tables, the parts of INTEREST_SHORTFALL and EXCESS INTEREST;
** the deep copy of a group loan-status block and the release of all of it.
*/
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup.h"
#include "engine/load/cmoinfo.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"

// Parses the group-level records from the deal's shared text cursor straight into fields of the
// GROUP they name, so the reads must happen in the order the words stand in the record. Keywords
// are looked up in the lists below, and a word's position becomes the switch case, array slot or
// stored code; reordering a list changes what is stored. Formulas, loan-status blocks and
// shortfall records hang from the group, which owns them: the parsers free a formula before
// replacing it, and cm_free_group_record_fields releases everything at the end.
const char *const hazbankfraud_list[] = {"WHEN", "LIMIT", "NO_LIMIT", "ACCUM", nullptr};
const char *const delinq_list[] = {"ACCUM_LIQUIDATE", "ACCUM_DEFAULT", "ACCUM", "DELINQ_HIST", "PMTDUE_HIST", nullptr};
// The position is the index into group_loanstat: CURRENT is slot 0, 3MON slot 3, 12MON slot 12, so
// that array needs thirteen slots.
const char *const glstat_mon_back_list[] = {"CURRENT", "1MON", "2MON", "3MON", "4MON", "5MON", "6MON",
                                            "7MON",    "8MON", "9MON", "10MON", "11MON", "12MON", nullptr};
// Positions are compared with the GIS_ constants and stored in gis_comp, so both must stay in
// step.
const char *const intshort1_list[] = {"NO_COMPENSATE", "COMPENSATE", "ALL_COMPENSATE", nullptr};
const char *const intshort2_list[] = {"SUBORDINATED", "PRO_RATA", nullptr};
const char *const excessint_list[] = {"NONE",
                                      "NET_MINUS_VAL",
                                      "NET_MINUS_MARGIN_MINUS_VAL",
                                      "NET_MINUS_MARGIN_PLUS_VAL",
                                      "GROSS_MINUS_VAL",
                                      "GROSS_MINUS_MARGIN_MINUS_VAL",
                                      "GROSS_MINUS_MARGIN_PLUS_VAL",
                                      nullptr};

namespace {

enum { MATCH_PREFIX_TOKEN = 1 };
// NO_LIMIT is kept as this number in the same field as a real limit; no separate flag is set.
constexpr double kNoLimit = 1e29;

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }
const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* An optional "GROUP" and a group reference; group 0 without. */
GROUP *group_after_word(CMO *cmop)
{
    // The group reference is read only once the word GROUP has been consumed; otherwise the text
    // is left for the caller's next read.
    const int g = pars_maybe_word(cmop, "GROUP") ? cm_pars_group(cmop) : 0;
    return cm_groupp_or_die(cmop, g);
}

// Takes the handle by reference and clears it, so the owner can be parsed into or released again
// without freeing the same formula twice.
void free_expr(EXPR &exprp)
{
    if (exprp) free_expr_unlink(exprp);
    exprp = nullptr;
}

EXPR read_formula(CMO *cmop) { return cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1); }

} // namespace

// Returns the ADDL_AMT formula just read, or null when there is none. The group keeps ownership,
// so the caller must not free the result.
EXPR cm_pars_fees(CMO *cmop, int master)
{
    GROUP *gp = group_after_word(cmop);
    if (!gp) return nullptr;
    // Bound by reference so that one body serves both fees. A repeated fee is reported only at
    // error levels above 11; below that the later rate simply replaces the earlier one.
    unsigned char &has = master ? gp->group_has_master_serv_fee : gp->group_has_trustee_fee;
    if (has && cmopars_errlevel(cmop) > 11)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt(master ? "For deal %.200s duplicated MASTER_SERVICE_FEE for the same group"
                                                 : "For deal %.200s duplicated TRUSTEE_FEE for the same group",
                                          dealname(cmop))
                                  .c_str());
    has = 1;
    (master ? gp->group_master_serv_fee : gp->group_trustee_fee) = pars_dbl(cmop);
    if (!pars_maybe_word(cmop, "ADDL_AMT")) return nullptr;
    EXPR &addl = master ? gp->group_master_serv_addl : gp->group_trustee_addl;
    free_expr(addl);
    addl = read_formula(cmop);
    return addl;
}

// loss_type is 1 for hazard, 2 for bankruptcy, 3 for fraud. Anything else must be stopped here
// because it indexes the tables below.
void pars_hazbankfraud(CMO *cmop, int loss_type)
{
    if (loss_type < 1 || loss_type > 3) {
        fatal(cmop, "PARS_HAZBANKFRAUD: Bad loss_type");
        return;
    }
    GROUP *gp = group_after_word(cmop);
    if (!gp) return;
    // This table and the three after it share one order. With loss_type 2, k is 1 and selects
    // BANKRUPT_LOSS_ACCUM and the group_bankrupt_ fields.
    static const char *const names[] = {"HAZARD_LOSS_ACCUM", "BANKRUPT_LOSS_ACCUM", "FRAUD_LOSS_ACCUM"};
    double *limits[] = {&gp->group_hazard_limit, &gp->group_bankrupt_limit, &gp->group_fraud_limit};
    double *accums[] = {&gp->group_hazard_accum, &gp->group_bankrupt_accum, &gp->group_fraud_accum};
    EXPR *whens[] = {&gp->group_hazard_when, &gp->group_bankrupt_when, &gp->group_fraud_when};
    const int k = loss_type - 1;
    switch (pars_ith_name_from_list2(cmop, hazbankfraud_list, 0, 1, MATCH_PREFIX_TOKEN, -1)) {
    // A condition that merely compares the loss's own accumulator with a threshold is reduced to a
    // limit: HAZARD_LOSS_ACCUM > 5000 stores 5000 and leaves no formula. Any other condition is
    // kept as a formula with limit 0.0. The old formula goes first, so it cannot outlive a switch
    // to the plain limit.
    case 0: { /* WHEN */
        free_expr(*whens[k]);
        char *start = cmopars_skip_space(cmop);
        const size_t n = strlen(names[k]);
        if (strncmp(start, names[k], n) == 0) {
            // Looks ahead through p alone; the cursor moves only once an operator is found, so a
            // name that merely starts alike still reaches the formula reader whole.
            char *p = start + n;
            while (*p == ' ') p++;
            // Both operators store the same limit; ge only decides whether one or two characters
            // are skipped.
            const bool ge = strncmp(p, ">=", 2) == 0;
            if (ge || *p == '>') {
                cmopars_cursor(cmop) = p + (ge ? 2 : 1);
                char *number = cmopars_skip_space(cmop);
                *limits[k] = pars_dbl(cmop);
                // For "> 1000 * 2" the first read gives 1000 and leaves "* 2"; the cursor then
                // returns to the 1000 and the whole text evaluates to 2000.
                if (pars_data_remains(cmop)) {
                    /* More than a number: the text from it is a constant
                    ** formula, evaluated now. */
                    cmopars_cursor(cmop) = number;
                    *limits[k] = cm_pars_eval_free_expr(cmop);
                }
                return;
            }
        }
        cmopars_cursor(cmop) = start;
        *whens[k] = read_formula(cmop);
        *limits[k] = 0.0;
        return;
    }
    case 1: /* LIMIT */
        *limits[k] = pars_maybe_word(cmop, "NO_LIMIT") ? kNoLimit : pars_dbl(cmop);
        return;
    case 2: *limits[k] = kNoLimit; return;
    case 3: *accums[k] = pars_dbl(cmop); return;
    default: return;
    }
}

void pars_delinq(CMO *cmop)
{
    GROUP *gp = group_after_word(cmop);
    if (!gp) return;
    const int kw = pars_ith_name_from_list2(cmop, delinq_list, 0, 1, MATCH_PREFIX_TOKEN, -1);
    switch (kw) {
    case 0:
    case 1: {
        // Read before the update test, so the cursor passes the number even when the value is
        // dropped.
        const double v = pars_dbl(cmop);
        /* Taken only from the deal's latest update file. */
        if (cmopars_reading_latest_update(cmop))
            (kw == 0 ? gp->group_delinq_accum_liquidate : gp->group_delinq_accum_default) = v;
        return;
    }
    case 2: gp->group_delinq_accum = pars_dbl(cmop); return;
    case 3:
    case 4: {
        // Collected locally first, so the group's history changes only after all twelve values are
        // read. The copy takes its size from this array, so both group arrays must hold twelve
        // doubles.
        double hist[12];
        for (double &v : hist) v = pars_dbl(cmop);
        memcpy(kw == 3 ? gp->group_delinq_hist : gp->group_pmtdue_hist, hist, sizeof hist);
        return;
    }
    default: return;
    }
}

void cm_pars_grouplstat(CMO *cmop)
{
    GROUP *gp = cm_groupp_or_die(cmop, cm_pars_maybe_group(cmop));
    if (!gp) return;
    const int slot = pars_ith_name_from_list2(cmop, glstat_mon_back_list, 0, 1, MATCH_PREFIX_TOKEN, -1);
    if (slot < 0) return;
    GROUP_LOANSTAT *&glp = gp->group_loanstat[slot];
    // A later record for the same slot writes into the existing block: plain entries are
    // overwritten, DELINQ entries are added to the list.
    if (!glp) glp = cmopars_zalloc<GROUP_LOANSTAT>(cmop);
    // Six fields per entry unless a bracketed count precedes them, such as [4].
    int nfields = 6;
    if (pars_maybe_char(cmop, '[')) {
        nfields = (int)pars_longint(cmop);
        pars_exact_char(cmop, ']');
    }
    if (!pars_maybe_word(cmop, "DELINQ")) {
        for (LOANSTAT_SLOT &entry : glp->gls_entries) cm_read_loanstat_fields(cmop, &entry, nfields);
        return;
    }
    // Entries run to the end of the record, each a number followed by nfields fields. With [2],
    // "30 a b 60 c d" gives two nodes, 30 and 60, in that order.
    while (pars_data_remains(cmop)) {
        GLS_DELINQ *dp = cmopars_zalloc<GLS_DELINQ>(cmop);
        cmopars_append(&glp->gls_delinq_list, dp, &GLS_DELINQ::gd_next);
        dp->gd_number = (int32_t)pars_longint(cmop);
        cm_read_loanstat_fields(cmop, &dp->gd_entry, nfields);
    }
}

// part selects one of four shortfall records and is also stored as gis_kind; a value outside 0 to
// 3 is ignored without reading anything.
void cm_pars_group_intshort(CMO *cmop, int groupno, int part)
{
    GROUP *gp = cm_groupp_or_die(cmop, groupno);
    if (!gp || part < 0 || part > 3) return;
    GROUP_INTSHORT *&isp = gp->group_intshort[part];
    if (!isp) {
        isp = cmopars_zalloc<GROUP_INTSHORT>(cmop);
        isp->gis_kind = part;
    }
    // comp keeps the keyword as written, while gis_comp may be narrowed below to MASTER_SERV, PCT
    // or AMOUNT; the later tests need the original.
    const int comp = pars_ith_name_from_list2(cmop, intshort1_list, 0, 0, MATCH_PREFIX_TOKEN, -1);
    isp->gis_comp = (signed char)comp;
    bool master = false;
    if (pars_maybe_word(cmop, "MASTER_SERV")) {
        if (comp != GIS_COMPENSATE) fatal(cmop, "MASTER_SERVICING only with COMPENSATE");
        // The master servicing fee must already be defined when this record is read, so record
        // order in the deal matters.
        if (!cmop->cmo_has_master_service_fee) fatal(cmop, "MASTER_SERVICING_FEE not yet defined");
        isp->gis_comp = GIS_MASTER_SERV;
        master = true;
    } else if (pars_maybe_word(cmop, "PCT")) {
        if (comp != GIS_COMPENSATE) fatal(cmop, "PCT only with COMPENSATE");
        isp->gis_comp = GIS_PCT;
        isp->gis_pct = pars_dbl(cmop);
    } else if (pars_maybe_word(cmop, "AMOUNT")) {
        if (comp != GIS_COMPENSATE) fatal(cmop, "AMOUNT only with COMPENSATE");
        isp->gis_comp = GIS_AMOUNT;
        free_expr(isp->gis_amount_expr);
        isp->gis_amount_expr = read_formula(cmop);
        cm_pars_end_expr(cmop);
    }
    // Plain ALL_COMPENSATE implies PRO_RATA and reads no further keyword. Otherwise the lookup
    // gets 0, not -1, as its last argument: the result goes untested into an unsigned byte, where
    // -1 would become 255.
    if (comp == GIS_ALL_COMPENSATE && !master)
        isp->gis_sub = 1; /* PRO_RATA */
    else
        isp->gis_sub = (unsigned char)pars_ith_name_from_list2(cmop, intshort2_list, 0, 1, MATCH_PREFIX_TOKEN, 0);
    // Both words are accepted and skipped; neither changes what is stored.
    pars_maybe_word(cmop, "NO_ACCUM");
    pars_maybe_word(cmop, "ACCUM");
    if (pars_maybe_word(cmop, "COMPOUND") && cmopars_errlevel(cmop) > 0)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "Old syntax, don't use COMPOUND");
}

void cm_pars_excessint(CMO *cmop)
{
    cmop->cmo_record_flags |= 0x10;
    int type = pars_ith_name_from_list2(cmop, excessint_list, 0, 0, MATCH_PREFIX_TOKEN, -1);
    if (type < 0) type = 1; /* NET_MINUS_VAL */
    const bool wt = pars_maybe_word(cmop, "WT_BY_CURBAL");
    const double v = pars_dbl(cmop);
    // The group comes last in the record, so type, weighting and value wait in locals until it is
    // known.
    GROUP *gp = cm_groupp_or_die(cmop, cm_pars_maybe_group(cmop));
    if (!gp) return;
    gp->group_excessint_type = (unsigned char)type;
    gp->group_excessint_wt_by_curbal = wt ? 1 : 0;
    gp->group_excessint_val = v;
}

// Makes an independent copy, sharing no vector or list node with the source, so each can be
// released alone. *destpp is overwritten without being freed. gp supplies the vector length and
// must describe the source's vectors; with a null gp, no vector values are copied.
void cm_grp_loanstat_cpy(CMO *cmop, GROUP *gp, GROUP_LOANSTAT **destpp, const GROUP_LOANSTAT *srcp)
{
    if (!srcp) {
        *destpp = nullptr;
        return;
    }
    GROUP_LOANSTAT *dp = cmopars_zalloc<GROUP_LOANSTAT>(cmop);
    memcpy(dp->gls_entries, srcp->gls_entries, sizeof dp->gls_entries);
    dp->gls_derived = srcp->gls_derived;
    dp->gls_net_loss[0] = srcp->gls_net_loss[0];
    dp->gls_net_loss[1] = srcp->gls_net_loss[1];
    dp->gls_pct = srcp->gls_pct;
    *destpp = dp;
    if (srcp->gls_vects) {
        dp->gls_vects = (double **)norvasys_sizemalloc_exact(GLS_N_STATUSES * (int64_t)sizeof(double *), sysp(cmop), nullptr);
        const int n = gp ? gp->group_nvect : 0;
        for (int i = 0; i < GLS_N_STATUSES; i++) {
            if (!srcp->gls_vects[i]) continue;
            // Two entries more than are copied: with group_nvect 360, room for 362 and 360 values
            // taken over.
            dp->gls_vects[i] = (double *)norvasys_sizemalloc_exact((int64_t)(n + 2) * (int64_t)sizeof(double), sysp(cmop), nullptr);
            if (n > 0) memcpy(dp->gls_vects[i], srcp->gls_vects[i], (size_t)n * sizeof(double));
        }
    }
    for (const GLS_DELINQ *sp = srcp->gls_delinq_list; sp; sp = sp->gd_next) {
        GLS_DELINQ *np = cmopars_zalloc<GLS_DELINQ>(cmop);
        np->gd_number = sp->gd_number;
        np->gd_entry = sp->gd_entry;
        cmopars_append(&dp->gls_delinq_list, np, &GLS_DELINQ::gd_next);
    }
}

// Does nothing for an empty slot and clears the pointer after a release, so repeated calls are
// harmless.
void cm_free_group_loanstat(CMO *cmop, GROUP_LOANSTAT **glpp)
{
    GROUP_LOANSTAT *glp = *glpp;
    if (!glp) return;
    if (glp->gls_vects) {
        for (int i = 0; i < GLS_N_STATUSES; i++) norvasys_free(glp->gls_vects[i], 0, sysp(cmop), nullptr);
        norvasys_free(glp->gls_vects, 0, sysp(cmop), nullptr);
    }
    while (GLS_DELINQ *dp = glp->gls_delinq_list) {
        // The head advances before the node is freed, since the link lies inside the node.
        glp->gls_delinq_list = dp->gd_next;
        norvasys_free(dp, sizeof(GLS_DELINQ), sysp(cmop), nullptr);
    }
    norvasys_free(glp, sizeof(GROUP_LOANSTAT), sysp(cmop), nullptr);
    *glpp = nullptr;
}

// Releases what hangs from the group, not the group itself. Empty fields are skipped and released
// pointers cleared, so it also suits a partly filled group or a second call.
void cm_free_group_record_fields(CMO *cmop, GROUP *gp)
{
    free_expr(gp->group_master_serv_addl);
    free_expr(gp->group_trustee_addl);
    free_expr(gp->group_hazard_when);
    free_expr(gp->group_bankrupt_when);
    free_expr(gp->group_fraud_when);
    for (GROUP_LOANSTAT *&glp : gp->group_loanstat) cm_free_group_loanstat(cmop, &glp);
    for (GROUP_LOANSTAT *&glp : gp->group_cdu_loanstat) cm_free_group_loanstat(cmop, &glp);
    for (double *&v : gp->group_vdelinq_status)
        if (v) norvasys_free(v, 0, sysp(cmop), nullptr), v = nullptr;
    for (double *&v : gp->group_vpmt_delinq)
        if (v) norvasys_free(v, 0, sysp(cmop), nullptr), v = nullptr;
    for (GROUP_INTSHORT *&isp : gp->group_intshort) {
        if (!isp) continue;
        // The formula and vector go before the record, which holds the only pointers to them used
        // here.
        free_expr(isp->gis_amount_expr);
        if (isp->gis_vshort) norvasys_free(isp->gis_vshort, (int64_t)isp->gis_nvshort * (int64_t)sizeof(double), sysp(cmop), nullptr);
        norvasys_free(isp, sizeof(GROUP_INTSHORT), sysp(cmop), nullptr);
        isp = nullptr;
    }
}
