// The HttpClient over WinHTTP in asynchronous mode: one session per client (the system's proxy
// settings, the Windows certificate store), one request handle per hop. WinHTTP's callbacks only
// queue what happened; the calling thread takes every step, runs the caller's callbacks and keeps
// the limits (connect time, deadline, stall rule, cancellation), closing a request handle to end
// its transfer. Redirects are followed here rather than by WinHTTP so that the scheme rule, the
// request's redirect decision and the host rule for request headers are checked at every hop.
#include "core/windows_api_win32.hpp"
#include <winhttp.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <condition_variable>
#include <deque>
#include <iterator>
#include <mutex>

#include "core/ascii.hpp"
#include "core/file_win32.hpp"
#include "platform/http/http_client.hpp"
#include "platform/http/http_client_rules.hpp"
#include "platform/http/transfer_cancellation.hpp"
#include "platform/win32_support.hpp"

namespace telvo::platform::http {
namespace {

using Clock = std::chrono::steady_clock;

constexpr DWORD kReadSize = 64 * 1024;
// The longest wait between two looks at the limits and the cancellation checks.
constexpr std::chrono::milliseconds kTurn{100};

// What WinHTTP reported for one request handle.
struct Event {
  std::uint64_t hop = 0;
  DWORD status = 0;
  DWORD value = 0;  // bytes read, or the error of a failed step
};

// The events of one call's transfers, posted by WinHTTP's threads.
struct Inbox {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Event> events;

  void post(const Event& e) {
    {
      std::lock_guard lock(mutex);
      events.push_back(e);
    }
    ready.notify_one();
  }
  std::deque<Event> take(std::chrono::milliseconds wait) {
    std::unique_lock lock(mutex);
    ready.wait_for(lock, wait, [this] { return !events.empty(); });
    return std::exchange(events, {});
  }
};

// A request handle's context: owned by the handle from the moment it is set, freed when WinHTTP
// reports the handle closing (its last callback), so a late callback never finds it gone.
struct HopContext {
  std::shared_ptr<Inbox> inbox;
  std::uint64_t hop = 0;
  std::array<char, kReadSize> buffer{};
};

void CALLBACK on_status(HINTERNET, DWORD_PTR context, DWORD status, LPVOID info, DWORD length) {
  auto* ctx = reinterpret_cast<HopContext*>(context);
  if (ctx == nullptr) return;
  Event e{ctx->hop, status, 0};
  switch (status) {
    case WINHTTP_CALLBACK_STATUS_HANDLE_CLOSING:
      delete ctx;
      return;
    case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
      e.value = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
      e.value = length;
      break;
    case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
      e.value = static_cast<WINHTTP_ASYNC_RESULT*>(info)->dwError;
      break;
    case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
      e.value = *static_cast<DWORD*>(info);
      break;
    case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
    case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
    case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
      break;
    default:
      return;
  }
  ctx->inbox->post(e);
}

// The system's text for a WinHTTP or system error code.
std::string error_text(DWORD code) {
  return core::win32::windows_error_text(code, ::GetModuleHandleW(L"winhttp.dll")) + " (WinHTTP error " +
         std::to_string(code) + ")";
}

// Whether a WinHTTP error ended the TLS handshake or refused the server's certificate.
bool is_tls_error(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE:
    case ERROR_WINHTTP_CLIENT_AUTH_CERT_NEEDED:
      return true;
    default:
      return false;
  }
}

// What the flags of a secure-failure notification say of the server's certificate, "; "
// between. Windows reports the certificate's faults there and then fails the request with the
// bare ERROR_WINHTTP_SECURE_FAILURE.
std::string certificate_faults(DWORD flags) {
  static constexpr std::pair<DWORD, const char*> kFaults[] = {
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CA, "its issuer is not trusted"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_CN_INVALID, "it names another host"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_DATE_INVALID, "it has expired or is not valid yet"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REVOKED, "it has been revoked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_REV_FAILED, "its revocation could not be checked"},
      {WINHTTP_CALLBACK_STATUS_FLAG_CERT_WRONG_USAGE, "it is not for server authentication"},
      {WINHTTP_CALLBACK_STATUS_FLAG_INVALID_CERT, "it is not a valid certificate"},
      {WINHTTP_CALLBACK_STATUS_FLAG_SECURITY_CHANNEL_ERROR, "the secure channel failed"},
  };
  std::string out;
  for (const auto& [flag, text] : kFaults)
    if ((flags & flag) != 0) out += (out.empty() ? "" : "; ") + std::string(text);
  return out;
}

// An https URL as WinHTTP connects to it.
struct Target {
  std::string host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query
};

// The scheme of an absolute URL, lower-cased; none when the text has none.
std::optional<std::string> scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = url[i];
    const bool alpha = core::is_alpha(c);
    if (!alpha && (i == 0 || !(core::is_digit(c) || c == '+' || c == '-' || c == '.'))) return std::nullopt;
  }
  return core::ascii_lower(url.substr(0, colon));
}

Result<Target, HttpError> read_target(const std::string& url) {
  const auto scheme = scheme_of(url);
  if (!scheme) return unexpected(HttpError{HttpErrorKind::InvalidRequest, "invalid URL \"" + url + "\""});
  if (*scheme != "https") return unexpected(scheme_error(url));
  const std::optional<std::wstring> wide_url = win32::utf8_to_utf16(url);
  if (!wide_url) return unexpected(HttpError{HttpErrorKind::InvalidRequest, "the URL is not valid UTF-8"});
  const std::wstring& text = *wide_url;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (url.find_first_of(std::string_view(" \t\r\n\0", 5)) != std::string::npos ||
      !::WinHttpCrackUrl(text.c_str(), static_cast<DWORD>(text.size()), 0, &parts) || parts.dwHostNameLength == 0)
    return unexpected(HttpError{HttpErrorKind::InvalidRequest, "invalid URL \"" + url + "\""});
  Target t;
  const std::optional<std::string> host =
      win32::utf16_to_utf8(std::wstring_view(parts.lpszHostName, parts.dwHostNameLength));
  if (!host) return unexpected(HttpError{HttpErrorKind::InvalidRequest, "invalid URL \"" + url + "\""});
  t.host = core::ascii_lower(*host);
  t.port = parts.nPort;
  t.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  std::wstring_view extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
  t.path += extra.substr(0, extra.find(L'#'));
  if (t.path.empty() || t.path.front() != L'/') t.path.insert(0, L"/");
  return t;
}

// One "host:port:connect-host:connect-port" entry; an empty host or port matches any, an empty
// connect host or port keeps the named one.
struct ConnectTo {
  std::string host;
  std::optional<INTERNET_PORT> port;
  std::string connect_host;
  std::optional<INTERNET_PORT> connect_port;
};

// A port field: none when empty; false when it is not a port number.
bool read_port(const std::string& text, std::optional<INTERNET_PORT>& out) {
  if (text.empty()) return true;
  unsigned value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) return false;
  out = static_cast<INTERNET_PORT>(value);
  return true;
}

std::vector<std::string> split_fields(const std::string& entry) {
  std::vector<std::string> fields(1);
  bool bracket = false;
  for (char c : entry) {
    if (c == '[') bracket = true;
    if (c == ']') bracket = false;
    if (c == ':' && !bracket) fields.emplace_back();
    else fields.back() += c;
  }
  return fields;
}

std::vector<ConnectTo> read_connect_to(const std::vector<std::string>& entries) {
  std::vector<ConnectTo> out;
  for (const auto& entry : entries) {
    auto f = split_fields(entry);
    ConnectTo c{core::ascii_lower(f[0]), std::nullopt, f.size() == 4 ? f[2] : "", std::nullopt};
    if (f.size() == 4 && read_port(f[1], c.port) && read_port(f[3], c.connect_port)) out.push_back(std::move(c));
  }
  return out;
}

bool is_loopback(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "::1" || host == "[::1]";
}

// WinHTTP's handles: sessions, connections and requests. A request's context goes only when
// WinHTTP reports its handle closing, which may come after WinHttpCloseHandle returns.
struct WinHttpHandleTraits {
  using Handle = HINTERNET;
  using KeptError = core::win32::LastErrorKept;
  static Handle none() { return nullptr; }
  static bool is_valid(Handle handle) { return handle != nullptr; }
  static bool close(Handle handle) { return ::WinHttpCloseHandle(handle) != FALSE; }
};
using InternetHandle = core::win32::ScopedHandle<WinHttpHandleTraits>;

struct Session {
  InternetHandle handle;
  std::vector<ConnectTo> connect_to;
  bool plain_loopback = false;
};

// A DWORD option of a WinHTTP handle.
struct DwordOption {
  DWORD option;
  DWORD value;
  const char* what;       // what setting it does, for the error that says it failed
  bool optional = false;  // a system that lacks it (ERROR_WINHTTP_INVALID_OPTION) goes without
};

constexpr DwordOption kSessionOptions[] = {
    {WINHTTP_OPTION_REDIRECT_POLICY, WINHTTP_OPTION_REDIRECT_POLICY_NEVER, "turn off WinHTTP's own redirects"},
    // Compressed bodies as curl takes them; systems before Windows 8.1 and Wine 8 lack the option
    // and get identity bodies.
    {WINHTTP_OPTION_DECOMPRESSION, WINHTTP_DECOMPRESSION_FLAG_ALL, "accept compressed bodies", true},
};
// The session of an HttpConnection.
constexpr DwordOption kOneConnection{WINHTTP_OPTION_MAX_CONNS_PER_SERVER, 1, "hold one connection per server"};

// Every request handle's options. Nothing is kept from one request to the next or sent unasked:
// no cookie jar, and no answer to an authentication challenge with the user's logon (WinHTTP
// would otherwise answer a 401 or 407 asking for Negotiate or NTLM on its own). WinHTTP takes
// these on request handles only: on the session it refuses them (ERROR_WINHTTP_INCORRECT_HANDLE_TYPE).
constexpr DwordOption kRequestOptions[] = {
    {WINHTTP_OPTION_DISABLE_FEATURE, WINHTTP_DISABLE_COOKIES | WINHTTP_DISABLE_AUTHENTICATION,
     "turn off cookies and automatic authentication"},
    {WINHTTP_OPTION_AUTOLOGON_POLICY, WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH, "turn off automatic logon"},
};

bool set_option(HINTERNET handle, const DwordOption& option) {
  DWORD value = option.value;
  return ::WinHttpSetOption(handle, option.option, &value, sizeof value) != FALSE;
}

std::string option_error(const DwordOption& option, DWORD code) {
  return std::string("cannot ") + option.what + ": " + error_text(code);
}

Result<std::shared_ptr<Session>, HttpError> open_session(const HttpClientOptions& options, bool one_connection) {
  const std::wstring agent = win32::utf8_to_utf16(kDefaultUserAgent).value_or(std::wstring());
  // The automatic proxy (system settings and auto-discovery) came with Windows 8.1; before it,
  // the default proxy configuration.
  InternetHandle opened(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_AUTOMATIC_PROXY, WINHTTP_NO_PROXY_NAME,
                                     WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!opened.valid())
    opened.reset(::WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, WINHTTP_FLAG_ASYNC));
  if (!opened.valid())
    return unexpected(HttpError{HttpErrorKind::Setup, "cannot open a WinHTTP session: " + error_text(::GetLastError())});
  const HINTERNET h = opened.get();
  auto session = std::make_shared<Session>();
  session->handle = std::move(opened);
  session->connect_to = read_connect_to(options.connect_to);
  session->plain_loopback = options.plain_loopback;
  if (::WinHttpSetStatusCallback(h, &on_status, WINHTTP_CALLBACK_FLAG_ALL_NOTIFICATIONS, 0) ==
      WINHTTP_INVALID_STATUS_CALLBACK)
    return unexpected(HttpError{HttpErrorKind::Setup, "cannot watch WinHTTP: " + error_text(::GetLastError())});
  std::vector<DwordOption> settings(std::begin(kSessionOptions), std::end(kSessionOptions));
  if (one_connection) settings.push_back(kOneConnection);
  for (const DwordOption& option : settings) {
    if (set_option(h, option)) continue;
    const DWORD code = ::GetLastError();
    if (option.optional && code == ERROR_WINHTTP_INVALID_OPTION) continue;
    return unexpected(HttpError{HttpErrorKind::Setup, option_error(option, code)});
  }
  return session;
}

std::vector<HttpHeader> parse_headers(std::wstring_view raw) {
  std::vector<HttpHeader> out;
  // Header text as the server sent it, read for its values only.
  const std::string text = win32::utf16_to_utf8_lossy(raw);
  std::size_t pos = text.find("\r\n");  // after the status line
  while (pos != std::string::npos && pos + 2 < text.size()) {
    const std::size_t start = pos + 2;
    const std::size_t end = text.find("\r\n", start);
    std::string_view line(text.data() + start, (end == std::string::npos ? text.size() : end) - start);
    pos = end;
    const auto colon = line.find(':');
    if (line.empty() || colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    out.push_back({std::string(line.substr(0, colon)), std::string(value)});
  }
  return out;
}

struct Transfer {
  const HttpRequest* request = nullptr;
  const BodySink* sink = nullptr;
  std::string url;
  std::string origin_host;
  INTERNET_PORT origin_port = 0;
  int hops = 0;
  std::uint64_t hop_id = 0;
  Clock::time_point deadline = Clock::time_point::max();
  std::uint64_t connects = 0;

  // Per hop.
  InternetHandle connection;
  InternetHandle request_handle;  // the request; its context goes with it
  HopContext* context = nullptr;
  Clock::time_point started;
  bool sent = false;
  Clock::time_point window_start;
  std::uint64_t window_bytes = 0;
  long status = 0;
  std::vector<HttpHeader> headers;
  std::optional<std::uint64_t> declared_length;
  std::uint64_t received = 0;
  std::string body;
  DWORD certificate_flags = 0;  // of a secure-failure notification

  std::optional<Result<HttpResponse, HttpError>> outcome;

  ~Transfer() { close_hop(); }
  std::string what() const { return std::string(method_name(request->method)) + " " + url; }
  bool active() const { return !outcome.has_value(); }

  void close_hop() {
    request_handle.reset();
    context = nullptr;
    connection.reset();
  }
  void fail(HttpErrorKind kind, const std::string& text) {
    close_hop();
    outcome = unexpected(HttpError{kind, what() + ": " + text});
  }
  void fail(HttpError error) {
    close_hop();
    outcome = unexpected(std::move(error));
  }
  void succeed() {
    close_hop();
    HttpResponse response;
    response.status = status;
    response.headers = std::move(headers);
    response.body = std::move(body);
    response.url = url;
    response.declared_length = declared_length;
    response.new_connections = connects;
    outcome = std::move(response);
  }
  const HttpHeader* find_header(std::string_view name) const {
    for (const auto& h : headers)
      if (core::ascii_iequals(h.name, name)) return &h;
    return nullptr;
  }
};

// Drives the transfers of one call on the calling thread.
class Run {
 public:
  explicit Run(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  void start(Transfer& t) {
    if (auto err = check_request(*t.request)) return t.fail(std::move(*err));
    if (transfer_cancelled()) return t.fail(HttpErrorKind::Cancelled, "cancelled");
    open_hop(t);
  }

  void finish(std::vector<std::unique_ptr<Transfer>>& transfers) {
    auto any_active = [&] {
      return std::any_of(transfers.begin(), transfers.end(), [](const auto& t) { return t->active(); });
    };
    while (any_active()) {
      for (const Event& e : inbox_->take(kTurn))
        for (auto& t : transfers)
          if (t->active() && t->request_handle.valid() && t->hop_id == e.hop) handle_event(*t, e);
      for (auto& t : transfers)
        if (t->active()) check_limits(*t);
    }
  }

 private:
  // Opens and sends the transfer's next hop (its URL in t.url).
  void open_hop(Transfer& t) {
    t.close_hop();
    auto target = read_target(t.url);
    if (!target) return t.fail(std::move(target.error()));
    if (t.hops == 0) {
      t.origin_host = target->host;
      t.origin_port = target->port;
    }
    const bool same_origin = target->host == t.origin_host && target->port == t.origin_port;
    if (t.request->limits.total.count() > 0 && Clock::now() >= t.deadline)
      return t.fail(HttpErrorKind::Timeout, "time limit reached");

    std::string connect_host = target->host;
    INTERNET_PORT connect_port = target->port;
    for (const auto& c : session_->connect_to) {
      if ((!c.host.empty() && c.host != target->host) || (c.port && *c.port != target->port)) continue;
      if (!c.connect_host.empty()) connect_host = c.connect_host;
      connect_port = c.connect_port.value_or(connect_port);
      break;
    }
    const bool secure = !(session_->plain_loopback && is_loopback(connect_host));
    std::string host_name = connect_host;
    if (host_name.size() > 2 && host_name.front() == '[') host_name = host_name.substr(1, host_name.size() - 2);

    const std::optional<std::wstring> wide_host = win32::utf8_to_utf16(host_name);
    if (!wide_host) return t.fail(HttpErrorKind::InvalidRequest, "the host name is not valid UTF-8");
    t.connection.reset(::WinHttpConnect(session_->handle.get(), wide_host->c_str(), connect_port, 0));
    if (!t.connection.valid()) return t.fail(HttpErrorKind::Transfer, error_text(::GetLastError()));
    const wchar_t* verb = t.request->method == HttpMethod::head ? L"HEAD" : L"GET";
    t.request_handle.reset(::WinHttpOpenRequest(t.connection.get(), verb, target->path.c_str(), nullptr,
                                                WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                                secure ? WINHTTP_FLAG_SECURE : 0));
    if (!t.request_handle.valid()) return t.fail(HttpErrorKind::Transfer, error_text(::GetLastError()));
    const HINTERNET handle = t.request_handle.get();
    auto* ctx = new HopContext{inbox_, ++next_hop_, {}};
    DWORD_PTR value = reinterpret_cast<DWORD_PTR>(ctx);
    if (!::WinHttpSetOption(handle, WINHTTP_OPTION_CONTEXT_VALUE, &value, sizeof value)) {
      const DWORD code = ::GetLastError();
      t.close_hop();
      delete ctx;
      return t.fail(HttpErrorKind::Setup, error_text(code));
    }
    t.context = ctx;
    t.hop_id = ctx->hop;
    reset_hop(t);
    for (const DwordOption& option : kRequestOptions)
      if (!set_option(handle, option)) return t.fail(HttpErrorKind::Setup, option_error(option, ::GetLastError()));

    const HttpLimits& limits = t.request->limits;
    // The limits are kept here; WinHTTP's own time-outs only stop what the stall rule cannot see,
    // and what a read that Wine runs on the calling thread waits for (the next chunk's head).
    const int connect_ms = static_cast<int>(std::min<long long>(limits.connect.count(), INT_MAX));
    const bool stall_rule = limits.stall_bytes_per_second > 0 && limits.stall_time.count() > 0;
    const long long receive_limit = stall_rule ? limits.stall_time.count() * 1000 : limits.total.count();
    const int receive_ms = receive_limit > 0 ? static_cast<int>(std::min<long long>(receive_limit + 5000, INT_MAX)) : 0;
    if (!::WinHttpSetTimeouts(handle, connect_ms, connect_ms, receive_ms, receive_ms))
      return t.fail(HttpErrorKind::Setup, "cannot set WinHTTP's time-outs: " + error_text(::GetLastError()));

    std::wstring headers;
    bool headers_convert = true;
    auto add = [&](const std::string& name, const std::string& value) {
      const std::optional<std::wstring> line = win32::utf8_to_utf16(name + ": " + value + "\r\n");
      if (line) headers += *line;
      headers_convert = headers_convert && line.has_value();
    };
    if (same_origin)
      for (const auto& h : t.request->headers) add(h.name, h.value);
    if (t.request->if_none_match) add("If-None-Match", *t.request->if_none_match);
    if (t.request->user_agent) add("User-Agent", *t.request->user_agent);
    if (connect_host != target->host || connect_port != target->port)
      add("Host", target->host + (target->port == INTERNET_DEFAULT_HTTPS_PORT ? "" : ":" + std::to_string(target->port)));
    if (!headers_convert) return t.fail(HttpErrorKind::InvalidRequest, "a request header is not valid UTF-8");
    if (!headers.empty() &&
        !::WinHttpAddRequestHeaders(handle, headers.c_str(), static_cast<DWORD>(headers.size()),
                                    WINHTTP_ADDREQ_FLAG_ADD | WINHTTP_ADDREQ_FLAG_REPLACE))
      return t.fail(HttpErrorKind::InvalidRequest, "the request headers were refused: " + error_text(::GetLastError()));
    if (!::WinHttpSendRequest(handle, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, value))
      return t.fail(HttpErrorKind::Transfer, error_text(::GetLastError()));
  }

  static void reset_hop(Transfer& t) {
    t.started = t.window_start = Clock::now();
    t.window_bytes = 0;
    t.sent = false;
    t.status = 0;
    t.headers.clear();
    t.declared_length.reset();
    t.received = 0;
    t.body.clear();
    t.certificate_flags = 0;
  }

  void handle_event(Transfer& t, const Event& e) {
    switch (e.status) {
      case WINHTTP_CALLBACK_STATUS_CONNECTED_TO_SERVER:
        ++t.connects;
        break;
      case WINHTTP_CALLBACK_STATUS_SENDREQUEST_COMPLETE:
        t.sent = true;
        if (!::WinHttpReceiveResponse(t.request_handle.get(), nullptr))
          t.fail(HttpErrorKind::Transfer, error_text(::GetLastError()));
        break;
      case WINHTTP_CALLBACK_STATUS_HEADERS_AVAILABLE:
        head_arrived(t);
        break;
      case WINHTTP_CALLBACK_STATUS_DATA_AVAILABLE:
        data_available(t, e.value);
        break;
      case WINHTTP_CALLBACK_STATUS_READ_COMPLETE:
        body_arrived(t, e.value);
        break;
      case WINHTTP_CALLBACK_STATUS_SECURE_FAILURE:
        t.certificate_flags = e.value;
        break;
      case WINHTTP_CALLBACK_STATUS_REQUEST_ERROR:
        step_failed(t, e.value);
        break;
      default:
        break;
    }
  }

  void head_arrived(Transfer& t) {
    const HINTERNET handle = t.request_handle.get();
    DWORD status = 0, size = sizeof status;
    if (!::WinHttpQueryHeaders(handle, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                               WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
      return t.fail(HttpErrorKind::Transfer, "the response's status cannot be read: " + error_text(::GetLastError()));
    t.status = static_cast<long>(status);
    DWORD bytes = 0;
    ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, WINHTTP_NO_OUTPUT_BUFFER,
                          &bytes, WINHTTP_NO_HEADER_INDEX);
    std::wstring raw(bytes / sizeof(wchar_t), L'\0');
    if (bytes > 0 && ::WinHttpQueryHeaders(handle, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                                           raw.data(), &bytes, WINHTTP_NO_HEADER_INDEX)) {
      raw.resize(bytes / sizeof(wchar_t));
      t.headers = parse_headers(raw);
      t.window_bytes += raw.size();
    }
    if (follow_redirect(t)) return;
    if (const HttpHeader* length = t.find_header("Content-Length")) t.declared_length = parse_length(length->value);
    const std::uint64_t cap = t.request->limits.max_body;
    if (t.request->method == HttpMethod::get && t.declared_length && *t.declared_length > cap)
      return too_large(t);
    if (t.request->on_head) {
      HttpResponseHead head{t.status, t.declared_length, &t.headers, t.url};
      if (!t.request->on_head(head)) return t.succeed();
    }
    // A HEAD answer reads as an empty body: read to its end all the same, so that WinHTTP keeps
    // the connection for the next request.
    read_more(t);
  }

  // Follows a redirect the request accepts; answers false when this head is the final one.
  bool follow_redirect(Transfer& t) {
    if (!is_redirect(t.status)) return false;
    std::optional<std::string> next = redirect_target(t.url, t.headers);
    if (!next) return false;
    const std::size_t requested = static_cast<std::size_t>(t.hops) + 1;
    if (t.request->redirect && !t.request->redirect(*next, requested)) return false;
    // The redirect's body is not wanted: its connection goes with the hop.
    if (t.hops >= kMaxRedirects) {
      t.fail(HttpErrorKind::Transfer, "too many redirects");
      return true;
    }
    t.url = std::move(*next);
    ++t.hops;
    open_hop(t);
    return true;
  }

  // A step WinHTTP could not take. A wait its receive time-out ended past the deadline is the
  // deadline's doing.
  static void step_failed(Transfer& t, DWORD code) {
    if (Clock::now() >= t.deadline) return t.fail(HttpErrorKind::Timeout, "time limit reached");
    if (is_tls_error(code)) {
      const std::string faults = certificate_faults(t.certificate_flags);
      return t.fail(HttpErrorKind::Transfer, "the secure connection failed" +
                                                 (faults.empty() ? "" : " (the server's certificate: " + faults + ")") +
                                                 ": " + error_text(code));
    }
    t.fail(code == ERROR_WINHTTP_TIMEOUT ? HttpErrorKind::Timeout : HttpErrorKind::Transfer, error_text(code));
  }

  // Asks how much of the body has arrived, then reads only that: a read of more than has arrived
  // may run to completion on the calling thread (Wine fills the whole buffer before it returns),
  // where neither the deadline nor a cancellation could end it.
  void read_more(Transfer& t) {
    if (!::WinHttpQueryDataAvailable(t.request_handle.get(), nullptr)) step_failed(t, ::GetLastError());
  }

  // Nothing available means the end: the read that follows reports it, and finishing the body by
  // a read lets WinHTTP keep the connection for the next request.
  void data_available(Transfer& t, DWORD n) {
    const DWORD want = std::clamp<DWORD>(n, 1, kReadSize);
    if (!::WinHttpReadData(t.request_handle.get(), t.context->buffer.data(), want, nullptr))
      step_failed(t, ::GetLastError());
  }

  void too_large(Transfer& t) {
    t.fail(HttpErrorKind::TooLarge, "response body exceeds " + std::to_string(t.request->limits.max_body) + " bytes");
  }

  void body_arrived(Transfer& t, DWORD n) {
    if (n == 0) return t.succeed();
    t.window_bytes += n;
    t.received += n;
    if (t.received > t.request->limits.max_body) return too_large(t);
    const std::string_view chunk(t.context->buffer.data(), n);
    if (t.sink != nullptr) {
      if (!(*t.sink)(chunk)) return t.fail(HttpErrorKind::Sink, "the body could not be stored");
    } else {
      t.body.append(chunk);
    }
    read_more(t);
  }

  // Ends a transfer that a limit or a cancellation stops.
  static void check_limits(Transfer& t) {
    const auto now = Clock::now();
    const HttpLimits& limits = t.request->limits;
    if ((t.request->cancel != nullptr && t.request->cancel->load(std::memory_order_relaxed)) || transfer_cancelled())
      return t.fail(HttpErrorKind::Cancelled, "cancelled");
    if (now >= t.deadline) return t.fail(HttpErrorKind::Timeout, "time limit reached");
    if (!t.sent && now - t.started >= limits.connect) return t.fail(HttpErrorKind::Timeout, "connection timed out");
    // The stall rule: fewer than N bytes a second over a whole window of T seconds.
    if (limits.stall_bytes_per_second > 0 && limits.stall_time.count() > 0 && now - t.window_start >= limits.stall_time) {
      const auto wanted = static_cast<std::uint64_t>(limits.stall_bytes_per_second) *
                          static_cast<std::uint64_t>(limits.stall_time.count());
      if (t.window_bytes < wanted)
        return t.fail(HttpErrorKind::Timeout, "transfer stalled: under " + std::to_string(limits.stall_bytes_per_second) +
                                                  " bytes a second for " + std::to_string(limits.stall_time.count()) +
                                                  " seconds");
      t.window_start = now;
      t.window_bytes = 0;
    }
  }

  std::shared_ptr<Session> session_;
  std::shared_ptr<Inbox> inbox_ = std::make_shared<Inbox>();
  std::uint64_t next_hop_ = 0;
};

std::vector<Result<HttpResponse, HttpError>> run_all(const std::shared_ptr<Session>& session,
                                                     const std::vector<const HttpRequest*>& requests,
                                                     const BodySink* sink) {
  Run run(session);
  std::vector<std::unique_ptr<Transfer>> transfers;
  for (const HttpRequest* req : requests) {
    auto t = std::make_unique<Transfer>();
    t->request = req;
    t->sink = sink;
    t->url = req->url;
    if (req->limits.total.count() > 0) t->deadline = Clock::now() + req->limits.total;
    run.start(*t);
    transfers.push_back(std::move(t));
  }
  run.finish(transfers);
  std::vector<Result<HttpResponse, HttpError>> out;
  for (auto& t : transfers) out.push_back(std::move(*t->outcome));
  return out;
}

class WinHttpClient final : public HttpClient {
 public:
  explicit WinHttpClient(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  Result<HttpResponse, HttpError> get(const HttpRequest& request) override {
    return std::move(run_all(session_, {&request}, nullptr).front());
  }
  Result<HttpResponse, HttpError> get_to(const HttpRequest& request, const BodySink& sink) override {
    return std::move(run_all(session_, {&request}, &sink).front());
  }
  std::vector<Result<HttpResponse, HttpError>> get_all(const std::vector<HttpRequest>& requests) override {
    std::vector<const HttpRequest*> list;
    for (const auto& r : requests) list.push_back(&r);
    return run_all(session_, list, nullptr);
  }

 private:
  std::shared_ptr<Session> session_;
};

// A session of its own holding one connection to a server, which WinHTTP keeps between requests.
class WinHttpConnection final : public HttpConnection {
 public:
  explicit WinHttpConnection(std::shared_ptr<Session> session) : session_(std::move(session)) {}

  Result<HttpResponse, HttpError> send(const HttpRequest& request) override {
    auto out = std::move(run_all(session_, {&request}, nullptr).front());
    if (out) connections_ += out->new_connections;
    return out;
  }
  std::uint64_t new_connections() const override { return connections_; }

 private:
  std::shared_ptr<Session> session_;
  std::uint64_t connections_ = 0;
};

}  // namespace

Result<std::shared_ptr<HttpClient>, HttpError> make_http_client(EnvLookup, HttpClientOptions options) {
  auto session = open_session(options, false);
  if (!session) return unexpected(std::move(session.error()));
  std::shared_ptr<HttpClient> client = std::make_shared<WinHttpClient>(std::move(*session));
  return client;
}

Result<std::unique_ptr<HttpConnection>, HttpError> make_http_connection(EnvLookup, HttpClientOptions options) {
  auto session = open_session(options, true);
  if (!session) return unexpected(std::move(session.error()));
  std::unique_ptr<HttpConnection> connection = std::make_unique<WinHttpConnection>(std::move(*session));
  return connection;
}

}  // namespace telvo::platform::http
