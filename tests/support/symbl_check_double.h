// Test double of the symbol check of formulas (cm_symbl_check_in_expr):
// by default it walks the formula as the library does; a test can make it
// answer instead (an INDEX hit in mode 1, a name found in modes 3 and 4).
#ifndef TESTSUPPORT_SYMBL_CHECK_DOUBLE_H
#define TESTSUPPORT_SYMBL_CHECK_DOUBLE_H

namespace testsupport {

struct SymblCheckAnswer {
    bool answers = false;       // false: walk as the library does
    int index_hit = 0;          // the answer of mode 1
    const char *found = nullptr; // the name modes 3 and 4 report
    int calls = 0;
    bool raises = false;        // true: raise "cm_symbl_check_in_expr: raised by the test" instead
};

// The double's settings; a test sets them and puts them back.
SymblCheckAnswer &symbl_check_answer();

} // namespace testsupport

#endif
