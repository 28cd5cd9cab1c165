/*
** Services of the payment-rule records and reference tables that the
** make-whole and redemption records call and that are not built yet: each
** raises the fatal error "<function>: not yet supported". valid_schedtype,
** which the tests replace with a double (tests/support/mwa_double.cpp), is
** a weak definition; the builder of each service replaces its placeholder
** here.
*/
#include <string>

#include "engine/load/cmoinfo.h"
#include "engine/load/cmorecords.h"

__attribute__((weak)) void valid_schedtype(CMO *cmop, int, int) { cm_not_yet_supported(cmop, "valid_schedtype"); }



