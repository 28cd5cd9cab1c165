// Recording doubles behind every service the loading driver calls: while a
// DriveRecorder lives, each call appends the service's name to calls (with
// its arguments where they tell steps apart) and does nothing else. The
// base-file reading gives the deal what the later steps need: a pool, one
// tranche and, when asked, a latest update file with one earlier file.
// Set real_base_file to read the base file for real.
#ifndef TESTSUPPORT_DEAL_DRIVE_DOUBLE_H
#define TESTSUPPORT_DEAL_DRIVE_DOUBLE_H

#include <cstdint>
#include <string>
#include <vector>

#include "engine/load/cmodeal_drive_svc.h"

namespace testsupport {

class DriveRecorder {
public:
    explicit DriveRecorder(bool real_base_file = false);
    ~DriveRecorder();
    DriveRecorder(const DriveRecorder &) = delete;
    DriveRecorder &operator=(const DriveRecorder &) = delete;

    // Gives back what the base-file double put into the deal.
    void undo(CMO *cmop);

    std::vector<std::string> calls;
    bool with_cdu = true;       // the base file "opens" the latest update file
    int earlier_cdu_files = 1;  // files the history walk finds
    std::vector<int64_t> walk_months; // when given, the months the walk moves to first, in order
    double excess_capacity[2] = {100.0, 100.0}; // modes 1 and 4
};

} // namespace testsupport

#endif
