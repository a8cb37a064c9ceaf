// The options of ktl serve, their defaults and what makes them safe to run with.
#ifndef TOOLS_SERVE_SERVE_OPTIONS_H_
#define TOOLS_SERVE_SERVE_OPTIONS_H_

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace ktl {
namespace serve {

struct ServeOptions {
  std::vector<std::pair<std::string, std::string>> sets;  // NAME, FOLDER, in the order given
  std::string listen = "127.0.0.1:8080";
  std::string host;  // from listen
  int port = 0;
  std::string keyFile;
  std::string tokenFile;
  std::string tlsCert;
  std::string tlsKey;
  std::string plugin;
  std::string accessLog = "-";          // "-": standard error
  std::size_t workers = 0;              // grouping threads in each set's worker; 0: chosen
  std::size_t httpThreads = 64;         // each open connection holds one, idle ones too
  std::size_t maxInFlight = 32;         // requests per set at once
  std::size_t maxBodyBytes = 16 << 20;  // one request body
  std::size_t maxBatchLines = 100000;   // lines of one JSON-lines body
  std::size_t maxHeaderBytes = 8192;    // every header's name and value together
  std::size_t readTimeout = 10;         // seconds
  std::size_t writeTimeout = 10;        // seconds
  std::size_t requestTimeout = 30;      // seconds a request may wait for its answer
  std::size_t keepAliveTimeout = 5;     // seconds
  std::size_t prepareTimeout = 300;     // seconds a worker may take to prepare
  std::size_t drainTimeout = 30;        // seconds SIGTERM waits for the requests held
  bool allowPlainHttp = false;
  bool noVerify = false;
  bool help = false;
};

extern const char kServeHelp[];

// Reads the arguments after `ktl serve`. False with a message for bad usage: an unknown
// option, no --ref, a set name given twice or not of [A-Za-z0-9._-], an address that is not
// HOST:PORT, one TLS file without the other.
bool parseServeOptions(const std::vector<std::string>& args, ServeOptions* options,
                       std::string* error);

// Whether host is a loopback address (127.0.0.0/8, ::1 or localhost).
bool isLoopbackHost(const std::string& host);

// What a non-loopback address needs: a token, and TLS unless plain HTTP is allowed. False with
// what is missing.
bool checkExposure(const ServeOptions& options, std::string* error);

// Reads the bearer token from path: its text without the line break that ends it. False when
// it cannot be read, is empty, or can be read by others than its owner.
bool readTokenFile(const std::string& path, std::string* token, std::string* error);

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_SERVE_OPTIONS_H_
