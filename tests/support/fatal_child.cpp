/*
 * Forks a child that runs the operation with one allocation request set to fail. The child sends a
 * single line through a pipe, from the fatal hook or after a normal return, while its standard
 * output goes to a temporary file. The parent reads the pipe to its end, reaps the child, then
 * reads the file and parses the line into a ChildEnd.
 */
#include "support/fatal_child.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "engine/runtime/cmoerr.h"
#include "support/countdown_alloc.h"
#include "support/countdown_new.h"

namespace testsupport {

namespace {

CountdownAlloc *gAlloc = nullptr;
CountdownNew *gNew = nullptr;
int gReportFd = -1;

long held_now() { return (gAlloc ? gAlloc->outstanding() : 0) + (gNew ? gNew->outstanding() : 0); }

// "F <held> <message>" or "R <held> <rc>", written with no allocation.
void report(char kind, long held, const char *text)
{
    char buf[1200];
    int n = snprintf(buf, sizeof buf, "%c %ld %s", kind, held, text);
    // snprintf gives the length the full text would have had, so a message that was cut is sent as
    // 1199 bytes.
    if (n > (int)sizeof buf - 1) n = (int)sizeof buf - 1;
    if (write(gReportFd, buf, (size_t)n) < 0) _exit(97);
}

void fatal_hook(const char *msg)
{
    report('F', held_now(), msg ? msg : "");
    // _exit() does not flush stdio, so without this the buffered console text would be lost.
    fflush(stdout);
    _exit(42);
}

std::string read_all(int fd)
{
    std::string s;
    char buf[4096];
    ssize_t k;
    while ((k = read(fd, buf, sizeof buf)) > 0) s.append(buf, (size_t)k);
    return s;
}

} // namespace

ChildEnd run_in_child(const std::function<int()> &op, Countdown which, long n)
{
    ChildEnd end;
    int fds[2];
    if (pipe(fds) != 0) return end;
    char out_name[] = "/tmp/qelm_child_XXXXXX";
    const int out_fd = mkstemp(out_name);
    if (out_fd < 0) return end;
    // Text still buffered at the fork would be copied into the child and turn up in its console
    // output.
    fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        gReportFd = fds[1];
        dup2(out_fd, 1);
        gDeadErrdieFcn = fatal_hook;
        CountdownAlloc alloc;
        CountdownNew cnew;
        gAlloc = &alloc;
        gNew = &cnew;
        if (which == Countdown::SYSTEM_ALLOC)
            alloc.fail_at(n);
        else
            cnew.fail_at(n);
        const int rc = op();
        char text[32];
        snprintf(text, sizeof text, "%d", rc);
        report('R', held_now(), text);
        fflush(stdout);
        _exit(0);
    }
    // While the parent held this write end open, read_all() would never see the end of the pipe.
    close(fds[1]);
    const std::string got = read_all(fds[0]);
    close(fds[0]);
    int st = 0;
    waitpid(pid, &st, 0);
    lseek(out_fd, 0, SEEK_SET); /* the child moved the shared offset */
    end.console = read_all(out_fd);
    close(out_fd);
    unlink(out_name);
    // The shortest report is four characters, "F 0 " with an empty message. A child that died
    // without reporting leaves ran false.
    if (got.size() < 4 || (got[0] != 'F' && got[0] != 'R')) return end;
    end.ran = true;
    end.fatal = got[0] == 'F';
    char *rest = nullptr;
    // For "R 3 -1" this reads held as 3 and leaves rest at " -1", which gives rc -1.
    end.held = strtol(got.c_str() + 2, &rest, 10);
    const std::string text = rest && *rest == ' ' ? std::string(rest + 1) : std::string();
    if (end.fatal)
        end.message = text;
    else
        end.rc = atoi(text.c_str());
    return end;
}

long count_requests(const std::function<int()> &op, Countdown which)
{
    CountdownAlloc alloc;
    CountdownNew cnew;
    op();
    return which == Countdown::SYSTEM_ALLOC ? alloc.requests() : cnew.requests();
}

} // namespace testsupport
