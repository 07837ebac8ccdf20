/* Starts a program on the current X display and reports, for the window
 * with the given title: the time from start to the window being mapped, the
 * CPU the idle program uses over ten seconds while its window shows, then
 * over as long again once the window is minimised, and its peak resident
 * memory. Then it asks the window to close and reaps the program.
 * usage: window_probe TITLE PROGRAM [ARGS...] */
#include "wm_delete.h"

#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void)
{
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

static int has_title(Display *display, Window window, const char *title)
{
    XTextProperty property;
    int found = 0;
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
    if (XGetTextProperty(display, window, &property, net_name) && property.value) {
        found = property.encoding == utf8 && strcmp((const char *)property.value, title) == 0;
        XFree(property.value);
    }
    return found;
}

/* Iconifies the window as a window manager does, there being none on the
 * test server: the window is unmapped and its WM_STATE says Iconic. */
static void minimise(Display *display, Window window)
{
    Atom wm_state = XInternAtom(display, "WM_STATE", False);
    long state[2] = {IconicState, None};
    XChangeProperty(display, window, wm_state, wm_state, 32, PropModeReplace, (unsigned char *)state, 2);
    XUnmapWindow(display, window);
    XFlush(display);
}

static double cpu_seconds(pid_t pid)
{
    char path[64], buffer[4096];
    snprintf(path, sizeof path, "/proc/%d/stat", (int)pid);
    FILE *file = fopen(path, "r");
    if (!file)
        return -1;
    size_t length = fread(buffer, 1, sizeof buffer - 1, file);
    fclose(file);
    buffer[length] = 0;
    char *p = strrchr(buffer, ')');
    unsigned long utime = 0, stime = 0;
    /* fields after the command: state is field 3; utime 14, stime 15 */
    sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return (double)(utime + stime) / (double)sysconf(_SC_CLK_TCK);
}

static long peak_rss_kb(pid_t pid)
{
    char path[64], line[256];
    long value = -1;
    snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
    FILE *file = fopen(path, "r");
    if (!file)
        return -1;
    while (fgets(line, sizeof line, file))
        if (sscanf(line, "VmHWM: %ld kB", &value) == 1)
            break;
    fclose(file);
    return value;
}

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: window_probe TITLE PROGRAM [ARGS...]\n");
        return 2;
    }
    const char *title = argv[1];
    int idle_seconds = getenv("IDLE_SECONDS") ? atoi(getenv("IDLE_SECONDS")) : 10;
    Display *display = XOpenDisplay(NULL);
    if (!display)
        return 1;
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    XSync(display, False);

    double start = now_ms();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    Window shown = 0;
    while (!shown) {
        // A program that dies before its window shows ends the probe, which
        // would otherwise wait for that window forever.
        if (!XPending(display)) {
            struct pollfd x = {ConnectionNumber(display), POLLIN, 0};
            poll(&x, 1, 100);
            int status = 0;
            if (waitpid(pid, &status, WNOHANG) == pid) {
                fprintf(stderr, "window_probe: %s ended before its window showed (status %d)\n", argv[2], status);
                XCloseDisplay(display);
                return 1;
            }
            continue;
        }
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapNotify && has_title(display, event.xmap.window, title))
            shown = event.xmap.window;
    }
    double startup = now_ms() - start;

    sleep(1);
    double before = cpu_seconds(pid);
    sleep((unsigned)idle_seconds);
    double idle = (cpu_seconds(pid) - before) / idle_seconds * 100.0;

    minimise(display, shown);
    sleep(1);
    before = cpu_seconds(pid);
    sleep((unsigned)idle_seconds);
    double minimised = (cpu_seconds(pid) - before) / idle_seconds * 100.0;
    long rss = peak_rss_kb(pid);

    send_wm_delete(display, shown);
    int status = 0;
    waitpid(pid, &status, 0);
    printf("startup_ms=%.1f idle_cpu_percent=%.2f minimised_cpu_percent=%.2f peak_rss_kb=%ld exit=%d\n", startup, idle,
           minimised, rss, WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    XCloseDisplay(display);
    return 0;
}
