// A deal record for tests of the record parsers: its reader holds one
// record, upper-cased, with the written-case copy at the same offsets, at a
// given error-checking level and vintage. Messages are hidden (no report
// and no wait for Return), and raises are caught by trapped(), which gives
// the jump code and leaves the message in msg().
//
// collect() installs a parse hook that records each raise and lets it
// return, to show how a reader goes on after a message.
#ifndef TESTSUPPORT_DEAL_RECORD_H
#define TESTSUPPORT_DEAL_RECORD_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/runtime/cmo.h"
#include "engine/runtime/cmoerr.h"
#include "tests/support/deal_trap.h"

namespace testsupport {

// The data that decide the vintage of graded checks.
struct DealVintage {
    int64_t ctrlno_created; // creation date of the base file's control number; 0: no control number
    int64_t settle_date;    // the deal's settlement date
    bool colon_line;        // the base file's first line began with ":"
};

// A deal of the later vintage for every cut-off, and one of the earlier.
inline constexpr DealVintage kRecentDeal{20200101, 20200115, false};
inline constexpr DealVintage kOldDeal{19950101, 19950115, false};

class OneRecordDeal {
public:
    explicit OneRecordDeal(const std::string &record, int errchk_level = 0, DealVintage vintage = kRecentDeal);
    ~OneRecordDeal();
    OneRecordDeal(const OneRecordDeal &) = delete;
    OneRecordDeal &operator=(const OneRecordDeal &) = delete;

    // Puts a new record into the reader, cursor at its start.
    void set_record(const std::string &record);
    void set_level(int errchk_level);
    void set_vintage(DealVintage vintage);

    // Offset of the cursor in the record; the text from it.
    long offset() const;
    std::string rest() const;

    // The jump code of fn under a trap of the deal (0: no raise).
    template <class F>
    int trapped(F fn)
    {
        return run_trapped(cmop, fn);
    }
    std::string msg() const;

    // From now on every raise is recorded (message and level) and returns.
    void collect();
    std::vector<std::string> messages;
    std::vector<int> levels;

    CMO *cmop = nullptr;
};

} // namespace testsupport

#endif
