/*
** The engine's one jump-and-trap mechanism.
**
** An error "jumps to the innermost trap". Here a jump is a C++ throw of a
** small per-layer jump type carrying the jump code, and a trap is the
** try/catch of the function that sets it, wrapped in a Trap guard that keeps
** the owner's trap depth and current-trap pointer.
**
** Each layer with its own trap chain (deal engine, record files, pool data,
** formula engine) throws its own jump type, so that no layer's trap swallows
** another layer's jump.
**
** Usage:
**
**     norva::Trap<norva::CmoJump> trap(&errp->cmoerr_trap_depth,
**                                      &errp->cmoerr_jmpbufp);
**     try {
**         ... work that may raise ...
**         trap.end(report_fcn, ctx);     // normal-exit check (may raise)
**     } catch (const norva::CmoJump &j) {
**         trap.restore();                // saved depth and trap back
**         ... release what the function owns ...
**         throw;                         // on to the outer trap
**     }
**
** The normal-exit check can itself raise, so it is an explicit call; the
** destructor only restores, silently.
*/
#ifndef NORVA_TRAP_H
#define NORVA_TRAP_H

#include <type_traits>

namespace norva {

/* Layers that own a trap chain. */
enum {
    JUMP_LAYER_CMO = 1,      /* deal engine (cm_errdie) */
    JUMP_LAYER_DATAPIPE = 2, /* record-file layer */
    JUMP_LAYER_POOLDATA = 3, /* pool-data layer */
    JUMP_LAYER_EXPR = 4      /* formula engine */
};

/* Common jump codes. Functions may use private codes of their own. */
enum {
    JUMP_PARSE_ERROR = 1,
    JUMP_RUNTIME_ERROR = 2,
    JUMP_QUIET_RETURN = 6 /* CMO_RETURN_LONGJMP */
};

/* A jump of one layer: what a raise throws and a trap catches. */
template <int Layer>
struct Jump {
    int jmpcode;
};

using CmoJump = Jump<JUMP_LAYER_CMO>;
using DpJump = Jump<JUMP_LAYER_DATAPIPE>;
using PpJump = Jump<JUMP_LAYER_POOLDATA>;
using ExprJump = Jump<JUMP_LAYER_EXPR>;

/* Called by every raise before it throws: one breakpoint catches every
** error. Never inlined; does nothing. */
void norva_raise_breakpoint(int layer, int jmpcode, const char *file, int line);

/* Throws the layer's jump with the code. */
template <int Layer>
[[noreturn]] inline void raise_layer(int jmpcode, const char *file, int line)
{
    norva_raise_breakpoint(Layer, jmpcode, file, line);
    throw Jump<Layer>{jmpcode};
}

#define NORVA_RAISE(JumpType, code) \
    ::norva::raise_jump<JumpType>((code), __FILE__, __LINE__)

template <class J>
[[noreturn]] void raise_jump(int jmpcode, const char *file, int line);

template <>
[[noreturn]] inline void raise_jump<CmoJump>(int c, const char *f, int l) { raise_layer<JUMP_LAYER_CMO>(c, f, l); }
template <>
[[noreturn]] inline void raise_jump<DpJump>(int c, const char *f, int l) { raise_layer<JUMP_LAYER_DATAPIPE>(c, f, l); }
template <>
[[noreturn]] inline void raise_jump<PpJump>(int c, const char *f, int l) { raise_layer<JUMP_LAYER_POOLDATA>(c, f, l); }
template <>
[[noreturn]] inline void raise_jump<ExprJump>(int c, const char *f, int l) { raise_layer<JUMP_LAYER_EXPR>(c, f, l); }

/* The message of the normal-exit check of a trap left unbalanced. */
extern const char *const NORVA_TRAP_MISMATCH_MSG; /* "RIDEROZ_JMPBUFF: mismatch start/end" */

/* Whether J is a layer's jump type. */
template <class J>
struct is_jump {
    static constexpr bool value = false;
};
template <int Layer>
struct is_jump<Jump<Layer>> {
    static constexpr bool value = true;
};

/*
** Trap guard. Keeps the trap depth and the current trap of its owner (an
** error block, an open record file, a parsed formula): on entry it saves
** both, raises the depth by one and makes itself the current trap.
**
** A trap belongs to one layer: J is that layer's jump type, and run()
** catches that type alone, so that a trap of one layer never takes
** another layer's jump (nor any other exception) by accident.
*/
template <class J>
class Trap {
    static_assert(is_jump<J>::value, "a trap catches a layer's jump type");

public:
    using jump_type = J;

    Trap(int *depthp, void **currentp)
        : depthp_(depthp), currentp_(currentp),
          saved_depth_(depthp ? *depthp : 0),
          saved_current_(currentp ? *currentp : nullptr)
    {
        if (depthp_) ++*depthp_;
        if (currentp_) *currentp_ = this;
    }
    Trap(const Trap &) = delete;
    Trap &operator=(const Trap &) = delete;

    /* Puts the saved depth and trap back; idempotent. */
    void restore()
    {
        if (restored_) return;
        restored_ = true;
        if (depthp_) *depthp_ = saved_depth_;
        if (currentp_) *currentp_ = saved_current_;
    }

    /*
    ** The normal-exit check: when the current trap is neither this trap nor
    ** the saved one, the trap chain was left unbalanced. The saved state is
    ** put back in every case; on a mismatch the report function is called
    ** with NORVA_TRAP_MISMATCH_MSG (it usually raises). Returns 0 when
    ** balanced, 1 on a mismatch (when the report returns).
    */
    int end(void (*reportfcn)(void *ctx, const char *msg), void *ctx)
    {
        bool mismatch = currentp_ && *currentp_ != this && *currentp_ != saved_current_;
        restore();
        if (mismatch) {
            if (reportfcn) reportfcn(ctx, NORVA_TRAP_MISMATCH_MSG);
            return 1;
        }
        return 0;
    }

    /*
    ** Runs body() under the trap. A jump of the trap's own layer restores
    ** the trap and gives on_jump(jump)'s result; everything else passes on,
    ** the trap restored on the way. On a normal end the normal-exit check
    ** runs with the report function (which may raise).
    */
    template <class F, class OnJump>
    auto run(F &&body, OnJump &&on_jump, void (*reportfcn)(void *ctx, const char *msg) = nullptr,
             void *ctx = nullptr) -> decltype(body())
    {
        try {
            if constexpr (std::is_void_v<decltype(body())>) {
                body();
                end(reportfcn, ctx);
                return;
            } else {
                auto r = body();
                end(reportfcn, ctx);
                return r;
            }
        } catch (const J &j) {
            restore();
            return on_jump(j);
        } catch (...) {
            restore();
            throw;
        }
    }

    /* The depth before this trap was set (0: this is the outermost trap). */
    int saved_depth() const { return saved_depth_; }

    ~Trap() { restore(); }

private:
    int *depthp_;
    void **currentp_;
    int saved_depth_;
    void *saved_current_;
    bool restored_ = false;
};

/*
** Frame around a host callback: the trap depth is 0 for the callback's
** duration, so that an error reported from inside host code does not jump
** through the host's frames.
*/
class CallbackFrame {
public:
    explicit CallbackFrame(int *depthp) : depthp_(depthp), saved_(depthp ? *depthp : 0)
    {
        if (depthp_) *depthp_ = 0;
    }
    ~CallbackFrame()
    {
        if (depthp_) *depthp_ = saved_;
    }
    CallbackFrame(const CallbackFrame &) = delete;
    CallbackFrame &operator=(const CallbackFrame &) = delete;

private:
    int *depthp_;
    int saved_;
};

} // namespace norva

#endif
