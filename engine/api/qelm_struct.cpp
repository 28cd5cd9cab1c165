/*
** The interface's helper structures a host obtains from the library and
** hands back: qelm_make_struct and qelm_free_struct. The options block
** (code 0) is built; the other codes raise until their owners land.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/api/qelm.h"
#include "engine/api/qelm_entry.h"
#include "engine/api/qelm_handle.h"
#include "engine/api/qelm_wrapper.h"
#include "sys/commutil_mem.h"

namespace {

constexpr int kLastCode = 30;
const char *const kSetupNames[] = {"", "MINIMAL", "TYPICAL"}; /* by set-up mode */
const char kBadParameter[] = "QELM_MAKE_STRUCT: Incorrect parameter ";

void set_errmsg(const char **errmsg, const char *msg)
{
    if (errmsg) *errmsg = msg;
}

[[noreturn]] void code_not_built(const char *entry, int code)
{
    char msg[96];
    snprintf(msg, sizeof msg, "%s: structure code %d: not yet supported", entry, code);
    qelm_entry_fatal(msg);
}

/* Code 0: an options block set up in the named mode (null: MINIMAL). */
void *make_options_block(const char *name, const char **errmsg)
{
    std::string upper = name ? name : "MINIMAL";
    for (char &c : upper) c = (char)toupper((unsigned char)c);
    for (int mode = 0; mode < (int)(sizeof kSetupNames / sizeof *kSetupNames); mode++) {
        if (upper != kSetupNames[mode]) continue;
        QELMMISC *miscp = qelm_setup_qelmmiscp(nullptr, mode);
        if (!miscp) set_errmsg(errmsg, "out of memory");
        return miscp;
    }
    set_errmsg(errmsg, kBadParameter);
    return nullptr;
}

/* Code 0 on free: a block the library made (its self pointer is its own). */
int free_options_block(QELMMISC *miscp)
{
    if (miscp->qelmmisc_selfp != miscp) return 2;
    qelm_call_start_hook(miscp, nullptr, 3);
    qelm_free_qelmmisc_texts(miscp);
    if (miscp->qelmmisc_qelmp) qelm_free(&miscp->qelmmisc_qelmp);
    norvasys_free(miscp, 0, nullptr, nullptr);
    return 0;
}

} // namespace

void *qelm_make_struct(QELM *qelmp, int code, const void *argp, const char **errmsg)
{
    set_errmsg(errmsg, nullptr);
    if (!qelmp && code != 0 && code != 6 && code != 7 && code != 11 && code != 14) {
        set_errmsg(errmsg, "QELM_MAKE_STRUCT: Pointer to valid QELM structure required.");
        return nullptr;
    }
    if (code < 0 || code > kLastCode) {
        set_errmsg(errmsg, kBadParameter);
        return nullptr;
    }
    return qelm_entry_guard("QELM_MAKE_STRUCT", [&]() -> void * {
        if (code == 0) return make_options_block((const char *)argp, errmsg);
        code_not_built("qelm_make_struct", code);
    });
}

int qelm_free_struct(QELM *, int code, void **structpp)
{
    if (!structpp || !*structpp) return 0;
    if (code < 0 || code > kLastCode) return 1;
    return qelm_entry_guard("QELM_FREE_STRUCT", [&] {
        if (code != 0) code_not_built("qelm_free_struct", code);
        const int rc = free_options_block((QELMMISC *)*structpp);
        if (rc == 0) *structpp = nullptr;
        return rc;
    });
}
