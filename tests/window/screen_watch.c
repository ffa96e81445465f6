/* Watches regions of a window on the X screen and prints when each first shows what it waits for.
 *
 *   screen_watch --title TITLE [--timeout S] [--key KEYSYM] WATCH...
 *   screen_watch --title TITLE [--timeout S] --first-frame FILE
 *   WATCH is NAME:KIND:X,Y,W,H[:ARG], the box in pixels from the window's top left corner:
 *     ink     the box holds at least ARG (default 20) pixels unlike its top left pixel
 *     dark    the box's mean brightness (0..255) is below ARG (default 80)
 *     change  at least ARG (default 20) pixels differ from the box as it was when watching began
 *     colour  at least 20 pixels of the colour ARG (RRGGBB, within 12 levels)
 *
 * Finds the top-level window named TITLE (waiting for it to be mapped), prints
 * "window T X Y W H", then, with --key, "armed T" once the boxes are read, sends the key through
 * XTEST and prints "key T"; then "NAME T READ" for each watch the first time it holds, and exits
 * 0 once all have (1 after the timeout, naming the ones that never held). T is CLOCK_MONOTONIC in
 * milliseconds, the clock of Python's time.monotonic(). READ counts the rounds of reading every
 * box, from 1: boxes that first hold in the same round were on the screen together (the X server
 * shows a GTK window's frame at once, so a box that holds in a later round was not in the frame
 * that made an earlier one hold). The screen is read with MIT-SHM every 2 ms, only the boxes
 * asked for, so the watcher costs the program under test little.
 *
 * With --first-frame, reads the whole window instead until it first shows something other than
 * one colour (at least 200 pixels unlike its top left one), writes that picture to FILE as a PPM
 * image, prints "first-frame T" and exits 0.
 *
 * Used by the window tests and the window bench. */

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <time.h>

enum kind { INK, DARK, CHANGE, COLOUR };

struct watch {
  char name[64];
  enum kind kind;
  int x, y, w, h;
  long arg;
  unsigned colour;
  unsigned *baseline;
  int done;
  XImage *image;
  XShmSegmentInfo shm;
};

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1000.0 + ts.tv_nsec / 1e6;
}

static void pause_ms(double ms) {
  struct timespec ts = {0, (long)(ms * 1e6)};
  nanosleep(&ts, NULL);
}

static void fail(const char *what, const char *detail) {
  fprintf(stderr, "screen_watch: %s%s%s\n", what, detail ? ": " : "", detail ? detail : "");
  exit(2);
}

static int parse_watch(const char *text, struct watch *w) {
  char kind[16] = "", rest[64] = "";
  memset(w, 0, sizeof *w);
  if (sscanf(text, "%63[^:]:%15[^:]:%d,%d,%d,%d%63s", w->name, kind, &w->x, &w->y, &w->w, &w->h, rest) < 6) return 0;
  if (w->w <= 0 || w->h <= 0 || w->x < 0 || w->y < 0) return 0;
  const char *arg = rest[0] == ':' ? rest + 1 : NULL;
  if (!strcmp(kind, "ink")) {
    w->kind = INK;
    w->arg = arg ? atol(arg) : 20;
  } else if (!strcmp(kind, "dark")) {
    w->kind = DARK;
    w->arg = arg ? atol(arg) : 80;
  } else if (!strcmp(kind, "change")) {
    w->kind = CHANGE;
    w->arg = arg ? atol(arg) : 20;
  } else if (!strcmp(kind, "colour")) {
    w->kind = COLOUR;
    if (!arg || strlen(arg) != 6) return 0;
    w->colour = (unsigned)strtoul(arg, NULL, 16);
    w->arg = 20;
  } else {
    return 0;
  }
  return 1;
}

/* Windows come and go while the tree is walked: a window gone between the listing and the
 * question is no error of ours. Anything else ends the watch. */
static int on_x_error(Display *d, XErrorEvent *e) {
  if (e->error_code == BadWindow || e->error_code == BadDrawable) return 0;
  char text[256];
  XGetErrorText(d, e->error_code, text, sizeof text);
  fail("X error", text);
  return 0;
}

/* Depth-first: the client window carries the name, below the window manager's frame. */
static Window find_named(Display *d, Window w, const char *title, int depth) {
  char *name = NULL;
  if (XFetchName(d, w, &name) && name) {
    int same = !strcmp(name, title);
    XFree(name);
    if (same) {
      XWindowAttributes a;
      if (XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    }
  }
  if (depth == 0) return 0;
  Window root, parent, *children = NULL;
  unsigned n = 0;
  Window found = 0;
  if (XQueryTree(d, w, &root, &parent, &children, &n)) {
    for (unsigned i = n; i-- > 0 && !found;) found = find_named(d, children[i], title, depth - 1);
    if (children) XFree(children);
  }
  return found;
}

static unsigned pixel(const XImage *im, int x, int y) { return (unsigned)XGetPixel((XImage *)im, x, y) & 0xffffffu; }

static int channel_gap(unsigned a, unsigned b) {
  int gap = 0;
  for (int s = 0; s < 24; s += 8) {
    int d = (int)((a >> s) & 255) - (int)((b >> s) & 255);
    if (d < 0) d = -d;
    if (d > gap) gap = d;
  }
  return gap;
}

static void attach(Display *d, struct watch *w) {
  Visual *visual = DefaultVisual(d, DefaultScreen(d));
  int depth = DefaultDepth(d, DefaultScreen(d));
  w->image = XShmCreateImage(d, visual, (unsigned)depth, ZPixmap, NULL, &w->shm, (unsigned)w->w, (unsigned)w->h);
  if (!w->image) fail("XShmCreateImage failed", w->name);
  w->shm.shmid = shmget(IPC_PRIVATE, (size_t)w->image->bytes_per_line * (size_t)w->image->height, IPC_CREAT | 0600);
  if (w->shm.shmid < 0) fail("shmget failed", w->name);
  w->shm.shmaddr = w->image->data = shmat(w->shm.shmid, NULL, 0);
  w->shm.readOnly = False;
  XShmAttach(d, &w->shm);
  XSync(d, False);
  shmctl(w->shm.shmid, IPC_RMID, NULL); /* goes with the last detach, even if we are killed */
}

/* Written beside FILE and renamed onto it, so whoever opens FILE finds a whole picture or none. */
static void write_ppm(const char *path, const XImage *im, int w, int h) {
  char partial[4096];
  if (snprintf(partial, sizeof partial, "%s.partial", path) >= (int)sizeof partial) fail("the path is too long", path);
  FILE *f = fopen(partial, "wb");
  if (!f) fail("cannot write", partial);
  fprintf(f, "P6\n%d %d\n255\n", w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      unsigned p = pixel(im, x, y);
      unsigned char rgb[3] = {(unsigned char)(p >> 16), (unsigned char)(p >> 8), (unsigned char)p};
      fwrite(rgb, 1, 3, f);
    }
  if (fclose(f) != 0) fail("cannot write", partial);
  if (rename(partial, path) != 0) fail("cannot rename the picture to", path);
}

static int holds(struct watch *w) {
  const XImage *im = w->image;
  long count = 0;
  if (w->kind == DARK) {
    double sum = 0;
    for (int y = 0; y < w->h; ++y)
      for (int x = 0; x < w->w; ++x) {
        unsigned p = pixel(im, x, y);
        sum += 0.2126 * ((p >> 16) & 255) + 0.7152 * ((p >> 8) & 255) + 0.0722 * (p & 255);
      }
    return sum / ((double)w->w * w->h) < (double)w->arg;
  }
  unsigned corner = pixel(im, 0, 0);
  for (int y = 0; y < w->h; ++y)
    for (int x = 0; x < w->w; ++x) {
      unsigned p = pixel(im, x, y);
      if (w->kind == INK) count += channel_gap(p, corner) > 40;
      else if (w->kind == CHANGE) count += channel_gap(p, w->baseline[y * w->w + x]) > 24;
      else count += channel_gap(p, w->colour) <= 12;
    }
  return count >= w->arg;
}

int main(int argc, char **argv) {
  const char *title = NULL, *key = NULL, *first_frame = NULL;
  double timeout = 30;
  struct watch watches[16];
  int n = 0;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--title") && i + 1 < argc) title = argv[++i];
    else if (!strcmp(argv[i], "--timeout") && i + 1 < argc) timeout = atof(argv[++i]);
    else if (!strcmp(argv[i], "--key") && i + 1 < argc) key = argv[++i];
    else if (!strcmp(argv[i], "--first-frame") && i + 1 < argc) first_frame = argv[++i];
    else if (n < 16 && parse_watch(argv[i], &watches[n])) ++n;
    else fail("cannot read the argument", argv[i]);
  }
  if (!title || (n == 0) == !first_frame)
    fail("usage: screen_watch --title TITLE [--timeout S] ([--key KEYSYM] NAME:KIND:X,Y,W,H[:ARG]... | --first-frame FILE)",
         NULL);
  setvbuf(stdout, NULL, _IOLBF, 0);

  Display *d = XOpenDisplay(NULL);
  if (!d) fail("cannot open the display", getenv("DISPLAY"));
  if (!XShmQueryExtension(d)) fail("the X server has no MIT-SHM", NULL);
  XSetErrorHandler(on_x_error);
  const double deadline = now_ms() + timeout * 1000;
  Window root = DefaultRootWindow(d), window = 0;
  while (!(window = find_named(d, root, title, 3))) {
    if (now_ms() > deadline) fail("no mapped window named", title);
    pause_ms(2);
  }
  XWindowAttributes attributes;
  XGetWindowAttributes(d, window, &attributes);
  int ox = 0, oy = 0;
  Window child;
  XTranslateCoordinates(d, window, root, 0, 0, &ox, &oy, &child);
  printf("window %.3f %d %d %d %d\n", now_ms(), ox, oy, attributes.width, attributes.height);

  if (first_frame) {
    struct watch whole = {.name = "window", .kind = INK, .w = attributes.width, .h = attributes.height, .arg = 200};
    attach(d, &whole);
    for (;;) {
      XShmGetImage(d, root, whole.image, ox, oy, AllPlanes);
      if (holds(&whole)) break;
      if (now_ms() > deadline) fail("the window showed one colour until the timeout", NULL);
      pause_ms(2);
    }
    printf("first-frame %.3f\n", now_ms());
    write_ppm(first_frame, whole.image, whole.w, whole.h);
    return 0;
  }
  for (int i = 0; i < n; ++i) {
    struct watch *w = &watches[i];
    if (w->x + w->w > attributes.width || w->y + w->h > attributes.height)
      fail("a box reaches outside the window", w->name);
    attach(d, w);
  }
  for (int i = 0; i < n; ++i) {
    struct watch *w = &watches[i];
    if (w->kind != CHANGE) continue;
    XShmGetImage(d, root, w->image, ox + w->x, oy + w->y, AllPlanes);
    w->baseline = malloc(sizeof(unsigned) * (size_t)w->w * (size_t)w->h);
    for (int y = 0; y < w->h; ++y)
      for (int x = 0; x < w->w; ++x) w->baseline[y * w->w + x] = pixel(w->image, x, y);
  }
  if (key) {
    KeySym sym = XStringToKeysym(key);
    KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    if (!code) fail("no key code for", key);
    printf("armed %.3f\n", now_ms());
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
    XFlush(d);
    printf("key %.3f\n", now_ms());
  }

  int left = n;
  for (long round = 1; left > 0; ++round) {
    for (int i = 0; i < n; ++i) {
      struct watch *w = &watches[i];
      if (w->done) continue;
      XShmGetImage(d, root, w->image, ox + w->x, oy + w->y, AllPlanes);
      if (holds(w)) {
        w->done = 1;
        --left;
        printf("%s %.3f %ld\n", w->name, now_ms(), round);
      }
    }
    if (left == 0) break;
    if (now_ms() > deadline) {
      for (int i = 0; i < n; ++i)
        if (!watches[i].done) fprintf(stderr, "screen_watch: %s never held\n", watches[i].name);
      return 1;
    }
    pause_ms(2);
  }
  return 0;
}
