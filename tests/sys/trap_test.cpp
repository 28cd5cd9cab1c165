// The jump-and-trap mechanism: nesting, restore on a jump, the normal-exit
// check, and that each layer's traps catch only their own jumps.
#include <gtest/gtest.h>

#include <string>

#include "sys/trap.h"

namespace {

// The two fields a Trap is given by address: how many traps are open, and which one is innermost.
// Each test uses a new Owner, so it starts from depth 0 and no current trap.
struct Owner {
    int depth = 0;
    void *current = nullptr;
};

std::string gReported;
// Matches the callback type that Trap::end takes. The first argument is the caller's context,
// which is nullptr in these tests and not used.
void record_report(void *, const char *msg) { gReported = msg; }

TEST(Trap, NestsAndRestoresOnJump)
{
    Owner o;
    int code = 0;
    {
        norva::Trap<norva::CmoJump> outer(&o.depth, &o.current);
        try {
            EXPECT_EQ(o.depth, 1);
            norva::Trap<norva::CmoJump> inner(&o.depth, &o.current);
            try {
                EXPECT_EQ(o.depth, 2);
                NORVA_RAISE(norva::CmoJump, 2);
            } catch (const norva::CmoJump &) {
                // restore() puts back what the inner trap found when it was set: depth goes from 2
                // to 1 and the current trap is outer again.
                inner.restore();
                EXPECT_EQ(o.depth, 1);
                EXPECT_EQ(o.current, &outer);
                // Rethrows the same object, so code 2 reaches the outer handler.
                throw;
            }
        } catch (const norva::CmoJump &j) {
            outer.restore();
            code = j.jmpcode;
        }
    }
    EXPECT_EQ(code, 2);
    // Both destructors have run after restore() by now. A second step back would make the depth
    // negative.
    EXPECT_EQ(o.depth, 0);
    EXPECT_EQ(o.current, nullptr);
}

TEST(Trap, NormalExitCheckReportsMismatch)
{
    Owner o;
    gReported.clear();
    {
        norva::Trap<norva::CmoJump> t(&o.depth, &o.current);
        // end() returns 0 if this trap is still the current one, otherwise it reports through the
        // callback and returns 1.
        EXPECT_EQ(t.end(record_report, nullptr), 0);
    }
    EXPECT_EQ(gReported, "");
    {
        norva::Trap<norva::CmoJump> t(&o.depth, &o.current);
        // Only the address of this variable is used; its value is never read.
        int stray;
        o.current = &stray; /* a trap left set below this one */
        EXPECT_EQ(t.end(record_report, nullptr), 1);
    }
    EXPECT_EQ(gReported, "RIDEROZ_JMPBUFF: mismatch start/end");
    // The mismatch is reported, yet the owner still goes back to its state before the trap.
    EXPECT_EQ(o.depth, 0);
    EXPECT_EQ(o.current, nullptr);
}

TEST(Trap, LayersDoNotCatchEachOther)
{
    Owner o;
    bool outer_caught = false;
    try {
        norva::Trap<norva::DpJump> t(&o.depth, &o.current);
        try {
            NORVA_RAISE(norva::ExprJump, 1);
        } catch (const norva::DpJump &) {
            FAIL() << "record-file trap caught a formula jump";
        }
    } catch (const norva::ExprJump &j) {
        outer_caught = j.jmpcode == 1;
    }
    EXPECT_TRUE(outer_caught);
    // No handler called restore() here. Unwinding destroyed the trap, and its destructor reset the
    // depth.
    EXPECT_EQ(o.depth, 0);
}

TEST(Trap, RunCatchesOnlyItsOwnLayersJump)
{
    /* Each row: what the body throws; whether the record-file trap's
    ** handler takes it. Everything it does not take reaches the caller. */
    struct Row {
        const char *what;
        // The lambdas in the rows capture nothing, so they convert to plain function pointers.
        void (*body)();
        bool taken;
    } rows[] = {
        {"own jump", [] { NORVA_RAISE(norva::DpJump, 2); }, true},
        {"formula jump", [] { NORVA_RAISE(norva::ExprJump, 1); }, false},
        {"deal jump", [] { NORVA_RAISE(norva::CmoJump, 6); }, false},
        {"other exception", [] { throw 42; }, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        Owner o;
        bool taken = false, passed = false;
        try {
            norva::Trap<norva::DpJump> t(&o.depth, &o.current);
            // run() calls the body and returns its result. On a DpJump it restores the owner,
            // calls the handler and returns the handler's value; other exceptions pass through.
            int got = t.run(
                [&] {
                    EXPECT_EQ(o.depth, 1);
                    r.body();
                    return 0;
                },
                [&](const norva::DpJump &j) {
                    taken = true;
                    EXPECT_EQ(o.depth, 0); /* restored before the handler */
                    return j.jmpcode;
                });
            // Reached only in the first row, where the handler returns jump code 2. In the other
            // rows the exception leaves run() and skips this check.
            EXPECT_EQ(got, 2);
        } catch (...) {
            passed = true;
        }
        EXPECT_EQ(taken, r.taken);
        EXPECT_EQ(passed, !r.taken);
        EXPECT_EQ(o.depth, 0);
        EXPECT_EQ(o.current, nullptr);
    }
    static_assert(norva::is_jump<norva::DpJump>::value && !norva::is_jump<int>::value);
}

TEST(Trap, CallbackFrameZeroesDepth)
{
    int depth = 3;
    {
        // The frame keeps the old depth, 3, and puts it back when the scope ends.
        norva::CallbackFrame f(&depth);
        EXPECT_EQ(depth, 0);
    }
    EXPECT_EQ(depth, 3);
}

} // namespace
