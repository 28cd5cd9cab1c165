/*
** How the deal itself treats losses: DEFINE RPL_METHOD, LPL_METHOD and
** FCP_METHOD fill the deal's loss-method record, DEFINE
** DEAL_DETERMINED_ASSUMPTIONS the list of assumptions that replace the
** host's recovery lag, loss severity and forbearance recovery for the
** deal. Also the release of every record of the deal-wide forms.
**
** Every keyword is matched as a whole word.
*/
#include <string>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/records/tranches/cmotranche.h"

// Turns the words of a loss-method statement into flags and codes on one LOSS_METHODS record that
// the three method parsers share and that the first of them to run creates. Each parser asks for
// keywords until the statement is used up, and a word's position in its list selects the field to
// set. The deal-determined parser works the same way but keeps a linked list with one entry per
// kind, found or appended by cm_get_cmoddap. The release routine at the end frees these records
// together with ledgers, phases, exchanges and payrule sections, and it needs the tranche list to
// be still in place.
const char *const rpl_method_keyword_list[] = {"NET_WITH_LPL",
                                               "TURBO_AMB",
                                               "TREAT_AS_NEG_LOSS",
                                               "TREAT_AS_PREPAY",
                                               "TREAT_AS_CASH",
                                               "WRITEUP_LOSS_BLOCKS_INCLUDING_PAIDDOWN",
                                               "WRITEUP_LOSS_BLOCKS",
                                               "TURBO_NON_PO",
                                               "TREAT_AS_SCHED",
                                               "TREAT_AS_INTEREST",
                                               "ALWAYS_REDUCE_LOSS_ACCUM",
                                               nullptr};
// Position 0 adds bit 2 to rpl_writeup and position 1 adds bit 4, so the order here is tied to the
// tests in cm_pars_define_rpl_method.
const char *const rpl_writeup_keyword_list[] = {"INC_PAIDDOWN", "UNLIMIT_COMBINE_CLASS", nullptr};
// The parser switches on bare positions 0 to 4, so a word inserted anywhere but at the end shifts
// the meaning of those behind it.
const char *const lpl_method_keyword_list[] = {"NET_WITH_RPL", "TURBO_AMB", "TREAT_AS_NEG_REC", "TREAT_AS_NEG_PREP",
                                               "TREAT_AS_NEG_PREP_AND_ADDL_LOSS", nullptr};
const char *const fcp_method_keyword_list[] = {"TREAT_AS_MISC_INTEREST", nullptr};
// The position found is stored as cmodda_kind and compared with the CMODDA_ constants, so list and
// constants must keep the same order.
const char *const deal_determ_cfassum_list[] = {"none", "RECOV_LAG", "LOSS_SEVERITY", "FORB_RECOV", nullptr};

namespace {

enum { MATCH_WORD = 2 };

// Names the positions in rpl_method_keyword_list one for one; a keyword added to the list needs
// its name at the same place here.
enum {
    RPL_NET_WITH_LPL, RPL_TURBO_AMB, RPL_NEG_LOSS, RPL_PREPAY, RPL_CASH, RPL_WRITEUP_INC_PAIDDOWN, RPL_WRITEUP,
    RPL_TURBO_NON_PO, RPL_SCHED, RPL_INTEREST, RPL_ALWAYS_REDUCE
};

// Creates the record on first use, so a null cmo_loss_methods means that no method statement has
// been parsed. Later statements add to the same record instead of starting afresh.
LOSS_METHODS *loss_methods(CMO *cmop)
{
    if (!cmop->cmo_loss_methods) cmop->cmo_loss_methods = cmopars_zalloc<LOSS_METHODS>(cmop);
    return cmop->cmo_loss_methods;
}

const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* A required word of list, as a whole word ("Not a valid keyword" otherwise). */
int required_word(CMO *cmop, const char *const *list) { return pars_ith_name_from_list2(cmop, list, 0, 1, MATCH_WORD, -1); }

} // namespace

void cm_pars_define_rpl_method(CMO *cmop)
{
    LOSS_METHODS *lmp = loss_methods(cmop);
    // Tested once, before any word is read, so it sees a treatment left by an earlier statement.
    // Within one statement a second TREAT_AS word simply replaces the first.
    if (lmp->rpl_treatment)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("For deal %.200s duplicated DEFINE RPL_METHOD TREAT_AS_X", dealname(cmop)).c_str());
    while (pars_data_remains(cmop)) {
        const int word = required_word(cmop, rpl_method_keyword_list);
        switch (word) {
        case RPL_NET_WITH_LPL: lmp->rpl_net_with_lpl = 1; break;
        case RPL_TURBO_AMB: lmp->rpl_turbo_amb = 1; break;
        case RPL_NEG_LOSS: lmp->rpl_treatment = 1; break;
        case RPL_PREPAY: lmp->rpl_treatment = 2; break;
        case RPL_CASH: lmp->rpl_treatment = 3; break;
        case RPL_SCHED: lmp->rpl_treatment = 4; break;
        case RPL_INTEREST: lmp->rpl_treatment = 5; break;
        case RPL_TURBO_NON_PO: lmp->rpl_turbo_non_po = 1; break;
        case RPL_ALWAYS_REDUCE: lmp->rpl_always_reduce_loss_accum = 1; break;
        // rpl_writeup is a bit set: 1 for the write-up itself, 2 for including paid-down blocks, 4
        // for UNLIMIT_COMBINE_CLASS. WRITEUP_LOSS_BLOCKS INC_PAIDDOWN gives 1 | 2 = 3, the same as
        // the single long keyword, and adding UNLIMIT_COMBINE_CLASS gives 7.
        case RPL_WRITEUP:
        case RPL_WRITEUP_INC_PAIDDOWN:
            if (word == RPL_WRITEUP) {
                lmp->rpl_writeup = 1;
            } else {
                lmp->rpl_writeup = 3;
                // Both spellings that include paid-down blocks must set this deal flag as well as
                // bit 2; the plain write-up leaves it alone.
                cmop->cmo_resurrect_by_rpl = 1;
            }
            /* The optional write-up words; the first other word is read
            ** again as a method word. */
            for (;;) {
                // Asked for as an optional word, unlike in required_word, so a word outside this
                // short list ends the loop without an error.
                const int opt = pars_ith_name_from_list2(cmop, rpl_writeup_keyword_list, 0, 0, MATCH_WORD, -1);
                if (opt == 0) {
                    lmp->rpl_writeup |= 2;
                    cmop->cmo_resurrect_by_rpl = 1;
                } else if (opt == 1) {
                    lmp->rpl_writeup |= 4;
                } else {
                    break;
                }
            }
            break;
        default: return;
        }
    }
}

void cm_pars_define_lpl_method(CMO *cmop)
{
    LOSS_METHODS *lmp = loss_methods(cmop);
    while (pars_data_remains(cmop)) {
        switch (required_word(cmop, lpl_method_keyword_list)) {
        case 0: lmp->lpl_net_with_rpl = 1; break;
        case 1: lmp->lpl_turbo_amb = 1; break;
        case 2: lmp->lpl_treatment = 1; break;
        case 3: lmp->lpl_treatment = 2; break;
        case 4: lmp->lpl_treatment = 3; break;
        default: return;
        }
    }
}

void cm_pars_define_fcp_method(CMO *cmop)
{
    LOSS_METHODS *lmp = loss_methods(cmop);
    while (pars_data_remains(cmop)) {
        // The list holds one word, so any result but 0 means nothing usable was read and the rest
        // of the statement is left.
        if (required_word(cmop, fcp_method_keyword_list) != 0) return;
        lmp->fcp_treat_as_misc_interest = 1;
    }
}

// Keeps at most one entry per kind, in order of first mention. With create 0 it is a pure lookup
// that returns null when the kind is absent.
CMODDA *cm_get_cmoddap(CMO *cmop, int kind, int create)
{
    // tailp points at the link, not at the entry, so after a full walk it is the address of the
    // null link to fill. An empty list needs no separate case.
    CMODDA **tailp = &cmop->cmo_deal_assumptions;
    for (; *tailp; tailp = &(*tailp)->cmodda_next)
        if ((*tailp)->cmodda_kind == kind) return *tailp;
    if (!create) return nullptr;
    CMODDA *dap = cmopars_zalloc<CMODDA>(cmop);
    dap->cmodda_kind = kind;
    *tailp = dap;
    return dap;
}

void cm_pars_define_deal_determined(CMO *cmop)
{
    while (pars_data_remains(cmop)) {
        const int kind = required_word(cmop, deal_determ_cfassum_list);
        if (kind < 0) return;
        // A kind given twice gets its existing entry back, so the later value overwrites the
        // earlier one.
        CMODDA *dap = cm_get_cmoddap(cmop, kind, 1);
        switch (kind) {
        case CMODDA_RECOV_LAG: dap->cmodda_lag = (int32_t)pars_longint(cmop); break;
        // A severity of 40 stores 40 in both severity fields and derives a forbearance recovery of
        // 1 - 40/100 = 0.6. AGGREGATE takes no number and stores 999, 100 and 0 instead.
        case CMODDA_LOSS_SEVERITY: {
            const bool aggregate = pars_maybe_len(cmop, "AGGREGATE");
            const double v = aggregate ? 0.0 : pars_dbl(cmop);
            dap->cmodda_value = aggregate ? 999.0 : v;
            dap->cmodda_severity[1] = aggregate ? 100.0 : v;
            /* A forbearance recovery given before keeps its own entry; this
            ** one then carries none. */
            if (!cm_get_cmoddap(cmop, CMODDA_FORB_RECOV, 0)) dap->cmodda_forb_recov[1] = aggregate ? 0.0 : 1.0 - v / 100.0;
            break;
        }
        case CMODDA_FORB_RECOV: {
            const double v = pars_dbl(cmop);
            dap->cmodda_value = v;
            dap->cmodda_forb_recov[1] = v;
            break;
        }
        // The word "none" lands here: its entry exists but carries no value, and no number is read
        // after it.
        default: break;
        }
    }
    cmop->cmo_has_deal_assumptions = 1;
    // The flag is repeated on the deal that cmo_where_is_matriarch points to, while the entries
    // themselves stay on this deal.
    if (cmop->cmo_where_is_matriarch) cmop->cmo_where_is_matriarch->cmo_has_deal_assumptions = 1;
}

/* ---- Release ---- */

void cm_free_deal_forms(CMO *cmop)
{
    NORVASYS *sysp = cmopars_sysp(cmop);
    cm_free_ledgers(cmop);
    cm_free_prepay_scripts(cmop);
    norvasys_free(cmop->cmo_loss_methods, sizeof(LOSS_METHODS), sysp, nullptr);
    cmop->cmo_loss_methods = nullptr;
    // The head moves on before the entry is freed, because the next link lies inside the memory
    // being released. The transfer and exchange loops below follow the same pattern.
    while (CMODDA *dap = cmop->cmo_deal_assumptions) {
        cmop->cmo_deal_assumptions = dap->cmodda_next;
        norvasys_free(dap, sizeof(CMODDA), sysp, nullptr);
    }
    for (int i = 0; cmop->cmo_phases && i < cmop->cmo_nphases; i++) {
        // A slot of the phase vector may be empty, and reading phase_name through it would fail.
        if (!cmop->cmo_phases[i]) continue;
        norvasys_free(cmop->cmo_phases[i]->phase_name, 0, sysp, nullptr);
        norvasys_free(cmop->cmo_phases[i], sizeof(PHASE), sysp, nullptr);
    }
    norvasys_free(cmop->cmo_phases, 0, sysp, nullptr);
    cmop->cmo_phases = nullptr;
    cmop->cmo_nphases = 0;
    while (PHASE_TRANSFER *ptp = cmop->cmo_phase_transfers) {
        cmop->cmo_phase_transfers = ptp->pt_next;
        // The expression goes first, since its only pointer used here is in the record freed next.
        if (ptp->pt_exprp) free_expr_unlink(ptp->pt_exprp);
        norvasys_free(ptp, sizeof(PHASE_TRANSFER), sysp, nullptr);
    }
    while (EXCHANGE *egp = cmop->cmo_exchanges) {
        cmop->cmo_exchanges = egp->eg_next;
        norvasys_free(egp, sizeof(EXCHANGE), sysp, nullptr);
    }
    // These vectors hang on the tranches, so this must run while cmo_first_trp still holds them;
    // cm_free_declared_tranches empties that list.
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next) {
        norvasys_free(trp->t_refi_dates, 0, sysp, nullptr);
        norvasys_free(trp->t_refi_roles, 0, sysp, nullptr);
        trp->t_refi_dates = nullptr;
        trp->t_refi_roles = nullptr;
        trp->t_n_refi = 0;
    }
    norvasys_free(cmop->cmo_last_payrules_section, 0, sysp, nullptr);
    norvasys_free(cmop->cmo_non_paymonth_section, 0, sysp, nullptr);
    cmop->cmo_last_payrules_section = cmop->cmo_non_paymonth_section = nullptr;
    // The section texts are freed before the vector that holds their pointers. Count and capacity
    // then go to zero together, so that neither describes the freed vector.
    for (int i = 0; cmop->cmo_obsolete_payrule_sections && i < cmop->cmo_n_obsolete_payrule_sections; i++)
        norvasys_free(cmop->cmo_obsolete_payrule_sections[i], 0, sysp, nullptr);
    norvasys_free(cmop->cmo_obsolete_payrule_sections, 0, sysp, nullptr);
    cmop->cmo_obsolete_payrule_sections = nullptr;
    cmop->cmo_n_obsolete_payrule_sections = cmop->cmo_obsolete_payrule_sections_cap = 0;
    cm_free_deal_amends(cmop);
}
