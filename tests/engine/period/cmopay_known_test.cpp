// The fields of a tranche period record that belong to a tranche's kind:
// one table per kind, the whole and the partial set, copied from a source
// or cleared without one; the other fields stay as they were.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/accounting/cmoacct_period.h"
#include "engine/records/tranches/cmotranche.h"

namespace {

// The sets written out field by field.
const std::vector<int> kCollatFull = {0,  1,  2,  4,  5,  6,  7,  8,  10, 12, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24,
                                      25, 26, 27, 29, 30, 31, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46,
                                      47, 48, 49, 51, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 64, 65, 66, 67, 68, 69,
                                      70, 72, 73, 74, 75, 76, 78, 79, 80, 81, 82, 83, 84, 93};
// The partial set is not a subset of the full one: for each kind the two lists share no index, so
// the partial flag picks other fields rather than fewer. An index put in both lists would break
// that split.
const std::vector<int> kCollatPartial = {3, 9, 11, 13, 14, 28, 50, 52, 63, 77, 85};
const std::vector<int> kCreditFull = {0, 1, 2, 4, 7, 12, 13, 16, 18, 19, 20, 37, 38, 93};
const std::vector<int> kCreditPartial = {3, 6, 8, 9, 11, 14, 17};
const std::vector<int> kExpenseFull = {1, 6, 93};
const std::vector<int> kExpensePartial = {3, 4};
const std::vector<int> kOtherFull = {0,  1,  2,  4,  5,  6,  7,  8,  10, 12, 13, 14, 16, 17, 19, 20, 21,
                                     22, 23, 24, 25, 27, 28, 30, 32, 33, 37, 38, 88, 89, 90, 92, 93};
const std::vector<int> kOtherPartial = {3, 9, 11, 15, 18, 26, 29, 31, 34, 35, 85, 86, 87};
// Used for kind 8 without a credit link: neither the copy nor the clear may touch a field,
// whichever value the partial flag has.
const std::vector<int> kNone = {};

TEST(KnownPeriods, CopyActionFieldsByKind)
{
    // Only the links' presence counts: they point at a dummy.
    alignas(16) static char dummy[16];
    auto *credit = reinterpret_cast<struct CREDIT_ENHANCEMENT *>(dummy);
    auto *expense = reinterpret_cast<struct EXPENSE *>(dummy);
    struct Row {
        // Names the row in the failure trace only; the kind and the two links are what the call
        // sees.
        const char *what;
        int kind;
        bool credit, expense;
        int partial;
        const std::vector<int> *fields;
    } rows[] = {
        {"collateral", 4, false, false, 0, &kCollatFull},    {"collateral", 4, false, false, 1, &kCollatPartial},
        {"XRS collateral", 14, false, false, 0, &kCollatFull}, {"net collateral", 100, false, false, 1, &kCollatPartial},
        {"credit", 8, true, false, 0, &kCreditFull},        {"credit", 8, true, false, 1, &kCreditPartial},
        {"expense", 3, false, true, 0, &kExpenseFull},      {"expense", 3, false, true, 1, &kExpensePartial},
        {"kind 8", 8, false, false, 0, &kNone},             {"kind 8", 8, false, false, 1, &kNone},
        {"real", 0, false, false, 0, &kOtherFull},          {"real", 0, false, false, 1, &kOtherPartial},
    };
    for (const Row &r : rows) {
        for (bool with_src : {true, false}) {
            SCOPED_TRACE(std::string(r.what) + " partial " + std::to_string(r.partial) + (with_src ? " copy" : " clear"));
            TRANCHE t;
            // Zeroing leaves both links null, so a row has a link only where it sets one below.
            // This is what separates the two kind 8 cases.
            memset(&t, 0, sizeof t);
            t.t_kind = (signed char)r.kind;
            if (r.credit) t.t_credit = credit;
            if (r.expense) t.t_expensep = expense;
            double src[108], dst[108];
            for (int f = 0; f < 108; f++) {
                // Source and target values differ in every field and are never 0, so a copied, a
                // cleared and an untouched field can be told apart. Field 5 starts as -6 and ends
                // as 1005 if copied, 0 if cleared, -6 if left alone.
                src[f] = 1000 + f;
                dst[f] = -1 - f;
            }
            // The first argument is null, so the rows rely on the call working from the tranche
            // and the arrays alone.
            cm_cpy_action_cfs(nullptr, &t, dst, with_src ? src : nullptr, r.partial);
            const std::set<int> in(r.fields->begin(), r.fields->end());
            // Going through all 108 fields, not just the listed ones, also catches a write outside
            // the set.
            for (int f = 0; f < 108; f++) {
                const double want = !in.count(f) ? -1 - f : with_src ? 1000 + f : 0.0;
                EXPECT_EQ(dst[f], want) << "field " << f;
            }
        }
    }
}

} // namespace
