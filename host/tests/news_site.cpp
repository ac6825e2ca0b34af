// The test site server. Kept in one file: it is the only test code that pulls in Beast's
// TLS layer, which is slow to compile.
#include "news_site.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "support/support.hpp"

namespace qelvorastimba::testing {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;

// A folder of certificates made with the openssl tool as a test run first needs them:
// the trusted authority "ca", an untrusted one "rogue", and three server certificates.
struct CertFolder {
    qvtest::TempDir temp{"qv-news-certs"};
    // Members are initialised in declaration order, so `temp` has to stay above `dir`, which takes
    // its path.
    fs::path dir = temp.path();
    std::mutex lock;
    std::set<std::string> made;

    // The PEM file of `name` ("ca", "good", "untrusted" or "wrongname"), made on first use.
    std::string pem(const std::string& name) {
        // Held through the whole openssl run, so that two threads asking for one certificate do
        // not write the same files. The lock is taken here and not in make(), because make() calls
        // itself and std::mutex is not recursive.
        std::lock_guard guard(lock);
        make(name);
        return file(name + ".pem");
    }

    // Only builds the path. A key file such as "good.key" exists once pem("good") has returned.
    std::string file(const std::string& name) const { return (dir / name).string(); }

    // Call with `lock` held. A server certificate makes its authority first: "untrusted" leads to
    // make("rogue"), then gets signed with rogue.key. The name is recorded last, so a run that
    // throws is tried again on the next call.
    void make(const std::string& name) {
        if (made.count(name)) return;
        if (name == "ca" || name == "rogue") {
            makeAuthority(name);
        } else {
            std::string authority = name == "untrusted" ? "rogue" : "ca";
            make(authority);
            makeServer(name, authority, name == "wrongname" ? "DNS:wrong.example" : "IP:127.0.0.1");
        }
        made.insert(name);
    }

    // Runs the command by shell inside the folder, which lets the commands use bare file names.
    // Output is discarded, so the exception carries the command itself.
    void run(const std::string& command) const {
        std::string line = "cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1";
        if (std::system(line.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
    }

    // Makes a self-signed certificate. -nodes leaves the key without a passphrase, since a prompt
    // would hang the run. CA:TRUE and keyCertSign let verifying clients accept it as an issuer.
    void makeAuthority(const std::string& name) const {
        run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2"
            " -keyout " +
            name + ".key -out " + name + ".pem -subj '/CN=" + name +
            " test authority'"
            " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    }

    // Needs the authority's .pem and .key in the folder already. Works in three steps: the
    // extension file, then a key with a signing request, then the signed certificate. The
    // temporary stream closes at the end of its statement, so the .ext file is complete before
    // openssl reads it.
    void makeServer(const std::string& name, const std::string& authority, const std::string& altName) const {
        std::ofstream(dir / (name + ".ext")) << "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                                                "extendedKeyUsage=serverAuth\nsubjectAltName="
                                             << altName << "\n";
        run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " +
            name + ".csr -subj '/CN=" + name + "'");
        run("openssl x509 -req -in " + name + ".csr -CA " + authority + ".pem -CAkey " + authority +
            ".key -CAcreateserial -days 2 -out " + name + ".pem -extfile " + name + ".ext");
    }
};

// The local static is built on the first call and shared by the sites of this process, so each
// certificate is generated once per run however many sites are made.
CertFolder& certs() {
    static CertFolder folder;
    return folder;
}

std::string reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
    }
}

}  // namespace

// `io` is never run: accept, handshake, read and write are blocking calls, made on one accepting
// thread and one thread per connection. `lock` guards the members from `stopping` down to
// `connections`; `context` and `port` are set before the accepting thread starts.
struct TestSite::State {
    asio::io_context io;
    ssl::context context{ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    unsigned short port = 0;

    mutable std::mutex lock;
    std::condition_variable stopSignal;
    bool stopping = false;
    std::map<std::string, SiteAnswer> answers;
    std::map<std::string, int> hitCount;
    std::map<std::string, std::string> headers;
    // Descriptors of the connections being served, kept so that the destructor can shut them down
    // and so end calls blocked on them in other threads.
    std::set<int> openSockets;
    std::vector<std::thread> connections;
    std::thread acceptor_thread;

    bool stopped() {
        std::lock_guard guard(lock);
        return stopping;
    }

    // Waits `pause`, or less when the server stops; false when it stops.
    bool wait(std::chrono::milliseconds pause) {
        // The predicate is checked before sleeping and after each wakeup, so a server already
        // stopping gives false at once and a spurious wakeup does not shorten the pause.
        std::unique_lock guard(lock);
        return !stopSignal.wait_for(guard, pause, [&] { return stopping; });
    }

    void acceptLoop() {
        while (true) {
            tcp::socket socket(io);
            boost::system::error_code ec;
            acceptor.accept(socket, ec);
            // One lock covers the `stopping` check and the registration. Either the destructor
            // finds the descriptor in `openSockets`, or this loop sees `stopping` and drops the
            // connection, so none is left running unnoticed. Finished threads stay in
            // `connections` until the destructor joins them.
            std::lock_guard guard(lock);
            if (stopping) return;
            if (ec) continue;
            openSockets.insert(socket.native_handle());
            connections.emplace_back([this, s = std::move(socket)]() mutable { serve(std::move(s)); });
        }
    }

    void serve(tcp::socket socket) {
        // Read before the move, after which `socket` no longer holds the descriptor.
        int fd = socket.native_handle();
        ssl::stream<tcp::socket> stream(std::move(socket), context);
        try {
            stream.handshake(ssl::stream_base::server);
            beast::flat_buffer buffer;
            http::request<http::string_body> request;
            http::read(stream, buffer, request);

            SiteAnswer answer;
            answer.status = 404;
            answer.body = "not here";
            {
                // The answer is copied out and the lock released before respond(), whose wait()
                // takes the same mutex. The hit is counted before anything is sent, so a client
                // that has its answer finds it in hits(). The path includes the query: "/a?b=1"
                // and "/a" count separately.
                std::lock_guard guard(lock);
                std::string path(request.target());
                ++hitCount[path];
                headers.clear();
                for (const auto& field : request) {
                    std::string name(field.name_string());
                    // std::tolower is undefined for negative values, hence the cast through
                    // unsigned char.
                    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                    headers[name] = std::string(field.value());
                }
                if (auto it = answers.find(path); it != answers.end()) answer = it->second;
            }
            respond(stream, answer);
            boost::system::error_code ec;
            stream.lowest_layer().shutdown(tcp::socket::shutdown_send, ec);
        } catch (const std::exception&) {
            // The client went away or refused our certificate; either is a test's business.
        }
        std::lock_guard guard(lock);
        openSockets.erase(fd);  // before the stream closes it, so the number is not reused
    }

    void respond(ssl::stream<tcp::socket>& stream, const SiteAnswer& answer) {
        // A flood announces `floodBytes`, the other kinds the body's size. A trickle that is cut
        // short therefore delivers less than it promised.
        std::size_t length = answer.kind == SiteAnswer::Kind::Flood ? answer.floodBytes : answer.body.size();
        std::string head = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
        head += "Content-Type: application/json\r\nConnection: close\r\n";
        head += "Content-Length: " + std::to_string(length) + "\r\n";
        for (const auto& [name, value] : answer.headers) head += name + ": " + value + "\r\n";
        head += "\r\n";

        switch (answer.kind) {
        case SiteAnswer::Kind::Whole: asio::write(stream, asio::buffer(head + answer.body)); return;
        // Not even the status line is sent. The hour ends early when the destructor signals.
        case SiteAnswer::Kind::Silent: wait(std::chrono::hours(1)); return;
        case SiteAnswer::Kind::Trickle:
            asio::write(stream, asio::buffer(head));
            for (char c : answer.body) {
                // The pause comes before each byte: a body of 5 bytes at 50 ms takes at least 250
                // ms.
                if (!wait(answer.pause)) return;
                asio::write(stream, asio::buffer(&c, 1));
            }
            return;
        case SiteAnswer::Kind::Flood: {
            asio::write(stream, asio::buffer(head));
            // An array that never closes within the limit.
            std::string block(65536, ' ');
            block[0] = '[';
            // Fills indexes 1 to 65534 with "1," pairs and leaves the last one a space. With the
            // '[' turned into a space after the first block, the blocks join as "[1,1, ... 1,
            // 1,1," and still read as one unfinished array.
            for (std::size_t i = 1; i + 2 < block.size(); i += 2) {
                block[i] = '1';
                block[i + 1] = ',';
            }
            std::size_t sent = 0;
            while (sent < length && !stopped()) {
                // The last block is cut to fit: for 100000 bytes, 65536 and then 34464.
                std::size_t n = std::min(block.size(), length - sent);
                asio::write(stream, asio::buffer(block.data(), n));
                sent += n;
                block[0] = ' ';
            }
            return;
        }
        }
    }
};

TestSite::TestSite(Cert cert) : state_(std::make_unique<State>()) {
    auto& folder = certs();
    std::string name = cert == Cert::Good ? "good" : cert == Cert::Untrusted ? "untrusted" : "wrongname";
    // pem() must come first, as it also creates the key file that the next line loads.
    state_->context.use_certificate_chain_file(folder.pem(name));
    state_->context.use_private_key_file(folder.file(name + ".key"), ssl::context::pem);

    // Port 0 lets the system pick a free one, so several sites can run side by side. The number is
    // known only after bind().
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state_->acceptor.open(endpoint.protocol());
    state_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    state_->acceptor.bind(endpoint);
    state_->acceptor.listen();
    state_->port = state_->acceptor.local_endpoint().port();
    state_->acceptor_thread = std::thread([s = state_.get()] { s->acceptLoop(); });
}

TestSite::~TestSite() {
    {
        std::lock_guard guard(state_->lock);
        state_->stopping = true;
        // Shuts down without closing: the blocked thread gets an error, while its stream still
        // owns the descriptor and closes it itself.
        for (int fd : state_->openSockets) ::shutdown(fd, SHUT_RDWR);
    }
    state_->stopSignal.notify_all();
    // Wake the blocking accept with one last connection.
    try {
        asio::io_context io;
        tcp::socket poke(io);
        poke.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), state_->port));
    } catch (const std::exception&) {
    }
    // Joined first, because afterwards nothing adds to `connections`. Those threads are then
    // joined without the lock, which each needs once more to remove its descriptor.
    state_->acceptor_thread.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard guard(state_->lock);
        connections.swap(state_->connections);
    }
    for (auto& t : connections) t.join();
}

std::string TestSite::baseURL() const { return "https://127.0.0.1:" + std::to_string(state_->port) + "/"; }

std::string TestSite::caFile() { return certs().pem("ca"); }

void TestSite::set(const std::string& path, SiteAnswer answer) {
    std::lock_guard guard(state_->lock);
    state_->answers[path] = std::move(answer);
}

int TestSite::hits(const std::string& path) const {
    std::lock_guard guard(state_->lock);
    // Uses find(), since operator[] would add an entry and is not available on a const map.
    auto it = state_->hitCount.find(path);
    return it == state_->hitCount.end() ? 0 : it->second;
}

std::map<std::string, std::string> TestSite::lastHeaders() const {
    std::lock_guard guard(state_->lock);
    return state_->headers;
}

}  // namespace qelvorastimba::testing
