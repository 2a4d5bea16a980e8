// Strict JSON reader for the documents whose reading rules are fixed.
//
// Each record is declared once, as a table of its fields:
//
//   template <> struct common::json::Schema<Blob> {
//     static constexpr std::string_view name = "Blob";
//     static constexpr Form form = Form::Struct;
//     static constexpr auto fields = std::tuple{
//         field("size", &Blob::size),
//         field("sha256", &Blob::sha256),
//     };
//   };
//
// and `common::json::read<Blob>(bytes)` then reads it. The rules:
// - a `Form::Struct` record is an object (keys in any order, undeclared keys
//   skipped, a declared key given twice refused, the first missing required
//   key in declared order reported) or the array of its values in declared
//   order (optional values may be left out at the end, extra values refused);
//   a `Form::FlatStruct` is the object form alone; a `Form::TupleStruct` is
//   the array form alone, with exactly its values;
// - numbers are whole and in the range of their type (`std::uint8_t`,
//   `std::uint16_t`, `std::uint32_t`, `std::uint64_t`, `std::int64_t`);
//   `float` takes any number;
// - null is accepted only by `std::optional` members;
// - a `Raw` member takes any well-formed value and keeps its text, for a
//   caller that reads it by rules of its own;
// - after the top-level value only white space may follow.
// A fault gives one `ReadError` that names what was expected and where.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace common::json {

struct ReadError {
  std::string message;     // "missing field `format`"
  std::size_t line = 0;    // 1-based
  std::size_t column = 0;  // bytes read on that line
  bool eof = false;        // the text ended before the value did

  // The message followed by " at line {line} column {column}".
  std::string text() const;
  bool operator==(const ReadError&) const = default;
};

template <class T>
using Read = std::expected<T, ReadError>;

// Any one well-formed JSON value, kept as the text it was written with
// (surrounding white space excluded).
struct Raw {
  std::string text;
  bool operator==(const Raw&) const = default;
};

enum class Form {
  Struct,       // object or array of values
  FlatStruct,   // object only
  TupleStruct,  // array of values only
};

enum class Presence { Required, Optional };

template <class Get>
struct Field {
  std::string_view key;
  Get get;  // member pointer, or a callable giving a reference to the member
  Presence presence;
};

template <class Get>
constexpr Field<Get> field(std::string_view key, Get get) {
  return {key, get, Presence::Required};
}

// A field that may be absent; it then keeps the value the record was made with.
template <class Get>
constexpr Field<Get> optional_field(std::string_view key, Get get) {
  return {key, get, Presence::Optional};
}

// Specialised for each record type.
template <class T>
struct Schema;

template <class T>
concept Record = requires {
  Schema<T>::name;
  Schema<T>::form;
  Schema<T>::fields;
};

namespace detail {

inline constexpr int max_depth = 128;

// The lexer and the error texts; the record logic is in the templates below.
class Parser {
public:
  explicit Parser(std::string_view text) : src_(text) {}

  // Skips space, tab, line feed and carriage return; gives the next byte or -1.
  int peek() {
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') { return static_cast<unsigned char>(c); }
      ++pos_;
    }
    return -1;
  }
  void bump() { ++pos_; }

  bool failed() const { return error_.has_value(); }
  ReadError take_error() { return std::move(*error_); }

  // Errors, positioned after what was read, at the byte looked at, or at the end.
  bool fail(std::string message);
  bool fail_peek(std::string message);
  bool fail_eof(std::string message);

  bool expect_ident(std::string_view rest);  // after the first letter of true/false/null
  bool colon();                              // the ':' after a key

  // A string at the current '"': a view into the text, or into `scratch` when
  // it had escapes.
  bool string(std::string_view& out, std::string& scratch);

  struct Number {
    enum class Kind { Unsigned, Negative, Float } kind = Kind::Unsigned;
    std::uint64_t u = 0;
    std::int64_t i = 0;
    double f = 0;
  };
  // A number, in the range of a double (or whole in 64 bits).
  bool number(Number& out);
  // A well-formed number, whatever its size.
  bool skip_number();

  // Reads and drops one well-formed value: its syntax alone is checked (any
  // size of number), nested at most `max_depth` levels.
  bool skip_value(int depth);
  // Reads one well-formed value, checked as `skip_value` does, and gives its text.
  bool raw_value(std::string_view& out, int depth);

  // Reads the value at the current position and fails with
  // "invalid type: <what it is>, expected <expected>".
  bool invalid_type(std::string_view expected);
  bool invalid_value(const Number& n, std::string_view expected);
  bool invalid_length(std::size_t n, std::string_view expected);
  bool recursion_limit();

  bool finish();  // only white space left

  // After the separator of a list or object: false at the end, or on an error.
  enum class Next { Value, End, Failed };
  Next next_element(bool first);
  Next next_key(bool first);

private:
  // The separator rules shared by lists and objects, closed by `close`.
  Next next_item(bool first, char close, const char* eof_text, const char* expected_text);
  bool fail_at(std::size_t at, std::string message, bool eof);
  bool string_slow(std::size_t start, std::string_view& out, std::string& scratch);
  // A number's syntax, then its value into `out` unless it is null.
  bool scan_number(Number* out);

  std::string_view src_;
  std::size_t pos_ = 0;
  std::optional<ReadError> error_;
};

std::string with_elements(std::string_view what, std::size_t n);

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T, class A>
struct is_vector<std::vector<T, A>> : std::true_type {};
template <class T>
struct is_string_map : std::false_type {};
template <class T, class C, class A>
struct is_string_map<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
bool read_value(Parser& p, T& out, int depth);

template <class Int>
bool read_unsigned(Parser& p, Int& out, std::string_view name) {
  const int c = p.peek();
  if (c != '-' && (c < '0' || c > '9')) { return c < 0 ? p.fail_eof("EOF while parsing a value") : p.invalid_type(name); }
  Parser::Number n;
  if (!p.number(n)) { return false; }
  switch (n.kind) {
    case Parser::Number::Kind::Unsigned:
      if (n.u > std::numeric_limits<Int>::max()) { return p.invalid_value(n, name); }
      out = static_cast<Int>(n.u);
      return true;
    case Parser::Number::Kind::Negative: return p.invalid_value(n, name);
    case Parser::Number::Kind::Float: break;
  }
  return p.invalid_value(n, name);
}

template <class Int>
bool read_signed(Parser& p, Int& out, std::string_view name) {
  const int c = p.peek();
  if (c != '-' && (c < '0' || c > '9')) { return c < 0 ? p.fail_eof("EOF while parsing a value") : p.invalid_type(name); }
  Parser::Number n;
  if (!p.number(n)) { return false; }
  switch (n.kind) {
    case Parser::Number::Kind::Unsigned:
      if (n.u > static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) { return p.invalid_value(n, name); }
      out = static_cast<Int>(n.u);
      return true;
    case Parser::Number::Kind::Negative:
      if (n.i < static_cast<std::int64_t>(std::numeric_limits<Int>::min())) { return p.invalid_value(n, name); }
      out = static_cast<Int>(n.i);
      return true;
    case Parser::Number::Kind::Float: break;
  }
  return p.invalid_value(n, name);
}

template <class T>
constexpr std::string_view expected_name() {
  return Schema<T>::form == Form::TupleStruct ? std::string_view{"tuple struct "} : std::string_view{"struct "};
}

template <Record T>
std::string record_name() {
  return std::string(expected_name<T>()) + std::string(Schema<T>::name);
}

template <Record T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(Schema<T>::fields)>>;
}

// Index of the field named `key`, or field_count when none.
template <Record T, std::size_t... I>
std::size_t find_field(std::string_view key, std::index_sequence<I...>) {
  constexpr auto& fields = Schema<T>::fields;
  std::size_t found = sizeof...(I);
  (void)((key == std::get<I>(fields).key ? (found = I, true) : false) || ...);
  return found;
}

template <Record T, std::size_t... I>
bool read_field(Parser& p, T& out, std::size_t index, int depth, std::index_sequence<I...>) {
  constexpr auto& fields = Schema<T>::fields;
  bool ok = false;
  (void)((index == I ? (ok = read_value(p, std::invoke(std::get<I>(fields).get, out), depth), true) : false) || ...);
  return ok;
}

template <Record T>
bool read_object(Parser& p, T& out, int depth) {
  constexpr std::size_t n = field_count<T>();
  constexpr auto& fields = Schema<T>::fields;
  constexpr auto indices = std::make_index_sequence<n>{};
  bool seen[n > 0 ? n : 1] = {};
  std::string scratch;
  for (bool first = true;; first = false) {
    const auto next = p.next_key(first);
    if (next == Parser::Next::Failed) { return false; }
    if (next == Parser::Next::End) { break; }
    std::string_view key;
    if (!p.string(key, scratch)) { return false; }
    const std::size_t index = find_field<T>(key, indices);
    if (index < n && seen[index]) { return p.fail("duplicate field `" + std::string(key) + "`"); }
    if (!p.colon()) { return false; }
    if (index == n) {
      if (!p.skip_value(depth)) { return false; }
      continue;
    }
    seen[index] = true;
    if (!read_field(p, out, index, depth, indices)) { return false; }
  }
  std::size_t missing = n;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)(((!seen[I] && std::get<I>(fields).presence == Presence::Required) ? (missing = I, true) : false) || ...);
  }
  (indices);
  if (missing < n) {
    return p.fail("missing field `" + std::string([&]<std::size_t... I>(std::index_sequence<I...>) {
                    std::string_view key;
                    (void)((missing == I ? (key = std::get<I>(fields).key, true) : false) || ...);
                    return key;
                  }(indices)) +
                  "`");
  }
  return true;
}

template <Record T>
bool read_array(Parser& p, T& out, int depth) {
  constexpr std::size_t n = field_count<T>();
  constexpr auto& fields = Schema<T>::fields;
  constexpr auto indices = std::make_index_sequence<n>{};
  std::size_t count = 0;
  bool ended = false;
  for (; count < n; ++count) {
    const auto next = p.next_element(count == 0);
    if (next == Parser::Next::Failed) { return false; }
    if (next == Parser::Next::End) {
      ended = true;
      break;
    }
    if (!read_field(p, out, count, depth, indices)) { return false; }
  }
  if (ended) {
    // Optional values may be left out at the end; the first required one may not.
    bool required_missing = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((required_missing = required_missing || (I >= count && std::get<I>(fields).presence == Presence::Required)), ...);
    }
    (indices);
    if (required_missing) { return p.invalid_length(count, with_elements(record_name<T>(), n)); }
    return true;
  }
  // All values read: the array must end here.
  const auto next = p.next_element(n == 0);
  if (next == Parser::Next::Failed) { return false; }
  if (next == Parser::Next::Value) { return p.fail_peek("trailing characters"); }
  return true;
}

template <Record T>
bool read_record(Parser& p, T& out, int depth) {
  const int c = p.peek();
  constexpr Form form = Schema<T>::form;
  if (c == '{' && form != Form::TupleStruct) {
    if (depth >= max_depth) { return p.recursion_limit(); }
    p.bump();
    return read_object(p, out, depth + 1);
  }
  if (c == '[' && form != Form::FlatStruct) {
    if (depth >= max_depth) { return p.recursion_limit(); }
    p.bump();
    return read_array(p, out, depth + 1);
  }
  if (c < 0) { return p.fail_eof("EOF while parsing a value"); }
  return p.invalid_type(record_name<T>());
}

template <class V>
bool read_list(Parser& p, std::vector<V>& out, int depth) {
  const int c = p.peek();
  if (c != '[') { return c < 0 ? p.fail_eof("EOF while parsing a value") : p.invalid_type("a sequence"); }
  if (depth >= max_depth) { return p.recursion_limit(); }
  p.bump();
  out.clear();
  for (bool first = true;; first = false) {
    const auto next = p.next_element(first);
    if (next == Parser::Next::Failed) { return false; }
    if (next == Parser::Next::End) { return true; }
    if (!read_value(p, out.emplace_back(), depth + 1)) { return false; }
  }
}

template <class V, class C, class A>
bool read_map(Parser& p, std::map<std::string, V, C, A>& out, int depth) {
  const int c = p.peek();
  if (c != '{') { return c < 0 ? p.fail_eof("EOF while parsing a value") : p.invalid_type("a map"); }
  if (depth >= max_depth) { return p.recursion_limit(); }
  p.bump();
  out.clear();
  std::string scratch;
  for (bool first = true;; first = false) {
    const auto next = p.next_key(first);
    if (next == Parser::Next::Failed) { return false; }
    if (next == Parser::Next::End) { return true; }
    std::string_view key;
    if (!p.string(key, scratch) || !p.colon()) { return false; }
    V value{};
    if (!read_value(p, value, depth + 1)) { return false; }
    std::string owned(key);
    // Keys usually come in order (a file written from a map): then each
    // goes at the end without a search.
    if (!out.empty() && out.key_comp()(std::prev(out.end())->first, owned)) {
      out.emplace_hint(out.end(), std::move(owned), std::move(value));
    } else {
      out.insert_or_assign(std::move(owned), std::move(value));  // a later key replaces
    }
  }
}

template <class T>
bool read_value(Parser& p, T& out, int depth) {
  if constexpr (std::is_same_v<T, bool>) {
    const int c = p.peek();
    if (c == 't' || c == 'f') {
      p.bump();
      out = c == 't';
      return p.expect_ident(c == 't' ? "rue" : "alse");
    }
    return c < 0 ? p.fail_eof("EOF while parsing a value") : p.invalid_type("a boolean");
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_unsigned(p, out, "u8");
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return read_unsigned(p, out, "u16");
  } else if constexpr (std::is_same_v<T, std::uint32_t>) {
    return read_unsigned(p, out, "u32");
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_unsigned(p, out, "u64");
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_signed(p, out, "i64");
  } else if constexpr (std::is_same_v<T, Raw>) {
    std::string_view text;
    if (!p.raw_value(text, depth)) { return false; }
    out.text.assign(text);
    return true;
  } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
    const int c = p.peek();
    if (c != '-' && (c < '0' || c > '9')) {
      return c < 0 ? p.fail_eof("EOF while parsing a value") : p.invalid_type(std::is_same_v<T, float> ? "f32" : "f64");
    }
    Parser::Number n;
    if (!p.number(n)) { return false; }
    const double v = n.kind == Parser::Number::Kind::Unsigned   ? static_cast<double>(n.u)
                     : n.kind == Parser::Number::Kind::Negative ? static_cast<double>(n.i)
                                                                : n.f;
    out = static_cast<T>(v);
    return true;
  } else if constexpr (std::is_same_v<T, std::string>) {
    const int c = p.peek();
    if (c != '"') { return c < 0 ? p.fail_eof("EOF while parsing a value") : p.invalid_type("a string"); }
    std::string scratch;
    std::string_view view;
    if (!p.string(view, scratch)) { return false; }
    if (view.data() == scratch.data()) {
      out = std::move(scratch);
    } else {
      out.assign(view);
    }
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (p.peek() == 'n') {
      p.bump();
      out.reset();
      return p.expect_ident("ull");
    }
    return read_value(p, out.emplace(), depth);
  } else if constexpr (is_vector<T>::value) {
    return read_list(p, out, depth);
  } else if constexpr (is_string_map<T>::value) {
    return read_map(p, out, depth);
  } else {
    static_assert(Record<T>, "no reading rule for this type: declare a common::json::Schema");
    return read_record(p, out, depth);
  }
}

}  // namespace detail

// Reads a whole document as a T.
template <class T>
Read<T> read(std::string_view text) {
  detail::Parser parser(text);
  T value{};
  if (!detail::read_value(parser, value, 0) || !parser.finish()) { return std::unexpected(parser.take_error()); }
  return value;
}

}  // namespace common::json
