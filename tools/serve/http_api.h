// The HTTP routes of ktl serve over its reference sets: what each answers, the problems it
// answers with, the bearer token, the access log and the metrics.
#ifndef TOOLS_SERVE_HTTP_API_H_
#define TOOLS_SERVE_HTTP_API_H_

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "serve/metrics.h"
#include "serve/serve_options.h"
#include "serve/served_set.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace ktl {
namespace serve {

class HttpApi {
 public:
  // *options, every set and *accessLog (null: no log) must remain live while the API is in
  // use. token is empty when requests need none.
  HttpApi(const ServeOptions* options, std::vector<ServedSet*> sets, std::string token,
          std::FILE* accessLog);
  HttpApi(const HttpApi&) = delete;
  HttpApi& operator=(const HttpApi&) = delete;

  // Sets the server's limits and routes.
  void install(httplib::Server* server);

  // Stops taking grouping requests (they get 503 from now on) and waits, up to timeout, until
  // the sets hold none, streams included. The server can then be stopped without cutting one.
  void drain(std::chrono::seconds timeout);

  // Re-prepares every set, one after another, reporting each outcome on stderr (SIGHUP).
  void reloadAll();

 private:
  ServedSet* findSet(const std::string& name) const;
  bool authorised(const httplib::Request& req) const;
  // A slot of set for one request, or an empty one with the 503 in res: busy, or stopping.
  ServedSet::Slot admit(ServedSet* set, httplib::Response& res) const;
  // A slot for one request of the set a grouping route names (in *set); an empty one, with the
  // answer in res, for an unknown set, a request that cannot be grouped, or a busy set.
  ServedSet::Slot admitRequest(const httplib::Request& req, httplib::Response& res,
                               bool linesAllowed, ServedSet** set) const;
  void logRequest(const httplib::Request& req, const httplib::Response& res);
  // The steps of install(): limits, the checks every request passes, and the routes.
  void setLimits(httplib::Server* server) const;
  void installChecks(httplib::Server* server);
  // true when the request is answered before any route (refused).
  bool preRoute(const httplib::Request& req, httplib::Response& res);
  void installOpenRoutes(httplib::Server* server);
  void installSetRoutes(httplib::Server* server);

  void health(httplib::Response& res) const;
  void listSets(httplib::Response& res) const;
  void schema(const httplib::Request& req, httplib::Response& res) const;
  void group(const httplib::Request& req, httplib::Response& res);
  void explain(const httplib::Request& req, httplib::Response& res);
  void reload(const httplib::Request& req, httplib::Response& res);
  void compare(const httplib::Request& req, httplib::Response& res);
  void groupLines(ServedSet* set, ServedSet::Slot slot, const httplib::Request& req,
                  httplib::Response& res);

  const ServeOptions& options_;
  std::vector<ServedSet*> sets_;
  const std::string token_;
  std::FILE* accessLog_;
  const bool loopbackOnly_;  // bound to a loopback address: other Host names are refused
  std::mutex logging_;
  Metrics metrics_;
  std::atomic<bool> draining_{false};
};

}  // namespace serve
}  // namespace ktl

#endif  // TOOLS_SERVE_HTTP_API_H_
