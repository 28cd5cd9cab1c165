// A deal record for the dispatcher tests: the reader fixture's deal, with
// every record parser of a later subsystem behind a recording double while
// the object lives, and the macro list filled through the list functions.
#ifndef TESTS_ENGINE_PARSE_DISPATCH_FIXTURE_H
#define TESTS_ENGINE_PARSE_DISPATCH_FIXTURE_H

#include <string>
#include <vector>

#include "engine/load/cmorecords.h"
#include "engine/load/cmorectype.h"
#include "support/nested_hook.h"
#include "tests/support/reader_fixture.h"

namespace dispatchtest {

inline std::string fixture(const std::string &name) { return std::string(TEST_DATA_DIR) + "/parse/dispatch/" + name; }

// The parser calls the dispatcher made, as "name" entries.
inline std::vector<std::string> &calls()
{
    static std::vector<std::string> v;
    return v;
}

inline void record_call(CMO *, int, const char *name) { calls().push_back(name); }

class DispatchDeal : public readertest::Deal {
public:
    explicit DispatchDeal(bool doubles = true) : row_hook_(doubles ? record_call : nullptr) { calls().clear(); }

    // Deal text in memory read as a base file.
    void start_base_text(const std::string &text)
    {
        start_text(text);
        ps()->cmo_pars_state = CMO_PARS_CDI;
    }

    // A macro with the given lines, argument count and type.
    MACRO *macro(const char *name, std::vector<std::string> lines, int nargs = 0, int type = MACRO_NORMAL)
    {
        MACRO *mp = cm_get_macro_by_name(cmop, name, 1);
        cmo_setup_macro(cmop, mp, nargs, type, nullptr, nullptr);
        // Line by line into the macro's own content, so that it owns every
        // line as soon as the line is made.
        cm_set_macro_contents(cmop, mp, 0, nullptr);
        for (const std::string &line : lines) cm_add_pars_tknp_to_ccp(cmop, &mp->macro_content, line.c_str());
        return mp;
    }

    // Dispatches the reader's source in the mode, reading first.
    readertest::Raised dispatch(int mode = 0)
    {
        return trapped([&] { cm_pars_cdiu_events(cmop, mode, 1); });
    }

private:
    testsupport::NestedHook<CMO_ROW_DOUBLE_FCN, cm_pars_row_double> row_hook_;
};

} // namespace dispatchtest

#endif
