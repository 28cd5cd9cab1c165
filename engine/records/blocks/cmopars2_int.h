/*
** INTERNAL: what the block keyword, stage and floater readers share: the
** message helpers, the delay kind, the index zone and the coupon-term
** checks.
*/
#ifndef CMOPARS2_INT_H
#define CMOPARS2_INT_H

#include <string>

#include "engine/records/cmodisplay_name.h"
#include "engine/reftab/cmoidx_ref.h"
#include "engine/records/blocks/cmopars2.h"
#include "engine/lang/cmopars_int.h"

namespace cmopars2 {

inline const char *dealname(CMO *cmop) { return cmop->cmo_dealname ? cmop->cmo_dealname : ""; }

/* The block's display name (a copy: the scratch buffer is reused). */
inline std::string blkname(CMO *cmop, const BLOCK *blkp) { return dbgname_from_blockno(cmop, blkp->pb_blockno); }

/* A copy of a text in the deal's memory (released with try_cpymalloc_free). */
inline char *own_text(CMO *cmop, const char *text) { return norvasys_cpymalloc(text, cmopars_sysp(cmop), nullptr); }

inline int errlevel(CMO *cmop) { return cmopars_errlevel(cmop); }

inline void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
}

inline void graded(CMO *cmop, int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); }

/* "0DELAY" for a block without DELAY, else "RDELAY". */
inline const char *delay_kind(const BLOCK *blkp)
{
    return blkp->pb_delay_days == 0 ? CMO_SUBNAME_0DELAY : CMO_SUBNAME_RDELAY;
}

/* A value read as exactly 0 is stored as 1e-20, so that it differs from a
** value not given. */
inline double given_zero(double v) { return v == 0.0 ? 1e-20 : v; }

/* Offset of a schedule reference stored as a coupon term. */
constexpr double SCHEDULE_MARKER = 10000000.0;

/*
** An index zone: the deal's zone list is kept aside and a new one started
** with zone checking on; derive() applies the zone to the block and stage;
** end() hands the zone on to the list kept aside. abandon() is for the
** raise path: it frees the zone and puts the kept list back.
*/
class IndexZone {
public:
    explicit IndexZone(CMO *cmop) : cmop_(cmop) {}
    void begin();
    /* Zone steps 3 and 4: the zone's indexes into the block's list (when the
    ** deal collects them); with stagep, the stage's index fields too. */
    void derive(BLOCK *blkp, BLOCK_STAGE *stagep);
    void end();
    void abandon();
    bool open() const { return open_; }

private:
    CMO *cmop_;
    ZONE_INDREF *kept_ = nullptr;
    unsigned char saved_switch_ = 0;
    bool open_ = false;
};

/*
** The record as written before COUPON_FIX rewrote it: when a raise passes
** before the rewritten text has been read (COUPON_INDEX DUMMY and its
** COUPON_MARGIN), restore() puts the written text back, so that the
** report shows what the deal file holds.
*/
struct FixGuard {
    std::string rec, asread;
    bool pending = false;
    void keep(CMO *cmop)
    {
        PARS_STATUS *ps = cmopars_ps(cmop);
        rec = ps->cmo_pars_recbuf;
        asread = ps->cmo_pars_asreadp ? ps->cmo_pars_asreadp : "";
        pending = true;
    }
    void restore(CMO *cmop)
    {
        if (!pending) return;
        pending = false;
        PARS_STATUS *ps = cmopars_ps(cmop);
        snprintf(ps->cmo_pars_recbuf, CMO_MAX_RECLEN + 1, "%s", rec.c_str());
        if (ps->cmo_pars_asreadp) snprintf(ps->cmo_pars_asreadp, CMO_MAX_RECLEN + 1, "%s", asread.c_str());
    }
};

/* Registers a coupon index as used and adds it to the block's list. */
void use_coupon_index(CMO *cmop, BLOCK *blkp, int indexno, const char *subname, const TRANCHE *trp);

/* Sets cmo_uses_index_in_formulas for a block whose index needs values the
** formulas cannot take at the payment date. */
void note_index_timing(CMO *cmop, const BLOCK *blkp);

/* The tranche's name (its long form), or NULL. */
const char *trname_of(const TRANCHE *trp);

/* Reads a COUPON_MARGIN value (not SCHEDULE) into the pair with its
** limit check; a given zero becomes 1e-20. */
void read_margin(CMO *cmop, const BLOCK *blkp, EXPRDBL *pairp);

/* The level-12 floor message for a floor below -100 other than -9999;
** stage_word is "" or "NEXTSTAGE ". */
void check_floor(CMO *cmop, const BLOCK *blkp, double floor, const char *stage_word);

/* COUPON_FORMULA after index terms of the same stage: the level-10
** message (stage_word "" for the block's own keywords, else "NEXTSTAGE"). */
void check_formula_combination(CMO *cmop, const BLOCK *blkp, const BLOCK_STAGE *sp, const char *stage_word);

/* Reads a coupon formula into the stage inside an index zone, with the
** block's delay kind as the default subname, and applies the zone. */
void coupon_formula_in_zone(CMO *cmop, IndexZone &zone, BLOCK *blkp, BLOCK_STAGE *sp, const TRANCHE *trp);

/* Frees a rule pair that a reader replaces. */
void free_daycount(CMO *cmop, DAYCOUNT **dcpp);
void free_businessday(CMO *cmop, BUSINESSDAY **bdpp);

/* The deal's default business centre, made "NYC" when it has none. */
const char *default_bdcenter(CMO *cmop);

} // namespace cmopars2

#endif
