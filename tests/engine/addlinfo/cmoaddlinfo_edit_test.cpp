// The host's edits of a loaded deal on the thin deal TEST1 opened through
// the interface: the refusals of the pool split, added group and entity,
// holdback and added cash requests in their order, and the records the
// deal keeps.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "engine/addlinfo/cmoaddlinfo.h"
#include "engine/cfrun/cmoi_holdback.h"
#include "engine/collat/cmocollat.h"
#include "engine/collat/loanterms/cmoloanterm.h"
#include "engine/collat/loanterms/cmopiserv.h"
#include "engine/lang/cmopars.h"
#include "engine/records/tranches/cmotranche.h"
#include "engine/workers/cmoisubs_split.h"
#include "support/addl_block.h"
#include "support/fixture_run.h"
#include "support/thin_open.h"

namespace {

using testsupport::ThinDealOpen;

// Works for each deal holder in these tests, since it needs no more than a member h. The block
// belongs to the handle and is used again by the next request, so answers must be read or copied
// before asking again.
template <class D> QELM_ADDL_INFO &block(D &d) { return *d.h->qelm_addl_infop; }

// A null message reads as "(none)", because building a std::string from a null pointer is
// undefined.
template <class D> std::string errmsg(D &d) { return block(d).retval_errmsg ? block(d).retval_errmsg : "(none)"; }

// Comparisons such as x < 0 or x > 1 are false for a NaN, so a range check written that way would
// let it through. The rows that pass this value show that the requests refuse it.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

/* TEST1 opened with room for two added groups. */
struct ThinWithRoom {
    // The options block must exist before the handle, because qelm_deal opens the deal with it.
    // The destructor goes the other way round.
    QELMMISC *misc = nullptr;
    QELM *h = nullptr;
    ThinWithRoom()
    {
        // Both directories go into one string with a space between them, the base files' directory
        // first and the update files' second.
        const std::string dirs = std::string(TEST_DATA_DIR) + "/thin/cdi " + TEST_DATA_DIR + "/thin/cdu";
        qelm_init();
        misc = qelm_setup_qelmmiscp(nullptr, QELMMISC_SETUP_MINIMAL);
        // The room has to be set before qelm_deal is called with this block.
        if (misc) misc->qelmmisc_alteruse.altu_max_n_addl_groups = 2;
        if (misc) h = qelm_deal(misc, dirs.c_str(), "TEST1", 1, 20200630, 0, 0, nullptr, nullptr);
        // With this set, a refused request comes back to the caller as a return value of 1, which
        // the expectations then compare.
        if (h) h->qelm_return_if_error = 1;
    }
    // Frees in the reverse order of the constructor: the deal, the options block, then the
    // library. The constructor may have stopped with either pointer null, and a failed ASSERT in a
    // test still runs this, so both are checked first.
    ~ThinWithRoom()
    {
        if (h) qelm_free(&h);
        // qelm_free_struct takes the address of a void pointer, so the block is handed over
        // through a local of that type.
        void *block = misc;
        if (block) qelm_free_struct(nullptr, 0, &block);
        qelm_finalize();
    }
    // A copy would hold the same two pointers, and the second destructor would free them again and
    // call qelm_finalize a second time. Copying is therefore ruled out.
    ThinWithRoom(const ThinWithRoom &) = delete;
    ThinWithRoom &operator=(const ThinWithRoom &) = delete;
};

/* The inputs of one request; the rest of the block made fresh. */
struct In {
    // The order of these members is part of how the tests are written, since the rows fill them by
    // position. {0, 2, halves, nullptr, 0, 0, pip} means sub-selector 0, count 2, the fractions,
    // no name, no date, 0.0 and the pool. A member added in the middle would shift the values
    // after it.
    int addl_info_no = 0;
    int inpval_int = 0;
    void *inpval_ptr = nullptr;
    const char *inpval_str = nullptr;
    long inpval_date = 0;
    double inpval_dbl = 0;
    void *inpval_pip = nullptr;
};

// Sends one request. The block is made fresh first, so neither an input nor an answer of the
// request before can leak into this one, and the inputs are then copied in. The result is the
// interface's own return value, 0 for accepted and 1 for refused in these tests.
template <class D> int ask(D &d, int code, const In &in)
{
    QELM_ADDL_INFO &b = block(d);
    testsupport::fresh_addl_block(b);
    b.inpval_int = in.inpval_int;
    b.inpval_ptr = in.inpval_ptr;
    // The block's field is a plain char pointer while the tests pass literals, so const is cast
    // away here. Writing through it would be undefined.
    b.inpval_str = const_cast<char *>(in.inpval_str);
    b.inpval_date = in.inpval_date;
    b.inpval_dbl = in.inpval_dbl;
    b.inpval_pip = in.inpval_pip;
    return qelm_addl_info(d.h, code, in.addl_info_no);
}

// One request that must fail and the message it must fail with. The message is a bare pointer, so
// a text put together at run time has to live in a named string for as long as the rows are used.
struct Refusal {
    const char *what;
    In in;
    const char *message; /* the whole message, or its start when prefix */
    bool prefix = false;
};

// Sends the rows one after another to the same deal and goes on after a mismatch, with the row's
// label in the trace. As the deal is shared, a row accepted by mistake could change what the later
// rows meet.
void expect_refusals(ThinDealOpen &d, int code, const Refusal *rows, size_t n)
{
    for (size_t i = 0; i < n; i++) {
        const Refusal &r = rows[i];
        SCOPED_TRACE(r.what);
        EXPECT_EQ(ask(d, code, r.in), 1);
        // rfind with position 0 can match at the start alone, so a result of 0 means "begins
        // with". It serves messages that carry more text after the part of interest, such as the
        // one for a group not found.
        if (r.prefix) {
            EXPECT_EQ(errmsg(d).rfind(r.message, 0), 0u) << errmsg(d);
        } else {
            EXPECT_EQ(errmsg(d), r.message);
        }
    }
}

} // namespace

// Several rows break more than one rule, and the message shows which check comes first. {0.5, 1.1}
// adds up to 1.6 and yet entry 1 is named, so the range check precedes the sum. {-0.1, 1.1} adds
// up to 1.0 with both entries out of range, and entry 0 is named.
TEST(AddlInfoEdit, PoolSplitRefusalsInOrder)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    // This is the head of the deal's pool list, POOL1. The requests take the pool itself through
    // inpval_pip and not a number.
    POOL_INFO *pip = d.h->qelm_cmop->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    double halves[] = {0.5, 0.5};
    double over[] = {0.5, 1.1};
    double negative[] = {-0.1, 1.1};
    double nan_first[] = {kNaN, 1.0};
    double nan_sum[] = {0.5, kNaN};
    // The sum is 0.9999999, short by 1e-7. That is outside the tolerance, whereas close_sum
    // further down is short by 1e-11 and passes.
    double short_sum[] = {0.5, 0.4999999};
    const Refusal rows[] = {
        {"no pool", {0, 2, halves}, " requires qelm_addl_infop->inpval_pip != NULL (161)"},
        {"sub-selector 2", {2, 0, nullptr, nullptr, 0, 0, pip}, "addl_info_no must be 0, 1"},
        {"no fractions", {0, 2, nullptr, nullptr, 0, 0, pip}, "bad inpval_ptr"},
        {"negative count", {0, -2, halves, nullptr, 0, 0, pip}, "inpval_ptr[0 - -2] values do not add up to 1.0"},
        {"fraction above 1", {0, 2, over, nullptr, 0, 0, pip}, "bad inpval_ptr[1] value"},
        {"first bad fraction named", {0, 2, negative, nullptr, 0, 0, pip}, "bad inpval_ptr[0] value"},
        {"NaN fraction", {0, 2, nan_first, nullptr, 0, 0, pip}, "bad inpval_ptr[0] value"},
        {"NaN second fraction", {0, 2, nan_sum, nullptr, 0, 0, pip}, "bad inpval_ptr[1] value"},
        {"sum short by 1e-7", {0, 2, short_sum, nullptr, 0, 0, pip}, "inpval_ptr[0 - 2] values do not add up to 1.0"},
        {"undo with a count", {1, 3, halves, nullptr, 0, 0, pip}, "inpval_int must be 0"},
        {"undo with fractions", {1, 0, halves, nullptr, 0, 0, pip}, "inpval_ptr must be NULL"},
    };
    expect_refusals(d, QELMADDLINFO_PIP_SPLIT, rows, std::size(rows));

    /* Sound fractions are accepted: a sum within 1e-10 of 1, and a
    ** fraction of 0. Each split is undone before the next. */
    double close_sum[] = {0.5, 0.49999999999};
    // An entry of exactly 0 or exactly 1 is inside the permitted range, so both ends are tried in
    // one split.
    double whole[] = {0.0, 1.0};
    struct Accepted {
        const char *what;
        double *fracs;
    } accepted[] = {{"sum within 1e-10", close_sum}, {"0 and 1", whole}};
    for (const Accepted &a : accepted) {
        SCOPED_TRACE(a.what);
        // Two answers have to be looked at. The return value covers the checks on the inputs,
        // while a refusal by the worker comes back as 0 with its reason in retval_str, so a split
        // that was really made needs 0 and a null text.
        EXPECT_EQ(ask(d, QELMADDLINFO_PIP_SPLIT, {0, 2, a.fracs, nullptr, 0, 0, pip}), 0) << errmsg(d);
        EXPECT_EQ(block(d).retval_str, nullptr);
        // The undo takes sub-selector 1 with count 0 and no fractions, as the refusals above
        // require. Without it the second round would meet an anchor that is already emptied.
        EXPECT_EQ(ask(d, QELMADDLINFO_PIP_SPLIT, {1, 0, nullptr, nullptr, 0, 0, pip}), 0) << errmsg(d);
        EXPECT_EQ(block(d).retval_str, nullptr);
    }
}

namespace {

/* Asks whether the pool can be split (n 0): the worker's refusal text, or
** "" when it can. */
std::string split_answer(ThinDealOpen &d, POOL_INFO *pip)
{
    // The defaults already form the question: sub-selector 0, count 0 and no fractions. The same
    // null pointer with a count of 2 is refused as a bad inpval_ptr.
    In in;
    in.inpval_pip = pip;
    // A pool that cannot be split is still a request answered well, hence 0 here. The text is
    // copied into the returned string before another request can clear the block.
    EXPECT_EQ(ask(d, QELMADDLINFO_PIP_SPLIT, in), 0) << errmsg(d);
    const char *s = block(d).retval_str;
    return s ? s : "";
}

// Asks for the split of this pool to be undone and gives the worker's refusal text, or an empty
// string on success. Unlike split_answer it changes the pool list when it succeeds, so where a
// test calls it matters.
std::string undo_answer(ThinDealOpen &d, POOL_INFO *pip)
{
    In in;
    in.addl_info_no = 1;
    in.inpval_pip = pip;
    EXPECT_EQ(ask(d, QELMADDLINFO_PIP_SPLIT, in), 0) << errmsg(d);
    const char *s = block(d).retval_str;
    return s ? s : "";
}

} // namespace

// Changes the loaded records directly, because the thin deal has one plain pool that meets none of
// these refusals by itself. Whatever is changed must be put back before the next question, or a
// later answer could have two causes.
TEST(AddlInfoEdit, PoolSplitQuestionGivesTheWorkersRefusals)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    POOL_INFO *pip = cmop->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    // The starting point: the untouched pool can be split, so a refusal further down comes from
    // the change made for it.
    EXPECT_EQ(split_answer(d, pip), "");

    /* Each row changes one thing of POOL1 and puts it back. */
    const double origbal = pip->pi_origbal, factor = pip->pi_factors[0];
    const unsigned char category = pip->pi_category;
    const int cftype = pip->pi_cftype;
    const unsigned char serv_daycount = pip->pi_serv_daycount_method;
    struct Row {
        const char *what;
        // A plain function pointer is enough, since the lambdas capture nothing and convert to it.
        void (*change)(POOL_INFO *);
        const char *text;
    } rows[] = {
        {"category 8", [](POOL_INFO *p) { p->pi_category = 8; }, "SWAP asset not supported"},
        {"category 9", [](POOL_INFO *p) { p->pi_category = 9; }, "CASH asset not supported"},
        {"cash flow type 35", [](POOL_INFO *p) { p->pi_cftype = 35; }, "master trust asset not supported"},
        {"cash flow type 33", [](POOL_INFO *p) { p->pi_cftype = 33; }, "bond asset not supported"},
        {"factor 0", [](POOL_INFO *p) { p->pi_factors[0] = 0.0; }, "asset has zero balance"},
        {"servicing fee by a per-period day count", [](POOL_INFO *p) { p->pi_serv_daycount_method = DAYCOUNT_VECTOR; },
         "asset with servfee DAYCOUNT_VECTOR not supported"},
        {"origbal 0.5", [](POOL_INFO *p) { p->pi_origbal = 0.5; }, "asset with origbal less than 1."},
        /* origbal 0: the factor is the balance, 1.0 here, so the origbal check refuses it. */
        {"origbal 0", [](POOL_INFO *p) { p->pi_origbal = 0.0; }, "asset with origbal less than 1."},
        /* The SWAP check comes before the balance checks. */
        {"swap with no balance", [](POOL_INFO *p) { p->pi_category = 8; p->pi_factors[0] = 0.0; },
         "SWAP asset not supported"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        r.change(pip);
        // This is an EXPECT and not an ASSERT on purpose of the loop: a fatal failure would leave
        // the test with the pool still changed and skip the rows that follow.
        EXPECT_EQ(split_answer(d, pip), r.text);
        // The five saved fields go back after each row, whichever of them the row touched. A row
        // that changes a further field needs it saved above and restored here too.
        pip->pi_origbal = origbal;
        pip->pi_factors[0] = factor;
        pip->pi_category = category;
        pip->pi_cftype = cftype;
        pip->pi_serv_daycount_method = serv_daycount;
    }
    // An empty answer shows that the rows have left nothing behind before the next part starts.
    EXPECT_EQ(split_answer(d, pip), "");

    /* An interest schedule is refused; so is a pay-in-kind record, which
    ** the interest schedule's check comes before. */
    double int_sched[2] = {0.0, 1.0};
    // amort and pik are locals declared after d, so they are gone by the time d's destructor
    // releases the deal. The pool may point at them for the length of these checks and no longer.
    AMORT_INFO amort{};
    amort.amort_int_sched_n = 1;
    amort.amort_int_sched = int_sched;
    PI_PIK pik{};
    CMO_PISERV_INFO *sp = cm_pip_servp(cmop, pip);
    // The pool's own pointers are kept, null or not, so that they can be put back unchanged.
    AMORT_INFO *own_amort = sp->cmpiserv_amortinfop;
    PI_PIK *own_pik = sp->cmpiserv_pikp;
    sp->cmpiserv_amortinfop = &amort;
    sp->cmpiserv_pikp = &pik;
    // With both records in place the schedule is named. Once the schedule is taken out, the same
    // pool is refused for the pay-in-kind record, which proves the order of the two checks.
    EXPECT_EQ(split_answer(d, pip), "asset with interest schedule not supported");
    sp->cmpiserv_amortinfop = own_amort;
    EXPECT_EQ(split_answer(d, pip), "asset with PIK feature not supported");
    sp->cmpiserv_pikp = own_pik;
    EXPECT_EQ(split_answer(d, pip), "");
    // The question asked so often above has made no split, so there is nothing to undo.
    EXPECT_EQ(undo_answer(d, pip), "asset was not split");
}

// The thin deal read with the portfolio string "CONFIRMED INFO_ONLY"
// (tests/data/splitinfo), opened with trading accuracy not required as
// such a deal must be: an information-only deal splits no loan, and says
// so before any check of the loan itself.
TEST(AddlInfoEdit, PoolSplitRefusedInAnInformationOnlyDeal)
{
    // The option is set by the callback on the options block, in the same way as ThinWithRoom sets
    // its own before opening.
    testsupport::FixtureDeal d("splitinfo", "TEST1", 1, 20200630, nullptr, nullptr,
                               [](QELMMISC *m) { m->qelmmisc_trading_accuracy_not_required = 1; });
    ASSERT_NE(d.h, nullptr);
    POOL_INFO *pip = d.c->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    In in;
    in.inpval_pip = pip;
    EXPECT_EQ(ask(d, QELMADDLINFO_PIP_SPLIT, in), 0) << errmsg(d);
    const char *s = block(d).retval_str;
    EXPECT_STREQ(s ? s : "", "info only deal not supported");
}

// Builds the split by hand rather than by a request, because a request gives both parts the pool's
// own factor. Different factors are needed to tell a balance-weighted average from a plain one,
// which would be 0.85 here.
TEST(AddlInfoEdit, PoolSplitPartsJoinedBackIntoTheAnchor)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    POOL_INFO *anchor = cmop->cmo_mpip;
    ASSERT_NE(anchor, nullptr);
    // The pool after the anchor, possibly null, is remembered. The parts are put in between, and
    // the undo must link the anchor to it again.
    POOL_INFO *rest = anchor->pi_nextp;
    const double origbal = anchor->pi_origbal, factor = anchor->pi_factors[0];

    /* A split anchor as a split leaves it (no balance, itself as anchor)
    ** and two parts after it, 0.3 and 0.7 of POOL1 with factors 0.9 and 0.8. */
    cm_pip_servp(cmop, anchor)->cmpiserv_split_anchorp = anchor;
    anchor->pi_origbal = 0.0;
    anchor->pi_factors[0] = 0.0;
    // With POOL1's 10,000,000 the parts get 3,000,000 and 7,000,000. The amounts 10 and 20 have no
    // tie to the balances and serve to show that they are added up.
    const double frac[2] = {0.3, 0.7}, part_factor[2] = {0.9, 0.8}, amt[2] = {10.0, 20.0};
    POOL_INFO *parts[2];
    POOL_INFO *prev = anchor;
    for (int i = 0; i < 2; i++) {
        POOL_INFO *p = cm_alloc_pip(cmop);
        p->pi_origbal = origbal * frac[i];
        p->pi_factors[0] = part_factor[i];
        CMO_PISERV_INFO *sp = cm_pip_servp(cmop, p);
        sp->cmpiserv_split_anchorp = anchor;
        sp->cmpiserv_split_frac = frac[i];
        sp->cmpiserv_split_amt = amt[i];
        // Inserts the part right after prev, and prev then moves on to it. Inserting after the
        // anchor both times would put the 0.7 part ahead of the 0.3 part.
        p->pi_nextp = prev->pi_nextp;
        prev->pi_nextp = p;
        prev = p;
        parts[i] = p;
    }

    /* The emptied anchor meets the balance check before the split check. */
    EXPECT_EQ(split_answer(d, anchor), "asset has zero balance");
    EXPECT_EQ(split_answer(d, parts[1]), "asset already split");
    EXPECT_EQ(undo_answer(d, parts[0]), "pip passed must be anchor pip");
    // The refused undo must not have touched the list. This one is fatal, since the join below
    // makes no sense on a broken chain.
    ASSERT_EQ(anchor->pi_nextp, parts[0]);

    // The undo takes the parts out of the list and rebuilds the anchor from them: 0.3 and 0.7 of
    // the balance give the whole again.
    EXPECT_EQ(undo_answer(d, anchor), "");
    EXPECT_EQ(anchor->pi_nextp, rest);
    EXPECT_DOUBLE_EQ(anchor->pi_origbal, origbal);
    /* Balance-weighted: 0.3 * 0.9 + 0.7 * 0.8 = 0.83. */
    EXPECT_NEAR(anchor->pi_factors[0], 0.83, 1e-12);
    // The parts' amounts are added into the anchor, 10 + 20 = 30.
    EXPECT_DOUBLE_EQ(anchor->pi_servp->cmpiserv_split_amt, 30.0);
    // The anchor mark is cleared as well. That is why a second undo is refused and the pool may be
    // split anew.
    EXPECT_EQ(anchor->pi_servp->cmpiserv_split_anchorp, nullptr);
    EXPECT_EQ(undo_answer(d, anchor), "asset was not split");
    EXPECT_EQ(split_answer(d, anchor), "");
    // The join leaves 0.83, computed from the made-up part factors, so the loaded factor is put
    // back by hand.
    anchor->pi_factors[0] = factor;
}

// Runs the whole cycle through requests: split, look at the parts, join, split again with an empty
// part, join, and last a split that fails midway. Each stage relies on the one before having left
// the pool as loaded.
TEST(AddlInfoEdit, PoolSplitMakesPartsFromThePoolLineAndJoinsThem)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    POOL_INFO *anchor = cmop->cmo_mpip;
    ASSERT_NE(anchor, nullptr);
    POOL_INFO *rest = anchor->pi_nextp;
    /* POOL1: 10,000,000 at factor 0.95, 6.0 gross, 0.5 servicing, 360
    ** months with 355 left in the update month. */
    const double origbal = anchor->pi_origbal, factor = anchor->pi_factors[0];
    // The balances expected below rest on these values of the test deal, so a changed data file
    // stops the test here and not at a puzzling later line.
    ASSERT_DOUBLE_EQ(origbal, 10000000.0);
    ASSERT_NEAR(factor, 0.95, 1e-12);
    // The pool's values are taken before the split, so the parts are compared with what was loaded
    // and not with an anchor the split may have altered.
    const double coupon = anchor->pi_coupon, servfee = anchor->pi_servfee;
    const int origterm = anchor->pi_origterm, remterm = anchor->pi_remterm;

    // Unequal fractions make the order visible: the first part must have 2,500,000 and the second
    // 7,500,000. Two halves would look the same either way round.
    double quarters[] = {0.25, 0.75};
    ASSERT_EQ(ask(d, QELMADDLINFO_PIP_SPLIT, {0, 2, quarters, nullptr, 0, 0, anchor}), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_str, nullptr);

    /* The anchor is emptied and names itself; the parts follow it in
    ** fraction order, then the rest of the list as it was. */
    EXPECT_EQ(anchor->pi_origbal, 0.0);
    EXPECT_EQ(anchor->pi_factors[0], 0.0);
    ASSERT_NE(anchor->pi_servp, nullptr);
    EXPECT_EQ(anchor->pi_servp->cmpiserv_split_anchorp, anchor);
    POOL_INFO *parts[2] = {anchor->pi_nextp, nullptr};
    ASSERT_NE(parts[0], nullptr);
    parts[1] = parts[0]->pi_nextp;
    ASSERT_NE(parts[1], nullptr);
    // The last part leads on to the pool that followed the anchor, so the split has made exactly
    // two parts and lost nothing of the list.
    EXPECT_EQ(parts[1]->pi_nextp, rest);
    for (int i = 0; i < 2; i++) {
        SCOPED_TRACE("part " + std::to_string(i));
        const POOL_INFO *p = parts[i];
        // The parts are read back from a pool line, so balances, factors and rates are compared
        // within a tolerance. The name, the terms and the group number have to match exactly.
        EXPECT_NEAR(p->pi_origbal, origbal * quarters[i], 1e-6);
        EXPECT_NEAR(p->pi_factors[0], factor, 1e-9);
        EXPECT_STREQ(p->pi_pnum, "POOL1");
        EXPECT_NEAR(p->pi_coupon, coupon, 1e-9);
        EXPECT_NEAR(p->pi_servfee, servfee, 1e-9);
        EXPECT_EQ(p->pi_origterm, origterm);
        EXPECT_EQ(p->pi_remterm, remterm);
        EXPECT_EQ(p->pi_groupno, anchor->pi_groupno);
        ASSERT_NE(p->pi_servp, nullptr);
        EXPECT_EQ(p->pi_servp->cmpiserv_split_anchorp, anchor);
        EXPECT_DOUBLE_EQ(p->pi_servp->cmpiserv_split_frac, quarters[i]);
    }

    /* Neither the anchor nor a part can be split again; a part is not
    ** joined. */
    EXPECT_EQ(split_answer(d, anchor), "asset has zero balance");
    // The same refusals as for the hand-made split, now with the marks the split itself has
    // written.
    EXPECT_EQ(split_answer(d, parts[0]), "asset already split");
    EXPECT_EQ(undo_answer(d, parts[1]), "pip passed must be anchor pip");

    EXPECT_EQ(undo_answer(d, anchor), "");
    EXPECT_EQ(anchor->pi_nextp, rest);
    // The balance comes from adding 2,500,000 and 7,500,000 and not from a saved copy, hence a
    // tolerance.
    EXPECT_NEAR(anchor->pi_origbal, origbal, 1e-6);
    EXPECT_NEAR(anchor->pi_factors[0], factor, 1e-9);
    EXPECT_EQ(anchor->pi_servp->cmpiserv_split_anchorp, nullptr);

    /* A fraction of 0: a part with no balance whose fraction field holds
    ** the stand-in for 0. */
    double none_first[] = {0.0, 1.0};
    // Also shows that a joined pool can be split again by a request.
    ASSERT_EQ(ask(d, QELMADDLINFO_PIP_SPLIT, {0, 2, none_first, nullptr, 0, 0, anchor}), 0) << errmsg(d);
    ASSERT_NE(anchor->pi_nextp, nullptr);
    const POOL_INFO *empty = anchor->pi_nextp;
    EXPECT_EQ(empty->pi_origbal, 0.0);
    EXPECT_EQ(empty->pi_factors[0], 0.0);
    EXPECT_DOUBLE_EQ(empty->pi_servp->cmpiserv_split_frac, 1.234567e-14);
    ASSERT_NE(empty->pi_nextp, nullptr);
    // The part after the empty one carries the whole 10,000,000, so the join can rebuild the full
    // balance from it.
    EXPECT_NEAR(empty->pi_nextp->pi_origbal, origbal, 1e-6);
    EXPECT_EQ(undo_answer(d, anchor), "");
    EXPECT_NEAR(anchor->pi_origbal, origbal, 1e-6);
    EXPECT_NEAR(anchor->pi_factors[0], factor, 1e-9);

    /* A pool line that cannot be read back as a part (a component loan
    ** outside a commercial deal) fails the request and leaves the pool as
    ** it was, with no part made. */
    anchor->pi_component = 1;
    // This failure arises while a part is being made, after the inputs have passed, and it is
    // reported as a failed request with return value 1. It does not take the worker's way of 0
    // with a text in retval_str.
    EXPECT_EQ(ask(d, QELMADDLINFO_PIP_SPLIT, {0, 2, quarters, nullptr, 0, 0, anchor}), 1);
    // The text is searched for anywhere in the message, as the reader may put its own words around
    // it.
    EXPECT_NE(errmsg(d).find("Component loan only works in commercial deals"), std::string::npos) << errmsg(d);
    anchor->pi_component = 0;
    EXPECT_EQ(anchor->pi_nextp, rest);
    EXPECT_NEAR(anchor->pi_origbal, origbal, 1e-6);
    EXPECT_NEAR(anchor->pi_factors[0], factor, 1e-9);
    EXPECT_EQ(anchor->pi_servp->cmpiserv_split_anchorp, nullptr);
    // The mark for a split in progress must come down on failure too, or the deal would go on as
    // if it were still inside one.
    EXPECT_EQ(d.h->qelm_cmop->cmo_in_split_pip, 0);
}

TEST(AddlInfoEdit, PoolSplitAnchorWithoutPartsEndsEmpty)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    POOL_INFO *anchor = cmop->cmo_mpip;
    ASSERT_NE(anchor, nullptr);
    const double origbal = anchor->pi_origbal, factor = anchor->pi_factors[0];
    POOL_INFO *rest = anchor->pi_nextp;
    // The pool is marked as an anchor while its balance is left at the loaded value. The undo
    // computes balance and factor from the parts alone, so with no parts it writes 0 over both.
    cm_pip_servp(cmop, anchor)->cmpiserv_split_anchorp = anchor;
    EXPECT_EQ(undo_answer(d, anchor), "");
    EXPECT_EQ(anchor->pi_nextp, rest);
    EXPECT_EQ(anchor->pi_origbal, 0.0);
    EXPECT_EQ(anchor->pi_factors[0], 0.0);
    // The values are lost for the deal at this point and come back from the copies taken at the
    // start.
    anchor->pi_origbal = origbal;
    anchor->pi_factors[0] = factor;
}

TEST(AddlInfoEdit, AddedGroupRefusalsInOrder)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    POOL_INFO *pools[] = {cmop->cmo_mpip, nullptr};
    // A zeroed local that is in no pool list. It stands second in the list below, so the message
    // must name entry 1 and not merely refuse the list.
    POOL_INFO stranger{};
    POOL_INFO *foreign[] = {cmop->cmo_mpip, &stranger, nullptr};
    // The number the next added group would get. As nothing has been added yet, asking to fill
    // that group has to be refused.
    const int first_new = cmop->cmo_max_groupno_as_parsed + 1;
    const std::string n182 = "QELMADDLINFO_SET_ADDL_GROUP/SET_ADDL_GROUP_NEW: ";
    const std::string a182 = "QELMADDLINFO_SET_ADDL_GROUP/SET_ADDL_GROUP_ADD_ASSETS: ";
    const std::string r182 = "QELMADDLINFO_SET_ADDL_GROUP/SET_ADDL_GROUP_REMOVE: ";
    const std::string bad_int = "Invalid inpval_int= " + std::to_string(first_new) +
                                ". Should be a group number for the existing addl group";
    // The rows keep bare pointers into these strings. A c_str() of an unnamed temporary would
    // dangle before expect_refusals reads it.
    const std::string s_new_str = n182 + "inpval_str can't be NULL", s_new_ptr = n182 + "inpval_ptr can't be NULL",
                      s_new_foreign = n182 + "inpval_ptr[1] is not a pool of this deal",
                      s_add_str = a182 + "inpval_str must be NULL", s_add_ptr = a182 + "inpval_ptr can't be NULL",
                      s_add_int = a182 + bad_int, s_rm_str = r182 + "inpval_str must be NULL",
                      s_rm_ptr = r182 + "inpval_ptr must be NULL";
    // The first row has both a non-zero double and a bad sub-code, and the double is named. The
    // third has a non-zero integer and neither name nor pools, and the integer is named.
    const Refusal rows[] = {
        {"dbl before the sub-code", {3, 0, nullptr, nullptr, 0, 1.0}, "inpval_dbl must be 0"},
        {"sub-code 3", {3}, "QELMADDLINFO_SET_ADDL_GROUP: incorrect addl_info_no "},
        {"new: int before the NULL checks", {1, 1, nullptr, nullptr}, "inpval_int must be 0"},
        {"new: no name", {1, 0, pools, nullptr}, s_new_str.c_str()},
        {"new: no pools", {1, 0, nullptr, "extra"}, s_new_ptr.c_str()},
        {"new: a pool of no deal", {1, 0, foreign, "extra"}, s_new_foreign.c_str()},
        {"add: a name", {2, first_new, pools, "extra"}, s_add_str.c_str()},
        {"add: no pools", {2, first_new, nullptr}, s_add_ptr.c_str()},
        {"add: no added group yet", {2, first_new, pools}, s_add_int.c_str()},
        {"remove: int", {0, 1}, "inpval_int must be 0"},
        {"remove: name", {0, 0, nullptr, "x"}, s_rm_str.c_str()},
        {"remove: pools", {0, 0, pools}, s_rm_ptr.c_str()},
    };
    expect_refusals(d, QELMADDLINFO_SET_ADDL_GROUP, rows, std::size(rows));

    /* The host's callbacks of a run. */
    cmop->cmo_in_info_1period_fcn = 2;
    // The request used with the callback flags is sound in itself, so the flag is what refuses it.
    // Each flag is cleared again before the next check, to keep the causes apart.
    const std::string in_1per = n182 + "could not be called within qelm_info_1period_fcn";
    const Refusal cb1[] = {{"new inside the one-period callback", {1, 0, pools, "extra"}, in_1per.c_str()}};
    expect_refusals(d, QELMADDLINFO_SET_ADDL_GROUP, cb1, 1);
    cmop->cmo_in_info_1period_fcn = 0;
    cmop->cmo_in_replace_buy_collat_fcn = 1;
    const std::string in_buy = n182 + "could not be called within qelm_replace_buy_collat";
    const Refusal cb2[] = {{"new inside the buy-collateral callback", {1, 0, pools, "extra"}, in_buy.c_str()}};
    expect_refusals(d, QELMADDLINFO_SET_ADDL_GROUP, cb2, 1);
    cmop->cmo_in_replace_buy_collat_fcn = 0;

    /* A child deal takes no edits. */
    CMO *saved_parent = cmop->cmo_parent_cmop;
    // Being its own parent is enough to make the deal count as a child. The pointer is put back
    // below, before the deal is freed.
    cmop->cmo_parent_cmop = cmop;
    const Refusal child[] = {{"child deal", {1, 0, pools, "extra"}, "only supported for top deal"}};
    expect_refusals(d, QELMADDLINFO_SET_ADDL_GROUP, child, 1);
    // Sub-code 1 does not exist for this request and is refused as incorrect on a top deal.
    // Getting the child message here shows that the check for a child deal comes first.
    expect_refusals(d, QELMADDLINFO_SET_ADDL_ENTITY, child, 1);
    cmop->cmo_parent_cmop = saved_parent;
}

// Needs the deal with room for two added groups and uses both. It mixes the two request codes on
// purpose, since they work on the same added groups: one fills or removes what the other has made.
TEST(AddlInfoEdit, AddedGroupMadeFilledAndRemoved)
{
    ThinWithRoom d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    POOL_INFO *with_pool[] = {cmop->cmo_mpip, nullptr};
    // A list holding nothing but its end mark is accepted and makes a group without pools. A null
    // pointer in its place would be refused.
    POOL_INFO *pools[] = {nullptr};
    const int parsed = cmop->cmo_max_groupno_as_parsed;
    d.h->qelm_run_state = 1;
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_ADDL_GROUP, {1, 0, pools, "extra"}), 0) << errmsg(d);
    // The new group's number is the answer, one past the highest number read from the deal files,
    // and later requests must pass it to name the group.
    EXPECT_EQ(block(d).retval_int, parsed + 1);
    EXPECT_EQ(cmop->cmo_max_groupno, parsed + 1);
    EXPECT_EQ(d.h->qelm_run_state, 1);
    // Taken after the first group was added, so the check below counts the second group alone.
    const int members_with_one_added = cmop->cmo_vgroupp[0]->group_nmembers;
    /* The name is kept upper-cased, so the same name again is taken. */
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ADDL_GROUP, {1, 0, pools, "EXTRA"}), 1);
    EXPECT_EQ(errmsg(d).rfind("group name already used", 0), 0u) << errmsg(d);
    /* Pools join the added group; a number past it is no added group. */
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ADDL_GROUP, {2, parsed + 1, pools}), 0) << errmsg(d);
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ADDL_ENTITY, {202, parsed + 1, pools}), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, parsed + 1);
    // Two groups are permitted but one exists so far, and the number of the second is refused
    // until it is made.
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ADDL_ENTITY, {202, parsed + 2, pools}), 1);
    /* A group of pools gets its weighted-average pool: the deal's pool. */
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ADDL_GROUP, {2, parsed + 1, with_pool}), 0) << errmsg(d);
    ASSERT_NE(cmop->cmo_vgroupp[parsed + 1]->group_wavg_pip, nullptr);
    // With one pool in the group its average is that pool, so the two balances must agree.
    EXPECT_NEAR(cm_pip_balance(cmop->cmo_vgroupp[parsed + 1]->group_wavg_pip), cm_pip_balance(cmop->cmo_mpip), 1e-6);
    /* A new group made with its pools. */
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ADDL_ENTITY, {201, 0, with_pool, "whole"}), 0) << errmsg(d);
    EXPECT_EQ(cmop->cmo_max_groupno, parsed + 2);
    EXPECT_EQ(cmop->cmo_vgroupp[0]->group_nmembers, members_with_one_added + 1);
    /* Removal brings back the loaded deal's groups, and a later run state
    ** back to the opened one. */
    d.h->qelm_run_state = 3;
    // One removal takes away both added groups, and no group number is passed.
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ADDL_ENTITY, {100}), 0) << errmsg(d);
    EXPECT_EQ(cmop->cmo_max_groupno, parsed);
    EXPECT_EQ(d.h->qelm_run_state, 1);
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_ADDL_ENTITY, {201, 0, pools, "again"}), 0) << errmsg(d);
    // Numbers are used again after a removal: the new group gets parsed + 1 and not parsed + 3.
    EXPECT_EQ(block(d).retval_int, parsed + 1);
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ADDL_GROUP, {0}), 0) << errmsg(d);
    EXPECT_EQ(cmop->cmo_max_groupno, parsed);
}

// Three kinds of refusal are kept apart here: a request refused with 1, an adder's refusal given
// as 0 with a text, and the callback check that comes ahead of the inputs.
TEST(AddlInfoEdit, AddedEntityRefusalsInOrder)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    POOL_INFO *pools[] = {cmop->cmo_mpip, nullptr};
    const int first_new = cmop->cmo_max_groupno_as_parsed + 1;
    const std::string bad_int = "Invalid inpval_int= " + std::to_string(first_new) +
                                ". Should be a group number for the existing addl group";
    // The "add" row also passes a name, yet the group number is what gets named. In the other rows
    // past the first, a single input is wrong for the sub-code.
    const Refusal rows[] = {
        {"sub-code 1", {1}, "QELMADDLINFO_SET_ADDL_ENTITY: incorrect addl_info_no"},
        {"new: int", {201, 1, pools, "extra"}, "inpval_int must be 0"},
        {"new: pool", {201, 0, pools, "extra", 0, 0, cmop->cmo_mpip}, "inpval_pip must be 0"},
        {"new: no name", {201, 0, pools}, "inpval_str can't be NULL"},
        {"new: no pools", {201, 0, nullptr, "extra"}, "inpval_ptr can't be NULL"},
        {"add: the group number before the inputs", {202, first_new, pools, "x"}, bad_int.c_str()},
        {"tranche: pools", {301, 0, pools, "T1"}, "inpval_ptr must be 0"},
        {"expense: date", {302, 0, nullptr, "E1", 20200101}, "inpval_date must be 0"},
        {"remove: name", {100, 0, nullptr, "x"}, "inpval_str must be 0"},
    };
    expect_refusals(d, QELMADDLINFO_SET_ADDL_ENTITY, rows, std::size(rows));
    /* The adder's own refusal comes back as a success, its reason in
    ** retval_str: the options block allows no added tranche. */
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ADDL_ENTITY, In{301, 0, nullptr, "T1"}), 0) << errmsg(d);
    // No item was added, so the number answered is 0, and a caller has to look at retval_str to
    // tell why.
    EXPECT_EQ(block(d).retval_int, 0);
    ASSERT_NE(block(d).retval_str, nullptr);
    /* The raised message, with the deal's time after it. */
    EXPECT_EQ(std::string(block(d).retval_str).rfind("altu_max_n_addl_items[ALTU_ADDL_ITEM_TRANCHE] exceeded", 0), 0u)
        << block(d).retval_str;
    /* The callback check comes before the input check. */
    cmop->cmo_in_replace_buy_collat_fcn = 1;
    // Both rows carry a double of 2.0 besides, so the callback message proves which check is
    // first. The removal is refused inside the callback just like the addition.
    const Refusal cb[] = {
        {"new with dbl inside the buy-collateral callback", {201, 0, pools, "extra", 0, 2.0},
         "could not be called within qelm_replace_buy_collat"},
        {"remove inside the buy-collateral callback", {100, 0, nullptr, nullptr, 0, 2.0},
         "could not be called within qelm_replace_buy_collat"},
    };
    expect_refusals(d, QELMADDLINFO_SET_ADDL_ENTITY, cb, std::size(cb));
    cmop->cmo_in_replace_buy_collat_fcn = 0;
}

TEST(AddlInfoEdit, AccountHoldbackRefusalsInOrder)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    double v[] = {0.1, 0.2};
    // The fields are filled by position: the second is the holdback count, the third the vector,
    // the fourth the release count and the fifth the release fractions. Three records have one
    // fault each, and the last has none, so that account 3 can be blamed for its row.
    QELMAHB no_vector{0, 1, nullptr, 0, nullptr};
    QELMAHB bad_n{0, -1, v, 0, nullptr};
    QELMAHB bad_release{0, 1, v, -2, nullptr};
    QELMAHB good{0, 1, v, 0, nullptr};
    // The first row passes account 0, which is refused on its own two rows later, together with a
    // non-zero double. The double is named, so it is checked first.
    const Refusal rows[] = {
        {"dbl before the account", {0, 0, nullptr, nullptr, 0, 1.0}, "inpval_dbl must be 0."},
        {"NaN dbl", {0, 1, nullptr, nullptr, 0, kNaN}, "inpval_dbl must be 0."},
        {"name", {0, 1, nullptr, "x"}, "inpval_str must be null"},
        {"TOTAL account", {0, 0}, "inpval_int must be QELM_ACCOUNT_xxx"},
        {"account 3", {0, 3, &good}, "inpval_int must be QELM_ACCOUNT_xxx"},
        {"no holdback vector", {0, 1, &no_vector}, "null qelmahb_v_holdback"},
        {"negative holdback count", {0, 2, &bad_n}, "bad qelmahb_n -1"},
        {"negative release count", {0, 2, &bad_release}, "bad qelmahb_n_release -2"},
        {"bad group", {99, 1}, "can't find GROUP# 99 ", true},
    };
    expect_refusals(d, QELMADDLINFO_SET_ACCOUNT_HOLDBACK, rows, std::size(rows));
    /* Removing where nothing is held changes nothing. */
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ACCOUNT_HOLDBACK, {0, 2}), 0) << errmsg(d);
    // The mark stays 0, so a removal does not count as a holdback being set.
    EXPECT_EQ(d.h->qelm_cmop->cmo_has_account_holdbacks, 0);
}

TEST(AddlInfoEdit, AccountHoldbackCopiedWithSoundReleaseFractions)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    GROUP *g0 = cmop->cmo_vgroupp[0];
    // A count of 2 goes with three values, entries 0 to 2, and the check on entry 2 below relies
    // on it. The release fractions start at entry 1, so a count of 3 needs four of them.
    double v[] = {0.1, 0.2, 0.3};
    double release[] = {0, 0.5, 0.7, -1.0};
    QELMAHB rec{0, 2, v, 3, release};
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_ACCOUNT_HOLDBACK, {0, QELM_ACCOUNT_PRINCIPAL, &rec}), 0) << errmsg(d);
    // Written after the request has returned. If the deal had kept the host's pointer, the check
    // below would find 9 and not 0.3.
    v[2] = 9; /* the host's record is its own again */
    release[1] = 9;
    EXPECT_EQ(cmop->cmo_has_account_holdbacks, 1);
    const GROUP_AHB *a = g0->group_ahbps[QELM_ACCOUNT_PRINCIPAL];
    ASSERT_NE(a, nullptr);
    ASSERT_NE(a->ahb_inputp, nullptr);
    EXPECT_EQ(a->ahb_inputp->qelmahb_v_holdback[2], 0.3);
    /* 0.5 and 0.7 cut to 0.5 so that they sum to 1; the -1 ends them. */
    ASSERT_EQ(a->ahb_nshares, 2);
    EXPECT_EQ(a->ahb_shares[1], 0.5);
    EXPECT_EQ(a->ahb_shares[2], 0.5);
    EXPECT_EQ(a->ahb_remainder, 0.0);
    // Setting up one account leaves the other account of the same group alone.
    EXPECT_EQ(g0->group_ahbps[QELM_ACCOUNT_INTEREST], nullptr);

    /* A second set-up on the top group replaces the first. */
    double release2[] = {0, 1.5, -0.2};
    // A holdback count of 0 is accepted, unlike a negative one. The release fractions 1.5 and -0.2
    // are brought into range as 1 and 0.
    QELMAHB rec2{1, 0, v, 2, release2};
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_ACCOUNT_HOLDBACK, {0, QELM_ACCOUNT_PRINCIPAL, &rec2}), 0) << errmsg(d);
    // Read from the group again, because the pointer taken earlier belongs to the set-up that has
    // just been replaced.
    a = g0->group_ahbps[QELM_ACCOUNT_PRINCIPAL];
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ahb_shares[1], 1.0);
    EXPECT_EQ(a->ahb_shares[2], 0.0);

    /* Removal on the top group clears the deal's mark. */
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_ACCOUNT_HOLDBACK, {0, QELM_ACCOUNT_PRINCIPAL}), 0) << errmsg(d);
    EXPECT_EQ(g0->group_ahbps[QELM_ACCOUNT_PRINCIPAL], nullptr);
    EXPECT_EQ(cmop->cmo_has_account_holdbacks, 0);

    /* A refused record leaves the holdback in place. */
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_ACCOUNT_HOLDBACK, {0, QELM_ACCOUNT_INTEREST, &rec}), 0) << errmsg(d);
    // The count is 2 but there is no vector. The refusal has to come before the old holdback is
    // dropped, or a bad request would cost the host the one it had.
    QELMAHB broken{0, 2, nullptr, 0, nullptr};
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_ACCOUNT_HOLDBACK, {0, QELM_ACCOUNT_INTEREST, &broken}), 1);
    EXPECT_NE(g0->group_ahbps[QELM_ACCOUNT_INTEREST], nullptr);
    EXPECT_EQ(cmop->cmo_has_account_holdbacks, 1);
    /* The deal frees what is left with its groups. */
}

TEST(AddlInfoEdit, HoldbackReleaseFractionsMadeSound)
{
    struct Row {
        const char *what;
        // Entries are used from 1 up to count, so a count of 3 fills the array.
        double shares[4]; /* entry 0 not used */
        int count;
        // The value returned, which is the number of fractions before the end mark. In the first
        // row 3 go in and 2 are kept.
        int kept;
        double out1, out2, remainder;
    };
    // In the first row 0.5 leaves 0.5, so 0.7 is cut to 0.5 and nothing remains. In the last, the
    // NaN takes 0 and 0.3 is kept, which leaves a remainder of 0.7. A value of -0.2 becomes 0 and
    // still counts, while -1 ends the list.
    const Row rows[] = {
        {"0.5, 0.7, end", {0, 0.5, 0.7, -1.0}, 3, 2, 0.5, 0.5, 0.0},
        {"1.5, -0.2", {0, 1.5, -0.2, 0}, 2, 2, 1.0, 0.0, 0.0},
        {"NaN counts as 0", {0, kNaN, 0.3, 0}, 2, 2, 0.0, 0.3, 0.7},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // The 9s and the -1 are values no row expects, so an output that is not written shows up
        // as a mismatch.
        double out[4] = {9, 9, 9, 9};
        double remainder = -1;
        int bucket = -1;
        EXPECT_EQ(cm_normalize_holdback_shares(r.shares, r.count, out, &remainder, &bucket), r.kept);
        EXPECT_EQ(out[1], r.out1);
        EXPECT_EQ(out[2], r.out2);
        EXPECT_NEAR(remainder, r.remainder, 1e-15);
    }
}

TEST(AddlInfoEdit, GroupAddedCashChecksAndCopies)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    QELMADC no_vector{0, 0, 2, nullptr};
    // The first row has a bad group, a bad type and a non-zero double. The group is named, so it
    // is looked up before the inputs are checked.
    const Refusal rows[] = {
        {"bad group first", {99, 1, nullptr, nullptr, 0, 1.0}, "can't find GROUP# 99 ", true},
        {"dbl", {0, 0, nullptr, nullptr, 0, 1.0}, "inpval_dbl must be 0."},
        {"name", {0, 0, nullptr, "x"}, "inpval_str must be null"},
        {"type 1", {0, 1}, "inpval_int must be QELMADC_TYPE_xxx"},
    };
    expect_refusals(d, QELMADDLINFO_SET_GROUP_ADDLCF, rows, std::size(rows));

    /* TEST1 does not allow added recoveries: answered 0, nothing kept,
    ** even for a record that has no amounts. */
    ASSERT_EQ(cmop->cmo_allow_grp_addlcf_forecasting, 0);
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_GROUP_ADDLCF, {0, 0, &no_vector}), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(cmop->cmo_has_group_addlcfs, 0);

    // The permission is switched on in the loaded deal, and the very record that was just passed
    // over is now checked and refused.
    cmop->cmo_allow_grp_addlcf_forecasting = 1;
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_GROUP_ADDLCF, {0, 0, &no_vector}), 1);
    EXPECT_EQ(errmsg(d), "null qelmadc_v_addlcf");
    double amounts[] = {10, 20, 30};
    QELMADC bad_n{0, 0, -1, amounts};
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_GROUP_ADDLCF, {0, 0, &bad_n}), 1);
    EXPECT_EQ(errmsg(d), "bad qelmadc_n -1");
    /* The refused records left the deal as it was. */
    EXPECT_EQ(cmop->cmo_has_group_addlcfs, 0);

    // A count of 2 again means entries 0 to 2, so all three amounts are used.
    QELMADC rec{0, 0, 2, amounts};
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_GROUP_ADDLCF, {0, 0, &rec}), 0) << errmsg(d);
    // 1 tells the host that its record was taken, in contrast to the 0 given while the deal did
    // not permit it.
    EXPECT_EQ(block(d).retval_int, 1);
    amounts[2] = -1; /* the deal keeps its own copy */
    GROUP *g0 = cmop->cmo_vgroupp[0];
    ASSERT_NE(g0->group_adcps[0], nullptr);
    const QELMADC *kept = g0->group_adcps[0]->adc_inputp;
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->qelmadc_n, 2);
    // Both the pointer and the value are compared: the copy has its own storage, and it still
    // holds the 30 from before the host's array was changed.
    EXPECT_NE(kept->qelmadc_v_addlcf, amounts);
    EXPECT_EQ(kept->qelmadc_v_addlcf[2], 30.0);
    // A null record removes what was set, and the answer is 1 here as well.
    EXPECT_EQ(ask(d, QELMADDLINFO_SET_GROUP_ADDLCF, {0, 0, nullptr}), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 1);
    EXPECT_EQ(g0->group_adcps[0], nullptr);
    cmop->cmo_allow_grp_addlcf_forecasting = 0;
}

TEST(AddlInfoEdit, CleanUpCallHoldbackCopiedAndRemoved)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    // By position these are the kind, the value, the cap fraction and the number of periods. The
    // last is negative to show that it is stored as 0 and not refused.
    QELMCCPHB rec{1, 0.25, 0.5, -3};
    const Refusal rows[] = {
        {"sub-selector 5", {5, 0, &rec}, "addl_info_no must be 0 - (5)"},
        {"int", {0, 1, &rec}, "inpval_int must be 0"},
        {"pool", {0, 0, &rec, nullptr, 0, 0, cmop->cmo_mpip}, "inpval_pip must be 0"},
    };
    expect_refusals(d, QELMADDLINFO_SET_CCP_HOLDBACK, rows, std::size(rows));
    /* TEST1 has no optional redemption, so none qualifies. */
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_CCP_HOLDBACK, {0, 0, &rec}), 0) << errmsg(d);
    // The answer of 0 does not mean a refusal: the record is kept on the deal although no
    // redemption qualifies for it.
    EXPECT_EQ(block(d).retval_int, 0);
    const CCP_HOLDBACK *hbp = cmop->cmo_ccp_holdbackp;
    ASSERT_NE(hbp, nullptr);
    EXPECT_EQ(hbp->ccphb_kind, 1);
    EXPECT_EQ(hbp->ccphb_value, 0.25);
    EXPECT_EQ(hbp->ccphb_cap_frac, 0.5);
    EXPECT_EQ(hbp->ccphb_nper, 0);
    // Sub-selector 0 with no record is the removal, and it leaves the deal's pointer null.
    ASSERT_EQ(ask(d, QELMADDLINFO_SET_CCP_HOLDBACK, {0}), 0) << errmsg(d);
    EXPECT_EQ(block(d).retval_int, 0);
    EXPECT_EQ(cmop->cmo_ccp_holdbackp, nullptr);
}

// First calls the conversion directly, there and back, and then checks that a split uses it in
// balance. Parts that had missed the way back would show a servicing fee 0.25 too low and a coupon
// 0.25 too high.
TEST(AddlInfoEdit, PoolLineFormTakesTheAddedServicingFeeOutAndBack)
{
    ThinDealOpen d;
    ASSERT_NE(d.h, nullptr);
    CMO *cmop = d.h->qelm_cmop;
    POOL_INFO *pip = cmop->cmo_mpip;
    ASSERT_NE(pip, nullptr);
    ASSERT_NE(cmop->cmo_vgroupp, nullptr);
    GROUP *g0 = cmop->cmo_vgroupp[0];
    ASSERT_NE(g0, nullptr);
    /* A master-servicing fee of 0.25 on the deal's group. */
    cmop->cmo_has_master_service_fee = 1;
    // The deal's mark and the group's mark are both set along with the fee, and both are cleared
    // at the end.
    g0->group_has_master_serv_fee = 1;
    g0->group_master_serv_fee = 0.25;
    PI_ARM arm{};
    arm.arm_margin = 2.0, arm.arm_life_cap = 11.0, arm.arm_life_floor = 2.0, arm.arm_nextrate = 0.0;
    // The adjustable-rate record is a local put in place of the pool's own, whose pointer may be
    // null, and it has to be taken out again before the function ends.
    PI_ARM *own_arm = pip->pi_armp;
    pip->pi_armp = &arm;
    const double servfee = pip->pi_servfee, coupon = pip->pi_coupon;

    // With 1 the fee is moved from servicing to the coupon: 0.5 becomes 0.25 and 6.0 becomes 6.25.
    // Margin, cap and floor rise by the same 0.25, so the margin goes from 2.0 to 2.25.
    cm_conv_pip_for_write_cdu(cmop, pip, 1);
    EXPECT_NEAR(pip->pi_servfee, servfee - 0.25, 1e-12);
    EXPECT_NEAR(pip->pi_coupon, coupon + 0.25, 1e-12);
    EXPECT_NEAR(arm.arm_margin, 2.25, 1e-12);
    EXPECT_NEAR(arm.arm_life_cap, 11.25, 1e-12);
    EXPECT_NEAR(arm.arm_life_floor, 2.25, 1e-12);
    EXPECT_EQ(arm.arm_nextrate, 0.0); /* only a rate above 0 moves */
    // With 0 the same amounts go back. The two calls must come in pairs, since a second call with
    // 1 would move the fee twice.
    cm_conv_pip_for_write_cdu(cmop, pip, 0);
    EXPECT_NEAR(pip->pi_servfee, servfee, 1e-12);
    EXPECT_NEAR(pip->pi_coupon, coupon, 1e-12);
    EXPECT_NEAR(arm.arm_margin, 2.0, 1e-12);
    EXPECT_NEAR(arm.arm_life_cap, 11.0, 1e-12);
    EXPECT_NEAR(arm.arm_life_floor, 2.0, 1e-12);
    // Done before the split, so that the split works on the pool as loaded and no part can be made
    // from the local record.
    pip->pi_armp = own_arm;

    /* The parts of a split read the fee back in: their fee and coupon are
    ** the pool's, and the pool's are as before once joined. */
    double halves[] = {0.5, 0.5};
    ASSERT_EQ(ask(d, QELMADDLINFO_PIP_SPLIT, {0, 2, halves, nullptr, 0, 0, pip}), 0) << errmsg(d);
    // The parts follow the pool directly, so the walk ends at the first record that does not name
    // this pool as its anchor, or at the end of the list.
    for (POOL_INFO *p = pip->pi_nextp; p && p->pi_servp && p->pi_servp->cmpiserv_split_anchorp == pip; p = p->pi_nextp) {
        EXPECT_NEAR(p->pi_servfee, servfee, 1e-9);
        EXPECT_NEAR(p->pi_coupon, coupon, 1e-9);
    }
    // The anchor is empty by now, but its fee must already be the loaded one again, which shows
    // that the split has undone its own conversion.
    EXPECT_NEAR(pip->pi_servfee, servfee, 1e-12);
    EXPECT_EQ(undo_answer(d, pip), "");
    EXPECT_NEAR(pip->pi_coupon, coupon, 1e-12);
    cmop->cmo_has_master_service_fee = 0;
    g0->group_has_master_serv_fee = 0;
}
