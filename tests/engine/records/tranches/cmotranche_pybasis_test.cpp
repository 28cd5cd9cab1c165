// A tranche record's price/yield basis beside CAB_BASIS and a FORMULA basis
// without ORIG_PY_BAL, in the thin deal TEST1 whose tranche A line is
// changed, opened at the error-checking level given (12 is EXTENDED).
#include <gtest/gtest.h>

#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_handle.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/records/tranches/cmotranche.h"
#include "support/thin_variant.h"

namespace {

using testsupport::thin_text;
using testsupport::with_line;

TRANCHE *tranche_a(QELM *h)
{
    for (TRANCHE *trp = h->qelm_cmop->cmo_first_trp; trp; trp = trp->t_next)
        if (std::string(trp->t_name) == "A") return trp;
    return nullptr;
}

TEST(TranchePyBasisInDeal, CabBasisDropsAGivenPyBasisAndAFormulaBasisNeedsItsOriginalBalance)
{
    const std::string incompatible = "Incompatible tranche keywords: PY_BASIS and CAB_BASIS for deal TEST1 tranche A";
    const std::string orig_needed =
        "For deal TEST1 tranche \"A\" ORIG_PY_BAL is required when the PY_BASIS is FORMULA";
    // At level 12 the thin deal, which has no tranche-type table, stops
    // after the tranche records at the type check: the record itself passed.
    const std::string kLater = "Missing or bad file: ";
    struct Row {
        const char *line; // tranche A's record
        int level;
        std::string want; // the open's message; empty: it opens
        bool formula;     // tranche A keeps a PY_BASIS formula
    } rows[] = {
        {"! Tranche \"A\" PY_BASIS PRINC_BAL CAB CAB_BASIS 5250000.75", 12, incompatible, false},
        {"! Tranche \"A\" PY_BASIS FORMULA (TBAL(\"A\") * 0.5); CAB CAB_BASIS 5250000.75", 11, "", false},
        {"! Tranche \"A\" SEQ PY_BASIS FORMULA (TBAL(\"A\") * 0.5)", 12, orig_needed, false},
        {"! Tranche \"A\" SEQ PY_BASIS FORMULA (TBAL(\"A\") * 0.5)", 11, "", true},
        {"! Tranche \"A\" SEQ PY_BASIS FORMULA (TBAL(\"A\") * 0.5); ORIG_PY_BAL 3000000.5", 12, kLater, true},
        {"! Tranche \"A\" SEQ PY_BASIS FORMULA (TBAL(\"A\") * 0.5); ORIG_PY_BAL 3000000.5", 11, "", true},
        {"! Tranche \"A\" SEQ PY_BASIS PRINC_BAL", 12, kLater, false},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(std::string(r.line) + " at level " + std::to_string(r.level));
        const std::string cdi = with_line(thin_text("cdi/test1.cdi"), "! Tranche \"A\" SEQ", r.line);
        testsupport::ThinVariant v(cdi, thin_text("cdu/2006/test1.cdu"),
                                   [&](QELMMISC &m) { m.qelmmisc_error_checking_level = r.level; });
        if (!r.want.empty()) {
            EXPECT_EQ(v.h, nullptr);
            if (r.want == kLater) {
                EXPECT_EQ(v.msg().rfind(kLater, 0), 0u) << v.msg();
            } else {
                EXPECT_EQ(v.msg(), r.want);
            }
            continue;
        }
        ASSERT_NE(v.h, nullptr) << v.msg();
        TRANCHE *a = tranche_a(v.h);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->t_py_basis_exprp != nullptr, r.formula);
        if (a->t_cab_basis > 0) {
            EXPECT_EQ(a->t_py_set, 1);
            EXPECT_EQ(a->t_py_basis_given, PY_BASIS_NONE);
        }
    }
}

} // namespace
