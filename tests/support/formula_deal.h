// A deal for tests of deal formulas: a OneRecordDeal with a full
// environment (expression parser, built-in index names and their hash),
// the deal's symbol and function lists, tranches "A1", "A2" and "A"
// (numbers 1 to 3, one block each, blocks 1 to 3), the #vars #X and #T[3]
// (DEFINE VARNAMES), and formulas parsed without folding, so that no deal
// callback runs while a formula is parsed.
#ifndef TESTSUPPORT_FORMULA_DEAL_H
#define TESTSUPPORT_FORMULA_DEAL_H

#include <deque>
#include <string>

#include "engine/records/tranches/cmotranche.h"
#include "formula/parseval.h"
#include "support/deal_record.h"

namespace testsupport {

class FormulaDeal : public OneRecordDeal {
public:
    explicit FormulaDeal(const std::string &record = "", int errchk_level = 0, DealVintage vintage = kRecentDeal);
    ~FormulaDeal();

    // What one parse of the record gave.
    struct Parse {
        int jump = 0;           // jump code of the parse (0: none)
        std::string record;     // the record text after the parse
        std::string stored;     // the formula's stored text
        long end = -1;          // cursor offset after the parse
        EXPR exprp = nullptr;   // owned by the caller (release())
    };
    // cm_pars_expr_full on record with the deal's lists, pre-processing on.
    Parse parse(const std::string &record, int endcheck = 1, int optimize = 0);
    void release(Parse &p);

    int x_var = -1; // #X
    int t_var = -1; // #T (cells #T[1] .. #T[3] follow)

private:
    std::deque<TRANCHE> trs_;
    std::deque<BLOCK> blocks_;
    std::deque<BLOCK_REF> entries_;
};

} // namespace testsupport

#endif
