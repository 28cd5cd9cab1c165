/*
** INCLUDE records: a named file, or a built-in standard text, read in the
** middle of a deal text. An include file is read with the deal's own record
** reader: the reader's position is parked in a parse-file slot, the file is
** opened as a parser handle and dispatched with the includer's mode, and
** the position is given back.
**
** Include files are confined to the deal's CDI and CDU directories: a name
** that leads elsewhere, or holds a ".." component, is refused unless the
** host's options allow any path (altu_include_any_path). A deal text could
** otherwise open, and echo in its error report, any file the process may
** read.
*/
#include <cctype>
#include <cstring>
#include <string>

#include "engine/api/qelmsubs.h"
#include "engine/lang/cmopars.h"
#include "engine/lang/cmopars_int.h"
#include "engine/load/cmorectype.h"
#include "sys/porttext_path.h"

const char *const include_what_list[] = {"MAYBE_FILE", "FILE", "STANDARD", nullptr};
const char *const include_standard_list[] = {"HYPERAM", nullptr};
const char *const include_standard_info[] = {
    "!\n"
    " define STANDARDIZE HYPERAM_NO_EXCESSINT DYNAMIC #HyperNoExint = 0\n"
    " define #HyperWAC = 0\n"
    " define #__HyperTerm = 0\n"
    "!\n"
    " define PHASE \"NORM\" \"HYPER\" \"EXINT\"\n"
    " define PHASE BALANCE_AS_INTEREST \"EXINT\"\n"
    "!\n"
    " define DYNAMIC STICKY #__ToARD = LOAN(\"AGE\") - #__HyperTerm\n"
    "!\n"
    " define PHASEVAL \"NORM\" #__EndBalNorm = LOAN(\"CURBAL\")\n"
    " define PHASEVAL \"NORM\" #__NormWAC    = LOAN(\"GROSSRATE\")\n"
    " define PHASEVAL \"NORM\" #__NormCurpmt = _\n"
    "     if ( #__ToARD < 0 ) then LOAN(\"SCHAM_CURPMT\") else #__NormCurpmt\n"
    "!\n"
    " define PHASE TRANSFER from \"NORM\"  to \"HYPER\" = _\n"
    "               if ( #__ToARD >= 0 ) then #__EndBalNorm else 0\n"
    "!\n"
    " define DYNAMIC STICKY #__HyperWAC =   _\n"
    "      if ( #__ToARD <= 0 ) then 0 else _\n"
    "      if ( #HyperNoExint ) then #__NormWAC else _\n"
    "      #HyperWAC\n"
    " define DYNAMIC STICKY #__LoanNOI =    _\n"
    "      LOAN(\"NOI\")/12 /LOAN(\"PREV_SURV_FACTOR\")\n"
    " define DYNAMIC STICKY #__HyperCurpmt = _\n"
    "      if ( #__ToARD <= 0 ) then 0 else MAX(#__NormCurpmt, #__LoanNOI)\n"
    "!\n"
    " define PHASEVAL \"HYPER\" #__NewExint = _\n"
    "      if ( #__ToARD <= 0 ) then 0 else _\n"
    "         (LOAN(\"OPTINT\")+LOAN(\"SERVAMT\")) * (LOAN(\"GROSSRATE\") - #__NormWAC) / LOAN(\"GROSSRATE\")\n"
    " define PHASEVAL \"HYPER\" #__TransfExint = _\n"
    "      MIN( #__NewExint, LOAN(\"CURBAL\") )\n"
    " define PHASEVAL \"HYPER\" #__ExcessNOI = _\n"
    "      if ( #__ToARD <= 0 ) then 0 else  _\n"
    "         MAX( 0, #__LoanNOI - LOAN(\"SCHAM_CURPMT\") )\n"
    "!\n"
    " define PHASE TRANSFER from \"HYPER\" to \"EXINT\" = #__NewExint\n"
    "!\n"
    " define DYNAMIC STICKY #__ExintCurpmt = _\n"
    "      if ( #__ToARD <= 0 ) then 0 else #__ExcessNOI\n"
    "!\n"
    " define PHASEVAL \"EXINT\" #LoanExintNew  = LOAN(\"INT\") + #__NewExint\n"
    " define PHASEVAL \"EXINT\" #LoanExintPmt  = LOAN(\"INT\") + LOAN(\"PRINC\") + (#__NewExint-#__TransfExint)\n"
    " define PHASEVAL \"EXINT\" #LoanExintBal  = LOAN(\"CURBAL\") + #__TransfExint\n"
    "!",
    nullptr};

namespace {

enum { WHAT_MAYBE_FILE, WHAT_FILE, WHAT_STANDARD };

[[noreturn]] void fatal(CMO *cmop, const std::string &msg)
{
    cm_errdie(cmop, CM_ERRLEVEL_FATAL, nullptr, msg.c_str(), "", "");
    cm_dead_errdie(msg.c_str());
}

std::string with_slash(const char *dir)
{
    std::string d = dir ? dir : "";
    if (!d.empty() && d.back() != '/') d += '/';
    return d;
}

/* The directory part of a name with CDIPATH or CDUPATH: the deal's
** directory, then the subdirectories in brackets, lower-cased, then ":"
** as the directory part's last character. */
std::string keyword_directory(CMO *cmop, const std::string &name, size_t dirlen)
{
    const bool cdu = name.compare(0, 7, "CDUPATH") == 0;
    std::string path = with_slash(cdu ? cmop->cmo_cdu_dir : cmop->cmo_cdi_dir);
    size_t i = 7;
    for (;;) {
        if (i < dirlen && name[i] == '[') {
            const size_t close = name.find(']', i + 1);
            if (close == std::string::npos || close >= dirlen) fatal(cmop, "closing ']' expected in " + name);
            if (close == i + 1) fatal(cmop, "empty subdir not allowed in " + name);
            for (size_t k = i + 1; k < close; k++) path += (char)tolower((unsigned char)name[k]);
            path += '/';
            i = close + 1;
            continue;
        }
        if (i >= dirlen || name[i] != ':') fatal(cmop, "path closing ':' expected in " + name);
        if (i + 1 != dirlen) fatal(cmop, "unexpected info after closing ':' in " + name);
        return path;
    }
}

bool has_dotdot(const std::string &path)
{
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (path.compare(start, end - start, "..") == 0) return true;
        start = end + 1;
    }
    return false;
}

/* The path as the file wrappers fold it for the directory test. */
std::string folded(const std::string &path)
{
    char buf[NORVA_MAX_PATH_LEN + 1];
    return locase_fold_path(path.c_str(), buf, sizeof buf) == 0 ? std::string(buf) : path;
}

bool under(const std::string &path, const char *dir)
{
    if (!dir || !*dir) return false;
    const std::string d = folded(with_slash(dir));
    return folded(path).compare(0, d.size(), d) == 0;
}

/* The refusal of a path outside the deal's directories. */
void check_confined(CMO *cmop, const std::string &written, const std::string &path, bool plain_name)
{
    if (cmop->cmo_alterusep && cmop->cmo_alterusep->altu_include_any_path) return;
    if (has_dotdot(path))
        fatal(cmop, "Include file \"" + written +
                        "\" refused: \"..\" is not allowed in include paths (the host option altu_include_any_path "
                        "allows it)");
    if (plain_name && !(cmop->cmo_cdi_dir && *cmop->cmo_cdi_dir)) return; /* a name of its own, no directory */
    if (!under(path, cmop->cmo_cdi_dir) && !under(path, cmop->cmo_cdu_dir))
        fatal(cmop, "Include file \"" + written +
                        "\" refused: it lies outside the deal's CDI and CDU directories (the host option "
                        "altu_include_any_path allows it)");
}

/* The path an include file's name stands for. */
std::string include_path(CMO *cmop, const std::string &name)
{
    size_t cut = name.rfind('/');
    if (cut == std::string::npos) cut = name.rfind(':');
    const size_t dirlen = cut == std::string::npos ? 0 : cut + 1;
    std::string path;
    if (dirlen == 0)
        path = (cmop->cmo_cdi_dir && *cmop->cmo_cdi_dir) ? with_slash(cmop->cmo_cdi_dir) + name : name;
    else if (name.compare(0, 7, "CDIPATH") == 0 || name.compare(0, 7, "CDUPATH") == 0)
        path = keyword_directory(cmop, name, dirlen) + name.substr(dirlen);
    else
        path = name;
    check_confined(cmop, name, path, dirlen == 0);
    return path;
}

void include_standard(CMO *cmop)
{
    PARS_STATUS *ps = cmopars_ps(cmop);
    if (ps->cmo_pars_merge_state == CMO_MERGE_READING)
        fatal(cmop, "Can't use \"INCLUDE STANDARD ...\" inside \"merge into cdi\"");
    const int which = pars_ith_name_from_list2(cmop, include_standard_list, 0, 1, 1, -1);
    cmop->cmo_included_standard[which] = 1;
    cm_rdrec_v3(cmop, 1, 3, nullptr);
    char *text = norvasys_cpymalloc(include_standard_info[which], cmopars_sysp(cmop), nullptr);
    if (ps->cmo_pars_merge_textp) norvasys_free(ps->cmo_pars_merge_textp, 0, cmopars_sysp(cmop), nullptr);
    ps->cmo_pars_merge_textp = text;
    cm_initialize_rdrec_from_merge(cmop, 1);
}

} // namespace

void cm_pars_include(CMO *cmop, int mode)
{
    switch (pars_ith_name_from_list2(cmop, include_what_list, 0, 0, 1, WHAT_FILE)) {
    case WHAT_MAYBE_FILE: cm_pars_include_file(cmop, mode, 1); break;
    case WHAT_STANDARD: include_standard(cmop); break;
    default: cm_pars_include_file(cmop, mode, 0); break;
    }
}

void cm_pars_include_file(CMO *cmop, int mode, int maybe)
{
    CmoTextGuard name_text(cmop);
    char *&namep = name_text.p;
    PFILE *savedp = nullptr;
    int handle = -1;
    cm_run_trapped(
        cmop,
        [&] {
            namep = pars_string2(cmop, '"');
            const std::string name = namep ? namep : "";
            const std::string path = include_path(cmop, name);
            savedp = cm_save_pars_status(cmop, nullptr);
            handle = cmoi_parser_open(cmop, path.c_str(), CMO_MAX_RECLEN, nullptr);
            if (handle == -1) fatal(cmop, "OPEN_FILE_LIMIT_EXCEEDED, too many include files");
            if (handle < 0) {
                if (!maybe) fatal(cmop, "Can't open include file \"" + path + "\"");
                PFILE *p = savedp;
                savedp = nullptr;
                cm_restore_pars_status(cmop, p, 1);
                return;
            }
            PFILE *filep = &cmopars_pfiles(cmop)[handle];
            filep->pfile_pars_state = cmopars_ps(cmop)->cmo_pars_state;
            filep->pfile_hide_errmsgs = cm_cmoerrp(cmop)->cmoerr_hide_errmsgs;
            cm_restore_pars_status(cmop, filep, 0);
            cm_pars_cdiu_events(cmop, mode, 1);
            const int h = handle;
            handle = -1;
            cmoi_parser_close(cmop, h);
            PFILE *p = savedp;
            savedp = nullptr;
            cm_restore_pars_status(cmop, p, 1);
        },
        [&] {
            /* The includer's reader comes back; the include file is closed. */
            if (handle >= 0) cmoi_parser_close(cmop, handle);
            if (savedp) cm_restore_pars_status(cmop, savedp, 1);
        });
}
