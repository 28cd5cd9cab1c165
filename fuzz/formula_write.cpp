/*
** Fuzz target: the built-in functions, the writer, the optimiser and the
** balance-order evaluator over formula text. The input is one formula. When
** it parses it is:
**   1. written back; the text must parse again and, for a formula without
**      IF and without constants that no formula text can hold (beyond the
**      parser's powers of ten, infinities), write back to the same text;
**      written into a buffer of a few bytes, it is cut to that buffer;
**   2. evaluated in order mode, which gives whole orders (or fails);
**   3. folded, evaluated, written and read back (no check but the
**      sanitizers').
** Everything runs under the allocation cap of fuzz_bounds.h. Engine errors are the
** expected outcome of many inputs; a crash, a leak, a sanitizer report or a
** failed check is a find.
*/
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "formula/parseval.h"
#include "formula/parseval_int.h"
#include "fuzz/fuzz_bounds.h"
#include "sys/trap.h"

namespace {

const char *const kSyms[] = {"X", "Y", "Z", "B", "S", nullptr};
const char *const kFcns[] = {"HOSTF", "MAXI", nullptr};

constexpr double kErrVal = -12345.5;

double sym_cb(void *exprp, int symno, int lag)
{
    EXPR e = (EXPR)exprp;
    EXPR_HEADER *hdrp = expr_hdr(e);
    double v = 0;
    if (parseval_assign_val(e, &v, nullptr)) return v;
    if (hdrp->expr_flags & EXPR_MODE_ORDER) return symno == 3 ? 1 : 0; /* B scales with the balance */
    if (hdrp->expr_flags == EXPR_MODE_WRITE && hdrp->expr_write_buf)
        snprintf(hdrp->expr_write_buf, EXPR_WRITE_HOST_ROOM + 1, "%s", kSyms[symno]);
    if (symno == 4) return parseval_qword2num(e, "text", 1);
    return symno + 1.5 - lag;
}

double fcn_cb(void *exprp, int fcnno, double *args, int nargs)
{
    EXPR e = (EXPR)exprp;
    EXPR_HEADER *hdrp = expr_hdr(e);
    if (hdrp->expr_flags == EXPR_MODE_WRITE && hdrp->expr_write_buf) {
        std::string t = std::string(kFcns[fcnno]) + "(";
        size_t room = EXPR_WRITE_HOST_ROOM + 1;
        for (int i = 0; i < nargs; i++) {
            t += std::string(i ? "," : "") + hdrp->expr_write_args[i];
            room += strlen(hdrp->expr_write_args[i]) + 1;
        }
        t += ")";
        if (t.size() >= room) abort(); /* the loan must hold the call's text */
        snprintf(hdrp->expr_write_buf, room, "%s", t.c_str());
    }
    if (hdrp->expr_flags & EXPR_MODE_ORDER) return 1;
    double s = fcnno;
    for (int i = 0; i < nargs; i++) s += args[i];
    return s;
}

int allow_fold(EXPR, int fcnno, double *, int) { return fcnno == 1; }

/* Room for the written text of a tree: at most 7 characters for each
** character of its source, and the texts of its string constants (which
** folding may have made long). */
size_t text_room(EXPR_HEADER *hdrp, const TKN *t)
{
    if (!t) return 0;
    size_t n = 0;
    if (t->tkn_id == 'N') {
        const char *s = num2qword(hdrp, t->tkn_val);
        return s ? strlen(s) + 2 : 32;
    }
    if (t->tkn_id == 'F')
        for (int i = 0; i < t->tkn_nargs; i++) n += text_room(hdrp, t->tkn_args[i]) + 1;
    if (t->tkn_id == 'I') n += text_room(hdrp, t->tkn_cond) + text_room(hdrp, t->tkn_then) + text_room(hdrp, t->tkn_else);
    if (t->tkn_id != 'F' && t->tkn_id != 'I') n += text_room(hdrp, t->tkn_left) + text_room(hdrp, t->tkn_right);
    return n + 40;
}

/* Writes the formula; false when the writer failed. The room is an upper
** bound of the text, and the buffer has a byte to spare beyond it: a full
** buffer means a cut text, which the read-back checks would misjudge. */
bool write(EXPR e, std::string *out)
{
    std::vector<char> buf(text_room(expr_hdr(e), expr_hdr(e)->expr_root) + 2);
    const int rc = parseval_expr_write(nullptr, e, buf.data(), (int)buf.size(), sym_cb, fcn_cb);
    if (rc != 0 && rc != 1) abort();
    if (memchr(buf.data(), '\0', buf.size()) == nullptr) abort();
    *out = buf.data();
    if (out->size() + 1 >= buf.size()) abort();
    return rc == 0;
}

/* Written into a buffer of a few bytes: the start of the whole text, cut
** with its terminator, and nothing past the buffer's end. */
void write_cut(EXPR e, const std::string &whole, size_t size)
{
    std::vector<char> buf(size + 4, '#');
    if (parseval_expr_write(nullptr, e, buf.data(), (int)size, sym_cb, fcn_cb) != 0) abort();
    const size_t len = strnlen(buf.data(), size);
    if (len == size || whole.compare(0, len, buf.data(), len) != 0) abort();
    if (len + 1 < size && len != whole.size()) abort();
    for (size_t i = size; i < buf.size(); i++)
        if (buf[i] != '#') abort();
}

EXPR parse(const char *text, int *posp)
{
    char err[PARSEVAL_ERRMSG_LEN];
    return pars_expr_full(text, kSyms, kFcns, err, posp, text, nullptr, nullptr);
}

/* A text that another parse may read differently: an IF (its else-part
** may take in a following operator), or a constant the writer prints in a
** form no formula may hold (an exponent beyond 32, inf, nan, or a negative
** number: a character constant above 127 is one, and reads back as a
** unary minus). */
bool may_reread_otherwise(const std::string &t)
{
    if (t.find(" IF ") != std::string::npos) return true;
    if (t.find("inf") != std::string::npos || t.find("nan") != std::string::npos) return true;
    for (size_t i = 0; i + 1 < t.size(); i++)
        if (t[i] == '-' && isdigit((unsigned char)t[i + 1]) && (i == 0 || t[i - 1] != 'e')) return true;
    for (size_t i = t.find('e'); i != std::string::npos; i = t.find('e', i + 1)) {
        if (i + 2 < t.size() && (t[i + 1] == '+' || t[i + 1] == '-') && isdigit((unsigned char)t[i + 2]) &&
            atoi(t.c_str() + i + 2) >= 32)
            return true;
    }
    return false;
}

void one_input(const std::string &text)
{
    int pos = 0;
    EXPR e = parse(text.c_str(), &pos);
    if (!e) return;

    /* 1. Written text reads back, and writes again to itself. */
    std::string t1;
    if (write(e, &t1)) {
        write_cut(e, t1, 1 + text.size() % 16);
        int pos2 = 0;
        EXPR e2 = parse(t1.c_str(), &pos2);
        if (!e2 && !may_reread_otherwise(t1)) abort();
        if (e2) {
            if (pos2 != -1 && !may_reread_otherwise(t1)) abort(); /* the whole text is one formula */
            std::string t2;
            if (write(e2, &t2) && t2 != t1 && !may_reread_otherwise(t1)) abort();
            free_expr_unlink(e2);
        }
    }

    /* 2. Orders are whole numbers. */
    char msg[128];
    const uint16_t modes[] = {0, 8, 20};
    expr_hdr(e)->expr_flags = modes[text.size() % 3];
    const double o = EVAL_BO_eval_expr_full(nullptr, e, sym_cb, fcn_cb, 1, nullptr, msg, sizeof msg, kErrVal);
    if (o != kErrVal && o != std::floor(o)) abort();

    /* 3. Folded: evaluated, written and read back. */
    unsigned char flags[2] = {1, 1};
    optimize_expr2(nullptr, e, text.size() % 2 ? flags : nullptr, allow_fold, fcn_cb);
    eval_expr_full(nullptr, e, sym_cb, fcn_cb, 1, nullptr, msg, sizeof msg, kErrVal);
    std::string t3;
    if (write(e, &t3)) {
        int pos3 = 0;
        EXPR e3 = parse(t3.c_str(), &pos3);
        if (e3) {
            eval_expr_full(nullptr, e3, sym_cb, fcn_cb, 1, nullptr, msg, sizeof msg, kErrVal);
            free_expr_unlink(e3);
        }
    }
    free_expr_unlink(e);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2048) return 0; /* bounds the work, and the recursion depth */
    const std::string text((const char *)data, strnlen((const char *)data, size));
    try {
        fuzzbound::AllocCap cap;
        one_input(text);
    } catch (const norva::ExprJump &) {
        abort(); /* no jump of the formula engine may leave its public entries */
    }
    return 0;
}
