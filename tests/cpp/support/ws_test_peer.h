// A websocket peer for tests on 127.0.0.1 with an ephemeral port (plain or TLS): records the
// upgrade requests and received texts, sends texts and closes on request, on a thread of its own.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace test_peer {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

// A self-signed certificate for the address 127.0.0.1 (or any one name) with its key, as PEM.
struct TestCertificate {
  std::string cert_pem;
  std::string key_pem;

  // Makes a fresh P-256 key and a certificate signed by that key, whose subject is also its issuer
  // and whose subjectAltName is the IP entry built from `ip`. Both are written as PEM through one
  // memory BIO that is emptied after each write.
  static TestCertificate For(const std::string& ip) {
    TestCertificate out;
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Validity runs from an hour before now to 24 hours (86400 s) after, so a small clock
    // difference between the client and the peer cannot make the certificate not yet valid.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("loopback test"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate stands as both issuer and subject for the extension context, with no request
    // or CRL, as a self-signed certificate needs.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    const std::string san = "IP:" + ip;
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, NID_subject_alt_name, san.c_str());
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    X509_sign(cert, key, EVP_sha256());
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    // Drain resets the BIO, so the key PEM written next does not also hold the certificate text.
    out.cert_pem = Drain(bio);
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    out.key_pem = Drain(bio);
    BIO_free(bio);
    X509_free(cert);
    EVP_PKEY_free(key);
    return out;
  }

 private:
  // Copies all bytes in the memory BIO into a string and empties it for the next write.
  static std::string Drain(BIO* bio) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(size));
    (void)BIO_reset(bio);
    return text;
  }
};

// One upgrade request as received; a header name sent twice keeps only its last value, because
// each field is assigned into the map by name.
struct Upgrade {
  std::string target;
  std::map<std::string, std::string> headers;
};

// Every socket handler runs on m_thread, which alone touches m_last and m_waiting. The test thread
// reads m_upgrades, m_texts and m_closed under m_mutex and waits on m_changed, which the io thread
// notifies after each change.
class Peer {
 public:
  // Plain ws without a certificate, wss with one.
  explicit Peer(const TestCertificate* certificate = nullptr) : m_acceptor(m_io) {
    // A non-null m_tls selects wss in Url and a TLS stream for every accepted connection.
    if (certificate != nullptr) {
      m_tls = std::make_unique<ssl::context>(ssl::context::tls_server);
      m_tls->use_certificate_chain(net::buffer(certificate->cert_pem));
      m_tls->use_private_key(net::buffer(certificate->key_pem), ssl::context::pem);
    }
    // Port 0 lets the system choose a free port, read back after listen.
    const tcp::endpoint endpoint(net::ip::make_address("127.0.0.1"), 0);
    m_acceptor.open(endpoint.protocol());
    m_acceptor.bind(endpoint);
    m_acceptor.listen();
    m_port = m_acceptor.local_endpoint().port();
    // The accept is queued before the thread starts, so run() has pending work and does not return
    // at once.
    Accept();
    m_thread = std::thread([this] { m_io.run(); });
  }

  ~Peer() {
    // stop makes run() return even with reads still pending; join waits for the io thread before
    // any member goes.
    m_io.stop();
    m_thread.join();
  }

  std::string Url(const std::string& path = "/status") const {
    return std::string(m_tls ? "wss" : "ws") + "://127.0.0.1:" + std::to_string(m_port) + path;
  }

  // Waits up to 20 s until `done` holds; it runs under the peer's lock.
  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Returns the predicate's value at the timeout, so false means 20 s passed without `done`
    // holding.
    return m_changed.wait_for(lock, std::chrono::seconds(20), done);
  }
  bool WaitForTexts(std::size_t count) {
    // m_texts only grows and collects texts from all connections, so `count` is a running total.
    return WaitFor([&] { return m_texts.size() >= count; });
  }
  bool WaitForClosed(std::size_t count) {
    // m_closed counts every connection that ended: a failed TLS handshake, a failed upgrade, or a
    // read error such as the client's close.
    return WaitFor([&] { return m_closed >= count; });
  }

  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_texts;
  }
  std::vector<Upgrade> Upgrades() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_upgrades;
  }
  std::size_t Closed() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_closed;
  }

  // Sends texts, in order, on the newest connection. The client may see its upgrade finish before
  // the peer's accept handler has run, so work asked for before the first connection is accepted
  // waits for it instead of being dropped.
  void Send(std::vector<std::string> texts) {
    // The lambda is mutable so that each text can be moved into Write.
    OnNewest([texts = std::move(texts)](Connection& connection) mutable {
      for (auto& text : texts) connection.Write(std::move(text));
    });
  }
  void Send(const std::string& text) { Send(std::vector<std::string>{text}); }
  // Closes the newest connection with a websocket close.
  void Close() {
    OnNewest([](Connection& connection) { connection.Close(); });
  }

 private:
  class Connection;
  using PlainStream = websocket::stream<beast::tcp_stream>;
  using TlsStream = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

  class Connection : public std::enable_shared_from_this<Connection> {
   public:
    Connection(Peer& peer, tcp::socket socket) : m_peer(peer) {
      if (peer.m_tls) {
        m_tls_ws = std::make_unique<TlsStream>(std::move(socket), *peer.m_tls);
      } else {
        m_plain_ws = std::make_unique<PlainStream>(std::move(socket));
      }
    }
    void Start() {
      if (m_tls_ws) {
        // With TLS the handshake runs on the ssl layer first; only then is the HTTP upgrade read.
        m_tls_ws->next_layer().async_handshake(
            ssl::stream_base::server, [self = shared_from_this()](beast::error_code ec) {
              if (ec) return self->Ended();
              self->ReadRequest(*self->m_tls_ws);
            });
      } else {
        ReadRequest(*m_plain_ws);
      }
    }
    void Write(std::string text) {
      // Only one async_write may be pending on a websocket stream, so a write starts here only
      // when the outbox was empty; otherwise the completion of the write in progress starts the
      // next one.
      m_outbox.push_back(std::move(text));
      if (m_outbox.size() == 1) WriteNext();
    }
    void Close() {
      // The handler keeps the connection alive until the close completes.
      auto done = [self = shared_from_this()](beast::error_code) {};
      if (m_tls_ws) {
        m_tls_ws->async_close(websocket::close_code::normal, done);
      } else {
        m_plain_ws->async_close(websocket::close_code::normal, done);
      }
    }

   private:
    template <typename Stream>
    void ReadRequest(Stream& ws) {
      // The upgrade is read as plain HTTP on the layer below the websocket, so it can be recorded
      // before the handshake. Capturing `ws` by reference holds because `self` owns the stream.
      http::async_read(ws.next_layer(), m_buffer, m_request,
                       [self = shared_from_this(), &ws](beast::error_code ec, std::size_t) {
                         if (ec) return self->Ended();
                         Upgrade upgrade;
                         upgrade.target = std::string(self->m_request.target());
                         for (const auto& field : self->m_request) {
                           upgrade.headers[std::string(field.name_string())] =
                               std::string(field.value());
                         }
                         {
                           std::lock_guard<std::mutex> lock(self->m_peer.m_mutex);
                           self->m_peer.m_upgrades.push_back(upgrade);
                         }
                         // The handshake is answered from the request already read, not read
                         // again.
                         ws.async_accept(self->m_request, [self, &ws](beast::error_code ec2) {
                           if (ec2) return self->Ended();
                           // Runs on the io thread inside this handler, so Accepted may touch
                           // m_last and m_waiting.
                           self->m_peer.Accepted(self);
                           self->Read(ws);
                         });
                       });
    }
    template <typename Stream>
    void Read(Stream& ws) {
      // Reads messages in a loop; each message is copied to m_texts and the buffer is emptied
      // before the next read.
      ws.async_read(m_buffer, [self = shared_from_this(), &ws](beast::error_code ec, std::size_t) {
        if (ec) return self->Ended();
        {
          std::lock_guard<std::mutex> lock(self->m_peer.m_mutex);
          self->m_peer.m_texts.push_back(beast::buffers_to_string(self->m_buffer.data()));
        }
        self->m_peer.m_changed.notify_all();
        self->m_buffer.consume(self->m_buffer.size());
        self->Read(ws);
      });
    }
    void WriteNext() {
      auto next = [self = shared_from_this()](beast::error_code ec, std::size_t) {
        if (ec) return;
        // The front string is popped only after its write completes, because the buffer being sent
        // points into it; push_back on a deque leaves the other elements where they are.
        self->m_outbox.pop_front();
        if (!self->m_outbox.empty()) self->WriteNext();
      };
      if (m_tls_ws) {
        // Every message this peer writes is sent as a text frame.
        m_tls_ws->text(true);
        m_tls_ws->async_write(net::buffer(m_outbox.front()), next);
      } else {
        m_plain_ws->text(true);
        m_plain_ws->async_write(net::buffer(m_outbox.front()), next);
      }
    }
    void Ended() {
      {
        std::lock_guard<std::mutex> lock(m_peer.m_mutex);
        ++m_peer.m_closed;
      }
      m_peer.m_changed.notify_all();
    }

    Peer& m_peer;
    std::unique_ptr<PlainStream> m_plain_ws;
    std::unique_ptr<TlsStream> m_tls_ws;
    beast::flat_buffer m_buffer;
    http::request<http::string_body> m_request;
    std::deque<std::string> m_outbox;
  };

  // Runs `action` on the io thread on the newest accepted connection, or on the first one to be
  // accepted when there is none yet.
  void OnNewest(std::function<void(Connection&)> action) {
    // Posted, because m_last and m_waiting may only be touched on the io thread.
    net::post(m_io, [this, action = std::move(action)]() mutable {
      if (m_last) {
        action(*m_last);
      } else {
        m_waiting.push_back(std::move(action));
      }
    });
  }
  void Accepted(const std::shared_ptr<Connection>& connection) {
    m_last = connection;
    // An older connection goes on reading after a newer one is accepted, but later Send and Close
    // calls reach only the newest. The queued actions run once, in the order they were asked for.
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto& action : waiting) action(*connection);
  }

  // Accepting is re-armed after each connection; an accept error, as when the io context stops,
  // ends the loop.
  void Accept() {
    m_acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (ec) return;
      std::make_shared<Connection>(*this, std::move(socket))->Start();
      Accept();
    });
  }

  // m_io is declared before m_acceptor because the acceptor is built on it.
  net::io_context m_io;
  std::unique_ptr<ssl::context> m_tls;
  tcp::acceptor m_acceptor;
  unsigned short m_port = 0;
  std::shared_ptr<Connection> m_last;  // io thread only
  std::vector<std::function<void(Connection&)>> m_waiting;  // io thread only
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Upgrade> m_upgrades;
  std::vector<std::string> m_texts;
  std::size_t m_closed = 0;
  std::thread m_thread;
};

}  // namespace test_peer
