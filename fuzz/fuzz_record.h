/*
** The record of the deal fuzz targets: puts a text into the deal's reader
** as the record reader would deliver it (upper-cased, with the written-case
** copy at the same offsets), cursor at its start.
*/
#ifndef FUZZ_FUZZ_RECORD_H
#define FUZZ_FUZZ_RECORD_H

#include <cstring>
#include <string>

#include "engine/runtime/cmo.h"

namespace fuzzrecord {

inline void load(CMO *cmop, const std::string &record)
{
    PARS_STATUS *ps = &cmop->cmo_pars_status;
    memcpy(ps->cmo_pars_asread_buf, record.c_str(), record.size() + 1);
    for (size_t i = 0; i <= record.size(); i++) {
        const char c = record[i];
        ps->cmo_pars_recbuf[i] = (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c;
    }
    ps->cmo_pars_asreadp = ps->cmo_pars_asread_buf;
    ps->cmo_pars_cursorp = ps->cmo_pars_recbuf;
}

} // namespace fuzzrecord

#endif
