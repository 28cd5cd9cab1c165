// A process-wide hook that test deals set while they live. Deals may end in
// any order (a test's helper deals may outlive its main deal): the first one
// alive saves the hook, each puts back what it found while others live, and
// the last one to go restores the value from before the first, so no test
// leaves its double installed for the next.
#ifndef TESTSUPPORT_NESTED_HOOK_H
#define TESTSUPPORT_NESTED_HOOK_H

namespace testsupport {

template <class F, F &Hook>
class NestedHook {
public:
    explicit NestedHook(F value) : saved_(Hook)
    {
        if (alive()++ == 0) outer() = saved_;
        Hook = value;
    }
    ~NestedHook() { Hook = --alive() == 0 ? outer() : saved_; }
    NestedHook(const NestedHook &) = delete;
    NestedHook &operator=(const NestedHook &) = delete;

private:
    F saved_;
    static int &alive()
    {
        static int n = 0;
        return n;
    }
    static F &outer()
    {
        static F f{};
        return f;
    }
};

} // namespace testsupport

#endif
