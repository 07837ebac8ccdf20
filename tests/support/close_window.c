/* Asks an X window to close, as a window manager's close button does
 * (WM_DELETE_WINDOW), for the smoke test on a bare X server. */
#include "wm_delete.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: close_window WINDOW_ID\n");
        return 2;
    }
    Display *display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "no X display\n");
        return 1;
    }
    Window window = (Window)strtoul(argv[1], NULL, 0);
    send_wm_delete(display, window);
    XCloseDisplay(display);
    return 0;
}
