/*
** Pre-processing of deal formulas: before the formula engine sees a
** formula, its text is rewritten in place from the cursor to the formula's
** end. String literals get their written case back, old names become
** their present form, #var names become SYMVAR or CONST_SYMVAR calls, and
** the arguments of every deal-function call are bound. The token map
** records where the text grew, so that positions map back to the text as
** written.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/records/groups/cmogroup_setup.h"
#include "engine/symbols/cmosymbl.h"
#include "engine/lang/cmodefine.h"
#include "engine/reftab/cmoidx.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "sys/commutil_mem.h"
#include "sys/commutil_str.h"

// Walks a formula name by name from the cursor and edits it where it lies. The scan loop passes
// over blanks, numbers and operators and sends a name through flag setting, old-name replacement
// and variable wrapping; after a rewrite it returns to the same spot, so that the new text is
// looked up and its arguments bound in turn. The steps share the parser's cursor, the record with
// its written-case copy, which take the same edits so that their offsets stay equal, and the token
// map. A last entry point runs a formula through the parser with the old names declared as known
// and returns its text.
const char *const old_sym_list[] = {
    "AMB_COLLBAL", "AMB_LIQUIDATE", "AMB_PREPAY", "AMB_RECOVER", "AMB_SCHED", "AVG_BAL_1YR", "AVG_BAL_3MO",
    "AVG_BAL_6MO", "AVG_DELINQ_1YR", "AVG_DELINQ_3MO", "AVG_DELINQ_6MO", "AVG_PAYMENT_DUE_1YR",
    "AVG_PAYMENT_DUE_3MO", "AVG_PAYMENT_DUE_6MO", "COLL_BAL", "COLL_CF", "COLL_I", "COLL_NS_INTSHORT", "COLL_P",
    "COLL_PREV_BAL", "COLL_P_PART_FROM_DD", "COLL_P_PART_TO_DD", "COLL_P_PREPAY", "COLL_P_SCHED", "COLL_YM",
    "DELINQ_LIQUIDATE", "DELINQ_NET_LOSS", "DELINQ_RECOVER", "RESERVE", "SUB_LOCKOUT_RATIO", "XRS_IO_COLLBAL",
    "XRS_IO_LIQUIDATE", "XRS_IO_PREPAY", "XRS_IO_RECOVER", "XRS_IO_SCHED", "XRS_PO_COLLBAL", "XRS_PO_LIQUIDATE",
    "XRS_PO_PREPAY", "XRS_PO_RECOVER", "XRS_PO_SCHED", nullptr};

// Paired with old_sym_list by position: entry 14 there, COLL_BAL, becomes entry 14 here,
// COLL("CURBAL"). These are whole replacements, used when no "(" follows the old name, so a call
// form closes its own parenthesis.
const char *const conv_sym_list[] = {
    "XRS_FRAC(\"COLL_BAL\",2)", "XRS_FRAC(\"LIQUIDATED\",2)", "XRS_FRAC(\"PREPAID\",2)",
    "XRS_FRAC(\"RECOVERED\",2)", "XRS_FRAC(\"SCHEDULED\",2)", "AVG_COLL(\"BAL\",0,0,12)", "AVG_COLL(\"BAL\",0,0,3)",
    "AVG_COLL(\"BAL\",0,0,6)", "AVG_COLL(\"PMT\",0,2,12)", "AVG_COLL(\"BAL\",0,2,3)", "AVG_COLL(\"BAL\",0,2,6)",
    "AVG_COLL(\"PMT\",0,0,12)", "AVG_COLL(\"PMT\",0,0,3)", "AVG_COLL(\"PMT\",0,0,6)", "COLL(\"CURBAL\")",
    "COLL(\"CF\")", "COLL(\"INT\")", "COLL(\"NS_INTSHORT\")", "COLL(\"PRINC\")", "COLL(\"PREV_BAL\")",
    "COLL(\"P_PART_FROM_DD\")", "COLL(\"P_PART_TO_DD\")", "COLL(\"P_PREPAY\")", "COLL(\"P_SCHED\")",
    "COLL(\"PREPAYPENALTY\")", "COLL(\"DELINQ_LIQUIDATE\")", "COLL(\"DELINQ_NET_LOSS\")", "COLL(\"DELINQ_RECOVER\")",
    "CREDIT_ENHANCEMENT", "1.", "XRS_FRAC(\"COLL_BAL\",3)", "XRS_FRAC(\"LIQUIDATED\",3)", "XRS_FRAC(\"PREPAID\",3)",
    "XRS_FRAC(\"RECOVERED\",3)", "XRS_FRAC(\"SCHEDULED\",3)", "XRS_FRAC(\"COLL_BAL\",1)",
    "XRS_FRAC(\"LIQUIDATED\",1)", "XRS_FRAC(\"PREPAID\",1)", "XRS_FRAC(\"RECOVERED\",1)",
    "XRS_FRAC(\"SCHEDULED\",1)", nullptr};

// Old names written as calls. Many also stand in old_sym_list; the "(" after the name decides
// which table applies. A name found here alone, such as AVG_BALANCE, must have its "(" or the
// parse fails.
const char *const old_fcn_list[] = {
    "AMB_COLLBAL", "AMB_LIQUIDATE", "AMB_PREPAY", "AMB_RECOVER", "AMB_SCHED", "AVG_BALANCE", "AVG_BAL_1YR",
    "AVG_BAL_3MO", "AVG_BAL_6MO", "AVG_DELINQ_1YR", "AVG_DELINQ_3MO", "AVG_DELINQ_6MO", "AVG_DELINQ_BAL",
    "AVG_DELINQ_PMT", "AVG_DELINQ_RATE", "AVG_PAYMENT_DUE_1YR", "AVG_PAYMENT_DUE_3MO", "AVG_PAYMENT_DUE_6MO",
    "AVG_PMTDUE", "COLL_BAL", "COLL_CF", "COLL_I", "COLL_NS_INTSHORT", "COLL_P", "COLL_PREV_BAL",
    "COLL_P_PART_FROM_DD", "COLL_P_PART_TO_DD", "COLL_P_PREPAY", "COLL_P_SCHED", "COLL_YM", "DELINQ_LIQUIDATE",
    "DELINQ_NET_LOSS", "DELINQ_RECOVER", "RESERVE", "SUB_LOCKOUT_FRAC", "XRS_IO_COLLBAL", "XRS_IO_LIQUIDATE",
    "XRS_IO_PREPAY", "XRS_IO_RECOVER", "XRS_IO_SCHED", "XRS_PO_COLLBAL", "XRS_PO_LIQUIDATE", "XRS_PO_PREPAY",
    "XRS_PO_RECOVER", "XRS_PO_SCHED", nullptr};

// Paired with old_fcn_list by position. The texts are left open, ending in "," or "(", because the
// old call's own arguments and ")" follow them: COLL_BAL(3) becomes COLL("CURBAL",3).
const char *const conv_fcn_list[] = {
    "XRS_FRAC(\"COLL_BAL\",2,", "XRS_FRAC(\"LIQUIDATED\",2,", "XRS_FRAC(\"PREPAID\",2,", "XRS_FRAC(\"RECOVERED\",2,",
    "XRS_FRAC(\"SCHEDULED\",2,", "AVG_COLL(\"BAL\",0,0,", "AVG_COLL(\"BAL\",0,0,12,", "AVG_COLL(\"BAL\",0,0,3,",
    "AVG_COLL(\"BAL\",0,0,6,", "AVG_COLL(\"PMT\",0,2,12,", "AVG_COLL(\"BAL\",0,2,3,", "AVG_COLL(\"BAL\",0,2,6,",
    "AVG_COLL(\"BAL\",0,", "AVG_COLL(\"PMT\",0,", "AVG_COLL(\"RATE\",0,", "AVG_COLL(\"PMT\",0,0,12,",
    "AVG_COLL(\"PMT\",0,0,3,", "AVG_COLL(\"PMT\",0,0,6,", "AVG_COLL(\"PMT\",0,0,", "COLL(\"CURBAL\",", "COLL(\"CF\",",
    "COLL(\"INT\",", "COLL(\"NS_INTSHORT\",", "COLL(\"PRINC\",", "COLL(\"PREV_BAL\",", "COLL(\"P_PART_FROM_DD\",",
    "COLL(\"P_PART_TO_DD\",", "COLL(\"P_PREPAY\",", "COLL(\"P_SCHED\",", "COLL(\"YM\",", "COLL(\"DELINQ_LIQUIDATE\",",
    "COLL(\"DELINQ_NET_LOSS\",", "COLL(\"DELINQ_RECOVER\",", "CREDIT_ENHANCEMENT(", "SUB_SHARE(",
    "XRS_FRAC(\"COLL_BAL\",3,", "XRS_FRAC(\"LIQUIDATED\",3,", "XRS_FRAC(\"PREPAID\",3,", "XRS_FRAC(\"RECOVERED\",3,",
    "XRS_FRAC(\"SCHEDULED\",3,", "XRS_FRAC(\"COLL_BAL\",1,", "XRS_FRAC(\"LIQUIDATED\",1,", "XRS_FRAC(\"PREPAID\",1,",
    "XRS_FRAC(\"RECOVERED\",1,", "XRS_FRAC(\"SCHEDULED\",1,", nullptr};

// The sizes count the closing NULL, hence 41 for 40 names. These checks catch an entry added to
// one list of a pair alone, but not entries in a different order, so insert at the same position
// in both.
static_assert(sizeof old_sym_list / sizeof old_sym_list[0] == 41, "40 old symbols");
static_assert(sizeof conv_sym_list / sizeof conv_sym_list[0] == 41, "40 replacements");
static_assert(sizeof old_fcn_list / sizeof old_fcn_list[0] == 46, "45 old functions");
static_assert(sizeof conv_fcn_list / sizeof conv_fcn_list[0] == 46, "45 replacements");

namespace {

constexpr int kRecordLimit = 16382; /* a rewritten record stays below 16,383 characters */

// The range is half open: base itself is inside, base + size is not. A NULL base holds nothing.
bool in_buffer(const char *p, const char *base, int64_t size) { return base && p >= base && p < base + size; }

char *recbuf(CMO *cmop) { return cmopars_ps(cmop)->cmo_pars_recbuf; }

// The extra byte takes in the record's terminator, so a pointer at the very end still counts as
// inside.
bool in_record(CMO *cmop, const char *p) { return in_buffer(p, recbuf(cmop), CMO_MAX_RECLEN + 1); }

/* The written-case copy at the offset of p, or NULL. */
char *asread_of(CMO *cmop, char *p)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    // There is no separate copy to edit when p lies in another buffer, such as that of a formula
    // given as a string, or when the copy pointer is the record buffer itself. Without the last
    // test a replacement would be applied twice to the same bytes.
    if (!ps->cmo_pars_asreadp || !in_record(cmop, p) || ps->cmo_pars_asreadp == ps->cmo_pars_recbuf) return nullptr;
    return ps->cmo_pars_asreadp + (p - ps->cmo_pars_recbuf);
}

bool is_name_chr(int c) { return isalnum(c) || is_other_symchr(c); }

// Measures without moving the cursor. A # name is left to the variable reader's own rule; for
// others the result is 0 when p is not on a name character.
int name_len_at(CMO *cmop, const char *p)
{
    if (*p == '#') return cm_varname_len(cmop, p);
    int n = 0;
    while (p[n] && is_name_chr((unsigned char)p[n])) n++;
    return n;
}

int list_pos(const char *const *list, const char *name, int len)
{
    // The length must match as well as the characters, so COLL_P does not hit COLL_P_SCHED, nor
    // the other way round. Returns the position, which indexes the paired table, or -1.
    for (int i = 0; list[i]; i++)
        if ((int)strlen(list[i]) == len && strncmp(list[i], name, (size_t)len) == 0) return i;
    return -1;
}

// A prefix test, not a whole-word test: longer names that begin with the prefix match too.
bool starts_with(const char *p, const char *prefix) { return strncmp(p, prefix, strlen(prefix)) == 0; }

/* Where p stands, the next non-blank character. */
char *after_blanks(char *p)
{
    while (cmopars_is_space((unsigned char)*p)) p++;
    return p;
}

void graded(CMO *cmop, int level, const char *msg) { cmopars_graded_errdie(cmop, level, msg); }

void bad_map(CMO *cmop) { graded(cmop, CM_ERRLEVEL_SERIOUS, "Internal error: bad TKN_MAP update"); }

// An entry is a pair: [0] is an offset in the rewritten text, [1] the total growth that applies to
// positions after that offset. Entries are kept in ascending order of offset.
int32_t *map_entry(STRV *mapp, int i) { return (int32_t *)mapp->strv_v[i]; }

/* An old index name at p that begins with a digit, so that the scan
** treats it as a name and not as a number. */
bool digit_index_name_at(const char *p)
{
    if (!isdigit((unsigned char)*p)) return false;
    int n = 0;
    while (p[n] && is_name_chr((unsigned char)p[n])) n++;
    return list_pos(index2_list, p, n) >= 0;
}

/* The deal flags raised by the name at p. Returns 1 when the text was
** rewritten in place (TBAL("SENIOR")). */
int apply_name_flags(CMO *cmop, char *p)
{
    if (starts_with(p, "PREPAY_SPEED")) cmop->cmo_uses_prepay_speed = 1;
    // Both texts are 14 characters long, the new one padded with six blanks, so nothing after it
    // moves and the token map needs no entry. The change is made only while the deal has no root
    // class.
    if (starts_with(p, "TBAL(\"SENIOR\")") && !cmop->cmo_root_classp) {
        cm_pars_replace_tknp(cmop, p, p + 14, "BBAL(-1)      ", 14);
        cmop->cmo_senior_tbal_converted = 1;
        return 1;
    }
    if (starts_with(p, "COLL_") && !cmop->cmo_dbg_evaluating) {
        const char *q = p + 5;
        if (starts_with(q, "GROSS")) cmop->cmo_uses_coll_gross = 1;
        if (starts_with(q, "NETRATE_MTGDUE")) cmop->cmo_uses_coll_netrate_mtgdue = 1;
        // The bit is tested and then set before the groups are set up again, so a deal that names
        // the field in many formulas pays for that work once. The REMTERM bit and the ARM sums
        // below follow the same pattern; END_NETRATE only sets its bit.
        if (starts_with(q, "NET_LIFECAP") && !(cmop->cmo_coll_need_bits & 1u)) {
            cmop->cmo_coll_need_bits |= 1u;
            cm_setup_existing_groups(cmop);
        }
        if (starts_with(q, "REMTERM") && !(cmop->cmo_coll_need_bits & 2u)) {
            cmop->cmo_coll_need_bits |= 2u;
            cm_setup_existing_groups(cmop);
        }
        if (starts_with(q, "END_NETRATE")) cmop->cmo_coll_need_bits |= 8u;
        /* The groups' margins rest on the balances and servicing of their
        ** ARM loans, which the groups keep only when the deal reads them. */
        if ((starts_with(q, "NETMARGIN") || starts_with(q, "GROSSMARGIN")) && !cmop->cmo_arm_sums) {
            cmop->cmo_arm_sums = 1;
            cm_setup_existing_groups(cmop);
        }
    }
    return 0;
}

/* The replacement of an old name at start (length len), or "" when it is
** none; *endp receives the end of the replaced stretch. */
std::string old_name_replacement(CMO *cmop, const char *start0, char *start, int len, char **endp)
{
    // Blanks may stand between a name and its "(": COLL_BAL (3) is a call just like COLL_BAL(3).
    char *next = after_blanks(start + len);
    const bool paren = *next == '(';
    *endp = start + len;
    int i = list_pos(old_sym_list, start, len);
    if (i >= 0 && !paren) return conv_sym_list[i];
    i = list_pos(old_fcn_list, start, len);
    if (i >= 0) {
        // The replacement text brings its own "(", so the written one, with any blanks before it,
        // has to fall inside the replaced stretch. Reading it through the cursor gives that end.
        cmopars_cursor(cmop) = start + len;
        pars_exact_char(cmop, '(');
        *endp = cmopars_cursor(cmop);
        return conv_fcn_list[i];
    }
    // Both lists are numbered alike: a position found in either one indexes the environment's
    // names and index_list below.
    int ix = list_pos(index2_list, start, len);
    if (ix < 0) ix = list_pos(index_list, start, len);
    // Matched as a prefix of 13 characters, so the end and the next character are worked out again
    // from there rather than from the length of the whole word.
    if (ix < 0 && starts_with(start, "TREASURY_10YR")) {
        ix = CMO_INDEX_CMT_10YR;
        *endp = start + 13;
        next = after_blanks(*endp);
    }
    if (ix < 0) return "";
    /* The name already stands in an INDEX( form, as this rewrite writes it:
    ** rewriting it again would nest INDEX( without end whenever the scan
    ** comes back to it. */
    if (start - start0 >= 6 && strncmp(start - 6, "INDEX(", 6) == 0) return "";
    CMOENV *envp = cm_cmoenvp(cmop);
    // A name supplied by the environment takes precedence over the built-in one; a missing table
    // or an empty slot falls back to index_list.
    const char *iname = envp && envp->cmoenv_index_names && envp->cmoenv_index_names[ix]
                            ? envp->cmoenv_index_names[ix]
                            : index_list[ix];
    // The index name becomes the first argument. With NAME standing for the chosen index name, a
    // call NAME(2) turns into INDEX(NAME,2), the old ")" closing it, while a plain NAME turns into
    // INDEX(NAME).
    if (*next == '(') {
        *endp = next + 1;
        return std::string("INDEX(") + iname + ",";
    }
    return std::string("INDEX(") + iname + ")";
}

/* A string literal at p (the opening quote): its written case back. */
char *string_literal(CMO *cmop, char *p, char *start0, const char *copy, STRV *mapp)
{
    char *orig = asread_of(cmop, p);
    // The closing quote is looked for in the written-case copy when there is one, and the record
    // must then have its quote at the same distance.
    const char *content = orig ? orig : p;
    const char *close = strchr(content + 1, '"');
    if (!close) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                  cmopars_fmt("For deal %.200s expression string has no closing '\"' ",
                              cmop->cmo_dealname ? cmop->cmo_dealname : "")
                      .c_str(),
                  "", "");
        return p + strlen(p);
    }
    // For "Abc" clen is 4 and the text between the quotes is clen - 1 = 3 characters. An empty
    // literal has clen 1 and leaves nothing to copy.
    const int64_t clen = close - content; /* from the opening quote to the closing one */
    if ((int64_t)strlen(p) <= clen) {
        graded(cmop, CM_ERRLEVEL_SERIOUS, "Misplaced quote in case-sensitive expr");
        return p + strlen(p);
    }
    char *p_close = p + clen;
    if (*p_close != '"') graded(cmop, CM_ERRLEVEL_SERIOUS, "Misplaced quote in case-sensitive expr");
    if (clen > 1 && orig) {
        memcpy(p + 1, content + 1, (size_t)(clen - 1));
        // The caller's copy of the formula has not grown with the record, so the literal's offset
        // is first mapped back through the token map. The bounds test keeps the write within the
        // copy's length; a literal that does not map into it is left alone there.
        if (mapp && copy) {
            const int L = (int)strlen(copy);
            const int off = cm_get_orig_tkn_len(cmop, mapp, (int)strlen(start0), L, (int)(p - start0));
            if (off >= 0 && off + clen <= L) memcpy((char *)copy + off + 1, content + 1, (size_t)(clen - 1));
        }
    }
    return p_close + 1;
}

/* Binds the arguments of the deal function fcnno whose "(" follows. */
void bind_function_args(CMO *cmop, int fcnno, const char *name, int *depthp)
{
    cmop->cmo_cur_fcnno = fcnno;
    int family = -1;
    const int f = cm_fcn_family(cmop, fcnno);
    // The place within the family. It is used for the explicit family alone, where each function
    // has its own first argument type in a table.
    const int pos = f >= 0 ? fcnno - cmop->cmo_fcn_start[f] : -1;
    switch (f) {
    case CMO_FAMILY_NUM: family = 30; break;
    case CMO_FAMILY_TR: family = 2; break;
    case CMO_FAMILY_BLK: family = 1; break;
    case CMO_FAMILY_GRP: family = 3; break;
    case CMO_FAMILY_EXP: family = lcl_explicit_family_types[pos]; break;
    default:
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, cmopars_fmt("Bad fcn name (%s) in expression", name).c_str(), "",
                  "");
        return;
    }
    pars_exact_char(cmop, '(');
    ++*depthp;
    // Type 30 means that the remaining arguments are ordinary expressions. They are left to the
    // main scan, and since their ")" is still unread, depth stays raised until the scan meets it.
    if (family == 30) return;
    for (;;) {
        // Reads one argument and returns the type of the next. The ")" is tried before that type
        // is looked at, so a call may end early; type 0 means that nothing more may follow and
        // makes the ")" compulsory.
        family = cm_pars_args(cmop, family, 1);
        if (pars_maybe_char(cmop, ')')) {
            --*depthp;
            return;
        }
        if (family == 0) {
            pars_exact_char(cmop, ')');
            --*depthp;
            return;
        }
        pars_exact_char(cmop, ',');
        // The comma has been consumed, so the main scan resumes at the start of the next argument,
        // inside the still open call.
        if (family == 30) return;
    }
}

} // namespace

/* ---- Token map ---- */

void cm_updt_tkn_map_strv(CMO *cmop, STRV *mapp, int offset, int change)
{
    // Records that the text at offset grew by change. With the entry (4,3), a growth of 5 at 10
    // adds (10,8); a further growth of 2 at 6 then adds (6,5) and moves the later entry to
    // (12,10).
    if (!mapp) return;
    int32_t g = 0;
    int insert_at = mapp->strv_n;
    bool at = false;
    for (int i = 0; i < mapp->strv_n; i++) {
        int32_t *e = map_entry(mapp, i);
        if (e[0] < offset) {
            g = e[1];
            continue;
        }
        // A second rewrite at the same spot, as when a replacement is itself replaced, adds to the
        // existing entry. The loop goes on because later entries still have to shift.
        if (e[0] == offset) {
            e[1] += change;
            at = true;
            continue;
        }
        if (insert_at == mapp->strv_n) insert_at = i;
        e[1] += change;
        e[0] += change;
        // A shift must not carry a later entry back to or before the changed spot, which would
        // break the ascending order. Such an entry is held at offset and reported.
        if (e[0] <= offset) {
            e[0] = offset;
            bad_map(cmop);
        }
    }
    if (at) return;
    auto *e = (int32_t *)norvasys_sizemalloc_exact(2 * sizeof(int32_t), &cmop->cmo_sys, nullptr);
    e[0] = offset;
    e[1] = g + change;
    // Appending makes the vector one longer; the entries from insert_at on then move up by one and
    // the new entry takes the gap, which keeps the order.
    norvasys_strv_add(mapp, e, &cmop->cmo_sys);
    for (int i = mapp->strv_n - 1; i > insert_at; i--) mapp->strv_v[i] = mapp->strv_v[i - 1];
    mapp->strv_v[insert_at] = (char *)e;
}

// Turns an offset in the rewritten text into one in the written text. COLL_BAL+1 becomes
// COLL("CURBAL")+1 with the entry (0,6); the 1, now at 15, maps back to 15 - 6 = 9.
int cm_get_orig_tkn_len(CMO *cmop, STRV *mapp, int rewritten_len, int written_len, int offset)
{
    // Without a map the whole difference in length is taken to lie before the offset. The same
    // assumption serves as the fallback below when the mapped result lies outside the written
    // text.
    int g = rewritten_len - written_len;
    if (mapp) {
        g = 0;
        // The test is strictly less than: an entry's growth applies after its offset, so the first
        // character of a rewritten name still maps by the growth before it.
        for (int i = 0; i < mapp->strv_n && map_entry(mapp, i)[0] < offset; i++) g = map_entry(mapp, i)[1];
    }
    const int r = offset - g;
    if (r >= 0 && r <= written_len) return r;
    bad_map(cmop);
    return offset - (rewritten_len - written_len);
}

/* ---- In-place replacement ---- */

void cm_pars_replace_tknp(CMO *cmop, char *start, char *end, const char *text, int n)
{
    // A shorter text is padded with blanks instead of pulling the tail in: 5 characters put over 8
    // leave 3 blanks. The record therefore never shrinks here, and pointers beyond the stretch
    // stay valid unless the text grows.
    const int64_t growth = n - (end - start);
    const int64_t tail = (int64_t)strlen(end);
    if (growth > 0) {
        /* The record buffer and the buffer of a formula given as a string
        ** both end at the record limit. */
        char *base = nullptr;
        if (in_record(cmop, start))
            base = recbuf(cmop);
        else if (in_buffer(start, cmop->cmo_expr_strbuf, cmop->cmo_expr_strbuf_cap))
            base = cmop->cmo_expr_strbuf;
        // Growth is refused when start lies in neither known buffer, since its capacity is then
        // unknown. Otherwise the new length counts the text before start, the replacement and the
        // tail.
        if (!base || (start - base) + n + tail > kRecordLimit) {
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Record too long for expression replacement", "", "");
            return;
        }
    }
    char *orig = asread_of(cmop, start);
    if (orig && growth > 0) {
        /* The written-case copy was made at the capacity of the records it
        ** copies, which a reader of short records sets below the record
        ** buffer's: a rewrite it cannot hold drops the copy (messages then
        ** show the record as rewritten) rather than write past it. */
        PARS_STATUS *ps = cmopars_ps(cmop);
        if (ps->cmo_pars_asreadp == ps->cmo_pars_asread_buf && ps->cmo_pars_asread_cap > 0 &&
            (orig - ps->cmo_pars_asread_buf) + n + tail + 1 > (int64_t)ps->cmo_pars_asread_cap) {
            // From here on asread_of finds no copy, so later string literals keep the case they
            // have in the record.
            ps->cmo_pars_asreadp = nullptr;
            orig = nullptr;
        }
    }
    if (orig) {
        char *oend = orig + (end - start);
        // The tail moves before the new text is written, or the longer text would overwrite its
        // beginning. The stretches overlap, hence memmove, and the extra byte carries the
        // terminator. The record itself is edited in the same order below.
        if (growth > 0) memmove(oend + growth, oend, (size_t)tail + 1);
        memcpy(orig, text, (size_t)n);
        if (growth < 0) memset(orig + n, ' ', (size_t)-growth);
    }
    if (growth > 0) memmove(end + growth, end, (size_t)tail + 1);
    memcpy(start, text, (size_t)n);
    if (growth < 0) memset(start + n, ' ', (size_t)-growth);
}

void cm_replace_arg(CMO *cmop, char *start, char **cursorp, int value)
{
    // Sixteen bytes hold the longest 32-bit value, "-2147483648", with its terminator.
    char num[16];
    const int n = snprintf(num, sizeof num, "%d", value);
    // The cursor ends right after the digits. When 12 replaces six characters, four blanks follow
    // it, which the scanning primitives step over. The token map is not touched here.
    cm_pars_replace_tknp(cmop, start, *cursorp, num, n);
    *cursorp = start + n;
}

/* ---- The scan ---- */

int cm_pars_expr_pre_process(CMO *cmop, const char *const *symnames, const char *const *fcnnames, char *copy,
                             STRV *mapp)
{
    char *const start0 = cmopars_cursor(cmop);
    // False when the caller passes lists other than the deal's own; names known only to those
    // lists must then survive unconverted.
    const bool own_lists = (symnames == nullptr || symnames == cmop->cmo_symnames) &&
                           (fcnnames == nullptr || fcnnames == cmop->cmo_fcnnames);
    if (!symnames) symnames = cmop->cmo_symnames;
    if (!fcnnames) fcnnames = cmop->cmo_fcnnames;
    int nsym = 0, nfcn = 0;
    while (symnames && symnames[nsym]) nsym++;
    while (fcnnames && fcnnames[nfcn]) nfcn++;
    int depth = 0;
    char *p = start0;
    for (;;) {
        const int c = (unsigned char)*p;
        if (c == 0 || c == ';') break;
        // At depth 0 a closing bracket or a comma belongs to whatever encloses the formula, so it
        // ends the scan and is not consumed. Inside brackets both are part of the formula. Round
        // and square brackets share one counter.
        if (((c == ')' || c == ']' || c == ',') && depth == 0) || starts_with(p, "XEND")) break;
        if (c == ')' || c == ']') {
            depth--;
            p++;
            continue;
        }
        if (c == '(' || c == '[') {
            depth++;
            p++;
            continue;
        }
        if (c == ',' || cmopars_is_space(c)) {
            p++;
            continue;
        }
        if (c == '"') {
            p = string_literal(cmop, p, start0, copy, mapp);
            continue;
        }
        // Numbers and operators are passed one character at a time. Without the index-name test, a
        // name beginning with a digit would lose that digit and be looked up from its second
        // character.
        if (!isalpha(c) && !is_other_symchr(c) && !digit_index_name_at(p)) {
            p++;
            continue;
        }

        /* A name. */
        char *start = p;
        cmopars_cursor(cmop) = start;
        if (!own_lists) {
            int kind = 5;
            const int no = cm_pars_sym_fcn(cmop, symnames, nsym, fcnnames, nfcn, &kind, 0);
            // A number at or beyond the deal's own count marks a name that the caller appended to
            // its lists. It is stepped over as it stands, and any arguments after it are scanned
            // as plain text. This relies on the caller putting the deal's names first.
            if ((kind == 0 && no >= cmop->cmo_nsymnames) || (kind == 1 && no >= cmop->cmo_nfcnnames)) {
                p = cmopars_cursor(cmop);
                continue;
            }
            cmopars_cursor(cmop) = start;
        }
        // Text after the name is untouched by a rewrite except for being moved, so the change in
        // the length from here to the end of the record equals the growth at this spot. Padded
        // replacements show no change.
        const int64_t remembered = (int64_t)strlen(start);
        bool rewritten = apply_name_flags(cmop, start) != 0;
        // Measured after the flags step, which may already have replaced the text here.
        const int len = name_len_at(cmop, start);
        if (!rewritten && *start != '#' && len > 0) {
            std::string name(start, (size_t)len);
            if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED && cmopars_ps(cmop)->cmo_pars_state == CMO_PARS_CDI &&
                cmopars_is_recent_deal(cmop, 20040402) && starts_with(start, "LOOKUP") && start[6] != '_')
                graded(cmop, CM_ERRLEVEL_EXTENDED, "Instead of using LOOKUP, please use LOOKUP_TBL, which has better QA");
            char *end = start + len;
            std::string repl = old_name_replacement(cmop, start0, start, len, &end);
            if (!repl.empty()) {
                cm_pars_replace_tknp(cmop, start, end, repl.c_str(), (int)repl.size());
                rewritten = true;
            }
        }
        /* A #var already inside SYMVAR( or CONST_SYMVAR(, as this rewrite
        ** writes it, is not rewritten again: in a deal whose lists do not
        ** know SYMVAR the scan comes back to it, and each pass would nest
        ** one more call until the record overflowed. */
        const bool in_symvar = start - start0 >= 7 && strncmp(start - 7, "SYMVAR(", 7) == 0;
        // The seven characters SYMVAR( also end CONST_SYMVAR(, so one comparison covers both
        // forms. The distance from start0 is checked first to avoid looking at text before the
        // formula.
        if (!rewritten && !in_symvar) {
            cmopars_cursor(cmop) = start;
            const int v = cm_pars_varname2(cmop, 0, 0, 0);
            if (v >= 0) {
                char *end = cmopars_cursor(cmop);
                SYMVAR_INFO *ep = cm_symvar_entry(cmop, v);
                DEFINEVAR *dvp = ep ? ep->symvar_definevarp : nullptr;
                if (cmop->cmo_cur_definevarp && dvp && dvp->dv_loan_id_ref) {
                    cmopars_cursor(cmop) = end;
                    cm_add_to_vref_loan_ids(cmop);
                }
                // Treated as constant only if the variable is of the constant kind, is no standard
                // variable and has no formula. An undefined one gets SYMVAR: #X becomes
                // SYMVAR(#X), a growth of 8.
                const bool constant = dvp && dvp->dv_kind == DV_KIND_CONSTANT && dvp->dv_stdvar_type < 0 &&
                                      !dvp->dv_formula;
                std::string repl = std::string(constant ? "CONST_SYMVAR(" : "SYMVAR(") +
                                   std::string(start, (size_t)(end - start)) + ")";
                cm_pars_replace_tknp(cmop, start, end, repl.c_str(), (int)repl.size());
                rewritten = true;
            }
        }
        if (mapp && (int64_t)strlen(start) != remembered)
            cm_updt_tkn_map_strv(cmop, mapp, (int)(start - start0), (int)((int64_t)strlen(start) - remembered));
        if (rewritten) {
            p = start; /* the replacement is scanned again */
            continue;
        }

        cmopars_cursor(cmop) = start;
        int kind = 5;
        // Looked up in the deal's own lists this time, whatever the caller passed. A match leaves
        // the cursor after the name, where argument binding takes over.
        const int no = cm_pars_sym_fcn(cmop, cmop->cmo_symnames, cmop->cmo_nsymnames, cmop->cmo_fcnnames,
                                       cmop->cmo_nfcnnames, &kind, 0);
        switch (kind) {
        case 5: {
            /* An unknown name: the whole word is passed over, however long. */
            char *q = start + (len > 0 ? len : 1);
            cmopars_cursor(cmop) = q;
            break;
        }
        case 0: break;
        case 1: {
            const std::string name(start, (size_t)(cmopars_cursor(cmop) - start));
            const int64_t before = (int64_t)strlen(start);
            bind_function_args(cmop, no, name.c_str(), &depth);
            // Binding may rewrite arguments in place, so the growth of the whole call is entered
            // as one change at the function's name.
            if (mapp && (int64_t)strlen(start) != before)
                cm_updt_tkn_map_strv(cmop, mapp, (int)(start - start0), (int)((int64_t)strlen(start) - before));
            break;
        }
        // These kinds stand for old forms that the steps above should have replaced, so meeting
        // one is an internal error.
        case 2:
        case 3:
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "Internal error CM_PARS_EXPR_PRE_PROCESS:  old index is not converted ", "", "");
            break;
        case 4:
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr,
                      "Internal error CM_PARS_EXPR_PRE_PROCESS:  old symvar is not converted ", "", "");
            break;
        default:
            cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "Internal error CM_PARS_EXPR_PRE_PROCESS:  NAME_IS_UNDEFINED",
                      "", "");
        }
        p = cmopars_cursor(cmop);
        // Guarantees progress: if the lookup or the binding left the cursor at or before the name,
        // the scan would otherwise repeat it for ever.
        if (p <= start) p = start + 1;
    }
    // The formula's parser starts from the cursor, so it is put back to read the rewritten text
    // from its beginning.
    cmopars_cursor(cmop) = start0;
    return 0;
}

char *cm_pars_expr_as_str(CMO *cmop)
{
    NORVASYS *sysp = &cmop->cmo_sys;
    int nsym = cmop->cmo_nsymnames, nfcn = cmop->cmo_nfcnnames;
    // The closing NULL is not counted, which leaves 40 symbols and 45 functions to append.
    const int nold_sym = (int)(sizeof old_sym_list / sizeof old_sym_list[0]) - 1;
    const int nold_fcn = (int)(sizeof old_fcn_list / sizeof old_fcn_list[0]) - 1;
    // The extra slot is for the closing NULL. Nothing below writes it, so the end of the list
    // depends on the allocator returning zeroed memory; the same holds for the function list.
    auto *syms = (const char **)norvasys_sizemalloc_exact((int64_t)(nsym + nold_sym + 1) * (int64_t)sizeof(char *),
                                                          sysp, nullptr);
    auto *fcns = (const char **)norvasys_sizemalloc_exact((int64_t)(nfcn + nold_fcn + 1) * (int64_t)sizeof(char *),
                                                          sysp, nullptr);
    // The deal's names come first and keep their numbers. The old names get numbers from nsym and
    // nfcn upwards, which is how the scan recognises them and leaves them as written.
    for (int i = 0; i < nsym; i++) syms[i] = cmop->cmo_symnames[i];
    for (int i = 0; i < nold_sym; i++) syms[nsym + i] = old_sym_list[i];
    for (int i = 0; i < nfcn; i++) fcns[i] = cmop->cmo_fcnnames[i];
    for (int i = 0; i < nold_fcn; i++) fcns[nfcn + i] = old_fcn_list[i];
    EXPR exprp = nullptr;
    char *text = nullptr;
    // Serves both as the trap's cleanup and as the normal ending. It frees the two lists without
    // clearing their pointers, so it must run once per call. The lambda captures by reference and
    // thus sees the expression assigned later.
    auto release = [&] {
        free_expr_unlink(exprp);
        exprp = nullptr;
        norvasys_free(syms, 0, sysp, nullptr);
        norvasys_free(fcns, 0, sysp, nullptr);
    };
    cm_run_trapped(
        cmop,
        [&] {
            exprp = cm_pars_expr_full(cmop, syms, fcns, 0, 0, 1);
            // A separate copy, since release frees the expression; the text stays allocated after
            // the return.
            text = norvasys_cpymalloc(exprp, sysp, nullptr);
        },
        release);
    release();
    return text;
}
