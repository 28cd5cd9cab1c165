/*
** Deal file names: the caller's deal string becomes the deal's name and the
** name of the base file to open. Agency pools, bonds, loans and generic
** instruments share a few master base files; their deal names carry the
** pool or instrument number.
*/
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "engine/load/cmoload.h"
#include "engine/lang/cmopars_int.h"
#include "engine/runtime/cmoerr.h"
#include "engine/runtime/cmohost_hooks.h"
#include "sys/commutil_mem.h"
#include "sys/compdate.h"

namespace {

// Applied before a leading "%" is put back, so a stored name can reach 101 characters.
constexpr size_t kMaxDealName = 100;
constexpr size_t kMaxUserName = 20;
constexpr int kCategoryMbsPool = 3;
constexpr int kCategoryBond = 5;

// The throw keeps the noreturn promise in terms of the language. Callers depend on it:
// generic_instrument, for instance, uses the bracket positions straight after its tests.
[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    throw norva::CmoJump{}; /* cm_errdie does not return at the fatal level */
}

bool starts(const std::string &s, const char *prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// Replaces an owned string. The old one is released with its length plus one as the size, so text
// held this way must not be shortened in place.
void set_text(CMO *cmop, char **pp, const std::string &text)
{
    if (*pp) norvasys_free(*pp, (int64_t)strlen(*pp) + 1, &cmop->cmo_sys, nullptr);
    *pp = norvasys_cpymalloc(text.c_str(), &cmop->cmo_sys, nullptr);
}

// Without an error record the level is 0, which generic_instrument treats as checking switched on.
int errchk_level(const CMO *cmop) { return cmop->cmo_cmoerrp ? cmop->cmo_cmoerrp->cmoerr_errchk_level : 0; }

/* A decimal integer: leading blanks, a sign, digits up to the first other
** character; no digits read as 0. */
long read_int(const char *p)
{
    while (*p == ' ' || *p == '\t') ++p;
    int sign = 1;
    if (*p == '-' || *p == '+') sign = *p++ == '-' ? -1 : 1;
    // The loop stops once v reaches 100000000, so at most nine significant digits are taken and a
    // 32-bit long cannot overflow: "1234567890" reads as 123456789. An eight-digit date fits
    // whole.
    long v = 0;
    while (isdigit((unsigned char)*p) && v < 100000000L) v = v * 10 + (*p++ - '0');
    return sign * v;
}

/* The agency shorthand "FN 12345": the prefix and a pool number of 6
** characters, padded with "0" on the left or cut. */
bool agency_shorthand(std::string &copy)
{
    // The blank must be the third character, so full forms such as "FNM#012345" pass through
    // untouched.
    if (copy.size() < 3 || copy[2] != ' ') return false;
    const std::string two = copy.substr(0, 2);
    const char *prefix = two == "FN"                 ? "FNM#"
                         : two == "FH" || two == "FG" ? "FHL#"
                         : two == "GN"                ? "GNM#"
                         : two == "G2"                ? "GN2#"
                                                      : nullptr;
    if (!prefix) return false;
    size_t i = 3;
    while (i < copy.size() && (copy[i] == ' ' || copy[i] == '-')) ++i;
    std::string number;
    // A shorthand with no number after the blanks and dashes still gives a complete name, with six
    // zeros.
    if (i >= copy.size() || !isalnum((unsigned char)copy[i])) {
        number = "000000";
    } else {
        size_t width = 6;
        // Leading letters of an FHL number must stay in front of the padding. "FG A1234" keeps
        // "A", leaving five places, and becomes "FHL#A01234". A letter in second place keeps two
        // characters: "FH 1B234" becomes "FHL#1B0234".
        if (strcmp(prefix, "FHL#") == 0) {
            const bool first_alpha = isalpha((unsigned char)copy[i]) != 0;
            const bool second_alpha = i + 1 < copy.size() && isalpha((unsigned char)copy[i + 1]);
            if (first_alpha || second_alpha) {
                number += copy[i++];
                --width;
                if (second_alpha) {
                    number += copy[i++];
                    --width;
                }
            }
        }
        std::string run;
        while (i < copy.size() && isalnum((unsigned char)copy[i])) run += copy[i++];
        // Too long a number loses its right end: "FN 1234567" gives "FNM#123456", while "FN 12345"
        // is padded to "FNM#012345". Text after the run of letters and digits is dropped.
        if (run.size() > width) run.resize(width);
        number += std::string(width - run.size(), '0') + run;
    }
    copy = std::string(prefix) + number;
    return true;
}

// A row with a null second name has one base file. With two names, the first is the letter file
// and the second the digit file, except for "P#", where the default pool agency chooses.
struct MasterRow {
    const char *prefix;
    const char *names[2];
};
const MasterRow kMasterRows[] = {
    {"G#", {"G#MASTER", "G#NASTER"}}, {"M#", {"M#MASTER", nullptr}}, {"P#", {"P#MASTER", "P#NASTER"}},
    {"Q#", {"Q#MASTER", nullptr}},    {"C#", {"C#MASTER", nullptr}}, {"D#", {"D#MASTER", nullptr}},
    {"F#", {"F#MASTER", "F#NASTER"}}, {"S#", {"S#MASTER", nullptr}},
};

/* "G#MASTER" when the character after "#" is a letter, else "G#NASTER". */
const char *by_letter(const std::string &copy, const char *letter_file, const char *digit_file)
{
    // The name must contain "#"; both callers have already matched a prefix that ends in it. With
    // nothing after the "#" the digit file is chosen.
    const size_t h = copy.find('#');
    return h + 1 < copy.size() && isalpha((unsigned char)copy[h + 1]) ? letter_file : digit_file;
}

/* The master series: the base file of the row, or NULL when none matches. */
const char *master_series(CMO *cmop, const std::string &copy)
{
    for (const MasterRow &row : kMasterRows) {
        if (!starts(copy, row.prefix)) continue;
        // A name equal to a base file asks for the master deal itself. Any other text after the
        // prefix is taken as a pool of that series: "G#A1" opens G#MASTER as a pool, and "G#123"
        // opens G#NASTER.
        for (const char *name : row.names)
            if (name && copy == name) {
                cmop->cmo_master_deal = 1;
                return name;
            }
        cmop->cmo_master_pool = 1;
        if (row.names[1] == nullptr) return row.names[0];
        if (row.prefix[0] != 'P') return by_letter(copy, row.names[0], row.names[1]);
        // The "P#" names do not tell the two files apart, so the deal's default agency must: 0
        // gives the first, 7 the second, and other values are fatal.
        if (cmop->cmo_default_pool_agency == 0) return row.names[0];
        if (cmop->cmo_default_pool_agency == 7) return row.names[1];
        fatal(cmop, cmopars_fmt("Dealtype should be either GNMA or GNMA2: %s", cmop->cmo_requested_text));
    }
    return nullptr;
}

/* The REMIC series shorthand; an empty string when the copy is none. */
std::string remic_series(const std::string &copy)
{
    // Large enough for all the formats below: the year is cut to two digits and the series has at
    // most nine.
    char out[64];
    long year = 0, series = 0;
    auto read = [&](std::string &text, int mode) {
        int y = 0, s = 0;
        cm_formulate_deal_name_year_series(text.c_str(), mode, &y, &s);
        year = y;
        series = s;
    };
    // Besides looking for the letter, this blanks it in text, so that the number behind it can be
    // read. It works on a terminated copy because the check writes into its argument.
    auto test = [](std::string &text, const char *letter) {
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        const int found = cm_formulate_deal_name_letter_check(buf.data(), letter);
        text = buf.data();
        return found != 0;
    };
    const bool fnrpt = starts(copy, "FNRPT ");
    if (fnrpt || starts(copy, "FNR ") || starts(copy, "FNS ") || starts(copy, "FNW ")) {
        const bool fns = starts(copy, "FNS "), fnw = starts(copy, "FNW ");
        std::string text = copy.substr(fnrpt ? 6 : 4);
        // The letters are looked for before the number is read, and each has its own statement so
        // that a match does not stop the next one from being blanked. "FNR 2001-G5" becomes "2001-
        // 5" and then "FNM01G05".
        const bool g = test(text, "G"), m = test(text, "M"), r = test(text, "R"), t = test(text, "T");
        // The search comes first in the condition, so an "S" is blanked even when the FNS prefix
        // has already decided the answer.
        const bool s = test(text, "S") || fns;
        read(text, fns ? 0 : 1);
        // The first match wins, so the prefixes FNW and FNRPT override letters in the text, and G
        // with S together must be tested before either alone. Without a letter, "FNR 1998-12"
        // gives "FNM98012".
        if (fnw) snprintf(out, sizeof out, "FNW%02ld%03ld", year, series);
        else if (fnrpt) snprintf(out, sizeof out, "FNM%02ldC%02ld", year, series);
        else if (m) snprintf(out, sizeof out, "FNM%02ldM%02ld", year, series);
        else if (r) snprintf(out, sizeof out, "FNM%02ldR%02ld", year, series);
        else if (t) snprintf(out, sizeof out, "FNM%02ldT%02ld", year, series);
        else if (g && s) snprintf(out, sizeof out, "FNMSG%03ld", series);
        else if (s) snprintf(out, sizeof out, "FNMS%04ld", series);
        else if (g) snprintf(out, sizeof out, "FNM%02ldG%02ld", year, series);
        else snprintf(out, sizeof out, "FNM%02ld%03ld", year, series);
        return out;
    }
    const bool fhcpc = starts(copy, "FHCPC "), fhrr = starts(copy, "FHRR ");
    if (fhcpc || fhrr || starts(copy, "FHR ") || starts(copy, "FHS ") || starts(copy, "FHG ")) {
        std::string text = copy.substr(fhcpc ? 6 : fhrr ? 5 : 4);
        const bool g = starts(copy, "FHG ") || test(text, "G");
        const bool s = starts(copy, "FHS ") || test(text, "S");
        read(text, 0);
        // The text after the prefix is kept as typed, apart from a blanked letter, and the numbers
        // just read are not used: "FHRR R001" gives "FHLR001".
        if (fhrr) return "FHL" + text;
        // Widths grow with the series: "FHR 12" gives "FHL012" and "FHR 2345" gives "FHL2345";
        // "FHS 98" gives "FHLS98" but "FHS 99" gives "FHLS099".
        if (fhcpc) snprintf(out, sizeof out, "FHLC%03ld", series);
        else if (g && s) snprintf(out, sizeof out, "FHLSG%02ld", series);
        else if (s) snprintf(out, sizeof out, series <= 98 ? "FHLS%02ld" : "FHLS%03ld", series);
        else if (g) snprintf(out, sizeof out, "FHLG%03ld", series);
        else snprintf(out, sizeof out, series <= 999 ? "FHL%03ld" : "FHL%04ld", series);
        return out;
    }
    if (starts(copy, "GNR ") || starts(copy, "GNS ")) {
        const bool gns = starts(copy, "GNS ");
        std::string text = copy.substr(4);
        const bool s = !gns && test(text, "S");
        read(text, gns ? 0 : 1);
        if (gns || s) snprintf(out, sizeof out, "GNMS%04ld", series);
        else snprintf(out, sizeof out, "GNM%02ld%03ld", year, series);
        return out;
    }
    // An empty result tells the caller to keep the name as it was given.
    return "";
}

/* USER#: a generic debt instrument described inline. Returns the deal name. */
std::string generic_instrument(CMO *cmop, const std::string &rest)
{
    cmop->cmo_pool_deal_type = 1;
    if (cmop->cmo_deal_mode == 0 || cmop->cmo_deal_mode == 5)
        fatal(cmop, "QELM_DEAL:  Generic Debt Instrument cannot be opened in pricing mode");
    cmop->cmo_deal_mode = 1;
    const char *req = cmop->cmo_requested_text;
    // At a negative check level, a missing name and an invalid settlement date are let through.
    // Missing brackets are fatal at every level, because the text cannot be split without them.
    const bool checking = errchk_level(cmop) >= 0;
    const size_t open = rest.find('(');
    if (open == std::string::npos)
        fatal(cmop, cmopars_fmt("QELM_DEAL:  Generic Debt Instrument descriptions must begin with (\n %s\n", req));
    // The last closing bracket is used, so the description may contain brackets of its own.
    const size_t close = rest.rfind(')');
    if (close == std::string::npos || close < open)
        fatal(cmop, cmopars_fmt("QELM_DEAL:  Generic Debt Instrument descriptions must end with )\n %s\n", req));
    std::string name = rest.substr(0, open);
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name.empty() && checking)
        fatal(cmop, cmopars_fmt("QELM_DEAL:  Generic Debt Instrument must have a name after USER#\n %s\n", req));
    if (name.size() > kMaxUserName) name.resize(kMaxUserName);
    std::string desc = rest.substr(open + 1, close - open - 1);
    while (!desc.empty() && desc.front() == ' ') desc.erase(0, 1);
    // A blank as the second character means the description starts with a one-character field and
    // is already a full line. Otherwise the standard start and the name are put in front: name ABC
    // with "FOO 5" gives "U AGENCY USER ID  ABC FOO 5".
    const bool as_is = desc.size() > 1 && (desc[1] == ' ' || desc[1] == '\t' || desc[1] == '\n' || desc[1] == '\r');
    const std::string line = as_is ? desc : "U AGENCY USER ID  " + name + " " + desc;
    const int64_t settle = cmop->cmo_requested_settle_date;
    if (!valid_yyyymmdd(settle) && checking)
        fatal(cmop, "QELM_DEAL: USER# instruments must have the valid settlement date");
    // The settlement date stands in unless a valid ASOF_DATE follows the closing bracket. An
    // invalid one is ignored without an error.
    int64_t asof = settle;
    std::string after = rest.substr(close + 1);
    const size_t kw = after.find("ASOF_DATE");
    if (kw != std::string::npos) {
        const long d = read_int(after.c_str() + kw + strlen("ASOF_DATE"));
        if (valid_yyyymmdd(d)) asof = d;
    }
    // The value 0 arises only when checking is off and neither date is valid.
    cmop->cmo_user_asof_yymm = valid_yyyymmdd(asof) ? conv_yyyymmdd_to_yymm(asof) : 0;
    set_text(cmop, &cmop->cmo_generic_input, line);
    cmop->cmo_use_hist = cmop->cmo_use_hist_saved = 0;
    cmop->cmo_use_duebill = 1;
    cmop->cmo_make_collat_tranche = 1;
    cmop->cmo_user_instr_line = 1;
    cmop->cmo_no_errctx = 1;
    // The description is not part of the deal name; it survives in cmo_generic_input.
    return "USER#" + name;
}

// A null file means the base file depends on the first character of the number. The kind is used
// again in check_number_length and in the tests for 6 to 8, so these must be changed together.
struct PoolPrefix {
    const char *prefix;
    int kind;
    const char *file;
};
const PoolPrefix kPoolPrefixes[] = {
    {"FHE#", 11, "G#MASTER"}, {"FNE#", 12, "M#MASTER"}, {"FHL#", 2, nullptr},     {"FNM#", 3, "M#MASTER"},
    {"GNM#", 4, "P#MASTER"},  {"GN2#", 5, "P#NASTER"},  {"BDC#", 6, "B#MASTER"}, {"PHM#", 7, "M#MASTER"},
    {"RFC#", 8, "M#MASTER"},
};

// Must run after cmo_dealname is set, because the length is measured there. The category is set
// before the test. Types not listed, such as 1 for USER#, are not measured.
void check_number_length(CMO *cmop)
{
    const char *name = cmop->cmo_dealname;
    switch (cmop->cmo_pool_deal_type) {
    case 2: case 3: case 4: case 5: case 11: case 12:
        cmop->cmo_category = kCategoryMbsPool;
        if (cm_check_pnum_len(cmop, 6, 6)) fatal(cmop, cmopars_fmt("Pool number must be 6 char long %s", name));
        break;
    case 6:
        cmop->cmo_category = kCategoryBond;
        if (cm_check_pnum_len(cmop, 8, 9)) fatal(cmop, cmopars_fmt("Bond cusip must be 8 or 9 char long %s", name));
        break;
    case 7:
        cmop->cmo_category = kCategoryMbsPool;
        if (cm_check_pnum_len(cmop, 8, 8)) fatal(cmop, cmopars_fmt("PHM loan number must be 8 char long %s", name));
        break;
    case 8:
        cmop->cmo_category = kCategoryMbsPool;
        if (cm_check_pnum_len(cmop, 7, 7)) fatal(cmop, cmopars_fmt("RFC loan number must be 7 char long %s", name));
        break;
    default: break;
    }
}

} // namespace

int cm_formulate_deal_name_letter_check(char *text, const char *letter)
{
    // Only the first occurrence is blanked, and the length stays the same. An empty letter returns
    // 0 without touching the text, since strstr would match it at the very start.
    char *p = strstr(text, letter);
    if (!p || !*letter) return 0;
    *p = ' ';
    return 1;
}

// A dash takes precedence over mode. Without one, mode 0 reads a single number for both values, so
// "345" gives series 345 and year 45. Other modes read two numbers parted by a blank: "1998 12"
// gives year 98 and series 12.
int cm_formulate_deal_name_year_series(const char *text, int mode, int *yearp, int *seriesp)
{
    long year = 0, series = 0;
    if (const char *dash = strchr(text, '-')) {
        year = read_int(std::string(text, (size_t)(dash - text)).c_str());
        series = read_int(dash + 1);
    } else if (mode == 0) {
        series = read_int(text);
        year = series;
    } else {
        const char *p = text;
        while (*p == ' ') ++p;
        year = read_int(p);
        const char *blank = strchr(p, ' ');
        // A lone number is the year here, and the series becomes 0.
        series = blank ? read_int(blank) : 0;
    }
    *yearp = (int)(year % 100);
    *seriesp = (int)series;
    return (int)series;
}

// Nonzero means the length is wrong. A missing name or a name without "#" returns 0 and so counts
// as acceptable.
int cm_check_pnum_len(CMO *cmop, int minimum, int maximum)
{
    const char *h = cmop->cmo_dealname ? strchr(cmop->cmo_dealname, '#') : nullptr;
    if (!h) return 0;
    const int n = (int)strlen(h + 1);
    return n < minimum || n > maximum;
}

// Returns the base file to open and leaves the deal's name in cmo_dealname. The result is either a
// constant or cmo_dealname itself, so the caller must not free it, and in the second case it lasts
// only until the name is replaced. pass is merely handed on to the nested call.
const char *cm_formulate_deal_name(CMO *cmop, int pass)
{
    /* The deal string moves to the requested text. */
    if (cmop->cmo_requested_text)
        norvasys_free(cmop->cmo_requested_text, (int64_t)strlen(cmop->cmo_requested_text) + 1, &cmop->cmo_sys, nullptr);
    // The string changes owner without being copied, so cmo_dealname must be cleared next;
    // otherwise set_text would release text that cmo_requested_text still holds.
    cmop->cmo_requested_text = cmop->cmo_dealname ? cmop->cmo_dealname
                                                  : norvasys_cpymalloc("", &cmop->cmo_sys, nullptr);
    cmop->cmo_dealname = nullptr;

    const char *p = cmop->cmo_requested_text;
    while (*p == ' ') ++p;
    // The "%" is taken off so that the prefixes match, and goes back on before the name is stored.
    const bool percent = *p == '%';
    if (percent) ++p;
    std::string copy(p);
    for (char &c : copy) c = (char)toupper((unsigned char)c);

    // Must come before the table searches: it turns "FN 12345" into "FNM#012345", the form
    // kPoolPrefixes knows.
    agency_shorthand(copy);

    const char *file = master_series(cmop, copy);
    std::string name = copy;
    bool user = false;
    if (!file) {
        for (const PoolPrefix &row : kPoolPrefixes) {
            if (!starts(copy, row.prefix)) continue;
            cmop->cmo_pool_deal_type = row.kind;
            /* The deal body is the agency's master deal; the pool data
            ** complete it when it has been read. */
            cmop->cmo_name_kind = (unsigned char)row.kind;
            // FHL# is the row without a file: "FHL#A01234" opens G#MASTER and "FHL#012345" opens
            // G#NASTER.
            file = row.file ? row.file : by_letter(copy, "G#MASTER", "G#NASTER");
            if (row.kind == 6) {
                /* A bond: one bond projected by the bond calculator. */
                cmop->cmo_deal_kind = 6;
                cmop->cmo_use_hist = 0;
                cmop->cmo_no_errctx = 1;
            }
            if (row.kind >= 6 && row.kind <= 8) {
                cmop->cmo_use_hist_saved = 0;
                cmop->cmo_single_instrument = 1;
            }
            break;
        }
    }
    if (!file && starts(copy, "UMBS#")) {
        const std::string id = copy.substr(5);
        char found[QELMDB_DEALNAME_OUT_SIZE];
        if (!cm_host_calls(cmop)->cmohost_dealdb_find_alt_id(cmop, id.c_str(), QELMDB_ALTID_UMBSPOOL, found,
                                                             (int)sizeof found))
            fatal(cmop, cmopars_fmt("UMBS pool %s not found. Check pool number", id.c_str()));
        // The name found replaces the UMBS one and the whole routine starts again, so the usual
        // prefix rules choose its file. The nested call takes this string over as the requested
        // text, and a "%" given with the UMBS name is not carried along.
        cmop->cmo_dealname = norvasys_cpymalloc(found, &cmop->cmo_sys, nullptr);
        return cm_formulate_deal_name(cmop, pass);
    }
    if (!file && starts(copy, "USER#")) {
        name = generic_instrument(cmop, copy.substr(5));
        user = true;
        file = "MBS_USER";
    }
    if (!file) {
        // Tried last, when no shared base file applies. A name that is no REMIC shorthand either
        // is kept in capitals.
        const std::string remic = remic_series(copy);
        if (!remic.empty()) name = remic;
    }
    if (!user && name.size() > kMaxDealName) name.resize(kMaxDealName);
    if (percent && !user) name.insert(0, "%");
    set_text(cmop, &cmop->cmo_dealname, name);
    // Follows set_text because it reads the stored name.
    check_number_length(cmop);
    if (cmop->cmo_pool_deal_type > 0) cmop->cmo_instrument_kind = (signed char)cmop->cmo_pool_deal_type;
    // Without a shared file the deal has a base file of its own name, including the "%" if one was
    // given.
    return file ? file : cmop->cmo_dealname;
}
