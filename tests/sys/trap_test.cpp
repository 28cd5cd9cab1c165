// The jump-and-trap mechanism: nesting, restore on a jump, the normal-exit
// check, and that each layer's traps catch only their own jumps.
#include <gtest/gtest.h>

#include <string>

#include "sys/trap.h"

namespace {

struct Owner {
    int depth = 0;
    void *current = nullptr;
};

std::string gReported;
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
                inner.restore();
                EXPECT_EQ(o.depth, 1);
                EXPECT_EQ(o.current, &outer);
                throw;
            }
        } catch (const norva::CmoJump &j) {
            outer.restore();
            code = j.jmpcode;
        }
    }
    EXPECT_EQ(code, 2);
    EXPECT_EQ(o.depth, 0);
    EXPECT_EQ(o.current, nullptr);
}

TEST(Trap, NormalExitCheckReportsMismatch)
{
    Owner o;
    gReported.clear();
    {
        norva::Trap<norva::CmoJump> t(&o.depth, &o.current);
        EXPECT_EQ(t.end(record_report, nullptr), 0);
    }
    EXPECT_EQ(gReported, "");
    {
        norva::Trap<norva::CmoJump> t(&o.depth, &o.current);
        int stray;
        o.current = &stray; /* a trap left set below this one */
        EXPECT_EQ(t.end(record_report, nullptr), 1);
    }
    EXPECT_EQ(gReported, "RIDEROZ_JMPBUFF: mismatch start/end");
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
    EXPECT_EQ(o.depth, 0);
}

TEST(Trap, CallbackFrameZeroesDepth)
{
    int depth = 3;
    {
        norva::CallbackFrame f(&depth);
        EXPECT_EQ(depth, 0);
    }
    EXPECT_EQ(depth, 3);
}

} // namespace
