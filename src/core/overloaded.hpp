// One callable made of several lambdas, each taking its own alternative: the visitor of a
// std::visit that handles every alternative of a variant in place. Any thread.
#pragma once

namespace telvo::core {

template <class... Fs>
struct Overloaded : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overloaded(Fs...) -> Overloaded<Fs...>;

}  // namespace telvo::core
