// Test double of the symbol check of formulas (cm_symbl_check_in_expr):
// by default it raises the placeholder's "not yet supported", as the
// library does until the symbol evaluators land; a test can make it answer
// instead (an INDEX hit in mode 1, a name found in modes 3 and 4).
#ifndef TESTSUPPORT_SYMBL_CHECK_DOUBLE_H
#define TESTSUPPORT_SYMBL_CHECK_DOUBLE_H

namespace testsupport {

struct SymblCheckAnswer {
    bool answers = false;       // false: raise as the placeholder does
    int index_hit = 0;          // the answer of mode 1
    const char *found = nullptr; // the name modes 3 and 4 report
    int calls = 0;
};

// The double's settings; a test sets them and puts them back.
SymblCheckAnswer &symbl_check_answer();

} // namespace testsupport

#endif
