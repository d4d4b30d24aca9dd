// A virtual X server (Xvfb) for the window tests; Display() is empty when none
// could be started.
#pragma once
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

// A virtual X server on a free display; Xvfb reports the display number on a
// pipe once it accepts connections, so nothing waits on a clock.
inline namespace virtualdisplay
{
class VirtualDisplay
{
  public:
    // screen: Xvfb's WIDTHxHEIGHTxDEPTH; dpi: the screen's dots per inch (0: the
    // server's default).
    explicit VirtualDisplay(const char* screen = "320x240x24", int dpi = 0)
    {
        const int lock = Lock();
        Start(screen, dpi);
        if (lock >= 0) close(lock);
    }
    explicit VirtualDisplay(int dpi) : VirtualDisplay("320x240x24", dpi) {}
    ~VirtualDisplay()
    {
        if (m_pid <= 0) return;
        const int lock = Lock();
        kill(m_pid, SIGTERM);
        waitpid(m_pid, nullptr, 0);
        if (lock >= 0) close(lock);
    }
    const std::string& Display() const { return m_display; }

  private:
    // Servers that start (or one that stops) at the same moment may pick the same
    // display number and take each other's sockets, so that connections to the
    // display fail at times: the tests' servers start and stop one at a time.
    static int Lock()
    {
        const int lock = open("/tmp/runner-virtual-display.lock", O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (lock >= 0) flock(lock, LOCK_EX);
        return lock;
    }
    void Start(const char* screen, int dpi)
    {
        int fds[2];
        if (pipe(fds) != 0) return;
        m_pid = fork();
        if (m_pid == 0)
        {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            int devnull = open("/dev/null", O_WRONLY);
            if (devnull >= 0) dup2(devnull, 2), dup2(devnull, 1);
            const std::string dots = std::to_string(dpi);
            if (dpi > 0)
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-dpi", dots.c_str(),
                       "-nolisten", "tcp", (char*)nullptr);
            else
                execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen, "-nolisten", "tcp",
                       (char*)nullptr);
            _exit(127);
        }
        close(fds[1]);
        if (m_pid < 0)
        {
            close(fds[0]);
            return;
        }
        // The number and its newline come in two writes, and the server stops if
        // the second finds the pipe closed: read to the newline.
        std::string got;
        char c = 0;
        while (read(fds[0], &c, 1) == 1 && c != '\n')
            got += c;
        close(fds[0]);
        if (c == '\n' && !got.empty()) m_display = ":" + got;
    }

    pid_t m_pid = -1;
    std::string m_display;
};
} // namespace virtualdisplay
