// Sorting and tolerance clustering: orders against the standard library's
// sorts, stability, the internal checks, raising comparisons, and the
// clustering cases worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "sys/commutil_sort.h"
#include "sys/sys_internal.h"
#include "sys/trap.h"

namespace {

struct Item {
    int key;
    int seq; /* input position, to see stability */
};

// A non-null ctx points at an int that counts the calls. Comparing instead of subtracting keeps
// far-apart keys from overflowing.
int cmp_items(void *ctx, const void *a, const void *b)
{
    if (ctx) ++*(int *)ctx;
    int ka = ((const Item *)a)->key, kb = ((const Item *)b)->key;
    return ka < kb ? -1 : (ka > kb ? 1 : 0);
}

// The generator's output is reduced with % rather than by a standard distribution, whose results
// may differ between libraries, so a seed gives the same items everywhere. Keys run from 0 to
// key_range - 1; key_range must not be 0.
std::vector<Item> random_items(size_t n, int key_range, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<Item> v(n);
    for (size_t i = 0; i < n; i++) v[i] = {(int)(rng() % (unsigned)key_range), (int)i};
    return v;
}

// The pointers lead into v, so v must outlive them and must not grow. The sorts move pointers
// while the items stay in input order, so v can serve as the reference afterwards.
std::vector<void *> ptrs_of(std::vector<Item> &v)
{
    std::vector<void *> p;
    for (auto &it : v) p.push_back(&it);
    return p;
}

/* Allocation counter under the system allocator. */
int gOutstanding = 0;
void *count_malloc(size_t n) { ++gOutstanding; return malloc(n); }
void *count_calloc(size_t n, size_t s) { ++gOutstanding; return calloc(n, s); }
// Resizing keeps the number of blocks as it was; with a null p realloc acts as malloc, which makes
// a new block.
void *count_realloc(void *p, size_t n) { if (!p) ++gOutstanding; return realloc(p, n); }
void count_free(void *p) { if (p) --gOutstanding; free(p); }
const NORVASYS_CLIB kCounting = {count_malloc, count_calloc, count_realloc, count_free};

// Routes the library's allocations through the counters for one test. TearDown runs after the body
// has returned, so local objects such as Clusters have released their blocks before the count is
// checked. Buffers of std::vector are not counted.
class SortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gOutstanding = 0;
        saved_ = norvasys_set_clib(&kCounting);
    }
    void TearDown() override
    {
        norvasys_set_clib(saved_);
        EXPECT_EQ(gOutstanding, 0) << "blocks left allocated";
    }
    const NORVASYS_CLIB *saved_ = nullptr;
};

TEST_F(SortTest, QuicksortOrdersLikeStdSort)
{
    // 16 and 17 lie on either side of the longest range norvasys_insertionsort takes: high - low
    // <= 15 means 16 items.
    const size_t sizes[] = {0, 1, 2, 3, 7, 16, 17, 100, 1000, 5000};
    const int ranges[] = {1, 2, 10, 1000000};
    for (size_t n : sizes) {
        for (int range : ranges) {
            SCOPED_TRACE("n=" + std::to_string(n) + " range=" + std::to_string(range));
            auto v = random_items(n, range, (unsigned)(n * 31 + range));
            auto p = ptrs_of(v);
            norvasys_qwiksort2((int64_t)n, p.data(), nullptr, nullptr, cmp_items, nullptr);
            std::vector<int> got, want;
            for (void *q : p) got.push_back(((Item *)q)->key);
            for (auto &it : v) want.push_back(it.key);
            std::sort(want.begin(), want.end());
            EXPECT_EQ(got, want);
            /* a permutation of the input pointers */
            std::vector<void *> a = p, b = ptrs_of(v);
            // Equal key lists would hide one item standing twice in place of another with the same
            // key. With the addresses sorted, that shows as a difference.
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b);
        }
    }
}

TEST_F(SortTest, QuicksortWithCallersWorkArrayAndNoComparison)
{
    auto v = random_items(50, 7, 3);
    auto p = ptrs_of(v);
    std::vector<void *> work(51);
    norvasys_qwiksort2(50, p.data(), work.data(), nullptr, cmp_items, nullptr);
    EXPECT_TRUE(std::is_sorted(p.begin(), p.end(), [](void *a, void *b) { return cmp_items(nullptr, a, b) < 0; }));
    auto before = p;
    norvasys_qwiksort2(50, p.data(), nullptr, nullptr, nullptr, nullptr); /* no comparison: nothing */
    EXPECT_EQ(p, before);
}

TEST_F(SortTest, MergesortIsStable)
{
    /* Few distinct keys, so that equal keys meet in every merge branch. */
    const size_t sizes[] = {2, 16, 17, 33, 100, 257, 2000};
    const int ranges[] = {1, 2, 3, 50};
    for (size_t n : sizes) {
        for (int range : ranges) {
            SCOPED_TRACE("n=" + std::to_string(n) + " range=" + std::to_string(range));
            auto v = random_items(n, range, (unsigned)(n * 7 + range));
            auto p = ptrs_of(v);
            norvasys_mergesort(p.data(), nullptr, nullptr, cmp_items, 0, (int64_t)n - 1, nullptr, nullptr);
            // A stable order is unique: keys ascending and, within one key, input order. That
            // allows a match on seq, which the quicksort test cannot ask for.
            std::vector<Item> want = v;
            std::stable_sort(want.begin(), want.end(), [](const Item &a, const Item &b) { return a.key < b.key; });
            for (size_t i = 0; i < n; i++) {
                const Item *g = (const Item *)p[i];
                ASSERT_EQ(g->key, want[i].key) << "at " << i;
                ASSERT_EQ(g->seq, want[i].seq) << "at " << i;
            }
        }
    }
}

TEST_F(SortTest, MergesortSortsASubRangeOnly)
{
    auto v = random_items(40, 5, 11);
    auto p = ptrs_of(v);
    auto before = p;
    norvasys_mergesort(p.data(), nullptr, nullptr, cmp_items, 5, 30, nullptr, nullptr);
    for (int i = 0; i < 5; i++) EXPECT_EQ(p[i], before[i]);
    for (int i = 31; i < 40; i++) EXPECT_EQ(p[i], before[i]);
    // Starts at 6 because the pair (4, 5) crosses the edge of the sorted range and has no order to
    // keep.
    for (int i = 6; i <= 30; i++) EXPECT_LE(((Item *)p[i - 1])->key, ((Item *)p[i])->key);
}

TEST(SortDeath, InsertionSortRefusesLongRange)
{
    // 17 items give indexes 0 to 16, so high - low is 16, the first length refused.
    std::vector<Item> v = random_items(17, 5, 1);
    auto p = ptrs_of(v);
    EXPECT_DEATH(norvasys_insertionsort(p.data(), nullptr, cmp_items, 0, 16), "Assertion `\\(high - low\\) <= 15' failed");
}

int cmp_always_less(void *, const void *, const void *) { return -1; }

TEST(SortDeath, QuicksortStopsOnInconsistentComparison)
{
    std::vector<Item> v = random_items(5, 5, 1);
    auto p = ptrs_of(v);
    EXPECT_DEATH(norvasys_qwiksort2(5, p.data(), nullptr, nullptr, cmp_always_less, nullptr), "Assertion `0' failed");
}

/* A comparison that raises the engine's jump after a number of calls. */
struct RaiseCtx {
    int left;
};
int cmp_raising(void *ctx, const void *a, const void *b)
{
    RaiseCtx *rc = (RaiseCtx *)ctx;
    // The old value is tested, then lowered: with left = 5 five calls return a result and the
    // sixth raises, with left = 0 the first one does.
    if (rc->left-- == 0) NORVA_RAISE(norva::DpJump, 1);
    return cmp_items(nullptr, a, b);
}

// An exception may leave the pointers half sorted, but the array must still hold each one once.
// The fixture's block count also checks that memory the sort took was released on that way out.
TEST_F(SortTest, RaisingComparisonLeavesEveryPointerOnce)
{
    for (int stable = 0; stable <= 1; stable++) {
        // The raise comes between the first comparison and well into the sort. 300 has to stay
        // below the comparisons either sort makes for 120 items, or nothing is raised and the test
        // fails.
        for (int after : {0, 1, 5, 17, 60, 150, 300}) {
            SCOPED_TRACE("stable=" + std::to_string(stable) + " after=" + std::to_string(after));
            auto v = random_items(120, 9, (unsigned)after);
            auto p = ptrs_of(v);
            RaiseCtx rc{after};
            bool raised = false;
            try {
                if (stable)
                    norvasys_mergesort(p.data(), nullptr, &rc, cmp_raising, 0, 119, nullptr, nullptr);
                else
                    norvasys_qwiksort2(120, p.data(), nullptr, &rc, cmp_raising, nullptr);
            } catch (const norva::DpJump &j) {
                raised = j.jmpcode == 1;
            }
            EXPECT_TRUE(raised);
            std::vector<void *> a = p, b = ptrs_of(v);
            std::sort(a.begin(), a.end());
            std::sort(b.begin(), b.end());
            EXPECT_EQ(a, b) << "pointers lost or duplicated";
        }
    }
}

/* ---- Clustering ---- */

struct Rec {
    // Keeps d away from offset 0, so that code ignoring the key offset would read the wrong bytes.
    char pad[3];
    double d;
    float f;
    int i;
    char text[16];
};

const int64_t kOffD = offsetof(Rec, d);

/* A memory hook that keeps the size of every block it made and records a
** release whose size differs from the size the block was made with. */
struct SizeCheckingHook {
    std::map<void *, int64_t> live;
    std::vector<std::string> faults;
    NORVASYS_MEMHOOK hook{};
    NORVASYS sys{};
    SizeCheckingHook()
    {
        // One function serves three requests: a null oldp allocates, a new_size of 0 or less
        // releases, and otherwise the block is resized. The lambda captures nothing, so it
        // converts to a plain function pointer; the object comes in through ctx.
        hook.norvasys_memhook_fcn = [](void *ctx, void *oldp, int64_t old_size, int64_t new_size, int zero) -> void * {
            SizeCheckingHook *h = static_cast<SizeCheckingHook *>(ctx);
            if (oldp) {
                auto it = h->live.find(oldp);
                if (it == h->live.end())
                    h->faults.push_back("unknown block released");
                else if (it->second != old_size)
                    h->faults.push_back("block of " + std::to_string(it->second) + " bytes released as " +
                                        std::to_string(old_size));
                if (it != h->live.end()) h->live.erase(it);
            }
            if (new_size <= 0) {
                free(oldp);
                return nullptr;
            }
            // A resize takes the new block while the old one still exists, so the address changes
            // and a kept old pointer shows up.
            void *p = zero ? calloc(1, (size_t)new_size) : malloc((size_t)new_size);
            if (p && oldp) memcpy(p, oldp, (size_t)std::min(old_size, new_size));
            if (oldp) free(oldp);
            if (p) h->live[p] = new_size;
            return p;
        };
        // Both pointers lead into this object, so it must stay where it was built.
        hook.norvasys_memhook_ctx = this;
        sys.norvasys_memhookp = &hook;
    }
};

// Cluster c covers ptrs from starts[c] up to starts[c + 1], the last one up to the end. Since run
// reorders ptrs and rewrites starts, a case that depends on the input order needs a new object.
struct Clusters {
    std::vector<Rec> recs;
    std::vector<void *> ptrs;
    SizeCheckingHook mem;
    int64_t *starts = nullptr;
    int64_t n = 0;

    /* The starts array has room for one start per item. */
    int64_t starts_bytes() const { return ((int64_t)recs.size() + 1) * (int64_t)sizeof(int64_t); }

    explicit Clusters(const std::vector<double> &keys, std::vector<int64_t> st = {0})
    {
        recs.resize(keys.size());
        for (size_t k = 0; k < keys.size(); k++) {
            memset(&recs[k], 0, sizeof(Rec));
            recs[k].d = keys[k];
            recs[k].f = (float)keys[k];
            recs[k].i = (int)keys[k];
            snprintf(recs[k].text, sizeof recs[k].text, "%g", keys[k]);
        }
        for (auto &r : recs) ptrs.push_back(&r);
        n = (int64_t)st.size();
        // Made through the hook, because run hands over the address of starts and the library must
        // be able to release or replace the block with the same allocator.
        starts = (int64_t *)norvasys_sizemalloc_exact(starts_bytes(), &mem.sys, nullptr);
        for (int64_t k = 0; k < n; k++) starts[k] = st[(size_t)k];
    }
    ~Clusters()
    {
        // Passes the size the block should still have, for five keys 6 * 8 = 48 bytes. If
        // clustering left a block of another size, the hook records a fault.
        norvasys_free(starts, starts_bytes(), &mem.sys, nullptr);
        EXPECT_EQ(mem.faults, std::vector<std::string>{});
        EXPECT_TRUE(mem.live.empty()) << mem.live.size() << " blocks left";
    }

    // g and tol work both ways: they carry in the wanted group count, or the number of bounds, and
    // the tolerance, and they bring the results out. n follows the return value because groups()
    // reads starts with it.
    int64_t run(int64_t off, int type, int *g, double *tol, const double *bounds, int stable, double prec)
    {
        n = norvasys_cluster_new_dim(ptrs.data(), (int64_t)ptrs.size(), &starts, n, off, type, g, tol, bounds, stable,
                                     &mem.sys, prec);
        return n;
    }

    /* The clusters as key lists. */
    std::vector<std::vector<double>> groups() const
    {
        std::vector<std::vector<double>> out;
        for (int64_t c = 0; c < n; c++) {
            int64_t e = c + 1 < n ? starts[c + 1] : (int64_t)ptrs.size();
            std::vector<double> g;
            // Lists d whichever field was the key, so the float, text and int cases can state
            // their groups with the same numbers.
            for (int64_t k = starts[c]; k < e; k++) g.push_back(((Rec *)ptrs[(size_t)k])->d);
            out.push_back(g);
        }
        return out;
    }
};

using G = std::vector<std::vector<double>>;

TEST_F(SortTest, ClusterCasesWorkedByHand)
{
    /* Keys shuffled on input; every mode sorts the cluster first. */
    const std::vector<double> keys = {5.1, 1.0, 9.0, 1.2, 5.0};
    // b1 parts the keys below 2, between 2 and 6 and above 6. With b2 nothing lies below 0.5, and
    // that empty group is not counted, which leaves two.
    const double b1[] = {2.0, 6.0}, b2[] = {0.5, 2.0};
    struct Row {
        const char *what;
        int g;
        double tol;
        const double *bounds;
        G want;
        int want_g;
        double want_tol;
    } rows[] = {
        /* Bisection over the range 8: 4, 2, 3, 3.5, ... stops at 4 within 0.01. */
        {"G=2", 2, 0, nullptr, {{1.0, 1.2, 5.0}, {5.1, 9.0}}, 2, 4.0},
        /* 4, 2, 1, .5, .25 give 3 groups, .125 and .1875 give 4, .21875 and
        ** .203125 give 3, .1953125 gives 4: upper .203125. */
        {"G=3", 3, 0, nullptr, {{1.0, 1.2}, {5.0, 5.1}, {9.0}}, 3, 0.203125},
        {"tolerance 0.5", 0, 0.5, nullptr, {{1.0, 1.2}, {5.0, 5.1}, {9.0}}, 3, 0.5},
        {"bounds 2,6", 2, 0, b1, {{1.0, 1.2}, {5.0, 5.1}, {9.0}}, 3, 0.0},
        {"bounds .5,2", 2, 0, b2, {{1.0, 1.2}, {5.0, 5.1, 9.0}}, 2, 0.0},
    };
    // A group is measured from its first key, not between neighbours: with tolerance 4, 5.0 - 1.0
    // = 4 still fits, while 5.1 is 4.1 away and opens a new group although 5.0 is just 0.1 before
    // it.
    for (const Row &r : rows) {
        for (int stable = 0; stable <= 1; stable++) {
            SCOPED_TRACE(std::string(r.what) + (stable ? " stable" : " quick"));
            Clusters c(keys);
            int g = r.g;
            double tol = r.tol;
            EXPECT_EQ(c.run(kOffD, CLUSTER_KEY_DOUBLE, &g, &tol, r.bounds, stable, 0), (int64_t)r.want.size());
            EXPECT_EQ(c.groups(), r.want);
            EXPECT_EQ(g, r.want_g);
            EXPECT_DOUBLE_EQ(tol, r.want_tol);
        }
    }
}

TEST_F(SortTest, ClusterKeyTypes)
{
    const std::vector<double> keys = {5.1, 1.0, 9.0, 1.2, 5.0};
    struct {
        int64_t off;
        int type;
        G want;
    } rows[] = {
        {offsetof(Rec, f), CLUSTER_KEY_FLOAT, {{1.0, 1.2}, {5.0, 5.1}, {9.0}}},
        {offsetof(Rec, text), CLUSTER_KEY_TEXT, {{1.0, 1.2}, {5.0, 5.1}, {9.0}}},
        /* ints 5 1 9 1 5: keys 1,1 | 5,5 | 9 */
        {offsetof(Rec, i), 0, {{1.0, 1.2}, {5.1, 5.0}, {9.0}}},
    };
    for (auto &r : rows) {
        SCOPED_TRACE("type " + std::to_string(r.type));
        Clusters c(keys);
        int g = 0;
        double tol = 0.5;
        // Stable, because the int keys tie: 5.1 and 5.0 both become 5, and the expected {5.1, 5.0}
        // is their input order.
        c.run(r.off, r.type, &g, &tol, nullptr, 1, 0);
        EXPECT_EQ(c.groups(), r.want);
    }
}

TEST_F(SortTest, ClusterAllEqualAndSingleItemClusters)
{
    {
        Clusters c({3.0, 3.0, 3.0, 3.0});
        int g = 2;
        double tol = 9;
        EXPECT_EQ(c.run(kOffD, CLUSTER_KEY_DOUBLE, &g, &tol, nullptr, 0, 0), 1);
        EXPECT_EQ(g, 1);
        EXPECT_EQ(tol, 0.0);
    }
    {
        /* Clusters {7}, {1.0, 1.2, 5.0}, {8}: the single ones pass through
        ** and the outputs are those of the middle cluster. */
        Clusters c({7.0, 5.0, 1.0, 1.2, 8.0}, {0, 1, 4});
        int g = 2;
        double tol = 0;
        // 4 is the two single clusters plus the two groups from the middle one; g reports 2 for
        // the middle one alone.
        EXPECT_EQ(c.run(kOffD, CLUSTER_KEY_DOUBLE, &g, &tol, nullptr, 1, 0), 4);
        EXPECT_EQ(c.groups(), (G{{7.0}, {1.0, 1.2}, {5.0}, {8.0}}));
        EXPECT_EQ(g, 2);
        /* Range 4: 2, 1, .5, .25 give 2 groups, .125 and .1875 give 3,
        ** .21875 and .203125 give 2, .1953125 gives 3; stop at upper .203125. */
        EXPECT_DOUBLE_EQ(tol, 0.203125);
    }
    {
        Clusters c({4.0, 2.0}, {0, 1});
        int g = 5;
        double tol = 1.5;
        EXPECT_EQ(c.run(kOffD, CLUSTER_KEY_DOUBLE, &g, &tol, nullptr, 0, 0), 2);
        EXPECT_EQ(g, 5); /* nothing split: the group count is left alone */
        EXPECT_EQ(tol, 0.0);
    }
}

TEST_F(SortTest, NotANumberKeysOrderAsEmptyValues)
{
    /* A NaN pivot used to compare less than itself and stop the process. */
    const double nan = std::nan("");
    const std::vector<double> keys = {5.0, nan, 1.2, nan, 1.0, 5.1, nan};
    for (int stable = 0; stable <= 1; stable++) {
        SCOPED_TRACE(stable ? "stable" : "quick");
        for (int type : {CLUSTER_KEY_DOUBLE, CLUSTER_KEY_TEXT}) {
            Clusters c(keys); /* the text key holds "nan" */
            int g = 0;
            double tol = 0.5;
            ASSERT_EQ(c.run(type == CLUSTER_KEY_DOUBLE ? kOffD : (int64_t)offsetof(Rec, text), type, &g, &tol, nullptr,
                            stable, 0),
                      3);
            G got = c.groups();
            ASSERT_EQ(got.size(), 3u);
            EXPECT_EQ(got[0].size(), 3u);
            // NaN is not equal to itself, so comparing lists would fail; isnan is asked instead.
            for (double k : got[0]) EXPECT_TRUE(std::isnan(k));
            EXPECT_EQ(got[1], (std::vector<double>{1.0, 1.2}));
            EXPECT_EQ(got[2], (std::vector<double>{5.0, 5.1}));
        }
        /* Bisection and bounds see the numbers only; the empty ones stay one group. */
        Clusters c(keys);
        // One group is asked of the numbers, and the empty ones add the second. The midpoint 2.05
        // still gives {1.0, 1.2} and {5.0, 5.1}, so the lower end moves up; later midpoints stay
        // below 4.1 too, and the upper end keeps its value.
        int g = 1;
        double tol = 0;
        c.run(kOffD, CLUSTER_KEY_DOUBLE, &g, &tol, nullptr, stable, 0);
        EXPECT_EQ(c.groups().size(), 2u);
        EXPECT_DOUBLE_EQ(tol, 4.1); /* range 5.1 - 1.0, no midpoint reaches 1 group */
        const double bounds[] = {2.0};
        Clusters cb(keys);
        g = 1;
        cb.run(kOffD, CLUSTER_KEY_DOUBLE, &g, &tol, bounds, stable, 0);
        EXPECT_EQ(cb.groups().size(), 3u);
    }
}

} // namespace
