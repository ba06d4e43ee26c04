// The HttpClient over libcurl: one share handle (DNS cache, TLS sessions) per client, one multi
// handle per call; the HttpConnection: one easy handle kept between requests, holding at most one
// connection. Redirects are followed here rather than by curl so that the scheme rule, the
// request's redirect decision and the host rule for request headers are checked at every hop,
// and so that the Location is resolved as the Windows client resolves it (redirect_target);
// the decision is taken as soon as a 3xx head has arrived, so a declined redirect's head is the
// final response's.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "core/ascii.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/http_client_rules.hpp"
#include "platform/http/transfer_cancellation.hpp"

namespace telvo::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

struct UrlOrigin {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<UrlOrigin> split_url(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlOrigin> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    UrlOrigin parts;
    char* s = nullptr;
    if (curl_url_get(u, CURLUPART_SCHEME, &s, 0) == CURLUE_OK) parts.scheme = s;
    curl_free(s);
    s = nullptr;
    if (curl_url_get(u, CURLUPART_HOST, &s, 0) == CURLUE_OK) parts.host = s;
    curl_free(s);
    s = nullptr;
    if (curl_url_get(u, CURLUPART_PORT, &s, CURLU_DEFAULT_PORT) == CURLUE_OK) parts.port = s;
    curl_free(s);
    out = std::move(parts);
  }
  curl_url_cleanup(u);
  return out;
}

struct SharedState {
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  ~SharedState() {
    if (share != nullptr) curl_share_cleanup(share);
  }
};

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* user) {
  static_cast<SharedState*>(user)->locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* user) {
  static_cast<SharedState*>(user)->locks[data].unlock();
}

// What every transfer of one client or connection shares.
struct ClientSetup {
  EnvLookup env;
  curl_slist* connect_to = nullptr;
  ClientSetup(EnvLookup e, const HttpClientOptions& options) : env(std::move(e)) {
    for (const auto& entry : options.connect_to)
      if (curl_slist* next = curl_slist_append(connect_to, entry.c_str())) connect_to = next;
  }
  ~ClientSetup() {
    if (connect_to != nullptr) curl_slist_free_all(connect_to);
  }
  ClientSetup(const ClientSetup&) = delete;
  ClientSetup& operator=(const ClientSetup&) = delete;
};

struct Transfer {
  const HttpRequest* request = nullptr;
  const BodySink* sink = nullptr;
  CURL* easy = nullptr;
  bool owns_easy = true;
  curl_slist* header_list = nullptr;
  std::string url;
  UrlOrigin origin;
  bool send_headers = true;
  int hops = 0;
  Clock::time_point deadline = Clock::time_point::max();

  std::uint64_t connects = 0;

  // Per hop.
  long status = 0;
  bool headers_done = false;
  bool follow = false;  // a redirect that will be followed: its body is discarded
  std::string next_url;
  bool head_stopped = false;
  std::optional<std::uint64_t> declared_length;
  std::vector<HttpHeader> headers;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_stopped = false;
  std::string body;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  std::optional<Result<HttpResponse, HttpError>> outcome;

  ~Transfer() {
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (easy != nullptr && owns_easy) curl_easy_cleanup(easy);
  }
  bool discarding() const { return follow; }
  std::string what() const { return std::string(method_name(request->method)) + " " + url; }

  const HttpHeader* find_header(std::string_view name) const {
    for (const auto& h : headers)
      if (core::ascii_iequals(h.name, name)) return &h;
    return nullptr;
  }

  // At the end of a final (non-1xx) head: decides a redirect, else hands the head on. Answers
  // false to end the transfer here.
  bool head_complete() {
    if (is_redirect(status)) {
      if (auto next = redirect_target(url, headers)) {
        const std::size_t requested = static_cast<std::size_t>(hops) + 1;
        follow = request->redirect ? request->redirect(*next, requested) : true;
        if (follow) next_url = std::move(*next);
      }
    }
    if (follow) return true;
    if (const HttpHeader* length = find_header("Content-Length")) declared_length = parse_length(length->value);
    if (request->on_head) {
      HttpResponseHead head{status, declared_length, &headers, url};
      if (!request->on_head(head)) {
        head_stopped = true;
        return false;
      }
    }
    return true;
  }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->headers.clear();
    t->headers_done = false;
    t->follow = false;
    auto sp = line.find(' ');
    t->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    if (t->status >= 200 && !t->headers_done) {
      t->headers_done = true;
      if (!t->head_complete()) return 0;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->request->cancel != nullptr && t->request->cancel->load(std::memory_order_relaxed)) return 1;
  return transfer_cancelled() ? 1 : 0;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (t->discarding()) return n;
  t->received += n;
  if (t->received > t->request->limits.max_body) {
    t->too_large = true;
    return 0;
  }
  if (t->sink != nullptr) {
    if (!(*t->sink)(std::string_view(data, n))) {
      t->sink_stopped = true;
      return 0;
    }
  } else {
    t->body.append(data, n);
  }
  return n;
}

// Sets the options of the transfer's next hop. Answers an error when it cannot start.
std::optional<HttpError> prepare(Transfer& t, CURLSH* share, const ClientSetup& setup) {
  const HttpRequest& req = *t.request;
  auto parts = split_url(t.url);
  if (!parts) return HttpError{HttpErrorKind::InvalidRequest, "invalid URL \"" + t.url + "\""};
  if (!core::ascii_iequals(parts->scheme, "https")) return scheme_error(t.url);
  if (t.hops == 0) t.origin = *parts;
  t.send_headers = core::ascii_iequals(parts->host, t.origin.host) && parts->port == t.origin.port;

  if (t.easy == nullptr) {
    t.easy = curl_easy_init();
    if (t.easy == nullptr) return HttpError{HttpErrorKind::Setup, "cannot create a curl transfer"};
  }
  if (t.header_list != nullptr) {
    curl_slist_free_all(t.header_list);
    t.header_list = nullptr;
  }
  auto add_header = [&](const std::string& line) -> bool {
    curl_slist* next = curl_slist_append(t.header_list, line.c_str());
    if (next == nullptr) return false;
    t.header_list = next;
    return true;
  };
  if (t.send_headers) {
    for (const auto& h : req.headers)
      if (!add_header(h.name + ": " + h.value)) return HttpError{HttpErrorKind::Setup, "out of memory"};
  }
  if (req.if_none_match && !add_header("If-None-Match: " + *req.if_none_match))
    return HttpError{HttpErrorKind::Setup, "out of memory"};

  CURL* e = t.easy;
  t.status = 0;
  t.headers_done = false;
  t.follow = false;
  t.next_url.clear();
  t.head_stopped = false;
  t.declared_length.reset();
  t.headers.clear();
  t.received = 0;
  t.body.clear();
  t.errbuf[0] = '\0';

  long remaining_ms = 0;
  if (req.limits.total.count() > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - Clock::now()).count();
    if (left <= 0) return HttpError{HttpErrorKind::Timeout, t.what() + ": time limit reached"};
    remaining_ms = static_cast<long>(left);
  }
  curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOBODY, req.method == HttpMethod::head ? 1L : 0L);
  if (req.method == HttpMethod::get) curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  if (share != nullptr) curl_easy_setopt(e, CURLOPT_SHARE, share);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
  curl_easy_setopt(e, CURLOPT_USERAGENT, req.user_agent ? req.user_agent->c_str() : kDefaultUserAgent);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(req.limits.connect.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, remaining_ms);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, req.limits.stall_bytes_per_second);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(req.limits.stall_time.count()));
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(req.limits.max_body));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &on_body);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errbuf.data());
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &on_progress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &t);
  // OpenSSL's own variables: Debian's libcurl would otherwise use its built-in paths alone.
  if (auto file = setup.env("SSL_CERT_FILE"); file && !file->empty())
    curl_easy_setopt(e, CURLOPT_CAINFO, file->c_str());
  curl_easy_setopt(e, CURLOPT_CONNECT_TO, setup.connect_to);
  if (auto dir = setup.env("SSL_CERT_DIR"); dir && !dir->empty())
    curl_easy_setopt(e, CURLOPT_CAPATH, dir->c_str());
  return std::nullopt;
}

// Handles a finished hop: sets the outcome and answers false, or prepares the next hop and
// answers true.
bool finish_hop(Transfer& t, CURLcode code, CURLSH* share, const ClientSetup& setup) {
  long connects = 0;
  if (curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0)
    t.connects += static_cast<std::uint64_t>(connects);
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    t.outcome = unexpected(HttpError{HttpErrorKind::TooLarge, t.what() + ": response body exceeds " +
                                                                  std::to_string(t.request->limits.max_body) +
                                                                  " bytes"});
    return false;
  }
  if (t.sink_stopped) {
    t.outcome = unexpected(HttpError{HttpErrorKind::Sink, t.what() + ": the body could not be stored"});
    return false;
  }
  if (code != CURLE_OK && !t.head_stopped) {
    std::string text = t.errbuf[0] != '\0' ? std::string(t.errbuf.data()) : curl_easy_strerror(code);
    const auto kind = code == CURLE_OPERATION_TIMEDOUT       ? HttpErrorKind::Timeout
                      : code == CURLE_ABORTED_BY_CALLBACK ? HttpErrorKind::Cancelled
                                                          : HttpErrorKind::Transfer;
    t.outcome = unexpected(HttpError{kind, t.what() + ": " + text});
    return false;
  }
  if (t.follow) {
    if (t.hops >= kMaxRedirects) {
      t.outcome = unexpected(HttpError{HttpErrorKind::Transfer, t.what() + ": too many redirects"});
      return false;
    }
    t.url = std::move(t.next_url);
    ++t.hops;
    if (auto err = prepare(t, share, setup)) {
      t.outcome = unexpected(std::move(*err));
      return false;
    }
    return true;
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  HttpResponse response;
  response.status = status;
  response.headers = std::move(t.headers);
  response.body = std::move(t.body);
  response.url = t.url;
  response.declared_length = t.declared_length;
  response.new_connections = t.connects;
  t.outcome = std::move(response);
  return false;
}

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(std::unique_ptr<SharedState> shared, EnvLookup env, const HttpClientOptions& options)
      : shared_(std::move(shared)), setup_(std::move(env), options) {}

  Result<HttpResponse, HttpError> get(const HttpRequest& request) override {
    return std::move(run({&request}, nullptr).front());
  }

  Result<HttpResponse, HttpError> get_to(const HttpRequest& request, const BodySink& sink) override {
    return std::move(run({&request}, &sink).front());
  }

  std::vector<Result<HttpResponse, HttpError>> get_all(const std::vector<HttpRequest>& requests) override {
    std::vector<const HttpRequest*> list;
    for (const auto& r : requests) list.push_back(&r);
    return run(list, nullptr);
  }

 private:
  std::vector<Result<HttpResponse, HttpError>> run(const std::vector<const HttpRequest*>& requests,
                                                   const BodySink* sink) {
    std::vector<std::unique_ptr<Transfer>> transfers;
    CURLM* multi = curl_multi_init();
    std::size_t active = 0;
    for (const HttpRequest* req : requests) {
      auto t = std::make_unique<Transfer>();
      t->request = req;
      t->sink = sink;
      t->url = req->url;
      if (req->limits.total.count() > 0) t->deadline = Clock::now() + req->limits.total;
      std::optional<HttpError> err = check_request(*req);
      if (multi == nullptr) err = HttpError{HttpErrorKind::Setup, "cannot create a curl multi handle"};
      if (!err && transfer_cancelled()) err = HttpError{HttpErrorKind::Cancelled, t->what() + ": cancelled"};
      if (!err) err = prepare(*t, shared_->share, setup_);
      if (!err && curl_multi_add_handle(multi, t->easy) != CURLM_OK)
        err = HttpError{HttpErrorKind::Setup, "cannot start a curl transfer"};
      if (err) t->outcome = unexpected(std::move(*err));
      else ++active;
      transfers.push_back(std::move(t));
    }
    while (active > 0) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        const CURLcode code = msg->data.result;
        auto it = std::find_if(transfers.begin(), transfers.end(),
                               [&](const auto& t) { return t->easy == easy; });
        curl_multi_remove_handle(multi, easy);
        Transfer& t = **it;
        if (finish_hop(t, code, shared_->share, setup_)) {
          if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
            t.outcome = unexpected(HttpError{HttpErrorKind::Setup, "cannot start a curl transfer"});
            --active;
          }
        } else {
          --active;
        }
      }
      // A quarter of a second at most between turns, so that a cancellation is seen within one.
      if (active > 0) curl_multi_poll(multi, nullptr, 0, 250, nullptr);
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
    std::vector<Result<HttpResponse, HttpError>> out;
    for (auto& t : transfers) out.push_back(std::move(*t->outcome));
    return out;
  }

  std::unique_ptr<SharedState> shared_;
  ClientSetup setup_;
};

class CurlHttpConnection final : public HttpConnection {
 public:
  CurlHttpConnection(CURL* easy, EnvLookup env, const HttpClientOptions& options)
      : easy_(easy), setup_(std::move(env), options) {}
  ~CurlHttpConnection() override { curl_easy_cleanup(easy_); }
  CurlHttpConnection(const CurlHttpConnection&) = delete;
  CurlHttpConnection& operator=(const CurlHttpConnection&) = delete;

  Result<HttpResponse, HttpError> send(const HttpRequest& request) override {
    if (auto err = check_request(request)) return unexpected(std::move(*err));
    Transfer t;
    t.request = &request;
    t.easy = easy_;
    t.owns_easy = false;
    t.url = request.url;
    if (request.limits.total.count() > 0) t.deadline = Clock::now() + request.limits.total;
    if (auto err = prepare(t, nullptr, setup_)) return unexpected(std::move(*err));
    // The same easy handle keeps its own connection cache, limited to the one connection.
    curl_easy_setopt(easy_, CURLOPT_MAXCONNECTS, 1L);
    for (;;) {
      const CURLcode code = curl_easy_perform(easy_);
      const bool again = finish_hop(t, code, nullptr, setup_);
      if (!again) break;
    }
    connections_ += t.connects;
    // The handle outlives the transfer: leave no pointer into it behind.
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, nullptr);
    return std::move(*t.outcome);
  }

  std::uint64_t new_connections() const override { return connections_; }

 private:
  CURL* easy_;
  ClientSetup setup_;
  std::uint64_t connections_ = 0;
};

CURLcode global_init() {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return global;
}

}  // namespace

Result<std::unique_ptr<HttpConnection>, HttpError> make_http_connection(EnvLookup env,
                                                                             HttpClientOptions options) {
  if (CURLcode global = global_init(); global != CURLE_OK)
    return unexpected(HttpError{HttpErrorKind::Setup, std::string("curl: ") + curl_easy_strerror(global)});
  CURL* easy = curl_easy_init();
  if (easy == nullptr) return unexpected(HttpError{HttpErrorKind::Setup, "cannot create a curl transfer"});
  std::unique_ptr<HttpConnection> connection = std::make_unique<CurlHttpConnection>(easy, std::move(env), options);
  return connection;
}

Result<std::shared_ptr<HttpClient>, HttpError> make_http_client(EnvLookup env, HttpClientOptions options) {
  if (CURLcode global = global_init(); global != CURLE_OK)
    return unexpected(HttpError{HttpErrorKind::Setup, std::string("curl: ") + curl_easy_strerror(global)});
  auto shared = std::make_unique<SharedState>();
  shared->share = curl_share_init();
  CURLM* probe = curl_multi_init();
  if (shared->share == nullptr || probe == nullptr) {
    if (probe != nullptr) curl_multi_cleanup(probe);
    return unexpected(HttpError{HttpErrorKind::Setup, "cannot create curl's shared state"});
  }
  curl_multi_cleanup(probe);
  curl_share_setopt(shared->share, CURLSHOPT_LOCKFUNC, &lock_share);
  curl_share_setopt(shared->share, CURLSHOPT_UNLOCKFUNC, &unlock_share);
  curl_share_setopt(shared->share, CURLSHOPT_USERDATA, shared.get());
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(shared->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  std::shared_ptr<HttpClient> client = std::make_shared<CurlHttpClient>(std::move(shared), std::move(env), options);
  return client;
}

}  // namespace telvo::platform::http
