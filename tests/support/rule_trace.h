// The payment rules' trace collected into a string: the host's debugger
// I/O function appends every line written (mode 0) and answers every
// prompt with an empty line, so the run goes on.
#ifndef TESTS_SUPPORT_RULE_TRACE_H
#define TESTS_SUPPORT_RULE_TRACE_H

#include <string>

#include "engine/runtime/cmo.h"

namespace testsupport {

inline std::string *&rule_trace_target()
{
    static std::string *target = nullptr;
    return target;
}

inline void collect_rule_trace(QELM *, int mode, char *text, CMO *)
{
    if (mode == 0) {
        if (rule_trace_target()) *rule_trace_target() += text;
    } else {
        text[0] = 0;
    }
}

// Turns the trace of every period on, collected into out.
inline void trace_into(CMO *c, std::string &out)
{
    rule_trace_target() = &out;
    c->cmo_dbg_io_fcnp = collect_rule_trace;
    c->cmo_dbg_host_enabled = c->cmo_dbg_on = 1;
    c->cmo_dbg_first_per = -9999;
    c->cmo_dbg_last_per = 9999;
    c->cmo_dbg_last_date = 99999999;
}

inline void trace_off(CMO *c)
{
    c->cmo_dbg_on = 0;
    c->cmo_dbg_io_fcnp = nullptr;
    rule_trace_target() = nullptr;
}

} // namespace testsupport

#endif
