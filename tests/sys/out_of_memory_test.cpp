// Every allocation failure of a small operation reaches the out-of-memory
// report once, with nothing leaked: the countdown allocator fails step 1,
// step 2, ... of each operation in turn, under an error callback that
// returns and under one that ends the operation by a jump.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "engine/api/qelm.h"
#include "support/countdown_alloc.h"
#include "sys/commutil_str.h"
#include "sys/porttext_path.h"
#include "sys/trap.h"

namespace {

// Stands in for the code that owns a system block. Its own address is stored as the callback
// context, so an Owner must stay where it was built; a copy would still report into the first one.
struct Owner {
    bool jump = false; // end the operation by a jump, as the owners' callbacks do
    std::vector<std::string> msgs;
    NORVASYS sys{};
    Owner()
    {
        sys.norvasys_errfcn = [](void *ctx, const char *msg, NORVASYS_ERRFCN) {
            Owner *o = static_cast<Owner *>(ctx);
            // Recorded before the jump, so the message survives in both modes.
            o->msgs.push_back(msg);
            if (o->jump) NORVA_RAISE(norva::CmoJump, norva::JUMP_RUNTIME_ERROR);
        };
        sys.norvasys_errctx = this;
    }
};

// norvasys_free wants the size of the block, recomputed here from the text. That holds as long as
// the string still has the length it was allocated with.
void free_str(char *s, NORVASYS *sysp)
{
    if (s) norvasys_free(s, (int64_t)strlen(s) + 1, sysp, nullptr);
}

// An operation returns true when it completed; it releases everything it
// made, on success and on failure alike. A jump out of a library call is
// caught by the harness; state the operation holds itself it releases in
// its own catch, as the engine's callers do.
struct Operation {
    const char *name;
    std::function<bool(NORVASYS *)> run;
};

// Until norvasys_strv_add succeeds the new string belongs to this function, afterwards to the
// vector. Clearing s marks the handover, so both exits can release s and v without freeing a
// string twice.
bool build_strv(NORVASYS *sysp)
{
    STRV *v = nullptr;
    char *s = nullptr;
    bool ok = false;
    try {
        v = norvasys_strv_init(0, sysp);
        if (!v) return false;
        for (int i = 0; i < 25; i++) { // grows the slot array twice
            std::string name = "TRANCHE" + std::to_string(i);
            s = norvasys_cpymalloc(name.c_str(), sysp, nullptr);
            if (!s) break;
            if (norvasys_strv_add(v, s, sysp) < 0) break;
            s = nullptr;
        }
        // A failed add leaves s set, but a failed copy leaves it null, so the count is needed to
        // tell that case from success.
        ok = !s && v->strv_n == 25;
    } catch (const norva::CmoJump &) {
        free_str(s, sysp);
        norvasys_strv_free_str(&v, sysp);
        throw;
    }
    free_str(s, sysp);
    norvasys_strv_free_str(&v, sysp);
    return ok;
}

// Holds nothing of its own while the library runs, so it needs no catch. Runs of separators count
// as one: the text yields A1, B2, C3 and D4, with no empty piece between the two commas.
bool split(NORVASYS *sysp)
{
    int n = 0;
    char **v = norvasys_split_string2(" ,", " A1, B2 ,C3,,D4 ", 10, &n, sysp, nullptr);
    if (!v) return false;
    bool ok = n == 4 && strcmp(v[3], "D4") == 0;
    Norvasys_free_vector_of_strings(&v, n, sysp);
    return ok;
}

bool append_lists(NORVASYS *sysp)
{
    char x[] = "x";
    char *a[] = {x, x, nullptr};
    char **ab = norvasys_append_strvect(a, a, sysp);
    if (!ab) return false;
    // Two entries from each list plus the closing null make five pointers. Only the array is
    // released, since x lives on the stack.
    norvasys_free(ab, 5 * sizeof(char *), sysp, nullptr);
    return true;
}

bool make_filename(NORVASYS *sysp)
{
    char *dir = norvasys_cpymalloc("/data/cdu", sysp, nullptr);
    if (!dir) return false;
    char *fn = nullptr;
    try {
        // The directory goes in by address, so the callee may replace it. Both exits therefore
        // free whatever dir holds afterwards, not the block first allocated.
        fn = norvasys_make_filename(&dir, "deal", "CDU", "1905", 1, 2019, sysp);
    } catch (const norva::CmoJump &) {
        free_str(dir, sysp);
        throw;
    }
    bool ok = fn && strcmp(fn, "/data/cdu/1905/2019/deal.CDU") == 0;
    free_str(fn, sysp);
    free_str(dir, sysp);
    return ok;
}

// One copy may exist without the other after a failure that returns, so both are freed whatever ok
// says. With no catch here, a jump out of the second allocation requires the callee to have
// released the first.
bool split_dirs(NORVASYS *sysp)
{
    char text[] = "/cdi /cdu  ";
    char *a = nullptr, *b = nullptr;
    norvasys_split_directories(text, &a, &b, sysp, nullptr);
    bool ok = a && b;
    free_str(a, sysp);
    free_str(b, sysp);
    return ok;
}

bool alt_path_listing(NORVASYS *sysp)
{
    // A global switch, which the fixture puts back after the test.
    qelm_use_case_sensitive_path = 1;
    char frag[] = "/A/";
    const char *list[] = {"/B/", "/D/", nullptr};
    ALT_PATH *ap = nullptr;
    bool ok = false;
    try {
        ap = norvasys_alt_path_init2(nullptr, frag, list, 1, sysp);
        if (!ap) return false;
        char path[] = "/A/f";
        // Each call moves on to the next entry of the list: /A/f becomes /B/f, and passing that
        // back gives /D/f. The returned paths are not freed one by one; releasing ap has to cover
        // them, or the count of outstanding blocks would show it.
        char *c1 = norvasys_alt_path_fcn2(ap, path, nullptr, nullptr, sysp, nullptr);
        char *c2 = c1 ? norvasys_alt_path_fcn2(ap, c1, nullptr, nullptr, sysp, nullptr) : nullptr;
        ok = c2 && strcmp(c2, "/D/f") == 0;
    } catch (const norva::CmoJump &) {
        Norvasys_alt_path_free(&ap, sysp);
        throw;
    }
    Norvasys_alt_path_free(&ap, sysp);
    return ok;
}

class OutOfMemory : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { saved_switch_ = qelm_use_case_sensitive_path; }
    void TearDown() override { qelm_use_case_sensitive_path = saved_switch_; }

private:
    int saved_switch_ = 0;
};

TEST_P(OutOfMemory, EveryStepFailsCleanly)
{
    const bool jump = GetParam();
    const Operation ops[] = {
        {"build a string vector", build_strv}, {"split a text", split},
        {"append two lists", append_lists},    {"make a file name", make_filename},
        {"split directories", split_dirs},     {"list alternate paths", alt_path_listing},
    };
    // regex_match needs the whole message to fit, so extra text before or after the report fails
    // the test.
    const std::regex report("ERROR: Not enough memory to run\\.  Request = c?[0-9]+ Kbytes");
    for (const Operation &op : ops) {
        SCOPED_TRACE(op.name);
        testsupport::CountdownAlloc cd;
        Owner owner;
        owner.jump = jump;
        // The first run has no failure set. It proves that the operation works and counts its
        // allocations, which gives the number of steps to fail.
        ASSERT_TRUE(op.run(&owner.sys));
        const long steps = cd.requests();
        ASSERT_GT(steps, 0);
        EXPECT_EQ(cd.outstanding(), 0);
        for (long k = 1; k <= steps; k++) {
            SCOPED_TRACE("failing request " + std::to_string(k) + " of " + std::to_string(steps));
            owner.msgs.clear();
            // The loop relies on k being counted afresh from this call, not from the start of the
            // operation's first run.
            cd.fail_at(k);
            bool ok = true, jumped = false;
            try {
                ok = op.run(&owner.sys);
            } catch (const norva::CmoJump &j) {
                jumped = true;
                EXPECT_EQ(j.jmpcode, norva::JUMP_RUNTIME_ERROR);
            }
            EXPECT_EQ(jumped, jump);
            // After a jump ok still has its initial true, so it means something only when the
            // operation returned.
            if (!jump) {
                EXPECT_FALSE(ok);
            }
            // Exactly one: code that carries on after a failed allocation and reports again is
            // caught here.
            ASSERT_EQ(owner.msgs.size(), 1u);
            EXPECT_TRUE(std::regex_match(owner.msgs[0], report)) << owner.msgs[0];
            EXPECT_EQ(cd.outstanding(), 0);
        }
    }
}

// Runs the whole sweep once for each kind of callback, with the mode spelled out in the test name.
INSTANTIATE_TEST_SUITE_P(Callback, OutOfMemory, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool> &i) { return i.param ? "Jumps" : "Returns"; });

} // namespace
