// The HttpClient over libcurl: one share handle (DNS cache, TLS sessions) per client, one multi
// handle per call. Redirects are followed here rather than by curl so that the scheme rule and
// the host rule for request headers are checked at every hop.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <mutex>

#include "core/ascii.hpp"
#include "platform/http/http_client.hpp"

namespace telvo::platform::http {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxRedirects = 10;

struct UrlParts {
  std::string scheme;
  std::string host;
  std::string port;
};

std::optional<UrlParts> split_url(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<UrlParts> out;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
    UrlParts parts;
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

HttpError scheme_error(const std::string& url) {
  return {HttpErrorKind::Scheme, "refusing to fetch \"" + url + "\": only https URLs are fetched"};
}

bool header_text_ok(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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

struct Transfer {
  const HttpRequest* request = nullptr;
  const BodySink* sink = nullptr;
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::string url;
  UrlParts origin;
  bool send_headers = true;
  int hops = 0;
  Clock::time_point deadline = Clock::time_point::max();

  // Per hop.
  long status = 0;
  bool headers_done = false;
  std::vector<HttpHeader> headers;
  std::uint64_t received = 0;
  bool too_large = false;
  bool sink_stopped = false;
  std::string body;
  std::array<char, CURL_ERROR_SIZE> errbuf{};

  std::optional<Result<HttpResponse, HttpError>> outcome;

  ~Transfer() {
    if (header_list != nullptr) curl_slist_free_all(header_list);
    if (easy != nullptr) curl_easy_cleanup(easy);
  }
  bool discarding() const { return is_redirect(status); }
};

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.substr(0, 5) == "HTTP/") {
    t->headers.clear();
    t->headers_done = false;
    auto sp = line.find(' ');
    t->status = sp == std::string_view::npos ? 0 : std::atol(std::string(line.substr(sp + 1, 3)).c_str());
  } else if (line.empty()) {
    t->headers_done = true;
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    t->headers.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return size * count;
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

class CurlHttpClient final : public HttpClient {
 public:
  CurlHttpClient(std::unique_ptr<SharedState> shared, EnvLookup env)
      : shared_(std::move(shared)), env_(std::move(env)) {}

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
  // Sets the options of the transfer's next hop. Answers an error when it cannot start.
  std::optional<HttpError> prepare(Transfer& t) {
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
    t.headers.clear();
    t.received = 0;
    t.body.clear();
    t.errbuf[0] = '\0';

    long remaining_ms = 0;
    if (req.limits.total.count() > 0) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(t.deadline - Clock::now()).count();
      if (left <= 0) return HttpError{HttpErrorKind::Timeout, "GET " + t.url + ": time limit reached"};
      remaining_ms = static_cast<long>(left);
    }
    curl_easy_setopt(e, CURLOPT_URL, t.url.c_str());
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_SHARE, shared_->share);
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.header_list);
    curl_easy_setopt(e, CURLOPT_USERAGENT, "telvo-kelm-provider");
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
    // OpenSSL's own variables: Debian's libcurl would otherwise use its built-in paths alone.
    if (auto file = env_("SSL_CERT_FILE"); file && !file->empty())
      curl_easy_setopt(e, CURLOPT_CAINFO, file->c_str());
    if (auto dir = env_("SSL_CERT_DIR"); dir && !dir->empty())
      curl_easy_setopt(e, CURLOPT_CAPATH, dir->c_str());
    return std::nullopt;
  }

  // Handles a finished hop: sets the outcome, or prepares the next hop and answers true.
  bool finish_hop(Transfer& t, CURLcode code) {
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      t.outcome = unexpected(HttpError{HttpErrorKind::TooLarge,
                                       "GET " + t.url + ": response body exceeds " +
                                           std::to_string(t.request->limits.max_body) + " bytes"});
      return false;
    }
    if (t.sink_stopped) {
      t.outcome = unexpected(HttpError{HttpErrorKind::Sink, "GET " + t.url + ": the body could not be stored"});
      return false;
    }
    if (code != CURLE_OK) {
      std::string text = t.errbuf[0] != '\0' ? std::string(t.errbuf.data()) : curl_easy_strerror(code);
      const auto kind = code == CURLE_OPERATION_TIMEDOUT ? HttpErrorKind::Timeout : HttpErrorKind::Transfer;
      t.outcome = unexpected(HttpError{kind, "GET " + t.url + ": " + text});
      return false;
    }
    long status = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
    if (is_redirect(status) && location != nullptr) {
      if (t.hops >= kMaxRedirects) {
        t.outcome = unexpected(HttpError{HttpErrorKind::Transfer, "GET " + t.url + ": too many redirects"});
        return false;
      }
      t.url = location;
      ++t.hops;
      if (auto err = prepare(t)) {
        t.outcome = unexpected(std::move(*err));
        return false;
      }
      return true;
    }
    HttpResponse response;
    response.status = status;
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    response.url = t.url;
    t.outcome = std::move(response);
    return false;
  }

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
      std::optional<HttpError> err;
      for (const auto& h : req->headers)
        if (h.name.empty() || h.name.find(':') != std::string::npos || !header_text_ok(h.name) ||
            !header_text_ok(h.value))
          err = HttpError{HttpErrorKind::InvalidRequest, "invalid request header \"" + h.name + "\""};
      if (req->if_none_match && !header_text_ok(*req->if_none_match))
        err = HttpError{HttpErrorKind::InvalidRequest, "invalid entity tag"};
      if (multi == nullptr) err = HttpError{HttpErrorKind::Setup, "cannot create a curl multi handle"};
      if (!err) err = prepare(*t);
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
        if (finish_hop(t, code)) {
          if (curl_multi_add_handle(multi, t.easy) != CURLM_OK) {
            t.outcome = unexpected(HttpError{HttpErrorKind::Setup, "cannot start a curl transfer"});
            --active;
          }
        } else {
          --active;
        }
      }
      if (active > 0) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
    if (multi != nullptr) curl_multi_cleanup(multi);
    std::vector<Result<HttpResponse, HttpError>> out;
    for (auto& t : transfers) out.push_back(std::move(*t->outcome));
    return out;
  }

  std::unique_ptr<SharedState> shared_;
  EnvLookup env_;
};

}  // namespace

std::optional<std::string_view> HttpResponse::header(std::string_view name) const {
  for (const auto& h : headers)
    if (core::ascii_iequals(h.name, name)) return std::string_view(h.value);
  return std::nullopt;
}

Result<std::shared_ptr<HttpClient>, HttpError> make_curl_http_client(EnvLookup env) {
  static std::once_flag once;
  static CURLcode global = CURLE_OK;
  std::call_once(once, [] { global = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (global != CURLE_OK)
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
  std::shared_ptr<HttpClient> client = std::make_shared<CurlHttpClient>(std::move(shared), std::move(env));
  return client;
}

}  // namespace telvo::platform::http
