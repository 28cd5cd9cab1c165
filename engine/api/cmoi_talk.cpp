/*
** Debug-output settings and the action log of a deal. Not built yet: each
** entry raises its "not yet supported" error rather than leaving a setting
** unapplied.
*/
#include "engine/api/cmoi_talk.h"

#include "engine/load/cmorecords.h"

void cmo_talk_a_lot(CMO *cmop, int, int, long, long) { cm_not_yet_supported(cmop, "cmo_talk_a_lot", "debug output"); }

void cmoi_show_clock(CMO *cmop) { cm_not_yet_supported(cmop, "cmoi_show_clock", "debug output"); }

void cmo_propagate_talk_a_lot(CMO *cmop, int) { cm_not_yet_supported(cmop, "cmo_propagate_talk_a_lot", "debug output"); }

int cmoi_open_log(CMO *cmop, const char *, int, double) { cm_not_yet_supported(cmop, "cmoi_open_log", "action log"); }

void cmoi_close_log(CMO *cmop) { cm_not_yet_supported(cmop, "cmoi_close_log", "action log"); }

void propagate_open_log(CMO *cmop, int) { cm_not_yet_supported(cmop, "propagate_open_log", "action log"); }
