// The serving of one request and the admission of a connection, the same
// for both accept loops; only the socket calls differ (socket_calls.hpp).
#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include <boost/system/system_error.hpp>

#include "sharing/connection.hpp"
#include "sharing/connection_answers.hpp"
#include "sharing/sharing_server.hpp"
#include "sharing/socket_calls.hpp"
#include "util/report.hpp"

namespace peloryx::sharing {
namespace {

using Clock = std::chrono::steady_clock;

// The first read of a request, once its connection has bytes.
constexpr std::size_t kFirstRead = 4096;
static_assert(kFirstRead <= kStrangerBytes);

}  // namespace

Served serve_request(SharingContext& context, Connection& connection, SocketStream& stream) {
  const SharingOptions& options = context.options;
  const int fd = connection.fd;
  boost::beast::flat_buffer& buffer = connection.buffer;
  RequestParser parser;
  parser.header_limit(kHeaderLimit);
  // Each route reads only as much body as it allows itself.
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  error_code ec;
  stream.set_deadline(std::nullopt);
  // From its first byte the request is bounded in time and size until it
  // shows the session.
  uint64_t budget = kStrangerBytes;
  if (buffer.size() == 0) {
    const auto space = buffer.prepare(kFirstRead);
    const auto n = receive_now(fd, space.data(), space.size(), ec);
    if (!n) return Served::kNothing;
    if (*n == 0) return Served::kClose;
    buffer.commit(*n);
    connection.started.store(true);
    budget -= static_cast<uint64_t>(*n);
  }
  // A connection that holds the session is the phone's: from the first
  // byte of its request on, its slot stays with it, and a peer that closes
  // its sending end after asking still gets the whole answer.
  uint8_t lease = Connection::kSession;
  const bool session =
      connection.lease.compare_exchange_strong(lease, Connection::kSessionAnswering);
  if (!session && lease == Connection::kGivenUp) return Served::kClose;
  stream.set_timeout(options.io_timeout);
  stream.set_deadline(Clock::now() + options.request_timeout);
  stream.set_read_budget(budget);
  // A stop ends the wait for the rest of the head.
  stream.watch_stop(true);
  http::read_header(stream, buffer, parser, ec);
  stream.watch_stop(false);
  if (ec) {
    answer_unreadable_head(stream, fd, ec);
    return Served::kClose;
  }
  // A stopped run drops what is still arriving.
  if (!context.state->running.load() || context.server->stopped()) return Served::kClose;
  if (refuse_unsupported_coding(stream, fd, parser.get())) return Served::kClose;

  // Being answered, its slot stays with it; given up meanwhile, it ends.
  lease = Connection::kOpen;
  if (!session && !connection.lease.compare_exchange_strong(lease, Connection::kAnswering)) {
    return Served::kClose;
  }
  HttpExchange exchange(stream, buffer, parser, connection.peer);
  // Let in without a slot: its request decides whether it gets one.
  if (connection.place.load() == Connection::kWaiting &&
      !context.settle_connection(
          connection,
          presented_credentials(exchange.target(), exchange.fields(), context.session_token)
              .session)) {
    refuse_busy(stream, fd, parser.is_done());
    return Served::kClose;
  }
  // From the moment it shows the session, the connection counts as one
  // carrying it: a newcomer of its address that arrives while this answer
  // is still under way weighs it as the session it is.
  exchange.on_session([&connection] { connection.lease.store(Connection::kSessionAnswering); });
  bool handled = false;
  if (context.in_flight.fetch_add(1) >= kMaxHandlers) {
    context.in_flight.fetch_sub(1);
    Response busy = busy_answer();
    exchange.send(busy);
  } else {
    handled = true;
    // What was answered stands, and an unanswered request ends its
    // connection below; the server goes on with the next one.
    try {
      handle_sharing_request(exchange, context);
    } catch (const boost::system::system_error&) {
      // The phone went away.
    } catch (const std::bad_alloc&) {
      // Memory ran out for this request.
    } catch (...) {
      util::report_unexpected("Permintaan dari ponsel gagal dilayani", std::current_exception());
    }
    context.in_flight.fetch_sub(1);
  }
  // The guard lasts as long as the session is shown: a request without it
  // leaves the connection as takeable as any stranger's. One refused busy
  // keeps what it had.
  const bool holds_session = handled ? exchange.holds_session() : session;
  connection.lease.store(holds_session ? Connection::kSession : Connection::kOpen);
  // A stranger's answer leaves once its slot may go to a newcomer again,
  // whose arrival then cuts it short if nobody takes it.
  exchange.flush();
  if (!exchange.answered() || !exchange.keep_alive()) {
    if (exchange.answered()) exchange.linger(fd);
    return Served::kClose;
  }
  return Served::kKeptAlive;
}

std::unique_ptr<Connection> unlist_connection(SharingContext& context, Connection& connection) {
  // Under the lock: a sweep never shuts a socket closed after this and
  // handed out again by the system, and no newcomer takes the slot over
  // (and shuts the socket) once it is seen here.
  std::lock_guard lock(context.connections_mutex);
  // One given up has passed its place on already.
  switch (connection.place.exchange(Connection::kNoSlot)) {
    case Connection::kInSlot:
      context.slots.release(connection.peer);
      break;
    case Connection::kWaiting:
      context.slots.release_waiting(connection.peer);
      break;
    default:
      break;
  }
  std::unique_ptr<Connection> owned;
  auto& open = context.open_connections;
  const auto listed = std::find_if(open.begin(), open.end(),
                                   [&](const auto& each) { return each.get() == &connection; });
  if (listed != open.end()) {
    owned = std::move(*listed);
    open.erase(listed);
  }
  return owned;
}

namespace {

// Gives up a listed connection that is not being answered (its lease is
// `lease`): its place passes to whoever asked, and the shutdown wakes (or
// ends the read of) the thread that then closes it, and ends an answer it
// is stuck sending; it is still listed, so its socket is still its own.
bool give_up(Connection& connection, uint8_t lease) {
  if (!connection.lease.compare_exchange_strong(lease, Connection::kGivenUp)) return false;
  connection.place.store(Connection::kNoSlot);
  shut_both(connection.fd);
  return true;
}

// A phone's finished connections may still be counted until their threads
// see them end; their places are free before any live one's. One whose
// answer is under way keeps it, whatever its peer has closed.
void free_gone(SharingContext& context) {
  for (const auto& connection : context.open_connections) {
    const uint8_t lease = connection->lease.load();
    if (lease != Connection::kOpen && lease != Connection::kSession) continue;
    if (!peer_gone(connection->fd)) continue;
    const uint8_t place = connection->place.load();
    if (!give_up(*connection, lease)) continue;
    if (place == Connection::kInSlot) context.slots.release(connection->peer);
    if (place == Connection::kWaiting) context.slots.release_waiting(connection->peer);
  }
}

// A full waiting room peeks at most at this many sockets for a request
// that waits for a late worker, so a newcomer costs little however many
// wait.
constexpr int kMostPeeks = 4;

}  // namespace

Admission SharingContext::admit_connection(const std::string& address) {
  // Nothing here looks at every socket: a phone's finished connections are
  // freed when a waiting one's request asks for a slot (settle_connection).
  std::lock_guard lock(connections_mutex);
  return slots.admit(address, [&](LetGo which) -> std::optional<std::string> {
    if (which == LetGo::kOwnOldest) {
      for (const auto& connection : open_connections) {
        if (connection->place.load() != Connection::kWaiting || connection->peer != address) {
          continue;
        }
        if (give_up(*connection, Connection::kOpen)) return address;
      }
      return std::nullopt;
    }
    // Its first-byte limit is the time anyone has to send a head: a phone's
    // quiet preconnect or a head sent again after a loss is never cut off
    // before it. The list is in the order connections were taken.
    const auto since = Clock::now() - options.first_byte_timeout;
    int peeks = 0;
    for (const auto& connection : open_connections) {
      if (connection->taken_at > since) break;
      if (connection->place.load() != Connection::kWaiting ||
          connection->lease.load() != Connection::kOpen) {
        continue;
      }
      // Bytes no worker has read yet may be a whole request that came in
      // time: it is answered, not dropped.
      if (!connection->started.load() && (++peeks > kMostPeeks || bytes_waiting(connection->fd))) {
        continue;
      }
      if (give_up(*connection, Connection::kOpen)) return connection->peer;
    }
    return std::nullopt;
  });
}

bool SharingContext::settle_connection(Connection& connection, bool session) {
  std::lock_guard lock(connections_mutex);
  if (!slots.has_room(connection.peer)) free_gone(*this);
  std::vector<Connection*> open;
  const bool settled = slots.settle(
      connection.peer, session,
      [&] {
        // Only a connection that carries no live session may be given up.
        TakeoverChoice choice;
        const auto now = Clock::now();
        for (const auto& each : open_connections) {
          const uint8_t lease = each->lease.load();
          if (lease == Connection::kSession || lease == Connection::kSessionAnswering) {
            ++choice.sessions[each->peer];
          }
          if (lease != Connection::kOpen || each->place.load() != Connection::kInSlot) continue;
          open.push_back(each.get());
          choice.holders.push_back(
              {each->peer, each->serial,
               !each->started.load() && now - each->taken_at < options.first_byte_timeout});
        }
        return choice;
      },
      [&](std::size_t i) {
        // Bytes of a request are waiting: its thread is about to answer it.
        return !bytes_waiting(open[i]->fd) && give_up(*open[i], Connection::kOpen);
      });
  connection.place.store(settled ? Connection::kInSlot : Connection::kNoSlot);
  return settled;
}

void SharingContext::release_connection(const std::string& address, Admission admission) {
  std::lock_guard lock(connections_mutex);
  if (admission == Admission::kAdmitted) slots.release(address);
  if (admission == Admission::kWaiting) slots.release_waiting(address);
}

}  // namespace peloryx::sharing
