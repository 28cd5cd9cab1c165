/*
** vaultchk: checks an installed deal database for completeness against its
** status list, writes the report and, on request, a status file for a
** download script, and ends with an exit code:
**   1  a fatal library error (qelm_errdie)
**   2  a bad command line
**   3  the status file cannot be opened
**   99 every other outcome (the check's own failures are reported on the
**      console and in the status file)
*/
#include <strings.h>

#include <cctype>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/api/qelm.h"
#include "engine/api/qelmsubs.h"
#include "sys/porttext_path.h"

namespace {

const char *const kToolVersion = "1.26";

// Filled by main before anything else runs, because the banner, the usage heading and the first
// line of the status file all print it.
char szVersion[256];

/* The parsed command line. Text fields hold one byte less than their width. */
struct VAULTCHK_ARGS {
    // An empty string in a text field means the option was not given: parse_args tests the first
    // byte of cdi_path, cdu_path and qa_path that way, and main_func does the same for stat_file.
    char args_cdi_path[1024];
    char args_cdu_path[1024];
    char args_qa_path[1024];
    char args_qa_fn[32];
    int args_months_back;
    char args_rpt_path[1024];
    char args_rpt_fn[32];
    int args_check_ver;
    int args_time_mode;
    int args_check_size;
    int args_flash;
    int args_sig_mode;
    int args_keep_case;
    char args_stat_file[1024];
};

/* The options in the order they are matched, with where their value goes
** and how it is echoed. */
struct OPTION {
    // Stored without the leading dash; parse_args compares it with the text after the dash.
    const char *name;
    size_t offset;
    size_t width; /* 0: a number */
    // Used directly as a printf format, so it must hold exactly one %s for a text field or one %d
    // for a number.
    const char *echo;
};

// The sizeof operand is not evaluated, so the null pointer is never followed. Taking the width
// from the field itself keeps the length check right when an array in VAULTCHK_ARGS is resized.
#define TEXT_OPT(n, f, e) {n, offsetof(VAULTCHK_ARGS, f), sizeof(((VAULTCHK_ARGS *)nullptr)->f), e}
// The field must be a plain int, because parse_args copies sizeof(int) bytes to this offset.
#define INT_OPT(n, f, e) {n, offsetof(VAULTCHK_ARGS, f), 0, e}

// A new option needs more than a row here: a field in VAULTCHK_ARGS, a default in parse_args if
// zero or empty will not do, an assignment to the check object in main_func, and a line in
// kUsageLines.
const OPTION kOptions[] = {
    TEXT_OPT("cdi_path", args_cdi_path, "arg: cdi path=%s\n"),
    TEXT_OPT("cdu_path", args_cdu_path, "arg: cdu path=%s\n"),
    TEXT_OPT("qa_path", args_qa_path, "arg: qa_path=%s\n"),
    TEXT_OPT("qa_fn", args_qa_fn, "arg: qa_fn=%s\n"),
    INT_OPT("check_n_months_back", args_months_back, "arg: check_n_months_back=%d\n"),
    TEXT_OPT("rpt_path", args_rpt_path, "arg: rpt_path=%s\n"),
    TEXT_OPT("rpt_fn", args_rpt_fn, "arg: rpt_fn=%s\n"),
    INT_OPT("check_ver", args_check_ver, "arg: check_ver=%d\n"),
    INT_OPT("check_exact_time", args_time_mode, "arg: check_exact_time=%d\n"),
    INT_OPT("check_size", args_check_size, "arg: check_size=%d\n"),
    INT_OPT("keep_case", args_keep_case, "arg: keep_case=%d\n"),
    INT_OPT("check_flash", args_flash, "arg: check_flash=%d\n"),
    INT_OPT("check_signature", args_sig_mode, "arg: check_signature=%d\n"),
    TEXT_OPT("stat_file", args_stat_file, "arg: stat file=%s\n"),
};

// The defaults quoted in this text are set separately in parse_args, so a change to one has to be
// made in both places.
const char *const kUsageLines[] = {
    "--- Example: check cmo data:",
    "  -cdi_path /home/norva/cmo_cdi",
    "  -cdu_path /home/norva/cmo_cdu",
    "",
    "  A report named vaultchk.rpt will be written to the current directory",
    "",
    "--- Example: check pool data:",
    "  -cdi_path c:\\norva\\cmo_cdi",
    "  -cdu_path c:\\norva\\cmo_cdu",
    "  -qa_path c:\\norva\\cmo_cdu\\mbspools",
    "  -qa_fn mbsstat.qa",
    "  -check_n_months_back 1",
    "",
    "  A report named vaultchk.rpt will be written to the current directory",
    "",
    "--- Example: check bond data:",
    "  -cdi_path c:\\norva\\cmo_cdi",
    "  -cdu_path c:\\norva\\cmo_cdu",
    "  -qa_path c:\\norva\\cmo_cdu\\bonds",
    "  -qa_fn bdcstat.qa",
    "",
    "  A report named vaultchk.rpt will be written to the current directory",
    "",
    "--- Complete list of all possible arguments",
    "  -cdi_path <path>... required",
    "  -cdu_path <path>... required",
    "  -qa_path <path>... default is same as -cdu_path",
    "  -qa_fn <fn>... default is cmostat.qa",
    "  -check_n_months_back <months>... default is 2",
    "  -rpt_path <path>... default is current subdir",
    "  -rpt_fn <fn>... default is vaultchk.rpt",
    "  -check_ver <0 or 1>... check subs software version ... default is 0",
    "",
    "  -check_exact_time <0/1/2>... default is 2",
    "      0:   date/time cannot be more than 2 hours in the future",
    "      1:   check for exact time match (but allow for daylight saving time)",
    "      2:   no checking",
    "",
    "  -check_size <0 or 1>... default is 1",
    "  -check_flash <0 or 1>... default is 0 ... if 0, skip any files in qa file with \"flash\" in path",
    "",
    "  -check_signature <0/1/2>... default is 1",
    "     0: no checking",
    "     1: only if signature value is given in cmostat.qa file",
    "     2: every file (CPU intensive)",
    "",
    "  -keep_case <0 or 1> ... default is 0",
    "",
    "  -stat_file ... used by pullfeed.pl",
    "",
    "--- Return codes",
    "1  the Norva subroutines returned an error (qelm_errdie()); an error msg was printed to STDOUT",
    "2  bad command line argument",
    "3  could not open stat_file (only used by pullfeed)",
    "99 no fundamental errors; see screen output for other possible errors",
    "   see report e.g. vaultchk.rpt for possible Norva database errors",
    "\nExample: vaultchk.exe -cdi_path /home/norva/cmo_cdi -cdu_path /home/norva/cmo_cdu",
};

void Usage(void)
{
    printf("\nUsage (%s):  args:\n", szVersion);
    for (const char *line : kUsageLines) printf("%s\n", line);
}

// Ends the process through exit(), which also closes open stdio streams, so a status file that is
// still open gets its buffered text. Being noreturn, it lets callers carry on after an error
// branch without a return, as parse_args does after its null test of op.
[[noreturn]] void exit_with(int code)
{
    fflush(stdout);
    fflush(stderr);
    exit(code);
}

[[noreturn]] void usage_hint_exit(void)
{
    printf("Run vaultchk with no arguments to see usage\n");
    exit_with(2);
}

// The width includes the terminating zero: a field of 32 takes 31 characters and refuses 32. An
// overlong value ends the run with code 2 rather than being cut, since a shortened path would name
// a different file or directory.
void set_text(char *dst, size_t width, const char *value, const char *optname)
{
    if (strlen(value) >= width) {
        printf("ERROR: the value after -%s is longer than %d characters\n", optname, (int)(width - 1));
        usage_hint_exit();
    }
    snprintf(dst, width, "%s", value);
}

// Expects *ap to be zeroed by the caller, because only some fields get a default here and the rest
// rely on being empty. It returns only when the whole command line is acceptable; each error exits
// with code 2.
void parse_args(VAULTCHK_ARGS *ap, int argc, char **argv)
{
    if (argc <= 1) {
        Usage();
        exit_with(2);
    }
    // Defaults go in before the loop so that a given option simply overwrites them. If an option
    // is repeated, the last value wins.
    snprintf(ap->args_qa_fn, sizeof ap->args_qa_fn, "%s", "cmostat.qa");
    ap->args_months_back = 2;
    snprintf(ap->args_rpt_path, sizeof ap->args_rpt_path, "%s", ".");
    snprintf(ap->args_rpt_fn, sizeof ap->args_rpt_fn, "%s", "vaultchk.rpt");
    ap->args_check_ver = 0;
    ap->args_time_mode = 2;
    ap->args_check_size = 1;
    ap->args_flash = 0;
    ap->args_sig_mode = 1;
    ap->args_keep_case = 0;

    // Arguments are taken strictly in pairs, name then value. The value is not tested for a dash,
    // so "-check_n_months_back -1" reads -1 as the number and not as another option.
    for (int i = 1; i < argc; i += 2) {
        const char *word = argv[i];
        if (word[0] != '-') {
            fprintf(stderr, "ERROR in command line argument; expected a leading dash; value=%s\n", word);
            usage_hint_exit();
        }
        const OPTION *op = nullptr;
        for (const OPTION &o : kOptions) {
            // Case is ignored but the whole name must match: "-QA_FN" is accepted, "-qa" is not.
            if (strcasecmp(word + 1, o.name) == 0) {
                op = &o;
                break;
            }
        }
        if (!op) {
            printf("ERROR: unable to recognize command line argument, value=%s\n", word);
            usage_hint_exit();
        }
        // Checked after the name is recognised, so a misspelt last option is reported as unknown
        // and not as lacking a value.
        if (i + 1 >= argc) {
            printf("ERROR: missing arg after %s\n", op->name);
            exit_with(2);
        }
        const char *value = argv[i + 1];
        char *field = (char *)ap + op->offset;
        if (op->width) {
            set_text(field, op->width, value, op->name);
            printf(op->echo, field);
        } else {
            /* A value that is not a whole number would read as 0 and
            ** switch a check off: refuse it. */
            char *end = nullptr;
            long n = strtol(value, &end, 10);
            // strtol alone would accept too much. An empty value leaves end at the start, "2x"
            // leaves end on the x, and " 2" would pass because strtol skips leading blanks, hence
            // the isspace test.
            if (end == value || *end != '\0' || isspace((unsigned char)value[0])) {
                printf("ERROR: the value after -%s is not a whole number, value=%s\n", op->name, value);
                usage_hint_exit();
            }
            // long may be wider than int, so the number is clamped instead of being allowed to
            // wrap: 3000000000 becomes 2147483647. The lower bound is written as -2147483647 - 1
            // because 2147483648 does not fit in an int.
            int v = n > 2147483647L ? 2147483647 : (n < -2147483647L - 1 ? -2147483647 - 1 : (int)n);
            memcpy(field, &v, sizeof v);
            printf(op->echo, v);
        }
    }
    // Has to wait until the loop is done, since -cdu_path may come anywhere on the command line.
    // An explicitly empty -qa_path also ends up here and takes the cdu path.
    if (!ap->args_qa_path[0]) snprintf(ap->args_qa_path, sizeof ap->args_qa_path, "%s", ap->args_cdu_path);
    if (!ap->args_cdi_path[0]) {
        printf("ERROR: the argument -cdi_path is required\n");
        usage_hint_exit();
    }
    if (!ap->args_cdu_path[0]) {
        printf("ERROR: the argument -cdu_path is required\n");
        usage_hint_exit();
    }
}

[[noreturn]] void main_func(int argc, char **argv)
{
    /* Directories keep their case; only file names are lower-cased. */
    qelm_use_case_sensitive_dir();
    printf("vaultchk.exe; %s; CMO subs version=%s\n", szVersion, qelm_version_chk(QELM_HEADER_VERSION));

    // Static storage keeps the path and name buffers in place until the process ends, so they
    // outlast the check object that is set up from them below.
    static VAULTCHK_ARGS args;
    printf(">>> Verbose_for_debug flag has been enabled\n");
    memset(&args, 0, sizeof args);
    printf(">>> About to parse args\n");
    parse_args(&args, argc, argv);

    // Stays null when no -stat_file was given; later writes test it. Opening the file before the
    // check means a bad name ends the run with code 3 before any checking starts.
    FILE *statfp = nullptr;
    if (args.args_stat_file[0]) {
        printf(">>> About to open stat file: %s\n", args.args_stat_file);
        fflush(stdout);
        statfp = locase_fopen(args.args_stat_file, "w");
        if (!statfp) {
            printf("ERROR: unable to open stat file %s for output\n", args.args_stat_file);
            exit_with(3);
        }
        printf(">>> Write first line to status file e.g. vaultchk.txt\n");
        fprintf(statfp, "%s\n", szVersion);
    }

    // The options must all be set between this call and qelm_vltchk_check, which receives nothing
    // but the object.
    QELMVLTCHK *vcp = qelm_vltchk_init(args.args_cdi_path, args.args_cdu_path);
    vcp->qelmvltchk_qa_path = args.args_qa_path;
    vcp->qelmvltchk_qa_fn = args.args_qa_fn;
    vcp->qelmvltchk_rpt_path = args.args_rpt_path;
    vcp->qelmvltchk_rpt_fn = args.args_rpt_fn;
    vcp->qelmvltchk_check_ver = args.args_check_ver;
    vcp->qelmvltchk_time_mode = args.args_time_mode;
    vcp->qelmvltchk_check_size = args.args_check_size;
    vcp->qelmvltchk_flash = args.args_flash;
    vcp->qelmvltchk_months_back = args.args_months_back;
    vcp->qelmvltchk_sig_mode = args.args_sig_mode;
    vcp->qelmvltchk_keep_case = args.args_keep_case;

    printf("-------- start qelm_vltchk_check\n");
    // Pushes out the buffered progress lines so they are visible while the check runs, even if it
    // does not come back.
    fflush(stdout);
    int rc = qelm_vltchk_check(vcp);
    printf("-------- end qelm_vltchk_check\n");
    printf(">>> Return code from running qelm_vltchk_check(): %d\n", rc);

    // Negative codes mean the check itself could not be done. The exit code is 99 either way, so a
    // script must tell the cases apart by the status file: an error_msg line here, the counts and
    // a return_code line otherwise.
    if (rc < 0) {
        // Large enough for the longest message, which joins a path of up to 1023 characters, a
        // name of up to 31 and the fixed text. Widening the path fields means enlarging this too.
        char line[1200];
        switch (rc) {
        case QELMVLTCHK_NO_QAFILE:
            printf("ERROR: cannot find file=%s in path=%s\n", args.args_qa_fn, args.args_qa_path);
            snprintf(line, sizeof line, "error_msg=cannot find file=%s in path=%s\n", args.args_qa_fn, args.args_qa_path);
            break;
        case QELMVLTCHK_NO_INPDIR:
            printf("ERROR: the Norva subroutines returned an error: QELMVLTCHK_NO_INPDIR (error accessing an input "
                   "subdir)\n");
            snprintf(line, sizeof line, "error_msg=cannot access cdu subdirectory (%s)\n", args.args_cdu_path);
            break;
        case QELMVLTCHK_NO_RPTFILE:
            printf("ERROR: cannot access report subdirectory %s\n", args.args_rpt_path);
            snprintf(line, sizeof line, "error_msg=cannot access report subdirectory %s\n", args.args_rpt_path);
            break;
        case QELMVLTCHK_BAD_QAFILE:
            printf("ERROR: bad qa file (%s)\n", args.args_qa_fn);
            snprintf(line, sizeof line, "error_msg=bad qa file (%s)\n", args.args_qa_fn);
            break;
        default:
            printf("ERROR: unknown return code from subs (code=%d)\n", rc);
            snprintf(line, sizeof line, "error_msg=unknown return code from subs (%d)\n", rc);
            break;
        }
        if (statfp) {
            fputs(line, statfp);
            chkfclose(&statfp);
        }
    } else {
        // The error count includes the files to be removed, so they are subtracted for the
        // console. With e = 5 and r = 2 it reports 3 missing or damaged files and 2 to remove,
        // while the status file gets the full 5.
        const int e = vcp->qelmvltchk_err_file_cnt, r = vcp->qelmvltchk_remove_cnt;
        printf("Wrote report file named %s in subdir=%s\n", args.args_rpt_fn, args.args_rpt_path);
        if (e - r > 0) printf("ERROR: you have %d missing or damaged file(s)\n", e - r);
        if (r != 0) printf("ERROR: you have %d file(s) that you should remove from the Norva database\n", r);
        if (statfp) {
            printf(">>> Adding three more lines to the stat file\n");
            fprintf(statfp, "remove_file_cnt=%d\n", r);
            fprintf(statfp, "err_file_cnt=%d (includes remove errors)\n", e);
            fprintf(statfp, "return_code=%d (includes remove errors)\n", 99);
            chkfclose(&statfp);
            printf("Wrote status file %s\n", args.args_stat_file);
        }
        printf(">>> Program ended w/o any problems (may have vaultchk mismatches, or may not)\n");
    }
    qelm_vltchk_free(&vcp);
    exit_with(99);
}

} // namespace

/* The library's fatal hook for errors without a deal: the tool ends with
** exit code 1. */
extern "C" void qelm_errdie(const char *msg)
{
    printf("ERROR: qelm_errdie error: msg=%s\n", msg ? msg : "");
    exit_with(1);
}

int main(int argc, char **argv)
{
    snprintf(szVersion, sizeof szVersion, "version=%s, build date = %s %s", kToolVersion, __DATE__, __TIME__);
    main_func(argc, argv);
}
