/*
** Deal-language records read by the deal parsers: the name lists of the
** day-count and business-day methods, and the readers of the day-count and
** business-day phrases.
*/
#include "engine/lang/cmopars.h"

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "engine/collat/loandata/cmoloandate.h"
#include "engine/lang/cmopars_int.h"
#include "engine/lang/cmoscenvect.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmorelease.h"

// Reads day-count and business-day phrases at the deal's text cursor into heap records, and makes
// deep copies of such records. A word's position in its name list is its method number, so the
// lists must keep the order of the matching constants and end with a null entry. Both readers may
// return NULL for a valid phrase that needs no record, and report through foundp whether a method
// word was read. Business-day rules can nest: a combination holds a chain of components, each read
// or copied by the same function again. The caller owns what is returned.
const char *const blk_daycount_list[] = {"30360",       "ACTUAL360",   "ACTUAL365", "ACTUALACTUAL", "30365",
                                         "ACTUALCY360", "ACTUALCY365", "VECTOR",    nullptr};

const char *const blk_businessday_list[] = {"NONE",          "FOLLOWING",       "PRECEDING", "MFOLLOWING",
                                            "MFEOM",         "PREV_EOM",        "ABSOLUTE",  "OFFSET",
                                            "CD_OFFSET",     "CD_OFFSET_30360", "EOM_NONE",  "EOM_FOLLOWING",
                                            "FOLLOWING_OFFSET", "COMBINATION",  nullptr};

// The position found here is stored as the kind of a component and also picks the word for the
// error message.
const char *const businessday_comb_list[] = {"SEQ", "LATER_OF", "EARLIER_OF", nullptr};

const char *const argkey_list[] = {"PRIOR",       "AT",       "THEN",          "INTEREST",  "OF",        "ACCRUAL",
                                   "BALANCE",     "PRINCIPAL", "BY",           "INTPMT",    "PRINCPMT",  "MIN",
                                   "MAX",         "BOND_VALUE", "PLUS",        "MINUS",     "HOLD+",     "HOLD-",
                                   "HOLD",        "CROSSOVER", "ORIGINAL_RATIO", "PRO_RATA", "FACTOR",   "PCT",
                                   "CLASS",       "GROUP",    "CREDIT_ENHANCEMENT", "NOWHERE", "NOLIMIT", "CASH_ACCOUNT",
                                   "SCH",         "BLK_EXPR", "DRF_SCHED",     nullptr};
// Catches a keyword added without raising ARGKEY_COUNT, or the reverse; it does not notice two
// keywords changing places.
static_assert(sizeof argkey_list / sizeof argkey_list[0] == ARGKEY_COUNT + 1, "33 keywords and the end mark");

// Fills a table of 256 entries, indexed by unsigned character. The general class is written first
// and the special characters then replace it, so that loop has to stay in front.
void cm_init_char_types(uint16_t *types)
{
    for (int c = 0; c < 256; ++c) types[c] = CHRTYPE_OTHER;
    // A digit's class is its own value, '7' giving 7, so the values 0 to 9 cannot serve as any
    // other class.
    for (int d = 0; d <= 9; ++d) types['0' + d] = (uint16_t)d;
    types['+'] = CHRTYPE_PLUS;
    types['-'] = CHRTYPE_MINUS;
    types['%'] = CHRTYPE_PERCENT;
    types['('] = CHRTYPE_OPEN;
    for (unsigned char c : {';', ')', '[', ']', '!', ':', '*', '/'}) types[c] = CHRTYPE_TERMINATOR;
    // A dollar sign falls in the same class as space and tab.
    for (unsigned char c : {' ', '\t', '$'}) types[c] = CHRTYPE_BLANK;
    types[0] = CHRTYPE_END;
    types['.'] = CHRTYPE_POINT;
    for (unsigned char c : {'E', 'e', 'D', 'd'}) types[c] = CHRTYPE_EXPONENT;
    types[','] = CHRTYPE_COMMA;
}

/* ---- Day-count and business-day phrases ---- */

namespace {

// Callers leave some fields unset, such as bdcomp_next of the last component, and so rely on the
// memory being zeroed.
void *rule_alloc(CMO *cmop, size_t n) { return norvasys_sizemalloc_exact((int64_t)n, &cmop->cmo_sys, nullptr); }

void rule_fatal(CMO *cmop, const std::string &msg) { cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", ""); }

/* 1 when the text at p is "FOR" followed by white space. */
bool for_follows(const char *p)
{
    while (*p == ' ' || *p == '\t') p++;
    // The blank after the word is required, so "FORWARD" does not count. p[3] is read only after
    // three characters have matched, which keeps the read within the text.
    return strncmp(p, "FOR", 3) == 0 && (p[3] == ' ' || p[3] == '\t');
}

/* First letters of the business-day method words. */
bool may_begin_method(int c) { return c && strchr("ACEFMNOP", c) != nullptr; }

/* Methods that take a day or an offset. */
bool method_takes_days(int m)
{
    // A new method that takes a number must be added here too, or its number stays unread in the
    // text and meets the next reader.
    return m == BDAY_ABSOLUTE || m == BDAY_OFFSET || m == BDAY_CD_OFFSET || m == BDAY_CD_OFFSET_30360 ||
           m == BDAY_FOLLOWING_OFFSET;
}

/* A day-count scenario (method FOR n method ...) read into a vector of
** methods by period; the number of periods. */
int read_daycount_scenario(CMO *cmop, void *poolp, std::vector<double> &work)
{
    /* Inside a scenario the method words stand for their numbers and
    ** VECTOR for DAYCOUNT_SCEN_VECTOR. */
    static const double method_values[] = {0, 1, 2, 3, 4, 5, 6, DAYCOUNT_SCEN_VECTOR};
    // The return value is the last index in use, so the entries run from 0 to n, n + 1 in all.
    const int n = cm_pars_scen_vect_full(cmop, CMO_SCEN_MAX_PERIODS, work.data(), 0, blk_daycount_list, method_values,
                                         (POOL_INFO *)poolp, LOANDATE_ISSUE);
    const char *deal = cmop->cmo_dealname ? cmop->cmo_dealname : "";
    if (n == 0) rule_fatal(cmop, cmopars_fmt("For deal %.200s value or scenario should follow DAYCOUNT keyword", deal));
    if (n == 1) rule_fatal(cmop, cmopars_fmt("For deal %.200s incorrect DAYCOUNT keyword with FOR", deal));
    /* The entries become method numbers: a number out of their range is
    ** refused here rather than converted to an undefined value. */
    for (int i = 0; i <= n; i++) {
        const double v = work[(size_t)i];
        // Written as a negated range test so that a NaN is refused as well. A value of 3000000000
        // is refused, while 2.7 passes and is later cut to 2.
        if (!(v >= -2147483648.0 && v <= 2147483647.0))
            rule_fatal(cmop, cmopars_fmt("For deal %.200s DAYCOUNT scenario value %g is not a day count", deal, v));
    }
    return n;
}

} // namespace

// NULL with *foundp 1 means plain 30360, which needs no record; NULL with *foundp 0 means that no
// method was there. BOND alone yields a record with the method DAYCOUNT_UNSET, though *foundp is
// 0.
DAYCOUNT *cmo_pars_daycount(CMO *cmop, void *poolp, int report, int *foundp)
{
    const int bond = pars_maybe_word(cmop, "BOND") ? 1 : 0;
    char *method_at = cmopars_skip_space(cmop);
    int m = pars_ith_name_from_list2(cmop, blk_daycount_list, 0, report, 2, -1);
    std::vector<double> work;
    int nvect = 0;
    if (m >= 0 && for_follows(cmopars_cursor(cmop))) {
        // The method word just read is also the scenario's first value, so the cursor goes back in
        // front of it. In "ACTUAL360 FOR 12 30360" the scenario reader must see ACTUAL360 again.
        cmopars_cursor(cmop) = method_at;
        work.assign(CMO_SCEN_SCRATCH_SIZE, 0.0);
        nvect = read_daycount_scenario(cmop, poolp, work);
        if (nvect > 1) m = DAYCOUNT_VECTOR;
    }
    if (foundp) *foundp = m >= 0 ? 1 : 0;
    if ((m < 0 && !bond) || (m == DAYCOUNT_30360 && !bond)) return nullptr;
    auto *dcp = (DAYCOUNT *)rule_alloc(cmop, sizeof(DAYCOUNT));
    dcp->daycount_method = (signed char)(m < 0 ? DAYCOUNT_UNSET : m);
    dcp->daycount_bond = (unsigned char)bond;
    // The word VECTOR without FOR also gives this method, but with nvect 0, and then no vector is
    // attached.
    if (m == DAYCOUNT_VECTOR && nvect > 1) {
        // The vector has one entry more than daycount_nvect; a count of 24 means 25 ints.
        // cmo_free_daycountp works out the size by the same rule, so the two must agree.
        dcp->daycount_vmethods = (int *)rule_alloc(cmop, ((size_t)nvect + 1) * sizeof(int));
        for (int i = 0; i <= nvect; i++) dcp->daycount_vmethods[i] = (int)work[(size_t)i];
        dcp->daycount_nvect = nvect;
    }
    return dcp;
}

BUSINESSDAY *cmo_pars_businessday(CMO *cmop, int report, int *foundp)
{
    pars_maybe_word(cmop, "BUSINESS_DAY");
    char *p = cmopars_skip_space(cmop);
    // The combination words may stand alone or after COMBINATION: "LATER_OF(...)" and "COMBINATION
    // LATER_OF(...)" lead to the same rule.
    int kind = pars_ith_name_from_list2(cmop, businessday_comb_list, 0, 0, 2, -1);
    int m = -1;
    if (kind >= 0) {
        m = BDAY_COMBINATION;
    } else if (may_begin_method((unsigned char)*p)) {
        // The first-letter test lets other text pass without trying the list, so a method word
        // with a new first letter must also be added to may_begin_method.
        m = pars_ith_name_from_list2(cmop, blk_businessday_list, 0, report, 2, -1);
        if (m == BDAY_COMBINATION) kind = pars_ith_name_from_list2(cmop, businessday_comb_list, 0, 1, 2, -1);
    } else if (report) {
        cm_errdie_with_syntax_at_msg(cmop, p, "Not a valid keyword");
    }
    if (foundp) *foundp = m >= 0 ? 1 : 0;
    // Covers both no method (-1) and NONE; *foundp, set just before, tells them apart.
    if (m <= BDAY_NONE) return nullptr;
    /* The half-made rule, with the components read so far, is freed on
    ** every way out but the normal end. */
    struct RuleGuard {
        CMO *cmop;
        BUSINESSDAY *bdp;
        ~RuleGuard()
        {
            if (bdp) cmo_free_businessdayp(cmop, &bdp);
        }
    } guard{cmop, (BUSINESSDAY *)rule_alloc(cmop, sizeof(BUSINESSDAY))};
    BUSINESSDAY *bdp = guard.bdp;
    bdp->bday_method = (signed char)m;
    if (method_takes_days(m)) bdp->bday_ndays = (int)pars_longint(cmop);
    if (m == BDAY_COMBINATION) {
        pars_exact_char(cmop, '(');
        BDAY_COMP **tailp = &bdp->bday_comps;
        int n = 0;
        do {
            // The component is linked into the chain before its own rule is read, so the guard
            // frees it too if the nested read fails.
            auto *compp = (BDAY_COMP *)rule_alloc(cmop, sizeof(BDAY_COMP));
            *tailp = compp;
            tailp = &compp->bdcomp_next;
            // The kind says how a component joins those before it, so the first has nothing to
            // join and is marked SEQ. "LATER_OF(FOLLOWING, PRECEDING)" becomes SEQ with FOLLOWING,
            // then LATER_OF with PRECEDING.
            compp->bdcomp_kind = n == 0 ? BDAY_COMB_SEQ : kind;
            // A component of NONE stays in the chain with a NULL rule and still counts towards the
            // two required.
            compp->bdcomp_bdayp = cmo_pars_businessday(cmop, 1, nullptr);
            n++;
        } while (pars_maybe_char(cmop, ','));
        pars_exact_char(cmop, ')');
        if (n < 2) {
            rule_fatal(cmop, std::string("businessday ") + businessday_comb_list[kind] + " must have 2 or more components");
            return nullptr; /* the raise was dropped: the guard frees the rule */
        }
        // For a combination this field holds the number returned by the environment's list instead
        // of a count of days. It is entered only after the components are complete.
        bdp->bday_ndays = cm_addto_env_v_comb_bdp(cmop, nullptr, bdp);
    }
    // Disarms the guard; from here the caller owns the rule and frees it with
    // cmo_free_businessdayp.
    guard.bdp = nullptr;
    return bdp;
}

DAYCOUNT *cm_cpymalloc_daycount(CMO *cmop, const DAYCOUNT *srcp)
{
    if (!srcp) return nullptr;
    auto *dcp = (DAYCOUNT *)rule_alloc(cmop, sizeof(DAYCOUNT));
    *dcp = *srcp;
    // The assignment copied the source's pointer as well; without this, freeing both records would
    // free one vector twice.
    dcp->daycount_vmethods = nullptr;
    if (srcp->daycount_nvect > 0 && srcp->daycount_vmethods) {
        const size_t n = (size_t)srcp->daycount_nvect + 1;
        dcp->daycount_vmethods = (int *)rule_alloc(cmop, n * sizeof(int));
        memcpy(dcp->daycount_vmethods, srcp->daycount_vmethods, n * sizeof(int));
    } else {
        // A count without a vector is reset, so the copy does not promise entries that it lacks.
        dcp->daycount_nvect = 0;
    }
    return dcp;
}

BUSINESSDAY *cm_cpymalloc_businessday(CMO *cmop, const BUSINESSDAY *srcp)
{
    if (!srcp) return nullptr;
    // The plain fields come over unchanged, so a copied combination keeps its environment number
    // and is not entered again.
    auto *bdp = (BUSINESSDAY *)rule_alloc(cmop, sizeof(BUSINESSDAY));
    *bdp = *srcp;
    // This has to come before the Partial guard exists, because its destructor would otherwise
    // release the source's own components.
    bdp->bday_comps = nullptr;
    /* A failure part way releases what was copied so far. */
    struct Partial {
        CMO *cmop;
        BUSINESSDAY *bdp;
        ~Partial()
        {
            if (bdp) cmo_free_businessdayp(cmop, &bdp);
        }
    } partial{cmop, bdp};
    BDAY_COMP **tailp = &bdp->bday_comps;
    for (const BDAY_COMP *cp = srcp->bday_comps; cp; cp = cp->bdcomp_next) {
        auto *np = (BDAY_COMP *)rule_alloc(cmop, sizeof(BDAY_COMP));
        np->bdcomp_kind = cp->bdcomp_kind;
        np->bdcomp_next = nullptr;
        np->bdcomp_bdayp = nullptr;
        *tailp = np;
        // The new component is in the chain with both pointers NULL before the nested copy starts,
        // so the guard can walk the chain at any point of failure.
        tailp = &np->bdcomp_next;
        np->bdcomp_bdayp = cm_cpymalloc_businessday(cmop, cp->bdcomp_bdayp);
    }
    partial.bdp = nullptr;
    return bdp;
}
