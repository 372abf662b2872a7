// How a log line's parts are made: the time text, the message from pattern and arguments, and the
// function name from the compiler's signature. In-process: the logger itself is never opened here.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <limits>

#include "base/log.h"

namespace base {

namespace {
using std::chrono::milliseconds;
using std::chrono::system_clock;

// Sets TZ for its lifetime. When destroyed it restores the old value, or removes TZ if none was
// set.
class ZoneOverride {
 public:
  explicit ZoneOverride(const char* zone) {
    // had_ tells a missing TZ from an empty one, so the destructor can unset TZ instead of setting
    // it to empty.
    if (const char* old = std::getenv("TZ")) saved_ = old, had_ = true;
    ::setenv("TZ", zone, 1);
  }
  ~ZoneOverride() { had_ ? (void)::setenv("TZ", saved_.c_str(), 1) : (void)::unsetenv("TZ"); }

 private:
  std::string saved_;
  bool had_ = false;
};

// FormatLogTime gives the local month-day, 24-hour time and three-digit milliseconds in brackets,
// followed by one space.
TEST(LogTime, LocalMonthDayTimeAndZeroPaddedMilliseconds) {
  struct Case {
    const char* zone;
    long long ms_since_1970;
    const char* want;
  };
  // The zones are POSIX TZ strings, whose offset counts westward. CST-8 is 8 hours ahead of UTC,
  // so 14:05 UTC reads 22:05. EST5 is 5 hours behind, so a UTC midnight reads 19:00 on the day
  // before.
  const Case cases[] = {
      {"UTC0", 1711548309042, "[03-27 14:05:09.042] "},
      {"UTC0", 1711548309005, "[03-27 14:05:09.005] "},  // 5 ms after a full second
      {"UTC0", 1711548309000, "[03-27 14:05:09.000] "},
      {"UTC0", 1711548309999, "[03-27 14:05:09.999] "},
      {"CST-8", 1711548309042, "[03-27 22:05:09.042] "},  // the machine's zone, not UTC
      {"CST-8", 1711497600500, "[03-27 08:00:00.500] "},  // 00:00 UTC: the local date already moved on
      {"EST5", 1704067200007, "[12-31 19:00:00.007] "},
  };
  for (const Case& c : cases) {
    // Each case sets its own zone, and the override ends with the loop body.
    ZoneOverride zone(c.zone);
    EXPECT_EQ(FormatLogTime(system_clock::time_point(milliseconds(c.ms_since_1970))), c.want) << c.zone;
  }
}

// FormatLogMessage follows fmt's pattern rules when the arguments can meet them. Otherwise it
// returns the pattern as written: too few arguments, a bad brace, a spec the type rejects and a
// null C string all do this. An extra argument is simply ignored.
TEST(LogMessage, ArgumentKindsBracesAndPatternsTheArgumentsCantFill) {
  int value = 3;
  const char* null_text = nullptr;
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  const Case cases[] = {
      {"owned text", FormatLogMessage("[cmd]: {}", std::string("a b")), "[cmd]: a b"},
      {"text view and C string", FormatLogMessage("{}|{}", std::string_view("v"), "c"), "v|c"},
      {"braces in a value stay", FormatLogMessage("{}", std::string("{\"json\":{}}")), "{\"json\":{}}"},
      {"{{ and }} in the pattern", FormatLogMessage("{{{}}}", 1), "{1}"},
      {"no arguments: same rules", FormatLogMessage("a {{b}}"), "a {b}"},
      {"extra argument left out", FormatLogMessage("NotifyStart", 42), "NotifyStart"},
      {"booleans", FormatLogMessage("{} {}", true, false), "true false"},
      {"signed and unsigned", FormatLogMessage("{} {} {}", -7, std::numeric_limits<uint32_t>::max(), int64_t{-1}),
       "-7 4294967295 -1"},
      {"unsigned 64-bit", FormatLogMessage("{}", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {"double, shortest form", FormatLogMessage("{} {} {}", 0.1, 0.5, 1.0 / 3), "0.1 0.5 0.3333333333333333"},
      {"any object pointer", FormatLogMessage("{}", &value).substr(0, 2), "0x"},
      {"pointer in lower-case hex", FormatLogMessage("{} {:p}", reinterpret_cast<int*>(0xABC), reinterpret_cast<void*>(0x1f)),
       "0xabc 0x1f"},
      {"upper-case hex format", FormatLogMessage("0x{:X}", 0xc0000005u), "0xC0000005"},
      {"more placeholders than arguments", FormatLogMessage("{} and {}", 1), "{} and {}"},
      {"unclosed brace", FormatLogMessage("oops {", 1), "oops {"},
      {"stray closing brace", FormatLogMessage("oops } {}", 1), "oops } {}"},
      {"a format the kind does not take", FormatLogMessage("{:p}", std::string("x")), "{:p}"},
      {"null C string", FormatLogMessage("name {}", null_text), "name {}"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// PlainFunctionName keeps only the unqualified name from a compiler signature. It drops the return
// type, scopes, argument list, template arguments and any trailing [with ...]. An operator is
// written as "operator", a space and its symbol or type, and a lambda body is "operator ()". A
// name that only starts with operator is kept whole.
TEST(LogFunctionName, PlainNameFromTheCompilersSignature) {
  // In a nested signature, such as a local class inside a function, a lambda or an operator, the
  // innermost name is the one kept. An empty signature gives an empty name.
  const std::pair<const char*, const char*> cases[] = {
      {"int main()", "main"},
      {"void Initialize()", "Initialize"},
      {"void ns::Cls::Method(int) const", "Method"},
      {"static std::map<int, std::__cxx11::basic_string<char> > ns::Cls::Make(const std::vector<int>&)", "Make"},
      {"ns::Cls::Cls()", "Cls"},
      {"ns::Cls::~Cls()", "~Cls"},
      {"void ns::{anonymous}::Anon()", "Anon"},
      {"void ns::Tpl<T>::M() [with T = std::__cxx11::basic_string<char>]", "M"},
      {"T ns::Free(T) [with T = int]", "Free"},
      {"void ns::Cls::Tm(T) [with T = double]", "Tm"},
      {"void ns::F<int>(int)", "F"},
      {"void (* ns::GetFn())(int)", "GetFn"},
      {"void ns::Run(void (*)(int, std::pair<int, int>))", "Run"},
      {"void Local()::L::M()", "M"},
      {"bool ns::Cls::operator==(const ns::Cls&) const", "operator =="},
      {"bool ns::Cls::operator<(const ns::Cls&) const", "operator <"},
      {"ns::Cls& ns::Cls::operator<<(int)", "operator <<"},
      {"auto ns::Cls::operator<=>(const ns::Cls&) const", "operator <=>"},
      {"void ns::Cls::operator()(int)", "operator ()"},
      {"int& ns::Cls::operator[](size_t)", "operator []"},
      {"static void* ns::Cls::operator new(size_t)", "operator new"},
      {"ns::Cls::operator bool() const", "operator bool"},
      {"ns::Cls::operator std::string() const", "operator std::string"},
      {"bool ns::Cls::operator==(const ns::Cls&) const::L::M()", "M"},
      {"void ns::my_operator(int)", "my_operator"},
      {"void ns::operator_x()", "operator_x"},
      {"ns::Cls::Method(int) const::<lambda(int)>", "operator ()"},
      {"ns::Cls::Method(int) const::<lambda(int)>::<lambda()>", "operator ()"},
      {"ns::Cls::Method(int) const::<lambda(auto:11)> mutable [with auto:11 = int]", "operator ()"},
      {"ns::Cls::Tm<double>(double)::<lambda()>", "operator ()"},
      {"ns::F()::<lambda(std::vector<int>)>", "operator ()"},
      {"main()::<lambda()>::L::Run()", "Run"},
      {"void Apply(F) [with F = main()::<lambda()>]", "Apply"},
      {"", ""},
  };
  for (const auto& [signature, want] : cases) {
    EXPECT_EQ(log_detail::PlainFunctionName(signature), want) << signature;
  }
}

// The same names as the call sites get them, worked out at compile time in real contexts.
namespace names {

// Each function here reads TLOG_DEFINE_LOCATION in a different context, so the plain names the
// macro records are checked against signatures the compiler really produces.
std::string Free() {
  TLOG_DEFINE_LOCATION(where);
  return where.function_name;
}

struct Engine {
  std::string DownloadStageImpl() const {
    TLOG_DEFINE_LOCATION(where);
    return where.function_name;
  }
  std::string InLambda() {
    // The lambda's own call operator is the context, so the name is "operator ()", not InLambda.
    return [this](int) {
      TLOG_DEFINE_LOCATION(where);
      return std::string(where.function_name);
    }(1);
  }
  template <typename T>
  std::string InTemplate(T) {
    // A generic lambda inside a function template still gives "operator ()", and the enclosing
    // template's name comes without its arguments.
    auto generic = [](auto) {
      TLOG_DEFINE_LOCATION(where);
      return std::string(where.function_name);
    };
    TLOG_DEFINE_LOCATION(where);
    return std::string(where.function_name) + "|" + generic(1);
  }
  // The name is compared inside the operator, because its bool result is all the caller sees.
  bool operator==(const Engine&) const {
    TLOG_DEFINE_LOCATION(where);
    return std::string_view(where.function_name) == "operator ==";
  }
};

}  // namespace names

TEST(LogFunctionName, CallSitesGetThePlainNameOfTheirContext) {
  names::Engine engine;
  EXPECT_EQ(names::Free(), "Free");
  EXPECT_EQ(engine.DownloadStageImpl(), "DownloadStageImpl");
  EXPECT_EQ(engine.InLambda(), "operator ()");
  EXPECT_EQ(engine.InTemplate(2.5), "InTemplate|operator ()");
  EXPECT_TRUE(engine == engine);
  TLOG_DEFINE_LOCATION(here);
  // The recorded line is the macro's own line, one before this one.
  EXPECT_EQ(here.line, static_cast<uint32_t>(__LINE__ - 1));
  EXPECT_NE(std::string_view(here.file_name).find("log_format_test.cc"), std::string_view::npos);
}

// Counts its formatting through the pointer, so the test can see whether a message was ever
// formatted.
struct Counted {
  int* formatted;
};

}  // namespace

}  // namespace base

// Formats a Counted by raising its counter and printing the new value, so the first formatting
// prints 1.
template <>
struct fmt::formatter<base::Counted> : fmt::formatter<int> {
  auto format(const base::Counted& c, fmt::format_context& ctx) const {
    ++*c.formatted;
    return fmt::formatter<int>::format(*c.formatted, ctx);
  }
};

namespace base {

namespace {

// With the logger closed, TLOG must skip the whole call: the argument expression is not evaluated
// and nothing is formatted.
TEST(LogCallSite, AClosedLoggerNeitherEvaluatesNorFormatsArguments) {
  ASSERT_FALSE(Logger::Instance().IsRunning());
  int evaluated = 0;
  int formatted = 0;
  auto argument = [&] {
    ++evaluated;
    return Counted{&formatted};
  };
  TLOG("value {}", argument());
  TLOG("plain");
  EXPECT_EQ(evaluated, 0);
  EXPECT_EQ(formatted, 0);
  // The same argument does format when a message is made, so the counts above can move.
  EXPECT_EQ(FormatLogMessage("value {}", argument()), "value 1");
  EXPECT_EQ(formatted, 1);
}

}  // namespace

}  // namespace base
