// A scripted host for the deal's debug channel: it keeps what is written
// and answers each read with the next typed line (an empty line when none
// is left). Install it with the deal's debug callback set to dbg_channel_io
// while the channel is current.
#ifndef TESTSUPPORT_DBG_CHANNEL_H
#define TESTSUPPORT_DBG_CHANNEL_H

#include <cstdio>
#include <deque>
#include <string>

#include "engine/api/qelm.h"
#include "engine/runtime/cmo.h"

namespace testsupport {

struct DbgChannel {
    std::string out;
    std::deque<std::string> lines;
    int reads = 0;
};

inline DbgChannel *&current_dbg_channel()
{
    static DbgChannel *channel = nullptr;
    return channel;
}

inline void dbg_channel_io(QELM *, int mode, char *text, CMO *)
{
    DbgChannel *ch = current_dbg_channel();
    if (mode == 0) {
        ch->out += text;
        return;
    }
    ch->reads++;
    const std::string l = ch->lines.empty() ? "" : ch->lines.front();
    if (!ch->lines.empty()) ch->lines.pop_front();
    snprintf(text, 1000, "%s\n", l.c_str());
}

} // namespace testsupport

#endif
