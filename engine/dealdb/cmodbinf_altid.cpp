/*
** The deal database: identifier tables (CUSIP, ISIN, Bloomberg, CSI, UMBS
** pool ...), opened lazily into the handle's fixed slots and searched in
** the order of the handle's search list, with the CUSIP/ISIN fallbacks.
*/
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/dealdb/cmodbinf_int.h"
#include "engine/lang/cmopars.h"
#include "engine/runtime/cmorelease.h"
#include "engine/runtime/cmoteardown.h"
#include "sys/commutil_num.h"
#include "sys/porttext_path.h"

namespace {

/* The built-in format of a bare BDCCUSIP.INF: one 8-character CUSIP a line. */
const char *const bdccusip_fmtbuffv[] = {"=N_DATA_FIELDS 1",
                                         "=MAX_RECORD_LENGTH 8",
                                         "=FORMAT",
                                         "SNAME____ LENGTH  REPTYPE",
                                         "CUSIP          8  CHAR",
                                         "=SORT_FIELD CUSIP",
                                         "=END",
                                         nullptr};

// Swallows the messages of the data-pipe routines. csptb_init passes it to each open, so a failed
// open shows only as a null csptb_dpp.
void quiet_msg(void *, const char *) {}

/* Fixed slot and file of a table type 0..10. */
int slot_of_type(int type)
{
    // Types 6, 7 and 8 share one slot because they read one file; cmo_altid_search tells them
    // apart by the column it seeks.
    static const int slots[11] = {CMODB_SLOT_CUSIP,    CMODB_SLOT_MBSCUSIP, CMODB_SLOT_MGPCUSIP, CMODB_SLOT_DUSCUSIP,
                                  CMODB_SLOT_BDCCUSIP, CMODB_SLOT_ISIN,     CMODB_SLOT_BBGID,    CMODB_SLOT_BBGID,
                                  CMODB_SLOT_BBGID,    CMODB_SLOT_CSI,      CMODB_SLOT_UMBSPOOL};
    // A type outside 0..10 gives -1, which slot_ref would turn into the CUSIP slot, so
    // cmodb_load_inf_file tests the range before it asks.
    return type >= 0 && type <= 10 ? slots[type] : -1;
}

const char *file_of_type(const CMODBINF *infop, int type)
{
    static const char *const files[11] = {"CMOCUSIP.INF", "MBSCUSIP.INF", "MGPCUSIP.INF", "DUSCUSIP.INF",
                                          "BDCCUSIP.INF", "CMOISIN.INF",  "CMOBBGID.INF", "CMOBBGID.INF",
                                          "CMOBBGID.INF", "CMOCSI.INF",   "UMBSPOOL.INF"};
    if (type == 0 && infop->cmodbinf_cusip_kind == 1) return "CMOMUSIP.INF";
    return type >= 0 && type <= 10 ? files[type] : nullptr;
}

// Returns a reference to the handle's own field, so that callers can fill, test or free the slot
// in place. The default case serves the CUSIP slot as well as unlisted numbers.
CSPTB *&slot_ref(CMODBINF *infop, int slot)
{
    switch (slot) {
    case CMODB_SLOT_ISIN: return infop->cmodbinf_isin_tbl;
    case CMODB_SLOT_BBGID: return infop->cmodbinf_bbgid_tbl;
    case CMODB_SLOT_MBSCUSIP: return infop->cmodbinf_mbscusip_tbl;
    case CMODB_SLOT_MGPCUSIP: return infop->cmodbinf_mgpcusip_tbl;
    case CMODB_SLOT_DUSCUSIP: return infop->cmodbinf_duscusip_tbl;
    case CMODB_SLOT_BDCCUSIP: return infop->cmodbinf_bdccusip_tbl;
    case CMODB_SLOT_CSI: return infop->cmodbinf_csi_tbl;
    case CMODB_SLOT_UMBSPOOL: return infop->cmodbinf_umbspool_tbl;
    default: return infop->cmodbinf_cusip_tbl;
    }
}

/* The identifier kind of a table type 0..10. */
int kind_of_type(int type)
{
    // The first five types all hold CUSIPs and share kind 1. Types 6 to 8 have kinds 3 to 5
    // although they share one file, so a search of one kind never tries the columns of the others.
    static const int kinds[11] = {1, 1, 1, 1, 1, 2, 3, 4, 5, 6, 7};
    return type >= 0 && type <= 10 ? kinds[type] : 0;
}

// An exact match wants the whole key; a prefix match accepts a key that equals the text or has one
// more character, as when the check digit was left off.
enum { MATCH_NONE = 0, MATCH_EXACT = 1, MATCH_PREFIX = 2 };

/* The comparison a kind applies to an identifier of this length. */
int length_rule(int kind, size_t len)
{
    // Lengths one short of the full identifier get the prefix rule: 8 of a CUSIP's 9 characters,
    // 11 of an ISIN's 12. Other lengths give no match for these kinds and the search ends before a
    // table is opened. The any kind refuses no length.
    switch (kind) {
    case QELMDB_ALTID_ANY: return (len == 8 || len == 11) ? MATCH_PREFIX : MATCH_EXACT;
    case QELMDB_ALTID_CUSIP: return len == 8 ? MATCH_PREFIX : len == 9 ? MATCH_EXACT : MATCH_NONE;
    case QELMDB_ALTID_ISIN:
    case QELMDB_ALTID_BBGID: return len == 11 ? MATCH_PREFIX : len == 12 ? MATCH_EXACT : MATCH_NONE;
    case QELMDB_ALTID_BBGTK:
    case QELMDB_ALTID_BBGDEAL: return MATCH_EXACT;
    case QELMDB_ALTID_CSI: return (len == 6 || len == 7 || len == 9) ? MATCH_EXACT : MATCH_NONE;
    case QELMDB_ALTID_UMBSPOOL: return len == 6 ? MATCH_EXACT : MATCH_NONE;
    default: return MATCH_NONE;
    }
}

// A null destination is skipped, so callers may leave out either output; a null source empties the
// text. Longer text is cut to size - 1 characters and terminated.
void set_out(char *dst, size_t size, const char *src)
{
    if (dst) snprintf(dst, size, "%s", src ? src : "");
}

/* Seeks the table's key column for key and reads the matching record:
** true when one was found. */
bool seek_key(CSPTB *tblp, int fld, const std::string &key, int match)
{
    // On success the matching record stays current in the pipe, and cmo_altid_search reads the
    // deal and tranche names from it. A nonzero result from a seek or from setting the key counts
    // as not found.
    DATAPIPE *dpp = tblp->csptb_dpp;
    if (dp_seek_datapipe(dpp, 0, 0)) return false;
    if (match == MATCH_EXACT) {
        if (dp_set_strval(dpp, fld, key.c_str())) return false;
        if (dp_seek_datapipe(dpp, 4, fld)) return false;
        return dp_read_datapipe(dpp) == DP_READ_OK;
    }
    /* Prefix: the first key at or above the text, then on in key order
    ** while the keys begin with it, until one is as long as the text or
    ** one character longer. */
    if (dp_set_strval(dpp, fld, key.c_str())) return false;
    if (dp_seek_datapipe(dpp, 5, fld)) return false;
    // With the text 12345678, the key 123456789 is accepted (9 is 8 + 1), while a 12-character key
    // with the same start is passed over. The first key with another start ends the scan, which is
    // right only because the keys come in order.
    while (dp_read_datapipe(dpp) == DP_READ_OK) {
        char cb[2];
        const char *found = cmodb_fld_text(dpp, fld, cb);
        if (!found || strncmp(found, key.c_str(), key.size()) != 0) return false;
        const size_t n = strlen(found);
        if (n == key.size() || n == key.size() + 1) return true;
    }
    return false;
}

/* The ISIN table's country prefixes, split once. */
void load_prefixes(CSPTB *tblp)
{
    // A count above zero marks the work as done. The list never ends up empty, thanks to the
    // default below, so later calls return here.
    if (tblp->csptb_n_prefixes > 0) return;
    std::vector<std::string> list;
    DATAENV *envp = tblp->csptb_dpp ? dp_envp_from_envname(tblp->csptb_dpp, "COUNTRY_CODE_PREFIXES") : nullptr;
    std::string text;
    bool have = false;
    // The variable may arrive as a string or as a single character, which becomes a text of one
    // letter.
    if (envp && envp->dataenv_val.dpval_type == DPVAL_STR && envp->dataenv_val.dpval_value.dpval_str) {
        text = envp->dataenv_val.dpval_value.dpval_str;
        have = true;
    } else if (envp && envp->dataenv_val.dpval_type == DPVAL_CHR && envp->dataenv_val.dpval_value.dpval_chr) {
        text = std::string(1, envp->dataenv_val.dpval_value.dpval_chr);
        have = true;
    }
    if (have) {
        size_t start = 0;
        // Stops at 100 kept prefixes. Blank parts are dropped and do not count: "US, ,CA" gives US
        // and CA.
        while (list.size() < 100) {
            const size_t comma = text.find(',', start);
            std::string part = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
            const size_t b = part.find_first_not_of(" \t");
            const size_t e = part.find_last_not_of(" \t");
            part = b == std::string::npos ? std::string() : part.substr(b, e - b + 1);
            if (!part.empty()) list.push_back(part);
            if (comma == std::string::npos) break;
            start = comma + 1;
        }
    }
    // Used when the variable is absent, has another type or holds nothing but blanks and commas.
    if (list.empty()) list = {"US", "CA"};
    tblp->csptb_prefixes = (char **)cmodb_zalloc((int64_t)sizeof(char *) * (int64_t)list.size());
    for (size_t i = 0; i < list.size(); ++i) tblp->csptb_prefixes[i] = cmodb_strdup(list[i].c_str());
    tblp->csptb_n_prefixes = (int)list.size();
}

// Opens a fixed table on demand for the fallbacks. The slot number -1 keeps the search list
// unchanged. The result may be null, or a table whose pipe did not open, so callers have to allow
// for both.
CSPTB *open_slot(CMODBINF *infop, int type)
{
    cmodb_load_inf_file(infop, -1, type);
    return slot_ref(infop, slot_of_type(type));
}

} // namespace

// Returns a table record even when the file cannot be opened; callers must test csptb_dpp. Such a
// record kept in a fixed slot also stops further attempts to open the file. With fmt_lines the
// layout comes from memory, otherwise from the data file itself.
CSPTB *csptb_init(const char *fname, const char *const *fmt_lines)
{
    CSPTB *tblp = (CSPTB *)cmodb_zalloc((int64_t)sizeof(CSPTB));
    tblp->csptb_fld_id = -1;
    if (fmt_lines)
        tblp->csptb_dpp = dp_open_datapipe(fname, DP_DATA_READ, fmt_lines, DP_FMT_MEMORY, quiet_msg, tblp);
    else
        tblp->csptb_dpp = dp_open_datapipe(fname, DP_DATA_READ, fname, DP_FMT_IN_DATA, quiet_msg, tblp);
    DATAPIPE *dpp = tblp->csptb_dpp;
    int *fields[] = {&tblp->csptb_fld_dealname, &tblp->csptb_fld_trname,  &tblp->csptb_fld_bbgid,
                     &tblp->csptb_fld_bbgticker, &tblp->csptb_fld_bbgdeal, &tblp->csptb_fld_primary,
                     &tblp->csptb_fld_idtype};
    const char *const names[] = {"DEALNAME", "TRNAME", "BBGID", "BBGTICKER", "BBGDEAL", "PRIMARY", "IDTYPE"};
    // Column numbers are looked up once here. A negative number means that the column, or the
    // whole file, is absent, and the search tests for that before it reads a field.
    for (size_t i = 0; i < sizeof fields / sizeof *fields; ++i) *fields[i] = dpp ? dp_fldname_to_fldno(dpp, names[i]) : -1;
    if (dpp) {
        tblp->csptb_fld_id = dp_fldname_to_fldno(dpp, "CUSIP");
        // The identifier column may be called CUSIP or ALTID; CUSIP wins when both exist.
        if (tblp->csptb_fld_id < 0) tblp->csptb_fld_id = dp_fldname_to_fldno(dpp, "ALTID");
    }
    return tblp;
}

// Releases the prefixes, the pipe and the record, then clears the caller's pointer, so a second
// call on the same pointer does nothing.
void csptb_free(CSPTB **tblpp)
{
    if (!tblpp || !*tblpp) return;
    CSPTB *tblp = *tblpp;
    for (int i = 0; i < tblp->csptb_n_prefixes; ++i) cmodb_free(tblp->csptb_prefixes[i]);
    cmodb_free(tblp->csptb_prefixes);
    if (tblp->csptb_dpp) dp_close_datapipe(&tblp->csptb_dpp);
    cmodb_free(tblp);
    *tblpp = nullptr;
}

// The fixed slots own their tables, while the search list only borrows them. After this call the
// list must not be searched until it has been set up again.
void cmodb_free_csptbls(CMODBINF *infop)
{
    for (int s = 0; s < CMODB_N_SLOTS; ++s) csptb_free(&slot_ref(infop, s));
}

void cmodb_drop_altid_list(CMODBINF *infop)
{
    // Only user tables belong to the list. The other entries point into the fixed slots, and
    // freeing them here would release those tables twice. A user entry can still be null after a
    // setup that stopped early, which csptb_free accepts.
    for (int i = 0; i < infop->cmodbinf_n_altid_tbls; ++i)
        if (infop->cmodbinf_altid_tbl_types[i] == QELMDB_ALTID_TBL_USER) csptb_free(&infop->cmodbinf_altid_tbls[i]);
    cmodb_free(infop->cmodbinf_altid_tbl_types);
    cmodb_free(infop->cmodbinf_altid_tbls);
    // The cleared pointers and the zero count leave a valid empty list, so the function can be
    // called again and a search simply finds nothing.
    infop->cmodbinf_altid_tbl_types = nullptr;
    infop->cmodbinf_altid_tbls = nullptr;
    infop->cmodbinf_n_altid_tbls = 0;
}

// Returns 0 when the table is installed and 1 when it is not. The new file is opened and checked
// for an identifier column before the old table is freed, so a failure leaves the handle's table
// and recorded file name as they were.
int cmodb_init_cusip_inf(QELMDB *qelmdbp, CMODBINF *infop, int musip)
{
    const std::string path = cmodb_path(infop, musip ? "CMOMUSIP.INF" : "CMOCUSIP.INF");
    if (path.empty()) return 1;
    CSPTB *tblp = csptb_init(path.c_str(), nullptr);
    if (!tblp->csptb_dpp || tblp->csptb_fld_id < 0) {
        csptb_free(&tblp);
        return 1;
    }
    csptb_free(&infop->cmodbinf_cusip_tbl);
    infop->cmodbinf_cusip_tbl = tblp;
    cmodb_free_text(&qelmdbp->qelmdb_cusip_fname);
    qelmdbp->qelmdb_cusip_fname = cmodb_strdup(path.c_str());
    return 0;
}

// Fills the type's fixed slot if it is empty and, for a valid list index, copies the pointer into
// the list. User tables have no fixed file and leave at the range test.
void cmodb_load_inf_file(CMODBINF *infop, int slot, int type)
{
    if (type < 0 || type > 10) return;
    // Bound by reference, so that the assignments below fill the handle's slot and not a local
    // copy.
    CSPTB *&fixed = slot_ref(infop, slot_of_type(type));
    if (!fixed) {
        const std::string path = cmodb_path(infop, file_of_type(infop, type));
        if (!path.empty()) {
            if (type == QELMDB_ALTID_TBL_BDCCUSIP) {
                /* A bare list unless the file begins with its own header. */
                FILE *fp = locase_fopen(path.c_str(), "rb");
                // One byte decides the layout: '=' starts a header in the file, anything else
                // means bare CUSIP lines read with the built-in format. A missing or empty file
                // gives EOF and leaves the slot null, so the next request tries again.
                const int first = fp ? fgetc(fp) : EOF;
                if (fp) fclose(fp);
                if (first != EOF) fixed = csptb_init(path.c_str(), first == '=' ? nullptr : bdccusip_fmtbuffv);
            } else {
                fixed = csptb_init(path.c_str(), nullptr);
            }
        }
    }
    if (slot >= 0 && slot < infop->cmodbinf_n_altid_tbls) infop->cmodbinf_altid_tbls[slot] = fixed;
}

// Replaces the search list, whose order is the order of the lookups. Returns 0 on success, or 1
// with the handle's error message set.
int qelmdb_setup_altid_tbls(QELMDB *qelmdbp, int n, const int *types, char *const *user_fnames)
{
    if (!cmodb_valid(qelmdbp)) cmodb_fatal("QELMDB_SETUP_ALTID_TBLS: bad QELMDB pointer");
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    cmodb_set_errmsg(qelmdbp, nullptr);
    // This refusal comes before the old list is dropped, so null types keep the previous list;
    // later failures do not.
    if (!types) {
        cmodb_set_errmsg(qelmdbp, "altid_tbl_types missing");
        return 1;
    }
    cmodb_drop_altid_list(infop);
    // A count below 1 is a valid request that leaves the list empty.
    if (n < 1) return 0;
    infop->cmodbinf_altid_tbl_types = (int *)cmodb_zalloc((int64_t)sizeof(int) * n);
    memcpy(infop->cmodbinf_altid_tbl_types, types, sizeof(int) * (size_t)n);
    infop->cmodbinf_altid_tbls = (CSPTB **)cmodb_zalloc((int64_t)sizeof(CSPTB *) * n);
    // The count is set before the loop, over zeroed entries, so an early return leaves a list that
    // cmodb_drop_altid_list can release in full.
    infop->cmodbinf_n_altid_tbls = n;
    const bool cmodbid = infop->cmodbinf_kind == CMODB_KIND_CMODBID;
    for (int i = 0; i < n; ++i) {
        const int type = types[i];
        char msg[300];
        if (type >= 12 || type < 0) {
            snprintf(msg, sizeof msg, "unknown altid_tbl type: %d", type);
            cmodb_set_errmsg(qelmdbp, msg);
            return 1;
        }
        // Except for CMODBID handles, the CUSIP entry borrows the table already held. Entries left
        // null here, such as ISIN or CSI, are opened by cmo_altid_search at their first use.
        if (type == QELMDB_ALTID_TBL_CUSIP) {
            if (!cmodbid) infop->cmodbinf_altid_tbls[i] = infop->cmodbinf_cusip_tbl;
        } else if (type == QELMDB_ALTID_TBL_BBGTK && !cmodbid) {
            cmodb_set_errmsg(qelmdbp,
                             "qelmdb_setup_altid_tbls: setup QELMDB_ALTID_TBL_BBGTK allowed only for QELMDB_INIT_CMODBID");
            return 1;
        } else if (type == QELMDB_ALTID_TBL_BBGDEAL && !cmodbid) {
            cmodb_set_errmsg(
                qelmdbp, "qelmdb_setup_altid_tbls: setup QELMDB_ALTID_TBL_BBGDEAL allowed only for QELMDB_INIT_CMODBID");
            return 1;
        } else if (type == QELMDB_ALTID_TBL_USER) {
            // User tables are opened at once, because no fixed file name exists from which a later
            // search could open them.
            const char *fn = user_fnames ? user_fnames[i] : nullptr;
            if (!fn) {
                cmodb_set_errmsg(qelmdbp, "user altid_tbl fn missing");
                return 1;
            }
            std::string path = fn;
            if (infop->cmodbinf_cmop) {
                // The deal's alternate-file hook may redirect the name. A null answer becomes an
                // empty path, which is reported below as a failed read.
                const char *mapped = cmo_maybe_altfile(infop->cmodbinf_cmop, path.data(), 0, "r");
                path = mapped ? mapped : "";
            }
            CSPTB *tblp = path.empty() ? nullptr : csptb_init(path.c_str(), nullptr);
            if (!tblp || !tblp->csptb_dpp) {
                csptb_free(&tblp);
                snprintf(msg, sizeof msg, "failed to read user altid_tbl %.200s", fn);
                cmodb_set_errmsg(qelmdbp, msg);
                return 1;
            }
            infop->cmodbinf_altid_tbls[i] = tblp;
        }
    }
    return 0;
}

int qelmdb_setup_cusip_tbls(QELMDB *qelmdbp, int n, const int *types, char *const *user_fnames)
{
    return qelmdb_setup_altid_tbls(qelmdbp, n, types, user_fnames);
}

// Searches one table, then the CUSIP/ISIN fallbacks. The slot is the table's index in the search
// list; -1 marks a nested call, which neither loads a table nor falls back. That keeps the two
// fallbacks from calling each other without end.
int cmo_altid_search(CMODBINF *infop, CSPTB *tblp, int slot, int type, const char *id, int kind, char *dealname,
                     char *trname)
{
    const std::string ident = id ? id : "";
    const int match = length_rule(kind, ident.size());
    if (match == MATCH_NONE) return 0;
    if (!tblp && slot >= 0) {
        cmodb_load_inf_file(infop, slot, type);
        tblp = infop->cmodbinf_altid_tbls[slot];
    }
    bool found = false;
    if (tblp && tblp->csptb_dpp) {
        int fld = tblp->csptb_fld_id;
        // The BBGID type prefers its own column and otherwise keeps the general identifier column.
        // The ticker and deal types have no substitute: if their column is absent, fld is negative
        // and the table is skipped.
        if (type == QELMDB_ALTID_TBL_BBGID) {
            const int b = tblp->csptb_fld_bbgid;
            if (b >= 0) fld = b;
        } else if (type == QELMDB_ALTID_TBL_BBGTK) {
            fld = tblp->csptb_fld_bbgticker;
        } else if (type == QELMDB_ALTID_TBL_BBGDEAL) {
            fld = tblp->csptb_fld_bbgdeal;
        }
        if (fld >= 0) {
            std::string key = ident;
            // A table with an 8-character column stores CUSIPs without the check digit, so
            // 123456789 is sought as 12345678. The comparison stays exact, as chosen from the
            // original nine characters.
            if ((type == QELMDB_ALTID_TBL_BDCCUSIP || type == QELMDB_ALTID_TBL_USER) &&
                tblp->csptb_dpp->datapipe_fldfmts[fld].datafldfmt_length == 8 && key.size() == 9)
                key.resize(8);
            if (seek_key(tblp, fld, key, match)) {
                DATAPIPE *dpp = tblp->csptb_dpp;
                char cb[2];
                found = true;
                // Without a DEALNAME column the caller's text stands, such as the BDC# name that
                // qelmdb_altid_search has put there. The same holds below for TRNAME and the
                // preset tranche "1". A column that yields no text turns the hit into a miss.
                if (tblp->csptb_fld_dealname >= 0) {
                    const char *d = cmodb_fld_text(dpp, tblp->csptb_fld_dealname, cb);
                    if (!d) found = false;
                    else set_out(dealname, QELMDB_DEALNAME_OUT_SIZE, d);
                }
                if (found && tblp->csptb_fld_trname >= 0) {
                    const char *t = cmodb_fld_text(dpp, tblp->csptb_fld_trname, cb);
                    if (!t) {
                        found = false;
                    } else if (strlen(t) <= 20) {
                        set_out(trname, QELMDB_TRNAME_OUT_SIZE, t);
                    } else {
                        /* The short form of a long name (no copy of the long
                        ** name kept), made on a scratch deal record when the
                        ** handle has none; else its first 20 characters. */
                        char shortname[QELMDB_TRNAME_OUT_SIZE] = {0};
                        // A scratch deal is made only when the handle has none, and only that one
                        // is released below; the handle's own deal must survive the call.
                        CMO *scratch = infop->cmodbinf_cmop ? nullptr : cmo_allocate_cmop();
                        CMO *cmop = infop->cmodbinf_cmop ? infop->cmodbinf_cmop : scratch;
                        const bool made = cmop && cm_embed_longname_in_shortname(cmop, shortname, QELMDB_TRNAME_OUT_SIZE,
                                                                                 t, (int)strlen(t), 2) == 0;
                        if (scratch) cmo_ifini(&scratch);
                        if (made && trname)
                            memcpy(trname, shortname, QELMDB_TRNAME_OUT_SIZE);
                        else if (trname)
                            snprintf(trname, QELMDB_TRNAME_OUT_SIZE, "%.20s", t);
                    }
                }
                if (found) return 1;
            }
        }
    }
    if (slot < 0) return 0;

    /* Fallbacks between CUSIPs and ISINs. */
    if (type == QELMDB_ALTID_TBL_CUSIP) {
        // The ISIN table may know a bond that the CUSIP table lacks, so the CUSIP is built up into
        // an ISIN under each country prefix in turn, and the first hit wins.
        CSPTB *isinp = open_slot(infop, QELMDB_ALTID_TBL_ISIN);
        if (!isinp || !isinp->csptb_dpp) return 0;
        load_prefixes(isinp);
        for (int i = 0; i < isinp->csptb_n_prefixes; ++i) {
            std::string cusip = ident;
            // Eight characters gain their check digit to make 9; a two-letter prefix makes 11 and
            // the ISIN check digit 12, the length that length_rule compares exactly. A check digit
            // outside 0..9 gives up on that prefix.
            if (cusip.size() == 8) {
                const int d = cusip_chk_digit_calc(cusip.c_str());
                if (d < 0 || d > 9) continue;
                cusip += (char)('0' + d);
            }
            std::string isin = std::string(isinp->csptb_prefixes[i]) + cusip;
            const int d = isin_calc_check_digit(isin.c_str());
            if (d < 0 || d > 9) continue;
            isin += (char)('0' + d);
            if (cmo_altid_search(infop, isinp, -1, QELMDB_ALTID_TBL_ISIN, isin.c_str(), QELMDB_ALTID_ISIN, dealname,
                                 trname))
                return 1;
        }
        return 0;
    }
    if (type == QELMDB_ALTID_TBL_ISIN) {
        // The CUSIP sits inside a US or CA ISIN: characters 3 to 11, after the country code and
        // before the final check digit. That is why 11 characters are enough here.
        if (ident.size() < 11) return 0;
        const bool us = ident.compare(0, 2, "US") == 0;
        if (!us && ident.compare(0, 2, "CA") != 0) return 0;
        const std::string cusip = ident.substr(2, 9);
        CSPTB *cusipp = infop->cmodbinf_cusip_tbl ? infop->cmodbinf_cusip_tbl : open_slot(infop, 0);
        if (cusipp && cmo_altid_search(infop, cusipp, -1, 0, cusip.c_str(), QELMDB_ALTID_CUSIP, dealname, trname))
            return 1;
        // The second fallback, to the MBS table, is tried for US identifiers only.
        if (!us) return 0;
        CSPTB *mbsp = open_slot(infop, QELMDB_ALTID_TBL_MBSCUSIP);
        if (mbsp &&
            cmo_altid_search(infop, mbsp, -1, QELMDB_ALTID_TBL_MBSCUSIP, cusip.c_str(), QELMDB_ALTID_CUSIP, dealname,
                             trname)) {
            // Set after the search, so it replaces a tranche name read from the record and agrees
            // with the "1" that a direct lookup presets for this table.
            set_out(trname, QELMDB_TRNAME_OUT_SIZE, "1");
            return 1;
        }
    }
    return 0;
}

// Tries the tables in list order and stops at the first hit. Returns 1 with the names filled and
// the kind recorded in the handle, or 0 with both names empty.
int qelmdb_altid_search(QELMDB *qelmdbp, const char *id, int kind, char *dealname, char *trname)
{
    if (!cmodb_valid(qelmdbp)) cmodb_fatal("QELMDB_ALTID_SEARCH:  bad QELMDB pointer");
    set_out(dealname, QELMDB_DEALNAME_OUT_SIZE, "");
    set_out(trname, QELMDB_TRNAME_OUT_SIZE, "");
    if (!id) return 0;
    CMODBINF *infop = qelmdbp->qelmdb_infop;
    std::string ident = id;
    // Case and trailing blanks or control characters are removed first, because the length rules
    // and the key comparison work on the exact text.
    for (char &c : ident) c = (char)toupper((unsigned char)c);
    while (!ident.empty() && ((unsigned char)ident.back() <= ' ')) ident.pop_back();
    for (int i = 0; i < infop->cmodbinf_n_altid_tbls; ++i) {
        const int type = infop->cmodbinf_altid_tbl_types[i];
        // The names are preset before the search, since tables of these types may lack the name
        // columns; a column that exists overwrites the preset.
        if (type >= QELMDB_ALTID_TBL_MBSCUSIP && type <= QELMDB_ALTID_TBL_DUSCUSIP) {
            set_out(trname, QELMDB_TRNAME_OUT_SIZE, "1");
        } else if (type == QELMDB_ALTID_TBL_BDCCUSIP) {
            char d[QELMDB_DEALNAME_OUT_SIZE];
            snprintf(d, sizeof d, "BDC#%s", ident.c_str());
            // Cuts after 4 + 8 characters, which drops the check digit: 123456789 gives
            // BDC#12345678.
            d[12] = '\0';
            set_out(dealname, QELMDB_DEALNAME_OUT_SIZE, d);
        }
        int use_kind = kind;
        if (type != QELMDB_ALTID_TBL_USER) {
            const int own = kind_of_type(type);
            // Kind 0 accepts each table and applies that table's own length rule; another kind
            // skips the tables that do not hold it. User tables have no kind of their own and keep
            // the caller's.
            if (kind != 0 && kind != own) continue;
            use_kind = own;
        }
        CSPTB *tblp = infop->cmodbinf_altid_tbls[i];
        if (cmo_altid_search(infop, tblp, i, type, ident.c_str(), use_kind, dealname, trname)) {
            qelmdbp->qelmdb_found_altid_kind = use_kind;
            // An identifier of this kind stands for a whole deal, so no tranche is reported.
            if (use_kind == QELMDB_ALTID_BBGDEAL) set_out(trname, QELMDB_TRNAME_OUT_SIZE, "");
            return 1;
        }
    }
    // Removes presets and partly filled names left by tables that did not match.
    set_out(dealname, QELMDB_DEALNAME_OUT_SIZE, "");
    set_out(trname, QELMDB_TRNAME_OUT_SIZE, "");
    return 0;
}
