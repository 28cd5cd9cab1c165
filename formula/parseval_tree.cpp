/*
** The formula block and its tree (holders, origin, settings, freeing), the
** engine's error routines, and the string table with its handles.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <utility>

#include "formula/parseval_int.h"
#include "sys/commutil_str.h"
#include "sys/commutil_vect.h"

namespace {

/* The string table is a growable vector; its capacity doubles from this. */
constexpr int kQwordVectStart = 16;

/*
** The error function of every formula's system block: allocation failures
** inside the formula's own operations come here. The message becomes the
** formula's error text and control jumps to its innermost trap. With no
** trap active there is nowhere to jump: the message is kept and the
** allocator returns its NULL to the caller.
*/
void expr_norvasys_errdie(void *ctx, const char *msg, NORVASYS_ERRFCN errfcn)
{
    (void)errfcn;
    // The context is the header that expr_alloc stored in the block. The message is copied through
    // quiet_sys, so a second failure cannot lead back here.
    EXPR_HEADER *hdrp = (EXPR_HEADER *)ctx;
    expr_set_errmsg(hdrp, msg);
    if (hdrp->expr_trap_depth > 0) NORVA_RAISE(norva::ExprJump, norva::JUMP_PARSE_ERROR);
}

/* A system block with the formula's memory hook and no error callback:
** for the error text itself, whose failure must not raise again. */
NORVASYS quiet_sys(const EXPR_HEADER *hdrp)
{
    NORVASYS s{};
    s.norvasys_memhookp = hdrp->expr_sys.norvasys_memhookp;
    return s;
}

void free_qword(EXPR_HEADER *hdrp, EXPR_QWORD *qp)
{
    // The size is rebuilt from qword_cap, so that field must keep the length the entry was
    // allocated for, even when a shorter text is stored in it later.
    if (qp) norvasys_free(qp, qword_alloc_size(qp->qword_cap), &hdrp->expr_sys, nullptr);
}

/* Slots grow one at a time (the vector below doubles its real room). */
void grow_qword_slots(EXPR_HEADER *hdrp, int new_cap)
{
    void *vp = hdrp->expr_qwords;
    vp = norvasys_extend_vect_loc(&vp, hdrp->expr_qword_cap, new_cap, (int64_t)sizeof(EXPR_QWORD *), kQwordVectStart,
                                  &hdrp->expr_sys, nullptr);
    if (!vp) expr_raise(hdrp, NORVA_OUT_OF_MEMORY_MSG);
    hdrp->expr_qwords = (EXPR_QWORD **)vp;
    hdrp->expr_qword_cap = new_cap;
}

void hash_add_qword(EXPR_HEADER *hdrp, int i)
{
    if (hdrp->expr_qword_hash && hdrp->expr_qwords[i])
        norvasys_add_to_hash_table(hdrp->expr_qword_hash, qword_text(hdrp->expr_qwords[i]), i, &hdrp->expr_sys);
}

void build_qword_hash(EXPR_HEADER *hdrp)
{
    norvasys_make_hash_table(nullptr, 0, 16, &hdrp->expr_sys, &hdrp->expr_qword_hash);
    for (int i = 0; i < hdrp->expr_n_qwords; i++) hash_add_qword(hdrp, i);
}

void free_qword_hash(EXPR_HEADER *hdrp) { Norvasys_free_hash_table(&hdrp->expr_qword_hash, &hdrp->expr_sys, nullptr); }

/* Enters text as string number expr_n_qwords, reusing a spare entry that
** can take it. */
int qword_insert(EXPR_HEADER *hdrp, const char *text)
{
    const int64_t len = (int64_t)strlen(text);
    const int n = hdrp->expr_n_qwords;
    const int cap = hdrp->expr_qword_cap;
    // This pointer may go stale when grow_qword_slots replaces the vector, so code that runs after
    // a growth reads hdrp->expr_qwords again.
    EXPR_QWORD **slots = hdrp->expr_qwords;
    bool placed = false;
    /* Spare entries another table owns are not this table's to write in. */
    if (n < hdrp->expr_n_shared_qwords) {
        // expr_drop_qwords may have lowered the count below the shared part. With 5 shared and 3
        // strings left, slots 3 and 4 are emptied but not freed, and the shared part shrinks to 3,
        // so that string 3 can be the table's own.
        for (int i = n; i < hdrp->expr_n_shared_qwords && i < cap; i++) slots[i] = nullptr;
        hdrp->expr_n_shared_qwords = n;
    }

    if (n < cap) {
        if (slots[n] && slots[n]->qword_cap >= len) {
            placed = true;
        } else {
            for (int j = n + 1; j < cap; j++) {
                if (slots[j] && slots[j]->qword_cap >= len) {
                    // Slots from n on carry no live string number, so swapping them changes no
                    // handle in use.
                    std::swap(slots[j], slots[n]);
                    placed = true;
                    break;
                }
            }
        }
    }
    if (!placed) {
        const int limit = hdrp->expr_qword_hash ? EXPR_MAX_QWORDS_HASHED : EXPR_MAX_QWORDS;
        if (n + 1 > limit) {
            char msg[80];
            snprintf(msg, sizeof msg, "Limit on # of strings exceeded - %d", n < cap ? cap : n);
            expr_raise(hdrp, msg);
        }
        if (n >= cap) {
            grow_qword_slots(hdrp, cap + 1);
        } else if (EXPR_QWORD *smallp = hdrp->expr_qwords[n]) {
            /* The spare entry too small for the text moves to a new last
            ** slot. It leaves slot n only once that slot exists, so a
            ** table that cannot grow still holds it. */
            if (cap >= EXPR_MAX_QWORD_SLOTS) {
                hdrp->expr_qwords[n] = nullptr;
                free_qword(hdrp, smallp);
            } else {
                // With 2 strings, 3 slots and a spare of capacity 4 in slot 2, a text of 10
                // characters grows the table to 4 slots: the spare moves to slot 3 and slot 2
                // takes a new entry.
                grow_qword_slots(hdrp, cap + 1);
                hdrp->expr_qwords[cap] = smallp;
                hdrp->expr_qwords[n] = nullptr;
            }
        }
        // The count is raised only after the text is in place, so a failure here leaves the
        // earlier strings and their numbers as they were.
        EXPR_QWORD *qp = (EXPR_QWORD *)norvasys_sizemalloc_raw(qword_alloc_size(len), &hdrp->expr_sys, nullptr);
        if (!qp) expr_raise(hdrp, NORVA_OUT_OF_MEMORY_MSG);
        qp->qword_cap = len;
        hdrp->expr_qwords[n] = qp;
    }
    memcpy(qword_text(hdrp->expr_qwords[n]), text, (size_t)len + 1);
    hdrp->expr_n_qwords = n + 1;
    hash_add_qword(hdrp, n);
    return n;
}

} // namespace

/* ------------------------------------------------------------------ */
/* Errors                                                              */
/* ------------------------------------------------------------------ */

void expr_set_errmsg(EXPR_HEADER *hdrp, const char *msg)
{
    char *copy = (char *)NORVA_OUT_OF_MEMORY_MSG;
    // The out-of-memory text is stored by address and needs no memory itself. It also stands in
    // when msg is null or cannot be copied.
    if (msg && msg != NORVA_OUT_OF_MEMORY_MSG) {
        NORVASYS qs = quiet_sys(hdrp);
        if (char *p = norvasys_cpymalloc(msg, &qs, nullptr)) copy = p;
    }
    // The old text goes only after the copy is made, so msg may be the formula's current message.
    norvasys_errmsg_free(&hdrp->expr_errmsg, &hdrp->expr_sys);
    hdrp->expr_errmsg = copy;
}

void expr_raise(EXPR_HEADER *hdrp, const char *msg)
{
    // Control does not come back from here. Unlike expr_norvasys_errdie, this does not look at the
    // trap depth, so it belongs under expr_trapped.
    expr_set_errmsg(hdrp, msg);
    NORVA_RAISE(norva::ExprJump, norva::JUMP_PARSE_ERROR);
}

const char *const EXPR_UNEXPECTED_FAILURE_MSG = "ERROR: unexpected failure in the formula engine";

void expr_trap_mismatch_report(void *ctx, const char *msg) { expr_raise((EXPR_HEADER *)ctx, msg); }

void expr_err_handler(EXPR firstp, EXPR_HEADER *hdrp)
{
    norva::CallbackFrame frame(&hdrp->expr_trap_depth);
    // The callback set by expr_set_info comes first; the one given to the parser is used only when
    // there is none. With neither, the message just stays in expr_errmsg. The two take the message
    // and the formula in opposite order.
    if (hdrp->expr_errdie_fcn)
        hdrp->expr_errdie_fcn(firstp, hdrp->expr_errmsg);
    else if (hdrp->expr_pars_errdie_fcn)
        hdrp->expr_pars_errdie_fcn(hdrp->expr_errmsg, hdrp);
}

/* ------------------------------------------------------------------ */
/* The formula block and its tree                                      */
/* ------------------------------------------------------------------ */

EXPR_HEADER *expr_alloc(int64_t text_len, NORVASYS *sysp)
{
    // Header, formula text and closing NUL share one block, and the handle callers hold is the
    // address of the text part. A failure here is reported through sysp; later ones go to the
    // formula's own system block, set up below.
    EXPR_HEADER *hdrp =
        (EXPR_HEADER *)norvasys_sizemalloc_exact((int64_t)sizeof(EXPR_HEADER) + text_len + 1, sysp, nullptr);
    if (!hdrp) return nullptr;
    hdrp->expr_links = 1;
    hdrp->expr_tolerance = PARSEVAL_DEFAULT_TOLERANCE;
    hdrp->expr_sys.norvasys_errfcn = expr_norvasys_errdie;
    // The block points back at its own formula, so a header must not be moved or copied elsewhere
    // as bytes.
    hdrp->expr_sys.norvasys_errctx = hdrp;
    hdrp->expr_sys.norvasys_memhookp = sysp ? sysp->norvasys_memhookp : nullptr;
    return hdrp;
}

TKN *treegrow(EXPR_HEADER *hdrp, const TKN *protop)
{
    TKN *tp = (TKN *)norvasys_sizemalloc_raw((int64_t)sizeof(TKN), &hdrp->expr_sys, nullptr);
    if (!tp) expr_raise(hdrp, NORVA_OUT_OF_MEMORY_MSG);
    memcpy(tp, protop, sizeof(TKN));
    return tp;
}

void freeexpr(EXPR_HEADER *hdrp, TKN **slotp)
{
    // Children are freed before their node, and the slot is passed by address so that it can be
    // cleared. A null slot ends the recursion, which also covers the missing right operand of a
    // unary operator.
    TKN *tp = *slotp;
    if (!tp) return;
    switch (tp->tkn_id) {
    case 'N':
    case 'S':
        break;
    case 'F':
        for (int i = 0; i < tp->tkn_nargs; i++) freeexpr(hdrp, &tp->tkn_args[i]);
        if (tp->tkn_args)
            norvasys_free(tp->tkn_args, (int64_t)tp->tkn_nargs * (int64_t)sizeof(TKN *), &hdrp->expr_sys, nullptr);
        tp->tkn_args = nullptr;
        break;
    case 'I':
        freeexpr(hdrp, &tp->tkn_cond);
        freeexpr(hdrp, &tp->tkn_then);
        freeexpr(hdrp, &tp->tkn_else);
        break;
    case '=': case '+': case '-': case '*': case '/': case '^': case '&': case '|':
    case 'e': case 'n': case '<': case '>': case 'L': case 'G': case '~':
        freeexpr(hdrp, &tp->tkn_left);
        freeexpr(hdrp, &tp->tkn_right);
        break;
    default: {
        char msg[64];
        snprintf(msg, sizeof msg, "FREE_EXPR:  bad token, id = %c\n", tp->tkn_id);
        expr_raise(hdrp, msg);
    }
    }
    norvasys_free(tp, (int64_t)sizeof(TKN), &hdrp->expr_sys, nullptr);
    *slotp = nullptr;
}

void free_exprp(EXPR_HEADER *hdrp)
{
    if (!hdrp) return;
    expr_drop_flat(hdrp);
    /* A damaged node stops the tree walk, not the release of the rest. */
    const int damaged = expr_trapped(hdrp, [&] { freeexpr(hdrp, &hdrp->expr_root); });
    free_qword_hash(hdrp);
    if (hdrp->expr_qwords) {
        // Slots below expr_n_shared_qwords belong to another formula. The loop runs to the
        // capacity, not to the string count, because spare entries hold memory too: with 2 shared,
        // 3 strings and 5 slots, slots 2, 3 and 4 are freed.
        for (int i = hdrp->expr_n_shared_qwords; i < hdrp->expr_qword_cap; i++) free_qword(hdrp, hdrp->expr_qwords[i]);
        hdrp->expr_n_shared_qwords = 0;
        void *vp = hdrp->expr_qwords;
        norvasys_extend_vect_loc(&vp, hdrp->expr_qword_cap, -1, (int64_t)sizeof(EXPR_QWORD *), kQwordVectStart,
                                 &hdrp->expr_sys, nullptr);
        hdrp->expr_qwords = nullptr;
        hdrp->expr_qword_cap = hdrp->expr_n_qwords = hdrp->expr_n_perm_qwords = 0;
    }
    free_qword(hdrp, hdrp->expr_scratch);
    hdrp->expr_scratch = nullptr;
    // This has to come before the message and the block are released, since the callback is handed
    // both.
    if (damaged) expr_err_handler(expr_handle(hdrp), hdrp);
    norvasys_errmsg_free(&hdrp->expr_errmsg, &hdrp->expr_sys);
    // The system block lies inside the memory about to be freed, so a copy on the stack is used.
    NORVASYS sys = hdrp->expr_sys;
    norvasys_free(hdrp, (int64_t)sizeof(EXPR_HEADER) + (int64_t)strlen(expr_handle(hdrp)) + 1, &sys, nullptr);
}

/* ------------------------------------------------------------------ */
/* Holders, origin, settings, shape                                    */
/* ------------------------------------------------------------------ */

EXPR expr_add_link(EXPR exprp)
{
    if (EXPR_HEADER *hdrp = expr_hdr(exprp)) {
        // A count of 0 is taken as one existing holder, so adding a link then gives 2.
        if (hdrp->expr_links == 0) hdrp->expr_links = 1;
        hdrp->expr_links++;
    }
    return exprp;
}

void free_expr_unlink(EXPR exprp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    if (!hdrp) return;
    if (hdrp->expr_links > 1) {
        hdrp->expr_links--;
        return;
    }
    hdrp->expr_links = 0;
    // A formula that is its own origin must not unlink itself, or it would be freed twice. Any
    // other origin loses one holder and is freed as well if that was its last.
    if (hdrp->expr_origexpr == exprp)
        hdrp->expr_origexpr = nullptr;
    else if (hdrp->expr_origexpr) {
        EXPR origp = hdrp->expr_origexpr;
        hdrp->expr_origexpr = nullptr;
        free_expr_unlink(origp);
    }
    free_exprp(hdrp);
}

void expr_set_origexpr(EXPR exprp, EXPR origp)
{
    // No link is added here although free_expr_unlink later takes one from the origin, so the
    // caller hands over a link of its own. An origin set earlier is replaced without being
    // unlinked.
    if (EXPR_HEADER *hdrp = expr_hdr(exprp)) hdrp->expr_origexpr = origp;
}

EXPR expr_get_origexpr(EXPR exprp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    return hdrp ? hdrp->expr_origexpr : nullptr;
}

void expr_set_info(EXPR exprp, EXPR_NOISE_FCN noisefcn, EXPR_ERRDIE_FCN errfcn, double tolerance)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    if (!hdrp) return;
    hdrp->expr_noise_fcn = noisefcn;
    hdrp->expr_errdie_fcn = errfcn;
    // Only a negative tolerance selects the default; 0 is kept as given. The two callbacks above
    // are replaced even by null ones.
    hdrp->expr_tolerance = tolerance < 0 ? PARSEVAL_DEFAULT_TOLERANCE : tolerance;
}

void expr_set_warn_ufcn(EXPR exprp, int fcnno)
{
    if (EXPR_HEADER *hdrp = expr_hdr(exprp)) hdrp->expr_warn_ufcn = fcnno > 0 ? fcnno : 0;
}

void parseval_set_sysp(EXPR exprp, void *hostp, NORVASYS *sysp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    if (!hdrp) return;
    hdrp->expr_host = hostp;
    if (sysp) hdrp->expr_sys.norvasys_memhookp = sysp->norvasys_memhookp;
}

void *parseval_ufcn_sysp(EXPR exprp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    return hdrp ? hdrp->expr_host : nullptr;
}

int parseval_assign_val(EXPR exprp, double *valp, void **hostp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    if (!hdrp) return 0;
    // The result is the flag bit itself, so callers should test for non-zero rather than for 1.
    // For a null formula neither output is written.
    const int assigning = hdrp->expr_flags & EXPR_FLAG_ASSIGN;
    if (valp) *valp = assigning ? hdrp->expr_assign_val : 0.0;
    if (hostp) *hostp = hdrp->expr_host;
    return assigning;
}

int expr_is_constant(EXPR exprp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    // Looks at the root node alone. Quoted strings and characters are 'N' nodes too, so a formula
    // made of one string counts as constant.
    return hdrp && hdrp->expr_root && hdrp->expr_root->tkn_id == 'N';
}

int expr_is_fcn(EXPR exprp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    return hdrp && hdrp->expr_root && hdrp->expr_root->tkn_id == 'F';
}

int expr_is_userfunc(EXPR exprp, int *indexp, int *nargsp, TKN ***argsp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    if (!hdrp || !hdrp->expr_root) return 0;
    const TKN *tp = hdrp->expr_root;
    if (tp->tkn_id != 'F' || tp->tkn_fcn >= 0) return 0;
    // Undoes the parser's coding: -6 gives user function 5. The outputs are written only when the
    // answer is 1, and argsp receives the tree's own array, which the formula still frees.
    if (indexp) *indexp = ~(int)tp->tkn_fcn;
    if (nargsp) *nargsp = tp->tkn_nargs;
    if (argsp) *argsp = tp->tkn_args;
    return 1;
}

int funcgroupno(const TKN *tknp)
{
    if (!tknp || tknp->tkn_id != 'F' || tknp->tkn_nargs == 0 || !tknp->tkn_args) return -1;
    const TKN *lastp = tknp->tkn_args[tknp->tkn_nargs - 1];
    if (!lastp || lastp->tkn_id != 'N') return -1;
    const double v = lastp->tkn_val;
    // The negated range also turns away a NaN, and the bound of 2^31 keeps the cast defined. A
    // last argument of 3 gives 3; 2.5 gives -1, and so does a string, because its handle is a tiny
    // fraction.
    if (!(v >= 0 && v < 2147483648.0) || v != std::floor(v)) return -1;
    return (int)v;
}

/* ------------------------------------------------------------------ */
/* String table                                                        */
/* ------------------------------------------------------------------ */

int qword2int(EXPR_HEADER *hdrp, const char *text, int add, int ignore_blanks)
{
    const int n = hdrp->expr_n_qwords;
    EXPR_QWORD **slots = hdrp->expr_qwords;
    if (!ignore_blanks) {
        if (hdrp->expr_qword_hash) {
            const int i = norvasys_hash_lookup(text, (int)strlen(text), hdrp->expr_qword_hash);
            if (i >= 0 && i < n) return i;
        } else {
            for (int i = 0; i < n; i++) {
                if (!slots[i]) continue;
                const char *t = qword_text(slots[i]);
                if (t[0] == text[0] && strcmp(t, text) == 0) return i;
            }
        }
    } else {
        // The hash is used for exact texts only, so a search that ignores blanks goes through the
        // whole table. The first-character test is a shortcut and must let through a leading blank
        // on either side.
        for (int i = 0; i < n; i++) {
            if (!slots[i]) continue;
            const char *t = qword_text(slots[i]);
            if ((t[0] == text[0] || t[0] == ' ' || text[0] == ' ') && strcmp_mod_spaces(t, text) == 0) return i;
        }
    }
    if (!add) return -1;
    return qword_insert(hdrp, text);
}

double qword2num(EXPR_HEADER *hdrp, const char *text, int mode)
{
    // mode doubles as the add flag: 0 only looks up, other values enter a missing string, and 2
    // also makes it and the strings before it permanent. The result 0.0 means not found; it cannot
    // be a handle, as string 0 already gives 4.496e-23.
    const int i = qword2int(hdrp, text, mode, 0);
    if (i < 0) return 0.0;
    if (mode == 2 && hdrp->expr_n_perm_qwords < i + 1) hdrp->expr_n_perm_qwords = i + 1;
    return ((double)i + 4.496e8) * 1e-31;
}

const char *num2qword(EXPR_HEADER *hdrp, double value)
{
    if (!hdrp || !expr_in_handle_range(value)) return nullptr;
    // Reverses qword2num: string 3 is 4.49600003e-23, which scales to about 449600003 and leaves
    // 3. Adding 0.5 before the cut absorbs floating-point error that could otherwise give 2.
    const int i = (int)(value * 1e31 - 4.496e8 + 0.5);
    if (i < 0 || i >= hdrp->expr_n_qwords || !hdrp->expr_qwords[i]) return nullptr;
    return qword_text(hdrp->expr_qwords[i]);
}

char *expr_scratch_buf(EXPR_HEADER *hdrp, int64_t len)
{
    if (!hdrp->expr_scratch || hdrp->expr_scratch->qword_cap < len) {
        free_qword(hdrp, hdrp->expr_scratch);
        // Cleared before the allocation so that a failure cannot leave a pointer to freed memory.
        // Old contents are not carried over, and a formula has one such buffer, so a later call
        // may overwrite or release the text returned before.
        hdrp->expr_scratch = nullptr;
        EXPR_QWORD *qp = (EXPR_QWORD *)norvasys_sizemalloc_raw(qword_alloc_size(len), &hdrp->expr_sys, nullptr);
        if (!qp) expr_raise(hdrp, NORVA_OUT_OF_MEMORY_MSG);
        qp->qword_cap = len;
        hdrp->expr_scratch = qp;
    }
    return qword_text(hdrp->expr_scratch);
}

void expr_drop_qwords(EXPR_HEADER *hdrp, int n)
{
    if (hdrp->expr_qword_hash)
        for (int i = n; i < hdrp->expr_n_qwords; i++)
            if (hdrp->expr_qwords[i])
                norvasys_delete_from_hash_table(hdrp->expr_qword_hash, qword_text(hdrp->expr_qwords[i]), &hdrp->expr_sys);
    // The entries stay in their slots as spares for qword_insert; only their numbers are given up.
    // The hash entries have to go first, while the old count still bounds the loop.
    hdrp->expr_n_qwords = n;
}

/* ------------------------------------------------------------------ */
/* String handles: the public entries                                  */
/* ------------------------------------------------------------------ */

double parseval_qword2num(EXPR exprp, const char *text, int mode)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    if (!hdrp) return 0.0;
    double v = 0.0;
    const int failed = expr_trapped(hdrp, [&] {
        // Tested inside the trap so that a null text takes the same route as a failed allocation:
        // raise, callback, result 0.0.
        if (!text) {
            char msg[160];
            snprintf(msg, sizeof msg, "PARSEVAL_QWORD2NUM:  NULL string passed as argument in %.100s\n", exprp);
            expr_raise(hdrp, msg);
        }
        v = qword2num(hdrp, text, mode);
    });
    if (failed) {
        expr_err_handler(exprp, hdrp);
        return 0.0;
    }
    return v;
}

const char *parseval_num2qword(EXPR exprp, double value) { return num2qword(expr_hdr(exprp), value); }

int parseval_qword2int_extended(EXPR exprp, const char *text, int add, int ignore_blanks)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    if (!hdrp || !text) return -1;
    int i = -1;
    if (expr_trapped(hdrp, [&] { i = qword2int(hdrp, text, add, ignore_blanks); }) != 0) {
        expr_err_handler(exprp, hdrp);
        return 0;
    }
    return i;
}

int parseval_get_n_qwords(EXPR exprp)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    return hdrp ? hdrp->expr_n_qwords : 0;
}

void parseval_set_n_qwords(EXPR exprp, int n)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    /* Only forgetting is possible: a larger count would expose spare
    ** entries or run past the table. */
    if (!hdrp || n < 0 || n > hdrp->expr_n_qwords) return;
    expr_drop_qwords(hdrp, n);
}

void expr_set_qword_options(EXPR exprp, int on)
{
    EXPR_HEADER *hdrp = expr_hdr(exprp);
    if (!hdrp) return;
    if (!on) {
        // The strings stay; searches go back to comparing one by one, and qword_insert applies the
        // limit for tables without a hash.
        free_qword_hash(hdrp);
        return;
    }
    if (hdrp->expr_qword_hash) return;
    if (expr_trapped(hdrp, [&] { build_qword_hash(hdrp); }) != 0) {
        free_qword_hash(hdrp); /* a partial hash would miss strings */
        expr_err_handler(exprp, hdrp);
    }
}

void parseval_copy_qwords(EXPR targetp, EXPR sourcep)
{
    EXPR_HEADER *tp = expr_hdr(targetp);
    EXPR_HEADER *sp = expr_hdr(sourcep);
    if (!tp) return;
    // A null source counts as an empty table, so it empties the target.
    const int ns = sp ? sp->expr_n_qwords : 0;
    const int nt = tp->expr_n_qwords;
    /* The target's table is the source's leading entries, shared (never
    ** freed or written here), then entries of its own. A target that holds
    ** entries of its own past the shared ones takes the source's further
    ** strings as copies of its own, so that what it owns stays after what
    ** it shares. */
    const int failed = expr_trapped(tp, [&] {
        if (ns > nt) {
            if (tp->expr_qword_cap < ns) grow_qword_slots(tp, ns);
            // Sharing needs a target whose strings are all shared. With 2 such strings and 5 in
            // the source, slots 2 to 4 get the source's pointers; if one of the 2 is the target's
            // own, they get copies. Strings already present are not compared, and the source must
            // outlive the entries it shares.
            const bool share = tp->expr_n_shared_qwords == nt;
            for (int i = nt; i < ns; i++) {
                EXPR_QWORD *&slot = tp->expr_qwords[i];
                EXPR_QWORD *from = sp->expr_qwords[i];
                if (share) {
                    free_qword(tp, slot); /* a spare entry of the target's own */
                    slot = from;
                    // Raised slot by slot, so that if a later step fails, free_exprp still knows
                    // which entries are not the target's to free.
                    tp->expr_n_shared_qwords = i + 1;
                } else if (from) {
                    const int64_t len = (int64_t)strlen(qword_text(from));
                    if (!slot || slot->qword_cap < len) {
                        free_qword(tp, slot);
                        slot = nullptr;
                        EXPR_QWORD *qp = (EXPR_QWORD *)norvasys_sizemalloc_raw(qword_alloc_size(len), &tp->expr_sys, nullptr);
                        if (!qp) expr_raise(tp, NORVA_OUT_OF_MEMORY_MSG);
                        qp->qword_cap = len;
                        slot = qp;
                    }
                    memcpy(qword_text(slot), qword_text(from), (size_t)len + 1);
                }
                tp->expr_n_qwords = i + 1;
                hash_add_qword(tp, i);
            }
        } else if (ns < nt) {
            /* Shared entries are let go; the target's own are freed. */
            for (int i = ns; i < tp->expr_qword_cap; i++) {
                // With 4 strings, 2 of them shared, and 1 in the source, slot 1 is only cleared,
                // while slots 2 and up, spares included, are freed.
                if (i >= tp->expr_n_shared_qwords) free_qword(tp, tp->expr_qwords[i]);
                tp->expr_qwords[i] = nullptr;
            }
            if (tp->expr_n_shared_qwords > ns) tp->expr_n_shared_qwords = ns;
            tp->expr_n_qwords = ns;
            if (tp->expr_qword_hash) {
                // The texts of the freed entries are gone and can no longer be looked up for
                // removal, so the hash is built anew.
                free_qword_hash(tp);
                build_qword_hash(tp);
            }
        }
    });
    // Only the target's callback is told; strings taken over before the failure stay in its table.
    if (failed) expr_err_handler(targetp, tp);
}
