/*
** The expression writer: a parsed formula written back as formula text.
**
** Writing is the write mode of the second set of evaluators (expr_flags
** equal to 64): every evaluator appends the text of its node to the
** context's output text while it evaluates the node as usual, so one walk
** in evaluation order makes the text. This file holds the output texts,
** which grow as they are written (an argument or a host's call has no
** fixed room), the texts of constants, the buffers lent to the host's
** callbacks, and the entry parseval_expr_write, which copies the text into
** the caller's buffer, cut to its size.
*/
#include <cstdio>
#include <cstring>

#include "formula/parseval_int.h"

namespace {

/* A fresh text starts with room for 500 characters. */
constexpr int64_t kWriteTextStart = 501;

/* Lends the host a zero-filled buffer in expr_write_buf (and the argument
** texts in expr_write_args) for one callback; the buffer is freed and the
** previous loan put back when it goes, also when the callback leaves by a
** jump of its own. */
class WriteLoan {
public:
    WriteLoan(EXPR_HEADER *hdrp, int64_t size, char **argtexts)
        : hdrp_(hdrp), size_(size), saved_buf_(hdrp->expr_write_buf), saved_args_(hdrp->expr_write_args)
    {
        buf_ = (char *)norvasys_sizemalloc_exact(size, &hdrp->expr_sys, nullptr);
        if (!buf_) expr_raise(hdrp, NORVA_OUT_OF_MEMORY_MSG);
        hdrp->expr_write_buf = buf_;
        hdrp->expr_write_args = argtexts;
    }
    ~WriteLoan()
    {
        hdrp_->expr_write_buf = saved_buf_;
        hdrp_->expr_write_args = saved_args_;
        norvasys_free(buf_, size_, &hdrp_->expr_sys, nullptr);
    }
    WriteLoan(const WriteLoan &) = delete;
    WriteLoan &operator=(const WriteLoan &) = delete;

    /* After the callback: the host's text, when write mode is still on, goes
    ** to the output (cut at the buffer's end, should the host pass it). */
    void append_to(EXPR_EVAL_CTX *ctxp)
    {
        if (hdrp_->expr_flags != EXPR_MODE_WRITE) return;
        buf_[size_ - 1] = '\0';
        expr_write_append(ctxp, buf_, strlen(buf_));
    }

private:
    EXPR_HEADER *hdrp_;
    int64_t size_;
    char *buf_;
    char *saved_buf_;
    char **saved_args_;
};

/* Owns the output text of one write. */
struct OwnedText {
    EXPR_HEADER *hdrp;
    EXPR_WRITE_TEXT text{};
    ~OwnedText() { expr_write_free(hdrp, &text); }
};

} // namespace

void expr_write_append(EXPR_EVAL_CTX *ctxp, const char *text, size_t len)
{
    EXPR_WRITE_TEXT *wtp = ctxp->ec_out;
    if (!wtp) return;
    const int64_t need = wtp->wt_len + (int64_t)len + 1;
    if (need > wtp->wt_cap) {
        EXPR_HEADER *hdrp = ctxp->ec_expr;
        int64_t cap = wtp->wt_cap ? wtp->wt_cap : kWriteTextStart;
        while (cap < need) cap *= 2;
        char *p = (char *)norvasys_realloc(wtp->wt_text, wtp->wt_cap, cap, &hdrp->expr_sys, nullptr);
        if (!p) expr_raise(hdrp, NORVA_OUT_OF_MEMORY_MSG);
        wtp->wt_text = p;
        wtp->wt_cap = cap;
    }
    memcpy(wtp->wt_text + wtp->wt_len, text, len);
    wtp->wt_len += (int64_t)len;
    wtp->wt_text[wtp->wt_len] = '\0';
}

void expr_write_puts(EXPR_EVAL_CTX *ctxp, const char *text) { expr_write_append(ctxp, text, strlen(text)); }

void expr_write_free(EXPR_HEADER *hdrp, EXPR_WRITE_TEXT *wtp)
{
    if (wtp->wt_text) norvasys_free(wtp->wt_text, wtp->wt_cap, &hdrp->expr_sys, nullptr);
    *wtp = EXPR_WRITE_TEXT{};
}

void expr_write_const(EXPR_EVAL_CTX *ctxp, double value)
{
    if (const char *s = num2qword(ctxp->ec_expr, value)) {
        expr_write_puts(ctxp, "\"");
        expr_write_puts(ctxp, s);
        expr_write_puts(ctxp, "\"");
        return;
    }
    char buf[32];
    snprintf(buf, sizeof buf, "%.12g", value);
    expr_write_puts(ctxp, buf);
}

double expr_write_sym(EXPR_EVAL_CTX *ctxp, const TKN *tknp)
{
    WriteLoan loan(ctxp->ec_expr, EXPR_WRITE_HOST_ROOM + 1, nullptr);
    const double v = expr_call_sym(ctxp, tknp->tkn_symno, 0);
    loan.append_to(ctxp);
    return v;
}

double expr_sym_lag(EXPR_EVAL_CTX *ctxp, int symno, int lag)
{
    if (ctxp->ec_expr->expr_flags != EXPR_MODE_WRITE) return expr_call_sym(ctxp, symno, lag);
    WriteLoan loan(ctxp->ec_expr, EXPR_WRITE_HOST_ROOM + 1, nullptr);
    return expr_call_sym(ctxp, symno, lag);
}

double expr_write_ufcn(EXPR_EVAL_CTX *ctxp, int fcnno, double *args, int nargs, char **argtexts)
{
    int64_t room = EXPR_WRITE_HOST_ROOM + 1;
    for (int i = 0; i < nargs; i++) room += (int64_t)strlen(argtexts[i]) + 1;
    WriteLoan loan(ctxp->ec_expr, room, argtexts);
    const double v = expr_call_fcn(ctxp, fcnno, args, nargs);
    loan.append_to(ctxp);
    return v;
}

int parseval_expr_write(void *hostp, EXPR exprp, char *out, int out_size, SYMNAME_FCN symfcn, FCNNAME_FCN fcnfcn)
{
    if (!out || out_size < 1) return 1;
    out[0] = '\0';
    if (!exprp) return 1;
    EXPR_EVAL_CTX ctx;
    EXPR_HEADER *hdrp = eval_expr_start(&ctx, hostp, exprp, symfcn, fcnfcn, 1, nullptr);
    OwnedText owned{hdrp};
    ctx.ec_out = &owned.text;
    hdrp->expr_flags = EXPR_MODE_WRITE;
    const int failed = expr_trapped(hdrp, [&] {
        if (!hdrp->expr_root) eval_expr_err(&ctx, "Bad symbol/number/func code");
        bo_eval_tkn(&ctx, hdrp->expr_root);
    });
    hdrp->expr_flags = 0;
    /* The whole text, or as much as out holds with its terminator. */
    if (owned.text.wt_text) {
        const size_t len = (size_t)owned.text.wt_len < (size_t)out_size - 1 ? (size_t)owned.text.wt_len
                                                                              : (size_t)out_size - 1;
        memcpy(out, owned.text.wt_text, len);
        out[len] = '\0';
    }
    if (failed) {
        expr_err_handler(exprp, hdrp);
        return 1;
    }
    return 0;
}
