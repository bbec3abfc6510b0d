// wss:// goes over TLS with the server's certificate checked against the
// trusted roots and the host name: a self-signed loopback server is refused
// until its certificate is trusted, after which the TLS handshake succeeds
// and the WebSocket upgrade is what fails (the server speaks plain HTTPS).
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "net/websocket_client.hpp"
#include "pulse_server.hpp"
#include "support/test_shell.hpp"

namespace briva::audio {
namespace {

using namespace std::chrono_literals;

std::uint16_t free_port() {
  boost::asio::io_context io;
  boost::asio::ip::tcp::acceptor acceptor(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return acceptor.local_endpoint().port();
}

net::WsConnectResult connect_to(const std::string& url) {
  boost::asio::io_context io;
  auto strand = boost::asio::make_strand(io);
  auto future = boost::asio::co_spawn(strand, net::connect_websocket(strand, url, {}, 5s), boost::asio::use_future);
  io.run();
  return future.get();
}

TEST(WebSocketTls, TheServerCertificateIsVerified) {
  testing::TempDir dir;
  const auto cert = (dir.path() / "cert.pem").string();
  const auto key = (dir.path() / "key.pem").string();
  auto made = test::run_command({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                                 "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost"});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const auto port = std::to_string(free_port());
  test::BackgroundProcess server({"openssl", "s_server", "-quiet", "-accept", "127.0.0.1:" + port, "-cert", cert, "-key", key, "-www"});
  const std::string url = "wss://localhost:" + port + "/api/stt/mic-test";
  net::WsConnectResult refused;
  ASSERT_TRUE(testing::wait_until([&] {
    refused = connect_to(url);
    return refused.failure.message.find("refused") == std::string::npos;
  }));
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.failure.message.find("certificate verify failed"), std::string::npos) << refused.failure.message;

  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  auto trusted = connect_to(url);
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_FALSE(trusted);
  EXPECT_FALSE(trusted.failure.timed_out);
  EXPECT_EQ(trusted.failure.message.find("certificate"), std::string::npos) << trusted.failure.message;
  EXPECT_FALSE(trusted.failure.message.empty());

  // The name in the certificate must be the host asked for.
  ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
  auto wrong_name = connect_to("wss://127.0.0.1:" + port + "/api/stt/mic-test");
  ::unsetenv("SSL_CERT_FILE");
  ASSERT_FALSE(wrong_name);
  EXPECT_NE(wrong_name.failure.message.find("certificate verify failed"), std::string::npos) << wrong_name.failure.message;
}

}  // namespace
}  // namespace briva::audio
