/*
** Tokenizer and parser: formula text into a tree. A recursive-descent
** parser with precedence climbing over a one-token lookahead. Every name is
** resolved here, against the caller's symbol and user-function lists and
** the built-in table, so evaluation never looks at names again. Parsing
** stops at the first token that cannot continue the formula; the caller
** learns where from the error position.
*/
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "formula/parseval_int.h"
#include "sys/commutil_num.h"

int is_other_symchr(int c) { return c == '#' || c == '$' || c == '%' || c == '@' || c == '_'; }

namespace {

/* Longest name of a symbol or function. */
constexpr int kMaxNameLen = 29;

/* Indexes that fit the node fields: symbols unsigned 16-bit, user
** functions the complement of a signed 16-bit code. */
constexpr int kMaxSymbols = 65536;
// The largest index, 32767, has the complement -32768, the lowest value of an int16_t, so a longer
// list would not fit tkn_fcn.
constexpr int kMaxUserFcns = 32768;

// primary, parsrightexpr and parsexpr are entered with ps.tkn on the first token of their
// construct and return with it on the first token after it. A new grammar function has to keep to
// this, or its caller will judge the wrong token.
struct ParseState {
    const char *text = nullptr;
    int pos = 0;            /* index of the next character to read */
    // Characters that cannot start a token also give the id 'E', so this flag, not the id, tells a
    // fully read text from one that was cut short.
    bool at_end = false;    /* the current token is the end of the text */
    int cur_col = 0;        /* column of the current token */
    TKN tkn{};              /* the current token */
    char name[kMaxNameLen + 1] = {}; /* upper-cased name of an 'S' token */
    const char *const *symnames = nullptr;
    const char *const *fcnnames = nullptr;
    char errmsg[PARSEVAL_ERRMSG_LEN] = {};
    EXPR_HEADER *hdrp = nullptr;
    std::vector<TKN *> nodes; /* every node made, released after an error */
};

/* A parse error: the message stays in the parser state (the formula's own
** error text is left for errors of the formula's routines). */
[[noreturn]] __attribute__((format(printf, 2, 3))) void parse_error(ParseState &ps, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(ps.errmsg, sizeof ps.errmsg, fmt, ap);
    va_end(ap);
    NORVA_RAISE(norva::ExprJump, norva::JUMP_PARSE_ERROR);
}

inline bool is_name_extra(int c) { return is_other_symchr(c) != 0; }
inline bool is_name_start(int c) { return isalpha((unsigned char)c) || is_name_extra(c); }
inline bool is_name_char(int c) { return isalnum((unsigned char)c) || is_name_extra(c); }
inline bool is_digit(int c) { return isdigit((unsigned char)c) != 0; }
inline bool is_exp_marker(int c) { return c == 'E' || c == 'e' || c == 'D' || c == 'd'; }

// The comparison is exact while name2tkn upper-cases the formula's names, so an entry with
// lower-case letters is never found. The list ends at a null pointer or after max entries, a null
// list counts as empty, and the first of two equal names wins.
int list_index(const char *const *list, const char *name, int max)
{
    if (!list) return -1;
    for (int i = 0; i < max && list[i]; i++)
        if (strcmp(list[i], name) == 0) return i;
    return -1;
}

/* ---- Token builders ---- */

void set_tkn(ParseState &ps, char id, int col)
{
    ps.tkn = TKN{};
    ps.tkn.tkn_id = id;
    ps.tkn.tkn_pos = col;
    ps.cur_col = col;
}

void op2tkn(ParseState &ps, char id, int col, int len)
{
    set_tkn(ps, id, col);
    ps.pos = col + len;
}

void if2tkn(ParseState &ps, int col, char kind)
{
    set_tkn(ps, 'I', col);
    ps.tkn.tkn_ifkind = kind;
}

/* A number: its digits, a suffix (%, K, M) and an exponent are powers of
** ten of the written digits, so that the literal reads as the double
** nearest to it, rounded once. */
void num2tkn(ParseState &ps, int col)
{
    // Digits go into a decimal accumulator and the scale is applied at the end. "12.5K" feeds 1
    // and 2 as integer digits and 5 as the first decimal place, sets suffix 3 and gives 12500;
    // "1.5e3K" scales by 3 + 3 and gives 1500000.
    const char *t = ps.text;
    NORVA_DECIMAL dec;
    norva_decimal_init(&dec);
    int suffix = 0, e = 0, esign = 1, ndigits = 0, place = 0;
    bool point = false, exp = false;
    int j = col;
    for (;;) {
        const char c = t[j];
        if (is_digit(c)) {
            const int d = c - '0';
            if (exp) {
                // The exponent stops growing once it reaches 100000, so it stays below 1000000 and
                // cannot overflow an int however many digits follow.
                if (e < 100000) e = 10 * e + d;
            } else if (point) {
                norva_decimal_frac_digit(&dec, d, ++place);
            } else {
                norva_decimal_int_digit(&dec, d);
            }
            if (!exp) ndigits++;
            j++;
        } else if (c == '.') {
            if (point || exp) {
                if (!exp && ndigits == 0) { /* two points before any digit: a lone '.' */
                    set_tkn(ps, '.', col);
                    ps.pos = col + 1;
                    return;
                }
                parse_error(ps, "Bad use of decimal point");
            }
            point = true;
            j++;
        } else if (is_exp_marker(c)) {
            if (exp) parse_error(ps, "Bad power of 10 notation");
            exp = true;
            j++;
        } else if ((c == '+' || c == '-') && exp && is_exp_marker(t[j - 1])) {
            // A sign belongs to the number only right behind the marker. In "1e5+2" the character
            // before '+' is a digit, so the literal ends there and '+' becomes an operator.
            esign = c == '-' ? -1 : 1;
            j++;
        } else if (c == ' ' && exp && e == 0) {
            j++; /* blanks between the marker and the first non-zero exponent digit */
        } else if (c == '%' || c == 'K' || c == 'k' || c == 'M' || c == 'm') {
            suffix = c == '%' ? -2 : (c == 'K' || c == 'k') ? 3 : 6;
            j++;
            break;
        } else {
            break;
        }
    }
    // Refuses "12abc" and "5%%" ('%' may start a name). Without this test the rest would be read
    // as a separate token and the formula would end after the number.
    if (is_name_start(t[j])) parse_error(ps, "Bad symbol after number: %-20.20s", t);
    if (t[j] == '.' || ndigits == 0) parse_error(ps, "Bad use of decimal point");
    double value = norva_decimal_value(&dec, suffix);
    if (exp) {
        /* A small power of ten is read as written (the value may round to
        ** 0 only below the smallest double); a large one is refused. */
        const int pw = esign * e;
        if (pw > 32) {
            parse_error(ps, "Power-of-10 too large");
        } else {
            // For "2e32" pw is 32 and 2 is above 1e32 / 1e32, so it is refused, while "1e32"
            // passes. The suffix is already in value: "1e31K" compares 1000 with 10 and fails.
            if (pw > 0 && value > 1e32 / norva_ipow(pw, 10.0)) parse_error(ps, "Too great a power of 10");
            value = norva_decimal_value(&dec, suffix + pw);
        }
    }
    set_tkn(ps, 'N', col);
    ps.tkn.tkn_val = value;
    ps.pos = j;
}

void str2tkn(ParseState &ps, int col)
{
    const char *t = ps.text;
    int j = col + 1;
    while (t[j] && t[j] != '"') j++;
    if (!t[j]) parse_error(ps, "Missing closing quote of a string");
    const std::string s(t + col + 1, (size_t)(j - col - 1));
    // Mode 1 enters the text unless the table already has it, so equal strings share one handle.
    // The token becomes an ordinary number: a formula's first string has number 0 and reads as
    // 4.496e-23.
    const double h = qword2num(ps.hdrp, s.c_str(), 1);
    set_tkn(ps, 'N', col);
    ps.tkn.tkn_val = h;
    ps.pos = j + 1;
}

void chr2tkn(ParseState &ps, int col)
{
    const char *t = ps.text;
    const char c = t[col + 1];
    // The NUL test has to come first: in a text that ends at the opening quote, t[col + 2] lies
    // past the terminator.
    if (c == '\0' || t[col + 2] != '\'') parse_error(ps, "Missing closing quote of a char");
    set_tkn(ps, 'N', col);
    ps.tkn.tkn_val = (double)(signed char)c;
    ps.pos = col + 3;
}

void name2tkn(ParseState &ps, int col)
{
    const char *t = ps.text;
    int n = 0, j = col;
    char name[kMaxNameLen + 1];
    while (is_name_char(t[j])) {
        if (n == kMaxNameLen) {
            name[n] = '\0';
            parse_error(ps, "Symbol variable  %s... is too long for expression (max size=%d)", name, kMaxNameLen);
        }
        name[n++] = (char)toupper((unsigned char)t[j++]);
    }
    name[n] = '\0';
    ps.pos = j;
    struct Keyword {
        const char *word;
        char id, kind;
    };
    // Keywords are matched after upper-casing and before any list is searched, so a caller's
    // symbol named LT cannot be reached. The ids are those of the operator characters: AND and
    // "&&" both give '&'. Only the word NOT gives '~', as parsnext turns that character itself
    // into 'E'.
    static const Keyword keywords[] = {
        {"IF", 'I', 0}, {"THEN", 'I', 1}, {"ELSE", 'I', 2}, {"AND", '&', 0}, {"NOT", '~', 0}, {"OR", '|', 0},
        {"EQ", 'e', 0}, {"NE", 'n', 0},   {"GE", 'G', 0},   {"GT", '>', 0},  {"LE", 'L', 0},  {"LT", '<', 0},
    };
    for (const Keyword &k : keywords) {
        if (strcmp(k.word, name) != 0) continue;
        if (k.id == 'I')
            if2tkn(ps, col, k.kind);
        else
            set_tkn(ps, k.id, col);
        return;
    }
    set_tkn(ps, 'S', col);
    memcpy(ps.name, name, (size_t)n + 1);
}

/* Reads the next token into ps.tkn. */
void parsnext(ParseState &ps)
{
    const char *t = ps.text;
    for (;;) {
        const int i = ps.pos;
        const char c = t[i];
        ps.cur_col = i; /* errors while reading a token point at its start */
        switch (c) {
        case '\0':
            set_tkn(ps, 'E', i);
            ps.at_end = true;
            return;
        case ' ':
            ps.pos++;
            continue;
        case '"': str2tkn(ps, i); return;
        case '\'': chr2tkn(ps, i); return;
        case '(': case ')': case ',': case ';':
            op2tkn(ps, c, i, 1);
            return;
        case '+': case '-': case '*': case '^':
            op2tkn(ps, c, i, 1);
            return;
        case '/':
            if (t[i + 1] == '*') {
                /* A comment runs to the next star-slash; the end of the
                ** text closes one left open. */
                int j = i + 2;
                while (t[j] && !(t[j] == '*' && t[j + 1] == '/')) j++;
                // The scan starts after the opener, so its star cannot also close the comment. For
                // a comment left open, pos lands on the terminator and the next round yields the
                // end token.
                ps.pos = t[j] ? j + 2 : j;
                continue;
            }
            op2tkn(ps, '/', i, 1);
            return;
        case '&':
            // A single '&', like a single '|' or '=' or a ':' without '=', becomes 'E' and ends
            // the formula at that column instead of raising an error here.
            if (t[i + 1] == '&') return op2tkn(ps, '&', i, 2);
            return op2tkn(ps, 'E', i, 1);
        case '|':
            if (t[i + 1] == '|') return op2tkn(ps, '|', i, 2);
            return op2tkn(ps, 'E', i, 1);
        case '=':
            if (t[i + 1] == '=') return op2tkn(ps, 'e', i, 2);
            return op2tkn(ps, 'E', i, 1);
        case ':':
            if (t[i + 1] == '=') return op2tkn(ps, '=', i, 2);
            return op2tkn(ps, 'E', i, 1);
        case '<':
            if (t[i + 1] == '=') return op2tkn(ps, 'L', i, 2);
            if (t[i + 1] == '>') return op2tkn(ps, 'n', i, 2);
            return op2tkn(ps, '<', i, 1);
        case '>':
            if (t[i + 1] == '=') return op2tkn(ps, 'G', i, 2);
            return op2tkn(ps, '>', i, 1);
        default:
            break;
        }
        if (is_digit(c) || c == '.') return num2tkn(ps, i);
        if (is_name_start(c)) return name2tkn(ps, i);
        /* Any other character (a tab, a carriage return, a line feed ...)
        ** is consumed and ends the formula. */
        return op2tkn(ps, 'E', i, 1);
    }
}

/* ---- Grammar ---- */

TKN *new_node(ParseState &ps, const TKN &proto)
{
    // The list entry is made before the node. In the other order a failing push_back would leave a
    // node that release_nodes cannot find. If treegrow fails, the entry stays null and is skipped
    // there.
    ps.nodes.push_back(nullptr);
    TKN *tp = treegrow(ps.hdrp, &proto);
    ps.nodes.back() = tp;
    return tp;
}

bool is_binop(char id)
{
    switch (id) {
    case '+': case '-': case '*': case '/': case '^': case '&': case '|':
    case 'e': case 'n': case '<': case '>': case 'L': case 'G': case '=':
        return true;
    default:
        return false;
    }
}

// Higher numbers bind tighter. Unary signs and NOT are not ranked here because primary applies
// them to the next primary alone: "-2^2" is (-2)^2, or 4, and "NOT A EQ B" negates A before
// comparing.
int precedence(char id)
{
    switch (id) {
    case '^': return 7;
    case '*': case '/': return 6;
    case '+': case '-': return 5;
    case 'e': case 'n': case '<': case '>': case 'L': case 'G': return 4;
    case '&': return 3;
    case '|': return 2;
    case '=': return 1;
    default: return 0;
    }
}

TKN *parsexpr(ParseState &ps);

TKN *parsoper(ParseState &ps, const TKN &op, TKN *leftp, TKN *rightp)
{
    // A negative tkn_fcn marks a user function. Parentheses leave no node, so "(A) := 1" passes,
    // while "A := B := 1" groups as (A := B) := 1 and is refused.
    if (op.tkn_id == '=' && !(leftp->tkn_id == 'S' || (leftp->tkn_id == 'F' && leftp->tkn_fcn < 0)))
        parse_error(ps, "Invalid use of assignment op :=, left tkn must be user symbol/function");
    TKN proto{};
    proto.tkn_id = op.tkn_id;
    proto.tkn_pos = op.tkn_pos;
    proto.tkn_left = leftp;
    proto.tkn_right = rightp;
    return new_node(ps, proto);
}

TKN *parsfunc(ParseState &ps, const char *name, int col)
{
    int bi = -1, ui = -1;
    // For a name starting with M a built-in function wins over the caller's function of the same
    // name; for other names the caller's function hides the built-in.
    if (name[0] == 'M') {
        bi = expr_builtin_lookup(name);
        if (bi < 0) ui = list_index(ps.fcnnames, name, kMaxUserFcns);
    } else {
        ui = list_index(ps.fcnnames, name, kMaxUserFcns);
        if (ui < 0) bi = expr_builtin_lookup(name);
    }
    if (bi < 0 && ui < 0) parse_error(ps, "Unknown function %s ", name);

    parsnext(ps); /* the '(' */
    std::vector<TKN *> args;
    if (ps.tkn.tkn_id == ')') {
        parsnext(ps);
    } else {
        for (;;) {
            args.push_back(parsexpr(ps));
            if (ps.tkn.tkn_id == ',') {
                // Tested at the comma, so exactly PARSEVAL_MAX_ARGS arguments are accepted. An
                // argument must follow each comma: "F(1,)" fails in primary on the ')'.
                if ((int)args.size() == PARSEVAL_MAX_ARGS) parse_error(ps, "Too many function args");
                parsnext(ps);
                continue;
            }
            if (ps.tkn.tkn_id == ')') {
                parsnext(ps);
                break;
            }
            parse_error(ps, "Function argument error");
        }
    }
    const int nargs = (int)args.size();
    if (bi >= 0) {
        const EXPR_BUILTIN &b = expr_builtins[bi];
        if (b.bi_min_args < 0) parse_error(ps, "PARSFUNC: unknown function %d", bi);
        if (nargs < b.bi_min_args) parse_error(ps, "PARSFUNC: func %s need at least %d args", name, b.bi_min_args);
        if (nargs > b.bi_max_args) parse_error(ps, "PARSFUNC: func %s can have at most %d args", name, b.bi_max_args);
    }
    TKN proto{};
    proto.tkn_id = 'F';
    proto.tkn_pos = col;
    // One signed field holds both kinds: a built-in keeps its index, while user function 0 becomes
    // -1 and 5 becomes -6.
    proto.tkn_fcn = (int16_t)(bi >= 0 ? bi : ~ui);
    // The node comes before the argument array so that the array gets a listed owner at once. If
    // the array cannot be allocated, the node still has no arguments and release_nodes frees just
    // the node.
    TKN *tp = new_node(ps, proto);
    if (nargs > 0) {
        const int64_t size = (int64_t)nargs * (int64_t)sizeof(TKN *);
        TKN **argv = (TKN **)norvasys_sizemalloc_raw(size, &ps.hdrp->expr_sys, nullptr);
        if (!argv) expr_raise(ps.hdrp, NORVA_OUT_OF_MEMORY_MSG);
        memcpy(argv, args.data(), (size_t)size);
        tp->tkn_args = argv;
        // The count must match the array, because the size given when freeing it is computed from
        // tkn_nargs.
        tp->tkn_nargs = (uint16_t)nargs;
    }
    return tp;
}

TKN *primary(ParseState &ps)
{
    const TKN cur = ps.tkn;
    switch (cur.tkn_id) {
    case '(': {
        parsnext(ps);
        TKN *ep = parsexpr(ps);
        if (ps.tkn.tkn_id != ')') {
            if (ps.tkn.tkn_id == 'S')
                parse_error(ps, "Expecting a closing right parenthesis but found the \"%s\" character", ps.name);
            parse_error(ps, "Expecting a closing right parenthesis");
        }
        parsnext(ps);
        return ep;
    }
    case '+': case '-': case '~': {
        parsnext(ps);
        TKN proto{};
        proto.tkn_id = cur.tkn_id;
        proto.tkn_pos = cur.tkn_pos;
        // The right operand stays null, which marks the operator as unary.
        proto.tkn_left = primary(ps);
        return new_node(ps, proto);
    }
    case 'I': {
        if (cur.tkn_ifkind != 0) parse_error(ps, "THEN or ELSE keyword does not belong to an IF");
        parsnext(ps);
        TKN proto{};
        proto.tkn_id = 'I';
        proto.tkn_pos = cur.tkn_pos;
        // The condition ends at THEN because an 'I' token is not a binary operator, and the middle
        // part ends at ELSE likewise. The last part runs on as far as it can: in "IF A THEN 1 ELSE
        // 2 + 3" the 3 is added only in the ELSE part.
        proto.tkn_cond = parsexpr(ps);
        if (!(ps.tkn.tkn_id == 'I' && ps.tkn.tkn_ifkind == 1)) parse_error(ps, "THEN keyword is missing");
        parsnext(ps);
        proto.tkn_then = parsexpr(ps);
        if (!(ps.tkn.tkn_id == 'I' && ps.tkn.tkn_ifkind == 2)) parse_error(ps, "ELSE keyword is missing");
        parsnext(ps);
        proto.tkn_else = parsexpr(ps);
        return new_node(ps, proto);
    }
    case 'N': {
        TKN *tp = new_node(ps, cur);
        parsnext(ps);
        return tp;
    }
    case 'S': {
        char name[kMaxNameLen + 1];
        // parsnext may read another name into ps.name, so this one is saved before the lookahead
        // that tells a call from a symbol.
        memcpy(name, ps.name, sizeof name);
        parsnext(ps);
        if (ps.tkn.tkn_id == '(') return parsfunc(ps, name, cur.tkn_pos);
        const int si = list_index(ps.symnames, name, kMaxSymbols);
        if (si < 0) {
            if (expr_builtin_lookup(name) >= 0 || list_index(ps.fcnnames, name, kMaxUserFcns) >= 0)
                parse_error(ps, "Function %s cannot be used as a symbol variable", name);
            parse_error(ps, "Unknown symbol variable %s ", name);
        }
        TKN proto{};
        proto.tkn_id = 'S';
        proto.tkn_pos = cur.tkn_pos;
        proto.tkn_symno = (uint16_t)si;
        return new_node(ps, proto);
    }
    default:
        parse_error(ps, "Expecting a number, symbolname, or function");
    }
}

// Gathers the right operand of an operator of rank prec. In "2+3*4^2" it is called with 5, reads
// 3, takes '*' (6) and calls itself with 6; that call takes '^' (7) and returns 4^2, so the
// operand is 3*(4^2).
TKN *parsrightexpr(ParseState &ps, int prec)
{
    TKN *rp = primary(ps);
    // The strict comparison makes equal ranks group to the left: in "2^3^2" the second '^' is not
    // above 7 and is left to the caller, giving (2^3)^2, or 64.
    while (is_binop(ps.tkn.tkn_id) && precedence(ps.tkn.tkn_id) > prec) {
        const TKN op = ps.tkn;
        parsnext(ps);
        TKN *rrp = parsrightexpr(ps, precedence(op.tkn_id));
        rp = parsoper(ps, op, rp, rrp);
    }
    return rp;
}

// Each pass makes the tree so far the left operand of the next operator. It ends without error on
// a token that is no binary operator; whether that token may stand there is for the caller to
// judge.
TKN *parsexpr(ParseState &ps)
{
    TKN *leftp = primary(ps);
    while (is_binop(ps.tkn.tkn_id)) {
        const TKN op = ps.tkn;
        parsnext(ps);
        TKN *rightp = parsrightexpr(ps, precedence(op.tkn_id));
        leftp = parsoper(ps, op, leftp, rightp);
    }
    return leftp;
}

void release_nodes(ParseState &ps)
{
    NORVASYS *sysp = &ps.hdrp->expr_sys;
    // Child pointers are not followed: a child has its own entry in the list, and following them
    // would free it twice.
    for (TKN *tp : ps.nodes) {
        if (!tp) continue;
        if (tp->tkn_id == 'F' && tp->tkn_args)
            norvasys_free(tp->tkn_args, (int64_t)tp->tkn_nargs * (int64_t)sizeof(TKN *), sysp, nullptr);
        norvasys_free(tp, (int64_t)sizeof(TKN), sysp, nullptr);
    }
    ps.nodes.clear();
}

void copy_errmsg(char *errbuf, const char *msg)
{
    if (errbuf) snprintf(errbuf, PARSEVAL_ERRMSG_LEN, "%s", msg);
}

/* Length of text without its trailing blanks. */
int64_t trimmed_len(const char *text, int64_t len)
{
    while (len > 0 && text[len - 1] == ' ') len--;
    return len;
}

} // namespace

// Returns the handle of a formula with one holder, or null. On success errposp gets -1 if the
// whole text was read, else the column of the ending token plus one: "A+1;x" gives 4. After a
// parse error it gets the column itself, and it is 0 for a null text or when the header cannot be
// allocated.
EXPR pars_expr_full(const char *text, const char *const *symnames, const char *const *fcnnames, char *errbuf,
                    int *errposp, const char *source, EXPR_PARSERR_FCN parserrfcn, NORVASYS *sysp)
{
    int errpos_dummy;
    if (!errposp) errposp = &errpos_dummy;
    *errposp = 0;
    if (!text) {
        copy_errmsg(errbuf, "NULL in_string");
        return nullptr;
    }
    const int64_t srclen = source ? (int64_t)strlen(source) : 0;
    EXPR_HEADER *hdrp = expr_alloc(srclen, sysp);
    if (!hdrp) {
        copy_errmsg(errbuf, NORVA_OUT_OF_MEMORY_MSG);
        return nullptr;
    }
    hdrp->expr_pars_errdie_fcn = parserrfcn;

    ParseState ps;
    ps.text = text;
    ps.symnames = symnames;
    ps.fcnnames = fcnnames;
    ps.hdrp = hdrp;
    TKN *rootp = nullptr;
    const int failed = expr_trapped(hdrp, [&] {
        parsnext(ps);
        rootp = parsexpr(ps);
    });
    if (failed) {
        /* A syntax error words itself in the parser state; any other failure
        ** (out of memory above all) left its text in the formula's header. */
        copy_errmsg(errbuf, ps.errmsg[0]        ? ps.errmsg
                            : hdrp->expr_errmsg ? hdrp->expr_errmsg
                                                : "parsing error in expr");
        *errposp = ps.cur_col;
        // The nodes are released first because that uses the system block inside hdrp. expr_root
        // is set only after a successful parse, so free_exprp has no tree to walk here.
        release_nodes(ps);
        free_exprp(hdrp);
        return nullptr;
    }
    hdrp->expr_root = rootp;

    if (source) {
        int64_t keep = srclen;
        if (!ps.at_end) {
            /* text is the tail of source: keep the source up to the token
            ** that ended the formula (clamped should text lie elsewhere). */
            int64_t offset = (int64_t)((uintptr_t)text - (uintptr_t)source);
            if (offset < 0 || offset > srclen) offset = 0;
            // With source "V: A+1 ;Z" and text starting at the 'A', offset is 3 and ';' is at
            // column 4, so 7 characters are kept and trimming leaves "V: A+1".
            keep = offset + ps.cur_col;
            if (keep > srclen) keep = srclen;
        }
        keep = trimmed_len(source, keep);
        memcpy(expr_handle(hdrp), source, (size_t)keep);
        expr_handle(hdrp)[keep] = '\0';
    }
    *errposp = ps.at_end ? -1 : ps.cur_col + 1;
    // Strings entered while parsing count as permanent because number nodes of the tree hold their
    // handles.
    hdrp->expr_n_perm_qwords = hdrp->expr_n_qwords;
    expr_build_flat(hdrp);
    return expr_handle(hdrp);
}

EXPR expr_dummy_parser(const char *text)
{
    // Nothing is parsed: the formula is the constant 1.0 and text is only carried along. A null
    // text counts as empty.
    const int64_t len = text ? (int64_t)strlen(text) : 0;
    EXPR_HEADER *hdrp = expr_alloc(len, nullptr);
    if (!hdrp) return nullptr;
    TKN proto{};
    proto.tkn_id = 'N';
    proto.tkn_val = 1.0;
    if (expr_trapped(hdrp, [&] { hdrp->expr_root = treegrow(hdrp, &proto); }) != 0) {
        free_exprp(hdrp);
        return nullptr;
    }
    if (len) memcpy(expr_handle(hdrp), text, (size_t)len);
    return expr_handle(hdrp);
}
