// The handling of one request whose head has come whole, the same for both
// programs: on a worker for a request that presented the session, on the
// connection loop's own thread for any other.
#include <new>
#include <string_view>

#include <boost/system/system_error.hpp>

#include "sharing/connection.hpp"
#include "sharing/connection_answers.hpp"
#include "sharing/sharing_server.hpp"
#include "util/report.hpp"

namespace peloryx::sharing {

Handled handle_request(SharingContext& context, Connection& connection, SocketStream& stream,
                       bool worker) {
  RequestParser& parser = *connection.parser;
  HttpExchange exchange(stream, connection.buffer, parser, connection.peer);
  if (worker) {
    // Until it shows the session after all (a request blocked by the
    // failed-attempt limit does not), a request keeps a stranger's limits.
    stream.set_timeout(context.options.io_timeout);
    stream.set_deadline(connection.request_deadline);
    stream.set_read_budget(connection.budget);
  } else {
    exchange.read_ahead(std::string_view(connection.body_space.data(), connection.body_read));
  }
  // A worker's request was counted when it was handed over.
  const bool counted = worker || context.in_flight.fetch_add(1) < kMaxHandlers;
  if (!counted) {
    Response busy = busy_answer();
    exchange.send(busy);
  } else {
    // What was answered stands, and an unanswered request ends its
    // connection; the server goes on with the next one.
    try {
      handle_sharing_request(exchange, context);
    } catch (const boost::system::system_error&) {
      // The phone went away.
    } catch (const std::bad_alloc&) {
      // Memory ran out for this request.
    } catch (...) {
      util::report_unexpected("Permintaan dari ponsel gagal dilayani", std::current_exception());
    }
  }
  context.in_flight.fetch_sub(1);

  Handled handled;
  handled.session = exchange.holds_session();
  if (!worker) {
    connection.answer = exchange.take_answer();
    handled.answer_waits = exchange.answered() && !connection.answer.empty();
    handled.keep_alive = exchange.answered() && exchange.keep_alive();
    handled.linger = exchange.answered() && !parser.is_done();
    return handled;
  }
  // An answer kept back (one to a request that did not show the session
  // after all) leaves now.
  exchange.flush();
  handled.keep_alive = exchange.answered() && exchange.keep_alive();
  if (exchange.answered() && !handled.keep_alive) exchange.linger(connection.fd());
  return handled;
}

}  // namespace peloryx::sharing
