/*
** Fuzz target: formula text through the parser and the evaluator. The
** input is one formula, read as the tail of a short source text; it is
** parsed against a small symbol and user-function table and, when it
** parses, evaluated twice (the second run drops the first one's temporary
** strings), with string-valued symbols, assignments and a noise callback.
** Parse and evaluation errors are the expected outcome of most inputs; a
** crash, a leak, a sanitizer report or one of the checks below is a find.
** Evaluation runs under the allocation cap of fuzz_bounds.h.
*/
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "formula/parseval.h"
#include "fuzz/fuzz_bounds.h"
#include "sys/trap.h"

namespace {

const char *const kSyms[] = {"A", "B", "S", "T", "N", nullptr};
const char *const kFcns[] = {"F", "G", "ABS", nullptr};

struct Host {
    int calls;
};

double sym_cb(void *exprp, int symno, int)
{
    EXPR e = (EXPR)exprp;
    Host *h = (Host *)parseval_ufcn_sysp(e);
    h->calls++;
    double v = 0;
    if (parseval_assign_val(e, &v, nullptr)) return v;
    switch (symno) {
    case 0: return 1.5;
    case 1: return -2;
    case 2: return parseval_qword2num(e, "text", 1);
    case 3: return parseval_qword2num(e, "ext", 2);
    default: return NAN; /* N is not a number */
    }
}

double fcn_cb(void *exprp, int fcnno, double *args, int nargs)
{
    Host *h = (Host *)parseval_ufcn_sysp((EXPR)exprp);
    h->calls++;
    double sum = fcnno;
    for (int i = 0; i < nargs; i++) sum += args[i];
    if (fcnno == 1 && nargs > 0) return parseval_qword2num((EXPR)exprp, parseval_num2qword((EXPR)exprp, args[0]) ? "g" : "h", 1);
    return sum;
}

void noise_cb(void *, const char *msg)
{
    if (strlen(msg) >= 1000) abort();
}

void err_cb(EXPR, const char *msg)
{
    if (!msg) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 2048) return 0; /* bounds the work, and the recursion depth */
    std::string source = "X = ";
    source.append((const char *)data, size);
    const char *text = source.c_str() + 4;
    const size_t textlen = strlen(text); /* up to an embedded NUL */

    try {
        char err[PARSEVAL_ERRMSG_LEN];
        memset(err, 0, sizeof err);
        int pos = 0;
        EXPR e = pars_expr_full(text, kSyms, kFcns, err, &pos, source.c_str(), nullptr, nullptr);
        if (!e) {
            if (err[0] == '\0' || memchr(err, '\0', sizeof err) == nullptr) abort();
            if (pos < 0 || (size_t)pos > textlen) abort();
            return 0;
        }
        if (pos != -1 && (pos < 1 || (size_t)pos > textlen)) abort();
        if (strlen(e) > source.size()) abort();

        Host h{0};
        parseval_set_sysp(e, &h, nullptr);
        expr_set_info(e, noise_cb, err_cb, -1);
        if (size > 0 && (data[0] & 1)) expr_set_qword_options(e, 1);
        char msg[64];
        for (int run = 0; run < 2; run++) {
            fuzzbound::AllocCap cap;
            const double v = eval_expr_full(&h, e, sym_cb, fcn_cb, 1, nullptr, msg, sizeof msg, -12345);
            if (const char *s = parseval_num2qword(e, v)) {
                if (strlen(s) > fuzzbound::kAllocCap) abort(); /* no text outgrows its block */
            }
        }
        free_expr_unlink(e);
    } catch (const norva::ExprJump &) {
        /* No jump of the formula engine may leave its public entries. */
        abort();
    }
    return 0;
}
