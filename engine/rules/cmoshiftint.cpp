/*
** CALCULATE class allocations of payment rules (shifting interest): the
** share of a whole-loan class in kinds of collateral principal, in interest
** items or in negative amortisation, one CALCULATE part of the rule per
** group and allocation (released with the rule's parts); and the
** REDUCE_WHEN clause of a group.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/records/classes/cmoclasstree.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodeal_forms.h"
#include "engine/lang/cmodefine.h"
#include "engine/lang/cmodefine_svc.h"
#include "engine/records/groups/cmogroup.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/records/tranches/cmotranche.h"

// Reads the allocation clause of a shifting-interest rule at the deal text's cursor and stores it
// in rule parts. pars_shiftint_info finds the class and the kind of allocation, then loops:
// read_kind_body takes the types or items, read_entry takes the amount word and the formula, and a
// new part is made for each further group or allocation. Marks are also left on the class, its
// blocks and the deal. pars_reduce_shift_when reads a REDUCE_WHEN clause that follows an entry and
// stores it on the group instead of a part. The helpers share the cursor, so their call order is
// the grammar of the clause.
const char *const coll_p_list[] = {"SCHEDULED", "PREPAID",      "PRINC_TOT",          "LIQUIDATED",   "RECOVERED",
                                   "NET_LOSS",  "COLL_BAL",     "COLL_ENDBAL",        "EXCESS_SUB_AMT", "CUSTOM",
                                   "DRAWS",     "PRIORITY_RECOVERED", "REC_PREVLOSS", "FC_PROFIT",    "LOSS_PREVLIQ",
                                   "EXCESS_P_CARVEOUT", nullptr};
const char *const shiftint_alloc_list[] = {"PRINCIPAL", "INTEREST", "NEGAM", nullptr};
// read_interest_items switches on positions in this list, so a new or moved word needs its case
// changed too.
const char *const shiftint_intitem_list[] = {"YM", "PREPAYPENALTY", "NEGAM", "DEFERINT", nullptr};
// Serves only as the list of choices in an error; read_entry itself decides by the first letter,
// A, F or P.
const char *const shiftint_pct_list[] = {"PERCENT", "FRACTION", "AMOUNT", nullptr};
const char *const reduce_shift_kind_list[] = {"SCHEDULE", "SLIPPERY", "STICKY_FAIL", "STICKY_PASS", "STICKY", nullptr};
const char *const reduce_shift_failval_list[] = {"FAILVAL_PRIOREND", "FAILVAL_SCHEDULE", "FAILVAL_NOCHANGE",
                                                 "FAILVAL_100PCT", nullptr};

namespace {

enum { MATCH_PREFIX_TOKEN = 1, MATCH_WORD = 2 };
// Positions in shiftint_alloc_list; the two must change together.
enum { ALLOC_PRINCIPAL = 0, ALLOC_INTEREST = 1, ALLOC_NEGAM = 2 };
// Positions in coll_p_list, which also index prp_coll_types and cmo_shiftint_coll_flags.
// EXCESS_SUB_AMT is the ninth name, hence 8; inserting a name before it would shift every later
// type.
enum {
    CP_SCHEDULED = 0,
    CP_PREPAID = 1,
    CP_LIQUIDATED = 3,
    CP_RECOVERED = 4,
    CP_NET_LOSS = 5,
    CP_EXCESS_SUB_AMT = 8,
    CP_CUSTOM = 9,
    CP_COUNT = 16
};
enum { OPT_NO_CHECK = 1, OPT_NEG_OK = 2 };
// Indexes into prp_int_items, not positions in shiftint_intitem_list: DEFERINT is word 3 there but
// item 8 here.
enum { ITEM_YM = 5, ITEM_DEFERINT = 8 };
enum { RULE_FLAG_YM = 0x1, RULE_FLAG_INTEREST = 0x4 };
// The two STICKY values are positions in reduce_shift_kind_list. ROOTLIST is a value of
// class_distrib_class and shares the number 4 with STICKY_ALIAS only by coincidence.
enum { STICKY_ALIAS = 4, STICKY_FAIL = 2, ROOTLIST = 4 };

// A further spelling and the coll_p_list position it stands for. Where one alias is a prefix of
// another, as REC is of RECOVERY, both give the same type, so which one matches first does not
// alter the result.
struct Alias {
    const char *word;
    int type;
};
/* Tried by prefix after coll_p_list, in this order. */
const Alias kAliases[] = {{"SCHED", CP_SCHEDULED},       {"PREPAYMENT", CP_PREPAID},   {"PREPAY", CP_PREPAID},
                          {"PREP", CP_PREPAID},          {"LIDUIDATE", CP_LIQUIDATED}, {"LIQUDIATED", CP_LIQUIDATED},
                          {"LIQUIDATION", CP_LIQUIDATED}, {"LIQ", CP_LIQUIDATED},      {"LOSS", CP_LIQUIDATED},
                          {"RECOVERY", CP_RECOVERED},    {"RECOVER", CP_RECOVERED},    {"RECOV", CP_RECOVERED},
                          {"REC", CP_RECOVERED},         {"NETLOSS", CP_NET_LOSS},     {"EXCESS_SUB_AMOUNT", CP_EXCESS_SUB_AMT}};

void fatal(CMO *cmop, const std::string &msg, const char *const *choices = nullptr)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, choices, msg.c_str(), "", "");
}

// Allocation formulas and REDUCE_WHEN conditions both come through here, so cmo_no_optimize acts
// on both alike.
EXPR read_formula(CMO *cmop) { return cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 1); }

/* The alias type of the word at the cursor (consumed), -1 none. */
int alias_type(CMO *cmop)
{
    for (const Alias &a : kAliases)
        if (pars_peek_len(cmop, a.word)) {
            skip_past_end_of_tkn(cmop);
            return a.type;
        }
    return -1;
}

/* The types of a one-letter code (U gives two), 0 when it is no code. */
int letter_types(int c, int types[2])
{
    static const struct {
        char letter;
        int type;
    } codes[] = {{'C', CP_CUSTOM}, {'E', CP_EXCESS_SUB_AMT}, {'L', CP_LIQUIDATED}, {'N', CP_NET_LOSS},
                 {'P', CP_PREPAID}, {'R', CP_RECOVERED},     {'S', CP_SCHEDULED}};
    // U is the one code that fills both slots, with types 1 and 3; callers must pass room for two
    // and use only as many as the return value says.
    if (c == 'U') {
        types[0] = CP_PREPAID, types[1] = CP_LIQUIDATED;
        return 2;
    }
    for (const auto &code : codes)
        if (code.letter == c) {
            types[0] = code.type;
            return 1;
        }
    return 0;
}

CLASS *read_class(CMO *cmop)
{
    pars_maybe_word(cmop, "TRANCHE");
    char name[CMO_NAME_FIELD_SIZE * 4] = {0};
    bool converted = false;
    for (const char *word : {"MEZZANINE", "MEZZ", "JUNIOR"}) {
        char *p = cmopars_skip_space(cmop);
        const size_t n = strlen(word);
        // Accepts the whole word only: MEZZ1 or JUNIOR_2 fails here and is read below as an
        // ordinary class name.
        if (strncmp(p, word, n) != 0 || isalnum((unsigned char)p[n]) || p[n] == '_') continue;
        // The cursor moves only when the conversion succeeds. Otherwise it stays before the word,
        // and cm_pars_Xtrname reads the same text as a name.
        if (cm_convert_possible_oldcdi_mezjun_trname(cmop, word)) {
            strcpy(name, word[0] == 'M' ? "M" : "B");
            cmopars_cursor(cmop) = p + n;
            converted = true;
        }
        break;
    }
    if (!converted) cm_pars_Xtrname(cmop, name);
    CLASS *classp = get_class_classp_choice(cmop, name);
    if (!classp) fatal(cmop, cmopars_fmt("Not a whole loan class %s %s", name, "Class examples:  SENIOR, M, B1"));
    return classp;
}

void mark_blocks(CLASS *classp, unsigned char flags)
{
    for (int i = 0; classp->class_vblkp && i < classp->class_nblocks; i++) {
        BLOCK *blkp = classp->class_vblkp[i];
        if (!blkp) continue;
        // The level is raised to 3 but never lowered, and flags are only added, so repeated calls
        // add up: a class with a YM item ends with 0x4 and 0x1 set, 0x5 together.
        if (blkp->pb_rule_level < 3) blkp->pb_rule_level = 3;
        blkp->pb_rule_flags |= flags;
    }
}

void read_interest_items(CMO *cmop, CLASS *classp, PAY_RULE_PART *partp)
{
    if (classp->class_n_subclasses > 0)
        fatal(cmop, cmopars_fmt("Only ground class may have INTEREST allocation rules %s", classp->class_name));
    mark_blocks(classp, RULE_FLAG_INTEREST);
    do {
        switch (pars_ith_name_from_list2(cmop, shiftint_intitem_list, 0, 0, MATCH_PREFIX_TOKEN, -1)) {
        case 0:
        case 1:
            partp->prp_int_items[ITEM_YM] = 1;
            mark_blocks(classp, RULE_FLAG_YM);
            break;
        case 2:
            // NEGAM as an interest item sets the same two marks as the separate NEGAM allocation
            // kind does in read_kind_body.
            partp->prp_negam_alloc = 1;
            cmop->cmo_has_negam_alloc = 1;
            break;
        case 3: partp->prp_int_items[ITEM_DEFERINT] = 1; break;
        default: fatal(cmop, "Not a valid keyword", shiftint_intitem_list); return;
        }
    } while (pars_block_separator(cmop));
}

void read_principal_types(CMO *cmop, CLASS *classp, PAY_RULE_PART *partp)
{
    if (classp->class_markbits & CLASS_MARK_DUMMY)
        fatal(cmop, cmopars_fmt("Dummy class may not have principal allocation rules %s", classp->class_name));
    unsigned char opts = 0;
    // Both options come once, before the first type, and NO_CHECK must precede NEG_OK; they then
    // apply to the types of the list that follows.
    if (pars_maybe_word(cmop, "NO_CHECK")) opts |= OPT_NO_CHECK;
    if (pars_maybe_word(cmop, "NEG_OK")) opts |= OPT_NEG_OK;
    do {
        int types[2] = {-1, -1};
        int ntypes = 1;
        types[0] = pars_ith_name_from_list2(cmop, coll_p_list, 0, 0, MATCH_PREFIX_TOKEN, -1);
        // Three attempts in turn: the full names, the aliases, then a one-letter code. The letter
        // comes last because it looks at the first character only and would otherwise claim longer
        // words.
        if (types[0] < 0) types[0] = alias_type(cmop);
        if (types[0] < 0) {
            // Above error level 0 the graded error is raised before the letter is even looked at,
            // so valid one-letter codes are reported as well.
            if (cmopars_errlevel(cmop) > 0) cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, "Bad collat allocation type");
            char *p = cmopars_skip_space(cmop);
            ntypes = letter_types(*p, types);
            if (ntypes == 0) {
                fatal(cmop, "Bad collat type of senior/sub principal", coll_p_list);
                return;
            }
            skip_past_end_of_tkn(cmop);
        }
        for (int i = 0; i < ntypes; i++) {
            const int t = types[i];
            if (t == CP_CUSTOM) opts |= OPT_NO_CHECK;
            // prp_coll_types doubles as the set of types already seen, so prp_coll_order keeps
            // each type once, in order of first mention. PREPAID followed by U gives 1, then 1
            // again (skipped) and 3: the order is 1, 3 with a count of 2.
            if (!partp->prp_coll_types[t] && partp->prp_n_coll_order < sizeof partp->prp_coll_order)
                partp->prp_coll_order[partp->prp_n_coll_order++] = (unsigned char)t;
            partp->prp_coll_types[t] = 1;
            // These flags belong to the deal, not to the part: an option given for one class's
            // type holds for that type in the whole deal.
            if (opts) cmop->cmo_shiftint_coll_flags[t] |= opts;
            if (t == CP_EXCESS_SUB_AMT) {
                /* The amount falls due in each period from the first. */
                cmop->cmo_uses_excess_sub_amt = 1;
                cmop->cmo_excess_sub_state = 1;
            }
        }
    } while (pars_block_separator(cmop));
    // Done at most once per class. The mark is set even when the class has no dummy subclasses, so
    // later SCHEDULED allocations skip the test.
    if (partp->prp_coll_types[CP_SCHEDULED] && !classp->class_sched_alloc_seen) {
        classp->class_sched_alloc_seen = 1;
        if (classp->class_n_subclasses > 0 && classp->class_vsubp && classp->class_vsubp[0] &&
            (classp->class_vsubp[0]->class_markbits & CLASS_MARK_DUMMY))
            cm_do_dummy_subclasses(cmop, classp);
    }
}

void read_kind_body(CMO *cmop, CLASS *classp, int kind, PAY_RULE_PART *partp)
{
    switch (kind) {
    case ALLOC_INTEREST: read_interest_items(cmop, classp, partp); break;
    case ALLOC_NEGAM:
        if (classp->class_n_subclasses > 0)
            fatal(cmop, cmopars_fmt("Only ground class may have NEGAM allocation rules %s", classp->class_name));
        partp->prp_negam_alloc = 1;
        cmop->cmo_has_negam_alloc = 1;
        break;
    default: read_principal_types(cmop, classp, partp); break;
    }
}

/* The amount type, LIMIT, the #var, "=" and the formula of one entry. */
void read_entry(CMO *cmop, int kind, PAY_RULE_PART *partp)
{
    const char c = *cmopars_skip_space(cmop);
    if (c != 'A' && c != 'F' && c != 'P') {
        // Below error level 0 a missing amount word is tolerated: the cursor stays put and the
        // part keeps the type it already holds.
        if (cmopars_errlevel(cmop) >= 0) fatal(cmop, "Bad senior/sub % type", shiftint_pct_list);
    } else {
        partp->prp_pct_type = c;
        partp->prp_calc_kind = c;
        skip_past_end_of_tkn(cmop);
    }
    // LIMIT and the variable number are set afresh for every entry, so nothing carries over from
    // an earlier one. A number of -1 means no variable was named, which LIMIT does not allow.
    partp->prp_limit = pars_maybe_word(cmop, "LIMIT") ? 1 : 0;
    partp->prp_calc_varno = -1;
    if (*cmopars_skip_space(cmop) == '#') partp->prp_calc_varno = cm_pars_varname2(cmop, 1, 1, 0);
    if (partp->prp_limit && partp->prp_calc_varno < 0) fatal(cmop, "Need explicit calc var for LIMIT");
    if (partp->prp_limit && kind != ALLOC_PRINCIPAL)
        cmopars_graded_errdie(cmop, CM_ERRLEVEL_MODERATE, "LIMIT can only work on PRINCIPAL allocation");
    pars_exact_char(cmop, '=');
    // A formula already held is released before its pointer is overwritten.
    if (partp->prp_expr) free_expr_unlink(partp->prp_expr);
    partp->prp_expr = read_formula(cmop);
}

} // namespace

// Returns 1 when the clause ended with a REDUCE_WHEN that was stored, else 0. Class and kind are
// read once and hold for every part made here. An entry for PREPAID, one for GROUP 2 and then one
// for SCHEDULED make three parts: PREPAID, PREPAID for group 2, and SCHEDULED.
int pars_shiftint_info(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp)
{
    cmop->cmo_has_shiftint = 1;
    partp->prp_shiftint_state = 0;
    partp->prp_calc_varno = -1;
    partp->prp_var = -1;
    CLASS *classp = read_class(cmop);
    if (!classp) return 0;
    const int kind = pars_ith_name_from_list2(cmop, shiftint_alloc_list, 0, 0, MATCH_PREFIX_TOKEN, ALLOC_PRINCIPAL);
    partp->prp_classno = classp->class_no;
    classp->class_shiftint = 1;
    partp->prp_shiftint_kind = (unsigned char)kind;
    PAY_RULE_PART *cur = partp;
    for (;;) {
        read_kind_body(cmop, classp, kind, cur);
        if (pars_maybe_word(cmop, "GROUP")) cur->prp_groupno = cm_pars_group(cmop);
        for (;;) {
            read_entry(cmop, kind, cur);
            const bool ended = cm_pars_end_expr(cmop);
            // REDUCE_WHEN is looked for only after an ended expression; without that end the whole
            // clause is over.
            const int reduce = ended ? pars_reduce_shift_when(cmop) : 0;
            if (!ended || reduce) {
                // Set only on the part read last, at the single exit of the loops.
                cur->prp_shiftint_state = 2;
                cmop->cmo_rule_feature_flags |= 0x1;
                return reduce;
            }
            if (!pars_maybe_word(cmop, "GROUP")) break;
            /* The same allocation for a further group. */
            const int g = cm_pars_group(cmop);
            PAY_RULE_PART *prevp = cur;
            cur = duplicate_pr_shiftint(cmop, rulep, cur);
            cur->prp_groupno = g;
            // The group's entry names no types of its own, so the types, their order, the interest
            // items and the negam mark are taken from the part before it.
            memcpy(cur->prp_coll_types, prevp->prp_coll_types, sizeof cur->prp_coll_types);
            memcpy(cur->prp_coll_order, prevp->prp_coll_order, sizeof cur->prp_coll_order);
            cur->prp_n_coll_order = prevp->prp_n_coll_order;
            memcpy(cur->prp_int_items, prevp->prp_int_items, sizeof cur->prp_int_items);
            cur->prp_negam_alloc = prevp->prp_negam_alloc;
        }
        // No GROUP follows, so the next text is a new list of types or items for the same class
        // and kind, read into a fresh part.
        cur = duplicate_pr_shiftint(cmop, rulep, cur);
    }
}

// Returns 0 with the cursor unmoved when neither keyword is there, and 1 once the condition is
// stored.
int pars_reduce_shift_when(CMO *cmop, DEFINEVAR *)
{
    if (!pars_maybe_len(cmop, "REDUCE_WHEN") && !pars_maybe_len(cmop, "REDUCE_SHIFT%_WHEN")) return 0;
    const int g = cm_pars_maybe_group(cmop);
    GROUP *gp = cm_groupp_or_die(cmop, g);
    if (!gp) return 0;
    if (g == 0 && cmop->cmo_root_classp && cmop->cmo_root_classp->class_distrib_class == ROOTLIST) {
        fatal(cmop, "Root_list deal can't have group 0 REDUCE_WHEN");
        return 0;
    }
    // Both words may be left out; position 0 then applies, SCHEDULE and FAILVAL_PRIOREND.
    int kind = pars_ith_name_from_list2(cmop, reduce_shift_kind_list, 0, 0, MATCH_PREFIX_TOKEN, 0);
    // Plain STICKY is stored as STICKY_FAIL, 4 becoming 2, so the group only ever holds kinds 0 to
    // 3.
    if (kind == STICKY_ALIAS) kind = STICKY_FAIL;
    const int failval = pars_ith_name_from_list2(cmop, reduce_shift_failval_list, 0, 0, MATCH_PREFIX_TOKEN, 0);
    // A stored formula is the mark that the group has its clause. Testing it before the
    // assignments keeps the first clause's kind and fail value intact.
    if (gp->group_reduce_shift_when) {
        fatal(cmop, "Already have REDUCE_SHIFT%_WHEN for group");
        return 0;
    }
    gp->group_reduce_shift_kind = (unsigned char)kind;
    gp->group_reduce_shift_failval = (unsigned char)failval;
    gp->group_reduce_shift_when = read_formula(cmop);
    return 1;
}
