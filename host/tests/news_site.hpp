// A stand-in for the maker's site: an HTTPS server on 127.0.0.1 with certificates from a
// test certificate authority made for this test run. Each path answers as told; the
// server counts the requests per path and keeps the headers of the last one.
#pragma once

#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace qelvorastimba::testing {

struct SiteAnswer {
    enum class Kind {
        Whole,     // status, headers and body at once
        Silent,    // reads the request and never answers
        Trickle,   // headers at once, then one body byte every `pause`
        Flood,     // announces and sends `floodBytes` of JSON-looking text
    };
    Kind kind = Kind::Whole;
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::chrono::milliseconds pause{50};
    std::size_t floodBytes = 0;

    static SiteAnswer json(std::string body) { return {Kind::Whole, 200, std::move(body), {}, {}, 0}; }
};

class TestSite {
public:
    enum class Cert {
        Good,       // issued for 127.0.0.1 by the trusted test authority
        Untrusted,  // issued for 127.0.0.1 by an authority that nobody trusts
        WrongName,  // issued by the trusted authority, but for another host name
    };

    explicit TestSite(Cert cert = Cert::Good);
    ~TestSite();
    TestSite(const TestSite&) = delete;
    TestSite& operator=(const TestSite&) = delete;

    // "https://127.0.0.1:<port>/"
    std::string baseURL() const;
    // The trusted test authority's certificate, a PEM file.
    static std::string caFile();

    // Paths not set answer 404.
    void set(const std::string& path, SiteAnswer answer);
    int hits(const std::string& path) const;
    // Headers of the last request, names in lower case.
    std::map<std::string, std::string> lastHeaders() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace qelvorastimba::testing
