// The connections of one run, on one thread of their own: Boost.Asio
// accepts them and reads every request head as its bytes arrive, each into
// the connection's own bounded buffer under a deadline, so a peer that
// says nothing, or a byte a second, costs a buffer and a timer, never a
// thread. The same code runs on epoll here and on completion ports on
// Windows.
//
// Who is let in, let go or refused is the room's rule (admission.hpp). A
// head that has come whole goes one of two ways:
// - it presents the live session: a worker answers it, reading its body and
//   writing its answer as fast as the phone takes them, and hands the
//   connection back for its next head;
// - any other is handled here, where nothing waits: a login's body (4 KiB
//   at most) is read first, the way its head was, and the answer, put
//   together whole, leaves as the peer takes it. A stranger who reads
//   nothing holds up only its own connection.
// After an answer that left part of a body unread, what the client still
// sends is read and dropped for a moment, here too, so it sees the answer
// instead of a reset connection.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <algorithm>
#include <limits>
#include <sstream>
#include <new>
#include <unordered_map>
#include <vector>

#include "sharing/connection.hpp"
#include "sharing/connection_answers.hpp"
#include "sharing/download_lookup.hpp"
#include "sharing/sharing_server.hpp"
#include "sharing/socket_calls.hpp"
#include "util/report.hpp"
#include "util/text.hpp"
#include "util/thread_pool.hpp"

namespace peloryx::sharing {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Stage = Connection::Stage;
using Ptr = std::shared_ptr<Connection>;

// A head is read this much at a time, within its request's budget.
constexpr std::size_t kHeadRead = 4096;
// What a lingering client still sends is read this much at a time.
constexpr std::size_t kLingerRead = 16 * 1024;
// After a failed accept (out of descriptors, say), the next one waits this
// long, so the open connections have time to finish.
constexpr auto kAcceptPause = std::chrono::milliseconds(50);
// Connections taken from the listen queue in one go; then the loop's other
// work has its turn before the next ones.
constexpr int kAcceptsAtOnce = 16;
// Workers kept between the phone's requests; more start as its requests
// overlap, up to the handlers' limit.
constexpr std::size_t kKeptWorkers = 2;
// How long a worker waits for the phone's next request on a connection it
// has just answered, before the connection goes back to the loop.
constexpr auto kNextHeadStay = std::chrono::milliseconds(20);
// After this many connections at once, their memory is given back once
// they have all gone.
constexpr std::size_t kManyOpen = 1024;

std::string_view view(boost::beast::string_view text) {
  return {text.data(), text.size()};
}

enum class Head { kMore, kWhole, kFailed };

// Parses what the buffer holds of the request's head.
Head parse_head(Connection& c, error_code& ec) {
  if (c.buffer.size() == 0) return Head::kMore;
  if (!c.parser) {
    c.parser.emplace();
    c.parser->header_limit(kHeaderLimit);
    // Each route reads only as much body as it allows itself.
    c.parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  }
  while (c.buffer.size() > 0) {
    const std::size_t used = c.parser->put(c.buffer.data(), ec);
    c.buffer.consume(used);
    if (ec == http::error::need_more) {
      ec = {};
      return Head::kMore;
    }
    if (ec) return Head::kFailed;
    if (c.parser->is_header_done()) return Head::kWhole;
    if (used == 0) break;
  }
  return Head::kMore;
}

// Parses what the buffer holds of a login's body into its space; true once
// nothing more is to be read: the body is whole, its space full, or it
// cannot be parsed (the login then fails on what came).
bool parse_login_body(Connection& c) {
  auto& body = c.parser->get().body();
  while (!c.parser->is_done() && c.body_read < c.body_space.size()) {
    body.data = c.body_space.data() + c.body_read;
    body.size = c.body_space.size() - c.body_read;
    error_code ec;
    const std::size_t used = c.parser->put(c.buffer.data(), ec);
    c.buffer.consume(used);
    c.body_read = c.body_space.size() - body.size;
    if (ec == http::error::need_more) return false;
    if (ec == http::error::need_buffer) return true;
    if (ec) return true;
    if (used == 0 && c.buffer.size() == 0) return false;
  }
  return true;
}

// How much the next read of a request takes: what is left of its budget,
// and of the buffer's room, at most kHeadRead.
std::size_t next_read(const Connection& c) {
  const uint64_t free = kReadBufferLimit - std::min(kReadBufferLimit, c.buffer.size());
  return static_cast<std::size_t>(std::min<uint64_t>({kHeadRead, c.budget, free}));
}

bool expects_continue(const http::fields& fields) {
  const auto it = fields.find(http::field::expect);
  return it != fields.end() &&
         util::ascii_lower(util::trim_unicode_whitespace(view(it->value()))) == "100-continue";
}

class ConnectionLoop {
 public:
  explicit ConnectionLoop(std::shared_ptr<SharingContext> context)
      : m_context(std::move(context)),
        m_run(*m_context),
        m_room(m_run.options.room ? m_run.options.room
                                  : room_for_descriptors(raise_descriptor_limit())),
        m_workers("phone", kKeptWorkers, util::ThreadPool::Growth::OnDemand, kMaxHandlers) {}

  void run() {
    const int listener = m_run.server->take_listener();
    if (listener < 0) return;
    error_code ec;
    m_acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(listener), ec);
    if (ec) {
      close_socket(listener);
      return;
    }
    // A stop may come from any thread; the loop's own thread acts on it.
    // The context outlives the run: a stop told after it is dropped.
    m_run.server->on_stop([io = m_io, this] { asio::post(*io, [this] { stop(); }); });
    // One accept is kept under way; the connections queued behind the one it
    // brings are taken with plain accepts. On completion ports an accept
    // kept under way costs a socket made in advance and several round trips
    // of its own: one per connection would leave a flood's reconnects
    // filling the listen queue ahead of the phone.
    m_acceptor.non_blocking(true, ec);
    if (ec) {
      m_acceptor.close(ec);
      return;
    }
    accept_next();
    for (;;) {
      try {
        m_io->run();
        break;
      } catch (...) {
        // A handler ran out of memory: the loop goes on with the others.
        util::report_unexpected("Koneksi ponsel gagal dilayani", std::current_exception());
      }
    }
    m_workers.shutdown();
  }

 private:
  // Waits for the next connection with an accept kept under way, then takes
  // those queued behind it.
  void accept_next() {
    if (m_stopping) return;
    m_acceptor.async_accept(m_peer, [this](error_code ec, tcp::socket socket) {
      if (m_stopping) return;
      if (take(ec, std::move(socket), m_peer)) accept_queued();
    });
  }

  // The connection an accept brought is admitted, unless the accept failed
  // or the run has stopped; false when no more are to be taken now.
  bool take(const error_code& ec, tcp::socket socket, const tcp::endpoint& peer) {
    if (ec) {
      accept_failed(ec);
      return false;
    }
    if (!m_run.state->running.load() || m_run.server->stopped()) {
      stop();
      return false;
    }
    admit(std::move(socket), peer);
    return true;
  }

  // Takes up to kAcceptsAtOnce connections waiting in the listen queue with
  // plain accepts; once it is empty, an accept waits for the next.
  void accept_queued() {
    for (int i = 0; i < kAcceptsAtOnce; ++i) {
      if (m_stopping) return;
      tcp::endpoint peer;
      error_code ec;
      tcp::socket socket = m_acceptor.accept(peer, ec);
      if (ec == asio::error::would_block || ec == asio::error::try_again) {
        accept_next();
        return;
      }
      if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) continue;
      if (!take(ec, std::move(socket), peer)) return;
    }
    // More may be waiting: they come after what the loop has queued.
    asio::post(*m_io, [this] {
      if (!m_stopping) accept_queued();
    });
  }

  void accept_failed(const error_code& ec) {
    if (!m_acceptor.is_open()) {
      stop();
    } else if (ec == asio::error::connection_aborted || ec == asio::error::connection_reset) {
      accept_next();
    } else {
      // Out of descriptors or memory: the open connections finish first.
      m_accept_pause.expires_after(kAcceptPause);
      m_accept_pause.async_wait([this](error_code) { accept_next(); });
    }
  }

  void admit(tcp::socket socket, const tcp::endpoint& remote) {
    // Without a peer address the request counts as the machine's own.
    std::string peer =
        remote.address().is_unspecified() ? "127.0.0.1" : remote.address().to_string();
    const Room::Arrival arrival = m_room.arrive(peer);
    if (arrival.let_go) let_go(*arrival.let_go);
    if (arrival.id == 0) {
      refuse(socket);
      return;
    }
    try {
      // Non-blocking mode and no delay wait for a whole head (ready_to_answer):
      // a silent stranger never needs them.
      prepare_connection(static_cast<int>(socket.native_handle()));
      auto connection =
          std::make_shared<Connection>(std::move(socket), std::move(peer), arrival.id);
      m_open.emplace(arrival.id, connection);
      m_most_open = std::max(m_most_open, m_open.size());
      await_head(connection, m_run.options.first_byte_timeout);
    } catch (const std::bad_alloc&) {
      m_room.leave(arrival.id);
      m_open.erase(arrival.id);
    }
  }

  // Answers busy without reading, on a connection the room has no place
  // for: nothing in it could be let go.
  void refuse(tcp::socket& socket) {
    const std::string text = refusal_text();
    error_code ec;
    socket.non_blocking(true, ec);
    socket.send(asio::buffer(text), 0, ec);
    socket.close(ec);
  }

  void let_go(Room::Id id) {
    const auto it = m_open.find(id);
    if (it != m_open.end()) close(Ptr(it->second));
  }

  void close(const Ptr& c) {
    if (c->stage == Stage::kClosed) return;
    c->stage = Stage::kClosed;
    m_room.leave(c->id);
    error_code ec;
    c->timer.cancel();
    c->socket.close(ec);
    m_open.erase(c->id);
    give_back_memory();
  }

  // Once a flood has left, the memory its connections held goes back to
  // the system instead of staying with the process.
  void give_back_memory() {
    if (!m_open.empty() || m_most_open < kManyOpen) return;
    m_most_open = 0;
#ifdef __GLIBC__
    ::malloc_trim(0);
#endif
  }

  // The connection ends the stage it is in at `deadline` (on_deadline).
  void arm(const Ptr& c, Clock::time_point deadline) {
    c->timer.expires_at(deadline);
    c->timer.async_wait([this, c](error_code ec) {
      // A wait cancelled, or one whose deadline moved on meanwhile.
      if (ec == asio::error::operation_aborted || c->timer.expiry() > Clock::now()) return;
      on_deadline(c);
    });
  }

  void on_deadline(const Ptr& c) {
    switch (c->stage) {
      case Stage::kHead:
      case Stage::kWriting:
      case Stage::kLingering:
        // Silent, a head not whole in time, an answer not taken: the
        // connection ends without a word.
        close(c);
        break;
      case Stage::kBody: {
        // A login body not whole in time is judged on what came.
        error_code ec;
        c->socket.cancel(ec);
        handle_here(c);
        break;
      }
      case Stage::kServing:
      case Stage::kClosed:
        break;
    }
  }

  // The connection waits for a request head, at most `wait` for its first
  // byte.
  void await_head(const Ptr& c, std::chrono::milliseconds wait) {
    c->stage = Stage::kHead;
    c->parser.reset();
    c->request_deadline.reset();
    c->budget = kStrangerBytes;
    c->body_read = 0;
    std::vector<char>().swap(c->body_space);
    // A request sent ahead behind the last one has begun already.
    if (c->buffer.size() > 0) {
      request_begins(c);
    } else {
      arm(c, Clock::now() + wait);
    }
    continue_head(c);
  }

  // From its first byte a request has its time to come whole.
  void request_begins(const Ptr& c) {
    c->request_deadline = Clock::now() + m_run.options.request_timeout;
    arm(c, *c->request_deadline);
  }

  void continue_head(const Ptr& c) {
    error_code ec;
    switch (parse_head(*c, ec)) {
      case Head::kWhole:
        head_whole(c);
        return;
      case Head::kFailed:
        answer_and_close(c, unreadable_head_answer(ec));
        return;
      case Head::kMore:
        break;
    }
    const std::size_t room = next_read(*c);
    if (room == 0) {
      answer_and_close(c, unreadable_head_answer(http::error::buffer_overflow));
      return;
    }
    read_more(
        c, room, Stage::kHead,
        [this, c] {
          if (!c->request_deadline) request_begins(c);
          continue_head(c);
        },
        // Gone between requests, or before its head came whole: nothing is
        // answered.
        [this, c] { close(c); });
  }

  // What more of the request has come, read into the connection's buffer
  // within its budget; then `more`, or `failed` when the read fails. A
  // connection that has left `stage` meanwhile is someone else's.
  template <typename More, typename Failed>
  void read_more(const Ptr& c, std::size_t room, Stage stage, More more, Failed failed) {
    auto read = [c, stage, more = std::move(more), failed = std::move(failed)](error_code ec,
                                                                               std::size_t n) {
      if (c->stage != stage) return;
      if (ec) {
        failed();
        return;
      }
      c->buffer.commit(n);
      c->budget -= std::min<uint64_t>(n, c->budget);
      more();
    };
    c->socket.async_read_some(c->buffer.prepare(room), std::move(read));
  }

  // The first time a head has come whole, the connection is readied for
  // what answers it: the reads and writes that may not wait (a worker's,
  // receive_now) need non-blocking mode, and answers leave without delay.
  void ready_to_answer(Connection& c) {
    if (c.ready) return;
    c.ready = true;
    error_code ec;
    c.socket.non_blocking(true, ec);
    c.socket.set_option(tcp::no_delay(true), ec);
  }

  void head_whole(const Ptr& c) {
    m_room.head_whole(c->id);
    ready_to_answer(*c);
    // A stopped run drops what is still arriving.
    if (m_stopping || !m_run.state->running.load() || m_run.server->stopped()) {
      close(c);
      return;
    }
    const auto& request = c->parser->get();
    if (std::string refusal = unsupported_coding_answer(request); !refusal.empty()) {
      answer_and_close(c, std::move(refusal));
      return;
    }
    const std::string_view target = view(request.target());
    if (presented_credentials(target, request, m_run.session_token).session) {
      to_worker(c);
      return;
    }
    const std::string_view path = target.substr(0, target.find('?'));
    if (is_pin_login(view(request.method_string()), path) && !c->parser->is_done()) {
      read_login_body(c);
      return;
    }
    handle_here(c);
  }

  // A stranger's login: its body, 4 KiB at most, is read the way its head
  // was, within the same deadline and budget, before it is judged.
  void read_login_body(const Ptr& c) {
    c->stage = Stage::kBody;
    c->body_space.resize(kLoginBodyLimit);
    if (!expects_continue(c->parser->get())) {
      continue_login_body(c);
      return;
    }
    static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
    asio::async_write(c->socket, asio::buffer(kContinue.data(), kContinue.size()),
                      [this, c](error_code ec, std::size_t) {
                        if (c->stage != Stage::kBody) return;
                        if (ec) {
                          close(c);
                          return;
                        }
                        continue_login_body(c);
                      });
  }

  void continue_login_body(const Ptr& c) {
    const std::size_t room = next_read(*c);
    if (parse_login_body(*c) || room == 0) {
      handle_here(c);
      return;
    }
    read_more(
        c, room, Stage::kBody, [this, c] { continue_login_body(c); },
        // Judged on what came, as a read error leaves a login.
        [this, c] { handle_here(c); });
  }

  // A request that did not present the session, handled on this thread:
  // nothing it does waits on the network.
  void handle_here(const Ptr& c) {
    c->stage = Stage::kWriting;
    SocketStream unused(c->fd(), m_run.server->stop_fd(), m_run.options.io_timeout);
    const Handled handled = handle_request(m_run, *c, unused, false);
    if (!handled.answer_waits) {
      close(c);
      return;
    }
    c->session = handled.session;
    c->keep_alive = handled.keep_alive;
    c->linger_after = handled.linger;
    write_answer(c);
  }

  // Sends the answer put together and goes on as it says.
  void write_answer(const Ptr& c) {
    c->stage = Stage::kWriting;
    arm(c, Clock::now() + m_run.options.io_timeout);
    asio::async_write(c->socket, asio::buffer(c->answer), [this, c](error_code ec, std::size_t) {
      if (c->stage != Stage::kWriting) return;
      std::string().swap(c->answer);
      if (ec || m_stopping) {
        close(c);
      } else if (c->keep_alive) {
        m_room.waits_again(c->id, c->session);
        await_head(c, m_run.options.idle_timeout);
      } else if (c->linger_after) {
        linger(c);
      } else {
        close(c);
      }
    });
  }

  // An error answer that ends the connection (nothing when there is none).
  void answer_and_close(const Ptr& c, std::string answer) {
    if (answer.empty()) {
      close(c);
      return;
    }
    c->answer = std::move(answer);
    c->keep_alive = false;
    c->linger_after = true;
    write_answer(c);
  }

  // Shuts the sending side and drops what the client still sends, for a
  // moment.
  void linger(const Ptr& c) {
    c->stage = Stage::kLingering;
    error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_send, ec);
    c->linger_until = Clock::now() + kStrangerLinger.total;
    c->lingered = 0;
    c->buffer.consume(c->buffer.size());
    drop_more(c);
  }

  void drop_more(const Ptr& c) {
    arm(c, std::min(c->linger_until, Clock::now() + kStrangerLinger.quiet));
    c->buffer.consume(c->buffer.size());
    c->socket.async_read_some(c->buffer.prepare(kLingerRead),
                              [this, c](error_code ec, std::size_t n) {
                                if (c->stage != Stage::kLingering) return;
                                c->lingered += n;
                                if (ec || c->lingered >= kStrangerLinger.most) {
                                  close(c);
                                  return;
                                }
                                drop_more(c);
                              });
  }

  // A request that presented the session goes to a worker, unless the
  // handlers' limit is reached.
  void to_worker(const Ptr& c) {
    if (m_run.in_flight.fetch_add(1) >= kMaxHandlers) {
      m_run.in_flight.fetch_sub(1);
      answer_busy(c);
      return;
    }
    c->stage = Stage::kServing;
    c->timer.cancel();
    // The run goes on until the worker has handed the connection back.
    auto work = asio::make_work_guard(*m_io);
    const auto posted = m_workers.post([this, c, work]() mutable {
      serve(c);
      work.reset();
    });
    if (posted != util::ThreadPool::Posted::Queued) {
      m_run.in_flight.fetch_sub(1);
      answer_busy(c);
    }
  }

  void answer_busy(const Ptr& c) {
    Response busy = busy_answer();
    const bool whole = c->parser->is_done();
    c->keep_alive = whole && c->parser->get().keep_alive();
    busy.version(11);
    busy.keep_alive(c->keep_alive);
    busy.prepare_payload();
    std::ostringstream out;
    out << busy;
    c->answer = std::move(out).str();
    c->linger_after = !whole;
    write_answer(c);
  }

  // On a worker: answers the request, and the phone's next ones on the
  // connection while they come at once, then hands the connection back.
  void serve(const Ptr& c) {
    for (;;) {
      Handled handled;
      try {
        SocketStream stream(c->fd(), m_run.server->stop_fd(), m_run.options.io_timeout);
        handled = handle_request(m_run, *c, stream, true);
      } catch (...) {
        util::report_unexpected("Permintaan dari ponsel gagal dilayani", std::current_exception());
      }
      give_back_connection_reader(m_run);
      c->session = handled.session;
      if (!handled.keep_alive || m_run.server->stopped()) {
        hand_back(c, Back::kClose);
        return;
      }
      error_code ec;
      const Back back = next_head_here(*c, ec);
      if (back != Back::kServeHere) {
        hand_back(c, back, ec);
        return;
      }
    }
  }

  // What becomes of a connection a worker hands back to the loop.
  enum class Back {
    kServeHere,  // not handed back: its next request presents the session
    kClose,      // ended, or gone
    kWaiting,    // waits for (the rest of) its next head
    kWhole,      // its next head is whole, for the loop to handle
    kFailed,     // its next head cannot be read
  };

  // After an answer, the worker waits a moment for the phone's next head,
  // which a client keeping the connection busy sends at once, and takes
  // only what has come: a head that trickles in goes back to the loop,
  // where waiting costs no thread. kServeHere when a whole head presents
  // the session and a handler is free for it.
  Back next_head_here(Connection& c, error_code& ec) {
    c.parser.reset();
    c.request_deadline.reset();
    c.budget = kStrangerBytes;
    c.body_read = 0;
    std::vector<char>().swap(c.body_space);
    if (c.buffer.size() == 0) {
      SocketStream stream(c.fd(), m_run.server->stop_fd(), kNextHeadStay);
      const std::size_t n = stream.read_some(c.buffer.prepare(next_read(c)), ec);
      if (ec == boost::beast::error::timeout) {
        ec = {};
        return Back::kWaiting;
      }
      if (ec) return Back::kClose;
      c.buffer.commit(n);
      c.budget -= std::min<uint64_t>(n, c.budget);
    }
    c.request_deadline = Clock::now() + m_run.options.request_timeout;
    for (;;) {
      switch (parse_head(c, ec)) {
        case Head::kWhole: {
          const auto& request = c.parser->get();
          if (!presented_credentials(view(request.target()), request, m_run.session_token)
                   .session ||
              !unsupported_coding_answer(request).empty()) {
            return Back::kWhole;
          }
          if (m_run.in_flight.fetch_add(1) >= kMaxHandlers) {
            m_run.in_flight.fetch_sub(1);
            return Back::kWhole;
          }
          return Back::kServeHere;
        }
        case Head::kFailed:
          return Back::kFailed;
        case Head::kMore:
          break;
      }
      const std::size_t room = next_read(c);
      if (room == 0) return Back::kWaiting;
      const auto n = receive_now(c.fd(), c.buffer.prepare(room).data(), room, ec);
      if (ec) return Back::kClose;
      if (!n) return Back::kWaiting;
      c.buffer.commit(*n);
      c.budget -= std::min<uint64_t>(*n, c.budget);
    }
  }

  void hand_back(const Ptr& c, Back back, error_code ec = {}) {
    asio::post(*m_io, [this, c, back, ec] {
      if (m_stopping || back == Back::kClose) {
        close(c);
        return;
      }
      m_room.waits_again(c->id, c->session);
      c->stage = Stage::kHead;
      if (!c->parser) {
        await_head(c, m_run.options.idle_timeout);
        return;
      }
      // Part of the next request came on the worker: it goes on from there,
      // within its own deadline.
      arm(c, *c->request_deadline);
      switch (back) {
        case Back::kWhole:
          head_whole(c);
          break;
        case Back::kFailed:
          answer_and_close(c, unreadable_head_answer(ec));
          break;
        default:
          continue_head(c);
          break;
      }
    });
  }

  // Takes no more connections and ends every one but those a worker
  // answers, which end once answered.
  void stop() {
    if (m_stopping) return;
    m_stopping = true;
    error_code ec;
    m_acceptor.close(ec);
    m_accept_pause.cancel();
    std::vector<Ptr> ending;
    for (const auto& [id, c] : m_open) {
      if (c->stage != Stage::kServing) ending.push_back(c);
    }
    for (const Ptr& c : ending) close(c);
  }

  std::shared_ptr<SharingContext> m_context;
  SharingContext& m_run;
  // Shared with the stop hook, which may outlive the run.
  std::shared_ptr<asio::io_context> m_io = std::make_shared<asio::io_context>(1);
  tcp::acceptor m_acceptor{*m_io};
  // The peer of the accept under way, and the pause after a failed one.
  tcp::endpoint m_peer;
  asio::steady_timer m_accept_pause{*m_io};
  Room m_room;
  std::unordered_map<Room::Id, Ptr> m_open;
  // The most connections open at once since memory was last given back.
  std::size_t m_most_open = 0;
  util::ThreadPool m_workers;
  bool m_stopping = false;
};

}  // namespace

void run_sharing_server(std::shared_ptr<SharingContext> context) {
  try {
    ConnectionLoop(std::move(context)).run();
  } catch (...) {
    util::report_unexpected("Server berbagi berhenti", std::current_exception());
  }
}

}  // namespace peloryx::sharing
