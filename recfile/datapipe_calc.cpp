/*
** Record files: computed and checked fields, environment values and LOOKUP.
**
** The bridge between the record-file layer and the formula engine. CALCEXPR
** and QAEXPR cells, "=ENV" and "=SKIPIF" lines (and the expressions of the
** file operations) are formulas parsed with the layer's own symbol and
** function lists and evaluated with the handle as host: the callbacks find
** the handle through the formula (parseval_ufcn_sysp).
**
** Not available: a callback that meets NA (-1e29) jumps with code 2 to the
** trap of dp_eval_expr, so that the whole expression yields NA. Any other
** error is reported once, as "ERROR: " and the formula engine's message,
** through the handle's message callback, and reaches the caller's trap.
**
** Outside text: LOOKUP and FILEEXIST take file names from formula text in
** format files. LOOKUP opens the named file only as a record file for
** reading, through the case-folding file access; a name that would open a
** database connection is refused (a table file whose own header describes
** a database is that file's format, as for any record file opened with its
** header inside). FILEEXIST only tests access. No command is ever run.
** DATAFN gives the data name with a database password masked.
*/
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "formula/parseval.h"
#include "recfile/datapipe_int.h"
#include "sys/commutil_str.h"
#include "sys/compdate.h"
#include "sys/porttext_path.h"

const char *const datapipe_symname_list[DP_N_SYMNAMES + 1] = {
    "DATAPIPE_VERSION", "NA", "TRUE", "FALSE", "DATAFN", "REC_SEQNUM", "N_FLDS", nullptr};

const char *const datapipe_fcnname_list[DP_N_FCNNAMES + 1] = {
    "FLDVAL", "FLDEXIST", "LOOKUP", "DATE", "USEREXIST", "USER", "FLDNAME", "FLDNAME_EXIST", "SETENV", "GETENV",
    "FILEEXIST", nullptr};

namespace {

enum { SYM_VERSION, SYM_NA, SYM_TRUE, SYM_FALSE, SYM_DATAFN, SYM_REC_SEQNUM, SYM_N_FLDS };
enum {
    FCN_FLDVAL,
    FCN_FLDEXIST,
    FCN_LOOKUP,
    FCN_DATE,
    FCN_USEREXIST,
    FCN_USER,
    FCN_FLDNAME,
    FCN_FLDNAME_EXIST,
    FCN_SETENV,
    FCN_GETENV,
    FCN_FILEEXIST
};

/* Argument counts of the functions. */
const int kMinArgs[DP_N_FCNNAMES] = {1, 1, 4, 2, 1, 1, 1, 1, 2, 1, 1};
const int kMaxArgs[DP_N_FCNNAMES] = {1, 1, 5, 2, 999, 999, 1, 1, 2, 1, 1};

/* The layer's own version, whatever a file's =DATAPIPE_VERSION says. */
const char *const kDatapipeVersion = "1.2";

/* LOOKUP tables whose formats look up further tables open one another; a
** chain this deep is a table that reaches itself. */
constexpr int kMaxLookupDepth = 16;
thread_local int tLookupDepth = 0;

/* The handle of an expression's evaluation. */
DATAPIPE *host_of(EXPR exprp) { return (DATAPIPE *)parseval_ufcn_sysp(exprp); }

/* Makes the expression NA: the jump that dp_eval_expr turns into -1e29. */
[[noreturn]] void jump_na() { NORVA_RAISE(norva::DpJump, DP_JUMP_NA); }

double not_na(double v)
{
    if (v == DP_NA_DBL) jump_na();
    return v;
}

/* The text of a string handle of the expression, or NULL for a number. */
const char *text_of(EXPR exprp, double v) { return parseval_num2qword(exprp, v); }

/* A number as a 32-bit int for a message, kept inside the int range. */
int msg_int(double v)
{
    if (!(v == v)) return 0;
    if (v < -2147483648.0) return INT32_MIN;
    if (v > 2147483647.0) return INT32_MAX;
    return (int)v;
}

/* The field an argument names: a string is a name, a number n the n-th
** field counted from 1. */
int field_of_arg(DATAPIPE *dpp, EXPR exprp, double arg)
{
    if (const char *name = text_of(exprp, arg)) {
        int k = dp_fldname_to_fldno(dpp, name);
        if (k < 0) dp_raisef(dpp, "ERROR: unknown fldname - %s", name);
        return k;
    }
    if (!(arg >= 1 && arg < (double)dpp->datapipe_n_fields + 1)) dp_raisef(dpp, "ERROR: bad fldno - %d", msg_int(arg));
    return (int)arg - 1;
}

/* The name of the format's source as messages give it. */
std::string fmt_source_name(DATAPIPE *dpp)
{
    switch (dpp->datapipe_fmt_mode) {
    case DP_FMT_FILE: return dp_mask_data_name((const char *)dpp->datapipe_fmt_source);
    case DP_FMT_IN_DATA: return dp_msg_name(dpp);
    default: return "FMTMEM";
    }
}

/* Owns a parsed expression until the scope ends. */
struct ExprHold {
    DATAPIPE *dpp;
    EXPR exprp;
    ~ExprHold() { dp_free_expr(dpp, &exprp); }
};

/* A data name that the open would take as a database connection. */
bool names_a_database(const char *name)
{
    if (!name || name[0] != '*' || strlen(name) < 3) return false;
    if (dp_toupper(name[1]) != 'D' || dp_toupper(name[2]) != 'B') return false;
    return name[3] == '\0' || name[3] == '/' || name[3] == '\\';
}

/* The file a LOOKUP names: a name without a directory is looked for beside
** the calling handle's format file, or beside its data file when the format
** is the data file's header. */
std::string resolve_lookup_name(DATAPIPE *dpp, const char *name)
{
    if (norvasys_locate_directory_separator(name, 0)) return name;
    const char *base = nullptr;
    if (dpp->datapipe_fmt_mode == DP_FMT_FILE)
        base = (const char *)dpp->datapipe_fmt_source;
    else if (dpp->datapipe_fmt_mode == DP_FMT_IN_DATA && dpp->datapipe_data_mode != DP_DATA_STRING &&
             !dpp->datapipe_dbconn)
        base = dpp->datapipe_data_name; /* a data text or a connection is no place */
    const char *sep = base ? norvasys_locate_directory_separator(base, 0) : nullptr;
    if (!sep) return name;
    return std::string(base, (size_t)(sep - base) + 1) + name;
}

/* Environment values of a handle by name (exact, case-sensitive). */
DATAENV *find_env(DATAPIPE *dpp, const char *name)
{
    for (DATAENV *e = dpp->datapipe_envs; e; e = e->dataenv_next)
        if (e->dataenv_name && strcmp(e->dataenv_name, name) == 0) return e;
    return nullptr;
}

/* The expression's stored text, trimmed at both ends. */
std::string expr_text(EXPR exprp)
{
    std::string s = exprp ? std::string((const char *)exprp) : std::string();
    size_t b = 0, e = s.size();
    while (b < e && dp_is_space_or_cntrl((unsigned char)s[b])) b++;
    while (e > b && dp_is_space_or_cntrl((unsigned char)s[e - 1])) e--;
    return s.substr(b, e - b);
}

} // namespace

/* ------------------------------------------------------------------ */
/* Parsing, evaluating and freeing                                     */
/* ------------------------------------------------------------------ */

EXPR dp_pars_expr_pos(DATAPIPE *dpp, const char *text, char *msgbuf, size_t msgsize, int *endposp)
{
    char err[PARSEVAL_ERRMSG_LEN];
    err[0] = '\0';
    int pos = 0;
    EXPR exprp = pars_expr_full(text ? text : "", datapipe_symname_list, datapipe_fcnname_list, err, &pos,
                                text ? text : "", nullptr, &dpp->datapipe_sys);
    if (endposp) *endposp = pos;
    if (!exprp && msgbuf && msgsize > 0) snprintf(msgbuf, msgsize, "%s", err);
    return exprp;
}

EXPR dp_pars_expr(DATAPIPE *dpp, const char *text, char *msgbuf)
{
    return dp_pars_expr_pos(dpp, text, msgbuf, msgbuf ? PARSEVAL_ERRMSG_LEN : 0, nullptr);
}

void dp_free_expr(DATAPIPE *dpp, char **exprp)
{
    (void)dpp;
    if (!exprp || !*exprp) return;
    free_expr_unlink(*exprp);
    *exprp = nullptr;
}

void dp_expr_errdie_fcn(EXPR exprp, const char *msg)
{
    DATAPIPE *dpp = host_of(exprp);
    if (!dpp) return; /* no handle to report to: the evaluation gives its error value */
    dp_raisef(dpp, "ERROR: %s", msg ? msg : "");
}

double dp_eval_expr(DATAPIPE *dpp, EXPR exprp)
{
    norva::Trap<norva::DpJump> trap(&dpp->datapipe_jmp_depth, &dpp->datapipe_jmpbuf);
    try {
        double v = eval_expr_full(dpp, exprp, dp_symname_fcn, dp_fcnname_fcn, 1, dp_expr_errdie_fcn, nullptr, 0, 0.0);
        trap.end(dp_trap_mismatch_report, dpp);
        return v;
    } catch (const norva::DpJump &j) {
        trap.restore();
        if (j.jmpcode == DP_JUMP_NA) return DP_NA_DBL;
        throw;
    }
}

int dp_expr_pars_fld(DATAPIPE *dpp, int fldno, const char *text, char **exprp, char *msg, size_t msgsize)
{
    (void)fldno;
    *exprp = dp_pars_expr_pos(dpp, text, msg, msgsize, nullptr);
    return *exprp ? 0 : 1;
}

double dp_expr_str_to_handle(DATAPIPE *dpp, char *exprp, const char *text)
{
    (void)dpp;
    return parseval_qword2num(exprp, text ? text : "", 1);
}

const char *dp_expr_handle_to_str(DATAPIPE *dpp, char *exprp, double handle)
{
    (void)dpp;
    return parseval_num2qword(exprp, handle);
}

/* ------------------------------------------------------------------ */
/* Symbols                                                             */
/* ------------------------------------------------------------------ */

double dp_symname_fcn(void *hostp, int symno, int lag)
{
    (void)lag;
    EXPR exprp = (EXPR)hostp;
    DATAPIPE *dpp = host_of(exprp);
    switch (symno) {
    case SYM_VERSION: return parseval_qword2num(exprp, kDatapipeVersion, 1);
    case SYM_NA: jump_na();
    case SYM_TRUE: return 1;
    case SYM_FALSE: return 0;
    case SYM_DATAFN: {
        std::string name = dp_msg_name(dpp);
        return parseval_qword2num(exprp, name.c_str(), 1);
    }
    case SYM_REC_SEQNUM: return (double)dpp->datapipe_rec_seqnum;
    case SYM_N_FLDS: return (double)dpp->datapipe_n_fields;
    default: dp_raisef(dpp, "ERROR: unknown symname in expr - %s", (const char *)exprp);
    }
}

/* ------------------------------------------------------------------ */
/* Environment values                                                  */
/* ------------------------------------------------------------------ */

DATAENV *dp_envp_from_envname(DATAPIPE *dpp, const char *name)
{
    if (!dpp || !name) return nullptr;
    return find_env(dpp, name);
}

double dp_access_envvals(DATAPIPE *dpp, EXPR exprp, int mode, const char *name, double value)
{
    DATAENV *e = find_env(dpp, name);
    if (mode == 0) return e ? dp_dataval_to_dblval(dpp, &e->dataenv_val, exprp) : DP_NA_DBL;
    if (!e) {
        e = (DATAENV *)dp_malloc(dpp, (int64_t)sizeof(DATAENV));
        DATAENV **linkp = &dpp->datapipe_envs;
        while (*linkp) linkp = &(*linkp)->dataenv_next;
        *linkp = e; /* linked at once, so that close frees it whatever follows */
        e->dataenv_name = dp_strdup(dpp, name);
    }
    if (mode == 2) {
        std::string t = expr_text(exprp);
        char *copy = dp_strdup(dpp, t.c_str());
        dp_free_str(dpp, &e->dataenv_text);
        e->dataenv_text = copy;
    }
    dp_clear_dataval_fld(dpp, &e->dataenv_val);
    e->dataenv_val.dpval_type = DPVAL_NONE;
    dp_dblval_to_dataval(dpp, &e->dataenv_val, exprp, value);
    e->dataenv_val.dpval_set = 1;
    return value;
}

int dp_set_envval_expr(DATAPIPE *dpp, const char *name, const char *text)
{
    if (!dpp || !name) return 1;
    return dp_guard<int>(dpp, 1, [&]() -> int {
        ExprHold h{dpp, dp_pars_expr_pos(dpp, text, dpp->datapipe_msg, sizeof dpp->datapipe_msg, nullptr)};
        if (!h.exprp) return 1;
        double v = dp_eval_expr(dpp, h.exprp);
        dp_access_envvals(dpp, h.exprp, 2, name, v);
        return 0;
    });
}

void dp_expr_set_env(DATAPIPE *dpp, const char *name, const char *text)
{
    int end = 0;
    ExprHold h{dpp, dp_pars_expr_pos(dpp, text, nullptr, 0, &end)};
    if (!h.exprp || end != -1) dp_raisef(dpp, "ERROR: bad =ENV variable value - %s", text ? text : "");
    double v = dp_eval_expr(dpp, h.exprp);
    dp_access_envvals(dpp, h.exprp, 2, name, v);
}

double dp_expr_eval_skipif(DATAPIPE *dpp, const char *text)
{
    char msg[PARSEVAL_ERRMSG_LEN];
    msg[0] = '\0';
    ExprHold h{dpp, dp_pars_expr_pos(dpp, text, msg, sizeof msg, nullptr)};
    if (!h.exprp) {
        std::string src = fmt_source_name(dpp);
        dp_raisef(dpp, "ERROR: bad SKIPIF expr (%s) in %s: %s", text ? text : "", src.c_str(), msg);
    }
    double v = dp_eval_expr(dpp, h.exprp);
    /* The integer part decides; NA counts as not 0. The answer is 0 or 1
    ** so that no caller has to truncate an out-of-range double. */
    return (v == DP_NA_DBL || !(std::fabs(v) < 1.0)) ? 1.0 : 0.0;
}

/* ------------------------------------------------------------------ */
/* LOOKUP                                                              */
/* ------------------------------------------------------------------ */

double dp_fcn_lookup(DATAPIPE *dpp, EXPR exprp, const char *file, const char *keyfld, const char *valfld,
                     const char *key, const char *dflt)
{
    std::string fname = resolve_lookup_name(dpp, file);
    std::string shown = dp_mask_data_name(fname.c_str());

    DP_LOOKUP *lp = dpp->datapipe_lookups;
    while (lp && !(lp->dplookup_fname && fname == lp->dplookup_fname)) lp = lp->dplookup_next;
    if (!lp) {
        /* Only a record file read through the file access: a name that
        ** would open a database connection is refused. */
        if (names_a_database(fname.c_str()) || tLookupDepth >= kMaxLookupDepth)
            dp_raisef(dpp, "ERROR: can't open datapipe file \"%s\"", shown.c_str());
        /* What is made here is released when a later step fails. */
        struct Pending {
            DATAPIPE *dpp;
            DP_LOOKUP *lp = nullptr;
            DATAPIPE *tp = nullptr;
            ~Pending()
            {
                dp_close_datapipe(&tp);
                if (lp) {
                    dp_free_str(dpp, &lp->dplookup_fname);
                    dp_free(dpp, lp, (int64_t)sizeof(DP_LOOKUP));
                }
            }
        } p{dpp};
        p.lp = (DP_LOOKUP *)dp_malloc(dpp, (int64_t)sizeof(DP_LOOKUP));
        p.lp->dplookup_fname = dp_strdup(dpp, fname.c_str());
        {
            struct Depth {
                Depth() { tLookupDepth++; }
                ~Depth() { tLookupDepth--; }
            } depth;
            p.tp = dp_open_datapipe(fname.c_str(), DP_DATA_READ, fname.c_str(), DP_FMT_IN_DATA, dpp->datapipe_msg_fcn,
                                    dpp->datapipe_user_ptr);
        }
        if (!p.tp) dp_raisef(dpp, "ERROR: can't open datapipe file \"%s\"", shown.c_str());
        lp = p.lp;
        lp->dplookup_dpp = p.tp;
        lp->dplookup_next = dpp->datapipe_lookups;
        dpp->datapipe_lookups = lp; /* the handle's close frees it from here on */
        p.lp = nullptr;
        p.tp = nullptr;
        if (dpp->datapipe_load_lookup_file && dp_load_all_data_in_cache(lp->dplookup_dpp) != 0)
            dp_raisef(dpp, "ERROR: failed to load data from datapipe file \"%s\"", shown.c_str());
    }
    DATAPIPE *tp = lp->dplookup_dpp;
    DpTrapShare share(tp, dpp);

    int kf = dp_fldname_to_fldno(tp, keyfld);
    if (kf < 0) dp_raisef(dpp, "ERROR: table \"%s\" does not have field \"%s\"", shown.c_str(), keyfld);
    int vf = dp_fldname_to_fldno(tp, valfld);
    if (vf < 0) dp_raisef(dpp, "ERROR: table \"%s\" does not have field \"%s\"", shown.c_str(), valfld);

    /* A key field that holds no text reports the mismatch to the table's
    ** callback and searches with an NA key. */
    dp_seek_datapipe(tp, 0, 0);
    dp_set_strval(tp, kf, key);
    bool found = dp_seek_datapipe(tp, 4, kf) == 0;
    bool use_default = false;
    if (!found) {
        if (dflt) {
            use_default = true;
        } else {
            /* The record keyed "*" serves every key. */
            dp_seek_datapipe(tp, 0, 0);
            dp_set_strval(tp, kf, "*");
            if (dp_seek_datapipe(tp, 4, kf) != 0)
                dp_raisef(dpp, "ERROR: can't find \"%s\" in table \"%s\" field \"%s\"", key, shown.c_str(), valfld);
        }
    }
    if (dp_read_datapipe(tp) != DP_READ_OK) dp_raisef(dpp, "ERROR: failed to read file \"%s\"", shown.c_str());
    if (use_default) return parseval_qword2num(exprp, dflt, 1);
    return dp_dataval_to_dblval(tp, &tp->datapipe_datavals[vf], exprp);
}

/* ------------------------------------------------------------------ */
/* Functions                                                           */
/* ------------------------------------------------------------------ */

double dp_fcnname_fcn(void *hostp, int fcnno, double *args, int nargs)
{
    EXPR exprp = (EXPR)hostp;
    DATAPIPE *dpp = host_of(exprp);
    /* The message names the expression by its text (the handle is the text). */
    if (fcnno < 0 || fcnno >= DP_N_FCNNAMES) dp_raisef(dpp, "ERROR: unknown fcnname in expr - %s", (const char *)exprp);
    const char *fname = datapipe_fcnname_list[fcnno];
    if (nargs < kMinArgs[fcnno]) dp_raisef(dpp, "ERROR: %s need at least %d arg", fname, kMinArgs[fcnno]);
    if (nargs > kMaxArgs[fcnno]) dp_raisef(dpp, "ERROR: %s can have no more than %d arg", fname, kMaxArgs[fcnno]);

    switch (fcnno) {
    case FCN_FLDVAL: {
        int k = field_of_arg(dpp, exprp, args[0]);
        if (!dpp->datapipe_datavals) jump_na();
        return not_na(dp_dataval_to_dblval(dpp, &dpp->datapipe_datavals[k], exprp));
    }
    case FCN_FLDEXIST: {
        int k = field_of_arg(dpp, exprp, args[0]);
        if (!dpp->datapipe_datavals) return 0;
        return dp_dataval_is_na(&dpp->datapipe_datavals[k]) ? 0 : 1;
    }
    case FCN_LOOKUP: {
        static const char *const nth[4] = {"1st", "2nd", "3rd", "4th"};
        const char *s[4];
        for (int i = 0; i < 4; i++) {
            s[i] = text_of(exprp, args[i]);
            if (!s[i]) dp_raisef(dpp, "ERROR: (null) %s arg in LOOKUP()", nth[i]);
        }
        /* A default that is not a text counts as absent. */
        const char *dflt = nargs > 4 ? text_of(exprp, args[4]) : nullptr;
        std::string f(s[0]), kf(s[1]), vf(s[2]), key(s[3]);
        std::string d = dflt ? std::string(dflt) : std::string();
        return not_na(dp_fcn_lookup(dpp, exprp, f.c_str(), kf.c_str(), vf.c_str(), key.c_str(), dflt ? d.c_str() : nullptr));
    }
    case FCN_DATE: {
        const char *layout = text_of(exprp, args[1]);
        if (!layout) dp_raisef(dpp, "ERROR: DATE needs a layout name as its 2nd arg - %f", args[1]);
        double v = args[0];
        if (!(std::fabs(v) < 9.2e18)) jump_na();
        int code = cmpclist(layout, date_types);
        if (code < 0) return 0;
        return not_na((double)norvasys_date_convert((int64_t)v, code, 2));
    }
    case FCN_USEREXIST:
    case FCN_USER: {
        double r = DP_NA_DBL;
        if (dpp->datapipe_user_expr_fcn) {
            norva::CallbackFrame frame(&dpp->datapipe_jmp_depth);
            r = dpp->datapipe_user_expr_fcn(dpp->datapipe_user_ptr, exprp, args, nargs);
        } else if (fcnno == FCN_USEREXIST) {
            return 0;
        }
        if (fcnno == FCN_USEREXIST) return r == DP_NA_DBL ? 0 : 1;
        return not_na(r);
    }
    case FCN_FLDNAME: {
        int k = field_of_arg(dpp, exprp, args[0]);
        const char *n = dp_fldno_to_fldname(dpp, k);
        if (!n) jump_na();
        std::string name(n);
        return parseval_qword2num(exprp, name.c_str(), 1);
    }
    case FCN_FLDNAME_EXIST: {
        const char *n = text_of(exprp, args[0]);
        if (!n) dp_raisef(dpp, "ERROR: fldname expected - %f", args[0]);
        return dp_fldname_to_fldno(dpp, n) >= 0 ? 1 : 0;
    }
    case FCN_SETENV:
    case FCN_GETENV: {
        const char *n = text_of(exprp, args[0]);
        if (!n) dp_raisef(dpp, "ERROR: %s needs a variable name as its 1st arg - %f", fname, args[0]);
        std::string name(n);
        if (fcnno == FCN_SETENV) return not_na(dp_access_envvals(dpp, exprp, 1, name.c_str(), args[1]));
        return not_na(dp_access_envvals(dpp, exprp, 0, name.c_str(), 0));
    }
    case FCN_FILEEXIST: {
        /* An access test through the file access, nothing more. */
        const char *n = text_of(exprp, args[0]);
        if (!n) return 0;
        return locase_access(n, F_OK) == 0 ? 1 : 0;
    }
    default: dp_raisef(dpp, "ERROR: unknown fcnname in expr - %s", (const char *)exprp);
    }
}

/* ------------------------------------------------------------------ */
/* Dependencies of computed fields                                     */
/* ------------------------------------------------------------------ */

int dp_setup_datafldfmt_vdepflds_optimizable_check_userfuncs(EXPR exprp, int fcnno, double *args, int nargs)
{
    if ((fcnno != FCN_FLDVAL && fcnno != FCN_FLDEXIST) || nargs < 1) return 0;
    DATAPIPE *dpp = host_of(exprp);
    if (!dpp) return 0;
    int k = field_of_arg(dpp, exprp, args[0]);
    int s = dpp->datapipe_setup_fldno;
    if (s < 0 || s >= dpp->datapipe_n_fields) return 0;
    DATAFLDFMT *f = &dpp->datapipe_fldfmts[s];
    if (!f->datafldfmt_vdepflds)
        f->datafldfmt_vdepflds =
            (int32_t *)dp_malloc(dpp, (int64_t)sizeof(int32_t) * (dpp->datapipe_n_fields > 0 ? dpp->datapipe_n_fields : 1));
    f->datafldfmt_vdepflds[k] = 1;
    return 0; /* never folded */
}

void dp_expr_prepare_deps(DATAPIPE *dpp)
{
    int n = dpp->datapipe_n_fields;
    for (int i = 0; i < n; i++) {
        DATAFLDFMT *f = &dpp->datapipe_fldfmts[i];
        if (!f->datafldfmt_calcexpr) continue;
        if (f->datafldfmt_vdepflds) {
            dp_free(dpp, f->datafldfmt_vdepflds, (int64_t)sizeof(int32_t) * (n > 0 ? n : 1));
            f->datafldfmt_vdepflds = nullptr;
        }
        dpp->datapipe_setup_fldno = i;
        optimize_expr2(dpp, f->datafldfmt_calcexpr, nullptr, dp_setup_datafldfmt_vdepflds_optimizable_check_userfuncs,
                       dp_fcnname_fcn);
    }
    dpp->datapipe_setup_fldno = -1;
}

/* ------------------------------------------------------------------ */
/* Computing fields of the current record                              */
/* ------------------------------------------------------------------ */

void dp_setval_with_calcexpr(DATAPIPE *dpp, int fldno)
{
    DATAFLDFMT *f = &dpp->datapipe_fldfmts[fldno];
    DP_DATAVAL *v = &dpp->datapipe_datavals[fldno];
    if (f->datafldfmt_calcexpr) {
        double x = dp_eval_expr(dpp, f->datafldfmt_calcexpr);
        dp_dblval_to_dataval(dpp, v, f->datafldfmt_calcexpr, x);
    }
    if (f->datafldfmt_qaexpr && dpp->datapipe_qa_mode) {
        double x = dp_eval_expr(dpp, f->datafldfmt_qaexpr);
        if (const char *why = text_of(f->datafldfmt_qaexpr, x)) {
            std::string w(why);
            dp_raisef(dpp, "ERROR: fld %s failed QA - %s", f->datafldfmt_sname ? f->datafldfmt_sname : "", w.c_str());
        }
    }
}

void dp_complete_read_all_fields(DATAPIPE *dpp)
{
    int previous = -1;
    for (;;) {
        int count = 0, last = -1;
        for (int i = 0; i < dpp->datapipe_n_fields; i++) {
            DP_DATAVAL *v = &dpp->datapipe_datavals[i];
            if (v->dpval_set) continue;
            v->dpval_set = 1;
            if (dp_has_unset_depflds(dpp, i)) {
                v->dpval_set = 0;
                count++;
                last = i;
            } else {
                dp_setval_with_calcexpr(dpp, i);
            }
        }
        if (count == 0) return;
        if (count == previous) {
            const char *n = dpp->datapipe_fldfmts[last].datafldfmt_sname;
            dp_raisef(dpp, "ERROR: circular references of calcexpr detected involving \"%s\"", n ? n : "");
        }
        previous = count;
    }
}
