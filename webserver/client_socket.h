// client_socket.h: ClientSocket, the socket of one client connection.
#pragma once
#include <boost/asio/basic_stream_socket.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace quorvel::httpd {

// Bound to its I/O thread's own context: that executor, unlike the type-erased default, keeps
// the socket and each of its pending operations small (an idle connection holds one of each).
using ClientSocket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, boost::asio::io_context::executor_type>;

}  // namespace quorvel::httpd
