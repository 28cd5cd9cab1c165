// The formula block: holders and origins, the shape queries, string
// handles and the string table (limits, hash, reuse, mirrors), and every
// allocation failure reaching the out-of-memory path with nothing leaked.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "formula_host.h"
#include "support/countdown_alloc.h"
#include "sys/sys_internal.h"

namespace {

using formulatest::eval;
using formulatest::Formula;
using formulatest::Host;

EXPR parse(const char *text)
{
    char err[PARSEVAL_ERRMSG_LEN];
    int pos;
    return pars_expr_full(text, formulatest::kSyms, formulatest::kFcns, err, &pos, text, nullptr, nullptr);
}

TEST(ExprBlock, HoldersAndOrigins)
{
    EXPR e = parse("A + 1");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(expr_hdr(e)->expr_links, 1u);
    EXPECT_EQ(expr_add_link(e), e);
    EXPECT_EQ(expr_hdr(e)->expr_links, 2u);
    free_expr_unlink(e); // 2 -> 1: still alive
    EXPECT_EQ(expr_hdr(e)->expr_links, 1u);
    expr_hdr(e)->expr_links = 0;
    expr_add_link(e); // a count of 0 counts as 1 first
    EXPECT_EQ(expr_hdr(e)->expr_links, 2u);
    free_expr_unlink(e);
    free_expr_unlink(nullptr);

    // A formula that is its own origin is freed once.
    expr_set_origexpr(e, e);
    EXPECT_EQ(expr_get_origexpr(e), e);
    free_expr_unlink(e);

    // A derived formula releases its origin with it; an origin held
    // elsewhere too only loses one holder.
    EXPR origp = parse("A + B");
    EXPR derivedp = parse("B + A");
    expr_add_link(origp);
    expr_set_origexpr(derivedp, origp);
    free_expr_unlink(derivedp);
    EXPECT_EQ(expr_hdr(origp)->expr_links, 1u);
    free_expr_unlink(origp); // the sanitizer build sees a double or missing free
}

TEST(ExprBlock, ShapeQueries)
{
    Formula c("2.5"), m("MAX(A, B)"), u("G(A, B, 3)"), s("A");
    EXPECT_EQ(expr_is_constant(c.e), 1);
    EXPECT_EQ(expr_is_constant(s.e), 0);
    EXPECT_EQ(expr_is_fcn(m.e), 1);
    EXPECT_EQ(expr_is_fcn(s.e), 0);
    int index = -5, nargs = -5;
    TKN **args = nullptr;
    EXPECT_EQ(expr_is_userfunc(m.e, &index, &nargs, &args), 0);
    EXPECT_EQ(index, -5);
    EXPECT_EQ(expr_is_userfunc(u.e, &index, &nargs, &args), 1);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(nargs, 3);
    ASSERT_NE(args, nullptr);
    EXPECT_EQ(args[2]->tkn_id, 'N');
    EXPECT_EQ(expr_is_userfunc(u.e, &index, nullptr, nullptr), 1);
    EXPECT_EQ(funcgroupno(expr_hdr(u.e)->expr_root), 3);
    EXPECT_EQ(funcgroupno(expr_hdr(m.e)->expr_root), -1); // last argument not a constant
    EXPECT_EQ(expr_is_constant(nullptr), 0);
}

TEST(ExprBlock, DamagedNodeWhileFreeingIsReported)
{
    Host h;
    EXPR e = parse("A + B");
    TKN *root = expr_hdr(e)->expr_root;
    TKN *left = root->tkn_left;
    left->tkn_id = 'Z';
    expr_set_info(e, nullptr, formulatest::err_cb, -1);
    formulatest::gErrHost = &h;
    free_expr_unlink(e);
    formulatest::gErrHost = nullptr;
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_EQ(h.errors[0], "FREE_EXPR:  bad token, id = Z\n");
    // The walk stopped at the damaged node, which is left behind with its
    // parent and sibling; release them here so the leak checker stays quiet.
    free(root->tkn_right);
    free(left);
    free(root);
}

TEST(StringHandles, Encoding)
{
    Formula f("\"x\" + \"y\"");
    ASSERT_NE(f.e, nullptr);
    EXPECT_EQ(parseval_qword2num(f.e, "x", 0), 4.496e-23); // index 0
    EXPECT_EQ(parseval_num2qword(f.e, 4.496e-23), std::string("x"));
    EXPECT_EQ(parseval_num2qword(f.e, 4.5e-23), nullptr);
    EXPECT_EQ(parseval_num2qword(f.e, NAN), nullptr);
    EXPECT_EQ(parseval_num2qword(f.e, 1.0), nullptr);
    EXPECT_EQ(parseval_get_n_qwords(f.e), 2);
    EXPECT_EQ(parseval_num2qword(f.e, (2 + 4.496e8) * 1e-31), nullptr); // index 2 of 2 strings
    EXPECT_EQ(parseval_qword2num(f.e, "absent", 0), 0.0);
    const double h1 = parseval_qword2num(f.e, "new", 1);
    EXPECT_EQ(parseval_qword2num(f.e, "new", 1), h1);
    EXPECT_EQ(parseval_qword2int_extended(f.e, "new", 0, 0), 2);
    EXPECT_EQ(parseval_qword2int_extended(f.e, "other", 0, 0), -1);
    // Blanks ignored: runs count as one, trailing ones not at all.
    EXPECT_EQ(parseval_qword2int_extended(f.e, "a  b ", 1, 0), 3);
    EXPECT_EQ(parseval_qword2int_extended(f.e, "a b", 0, 1), 3);
    EXPECT_EQ(parseval_qword2int_extended(f.e, "a b", 0, 0), -1);
    // Forgetting strings.
    parseval_set_n_qwords(f.e, 2);
    EXPECT_EQ(parseval_num2qword(f.e, h1), nullptr);
    parseval_set_n_qwords(f.e, 50); // more than there are: ignored
    EXPECT_EQ(parseval_get_n_qwords(f.e), 2);
}

TEST(StringHandles, TemporaryAndPermanentAcrossEvaluations)
{
    Host h;
    Formula f("A");
    const double perm = parseval_qword2num(f.e, "kept", 2);
    const double temp = parseval_qword2num(f.e, "dropped", 1);
    EXPECT_STREQ(parseval_num2qword(f.e, temp), "dropped");
    eval(h, f.e);
    EXPECT_STREQ(parseval_num2qword(f.e, perm), "kept");
    EXPECT_EQ(parseval_num2qword(f.e, temp), nullptr);

    // A NULL text is an error reported through the formula's callback.
    expr_set_info(f.e, nullptr, formulatest::err_cb, -1);
    formulatest::gErrHost = &h;
    EXPECT_EQ(parseval_qword2num(f.e, nullptr, 1), 0.0);
    formulatest::gErrHost = nullptr;
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_EQ(h.errors[0], "PARSEVAL_QWORD2NUM:  NULL string passed as argument in A\n");
}

TEST(StringHandles, SpareEntriesAreReused)
{
    Host h;
    h.strs[4] = "cd";
    Formula f("\"ab\" + S1");
    eval(h, f.e); // strings: ab (permanent), cd, abcd
    EXPECT_EQ(expr_hdr(f.e)->expr_qword_cap, 3);
    EXPECT_EQ(parseval_get_n_qwords(f.e), 3);
    // Next run: xyz takes the spare entry of abcd (cd's is too small), and
    // abxyz needs a new one; cd's entry moves to a new last slot.
    h.strs[4] = "xyz";
    const double v = eval(h, f.e);
    EXPECT_STREQ(parseval_num2qword(f.e, v), "abxyz");
    EXPECT_EQ(expr_hdr(f.e)->expr_qword_cap, 4);
    EXPECT_EQ(expr_hdr(f.e)->expr_qwords[3]->qword_cap, 2);
}

TEST(StringHandles, LimitsWithAndWithoutHash)
{
    Host h;
    EXPR e = expr_dummy_parser("strings");
    expr_set_info(e, nullptr, formulatest::err_cb, -1);
    char text[16];
    for (int i = 0; i < 9999; i++) {
        snprintf(text, sizeof text, "s%d", i);
        ASSERT_EQ(parseval_qword2int_extended(e, text, 1, 0), i);
    }
    formulatest::gErrHost = &h;
    EXPECT_EQ(parseval_qword2int_extended(e, "one more", 1, 0), 0);
    ASSERT_EQ(h.errors.size(), 1u);
    EXPECT_EQ(h.errors[0], "Limit on # of strings exceeded - 9999");

    // With the hash the table takes 99,999 strings, and every handle of the
    // band decodes back to its own text.
    expr_set_qword_options(e, 1);
    HASH_TABLE *hashp = expr_hdr(e)->expr_qword_hash;
    ASSERT_NE(hashp, nullptr);
    expr_set_qword_options(e, 1); // harmless: the same hash
    EXPECT_EQ(expr_hdr(e)->expr_qword_hash, hashp);
    EXPECT_EQ(parseval_qword2int_extended(e, "s1234", 0, 0), 1234);
    for (int i = 9999; i < 99999; i++) {
        snprintf(text, sizeof text, "s%d", i);
        ASSERT_EQ(parseval_qword2num(e, text, 1), (i + 4.496e8) * 1e-31);
    }
    for (int i = 0; i < 99999; i++) {
        snprintf(text, sizeof text, "s%d", i);
        ASSERT_STREQ(parseval_num2qword(e, (i + 4.496e8) * 1e-31), text) << i;
    }
    EXPECT_EQ(parseval_qword2num(e, "one too many", 1), 0.0);
    EXPECT_EQ(h.errors.back(), "Limit on # of strings exceeded - 99999");
    formulatest::gErrHost = nullptr;

    // Look-ups agree with and without the hash.
    EXPECT_EQ(parseval_qword2int_extended(e, "s77777", 0, 0), 77777);
    expr_set_qword_options(e, 0);
    EXPECT_EQ(expr_hdr(e)->expr_qword_hash, nullptr);
    EXPECT_EQ(parseval_qword2int_extended(e, "s77777", 0, 0), 77777);
    free_expr_unlink(e);
}

TEST(StringHandles, MirrorsShareTheSourceEntries)
{
    EXPR src = expr_dummy_parser("source");
    for (const char *t : {"a", "b", "c", "d", "e", "f", "g"}) parseval_qword2num(src, t, 2);
    EXPR dst = expr_dummy_parser("mirror");
    expr_set_qword_options(dst, 1);
    parseval_copy_qwords(dst, src);
    EXPECT_EQ(parseval_get_n_qwords(dst), 7);
    EXPECT_STREQ(parseval_num2qword(dst, parseval_qword2num(src, "e", 0)), "e");
    EXPECT_EQ(parseval_qword2int_extended(dst, "g", 0, 0), 6); // entered in the mirror's hash
    EXPECT_EQ(parseval_num2qword(dst, 4.496e-23), parseval_num2qword(src, 4.496e-23)); // shared
    // Mirroring nothing empties the mirror without freeing the entries.
    parseval_copy_qwords(dst, nullptr);
    EXPECT_EQ(parseval_get_n_qwords(dst), 0);
    EXPECT_EQ(parseval_qword2int_extended(dst, "g", 0, 0), -1);
    free_expr_unlink(dst);
    EXPECT_STREQ(parseval_num2qword(src, 4.496e-23), "a");
    free_expr_unlink(src);
}

// A mirror's own strings, entered after the shared ones, are its own to
// free: cutting the mirror (to fewer of the source's strings, or to none)
// releases them, and leaves the source's entries alone. A spare shared
// entry is never written over by the mirror's next string.
TEST(StringHandles, AMirrorsOwnStringsAreFreedWhenItIsCut)
{
    EXPR src = expr_dummy_parser("source");
    for (const char *t : {"a", "b", "c"}) parseval_qword2num(src, t, 2);
    testsupport::CountdownAlloc alloc;
    const long before = alloc.outstanding();
    EXPR dst = expr_dummy_parser("mirror");
    parseval_copy_qwords(dst, src);
    parseval_qword2num(dst, "own string of the mirror", 2); // entry 3, the mirror's
    EXPECT_EQ(parseval_get_n_qwords(dst), 4);
    parseval_copy_qwords(dst, nullptr);
    EXPECT_EQ(parseval_get_n_qwords(dst), 0);
    // The cut made the shared entries spare: a new string gets its own.
    parseval_qword2num(dst, "x", 2);
    EXPECT_STREQ(parseval_num2qword(src, parseval_qword2num(src, "a", 0)), "a");
    free_expr_unlink(dst);
    EXPECT_EQ(alloc.outstanding(), before);
    for (const char *t : {"a", "b", "c"}) EXPECT_STREQ(parseval_num2qword(src, parseval_qword2num(src, t, 0)), t);
    free_expr_unlink(src);
}

/* A countdown under the system allocator: the n-th request fails, and the
** blocks still allocated are counted. */
int gCountdown = 0, gOutstanding = 0;
bool take() { return --gCountdown != 0; }
void *cd_malloc(size_t n)
{
    if (!take()) return nullptr;
    ++gOutstanding;
    return malloc(n);
}
void *cd_calloc(size_t n, size_t s)
{
    if (!take()) return nullptr;
    ++gOutstanding;
    return calloc(n, s);
}
void *cd_realloc(void *p, size_t n)
{
    if (n == 0) {
        if (p) --gOutstanding;
        free(p);
        return nullptr;
    }
    if (!take()) return nullptr;
    if (!p) ++gOutstanding;
    return realloc(p, n);
}
void cd_free(void *p)
{
    if (p) --gOutstanding;
    free(p);
}
const NORVASYS_CLIB kCountdown = {cd_malloc, cd_calloc, cd_realloc, cd_free};

TEST(ExprMemory, EveryFailureReachesTheErrorPathWithoutLeaks)
{
    const char *text = "\"ab\" + F(A, \"cd\" + S1) * 2 + IF B THEN C ELSE 1";
    Host h;
    h.strs[4] = "ef";
    bool parsed_all = false, evaluated_all = false;
    for (int n = 1; n < 200 && !(parsed_all && evaluated_all); n++) {
        SCOPED_TRACE(n);
        gOutstanding = 0;
        const NORVASYS_CLIB *saved = norvasys_set_clib(&kCountdown);
        gCountdown = n;
        char err[PARSEVAL_ERRMSG_LEN] = "";
        int pos = 0;
        EXPR e = pars_expr_full(text, formulatest::kSyms, formulatest::kFcns, err, &pos, text, nullptr, nullptr);
        if (!e) {
            // The text is sound: a failed parse can only be the shortage,
            // worded by the allocator (its text, maybe with the request).
            EXPECT_EQ(std::string(err).rfind(NORVA_OUT_OF_MEMORY_MSG, 0), 0u) << err;
            if (std::string(err) == NORVA_OUT_OF_MEMORY_MSG) {
                EXPECT_EQ(pos, 0);
            }
        } else {
            parsed_all = true;
            std::string msg;
            const double v = eval(h, e, &msg);
            if (v == -999) {
                EXPECT_EQ(msg.rfind(NORVA_OUT_OF_MEMORY_MSG, 0), 0u) << msg;
            } else {
                evaluated_all = true;
                // "ab" + (F0(1, "cdef") * 2) + 3: the handles are far below
                // the ulp of the sums, so 0 + (1 + 2 x 0) ... = 5.
                EXPECT_EQ(v, 5.0) << msg;
            }
            free_expr_unlink(e);
        }
        norvasys_set_clib(saved);
        EXPECT_EQ(gOutstanding, 0) << "blocks left allocated";
    }
    EXPECT_TRUE(parsed_all);
    EXPECT_TRUE(evaluated_all);
}

TEST(ExprMemory, SpareEntryMovingToANewSlotIsKeptWhenTheTableCannotGrow)
{
    // 16 strings fill the table's first 16 slots exactly; forgetting the
    // last leaves its entry (room for 3 characters) as the spare of slot
    // 15. A longer text cannot use it: the table grows by a slot for the
    // spare entry (the slot vector doubles to 32), then a new entry is
    // made. Each of those requests fails once in turn; the spare entry
    // must stay in the table either way.
    const NORVASYS_CLIB *saved = norvasys_set_clib(&kCountdown);
    for (int fail = 1; fail <= 3; fail++) {
        SCOPED_TRACE(fail);
        gOutstanding = 0;
        gCountdown = 1000000;
        EXPR e = expr_dummy_parser("strings");
        ASSERT_NE(e, nullptr);
        char text[8];
        for (int i = 0; i < 16; i++) {
            snprintf(text, sizeof text, "s%02d", i);
            ASSERT_EQ(parseval_qword2int_extended(e, text, 1, 0), i);
        }
        ASSERT_EQ(expr_hdr(e)->expr_qword_cap, 16);
        parseval_set_n_qwords(e, 15);
        gCountdown = fail;
        const int got = parseval_qword2int_extended(e, "a longer text", 1, 0);
        gCountdown = 1000000;
        if (fail < 3) {
            EXPECT_EQ(got, 0); // the failure value
            EXPECT_EQ(std::string(expr_hdr(e)->expr_errmsg).rfind(NORVA_OUT_OF_MEMORY_MSG, 0), 0u);
        } else {
            EXPECT_EQ(got, 15);
            EXPECT_EQ(expr_hdr(e)->expr_qword_cap, 17);
            EXPECT_EQ(expr_hdr(e)->expr_qwords[16]->qword_cap, 3);
        }
        free_expr_unlink(e);
        EXPECT_EQ(gOutstanding, 0) << "blocks left allocated";
    }
    norvasys_set_clib(saved);
}

} // namespace
