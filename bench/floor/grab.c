/* Frames of an opening, grabbed off the X server.
 *
 *   peloryx_grab WINDOW X Y SECONDS [SHOT_PREFIX]
 *
 * Reads the top band of the screen (300 rows, full width) once, moves the
 * pointer to X,Y (or leaves it where it is when X is negative: frames of a
 * window nobody touches), then reads the band again as fast as it can for
 * SECONDS.
 * For every frame that differs from the one before it prints one line:
 *
 *   <ms after the move> <x0> <y0> <x1> <y1> <overlays> <widest>
 *
 * x0..y1 bound what is drawn over the background (the colour of the band's
 * bottom-left pixel, where nothing of the window ever lies); -1 when nothing
 * is. overlays counts the other viewable windows (tooltips, menus) that lie
 * over the rectangle of WINDOW, widest is the width of the widest of them. The first line, at time
 * -1, is the frame before the move. With SHOT_PREFIX each such frame is also written as
 * SHOT_PREFIX<n>.ppm, to be looked at.
 *
 * Then, for every frame bounded like the frame before the move (the strip's
 * place), one line
 *
 *   same-box <ms> <unlike the strip> <unlike the last frame>
 *
 * counting the pixels there that differ from the frame before the move and
 * from the last frame grabbed: a frame in the strip's place that is more like
 * the finished card than like the strip shows a picture of the card there. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static const int kBand = 300;

static double now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int differs(uint32_t a, uint32_t b) {
  for (int shift = 0; shift < 24; shift += 8) {
    int d = (int)((a >> shift) & 0xff) - (int)((b >> shift) & 0xff);
    if (d > 12 || d < -12) return 1;
  }
  return 0;
}

static int widest = 0;

static int overlays(Display* dpy, Window root, Window own) {
  widest = 0;
  XWindowAttributes own_attr;
  if (!own || !XGetWindowAttributes(dpy, own, &own_attr)) return 0;
  int ox0, oy0;
  Window child;
  XTranslateCoordinates(dpy, own, root, 0, 0, &ox0, &oy0, &child);
  const int ox1 = ox0 + own_attr.width, oy1 = oy0 + own_attr.height;
  Window r, parent, *kids = NULL;
  unsigned n = 0;
  if (!XQueryTree(dpy, root, &r, &parent, &kids, &n)) return 0;
  int count = 0;
  for (unsigned i = 0; i < n; ++i) {
    if (kids[i] == own) continue;
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, kids[i], &a) || a.map_state != IsViewable ||
        a.class == InputOnly)
      continue;
    if (a.x < ox1 && a.x + a.width > ox0 && a.y < oy1 && a.y + a.height > oy0) {
      ++count;
      if (a.width > widest) widest = a.width;
    }
  }
  if (kids) XFree(kids);
  return count;
}

static void write_ppm(const char* prefix, int n, XImage* img) {
  char path[4096];
  snprintf(path, sizeof path, "%s%03d.ppm", prefix, n);
  FILE* f = fopen(path, "wb");
  if (!f) return;
  fprintf(f, "P6\n%d %d\n255\n", img->width, img->height);
  for (int y = 0; y < img->height; ++y) {
    const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) {
      unsigned char px[3] = {(unsigned char)(row[x] >> 16), (unsigned char)(row[x] >> 8),
                             (unsigned char)row[x]};
      fwrite(px, 1, 3, f);
    }
  }
  fclose(f);
}

static int box[4];

static void report(double t, XImage* img, int overlay_count) {
  const uint32_t bg =
      ((const uint32_t*)(img->data + (size_t)(img->height - 1) * img->bytes_per_line))[0];
  int x0 = img->width, y0 = img->height, x1 = -1, y1 = -1;
  for (int y = 0; y < img->height; ++y) {
    const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
    for (int x = 0; x < img->width; ++x) {
      if (!differs(row[x], bg)) continue;
      if (x < x0) x0 = x;
      if (x > x1) x1 = x;
      if (y < y0) y0 = y;
      y1 = y;
    }
  }
  if (x1 < 0) x0 = y0 = -1;
  printf("%.1f %d %d %d %d %d %d\n", t, x0, y0, x1, y1, overlay_count, widest);
  box[0] = x0, box[1] = y0, box[2] = x1, box[3] = y1;
}

static int unlike(const unsigned char* a, const unsigned char* b, int stride, const int* in) {
  int n = 0;
  for (int y = in[1]; y >= 0 && y <= in[3]; ++y) {
    const uint32_t* ra = (const uint32_t*)(a + (size_t)y * stride);
    const uint32_t* rb = (const uint32_t*)(b + (size_t)y * stride);
    for (int x = in[0]; x >= 0 && x <= in[2]; ++x) n += differs(ra[x], rb[x]);
  }
  return n;
}

int main(int argc, char** argv) {
  if (argc < 5) {
    fprintf(stderr, "usage: %s WINDOW X Y SECONDS [SHOT_PREFIX]\n", argv[0]);
    return 2;
  }
  const Window own = (Window)strtoul(argv[1], NULL, 0);
  const int px = atoi(argv[2]), py = atoi(argv[3]);
  const double span = atof(argv[4]) * 1e3;
  const char* shots = argc > 5 ? argv[5] : NULL;
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "no display\n");
    return 2;
  }
  const Window root = DefaultRootWindow(dpy);
  const int width = DisplayWidth(dpy, DefaultScreen(dpy));
  XImage* img = XGetImage(dpy, root, 0, 0, (unsigned)width, kBand, AllPlanes, ZPixmap);
  if (!img || img->bits_per_pixel != 32) {
    fprintf(stderr, "cannot read the screen as 32-bit pixels\n");
    return 2;
  }
  size_t bytes = (size_t)img->bytes_per_line * img->height;
  const int stride = img->bytes_per_line;
  unsigned char* last = malloc(bytes);
  memcpy(last, img->data, bytes);
  int shot = 0;
  report(-1, img, overlays(dpy, root, own));
  const int strip[4] = {box[0], box[1], box[2], box[3]};
  unsigned char* before = malloc(bytes);
  memcpy(before, img->data, bytes);
  enum { kKept = 32 };
  unsigned char* kept[kKept];
  double kept_at[kKept];
  int nkept = 0;
  if (shots) write_ppm(shots, shot++, img);
  XDestroyImage(img);

  if (px >= 0) {
    XWarpPointer(dpy, None, root, 0, 0, 0, 0, px, py);
    XFlush(dpy);
  }
  const double t0 = now_ms();
  int last_overlays = -1, last_widest = -1;
  while (now_ms() - t0 < span) {
    img = XGetImage(dpy, root, 0, 0, (unsigned)width, kBand, AllPlanes, ZPixmap);
    if (!img) break;
    const double t = now_ms() - t0;
    const int o = overlays(dpy, root, own);
    if (memcmp(last, img->data, bytes) != 0 || o != last_overlays || widest != last_widest) {
      memcpy(last, img->data, bytes);
      last_overlays = o;
      last_widest = widest;
      report(t, img, o);
      if (shots && shot < 200) write_ppm(shots, shot++, img);
      if (!memcmp(box, strip, sizeof box) && nkept < kKept) {
        kept[nkept] = malloc(bytes);
        memcpy(kept[nkept], img->data, bytes);
        kept_at[nkept++] = t;
      }
    }
    XDestroyImage(img);
  }
  for (int i = 0; i < nkept; ++i) {
    printf("same-box %.1f %d %d\n", kept_at[i], unlike(kept[i], before, stride, strip),
           unlike(kept[i], last, stride, strip));
    free(kept[i]);
  }
  free(before);
  fflush(stdout);
  free(last);
  XCloseDisplay(dpy);
  return 0;
}
