/*
 * Reads JSON by moving one cursor, pos_, over src_. Scanners for strings, numbers, literals and
 * list or object steps take what they accept and return a success flag or a Next state, while the
 * first failure is stored in error_ with its line and column. Typed reading combines next_element
 * or next_key, colon, string and number; skip_value and raw_value pass over whole values with the
 * same scanners, so ignored text meets the same syntax rules. finish belongs at the end, since it
 * is what refuses text left after the value.
 */
#include "common/json_reader.hpp"

#include "common/utf8.hpp"

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

namespace common::json {

std::string ReadError::text() const { return message + " at line " + std::to_string(line) + " column " + std::to_string(column); }

namespace detail {

namespace {

// Bytes a string may hold without a closer look: not '"', not '\\', not a
// control character, not the start of a multi-byte sequence.
constexpr std::array<bool, 256> plain_string_bytes = [] {
  std::array<bool, 256> t{};
  // The loop takes in 0x7F, so DEL is plain here; string_slow likewise refuses only bytes below
  // 0x20.
  for (int c = 0x20; c < 0x80; ++c) { t[static_cast<std::size_t>(c)] = c != '"' && c != '\\'; }
  return t;
}();

// Gives -1 for anything that is not a hex digit, which hex4 in string_slow turns into "invalid
// escape".
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Shown the way a debugger shows a string: quoted, with escapes.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (ch) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char digits[] = "0123456789abcdef";
          out += "\\u{";
          if (c >= 0x10) out.push_back(digits[c >> 4]);
          out.push_back(digits[c & 0xF]);
          out += "}";
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

// Fixed notation has no exponent, so very large and very small values get long. The longest
// shortest-form double stays under 330 characters, which the buffer holds.
std::string float_text(double f) {
  std::array<char, 400> buf{};
  const auto r = std::to_chars(buf.data(), buf.data() + buf.size(), f, std::chars_format::fixed);
  std::string s(buf.data(), r.ptr);
  // A whole number comes out of to_chars without a point, so 1e2 gives "100" and is shown as
  // "100.0", which keeps it distinct from an integer in messages.
  if (std::isfinite(f) && s.find('.') == std::string::npos) { s += ".0"; }
  return s;
}

std::string number_text(const Parser::Number& n) {
  switch (n.kind) {
    case Parser::Number::Kind::Unsigned: return "integer `" + std::to_string(n.u) + "`";
    case Parser::Number::Kind::Negative: return "integer `" + std::to_string(n.i) + "`";
    case Parser::Number::Kind::Float: break;
  }
  return "floating point `" + float_text(n.f) + "`";
}

}  // namespace

std::string with_elements(std::string_view what, std::size_t n) {
  return std::string(what) + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Keeps the first error and ignores later ones, so a caller can report a failure while unwinding
// without hiding its cause. The result is false in every case, which lets callers write "return
// fail(...)".
bool Parser::fail_at(std::size_t at, std::string message, bool eof) {
  if (error_) { return false; }
  // fail_peek passes pos_ + 1, which is past the end when the cursor is already there; the clamp
  // keeps the loop inside src_.
  at = std::min(at, src_.size());
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < at; ++i) {
    if (src_[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  error_ = ReadError{std::move(message), line, at - line_start, eof};
  return false;
}

// The three variants differ in position: fail points just after the bytes already taken, fail_peek
// includes the byte under the cursor, and fail_eof points at the end of the input and sets the eof
// flag.
bool Parser::fail(std::string message) { return fail_at(pos_, std::move(message), false); }
bool Parser::fail_peek(std::string message) { return fail_at(pos_ + 1, std::move(message), false); }
bool Parser::fail_eof(std::string message) { return fail_at(src_.size(), std::move(message), true); }

// The caller has already taken the first letter, so `rest` is "ull", "rue" or "alse". For "tru}"
// the error lands on the brace, the first byte that differs.
bool Parser::expect_ident(std::string_view rest) {
  for (const char c : rest) {
    if (pos_ >= src_.size()) { return fail_eof("EOF while parsing a value"); }
    if (src_[pos_] != c) { return fail_peek("expected ident"); }
    ++pos_;
  }
  return true;
}

bool Parser::colon() {
  const int c = peek();
  if (c == ':') {
    ++pos_;
    return true;
  }
  return c < 0 ? fail_eof("EOF while parsing an object") : fail_peek("expected `:`");
}

// `first` is true right after the opening bracket, when no comma is due. On Next::Value the cursor
// rests on the item's first byte, which is not examined here: "[,]" yields Value for the comma,
// and the value reader then reports "expected value".
Parser::Next Parser::next_item(bool first, char close, const char* eof_text, const char* expected_text) {
  int c = peek();
  if (c == close) {
    ++pos_;
    return Next::End;
  }
  if (!first) {
    if (c == ',') {
      ++pos_;
      // Looks again after the comma, so that "1,]" is a trailing comma and "1," at the end of the
      // input reaches the end check below.
      c = peek();
      if (c == close) {
        fail_peek("trailing comma");
        return Next::Failed;
      }
    } else {
      if (c < 0) {
        fail_eof(eof_text);
      } else {
        fail_peek(expected_text);
      }
      return Next::Failed;
    }
  }
  if (c < 0) {
    fail_eof(eof_text);
    return Next::Failed;
  }
  return Next::Value;
}

Parser::Next Parser::next_element(bool first) { return next_item(first, ']', "EOF while parsing a list", "expected `,` or `]`"); }

// Next::Value from here promises a quote under the cursor. string relies on that, because it steps
// over the opening quote without looking.
Parser::Next Parser::next_key(bool first) {
  const Next next = next_item(first, '}', "EOF while parsing an object", "expected `,` or `}`");
  if (next == Next::Value && peek() != '"') {
    fail_peek("key must be a string");
    return Next::Failed;
  }
  return next;
}

// The cursor must be on the opening quote. A string of plain ASCII without escapes is returned as
// a view into src_; any other goes through string_slow and is a view into `scratch`. The result
// therefore holds only until `scratch` is changed or the source text goes away.
bool Parser::string(std::string_view& out, std::string& scratch) {
  ++pos_;  // the opening quote
  const std::size_t start = pos_;
  const std::size_t size = src_.size();
  const char* data = src_.data();
  std::size_t i = pos_;
  while (i < size && plain_string_bytes[static_cast<unsigned char>(data[i])]) { ++i; }
  if (i < size && data[i] == '"') {
    out = src_.substr(start, i - start);
    pos_ = i + 1;
    return true;
  }
  pos_ = i;
  return string_slow(start, out, scratch);
}

// Continues at pos_, where the fast scan stopped, after copying the plain bytes from `start` up to
// there. Everything decoded is gathered in `scratch`.
bool Parser::string_slow(std::size_t start, std::string_view& out, std::string& scratch) {
  scratch.assign(src_.data() + start, pos_ - start);
  while (true) {
    if (pos_ >= src_.size()) { return fail_eof("EOF while parsing a string"); }
    const auto c = static_cast<unsigned char>(src_[pos_]);
    if (c == '"') {
      ++pos_;
      out = scratch;
      return true;
    }
    if (c < 0x20) { return fail_peek("control character (\\u0000-\\u001F) found while parsing a string"); }
    if (c >= 0x80) {
      // A length of zero marks a malformed sequence; valid ones are copied whole, so the decoded
      // string stays valid UTF-8.
      const std::size_t n = utf8_sequence(src_.substr(pos_)).length;
      if (n == 0) { return fail_peek("invalid unicode code point"); }
      scratch.append(src_.data() + pos_, n);
      pos_ += n;
      continue;
    }
    if (c != '\\') {
      scratch.push_back(static_cast<char>(c));
      ++pos_;
      continue;
    }
    ++pos_;
    if (pos_ >= src_.size()) { return fail_eof("EOF while parsing a string"); }
    // The escape letter is taken before it is judged, so "invalid escape" is reported just after
    // it.
    const char e = src_[pos_++];
    switch (e) {
      case '"': scratch.push_back('"'); break;
      case '\\': scratch.push_back('\\'); break;
      case '/': scratch.push_back('/'); break;
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        // Reads four hex digits at the cursor. pos_ is at most src_.size() here, so the
        // subtraction cannot wrap; with fewer than four bytes left the fault is the end of the
        // input, whatever those bytes are.
        const auto hex4 = [&](std::uint32_t& v) {
          if (src_.size() - pos_ < 4) {
            pos_ = src_.size();
            return fail_eof("EOF while parsing a string");
          }
          v = 0;
          for (int k = 0; k < 4; ++k) {
            const int h = hex_value(src_[pos_]);
            if (h < 0) { return fail_peek("invalid escape"); }
            v = v * 16 + static_cast<std::uint32_t>(h);
            ++pos_;
          }
          return true;
        };
        std::uint32_t cp = 0;
        if (!hex4(cp)) { return false; }
        // Code points beyond U+FFFF come as two escapes, a leading half followed by a trailing
        // half. A half without its partner has no UTF-8 form and is refused.
        if (cp >= 0xDC00 && cp <= 0xDFFF) { return fail("lone trailing surrogate in hex escape"); }
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          if (src_.substr(pos_, 2) != "\\u") { return fail("lone leading surrogate in hex escape"); }
          pos_ += 2;
          std::uint32_t low = 0;
          if (!hex4(low)) { return false; }
          if (low < 0xDC00 || low > 0xDFFF) { return fail("lone leading surrogate in hex escape"); }
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        }
        append_utf8(scratch, cp);
        break;
      }
      default: return fail("invalid escape");
    }
  }
}

bool Parser::number(Number& out) { return scan_number(&out); }

bool Parser::skip_number() { return scan_number(nullptr); }

// The cursor must be on '-' or a digit, since the first byte is read unchecked. The syntax is
// checked in full before anything is converted; with a null `out` the conversion is left out, so
// 1e999 can be skipped but not read.
bool Parser::scan_number(Number* out) {
  const std::size_t start = pos_;
  const std::size_t size = src_.size();
  const bool negative = src_[pos_] == '-';
  if (negative) { ++pos_; }
  const auto digit = [&](std::size_t i) { return i < size && src_[i] >= '0' && src_[i] <= '9'; };
  if (pos_ >= size) { return fail_eof("EOF while parsing a value"); }
  if (!digit(pos_)) { return fail_peek("invalid number"); }
  std::uint64_t value = 0;
  bool overflow = false;
  // A zero must stand alone before the point or exponent: "0.5" is fine, "01" is not.
  if (src_[pos_] == '0') {
    ++pos_;
    if (digit(pos_)) { return fail_peek("invalid number"); }
  } else {
    while (digit(pos_)) {
      const auto d = static_cast<std::uint64_t>(src_[pos_] - '0');
      // Tests whether value * 10 + d would pass UINT64_MAX without computing it. With value
      // 1844674407370955161, d = 5 gives exactly the maximum and is kept, while d = 6 overflows.
      // Scanning goes on after an overflow because the rest of the syntax still counts.
      if (value > (UINT64_MAX - d) / 10) {
        overflow = true;
      } else if (!overflow) {
        value = value * 10 + d;
      }
      ++pos_;
    }
  }
  // An integer too large for 64 bits is treated as floating point, so 18446744073709551616 is
  // reported as one where a u64 is expected.
  bool is_float = overflow;
  if (pos_ < size && src_[pos_] == '.') {
    ++pos_;
    if (pos_ >= size) { return fail_eof("EOF while parsing a value"); }
    if (!digit(pos_)) { return fail_peek("invalid number"); }
    while (digit(pos_)) ++pos_;
    is_float = true;
  }
  if (pos_ < size && (src_[pos_] == 'e' || src_[pos_] == 'E')) {
    ++pos_;
    if (pos_ < size && (src_[pos_] == '+' || src_[pos_] == '-')) ++pos_;
    if (pos_ >= size) { return fail_eof("EOF while parsing a value"); }
    if (!digit(pos_)) { return fail_peek("invalid number"); }
    while (digit(pos_)) ++pos_;
    is_float = true;
  }
  if (out == nullptr) return true;  // skipped: its syntax is all that counts
  if (!is_float) {
    if (!negative) {
      out->kind = Number::Kind::Unsigned;
      out->u = value;
      return true;
    }
    // "-0" and magnitudes above 2^63 fall through to the double below. 2^63 itself needs its own
    // case, because it does not fit in an int64_t before being negated.
    if (value != 0 && value <= (std::uint64_t{1} << 63)) {
      out->kind = Number::Kind::Negative;
      out->i = value == (std::uint64_t{1} << 63) ? INT64_MIN : -static_cast<std::int64_t>(value);
      return true;
    }
  }
  double f = 0;
  // Converts the token again from its first byte, so the sign, fraction and exponent all take
  // part.
  const auto r = std::from_chars(src_.data() + start, src_.data() + pos_, f);
  if (r.ec != std::errc{} || !std::isfinite(f)) { return fail("number out of range"); }
  out->kind = Number::Kind::Float;
  out->f = f;
  return true;
}

// `depth` is the number of lists and objects already open around this value. It is tested before
// another one is entered, which bounds the recursion however deeply the input nests. Number ranges
// and repeated keys are not looked at.
bool Parser::skip_value(int depth) {
  const int c = peek();
  switch (c) {
    case -1: return fail_eof("EOF while parsing a value");
    case 'n': ++pos_; return expect_ident("ull");
    case 't': ++pos_; return expect_ident("rue");
    case 'f': ++pos_; return expect_ident("alse");
    case '"': {
      std::string scratch;
      std::string_view ignored;
      return string(ignored, scratch);
    }
    case '[': {
      if (depth >= max_depth) return recursion_limit();
      ++pos_;
      for (bool first = true;; first = false) {
        const auto next = next_element(first);
        if (next == Next::Failed) return false;
        if (next == Next::End) return true;
        if (!skip_value(depth + 1)) return false;
      }
    }
    case '{': {
      if (depth >= max_depth) return recursion_limit();
      ++pos_;
      std::string scratch;
      for (bool first = true;; first = false) {
        const auto next = next_key(first);
        if (next == Next::Failed) return false;
        if (next == Next::End) return true;
        std::string_view ignored;
        // One buffer serves all keys of the object, as no key's text is needed after it has been
        // scanned.
        if (!string(ignored, scratch) || !colon() || !skip_value(depth + 1)) return false;
      }
    }
    default:
      if (c == '-' || (c >= '0' && c <= '9')) return skip_number();
      return fail_peek("expected value");
  }
}

// peek moves past white space before `start` is taken, and skip_value stops right after the value,
// so the text has no blanks around it. `out` is a view into src_ and keeps escapes and number
// spelling as written.
bool Parser::raw_value(std::string_view& out, int depth) {
  if (peek() < 0) { return fail_eof("EOF while parsing a value"); }
  const std::size_t start = pos_;
  if (!skip_value(depth)) { return false; }
  out = src_.substr(start, pos_ - start);
  return true;
}

// Scalars are read first, so the message can show them and the position falls after them; a
// malformed scalar gives its own syntax error instead. Lists and objects are reported at their
// opening bracket, without reading what they hold.
bool Parser::invalid_type(std::string_view expected) {
  const int c = peek();
  std::string what;
  switch (c) {
    case -1: return fail_eof("EOF while parsing a value");
    case 'n':
      ++pos_;
      if (!expect_ident("ull")) return false;
      what = "null";
      break;
    case 't':
    case 'f':
      ++pos_;
      if (!expect_ident(c == 't' ? "rue" : "alse")) return false;
      what = c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '"': {
      std::string scratch;
      std::string_view s;
      if (!string(s, scratch)) return false;
      what = "string " + quoted(s);
      break;
    }
    case '[': return fail_peek("invalid type: sequence, expected " + std::string(expected));
    case '{': return fail_peek("invalid type: map, expected " + std::string(expected));
    default:
      if (c == '-' || (c >= '0' && c <= '9')) {
        Number n;
        if (!number(n)) return false;
        what = number_text(n);
        break;
      }
      return fail_peek("expected value");
  }
  return fail("invalid type: " + what + ", expected " + std::string(expected));
}

// An integer is the right type with an unfit value, while a float is the wrong type altogether:
// for u32, 4294967296 gives "invalid value" and 1.5 gives "invalid type".
bool Parser::invalid_value(const Number& n, std::string_view expected) {
  const char* kind = n.kind == Number::Kind::Float ? "invalid type: " : "invalid value: ";
  return fail(kind + number_text(n) + ", expected " + std::string(expected));
}

bool Parser::invalid_length(std::size_t n, std::string_view expected) {
  return fail("invalid length " + std::to_string(n) + ", expected " + std::string(expected));
}

bool Parser::recursion_limit() { return fail_peek("recursion limit exceeded"); }

// White space may follow the value, but any other byte is an error. An error found earlier is left
// as it stands.
bool Parser::finish() {
  if (error_) { return false; }
  if (peek() >= 0) { return fail_peek("trailing characters"); }
  return true;
}

}  // namespace detail
}  // namespace common::json
