#pragma once
// The top band of a display as its compositing manager shows it, read
// straight off the X server as fast as it can be read: where something is
// drawn over the background, and whether another window (a tooltip) lies
// over the program's own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace peloryx::testing {

class TopBand {
 public:
  static constexpr int kRows = 300;

  struct Frame {
    // The box drawn over the background; -1 when nothing is drawn.
    int x0 = -1, y0 = -1, x1 = -1, y1 = -1;
    // Another window lies over the program's.
    bool covered = false;
    // Something is drawn at the box's bottom corners: the strip, the card
    // and the opening's clip all round theirs, a picture cut to a smaller
    // window does not.
    bool square_bottom = false;
    // Pixels of the box in the accent's hue where it is violet (the clock's
    // and a track's) and where it is amber (the coming prayer's).
    int violet = 0, amber = 0;

    bool centred_at_top(int screen_width) const {
      return x0 >= 0 && y0 <= 1 && std::abs(x0 + x1 + 1 - screen_width) <= 6;
    }
    std::string describe() const {
      return x0 < 0 ? std::string("nothing drawn")
                    : std::to_string(x0) + "," + std::to_string(y0) + " to " + std::to_string(x1) +
                          "," + std::to_string(y1) + (square_bottom ? ", square bottom" : "");
    }
  };

  explicit TopBand(const std::string& display) : m_display(XOpenDisplay(display.c_str())) {
    if (m_display) {
      m_root = DefaultRootWindow(m_display);
      m_width = DisplayWidth(m_display, DefaultScreen(m_display));
    }
  }
  ~TopBand() {
    if (m_display) XCloseDisplay(m_display);
  }
  TopBand(const TopBand&) = delete;
  TopBand& operator=(const TopBand&) = delete;

  bool ok() const { return m_display != nullptr; }

  // Writes every frame that differs from the one before into `folder` (as
  // PPM files named by the milliseconds since `start`), for looking at
  // while developing; at most `limit` of them.
  void keep_frames(std::string folder, std::chrono::steady_clock::time_point start,
                   int limit = 600) {
    m_keep = std::move(folder);
    m_keep_start = start;
    m_keep_left = limit;
  }

  // Moves the pointer on this connection: the frames read after it are
  // the ones it caused.
  void move_pointer(int x, int y) {
    XWarpPointer(m_display, 0, m_root, 0, 0, 0, 0, x, y);
    XFlush(m_display);
  }

  // One frame, with `own` the program's window.
  std::optional<Frame> read(unsigned long own) {
    XImage* image = XGetImage(m_display, m_root, 0, 0, static_cast<unsigned>(m_width), kRows,
                              AllPlanes, ZPixmap);
    if (!image) return std::nullopt;
    if (image->bits_per_pixel != 32) {
      XDestroyImage(image);
      return std::nullopt;
    }
    Frame frame;
    // Nothing of the window ever lies at the band's bottom-left corner.
    const uint32_t background = row(image, image->height - 1)[0];
    for (int y = 0; y < image->height; ++y) {
      const uint32_t* pixels = row(image, y);
      for (int x = 0; x < image->width; ++x) {
        if (!differs(pixels[x], background)) continue;
        tally(frame, pixels[x]);
        if (frame.x0 < 0 || x < frame.x0) frame.x0 = x;
        if (x > frame.x1) frame.x1 = x;
        if (frame.y0 < 0) frame.y0 = y;
        frame.y1 = y;
      }
    }
    if (frame.x0 >= 0) {
      const uint32_t* bottom = row(image, frame.y1);
      frame.square_bottom =
          differs(bottom[frame.x0], background) && differs(bottom[frame.x1], background);
    }
    frame.covered = covered(own);
    if (!m_keep.empty()) keep(image);
    XDestroyImage(image);
    return frame;
  }

 private:
  // The band's middle, where the strip, the card and an alert lie.
  void keep(const XImage* image) {
    constexpr int kKeptWidth = 720;
    const int left = std::max(0, (image->width - kKeptWidth) / 2);
    const int width = std::min(kKeptWidth, image->width - left);
    std::string pixels;
    pixels.reserve(static_cast<size_t>(width) * image->height * 3);
    for (int y = 0; y < image->height; ++y) {
      const uint32_t* r = row(image, y) + left;
      for (int x = 0; x < width; ++x) {
        pixels.push_back(static_cast<char>((r[x] >> 16) & 0xff));
        pixels.push_back(static_cast<char>((r[x] >> 8) & 0xff));
        pixels.push_back(static_cast<char>(r[x] & 0xff));
      }
    }
    const size_t hash = std::hash<std::string_view>{}(pixels);
    if (m_keep_left <= 0 || hash == m_kept_hash) return;
    m_kept_hash = hash;
    --m_keep_left;
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - m_keep_start)
                        .count();
    char name[32];
    std::snprintf(name, sizeof name, "/%06lld.ppm", static_cast<long long>(ms));
    if (FILE* out = std::fopen((m_keep + name).c_str(), "wb")) {
      std::fprintf(out, "P6\n%d %d\n255\n", width, image->height);
      std::fwrite(pixels.data(), 1, pixels.size(), out);
      std::fclose(out);
    }
  }

  static const uint32_t* row(const XImage* image, int y) {
    return reinterpret_cast<const uint32_t*>(
        image->data + static_cast<size_t>(y) * static_cast<size_t>(image->bytes_per_line));
  }

  static void tally(Frame& frame, uint32_t pixel) {
    const int r = (pixel >> 16) & 0xff, g = (pixel >> 8) & 0xff, b = pixel & 0xff;
    if (b > r + 20 && b > g + 40)
      ++frame.violet;
    else if (r > b + 40 && g > b + 20)
      ++frame.amber;
  }

  static bool differs(uint32_t a, uint32_t b) {
    for (int shift = 0; shift < 24; shift += 8) {
      const int d = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
      if (d > 12 || d < -12) return true;
    }
    return false;
  }

  // Windows come and go while they are read (a tooltip closing): a request
  // about one that is gone fails instead of ending the process, as Xlib's
  // own handler would.
  static int ignore_error(Display*, XErrorEvent*) { return 0; }

  bool covered(unsigned long own) {
    XSync(m_display, False);
    XErrorHandler previous = XSetErrorHandler(ignore_error);
    const bool over = covered_unguarded(own);
    XSync(m_display, False);
    XSetErrorHandler(previous);
    return over;
  }

  bool covered_unguarded(unsigned long own) {
    XWindowAttributes mine;
    if (!XGetWindowAttributes(m_display, own, &mine)) return false;
    int left = 0, top = 0;
    Window child;
    XTranslateCoordinates(m_display, own, m_root, 0, 0, &left, &top, &child);
    Window root_back, parent, *children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(m_display, m_root, &root_back, &parent, &children, &count)) return false;
    bool over = false;
    for (unsigned i = 0; i < count && !over; ++i) {
      if (children[i] == own) continue;
      XWindowAttributes a;
      if (!XGetWindowAttributes(m_display, children[i], &a) || a.map_state != IsViewable ||
          a.c_class == InputOnly)
        continue;
      over = a.x < left + mine.width && a.x + a.width > left && a.y < top + mine.height &&
             a.y + a.height > top;
    }
    if (children) XFree(children);
    return over;
  }

  Display* m_display;
  Window m_root = 0;
  int m_width = 0;
  std::string m_keep;
  std::chrono::steady_clock::time_point m_keep_start;
  int m_keep_left = 0;
  size_t m_kept_hash = 0;
};

}  // namespace peloryx::testing
