/*
 * Gives the schedule-type check an empty body, so it rejects nothing.
 */
#include "support/mwa_double.h"

void valid_schedtype(CMO *, int, int) {}
