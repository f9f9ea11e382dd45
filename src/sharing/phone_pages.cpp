/*
 * Holds the two HTML pages served to the phone's browser, each a complete document with its own
 * styles and script and with Indonesian text. They are returned as views of constants with static
 * storage, so the views stay valid for the whole run. The login page trades the session PIN for
 * access through /api/auth. The companion page uploads files, sends clipboard text, and lists and
 * downloads shelf files through the other /api endpoints. Every request sends same-origin
 * credentials, and the companion page reloads itself on any 401 answer.
 */
#include "sharing/phone_pages.hpp"

namespace peloryx::sharing {
namespace {

// The login script posts the trimmed PIN as JSON {"pin": ...} to /api/auth. An empty PIN sends
// nothing. The button is disabled while the request runs and enabled again in every case. A 2xx
// answer replaces the location with "/", so the login page is not left in the history. Any other
// answer shows the "error" field of its JSON body, or a fixed message when the body is not a JSON
// object. A network failure shows a separate message. The input is limited to 6 characters but is
// not checked for digits.
constexpr std::string_view kLoginPage = R"PAGE(<!DOCTYPE html>
<html lang="id">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no">
<title>Peloryx • Akses Jaringan Lokal</title>
<style>
*{box-sizing:border-box;margin:0;padding:0}
body{background:#000000;color:#f1f5f9;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;min-height:100vh;display:flex;align-items:center;justify-content:center;padding:20px}
.card{width:100%;max-width:360px;padding:28px 24px;border-radius:20px;background:rgba(255,255,255,0.045);border:1px solid rgba(255,255,255,0.1);backdrop-filter:blur(18px);-webkit-backdrop-filter:blur(18px);box-shadow:0 24px 60px rgba(0,0,0,0.7);text-align:center}
.icon{font-size:36px;margin-bottom:10px}
h1{font-size:19px;font-weight:700;margin-bottom:8px}
p{font-size:13px;color:#94a3b8;line-height:1.5;margin-bottom:18px}
input{width:100%;padding:12px;font-size:20px;font-weight:700;text-align:center;letter-spacing:4px;color:#ffffff;background:rgba(255,255,255,0.05);border:1px solid rgba(255,255,255,0.12);border-radius:12px;outline:none;transition:border-color .2s,box-shadow .2s}
input:focus{border-color:#38bdf8;box-shadow:0 0 0 3px rgba(56,189,248,0.25)}
.err{color:#f87171;font-size:12px;min-height:18px;margin:8px 0}
button{width:100%;padding:13px;border:none;border-radius:12px;background:linear-gradient(135deg,#0284c7,#38bdf8);color:#ffffff;font-weight:700;font-size:15px;cursor:pointer;transition:transform .1s}
button:active{transform:scale(0.97)}
button:disabled{opacity:.6;cursor:wait}
.hint{font-size:11.5px;color:#94a3b8;margin-top:16px}
</style>
</head>
<body>
<div class="card">
<div class="icon">🔒</div>
<h1>Masukkan PIN Sesi</h1>
<p>Masukkan 6-digit PIN yang tampil pada jendela Shelf Berkas di laptop Peloryx Anda.</p>
<form id="authForm" novalidate>
<input id="pinInput" type="text" placeholder="••••••" maxlength="6" inputmode="numeric" autocomplete="one-time-code" autofocus required>
<div id="errMsg" class="err" role="alert" aria-live="assertive"></div>
<button id="submitBtn" type="submit">Buka Shelf Berkas</button>
</form>
<div class="hint">Pastikan perangkat Anda dan laptop terhubung di Wi-Fi yang sama.</div>
</div>
<script>
(function () {
  var form = document.getElementById('authForm');
  var input = document.getElementById('pinInput');
  var err = document.getElementById('errMsg');
  var btn = document.getElementById('submitBtn');
  input.focus();
  form.addEventListener('submit', async function (event) {
    event.preventDefault();
    var pin = input.value.trim();
    if (!pin) return;
    err.textContent = '';
    btn.disabled = true;
    try {
      var res = await fetch('/api/auth', {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ pin: pin })
      });
      if (res.ok) {
        window.location.replace('/');
        return;
      }
      var data = {};
      try { data = await res.json(); } catch (e) { data = {}; }
      if (!data || typeof data !== 'object') data = {};
      err.textContent = data.error || 'PIN sesi tidak valid.';
      input.select();
    } catch (e) {
      err.textContent = 'Gagal terhubung ke server Peloryx.';
    } finally {
      btn.disabled = false;
    }
  });
})();
</script>
</body>
</html>
)PAGE";

// Upload sends each chosen file in turn, waiting for one to finish before the next, as a raw POST
// body to /api/upload. The name goes percent-encoded in X-Filename, the form clean_upload_name
// decodes. The progress bar does not track bytes: it jumps to 30% before each request and to 100%
// once an answer arrives. Each result gets its own toast. A 401 reloads the page and skips the
// rest of the files. The picker is cleared 700 ms after the loop, so choosing the same file again
// still fires a change event.
constexpr std::string_view kCompanionPage = R"PAGE(<!DOCTYPE html>
<html lang="id">
<head>
<meta charset="UTF-8">
<meta name="viewport" content="width=device-width, initial-scale=1.0, maximum-scale=1.0, user-scalable=no">
<title>Peloryx • Companion Berkas</title>
<style>
*{box-sizing:border-box;margin:0;padding:0}
body{background:#000000;color:#f1f5f9;font-family:-apple-system,BlinkMacSystemFont,"Segoe UI",Roboto,"Helvetica Neue",Arial,sans-serif;min-height:100vh;padding:16px;display:flex;justify-content:center}
.wrap{width:100%;max-width:440px;display:flex;flex-direction:column;gap:14px}
.card{background:rgba(255,255,255,0.035);border:1px solid rgba(255,255,255,0.08);border-radius:16px;backdrop-filter:blur(16px);-webkit-backdrop-filter:blur(16px);padding:14px 16px}
.header{display:flex;align-items:center;justify-content:space-between}
.brand{font-size:15px;font-weight:800}
.accent{color:#38bdf8}
.pill{display:flex;align-items:center;gap:6px;font-size:12px;font-weight:600;color:#4ade80;background:rgba(74,222,128,0.15);padding:4px 10px;border-radius:999px}
.dot{width:6px;height:6px;border-radius:50%;background:#4ade80;box-shadow:0 0 8px #4ade80}
.tabs{display:flex;gap:6px;padding:5px;border-radius:14px;background:rgba(255,255,255,0.035);border:1px solid rgba(255,255,255,0.08)}
.tab{flex:1;padding:10px 4px;border:none;border-radius:10px;background:transparent;color:#94a3b8;font-size:13px;font-weight:600;cursor:pointer}
.tab.active{background:rgba(255,255,255,0.1);color:#ffffff}
.pane{display:none}
.pane.active{display:block}
.zone{display:flex;flex-direction:column;align-items:center;text-align:center;gap:8px;padding:30px 18px;border:2px dashed rgba(255,255,255,0.12);border-radius:18px;background:rgba(255,255,255,0.035);cursor:pointer}
.arrow{width:48px;height:48px;border-radius:50%;display:flex;align-items:center;justify-content:center;font-size:22px;font-weight:700;color:#38bdf8;background:rgba(56,189,248,0.15)}
.zone-title{font-size:15px;font-weight:700}
.zone-text{font-size:12.5px;color:#94a3b8;line-height:1.5}
.progress{height:4px;margin-top:12px;border-radius:4px;background:rgba(255,255,255,0.08);overflow:hidden;display:none}
.progress-fill{height:100%;width:0%;background:#38bdf8;transition:width .25s}
textarea{width:100%;height:120px;resize:none;padding:12px;border-radius:12px;border:1px solid rgba(255,255,255,0.12);background:rgba(255,255,255,0.05);color:#ffffff;font:inherit;font-size:14px;outline:none;margin-bottom:12px}
textarea:focus{border-color:#38bdf8}
.btn{width:100%;padding:13px;border:none;border-radius:12px;background:linear-gradient(135deg,#0284c7,#38bdf8);color:#ffffff;font-weight:700;font-size:15px;cursor:pointer;transition:transform .1s}
.btn:active{transform:scale(0.97)}
.list{display:flex;flex-direction:column;gap:8px}
.msg{font-size:13px;color:#94a3b8;text-align:center;padding:18px 0}
.msg.error{color:#f87171}
.item{display:flex;align-items:center;justify-content:space-between;gap:10px;padding:12px 14px;border-radius:14px;background:rgba(255,255,255,0.035);border:1px solid rgba(255,255,255,0.08)}
.item-info{min-width:0;flex:1}
.item-name{font-size:13.5px;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}
.item-size{font-size:11px;color:#94a3b8;margin-top:2px}
.download{flex-shrink:0;padding:7px 12px;border-radius:999px;border:1px solid #38bdf8;color:#38bdf8;font-size:12px;font-weight:600;text-decoration:none}
.toast{position:fixed;left:50%;bottom:24px;transform:translate(-50%,160%);background:#0f172a;border:1px solid #38bdf8;color:#ffffff;font-size:13px;padding:10px 18px;border-radius:999px;visibility:hidden;transition:transform 240ms ease,visibility 0s linear 240ms;pointer-events:none;max-width:90%;text-align:center}
.toast.show{transform:translate(-50%,0);visibility:visible;transition:transform 240ms ease,visibility 0s}
</style>
</head>
<body>
<div class="wrap">
<div class="card header">
<div class="brand">Pelory<span class="accent">x</span> Shelf Berkas</div>
<div class="pill"><span class="dot"></span>PC Aktif</div>
</div>
<div class="tabs">
<button class="tab active" id="tabBtnUpload" type="button">📁 Kirim File</button>
<button class="tab" id="tabBtnText" type="button">📋 Kirim Teks</button>
<button class="tab" id="tabBtnBrowse" type="button">📥 Berkas PC</button>
</div>
<div class="pane active" id="tab-upload">
<div class="zone" id="uploadZone" role="button" tabindex="0">
<div class="arrow">↑</div>
<div class="zone-title">Pilih Berkas atau Foto</div>
<div class="zone-text">Ketuk untuk mengambil foto, memilih dokumen, atau video dari HP Anda ke Shelf Berkas PC.</div>
</div>
<input type="file" id="fileInput" multiple hidden>
<div class="progress" id="uploadProgress"><div class="progress-fill" id="uploadProgressFill"></div></div>
</div>
<div class="pane" id="tab-text">
<div class="card">
<textarea id="textInput" placeholder="Ketik atau tempel teks, catatan cepat, atau tautan dari HP Anda untuk langsung disalin ke Clipboard PC (Ctrl+V)..."></textarea>
<button class="btn" id="sendTextBtn" type="button">⚡ Kirim ke Clipboard PC</button>
</div>
</div>
<div class="pane" id="tab-browse">
<div class="list" id="shelfList"><div class="msg">Memuat berkas dari desktop...</div></div>
</div>
</div>
<div class="toast" id="toast"></div>
<script>
var toastTimer = null;
function showToast(message) {
  var toast = document.getElementById('toast');
  toast.textContent = message;
  toast.classList.add('show');
  if (toastTimer) clearTimeout(toastTimer);
  toastTimer = setTimeout(function () { toast.classList.remove('show'); }, 2600);
}
var TABS = ['upload', 'text', 'browse'];
var TAB_BUTTONS = ['tabBtnUpload', 'tabBtnText', 'tabBtnBrowse'];
function switchTab(name) {
  for (var i = 0; i < TABS.length; i++) {
    var active = TABS[i] === name;
    document.getElementById(TAB_BUTTONS[i]).classList.toggle('active', active);
    document.getElementById('tab-' + TABS[i]).classList.toggle('active', active);
  }
  if (name === 'browse') loadShelfItems();
}
function formatBytes(bytes) {
  if (!bytes) return '0 B';
  var units = ['B', 'KB', 'MB', 'GB'];
  var i = Math.floor(Math.log(bytes) / Math.log(1024));
  if (i < 0) i = 0;
  if (i > units.length - 1) i = units.length - 1;
  var value = Math.round((bytes / Math.pow(1024, i)) * 10) / 10;
  return String(value) + ' ' + units[i];
}
async function handleFileSelected(event) {
  var input = event.target;
  var files = input.files;
  if (!files || files.length === 0) return;
  var bar = document.getElementById('uploadProgress');
  var fill = document.getElementById('uploadProgressFill');
  bar.style.display = 'block';
  for (var i = 0; i < files.length; i++) {
    var file = files[i];
    fill.style.width = '30%';
    try {
      var res = await fetch('/api/upload', {
        method: 'POST',
        credentials: 'same-origin',
        headers: { 'X-Filename': encodeURIComponent(file.name) },
        body: file
      });
      if (res.status === 401) { window.location.reload(); return; }
      fill.style.width = '100%';
      if (res.ok) showToast('✅ Berhasil dikirim ke Shelf Berkas: ' + file.name);
      else showToast('❌ Gagal mengunggah ' + file.name);
    } catch (e) {
      showToast('❌ Terjadi kesalahan jaringan saat unggah');
    }
  }
  setTimeout(function () {
    bar.style.display = 'none';
    fill.style.width = '0%';
    input.value = '';
  }, 700);
}
async function sendClipboard() {
  var area = document.getElementById('textInput');
  var text = area.value.trim();
  if (!text) { showToast('⚠️ Silakan ketik teks terlebih dahulu'); return; }
  try {
    var res = await fetch('/api/clipboard', {
      method: 'POST',
      credentials: 'same-origin',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ text: text })
    });
    if (res.status === 401) { window.location.reload(); return; }
    if (res.ok) { showToast('✅ Berhasil disalin ke Clipboard PC!'); area.value = ''; }
    else showToast('❌ Gagal mengirim teks');
  } catch (e) {
    showToast('❌ Kesalahan jaringan');
  }
}
function showListMessage(list, text, isError) {
  list.textContent = '';
  var msg = document.createElement('div');
  msg.className = isError ? 'msg error' : 'msg';
  msg.textContent = text;
  list.appendChild(msg);
}
async function loadShelfItems() {
  var list = document.getElementById('shelfList');
  try {
    var res = await fetch('/api/shelf', { credentials: 'same-origin' });
    if (res.status === 401) { window.location.reload(); return; }
    if (!res.ok) throw new Error('status ' + res.status);
    var items = await res.json();
    list.textContent = '';
    if (!items || items.length === 0) {
      showListMessage(list, 'Tidak ada berkas di Shelf Berkas Desktop.', false);
      return;
    }
    items.forEach(function (item) {
      var row = document.createElement('div');
      row.className = 'item';
      var info = document.createElement('div');
      info.className = 'item-info';
      var name = document.createElement('div');
      name.className = 'item-name';
      name.textContent = item.displayName || item.display_name || 'Berkas';
      var size = document.createElement('div');
      size.className = 'item-size';
      size.textContent = formatBytes(item.size || 0);
      info.appendChild(name);
      info.appendChild(size);
      var link = document.createElement('a');
      link.className = 'download';
      link.href = '/api/download/' + encodeURIComponent(String(item.id));
      link.setAttribute('download', '');
      link.textContent = 'Unduh ⬇';
      row.appendChild(info);
      row.appendChild(link);
      list.appendChild(row);
    });
  } catch (e) {
    showListMessage(list, 'Gagal memuat berkas dari desktop.', true);
  }
}
document.getElementById('tabBtnUpload').addEventListener('click', function () { switchTab('upload'); });
document.getElementById('tabBtnText').addEventListener('click', function () { switchTab('text'); });
document.getElementById('tabBtnBrowse').addEventListener('click', function () { switchTab('browse'); });
document.getElementById('uploadZone').addEventListener('click', function () { document.getElementById('fileInput').click(); });
document.getElementById('fileInput').addEventListener('change', handleFileSelected);
document.getElementById('sendTextBtn').addEventListener('click', sendClipboard);
</script>
</body>
</html>
)PAGE";

}  // namespace

// The login page, for a browser that does not yet hold the session. Its script runs at once and
// focuses the PIN field, and it keeps the form from submitting itself, so the only request it
// makes is the fetch to /api/auth.
std::string_view login_page() {
  // The same constant every call; nothing is built per request.
  return kLoginPage;
}
// In the companion page, the clipboard tab posts the trimmed text as JSON {"text": ...} to
// /api/clipboard. It refuses empty text before any request and clears the box only after a 2xx
// answer. The shelf tab fetches /api/shelf again on every switch to it. It expects a JSON array
// whose items carry an id, a size, and a name in displayName or display_name. Names are set as
// textContent, so they show as plain text. Each row links to /api/download/ plus the
// percent-encoded id, with the download attribute set.
std::string_view companion_page() {
  // formatBytes picks the unit from log base 1024, capped at GB, and rounds to one decimal: 1536
  // gives floor(log 1536 / log 1024) = 1, then 1536/1024 = 1.5, so "1.5 KB". A missing or zero
  // size shows "0 B". A new toast resets the 2600 ms hide timer, so only the latest message is
  // shown and it gets its full time.
  return kCompanionPage;
}

}  // namespace peloryx::sharing
