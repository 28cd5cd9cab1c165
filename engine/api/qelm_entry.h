/*
** The outermost guard of the public qelm_* entries.
**
** No exception leaves the C interface. Every qelm_* entry runs its body in
** qelm_entry_guard: a std::bad_alloc (a standard container failing inside
** the entry) ends on the system's out-of-memory path with the static text
** NORVA_OUT_OF_MEMORY_MSG; a fatal error the body raised with
** qelm_entry_fatal ends on the fatal path with its message; anything else
** ends on the fatal path with "<entry>: unexpected failure". The fatal
** function is the entry's own: the no-deal fatal exit cm_dead_errdie by
** default, cmodbinf_errdie for the entries of the deal database; it never
** returns.
**
** The failure is mapped after the body's frames have unwound, so what the
** entry owns is released first: an entry holds its blocks, files and
** handles in guard objects (or releases them in a catch before it
** re-throws), and gives its allocations qelm_entry_errfcn, which raises
** instead of ending the process in the middle of the body.
*/
#ifndef QELM_ENTRY_H
#define QELM_ENTRY_H

#include <exception>
#include <new>

#include "sys/trap.h"

/* A fatal error raised inside an entry's body; the guard hands its text
** to the fatal path once the body has unwound. The text is held in the
** object itself, so raising it needs no memory of the system's. */
struct QelmEntryFatal {
    char qelmentryfatal_msg[512];
};

/* A deal error that a nested entry passes on to the outer trap of its
** error block (the caller's, inside the engine): the guard lets the jump
** go on unchanged. */
struct QelmEntryPassOn {
    norva::CmoJump qelmentrypasson_jump;
};

/* Raises QelmEntryFatal with msg (cut to fit). */
[[noreturn]] void qelm_entry_fatal(const char *msg);

/* Error function for allocations made inside an entry: the out-of-memory
** text raises std::bad_alloc, any other message qelm_entry_fatal. */
[[noreturn]] void qelm_entry_errfcn(const char *msg);

/* A fatal function of the entries; does not return. */
typedef void (*QELM_FATAL_FCN)(const char *msg);

/* The no-deal fatal exit, the guard's default fatal function. */
void qelm_entry_dead_errdie(const char *msg);

/* The end of a failed entry through fatalfcn: kind 1 out of memory, 2 msg,
** 3 an unexpected failure of the entry named. Never returns (when fatalfcn
** does, the no-deal fatal exit follows). */
[[noreturn]] void qelm_entry_fail(const char *entry, int kind, const char *msg, QELM_FATAL_FCN fatalfcn);

/* Runs body() as the outermost trap of the public entry named entry (upper
** case, as its messages name it) and returns its result. */
template <class F>
auto qelm_entry_guard(const char *entry, F &&body, QELM_FATAL_FCN fatalfcn = qelm_entry_dead_errdie)
    -> decltype(body())
{
    int kind = 0;
    QelmEntryFatal fatal;
    fatal.qelmentryfatal_msg[0] = '\0';
    try {
        return body();
    } catch (const QelmEntryPassOn &p) {
        throw p.qelmentrypasson_jump;
    } catch (const std::bad_alloc &) {
        kind = 1;
    } catch (const QelmEntryFatal &f) {
        kind = 2;
        fatal = f;
    } catch (...) {
        kind = 3;
    }
    /* Outside the handlers: the body has unwound and the exception is gone,
    ** so a host hook that never returns leaves nothing behind. */
    qelm_entry_fail(entry, kind, fatal.qelmentryfatal_msg, fatalfcn);
}

#endif
