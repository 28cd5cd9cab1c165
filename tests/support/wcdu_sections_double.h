// Stand-ins for the update-file writer's sections after the tranche
// factors (distribution tables to collateral), so that the writer's frame,
// head, factors and tail can be run on a fixture deal. While a
// WcduSections lives, each section only records its call, reports the
// block and collateral balances set here, and the one named in fail_in
// raises; with none alive they raise "<function>: not yet supported", as
// the library does. With real_sections each records its call and then
// writes through the library's own pieces.
#ifndef TESTS_SUPPORT_WCDU_SECTIONS_DOUBLE_H
#define TESTS_SUPPORT_WCDU_SECTIONS_DOUBLE_H

#include <string>
#include <vector>

namespace testsupport {

struct WcduSections {
    WcduSections();
    ~WcduSections();
    WcduSections(const WcduSections &) = delete;
    WcduSections &operator=(const WcduSections &) = delete;
    std::vector<std::string> calls;
    std::string fail_in;
    double blocks_bal = 0.0, collat_bal = 0.0;
    // The library's own collateral sections in place of the stand-in.
    bool real_collateral = false;
    // The library's own pieces for every section: the whole file.
    bool real_sections = false;
};

} // namespace testsupport

#endif
