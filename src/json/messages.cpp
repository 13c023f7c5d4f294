// The texts of the reader's failures: each syntax fault's message, the line
// and column a failure names, and a string value as a message quotes it.
#include <algorithm>
#include <string>
#include <string_view>

#include "json/reader.hpp"

namespace vorlen_manifests_parser::json {

const char* syntax_message(Syntax s) {
  switch (s) {
    case Syntax::Ok:
      return "ok";
    case Syntax::EofValue:
      return "EOF while parsing a value";
    case Syntax::EofString:
      return "EOF while parsing a string";
    case Syntax::EofObject:
      return "EOF while parsing an object";
    case Syntax::EofList:
      return "EOF while parsing a list";
    case Syntax::ExpectedValue:
      return "expected value";
    case Syntax::ExpectedIdent:
      return "expected ident";
    case Syntax::ExpectedColon:
      return "expected `:`";
    case Syntax::ExpectedObjectCommaOrEnd:
      return "expected `,` or `}`";
    case Syntax::ExpectedListCommaOrEnd:
      return "expected `,` or `]`";
    case Syntax::KeyMustBeString:
      return "key must be a string";
    case Syntax::TrailingComma:
      return "trailing comma";
    case Syntax::InvalidEscape:
      return "invalid escape";
    case Syntax::InvalidUnicode:
      return "invalid unicode code point";
    case Syntax::LoneSurrogate:
      return "lone surrogate in hex escape";
    case Syntax::ControlCharacter:
      return "control character (\\u0000-\\u001F) found while parsing a string";
    case Syntax::InvalidNumber:
      return "invalid number";
    case Syntax::NumberOutOfRange:
      return "number out of range";
    case Syntax::TrailingCharacters:
      return "trailing characters";
    case Syntax::RecursionLimit:
      return "recursion limit exceeded";
    case Syntax::InvalidUtf8:
      return "invalid UTF-8 in a string";
  }
  return "invalid JSON";
}

Position position_of(std::string_view text, size_t consumed) {
  if (consumed == 0) return {1, 0};
  const size_t last = std::min(consumed, text.size()) - 1;
  const std::string_view before = text.substr(0, last);
  Position pos;
  pos.line = 1 + static_cast<size_t>(std::count(before.begin(), before.end(), '\n'));
  const size_t nl = before.rfind('\n');
  pos.column = nl == std::string_view::npos ? last + 1 : last - nl;
  return pos;
}

void append_quoted(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

}  // namespace vorlen_manifests_parser::json
