/*
** Optional redemption records: OPTIONAL REDEMPTION (code 18) of the base
** file declares one redemption with its owner, conditions, targets, prices
** and distribution; OPTREDEEM (code 62) of an update file reports what
** happened to a declared one. Both fill an OPTREDEEM of the deal, kept in
** the deal's list in declaration order. The checks that need the whole
** deal run later with the payment-rule validation.
*/
#include <algorithm>
#include <cstring>
#include <string>

#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoutil.h"

// Parses one redemption record at a time into an OPTREDEEM, and also frees the whole list when the
// deal is released. A declaration finds or appends the record by name, then looks up keywords one
// by one and hands each to a single switch; if the very first word is no keyword, the text goes to
// the old-form parser instead. Both forms end in the same cross-field checks, which also fill
// derived fields and mark the target groups and tranches with the kind of owner. An update record
// only looks up a redemption by name and stores the dates and amounts it reports, so the
// declaration must have been read before it.
const char *const optredeem_keylist[] = {
    "OWNER",        "DATE",         "DEAL_FRAC",       "COLL_FRAC",   "WHEN_EXPR",          "TARGET",
    "PRICE_P",      "PRICE_I",      "PRICE_FEE",       "DISTR_P",     "DISTR_I",            "MANDATORY",
    "FULL_NAME",    "DESCRIPTION",  "BEFORE_PAYRULES", "BEGIN_COLL_FRAC", "PAYMONTH_ONLY",  "CONDITIONS_TO_SATISFY",
    "TRANCHE_FRAC", "ADDITIONAL_CONDITION", "GROUP_FRAC", "BEGIN_GROUP_FRAC", "SUBTYPE",    "SUPPORTED_DEAL_FRAC",
    "CUSTOM_FRAC",  nullptr};
// The positions in this list are the case labels of the switch in pars_cdu_optredeem, so the two
// must be changed together.
const char *const cduoptredeem_keylist[] = {"FSTDATE", "EXCDATE", "PRICE_P_PAID", "PRICE_I_PAID", "PRICE_FEE_PAID",
                                            nullptr};

namespace {

// The index found here is stored as the owner kind and later raised by one in mark_owner, so the
// order of the words also ranks the owners.
const char *const optro_keylist[] = {"ISSUER", "TRANCHE", "EXTERNAL", nullptr};
const char *const optrt_keylist[] = {"DEAL", "GROUP", "TRANCHE", nullptr};
// The order matters: RULES and the words after it are treated as one range by the check that
// overrides the interest distribution.
const char *const optrd_p_keylist[] = {"PROCEEDS", "PAR", "RULES", "WATERFALL", "WATERFALL_ALL_BLOCKS", nullptr};
const char *const optrd_i_keylist[] = {"NONE", "ACCRUE", nullptr};
const char *const optrw_multcon_keylist[] = {"ANY", "ALL", nullptr};
// Index 0 is the subtype of a declared redemption that names none. A negative subtype has a
// separate meaning in find_or_add.
const char *const optr_subtype_keylist[] = {"unknown",  "CLEANUP", "AUSTRALIAN_10PCT", "AGENCY_CALLABLE",
                                            "STEP_UP",  "DATE",    "AUCTION",          "TERMINATE", nullptr};

// These values are indexes into optredeem_keylist and must keep its order: MANDATORY is the
// twelfth word there and K_MANDATORY is 11. A keyword added to one has to be added at the same
// place in the other.
enum {
    K_OWNER, K_DATE, K_DEAL_FRAC, K_COLL_FRAC, K_WHEN_EXPR, K_TARGET, K_PRICE_P, K_PRICE_I, K_PRICE_FEE, K_DISTR_P,
    K_DISTR_I, K_MANDATORY, K_FULL_NAME, K_DESCRIPTION, K_BEFORE_PAYRULES, K_BEGIN_COLL_FRAC, K_PAYMONTH_ONLY,
    K_CONDITIONS, K_TRANCHE_FRAC, K_ADDITIONAL_CONDITION, K_GROUP_FRAC, K_BEGIN_GROUP_FRAC, K_SUBTYPE,
    K_SUPPORTED_DEAL_FRAC, K_CUSTOM_FRAC
};

NORVASYS *sysp(CMO *cmop) { return cmopars_sysp(cmop); }

void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

// For words that must come from a short list. The last argument is 0, where the keyword loops pass
// -1 so that they can tell a word that did not match from the first entry.
int word_of(CMO *cmop, const char *const *list) { return pars_ith_name_from_list2(cmop, list, 0, 1, 2, 0); }

EXPR read_expr(CMO *cmop)
{
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 1, 1);
    cm_pars_end_expr(cmop);
    return e;
}

// The name goes through the deal's shared cmo_tmp_trname buffer, so each call overwrites the name
// read before; callers keep only the number.
int read_trno(CMO *cmop)
{
    cm_pars_tmp_trname(cmop);
    return trblkname_trno_blockno(cmop, cmop->cmo_tmp_trname, 2);
}

// Takes the field by reference and clears it, so a second call on the same field does nothing.
void free_expr(EXPR &e)
{
    if (e) free_expr_unlink(e);
    e = nullptr;
}

void free_text(CMO *cmop, char *&p)
{
    if (p) norvasys_free(p, 0, sysp(cmop), nullptr);
    p = nullptr;
}

/* The redemption of the name, or a new one at the end of the deal's list. */
OPTREDEEM *find_or_add(CMO *cmop, char *name)
{
    OPTREDEEM *op = cm_name_to_optrp(cmop, name);
    if (op) {
        // A record with a negative subtype exists but has not been declared yet. The declaration
        // claims it by setting the subtype to 0, after which a second declaration of the name ends
        // in the error below.
        if (op->optr_subtype < 0) {
            op->optr_subtype = 0;
            return op;
        }
        fatal(cmop, cmopars_fmt("Redemption name %s already used", cm_longname(name)));
        return nullptr;
    }
    // The new record is named before it is linked at the end of the list, so the list does not
    // show a record without its name.
    op = (OPTREDEEM *)norvasys_sizemalloc_exact(sizeof(OPTREDEEM), sysp(cmop), nullptr);
    op->optr_targets[1] = -1;
    cm_trname_cpy(cmop, op->optr_name, name, 1);
    OPTREDEEM **tailp = &cmop->cmo_first_optrp;
    while (*tailp) tailp = &(*tailp)->optr_next;
    *tailp = op;
    // Numbers start at 1 and follow the order in which records were added, which is also the
    // list's order.
    op->optr_no = ++cmop->cmo_n_optredeems;
    return op;
}

void read_target(CMO *cmop, OPTREDEEM *op)
{
    op->optr_target_kind = word_of(cmop, optrt_keylist);
    // AS_TERMINATION is looked for only after DEAL or GROUP. It also sets two flags on the deal,
    // so it has an effect beyond this redemption.
    if (op->optr_target_kind != OPTR_TARGET_TRANCHE && pars_maybe_word(cmop, "AS_TERMINATION")) {
        op->optr_as_termination = 1;
        cmop->cmo_term_by_redemption = 1;
        cmop->cmo_term_by_redemption2 = 1;
    }
    int n = 0;
    do {
        if (n >= OPTR_MAX_TARGETS) {
            fatal(cmop, "OPTR_MAX_TARGETS exceeded");
            return;
        }
        // DEAL reads no name and stores this 0 as its only target, giving 0, -1. GROUP with groups
        // 1 and 2 gives 1, 2, -1.
        int value = 0;
        switch (op->optr_target_kind) {
        case OPTR_TARGET_GROUP: value = cm_pars_group(cmop); break;
        case OPTR_TARGET_TRANCHE: value = read_trno(cmop); break;
        case OPTR_TARGET_DEAL: break;
        default: fatal(cmop, "bad OPTREDEEM target type"); return;
        }
        op->optr_targets[n++] = value;
    } while (pars_block_separator(cmop));
    // Readers stop at the first negative entry, so the end mark must follow the last target. A
    // second mark is written when the array has room for it.
    op->optr_targets[n] = -1;
    if (n + 1 < OPTR_TARGET_SLOTS) op->optr_targets[n + 1] = -1;
}

void read_tranche_frac(CMO *cmop, OPTREDEEM *op)
{
    // A repeated TRANCHE_FRAC reuses the record already there and overwrites its fraction and
    // tranche list, unlike GROUP_FRAC and CUSTOM_FRAC, which refuse a repeat.
    if (!op->optr_trfrac) op->optr_trfrac = (OPTR_TRFRAC *)norvasys_sizemalloc_exact(sizeof(OPTR_TRFRAC), sysp(cmop), nullptr);
    OPTR_TRFRAC *tp = op->optr_trfrac;
    tp->trfrac_frac = pars_dbl(cmop);
    // The separator between the fraction and OF is optional, so its result is ignored.
    pars_block_separator(cmop);
    pars_exact_word(cmop, "OF");
    int n = 0;
    do {
        if (n >= OPTRWTF_MAX_TRANCHES) {
            fatal(cmop, "OPTRWTF_MAX_TRANCHES exceeded");
            return;
        }
        tp->trfrac_trnos[n++] = read_trno(cmop);
    } while (pars_block_separator(cmop));
    // The list of tranche numbers ends with -1, as the target list does.
    tp->trfrac_trnos[n] = -1;
}

void read_group_frac(CMO *cmop, OPTREDEEM *op, bool begin)
{
    // GROUP_FRAC and BEGIN_GROUP_FRAC share one record, so a redemption can have one of them,
    // once; grpfrac_begin keeps which it was.
    if (op->optr_grpfrac) {
        fatal(cmop, cmopars_fmt("duplicated BEGIN_GROUP_FRAC / GROUP_FRAC on OPTR %s", cm_longname(op->optr_name)));
        return;
    }
    auto *gp = (OPTR_GRPFRAC *)norvasys_sizemalloc_exact(sizeof(OPTR_GRPFRAC), sysp(cmop), nullptr);
    op->optr_grpfrac = gp;
    gp->grpfrac_begin = begin ? 1 : 0;
    pars_exact_char(cmop, '(');
    int32_t n = 0;
    do {
        const int g = cm_pars_group(cmop);
        // The array grows by one entry per group and always has room for the end mark. For the
        // third group n is 2, so 12 bytes (two groups and the mark) become 16. The first time the
        // old size is 0, as there is no array yet.
        gp->grpfrac_groups = (int32_t *)norvasys_realloc(gp->grpfrac_groups, (int64_t)(n ? n + 1 : 0) * 4,
                                                         (int64_t)(n + 2) * 4, sysp(cmop), nullptr);
        gp->grpfrac_groups[n++] = g;
        // The mark is rewritten after each group, so the list is properly ended even if reading
        // the next group raises an error.
        gp->grpfrac_groups[n] = -1;
    } while (pars_block_separator(cmop));
    pars_exact_char(cmop, ')');
    gp->grpfrac_frac = pars_dbl(cmop);
}

void read_custom_frac(CMO *cmop, OPTREDEEM *op)
{
    if (op->optr_customfrac) {
        fatal(cmop, cmopars_fmt("duplicated CUSTOM_FRAC on OPTR %s", cm_longname(op->optr_name)));
        return;
    }
    auto *cp = (OPTR_CUSTOMFRAC *)norvasys_sizemalloc_exact(sizeof(OPTR_CUSTOMFRAC), sysp(cmop), nullptr);
    op->optr_customfrac = cp;
    // The order is fixed: a quoted name, then the formula, then the fraction.
    cm_pars_quoted_string(cmop, &cp->customfrac_name, 1, 1, "CUSTOM_FRAC", "name");
    cp->customfrac_expr = read_expr(cmop);
    cp->customfrac_frac = pars_dbl(cmop);
}

void read_price(CMO *cmop, OPTREDEEM *op, EXPR &slot, const char *what, bool own_source)
{
    // The first price stays when the keyword is repeated; replacing it here without freeing it
    // would lose the old formula.
    if (slot) {
        fatal(cmop, cmopars_fmt("duplicated %s on OPTR %s", what, cm_longname(op->optr_name)));
        return;
    }
    slot = read_expr(cmop);
    // Only PRICE_P asks for this: the formula is recorded as its own original expression. PRICE_I
    // and PRICE_FEE are stored just as parsed.
    if (own_source && slot) expr_set_origexpr(slot, slot);
}

void check_full_name(CMO *cmop, OPTREDEEM *op)
{
    const int level = cm_deal_age_check_level(cmop);
    // The redemption is already in the list when its keywords are read, so it has to skip itself
    // or its own name would count as a duplicate. Each later redemption looks back at the earlier
    // ones, so a pair is reported once.
    for (OPTREDEEM *other = cmop->cmo_first_optrp; other; other = other->optr_next)
        if (other != op && other->optr_full_name && strcmp(other->optr_full_name, op->optr_full_name) == 0)
            cmopars_graded_errdie(cmop, level,
                                  cmopars_fmt("Duplicated full name \"%s\" for OPTIONAL REDEMPTIONs \"%s\" and \"%s\"",
                                              op->optr_full_name, cm_longname(other->optr_name),
                                              cm_longname(op->optr_name))
                                      .c_str());
}

void read_keyword(CMO *cmop, OPTREDEEM *op, int key)
{
    switch (key) {
    case K_OWNER:
        op->optr_owner_kind = word_of(cmop, optro_keylist);
        if (op->optr_owner_kind == OPTR_OWNER_TRANCHE) op->optr_owner_trno = read_trno(cmop);
        break;
    case K_DATE: op->optr_date = pars_date_chk_errlevel(cmop, 0); break;
    case K_DEAL_FRAC:
    case K_SUPPORTED_DEAL_FRAC: {
        const bool deal = key == K_DEAL_FRAC;
        // Each of the two keywords looks at the other's field. After SUPPORTED_DEAL_FRAC 0.1,
        // DEAL_FRAC finds 0.1 there and is refused. The test is for a value above 0, so a fraction
        // written as 0 counts as not given.
        if ((deal ? op->optr_supported_deal_frac : op->optr_deal_frac) > 0.0) {
            fatal(cmop, "SUPPORTED_DEAL_FRAC and DEAL_FRAC can't be used together");
            return;
        }
        (deal ? op->optr_deal_frac : op->optr_supported_deal_frac) = pars_dbl(cmop);
        break;
    }
    case K_COLL_FRAC: op->optr_coll_frac = pars_dbl(cmop); break;
    case K_BEGIN_COLL_FRAC: op->optr_begin_coll_frac = pars_dbl(cmop); break;
    case K_WHEN_EXPR:
        if (op->optr_when_expr) {
            fatal(cmop, cmopars_fmt("For deal %.200s duplicated WHEN_EXPR", dealname(cmop)));
            return;
        }
        // Kept apart from ADDITIONAL_CONDITION: this formula counts as a condition in
        // checks_after_keywords, the additional one does not.
        op->optr_when_expr = read_expr(cmop);
        break;
    case K_TARGET: read_target(cmop, op); break;
    case K_PRICE_P: read_price(cmop, op, op->optr_price_p, "PRICE_P", true); break;
    case K_PRICE_I: read_price(cmop, op, op->optr_price_i, "PRICE_I", false); break;
    case K_PRICE_FEE: read_price(cmop, op, op->optr_price_fee, "PRICE_FEE", false); break;
    case K_DISTR_P:
        op->optr_distr_p = word_of(cmop, optrd_p_keylist);
        // Only RULES carries a text of its own, the quoted string that follows the word.
        if (op->optr_distr_p == OPTR_DISTR_P_RULES)
            cm_pars_quoted_string(cmop, &op->optr_distr_rules, 1, 0, "DISTR_P RULES", "");
        break;
    case K_DISTR_I: op->optr_distr_i = word_of(cmop, optrd_i_keylist); break;
    case K_MANDATORY: op->optr_mandatory = 1; break;
    case K_FULL_NAME:
        cm_pars_quoted_string(cmop, &op->optr_full_name, 1, 1, "OPTIONAL REDEMPTION", "FULL_NAME");
        // The comparison needs a string, so it is skipped when none was stored.
        if (op->optr_full_name) check_full_name(cmop, op);
        break;
    case K_DESCRIPTION: cm_pars_quoted_string(cmop, &op->optr_description, 1, 1, "OPTIONAL REDEMPTION", "DESCRIPTION"); break;
    case K_BEFORE_PAYRULES: op->optr_before_payrules = 1; break;
    // One field holds two cases: 1 for the plain keyword, or 1000 plus the tranche number when a
    // quoted name follows. Tranche 7 is stored as 1007.
    case K_PAYMONTH_ONLY: op->optr_paymonth_only = pars_peek_char(cmop, '"') ? 1000 + read_trno(cmop) : 1; break;
    case K_CONDITIONS: op->optr_conditions = word_of(cmop, optrw_multcon_keylist); break;
    case K_TRANCHE_FRAC: read_tranche_frac(cmop, op); break;
    case K_ADDITIONAL_CONDITION:
        if (op->optr_addl_cond) {
            fatal(cmop, "For deal " + std::string(dealname(cmop)).substr(0, 200) + " duplicated ADDITIONAL_CONDITION");
            return;
        }
        // The name is optional and recognised by its opening quote; without one the formula starts
        // right away.
        if (pars_peek_char(cmop, '"')) cm_pars_quoted_string(cmop, &op->optr_addl_cond_name, 1, 1, "ADDITIONAL_CONDITION", "name");
        op->optr_addl_cond = read_expr(cmop);
        if (op->optr_addl_cond) expr_set_origexpr(op->optr_addl_cond, op->optr_addl_cond);
        break;
    case K_GROUP_FRAC: read_group_frac(cmop, op, false); break;
    case K_BEGIN_GROUP_FRAC: read_group_frac(cmop, op, true); break;
    case K_SUBTYPE: op->optr_subtype = word_of(cmop, optr_subtype_keylist); break;
    case K_CUSTOM_FRAC: read_custom_frac(cmop, op); break;
    default: break;
    }
}

void mark_owner(unsigned char &mark, int owner_kind)
{
    // Keeps the highest mark from all redemptions that target the same group or tranche. The kind
    // is raised by one so that 0 still means no redemption: ISSUER marks 1, EXTERNAL marks 3, and
    // a later ISSUER leaves the 3 as it is.
    mark = (unsigned char)std::max<int>(mark, owner_kind + 1);
}

TRANCHE *tranche_no(CMO *cmop, int n)
{
    for (TRANCHE *trp = cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (trp->t_trancheno == n) return trp;
    cm_tranche_errdieno(cmop, n);
    return nullptr;
}

// Runs after the last keyword because its rules join several fields and the keywords come in any
// order. It also runs for the old single-line form.
void checks_after_keywords(CMO *cmop, OPTREDEEM *op)
{
    if (op->optr_as_termination) {
        if (!op->optr_before_payrules) {
            fatal(cmop, "OPTREDEEM target DEAL/GROUP AS_TERMINATION can only be used on OPTREDEEM with BEFORE_PAYRULES");
            return;
        }
        if (op->optr_price_p) {
            fatal(cmop, "OPTREDEEM price_p not allowed when target is for DEAL/GROUP AS_TERMINATION");
            return;
        }
        // A termination has no price formula of its own, so this fixed text takes its place. It
        // must be set before the test for a missing PRICE_P further down, which would otherwise
        // report it.
        op->optr_price_p = cm_pars_expr_str(cmop, "\"PER TERMINATION\"");
    }
    auto serious = [&](bool cond, const char *msg) {
        if (cond) cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, msg);
    };
    // One condition of any kind is enough. ADDITIONAL_CONDITION is not among them, so a redemption
    // that has nothing else is reported.
    serious(op->optr_date == 0 && op->optr_deal_frac == 0.0 && op->optr_supported_deal_frac == 0.0 &&
                op->optr_coll_frac == 0.0 && op->optr_begin_coll_frac == 0.0 && !op->optr_trfrac && !op->optr_grpfrac &&
                !op->optr_customfrac && !op->optr_when_expr,
            "OPTREDEEM condition missing");
    serious(!op->optr_price_p, "OPTREDEEM price_p missing");
    serious(op->optr_distr_p == OPTR_DISTR_P_WATERFALL && !op->optr_before_payrules,
            "DISTR_P WATERFALL can only be used with BEFORE_PAYRULES");
    serious(op->optr_distr_p == OPTR_DISTR_P_WATERFALL_ALL &&
                !(op->optr_before_payrules && op->optr_target_kind == OPTR_TARGET_DEAL),
            "DISTR_P WATERFALL_ALL_BLOCKS can only be used with BEFORE_PAYRULES and TARGET DEAL");
    serious(op->optr_distr_p == OPTR_DISTR_P_RULES && op->optr_before_payrules,
            "OPTREDEEM cannot have both DISTR_P RULES and BEFORE_PAYRULES");
    serious(op->optr_subtype == OPTR_SUBTYPE_TERMINATE && !op->optr_mandatory,
            "OPTREDEEM with SUBTYPE TERMINATE must be MANDATORY");
    // RULES, WATERFALL and WATERFALL_ALL_BLOCKS replace whatever DISTR_I said with 2, a value that
    // the DISTR_I words cannot give (NONE is 0 and ACCRUE is 1).
    if (op->optr_distr_p >= OPTR_DISTR_P_RULES) op->optr_distr_i = 2;

    bool group0 = false;
    // Stops at the end mark or at the last slot, whichever comes first. For a DEAL target the
    // single 0 entry passes through without marking anything.
    for (int i = 0; i < OPTR_TARGET_SLOTS && op->optr_targets[i] >= 0; i++) {
        const int n = op->optr_targets[i];
        if (op->optr_target_kind == OPTR_TARGET_GROUP) {
            if (n == 0) group0 = true;
            // The number is checked against the group table before it is used as an index; a
            // number outside it, an absent table and an empty entry all lead to the same error.
            GROUP *gp = (n >= 0 && n <= cmop->cmo_max_groupno && cmop->cmo_vgroupp) ? cmop->cmo_vgroupp[n] : nullptr;
            if (!gp)
                cm_group_errdieno(cmop, n);
            else
                mark_owner(gp->group_redemption_owner, op->optr_owner_kind);
        } else if (op->optr_target_kind == OPTR_TARGET_TRANCHE) {
            if (TRANCHE *trp = tranche_no(cmop, n)) mark_owner(trp->t_redemption_owner, op->optr_owner_kind);
        }
    }
    // Group 0 is treated like the deal, so collateral fractions are accepted for it. The same
    // fractions on tranches or on other groups alone give a moderate message, and the values are
    // kept.
    if (op->optr_target_kind != OPTR_TARGET_DEAL && !(op->optr_target_kind == OPTR_TARGET_GROUP && group0) &&
        (op->optr_coll_frac != 0.0 || op->optr_begin_coll_frac != 0.0))
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "COLL_FRAC/BEGIN_COLL_FRAC used while target is not deal or group0");
}

void pars_optional_redemption(CMO *cmop)
{
    pars_maybe_char(cmop, '%');
    pars_maybe_char(cmop, ':');
    // A record without a quoted name is stored under NONAME.
    char name[CMO_NAME_FIELD_SIZE] = "NONAME";
    if (pars_peek_char(cmop, '"')) cm_pars_Xtrname(cmop, name);
    OPTREDEEM *op = find_or_add(cmop, name);
    if (!op) return;
    // find_or_add sets this mark only on a new record; here it is also set on one that existed
    // before its declaration.
    op->optr_targets[1] = -1;
    bool first = true;
    while (pars_data_remains(cmop)) {
        // The first lookup must leave an unknown word unread, because the old-form parser starts
        // from the same cursor position.
        int key = pars_ith_name_from_list2(cmop, optredeem_keylist, 0, 0, 2, -1);
        if (key < 0 && first) {
            cm_pars_old_optredeem(cmop, op);
            break;
        }
        // Once a keyword has been read, the old form is ruled out. The word is looked up again
        // with the fourth argument set to 1, and if it still does not match, the method ends
        // without the closing checks.
        if (key < 0) key = pars_ith_name_from_list2(cmop, optredeem_keylist, 0, 1, 2, -1);
        if (key < 0) return;
        first = false;
        read_keyword(cmop, op, key);
    }
    checks_after_keywords(cmop, op);
}

void pars_cdu_optredeem(CMO *cmop)
{
    // These results belong in an update file; in the CDI state they are reported unless the deal
    // is being read to make a CDU.
    if (cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI && !cmop->cmo_making_cdu)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "Updated OPTREDEEM info not allowed in CDI, use ifdef #_VODOZIZ");
    if (!pars_peek_char(cmop, '"')) pars_exact_char(cmop, '"');
    char name[CMO_NAME_FIELD_SIZE] = "";
    cm_pars_item_name(cmop, name, CMO_NAME_MAX_LEN, 1, "Redemption name");
    /* The name's long-name copy is released whether the lookup finds it,
    ** fails or raises. */
    OPTREDEEM *op = nullptr;
    cm_run_trapped(cmop, [&] { op = cm_name_to_optrp(cmop, name); }, [&] { cmo_free_embed_longname(cmop, name); });
    if (!op) {
        // The displayed name is copied into a string first, because the long-name storage behind
        // it is released on the next line.
        const std::string shown = cm_longname(name);
        cmo_free_embed_longname(cmop, name);
        if (cmopars_errlevel(cmop) >= 0) fatal(cmop, "Optional Redemption name unknown - " + shown);
        // Moves the cursor to the end of the text, so the rest of the record counts as read when
        // the redemption is not known.
        cmopars_cursor(cmop) += strlen(cmopars_cursor(cmop));
        return;
    }
    cmo_free_embed_longname(cmop, name);
    while (pars_data_remains(cmop)) {
        switch (pars_ith_name_from_list2(cmop, cduoptredeem_keylist, 0, 1, 2, -1)) {
        case 0: op->optr_fstdate = pars_date_chk_errlevel(cmop, 0); break;
        case 1:
            // EXCDATE PARTIAL takes a date and may add FULL with a second one. EXCDATE with a date
            // alone means the whole redemption happened then, so both fields get the same date.
            if (pars_maybe_word(cmop, "PARTIAL")) {
                op->optr_excdate_partial = pars_date_chk_errlevel(cmop, 0);
                if (pars_maybe_word(cmop, "FULL")) op->optr_excdate_full = pars_date_chk_errlevel(cmop, 0);
            } else {
                op->optr_excdate_partial = op->optr_excdate_full = pars_date_chk_errlevel(cmop, 0);
            }
            break;
        case 2: op->optr_price_p_paid = pars_dbl(cmop); break;
        case 3: op->optr_price_i_paid = pars_dbl(cmop); break;
        case 4: op->optr_price_fee_paid = pars_dbl(cmop); break;
        default: return;
        }
    }
}

} // namespace

// Only the update code goes to the update parser; every other code is read as a declaration.
void cm_pars_optredeem_record(CMO *cmop, int code)
{
    if (code == RT_OPTREDEEM)
        pars_cdu_optredeem(cmop);
    else
        pars_optional_redemption(cmop);
}

// Releases each redemption with everything it owns: formulas, strings and the three optional
// fraction records.
void cm_free_optredeems(CMO *cmop)
{
    while (OPTREDEEM *op = cmop->cmo_first_optrp) {
        // The head moves on before the record is freed, as the link to the next one is stored in
        // the record itself.
        cmop->cmo_first_optrp = op->optr_next;
        cmo_free_embed_longname(cmop, op->optr_name);
        for (EXPR *e : {&op->optr_when_expr, &op->optr_price_p, &op->optr_price_i, &op->optr_price_fee,
                        &op->optr_addl_cond})
            free_expr(*e);
        for (char **t : {&op->optr_distr_rules, &op->optr_full_name, &op->optr_description, &op->optr_addl_cond_name})
            free_text(cmop, *t);
        if (op->optr_trfrac) norvasys_free(op->optr_trfrac, sizeof(OPTR_TRFRAC), sysp(cmop), nullptr);
        if (OPTR_GRPFRAC *gp = op->optr_grpfrac) {
            // The group array is a separate allocation and its pointer is in the record, so it
            // goes first. The tranche fractions above keep their numbers inside the record and
            // need one call only.
            if (gp->grpfrac_groups) norvasys_free(gp->grpfrac_groups, 0, sysp(cmop), nullptr);
            norvasys_free(gp, sizeof(OPTR_GRPFRAC), sysp(cmop), nullptr);
        }
        if (OPTR_CUSTOMFRAC *cp = op->optr_customfrac) {
            // The name and the formula are owned by this record and must be released while it can
            // still be read.
            free_text(cmop, cp->customfrac_name);
            free_expr(cp->customfrac_expr);
            norvasys_free(cp, sizeof(OPTR_CUSTOMFRAC), sysp(cmop), nullptr);
        }
        norvasys_free(op, sizeof(OPTREDEEM), sysp(cmop), nullptr);
    }
    // With the count back at 0, the next redemption added to this deal is numbered 1 again.
    cmop->cmo_n_optredeems = 0;
}
