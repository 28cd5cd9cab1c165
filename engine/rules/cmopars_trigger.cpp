/*
** Declarations of triggers, credit enhancements and optional redemptions
** by name (DEFINE TRIGGER, CREDIT_ENHANCEMENT, OPTIONAL_REDEMPTION), the
** look-ups of the three by name, the credit vectors and the reader of a
** credit reference in function arguments.
**
** A declared item carries a mark that its own record replaces: a trigger
** type 99, a credit kind 'c', a redemption subtype -1.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmotrigger.h"
#include "engine/runtime/cmoutil.h"

namespace {

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }


/* The name list of the three declarations: quoted names separated by
** "+", "," or "&"; text left behind it is reported at SERIOUS. */
template <class Fn>
void read_name_list(CMO *cmop, const char *quote_msg, const char *unexpected_fmt, Fn per_name)
{
    // The body runs before the separator is tested, so at least one name is needed and a separator
    // must be followed by a further quoted name: "A","B" calls per_name twice, while "A", with
    // nothing behind it ends in quote_msg. A return inside per_name ends only that name; the list
    // goes on with the next.
    do {
        if (!pars_peek_char(cmop, '"')) {
            fatal(cmop, quote_msg);
            return;
        }
        char field[CMO_NAME_FIELD_SIZE] = {0};
        cm_pars_Xtrname(cmop, field);
        per_name(field);
    } while (pars_block_separator(cmop));
    if (pars_data_remains(cmop))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt(unexpected_fmt, cmopars_cursor(cmop)).c_str());
}

// NA in trigval_orig doubles as "not set yet": the TRIGGER record tests for it to notice a second
// ORIG_ value.
void init_value(TRIG_VALUE *vp) { vp->trigval_orig = vp->trigval_cur = vp->trigval_start = CMO_VALUE_NA; }

void reset_value(TRIG_VALUE *vp)
{
    // A current value of 1.25 becomes NR, while one that was NA stays NA. The original and
    // starting values are left alone.
    if (vp->trigval_cur != CMO_VALUE_NA) vp->trigval_cur = CMO_VALUE_NR;
}

} // namespace

/* ---- Triggers ---- */

TRIGGER *cm_trigname_p(CMO *cmop, const char *name)
{
    if (!name) return nullptr;
    // The trig_name test is needed because the TRIGGER record links a new trigger into this list
    // before its name is copied.
    for (TRIGGER *trigp = cmop->cmo_first_trigp; trigp; trigp = trigp->trig_next)
        if (trigp->trig_name && strcmp(trigp->trig_name, name) == 0) return trigp;
    return nullptr;
}

void cm_init_trigger(CMO *, TRIGGER *trigp, int mode)
{
    if (!trigp) return;
    TRIG_VALUE *groups[] = {&trigp->trig_testval, &trigp->trig_targetval, &trigp->trig_trigval};
    for (TRIG_VALUE *vp : groups) {
        if (mode == 0)
            init_value(vp);
        else
            reset_value(vp);
    }
    // Mode 0 is for a trigger just made; it sets the three values to NA and leaves the MISCVAL
    // list untouched. Other modes go on to the list.
    if (mode == 0) return;
    /* An update reports the MISCVALs afresh: until it does they are not
    ** available, their recent history as well. */
    for (TRIGMISCVAL *mvp = (TRIGMISCVAL *)trigp->trig_miscvals; mvp; mvp = mvp->tmv_next) {
        // Only the current value and the history are cleared; tmv_start, tmv_orig and the formula
        // stay.
        mvp->tmv_val = CMO_VALUE_NA;
        if (mvp->tmv_history)
            for (int i = 0; i < TRIG_MISCVAL_HISTORY_SET; i++) mvp->tmv_history[i] = CMO_VALUE_NA;
    }
}

void cm_pars_define_trigger(CMO *cmop)
{
    read_name_list(cmop, "TRIGGER name with quote expected", "Unexpected info after define TRIGGER statement - %.200s",
                   [&](const char *field) {
                       const char *name = cm_longname(field);
                       // A repeated name leaves the earlier trigger as it is and takes no new
                       // number.
                       if (TRIGGER *oldp = cm_trigname_p(cmop, name)) {
                           cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                                 cmopars_fmt("Trigger defined more than once - %s", oldp->trig_name).c_str());
                           return;
                       }
                       TRIGGER *trigp = cmopars_zalloc<TRIGGER>(cmop);
                       // The trigger owns a copy of the full name, so cm_trigname_p can compare it
                       // directly. Credits and redemptions store the field form instead, and go
                       // through cm_longname.
                       trigp->trig_name = norvasys_cpymalloc(name, cmopars_sysp(cmop), nullptr);
                       cmopars_append(&cmop->cmo_first_trigp, trigp, &TRIGGER::trig_next);
                       // Numbers start at 1 and follow list order. The TRIGGER record takes its
                       // numbers from the same counter, so declared and undeclared triggers share
                       // one sequence.
                       trigp->trig_no = ++cmop->cmo_ntriggers;
                       cm_init_trigger(cmop, trigp, 0);
                       // cm_init_trigger does not touch the type, so the mark is set here. With it
                       // the first base record of this name is accepted without a "defined
                       // multiple times" report.
                       trigp->trig_type = TRIG_TYPE_DECLARED;
                   });
}

/* ---- Credit enhancements ---- */

void cm_chk_malloc_cmo_credit_vectors(CMO *cmop)
{
    // Makes room for one more credit, so it must run before the new credit takes its number. With
    // 10 slots allocated and 9 credits in use nothing happens; with 10 in use the vectors grow to
    // 20.
    if (cmop->cmo_ncredits + 1 <= cmop->cmo_ncredits_alloc) return;
    const int64_t old_n = cmop->cmo_ncredits_alloc;
    const int64_t new_n = old_n + 10;
    NORVASYS *sysp = cmopars_sysp(cmop);
    cmop->cmo_vcredp = (CREDIT_ENHANCEMENT **)norvasys_realloc(cmop->cmo_vcredp, old_n * (int64_t)sizeof(void *),
                                                                new_n * (int64_t)sizeof(void *), sysp, nullptr);
    cmop->cmo_vcredit_draws = (double *)norvasys_realloc(cmop->cmo_vcredit_draws, old_n * (int64_t)sizeof(double),
                                                         new_n * (int64_t)sizeof(double), sysp, nullptr);
    cmop->cmo_vcredit_balances = (double *)norvasys_realloc(
        cmop->cmo_vcredit_balances, old_n * (int64_t)sizeof(double), new_n * (int64_t)sizeof(double), sysp, nullptr);
    // Only the added tail is cleared, since the slots below old_n hold live credits, draws and
    // balances.
    for (int64_t i = old_n; i < new_n; i++) {
        cmop->cmo_vcredp[i] = nullptr;
        cmop->cmo_vcredit_draws[i] = 0.0;
        cmop->cmo_vcredit_balances[i] = 0.0;
    }
    // The count is raised last, after all three vectors have grown, because it stands for the size
    // of each of them.
    cmop->cmo_ncredits_alloc = (int32_t)new_n;
}

void cm_pars_define_ece(CMO *cmop)
{
    read_name_list(cmop, "Credit Enhancement name with quote expected",
                   "Unexpected info after define Credit Enhancement statement - %.200s", [&](const char *field) {
                       if (get_credit_credp_choice(cmop, cm_longname(field))) {
                           cmopars_graded_errdie(
                               cmop, CM_ERRLEVEL_SERIOUS,
                               cmopars_fmt("Credit Enhancement defined more than once - %s", cm_longname(field)).c_str());
                           return;
                       }
                       CREDIT_ENHANCEMENT *credp = cmopars_zalloc<CREDIT_ENHANCEMENT>(cmop);
                       cm_trname_cpy(cmop, credp->cred_name, field, 1);
                       cm_chk_malloc_cmo_credit_vectors(cmop);
                       // cred_no counts from 0 and is the index into cmo_vcredp and its two
                       // companion vectors, unlike trigger and redemption numbers, which start at
                       // 1.
                       credp->cred_no = cmop->cmo_ncredits++;
                       credp->cred_kind = 'c';
                       cmop->cmo_vcredp[credp->cred_no] = credp;
                   });
}

// Reads a credit as a number or a name and returns it counted from 1. A number is handed back as
// written; a name must have been declared earlier in the deal text.
int cm_pars_creditno(CMO *cmop)
{
    const char *p = cmopars_skip_space(cmop);
    if (isdigit((unsigned char)*p)) return (int)pars_longint(cmop);
    char field[CMO_NAME_FIELD_SIZE] = {0};
    cm_pars_Xtrname(cmop, field);
    CREDIT_ENHANCEMENT *credp = get_credit_credp_choice(cmop, cm_longname(field));
    if (!credp) {
        fatal(cmop, cmopars_fmt("Credit enhancement: %s not yet declared", cm_longname(field)));
        return 0;
    }
    // The first declared credit has cred_no 0 and is returned as 1, which leaves 0 free for the
    // failure case above.
    return credp->cred_no + 1;
}

/* ---- Optional redemptions ---- */

OPTREDEEM *cm_name_to_optrp(CMO *cmop, const char *name)
{
    if (!name) return nullptr;
    // optr_name holds the field form of a name. Only a name longer than CMO_NAME_MAX_LEN has to be
    // compared with the form cm_longname gives; shorter ones match the stored text directly.
    const bool is_long = strlen(name) > CMO_NAME_MAX_LEN;
    for (OPTREDEEM *optrp = cmop->cmo_first_optrp; optrp; optrp = optrp->optr_next)
        if (strcmp(is_long ? cm_longname(optrp->optr_name) : optrp->optr_name, name) == 0) return optrp;
    return nullptr;
}

OPTREDEEM *cm_optrno_to_optrp(CMO *cmop, int number)
{
    // Searches by optr_no, which counts from 1 in order of declaration, so 0 finds nothing among
    // redemptions declared here.
    for (OPTREDEEM *optrp = cmop->cmo_first_optrp; optrp; optrp = optrp->optr_next)
        if (optrp->optr_no == number) return optrp;
    return nullptr;
}

void cm_pars_define_optr(CMO *cmop)
{
    read_name_list(cmop, "OPTIONAL REDEMPTION name with quote expected",
                   "Unexpected info after define OPTIONAL REDEMPTION statement - %.200s", [&](const char *field) {
                       if (OPTREDEEM *oldp = cm_name_to_optrp(cmop, cm_longname(field))) {
                           cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                                 cmopars_fmt("OPTIONAL REDEMPTION defined more than once - %s",
                                                             cm_longname(oldp->optr_name))
                                                     .c_str());
                           return;
                       }
                       OPTREDEEM *optrp = cmopars_zalloc<OPTREDEEM>(cmop);
                       cm_trname_cpy(cmop, optrp->optr_name, field, 1);
                       cmopars_append(&cmop->cmo_first_optrp, optrp, &OPTREDEEM::optr_next);
                       optrp->optr_no = ++cmop->cmo_n_optredeems;
                       // Set explicitly because the zeroed record would otherwise start with
                       // subtype 0 and not look like a mere declaration.
                       optrp->optr_subtype = -1;
                   });
}

/* ---- Hedges declared by name ---- */

void cm_pars_define_hedge(CMO *cmop)
{
    // Unlike the other declarations, making, linking and numbering the item is left to
    // cm_add_new_hedge; this reader only rejects names already present.
    read_name_list(cmop, "HEDGE name with quote expected", "Unexpected info after define HEDGE statement - %.200s",
                   [&](const char *field) {
                       const char *name = cm_longname(field);
                       if (cm_hedge_namep(cmop, name)) {
                           cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                                 cmopars_fmt("HEDGE defined more than once - %s", name).c_str());
                           return;
                       }
                       cm_add_new_hedge(cmop, name);
                   });
}
