/*
** The switch of the run's plain paths (cmbs_plain.h).
*/
#include "engine/calc/cmbs_plain.h"

#include <atomic>

namespace {
std::atomic<bool> plain_on{true};
}

bool cmbs_plain_paths_on() { return plain_on.load(std::memory_order_relaxed); }

void cmbs_set_plain_paths(bool on) { plain_on.store(on, std::memory_order_relaxed); }
