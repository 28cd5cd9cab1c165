/*
** IDL reference tables: each IDL file an environment reads is opened once,
** loaded whole into its record file's memory and kept in the cross-deal
** cache under its upper-cased path, so that later users get the same
** record file back, rewound.
*/
#include "engine/collat/cmocollat_later.h"
#include "engine/load/cmorecords.h"
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/reftab/cmobdcenter.h"
#include "engine/lang/cmodeclare.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "recfile/datapipe.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"
#include "sys/commutil_vect.h"
#include "sys/porttext_sig.h"
#include "engine/runtime/cmorelease_hooks.h"

namespace {

enum { IDL_VECT_START = 6 };

/* A holder's cache may be released with no deal at hand. */
NORVASYS *sysp(CMO *cmop) { return cmop ? cmopars_sysp(cmop) : nullptr; }

IDLFILE **idl_slots(XENV *xenvp) { return (IDLFILE **)xenvp->xenv_vidl; }

/* Whether a cached file may be given out again: its control line must still
** carry the sequence and control numbers it had when it was cached (a file
** without a control number passes on its sequence alone). */
bool file_unchanged(const char *path, int64_t seqno, int64_t ctrlno_then)
{
    FILE_CTRLNO rec;
    memset(&rec, 0, sizeof rec);
    const int64_t ctrlno = norva_file_ctrlno2(path, &rec, nullptr);
    return rec.fctrl_seqno == seqno && (ctrlno == ctrlno_then || ctrlno <= 0);
}

/* An entry marked for a check is reused only while its file is unchanged;
** the mark is spent by the check. */
bool still_valid(IDLFILE *entryp)
{
    if (!entryp->idlfile_check_pending) return true;
    entryp->idlfile_check_pending = 0;
    return file_unchanged(entryp->idlfile_dpp->datapipe_data_name, entryp->idlfile_seqno, entryp->idlfile_ctrlno);
}

bool idx_still_valid(IDXFILE *entryp)
{
    if (!entryp->idxf_check_ctrlno) return true;
    entryp->idxf_check_ctrlno = 0;
    return file_unchanged(entryp->idxf_full_name, entryp->idxf_seqno, entryp->idxf_ctrlno);
}

} // namespace

const char *full_fn_to_filename(const char *path)
{
    if (const char *p = strrchr(path, '/')) return p + 1;
    if (const char *p = strrchr(path, ':')) return p + 1;
    return path;
}

void cmo_free_idldpp(CMO *cmop, XENV *xenvp, int slot)
{
    if (!xenvp || slot < 0 || slot >= xenvp->xenv_nidl) return;
    IDLFILE *&entryp = idl_slots(xenvp)[slot];
    if (!entryp) return;
    if (entryp->idlfile_dpp) dp_close_datapipe(&entryp->idlfile_dpp);
    norvasys_free(entryp->idlfile_name, 0, sysp(cmop), nullptr);
    norvasys_free(entryp, sizeof(IDLFILE), sysp(cmop), nullptr);
    entryp = nullptr;
}

void cmo_free_idl_cache(CMO *cmop, XENV *xenvp)
{
    if (!xenvp || !xenvp->xenv_vidl) return;
    for (int i = 0; i < xenvp->xenv_nidl; i++) cmo_free_idldpp(cmop, xenvp, i);
    void *vp = xenvp->xenv_vidl;
    vp = norvasys_extend_vect_loc(&vp, xenvp->xenv_nidl, -1, sizeof(void *), IDL_VECT_START, sysp(cmop), nullptr);
    xenvp->xenv_vidl = nullptr;
    xenvp->xenv_nidl = 0;
}
CM_XENV_RELEASE_HOOK(CMO_XENVREL_IDL_CACHE, cmo_free_idl_cache); /* released with its cache (cmo_free_xenvp) */

int cm_get_xenv_v_file_cache(CMO *cmop, XENV *xenvp, int kind, const char *name, int *freep)
{
    *freep = -1;
    if (kind == 0) {
        if (!xenvp || xenvp->xenv_nidx <= 0) return -1;
        const char *base = full_fn_to_filename(name);
        for (int i = 0; i < xenvp->xenv_nidx; i++) {
            IDXFILE *entryp = (IDXFILE *)xenvp->xenv_vidx[i];
            if (!entryp) {
                if (*freep < 0) *freep = i;
                continue;
            }
            if (!entryp->idxf_full_name || strcmp(full_fn_to_filename(entryp->idxf_full_name), base) != 0) continue;
            if (strcmp(entryp->idxf_full_name, name) == 0 && idx_still_valid(entryp)) return i;
            /* One file per file name: the other directory's entry goes, and
            ** so does an entry whose file has changed. */
            cmo_free_idxfile(cmop, xenvp, i);
            *freep = i;
            return -1;
        }
        return -1;
    }
    if (kind != 1) {
        cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, "cm_get_xenv_v_file_cache: bad cache kind", "", "");
        return -1;
    }
    if (!xenvp || xenvp->xenv_nidl <= 0) return -1;
    const char *base = full_fn_to_filename(name);
    for (int i = 0; i < xenvp->xenv_nidl; i++) {
        IDLFILE *entryp = idl_slots(xenvp)[i];
        if (!entryp) {
            *freep = i;
            continue;
        }
        if (!entryp->idlfile_name || strcmp(full_fn_to_filename(entryp->idlfile_name), base) != 0) continue;
        if (strcmp(entryp->idlfile_name, name) != 0 || !entryp->idlfile_dpp || !still_valid(entryp)) {
            /* One file per base name: the other directory's file goes. */
            cmo_free_idldpp(cmop, xenvp, i);
            *freep = i;
            return -1;
        }
        dp_seek_datapipe(entryp->idlfile_dpp, 0, 0);
        return i;
    }
    return -1;
}

DATAPIPE *setup_idl_dpp(CMO *cmop, const char *path)
{
    CMOENV *envp = cm_cmoenvp(cmop);
    XENV *xenvp = envp->cmoenv_xenvp;
    char *key = norvasys_cpymalloc(path, sysp(cmop), nullptr);
    upcasestr(key);
    DATAPIPE *dpp = nullptr;
    int new_slot = -1;
    cm_run_trapped(
        cmop,
        [&] {
            int slot = -1;
            const int found = cm_get_xenv_v_file_cache(cmop, xenvp, 1, key, &slot);
            if (found >= 0) {
                dpp = idl_slots(xenvp)[found]->idlfile_dpp;
                return;
            }
            if (slot < 0) {
                void *vp = xenvp->xenv_vidl;
                vp = norvasys_extend_vect_loc(&vp, xenvp->xenv_nidl, xenvp->xenv_nidl + 1, sizeof(void *), IDL_VECT_START,
                                         sysp(cmop), nullptr);
                xenvp->xenv_vidl = (void **)vp;
                slot = xenvp->xenv_nidl++;
                idl_slots(xenvp)[slot] = nullptr;
            }
            IDLFILE *entryp = (IDLFILE *)norvasys_sizemalloc_exact(sizeof(IDLFILE), sysp(cmop), nullptr);
            idl_slots(xenvp)[slot] = entryp;
            new_slot = slot;
            std::string own(path);
            entryp->idlfile_dpp = cmo_open_datapipe(cmop, own.data());
            if (!entryp->idlfile_dpp) {
                cmo_free_idldpp(cmop, xenvp, slot);
                new_slot = -1;
                return;
            }
            if (cmopars_errlevel(cmop) >= CM_ERRLEVEL_EXTENDED) {
                CmoCheck check(cmop, CM_ERRLEVEL_EXTENDED);
                const char *fname = entryp->idlfile_dpp->datapipe_data_name;
                for (int i = 0; check.active() && fname && i < xenvp->xenv_nidl; i++) {
                    IDLFILE *otherp = idl_slots(xenvp)[i];
                    if (i == slot || !otherp || !otherp->idlfile_dpp || !otherp->idlfile_dpp->datapipe_data_name) continue;
                    if (strcmp(otherp->idlfile_dpp->datapipe_data_name, fname) == 0)
                        cm_errdie(cmop, CM_ERRLEVEL_EXTENDED, nullptr,
                                  cmopars_fmt("For deal %.200s IDL file %s open twice - internal error ",
                                              cmop->cmo_dealname ? cmop->cmo_dealname : "", fname)
                                      .c_str(),
                                  "", "");
                }
            }
            if (envp->cmoenv_xenv_shared) {
                /* The control line as the file says it when it is opened. */
                FILE_CTRLNO rec;
                memset(&rec, 0, sizeof rec);
                entryp->idlfile_ctrlno = norva_file_ctrlno2(path, &rec, nullptr);
                entryp->idlfile_seqno = rec.fctrl_seqno;
            }
            entryp->idlfile_name = norvasys_cpymalloc(key, sysp(cmop), nullptr);
            new_slot = -1;
            dp_load_all_data_in_cache(entryp->idlfile_dpp);
            dpp = entryp->idlfile_dpp;
        },
        [&] {
            /* An entry that got its record file but not yet its name must
            ** not stay for later look-ups. */
            if (new_slot >= 0) cmo_free_idldpp(cmop, xenvp, new_slot);
            norvasys_free(key, 0, sysp(cmop), nullptr);
        });
    norvasys_free(key, 0, sysp(cmop), nullptr);
    return dpp;
}

std::string cm_idl_table_path(CMO *cmop, const char *table)
{
    char *p = norvasys_make_filename(cmop->cmo_cdi_dir ? &cmop->cmo_cdi_dir : nullptr, table, "IDL", nullptr, 0, 0,
                                     sysp(cmop));
    std::string path = p ? p : "";
    if (p) norvasys_free(p, 0, sysp(cmop), nullptr);
    return path;
}

void cmo_qa_with_idl_file(CMO *cmop, const char *table, const char *field, const char *value)
{
    const std::string path = cm_idl_table_path(cmop, table);
    auto raise = [&](int level, const std::string &msg) { cmopars_graded_errdie(cmop, level, msg.c_str()); };
    DATAPIPE *dpp = setup_idl_dpp(cmop, path.c_str());
    if (!dpp) return raise(CM_ERRLEVEL_LIGHT, cmopars_fmt("Missing or bad IDL file: \"%s\"", path.c_str()));
    const int fldno = dp_fldname_to_fldno(dpp, field);
    if (fldno < 0)
        return raise(CM_ERRLEVEL_MODERATE,
                     cmopars_fmt("Missing field \"%s\" in file \"%s\"", field, dpp->datapipe_data_name));
    dp_create_seek_index(dpp, fldno);
    dp_set_strval(dpp, fldno, value);
    if (dp_seek_datapipe(dpp, 4, fldno) != 0)
        raise(CM_ERRLEVEL_MODERATE, cmopars_fmt("Can't find field \"%s\" = \"%s\" in file:  \"%s\"", field,
                                                 value ? value : "", dpp->datapipe_data_name));
}

namespace {

/* Writes the loader's message when the caller gave a buffer. */
template <typename... A> void hol_msg(char *msgbuf, const char *fmt, A... args)
{
    if (msgbuf) snprintf(msgbuf, CMO_HOL_MSG_SIZE, fmt, args...);
}

/* A holiday date as the file writes it: digits only (blanks around them
** allowed), at most eight of them, and a valid calendar date. */
bool hol_date(const char *text, int64_t *datep)
{
    while (*text == ' ' || *text == '\t') text++;
    int64_t v = 0;
    int digits = 0;
    for (; *text >= '0' && *text <= '9'; text++, digits++)
        if (digits < 9) v = v * 10 + (*text - '0'); /* more than eight digits is refused below */
    while (*text == ' ' || *text == '\t') text++;
    if (*text || digits == 0 || digits > 8 || !valid_yyyymmdd(v)) return false;
    *datep = v;
    return true;
}

bool hol_has_value(const char *text)
{
    if (!text) return false;
    for (; *text; text++)
        if (*text != ' ' && *text != '\t') return true;
    return false;
}

} // namespace

/* Reads a centre's holiday file: the HOLDATE rows in ascending order, rows
** marked SOFTHOL left out. With a deal the file comes through the
** environment's reference-table cache and stays there; without one it is
** opened as a record file with its own format header and closed again. */
int cm_pars_hol_idl_file(CMO *cmop, BDCENTER *centrep, char *msgbuf)
{
    const char *fname = centrep->bdcenter_hol_fname ? centrep->bdcenter_hol_fname : "";
    NORVASYS *sys = cmop ? sysp(cmop) : nullptr;
    DATAPIPE *own = nullptr;
    DATAPIPE *dpp = nullptr;
    if (cmop) {
        dpp = setup_idl_dpp(cmop, fname);
    } else {
        std::string name(fname);
        own = dp_open_datapipe(name.c_str(), DP_DATA_READ, name.c_str(), DP_FMT_IN_DATA, nullptr, nullptr);
        dpp = own;
    }
    struct Closer {
        DATAPIPE *&p;
        ~Closer()
        {
            if (p) dp_close_datapipe(&p);
        }
    } closer{own};
    if (!dpp) {
        hol_msg(msgbuf, "Holiday file %s not found or could not be opened.", fname);
        return -1;
    }
    const int f_date = dp_fldname_to_fldno(dpp, "HOLDATE");
    const int f_soft = dp_fldname_to_fldno(dpp, "SOFTHOL");
    if (f_date < 0 || f_soft < 0) {
        hol_msg(msgbuf, "Holiday file %s doesn't have mandatory fields.", fname);
        return -2;
    }
    dp_seek_datapipe(dpp, 0, 0);
    std::vector<int64_t> dates;
    unsigned char daymap[BDCENTER_DAYMAP_SIZE] = {};
    while (dp_read_datapipe(dpp) == 0) {
        const char *text = dp_get_strval(dpp, f_date);
        if (!text) continue;
        while (*text == ' ' || *text == '\t') text++;
        if (!*text || *text == '!') continue;
        int64_t date = 0;
        if (!hol_date(text, &date)) {
            hol_msg(msgbuf, "Incorrect date %s in Holiday file %s.", text, fname);
            return -2;
        }
        if (hol_has_value(dp_get_strval(dpp, f_soft))) continue;
        daymap[(date / 100 % 100) * 32 + date % 100] |= (unsigned char)(1u << (date / 10000 % 8));
        if (!dates.empty() && date <= dates.back()) {
            hol_msg(msgbuf, "Holidays loaded from file %s are not in increasing order.  Current(%ld) and previous(%ld)",
                    fname, (long)date, (long)dates.back());
            return -2;
        }
        if ((int)dates.size() >= BDCENTER_MAX_HOLIDAYS) {
            hol_msg(msgbuf, "Holidays file %s exceeds maximum size %d. ", fname, (int)BDCENTER_MAX_HOLIDAYS);
            return -2;
        }
        dates.push_back(date);
    }
    const int64_t n = (int64_t)dates.size();
    auto *list = (int64_t *)norvasys_sizemalloc_exact((n + 5) * (int64_t)sizeof(int64_t), sys, nullptr);
    if (!list) {
        hol_msg(msgbuf, "%s", NORVA_OUT_OF_MEMORY_MSG);
        return -2;
    }
    std::copy(dates.begin(), dates.end(), list);
    list[n] = BDCENTER_HOLIDAY_END;
    if (centrep->bdcenter_holidays) norvasys_free(centrep->bdcenter_holidays, 0, sys, nullptr);
    centrep->bdcenter_holidays = list;
    centrep->bdcenter_nholidays = (int)n;
    for (int i = 0; i < BDCENTER_DAYMAP_SIZE; i++) centrep->bdcenter_daymap[i] |= daymap[i];
    return 0;
}

