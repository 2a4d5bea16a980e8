// The shape shared by the update engine's closed sets of cases (DownloadError,
// UpdateError, Outcome, fetch::Attempt): a class that holds one of its nested
// alternative types in a std::variant, converts from each of them, and says
// which one it holds by type or by its Kind.
//
//   class Outcome : public Alternatives<Outcome> {
//   public:
//     struct Updated { ... };
//     struct NotPublished { ... };
//     using Value = std::variant<Updated, NotPublished>;
//     enum class Kind : std::uint8_t { Updated, NotPublished };
//     static_assert(kinds_name_alternatives<Value, Tie<Kind::Updated, Updated>,
//                                           Tie<Kind::NotPublished, NotPublished>>);
//     template <alternative_of<Value> V>
//     Outcome(V v) : value_(std::move(v)) {}
//   private:
//     friend Alternatives;
//     Value value_;
//   };
#pragma once

#include <concepts>
#include <cstddef>
#include <type_traits>
#include <variant>

namespace launcher_lib::update {

template <class V, class Value>
struct is_alternative : std::false_type {};
template <class V, class... Vs>
struct is_alternative<V, std::variant<Vs...>> : std::bool_constant<(std::same_as<V, Vs> || ...)> {};

// One of the alternatives of the variant `Value`.
template <class V, class Value>
concept alternative_of = is_alternative<V, Value>::value;

// An enumerator of a Kind and the alternative it names.
template <auto K, class V>
struct Tie {};

// True when the ties name every alternative of `Value` once, each enumerator's
// value being its alternative's index (so kind() can be the index).
template <class Value, class... Ties>
inline constexpr bool kinds_name_alternatives = false;
template <class Value, auto... Ks, class... Vs>
inline constexpr bool kinds_name_alternatives<Value, Tie<Ks, Vs>...> =
    sizeof...(Vs) == std::variant_size_v<Value> &&
    (std::is_same_v<std::variant_alternative_t<static_cast<std::size_t>(Ks), Value>, Vs> && ...);

// The accessors, over the derived class's `Value value_` (see above).
template <class Self>
class Alternatives {
public:
  // The kind of the alternative held (Self::Kind).
  auto kind() const noexcept { return static_cast<typename Self::Kind>(self().value_.index()); }
  template <class V>
  bool is() const noexcept {
    return std::holds_alternative<V>(self().value_);
  }
  template <class V>
  const V& as() const {
    return std::get<V>(self().value_);
  }
  const auto& value() const noexcept { return self().value_; }
  auto& value() noexcept { return static_cast<Self&>(*this).value_; }

  bool operator==(const Alternatives&) const = default;

private:
  const Self& self() const noexcept { return static_cast<const Self&>(*this); }
};

}  // namespace launcher_lib::update
