// The floor the widget is measured against: a bare WebKitGTK window with the
// widget's look (transparent, undecorated, at the top centre of the screen)
// showing a tiny page from a custom scheme, which makes one bridge call.
// Besides that it does only the work every widget must do:
//
// - a media search on the session bus in cycles 0.8 s apart: ListNames, then
//   for each MPRIS name PlaybackStatus, Metadata and Position, up to the
//   first player that plays. What it finds goes to the page when it changes,
//   and every fifth cycle while a track plays;
// - a page timer every second that updates the clock text when it changes
//   (and the position while a track plays);
// - the widget's animated mascot picture (its own file, played by WebKit)
//   wherever the widget shows it: in the strip without a track at 20 px and
//   in the card at 22 px; on the card without a track, the pulsing ring of
//   the widget's empty media tab;
// - while a track plays, the widget's loops at the widget's periods: on the
//   strip the turning art and the equaliser, on the card the bars, the
//   pulsing dot, the swaying mascot and the position bar's easing.
//
// It opens the way the widget does: it starts as a strip (190 x 34), and
// when the pointer enters it moves and grows to 580 x 228 in one step and
// the page draws the card; when the pointer leaves it shrinks back. Once the
// page has painted a new size or track it writes the same drawn line to the
// console as the widget (PELORYX_DRAWN {...}, with the glance's words and the
// tab "media" while the card shows a track), so the bench checks both the
// same way.
//
// With PELORYX_BENCH_TRACE set it writes the same two start-up marks as the
// widget: when the page was served and when the first bridge answer went out.
#include <gtk/gtk.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "floor_paths.hpp"

namespace {

// The page draws the card only when its width is at least 400 px, so this 190 px strip size always
// gives the strip layout. It is the default window size, the size placed at start and the size
// restored on a real pointer leave.
constexpr int kStripWidth = 190, kStripHeight = 34;
// At 580 px wide this size is past the page's 400 px threshold, so a resize to it makes the page
// redraw as the card. On a 1920 px monitor at x 0, place centres it at x = (1920 - 580) / 2 = 670.
constexpr int kCardWidth = 580, kCardHeight = 228;

// The loops' keyframes and timings are the widget's own (its glance, its
// media tab and its mascot; the keyframes copied from the page's generated
// web/src/lib/generated/loops.css), so that both draw as many frames.
// bench/side_by_side_test.py holds the copy and each rule's run to the table
// in web/scripts/loops.mjs.
constexpr const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: transparent; color: #fff; font: 13px sans-serif; overflow: hidden; }
main { box-sizing: border-box; width: 100%; height: 100%; padding: 8px 16px; border-radius: 0 0 17px 17px;
       background: rgba(9, 10, 15, .92); display: flex; align-items: center; gap: 6px; }
main.card { border-radius: 0 0 28px 28px; flex-wrap: wrap; align-content: flex-start; }
.art { flex: none; width: 18px; height: 18px; border-radius: 50%; background: #1c1d26; color: #7dd3fc;
       font-size: 10px; display: flex; align-items: center; justify-content: center; overflow: hidden;
       animation: glance-spin 9s steps(180) infinite; }
.label { flex: 1 1 auto; min-width: 0; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; font-size: 11px; }
.eq { display: flex; align-items: flex-end; gap: 2px; height: 12px; flex: none; }
.eq i { width: 2px; height: 11px; border-radius: 2px; background: #7dd3fc; transform-origin: bottom; transform: scaleY(0.5455); }
.eq i:nth-child(1) { animation: eq-swing-700 0.7s step-end infinite alternate; }
.eq i:nth-child(2) { animation: eq-swing-500 0.5s step-end 0.15s infinite alternate; }
.eq i:nth-child(3) { animation: eq-swing-650 0.65s step-end 0.3s infinite alternate; }
.eq i:nth-child(4) { animation: eq-swing-550 0.55s step-end 0.1s infinite alternate; }
.mascot { display: inline-flex; flex: none; }
.mascot img { width: 100%; height: 100%; }
.mascot.sway img { transform: translateY(var(--mascot-rise)) rotate(var(--mascot-turn));
                   animation: mascot-sway-900 0.9s step-end infinite alternate; }
.bars { display: flex; align-items: flex-end; gap: 3px; height: 16px; }
.bars i { width: 3px; height: 16px; border-radius: 2px; background: #38bdf8; transform-origin: bottom; }
.bars i:nth-child(1) { animation: eq-bounce-700 0.7s step-end infinite alternate; }
.bars i:nth-child(2) { animation: eq-bounce-500 0.5s step-end 0.2s infinite alternate; }
.bars i:nth-child(3) { animation: eq-bounce-600 0.6s step-end 0.1s infinite alternate; }
.track { position: relative; width: 100%; height: 4px; border-radius: 2px; background: #ffffff1f; }
.fill { position: absolute; left: 0; top: 0; bottom: 0; border-radius: 2px; background: #38bdf8; transition: width .15s linear; }
.dot { width: 6px; height: 6px; border-radius: 50%; background: #38bdf8; animation: pulse-ring-2000 2s step-end infinite; }
.ring { width: 52px; height: 52px; border-radius: 50%; border: 1px solid #38bdf866; animation: pulse-ring-3000 3s step-end infinite; }
@property --mascot-rise { syntax: '<length>'; inherits: false; initial-value: 0px; }
@property --mascot-turn { syntax: '<angle>'; inherits: false; initial-value: 0deg; }
@keyframes eq-swing-700 { 0% { transform: scaleY(0.2745); } 7.1429% { transform: scaleY(0.2892); } 14.2857% { transform: scaleY(0.3197); } 21.4286% { transform: scaleY(0.3666); } 28.5714% { transform: scaleY(0.4294); } 35.7143% { transform: scaleY(0.5058); } 42.8571% { transform: scaleY(0.5917); } 50% { transform: scaleY(0.681); } 57.1429% { transform: scaleY(0.7669); } 64.2857% { transform: scaleY(0.8433); } 71.4286% { transform: scaleY(0.9061); } 78.5714% { transform: scaleY(0.953); } 85.7143% { transform: scaleY(0.9835); } 92.8571% { transform: scaleY(0.9982); } 100% { transform: scaleY(0.9982); } }
@keyframes eq-swing-500 { 0% { transform: scaleY(0.2762); } 10% { transform: scaleY(0.3056); } 20% { transform: scaleY(0.3666); } 30% { transform: scaleY(0.4585); } 40% { transform: scaleY(0.574); } 50% { transform: scaleY(0.6987); } 60% { transform: scaleY(0.8142); } 70% { transform: scaleY(0.9061); } 80% { transform: scaleY(0.9671); } 90% { transform: scaleY(0.9965); } 100% { transform: scaleY(0.9965); } }
@keyframes eq-swing-650 { 0% { transform: scaleY(0.2748); } 7.6923% { transform: scaleY(0.2919); } 15.3846% { transform: scaleY(0.3275); } 23.0769% { transform: scaleY(0.382); } 30.7692% { transform: scaleY(0.4545); } 38.4615% { transform: scaleY(0.5413); } 46.1538% { transform: scaleY(0.6364); } 53.8462% { transform: scaleY(0.7314); } 61.5385% { transform: scaleY(0.8182); } 69.2308% { transform: scaleY(0.8907); } 76.9231% { transform: scaleY(0.9452); } 84.6154% { transform: scaleY(0.9808); } 92.3077% { transform: scaleY(0.9979); } 100% { transform: scaleY(0.9979); } }
@keyframes eq-swing-550 { 0% { transform: scaleY(0.2756); } 9.0909% { transform: scaleY(0.2997); } 18.1818% { transform: scaleY(0.3499); } 27.2727% { transform: scaleY(0.4262); } 36.3636% { transform: scaleY(0.5247); } 45.4545% { transform: scaleY(0.6364); } 54.5455% { transform: scaleY(0.748); } 63.6364% { transform: scaleY(0.8465); } 72.7273% { transform: scaleY(0.9228); } 81.8182% { transform: scaleY(0.973); } 90.9091% { transform: scaleY(0.9971); } 100% { transform: scaleY(0.9971); } }
@keyframes eq-bounce-700 { 0% { transform: scaleY(0.2656); } 7.1429% { transform: scaleY(0.3296); } 14.2857% { transform: scaleY(0.4351); } 21.4286% { transform: scaleY(0.5564); } 28.5714% { transform: scaleY(0.6657); } 35.7143% { transform: scaleY(0.7542); } 42.8571% { transform: scaleY(0.8233); } 50% { transform: scaleY(0.8767); } 57.1429% { transform: scaleY(0.9175); } 64.2857% { transform: scaleY(0.9481); } 71.4286% { transform: scaleY(0.9703); } 78.5714% { transform: scaleY(0.9857); } 85.7143% { transform: scaleY(0.9951); } 92.8571% { transform: scaleY(0.9995); } 100% { transform: scaleY(0.9995); } }
@keyframes eq-bounce-500 { 0% { transform: scaleY(0.2747); } 10% { transform: scaleY(0.3891); } 20% { transform: scaleY(0.5564); } 30% { transform: scaleY(0.7036); } 40% { transform: scaleY(0.8109); } 50% { transform: scaleY(0.8858); } 60% { transform: scaleY(0.937); } 70% { transform: scaleY(0.9703); } 80% { transform: scaleY(0.9901); } 90% { transform: scaleY(0.999); } 100% { transform: scaleY(0.999); } }
@keyframes eq-bounce-600 { 0% { transform: scaleY(0.2692); } 8.3333% { transform: scaleY(0.3527); } 16.6667% { transform: scaleY(0.4857); } 25% { transform: scaleY(0.6225); } 33.3333% { transform: scaleY(0.734); } 41.6667% { transform: scaleY(0.8182); } 50% { transform: scaleY(0.8806); } 58.3333% { transform: scaleY(0.926); } 66.6667% { transform: scaleY(0.9583); } 75% { transform: scaleY(0.98); } 83.3333% { transform: scaleY(0.9932); } 91.6667% { transform: scaleY(0.9993); } 100% { transform: scaleY(0.9993); } }
@keyframes pulse-ring-2000 { 0% { opacity: 0.6005; transform: scale(0.9502); } 2.5% { opacity: 0.6044; transform: scale(0.9514); } 5% { opacity: 0.6124; transform: scale(0.954); } 7.5% { opacity: 0.6248; transform: scale(0.9581); } 10% { opacity: 0.6416; transform: scale(0.9635); } 12.5% { opacity: 0.6628; transform: scale(0.9704); } 15% { opacity: 0.6881; transform: scale(0.9786); } 17.5% { opacity: 0.7171; transform: scale(0.9881); } 20% { opacity: 0.749; transform: scale(0.9984); } 22.5% { opacity: 0.7828; transform: scale(1.0094); } 25% { opacity: 0.8172; transform: scale(1.0206); } 27.5% { opacity: 0.851; transform: scale(1.0316); } 30% { opacity: 0.8829; transform: scale(1.0419); } 32.5% { opacity: 0.9119; transform: scale(1.0514); } 35% { opacity: 0.9372; transform: scale(1.0596); } 37.5% { opacity: 0.9584; transform: scale(1.0665); } 40% { opacity: 0.9752; transform: scale(1.0719); } 42.5% { opacity: 0.9876; transform: scale(1.076); } 45% { opacity: 0.9956; transform: scale(1.0786); } 47.5% { opacity: 0.9995; transform: scale(1.0798); } 50% { opacity: 0.9995; transform: scale(1.0798); } 52.5% { opacity: 0.9956; transform: scale(1.0786); } 55% { opacity: 0.9876; transform: scale(1.076); } 57.5% { opacity: 0.9752; transform: scale(1.0719); } 60% { opacity: 0.9584; transform: scale(1.0665); } 62.5% { opacity: 0.9372; transform: scale(1.0596); } 65% { opacity: 0.9119; transform: scale(1.0514); } 67.5% { opacity: 0.8829; transform: scale(1.0419); } 70% { opacity: 0.851; transform: scale(1.0316); } 72.5% { opacity: 0.8172; transform: scale(1.0206); } 75% { opacity: 0.7828; transform: scale(1.0094); } 77.5% { opacity: 0.749; transform: scale(0.9984); } 80% { opacity: 0.7171; transform: scale(0.9881); } 82.5% { opacity: 0.6881; transform: scale(0.9786); } 85% { opacity: 0.6628; transform: scale(0.9704); } 87.5% { opacity: 0.6416; transform: scale(0.9635); } 90% { opacity: 0.6248; transform: scale(0.9581); } 92.5% { opacity: 0.6124; transform: scale(0.954); } 95% { opacity: 0.6044; transform: scale(0.9514); } 97.5% { opacity: 0.6005; transform: scale(0.9502); } 100% { opacity: 0.6005; transform: scale(0.9502); } }
@keyframes pulse-ring-3000 { 0% { opacity: 0.6002; transform: scale(0.9501); } 1.6667% { opacity: 0.6019; transform: scale(0.9506); } 3.3333% { opacity: 0.6054; transform: scale(0.9518); } 5% { opacity: 0.6108; transform: scale(0.9535); } 6.6667% { opacity: 0.6181; transform: scale(0.9559); } 8.3333% { opacity: 0.6273; transform: scale(0.9589); } 10% { opacity: 0.6385; transform: scale(0.9625); } 11.6667% { opacity: 0.6517; transform: scale(0.9668); } 13.3333% { opacity: 0.6667; transform: scale(0.9717); } 15% { opacity: 0.6836; transform: scale(0.9772); } 16.6667% { opacity: 0.7022; transform: scale(0.9832); } 18.3333% { opacity: 0.7222; transform: scale(0.9897); } 20% { opacity: 0.7435; transform: scale(0.9966); } 21.6667% { opacity: 0.7657; transform: scale(1.0039); } 23.3333% { opacity: 0.7885; transform: scale(1.0113); } 25% { opacity: 0.8115; transform: scale(1.0187); } 26.6667% { opacity: 0.8343; transform: scale(1.0261); } 28.3333% { opacity: 0.8565; transform: scale(1.0334); } 30% { opacity: 0.8778; transform: scale(1.0403); } 31.6667% { opacity: 0.8978; transform: scale(1.0468); } 33.3333% { opacity: 0.9164; transform: scale(1.0528); } 35% { opacity: 0.9333; transform: scale(1.0583); } 36.6667% { opacity: 0.9483; transform: scale(1.0632); } 38.3333% { opacity: 0.9615; transform: scale(1.0675); } 40% { opacity: 0.9727; transform: scale(1.0711); } 41.6667% { opacity: 0.9819; transform: scale(1.0741); } 43.3333% { opacity: 0.9892; transform: scale(1.0765); } 45% { opacity: 0.9946; transform: scale(1.0782); } 46.6667% { opacity: 0.9981; transform: scale(1.0794); } 48.3333% { opacity: 0.9998; transform: scale(1.0799); } 50% { opacity: 0.9998; transform: scale(1.0799); } 51.6667% { opacity: 0.9981; transform: scale(1.0794); } 53.3333% { opacity: 0.9946; transform: scale(1.0782); } 55% { opacity: 0.9892; transform: scale(1.0765); } 56.6667% { opacity: 0.9819; transform: scale(1.0741); } 58.3333% { opacity: 0.9727; transform: scale(1.0711); } 60% { opacity: 0.9615; transform: scale(1.0675); } 61.6667% { opacity: 0.9483; transform: scale(1.0632); } 63.3333% { opacity: 0.9333; transform: scale(1.0583); } 65% { opacity: 0.9164; transform: scale(1.0528); } 66.6667% { opacity: 0.8978; transform: scale(1.0468); } 68.3333% { opacity: 0.8778; transform: scale(1.0403); } 70% { opacity: 0.8565; transform: scale(1.0334); } 71.6667% { opacity: 0.8343; transform: scale(1.0261); } 73.3333% { opacity: 0.8115; transform: scale(1.0187); } 75% { opacity: 0.7885; transform: scale(1.0113); } 76.6667% { opacity: 0.7657; transform: scale(1.0039); } 78.3333% { opacity: 0.7435; transform: scale(0.9966); } 80% { opacity: 0.7222; transform: scale(0.9897); } 81.6667% { opacity: 0.7022; transform: scale(0.9832); } 83.3333% { opacity: 0.6836; transform: scale(0.9772); } 85% { opacity: 0.6667; transform: scale(0.9717); } 86.6667% { opacity: 0.6517; transform: scale(0.9668); } 88.3333% { opacity: 0.6385; transform: scale(0.9625); } 90% { opacity: 0.6273; transform: scale(0.9589); } 91.6667% { opacity: 0.6181; transform: scale(0.9559); } 93.3333% { opacity: 0.6108; transform: scale(0.9535); } 95% { opacity: 0.6054; transform: scale(0.9518); } 96.6667% { opacity: 0.6019; transform: scale(0.9506); } 98.3333% { opacity: 0.6002; transform: scale(0.9501); } 100% { opacity: 0.6002; transform: scale(0.9501); } }
@keyframes mascot-sway-900 { 0% { --mascot-rise: 0.597px; --mascot-turn: -1.9941deg; } 5.5556% { --mascot-rise: 0.5728px; --mascot-turn: -1.9456deg; } 11.1111% { --mascot-rise: 0.5228px; --mascot-turn: -1.8456deg; } 16.6667% { --mascot-rise: 0.4459px; --mascot-turn: -1.6917deg; } 22.2222% { --mascot-rise: 0.3417px; --mascot-turn: -1.4834deg; } 27.7778% { --mascot-rise: 0.211px; --mascot-turn: -1.222deg; } 33.3333% { --mascot-rise: 0.0564px; --mascot-turn: -0.9127deg; } 38.8889% { --mascot-rise: -0.1177px; --mascot-turn: -0.5647deg; } 44.4444% { --mascot-rise: -0.3044px; --mascot-turn: -0.1912deg; } 50% { --mascot-rise: -0.4956px; --mascot-turn: 0.1912deg; } 55.5556% { --mascot-rise: -0.6823px; --mascot-turn: 0.5647deg; } 61.1111% { --mascot-rise: -0.8564px; --mascot-turn: 0.9127deg; } 66.6667% { --mascot-rise: -1.011px; --mascot-turn: 1.222deg; } 72.2222% { --mascot-rise: -1.1417px; --mascot-turn: 1.4834deg; } 77.7778% { --mascot-rise: -1.2459px; --mascot-turn: 1.6917deg; } 83.3333% { --mascot-rise: -1.3228px; --mascot-turn: 1.8456deg; } 88.8889% { --mascot-rise: -1.3728px; --mascot-turn: 1.9456deg; } 94.4444% { --mascot-rise: -1.397px; --mascot-turn: 1.9941deg; } 100% { --mascot-rise: -1.397px; --mascot-turn: 1.9941deg; } }
@keyframes glance-spin { from { transform: rotate(1deg); } to { transform: rotate(361deg); } }
</style></head><body><main id="out">…</main><script>
const out = document.getElementById('out');
let word = '…';
let track = null;  // { title, playing, position, duration } from the media search
let drawnCard = null, drawnTitle = null;
const frame = () => new Promise((done) => requestAnimationFrame(() => done()));
const clockText = () => new Date().toTimeString().slice(0, 5);
const timeText = (s) => Math.floor(s / 60) + ':' + String(s % 60).padStart(2, '0');
function add(parent, tag, className, text) {
  const el = document.createElement(tag);
  if (className) el.className = className;
  if (text !== undefined) el.textContent = text;
  parent.appendChild(el);
  return el;
}
function mascot(size, sway) {
  const el = add(out, 'span', sway ? 'mascot sway' : 'mascot');
  const img = add(el, 'img');
  img.src = 'mascot.webp';
  img.alt = '';
  img.width = img.height = size;
  el.style.width = el.style.height = size + 'px';
}
function bars(className, n) {
  const el = add(out, 'span', className);
  for (let i = 0; i < n; ++i) add(el, 'i');
}
function showPosition() {
  const pos = document.getElementById('pos');
  if (pos) pos.textContent = timeText(track.position);
  const fill = document.getElementById('fill');
  if (fill) fill.style.width = (track.duration ? Math.min(100, track.position / track.duration * 100) : 0) + '%';
}
function draw() {
  const card = innerWidth >= 400;
  const playing = track && track.playing;
  out.className = card ? 'card' : '';
  out.textContent = '';
  if (playing && card) {
    mascot(22, true);
    add(out, 'span', 'label', track.title);
    bars('bars', 3);
    add(out, 'span', 'dot');
    add(add(out, 'div', 'track'), 'div', 'fill').id = 'fill';
    add(out, 'span', '').id = 'pos';
    showPosition();
  } else if (playing) {
    add(out, 'span', 'art', '♪');
    add(out, 'span', 'label', track.title);
    bars('eq', 4);
  } else {
    mascot(card ? 22 : 20, false);
    add(out, 'span', '', card ? 'Kartu terbuka: ' + word : word);
    if (card) add(out, 'span', 'ring');
    add(out, 'span', '', clockText()).id = 'clock';
  }
  drawnCard = card;
  drawnTitle = playing ? track.title : '';
  const state = card ? 'expanded' : 'idle';
  const report = { state, tab: playing && card ? 'media' : '', width: innerWidth, height: innerHeight,
                   glance: drawnTitle, at: Date.now() };
  frame().then(frame).then(() => console.info('PELORYX_DRAWN ' + JSON.stringify(report)));
}
function media(next) {
  track = next;
  if ((track.playing ? track.title : '') !== drawnTitle) draw();
  else if (track.playing) showPosition();
}
setInterval(() => {
  const clock = document.getElementById('clock');
  const text = clockText();
  if (clock && clock.textContent !== text) clock.textContent = text;
  if (track && track.playing) {
    track.position += 1;
    showPosition();
  }
}, 1000);
addEventListener('resize', draw);
window.webkit.messageHandlers.floor.postMessage(JSON.stringify({ kind: 'invoke', cmd: 'hello' }))
  .then((text) => { word = JSON.parse(text).value; draw(); });
</script></body></html>)HTML";

// Set once in main from PELORYX_BENCH_TRACE before the page loads, so every later mark sees its
// final value; while false, mark prints nothing.
bool g_trace = false;
// Keeps the first-answer mark to a single line however many bridge calls arrive. Only on_message
// reads or writes it.
bool g_answered = false;
// Both are set in main before any signal is connected or the media thread starts. place, on_leave
// and send_track rely on them being non-null.
GtkWidget* g_window = nullptr;
GtkWidget* g_view = nullptr;

// Prints the label and the monotonic clock as one integer of nanoseconds: tv_sec 12 and tv_nsec
// 345 give 12000000345. The monotonic clock ignores wall-clock changes, so two marks subtract to a
// duration. The flush puts each mark out before the program moves on.
void mark(const char* what) {
  if (!g_trace) return;
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  std::fprintf(
      stderr, "[bench] %s %lld\n", what,
      static_cast<long long>(ts.tv_sec) * 1000000000LL + static_cast<long long>(ts.tv_nsec));
  std::fflush(stderr);
}

// The widget's own animated mascot, read from the source tree at start: a
// floor without it would draw less than the widget must, so it does not run.
GBytes* g_mascot = nullptr;

// Loads the whole file into memory once, at start. On failure it prints the GLib error and frees
// it, and main then exits with status 1 before any window exists.
bool read_mascot_picture() {
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(PELORYX_FLOOR_MASCOT, &data, &size, &error)) {
    std::fprintf(stderr, "floor: no mascot picture: %s\n", error->message);
    g_error_free(error);
    return false;
  }
  // The GBytes takes ownership of data and frees it with itself. g_mascot is never released, so
  // every later request for the picture can share it.
  g_mascot = g_bytes_new_take(data, size);
  return true;
}

// Answers every request on the floor scheme. The path /mascot.webp gets the picture and any other
// path gets the page, so page-served is marked on each page request, not only the first.
void on_page(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  if (path && std::strcmp(path, "/mascot.webp") == 0) {
    // The stream reads from the shared GBytes without copying it, and the length passed is the
    // picture's full size. The local stream reference is dropped once the request has been
    // finished with it.
    GInputStream* stream = g_memory_input_stream_new_from_bytes(g_mascot);
    webkit_uri_scheme_request_finish(request, stream,
                                     static_cast<gint64>(g_bytes_get_size(g_mascot)), "image/webp");
    g_object_unref(stream);
    return;
  }
  mark("page-served");
  // kPage is a static string that outlives the stream, so no destroy function is passed. strlen
  // gives the length without the terminating NUL.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(kPage, static_cast<gssize>(std::strlen(kPage)), nullptr);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(std::strlen(kPage)),
                                   "text/html");
  g_object_unref(stream);
}

// Every bridge message gets the same fixed JSON answer, whatever it carries. The page's promise
// parses it, takes its value field as the word it shows, and draws. Returning TRUE tells WebKit
// that this handler has answered the reply.
gboolean on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                    gpointer) {
  (void)message;
  JSCValue* value =
      jsc_value_new_string(jsc_value_get_context(message), R"({"ok":true,"value":"siap"})");
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
  // Only the first answer is marked, so the mark times the first bridge round trip of the run.
  if (!g_answered) {
    g_answered = true;
    mark("first-answer");
  }
  return TRUE;
}

// ---- the media search (a thread of its own, as in the widget)

constexpr const char* kMprisPrefix = "org.mpris.MediaPlayer2.";
// Default title of a Track. find_player also uses it as a test: a player whose title is still this
// text counts as having no title.
constexpr const char* kNoTitle = "Tidak ada musik";
// Each D-Bus call can block the media thread for up to 5 s. A cycle makes one ListNames call plus
// up to three calls per MPRIS name it reads.
constexpr int kCallTimeoutMs = 5000;

// found means some MPRIS player answered its status and metadata. position and duration are whole
// seconds. A Track crosses to the main loop only as a heap copy.
struct Track {
  bool found = false, playing = false;
  std::string title = kNoTitle;
  gint64 position = 0, duration = 0;
};

// Fetches one property of the Player interface and unwraps the (v) reply. It returns a value the
// caller must unref, or nullptr on any failure, since no GError is asked for.
GVariant* player_property(GDBusConnection* conn, const char* name, const char* property) {
  GVariant* reply = g_dbus_connection_call_sync(
      conn, name, "/org/mpris/MediaPlayer2", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.mpris.MediaPlayer2.Player", property), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  // Getting with "(v)" returns a new reference to the inner value, so the reply can be released
  // while value stays valid.
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// MPRIS gives times in microseconds as int64 or uint64. Any other type, a missing value, zero or a
// negative count gives 0. Otherwise it truncates to seconds: 215500000 us gives 215.
gint64 seconds(GVariant* value) {
  if (!value) return 0;
  gint64 us = 0;
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT64)) us = g_variant_get_int64(value);
  if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT64))
    us = static_cast<gint64>(g_variant_get_uint64(value));
  return us > 0 ? us / 1000000 : 0;
}

// Returns false when the status or metadata call fails, and find_player then skips this player. A
// failed Position call still returns true, with the position left at 0.
bool read_player(GDBusConnection* conn, const char* name, Track& track) {
  GVariant* status = player_property(conn, name, "PlaybackStatus");
  if (!status) return false;
  // playing is true only for a string status that matches case-insensitively, so a non-string
  // status counts as not playing.
  track.playing = g_variant_is_of_type(status, G_VARIANT_TYPE_STRING) &&
                  g_ascii_strcasecmp(g_variant_get_string(status, nullptr), "playing") == 0;
  g_variant_unref(status);
  GVariant* metadata = player_property(conn, name, "Metadata");
  if (!metadata) return false;
  // Only an a{sv} dictionary is read. The "&s" title points into metadata, so it is copied into
  // track.title before the unref. A missing or non-string title leaves kNoTitle.
  if (g_variant_is_of_type(metadata, G_VARIANT_TYPE_VARDICT)) {
    const char* title = nullptr;
    if (g_variant_lookup(metadata, "xesam:title", "&s", &title)) track.title = title;
    // The length is looked up with any type because seconds() sorts out int64, uint64 and anything
    // else.
    if (GVariant* length = g_variant_lookup_value(metadata, "mpris:length", nullptr)) {
      track.duration = seconds(length);
      g_variant_unref(length);
    }
  }
  g_variant_unref(metadata);
  GVariant* position = player_property(conn, name, "Position");
  track.position = seconds(position);
  if (position) g_variant_unref(position);
  return true;
}

// The first player that plays, else the first with a title, else none.
Track find_player(GDBusConnection* conn, bool* ok) {
  // candidate starts with found false. *ok reports only whether ListNames answered, so a bus with
  // no player gives ok true and a Track with found false.
  Track candidate;
  GVariant* reply = g_dbus_connection_call_sync(
      conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
      nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, nullptr);
  *ok = reply != nullptr;
  if (!reply) return candidate;
  GVariantIter* names = nullptr;
  g_variant_get(reply, "(as)", &names);
  const char* name = nullptr;
  // "&s" borrows each name from the iterator, so nothing is freed per name. The loop stops at the
  // first playing player, and names after it are never queried.
  while (g_variant_iter_loop(names, "&s", &name)) {
    if (!g_str_has_prefix(name, kMprisPrefix)) continue;
    Track track;
    if (!read_player(conn, name, track)) continue;
    track.found = true;
    if (track.playing) {
      candidate = track;
      break;
    }
    // A non-playing player is kept only if it is the first one with a real title, and a later
    // playing player still replaces it. Example: A paused with title "Song", then B playing, gives
    // B. If only A exists, it gives A. If players exist but none plays or has a title, found stays
    // false.
    if (!candidate.found && track.title != kNoTitle) candidate = track;
  }
  g_variant_iter_free(names);
  g_variant_unref(reply);
  return candidate;
}

// Runs on the main loop through g_idle_add and owns the heap Track it is given. The dictionary's
// keys become the JavaScript function's parameter names. The typeof guard makes the call do
// nothing until the page's script has defined media.
gboolean send_track(gpointer data) {
  auto* track = static_cast<Track*>(data);
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "title", "s", track->title.c_str());
  // Values go as doubles, and the function body turns playing back into a boolean with playing >
  // 0.
  g_variant_dict_insert(&dict, "playing", "d", track->playing ? 1.0 : 0.0);
  g_variant_dict_insert(&dict, "position", "d", static_cast<double>(track->position));
  g_variant_dict_insert(&dict, "duration", "d", static_cast<double>(track->duration));
  webkit_web_view_call_async_javascript_function(
      WEBKIT_WEB_VIEW(g_view),
      "if (typeof media === 'function')"
      " media({ title, playing: playing > 0, position, duration });",
      -1, g_variant_dict_end(&dict), nullptr, nullptr, nullptr, nullptr, nullptr);
  // The dictionary holds its own copy of the title, so deleting the Track after building it is
  // fine. Returning G_SOURCE_REMOVE makes this a one-shot callback.
  delete track;
  return G_SOURCE_REMOVE;
}

// Opens a private session-bus connection on this thread, so its blocking calls never stall the GTK
// main loop. Once connected it loops forever and only hands results over through g_idle_add.
gpointer search_media(gpointer) {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  GDBusConnection* conn =
      address
          ? g_dbus_connection_new_for_address_sync(
                address,
                static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error)
          : nullptr;
  // The address is freed on both the success and failure paths. g_free accepts nullptr.
  g_free(address);
  if (!conn) {
    std::fprintf(stderr, "floor: no session bus: %s\n", error ? error->message : "?");
    if (error) g_error_free(error);
    return nullptr;
  }
  // If the bus goes away the process keeps running. Later calls then fail, and the loop keeps
  // retrying every 3 s.
  g_dbus_connection_set_exit_on_close(conn, FALSE);
  Track last;
  // The count starts at 1, so the periodic resends fall on cycles 5, 10 and so on. A failed cycle
  // also advances it, because continue still runs ++cycle.
  for (guint64 cycle = 1;; ++cycle) {
    bool ok = false;
    const Track track = find_player(conn, &ok);
    // A failed ListNames waits 3 s instead of 0.8 s and leaves last unchanged, so the next good
    // cycle is compared with the last good one.
    if (!ok) {
      std::fprintf(stderr, "floor: the media search failed\n");
      g_usleep(3 * G_USEC_PER_SEC);
      continue;
    }
    // Position is not part of the comparison. While a track plays, the page advances the position
    // itself every second, and every fifth cycle, roughly every 4 s plus call time, resends the
    // track to correct it.
    const bool changed =
        track.found != last.found || track.playing != last.playing || track.title != last.title;
    // Ownership of the new copy passes to send_track, which deletes it.
    if (changed || (track.playing && cycle % 5 == 0)) g_idle_add(send_track, new Track(track));
    last = track;
    g_usleep(800 * 1000);
  }
}

// Like the widget: the view's size request sizes the window, and a shown
// window moves and resizes in one request, centred at the top.
void place(int width, int height) {
  // The window is centred horizontally on the primary monitor, falling back to monitor 0, at y 0.
  // With no monitor at all, area stays {0, 0, width, height} and x comes out 0. Example: the strip
  // on a 1920 px monitor gets x = (1920 - 190) / 2 = 865.
  GdkDisplay* display = gtk_widget_get_display(g_window);
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  GdkRectangle area{0, 0, width, height};
  if (monitor) gdk_monitor_get_geometry(monitor, &area);
  const int x = area.x + (area.width - width) / 2;
  // Lowering the view's size request is what lets the window shrink back to the strip. The
  // toplevel cannot go below its child's request.
  gtk_widget_set_size_request(g_view, width, height);
  // When the window is mapped, one GDK move-resize changes position and size in a single request.
  // The GTK calls below keep GTK's own geometry in step and handle the unmapped start.
  if (GdkWindow* window = gtk_widget_get_window(g_window);
      window && gtk_widget_get_mapped(g_window)) {
    gdk_window_move_resize(window, x, 0, width, height);
  }
  gtk_window_resize(GTK_WINDOW(g_window), width, height);
  gtk_window_move(GTK_WINDOW(g_window), x, 0);
}

// Only plain crossings count. Grab crossings and crossings from a child window (inferior) are
// ignored. Returning FALSE lets WebKit still receive the event.
gboolean on_enter(GtkWidget*, GdkEventCrossing* event, gpointer) {
  if (event->mode == GDK_CROSSING_NORMAL && event->detail != GDK_NOTIFY_INFERIOR)
    place(kCardWidth, kCardHeight);
  return FALSE;
}

gboolean on_leave(GtkWidget*, GdkEventCrossing* event, gpointer) {
  // The same filter as on_enter, so grab changes and child-window crossings never shrink the card.
  if (event->mode != GDK_CROSSING_NORMAL || event->detail == GDK_NOTIFY_INFERIOR) return FALSE;
  // A leave that GTK reports while the window grows under a pointer that
  // stays inside it is none.
  if (GdkWindow* window = gtk_widget_get_window(g_window)) {
    gint left = 0, top = 0;
    gdk_window_get_origin(window, &left, &top);
    // Converts the pointer's screen position to window coordinates with the window's current
    // origin.
    const double x = event->x_root - left, y = event->y_root - top;
    // Example: a card window at origin 670,0 and size 580 x 228, with the pointer at root 700,100,
    // gives 30,100. That point is inside, so the leave is ignored.
    if (x >= 0 && y >= 0 && x < gdk_window_get_width(window) && y < gdk_window_get_height(window))
      return FALSE;
  }
  place(kStripWidth, kStripHeight);
  return FALSE;
}

}  // namespace

// Order matters here. g_trace and the mascot are ready before any request can arrive, the message
// handler exists before the page loads, and g_view is set before place or the media thread can use
// it.
int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  g_trace = g_getenv("PELORYX_BENCH_TRACE") != nullptr;
  if (!read_mascot_picture()) return 1;

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, "floor", on_page, nullptr, nullptr);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // The "::floor" detail must match the handler name registered next, which is the one the page
  // posts to as messageHandlers.floor.
  g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor", nullptr);
  WebKitSettings* settings = webkit_settings_new();
  // The page reports its PELORYX_DRAWN lines with console.info. They reach stdout only when
  // PELORYX_WEB_CONSOLE is set.
  webkit_settings_set_enable_write_console_messages_to_stdout(
      settings, g_getenv("PELORYX_WEB_CONSOLE") != nullptr);

  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                   "user-content-manager", content, "settings", settings, nullptr));
  g_view = GTK_WIDGET(view);
  // A transparent view background, an RGBA visual and an app-paintable window together let the
  // page's transparent margins show what lies behind.
  const GdkRGBA clear{0, 0, 0, 0};
  webkit_web_view_set_background_color(view, &clear);

  g_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(g_window), "Floor");
  gtk_window_set_decorated(GTK_WINDOW(g_window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(g_window), kStripWidth, kStripHeight);
  // With no RGBA visual, for example without a compositor, the default visual stays in use and the
  // transparent parts are not see-through.
  if (GdkScreen* screen = gtk_window_get_screen(GTK_WINDOW(g_window))) {
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen))
      gtk_widget_set_visual(g_window, visual);
  }
  gtk_widget_set_app_paintable(g_window, TRUE);
  gtk_container_add(GTK_CONTAINER(g_window), g_view);
  // The window is not mapped yet, so this sets only the size request, the GTK size and the
  // position before the first show.
  place(kStripWidth, kStripHeight);
  g_signal_connect(g_view, "enter-notify-event", G_CALLBACK(on_enter), nullptr);
  g_signal_connect(g_view, "leave-notify-event", G_CALLBACK(on_leave), nullptr);
  g_signal_connect(g_window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "floor://localhost/index.html");
  gtk_widget_show_all(g_window);
  // Dropping the handle right away leaves the thread running detached. It keeps polling until the
  // process exits.
  g_thread_unref(g_thread_new("media-watch", search_media, nullptr));
  // The loop runs until the window is destroyed. main then returns while the media thread is still
  // in its endless loop.
  gtk_main();
  return 0;
}
