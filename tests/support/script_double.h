// Test double of the script reader's services: cm_pars_cdi_script raises
// like the placeholder unless a test asks it to answer; then it reads
// nothing and returns an empty handle (or none, for a script with errors).
// cm_free_script_handle frees the handles it made.
#ifndef TESTSUPPORT_SCRIPT_DOUBLE_H
#define TESTSUPPORT_SCRIPT_DOUBLE_H

namespace testsupport {

struct ScriptAnswer {
    bool answers = false;   // false: raise as the placeholder does
    bool fails = false;     // true: the script has errors (no handle)
    int reads = 0;          // handles made
    int frees = 0;          // handles freed
};

ScriptAnswer &script_answer();

// Makes the double answer for the life of the object.
struct ScriptAnswering {
    explicit ScriptAnswering(bool fails = false) { script_answer() = ScriptAnswer{true, fails, 0, 0}; }
    ~ScriptAnswering() { script_answer() = ScriptAnswer{}; }
};

} // namespace testsupport

#endif
