/*
** File names of the pool-data reads: the data file of a request from its
** source, agency, month, deal name, tape letter and access mode, the
** alternatives tried in order, the override files, the TFAC factor files
** and the cut of a path to its directory.
**
** Built names go into the connection's 100-byte name buffer. A deal name
** that reaches a file name must be a plain name (no separator, no "..")
** and the name built from it must fit the buffer: a cut name would open
** another file.
*/
#include "engine/pooldata/pool_conn.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "engine/collat/cmocollat.h"

namespace {

// These numbers are compared with mpl_agency in the switches below, and agency_name uses the same
// number as an index into qelmagency_name_mbs, so the two must agree.
enum { AG_GNMA = 0, AG_FNMA = 1, AG_FHLMC = 2, AG_GNM2 = 7, AG_BDC = 9, AG_RFC = 11, AG_PHM = 31, AG_NMB = 36,
       AG_FHLWL = 64, AG_FNMWL = 77, AG_WF = 83, AG_FNEY = 94, AG_FHEY = 95, AG_DEALDAT = 217 };

/* The KVR lists; entries 0 to 2 are the pool, ARM and geographic files. */
const char *const file_list_kvr_fnma[7] = {"FNMA.TXT", "FNMA.ARM", "FNMA.GEO", "FNMA.QTL",
                                           "FNMA.BO",  "FNMA.PRG", "FNMA.WWW"};
const char *const file_list_kvr_fhlmc[7] = {"FHLMC.TXT", "FHLMC.ARM", "FHLMC.GEO", "FHLMC.QTL",
                                            "FHLMC.BO",  "FHLMC.PRG", "FHLMC.WWW"};
const char *const file_list_kvr_gnma[7] = {"GNMA.TXT", "GNMA.ARM", "GNMA.GEO", "GNMA.QTL",
                                           "GNMA.BO",  "GNMA.PRG", "GNMA.WWW"};
const char *const file_list_kvr_gnma2[7] = {"GNMA2.TXT", "GNMA2.ARM", "GNMA2.GEO", "GNMA2.QTL",
                                            "GNMA2.BO",  "GNMA2.PRG", "GNMA2.WWW"};
const char *const file_list_kvr_fney[7] = {"FNEY.TXT", "FNEY.ARM", "FNEY.GEO", "FNEY.QTL",
                                           "FNEY.BO",  "FNEY.PRG", "FNEY.WWW"};
const char *const file_list_kvr_fhey[7] = {"FHEY.TXT", "FHEY.ARM", "FHEY.GEO", "FHEY.QTL",
                                           "FHEY.BO",  "FHEY.PRG", "FHEY.WWW"};

// The ARM and history lists go out through set_alternatives, which announces a count of two, so
// each must hold exactly two names, the one to try first in front.
const char *const file_list_arm_fnma[2] = {"FNMA.AR2", "FNMA.ARM"};
const char *const file_list_arm_fhlmc[2] = {"FHLMC.AR2", "FHLMC.ARM"};
const char *const file_list_arm_gnma[2] = {"GNMA.AR2", "GNMA.ARM"};
const char *const file_list_arm_gnma2[2] = {"GNMA2.AR2", "GNMA2.ARM"};
const char *const file_list_arm_fney[2] = {"FNEY.AR2", "FNEY.ARM"};
const char *const file_list_arm_fhey[2] = {"FHEY.AR2", "FHEY.ARM"};

const char *const file_list_telh_fnma[2] = {"FNMA.DA4", "FNMA.DAT"};
const char *const file_list_telh_fhlmc[2] = {"FHLMC.DA4", "FHLMC.DAT"};
const char *const file_list_telh_fney[2] = {"FNEY.DA4", "FNEY.DAT"};
const char *const file_list_telh_fhey[2] = {"FHEY.DA4", "FHEY.DAT"};
const char *const file_list_telh_gnmaa[2] = {"GNMAA.DA4", "GNMAA.DAT"};
const char *const file_list_telh_gnmab[2] = {"GNMAB.DA4", "GNMAB.DAT"};
const char *const file_list_telh_gnma[2] = {"GNMA.DA4", "GNMA.DAT"};
const char *const file_list_telh_gnma2a[2] = {"GNMA2A.DA4", "GNMA2A.DAT"};
const char *const file_list_telh_gnma2b[2] = {"GNMA2B.DA4", "GNMA2B.DAT"};
const char *const file_list_telh_gnma2[2] = {"GNMA2.DA4", "GNMA2.DAT"};

/* The six agencies with KVR, ARM and history lists; their names in file
** names (GNMA II is written GNMA2). */
struct AgencyFiles {
    int agency;
    const char *name;
    const char *const *kvr;
    const char *const *arm;
};
const AgencyFiles agency_files[] = {
    {AG_FNMA, "FNMA", file_list_kvr_fnma, file_list_arm_fnma},
    {AG_FHLMC, "FHLMC", file_list_kvr_fhlmc, file_list_arm_fhlmc},
    {AG_GNMA, "GNMA", file_list_kvr_gnma, file_list_arm_gnma},
    {AG_GNM2, "GNMA2", file_list_kvr_gnma2, file_list_arm_gnma2},
    {AG_FNEY, "FNEY", file_list_kvr_fney, file_list_arm_fney},
    {AG_FHEY, "FHEY", file_list_kvr_fhey, file_list_arm_fhey},
};

// Null for an agency outside the table. agency_file tests for that; kvr_file need not, because its
// switch lets only these six agencies reach the lookup.
const AgencyFiles *find_agency(int agency)
{
    for (const AgencyFiles &a : agency_files)
        if (a.agency == agency) return &a;
    return nullptr;
}

const char *agency_name(int agency)
{
    return agency >= 0 && agency < PI_N_AGENCIES ? qelmagency_name_mbs[agency] : "";
}

// The month as YYMM from a YYYYMMDD date: 19970815 / 100 = 199708, and % 10000 leaves 9708.
// January 2000 leaves 1, which is why the formats pad with %4.4ld to get 0001.
long yymm(const MPL *m) { return (m->mpl_asof_date / 100) % 10000; }

void copy_msg(MPL *m, const char *text)
{
    // The error flag is set even when the connection has no message buffer.
    m->mpl_err = 1;
    if (m->mpl_msg) snprintf(m->mpl_msg, MPL_MSG_SIZE, "%s", text);
}

/* A name that may become part of a file name: not empty, no separator,
** no "..". */
bool plain_name(const char *s)
{
    return s && *s && !strchr(s, '/') && !strchr(s, '\\') && !strstr(s, "..");
}

/* Formats a name into the connection's buffer; none when it does not fit. */
__attribute__((format(printf, 2, 3))) const char *build(MPL *m, const char *fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    // The connection has one such buffer, so a name built earlier is overwritten here; a caller
    // that needs two names must copy the first.
    const int n = vsnprintf(m->mpl_file_list_buff, sizeof m->mpl_file_list_buff, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length the whole name needs without its terminator, so a name of 100
    // characters already fails in the 100-byte buffer.
    if (n < 0 || (size_t)n >= sizeof m->mpl_file_list_buff) {
        m->mpl_file_list_buff[0] = '\0';
        copy_msg(m, "ERROR: data file name too long\n");
        return nullptr;
    }
    return m->mpl_file_list_buff;
}

/* The deal name of a deal-keyed file, refused when it is not plain. */
const char *deal_name(MPL *m)
{
    if (plain_name(m->mpl_dealname)) return m->mpl_dealname;
    copy_msg(m, "ERROR: deal name is not a plain file name\n");
    return nullptr;
}

// Leaves the whole list with the connection for later tries and returns its first name. The lists
// are static, so the pointers stay valid and do not depend on the name buffer.
const char *set_alternatives(MPL *m, const char *const *list)
{
    m->mpl_alt_names = list;
    m->mpl_alt_count = 2;
    return list[0];
}

// The switch settles the files named by month or by deal and returns at once; an agency that
// breaks out of it has fixed file lists, where ARM access is looked at before geographic access.
const char *kvr_file(MPL *m)
{
    const int ag = m->mpl_agency;
    const long mon = yymm(m);
    switch (ag) {
    case AG_FNMA:
        // This test comes before the access modes, so a D# deal gets this file under each of them.
        if (m->mpl_dealname && strncmp(m->mpl_dealname, "D#", 2) == 0) return "fnmadus.txt";
        break;
    case AG_FHLMC:
        // Only a pool id of exactly four characters goes to the monthly file, such as
        // FHLREF9708.DAT; other ids go on to the FHLMC lists.
        if (m->mpl_poolid && strlen(m->mpl_poolid) == 4) return build(m, "FHLREF%4.4ld.DAT", mon);
        break;
    case AG_GNMA: case AG_GNM2: case AG_FNEY: case AG_FHEY:
        break;
    case AG_BDC: return build(m, "BDC%4.4ld.DAT", mon);
    case AG_RFC:
        if (m->mpl_tape == 'D') {
            const char *d = deal_name(m);
            return d ? build(m, "%s.DAT", d) : nullptr;
        }
        return build(m, "RFC%4.4ld.DAT", mon);
    case AG_PHM: return build(m, "PHM%4.4ld.DAT", mon);
    case AG_NMB: return build(m, "NMB%4.4ld.DAT", mon);
    case AG_FHLWL: return build(m, "FHLW%4.4ld.DAT", mon);
    case AG_FNMWL: return build(m, "FNMW%4.4ld.DAT", mon);
    case AG_DEALDAT: {
        const char *d = deal_name(m);
        return d ? build(m, "%s.DAT%s", d, m->mpl_prev_suffix ? ".prev" : "") : nullptr;
    }
    default:
        pool_bad_agency_msg(m, "KVRAGN");
        return nullptr;
    }
    const AgencyFiles *a = find_agency(ag);
    if (m->mpl_arm_access == 2) return set_alternatives(m, a->arm);
    // Entry 1 is not used here, since ARM access has already returned with the two-name ARM list.
    return a->kvr[m->mpl_geo_access == 2 ? 2 : 0];
}

const char *history_file(MPL *m, bool by_tape)
{
    // With by_tape false the letter is blanked, so the GNMA agencies get their common list instead
    // of the A or B one.
    const char tape = by_tape ? m->mpl_tape : '\0';
    switch (m->mpl_agency) {
    case AG_FNMA: return set_alternatives(m, file_list_telh_fnma);
    case AG_FHLMC: return set_alternatives(m, file_list_telh_fhlmc);
    case AG_FNEY: return set_alternatives(m, file_list_telh_fney);
    case AG_FHEY: return set_alternatives(m, file_list_telh_fhey);
    case AG_GNMA:
        return set_alternatives(m, tape == 'A'   ? file_list_telh_gnmaa
                                   : tape == 'B' ? file_list_telh_gnmab
                                                 : file_list_telh_gnma);
    case AG_GNM2:
        return set_alternatives(m, tape == 'A'   ? file_list_telh_gnma2a
                                   : tape == 'B' ? file_list_telh_gnma2b
                                                 : file_list_telh_gnma2);
    default:
        pool_bad_agency_msg(m, "TELHIST");
        return nullptr;
    }
}

const char *monthly_file(MPL *m)
{
    // The spellings differ from agency_files: GNMA II is GNM2 in a monthly name but GNMA2 in the
    // other lists, so the two tables cannot be merged.
    static const struct {
        int agency;
        const char *fmt;
    } rows[] = {{AG_GNMA, "GNMA%4.4ld.DAT"}, {AG_FNMA, "FNMA%4.4ld.DAT"},   {AG_FHLMC, "FHLMC%4.4ld.DAT"},
                {AG_GNM2, "GNM2%4.4ld.DAT"}, {AG_PHM, "PHM%4.4ld.DAT"},    {AG_FHLWL, "FHLW%4.4ld.DAT"},
                {AG_FNMWL, "FNMW%4.4ld.DAT"}, {AG_WF, "WF%4.4ld.DAT"}};
    for (const auto &r : rows) {
        if (r.agency != m->mpl_agency) continue;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        // The format comes from the table, where the compiler does not check it, so each row must
        // hold exactly one conversion for a long.
        return build(m, r.fmt, yymm(m));
#pragma GCC diagnostic pop
    }
    copy_msg(m, "ERROR: bad WL agency type\n");
    return nullptr;
}

const char *deal_file(MPL *m, const char *ext)
{
    const char *d = deal_name(m);
    return d ? build(m, "%s.%s", d, ext) : nullptr;
}

const char *agency_file(MPL *m, const char *ext)
{
    const AgencyFiles *a = find_agency(m->mpl_agency);
    if (!a) {
        pool_bad_agency_msg(m, "TELHIST");
        return nullptr;
    }
    return build(m, "%s.%s", a->name, ext);
}

} // namespace

// Returns a static name or the connection's name buffer, which a later request may overwrite; null
// when no name can be made. The number of names to try is left in mpl_alt_count, and their list in
// mpl_alt_names when there are two.
const char *pool_get_file_fn(MPL *m)
{
    // Reset first, because only some requests set them: a list left from the previous request
    // would be taken for alternatives of this one.
    m->mpl_alt_names = nullptr;
    m->mpl_alt_count = 1;
    const int src = m->mpl_source;
    // Lets through 3 to 9, 31 to 34 and 36 to 46. The extension table at the end of the switch
    // counts on this, since it is indexed by source less 36 without a further check.
    if (src < 3 || src > 46 || (src >= 10 && src <= 30) || src == 35) {
        copy_msg(m, "ERROR: bad source type\n");
        return nullptr;
    }
    switch (src) {
    case 3: case 9: return kvr_file(m);
    case 4: return history_file(m, true);
    case 31: return history_file(m, false);
    case 5: return monthly_file(m);
    case 6: return deal_file(m, "LDH");
    case 7: return deal_file(m, "LHF");
    case 8: return deal_file(m, "PPF");
    case 37: return deal_file(m, "col");
    case 32: return agency_file(m, "HDR");
    case 33:
        // The month here is mpl_asof_mon, not the YYMM cut from the as-of date that the other
        // monthly names use.
        if (pool_get_tfac_fn(m->mpl_file_list_buff, sizeof m->mpl_file_list_buff, m->mpl_agency,
                             (int)m->mpl_asof_mon) != 0) {
            pool_bad_agency_msg(m, "TFAC");
            return nullptr;
        }
        return m->mpl_file_list_buff;
    case 34:
        switch (m->mpl_agency) {
        case AG_FHLMC: return "MBSCUSIP.INF";
        case AG_BDC: return "BDCCUSIP.INF";
        case AG_FNMA: return "CMOCUSIP.INF";
        default: return nullptr;
        }
    default: {
        // Places stand for sources 36 to 46: 39 - 36 = 3 gives QTL. Place 1 is empty because
        // source 37 has its own case above.
        static const char *const ext[] = {"HSP", nullptr, "HD3", "QTL", "BO", "BSP",
                                          "GSP", "QSP",   "PRG", "PSP", "WWW"};
        return agency_file(m, ext[src - 36]);
    }
    }
}

// Agency 11 with month 9708 gives RFC9708.TXT. Agencies can share a code, as 15, 16 and 17 do, so
// the name does not lead back to one agency. An agency without a row returns 1 and leaves buf
// untouched.
int pool_get_tfac_fn(char *buf, size_t size, int agency, int month)
{
    static const struct {
        int agency;
        const char *code;
    } rows[] = {{10, "WLTF"},  {11, "RFC"},  {12, "RYL"},  {13, "RYF"},  {14, "ADV"},  {15, "CWF"},
                {16, "CWF"},   {17, "CWF"},  {18, "CMF"},  {19, "CAP"},  {20, "CAP"},  {21, "GEC"},
                {22, "PNC"},   {24, "PNC"},  {23, "NASC"}, {25, "CMS"},  {26, "SASI"}, {28, "ABTF"},
                {29, "RTC"},   {31, "PHM"},  {36, "NMB"},  {41, "MSC"},  {42, "PHPL"}, {45, "IMCH"},
                {47, "ADHE"},  {48, "FUR"},  {49, "LAS"},  {56, "FMAC"}, {101, "FPUB"}, {201, "PRTF"},
                {202, "TCB"},  {203, "SSB"}, {204, "PWM"}, {205, "BT"},  {206, "FTR"}, {207, "CMTF"},
                {208, "CTB"},  {209, "SSE"}, {210, "RYLN"}, {211, "MISC"}, {212, "RYL4"}, {213, "CHM"},
                {214, "DTC"},  {215, "CSSA"}};
    for (const auto &r : rows)
        if (r.agency == agency) {
            snprintf(buf, size, "%s%4.4d.TXT", r.code, month);
            return 0;
        }
    return 1;
}

// Builds the name of override file i under dir. A return of 1 means that the source has no such
// file, the deal name was refused or the name did not fit; no message is set in these cases.
int pool_get_ovr_fn(MPL *m, int i, const char *dir, char *buf, size_t size)
{
    if (i < 0 || i > 5 || !dir) return 1;
    const int src = m->mpl_source;
    const char *ag = agency_name(m->mpl_agency);
    const long mon = yymm(m);
    const bool agency_src = src == 3 || src == 5 || src == 9;
    // Sources 6 and 8 are keyed by deal in any case; 3, 5 and 9 only on tape D, otherwise by
    // agency name.
    const bool by_deal = (agency_src && m->mpl_tape == 'D') || src == 6 || src == 8;
    if (!agency_src && src != 6 && src != 8) return 1;
    // The deal name is tested just for the indexes that print it, so the agency-keyed files 2 and
    // 5 stay available on tape D without a usable deal name.
    if (by_deal && (i <= 1 || (src == 8 && (i == 3 || i == 4))) && !plain_name(m->mpl_dealname)) return 1;
    int n = -1;
    if (i == 0) {
        n = snprintf(buf, size, "%s%c%s.OVR", dir, '/', by_deal ? m->mpl_dealname : ag);
    } else if (i == 1) {
        // Source 6 keeps the month as a directory, dir/9708/ABC1.OVR, while an agency-keyed name
        // carries it after the agency.
        if (src == 6)
            n = snprintf(buf, size, "%s%c%4.4ld%c%s.OVR", dir, '/', mon, '/', m->mpl_dealname);
        else if (by_deal)
            n = snprintf(buf, size, "%s%c%s.OVR", dir, '/', m->mpl_dealname);
        else
            n = snprintf(buf, size, "%s%c%s%4.4ld.OVR", dir, '/', ag, mon);
    } else if (i == 2 || i == 5) {
        if (!agency_src) return 1;
        n = snprintf(buf, size, i == 2 ? "%s%c%sMEGA.OVR" : "%s%c%sDSCR.OVR", dir, '/', ag);
    } else {
        if (src != 8) return 1;
        n = snprintf(buf, size, "%s%c%s.PPX", dir, '/', m->mpl_dealname);
    }
    // A cut name is emptied, since it could match another file; with a size of zero there is no
    // byte to write.
    if (n < 0 || (size_t)n >= size) {
        if (size) buf[0] = '\0';
        return 1;
    }
    return 0;
}

void pool_bad_agency_msg(MPL *m, const char *kind)
{
    char text[128];
    if (m->mpl_agency >= 0 && m->mpl_agency <= 99)
        snprintf(text, sizeof text, "ERROR: agency type %s not supported in %s\n", agency_name(m->mpl_agency), kind);
    else
        snprintf(text, sizeof text, "ERROR: bad agency type in %s\n", kind);
    copy_msg(m, text);
}

// Cuts the path in place and returns its new end, or null when it held no directory part. For
// data/in/x.dat the text becomes data/in and the result points at the terminator that replaced the
// slash.
char *pool_trunc_to_path(char *path)
{
    char *cut = strrchr(path, '/');
    if (cut) {
        *cut = '\0';
        return cut;
    }
    // The colon stays, unlike the slash: C:x.dat becomes C:, because without it the drive would be
    // lost.
    cut = strrchr(path, ':');
    if (cut) {
        cut[1] = '\0';
        return cut + 1;
    }
    path[0] = '\0';
    return nullptr;
}
