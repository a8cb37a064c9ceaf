#include "serve/serve_options.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "arguments.h"

namespace ktl {
namespace serve {

const char kServeHelp[] =
    "usage: ktl serve --ref NAME=FOLDER [--ref NAME=FOLDER ...] [options]\n"
    "\n"
    "Serves grouping over HTTP: each reference set, under its NAME, in a worker process of its\n"
    "own, prepared once (and verified against the folder's manifest, as ktl group does) and\n"
    "restarted should it die. The first line on standard output is the address bound, e.g.\n"
    "http://127.0.0.1:8080. SIGHUP re-prepares every set from its folder with no downtime;\n"
    "SIGTERM or SIGINT stops taking requests (503), answers those held, and exits 0.\n"
    "\n"
    "Routes: GET /health, GET /metrics, GET /v1/sets, GET /v1/sets/NAME/schema,\n"
    "POST /v1/sets/NAME/group (application/json: one request; application/x-ndjson: JSON\n"
    "lines, answered in order), POST /v1/sets/NAME/explain, POST /v1/sets/NAME/reload,\n"
    "POST /v1/compare?old=NAME&new=NAME, and the workbench page at /.\n"
    "\n"
    "Options:\n"
    "  --ref NAME=FOLDER        a reference set to serve as NAME (1-64 of A-Za-z0-9._-, not\n"
    "                           starting with . or -)\n"
    "  --listen HOST:PORT       the address to bind (default 127.0.0.1:8080; port 0: any free)\n"
    "  --key-file FILE          the file that holds the reference key (else KTL_REFERENCE_KEY\n"
    "                           or KTL_REFERENCE_KEY_FILE); never read by ktl serve itself\n"
    "  --workers N              grouping threads in each set's worker (default: the usable\n"
    "                           CPUs, at most 8)\n"
    "  --token-file FILE        requests must carry \"Authorization: Bearer TOKEN\", TOKEN being\n"
    "                           the file's text; the file must be readable by its owner only.\n"
    "                           Required for a non-loopback address and for POST .../reload\n"
    "  --tls-cert FILE --tls-key FILE\n"
    "                           serve HTTPS; a non-loopback address requires it\n"
    "  --allow-plain-http       allow a non-loopback address without TLS\n"
    "  --access-log FILE        JSON lines, one per request, without bodies or credentials\n"
    "                           (default -: standard error)\n"
    "  --max-in-flight N        requests each set holds at once, then 503 (default 32)\n"
    "  --max-body-bytes N       the largest request body, then 413 (default 16777216)\n"
    "  --max-batch-lines N      the most lines of a JSON-lines body, then 413 (default 100000)\n"
    "  --max-header-bytes N     all request headers together, then 431 (default 8192; no line\n"
    "                           may exceed 8192 bytes)\n"
    "  --read-timeout S         seconds a client may take to send (default 10)\n"
    "  --write-timeout S        seconds a client may take to read (default 10)\n"
    "  --request-timeout S      seconds a request may wait for its answer, then 503\n"
    "                           (default 30)\n"
    "  --keep-alive-timeout S   seconds an idle connection stays open (default 5)\n"
    "  --http-threads N         connections served at once, idle keep-alive ones included\n"
    "                           (default 64); more wait to be accepted\n"
    "  --prepare-timeout S      seconds a worker may take to prepare (default 300)\n"
    "  --drain-timeout S        seconds SIGTERM lets workers finish (default 30)\n"
    "  --no-verify              prepare without checking folders against their manifests\n";

// A name that is one segment of a URL path as it is: no '/', '%' or dot segment.
static bool validSetName(const std::string& name) {
  if (name.empty() || name.size() > 64 || name[0] == '.' || name[0] == '-') return false;
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

static bool parseListen(const std::string& text, std::string* host, int* port, std::string* error) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
    *error = "--listen takes HOST:PORT, e.g. 127.0.0.1:8080, not " + text;
    return false;
  }
  *host = text.substr(0, colon);
  if (host->size() > 2 && host->front() == '[' && host->back() == ']') {
    *host = host->substr(1, host->size() - 2);
  }
  std::size_t value = 0;
  for (char c : text.substr(colon + 1)) {
    if (c < '0' || c > '9' || (value = value * 10 + static_cast<std::size_t>(c - '0')) > 65535) {
      *error = "--listen: the port must be a number from 0 to 65535";
      return false;
    }
  }
  *port = static_cast<int>(value);
  return true;
}

// Adds the set NAME=FOLDER that one --ref gives to o->sets; names holds the names taken.
static bool addSet(const std::string& value, std::set<std::string>* names, ServeOptions* o,
                   std::string* error) {
  const std::size_t equals = value.find('=');
  const std::string name = value.substr(0, equals);
  if (equals == std::string::npos || equals + 1 == value.size()) {
    *error = "--ref takes NAME=FOLDER, e.g. --ref 2019=/srv/ref/2019, not " + value;
    return false;
  }
  if (!validSetName(name)) {
    *error = "the set name " + name +
             " must be 1 to 64 of A-Z a-z 0-9 . _ -, starting with a letter, digit or _";
    return false;
  }
  if (!names->insert(name).second) {
    *error = "the set name " + name + " is given twice";
    return false;
  }
  o->sets.emplace_back(name, value.substr(equals + 1));
  return true;
}

// --ref is given once per set, which the parser's options are not: taken out first, into
// o->sets, and the other arguments left in *rest.
static bool takeSets(const std::vector<std::string>& args, ServeOptions* o,
                     std::vector<std::string>* rest, std::string* error) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string value;
    if (args[i] == "--ref") {
      if (i + 1 == args.size()) {
        *error = "--ref needs NAME=FOLDER";
        return false;
      }
      value = args[++i];
    } else if (args[i].rfind("--ref=", 0) == 0) {
      value = args[i].substr(6);
    } else {
      rest->push_back(args[i]);
      continue;
    }
    if (!addSet(value, &names, o, error)) return false;
  }
  return true;
}

bool parseServeOptions(const std::vector<std::string>& args, ServeOptions* o, std::string* error) {
  std::vector<std::string> rest;
  if (!takeSets(args, o, &rest, error)) return false;
  OptionParser parser("ktl serve");
  parser.help(&o->help)
      .text({"--listen"}, &o->listen)
      .text({"--key-file"}, &o->keyFile)
      .text({"--token-file"}, &o->tokenFile)
      .text({"--tls-cert"}, &o->tlsCert)
      .text({"--tls-key"}, &o->tlsKey)
      .text({"--plugin"}, &o->plugin)
      .text({"--access-log"}, &o->accessLog)
      .count("--workers", &o->workers, 256)
      .count("--http-threads", &o->httpThreads, 1024)
      .count("--max-in-flight", &o->maxInFlight, 1 << 20)
      .count("--max-body-bytes", &o->maxBodyBytes, std::size_t{1} << 30)
      .count("--max-batch-lines", &o->maxBatchLines, 1 << 30)
      .count("--max-header-bytes", &o->maxHeaderBytes, 1 << 20)
      .count("--read-timeout", &o->readTimeout, 3600)
      .count("--write-timeout", &o->writeTimeout, 3600)
      .count("--request-timeout", &o->requestTimeout, 3600)
      .count("--keep-alive-timeout", &o->keepAliveTimeout, 3600)
      .count("--prepare-timeout", &o->prepareTimeout, 86400)
      .count("--drain-timeout", &o->drainTimeout, 3600)
      .flag({"--allow-plain-http"}, &o->allowPlainHttp)
      .flag({"--no-verify"}, &o->noVerify);
  if (!parser.parse(rest, error)) return false;
  if (o->help) return true;
  if (o->sets.empty()) {
    *error = "name at least one reference set: ktl serve --ref NAME=FOLDER";
    return false;
  }
  if (o->tlsCert.empty() != o->tlsKey.empty()) {
    *error = "--tls-cert and --tls-key go together";
    return false;
  }
  return parseListen(o->listen, &o->host, &o->port, error);
}

bool isLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool checkExposure(const ServeOptions& o, std::string* error) {
  if (isLoopbackHost(o.host)) return true;
  if (o.tokenFile.empty()) {
    *error = "listening on " + o.host +
             ", which is not a loopback address, needs --token-file: every request must then "
             "carry the token";
    return false;
  }
  if (o.tlsCert.empty() && !o.allowPlainHttp) {
    *error = "listening on " + o.host +
             " would send tokens and spells in clear: give --tls-cert and --tls-key, or "
             "--allow-plain-http behind a TLS proxy";
    return false;
  }
  return true;
}

bool readTokenFile(const std::string& path, std::string* token, std::string* error) {
  struct stat info;
  if (::stat(path.c_str(), &info) != 0) {
    *error = "cannot read the token file " + path + ": " + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = "the token file " + path + " is not a regular file";
    return false;
  }
  if ((info.st_mode & 077) != 0) {
    *error = "the token file " + path +
             " can be read by others than its owner: chmod 600 it (and choose a new token)";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  *token = text.str();
  while (!token->empty() && (token->back() == '\n' || token->back() == '\r')) token->pop_back();
  if (!in || token->empty()) {
    *error = "the token file " + path + " is empty or cannot be read";
    return false;
  }
  return true;
}

}  // namespace serve
}  // namespace ktl
