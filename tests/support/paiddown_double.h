// The block paid-down test runs the engine's unless a test installs its
// answers (a PaidDownAnswers in scope): each block then answers the result
// the test gave it (0 when none was given). The calls are counted either
// way. The least-supported block of a tranche (not built) is its first
// block.
#ifndef TESTSUPPORT_PAIDDOWN_DOUBLE_H
#define TESTSUPPORT_PAIDDOWN_DOUBLE_H

struct BLOCK;

namespace testsupport {

class PaidDownAnswers {
public:
    PaidDownAnswers();
    ~PaidDownAnswers(); // forgets the answers
    PaidDownAnswers(const PaidDownAnswers &) = delete;
    PaidDownAnswers &operator=(const PaidDownAnswers &) = delete;
};

void set_block_paid_down(const BLOCK *blkp, int result);
int paid_down_calls();
void reset_paid_down_calls();

} // namespace testsupport

#endif
