// Where a log call stands in the source. The function name is the plain name that the log line
// shows ("Initialize", "operator ()" inside a lambda), worked out at compile time from the
// compiler's full signature, so a call costs nothing for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace base {

struct LogLocation {
  uint32_t line = 0;
  uint32_t column = 0;
  const char* file_name = "";
  const char* function_name = "";
};

namespace log_detail {

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang 14 (the fuzzing build) lacks std::source_location over this library, but has its builtins.
// Its function name is the plain one already, which the parsing below keeps as it is.
struct SourceLocation {
  static consteval SourceLocation current(uint32_t line = __builtin_LINE(), uint32_t column = __builtin_COLUMN(),
                                          const char* file = __builtin_FILE(),
                                          const char* function = __builtin_FUNCTION()) {
    return SourceLocation{line, column, file, function};
  }
  constexpr uint32_t line() const { return line_; }
  constexpr uint32_t column() const { return column_; }
  constexpr const char* file_name() const { return file_; }
  constexpr const char* function_name() const { return function_; }

  uint32_t line_;
  uint32_t column_;
  const char* file_;
  const char* function_;
};
#endif

// The plain name inside a signature such as "void ns::Cls::Method(int) const": the identifier
// ("Method"), or for an operator its symbol or type ("()", "==", "bool") written after "operator ".
struct PlainNameParts {
  bool is_operator = false;
  std::string_view name;
};

constexpr size_t kNone = std::string_view::npos;

constexpr bool IsIdentChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

constexpr std::string_view TrimRight(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

constexpr std::string_view Trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  return TrimRight(s);
}

// The opening bracket of the one at `close`, or kNone.
constexpr size_t MatchBackward(std::string_view s, size_t close, char open_char, char close_char) {
  int depth = 0;
  for (size_t i = close + 1; i-- > 0;) {
    if (s[i] == close_char) {
      ++depth;
    } else if (s[i] == open_char && --depth == 0) {
      return i;
    }
  }
  return kNone;
}

// The closing bracket of the one at `open`, or kNone.
constexpr size_t MatchForward(std::string_view s, size_t open, char open_char, char close_char) {
  int depth = 0;
  for (size_t i = open; i < s.size(); ++i) {
    if (s[i] == open_char) {
      ++depth;
    } else if (s[i] == close_char && --depth == 0) {
      return i;
    }
  }
  return kNone;
}

// Drops a template's " [with T = int]" from the end.
constexpr std::string_view StripTemplateBindings(std::string_view s) {
  s = TrimRight(s);
  if (!s.empty() && s.back() == ']') {
    size_t open = MatchBackward(s, s.size() - 1, '[', ']');
    if (open != kNone) s = TrimRight(s.substr(0, open));
  }
  return s;
}

// "ns::F(int)::<lambda(int)>" or "... ::<lambda(auto:1)> mutable": the innermost function is a lambda.
constexpr bool EndsInLambda(std::string_view s) {
  constexpr std::string_view kLambda = "<lambda";
  for (size_t at = s.rfind(kLambda); at != kNone; at = at == 0 ? kNone : s.rfind(kLambda, at - 1)) {
    if (at != 0 && !(at >= 2 && s.substr(at - 2, 2) == "::")) continue;
    size_t i = at + kLambda.size();
    if (i < s.size() && s[i] == '(') {
      size_t close = MatchForward(s, i, '(', ')');
      if (close == kNone) return false;
      i = close + 1;
    }
    if (i >= s.size() || s[i] != '>') return false;
    std::string_view rest = s.substr(i + 1);
    return rest.find("::") == kNone && rest.find('(') == kNone;
  }
  return false;
}

constexpr bool IsOperatorSymbol(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (std::string_view("+-*/%^&|~!=<>,()[]").find(c) == kNone) return false;
  }
  return true;
}

// When `head` (a signature up to its parameter list) ends in an operator's name.
constexpr PlainNameParts OperatorAtEnd(std::string_view head) {
  constexpr std::string_view kOperator = "operator";
  size_t at = head.rfind(kOperator);
  while (at != kNone) {
    size_t after = at + kOperator.size();
    bool starts_token = at == 0 || !IsIdentChar(head[at - 1]);
    bool ends_token = after >= head.size() || !IsIdentChar(head[after]);
    if (starts_token && ends_token) break;
    at = at == 0 ? kNone : head.rfind(kOperator, at - 1);
  }
  if (at == kNone) return {};
  size_t after = at + kOperator.size();
  std::string_view rest = Trim(head.substr(after));
  if (rest.empty()) return {};
  if (IsOperatorSymbol(rest) || rest.starts_with("\"\"")) return {true, rest};
  for (std::string_view word : {std::string_view("new"), std::string_view("delete"), std::string_view("co_await")}) {
    if (rest.starts_with(word)) {
      std::string_view tail = Trim(rest.substr(word.size()));
      if (tail.empty() || tail == "[]") return {true, rest};
    }
  }
  // A conversion operator names a type, which has no parameter list of its own; a "(" means the
  // operator is an enclosing function and the name is further on.
  if (head[after] == ' ' && rest.find('(') == kNone) return {true, rest};
  return {};
}

// The last identifier of `s`, skipping explicit template arguments ("Tm<double>" -> "Tm").
constexpr std::string_view TrailingIdentifier(std::string_view s) {
  s = TrimRight(s);
  if (!s.empty() && s.back() == '>') {
    size_t open = MatchBackward(s, s.size() - 1, '<', '>');
    if (open == kNone) return {};
    s = TrimRight(s.substr(0, open));
  }
  size_t begin = s.size();
  while (begin > 0 && (IsIdentChar(s[begin - 1]) || s[begin - 1] == '~')) --begin;
  return s.substr(begin);
}

constexpr PlainNameParts ParsePlainName(std::string_view signature) {
  std::string_view s = StripTemplateBindings(signature);
  if (EndsInLambda(s)) return {true, "()"};
  // Each round peels one declarator group: "void (* ns::GetFn())(int)" holds GetFn inside.
  for (int round = 0; round < 8; ++round) {
    size_t close = s.rfind(')');
    if (close == kNone) return {false, TrailingIdentifier(s)};
    size_t open = MatchBackward(s, close, '(', ')');
    if (open == kNone) return {};
    std::string_view head = TrimRight(s.substr(0, open));
    if (PlainNameParts op = OperatorAtEnd(head); op.is_operator) return op;
    if (head.empty() || head.back() != ')') return {false, TrailingIdentifier(head)};
    size_t group = MatchBackward(head, head.size() - 1, '(', ')');
    if (group == kNone) return {};
    s = head.substr(group + 1, head.size() - group - 2);
  }
  return {};
}

constexpr std::string_view kOperatorPrefix = "operator ";

template <size_t N>
struct FixedName {
  char text[N] = {};
};

constexpr size_t PlainNameCapacity(const char* signature) {
  return std::char_traits<char>::length(signature) + kOperatorPrefix.size() + 1;
}

template <size_t N>
constexpr FixedName<N> MakePlainName(const char* signature) {
  FixedName<N> out{};
  PlainNameParts parts = ParsePlainName(signature);
  size_t n = 0;
  if (parts.is_operator) {
    for (char c : kOperatorPrefix) out.text[n++] = c;
  }
  for (char c : parts.name) out.text[n++] = c;
  out.text[n] = '\0';
  return out;
}

inline std::string PlainFunctionName(std::string_view signature) {
  PlainNameParts parts = ParsePlainName(signature);
  return (parts.is_operator ? std::string(kOperatorPrefix) : std::string()) + std::string(parts.name);
}

}  // namespace log_detail

// Defines `var`, a static constexpr LogLocation of the place where it is written.
#define TLOG_DEFINE_LOCATION(var)                                                                                   \
  static constexpr ::base::log_detail::SourceLocation var##_where_ = ::base::log_detail::SourceLocation::current(); \
  static constexpr auto var##_name_ =                                                                               \
      ::base::log_detail::MakePlainName<::base::log_detail::PlainNameCapacity(var##_where_.function_name())>(       \
          var##_where_.function_name());                                                                            \
  static constexpr ::base::LogLocation var {                                                                        \
    var##_where_.line(), var##_where_.column(), var##_where_.file_name(), var##_name_.text                          \
  }

}  // namespace base
