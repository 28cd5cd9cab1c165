// A deal for tests of the tranche and block functions: a full environment
// and the deal's name lists, tranche A (block 1) and tranche B (blocks 2
// and 3; block 3 floats and has a second stage in force), and two classes:
// ROOT holds blocks 1, 2 and 3 with fractions 1, 0.5 and 1, and JUN, its
// subclass, holds block 3. The deal stands in period 3 of a run that began
// in period 1 (pay date 2024-03-25); every block pays monthly from period
// 1. Tests set the recorded quantities they read on the records directly.
#ifndef TESTSUPPORT_TRBLK_DEAL_H
#define TESTSUPPORT_TRBLK_DEAL_H

#include <deque>
#include <string>
#include <vector>

#include "engine/records/tranches/cmotranche.h"
#include "support/deal_record.h"

namespace testsupport {

class TrBlkDeal : public OneRecordDeal {
public:
    explicit TrBlkDeal(int errchk_level = 0);
    ~TrBlkDeal();

    // The deal's number of a tr or blk function by name.
    int fcn(const std::string &name) const;
    // The function applied to args (under the deal's trap; NaN when it raised).
    double call(const std::string &name, std::vector<double> args);

    TRANCHE *tr[2] = {};
    BLOCK *blk[3] = {};
    CLASS *root = nullptr, *jun = nullptr;
    BLOCK_STAGE stage2{};     // block 3's second stage (the stage in force)
    double fractions[4] = {}; // ROOT's member fractions
    int jump = 0;             // jump code of the last call()

private:
    std::deque<TRANCHE> trs_;
    std::deque<BLOCK> blocks_;
    std::deque<BLOCK_REF> entries_;
    std::deque<CLASS> classes_;
    std::vector<BLOCK *> root_blocks_, jun_blocks_;
    std::vector<CLASS *> root_subs_;
};

} // namespace testsupport

#endif
