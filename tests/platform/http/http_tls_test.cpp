// Tests of the server's TLS listener and client allow-list over real loopback
// connections and real OpenSSL: requests through TLS beside the plain port,
// handshakes that must fail (old protocols, plain text, a stall) without
// reaching the events, a certificate reload, the files that must stop a
// load, and addresses that are not allowed.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <fstream>
#include <string>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/http.hpp>

#include "platform/http/http_server.h"
#include "platform/http/http_test_client.h"
#include "platform/http/http_test_log.h"
#include "platform/http/tls_context.h"
#include "test_files.h"
#include "test_program.h"
#include "tls_test_files.h"

namespace vesk95 {
namespace {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = asio::ip::tcp;
using testing::HttpReply;
using testing::HttpTestClient;
using namespace std::chrono_literals;

// Answers every request with its method, target and body.
class TlsEchoLink : public TRtcAbsDataServerLink {
public:
  // Accepts every request and returns true, so each one goes on to DataReceived; this link turns
  // no request away, whatever its method or target.
  bool CheckRequest(TRtcConnection& Sender) override {
    Sender.Accept();
    return true;
  }
  void DataReceived(TRtcConnection& Sender) override {
    // The reply joins the method, the target and the whole body with single spaces: POST /a with
    // body 1 gives "POST /a 1", and an empty body leaves a trailing space, as in "POST /new ".
    Sender.WriteEx(Sender.Request().Method() + " " + Sender.Request().URI() + " " + Sender.ReadEx());
    Sender.Write();
  }
};

// A blocking TLS client.
class TlsClient {
public:
  // maxVersion: the newest protocol the client offers (0: any).
  explicit TlsClient(const std::string& port, int maxVersion = 0) : FContext(ssl::context::tls_client) {
    // Only when a maximum is given is the range pinned from TLS 1.0 up to it, with security level
    // 0, so that the client's own OpenSSL settings do not stop it offering the old protocol and
    // any refusal comes from the server.
    if (maxVersion != 0) {
      SSL_CTX_set_min_proto_version(FContext.native_handle(), TLS1_VERSION);
      SSL_CTX_set_max_proto_version(FContext.native_handle(), maxVersion);
      SSL_CTX_set_security_level(FContext.native_handle(), 0);
    }
    // No certificate check, so the handshake does not depend on a trusted chain for the suite's
    // own certificates; PeerName reads the served name instead.
    FContext.set_verify_mode(ssl::verify_none);
    // Made after its settings: a stream takes them when it is made.
    FStream.emplace(FIoc, FContext);
    // Only the TCP connection to the loopback address is made here; the TLS handshake waits for
    // Handshake(). std::stoi throws on a port text that is not a number.
    FStream->next_layer().connect({asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))});
  }

  // Reports a failed handshake as false instead of throwing, so tests can expect failure with
  // EXPECT_FALSE.
  bool Handshake() {
    boost::system::error_code ec;
    FStream->handshake(ssl::stream_base::client, ec);
    return !ec;
  }
  // The common name of the server's certificate.
  std::string PeerName() {
    // SSL_get1_peer_certificate takes a reference, which X509_free drops below; with no
    // certificate yet, such as before a handshake, the name is empty.
    X509* cert = SSL_get1_peer_certificate(FStream->native_handle());
    if (!cert) return {};
    char name[256] = {};
    // At most 255 characters and a terminator fit in name; a longer common name comes back cut.
    X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, name, sizeof name);
    X509_free(cert);
    return name;
  }
  void Send(const std::string& bytes) { asio::write(*FStream, asio::buffer(bytes)); }
  // Reads one whole response; FBuffer keeps any bytes read past its end, so the next pipelined
  // response is parsed by the next call. Any read or parse error, the server closing included,
  // gives closed with no status or body.
  HttpReply Read() {
    namespace http = boost::beast::http;
    HttpReply reply;
    http::response_parser<http::string_body> parser;
    // Lifted so that no body size makes the read fail by itself.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    boost::system::error_code ec;
    http::read(*FStream, FBuffer, parser, ec);
    if (ec) {
      reply.closed = true;
      return reply;
    }
    reply.status = parser.get().result_int();
    reply.body = parser.get().body();
    return reply;
  }
  // Always a POST with no extra headers, and the reply is read before returning, so one call is
  // one round trip on the connection.
  HttpReply Request(const std::string& target, const std::string& body = {}) {
    Send(HttpTestClient::RequestText("POST", target, body, {}));
    return Read();
  }

private:
  // FIoc and FContext come before FStream, so they are built before the stream that takes them and
  // destroyed after it.
  asio::io_context FIoc;
  ssl::context FContext;
  std::optional<ssl::stream<tcp::socket>> FStream;
  boost::beast::flat_buffer FBuffer;
};

class HttpTlsTest : public ::testing::Test {
protected:
  // The two certificates are made once for the whole suite, with the common names first and
  // second, so PeerName can tell which one served a handshake.
  static void SetUpTestSuite() {
    Folder = new testing::TempFolder("vesk95-tls");
    First = testing::MakeTestCertificate(Folder->Path(), "first");
    Second = testing::MakeTestCertificate(Folder->Path(), "second");
  }
  static void TearDownTestSuite() {
    delete Folder;
    Folder = nullptr;
  }

  // Port 0 on both listeners lets the system pick free ports, read back in Listen; every test
  // starts on the first certificate.
  void SetUp() override {
    FServer.setServerAddr("127.0.0.1");
    FServer.setServerPort("0");
    FServer.setTlsPort("0");
    FServer.setTlsContext(TRtcTlsContext::Load(First.cert, First.key));
    FServer.AddLink(&FLink);
    // Counts client connects; the tests expect it to rise only for connections that get past the
    // TLS handshake and the allow-list.
    FServer.OnClientConnect = [this](TRtcConnection&) { ++FConnects; };
  }
  // Left to each test, so that settings such as limits and the temporary log are in place before
  // the server listens.
  void Listen() {
    ASSERT_TRUE(FServer.Listen());
    FPlainPort = FServer.LocalPort();
    FTlsPort = FServer.TlsLocalPort();
  }

  static inline testing::TempFolder* Folder = nullptr;
  static inline testing::TestCertificate First, Second;
  TlsEchoLink FLink;
  std::atomic<int> FConnects{0};
  std::string FPlainPort, FTlsPort;
  // Destroyed before FLink and FConnects, which its link and connect callback use.
  TRtcHttpServer FServer;  // last: it goes first
};

// One plain request, then one TLS connection that carries a single request, a 200000-byte body
// crossing many TLS records, and two pipelined requests; so one handshake is counted and two
// connects, the plain one and the TLS one.
TEST_F(HttpTlsTest, ServesTheSameLinksOnBothPortsWithKeepAliveAndPipelining) {
  Listen();
  HttpTestClient plain(static_cast<unsigned short>(std::stoi(FPlainPort)));
  EXPECT_EQ(plain.Request("POST", "/p", "x").body, "POST /p x");

  TlsClient tls(FTlsPort);
  ASSERT_TRUE(tls.Handshake());
  EXPECT_EQ(tls.Request("/a", "1").body, "POST /a 1");
  // A body of many records, then two requests in one write: the second is
  // decrypted with the first and must still be answered.
  const std::string large(200000, 'z');
  EXPECT_TRUE(tls.Request("/big", large).body == "POST /big " + large);
  tls.Send(HttpTestClient::RequestText("POST", "/b", "2", {}) + HttpTestClient::RequestText("POST", "/c", "3", {}));
  EXPECT_EQ(tls.Read().body, "POST /b 2");
  EXPECT_EQ(tls.Read().body, "POST /c 3");
  EXPECT_EQ(FServer.TlsHandshakes(), 1u);
  EXPECT_EQ(FServer.TlsHandshakeFailures(), 0u);
  // Connect events can come on server threads, so the count is waited for instead of read at once.
  EXPECT_TRUE(testing::WaitFor([&] { return FConnects == 2; }));
}

TEST_F(HttpTlsTest, FailedAndStalledHandshakesCloseWithoutEventsAndAreLoggedOncePerAddress) {
  testing::TempLog log;
  TRtcConnectionLimits limits = FServer.ConnectionLimits();
  // With 300 ms the silent client is closed by the server well inside the 5 s bound checked below.
  limits.HeaderTime = 300ms;
  FServer.setConnectionLimits(limits);
  Listen();
  const unsigned short tlsPort = static_cast<unsigned short>(std::stoi(FTlsPort));
  {
    // The newest protocol this client offers is TLS 1.1, which the server must refuse.
    TlsClient old(FTlsPort, TLS1_1_VERSION);
    EXPECT_FALSE(old.Handshake());
  }
  {
    HttpTestClient plain(tlsPort);
    plain.Send(HttpTestClient::RequestText("GET", "/", {}, {}));
    EXPECT_TRUE(plain.Read().closed);
  }
  {
    HttpTestClient garbage(tlsPort);
    garbage.Send(std::string(64, '\x16'));
    EXPECT_TRUE(garbage.Read().closed);
  }
  {
    HttpTestClient silent(tlsPort);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(silent.ClosedWithoutReply());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  // Failures are counted as the server notices them, possibly after the clients are gone, so all
  // four are waited for.
  EXPECT_TRUE(testing::WaitFor([&] { return FServer.TlsHandshakeFailures() == 4; }));
  EXPECT_EQ(FServer.TlsHandshakes(), 0u);
  EXPECT_EQ(FConnects, 0);
  EXPECT_TRUE(log.Has("HTTP connection from 127.0.0.1 closed: TLS handshake failed"));
  // Counts every closed line for the address whatever its reason, so a line per failure would show
  // here as 4.
  EXPECT_EQ(log.Count("HTTP connection from 127.0.0.1 closed:"), 1u);
  // The plain port is not disturbed.
  HttpTestClient plain(static_cast<unsigned short>(std::stoi(FPlainPort)));
  EXPECT_EQ(plain.Request("POST", "/p", "x").status, 200);
}

// A context set while a connection is open serves only later handshakes: the connection made
// before keeps the first certificate and is still answered after the switch.
TEST_F(HttpTlsTest, NewCertificateServesTheNextHandshakeWhileAnOpenConnectionGoesOn) {
  Listen();
  TlsClient before(FTlsPort);
  ASSERT_TRUE(before.Handshake());
  EXPECT_EQ(before.PeerName(), "first");
  FServer.setTlsContext(TRtcTlsContext::Load(Second.cert, Second.key));
  TlsClient after(FTlsPort);
  ASSERT_TRUE(after.Handshake());
  EXPECT_EQ(after.PeerName(), "second");
  EXPECT_EQ(after.Request("/new").body, "POST /new ");
  // Asked after the new connection, so the old one is shown working on the context it shook hands
  // with.
  EXPECT_EQ(before.Request("/old").body, "POST /old ");
}

// Each case must throw ELoadError naming the file at fault, with text saying why; a load that
// succeeds is itself a failure.
TEST_F(HttpTlsTest, LoadRefusesUnusableFilesNamingTheFileAtFault) {
  const auto dir = Folder->Path();
  const std::string open = (dir / "open.key").string();
  // A copy of a good key, made readable by group and others, so that it is refused for its mode
  // and not for its content.
  std::filesystem::copy_file(First.key, open, std::filesystem::copy_options::overwrite_existing);
  ::chmod(open.c_str(), 0644);
  // A certificate file that exists and can be read but holds no PEM certificate.
  const std::string notPem = (dir / "text.crt").string();
  { std::ofstream(notPem) << "not a certificate\n"; }
  using F = TRtcTlsContext::TFile;
  const struct {
    std::string cert, key;
    F file;
    std::string text;
  } cases[] = {
      {(dir / "none.crt").string(), First.key, F::Certificate, "cannot be read"},
      {First.cert, (dir / "none.key").string(), F::Key, "cannot be read"},
      {First.cert, open, F::Key, "may be read by group or others (mode 0644)"},
      {notPem, First.key, F::Certificate, "holds no usable certificate"},
      {First.cert, Second.key, F::Key, "is not the key of the certificate"},
  };
  // The five cases share one loop, so SCOPED_TRACE puts the pair of paths into any failure
  // message.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cert + " " + c.key);
    try {
      TRtcTlsContext::Load(c.cert, c.key);
      ADD_FAILURE() << "loaded";
    } catch (const TRtcTlsContext::ELoadError& e) {
      EXPECT_EQ(e.File(), c.file);
      EXPECT_NE(std::string(e.what()).find(c.text), std::string::npos) << e.what();
    }
  }
}

TEST(AddressRangeTest, ParsesAndMatchesAddressesAndRanges) {
  const struct {
    const char* range;
    const char* address;
    bool in;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},       {"127.0.0.1", "127.0.0.2", false},
      {" 10.0.0.0/8", "10.255.1.2", true},    {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.128/25", "192.168.1.200", true}, {"192.168.1.128/25", "192.168.1.127", false},
      {"0.0.0.0/0", "8.8.8.8", true},         {"0.0.0.0/0", "::1", false},
      {"::1", "::1", true},                   {"::1/128", "::2", false},
      {"fd00::/8", "fd12::5", true},          {"fd00::/8", "fe80::1", false},
      {"127.0.0.0/8", "::ffff:127.0.0.9", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.range) + " " + c.address);
    const auto range = TRtcAddressRange::Parse(c.range);
    const auto address = ParseAddressBytes(c.address);
    // A case that fails to parse stops the test here instead of reaching Contains with nothing.
    ASSERT_TRUE(range && address);
    EXPECT_EQ(range->Contains(*address), c.in);
  }
  // Refused: empty text, a prefix longer than the address (33 for IPv4, 129 for IPv6), a missing
  // or non-numeric prefix, a host name and an address of three parts.
  for (const char* bad : {"", "10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "example.org", "1.2.3"})
    EXPECT_FALSE(TRtcAddressRange::Parse(bad)) << bad;
}

TEST_F(HttpTlsTest, AddressesOutsideTheAllowListAreClosedBeforeAnyRead) {
  testing::TempLog log;
  FServer.setServerAddr("::");
  FServer.setAllowedAddresses({*TRtcAddressRange::Parse("127.0.0.1"), *TRtcAddressRange::Parse("::1/128")});
  // Where the machine has no IPv6, listening on :: fails and the test is skipped instead of
  // failed.
  if (!FServer.Listen()) GTEST_SKIP() << "no IPv6 on this machine";
  const auto plainPort = static_cast<unsigned short>(std::stoi(FServer.LocalPort()));
  const auto tlsPort = static_cast<unsigned short>(std::stoi(FServer.TlsLocalPort()));
  for (const unsigned short port : {plainPort, tlsPort}) {
    HttpTestClient refused(port, "127.0.0.2");
    EXPECT_TRUE(refused.ClosedWithoutReply());
  }
  EXPECT_EQ(FServer.RefusedConnections(), 2u);
  EXPECT_EQ(FServer.TlsHandshakeFailures(), 0u);  // refused before the handshake
  HttpTestClient allowed(plainPort);
  EXPECT_EQ(allowed.Request("POST", "/v4", "").status, 200);
  {
    asio::io_context io;
    tcp::socket v6(io);
    // A raw IPv6 socket to the same plain port; only the first 12 bytes, the start of the status
    // line, are read.
    v6.connect({asio::ip::make_address_v6("::1"), plainPort});
    asio::write(v6, asio::buffer(HttpTestClient::RequestText("POST", "/v6", "", {})));
    char reply[12] = {};
    asio::read(v6, asio::buffer(reply));
    EXPECT_EQ(std::string(reply, 12), "HTTP/1.1 200");
  }
  EXPECT_EQ(FServer.RefusedConnections(), 2u);
  // Two connects, the IPv4 and the IPv6 one; the refused connections raised neither the event nor
  // the handshake failures.
  EXPECT_EQ(FConnects, 2);
  EXPECT_TRUE(log.Has("HTTP connection from 127.0.0.2 refused: not among the allowed addresses"));
  // Two refusals from the same address leave one log line.
  EXPECT_EQ(log.Count("127.0.0.2 refused"), 1u);
}

}  // namespace
}  // namespace vesk95
