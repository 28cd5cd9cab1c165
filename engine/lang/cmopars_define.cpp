/*
** The DEFINE record: the sub-keyword dispatch, the forms read here (CLASS
** and SCHEDULE declarations, ALIAS, EXPENSE, FEATURE_REQUIRED,
** FIRST_COLLAT_ACCRUAL, IDXFILE, DEALREF, the deal-wide switches) and the
** common end check.
**
** A first word that is no sub-keyword is not an error: the record is a
** #var declaration, read from that word on.
*/
#include <cstring>
#include <string>

#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodeclare.h"
#include "engine/load/cmoinfo.h"
#include "engine/records/cmoexpense.h"
#include "engine/lang/cmodecl.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmotrigger.h"
#include "engine/load/cmorecords.h"
#include "engine/records/classes/cmoclasstree.h"
#include "engine/records/cmoabsi.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmolists_min.h"
#include "engine/runtime/cmothread.h"
#include "engine/runtime/cmoutil.h"
#include "sys/compdate.h"
#include "engine/runtime/cmorelease_hooks.h"

// Reads one DEFINE record: the sub-keyword's position in define_list becomes a code,
// cm_pars_define switches on it to a handler, and a shared check then looks for leftover text. The
// handlers written here store switches and names in the deal, or append records to its linked
// lists. Calls that may fail while a handler holds a temporary name run under cm_run_trapped, so
// the name is freed on either path. cm_free_declarations undoes the work, releasing the lists and
// resetting the counts from which records are numbered.
const char *const define_list[] = {"ABS_SUMMARY_INFO",
                                   "ADDL_BVINFO",
                                   "ALIAS",
                                   "ASSET_RATING_INFO",
                                   "BUSINESS_CENTER",
                                   "CDOTEST",
                                   "CLASS",
                                   "COLLATVAR_OVER_PHASE",
                                   "COMMON_ASSET_VALUES",
                                   "CREDIT_ENHANCEMENT",
                                   "DEALREF",
                                   "DEAL_DATA_FROM_CHILD",
                                   "DEAL_DETERMINED_ASSUMPTIONS",
                                   "DEFAULT_BALLOON_SCHED",
                                   "EXCHANGE",
                                   "EXPENSE",
                                   "FCP_METHOD",
                                   "FEATURE_REQUIRED",
                                   "FIRST_COLLAT_ACCRUAL",
                                   "HEDGE",
                                   "IDXFILE",
                                   "INDEX",
                                   "INDEX_DETERMINATION_DAY",
                                   "LPL_METHOD",
                                   "MACRO",
                                   "OBSOLETE_GROUP_NAMES",
                                   "OBSOLETE_PAYRULE_SECTIONS",
                                   "OC_STRUCTURE",
                                   "OPTIONAL_REDEMPTION",
                                   "PAYRULE_SECTION_LAST_PAYRULES",
                                   "PAYRULE_SECTION_NON_PAYMONTH",
                                   "PHASE",
                                   "POOL_TO_COLL_SHIFT",
                                   "PREPAY",
                                   "PROSPECTUS_GROUPS",
                                   "PSEUDO_TRANCHE",
                                   "PV_CLASS_CALC_WHEN",
                                   "RATE_CURVE",
                                   "RPL_METHOD",
                                   "SCHEDULE",
                                   "SETTINGS",
                                   "SYMVAR",
                                   "TABLE",
                                   "TRANCHE",
                                   "TRIGGER",
                                   "TR_INDEXDEPS_ALL",
                                   "VARNAMES",
                                   "WTR_LEDGER",
                                   "XRSFRAC",
                                   nullptr};
// The one extra entry is the null that ends the list.
static_assert(sizeof define_list / sizeof *define_list == DEFINE_LIST_COUNT + 1);

const char *const alias_list[] = {"DEALNAME", nullptr};
// Positions are the case numbers in define_dealref: MAKE_COLLAT_TR is 2 and USE_PRICING_SETTINGS
// is 6. A word inserted ahead of them would shift the cases.
const char *const dealref_keyword_list[] = {"WHOLE_DEAL", "INTERNAL", "MAKE_COLLAT_TR", "CDP_DATE",
                                            "CDP_USE_ACTFACTOR", "PARSE_WITH_COLLAT", "USE_PRICING_SETTINGS", nullptr};
const char *const balloonsched_list[] = {"SCHED_AMORT", "SCHED_REMAIN", "SCHED_BOTH", "SCHED_ZERO", "SCHED_ALL", nullptr};
// The position picks a byte in cmo_features_required, which define_feature_required allocates with
// three bytes; a fourth feature would need a larger array there and in the teardown.
const char *const features_required_list[] = {"3.1A_PAY_RECOLLAT_ANYGROUPS", nullptr};
// Positions are stored as the deal's accrual code and switched on in cm_pars_first_collat_accrual,
// so the order is fixed: FROM_CUTOFF_PLUS_1 is 2 and FROM_DATE is 5.
const char *const first_collat_accrual_namelist[] = {"DEFAULT",     "FULL",
                                                     "FROM_CUTOFF_PLUS_1", "FROM_CUTOFF",
                                                     "FROM_DEAL_SETTLEMENT_DATE", "FROM_DATE", nullptr};

namespace {

/* Codes of define_list. */
enum {
    // Must follow define_list entry for entry: ABS_SUMMARY_INFO is 0, ALIAS is 2. The asserts
    // compare counts, not order, so two swapped entries would still build and send records to the
    // wrong handler.
    DF_ABS_SUMMARY_INFO, DF_ADDL_BVINFO, DF_ALIAS, DF_ASSET_RATING_INFO, DF_BUSINESS_CENTER, DF_CDOTEST, DF_CLASS,
    DF_COLLATVAR_OVER_PHASE, DF_COMMON_ASSET_VALUES, DF_CREDIT_ENHANCEMENT, DF_DEALREF, DF_DEAL_DATA_FROM_CHILD,
    DF_DEAL_DETERMINED_ASSUMPTIONS, DF_DEFAULT_BALLOON_SCHED, DF_EXCHANGE, DF_EXPENSE, DF_FCP_METHOD,
    DF_FEATURE_REQUIRED, DF_FIRST_COLLAT_ACCRUAL, DF_HEDGE, DF_IDXFILE, DF_INDEX, DF_INDEX_DETERMINATION_DAY,
    DF_LPL_METHOD, DF_MACRO, DF_OBSOLETE_GROUP_NAMES, DF_OBSOLETE_PAYRULE_SECTIONS, DF_OC_STRUCTURE,
    DF_OPTIONAL_REDEMPTION, DF_PAYRULE_SECTION_LAST_PAYRULES, DF_PAYRULE_SECTION_NON_PAYMONTH, DF_PHASE,
    DF_POOL_TO_COLL_SHIFT, DF_PREPAY, DF_PROSPECTUS_GROUPS, DF_PSEUDO_TRANCHE, DF_PV_CLASS_CALC_WHEN, DF_RATE_CURVE,
    DF_RPL_METHOD, DF_SCHEDULE, DF_SETTINGS, DF_SYMVAR, DF_TABLE, DF_TRANCHE, DF_TRIGGER, DF_TR_INDEXDEPS_ALL,
    DF_VARNAMES, DF_WTR_LEDGER, DF_XRSFRAC
};
// Codes start at 0, so the last one plus 1 is their number. Together with the assert on
// define_list, this makes a word added on one side alone fail to build.
static_assert(DF_XRSFRAC + 1 == DEFINE_LIST_COUNT);

/* Matching modes of pars_ith_name_from_list2. */
enum { MATCH_PREFIX = 0, MATCH_WORD = 2, MATCH_SORTED = 3 };

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

// No constructor runs, so T must be a plain record that is valid when all zero. Callers rely on
// that zeroing: they link a new record at a list's tail without setting its next pointer.
template <class T>
T *zalloc(CMO *cmop)
{
    return (T *)norvasys_sizemalloc_exact(sizeof(T), sysp(cmop), nullptr);
}

/* Text left behind a CLASS or SCHEDULE list (SERIOUS). */
void check_list_end(CMO *cmop, const char *what)
{
    if (pars_data_remains(cmop))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                              cmopars_fmt("Unexpected info after define %s statement - %.200s", what, cmopars_cursor(cmop)).c_str());
}

/* A name field equal to the buffer: first byte, then the rest. */
bool same_name(const char *field, const char *buf) { return field[0] == buf[0] && strcmp(field, buf) == 0; }

// Reads one or more quoted class names and appends a record for each, keeping the order of
// declaration.
void define_class(CMO *cmop)
{
    do {
        if (!pars_peek_char(cmop, '"')) return fatal(cmop, "CLASS name with quote expected");
        char buf[CMO_NAME_FIELD_SIZE] = {0};
        cm_pars_item_name(cmop, buf, CMO_NAME_MAX_LEN, 1, "Class");
        CLASS **tailp = &cmop->cmo_first_classp;
        bool duplicate = false;
        // The walk goes on after a match, because tailp must end on the null link where a new
        // record is attached.
        for (; *tailp; tailp = &(*tailp)->class_nextp)
            if (same_name((*tailp)->class_name, buf)) duplicate = true;
        if (duplicate) {
            // The text is copied before the buffer's long name is released, since the message
            // below still needs it.
            const std::string shown = cm_longname(buf);
            cmo_free_embed_longname(cmop, buf);
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, cmopars_fmt("Class defined more than once - %s", shown.c_str()).c_str());
            // In a do-while loop, continue jumps to the condition, so the separator is still read
            // and the next name handled. The duplicate uses up no number: \"A\", \"A\", \"B\"
            // gives A number 1 and B number 2.
            continue;
        }
        CLASS *classp = zalloc<CLASS>(cmop);
        *tailp = classp;
        cmop->cmo_nclasses++;
        cm_trname_cpy(cmop, classp->class_name, buf, 0);
        // The count has already been raised, so class numbers start at 1.
        classp->class_no = cmop->cmo_nclasses;
    } while (pars_block_separator(cmop));
    check_list_end(cmop, "CLASS");
}

void define_schedule(CMO *cmop)
{
    do {
        if (!pars_peek_char(cmop, '"')) return fatal(cmop, "SCHEDULE name with quote expected");
        char buf[CMO_NAME_FIELD_SIZE] = {0};
        cm_pars_Xtrname(cmop, buf);
        SCHED **tailp = &cmop->cmo_vsched;
        bool duplicate = false;
        // As with classes, the whole list is walked so that tailp ends on the null link.
        for (; *tailp; tailp = &(*tailp)->sched_next)
            if (same_name((*tailp)->sched_name, buf)) duplicate = true;
        if (duplicate) {
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS,
                                  cmopars_fmt("Schedule defined more than once - %s", cm_longname(buf)).c_str());
            continue;
        }
        SCHED *schedp = zalloc<SCHED>(cmop);
        *tailp = schedp;
        // Raised before it is stored, so the first schedule is number 1.
        schedp->sched_no = ++cmop->cmo_nschedules;
        cm_trname_cpy(cmop, schedp->sched_name, buf, 1);
        schedp->sched_decl_state = 'c';
    } while (pars_block_separator(cmop));
    check_list_end(cmop, "SCHEDULE");
}

void define_alias(CMO *cmop)
{
    const int kind = pars_ith_name_from_list2(cmop, alias_list, 0, 1, MATCH_PREFIX, -1);
    DEAL_ALIAS *aliasp = zalloc<DEAL_ALIAS>(cmop);
    aliasp->alias_kind = kind;
    // The record joins the list before its text is read, so the teardown can still reach it if
    // reading the string ends the parse.
    DEAL_ALIAS **tailp = &cmop->cmo_aliases;
    while (*tailp) tailp = &(*tailp)->alias_next;
    *tailp = aliasp;
    // For another kind alias_text stays null, which free_text accepts at teardown.
    if (kind == 0) aliasp->alias_text = pars_string2(cmop, '"');
}

void define_expense(CMO *cmop)
{
    cmop->cmo_has_expenses = 1;
    do {
        if (!pars_peek_char(cmop, '"')) return fatal(cmop, "expense name expected");
        char buf[CMO_NAME_FIELD_SIZE] = {0};
        cm_pars_item_name(cmop, buf, CMO_NAME_MAX_LEN, 1, "Expense");
        // The second function cleans up when the first one fails; on success the line below frees
        // the long name. It is thus released once on either path.
        cm_run_trapped(
            cmop, [&] { cm_name_expp(cmop, buf, 1); }, [&] { cmo_free_embed_longname(cmop, buf); });
        cmo_free_embed_longname(cmop, buf);
    } while (pars_block_separator(cmop));
}

void define_feature_required(CMO *cmop)
{
    char *name = nullptr;
    cm_pars_quoted_string(cmop, &name, 1, 1, "DEFINE FEATURE_REQUIRED", "");
    int found = -1;
    // A null name skips the loop, leaves found at -1 and is reported as an invalid keyword with
    // empty text.
    for (int i = 0; name && features_required_list[i]; i++)
        if (strcmp(name, features_required_list[i]) == 0) found = i;
    if (found < 0) {
        // The message is built before the name is freed because it quotes the name.
        const std::string msg = cmopars_fmt("Deal %.200s:  \"%s\" is not a valid keyword for DEFINE FEATURE_REQUIRED ",
                                            dealname(cmop), name ? name : "");
        norvasys_free(name, 0, sysp(cmop), nullptr);
        return fatal(cmop, msg);
    }
    norvasys_free(name, 0, sysp(cmop), nullptr);
    // Allocated at the first feature and kept, so several DEFINE FEATURE_REQUIRED records set
    // flags in the same array.
    if (!cmop->cmo_features_required)
        cmop->cmo_features_required = (unsigned char *)norvasys_sizemalloc_exact(3, sysp(cmop), nullptr);
    cmop->cmo_features_required[found] = 1;
}

// Takes either a quoted file name or USE_INTERNAL_IDX_INFO. A clash between the two forms is
// reported at the EXTENDED level, and if parsing goes on the new setting is stored anyway.
void define_idxfile(CMO *cmop)
{
    if (pars_peek_char(cmop, '"')) {
        if (cmop->cmo_idx_filename) cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED, "Duplicated DEFINE IDXFILE line");
        if (cmop->cmo_use_internal_idx_info)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  "DEFINE IDXFILE line found but DEFINE IDXFILE USE_INTERNAL_IDX_FILE already declared");
        char *name = pars_string2(cmop, '"');
        /* The name becomes the deal's index-history file beside its own
        ** files: it may not lead elsewhere. */
        cm_run_trapped(
            cmop, [&] { cm_refuse_unsafe_deal_filename(cmop, name, "DEFINE IDXFILE"); },
            [&] { norvasys_free(name, 0, sysp(cmop), nullptr); });
        // The old name is dropped after the new one has passed the check, so a refused name leaves
        // the earlier one in place.
        norvasys_free(cmop->cmo_idx_filename, 0, sysp(cmop), nullptr);
        cmop->cmo_idx_filename = name;
        return;
    }
    if (pars_maybe_len(cmop, "USE_INTERNAL_IDX_INFO")) {
        cmop->cmo_use_internal_idx_info = 1;
        // With SINCE, a file name declared earlier is not reported as a clash; the check is made
        // when no start date is given.
        if (pars_maybe_len(cmop, "SINCE"))
            cmop->cmo_internal_idx_since = pars_date_chk_errlevel(cmop, 0);
        else if (cmop->cmo_idx_filename)
            cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                                  "DEFINE IDXFILE USE_INTERNAL_IDX_INFO line found but DEFINE IDXFILE line previously declared");
        return;
    }
    fatal(cmop, " DEFINE IDXFILE expects quoted \"IDX_filename\" or USE_INTERNAL_IDX_INFO");
}

// The quoted deal name comes first and creates the reference; the words after it then set options
// on that reference, in whatever order they appear.
void define_dealref(CMO *cmop)
{
    char *name = pars_string2(cmop, '"');
    DEALREF *refp = nullptr;
    // refp is captured by reference, so the pointer made inside the trapped call is still there
    // for the option loop.
    cm_run_trapped(
        cmop,
        [&] {
            cm_refuse_unsafe_deal_filename(cmop, name, "DEFINE DEALREF");
            refp = cm_addto_dealref(cmop, name, nullptr, nullptr, 2, 0);
        },
        [&] { norvasys_free(name, 0, sysp(cmop), nullptr); });
    norvasys_free(name, 0, sysp(cmop), nullptr);
    while (pars_data_remains(cmop)) {
        switch (pars_ith_name_from_list2(cmop, dealref_keyword_list, 0, 1, MATCH_PREFIX, -1)) {
        case 2: cm_dealref_set_option(refp, DEALREF_OPT_MAKE_COLLAT_TR, 0); break;
        // CDP_DATE is the one option with a value: the date is read from the record straight after
        // the keyword. The others pass 0.
        case 3: cm_dealref_set_option(refp, DEALREF_OPT_CDP_DATE, pars_date_chk_errlevel(cmop, 0)); break;
        case 4: cm_dealref_set_option(refp, DEALREF_OPT_CDP_USE_ACTFACTOR, 0); break;
        case 6: cm_dealref_set_option(refp, DEALREF_OPT_USE_PRICING_SETTINGS, 0); break;
        default: break; /* WHOLE_DEAL, INTERNAL, PARSE_WITH_COLLAT set nothing */
        }
    }
}

void define_pool_to_coll_shift(CMO *cmop)
{
    // Just an answer of 1 turns the switch on; other results store 0.
    cmop->cmo_pool_to_coll_shift = (unsigned char)(pars_yes_no(cmop) == 1);
    // cmo_shift_unsafe_pool_field is tested as it stands now, so this can report a field recorded
    // before this record, not one that is used later.
    if (cmop->cmo_pool_to_coll_shift && cmop->cmo_shift_unsafe_pool_field)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("ASSET(\"%s\") not allowed to be used in deal with POOL_TO_COLL_SHIFT",
                                          cm_pool_symname(cmop, cmop->cmo_shift_unsafe_pool_field))
                                  .c_str());
}

void define_obsolete_group_names(CMO *cmop)
{
    do {
        char *name = pars_string2(cmop, '"');
        // Group 0 is a valid result, so the test is >= 0: an obsolete name must not match a group
        // that exists.
        if (get_group_int_choice(cmop, name) >= 0) {
            const std::string msg = cmopars_fmt("Obsolete group name \"%s\" already in use", name);
            norvasys_free(name, 0, sysp(cmop), nullptr);
            return fatal(cmop, msg);
        }
        cm_add_obsolete_group_name(cmop, name);
        norvasys_free(name, 0, sysp(cmop), nullptr);
    } while (pars_maybe_char(cmop, ','));
}

} // namespace

// Attaches a formula to a class that is already declared; an unknown name is fatal, so DEFINE
// CLASS or its equivalent has to come first.
void cm_pars_pv_class_calc_when_define(CMO *cmop)
{
    cm_pars_tmp_trname(cmop);
    CLASS *classp = get_class_classp_choice(cmop, cm_longname(cmop->cmo_tmp_trname));
    if (!classp) return fatal(cmop, cmopars_fmt("unknown class name \"%s\"", cm_longname(cmop->cmo_tmp_trname)));
    if (classp->class_pv_calc_when) {
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE,
                              cmopars_fmt("PV_CLASS_CALC_WHEN for class \"%s\" already defined", cm_longname(classp->class_name)).c_str());
        free_expr_unlink(classp->class_pv_calc_when);
        // Cleared before the new formula is parsed: if that parse fails, the class must not keep a
        // pointer to the freed expression.
        classp->class_pv_calc_when = nullptr;
    }
    pars_exact(cmop, "=");
    classp->class_pv_calc_when = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
    cm_pars_end_expr(cmop);
}

namespace {

/* The common end check of every form. */
void check_define_end(CMO *cmop)
{
    // Below the EXTENDED error level leftover text is ignored without a look.
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_EXTENDED) return;
    const char *p = cmopars_skip_space(cmop);
    // Text from an exclamation mark on is accepted as a remark: \"TR_INDEXDEPS_ALL ! note\"
    // passes, while \"TR_INDEXDEPS_ALL X\" is reported with X quoted.
    if (*p && *p != '!')
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_EXTENDED,
                              cmopars_fmt("Unexpected info after define statement - %.200s", p).c_str());
}

} // namespace

/* The DEFINE IDXFILE, DEALREF and IMPORT names name files beside the
** deal's own; a name that could lead out of that directory is refused. */
void cm_refuse_unsafe_deal_filename(CMO *cmop, const char *name, const char *what)
{
    if (!name) return;
    // The test is on plain substrings, so \"DEAL1.CDI\" passes, while \"../DEAL1\" and also
    // \"A..B\" are refused. Both kinds of slash count on every platform.
    if (!strchr(name, '/') && !strchr(name, '\\') && !strstr(name, "..")) return;
    fatal(cmop, cmopars_fmt("%s: file name \"%.200s\" may not hold \"/\", \"\\\" or \"..\"", what, name));
}

/* DEFINE ABS_SUMMARY_INFO("item" [, entity]) = formula: the formula of one
** item of the deal's ABS summary information. The binder turns the item
** and its entity into numbers in place (and makes the deal's store while
** the base file is read); the numbers are then read back. */
void cm_pars_absi_define(CMO *cmop)
{
    pars_exact_char(cmop, '(');
    char *const args = cmopars_cursor(cmop);
    cm_pars_args(cmop, 34, 1);
    // cm_pars_args has moved the cursor over the arguments, so it is set back to just behind the
    // parenthesis to read the numbers now standing there.
    cmopars_cursor(cmop) = args;
    const int item = (int)pars_longint(cmop);
    int entity = -1;
    if (pars_maybe_char(cmop, ',')) {
        const int64_t e = pars_longint(cmop);
        // The sign is dropped, so -3 becomes 3. An entity written as -1 becomes 1 and is not
        // confused with the -1 that stands for no entity given.
        entity = (int)(e < 0 ? -e : e);
    }
    pars_exact_char(cmop, ')');
    pars_exact_char(cmop, '=');
    // Tested after the arguments are bound, since binding them can create this store; an earlier
    // test would turn away a valid first use.
    if (!cmop->cmo_v_absi_refs)
        return fatal(cmop, "define ABS_SUMMARY_INFO can't be used if ABS_SUMMARY_INFO is not declared in CDI");
    ABS_SUMMARY_INFO *absip = cm_find_abs_summary_info(cmop, nullptr, item, entity, 0);
    // An item without a record yet gets one here, so a formula can be the first mention of an item
    // and entity.
    if (!absip) absip = cmo_add_absi_link(cmop, item, entity, -1, nullptr, nullptr);
    if (absip->absi_expr) {
        // Numbers outside the built-in table take the record's own name, or empty text if it has
        // none, so abs_info_list is not read past its end.
        const char *name = item >= 0 && item < CMO_N_ABSI_TYPES_DEFINED ? abs_info_list[item]
                           : absip->absi_name                          ? absip->absi_name
                                                                       : "";
        return fatal(cmop, cmopars_fmt("define ABS_SUMMARY_INFO(%s) twice not allowed", name));
    }
    absip->absi_expr = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1);
}

void cm_pars_first_collat_accrual(CMO *cmop)
{
    // Cleared first, so a later record with DEFAULT or FULL does not keep the date of an earlier
    // one.
    cmop->cmo_first_collat_accrual_date = 0;
    const char *const *words = first_collat_accrual_namelist;
    const int code = pars_ith_name_from_list2(cmop, words, 0, 1, MATCH_WORD, -1);
    if (code < 0) return;
    cmop->cmo_first_collat_accrual = (unsigned char)code;
    switch (code) {
    case 2:
    case 3:
        // The cutoff date is read at this moment, so it has to be set before this record is
        // parsed. A date set later would not be picked up.
        if (cmop->cmo_cutoff_date <= 0)
            return fatal(cmop, cmopars_fmt("DEFINE FIRST_COLLAT_ACCRUAL %s requires definition of CUTOFF date", words[code]));
        // Code 2 starts one calendar day after the cutoff, so a cutoff on the last day of a month
        // gives the first of the next; code 3 starts on the cutoff itself.
        cmop->cmo_first_collat_accrual_date = code == 2 ? add_yyyymmdd_cal(cmop->cmo_cutoff_date, 1) : cmop->cmo_cutoff_date;
        break;
    case 4:
        // As with the cutoff, the settlement date must already be known when this record is read.
        if (cmop->cmo_deal_settle_date <= 0)
            return fatal(cmop, cmopars_fmt("DEFINE FIRST_COLLAT_ACCRUAL %s requires definition of deal SETTLEMENT date",
                                           words[code]));
        cmop->cmo_first_collat_accrual_date = cmop->cmo_deal_settle_date;
        break;
    case 5: cmop->cmo_first_collat_accrual_date = pars_date_chk_errlevel(cmop, 0); break;
    // DEFAULT and FULL store their code and leave the date at 0.
    default: break;
    }
}

void cm_pars_define(CMO *cmop)
{
    // DF_SYMVAR is the result when no word matches, which sends the record to the #var reader. The
    // list is in ASCII order, where R sorts before the underscore, so DEALREF precedes
    // DEAL_DATA_FROM_CHILD; new words must keep that order for the sorted match.
    const int code = pars_ith_name_from_list2(cmop, define_list, DEFINE_LIST_COUNT, 0, MATCH_SORTED, DF_SYMVAR);
    switch (code) {
    case DF_CLASS: define_class(cmop); break;
    case DF_SCHEDULE: define_schedule(cmop); break;
    case DF_ALIAS: define_alias(cmop); break;
    case DF_EXPENSE: define_expense(cmop); break;
    case DF_FEATURE_REQUIRED: define_feature_required(cmop); break;
    case DF_FIRST_COLLAT_ACCRUAL: cm_pars_first_collat_accrual(cmop); break;
    case DF_IDXFILE: define_idxfile(cmop); break;
    case DF_DEALREF: define_dealref(cmop); break;
    case DF_COLLATVAR_OVER_PHASE: cmop->cmo_collatvar_over_phase = 1; break;
    case DF_TR_INDEXDEPS_ALL: cmop->cmo_tr_indexdeps_all = 1; break;
    case DF_DEFAULT_BALLOON_SCHED:
        // The fallback here is 0, which is SCHED_AMORT, not the -1 used for the other keyword
        // lists.
        cmop->cmo_default_balloon_sched = (unsigned char)pars_ith_name_from_list2(cmop, balloonsched_list, 0, 1, MATCH_PREFIX, 0);
        break;
    case DF_POOL_TO_COLL_SHIFT: define_pool_to_coll_shift(cmop); break;
    case DF_PROSPECTUS_GROUPS:
        cmop->cmo_prospectus_groups = 1;
        cm_pars_collatg_declare(cmop, 2);
        break;
    case DF_TRIGGER: cm_pars_define_trigger(cmop); break;
    case DF_CREDIT_ENHANCEMENT: cm_pars_define_ece(cmop); break;
    case DF_OPTIONAL_REDEMPTION: cm_pars_define_optr(cmop); break;
    case DF_SYMVAR: cm_pars_symvar_define(cmop); break;
    case DF_VARNAMES: cm_pars_define_varnames(cmop); break;
    case DF_MACRO: cm_pars_define_macro(cmop); break;
    case DF_ABS_SUMMARY_INFO: cm_pars_absi_define(cmop); break;
    case DF_ADDL_BVINFO: {
        // Peeking does not consume the quote, which the name reader still needs. pars_exact_char
        // runs when the quote is missing, to raise the usual error for an expected character.
        if (!pars_peek_char(cmop, '"')) pars_exact_char(cmop, '"');
        char buf[CMO_NAME_FIELD_SIZE] = {0};
        cm_pars_item_name(cmop, buf, CMO_NAME_MAX_LEN, 0, "ADDL_BVINFO");
        cm_pars_bval(cmop, buf);
        break;
    }
    case DF_ASSET_RATING_INFO: {
        char *name = pars_string2(cmop, '"');
        // Three calls in a row may fail while the name is held, so they share one cleanup. The
        // agency information is loaded before the name is looked up in it.
        cm_run_trapped(
            cmop,
            [&] {
                cmo_add_req_loandata(cmop, name, 3);
                CMOENV *envp = cm_cmoenvp(cmop);
                cm_load_rating_agency_idl_info_TS(envp, cmop);
                cm_find_addl_rating_copname(envp, cmop, name, 1);
            },
            [&] { norvasys_free(name, 0, sysp(cmop), nullptr); });
        norvasys_free(name, 0, sysp(cmop), nullptr);
        break;
    }
    case DF_OBSOLETE_GROUP_NAMES: define_obsolete_group_names(cmop); break;
    case DF_PV_CLASS_CALC_WHEN: cm_pars_pv_class_calc_when_define(cmop); break;
    case DF_COMMON_ASSET_VALUES: cm_pars_common_asset_values(cmop); break;
    case DF_BUSINESS_CENTER: cm_pars_define_bd_center(cmop); break;
    case DF_INDEX: cm_pars_index_define(cmop); break;
    case DF_INDEX_DETERMINATION_DAY: cm_pars_define_index_determination_day(cmop); break;
    case DF_RATE_CURVE: cm_pars_define_rate_curve(cmop); break;
    case DF_CDOTEST: cm_pars_define_cdotest(cmop); break;
    case DF_DEAL_DATA_FROM_CHILD: cm_pars_define_deal_data_from_child(cmop); break;
    case DF_DEAL_DETERMINED_ASSUMPTIONS: cm_pars_define_deal_determined(cmop); break;
    case DF_EXCHANGE: cm_pars_define_exchange(cmop); break;
    case DF_FCP_METHOD: cm_pars_define_fcp_method(cmop); break;
    case DF_LPL_METHOD: cm_pars_define_lpl_method(cmop); break;
    case DF_RPL_METHOD: cm_pars_define_rpl_method(cmop); break;
    case DF_HEDGE: cm_pars_define_hedge(cmop); break;
    case DF_OBSOLETE_PAYRULE_SECTIONS: cm_pars_define_obsolete_payrule_sections(cmop); break;
    case DF_PAYRULE_SECTION_LAST_PAYRULES: cm_pars_define_last_payrules_section(cmop); break;
    case DF_PAYRULE_SECTION_NON_PAYMONTH: cm_pars_define_non_paymonth_section(cmop); break;
    case DF_OC_STRUCTURE: cm_pars_define_oc_struct(cmop); break;
    case DF_PHASE: cm_pars_define_phase(cmop); break;
    case DF_PREPAY: cm_pars_define_prepay(cmop); break;
    case DF_PSEUDO_TRANCHE: cm_pars_define_pseudo_tranche(cmop); break;
    case DF_SETTINGS: cm_pars_define_settings(cmop); break;
    case DF_TABLE: cm_pars_define_table(cmop); break;
    case DF_TRANCHE: cm_pars_define_tranche(cmop); break;
    case DF_WTR_LEDGER: cm_pars_define_wtr_ledger(cmop); break;
    case DF_XRSFRAC: cm_pars_define_xrsfrac(cmop); break;
    default: break;
    }
    // Runs after whichever handler returns, including those that have already tested for leftovers
    // of their own.
    check_define_end(cmop);
}

/* ---- Teardown ---- */

namespace {

// Empties a singly linked list of records. The link is passed as a pointer to member, so the same
// code serves schedules, aliases and triggers, and free_fields releases what each record owns.
template <class T, class Fn>
void free_list(CMO *cmop, T **headp, T *T::*next, Fn free_fields)
{
    while (T *p = *headp) {
        *headp = p->*next;
        free_fields(p);
        norvasys_free(p, sizeof(T), sysp(cmop), nullptr);
    }
}

// Takes the pointer by reference and clears it, so the owner is not left with a stale address.
void free_text(CMO *cmop, char *&text)
{
    norvasys_free(text, 0, sysp(cmop), nullptr);
    text = nullptr;
}

// An empty expression is skipped, because free_expr_unlink is called just for one that exists.
void free_expr(EXPR &exprp)
{
    if (exprp) free_expr_unlink(exprp);
    exprp = nullptr;
}

} // namespace

// Releases what the DEFINE records and related declarations left in the deal. Fields inside a
// record go before the record itself, and pointers and counts are reset alongside.
void cm_free_declarations(CMO *cmop)
{
    cm_free_classes(cmop, &cmop->cmo_first_classp);
    // New classes are numbered from this count, so it has to go back to 0 together with the list.
    cmop->cmo_nclasses = 0;
    cm_free_class_records_extra(cmop);
    free_list(cmop, &cmop->cmo_vsched, &SCHED::sched_next, [&](SCHED *p) {
        cmo_free_embed_longname(cmop, p->sched_name);
        cm_free_sched_vectors(cmop, p);
    });
    cmop->cmo_nschedules = 0;
    free_list(cmop, &cmop->cmo_aliases, &DEAL_ALIAS::alias_next, [&](DEAL_ALIAS *p) { free_text(cmop, p->alias_text); });
    // The size matches the three bytes allocated in define_feature_required; the two must change
    // together.
    norvasys_free(cmop->cmo_features_required, 3, sysp(cmop), nullptr);
    cmop->cmo_features_required = nullptr;
    free_list(cmop, &cmop->cmo_first_trigp, &TRIGGER::trig_next, [&](TRIGGER *p) {
        for (char **textp : {&p->trig_name, &p->trig_full_name, &p->trig_definition, &p->trig_impact}) free_text(cmop, *textp);
        // A trigger holds three values, each with its own expression and text, and both are
        // released for each of them.
        for (TRIG_VALUE *vp : {&p->trig_testval, &p->trig_targetval, &p->trig_trigval}) {
            free_expr(vp->trigval_exprp);
            free_text(cmop, vp->trigval_text);
        }
        free_expr(p->trig_effective_when);
        cm_free_trigmiscvals(cmop, p);
        norvasys_free(p->trig_refs, 0, sysp(cmop), nullptr);
        p->trig_refs = nullptr;
        norvasys_free(p->trig_trigval_history, 0, sysp(cmop), nullptr);
        p->trig_trigval_history = nullptr;
        norvasys_free(p->trig_v_override, 0, sysp(cmop), nullptr);
        p->trig_v_override = nullptr;
    });
    cmop->cmo_ntriggers = 0;
    free_expr(cmop->cmo_sticky_fail_expr);
    cm_free_tables(cmop);
    cm_free_hedges(cmop);
    cm_free_expenses(cmop);
    cm_free_irrs_and_mwas(cmop);
    // The array may be missing although a count is set, so the pointer is tested on each pass
    // before it is indexed.
    for (int i = 0; cmop->cmo_vcredp && i < cmop->cmo_ncredits; i++) {
        // A reference to the array entry, so that setting credp to null below clears the slot and
        // not a local copy.
        CREDIT_ENHANCEMENT *&credp = cmop->cmo_vcredp[i];
        if (!credp) continue;
        cmo_free_embed_longname(cmop, credp->cred_name);
        cm_free_credit_record_fields(cmop, credp);
        for (char **textp : {&credp->cred_by, &credp->cred_full_name, &credp->cred_description}) free_text(cmop, *textp);
        norvasys_free(credp, sizeof(CREDIT_ENHANCEMENT), sysp(cmop), nullptr);
        credp = nullptr;
    }
    // The array goes after the loop, since the loop reads the records through it.
    norvasys_free(cmop->cmo_vcredp, 0, sysp(cmop), nullptr);
    norvasys_free(cmop->cmo_vcredit_draws, 0, sysp(cmop), nullptr);
    norvasys_free(cmop->cmo_vcredit_balances, 0, sysp(cmop), nullptr);
    cmop->cmo_vcredp = nullptr;
    cmop->cmo_vcredit_draws = cmop->cmo_vcredit_balances = nullptr;
    // Used and allocated counts are both reset, as a leftover allocated count would claim room in
    // an array that is gone.
    cmop->cmo_ncredits = cmop->cmo_ncredits_alloc = 0;
    cm_free_optredeems(cmop);
    cm_free_tranche_display_order(cmop);
    cm_free_deal_forms(cmop);
}

CM_RELEASE_HOOK(CMO_REL_DECLARATIONS, cm_free_declarations); /* released with the deal (cm_free) */
