/*
** The CLASS record: one node of the class tree, read from the base file or
** built by the engine itself (the default tree, ground classes). Also the
** class-or-block test of a name, the support balances, the conflicting
** shortfall check, the dummy marks and the release of the class fields.
**
** A class owns its vectors and formulas; cm_free_class_fields releases
** them (the deal's release walks the class list). A member name read from
** the record may own a long-name copy: its field releases it on every way
** out, a raise included.
*/
#include "engine/records/classes/cmoi_exchange.h"
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/records/cmoentity_name.h"
#include "engine/records/cmodisplay_name.h"
#include "engine/load/cmoinfo.h"
#include "engine/lang/cmopars.h"
#include "engine/records/blocks/cmopars2_int.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorecords.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmoutil.h"
#include "sys/commutil_mem.h"

using namespace cmopars2;

// Turns a class declaration, read from the record or given by the engine, into a CLASS node that
// holds its direct members and a flat vector of all blocks beneath it. Both forms of pars_class
// end in build_class, which finds or makes the node, reads characteristics, members and optional
// parts, and then checks what it shares with other classes. Trees grow bottom-up, since a parent
// copies the finished block vector of each subclass. Most vectors are allocated once at the deal's
// class vector size, so additions are checked against that size before they are stored.
const char *const shortfall_name_list[] = {"INTEREST_LOSS",    "INTEREST",         "PRINCIPAL_LOSS", "PRINCIPAL",
                                           "COUPONCAP",        "NSINT_FULLPREPAY", "NSINT_PARTPREPAY",
                                           "NSINT_LOSS",       "NSINT_SSRA",       "NSINT",
                                           "ALLOCATION",       "WDBALINT",         nullptr};

namespace {

enum { CMO_CATEGORY_SWAP = 4, CMO_CATEGORY_DEBENTURE = 6 };
constexpr int kShortfallKinds = 12;
// The four NSINT parts stand at positions 5 to 8 of shortfall_name_list, directly before NSINT
// itself at 9; store_kind relies on them being adjacent.
enum { SF_NSINT_FIRST = 5 };


// These values are positions in classchar_list, so both must keep the same order. A keyword added
// to one needs its partner at the same place in the other, or the switch in read_characteristics
// runs the wrong case.
enum {
    CC_WRITEDOWN_BAL, CC_WRITEDOWN_LIMIT, CC_DISTRIB_INT, CC_DISTRIB_PRINC, CC_DISTRIB_CLASS, CC_ROOT_LIST,
    CC_WATERFALL, CC_DISTRIB_WATERFALL, CC_SHORTFALL_PAYBACK, CC_PSEUDO, CC_PRORATA_INTSHORT_BASE_EXP,
    CC_ALLOCATION, CC_WRITEUP_BAL, CC_NO_BUILD_TRANCHE, CC_SHORTFALL_EARN_INT, CC_PSHORT_ALLOC,
    CC_CREDIT_SUPPORT_PCT_ROUNDING, CC_NO_EXCESS_SUB, CC_PRORATA_INTSHORT_BASE, CC_CALC_WDBALINT,
    CC_WRITEDOWN_TARGET_BALANCE, CC_NOTIONAL_WITH_RULES, CC_WRITEDOWN_PRORATA_BASIS, CC_BALPAY_PRORATA_BASIS,
    CC_PROPAGATE_SCHED_UNSCHED, CC_PROPAGATE_PAYMENT, CC_NON_MODELING_CLASS_FOR_CS
};
const char *const classchar_list[] = {"WRITEDOWN_BAL",
                                      "WRITEDOWN_LIMIT",
                                      "DISTRIB_INT",
                                      "DISTRIB_PRINC",
                                      "DISTRIB_CLASS",
                                      "ROOT_LIST",
                                      "WATERFALL",
                                      "DISTRIB_WATERFALL",
                                      "SHORTFALL_PAYBACK",
                                      "PSEUDO",
                                      "PRORATA_INTSHORT_BASE_EXP",
                                      "ALLOCATION",
                                      "WRITEUP_BAL",
                                      "NO_BUILD_TRANCHE",
                                      "SHORTFALL_EARN_INT",
                                      "PSHORT_ALLOC",
                                      "CREDIT_SUPPORT_PCT_ROUNDING",
                                      "NO_EXCESS_SUB",
                                      "PRORATA_INTSHORT_BASE",
                                      "CALC_WDBALINT",
                                      "WRITEDOWN_TARGET_BALANCE",
                                      "NOTIONAL_WITH_RULES",
                                      "WRITEDOWN_PRORATA_BASIS",
                                      "BALPAY_PRORATA_BASIS",
                                      "PROPAGATE_SCHED_UNSCHED",
                                      "PROPAGATE_PAYMENT",
                                      "NON_MODELING_CLASS_FOR_CS",
                                      nullptr};

const char *const writedown_bal_list[] = {"PRORATA", "SUBORD", "ROOTLIST", "RULES", "PRORATA_BY_GROUP",
                                          "PRORATA_BY_RULES", nullptr};
// Runs parallel to writedown_bal_list: the word at position 2, ROOTLIST, is stored as 4, and
// PRORATA_BY_GROUP at position 4 as 17. A new word needs its code at the same position.
const uint8_t writedown_bal_codes[] = {1, 2, 4, 10, 17, 33};
enum { WDBAL_PRORATA_BY_GROUP = 17, WDBAL_ROOTLIST = 4 };
const char *const writedown_limit_list[] = {"NONE", "OPTIMAL", "BALANCE", nullptr};
enum { WDLIMIT_OPTIMAL = 2, WDLIMIT_BALANCE = 3 };
const char *const distrib_list[] = {"PRORATA", "SUBORD", "RULES", "ROOTLIST", "AUTO", nullptr};
// The same word has its own code in each list, being its 1-based position there: ROOTLIST is 4 for
// the distributions but 5 for the waterfall.
enum { DISTRIB_ROOTLIST = 4 };
const char *const waterfall_list[] = {"SUBORD", "SHARE", "UP", "RULES", "ROOTLIST", "PRORATA", nullptr};
enum { WATERFALL_UP = 3, WATERFALL_ROOTLIST = 5, WATERFALL_PRORATA_WORD = 6 };
const char *const distrib_waterfall_list[] = {"PRINCIPAL", "BALANCE", nullptr};
const char *const true_false_list[] = {"TRUE", "FALSE", nullptr};
const char *const pshort_list[] = {"UNSCHED", "PRORATA", nullptr};
const char *const intshort_base_list[] = {"BALANCE", "ACCRUAL", "EXPLICIT", nullptr};
const char *const prorata_basis_list[] = {"CURBAL", "BEGBAL", "MIN_CURBAL_ORIGBAL", "MIN_BEGBAL_ORIGBAL", nullptr};
const char *const propagate_payment_list[] = {"TRUE", "FALSE", "CLASSIC", nullptr};
const char *const payback_list[] = {"??", "TRUE", "FALSE", "PORTION", "AS_INTEREST", nullptr};
enum { PAYBACK_PORTION = 3, PAYBACK_AS_INTEREST = 4 };
const char *const earn_list[] = {"??", "TRUE", "FALSE", "NO_ACCUM", "AS_BALANCE", nullptr};
const char *const exchange_type_list[] = {"MACR",  "CURRENCY", "CHILD",    "FREQUENCY", "CROSSED_SUBS",
                                          "PNOTE", "FIXFLT",   "NEGAM",    "MODELING",  "UNCAPPING",
                                          nullptr};
enum { EXCHANGE_MACR = 1, EXCHANGE_PNOTE = 6 };
const char *const wrapped_list[] = {"NONE", "INT", "PRINC", "CF", nullptr};

/* The largest position a PORTION formula's one-byte slot can hold. */
constexpr int kMaxPortionExprno = 255;

// The count is in elements, not bytes. Callers depend on zeroed memory: a new CLASS is known as
// unnamed by its first name byte, and unset codes must read as 0.
template <class T>
T *zvec(CMO *cmop, int64_t n)
{
    return (T *)norvasys_sizemalloc_exact(n * (int64_t)sizeof(T), cmopars_sysp(cmop), nullptr);
}

// Takes the pointer by reference and clears it, so a later test or release finds the field empty.
template <class T>
void free_vec(CMO *cmop, T *&p)
{
    norvasys_free(p, 0, cmopars_sysp(cmop), nullptr);
    p = nullptr;
}

void free_formula(EXPR &e)
{
    if (e) free_expr_unlink(e);
    e = nullptr;
}

const char *cname(const CLASS *cp) { return cm_longname(cp->class_name); }

/* A 21-character name field read from the record; its long copy, if any,
** is released when the field is read again and on every way out. */
struct NameField {
    CMO *cmop;
    char f[CMO_NAME_FIELD_SIZE] = {};
    explicit NameField(CMO *c) : cmop(c) {}
    ~NameField() { cmo_free_embed_longname(cmop, f); }
    // Copying is ruled out because two fields would then both release the same long name.
    NameField(const NameField &) = delete;
    NameField &operator=(const NameField &) = delete;
    std::string read(const char *label)
    {
        // The earlier long copy goes before the field is overwritten. The returned string is a
        // copy of its own and outlives the next read.
        cmo_free_embed_longname(cmop, f);
        cm_pars_item_name(cmop, f, CMO_NAME_MAX_LEN, 1, label);
        return cm_longname(f);
    }
};

/* A mandatory word of list stored as its 1-based position. */
uint8_t word_code(CMO *cmop, const char *const *list) { return (uint8_t)(pars_ith_name_from_list2(cmop, list, 0, 1, 1, -1) + 1); }

EXPR read_formula(CMO *cmop, bool end_separator)
{
    EXPR e = cm_pars_expr_full(cmop, nullptr, nullptr, 1, cmop->cmo_no_optimize ? 0 : 1, 0);
    // Formulas that close with a separator have it consumed here; callers that expect ORIG after
    // the formula pass false and read that word themselves.
    if (end_separator) cm_pars_end_expr(cmop);
    return e;
}

/* Stores a formula in a field that must be empty. */
void set_formula(EXPR &field, EXPR e)
{
    // A repeated keyword replaces its formula. The new one has been read before this call, so an
    // error while reading leaves the old one in place.
    free_formula(field);
    field = e;
}

/* A share: "(" expression ")" or a number, an optional PCT and OF. */
double read_share(CMO *cmop)
{
    double v = pars_dbl(cmop);
    // 25 PCT OF and 0.25 both give 0.25. Neither word is required, and the range is left to the
    // callers, who accept values above 0 and up to 1.
    if (pars_maybe_word(cmop, "PCT")) v /= 100.0;
    pars_maybe_word(cmop, "OF");
    return v;
}

bool share_follows(CMO *cmop)
{
    // Only the first character is looked at, and nothing is consumed. A member whose text starts
    // with a digit is therefore read as a share.
    const char c = *cmopars_skip_space(cmop);
    return c == '(' || c == '.' || (c >= '0' && c <= '9');
}

/* The kind's value, with NSINT standing for its four parts. */
void store_kind(uint8_t *table, int kind, uint8_t value)
{
    table[kind] = value;
    // Storing 2 for NSINT writes 2 at position 9 and also at 5, 6, 7 and 8. A part named later
    // overwrites just its own entry.
    if (kind == SF_NSINT)
        for (int k = SF_NSINT_FIRST; k < SF_NSINT; k++) table[k] = value;
}

void shortfall_payback(CMO *cmop, CLASS *cp)
{
    // The order in the record is the kind, the payback word, a formula if the word is PORTION, and
    // last an optional word on earning interest.
    const int kind = pars_ith_name_from_list2(cmop, shortfall_name_list, 0, 1, 1, -1);
    const int value = pars_ith_name_from_list2(cmop, payback_list, 0, 1, 1, -1);
    if (kind < 0 || value < 0) return;
    // Though written on one class, this choice sets a mark for the whole deal, and it is accepted
    // for PRINCIPAL_LOSS alone.
    if (value == PAYBACK_AS_INTEREST) {
        if (kind != SF_PRINCIPAL_LOSS)
            fatal(cmop, cmopars_fmt("SHORTFALL_PAYBACK AS_INTEREST is not allowed on %s", shortfall_name_list[kind]));
        cmop->cmo_ploss_payback_as_interest = 1;
    }
    // Must come before the store, since it compares the new value with the one still in the table.
    cm_check_duplicated_class_shortfall(cmop, cp, cp->class_shortfalls_payback[kind], "SHORTFALL_PAYBACK",
                                        shortfall_name_list[kind], value, payback_list);
    store_kind(cp->class_shortfalls_payback, kind, (uint8_t)value);
    store_kind(cp->class_payback_given, kind, 1);
    if (value == PAYBACK_PORTION) {
        EXPR e = read_formula(cmop, true);
        /* The position is kept in one byte: a formula list past 255 entries
        ** could not address this formula. */
        if (cmop->cmo_n_arg_exprs + 1 > kMaxPortionExprno) {
            // Nothing else owns the expression yet, so it is released before the error is raised.
            // With 254 formulas stored the next one becomes 255 and still fits; with 255 stored it
            // is refused.
            free_expr_unlink(e);
            fatal(cmop, cmopars_fmt("For deal %.200s class \"%s\" PORTION formula beyond the %d formulas a class "
                                    "can address",
                                    dealname(cmop), cname(cp), kMaxPortionExprno));
            return;
        }
        int no = 0;
        // Until cm_store_arg_expr has taken the expression it belongs to this function, which is
        // why a release is passed along with the store.
        cm_run_trapped(
            cmop, [&] { no = cm_store_arg_expr(cmop, e); }, [&] { free_expr_unlink(e); });
        store_kind(cp->class_portion_exprno, kind, (uint8_t)no);
    }
    const int earn = pars_ith_name_from_list2(cmop, earn_list, 0, 0, 1, -1);
    // Both a missing word, -1, and the placeholder at 0 leave the table as it was.
    if (earn <= 0) return;
    // These complaints depend on the error level, but the value is stored below at every level
    // unless the complaint itself raises.
    if (errlevel(cmop) > 9) {
        if (kind == SF_PRINCIPAL_LOSS || kind == SF_PRINCIPAL)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s class \"%s\" second parameter is not allowed for SHORTFALL_PAYBACK "
                               "%s %s %s ",
                               dealname(cmop), cname(cp), shortfall_name_list[kind], payback_list[value],
                               earn_list[earn]));
        else if (const int old = cp->class_shortfalls_earn_int[kind]; old && old != earn)
            graded(cmop, CM_ERRLEVEL_MODERATE,
                   cmopars_fmt("For deal %.200s class \"%s\" last parameter of SHORTFALL_PAYBACK %s %s %s conflicts "
                               "with the value %s already set by SHORTFALL_EARN_INT %s ",
                               dealname(cmop), cname(cp), shortfall_name_list[kind], payback_list[value],
                               earn_list[earn], earn_list[old], shortfall_name_list[kind]));
    }
    // class_earn_int_given is not set here, so a value that came in through SHORTFALL_PAYBACK can
    // be told from one given by SHORTFALL_EARN_INT.
    store_kind(cp->class_shortfalls_earn_int, kind, (uint8_t)earn);
}

void shortfall_earn_int(CMO *cmop, CLASS *cp)
{
    const int kind = pars_ith_name_from_list2(cmop, shortfall_name_list, 0, 1, 1, -1);
    const int earn = pars_ith_name_from_list2(cmop, earn_list, 0, 1, 1, -1);
    if (kind < 0 || earn < 0) return;
    // The old value may stem from an earlier SHORTFALL_PAYBACK as well, because both keywords
    // write the same table.
    cm_check_duplicated_class_shortfall(cmop, cp, cp->class_shortfalls_earn_int[kind], "SHORTFALL_EARN_INT",
                                        shortfall_name_list[kind], earn, earn_list);
    store_kind(cp->class_shortfalls_earn_int, kind, (uint8_t)earn);
    store_kind(cp->class_earn_int_given, kind, 1);
}

void add_pseudo_class(CMO *cmop, CLASS *cp)
{
    // The list grows by one: the new vector is allocated and filled before the old one is
    // released, so a failing allocation leaves the deal's list intact. The classes themselves are
    // only referred to.
    auto *v = zvec<CLASS *>(cmop, cmop->cmo_n_pseudo_classes + 1);
    if (cmop->cmo_pseudo_classes) memcpy(v, cmop->cmo_pseudo_classes, sizeof(CLASS *) * (size_t)cmop->cmo_n_pseudo_classes);
    free_vec(cmop, cmop->cmo_pseudo_classes);
    cmop->cmo_pseudo_classes = v;
    v[cmop->cmo_n_pseudo_classes++] = cp;
}

void set_root_list(CLASS *cp)
{
    // Three fields change together, with the codes 4, 4 and 5 that each field's own list gives to
    // ROOTLIST.
    cp->class_distrib_class = DISTRIB_ROOTLIST;
    cp->class_writedown_type = WDBAL_ROOTLIST;
    cp->class_waterfall = WATERFALL_ROOTLIST;
}

/* The characteristics, up to the first word not in the list. */
void read_characteristics(CMO *cmop, CLASS *cp, bool *allocationp)
{
    bool root_list = false, others = false;
    for (;;) {
        // The lookup is optional, so the first word that is no characteristic, normally the equals
        // sign before the members, ends the loop without an error.
        const int c = pars_ith_name_from_list2(cmop, classchar_list, 0, 0, 1, -1);
        if (c < 0) break;
        if (c == CC_ROOT_LIST) root_list = true;
        else others = true;
        switch (c) {
        case CC_WRITEDOWN_BAL: {
            const int w = pars_ith_name_from_list2(cmop, writedown_bal_list, 0, 1, 2, -1);
            // A word that was not found must not be used as an index into the codes.
            if (w < 0) break;
            cp->class_writedown_type = writedown_bal_codes[w];
            // EXCEPT is looked for only after PRORATA_BY_GROUP. Its flag is the one bit that
            // derive_wl_flags keeps when it rebuilds the flag word.
            if (cp->class_writedown_type == WDBAL_PRORATA_BY_GROUP && pars_maybe_word(cmop, "EXCEPT"))
                cp->class_support_flags |= CLASS_SUPPORT_EXPLICIT;
            break;
        }
        case CC_WRITEDOWN_LIMIT:
            cp->class_writedown_limit = word_code(cmop, writedown_limit_list);
            // BALANCE alone carries a formula; NONE and OPTIMAL are complete as words.
            if (cp->class_writedown_limit == WDLIMIT_BALANCE)
                set_formula(cp->class_writedown_limit_expr, read_formula(cmop, true));
            break;
        case CC_DISTRIB_INT: cp->class_distrib_int = word_code(cmop, distrib_list); break;
        case CC_DISTRIB_PRINC: cp->class_distrib_princ = word_code(cmop, distrib_list); break;
        case CC_DISTRIB_CLASS: cp->class_distrib_class = word_code(cmop, distrib_list); break;
        case CC_ROOT_LIST: set_root_list(cp); break;
        case CC_WATERFALL: {
            const uint8_t w = word_code(cmop, waterfall_list);
            // PRORATA is another word for UP here: position 6 is stored as 3, so later code meets
            // one code only.
            cp->class_waterfall = w == WATERFALL_PRORATA_WORD ? (uint8_t)WATERFALL_UP : w;
            break;
        }
        case CC_DISTRIB_WATERFALL: cp->class_distrib_waterfall = word_code(cmop, distrib_waterfall_list); break;
        case CC_SHORTFALL_PAYBACK: shortfall_payback(cmop, cp); break;
        case CC_PSEUDO:
            // Plain PSEUDO is 1, INFO 2 and DRF 3. Kind 3 gets neither the mark nor a place in the
            // deal's list, yet like the others it keeps the class from becoming the root. Kind 2
            // also leaves its members unattached.
            cp->class_pseudo_kind = 1;
            if (pars_maybe_word(cmop, "INFO")) cp->class_pseudo_kind = 2;
            else if (pars_maybe_word(cmop, "DRF")) cp->class_pseudo_kind = 3;
            if (cp->class_pseudo_kind <= 2) {
                cp->class_markbits |= CLASS_MARK_PSEUDO;
                add_pseudo_class(cmop, cp);
            }
            break;
        case CC_PRORATA_INTSHORT_BASE_EXP:
            // Unlike the formulas stored through set_formula, this one may not be given twice.
            if (cp->class_intshort_base_expr) fatal(cmop, "Can't repeat class keyword PRORATA_INTSHORT_BASE_EXP");
            cp->class_intshort_base_expr = read_formula(cmop, true);
            break;
        case CC_ALLOCATION: *allocationp = true; break; /* its subclasses join as dummies */
        case CC_WRITEUP_BAL: cp->class_writeup_bal = word_code(cmop, true_false_list); break;
        case CC_NO_BUILD_TRANCHE: cp->class_no_build_tranche = 1; break;
        case CC_SHORTFALL_EARN_INT: shortfall_earn_int(cmop, cp); break;
        case CC_PSHORT_ALLOC: cp->class_princ_short_alloc = word_code(cmop, pshort_list); break;
        case CC_CREDIT_SUPPORT_PCT_ROUNDING: cp->class_cs_pct_rounding = pars_dbl(cmop); break;
        case CC_NO_EXCESS_SUB: cp->class_no_excess_sub = 1; break;
        case CC_PRORATA_INTSHORT_BASE: cp->class_ns_intshort_base = word_code(cmop, intshort_base_list); break;
        case CC_CALC_WDBALINT: cp->class_calc_wdbalint = 1; break;
        case CC_WRITEDOWN_TARGET_BALANCE:
            set_formula(cp->class_writedown_target_expr, read_formula(cmop, true));
            break;
        case CC_NOTIONAL_WITH_RULES: cp->class_notional_with_rules = 1; break;
        case CC_WRITEDOWN_PRORATA_BASIS:
            cp->class_writedown_prorata_basis = word_code(cmop, prorata_basis_list);
            break;
        case CC_BALPAY_PRORATA_BASIS: cp->class_balpay_prorata_basis = word_code(cmop, prorata_basis_list); break;
        case CC_PROPAGATE_SCHED_UNSCHED: cp->class_propagate_sched_unsched = word_code(cmop, true_false_list); break;
        case CC_PROPAGATE_PAYMENT: cp->class_propagate_payment = word_code(cmop, propagate_payment_list); break;
        case CC_NON_MODELING_CLASS_FOR_CS: cp->class_non_modeling_for_cs = 1; break;
        default: break;
        }
    }
    if (root_list && others)
        graded(cmop, CM_ERRLEVEL_SERIOUS, "ROOTLIST deal may not have other classchar on ROOT. Must use them on each ROOTLIST");
    // Applied again after the loop, so that ROOT_LIST wins over a distribution, writedown or
    // waterfall word that followed it.
    if (root_list) set_root_list(cp);
}

} // namespace

namespace {

/* Where the members come from: the record, the caller's names, or the
** caller's block numbers. */
struct Members {
    bool from_record = true;
    int count = 0; /* above 0: at most so many members */
    const char *const *names = nullptr;
    const int *blocknos = nullptr;
    int next = 0;

    // Names take precedence over block numbers when both are given. A ground class built from a
    // number is excused from the same-name test in read_members.
    bool from_blocknos() const { return !from_record && !names && blocknos; }
    /* The next caller-given member's name; false at the end. */
    bool next_name(CMO *cmop, std::string *out)
    {
        // A positive count ends either list. Names without a count run to a null pointer, while
        // block numbers have no end mark and so yield nothing without a count.
        if (count > 0 && next >= count) return false;
        if (names) {
            if (count <= 0 && !names[next]) return false;
            std::string n = names[next++];
            // Quotes are removed only as a pair, because the lookup that follows works on the bare
            // name.
            if (n.size() >= 2 && n.front() == '"' && n.back() == '"') n = n.substr(1, n.size() - 2);
            *out = n;
            return true;
        }
        if (!blocknos || count <= 0) return false;
        char buf[CMO_MAX_BLOCK_NAME_LEN];
        cm_sprintf_block_name(cmop, blocknos[next++], buf);
        *out = buf;
        return true;
    }
};

// What the member loop carries from one member to the next. sort uses the codes that get_classblk
// returns, 2 and 3, and stays 0 until the first member fixes it; nmembers is also the index of the
// member being added.
struct MemberState {
    CLASS *cp;
    int vsize;
    bool ground;
    bool allocation;
    int sort = 0; /* 2 blocks, 3 classes */
    int nmembers = 0;
};

/* The member's notional kind, subordination and modeling mark. */
void merge_member(CLASS *cp, int kind, int subord, int modeling)
{
    // The kind starts at -1 for no member, and 0 means that a non-notional member was seen. From
    // then on notional members no longer count. A notional member marked senior followed by a
    // subordinate principal block gives kind 0 and subordinate; a senior principal block after
    // that clears the subordination for good.
    if (cp->class_notional_kind == 0) {
        if (kind == 0 && !subord) cp->class_is_subord = 0;
    } else if (kind == 0) {
        cp->class_notional_kind = 0;
        cp->class_is_subord = (uint8_t)(subord != 0);
    } else if (cp->class_notional_kind == -1) {
        cp->class_notional_kind = (signed char)kind;
        cp->class_is_subord = (uint8_t)(subord != 0);
    } else if (kind != cp->class_notional_kind) {
        // Notional members of different kinds give a mixed class, until a non-notional member sets
        // the kind to 0.
        cp->class_notional_kind = CLASS_NOTIONAL_MIXED;
    }
    // One member outside the modeling is enough to take the whole class out.
    if (!modeling) cp->class_cs_modeling = 0;
}

void set_member_share(CMO *cmop, MemberState &st, bool given, double share)
{
    CLASS *cp = st.cp;
    if (!given && !cp->class_vmember_pct) return;
    // The vector is made at the first share given, and members before it get 1.0. Member A without
    // a share and then B at 50 PCT leave 1.0 and 0.5.
    if (!cp->class_vmember_pct) {
        cp->class_vmember_pct = zvec<double>(cmop, st.vsize + 1);
        for (int i = 0; i <= st.vsize; i++) cp->class_vmember_pct[i] = 1.0;
    }
    // nmembers is raised only after this call, so here it is the index of the current member.
    if (st.nmembers <= st.vsize) cp->class_vmember_pct[st.nmembers] = given ? share : 1.0;
}

void add_block_member(CMO *cmop, MemberState &st, BLOCK *bp, bool neg, const std::string &mname)
{
    CLASS *cp = st.cp;
    // Tested before either vector is written: with a size of 200 the 201st block is refused.
    if (cp->class_nblocks + 1 > st.vsize)
        fatal(cmop, cmopars_fmt("With block, too many blocks underly class %s %s", cname(cp), mname.c_str()));
    if (cp->class_pseudo_kind != 2) {
        if (bp->pb_classp && bp->pb_classp != cp) {
            // Exchange blocks may sit under several classes. Such a block keeps its earlier class
            // for now, and final_checks decides later which class it points to.
            if (bp->pb_tranche_kind != TRANCHE_KIND_EXCHANGE)
                fatal(cmop, cmopars_fmt("Block already attached to a class %s %s", mname.c_str(), cname(bp->pb_classp)));
            cp->class_shares_members = 1;
        } else {
            bp->pb_classp = cp;
        }
    }
    cp->class_vblk_negated[cp->class_nblocks] = neg;
    cp->class_vblkp[cp->class_nblocks++] = bp;
    if (bp->pb_counts_for_support == TRANCHE_DECL_PSEUDO && bp->pb_tranche_kind != TRANCHE_KIND_EXCHANGE &&
        bp->pb_origbal > 0 && !bp->pb_notional_kind)
        fatal(cmop, cmopars_fmt("class can't be backed by a non-notional pseudo block. %s", mname.c_str()));
    // A notional balance is no principal of its own, so adding it would count the same money
    // twice.
    if (!bp->pb_notional_kind) cp->class_origbal += bp->pb_origbal;
}

void add_class_member(CMO *cmop, MemberState &st, CLASS *subp, bool neg, const std::string &mname)
{
    CLASS *cp = st.cp;
    // The class has its record before its members are read, so its own name resolves to itself
    // when no block of that name is found.
    if (subp == cp)
        fatal(cmop, cmopars_fmt("Not a block nor an already-declared class name: %s %s", mname.c_str(),
                                "(Likely a misspelled block name.)"));
    // The block vector is allocated when a class is built, so a null here means that the record
    // exists without a definition.
    if (!subp->class_vblkp)
        fatal(cmop, cmopars_fmt("class \"%s\" must be defined before class \"%s\"", mname.c_str(), cname(cp)));
    // Taken before the subclass is added, because its blocks are appended from this index on.
    const int first = cp->class_nblocks;
    cm_pars_class_add_one_subclass(cmop, cp, subp);
    cp->class_vsub_negated[cp->class_n_subclasses - 1] = neg;
    for (int j = 0; j < subp->class_nblocks; j++)
        cp->class_vblk_negated[first + j] = (uint8_t)(neg != (subp->class_vblk_negated[j] != 0));
    // Signs combine: a negated block inside a negated subclass comes out positive, and one minus
    // alone leaves it negated.
    if (cp->class_pseudo_kind != 2) {
        if (!subp->class_parentp) subp->class_parentp = cp;
        else cp->class_shares_members = 1;
    }
    // Allocation classes and dummy classes pass the dummy mark down the whole subtree.
    if (st.allocation || (cp->class_markbits & CLASS_MARK_DUMMY)) cm_set_class_is_dummy(cmop, subp);
}

/* The members, from the record or from the caller. */
void read_members(CMO *cmop, MemberState &st, Members &src)
{
    CLASS *cp = st.cp;
    // Start values for merge_member: no kind yet, and subordinate until a member says otherwise.
    cp->class_notional_kind = -1;
    cp->class_is_subord = 1;
    cp->class_cs_modeling = cp->class_non_modeling_for_cs ? 0 : 1;
    // In other deals a leading minus is not consumed here but left for the name reader.
    const bool may_negate = cmop->cmo_category == CMO_CATEGORY_SWAP || cmop->cmo_category == CMO_CATEGORY_DEBENTURE;
    NameField field(cmop), endfield(cmop);
    // prevp is the last block added and range_endp is set while a range is being filled in. If
    // blocks 3, 4, 5 and 6 follow each other in the deal, naming 3, then two dots, then 6 adds 4,
    // 5 and 6 on the next three passes.
    BLOCK *prevp = nullptr, *range_endp = nullptr;
    std::string range_end_name;
    for (;;) {
        if (src.count > 0 && st.nmembers >= src.count) break;
        // Sign and share start afresh on every pass, so blocks filled in by a range have no minus
        // and a share of 1.0.
        bool neg = false, share_given = false;
        double share = 1.0;
        std::string mname;
        CLASS *mcp = nullptr;
        BLOCK *mbp = nullptr;
        int what;
        if (range_endp) {
            mbp = prevp ? prevp->pb_next : nullptr;
            // The list ran out before the end block turned up, as happens when the end stands
            // before the start in the deal.
            if (!mbp)
                fatal(cmop, cmopars_fmt("PARS_CLASS could not find  .. block: %s %s", range_end_name.c_str(),
                                        "Maybe a multi-block tranche, or earlier block"));
            mname = dbgname_from_blockno(cmop, mbp->pb_blockno);
            what = 2;
        } else {
            if (src.from_record) {
                if (!pars_data_remains(cmop) || pars_peek_char(cmop, ',')) break;
                if (may_negate && pars_maybe_char(cmop, '-')) neg = true;
                if (pars_maybe_len(cmop, "..")) {
                    range_end_name = endfield.read("Block");
                    CLASS *ecp = nullptr;
                    // The end must be a single block, and a block must come right before the dots;
                    // after a class member prevp is null and the range is refused.
                    if (get_classblk(cmop, range_end_name.c_str(), &ecp, &range_endp, 1, 0) != 2 || !prevp) {
                        range_endp = nullptr;
                        fatal(cmop, cmopars_fmt("PARS_CLASS could not find  .. block: %s %s", range_end_name.c_str(),
                                                "Maybe a multi-block tranche, or earlier block"));
                    }
                    continue;
                }
                if (share_follows(cmop)) {
                    share = read_share(cmop);
                    share_given = true;
                    if (share > 1.0) fatal(cmop, "Subclass pct can't exceed 100%");
                    // Written as a negation so that a value that is not a number is refused as
                    // well.
                    if (!(share > 0)) fatal(cmop, "Subclass pct must be positive");
                }
                mname = field.read("Class/Block");
            } else if (!src.next_name(cmop, &mname)) {
                break;
            }
            // For a ground class the block is preferred, because the class of the same name is
            // already in the list and would otherwise be found in its place.
            what = get_classblk(cmop, mname.c_str(), &mcp, &mbp, st.ground ? 1 : 0, 0);
        }
        if (what == 0) fatal(cmop, cmopars_fmt("Undeclared tree element for class %s %s", cname(cp), mname.c_str()));
        if (st.ground && what != 2) fatal(cmop, cmopars_fmt("Expecting single block for Ground Class %s", cname(cp)));
        // The first member decides whether the class is made of blocks or of classes, and all
        // others must match it.
        if (!st.sort) st.sort = what;
        else if (what != st.sort)
            fatal(cmop, cmopars_fmt("Can't mix block/subclass dependencies for class %s %s", cname(cp), mname.c_str()));
        set_member_share(cmop, st, share_given, share);
        if (what == 2) {
            merge_member(cp, mbp->pb_notional_kind, mbp->pb_subord, mbp->pb_trp && mbp->pb_trp->t_role != 0);
            if (st.ground && !src.from_blocknos()) {
                CLASS *same_cp = nullptr;
                BLOCK *same_bp = nullptr;
                // The class name itself must lead to the member block, so a ground class cannot
                // wrap a block of another name.
                if (get_classblk(cmop, cname(cp), &same_cp, &same_bp, 1, 0) != 2 || same_bp != mbp)
                    fatal(cmop, cmopars_fmt("This Ground Class expected to hold same-named block %s", cname(cp)));
            }
            add_block_member(cmop, st, mbp, neg, mname);
            prevp = mbp;
            if (range_endp && mbp == range_endp) range_endp = nullptr;
        } else {
            merge_member(cp, mcp->class_notional_kind, mcp->class_is_subord, mcp->class_cs_modeling);
            add_class_member(cmop, st, mcp, neg, mname);
            // Clearing this keeps a range from starting at a class.
            prevp = nullptr;
        }
        st.nmembers++;
        // A ground class has one member, and whatever follows it in the record is left to the
        // optional parts.
        if (st.ground) break;
    }
    if (range_endp)
        fatal(cmop, cmopars_fmt("PARS_CLASS could not find  .. block: %s %s", range_end_name.c_str(),
                                "Maybe a multi-block tranche, or earlier block"));
}

/* The flag word of a whole-loan class from its blocks: the first
** block's word, bit 0x0080 OR-ed and every other bit AND-ed over the
** rest; 0x1000 once set stays; 0x0001 also for a class without blocks. */
void derive_wl_flags(CMO *cmop, CLASS *cp)
{
    if (cmop->cmo_category != CMO_CATEGORY_WL) return;
    // This start value lasts only if there are no blocks, since the first block replaces it.
    uint16_t flags = CLASS_SUPPORT_ALL_BLOCKS;
    for (int i = 0; i < cp->class_nblocks; i++) {
        const uint16_t b = cp->class_vblkp[i]->pb_flags;
        // Words 0x0083 and 0x0005 combine to 0x0081: bit 0x0001 is in both, 0x0002 is in one and
        // drops out, and 0x0080 needs only one block.
        flags = i == 0 ? b
                       : (uint16_t)(((flags & b) & ~BLOCK_FLAG_CREATED_LATE) | ((flags | b) & BLOCK_FLAG_CREATED_LATE));
    }
    // Overwrites all other bits, so it must run before the optional parts, which add their own
    // support bits to the word.
    cp->class_support_flags = (uint16_t)(flags | (cp->class_support_flags & CLASS_SUPPORT_EXPLICIT));
}

/* The names up to a comma or the end of the record. */
template <class Fn>
void name_list(CMO *cmop, const char *label, Fn each)
{
    NameField field(cmop);
    while (pars_data_remains(cmop) && !pars_peek_char(cmop, ',')) each(field.read(label));
}

bool is_xrs_po_class(const CLASS *cp)
{
    if (cp->class_writedown_limit != WDLIMIT_OPTIMAL && cp->class_writedown_limit != WDLIMIT_BALANCE) return false;
    if (!cp->class_nblocks) return false;
    const BLOCK *bp = cp->class_vblkp[0];
    // Only the first block is looked at for coupon and kind. The cast makes 255 match even where
    // plain char is signed and the field reads as -1.
    return (bp->pb_orig_coupon == 0 && !bp->pb_is_floater && class_is_pure_po(cp)) ||
           (unsigned char)bp->pb_xrs_kind == 255;
}

void support_classes(CMO *cmop, CLASS *cp)
{
    if (errlevel(cmop) >= CM_ERRLEVEL_MODERATE && is_xrs_po_class(cp))
        graded(cmop, CM_ERRLEVEL_MODERATE, cmopars_fmt("XRS PO class %s can't have SUPPORT_CLASSES keyword ", cname(cp)));
    pars_exact_char(cmop, '=');
    // Supporting classes must be declared earlier in the record order, and each is marked as such.
    // The list is grown by one for each name, so it has no fixed limit.
    name_list(cmop, "Class", [&](const std::string &n) {
        CLASS *sp = get_class_classp_choice(cmop, n.c_str());
        if (!sp) fatal(cmop, cmopars_fmt("Undeclared tree element for class %s %s", cname(cp), n.c_str()));
        if (sp == cp) fatal(cmop, cmopars_fmt("Class %s cannot support itself", cname(cp)));
        sp->class_is_support_class = 1;
        auto *v = zvec<CLASS *>(cmop, cp->class_nsupport_class + 1);
        if (cp->class_vsupport_classp)
            memcpy(v, cp->class_vsupport_classp, sizeof(CLASS *) * (size_t)cp->class_nsupport_class);
        free_vec(cmop, cp->class_vsupport_classp);
        cp->class_vsupport_classp = v;
        v[cp->class_nsupport_class++] = sp;
    });
    // Set even when no name followed the equals sign.
    cp->class_support_flags |= CLASS_SUPPORT_CLASSES;
}

void support_credits(CMO *cmop, CLASS *cp, int vsize)
{
    pars_exact_char(cmop, '=');
    name_list(cmop, "Credit enhancement", [&](const std::string &n) {
        CREDIT_ENHANCEMENT *credp = get_credit_credp_choice(cmop, n.c_str());
        if (!credp) fatal(cmop, cmopars_fmt("Credit enhancement: %s %s", n.c_str(), "not yet declared"));
        /* The list is one class vector long: a longer one is refused. */
        if (cp->class_nsupport_cred >= vsize)
            fatal(cmop, cmopars_fmt("too many SUPPORT_CREDITS under class %s", cname(cp)));
        // Allocated with the first credit, so a class without any keeps a null vector.
        if (!cp->class_vsupport_credp) cp->class_vsupport_credp = zvec<CREDIT_ENHANCEMENT *>(cmop, vsize);
        credp->cred_is_support_credit = 1;
        cp->class_vsupport_credp[cp->class_nsupport_cred++] = credp;
    });
}

void support_basis(CMO *cmop, CLASS *cp)
{
    pars_exact_char(cmop, '=');
    if (pars_maybe_word(cmop, "GROUP")) {
        const int g = cm_pars_group(cmop);
        cp->class_support_groupno = (int16_t)g;
        cp->class_support_flags |= CLASS_SUPPORT_BASIS_GROUP;
        // The group is also written to the blocks beneath the class, which is why this part can be
        // read only after the members are complete.
        for (int i = 0; i < cp->class_nblocks; i++) {
            cp->class_vblkp[i]->pb_support_groupno = (int16_t)g;
            cp->class_vblkp[i]->pb_flags |= BLOCK_FLAG_EXPLICIT_SUPPORT_GROUP;
        }
        // The deal keeps each basis group once: classes naming groups 2, 3 and 2 leave the list 2,
        // 3.
        for (int i = 0; i < cmop->cmo_nsupport_basis_groups; i++)
            if (cmop->cmo_support_basis_groups[i] == g) return;
        auto *v = zvec<int16_t>(cmop, cmop->cmo_nsupport_basis_groups + 1);
        if (cmop->cmo_support_basis_groups)
            memcpy(v, cmop->cmo_support_basis_groups, sizeof(int16_t) * (size_t)cmop->cmo_nsupport_basis_groups);
        free_vec(cmop, cmop->cmo_support_basis_groups);
        cmop->cmo_support_basis_groups = v;
        v[cmop->cmo_nsupport_basis_groups++] = (int16_t)g;
        return;
    }
    // The formula ends at the word ORIG, which introduces the original value, so no separator is
    // read after it.
    set_formula(cp->class_support_basis_expr, read_formula(cmop, false));
    pars_exact_word(cmop, "ORIG");
    cp->class_orig_support_basis = pars_dbl(cmop);
    cp->class_support_flags |= CLASS_SUPPORT_BASIS_FORMULA;
}

/* COMBINE_CLASSES, after its keyword. */
void combine_classes(CMO *cmop, CLASS *cp, int vsize)
{
    const int type = pars_ith_name_from_list2(cmop, exchange_type_list, 0, 0, 2, -1);
    // The type is optional and stored from 1, as 2 for CURRENCY, so that 0 still means none.
    if (type >= 0) cp->class_exchange_type = (uint8_t)(type + 1);
    if (cp->class_exchange_type == EXCHANGE_MACR) cp->class_is_macr = 1;
    // MACR counts both as the type itself and as a word after another type. It must be known
    // before the list, because shares are refused without it.
    if (pars_maybe_word(cmop, "MACR")) cp->class_is_macr = 1;
    if (pars_maybe_word(cmop, "BALANCE_RATIO")) cp->class_balance_ratio = pars_dbl(cmop);
    pars_exact_char(cmop, '=');
    NameField field(cmop);
    while (pars_data_remains(cmop)) {
        bool share_given = false;
        double share = 1.0;
        if (share_follows(cmop)) {
            if (!cp->class_is_macr) fatal(cmop, "EXCHANGE tranche pct are allowed only with COMBINE_CLASSES .. MACR");
            share = read_share(cmop);
            share_given = true;
            if (share > 1.0) fatal(cmop, "EXCHANGE tranche pct can't exceed 100%");
            if (!(share > 0)) fatal(cmop, "EXCHANGE tranche pct must be positive");
        }
        const std::string n = field.read("Class");
        CLASS *ccp = get_class_classp_choice(cmop, n.c_str());
        if (!ccp) fatal(cmop, cmopars_fmt("Undeclared tree element for class %s %s", cname(cp), n.c_str()));
        /* The lists are one class vector long: a longer one is refused. */
        if (cp->class_ncombine >= vsize) fatal(cmop, cmopars_fmt("too many COMBINE_CLASSES under class %s", cname(cp)));
        if (!cp->class_vcombinep) cp->class_vcombinep = zvec<CLASS *>(cmop, vsize);
        // As with member shares, the vector appears with the first share and starts at 1.0, so
        // classes listed earlier count in full.
        if (share_given && !cp->class_vcombine_pct) {
            cp->class_vcombine_pct = zvec<double>(cmop, vsize);
            for (int i = 0; i < vsize; i++) cp->class_vcombine_pct[i] = 1.0;
        }
        if (cp->class_vcombine_pct) cp->class_vcombine_pct[cp->class_ncombine] = share;
        cp->class_vcombinep[cp->class_ncombine++] = ccp;
        // A class may go into several combinations if one of the two is MACR or the new one
        // carries the pseudo mark; two ordinary combinations would claim it twice.
        if (CLASS *earlier = ccp->class_combined_intop; earlier && !cp->class_is_macr &&
                                                         !(cp->class_markbits & CLASS_MARK_PSEUDO) && !earlier->class_is_macr)
            fatal(cmop, cmopars_fmt("class \"%s\" can't be combined into multiple non-MACR classes \"%s\" and \"%s\"",
                                    cname(ccp), cname(earlier), cname(cp)));
        // Holds the latest combination only, so the test above compares with the one declared just
        // before.
        ccp->class_combined_intop = cp;
        // Subordination passes from the combination to the classes in it, except for the MACR and
        // PNOTE types, and it is never cleared here.
        if (cp->class_is_subord && cp->class_exchange_type != EXCHANGE_MACR && cp->class_exchange_type != EXCHANGE_PNOTE)
            ccp->class_is_subord = 1;
        // Kept once for the class and not for each entry, so the last WRAPPED word in the list
        // counts. It is stored from 0, with NONE as 0 and INT as 1.
        if (pars_maybe_word(cmop, "WRAPPED")) cp->class_wrapped = pars_ith_name_from_list2(cmop, wrapped_list, 0, 1, 2, 0);
        if (pars_maybe_char(cmop, ',')) break;
    }
}

/* The parts after the members (record only). */
void read_optional_parts(CMO *cmop, CLASS *cp, int vsize)
{
    // The commas are optional but the order of the parts is fixed. A keyword out of turn is not
    // recognized again and ends in the error below.
    pars_maybe_char(cmop, ',');
    if (pars_maybe_word(cmop, "SUPPORT_CLASSES")) support_classes(cmop, cp);
    pars_maybe_char(cmop, ',');
    if (pars_maybe_word(cmop, "SUPPORT_CREDITS")) support_credits(cmop, cp, vsize);
    // Comes after the support classes and credits, because a support balance is refused for a
    // class that has either of them.
    pars_support_balance(cmop, cp, 0);
    pars_support_balance(cmop, cp, 1);
    pars_maybe_char(cmop, ',');
    if (pars_maybe_word(cmop, "SUPPORT_BASIS")) support_basis(cmop, cp);
    pars_maybe_char(cmop, ',');
    if (pars_maybe_word(cmop, "COMBINE_CLASSES")) combine_classes(cmop, cp, vsize);
    if (pars_data_remains(cmop)) fatal(cmop, cmopars_fmt("Unknown keyword in class definition %s", cname(cp)));
}

/* Shares and members shared with other classes. */
void final_checks(CMO *cmop, CLASS *cp, int sort)
{
    if (cp->class_vmember_pct) {
        // Tested only now, because MACR becomes known in COMBINE_CLASSES, long after the member
        // shares were read.
        if (!cp->class_is_macr) fatal(cmop, "Subclass percentages are allowed only with COMBINE_CLASSES MACR");
        if (sort != 2) fatal(cmop, "Subclass percentages are allowed only with class that consists of blocks");
    }
    if (!cp->class_shares_members || (cp->class_markbits & CLASS_MARK_PSEUDO)) return;
    auto macr_combination = [](const CLASS *c) { return c->class_is_macr && c->class_ncombine > 0; };
    if (sort == 3) {
        for (int i = 0; i < cp->class_n_subclasses; i++) {
            CLASS *sp = cp->class_vsubp[i];
            // A MACR combination may reuse subclasses freely and does not take over their parent.
            if (!sp->class_parentp || sp->class_parentp == cp || macr_combination(cp)) continue;
            // An ordinary parent replaces a MACR one, so the parent link follows the real tree;
            // two ordinary parents are an error.
            if (macr_combination(sp->class_parentp)) sp->class_parentp = cp;
            else fatal(cmop, cmopars_fmt("class can only be used as backing non-MACR class once. %s", cname(sp)));
        }
        return;
    }
    for (int i = 0; i < cp->class_nblocks; i++) {
        BLOCK *bp = cp->class_vblkp[i];
        CLASS *other = bp->pb_classp;
        if (!other || other == cp) continue;
        // Likewise the block's link goes to the ordinary class whichever of the two came first. If
        // this class is MACR the earlier link stays.
        if (!cp->class_is_macr && other->class_is_macr) bp->pb_classp = cp;
        else if (!cp->class_is_macr && !other->class_is_macr)
            fatal(cmop, cmopars_fmt("%s already attached to a class %s", dbgname_from_blockno(cmop, bp->pb_blockno),
                                    cname(other)));
    }
}

/* The record of the name, found or made. */
CLASS *find_or_make(CMO *cmop, const char *name, long explicit_no)
{
    if (CLASS *cp = get_class_classp_choice(cmop, name)) {
        // A record with a block vector has been built already. One without it is only reserved and
        // may still be filled.
        if (cp->class_vblkp) fatal(cmop, cmopars_fmt("Duplicated CLASS \"%s\" declaration", name));
        if (explicit_no > 0 && explicit_no != cp->class_no)
            fatal(cmop, cmopars_fmt("explicit classno %d mismatch with class definition order for CLASS \"%s\" (%d)",
                                    (int)explicit_no, name, cp->class_no));
        return cp;
    }
    CLASS **tailp = &cmop->cmo_first_classp;
    while (*tailp) tailp = &(*tailp)->class_nextp;
    if (explicit_no <= 0) {
        CLASS *cp = zvec<CLASS>(cmop, 1);
        *tailp = cp;
        // New classes go to the end of the list, so the place in the list and the class number
        // stay the same.
        cp->class_no = ++cmop->cmo_nclasses;
        return cp;
    }
    if (explicit_no > INT16_MAX) fatal(cmop, cmopars_fmt("explicit classno %ld out of range for CLASS \"%s\"", explicit_no, name));
    // Fills the gap up to the wanted number: with 2 classes, number 5 appends three records, and 3
    // and 4 wait unnamed for their own declarations.
    while (cmop->cmo_nclasses < explicit_no) {
        *tailp = zvec<CLASS>(cmop, 1);
        tailp = &(*tailp)->class_nextp;
        cmop->cmo_nclasses++;
    }
    // The number serves as the position in the list, counted from 1.
    CLASS *cp = cmop->cmo_first_classp;
    for (long i = 1; i < explicit_no; i++) cp = cp->class_nextp;
    if (cp->class_name[0]) fatal(cmop, cmopars_fmt("Class # used twice %s", name));
    cp->class_no = (int32_t)explicit_no;
    return cp;
}

/* The class: the record form (src.from_record) or the caller's. */
CLASS *build_class(CMO *cmop, char *field, long explicit_no, Members &src)
{
    // The generated tree is closed: a class added after it would stand outside its ROOT and become
    // the root itself.
    if (cmop->cmo_class_tree_auto)
        fatal(cmop, "Class tree already automatically declared. Use  ! CLASS  earlier in CDI file.");
    const std::string name = cm_longname(field);
    const int count_before = cmop->cmo_nclasses;
    CLASS *cp = find_or_make(cmop, name.c_str(), explicit_no);
    // The vector by number is stale once a class was added. make_vclasses rebuilds it on its next
    // call.
    if (cmop->cmo_nclasses != count_before) free_vec(cmop, cmop->cmo_vclasses);
    if (!cp->class_name[0]) {
        memcpy(cp->class_name, field, CMO_NAME_FIELD_SIZE); /* takes over the long copy */
        // Emptying the field keeps its owner from releasing the long name that the class now
        // holds.
        field[0] = '\0';
    }
    CLASS *gcp = nullptr;
    BLOCK *gbp = nullptr;
    // A class is a ground class simply because a block has the same name; there is no keyword for
    // it.
    const bool ground = get_classblk(cmop, name.c_str(), &gcp, &gbp, 1, 0) == 2;
    // The limit is taken once, so all vectors and checks of this class agree on it.
    const int vsize = cm_get_max_class_vectsize(cmop);
    // From here on the class counts as defined for find_or_make and add_class_member.
    cp->class_vblkp = zvec<BLOCK *>(cmop, vsize);
    cp->class_vsub_negated = zvec<uint8_t>(cmop, vsize + 1);
    cp->class_vblk_negated = zvec<uint8_t>(cmop, vsize + 1);
    // The negative start value tells a rounding that was never given from one given as 0.
    cp->class_cs_pct_rounding = -1.0;
    bool allocation = false;
    if (src.from_record) {
        read_characteristics(cmop, cp, &allocation);
        pars_exact_char(cmop, '=');
    }
    /* Trees are written bottom-up, so the last ordinary class declared is
    ** the root of the deal's class tree. */
    if (!cp->class_pseudo_kind) {
        cmop->cmo_last_classp = cmop->cmo_root_classp = cp;
        /* A deal models losses when its loans take them (a loan-level deal
        ** collects its pools' defaults and recoveries into its groups) and
        ** it has a class tree to write them down through. Known from the
        ** first class on, so the collateral lines that follow the classes
        ** and the vectors sized for the collateral see it. */
        if (cmop->cmo_loan_adj_on) cmop->cmo_has_loss_model = 1;
    }
    MemberState st{cp, vsize, ground, allocation};
    read_members(cmop, st, src);
    // No member was read, so the start value -1 is replaced before other code can meet it.
    if (cp->class_notional_kind == -1) cp->class_notional_kind = CLASS_NOTIONAL_MIXED;
    derive_wl_flags(cmop, cp);
    if (src.from_record) read_optional_parts(cmop, cp, vsize);
    // Comes last, as it needs both the complete member list and the MACR mark from the optional
    // parts.
    final_checks(cmop, cp, st.sort);
    return cp;
}

/* A name field made from a text; the caller releases its long copy. */
void fill_field(CMO *cmop, char *field, const std::string &name)
{
    // The zero fill also ends a short name, since only its characters are copied. Longer names go
    // into a separate copy that the field refers to.
    memset(field, 0, CMO_NAME_FIELD_SIZE);
    if (name.size() <= (size_t)CMO_NAME_MAX_LEN) memcpy(field, name.data(), name.size());
    else cm_embed_longname_in_shortname(cmop, field, CMO_NAME_FIELD_SIZE, name.c_str(), (int)name.size(), 1);
}

} // namespace

void pars_class(CMO *cmop)
{
    long explicit_no = 0;
    // A number after # asks for that class number; 0 means the next free one.
    if (pars_maybe_char(cmop, '#')) explicit_no = (long)pars_longint(cmop);
    NameField name(cmop);
    name.read("Class");
    Members src;
    (void)build_class(cmop, name.f, explicit_no, src);
}

CLASS *pars_class(CMO *cmop, const char *name, int nnames, const char *const *names, int nblocknos,
                  const int *blocknos)
{
    // Releases the long name on return unless the class has taken it over.
    NameField field(cmop);
    fill_field(cmop, field.f, name);
    Members src;
    src.from_record = false;
    // The names win if both lists are passed, and then the number of blocks is ignored.
    if (names) {
        src.names = names;
        src.count = nnames;
    } else {
        src.blocknos = blocknos;
        src.count = nblocknos;
    }
    return build_class(cmop, field.f, 0, src);
}

// Returns 2 for a block, 3 for a class and 0 for neither. When the name fits both, prefer_block
// decides, and at most one of the two outputs is set.
int get_classblk(CMO *cmop, const char *name, CLASS **classpp, BLOCK **blockpp, int prefer_block, int mandatory)
{
    CLASS *cp = get_class_classp_choice(cmop, name);
    BLOCK *bp = nullptr;
    // The name lookup takes a writable string, so it gets a copy and the caller's text stays
    // untouched.
    std::vector<char> copy(name, name + strlen(name) + 1);
    // Without tranches there are no block names to resolve, so only a class can match.
    const int blockno = cmop->cmo_first_trp ? trblkname_trno_blockno(cmop, copy.data(), -1) : -1;
    if (blockno > 0) {
        for (BLOCK *p = cmop->cmo_first_blkp; p && !bp; p = p->pb_next)
            if (p->pb_blockno == blockno) bp = p;
        if (!bp) cm_errdieno(cmop, "CM_GET_CLASSBLK:  block# not found", blockno);
    }
    // Both outputs are cleared first, so a caller never keeps a value from an earlier call.
    if (classpp) *classpp = nullptr;
    if (blockpp) *blockpp = nullptr;
    if (bp && (!cp || prefer_block)) {
        if (blockpp) *blockpp = bp;
        return 2;
    }
    if (cp) {
        if (classpp) *classpp = cp;
        return 3;
    }
    if (mandatory) fatal(cmop, cmopars_fmt("Not a previously declared Class or Block: %s", name));
    return 0;
}

void pars_support_balance(CMO *cmop, CLASS *cp, int super)
{
    pars_maybe_char(cmop, ',');
    bool override_form = false;
    if (super) {
        if (!pars_maybe_word(cmop, "SUPER_SUPPORT_BALANCE")) return;
    } else if (pars_maybe_word(cmop, "SUPPORT_BALANCE_OVERRIDE")) {
        override_form = true;
    } else if (!pars_maybe_word(cmop, "SUPPORT_BALANCE")) {
        return;
    }
    const char *word = super ? "SUPER_SUPPORT_BALANCE" : "SUPPORT_BALANCE";
    // Marks the plain form, so that it can be told from the override form, which stores its
    // formula in the same field.
    if (!super && !override_form) cp->class_support_flags |= CLASS_SUPPORT_NOT_OVERRIDE;
    if (cp->class_nsupport_class)
        fatal(cmop, cmopars_fmt("Class can't have both %s and SUPPORT_CLASSES keyword %s", word, cname(cp)));
    if (cp->class_nsupport_cred)
        fatal(cmop, cmopars_fmt("Class can't have both %s and SUPPORT_CREDITS keyword %s", word, cname(cp)));
    pars_exact_char(cmop, '=');
    EXPR &exprp = super ? cp->class_super_support_bal_expr : cp->class_support_bal_expr;
    set_formula(exprp, read_formula(cmop, false));
    cm_expr_force_eval_float_sticky(cmop, &exprp);
    pars_exact_word(cmop, "ORIG");
    // The text is kept before the number is read, because afterwards a literal zero looks the same
    // as an expression that came to zero. 0 and (0) pass quietly, while (5-5) is reported.
    const char *text = cmopars_skip_space(cmop);
    const std::string written(text, strcspn(text, " \t,!"));
    const double orig = pars_dbl(cmop);
    (super ? cp->class_orig_super_support_bal : cp->class_orig_support_bal) = orig;
    cp->class_support_flags |= (uint16_t)(CLASS_SUPPORT_EXPLICIT | (super ? CLASS_SUPPORT_SUPER_BALANCE : CLASS_SUPPORT_BALANCE));
    // Deals that have a parent deal are not reported.
    if (!cmop->cmo_parent_cmop && orig == 0 && errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && written != "0" &&
        written != "(0)")
        graded(cmop, CM_ERRLEVEL_EXTENDED, "Nontrivial orig support balance expression evaluates to zero");
}

void cm_check_duplicated_class_shortfall(CMO *cmop, CLASS *cp, int old_value, const char *keyword,
                                         const char *kind_name, int new_value, const char *const *value_names)
{
    // An old value of 0 means that nothing was set, and repeating the same value is no conflict.
    if (errlevel(cmop) <= 9 || !old_value || old_value == new_value) return;
    graded(cmop, CM_ERRLEVEL_MODERATE,
           cmopars_fmt("For deal %.200s class \"%s\" %s %s %s is conflicting with already set value %s ", dealname(cmop),
                       cname(cp), keyword, kind_name, value_names[new_value], value_names[old_value]));
}

void cm_set_class_is_dummy(CMO *cmop, CLASS *cp)
{
    // Ends the walk at a class already marked, so a subtree reached through several parents is
    // visited once.
    if (cp->class_markbits & CLASS_MARK_DUMMY) return;
    cp->class_markbits |= CLASS_MARK_DUMMY;
    for (int i = 0; i < cp->class_n_subclasses; i++) cm_set_class_is_dummy(cmop, cp->class_vsubp[i]);
}

void cm_pars_class_add_one_subclass(CMO *cmop, CLASS *cp, CLASS *subp)
{
    const int vsize = cm_get_max_class_vectsize(cmop);
    // One slot of the vector always stays free: a size of 200 allows 199 subclasses.
    if (cp->class_n_subclasses + 1 >= vsize) fatal(cmop, cmopars_fmt("too many subclasses under class %s", cname(cp)));
    if (!cp->class_vsubp) cp->class_vsubp = zvec<CLASS *>(cmop, vsize);
    cp->class_vsubp[cp->class_n_subclasses++] = subp;
    // The balance already leaves out notional blocks, as it was summed that way in the subclass.
    cp->class_origbal += subp->class_origbal;
    const int sum = cp->class_nblocks + subp->class_nblocks;
    // Tested before the copy, so nothing is written past the end: 150 blocks and 60 more exceed
    // 200, and the message names the 210 that are needed.
    if (sum > vsize)
        fatal(cmop, cmopars_fmt("too many (%d) blocks under class %s, use (3.1e and later) DEFINE SETTINGS "
                                "MAX_CLASS_VECTSIZE %d",
                                sum, cname(cp), sum));
    // Blocks are copied from the subclass as it stands now, so blocks added to it later would not
    // reach the parent.
    for (int j = 0; j < subp->class_nblocks; j++) cp->class_vblkp[cp->class_nblocks + j] = subp->class_vblkp[j];
    cp->class_nblocks = (int16_t)sum;
}

void cm_free_class_fields(CMO *cmop, CLASS *cp)
{
    // PORTION formulas are not among these, because the class keeps only their numbers and the
    // formulas belong to the deal's list.
    for (EXPR *e : {&cp->class_support_bal_expr, &cp->class_super_support_bal_expr, &cp->class_support_basis_expr,
                    &cp->class_writedown_limit_expr, &cp->class_writedown_target_expr, &cp->class_intshort_base_expr})
        free_formula(*e);
    // The vectors are released, not the blocks, classes and credits they point to.
    free_vec(cmop, cp->class_vsubp);
    free_vec(cmop, cp->class_vblkp);
    free_vec(cmop, cp->class_vcombinep);
    free_vec(cmop, cp->class_vcombine_pct);
    free_vec(cmop, cp->class_vmember_pct);
    free_vec(cmop, cp->class_vsupport_classp);
    free_vec(cmop, cp->class_vsupport_credp);
    free_vec(cmop, cp->class_vsub_negated);
    free_vec(cmop, cp->class_vblk_negated);
    cm_free_class_exchange(cmop, cp);
    cm_free_class_pvcfs(cmop, cp);
}

void cm_free_class_records_extra(CMO *cmop)
{
    free_vec(cmop, cmop->cmo_pseudo_classes);
    // The count goes to 0 together with the list, or add_pseudo_class would copy from a null
    // vector's old length.
    cmop->cmo_n_pseudo_classes = 0;
    free_vec(cmop, cmop->cmo_support_basis_groups);
    cmop->cmo_nsupport_basis_groups = 0;
    // Both point into the class list and own nothing, so clearing them is enough.
    cmop->cmo_last_classp = cmop->cmo_root_classp = nullptr;
}
