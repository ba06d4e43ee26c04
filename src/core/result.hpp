// Result<T, E>: a value or an error, with the interface of C++23 std::expected so that it can
// become an alias later. Failures cross module boundaries as values, never as exceptions.
//
//   Result<int, std::string> parse(...);
//   TELVO_TRY(auto n, parse(text));      // returns the error from the enclosing function
//   TELVO_TRY_VOID(store.write(row));     // same, for Result<void, E>
//   TELVO_TRY_MAP(auto row, read(st), to_store_error);  // the error passes through a function
//
// As with std::expected, a value U becomes a Result<T, E> implicitly only when U converts
// implicitly to T (`return 5;` does not make a vector of five elements), and an Unexpected<G>
// only when G converts implicitly to E; when T or E can merely be constructed from it (an
// explicit constructor) the conversion must be spelled out: direct initialisation,
// transform_error or TELVO_TRY_MAP.
//
// A Result<U, G> becomes a Result<T, E> as std::expected does: implicitly when U converts
// implicitly to T and G to E. So a store whose error converts implicitly from its database's
// error passes the database calls' results through TELVO_TRY and `return` unchanged.
//
// Taking the value of an error is a programming fault that ends the process through core::fatal.
// Where a failure cannot happen by construction, say so with core::cant_fail, which ends the
// process with the reason (and the error's text) if it happens after all:
//
//   json::Value v = core::cant_fail(json::to_value(receipt), "a task receipt holds no path");
//
// Thread-agnostic plain data.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/fatal.hpp"

namespace telvo {

template <typename E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

 private:
  E error_;
};

template <typename E>
Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

template <typename T, typename E>
class Result;

namespace detail {
template <typename U>
inline constexpr bool is_result_or_unexpected_v = false;
template <typename T, typename E>
inline constexpr bool is_result_or_unexpected_v<Result<T, E>> = true;
template <typename G>
inline constexpr bool is_result_or_unexpected_v<Unexpected<G>> = true;

// Ends the process through core::fatal with `why` and, when the error can say what it is (a
// to_string(), a message member, or text itself), its text.
template <typename E>
[[noreturn]] void fail_with(std::string_view why, const E& error) {
  std::string what(why);
  if constexpr (requires { std::string_view(error.to_string()); }) {
    what += ": ";
    what += error.to_string();
  } else if constexpr (requires { std::string_view(error.message); }) {
    what += ": ";
    what += error.message;
  } else if constexpr (std::is_convertible_v<const E&, std::string_view>) {
    what += ": ";
    what += std::string_view(error);
  }
  core::fatal(what);
}

inline constexpr std::string_view kValueOfError = "the value of a Result that holds an error was taken";
}  // namespace detail

template <typename T, typename E>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  Result() requires std::is_default_constructible_v<T> : state_(std::in_place_index<0>) {}
  Result(const T& value) : state_(std::in_place_index<0>, value) {}
  Result(T&& value) : state_(std::in_place_index<0>, std::move(value)) {}
  // Implicit only when U converts implicitly to T, as abseil's StatusOr and std::expected do.
  template <typename U>
    requires(std::is_constructible_v<T, U &&> && !std::is_same_v<std::decay_t<U>, T> &&
             !detail::is_result_or_unexpected_v<std::remove_cvref_t<U>>)
  explicit(!std::is_convertible_v<U&&, T>) Result(U&& value)
      : state_(std::in_place_index<0>, std::forward<U>(value)) {}
  template <typename G>
    requires std::is_constructible_v<E, G&&>
  explicit(!std::is_convertible_v<G&&, E>) Result(Unexpected<G> u)
      : state_(std::in_place_index<1>, std::move(u).error()) {}
  // From a Result of other types, as std::expected converts.
  template <typename U, typename G>
    requires(!std::is_void_v<U>) && (!std::is_same_v<Result<U, G>, Result>) &&
            std::is_constructible_v<T, const U&> && std::is_constructible_v<E, const G&>
  explicit(!std::is_convertible_v<const U&, T> || !std::is_convertible_v<const G&, E>)
      Result(const Result<U, G>& other)
      : state_(converted(other)) {}
  template <typename U, typename G>
    requires(!std::is_void_v<U>) && (!std::is_same_v<Result<U, G>, Result>) &&
            std::is_constructible_v<T, U&&> && std::is_constructible_v<E, G&&>
  explicit(!std::is_convertible_v<U&&, T> || !std::is_convertible_v<G&&, E>) Result(Result<U, G>&& other)
      : state_(converted(std::move(other))) {}

  bool has_value() const { return state_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  T& value() & { return check_value(), std::get<0>(state_); }
  const T& value() const& { return check_value(), std::get<0>(state_); }
  T&& value() && { return check_value(), std::get<0>(std::move(state_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  E& error() & { return std::get<1>(state_); }
  const E& error() const& { return std::get<1>(state_); }
  E&& error() && { return std::get<1>(std::move(state_)); }

  template <typename U>
  T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(state_) : static_cast<T>(std::forward<U>(fallback));
  }

  // The same value, or the error passed through `f`.
  template <typename F>
  auto transform_error(F&& f) && {
    using G = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    if (has_value()) return Result<T, G>(std::get<0>(std::move(state_)));
    return Result<T, G>(Unexpected<G>(std::invoke(std::forward<F>(f), std::get<1>(std::move(state_)))));
  }
  template <typename F>
  auto transform_error(F&& f) const& {
    using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    if (has_value()) return Result<T, G>(std::get<0>(state_));
    return Result<T, G>(Unexpected<G>(std::invoke(std::forward<F>(f), std::get<1>(state_))));
  }

 private:
  void check_value() const {
    if (!has_value()) [[unlikely]] detail::fail_with(detail::kValueOfError, std::get<1>(state_));
  }
  template <typename Other>
  static std::variant<T, E> converted(Other&& other) {
    if (other.has_value()) {
      return std::variant<T, E>(std::in_place_index<0>, std::forward<Other>(other).value());
    }
    return std::variant<T, E>(std::in_place_index<1>, std::forward<Other>(other).error());
  }
  std::variant<T, E> state_;
};

template <typename E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <typename G>
    requires std::is_constructible_v<E, G&&>
  explicit(!std::is_convertible_v<G&&, E>) Result(Unexpected<G> u)
      : error_(std::move(u).error()), failed_(true) {}
  template <typename G>
    requires(!std::is_same_v<G, E>) && std::is_constructible_v<E, const G&>
  explicit(!std::is_convertible_v<const G&, E>) Result(const Result<void, G>& other)
      : error_(other.has_value() ? E() : E(other.error())), failed_(!other.has_value()) {}
  template <typename G>
    requires(!std::is_same_v<G, E>) && std::is_constructible_v<E, G&&>
  explicit(!std::is_convertible_v<G&&, E>) Result(Result<void, G>&& other)
      : error_(other.has_value() ? E() : E(std::move(other).error())), failed_(!other.has_value()) {}

  bool has_value() const { return !failed_; }
  explicit operator bool() const { return has_value(); }
  void value() const {
    if (failed_) [[unlikely]] detail::fail_with(detail::kValueOfError, error_);
  }
  E& error() & { return error_; }
  const E& error() const& { return error_; }
  E&& error() && { return std::move(error_); }

  template <typename F>
  auto transform_error(F&& f) && {
    using G = std::remove_cvref_t<std::invoke_result_t<F, E&&>>;
    if (has_value()) return Result<void, G>();
    return Result<void, G>(Unexpected<G>(std::invoke(std::forward<F>(f), std::move(error_))));
  }
  template <typename F>
  auto transform_error(F&& f) const& {
    using G = std::remove_cvref_t<std::invoke_result_t<F, const E&>>;
    if (has_value()) return Result<void, G>();
    return Result<void, G>(Unexpected<G>(std::invoke(std::forward<F>(f), error_)));
  }

 private:
  E error_{};
  bool failed_ = false;
};

namespace core {

// The value of a Result that cannot hold an error by construction (LLVM's cantFail); `why` says
// why. An error ends the process through core::fatal with `why` and the error's text.
template <typename T, typename E>
T cant_fail(Result<T, E>&& result, std::string_view why) {
  if (!result.has_value()) [[unlikely]] ::telvo::detail::fail_with(why, result.error());
  if constexpr (!std::is_void_v<T>) return std::move(result).value();
}

}  // namespace core
}  // namespace telvo

#define TELVO_CONCAT_INNER(a, b) a##b
#define TELVO_CONCAT(a, b) TELVO_CONCAT_INNER(a, b)

// Evaluates `expr` (a Result); on error returns the error from the enclosing function,
// otherwise binds the value to `decl`.
#define TELVO_TRY(decl, expr) TELVO_TRY_IMPL(TELVO_CONCAT(telvo_try_, __COUNTER__), decl, expr)
#define TELVO_TRY_IMPL(tmp, decl, expr)                                                  \
  auto tmp = (expr);                                                                     \
  if (!tmp.has_value()) [[unlikely]] return ::telvo::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()

// Same, returning `fn(error)` instead of the error itself.
#define TELVO_TRY_MAP(decl, expr, fn) TELVO_TRY_MAP_IMPL(TELVO_CONCAT(telvo_try_, __COUNTER__), decl, expr, fn)
#define TELVO_TRY_MAP_IMPL(tmp, decl, expr, fn)                                                \
  auto tmp = (expr);                                                                           \
  if (!tmp.has_value()) [[unlikely]] return ::telvo::unexpected((fn)(std::move(tmp).error())); \
  decl = std::move(tmp).value()

// Same for a Result<void, E> or when the value is not needed.
#define TELVO_TRY_VOID(expr)                                                   \
  do {                                                                         \
    auto telvo_try_void_ = (expr);                                             \
    if (!telvo_try_void_.has_value()) [[unlikely]]                             \
      return ::telvo::unexpected(std::move(telvo_try_void_).error());          \
  } while (0)

// Same, returning `fn(error)`.
#define TELVO_TRY_VOID_MAP(expr, fn)                                           \
  do {                                                                         \
    auto telvo_try_void_ = (expr);                                             \
    if (!telvo_try_void_.has_value()) [[unlikely]]                             \
      return ::telvo::unexpected((fn)(std::move(telvo_try_void_).error()));    \
  } while (0)
