// The test binary's entry: GoogleTest's main with two options of its own, which
// CTest passes.
//   --test-timeout=SECONDS  a test that runs longer ends the run with its name, so
//                           a hang fails fast.
//   --isolate               each selected test runs in a child forked from this
//                           process before any test ran, so it starts from the
//                           state of a fresh process as if it ran alone (for the
//                           suites whose tests leave state behind); the parent
//                           prints each test's line, names a test that failed,
//                           crashed or timed out (killed), and writes the
//                           --gtest_output=xml file itself.
#include <gtest/gtest.h>
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/lsan_interface.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
// GoogleTest's filter syntax: positive patterns, then '-' and negative ones,
// each list ':'-separated, with '*' and '?' as wildcards.
bool Glob(const char* p, const char* s)
{
    if (!*p) return !*s;
    if (*p == '*') return Glob(p + 1, s) || (*s && Glob(p, s + 1));
    return *s && (*p == '?' || *p == *s) && Glob(p + 1, s + 1);
}

bool AnyMatches(const std::string& patterns, const std::string& name)
{
    size_t start = 0;
    while (start <= patterns.size())
    {
        size_t end = patterns.find(':', start);
        if (end == std::string::npos) end = patterns.size();
        if (Glob(patterns.substr(start, end - start).c_str(), name.c_str())) return true;
        start = end + 1;
    }
    return false;
}

bool FilterSelects(const std::string& filter, const std::string& name)
{
    const size_t dash = filter.find('-');
    const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    return AnyMatches(positive.empty() ? "*" : positive, name) && !AnyMatches(negative, name);
}

int ThreadCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/task"))
    {
        while (dirent* e = readdir(d))
            n += e->d_name[0] != '.';
        closedir(d);
    }
    return n;
}

double Now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

std::string XmlEscaped(const std::string& s)
{
    std::string out;
    for (char c : s)
    {
        if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else if (c == '&') out += "&amp;";
        else if (c == '"') out += "&quot;";
        else out += c;
    }
    return out;
}

struct Result
{
    std::string suite, test, failure; // failure empty: passed
    double seconds;
};

sigset_t s_childSet;

// Copies what a child wrote to its file onto standard output.
void Replay(FILE* f)
{
    fflush(f);
    rewind(f);
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
        fwrite(buffer, 1, n, stdout);
}

// Runs one test in a forked child; what went wrong, or "" when it passed. The
// child's output is shown only when it did not pass.
std::string RunInChild(const std::string& name, int timeout, char** argv)
{
    FILE* log = tmpfile();
    if (!log) return "could not make a file for its output";
    fflush(stdout);
    fflush(stderr);
    // A process with threads cannot be forked safely: then the child starts afresh.
    const bool reexec = ThreadCount() > 1;
    const pid_t child = fork();
    if (child < 0)
    {
        fclose(log);
        return "could not fork";
    }
    if (child == 0)
    {
        sigprocmask(SIG_UNBLOCK, &s_childSet, nullptr);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        dup2(fileno(log), STDOUT_FILENO);
        dup2(fileno(log), STDERR_FILENO);
        if (reexec)
        {
            const std::string filter = "--gtest_filter=" + name;
            char* args[] = {argv[0], const_cast<char*>(filter.c_str()), nullptr};
            execv("/proc/self/exe", args);
            _exit(127);
        }
        GTEST_FLAG_SET(filter, name);
        GTEST_FLAG_SET(output, "");
        const int status = RUN_ALL_TESTS();
        fflush(nullptr);
        // The leak check a process's exit makes, then no exit: taking down the
        // sanitizers' records of a hundred thousand globals writes to pages this
        // child shares with its parent, which costs more than most tests run.
#ifdef __SANITIZE_ADDRESS__
        __lsan_do_leak_check();
#endif
        _exit(status);
    }
    // The child's end (SIGCHLD, blocked so that it waits here) or the time-out.
    std::string failure;
    int status = 0;
    timespec limit = {timeout > 0 ? timeout : 365 * 86400, 0};
    for (;;)
    {
        const pid_t done = waitpid(child, &status, WNOHANG);
        if (done == child) break;
        if (done < 0)
        {
            failure = "lost its process";
            break;
        }
        const double start = Now();
        if (sigtimedwait(&s_childSet, nullptr, &limit) < 0 && errno == EAGAIN)
        {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            failure = "timed out after " + std::to_string(timeout) + " s (killed)";
            break;
        }
        const double left = (double)limit.tv_sec + (double)limit.tv_nsec / 1e9 - (Now() - start);
        limit.tv_sec = left > 0 ? (time_t)left : 0;
        limit.tv_nsec = left > 0 ? (long)((left - (double)limit.tv_sec) * 1e9) : 0;
    }
    if (failure.empty() && WIFSIGNALED(status))
        failure = "crashed (signal " + std::to_string(WTERMSIG(status)) + ")";
    else if (failure.empty() && WEXITSTATUS(status) != 0)
        failure = "failed (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
    if (!failure.empty()) Replay(log);
    fclose(log);
    return failure;
}

int RunIsolated(int timeout, char** argv)
{
    sigemptyset(&s_childSet);
    sigaddset(&s_childSet, SIGCHLD);
    sigprocmask(SIG_BLOCK, &s_childSet, nullptr);
    const std::string filter = GTEST_FLAG_GET(filter);
    const bool disabledToo = GTEST_FLAG_GET(also_run_disabled_tests);
    std::vector<Result> results;
    testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    for (int s = 0; s < unit.total_test_suite_count(); ++s)
    {
        const testing::TestSuite& suite = *unit.GetTestSuite(s);
        for (int t = 0; t < suite.total_test_count(); ++t)
        {
            const testing::TestInfo& info = *suite.GetTestInfo(t);
            const std::string name = std::string(suite.name()) + "." + info.name();
            if (!FilterSelects(filter, name)) continue;
            if (!disabledToo && (strncmp(suite.name(), "DISABLED_", 9) == 0 || strncmp(info.name(), "DISABLED_", 9) == 0))
                continue;
            results.push_back({suite.name(), info.name(), "", 0});
        }
    }
    int failed = 0;
    for (Result& r : results)
    {
        const std::string name = r.suite + "." + r.test;
        printf("[ RUN      ] %s\n", name.c_str());
        const double start = Now();
        r.failure = RunInChild(name, timeout, argv);
        r.seconds = Now() - start;
        printf("%s %s (%.0f ms)%s%s\n", r.failure.empty() ? "[       OK ]" : "[  FAILED  ]", name.c_str(),
               r.seconds * 1000, r.failure.empty() ? "" : ": ", r.failure.c_str());
        failed += !r.failure.empty();
    }
    printf("[==========] %zu tests ran, each in its own process.\n", results.size());
    if (failed)
    {
        printf("[  FAILED  ] %d tests, listed below:\n", failed);
        for (const Result& r : results)
            if (!r.failure.empty()) printf("[  FAILED  ] %s.%s: %s\n", r.suite.c_str(), r.test.c_str(), r.failure.c_str());
    }
    else
        printf("[  PASSED  ] %zu tests.\n", results.size());

    const std::string output = GTEST_FLAG_GET(output);
    if (output.rfind("xml:", 0) == 0)
        if (FILE* f = fopen(output.substr(4).c_str(), "w"))
        {
            fprintf(f, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<testsuites tests=\"%zu\" failures=\"%d\">\n",
                    results.size(), failed);
            std::string open;
            for (const Result& r : results)
            {
                if (r.suite != open)
                {
                    if (!open.empty()) fprintf(f, "  </testsuite>\n");
                    fprintf(f, "  <testsuite name=\"%s\">\n", XmlEscaped(r.suite).c_str());
                    open = r.suite;
                }
                fprintf(f, "    <testcase name=\"%s\" classname=\"%s\" time=\"%.3f\"", XmlEscaped(r.test).c_str(),
                        XmlEscaped(r.suite).c_str(), r.seconds);
                if (r.failure.empty())
                    fprintf(f, "/>\n");
                else
                    fprintf(f, ">\n      <failure message=\"%s\"/>\n    </testcase>\n", XmlEscaped(r.failure).c_str());
            }
            if (!open.empty()) fprintf(f, "  </testsuite>\n");
            fprintf(f, "</testsuites>\n");
            fclose(f);
        }
    return failed ? 1 : 0;
}
} // namespace

// Without --isolate a test that runs past the time-out ends the process with its
// name: a hang fails fast instead of waiting for CTest's limit on the suite.
class Watchdog : public testing::EmptyTestEventListener
{
  public:
    explicit Watchdog(int seconds) : m_seconds(seconds) { signal(SIGALRM, Expired); }
    void OnTestStart(const testing::TestInfo& info) override
    {
        snprintf(s_message, sizeof s_message, "[  FAILED  ] %s.%s: timed out after %d s\n", info.test_suite_name(),
                 info.name(), m_seconds);
        alarm((unsigned)m_seconds);
    }
    void OnTestEnd(const testing::TestInfo&) override { alarm(0); }

  private:
    static void Expired(int)
    {
        const ssize_t written = write(STDOUT_FILENO, s_message, strlen(s_message));
        (void)written;
        _exit(1);
    }
    static char s_message[1024];
    int m_seconds;
};
char Watchdog::s_message[1024];

int main(int argc, char** argv)
{
    bool isolate = false, deathTestChild = false;
    int timeout = 0;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i)
    {
        if (!strcmp(argv[i], "--isolate"))
            isolate = true;
        else if (!strncmp(argv[i], "--test-timeout=", 15))
            timeout = atoi(argv[i] + 15);
        else
        {
            deathTestChild |= !strncmp(argv[i], "--gtest_internal_run_death_test", 31);
            args.push_back(argv[i]);
        }
    }
    args.push_back(nullptr);
    int n = (int)args.size() - 1;
    testing::InitGoogleTest(&n, args.data());
    if (!isolate || deathTestChild || GTEST_FLAG_GET(list_tests))
    {
        if (timeout > 0 && !deathTestChild) testing::UnitTest::GetInstance()->listeners().Append(new Watchdog(timeout));
        return RUN_ALL_TESTS();
    }
    return RunIsolated(timeout, argv);
}
