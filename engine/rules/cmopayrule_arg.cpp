/*
** Arguments of payment-rule statements: the generic reader, whose kind is
** decided by what is written, and the reader of an argument of a kind the
** statement's grammar fixes. Names are resolved to the deal's records at
** once.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmodefine.h"
#include "engine/records/cmoexpense.h"
#include "engine/reftab/cmoidx.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/rules/cmopayrule.h"
#include "engine/runtime/qelm_types.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"

namespace {

// Turns the text of one payment-rule argument into a PAY_RULE_ARG record holding a numeric code, a
// value or a pointer to the deal record it names. cm_pars_one_rule_arg follows an argument type
// given by its caller; some types call it again with a simpler type or append further arguments
// behind the current one. pars_rule_arg instead tries one word list after another and falls back
// on typed_value. Both move the deal's parse cursor, so the order of the attempts decides what a
// word means. A hedge has to be read before its legs, because cmo_payrule_hedgep carries it from
// one call to the next.
void fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* The name an argument holds, its long name resolved. */
const char *arg_name(const PAY_RULE_ARG *prap) { return prap->prap_longname ? prap->prap_longname : prap->prap_name; }

// The result 1 means that a comma was taken, which cm_pars_one_rule_arg passes on as "another
// argument follows".
int optional_comma(CMO *cmop) { return pars_maybe_char(cmop, ',') ? 1 : 0; }

/* A quoted name into the argument, or the syntax error msg. */
void quoted_name(CMO *cmop, PAY_RULE_ARG *prap, const char *kind, const char *msg)
{
    char *p = cmopars_skip_space(cmop);
    if (*p != '"') cm_errdie_with_syntax_at_msg(cmop, p, msg);
    cm_pars_pra_trname(cmop, prap, kind);
}

/* A #var at the cursor without raising: its number, or -1 with the cursor
** back. */
int maybe_var(CMO *cmop)
{
    char *start = cmopars_skip_space(cmop);
    // A #var starts with a letter or '#'. Digits, signs and quotes are turned away here before the
    // cursor has moved past them.
    if (!isalpha((unsigned char)*start) && *start != '#') return -1;
    const int n = cm_pars_varname2(cmop, 0, 0, 0);
    // The failed attempt may have moved the cursor, and typed_value goes on to read the same text
    // as another kind of value.
    if (n < 0) cmopars_cursor(cmop) = start;
    return n;
}

/* An argument appended behind *curpp; the slots move on to it. */
PAY_RULE_ARG *append_arg(CMO *cmop, PAY_RULE_ARG **prevpp, PAY_RULE_ARG **curpp)
{
    auto *newp = cmopars_zalloc<PAY_RULE_ARG>(cmop);
    if (!newp) fatal(cmop, "Out of memory for a payment-rule argument");
    // The new record goes between the current one and whatever followed it, so a list that already
    // has a tail keeps it.
    newp->prap_next = (*curpp)->prap_next;
    (*curpp)->prap_next = newp;
    *prevpp = *curpp;
    *curpp = newp;
    cm_init_prap(cmop, newp);
    return newp;
}

/* A typed value: #var, date, number, expression or plain integer. */
void typed_value(CMO *cmop, PAY_RULE_ARG *prap, bool check_symbols, bool int_as_number = false)
{
    const int n = maybe_var(cmop);
    if (n >= 0) {
        // Variables share prap_code with the other kinds, so the number is shifted by
        // PRAP_VAR_BASE: variable 4 is stored as PRAP_VAR_BASE + 4.
        prap->prap_code = PRAP_VAR_BASE + n;
        return;
    }
    const int kind = pars_typint(cmop, 0);
    switch (kind) {
    case -9992:
        prap->prap_code = PRAP_DATE;
        prap->prap_date = pars_date_chk_errlevel(cmop, 0);
        break;
    case -9991:
        prap->prap_code = PRAP_NUMBER;
        prap->prap_number = pars_dbl(cmop);
        break;
    case -9993:
        prap->prap_code = PRAP_EXPR;
        prap->prap_expr = cm_pars_expr_full(cmop, nullptr, nullptr, 1, 0, 1);
        if (check_symbols) cm_symbl_check_in_expr(cmop, 1, prap->prap_expr);
        break;
    default:
        if (int_as_number) {
            prap->prap_code = PRAP_NUMBER;
            prap->prap_number = kind;
        } else {
            prap->prap_code = kind;
        }
        break;
    }
}

/* A block or tranche name: a block, or one argument per block of the
** tranche. */
void block_or_tranche(CMO *cmop, PAY_RULE_ARG **prevpp, PAY_RULE_ARG **curpp)
{
    PAY_RULE_ARG *prap = *curpp;
    char *p = cmopars_skip_space(cmop);
    if (*p != '"') {
        // The attempt to read a #var serves the wording of the error alone. The cursor is put back
        // afterwards so that the message points at the start of the argument.
        const int n = maybe_var(cmop);
        cmopars_cursor(cmop) = p;
        cm_errdie_with_syntax_at_msg(cmop, p,
                                     n >= 0 ? "Expecting a \"BLOCK\" name. Perhaps a preceding 'HOLD' keyword was intended?"
                                            : "BLOCK name must start with quote.");
    }
    cm_pars_pra_trname(cmop, prap, "Block");
    std::string name = arg_name(prap);
    // A name containing '#' is taken as a single block and skips the tranche lookup, so it is not
    // expanded into several arguments.
    if (name.find('#') != std::string::npos) {
        const int b = trblkname_trno_blockno(cmop, name.data(), 74);
        prap->prap_code = b;
        prap->prap_item = cmo_blockno_p(cmop, b);
        return;
    }
    TRANCHE *trp = get_tranche_trp_choice(cmop, name.c_str());
    // A name that is no tranche, or a tranche without blocks, is given to the block lookup, which
    // then settles the number.
    if (!trp || trp->t_nblocks < 1) {
        const int b = trblkname_trno_blockno(cmop, name.data(), 74);
        prap->prap_code = b;
        prap->prap_item = cmo_blockno_p(cmop, b);
        return;
    }
    bool first = true;
    for (BLOCK_REF *ep = trp->t_block_list; ep; ep = ep->trblk_next) {
        const int b = ep->trblk_blockno;
        if (b < 1 || b > cmop->cmo_nblocks) cm_block_errdieno(cmop, b);
        // The first block reuses the argument that is already in the list. Appending for it too
        // would leave an argument without a block at the front.
        PAY_RULE_ARG *argp = first ? prap : append_arg(cmop, prevpp, curpp);
        if (!first) memcpy(argp->prap_name, prap->prap_name, sizeof argp->prap_name);
        argp->prap_code = b;
        argp->prap_item = ep->trblk_blkp ? ep->trblk_blkp : cmo_blockno_p(cmop, b);
        first = false;
    }
}

void block_name(CMO *cmop, PAY_RULE_ARG *prap)
{
    quoted_name(cmop, prap, "Block", "BLOCK name must start with quote");
    std::string name = arg_name(prap);
    // The lookup gets a copy of the name, so nothing it does to the text can reach the argument.
    const int b = trblkname_trno_blockno(cmop, name.data(), 74);
    prap->prap_code = b;
    prap->prap_item = cmo_blockno_p(cmop, b);
}

void class_name(CMO *cmop, PAY_RULE_ARG *prap)
{
    quoted_name(cmop, prap, "Class", "CLASS name must start with quote");
    CLASS *cp = get_class_classp_choice(cmop, arg_name(prap));
    if (!cp) fatal(cmop, cmopars_fmt("Bad class name in pay rule argument: \"%s\" ", arg_name(prap)));
    prap->prap_item = cp;
    prap->prap_code = cp->class_no;
}

void credit_name(CMO *cmop, PAY_RULE_ARG *prap)
{
    quoted_name(cmop, prap, "Credit", "CREDIT ENHANCEMENT name must start with quote");
    CREDIT_ENHANCEMENT *cp = get_credit_credp_choice(cmop, arg_name(prap));
    if (!cp) fatal(cmop, cmopars_fmt("Bad credit enhancement name in pay rule argument: \"%s\" ", arg_name(prap)));
    prap->prap_item = cp;
    // Codes for credit enhancements count from 1: cred_no 0 is stored as 1. Type 20 relies on the
    // same numbering when it takes entry n - 1 of cmo_vcredp for a code n.
    prap->prap_code = cp->cred_no + 1;
}

// A quoted schedule is kept by name and flagged with prap_sched_by_name, with no lookup made here;
// an unquoted one is a number and goes into prap_code.
void schedule(CMO *cmop, PAY_RULE_ARG *prap)
{
    if (*cmopars_skip_space(cmop) == '"') {
        cm_pars_pra_trname(cmop, prap, "Schedule");
        prap->prap_sched_by_name = 1;
        return;
    }
    prap->prap_code = (int32_t)pars_longint(cmop);
}

void var_arg(CMO *cmop, PAY_RULE_ARG *prap)
{
    const int n = cm_pars_varname2(cmop, 1, 0, 0);
    prap->prap_code = PRAP_VAR_BASE + n;
    /* A #var argument of this type is one the rule writes. */
    if (SYMVAR_INFO *ep = cm_symvar_entry(cmop, n)) ep->symvar_calc_by_rules = 1;
}

} // namespace

// Refuses a class used where block PAY PRO_RATA expects a tranche or block. The cast below holds
// only for arguments whose item is a tranche, which prap_trno marks: type 17 sets it to the
// tranche number, or to -1 when the item is a block. An argument without an item passes unchecked,
// and so does everything below the serious error level.
void disallow_class_tranche(CMO *cmop, PAY_RULE_ARG *prap)
{
    if (cmopars_errlevel(cmop) < CM_ERRLEVEL_SERIOUS || prap->prap_trno < 0 || !prap->prap_item) return;
    auto *trp = (TRANCHE *)prap->prap_item;
    if (trp->t_kind != TRANCHE_KIND_CLASS_PSEUDO) return;
    const std::string msg =
        cmopars_fmt("Class \"%s\" used in block PAY: PRO_RATA. Use tranche or block instead", arg_name(prap));
    cmopars_graded_errdie(cmop, CM_ERRLEVEL_SERIOUS, msg.c_str());
}

// Reads one argument of the given type into *curpp and returns 1 when the caller should read
// another, 0 when the list ends here. For most types that is simply whether a comma followed.
// Types that produce several arguments move *prevpp and *curpp forward, so both slots must be
// valid and *curpp must point at a record already in the list. An unknown type is fatal.
int cm_pars_one_rule_arg(CMO *cmop, PAY_RULE_ARG **prevpp, PAY_RULE_ARG **curpp, int argtype)
{
    PAY_RULE_ARG *prap = *curpp;
    cm_init_prap(cmop, prap);
    switch (argtype) {
    case 3: {
        const int k = pars_ith_name_from_list2(cmop, argkey_list, 0, 0, 2, -1);
        // A missing keyword is allowed for this type: the argument is marked PRAP_NONE and 1 is
        // returned although no comma was read, so the caller goes on to the argument behind it.
        if (k < 0) {
            prap->prap_code = PRAP_NONE;
            return 1;
        }
        prap->prap_code = PRAP_ARGKEY_BASE + k;
        break;
    }
    case 4: {
        char *p = cmopars_skip_space(cmop);
        if (*p != '"') {
            const int n = maybe_var(cmop);
            cmopars_cursor(cmop) = p;
            cm_errdie_with_syntax_at_msg(
                cmop, p, n >= 0 ? "Name must start with quote. Perhaps missing 'HOLD' keyword" : "Name must start with quote.");
        }
        cm_pars_pra_trname(cmop, prap, "PayruleArg");
        // The item points at the name inside the same record, so it is valid only as long as the
        // argument itself and must not be released separately.
        prap->prap_item = prap->prap_name;
        break;
    }
    case 5: {
        quoted_name(cmop, prap, "Tranche", "TRANCHE name must start with quote");
        TRANCHE *trp = get_tranche_trp_choice(cmop, arg_name(prap));
        if (!trp) fatal(cmop, cmopars_fmt("Bad tranche name in pay rule argument: \"%s\" ", arg_name(prap)));
        prap->prap_item = trp;
        // Setting prap_trno as well as the code tells later checks that the item is a tranche.
        prap->prap_code = prap->prap_trno = trp->t_trancheno;
        break;
    }
    case 6: block_name(cmop, prap); break;
    // Plain integers are stored as numbers here, so an amount such as 100 cannot be mistaken for a
    // block number or a keyword code.
    case 7: typed_value(cmop, prap, false, true); break;
    case 8: block_or_tranche(cmop, prevpp, curpp); break;
    case 9: class_name(cmop, prap); break;
    case 10: credit_name(cmop, prap); break;
    case 11: prap->prap_code = cm_pars_group(cmop); break;
    case 13: var_arg(cmop, prap); break;
    case 15: prap->prap_code = pars_ith_name_from_list2(cmop, payrule_ok_list, 0, 1, 2, -1); break;
    case 16:
        if (*cmopars_skip_space(cmop) == '"')
            credit_name(cmop, prap);
        else
            prap->prap_code = (int32_t)pars_longint(cmop);
        break;
    case 17: {
        // Type 4 reads the quoted name and the comma behind it. It appends nothing, so prap is
        // still the current argument afterwards.
        const int comma = cm_pars_one_rule_arg(cmop, prevpp, curpp, 4);
        // Type 4 left the item pointing at the name text; it is cleared before a tranche or block
        // record takes its place.
        prap->prap_item = nullptr;
        TRANCHE *trp = get_tranche_trp_choice(cmop, arg_name(prap));
        // Only a tranche with two or more blocks stays a tranche. One with a single block is
        // replaced by that block, so the later steps see the block number and a prap_trno of -1.
        if (trp && trp->t_nblocks >= 2) {
            prap->prap_item = trp;
            prap->prap_code = prap->prap_trno = trp->t_trancheno;
        } else {
            std::string name = arg_name(prap);
            const int b = trblkname_trno_blockno(cmop, name.data(), 74);
            prap->prap_code = b;
            prap->prap_item = cmo_blockno_p(cmop, b);
            prap->prap_trno = -1;
        }
        return comma;
    }
    case 19: var_arg(cmop, prap); break;
    case 21: {
        quoted_name(cmop, prap, "Expense", "EXPENSE name must start with quote");
        auto *expp = (EXPENSE *)cm_name_expp(cmop, arg_name(prap), 0);
        if (!expp) fatal(cmop, cmopars_fmt("EXPENSE \"%s\" not defined yet", arg_name(prap)));
        /* RULES is position 0 of the pay-by words, as a pay-by not given. */
        if (expp->exp_payby != 0)
            fatal(cmop, cmopars_fmt("EXPENSE \"%s\" not defined as PAY_BY RULES, but has payrule", arg_name(prap)));
        prap->prap_item = expp;
        prap->prap_code = expp->exp_no;
        break;
    }
    case 23: schedule(cmop, prap); break;
    case 1: {
        quoted_name(cmop, prap, "Hedge", "HEDGE name must start with quote");
        HEDGE *hp = cm_hedge_namep(cmop, arg_name(prap));
        if (!hp) fatal(cmop, cmopars_fmt("\"%s\" is not a HEDGE name", arg_name(prap)));
        prap->prap_item = hp;
        prap->prap_code = hp->hedge_no;
        // Remembered for type 2, which looks up leg names within this hedge. Reading a second
        // hedge replaces it, so each leg belongs to the hedge read last.
        cmop->cmo_payrule_hedgep = hp;
        break;
    }
    case 2: {
        quoted_name(cmop, prap, "HedgeLeg", "HEDGE leg name must have quote");
        // Without an earlier type 1 argument there is no hedge to search, and the leg is refused
        // with an empty hedge name in the message.
        HEDGE *hp = cmop->cmo_payrule_hedgep;
        HEDGE_LEG *legp = hp ? cm_hedge_leg_namep(cmop, hp, arg_name(prap)) : nullptr;
        if (!legp)
            fatal(cmop, cmopars_fmt("\"%s\" is not a leg of HEDGE \"%s\"", arg_name(prap),
                                    hp && hp->hedge_name ? hp->hedge_name : ""));
        prap->prap_item = legp;
        prap->prap_code = legp->hleg_no;
        break;
    }
    case 12:
        block_name(cmop, prap);
        if (pars_maybe_word(cmop, "BALANCE_TO")) {
            // Both blocks share one argument. With block 3 BALANCE_TO block 8, the second read
            // overwrites everything with block 8; putting the saved code back leaves prap_code at
            // 3 while prap_item and the name describe block 8.
            const int32_t code = prap->prap_code;
            block_name(cmop, prap);
            prap->prap_code = code;
        }
        break;
    case 14: {
        // Anything unquoted in front of the class is an amount. It keeps the current argument, and
        // the class goes into a new one, so this type yields one or two arguments.
        if (*cmopars_skip_space(cmop) != '"') {
            typed_value(cmop, prap, false, true);
            pars_exact_char(cmop, ',');
            // The local pointer has to follow the append, or the class would overwrite the amount
            // just read.
            prap = append_arg(cmop, prevpp, curpp);
        }
        class_name(cmop, prap);
        break;
    }
    case 18: {
        char *p = cmopars_skip_space(cmop);
        const int k = pars_ith_name_from_list2(cmop, argkey_list, 0, 0, 1, -1);
        // No keyword means an ordinary tranche or block name, which type 17 resolves.
        if (k < 0) return cm_pars_one_rule_arg(cmop, prevpp, curpp, 17);
        const std::string key = argkey_list[k];
        if (key != "HOLD+" && key != "HOLD-" && key != "HOLD") {
            // The message quotes the word as written, cut at the first blank, tab, bracket, comma
            // or semicolon, from the start saved before the keyword was read.
            const std::string word(p, strcspn(p, " \t(),;"));
            fatal(cmop, cmopars_fmt("Bad ARGKEY in pay rule argument: \"%s\" ", word.c_str()));
        }
        // A plus sign still standing at the cursor is taken here, as the #var read next could not
        // start with it.
        if (key == "HOLD+") pars_maybe_char(cmop, '+');
        prap->prap_code = PRAP_ARGKEY_BASE + k;
        // The keyword and its #var take two arguments. The balance walk in agg_arg_blk_bal counts
        // on this pair when it skips both.
        append_arg(cmop, prevpp, curpp);
        /* The names paid after the #var follow a comma; a ';' or ')'
        ** right after it ends the segment. */
        return cm_pars_one_rule_arg(cmop, prevpp, curpp, 13);
    }
    case 20: {
        // A claim bucket is looked up within the credit enhancement read just before it, so
        // *prevpp must be that argument.
        PAY_RULE_ARG *credarg = *prevpp;
        auto *credp = credarg ? (CREDIT_ENHANCEMENT *)credarg->prap_item : nullptr;
        if (!credp && credarg) {
            // An enhancement given by number has no item, only its code. The number is checked
            // against cmo_ncredits and the vector before use; 1 selects entry 0.
            const int n = credarg->prap_code;
            if (n < 1 || n > cmop->cmo_ncredits || !cmop->cmo_vcredp || !cmop->cmo_vcredp[n - 1])
                fatal(cmop, cmopars_fmt("Bad credit_enhancement # %d", n));
            credp = cmop->cmo_vcredp[n - 1];
        }
        if (!credp) fatal(cmop, "Bad credit_enhancement # 0");
        // The code holds the position of the rule-type word, and the bucket itself is reached
        // through prap_item.
        prap->prap_code = pars_ith_name_from_list2(cmop, cm_cred_claim_bucket_ruletype_list, 0, 1, 2, -1);
        quoted_name(cmop, prap, "Credit claim bucket", "CLAIM BUCKET name must start with quote");
        CLAIM_BUCKET *cbp = cm_get_cred_cbtp(cmop, credp, arg_name(prap), 0);
        if (!cbp) fatal(cmop, cmopars_fmt("Unknown CLAIM BUCKET name \"%s\" in payrule", arg_name(prap)));
        prap->prap_item = cbp;
        break;
    }
    case 22: {
        char *p = cmopars_skip_space(cmop);
        // A quoted text cannot be a keyword, so it goes directly to the block or tranche reader.
        const int k = *p == '"' ? -1 : pars_ith_name_from_list2(cmop, argkey_list, 0, 0, 1, -1);
        if (k < 0) return cm_pars_one_rule_arg(cmop, prevpp, curpp, 8);
        const std::string key = argkey_list[k];
        prap->prap_code = PRAP_ARGKEY_BASE + k;
        if (key == "HOLD+" || key == "HOLD-" || key == "HOLD") {
            if (key == "HOLD+") pars_maybe_char(cmop, '+');
            optional_comma(cmop);
            append_arg(cmop, prevpp, curpp);
            cm_pars_one_rule_arg(cmop, prevpp, curpp, 13);
            // The answer comes from the next character: a ';' ends the list, anything else lets
            // the caller read on, with or without a comma after the #var.
            return pars_peek_char(cmop, ';') ? 0 : 1;
        }
        if (key == "ORIGINAL_RATIO" || key == "PRO_RATA") {
            optional_comma(cmop);
            return 1;
        }
        if (key == "SCH") {
            // The schedule is read into the same argument and takes the place of the keyword.
            cm_pars_one_rule_arg(cmop, prevpp, curpp, 23);
            return 1;
        }
        // Any other keyword merely introduces a name: the argument is read afresh and the block
        // number replaces the keyword's code.
        return cm_pars_one_rule_arg(cmop, prevpp, curpp, 8);
    }
    default: fatal(cmop, "CM_PARS_ONE_RULE_ARG: bad argtype"); break;
    }
    return optional_comma(cmop);
}

// Reads an argument whose kind is found from the text. Mode -1 accepts any kind and 13 demands a
// #var; other modes are fatal. The result guides the next step: 13 after HOLD in a PAY statement,
// -1 where an optional comma has been dealt with, and 0 where the argument is complete. Since 0 is
// not a valid mode, it must not be passed back in.
int pars_rule_arg(CMO *cmop, PAY_RULE *rulep, PAY_RULE_PART *partp, PAY_RULE_ARG *prap, int code, int mode)
{
    if (mode == 13) {
        PAY_RULE_ARG *prev = nullptr, *cur = prap;
        if (!cm_pars_one_rule_arg(cmop, &prev, &cur, 13)) return 0;
        pars_maybe_char(cmop, ',');
        return -1;
    }
    if (mode != -1) fatal(cmop, "PARS_RULE_ARG: bad rulearg_type");
    cm_init_prap(cmop, prap);
    // The start of the argument is kept because the tests for a quote and for a letter further
    // down look at its first character.
    char *p = cmopars_skip_space(cmop);
    if (pars_maybe_word(cmop, "SCH")) {
        schedule(cmop, prap);
        return 0;
    }
    if (pars_maybe_word(cmop, "BLK")) {
        prap->prap_code = (int32_t)pars_longint(cmop);
        return 0;
    }
    if (*p == '"') {
        // The name is stored without choosing between tranche, class and expense, and no record is
        // attached here.
        cm_pars_pra_trname(cmop, prap, "Tranche/Class/Expense");
        return 0;
    }
    int k = pars_ith_name_from_list2(cmop, bool_list, 0, 0, 2, -1);
    if (k < 0) k = pars_ith_name_from_list2(cmop, bool2_list, 0, 0, 1, -1);
    if (k >= 0) {
        prap->prap_code = k;
        optional_comma(cmop);
        return -1;
    }
    int idx = pars_ith_name_from_list2(cmop, index2_list, 0, 0, 2, -1);
    // Requiring a letter keeps numbers, signs and '#' names away from the general index reader.
    if (idx < 0 && isalpha((unsigned char)*p)) idx = cm_pars_index_force(cmop, nullptr, 0, 0, nullptr);
    if (idx >= 0) {
        const QELMMISC *mp = cmop->cmo_qelmmiscp;
        // Index numbers above CMO_INDEX_UNKNOWN need one of the two settings that accept the
        // extended list. The change to CMO_INDEX_UNKNOWN comes before the bookkeeping below, so
        // zone dependency and index use are recorded under the number the argument really holds.
        if (idx > CMO_INDEX_UNKNOWN && !(mp && mp->qelmmisc_accept_extended_index_list) &&
            !cmop->cmo_accept_extended_index_list)
            idx = CMO_INDEX_UNKNOWN;
        if (cmop->cmo_checking_zone_index_dependency) cm_set_zone_indref(cmop, idx, 0, 0);
        prap->prap_code = idx;
        cm_set_index_used2(cmop, idx, CMO_SUBNAME_IAC, nullptr, INDEX_USE_EXPR, 0, nullptr);
        cmop->cmo_rules_read_index = 1;
        optional_comma(cmop);
        return -1;
    }
    k = pars_ith_name_from_list2(cmop, jumpt_list, 0, 0, 1, -1);
    if (k >= 0) {
        prap->prap_code = PRAP_JUMPT_BASE + k;
        return 0;
    }
    // These words are recognised only in a WHEN statement; elsewhere the same text goes on to the
    // keyword list and then to typed_value.
    if (code == PR_STMT_WHEN) {
        k = pars_ith_name_from_list2(cmop, jumps_list, 0, 0, 2, -1);
        if (k >= 0) {
            prap->prap_code = PRAP_JUMPS_BASE + k;
            return 0;
        }
    }
    k = pars_ith_name_from_list2(cmop, argkey_list, 0, 0, 1, -1);
    if (k >= 0) {
        prap->prap_code = PRAP_ARGKEY_BASE + k;
        const std::string key = argkey_list[k];
        if (key == "HOLD+") pars_maybe_char(cmop, '+');
        if (key == "PRO_RATA" && code == PR_STMT_PAY && partp->prp_kind == PAY_SEQUENTIAL)
            cm_prap_errdie(cmop, prap, prap->prap_line, "no PRO_RATA payrule allowed in SEQUENTIAL pay statement");
        // CREDIT_ENHANCEMENT and CLASS also leave a mark on the whole part, not just on this
        // argument.
        if (key == "CREDIT_ENHANCEMENT") partp->prp_credit_arg = 1;
        if (key == "CLASS") partp->prp_class = 1;
        if (key == "NOLIMIT") {
            // NOLIMIT becomes the ordinary number 1e20, so code that compares amounts with a limit
            // needs no special case for it.
            prap->prap_code = PRAP_NUMBER;
            prap->prap_number = 1e20;
        }
        // Just the plain HOLD takes this path. HOLD+ and HOLD- fall through to the general return
        // of -1.
        if (key == "HOLD" && code == PR_STMT_PAY) {
            rulep->pr_pay_as_hold = 1;
            return 13;
        }
        if (key == "CROSSOVER" || key == "NOLIMIT") return 0;
        optional_comma(cmop);
        return -1;
    }
    typed_value(cmop, prap, true);
    // A servicing-fee payment names a collateral group by number. The range tests come before the
    // vector is indexed, and an empty slot counts as an unknown group.
    if (code == PR_STMT_PAY && partp->prp_kind == PAY_SERVFEE &&
        (prap->prap_code < 0 || prap->prap_code > cmop->cmo_max_groupno || !cmop->cmo_vgroupp ||
         !cmop->cmo_vgroupp[prap->prap_code]))
        cm_group_errdieno(cmop, prap->prap_code);
    return 0;
}
