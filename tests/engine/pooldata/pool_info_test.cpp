// Agency pool conventions: delays and spreads, the snapped terms and their
// status, the rounding bounds of each rule, balloons, payment plans, the
// GNMA ARM defaults, the final check from WAM and age, the FHLMC ARM
// defaults and the zip-code states. Expected values are worked by hand from
// the conventions.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "engine/calc/cmbs.h"
#include "engine/pooldata/pool_conn.h"

namespace {

// Ties a connection to a scope, so it is released even when a fatal assertion leaves the test
// early. Keep it a plain local: a copy would hand the same pointer to pool_fini_conn a second
// time.
struct Conn {
    MPL *m = pool_init_conn(nullptr);
    ~Conn() { pool_fini_conn(&m); }
};

// One request and its answer. want_term and want_balloon are read back from the block, while
// want_status is the return value: 0 for a sure term, 1 for a DEFAULT one, -1 where the term given
// does not fit the rule. FNMA A1 with 240 still gets 360, but with status -1.
struct Row {
    int agency;
    const char *type, *pool;
    int arm, term;
    double coupon;
    int want_term, want_status, want_balloon;
};

// No WAM is reported (curwam 0, as-of month after issue), so the final
// check leaves the rule's term.
const Row rows[] = {
    // SNAP(360, 120): 240 < term < 367 is sure.
    {1, "A1", "123456", 0, 241, 7, 360, 0, 0},
    {1, "A1", "123456", 0, 240, 7, 360, -1, 0},
    {1, "A1", "123456", 0, 366, 7, 360, 0, 0},
    {1, "A1", "123456", 0, 367, 7, 360, -1, 0},
    // SNAP(84, 60): 24 < term < 91.
    {1, "CS", "123456", 0, 25, 7, 84, 0, 0},
    {1, "CS", "123456", 0, 24, 7, 84, -1, 0},
    {1, "CS", "123456", 0, 91, 7, 84, -1, 0},
    // A3: below 362 to 360, else 480.
    {1, "A3", "123456", 0, 361, 7, 360, 0, 0},
    {1, "A3", "123456", 0, 362, 7, 480, 0, 0},
    // BUCKET at and beside 123, 183, 243, 303, 363 (CK is at position 139).
    {1, "CK", "123456", 0, 122, 7, 120, 0, 0},
    {1, "CK", "123456", 0, 123, 7, 180, 0, 0},
    {1, "CA", "123456", 0, 182, 7, 180, 0, 0},
    {1, "CA", "123456", 0, 183, 7, 240, 0, 0},
    {1, "CA", "123456", 0, 242, 7, 240, 0, 0},
    {1, "CA", "123456", 0, 243, 7, 300, 0, 0},
    {1, "CA", "123456", 0, 302, 7, 300, 0, 0},
    {1, "CA", "123456", 0, 303, 7, 360, 0, 0},
    {1, "CA", "123456", 0, 362, 7, 360, 0, 0},
    {1, "CA", "123456", 0, 363, 7, 480, 0, 0},
    // BUCKET2 has no 300.
    {1, "JM", "123456", 0, 242, 7, 240, 0, 0},
    {1, "JM", "123456", 0, 243, 7, 360, 0, 0},
    {1, "JM", "123456", 0, 362, 7, 360, 0, 0},
    {1, "JM", "123456", 0, 363, 7, 480, 0, 0},
    // DEFAULT at and beside 182, 242, 361; status 1. CZ is at position 140,
    // past the last type with its own rule; an absent type is unknown.
    {1, "A2", "123456", 0, 181, 7, 180, 1, 0},
    {1, "A2", "123456", 0, 182, 7, 240, 1, 0},
    {1, "A2", "123456", 0, 241, 7, 240, 1, 0},
    {1, "A2", "123456", 0, 242, 7, 360, 1, 0},
    {1, "A2", "123456", 0, 361, 7, 360, 1, 0},
    {1, "A2", "123456", 0, 362, 7, 480, 1, 0},
    {1, "CZ", "123456", 0, 100, 7, 180, 1, 0},
    {1, "QQ", "123456", 0, 300, 7, 360, 1, 0},
    // CL outside the 20-year list: SNAP(360, 120).
    {1, "CL", "123456", 0, 348, 7, 360, 0, 0},
    // Balloons; a balloon makes a snap sure.
    {1, "RX", "123456", 0, 60, 7, 360, 0, 60},
    {1, "RX", "123456", 0, 61, 7, 360, 0, 84},
    {1, "CX", "123456", 0, 100, 7, 360, 0, 84},
    {1, "YX", "123456", 0, 84, 7, 360, 0, 84},
    {1, "YX", "123456", 0, 120, 7, 360, 0, 120},
    {1, "YX", "123456", 0, 241, 7, 360, 0, 180},
    {1, "MY", "073224", 0, 300, 7, 300, 0, 300},
    {1, "MY", "385855", 0, 80, 7, 180, 0, 84},
    {1, "MY", "123456", 0, 100, 7, 360, 0, 100},
    {1, "HX", "123456", 0, 70, 7, 360, 0, 70},
    {1, "MD", "123456", 0, 333, 7, 333, 0, 0},
    // FHLMC by type, pool number and first letters.
    {2, "85", "855999", 0, 300, 7, 180, 0, 0},
    {2, "85", "857000", 0, 100, 7, 360, 0, 0},
    {2, "85", "858000", 0, 200, 7, 360, 0, 0},
    {2, "88", "882500", 0, 100, 7, 360, 0, 0},
    {2, "88", "883500", 0, 300, 7, 180, 0, 0},
    {2, "88", "886000", 0, 100, 7, 180, 0, 0},
    {2, "22", "221234", 0, 100, 7, 360, 0, 180},
    {2, "24", "241234", 0, 100, 7, 180, -1, 60},
    {2, "01", "011234", 0, 100, 7, 180, 1, 0},
    {2, "34", "341234", 1, 200, 7, 360, -1, 0},
    {2, "34", "341234", 1, 250, 7, 360, 0, 0},
    {2, "42", "421234", 1, 400, 7, 480, 0, 0},
    {2, "20", "201234", 1, 300, 7, 360, 0, 0},
    {2, "20", "G41234", 0, 100, 7, 360, 0, 84},
    {2, "20", "F51234", 0, 100, 7, 100, -1, 0},
    {2, "20", "O91234", 0, 100, 7, 100, 0, 0},
    {2, "20", "E11234", 0, 120, 7, 120, 0, 0},
    {2, "20", "E11234", 0, 121, 7, 180, 0, 0},
    {2, "20", "Z11234", 0, 100, 7, 100, -1, 0},
    // GNMA.
    {0, "CL", "123456", 0, 13, 7, 24, 0, 0},
    {0, "CL", "123456", 0, 61, 7, 61, 0, 0},
    {0, "PL", "123456", 0, 480, 7, 480, 0, 0},
    {0, "PL", "123456", 0, 501, 7, 500, 0, 0},
    {0, "SF", "123456", 0, 241, 7, 360, 0, 0},
    {0, "SF", "123456", 0, 240, 7, 240, 0, 0},
    {0, "LM", "123456", 0, 240, 7, 240, -1, 0},
    {0, "AT", "123456", 0, 240, 7, 240, -1, 0},
    {7, "JP", "123456", 0, 180, 7, 180, 0, 0},
};

// The cast narrows to 16 bits, so a term has to fit int16_t; the largest used here is 501. The
// caller owns the block and passes pool_info a bare pointer.
std::unique_ptr<MB> block(int term, double coupon)
{
    auto mb = std::make_unique<MB>();
    mb->mb_orig_term = (int16_t)term;
    mb->mb_net_coupon = coupon;
    return mb;
}

// Fills the connection for one lookup. Fields not listed here, such as mpl_curwala, mpl_origwam
// and mpl_origwala, keep what an earlier case put there, so a test that depends on them must set
// them after this call.
void request(MPL *m, int agency, const char *type, const char *pool, int arm)
{
    m->mpl_agency = agency;
    snprintf(m->mpl_pooltype, sizeof m->mpl_pooltype, "%s", type);
    // The index is looked up from the same agency and type that were just stored. Changing either
    // one later without a new lookup would leave the two out of step.
    m->mpl_pooltype_idx = pool_type_index(agency, type);
    m->mpl_poolid = pool;
    m->mpl_arm_access = arm;
    m->mpl_source = 3;
    m->mpl_issue_mo = 1000;
    // Twelve months after the issue month, so the pool is not at issue and the original WAM and
    // WALA do not come into play. FinalCheckFromWamAndAge moves this month back to the issue month
    // to bring them in.
    m->mpl_asof_mon = 1012;
    m->mpl_curwam = 0;
}

TEST(PoolInfo, TermsByAgencyAndType)
{
    Conn c;
    for (const Row &r : rows) {
        SCOPED_TRACE(std::to_string(r.agency) + " " + r.type + " " + r.pool + " term " + std::to_string(r.term));
        request(c.m, r.agency, r.type, r.pool, r.arm);
        // pool_info writes its result over mb_orig_term, so each row needs a new block. With a
        // shared one, the 360 from the first row would become the input of the second.
        auto mb = block(r.term, r.coupon);
        EXPECT_EQ(pool_info(c.m, mb.get()), r.want_status);
        EXPECT_EQ(mb->mb_orig_term, r.want_term);
        EXPECT_EQ(mb->mb_balloon_age, r.want_balloon);
    }
}

TEST(PoolInfo, DelaysSpreadsPlansAndArmDefaults)
{
    Conn c;
    const struct {
        int agency, delay;
        double spread;
    } agencies[] = {{1, 54, 2.5}, {2, 75, 2.5}, {0, 45, 0.5}, {7, 50, 1.5}};
    // The type is empty, so the delay and spread can come from the agency alone. Agencies 0 and 7
    // differ in both: 45 days and 0.5 against 50 days and 1.5.
    for (const auto &a : agencies) {
        request(c.m, a.agency, "", "123456", 0);
        auto mb = block(360, 7);
        pool_info(c.m, mb.get());
        EXPECT_EQ(mb->mb_delay_days, a.delay);
        EXPECT_EQ(mb->mb_serv_fee, a.spread);
    }
    request(c.m, 3, "", "123456", 0);
    auto other = block(360, 7);
    // An agency outside the table above is refused with -1, and its block ends with a delay of 0
    // rather than another agency's figure.
    EXPECT_EQ(pool_info(c.m, other.get()), -1);
    EXPECT_EQ(other->mb_delay_days, 0);

    // MH spreads by coupon.
    const struct {
        // The spread does not rise steadily with the coupon, so the rows sit close to the steps:
        // 16.75 still gives 3.25 and 16.751 gives 2.75. The expected spreads are exact binary
        // fractions, which lets EXPECT_EQ compare doubles.
        double coupon, spread;
    } mh[] = {{7.0, 2.0}, {5.999, 3.5}, {7.999, 3.5}, {8.749, 3.25}, {9.0, 2.5}, {9.249, 2.75},
              {16.75, 3.25}, {16.751, 2.75}};
    for (const auto &r : mh) {
        SCOPED_TRACE(r.coupon);
        request(c.m, 0, "MH", "123456", 0);
        auto mb = block(200, r.coupon);
        EXPECT_EQ(pool_info(c.m, mb.get()), 0);
        EXPECT_EQ(mb->mb_orig_term, 240);
        EXPECT_EQ(mb->mb_serv_fee, r.spread);
    }

    // Graduated payments: coupon 8 less the plan rate.
    request(c.m, 1, "C4", "123456", 0);
    // The plan turns the 8.0 coupon into a starting coupon of 8.0 - 4.0 = 4.0, and the type's own
    // rule raises the term from 200 to 360.
    auto c4 = block(200, 8.0);
    EXPECT_EQ(pool_info(c.m, c4.get()), 0);
    EXPECT_EQ(c4->mb_orig_term, 360);
    EXPECT_EQ(c4->mb_gpm_type, 3);
    EXPECT_EQ(c4->mb_gpm_rate, 4.0);
    EXPECT_EQ(c4->mb_gpm_nper, 12);
    EXPECT_EQ(c4->mb_gpm_coupon, 4.0);
    request(c.m, 2, "73", "731234", 0);
    // Same subtraction under another plan type: 8.5 - 4.0 = 4.5. The term of 180 is kept here.
    auto f73 = block(180, 8.5);
    EXPECT_EQ(pool_info(c.m, f73.get()), 0);
    EXPECT_EQ(f73->mb_orig_term, 180);
    EXPECT_EQ(f73->mb_gpm_type, 2);
    EXPECT_EQ(f73->mb_gpm_coupon, 4.5);

    // GNMA II AR at coupon 6.5.
    request(c.m, 7, "AR", "123456", 0);
    // With a coupon of 6.5, the life cap of 11.5 is an absolute rate 5 points above the coupon,
    // not a distance from it.
    auto ar = block(360, 6.5);
    EXPECT_EQ(pool_info(c.m, ar.get()), 0);
    EXPECT_EQ(ar->mb_arm_life_cap, 11.5);
    EXPECT_EQ(ar->mb_arm_margin, 1.5);
    EXPECT_EQ(ar->mb_arm_per_cap, 1.0);
    EXPECT_EQ(ar->mb_arm_reset_freq, 12);
    EXPECT_EQ(ar->mb_pay_reset_freq, 12);

    // Actual/360 types set both day counts.
    c.m->mpl_daycount = c.m->mpl_serv_daycount = 0;
    request(c.m, 1, "HL", "123456", 0);
    auto hl = block(360, 7);
    pool_info(c.m, hl.get());
    EXPECT_EQ(c.m->mpl_daycount, 1);
    EXPECT_EQ(c.m->mpl_serv_daycount, 1);
}

TEST(PoolInfo, FinalCheckFromWamAndAge)
{
    Conn c;
    // WAM 300 reported 12 months after issue with WALA 70: 288 + 70 = 358
    // exceeds the bucketed 300 and rounds to 360.
    request(c.m, 1, "CA", "123456", 0);
    c.m->mpl_curwam = 300;
    c.m->mpl_curwala = 70;
    // A term of 300 stays 300 under the CA rule, so the 360 expected below can come only from the
    // WAM and age check.
    auto mb = block(300, 7);
    EXPECT_EQ(pool_info(c.m, mb.get()), 0);
    EXPECT_EQ(mb->mb_orig_term, 360);

    // At issue without a reported WAM: the original WAM and WALA. The
    // rounding bounds differ from BUCKET's by one.
    const struct {
        // sum is the original WAM plus WALA. 123 still rounds down to 120 here, while a term of
        // 123 under the CA rule already gives 180.
        int sum, term;
    } bounds[] = {{123, 120}, {124, 180}, {183, 180}, {184, 240}, {243, 240},
                  {244, 300}, {303, 300}, {304, 360}, {363, 360}, {364, 480}};
    for (const auto &b : bounds) {
        SCOPED_TRACE(b.sum);
        request(c.m, 1, "CA", "123456", 0);
        // With the as-of month equal to the issue month and mpl_curwam 0 from request, the check
        // turns to the original figures. mpl_curwala still holds 70 from above; if it were used,
        // the first row would see 122 + 70 = 192 and end at 240 instead of 120.
        c.m->mpl_asof_mon = c.m->mpl_issue_mo;
        c.m->mpl_origwam = b.sum - 1;
        c.m->mpl_origwala = 1;
        // The CA rule alone turns 100 into 120, the lowest step, so every larger term in the table
        // has to come from the check.
        auto t = block(100, 7);
        EXPECT_EQ(pool_info(c.m, t.get()), 0);
        EXPECT_EQ(t->mb_orig_term, b.term);
    }

    // Age 0 counts for FNMA and FHLMC only; a balloon stops the check.
    const struct {
        // All three cases have 400 + 0 = 400 months, which rounds to 480. FNMA A1 takes it, GNMA
        // BD stays at 360 because age 0 does not count there, and CX stays at 360 because it is a
        // balloon.
        int agency;
        const char *type;
        int term;
    } age0[] = {{1, "A1", 480}, {0, "BD", 360}, {1, "CX", 360}};
    for (const auto &a : age0) {
        SCOPED_TRACE(a.type);
        request(c.m, a.agency, a.type, "123456", 0);
        c.m->mpl_asof_mon = c.m->mpl_issue_mo;
        c.m->mpl_origwam = 400;
        c.m->mpl_origwala = 0;
        auto t = block(360, 7);
        pool_info(c.m, t.get());
        EXPECT_EQ(t->mb_orig_term, a.term);
    }
}

TEST(PoolInfo, FhlmcArmDefaults)
{
    Conn c;
    // Hides the file's other Row inside this test.
    struct Row {
        const char *type, *pool;
        int resetper, round, index;
    };
    // The type alone does not settle the terms. Within type 60, pool 604234 has rounding 1 and
    // 605234 has 0; within type 97, pool 971234 has a reset period of 6 and 972234 has 0.
    const Row arm_rows[] = {
        {"61", "611234", 12, 0, 5}, {"60", "604234", 12, 1, 5}, {"60", "605234", 12, 0, 5},
        {"40", "403234", 12, 0, 5}, {"97", "971234", 6, 0, 8888}, {"97", "972234", 0, 0, 8888},
        {"76", "765234", 0, 0, 6}, {"30", "301234", 0, 1, 8888},
    };
    for (const Row &r : arm_rows) {
        SCOPED_TRACE(std::string(r.type) + " " + r.pool);
        request(c.m, 2, r.type, r.pool, 0);
        MPL_ARM a{};
        // A value preset to show what the call writes. An expected index of 8888 means the field
        // was left alone, while mplarm_convertable has to change to 0 in every row.
        a.mplarm_index = 8888;
        a.mplarm_convertable = 8888;
        EXPECT_EQ(pool_info_arm_fhl(&a, c.m), 0);
        EXPECT_EQ(a.mplarm_resetper, r.resetper);
        EXPECT_EQ(a.mplarm_roundingmeth, r.round);
        EXPECT_EQ(a.mplarm_index, r.index);
        EXPECT_EQ(a.mplarm_convertable, 0);
    }
}

TEST(PoolInfo, TypeListsAndZipStates)
{
    EXPECT_EQ(pool_type_index(1, "A1"), 0);
    EXPECT_EQ(pool_type_index(1, "YX"), 84);
    // An index has meaning only together with its agency: ZZ gives 162 for FNMA and -1 for GNMA
    // below. Code that uses the index must be ready for the negative value.
    EXPECT_EQ(pool_type_index(1, "ZZ"), 162);
    EXPECT_EQ(pool_type_index(2, "07"), 7);
    EXPECT_EQ(pool_type_index(2, "2B"), 125);
    EXPECT_EQ(pool_type_index(7, "FL"), 37);
    EXPECT_EQ(pool_type_index(0, "ZZ"), -1);
    EXPECT_TRUE(pool_is_arm_type(2, "1R"));
    EXPECT_FALSE(pool_is_arm_type(1, "CL"));

    // Text that is not a five-digit number gives a null pointer, whereas the numbers 00399 and
    // 20100 give the string XX. Callers have to tell these two answers apart.
    const struct {
        const char *zip, *state;
    } zips[] = {{"00399", "XX"}, {"00501", "NY"}, {"09001", "YY"}, {"96912", "GU"}, {"99950", "AK"},
                {"20000", "DC"}, {"20100", "XX"}, {"A1234", nullptr}, {"12", nullptr}};
    for (const auto &z : zips) {
        SCOPED_TRACE(z.zip);
        const char *s = zipcode_to_state(z.zip);
        // EXPECT_STREQ counts a null pointer as different from any string, so an unexpected null
        // fails the row instead of crashing the test.
        if (z.state)
            EXPECT_STREQ(s, z.state);
        else
            EXPECT_EQ(s, nullptr);
    }
}

} // namespace
